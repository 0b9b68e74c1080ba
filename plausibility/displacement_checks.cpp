// displacement-flat, displacement-fit and geometry: whether the displacement
// is the slider position of a crank of radius stroke / 2 and rod 190, seen
// through its first two harmonics over the crank angle.
//
// The slider position r cos t + sqrt(190^2 - r^2 sin^2 t) is r cos t plus a
// series in cos 2t, cos 4t, ... whose cos 2t term is about r^2 / (4 190):
// the second harmonic is in phase with twice the first (upside down for an
// inverted sensor), and its share of the first gives the crank radius over
// the rod length.
#include <array>
#include <cmath>
#include <string>

#include "plausibility/segment_rows.h"

namespace rig::plausibility::detail {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double rod = 190.0;
// A speed whose displacement moves over less than this share of the
// recording's typical range (column 5 is scaled so that it is the stroke)
// is stuck; a moving slider sweeps the full stroke at every speed.
constexpr double flat_share = 0.1;
// The two harmonics explain all but noise of a slider's position (clean
// recordings: above 0.999); below this share of the variance the
// displacement is not the slider's position over the crank angle.
constexpr double min_explained = 0.9;
// A second harmonic this many standard errors from zero is measured, not noise.
constexpr double significant = 5.0;
// The measured crank radius may differ from stroke / 2 by this factor (and
// by `significant` standard errors) before the geometry is questioned:
// velocities and accelerations scale with it.
constexpr double geometry_factor = 1.25;
constexpr double range_low_q = 0.02;
constexpr double range_high_q = 0.98;
constexpr std::int32_t min_rows = 20;
// The fit uses at most this many samples of a speed.
constexpr std::size_t max_fit_samples = 8192;
constexpr std::size_t max_sample = 4096;

// The first two harmonics of x over the angle (degrees) by least squares.
struct Harmonics {
  double a1 = 0.0, b1 = 0.0, a2 = 0.0, b2 = 0.0;  // x ~ c + a1 cos + b1 sin + a2 cos 2 + b2 sin 2
  double explained = 0.0;  // share of the variance the fit explains
  double residual = 0.0;   // residual standard deviation
  std::size_t n = 0;
  double first() const { return std::hypot(a1, b1); }
  double second() const { return std::hypot(a2, b2); }
  // The second harmonic's component in phase with twice the first, as a
  // share of the first: the model's is positive, an inverted sensor's negative.
  double in_phase_ratio() const {
    const double A1 = first();
    if (!(A1 > 0.0)) return std::nan("");
    // cos(2 alpha) and sin(2 alpha) of the first harmonic's phase alpha.
    const double c2 = (a1 * a1 - b1 * b1) / (A1 * A1);
    const double s2 = (2.0 * a1 * b1) / (A1 * A1);
    return (a2 * c2 + b2 * s2) / A1;
  }
};

// Solves the 5 x 5 system a z = y in place (Gauss with partial pivoting);
// false when singular.
bool solve5(std::array<std::array<double, 5>, 5>& a, std::array<double, 5>& y) {
  for (std::size_t c = 0; c < 5; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < 5; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    }
    if (!(std::fabs(a[p][c]) > 0.0)) return false;
    std::swap(a[p], a[c]);
    std::swap(y[p], y[c]);
    for (std::size_t r = c + 1; r < 5; ++r) {
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
      y[r] -= f * y[c];
    }
  }
  for (std::size_t c = 5; c-- > 0;) {
    double s = y[c];
    for (std::size_t k = c + 1; k < 5; ++k) s -= a[c][k] * y[k];
    y[c] = s / a[c][c];
  }
  return true;
}

Harmonics fit_harmonics(std::span<const double> x, std::span<const double> angle) {
  Harmonics h;
  const std::size_t n = x.size();
  const std::size_t stride = n > max_fit_samples ? (n + max_fit_samples - 1) / max_fit_samples : 1;
  // Centred on the first known value, for the conditioning of the sums.
  double x0 = std::nan("");
  std::array<std::array<double, 5>, 5> a{};
  std::array<double, 5> y{};
  double sx = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < n; i += stride) {
    if (std::isnan(x[i]) || std::isnan(angle[i]) || !std::isfinite(x[i])) continue;
    if (std::isnan(x0)) x0 = x[i];
    const double v = x[i] - x0;
    const double t = angle[i] * (pi / 180.0);
    const double c = std::cos(t);
    const double s = std::sin(t);
    const std::array<double, 5> f = {1.0, c, s, c * c - s * s, 2.0 * s * c};
    for (std::size_t r = 0; r < 5; ++r) {
      for (std::size_t k = 0; k < 5; ++k) a[r][k] += f[r] * f[k];
      y[r] += f[r] * v;
    }
    sx += v;
    sxx += v * v;
    ++h.n;
  }
  if (h.n < static_cast<std::size_t>(min_rows)) return h;
  const double N = static_cast<double>(h.n);
  const double total = sxx - sx * sx / N;
  std::array<double, 5> z = y;
  if (!(total > 0.0) || !solve5(a, z)) return h;
  // Residual sum of squares: sum v^2 - z . y for the least-squares z.
  double fitted = 0.0;
  for (std::size_t r = 0; r < 5; ++r) fitted += z[r] * y[r];
  const double rss = std::max(sxx - fitted, 0.0);
  h.a1 = z[1];
  h.b1 = z[2];
  h.a2 = z[3];
  h.b2 = z[4];
  h.explained = 1.0 - rss / total;
  h.residual = std::sqrt(rss / std::max(N - 5.0, 1.0));
  return h;
}

