// rename_walk.cpp -- the renaming walk: test, rename and report every entry of a directory, and
// with the recursion flag descend, depth first, into each subdirectory under its new name.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp.
#include "walk/rename_walk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/folder.h"
#include "platform/name_rules.h"
#include "platform/process.h"
#include "platform/state_file.h"
#include "regex.h"
#include "undo/journal.h"
#include "undo/undo.h"
#include "walk/journal_effects.h"
#include "walk/level_stack.h"
#include "walk/new_name.h"
#include "walk/output_line.h"
#include "walk/preview_effects.h"
#include "walk/walk_effects.h"
#include "walk/walk_record.h"

namespace {

const char kEnterError[] = "*** Error entering ";
// The name the start folder goes by in an error line.
const char kStartName[] = ".";

bool Differ(const TextString& left, const TextString& right) {
    return left.length != right.length ||
           std::memcmp(left.data, right.data, static_cast<size_t>(left.length)) != 0;
}

// One folder level of the walk. Its folder stays open, and its listing held, while the walk is
// below it, so renames and deeper folders are reached by name from a held folder and no path
// ever grows with the depth.
struct Level : WalkLevel {
    bool hasEntry;       // the finder's current entry is still to be taken
    int32_t components;  // separators in step, plus one
    bool received;       // the run moved entries here before the listing was read
    TextString place;    // -p: the folder's place from the start folder, its names each followed
                         // by a NUL (journal.h); "" for the start
};

// The walk over its effects: JournalEffects for the run, PreviewEffects for the preview, with the
// members walk_effects.h describes.
template <class Effects>
class Walk {
public:
    // stopAtFailure: the first rename that fails ends the walk (-a in a real run).
    Walk(const WalkOptions& options, bool stopAtFailure, const TextString& search,
         const TextString& replace, Effects& effects);
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Walks the start folder; false when output failed.
    bool Run(const TextString& start);
    // A rename failed and stopAtFailure ended the walk there.
    bool Stopped() const { return stopped; }
    // The renames made (or foreseen to succeed).
    int64_t Renamed() const { return renamed; }

private:
    // True when the current entry of level, name, is one this run moved there: recorded by its
    // new name, or, where the file system stored another name than the one asked (trailing dots
    // dropped, letters folded), by its device and inode.
    bool MovedHere(const Level& level, const char* name, int32_t nameLength);

    // The current entry of level: test, replace, report, rename, and a folder to walk pushed as
    // the next level.
    void TakeEntry(Level& level);
    // Renames the current entry of level (oldName) to newName, confined to the start folder.
    // Answers true when the entry was renamed; *name and *nameLength then give its new bare name.
    bool RenameCurrent(Level& level, const char** name, int32_t* nameLength);
    // Opens the folder part of a new name, its first length bytes, from the current level. A
    // name that is absolute, climbs above the start, or passes through a link or a missing
    // folder is refused (false). *target is then the folder: a level's own or storage.
    // moving, when given, is the folder being renamed: a target inside it is refused, as the
    // file system refuses to move a folder into itself.
    bool ResolveFolder(const char* text, int32_t length, Folder* storage, const Folder** target,
                       const FolderId* moving);
    // Where the folder part of a new name has got: the folders from the base down to the one
    // named last, each a level's own folder or one opened by name into owned.
    struct Resolution {
        const Folder** chain = nullptr;  // size folders, C++ heap
        Folder* owned = nullptr;         // owned[i] is chain[i] when that folder was opened here
        int32_t size = 0;
        int32_t inside = -1;               // chain index of the folder being moved, or -1
        const FolderId* moving = nullptr;  // the folder being renamed, when it is one
        ~Resolution() {
            delete[] chain;
            delete[] owned;
        }
    };
    // Follows the names of text (length bytes, joined by separators) from the last folder of
    // the resolution; ".." steps back one folder, never above the first. False when a name
    // cannot be opened as a folder.
    bool Follow(Resolution* resolution, const char* text, int32_t length);
    // Pushes child, opened as opened, as the next level unless it was walked before; name is its
    // bare name now, for the error line, and step the name or new name that took it there.
    void Enter(Folder& child, FolderOpen opened, const char* name, int32_t nameLength,
               const TextString& step);
    // Lists the top level's folder and hands it to the effects (parent the level above, or null
    // for the start; listedName its name there). False when the process's own limits kept it
    // from being listed or followed: the caller then closes the level.
    bool ListLevel(const Level* parent, const char* listedName, int32_t listedLength);
    // Closes the top level's listing and folder; the walk goes on above it.
    void CloseLevel();
    // Once, before the first rename and the first folder entered below the start (so that a
    // run with nothing to do touches no state): the effects prepare, then the program's state
    // folder, which holds the undo's journals, is recorded as walked, and it and every folder
    // that holds it in guarded: none of them is renamed, so that no run moves a journal away
    // from the undo.
    void Prepare();

