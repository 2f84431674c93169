// process_posix.cpp -- the process on POSIX: its arguments as the system gave them, a closed
// reader or a file size limit told as failed writes instead of signals, the descriptor limit
// raised, and the output written with write(2). Tests: the end-to-end tests.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/process.h"

bool ReadArguments(int*, char***) {
    return true;  // the arguments are the bytes the system gave
}

void PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) that a journal's growth meets makes the growth fail, as a
    // full disk does, instead of ending the run with SIGXFSZ: the run goes on and the journal
    // says it was cut short.
    signal(SIGXFSZ, SIG_IGN);
    // One descriptor per folder level is held while the walk is below it.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool WriteOutput(const char* bytes, int32_t length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, static_cast<size_t>(length));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<int32_t>(written);
    }
    return true;
}

bool OutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}
