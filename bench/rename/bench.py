#!/usr/bin/env python3
# bench.py -- times rxmove renaming a large folder on disk against a C floor, Perl's rename and
# mmv, each run on a fresh folder, in rounds whose order alternates; prints medians and ratios.
# The first row is the start-up: every tool run many times in an empty folder. Started by
# bench/rename/run.sh (which installs the peers and builds rxmove and the floor).
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# File-system types held in memory: a rename there costs no journal or disk block, so the
# figures would say nothing about the disk that users rename on.
MEMORY_FILE_SYSTEMS = {"tmpfs", "ramfs", "devtmpfs"}


def file_system_type(path):
    out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else "unknown"


def bench_parent(args, name):
    """Makes the parent of the measured folders (--dir, or NAME beside the rxmove binary) and
    answers it with its file-system type; refuses a memory file system unless --allow-tmpfs."""
    parent = os.path.abspath(args.dir or os.path.join(os.path.dirname(args.rxmove), name))
    os.makedirs(parent, exist_ok=True)
    fs_type = file_system_type(parent)
    if fs_type in MEMORY_FILE_SYSTEMS:
        if not args.allow_tmpfs:
            sys.exit("bench.py: %s is on %s, not on disk; pass --dir on a disk file system "
                     "(or --allow-tmpfs)" % (parent, fs_type))
        print("warning: %s is on %s; the figures do not measure a disk" % (parent, fs_type))
    return parent, fs_type


def tool_commands(rxmove, floor, deep):
    """Each tool renames every NAME.txt of the current folder to NAME.bak and reports each
    rename on one line; the shell form keeps the find | rename pipeline one measured process.
    rxmove keeps its undo journal where $XDG_STATE_HOME says (run.sh sets it)."""
    recurse = ["-s"] if deep else []
    return {
        "floor": [floor] + (["-r"] if deep else []),
        "rxmove": [rxmove] + recurse + [r"(.*)\.txt", r"\1.bak"],
        # The same run without its undo journal (no state folder named): what the journal costs.
        "rxmove-nojournal": ["env", "-u", "XDG_STATE_HOME", "HOME=none", rxmove] + recurse +
                            [r"(.*)\.txt", r"\1.bak"],
        # The option letters, each on the same job: what each costs beside plain rxmove (-a
        # foresees the whole job first; -e, -f, -d and -p test or show each entry).
        "rxmove-a": [rxmove, "-a", r"(.*)\.txt", r"\1.bak"],
        "rxmove-e": [rxmove, "-e", r"(.*)\.txt", r"\1.bak"],
        "rxmove-f": [rxmove, "-f", r"(.*)\.txt", r"\1.bak"],
        "rxmove-p": [rxmove, "-p", r"(.*)\.txt", r"\1.bak"],
        # -d on a folder of folders (FOLDER_TOOLS), beside plain rxmove on the same.
        "rxmove-d": [rxmove, "-d", r"(.*)\.txt", r"\1.bak"],
        "rxmove-folders": [rxmove, r"(.*)\.txt", r"\1.bak"],
        "perl-rename": [
            "sh", "-c",
            "find . -mindepth 1 -maxdepth 1 -print0 | "
            "file-rename -0 -v -d 's/^(.*)\\.txt\\z/$1.bak/s'",
        ],
        "mmv": ["mmv", "-v", "*.txt", "#1.bak"],
    }


# The tools timed on a folder of empty folders rather than of empty files.
FOLDER_TOOLS = {"rxmove-d", "rxmove-folders"}


def make_folder(parent, files, deep=0, folders=False):
    """A fresh folder of files (with folders, of empty folders); with deep, a chain of deep
    folders below it, each holding files files (the chain's folders are named dNNN, which the
    expression does not match)."""
    folder = tempfile.mkdtemp(prefix="round.", dir=parent)
    at = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(max(deep, 1)):
        for i in range(files):
            # Names of a realistic length, 16 bytes, all different from the first byte on.
            if folders:
                os.mkdir("%06d_photo.txt" % i, dir_fd=at)
            else:
                os.close(os.open("%06d_photo.txt" % i, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=at))
        if level + 1 < deep:
            os.mkdir("d%03d" % level, dir_fd=at)
            below = os.open("d%03d" % level, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(at)
            at = below
    os.close(at)
    return folder


def count_names(folder):
    """Answers (entries, entries named *.bak) below folder, any depth, by descriptors."""
    entries, renamed = 0, 0
    stack = [os.open(folder, os.O_RDONLY | os.O_DIRECTORY)]
    while stack:
        at = stack.pop()
        for entry in os.scandir(at):
            if entry.is_dir(follow_symlinks=False):
                stack.append(os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at))
            else:
                entries += 1
                renamed += entry.name.endswith(".bak")
        os.close(at)
    return entries, renamed