    // One output line of up to three parts, written at once; on a terminal its control bytes
    // are shown as '?'.
    bool WriteLine(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
                   const char* third, int32_t thirdLength);
    // The report line of the current entry of level, and the error line after a failed rename:
    // bare names, or with -p places.
    bool WriteReport(const Level& level);
    bool WriteRenameError(const Level& level);
    // -p: *shown is the place of name (length bytes) in level's folder, its names joined by
    // kPathSeparator. resolve: name is a new name, whose folder part ("..", "sub/x") is followed
    // from there, as the journal keeps the place, when it leads to a plain last name inside the
    // start; otherwise, and for a listed name, name is put behind the folder's place as it is.
    bool ShowPlace(const Level& level, const char* name, int32_t length, bool resolve,
                   TextString* shown);

    const WalkOptions& options;  // the option letters
    const bool recursive;        // -s: walk every folder below the start too
    const bool stopAtFailure;    // a failed rename ends the walk
    bool stopped;                // it did
    const TextString& search;    // the search expression
    Regex pattern;               // the search expression, compiled once for the whole run
    bool compiled;               // it compiled: otherwise no name matches
    const TextString& replace;   // the replace expression
    const bool terminal;         // standard output is a terminal: control bytes shown as '?'
    bool outputFailed;           // a line could not be written: no more renames

    LevelStack<Level> levels;  // the folder levels from the start (index 0) down
    WalkRecord walked;     // folders walked in this run, and those above the start (empty names)
    WalkRecord above;      // the folders above the start, up to the root (empty names)
    WalkRecord moved;      // entries renamed into another folder, by that folder and new name,
                           // and the folders that received them (empty names)
    WalkRecord movedIds;   // the ids of the entries renamed into another folder (empty names)
    WalkRecord guarded;    // the state folder and the folders that hold it (empty names)
    bool prepared;         // Prepare has run
    TextString oldName;    // the current entry's name
    TextString newName;    // the name the replacement builds
    TextString component;  // one folder name of a new name's folder part
    TextString oldShown;   // -p: the current entry's place, and its new place, as shown
    TextString newShown;