// The model's in-phase second-harmonic share for crank radius r: Fourier
// coefficients of r cos t + sqrt(rod^2 - r^2 sin^2 t) on an even grid (exact
// for this smooth periodic curve to rounding).
double model_ratio(double r) {
  constexpr int points = 720;
  double c1 = 0.0, c2 = 0.0;
  for (int k = 0; k < points; ++k) {
    const double t = 2.0 * pi * k / points;
    const double s = std::sin(t);
    const double x = r * std::cos(t) + std::sqrt(rod * rod - r * r * s * s);
    c1 += x * std::cos(t);
    c2 += x * std::cos(2.0 * t);
  }
  return c2 / c1;
}

// What one speed's displacement gave: a finding, or its share of the
// geometry (the in-phase second-harmonic ratio and its weight).
struct SpeedShape {
  std::vector<Finding> found;
  double ratio = 0.0;
  double weight = 0.0;
};

SpeedShape speed_shape(const RecordingView& view, const SegmentRows& seg, const Findings& out) {
  const double s = view.stroke;
  SpeedShape shape;
  if (!seg.has_active() || seg.active_rows() < min_rows) return shape;
  // An angle in other units or wrapped says nothing of the displacement.
  if (out.has(seg.number)) return shape;
  const std::span<const double> disp = column_rows(view.recording, displacement_col, seg.a0, seg.a1);
  std::vector<double> sample = known_sample(disp, max_sample);
  // Known as read but unknown after scaling: the recording's displacement
  // has no range at all (a constant 0 scales to 0 / 0).
  const bool read_known = seg.fate->missing[displacement_col] < seg.active_rows();
  if (static_cast<std::int32_t>(sample.size()) < min_rows && !(sample.empty() && read_known)) return shape;
  const double range =
      sample.empty() ? std::nan("") : quantile(sample, range_high_q) - quantile(sample, range_low_q);
  if (!(range > flat_share * s) || !std::isfinite(range)) {
    shape.found.push_back(segment_finding(
        seg, check::displacement_flat,
        "the displacement moves over " + (std::isfinite(range) ? number_text(100.0 * range / s, 3) + " %" : "none") +
            " of the recording's typical range in this speed: a stuck or dead sensor? the phase of the speed, "
            "and with it its velocities and forces, cannot be found",
        true));
    return shape;
  }
  const Harmonics h = fit_harmonics(disp, column_rows(view.recording, angle_col, seg.a0, seg.a1));
  if (h.n < static_cast<std::size_t>(min_rows)) return shape;
  if (!(h.explained >= min_explained)) {
    shape.found.push_back(segment_finding(
        seg, check::displacement_fit,
        "the crank model's shape explains " + number_text(100.0 * h.explained, 3) +
            " % of the displacement's variance over the crank angle: not the slider's position (another "
            "channel, a dead or noisy sensor)? the phase, velocities and forces of the speed are doubtful",
        true));
    return shape;
  }
  const double ratio = h.in_phase_ratio();
  // Standard error of a harmonic's coefficient: the residual over the
  // square root of half the samples; relative to the first harmonic.
  const double se = h.residual * std::sqrt(2.0 / static_cast<double>(h.n)) / h.first();
  if (ratio < 0.0 && -ratio > significant * se) {
    shape.found.push_back(segment_finding(
        seg, check::displacement_fit,
        "the displacement is the crank model upside down (its second harmonic is reversed): an inverted "
        "sensor (reading stroke - position)? the phase is off by half a turn: rebound and compression are "
        "swapped",
        true));
    return shape;
  }
  if (std::isfinite(ratio) && se > 0.0) {
    shape.ratio = ratio;
    shape.weight = 1.0 / (se * se);
  }
  return shape;
}

}  // namespace

void check_displacement(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  const double s = view.stroke;
  // Column 5 is scaled to the stroke: without a usable stroke it holds no shape.
  if (!(s > 0.0) || !std::isfinite(s)) return;
  std::vector<SpeedShape> shapes(segments.size());
  const auto count = static_cast<std::ptrdiff_t>(segments.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    shapes[static_cast<std::size_t>(k)] = speed_shape(view, segments[static_cast<std::size_t>(k)], out);
  }
  // Added in segment order, pooled in segment order: the same for any
  // number of threads.
  double weight_sum = 0.0;
  double weighted_ratio = 0.0;
  for (SpeedShape& shape : shapes) {
    for (Finding& f : shape.found) out.add(std::move(f));
    weight_sum += shape.weight;
    weighted_ratio += shape.weight * shape.ratio;
  }
  if (!(weight_sum > 0.0) || !(s >= 10.0 && s <= 110.0)) return;
  const double measured = weighted_ratio / weight_sum;
  const double se = 1.0 / std::sqrt(weight_sum);
  const double r = s * 0.5;
  const double expected = model_ratio(r);
  const double factor = measured / expected;
  if ((factor > geometry_factor || factor < 1.0 / geometry_factor) &&
      std::fabs(measured - expected) > significant * se) {
    // The share grows about in proportion to the crank radius.
    const double radius = r * factor;
    std::string where;
    for (const auto& f : view.fates) {
      if (f.stroke_line > 0) {
        where = " (read on input line " + std::to_string(f.stroke_line) + ")";
        break;
      }
    }
    out.add(recording_finding(check::geometry,
                              "the displacement's shape says a rod-to-crank ratio of about " +
                                  number_text(rod / radius, 3) + " (a stroke of about " + number_text(2.0 * radius, 3) +
                                  "), the analysis assumes 190 / (stroke / 2) = " + number_text(rod / r, 3) +
                                  " with the stroke " + number_text(s) + where +
                                  ": is the stroke column right (another column or unit), or the rod another "
                                  "length? velocities, accelerations and work ratios scale with the stroke",
                              true));
  }
}

}  // namespace rig::plausibility::detail
