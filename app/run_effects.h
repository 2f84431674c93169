// run_effects.h -- the walk's effects in a real run: folders opened as they are, renames made
// on the file system, every line written at once, before the rename it reports. Inline: the
// walk calls them once per renamed entry.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_fallback_test.cpp.
#ifndef RXMOVE_APP_RUN_EFFECTS_H
#define RXMOVE_APP_RUN_EFFECTS_H

#include "walk_effects.h"

class RunEffects final : public WalkEffects {
public:
    void Begin(Regex*, const char*) override {}
    bool EnterFolder(WalkLevel&, const WalkLevel*, const char*, int32_t) override { return true; }
    void LeaveFolder(WalkLevel&, bool) override {}
    FolderOpen OpenFolder(Folder& child, const Folder& parent, const FolderId*,
                          const char* name) override {
        return child.OpenChild(parent, name);
    }
    bool Rename(const RenameRequest& request) override {
        return RenameEntry(request.level.folder, request.name, request.to, request.toName,
                           &request.level.finder) == 0;
    }
    // The output is the run's record: each line goes out before its rename is made.
    bool WriteLine(const char* line, int32_t length) override { return WriteOutput(line, length); }
    bool Finish(int64_t, int64_t, bool) override { return true; }
};

#endif  // RXMOVE_APP_RUN_EFFECTS_H
