// preview_check.cpp -- the preview against the real run, and metadata snapshots. Declared in
// preview_check.h; used by tests/e2e_preview_test.cpp and tests/e2e_rename_test.cpp.
#include "preview_check.h"


#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {

// Both marks are matched byte for byte, spaces included, so a change in the wording of the output
// has to be repeated here or CountRenames stops finding its lines.
const char kArrow[] = "   -->   ";
const char kRenameError[] = "*** Error renaming ";

// A text shorter than the prefix answers false: compare clamps the length to what is there, so an
// empty text needs no check of its own.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The name is resolved against the open folder, and O_NOFOLLOW makes a symbolic link fail to open
// instead of yielding its target's bytes. A file that cannot be opened answers a fixed text, so
// the snapshot still gets an entry for it.
std::string ReadFileAt(int folder, const char* name) {
    std::string contents;
    const int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        return "(unreadable)";
    }
    char buffer[65536];
    ssize_t got;
    while ((got = read(file, buffer, sizeof buffer)) > 0) {
        contents.append(buffer, static_cast<size_t>(got));
    }
    close(file);
    return contents;
}

// The access time is left out because taking a snapshot reads the files and may move it, which
// would make two snapshots differ. The inode number and ctime are in, so a file replaced by an
// identical copy still shows as changed.
std::string Describe(const struct stat& status) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "mode %o uid %u gid %u ino %llu nlink %llu size %lld mtime %lld.%09ld "
        "ctime %lld.%09ld",
        static_cast<unsigned>(status.st_mode), static_cast<unsigned>(status.st_uid),
        static_cast<unsigned>(status.st_gid), static_cast<unsigned long long>(status.st_ino),
        static_cast<unsigned long long>(status.st_nlink), static_cast<long long>(status.st_size),
        static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
        static_cast<long long>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec);
    return text;
}

// Adds one entry for name and, for a folder, one for everything below it, depth first. Something
// that cannot be examined gets no entry at all, so MetadataDifferences shows it as gone or new.
void SnapshotFolder(int parent, const char* name, const std::string& path, MetadataTree* tree) {
    struct stat status;
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    std::string& entry = (*tree)[path];
    entry = Describe(status);
    if (S_ISREG(status.st_mode)) {
        entry += " data " + Printable(ReadFileAt(parent, name));
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        // readlinkat writes no terminating zero and cuts a long target silently, so the buffer has
        // room beyond st_size, which some file systems report as 0, and the string is built from
        // the returned length.
        std::vector<char> target(static_cast<size_t>(status.st_size) + 256);
        const ssize_t got = readlinkat(parent, name, target.data(), target.size());
        entry += " target " +
                 Printable(std::string(target.data(), got > 0 ? static_cast<size_t>(got) : 0));
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        return;
    }
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Once fdopendir succeeds the stream owns the descriptor and closedir releases it; only when
    // fdopendir fails must the descriptor be closed by hand.
    DIR* stream = folder < 0 ? nullptr : fdopendir(folder);
    if (stream == nullptr) {
        if (folder >= 0) {
            close(folder);
        }
        entry += " (not listed)";
        return;
    }
    std::vector<std::string> names;
    while (const dirent* child = readdir(stream)) {
        if (std::strcmp(child->d_name, ".") != 0 && std::strcmp(child->d_name, "..") != 0) {
            names.push_back(child->d_name);
        }
    }
    // Children are opened relative to this folder's descriptor, so the stream must stay open until
    // the loop ends, which costs one descriptor per level of nesting. The root's path is empty, so
    // its children are keyed "a" and theirs "a/b", without a leading slash.
    for (const std::string& child : names) {
        SnapshotFolder(dirfd(stream), child.c_str(), path.empty() ? child : path + "/" + child,
                       tree);
    }
    closedir(stream);
}

}  // namespace

// The option goes in front of the last two arguments: {"-a", "x", "y"} becomes {"-a", "-n", "x",
// "y"}. With fewer than two arguments the list is answered unchanged.
std::vector<std::string> PreviewArguments(const std::vector<std::string>& args) {
    std::vector<std::string> preview = args;
    if (preview.size() >= 2) {
        preview.insert(preview.end() - 2, "-n");
    }
    return preview;
}

