#include "numeric/reductions.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

#include "driver/runtime.h"
#include "numeric/scalar.h"

namespace rig::numeric {

using runtime::is_inf;
using runtime::is_nan;
using runtime::nan_value;

namespace {

// Shared body of nan_max / nan_min: start at the first non-NaN element and
// replace only on a strictly better value, so NaN never wins and the first of
// equal values is kept.
template <typename Better>
double nan_extreme(std::span<const double> x, Better better) {
  assert(!x.empty() && "nan_max/nan_min need at least one element");
  const std::size_t n = x.size();
  if (n == 1) return x[0];
  std::size_t k = 0;
  while (k < n && is_nan(x[k])) ++k;
  if (k == n) return x[0];
  double result = x[k];
  for (++k; k < n; ++k) {
    if (better(x[k], result)) result = x[k];
  }
  return result;
}

}  // namespace

double nan_max(std::span<const double> x) {
  return nan_extreme(x, [](double a, double b) { return a > b; });
}

double nan_min(std::span<const double> x) {
  return nan_extreme(x, [](double a, double b) { return a < b; });
}

double blocked_sum(std::span<const double> x) {
  // The grouping into 1024-element blocks fixes the rounding of the total;
  // callers compare sums for equality, so the order must not change.
  constexpr std::size_t block = 1024;
  const std::size_t n = x.size();
  if (n == 0) return 0.0;
  double total = 0.0;
  for (std::size_t first = 0; first < n; first += block) {
    const std::size_t last = std::min(first + block, n);
    double s = x[first];
    for (std::size_t k = first + 1; k < last; ++k) s = s + x[k];
    total = first == 0 ? s : total + s;
  }
  return total;
}

double nan_mean(std::span<const double> x) {
  if (x.empty()) return nan_value;
  double acc = 0.0;
  int count = 0;
  for (double v : x) {
    if (!is_nan(v)) {
      acc = acc + v;
      ++count;
    }
  }
  if (count == 0) return nan_value;
  return acc / static_cast<double>(count);
}

double nan_mean3(double x, double y, double z) {
  // The accumulator takes x itself (not 0.0 + x), so a lone -0.0 keeps its sign.
  double acc = 0.0;
  int count = 0;
  if (!is_nan(x)) {
    acc = x;
    count = 1;
  }
  if (!is_nan(y)) {
    acc = acc + y;
    ++count;
  }
  if (!is_nan(z)) {
    acc = acc + z;
    ++count;
  }
  if (count == 0) return nan_value;
  return acc / static_cast<double>(count);
}

double nan_mean5(const std::array<double, 5>& x) { return nan_mean(x); }

double nan_mean6(const std::array<double, 6>& x) { return nan_mean(x); }

double nan_median(std::span<const double> x) {
  // The non-NaN values in a stable ascending order: equal values (notably
  // -0.0 and +0.0) keep their input order, which fixes the sign of a zero
  // median.
  std::vector<double> v;
  v.reserve(x.size());
  std::copy_if(x.begin(), x.end(), std::back_inserter(v), [](double e) { return !is_nan(e); });
  const std::size_t m = v.size();
  if (m == 0) return nan_value;
  if (m == 1) return v[0];
  std::stable_sort(v.begin(), v.end(), [](double a, double b) { return a < b; });

  const double f = static_cast<double>(m) * 0.5;
  const double r = round_half_away(f);
  const double d = f - r;
  const auto ri = static_cast<std::size_t>(r);  // 1-based position of the lower value
  const double lower = v[ri - 1];
  const double upper = v[ri];
  const double w_lower = 0.5 - d;
  const double w_upper = d + 0.5;
  // For an odd count the upper value carries weight zero; if it is infinite
  // the product would be NaN and swallow a perfectly good middle value, so a
  // zero-weighted infinity contributes 0.0.
  const double upper_term = (w_upper == 0.0 && is_inf(upper)) ? 0.0 : w_upper * upper;
  return w_lower * lower + upper_term;
}

}  // namespace rig::numeric
