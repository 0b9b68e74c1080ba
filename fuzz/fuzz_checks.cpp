#include "fuzz/fuzz_checks.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/profile_analysis.h"
#include "blocktable/block_table.h"
#include "driver/matrix_reader.h"
#include "driver/matrix_writer.h"
#include "driver/runtime.h"
#include "fuzz/matrix_decoder.h"

namespace rig::fuzz {
namespace {

// --- the classic reader ---------------------------------------------------------

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The lines up to the last non-blank character, each with its '\n' (the
// last one may lack it).
std::vector<std::string> data_lines(std::string_view text) {
  std::size_t last = text.size();
  while (last > 0 && is_blank_char(text[last - 1])) --last;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < last) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(pos, stop - pos));
    pos = stop;
  }
  return lines;
}

// strtok over a NUL-terminated copy, so an embedded NUL ends the line as it
// does for the C string functions.
std::vector<std::string> tokens(const std::string& line, const char* first_delims, const char* delims) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  char* save = nullptr;
  for (char* t = strtok_r(buf.data(), first_delims, &save); t != nullptr; t = strtok_r(nullptr, delims, &save)) {
    out.emplace_back(t);
  }
  return out;
}

struct Classic {
  bool ok = false;
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::vector<double> values;  // column-major, when ok
};

Classic classic_read(std::string_view text) {
  Classic c;
  const std::vector<std::string> lines = data_lines(text);
  c.rows = static_cast<std::int32_t>(lines.size());
  if (lines.size() < 5) return c;
  for (const std::string& line : lines) {
    c.cols = static_cast<std::int32_t>(tokens(line, ", ", ",").size());
    if (c.cols != 0) break;
  }
  if (c.cols == 0 || c.cols > 8) return c;
  c.values.assign(lines.size() * static_cast<std::size_t>(c.cols), 0.0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool blank = true;
    for (const char ch : lines[i]) blank = blank && is_blank_char(ch);
    if (blank) return c;
    const std::vector<std::string> fields = tokens(lines[i], ",", ",");
    if (fields.size() < static_cast<std::size_t>(c.cols)) return c;
    for (std::size_t j = 0; j < static_cast<std::size_t>(c.cols); ++j) {
      c.values[i + lines.size() * j] = std::atof(fields[j].c_str());
    }
  }
  c.ok = true;
  return c;
}

bool same_bits(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_shape(const array::DoubleArray& a, const array::DoubleArray& b) {
  if (a.ndims() != b.ndims()) return false;
  for (std::int32_t k = 0; k < a.ndims(); ++k) {
    if (a.extent(k) != b.extent(k)) return false;
  }
  return true;
}

bool same_outcome(const driver::ReadOutcome& a, const driver::ReadOutcome& b) {
  if (a.ok != b.ok || a.message != b.message) return false;
  return !a.ok || (same_shape(a.matrix, b.matrix) && same_bits(a.matrix.all(), b.matrix.all()));
}

// --- the analyses ------------------------------------------------------------------

void profile_run(const array::DoubleArray& input, array::DoubleArray& result) {
  result = array::DoubleArray(2);
  analysis::analyse_matrix(input, result);
}

void block_run(const array::DoubleArray& input, array::DoubleArray& result) {
  result = array::DoubleArray(2);
  blocktable::analyse_matrix(input, result);
}

bool same_result(const array::DoubleArray& a, const array::DoubleArray& b) {
  return same_shape(a, b) && same_bits(a.all(), b.all());
}

bool is_separating_row(const array::DoubleArray& table, std::int32_t r) {
  for (std::int32_t c = 0; c < table.extent(1); ++c) {
    if (table(r, c) != 0.0) return false;
  }
  return true;
}

// Rows of a block table whose peak displacement (column 1) is exactly 0,
// the separating row of zeros aside: the mark of a block made up from a
// segment without a phase.
std::int32_t zero_peak_rows(const array::DoubleArray& table) {
  std::int32_t count = 0;
  for (std::int32_t r = 0; r < table.extent(0); ++r) {
    if (table(r, 0) == 0.0 && !is_separating_row(table, r)) ++count;
  }
  return count;
}

// Every block's peak displacement lies clearly inside the stroke (at least
// 1 % of the largest displacement of the profile result): a recording whose
// velocity peaks sit at the bottom of the stroke already is no measure of
// what dropouts do.
bool healthy_peaks(const array::DoubleArray& table, const array::DoubleArray& profile) {
  double stroke = 0.0;
  for (std::int32_t k = 0; k < profile.extent(0); ++k) stroke = std::max(stroke, profile(k, 3));
  if (!(stroke > 0.0)) return false;
  for (std::int32_t r = 0; r < table.extent(0); ++r) {
    if (is_separating_row(table, r)) continue;
    if (!(table(r, 0) >= 0.01 * stroke)) return false;
  }
  return true;
}

// The matrix with dropouts: about one cell in `every` of the setting, rate,
// angle, displacement, force and temperature columns set to NaN, at places
// drawn from `seed`.
array::DoubleArray with_dropouts(const array::DoubleArray& m, std::uint64_t seed, std::uint64_t every) {
  array::DoubleArray out(2);
  out.assign({m.extent(0), m.extent(1)}, 0.0);
  const auto from = m.all();
  const auto to = out.all();
  for (std::size_t k = 0; k < from.size(); ++k) to[k] = from[k];
  std::uint64_t x = seed | 1u;
  const std::int32_t last_col = std::min<std::int32_t>(m.extent(1), 7);
  for (std::int32_t c = 1; c < last_col; ++c) {
    for (std::int32_t r = 0; r < m.extent(0); ++r) {
      x ^= x << 13;  // xorshift64: cheap and the same everywhere
      x ^= x >> 7;
      x ^= x << 17;
      if (x % every == 0) out(r, c) = runtime::nan_value;
    }
  }
  return out;
}

}  // namespace

