/*
 * Keeps the layout and settings of view windows as entries under the preset store's "Viewport
 * Settings" node, one child node per window with typed, named values. Entries are looked up by
 * menu id plus instance or secondary name, or by the window pointer stored in their HWND value. A
 * WindowStateHandle binds to one entry, reads and writes its values, and on Release commits the
 * change if it was the one that locked the store. A WindowStateChangeGroup does the same around a
 * whole operation, so handles bound inside it leave the commit to the group. The last part turns
 * old text records into entries and chooses, when a scene loads, which saved set becomes current.
 */
#include "ui/windowstate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/dialogwindow.h"
#include "scene/nodetree/scene.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "settings/presetvalue.h"
#include "ui/displaydpi.h"
#include "ui/monitorlist.h"

namespace {

struct CommandName {
    int id;
    const char* name;
};

// The ids are not sorted, so lookups scan from the start and return a position in this table;
// reordering rows changes what CommandIndex answers. The names also become node names through
// EntryName.
constexpr CommandName kCommands[] = {
    {1238, "Advanced Features"},
    {2387, "Tonvale View"},
    {2296, "Solver Settings"},
    {1160, "Solver Monitor"},
    {242, "Tessorn Cancellable Progress"},
    {250, "Tonvale Dialog"},
    {155, "Image Preprocessor"},
    {265, "Presets Manager"},
    {113, "Preferences"},
    {40496, "Multiple-Export Configuration"},
    {40002, "Main User Interface"},
    {40292, "Scene Settings"},
    {40288, "Graph Editor Approximate Dialog"},
    {40254, "Graph Editor Value Dialog"},
    {40615, "Advanced Lens"},
    {40611, "Coordinates View"},
    {40703, "Coalesce Closest"},
    {40396, "Tandrel View"},
    {40543, "Edit Notes"},
    {40431, "Path Filtering"},
    {40308, "Fine Tune"},
    {40268, "Graph Editor"},
    {40741, "Green Screen"},
    {40585, "Hierarchy View"},
    {40836, "Geometry Constraints"},
    {40248, "Hold Preparation Tool"},
    {40376, "Perspective View"},
    {40612, "Phase View"},
    {40243, "Solver Locking"},
    {40613, "Solver Output View"},
    {40245, "Torvane Editing"},
    {40526, "Vennora"},
    {40348, "Texture Panel"},
    {40751, "Vertex Cache"},
    {40131, "Perspective Preview"},
    {40034, "Edit Shot"},
    {40498, "Edit Survey Shot"},
    {40147, "Image Preprocessor Holder"},
    {40722, "Image Preprocessor Presets"},
    {40661, "ViewShift"},
    {40335, "Stereo Locking"},
    {40321, "Tracker Cleanup"},
    {40232, "Coalesce Trackers"},
    {40220, "Many More Trackers"},
    {40012, "3-D Viewport"},
    {40231, "Camera View"},
    {40293, "Time Bar"},
    {40079, "Content View"},
    {40501, "Script"},
    {40319, "Script Bar"},
    {40812, "Manipulator Properties"},
    {40816, "ML Head Pose"},
    {40062, "Viewport Layout Manager"},
};

// Names that survive RemoveViewSettings and a placements-only copy. A value that must outlast a
// save of the view has to be listed here, because anything else in the entry is deleted.
constexpr const char* kPlacementKeys[] = {"placement",      "monitor", "usable",         "dpi",
                                          "windowstate",    "MenuID",  "InstanceNumber", "PrimaryPanel",
                                          "SecondaryPanel", "HWND",    "FloatingState",  "SecondaryName"};

// The set that the window functions work on, and the one ViewportSettings takes for a negative set
// number.
constexpr int kCurrentSet = 3;
constexpr int kMainWindowMenu = 40002;
constexpr int kVennoraMenu = 40526;
constexpr int kScriptMenu = 40501;
constexpr int kScriptBarMenu = 40319;
constexpr int kContentViewMenu = 40079;
constexpr int kOldPhaseViewMenu = 40480;
constexpr int kPhaseViewMenu = 40612;
constexpr int kWindowStateChange = 13;  // the store's change kind for a window-state entry
// Mode 0 turns the load and the closing of floating windows off, mode 3 takes the state from the
// scene, and mode 2 does so only when the scene was saved on this workstation.
constexpr int kPrefVucacheMode = 332;
constexpr int kPrefPlacementsOnly = 333;
constexpr const char* kEntryType = "Viewport Setting";

int PrefOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

// A window is stored as its pointer in 64 bits. Such a number can outlive the window, which is why
// EntryWindow asks IsWindow before handing it back.
int64_t HandleOf(const Window* window) { return int64_t(reinterpret_cast<intptr_t>(window)); }

// The value of that name and type; -1 when none.
int FindTyped(const WFPreset* node, const char* name, int type) {
    // A null node is answered with -1, so the readers built on this fall back to their defaults
    // for a missing entry without testing it themselves.
    if (!node || !name) return -1;
    for (int i = 0; i < node->ValueCount(); ++i) {
        const WFPValue* v = node->Value(i);
        // Name and type must both match, so one name can carry two values of different types. A
        // number written by SetInt64 is not found by GetInt, which looks for a WFPT_DBL.
        if (v->Type() == type && std::strcmp(v->Name(), name) == 0) return i;
    }
    return -1;
}

const WFPValue* Typed(const WFPreset* node, const char* name, int type) {
    const int i = FindTyped(node, name, type);
    return i < 0 ? nullptr : node->Value(i);
}

// Integers live in the entry as doubles. Searches pass INT32_MIN as the fallback so that an entry
// lacking the value does not match an ordinary id or instance.
int EntryInt(const WFPreset* e, const char* name, int fallback) {
    const WFPValue* v = Typed(e, name, WFPT_DBL);
    return v ? v->AsInt() : fallback;
}

std::string EntryText(const WFPreset* e, const char* name) {
    const WFPValue* v = Typed(e, name, WFPT_STR);
    return v && v->Text() ? v->Text() : "";
}

// The live window of an entry; null when it is none or no longer a window.
Window* EntryWindow(const WFPreset* e) {
    const WFPValue* v = Typed(e, "HWND", WFPT_HWND);
    auto* w = v ? reinterpret_cast<Window*>(intptr_t(v->Raw64())) : nullptr;
    return IsWindow(w) ? w : nullptr;
}

// ---- Locale-free, saturating reading of old texts

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

// The next run of non-blanks; empty at the end.
std::string NextToken(const char*& p) {
    // Moves the caller's pointer past the token, so repeated calls walk the text; at its end they
    // keep returning an empty string.
    p = SkipBlanks(p);
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    return std::string(start, p);
}

// Reads the leading digits and ignores what follows: "12abc" gives 12 and text without digits
// gives 0. A value too large is held at the type's limit, so "99999999999" read as int gives
// 2147483647.
template <typename I>
I ReadInteger(const std::string& text) {
    const char* b = text.c_str();
    // std::from_chars does not accept a leading plus sign, so it is stepped over first.
    if (*b == '+') ++b;
    const char* e = text.c_str() + text.size();
    const bool negative = *b == '-';
    I v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec == std::errc::result_out_of_range)
        return negative ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return r.ec == std::errc() ? v : I(0);
}

