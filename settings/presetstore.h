#pragma once
// The preset store: the one owner of the preset tree (root and sources), the registry of
// attached nodes by uid, the undo holder of the tree, the change signals sent after every
// accepted change, undo and redo, and the lookups of the well-known nodes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/dynarray.h"
#include "base/signaller.h"
#include "base/strbuf.h"
#include "settings/presetundo.h"

// ---- Signals

// Change kinds.
enum PresetChangeKind : int32_t {
    PCK_CHANGED = 0,
    PCK_ADDED = 1,
    PCK_DELETED = 2,
    PCK_MOVED = 3,
    PCK_LOCKED = 4,
    PCK_UNLOCKED = 5,
    PCK_METADATA = 7,
    PCK_SOURCE_ADDED = 8,
    PCK_SOURCE_REMOVED = 9,
    PCK_SOURCE_RELOADED = 10,
    PCK_VALUES_ADDED = 11,
    PCK_VALUES_DELETED = 12,
    PCK_VALUES_CHANGED = 13,
    PCK_UNDO = 14,
    PCK_REDO = 15,
};

// The default name of a change kind ("Preset added" ...); "Preset changed" for 0, 6 and others.
const char* PresetChangeText(int kind);

// The key of the preset-change signal, distinct from every other signal key.
uint64_t PresetChangeSignalKey();

// ---- Registered preset types

// A registered preset type, kept in a process-wide list, newest first.
class WFPTypeBase {
public:
    WFPTypeBase();
    virtual ~WFPTypeBase();
    WFPTypeBase(const WFPTypeBase&) = delete;
    WFPTypeBase& operator=(const WFPTypeBase&) = delete;

    virtual const char* Name() const = 0;
    virtual void* ApplyToNode(WFPreset* node, void* argument) = 0;
    virtual void* Answer(void* argument) = 0;

    WFPTypeBase* next = nullptr;
};

WFPTypeBase* FindPresetType(const char* name);
// The type named by the node's type, then its ApplyToNode; null without such a type.
void* FindPresetTypeOf(WFPreset* node, void* argument);
void* AskPresetType(const char* name, void* argument);

// ---- The store

class WFPresetStore : public WFPUndoBase, public Signaller {
public:
    WFPresetStore();
    ~WFPresetStore() override;

    // Signalling forms of the holder's operations.
    void Accept(const char* changeName) override;
    void DlgAccept(const char* changeName) override;
    void Undo(int flag) override;
    void Redo() override;

    // ---- Libraries (presetlibrary.cpp)

    // Loads the built-in, facility, user, scene and listed libraries.
    bool LoadLibraries(StrBuf& error);
    // Appends a new source (name null: the name part of path; path null: the scene marker)
    // and reads it; a read failure adds "<name>: <message>\n" to error. Answers its index.
    int AddLibrary(const char* name, const char* path, StrBuf& error);
    // Reads source i from its filename; true on success (and when there is nothing to read).
    bool ReadSource(int i, StrBuf& error);
    // Writes source i to its filename; true on success (and when there is nothing to write).
    bool SaveSource(int i, StrBuf& error);
    // SaveSource of every unlocked source; the scene source only when includeScene is set.
    bool SaveUnlockedSources(int includeScene, StrBuf& error);
    // Makes sources 4 and above match the library list.
    void LoadListedLibraries(StrBuf& error);
    // Rewrites the library list from sources 4 and above.
    void StoreLibraryList();
    // Fills the user source from the facility library, else the built-in one.
    void FillUserLibrary();
    // Gives the scene source a copy of the current complete preset of the user, facility or
    // built-in source.
    void ApplyCompleteToCurrent();
    // ReadSource(3), then completes the scene's preferences when it has children.
    bool ReloadScenePresets(StrBuf& error);
    // Reads folder + "user_presets.json" into the user source.
    bool ImportUserLibrary(const char* folder, StrBuf& error);
    // The first source of that name, -1 when none.
    int FindSource(const char* name) const;
    void RemoveSource(int index);
    // The source's "filename" value; "" when there is none.
    const char* SourceFilename(int i) const;
    void SetSourceFilename(int i, const char* text);
    // "<name> presets from <filename>".
    void SourceDescription(int i, StrBuf& out) const;
    // Whether source i is stored in a file (a filename that is not the scene marker).
    bool IsFileSource(int i) const;

    // Registry.
    void Register(WFPreset* node);
    void Unregister(WFPreset* node);
    WFPreset* FindByUid(int64_t uid) const;

