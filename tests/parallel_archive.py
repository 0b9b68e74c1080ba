#!/usr/bin/env python3
"""The README's GNU Parallel command, run as written on 20 simulated
recordings with this machine as the only host: every result file must equal
the one a plain run of the program gives, every recording's log must hold
what the programs printed on both streams (the refusal of a refused one, the
notes of the others), a second run must resume (run nothing again), and the
summary that follows must carry block-analyser's numbers.

  parallel_archive.py README PROFILE_ANALYSER BLOCK_ANALYSER RIG_REPORT RIG_SIM

Exits 77 (skipped) when GNU Parallel is not installed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_day  # noqa: E402

MARKER = "<!-- tests/parallel_archive.py runs this block -->"


def readme_command(readme):
    """The shell block right after the marker line."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index(MARKER) + 1
    if lines[start] != "```sh":
        raise AssertionError("the marker must stand right before a ```sh block")
    end = lines.index("```", start + 1)
    return "\n".join(lines[start + 1:end]) + "\n"


def main():
    readme, profile_analyser, block_analyser, rig_report, rig_sim = map(os.path.abspath, sys.argv[1:6])
    if shutil.which("parallel") is None:
        print("SKIP: GNU Parallel is not installed (Debian package parallel)")
        return 77
    command = readme_command(readme)
    problems = []
    with tempfile.TemporaryDirectory(prefix="rig-parallel-") as scratch:
        names = []
        for k in range(20):
            folder = os.path.join("archive", "bench-a" if k < 12 else "bench-b")
            os.makedirs(os.path.join(scratch, folder), exist_ok=True)
            name = os.path.join(folder, f"damper-{k:02d}.txt")
            names.append(name)
            path = os.path.join(scratch, name)
            if k == 5:
                lab_day.write_refused(path, "blank")
                continue
            settings = "750,1500" if k % 2 else "750,1500,375"
            lab_day.simulate(rig_sim, path, 300 + k, "--settings", settings,
                             "--revs", "5", "--idle", "0.5", "--sample-rate", str(120 + 10 * k),
                             "--dropout", "0.001" if k % 3 == 0 else "0")
        with open(os.path.join(scratch, "hosts.txt"), "w", encoding="ascii") as f:
            f.write(":\n")  # this machine only

        # The programs as the package installs them: on the PATH by name.
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        for exe in (profile_analyser, block_analyser, rig_report):
            os.symlink(exe, os.path.join(bin_dir, os.path.basename(exe)))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

        def run_readme():
            return subprocess.run(["bash", "-c", command], cwd=scratch, env=env, capture_output=True, text=True)

        first = run_readme()
        # The refused recording fails its job and the summary says so.
        if first.returncode == 0:
            problems.append("the README's command succeeded although one recording is refused")

        log = os.path.join(scratch, "results.log")
        with open(log, encoding="utf-8") as f:
            jobs = [line.split("\t") for line in f.read().splitlines()[1:]]
        # (recording, exit value) of every job
        exits = sorted((re.search(r"block-analyser (\S+)", j[8]).group(1), j[6]) for j in jobs)
        expected = sorted((n, "1" if "damper-05" in n else "0") for n in names)
        if [e[0] for e in exits] != [e[0] for e in expected] or exits != expected:
            problems.append(f"job log: {exits}")

        # Every result equals a plain run of the program on the same file,
        # and the recording's log beside it holds what that run printed.
        plain = os.path.join(scratch, "plain.txt")
        for name in names:
            log_path = os.path.join(scratch, "results", name[:-len(".txt")] + ".log")
            if not os.path.exists(log_path):
                problems.append(f"no log {log_path}")
                continue
            with open(log_path, encoding="utf-8") as f:
                messages = f.read()
            for exe, suffix in ((block_analyser, ".block.txt"), (profile_analyser, ".profile.txt")):
                if os.path.exists(plain):
                    os.remove(plain)
                run = subprocess.run([exe, os.path.join(scratch, name), plain], capture_output=True, text=True)
                result = os.path.join(scratch, "results", name[:-len(".txt")] + suffix)
                if run.returncode != 0:
                    if os.path.exists(result):
                        problems.append(f"{result} exists for a refused recording")
                    # The refusal is printed on standard output; the job
                    # stops after the first program's refusal.
                    if messages != run.stdout + run.stderr:
                        problems.append(f"{log_path} holds {messages!r}, not the refusal {run.stdout!r}")
                    break
                with open(plain, "rb") as a, open(result, "rb") as b:
                    if a.read() != b.read():
                        problems.append(f"{result} differs from a plain run")
                for line in (run.stdout + run.stderr).splitlines():
                    if line not in messages:
                        problems.append(f"{log_path} lacks the line {line!r} of {os.path.basename(exe)}")
                        break

        # Resumed: every job is in the log, so nothing runs again.
        stamps = {n: os.stat(os.path.join(scratch, "results", n[:-4] + ".block.txt")).st_mtime_ns
                  for n in names if "damper-05" not in n}
        run_readme()
        with open(log, encoding="utf-8") as f:
            if len(f.read().splitlines()) != len(jobs) + 1:
                problems.append("the second run added jobs to the log")
        for n, stamp in stamps.items():
            if os.stat(os.path.join(scratch, "results", n[:-4] + ".block.txt")).st_mtime_ns != stamp:
                problems.append(f"the second run analysed {n} again")

        # The summary names the recordings as the command gave them, from
        # the archive's folder.
        rows, _ = lab_day.read_summary(os.path.join(scratch, "results", "summary.csv"))
        here = os.getcwd()
        os.chdir(scratch)
        problems += lab_day.compare_with_block_analyser(rows, sorted(names), block_analyser, scratch)
        os.chdir(here)
        if not os.path.getsize(os.path.join(scratch, "results", "report.html")):
            problems.append("no report")

    for p in problems:
        print("FAIL:", p)
    print(f"{len(names)} recordings through the README's GNU Parallel command: "
          f"{'results equal plain runs' if not problems else 'PROBLEMS'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
