// Screening of the phase search. Nothing computed here reaches an output byte:
// it only decides which trials the literal scan must score (see
// phase_screen.h), so its kernels may use any instruction set the machine
// has (picked at run time). It is built with the project's flags like every
// other file: no contraction into fused multiply-adds, no fast-math. Every
// bound is derived from the error of each step, with wide margins.
//
// The model. With x = (angle + offset) * pi / 180 and theta = x + pi, the
// literal curve is C(x) = e cos(theta) + sqrt(190^2 - (e sin(theta))^2)
//                       = -e cos x + h(x),  h(x) = sqrt(190^2 - e^2 sin^2 x),
// shifted by its minimum m over the samples. C depends on cos x alone,
// C = G(cos x) with G(c) = -e c + sqrt(190^2 - e^2 + e^2 c^2), and G is
// strictly decreasing (e < 190), so m = G(cos of the sample angle nearest to
// 0 modulo 360), G(1) = 190 - e.
//
// Moments. h is a cosine series in 2x whose terms shrink by a factor of
// about e^2 / (4 * 190^2) <= 0.022 each (detail::rod_series), so for weights
// w_k and Z_p = sum_k w_k exp(i p x_k),
//   sum_k w_k C(x_k + t) = -e Re(e^{it} Z_1) + sum_j c_j Re(e^{2ijt} Z_2j)
// up to the series' bound times sum |w_k|. One pass over the samples gives
// the moments Z_p; every trial then costs O(harmonics).
//
// Coarse score: S = sum_K d_k (C_k - m) / sumsq over the samples K whose
// displacement and angle are known: weights d_k, minus m * sum_K d_k.
// Fine score: S = sum_K |C_k - m - e| dev_k^2 / norm3. Over the fine offsets
// (within 4 degrees) the sign of C_k - m - e is fixed for every sample whose
// cos x_k lies clear of the crossing G(c) = m + e; those samples go into
// moments with weights +-dev_k^2, the few near the crossing (about 5 %) are
// evaluated directly for every trial.
//
// The bound. A trial's E is twice (E_literal + E_screen) / norm, plus 4 u |A|
// for the divisions, where both parts are bounds against the exact sum over
// the same samples:
// - E_literal (literal_sum_error): every literal curve value, and so the
//   minimum, is within eps of the exact model (the rounding of the literal
//   angle, which grows with the largest |angle|; 1024 ulp for the sine and
//   cosine; the model's own roundings), then the products and the depth of
//   the blocked sums;
// - E_screen (evaluate, and the band in screen_fine): the base sines and
//   cosines (1024 ulp), the powers z^p, the depth of the moment sums, the
//   rotations by the trial offset, the series' truncation and coefficients
//   (detail::rod_series), the minimum from the nearest sample
//   (minimum_error), the band's direct model values and their sums.
// The screen declines (the literal scans run) when an input lies outside the
// domain these rest on: see prepare_block and scan_domain. On 300 simulated
// segments |A - S| stays below 5 % of E (angles far from 0, whose literal
// rounding is large) and mostly below 0.1 %, while E stays below 1e-9, far
// below the score differences between neighbouring trials: nearly every scan
// ends with one certain candidate.
#include "crank/phase_screen.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "crank/crank_phase.h"
#include "driver/runtime.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rig::crank {
namespace {

using runtime::is_nan;

// ---------------------------------------------------------------------------
// Constants of the error analysis.

// Unit roundoff of double: every +, -, *, / and sqrt is exact times (1 + t)
// with |t| <= u, for results that are normal numbers or zero (the domain
// checks keep every quantity there).
constexpr double kU = 0x1p-53;
// Allowed absolute error of every sine and cosine taken from libm or libmvec:
// 1024 ulp of 1. glibc documents at most 1 ulp (libm) and 4 ulp (libmvec);
// the margin costs nothing.
constexpr double kTrigError = 0x1p-42;
constexpr double kPi = 3.141592653589793;
// Radians per degree as a double: within one rounding of pi / 180.
constexpr double kDegree = kPi / 180.0;
constexpr double kRod = 190.0;
constexpr double kRodSquared = 36100.0;
constexpr int kHarmonics = detail::rod_harmonics;
// Largest magnitude of a fine offset (4 degrees) in radians, rounded up.
constexpr double kFineReach = 4.0 * kDegree * (1.0 + 0x1p-40);

// Samples are handled in blocks of this many (the literal sums' block size,
// which keeps the moment sums' depth small and the order fixed).
constexpr std::size_t kBlock = 1024;
// Lanes of the vectorised sums: each lane adds every kLanes-th term left to
// right, then the lanes are added in order.
constexpr std::size_t kLanes = 8;
// Below this many samples the screen is not worth it (the literal scans are
// short anyway).
constexpr std::size_t kMinSamples = 512;
constexpr std::size_t kMaxSamples = std::size_t{1} << 28;
// Below this many samples one thread does a pass.
constexpr std::size_t kParallelMin = std::size_t{1} << 15;
// Domain of the inputs (see prepare_block and scan_domain).
constexpr double kMaxAngle = 0x1p23;
constexpr double kTiny = 0x1p-300;
constexpr double kHuge = 0x1p300;
constexpr double kMinStroke = 10.0;
constexpr double kMaxStroke = 110.0;

// gamma_k = k u / (1 - k u): the relative error bound of a sum of terms whose
// every term passes through at most k additions.
double gamma(double k) { return k * kU / (1.0 - k * kU); }

// Bound on |computed - exact| of a model value -e c + sqrt(190^2 - (e s)^2)
// formed with the literal operations (or fused ones, which round less) from a
// cosine c and a sine s that are each within t of the exact ones, for e <= 55. The propagated part is at most
// e t + (e^2 |s| / h) t <= 1.31 e t (h >= sqrt(190^2 - 55^2) = 181.8); the
// roundings add at most 614 u: e s (55 u), its square and 190^2 minus it
// (45175 u in the radicand, 124 u after the root), the root (190 u), e c
// (55 u) and the final sum (245 u).
double model_error(double e, double t) { return 2.0 * e * t + 1024.0 * kU; }

// Bound on |C_literal(k) - C(x_k)| for the literal curve at angles up to
// max_angle degrees in magnitude (plus an offset within 180): the literal
// theta = ((a + t) * pi_d) / 180 + pi_d differs from x + pi by at most
// 4.4 u X + 4.3 u, X = (max_angle + 180) * pi / 180 (the sum a + t, the
// product with pi_d, whose relative error is 0.36 u, the division, the
// final sum and pi_d - pi = 1.1 u), below 6 u (X + 4); the sine and cosine of
// theta then add kTrigError.
double literal_curve_error(double e, double max_angle) {
  const double theta_error = 6.0 * kU * ((max_angle + 181.0) * kDegree + 4.0);
  return model_error(e, kTrigError + theta_error);
}

// The crossing of the fine terms: G(c) = y for c = (190^2 - e^2 - y^2) / (2 y e),
// y > 0 (below -1 or above 1 when y is out of G's range).
double crossing_cosine(double e, double y) { return (kRodSquared - e * e - y * y) / (2.0 * y * e); }

// The model at an angle `degrees` from bottom dead centre: the smallest curve
// value m when the nearest sample is that far from it. Error bound:
// minimum_error.
double model_at(double e, double degrees) {
  const double x = degrees * kDegree;
  const double es = e * std::sin(x);
  return -(e * std::cos(x)) + std::sqrt(kRodSquared - es * es);
}

// |model_at(e, distance) - G(cos of the true distance)|: the distance is
// within 400 u degrees (an exact reduction, one rounded sum), its conversion
// adds 2 u * pi (8 u), so the cosine and sine are within kTrigError + 24 u.
double minimum_error(double e) { return model_error(e, kTrigError + 24.0 * kU); }

// ---------------------------------------------------------------------------
// Vector kernels. GCC builds each for x86-64-v4 (AVX-512), x86-64-v3 (AVX2)
// and the baseline and picks one when the program starts. The roundings are
// the same in every variant (the build contracts nothing), so the bounds
// below hold for each.

#if defined(__x86_64__) && !defined(__clang__)
#define RIG_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define RIG_SIMD_CLONES
#endif

// kLanes doubles, added lane by lane (GCC's vector extension).
using Vec = double __attribute__((vector_size(kLanes * sizeof(double))));

// Moments: index 0 is p = 1, index j >= 1 is p = 2 j.
struct Moments {
  std::array<double, kHarmonics + 1> re{};
  std::array<double, kHarmonics + 1> im{};
  double sum = 0.0;      // sum of w
  double abs_sum = 0.0;  // sum of |w|