def remove_folder(folder):
    subprocess.run(["rm", "-rf", folder], check=True)


def time_report_values(time_report):
    """Answers (max RSS in KiB, user + system CPU seconds) from a GNU time -v report."""
    rss, cpu = -1, 0.0
    with open(time_report) as report:
        for line in report:
            value = line.rsplit(":", 1)[-1].strip()
            if "Maximum resident set size" in line:
                rss = int(value)
            elif "User time (seconds)" in line or "System time (seconds)" in line:
                cpu += float(value)
    return rss, cpu


def startup_times(commands, tools, folder, runs, blocks):
    """Runs every tool runs times in the empty folder, in blocks whose order alternates; answers
    {tool: [[seconds per run] per block]}. Each run is timed from posix_spawn to waitpid, with
    no GNU time in between and the output to /dev/null: what a user waits for on an empty
    folder, the loading of the program and its libraries included."""
    times = {tool: [[] for _ in range(blocks)] for tool in tools}
    null = os.open(os.devnull, os.O_WRONLY)
    here = os.getcwd()
    os.chdir(folder)
    try:
        for run in range(runs):
            block = run * blocks // runs
            for tool in (tools if run % 2 == 0 else list(reversed(tools))):
                command = commands[tool]
                start = time.perf_counter()
                pid = os.posix_spawnp(command[0], command, os.environ,
                                      file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                                    (os.POSIX_SPAWN_DUP2, null, 2)])
                os.waitpid(pid, 0)
                times[tool][block].append(time.perf_counter() - start)
    finally:
        os.chdir(here)
        os.close(null)
    return times


def print_startup(times, runs):
    """The start-up table: median milliseconds per run, and the ratio of each block's median to
    the floor's median of the same block (median and range over the blocks)."""
    print("| start-up, empty folder (%d runs) | median time (ms) | median ratio to floor "
          "| ratio range |" % runs)
    print("|---|---|---|---|")
    ratios = {}
    for tool in times:
        block_ratios = [statistics.median(mine) / statistics.median(floor)
                        for mine, floor in zip(times[tool], times["floor"])]
        ratios[tool] = statistics.median(block_ratios)
        every_run = [s for block in times[tool] for s in block]
        print("| %s | %.3f | %.3f | %.3f-%.3f |" %
              (tool, statistics.median(every_run) * 1000, ratios[tool], min(block_ratios),
               max(block_ratios)))
    if "rxmove" in ratios:
        print()
        print("rxmove start-up: %.3f x floor (target 1.10: %s)" %
              (ratios["rxmove"], "met" if ratios["rxmove"] <= 1.10 else "MISSED"))
    print()


def run_once(command, folder, output, time_report, files):
    """Runs command in folder under GNU time; answers (wall seconds, max RSS in KiB, CPU
    seconds, problem text)."""
    os.sync()  # the creation's writeback must not land inside the measured run
    with open(output, "wb") as out, open(output + ".err", "wb") as err:
        start = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-v", "-o", time_report] + command, cwd=folder,
                            stdout=out, stderr=err, stdin=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - start
    entries, renamed = count_names(folder)
    problem = ""
    if rc != 0 or renamed != files or entries != files:
        problem = "exit %d, %d of %d renamed, %d entries" % (rc, renamed, files, entries)
    rss, cpu = time_report_values(time_report)
    return seconds, rss, cpu, problem


