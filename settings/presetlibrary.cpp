/*
 * Keeps the preset sources as ordered children of the store's root: built-in at 0, facility at 1,
 * user at 2, scene at 3, listed libraries from 4 on. LoadLibraries must add them in that order,
 * since later steps address sources by index and fall back on earlier ones. Each source carries
 * its path as a string value of its own node; reading and saving both look there to choose between
 * a file, the scene record or no storage. A read that dropped presets marks its path in a
 * process-wide set, which SaveSource checks before it rewrites the file.
 */
#include "settings/presetlibrary.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presetfile.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "settings/presetupdate.h"
#include "settings/scenelink.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFilenameValue = "filename";
constexpr const char* kUpdateInstructions = "Update Instructions";

// Files read with presets dropped: the first rewrite of each keeps a copy of it first, so
// what could not be read is not lost with the rewrite.
std::mutex gBackupMutex;
// Keyed by the path text as given, so a save finds the mark only under the spelling the read used.
// Guarded by gBackupMutex.
std::set<std::string> gBackupBeforeRewrite;

// Written through at once: the message matters most when the session ends badly.
void LogError(const StrBuf& text) {
    if (Loggia* log = GetLoggiaUnchecked()) log->Error(text.CStr());
}

// The value of an environment variable, when it is set and not empty.
const char* EnvPath(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// folder + name, "/" joined; empty (no storage) without a folder.
StrBuf JoinFolder(const char* folder, const char* name) {
    StrBuf out;
    // An empty result matters to the callers: a source with an empty path is neither read nor
    // written.
    if (!folder || !*folder) return out;
    out.AssignC(folder);
    if (!out.EndsWith("/")) out.AppendChar('/');
    out.AppendC(name);
    return out;
}

// path + "." + tag + "-" + local date and time, with "-2", "-3" ... when that name is taken.
std::string DatedName(const char* path, const char* tag) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = std::string(path) + "." + tag + "-" + stamp;
    std::string name = base;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name. The
    // bound keeps the loop finite.
    for (int n = 2; fs::exists(fs::symlink_status(name, ec)) && n < 10000; ++n) name = base + "-" + std::to_string(n);
    return name;
}

// What reading a source found beyond success: whether the document dropped presets.
struct ReadOutcome {
    // Stays true when there was nothing to read, as with an empty path or a scene without presets.
    bool ok = true;
    bool lossy = false;
};

// Copies the file to a dated ".bak" name before its first rewrite after a lossy read. False,
// with a message, when the copy could not be made (the file must then not be rewritten).
bool BackupBeforeRewrite(const char* path, StrBuf& error) {
    // Held through the whole copy, so a second save of the same path cannot see the mark gone
    // before the copy is finished.
    std::lock_guard<std::mutex> guard(gBackupMutex);
    auto it = gBackupBeforeRewrite.find(path);
    if (it == gBackupBeforeRewrite.end()) return true;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        gBackupBeforeRewrite.erase(it);
        return true;
    }
    std::optional<std::string> bytes = ReadWholeFile(path);
    std::string backup = DatedName(path, "bak");
    // On failure the mark stays, so the next save tries the copy again instead of rewriting the
    // file without one.
    if (!bytes || !WriteFileAtomic(backup.c_str(), *bytes)) {
        error.Format("Couldn't keep a copy of %s before rewriting it; it was not rewritten.", path);
        return false;
    }
    gBackupBeforeRewrite.erase(it);
    return true;
}

// A further lossy read after a backup marks the path again, and the next rewrite then makes
// another copy.
void NoteLossyRead(const char* path) {
    std::lock_guard<std::mutex> guard(gBackupMutex);
    gBackupBeforeRewrite.insert(path);
}

// The user library file: absent (or empty), so that a new one may be written in its place.
bool NothingToKeep(const char* path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return true;
    // From here on the target counts, so that type and size below are those of the file a write
    // would replace.
    if (fs::is_symlink(status)) status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return true;  // a dangling link: writing creates its target
    return fs::is_regular_file(status) && fs::file_size(path, ec) == 0 && !ec;
}

}  // namespace

// ---- Origins

