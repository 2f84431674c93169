// state_file_posix.cpp -- the program's state on POSIX: the state folder under $XDG_STATE_HOME or
// the home folder, its files made 0600 for this user alone, locked with flock and mapped with
// mmap. Tests: tests/e2e_undo_test.cpp and the other end-to-end tests.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/folder.h"
#include "platform/state_file.h"
#include "text_string.h"

bool Folder::OpenStateFolder(bool create) {
    Close();
    SetStateRefusal(StateRefusal::kNone);
    // $XDG_STATE_HOME names the state folder only when absolute; a relative one would depend on
    // where rxmove is started, so the default below the home folder stands then. Without HOME
    // the user database tells the home, as it tells the shell.
    const char* base = std::getenv("XDG_STATE_HOME");
    const char* below = "rxmove";
    if (base == nullptr || base[0] != '/') {
        base = std::getenv("HOME");
        below = ".local/state/rxmove";
        if (base == nullptr) {
            const struct passwd* account = getpwuid(geteuid());
            base = account != nullptr ? account->pw_dir : nullptr;
        }
    }
    if (base == nullptr || base[0] != '/') {
        SetStateRefusal(StateRefusal::kNotNamed);
        return false;
    }
    TextString path(base);
    if (path.data == nullptr || !path.Append("/") || !path.Append(below)) {
        SetStateRefusal(StateRefusal::kOther);
        return false;
    }
    // The folders above rxmove are followed as any program follows them, links included (/home
    // is one on some systems); the rxmove folder itself is opened as itself, never through a
    // link, which could lead the journals into a folder another user controls.
    int current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool made = false;  // the last folder opened was made just now
    int failure = 0;    // errno of the step that failed
    for (char* name = path.data; current >= 0 && *name != '\0';) {
        char* end = std::strchr(name, '/');
        const bool last = end == nullptr || end[1] == '\0';
        if (end != nullptr) {
            *end = '\0';
        }
        if (name[0] != '\0' && (last || std::strcmp(name, ".") != 0)) {
            const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0);
            int next = last && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                           ? -1
                           : openat(current, name, flags);
            failure = next < 0 ? errno : 0;
            made = false;
            if (next < 0 && failure == ENOENT && create &&
                ((made = mkdirat(current, name, 0700) == 0) || errno == EEXIST)) {
                next = openat(current, name, flags);
                failure = next < 0 ? errno : 0;
            }
            struct stat link;
            if (next < 0 && last && fstatat(current, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode)) {
                failure = ELOOP;
            }
            close(current);
            current = next;
        }
        name = end == nullptr ? name + std::strlen(name) : end + 1;
    }
    // The last folder holds the journals: this user's alone, or none at all. A folder made just
    // now has 0700 less the umask, which may take the owner's bits too: it is set again.
    struct stat status;
    if (current >= 0 && made && fstat(current, &status) == 0 && status.st_uid == geteuid() &&
        S_ISDIR(status.st_mode) && (status.st_mode & 07777) != 0700) {
        char link[48];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", current);
        if (chmod(link, 0700) != 0 || fstat(current, &status) != 0) {
            status.st_mode = 0;
        }
    }
    if (current < 0) {
        SetStateRefusal(failure == ELOOP    ? StateRefusal::kLink
                        : failure == ENOENT ? StateRefusal::kMissing
                                            : StateRefusal::kOther);
        return false;
    }
    if (fstat(current, &status) != 0 || status.st_uid != geteuid() || !S_ISDIR(status.st_mode) ||
        (status.st_mode & 07777) != 0700) {
        close(current);
        SetStateRefusal(StateRefusal::kNotOwn);
        return false;
    }
    descriptor = current;
    return true;
}

StateFile::StateFile() : descriptor(-1) {}

StateFile::~StateFile() {
    Close();
}

bool StateFile::Create(const Folder& folder, const char* name) {
    Close();
    if (folder.descriptor < 0) {
        return false;
    }
    descriptor =
        openat(folder.descriptor, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The umask may have taken bits of 0600: set again, so that the undo accepts the file.
    if (descriptor >= 0 && fchmod(descriptor, 0600) != 0) {
        Close();
    }
    return descriptor >= 0;
}

bool StateFile::Open(const Folder& folder, const char* name, bool writable) {
    Close();
    if (folder.descriptor < 0) {
        return false;
    }
    // O_NONBLOCK: a FIFO under a journal's name must not hold the open.
    descriptor = openat(folder.descriptor, name,
                        (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (descriptor >= 0 &&
        (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
         status.st_uid != geteuid() || (status.st_mode & 07777) != 0600)) {
        Close();
    }
    return descriptor >= 0;
}

bool StateFile::Lock() {
    return descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

char* StateFile::Map(int64_t size) {
    if (descriptor < 0 || size <= 0 ||
        posix_fallocate(descriptor, 0, static_cast<off_t>(size)) != 0) {
        return nullptr;
    }
    void* mapping =
        mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    return mapping == MAP_FAILED ? nullptr : static_cast<char*>(mapping);
}

void StateFile::Unmap(char* mapping, int64_t size) {
    if (mapping != nullptr) {
        munmap(mapping, static_cast<size_t>(size));
    }
}

void StateFile::Forget(char* at, int64_t length) {
    // A shared mapping's pages dropped from this process: what was written there is the page
    // cache's, and the file's.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(at) + page - 1) / page * page;
    const uintptr_t to =
        (reinterpret_cast<uintptr_t>(at) + static_cast<uintptr_t>(length)) / page * page;
    if (to > from) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
}

bool StateFile::Truncate(int64_t size) {
    return descriptor >= 0 && ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

bool StateFile::WriteAt(int64_t offset, const char* bytes, int32_t length) {
    return descriptor >= 0 && length >= 0 &&
           pwrite(descriptor, bytes, static_cast<size_t>(length), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(length);
}

bool StateFile::ReadAll(TextString* contents) {
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || status.st_size > (1 << 30) ||
        !contents->Assign("", 0)) {
        return false;
    }
    char block[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(descriptor, block, sizeof block, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || contents->length > (1 << 30)) {
            return got == 0;
        }
        if (!contents->Append(block, static_cast<int32_t>(got))) {
            return false;
        }
        offset += got;
    }
}

void StateFile::Close() {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

bool StateFile::IsOpen() const {
    return descriptor >= 0;
}

bool StateFile::Remove(const Folder& folder, const char* name) {
    return folder.descriptor >= 0 && unlinkat(folder.descriptor, name, 0) == 0;
}

uint64_t FileSystemNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool CurrentFolderPath(TextString* path) {
    char* current = getcwd(nullptr, 0);
    const bool told = current != nullptr && path->Assign(current);
    std::free(current);
    return told;
}
