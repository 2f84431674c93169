// file_finder.h -- the file-system layer: one directory listing, and the platform's rename.
// POSIX: file_finder_posix.cpp; Windows: file_finder_win32.cpp (chosen by app/CMakeLists.txt).
// Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#ifndef RXMOVE_APP_FILE_FINDER_H
#define RXMOVE_APP_FILE_FINDER_H

#include <cstdint>

// Separator the walk puts behind every directory level, and the directory the walk starts in.
extern const char kPathSeparator[];   // "/" on POSIX, "\\" on Windows
extern const char kStartDirectory[];  // "./" on POSIX, ".\\" on Windows

// Prepares the process for the run, before anything is written. On POSIX a reader that closes
// the output early (rxmove ... | head) then makes writes fail instead of ending the run with
// SIGPIPE, so the walk finishes and the exit status stays 0; on Windows there is nothing to do.
void PrepareProcess();

// Renames from to to without ever replacing an existing entry. Answers 0 on success and any
// other value on failure, like the C library's rename; a null path fails.
int RenameEntry(const char* from, const char* to);

// One listing of a directory. FindFirst reads the whole listing and closes the platform's
// handle at once, so every entry present at that moment is delivered exactly once, however the
// walk renames entries meanwhile, and no descriptor stays open per directory level.
class FileFinder {
public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // Lists directory + mask (joined as they are; directory ends in the separator). Answers true
    // when the listing holds at least one entry, the first of which is then current; false when
    // the directory cannot be listed, is empty, or directory is null. Used on a closed finder.
    bool FindFirst(const char* directory, const char* mask = "*");
    // Makes the next entry current; false at the end of the listing.
    bool FindNext();
    // Releases the listing. Answers true when one was held.
    bool Close();
    // The current entry's name, NUL-terminated, without directory; valid until FindNext/Close.
    const char* Name() const;
    // True when the current entry is itself a directory (on POSIX a symbolic link never is; on
    // Windows the directory attribute decides, so a directory link or junction is one).
    bool IsDirectory() const;

private:
    // Adds one entry behind the others, growing the listing to twice the needed size. Answers
    // false, listing unchanged, when memory runs out or the listing would pass 2 GiB.
    bool AppendEntry(const char* name, int32_t nameLength, bool isDirectory);
    // Ends FindFirst once the platform's listing is read: the first entry becomes current.
    // Answers false, holding nothing, for an empty listing or one that ran out of memory
    // (complete false), which is not delivered in part.
    bool StartDelivery(bool complete);

    // The listing: per entry one kind byte (1 for a directory, 0 otherwise), then the name and
    // its NUL, packed one after the other.
    char* listing;            // owned, C heap, or null when no listing is held
    int32_t listingSize;      // bytes used in listing
    int32_t listingCapacity;  // bytes allocated for listing
    int32_t current;          // offset of the current entry's kind byte
};

#endif  // RXMOVE_APP_FILE_FINDER_H
