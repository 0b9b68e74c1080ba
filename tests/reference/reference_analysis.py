#!/usr/bin/env python3
"""Independent, deliberately literal re-implementation of profile-analyser and
block-analyser, used to check the C++ programs byte for byte.

Usage: reference_analysis.py {profile|block} input.txt output.txt

Only the standard library is used.  Every floating-point expression is written
one operation at a time in the same order as the C++ contract, because the
printed four-decimal values depend on the exact rounding.  Python floats are
IEEE doubles and CPython performs + - * / with the C operators, so NaN payloads
and sign bits travel exactly as on x86-64 hardware; the few places where Python
raises instead of returning an IEEE result (division by zero, domain errors of
math functions) go through the small wrappers below.

Missing samples, setting glitches and encoder re-homes follow
docs/missing-samples.md; the line the programs print on standard error for a
segment worth a notice is written here from that page as well.
"""

import math
import struct
import sys

# ---------------------------------------------------------------------------
# IEEE helpers

# The NaN that invalid arithmetic produces on x86-64 (bits FFF8000000000000);
# the programs use it as their "missing value" marker.
NAN = struct.unpack('<d', bytes.fromhex('000000000000f8ff'))[0]
POS_INF = float('inf')
NEG_INF = float('-inf')
PI = 3.141592653589793


def bits(v):
    return struct.unpack('<Q', struct.pack('<d', v))[0]


def is_nan(x):
    return x != x


def is_inf(x):
    return x == POS_INF or x == NEG_INF


def div(a, b):
    """a / b with IEEE semantics (Python raises on a zero divisor)."""
    if b == 0.0:
        if a != a:
            return a
        if a == 0.0:
            return NAN
        neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
        return NEG_INF if neg else POS_INF
    return a / b


def c_sqrt(x):
    if x != x:
        return x
    if x < 0.0:
        return NAN
    return math.sqrt(x)


def c_floor(x):
    if x != x or is_inf(x) or x == 0.0:
        return x
    return float(math.floor(x))


def c_ceil(x):
    if x != x or is_inf(x) or x == 0.0:
        return x
    r = float(math.ceil(x))
    if r == 0.0 and x < 0.0:
        return -0.0
    return r


def c_sin(x):
    if x != x:
        return x
    if is_inf(x):
        return NAN
    return math.sin(x)


def c_cos(x):
    if x != x:
        return x
    if is_inf(x):
        return NAN
    return math.cos(x)


def c_log(x):
    if x != x:
        return x
    if x == 0.0:
        return NEG_INF
    if x < 0.0:
        return NAN
    return math.log(x)


def c_pow(a, b):
    try:
        return math.pow(a, b)
    except OverflowError:
        # only reached for huge finite results; the sign follows an odd
        # integer exponent of a negative base
        if a < 0.0 and b == c_floor(b) and math.fmod(b, 2.0) != 0.0:
            return NEG_INF
        return POS_INF
    except ValueError:
        if a == 0.0 and b < 0.0:
            if b == c_floor(b) and math.fmod(b, 2.0) != 0.0:
                return math.copysign(POS_INF, a)
            return POS_INF
        return NAN


# ---------------------------------------------------------------------------
# Scalar functions

def power_safe(a, b):
    if is_nan(a) or is_nan(b):
        return NAN
    if is_inf(b):
        if abs(a) == 1.0:
            return 1.0
        if abs(a) > 1.0:
            return POS_INF if b > 0.0 else 0.0
        return 0.0 if b > 0.0 else POS_INF
    if abs(b) == 0.0:
        return 1.0
    if abs(b) == 1.0:
        if b > 0.0:
            return a
        return div(1.0, a)
    if b == 2.0:
        return a * a
    if b == 0.5 and a >= 0.0:
        return c_sqrt(a)
    if a < 0.0 and b > c_floor(b):
        return NAN
    return c_pow(a, b)


def round_half_away(x):
    if abs(x) < 4503599627370496.0:
        if x >= 0.5:
            return c_floor(x + 0.5)
        if x > -0.5:
            return x * 0.0
        return c_ceil(x - 0.5)
    return x


def hypot_safe(a, b):
    p = abs(a)
    q = abs(b)
    if q > p:
        t = div(p, q)
        return q * c_sqrt(t * t + 1.0)
    if p > q:
        t = div(q, p)
        return p * c_sqrt(t * t + 1.0)
    if is_nan(q):
        return NAN
    return p * 1.4142135623730951


# ---------------------------------------------------------------------------
# NaN-aware reductions

def nan_max(x):
    n = len(x)
    if n == 1:
        return x[0]
    start = 0
    if is_nan(x[0]):
        start = -1
        for k in range(1, n):
            if not is_nan(x[k]):
                start = k
                break
        if start < 0:
            return x[0]
    res = x[start]
    for k in range(start + 1, n):
        if x[k] > res:
            res = x[k]
    return res


def nan_min(x):
    n = len(x)
    if n == 1:
        return x[0]
    start = 0
    if is_nan(x[0]):
        start = -1
        for k in range(1, n):
            if not is_nan(x[k]):
                start = k
                break
        if start < 0:
            return x[0]
    res = x[start]
    for k in range(start + 1, n):
        if x[k] < res:
            res = x[k]
    return res


def blocked_sum(x):
    n = len(x)
    if n == 0:
        return 0.0
    total = None
    for b in range(0, n, 1024):
        s = x[b]
        for k in range(b + 1, min(b + 1024, n)):
            s = s + x[k]
        if total is None:
            total = s
        else:
            total = total + s
    return total


def skipping_blocked_sum(x):
    """The blocked sum with its NaN terms left out: the blocks stay where they
    are (1024 positions each); a block is summed left to right from its first
    known term, a block without one adds nothing, and the block sums are added
    in block order from the first block that has one.  No known term: 0."""
    n = len(x)
    total = None
    for b in range(0, n, 1024):
        s = None
        for k in range(b, min(b + 1024, n)):
            if is_nan(x[k]):
                continue
            if s is None:
                s = x[k]
            else:
                s = s + x[k]
        if s is None:
            continue
        if total is None:
            total = s
        else:
            total = total + s
    if total is None:
        return 0.0
    return total


def known_mean(x):
    """Skipping blocked sum divided by the count of known values (NaN: none)."""
    cnt = 0
    for v in x:
        if not is_nan(v):
            cnt += 1
    return div(skipping_blocked_sum(x), float(cnt))


def nan_mean(x):
    if len(x) <= 0:
        return NAN
    acc = 0.0
    cnt = 0
    for v in x:
        if not is_nan(v):
            acc = acc + v
            cnt += 1
    if cnt == 0:
        return NAN
    return acc / float(cnt)


def nan_mean3(x, y, z):
    cnt = 0
    acc = 0.0
    if not is_nan(x):
        acc = x
        cnt += 1
    if not is_nan(y):
        acc = acc + y
        cnt += 1
    if not is_nan(z):
        acc = acc + z
        cnt += 1
    if cnt == 0:
        return NAN
    return acc / float(cnt)