double ReadDouble(const std::string& text) {
    const char* b = text.c_str();
    if (*b == '+') ++b;
    double v = 0.0;
    const auto r = std::from_chars(b, text.c_str() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) return 0.0;
    // std::from_chars also accepts "inf" and "nan"; the finite test turns those into 0, so no such
    // value reaches a rectangle or transform.
    return r.ec == std::errc() && std::isfinite(v) ? v : 0.0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits per byte, up to the first pair that is not two digits.
std::string DecodeHex(const std::string& text) {
    std::string out;
    // Stopping at i + 1 drops an odd last digit. "4142" decodes to "AB", and "41zz42" to "A"
    // because the second pair ends the loop.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(char(hi * 16 + lo));
    }
    return out;
}

// Splits at commas and keeps empty fields as 0, so "1,,3" gives 1, 0, 3 and an empty text gives a
// single 0. The caller compares the count with what the type needs.
std::vector<double> ReadList(const std::string& text) {
    std::vector<double> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        out.push_back(ReadDouble(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The result 0 means the code is not a list; ConvertOldString then stores the value as plain text.
int ListType(const std::string& code) {
    if (code == "p" || code == "fp" || code == "ip") return WFPT_PNT;
    if (code == "r") return WFPT_RECT;
    if (code == "v" || code == "fv") return WFPT_VEC;
    if (code == "x") return WFPT_XFORM;
    return 0;
}

}  // namespace

bool IsPlacementKey(const char* name) {
    if (!name) return false;
    for (const char* key : kPlacementKeys)
        if (std::strcmp(key, name) == 0) return true;
    return false;
}

int CommandIndex(int menuId) {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (kCommands[i].id == menuId) return int(i);
    return -1;
}

int CommandIndexByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (std::strcmp(kCommands[i].name, name) == 0) return int(i);
    return -1;
}

// A secondary name wins over the command table. Menu 40501 with "abc" gives "Script: abc", menu
// 40268 without a name gives "Graph Editor", and an id missing from the table, say 7, gives
// "MenuID7".
std::string EntryName(int menuId, const char* secondaryName) {
    if (secondaryName && *secondaryName) {
        if (menuId == kScriptMenu) return std::string("Script: ") + secondaryName;
        if (menuId == kScriptBarMenu) return std::string("Scriptbar: ") + secondaryName;
        return secondaryName;
    }
    const int i = CommandIndex(menuId);
    return i >= 0 ? kCommands[i].name : "MenuID" + std::to_string(menuId);
}

WFPreset* ViewportSettings(int set) {
    WFPresetStore* store = PresetStore();
    if (!store) return nullptr;
    WFPreset* current = store->CurrentComplete(set < 0 ? kCurrentSet : set);
    // The node is asked for with find-or-add, so a mere lookup can be what creates it in a set
    // that had none.
    return store->FindOrAddChild(current, "Viewport Settings", "Viewport Settings", 0);
}

int ViewEntryCount(int set) {
    WFPreset* s = ViewportSettings(set);
    return s ? s->ChildCount() : 0;
}

WFPreset* ViewEntry(int set, int index) {
    WFPreset* s = ViewportSettings(set);
    return s ? s->Child(index) : nullptr;
}

// Returns the first match. With a secondary name the instance is ignored; without one, or with an
// empty one, the instance number decides.
int FindEntry(int set, int menuId, int instance, const char* secondaryName) {
    WFPreset* s = ViewportSettings(set);
    if (!s) return -1;
    const bool byName = secondaryName && *secondaryName;
    for (int i = 0; i < s->ChildCount(); ++i) {
        const WFPreset* e = s->Child(i);
        if (EntryInt(e, "MenuID", INT32_MIN) != menuId) continue;
        if (byName ? EntryText(e, "SecondaryName") == secondaryName
                   : EntryInt(e, "InstanceNumber", INT32_MIN) == instance)
            return i;
    }
    return -1;
}

int FindEntryByWindow(int set, const Window* window) {
    WFPreset* s = ViewportSettings(set);
    // Without the IsWindow test a null window would equal the null that EntryWindow gives for a
    // closed entry, and the search would return that entry.
    if (!s || !IsWindow(window)) return -1;
    for (int i = 0; i < s->ChildCount(); ++i)
        if (EntryWindow(s->Child(i)) == window) return i;
    return -1;
}

int FindMainEntry(int set) {
    WFPreset* s = ViewportSettings(set);
    if (!s) return -1;
    for (int i = 0; i < s->ChildCount(); ++i)
        if (EntryInt(s->Child(i), "MenuID", INT32_MIN) == kMainWindowMenu) return i;
    return -1;
}

WFPreset* FindVennoraEntry() {
    WFPreset* s = ViewportSettings(kCurrentSet);
    if (!s) return nullptr;
    for (int i = 0; i < s->ChildCount(); ++i)
        if (EntryInt(s->Child(i), "MenuID", INT32_MIN) == kVennoraMenu) return s->Child(i);
    return nullptr;
}

Window* FindWindowOf(int menuId, int instance, const char* secondaryName) {
    // A failed search passes -1 on to Child, so this relies on Child answering that index with
    // null; EntryWindow then turns the null entry into a null window.
    return EntryWindow(ViewEntry(kCurrentSet, FindEntry(kCurrentSet, menuId, instance, secondaryName)));
}

int GetInstanceOfWindow(const Window* window) {
    // The result -1 is ambiguous: it means either no entry for the window or an entry opened by
    // name, which OpenByName stores with instance -1.
    return EntryInt(ViewEntry(kCurrentSet, FindEntryByWindow(kCurrentSet, window)), "InstanceNumber", -1);
}

void RemoveEntry(int index) {
    WFPreset* s = ViewportSettings(kCurrentSet);
    if (s && index >= 0 && index < s->ChildCount()) s->RemoveChild(index);
}

void RemoveAllEntries() {
    if (WFPreset* s = ViewportSettings(kCurrentSet)) s->RemoveAllChildren();
}

void CopyViewCache(int target, bool placementsOnly) {
    WindowStateChangeGroup group("Copy view cache");
    WFPreset* from = ViewportSettings(kCurrentSet);
    WFPreset* to = ViewportSettings(target);
    // Copying a set onto itself must stop here, since the next step empties the target and would
    // destroy the source.
    if (!from || !to || from == to) return;
    to->RemoveAllChildren();
    for (int i = 0; i < from->ChildCount(); ++i) {
        WFPreset* copy = WFPreset::Copy(from->Child(i), 1);
        // Values are deleted from the last to the first, so a deletion does not shift the ones
        // still to be looked at.
        if (placementsOnly)
            for (int v = copy->ValueCount(); v-- > 0;)
                if (!IsPlacementKey(copy->Value(v)->Name())) copy->DeleteValue(v);
        to->AddChild(copy);
    }
}

// ---- The handle

void WindowStateHandle::BindEntry(const char* text, WFPreset* entry) {
    // Releasing first commits the change of the entry bound before, under its own text, and must
    // come before the members are overwritten.
    Release();
    text_ = text ? text : "";
    entry_ = entry;
    WFPresetStore* store = PresetStore();
    if (!entry_ || !store) return;
    // own_ records who commits. It is 1 when this handle locked the store and -1 when the store
    // was already held, in which case Release only forgets the entry and the outer holder commits.
    if (store->holding == 0) {
        store->Lock();
        own_ = 1;
    } else {
        own_ = -1;
    }
}

// Does nothing to the store unless own_ is 1, and resets own_, so a second call commits nothing.
// The entry's uid is read into the change before entry_ is cleared.
void WindowStateHandle::Release() {
    if (own_ == 1)
        if (WFPresetStore* store = PresetStore()) {
            PresetChange change;
            change.kind = kWindowStateChange;
            change.uid = entry_ ? entry_->uid : 0;
            change.message.AssignC(text_.c_str());
            store->CommitChange(change);
        }
    text_.clear();
    own_ = 0;
    entry_ = nullptr;
}

// Finds the entry of this menu and instance or makes one, then marks it as open in the window. An
// existing entry keeps its other values, so the placement saved last time is still there to be
// used.
bool WindowStateHandle::Open(int menuId, int instance, bool floating, Window* window) {
    WindowStateChangeGroup group("Opening window state");
    WFPreset* set = ViewportSettings(kCurrentSet);
    if (!set) return false;
    const int k = FindEntry(kCurrentSet, menuId, instance);
    if (k < 0) {
        Release();
        auto* node = new WFPreset();
        node->SetName(EntryName(menuId).c_str());
        node->SetType(kEntryType);
        set->AddChild(node);
        BindEntry("Opening window state", node);
        SetNumber("MenuID", menuId);
        SetNumber("InstanceNumber", instance);
        SetHandle("HWND", window);
        // FloatingState is 2 for an open floating window and 0 for one that is not floating. The
        // functions that close a window look for exactly 2.
        SetNumber("FloatingState", floating ? 2 : 0);
    } else {
        BindEntry("Opening window state", set->Child(k));
        SetNumber("FloatingState", floating ? 2 : 0);
        SetHandle("HWND", window);
    }
    // Fitting comes last because it works on this handle, which must already be bound and carry
    // the window and its state.
    if (floating) FitPlacementToMonitor(*this);
    return IsBound();
}

bool WindowStateHandle::OpenByName(const char* secondaryName, int menuId, int floating, Window* window) {
    WindowStateChangeGroup group("Opening window state");
    WFPreset* set = ViewportSettings(kCurrentSet);
    if (!set) return false;
    // An empty secondary name makes FindEntry compare instances instead. The -1 given here then
    // matches the -1 stored below for entries made by this method.
    const int k = FindEntry(kCurrentSet, menuId, -1, secondaryName);
    if (k < 0) {
        auto* node = new WFPreset();
        node->SetName(EntryName(menuId, secondaryName).c_str());
        node->SetType(kEntryType);
        set->AddChild(node);
        BindEntry("Opening window state", node);
        SetNumber("MenuID", menuId);
        SetString("SecondaryName", secondaryName);
        SetNumber("InstanceNumber", -1);
        SetHandle("HWND", window);
        SetNumber("FloatingState", floating ? 2 : 0);
    } else {
        BindEntry("Opening window view state", set->Child(k));
        SetNumber("FloatingState", floating);
        SetHandle("HWND", window);
    }
    if (floating) FitPlacementToMonitor(*this);
    return IsBound();
}

bool WindowStateHandle::Examine(int menuId, int instance, const char* secondaryName) {
    WFPreset* e = ViewEntry(kCurrentSet, FindEntry(kCurrentSet, menuId, instance, secondaryName));
    if (!e) return false;
    // Binding for reading takes the same lock as binding for writing, so the handle should be
    // released soon. When nothing is found the handle keeps its earlier binding.
    BindEntry("Examine view state", e);
    return true;
}

bool WindowStateHandle::Bind(const char* undoText, int menuId) {
    WFPreset* s = ViewportSettings(kCurrentSet);
    if (!s) return false;
    // Takes the first entry of the menu whatever its instance or secondary name.
    for (int i = 0; i < s->ChildCount(); ++i)
        if (EntryInt(s->Child(i), "MenuID", INT32_MIN) == menuId) {
            BindEntry(undoText, s->Child(i));
            return true;
        }
    return false;
}

bool WindowStateHandle::BeginUpdate(Window* window) {
    WFPreset* e = ViewEntry(kCurrentSet, FindEntryByWindow(kCurrentSet, window));
    if (!e) return false;
    BindEntry("Updating view state", e);
    return true;
}

// Rebuilds the entry for a save: the view's own settings are dropped and the placement is written
// afresh. A caller that wants to store view settings must write them after this call, or they are
// deleted.
bool WindowStateHandle::SavePlacement(Window* window) {
    WFPreset* e = ViewEntry(kCurrentSet, FindEntryByWindow(kCurrentSet, window));
    if (!e) return false;
    BindEntry("Saving view state", e);
    Window* h = LiveWindow();
    int s = 0;
    GetInt("FloatingState", 0, s);
    RemoveViewSettings();
    // For a window that is not floating, or is gone, the earlier rectangles stay, because they are
    // placement keys and RemoveViewSettings spares them.
    if (s != 0 && h) {
        const ScreenRect r = GetWindowRect(h);
        // The centre is computed in 64 bits since the sum of two int edges can overflow. It picks
        // the monitor whose full and usable rectangles are saved beside the placement.
        const int cx = int((int64_t(r.left) + r.right) / 2), cy = int((int64_t(r.top) + r.bottom) / 2);
        SetRect("placement", r);
        SetRect("monitor", MonitorRect(cx, cy));
        SetRect("usable", WorkRect(cx, cy));
        SetNumber("dpi", WindowDpi(h));
    }
    SetNumber("FloatingState", s);
    return true;
}

// Returns the saved rectangle, resized when the monitor at its centre and the live window disagree
// on being high-DPI. On false, r holds an empty rectangle instead of a placement.
bool WindowStateHandle::GetPlacementForWindow(ScreenRect& r) const {
    if (!GetRect("placement", {}, r)) return false;
    const int cx = int((int64_t(r.left) + r.right) / 2), cy = int((int64_t(r.top) + r.bottom) / 2);
    const bool a = PointDpi(cx, cy) > 167;
    const bool b = IsHighDpi(LiveWindow());
    if (a != b) {
        if (b) {
            // Doubles the size and keeps the top-left corner: left 100 and right 500 give 2 * 500
            // - 100 = 900, so the width goes from 400 to 800.
            r.right = int(2 * int64_t(r.right) - r.left);
            r.bottom = int(2 * int64_t(r.bottom) - r.top);
        } else {
            // Halves the size about the same corner: left 100 and right 500 give 100 + 400 / 2 =
            // 300.
            r.right = int(r.left + (int64_t(r.right) - r.left) / 2);
            r.bottom = int(r.top + (int64_t(r.bottom) - r.top) / 2);
        }
    }
    return true;
}

// Takes ownership of the value: it is deleted when there is no entry or name, and otherwise handed
// to the entry. Setters can therefore build a value without checking that the handle is bound.
void WindowStateHandle::Put(const char* name, int type, WFPValue* value) {
    if (!entry_ || !name) {
        delete value;
        return;
    }
    int i = FindTyped(entry_, name, type);
    if (i < 0) {
        // A missing value is first added as a null placeholder so that new and existing values
        // both go through ReplaceValue. The index below counts on AddValue appending at the end.
        entry_->AddValue(WFPValue::MakeNull(name));
        i = entry_->ValueCount() - 1;
    }
    entry_->ReplaceValue(i, value);
}

void WindowStateHandle::SetNumber(const char* name, double value) {
    if (name) Put(name, WFPT_DBL, WFPValue::MakeDouble(name, value));
}

void WindowStateHandle::SetInt64(const char* name, int64_t value) {
    if (name) Put(name, WFPT_I64, WFPValue::MakeInt64(name, value));
}

void WindowStateHandle::SetString(const char* name, const char* value) {
    if (name) Put(name, WFPT_STR, WFPValue::FromText(name, value ? value : "", WFPT_STR));
}

void WindowStateHandle::SetXform(const char* name, const Xform34& x) {
    if (!name) return;
    // Twelve numbers: the rotation row by row in 0 to 8, then the translation in 9 to 11. R[1][2],
    // for instance, lands in d[5].
    double d[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) d[r * 3 + c] = x.R[r][c];
    for (int c = 0; c < 3; ++c) d[9 + c] = x.T[c];
    Put(name, WFPT_XFORM, WFPValue::FromArray(name, WFPT_XFORM, d));
}

void WindowStateHandle::SetHandle(const char* name, const Window* window) {
    if (name) Put(name, WFPT_HWND, WFPValue::MakeInt64(name, HandleOf(window), WFPT_HWND));
}

void WindowStateHandle::SetPoint(const char* name, double x, double y) {
    const double d[2] = {x, y};
    if (name) Put(name, WFPT_PNT, WFPValue::FromArray(name, WFPT_PNT, d));
}

void WindowStateHandle::SetRect(const char* name, const ScreenRect& r) {
    const double d[4] = {double(r.left), double(r.top), double(r.right), double(r.bottom)};
    if (name) Put(name, WFPT_RECT, WFPValue::FromArray(name, WFPT_RECT, d));
}

void WindowStateHandle::SetVec3(const char* name, const double* v) {
    if (name && v) Put(name, WFPT_VEC, WFPValue::FromArray(name, WFPT_VEC, v));
}

// Stores each item by the type its variant holds. An int goes in as a double, which GetInt reads
// back, while an int64_t keeps its own type because a double is exact only up to 2^53.
void WindowStateHandle::WriteValues(const std::vector<WindowStateNamedValue>& values) {
    for (const WindowStateNamedValue& nv : values) {
        const char* n = nv.name.c_str();
        if (auto* i = std::get_if<int>(&nv.value))
            SetNumber(n, *i);
        else if (auto* l = std::get_if<int64_t>(&nv.value))
            SetInt64(n, *l);
        else if (auto* d = std::get_if<double>(&nv.value))
            SetNumber(n, *d);
        else if (auto* w = std::get_if<const Window*>(&nv.value))
            SetHandle(n, *w);
        else if (auto* r = std::get_if<ScreenRect>(&nv.value))
            SetRect(n, *r);
        else if (auto* s = std::get_if<std::string>(&nv.value))
            SetString(n, s->c_str());
        else if (auto* p = std::get_if<ScreenPoint>(&nv.value))
            SetPoint(n, p->x, p->y);
    }
}

// The getters fill the output in either case, with the stored value or the fallback, and the
// return value tells which. They work on an unbound handle too, since Typed accepts a null entry.
bool WindowStateHandle::GetInt(const char* name, int fallback, int& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_DBL);
    out = v ? v->AsInt() : fallback;
    return v != nullptr;
}

