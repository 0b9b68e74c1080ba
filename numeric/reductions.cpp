#include "numeric/reductions.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

#include "array/num_array.h"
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

// Elements j and j + 1 (0-based) of the non-NaN values of `x` in stable
// ascending order, where `v` holds those values (its order is destroyed).
// The median needs only these two, so a selection replaces the full sort;
// the result is the same bit for bit. Values that compare equal are equal
// bit for bit except -0.0 and +0.0, and for those the stable order is the
// input order: the zero at sorted position p is input zero number
// p - (count of negative values).
void stable_order_pair(std::span<const double> x, std::span<double> v, std::size_t j, double& at_j,
                       double& at_next) {
  const auto less = [](double a, double b) { return a < b; };
  const auto nth = v.begin() + static_cast<std::ptrdiff_t>(j);
  std::nth_element(v.begin(), nth, v.end(), less);
  at_j = *nth;
  at_next = *std::min_element(nth + 1, v.end(), less);
  if (at_j != 0.0 && at_next != 0.0) return;
  std::size_t negatives = 0;
  for (double e : x) negatives += e < 0.0 ? 1 : 0;
  std::size_t zero = 0;  // input zeros seen so far
  for (double e : x) {
    if (e != 0.0) continue;
    const std::size_t p = negatives + zero;
    if (p == j) at_j = e;
    if (p == j + 1) {
      at_next = e;
      break;
    }
    ++zero;
  }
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

KnownSum known_blocked_sum(std::span<const double> x) {
  constexpr std::size_t block = 1024;
  const std::size_t n = x.size();
  KnownSum r;
  bool any_block = false;
  for (std::size_t first = 0; first < n; first += block) {
    const std::size_t last = std::min(first + block, n);
    double s = 0.0;
    std::int64_t known = 0;
    for (std::size_t k = first; k < last; ++k) {
      if (is_nan(x[k])) continue;
      // Start from the first known element itself: 0.0 + -0.0 would lose a sign.
      s = known == 0 ? x[k] : s + x[k];
      ++known;
    }
    if (known == 0) continue;
    r.sum = any_block ? r.sum + s : s;
    r.count += known;
    any_block = true;
  }
  return r;
}

double known_mean(std::span<const double> x) {
  const KnownSum s = known_blocked_sum(x);
  return s.count == 0 ? nan_value : s.sum / static_cast<double>(s.count);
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
  // A segment's whole column can come through here: the copy lives in array
  // storage, which large requests take from reused huge pages.
  array::DoubleArray values(1);
  values.resize_length(static_cast<std::int32_t>(x.size()));
  const std::span<double> v(values.data(),
                            static_cast<std::size_t>(std::copy_if(x.begin(), x.end(), values.data(),
                                                                  [](double e) { return !is_nan(e); }) -
                                                     values.data()));
  const std::size_t m = v.size();
  if (m == 0) return nan_value;
  if (m == 1) return v[0];

  const double f = static_cast<double>(m) * 0.5;
  const double r = round_half_away(f);
  const double d = f - r;
  const auto ri = static_cast<std::size_t>(r);  // 1-based position of the lower value
  double lower = 0.0;
  double upper = 0.0;
  stable_order_pair(x, v, ri - 1, lower, upper);
  const double w_lower = 0.5 - d;
  const double w_upper = d + 0.5;
  // For an odd count the upper value carries weight zero; if it is infinite
  // the product would be NaN and swallow a perfectly good middle value, so a
  // zero-weighted infinity contributes 0.0.
  const double upper_term = (w_upper == 0.0 && is_inf(upper)) ? 0.0 : w_upper * upper;
  return w_lower * lower + upper_term;
}

}  // namespace rig::numeric