  void add(const Moments& o) {
    for (std::size_t j = 0; j <= kHarmonics; ++j) {
      re[j] += o.re[j];
      im[j] += o.im[j];
    }
    sum += o.sum;
    abs_sum += o.abs_sum;
  }
};

// Working arrays of one block (per thread); every array is filled to kBlock
// (the padding has weight 0 and angle 0).
struct BlockScratch {
  alignas(64) std::array<double, kBlock> r;      // reduced angle, degrees (NaN: unknown)
  alignas(64) std::array<double, kBlock> known;  // 1: displacement and angle known, else 0
  alignas(64) std::array<double, kBlock> x;      // base angle, radians (0 unless known)
  alignas(64) std::array<double, kBlock> c;
  alignas(64) std::array<double, kBlock> s;
  alignas(64) std::array<double, kBlock> w;      // weight (0 unless known)
  alignas(64) std::array<double, kBlock> aux;    // per-scan values (target index, squared deviation)
  alignas(64) std::array<double, kBlock> dist;
};

// What a block's samples tell about the domain, as sums that vectorise.
struct BlockFacts {
  double bad = 0.0;        // samples out of the domain
  double max_angle = 0.0;  // largest |angle| over the known angles
  double known = 0.0;      // samples with displacement and angle known
  double angles = 0.0;     // samples with the angle known
};

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51
// to an integer exactly as rint does (to nearest, ties to even).
constexpr double kRoundingShift = 0x1.8p52;

// r = a - 360 rint(a / 360) is exact: for |a| <= 2^23, q = rint(a / 360) has
// |a - 360 q| <= 180 + 1e-9, 360 q is exact, and a and 360 q are within a
// factor 2 of each other when q != 0 (Sterbenz), so the difference is exact
// (and so is a fused form). r is NaN for a NaN angle.
inline double reduced_degrees(double a) { return a - 360.0 * std::rint(a / 360.0); }

// Reduced and base angles, known flags and the displacement as weight for
// samples [0, len) of a block (the rest is padding: unknown). Out of the
// domain: a displacement that is not NaN, 0 or of magnitude within
// [kTiny, kHuge] (so that no product or sum of the scores underflows or
// overflows), an angle beyond kMaxAngle; infinities fail these tests, NaN
// passes them.
RIG_SIMD_CLONES
void prepare_block(const double* d, const double* a, std::size_t len, BlockScratch& b, BlockFacts& f) {
  // Integer tallies, so that the loop vectorises.
  std::int64_t bad = 0;
  std::int64_t known = 0;
  std::int64_t angles = 0;
  for (std::size_t k = 0; k < len; ++k) {
    const double av = a[k];
    const double dv = d[k];
    const double aa = std::abs(av);
    const double ad = std::abs(dv);
    const bool angle = !std::isnan(av);
    // Bitwise operators: no branch in the loop.
    const bool both = angle & !std::isnan(dv);
    bad += ((ad > kHuge) | ((ad < kTiny) & (ad != 0.0)) | (aa > kMaxAngle)) ? 1 : 0;
    known += both ? 1 : 0;
    angles += angle ? 1 : 0;
    const double r = av - 360.0 * ((av / 360.0 + kRoundingShift) - kRoundingShift);
    b.r[k] = r;
    b.known[k] = both ? 1.0 : 0.0;
    b.x[k] = both ? r * kDegree : 0.0;
    b.w[k] = both ? dv : 0.0;
  }
  for (std::size_t k = len; k < kBlock; ++k) {
    b.r[k] = std::numeric_limits<double>::quiet_NaN();
    b.known[k] = 0.0;
    b.x[k] = 0.0;
    b.w[k] = 0.0;
  }
  // The largest |angle| as the largest bit pattern without the sign (ordered
  // like the magnitudes); NaN patterns lie above infinity's and are skipped.
  constexpr std::int64_t kMagnitude = 0x7fffffffffffffffLL;
  constexpr std::int64_t kInfinity = 0x7ff0000000000000LL;
  std::int64_t top = 0;
  for (std::size_t k = 0; k < len; ++k) {
    std::int64_t p;
    std::memcpy(&p, a + k, sizeof p);
    p &= kMagnitude;
    p = p > kInfinity ? 0 : p;
    top = std::max(top, p);
  }
  f = {static_cast<double>(bad), std::bit_cast<double>(top), static_cast<double>(known), static_cast<double>(angles)};
}

// Moments of the weights w at the angles whose cosines and sines are c and
// s, every harmonic in one pass: z^2 = z z, then z^{2j} = z^{2j-2} z^2, each
// sum in kLanes lanes (depth kBlock / kLanes + kLanes).
RIG_SIMD_CLONES
void block_moments(const BlockScratch& b, Moments& out) {
  Vec re[kHarmonics + 1] = {};
  Vec im[kHarmonics + 1] = {};
  Vec sum = {};
  Vec abs_sum = {};
  for (std::size_t k = 0; k < kBlock; k += kLanes) {
    Vec c;
    Vec s;
    Vec w;
    std::memcpy(&c, b.c.data() + k, sizeof(Vec));
    std::memcpy(&s, b.s.data() + k, sizeof(Vec));
    std::memcpy(&w, b.w.data() + k, sizeof(Vec));
    re[0] += w * c;
    im[0] += w * s;
    const Vec qr = c * c - s * s;
    const Vec qi = c * s + s * c;
    Vec pr = qr;
    Vec pi = qi;
    re[1] += w * pr;
    im[1] += w * pi;
    for (std::size_t j = 2; j <= kHarmonics; ++j) {
      const Vec nr = pr * qr - pi * qi;
      const Vec ni = pr * qi + pi * qr;
      pr = nr;
      pi = ni;
      re[j] += w * pr;
      im[j] += w * pi;
    }
    sum += w;
    abs_sum += w < 0.0 ? -w : w;
  }
  for (std::size_t j = 0; j <= kHarmonics; ++j) {
    out.re[j] = re[j][0];
    out.im[j] = im[j][0];
    for (std::size_t l = 1; l < kLanes; ++l) {
      out.re[j] += re[j][l];
      out.im[j] += im[j][l];
    }
  }
  out.sum = sum[0];
  out.abs_sum = abs_sum[0];
  for (std::size_t l = 1; l < kLanes; ++l) {
    out.sum += sum[l];
    out.abs_sum += abs_sum[l];
  }
}

// For every sample of a block with a known angle, the nearest coarse target
// (index into aux) and the distance to it; dist is NaN for unknown angles.
// The distance |r + (4 i - 180)| is one rounded sum of exact values.
RIG_SIMD_CLONES
void coarse_targets(BlockScratch& b) {
  for (std::size_t k = 0; k < kBlock; ++k) {
    const double r = b.r[k];
    double i = std::rint((180.0 - r) / 4.0);
    i = i < 0.0 ? 0.0 : (i > 90.0 ? 90.0 : i);
    b.aux[k] = i;
    b.dist[k] = std::abs(r + (4.0 * i - 180.0));
  }
}

// Fine weights: +dev^2 where the term is surely positive for every fine
// trial (cos x < lower), -dev^2 where surely negative (cos x > upper), 0 in
// the band between and for unknown samples; aux gets dev^2.
RIG_SIMD_CLONES
void fine_weights(const double* d, std::size_t len, double e, double lower, double upper, BlockScratch& b) {
  for (std::size_t k = 0; k < len; ++k) {
    const double dev = d[k] - e;  // the literal scan's centred sample
    const double w2 = dev * dev;
    const double c = b.c[k];
    const double sign = c < lower ? 1.0 : (c > upper ? -1.0 : 0.0);
    b.aux[k] = w2;
    b.w[k] = b.known[k] != 0.0 ? sign * w2 : 0.0;
  }
}

// Sum over the samples near the crossing of |G(cos(x + t)) - o| w for one
// fine trial (cosine and sine of t: ct, st), in kLanes lanes; n is a multiple
// of kLanes (the padding has w = 0).
RIG_SIMD_CLONES
double band_sum(const double* c, const double* s, const double* w, std::size_t n, double e, double ct, double st,
                double o) {
  double lane[kLanes] = {};
  for (std::size_t k = 0; k < n; k += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const double cx = c[k + l] * ct - s[k + l] * st;
      const double sx = s[k + l] * ct + c[k + l] * st;
      const double es = e * sx;
      const double value = -(e * cx) + std::sqrt(kRodSquared - es * es);
      lane[l] += std::abs(value - o) * w[k + l];
    }
  }
  double total = lane[0];
  for (std::size_t l = 1; l < kLanes; ++l) total += lane[l];
  return total;
}