bool WindowStateHandle::GetInt64(const char* name, int64_t fallback, int64_t& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_I64);
    out = v ? v->Raw64() : fallback;
    return v != nullptr;
}

bool WindowStateHandle::GetDouble(const char* name, double fallback, double& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_DBL);
    out = v ? v->Number() : fallback;
    return v != nullptr;
}

bool WindowStateHandle::GetFloat(const char* name, float fallback, float& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_DBL);
    out = v ? float(v->Number()) : fallback;
    return v != nullptr;
}

bool WindowStateHandle::GetPoint(const char* name, double fx, double fy, double& x, double& y) const {
    const WFPValue* v = Typed(entry_, name, WFPT_PNT);
    const double* a = v ? v->Array() : nullptr;
    x = a ? a[0] : fx;
    y = a ? a[1] : fy;
    return a != nullptr;
}

bool WindowStateHandle::GetRect(const char* name, const ScreenRect& fallback, ScreenRect& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_RECT);
    const double* a = v ? v->Array() : nullptr;
    // Rectangles are stored as four doubles in the order left, top, right, bottom, and are rounded
    // to whole pixels here.
    out = a ? ScreenRect{RoundTo<int>(a[0]), RoundTo<int>(a[1]), RoundTo<int>(a[2]), RoundTo<int>(a[3])} : fallback;
    return a != nullptr;
}

