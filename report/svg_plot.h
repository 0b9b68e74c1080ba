// A small SVG plotting module for the HTML report: linear scales, "nice"
// 1-2-5 ticks, tick labels, polylines that break at missing points, circle
// markers, a legend and axis titles. Every text that reaches the markup goes
// through escape_markup, so file names and labels cannot break the page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rig::report::svg {

// Escapes text for HTML/XML text and attribute values: & < > " ' become
// entities, and control characters (other than tab, line feed and carriage
// return) become U+FFFD, since XML cannot carry them at all.
std::string escape_markup(std::string_view text);

// Maps the domain [d0, d1] linearly onto the range [r0, r1] (pixels). A
// domain of zero width maps every value to the middle of the range.
class LinearScale {
 public:
  LinearScale(double d0, double d1, double r0, double r1) noexcept : d0_(d0), d1_(d1), r0_(r0), r1_(r1) {}
  double operator()(double v) const noexcept;
  double domain_lo() const noexcept { return d0_; }
  double domain_hi() const noexcept { return d1_; }

 private:
  double d0_, d1_, r0_, r1_;
};

// Evenly spaced tick values whose step is 1, 2 or 5 times a power of ten.
struct Ticks {
  double lo = 0.0;    // the extended domain: a whole number of steps
  double hi = 1.0;
  double step = 1.0;
  std::vector<double> values;  // lo, lo + step, ..., hi
};

// The smallest domain of whole 1-2-5 steps that contains [lo, hi], with
// about `target` intervals (at least 1). Degenerate input is widened first:
// no finite bounds give [0, 1]; lo == hi gives lo -/+ 10 % of |lo| (or -/+ 1
// for 0); swapped bounds are put in order.
Ticks nice_ticks(double lo, double hi, int target);

// Tick label for `value` on an axis whose ticks are `step` apart: just enough
// decimals to tell neighbouring ticks apart, no "-0", exponent form for very
// large or very small steps.
std::string format_tick(double value, double step);

// Pixel coordinate with two decimals (what the paths are written with).
std::string format_coord(double v);

// SVG path data through the points (x[i], y[i]). A point with a non-finite
// coordinate (before or after scaling) is left out and breaks the line, so
// the next finite point starts a new subpath; a point standing alone between
// breaks is drawn as a zero-length segment (visible with round caps).
std::string line_path(std::span<const double> x, std::span<const double> y, const LinearScale& sx,
                      const LinearScale& sy);

// The shape of a series' markers: with many series on one plot the shape
// tells them apart where colours alone would not (in print, for the colour
// blind).
enum class MarkerShape { circle, square, triangle, diamond };
inline constexpr std::size_t marker_shape_count = 4;

// SVG path data of a marker of `radius` (about the circle's) around every
// finite point.
std::string marker_path(std::span<const double> x, std::span<const double> y, const LinearScale& sx,
                        const LinearScale& sy, double radius, MarkerShape shape = MarkerShape::circle);

// One data series of a plot.
struct Series {
  std::string label;   // legend text; an empty label keeps the series out of the legend
  std::string colour;  // CSS colour, e.g. "#1b6ca8"
  std::vector<double> x;
  std::vector<double> y;
  bool line = true;
  bool markers = false;
  double line_width = 1.5;
  std::string dash;  // SVG stroke-dasharray, e.g. "7 4"; empty for a solid line
  // Drawing order: lower ranks first (ties in series order), so a series can
  // be kept above others without changing its place in the legend.
  double draw_rank = 0.0;
  MarkerShape marker = MarkerShape::circle;
  // A CSS colour fills the area that the points outline (each run of finite
  // points closed on itself), under every line; empty for no area.
  std::string fill{};
  double fill_opacity = 0.25;
};

struct Plot {
  std::string id = "plot";   // unique within the page: names the clip path
  std::string title;
  std::string x_title;
  std::string y_title;
  std::string legend_title;  // shown above the legend entries when not empty
  double width = 560.0;      // the whole picture, legend included
  double height = 400.0;
  std::vector<Series> series;  // legend in this order; drawn by draw_rank
};

// The colour of series k in the report's palette (cycles after palette_size).
inline constexpr std::size_t palette_size = 10;
std::string_view palette_colour(std::size_t k);

// The finite extent of a set of values; lo > hi when there is none.
struct Extent {
  double lo = 1.0;
  double hi = 0.0;
  bool empty() const noexcept { return !(lo <= hi); }
  void add(double v) noexcept;
};

// The whole plot as an <svg> element: frame, grid, ticks and labels on both
// axes, axis titles, the series clipped to the plot area, and the legend to
// the right of the plot area.
std::string render_plot(const Plot& plot);

}  // namespace rig::report::svg