std::string input_reader_findings(std::span<const std::uint8_t> bytes, const std::string& temp_dir) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const driver::ReadOutcome parsed = driver::parse_input_matrix(text);

  if (!parsed.ok) {
    const std::string& m = parsed.message;
    if (m.rfind("Error! ", 0) != 0) return "a refusal starts with \"Error! \": " + m;
    if (m.find('\n') != m.size() - 1) return "a refusal is one line: " + m;
  }

  const Classic classic = classic_read(text);
  if (classic.ok != parsed.ok) {
    return parsed.ok ? "accepted, but the classic reader cannot read every line"
                     : "refused, but the classic reader reads every line: " + parsed.message;
  }
  if (parsed.ok) {
    if (parsed.matrix.extent(0) != classic.rows || parsed.matrix.extent(1) != classic.cols) {
      return "extents differ from the classic reader's counts";
    }
    if (!same_bits(parsed.matrix.all(), classic.values)) return "a value differs from atof's";
  }

  const std::string path = temp_dir + "/rig-reader-fuzz-" + std::to_string(::getpid()) + ".txt";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (written && closed) {
      const driver::ReadOutcome from_file = driver::read_input_matrix(path);
      // The same file read twice in pieces through windows of a few bytes,
      // as large files are read.
      const std::size_t window = 1 + bytes.size() % 13;
      const driver::ReadOutcome in_pieces = driver::detail::read_input_matrix(path, {0, window, 3});
      std::remove(path.c_str());
      if (!same_outcome(parsed, from_file)) return "the file reader disagrees with the in-memory parser";
      if (!same_outcome(parsed, in_pieces)) return "the reader in pieces disagrees with the in-memory parser";
    }
  }
  return {};
}

