// walk_effects.h -- what the renaming walk does to the world, apart from what it decides: the
// walk chooses the entries, builds their new names, resolves where they go and keeps its records;
// its effects open the folders it names, make (or foresee) the renames and write the lines.
// The effects classes: JournalEffects (journal_effects.h), the run's, which records each rename in
// the journal and makes it as RunEffects (run_effects.h) does, over the file system;
// PreviewEffects (preview_effects.h), over the account of what a run would have changed.
// The undo makes its renames back through RunEffects (-u) and PreviewEffects (-un).
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_preview_test.cpp.
#ifndef RXMOVE_APP_WALK_EFFECTS_H
#define RXMOVE_APP_WALK_EFFECTS_H

#include <cstdint>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "text_string.h"

// A folder the walk is in: open, identified and listed. The walk keeps one per level from the
// start folder down, and it stays in place (its address unchanged) while the walk is below it.
struct WalkLevel {
    Folder folder;      // the folder being listed
    FolderId id;        // what the file system says it is
    FileFinder finder;  // its listing, read whole when the level was entered
    TextString step;    // how the walk reached it from the level above: the name it was listed
                        // under, or the new name that moved it there; "" for the start
};

// One rename the walk has decided on, with the new name's folder already resolved and checked:
// the current entry of the top level goes to toName in to.
struct RenameRequest {
    WalkLevel& level;           // the top level, whose current entry is renamed
    const char* name;           // the entry's name there (its listed name)
    int32_t nameLength;         // its bytes
    const EntryStatus* status;  // the entry as looked up before the rename, or null when the
                                // walk did not look it up (an entry listed as no folder)
    const Folder& to;           // the folder it goes to: level.folder, or one resolved
    const FolderId& toId;       // its id
    int32_t toLevel;            // the walk level whose folder is to (0 the start), or -1
    const char* toName;         // the entry's name there, one plain name
    const char* newName;        // the whole new name: toName behind its folder part, if any,
                                // so that toName is newName itself when it has none
    int32_t newNameLength;      // its bytes
};

// What the walk asks of its effects: every effects class has these members, as JournalEffects,
// RunEffects and PreviewEffects show. The walk is a template over its effects class, so that the
// calls per entry are direct and inline, and no virtual call (nor a dynamic type to check) stands
// in them.
//
//   void Begin(Regex* pattern, const char* replace);
//     The run's expressions, before the start folder: pattern null when the search expression
//     does not compile.
//   void Prepare(const WalkLevel& start);
//     Once, before the first rename and the first folder entered below the start: a run opens
//     its journal there. The walk then looks the state folder up, which may have been made now.
//   bool EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
//                    int32_t listedLength);
//     The walk has listed level (the start folder when parent is null, otherwise a folder below
//     parent, listed there as listedName) and walks it next. False when the process's own
//     limits keep the effects from following it there: the walk then closes it, unwalked.
//   void LeaveFolder(WalkLevel& level, bool remember);
//     The walk is done with the level entered last, whose listing is still held. What renames
//     did in it may matter to renames into it later, unless remember is false (the start folder).
//   FolderOpen OpenFolder(Folder& child, const Folder& parent, const FolderId* parentId,
//                         const char* name);
//     Opens the folder name of parent (parentId, or null when parent is none of the levels),
//     one step of a new name's folder part, as a rename now would find it.
//   bool Rename(const RenameRequest& request);
//     Makes the rename, or foresees it; answers whether it succeeded, never replacing an entry.
//   bool LookUp(const Folder& folder, const FolderId& id, const char* name, EntryStatus* entry);
//     Looks name up in folder (id) as a rename now would find it: for the undo (undo.cpp), whose
//     renames back go through these effects too, their levels being the folders of its places.
//   bool WriteLine(const char* line, int32_t length);
//     Writes one whole line, ending in its newline; false when the output failed.
//   bool Finish(int64_t renamed, int64_t failed, bool compiled);
//     The walk has ended, renamed renames made and failed failed; compiled tells whether the
//     search expression compiled. False when the output failed.

#endif  // RXMOVE_APP_WALK_EFFECTS_H
