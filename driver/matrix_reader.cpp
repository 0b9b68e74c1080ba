#include "driver/matrix_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "array/bulk_memory.h"
#include "driver/decimal_digits.h"
#include "driver/file_lines.h"
#include "driver/open_file.h"
#include "driver/whole_file.h"

namespace rig::driver {
namespace {

// White space as isspace() sees it in the "C" locale (what strtod skips).
constexpr bool is_c_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters of a blank line: such lines are ignored at the end of the file.
constexpr bool is_blank_char(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The string that strtok would see for a line: the C string functions stop
// at the first NUL byte.
std::string_view c_string_part(std::string_view line) noexcept {
  const std::size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

ReadOutcome refuse(std::string message) {
  ReadOutcome r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

// The file could not be opened or read: the fixed message, and the step and
// reason for callers that name them. A read that failed on another thread of
// the team leaves this thread's errno at 0; EIO is the honest reason then.
ReadOutcome refuse_file(ReadOutcome::FileFault fault, int error) {
  ReadOutcome r = refuse("Error! opening file");
  r.fault = fault;
  r.error = error != 0 ? error : EIO;
  return r;
}

template <typename... Args>
std::string format_message(const char* fmt, Args... args) {
  std::array<char, 256> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), fmt, args...);
  return std::string(buf.data(), n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), buf.size() - 1));
}

// Number of '\n' bytes, eight bytes at a time: a byte of the word XOR
// "\n\n\n\n\n\n\n\n" is zero exactly where a line ends, and the sum below
// sets the top bit of every non-zero byte without carries between bytes.
// The resulting 0 or 1 per byte is added up in byte lanes, which are summed
// before any of them can pass 255.
std::size_t count_line_ends(std::string_view text) noexcept {
  constexpr std::uint64_t newlines = 0x0A0A0A0A0A0A0A0AULL;
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FFULL;
  const auto lane_total = [](std::uint64_t lanes) {
    const std::uint64_t pairs = (lanes & even_bytes) + ((lanes >> 8) & even_bytes);  // four 16-bit sums
    return static_cast<std::size_t>((pairs * 0x0001000100010001ULL) >> 48);
  };
  std::size_t count = 0;
  std::size_t k = 0;
  while (k + 8 <= text.size()) {
    std::uint64_t lanes = 0;
    for (int round = 0; round < 255 && k + 8 <= text.size(); ++round, k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + k, 8);
      const std::uint64_t x = word ^ newlines;
      const std::uint64_t nonzero = ((x & low7) + low7) | x;
      lanes += (~nonzero & ~low7) >> 7;
    }
    count += lane_total(lanes);
  }
  for (; k < text.size(); ++k) count += text[k] == '\n' ? 1 : 0;
  return count;
}

bool is_blank_line(std::string_view line) noexcept { return std::all_of(line.begin(), line.end(), is_blank_char); }

// Splits `text` (up to `end`) into lines; each line keeps its '\n'.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t stop = nl == std::string_view::npos ? text_.size() : nl + 1;
    line = text_.substr(pos_, stop - pos_);
    pos_ = stop;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Splits `data` into line-aligned pieces for the thread team: every piece
// starts at a line start and holds whole lines. Small inputs stay in one
// piece. The split does not change any converted value or message.
std::vector<std::string_view> split_at_lines(std::string_view data) {
  // Below this many bytes per piece the team costs more than it saves.
  constexpr std::size_t min_piece = std::size_t{1} << 18;
  const std::size_t n = data.size();
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)),
                                                   std::max<std::size_t>(n / min_piece, 1));
  std::vector<std::string_view> pieces;
  pieces.reserve(wanted);
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= wanted; ++k) {
    std::size_t end = n;
    if (k < wanted) {
      const std::size_t target = std::max(begin, k * (n / wanted));
      const std::size_t nl = target == 0 ? std::string_view::npos : data.find('\n', target - 1);
      end = target == 0 ? 0 : (nl == std::string_view::npos ? n : nl + 1);
    }
    if (end > begin) pieces.push_back(data.substr(begin, end - begin));
    begin = std::max(begin, end);
  }
  return pieces;
}

