// process.h -- the process: its arguments, its preparation for the run and its output.
// POSIX: process_posix.cpp; Windows: process_win32.cpp (chosen by app/CMakeLists.txt).
// Tests: the end-to-end tests.
#ifndef RXMOVE_APP_PROCESS_H
#define RXMOVE_APP_PROCESS_H

#include <cstdint>

// Makes *argc and *argv the program's arguments in UTF-8, for main. On POSIX they stay as the
// system gave them; on Windows they are read in UTF-16 and converted, lone surrogates included
// (WTF-8), so that no character is lost to the code page. Answers false when memory runs out.
bool ReadArguments(int* argc, char*** argv);

// Prepares the process for the run, before anything is written. On POSIX a reader that closes
// the output early (rxmove ... | head) then makes writes fail instead of ending the run with
// SIGPIPE, so the program sees the failure and ends with its own status; the soft limit of open
// descriptors is raised to the hard limit, since the walk holds one per folder level.
void PrepareProcess();

// Writes length bytes to standard output at once, retrying partial writes. Answers false when
// not all of them could be written (a closed pipe, a full device, a closed standard output).
bool WriteOutput(const char* bytes, int32_t length);
// True when standard output is a terminal.
bool OutputIsTerminal();

#endif  // RXMOVE_APP_PROCESS_H