def stable_sort_ascend(x):
    """Stable ascending order, NaN last; returns (sorted values, 1-based perm)."""
    order = sorted(range(len(x)),
                   key=lambda i: (1, 0.0) if is_nan(x[i]) else (0, x[i]))
    return [x[i] for i in order], [i + 1 for i in order]


def stable_sort_descend(x):
    """Stable descending order, NaN first; returns (sorted values, 1-based perm)."""
    order = sorted(range(len(x)),
                   key=lambda i: (0, 0.0) if is_nan(x[i]) else (1, -x[i]))
    return [x[i] for i in order], [i + 1 for i in order]


def nan_median(x):
    n = len(x)
    if n == 0:
        return NAN
    v = [e for e in stable_sort_ascend(x)[0] if not is_nan(e)]
    m = len(v)
    if m == 0:
        return NAN
    if m == 1:
        return v[0]
    f = m * 0.5
    r = int(round_half_away(f))
    d = f - float(r)
    w1 = 0.5 - d
    a = w1 * v[r - 1]
    upper = v[r]
    if m % 2 == 1 and is_inf(upper):
        b = 0.0   # the zero weight of the value above the middle
    else:
        b = (d + 0.5) * upper
    return a + b


# ---------------------------------------------------------------------------
# Index utilities

def diff_vector(x):
    n = len(x)
    if n <= 1:
        return []
    return [x[k + 1] - x[k] for k in range(n - 1)]


def bin_search(grid, v):
    n = len(grid)
    low = 1
    high = n
    b = 2
    while high > b:
        if (low & 1) and (high & 1):
            mid = (high >> 1) + (low >> 1) + 1
        else:
            mid = (high >> 1) + (low >> 1)
        if v >= grid[mid - 1]:
            low = mid
            b = mid + 1
        else:
            high = mid
    return low


def delete_indices(x, positions):
    drop = set(positions)
    return [x[k] for k in range(len(x)) if (k + 1) not in drop]


# ---------------------------------------------------------------------------
# Grid resampling, row median, interpolation

def resample_to_grid(x, y, grid):
    m = len(x)
    if m < 2 or any(is_nan(e) for e in x):
        return [NAN] * 200
    xw = list(x)
    yw = list(y)
    if x[0] > x[1]:
        xw.reverse()
        if len(y) > 1:
            yw.reverse()
    out = [NAN] * 200
    for k in range(200):
        t = grid[k]
        if is_nan(t):
            continue
        if t > xw[m - 1] or t < xw[0]:
            continue
        i = bin_search(xw, t) - 1
        r = div(t - xw[i], xw[i + 1] - xw[i])
        if r == 0.0:
            out[k] = yw[i]
        elif r == 1.0:
            out[k] = yw[i + 1]
        elif yw[i] == yw[i + 1]:
            out[k] = yw[i]
        else:
            p = (1.0 - r) * yw[i]
            out[k] = p + yw[i + 1] * r
    return out


def row_nan_median(cols):
    """cols: list of C columns of 200 values each."""
    if len(cols) == 0:
        return [NAN] * 200
    return [nan_median([c[i] for c in cols]) for i in range(200)]


def interp_linear(x, y, xq):
    n = len(x)
    m = len(xq)
    out = [0.0] * m
    if m == 0:
        return out
    if any(is_nan(e) for e in x):
        return out
    if n < 2:
        return [NAN] * m
    xw = list(x)
    yw = list(y)
    if x[0] > x[1]:
        xw.reverse()
        yw.reverse()
    x_first = xw[0]
    x_prev = xw[n - 2]
    x_last = xw[n - 1]
    for i in range(m):
        v = xq[i]
        if is_nan(v):
            out[i] = NAN
        elif v > x_last:
            q = div(v - x_last, x_last - x_prev)
            out[i] = q * (yw[n - 1] - yw[n - 2]) + yw[n - 1]
        elif v < x_first:
            q = div(v - x_first, xw[1] - x_first)
            out[i] = q * (yw[1] - yw[0]) + yw[0]
        else:
            k = bin_search(xw, v) - 1
            t = div(v - xw[k], xw[k + 1] - xw[k])
            if t == 0.0:
                out[i] = yw[k]
            elif t == 1.0:
                out[i] = yw[k + 1]
            elif yw[k] == yw[k + 1]:
                out[i] = yw[k]
            else:
                p = (1.0 - t) * yw[k]
                out[i] = p + yw[k + 1] * t
    return out


# ---------------------------------------------------------------------------
# Linear algebra: pivoted Householder QR, polynomial and baseline fits

SCALE0 = 3.3121686421112381e-170
TWO_M970 = 1.0020841800044864e-292
TWO_P970 = 9.9792015476736e+291
SQRT_EPS = 1.4901161193847656e-08


def scaled_norm2(vals):
    k = len(vals)
    if k < 1:
        return 0.0
    if k == 1:
        return abs(vals[0])
    scale = SCALE0
    ssq = 0.0
    for e in vals:
        a = abs(e)
        if a > scale:
            t = div(scale, a)
            ssq = (t * ssq) * t + 1.0
            scale = a
        else:
            t = div(a, scale)
            ssq = ssq + t * t
    return c_sqrt(ssq) * scale


def make_reflector(k, alpha, x):
    """x: list of the k-1 elements below alpha (modified in place).
    Returns (tau, new alpha)."""
    tau = 0.0
    xnorm = scaled_norm2(x)
    if xnorm == 0.0:
        return 0.0, alpha
    beta = hypot_safe(alpha, xnorm)
    if alpha >= 0.0:
        beta = -beta
    if abs(beta) < TWO_M970:
        knt = 0
        while True:
            knt += 1
            for i in range(len(x)):
                x[i] = x[i] * TWO_P970
            beta = beta * TWO_P970
            alpha = alpha * TWO_P970
            if not (abs(beta) < TWO_M970 and knt < 20):
                break
        xnorm = scaled_norm2(x)
        beta = hypot_safe(alpha, xnorm)
        if alpha >= 0.0:
            beta = -beta
        tau = div(beta - alpha, beta)
        r = div(1.0, alpha - beta)
        for i in range(len(x)):
            x[i] = x[i] * r
        for _ in range(knt):
            beta = beta * TWO_M970
        alpha = beta
    else:
        tau = div(beta - alpha, beta)
        r = div(1.0, alpha - beta)
        for i in range(len(x)):
            x[i] = x[i] * r
        alpha = beta
    return tau, alpha


def apply_reflector(v, tau, C):
    """C: list of columns (each a list of k rows), modified in place."""
    if tau == 0.0:
        return
    lastv = len(v)
    while lastv > 0 and v[lastv - 1] == 0.0:
        lastv -= 1
    nc = len(C)
    lastc = 0
    for c in range(nc - 1, -1, -1):
        if any(not (C[c][r] == 0.0) for r in range(lastv)):
            lastc = c + 1
            break
    if lastc > 0:
        work = [0.0] * lastc
        for c in range(lastc):
            s = 0.0
            col = C[c]
            for r in range(lastv):
                s = s + col[r] * v[r]
            work[c] = s + work[c]
        for c in range(lastc):
            if work[c] != 0.0:
                g = -(work[c] * tau)
                col = C[c]
                for r in range(lastv):
                    col[r] = g * v[r] + col[r]


