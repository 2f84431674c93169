// preview_effects.h -- the walk's effects in a preview: nothing is changed; each rename is
// foreseen against the account of what the run would have changed so far, and the lines are
// those a run started now would write, closed by a line with the counts.
// Tests: tests/e2e_preview_test.cpp.
#ifndef RXMOVE_APP_PREVIEW_EFFECTS_H
#define RXMOVE_APP_PREVIEW_EFFECTS_H

#include <cstdint>

#include "text_string.h"
#include "walk/kept_lines.h"
#include "walk/level_stack.h"
#include "walk/preview.h"
#include "walk/walk_effects.h"

// The members are those every effects class has, as walk_effects.h describes them.
class PreviewEffects {
public:
    // What the foresight is for.
    enum Use {
        kPreview,    // rxmove -n: the lines, then the counts
        kVerdict,    // -an: the same, then whether an -a run would go ahead
        kForesight,  // the first step of an -a run: the lines kept, and written only when a
                     // rename would fail, closed by "(nothing was changed: M of N renames would
                     // fail)"
    };
    // forUndo: the renames come from the undo (undo.cpp), from a journal rather than a listing:
    // the account keeps the entry each rename puts at its new name, for LookUp.
    explicit PreviewEffects(Use use = kPreview, bool forUndo = false)
        : use(use), forUndo(forUndo), kept(use == kForesight) {
        if (forUndo) {
            account.KeepEntries();
        }
    }
    PreviewEffects(const PreviewEffects&) = delete;
    PreviewEffects& operator=(const PreviewEffects&) = delete;

    void Begin(Regex* pattern, const char* replace);
    void Prepare(const WalkLevel&) {}
    bool EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
                     int32_t listedLength);
    void LeaveFolder(WalkLevel& level, bool remember);
    FolderOpen OpenFolder(Folder& child, const Folder& parent, const FolderId* parentId,
                          const char* name);
    bool Rename(const RenameRequest& request);
    // Looks name up in folder (id) as a rename now would find it, for the undo: not at all when
    // the account has moved its entry away, the entry it put there, otherwise the real one.
    bool LookUp(const Folder& folder, const FolderId& id, const char* name, EntryStatus* entry);
    // Lines are kept and written in blocks: no rename waits for them.
    bool WriteLine(const char* line, int32_t length);
    // Writes "(preview: N renames, M would fail; nothing was changed)" and every line still kept
    // (as Use says).
    bool Finish(int64_t renamed, int64_t failed, bool compiled);
    // The renames foreseen to fail, once Finish has run.
    int64_t Failures() const { return failures; }

private:
    // What the preview keeps of one of the walk's levels, in step with them.
    struct Level {
        uint32_t realPath = Preview::kStartPath;  // where the folder really is (PathBelow)
        bool exactNames = false;  // its indexed listing answers names as the file system does
        PreviewFolder inPlace;    // exactNames: the names renames in the folder take and free
        const Folder* folder = nullptr;  // the walk's folder of the level
    };

    const Use use;
    int64_t failures = 0;           // renames foreseen to fail, counted by Finish
    const bool forUndo;             // the renames are the undo's, whose levels come unlisted
    Preview account;                // the names the run would have taken and freed so far
    LevelStack<Level> levels;       // in step with the walk's levels
    const Folder* start = nullptr;  // the start folder, open while the walk runs
    KeptLines kept;                 // the lines, written in blocks
};

#endif  // RXMOVE_APP_PREVIEW_EFFECTS_H
