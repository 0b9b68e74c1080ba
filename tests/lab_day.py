#!/usr/bin/env python3
"""A lab's day with rig-report: a folder of simulated recordings, some of
them refused and some without a kept speed, summarised in one run and read
back with Python's csv module.

  lab_day.py check RIG_REPORT BLOCK_ANALYSER RIG_SIM
      The test: a dozen recordings (paths with commas, quotes and non-ASCII
      letters among them). The summary must carry block-analyser's numbers
      digit for digit, list every refusal with the programs' message, and be
      the same bytes on one thread as on all of them.

  lab_day.py measure RIG_REPORT BLOCK_ANALYSER RIG_SIM [--count 200] [--folder DIR] [--endurance ROWS]
      The figures of the README: every recording analysed alone, then the
      whole folder in one run; wall time and peak memory (wait4's rusage) of
      each, and the same comparison with block-analyser on every recording.
"""

import argparse
import csv
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HEADER = ["recording", "segment", "input_lines", "setting_value", "half", "peak_velocity", "peak_force", "work",
          "work_ratio", "damping_exponent", "temperature", "baseline_offset", "baseline_slope", "fate", "notes",
          "measured_peak_velocity", "force_at_peak_velocity", "warnings"]

# Summary column -> column (0-based) of block-analyser's output file.
FILE_COLUMN = {"setting_value": 1, "peak_force": 2, "damping_exponent": 3, "work": 5, "work_ratio": 6,
               "baseline_offset": 9, "baseline_slope": 10, "temperature": 12}
NUMBER_COLUMNS = ["setting_value", "peak_velocity", "peak_force", "work", "work_ratio", "damping_exponent",
                  "temperature", "baseline_offset", "baseline_slope", "measured_peak_velocity",
                  "force_at_peak_velocity"]


def simulate(rig_sim, path, seed, *options):
    subprocess.run([rig_sim, "--seed", str(seed), *options, path], check=True)


def write_refused(path, kind):
    """Recordings the programs refuse, each for another reason."""
    good = "".join(f"{i * 0.001:.3f},1,1,{i},50,0,25,100\n" for i in range(10))
    texts = {
        "blank": good[:60] + "\n" + good[60:],
        "nine-columns": "1,2,3,4,5,6,7,8,9\n" + good,
        "three-lines": good.splitlines(keepends=True)[0] * 3,
        "short-line": good + "1,2,3\n",
        "empty": "",
    }
    with open(path, "w", encoding="ascii") as f:
        f.write(texts[kind])


