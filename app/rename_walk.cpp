// rename_walk.cpp -- the renaming walk: test, rename and report every entry of a directory, and
// with the recursion flag descend, depth first, into each subdirectory under its new name.
// Tests: tests/e2e_rename_test.cpp.
#include "rename_walk.h"

#include <cstring>
#include <iostream>

#include "file_finder.h"

namespace {

bool IsDotOrDotDot(const TextString& name) {
    return std::strcmp(name.data, ".") == 0 || std::strcmp(name.data, "..") == 0;
}

bool Differ(const TextString& left, const TextString& right) {
    return left.length != right.length ||
           std::memcmp(left.data, right.data, static_cast<size_t>(left.length)) != 0;
}

// One line of output, flushed at once so that a report line is out before its rename is tried
// and nothing is lost when the program is stopped. Costs one write per line.
void WriteLine(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
               const char* third, int32_t thirdLength) {
    std::cout.write(first, firstLength);
    std::cout.write(second, secondLength);
    std::cout.write(third, thirdLength);
    std::cout.put('\n');
    std::cout.flush();
}

}  // namespace

void RenameInDirectory(const TextString& directory, bool recursive, const TextString& search,
                       const TextString& replace) {
    static const char kArrow[] = "   -->   ";
    static const char kError[] = "*** Error renaming ";

    // 1. The two name strings and the finder live for the whole listing of this directory.
    TextString oldName;
    TextString newName;
    FileFinder finder;
    if (directory.data == nullptr || oldName.data == nullptr || newName.data == nullptr) {
        return;  // no memory for the names: this directory is skipped like one not listed
    }

    // 2. The listing is read whole here; entries renamed below are not met again.
    if (!finder.FindFirst(directory.data)) {
        return;
    }
    do {
        // 3.-4. The current entry, other than "." and "..".
        if (!oldName.Assign(finder.Name()) || IsDotOrDotDot(oldName)) {
            continue;
        }
        // 5. Whole-name match, replacement, report and rename.
        if (!newName.Assign(oldName)) {
            continue;
        }
        if (newName.MatchesPattern(search.data)) {
            newName.ReplacePattern(search.data, replace.data);
            if (Differ(oldName, newName)) {
                WriteLine(oldName.data, oldName.length, kArrow, sizeof kArrow - 1, newName.data,
                          newName.length);
                const TextString from = directory + oldName;
                const TextString to = directory + newName;
                // A path without a buffer (no memory) fails in RenameEntry like any rename.
                if (RenameEntry(from.data, to.data) != 0) {
                    WriteLine(kError, sizeof kError - 1, oldName.data, oldName.length, "", 0);
                }
            }
        }
        // 6. Descent under the new name: the name the entry now has, the unchanged name, or
        // after a failed rename the name the replacement built. The kind is the one the listing
        // recorded before any rename.
        if (recursive && finder.IsDirectory()) {
            const TextString subdirectory = directory + newName + kPathSeparator;
            if (subdirectory.data != nullptr) {
                RenameInDirectory(subdirectory, recursive, search, replace);
            }
        }
        // 7. The next entry.
    } while (finder.FindNext());
    // 8. The finder releases its listing and the strings their buffers on the way out.
}
