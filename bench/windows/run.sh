#!/usr/bin/env bash
# run.sh -- the Windows rename benchmark: rxmove.exe of this tree against rxmove.exe of another
# commit (main by default), both cross-built, renaming the same number of files under Wine, run
# alternately on fresh folders in one Wine session, so that both meet the same machine load.
# Prints each pair's times and the ratio of the medians (this tree / the other). Not part of the
# test suite.
#   bash bench/windows/run.sh [--files N] [--pairs N] [--base COMMIT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
files=10000
pairs=3
base=main
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2; shift 2 ;;
        --pairs) pairs=$2; shift 2 ;;
        --base) base=$2; shift 2 ;;
        *) echo "usage: bash bench/windows/run.sh [--files N] [--pairs N] [--base COMMIT]" >&2; exit 2 ;;
    esac
done
source "$root/scripts/deps.sh"
need_packages cmake ninja-build g++-mingw-w64-i686 wine python3 >&2

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
finish() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# The other commit's sources, taken with git archive (no worktree of it is made), built as the
# Windows build of this tree is.
# Both programs are copied aside, so that a build made meanwhile changes neither.
new="$work/rxmove-new.exe"
cp "$(bash "$root/scripts/build-windows.sh")" "$new"
mkdir "$work/base"
git -C "$root" archive "$base" | tar -x -C "$work/base"
old="$work/rxmove-base.exe"
cp "$(bash "$work/base/scripts/build-windows.sh")" "$old"
echo "this tree: $new"
echo "$base ($(git -C "$root" rev-parse --short "$base")): $old"

mkdir "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1

python3 -u - "$work" "$files" "$pairs" "$new" "$old" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, files, pairs, new, old = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]

def one(exe):
    folder = os.path.join(work, "files")
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    for i in range(files):
        open(os.path.join(folder, "file%05d.txt" % i), "w").close()
    os.sync()
    start = time.perf_counter()
    run = subprocess.run(["wine", exe, "(.*)\\.txt", "\\1.bak"], cwd=folder,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    renamed = sum(1 for name in os.listdir(folder) if name.endswith(".bak"))
    lines = run.stdout.count(b"\n")
    if renamed != files or lines != files:
        sys.exit("%s renamed %d of %d files with %d lines" % (exe, renamed, files, lines))
    return seconds

times = {"new": [], "old": []}
for pair in range(pairs):
    order = ("new", "old") if pair % 2 == 0 else ("old", "new")
    for which in order:
        times[which].append(one(new if which == "new" else old))
    print("pair %d: this tree %.3f s, base %.3f s" % (pair + 1, times["new"][-1], times["old"][-1]))
newMedian = statistics.median(times["new"])
oldMedian = statistics.median(times["old"])
print("%d files, median of %d: this tree %.3f s, base %.3f s, ratio %.3f" %
      (files, pairs, newMedian, oldMedian, newMedian / oldMedian))
PY
