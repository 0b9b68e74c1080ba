#!/usr/bin/env python3
"""A production day with rig-report's limits: 50 simulated dampers judged
against a reference (golden) damper at 10 %.

  production_limits.py RIG_REPORT RIG_SIM

The units differ from the reference in their noise and dropouts, and some in
their law (softer or stiffer in one half or both), in a speed they never ran,
a speed that is skipped (its displacement lost) or a speed whose force was
lost. From the simulated law alone the test knows which halves must pass and
which must fail or be missing. It checks that

- the summary's verdicts are those, and that every verdict follows from the
  summary's own numbers as shown (compared as decimals, not as floats);
- the page shows the same verdict for every half, band and recording;
- the exit status of the run over all units is 3, and that of each unit run
  alone is 0 when the unit passes and 3 when it fails.
"""

import csv
import html
import os
import random
import re
import subprocess
import sys
import tempfile
from decimal import Decimal

TOLERANCE = 10
SETTINGS = [750, 1500, 375]
# Settings as the analysis reports them: the slider speed of a stroke of
# 100, rounded (750 / 1500 x 2 pi x 50 = 157.08).
SETTING_VALUES = {750: "157.0000", 1500: "314.0000", 375: "79.0000"}
# No gas force and no spring: a unit whose law is 20 % stiffer then makes 20 %
# more force at its peak velocity, which is what the limits judge.
BASE = ["--revs", "5", "--idle", "0.5", "--sample-rate", "150", "--dropout", "0.002"]
C = 2.0
# Law factors of a unit against the reference: at least 5 % inside or 9 %
# outside the 10 % band, so that the noise cannot move a half across its
# limit. The two halves of a unit differ by at most 0.15: the baseline is
# fitted on the first speed, and a law that differs more between the halves
# moves it (0.8 against 1.2 moved the slowest speed's peak force by 6 %).
FACTORS = [0.80, 0.95, 1.0, 1.0, 1.05, 1.20]
MOST_ASYMMETRY = 0.15


def simulate(rig_sim, path, seed, settings, options):
    subprocess.run([rig_sim, "--seed", str(seed), "--settings", ",".join(map(str, settings)), *BASE, *options, path],
                   check=True)


def make_units(rig_sim, folder):
    """Writes the units; returns {path: {(setting_value, half): expected verdict}}."""
    rng = random.Random(2026)
    expected = {}
    for k in range(50):
        path = os.path.join(folder, f"unit-{k + 1:02d}.txt")
        rebound = rng.choice(FACTORS)
        compression = rebound
        if rng.random() < 0.5:
            compression = rng.choice([f for f in FACTORS if abs(f - rebound) <= MOST_ASYMMETRY + 1e-9])
        options = ["--law", "asymmetric", "--c-rebound", str(C * rebound), "--c-compression", str(C * compression)]
        settings = list(SETTINGS)
        rng.shuffle(settings)
        lost, skipped, never = None, None, None
        defect = rng.random()
        if defect < 0.1:
            never = settings.pop()
        elif defect < 0.2:
            skipped = settings[-1]
            options += ["--missing", f"displacement:throughout:{len(settings)}"]
        elif defect < 0.3:
            # Not the first speed: the baseline is fitted on that one, and
            # without its force every speed would lose its peak force.
            lost = settings[1]
            options += ["--missing", "force:throughout:2"]
        simulate(rig_sim, path, 100 + k, settings, options)
        verdicts = {}
        for s in SETTINGS:
            for half, factor in ((1, rebound), (2, compression)):
                value = ("-" if half == 2 else "") + SETTING_VALUES[s]
                if s in (never, skipped):
                    verdicts[(value, str(half))] = "missing"
                elif s == lost:
                    verdicts[(value, str(half))] = "fail"
                else:
                    verdicts[(value, str(half))] = "pass" if abs(factor - 1.0) < TOLERANCE / 100 else "fail"
        expected[path] = verdicts
    return expected


def run(argv):
    proc = subprocess.run(argv, capture_output=True, text=True)
    return proc.returncode, proc.stdout


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def shown_verdict(row):
    """The verdict a person reads off the summary's numbers."""
    if row["fate"] == "":
        return "missing"
    if row["force_lower"] == "":
        return "no limit"
    judged = {"force_at_peak_velocity": "force_at_peak_velocity", "curve": "peak_force"}[row["judged_quantity"]]
    if row[judged] in ("nan", "-nan", "-nan(ind)"):
        return "fail"
    value = Decimal(row[judged])
    return "pass" if Decimal(row["force_lower"]) <= value <= Decimal(row["force_upper"]) else "fail"


