#!/usr/bin/env python3
"""Differential check: runs profile-analyser and block-analyser and the Python
reference on simulated and hand-made recordings and compares the output files
byte for byte, the notes on standard error line for line, and the exit codes.

Usage: compare.py --profile BIN --block BIN --sim BIN [--set quick|full]
                  [--workdir DIR] [--only NAME] [--keep]
Exit code 0 when every output is identical, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_analysis as ref  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.normpath(os.path.join(HERE, '..', '..', 'examples', 'example.txt'))
CASES_DIR = os.path.join(HERE, 'cases')

# Small simulated recordings: low sample rates keep the Python side quick
# (the phase search evaluates 172 model curves per kept segment).
BASE = ['--sample-rate', '30', '--revs', '3', '--settings', '375,750,1500',
        '--idle', '0.5', '--ramp', '0.5', '--decimals', '4']


def sim_case(name, *extra, base=BASE):
    return (name, 'sim', list(base) + list(extra))


QUICK = [
    ('example', 'file', EXAMPLE),
    sim_case('linear-seed1', '--seed', '1'),
    sim_case('digressive-gas-stiffness-dropout', '--seed', '5', '--law', 'digressive',
             '--c1', '2', '--c2', '0.4', '--knee', '120', '--gas', '200',
             '--stiffness', '0.5', '--dropout', '0.05'),
    sim_case('asymmetric-crlf-spaces', '--seed', '6', '--law', 'asymmetric',
             '--crlf', '--spaces'),
    sim_case('stroke-10-short', '--seed', '11', '--stroke', '10', '--rows', '400'),
    sim_case('one-rev-single-speed', '--seed', '9', '--revs', '1',
             '--settings', '1500', base=['--sample-rate', '60', '--decimals', '4']),
    ('seven-columns', 'derive', ('linear-seed1', 'drop_col8')),
    ('nan-angle-rows', 'derive', ('linear-seed1', 'nan_angle')),
    ('negative-settings', 'derive', ('linear-seed1', 'negate_setting')),
    # a sensor offset puts every displacement below zero: the phase search
    # finds a phase only on the samples shifted to start at 0
    sim_case('displacement-below-zero', '--seed', '37', '--disp-offset', '-120'),
]

FULL = QUICK + [
    sim_case('linear-seed2', '--seed', '2'),
    sim_case('linear-seed3', '--seed', '3', '--disp-noise', '0.05'),
    sim_case('power', '--seed', '4', '--law', 'power', '--c', '3', '--n', '0.6'),
    sim_case('power-steep', '--seed', '14', '--law', 'power', '--c', '0.02', '--n', '1.7'),
    sim_case('digressive', '--seed', '15', '--law', 'digressive'),
    sim_case('asymmetric-gas', '--seed', '16', '--law', 'asymmetric', '--gas', '80',
             '--c-rebound', '2.5', '--c-compression', '0.5'),
    sim_case('stiffness-only', '--seed', '17', '--stiffness', '1.5', '--c', '0.2'),
    sim_case('dropout-heavy', '--seed', '18', '--dropout', '0.3'),
    sim_case('dropout-total', '--seed', '19', '--dropout', '1'),
    sim_case('crlf', '--seed', '20', '--crlf'),
    sim_case('spaces', '--seed', '21', '--spaces'),
    sim_case('revs-1', '--seed', '22', '--revs', '1'),
    sim_case('revs-2', '--seed', '23', '--revs', '2'),
    sim_case('revs-1.5', '--seed', '24', '--revs', '1.5'),
    sim_case('single-speed', '--seed', '25', '--settings', '750'),
    sim_case('single-speed-no-idle', '--seed', '26', '--settings', '1500', '--idle', '0'),
    sim_case('stroke-10', '--seed', '27', '--stroke', '10'),
    sim_case('stroke-110', '--seed', '28', '--stroke', '110'),
    sim_case('stroke-9.9', '--seed', '29', '--stroke', '9.9'),
    sim_case('stroke-110.5', '--seed', '30', '--stroke', '110.5'),
    sim_case('short-300', '--seed', '31', '--rows', '300'),
    sim_case('short-150', '--seed', '32', '--rows', '150'),
    sim_case('short-60', '--seed', '33', '--rows', '60'),
    sim_case('two-decimals', '--seed', '34', '--decimals', '2'),
    sim_case('zero-decimals', '--seed', '35', '--decimals', '0'),
    sim_case('disp-gain-offset', '--seed', '36', '--disp-gain', '-1.3',
             '--disp-offset', '40'),
    sim_case('disp-gain-zero', '--seed', '37', '--disp-gain', '0'),
    sim_case('high-speeds', '--seed', '38', '--settings', '2250,3000', '--sample-rate', '60'),
    sim_case('many-speeds', '--seed', '39', '--settings', '300,600,900,1200,1500,1800',
             '--revs', '2', '--sample-rate', '25'),
    sim_case('fast-sampling-one-speed', '--seed', '40', '--settings', '1500',
             '--sample-rate', '150', '--revs', '3'),
    sim_case('no-noise', '--seed', '41', '--disp-noise', '0', '--force-noise', '0',
             '--temp-noise', '0'),
    sim_case('header', '--seed', '42', '--header'),
    ('seven-columns-b', 'derive', ('power', 'drop_col8')),
    ('nan-setting-rows', 'derive', ('linear-seed2', 'nan_setting')),
    ('nan-angle-first-active', 'derive', ('single-speed', 'nan_angle_early')),
    ('constant-setting', 'derive', ('linear-seed2', 'constant_setting')),
    ('negative-settings-b', 'derive', ('digressive', 'negate_setting')),
    ('negative-rate', 'derive', ('linear-seed2', 'negate_rate')),
    ('nan-displacement-third', 'derive', ('linear-seed2', 'nan_disp_third')),
    ('nan-stroke', 'derive', ('linear-seed2', 'nan_stroke')),
    ('trailing-comma', 'derive', ('linear-seed2', 'trailing_comma')),
    ('trailing-blank-lines', 'derive', ('linear-seed2', 'trailing_blank')),
    ('angle-wrapping-encoder', 'derive', ('linear-seed2', 'wrap_angle')),
    ('four-lines', 'derive', ('linear-seed2', 'four_lines')),
    ('nine-columns', 'derive', ('linear-seed2', 'nine_columns')),
    ('short-line', 'derive', ('linear-seed2', 'short_line')),
    ('seven-columns-trailing-comma', 'derive', ('linear-seed2', 'seven_trailing_comma')),
    ('extra-fields', 'derive', ('linear-seed2', 'extra_fields')),
    ('space-separated-first-line', 'derive', ('linear-seed2', 'space_first_line')),
    ('crlf-trailing-blank', 'derive', ('crlf', 'crlf_trailing_blank')),
    ('odd-tokens', 'derive', ('linear-seed2', 'odd_tokens')),
    ('duplicated-rows', 'derive', ('single-speed', 'duplicate_rows')),
    ('repeated-segment', 'derive', ('single-speed', 'repeat_segment')),
    ('setting-jitter', 'derive', ('short-150', 'setting_jitter')),
    ('setting-small-jitter', 'derive', ('linear-seed2', 'setting_small_jitter')),
    ('angle-jump-late', 'derive', ('single-speed', 'angle_jump_late')),
    ('angle-jump-early', 'derive', ('single-speed', 'angle_jump_early')),
    ('zero-rate-tail', 'derive', ('linear-seed2', 'zero_rate_tail')),
    ('inf-values', 'derive', ('linear-seed2', 'inf_values')),
    ('nan-displacement-sprinkle', 'derive', ('linear-seed2', 'nan_disp_sprinkle')),
    ('nan-summary-segment', 'derive', ('linear-seed2', 'nan_summary_segment')),
    ('stroke-from-second-row', 'derive', ('linear-seed2', 'stroke_rows')),
    ('stroke-second-row-9.9', 'derive', ('linear-seed2', 'stroke_row2_small')),
    ('leading-blank-line', 'derive', ('linear-seed2', 'leading_blank')),
    ('blank-line-inside', 'derive', ('linear-seed2', 'middle_blank')),
]

# Missing samples, setting glitches and encoder re-homes (docs/missing-samples.md).
# A single nan in each channel at four places of the second speed:
FULL += [('nan-%s-%s' % (field, pos), 'derive', ('linear-seed2', 'nan:%s:%s:1' % (field, pos)))
         for field in ('setting', 'rate', 'angle', 'displacement', 'force', 'temperature')
         for pos in ('first', 'settle', 'mid', 'last')]
# the time column is not read: a missing time is no missing sample
FULL += [('nan-time-mid', 'derive', ('linear-seed2', 'nan:time:mid:1'))]
FULL += [
    # one channel lost throughout the first speed (the reference block moves
    # on when it is the force) or the second
    ('setting-missing-first-speed', 'derive', ('linear-seed2', 'throughout:setting:0')),
    ('rate-missing-first-speed', 'derive', ('linear-seed2', 'throughout:rate:0')),
    ('angle-missing-first-speed', 'derive', ('linear-seed2', 'throughout:angle:0')),
    ('displacement-missing-first-speed', 'derive', ('linear-seed2', 'throughout:displacement:0')),
    ('force-missing-first-speed', 'derive', ('linear-seed2', 'throughout:force:0')),
    ('temperature-missing-first-speed', 'derive', ('linear-seed2', 'throughout:temperature:0')),
    ('force-missing-second-speed', 'derive', ('linear-seed2', 'throughout:force:1')),
    # the only speed's peak points are missing: the curve has no answer
    ('force-missing-only-speed', 'derive', ('single-speed', 'throughout:force:0')),
    ('setting-missing-everywhere', 'derive', ('linear-seed2', 'fill:setting:nan')),
    ('stroke-missing-everywhere', 'derive', ('linear-seed2', 'fill:stroke:nan')),
    ('displacement-missing-middle-third', 'derive', ('linear-seed2', 'nan_third:1')),
    # isolated dropouts: 1 in 1000 per channel, 1 in 5000 whole rows
    sim_case('dropout-source', '--seed', '50', '--sample-rate', '200'),
    ('dropouts-per-channel', 'derive', ('dropout-source', 'dropouts:1:1000')),
    ('dropouts-whole-rows', 'derive', ('dropout-source', 'dropouts:3:5000:rows')),
    # setting glitches: inside a speed, inside the first one, of two segments,
    # with a missing sample in it, in the ramp; six rows are no glitch
    ('glitch-one-row', 'derive', ('linear-seed2', 'glitch:1:20:0.0000')),
    ('glitch-first-speed', 'derive', ('linear-seed2', 'glitch:0:30:1500.0000/1500.0000/1500.0000')),
    ('glitch-two-values', 'derive', ('linear-seed2', 'glitch:2:10:0.0000/2250.0000')),
    ('glitch-with-nan', 'derive', ('linear-seed2', 'glitch:1:40:0.0000/nan')),
    ('glitch-in-ramp', 'derive', ('linear-seed2', 'glitch:1:-3:375.0000')),
    ('six-rows-no-glitch', 'derive', ('linear-seed2', 'glitch:1:20:0/0/0/0/0/0')),
    ('nan-setting-after-speed', 'derive', ('linear-seed2', 'nan_setting_after:1')),
    # encoder re-homes before settling and 1.5 turns after it: the rest of
    # five turns is kept, the rest of three wraps too seldom
    sim_case('five-turns', '--seed', '51', '--revs', '5'),
    ('rehome-before-settling', 'derive', ('five-turns', 'rehome:1:before')),
    ('rehome-after-settling', 'derive', ('five-turns', 'rehome:1:after')),
    ('rehome-after-settling-three-turns', 'derive', ('linear-seed2', 'rehome:1:after')),
    ('rehome-across-settling', 'derive', ('five-turns', 'rehome:1:across')),
    # no setting known before the first speed's sixth row: nothing to differ from
    ('nan-setting-leading', 'derive', ('linear-seed2', 'nan_lead:setting:0:5')),
    # a constant displacement has a zero range: scaled, it is 0/0
    ('displacement-constant', 'derive', ('linear-seed2', 'fill:displacement:0.0000')),
    # the rate is known up to the settled row only: the speed's velocity and
    # curve columns have nothing to be filled from
    ('rate-missing-after-settling', 'derive', ('linear-seed2', 'nan_after_settle:rate:1')),
]


# --- hand-made variants of a simulated recording -------------------------

def _rows(text):
    return [ln.split(',') for ln in text.splitlines()]


def _join(rows):
    return ''.join(','.join(r) + '\n' for r in rows)


FIELDS = {'time': 0, 'setting': 1, 'rate': 2, 'angle': 3, 'displacement': 4, 'force': 5,
          'temperature': 6, 'stroke': 7}


def _speeds(rows):
    """(first, last) line indices of every run of one non-zero setting."""
    out = []
    i = 0
    while i < len(rows):
        v = float(rows[i][1])
        j = i
        while j + 1 < len(rows) and float(rows[j + 1][1]) == v:
            j += 1
        if v != 0.0:
            out.append((i, j))
        i = j + 1
    return out


def _settle_row(rows, first, last):
    """First line of a speed whose rate is within 5 % of its last rate."""
    e = float(rows[last][2])
    return next(i for i in range(first, last + 1)
                if abs(float(rows[i][2]) - e) <= 0.05 * e)


def _position(rows, speed, pos):
    first, last = _speeds(rows)[speed]
    settle = _settle_row(rows, first, last)
    return {'first': first, 'settle': settle, 'mid': (settle + last) // 2,
            'last': last}[pos]


def derive_defect(rows, how):
    """Missing samples, glitches and re-homes, written 'kind:arg:...'; speeds
    are counted from 0 in recording order, fields are named as in FIELDS."""
    kind, *arg = how.split(':')
    n = len(rows)

    def blank(field, lines, text='nan'):
        for i in lines:
            rows[i][FIELDS[field]] = text

    if kind == 'nan':                  # nan:field:first|settle|mid|last:speed
        blank(arg[0], [_position(rows, int(arg[2]), arg[1])])
    elif kind == 'throughout':         # throughout:field:speed
        first, last = _speeds(rows)[int(arg[1])]
        blank(arg[0], range(first, last + 1))
    elif kind == 'nan_after_settle':   # nan_after_settle:field:speed
        first, last = _speeds(rows)[int(arg[1])]
        blank(arg[0], range(_settle_row(rows, first, last) + 1, last + 1))
    elif kind == 'nan_lead':           # nan_lead:field:speed:rows into it
        blank(arg[0], range(_speeds(rows)[int(arg[1])][0] + int(arg[2])))
    elif kind == 'fill':               # fill:field:text, on every line
        blank(arg[0], range(n), arg[1])
    elif kind == 'dropouts':           # dropouts:seed:1-in-N[:rows]
        import random
        rnd = random.Random(int(arg[0]))
        rate = 1.0 / float(arg[1])
        for r in rows:
            if len(arg) > 2:           # every channel of the row at once
                if rnd.random() < rate:
                    r[:] = ['nan'] * len(r)
            else:
                for f in FIELDS.values():
                    if rnd.random() < rate:
                        r[f] = 'nan'
    elif kind == 'glitch':             # glitch:speed:rows after settling:v1/v2/...
        first, last = _speeds(rows)[int(arg[0])]
        at = _settle_row(rows, first, last) + int(arg[1])
        for k, v in enumerate(arg[2].split('/')):
            rows[at + k][1] = v
    elif kind == 'rehome':             # rehome:speed:before|across|after
        first, last = _speeds(rows)[int(arg[0])]
        settle = _settle_row(rows, first, last)
        if arg[1] == 'before':         # the counter jumps back by 10 turns in the ramp
            cut, back = (first + settle) // 2, 3600.0
        elif arg[1] == 'across':       # ... from the ramp to past the settled row,
            cut, back = settle + 1, 3600.0   # with no angle known between
            blank('angle', [settle - 1, settle])
        else:                          # it restarts from 0 1.5 turns after settling
            a0 = float(rows[settle][3])
            cut = next(i for i in range(settle, last + 1) if float(rows[i][3]) >= a0 + 540.0)
            back = float(rows[cut][3])
        for i in range(cut, last + 1):
            rows[i][3] = '%.4f' % (float(rows[i][3]) - back)
    elif kind == 'nan_setting_after':  # nan_setting_after:speed (first idle line)
        blank('setting', [_speeds(rows)[int(arg[0])][1] + 1])
    elif kind == 'nan_third':          # nan_third:k, displacement of a whole third
        c = (n - 2) // 3               # of the rows left when the first and last go
        blank('displacement', range(1 + int(arg[0]) * c, 1 + (int(arg[0]) + 1) * c))
    else:
        raise ValueError(how)
    return _join(rows)


def derive(text, how):
    rows = _rows(text)
    n = len(rows)
    if ':' in how:
        return derive_defect(rows, how)
    if how == 'drop_col8':
        return _join([r[:7] for r in rows])
    if how == 'nan_angle':
        for i in range(n // 3, n // 3 + 5):
            rows[i][3] = 'nan'
        return _join(rows)
    if how == 'nan_angle_early':
        for i in range(len(rows)):
            if float(rows[i][1]) != 0.0:
                for k in range(i, i + 40):
                    rows[k][3] = 'nan'
                break
        return _join(rows)
    if how == 'nan_setting':
        for i in range(n // 2, n // 2 + 3):
            rows[i][1] = 'nan'
        return _join(rows)
    if how == 'constant_setting':
        for r in rows:
            r[1] = '1500.0000'
        return _join(rows)
    if how == 'negate_setting':
        for r in rows:
            r[1] = '-' + r[1] if not r[1].startswith('-') else r[1][1:]
        return _join(rows)
    if how == 'negate_rate':
        for r in rows:
            r[2] = '-' + r[2] if not r[2].startswith('-') else r[2][1:]
        return _join(rows)
    if how == 'nan_disp_third':
        for i in range(1, n // 3 + 2):
            rows[i][4] = 'nan'
        return _join(rows)
    if how == 'nan_stroke':
        rows[1][7] = 'nan'
        return _join(rows)
    if how == 'trailing_comma':
        return _join([r + [''] for r in rows])
    if how == 'trailing_blank':
        return _join(rows) + '\n\n'
    if how == 'wrap_angle':
        for r in rows:
            r[3] = '%.4f' % (float(r[3]) % 360.0)
        return _join(rows)
    if how == 'four_lines':
        return _join(rows[:4])
    if how == 'nine_columns':
        return _join([r + ['1.0'] for r in rows])
    if how == 'short_line':
        rows[n // 2] = rows[n // 2][:5]
        return _join(rows)
    if how == 'seven_trailing_comma':
        return _join([r[:7] + [''] for r in rows])
    if how == 'extra_fields':
        return _join([rows[0]] + [r + ['7', '8.5'] for r in rows[1:]])
    if how == 'space_first_line':
        return ' '.join(rows[0]) + '\n' + _join(rows[1:])
    if how == 'nan_disp_sprinkle':
        idx = [i for i, r in enumerate(rows) if float(r[1]) != 0.0]
        for i in idx[len(idx) // 2: len(idx) // 2 + 3]:
            rows[i][4] = 'nan'
        return _join(rows)
    if how == 'nan_summary_segment':
        idx = [i for i, r in enumerate(rows) if float(r[1]) != 0.0]
        for i in idx:
            if float(rows[i][1]) == float(rows[idx[-1]][1]):
                rows[i][6] = 'nan'
        return _join(rows)
    if how == 'stroke_rows':
        rows[0][7] = '9'
        for r in rows[2:]:
            r[7] = '200'
        return _join(rows)
    if how == 'stroke_row2_small':
        rows[1][7] = '9.9'
        return _join(rows)
    if how == 'leading_blank':
        return '\n' + _join(rows)
    if how == 'middle_blank':
        return _join(rows[:n // 2]) + ' \t\n' + _join(rows[n // 2:])
    if how == 'crlf_trailing_blank':
        return text + '\r\n\r\n'
    if how == 'odd_tokens':
        odd = ['2.5e1x', '0x1.9p4', '   25.05', '+25.1', '25.;', '2.51E+1', '-nan',
               'inf', '0x19', '.251e2']
        for k, tok in enumerate(odd):
            rows[n // 2 + 7 * k][6] = tok
        rows[n // 2 + 3][5] = '-nan'
        rows[n // 2 + 4][5] = 'NaN'
        rows[n // 2 + 5][0] = 'abc'
        return _join(rows)
    if how == 'duplicate_rows':
        return _join([r for r in rows for _ in (0, 1)])
    if how == 'repeat_segment':
        seg = [r for r in rows if float(r[1]) != 0.0]
        idle = [r for r in rows if float(r[1]) == 0.0]
        return _join(idle[:20] + seg + idle[:20] + seg + idle[:20])
    if how == 'setting_jitter':
        for i, r in enumerate(rows):
            if float(r[1]) != 0.0:
                r[1] = '%.4f' % (float(r[1]) + (0.002 if i % 2 else 0.0))
        return _join(rows)
    if how == 'setting_small_jitter':
        for i, r in enumerate(rows):
            r[1] = '%.4f' % (float(r[1]) + 0.0009 * (i % 3))
        return _join(rows)
    if how in ('angle_jump_late', 'angle_jump_early'):
        idx = [i for i, r in enumerate(rows) if float(r[1]) != 0.0]
        cut = idx[len(idx) * 3 // 4] if how == 'angle_jump_late' else idx[3]
        for i in idx:
            if i >= cut:
                rows[i][3] = '%.4f' % (float(rows[i][3]) - 720.0)
        return _join(rows)
    if how == 'zero_rate_tail':
        idx = [i for i, r in enumerate(rows) if float(r[1]) != 0.0]
        idx = [i for i in idx if float(rows[i][1]) == float(rows[idx[0]][1])]
        rows[idx[-1]][2] = '0'
        return _join(rows)
    if how == 'inf_values':
        rows[n // 2][5] = 'inf'
        rows[n // 2 + 1][6] = '-inf'
        rows[n // 4][5] = '1e308'
        rows[n // 4 + 1][5] = '-1e308'
        return _join(rows)
    raise ValueError(how)


# --- running -------------------------------------------------------------

# " (see angle-wraps)" after a skip reason: the check that explains it
SEE_CHECK = re.compile(r' \(see [a-z-]+\)$')


def notes_only(lines):
    """The programs' notes as the reference writes them: the plausibility
    warnings that follow the notes, and the checks a skipped segment's note
    names, are the programs' own (the reference has no checks)."""
    return [SEE_CHECK.sub('', line) for line in lines if line.startswith('Note: ')]


