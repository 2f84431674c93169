#!/usr/bin/env bash
# run.sh -- the undo benchmark: builds rxmove, then times `rxmove -un` and `rxmove -u` of a run of
# 100,000 renames against that run, and their peak memory, side by side on fresh folders on disk
# (undo.py). Options go to undo.py
# (--files, --rounds, --dir, --allow-tmpfs); RXMOVE=/path/rxmove skips the build. Not part of
# the test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/deps.sh"
need_packages python3 >&2
rxmove=${RXMOVE:-$(bash "$root/scripts/build.sh")}
mkdir -p "$root/build/bench-undo"
# The journals go to a folder of the benchmark's own, on the same disk, never to $HOME.
export XDG_STATE_HOME="$root/build/bench-undo/state"
rm -rf "$XDG_STATE_HOME"
status=0
python3 "$here/undo.py" --rxmove "$rxmove" --dir "$root/build/bench-undo" "$@" || status=$?
rm -rf "$XDG_STATE_HOME"
exit $status