// Smallest |r + t| over the reduced angles r of the fine window (at most
// 6 + 4 in magnitude, so no wrap is needed); n is a multiple of kLanes (the
// padding is far away).
RIG_SIMD_CLONES
double window_distance(const double* r, std::size_t n, double t) {
  Vec best = Vec{} + std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < n; k += kLanes) {
    Vec v;
    std::memcpy(&v, r + k, sizeof(Vec));
    v += t;
    v = v < 0.0 ? -v : v;
    best = v < best ? v : best;
  }
  double out = best[0];
  for (std::size_t l = 1; l < kLanes; ++l) out = std::min(out, best[l]);
  return out;
}

// Sines and cosines of a block, with glibc's vector maths library where the
// machine has the instructions for it.
using SinCos = void (*)(const double* x, double* s, double* c);

void sincos_scalar(const double* x, double* s, double* c) {
  for (std::size_t k = 0; k < kBlock; ++k) {
    s[k] = std::sin(x[k]);
    c[k] = std::cos(x[k]);
  }
}

#if defined(__x86_64__) && defined(RIG_HAVE_LIBMVEC)
// Four lanes: the AVX-512 variant gains only a few per cent of the screen.
// Declared for AVX2 callers, whose registers carry the arguments.
extern "C" __attribute__((target("avx2"))) __m256d _ZGVdN4v_sin(__m256d);
extern "C" __attribute__((target("avx2"))) __m256d _ZGVdN4v_cos(__m256d);
__attribute__((target("avx2"))) void sincos_avx2(const double* x, double* s, double* c) {
  for (std::size_t k = 0; k < kBlock; k += 4) {
    const __m256d v = _mm256_loadu_pd(x + k);
    _mm256_storeu_pd(s + k, _ZGVdN4v_sin(v));
    _mm256_storeu_pd(c + k, _ZGVdN4v_cos(v));
  }
}
#endif

