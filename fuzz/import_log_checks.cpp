/*
 * Puts one byte string through the log import twice and returns the first broken rule as text. A
 * Run first opens and reads the log directly, then imports it through mapping, derivation and
 * writing, and appends messages, sample bits and output to one result string. The caller compares
 * that string between two OpenMP team sizes, so whatever should not depend on the thread count has
 * to be noted there. A well-formed refusal counts as a pass at every stage.
 */
#include "fuzz/import_log_checks.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/column_map.h"
#include "import/imported_log.h"
#include "import/json_log.h"
#include "import/log_bytes.h"
#include "import/log_source.h"
#include "import/read_logs.h"
#include "import/recording_writer.h"

namespace rig::fuzz {
namespace {

namespace imp = rig::import;

// The name the input goes by in messages; every refusal must start with it.
constexpr std::string_view file_name = "fuzz-log.txt";

// A refusal is one line naming the file first.
std::string refusal_findings(std::string_view stage, const std::string& error) {
  // An empty return means that the refusal itself is well formed, so callers return this value
  // directly and the input passes.
  if (!error.starts_with(file_name)) return std::string(stage) + ": the error does not start with the file: " + error;
  if (error.find_first_of("\r\n") != std::string::npos) return std::string(stage) + ": the error is not one line: " + error;
  return {};
}

// Appends what the run made (or refused) to `result`, which the two thread
// counts must agree on, and returns the first failed check.
class Run {
 public:
  explicit Run(std::string_view text) : text_(text) {}

  // A refused open ends the run here, because there are no columns to import. A refused read does
  // not: opened_ is already set, so the import still runs on the same text and has to cope with it
  // on its own.
  std::string findings() {
    if (std::string f = read_every_column(); !f.empty() || !opened_) return f;
    return import_and_write();
  }
  [[nodiscard]] const std::string& result() const { return result_; }

 private:
  // Each note ends in a line feed so that neighbouring messages cannot run together and make two
  // different results look equal.
  void note(std::string_view what) {
    result_ += what;
    result_ += '\n';
  }

  // The log as its reader sees it: every column, the one named like time
  // as the time channel.
  std::string read_every_column() {
    std::string error;
    const std::unique_ptr<imp::LogSource> log = imp::open_log(std::string(file_name), imp::LogBytes(text_), error);
    if (!log) {
      note("open refused: " + error);
      return refusal_findings("open", error);
    }
    // Set before the read, since findings() uses it to tell a refused open from everything later.
    // The column count and named_ are kept because the log object is gone by the time
    // import_and_write() picks columns by number.
    opened_ = true;
    column_count_ = log->columns().size();
    named_ = log->named();
    std::vector<std::size_t> wanted(log->columns().size());
    std::iota(wanted.begin(), wanted.end(), std::size_t{0});
    std::optional<std::size_t> time;
    // A failed mapping is no finding here. It only leaves `time` unset, even when the failure
    // concerns another role, such as two columns that could both be the force, and the read then
    // goes on without a time channel.
    imp::ColumnMap map;
    std::string map_error;
    if (imp::map_columns(*log, {}, std::nullopt, map, map_error) && map[0]) time = map[0]->column;
    imp::ColumnData data;
    std::vector<std::string> notes = log->head_notes();
    if (!log->read(wanted, time, data, notes, error)) {
      note("read refused: " + error);
      return refusal_findings("read", error);
    }
    for (const std::string& n : notes) note(n);
    if (data.values.size() != wanted.size()) return "read: " + std::to_string(data.values.size()) + " columns of " +
                                                     std::to_string(wanted.size()) + " asked for";
    const std::size_t rows = data.lines.size();
    for (std::size_t c = 0; c < data.values.size(); ++c) {
      if (data.values[c].size() != rows) {
        return "read: column " + std::to_string(c + 1) + " has " + std::to_string(data.values[c].size()) +
               " values for " + std::to_string(rows) + " line numbers";
      }
    }
    // Timestamps are optional, but when there are some they must pair up with the rows one to one.
    if (!data.stamps.empty() && data.stamps.size() != rows) {
      return "read: " + std::to_string(data.stamps.size()) + " timestamps for " + std::to_string(rows) + " rows";
    }
    // A text row is a line of its own; JSON rows may share the line of a
    // one-line document.
    const bool json = dynamic_cast<const imp::JsonLog*>(log.get()) != nullptr;
    for (std::size_t i = 0; i < rows; ++i) {
      const std::int64_t line = data.lines[i];
      const bool ordered = i == 0 || (json ? line >= data.lines[i - 1] : line > data.lines[i - 1]);
      if (line < 1 || !ordered) {
        return "read: row " + std::to_string(i) + " has line number " + std::to_string(line) +
               (i > 0 ? " after " + std::to_string(data.lines[i - 1]) : std::string());
      }
    }
    result_ += "rows " + std::to_string(rows) + "\n";
    for (std::size_t i = 0; i < rows; ++i) {
      result_ += std::to_string(data.lines[i]);
      // The bits are written, not a decimal number: rounding would hide small differences between
      // thread counts, while NaNs with different payloads and the two zeros stay distinct this
      // way.
      for (const imp::Samples& v : data.values) result_ += ' ' + std::to_string(std::bit_cast<std::uint64_t>(v[i]));
      result_ += '\n';
    }
    return {};
  }