bool WindowStateHandle::GetString(const char* name, const char* fallback, std::string& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_STR);
    out = v && v->Text() ? v->Text() : (fallback ? fallback : "");
    return v != nullptr;
}

bool WindowStateHandle::GetVec3(const char* name, const double* fallback, double* out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_VEC);
    const double* a = v ? v->Array() : fallback;
    // A null fallback is allowed and gives zeros. The output must have room for three numbers.
    for (int i = 0; i < 3; ++i) out[i] = a ? a[i] : 0.0;
    return v && v->Array();
}

bool WindowStateHandle::GetXform(const char* name, const Xform34& fallback, Xform34& out) const {
    const WFPValue* v = Typed(entry_, name, WFPT_XFORM);
    const double* a = v ? v->Array() : nullptr;
    if (!a) {
        out = fallback;
        return false;
    }
    out = Xform34::FromElements(a);
    return true;
}

Window* WindowStateHandle::LiveWindow() const { return EntryWindow(entry_); }

void WindowStateHandle::DeleteRect(const char* name) {
    const int i = FindTyped(entry_, name, WFPT_RECT);
    if (i >= 0) entry_->DeleteValue(i);
}

void WindowStateHandle::RemoveViewSettings() {
    if (!entry_) return;
    // Runs backwards because deleting a value moves the later ones down.
    for (int i = entry_->ValueCount(); i-- > 0;)
        if (!IsPlacementKey(entry_->Value(i)->Name())) entry_->DeleteValue(i);
}

