/*
 * Turns a plot description into one self-contained SVG string. render_plot first collects the
 * extent of the finite points, then settles the layout in a fixed order: vertical ticks, their
 * label widths, the margins, and only then the horizontal ticks, whose number depends on the width
 * left over. Two LinearScale objects then map data to pixels, and the elements are appended back
 * to front, since SVG paints in document order. The path builders skip points they cannot draw,
 * and caller text passes through escape_markup before it enters the markup. The functions share no
 * mutable state, so a plot depends on nothing but its input.
 */
#include "report/svg_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace rig::report::svg {

namespace {

// Layout constants in pixels. Labels are measured with an estimated average
// glyph width, which is enough to keep tick labels and the legend clear of
// each other at the report's fixed 12 px font.
constexpr double font_px = 12.0;
constexpr double glyph_px = 7.0;
constexpr double title_band = 26.0;
constexpr double top_pad = 12.0;
constexpr double bottom_band = 52.0;  // tick labels and the x-axis title
constexpr double right_pad = 16.0;
constexpr double tick_len = 5.0;
constexpr double legend_gap = 18.0;
constexpr double legend_row = 18.0;
constexpr double legend_swatch = 22.0;

// The format must take an int precision and then a double, as "%.*f" does. snprintf returns the
// length it wanted to write, which can exceed the buffer, so the length is capped at the 63
// characters that fit before the terminator.
std::string printf_string(const char* format, int precision, double v) {
  std::array<char, 64> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), format, precision, v);
  if (n < 0) return {};
  return std::string(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), buf.size() - 1));
}

// "-0", "-0.00", "-0.0e+00" read as a sign where there is none: drop it.
std::string drop_negative_zero(std::string s) {
  if (!s.empty() && s.front() == '-') {
    // The exponent is left out of the test because its digits say nothing about the sign of the
    // value: in "-0.0e+00" only "0.0" is examined. Text such as "-inf" or "-1.0e+00" has other
    // characters there and keeps its sign.
    const auto mantissa_end = s.find_first_of("eE");
    const std::string_view mantissa = std::string_view(s).substr(1, mantissa_end == std::string::npos ? s.npos : mantissa_end - 1);
    if (mantissa.find_first_not_of("0.") == std::string_view::npos) s.erase(0, 1);
  }
  return s;
}

// Counts bytes, not characters, so a two-byte UTF-8 character is reckoned as 14 px and the
// estimate errs on the wide side.
double text_width(std::string_view s) { return static_cast<double>(s.size()) * glyph_px; }

bool plottable(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// An empty dash pattern yields no attribute at all, which leaves the stroke solid.
std::string dash_attribute(const std::string& dash) {
  return dash.empty() ? std::string() : " stroke-dasharray=\"" + escape_markup(dash) + "\"";
}

}  // namespace

// Works byte by byte. Bytes from 0x80 up are copied unchanged, so UTF-8 sequences come through
// whole, and escaping both kinds of quote makes the result fit for attribute values as well as for
// text.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    // Plain char may be signed; without the cast, UTF-8 bytes would be negative and count as
    // control characters below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // XML 1.0 forbids control characters other than tab, line feed and carriage return, even
        // as references, so one of them would make the document ill-formed.
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) {
          out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
        } else {
          out += c;
        }
    }
  }
  return out;
}

double LinearScale::operator()(double v) const noexcept {
  // A domain of no width would divide by zero; its values go to the middle of the range instead.
  if (d1_ == d0_) return (r0_ + r1_) / 2.0;
  // The range may run backwards, which is how the vertical axis is flipped: domain 0 to 10 on
  // range 300 to 38 puts 5 at 300 + 0.5 * (-262) = 169. Values outside the domain are
  // extrapolated, not clamped.
  return r0_ + (v - d0_) / (d1_ - d0_) * (r1_ - r0_);
}

