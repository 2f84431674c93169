// e2e_harness.h -- the end-to-end test harness: scoped temporary folders, running the program (or
// any command) with a timeout, folder trees built from one description and snapshots of them
// with names, kinds and contents, and the program's report lines written and read back.
// Used by tests/e2e_*_test.cpp and tests/app_file_finder_test.cpp; itself POSIX-only.
#ifndef RXMOVE_TESTS_SUPPORT_E2E_HARNESS_H
#define RXMOVE_TESTS_SUPPORT_E2E_HARNESS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

// The build under test. RXMOVE_PLATFORM=windows in the environment selects kWindows (the Windows
// program run under Wine): case-insensitive names, no backslash or control bytes in names.
enum class Platform { kPosix, kWindows };
Platform TargetPlatform();
const char* PlatformName(Platform platform);  // "posix" or "windows"

// The words of the command that starts rxmove: RXMOVE_COMMAND split at blanks (single or double
// quotes keep blanks inside a word), or fallback as one word when it is unset or empty.
// Example: RXMOVE_COMMAND="wine /b/rxmove.exe" answers {"wine", "/b/rxmove.exe"}.
std::vector<std::string> CommandFromEnvironment(const char* fallback);

struct RunResult {
    bool started = false;   // false when the process could not be created at all
    std::string out;        // every byte written to standard output
    std::string err;        // every byte written to standard error
    int exitStatus = -1;    // the exit code, or -1 when the process did not exit by itself
    int signal = 0;         // the signal that ended the process, 0 when it exited
    bool timedOut = false;  // the harness killed it when timeoutSeconds ran out
    double seconds = 0;     // wall-clock time from start to end
};

// How a run's standard output is set up, and what the harness does to the run while it lasts.
struct RunOptions {
    enum class Output {
        kPipe,      // a pipe that the harness reads into RunResult::out
        kClosed,    // file descriptor 1 closed (as by the shell's >&-)
        kDevFull,   // /dev/full, where every write fails with ENOSPC
        kTerminal,  // a pseudo-terminal in raw mode, read into RunResult::out byte for byte
    };
    Output output = Output::kPipe;
    // NAME=value entries set in the process's environment on top of the harness's own.
    std::vector<std::string> environment;
    // With a pipe: once this many whole lines have been read, the harness stops the process,
    // reads what is left in the pipe (those lines were written too), closes its end and lets the
    // process go on, so every later write meets a reader that has gone. 0: never.
    size_t closeOutputAfterLines = 0;
    // When not 0: sent to the process once signalAfterLines whole lines have been read (0: from
    // the start) and signalDelaySeconds more have passed.
    int signal = 0;
    size_t signalAfterLines = 0;
    double signalDelaySeconds = 0;
};

// Runs command (words, looked up in PATH) in directory with standard input from /dev/null and
// the harness's environment. The process gets a process group of its own; when it has not ended
// after timeoutSeconds the whole group is killed and timedOut is set. Never throws or hangs.
RunResult RunCommand(const std::vector<std::string>& command, const std::string& directory,
                     double timeoutSeconds);
// The same with the output and the interventions that options choose.
RunResult RunCommand(const std::vector<std::string>& command, const std::string& directory,
                     double timeoutSeconds, const RunOptions& options);

// Runs program (the words that start rxmove) followed by arguments in directory. For the
// Windows build each CR LF of its output becomes LF (the console's text mode), so one expectation
// serves both builds.
RunResult RunProgramWith(const std::vector<std::string>& program,
                         const std::vector<std::string>& arguments, const std::string& directory,
                         double timeoutSeconds);
RunResult RunProgramWith(const std::vector<std::string>& program,
                         const std::vector<std::string>& arguments, const std::string& directory,
                         double timeoutSeconds, const RunOptions& options);

// In the test binaries that run rxmove, RXMOVE_DEFAULT_COMMAND names the binary built with them
// (tests/CMakeLists.txt), and these two use it when RXMOVE_COMMAND is not set.
#ifdef RXMOVE_DEFAULT_COMMAND
inline std::vector<std::string> ProgramCommand() {
    return CommandFromEnvironment(RXMOVE_DEFAULT_COMMAND);
}
inline RunResult RunProgram(const std::vector<std::string>& arguments, const std::string& directory,
                            double timeoutSeconds = 120) {
    return RunProgramWith(ProgramCommand(), arguments, directory, timeoutSeconds);
}
inline RunResult RunProgram(const std::vector<std::string>& arguments, const std::string& directory,
                            double timeoutSeconds, const RunOptions& options) {
    return RunProgramWith(ProgramCommand(), arguments, directory, timeoutSeconds, options);
}
#endif

// A readable account of a run for failure messages: status, signal, and both streams escaped.
std::string Describe(const RunResult& result);

