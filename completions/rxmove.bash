# rxmove.bash -- bash completion of rxmove: its options, and nothing for the search and the
# replace expression, which are free text. Installed as share/bash-completion/completions/rxmove
# (cmake/Install.cmake); tested by tests/completions_test.sh.

_rxmove() {
    # The options, one a line: the word, then what it does (shown by zsh and fish; kept here so
    # that the three files read alike).
    local -a options=(
        '-s'  # walk every folder below too, depth first
        '-n'  # preview: write what a run would do, change nothing
        '-a'  # all or nothing: rename nothing if any rename would fail
        '-e'  # leave hidden entries alone
        '-f'  # rename files only
        '-d'  # rename folders only
        '-p'  # show each entry's place from the current folder
        '-u'  # undo the newest run started in this folder
        '--help'     # the usage text and the options
        '--version'  # the program's version
    )
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # Options stand before the expressions: once a word that is no option has been given, or
    # the word being completed does not start with '-', the rest is an expression.
    local i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] || return 0
    done
    [[ -z $cur || $cur == -* ]] || return 0
    # An option already given is not offered again.
    local -a offered=()
    local option given
    for option in "${options[@]}"; do
        given=0
        for ((i = 1; i < COMP_CWORD; i++)); do
            [[ ${COMP_WORDS[i]} == "$option" ]] && given=1
        done
        ((given)) || offered+=("$option")
    done
    COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
}
complete -F _rxmove rxmove