    OutputLine line;   // the output line being written
    int64_t renamed;   // renames made (or foreseen to succeed)
    int64_t failed;    // renames that failed (or are foreseen to)
    Effects& effects;  // what the walk's decisions do: a run's or a preview's
};

template <class Effects>
Walk<Effects>::Walk(const WalkOptions& options, bool stopAtFailure, const TextString& search,
                    const TextString& replace, Effects& effects)
    : options(options),
      recursive(options.recursive),
      stopAtFailure(stopAtFailure),
      stopped(false),
      search(search),
      compiled(false),
      replace(replace),
      terminal(OutputIsTerminal()),
      outputFailed(false),
      prepared(false),
      line(terminal),
      renamed(0),
      failed(0),
      effects(effects) {}

template <class Effects>
bool Walk<Effects>::WriteLine(const char* first, int32_t firstLength, const char* second,
                              int32_t secondLength, const char* third, int32_t thirdLength) {
    // One write per line, before the rename it reports: the output is the run's record, so a
    // line that cannot be written ends the run before anything else is changed.
    outputFailed = !line.Compose(first, firstLength, second, secondLength, third, thirdLength) ||
                   !effects.WriteLine(line.Data(), line.Length());
    return !outputFailed;
}

template <class Effects>
bool Walk<Effects>::ShowPlace(const Level& level, const char* name, int32_t length, bool resolve,
                              TextString* shown) {
    bool resolved = false;
    if (resolve) {
        const NameSplit split = SplitName(name, length);
        resolved = IsPlainLastName(split.last, split.lastLength) &&
                   (!split.hasFolder || !ReadFolderPart(name, split.folderLength).absolute) &&
                   shown->Assign(level.place) && AppendPlace(shown, name, length);
    }
    if (!resolved) {
        if (!shown->Assign(level.place) || !shown->Append(name, length) || !shown->Append("", 1)) {
            return false;
        }
    }
    JoinPlace(shown);
    return true;
}

template <class Effects>
bool Walk<Effects>::WriteReport(const Level& level) {
    if (!options.places) {
        return WriteLine(oldName.data, oldName.length, kArrow, sizeof kArrow - 1, newName.data,
                         newName.length);
    }
    if (!ShowPlace(level, oldName.data, oldName.length, false, &oldShown) ||
        !ShowPlace(level, newName.data, newName.length, true, &newShown)) {
        outputFailed = true;  // no memory for the line: no rename without it
        return false;
    }
    return WriteLine(oldShown.data, oldShown.length, kArrow, sizeof kArrow - 1, newShown.data,
                     newShown.length);
}

template <class Effects>
bool Walk<Effects>::WriteRenameError(const Level& level) {
    const bool shown = options.places;
    if (shown && !ShowPlace(level, oldName.data, oldName.length, false, &oldShown)) {
        outputFailed = true;
        return false;
    }
    return WriteLine(kRenameError, sizeof kRenameError - 1, shown ? oldShown.data : oldName.data,
                     shown ? oldShown.length : oldName.length, "", 0);
}

template <class Effects>
bool Walk<Effects>::ResolveFolder(const char* text, int32_t length, Folder* storage,
                                  const Folder** target, const FolderId* moving) {
    const FolderPart part = ReadFolderPart(text, length);
    if (part.absolute) {
        return false;
    }
    Resolution resolution;
    resolution.moving = moving;
    const bool climbs = part.climbs;
    // Without "..", the part names folders below the entry's own. With it, the part is taken
    // from the start folder, behind the names by which the walk reached the entry's folder, so
    // that ".." is the folder above where that folder really is (also one the run moved), and
    // never the start folder's parent. The walk's own levels stand in the chain for the last
    // name of each of those steps; only the folders between (of a folder moved deeper) are
    // opened.
    int32_t capacity = part.steps + 1;
    for (int32_t i = 1; climbs && i < levels.Depth(); ++i) {
        capacity += levels[i].components;
    }
    resolution.chain = new (std::nothrow) const Folder*[capacity];
    resolution.owned = new (std::nothrow) Folder[capacity];
    if (resolution.chain == nullptr || resolution.owned == nullptr) {
        return false;
    }
    bool resolved = true;
    if (climbs) {
        resolution.chain[resolution.size++] = &levels[0].folder;
        for (int32_t i = 1; i < levels.Depth() && resolved; ++i) {
            const TextString& step = levels[i].step;
            resolved =
                Follow(&resolution, step.data, SplitName(step.data, step.length).folderLength);
            resolution.chain[resolution.size++] = &levels[i].folder;
        }
    } else {
        resolution.chain[resolution.size++] = &levels.Top().folder;
    }
    resolved = resolved && Follow(&resolution, text, length) && resolution.inside < 0;
    if (resolved) {
        const Folder* last = resolution.chain[resolution.size - 1];
        const int32_t at = resolution.size - 1;
        if (last == &resolution.owned[at]) {
            storage->Take(resolution.owned[at]);
            last = storage;
        }
        *target = last;
    }
    return resolved;
}

template <class Effects>
bool Walk<Effects>::Follow(Resolution* resolution, const char* text, int32_t length) {
    // The steps as every path below the start is followed (FollowSteps): ".." goes back one
    // folder of the chain, never above its first; a name is opened from the folder before it.
    struct Steps {
        Walk& walk;
        Resolution& resolution;
        bool Up() {
            const int32_t top = resolution.size - 1;
            if (top == 0) {
                return false;  // above the start folder
            }
            resolution.owned[top].Close();
            resolution.inside = resolution.inside >= top ? -1 : resolution.inside;
            --resolution.size;
            return true;
        }
        bool Down(const char* name, int32_t nameLength) {
            // One name, opened from the folder before it, never through a link.
            const int32_t top = resolution.size - 1;
            Folder& next = resolution.owned[top + 1];
            const Folder& parent = *resolution.chain[top];
            const FolderId* parentId = nullptr;
            for (int32_t i = 0; i < walk.levels.Depth() && parentId == nullptr; ++i) {
                parentId = &parent == &walk.levels[i].folder ? &walk.levels[i].id : nullptr;
            }
            if (!IsPlainName(name, nameLength) || !walk.component.Assign(name, nameLength) ||
                walk.effects.OpenFolder(next, parent, parentId, walk.component.data) !=
                    FolderOpen::kOpened) {
                return false;
            }
            // A folder above the start, shown inside the tree by a mount, leads out of it.
            FolderId id;
            if (!next.Identify(&id) || (!walk.above.IsEmpty() && walk.above.Contains(id, "", 0))) {
                return false;
            }
            if (resolution.moving != nullptr && resolution.inside < 0 && id == *resolution.moving) {
                resolution.inside = top + 1;
            }
            resolution.chain[++resolution.size - 1] = &next;
            return true;
        }
    } steps{*this, *resolution};
    return FollowSteps(text, length, false, steps);
}

template <class Effects>
bool Walk<Effects>::RenameCurrent(Level& level, const char** name, int32_t* nameLength) {
    if (!prepared) {
        Prepare();
    }
    // The new name's last part is the entry's name in its new folder; what stands before its
    // last separator, if anything, names that folder from the entry's own folder.
    const NameSplit split = SplitName(newName.data, newName.length);
    const char* last = split.last;
    const int32_t lastLength = split.lastLength;
    if (!IsNewLastName(last, lastLength)) {
        return false;
    }
    // A folder's own id tells a target inside it, and the effects what is moved. What the
    // listing says is no folder is not asked unless it moves to another folder: a system call
    // per file saved.
    EntryStatus entry;
    const bool known = level.finder.IsDirectory() || split.hasFolder
                           ? level.folder.LookUp(oldName.data, &entry)
                           : false;
    const bool folder = known && entry.isDirectory;
    if (folder && !guarded.IsEmpty() && guarded.Contains(entry.id, "", 0)) {
        return false;
    }
    Folder resolved;
    const Folder* target = &level.folder;
    if (split.hasFolder && !ResolveFolder(newName.data, split.folderLength, &resolved, &target,
                                          folder ? &entry.id : nullptr)) {
        return false;
    }
    // An entry moved into another folder is recorded there, so that the walk passes over it if
    // it lists that folder later; room is made first, since a rename without its record could
    // be repeated.
    FolderId targetId = level.id;
    if (target != &level.folder && !target->Identify(&targetId)) {
        return false;
    }
    // The entry's id is recorded too, taken before the rename: a file system that stores
    // another name than the one asked would make the name miss it.
    const bool elsewhere = !(targetId == level.id);
    if (elsewhere && (!moved.Reserve(lastLength, 2) || (known && !movedIds.Reserve(0)))) {
        return false;
    }
    int32_t toLevel = levels.Depth() - 1;
    while (target != &level.folder && toLevel >= 0 && !(levels[toLevel].id == targetId)) {
        --toLevel;
    }
    const RenameRequest request{
        level, oldName.data, oldName.length, known ? &entry : nullptr, *target, targetId, toLevel,
        last,  newName.data, newName.length};
    if (!effects.Rename(request)) {
        return false;
    }
    if (elsewhere) {
        moved.Add(targetId, last, lastLength);
        moved.Add(targetId, "", 0);
        if (known) {
            movedIds.Add(entry.id, "", 0);
        }
    }
    *name = last;
    *nameLength = lastLength;
    return true;
}

template <class Effects>
bool Walk<Effects>::MovedHere(const Level& level, const char* name, int32_t nameLength) {
    if (moved.Contains(level.id, name, nameLength)) {
        return true;
    }
    // Only a folder that received entries before its listing was read can list one under
    // another name than the run gave it; there each entry is asked for its id. A file of
    // several hard links is known by its name alone: the others are entries of their own.
    EntryStatus entry;
    return level.received && level.folder.LookUp(name, &entry) &&
           (entry.isDirectory || entry.links == 1) && movedIds.Contains(entry.id, "", 0);
}

template <class Effects>
void Walk<Effects>::TakeEntry(Level& level) {
    // The current entry, other than "." and "..", and not one this run moved here.
    const char* name = level.finder.Name();
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    if (IsDotOrDotDot(name, nameLength) ||
        (!moved.IsEmpty() && MovedHere(level, name, nameLength))) {
        return;
    }
    // -e: a hidden entry is neither renamed nor walked.
    if (options.hiddenExcluded && (name[0] == '.' || level.finder.IsHidden())) {
        return;
    }
    if (!oldName.Assign(name, nameLength) || !newName.Assign(oldName)) {
        return;
    }
    // A folder to walk is opened before any rename: the descriptor follows it to its new place,
    // and after a failed rename it is still the folder under its old name. A link is never
    // walked, and counts as a file for -f and -d.
    const bool folder = level.finder.IsDirectory() && !level.finder.IsLink();
    const bool descend = recursive && folder;
    const bool ofKind = options.filesOnly ? !folder : !options.foldersOnly || folder;
    Folder child;
    const FolderOpen opened =
        descend ? child.OpenChild(level.folder, oldName.data) : FolderOpen::kUnavailable;
    const char* currentName = oldName.data;
    int32_t currentLength = oldName.length;

    // Whole-name match, replacement, report and rename. The whole-name test's match is the
    // first match the replacement starts from.
    if (ofKind && compiled && newName.MatchesPattern(pattern)) {
        newName.ReplacePattern(pattern, replace.data, true);
        if (Differ(oldName, newName)) {
            if (!WriteReport(level)) {
                return;
            }
            if (RenameCurrent(level, &currentName, &currentLength)) {
                ++renamed;
            } else {
                ++failed;
                if (!WriteRenameError(level)) {
                    return;
                }
                if (stopAtFailure) {
                    stopped = true;  // -a: nothing more is renamed, what was is put back
                    return;
                }
            }
        }
    }
    // The folder is walked next, under the name it has now: its level goes on top, and the walk
    // takes this level's next entry once that one is done.
    if (descend) {
        Enter(child, opened, currentName, currentLength,
              currentName == oldName.data ? oldName : newName);
    }
}

template <class Effects>
void Walk<Effects>::Enter(Folder& child, FolderOpen opened, const char* name, int32_t nameLength,
                          const TextString& step) {
    if (opened == FolderOpen::kUnavailable) {
        return;  // gone, no longer a folder, or not accessible: silent, as a folder not listed
    }
    if (!prepared) {
        Prepare();  // the state folder is known before any folder is entered
    }
    FolderId id;
    const bool known = opened == FolderOpen::kOpened && child.Identify(&id);
    if (known && walked.Contains(id, "", 0)) {
        return;  // walked already in this run
    }
    Level* level = nullptr;
    if (known && walked.Add(id, "", 0) && (level = levels.Push()) != nullptr) {
        level->folder.Take(child);
        level->id = id;
        level->components = CountSteps(step.data, step.length);
        level->received = !moved.IsEmpty() && moved.Contains(id, "", 0);
        const Level& parent = levels[levels.Depth() - 2];
        // Entered by its listed name from the level above, where it really is.
        if (level->step.Assign(step) &&
            (!options.places || (level->place.Assign(parent.place) &&
                                 AppendPlace(&level->place, step.data, step.length))) &&
            ListLevel(&parent, oldName.data, oldName.length)) {
            return;  // entered, or empty or unreadable: silent, as a folder not listed
        }
        CloseLevel();
    }
    // The process's own limits (descriptors, memory) keep the walk out: said, never skipped in
    // silence.
    if (options.places && ShowPlace(levels.Top(), step.data, step.length, true, &oldShown)) {
        WriteLine(kEnterError, sizeof kEnterError - 1, oldShown.data, oldShown.length, "", 0);
        return;
    }
    WriteLine(kEnterError, sizeof kEnterError - 1, name, nameLength, "", 0);
}

template <class Effects>
bool Walk<Effects>::Run(const TextString& start) {
    // A search expression that does not compile matches no name; the walk still goes through
    // every folder, as it would for one that matches nothing.
    compiled = search.data != nullptr && pattern.Compile(search.data) != nullptr;
    effects.Begin(compiled ? &pattern : nullptr, replace.data);
    Level* first = levels.Push();
    const FolderOpen opened = first == nullptr || start.data == nullptr
                                  ? FolderOpen::kNoResources
                                  : first->folder.OpenStart(start.data);
    if (first != nullptr) {
        first->received = false;
        first->components = 0;
        first->place.Assign("", 0);
    }
    const bool listed = opened == FolderOpen::kOpened && first->folder.Identify(&first->id) &&
                        walked.Add(first->id, "", 0) &&
                        RecordFoldersAbove(first->folder, first->id, &above, &walked) &&
                        first->step.Assign("", 0) && ListLevel(nullptr, "", 0);
    if (!listed) {
        // A start folder that cannot be listed (gone, not accessible) leaves nothing to do;
        // one that the process's own limits keep closed is said, never passed over in silence.
        if (opened != FolderOpen::kUnavailable) {
            WriteLine(kEnterError, sizeof kEnterError - 1, kStartName, sizeof kStartName - 1, "",
                      0);
        }
        return !outputFailed && effects.Finish(renamed, failed, compiled);
    }
    while (levels.Depth() > 0 && !outputFailed && !stopped) {
        Level& level = levels.Top();
        if (!level.hasEntry) {
            // The listing is done: its folder is closed and the walk goes on above it. What
            // renames did in the folder is remembered, unless nothing can follow.
            effects.LeaveFolder(level, levels.Depth() > 1);
            CloseLevel();
            continue;
        }
        TakeEntry(level);
        // The next entry; it is taken once the subdirectory pushed above, if any, is done.
        level.hasEntry = level.finder.FindNext();
    }
    return !outputFailed && effects.Finish(renamed, failed, compiled);
}

template <class Effects>
bool Walk<Effects>::ListLevel(const Level* parent, const char* listedName, int32_t listedLength) {
    Level& level = levels.Top();
    level.hasEntry = level.finder.FindFirst(level.folder);
    return (level.hasEntry || !level.finder.HitLimits()) &&
           effects.EnterFolder(level, parent, listedName, listedLength);
}

template <class Effects>
void Walk<Effects>::Prepare() {
    prepared = true;
    effects.Prepare(levels[0]);
    // The preview finds the state folder as the run does, so that both pass over the same
    // folders: only where the run makes it inside the tree does the preview not see it.
    Folder state;
    FolderId id;
    if (state.OpenStateFolder(false) && state.Identify(&id) && guarded.Add(id, "", 0)) {
        walked.Add(id, "", 0);
        RecordFoldersAbove(state, id, &guarded, nullptr);
    }
}

template <class Effects>
void Walk<Effects>::CloseLevel() {
    Level& level = levels.Pop();
    level.finder.Close();
    level.folder.Close();
}

// -a, after a rename failed in the run: the renames it made (made of them) are put back by the
// undo from the run's journal (journalName), and a closing line says whether all went back.
// False when output failed.
bool PutBack(const TextString& start, const char* journalName, int64_t made) {
    int64_t back = 0;
    if (made > 0 && !UndoRunJustMade(start, journalName, &back)) {
        return false;
    }
    char line[192];
    if (back == made) {
        std::snprintf(line, sizeof line,
                      "(nothing was changed: a rename failed, and the %lld renames made before it "
                      "were put back)\n",
                      static_cast<long long>(made));
    } else {
        std::snprintf(line, sizeof line,
                      "(a rename failed: %lld of the %lld renames made before it could not be put "
                      "back; rxmove -u tries them again)\n",
                      static_cast<long long>(made - back), static_cast<long long>(made));
    }
    return WriteOutput(line, static_cast<int32_t>(std::strlen(line)));
}

}  // namespace

bool RenameInDirectory(const TextString& directory, const WalkOptions& options,
                       const TextString& search, const TextString& replace) {
    if (options.preview) {
        PreviewEffects foreseen(options.allOrNothing ? PreviewEffects::kVerdict
                                                     : PreviewEffects::kPreview);
        return Walk<PreviewEffects>(options, false, search, replace, foreseen).Run(directory);
    }
    if (options.allOrNothing) {
        // The whole job foreseen first, at about a twentieth of the run's cost: its lines are
        // written only when a rename would fail, and then nothing is renamed.
        PreviewEffects foreseen(PreviewEffects::kForesight);
        if (!Walk<PreviewEffects>(options, false, search, replace, foreseen).Run(directory) ||
            foreseen.Failures() > 0) {
            return false;
        }
    }
    JournalEffects made(options.allOrNothing);
    Walk<JournalEffects> walk(options, options.allOrNothing, search, replace, made);
    const bool written = walk.Run(directory);
    if (!walk.Stopped()) {
        return written;
    }
    // A rename failed: nothing more was renamed, and what was is put back. The status is 1
    // either way.
    if (written) {
        PutBack(directory, made.JournalFileName(), walk.Renamed());
    }
    return false;
}
