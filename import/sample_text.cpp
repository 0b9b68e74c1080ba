#include "import/sample_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

}  // namespace

SampleKind read_sample(std::string_view field, double& value, DecimalMark& mark) {
  mark = DecimalMark::none;
  if (field.empty() || is_null(field)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return SampleKind::missing;
  }
  // from_chars takes no leading '+'.
  if (field.front() == '+' && field.size() > 1 && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  const char* const end = field.data() + field.size();
  double v = 0.0;
  auto res = std::from_chars(field.data(), end, v);
  if (res.ec == std::errc() && res.ptr == end) {
    for (char c : field) {
      if (c == '.') {
        mark = DecimalMark::point;
        break;
      }
    }
  } else if (res.ptr != end && *res.ptr == ',') {
    // A decimal comma: the number is read with a point in its place.
    char buf[64];
    if (field.size() > sizeof buf || field.find('.') != std::string_view::npos) return SampleKind::not_a_number;
    std::ranges::copy(field, buf);
    buf[res.ptr - field.data()] = '.';
    if (!decimal_chars({buf, field.size()})) return SampleKind::not_a_number;
    res = std::from_chars(buf, buf + field.size(), v);
    if (res.ec != std::errc() || res.ptr != buf + field.size()) return SampleKind::not_a_number;
    mark = DecimalMark::comma;
  } else {
    // Out of range (1e999) is no sample a logger writes either.
    return SampleKind::not_a_number;
  }
  if (std::isnan(v)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return SampleKind::missing;
  }
  value = v;
  return SampleKind::number;
}

}  // namespace rig::import
