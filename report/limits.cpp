/*
 * Makes the bands that forces and work are judged by, either from comma-separated text or from a
 * reference recording and a tolerance in percent. Both ways start from an empty Limits, pass
 * settings and limits through shown_value, refuse a second band for the same half and setting, and
 * end with the bands in order. For text, a reader takes the header, then the rows, and fills in
 * the default quantity last. The first problem ends the work with false and a message, and the
 * Limits may then be partly filled.
 */
#include "report/limits.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "profiles/segment_fate.h"
#include "report/findings.h"
#include "report/text_format.h"

namespace rig::report {

namespace {

// The columns a limits file may have; the first four are required.
enum LimitsColumn : std::size_t {
  col_setting,
  col_half,
  col_lower,
  col_upper,
  col_work_lower,
  col_work_upper,
  col_quantity
};
// In the order of LimitsColumn, whose values index this table and the reader's position_. Optional
// columns must stay behind the required ones, because header() demands the first required_columns
// entries.
constexpr std::array<std::string_view, 7> limits_columns = {"setting",    "half",       "lower",   "upper",
                                                            "work_lower", "work_upper", "quantity"};

// A comment line that chooses the quantity of every row that does not name
// its own: "# quantity: curve".
constexpr std::string_view quantity_comment = "quantity:";
constexpr std::size_t required_columns = 4;

// Cuts spaces and tabs only and returns a view into `s`, so the text behind it must outlive the
// result. A blank text gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A field as a spreadsheet may export it: spaces around it, and the whole
// of it in double quotes.
std::string_view field_text(std::string_view s) {
  s = trim(s);
  // The size test keeps a lone quote from counting as both the opening and the closing one. The
  // second trim takes the spaces inside the quotes, so `" 12 "` gives 12.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
  return s;
}

// Cuts at each comma before quotes are looked at, so quotes do not hold a comma together. Empty
// fields are kept: "1,2," gives three fields, the last one empty, which lets row() compare the
// count with the header's.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto comma = line.find(',', start);
    fields.push_back(field_text(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

std::string lower_ascii(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

// A field quoted for a message, cut short when it is long (a line of a
// binary file can be anything).
std::string quoted(std::string_view s) {
  constexpr std::size_t most = 40;
  return "\"" + std::string(s.substr(0, most)) + (s.size() > most ? "...\"" : "\"");
}

// A finite decimal number and nothing else: a sign, digits, a point, an
// exponent. No hexadecimal, no "inf" or "nan", no trailing text.
bool parse_number(std::string_view text, double& v) {
  // from_chars takes no leading plus, so it is removed here. A second sign must be refused by
  // hand, or "+-5" would be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  // from_chars does accept "inf" and "nan", hence the isfinite test. A number too large for a
  // double, such as 1e999, comes back with an error code.
  return ec == std::errc() && p == end && std::isfinite(v);
}

bool parse_quantity(std::string_view text, JudgedQuantity& q) {
  const std::string t = lower_ascii(text);
  for (const JudgedQuantity candidate : {JudgedQuantity::force_at_peak_velocity, JudgedQuantity::curve}) {
    // Compared with quantity_name, so the word a file may use and the word the program gives for a
    // quantity cannot drift apart.
    if (t == quantity_name(candidate)) {
      q = candidate;
      return true;
    }
  }
  return false;
}

bool parse_half(std::string_view text, int& half) {
  const std::string t = lower_ascii(text);
  if (t == "1" || t == "rebound") {
    half = 1;
  } else if (t == "2" || t == "compression") {
    half = 2;
  } else {
    return false;
  }
  return true;
}

// Reads the rows of a limits file one by one into bands.
class LimitsReader {
 public:
  // Keeps references only: the name, the limits and the message must outlive the reader.
  LimitsReader(const std::string& name, Limits& limits, std::string& message)
      : name_(name), limits_(limits), message_(message) {}

  // Notes for each known column which field of a row holds it, so the columns may come in any
  // order and in any case.
  bool header(std::int32_t line, std::string_view text) {
    const auto fields = split_fields(text);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const std::string name = lower_ascii(fields[k]);
      const auto known = std::find(limits_columns.begin(), limits_columns.end(), name);
      if (known == limits_columns.end()) {
        return fail(line, "unknown column " + quoted(fields[k]) +
                              "; the columns are setting, half, lower, upper and optionally work_lower, work_upper, "
                              "quantity");
      }
      auto& slot = position_[static_cast<std::size_t>(known - limits_columns.begin())];
      if (slot) return fail(line, "the column " + name + " is named twice");
      slot = k;
    }
    // Each row must have this many fields, which makes every position noted above a valid index
    // into its fields.
    columns_ = fields.size();
    for (std::size_t c = 0; c < required_columns; ++c) {
      if (!position_[c]) {
        return fail(line, "the column " + std::string(limits_columns[c]) +
                              " is missing; a limits file needs setting, half, lower and upper");
      }
    }
    if (position_[col_work_lower].has_value() != position_[col_work_upper].has_value()) {
      return fail(line, "work_lower and work_upper go together: name both columns or neither");
    }
    return true;
  }

  // Turns one line into a band, which is added only after every check has passed. Call it after
  // header() has succeeded.
  bool row(std::int32_t line, std::string_view text) {
    const auto fields = split_fields(text);
    if (fields.size() != columns_) {
      return fail(line, std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                            "; the header names " + std::to_string(columns_));
    }
    // Only for columns the header has: an optional column's position must be tested first, because
    // reading an empty optional is undefined.
    const auto at = [&](LimitsColumn c) { return fields[*position_[c]]; };
    Band b;
    b.line = line;
    double setting = 0.0;
    if (!number(line, at(col_setting), "setting", setting)) return false;
    if (!parse_half(at(col_half), b.half)) {
      return fail(line, "half " + quoted(at(col_half)) + " is none of 1, 2, rebound and compression");
    }
    if (setting == 0.0) return fail(line, "setting 0 is no test speed");
    // A minus sign marks the second half, so it contradicts half 1. Half 2 may be written with or
    // without it.
    if (setting < 0.0 && b.half == 1) {
      return fail(line, "setting " + std::string(at(col_setting)) +
                            " is negative, which is the second half, but the row is of half 1");
    }
    // Stored without its sign, so -0.5 and 0.5 for half 2 are the same setting and the second of
    // them is refused as a duplicate.
    b.setting = shown_value(std::fabs(setting));
    if (position_[col_quantity] && !at(col_quantity).empty()) {
      if (!parse_quantity(at(col_quantity), b.quantity)) return fail(line, unknown_quantity(at(col_quantity)));
      // The index this band will have once it is pushed below. Nothing else adds a band in
      // between, and a failure on the way ends the whole parse. An empty quantity field leaves the
      // row to the default.
      named_.push_back(limits_.bands.size());
    }
    if (!band(line, at(col_lower), at(col_upper), "", b.lower, b.upper)) return false;
    if (position_[col_work_lower]) {
      const std::string_view lo = at(col_work_lower), hi = at(col_work_upper);
      if (lo.empty() != hi.empty()) return fail(line, "work_lower and work_upper: give both or neither");
      b.has_work = !lo.empty();
      if (b.has_work && !band(line, lo, hi, "work ", b.work_lower, b.work_upper)) return false;
    }
    // Exact comparison works because both settings went through shown_value.
    for (const Band& other : limits_.bands) {
      if (other.half == b.half && other.setting == b.setting) {
        return fail(line, "setting " + table_number(b.setting) + " (" + half_text(b.half) + ") has a limit on line " +
                              std::to_string(other.line) + " already");
      }
    }
    limits_.bands.push_back(b);
    return true;
  }

  // A "# quantity: NAME" comment: the quantity of every row without one.
  bool default_quantity(std::int32_t line, std::string_view name) {
    JudgedQuantity q{};
    if (!parse_quantity(name, q)) return fail(line, unknown_quantity(name));
    // Repeating the same choice is allowed; only a different one is refused. Line numbers start at
    // 1, so 0 means that no choice was made yet.
    if (default_line_ > 0 && q != default_) {
      return fail(line, "the quantity is chosen on line " + std::to_string(default_line_) + " already");
    }
    default_ = q;
    default_line_ = line;
    return true;
  }

  // Every band that names no quantity of its own judges the file's.
  void finish() {
    std::vector<char> named(limits_.bands.size(), 0);
    for (const std::size_t k : named_) named[k] = 1;
    for (std::size_t k = 0; k < limits_.bands.size(); ++k) {
      if (named[k] == 0) limits_.bands[k].quantity = default_;
    }
  }

  bool fail(std::int32_t line, const std::string& what) {
    message_ = "Error! limits file " + name_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
               what;
    return false;
  }

 private:
  static std::string unknown_quantity(std::string_view text) {
    return "quantity " + quoted(text) + " is neither force_at_peak_velocity nor curve";
  }

  bool number(std::int32_t line, std::string_view text, const std::string& what, double& v) {
    if (text.empty()) return fail(line, "no " + what);
    if (!parse_number(text, v)) return fail(line, what + " " + quoted(text) + " is not a finite number");
    return true;
  }

  // Reads one pair of limits; `prefix` tells the work limits from the force limits in messages.
  // Equal limits are allowed. `lower` and `upper` are written only when both numbers are good and
  // in order.
  bool band(std::int32_t line, std::string_view lo, std::string_view hi, const std::string& prefix, double& lower,
            double& upper) {
    double l = 0.0, u = 0.0;
    if (!number(line, lo, prefix + "lower limit", l) || !number(line, hi, prefix + "upper limit", u)) return false;
    if (l > u) {
      return fail(line, prefix + "lower limit " + std::string(lo) + " is above " + prefix + "upper limit " +
                            std::string(hi));
    }
    lower = shown_value(l);
    upper = shown_value(u);
    return true;
  }

  const std::string& name_;
  Limits& limits_;
  std::string& message_;
  // Indexed by LimitsColumn; the value is the field's index in a row, and empty means the header
  // lacks the column.
  std::array<std::optional<std::size_t>, limits_columns.size()> position_{};
  std::size_t columns_ = 0;
  JudgedQuantity default_ = JudgedQuantity::force_at_peak_velocity;
  std::int32_t default_line_ = 0;
  std::vector<std::size_t> named_;  // bands whose row names its quantity
};

// Half 1 before half 2, and within a half by rising setting. Settings must not be NaN, which would
// break the ordering the sort relies on.
void order_bands(std::vector<Band>& bands) {
  std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) {
    return a.half != b.half ? a.half < b.half : a.setting < b.setting;
  });
}

}  // namespace

std::string_view quantity_name(JudgedQuantity q) {
  return q == JudgedQuantity::curve ? "curve" : "force_at_peak_velocity";
}

std::string_view quantity_words(JudgedQuantity q) {
  return q == JudgedQuantity::curve ? "curve at the speed" : "force at peak velocity";
}

std::string half_text(int half) { return half == 1 ? "half 1, rebound" : "half 2, compression"; }

// One band with work limits is enough; without bands the answer is false.
bool Limits::has_work() const {
  return std::any_of(bands.begin(), bands.end(), [](const Band& b) { return b.has_work; });
}

std::string Limits::description() const {
  if (from_reference) return "the reference " + source + " +/- " + plain_number(tolerance) + " %";
  return "the limits in " + source;
}

// Takes "5", "5%" and "5 %", from 0 to 100 with both ends included. One percent sign is removed,
// so "5%%" fails as a number. `percent` keeps its old value on failure.
bool parse_tolerance(std::string_view text, double& percent) {
  text = trim(text);
  if (!text.empty() && text.back() == '%') text = trim(text.substr(0, text.size() - 1));
  double v = 0.0;
  if (!parse_number(text, v) || v < 0.0 || v > 100.0) return false;
  percent = v;
  return true;
}

bool parse_limits(std::string_view text, const std::string& name, Limits& limits, std::string& message) {
  limits = Limits{};
  limits.source = name;
  LimitsReader reader(name, limits, message);
  constexpr std::string_view bom = "\xEF\xBB\xBF";  // spreadsheets put it before the header
  // Left in place, these bytes would become part of the first column's name, and the header would
  // be refused as unknown.
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  bool header_seen = false;
  std::int32_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    // The last line may lack a newline: find then gives npos, min makes it the text's size, and
    // the next start lies past the end, which stops the loop.
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines count too, so the number in a message is the line's place in the
    // file.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view content = trim(line);
    if (!content.empty() && content.front() == '#') {
      const std::string_view comment = trim(content.substr(1));
      // Comments may stand anywhere, even above the header. "# quantity: Curve" leaves "Curve" for
      // default_quantity, which ignores case; a comment that does not begin with the key is
      // skipped.
      if (lower_ascii(comment.substr(0, quantity_comment.size())) == quantity_comment &&
          !reader.default_quantity(number, trim(comment.substr(quantity_comment.size())))) {
        return false;
      }
      continue;
    }
    if (content.empty()) continue;
    // The first line that is neither blank nor a comment is the header, and each later one is a
    // row.
    if (!(header_seen ? reader.row(number, line) : reader.header(number, line))) return false;
    header_seen = true;
  }
  if (!header_seen) return reader.fail(0, "no header line: the file holds no column names");
  if (limits.bands.empty()) return reader.fail(0, "no limit row below the header");
  // The order matters: finish() finds bands by their place in the file, which order_bands changes.
  reader.finish();
  order_bands(limits.bands);
  return true;
}

