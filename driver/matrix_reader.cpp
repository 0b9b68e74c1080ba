#include "driver/matrix_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace rig::driver {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

// One whole file in memory; false when it cannot be opened or read (a
// directory opens on some systems but fails on the first read).
bool read_whole_file(const std::string& path, std::string& out) {
  FilePtr f(std::fopen(path.c_str(), "r"));
  if (!f) return false;
  std::error_code ec;
  const auto hint = std::filesystem::file_size(path, ec);
  // One byte more than the size, so that a regular file is read in one call
  // that also reaches end of file.
  std::size_t capacity = (!ec && hint < (std::uintmax_t{1} << 40)) ? static_cast<std::size_t>(hint) + 1 : 1 << 16;
  std::size_t used = 0;
  out.resize(capacity);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const std::size_t got = std::fread(out.data() + used, 1, out.size() - used, f.get());
    used += got;
    if (got == 0) {
      if (std::ferror(f.get())) return false;
      if (std::feof(f.get())) break;
    }
  }
  out.resize(used);
  return true;
}

ReadOutcome refuse(std::string message) {
  ReadOutcome r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

template <typename... Args>
std::string format_message(const char* fmt, Args... args) {
  std::array<char, 256> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), fmt, args...);
  return std::string(buf.data(), n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), buf.size() - 1));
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
  const char* p = field.data();
  const char* const end = p + field.size();
  while (p < end && is_c_space(*p)) ++p;
  if (p == end) return 0.0;

  // Fast path for plain decimals: [-]digits[.digits][(e|E)[+-]digits]
  // followed by the end of the field or a character that cannot continue a
  // number. from_chars rounds exactly as strtod does; it reports an error
  // where strtod would still give a value (overflow to inf, underflow to a
  // denormal or zero), and then strtod decides.
  const char* q = p;
  if (*q == '-') ++q;
  const char* digits = q;
  while (q < end && is_digit(*q)) ++q;
  bool plain = q != digits;
  if (plain && q < end && *q == '.') {
    ++q;
    digits = q;
    while (q < end && is_digit(*q)) ++q;
    plain = q != digits;
  }
  if (plain && q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    digits = q;
    while (q < end && is_digit(*q)) ++q;
    plain = q != digits;
  }
  if (plain && (q == end || *q == ',' || *q == '\0' || is_c_space(*q))) {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(p, q, value);
    if (ec == std::errc{} && ptr == q) return value;
  }

  // Everything else: strtod on a NUL-terminated copy of the rest of the field
  // (the field itself is a view into a larger buffer).
  const std::size_t len = static_cast<std::size_t>(end - p);
  std::array<char, 128> small{};
  if (len < small.size()) {
    std::copy(p, end, small.begin());
    small[len] = '\0';
    return std::strtod(small.data(), nullptr);
  }
  const std::string copy(p, end);
  return std::strtod(copy.c_str(), nullptr);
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
  std::size_t rows = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
  if (!data.empty() && data.back() != '\n') ++rows;

  if (rows < static_cast<std::size_t>(min_input_rows)) {
    return refuse(format_message("Error! the input holds %zu data lines; at least %d are needed\n", rows,
                                 static_cast<int>(min_input_rows)));
  }

  // Column count: from the first line that yields a token at all (a line
  // cut short by a NUL byte may yield none, and then the next line counts).
  std::int32_t cols = 0;
  std::size_t cols_line = 0;
  {
    LineCursor cursor(data);
    std::string_view line;
    while (cols == 0 && cursor.next(line)) {
      ++cols_line;
      cols = count_columns(line);
    }
  }
  if (cols == 0) return refuse("Error! no line of the input holds a field\n");
  if (cols > max_input_columns) {
    return refuse(format_message("Error! line %zu has %d columns; at most %d are supported\n", cols_line,
                                 static_cast<int>(cols), static_cast<int>(max_input_columns)));
  }
  if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / cols)) {
    return refuse(format_message("Error! the input holds too many values (%zu lines of %d columns)\n", rows,
                                 static_cast<int>(cols)));
  }

  ReadOutcome out;
  const std::int32_t extents[2] = {static_cast<std::int32_t>(rows), cols};
  out.matrix = array::array_from_dims(2, extents);

  LineCursor cursor(data);
  std::string_view raw;
  for (std::size_t i = 0; cursor.next(raw); ++i) {
    if (is_blank_line(raw)) {
      return refuse(format_message(
          "Error! line %zu is blank; only blank lines at the end of the file are ignored\n", i + 1));
    }
    const std::string_view line = c_string_part(raw);
    const std::size_t n = line.size();
    std::size_t pos = 0;
    for (std::int32_t j = 0; j < cols; ++j) {
      while (pos < n && line[pos] == ',') ++pos;
      if (pos >= n) {
        return refuse(format_message("Error! line %zu has too few fields: %d of %d columns (the column count "
                                     "comes from line %zu)\n",
                                     i + 1, static_cast<int>(j), static_cast<int>(cols), cols_line));
      }
      std::size_t stop = line.find(',', pos);
      if (stop == std::string_view::npos) stop = n;
      out.matrix(static_cast<std::ptrdiff_t>(i), j) = convert_field(line.substr(pos, stop - pos));
      pos = stop < n ? stop + 1 : n;
    }
  }
  out.ok = true;
  return out;
}

ReadOutcome read_input_matrix(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text)) return refuse("Error! opening file");
  return parse_input_matrix(text);
}

}  // namespace rig::driver