def main():
    parser = argparse.ArgumentParser(
        description="Times rxmove against a C floor, Perl's rename and mmv.")
    parser.add_argument("--rxmove", required=True, help="the rxmove binary")
    parser.add_argument("--floor", required=True, help="the built floor.c")
    parser.add_argument("--files", type=int, default=100000, help="files per folder")
    parser.add_argument("--deep", type=int, default=0,
                        help="a chain of this many folders, --files files in each, renamed with "
                        "-s against the recursive floor (0: one flat folder)")
    parser.add_argument("--pairs", type=int, default=5, help="rounds; each pairs every tool "
                        "with the floor")
    parser.add_argument("--dir", default=None, help="parent of the folders (on disk)")
    parser.add_argument("--output", default="/dev/null",
                        help="where every tool's report lines go (/dev/null or a file path)")
    parser.add_argument("--tools", default="floor,rxmove,perl-rename,mmv")
    parser.add_argument("--startup-runs", type=int, default=1000,
                        help="runs of each tool in an empty folder for the start-up row (0: none)")
    parser.add_argument("--startup-tools", default="floor,rxmove",
                        help="tools of the start-up row (Perl's rename takes some 30 ms a start)")
    parser.add_argument("--startup-only", action="store_true",
                        help="measure the start-up row only")
    parser.add_argument("--allow-tmpfs", action="store_true",
                        help="measure on a memory file system anyway (figures not comparable)")
    args = parser.parse_args()

    parent, fs_type = bench_parent(args, "bench-rename")

    commands = tool_commands(os.path.abspath(args.rxmove), os.path.abspath(args.floor),
                             args.deep > 0)
    total = args.files * max(args.deep, 1)
    tools = args.tools.split(",")
    if "floor" not in tools:
        tools.insert(0, "floor")
    scratch = tempfile.mkdtemp(prefix="scratch.", dir=parent)
    output = args.output if args.output == "/dev/null" else os.path.abspath(args.output)
    if args.startup_runs > 0:
        empty = tempfile.mkdtemp(prefix="empty.", dir=parent)
        startup_tools = ["floor"] + [t for t in args.startup_tools.split(",") if t != "floor"]
        print_startup(startup_times(commands, startup_tools, empty, args.startup_runs, 5),
                      args.startup_runs)
        os.rmdir(empty)
    if args.startup_only:
        shutil.rmtree(scratch)
        return 0
    print("%d files per folder%s on %s (%s), %d rounds, output to %s" %
          (args.files, ", a chain of %d folders" % args.deep if args.deep else "", parent,
           fs_type, args.pairs, output))

    seconds = {tool: [] for tool in tools}
    rss = {tool: [] for tool in tools}
    cpu = {tool: [] for tool in tools}
    ratios = {tool: [] for tool in tools}
    problems = []
    for round_index in range(args.pairs):
        # Alternate the order so that a drift of the machine (writeback, cache warmth) falls on
        # every tool alike.
        order = tools if round_index % 2 == 0 else list(reversed(tools))
        this_round = {}
        for tool in order:
            folder = make_folder(parent, args.files, args.deep, tool in FOLDER_TOOLS)
            out = output if output == "/dev/null" else "%s.%s" % (output, tool)
            s, kib, cpu_seconds, problem = run_once(commands[tool], folder, out,
                                       os.path.join(scratch, "time." + tool), total)
            remove_folder(folder)
            if problem:
                problems.append("round %d %s: %s" % (round_index + 1, tool, problem))
            this_round[tool] = s
            seconds[tool].append(s)
            rss[tool].append(kib)
            cpu[tool].append(cpu_seconds)
        for tool in tools:
            ratios[tool].append(this_round[tool] / this_round["floor"])
        print("round %d: %s" % (round_index + 1,
                                "  ".join("%s %.3fs" % (t, this_round[t]) for t in tools)))
    shutil.rmtree(scratch)

    print()
    # The wall-clock ratio is the measure; CPU time (user + system, 10 ms resolution) is shown
    # beside it because it is less disturbed by other load on the machine.
    print("| tool | median time (s) | median ratio to floor | ratio range | median CPU (s) "
          "| max RSS (MiB) |")
    print("|---|---|---|---|---|---|")
    for tool in tools:
        print("| %s | %.3f | %.3f | %.3f-%.3f | %.2f | %.1f |" %
              (tool, statistics.median(seconds[tool]), statistics.median(ratios[tool]),
               min(ratios[tool]), max(ratios[tool]), statistics.median(cpu[tool]),
               max(rss[tool]) / 1024.0))
    # Each option letter against plain rxmove on the same job, per round, then the median: -d
    # against rxmove-folders, both renaming a folder of folders.
    letters = [t for t in tools
               if t.startswith("rxmove-") and t not in ("rxmove-nojournal", "rxmove-folders")]
    if letters:
        aims = {"rxmove-a": 1.10}
        print()
        print("| option | median ratio to rxmove | ratio range | aim |")
        print("|---|---|---|---|")
        for tool in letters:
            peer = "rxmove-folders" if tool in FOLDER_TOOLS else "rxmove"
            if peer not in tools:
                continue
            against = [a / b for a, b in zip(seconds[tool], seconds[peer])]
            aim = aims.get(tool, 1.02)
            print("| %s | %.3f | %.3f-%.3f | %.2f: %s |" %
                  (tool[len("rxmove"):], statistics.median(against), min(against),
                   max(against), aim, "met" if statistics.median(against) <= aim else "MISSED"))
    if "rxmove" in tools:
        ratio = statistics.median(ratios["rxmove"])
        peak = max(rss["rxmove"]) / 1024.0
        print()
        print("rxmove: %.3f x floor (target 1.05: %s), peak RSS %.1f MiB (target 32: %s)" %
              (ratio, "met" if ratio <= 1.05 else "MISSED", peak,
               "met" if peak <= 32 else "MISSED"))
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
