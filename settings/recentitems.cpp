// Changes of the recent-item lists kept in the user source. Apart from the store, since a
// change saves the user library and saving belongs with the libraries.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/preftable.h"
#include "settings/presetstore.h"
#include "settings/secureprefs.h"
#include "settings/uicolor.h"
#include "settings/undoprefs.h"

namespace {

const char* Safe(const char* text) { return text ? text : ""; }

}  // namespace

// ---- Recent-item lists

namespace {

constexpr const char* kMruFilesNode = "MRU Quarvelin Files";
constexpr const char* kMruExportersNode = "MRU Exporters";
constexpr const char* kMruScriptsNode = "MRU Scripts";
// These are preference ids, not limits; MruAdd reads the current maximum length through them.
constexpr int kMruFileCountPref = 87;
constexpr int kMruExportCountPref = 88;
constexpr int kMruScriptCountPref = 318;

// Formats into local buffers, as gmtime_r needs no shared one. The fields have fixed widths and
// run from year to second, so stamps order by time when compared as text.
void UtcStamp(StrBuf& out) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    out.AssignN(text, int(n));
}

}  // namespace

// An entry is a value whose name is the entry itself and whose text is the time of its last use,
// newest at index 0. Deleting the old value by name before the insert moves a repeated entry to
// the front: adding B to A, B, C gives B, A, C. The tail is then cut, so a maximum of 2 leaves B,
// A, and a maximum of 0 or less empties the list.
void MruAdd(const char* nodeName, const char* type, const char* entry, int countId) {
    WFPresetStore* store = PresetStore();
    if (!store) return;
    // Read before a change opens, so that a missing preference object leaves nothing held.
    const int maxCount = GetPrefs().GetInt(countId);
    // When a change is already open, the edit joins it, and whoever opened it accepts or cancels
    // it. A change opened here has to be closed on every way out, which is why the early return
    // below cancels it.
    const bool began = !Prefs::IsChanging();
    if (began) Prefs::BeginChange();
    WFPreset* list = store->MostRecentList(nodeName, type);
    if (!list || list->IsLocked()) {
        if (began) Prefs::CancelChange();
        return;
    }
    entry = Safe(entry);
    list->DeleteValueByName(entry);
    StrBuf stamp;
    UtcStamp(stamp);
    list->InsertValue(0, WFPValue::FromText(entry, stamp.CStr(), WFPT_STR));
    while (list->values.count > 0 && list->values.count > maxCount) list->DeleteValue(list->values.count - 1);
    if (began) {
        StrBuf name;
        name.Format("Update %s", Safe(type));
        store->Accept(name.CStr());
    }
    // Saved whether or not this call began the change; a failed save is not this caller's.
    StrBuf error;
    store->SaveSource(2, error);
}

// Follows the same rule as MruAdd on who closes the change, but does not call SaveSource itself.
void MruClear(const char* nodeName, const char* type) {
    WFPresetStore* store = PresetStore();
    if (!store) return;
    const bool began = !Prefs::IsChanging();
    if (began) Prefs::BeginChange();
    WFPreset* list = store->MostRecentList(nodeName, type);
    if (!list || list->IsLocked()) {
        if (began) Prefs::CancelChange();
        return;
    }
    list->DeleteAllValues();
    if (began) store->Accept("Clear MRU data");
}

void MruDropSceneFile(const char* entry) {
    WFPresetStore* store = PresetStore();
    WFPreset* list = FindMruList(kMruFilesType);
    // Tested before the change opens, so this early return has nothing to cancel.
    if (!store || !list || list->IsLocked()) return;
    Prefs::BeginChange();
    list->DeleteValueByName(Safe(entry));
    store->Accept("Drop old MRU");
}

// Each wrapper binds the generic functions to one list. The node name, type and length preference
// passed together must belong to the same list, or entries would land in one list and be cut by
// the limit of another.
int32_t MruFileCount() { return MruCount(kMruFilesType); }
void MruFile(StrBuf& out, int i) { MruEntry(out, kMruFilesType, i); }
void MruAddFile(const char* path) { MruAdd(kMruFilesNode, kMruFilesType, path, kMruFileCountPref); }
void MruClearFiles() { MruClear(kMruFilesNode, kMruFilesType); }
int32_t MruExporterCount() { return MruCount(kMruExportersType); }
void MruExporter(StrBuf& out, int i) { MruEntry(out, kMruExportersType, i); }
void MruAddExporter(const char* name) { MruAdd(kMruExportersNode, kMruExportersType, name, kMruExportCountPref); }
void MruClearExporters() { MruClear(kMruExportersNode, kMruExportersType); }
void MruScript(StrBuf& out, int i) { MruEntry(out, kMruScriptsType, i); }
void MruAddScript(const char* name) { MruAdd(kMruScriptsNode, kMruScriptsType, name, kMruScriptCountPref); }
void MruClearScripts() { MruClear(kMruScriptsNode, kMruScriptsType); }

// An item of a list preference; the recent-item lists save the user library.
void Prefs::SetListItem(const char* text, int id, int kind) {
    // For the recent-item lists, setting an item means adding it at the front; kind is not a
    // position there and is ignored. Ids without a case do nothing.
    switch (id) {
    case PREF_MRU_FILES: MruAddFile(text); break;
    case PREF_MRU_EXPORTS: MruAddExporter(text); break;
    case PREF_MRU_SCRIPTS: MruAddScript(text); break;
    case PREF_FOLDERS:
        // kind picks the folder, so it is checked against the count before it is turned into a
        // name.
        if (kind >= 0 && kind < kFolderPresetCount) SetFolderPreset(FolderPresetName(kind), text);
        break;
    default: break;
    }
}
