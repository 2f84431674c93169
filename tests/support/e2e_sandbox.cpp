// e2e_sandbox.cpp -- the start folder beside an outside sibling, the output parser, the shim's
// environment and the case-insensitive folder of the walk's end-to-end tests. Declared in
// e2e_sandbox.h; exercised by tests/e2e_walk_test.cpp and its neighbours.
#include "e2e_sandbox.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace e2e {
namespace {

const char kArrow[] = "   -->   ";
const char kRenameError[] = "*** Error renaming ";
const char kEnterError[] = "*** Error entering ";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

Sandbox::Sandbox(const std::string& base) : temp(base) {
    if (temp.path().empty()) {
        return;
    }
    // Names that the patterns of the tests match: a walk that gets out renames some of them.
    outsideTree = {
        {"r.txt", File("root file r.txt")},
        {"rx", File("root file rx")},
        {"r_y", File("root file r_y")},
        {"outside/a.txt", File("outside file a.txt")},
        {"outside/b.jpg", File("outside file b.jpg")},
        {"outside/c.tmp", File("outside file c.tmp")},
        {"outside/ox", File("outside file ox")},
        {"outside/o_y", File("outside file o_y")},
        {"outside/f", File("outside file f")},
        {"outside/sub/d.txt", File("outside file sub/d.txt")},
        {"outside/sub/e.jpg", File("outside file sub/e.jpg")},
    };
    outsideTree = WithParents(outsideTree);
    std::string error;
    made = mkdir(start().c_str(), 0755) == 0 && BuildTree(root(), outsideTree, &error);
}

std::string Sandbox::Start(const std::string& relative) const {
    return relative.empty() ? start() : start() + "/" + relative;
}

std::string Sandbox::OutsideChanges() const {
    return Abbreviated(TreeDifferences(outsideTree, Without(Snapshot(root()), "start")));
}

std::string Abbreviated(const std::string& lines, size_t most) {
    size_t cut = 0;
    size_t kept = 0;
    while (kept < most && cut < lines.size()) {
        const size_t end = lines.find('\n', cut);
        cut = end == std::string::npos ? lines.size() : end + 1;
        ++kept;
    }
    if (cut >= lines.size()) {
        return lines;
    }
    const size_t all = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    return lines.substr(0, cut) + "... " + std::to_string(all) + " lines in all\n";
}

bool Sandbox::AddOutside(const Tree& entries) {
    std::string error;
    if (!BuildTree(root(), entries, &error)) {
        return false;
    }
    for (const auto& [path, node] : WithParents(entries)) {
        outsideTree[path] = node;
    }
    return true;
}

Tree Without(const Tree& tree, const std::string& prefix) {
    Tree rest;
    for (const auto& [path, node] : tree) {
        if (path != prefix && path.compare(0, prefix.size() + 1, prefix + "/") != 0) {
            rest.emplace(path, node);
        }
    }
    return rest;
}

Tree WithParents(const Tree& tree) {
    Tree full = tree;
    for (const auto& entry : tree) {
        for (size_t slash = entry.first.find('/'); slash != std::string::npos;
             slash = entry.first.find('/', slash + 1)) {
            full.emplace(entry.first.substr(0, slash), Dir());
        }
    }
    return full;
}

bool ParseOutput(const std::string& out, Output* output, std::string* problem) {
    *output = Output();
    const std::vector<std::string> lines = SplitLines(out);
    bool lastWasReport = false;  // the line before was a report line without its error line
    for (const std::string& line : lines) {
        if (StartsWith(line, kRenameError)) {
            const std::string name = line.substr(sizeof kRenameError - 1);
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
            const size_t arrow = line.find(kArrow);
            output->reports.push_back(
                Report{line.substr(0, arrow), line.substr(arrow + sizeof kArrow - 1), false});
            lastWasReport = true;
        } else {
            *problem = "line that is neither a report nor an error: " + Printable(line);
            return false;
        }
    }
    if (!out.empty() && out.back() != '\n') {
        *problem = "output does not end in a newline";
        return false;
    }
    return true;
}

std::string ReportLine(const std::string& from, const std::string& to) {
    return from + kArrow + to;
}

std::string ErrorLine(const std::string& name) {
    return kRenameError + name;
}

std::string ShimUnavailable(const std::string& shimPath) {
    if (TargetPlatform() == Platform::kWindows) {
        return "the shim works on the native Linux build only";
    }
    if (shimPath.empty()) {
        return "the shim is built on Linux only";
    }
    const char* command = std::getenv("RXMOVE_COMMAND");
    if (command != nullptr && command[0] != '\0' && CommandFromEnvironment("").size() != 1) {
        return "RXMOVE_COMMAND is a wrapped command; the shim is preloaded into the program itself";
    }
    return "";
}

std::vector<std::string> ShimEnvironment(const std::string& shimPath,
                                         const ShimSettings& settings) {
    // A sanitizer build checks that its runtime is loaded first; the shim comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = "verify_asan_link_order=0";
    if (asan != nullptr && asan[0] != '\0') {
        asanOptions = std::string(asan) + ":" + asanOptions;
    }
    return {
        "LD_PRELOAD=" + shimPath,
        "ASAN_OPTIONS=" + asanOptions,
        std::string("RXMOVE_SHIM_NO_OPENAT2=") + (settings.noOpenat2 ? "1" : "0"),
        std::string("RXMOVE_SHIM_NO_NOREPLACE=") + (settings.noNoReplace ? "1" : "0"),
        "RXMOVE_SHIM_STEP_DELAY_US=" + std::to_string(settings.stepDelayMicros),
        "RXMOVE_SHIM_LOG=" + settings.log,
    };
}

CaseInsensitiveFolder::CaseInsensitiveFolder() {
    if (temp.path().empty()) {
        reasons = "no temporary folder";
        return;
    }
    if (geteuid() != 0) {
        reasons = "mounting a file system needs root";
        return;
    }
    const std::string point = temp.Path("mnt");
    const std::string image = temp.Path("fat.img");
    mkdir(point.c_str(), 0755);
    if (Try("tmpfs casefold", {"mount", "-t", "tmpfs", "-o", "casefold", "tmpfs", point})) {
        return;
    }
    const RunResult format = RunCommand(
        {"sh", "-c", "truncate -s 32M \"$1\" && mkfs.fat \"$1\" >/dev/null", "sh", image}, "/", 60);
    if (format.exitStatus != 0) {
        reasons += "mkfs.fat: " + Printable(format.err) + "; ";
        return;
    }
    Try("vfat", {"mount", "-t", "vfat", "-o", "loop", image, point});
}

CaseInsensitiveFolder::~CaseInsensitiveFolder() {
    Unmount();
}

bool CaseInsensitiveFolder::Try(const std::string& kind, const std::vector<std::string>& command) {
    const std::string point = temp.Path("mnt");
    const RunResult run = RunCommand(command, "/", 60);
    if (run.exitStatus != 0) {
        const std::string said = run.err.empty() ? run.out : run.err;
        reasons += kind + ": " + Printable(said.substr(0, said.find('\n'))) + "; ";
        return false;
    }
    mountPoint = point;
    // casefold on tmpfs is a property of each folder, set while it is empty.
    const std::string candidate = point + "/ci";
    mkdir(candidate.c_str(), 0755);
    if (kind == "tmpfs casefold") {
        RunCommand({"chattr", "+F", candidate}, "/", 60);
    }
    // Both spellings must be one file to the system, device and inode alike, as they are to a
    // program that asks whether its new name is the entry itself. (FUSE file systems such as
    // fusefat and exfat-fuse ignore case too, but give each spelling an inode of its own.)
    const std::string probe = candidate + "/probe";
    struct stat lower;
    struct stat upper;
    std::string error;
    const bool ignoresCase = BuildTree(candidate, {{"probe", File("p")}}, &error) &&
                             lstat(probe.c_str(), &lower) == 0 &&
                             lstat((candidate + "/PROBE").c_str(), &upper) == 0 &&
                             lower.st_dev == upper.st_dev && lower.st_ino == upper.st_ino;
    unlink(probe.c_str());
    if (!ignoresCase) {
        reasons += kind + ": mounted, but the two spellings are not one file; ";
        Unmount();
        return false;
    }
    folder = candidate;
    mounted = kind;
    return true;
}

void CaseInsensitiveFolder::Unmount() {
    if (mountPoint.empty()) {
        return;
    }
    if (umount2(mountPoint.c_str(), 0) != 0) {
        umount2(mountPoint.c_str(), MNT_DETACH);
    }
    mountPoint.clear();
    folder.clear();
}

}  // namespace e2e
