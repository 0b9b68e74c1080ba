#include "crank/crank_phase.h"

#include <omp.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "crank/phase_screen.h"
#include "driver/runtime.h"

namespace rig::crank {
namespace {

// The double nearest to pi; the angle conversion multiplies by it first and
// divides by 180 second, and the half-turn shift adds it again.
constexpr double kPi = 3.141592653589793;
// Square of the connecting-rod length 190, in the units of the stroke.
constexpr double kRodSquared = 36100.0;
constexpr int kCoarseTrials = coarse_trials;

// Scores are sums in blocks of this many terms: each block left to right
// from its own first term, then the block sums in block order (the rounding
// the callers compare against). Threads split the samples on block
// boundaries, so every block sum is still formed by one thread in order.
constexpr std::size_t kSumBlock = 1024;
// Below this many samples an elementwise loop is not worth a thread team.
constexpr std::size_t kParallelMin = std::size_t{1} << 15;

// The fine offsets come from the loop, not from decimal literals: k * 0.1 is
// rounded before the addition, which makes e.g. entry 39 differ from -0.1 in
// the last bits while the table stays exactly antisymmetric.
constexpr std::array<double, 81> make_fine_offsets() {
  std::array<double, 81> t{};
  for (int k = 0; k < 40; ++k) {
    t[static_cast<std::size_t>(k)] = -4.0 + k * 0.1;
    t[static_cast<std::size_t>(80 - k)] = 4.0 - k * 0.1;
  }
  t[40] = 0.0;
  return t;
}

constexpr std::array<double, 81> kFineOffsets = make_fine_offsets();

constexpr std::array<double, kCoarseTrials> make_coarse_offsets() {
  std::array<double, kCoarseTrials> t{};
  for (int i = 0; i < kCoarseTrials; ++i) t[static_cast<std::size_t>(i)] = coarse_offset(i);
  return t;
}

constexpr std::array<double, kCoarseTrials> kCoarseOffsets = make_coarse_offsets();

// Uninitialised storage: every element is written before it is read, and the
// threads that use a slice touch its pages first.
std::unique_ptr<double[]> uninitialised_doubles(std::size_t n) {
  try {
    return std::make_unique_for_overwrite<double[]>(n);
  } catch (const std::bad_alloc&) {
    array::allocation_failed(n * sizeof(double));
  }
}

// One model value: every element goes through the same operations in the
// same order (angle, sine and cosine of one theta, squared sine term, root,
// sum).
inline double model_value(double angle, double offset, double e) {
  const double theta = ((angle + offset) * kPi) / 180.0 + kPi;
  const double es = e * std::sin(theta);
  const double root = std::sqrt(kRodSquared - es * es);
  return e * std::cos(theta) + root;
}

// What a slice of a curve contributes to the curve's nan_min: the smallest
// non-NaN value met first, and the slice's first value (the answer when the
// whole curve is NaN).
struct SliceMin {
  bool empty = true;
  bool found = false;  // a non-NaN value was met
  double first = 0.0;
  double value = 0.0;
};

// Unshifted model over angles[lo, hi) into out[0, hi - lo).
SliceMin model_slice(std::span<const double> angles, std::size_t lo, std::size_t hi, double offset, double e,
                     double* out) {
  SliceMin r;
  for (std::size_t k = lo; k < hi; ++k) {
    const double v = model_value(angles[k], offset, e);
    out[k - lo] = v;
    if (r.found) {
      if (v < r.value) r.value = v;
    } else if (!runtime::is_nan(v)) {
      r.value = v;
      r.found = true;
    }
  }
  if (lo < hi) {
    r.empty = false;
    r.first = out[0];
  }
  return r;
}

// nan_min of a curve from the records of its slices, in slice order: the
// first non-NaN value, replaced only by a strictly smaller one, so the
// result is the element a left-to-right scan of the whole curve finds.
double curve_min(std::span<const SliceMin> slices) {
  bool found = false;
  double m = 0.0;
  for (const SliceMin& s : slices) {
    if (s.found && (!found || s.value < m)) {
      m = s.value;
      found = true;
    }
  }
  if (found) return m;
  for (const SliceMin& s : slices) {
    if (!s.empty) return s.first;
  }
  return m;  // no element at all; not reached for a curve of at least one value
}

// Samples [lo, hi) of thread t among T, split on sum-block boundaries (a
// slice is empty when there are fewer blocks than threads).
struct Slice {
  std::size_t block_lo;
  std::size_t block_hi;
  std::size_t lo;
  std::size_t hi;
};

Slice slice_of(std::size_t n, std::size_t blocks, std::size_t T, std::size_t t) {
  const std::size_t b0 = blocks * t / T;
  const std::size_t b1 = blocks * (t + 1) / T;
  return {b0, b1, b0 * kSumBlock, std::min(b1 * kSumBlock, n)};
}

std::size_t block_count(std::size_t n) { return (n + kSumBlock - 1) / kSumBlock; }

// More threads than sum blocks would have nothing to do.
int team_for(std::size_t blocks) {
  const auto max_threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  return static_cast<int>(std::max<std::size_t>(1, std::min(max_threads, blocks)));
}

// Sum of one block of terms in which a missing (NaN) term counts as absent:
// left to right from the block's first known term. A block without a known
// term has no sum at all, which is not the same as a sum of 0.0 (adding
// 0.0 would turn a -0.0 total into +0.0).
struct BlockSum {
  double sum = 0.0;
  bool any = false;
};

template <class Term>
BlockSum known_block_sum(std::size_t first, std::size_t last, const Term& term) {
  double acc = term(first);
  for (std::size_t k = first + 1; k < last; ++k) acc = acc + term(k);
  // A NaN term makes the plain sum NaN, so a plain sum that is not NaN had
  // no term to skip and is exactly the skipping sum. Otherwise sum again,
  // skipping (terms are pure, so they come out the same the second time).
  if (!runtime::is_nan(acc)) return {acc, true};
  BlockSum b;
  for (std::size_t k = first; k < last; ++k) {
    const double t = term(k);
    if (runtime::is_nan(t)) continue;
    b.sum = b.any ? b.sum + t : t;
    b.any = true;
  }
  return b;
}

// Block sums of term(k) for the blocks of one slice, into sums[block].
template <class Term>
void slice_block_sums(const Slice& s, std::size_t n, const Term& term, BlockSum* sums) {
  for (std::size_t b = s.block_lo; b < s.block_hi; ++b) {
    const std::size_t first = b * kSumBlock;
    sums[b] = known_block_sum(first, std::min(first + kSumBlock, n), term);
  }
}

// The block sums that have a known term, added in block order starting from
// the first of them; 0.0 when there is none (as for an empty sum). Without
// missing terms this is the plain blocked sum, bit for bit.
double add_block_sums(const BlockSum* sums, std::size_t blocks) {
  double total = 0.0;
  bool any = false;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (!sums[b].any) continue;
    total = any ? total + sums[b].sum : sums[b].sum;
    any = true;
  }
  return total;
}

// Blocked sums of first(0) .. first(n - 1) and of second(0) .. second(n - 1),
// each skipping missing terms, the blocks shared out to the team (both in one
// meeting of the team).
template <class First, class Second>
std::array<double, 2> parallel_blocked_sums(std::size_t n, const First& first, const Second& second) {
  const std::size_t blocks = block_count(n);
  std::vector<BlockSum> sums(2 * blocks);
  const int team = n >= kParallelMin ? team_for(blocks) : 1;
#pragma omp parallel num_threads(team)
  {
    const auto T = static_cast<std::size_t>(omp_get_num_threads());
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    const Slice s = slice_of(n, blocks, T, t);
    slice_block_sums(s, n, first, sums.data());
    slice_block_sums(s, n, second, sums.data() + blocks);
  }
  return {add_block_sums(sums.data(), blocks), add_block_sums(sums.data() + blocks, blocks)};
}

// body(k) for k = 0 .. n - 1; each element is independent.
template <class Body>
void for_each_index(std::size_t n, const Body& body) {
  const auto count = static_cast<std::ptrdiff_t>(n);
#pragma omp parallel for schedule(static) if (n >= kParallelMin)
  for (std::ptrdiff_t k = 0; k < count; ++k) body(static_cast<std::size_t>(k));
}

// Blocked sum of term(0) .. term(n - 1) skipping missing terms, on the
// calling thread.
template <class Term>
double blocked_total(std::size_t n, const Term& term) {
  double total = 0.0;
  bool any = false;
  for (std::size_t first = 0; first < n; first += kSumBlock) {
    const BlockSum b = known_block_sum(first, std::min(first + kSumBlock, n), term);
    if (!b.any) continue;
    total = any ? total + b.sum : b.sum;
    any = true;
  }
  return total;
}

// Threads that share the trials of a whole scan: never more than there are
// trials.
std::size_t scan_team(std::size_t trials) {
  const auto max_threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  return std::max<std::size_t>(1, std::min(max_threads, trials));
}

// Threads that score a few candidate trials over n samples: the whole team,
// each taking its slice of every candidate's curve.
std::size_t candidate_team(std::size_t n) {
  return n >= kParallelMin ? static_cast<std::size_t>(team_for(block_count(n))) : 1;
}

// Room per thread for one whole curve of n samples, or for its slices of the
// last trials of a scan (fewer than the team's actual size T <= team; a slice
// holds at most ceil(blocks / T) sum blocks, so T - 1 of them fit).
std::size_t room_per_thread(std::size_t n, std::size_t team) { return n + (team + 1) * kSumBlock; }

// Scores of a scan on `team` threads. Trial j is the model curve at
// angles[k] + offsets[j], shifted so its smallest non-NaN value is 0; its
// score is the blocked sum of term(k, c) over the n samples (c: the shifted
// curve at k) divided by norm. When angles holds a single value, its shifted
// model value stands for every sample. Otherwise angles has n values.
//
// The threads take whole trials, one at a time, each into its own curve
// buffer; a trial is evaluated by one thread exactly as the sequential
// search evaluates it. The trials left over when their count is not a
// multiple of the team (fewer than one per thread) are shared by all
// threads instead, in slices of whole sum blocks: each thread computes its
// slice of the curve and the slice's minimum, and after one meeting the
// minima are combined in slice order and each thread forms the block sums
// of its slice; the block sums are added in order at the end. Both ways give
// every score the bits of the sequential evaluation.
template <class Term>
void score_trials(std::span<const double> angles, std::size_t n, std::span<const double> offsets, double e,
                  double norm, const Term& term, std::size_t team, std::span<double> scores) {
  const auto trials = static_cast<std::ptrdiff_t>(offsets.size());
  if (n == 0) {
    for (double& score : scores) score = 0.0 / norm;  // blocked_sum of nothing is 0.0
    return;
  }

  if (angles.size() != n) {
    // The nan_min of a one-value curve is that value.
    assert(angles.size() == 1);
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(team))
    for (std::ptrdiff_t j = 0; j < trials; ++j) {
      const double raw = model_value(angles[0], offsets[static_cast<std::size_t>(j)], e);
      const double c = raw - raw;
      scores[static_cast<std::size_t>(j)] = blocked_total(n, [&](std::size_t k) { return term(k, c); }) / norm;
    }
    return;
  }