const char* PresetOriginName(int origin) {
    switch (origin) {
    case -1: return "Unspecified";
    case 0: return "Built-in";
    case 1: return "Facility";
    case 2: return "User";
    case 3: return "Scene";
    default: return "Other";
    }
}

// Inverse of PresetOriginName for -1 to 4. The loop runs to 4 so that "Other" maps back: origin 7
// gives "Other", which reads as 4. Unknown names give -1, the same as "Unspecified".
int PresetOriginFromName(const char* name) {
    if (!name) return -1;
    for (int origin = -1; origin <= 4; ++origin)
        if (std::strcmp(name, PresetOriginName(origin)) == 0) return origin;
    return -1;
}

// ---- The scene's presets and path copies

bool CopyPresetChildren(const char* from, const char* to) {
    WFPresetStore* store = PresetStore();
    if (!store) return false;
    WFPreset* src = store->FindByPath(from);
    WFPreset* dst = store->FindByPath(to);
    if (!src || !dst) return false;
    // All copies are taken before dst is emptied, because src may be dst itself or lie below it;
    // emptying first would leave nothing to copy.
    std::vector<WFPreset*> copies;
    copies.reserve(size_t(src->ChildCount()));
    for (int i = 0; i < src->ChildCount(); ++i) copies.push_back(WFPreset::Copy(src->Child(i), 1));
    dst->RemoveAllChildren();
    for (WFPreset* copy : copies) dst->AddChild(copy);
    return true;
}

// Gates both directions: without a scene record ReadSourceImpl leaves the scene source as it is,
// and SaveSource reports success without writing one.
bool SceneHoldsPresets() {
    const SceneLink* scene = GetSceneLink();
    return scene && scene->recordHolds(kScenePresetsRow);
}

// No scene or no source counts as success and leaves version and error untouched.
bool ReadSourceFromScene(WFPreset* source, double& version, StrBuf& error) {
    const SceneLink* scene = GetSceneLink();
    if (!scene || !scene->present() || !source) return true;
    StrBuf text;
    scene->getRecordString(text, kScenePresetsRow);
    return ParseIntoPreset(text.CStr(), source, version, error);
}

// The record is set only after the whole document was built, so a failure there leaves the scene's
// old presets in place.
bool SaveSourceInScene(int sourceIndex, StrBuf& error) {
    WFPresetStore* store = PresetStore();
    const SceneLink* scene = GetSceneLink();
    if (!store || !scene || !scene->present()) return true;
    StrBuf text;
    if (!SourceToJSON(*store, 0, sourceIndex, text, nullptr, error)) return false;
    scene->setRecordString(text.CStr(), kScenePresetsRow, "Save presets in scene");
    return true;
}

// ---- Sources

namespace {

ReadOutcome ReadSourceImpl(WFPresetStore& store, int i, StrBuf& error) {
    ReadOutcome outcome;
    WFPreset* source = store.Source(i);
    if (!source) return outcome;
    StrBuf path;
    path.AssignC(store.SourceFilename(i));
    // Starts at the current version, so a source that was not read, or a document that names no
    // version, is not sent through the updater.
    double version = kPresetVersion;
    // Kept apart from the caller's error, which may already hold messages of earlier sources;
    // mixed in, they would make this read look lossy.
    StrBuf own;
    if (path.CompareC(store.sceneMarker) == 0) {
        if (SceneHoldsPresets()) outcome.ok = ReadSourceFromScene(source, version, own);
    } else if (path.Length() > 0) {
        outcome.ok = ReadFile(path.CStr(), source, version, own);
        // Success together with a message means that single presets were dropped.
        if (outcome.ok && own.Length() > 0) {
            outcome.lossy = true;
            NoteLossyRead(path.CStr());
        }
    }
    error.Append(own);
    // The path belongs to the source node that was just filled, so it is put back if the read
    // changed it; otherwise later saves would go elsewhere.
    if (path.CompareC(store.SourceFilename(i)) != 0) store.SetSourceFilename(i, path.CStr());
    // A document of version 1.5 is updated, one of 1.8125 is not. Source 0 is left as read
    // whatever its version.
    if (outcome.ok && version < kPresetVersion && i != 0) {
        PresetUpdater updater;
        updater.Run(source, i, version);
    }
    return outcome;
}

int AddLibraryImpl(WFPresetStore& store, const char* name, const char* path, StrBuf& error, ReadOutcome* outcome) {
    StrBuf sourceName;
    if (name) {
        sourceName.AssignC(name);
    } else {
        StrBuf whole;
        whole.AssignC(path ? path : "");
        whole.SplitPath(nullptr, nullptr, &sourceName, nullptr);
    }
    // Taken before the node is added, so it is the index the new source will have.
    const int index = store.SourceCount();
    WFPreset* node = new WFPreset();
    node->SetName(sourceName.CStr());
    store.root.SetLocked(0);
    store.root.AddChild(node);
    store.root.SetLocked(1);
    // Must come before the read, which takes the path from the node. A null path means the scene,
    // while an empty one means no storage.
    store.SetSourceFilename(index, path ? path : store.sceneMarker);
    StrBuf own;
    ReadOutcome read = ReadSourceImpl(store, index, own);
    if (outcome) *outcome = read;
    if (own.Length() > 0) {
        error.Append(sourceName);
        error.AppendC(": ");
        error.Append(own);
        error.AppendChar('\n');
    }
    // The source stays in the list even when its read failed, which keeps the fixed positions 0 to
    // 3 valid.
    return index;
}

}  // namespace

