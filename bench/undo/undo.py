#!/usr/bin/env python3
# undo.py -- times rxmove renaming a folder of files on disk, then `rxmove -u` putting every name
# back, round after round on fresh folders; prints both medians and the ratio undo / run (target:
# at most 1). Started by bench/undo/run.sh; the folders are made as the rename benchmark makes
# them (bench/rename/bench.py).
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
    """Runs command in folder, output to /dev/null; answers (wall seconds, exit status)."""
    os.sync()  # the creation's writeback must not land inside the measured run
    start = time.perf_counter()
    rc = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL,
                        stdin=subprocess.DEVNULL).returncode
    return time.perf_counter() - start, rc


def count(folder, suffix):
    return sum(1 for name in os.listdir(folder) if name.endswith(suffix))


def main():
    parser = argparse.ArgumentParser(description="Times rxmove -u against the run it undoes.")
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
    runs, undos, ratios, problems = [], [], [], []
    for round_index in range(args.rounds):
        folder = bench.make_folder(parent, args.files)
        run, rc = timed([rxmove, r"(.*)\.txt", r"\1.bak"], folder)
        if rc != 0 or count(folder, ".bak") != args.files:
            problems.append("round %d: the run renamed %d" % (round_index + 1, count(folder, ".bak")))
        undo, rc = timed([rxmove, "-u"], folder)
        if rc != 0 or count(folder, ".txt") != args.files:
            problems.append("round %d: the undo put back %d" % (round_index + 1,
                                                                count(folder, ".txt")))
        shutil.rmtree(folder)
        runs.append(run)
        undos.append(undo)
        ratios.append(undo / run)
        print("round %d: run %.3fs  undo %.3fs  undo/run %.3f" % (round_index + 1, run, undo,
                                                                   undo / run))
    print()
    print("| | median time (s) |")
    print("|---|---|")
    print("| run | %.3f |" % statistics.median(runs))
    print("| undo | %.3f |" % statistics.median(undos))
    ratio = statistics.median(ratios)
    print()
    print("rxmove -u: %.3f x the run (range %.3f-%.3f; target at most 1: %s)" %
          (ratio, min(ratios), max(ratios), "met" if ratio <= 1 else "MISSED"))
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
