// main.cpp -- rxmove's entry point: reads the command line and starts the renaming walk once.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_options_test.cpp.
#include <cstring>

#include "platform/name_rules.h"
#include "platform/process.h"
#include "text_string.h"
#include "undo/undo.h"
#include "walk/rename_walk.h"

#ifndef RXMOVE_VERSION
#define RXMOVE_VERSION "1.0"
#endif

namespace {

// Writes lines, each flushed as it is written; stops at the first that cannot be written.
void WriteLines(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!WriteOutput(lines[i], static_cast<int32_t>(std::strlen(lines[i])))) {
            return;
        }
    }
}

// Writes the usage text, three lines.
void PrintUsage() {
    static const char* const kLines[] = {
        "Renames files matching the search regexp with the replace regexp.\n",
        "\n",
        "rxmove [-s] \"searchexpression\" \"replaceexpression\"\n",
    };
    WriteLines(kLines, sizeof kLines / sizeof *kLines);
}

// rxmove --help: the usage text as it is, then one line per option.
void PrintHelp() {
    static const char* const kLines[] = {
        "  -s         rename in every folder below the current one too, depth first\n",
        "  -n         preview: write the lines the run would write, change nothing\n",
        "  -a         all or nothing: rename nothing if a rename would fail, put back if one "
        "fails\n",
        "  -e         leave hidden entries (names starting with .) alone: not renamed, not "
        "walked\n",
        "  -f         rename files only (a link counts as a file)\n",
        "  -d         rename folders only (-s still walks every folder)\n",
        "  -p         show each entry's place from the current folder\n",
        "  -u         undo the last run started in this folder (-un: its preview)\n",
        "  --help     this text\n",
        "  --version  the program's name and version\n",
    };
    PrintUsage();
    WriteLines(kLines, sizeof kLines / sizeof *kLines);
}

// The flag that an option letter sets, in either case; null for any other byte. Compares bytes,
// so no locale can make another letter equal to an option.
bool* OptionFlag(char letter, WalkOptions* options) {
    switch (letter | 0x20) {  // 's' and 'S' differ in that bit alone
        case 's':
            return &options->recursive;
        case 'n':
            return &options->preview;
        case 'a':
            return &options->allOrNothing;
        case 'e':
            return &options->hiddenExcluded;
        case 'f':
            return &options->filesOnly;
        case 'd':
            return &options->foldersOnly;
        case 'p':
            return &options->places;
        default:
            return nullptr;
    }
}

// Reads one option word into options: a '-' and one or more option letters ("-s", "-sn",
// "-aep"). Answers false for any other word and for a letter already given, in this word or an
// earlier one.
bool ReadOption(const char* word, WalkOptions* options) {
    if (word[0] != '-' || word[1] == '\0') {
        return false;
    }
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
        bool* flag = OptionFlag(*letter, options);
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
// The letters a, e, f, d and p join s and n in the option words (rename_walk.h, WalkOptions),
// in any order, one word or several, each letter once; f and d together are a usage error, since
// no entry is both a file and a folder.
// rxmove -u                     undoes the last run started here; -un (or -nu) shows what it
//                               would do and changes nothing.
// rxmove --help, --version      the usage text and a line per option; the name and version.
// Any other command line gets the usage text. The exit status is 0; it is 1 when the output could
// not be written (then the walk stopped before its next rename, since no rename may happen
// without its report line), and after an -a run that renamed nothing or put its renames back.
int main(int argc, char** argv) {
    PrepareProcess();
    if (!ReadArguments(&argc, &argv)) {
        return 0;  // no memory for the arguments: nothing to run
    }

    // Three words are always the two expressions, whatever the first one holds; option words
    // may stand before them.
    WalkOptions options;
    if (argc == 2 && ReadUndo(argv[1], &options.preview)) {
        const TextString startDirectory(kStartDirectory);
        return UndoLastRun(startDirectory, options.preview) ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintHelp();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        static const char* const kVersion[] = {"rxmove " RXMOVE_VERSION "\n"};
        WriteLines(kVersion, 1);
        return 0;
    }
    const int first = argc - 2;  // index of the search expression in argv
    bool understood = argc >= 3;
    for (int i = 1; understood && i < first; ++i) {
        understood = ReadOption(argv[i], &options);
    }
    if (!understood || (options.filesOnly && options.foldersOnly)) {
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
    return RenameInDirectory(startDirectory, options, search, replace) ? 0 : 1;
}