void Extent::add(double v) noexcept {
  // One NaN or infinity would otherwise spoil the bounds and with them the axis.
  if (!std::isfinite(v)) return;
  if (empty()) {
    lo = v;
    hi = v;
    return;
  }
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

// Widens the range outwards to whole steps, so that both ends are ticks. For 0.3 to 9.7 with
// target 5 the raw step is 1.88, rounded to 2, and the ticks are 0, 2, 4, 6, 8 and 10. The target
// is a wish: the count of intervals may differ from it.
Ticks nice_ticks(double lo, double hi, int target) {
  // A single non-finite end takes the value of the other. The two are then equal, and the widening
  // below must come after this to give them a span.
  if (!std::isfinite(lo) && !std::isfinite(hi)) {
    lo = 0.0;
    hi = 1.0;
  } else if (!std::isfinite(lo)) {
    lo = hi;
  } else if (!std::isfinite(hi)) {
    hi = lo;
  }
  if (lo > hi) std::swap(lo, hi);
  if (lo == hi) {
    // A tenth of the magnitude on either side: 5 becomes 4.5 to 5.5, while 0, which has no
    // magnitude, becomes -1 to 1.
    const double w = lo != 0.0 ? std::fabs(lo) * 0.1 : 1.0;
    lo -= w;
    hi += w;
  }
  target = std::max(target, 1);

  Ticks t;
  const double raw = (hi - lo) / target;
  if (!std::isfinite(raw) || raw <= 0.0) {
    // A span beyond the double range (or below its resolution): show the ends.
    t.lo = lo;
    t.hi = hi;
    // An infinite span cannot serve as the step, so the larger magnitude stands in; format_tick
    // needs a finite positive step to choose its digits.
    t.step = std::isfinite(hi - lo) && hi > lo ? hi - lo : std::max(std::fabs(lo), std::fabs(hi));
    t.values = {lo, hi};
    return t;
  }
  // The power of ten at or below the raw step, which leaves norm between 1 and 10. A raw step of
  // 37.5 gives 10 and 3.75, hence unit 5 and a step of 50.
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  // Round the raw step to the 1-2-5 value nearest on a log scale (the
  // thresholds are the geometric means of neighbouring steps), so the
  // interval count stays close to the target in both directions.
  const double unit = norm >= 7.0710678118654755 ? 10.0 : norm >= 3.1622776601683795 ? 5.0
                    : norm >= 1.4142135623730951 ? 2.0 : 1.0;
  t.step = unit * mag;
  // The tolerance keeps a bound that sits on a tick (up to rounding of the
  // quotient) from adding a whole empty step.
  constexpr double tol = 1e-9;
  double k0 = std::floor(lo / t.step + tol);
  double k1 = std::ceil(hi / t.step - tol);
  // Keeps at least one interval when both bounds round to the same tick.
  if (k1 <= k0) k1 = k0 + 1.0;
  t.lo = k0 * t.step;
  t.hi = k1 * t.step;
  // Multiplying each index out keeps rounding errors from building up along the axis, as they
  // would if the step were added repeatedly.
  for (double k = k0; k <= k1; k += 1.0) t.values.push_back(k * t.step);
  return t;
}

// The digits follow from the step and not from the value, so fixed-point labels of one axis share
// their number of decimals: with step 0.5, 1 reads "1.0" beside "1.5".
std::string format_tick(double value, double step) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
  // Without a usable step there is nothing to derive digits from, so six significant ones are
  // shown. The negated test also catches a NaN step.
  if (!(std::isfinite(step) && step > 0.0)) return drop_negative_zero(printf_string("%.*g", 6, value));
  // Ticks are whole multiples of the step: snap away the rounding of k * step.
  const double snapped = std::round(value / step) * step;
  // The decimal exponent of the step. The small addend keeps a power of ten whose logarithm comes
  // out just under a whole number from dropping to the next lower exponent.
  const int e = static_cast<int>(std::floor(std::log10(step) + 1e-9));
  if (e >= 7 || e <= -6) {
    // Taking the step as a minimum keeps the tick at zero away from log10(0).
    const double biggest = std::max(std::fabs(snapped), step);
    const int lead = static_cast<int>(std::floor(std::log10(biggest) + 1e-9));
    // Just enough mantissa digits to resolve one step: 1.2e8 with step 2e7 has lead 8 and e 7, so
    // one decimal and "1.2e+08".
    return drop_negative_zero(printf_string("%.*e", std::max(0, lead - e), snapped));
  }
  return drop_negative_zero(printf_string("%.*f", std::max(0, -e), snapped));
}