bool WFPresetStore::LoadLibraries(StrBuf& error) {
    StrBuf builtin = JoinFolder(ProgramFolder(), kBuiltinPresetsFile);
    AddLibrary("Built-in", builtin.CStr(), error);
    Prefs::SetDefaults();
    SetSourceLocked(0, 1);

    StrBuf facility;
    if (const char* env = EnvPath(kFacilityPresetsEnv))
        facility.AssignC(env);
    else
        facility = JoinFolder(ProgramFolder(), kFacilityPresetsFile);
    AddLibrary("Facility", facility.CStr(), error);
    // An empty facility library is left empty, so that FillUserLibrary can tell it has nothing to
    // offer and use the built-in presets.
    if (Source(1)->ChildCount() > 0) Prefs::CompleteSource(1);
    SetSourceLocked(1, 1);

    StrBuf user;
    if (const char* env = EnvPath(kUserPresetsEnv))
        user.AssignC(env);
    else
        user = JoinFolder(UserFolder(), kUserPresetsFile);
    ReadOutcome userRead;
    AddLibraryImpl(*this, "User", user.CStr(), error, &userRead);
    if (Source(2)->ChildCount() == 0) {
        userLibraryWasEmpty = 1;
        // A file whose presets were all dropped also comes here with ok set; its path is already
        // marked, so SaveSource copies it before writing the new library.
        if (userRead.ok || user.Length() == 0 || NothingToKeep(user.CStr())) {
            // First start, or a library with nothing in it.
            FillUserLibrary();
            StrBuf own;
            if (!SaveSource(2, own)) {
                error.AppendC("User: ");
                error.Append(own);
                error.AppendChar('\n');
            }
        } else {
            // A library that exists but cannot be read is never replaced: it is kept under a
            // dated name and this run works from the facility or built-in presets.
            std::string bad = DatedName(user.CStr(), "bad");
            std::error_code ec;
            fs::rename(user.CStr(), bad, ec);
            StrBuf message;
            if (ec) {
                message.Format(
                    "The user preset library %s could not be read, nor renamed (%s); it will not be "
                    "written this session.",
                    user.CStr(), ec.message().c_str());
                // With an empty path SaveSource returns early, which keeps the unreadable file
                // untouched.
                SetSourceFilename(2, "");
            } else {
                message.Format("The user preset library %s could not be read; it was kept as %s.", user.CStr(),
                               bad.c_str());
            }
            LogError(message);
            error.AppendC("User: ");
            error.Append(message);
            error.AppendChar('\n');
            FillUserLibrary();
        }
    }
    CreateGlobalPrefs(2);
    Prefs::CompleteSource(2);
    SetSourceLocked(2, 0);

    AddLibrary("Scene", nullptr, error);
    // Needs sources 0 to 2 in place, since the scene's starting preset is copied from one of them.
    if (Source(3)->ChildCount() == 0) ApplyCompleteToCurrent();
    Prefs::CompleteSource(3);
    SetSourceLocked(3, 0);

    LoadListedLibraries(error);
    // Stricter than the reads themselves: one dropped preset answers false although its library
    // was loaded.
    return error.Length() == 0;
}