SinCos block_sincos() {
  static const SinCos chosen = [] {
#if defined(__x86_64__) && defined(RIG_HAVE_LIBMVEC)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return &sincos_avx2;
#endif
    return &sincos_scalar;
  }();
  return chosen;
}

// ---------------------------------------------------------------------------
// The passes over the samples. Threads take contiguous runs of blocks in
// order (static schedule), keep what they learn in locals and hand it over
// once, so nothing is shared while they run; per-block results are combined
// in block order, so the screen does not depend on the thread count.

std::size_t block_count(std::size_t n) { return (n + kBlock - 1) / kBlock; }

int pass_team(std::size_t n) { return n >= kParallelMin ? std::max(1, omp_get_max_threads()) : 1; }

// What a pass learns about its inputs.
struct PassFacts {
  bool ok = true;          // every input in the domain
  double max_angle = 0.0;  // largest |angle| over the known angles
  double known = 0.0;      // samples with displacement and angle known
  double angles = 0.0;     // samples with the angle known

  void add(const BlockFacts& f) {
    ok = ok && f.bad == 0.0;
    max_angle = std::max(max_angle, f.max_angle);
    known += f.known;
    angles += f.angles;
  }
  void add(const PassFacts& f) {
    ok = ok && f.ok;
    max_angle = std::max(max_angle, f.max_angle);
    known += f.known;
    angles += f.angles;
  }
};

// Samples [lo, hi) of block b.
struct BlockRange {
  std::size_t lo;
  std::size_t len;
};

BlockRange block_range(std::ptrdiff_t b, std::size_t n) {
  const std::size_t lo = static_cast<std::size_t>(b) * kBlock;
  return {lo, std::min(lo + kBlock, n) - lo};
}

// One pass over the blocks of (d, a) on the team: each block is prepared
// (reduced and base angles, their sines and cosines, the displacement as
// weight), then step(range, scratch, local, ok) adds the scan's own work
// (it may change the weights; ok: every input so far in the domain), then
// the block's moments go to per_block. Local is each thread's own state,
// handed to done(thread, local) once at the end. Returns what the pass
// learned about the inputs.
template <class Local, class Step, class Done>
PassFacts run_pass(std::span<const double> d, std::span<const double> a, std::vector<Moments>& per_block,
                   const Step& step, const Done& done) {
  const std::size_t n = a.size();
  const int team = pass_team(n);
  std::vector<PassFacts> facts(static_cast<std::size_t>(team));
  const SinCos sincos = block_sincos();
  const auto blocks = static_cast<std::ptrdiff_t>(per_block.size());
#pragma omp parallel num_threads(team)
  {
    const auto scratch = std::make_unique<BlockScratch>();
    BlockScratch& sc = *scratch;
    PassFacts mine;
    Local local;
#pragma omp for schedule(static)
    for (std::ptrdiff_t b = 0; b < blocks; ++b) {
      const BlockRange range = block_range(b, n);
      BlockFacts f;
      prepare_block(d.data() + range.lo, a.data() + range.lo, range.len, sc, f);
      mine.add(f);
      sincos(sc.x.data(), sc.s.data(), sc.c.data());
      step(range, sc, local, mine.ok);
      block_moments(sc, per_block[static_cast<std::size_t>(b)]);
    }
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    facts[t] = mine;
    done(t, local);
  }
  PassFacts out;
  for (const PassFacts& f : facts) out.add(f);
  return out;
}

