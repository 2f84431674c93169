// main.cpp -- rxmove's entry point: reads the command line and starts the renaming walk once.
// Tests: tests/e2e_rename_test.cpp.
#include <cstring>

#include "file_finder.h"
#include "rename_walk.h"
#include "text_string.h"
#include "undo.h"

namespace {

// Writes the usage text, three lines, each flushed as it is written.
void PrintUsage() {
    static const char* const kLines[] = {
        "Renames files matching the search regexp with the replace regexp.\n",
        "\n",
        "rxmove [-s] \"searchexpression\" \"replaceexpression\"\n",
    };
    for (const char* line : kLines) {
        if (!WriteOutput(line, static_cast<int32_t>(std::strlen(line)))) {
            return;
        }
    }
}

// Reads one option word into the flags: "-s" (recursion) and "-n" (preview), or both letters in
// one word ("-sn", "-ns"), each letter in either case. Compares bytes, so no locale can make
// another text equal to an option. Answers false for any other word and for a letter already
// given.
bool ReadOption(const char* word, bool* recursive, bool* preview) {
    if (word[0] != '-' || word[1] == '\0') {
        return false;
    }
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
        bool* flag = (*letter == 's' || *letter == 'S')   ? recursive
                     : (*letter == 'n' || *letter == 'N') ? preview
                                                          : nullptr;
        if (flag == nullptr || *flag) {
            return false;
        }
        *flag = true;
    }
    return true;
}

// Reads the undo's one word: "-u" (undo) or "-un", "-nu" (its preview), each letter in either
// case. Answers false for any other word.
bool ReadUndo(const char* word, bool* preview) {
    const auto is = [](char letter, char lower) { return letter == lower || letter == lower - 32; };
    if (word[0] != '-' || word[1] == '\0') {
        return false;
    }
    const bool undo = word[2] == '\0'
                          ? is(word[1], 'u')
                          : word[3] == '\0' && ((is(word[1], 'u') && is(word[2], 'n')) ||
                                                (is(word[1], 'n') && is(word[2], 'u')));
    *preview = undo && word[2] != '\0';
    return undo;
}

}  // namespace

// rxmove "search" "replace"     renames in the current directory;
// rxmove -s "search" "replace"  and in every directory below it;
// rxmove -n ... (also -s -n, -n -s, -sn, -ns) shows what such a run would do and changes nothing.
// rxmove -u                     undoes the last run started here; -un (or -nu) shows what it
//                               would do and changes nothing.
// Any other command line gets the usage text. The exit status is 0, or 1 when the output could
// not be written: then the walk stopped before its next rename, since no rename may happen
// without its report line.
int main(int argc, char** argv) {
    PrepareProcess();
    if (!ReadArguments(&argc, &argv)) {
        return 0;  // no memory for the arguments: nothing to run
    }

    // Three words are always the two expressions, whatever the first one holds; one or two
    // option words may stand before them.
    bool recursive = false;
    bool preview = false;
    if (argc == 2 && ReadUndo(argv[1], &preview)) {
        const TextString startDirectory(kStartDirectory);
        return UndoLastRun(startDirectory, preview) ? 0 : 1;
    }
    const int first = argc - 2;  // index of the search expression in argv
    bool understood = argc >= 3 && argc <= 5;
    for (int i = 1; understood && i < first; ++i) {
        understood = ReadOption(argv[i], &recursive, &preview);
    }
    if (!understood) {
        PrintUsage();
        return 0;
    }
    // The arguments are taken byte for byte: no escapes, no check of the syntax.
    TextString search;
    TextString replace;
    if (!search.Assign(argv[first]) || !replace.Assign(argv[first + 1])) {
        return 0;  // no memory for the expressions: renaming with a truncated one would be wrong
    }
    const TextString startDirectory(kStartDirectory);
    return RenameInDirectory(startDirectory, recursive, search, replace, preview) ? 0 : 1;
}