int WFPresetStore::AddLibrary(const char* name, const char* path, StrBuf& error) {
    return AddLibraryImpl(*this, name, path, error, nullptr);
}

bool WFPresetStore::ReadSource(int i, StrBuf& error) { return ReadSourceImpl(*this, i, error).ok; }

bool WFPresetStore::SaveSource(int i, StrBuf& error) {
    if (!Source(i)) return true;
    StrBuf path;
    path.AssignC(SourceFilename(i));
    // The scene record is only updated, not created: a scene that holds no presets yet is skipped
    // as a success.
    if (path.CompareC(sceneMarker) == 0) return SceneHoldsPresets() ? SaveSourceInScene(i, error) : true;
    if (path.Length() == 0) return true;
    StrBuf own;
    // The backup comes first, and when it fails the write is not attempted.
    bool ok = BackupBeforeRewrite(path.CStr(), own) && WriteSourceFile(*this, i, path.CStr(), nullptr, own);
    error.Append(own);
    return ok;
}

// A failed source does not stop the others; their messages gather in error and the answer becomes
// false.
bool WFPresetStore::SaveUnlockedSources(int includeScene, StrBuf& error) {
    bool ok = true;
    for (int i = 0; i < SourceCount(); ++i) {
        if (Source(i)->IsLocked()) continue;
        if (!includeScene && !IsFileSource(i)) continue;
        if (!SaveSource(i, error)) ok = false;
    }
    return ok;
}

// Brings the sources from 4 on in line with the stored list, reusing those already loaded. With A,
// B at 4, 5 and the list B, C: B moves to 4, C is added at 6 and moved to 5, and A, pushed to 6,
// is removed.
void WFPresetStore::LoadListedLibraries(StrBuf& error) {
    if (SourceCount() < 4) return;
    WFPreset* list = CurrentSources();
    if (!list) return;
    // Names and paths are copied first, because the loop below adds and moves sources and should
    // not depend on list staying unchanged meanwhile.
    std::vector<std::pair<StrBuf, StrBuf>> listed;
    for (int k = 0; k < list->ValueCount(); ++k) {
        const WFPValue* value = list->Value(k);
        if (value->Type() != WFPT_STR) continue;
        StrBuf name, path;
        name.AssignC(value->Name());
        path.AssignC(value->Text());
        listed.emplace_back(std::move(name), std::move(path));
    }
    int p = 4;
    for (const auto& [name, path] : listed) {
        // Only sources not yet placed are candidates, so a listed name can neither move one
        // of the first four sources nor take the place of an earlier entry.
        int found = -1;
        for (int j = p; j < SourceCount(); ++j) {
            if (name.CompareC(SourceName(j)) == 0) {
                found = j;
                break;
            }
        }
        // Name and path must both match. The same name with another path is loaded as a new
        // library, and the old one ends up past p.
        if (found >= 0 && path.CompareC(SourceFilename(found)) == 0) {
            root.MoveChild(found, p);
        } else {
            // index is valid only until the move, so completing and locking come before it.
            int index = AddLibrary(name.CStr(), path.CStr(), error);
            Prefs::CompleteSource(index);
            SetSourceLocked(index, 1);
            root.MoveChild(index, p);
        }
        ++p;
    }
    // Backwards, so that a removal does not shift the indices still to be visited.
    for (int i = SourceCount() - 1; i >= p; --i) RemoveSource(i);
}

// Writes the form LoadListedLibraries reads: value name is the source name, text is its path. The
// first four sources are left out because LoadLibraries always adds them itself.
void WFPresetStore::StoreLibraryList() {
    WFPreset* list = CurrentSources();
    if (!list) return;
    list->DeleteAllValues();
    for (int i = 4; i < SourceCount(); ++i)
        list->AddValue(WFPValue::FromText(SourceName(i), SourceFilename(i), WFPT_STR));
}

