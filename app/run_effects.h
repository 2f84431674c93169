// run_effects.h -- the walk's effects in a real run: folders opened as they are, renames made
// on the file system, every line written at once, before the rename it reports.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_fallback_test.cpp.
#ifndef RXMOVE_APP_RUN_EFFECTS_H
#define RXMOVE_APP_RUN_EFFECTS_H

#include "walk_effects.h"

class RunEffects : public WalkEffects {
public:
    void Begin(Regex* pattern, const char* replace) override;
    bool EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
                     int32_t listedLength) override;
    void LeaveFolder(WalkLevel& level, bool last) override;
    FolderOpen OpenFolder(Folder& child, const Folder& parent, const FolderId* parentId,
                          const char* name) override;
    bool Rename(const RenameRequest& request) override;
    bool WriteLine(const char* line, int32_t length) override;
    bool Finish(int64_t renamed, int64_t failed, bool compiled) override;
};

#endif  // RXMOVE_APP_RUN_EFFECTS_H