def qr_pivoted(A, m, n):
    """A: list of n columns of m values, factored in place.
    Returns (tau, jpvt)."""
    mn = min(m, n)
    tau = [0.0] * max(mn, 0)
    jpvt = list(range(1, n + 1))
    if m == 0 or n == 0 or mn < 1:
        return tau, jpvt
    vn1 = [0.0] * n
    vn2 = [0.0] * n
    for j in range(n):
        vn1[j] = scaled_norm2(A[j])
        vn2[j] = vn1[j]
    for i in range(mn):
        p = i
        best = abs(vn1[i])
        for c in range(i + 1, n):
            if abs(vn1[c]) > best:
                best = abs(vn1[c])
                p = c
        if p != i:
            A[p], A[i] = A[i], A[p]
            jpvt[p], jpvt[i] = jpvt[i], jpvt[p]
            vn1[p] = vn1[i]
            vn2[p] = vn2[i]
        if i + 1 < m:
            below = A[i][i + 1:m]
            t, alpha = make_reflector(m - i, A[i][i], below)
            tau[i] = t
            A[i][i] = alpha
            A[i][i + 1:m] = below
        else:
            tau[i] = 0.0
        if i + 1 < n:
            aii = A[i][i]
            A[i][i] = 1.0
            v = A[i][i:m]
            sub = [A[c][i:m] for c in range(i + 1, n)]
            apply_reflector(v, tau[i], sub)
            for idx, c in enumerate(range(i + 1, n)):
                A[c][i:m] = sub[idx]
            A[i][i] = aii
        for j in range(i + 1, n):
            if vn1[j] != 0.0:
                temp1 = div(abs(A[j][i]), vn1[j])
                temp1 = 1.0 - temp1 * temp1
                if temp1 < 0.0:
                    temp1 = 0.0
                temp2 = div(vn1[j], vn2[j])
                temp2 = (temp2 * temp2) * temp1
                if temp2 <= SQRT_EPS:
                    if i + 1 < m:
                        vn1[j] = scaled_norm2(A[j][i + 1:m])
                        vn2[j] = vn1[j]
                    else:
                        vn1[j] = 0.0
                        vn2[j] = 0.0
                else:
                    vn1[j] = c_sqrt(temp1) * vn1[j]
    return tau, jpvt


def apply_qt(A, tau, B, m, kmax):
    for j in range(kmax):
        if tau[j] != 0.0:
            w = B[j]
            col = A[j]
            for i in range(j + 1, m):
                w = w + col[i] * B[i]
            w = w * tau[j]
            if w != 0.0:
                B[j] = B[j] - w
                for i in range(j + 1, m):
                    B[i] = B[i] - col[i] * w


def solve_upper(A, jpvt, B, r, out):
    for i in range(r):
        out[jpvt[i] - 1] = B[i]
    for j in range(r - 1, -1, -1):
        out[jpvt[j] - 1] = div(out[jpvt[j] - 1], A[j][j])
        for i in range(j):
            out[jpvt[i] - 1] = out[jpvt[i] - 1] - A[j][i] * out[jpvt[j] - 1]


def poly_fit5(x, y):
    m = len(x)
    V = [[0.0] * m for _ in range(6)]
    if m > 0:
        V[5] = [1.0] * m
        V[4] = list(x)
        for c in (3, 2, 1, 0):
            V[c] = [V[c + 1][i] * x[i] for i in range(m)]
    tau, jpvt = qr_pivoted(V, m, 6)
    kmax = min(m, 6)
    r = 0
    for k in range(kmax):
        if V[k][k] != 0.0:
            r += 1
    B = list(y)
    out = [0.0] * 6
    apply_qt(V, tau, B, m, kmax)
    solve_upper(V, jpvt, B, r, out)
    return out


def fit_slope_offset(x, t, y):
    """Returns (slope, offset); y is detrended in place."""
    m = len(x)
    b1 = 0.0
    b2 = 0.0
    if m == 0 or len(y) == 0:
        b1 = 0.0
    elif m == 2:
        p = 1 if abs(x[1]) > abs(x[0]) else 0
        o = 1 - p
        l = div(x[o], x[p])
        b2 = div(y[o] - y[p] * l, 1.0 - 1.0 * l)
        b1 = div(y[p] - b2 * 1.0, x[p])
    else:
        A = [list(x), [1.0] * m]
        tau, jpvt = qr_pivoted(A, m, 2)
        tol = min(SQRT_EPS, 2.220446049250313e-15 * float(max(m, 2))) * abs(A[0][0])
        r = 0
        k = 0
        while k < min(m, 2) and not (abs(A[k][k]) <= tol):
            r += 1
            k += 1
        B = list(y)
        apply_qt(A, tau, B, m, min(m, 2))
        coef = [0.0, 0.0]
        solve_upper(A, jpvt, B, r, coef)
        b1 = coef[0]
        b2 = coef[1]
    slope = b1
    for k in range(m):
        y[k] = y[k] - slope * x[k]
    c = poly_fit5(t, y)
    offset = c[5]
    if abs(offset) < 20.0:
        offset = 0.0
    return slope, offset


# ---------------------------------------------------------------------------
# Crank phase search and curve tools

FINE_OFFSETS = [0.0] * 81
for _k in range(40):
    FINE_OFFSETS[_k] = -4.0 + _k * 0.1
    FINE_OFFSETS[80 - _k] = 4.0 - _k * 0.1
FINE_OFFSETS[40] = 0.0


def crank_slider_curve(phi, e):
    C = [(p * PI) / 180.0 + PI for p in phi]
    S = [c_sin(c) for c in C]
    C = [c_cos(c) for c in C]
    S2 = []
    for sv in S:
        a = e * sv
        a = a * a
        a = 36100.0 - a
        S2.append(c_sqrt(a))
    C = [e * C[k] + S2[k] for k in range(len(C))]
    mn = nan_min(C)
    return [c - mn for c in C]


def fit_crank_phase(d, a, s, trace=None):
    """Returns the wrapped angles (list)."""
    # every score sum skips its NaN terms (a missing displacement or angle)
    out = [0.0]
    sumsq = skipping_blocked_sum([v * v for v in d])
    e = s * 0.5
    best = 0.0
    for i in range(91):
        M = float(4 * i - 180)
        C = crank_slider_curve([ak + M for ak in a], e)
        P = [d[k] * C[k] for k in range(len(C))]
        score = div(skipping_blocked_sum(P), sumsq)
        if score > best:
            best = score
            out = [M + ak for ak in a]
            if trace is not None:
                trace['coarse'] = (i, M, score)
    a = list(out)
    dev = [v - e for v in d]
    norm3 = skipping_blocked_sum([abs(v * v * v) for v in dev])
    best = 0.0
    for j in range(81):
        trial = [FINE_OFFSETS[j] + ak for ak in a]
        C = crank_slider_curve(trial, e)
        if len(C) == len(dev):
            W = [((C[k] - e) * dev[k]) * dev[k] for k in range(len(dev))]
        else:
            W = [((C[0] - e) * dev[k]) * dev[k] for k in range(len(dev))]
        score = div(skipping_blocked_sum([abs(w) for w in W]), norm3)
        if score > best:
            best = score
            out = list(trial)
            if trace is not None:
                trace['fine'] = (j, score)
    res = []
    for v in out:
        q = c_floor(v / 360.0)
        res.append(v - q * 360.0)
    return res


