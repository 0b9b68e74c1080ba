#include "driver/matrix_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace rig::driver {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::uint64_t sign_bit = 0x8000000000000000ULL;
constexpr std::uint64_t quiet_bit = 0x0008000000000000ULL;
// The NaN that invalid arithmetic produces and that marks missing values;
// it alone carries the "(ind)" suffix.
constexpr std::uint64_t indefinite_nan_bits = 0xFFF8000000000000ULL;

// Output is flushed to the file (and then the echo) in chunks of this size.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

struct Extents {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
};

Extents result_extents(const array::DoubleArray& result) {
  Extents e;
  if (result.ndims() >= 1) e.rows = result.extent(0);
  e.cols = result.ndims() >= 2 ? result.extent(1) : (result.ndims() == 1 ? 1 : 0);
  if (e.rows <= 0 || e.cols <= 0) return {};
  return e;
}

void append_row(std::string& out, const array::DoubleArray& result, std::int32_t i, std::int32_t cols,
                ValueFormat format) {
  for (std::int32_t j = 0; j < cols; ++j) {
    append_value(out, result(i, j), format);
    out.push_back(j + 1 < cols ? ',' : '\n');
  }
}

std::string write_error_message(int error) {
  std::string m = "Error! writing the output file failed";
  if (error != 0) {
    m += ": ";
    m += std::strerror(error);
  }
  m += '\n';
  return m;
}

}  // namespace

void append_value(std::string& out, double value, ValueFormat format) {
  const std::size_t width = format == ValueFormat::file ? 6 : 0;
  if (std::isfinite(value)) {
    // "%6.4f" and "%f": to_chars with a precision gives exactly printf's
    // digits (the correctly rounded decimal of the double, the sign of -0.0
    // kept) at a fraction of its cost; the file format pads to six
    // characters on the left as the field width does. The widest finite
    // double takes 309 integer digits, a sign, a point and six decimals.
    std::array<char, 400> buf{};
    const int precision = format == ValueFormat::file ? 4 : 6;
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                                         precision);
    if (ec != std::errc{}) return;  // not reached: the buffer holds every finite double
    const auto n = static_cast<std::size_t>(end - buf.data());
    if (n < width) out.append(width - n, ' ');
    out.append(buf.data(), n);
    return;
  }
  std::string_view text;
  if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits & sign_bit) != 0;
    if (bits == indefinite_nan_bits) {
      text = "-nan(ind)";
    } else if ((bits & quiet_bit) == 0) {
      text = negative ? "-nan(snan)" : "nan(snan)";
    } else {
      text = negative ? "-nan" : "nan";
    }
  }
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

std::string format_value(double value, ValueFormat format) {
  std::string s;
  append_value(s, value, format);
  return s;
}

std::string format_result(const array::DoubleArray& result, ValueFormat format) {
  const Extents e = result_extents(result);
  std::string out;
  for (std::int32_t i = 0; i < e.rows; ++i) append_row(out, result, i, e.cols, format);
  return out;
}

bool write_result(const array::DoubleArray& result, const std::string& path, std::FILE* echo,
                  std::string& message) {
  FilePtr file(std::fopen(path.c_str(), "w"));
  if (!file) {
    message = "Error! Opening file out file";
    return false;
  }
  // The rows are buffered here in chunks; an unbuffered stream makes each
  // chunk one write whose failure is seen before the chunk's echo goes out.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const Extents e = result_extents(result);
  std::string file_text;
  std::string echo_text;
  file_text.reserve(chunk_bytes + 4096);
  if (echo != nullptr) echo_text.reserve(chunk_bytes + 4096);

  // The file chunk goes out before its echo, so a file that cannot be written
  // leaves no echo of the unwritten rows.
  auto flush = [&]() -> bool {
    if (!file_text.empty()) {
      errno = 0;
      if (std::fwrite(file_text.data(), 1, file_text.size(), file.get()) != file_text.size()) {
        message = write_error_message(errno);
        return false;
      }
      file_text.clear();
    }
    if (echo != nullptr && !echo_text.empty()) {
      std::fwrite(echo_text.data(), 1, echo_text.size(), echo);
      echo_text.clear();
    }
    return true;
  };

  for (std::int32_t i = 0; i < e.rows; ++i) {
    append_row(file_text, result, i, e.cols, ValueFormat::file);
    if (echo != nullptr) append_row(echo_text, result, i, e.cols, ValueFormat::echo);
    if (file_text.size() >= chunk_bytes && !flush()) return false;
  }
  if (!flush()) return false;
  if (echo != nullptr) std::fflush(echo);

  // Some file systems report a failed write only when the file is closed.
  errno = 0;
  const int flushed = std::fflush(file.get());
  const int flush_error = errno;
  const bool had_error = std::ferror(file.get()) != 0;
  errno = 0;
  const int closed = std::fclose(file.release());
  const int close_error = errno;
  if (flushed != 0 || had_error || closed != 0) {
    message = write_error_message(flushed != 0 ? flush_error : close_error);
    return false;
  }
  return true;
}

}  // namespace rig::driver
