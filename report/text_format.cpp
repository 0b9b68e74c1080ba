/*
 * Turns numbers and file names into the text that the page and the CSV tables carry. table_number
 * sets the number text, and shown_value reads that text back, so calculations use the rounded
 * value a reader sees. The text functions are separate steps: spreadsheet_text has to run before
 * csv_field, because a field already in double quotes no longer starts with the formula character
 * it looks for.
 */
#include "report/text_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "driver/matrix_writer.h"
#include "report/svg_plot.h"

namespace rig::report {

std::string table_number(double v) {
  std::string s = driver::format_value(v, driver::ValueFormat::file);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

double shown_value(double v) {
  if (!std::isfinite(v)) return v;
  return std::strtod(table_number(v).c_str(), nullptr);
}

std::string plain_number(double v) {
  std::array<char, 64> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), "%.10g", v);
  // snprintf returns a negative count on failure; the clamp makes that an empty string instead of
  // a huge length.
  return std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
}

std::string compact_number(double v) {
  if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::array<char, 32> buf{};
    // Negative zero would print as "-0", so it is replaced by plain zero.
    const int n = std::snprintf(buf.data(), buf.size(), "%.0f", v == 0.0 ? 0.0 : v);
    return std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
  }
  return table_number(v);
}

std::string line_range(std::int32_t first, std::int32_t last) {
  return first > 0 ? std::to_string(first) + "-" + std::to_string(last) : std::string();
}

std::string valid_utf8(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string o;
  o.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Length of the sequence a lead byte announces, and the range its
    // second byte must lie in (which rules out overlong forms, surrogates
    // and code points above U+10FFFF).
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // Counts the bytes that fit so far, the lead included; 0 for a byte that cannot start a
    // sequence, such as 0x80 or 0xC0.
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + good]);
      if (c < (good == 1 ? lo : 0x80) || c > (good == 1 ? hi : 0xBF)) break;
      ++good;
    }
    if (good == length && length > 0) {
      o.append(text.substr(i, length));
      i += length;
    } else {
      // One replacement for the longest start of a valid sequence, as
      // decoders commonly do.
      o.append(replacement);
      // Goes on at the byte that did not fit, as it may start a character itself: E2 82 78 gives
      // one replacement, then "x". The minimum of 1 moves the loop past a byte that starts
      // nothing.
      i += std::max<std::size_t>(good, 1);
    }
  }
  return o;
}

std::string esc(std::string_view text) { return svg::escape_markup(text); }

std::string spreadsheet_text(std::string_view text) {
  constexpr std::string_view formula_starts = "=+-@\t\r";
  if (text.empty() || formula_starts.find(text.front()) == std::string_view::npos) return std::string(text);
  return "'" + std::string(text);
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string o = "\"";
  for (char c : text) {
    if (c == '"') o += '"';
    o += c;
  }
  return o + "\"";
}

}  // namespace rig::report