  // As rig-import does with one log: its columns mapped (guessed from the
  // names; when that gives no displacement or force, taken by number),
  // derived, checked and written.
  std::string import_and_write() {
    imp::ReadOptions options;
    imp::ImportedLog log;
    std::string error;
    // append() has already noted the refusal, so only its form is left to check.
    if (!append(options, log, error)) return refusal_findings("import", error);
    if (!log.has(imp::Role::displacement) || !log.has(imp::Role::force)) {
      const std::size_t columns = column_count_;
      // With a single column there is nothing to take both displacement and force from, so the
      // input passes without reaching the later stages.
      if (columns < 2) return {};
      // Without names: time, displacement and force in the first three
      // columns (the two last with two); with names, the two last.
      const auto choose = [&](imp::Role role, std::size_t column) {
        // Column numbers count from 1 and travel as text, which find_column() recognises by its
        // digits. The unit stays empty so that the log's own unit applies, and "by number" is the
        // origin quoted in errors.
        options.channels.push_back({role, std::to_string(column), "", "by number"});
      };
      // Five columns without names give 1, 2 and 3; five with names give 4 and 5; two without
      // names give 1 and 2.
      if (!named_ && columns >= 3) {
        choose(imp::Role::time, 1);
        choose(imp::Role::displacement, 2);
        choose(imp::Role::force, 3);
      } else {
        choose(imp::Role::displacement, columns - 1);
        choose(imp::Role::force, columns);
      }
      // The first attempt has already filled `log`, so the second needs a fresh one. The notes of
      // both attempts stay in the result.
      log = imp::ImportedLog{};
      if (!append(options, log, error)) return refusal_findings("import by number", error);
    }
    std::vector<std::string> messages;
    if (!imp::finish_log(options, log, messages, error)) {
      note("finish refused: " + error);
      return refusal_findings("finish", error);
    }
    if (!imp::derive_channels(log, imp::DeriveOptions{}, messages, error)) {
      for (const std::string& m : messages) note(m);
      note("derive refused: " + error);
      return refusal_findings("derive", error);
    }
    for (const std::string& m : messages) note(m);
    const std::size_t rows = log.rows();
    for (std::size_t r = 0; r < imp::role_count; ++r) {
      if (log.channel[r].size() != rows) {
        return "derive: " + std::string(imp::role_name(static_cast<imp::Role>(r))) + " has " +
               std::to_string(log.channel[r].size()) + " values for " + std::to_string(rows) + " rows";
      }
    }
    for (std::size_t i = 0; i < rows; ++i) {
      const imp::SourceLine& s = log.source[i];
      // A single log was appended, so every row must point to file 0. Equal line numbers are
      // accepted here for all formats, falling ones are not.
      if (s.file != 0 || s.line < 1 || (i > 0 && s.line < log.source[i - 1].line)) {
        return "derive: row " + std::to_string(i) + " comes from file " + std::to_string(s.file) + " line " +
               std::to_string(s.line);
      }
    }
    if (!imp::check_recording(log, error)) {
      note("check refused: " + error);
      return refusal_findings("check", error);
    }
    const std::string recording = imp::format_recording(log);
    const std::string provenance = imp::format_provenance(log);
    std::size_t lines = 0;
    // Each pass consumes one line up to and including its line feed, so `lines` counts only
    // complete lines and a missing final line feed is reported instead of being counted.
    for (std::size_t start = 0; start < recording.size(); ++lines) {
      const std::size_t end = recording.find('\n', start);
      if (end == std::string::npos) return "recording: its last line has no line end";
      const std::string_view line(recording.data() + start, end - start);
      // Seven commas separate eight fields; the content of the fields is not looked at.
      if (std::ranges::count(line, ',') != 7) return "recording: line " + std::to_string(lines + 1) + " is not eight fields: " + std::string(line);
      start = end + 1;
    }
    if (lines != rows) return "recording: " + std::to_string(lines) + " lines for " + std::to_string(rows) + " rows";
    const auto provenance_lines = static_cast<std::size_t>(std::ranges::count(provenance, '\n'));
    // The provenance has one line more than there are rows: 3 rows need 4 line feeds.
    if (provenance_lines != rows + 1) {
      return "provenance: " + std::to_string(provenance_lines) + " lines for " + std::to_string(rows) + " rows";
    }
    result_ += recording;
    result_ += provenance;
    return {};
  }

