// e2e_sandbox.h -- what the walk's end-to-end tests share: a start folder beside a sibling of
// files that must never change, the preloaded shim that takes kernel features away, and a
// case-insensitive file system where the machine has one.
// Used by tests/e2e_walk_test.cpp, e2e_fallback_test.cpp, e2e_output_test.cpp,
// e2e_property_test.cpp; POSIX only.
#ifndef RXMOVE_TESTS_SUPPORT_E2E_SANDBOX_H
#define RXMOVE_TESTS_SUPPORT_E2E_SANDBOX_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace e2e {

// A fresh folder root with three parts: root/start, empty, where the program is run; root/outside,
// a sibling folder of files with distinct contents (and a subfolder); and a few files of root
// itself. Names outside are chosen so that the usual test patterns match them: a walk that
// leaves start renames them. Everything is removed when the object goes.
class Sandbox {
public:
    // base: the folder to make root in (empty: $TMPDIR, else /tmp).
    explicit Sandbox(const std::string& base = "");
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // False when the folders or the outside files could not be made.
    bool ok() const { return made; }
    const std::string& root() const { return temp.path(); }
    // root/start, and root/start/relative.
    std::string start() const { return temp.Path("start"); }
    std::string Start(const std::string& relative) const;
    // Every entry of root but start and what is below it, as it was made (paths relative to
    // root, so outside/a.txt, r.txt).
    const Tree& outside() const { return outsideTree; }
    // The differences of root outside start from how it was made, the first few of them; empty
    // when nothing changed.
    std::string OutsideChanges() const;
    // Adds entries outside start (paths relative to root), which OutsideChanges then checks too.
    bool AddOutside(const Tree& entries);

private:
    TempDir temp;
    Tree outsideTree;
    bool made = false;
};

// The first most lines of lines, and how many there are in all when that is more.
std::string Abbreviated(const std::string& lines, size_t most = 20);

// The entries of tree whose path does not begin with prefix + "/" and is not prefix itself.
Tree Without(const Tree& tree, const std::string& prefix);
// tree with every parent folder of its entries added as a folder (BuildTree makes them).
Tree WithParents(const Tree& tree);

// The path of the preloaded shim (tests/support/syscall_shim.c) built with these tests, empty
// where it is not built.
#ifdef RXMOVE_SHIM
inline std::string ShimPath() {
    return RXMOVE_SHIM;
}
#else
inline std::string ShimPath() {
    return "";
}
#endif

// What the shim takes away from the program in one run.
struct ShimSettings {
    bool noOpenat2 = true;     // openat2 answers ENOSYS
    bool noNoReplace = true;   // renameat2 with RENAME_NOREPLACE answers EINVAL
    long stepDelayMicros = 0;  // a sleep after each successful link or rename step
    std::string log;           // a file the shim appends a line to per call it changed
    std::string failUnlink;    // unlinkat of an entry of this name fails with EPERM
    long pid = 0;              // getpid answers this when above 0
    long takeAt = 0;           // a racer takes the new name of the takeAt-th no-replace rename
    std::string takeAlso;      // and makes this name in the same folder at that moment
};

// Empty when the shim can be preloaded into the program under test (Linux, the shim built, the
// program the native one started directly); otherwise why not, for a skip message.
std::string ShimUnavailable(const std::string& shimPath);

// The environment entries that preload the shim at shimPath with settings (and keep a
// sanitizer build of the program from refusing a library loaded before its runtime).
std::vector<std::string> ShimEnvironment(const std::string& shimPath, const ShimSettings& settings);

// The path of the case-insensitive FUSE file system (tests/support/case_folding_fs.c) built with
// these tests, empty where it is not built (not Linux, or no libfuse3).
std::string CaseFoldingFsPath();

// A case-insensitive file system mounted on a fresh folder for the object's lifetime. Tried in
// turn, each checked by looking a name up in other letters: tmpfs with casefold (Linux 6.13 and
// later, built with Unicode support), vfat in an image on a loop device, and last the tests' own
// FUSE file system over a folder beside the mount point (which needs /dev/fuse and libfuse3 at
// build time). Needs root. The FUSE process is started in a session of its own, so that signals
// meant for the tests' children never reach it, and dies with the thread that made the object;
// it mounts with auto_unmount, so a test that crashes leaves no mount behind.
class CaseInsensitiveFolder {
public:
    CaseInsensitiveFolder();
    // kTrailingDotsDropped mounts the tests' FUSE file system in its mode that folds no letter
    // case but drops the dots at the end of every name, as vfat and exFAT do (TrailingDotsFolder).
    enum class Mode { kCaseFolding, kTrailingDotsDropped };
    explicit CaseInsensitiveFolder(Mode mode);
    ~CaseInsensitiveFolder();
    CaseInsensitiveFolder(const CaseInsensitiveFolder&) = delete;
    CaseInsensitiveFolder& operator=(const CaseInsensitiveFolder&) = delete;

    // A folder where names are looked up without regard to letter case; empty when none of the
    // ways worked, and then why() says what each answered.
    const std::string& path() const { return folder; }
    const std::string& why() const { return reasons; }
    // "tmpfs casefold", "vfat", "FUSE case folding" or "FUSE trailing dots"
    const std::string& kind() const { return mounted; }

private:
    bool Try(const std::string& kind, const std::vector<std::string>& mountCommand);
    bool TryFuse(Mode mode);
    bool Probe(const std::string& kind);
    void Unmount();

    TempDir temp;
    pid_t fuseProcess = -1;  // the FUSE file system's process, -1 when none was started
    std::string mountPoint;  // where the file system is mounted, empty when none is
    std::string folder;      // the case-insensitive folder on it
    std::string mounted;     // which kind was mounted
    std::string reasons;     // what the failed tries answered
};

// A folder where a name is stored and found without its trailing dots ("x." is "x"): the tests'
// FUSE file system mounted for the object's lifetime. path() is empty where it cannot be (no
// root, no /dev/fuse, no libfuse3 at build time), and why() says why.
class TrailingDotsFolder : public CaseInsensitiveFolder {
public:
    TrailingDotsFolder() : CaseInsensitiveFolder(Mode::kTrailingDotsDropped) {}
};

// The words that run a command as the user nobody when the tests run as root; empty when they do
// not (the tests' own user is unprivileged then). False when root has no way to do it.
bool UnprivilegedPrefix(std::vector<std::string>* prefix);

// Gives path and everything below it to the user nobody, links themselves included.
void GiveToNobody(const std::string& path);

}  // namespace e2e

#endif  // RXMOVE_TESTS_SUPPORT_E2E_SANDBOX_H
