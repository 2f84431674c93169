#!/usr/bin/env bash
# demo.sh -- builds rxmove (scripts/build.sh), says where the binary is, makes a sample folder in
# a temporary directory and renames in it.
set -euo pipefail
rxmove=$(bash "$(dirname "$0")/build.sh")
echo "Built $rxmove"
echo
demo=$(mktemp -d "${TMPDIR:-/tmp}/rxmove-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
cd "$demo"
mkdir -p holiday/day2 notes
touch IMG_0001.jpg IMG_0002.jpg readme.txt holiday/IMG_0101.jpg holiday/day2/IMG_0201.jpg \
      notes/todo.txt notes/done.txt
echo "Sample folder $demo:"
find . -mindepth 1 | sort | sed 's/^/  /'
echo
echo "\$ rxmove -sn 'IMG_([0-9]+)\\.jpg' 'photo-\\1.jpg'     # preview: nothing is changed"
"$rxmove" -sn 'IMG_([0-9]+)\.jpg' 'photo-\1.jpg'
echo
echo "\$ rxmove -s 'IMG_([0-9]+)\\.jpg' 'photo-\\1.jpg'"
"$rxmove" -s 'IMG_([0-9]+)\.jpg' 'photo-\1.jpg'
echo
echo "\$ rxmove -s '(.*)\\.txt' '\\1.md'"
"$rxmove" -s '(.*)\.txt' '\1.md'
echo
echo "Afterwards:"
find . -mindepth 1 | sort | sed 's/^/  /'