bool read_limits(const std::string& path, Limits& limits, std::string& message) {
  const auto cannot = [&](std::string_view step, int error) {
    message = "Error! cannot " + std::string(step) + " limits file " + path + ": " + std::strerror(error);
    return false;
  };
  // The file is closed on every way out; unique_ptr does not call fclose when the open failed and
  // the pointer is null.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return cannot("open", errno);
  std::string text;
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  // Cleared so that an older error is not reported as the cause of a failed read. If the read sets
  // none, EIO stands in.
  errno = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), file.get())) > 0) text.append(buf.data(), n);
  // fread gives 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(file.get()) != 0) return cannot("read", errno != 0 ? errno : EIO);
  return parse_limits(text, path, limits, message);
}

bool reference_limits(const RecordingAnalysis& reference, double tolerance, Limits& limits, std::string& message) {
  limits = Limits{};
  limits.source = reference.name;
  limits.from_reference = true;
  limits.tolerance = tolerance;
  const auto refuse = [&](const std::string& what) {
    message = "Error! reference " + reference.name + ": " + what;
    return false;
  };
  if (reference.refused()) {
    std::string_view why = reference.refusal;
    // The refusal may already begin with these 7 characters, and refuse() puts them in front
    // again.
    if (why.starts_with("Error! ")) why.remove_prefix(7);
    return refuse(std::string(why));
  }
  // Also keeps a negative count from becoming a huge one in the casts below.
  if (reference.blocks.m <= 0) return refuse("no speed of it was kept, so it gives no band");
  // A band around a force that a warning calls untrustworthy (a clipping
  // load cell, a reversed loop) would judge every unit by a wrong number.
  for (std::size_t block = 0; block < static_cast<std::size_t>(reference.blocks.m); ++block) {
    // Every speed is checked before the first band is made, so one doubtful speed refuses the
    // whole reference.
    const FindingList doubts = untrustworthy_force(reference, block);
    if (doubts.empty()) continue;
    // The recording's own findings come first in the list, so the message names one of those
    // before one of the segment's.
    const plausibility::Finding& f = *doubts.front();
    return refuse(f.name + ": the force of " +
                  (f.segment == 0 ? std::string("the recording")
                                  : profiles::segment_label(f.segment, f.first_line, f.last_line, f.setting)) +
                  " cannot be trusted, so it gives no band");
  }
  for (std::size_t block = 0; block < static_cast<std::size_t>(reference.blocks.m); ++block) {
    for (int half : {1, 2}) {
      const SpeedHalf s = speed_half(reference, block, half);
      Band b;
      b.half = half;
      b.setting = shown_value(std::fabs(s.setting));
      // NaN equals nothing, so it would slip past the duplicate test below and then upset the
      // sort.
      if (std::isnan(b.setting)) {
        return refuse("the setting of speed " + std::to_string(block + 1) + " is missing, so it gives no band");
      }
      // Its own measured force: what its load cell gave at its peak velocity.
      const double force = shown_value(s.force_at_peak_velocity);
      if (!std::isfinite(force)) {
        return refuse("the force at peak velocity at setting " + table_number(b.setting) + " (" + half_text(half) +
                      ") is " +
                      table_number(force) + ", so it gives no band there");
      }
      for (const Band& other : limits.bands) {
        if (other.half == half && other.setting == b.setting) {
          return refuse("two speeds at setting " + table_number(b.setting) + " (" + half_text(half) +
                        "); a reference needs every speed once");
        }
      }
      // The order of the operations fixes the last digit of the band.
      const double margin = std::fabs(force) * tolerance / 100.0;
      // The margin comes from the force's size, so a negative force keeps its limits in order:
      // -200 with 10 % has a margin of 20 and gives -220 to -180 before shown_value. A signed
      // margin would swap them.
      b.lower = shown_value(force - margin);
      b.upper = shown_value(force + margin);
      limits.bands.push_back(b);
      // Unlike the band, the point keeps the setting with its sign. Its force is the middle of the
      // band, as shown_value gave it.
      limits.reference_points.push_back({s.setting, HalfView{reference, block, half}.peak_velocity(), force});
    }
  }
  order_bands(limits.bands);
  std::stable_sort(limits.reference_points.begin(), limits.reference_points.end(),
                   [](const ReferencePoint& a, const ReferencePoint& b) { return a.velocity < b.velocity; });
  return true;
}

}  // namespace rig::report
