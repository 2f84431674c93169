// state_file.h -- the program's own state: the files of the state folder (Folder::OpenStateFolder
// opens it) and why it was refused. POSIX: state_file_posix.cpp; Windows: state_file_win32.cpp
// (chosen by app/CMakeLists.txt); the refusal in file_finder.cpp. Tests: tests/e2e_undo_test.cpp
// and the other end-to-end tests.
#ifndef RXMOVE_APP_STATE_FILE_H
#define RXMOVE_APP_STATE_FILE_H

#include <cstdint>

class Folder;
class TextString;

// Why the last OpenStateFolder answered false.
enum class StateRefusal {
    kNone,      // it did not
    kMissing,   // a folder on the way does not exist (and was not to be made)
    kNotNamed,  // no variable names a state folder (and no home is known)
    kLink,      // the rxmove folder is a symbolic link
    kNotOwn,    // the rxmove folder is not the user's own with mode 0700
    kOther,     // it could not be opened or made
};
StateRefusal LastStateRefusal();
// Set by OpenStateFolder.
void SetStateRefusal(StateRefusal refusal);

// A file of the program's own state (an undo journal) in the folder OpenStateFolder opened:
// made by this user for this user alone, never reached through a link. Not copied.
class StateFile {
public:
    StateFile();
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Makes name in folder, empty, for reading and writing, with mode 0600; false when it exists.
    bool Create(const Folder& folder, const char* name);
    // Opens name of folder for reading and, when writable, writing; false unless it is a plain
    // file (no link, a single hard link) of this user's with mode 0600 (POSIX).
    bool Open(const Folder& folder, const char* name, bool writable = true);
    // Takes the file's lock, so that one process at a time holds it, until Close; false when
    // another process holds it.
    bool Lock();
    // Makes the file size bytes long, the bytes added zero and given their room on the disk now
    // (so that writing them through a mapping cannot fail later for a full disk), and maps its
    // first size bytes for reading and writing, shared: what is written there is the file's, also
    // when the process is killed. Answers the mapping, which outlives Close, or null.
    char* Map(int64_t size);
    // Releases a mapping that Map answered.
    static void Unmap(char* mapping, int64_t size);
    // Lets the process's memory go of the length bytes of a mapping at at, which stay the
    // file's (read again from it when touched): a journal keeps only its last pages resident.
    // Nothing on Windows.
    static void Forget(char* at, int64_t length);
    // Makes the file size bytes long; false when it could not.
    bool Truncate(int64_t size);
    // Writes length bytes at offset; false when not all of them could be written.
    bool WriteAt(int64_t offset, const char* bytes, int32_t length);
    // Reads the whole file into *contents; false when it cannot be read or passes 1 GiB.
    bool ReadAll(TextString* contents);
    void Close();
    bool IsOpen() const;
    // Removes the state file name of folder; false when it could not be removed.
    static bool Remove(const Folder& folder, const char* name);

private:
#ifdef _WIN32
    void* handle;  // Windows: the open file's HANDLE, or null
#else
    int descriptor;  // POSIX: the open file, or -1
#endif
};
// The full path of the current folder, for a journal's header; false when not told. On Windows
// the path the file system gives for the folder (its letters as stored, the volume's own drive),
// so that every spelling of one folder answers the same path.
bool CurrentFolderPath(TextString* path);
// The time now as the file system stamps an entry it makes (EntryStatus::born), in nanoseconds
// since 1970, never before the stamp of an entry made before the call. (The stamps may come from
// a coarser clock, up to one tick behind: an entry made within that tick after the call may be
// stamped before its answer.)
uint64_t FileSystemNow();

#endif  // RXMOVE_APP_STATE_FILE_H
