// undo.cpp -- rxmove -u and -un: a run's journal read back and its renames put back, last first
// (undo.h). Each rename back is one of the walk's own renames, made by the walk's effects:
// RunEffects for -u, PreviewEffects (its account of names taken and freed, and its checks) for
// -un, so that -un foresees -u as -n foresees the run. Tests: tests/e2e_undo_test.cpp,
// tests/e2e_property_test.cpp.
#include "undo/undo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "platform/name_rules.h"
#include "platform/process.h"
#include "undo/journal.h"
#include "undo/journal_reader.h"
#include "walk/level_stack.h"
#include "walk/new_name.h"
#include "walk/output_line.h"
#include "walk/preview_effects.h"
#include "walk/run_effects.h"
#include "walk/walk_effects.h"
#include "walk/walk_record.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The undo over the walk's effects.

const char kNothing[] = "(nothing to undo in this folder)";
const char kNothingKept[] = "(nothing to undo in this folder; no journal can be kept: ";

// One folder of the undo's chain: the start folder (level 0) and below it the folders of the
// folder part of the place where the undo took an entry last, each opened by its name from the
// one above and handed to the effects as the walk hands them its levels. Its listing is read
// when a change of letter case alone needs it (and by the preview's effects when they enter it).
struct UndoLevel : WalkLevel {
    int32_t end = 0;  // bytes of the chain's names up to this level's, its NUL included
};

// The members Effects has are those of the walk's effects (walk_effects.h), and LookUp, which
// looks a name up as a rename now would find it.
template <class Effects>
class Undo {
public:
    // only: the name of the one journal to undo (the run just made, in silence where nothing
    // needs putting back), or null for the newest run.
    Undo(Effects& effects, JournalReader& journal, const char* only = nullptr)
        : effects(effects), journal(journal), only(only), line(OutputIsTerminal()) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    // Undoes the newest run of the start folder (startPath), its journal opened through
    // journal (locked and marked afterwards unless preview); false when output failed.
    bool Run(const TextString& startPath, bool preview);
    // Renames made (or foreseen to succeed).
    int64_t Renamed() const { return renamed; }

private:
    // Puts record back: its entry, still at its new place, goes back to its old place. Answers
    // whether the record needs no more undoing: put back, or never to be (its rename failed or
    // never happened).
    bool TakeRecord(const JournalRecord& record);
    // Writes the line that tells how the journal was found, where there is one to write; false
    // when the output failed.
    bool Say(JournalStatus status);
    // Makes the chain the folders of a place's folder part (its first folderLength bytes): the
    // levels whose names begin it are kept, the others closed, the rest opened name by name.
    // False when a name cannot be opened as a folder, or leads to one above the start.
    bool Reach(const char* place, int32_t folderLength);
    // Opens the folder of a place's folder part (its first folderLength bytes) beside the chain:
    // from the deepest level whose names begin it, one name at a time, into target, which is
    // kept for the next record. *folder and *id are the folder; *level its level, or -1.
    bool OpenTarget(const char* place, int32_t folderLength, const Folder** folder,
                    const FolderId** id, int32_t* level);
    // The deepest level whose names begin the folder part place (folderLength bytes).
    int32_t CommonLevel(const char* place, int32_t folderLength) const;
    // Closes the levels above depth levels, the effects told first.
    void LeaveAbove(int32_t depth);
    // True when id is a folder above the start, shown inside the tree by a mount.
    bool IsAbove(const FolderId& id) const { return !above.IsEmpty() && above.Contains(id, "", 0); }
    // The place shown in a line: its names joined by the separator.
    bool Show(TextString* shown, const char* place, int32_t placeLength);
    // One output line of up to three parts; on a terminal its control bytes are shown as '?'.
    bool WriteLine(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
                   const char* third, int32_t thirdLength);

    Effects& effects;              // what the undo's decisions do: -u's or -un's
    JournalReader& journal;        // the run being undone
    const char* const only;        // the one journal to undo, or null
    LevelStack<UndoLevel> levels;  // the chain, from the start folder (index 0) down
    TextString names;              // the chain's names below the start, each followed by a NUL
    WalkRecord above;              // the folders above the start
    Folder target;                 // the folder OpenTarget opened last, when targetKept
    FolderId targetId{0, 0};       // its id
    TextString targetPlace;        // its place: names each followed by a NUL
    bool targetKept = false;       // target may serve the next record
    bool found = false;            // there is a run to undo
    bool outputFailed = false;     // a line could not be written: no more renames
    OutputLine line;               // the line being written
    TextString newShown;           // the places of the current record as shown
    TextString oldShown;
    int64_t renamed = 0;  // renames made (or foreseen to succeed)
    int64_t failed = 0;   // renames failed (or foreseen to fail)
};