def run_timed(argv, env=None):
    """Runs argv; returns (exit code, stdout, wall seconds, peak resident KiB)."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    return proc.returncode, text, wall, usage.ru_maxrss


def read_summary(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != HEADER:
        raise AssertionError(f"unexpected header: {rows[:1]}")
    return [dict(zip(HEADER, r)) for r in rows[1:]], rows


def compare_with_block_analyser(summary_rows, recordings, block_analyser, scratch):
    """Problems found between the summary and block-analyser's output of
    every recording; an empty list when they agree."""
    problems = []
    by_recording = {}
    for row in summary_rows:
        by_recording.setdefault(row["recording"], []).append(row)
    if list(by_recording) != recordings:
        problems.append(f"recordings in the summary: {list(by_recording)}, expected {recordings}")
    out = os.path.join(scratch, "block.txt")
    for rec in recordings:
        rows = by_recording.get(rec, [])
        if os.path.exists(out):
            os.remove(out)
        proc = subprocess.run([block_analyser, rec, out], capture_output=True)
        if proc.returncode != 0:
            message = proc.stdout.decode().rstrip("\r\n")
            if [(r["fate"], r["notes"]) for r in rows] != [("refused", message)]:
                problems.append(f"{rec}: refused with {message!r}, summary says {rows}")
            continue
        with open(out, encoding="ascii") as f:
            lines = [[v.strip() for v in line.split(",")] for line in f.read().splitlines()]
        # Every half row of a kept segment is one line of the file, the
        # k-th row of a setting the k-th line of that setting.
        kept = [r for r in rows if r["fate"] == "kept"]
        if len(kept) != len(lines) - 1:
            problems.append(f"{rec}: {len(kept)} kept rows, block-analyser wrote {len(lines)} lines")
        seen = {}
        for r in kept:
            setting = r["setting_value"]
            k = seen.get(setting, 0)
            seen[setting] = k + 1
            matches = [line for line in lines if line[1] == setting]
            if k >= len(matches):
                problems.append(f"{rec}: no line of setting {setting} for {r}")
                continue
            for name, column in FILE_COLUMN.items():
                if r[name] != matches[k][column]:
                    problems.append(f"{rec}: {name} of setting {setting} is {r[name]}, the file has {matches[k][column]}")
            if r["half"] != ("2" if setting.startswith("-") else "1"):
                problems.append(f"{rec}: half {r['half']} at setting {setting}")
        for r in rows:
            if r["fate"] != "kept" and any(r[c] for c in NUMBER_COLUMNS):
                problems.append(f"{rec}: a {r['fate']} row with numbers: {r}")
            if r["fate"] not in ("kept", "skipped") and not r["fate"].startswith("skipped: "):
                problems.append(f"{rec}: fate {r['fate']!r}")
    return problems


def check(args):
    with tempfile.TemporaryDirectory(prefix="rig-lab-day-") as scratch:
        archive = os.path.join(scratch, "archive")
        os.mkdir(archive)
        names = []

        def add(name):
            names.append(os.path.join(archive, name))
            return names[-1]

        speeds = ["--settings", "750,1500,375", "--revs", "5", "--idle", "0.5", "--sample-rate", "150"]
        simulate(args.rig_sim, add('Dämpfer, "weich" 01.txt'), 1, *speeds, "--dropout", "0.002")
        simulate(args.rig_sim, add("run 02.txt"), 2, *speeds, "--law", "power", "--n", "0.7", "--c", "8")
        simulate(args.rig_sim, add("run 03 repeated speed.txt"), 3, "--settings", "750,1500,750", "--revs", "5",
                 "--idle", "0.5", "--sample-rate", "150")
        simulate(args.rig_sim, add("run 04 long stroke.txt"), 4, *speeds, "--stroke", "120")  # no kept speed
        simulate(args.rig_sim, add("run 05 digressive.txt"), 5, *speeds, "--law", "digressive", "--gas", "150")
        simulate(args.rig_sim, add("run 06 crlf.txt"), 6, *speeds, "--crlf", "--spaces", "--stiffness", "0.4")
        for kind in ["blank", "empty", "nine-columns"]:
            write_refused(add(f"run 07 {kind}.txt"), kind)
        names.sort(key=os.fsencode)

        summary = os.path.join(scratch, "summary.csv")
        one_thread = os.path.join(scratch, "summary-1.csv")
        report = os.path.join(scratch, "report.html")
        code, out, _, _ = run_timed([args.rig_report, "-k", "--csv", summary, "-o", report, archive])
        env = dict(os.environ, OMP_NUM_THREADS="1")
        code_1, _, _, _ = run_timed([args.rig_report, "-k", "--csv", one_thread, archive], env)

        problems = []
        if code != 4 or code_1 != 4:
            problems.append(f"exit codes {code} and {code_1}; 4 expected (three recordings are refused)")
        if out.count("\nError! ") + out.startswith("Error! ") != 3 or "(3 refused)" not in out:
            problems.append(f"standard output: {out!r}")
        with open(summary, "rb") as a, open(one_thread, "rb") as b:
            if a.read() != b.read():
                problems.append("the summary differs between one thread and all of them")
        rows, records = read_summary(summary)
        problems += compare_with_block_analyser(rows, names, args.block_analyser, scratch)
        with open(summary, "rb") as f:
            raw = f.read()
        if raw.count(b"\r\n") != len(records) or raw.replace(b"\r\n", b"").count(b"\n") != 0:
            problems.append("line ends are not CR LF throughout")
        if b'"' + os.fsencode(names[0]).replace(b'"', b'""') + b'"' not in raw:
            problems.append("the path with a comma and quotes is not quoted as RFC 4180 says")
        if not os.path.getsize(report):
            problems.append("no report")

    for p in problems:
        print("FAIL:", p)
    print(f"{len(rows)} summary rows of {len(names)} recordings checked against block-analyser")
    return 1 if problems else 0


def make_archive(rig_sim, folder, count, endurance=0, seed=2026):
    """A lab's day: mostly test programs of a few speeds at a few tens of
    thousands of samples, some long runs, some refused files and some with
    no speed the analysis can keep; with `endurance`, the first long run has
    that many rows."""
    rng = random.Random(seed)
    laws = [["--law", "linear", "--c", "2"], ["--law", "power", "--n", "0.6", "--c", "9"],
            ["--law", "digressive"], ["--law", "asymmetric"]]
    refused_kinds = ["blank", "nine-columns", "three-lines", "short-line", "empty"]
    names = []
    for k in range(count):
        path = os.path.join(folder, f"damper-{k + 1:03d}.txt")
        names.append(path)
        if k % 40 == 7:
            write_refused(path, refused_kinds[(k // 40) % len(refused_kinds)])
            continue
        speeds = sorted(rng.sample([375, 750, 1125, 1500, 1875, 2250, 3000], rng.randint(3, 6)))
        rows = rng.randint(250_000, 400_000) if k % 40 == 21 else rng.randint(30_000, 150_000)
        if endurance and k == 21:
            rows = endurance
        options = ["--settings", ",".join(map(str, speeds)), "--rows", str(rows), *rng.choice(laws),
                   "--gas", str(rng.choice([0, 80, 150])), "--stiffness", str(rng.choice([0, 0.2, 0.4]))]
        if rng.random() < 0.3:
            options += ["--dropout", "0.001"]
        if k % 40 == 33:
            options += ["--stroke", "120"]  # no speed is kept
        simulate(rig_sim, path, 1000 + k, *options)
    return names


def measure(args):
    folder = args.folder or tempfile.mkdtemp(prefix="rig-lab-day-")
    archive = os.path.join(folder, "archive")
    os.makedirs(archive, exist_ok=True)
    names = make_archive(args.rig_sim, archive, args.count, args.endurance)
    sizes = [os.path.getsize(n) for n in names]
    print(f"{len(names)} recordings, {sum(sizes) / 2**20:.1f} MiB, largest {max(sizes) / 2**20:.1f} MiB; "
          f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f}")

    scratch = os.path.join(folder, "single.csv")
    singles = []
    for n in names:
        _, _, wall, rss = run_timed([args.rig_report, "--csv", scratch, n])
        singles.append((wall, rss, n))
    largest = max(singles, key=lambda s: s[1])
    total = sum(s[0] for s in singles)
    print(f"single runs: {total:.2f} s in all; peak memory of the largest: {largest[1] / 1024:.1f} MiB ({largest[2]})")

    summary = os.path.join(folder, "summary.csv")
    code, out, wall, rss = run_timed([args.rig_report, "-k", "--csv", summary, "-o",
                                      os.path.join(folder, "report.html"), archive])
    print(f"one run over the folder: exit {code}, {wall:.2f} s ({wall / total:.3f} x the single runs), "
          f"peak memory {rss / 1024:.1f} MiB ({rss / largest[1]:.2f} x the largest single run)")
    print(out.strip().splitlines()[-1])

    rows, _ = read_summary(summary)
    problems = compare_with_block_analyser(rows, names, args.block_analyser, folder)
    for p in problems:
        print("FAIL:", p)
    print(f"{len(rows)} summary rows checked against block-analyser: {'all equal' if not problems else 'DIFFERENT'}")
    if not args.folder:
        shutil.rmtree(folder)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["check", "measure"])
    parser.add_argument("rig_report")
    parser.add_argument("block_analyser")
    parser.add_argument("rig_sim")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--folder", help="keep the recordings and results here")
    parser.add_argument("--endurance", type=int, default=0, help="rows of one long endurance run among them")
    args = parser.parse_args()
    return check(args) if args.mode == "check" else measure(args)


if __name__ == "__main__":
    sys.exit(main())
