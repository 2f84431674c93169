// file_finder_posix.cpp -- the file-system layer on POSIX: listing a directory with readdir, and
// a rename that never replaces an existing entry (renameat2 RENAME_NOREPLACE, with fallbacks).
// Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#include "file_finder_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_finder.h"
#include "text_string.h"

const char kPathSeparator[] = "/";
const char kStartDirectory[] = "./";

namespace {

// Opens a directory for reading without following a symbolic link in any component of its
// path: the walk only descends through directories it listed as real ones, so a link met on a
// path (a name that a failed rename built, or a folder that another process swapped for a link
// while the walk was inside it) never takes it out of the tree or round a loop. openat2 with
// RESOLVE_NO_SYMLINKS checks every component; where the kernel lacks it (before Linux 5.6, or a
// sandbox that refuses the call) O_NOFOLLOW still guards the last one. Answers the descriptor or
// -1.
int OpenDirectoryNoLinks(const char* path) {
    // O_NOFOLLOW looks at the last component only when the path does not end in '/', so the
    // separators at the end go (all but one for the root directory).
    int32_t length = static_cast<int32_t>(std::strlen(path));
    while (length > 1 && path[length - 1] == '/') {
        --length;
    }
    TextString directory(path, length);
    if (directory.data == nullptr) {
        return -1;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef SYS_openat2
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = flags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long descriptor = syscall(SYS_openat2, AT_FDCWD, directory.data, &how, sizeof how);
    if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(descriptor);
    }
#endif
    return open(directory.data, flags | O_NOFOLLOW);
}

// Opens the directory named by the first directoryLength bytes of path for listing. Answers the
// stream or null.
DIR* OpenDirectory(const char* path, int32_t directoryLength) {
    TextString directory(path, directoryLength);
    if (directory.data == nullptr) {
        return nullptr;
    }
    const int descriptor = OpenDirectoryNoLinks(directory.data);
    if (descriptor < 0) {
        return nullptr;
    }
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        close(descriptor);
    }
    return stream;
}

// The directory that renames take place in, held open between them: the renames of one listing
// all happen inside the directory that was opened when the first of them came, even when another
// process moves that directory away and puts a link to somewhere else under its name meanwhile.
// One descriptor for the whole run: the walk renames directory by directory, so it is reopened
// only when the walk changes directory, never per rename.
class RenameDirectory {
public:
    ~RenameDirectory() { Release(); }

    // The descriptor of the directory path names (its first length bytes), opened without
    // following links; -1 when it cannot be opened.
    int Open(const char* path, int32_t length) {
        if (descriptor >= 0 && length == heldLength && std::memcmp(path, held, length) == 0) {
            return descriptor;
        }
        Release();
        TextString directory(path, length);
        if (directory.data == nullptr) {
            return -1;
        }
        const int opened = OpenDirectoryNoLinks(directory.data);
        if (opened < 0) {
            return -1;
        }
        held = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
        if (held == nullptr) {
            close(opened);
            return -1;
        }
        std::memcpy(held, path, static_cast<size_t>(length));
        heldLength = length;
        descriptor = opened;
        return descriptor;
    }

private:
    void Release() {
        if (descriptor >= 0) {
            close(descriptor);
        }
        std::free(held);
        held = nullptr;
        heldLength = 0;
        descriptor = -1;
    }

    char* held = nullptr;    // the directory's path as the walk wrote it, not NUL-terminated
    int32_t heldLength = 0;  // bytes of held
    int descriptor = -1;     // open directory, or -1
};

RenameDirectory renameDirectory;

// True when the entry is a directory itself. d_type answers without a system call on the usual
// file systems; only where it is DT_UNKNOWN (some network and older file systems) does an lstat
// per entry cost a call. A symbolic link is never a directory.
bool EntryIsDirectory(DIR* stream, const dirent* entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR;
    }
#endif
    struct stat status;
    if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode);
}

// The no-replace rename proper, of from to to inside directory: one atomic renameat2 where the
// kernel and the file system take RENAME_NOREPLACE, otherwise the fallback. Answers 0 or the
// errno of the failure.
int RenameNoReplace(int directory, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) {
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
    return RenameWithoutNoReplaceFlag(directory, from, to);
}

