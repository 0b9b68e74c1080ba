#include "import/sample_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "driver/decimal_digits.h"

namespace rig::import {

namespace {

bool is_null(std::string_view f) {
  return f.size() == 4 && (f[0] == 'n' || f[0] == 'N') && (f[1] == 'u' || f[1] == 'U') &&
         (f[2] == 'l' || f[2] == 'L') && (f[3] == 'l' || f[3] == 'L');
}

// Digits, a sign and an exponent letter are all a decimal number may hold
// besides its mark; from_chars would also take "0x1p3" style text in other
// modes, and must see nothing else.
bool decimal_chars(std::string_view f) {
  return std::ranges::all_of(f, [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
}

DecimalMark mark_of(char c) {
  return c == '.' ? DecimalMark::point : c == ',' ? DecimalMark::comma : DecimalMark::none;
}

// Any field the shortcut leaves: from_chars reads it, with a point in place
// of a decimal comma. A decimal comma follows the integer digits (or opens
// the field: ",5"), so a sign alone before it ("-,5") is no number, and
// neither is a field of more than 64 characters with one.
SampleKind read_general(std::string_view field, double& value, DecimalMark& mark) {
  // from_chars takes no leading '+'.
  if (field.front() == '+' && field.size() > 1 && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  char buf[64];
  std::string_view text = field;
  DecimalMark found = field.find('.') == std::string_view::npos ? DecimalMark::none : DecimalMark::point;
  if (const std::size_t comma = field.find(','); comma != std::string_view::npos) {
    if (field.size() > sizeof buf || found == DecimalMark::point || (comma == 1 && field[0] == '-')) {
      return SampleKind::not_a_number;
    }
    std::ranges::copy(field, buf);
    buf[comma] = '.';
    text = std::string_view(buf, field.size());
    if (!decimal_chars(text)) return SampleKind::not_a_number;
    found = DecimalMark::comma;
  }
  double v = 0.0;
  const char* const end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, v);
  // Out of range (1e999) is no sample a logger writes either.
  if (res.ec != std::errc() || res.ptr != end) return SampleKind::not_a_number;
  mark = found;
  if (std::isnan(v)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return SampleKind::missing;
  }
  value = v;
  return SampleKind::number;
}

}  // namespace

const char* read_plain_sample(const char* p, const char* end, bool comma, double& value, DecimalMark& mark) {
  // A sign alone before the mark ("-,5") is left to the general reading.
  const bool signed_field = p < end && (*p == '-' || *p == '+');
  const bool negative = signed_field && *p == '-';
  const driver::DecimalDigits digits = driver::scan_decimal_digits(p + (signed_field ? 1 : 0), end, comma);
  if ((digits.integer_digits == 0 && (signed_field || digits.fraction_digits == 0)) ||
      !driver::exact_decimal_value(digits, negative, value)) {
    return nullptr;
  }
  mark = mark_of(digits.mark);
  return digits.stop;
}

SampleKind read_sample(std::string_view field, double& value, DecimalMark& mark) {
  mark = DecimalMark::none;
  if (field.empty() || is_null(field)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return SampleKind::missing;
  }
  const char* const end = field.data() + field.size();
  double v = 0.0;
  DecimalMark m{};
  if (read_plain_sample(field.data(), end, true, v, m) == end) {
    value = v;
    mark = m;
    return SampleKind::number;
  }
  return read_general(field, value, mark);
}

}  // namespace rig::import
