// run_effects.cpp -- the walk's effects in a real run.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_fallback_test.cpp.
#include "run_effects.h"

void RunEffects::Begin(Regex*, const char*) {}

bool RunEffects::EnterFolder(WalkLevel&, const WalkLevel*, const char*, int32_t) {
    return true;
}

void RunEffects::LeaveFolder(WalkLevel&, bool) {}

FolderOpen RunEffects::OpenFolder(Folder& child, const Folder& parent, const FolderId*,
                                  const char* name) {
    return child.OpenChild(parent, name);
}

bool RunEffects::Rename(const RenameRequest& request) {
    return RenameEntry(request.level.folder, request.name, request.to, request.toName,
                       &request.level.finder) == 0;
}

bool RunEffects::WriteLine(const char* line, int32_t length) {
    // The output is the run's record: each line goes out before its rename is made.
    return WriteOutput(line, length);
}

bool RunEffects::Finish(int64_t, int64_t, bool) {
    return true;
}
