// floor.c -- the least work a bulk rename of *.txt to *.bak in the current folder can do: one
// listing, a suffix swap without any pattern, one renameat2 and one flushed report line per file;
// with -r the same in every folder below, walked by descriptors (the floor of rxmove -s).
// The floor that bench/rename/bench.py measures rxmove and its peers against; no tests of its own.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Appends len bytes to the growable buffer *buf (used / capacity in bytes); exits on no memory,
// which for a benchmark floor is the honest answer.
static void Append(char** buf, size_t* used, size_t* capacity, const char* bytes, size_t len) {
    if (*used + len > *capacity) {
        *capacity = (*used + len) * 2;
        *buf = realloc(*buf, *capacity);
        if (*buf == NULL) {
            exit(1);
        }
    }
    memcpy(*buf + *used, bytes, len);
    *used += len;
}

// Renames every *.txt of the folder dirFd (which it closes); with recursive, then walks each
// folder it listed the same way, depth first, by descriptors as rxmove -s does. Answers 1 when
// the output failed.
static int RenameIn(int dirFd, int recursive) {
    // The whole listing is read before the first rename, as rxmove does, so that a renamed entry
    // can never be delivered a second time by the same readdir stream.
    DIR* dir = fdopendir(dirFd);
    if (dir == NULL) {
        close(dirFd);
        return 0;
    }
    char* names = NULL;   // every name with its NUL, one after the other
    size_t used = 0;      // bytes of names in use
    size_t capacity = 0;  // bytes allocated for names
    char* folders = NULL;  // the names of the folders listed, as names
    size_t folderUsed = 0;
    size_t folderCapacity = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        Append(&names, &used, &capacity, entry->d_name, strlen(entry->d_name) + 1);
        if (recursive && entry->d_type == DT_DIR && strcmp(entry->d_name, ".") != 0 &&
            strcmp(entry->d_name, "..") != 0) {
            Append(&folders, &folderUsed, &folderCapacity, entry->d_name,
                   strlen(entry->d_name) + 1);
        }
    }

    char newName[512];  // a name of at most 255 bytes plus the swapped suffix
    char line[1100];    // "old   -->   new\n"
    for (size_t at = 0; at < used;) {
        const char* name = names + at;
        size_t length = strlen(name);
        at += length + 1;
        if (length < 4 || memcmp(name + length - 4, ".txt", 4) != 0) {
            continue;
        }
        memcpy(newName, name, length - 4);
        memcpy(newName + length - 4, ".bak", 5);
        // One write per line, the cost of rxmove's flush after every report line.
        int lineLength = snprintf(line, sizeof line, "%s   -->   %s\n", name, newName);
        if (write(1, line, (size_t)lineLength) < 0) {
            return 1;
        }
        if (renameat2(dirFd, name, dirFd, newName, RENAME_NOREPLACE) != 0) {
            lineLength = snprintf(line, sizeof line, "*** Error renaming %s\n", name);
            if (write(1, line, (size_t)lineLength) < 0) {
                return 1;
            }
        }
    }
    int failed = 0;
    for (size_t at = 0; at < folderUsed && !failed;) {
        const char* name = folders + at;
        at += strlen(name) + 1;
        int child = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        failed = child >= 0 && RenameIn(child, recursive);
    }
    closedir(dir);
    free(names);
    free(folders);
    return failed;
}

// floor: the start folder alone; floor -r: every folder below it too.
int main(int argc, char** argv) {
    const int recursive = argc > 1 && strcmp(argv[1], "-r") == 0;
    int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return start < 0 ? 0 : RenameIn(start, recursive);
}