def trapezoid_integral(x, y):
    n = len(y)
    if n <= 1:
        if len(x) == 1 and (is_inf(x[0]) or is_nan(x[0])):
            return NAN
        return 0.0
    if len(x) == 1:
        h = x[0]
        w = [h] * n
        w[0] = h * 0.5
        w[n - 1] = h * 0.5
    else:
        w = [0.0] * n
        w[0] = (x[1] - x[0]) * 0.5
        for k in range(1, n - 1):
            w[k] = (x[k + 1] - x[k - 1]) * 0.5
        w[n - 1] = (x[n - 1] - x[n - 2]) * 0.5
    s = 0.0
    for k in range(n):
        s = s + w[k] * y[k]
    return 0.0 + s


def joined_curve(xa, xb, ya, yb):
    """The peak points of both halves and the origin, sorted by velocity; a
    point whose velocity or profile is missing stays out."""
    X = list(xa) + [0.0] + list(xb)
    Y = list(ya) + [0.0] + list(yb)
    keep = [k for k in range(len(X)) if not is_nan(X[k]) and not is_nan(Y[k])]
    X = [X[k] for k in keep]
    Y = [Y[k] for k in keep]
    Xs, perm = stable_sort_ascend(X)
    Ys = [Y[p - 1] for p in perm]
    return Xs, Ys


def joined_curve_lookup(xa, xb, ya, yb, q1, q2):
    Xs, Ys = joined_curve(xa, xb, ya, yb)
    N = [-v for v in q1]
    r1 = interp_linear(Xs, Ys, N)
    r2 = interp_linear(Xs, Ys, q2)
    return r1, r2


# ---------------------------------------------------------------------------
# Stage A

def first_known(x):
    for v in x:
        if not is_nan(v):
            return v
    return NAN


def last_known(x):
    for k in range(len(x) - 1, -1, -1):
        if not is_nan(x[k]):
            return x[k]
    return NAN


def reference_range(col5):
    """Median of the displacement ranges of the three thirds of the recording;
    a third without a known value has no range (two ranges: their mean, one:
    itself, none: NaN)."""
    N = len(col5)
    c = int(c_floor(N / 3.0))
    thirds = [col5[0:c], col5[c:2 * c], col5[2 * c:3 * c]]
    R = [nan_max(t) - nan_min(t) for t in thirds
         if any(not is_nan(v) for v in t)]
    if len(R) == 0:
        return NAN
    if len(R) == 1:
        return R[0]
    if len(R) == 2:
        return 0.5 * R[0] + 0.5 * R[1]
    R1, R2, R3 = R
    if is_nan(R1) or is_nan(R2) or is_nan(R3):
        A = NAN
    elif R2 > R1:
        if R3 > R2:
            A = R2
        else:
            A = R3 if R3 > R1 else R1
    else:
        if R3 > R1:
            A = R1
        else:
            A = R3 if R3 > R2 else R2
    return A


def split_segments(setting):
    """[first, last] rows (0-based) of the segments: a known setting more than
    0.001 away from the last known one before it starts a segment; a missing
    setting continues the running one."""
    starts = [0]
    last = NAN
    for i in range(len(setting)):
        v = setting[i]
        if is_nan(v):
            continue
        if not is_nan(last) and abs(v - last) > 0.001:
            starts.append(i)
        last = v
    ends = [k - 1 for k in starts[1:]] + [len(setting) - 1]
    return [[starts[j], ends[j]] for j in range(len(starts))]


GLITCH_MAX_ROWS = 5


def merge_glitches(setting, segs):
    """Joins every glitch (a stretch of at most 5 rows, of one or more
    segments, between two segments of more than 5 rows whose settings agree
    within 0.001) with the segments on both sides.  From the start on, the segment being built
    takes the shortest glitch after it whose far side matches its last known
    setting, and goes on from the merged segment.  Returns [first, last,
    glitch rows] of every resulting segment."""
    out = []
    K = len(segs)
    i = 0
    while i < K:
        start = segs[i][0]
        glitch = []
        j = i                     # last segment taken into the one being built
        while True:
            # the last component is never a glitch, so its last known setting
            # is the built segment's
            before = last_known(setting[segs[j][0]:segs[j][1] + 1])
            rows = 0
            found = 0
            # only a segment longer than any glitch looks for one, and only a
            # segment longer than any glitch can be its far side
            if segs[j][1] - start + 1 <= GLITCH_MAX_ROWS:
                break
            for g in range(1, K - j - 1):
                rows += segs[j + g][1] - segs[j + g][0] + 1
                if rows > GLITCH_MAX_ROWS:
                    break
                far = segs[j + g + 1]
                if far[1] - far[0] + 1 <= GLITCH_MAX_ROWS:
                    continue
                after = first_known(setting[far[0]:far[1] + 1])
                if abs(after - before) <= 0.001:
                    found = g
                    break
            if found == 0:
                break
            for k in range(j + 1, j + found + 1):
                glitch.extend(range(segs[k][0], segs[k][1] + 1))
            j = j + found + 1
        out.append([start, segs[j][1], glitch])
        i = j + 1
    return out


def find_active_range(rate, angle):
    """The active range of one segment (its rate and angle samples).  Returns
    (reason, first, last, cut): reason is None for a range, else why the
    segment is skipped; first and last are 0-based positions; cut tells that a
    backward angle jump after settling cut the range."""
    n = len(rate)
    e = last_known(rate)
    if is_nan(e):
        return 'rate missing', 0, -1, False
    first = -1
    for k in range(n):
        if 0.05 >= div(abs(rate[k] - e), e):
            first = k
            break
    if first < 0:
        return 'never settled', 0, -1, False
    # a backward jump of more than 100 degrees between consecutive known
    # angles from the first settled row on ends a piece at the earlier one
    cuts = []
    prev = -1
    for k in range(first, n):
        if is_nan(angle[k]):
            continue
        if prev >= 0 and angle[k] - angle[prev] < -100.0:
            cuts.append(prev)
        prev = k
    starts = [first] + [c + 1 for c in cuts]
    ends = cuts + [n - 1]
    best = 0
    for p in range(1, len(starts)):
        if ends[p] - starts[p] > ends[best] - starts[best]:
            best = p
    return None, starts[best], ends[best], len(cuts) > 0


