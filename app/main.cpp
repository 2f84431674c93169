// main.cpp -- rxmove's entry point: reads the command line and starts the renaming walk once.
// Tests: tests/e2e_rename_test.cpp.
#include <cstring>

#include "file_finder.h"
#include "rename_walk.h"
#include "text_string.h"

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

// True for "-s" and "-S" and nothing else. Compares bytes, so no locale can make another text
// equal to the option.
bool IsRecursionOption(const char* argument) {
    return argument[0] == '-' && (argument[1] == 's' || argument[1] == 'S') && argument[2] == '\0';
}

}  // namespace

// rxmove "search" "replace"     renames in the current directory;
// rxmove -s "search" "replace"  and in every directory below it. Any other command line gets the
// usage text. The exit status is 0, or 1 when the output could not be written: then the walk
// stopped before its next rename, since no rename may happen without its report line.
int main(int argc, char** argv) {
    PrepareProcess();

    if (argc != 3 && argc != 4) {
        PrintUsage();
        return 0;
    }
    bool recursive = false;
    int first = 1;  // index of the search expression in argv
    if (argc == 4) {
        if (!IsRecursionOption(argv[1])) {
            PrintUsage();
            return 0;
        }
        recursive = true;
        first = 2;
    }
    // The arguments are taken byte for byte: no escapes, no check of the syntax.
    TextString search;
    TextString replace;
    if (!search.Assign(argv[first]) || !replace.Assign(argv[first + 1])) {
        return 0;  // no memory for the expressions: renaming with a truncated one would be wrong
    }
    const TextString startDirectory(kStartDirectory);
    return RenameInDirectory(startDirectory, recursive, search, replace) ? 0 : 1;
}
