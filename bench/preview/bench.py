#!/usr/bin/env python3
# bench.py -- times rxmove's preview (-n) against the real run of the same command line on fresh
# folders of files on disk, in rounds whose order alternates; prints the median ratio and the
# preview's peak memory. Then the preview's peak memory where it once grew out of bounds: a chain
# of 1,500 folders of 200-byte names (at most 64 MiB, and the same lines under a 256 MiB limit of
# the address space) and one folder of 1,000,000 files (at most twice the run's peak). Started by
# bench/preview/run.sh; the folders are made, and the GNU time reports read, by the rename
# benchmark's helpers (bench/rename/bench.py).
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


def peak_rss(command, folder, time_report, prefix=()):
    """Runs command in folder under GNU time (behind prefix); answers (max RSS in MiB, exit
    status, standard output)."""
    result = subprocess.run(list(prefix) + ["/usr/bin/time", "-v", "-o", time_report] + command,
                            cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    rss, _ = time_report_values(time_report)
    return rss / 1024.0, result.returncode, result.stdout


def make_chain(parent, levels, name):
    """A chain of levels folders named name below a fresh folder of parent, with deep.txt at the
    bottom, made through descriptors so that it may pass PATH_MAX; answers the top folder."""
    top = tempfile.mkdtemp(prefix="chain.", dir=parent)
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(levels):
        os.mkdir(name, dir_fd=folder)
        child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder = child
    os.close(os.open("deep.txt", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=folder))
    os.close(folder)
    return top


def remove_chain(top):
    """Removes a chain of any depth (GNU rm walks it by descriptors; Python's rmtree recurses)."""
    subprocess.run(["rm", "-rf", "--", top], check=True)


def memory_rows(rxmove, parent, scratch, levels, files):
    """The preview's peak memory on a deep chain and on a wide folder, beside the run's; answers
    the problems found."""
    problems = []
    report = os.path.join(scratch, "time.memory")
    print()
    print("| tree | preview max RSS (MiB) | run max RSS (MiB) | target |")
    print("|---|---|---|---|")

    top = make_chain(parent, levels, "d" * 200)
    args = ["-s", "d(.*)", "e\\1"]
    preview, rc, out = peak_rss([rxmove, "-n"] + args, top, report)
    _, rc_limited, out_limited = peak_rss([rxmove, "-n"] + args, top, report,
                                          ["prlimit", "--as=268435456", "--"])
    run, rc_run, out_run = peak_rss([rxmove] + args, top, report)
    remove_chain(top)
    met = preview <= 64 and out == out_limited and out.startswith(out_run)
    print("| %d levels of 200-byte names | %.1f | %.1f | at most 64, same lines under a 256 MiB "
          "address space: %s |" % (levels, preview, run, "met" if met else "MISSED"))
    if rc or rc_limited or rc_run or out != out_limited:
        problems.append("deep chain: exit %d/%d/%d, lines under the limit %s" %
                        (rc, rc_limited, rc_run, "the same" if out == out_limited else "differ"))

    folder = make_folder(parent, files)
    preview, rc, _ = peak_rss([rxmove, "-n", SEARCH, REPLACE], folder, report)
    run, rc_run, _ = peak_rss([rxmove, SEARCH, REPLACE], folder, report)
    shutil.rmtree(folder)
    print("| %d files in one folder | %.1f | %.1f | at most twice the run's: %s |" %
          (files, preview, run, "met" if preview <= 2 * run else "MISSED"))
    if rc or rc_run:
        problems.append("wide folder: exit %d/%d" % (rc, rc_run))
    return problems


def count_suffix(folder, suffix):
    return sum(1 for name in os.listdir(folder) if name.endswith(suffix))


def main():
    parser = argparse.ArgumentParser(description="Times rxmove -n against the real run.")
    parser.add_argument("--rxmove", required=True, help="the rxmove binary")
    parser.add_argument("--files", type=int, default=100000, help="files per folder")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of one preview and one run")
    parser.add_argument("--dir", default=None, help="parent of the folders (on disk)")
    parser.add_argument("--levels", type=int, default=1500, help="levels of the deep chain")
    parser.add_argument("--wide", type=int, default=1000000, help="files of the wide folder")
    parser.add_argument("--no-memory", action="store_true",
                        help="leave out the deep chain and the wide folder")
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
    if not args.no_memory:
        problems += memory_rows(rxmove, parent, scratch, args.levels, args.wide)
    shutil.rmtree(scratch)
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
