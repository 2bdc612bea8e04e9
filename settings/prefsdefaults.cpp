#include "settings/prefsdefaults.h"

#include <sys/stat.h>

#include <atomic>
#include <string>

#include "settings/cleanupparams.h"
#include "settings/folders.h"
#include "settings/prefs.h"
#include "settings/preftable.h"
#include "settings/secureprefs.h"
#include "settings/uicolor.h"

namespace {

std::atomic<int> gScreenWidth{1920};

// Defaults that differ from the table's default texts, or stand in for the named constants
// some rows carry instead of a number.
struct IntDefault {
    int id;
    int value;
};
struct DoubleDefault {
    int id;
    double value;
};
struct TextDefault {
    int id;
    const char* value;
};

const IntDefault kIntExceptions[] = {
    {105, 0},   // macDrop
    {505, 2},   // geoRotOrder: "YXZ"
    {264, 4},   // tifUVmap: "Float RGB+nonPMA"
    {503, -1},  // batchOutMode: "(Ask)"
    {414, 1},   // nnGrowth
};

const DoubleDefault kDoubleExceptions[] = {
    {397, 0.002},          // relNearClip
    {398, 10.0},           // relFarClip
    {404, 0.2},            // relOrbdis
    {399, 0.005},          // relTrksiz
    {400, 0.002},          // relKeysiz
    {401, double(0.07f)},  // relCamsiz, kept in single precision
    {402, double(0.02f)},  // relObjsiz, kept in single precision
    {403, 0.01},           // relLitsiz
    {418, 0.0},            // nnSupvMinAmplitude
    {420, 0.0},            // nnSupvSearchFraction
    {421, 0.0},            // nnSupvSpotReduction
};

const TextDefault kTextExceptions[] = {
    {99, "Segoe UI"},   // fontname
    {103, "Tahoma"},    // bigfontname
    {417, "NormSupv"},  // nnSupvModel
    {300, ""},          // defaultImageOutCompression
};

// The ids the preference store defines without a table row.
const IntDefault kStoreIntDefaults[] = {
    {66, 0},  {77, 4106}, {271, 2}, {466, 1}, {500, 23}, {501, 23},    {502, 203}, {334, 22}, {335, 22},
    {336, 2}, {337, 2},   {296, 0}, {387, 0}, {463, 1},  {477, 68050}, {293, 0},   {235, 0},  {51, 0},
};
const DoubleDefault kStoreDoubleDefaults[] = {{48, 15.0}, {49, 1.0}, {50, 5.0}};
const TextDefault kStoreTextDefaults[] = {{512, "gnome-terminal --"}};

constexpr int kFirstCleanupPref = 277;
constexpr int kLastCleanupPref = 283;

// The folder presets in folder-kind order; a null subfolder and text stores the empty text.
struct FolderDefault {
    const char* userSubfolder;  // joined to the user folder
    const char* text;           // stored as it stands
    bool create;
};
const FolderDefault kFolderDefaults[kFolderPresetCount] = {
    {"BatchIn", nullptr, false},
    {"BatchOut", nullptr, false},
    {nullptr, nullptr, false},
    {nullptr, nullptr, false},
    {nullptr, nullptr, false},
    {nullptr, "<QUADOCS>/ExportOut", false},
    {"Previews", nullptr, false},
    {nullptr, nullptr, false},
    {"PhaseLibrary", nullptr, false},
    {nullptr, nullptr, false},
    {"MeshDeDupe", nullptr, true},
    {"SubImage Upload", nullptr, false},
    {"PrepSetLibrary", nullptr, true},
    {nullptr, "<SCENEDIR>/MaskML/<SHOTNAME>_<MASKLAYER>_<STARTFRAME>.png", false},
    {nullptr, "<EXPORTS>/<SHOTNAME>", false},
    {nullptr, nullptr, false},
};

template <typename T, size_t N>
const T* FindException(const T (&table)[N], int id) {
    for (const T& row : table)
        if (row.id == id) return &row;
    return nullptr;
}

// The screen-dependent defaults; nothing for other ids.
bool ScreenDefault(int id, int widthOnce, int& value) {
    const bool wide = widthOnce > 1300;
    switch (id) {
    case 30: value = wide ? 2 : 0; return true;                           // thicker
    case 456: value = wide ? 2 : 1; return true;                          // thicker_2x
    case 53: value = wide ? 1 : 0; return true;                           // widetrkvu
    case 94: value = wide ? 1 : 0; return true;                           // phzwidrim
    case 340:                                                             // handleSize
    case 362: value = PrimaryScreenWidth() >= 3000 ? 3 : 2; return true;  // handleSlop
    case 363: value = PrimaryScreenWidth() >= 3000 ? 5 : 4; return true;  // hitlineTOL
    default: return false;
    }
}

void StoreTableDefaults(Prefs& prefs) {
    const int width = PrimaryScreenWidth();
    const PrefDef* rows = PrefDefs();
    for (int r = 0; r < PrefDefCount(); ++r) {
        const PrefDef& row = rows[r];
        const int id = row.id;
        if (id < 0) continue;
        if (id >= kFirstCleanupPref && id <= kLastCleanupPref) {
            if (id == kFirstCleanupPref) CleanupParams().SaveToPrefs(prefs);
            continue;
        }
        int screenValue = 0;
        if (ScreenDefault(id, width, screenValue)) {
            prefs.SetInt(screenValue, id);
        } else if (const IntDefault* e = FindException(kIntExceptions, id)) {
            prefs.SetInt(e->value, id);
        } else if (const DoubleDefault* e = FindException(kDoubleExceptions, id)) {
            prefs.SetDouble(e->value, id);
        } else if (const TextDefault* e = FindException(kTextExceptions, id)) {
            prefs.SetString(e->value, id);
        } else if (std::optional<PrefStored> v = PrefDefaultValue(row)) {
            switch (row.kind) {
            case PK_INT:
            case PK_CHECK:
            case PK_CHOICE:
                if (v->type == PrefStored::Int) prefs.SetInt(v->i, id);
                break;
            case PK_DOUBLE:
            case PK_ANGLE:
                if (v->type == PrefStored::Double) prefs.SetDouble(v->d, id);
                break;
            case PK_TEXT:
            case PK_MODEL:
            case PK_COMPRESSION:
                // The default text is the row's whole text, so it stays NUL-terminated.
                if (v->type == PrefStored::Text) prefs.SetString(row.dflt, id);
                break;
            default: break;
            }
        }
    }
    for (const IntDefault& d : kStoreIntDefaults) prefs.SetInt(d.value, d.id);
    for (const DoubleDefault& d : kStoreDoubleDefaults) prefs.SetDouble(d.value, d.id);
    for (const TextDefault& d : kStoreTextDefaults) prefs.SetString(d.value, d.id);
}

// All-zero permissions with a seal that verifies on this machine.
void StoreSecureDefaults(Prefs& prefs) {
    for (int id = kFirstSecurePref; id <= kLastSecurePermission; ++id) prefs.SetIntUnchecked(0, id);
    prefs.SetString("", kSecureSignaturePref);
    SecurePrefs seal(prefs);  // loads the zeros just stored
    seal.StoreSigned();
}

void StoreFolderDefaults(Prefs& prefs) {
    std::string user = UserFolder() ? UserFolder() : "";
    while (user.size() > 1 && user.back() == '/') user.pop_back();
    for (int kind = 0; kind < kFolderPresetCount; ++kind) {
        const FolderDefault& f = kFolderDefaults[kind];
        std::string text = f.text ? f.text : "";
        if (f.userSubfolder) {
            // Without a user folder a relative name is stored and nothing is created in
            // whatever the working folder happens to be.
            text = user.empty() ? std::string(f.userSubfolder) : user + "/" + f.userSubfolder;
            if (f.create && !user.empty()) (void)mkdir(text.c_str(), 0777);  // a failure shows at first use
        }
        prefs.SetFolderPreset(FolderPresetName(kind), text.c_str());
    }
}

void StoreColorDefaults(Prefs& prefs) {
    for (int r = 0; r < UIColorCatalogCount(); ++r) {
        const UIColorDef& row = UIColorCatalogRow(r);
        prefs.SetColor(int(row.defaultColor & 0xFFFFFF), row.index);
    }
}

}  // namespace

int PrimaryScreenWidth() { return gScreenWidth.load(std::memory_order_relaxed); }
void SetPrimaryScreenWidth(int pixels) { gScreenWidth.store(pixels, std::memory_order_relaxed); }

void Prefs::SetDefaults() {
    Prefs prefs(0);
    Prefs::BeginChange();
    prefs.EnsureGroups();
    StoreTableDefaults(prefs);
    StoreSecureDefaults(prefs);
    StoreFolderDefaults(prefs);
    StoreColorDefaults(prefs);
    prefs.EndChange("Reset Preferences");
}

void Prefs::CompleteSource(int source) {
    {
        Prefs prefs(source);
        (void)prefs.UpdateFromBuiltIn();
    }
    if (source == 2) DefaultRamCache();
}
