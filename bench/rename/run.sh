#!/usr/bin/env bash
# run.sh -- the rename benchmark: installs the peers, builds rxmove and the C floor, then times
# them on fresh folders of files on disk (bench.py), after a start-up row on an empty folder.
# rxmove-nojournal in --tools times rxmove without its undo journal; rxmove-a, -e, -f, -p (and
# -d beside rxmove-folders, on a folder of folders) each option letter on the same job.
# Options go to bench.py (--files, --pairs, --dir, --output, --tools, --startup-runs,
# --startup-only); RXMOVE=/path/rxmove skips the build. Not part of the test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/deps.sh"
need_packages rename mmv time gcc python3 >&2
rxmove=${RXMOVE:-$(bash "$root/scripts/build.sh")}
mkdir -p "$root/build/bench-rename"
floor="$root/build/bench-rename/floor"
# rxmove's undo journals go to a folder of the benchmark's own, on the same disk, never to $HOME.
export XDG_STATE_HOME="$root/build/bench-rename/state"
rm -rf "$XDG_STATE_HOME"
gcc -O2 -Wall -Wextra -o "$floor" "$here/floor.c"
status=0
python3 "$here/bench.py" --rxmove "$rxmove" --floor "$floor" --dir "$root/build/bench-rename" "$@" ||
    status=$?
rm -rf "$XDG_STATE_HOME"
exit $status
