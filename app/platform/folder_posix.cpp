// folder_posix.cpp -- folders on POSIX, held as descriptors, and a rename that never replaces an
// existing entry (renameat2 RENAME_NOREPLACE, with fallbacks).
// Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#include "platform/folder_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "text_string.h"

bool noOpenat2 = false;

namespace {

// Opens name below directory with flags, never through a symbolic link. openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS lets the kernel refuse a link or a climb out of
// directory in any component; without it, O_NOFOLLOW guards the name, which the callers give as
// one component (so that there is no other component to guard). Answers the descriptor or -1
// with errno set.
int OpenNameBeneath(int directory, const char* name, int flags) {
#ifdef SYS_openat2
    if (!noOpenat2) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long descriptor = syscall(SYS_openat2, directory, name, &how, sizeof how);
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return static_cast<int>(descriptor);
        }
        noOpenat2 = true;
    }
#endif
    return openat(directory, name, flags | O_NOFOLLOW);
}

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime: a rename of two steps is not cut
// between them by a user's Ctrl-C or a kill, and a signal that came meanwhile is delivered when
// the holder goes. Two system calls; used only on the multi-step paths.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigaddset(&held, SIGQUIT);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~TerminationSignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous;  // the mask to go back to
};

// The no-replace rename proper: one atomic renameat2 where the kernel and the file system take
// RENAME_NOREPLACE, otherwise the fallback. Answers 0 or the errno of the failure.
int RenameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    // EINVAL, ENOSYS and ENOTSUP say the flag is not understood (an old kernel, some network and
    // FUSE file systems); every other answer is the rename's own failure and is final. EINVAL
    // also means "a directory into itself", which the fallback answers with EINVAL again.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
        return error;
    }
#endif
    return RenameWithoutNoReplaceFlag(fromDirectory, from, toDirectory, to);
}

// The folders that hold a mount point, as /proc/self/mountinfo tells them when it is first
// asked: the mounts a rename cannot move are entries of these folders alone.
struct MountPointFolders {
    bool read = false;        // the table was read (or tried)
    bool unknown = true;      // it could not be read: every folder may hold one
    FolderId* ids = nullptr;  // the folders, C heap
    int32_t count = 0;        // folders in ids
    int32_t capacity = 0;     // folders allocated
};
MountPointFolders mountPointFolders;

// Decodes the octal escapes (\040 for a blank, \134 for a backslash) of a path of mountinfo in
// place.
void DecodeMountPath(char* path) {
    char* out = path;
    for (const char* in = path; *in != '\0'; ++out) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 4;
        } else {
            *out = *in++;
        }
    }
    *out = '\0';
}

// Reads the mount points' folders into mountPointFolders; answers false when they could not
// all be read.
bool ReadMountPointFolders() {
    FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) {
        return false;
    }
    char* line = nullptr;
    size_t lineCapacity = 0;
    bool complete = true;
    while (complete && getline(&line, &lineCapacity, table) > 0) {
        // "36 35 98:0 /root /mount/point options ...": the fifth field is the mount point.
        char* field = line;
        for (int skip = 0; skip < 4 && field != nullptr; ++skip) {
            field = std::strchr(field, ' ');
            field = field != nullptr ? field + 1 : nullptr;
        }
        char* end = field != nullptr ? std::strchr(field, ' ') : nullptr;
        if (end == nullptr) {
            complete = false;
            break;
        }
        *end = '\0';
        DecodeMountPath(field);
        char* slash = std::strrchr(field, '/');
        if (slash == nullptr || (slash == field && slash[1] == '\0')) {
            continue;  // the root: in no folder
        }
        slash[slash == field ? 1 : 0] = '\0';  // the folder that holds the mount point
        struct stat status;
        if (stat(field, &status) != 0) {
            continue;  // hidden by another mount, or gone: no folder the walk can reach
        }
        if (mountPointFolders.count == mountPointFolders.capacity) {
            const int32_t grown =
                mountPointFolders.capacity == 0 ? 32 : mountPointFolders.capacity * 2;
            FolderId* bigger = static_cast<FolderId*>(
                std::realloc(mountPointFolders.ids, static_cast<size_t>(grown) * sizeof(FolderId)));
            if (bigger == nullptr) {
                complete = false;
                break;
            }
            mountPointFolders.ids = bigger;
            mountPointFolders.capacity = grown;
        }
        mountPointFolders.ids[mountPointFolders.count++] =
            FolderId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    }
    std::free(line);
    std::fclose(table);
    return complete;
}

}  // namespace

