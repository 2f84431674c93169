// e2e_harness.cpp -- temporary folders, process runs with a timeout, trees built and read back,
// and the report lines for the end-to-end tests. Declared in e2e_harness.h; exercised by
// tests/e2e_*_test.cpp (the tree builder itself by tests/e2e_harness_test.cpp).
#include "e2e_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs a program under a deadline and captures its output, builds directory trees from a map of
// paths to nodes, and reads trees and report lines back for comparison. RunCommand does the
// process work: it prepares the streams, forks, collects output in a poll loop and then reaps the
// child; RunProgramWith joins a program with its arguments and evens out line ends on top of it.
// BuildTree makes the entries and hands over to LockTree for the permissions, and Snapshot reads a
// folder into the same Tree form, so that TreeDifferences can compare expected and actual. Bytes
// that go into messages pass through Printable.
extern char** environ;

namespace e2e {
namespace {

// Seconds on the monotonic clock, so a change of the wall clock during a run neither shortens nor
// stretches a timeout. Only differences between two answers mean anything.
double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts newlines, so a last line that is still being written does not count: "a\nb" gives 1.
size_t CountLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void CloseIfOpen(int descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
    }
}

// The harness's environment, with extra's NAME=value entries in place of those of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The prefix keeps its '=', so that only whole names match: "PATH=/bin" gives "PATH=",
        // which an extra entry "PATHS=x" does not replace.
        const std::string prefix = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& wanted : extra) {
            replaced = replaced || wanted.compare(0, prefix.size(), prefix) == 0;
        }
        if (!replaced) {
            entries.push_back(text);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// A pseudo-terminal whose slave end is in raw mode, so that the bytes a program writes arrive
// at the master unchanged (no newline turned into CR LF). Answers both ends.
bool OpenRawTerminal(int* master, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0) {
        return false;
    }
    // From here on each failure closes what was opened, so the caller owns descriptors only when
    // the answer is true.
    char name[128];
    if (grantpt(*master) != 0 || unlockpt(*master) != 0 ||
        ptsname_r(*master, name, sizeof name) != 0) {
        close(*master);
        return false;
    }
    *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (*slave < 0 || tcgetattr(*slave, &mode) != 0) {
        CloseIfOpen(*slave);
        close(*master);
        return false;
    }
    cfmakeraw(&mode);
    tcsetattr(*slave, TCSANOW, &mode);
    return true;
}

// Reads what is left in the pipe without waiting for more, then closes it.
void DrainAndClose(int descriptor, std::string* sink) {
    // With O_NONBLOCK an empty pipe whose write end is still open makes read fail with EAGAIN,
    // which ends the loop; a blocking read would wait for a process that RunCommand has stopped.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            sink->append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(descriptor);
}

// Splits at blanks, tabs and newlines, with single or double quotes holding a word together.
// Quotes are dropped and may start inside a word; a backslash has no special meaning, and an
// unclosed quote runs to the end of the text. Example: run "a b"c '' gives three words: run, a bc
// and an empty one.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : text) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            // Set at the opening quote, not at the first character, so that a quoted empty string
            // still counts as a word.
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// Removes the entry name inside the folder open as parent, recursing through descriptors so that
// trees deeper than PATH_MAX go as well.
// The names that stream has left to deliver, in its order, without "." and "..".
std::vector<std::string> ReadNames(DIR* stream) {
    // The stream stays open and remains the caller's. A read error ends the list just as the end
    // of the folder does.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    return names;
}

bool RemoveAt(int parent, const char* name) {
    // Tried first because it handles everything but folders in one call, symbolic links included,
    // which go without their targets. An entry that is already gone counts as removed.
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    struct stat status;
    // AT_SYMLINK_NOFOLLOW keeps the recursion inside the tree: a link to a folder is not taken for
    // a folder.
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    // A folder locked by LockTree may deny listing or deleting its entries; the owner's full
    // rights are needed before it can be opened and emptied.
    fchmodat(parent, name, 0700, 0);
    const int descriptor = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        close(descriptor);
        return false;
    }
    // The names are collected before anything is deleted, because deleting while readdir is under
    // way may change what it still delivers. The stream stays open through the recursion, since
    // its descriptor is what the children are removed relative to, so each level of depth holds
    // one descriptor.
    const std::vector<std::string> names = ReadNames(stream);
    bool removed = true;
    for (const std::string& child : names) {
        // The call stands left of the &&, so one child that cannot be removed does not keep its
        // siblings from being tried.
        removed = RemoveAt(dirfd(stream), child.c_str()) && removed;
    }
    closedir(stream);
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