  bool append(const imp::ReadOptions& options, imp::ImportedLog& log, std::string& error) {
    imp::TimeColumns time;
    std::vector<std::string> map_lines;
    std::string own_columns;
    std::vector<std::string> messages;
    const bool ok = imp::append_log(std::string(file_name), imp::LogBytes(text_), options, log, time, map_lines,
                                    own_columns, messages, error);
    // Noted before `ok` is looked at, so that messages given ahead of a refusal are compared
    // between thread counts too.
    for (const std::string& m : map_lines) note(m);
    for (const std::string& m : messages) note(m);
    if (!ok) note("import refused: " + error);
    return ok;
  }

  std::string text_;
  std::string result_;
  // What the head said, for choosing columns by number.
  bool opened_ = false;
  std::size_t column_count_ = 0;
  bool named_ = false;
};

// The result is handed over even when a check failed; each call builds a new Run, so nothing
// carries over from the first pass to the second.
std::string run_once(std::string_view text, std::string& result) {
  Run run(text);
  std::string f = run.findings();
  result = run.result();
  return f;
}

}  // namespace

std::string import_log_findings(std::span<const std::uint8_t> bytes, std::size_t thread_check_bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string first;
  if (std::string f = run_once(text, first); !f.empty()) return f;
  // The second pass doubles the cost, so larger inputs stop after one.
  if (bytes.size() > thread_check_bytes) return {};
  const int saved = omp_get_max_threads();
  // The second team must differ from the first: a default of 8 is compared with 1, and a default
  // of 1 with 3.
  omp_set_num_threads(saved == 1 ? 3 : 1);
  std::string second;
  std::string f = run_once(text, second);
  // Restored before either return below, because the setting outlives this call and would change
  // the first pass of the next input.
  omp_set_num_threads(saved);
  if (!f.empty()) return "with another thread count: " + f;
  if (first != second) return "another thread count gives another result";
  return {};
}

}  // namespace rig::fuzz
