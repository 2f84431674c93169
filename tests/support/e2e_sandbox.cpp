// e2e_sandbox.cpp -- the start folder beside an outside sibling, the shim's environment and the
// case-insensitive folder of the walk's end-to-end tests. Declared in e2e_sandbox.h; exercised by
// tests/e2e_walk_test.cpp and its neighbours.
#include "e2e_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace e2e {
namespace {

// The first line of the file at path without its newline; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return "";
    }
    char line[512] = "";
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string text = read ? line : "";
    return text.substr(0, text.find('\n'));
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
        "RXMOVE_SHIM_FAIL_UNLINK=" + settings.failUnlink,
        "RXMOVE_SHIM_PID=" + std::to_string(settings.pid),
        "RXMOVE_SHIM_TAKE_AT=" + std::to_string(settings.takeAt),
        "RXMOVE_SHIM_TAKE_ALSO=" + settings.takeAlso,
    };
}

std::string CaseFoldingFsPath() {
#ifdef RXMOVE_CASE_FOLDING_FS
    return RXMOVE_CASE_FOLDING_FS;
#else
    return "";
#endif
}

CaseInsensitiveFolder::CaseInsensitiveFolder() : CaseInsensitiveFolder(Mode::kCaseFolding) {}

CaseInsensitiveFolder::CaseInsensitiveFolder(Mode mode) {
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
    if (mode == Mode::kTrailingDotsDropped) {
        TryFuse(mode);
        return;
    }
    if (Try("tmpfs casefold", {"mount", "-t", "tmpfs", "-o", "casefold", "tmpfs", point})) {
        return;
    }
    const RunResult format = RunCommand(
        {"sh", "-c", "truncate -s 32M \"$1\" && mkfs.fat \"$1\" >/dev/null", "sh", image}, "/", 60);
    if (format.exitStatus != 0) {
        reasons += "mkfs.fat: " + Printable(format.err) + "; ";
    } else if (Try("vfat", {"mount", "-t", "vfat", "-o", "loop", image, point})) {
        return;
    }
    unlink(image.c_str());
    TryFuse(mode);
}

CaseInsensitiveFolder::~CaseInsensitiveFolder() {
    Unmount();
}

bool CaseInsensitiveFolder::Try(const std::string& kind, const std::vector<std::string>& command) {
    const RunResult run = RunCommand(command, "/", 60);
    if (run.exitStatus != 0) {
        const std::string said = run.err.empty() ? run.out : run.err;
        reasons += kind + ": " + Printable(said.substr(0, said.find('\n'))) + "; ";
        return false;
    }
    mountPoint = temp.Path("mnt");
    return Probe(kind);
}

bool CaseInsensitiveFolder::TryFuse(Mode mode) {
    const bool dots = mode == Mode::kTrailingDotsDropped;
    const std::string kind = dots ? "FUSE trailing dots" : "FUSE case folding";
    const std::string program = CaseFoldingFsPath();
    if (program.empty()) {
        reasons += kind + ": not built (Linux with libfuse3 only); ";
        return false;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        reasons += kind + ": no /dev/fuse; ";
        return false;
    }
    const std::string point = temp.Path("mnt");
    const std::string backing = temp.Path("backing");
    const std::string log = temp.Path("fuse.log");
    struct stat before;
    if (mkdir(backing.c_str(), 0755) != 0 || stat(point.c_str(), &before) != 0) {
        reasons += kind + ": no folder to mount on; ";
        return false;
    }
    // The arguments are made before fork: the child only calls what is safe after it.
    const char* const arguments[] = {
        program.c_str(),
        dots ? "--drop-trailing-dots" : "--",
        backing.c_str(),
        point.c_str(),
        "-f",  // in the foreground, so that fuseProcess is the file system itself
        "-s",
        "-o",
        "auto_unmount,allow_other,default_permissions,fsname=rxmove-case-folding",
        nullptr,
    };
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        reasons += kind + ": fork failed; ";
        return false;
    }
    if (child == 0) {
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // libfuse unmounts on SIGTERM
        if (getppid() != parent) {
            _exit(127);  // the test died before the line above
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
            _exit(127);
        }
        execv(arguments[0], const_cast<char* const*>(arguments));
        _exit(127);
    }
    fuseProcess = child;
    // Mounted when the mount point is on another device than the folder it was made in.
    for (int wait = 0; wait < 1000; ++wait) {
        struct stat now;
        if (stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
            mountPoint = point;
            return Probe(kind);
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            fuseProcess = -1;
            reasons += kind + ": " + Printable(FirstLine(log)) + "; ";
            return false;
        }
        usleep(10000);
    }
    reasons += kind + ": not mounted after 10 s; ";
    Unmount();
    return false;
}