def page_verdicts(page):
    """Per recording section of the page: (its verdict line, [(setting, half, verdict)] of its verdict table)."""
    sections = {}
    for section in re.findall(r'<section class="recording".*?</section>', page, re.S):
        name = html.unescape(re.search(r"<h2>Recording \d+: (.*?)</h2>", section).group(1))
        line = re.search(r'<p class="verdict-line (pass|fail)">', section).group(1)
        table = re.search(r'<table class="verdicts">.*?<tbody>(.*?)</tbody>', section, re.S).group(1)
        rows = []
        for tr in re.findall(r"<tr>(.*?)</tr>", table, re.S):
            cells = [html.unescape(re.sub(r"<[^>]*>", "", c)) for c in re.findall(r"<td[^>]*>(.*?)</td>", tr, re.S)]
            # The page rounds the speed and names the half.
            rows.append((cells[1], {"rebound": "1", "compression": "2"}[cells[2]], cells[9]))
        sections[name] = (line, rows)
    return sections


def main():
    rig_report, rig_sim = sys.argv[1:3]
    problems = []
    with tempfile.TemporaryDirectory(prefix="rig-limits-") as scratch:
        golden = os.path.join(scratch, "golden.txt")
        simulate(rig_sim, golden, 99, SETTINGS, ["--c", str(C)])
        units = os.path.join(scratch, "units")
        os.mkdir(units)
        expected = make_units(rig_sim, units)
        reference = ["--reference", golden, "--tolerance", str(TOLERANCE)]

        summary, report = os.path.join(scratch, "summary.csv"), os.path.join(scratch, "report.html")
        code, out = run([rig_report, *reference, "--csv", summary, "-o", report, units])
        rows = read_rows(summary)
        with open(report, encoding="utf-8") as f:
            page = page_verdicts(f.read())

        by_unit = {}
        for row in rows:
            by_unit.setdefault(row["recording"], []).append(row)
        if sorted(by_unit) != sorted(expected):
            problems.append(f"recordings in the summary: {sorted(by_unit)}")
        failing = 0
        for path, want in expected.items():
            unit_rows = by_unit.get(path, [])
            judged = [r for r in unit_rows if r["verdict"]]
            got = {(r["setting_value"], r["half"]): r["verdict"] for r in judged}
            if got != want:
                problems.append(f"{path}: verdicts {got}, expected from the simulated law {want}")
            for r in judged:
                if shown_verdict(r) != r["verdict"]:
                    problems.append(f"{path}: {r['verdict']} at {r['setting_value']} but the numbers say "
                                    f"{shown_verdict(r)}: {r}")
            passes = all(v == "pass" for v in want.values())
            failing += not passes
            verdicts = {r["recording_verdict"] for r in unit_rows}
            if verdicts != {"pass" if passes else "fail"}:
                problems.append(f"{path}: recording verdicts {verdicts}")
            line, page_rows = page.get(path, (None, []))
            if line != ("pass" if passes else "fail"):
                problems.append(f"{path}: the page says {line}")
            if page_rows != [(f'{Decimal(r["setting_value"]):.0f}', r["half"], r["verdict"]) for r in judged]:
                problems.append(f"{path}: the page's verdicts {page_rows} differ from the summary's")
            alone, alone_out = run([rig_report, *reference, "--csv", os.path.join(scratch, "alone.csv"), path])
            if alone != (0 if passes else 3):
                problems.append(f"{path} alone: exit status {alone}: {alone_out}")
            if (f"Fail: {path} (" in out) == passes:
                problems.append(f"{path}: the run's output says otherwise: {out}")
        if not 10 <= failing <= 40:
            problems.append(f"{failing} of 50 units fail: the test should see both outcomes often")
        if code != 3 or not out.endswith(f": {50 - failing} pass, {failing} fail\n"):
            problems.append(f"run over all units: exit status {code}, output {out!r}")

    for p in problems:
        print("FAIL:", p)
    halves = [v for want in expected.values() for v in want.values()]
    print(f"50 units judged against a reference ({50 - failing} pass, {failing} fail; halves: "
          f"{halves.count('pass')} pass, {halves.count('fail')} fail, {halves.count('missing')} missing): "
          f"page, summary and exit status {'agree' if not problems else 'DISAGREE'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