  // Uninitialised: a thread touches only the part it writes.
  const std::size_t per_thread = room_per_thread(n, team);
  const std::unique_ptr<double[]> room = uninitialised_doubles(team * per_thread);
  const std::size_t blocks = block_count(n);
  // The shared trials: at most team - 1 of them.
  std::vector<SliceMin> minima(team * team);
  std::vector<BlockSum> sums(team * blocks);
  std::ptrdiff_t whole = trials;

#pragma omp parallel num_threads(static_cast<int>(team))
  {
    const auto T = static_cast<std::size_t>(omp_get_num_threads());
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    double* const mine = room.get() + t * per_thread;
    const std::ptrdiff_t own = trials - trials % static_cast<std::ptrdiff_t>(T);
    if (t == 0) whole = own;

#pragma omp for schedule(dynamic, 1)
    for (std::ptrdiff_t j = 0; j < own; ++j) {
      const SliceMin r = model_slice(angles, 0, n, offsets[static_cast<std::size_t>(j)], e, mine);
      const double m = curve_min(std::span<const SliceMin>(&r, 1));
      scores[static_cast<std::size_t>(j)] = blocked_total(n, [&](std::size_t k) { return term(k, mine[k] - m); }) / norm;
    }

    const auto rest = static_cast<std::size_t>(trials - own);
    if (rest > 0) {
      const Slice s = slice_of(n, blocks, T, t);
      const std::size_t len = s.hi - s.lo;
      for (std::size_t i = 0; i < rest; ++i) {
        const double offset = offsets[static_cast<std::size_t>(own) + i];
        minima[i * team + t] = model_slice(angles, s.lo, s.hi, offset, e, mine + i * len);
      }
#pragma omp barrier
      for (std::size_t i = 0; i < rest; ++i) {
        const double m = curve_min(std::span<const SliceMin>(minima).subspan(i * team, T));
        const double* const curve = mine + i * len - s.lo;  // indexed by sample
        slice_block_sums(s, n, [&](std::size_t k) { return term(k, curve[k] - m); }, sums.data() + i * blocks);
      }
    }
  }

