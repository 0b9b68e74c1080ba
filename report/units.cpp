#include "report/units.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "report/text_format.h"

namespace rig::report {

std::string Units::of(Dimension d) const {
  switch (d) {
    case Dimension::none:
      return {};
    case Dimension::setting:
    case Dimension::velocity:
      return length + "/" + time;
    case Dimension::length:
      return length;
    case Dimension::force:
      return force;
    case Dimension::force_per_length:
      return force + "/" + length;
    case Dimension::work:
      // The work divides force x length by 1000: with mm that is the force
      // unit times m, a joule for N.
      if (length == "mm" && force == "N") return "J";
      if (length == "mm" && force == "kN") return "kJ";
      return force + "\u00B7" + length + "/1000";
    case Dimension::temperature:
      return temperature;
    case Dimension::percent:
      return "%";
  }
  return {};
}

std::string Units::label(std::string_view name, Dimension d) const {
  const std::string unit = of(d);
  return unit.empty() ? std::string(name) : std::string(name) + " [" + unit + "]";
}

bool parse_units(std::string_view text, Units& units) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    parts.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 3 || parts.size() > 4) return false;
  for (const std::string& p : parts) {
    if (p.empty() || p.size() > 8) return false;
    for (const char c : p) {
      if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
    }
  }
  units.length = parts[0];
  units.force = parts[1];
  units.time = parts[2];
  units.temperature = parts.size() == 4 ? parts[3] : std::string();
  units.given = true;
  return true;
}

std::string page_number(double v, Dimension d) {
  if (!std::isfinite(v)) return {};
  // Rounded from the four decimals the summary shows, so a page number is
  // always the summary's number rounded.
  v = shown_value(v);
  // Decimals a reader needs: forces and speeds of a damper to a tenth, the
  // stroke and the damping exponent to a hundredth or thousandth, energies
  // of a few joules to a thousandth.
  int decimals = 2;
  switch (d) {
    case Dimension::setting:
      decimals = 0;
      break;
    case Dimension::velocity:
    case Dimension::force:
    case Dimension::temperature:
    case Dimension::percent:
      decimals = 1;
      break;
    case Dimension::length:
      decimals = 2;
      break;
    case Dimension::none:
    case Dimension::force_per_length:
    case Dimension::work:
      decimals = 3;
      break;
  }
  char buf[64];
  // Beyond 1e15 the decimals say nothing: the significant digits do.
  if (std::fabs(v) >= 1e15) {
    std::snprintf(buf, sizeof buf, "%.6g", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  }
  std::string s(buf);
  // A value that rounds to zero is shown as 0, without a sign.
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace rig::report
