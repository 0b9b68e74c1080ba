#!/usr/bin/env python3
"""Checks the Python reference's building blocks on small worked cases with
known answers, so that a shared misreading cannot hide behind an agreement of
the two implementations.  Exit code 0 when every check holds."""

import math
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_analysis as r  # noqa: E402

NAN = r.NAN
INF = r.POS_INF
failures = []


def same(a, b):
    """Bit-exact equality, NaN equal to NaN of the same sign."""
    if isinstance(a, (list, tuple)) or isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    if r.is_nan(a) or r.is_nan(b):
        return r.is_nan(a) and r.is_nan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


def check(label, got, want):
    if not same(got, want):
        failures.append('%s: got %r, want %r' % (label, got, want))


# NaN-aware reductions
for label, fn, arg, want in [
    ('nan_max mixed', r.nan_max, [NAN, NAN, 3.0, NAN, 7.0, NAN], 7.0),
    ('nan_max all NaN', r.nan_max, [NAN, NAN], NAN),
    ('nan_min leading NaN', r.nan_min, [NAN, 2.0], 2.0),
    ('nan_min trailing NaN', r.nan_min, [2.0, NAN], 2.0),
    ('nan_mean all NaN', r.nan_mean, [NAN, NAN], NAN),
    ('nan_mean skips NaN', r.nan_mean, [1.0, NAN, 3.0], 2.0),
    ('nan_median odd', r.nan_median, [3.0, NAN, 1.0, 2.0], 2.0),
    ('nan_median even', r.nan_median, [4.0, 1.0, NAN, 3.0, 2.0], 2.5),
    ('nan_median NaN only', r.nan_median, [NAN], NAN),
    ('nan_median single', r.nan_median, [7.0], 7.0),
    ('nan_median odd, infinite upper neighbour', r.nan_median, [1.0, 2.0, INF], 2.0),
    ('nan_median -0 middle keeps sign of the sum', r.nan_median, [-1.0, -0.0, 5.0], 0.0),
]:
    check(label, fn(arg), want)

# blocked summation order: 1025 elements = (first 1024 left to right) + last
xs = [1e16] + [1.0] * 1023 + [1.0]
left = xs[0]
for v in xs[1:1024]:
    left = left + v
check('blocked_sum 1025', r.blocked_sum(xs), left + xs[1024])
check('blocked_sum empty', r.blocked_sum([]), 0.0)

# scalar functions
for label, got, want in [
    ('power_safe(-8, 1/3)', r.power_safe(-8.0, 1.0 / 3.0), NAN),
    ('power_safe(-2, 3)', r.power_safe(-2.0, 3.0), -8.0),
    ('power_safe(0, -1)', r.power_safe(0.0, -1.0), INF),
    ('power_safe(inf, 0)', r.power_safe(INF, 0.0), 1.0),
    ('power_safe(1, inf)', r.power_safe(1.0, INF), 1.0),
    ('power_safe(0.5, -inf)', r.power_safe(0.5, -INF), INF),
    ('round 2.5', r.round_half_away(2.5), 3.0),
    ('round -2.5', r.round_half_away(-2.5), -3.0),
    ('round -0.5', r.round_half_away(-0.5), -1.0),
    ('round just below half', r.round_half_away(0.49999999999999994), 0.0),
    ('round -0.3 keeps sign', r.round_half_away(-0.3), -0.0),
    ('round 1e300', r.round_half_away(1e300), 1e300),
    ('hypot 3 4', r.hypot_safe(3.0, 4.0), 5.0),
    ('hypot equal', r.hypot_safe(2.0, -2.0), 2.0 * 1.4142135623730951),
    ('hypot NaN', r.hypot_safe(NAN, 1.0), NAN),
]:
    check(label, got, want)

# index utilities
check('diff', r.diff_vector([1.0, 4.0, 9.0]), [3.0, 5.0])
for v, want in [(-5.0, 1), (1.0, 2), (1.5, 2), (3.0, 3), (10.0, 3), (NAN, 1)]:
    check('bin_search %r' % v, float(r.bin_search([0.0, 1.0, 2.0, 3.0], v)), float(want))
check('delete_indices', r.delete_indices([10.0, 20.0, 30.0, 40.0], [4, 2, 4]), [10.0, 30.0])