  for (std::ptrdiff_t j = whole; j < trials; ++j) {
    const auto i = static_cast<std::size_t>(j - whole);
    scores[static_cast<std::size_t>(j)] = add_block_sums(sums.data() + i * blocks, blocks) / norm;
  }
}

// Index of the winning trial: only a strictly higher score than the best so
// far (which starts at 0.0) wins, so NaN never does and ties keep the earlier
// trial. -1 when no score is above 0.0.
int pick_winner(std::span<const double> scores) {
  double best = 0.0;
  int winner = -1;
  for (std::size_t j = 0; j < scores.size(); ++j) {
    if (scores[j] > best) {
      best = scores[j];
      winner = static_cast<int>(j);
    }
  }
  return winner;
}

// The terms of the two scans: P[k] = d[k] * C[k] for the coarse offsets, and
// W[k] = |((C[k] - e) * dev[k]) * dev[k]| for the fine ones, dev(k) giving
// the centred sample d[k] - e.
auto coarse_term(std::span<const double> d) {
  return [d](std::size_t k, double c) { return d[k] * c; };
}

template <class Dev>
auto fine_term(const Dev& dev, double e) {
  return [&dev, e](std::size_t k, double c) {
    const double v = dev(k);
    return std::abs(((c - e) * v) * v);
  };
}

