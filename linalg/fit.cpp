#include "linalg/fit.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "linalg/qr.h"

namespace rig::linalg {

namespace {

// Line fit rank tolerance, relative to |R(0, 0)|: the smaller of sqrt(eps)
// (2^-26) and 10 eps per row.
constexpr double kRankTolCap = 1.4901161193847656e-08;
constexpr double kRankTolPerRow = 2.220446049250313e-15;
static_assert(kRankTolCap == 0x1p-26 && kRankTolPerRow == 10 * 0x1p-52);

// Offsets smaller than this in magnitude are treated as no offset at all.
constexpr double kOffsetFloor = 20.0;

std::size_t idx(std::int32_t i) { return static_cast<std::size_t>(i); }

// Basic least-squares solution from a factorisation A P = Q R held in the
// m x n matrix a (R above the diagonal, reflectors below) with tau and jpvt:
// b := Q' b, then the first `rank` entries of b are placed through the
// permutation and back-substituted against R. coef must hold n zeros on
// entry; coefficients of positions beyond the rank stay 0.0.
void solve_basic(std::span<const double> a, std::int32_t m, std::int32_t n, std::span<const double> tau,
                 std::span<const std::int32_t> jpvt, std::int32_t rank, std::span<double> b,
                 std::span<double> coef) {
  const auto at = [&](std::int32_t r, std::int32_t c) { return a[idx(r) + idx(m) * idx(c)]; };
  const auto out = [&](std::int32_t pos) -> double& { return coef[idx(jpvt[idx(pos)] - 1)]; };

  const std::int32_t mn = std::min(m, n);
  for (std::int32_t j = 0; j < mn; ++j) {
    if (tau[idx(j)] == 0.0) continue;
    double w = b[idx(j)];
    for (std::int32_t i = j + 1; i < m; ++i) w = w + at(i, j) * b[idx(i)];
    w = w * tau[idx(j)];
    if (w != 0.0) {
      b[idx(j)] = b[idx(j)] - w;
      for (std::int32_t i = j + 1; i < m; ++i) b[idx(i)] = b[idx(i)] - at(i, j) * w;
    }
  }

  for (std::int32_t i = 0; i < rank; ++i) out(i) = b[idx(i)];

  for (std::int32_t j = rank - 1; j >= 0; --j) {
    out(j) = out(j) / at(j, j);
    for (std::int32_t i = 0; i < j; ++i) out(i) = out(i) - at(i, j) * out(j);
  }
}

// Slope of the least-squares line y ~ b1 x + b2.
double line_slope(std::span<const double> x, std::span<const double> y) {
  const std::int32_t m = static_cast<std::int32_t>(x.size());
  if (m == 0 || y.empty()) return 0.0;

  if (m == 2) {
    // Square system, elimination with partial pivoting (ties keep row 0).
    const std::size_t p = std::abs(x[1]) > std::abs(x[0]) ? 1 : 0;
    const std::size_t o = 1 - p;
    const double l = x[o] / x[p];
    const double b2 = (y[o] - y[p] * l) / (1.0 - 1.0 * l);
    return (y[p] - b2 * 1.0) / x[p];
  }

  std::vector<double> a(idx(m) * 2);
  for (std::int32_t k = 0; k < m; ++k) {
    a[idx(k)] = x[idx(k)];
    a[idx(m + k)] = 1.0;
  }
  std::array<double, 2> tau{};
  std::array<std::int32_t, 2> jpvt{};
  qr_pivoted(a, m, 2, tau, jpvt);

  // Unlike the polynomial fit, the rank stops at the first diagonal element
  // that is negligible against the first; NaN is never negligible.
  const double tol = std::min(kRankTolCap, kRankTolPerRow * static_cast<double>(std::max(m, 2))) * std::abs(a[0]);
  const std::int32_t mn = std::min(m, 2);
  std::int32_t rank = 0;
  while (rank < mn && !(std::abs(a[idx(rank) + idx(m) * idx(rank)]) <= tol)) ++rank;

  std::vector<double> b(y.begin(), y.end());
  std::array<double, 2> coef{0.0, 0.0};
  solve_basic(a, m, 2, tau, jpvt, rank, b, coef);
  return coef[0];
}

}  // namespace

void poly_fit5(std::span<const double> x, std::span<const double> y, std::span<double, 6> out) {
  const std::int32_t m = static_cast<std::int32_t>(x.size());
  assert(y.size() >= x.size());
  constexpr std::int32_t n = 6;

  // Column c holds x^(5-c); each power is the next lower one times x, never a
  // pow() call, so the columns carry exactly these roundings.
  std::vector<double> v(idx(m) * n);
  const auto col = [&](std::int32_t c) { return std::span<double>(v).subspan(idx(m) * idx(c), idx(m)); };
  if (m > 0) {
    std::fill(col(5).begin(), col(5).end(), 1.0);
    std::copy(x.begin(), x.end(), col(4).begin());
    for (std::int32_t c = 3; c >= 0; --c) {
      const auto right = col(c + 1);
      const auto cur = col(c);
      for (std::int32_t r = 0; r < m; ++r) cur[idx(r)] = right[idx(r)] * x[idx(r)];
    }
  }

  std::array<double, n> tau{};
  std::array<std::int32_t, n> jpvt{};
  qr_pivoted(v, m, n, tau, jpvt);

  // Exact-zero rank rule over all diagonal elements (NaN counts as non-zero).
  const std::int32_t mn = std::min(m, n);
  std::int32_t rank = 0;
  for (std::int32_t k = 0; k < mn; ++k) {
    if (v[idx(k) + idx(m) * idx(k)] != 0.0) ++rank;
  }

  std::vector<double> b(y.begin(), y.end());
  std::fill(out.begin(), out.end(), 0.0);
  solve_basic(v, m, n, tau, jpvt, rank, b, out);
}

void fit_slope_offset(std::span<const double> x, std::span<const double> t, std::span<double> y, double& slope,
                      double& offset) {
  assert(t.size() == x.size() && y.size() == x.size());
  slope = line_slope(x, y);

  for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) y[k] = y[k] - slope * x[k];

  std::array<double, 6> c{};
  poly_fit5(t, y, c);
  double off = c[5];
  if (std::abs(off) < kOffsetFloor) off = 0.0;  // NaN fails the test and stays NaN
  offset = off;
}

}  // namespace rig::linalg
