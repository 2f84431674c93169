# cases.sh -- the case tally of the shell tests: "ok   NAME", "FAIL NAME" (with its detail lines
# indented under it) or "skip NAME -- REASON" per case, and `finish` prints
# "N passed, N failed, N skipped" and answers whether none failed. Sourced, not run.
passed=0
failed=0
skipped=0

pass() {
    echo "ok   $1"
    passed=$((passed + 1))
}
# fail NAME DETAIL...
fail() {
    echo "FAIL $1"
    shift
    printf '     %s\n' "$@"
    failed=$((failed + 1))
}
skip() {
    echo "skip $1 -- $2"
    skipped=$((skipped + 1))
}
finish() {
    echo "$passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
}