bool CaseInsensitiveFolder::Probe(const std::string& kind) {
    // casefold on tmpfs is a property of each folder, set while it is empty.
    const std::string candidate = mountPoint + "/ci";
    mkdir(candidate.c_str(), 0755);
    if (kind == "tmpfs casefold") {
        RunCommand({"chattr", "+F", candidate}, "/", 60);
    }
    // Both spellings must be one file to the system, device and inode alike, as they are to a
    // program that asks whether its new name is the entry itself. (FUSE file systems such as
    // fusefat and exfat-fuse ignore case too, but give each spelling an inode of its own.)
    // Where trailing dots are dropped, "probe." is made and "probe" found.
    const bool dots = kind == "FUSE trailing dots";
    const std::string probe = candidate + "/probe";
    struct stat lower;
    struct stat upper;
    std::string error;
    const bool ignoresCase =
        BuildTree(candidate, {{dots ? "probe." : "probe", File("p")}}, &error) &&
        lstat(probe.c_str(), &lower) == 0 &&
        lstat((candidate + (dots ? "/probe.." : "/PROBE")).c_str(), &upper) == 0 &&
        lower.st_dev == upper.st_dev && lower.st_ino == upper.st_ino &&
        (!dots || ListingOrder(candidate) == std::vector<std::string>{"probe"});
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

namespace {

// Waits up to seconds for process to end; true when it did (and was reaped).
bool Reaped(pid_t process, double seconds) {
    for (int wait = 0; wait < seconds * 100; ++wait) {
        int status;
        const pid_t done = waitpid(process, &status, WNOHANG);
        if (done == process || (done < 0 && errno == ECHILD)) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

}  // namespace

void CaseInsensitiveFolder::Unmount() {
    if (!mountPoint.empty()) {
        // A busy mount is detached: gone from the tree at once, freed when its last user goes.
        if (umount2(mountPoint.c_str(), 0) != 0) {
            umount2(mountPoint.c_str(), MNT_DETACH);
        }
        mountPoint.clear();
        folder.clear();
    }
    if (fuseProcess > 0) {
        // Unmounted, the FUSE process ends by itself; SIGTERM makes it unmount and end, SIGKILL
        // leaves any mount that is still there to auto_unmount.
        if (!Reaped(fuseProcess, 5)) {
            kill(fuseProcess, SIGTERM);
            if (!Reaped(fuseProcess, 5)) {
                kill(fuseProcess, SIGKILL);
                Reaped(fuseProcess, 5);
            }
        }
        fuseProcess = -1;
    }
}

// The words that run a command as the user nobody when the tests run as root; empty when they do
// not (the tests' own user is unprivileged then). False when root has no way to do it.
bool UnprivilegedPrefix(std::vector<std::string>* prefix) {
    prefix->clear();
    if (geteuid() != 0) {
        return true;
    }
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const std::string setpriv = std::string(folder) + "setpriv";
        if (access(setpriv.c_str(), X_OK) == 0) {
            *prefix = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
            return true;
        }
    }
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string runuser = std::string(folder) + "runuser";
        if (access(runuser.c_str(), X_OK) == 0) {
            *prefix = {runuser, "-u", "nobody", "--"};
            return true;
        }
    }
    return false;
}

// Gives path and everything below it to the user nobody, links themselves included.
void GiveToNobody(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    lchown(path.c_str(), 65534, 65534);
    if (!S_ISDIR(status.st_mode)) {
        return;
    }
    const e2e::Tree tree = e2e::Snapshot(path);
    for (const auto& entry : tree) {
        lchown((path + "/" + entry.first).c_str(), 65534, 65534);
    }
}

}  // namespace e2e
