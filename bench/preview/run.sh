#!/usr/bin/env bash
# run.sh -- the preview benchmark: builds rxmove, then times its preview (-n) against the real
# run of the same tree of 100,000 files on disk (bench.py), and prints the ratio and the
# preview's peak memory. Options go to bench.py (--files, --rounds, --dir); RXMOVE=/path/rxmove
# skips the build. Not part of the test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/deps.sh"
need_packages time python3 >&2
rxmove=${RXMOVE:-$(bash "$root/scripts/build.sh")}
mkdir -p "$root/build/bench-preview"
exec python3 "$here/bench.py" --rxmove "$rxmove" --dir "$root/build/bench-preview" "$@"