void WFPresetStore::FillUserLibrary() {
    WFPreset* user = Source(2);
    if (!user) return;
    user->RemoveAllChildren();
    // The facility presets win whenever there are some; otherwise the built-in ones are copied.
    WFPreset* from = Source(1) && Source(1)->ChildCount() > 0 ? Source(1) : Source(0);
    if (!from || from == user) return;
    for (int k = 0; k < from->ChildCount(); ++k) {
        const WFPreset* child = from->Child(k);
        if (std::strcmp(child->Name(), kUpdateInstructions) == 0) continue;
        user->AddChild(WFPreset::Copy(child, 1));
    }
}

void WFPresetStore::ApplyCompleteToCurrent() {
    WFPreset* scene = Source(3);
    if (!scene) return;
    const WFPreset* current = nullptr;
    // User before facility before built-in; the first source with a current complete preset
    // decides. When none has one, the scene is left unchanged.
    for (int s : {2, 1, 0}) {
        const WFPreset* source = Source(s);
        if (!source) continue;
        int k = source->FindCurrentComplete();
        if (k >= 0) {
            current = source->Child(k);
            break;
        }
    }
    if (!current) return;
    WFPreset* copy = WFPreset::Copy(current, 2);
    scene->RemoveAllChildren();
    if (!copy) return;
    copy->RemoveChild(copy->FindLastChildOfType("Preferences"));
    copy->RemoveChild(copy->FindLastChildOfType("SourceLibraryList"));
    scene->AddChild(copy);
}

// Unlike LoadLibraries, an empty scene source is not filled from the other sources here.
bool WFPresetStore::ReloadScenePresets(StrBuf& error) {
    bool ok = ReadSource(3, error);
    if (ok && Source(3) && Source(3)->ChildCount() > 0) Prefs::CompleteSource(3);
    return ok;
}

// Replaces the user presets in memory only; nothing is written until the user source is saved.
bool WFPresetStore::ImportUserLibrary(const char* folder, StrBuf& error) {
    WFPreset* user = Source(2);
    if (!user) return false;
    StrBuf path = JoinFolder(folder, kUserPresetsFile);
    StrBuf saved;
    saved.AssignC(SourceFilename(2));
    double version = kPresetVersion;
    StrBuf own;
    bool ok = ReadFile(path.CStr(), user, version, own);
    error.Append(own);
    // The user source keeps its own path, so that the next save goes to the user's library and not
    // to the imported file.
    if (saved.CompareC(SourceFilename(2)) != 0) SetSourceFilename(2, saved.CStr());
    if (ok && version < kPresetVersion) {
        PresetUpdater updater;
        updater.Run(user, 2, version);
    }
    return ok;
}

// With duplicate names the lowest index wins; -1 when there is none.
int WFPresetStore::FindSource(const char* name) const {
    if (!name) return -1;
    for (int i = 0; i < SourceCount(); ++i)
        if (std::strcmp(SourceName(i), name) == 0) return i;
    return -1;
}

void WFPresetStore::RemoveSource(int index) { root.RemoveChild(index); }

// Never null: a missing source, a missing value or one of another type gives "". Callers that go
// on to change the source copy the text first.
const char* WFPresetStore::SourceFilename(int i) const {
    const WFPreset* source = Source(i);
    const WFPValue* value = source ? source->FindValuePtr(kFilenameValue) : nullptr;
    const char* text = value && value->Type() == WFPT_STR ? value->Text() : nullptr;
    return text ? text : "";
}

void WFPresetStore::SetSourceFilename(int i, const char* text) {
    if (WFPreset* source = Source(i)) source->SetString(kFilenameValue, text ? text : "");
}

void WFPresetStore::SourceDescription(int i, StrBuf& out) const {
    out.AssignC(SourceName(i));
    out.AppendC(" presets from ");
    out.AppendC(SourceFilename(i));
}

// Anything but the scene marker counts as a file source.
bool WFPresetStore::IsFileSource(int i) const { return std::strcmp(SourceFilename(i), sceneMarker) != 0; }

WFPresetStore* CreatePresetStore() {
    WFPresetStore* store = CreateEmptyPresetStore();
    // Filling the sources edits attached presets, which would otherwise be recorded; the matching
    // ResumeUndo must follow the load.
    store->SuppressUndo();
    StrBuf error;
    store->LoadLibraries(error);
    store->ResumeUndo();
    return store;
}
