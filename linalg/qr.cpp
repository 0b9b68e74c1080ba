#include "linalg/qr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "numeric/scalar.h"

namespace rig::linalg {

namespace {

// Starting scale of the norm accumulation (2^-563): elements below it are
// accumulated as squares of their ratio to it, which neither overflows nor
// underflows for any finite double.
constexpr double kNormStartScale = 3.3121686421112381e-170;
static_assert(kNormStartScale == 0x1p-563);

// Reflectors whose beta falls below 2^-970 are generated on a copy scaled up
// by 2^970, so that tau and the vector keep full precision.
constexpr double kSafeMin = 1.0020841800044864e-292;
constexpr double kRescale = 9.9792015476736e+291;
static_assert(kSafeMin == 0x1p-970 && kRescale == 0x1p970);
constexpr int kMaxRescales = 20;

// A downdated column norm is trusted while the squared ratio to its last
// exact value stays above sqrt(eps) (2^-26); below that the cancellation in
// the downdate has eaten half the digits and the norm is recomputed.
constexpr double kNormRecomputeLimit = 1.4901161193847656e-08;
static_assert(kNormRecomputeLimit == 0x1p-26);

std::size_t idx(std::int32_t i) { return static_cast<std::size_t>(i); }

}  // namespace

double scaled_norm2(std::int32_t k, std::span<const double> x, std::int32_t s) {
  if (k < 1) return 0.0;
  const std::size_t first = idx(s - 1);
  if (k == 1) return std::abs(x[first]);
  double scale = kNormStartScale;
  double ssq = 0.0;
  for (std::size_t e = first; e < first + idx(k); ++e) {
    const double a = std::abs(x[e]);
    if (a > scale) {
      const double t = scale / a;
      ssq = (t * ssq) * t + 1.0;
      scale = a;
    } else {  // also NaN, which poisons ssq
      const double t = a / scale;
      ssq = ssq + t * t;
    }
  }
  return std::sqrt(ssq) * scale;
}

double make_reflector(std::int32_t k, double& alpha, std::span<double> x) {
  const std::size_t len = k > 1 ? idx(k - 1) : 0;
  const std::span<double> tail = x.first(len);
  double tau = 0.0;
  double xnorm = scaled_norm2(k - 1, tail, 1);
  if (xnorm == 0.0) return tau;

  double beta = numeric::hypot_safe(alpha, xnorm);
  if (alpha >= 0.0) beta = -beta;

  if (std::abs(beta) < kSafeMin) {
    int knt = 0;
    do {
      ++knt;
      for (double& e : tail) e = e * kRescale;
      beta = beta * kRescale;
      alpha = alpha * kRescale;
    } while (std::abs(beta) < kSafeMin && knt < kMaxRescales);
    xnorm = scaled_norm2(k - 1, tail, 1);
    beta = numeric::hypot_safe(alpha, xnorm);
    if (alpha >= 0.0) beta = -beta;
    tau = (beta - alpha) / beta;
    const double r = 1.0 / (alpha - beta);
    for (double& e : tail) e = e * r;
    // Undo the scaling one factor at a time: a single 2^(-970 knt) factor
    // would not be representable.
    for (int j = 0; j < knt; ++j) beta = beta * kSafeMin;
    alpha = beta;
    return tau;
  }

  tau = (beta - alpha) / beta;
  const double r = 1.0 / (alpha - beta);
  for (double& e : tail) e = e * r;
  alpha = beta;
  return tau;
}

void apply_reflector(std::span<const double> v, double tau, std::span<double> c, std::int32_t ldc,
                     std::int32_t nc, std::span<double> work) {
  if (tau == 0.0) return;
  const auto at = [&](std::int32_t r, std::int32_t col) -> double& { return c[idx(r) + idx(ldc) * idx(col)]; };

  // Trailing zeros of v and all-zero trailing columns of C leave C unchanged;
  // skipping them is still required, because an infinity there would turn
  // the untouched zeros into NaN (inf * 0).
  std::int32_t lastv = static_cast<std::int32_t>(v.size());
  while (lastv > 0 && v[idx(lastv - 1)] == 0.0) --lastv;

  std::int32_t lastc = 0;
  for (std::int32_t col = nc - 1; col >= 0 && lastc == 0; --col) {
    for (std::int32_t r = 0; r < lastv; ++r) {
      if (at(r, col) != 0.0) {  // NaN counts as non-zero
        lastc = col + 1;
        break;
      }
    }
  }
  if (lastc == 0) return;

  for (std::int32_t col = 0; col < lastc; ++col) work[idx(col)] = 0.0;
  for (std::int32_t col = 0; col < lastc; ++col) {
    double s = 0.0;
    for (std::int32_t r = 0; r < lastv; ++r) s = s + at(r, col) * v[idx(r)];
    work[idx(col)] = s + work[idx(col)];
  }
  for (std::int32_t col = 0; col < lastc; ++col) {
    if (work[idx(col)] != 0.0) {
      const double g = -(work[idx(col)] * tau);
      for (std::int32_t r = 0; r < lastv; ++r) at(r, col) = g * v[idx(r)] + at(r, col);
    }
  }
}

void qr_pivoted(std::span<double> a, std::int32_t m, std::int32_t n, std::span<double> tau,
                std::span<std::int32_t> jpvt) {
  const std::int32_t mn = std::min(m, n);
  for (std::int32_t i = 0; i < mn; ++i) tau[idx(i)] = 0.0;
  for (std::int32_t j = 0; j < n; ++j) jpvt[idx(j)] = j + 1;
  if (m == 0 || n == 0 || mn < 1) return;

  const auto at = [&](std::int32_t r, std::int32_t col) -> double& { return a[idx(r) + idx(m) * idx(col)]; };
  const auto column_from = [&](std::int32_t r, std::int32_t col) { return a.subspan(idx(r) + idx(m) * idx(col)); };

  std::vector<double> work(idx(n), 0.0);
  std::vector<double> vn1(idx(n), 0.0);  // current (downdated) partial column norms
  std::vector<double> vn2(idx(n), 0.0);  // norms at their last exact computation
  for (std::int32_t j = 0; j < n; ++j) {
    vn1[idx(j)] = scaled_norm2(m, a, j * m + 1);
    vn2[idx(j)] = vn1[idx(j)];
  }

  for (std::int32_t i = 0; i < mn; ++i) {
    // Largest remaining norm; only a strictly larger one displaces the
    // current choice, so ties keep the lowest column and NaN never wins.
    std::int32_t p = i;
    double best = std::abs(vn1[idx(i)]);
    for (std::int32_t col = i + 1; col < n; ++col) {
      if (std::abs(vn1[idx(col)]) > best) {
        best = std::abs(vn1[idx(col)]);
        p = col;
      }
    }
    if (p != i) {
      const std::span<double> col_p = column_from(0, p).first(idx(m));
      std::swap_ranges(col_p.begin(), col_p.end(), column_from(0, i).begin());
      std::swap(jpvt[idx(p)], jpvt[idx(i)]);
      vn1[idx(p)] = vn1[idx(i)];
      vn2[idx(p)] = vn2[idx(i)];
    }

    if (i + 1 < m) {
      tau[idx(i)] = make_reflector(m - i, at(i, i), column_from(i + 1, i).first(idx(m - i - 1)));
    } else {
      tau[idx(i)] = 0.0;
    }

    if (i + 1 < n) {
      const double aii = at(i, i);
      at(i, i) = 1.0;
      apply_reflector(column_from(i, i).first(idx(m - i)), tau[idx(i)], column_from(i, i + 1), m, n - i - 1,
                      work);
      at(i, i) = aii;
    }

    for (std::int32_t j = i + 1; j < n; ++j) {
      if (vn1[idx(j)] == 0.0) continue;
      double temp1 = std::abs(at(i, j)) / vn1[idx(j)];
      temp1 = 1.0 - temp1 * temp1;
      if (temp1 < 0.0) temp1 = 0.0;
      double temp2 = vn1[idx(j)] / vn2[idx(j)];
      temp2 = (temp2 * temp2) * temp1;
      if (temp2 <= kNormRecomputeLimit) {
        if (i + 1 < m) {
          vn1[idx(j)] = scaled_norm2(m - i - 1, a, (i + 1) + m * j + 1);
          vn2[idx(j)] = vn1[idx(j)];
        } else {
          vn1[idx(j)] = 0.0;
          vn2[idx(j)] = 0.0;
        }
      } else {  // also a NaN temp2
        vn1[idx(j)] = std::sqrt(temp1) * vn1[idx(j)];
      }
    }
  }
}

void qr_pivoted(array::DoubleArray& A, array::DoubleArray& tau, array::IntArray& jpvt) {
  const std::int32_t m = A.extent(0);
  const std::int32_t n = A.ndims() > 1 ? A.extent(1) : 1;
  const std::int32_t mn = std::min(m, n);
  tau.assign({mn > 0 ? mn : 0}, 0.0);
  jpvt.resize({1, n});
  qr_pivoted(A.all(), m, n, tau.vec(), jpvt.all());
}

}  // namespace rig::linalg