// A failed rename has both a report line and an error line, so the successes are the difference:
// three arrows and one error give renamed 2 and failed 1. The problem text is written only when
// the answer is false.
bool CountRenames(const std::string& out, RenameCounts* counts, std::string* problem) {
    // Counted by their marks rather than line by line, since a name may hold a newline: every
    // report line holds the arrow once, every error line of a rename starts a line.
    *counts = RenameCounts();
    int64_t reports = 0;
    for (size_t at = out.find(kArrow); at != std::string::npos; at = out.find(kArrow, at + 1)) {
        ++reports;
    }
    // The leading newline keeps the same words inside a name from counting. An error at the very
    // start of the output is not found this way; the StartsWith test below rejects it, as no
    // report line precedes it.
    const std::string errorLine = std::string("\n") + kRenameError;
    for (size_t at = out.find(errorLine); at != std::string::npos;
         at = out.find(errorLine, at + 1)) {
        ++counts->failed;
    }
    if (StartsWith(out, kRenameError) || counts->failed > reports) {
        *problem = "more error lines than report lines";
        return false;
    }
    counts->renamed = reports - counts->failed;
    return true;
}

const char kNotCompilingLine[] =
    "(preview: the search expression does not compile, so no name matches; nothing was changed)";

// Like the other line builders here, it answers without a newline, which the caller adds.
std::string ClosingLine(const RenameCounts& counts) {
    return "(preview: " + std::to_string(counts.renamed) + " renames, " +
           std::to_string(counts.failed) + " would fail; nothing was changed)";
}

std::string WithoutNoJournalLine(const std::string& out) {
    const std::string noJournal = "(no journal would be kept for rxmove -u: ";
    // The search starts before the final newline, so it finds the one that ends the line before
    // the last. For "a\n(no journal ...)\n" that is offset 1, the last line starts at 2, and "a\n"
    // is answered.
    const size_t last = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
    const size_t start = last == std::string::npos ? 0 : last + 1;
    return out.compare(start, noJournal.size(), noJournal) == 0 ? out.substr(0, start) : out;
}

// The total is the sum of both counts, since renamed excludes the failures: 2 renamed and 1 failed
// read "1 of 3".
std::string RefusedLine(const RenameCounts& counts) {
    return "(nothing was changed: " + std::to_string(counts.failed) + " of " +
           std::to_string(counts.renamed + counts.failed) + " renames would fail)";
}

std::string VerdictLine(const RenameCounts& counts) {
    return counts.failed == 0
               ? "(with -a the run would go ahead)"
               : "(with -a nothing would be changed: " + std::to_string(counts.failed) + " of " +
                     std::to_string(counts.renamed + counts.failed) + " renames would fail)";
}