def run_program(binary, inp, out, threads=None):
    """Returns the exit code and the lines the program wrote on standard error."""
    if os.path.exists(out):
        os.remove(out)
    env = dict(os.environ)
    if threads is not None:
        env['OMP_NUM_THREADS'] = str(threads)
    p = subprocess.run([binary, inp, out], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=600, env=env)
    return p.returncode, p.stderr.decode(errors='replace').splitlines()


def run_reference(inp, outs):
    """Writes the reference's result of each program (outs: {kind: path});
    returns the exit code and the notes both programs print."""
    for out in outs.values():
        if os.path.exists(out):
            os.remove(out)
    try:
        mat, _rows_, cols = ref.read_matrix(inp)
    except ref.InputError:
        return 1, []
    results, notes = ref.analyse_all(mat, cols, tuple(outs))
    for kind, out in outs.items():
        ref.write_result(out, results[kind])
    return 0, notes


def read_or_none(path):
    if not os.path.exists(path):
        return None
    with open(path, 'rb') as f:
        return f.read()


def first_line_difference(la, lb):
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else '<missing>'
        y = lb[i] if i < len(lb) else '<missing>'
        if x != y:
            return i + 1, x, y
    return None


def first_difference(a, b):
    la = (a or b'').decode(errors='replace').split('\n')
    lb = (b or b'').decode(errors='replace').split('\n')
    return first_line_difference(la, lb)