// Winner of a whole scan scored literally.
template <std::size_t N, class Term>
int literal_scan_winner(std::span<const double> angles, std::size_t n, const std::array<double, N>& offsets, double e,
                        double norm, const Term& term) {
  std::array<double, N> scores{};
  score_trials(angles, n, offsets, e, norm, term, scan_team(N), scores);
  return pick_winner(scores);
}

// Winner of a screened scan: the candidates in trial order, scored literally
// with the strict rule (see phase_screen.h), unless one is certain.
template <std::size_t N, class Term>
int screened_winner(const ScreenedScan<N>& screened, std::span<const double> angles, std::size_t n,
                    const std::array<double, N>& offsets, double e, double norm, const Term& term) {
  const Candidates c = candidates(screened.approx, screened.bound);
  if (c.certain) return c.trials.front();
  if (c.trials.empty()) return -1;
  std::vector<double> chosen;
  for (const int j : c.trials) chosen.push_back(offsets[static_cast<std::size_t>(j)]);
  std::vector<double> scores(chosen.size());
  score_trials(angles, n, chosen, e, norm, term, candidate_team(n), scores);
  const int w = pick_winner(scores);
  return w < 0 ? -1 : c.trials[static_cast<std::size_t>(w)];
}

int coarse_winner_of(std::span<const double> d, std::span<const double> angles, double e, double sumsq) {
  const auto term = coarse_term(d);
  if (const auto screened = screen_coarse(d, angles, e, sumsq)) {
    return screened_winner(*screened, angles, angles.size(), kCoarseOffsets, e, sumsq, term);
  }
  return literal_scan_winner(angles, angles.size(), kCoarseOffsets, e, sumsq, term);
}

int fine_winner_of(std::span<const double> d, std::span<const double> angles, double e, double norm3) {
  const std::size_t n = d.size();
  // The centred samples dev[k] = d[k] - e are formed where they are used
  // (the same subtraction every time) rather than stored.
  const auto dev = [d, e](std::size_t k) { return d[k] - e; };
  const auto term = fine_term(dev, e);
  if (angles.size() != n) {
    // One angle (no coarse winner): each trial's curve is its one model value
    // minus itself, +0.0 whenever that value is finite, so every trial has
    // the same terms and the same score, and the first wins if any does.
    bool finite = true;
    for (const double offset : kFineOffsets) finite = finite && std::isfinite(model_value(angles[0], offset, e));
    if (!finite) return literal_scan_winner(angles, n, kFineOffsets, e, norm3, term);
    std::array<double, 1> score{};
    score_trials(angles, n, std::span<const double>(kFineOffsets).first(1), e, norm3, term, 1, score);
    return pick_winner(score);
  }
  if (const auto screened = screen_fine(d, angles, e, norm3)) {
    return screened_winner(*screened, angles, n, kFineOffsets, e, norm3, term);
  }
  return literal_scan_winner(angles, n, kFineOffsets, e, norm3, term);
}

// Wrap into [0, 360]: the product q * 360 is formed before the subtraction,
// so a tiny negative angle rounds to 360 itself rather than to below it.
double wrap_degrees(double v) {
  const double q = std::floor(v / 360.0);
  return v - q * 360.0;
}

