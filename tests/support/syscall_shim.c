/* syscall_shim.c -- preloaded into rxmove by the end-to-end tests (LD_PRELOAD) to take kernel
 * features away from it and to widen the windows between the steps of its two-step renames.
 * Linux only; used by tests/e2e_fallback_test.cpp and the walk table's fallback column.
 *
 * Chosen by environment variables, each off when unset:
 *   RXMOVE_SHIM_NO_OPENAT2=1      syscall(SYS_openat2, ...) fails with ENOSYS, as before Linux 5.6
 *   RXMOVE_SHIM_NO_NOREPLACE=1    renameat2 with RENAME_NOREPLACE fails with EINVAL, as on a file
 *                                 system without the flag
 *   RXMOVE_SHIM_STEP_DELAY_US=N   sleeps N microseconds after every successful linkat, renameat
 *                                 and renameat2, so that a signal or another process can land
 *                                 between two steps of one rename
 *   RXMOVE_SHIM_FAIL_UNLINK=NAME  unlinkat of an entry named NAME fails with EPERM, as where a
 *                                 folder lets names be added but not removed
 *   RXMOVE_SHIM_PID=N             getpid answers N, so that a test knows the temporary names of
 *                                 a run before it starts
 *   RXMOVE_SHIM_TAKE_AT=K         a racer: right before the K-th renameat2 with RENAME_NOREPLACE
 *                                 (counted from 1), an empty file is made under its new name, so
 *                                 that this rename fails as when another program took the name
 *                                 meanwhile
 *   RXMOVE_SHIM_TAKE_ALSO=NAME    and at that moment an empty file NAME too, in the same folder:
 *                                 the old name of an entry renamed before, whose put-back then
 *                                 fails
 *   RXMOVE_SHIM_LOG=PATH          appends one line per call the shim changed or delayed
 *                                 ("openat2 ENOSYS", "renameat2 EINVAL", "linkat", "renameat",
 *                                 "unlinkat EPERM", "renameat2 taken"), which shows a test that
 *                                 the shim took effect
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static int Enabled(const char* name) {
    const char* value = getenv(name);
    return value != NULL && value[0] != '\0' && strcmp(value, "0") != 0;
}

/* Appends line to the log; errno is kept, so the caller's answer is not disturbed. */
static void Log(const char* line) {
    const char* path = getenv("RXMOVE_SHIM_LOG");
    if (path == NULL || path[0] == '\0') {
        return;
    }
    const int saved = errno;
    const int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file >= 0) {
        ssize_t ignored = write(file, line, strlen(line));
        (void)ignored;
        close(file);
    }
    errno = saved;
}

/* The delay after a step that succeeded; a signal that interrupts the sleep ends it early. */
static void StepDone(const char* line) {
    const char* value = getenv("RXMOVE_SHIM_STEP_DELAY_US");
    const long micros = value != NULL ? atol(value) : 0;
    if (micros <= 0) {
        return;
    }
    Log(line);
    const int saved = errno;
    struct timespec pause = {micros / 1000000, (micros % 1000000) * 1000};
    nanosleep(&pause, NULL);
    errno = saved;
}

long syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (int i = 0; i < 6; ++i) {
        a[i] = va_arg(arguments, long);
    }
    va_end(arguments);
#ifdef SYS_openat2
    if (number == SYS_openat2 && Enabled("RXMOVE_SHIM_NO_OPENAT2")) {
        Log("openat2 ENOSYS\n");
        errno = ENOSYS;
        return -1;
    }
#endif
#ifdef SYS_renameat2
    if (number == SYS_renameat2 && (a[4] & RENAME_NOREPLACE) != 0 &&
        Enabled("RXMOVE_SHIM_NO_NOREPLACE")) {
        Log("renameat2 EINVAL\n");
        errno = EINVAL;
        return -1;
    }
#endif
    long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    const long answer = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
#ifdef SYS_renameat2
    if (answer == 0 && (number == SYS_renameat2 || number == SYS_linkat)) {
        StepDone(number == SYS_linkat ? "linkat\n" : "renameat2\n");
    }
#endif
    return answer;
}

/* The racer of RXMOVE_SHIM_TAKE_AT: counts the no-replace renames and, at the K-th, takes its
 * new name (and RXMOVE_SHIM_TAKE_ALSO) in the target folder. */
static void MaybeTake(int toFolder, const char* to, unsigned flags) {
    static long renames = 0;
    const char* value = getenv("RXMOVE_SHIM_TAKE_AT");
    if ((flags & RENAME_NOREPLACE) == 0 || value == NULL || ++renames != atol(value)) {
        return;
    }
    const int saved = errno;
    const char* also = getenv("RXMOVE_SHIM_TAKE_ALSO");
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? to : also;
        if (name == NULL || name[0] == '\0') {
            continue;
        }
        const int file = openat(toFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file >= 0) {
            close(file);
        }
    }
    Log("renameat2 taken\n");
    errno = saved;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    MaybeTake(toFolder, to, flags);
    if ((flags & RENAME_NOREPLACE) != 0 && Enabled("RXMOVE_SHIM_NO_NOREPLACE")) {
        Log("renameat2 EINVAL\n");
        errno = EINVAL;
        return -1;
    }
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    const int answer = real(fromFolder, from, toFolder, to, flags);
    if (answer == 0) {
        StepDone("renameat2\n");
    }
    return answer;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    const int answer = real(fromFolder, from, toFolder, to);
    if (answer == 0) {
        StepDone("renameat\n");
    }
    return answer;
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const int answer = real(from, to);
    if (answer == 0) {
        StepDone("rename\n");
    }
    return answer;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const int answer = real(fromFolder, from, toFolder, to, flags);
    if (answer == 0) {
        StepDone("linkat\n");
    }
    return answer;
}

int unlinkat(int folder, const char* name, int flags) {
    const char* refused = getenv("RXMOVE_SHIM_FAIL_UNLINK");
    if (refused != NULL && refused[0] != '\0' && strcmp(name, refused) == 0) {
        Log("unlinkat EPERM\n");
        errno = EPERM;
        return -1;
    }
    int (*real)(int, const char*, int) =
        (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    return real(folder, name, flags);
}

pid_t getpid(void) {
    const char* value = getenv("RXMOVE_SHIM_PID");
    const long pid = value != NULL ? atol(value) : 0;
    if (pid > 0) {
        return (pid_t)pid;
    }
    pid_t (*real)(void) = (pid_t(*)(void))dlsym(RTLD_NEXT, "getpid");
    return real();
}
