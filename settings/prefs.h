#pragma once
// The preferences: the ids with a meaning of their own, the preference store over one preset
// source, and the process-wide preferences. Defined with the preset store (presetstore.cpp),
// the defaults (prefsdefaults.cpp), the Secure group (secureprefs.cpp) and the start-up values
// (startupvalues.cpp).

#include <cstdint>

#include "base/dynarray.h"
#include "base/strbuf.h"

class WFPreset;
class WFPValue;

// Preference ids with a meaning of their own to the store.
enum PrefListId : int32_t {
    PREF_UICOLORS = 0,      // the interface colours
    PREF_MRU_FILES = 8,     // recent scene files
    PREF_FOLDERS = 15,      // folder presets
    PREF_MRU_EXPORTS = 33,  // recent exporters
    PREF_MRU_SCRIPTS = 319  // recent scripts
};

// The Secure preferences: eight permissions and the signature that seals them.
constexpr int kFirstSecurePref = 522;
constexpr int kLastSecurePermission = 529;
constexpr int kSecureSignaturePref = 530;
// The highest preference id.
constexpr int kHighestPrefId = 530;
// Folder kinds 0 to 15 of the folder presets.
constexpr int kFolderPresetCount = 16;
// The name folder kind `kind` is stored under ("Batch In" ...); null outside 0-15.
const char* FolderPresetName(int kind);

// One preference id as the store knows it.
struct PrefEntry {
    int16_t group = -1;     // index into the group names; -1: not defined
    int16_t position = -1;  // place among its group's definitions; -1 for the list groups
    const char* label = nullptr;
    const char* help = nullptr;
};

// The preference store over one preset source: it keeps no values of its own but maps each
// id to a group node and a value label in the preset tree, where the values live (numbers as
// dbl, texts as str). Writes do nothing without the group node (made only while the store
// allows creation) or when it is locked; reads of anything missing give 0, 0.0 or "".
class Prefs {
public:
    // The index of the preferences of source (0 built-in, 1 facility, 2 user, 3 scene).
    explicit Prefs(int source);
    ~Prefs();
    Prefs(const Prefs&) = delete;
    Prefs& operator=(const Prefs&) = delete;

    // ---- Reading. A value of the wrong type, or a number outside the definition's range,
    // reads as the built-in source's value (0 or "" when that is no better).

    // Secure ids read 0 unless the Secure group's signature verifies.
    int32_t GetInt(int id);
    // The stored number rounded to the nearest integer (halves to even).
    int32_t GetIntUnchecked(int id);
    // Reads the process-wide preferences, whichever object it is called on.
    double GetDouble(int id);
    void GetString(StrBuf& out, int id);
    // 4 a number, 5 a text, 0 otherwise.
    int32_t ValueKind(int id);
    const char* Label(int id) const;
    const char* Help(int id) const;

    // ---- Changing

    // Secure ids are refused and logged.
    void SetInt(int value, int id);
    void SetIntUnchecked(int value, int id);
    // Changes one Secure permission and signs the group again (secureprefs.cpp).
    void SetSecureInt(int value, int id);
    void SetDouble(double value, int id);
    void SetString(const char* text, int id);

    // ---- Changes through the preset store's undo holder

    static void BeginChange();
    // Accepts the open change as name ("Preset values changed" when empty) and signals it for
    // the preferences node.
    void EndChange(const char* name);
    static int32_t IsChanging();
    static void ContinueChange(const char* name);
    static void CancelChange();
    static void MarkChange();
    static void RevertToMark();
    static void DlgAcceptChange(const char* text);

    // ---- Groups and definitions

    int32_t GroupIndex(const char* name) const;
    // Made when missing while the store allows creation; null for an undefined id.
    WFPreset* GroupNode(int id);
    // -1 when absent.
    int32_t ValueIndex(const WFPreset* groupNode, int id) const;
    void EnsureGroups();
    // The preferences node of the source, made while creation is allowed.
    WFPreset* PreferencesNode();

    // ---- List preferences

    // 3 the colours (id 0), 5 the text lists (8, 15, 33, 319), else 0.
    int32_t ListKind(int id) const;
    int32_t ListCount(int id);
    int32_t GetColor(int index);
    void SetColor(int value, int index);
    void GetFolderPreset(StrBuf& out, int id, int kind);
    void SetFolderPreset(const char* name, const char* text);
    void SetListItem(const char* text, int id, int kind);
    void RemoveFolderEntries(int count, int id, int index);

    // ---- Preference sources

    // Brings this source's preferences in line with the built-in source; 1 on success.
    int32_t UpdateFromBuiltIn();
    // Replaces this source's groups by copies of those of another source; 1 on success.
    int32_t CopyFromSource(int fromSource);

    // ---- Defined with the defaults and start-up values (prefsdefaults.cpp, startupvalues.cpp)

    // Writes every default into the built-in source as one change "Reset Preferences".
    static void SetDefaults();
    // Completes a loaded source from the built-in one (and, for the user source, applies the
    // default RAM cache and the start-up values).
    static void CompleteSource(int source);
    // The start-up snapshot, the default RAM cache and the frame-memory budget.
    static void DefaultRamCache();

    int32_t source;
    DynArray<PrefEntry> entries;
    DynArray<const char*> groupNames;
    IntVec groupSizes;
    int32_t secureGroup = -1;
    // Colour index -> row of the interface colour catalogue, -1 where none.
    IntVec colorMap;

private:
    const PrefEntry* Entry(int id) const;
    void Define(int group, int id, const char* label, const char* help);
    WFPreset* FindPreferencesNode(int fromSource, bool create);
    WFPreset* GroupNodeAt(int fromSource, int group, bool create);
    const WFPValue* FindStored(int fromSource, int id);
    // The stored value when it has the type and range the definition wants, else the
    // built-in source's when that does, else null.
    const WFPValue* Checked(int id, int wantType);
    double ReadDouble(int id);
    void Store(int id, WFPValue* value);
};

// The process-wide preferences (of the user source). GetPrefs throws std::logic_error
// "Prefs not initialised" when there are none.
Prefs& GetPrefs();
Prefs* GetPrefsUnchecked();
// Replaces the process-wide preferences by new ones over source (an earlier object is
// destroyed first).
Prefs& CreateGlobalPrefs(int source = 2);
void DestroyGlobalPrefs();