// Counts a field without a number at row i (0-based) of a text of
// total_rows lines, column j (0-based).
void tally_no_number(TextTally& tally, std::string_view field, std::size_t i, std::size_t total_rows,
                     std::int32_t j) {
  // The longest text a warning quotes of such a field.
  constexpr std::size_t quoted_chars = 40;
  std::size_t b = 0;
  std::size_t e = field.size();
  while (b < e && is_c_space(field[b])) ++b;
  while (e > b && is_c_space(field[e - 1])) --e;
  if (b == e) return;  // a blank field (a trailing comma's) reads as 0 by the format's own rule
  if (i == 0) {
    ++tally.no_number_first_line;
  } else if (i + 1 == total_rows) {
    ++tally.no_number_last_line;
  } else {
    if (tally.no_number_fields++ == 0) {
      tally.first_line = static_cast<std::int64_t>(i) + 1;
      tally.first_column = j + 1;
      tally.first_text = std::string(field.substr(b, std::min(e - b, quoted_chars)));
    }
  }
}

// Adds the tally of a later piece of the text to that of the pieces before.
void merge_tally(TextTally& into, const TextTally& later) {
  if (into.no_number_fields == 0 && later.no_number_fields > 0) {
    into.first_line = later.first_line;
    into.first_column = later.first_column;
    into.first_text = later.first_text;
  }
  into.no_number_fields += later.no_number_fields;
  into.no_number_first_line += later.no_number_first_line;
  into.no_number_last_line += later.no_number_last_line;
}

// Converts the lines `cursor` gives into rows first_row, first_row + 1, ...
// of `m` (at most `rows` of them; `converted` counts them), counting the
// fields without a number in `tally` (the text has total_rows lines).
// Returns the refusal of the first faulty line, or an empty string.
template <class Cursor>
std::string convert_lines(Cursor& cursor, std::size_t first_row, std::size_t rows, std::int32_t cols,
                          std::size_t cols_line, array::DoubleArray& m, std::size_t& converted,
                          std::size_t total_rows, TextTally& tally) {
  std::string_view raw;
  converted = 0;
  for (std::size_t i = first_row; converted < rows && cursor.next(raw); ++i, ++converted) {
    if (is_blank_line(raw)) {
      return format_message("Error! line %zu is blank; only blank lines at the end of the file are ignored\n",
                            i + 1);
    }
    const std::string_view line = c_string_part(raw);
    const std::size_t n = line.size();
    std::size_t pos = 0;
    for (std::int32_t j = 0; j < cols; ++j) {
      while (pos < n && line[pos] == ',') ++pos;
      if (pos >= n) {
        return format_message("Error! line %zu has too few fields: %d of %d columns (the column count "
                              "comes from line %zu)\n",
                              i + 1, static_cast<int>(j), static_cast<int>(cols), cols_line);
      }
      std::size_t stop = line.find(',', pos);
      if (stop == std::string_view::npos) stop = n;
      const std::string_view field = line.substr(pos, stop - pos);
      bool has_number = true;
      m(static_cast<std::ptrdiff_t>(i), j) = convert_field(field, has_number);
      if (!has_number) tally_no_number(tally, field, i, total_rows, j);
      pos = stop < n ? stop + 1 : n;
    }
  }
  return {};
}

// The checks on the line count and on the column count (from the first
// line that yields a token at all, read through `head`; a line cut short by
// a NUL byte may yield none, and then the next line counts), and the matrix
// they give. Returns the refusal, if any.
template <class Cursor>
std::optional<std::string> shape_matrix(std::size_t rows, Cursor& head, ReadOutcome& out, std::int32_t& cols,
                                        std::size_t& cols_line) {
  if (rows < static_cast<std::size_t>(min_input_rows)) {
    return format_message("Error! the input holds %zu data lines; at least %d are needed\n", rows,
                          static_cast<int>(min_input_rows));
  }
  cols = 0;
  cols_line = 0;
  std::string_view line;
  while (cols == 0 && head.next(line)) {
    ++cols_line;
    cols = count_columns(line);
  }
  if (cols == 0) return std::string("Error! no line of the input holds a field\n");
  if (cols == 1 && has_other_separator(line)) {
    // The longest text of the line a warning quotes.
    constexpr std::size_t quoted_chars = 80;
    std::string_view text = c_string_part(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    out.text.one_column = true;
    out.text.first_row_text = std::string(text.substr(0, quoted_chars));
  }
  if (cols > max_input_columns) {
    return format_message("Error! line %zu has %d columns; at most %d are supported\n", cols_line,
                          static_cast<int>(cols), static_cast<int>(max_input_columns));
  }
  if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / cols)) {
    return format_message("Error! the input holds too many values (%zu lines of %d columns)\n", rows,
                          static_cast<int>(cols));
  }
  const std::int32_t extents[2] = {static_cast<std::int32_t>(rows), cols};
  out.matrix = array::array_from_dims(2, extents);
  return std::nullopt;
}