// True when both names in directory are one and the same inode.
bool SameEntry(int directory, const char* left, const char* right) {
    struct stat leftStatus;
    struct stat rightStatus;
    return fstatat(directory, left, &leftStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(directory, right, &rightStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
           leftStatus.st_dev == rightStatus.st_dev && leftStatus.st_ino == rightStatus.st_ino;
}

char AsciiLower(char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int RenameWithoutNoReplaceFlag(int directory, const char* from, const char* to) {
    struct stat source;
    if (fstatat(directory, from, &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISDIR(source.st_mode)) {
        // link fails when to exists, atomically, so no race can make it replace anything; the
        // flag 0 links a symbolic link itself, not its target.
        if (linkat(directory, from, directory, to, 0) == 0) {
            if (unlinkat(directory, from, 0) == 0) {
                return 0;
            }
            const int error = errno;
            unlinkat(directory, to, 0);  // the entry stays under its old name only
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
    if (fstatat(directory, to, &target, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    if (renameat(directory, from, directory, to) != 0) {
        return errno;
    }
    return 0;
}

bool DiffersOnlyInAsciiCase(const char* left, const char* right) {
    bool differ = false;
    for (; *left != '\0' && *right != '\0'; ++left, ++right) {
        if (*left != *right) {
            if (AsciiLower(*left) != AsciiLower(*right)) {
                return false;
            }
            differ = true;
        }
    }
    return differ && *left == '\0' && *right == '\0';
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
        int error = RenameNoReplace(directory, from, temporary.data);
        if (error == EEXIST) {
            continue;  // a leftover of another run: the next number
        }
        if (error != 0) {
            return error;
        }
        error = RenameNoReplace(directory, temporary.data, to);
        if (error != 0) {
            RenameNoReplace(directory, temporary.data, from);
        }
        return error;
    }
    return EEXIST;
}

void PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
}

int RenameEntry(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return -1;
    }
    // The walk gives both paths as its directory followed by a name; the rename happens inside
    // that directory, held open (see RenameDirectory). Paths that do not share their directory
    // are renamed as they are.
    int directory = AT_FDCWD;
    const char* lastSeparator = std::strrchr(from, '/');
    if (lastSeparator != nullptr) {
        const int32_t length = static_cast<int32_t>(lastSeparator - from + 1);
        if (std::strncmp(from, to, static_cast<size_t>(length)) == 0) {
            directory = renameDirectory.Open(from, length);
            if (directory < 0) {
                return -1;  // the directory is gone, or a link now stands in its place
            }
            from += length;
            to += length;
        }
    }
    const int error = RenameNoReplace(directory, from, to);
    if (error == 0) {
        return 0;
    }
    // On a case-insensitive file system (ext4 or tmpfs with casefold, vfat, a mounted Windows
    // share) a new name that differs only in letter case finds the entry itself and fails with
    // EEXIST; a plain rename would then do nothing at all, since the kernel treats the two names
    // as one. Two no-replace steps through a temporary name do the change. A hard link of the
    // same inode under a case-differing name on a case-sensitive file system passes the test
    // too, but there the second step meets the link and fails, and the entry goes back.
    if (error == EEXIST && DiffersOnlyInAsciiCase(from, to) && SameEntry(directory, from, to)) {
        return RenameThroughTemporary(directory, from, to) == 0 ? 0 : -1;
    }
    return -1;
}

bool FileFinder::FindFirst(const char* directory, const char* mask) {
    if (directory == nullptr || listing != nullptr) {
        return false;
    }
    if (mask == nullptr) {
        mask = "*";
    }
    // Joined as given, then split at the last separator: a directory path without its trailing
    // separator makes its last name part of the mask, as on Windows.
    TextString searchPath(directory);
    if (searchPath.data == nullptr || !searchPath.Append(mask)) {
        return false;
    }
    const char* lastSeparator = std::strrchr(searchPath.data, '/');
    const char* pattern = lastSeparator == nullptr ? searchPath.data : lastSeparator + 1;
    DIR* stream = lastSeparator == nullptr
                      ? OpenDirectory("./", 2)
                      : OpenDirectory(searchPath.data,
                                      static_cast<int32_t>(lastSeparator - searchPath.data + 1));
    if (stream == nullptr) {
        return false;
    }
    const bool everyName = std::strcmp(pattern, "*") == 0;
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            break;  // the end, or a read error, which ends the listing the same way
        }
        if (!everyName && fnmatch(pattern, entry->d_name, 0) != 0) {
            continue;
        }
        if (!AppendEntry(entry->d_name, static_cast<int32_t>(std::strlen(entry->d_name)),
                         EntryIsDirectory(stream, entry))) {
            complete = false;
            break;
        }
    }
    closedir(stream);
    return StartDelivery(complete);
}