std::string format_coord(double v) { return drop_negative_zero(printf_string("%.*f", 2, v)); }

// Points that cannot be drawn break the path into subpaths, so a gap in the data stays a gap and
// is not bridged by a line. If the spans differ in length, the surplus values are ignored.
std::string line_path(std::span<const double> x, std::span<const double> y, const LinearScale& sx,
                      const LinearScale& sy) {
  std::string d;
  std::size_t run = 0;  // points in the current subpath
  const auto close_run = [&] {
    // A lone "M" draws nothing. The zero-length segment gives the round line cap something to sit
    // on, so an isolated point shows as a dot.
    if (run == 1) d += "h0";
    run = 0;
  };
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool finite = plottable(x[i], y[i]);
    const double px = finite ? sx(x[i]) : 0.0;
    const double py = finite ? sy(y[i]) : 0.0;
    // Checked again after scaling, because finite data can still overflow to a non-finite pixel
    // position.
    if (!finite || !plottable(px, py)) {
      close_run();
      continue;
    }
    d += run == 0 ? 'M' : 'L';
    d += format_coord(px);
    d += ',';
    d += format_coord(py);
    ++run;
  }
  // The loop closes a run only at a gap, so the last one is closed here.
  close_run();
  return d;
}

namespace {

// Path data of one marker centred on the pixel (px, py).
std::string one_marker(double px, double py, double radius, MarkerShape shape) {
  const auto at = [](double x, double y) { return format_coord(x) + ',' + format_coord(y); };
  switch (shape) {
    case MarkerShape::square: {
      // Half the side. At 0.9 r the square covers 3.24 r², close to the circle's 3.14 r² and the
      // diamond's 3.38 r², so these markers look about equally large.
      const double h = 0.9 * radius;
      return 'M' + at(px - h, py - h) + 'L' + at(px + h, py - h) + 'L' + at(px + h, py + h) + 'L' +
             at(px - h, py + h) + 'Z';
    }
    case MarkerShape::triangle:
      // Pixel y grows downwards, so subtracting from py puts the apex on top.
      return 'M' + at(px, py - 1.2 * radius) + 'L' + at(px + 1.1 * radius, py + 0.8 * radius) + 'L' +
             at(px - 1.1 * radius, py + 0.8 * radius) + 'Z';
    case MarkerShape::diamond:
      return 'M' + at(px, py - 1.3 * radius) + 'L' + at(px + 1.3 * radius, py) + 'L' + at(px, py + 1.3 * radius) +
             'L' + at(px - 1.3 * radius, py) + 'Z';
    case MarkerShape::circle:
      break;
  }
  const std::string r = format_coord(radius);
  const std::string diameter = format_coord(2.0 * radius);
  // Two half-circle arcs, out and back: SVG omits an arc whose end points coincide, so one arc
  // cannot draw a full circle.
  return 'M' + at(px - radius, py) + 'a' + r + ',' + r + " 0 1,0 " + diameter + ",0" + 'a' + r + ',' + r +
         " 0 1,0 -" + diameter + ",0";
}

}  // namespace

// Puts the markers of a series into a single path, skipping the same points as line_path so that
// line and markers agree.
std::string marker_path(std::span<const double> x, std::span<const double> y, const LinearScale& sx,
                        const LinearScale& sy, double radius, MarkerShape shape) {
  std::string d;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!plottable(x[i], y[i])) continue;
    const double px = sx(x[i]);
    const double py = sy(y[i]);
    if (!plottable(px, py)) continue;
    d += one_marker(px, py, radius, shape);
  }
  return d;
}

std::string_view palette_colour(std::size_t k) {
  // Ten hues that stay apart from each other on white and stay dark enough
  // for thin lines; black is kept for the characteristic curve.
  static constexpr std::array<std::string_view, palette_size> colours{
      "#1b6ca8", "#d95f02", "#1a9850", "#c2185b", "#7b3294",
      "#8c564b", "#b8860b", "#00838f", "#5f6b7a", "#6a8d1f"};
  // Indices past the palette wrap round, so k equal to palette_size gives the first colour again.
  return colours[k % colours.size()];
}

