// run_effects.h -- the walk's effects in a real run: folders opened as they are, renames made
// on the file system, every line written at once, before the rename it reports. Inline: the
// walk calls them once per renamed entry.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_fallback_test.cpp.
#ifndef RXMOVE_APP_RUN_EFFECTS_H
#define RXMOVE_APP_RUN_EFFECTS_H

#include "platform/process.h"
#include "walk/walk_effects.h"

class Regex;

// The members are those every effects class has, as walk_effects.h describes them.
class RunEffects {
public:
    void Begin(Regex*, const char*) {}
    void Prepare(const WalkLevel&) {}
    bool EnterFolder(WalkLevel&, const WalkLevel*, const char*, int32_t) { return true; }
    void LeaveFolder(WalkLevel&, bool) {}
    FolderOpen OpenFolder(Folder& child, const Folder& parent, const FolderId*, const char* name) {
        return child.OpenChild(parent, name);
    }
    bool Rename(const RenameRequest& request) {
        return RenameEntry(request.level.folder, request.name, request.to, request.toName,
                           &request.level.finder) == 0;
    }
    bool LookUp(const Folder& folder, const FolderId&, const char* name, EntryStatus* entry) {
        return folder.LookUp(name, entry);
    }
    // The output is the run's record: each line goes out before its rename is made.
    bool WriteLine(const char* line, int32_t length) { return WriteOutput(line, length); }
    bool Finish(int64_t, int64_t, bool) { return true; }
};

#endif  // RXMOVE_APP_RUN_EFFECTS_H
