#!/usr/bin/env python3
# undo.py -- times rxmove renaming a folder of files on disk, then `rxmove -un` foreseeing the
# undo and `rxmove -u` putting every name back, round after round on fresh folders, side by side;
# prints the medians, the peak memory of each, and the ratios against their targets: -u at most
# the run's time, -un at least 5 times faster than -u, the peak memory of -u and -un at most
# twice the run's. Started by bench/undo/run.sh; the folders are made as the rename benchmark
# makes them (bench/rename/bench.py).
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rename"))
import bench  # noqa: E402  make_folder, bench_parent


def timed(command, folder):
    """Runs command in folder, output to /dev/null; answers (wall seconds, exit status, peak
    resident memory in KiB)."""
    os.sync()  # the creation's writeback must not land inside the measured run
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    return seconds, os.waitstatus_to_exitcode(status), usage.ru_maxrss


def count(folder, suffix):
    return sum(1 for name in os.listdir(folder) if name.endswith(suffix))


def main():
    parser = argparse.ArgumentParser(description="Times rxmove -u and -un against the run.")
    parser.add_argument("--rxmove", required=True, help="the rxmove binary")
    parser.add_argument("--files", type=int, default=100000, help="files per folder")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dir", default=None, help="parent of the folders (on disk)")
    parser.add_argument("--allow-tmpfs", action="store_true",
                        help="measure on a memory file system anyway (figures not comparable)")
    args = parser.parse_args()
    parent, fs_type = bench.bench_parent(args, "bench-undo")
    rxmove = os.path.abspath(args.rxmove)
    print("%d files per folder on %s (%s), %d rounds" % (args.files, parent, fs_type, args.rounds))
    kinds = ("run", "-un", "-u")
    times = {kind: [] for kind in kinds}
    peaks = {kind: [] for kind in kinds}
    problems = []
    for round_index in range(args.rounds):
        folder = bench.make_folder(parent, args.files)
        commands = {"run": [rxmove, r"(.*)\.txt", r"\1.bak"], "-un": [rxmove, "-un"],
                    "-u": [rxmove, "-u"]}
        for kind in kinds:
            seconds, rc, peak = timed(commands[kind], folder)
            times[kind].append(seconds)
            peaks[kind].append(peak)
            if rc != 0:
                problems.append("round %d: %s ended with status %d" % (round_index + 1, kind, rc))
        if count(folder, ".txt") != args.files:
            problems.append("round %d: the undo put back %d" % (round_index + 1,
                                                                count(folder, ".txt")))
        shutil.rmtree(folder)
        print("round %d: run %.3fs  -un %.3fs  -u %.3fs  peak KiB run %d  -un %d  -u %d" %
              (round_index + 1, times["run"][-1], times["-un"][-1], times["-u"][-1],
               peaks["run"][-1], peaks["-un"][-1], peaks["-u"][-1]))
    print()
    print("| | median time (s) | peak memory (KiB) |")
    print("|---|---|---|")
    for kind in kinds:
        print("| %s | %.3f | %d |" % (kind if kind != "run" else "the run", statistics.median(
            times[kind]), max(peaks[kind])))
    print()
    targets = [
        ("rxmove -u: %.3f x the run's time (target at most 1)",
         statistics.median([u / r for u, r in zip(times["-u"], times["run"])]), lambda x: x <= 1),
        ("rxmove -un: %.2f times faster than -u (target at least 5)",
         statistics.median([u / n for u, n in zip(times["-u"], times["-un"])]), lambda x: x >= 5),
        ("rxmove -u: %.2f x the run's peak memory (target at most 2)",
         max(peaks["-u"]) / max(peaks["run"]), lambda x: x <= 2),
        ("rxmove -un: %.2f x the run's peak memory (target at most 2)",
         max(peaks["-un"]) / max(peaks["run"]), lambda x: x <= 2),
    ]
    for text, value, met in targets:
        print((text % value) + ": " + ("met" if met(value) else "MISSED"))
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