// A fresh empty folder that is removed with everything in it when the object goes. base is the
// folder to make it in; empty means $TMPDIR, else /tmp. path() is empty when it could not be made.
// The folder has mode 0700 (mkdtemp): a test that runs the program as another user opens it up.
class TempDir {
public:
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }
    // path() + "/" + relative (relative may hold further separators).
    std::string Path(const std::string& relative) const;

private:
    std::string root;  // absolute path of the folder, no trailing separator
};

// Removes path and, for a folder, everything below it, never following a symbolic link; folders
// without permissions are opened up first. Answers true when nothing of it is left.
bool RemoveTree(const std::string& path);

// One entry of a tree: as a snapshot reads it, or as BuildTree makes it.
struct Node {
    enum Kind {
        kFile,
        kDirectory,
        kSymlink,
        kOther,
        kHardLink,  // BuildTree only: a second name of a file of the tree (a snapshot reads a file)
    };
    Kind kind;         // what lstat says the entry is (a hard link: what BuildTree makes)
    std::string data;  // a file's whole contents, a link's target, for a hard link the path of
                       // the file it names (from the tree's root); empty otherwise
    int mode = -1;     // BuildTree only: a folder's permission bits, set once the whole tree is
                       // made (LockedDir); -1 for every other entry and in a snapshot
    bool operator==(const Node& other) const {
        return kind == other.kind && data == other.data && mode == other.mode;
    }
    bool operator!=(const Node& other) const { return !(*this == other); }
};
Node File(const std::string& contents = "");
Node Dir();
Node Link(const std::string& target);
// A hard link to the file existing, a path from the root of the tree it is built in.
Node HardLink(const std::string& existing);
// A folder with the permission bits mode once the tree is made: 0555 cannot be written, 0311
// not listed, 0111 neither, 0000 not entered (by any user but root).
Node LockedDir(int mode);

// A folder tree: paths relative to its root, joined with '/', each mapped to its entry; the path
// "" is the root itself (a LockedDir there locks the root).
// Example: {{"a.txt", File("A")}, {"sub", Dir()}, {"sub/l", Link("../a.txt")}}.
using Tree = std::map<std::string, Node>;

// Creates the entries of tree under root: missing parent folders too, folders, files and links
// as given in path order, then the hard links, then the modes of the locked folders, deepest
// first (LockTree). Answers false and says which entry failed in *error when the file system
// refuses one.
bool BuildTree(const std::string& root, const Tree& tree, std::string* error);
// Sets the modes of the locked folders of tree below root, deepest first, so that no lock keeps
// the next one from being set. BuildTree ends with it; a test that changes the tree's owner
// after BuildTree sets them again.
bool LockTree(const std::string& root, const Tree& tree, std::string* error);
// True when tree holds a locked folder.
bool HasLocks(const Tree& tree);

// Reads the tree below root: every entry, never following links, files read whole. Entries that
// cannot be read keep their kind with empty data.
Tree Snapshot(const std::string& root);

// The tree one entry a line, "path  [kind] data", names and data escaped, for failure messages.
std::string Describe(const Tree& tree);

// The differences of actual from expected, one line each ("missing", "unexpected", "differs");
// empty when the two are equal.
std::string TreeDifferences(const Tree& expected, const Tree& actual);

// bytes with every byte outside printable ASCII, and the backslash, written as \xNN.
std::string Printable(const std::string& bytes);

// The names of folder in the order readdir delivers them, without "." and "..": the order the
// program meets them in as long as the folder does not change in between. Empty when the folder
// cannot be opened.
std::vector<std::string> ListingOrder(const std::string& folder);

// The lines of text, each without its '\n'; a last line without '\n' counts too.
std::vector<std::string> SplitLines(const std::string& text);

// The report line of a rename and the error line that follows it when the rename fails, without
// their newline: "a   -->   b", "*** Error renaming a".
std::string ReportLine(const std::string& from, const std::string& to);
std::string ErrorLine(const std::string& name);
// lines as the program writes them: each followed by '\n'.
std::string Lines(const std::vector<std::string>& lines);

// One rename as the program reported it.
struct Report {
    std::string oldName;  // bare name before the rename
    std::string newName;  // the name the replacement built
    bool failed;          // an error line followed the report line
};

// The program's output read back: its reports in order, and the bare names of the folders it
// reported it could not enter ("*** Error entering NAME").
struct Output {
    std::vector<Report> reports;
    std::vector<std::string> notEntered;
};

// Splits out into reports. Answers false, saying why in *problem, when a line is neither a
// report line, the error line right after its report line, nor an entering error, or when the
// output does not end in a newline.
bool ParseOutput(const std::string& out, Output* output, std::string* problem);

// A test fixture that owns a fresh temporary folder for every test.
class TempDirTest : public ::testing::Test {
protected:
    std::string Path(const std::string& relative) const { return temp.Path(relative); }
    TempDir temp;
};

}  // namespace e2e

#endif  // RXMOVE_TESTS_SUPPORT_E2E_HARNESS_H