std::string analyse_matrix_findings(std::span<const std::uint8_t> bytes) {
  const DecodedInput in = decode_matrix(bytes);

  array::DoubleArray profile(2);
  profile_run(in.matrix, profile);
  if (profile.ndims() != 2 || profile.extent(1) != analysis::result_columns) return "profile result is not N x 11";
  // 200 table rows per kept segment, every second one written.
  if (profile.extent(0) < 0 || profile.extent(0) % 100 != 0) return "profile result rows not in blocks of 100";

  // The programs' own entry on a copy of the input: with the plausibility
  // checks and the notes, the same result, and no crash.
  if (in.matrix.ndims() == 2) {
    array::DoubleArray given(2);
    given.assign({in.matrix.extent(0), in.matrix.extent(1)}, 0.0);
    std::copy(in.matrix.all().begin(), in.matrix.all().end(), given.all().begin());
    array::DoubleArray checked(2);
    std::vector<std::string> lines;
    analysis::analyse_matrix(std::move(given), driver::TextTally{}, checked, lines);
    if (!same_result(profile, checked)) return "the programs' entry with the plausibility checks differs";
  }

  array::DoubleArray blocks(2);
  block_run(in.matrix, blocks);
  if (blocks.ndims() != 2 || blocks.extent(1) != blocktable::table_columns) return "block table is not N x 13";
  if (blocks.extent(0) != 2 * (profile.extent(0) / 100) + 1) return "the programs keep different segments";

  // Profile rows: block p's 100 rows open with block_start 1.0; displacement
  // is measured from the smallest slider position, so it is never negative.
  const std::int32_t rows = profile.extent(0);
  for (std::int32_t k = 0; k < rows; ++k) {
    if (profile(k, 0) != (k % 100 == 0 ? 1.0 : 0.0)) return "profile block_start is not 1.0 exactly on block starts";
    if (profile(k, 3) < 0.0) return "negative displacement in the profile result";
  }

  // Block table: ordered by column 2, NaN first, then non-increasing.
  const std::int32_t table_rows = blocks.extent(0);
  for (std::int32_t k = 0; k + 1 < table_rows; ++k) {
    const double a = blocks(k, 1);
    const double b = blocks(k + 1, 1);
    if (a != a) continue;  // after a NaN key anything may follow
    if (b != b || a < b) return "block table rows are not ordered by setting, NaN first";
  }

  // The baseline both programs apply is the one the block table reports:
  // profile column 9 is slope * displacement + offset with the table's
  // offset (column 10) and slope (column 11) from any row of a block.
  if (rows > 0) {
    std::int32_t r = 0;
    while (r < table_rows && blocks(r, 0) == 0.0 && blocks(r, 1) == 0.0 && blocks(r, 9) == 0.0 &&
           blocks(r, 10) == 0.0 && blocks(r, 12) == 0.0) {
      ++r;  // skip the separating row of zeros
    }
    if (r < table_rows) {
      const double offset = blocks(r, 9);
      const double slope = blocks(r, 10);
      for (std::int32_t k = 0; k < rows; ++k) {
        const double baseline = slope * profile(k, 3) + offset;
        if (!same_bits(std::span<const double>(&baseline, 1), std::span<const double>(&profile(k, 8), 1))) {
          return "profile baseline differs from the block table's slope and offset";
        }
      }
    }
  }

  // The writer must format whatever the analyses produce.
  if (driver::format_result(blocks, driver::ValueFormat::file).empty()) return "a block table gives no text";
  (void)driver::format_result(profile, driver::ValueFormat::echo);

  // Missing samples never make up a block: dropouts in a sound recording
  // (as simulated, unedited) whose blocks all have their velocity peaks
  // inside the stroke give no block with a zero peak displacement. (In an
  // edited one, a garbage neighbour's values reach a block's edge rows
  // through gap filling, whose windows cross block edges as they always did.)
  if (in.sound_recording && rows > 0 && healthy_peaks(blocks, profile)) {
    std::uint64_t seed = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) seed = (seed ^ b) * 1099511628211ull;
    array::DoubleArray dropped_table(2);
    block_run(with_dropouts(in.matrix, seed, 20 + seed % 200), dropped_table);
    // Dropouts in a setting that flips on every row join rows into new
    // segments of a few rows; only the same segments are comparable.
    if (dropped_table.extent(0) == blocks.extent(0) && zero_peak_rows(dropped_table) != 0) {
      return "dropouts made up a block with a zero peak displacement";
    }
  }

  if (in.compare_thread_counts) {
    // Once more with another team size: 3 threads after a single-threaded
    // run (how the fuzz script runs), else one thread.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(saved == 1 ? 3 : 1);
    std::string finding;
    array::DoubleArray again(2);
    profile_run(in.matrix, again);
    if (!same_result(profile, again)) finding = "profile result depends on the thread count";
    block_run(in.matrix, again);
    if (!same_result(blocks, again)) finding = "block table depends on the thread count";
    omp_set_num_threads(saved);
    if (!finding.empty()) return finding;
  }
  return {};
}

}  // namespace rig::fuzz