template <class Effects>
bool Undo<Effects>::Show(TextString* shown, const char* place, int32_t placeLength) {
    if (!shown->Assign(place, placeLength)) {
        return false;
    }
    JoinPlace(shown);
    return true;
}

template <class Effects>
bool Undo<Effects>::WriteLine(const char* first, int32_t firstLength, const char* second,
                              int32_t secondLength, const char* third, int32_t thirdLength) {
    outputFailed = !line.Compose(first, firstLength, second, secondLength, third, thirdLength) ||
                   !effects.WriteLine(line.Data(), line.Length());
    return !outputFailed;
}

template <class Effects>
int32_t Undo<Effects>::CommonLevel(const char* place, int32_t folderLength) const {
    // Level k's name is the chain's names from level k - 1's end to its own, its NUL included,
    // so that one name is never taken for the start of a longer one.
    int32_t common = 0;
    while (common + 1 < levels.Depth()) {
        const int32_t from = levels[common].end;
        const int32_t to = levels[common + 1].end;
        if (to > folderLength ||
            std::memcmp(names.data + from, place + from, static_cast<size_t>(to - from)) != 0) {
            break;
        }
        ++common;
    }
    return common;
}

template <class Effects>
void Undo<Effects>::LeaveAbove(int32_t depth) {
    while (levels.Depth() > depth) {
        UndoLevel& level = levels.Top();
        effects.LeaveFolder(level, levels.Depth() > 1);
        levels.Pop();
        level.finder.Close();
        level.folder.Close();
    }
    if (depth > 0) {
        names.length = levels.Top().end;
        names.data[names.length] = '\0';
    }
}

template <class Effects>
bool Undo<Effects>::Reach(const char* place, int32_t folderLength) {
    LeaveAbove(CommonLevel(place, folderLength) + 1);
    // The rest as every path below the start is followed (FollowSteps): a place holds plain
    // names only, so no step climbs; each opens one level, never through a link.
    struct Steps {
        Undo& undo;
        bool Up() { return false; }
        bool Down(const char* name, int32_t nameLength) {
            UndoLevel& parent = undo.levels.Top();
            UndoLevel* level = undo.levels.Push();
            if (level == nullptr) {
                return false;
            }
            // name ends in its NUL, as every name of a place.
            bool entered = undo.effects.OpenFolder(level->folder, parent.folder, &parent.id,
                                                   name) == FolderOpen::kOpened &&
                           level->folder.Identify(&level->id) && !undo.IsAbove(level->id) &&
                           level->step.Assign(name, nameLength) &&
                           undo.names.Append(name, nameLength + 1);
            if (entered) {
                level->end = undo.names.length;
                entered = undo.effects.EnterFolder(*level, &parent, name, nameLength);
            }
            if (!entered) {
                undo.levels.Pop();
                level->finder.Close();
                level->folder.Close();
                undo.names.length = parent.end;
                if (undo.names.data != nullptr) {
                    undo.names.data[parent.end] = '\0';
                }
            }
            return entered;
        }
    } steps{*this};
    const int32_t at = levels.Top().end;
    return FollowSteps(place + at, folderLength - at, true, steps);
}

template <class Effects>
bool Undo<Effects>::OpenTarget(const char* place, int32_t folderLength, const Folder** folder,
                               const FolderId** id, int32_t* level) {
    const int32_t common = CommonLevel(place, folderLength);
    if (levels[common].end == folderLength) {
        *folder = &levels[common].folder;
        *id = &levels[common].id;
        *level = common;
        return true;
    }
    *level = -1;
    *folder = &target;
    *id = &targetId;
    if (targetKept && targetPlace.length == folderLength &&
        std::memcmp(targetPlace.data, place, static_cast<size_t>(folderLength)) == 0) {
        return true;
    }
    targetKept = false;
    target.Close();
    // From the deepest level, one name at a time: two folders open at most, whatever the depth.
    struct Steps {
        Undo& undo;
        const Folder* parent;
        FolderId parentId;
        bool Up() { return false; }
        bool Down(const char* name, int32_t) {
            Folder next;
            if (undo.effects.OpenFolder(next, *parent, &parentId, name) != FolderOpen::kOpened ||
                !next.Identify(&parentId) || undo.IsAbove(parentId)) {
                return false;
            }
            undo.target.Take(next);
            parent = &undo.target;
            return true;
        }
    } steps{*this, &levels[common].folder, levels[common].id};
    const int32_t at = levels[common].end;
    if (!FollowSteps(place + at, folderLength - at, true, steps) ||
        !targetPlace.Assign(place, folderLength)) {
        target.Close();
        return false;
    }
    targetId = steps.parentId;
    targetKept = true;
    return true;
}