std::string render_plot(const Plot& plot) {
  Extent ex;
  Extent ey;
  for (const Series& s : plot.series) {
    const std::size_t n = std::min(s.x.size(), s.y.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Both coordinates must be finite to count; a point that is not drawn must not stretch an
      // axis.
      if (!plottable(s.x[i], s.y[i])) continue;
      ex.add(s.x[i]);
      ey.add(s.y[i]);
    }
  }
  // Both extents are fed in pairs, so testing one is enough.
  const bool has_data = !ex.empty();

  const double top = (plot.title.empty() ? 0.0 : title_band) + top_pad;
  const double plot_h = std::max(plot.height - top - bottom_band, 40.0);
  // Aims at one interval per 48 px, with at least two: a plot area 270 px high asks for 5.
  const Ticks ty = has_data ? nice_ticks(ey.lo, ey.hi, std::max(2, static_cast<int>(plot_h / 48.0)))
                            : nice_ticks(0.0, 1.0, 2);
  std::vector<std::string> ylabels;
  double ylabel_w = 0.0;
  for (double v : ty.values) {
    // Formatted this early because the widest label sets the left margin; the same strings are
    // printed further down.
    ylabels.push_back(format_tick(v, ty.step));
    ylabel_w = std::max(ylabel_w, text_width(ylabels.back()));
  }

  double legend_w = 0.0;
  std::size_t legend_entries = 0;
  for (const Series& s : plot.series) {
    if (s.label.empty()) continue;
    ++legend_entries;
    legend_w = std::max(legend_w, legend_swatch + 8.0 + text_width(s.label));
  }
  if (legend_entries > 0 && !plot.legend_title.empty()) legend_w = std::max(legend_w, text_width(plot.legend_title));

  const double left = 8.0 + (plot.y_title.empty() ? 0.0 : 20.0) + ylabel_w + tick_len + 6.0;
  const double right = right_pad + (legend_entries > 0 ? legend_gap + legend_w : 0.0);
  const double x0 = left;
  // Keeps the plot area at least 40 px wide, however much the margins take.
  const double x1 = std::max(plot.width - right, x0 + 40.0);
  const double y0 = top;
  const double y1 = top + plot_h;
  // Where that minimum pushes x1 outwards, the image grows to hold the right margin and legend:
  // width 100 with left 67 and right 134 gives x1 = 107 and a width of 241.
  const double width = std::max(plot.width, x1 + right);

  const Ticks tx = has_data ? nice_ticks(ex.lo, ex.hi, std::max(2, static_cast<int>((x1 - x0) / 90.0)))
                            : nice_ticks(0.0, 1.0, 2);
  const LinearScale sx(tx.lo, tx.hi, x0, x1);
  // Range ends are swapped so that larger values lie higher on the page.
  const LinearScale sy(ty.lo, ty.hi, y1, y0);

  // The clip path is looked up by this id across the whole page, so plots embedded in one page
  // need different ids.
  const std::string id = escape_markup(plot.id);
  std::string o;
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" role=\"img\" width=\"" + format_coord(width) +
       "\" height=\"" + format_coord(plot.height) + "\" viewBox=\"0 0 " + format_coord(width) + ' ' +
       format_coord(plot.height) + "\" font-family=\"sans-serif\" font-size=\"" + format_coord(font_px) + "\">\n";
  o += "<title>" + escape_markup(plot.title) + "</title>\n";
  o += "<defs><clipPath id=\"" + id + "-clip\"><rect x=\"" + format_coord(x0) + "\" y=\"" + format_coord(y0) +
       "\" width=\"" + format_coord(x1 - x0) + "\" height=\"" + format_coord(y1 - y0) + "\"/></clipPath></defs>\n";
  o += "<rect x=\"0\" y=\"0\" width=\"" + format_coord(width) + "\" height=\"" + format_coord(plot.height) +
       "\" fill=\"#ffffff\"/>\n";
  if (!plot.title.empty()) {
    o += "<text class=\"plot-title\" x=\"" + format_coord((x0 + x1) / 2.0) + "\" y=\"" + format_coord(top_pad + 6.0) +
         "\" text-anchor=\"middle\" font-size=\"14\" font-weight=\"bold\">" + escape_markup(plot.title) + "</text>\n";
  }

  // Grid and ticks.
  o += "<g class=\"grid\" stroke=\"#e3e3e3\" stroke-width=\"1\">\n";
  for (double v : tx.values) {
    const std::string px = format_coord(sx(v));
    o += "<line x1=\"" + px + "\" y1=\"" + format_coord(y0) + "\" x2=\"" + px + "\" y2=\"" + format_coord(y1) + "\"/>\n";
  }
  for (double v : ty.values) {
    const std::string py = format_coord(sy(v));
    o += "<line x1=\"" + format_coord(x0) + "\" y1=\"" + py + "\" x2=\"" + format_coord(x1) + "\" y2=\"" + py + "\"/>\n";
  }
  o += "</g>\n";
  // The zero lines make the sign of force and velocity readable at a glance.
  o += "<g class=\"zero\" stroke=\"#9a9a9a\" stroke-width=\"1\">\n";
  // Strictly inside only: a zero at the edge already lies on the frame.
  if (tx.lo < 0.0 && tx.hi > 0.0) {
    const std::string px = format_coord(sx(0.0));
    o += "<line x1=\"" + px + "\" y1=\"" + format_coord(y0) + "\" x2=\"" + px + "\" y2=\"" + format_coord(y1) + "\"/>\n";
  }
  if (ty.lo < 0.0 && ty.hi > 0.0) {
    const std::string py = format_coord(sy(0.0));
    o += "<line x1=\"" + format_coord(x0) + "\" y1=\"" + py + "\" x2=\"" + format_coord(x1) + "\" y2=\"" + py + "\"/>\n";
  }
  o += "</g>\n";

  o += "<g class=\"axes\" stroke=\"#333333\" stroke-width=\"1\">\n";
  o += "<rect x=\"" + format_coord(x0) + "\" y=\"" + format_coord(y0) + "\" width=\"" + format_coord(x1 - x0) +
       "\" height=\"" + format_coord(y1 - y0) + "\" fill=\"none\"/>\n";
  for (double v : tx.values) {
    const std::string px = format_coord(sx(v));
    o += "<line x1=\"" + px + "\" y1=\"" + format_coord(y1) + "\" x2=\"" + px + "\" y2=\"" +
         format_coord(y1 + tick_len) + "\"/>\n";
  }
  for (double v : ty.values) {
    const std::string py = format_coord(sy(v));
    o += "<line x1=\"" + format_coord(x0 - tick_len) + "\" y1=\"" + py + "\" x2=\"" + format_coord(x0) + "\" y2=\"" +
         py + "\"/>\n";
  }
  o += "</g>\n";

  o += "<g class=\"tick-labels\" fill=\"#222222\">\n";
  for (double v : tx.values) {
    o += "<text x=\"" + format_coord(sx(v)) + "\" y=\"" + format_coord(y1 + tick_len + 14.0) +
         "\" text-anchor=\"middle\">" + escape_markup(format_tick(v, tx.step)) + "</text>\n";
  }
  for (std::size_t k = 0; k < ty.values.size(); ++k) {
    o += "<text x=\"" + format_coord(x0 - tick_len - 4.0) + "\" y=\"" + format_coord(sy(ty.values[k])) +
         "\" dy=\"0.35em\" text-anchor=\"end\">" + escape_markup(ylabels[k]) + "</text>\n";
  }
  o += "</g>\n";

  if (!plot.x_title.empty()) {
    o += "<text class=\"axis-title\" x=\"" + format_coord((x0 + x1) / 2.0) + "\" y=\"" +
         format_coord(y1 + tick_len + 36.0) + "\" text-anchor=\"middle\">" + escape_markup(plot.x_title) + "</text>\n";
  }
  if (!plot.y_title.empty()) {
    const std::string cx = format_coord(14.0);
    const std::string cy = format_coord((y0 + y1) / 2.0);
    // Rotates about the text's own anchor point, so the title stays centred on the axis.
    o += "<text class=\"axis-title\" x=\"" + cx + "\" y=\"" + cy + "\" transform=\"rotate(-90 " + cx + ' ' + cy +
         ")\" text-anchor=\"middle\">" + escape_markup(plot.y_title) + "</text>\n";
  }

  std::vector<const Series*> drawing;
  for (const Series& s : plot.series) drawing.push_back(&s);
  // Higher ranks are painted later and so end up on top; the stable sort keeps the given order
  // within a rank. Sorting pointers leaves plot.series alone, and the legend follows that original
  // order.
  std::stable_sort(drawing.begin(), drawing.end(),
                   [](const Series* a, const Series* b) { return a->draw_rank < b->draw_rank; });
  o += "<g class=\"series\" clip-path=\"url(#" + id + "-clip)\">\n";
  // Areas under every line and marker, so that a band never hides a line.
  for (const Series* sp : drawing) {
    if (sp->fill.empty()) continue;
    // Filling closes each subpath implicitly, so the points of an area must run around its
    // outline; a gap splits it into separately closed pieces.
    o += "<path d=\"" + line_path(sp->x, sp->y, sx, sy) + "\" fill=\"" + escape_markup(sp->fill) +
         "\" fill-opacity=\"" + format_coord(sp->fill_opacity) + "\" stroke=\"none\"/>\n";
  }
  for (const Series* sp : drawing) {
    const Series& s = *sp;
    const std::string colour = escape_markup(s.colour);
    if (s.line) {
      o += "<path d=\"" + line_path(s.x, s.y, sx, sy) + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
           format_coord(s.line_width) + "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"" +
           dash_attribute(s.dash) + "/>\n";
    }
    if (s.markers) {
      o += "<path d=\"" + marker_path(s.x, s.y, sx, sy, 3.5, s.marker) + "\" fill=\"" + colour +
           "\" stroke=\"#ffffff\" stroke-width=\"0.8\"/>\n";
    }
  }
  o += "</g>\n";
  if (!has_data) {
    o += "<text x=\"" + format_coord((x0 + x1) / 2.0) + "\" y=\"" + format_coord((y0 + y1) / 2.0) +
         "\" text-anchor=\"middle\" fill=\"#666666\">no finite values to plot</text>\n";
  }

  if (legend_entries > 0) {
    const double lx = x1 + legend_gap;
    // The vertical centre of the current row, moved down by one row after the title and after each
    // entry.
    double ly = y0 + 6.0;
    o += "<g class=\"legend\">\n";
    if (!plot.legend_title.empty()) {
      o += "<text x=\"" + format_coord(lx) + "\" y=\"" + format_coord(ly + 4.0) + "\" font-weight=\"bold\">" +
           escape_markup(plot.legend_title) + "</text>\n";
      ly += legend_row;
    }
    for (const Series& s : plot.series) {
      if (s.label.empty()) continue;
      const std::string colour = escape_markup(s.colour);
      const std::string mid = format_coord(ly);
      if (!s.fill.empty()) {
        o += "<rect x=\"" + format_coord(lx) + "\" y=\"" + format_coord(ly - 6.0) + "\" width=\"" +
             format_coord(legend_swatch) + "\" height=\"12\" fill=\"" + escape_markup(s.fill) + "\" fill-opacity=\"" +
             format_coord(s.fill_opacity) + "\"/>\n";
      }
      if (s.line) {
        o += "<line x1=\"" + format_coord(lx) + "\" y1=\"" + mid + "\" x2=\"" + format_coord(lx + legend_swatch) +
             "\" y2=\"" + mid + "\" stroke=\"" + colour + "\" stroke-width=\"" +
             format_coord(std::max(s.line_width, 2.0)) + "\"" + dash_attribute(s.dash) +
             "/>\n";
      }
      if (s.markers) {
        o += "<path d=\"" + one_marker(lx + legend_swatch / 2.0, ly, 3.5, s.marker) + "\" fill=\"" + colour +
             "\"/>\n";
      }
      o += "<text x=\"" + format_coord(lx + legend_swatch + 8.0) + "\" y=\"" + mid + "\" dy=\"0.35em\">" +
           escape_markup(s.label) + "</text>\n";
      ly += legend_row;
    }
    o += "</g>\n";
  }
  o += "</svg>\n";
  return o;
}

}  // namespace rig::report::svg