// Coarse pass: the moments of d (blocks in order), and for every coarse
// trial i the smallest distance of a known angle to its target, the angle
// whose offset puts it at 0 modulo 360: -(4 i - 180). Each sample goes to its
// nearest target only; every other target is at least 2 degrees away from
// it, so a target whose own nearest sample is closer than 1.9 degrees has
// found its true nearest sample.
struct CoarsePass {
  PassFacts facts;
  Moments moments;
  std::size_t blocks = 0;
  std::array<double, 91> nearest{};
};

// Each thread's nearest distances per coarse target.
struct NearestTargets {
  std::array<double, 91> dist;
  NearestTargets() { dist.fill(std::numeric_limits<double>::infinity()); }

  void lower(int i, double v) {
    double& slot = dist[static_cast<std::size_t>(i)];
    slot = std::min(slot, v);
  }
};

CoarsePass coarse_pass(std::span<const double> d, std::span<const double> a) {
  CoarsePass out;
  out.blocks = block_count(a.size());
  std::vector<Moments> per_block(out.blocks);
  std::vector<NearestTargets> nearest(static_cast<std::size_t>(pass_team(a.size())));
  const auto step = [](const BlockRange& range, BlockScratch& sc, NearestTargets& near, bool ok) {
    if (!ok) return;  // an angle out of range has no target index
    coarse_targets(sc);
    // Consecutive samples mostly share a target: keep a run's minimum in a
    // register.
    int current = -1;
    double best = 0.0;
    for (std::size_t k = 0; k < range.len; ++k) {
      const double dist = sc.dist[k];
      if (is_nan(dist)) continue;
      const auto i = static_cast<int>(sc.aux[k]);
      if (i != current) {
        if (current >= 0) near.lower(current, best);
        current = i;
        best = dist;
      } else if (dist < best) {
        best = dist;
      }
    }
    if (current >= 0) near.lower(current, best);
  };
  out.facts = run_pass<NearestTargets>(d, a, per_block, step,
                                       [&](std::size_t t, const NearestTargets& near) { nearest[t] = near; });
  for (const Moments& m : per_block) out.moments.add(m);
  out.nearest.fill(std::numeric_limits<double>::infinity());
  for (const NearestTargets& near : nearest) {
    for (std::size_t i = 0; i < 91; ++i) out.nearest[i] = std::min(out.nearest[i], near.dist[i]);
  }
  // Offsets -180 and +180 aim at the same point of the circle.
  const double ends = std::min(out.nearest[0], out.nearest[90]);
  out.nearest[0] = ends;
  out.nearest[90] = ends;
  return out;
}

// Smallest |rem(r_k + offset, 360)| over all known angles: the fallback when
// no sample lies near a trial's target (sparse or partial revolutions). The
// second reduction is exact too (Sterbenz), so the result is one rounded sum
// of exact values.
double full_distance(std::span<const double> a, double offset) {
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  double best = std::numeric_limits<double>::infinity();
#pragma omp parallel for schedule(static) reduction(min : best) if (a.size() >= kParallelMin)
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    const double v = reduced_degrees(a[static_cast<std::size_t>(k)]) + offset;
    if (!is_nan(v)) best = std::min(best, std::abs(v - 360.0 * std::rint(v / 360.0)));
  }
  return best;
}

// ---------------------------------------------------------------------------
// Scores from moments, and their bounds.

// Cosine and sine of p t degrees for the harmonics p = 1, 2, 4, ..., 2J.
// Coarse offsets are whole degrees: p t is reduced exactly before the
// conversion. Either way the angle is within 16 u radians and each value
// within kTrigError + 16 u.
struct Rotation {
  std::array<double, kHarmonics + 1> c{};
  std::array<double, kHarmonics + 1> s{};
};

Rotation rotation(double t) {
  Rotation r;
  for (std::size_t j = 0; j <= kHarmonics; ++j) {
    const double p = j == 0 ? 1.0 : 2.0 * static_cast<double>(j);
    const double deg = std::fmod(p * t, 360.0);
    r.c[j] = std::cos(deg * kDegree);
    r.s[j] = std::sin(deg * kDegree);
  }
  return r;
}

// One scan's moment sums with what the bound needs about them.
struct MomentSums {
  Moments z;
  std::size_t blocks = 0;
  double weight_error = 0.0;  // relative error of each weight (0: exact)
};