template <class Effects>
bool Undo<Effects>::TakeRecord(const JournalRecord& record) {
    if (record.failed) {
        return true;  // the run's rename failed: nothing moved
    }
    const int32_t toAt = LastNameAt(record.to, record.toLength);
    const int32_t fromAt = LastNameAt(record.from, record.fromLength);
    const char* toName = record.to + toAt;        // the entry's name now
    const char* fromName = record.from + fromAt;  // the name it goes back to
    // The entry at the new place, if it is still the one the run renamed there, and the folder
    // of its old place.
    EntryStatus entry;
    const bool there = Reach(record.to, toAt) &&
                       effects.LookUp(levels.Top().folder, levels.Top().id, toName, &entry) &&
                       IsJournalEntry(entry, record, journal.Started());
    const Folder* from = nullptr;
    const FolderId* fromId = nullptr;
    int32_t fromLevel = -1;
    const bool fromOpen = OpenTarget(record.from, fromAt, &from, &fromId, &fromLevel);
    // An entry not found at its new place may never have left its old one: killed between the
    // record and the rename, or put back by an undo before.
    EntryStatus atOld;
    if (!there && fromOpen && effects.LookUp(*from, *fromId, fromName, &atOld) &&
        IsJournalEntry(atOld, record, journal.Started())) {
        return true;
    }
    if (!Show(&newShown, record.to, record.toLength) ||
        !Show(&oldShown, record.from, record.fromLength) ||
        !WriteLine(newShown.data, newShown.length, kArrow, sizeof kArrow - 1, oldShown.data,
                   oldShown.length)) {
        outputFailed = true;
        return false;
    }
    // The rename back, as the walk makes one: from the top level, whose listing tells a change
    // of letter case alone on a file system that ignores letter case (a name the undo has put
    // back since is missing from it, and the rename in two steps that it may then choose fails
    // on that name as it should).
    bool done = there && fromOpen;
    if (done) {
        UndoLevel& level = levels.Top();
        // Read once per folder, when the first such rename comes (or by the effects when they
        // entered it); a listing held already is kept.
        if (fromLevel == levels.Depth() - 1 && NamesDifferOnlyInCase(toName, fromName)) {
            level.finder.FindFirst(level.folder);
        }
        const int32_t toLength = static_cast<int32_t>(std::strlen(toName));
        const int32_t fromLength = static_cast<int32_t>(std::strlen(fromName));
        const RenameRequest request{level,   toName,    toLength, &entry,   *from,
                                    *fromId, fromLevel, fromName, fromName, fromLength};
        done = effects.Rename(request);
    }
    if (done) {
        ++renamed;
        // A folder put back may be one on the way to the kept target; the chain holds folder
        // parts alone, which end above the entry moved, so no folder the rename changed is in it.
        targetKept = targetKept && !entry.isDirectory;
    } else {
        ++failed;
        WriteLine(kRenameError, sizeof kRenameError - 1, newShown.data, newShown.length, "", 0);
    }
    return done;
}