def random_cases(count, seed):
    """Random simulator configurations (a broader sweep than the fixed list)."""
    import random
    rnd = random.Random(seed)
    out = []
    for k in range(count):
        nset = rnd.randint(1, 4)
        settings = ','.join(str(rnd.choice([150, 300, 375, 600, 750, 1000, 1500, 2250, 3000]))
                            for _ in range(nset))
        args = ['--seed', str(rnd.randint(1, 10 ** 6)),
                '--sample-rate', str(rnd.choice([12, 20, 30, 45, 60])),
                '--settings', settings,
                '--revs', rnd.choice(['1', '1.3', '2', '2.5', '3', '4']),
                '--idle', rnd.choice(['0', '0.3', '1']),
                '--ramp', rnd.choice(['0', '0.2', '0.5', '1.5']),
                '--stroke', rnd.choice(['10', '25', '60', '100', '110', '47.3']),
                '--law', rnd.choice(['linear', 'power', 'digressive', 'asymmetric']),
                '--c', rnd.choice(['0.1', '1', '4']),
                '--n', rnd.choice(['0.5', '1', '1.5']),
                '--gas', rnd.choice(['0', '50', '-30', '400']),
                '--stiffness', rnd.choice(['0', '0.2', '3']),
                '--disp-gain', rnd.choice(['1', '0.5', '2', '-1']),
                '--disp-offset', rnd.choice(['0', '10', '-55']),
                '--disp-noise', rnd.choice(['0', '0.01', '0.3', '2']),
                '--force-noise', rnd.choice(['0', '1', '20']),
                '--dropout', rnd.choice(['0', '0', '0.01', '0.2']),
                '--decimals', rnd.choice(['1', '2', '4', '6'])]
        if rnd.random() < 0.2:
            args += ['--rows', str(rnd.randint(40, 500))]
        if rnd.random() < 0.2:
            args += ['--crlf']
        if rnd.random() < 0.2:
            args += ['--spaces']
        out.append(('random-%d-%d' % (seed, k), 'sim', args))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--profile', required=True)
    ap.add_argument('--block', required=True)
    ap.add_argument('--sim', required=True)
    ap.add_argument('--set', choices=['quick', 'full'], default='quick')
    ap.add_argument('--workdir')
    ap.add_argument('--only')
    ap.add_argument('--keep', action='store_true')
    ap.add_argument('--random', type=int, default=0,
                    help='add this many random simulator configurations')
    ap.add_argument('--random-seed', type=int, default=1)
    ap.add_argument('--threads', default='',
                    help='comma-separated OMP_NUM_THREADS values to run the '
                         'programs with (default: the environment as it is)')
    ap.add_argument('--cases', action='store_true',
                    help='also compare every recording under cases/')
    args = ap.parse_args()

    work = args.workdir or tempfile.mkdtemp(prefix='rig-diff-')
    os.makedirs(work, exist_ok=True)
    cases = QUICK if args.set == 'quick' else FULL
    if args.cases and os.path.isdir(CASES_DIR):
        for fn in sorted(os.listdir(CASES_DIR)):
            if fn.endswith('.txt'):
                cases = cases + [('cases/' + fn, 'file', os.path.join(CASES_DIR, fn))]
    cases = cases + random_cases(args.random, args.random_seed)
    thread_counts = [int(t) for t in args.threads.split(',') if t] or [None]
    generated = {}
    passed = failed = 0
    for name, kind, entry in cases:
        if args.only and args.only != name:
            continue
        inp = os.path.join(work, name.replace('/', '_') + '.txt')
        if kind == 'file':
            shutil.copyfile(entry, inp)
        elif kind == 'sim':
            p = subprocess.run([args.sim] + entry + [inp], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            if p.returncode != 0:
                if name.startswith('random-'):
                    continue      # the simulator refused this random combination
                raise RuntimeError('rig-sim failed for ' + name)
        else:
            src, how = entry
            if src not in generated:
                source_args = next(c for c in cases if c[0] == src)[2]
                tmp = os.path.join(work, src + '.src.txt')
                subprocess.run([args.sim] + source_args + [tmp], check=True,
                               stdout=subprocess.DEVNULL)
                with open(tmp) as f:
                    generated[src] = f.read()
            with open(inp, 'w', newline='') as f:
                f.write(derive(generated[src], how))
        if kind == 'sim':
            with open(inp, newline='') as f:
                generated[name] = f.read()
        progs = (('profile', args.profile), ('block', args.block))
        outs = {prog: inp[:-4] + '.' + prog + '.ref.out' for prog, _ in progs}
        rc_r, notes_r = run_reference(inp, outs)
        for prog, binary in progs:
            out_c = inp[:-4] + '.' + prog + '.cpp.out'
            b = read_or_none(outs[prog])
            problems = []
            # the C++ result must not depend on the thread count either
            for threads in thread_counts:
                rc_c, lines_c = run_program(binary, inp, out_c, threads)
                notes_c = notes_only(lines_c)
                a = read_or_none(out_c)
                if rc_c != rc_r:
                    problems.append('exit code: cpp %d, ref %d' % (rc_c, rc_r))
                if a != b:
                    d = first_difference(a, b)
                    problems.append('output line %d\n       cpp: %s\n       ref: %s' % d
                                    if d else 'output file: cpp %s, ref %s' % (
                                        'present' if a is not None else 'missing',
                                        'present' if b is not None else 'missing'))
                if notes_c != notes_r:
                    problems.append('standard error line %d\n       cpp: %s\n       ref: %s'
                                    % first_line_difference(notes_c, notes_r))
                if problems:
                    if threads is not None:
                        problems.insert(0, '(OMP_NUM_THREADS=%d)' % threads)
                    break
            lines = len(a.split(b'\n')) - 1 if a else 0
            if not problems:
                passed += 1
                print('PASS %-36s %-7s exit %d, %d lines, %d notes' % (
                    name, prog, rc_c, lines, len(notes_c)))
            else:
                failed += 1
                print('FAIL %-36s %-7s' % (name, prog))
                for problem in problems:
                    print('     ' + problem)
            sys.stdout.flush()
    print('%d passed, %d failed' % (passed, failed))
    if not args.keep and not args.workdir:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