// sum_k w_k C(x_k + t) - o sum_k w_k from the moments, and the bound on its
// error against the exact value with the exact moments and the exact offset o
// (o_error: bound on |o - exact o|).
//
// The error budget, for W = sum |w_k|:
// - each base cosine and sine is within e1 = kTrigError + 8 u of the exact
//   one (the exact reduction, the conversion's 2 u * pi, the vector sine and
//   cosine), so z is within ez = sqrt 2 e1 in the complex plane; a complex
//   product adds at most 3 u, so z^p is within p (ez + 4 u);
// - each moment adds the weight's error, one rounding of the product and the
//   sums' depth D = kBlock + blocks (the lanes, then the blocks in order):
//   zeta_p = eps_p + (rho + u + sqrt 2 gamma_D)(1 + eps_p), times W;
// - the rotation e^{ipt} is within ew = sqrt 2 (kTrigError + 16 u), and
//   Re(w Z) adds 3 u |Z| (|Z| <= 1.01 W);
// - the series: rod_series' bound (coefficients and tail) times W;
// - the final combination of J + 3 terms: gamma_{J+3} times their magnitudes,
//   then o times sum w: |o| zeta_0 W + o_error |sum w| and one rounding each.
struct Evaluated {
  double value;
  double error;
};

Evaluated evaluate(const MomentSums& m, const detail::RodSeries& series, double e, double t, double o,
                   double o_error) {
  const Rotation rot = rotation(t);
  const Moments& z = m.z;
  double value = -(e * (rot.c[0] * z.re[0] - rot.s[0] * z.im[0]));
  value += series.coef[0] * z.sum;
  for (std::size_t j = 1; j <= kHarmonics; ++j) value += series.coef[j] * (rot.c[j] * z.re[j] - rot.s[j] * z.im[j]);
  const double shift = o * z.sum;
  const double total = value - shift;

  const double W = z.abs_sum * 1.01;
  const double depth_gamma = gamma(static_cast<double>(kBlock + m.blocks));
  const double e1 = kTrigError + 8.0 * kU;
  const double ez = std::sqrt(2.0) * e1;
  const double ew = std::sqrt(2.0) * (kTrigError + 16.0 * kU);
  const auto zeta = [&](double p) {
    const double eps = p * (ez + 4.0 * kU) * 1.01;
    return eps + (m.weight_error + kU + std::sqrt(2.0) * depth_gamma) * (1.0 + eps);
  };
  double coef_sum = 0.0;
  double harmonic_error = e * (1.01 * ew + zeta(1.0) + 3.0 * kU);
  for (std::size_t j = 0; j <= kHarmonics; ++j) {
    const double a = std::abs(series.coef[j]);
    coef_sum += a;
    if (j > 0) harmonic_error += a * (1.01 * ew + zeta(2.0 * static_cast<double>(j)) + 3.0 * kU);
  }
  harmonic_error += std::abs(series.coef[0]) * zeta(0.0);
  const double combination = gamma(kHarmonics + 3.0) * 1.02 * (e + coef_sum);
  double error = W * (series.bound + harmonic_error + combination);
  error += std::abs(o) * W * zeta(0.0) + o_error * std::abs(z.sum) * 1.01;
  error += kU * (std::abs(shift) + std::abs(total)) + kU * std::abs(value);
  return {total, error};
}

// The literal sum's own error against the exact sum, over the same samples
// (W = sum |weight|, e.g. sum |d| or sum dev^2): each term is within
// W (2.01 eps + 7 u e) of the exact one (the curve and its minimum each within
// eps = literal_curve_error, the subtraction, the products), the blocked sum
// adds gamma over the depth 1023 + blocks times sum |terms| <= W (2 e + 3 eps).
double literal_sum_error(double W, double eps, double e, std::size_t blocks) {
  return W * 1.01 * (2.01 * eps + 7.0 * kU * e + gamma(1023.0 + static_cast<double>(blocks)) * (2.0 * e + 3.0 * eps));
}

// A = total / norm and E from the two sums' errors, with a factor 2 of margin.
void finish(double total, double total_error, double literal_error, double norm, double& approx, double& bound) {
  approx = total / norm;
  bound = 2.0 * ((total_error + literal_error) / norm * (1.0 + 4.0 * kU) + 2.0 * kU * std::abs(approx));
}

bool scan_domain(std::size_t n, double e, double norm) {
  const double s = 2.0 * e;
  return n >= kMinSamples && n <= kMaxSamples && s >= kMinStroke && s <= kMaxStroke && norm >= 0x1p-600 &&
         norm <= 0x1p900;
}