template <class Effects>
bool Undo<Effects>::Say(JournalStatus status) {
    char text[160];
    const char* said = nullptr;
    const char* reason = journal.Reason();
    switch (status) {
        case JournalStatus::kNone:
            if (reason == nullptr) {
                return WriteLine(kNothing, sizeof kNothing - 1, "", 0, "", 0);
            }
            return WriteLine(kNothingKept, sizeof kNothingKept - 1, reason,
                             static_cast<int32_t>(std::strlen(reason)), ")", 1);
        case JournalStatus::kUnreadable:
            said = "(nothing was undone: the newest journal of this folder cannot be read: ";
            break;
        case JournalStatus::kNotWhole:
            said = "(nothing was undone: the newest journal of this folder is not whole: ";
            break;
        case JournalStatus::kReadOnly:
            said = "(nothing was undone: the journal cannot be marked, its folder is read-only: ";
            break;
        case JournalStatus::kBusy:
            said = "(nothing was undone: another rxmove -u is undoing this folder's last run)";
            return WriteLine(said, static_cast<int32_t>(std::strlen(said)), "", 0, "", 0);
        case JournalStatus::kOpen:
            if (journal.Lost() == 0) {
                return true;
            }
            std::snprintf(text, sizeof text,
                          "(the journal is incomplete: it lost the last %lld renames of the run, "
                          "which stay as they are)",
                          static_cast<long long>(journal.Lost()));
            return WriteLine(text, static_cast<int32_t>(std::strlen(text)), "", 0, "", 0);
    }
    return WriteLine(said, static_cast<int32_t>(std::strlen(said)), journal.Name(),
                     static_cast<int32_t>(std::strlen(journal.Name())), ")", 1);
}

template <class Effects>
bool Undo<Effects>::Run(const TextString& startPath, bool preview) {
    effects.Begin(nullptr, "");
    UndoLevel* start = levels.Push();
    const JournalStatus status =
        start != nullptr && startPath.data != nullptr &&
                start->folder.OpenStart(startPath.data) == FolderOpen::kOpened &&
                start->folder.Identify(&start->id) &&
                RecordFoldersAbove(start->folder, start->id, &above, nullptr)
            ? journal.OpenNewest(start->folder, start->id, !preview)
            : JournalStatus::kNone;
    // The run just made is the newest of its folder, unless another run started here since:
    // then there is nothing of its own to put back.
    found = status == JournalStatus::kOpen &&
            (only == nullptr || std::strcmp(journal.Name(), only) == 0) &&
            start->step.Assign("", 0) && names.Assign("", 0);
    // The run just made puts back in silence what needs no putting back; its caller closes.
    if (only == nullptr && !Say(status)) {
        outputFailed = true;
    }
    if (found) {
        start->end = 0;
        found = effects.EnterFolder(*start, nullptr, "", 0);
    }
    JournalRecord record;
    for (int32_t i = found ? journal.RecordCount() - 1 : -1; i >= 0 && !outputFailed; --i) {
        if (!journal.Record(i, &record)) {
            outputFailed = true;  // memory ran out: the undo stops, the rest stays to undo
        } else if (TakeRecord(record)) {
            journal.Settle(i);
        }
    }
    if (found) {
        LeaveAbove(0);
    }
    if (found && !outputFailed && renamed + failed == 0 && only == nullptr) {
        WriteLine(kNothing, sizeof kNothing - 1, "", 0, "", 0);
    }
    // Undone once every rename is back: the next -u takes the run before this one. Renames
    // left behind keep the run pending with them: the next -u tries those again.
    if (found && !preview) {
        const int64_t left = journal.Finish();
        char text[120];
        if (left > 0 && !outputFailed && only == nullptr) {
            std::snprintf(text, sizeof text,
                          "(%lld renames are left to undo: rxmove -u tries them again)",
                          static_cast<long long>(left));
            WriteLine(text, static_cast<int32_t>(std::strlen(text)), "", 0, "", 0);
        } else if (left < 0 && !outputFailed) {
            const char* said = "(the journal could not be marked: ";
            WriteLine(said, static_cast<int32_t>(std::strlen(said)), journal.Name(),
                      static_cast<int32_t>(std::strlen(journal.Name())), ")", 1);
        }
    }
    return !outputFailed && effects.Finish(renamed, failed, true);
}

}  // namespace

bool UndoLastRun(const TextString& directory, bool preview) {
    JournalReader journal;
    if (preview) {
        PreviewEffects foreseen(PreviewEffects::kPreview, true);
        return Undo<PreviewEffects>(foreseen, journal).Run(directory, true);
    }
    RunEffects made;
    return Undo<RunEffects>(made, journal).Run(directory, false);
}

bool UndoRunJustMade(const TextString& directory, const char* journalName, int64_t* putBack) {
    JournalReader journal;
    RunEffects made;
    Undo<RunEffects> undo(made, journal, journalName);
    const bool written = undo.Run(directory, false);
    *putBack = undo.Renamed();
    return written;
}