// Reads scratch0, scratch1 and so on until a number is missing, so the names must be consecutive.
// A malformed record is skipped without ending the loop. For example "2,-1,-1,-1,1f,7" sets the
// value 7 under tag 31 at path 2, provided the scene has more than two items at the top level.
void WindowStateHandle::LoadScratch(Scene& scene) const {
    for (int n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "scratch%d", n);
        const WFPValue* v = Typed(entry_, name, WFPT_STR);
        if (!v) return;
        // Six fields: four path indices, the tag in hex, the value.
        const std::string text = v->Text() ? v->Text() : "";
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            const size_t comma = text.find(',', start);
            fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // An empty field still counts, so the test is on the number of commas, which must be five.
        if (fields.size() != 6) continue;
        int path[4];
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            path[i] = ReadInteger<int>(fields[size_t(i)]);
            // An index of -1 means not given; anything lower rejects the record. The loop then
            // stops early and leaves the rest of path unset, which is why the next loop also tests
            // ok.
            if (path[i] < -1) ok = false;
        }
        uint32_t tag = 0;
        const std::string& hex = fields[4];
        const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), tag, 16);
        // The whole field must be hex digits: an empty field fails with an error code, and
        // trailing characters leave the end pointer short.
        if (r.ec != std::errc() || r.ptr != hex.data() + hex.size()) ok = false;
        // Each given index within its parent's count, and only below given ones.
        for (int i = 0; i < 4 && ok; ++i) {
            if (path[i] < 0) {
                // After the first index that is not given, the deeper ones must be absent too.
                // "0,-1,3,-1" is refused because 3 would have no parent.
                for (int j = i + 1; j < 4; ++j)
                    if (path[j] >= 0) ok = false;
                break;
            }
            // Holds just the indices above level i. For path 0, 4 at i = 1 this is 0, -1, -1, -1,
            // so 4 is checked against the count of children of item 0.
            const int p[4] = {i > 0 ? path[0] : -1, i > 1 ? path[1] : -1, i > 2 ? path[2] : -1, -1};
            if (path[i] >= scene.GetCountAt(p[0], p[1], p[2], p[3])) ok = false;
        }
        if (!ok) continue;
        scene.SetScratchValue(int32_t(tag), ReadInteger<int32_t>(fields[5]), path[0], path[1], path[2], path[3]);
    }
}

