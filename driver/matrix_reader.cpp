#include "driver/matrix_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "array/bulk_memory.h"

namespace rig::driver {
namespace {

// White space as isspace() sees it in the "C" locale (what strtod skips).
constexpr bool is_c_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters of a blank line: such lines are ignored at the end of the file.
constexpr bool is_blank_char(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Integers up to 2^53 and the powers of ten up to 1e22 are exact doubles.
constexpr std::uint64_t max_exact_integer = std::uint64_t{1} << 53;
constexpr std::array<double, 23> exact_powers_of_ten = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The string that strtok would see for a line: the C string functions stop
// at the first NUL byte.
std::string_view c_string_part(std::string_view line) noexcept {
  const std::size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Reads `length` bytes at `offset` into `dst`; stops early at end of file.
// Returns the bytes read, or -1 on a read error.
std::ptrdiff_t read_at(int fd, char* dst, std::size_t length, std::size_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, dst + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(done);
}

// Fills out[0, size) from a regular file of known size, in pieces on the
// thread team: the first touch of fresh memory is what costs here, and the
// team shares it. False when a read fails; `complete` is false when the file
// was shorter than its size said (it changed while being read; the caller
// then reads it again in order).
bool read_known_size(int fd, char* out, std::size_t size, bool& complete) {
  // One piece per thread, in whole huge pages, none below 4 MiB.
  constexpr std::size_t unit = std::size_t{2} << 20;
  const auto threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
  const std::size_t piece = std::max((size / threads + unit - 1) / unit * unit, 2 * unit);
  const auto pieces = static_cast<std::ptrdiff_t>((size + piece - 1) / piece);
  bool failed = false;
  complete = true;
#pragma omp parallel for schedule(static) reduction(|| : failed) reduction(&& : complete) if (pieces > 1)
  for (std::ptrdiff_t k = 0; k < pieces; ++k) {
    const std::size_t offset = static_cast<std::size_t>(k) * piece;
    const std::size_t length = std::min(piece, size - offset);
    const std::ptrdiff_t got = read_at(fd, out + offset, length, offset);
    if (got < 0) failed = true;
    if (got != static_cast<std::ptrdiff_t>(length)) complete = false;
  }
  return !failed;
}

// The whole file in bulk storage; false when it cannot be opened or read (a
// directory opens but fails on the first read). `used` receives the length.
bool read_whole_file(const std::string& path, array::BulkBuffer& out, std::size_t& used) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  // One byte more than the size of a regular file, so that the read after
  // its end sees end of file without growing the buffer.
  std::size_t capacity = std::size_t{1} << 16;
  std::size_t known = 0;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) < (std::uintmax_t{1} << 40)) {
    known = static_cast<std::size_t>(st.st_size);
    capacity = known + 1;
  }
  out = array::BulkBuffer(capacity);
  if (out.size() != capacity) array::allocation_failed(capacity);
  used = 0;
  if (known > 0) {
    bool complete = false;
    if (!read_known_size(fd.get(), out.data(), known, complete)) return false;
    if (complete) used = known;
    // Positioned reads leave the file offset alone.
    if (::lseek(fd.get(), static_cast<off_t>(used), SEEK_SET) < 0) return false;
  }
  // The rest in order (pipes included): a file of unknown size, one that
  // grew, or one that came up short and is read again from its start.
  for (;;) {
    if (used == out.size()) {
      array::BulkBuffer bigger(out.size() * 2);
      if (bigger.size() != out.size() * 2) array::allocation_failed(out.size() * 2);
      std::memcpy(bigger.data(), out.data(), used);
      out = std::move(bigger);
    }
    const ssize_t got = ::read(fd.get(), out.data() + used, out.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    used += static_cast<std::size_t>(got);
  }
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

// Converts the lines of `piece` into rows first_row, first_row + 1, ... of
// `m`. Returns the refusal of the first faulty line, or an empty string.
std::string convert_lines(std::string_view piece, std::size_t first_row, std::int32_t cols, std::size_t cols_line,
                          array::DoubleArray& m) {
  LineCursor cursor(piece);
  std::string_view raw;
  for (std::size_t i = first_row; cursor.next(raw); ++i) {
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
      m(static_cast<std::ptrdiff_t>(i), j) = convert_field(line.substr(pos, stop - pos));
      pos = stop < n ? stop + 1 : n;
    }
  }
  return {};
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
  const bool negative = *q == '-';
  if (negative) ++q;
  // The digits are gathered into an integer on the way (as long as they fit)
  // for the shortcut below.
  std::uint64_t mantissa = 0;
  int digit_count = 0;
  int fraction_digits = 0;
  const char* digits = q;
  for (; q < end && is_digit(*q); ++q, ++digit_count) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
  bool plain = q != digits;
  if (plain && q < end && *q == '.') {
    ++q;
    digits = q;
    for (; q < end && is_digit(*q); ++q, ++digit_count) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    }
    fraction_digits = static_cast<int>(q - digits);
    plain = q != digits;
  }
  bool exponent = false;
  if (plain && q < end && (*q == 'e' || *q == 'E')) {
    exponent = true;
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    digits = q;
    while (q < end && is_digit(*q)) ++q;
    plain = q != digits;
  }
  if (plain && (q == end || *q == ',' || *q == '\0' || is_c_space(*q))) {
    // Most recorded values have few digits: an integer below 2^53 and a
    // power of ten up to 1e22 are both exact doubles, so their quotient is
    // the correctly rounded value, the one strtod gives. (Rounding is
    // symmetric, so the sign can follow.) 19 digits cannot overflow the
    // integer.
    if (!exponent && digit_count <= 19 && mantissa <= max_exact_integer &&
        fraction_digits < static_cast<int>(exact_powers_of_ten.size())) {
      const double magnitude =
          static_cast<double>(mantissa) / exact_powers_of_ten[static_cast<std::size_t>(fraction_digits)];
      return negative ? -magnitude : magnitude;
    }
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

  // Every chunk converts its own rows; the refusal is the one of the first
  // faulty line of the whole file, as a line-by-line reader would stop there.
  std::vector<std::string> faults(chunks.size());
#pragma omp parallel for schedule(static) if (chunk_count > 1)
  for (std::ptrdiff_t k = 0; k < chunk_count; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    faults[kk] = convert_lines(chunks[kk], first_line[kk], cols, cols_line, out.matrix);
  }
  for (std::string& fault : faults) {
    if (!fault.empty()) return refuse(std::move(fault));
  }
  out.ok = true;
  return out;
}

ReadOutcome read_input_matrix(const std::string& path) {
  array::BulkBuffer text;
  std::size_t used = 0;
  if (!read_whole_file(path, text, used)) return refuse("Error! opening file");
  return parse_input_matrix(std::string_view(text.data(), used));
}

}  // namespace rig::driver