template <std::size_t N>
bool all_finite(const ScreenedScan<N>& r) {
  for (std::size_t j = 0; j < N; ++j) {
    if (!std::isfinite(r.approx[j]) || !std::isfinite(r.bound[j])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Fine pass.

// Window of reduced angles within 6 degrees of bottom dead centre: for an
// offset within 4 degrees, every sample outside it is more than 2 degrees
// from the target.
constexpr double kWindow = 6.0;
// A target whose nearest sample in the window is closer than this has found
// its true nearest sample.
constexpr double kNearEnough = 1.9;
// The distance from bottom dead centre within which the fine pass first
// assumes every trial's nearest sample (see screen_fine): it widens the band
// by a few per cent only.
constexpr double kAssumedReach = 8.0;

// The samples near the crossing, stored for direct evaluation, padded to a
// multiple of kLanes with weight 0.
struct Band {
  std::vector<double> c;
  std::vector<double> s;
  std::vector<double> w;

  void append(const Band& o) {
    c.insert(c.end(), o.c.begin(), o.c.end());
    s.insert(s.end(), o.s.begin(), o.s.end());
    w.insert(w.end(), o.w.begin(), o.w.end());
  }
};

struct FinePass {
  PassFacts facts;
  std::vector<double> window;  // reduced angles within kWindow of bottom dead centre
  MomentSums sums;
  Band band;
  double band_weight = 0.0;  // sum of the band's weights
};

// Fine moments of the samples whose term has a sure sign (see fine_weights),
// the band of the others, and the window for the curves' minima.
FinePass fine_pass(std::span<const double> d, std::span<const double> a, double e, double lower, double upper) {
  FinePass out;
  out.sums.blocks = block_count(a.size());
  out.sums.weight_error = kU;  // dev^2 is rounded once
  std::vector<Moments> per_block(out.sums.blocks);
  // Each thread's window and band, in block order.
  struct Found {
    std::vector<double> window;
    Band band;
  };
  std::vector<Found> found(static_cast<std::size_t>(pass_team(a.size())));
  const auto step = [&](const BlockRange& range, BlockScratch& sc, Found& mine, bool) {
    fine_weights(d.data() + range.lo, range.len, e, lower, upper, sc);
    for (std::size_t k = 0; k < range.len; ++k) {
      if (std::abs(sc.r[k]) <= kWindow) mine.window.push_back(sc.r[k]);
      // The band: the same comparisons as in fine_weights.
      if (sc.known[k] != 0.0 && !(sc.c[k] < lower) && !(sc.c[k] > upper)) {
        mine.band.c.push_back(sc.c[k]);
        mine.band.s.push_back(sc.s[k]);
        mine.band.w.push_back(sc.aux[k]);
      }
    }
  };
  out.facts = run_pass<Found>(d, a, per_block, step, [&](std::size_t t, Found& mine) { found[t] = std::move(mine); });
  for (const Found& f : found) {
    out.window.insert(out.window.end(), f.window.begin(), f.window.end());
    out.band.append(f.band);
  }
  while (out.window.size() % kLanes != 0) out.window.push_back(1000.0);  // farther than any target
  for (const Moments& m : per_block) out.sums.z.add(m);
  for (const double w : out.band.w) out.band_weight += w;
  while (out.band.w.size() % kLanes != 0) {
    out.band.c.push_back(1.0);
    out.band.s.push_back(0.0);
    out.band.w.push_back(0.0);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace detail {

// h(x) = 190 sqrt(1 - q sin^2 x), q = e^2 / 190^2, and 1 - q sin^2 x =
// alpha + beta cos 2x (alpha = 1 - q/2, beta = q/2) = kappa |1 + r e^{2ix}|^2
// with r = beta / (alpha + sqrt(alpha^2 - beta^2)) < 1 and kappa = beta / (2 r).
// So h = 190 sqrt(kappa) (1 + r e^{2ix})^{1/2} (1 + r e^{-2ix})^{1/2}, and with
// b_n = binom(1/2, n) the coefficient of cos 2jx is
//   c_j = 190 sqrt(kappa) (j > 0 ? 2 : 1) g_j,  g_j = sum_m b_{m+j} b_m r^{2m+j}.
// |b_n| <= 1/2 for n >= 1 gives |g_j| <= r^j / (2 (1 - r^2)) for j >= 1, so
// (kappa <= 1) the terms beyond J add at most 190 r^{J+1} / ((1 - r)(1 - r^2)),
// and the m-sums cut after kTerms terms at most 190 r^{2 kTerms} / (1 - r^2)
// each. Every computed term carries at most about 500 u of relative error
// (r and kappa from q: about 10 u; a power of r up to r^32 by repeated
// products; the b_n by their recurrence; the sum), counted as 1024 u of the
// terms' magnitudes, which are at most 190 (1 + 2 r / (1 - r)) / (1 - r^2)
// in all. For e <= 55, r <= 0.0214 and the bound is below 1e-10.
RodSeries rod_series(double e) {
  constexpr int kTerms = 12;
  const double q = (e * e) / kRodSquared;
  const double alpha = 1.0 - 0.5 * q;
  const double beta = 0.5 * q;
  const double r = beta / (alpha + std::sqrt(alpha * alpha - beta * beta));
  const double scale = kRod * std::sqrt(beta / (2.0 * r));

  std::array<double, kTerms + kHarmonics + 1> b{};
  b[0] = 1.0;
  for (std::size_t k = 0; k + 1 < b.size(); ++k) b[k + 1] = b[k] * (0.5 - static_cast<double>(k)) / static_cast<double>(k + 1);
  std::array<double, 2 * kTerms + kHarmonics + 2> rp{};
  rp[0] = 1.0;
  for (std::size_t k = 0; k + 1 < rp.size(); ++k) rp[k + 1] = rp[k] * r;

  RodSeries out;
  for (std::size_t j = 0; j <= kHarmonics; ++j) {
    double g = 0.0;
    for (std::size_t m = 0; m < kTerms; ++m) g += b[m + j] * b[m] * rp[2 * m + j];
    out.coef[j] = (j == 0 ? 1.0 : 2.0) * scale * g;
  }
  const double geometric = 1.0 / (1.0 - r * r);
  const double tail = kRod * rp[kHarmonics + 1] / (1.0 - r) * geometric;
  const double cut = (kHarmonics + 1) * kRod * rp[2 * kTerms] * geometric;
  const double rounding = 1024.0 * kU * kRod * (1.0 + 2.0 * r / (1.0 - r)) * geometric;
  // Twice the sum: r itself is only within a few u of its exact value.
  out.bound = 2.0 * (tail + cut + rounding);
  return out;
}

}  // namespace detail

Candidates candidates(std::span<const double> approx, std::span<const double> bound) {
  double floor = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < approx.size(); ++j) floor = std::max(floor, approx[j] - bound[j]);
  Candidates out;
  for (std::size_t j = 0; j < approx.size(); ++j) {
    const double top = approx[j] + bound[j];
    if (top > 0.0 && top >= floor) out.trials.push_back(static_cast<int>(j));
  }
  out.certain = out.trials.size() == 1 &&
                approx[static_cast<std::size_t>(out.trials[0])] - bound[static_cast<std::size_t>(out.trials[0])] > 0.0;
  return out;
}

std::optional<ScreenedScan<91>> screen_coarse(std::span<const double> d, std::span<const double> angles, double e,
                                              double sumsq) {
  const std::size_t n = angles.size();
  if (d.size() < n || !scan_domain(n, e, sumsq)) return std::nullopt;
  d = d.first(n);
  CoarsePass pass = coarse_pass(d, angles);
  if (!pass.facts.ok || pass.facts.known == 0.0) return std::nullopt;
  for (std::size_t i = 0; i < 91; ++i) {
    if (!(pass.nearest[i] < kNearEnough)) pass.nearest[i] = full_distance(angles, coarse_offset(static_cast<int>(i)));
  }

  const detail::RodSeries series = detail::rod_series(e);
  const MomentSums sums{pass.moments, pass.blocks, 0.0};
  const double eps = literal_curve_error(e, pass.facts.max_angle);
  const double literal = literal_sum_error(pass.moments.abs_sum, eps, e, pass.blocks);
  ScreenedScan<91> out;
  for (std::size_t i = 0; i < 91; ++i) {
    // The curve's minimum: within minimum_error of G(cos(true distance)),
    // which is the exact minimum over the samples.
    const double m = model_at(e, pass.nearest[i]);
    const Evaluated v = evaluate(sums, series, e, coarse_offset(static_cast<int>(i)), m, minimum_error(e));
    finish(v.value, v.error, literal, sumsq, out.approx[i], out.bound[i]);
  }
  if (!all_finite(out)) return std::nullopt;
  return out;
}

std::optional<ScreenedScan<81>> screen_fine(std::span<const double> d, std::span<const double> angles, double e,
                                            double norm3) {
  const std::size_t n = angles.size();
  if (d.size() != n || !scan_domain(n, e, norm3)) return std::nullopt;
  const std::array<double, 81>& offsets = fine_offsets();
  const double m_error = minimum_error(e);

  // Every curve minimum m lies in [190 - e, top] (G(1) = 190 - e is the
  // smallest model value). A sample with cos x < lower(top) has, for every
  // offset (which moves cos x by at most kFineReach), a curve value above
  // top + e, so a positive term; above upper, a negative one. The 0.01 to
  // spare covers the base cosine's error and the rounding of the crossings
  // many times over.
  const auto lower = [&](double top) { return crossing_cosine(e, top + e) - kFineReach - 0.01; };
  const double upper = crossing_cosine(e, kRod) + kFineReach + 0.01;
  // The pass first assumes every trial's nearest sample within
  // kAssumedReach of bottom dead centre (the minimum grows with the
  // distance), which the minima found in the window then confirm; the pass
  // runs again with the true top when they do not (sparse samples or part of
  // a revolution).
  double top = model_at(e, kAssumedReach);
  FinePass pass = fine_pass(d, angles, e, lower(top), upper);
  if (!pass.facts.ok || pass.facts.known == 0.0) return std::nullopt;
  std::array<double, 81> minimum{};
  double highest = 0.0;
  for (std::size_t j = 0; j < 81; ++j) {
    double dist = window_distance(pass.window.data(), pass.window.size(), offsets[j]);
    if (!(dist < kNearEnough)) dist = full_distance(angles, offsets[j]);
    minimum[j] = model_at(e, dist);
    highest = std::max(highest, minimum[j] + m_error);
  }
  if (!(highest <= top)) {
    top = highest;
    pass = fine_pass(d, angles, e, lower(top), upper);
  }

  const detail::RodSeries series = detail::rod_series(e);
  const double W = pass.sums.z.abs_sum + pass.band_weight;
  const double eps = literal_curve_error(e, pass.facts.max_angle);
  const double literal = literal_sum_error(W, eps, e, pass.sums.blocks);
  // The band: each term within its weight times (the direct model's error,
  // the offset's error and 3 u e of roundings); the lanes' depth.
  const double e1 = kTrigError + 8.0 * kU;
  const double rotated = 1.42 * e1 + 2.0 * (kTrigError + 16.0 * kU) + 3.0 * kU;
  const double band_gamma = gamma(static_cast<double>(pass.band.w.size() / kLanes + kLanes));
  ScreenedScan<81> out;
#pragma omp parallel for schedule(dynamic, 4) if (pass.band.w.size() * 81 >= kParallelMin)
  for (std::ptrdiff_t jj = 0; jj < 81; ++jj) {
    const auto j = static_cast<std::size_t>(jj);
    const double o = minimum[j] + e;
    const double o_error = m_error + kU * o;
    const Evaluated v = evaluate(pass.sums, series, e, offsets[j], o, o_error);
    const double t = offsets[j] * kDegree;
    const double band = band_sum(pass.band.c.data(), pass.band.s.data(), pass.band.w.data(), pass.band.w.size(), e,
                                 std::cos(t), std::sin(t), o);
    const double band_error =
        pass.band_weight * 1.01 * (model_error(e, rotated) + o_error + 3.0 * kU * e + band_gamma * 1.01 * e);
    const double total = v.value + band;
    finish(total, v.error + band_error + kU * std::abs(total), literal, norm3, out.approx[j], out.bound[j]);
  }
  if (!all_finite(out)) return std::nullopt;
  return out;
}

}  // namespace rig::crank
