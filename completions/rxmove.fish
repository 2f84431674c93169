# rxmove.fish -- fish completion of rxmove: its options, and nothing for the search and the
# replace expression, which are free text. Installed as
# share/fish/vendor_completions.d/rxmove.fish (cmake/Install.cmake); tested by
# tests/completions_test.sh.

# No file names: the arguments are expressions.
complete -c rxmove -f
# The options, one a line: the letter and what it does.
complete -c rxmove -s s -d 'walk every folder below too, depth first'
complete -c rxmove -s n -d 'preview: write what a run would do, change nothing'
complete -c rxmove -s u -d 'undo the newest run started in this folder'