enum class PieceResult { done, changed };

// The two passes over a regular file of `size` bytes (see PieceReading). On
// `changed` (a read came up short, the line counts of the passes differ or
// the size changed) the caller reads the file whole instead.
PieceResult read_in_pieces(int fd, std::size_t size, const detail::PieceReading& how, ReadOutcome& out) {
  std::vector<char> window(std::max<std::size_t>(how.window_bytes, 1));

  // Data ends with the line that holds the last non-blank byte; the blank
  // lines after it are ignored.
  std::size_t last = 0;  // one past the last non-blank byte
  for (std::size_t pos = size; pos > 0 && last == 0;) {
    const std::size_t from = pos > window.size() ? pos - window.size() : 0;
    if (read_at(fd, window.data(), pos - from, from) != static_cast<std::ptrdiff_t>(pos - from)) {
      return PieceResult::changed;
    }
    for (std::size_t k = pos - from; k-- > 0;) {
      if (!is_blank_char(window[k])) {
        last = from + k + 1;
        break;
      }
    }
    pos = from;
  }
  std::size_t data_end = 0;
  bool ends_with_line_end = false;
  if (last > 0 && !after_line_end(fd, last, size, window, data_end, ends_with_line_end)) {
    return PieceResult::changed;
  }

  // Line-aligned pieces: each ends just after a line end.
  const auto wanted = static_cast<std::size_t>(how.pieces > 0 ? how.pieces : std::max(omp_get_max_threads(), 1));
  std::vector<std::size_t> bound;
  if (!line_aligned_pieces(fd, 0, data_end, wanted, window, bound)) return PieceResult::changed;
  const std::size_t piece_count = bound.size() - 1;
  const auto pieces = static_cast<std::ptrdiff_t>(piece_count);

  // First pass: the lines of every piece.
  std::vector<std::size_t> first_line(piece_count + 1, 0);
  bool changed = false;
#pragma omp parallel if (pieces > 1) reduction(|| : changed)
  {
    std::vector<char> mine(window.size());
#pragma omp for schedule(static)
    for (std::ptrdiff_t k = 0; k < pieces; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      std::size_t ends = 0;
      for (std::size_t pos = bound[kk]; pos < bound[kk + 1] && !changed;) {
        const std::size_t length = std::min(mine.size(), bound[kk + 1] - pos);
        if (read_at(fd, mine.data(), length, pos) != static_cast<std::ptrdiff_t>(length)) {
          changed = true;
          break;
        }
        ends += count_line_ends(std::string_view(mine.data(), length));
        pos += length;
      }
      // Only the last piece can end without a line end.
      first_line[kk + 1] = ends + (kk + 1 == piece_count && data_end > bound[kk] && !ends_with_line_end ? 1 : 0);
    }
  }
  if (changed) return PieceResult::changed;
  for (std::size_t k = 0; k < piece_count; ++k) first_line[k + 1] += first_line[k];
  const std::size_t rows = first_line.back();

  FileLines head(fd, 0, data_end, window);
  std::int32_t cols = 0;
  std::size_t cols_line = 0;
  if (std::optional<std::string> refusal = shape_matrix(rows, head, out, cols, cols_line)) {
    if (head.failed()) return PieceResult::changed;
    out = refuse(*refusal);
    return PieceResult::done;
  }
  if (head.failed()) return PieceResult::changed;

  // Second pass: every piece converts its own rows; the refusal is the one
  // of the first faulty line of the whole file.
  std::vector<std::string> faults(piece_count);
  std::vector<TextTally> tallies(piece_count);
#pragma omp parallel if (pieces > 1) reduction(|| : changed)
  {
    std::vector<char> mine(window.size());
#pragma omp for schedule(static)
    for (std::ptrdiff_t k = 0; k < pieces; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      FileLines lines(fd, bound[kk], bound[kk + 1], mine);
      std::size_t converted = 0;
      const std::size_t expected = first_line[kk + 1] - first_line[kk];
      faults[kk] = convert_lines(lines, first_line[kk], expected, cols, cols_line, out.matrix, converted, rows,
                                 tallies[kk]);
      if (lines.failed() || (faults[kk].empty() && converted != expected)) changed = true;
    }
  }
  struct stat st {};
  if (changed || ::fstat(fd, &st) != 0 || static_cast<std::uintmax_t>(st.st_size) != size) {
    return PieceResult::changed;
  }
  for (std::string& fault : faults) {
    if (!fault.empty()) {
      out = refuse(std::move(fault));
      return PieceResult::done;
    }
  }
  for (const TextTally& t : tallies) merge_tally(out.text, t);
  out.ok = true;
  return PieceResult::done;
}

}  // namespace

