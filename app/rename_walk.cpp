// rename_walk.cpp -- the renaming walk: test, rename and report every entry of a directory, and
// with the recursion flag descend, depth first, into each subdirectory under its new name.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp.
#include "rename_walk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "file_finder.h"
#include "journal.h"
#include "new_name.h"
#include "preview.h"
#include "regex.h"
#include "terminal_text.h"
#include "walk_record.h"

namespace {

const char kArrow[] = "   -->   ";
const char kRenameError[] = "*** Error renaming ";
const char kEnterError[] = "*** Error entering ";
// The name the start folder goes by in an error line.
const char kStartName[] = ".";

// The preview writes its lines in blocks of about this many bytes: no rename waits for them.
const int32_t kPreviewBlock = 64 * 1024;

bool Differ(const TextString& left, const TextString& right) {
    return left.length != right.length ||
           std::memcmp(left.data, right.data, static_cast<size_t>(left.length)) != 0;
}

// One folder level of the walk. Its folder stays open, and its listing held, while the walk is
// below it, so renames and deeper folders are reached by name from a held folder and no path
// ever grows with the depth.
struct Level {
    Folder folder;          // the folder being listed
    FolderId id;            // what the file system says it is
    FileFinder finder;      // its listing, read whole when the level was entered
    bool hasEntry;          // the finder's current entry is still to be taken
    TextString step;        // how the walk reached it from the level above: the name it was
                            // listed under, or the new name that moved it; "" for the start
    int32_t components;     // separators in step, plus one
    uint32_t realPath;      // preview: the folder's real path (Preview::PathBelow)
    bool exactNames;        // preview: the indexed listing answers names as the file system does
    bool received;          // the run moved entries here before the listing was read
    PreviewFolder inPlace;  // preview, exactNames: the names renames in the folder take and free
    TextString path;        // journal: the folder's place from the start (journal.h)
};

class Walk {
public:
    Walk(bool recursive, bool preview, const TextString& search, const TextString& replace);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Walks the start folder; false when output failed.
    bool Run(const TextString& start);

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
    // moving, when given, is the folder being renamed: the preview refuses a target inside it,
    // as the file system refuses to move a folder into itself.
    bool ResolveFolder(const char* text, int32_t length, Folder* storage, const Folder** target,
                       const FolderId* moving);
    // Where the folder part of a new name has got: the folders from the base down to the one
    // named last, each a level's own folder or one opened by name into owned.
    struct Resolution {
        const Folder** chain = nullptr;  // size folders, C++ heap
        Folder* owned = nullptr;         // owned[i] is chain[i] when that folder was opened here
        int32_t size = 0;
        int32_t inside = -1;               // chain index of the folder being moved, or -1
        const FolderId* moving = nullptr;  // the folder being renamed, in the preview
        ~Resolution() {
            delete[] chain;
            delete[] owned;
        }
    };
    // Follows the names of text (length bytes, joined by separators) from the last folder of
    // the resolution; ".." steps back one folder, never above the first. False when a name
    // cannot be opened as a folder.
    bool Follow(Resolution* resolution, const char* text, int32_t length);
    // Opens one folder name of a new name's folder part from parent (parentId, or null when
    // not known yet), in the preview as the run would find it by then.
    bool OpenComponent(Folder& child, const Folder& parent, const FolderId* parentId,
                       const char* name);
    // Pushes child, opened as opened, as the next level unless it was walked before; name is its
    // bare name now, for the error line, and step the name or new name that took it there.
    void Enter(Folder& child, FolderOpen opened, const char* name, int32_t nameLength,
               const TextString& step);
    Level* PushLevel();
    // Preview: true when level's listing can answer which names are taken, as the file system
    // would, with the run's own changes kept beside it; indexes it then.
    bool AnswersByBytes(Level& level);

    // One output line of up to three parts, written at once; on a terminal its control bytes
    // are shown as '?'.
    bool WriteLine(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
                   const char* third, int32_t thirdLength);
    // The preview's pending lines written out; false when that failed.
    bool FlushPreview();
    // The preview's closing line with its counts, and every line still pending, written out;
    // false when that failed.
    bool ClosePreview();

