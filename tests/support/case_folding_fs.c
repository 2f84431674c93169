/* case_folding_fs.c -- a case-insensitive FUSE file system over a backing folder, which the
 * end-to-end tests mount where the kernel offers neither tmpfs casefold nor vfat
 * (e2e::CaseInsensitiveFolder in tests/support/e2e_sandbox.cpp). Linux only, libfuse3.
 *
 *   case_folding_fs [--drop-trailing-dots] BACKING MOUNTPOINT [libfuse options such as -f -s]
 *
 * Every path component is looked up without regard to ASCII letter case: the exact name if the
 * backing folder has it, else its first entry that equals the name ignoring ASCII case. Names
 * keep the letters they were created with, and no operation makes a second entry that differs
 * from an existing one only in case: such a name finds the existing entry, as on vfat or NTFS.
 * A rename onto another spelling of the same entry changes its letters. Inode numbers are the
 * backing files' (use_ino), so both spellings of a name give one device and inode. Nothing is
 * cached in the kernel, since the kernel keeps a node per spelling and would otherwise hold stale
 * attributes or negative entries for the other spellings.
 *
 * With --drop-trailing-dots it folds no letter case but stores and looks up every name without
 * the dots at its end, as vfat and exFAT do ("a." is "a"; a name of dots alone stays): the
 * file system of e2e::TrailingDotsFolder, where a rename to "x." makes an entry "x".
 */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static int backing = -1; /* descriptor of the backing folder; every call works relative to it */
static int drop_trailing_dots = 0; /* names lose their trailing dots; no letter case is folded */

/* The bytes of name (length bytes) that the file system keeps. */
static size_t kept_length(const char* name, size_t length) {
    size_t kept = length;
    while (drop_trailing_dots && kept > 0 && name[kept - 1] == '.') {
        --kept;
    }
    return kept == 0 ? length : kept;
}

static char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

/* Whether the first length bytes of name equal the NUL-terminated entry, ignoring ASCII case. */
static int equal_ignoring_case(const char* name, size_t length, const char* entry) {
    size_t i;
    for (i = 0; i < length; ++i) {
        if (entry[i] == '\0' || ascii_lower(entry[i]) != ascii_lower(name[i])) {
            return 0;
        }
    }
    return entry[length] == '\0';
}

/* A path below the backing folder as it is really spelled. */
struct backing_path {
    char path[PATH_MAX]; /* relative to backing, "." for its root; NUL-terminated */
    size_t parent;       /* bytes of path before the last component (0 at the root) */
    int exists;          /* the last component names an entry; otherwise it is spelled as asked */
};

/* Appends component (length bytes) to out->path, spelled as the folder that out->path names
 * spells it, and sets out->exists. Answers 0 or -errno. */