def segment_block(rec, wset, a0, La, s, med7, angle0, trace=None):
    """Builds the 200 x 8 block (list of 8 columns) of one kept segment, or
    None when its phases wrap fewer than two times.  a0 is the 0-based
    recording row of the first active sample, angle0 the first known angle of
    the active range, wset the setting column with glitch rows missing."""
    rows = range(a0, a0 + La)
    sig = [rec[4][i] for i in rows]
    rel = [rec[3][i] - angle0 for i in rows]
    rate = [rec[2][i] for i in rows]
    ph = fit_crank_phase(sig, rel, s, trace)
    # the mend of a displacement below zero: the coarse scores project the
    # samples on a model curve that never goes below zero, so a sensor that
    # reads below zero finds no phase at all; only then the search runs again
    # on the samples shifted so that their smallest known value is 0
    shifted = False
    if len(ph) == 1 and La > 1:
        lowest = nan_min(sig)
        if lowest < 0.0 and not is_inf(lowest):
            ph = fit_crank_phase([v - lowest for v in sig],
                                 [rec[3][i] - angle0 for i in rows], s, trace)
            shifted = len(ph) == La
    if trace is not None:
        trace['shifted'] = shifted
    # a wrap lies between consecutive samples of known phase; it sits at the
    # earlier one (1-based active position)
    wp = []
    prev = -1
    for k in range(len(ph)):
        if is_nan(ph[k]):
            continue
        if prev >= 0 and ph[k] - ph[prev] < -100.0:
            wp.append(prev + 1)
        prev = k
    W = len(wp)
    if trace is not None:
        trace['wraps'] = W
        trace['ph'] = ph
    if W < 2:
        return None
    lo = nan_min(ph)
    hi = nan_max(ph)
    G = [0.0] * 200
    G[0] = lo
    G[199] = hi
    if lo == -hi:
        q = hi / 199.0
        for i in range(2, 200):
            G[i - 1] = (i * 2.0 - 201.0) * q
    else:
        d = (hi - lo) / 199.0
        for k in range(1, 199):
            G[k] = k * d + lo
    A6 = []
    AW = []
    for j in range(1, W):
        p0 = wp[j - 1]           # 1-based active positions
        p1 = wp[j]
        # the revolution's samples of missing phase are left out
        pos = [i for i in range(p0, p1 + 1) if not is_nan(ph[i - 1])]
        om = [6.283185307179586 * rate[i - 1] for i in pos]
        phc0 = [ph[i - 1] for i in pos]
        phc, perm = stable_sort_ascend(phc0)
        om2 = [om[p - 1] for p in perm]
        dd = diff_vector(phc)
        dups = [k + 2 for k in range(len(dd)) if dd[k] == 0.0]
        phc = delete_indices(phc, dups)
        om2 = delete_indices(om2, dups)
        y6 = [rec[5][a0 + pos[p - 1] - 1] for p in perm]
        y6 = delete_indices(y6, dups)
        A6.append(resample_to_grid(phc, y6, G))
        AW.append(resample_to_grid(phc, om2, G))
    wm = row_nan_median(AW)
    pm = row_nan_median(A6)
    r = s * 0.5
    r2 = r * r
    r4 = power_safe(r, 4.0)
    sn = [0.0] * 200
    cs = [0.0] * 200
    q = [0.0] * 200
    X = [0.0] * 200
    q3 = [0.0] * 200
    w2 = [0.0] * 200
    for k in range(200):
        theta = (G[k] * PI) / 180.0 + PI
        sn[k] = c_sin(theta)
        cs[k] = c_cos(theta)
        t = sn[k] * r
        q[k] = c_sqrt(36100.0 - t * t)
        X[k] = r * cs[k] + q[k]
        q3[k] = power_safe(q[k], 3.0)
        w2[k] = wm[k] * wm[k]
    Xmin = nan_min(X)
    sv = round_half_away(((known_mean([wset[i] for i in rows]) * 0.0006666666666666666)
                          * 6.283185307179586) * r)
    B = [[0.0] * 200 for _ in range(8)]
    for k in range(200):
        B[0][k] = 1.0 if k == 0 else 0.0
        B[1][k] = G[k]
        B[2][k] = sv
        B[3][k] = X[k] - Xmin
        B[4][k] = (-(r * sn[k]) - div((r2 * sn[k]) * cs[k], q[k])) * wm[k]
        t1 = -(r * cs[k])
        t2 = div((cs[k] * cs[k] - sn[k] * sn[k]) * r2, q[k])
        t3 = div(((sn[k] * sn[k]) * r4) * (cs[k] * cs[k]), q3[k])
        B[5][k] = ((t1 - t2) - t3) * w2[k]
        B[6][k] = pm[k]
        B[7][k] = med7
    if trace is not None:
        trace['G'] = G
        trace['wm'] = wm
        trace['pm'] = pm
    return B


TABLE_BLOCK_ROWS = 200


