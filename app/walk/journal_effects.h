// journal_effects.h -- the walk's effects in a real run that keeps a journal: each rename is
// recorded (journal.h) before it is tried and marked when it failed, then made as RunEffects
// makes it. Where the journal cannot be kept the run goes on without it, as RunEffects alone;
// where it is cut short (a full disk), the journal counts the renames it lost; except in an
// all-or-nothing run (-a), whose renames can be put back only from the journal: a rename it
// cannot record fails, untried.
// Tests: tests/e2e_undo_test.cpp, tests/e2e_property_test.cpp.
#ifndef RXMOVE_APP_JOURNAL_EFFECTS_H
#define RXMOVE_APP_JOURNAL_EFFECTS_H

#include "text_string.h"
#include "undo/journal.h"
#include "walk/level_stack.h"
#include "walk/run_effects.h"
#include "walk/walk_effects.h"

// The members are those every effects class has, as walk_effects.h describes them.
class JournalEffects {
public:
    explicit JournalEffects(bool recordedOnly = false) : recordedOnly(recordedOnly) {}
    ~JournalEffects() { journal.Close(); }
    JournalEffects(const JournalEffects&) = delete;
    JournalEffects& operator=(const JournalEffects&) = delete;

    void Begin(Regex* pattern, const char* replace) { run.Begin(pattern, replace); }
    // Opens the journal, its folder made if needed: a run that renames nothing and enters no
    // folder below the start touches no state at all.
    void Prepare(const WalkLevel& start);
    // Each level's folder is known to the journal once a rename is recorded in it or below it.
    bool EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
                     int32_t listedLength);
    void LeaveFolder(WalkLevel& level, bool remember) {
        places.Pop();
        run.LeaveFolder(level, remember);
    }
    FolderOpen OpenFolder(Folder& child, const Folder& parent, const FolderId* parentId,
                          const char* name) {
        return run.OpenFolder(child, parent, parentId, name);
    }
    bool Rename(const RenameRequest& request);
    bool WriteLine(const char* line, int32_t length) { return run.WriteLine(line, length); }
    bool Finish(int64_t renamed, int64_t failed, bool compiled) {
        journal.Close();
        return run.Finish(renamed, failed, compiled);
    }
    // The journal's file in the state folder, "" when no rename was recorded.
    const char* JournalFileName() const { return journal.FileName(); }

private:
    // The journal's number of the folder of level depth (Journal::FolderAt), written into the
    // journal with the folders above it that are not yet; -1 when it cannot be.
    int32_t FolderOf(int32_t depth);
    // What the journal records of the entry of request, whose folder is known as ids tells.
    bool Identify(const RenameRequest& request, const EntryIds& ids, EntryIdentity* who);

    // What the journal keeps of one of the walk's levels, in step with them.
    struct Place {
        const WalkLevel* level;  // the walk's level, which stays in place while below it
        int32_t folder;          // its number in the journal, or -1 before it is written
        bool idsKnown;           // ids is read (at the first rename in the folder)
        EntryIds ids;            // how its entries are known
    };

    RunEffects run;
    Journal journal;
    LevelStack<Place> places;
    const bool recordedOnly;  // -a: no rename without its record
};

#endif  // RXMOVE_APP_JOURNAL_EFFECTS_H