std::int32_t count_columns(std::string_view line) {
  const std::string_view s = c_string_part(line);
  const std::size_t n = s.size();
  std::size_t pos = s.find_first_not_of(", ");
  if (pos == std::string_view::npos) return 0;
  // The first token ends at a comma or a space; strtok then resumes after
  // that one delimiter with the comma alone as the delimiter set.
  std::size_t stop = s.find_first_of(", ", pos);
  std::int32_t count = 1;
  if (stop == std::string_view::npos) return count;
  pos = stop + 1;
  for (;;) {
    while (pos < n && s[pos] == ',') ++pos;
    if (pos >= n) return count;
    ++count;
    stop = s.find(',', pos);
    if (stop == std::string_view::npos) return count;
    pos = stop + 1;
  }
}

double convert_field(std::string_view field) {
  bool has_number = true;
  return convert_field(field, has_number);
}

bool has_other_separator(std::string_view line) {
  const std::string_view s = c_string_part(line);
  std::size_t e = s.size();
  while (e > 0 && is_c_space(s[e - 1])) --e;
  std::size_t b = 0;
  while (b < e && is_c_space(s[b])) ++b;
  for (std::size_t k = b; k < e; ++k) {
    if (s[k] == ';' || is_c_space(s[k])) return true;
  }
  return false;
}

double convert_field(std::string_view field, bool& has_number) {
  has_number = true;
  const char* p = field.data();
  const char* const end = p + field.size();
  while (p < end && is_c_space(*p)) ++p;
  if (p == end) {
    has_number = false;
    return 0.0;
  }

  // Fast path for plain decimals: [-]digits[.digits][(e|E)[+-]digits]
  // followed by the end of the field or a character that cannot continue a
  // number. from_chars rounds exactly as strtod does; it reports an error
  // where strtod would still give a value (overflow to inf, underflow to a
  // denormal or zero), and then strtod decides.
  const char* q = p;
  const bool negative = *q == '-';
  if (negative) ++q;
  // The digits are gathered into an integer on the way for the shortcut below.
  const DecimalDigits digits = scan_decimal_digits(q, end, false);
  bool plain = digits.integer_digits > 0 && (digits.mark == '\0' || digits.fraction_digits > 0);
  q = digits.stop;
  bool exponent = false;
  if (plain && q < end && (*q == 'e' || *q == 'E')) {
    exponent = true;
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    const char* const exponent_digits = q;
    while (q < end && is_digit(*q)) ++q;
    plain = q != exponent_digits;
  }
  if (plain && (q == end || *q == ',' || *q == '\0' || is_c_space(*q))) {
    // Most recorded values have few digits and take the exact shortcut.
    double magnitude = 0.0;
    if (!exponent && exact_decimal_value(digits, negative, magnitude)) return magnitude;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(p, q, value);
    if (ec == std::errc{} && ptr == q) return value;
  }

  // Everything else: strtod on a NUL-terminated copy of the rest of the field
  // (the field itself is a view into a larger buffer).
  const std::size_t len = static_cast<std::size_t>(end - p);
  std::array<char, 128> small{};
  char* stop = nullptr;
  if (len < small.size()) {
    std::copy(p, end, small.begin());
    small[len] = '\0';
    const double value = std::strtod(small.data(), &stop);
    has_number = stop != small.data();
    return value;
  }
  const std::string copy(p, end);
  const double value = std::strtod(copy.c_str(), &stop);
  has_number = stop != copy.c_str();
  return value;
}