# resampling and interpolation
grid = [45.0, 270.0, 0.0, 300.0, -1.0] + [0.0] * 195
want = [0.5, 3.0, 0.0, NAN, NAN]
up = r.resample_to_grid([0.0, 90.0, 180.0, 270.0], [0.0, 1.0, 2.0, 3.0], grid)
down = r.resample_to_grid([270.0, 180.0, 90.0, 0.0], [3.0, 2.0, 1.0, 0.0], grid)
check('resample ascending', up[:5], want)
check('resample descending', down[:5], want)
check('resample NaN abscissa', r.resample_to_grid([0.0, NAN], [1.0, 2.0], grid)[:2], [NAN, NAN])
check('row median', r.row_nan_median([[NAN] * 200, [5.0] * 200, [1.0] * 200])[0], 3.0)
check('interp extrapolates', r.interp_linear([0.0, 1.0], [0.0, 10.0], [2.0, -1.0, NAN]),
      [20.0, -10.0, NAN])
check('interp descending grid', r.interp_linear([3.0, 2.0, 1.0], [30.0, 20.0, 10.0], [1.5, 3.0]),
      [15.0, 30.0])
check('interp NaN grid', r.interp_linear([0.0, NAN], [1.0, 2.0], [0.5]), [0.0])
check('interp flat to +inf', r.interp_linear([0.0, 1.0], [2.0, 2.0], [INF]), [NAN])

# sorts: stable, NaN last (ascending) or first (descending)
check('sort ascend', r.stable_sort_ascend([3.0, NAN, 1.0, 3.0])[1], [3, 1, 4, 2])
check('sort descend', r.stable_sort_descend([3.0, NAN, 1.0, 3.0])[1], [2, 1, 4, 3])
check('sort descend signed zeros', r.stable_sort_descend([0.0, -0.0, 0.0])[1], [1, 2, 3])

# fits
x7 = [float(k) for k in range(7)]
c = r.poly_fit5(x7, [2.0 * v + 1.0 for v in x7])
check('poly_fit5 line', [round(c[4], 9), round(c[5], 9)], [2.0, 1.0])
check('poly_fit5 three points', sum(1 for v in r.poly_fit5([0.0, 1.0, 2.0], [1.0, 3.0, 2.0])
                                    if v != 0.0) <= 3, True)
y = [2.0, 4.0, 6.0]
slope, offset = r.fit_slope_offset([1.0, 2.0, 3.0], [0.0, 1.0, 2.0], y)
check('slope', round(slope, 12), 2.0)
check('offset suppressed', offset, 0.0)
check('two-sample slope', r.fit_slope_offset([1.0, 3.0], [0.0, 1.0], [5.0, 9.0])[0], 2.0)
check('rank-deficient slope', round(r.fit_slope_offset([4.0, 4.0, 4.0], [0.0, 1.0, 2.0],
                                                       [1.0, 2.0, 3.0])[0], 12), 0.5)
A = [[1.0, 0.0, 0.0], [0.0, 5.0, 0.0]]
check('qr pivots larger column', [float(v) for v in r.qr_pivoted(A, 3, 2)[1]], [2.0, 1.0])

# crank tools
check('trapezoid vector', r.trapezoid_integral([0.0, 1.0, 3.0], [1.0, 1.0, 1.0]), 3.0)
check('trapezoid spacing', r.trapezoid_integral([2.0], [1.0, 2.0, 3.0]), 8.0)
check('trapezoid single inf', r.trapezoid_integral([INF], [1.0]), NAN)
r1, r2 = r.joined_curve_lookup([-2.0, -1.0], [1.0, 2.0], [-4.0, -2.0], [3.0, 6.0], [1.5], [1.5])
check('joined curve', r1 + r2, [-3.0, 4.5])
check('fine offsets antisymmetric', all(r.FINE_OFFSETS[80 - k] == -r.FINE_OFFSETS[k]
                                        for k in range(81)), True)
check('fine offset 39', r.FINE_OFFSETS[39], -0.09999999999999964)
# a curve built from the model at a coarse offset is reproduced bit for bit
# by that coarse trial (score exactly 1.0), which wins the coarse stage
angles = [float(k) * 7.0 for k in range(150)]
model = r.crank_slider_curve([a + 40.0 for a in angles], 50.0)
trace = {}
r.fit_crank_phase(list(model), list(angles), 100.0, trace)
check('coarse winner', list(trace['coarse'][1:]), [40.0, 1.0])
# the negated model fails every coarse trial; the fine stage then runs on the
# single angle 0.0, where the first offset (-4.0) already scores positive
check('phase search on negated model', r.fit_crank_phase([-v for v in model], list(angles),
                                                        100.0), [356.0])

# stage A pieces
ramp = [1.0, 3.0, 2.0, 10.0, 20.0, 15.0, 5.0, 5.0, 5.0]
for label, col5, want in [
    ('three ranges: their median', ramp, 2.0),
    ('a third without a known value: mean of two', [NAN] * 3 + ramp[3:], 0.5 * 10.0 + 0.5 * 0.0),
    ('one range left', [NAN] * 6 + [1.0, NAN, 4.0], 3.0),
    ('no range', [NAN] * 9 + [7.0], NAN),
]:
    check('reference range, ' + label, r.reference_range(col5), want)


