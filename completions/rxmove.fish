# rxmove.fish -- fish completion of rxmove: its options, and nothing for the search and the
# replace expression, which are free text. Installed as
# share/fish/vendor_completions.d/rxmove.fish (cmake/Install.cmake); tested by
# tests/completions_test.sh.

# No file names: the arguments are expressions.
complete -c rxmove -f
# The options, one a line: the letter and what it does.
complete -c rxmove -s s -d 'walk every folder below too, depth first'
complete -c rxmove -s n -d 'preview: write what a run would do, change nothing'
complete -c rxmove -s a -d 'all or nothing: rename nothing if any rename would fail'
complete -c rxmove -s e -d 'leave hidden entries alone'
complete -c rxmove -s f -d 'rename files only'
complete -c rxmove -s d -d 'rename folders only'
complete -c rxmove -s p -d "show each entry's place from the current folder"
complete -c rxmove -s u -d 'undo the newest run started in this folder'
complete -c rxmove -l help -d 'the usage text and the options'
complete -c rxmove -l version -d "the program's version"
