# deps.sh -- sourced by the build and test scripts: installs missing Debian packages by name, as
# root directly or through sudo. Tests: tests/scripts_test.sh.

apt_updated=0

# as_root COMMAND...: runs COMMAND as root: directly when this is root, else through sudo, which
# asks for a password only when there is a terminal to ask on. Fails with a message that names the
# command when neither works, so that the user can run it by hand.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
        return
    fi
    if ! command -v sudo >/dev/null 2>&1; then
        echo "deps.sh: this needs root, and sudo is not installed; as root run: $*" >&2
        return 1
    fi
    local sudo=(sudo)
    [ -t 0 ] || sudo+=(-n)  # no terminal: sudo must fail at once rather than wait for a password
    "${sudo[@]}" "$@" && return 0
    echo "deps.sh: '${sudo[*]} $*' failed; run it as root, then start this script again" >&2
    return 1
}

# need_packages NAME...: installs every named package that dpkg does not report as installed.
# Fails with the list of what is missing and the command that installs it when that cannot be
# done here (no apt-get, or neither root nor sudo).
need_packages() {
    local missing=()
    local name
    for name in "$@"; do
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local hint="apt-get install ${missing[*]}"
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "deps.sh: these Debian packages are missing, and there is no apt-get:" \
            "${missing[*]}" >&2
        return 1
    fi
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        echo "deps.sh: these Debian packages are missing: ${missing[*]}" >&2
        echo "deps.sh: installing them needs root, and sudo is not installed; as root run:" >&2
        echo "    apt-get update && $hint" >&2
        echo "deps.sh: then start this script again" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    # Another apt-get or dpkg on the machine holds its lock for a while: wait for it.
    local wait=(-o DPkg::Lock::Timeout=600)
    if [ "$apt_updated" -eq 0 ]; then
        as_root apt-get "${wait[@]}" update -qq || return 1
        apt_updated=1
    fi
    # env carries the variable through sudo, which would not pass it on from this environment.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
}
