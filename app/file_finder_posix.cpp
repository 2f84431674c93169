// file_finder_posix.cpp -- the file-system layer on POSIX: listing a directory with readdir, and
// a rename that never replaces an existing entry (renameat2 RENAME_NOREPLACE, with fallbacks).
// Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#include "file_finder_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_finder.h"
#include "text_string.h"

const char kPathSeparator[] = "/";
const char kStartDirectory[] = "./";

namespace {

// Opens the directory named by the first directoryLength bytes of path (which end in '/') for
// reading, without following a symbolic link in its last component: the walk only descends
// through directories it listed as real ones, so a link met on any path (also a name that a failed
// rename built) never takes it out of the tree or round a loop. Answers the stream or null.
DIR* OpenDirectory(const char* path, int32_t directoryLength) {
    // O_NOFOLLOW looks at the last component only when the path does not end in '/', so the
    // separators at the end go (all but one for the root directory).
    int32_t length = directoryLength;
    while (length > 1 && path[length - 1] == '/') {
        --length;
    }
    TextString directory(path, length);
    if (directory.data == nullptr) {
        return nullptr;
    }
    const int descriptor = open(directory.data, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        close(descriptor);
    }
    return stream;
}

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

// The no-replace rename proper: one atomic renameat2 where the kernel and the file system take
// RENAME_NOREPLACE, otherwise the fallback. Answers 0 or the errno of the failure.
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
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
    return RenameWithoutNoReplaceFlag(from, to);
}

// True when both paths name one and the same inode.
bool SameEntry(const char* left, const char* right) {
    struct stat leftStatus;
    struct stat rightStatus;
    return lstat(left, &leftStatus) == 0 && lstat(right, &rightStatus) == 0 &&
           leftStatus.st_dev == rightStatus.st_dev && leftStatus.st_ino == rightStatus.st_ino;
}

char AsciiLower(char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int RenameWithoutNoReplaceFlag(const char* from, const char* to) {
    struct stat source;
    if (lstat(from, &source) != 0) {
        return errno;
    }
    if (!S_ISDIR(source.st_mode)) {
        // link fails when to exists, atomically, so no race can make it replace anything; the
        // flag 0 links a symbolic link itself, not its target.
        if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
            if (unlink(from) == 0) {
                return 0;
            }
            const int error = errno;
            unlink(to);  // the entry stays under its old name only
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
    if (lstat(to, &target) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    if (std::rename(from, to) != 0) {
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

int RenameThroughTemporary(const char* from, const char* to) {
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
        int error = RenameNoReplace(from, temporary.data);
        if (error == EEXIST) {
            continue;  // a leftover of another run: the next number
        }
        if (error != 0) {
            return error;
        }
        error = RenameNoReplace(temporary.data, to);
        if (error != 0) {
            RenameNoReplace(temporary.data, from);
        }
        return error;
    }
    return EEXIST;
}

int RenameEntry(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return -1;
    }
    const int error = RenameNoReplace(from, to);
    if (error == 0) {
        return 0;
    }
    // On a case-insensitive file system (ext4 or tmpfs with casefold, vfat, a mounted Windows
    // share) a new name that differs only in letter case finds the entry itself and fails with
    // EEXIST; a plain rename would then do nothing at all, since the kernel treats the two names
    // as one. Two no-replace steps through a temporary name do the change. A hard link of the
    // same inode under a case-differing name on a case-sensitive file system passes the test
    // too, but there the second step meets the link and fails, and the entry goes back.
    if (error == EEXIST && DiffersOnlyInAsciiCase(from, to) && SameEntry(from, to)) {
        return RenameThroughTemporary(from, to) == 0 ? 0 : -1;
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
    // A listing that ran out of memory is not delivered in part: the walk then skips this
    // directory whole, as one it cannot list.
    if (!complete || listingSize == 0) {
        Close();
        return false;
    }
    current = 0;
    return true;
}
