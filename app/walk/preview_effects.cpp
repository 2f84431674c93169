// preview_effects.cpp -- the walk's effects in a preview: renames foreseen over the account,
// lines kept and written in blocks, the closing line with the counts.
// Tests: tests/e2e_preview_test.cpp.
#include "walk/preview_effects.h"

#include <cstdio>

#include "platform/process.h"
#include "undo/journal_reader.h"

void PreviewEffects::Begin(Regex* pattern, const char* replace) {
    account.UseExpressions(pattern, replace);
}

bool PreviewEffects::EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
                                 int32_t listedLength) {
    Level* mine = levels.Push();
    if (mine == nullptr) {
        return false;
    }
    // The folder's real path: entered by its listed name from the level above, where it really
    // is.
    mine->folder = &level.folder;
    mine->realPath = Preview::kStartPath;
    if (parent == nullptr) {
        start = &level.folder;
    } else {
        mine->realPath = account.PathOf(levels[levels.Depth() - 2].realPath, parent->id, listedName,
                                        listedLength);
        if (mine->realPath == Preview::kNoPath) {
            levels.Pop();
            return false;
        }
        account.Hold(mine->realPath, &level.folder);
    }
    // The undo enters its folders unlisted: the preview reads each listing itself.
    if (forUndo) {
        level.finder.FindFirst(level.folder);
    }
    // Where the file system folds letter case the listing cannot say which names are taken; a
    // listing that proves nothing either way is not trusted. Otherwise the listing answers, with
    // the run's own changes kept beside it: in the folder's account where the run's expressions
    // can build a new name again, otherwise (the undo) in the records by name alone.
    mine->exactNames =
        account.Settle(level.folder, level.id, &level.finder,
                       parent != nullptr ? &parent->id : nullptr) == Preview::Names::kExact &&
        level.finder.IndexNames();
    if (mine->exactNames) {
        mine->inPlace.Open(level.finder);
    }
    return true;
}

void PreviewEffects::LeaveFolder(WalkLevel& level, bool remember) {
    Level& mine = levels.Pop();
    account.Leave(mine.inPlace, level.id, remember);
    account.Hold(mine.realPath, nullptr);
}

FolderOpen PreviewEffects::OpenFolder(Folder& child, const Folder& parent, const FolderId* parentId,
                                      const char* name) {
    FolderId id;
    if (parentId == nullptr) {
        if (!parent.Identify(&id)) {
            return FolderOpen::kUnavailable;
        }
        parentId = &id;
    }
    // A name that a rename in a level's own account has freed, or taken for a file, leads to no
    // folder: the real one there has moved in the run.
    for (int32_t i = levels.Depth() - 1; i >= 0; --i) {
        if (levels[i].folder == &parent) {
            if (levels[i].exactNames && account.ChangedInPlace(levels[i].inPlace, name)) {
                return FolderOpen::kUnavailable;
            }
            break;
        }
    }
    return account.OpenChild(child, parent, *parentId, name, *start);
}

bool PreviewEffects::Rename(const RenameRequest& request) {
    Level& mine = levels.Top();
    // A folder's real path is kept, so that later new names can pass through it.
    const bool folder = request.status != nullptr && request.status->isDirectory;
    const uint32_t movedPath =
        folder ? account.PathOf(mine.realPath, request.level.id, request.name, request.nameLength)
               : Preview::kNoPath;
    if (folder && movedPath == Preview::kNoPath) {
        return false;
    }
    // A target folder that is one of the walk's levels answers from its listing.
    PreviewFolder* toFolder = request.toLevel >= 0 && levels[request.toLevel].exactNames
                                  ? &levels[request.toLevel].inPlace
                                  : nullptr;
    return account.Rename(request.level.folder, request.level.id, request.name, request.to,
                          request.toId, request.toName, request.level.finder,
                          mine.exactNames && account.CanRebuild() ? &mine.inPlace : nullptr,
                          toFolder, movedPath, request.status);
}

bool PreviewEffects::LookUp(const Folder& folder, const FolderId& id, const char* name,
                            EntryStatus* entry) {
    bool known = false;
    switch (account.Holds(id, name, entry, &known)) {
        case Preview::Held::kFreed:
            return false;
        case Preview::Held::kTaken:
            return known;  // an entry the account put there, when it kept which one
        case Preview::Held::kNothing:
            break;
    }
    // Where the file system ignores letter case, the account keeps the folder's names in one
    // case (Settle), so that a name it has freed or taken is found in other letters too.
    return folder.LookUp(name, entry);
}

bool PreviewEffects::WriteLine(const char* line, int32_t length) {
    return kept.Add(line, length);
}

bool PreviewEffects::Finish(int64_t renamed, int64_t failed, bool compiled) {
    failures = failed;
    // "M of N": every rename the job holds, and those of them that would fail.
    char verdict[128];
    std::snprintf(verdict, sizeof verdict, "%s: %lld of %lld renames would fail)\n",
                  use == kForesight ? "(nothing was changed" : "(with -a nothing would be changed",
                  static_cast<long long>(failed), static_cast<long long>(renamed + failed));
    if (use == kForesight) {
        // All the lines are kept so far: written only when the run does not go ahead.
        return failed == 0 || kept.Close(renamed, failed, verdict);
    }
    // The run says nothing of a search expression that does not compile; the preview, which is
    // there to catch mistakes, says why nothing matched.
    if (!kept.Close(renamed, failed,
                    compiled ? nullptr
                             : "(preview: the search expression does not compile, so no name "
                               "matches; nothing was changed)\n",
                    use == kPreview ? nullptr
                    : failed == 0   ? "(with -a the run would go ahead)\n"
                                    : verdict)) {
        return false;
    }
    // A run that would rename and can keep no journal says so after the counts: its renames
    // could not be undone.
    const char* reason = renamed + failed > 0 && !forUndo ? NoJournalReason() : nullptr;
    if (reason == nullptr) {
        return true;
    }
    TextString line("(no journal would be kept for rxmove -u: ");
    return line.data != nullptr && line.Append(reason) && line.Append(")\n") &&
           WriteOutput(line.data, line.length);
}