def gap_fill(col, block_rows=TABLE_BLOCK_ROWS):
    """Fills every missing value with the NaN-skipping mean of up to two rows
    either side, in row order, except in a block (of block_rows rows) that
    holds no known value at all: that one stays missing."""
    R = len(col)
    hollow = set()
    for b0 in range(0, R, block_rows):
        if all(is_nan(v) for v in col[b0:b0 + block_rows]):
            hollow.add(b0 // block_rows)
    gaps = [p for p in range(R) if is_nan(col[p]) and (p // block_rows) not in hollow]
    for p in gaps:
        lo = max(p - 2, 0)
        hi = min(p + 2, R - 1)
        col[p] = nan_mean(col[lo:hi + 1])


# ---------------------------------------------------------------------------
# What happened to each segment (the notes on standard error)

RECORDING_COLUMNS = 8
COLUMN_NAMES = ['time', 'setting', 'rate', 'angle', 'displacement', 'force',
                'temperature', 'stroke']


def new_fate(first, last, setting, glitch_rows):
    """first, last: 0-based rows of the trimmed recording."""
    return {'first_line': first + 2, 'last_line': last + 2, 'setting': setting,
            'outcome': 'kept', 'active_first_line': 0, 'active_last_line': 0,
            'missing': [0] * RECORDING_COLUMNS, 'glitch_rows': glitch_rows,
            'rehomed': False}


def setting_text(v):
    if is_nan(v):
        return 'missing'
    return '%.10g' % (0.0 if v == 0.0 else v)


def worth_a_notice(fate):
    if fate['outcome'] != 'kept':
        return True
    return (fate['glitch_rows'] > 0 or fate['rehomed'] or fate.get('shifted', False)
            or any(m > 0 for m in fate['missing']))


def describe_segment(number, fate):
    line = 'Note: segment %d (input lines %d-%d, setting %s): ' % (
        number, fate['first_line'], fate['last_line'], setting_text(fate['setting']))
    if fate['outcome'] != 'kept':
        return line + 'skipped: ' + fate['outcome']
    line += 'kept'
    active = fate['active_last_line'] - fate['active_first_line'] + 1
    parts = []
    for c in range(1, RECORDING_COLUMNS):      # the time column is not read
        m = fate['missing'][c]
        if m == 0:
            continue
        parts.append(COLUMN_NAMES[c] + (' throughout' if m >= active else ' %d' % m))
    if parts:
        line += '; missing in the active range: ' + ', '.join(parts)
    g = fate['glitch_rows']
    if g > 0:
        line += '; %d setting sample%s taken as a glitch' % (g, '' if g == 1 else 's')
    if fate['rehomed']:
        line += '; cut at an angle jump, lines %d-%d used' % (
            fate['active_first_line'], fate['active_last_line'])
    if fate.get('shifted', False):
        line += '; no phase on the displacement as read (below zero): phase found with it shifted to start at 0'
    return line


# notes of one skip reason beyond this many end in one line with the count
MAX_NOTES_PER_KIND = 10


def notes(fates, rows):
    """The note lines: a setting that changes on more than half the rows
    (the setting-analog warning) stands in for the notes of its skipped
    pieces of at most 5 rows; every skip reason gets at most
    MAX_NOTES_PER_KIND lines, then one line with the count of the rest."""
    analog = rows > 0 and len(fates) - 1 > 0.5 * rows
    lines = []
    counts = {}
    order = []
    for k, f in enumerate(fates):
        if not worth_a_notice(f):
            continue
        if f['outcome'] == 'kept':
            lines.append(describe_segment(k + 1, f))
            continue
        if analog and f['last_line'] - f['first_line'] + 1 <= 5:
            continue
        kind = 'skipped: ' + f['outcome']
        counts[kind] = counts.get(kind, 0) + 1
        if counts[kind] <= MAX_NOTES_PER_KIND:
            lines.append(describe_segment(k + 1, f))
        elif counts[kind] == MAX_NOTES_PER_KIND + 1:
            order.append(kind)
    for kind in order:
        more = counts[kind] - MAX_NOTES_PER_KIND
        lines.append('Note: %d more segment%s: %s' % (more, '' if more == 1 else 's', kind))
    return lines


def compute_cycle_profiles(rec, traces=None):
    """rec: 8 columns of n values (modified).  Returns (h columns, stroke, P,
    fates of the segments)."""
    n = len(rec[0])
    if n < 3:
        rec = [[] for _ in range(8)]
    else:
        rec = [c[1:n - 1] for c in rec]
    raw = [list(c) for c in rec]        # the values as read, for the notes
    s = first_known(rec[7])
    # the input line the stroke was read from (the trimmed first row was line 1)
    stroke_line = next((i + 2 for i, v in enumerate(rec[7]) if not is_nan(v)), 0)
    A = reference_range(rec[4])
    rec[4] = [div(v * s, A) for v in rec[4]]
    segs = merge_glitches(rec[1], split_segments(rec[1]))
    wset = list(rec[1])                 # glitch rows count as missing settings
    for _, _, glitch in segs:
        for i in glitch:
            wset[i] = NAN
    blocks = []
    fates = []
    for start, end, glitch in segs:
        fate = new_fate(start, end, known_mean(wset[start:end + 1]), len(glitch))
        fates.append(fate)
        info = {'segment': len(fates), 'rows': (start, end), 'fate': fate}
        if traces is not None:
            traces.append(info)
        if is_nan(fate['setting']):
            fate['outcome'] = 'setting missing'
            continue
        if fate['setting'] * 0.0006666666666666666 == 0.0:
            fate['outcome'] = 'setting 0'
            continue
        reason, first, last, cut = find_active_range(rec[2][start:end + 1],
                                                     rec[3][start:end + 1])
        if reason is not None:
            fate['outcome'] = reason
            continue
        a0 = start + first              # 0-based row of the first active sample
        La = last - first + 1
        fate['active_first_line'] = a0 + 2
        fate['active_last_line'] = a0 + La - 1 + 2
        fate['rehomed'] = cut
        active = range(a0, a0 + La)
        angle0 = first_known([rec[3][i] for i in active])
        if is_nan(angle0):
            fate['outcome'] = 'angle missing'
            continue
        rel = [rec[3][i] - angle0 for i in active]
        turns = [c_floor(v / 360.0) for v in rel]
        if 1.0 > nan_max(turns):
            fate['outcome'] = 'no complete revolution'
            continue
        if is_nan(s):
            fate['outcome'] = 'stroke missing'
            continue
        if s < 10.0 or s > 110.0:
            fate['outcome'] = 'stroke out of range (stroke %s on input line %d)' % (
                setting_text(s), stroke_line)
            continue
        # missing as read: a known displacement that its scale turns into
        # NaN (a zero range) is no missing sample
        if all(is_nan(raw[4][i]) for i in active):
            fate['outcome'] = 'displacement missing'
            continue
        med7 = nan_median([rec[6][i] for i in active])
        block_trace = {}
        B = segment_block(rec, wset, a0, La, s, med7, angle0, block_trace)
        if traces is not None:
            info.update(block_trace)
        fate['shifted'] = block_trace.get('shifted', False)
        if B is None:
            fate['outcome'] = 'no complete revolution'
            continue
        # the time column is not read: a missing time is nothing to note
        fate['missing'] = [0] + [sum(1 for i in active if is_nan(raw[c][i]))
                                 for c in range(1, RECORDING_COLUMNS)]
        blocks.append((B, fate))
    # A block whose velocity peak (of either half) lies on a row that was
    # missing before gap filling took a peak made up from its neighbours: its
    # segment is skipped and the table made again without it, until every
    # peak was measured.
    while True:
        h = stack_blocks([B for B, _ in blocks])
        measured = []
        for p, (B, fate) in enumerate(blocks):
            if peak_made_up(B[4], h[4][p * TABLE_BLOCK_ROWS:(p + 1) * TABLE_BLOCK_ROWS]):
                fate['outcome'] = 'velocity peak at an unmeasured phase'
            else:
                measured.append((B, fate))
        if len(measured) == len(blocks):
            break
        blocks = measured
    P = float(len(blocks))
    return h, s, P, fates


def stack_blocks(blocks):
    h = [[] for _ in range(8)]
    for B in blocks:
        for c in range(8):
            h[c].extend(B[c])
    for c in range(8):
        gap_fill(h[c])
    return h


def peak_made_up(unfilled, filled):
    """True when the first row of the largest |velocity| of a half (rows
    0-99, 100-199) was missing before gap filling."""
    half = TABLE_BLOCK_ROWS // 2
    for start in range(0, len(filled), half):
        peak = None
        for i in range(start, min(start + half, len(filled))):
            v = abs(filled[i])
            if is_nan(v):
                continue
            if peak is None or v > abs(filled[peak]):
                peak = i
        if peak is not None and is_nan(unfilled[peak]):
            return True
    return False


# ---------------------------------------------------------------------------
# Top-level analysis (shared part)

def block_analysis(h, stroke, P):
    R = len(h[0])
    starts = [i + 1 for i in range(R) if h[0][i] == 1.0]
    m = len(starts)
    bounds = [float(v) for v in starts] + [float(R + 1)]
    q = div(float(R), P)
    half_length = c_floor(q * 0.5)
    slope = 0.0
    offset = 0.0
    keys = ['peak_profile_1', 'peak_velocity_1', 'peak_displacement_1',
            'setting_mean_1', 'work_1', 'work_ratio_1', 'accel_peak_profile_1',
            'accel_peak_1', 'block_setting_1', 'peak_profile_2',
            'peak_velocity_2', 'peak_displacement_2', 'setting_mean_2',
            'work_2', 'work_ratio_2', 'accel_peak_profile_2', 'accel_peak_2',
            'block_setting_2', 'block_summary_median']
    vec = {k: [0.0] * m for k in keys}
    half_difference = 0.0
    setv, disp, vel, acc, prof = h[2], h[3], h[4], h[5], h[6]
    Pd = half_length
    P1 = int(Pd) if Pd >= 1.0 else 0
    Pi = int(Pd) if (Pd == Pd and not is_inf(Pd)) else 0
    sp = stroke * PI
    sk = stroke / 1000.0
    sk2 = sk * sk

    def block_rows(j):
        first = int(bounds[j])
        last = int(bounds[j + 1]) - 1
        L = 0 if first > last else last - first + 1
        return first - 1, L      # 0-based row of the block's first row, length

    def fit_rows(j):
        f0, L = block_rows(j)
        return [i for i in range(f0, f0 + L)
                if not is_nan(disp[i]) and not is_nan(vel[i]) and not is_nan(prof[i])]

    # the reference block: the first with at least 6 rows whose displacement,
    # velocity and profile are all known; block 1 when none has them
    ref = 0
    for j in range(m):
        if len(fit_rows(j)) >= 6:
            ref = j
            break
    if m > 0:
        known = fit_rows(ref)
        if len(known) == 0:
            # a fit on no rows has no answer: the baseline is unknown, not 0
            slope = NAN
            offset = NAN
        else:
            y = [prof[i] for i in known]
            slope, offset = fit_slope_offset([disp[i] for i in known],
                                             [vel[i] for i in known], y)
    for j in range(m):
        f0, L = block_rows(j)
        F = [prof[f0 + i] - (slope * disp[f0 + i] + offset) for i in range(L)]

        def Fat(i):
            return F[i] if 0 <= i < L else NAN

        g = [setv[f0 + i] / sp for i in range(L)]
        bsm = nan_mean([setv[f0 + i] for i in range(L)])
        if j == ref:
            dd = [F[k] - F[Pi + k] for k in range(5)]
            ee = [F[Pi - 6 + k] - F[L - 6 + k] for k in range(6)]
            half_difference = (nan_mean(dd) + nan_mean(ee)) * 0.25

        def peak(vals):
            if len(vals) == 0:
                return None
            vmax = nan_max(vals)
            for i, v in enumerate(vals):
                if v == vmax:
                    return i + 1
            return None

        h1 = range(f0, f0 + P1)
        h2 = range(f0 + Pi, f0 + L)
        p1 = peak([abs(vel[i]) for i in h1])
        p2 = peak([abs(vel[i]) for i in h2])
        p5 = peak([acc[i] for i in h1])
        p6 = peak([acc[i] for i in h2])
        if p1 is None:
            vec['peak_profile_1'][j] = NAN
            vec['peak_velocity_1'][j] = NAN
            vec['peak_displacement_1'][j] = NAN
        else:
            vec['peak_profile_1'][j] = nan_mean3(Fat(p1 - 2), Fat(p1 - 1), Fat(p1))
            vec['peak_velocity_1'][j] = vel[f0 + p1 - 1]
            vec['peak_displacement_1'][j] = disp[f0 + p1 - 1]
        vec['setting_mean_1'][j] = nan_mean(g[0:P1])
        vec['work_1'][j] = trapezoid_integral([disp[f0 + i] / 1000.0 for i in range(P1)],
                                              F[0:P1])
        vec['work_ratio_1'][j] = div(vec['work_1'][j],
                                     (vec['setting_mean_1'][j] * 19.739208802178716) * sk2)
        if p5 is None:
            vec['accel_peak_profile_1'][j] = NAN
            vec['accel_peak_1'][j] = NAN
        else:
            vec['accel_peak_profile_1'][j] = F[p5 - 1]
            vec['accel_peak_1'][j] = acc[f0 + p5 - 1]
        vec['block_setting_1'][j] = bsm
        if p2 is None:
            vec['peak_profile_2'][j] = NAN
            vec['peak_velocity_2'][j] = NAN
            vec['peak_displacement_2'][j] = NAN
        else:
            vec['peak_profile_2'][j] = nan_mean3(Fat(Pi + p2 - 2), Fat(Pi + p2 - 1),
                                                 Fat(Pi + p2))
            vec['peak_velocity_2'][j] = vel[f0 + Pi + p2 - 1]
            vec['peak_displacement_2'][j] = disp[f0 + Pi + p2 - 1]
        vec['setting_mean_2'][j] = nan_mean(g[Pi:L])
        vec['work_2'][j] = trapezoid_integral(
            [disp[f0 + Pi + i] / 1000.0 for i in range(L - Pi)],
            [-F[Pi + i] for i in range(L - Pi)])
        vec['work_ratio_2'][j] = div(vec['work_2'][j],
                                     (vec['setting_mean_2'][j] * 19.739208802178716) * sk2)
        if p6 is None:
            vec['accel_peak_profile_2'][j] = NAN
            vec['accel_peak_2'][j] = NAN
        else:
            vec['accel_peak_profile_2'][j] = F[Pi + p6 - 1]
            vec['accel_peak_2'][j] = acc[f0 + Pi + p6 - 1]
        vec['block_setting_2'][j] = bsm
        vec['block_summary_median'][j] = h[7][f0]
    return {'m': m, 'vec': vec, 'slope': slope, 'offset': offset,
            'half_difference': half_difference}


def profile_result(h, ba):
    R = len(h[0])
    v = ba['vec']
    Xs, Ys = joined_curve(v['peak_velocity_2'], v['peak_velocity_1'],
                          v['peak_profile_2'], v['peak_profile_1'])
    curve = interp_linear(Xs, Ys, h[4]) if R > 0 else []
    gap_fill(curve)      # in the table's 200-row blocks
    slope = ba['slope']
    offset = ba['offset']
    base = [slope * h[3][i] + offset for i in range(R)]
    resid = [(h[6][i] - curve[i]) - base[i] for i in range(R)]
    rows = []
    for i in range(0, R, 2):
        rows.append([h[0][i], h[1][i], h[2][i], h[3][i], h[4][i], h[5][i], h[6][i],
                     curve[i], base[i], resid[i], h[7][i]])
    return rows


def log_increments(peak_profile, peak_velocity):
    """ln|p + 0.1| and ln|v + 0.001| of every speed's half minus the same of
    the last earlier speed whose peak profile and peak velocity are both
    known; with no such speed, minus ln|0.1| and ln|0.001|."""
    lp = []
    lv = []
    prev = -1
    for j in range(len(peak_profile)):
        if prev < 0:
            p0 = c_log(abs(0.1))
            v0 = c_log(abs(0.001))
        else:
            p0 = c_log(abs(peak_profile[prev] + 0.1))
            v0 = c_log(abs(peak_velocity[prev] + 0.001))
        lp.append(c_log(abs(peak_profile[j] + 0.1)) - p0)
        lv.append(c_log(abs(peak_velocity[j] + 0.001)) - v0)
        if not is_nan(peak_profile[j]) and not is_nan(peak_velocity[j]):
            prev = j
    return lp, lv


def block_result(ba):
    m = ba['m']
    v = ba['vec']
    cs2, cs1 = joined_curve_lookup(v['peak_velocity_2'], v['peak_velocity_1'],
                                   v['peak_profile_2'], v['peak_profile_1'],
                                   v['block_setting_2'], v['block_setting_1'])
    # a half without its own peak point has no curve value at its speed
    for j in range(m):
        if is_nan(v['peak_velocity_1'][j]) or is_nan(v['peak_profile_1'][j]):
            cs1[j] = NAN
        if is_nan(v['peak_velocity_2'][j]) or is_nan(v['peak_profile_2'][j]):
            cs2[j] = NAN
    l1, l2 = log_increments(v['peak_profile_1'], v['peak_velocity_1'])
    l3, l4 = log_increments(v['peak_profile_2'], v['peak_velocity_2'])
    sc = [ba['offset'], ba['slope'], ba['half_difference']]
    table = []
    for j in range(m):
        table.append([v['peak_displacement_1'][j], v['block_setting_1'][j], cs1[j],
                      div(l1[j], l2[j]), v['setting_mean_1'][j], v['work_1'][j],
                      v['work_ratio_1'][j], v['accel_peak_1'][j],
                      v['accel_peak_profile_1'][j]] + sc + [v['block_summary_median'][j]])
    table.append([0.0] * 13)
    for j in range(m):
        table.append([v['peak_displacement_2'][j], -v['block_setting_2'][j], cs2[j],
                      div(l3[j], l4[j]), v['setting_mean_2'][j], v['work_2'][j],
                      v['work_ratio_2'][j], v['accel_peak_2'][j],
                      v['accel_peak_profile_2'][j]] + sc + [v['block_summary_median'][j]])
    _, perm = stable_sort_descend([row[1] for row in table])
    return [table[p - 1] for p in perm]


# ---------------------------------------------------------------------------
# Input and output

WS = ' \t\n\v\f\r'


def atof(s):
    """C atof in the classic locale: longest numeric prefix, else 0.0."""
    i = 0
    n = len(s)
    while i < n and s[i] in WS:
        i += 1
    start = i
    if i < n and s[i] in '+-':
        i += 1
    rest = s[i:].lower()
    neg = s[start:i] == '-'
    if rest.startswith('infinity'):
        return NEG_INF if neg else POS_INF
    if rest.startswith('inf'):
        return NEG_INF if neg else POS_INF
    if rest.startswith('nan'):
        # strtod returns a quiet NaN with the sign of the text
        v = struct.unpack('<d', bytes.fromhex('000000000000f87f'))[0]
        return -v if neg else v
    if rest.startswith('0x'):
        j = i + 2
        digits = ''
        seen = False
        while j < n and s[j] in '0123456789abcdefABCDEF':
            digits += s[j]
            j += 1
            seen = True
        frac = ''
        if j < n and s[j] == '.':
            k = j + 1
            while k < n and s[k] in '0123456789abcdefABCDEF':
                frac += s[k]
                k += 1
            if seen or frac:
                j = k
                seen = True
        if not seen:
            return -0.0 if neg else 0.0   # "0x" alone reads as 0
        text = '0x' + (digits or '0') + ('.' + frac if frac else '')
        if j < n and s[j] in 'pP':
            k = j + 1
            if k < n and s[k] in '+-':
                k += 1
            if k < n and s[k].isdigit():
                while k < n and s[k].isdigit():
                    k += 1
                text += s[j:k]
        v = float.fromhex(text)
        return -v if neg else v
    j = i
    while j < n and s[j].isdigit():
        j += 1
    nd = j - i
    if j < n and s[j] == '.':
        k = j + 1
        while k < n and s[k].isdigit():
            k += 1
        nd += k - j - 1
        j = k
    if nd == 0:
        return 0.0
    if j < n and s[j] in 'eE':
        k = j + 1
        if k < n and s[k] in '+-':
            k += 1
        if k < n and s[k].isdigit():
            while k < n and s[k].isdigit():
                k += 1
            j = k
    return float(s[start:j])


def strtok_tokens(line, first_delims, delims):
    toks = []
    i = 0
    n = len(line)
    d = first_delims
    while True:
        while i < n and line[i] in d:
            i += 1
        if i >= n:
            break
        j = i
        while j < n and line[j] not in d:
            j += 1
        toks.append(line[i:j])
        i = j + 1
        d = delims
    return toks


class InputError(Exception):
    pass


def read_matrix(path):
    with open(path, 'r', newline='') as f:
        lines = f.read().split('\n')
    # split('\n') keeps the text of each line without its line feed; a final
    # empty string stands for the end of the file after the last line feed
    lines = [ln + '\n' for ln in lines[:-1]] + ([lines[-1]] if lines[-1] else [])
    # Blank lines (spaces, tabs and line ends only) are ignored at the end of
    # the file and refused anywhere else: an empty line has no field at all.
    blank = ' \t\r\n'
    while lines and lines[-1].strip(blank) == '':
        lines.pop()
    for i, ln in enumerate(lines):
        if ln.strip(blank) == '':
            raise InputError('line %d is blank' % (i + 1))
    cols = 0
    for ln in lines:
        cols = len(strtok_tokens(ln, ', ', ','))
        if cols:
            break
    rows = len(lines)
    if rows < 5:
        raise InputError('fewer than 5 data lines')
    if cols > 8:
        raise InputError('more than 8 columns')
    mat = [[0.0] * rows for _ in range(cols)]
    for i, ln in enumerate(lines):
        toks = strtok_tokens(ln, ',', ',')
        if len(toks) < cols:
            raise InputError('line %d has fewer fields than columns' % (i + 1))
        for j in range(cols):
            mat[j][i] = atof(toks[j])
    return mat, rows, cols


def fmt(v):
    if v != v:
        b = bits(v)
        if b == 0xFFF8000000000000:
            s = '-nan(ind)'
        else:
            s = ('-' if b >> 63 else '') + 'nan'
            if not (b >> 51) & 1:
                s += '(snan)'
        return s.rjust(6)
    if v == POS_INF:
        return '   inf'
    if v == NEG_INF:
        return '  -inf'
    return '%6.4f' % v


def analyse_all(mat, cols, kinds=('profile', 'block'), traces=None):
    """Runs stage A once and the requested programs' analyses on it.  Returns
    ({kind: result rows}, note lines for standard error)."""
    n = len(mat[0]) if cols else 0
    rec = [list(mat[c]) if c < cols else [0.0] * n for c in range(8)]
    h, stroke, P, fates = compute_cycle_profiles(rec, traces)
    ba = block_analysis(h, stroke, P)
    results = {}
    for kind in kinds:
        results[kind] = profile_result(h, ba) if kind == 'profile' else block_result(ba)
    return results, notes(fates, max(n - 2, 0))


def analyse(kind, mat, cols, traces=None):
    return analyse_all(mat, cols, (kind,), traces)[0][kind]


def write_result(path, rows):
    with open(path, 'w', newline='') as f:
        for row in rows:
            f.write(','.join(fmt(v) for v in row) + '\n')


def main(argv):
    if len(argv) != 4 or argv[1] not in ('profile', 'block'):
        sys.stderr.write('usage: reference_analysis.py {profile|block} in.txt out.txt\n')
        return 2
    try:
        mat, rows, cols = read_matrix(argv[2])
    except (OSError, InputError) as err:
        # the programs print their refusals on standard output
        sys.stdout.write('refused: %s\n' % err)
        return 1
    results, lines = analyse_all(mat, cols, (argv[1],))
    write_result(argv[3], results[argv[1]])
    for line in lines:
        sys.stderr.write(line + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