// ---- Closing and the whole cache

void CloseViewWindow(Window* window) {
    WindowStateHandle h;
    WFPreset* e = ViewEntry(kCurrentSet, FindEntryByWindow(kCurrentSet, window));
    if (!e) return;
    h.BindEntry("Closing", e);
    int floating = 0;
    if (h.GetInt("FloatingState", 0, floating) && floating == 2) h.SetFloating(1);
    // SendMessage returns only after the window has handled the message. HWND is cleared
    // afterwards, because from then on FindEntryByWindow no longer finds this entry.
    SendMessage(window, kMsgSaveViewState, 0, 0);
    h.SetHandle("HWND", nullptr);
}

// Does the saving itself instead of sending the window a message, and stores the values the caller
// supplies.
void CloseWithValues(Window* window, const std::vector<WindowStateNamedValue>& values) {
    WindowStateHandle h;
    WFPreset* e = ViewEntry(kCurrentSet, FindEntryByWindow(kCurrentSet, window));
    if (!e) return;
    h.BindEntry("Closing", e);
    int floating = 0;
    if (h.GetInt("FloatingState", 0, floating) && floating == 2) h.SetFloating(1);
    // Must come before WriteValues, since it deletes settings that are not placement keys. It
    // looks the entry up by window, so HWND must still be set, and it leaves this handle bound to
    // the same entry.
    h.SavePlacement(window);
    h.WriteValues(values);
    h.SetHandle("HWND", nullptr);
}

