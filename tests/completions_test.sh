#!/usr/bin/env bash
# completions_test.sh -- the shell completions of completions/ as an install leaves them: each
# found in its standard place below PREFIX by its own shell's loader (bash-completion through
# XDG_DATA_DIRS, zsh through its fpath and compinit, fish through XDG_DATA_DIRS), then asked to
# complete: the options after "rxmove -", nothing once an expression stands. zsh completes in an
# interactive shell on a pseudo-terminal (zsh/zpty), as a user's TAB would.
#   bash tests/completions_test.sh PREFIX    (run by tests/package_test.sh on its install)
# Prints "ok   NAME", "FAIL NAME" or "skip NAME -- REASON" per case and "N passed, N failed,
# N skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/support/cases.sh"
prefix=${1:?usage: completions_test.sh PREFIX}
prefix=$(cd "$prefix" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rxmove-completions.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Each shell runs with a home of its own, so that no user's settings count, in a folder that holds
# a file: a completion that offered file names for the expressions would offer it.
mkdir -p "$work/home" "$work/cwd"
touch "$work/cwd/a.txt"
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME BASH_COMPLETION_USER_DIR
export XDG_DATA_DIRS=$prefix/share
export PATH=$prefix/bin:$PATH
cd "$work/cwd" || exit 1

# The options every shell must offer after "rxmove -", one a line, sorted.
options=$'--help\n--version\n-a\n-d\n-e\n-f\n-n\n-p\n-s\n-u'

# check NAME EXPECTED ACTUAL: one case.
check() {
    if [ "$3" = "$2" ]; then
        pass "$1"
    else
        fail "$1" "expected:" $2 "offered:" $3
    fi
}

# bash: the loader of bash-completion finds share/bash-completion/completions/rxmove on demand.
bash_offers() {
    bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion || exit 1
        __load_completion rxmove || exit 1
        read -r -a COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$1
        COMP_POINT=${#1}
        function=$(complete -p rxmove | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        "$function" rxmove "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$1" 2>&1 | sed '/^$/d' | LC_ALL=C sort
}
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    skip "bash completes the options" "bash-completion is not installed"
else
    check "bash completes the options" "$options" "$(bash_offers 'rxmove -')"
    check "bash completes the options not given yet" $'--help\n--version\n-a\n-d\n-e\n-f\n-n\n-p\n-u' "$(bash_offers 'rxmove -s -')"
    check "bash completes nothing for an expression" "" "$(bash_offers "rxmove a ")"
fi

# zsh: compinit finds share/zsh/vendor-completions/_rxmove in fpath by its #compdef line. Each
# match the completion offers is written to a file by a wrapper round compadd.
zsh_offers() {
    rm -f "$work/zsh.out"
    zsh -f -c '
        zmodload zsh/zpty || exit 1
        zpty z zsh -f -i
        zpty -w z "PROMPT= ; fpath=($2/share/zsh/vendor-completions \$fpath)"
        zpty -w z "autoload -Uz compinit && compinit -u -d $3/zcompdump"
        zpty -w z "compadd() { builtin compadd \"\$@\"; local -a m; builtin compadd -O m \"\$@\";"\
" (( \$#m )) && print -rl -- \$m >>$3/zsh.out; }"
        # Waits for a line that starts with $1, which each command prints split in two words so
        # that its own echo does not match; zle takes no typeahead before its prompt.
        wait_for() {
            for ((i = 0; i < 100; i++)); do
                zpty -rt z line && [[ $line == $1* ]] && return 0
                sleep 0.1
            done
            return 1
        }
        zpty -w z "print REA\"\"DY"
        wait_for READY || exit 1
        zpty -n -w z "$1"$'"'"'\t'"'"'
        # Ctrl-U empties the line the completion has left.
        zpty -w z $'"'"'\x15print DO""NE'"'"'
        wait_for DONE
        zpty -d z' zsh "$1" "$prefix" "$work"
    [ -f "$work/zsh.out" ] && LC_ALL=C sort -u "$work/zsh.out"
}
if ! command -v zsh >/dev/null 2>&1; then
    skip "zsh completes the options" "zsh is not installed"
else
    check "zsh completes the options" "$options" "$(zsh_offers 'rxmove -')"
    check "zsh completes nothing for an expression" "" "$(zsh_offers 'rxmove a ')"
fi

# fish: share/fish/vendor_completions.d/rxmove.fish is loaded when rxmove is completed.
fish_offers() {
    fish -c 'complete -C $argv[1]' "$1" 2>&1 | cut -f 1 | LC_ALL=C sort
}
if ! command -v fish >/dev/null 2>&1; then
    skip "fish completes the options" "fish is not installed"
else
    check "fish completes the options" "$options" "$(fish_offers 'rxmove -')"
    check "fish completes nothing for an expression" "" "$(fish_offers 'rxmove a ')"
fi

finish