static int append_component(struct backing_path* out, const char* component, size_t length) {
    size_t used = strcmp(out->path, ".") == 0 ? 0 : strlen(out->path);
    struct stat status;
    length = kept_length(component, length);
    if (used + 1 + length + 1 > sizeof out->path || length > NAME_MAX) {
        return -ENAMETOOLONG;
    }
    const char* folder = used == 0 ? "." : out->path;
    int directory = openat(backing, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return -errno;
    }
    char exact[NAME_MAX + 1];
    memcpy(exact, component, length);
    exact[length] = '\0';
    const char* found = NULL;
    DIR* stream = NULL;
    if (fstatat(directory, exact, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        found = exact;
    } else if (!drop_trailing_dots) {
        stream = fdopendir(directory);
        if (stream == NULL) {
            int error = errno;
            close(directory);
            return -error;
        }
        directory = -1; /* owned by stream now */
        const struct dirent* entry;
        while ((entry = readdir(stream)) != NULL) {
            if (equal_ignoring_case(component, length, entry->d_name)) {
                found = entry->d_name;
                break;
            }
        }
    }
    out->parent = used == 0 ? 0 : used + 1;
    if (used != 0) {
        out->path[used++] = '/';
    }
    const char* spelled = found != NULL ? found : exact;
    memcpy(out->path + used, spelled, length);
    out->path[used + length] = '\0';
    out->exists = found != NULL;
    if (stream != NULL) {
        closedir(stream);
    } else {
        close(directory);
    }
    return 0;
}

/* Resolves a path that FUSE hands over ("/", "/a/B") into *out. Every component but the last must
 * exist (else -ENOENT); the last may not, and then keeps the letters it was asked with. */
static int resolve(const char* path, struct backing_path* out) {
    strcpy(out->path, ".");
    out->parent = 0;
    out->exists = 1;
    while (*path == '/') {
        ++path;
    }
    while (*path != '\0') {
        if (!out->exists) {
            return -ENOENT;
        }
        size_t length = strcspn(path, "/");
        int error = append_component(out, path, length);
        if (error != 0) {
            return error;
        }
        path += length;
        while (*path == '/') {
            ++path;
        }
    }
    return 0;
}

/* Resolves a path that must name an existing entry. */
static int resolve_existing(const char* path, struct backing_path* out) {
    int error = resolve(path, out);
    return error != 0 ? error : (out->exists ? 0 : -ENOENT);
}

/* Resolves a path where an entry is to be made: its name must not be taken in any letters. */
static int resolve_new(const char* path, struct backing_path* out) {
    int error = resolve(path, out);
    return error != 0 ? error : (out->exists ? -EEXIST : 0);
}

/* New entries belong to the caller, not to this process (which runs as root). */
static void give_to_caller(const char* path) {
    const struct fuse_context* context = fuse_get_context();
    if (geteuid() == 0 && context != NULL) {
        fchownat(backing, path, context->uid, context->gid, AT_SYMLINK_NOFOLLOW);
    }
}

static void* cf_init(struct fuse_conn_info* connection, struct fuse_config* config) {
    (void)connection;
    config->use_ino = 1;
    config->readdir_ino = 1;
    config->hard_remove = 1; /* an unlinked open file is gone, not renamed to .fuse_hidden* */
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int cf_getattr(const char* path, struct stat* status, struct fuse_file_info* file) {
    if (file != NULL) {
        return fstat((int)file->fh, status) == 0 ? 0 : -errno;
    }
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    return fstatat(backing, at.path, status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int cf_readlink(const char* path, char* buffer, size_t size) {
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    ssize_t length = readlinkat(backing, at.path, buffer, size - 1);
    if (length < 0) {
        return -errno;
    }
    buffer[length] = '\0';
    return 0;
}

static int cf_mknod(const char* path, mode_t mode, dev_t device) {
    struct backing_path at;
    int error = resolve_new(path, &at);
    if (error != 0) {
        return error;
    }
    if (mknodat(backing, at.path, mode, device) != 0) {
        return -errno;
    }
    give_to_caller(at.path);
    return 0;
}

static int cf_mkdir(const char* path, mode_t mode) {
    struct backing_path at;
    int error = resolve_new(path, &at);
    if (error != 0) {
        return error;
    }
    if (mkdirat(backing, at.path, mode) != 0) {
        return -errno;
    }
    give_to_caller(at.path);
    return 0;
}

static int cf_unlink(const char* path) {
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    return unlinkat(backing, at.path, 0) == 0 ? 0 : -errno;
}

static int cf_rmdir(const char* path) {
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    return unlinkat(backing, at.path, AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int cf_symlink(const char* target, const char* path) {
    struct backing_path at;
    int error = resolve_new(path, &at);
    if (error != 0) {
        return error;
    }
    if (symlinkat(target, backing, at.path) != 0) {
        return -errno;
    }
    give_to_caller(at.path);
    return 0;
}

/* The entry at from gets the name to. When to names an entry in other letters, that entry is
 * replaced (RENAME_NOREPLACE: EEXIST) unless it is from itself, whose letters then change. */
static int cf_rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & ~(unsigned int)RENAME_NOREPLACE) != 0) {
        return -EINVAL; /* RENAME_EXCHANGE and RENAME_WHITEOUT are not offered */
    }
    struct backing_path source;
    struct backing_path target;
    int error = resolve_existing(from, &source);
    if (error == 0) {
        error = resolve(to, &target);
    }
    if (error != 0) {
        return error;
    }
    /* The name as asked, in the folder as spelled. */
    const char* asked = strrchr(to, '/') == NULL ? to : strrchr(to, '/') + 1;
    char wanted[PATH_MAX];
    if ((size_t)snprintf(wanted, sizeof wanted, "%.*s%.*s", (int)target.parent, target.path,
                         (int)kept_length(asked, strlen(asked)), asked) >= sizeof wanted) {
        return -ENAMETOOLONG;
    }
    if (target.exists && (flags & RENAME_NOREPLACE) != 0) {
        return -EEXIST;
    }
    if (target.exists && strcmp(source.path, target.path) != 0) {
        struct stat left;
        struct stat right;
        if (fstatat(backing, source.path, &left, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstatat(backing, target.path, &right, AT_SYMLINK_NOFOLLOW) == 0 &&
            left.st_ino == right.st_ino && left.st_dev == right.st_dev) {
            return 0; /* two links of one file: rename leaves both, as POSIX says */
        }
        /* Replace the other entry under its own letters (the backing folder checks kinds and
         * emptiness), then give it the letters asked for. */
        if (renameat(backing, source.path, backing, target.path) != 0) {
            return -errno;
        }
        strcpy(source.path, target.path);
    }
    if (strcmp(source.path, wanted) == 0) {
        return 0;
    }
    /* No entry is spelled wanted now (any spelling of it is source itself), so this replaces
     * nothing on a case-sensitive backing folder. */
    return renameat(backing, source.path, backing, wanted) == 0 ? 0 : -errno;
}

static int cf_link(const char* from, const char* to) {
    struct backing_path source;
    struct backing_path target;
    int error = resolve_existing(from, &source);
    if (error == 0) {
        error = resolve_new(to, &target);
    }
    if (error != 0) {
        return error;
    }
    return linkat(backing, source.path, backing, target.path, 0) == 0 ? 0 : -errno;
}

static int cf_chmod(const char* path, mode_t mode, struct fuse_file_info* file) {
    if (file != NULL) {
        return fchmod((int)file->fh, mode) == 0 ? 0 : -errno;
    }
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    return fchmodat(backing, at.path, mode, 0) == 0 ? 0 : -errno;
}

static int cf_chown(const char* path, uid_t user, gid_t group, struct fuse_file_info* file) {
    if (file != NULL) {
        return fchown((int)file->fh, user, group) == 0 ? 0 : -errno;
    }
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    return fchownat(backing, at.path, user, group, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int cf_truncate(const char* path, off_t size, struct fuse_file_info* file) {
    if (file != NULL) {
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    }
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    int descriptor = openat(backing, at.path, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return -errno;
    }
    error = ftruncate(descriptor, size) == 0 ? 0 : -errno;
    close(descriptor);
    return error;
}

static int cf_utimens(const char* path, const struct timespec times[2],
                      struct fuse_file_info* file) {
    if (file != NULL) {
        return futimens((int)file->fh, times) == 0 ? 0 : -errno;
    }
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    return utimensat(backing, at.path, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int cf_open(const char* path, struct fuse_file_info* file) {
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    int descriptor = openat(backing, at.path, file->flags | O_CLOEXEC);
    if (descriptor < 0) {
        return -errno;
    }
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int cf_create(const char* path, mode_t mode, struct fuse_file_info* file) {
    struct backing_path at;
    int error = resolve(path, &at);
    if (error != 0) {
        return error;
    }
    if (at.exists && (file->flags & O_EXCL) != 0) {
        return -EEXIST;
    }
    int descriptor = openat(backing, at.path, file->flags | O_CREAT | O_CLOEXEC, mode);
    if (descriptor < 0) {
        return -errno;
    }
    if (!at.exists) {
        give_to_caller(at.path);
    }
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int cf_read(const char* path, char* buffer, size_t size, off_t offset,
                   struct fuse_file_info* file) {
    (void)path;
    ssize_t count = pread((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int cf_write(const char* path, const char* buffer, size_t size, off_t offset,
                    struct fuse_file_info* file) {
    (void)path;
    ssize_t count = pwrite((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int cf_statfs(const char* path, struct statvfs* status) {
    (void)path;
    return fstatvfs(backing, status) == 0 ? 0 : -errno;
}

static int cf_release(const char* path, struct fuse_file_info* file) {
    (void)path;
    close((int)file->fh);
    return 0;
}

static int cf_fsync(const char* path, int data_only, struct fuse_file_info* file) {
    (void)path;
    int result = data_only ? fdatasync((int)file->fh) : fsync((int)file->fh);
    return result == 0 ? 0 : -errno;
}

/* Lists the whole folder in one call (offset 0 throughout); libfuse keeps the entries and hands
 * them to the kernel in as many pieces as it asks for. */
static int cf_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* file, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)file;
    (void)flags;
    struct backing_path at;
    int error = resolve_existing(path, &at);
    if (error != 0) {
        return error;
    }
    int descriptor = openat(backing, at.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = descriptor < 0 ? NULL : fdopendir(descriptor);
    if (stream == NULL) {
        error = -errno;
        if (descriptor >= 0) {
            close(descriptor);
        }
        return error;
    }
    const struct dirent* entry;
    while ((entry = readdir(stream)) != NULL) {
        struct stat status;
        memset(&status, 0, sizeof status);
        status.st_ino = entry->d_ino;
        status.st_mode = (mode_t)entry->d_type << 12;
        if (fill(buffer, entry->d_name, &status, 0, 0) != 0) {
            break;
        }
    }
    closedir(stream);
    return 0;
}

static const struct fuse_operations operations = {
    .init = cf_init,
    .getattr = cf_getattr,
    .readlink = cf_readlink,
    .mknod = cf_mknod,
    .mkdir = cf_mkdir,
    .unlink = cf_unlink,
    .rmdir = cf_rmdir,
    .symlink = cf_symlink,
    .rename = cf_rename,
    .link = cf_link,
    .chmod = cf_chmod,
    .chown = cf_chown,
    .truncate = cf_truncate,
    .utimens = cf_utimens,
    .open = cf_open,
    .create = cf_create,
    .read = cf_read,
    .write = cf_write,
    .statfs = cf_statfs,
    .release = cf_release,
    .fsync = cf_fsync,
    .readdir = cf_readdir,
};

int main(int argc, char* argv[]) {
    /* "--" in the mode's place: case folding, the default. */
    if (argc > 1 && (strcmp(argv[1], "--drop-trailing-dots") == 0 || strcmp(argv[1], "--") == 0)) {
        drop_trailing_dots = strcmp(argv[1], "--") != 0;
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s [--drop-trailing-dots] BACKING MOUNTPOINT [FUSE options]\n",
                argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    /* libfuse reads the mount point and its options; the backing folder is ours alone. */
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