void CloseAllFloatingWindows(QuaI& app) {
    if (PrefOr(kPrefVucacheMode, 0) == 0) return;
    app.float_panel = 0;
    WindowStateChangeGroup group("Close all floating windows");
    // The windows are collected before any is destroyed, because a window's own teardown may
    // change the entries being walked.
    std::vector<Window*> windows;
    for (int i = 0; i < ViewEntryCount(kCurrentSet); ++i) {
        WFPreset* e = ViewEntry(kCurrentSet, i);
        Window* w = EntryWindow(e);
        if (EntryInt(e, "FloatingState", 0) != 0 && w && EntryInt(e, "MenuID", 0) != kMainWindowMenu)
            windows.push_back(w);
    }
    for (Window* w : windows) DestroyWindow(w);
    // Clears the stored pointer of each entry except the main window's, floating or not. The
    // handle is made anew in each round, and with the store held by the group it adds no commit of
    // its own.
    for (int i = 0; i < ViewEntryCount(kCurrentSet); ++i) {
        WFPreset* e = ViewEntry(kCurrentSet, i);
        if (EntryInt(e, "MenuID", 0) == kMainWindowMenu) continue;
        WindowStateHandle h;
        h.BindEntry("Close all floating windows", e);
        h.SetHandle("HWND", nullptr);
    }
}

void SaveAllWindowState() {
    WindowStateChangeGroup group("Save all window state");
    // Collected first for the same reason as when closing: handling the message may alter the
    // entries.
    std::vector<Window*> windows;
    for (int i = 0; i < ViewEntryCount(kCurrentSet); ++i)
        if (Window* w = EntryWindow(ViewEntry(kCurrentSet, i))) windows.push_back(w);
    for (Window* w : windows) SendMessage(w, kMsgSaveViewState, 0, 0);
}

WindowStateChangeGroup::WindowStateChangeGroup(const char* text) : text_(text) {
    store_ = PresetStore();
    // Only the group that finds the store free locks it and later commits. A nested group does
    // nothing, so one operation ends up as one change under the outermost text.
    if (store_ && store_->holding == 0) {
        store_->Lock();
        owns_ = true;
    }
}

WindowStateChangeGroup::~WindowStateChangeGroup() {
    if (!owns_) return;
    PresetChange change;
    change.kind = kWindowStateChange;
    change.message.AssignC(text_);
    // store_ needs no null test here, because owns_ is set only after a store was found.
    store_->CommitChange(change);
}