ReadOutcome parse_input_matrix(std::string_view text) {
  // Data ends with the line that holds the last non-blank character; the
  // blank lines after it are ignored.
  std::size_t last = text.size();
  while (last > 0 && is_blank_char(text[last - 1])) --last;
  std::size_t data_end = 0;
  if (last > 0) {
    const std::size_t nl = text.find('\n', last - 1);
    data_end = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  const std::string_view data = text.substr(0, data_end);

  const std::vector<std::string_view> chunks = split_at_lines(data);
  const auto chunk_count = static_cast<std::ptrdiff_t>(chunks.size());
  // first_line[k]: 0-based index of the first line of chunk k.
  std::vector<std::size_t> first_line(chunks.size() + 1, 0);
#pragma omp parallel for schedule(static) if (chunk_count > 1)
  for (std::ptrdiff_t k = 0; k < chunk_count; ++k) {
    const std::string_view c = chunks[static_cast<std::size_t>(k)];
    first_line[static_cast<std::size_t>(k) + 1] = count_line_ends(c) + (!c.empty() && c.back() != '\n' ? 1 : 0);
  }
  for (std::size_t k = 0; k < chunks.size(); ++k) first_line[k + 1] += first_line[k];
  const std::size_t rows = first_line.back();

  LineCursor head(data);
  std::int32_t cols = 0;
  std::size_t cols_line = 0;
  ReadOutcome out;
  if (std::optional<std::string> refusal = shape_matrix(rows, head, out, cols, cols_line)) return refuse(*refusal);

  // Every chunk converts its own rows; the refusal is the one of the first
  // faulty line of the whole file, as a line-by-line reader would stop there.
  std::vector<std::string> faults(chunks.size());
  std::vector<TextTally> tallies(chunks.size());
#pragma omp parallel for schedule(static) if (chunk_count > 1)
  for (std::ptrdiff_t k = 0; k < chunk_count; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    LineCursor cursor(chunks[kk]);
    std::size_t converted = 0;
    faults[kk] = convert_lines(cursor, first_line[kk], first_line[kk + 1] - first_line[kk], cols, cols_line,
                               out.matrix, converted, rows, tallies[kk]);
  }
  for (std::string& fault : faults) {
    if (!fault.empty()) return refuse(std::move(fault));
  }
  for (const TextTally& t : tallies) merge_tally(out.text, t);
  out.ok = true;
  return out;
}

ReadOutcome read_input_matrix(const std::string& path) { return detail::read_input_matrix(path, {}); }

namespace detail {

ReadOutcome read_input_matrix(const std::string& path, const PieceReading& how,
                              const std::function<void(int attempt)>& after_read) {
  // One descriptor for the checks and every read: what was checked is what
  // is read, and a pipe's writer is never cut off by a second open.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return refuse_file(ReadOutcome::FileFault::open, errno);
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return refuse_file(ReadOutcome::FileFault::read, errno);
  if (S_ISDIR(before.st_mode)) return refuse_file(ReadOutcome::FileFault::read, EISDIR);
  if (!S_ISREG(before.st_mode) || static_cast<std::uintmax_t>(before.st_size) >= (std::uintmax_t{1} << 40)) {
    // A pipe or a device: read once, in order, to its end.
    array::BulkBuffer text;
    std::size_t used = 0;
    errno = 0;
    if (!read_whole(fd.get(), 0, text, used, &array::allocation_failed)) {
      return refuse_file(ReadOutcome::FileFault::read, errno);
    }
    return parse_input_matrix(std::string_view(text.data(), used));
  }
  // A regular file that is being written (a recorder still appending, a
  // copy in progress) would give a mix of old and new lines. Its size and
  // modification and change times are compared before and after each read;
  // when they moved, the file is read again, and refused when it keeps
  // moving. (The times advance in the system clock's coarse ticks, so two
  // same-size rewrites within one tick, a few milliseconds, go unseen.)
  constexpr int attempts = 3;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const auto size = static_cast<std::size_t>(before.st_size);
    ReadOutcome out;
    bool read = false;
    if (size >= how.min_file_bytes && size > 0) {
      read = read_in_pieces(fd.get(), size, how, out) == PieceResult::done;
    }
    if (!read) {
      array::BulkBuffer text;
      std::size_t used = 0;
      errno = 0;
      if (!read_whole(fd.get(), size, text, used, &array::allocation_failed)) {
        return refuse_file(ReadOutcome::FileFault::read, errno);
      }
      out = parse_input_matrix(std::string_view(text.data(), used));
    }
    if (after_read) after_read(attempt);
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0) return refuse_file(ReadOutcome::FileFault::read, errno);
    if (same_version(before, after)) return out;
    before = after;
  }
  return refuse("Error! the input file changed while it was read; try again once it is complete\n");
}

}  // namespace detail

std::string describe_file_fault(const ReadOutcome& outcome, std::string_view what, std::string_view path) {
  if (outcome.fault == ReadOutcome::FileFault::none) return {};
  std::string text = outcome.fault == ReadOutcome::FileFault::open ? "cannot open " : "cannot read ";
  if (!what.empty()) {
    text += what;
    text += ' ';
  }
  text += path;
  text += ": ";
  text += std::strerror(outcome.error);
  return text;
}

}  // namespace rig::driver
