// file_finder_posix.cpp -- FileFinder's listing on POSIX: an open folder, or a path, read with
// readdir. Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "platform/folder_posix.h"
#include "text_string.h"

namespace {

// Opens a directory for reading by path, the last component never a link and, with openat2, no
// component a link. Used by the path form of FileFinder::FindFirst. Answers the descriptor or -1.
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
    if (!noOpenat2) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = flags;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long descriptor = syscall(SYS_openat2, AT_FDCWD, directory.data, &how, sizeof how);
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return static_cast<int>(descriptor);
        }
    }
#endif
    return open(directory.data, flags | O_NOFOLLOW);
}

// The kind byte of a listed entry. d_type answers without a system call on the usual file
// systems; only where it is DT_UNKNOWN (some network and older file systems) does an lstat per
// entry cost a call.
char EntryKind(DIR* stream, const dirent* entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR   ? FileFinder::kDirectory
               : entry->d_type == DT_LNK ? FileFinder::kLink
                                         : FileFinder::kOther;
    }
#endif
    struct stat status;
    if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return FileFinder::kOther;
    }
    return S_ISDIR(status.st_mode)   ? FileFinder::kDirectory
           : S_ISLNK(status.st_mode) ? FileFinder::kLink
                                     : FileFinder::kOther;
}

// Reads every entry of stream whose name matches the shell pattern mask into append(name, kind
// byte, inode), then closes the stream. Answers false when append did (the listing is then
// incomplete).
template <typename Append>
bool ReadEntries(DIR* stream, const char* mask, Append append) {
    const bool everyName = std::strcmp(mask, "*") == 0;
    bool complete = true;
    for (;;) {
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            break;  // the end, or a read error, which ends the listing the same way
        }
        if (!everyName && fnmatch(mask, entry->d_name, 0) != 0) {
            continue;
        }
        if (!append(entry->d_name, EntryKind(stream, entry), static_cast<uint64_t>(entry->d_ino))) {
            complete = false;
            break;
        }
    }
    closedir(stream);
    return complete;
}

}  // namespace

bool FileFinder::FindFirst(const Folder& folder) {
    limited = false;
    if (listing != nullptr || folder.descriptor < 0) {
        return false;
    }
    // The folder is held as O_PATH; reading its entries takes a descriptor of its own. Looking
    // "." up in it needs search permission; a folder that may be read but not searched (mode
    // 0600) is opened again through its descriptor's /proc link, which needs read permission
    // alone, so that its entries are listed (and their renames fail), as a path would list them.
    int descriptor = openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES) {
        char link[48];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder.descriptor);
        descriptor = open(link, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        errno = descriptor < 0 && errno != EMFILE && errno != ENFILE && errno != ENOMEM ? EACCES
                                                                                        : errno;
    }
    DIR* stream = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (stream == nullptr) {
        limited = OpenFailure() == FolderOpen::kNoResources;
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    return StartDelivery(
        ReadEntries(stream, "*", [this](const char* name, char kind, uint64_t inode) {
            return AppendEntry(name, static_cast<int32_t>(std::strlen(name)), kind, inode);
        }));
}

// FOR TESTING ONLY (file_finder.h): the walk lists open folders.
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
    TextString directoryPart(
        lastSeparator == nullptr ? "./" : searchPath.data,
        lastSeparator == nullptr ? 2 : static_cast<int32_t>(lastSeparator - searchPath.data + 1));
    if (directoryPart.data == nullptr) {
        return false;
    }
    const int descriptor = OpenDirectoryNoLinks(directoryPart.data);
    DIR* stream = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (stream == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    return StartDelivery(
        ReadEntries(stream, pattern, [this](const char* name, char kind, uint64_t inode) {
            return AppendEntry(name, static_cast<int32_t>(std::strlen(name)), kind, inode);
        }));
}