def active(rate, angle):
    reason, first, last, cut = r.find_active_range(rate, angle)
    return [reason or 'range', float(first), float(last), cut]


ones = [1.0] * 12
for label, rate, angle, want in [
    ('settles on the last known rate', [10.0, 50.0, 96.0, 100.0, NAN],
     [0.0, 90.0, 180.0, 270.0, 360.0], ['range', 2.0, 4.0, False]),
    ('the longest piece after a re-home', ones,
     [0.0, 100.0, 200.0, 300.0, 400.0, 0.0, 100.0, 200.0, 300.0, 400.0, 500.0, 600.0],
     ['range', 5.0, 11.0, True]),
    ('the earliest of equally long pieces', ones[:6], [0.0, 100.0, 200.0, 0.0, 100.0, 200.0],
     ['range', 0.0, 2.0, True]),
    ('a jump before settling does not matter', [0.1, 0.5, 1.0, 1.0, 1.0, 1.0],
     [500.0, 0.0, 100.0, 200.0, 300.0, 400.0], ['range', 2.0, 5.0, False]),
    ('a jump across missing angles cuts after the earlier known one', ones[:7],
     [0.0, 200.0, NAN, NAN, 0.0, 100.0, 200.0], ['range', 2.0, 6.0, True]),
    ('a drop of exactly 100 degrees is no jump', ones[:3], [0.0, 200.0, 100.0],
     ['range', 0.0, 2.0, False]),
    ('no known rate', [NAN, NAN], [0.0, 1.0], ['rate missing', 0.0, -1.0, False]),
    ('zero rate never settles', [1.0, 0.0], [0.0, 1.0], ['never settled', 0.0, -1.0, False]),
]:
    check('active range, ' + label, active(rate, angle), want)


def merged(setting):
    segs = r.merge_glitches(setting, r.split_segments(setting))
    return [[float(a), float(b), [float(g) for g in glitch]] for a, b, glitch in segs]


A, B, C = 750.0, 0.0, 1500.0
for label, setting, want in [
    ('one-row glitch', [A] * 10 + [B] + [A] * 10, [[0.0, 20.0, [10.0]]]),
    ('glitch of two segments', [A] * 10 + [B, B, C] + [A] * 10,
     [[0.0, 22.0, [10.0, 11.0, 12.0]]]),
    ('five rows are a glitch', [A] * 10 + [B] * 5 + [A] * 10,
     [[0.0, 24.0, [10.0, 11.0, 12.0, 13.0, 14.0]]]),
    ('six rows are a segment', [A] * 10 + [B] * 6 + [A] * 10,
     [[0.0, 9.0, []], [10.0, 15.0, []], [16.0, 25.0, []]]),
    ('the far side must match', [A] * 10 + [B] + [C] * 10,
     [[0.0, 9.0, []], [10.0, 10.0, []], [11.0, 20.0, []]]),
    ('a short run between glitch rows is part of the glitch',
     [A] * 10 + [B] + [A] * 2 + [C] + [A] * 10, [[0.0, 23.0, [10.0, 11.0, 12.0, 13.0]]]),
    ('merging goes on from the merged segment',
     [A] * 10 + [B] + [A] * 6 + [C] + [A] * 10, [[0.0, 27.0, [10.0, 17.0]]]),
    ('a setting that flips on every row has no glitch', [A, B] * 4,
     [[float(k), float(k), []] for k in range(8)]),
    ('a short first segment looks for no glitch', [A] * 5 + [B] + [A] * 10,
     [[0.0, 4.0, []], [5.0, 5.0, []], [6.0, 15.0, []]]),
    ('the far side within 0.001', [A] * 10 + [B] + [A + 0.0005] * 10,
     [[0.0, 20.0, [10.0]]]),
    ('a missing setting inside the glitch', [A] * 10 + [B, NAN] + [A] * 10,
     [[0.0, 21.0, [10.0, 11.0]]]),
    ('nothing before: no glitch', [B] + [A] * 10, [[0.0, 0.0, []], [1.0, 10.0, []]]),
    ('a missing setting continues the segment', [A] * 3 + [NAN] + [C] * 3,
     [[0.0, 3.0, []], [4.0, 6.0, []]]),
    ('a change is measured from the last known setting', [A, NAN, NAN, C, C, C, C, C, C],
     [[0.0, 2.0, []], [3.0, 8.0, []]]),
    ('leading missing settings start nothing', [NAN, NAN, A, A, C],
     [[0.0, 3.0, []], [4.0, 4.0, []]]),
]:
    check('segments, ' + label, merged(setting), want)

