#!/usr/bin/env python3
# bench.py -- times rxmove's preview (-n) against the real run of the same command line on fresh
# folders of files on disk, in rounds whose order alternates; prints the median ratio and the
# preview's peak memory. Started by bench/preview/run.sh; the folders are made, and the GNU time
# reports read, by the rename benchmark's helpers (bench/rename/bench.py).
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rename"))
from bench import bench_parent, make_folder, time_report_values  # noqa: E402

SEARCH = r"(.*)\.txt"
REPLACE = r"\1.bak"


def run_once(command, folder, time_report):
    """Runs command in folder under GNU time with its output to /dev/null; answers (wall
    seconds, max RSS in KiB, CPU seconds, exit status)."""
    os.sync()  # the creation's writeback must not land inside the measured run
    with open(os.devnull, "wb") as out:
        start = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-v", "-o", time_report] + command, cwd=folder,
                            stdout=out, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - start
    rss, cpu = time_report_values(time_report)
    return seconds, rss, cpu, rc


def count_suffix(folder, suffix):
    return sum(1 for name in os.listdir(folder) if name.endswith(suffix))


def main():
    parser = argparse.ArgumentParser(description="Times rxmove -n against the real run.")
    parser.add_argument("--rxmove", required=True, help="the rxmove binary")
    parser.add_argument("--files", type=int, default=100000, help="files per folder")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of one preview and one run")
    parser.add_argument("--dir", default=None, help="parent of the folders (on disk)")
    parser.add_argument("--allow-tmpfs", action="store_true",
                        help="measure on a memory file system anyway (figures not comparable)")
    args = parser.parse_args()

    parent, fs_type = bench_parent(args, "bench-preview")

    rxmove = os.path.abspath(args.rxmove)
    commands = {"preview": [rxmove, "-n", SEARCH, REPLACE], "run": [rxmove, SEARCH, REPLACE]}
    scratch = tempfile.mkdtemp(prefix="scratch.", dir=parent)
    print("%d files per folder on %s (%s), %d rounds, output to /dev/null" %
          (args.files, parent, fs_type, args.rounds))

    seconds = {tool: [] for tool in commands}
    cpu = {tool: [] for tool in commands}
    rss = {tool: [] for tool in commands}
    ratios = []
    problems = []
    for round_index in range(args.rounds):
        # Alternate the order so that a drift of the machine falls on both alike.
        order = ["preview", "run"] if round_index % 2 == 0 else ["run", "preview"]
        this_round = {}
        for tool in order:
            folder = make_folder(parent, args.files)
            s, kib, cpu_seconds, rc = run_once(commands[tool], folder,
                                               os.path.join(scratch, "time." + tool))
            # The preview leaves every .txt as it was; the run renames every one.
            left = count_suffix(folder, ".txt")
            expected_left = args.files if tool == "preview" else 0
            if rc != 0 or left != expected_left:
                problems.append("round %d %s: exit %d, %d of %d files still .txt" %
                                (round_index + 1, tool, rc, left, args.files))
            shutil.rmtree(folder)
            this_round[tool] = s
            seconds[tool].append(s)
            cpu[tool].append(cpu_seconds)
            rss[tool].append(kib)
        ratios.append(this_round["run"] / this_round["preview"])
        print("round %d: preview %.3fs  run %.3fs  ratio %.1f" %
              (round_index + 1, this_round["preview"], this_round["run"], ratios[-1]))
    shutil.rmtree(scratch)

    print()
    print("| | median time (s) | median CPU (s) | max RSS (MiB) |")
    print("|---|---|---|---|")
    for tool in commands:
        print("| %s | %.3f | %.2f | %.1f |" % (tool, statistics.median(seconds[tool]),
                                               statistics.median(cpu[tool]),
                                               max(rss[tool]) / 1024.0))
    ratio = statistics.median(ratios)
    peak = max(rss["preview"]) / 1024.0
    print()
    print("run / preview: median %.1f (range %.1f-%.1f; target at least 10: %s); preview peak "
          "RSS %.1f MiB (target at most 32: %s)" %
          (ratio, min(ratios), max(ratios), "met" if ratio >= 10 else "MISSED", peak,
           "met" if peak <= 32 else "MISSED"))
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