// Parses one old record, separated by blanks: menu id, a number, the floating state, then triples
// of type code, name and value. The node is filled while detached and joins the set only when
// complete.
void ConvertOldString(const char* text) {
    if (!text) return;
    WindowStateChangeGroup group("Read Old String");
    WFPreset* set = ViewportSettings(kCurrentSet);
    if (!set) return;
    const char* p = text;
    int m = ReadInteger<int>(NextToken(p));
    const int read = m;
    if (m == kOldPhaseViewMenu) m = kPhaseViewMenu;
    const int number = ReadInteger<int>(NextToken(p));
    const std::string floating = NextToken(p);
    auto* node = new WFPreset();
    node->SetType(kEntryType);
    WindowStateHandle h;
    h.BindEntry("Read Old String", node);
    h.SetInt("MenuID", m);
    if (read == kContentViewMenu) {
        // The number packs two panels: 305 gives primary 5 and secondary 3 - 1 = 2, and 7 gives
        // primary 7 and secondary -1.
        h.SetInt("PrimaryPanel", number % 100);
        h.SetInt("SecondaryPanel", number / 100 - 1);
    } else {
        h.SetInt("InstanceNumber", number);
    }
    h.SetHandle("HWND", nullptr);
    h.SetInt("FloatingState", ReadInteger<int>(floating));
    const int g = PrefOr(kPrefPlacementsOnly, 0);
    std::string secondary;
    // Ends at the first missing type code. All three tokens are read before a triple may be
    // skipped, so the next round starts at a code again.
    while (true) {
        const std::string code = NextToken(p);
        if (code.empty()) break;
        const std::string name = NextToken(p);
        const std::string value = NextToken(p);
        const bool placement = IsPlacementKey(name.c_str());
        // Setting 0 keeps every value, 1 keeps only placement keys, 2 only the others, and a
        // different number keeps none. The name "vuc_name" is not a placement key, so under 1 the
        // entry gets no secondary name.
        if (!(g == 0 || (g == 1 && placement) || (g == 2 && !placement))) continue;
        const char* n = name.c_str();
        if (code == "i") {
            h.SetInt(n, ReadInteger<int>(value));
        } else if (code == "d" || code == "f") {
            h.SetDouble(n, ReadDouble(value));
        } else if (code == "l") {
            h.SetInt64(n, ReadInteger<int64_t>(value));
        } else if (code == "s") {
            // Strings come as hex, which lets them contain blanks although the record is split at
            // blanks.
            const std::string decoded = DecodeHex(value);
            if (name == "vuc_name") {
                secondary = decoded;
                h.SetString("SecondaryName", decoded.c_str());
            } else {
                h.SetString(n, decoded.c_str());
            }
        } else if (const int type = ListType(code)) {
            const std::vector<double> list = ReadList(value);
            const int expected = WFPValueCount(type);
            // The array factory is given only a pointer, so a list of the wrong length must not
            // reach it. It is logged with the whole input and only this value is skipped.
            if (int(list.size()) != expected) {
                if (Loggia* log = GetLoggiaUnchecked()) {
                    const std::string line = "*** LoadFromOldPrefs ty " + code + " cnt " + std::to_string(list.size()) +
                                             " expected " + std::to_string(expected) + " inp: " + text + "\n";
                    log->Error(line.c_str());
                }
                continue;
            }
            WFPreset* e = h.Entry();
            const int i = FindTyped(e, n, type);
            if (i >= 0)
                e->ReplaceValue(i, WFPValue::FromArray(n, type, list.data()));
            else
                e->AddValue(WFPValue::FromArray(n, type, list.data()));
        } else {
            // An unknown type code keeps its value as text under the given name.
            h.SetString(n, value.c_str());
        }
    }
    // Named last, because the secondary name may turn up in any of the triples; without one the
    // name comes from the menu id.
    node->SetName(EntryName(m, secondary.c_str()).c_str());
    h.Release();
    set->AddChild(node);
}

namespace {

bool SavedOnThisMachine(const Scene& scene) {
    return scene.GetL(tables::kSceneRecord, sceneattr::kSavedOnStation) == SceneAccess::WorkstationId();
}

}  // namespace

// Replaces the current entries with the old text records of the scene or, failing that, of the
// preferences. With mode 0 it returns before touching anything. In the other modes the old entries
// go even when no records are found.
void LoadOldViewCache(const Scene& scene) {
    const int mode = PrefOr(kPrefVucacheMode, 0);
    if (mode == 0) return;
    const bool fromScene = mode == 3 || (mode == 2 && SavedOnThisMachine(scene));
    std::vector<std::string> texts;
    if (fromScene) {
        const int n = scene.Count(tables::kSceneRecord, sceneattr::kOldWindowStates);
        for (int i = 0; i < n; ++i) {
            StrBuf t;
            scene.GetString(t, tables::kSceneRecord, sceneattr::kOldWindowStates, i);
            texts.emplace_back(t.CStr());
        }
    } else if (Prefs* prefs = GetPrefsUnchecked()) {
        const int n = prefs->ListCount(331);
        for (int i = 0; i < n; ++i) {
            StrBuf t;
            prefs->GetFolderPreset(t, 331, i);
            texts.emplace_back(t.CStr());
        }
    }
    WindowStateChangeGroup group("Load view cache");
    RemoveAllEntries();
    // Inside the group the conversions share one commit. Placements are adjusted after the last of
    // them, when the set is complete.
    for (const std::string& t : texts) ConvertOldString(t.c_str());
    AdjustPlacements();
}

// Decides what the current set holds after a load: nothing with mode 0, the entries already in it
// when the scene's state counts, or else copies of set 2. Passing fromPreferences forces the last
// choice in any mode.
void ApplyViewCacheOnLoad(const Scene& scene, bool fromPreferences) {
    const int mode = PrefOr(kPrefVucacheMode, 0);
    WindowStateChangeGroup group("Apply view cache");
    if (mode == 0 && !fromPreferences) {
        RemoveAllEntries();
        return;
    }
    if (!fromPreferences && ((mode == 2 && SavedOnThisMachine(scene)) || mode == 3)) {
        // The entries already in the current set are kept, and only their placements are adapted.
        AdjustPlacements();
        return;
    }
    RemoveAllEntries();
    WFPreset* to = ViewportSettings(kCurrentSet);
    WFPreset* from = ViewportSettings(2);
    if (to && from && to != from)
        for (int i = 0; i < from->ChildCount(); ++i) to->AddChild(WFPreset::Copy(from->Child(i), 1));
    AdjustPlacements();
}