int RenameWithoutNoReplaceFlag(int fromDirectory, const char* from, int toDirectory,
                               const char* to) {
    struct stat source;
    if (fstatat(fromDirectory, from, &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISDIR(source.st_mode)) {
        // link fails when to exists, atomically, so no race can make it replace anything; the
        // flag 0 links a symbolic link itself, not its target. Between link and unlink the
        // entry has both names: a signal there would leave it so.
        TerminationSignalsHeld held;
        if (linkat(fromDirectory, from, toDirectory, to, 0) == 0) {
            if (unlinkat(fromDirectory, from, 0) == 0) {
                return 0;
            }
            const int error = errno;
            unlinkat(toDirectory, to, 0);  // the entry stays under its old name only
            return error;
        }
        const int error = errno;
        // EPERM: no hard links on this file system, or links to other users' files forbidden
        // (fs.protected_hardlinks); EMLINK: the file has too many links. Only then the check.
        if (error != EPERM && error != ENOTSUP && error != ENOSYS && error != EMLINK) {
            return error;
        }
    }
    // Directories cannot be hard-linked: check, then rename. Between the two another process may
    // create to, and rename would then replace it (a file by a file, or an empty directory by a
    // directory); that window is the price of a file system without RENAME_NOREPLACE.
    struct stat target;
    if (fstatat(toDirectory, to, &target, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    if (renameat(fromDirectory, from, toDirectory, to) != 0) {
        return errno;
    }
    return 0;
}

int RenameThroughTemporary(int directory, const char* from, const char* to) {
    const char* lastSeparator = std::strrchr(to, '/');
    const int32_t directoryLength =
        lastSeparator == nullptr ? 0 : static_cast<int32_t>(lastSeparator - to + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".rxmove-%ld-%d", static_cast<long>(getpid()),
                      attempt);
        TextString temporary(to, directoryLength);
        if (temporary.data == nullptr || !temporary.Append(suffix)) {
            return ENOMEM;
        }
        // Held from the first step to the last: only a machine that dies in between leaves the
        // temporary name.
        TerminationSignalsHeld held;
        int error = RenameNoReplace(directory, from, directory, temporary.data);
        if (error == EEXIST) {
            continue;  // a leftover of another run: the next number
        }
        if (error != 0) {
            return error;
        }
        error = RenameNoReplace(directory, temporary.data, directory, to);
        if (error != 0) {
            RenameNoReplace(directory, temporary.data, directory, from);
        }
        return error;
    }
    return EEXIST;
}

Folder::Folder() : descriptor(-1) {}

Folder::~Folder() {
    Close();
}

FolderOpen Folder::OpenStart(const char* startPath) {
    Close();
    descriptor = open(startPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return descriptor >= 0 ? FolderOpen::kOpened : OpenFailure();
}

FolderOpen Folder::OpenChild(const Folder& parent, const char* name) {
    Close();
    // O_PATH: renames and listings need the folder's search permission only, as with paths; the
    // listing opens the folder for reading on its own.
    descriptor = OpenNameBeneath(parent.descriptor, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return descriptor >= 0 ? FolderOpen::kOpened : OpenFailure();
}

void Folder::Take(Folder& other) {
    Close();
    descriptor = other.descriptor;
    other.descriptor = -1;
}

void Folder::Close() {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

bool Folder::IsOpen() const {
    return descriptor >= 0;
}

bool Folder::Identify(FolderId* id) const {
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        return false;
    }
    id->volume = static_cast<uint64_t>(status.st_dev);
    id->index = static_cast<uint64_t>(status.st_ino);
    return true;
}

FolderOpen Folder::IdentifyAbove(int32_t levels, FolderId* id) const {
    if (descriptor < 0 || levels < 1) {
        return FolderOpen::kUnavailable;
    }
    // "../../.." from the folder, in hops of at most 1,000 levels so that no path passes
    // PATH_MAX; a hop holds one descriptor, and only a folder that deep needs one.
    const int32_t kHop = 1000;
    int from = descriptor;
    int held = -1;
    struct stat status;
    for (;;) {
        const int32_t now = levels < kHop ? levels : kHop;
        TextString up("..", 2);
        for (int32_t i = 1; i < now && up.data != nullptr; ++i) {
            up.Append("/..", 3);
        }
        if (up.data == nullptr) {
            break;
        }
        levels -= now;
        if (levels == 0) {
            const bool known = fstatat(from, up.data, &status, 0) == 0;
            if (held >= 0) {
                close(held);
            }
            if (!known) {
                return OpenFailure();
            }
            id->volume = static_cast<uint64_t>(status.st_dev);
            id->index = static_cast<uint64_t>(status.st_ino);
            return FolderOpen::kOpened;
        }
        const int next = openat(from, up.data, O_PATH | O_DIRECTORY | O_CLOEXEC);
        const FolderOpen failure = next < 0 ? OpenFailure() : FolderOpen::kOpened;
        if (held >= 0) {
            close(held);
        }
        if (next < 0) {
            return failure;
        }
        from = held = next;
    }
    if (held >= 0) {
        close(held);
    }
    return FolderOpen::kNoResources;
}

bool MayHoldMountPoints(const FolderId& folder) {
    if (!mountPointFolders.read) {
        mountPointFolders.read = true;
        mountPointFolders.unknown = !ReadMountPointFolders();
    }
    for (int32_t i = 0; i < mountPointFolders.count && !mountPointFolders.unknown; ++i) {
        if (mountPointFolders.ids[i] == folder) {
            return true;
        }
    }
    return mountPointFolders.unknown;
}

uint64_t Folder::MountId() const {
    struct statx status;
    if (descriptor < 0 || statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return 0;
    }
    return status.stx_mnt_id;
}

namespace {

// True when the folder is on overlayfs, whose entries are copied up from a lower layer at their
// first change: a copy-up makes birth times anew, and with the upper layer on another file
// system (tmpfs) files report that system's device, not the folder's.
bool OnOverlay(int descriptor) {
    struct statfs system;
    return fstatfs(descriptor, &system) == 0 && system.f_type == 0x794c7630;  // OVERLAYFS
}

}  // namespace

uint32_t Folder::Generation() const {
    // The folder is held as O_PATH, which takes no ioctl: it is opened again through its
    // descriptor's /proc link, which needs no search permission.
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const int opened = descriptor < 0 ? -1 : open(link, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int generation = 0;
    if (opened >= 0) {
        if (ioctl(opened, FS_IOC_GETVERSION, &generation) != 0) {
            generation = 0;
        }
        close(opened);
    }
    return static_cast<uint32_t>(generation);
}

EntryIds Folder::HowEntriesAreKnown() const {
    if (descriptor < 0 || OnOverlay(descriptor)) {
        return EntryIds{false, false};
    }
    struct statx status;
    const bool born = statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) == 0 &&
                      (status.stx_mask & STATX_BTIME) != 0;
    return EntryIds{true, born};
}

bool Folder::LockForUndo(const FolderId&) const {
    // flock needs a descriptor that is no O_PATH one: the folder is opened again for reading,
    // locked, and the new descriptor takes the old one's number, so that the lock lives as long
    // as the folder is held and costs no descriptor more. It is released when the process ends,
    // whoever else has the folder open. A folder that may not be read cannot be locked so: the
    // undo goes on without the lock there.
    if (descriptor < 0) {
        return false;
    }
    const int readable = openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) {
        return errno == EACCES;
    }
    const bool locked = flock(readable, LOCK_EX | LOCK_NB) == 0 &&
                        dup3(readable, descriptor, O_CLOEXEC) == descriptor;
    close(readable);
    return locked;
}

uint64_t Folder::Born() const {
    struct statx status;
    if (descriptor < 0 || statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) != 0 ||
        (status.stx_mask & STATX_BTIME) == 0 || OnOverlay(descriptor)) {
        return 0;
    }
    return static_cast<uint64_t>(status.stx_btime.tv_sec) * 1000000000u + status.stx_btime.tv_nsec;
}

bool Folder::LookUp(const char* name, EntryStatus* status) const {
    // statx tells the mount as well: an entry that is a mount point, or a bind-mounted file, is
    // reached through a mount of its own, which no rename can move.
    struct statx entry;
    if (descriptor < 0 ||
        statx(descriptor, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MNT_ID | STATX_BTIME | STATX_MTIME,
              &entry) != 0) {
        if (descriptor < 0 || errno != ENOSYS) {
            return false;
        }
        struct stat old;  // a kernel before 4.11
        if (fstatat(descriptor, name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        status->isDirectory = S_ISDIR(old.st_mode);
        status->id.volume = static_cast<uint64_t>(old.st_dev);
        status->id.index = static_cast<uint64_t>(old.st_ino);
        status->links = static_cast<uint32_t>(old.st_nlink);
        status->mount = 0;
        status->born = 0;
        status->modified = static_cast<uint64_t>(old.st_mtim.tv_sec) * 1000000000u +
                           static_cast<uint64_t>(old.st_mtim.tv_nsec);
        status->locked = false;
        return true;
    }
    status->isDirectory = S_ISDIR(entry.stx_mode);
    status->id.volume = static_cast<uint64_t>(makedev(entry.stx_dev_major, entry.stx_dev_minor));
    status->id.index = entry.stx_ino;
    status->links = entry.stx_nlink;
    status->mount = (entry.stx_mask & STATX_MNT_ID) != 0 ? entry.stx_mnt_id : 0;
    status->born =
        (entry.stx_mask & STATX_BTIME) != 0
            ? static_cast<uint64_t>(entry.stx_btime.tv_sec) * 1000000000u + entry.stx_btime.tv_nsec
            : 0;
    status->modified =
        (entry.stx_mask & STATX_MTIME) != 0
            ? static_cast<uint64_t>(entry.stx_mtime.tv_sec) * 1000000000u + entry.stx_mtime.tv_nsec
            : 0;
    const uint64_t locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    status->locked = (entry.stx_attributes & entry.stx_attributes_mask & locks) != 0;
    return true;
}

bool Folder::MayChangeEntries() const {
    return descriptor >= 0 && faccessat(descriptor, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool Folder::RenamesItself(const char*) const {
    return true;  // renameat2 renames a symbolic link itself, never what it points to
}

bool Folder::NameFits(int32_t nameLength) const {
    return nameLength <= NAME_MAX;  // the kernel's own limit for one name, whatever the file system
}

int RenameEntry(const Folder& from, const char* fromName, const Folder& to, const char* toName,
                const FileFinder* listing) {
    if (fromName == nullptr || toName == nullptr || from.descriptor < 0 || to.descriptor < 0) {
        return -1;
    }
    const int error = RenameNoReplace(from.descriptor, fromName, to.descriptor, toName);
    if (error == 0) {
        return 0;
    }
    // On a case-insensitive file system (ext4 or tmpfs with casefold, vfat, a mounted Windows
    // share) a new name that differs only in letter case finds the entry itself and fails with
    // EEXIST; a plain rename would then do nothing at all, since the kernel treats the two names
    // as one. Two no-replace steps through a temporary name do the change.
    if (error == EEXIST && listing != nullptr &&
        IsSameEntryInOtherLetters(from, fromName, to, toName, *listing)) {
        return RenameThroughTemporary(from.descriptor, fromName, toName) == 0 ? 0 : -1;
    }
    return -1;
}