// Reads to the end of the file, retrying after an interrupted read. On any other error it answers
// the bytes read so far; the descriptor stays the caller's to close.
std::string ReadAll(int descriptor) {
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            contents.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return contents;
        }
    }
}

// Takes over folder, which is closed on every path, and adds one node per entry to tree, going
// down into subfolders. prefix is the path from the snapshot's root, empty at the top, so entry
// "c" under prefix "a/b" is stored as "a/b/c".
void SnapshotAt(int folder, const std::string& prefix, Tree* tree) {
    DIR* stream = fdopendir(folder);
    if (stream == nullptr) {
        close(folder);
        return;
    }
    const std::vector<std::string> names = ReadNames(stream);
    for (const std::string& name : names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat status;
        if (fstatat(dirfd(stream), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // Whatever is not a file, link or folder, such as a FIFO or a socket, stays kOther.
        // Permissions are not copied into the node, and a hard link reads back as an ordinary
        // file.
        Node node{Node::kOther, ""};
        if (S_ISREG(status.st_mode)) {
            node.kind = Node::kFile;
            const int file = openat(dirfd(stream), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // A file that cannot be opened is still recorded, with empty data.
            if (file >= 0) {
                node.data = ReadAll(file);
                close(file);
            }
        } else if (S_ISLNK(status.st_mode)) {
            node.kind = Node::kSymlink;
            // readlinkat cuts a long target silently and adds no NUL. The spare 256 bytes leave
            // room where st_size is smaller than the target, as some file systems report it.
            std::vector<char> target(static_cast<size_t>(status.st_size) + 256);
            const ssize_t got =
                readlinkat(dirfd(stream), name.c_str(), target.data(), target.size());
            if (got > 0) {
                node.data.assign(target.data(), static_cast<size_t>(got));
            }
        } else if (S_ISDIR(status.st_mode)) {
            node.kind = Node::kDirectory;
            const int child = openat(dirfd(stream), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder that cannot be opened, for instance a locked one, still gets its own node,
            // only without any children.
            if (child >= 0) {
                SnapshotAt(child, path, tree);
            }
        }
        (*tree)[path] = node;
    }
    closedir(stream);
}

const char* KindName(Node::Kind kind) {
    switch (kind) {
        case Node::kFile:
            return "file";
        case Node::kDirectory:
            return "dir";
        case Node::kSymlink:
            return "link";
        case Node::kHardLink:
            return "hard link";
        default:
            return "other";
    }
}

// Example: a file holding "hi" gives "[file] hi", and a folder of mode 0555 gives "[dir]  mode
// 0555". A negative mode means that none was set, and is left out.
std::string DescribeNode(const Node& node) {
    std::string text = std::string("[") + KindName(node.kind) + "] " + Printable(node.data);
    if (node.mode >= 0) {
        char mode[24];
        std::snprintf(mode, sizeof mode, " mode %04o", static_cast<unsigned>(node.mode));
        text += mode;
    }
    return text;
}

// A text shorter than prefix compares unequal, so it needs no length check of its own.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Makes the one entry node at relative below root, its parent folders already there.
bool MakeEntry(const std::string& root, const std::string& relative, const Node& node,
               std::string* error) {
    // An empty relative path stands for the root itself, which lets a tree give the root a node,
    // for example to lock it.
    const std::string path = relative.empty() ? root : root + "/" + relative;
    bool made = false;
    switch (node.kind) {
        case Node::kFile: {
            // O_EXCL makes an entry that already exists a failure instead of overwriting it.
            const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file >= 0) {
                made = write(file, node.data.data(), node.data.size()) ==
                       static_cast<ssize_t>(node.data.size());
                // close stands left of the && so that the descriptor is released even after a
                // failed write.
                made = close(file) == 0 && made;
            }
            break;
        }
        case Node::kDirectory:
            // A folder may be there already, as the root usually is, so EEXIST is accepted.
            made = mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
            break;
        case Node::kSymlink:
            made = symlink(node.data.c_str(), path.c_str()) == 0;
            break;
        case Node::kHardLink:
            // The node's data is a path from the tree's root, unlike a symbolic link's, which is
            // stored as the link's text unchanged.
            made = link((root + "/" + node.data).c_str(), path.c_str()) == 0;
            break;
        default:
            made = false;
            break;
    }
    if (!made && error != nullptr) {
        *error = "cannot create " + Printable(relative) + ": " + std::strerror(errno);
    }
    return made;
}

// Arrays rather than pointers, because ParseOutput takes sizeof minus 1 as their length without
// the NUL.
const char kArrow[] = "   -->   ";
const char kRenameError[] = "*** Error renaming ";
const char kEnterError[] = "*** Error entering ";

}  // namespace

// Only the exact value "windows" selects Windows; an unset variable or any other value means
// POSIX.
Platform TargetPlatform() {
    const char* value = std::getenv("RXMOVE_PLATFORM");
    return value != nullptr && std::strcmp(value, "windows") == 0 ? Platform::kWindows
                                                                  : Platform::kPosix;
}

const char* PlatformName(Platform platform) {
    return platform == Platform::kWindows ? "windows" : "posix";
}

// The variable is split into words, so it can name a launcher with arguments before the program.
// The fallback is taken as a single word, blanks included.
std::vector<std::string> CommandFromEnvironment(const char* fallback) {
    const char* value = std::getenv("RXMOVE_COMMAND");
    if (value != nullptr && value[0] != '\0') {
        return SplitWords(value);
    }
    return {fallback};
}

RunResult RunCommand(const std::vector<std::string>& command, const std::string& directory,
                     double timeoutSeconds) {
    return RunCommand(command, directory, timeoutSeconds, RunOptions());
}

// A failure before or at the fork answers a result whose started is not set. Once the fork has
// succeeded started is true, even if the program cannot be run: exit status 126 then tells that
// preparing the child failed, 127 that exec did.
RunResult RunCommand(const std::vector<std::string>& command, const std::string& directory,
                     double timeoutSeconds, const RunOptions& options) {
    RunResult result;
    if (command.empty()) {
        return result;
    }
    // The child's standard output (childOut, -1 for a closed one) and the end the harness reads
    // (parentOut, -1 when there is nothing to read).
    int childOut = -1;
    int parentOut = -1;
    switch (options.output) {
        case RunOptions::Output::kPipe: {
            int outPipe[2];
            // O_CLOEXEC keeps these ends out of programs started from other threads; such a copy
            // of the write end would hold back the end of the output. dup2 in the child clears the
            // flag on its copy.
            if (pipe2(outPipe, O_CLOEXEC) != 0) {
                return result;
            }
            parentOut = outPipe[0];
            childOut = outPipe[1];
            break;
        }
        case RunOptions::Output::kTerminal:
            if (!OpenRawTerminal(&parentOut, &childOut)) {
                return result;
            }
            break;
        case RunOptions::Output::kDevFull:
            // Every write to /dev/full fails with ENOSPC, which gives the program a full disk on
            // its standard output.
            childOut = open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (childOut < 0) {
                return result;
            }
            break;
        case RunOptions::Output::kClosed:
            break;
    }
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        CloseIfOpen(parentOut);
        CloseIfOpen(childOut);
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& word : command) {
        // The pointers lead into command's own strings, which stay alive through the fork. exec
        // takes char* for historical reasons but does not write to them.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    // Made before the fork: the child may only make async-signal-safe calls until exec, and the
    // tests run threads of their own beside it.
    const std::vector<std::string> environment = ChildEnvironment(options.environment);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the timeout kill reach the program's descendants as
        // well, through kill with -pid.
        setpgid(0, 0);
        const int input = open("/dev/null", O_RDONLY);
        // Standard input is /dev/null, so a program that reads it meets the end of file at once
        // instead of waiting. After the chdir, a relative program path containing a '/' is looked
        // up from directory, not from the harness's folder.
        if (input < 0 || dup2(input, 0) < 0 || dup2(errPipe[1], 2) < 0 ||
            chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        // With kClosed childOut is -1, and descriptor 1 is closed instead of replaced.
        if (childOut >= 0 ? dup2(childOut, 1) < 0 : close(1) != 0) {
            _exit(126);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its copies of the write ends, or its reads would never see the end
    // of the output.
    CloseIfOpen(childOut);
    close(errPipe[1]);
    if (pid < 0) {
        CloseIfOpen(parentOut);
        close(errPipe[0]);
        return result;
    }
    setpgid(pid, pid);  // also here, so the group exists whichever side runs first
    result.started = true;

    int status = 0;
    bool reaped = false;   // status already holds how the process ended
    double signalAt = -1;  // when options.signal is due, once its line count is reached
    // Signal 0 means that none is wanted; counting it as sent switches off both checks in the
    // loop.
    bool signalSent = options.signal == 0;
    bool outputClosedEarly = false;
    // ppoll skips entries with a negative descriptor, so an absent or finished stream can stay in
    // the array as -1.
    pollfd streams[2] = {{parentOut, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openStreams = (parentOut >= 0 ? 1 : 0) + 1;
    while (openStreams > 0) {
        // The delay starts when the line count is first seen reached. With signalAfterLines 0 that
        // is the first pass, before any output.
        if (!signalSent && signalAt < 0 && CountLines(result.out) >= options.signalAfterLines) {
            signalAt = Now() + options.signalDelaySeconds;
        }
        if (!signalSent && signalAt >= 0 && Now() >= signalAt) {
            kill(pid, options.signal);
            signalSent = true;
        }
        // The time left is measured from the start on each pass, so a program that keeps writing
        // cannot put off the deadline.
        double left = start + timeoutSeconds - Now();
        if (left <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        // Wakes ppoll in time for a pending signal: with 10 s left and the signal due in 0.2 s it
        // waits 0.2 s.
        if (!signalSent && signalAt >= 0 && signalAt - Now() < left) {
            left = std::max(0.0, signalAt - Now());
        }
        timespec wait;
        wait.tv_sec = static_cast<time_t>(left);
        // Example: 1.25 s becomes tv_sec 1 and tv_nsec 250000000.
        wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        const int ready = ppoll(streams, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too: a closed pipe can still hold bytes, and only the
            // read that answers 0 or an error ends the stream.
            if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // A terminal's master answers EIO once the last holder of the slave is gone.
                close(streams[i].fd);
                streams[i].fd = -1;
                --openStreams;
            }
        }
        if (options.closeOutputAfterLines > 0 && !outputClosedEarly && streams[0].fd >= 0 &&
            options.output == RunOptions::Output::kPipe &&
            CountLines(result.out) >= options.closeOutputAfterLines) {
            // Stopped while the rest is read, so that every line the process wrote before the
            // close is in result.out and no write of it can slip in between.
            kill(pid, SIGSTOP);
            // Waits until the stop has taken effect or the process has ended. In the second case
            // this call has already collected it, so reaped keeps the loop below from waiting for
            // a process that no longer exists.
            const pid_t stopped = waitpid(pid, &status, WUNTRACED);
            reaped = stopped == pid && !WIFSTOPPED(status);
            // May take in more lines than closeOutputAfterLines asks for, since the process may
            // have run on before it stopped.
            DrainAndClose(streams[0].fd, &result.out);
            streams[0].fd = -1;
            --openStreams;
            outputClosedEarly = true;
            if (!reaped) {
                // Clears the stop status, which does not tell how the process ended. Once it runs
                // again, its next write to standard output meets a pipe without a reader: SIGPIPE,
                // or EPIPE if it ignores that signal.
                status = 0;
                kill(pid, SIGCONT);
            }
        }
    }
    for (pollfd& stream : streams) {
        CloseIfOpen(stream.fd);
    }
    // The output is closed; the process itself may still run (it closed its streams, or the
    // timeout struck). Wait for it within what is left of the timeout, then kill.
    while (!reaped) {
        // Asks without blocking, about once a millisecond, so that the deadline also holds for a
        // process that has closed its streams but runs on.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            status = 0;
            break;
        }
        if (Now() > start + timeoutSeconds) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(1000);
    }
    result.seconds = Now() - start;
    // Only one of exitStatus and signal is set from the status; the other keeps its initial value.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult RunProgramWith(const std::vector<std::string>& program,
                         const std::vector<std::string>& arguments, const std::string& directory,
                         double timeoutSeconds) {
    return RunProgramWith(program, arguments, directory, timeoutSeconds, RunOptions());
}

RunResult RunProgramWith(const std::vector<std::string>& program,
                         const std::vector<std::string>& arguments, const std::string& directory,
                         double timeoutSeconds, const RunOptions& options) {
    std::vector<std::string> command = program;
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunResult result = RunCommand(command, directory, timeoutSeconds, options);
    // Drops the CR of each CR LF pair in both streams, so expected texts can be written with plain
    // newlines. Other CRs stay: "a\r\r\nb" becomes "a\r\nb".
    if (TargetPlatform() == Platform::kWindows) {
        for (std::string* stream : {&result.out, &result.err}) {
            std::string plain;
            for (size_t i = 0; i < stream->size(); ++i) {
                if (!((*stream)[i] == '\r' && i + 1 < stream->size() && (*stream)[i + 1] == '\n')) {
                    plain += (*stream)[i];
                }
            }
            *stream = plain;
        }
    }
    return result;
}

std::string Describe(const RunResult& result) {
    char head[160];
    std::snprintf(head, sizeof head, "started %d, exit status %d, signal %d, timed out %d, %.2f s",
                  result.started ? 1 : 0, result.exitStatus, result.signal, result.timedOut ? 1 : 0,
                  result.seconds);
    std::string text = head;
    text += "\n--- stdout:\n";
    for (const std::string& line : SplitLines(result.out)) {
        text += "  " + Printable(line) + "\n";
    }
    text += "--- stderr:\n";
    for (const std::string& line : SplitLines(result.err)) {
        text += "  " + Printable(line) + "\n";
    }
    return text;
}

// An empty base means TMPDIR, or /tmp if that is unset or empty. If the folder cannot be made,
// root stays empty, and the destructor then removes nothing.
TempDir::TempDir(const std::string& base) {
    std::string folder = base;
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    }
    std::string pattern = folder + "/rxmove-test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        // The absolute path stays valid for a child that changes its folder, even when base was
        // relative.
        char* absolute = realpath(buffer.data(), nullptr);
        root = absolute != nullptr ? absolute : buffer.data();
        std::free(absolute);
    }
}

TempDir::~TempDir() {
    if (!root.empty()) {
        RemoveTree(root);
    }
}

std::string TempDir::Path(const std::string& relative) const {
    return relative.empty() ? root : root + "/" + relative;
}

bool RemoveTree(const std::string& path) {
    // AT_FDCWD makes a relative path count from the current folder. A path that does not exist is
    // a success.
    return RemoveAt(AT_FDCWD, path.c_str());
}

Node File(const std::string& contents) {
    return Node{Node::kFile, contents};
}

Node Dir() {
    return Node{Node::kDirectory, ""};
}

Node Link(const std::string& target) {
    return Node{Node::kSymlink, target};
}

// existing is a path from the root of the tree being built, and must name an entry that is not
// itself a hard link, since those are all made in the second pass.
Node HardLink(const std::string& existing) {
    return Node{Node::kHardLink, existing};
}

Node LockedDir(int mode) {
    return Node{Node::kDirectory, "", mode};
}

bool BuildTree(const std::string& root, const Tree& tree, std::string* error) {
    // Two passes: a hard link needs its file, which may come later in path order.
    for (const bool hardLinks : {false, true}) {
        for (const auto& [relative, node] : tree) {
            if ((node.kind == Node::kHardLink) != hardLinks) {
                continue;
            }
            // Parents first: every proper prefix ending before a '/' is made a folder if missing.
            for (size_t slash = relative.find('/'); slash != std::string::npos;
                 slash = relative.find('/', slash + 1)) {
                // The result is ignored because the folder usually exists; a real failure shows
                // when MakeEntry cannot make the entry below it. For "a/b/c" this makes "a", then
                // "a/b".
                mkdir((root + "/" + relative.substr(0, slash)).c_str(), 0755);
            }
            if (!MakeEntry(root, relative, node, error)) {
                return false;
            }
        }
    }
    // Permissions come last: a folder without write permission would refuse the entries still to
    // be made in it.
    return LockTree(root, tree, error);
}

bool LockTree(const std::string& root, const Tree& tree, std::string* error) {
    std::vector<std::string> locked;
    for (const auto& [relative, node] : tree) {
        if (node.mode >= 0) {
            locked.push_back(relative);
        }
    }
    // Longest path first. A path is longer than those of the folders above it, so "a/b" is locked
    // before "a", and the root, with its empty path, comes last. The other way round, a locked
    // parent could bar the way to its children.
    std::sort(locked.begin(), locked.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& relative : locked) {
        const std::string path = relative.empty() ? root : root + "/" + relative;
        if (chmod(path.c_str(), static_cast<mode_t>(tree.at(relative).mode)) != 0) {
            if (error != nullptr) {
                *error = "cannot lock " + Printable(relative) + ": " + std::strerror(errno);
            }
            return false;
        }
    }
    return true;
}

bool HasLocks(const Tree& tree) {
    return std::any_of(tree.begin(), tree.end(),
                       [](const auto& entry) { return entry.second.mode >= 0; });
}

// Gives no newline; Lines adds one to each entry. ParseOutput splits at the same arrow, so the two
// must stay in step.
std::string ReportLine(const std::string& from, const std::string& to) {
    return from + kArrow + to;
}

std::string ErrorLine(const std::string& name) {
    return kRenameError + name;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Fails at the first line that does not fit, leaving in output what was parsed before it. Unlike
// the error argument of BuildTree, problem must not be null.
bool ParseOutput(const std::string& out, Output* output, std::string* problem) {
    *output = Output();
    const std::vector<std::string> lines = SplitLines(out);
    bool lastWasReport = false;  // the line before was a report line without its error line
    for (const std::string& line : lines) {
        // The error prefixes are tested before the arrow, so an error line whose name contains the
        // arrow is not read as a report.
        if (StartsWith(line, kRenameError)) {
            const std::string name = line.substr(sizeof kRenameError - 1);
            // An error line must directly follow the report of the same old name. lastWasReport is
            // true only after a report was added, so back() has an element; it is cleared below,
            // so a second error line for one report is refused.
            if (!lastWasReport || output->reports.back().oldName != name) {
                *problem = "error line without its report line: " + Printable(line);
                return false;
            }
            output->reports.back().failed = true;
            lastWasReport = false;
        } else if (StartsWith(line, kEnterError)) {
            output->notEntered.push_back(line.substr(sizeof kEnterError - 1));
            lastWasReport = false;
        } else if (line.find(kArrow) != std::string::npos) {
            // The first arrow divides the line; a later one becomes part of the new name.
            const size_t arrow = line.find(kArrow);
            output->reports.push_back(
                Report{line.substr(0, arrow), line.substr(arrow + sizeof kArrow - 1), false});
            lastWasReport = true;
        } else {
            *problem = "line that is neither a report nor an error: " + Printable(line);
            return false;
        }
    }
    // Needs a check of its own because SplitLines gives the same lines with and without the final
    // newline.
    if (!out.empty() && out.back() != '\n') {
        *problem = "output does not end in a newline";
        return false;
    }
    return true;
}

// The root gets no node of its own. A root that cannot be opened gives an empty tree, the same
// answer as for an empty folder.
Tree Snapshot(const std::string& root) {
    Tree tree;
    const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        SnapshotAt(folder, "", &tree);
    }
    return tree;
}

std::string Describe(const Tree& tree) {
    std::string text;
    for (const auto& [path, node] : tree) {
        text += "  " + Printable(path) + "  " + DescribeNode(node) + "\n";
    }
    return text.empty() ? "  (empty)\n" : text;
}

// An empty answer means that the trees are equal. The first pass finds missing and differing
// entries, the second those that only actual has.
std::string TreeDifferences(const Tree& expected, const Tree& actual) {
    std::string text;
    for (const auto& [path, node] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            text += "missing    " + Printable(path) + "  " + DescribeNode(node) + "\n";
        } else if (found->second != node) {
            text += "differs    " + Printable(path) + "  expected " + DescribeNode(node) +
                    ", actual " + DescribeNode(found->second) + "\n";
        }
    }
    for (const auto& [path, node] : actual) {
        if (expected.count(path) == 0) {
            text += "unexpected " + Printable(path) + "  " + DescribeNode(node) + "\n";
        }
    }
    return text;
}

// Escapes the backslash as well, so that a literal \x0a in a name cannot be mistaken for a
// newline: the name's backslash prints as \x5c, a newline as \x0a. The unsigned char keeps bytes
// from 0x80 up from turning negative, so 0xe9 prints as \xe9.
std::string Printable(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

// The names come in the order the file system delivers them, unsorted. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> ListingOrder(const std::string& folder) {
    DIR* stream = opendir(folder.c_str());
    if (stream == nullptr) {
        return {};
    }
    std::vector<std::string> names = ReadNames(stream);
    closedir(stream);
    return names;
}

// A final newline ends the last line and does not start another: "a\nb" and "a\nb\n" both give a
// and b, "\n" gives one empty line, and an empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace e2e