col = [1.0, NAN, NAN, 4.0, 5.0]
r.gap_fill(col)
check('gap fill', col, [1.0, 2.5, 3.125, 4.0, 5.0])
col = [NAN, NAN] + [2.0] * 198 + [NAN] * 200 + [NAN] + [3.0] * 199
r.gap_fill(col)
check('gap fill leaves a wholly missing block alone',
      [col[0], col[1], col[200], col[399], col[400]], [2.0, 2.0, NAN, NAN, 3.0])

# the skipping blocked sum: the plain one without NaN terms ...
import random  # noqa: E402
rnd = random.Random(7)
for n in (0, 1, 1023, 1024, 1025, 3000):
    xs = [rnd.uniform(-1e6, 1e6) * 10.0 ** rnd.randint(-8, 8) for _ in range(n)]
    check('skipping sum without NaN, %d terms' % n, r.skipping_blocked_sum(xs), r.blocked_sum(xs))
check('skipping sum keeps -0', r.skipping_blocked_sum([NAN, -0.0]), -0.0)
check('skipping sum of no known term', r.skipping_blocked_sum([NAN] * 2000), 0.0)
check('skipping sum starts at the first block with a known term',
      r.skipping_blocked_sum([NAN] * 1024 + [-0.0]), -0.0)
# ... and with them: blocks stay by position, each summed from its first known
# term (1e16 absorbs the ones that follow it inside its block only)
xs = [NAN] * 1024 + [NAN, 1e16] + [1.0] * 1022 + [1.0, NAN, 1.0, 1.0, 1.0, 1.0]
want = 1e16
for _ in range(1022):
    want = want + 1.0
check('skipping sum by blocks', r.skipping_blocked_sum(xs), want + 5.0)

# the velocity exponent compares with the last speed whose peak is known
lp, lv = r.log_increments([1.0, NAN, 2.0], [1.0, 1.0, 2.0])
check('exponent skips a speed with a missing peak',
      r.div(lp[2], lv[2]), r.div(math.log(2.1) - math.log(1.1), math.log(2.001) - math.log(1.001)))
lp, lv = r.log_increments([NAN, 2.0], [1.0, 2.0])
check('exponent with no known earlier peak', [lp[1], lv[1]],
      [math.log(2.1) - math.log(0.1), math.log(2.001) - math.log(0.001)])
# missing peak points stay out of the curve; with the origin alone it has no answer
check('curve without missing points',
      r.joined_curve_lookup([-2.0, NAN], [1.0, 2.0], [-4.0, -2.0], [NAN, 6.0], [1.0], [1.0]),
      ([-2.0], [3.0]))
check('curve of the origin alone',
      r.joined_curve_lookup([NAN], [1.0], [-4.0], [NAN], [1.0], [1.0]), ([NAN], [NAN]))

# input and output formats
for text, want in [('7abc', 7.0), ('  -3e-2', -0.03), ('0x1p3', 8.0), ('\n', 0.0),
                   ('inf', INF), ('1e', 1.0), ('.5.', 0.5), ('-', 0.0)]:
    check('atof %r' % text, r.atof(text), want)
check('atof nan sign', r.bits(r.atof('nan')) >> 63, 0)
check('strtok first line', len(r.strtok_tokens('1 2 3\n', ', ', ',')), 2)
check('strtok trailing comma', len(r.strtok_tokens('1,2,3,\n', ', ', ',')), 4)
for v, want in [(0.123456, '0.1235'), (1234.5, '1234.5000'), (-0.5, '-0.5000'),
                (INF, '   inf'), (-INF, '  -inf'), (NAN, '-nan(ind)'), (-NAN, '   nan'),
                (r.struct.unpack('<d', bytes.fromhex('010000000000f8ff'))[0], '  -nan')]:
    check('format %r' % v, r.fmt(v), want)

# whole-run shapes: no kept segment gives an empty profile result and a single
# zero row in the block result
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, 'idle.txt')
    with open(path, 'w') as f:
        for i in range(20):
            f.write('%d,0,0,%d,1,2,3,100\n' % (i, i))
    mat, _, cols = r.read_matrix(path)
    check('empty profile result', len(r.analyse('profile', mat, cols)), 0)
    check('single zero row', r.analyse('block', mat, cols), [[0.0] * 13])
    # its rows lose the first and last line; the others keep their line numbers
    check('note of an idle recording', r.analyse_all(mat, cols)[1],
          ['Note: segment 1 (input lines 2-19, setting 0): skipped: setting 0'])

if failures:
    print('\n'.join(failures))
    print('0 passed, %d failed' % len(failures))
    sys.exit(1)
print('reference self-check: all checks hold')
