#!/usr/bin/env bash
# scripts_test.sh -- the scripts as a developer who is not root meets them: need_packages of
# scripts/deps.sh with and without sudo (stand-ins for sudo and apt-get record what they are asked
# to run), and scripts/demo.sh run by an unprivileged user on a copy of the sources. Run by
# scripts/test.sh; prints "ok   NAME", "FAIL NAME" or "skip NAME -- REASON" per case and
# "N passed, N failed, N skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
need_packages util-linux || exit 1  # setpriv

work=$(mktemp -d "${TMPDIR:-/tmp}/rxmove-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
source "$root/tests/support/cases.sh"

# as_user COMMAND...: runs COMMAND as a user who is not root (nobody, when this is root).
if [ "$(id -u)" -eq 0 ]; then
    as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
else
    as_user() { "$@"; }
fi

# A PATH of its own: the few commands deps.sh calls, an apt-get that only records its arguments,
# and (in $work/sudo-bin, added by the cases that want one) a sudo that records them too and
# exits with $SUDO_STATUS. So no real package is ever installed and no real sudo asked.
mkdir -p "$work/bin" "$work/sudo-bin" "$work/home"
for tool in bash dpkg-query grep id env cat; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$RECORD"
EOF
cat >"$work/sudo-bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo $*" >>"$RECORD"
exit "${SUDO_STATUS:-0}"
EOF
chmod 755 "$work/bin/apt-get" "$work/sudo-bin/sudo"
cp "$root/scripts/deps.sh" "$work/deps.sh"
chmod 644 "$work/deps.sh"
chown nobody "$work/home" 2>/dev/null

# need PATH SUDO_STATUS RUNNER PACKAGE...: need_packages in a clean environment without a
# terminal; leaves its standard error in $work/err and what was run in $work/record.
need() {
    local path=$1 status=$2 runner=$3
    shift 3
    rm -f "$work/record" "$work/err"
    : >"$work/record"
    chmod 666 "$work/record"
    $runner env -i PATH="$path" HOME="$work/home" RECORD="$work/record" SUDO_STATUS="$status" \
        bash -c 'source "$0"; need_packages "$@"' "$work/deps.sh" "$@" </dev/null >/dev/null \
        2>"$work/err"
}
absent=rxmove-test-no-such-package
wait="-o DPkg::Lock::Timeout=600"

name="need_packages runs nothing when every package is installed"
if need "$work/bin:$work/sudo-bin" 0 as_user bash grep && [ ! -s "$work/record" ]; then
    pass "$name"
else
    fail "$name" "ran:" "$(cat "$work/record")" "$(cat "$work/err")"
fi

name="need_packages without root or sudo fails and names the packages and the command"
if need "$work/bin" 0 as_user bash $absent; then
    fail "$name" "it succeeded"
elif [ -s "$work/record" ]; then
    fail "$name" "it ran:" "$(cat "$work/record")"
elif ! grep -q "sudo is not installed" "$work/err" ||
    ! grep -q "apt-get update && apt-get install $absent$" "$work/err"; then
    fail "$name" "message:" "$(cat "$work/err")"
else
    pass "$name"
fi

name="need_packages as a user with sudo updates and installs through sudo -n"
want="sudo -n apt-get $wait update -qq"$'\n'
want+="sudo -n env DEBIAN_FRONTEND=noninteractive apt-get $wait install -y -qq"
want+=" --no-install-recommends $absent"
if need "$work/bin:$work/sudo-bin" 0 as_user $absent && [ "$(cat "$work/record")" = "$want" ]; then
    pass "$name"
else
    fail "$name" "ran:" "$(cat "$work/record")" "$(cat "$work/err")"
fi

name="need_packages says which command failed when sudo refuses"
if need "$work/bin:$work/sudo-bin" 1 as_user $absent; then
    fail "$name" "it succeeded"
elif ! grep -qF "'sudo -n apt-get $wait update -qq' failed" "$work/err"; then
    fail "$name" "message:" "$(cat "$work/err")"
else
    pass "$name"
fi

name="need_packages as root runs apt-get itself"
if [ "$(id -u)" -ne 0 ]; then
    skip "$name" "this test runs as a user who is not root"
else
    want="apt-get $wait update -qq"$'\n'
    want+="apt-get $wait install -y -qq --no-install-recommends $absent"
    if need "$work/bin:$work/sudo-bin" 0 "" $absent && [ "$(cat "$work/record")" = "$want" ]; then
        pass "$name"
    else
        fail "$name" "ran:" "$(cat "$work/record")" "$(cat "$work/err")"
    fi
fi

# The demo builds and renames as an unprivileged user, in a copy of the sources that this user
# owns (the packages it needs are installed by scripts/test.sh before this runs).
name="demo.sh as a user who is not root builds, prints the binary's path and renames"
mkdir "$work/src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard 2>/dev/null |
    xargs -0 cp --parents -t "$work/src" 2>/dev/null)
if [ ! -f "$work/src/scripts/demo.sh" ]; then
    skip "$name" "no git checkout to copy the sources from"
else
    chown -R nobody "$work/src" 2>/dev/null
    as_user env HOME="$work/home" PATH="$PATH" TMPDIR="$work/home" \
        CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-}" \
        bash "$work/src/scripts/demo.sh" </dev/null >"$work/demo.out" 2>&1
    status=$?
    if [ "$status" -eq 0 ] &&
        [ "$(head -n 1 "$work/demo.out")" = "Built $work/src/build/program/app/rxmove" ] &&
        [ -x "$work/src/build/program/app/rxmove" ] &&
        grep -q '^IMG_0001.jpg   -->   photo-0001.jpg$' "$work/demo.out"; then
        pass "$name"
    else
        fail "$name" "exit status $status, output:" "$(tail -n 20 "$work/demo.out")"
    fi
fi

finish