// A winning trial's outputs in one meeting of the team: the wrapped angles
// out[k] = wrap(offset + angles[k]) when out is not empty, and the model
// curve at angles + offset shifted so its smallest non-NaN value is 0 into C
// when C is not empty (each thread its slice and the slice's minimum; the
// minima are combined in slice order after one barrier).
void winner_outputs(std::span<const double> angles, double offset, double e, std::span<double> out,
                    std::span<double> C) {
  const std::size_t n = angles.size();
  if (n == 0) return;  // nothing to shift (the minimum needs one element)
  const std::size_t blocks = block_count(n);
  const int team = n >= kParallelMin ? team_for(blocks) : 1;
  std::vector<SliceMin> minima(static_cast<std::size_t>(team));
#pragma omp parallel num_threads(team)
  {
    const auto T = static_cast<std::size_t>(omp_get_num_threads());
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    const Slice s = slice_of(n, blocks, T, t);
    for (std::size_t k = s.lo; k < s.hi && !out.empty(); ++k) out[k] = wrap_degrees(offset + angles[k]);
    if (!C.empty()) {
      minima[t] = model_slice(angles, s.lo, s.hi, offset, e, C.data() + s.lo);
#pragma omp barrier
      const double m = curve_min(std::span<const SliceMin>(minima).first(T));
      for (std::size_t k = s.lo; k < s.hi; ++k) C[k] = C[k] - m;
    }
  }
}

}  // namespace

const std::array<double, 81>& fine_offsets() { return kFineOffsets; }

void crank_slider_curve(std::span<const double> angles, double offset, double e, std::span<double> C) {
  assert(C.size() >= angles.size());
  winner_outputs(angles, offset, e, {}, C.first(angles.size()));
}

void crank_slider_curve(std::span<const double> angles, double offset, double e, array::DoubleArray& C) {
  C.resize_length(static_cast<std::int32_t>(angles.size()));
  crank_slider_curve(angles, offset, e, C.vec());
}

std::array<double, kCoarseTrials> coarse_scores(std::span<const double> d, std::span<const double> angles, double e,
                                                double sumsq) {
  assert(d.size() >= angles.size());
  std::array<double, kCoarseTrials> scores{};
  score_trials(angles, angles.size(), kCoarseOffsets, e, sumsq, coarse_term(d), scan_team(kCoarseTrials), scores);
  return scores;
}

std::array<double, 81> fine_scores(std::span<const double> dev, std::span<const double> angles, double e,
                                   double norm3) {
  assert(angles.size() == dev.size() || angles.size() == 1);
  std::array<double, 81> scores{};
  const auto centred = [dev](std::size_t k) { return dev[k]; };
  score_trials(angles, dev.size(), kFineOffsets, e, norm3, fine_term(centred, e), scan_team(81), scores);
  return scores;
}

void fit_crank_phase(array::DoubleArray& d, array::DoubleArray& a, double s, array::DoubleArray& out,
                     WinningCurve curve) {
  out.resize_length(1);
  out[0] = 0.0;

  const std::size_t n1 = d.vec().size();
  const std::size_t n2 = a.vec().size();
  // The coarse products pair sample k with angle k.
  assert(n1 == n2);

  const std::span<const double> dv = d.vec();
  const double e = s * 0.5;
  // The divisors of the two scans: the sum of squares and the sum of
  // |dev^3| of the centred samples dev[k] = d[k] - e.
  const auto [sumsq, norm3] = parallel_blocked_sums(
      n1, [dv](std::size_t k) { return dv[k] * dv[k]; },
      [dv, e](std::size_t k) {
        const double v = dv[k] - e;
        return std::abs(v * v * v);
      });

  const int coarse_winner = coarse_winner_of(dv, a.vec(), e, sumsq);
  if (coarse_winner >= 0) {
    // The fine scan works around the coarse winner's angles, which are also
    // the output unless a fine trial wins.
    const double M = kCoarseOffsets[static_cast<std::size_t>(coarse_winner)];
    out.resize_length(static_cast<std::int32_t>(n2));
    const std::span<double> av = a.vec();
    const std::span<double> ov = out.vec();
    for_each_index(n2, [&](std::size_t k) {
      ov[k] = M + av[k];
      av[k] = ov[k];
    });
  } else {
    // ... or around the single 0.0.
    a.resize_length(1);
    a[0] = out[0];
  }
  const std::size_t na = out.vec().size();

  const int fine_winner = fine_winner_of(dv, a.vec(), e, norm3);
  const std::span<double> ov = out.vec();
  if (fine_winner >= 0) {
    // Only the index was kept: the winning trial is evaluated once more,
    // with the same operations, for its angles and its curve.
    const double offset = kFineOffsets[static_cast<std::size_t>(fine_winner)];
    if (curve == WinningCurve::keep) d.resize_length(static_cast<std::int32_t>(na));
    winner_outputs(a.vec(), offset, e, ov, curve == WinningCurve::keep ? d.vec() : std::span<double>());
  } else {
    for_each_index(na, [&](std::size_t k) { ov[k] = wrap_degrees(ov[k]); });
  }
}

}  // namespace rig::crank