::testing::AssertionResult PreviewAgrees(const RunResult& preview, const RunResult& run,
                                         bool allOrNothing) {
    // Strips the run's own closing lines, counts what remains and builds from it the exact text
    // the preview should have written. Complaints are gathered instead of returned at once, so one
    // failure shows them all.
    std::string problem;
    // An -a run that does not go ahead writes the preview's lines and its own closing line.
    std::string lines = run.out;
    bool refused = false;
    if (allOrNothing && run.exitStatus == 1) {
        const size_t last = lines.rfind('\n', lines.size() >= 2 ? lines.size() - 2 : 0);
        const size_t from = last == std::string::npos ? 0 : last + 1;
        refused = StartsWith(lines.substr(from), "(nothing was changed: ");
        lines = lines.substr(0, from);
        problem += refused ? "" : "the -a run ended with status 1 and without its closing line\n";
    }
    // Exit status 1 is accepted only from the run, and only when its refusal line was found above.
    for (const RunResult* result : {&preview, &run}) {
        if (!result->started || result->timedOut || result->signal != 0 ||
            (result->exitStatus != 0 && !(result == &run && refused)) || !result->err.empty()) {
            problem += std::string(result == &preview ? "the preview" : "the run") +
                       " did not end cleanly\n";
        }
    }
    // An undo that left renames behind says how many, after its lines: one for each that failed.
    const std::string leftTail = " renames are left to undo: rxmove -u tries them again)\n";
    // -1 stands for no such line, so that a stated count of 0 is still compared with the failures.
    long long left = -1;
    if (lines.size() > leftTail.size() &&
        lines.compare(lines.size() - leftTail.size(), leftTail.size(), leftTail) == 0) {
        const size_t last = lines.rfind('\n', lines.size() - leftTail.size() - 1);
        const size_t from = last == std::string::npos ? 0 : last + 1;
        // The extra 1 steps over the opening parenthesis, and atoll stops at the space: "(3
        // renames are left" gives 3.
        left = std::atoll(lines.c_str() + from + 1);
        lines = lines.substr(0, from);
    }
    RenameCounts counts;
    std::string countProblem;
    if (!CountRenames(lines, &counts, &countProblem)) {
        problem += "the run's output: " + countProblem + "\n";
    }
    if (left >= 0 && left != counts.failed) {
        problem += "the undo says " + std::to_string(left) + " renames are left, and " +
                   std::to_string(counts.failed) + " failed\n";
    }
    // Rebuilding the whole output checks the figures in the refusal line as well as its wording; a
    // refusal without a failed rename is also a problem.
    if (refused && (counts.failed == 0 || run.out != lines + RefusedLine(counts) + "\n")) {
        problem += "the -a run's closing line does not count its lines\n";
    }
    const std::string verdict = allOrNothing ? VerdictLine(counts) + "\n" : "";
    std::string expected = lines + ClosingLine(counts) + "\n" + verdict;
    // Where the run could keep no journal (a run as another user, whose state folder the tests
    // do not make), the preview says so in one more line.
    const std::string previewOut = WithoutNoJournalLine(preview.out);
    // A search expression that does not compile renames nothing, and the run says nothing of
    // it; the preview's closing line says so instead of its counts.
    if (counts.renamed == 0 && counts.failed == 0 &&
        previewOut == lines + kNotCompilingLine + "\n" + verdict) {
        // The condition has already matched the preview in full against this form, so adopting it
        // lets the comparison below pass.
        expected = previewOut;
    }
    if (problem.empty() && previewOut == expected) {
        return ::testing::AssertionSuccess();
    }
    if (previewOut != expected) {
        const std::vector<std::string> got = SplitLines(preview.out);
        const std::vector<std::string> want = SplitLines(expected);
        size_t line = 0;
        while (line < got.size() && line < want.size() && got[line] == want[line]) {
            ++line;
        }
        problem += "the preview parts from the run at line " + std::to_string(line + 1) + ": " +
                   (line < got.size() ? Printable(got[line]) : "(end)") + " where the run has " +
                   (line < want.size() ? Printable(want[line]) : "(end)") + "\n";
    }
    return ::testing::AssertionFailure()
           << problem << "preview: " << Describe(preview) << "run:     " << Describe(run);
}

// The root itself is stored under the empty path. A root that does not exist gives an empty tree.
MetadataTree MetadataSnapshot(const std::string& root) {
    MetadataTree tree;
    SnapshotFolder(AT_FDCWD, root.c_str(), "", &tree);
    return tree;
}

// The first pass finds paths gone or changed, the second only new ones, so no path is reported
// twice and equal trees give an empty text. A renamed file appears as one gone and one new line
// with the same inode number.
std::string MetadataDifferences(const MetadataTree& before, const MetadataTree& after) {
    std::string text;
    for (const auto& [path, description] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            text += "gone     " + Printable(path) + "  " + description + "\n";
        } else if (found->second != description) {
            text += "changed  " + Printable(path) + "  " + description + "\n      -> " +
                    found->second + "\n";
        }
    }
    for (const auto& [path, description] : after) {
        if (before.count(path) == 0) {
            text += "new      " + Printable(path) + "  " + description + "\n";
        }
    }
    return text;
}

}  // namespace e2e