    const bool recursive;       // -s: walk every folder below the start too
    const bool preview;         // -n: foresee the run, change nothing
    const TextString& search;   // the search expression
    Regex pattern;              // the search expression, compiled once for the whole run
    bool compiled;              // it compiled: otherwise no name matches
    const TextString& replace;  // the replace expression
    const bool terminal;        // standard output is a terminal: control bytes shown as '?'
    bool outputFailed;          // a line could not be written: no more renames

    Level** levels;         // the folder levels from the start (index 0) down, C heap
    int32_t depth;          // levels in use
    int32_t levelCapacity;  // levels allocated (each Level is kept for reuse)
    WalkRecord walked;      // folders walked in this run, and those above the start (empty names)
    WalkRecord above;       // the folders above the start, up to the root (empty names)
    WalkRecord moved;       // entries renamed into another folder, by that folder and new name,
                            // and the folders that received them (empty names)
    WalkRecord movedIds;    // the ids of the entries renamed into another folder (empty names)
    TextString oldName;     // the current entry's name
    TextString newName;     // the name the replacement builds
    TextString component;   // one folder name of a new name's folder part

    char* line;            // the output line being written, C heap
    int32_t lineCapacity;  // bytes allocated for line
    TextString pending;    // preview: lines not yet written
    int64_t renamed;       // preview: renames foreseen to succeed
    int64_t failed;        // preview: renames foreseen to fail
    Preview account;       // preview: the names the run would have taken and freed so far
    Journal journal;       // run: the record of its renames, for rxmove -u
};

Walk::Walk(bool recursive, bool preview, const TextString& search, const TextString& replace)
    : recursive(recursive),
      preview(preview),
      search(search),
      compiled(false),
      replace(replace),
      terminal(OutputIsTerminal()),
      outputFailed(false),
      levels(nullptr),
      depth(0),
      levelCapacity(0),
      line(nullptr),
      lineCapacity(0),
      renamed(0),
      failed(0) {}

Walk::~Walk() {
    for (int32_t i = 0; i < levelCapacity; ++i) {
        delete levels[i];
    }
    std::free(levels);
    std::free(line);
}

bool Walk::AnswersByBytes(Level& level) {
    // Where the file system folds letter case the listing cannot say which names are taken; a
    // listing that proves nothing either way is not trusted.
    const FolderId* above = depth > 1 ? &levels[depth - 2]->id : nullptr;
    if (account.Settle(level.folder, level.id, &level.finder, above) != Preview::Names::kExact ||
        !level.finder.IndexNames()) {
        return false;
    }
    level.inPlace.Open(level.finder);
    return true;
}

Level* Walk::PushLevel() {
    if (depth == levelCapacity) {
        const int32_t grown = levelCapacity == 0 ? 16 : levelCapacity * 2;
        Level** bigger =
            static_cast<Level**>(std::realloc(levels, static_cast<size_t>(grown) * sizeof *levels));
        if (bigger == nullptr) {
            return nullptr;
        }
        levels = bigger;
        for (; levelCapacity < grown; ++levelCapacity) {
            levels[levelCapacity] = nullptr;
        }
    }
    if (levels[depth] == nullptr) {
        levels[depth] = new (std::nothrow) Level;
        if (levels[depth] == nullptr) {
            return nullptr;
        }
    }
    return levels[depth++];
}

bool Walk::WriteLine(const char* first, int32_t firstLength, const char* second,
                     int32_t secondLength, const char* third, int32_t thirdLength) {
    // One write per line, before the rename it reports: the output is the run's record, so a
    // line that cannot be written ends the run before anything else is changed. The line is
    // put together in one buffer, kept for the next line, by plain copies: this runs once per
    // renamed entry.
    int64_t length = int64_t{firstLength} + secondLength + thirdLength + 1;
    if (length > lineCapacity) {
        char* bigger =
            length > INT32_MAX / 2
                ? nullptr
                : static_cast<char*>(std::realloc(line, static_cast<size_t>(length * 2)));
        if (bigger == nullptr) {
            outputFailed = true;
            return false;
        }
        line = bigger;
        lineCapacity = static_cast<int32_t>(length * 2);
    }
    std::memcpy(line, first, static_cast<size_t>(firstLength));
    std::memcpy(line + firstLength, second, static_cast<size_t>(secondLength));
    std::memcpy(line + firstLength + secondLength, third, static_cast<size_t>(thirdLength));
    if (terminal) {
        // A name may hold escape sequences; on a terminal they would drive it, as with ls. The
        // program's own texts hold none.
        length = ShownOnTerminal(line, length - 1) + 1;
    }
    line[length - 1] = '\n';
    if (!preview) {
        outputFailed = !WriteOutput(line, static_cast<int32_t>(length));
    } else if (!pending.Append(line, static_cast<int32_t>(length)) ||
               (pending.length >= kPreviewBlock && !FlushPreview())) {
        outputFailed = true;
    }
    return !outputFailed;
}

bool Walk::FlushPreview() {
    const bool written = pending.data != nullptr && WriteOutput(pending.data, pending.length);
    pending.Assign("", 0);
    return written;
}

bool Walk::OpenComponent(Folder& child, const Folder& parent, const FolderId* parentId,
                         const char* name) {
    if (!preview) {
        return child.OpenChild(parent, name) == FolderOpen::kOpened;
    }
    FolderId id;
    if (parentId == nullptr) {
        if (!parent.Identify(&id)) {
            return false;
        }
        parentId = &id;
    }
    return account.OpenChild(child, parent, *parentId, name, levels[0]->folder) ==
           FolderOpen::kOpened;
}

bool Walk::ResolveFolder(const char* text, int32_t length, Folder* storage, const Folder** target,
                         const FolderId* moving) {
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
    for (int32_t i = 1; climbs && i < depth; ++i) {
        capacity += levels[i]->components;
    }
    resolution.chain = new (std::nothrow) const Folder*[capacity];
    resolution.owned = new (std::nothrow) Folder[capacity];
    if (resolution.chain == nullptr || resolution.owned == nullptr) {
        return false;
    }
    bool resolved = true;
    if (climbs) {
        resolution.chain[resolution.size++] = &levels[0]->folder;
        for (int32_t i = 1; i < depth && resolved; ++i) {
            const TextString& step = levels[i]->step;
            resolved =
                Follow(&resolution, step.data, SplitName(step.data, step.length).folderLength);
            resolution.chain[resolution.size++] = &levels[i]->folder;
        }
    } else {
        resolution.chain[resolution.size++] = &levels[depth - 1]->folder;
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

bool Walk::Follow(Resolution* resolution, const char* text, int32_t length) {
    const char* name;
    int32_t nameLength;
    for (int32_t start = 0; NextStep(text, length, &start, &name, &nameLength);) {
        if (nameLength == 0 || (nameLength == 1 && name[0] == '.')) {
            continue;
        }
        const int32_t top = resolution->size - 1;
        if (nameLength == 2 && name[0] == '.' && name[1] == '.') {
            if (top == 0) {
                return false;  // above the start folder
            }
            resolution->owned[top].Close();
            resolution->inside = resolution->inside >= top ? -1 : resolution->inside;
            --resolution->size;
            continue;
        }
        // One name, opened from the folder before it, never through a link.
        Folder& next = resolution->owned[top + 1];
        const Folder& parent = *resolution->chain[top];
        const FolderId* parentId = nullptr;
        for (int32_t i = 0; preview && i < depth && parentId == nullptr; ++i) {
            parentId = &parent == &levels[i]->folder ? &levels[i]->id : nullptr;
        }
        if (!IsPlainName(name, nameLength) || !component.Assign(name, nameLength) ||
            !OpenComponent(next, parent, parentId, component.data)) {
            return false;
        }
        // A folder above the start, shown inside the tree by a mount, leads out of it.
        FolderId id;
        const bool identified = next.Identify(&id);
        if (!identified || (!above.IsEmpty() && above.Contains(id, "", 0))) {
            return false;
        }
        if (resolution->moving != nullptr && resolution->inside < 0 && id == *resolution->moving) {
            resolution->inside = top + 1;
        }
        resolution->chain[++resolution->size - 1] = &next;
    }
    return true;
}

bool Walk::RenameCurrent(Level& level, const char** name, int32_t* nameLength) {
    // The new name's last part is the entry's name in its new folder; what stands before its
    // last separator, if anything, names that folder from the entry's own folder.
    const NameSplit split = SplitName(newName.data, newName.length);
    const char* last = split.last;
    const int32_t lastLength = split.lastLength;
    if (!IsPlainLastName(last, lastLength)) {
        return false;
    }
    // The preview needs the entry's own id to see a folder moved into itself, and a folder's
    // real path to find it later under its new name. What the listing says is no folder is not
    // asked again: a system call per file saved.
    EntryStatus entry;
    const bool known = (preview && level.finder.IsDirectory()) || split.hasFolder
                           ? level.folder.LookUp(oldName.data, &entry)
                           : false;
    const bool folder = preview && known && entry.isDirectory;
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
    if (preview) {
        // A folder's real path is kept, so that later new names can pass through it.
        const uint32_t movedPath =
            folder ? account.PathBelow(level.realPath, oldName.data, oldName.length)
                   : Preview::kNoPath;
        if (folder && movedPath == Preview::kNoPath) {
            return false;
        }
        // A target folder that is one of the walk's levels answers from its listing.
        PreviewFolder* targetFolder = nullptr;
        for (int32_t i = depth - 1; i >= 0 && targetFolder == nullptr; --i) {
            if (levels[i]->exactNames && levels[i]->id == targetId) {
                targetFolder = &levels[i]->inPlace;
            }
        }
        if (!account.Rename(level.folder, level.id, oldName.data, *target, targetId, last,
                            level.finder, level.exactNames ? &level.inPlace : nullptr, targetFolder,
                            movedPath)) {
            return false;
        }
    } else {
        // The journal: the rename is recorded before it is tried, and marked if it failed.
        const bool recorded =
            journal.IsOpen() && journal.Record(level.folder, level.id, level.finder, level.path,
                                               oldName, newName, known ? &entry : nullptr);
        if (RenameEntry(level.folder, oldName.data, *target, last, &level.finder) != 0) {
            if (recorded) {
                journal.Failed();
            }
            return false;
        }
        // End of the journal's part.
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

bool Walk::MovedHere(const Level& level, const char* name, int32_t nameLength) {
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

void Walk::TakeEntry(Level& level) {
    // The current entry, other than "." and "..", and not one this run moved here.
    const char* name = level.finder.Name();
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    if (IsDotOrDotDot(name, nameLength) ||
        (!moved.IsEmpty() && MovedHere(level, name, nameLength))) {
        return;
    }
    if (!oldName.Assign(name, nameLength) || !newName.Assign(oldName)) {
        return;
    }
    // A folder to walk is opened before any rename: the descriptor follows it to its new place,
    // and after a failed rename it is still the folder under its old name. A link is never
    // walked.
    const bool descend = recursive && level.finder.IsDirectory() && !level.finder.IsLink();
    Folder child;
    const FolderOpen opened =
        descend ? child.OpenChild(level.folder, oldName.data) : FolderOpen::kUnavailable;
    const char* currentName = oldName.data;
    int32_t currentLength = oldName.length;

    // Whole-name match, replacement, report and rename. The whole-name test's match is the
    // first match the replacement starts from.
    if (compiled && newName.MatchesPattern(pattern)) {
        newName.ReplacePattern(pattern, replace.data, true);
        if (Differ(oldName, newName)) {
            if (!WriteLine(oldName.data, oldName.length, kArrow, sizeof kArrow - 1, newName.data,
                           newName.length)) {
                return;
            }
            if (RenameCurrent(level, &currentName, &currentLength)) {
                ++renamed;
            } else {
                ++failed;
                if (!WriteLine(kRenameError, sizeof kRenameError - 1, oldName.data, oldName.length,
                               "", 0)) {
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

void Walk::Enter(Folder& child, FolderOpen opened, const char* name, int32_t nameLength,
                 const TextString& step) {
    if (opened == FolderOpen::kUnavailable) {
        return;  // gone, no longer a folder, or not accessible: silent, as a folder not listed
    }
    FolderId id;
    const bool known = opened == FolderOpen::kOpened && child.Identify(&id);
    if (known && walked.Contains(id, "", 0)) {
        return;  // walked already in this run
    }
    Level* level = nullptr;
    if (known && walked.Add(id, "", 0) && (level = PushLevel()) != nullptr) {
        level->folder.Take(child);
        level->id = id;
        level->components = CountSteps(step.data, step.length);
        // The preview keeps the folder's real path: entered by its listed name from the level
        // above, where it really is.
        level->realPath =
            preview ? account.PathBelow(levels[depth - 2]->realPath, oldName.data, oldName.length)
                    : Preview::kStartPath;
        // The journal knows the folder by its place: the place above and the step taken.
        if (journal.IsOpen() && (!level->path.Assign(levels[depth - 2]->path) ||
                                 !AppendPlace(&level->path, step.data, step.length))) {
            journal.Close();
        }
        if (level->step.Assign(step) && level->realPath != Preview::kNoPath) {
            account.Hold(level->realPath, &level->folder);
            level->hasEntry = level->finder.FindFirst(level->folder);
            level->exactNames = preview && AnswersByBytes(*level);
            level->received = !moved.IsEmpty() && moved.Contains(id, "", 0);
            if (level->hasEntry || !level->finder.HitLimits()) {
                return;  // entered, or empty or unreadable: silent, as a folder not listed
            }
        }
        account.Leave(level->inPlace, level->id, false);  // nothing renamed in it yet
        level->folder.Close();
        account.Hold(level->realPath, nullptr);
        --depth;
    }
    // The process's own limits (descriptors, memory) keep the walk out: said, never skipped in
    // silence.
    WriteLine(kEnterError, sizeof kEnterError - 1, name, nameLength, "", 0);
}

bool Walk::Run(const TextString& start) {
    // A search expression that does not compile matches no name; the walk still goes through
    // every folder, as it would for one that matches nothing.
    compiled = search.data != nullptr && pattern.Compile(search.data) != nullptr;
    account.UseExpressions(compiled ? &pattern : nullptr, replace.data);
    Level* first = PushLevel();
    const FolderOpen opened = first == nullptr || start.data == nullptr
                                  ? FolderOpen::kNoResources
                                  : first->folder.OpenStart(start.data);
    bool listed = opened == FolderOpen::kOpened && first->folder.Identify(&first->id) &&
                  walked.Add(first->id, "", 0) &&
                  RecordFoldersAbove(first->folder, first->id, &above, &walked);
    if (listed) {
        first->hasEntry = first->finder.FindFirst(first->folder);
        listed = first->hasEntry || !first->finder.HitLimits();
    }
    if (!listed) {
        // A start folder that cannot be listed (gone, not accessible) leaves nothing to do;
        // one that the process's own limits keep closed is said, never passed over in silence.
        if (opened != FolderOpen::kUnavailable) {
            WriteLine(kEnterError, sizeof kEnterError - 1, kStartName, sizeof kStartName - 1, "",
                      0);
        }
        return preview ? !outputFailed && ClosePreview() : !outputFailed;
    }
    first->exactNames = preview && AnswersByBytes(*first);
    first->received = false;
    first->realPath = Preview::kStartPath;
    first->step.Assign("", 0);
    first->components = 0;
    // The run keeps a journal of its renames where it can; the preview never. A state folder
    // inside the tree is not walked, so that no journal in it is renamed.
    FolderId stateId;
    if (!preview && first->path.Assign("", 0) && journal.Open(first->id, first->folder.Born()) &&
        journal.StateFolder(&stateId)) {
        walked.Add(stateId, "", 0);
    }
    while (depth > 0 && !outputFailed) {
        Level& level = *levels[depth - 1];
        if (!level.hasEntry) {
            // The listing is done: its folder is closed and the walk goes on above it.
            // The preview keeps what renames did in the folder, unless nothing can follow.
            account.Leave(level.inPlace, level.id, depth > 1);
            level.finder.Close();
            level.folder.Close();
            account.Hold(level.realPath, nullptr);
            --depth;
            continue;
        }
        TakeEntry(level);
        // The next entry; it is taken once the subdirectory pushed above, if any, is done.
        level.hasEntry = level.finder.FindNext();
    }
    if (preview && !outputFailed) {
        outputFailed = !ClosePreview();
    }
    journal.Close();
    return !outputFailed;
}

bool Walk::ClosePreview() {
    // The run says nothing of a search expression that does not compile; the preview, which is
    // there to catch mistakes, says why nothing matched.
    char closing[128];
    if (compiled) {
        std::snprintf(closing, sizeof closing,
                      "(preview: %lld renames, %lld would fail; nothing was changed)\n",
                      static_cast<long long>(renamed), static_cast<long long>(failed));
    } else {
        std::snprintf(closing, sizeof closing, "%s",
                      "(preview: the search expression does not compile, so no name matches; "
                      "nothing was changed)\n");
    }
    return pending.Append(closing) && FlushPreview();
}

}  // namespace

bool RenameInDirectory(const TextString& directory, bool recursive, const TextString& search,
                       const TextString& replace, bool preview) {
    Walk walk(recursive, preview, search, replace);
    return walk.Run(directory);
}