    // Sources and well-known nodes. Creation happens only inside an open change or while
    // undo recording is suppressed.
    bool CreationAllowed() const { return holding != 0 || suppress > 0; }
    int SourceCount() const { return root.children.count; }
    WFPreset* Source(int i) const { return root.Child(i); }
    const char* SourceName(int i) const;
    WFPreset* Root() { return &root; }
    void SetSourceLocked(int i, int flag);
    WFPreset* CurrentComplete(int i);
    WFPreset* FindOrAddNamed(WFPreset* node, const char* name, const char* type);
    WFPreset* FindOrAddChild(WFPreset* node, const char* name, const char* type, int noCreate);
    WFPreset* PreferencesNode(int i);
    WFPreset* FolderPreferences(int i);
    WFPreset* CurrentSources();
    WFPreset* MostRecentList(const char* displayName, const char* type);
    WFPreset* FindOrAddMRU(const char* name, const char* group, int noCreate);
    WFPreset* FindOrAddGroupChild(int i, const char* name, const char* group, int noCreate);
    // Always creates when missing, open change or not.
    WFPreset* FindOrAddSceneSetting(const char* name, const char* type);
    // The caller owns the nodes appended.
    int CollectScenePresets(PresetList& list);
    WFPreset* SceneValuesOfType(const char* type);
    // Among registered nodes of sources 0-3 with this name and type: highest source, then
    // largest uid.
    WFPreset* FindBestNamed(const char* name, const char* type) const;
    WFPreset* FindByPath(const char* path);
    void CollectAllOfTypeShallow(const char* type, PresetList& list);

    // Value getters by uid; false for a missing node or value.
    int GetValueType(int64_t uid, const char* name) const;
    bool GetInt(int64_t uid, const char* name, int& out) const;
    bool GetInt(int64_t uid, const StrBuf& name, int& out) const { return GetInt(uid, name.CStr(), out); }
    bool GetRaw64(int64_t uid, const char* name, int64_t& out) const;
    bool GetText(int64_t uid, const char* name, StrBuf& out) const;
    bool GetText(int64_t uid, const StrBuf& name, StrBuf& out) const { return GetText(uid, name.CStr(), out); }

    // Unless the child's parent is locked, replaces the child by newChild (owned from here).
    void ReplaceChildIn(WFPreset* child, WFPreset* newChild);

    // Packed colour of palette entry i modulo 16.
    static int PaletteColour(int i);

    // Accepts the open change named by its message (or PresetChangeText of its kind), then
    // signals it.
    void CommitChange(const PresetChange& change);
    // Calls every preset-change handler with its own copy; false when nobody listens.
    bool Signal(const PresetChange& change);

    bool CompareByUid(int64_t uid1, int64_t uid2, int flags, std::vector<StrBuf>* messages) const;

    WFPreset root;
    DynArray<WFPreset*> registry;
    int32_t userLibraryWasEmpty = 0;
    const char* sceneMarker = "<QUAI>";

private:
    WFPreset* FindOrAddNamedImpl(WFPreset* node, const char* name, const char* type, bool force);
    int RegistryIndex(int64_t uid) const;
};

// Makes the process-wide store (replacing any earlier one) and loads the libraries with undo
// recording suppressed.
WFPresetStore* CreatePresetStore();
// Destroys the process-wide store.
void DestroyPresetStore();
// Makes the process-wide store (replacing any earlier one) with no sources and loads
// nothing; for callers that build the sources themselves.
WFPresetStore* CreateEmptyPresetStore();
// The process-wide store, or null.
WFPresetStore* PresetStore();
// The process-wide store; throws std::logic_error "Preset store not initialised" without one.
WFPresetStore& GetPresetStore();

// The system clipboard's text; this system has no clipboard, so always null.
const char* GetClipboardText();

// ---- Recent-item lists, kept in the user source, newest first

// The list node types.
inline constexpr const char* kMruFilesType = "MRUQuarvelinFiles";
inline constexpr const char* kMruExportersType = "MRUExporters";
inline constexpr const char* kMruScriptsType = "MRUScripts";

// The list node of that type in the user source, never created; null without one.
WFPreset* FindMruList(const char* type);
// The number of entries; 0 without the list node.
int32_t MruCount(const char* type);
// The name of entry i (i below the count); "" without the list node.
void MruEntry(StrBuf& out, const char* type, int i);
// Puts entry at the front with the current UTC time, trims the list to the count preference
// and saves the user source.
void MruAdd(const char* nodeName, const char* type, const char* entry, int countId);
// Empties the list.
void MruClear(const char* nodeName, const char* type);
// Removes one recent scene file.
void MruDropSceneFile(const char* entry);
inline void DropRecentSceneFile(const char* entry) { MruDropSceneFile(entry); }

int32_t MruFileCount();
void MruFile(StrBuf& out, int i);
void MruAddFile(const char* path);
void MruClearFiles();
int32_t MruExporterCount();
void MruExporter(StrBuf& out, int i);
void MruAddExporter(const char* name);
void MruClearExporters();
void MruScript(StrBuf& out, int i);
void MruAddScript(const char* name);
void MruClearScripts();
