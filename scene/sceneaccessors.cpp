// The scene record's accessors (node table 0, row = attribute) and the key selection.
#include <vector>

#include "base/asciicase.h"
#include "base/fileutil.h"
#include "base/hash64.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

// GetSceneInfo drops this prefix by its length and doesn't compare it, so the text's length,
// trailing space included, has to match what ResetSceneInfo writes.
constexpr char kInfoMarker[] = "[[QUARVELIN_SCENE_INFO]]: ";
// A damaged record must not make us expand an absurd run.
constexpr int64_t kMaxSelectedKeys = int64_t(1) << 24;

using shotreads::PrefDouble;
using shotreads::PrefInt;

// Does nothing while there is no Prefs object, so the Store methods below then leave no trace.
void SetPrefDouble(double v, int id) {
    if (Prefs* p = GetPrefsUnchecked()) p->SetDouble(v, id);
}
void SetPrefInt(int v, int id) {
    if (Prefs* p = GetPrefsUnchecked()) p->SetInt(v, id);
}

// The index is the value held in attribute 111, so reordering the entries would change the unit of
// a scene that already has one. The long names run parallel, and the lookups below count on eight
// entries in both.
const char* const kUnitShort[8] = {"in", "ft", "yd", "mi", "mm", "cm", "m", "km"};
const char* const kUnitLong[8] = {"inches",      "feet",        "yards",  "miles",
                                  "millimeters", "centimeters", "meters", "kilometers"};

// The record's ints; fewer than five marks it as damaged.
std::vector<int> RecordInts(const Scene& sc, int i) {
    // Lengths are in bytes: 20 covers the four path steps and the fifth int. Bytes beyond a
    // multiple of four are left out by the division.
    const int len = sc.GetLen(tables::kSceneRecord, sceneattr::kKeySelection, i);
    if (len < 20) return {};
    std::vector<int> v(size_t(len / 4));
    sc.GetRaw(v.data(), int(v.size() * 4), tables::kSceneRecord, sceneattr::kKeySelection, i);
    return v;
}

// A damaged record gets the default path, all steps -1 and fifth 0, and that is how
// FindKeySelection then compares it.
KeySelPath PathOf(const std::vector<int>& v) {
    KeySelPath p;
    if (v.size() < 5) return p;
    for (int k = 0; k < 4; ++k) p.path[k] = v[size_t(k)];
    p.fifth = v[4];
    return p;
}

// Expands the ints after the five-int header. A value of zero or more is a key; a negative one
// extends the key before it up to, but not including, its magnitude. So 3, -6, 9 gives 3, 4, 5, 9.
// On any failure keys is left empty, never half filled.
bool Decode(const std::vector<int>& v, DynArray<int>& keys) {
    keys.Clear();
    if (v.size() < 5) return false;
    int64_t last = -1, total = 0;
    bool prevSelected = false;
    for (size_t i = 5; i < v.size(); ++i) {
        const int64_t x = v[i];
        if (x >= 0) {
            // Keys must rise strictly, which rejects duplicates and lets Contains and the merge in
            // UpdateKeySelection rely on sorted input.
            if (x <= last || ++total > kMaxSelectedKeys) return keys.Clear(), false;
            keys.Push(int(x));
            last = x;
            prevSelected = true;
            continue;
        }
        // Held in 64 bits so that negating the smallest int can't overflow.
        const int64_t end = -x;  // one past the run's last key
        // A run end must directly follow a single key and add at least one more. The total is
        // tested before the loop expands anything, so a huge end value costs no memory.
        if (!prevSelected || end <= last + 1 || total + (end - 1 - last) > kMaxSelectedKeys) return keys.Clear(), false;
        for (int64_t k = last + 1; k < end; ++k) keys.Push(int(k));
        total += end - 1 - last;
        last = end - 1;
        prevSelected = false;
    }
    return true;
}

// The inverse of Decode: the header, then each stretch of consecutive keys as its first key and,
// if longer than one, the negated last key plus one. Keys 3, 4, 5, 9 become 3, -6, 9. The input
// must be strictly ascending, or Decode will refuse the record later.
std::vector<int> Encode(const KeySelPath& path, const DynArray<int>& keys) {
    std::vector<int> v = {path.path[0], path.path[1], path.path[2], path.path[3], path.fifth};
    for (int i = 0; i < keys.Count();) {
        int j = i;
        while (j + 1 < keys.Count() && keys[j + 1] == keys[j] + 1) ++j;
        v.push_back(keys[i]);
        if (j > i) v.push_back(-(keys[j] + 1));
        i = j + 1;
    }
    return v;
}

// Binary search over the half-open range lo to hi; it needs ascending keys, which Decode
// guarantees.
bool Contains(const DynArray<int>& set, int key) {
    int lo = 0, hi = set.Count();
    while (lo < hi) {
        const int mid = (lo + hi) >> 1;
        if (set[mid] == key) return true;
        if (set[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

}  // namespace

// Each use defines a getter and a setter on one attribute number, so the pair can't drift apart.
// The setters take the value first, then table and attribute.
#define REC_INT(get, set, a)                                                      \
    int SceneAccess::get() const { return Self().GetI(tables::kSceneRecord, a); } \
    void SceneAccess::set(int v) { Self().SetI(v, tables::kSceneRecord, a); }
#define REC_DBL(get, set, a)                                                         \
    double SceneAccess::get() const { return Self().GetD(tables::kSceneRecord, a); } \
    void SceneAccess::set(double v) { Self().SetD(v, tables::kSceneRecord, a); }
// A null text is stored as an empty string.
#define REC_TXT(get, set, a)                                                                     \
    void SceneAccess::get(StrBuf& out) const { Self().GetString(out, tables::kSceneRecord, a); } \
    void SceneAccess::set(const char* text) { Self().SetS(text ? text : "", tables::kSceneRecord, a); }

// Some of these numbers are also addressed directly by the reset, load and store methods below (27
// to 33 and 54 to 61), so a change here has to be made there as well.
REC_INT(GetConstrain, SetConstrain, 11)
REC_INT(GetCurrentMesh, SetCurrentMesh, 12)
REC_DBL(GetInterocular, SetInterocular, 60)
REC_DBL(GetVergence, SetVergence, 61)
REC_DBL(GetAttr23, SetAttr23, 23)
REC_DBL(GetAttr24, SetAttr24, 24)
REC_DBL(GetAttr25, SetAttr25, 25)
REC_INT(GetAttr26, SetAttr26, 26)
REC_INT(GetAttr27, SetAttr27, 27)
REC_INT(GetAttr28, SetAttr28, 28)
REC_INT(GetAttr29, SetAttr29, 29)
REC_INT(GetAttr30, SetAttr30, 30)
REC_INT(GetAttr31, SetAttr31, 31)
REC_INT(GetAttr32, SetAttr32, 32)
REC_DBL(GetAttr33, SetAttr33, 33)
REC_INT(GetFineTuneAuto, SetFineTuneAuto, 54)
REC_INT(GetFineTuneKeySpacing, SetFineTuneKeySpacing, 55)
REC_DBL(GetDefTrackerSize, SetDefTrackerSize, 56)
REC_DBL(GetDefTrackerAspect, SetDefTrackerAspect, 57)
REC_DBL(GetDefSearchWidth, SetDefSearchWidth, 58)
REC_DBL(GetDefSearchHeight, SetDefSearchHeight, 59)
REC_INT(GetAttr80, SetAttr80, 80)
REC_INT(GetColor81, SetColor81, 81)
REC_INT(GetVorlEffort, SetVorlEffort, 83)
REC_DBL(GetVorlSlopeLimit, SetVorlSlopeLimit, 84)
REC_INT(GetVorlFineEffort, SetVorlFineEffort, 85)
REC_INT(GetMeshDedupMode, SetMeshDedupMode, 96)
REC_INT(GetColor101, SetColor101, 101)
REC_TXT(GetScenePresets, SetScenePresets, 110)
REC_INT(GetUnits, SetUnits, 111)
REC_TXT(GetAttr112, SetAttr112, 112)
REC_INT(GetAttr113, SetAttr113, 113)
REC_TXT(GetAttr114, SetAttr114, 114)
REC_INT(GetAttr115, SetAttr115, 115)
REC_DBL(GetAttr116, SetAttr116, 116)

int SceneAccess::GetTrackSelectedOnly() const { return Self().GetI(tables::kSceneRecord, 1); }
void SceneAccess::ClearTrackSelectedOnly() { Self().SetI(0, tables::kSceneRecord, 1); }
int SceneAccess::GetAttr62() const { return Self().GetI(tables::kSceneRecord, 62); }
void SceneAccess::ClearAttr62() { Self().SetI(0, tables::kSceneRecord, 62); }
int64_t SceneAccess::GetSceneId() const { return Self().GetL(tables::kSceneRecord, 71); }
int64_t SceneAccess::GetCreatorWorkstation() const { return Self().GetL(tables::kSceneRecord, 99); }
int64_t SceneAccess::GetSaverWorkstation() const { return Self().GetL(tables::kSceneRecord, 100); }

void SceneAccess::GetExportText(StrBuf& out) const {
    // Cleared first because the read may be skipped, and the caller's old text would otherwise
    // remain.
    out.Clear();
    if (Self().Count() > 0) Self().GetString(out, tables::kSceneRecord, 8);
}
void SceneAccess::SetExportText(const char* text) { Self().SetS(text ? text : "", tables::kSceneRecord, 8); }
void SceneAccess::GetExporterName(StrBuf& out) const {
    out.Clear();
    if (Self().Count() > 0) Self().GetString(out, tables::kSceneRecord, 9);
}
void SceneAccess::SetExporterName(const char* text) { Self().SetS(text ? text : "", tables::kSceneRecord, 9); }

// ---- Display sizes

#define REC_SIZE(get, set, a, rel)                             \
    double SceneAccess::get(double worldSize) const {          \
        const double v = Self().GetD(tables::kSceneRecord, a); \
        return v != 0.0 ? v : PrefDouble(rel) * worldSize;     \
    }                                                          \
    void SceneAccess::set(double v) { Self().SetD(v, tables::kSceneRecord, a); }

// Zero in the attribute means unset. With a relative preference of 0.01 and a world size of 200 an
// unset size comes out as 2, while a stored 5 is returned as 5 whatever the world size. Setting 0
// goes back to the relative size.
REC_SIZE(GetNearClip, SetNearClip, 14, 397)
REC_SIZE(GetFarClip, SetFarClip, 15, 398)
REC_SIZE(GetTrackerMarkSize, SetTrackerMarkSize, 16, 399)
REC_SIZE(GetKeyMarkSize, SetKeyMarkSize, 17, 400)
REC_SIZE(GetCameraMarkSize, SetCameraMarkSize, 18, 401)
REC_SIZE(GetObjectMarkSize, SetObjectMarkSize, 19, 402)
REC_SIZE(GetLightMarkSize, SetLightMarkSize, 20, 403)
REC_SIZE(GetOrbitDistance, SetOrbitDistance, 21, 404)

double SceneAccess::GetBigVertexSize() const {
    const double v = Self().GetD(tables::kSceneRecord, 22);
    return v != 0.0 ? v : 5.0;
}
void SceneAccess::SetBigVertexSize(double v) { Self().SetD(v, tables::kSceneRecord, 22); }
double SceneAccess::GetSmallVertexSize() const {
    const double v = Self().GetD(tables::kSceneRecord, 108);
    return v != 0.0 ? v : 1.0;
}
void SceneAccess::SetSmallVertexSize(double v) { Self().SetD(v, tables::kSceneRecord, 108); }

// Zeroing 14 to 21 makes those sizes follow the world size again. The two vertex sizes have no
// such relative form and are taken from preferences, while 60 and 61 get fixed values here, not
// the preferences that LoadDisplaySizes uses.
void SceneAccess::ResetDisplaySizes() {
    QuaScene& sc = Self();
    for (int a = 14; a <= 21; ++a) sc.SetD(0.0, tables::kSceneRecord, a);
    sc.SetD(PrefDouble(42), tables::kSceneRecord, 22);
    sc.SetD(PrefDouble(491), tables::kSceneRecord, 108);
    sc.SetD(0.2, tables::kSceneRecord, 60);
    sc.SetD(10.0, tables::kSceneRecord, 61);
}

// The mask values 1, 2 and 4 combine freely. A preference of zero among 34 to 41 leaves its size
// unset, so the getter falls back to the relative one; a non-zero one becomes an absolute size.
void SceneAccess::LoadDisplaySizes(int mask) {
    QuaScene& sc = Self();
    if (mask & 1)
        for (int k = 0; k <= 8; ++k) sc.SetD(PrefDouble(34 + k), tables::kSceneRecord, 14 + k);
    if (mask & 2) {
        sc.SetD(PrefDouble(68), tables::kSceneRecord, 60);
        sc.SetD(PrefDouble(69), tables::kSceneRecord, 61);
    }
    if (mask & 4) sc.SetD(PrefDouble(491), tables::kSceneRecord, 108);
}

void SceneAccess::StoreDisplaySizes() {
    // A world size of 0 turns the relative fallback into 0, so these calls yield the stored
    // attribute itself. An unset size is thus saved as zero and is still unset after
    // LoadDisplaySizes.
    const double sizes[8] = {GetNearClip(0),       GetFarClip(0),        GetTrackerMarkSize(0), GetKeyMarkSize(0),
                             GetCameraMarkSize(0), GetObjectMarkSize(0), GetLightMarkSize(0),   GetOrbitDistance(0)};
    for (int k = 0; k < 8; ++k) SetPrefDouble(sizes[k], 34 + k);
    // The vertex getters replace zero, so an unset size is saved as 5 here and as 1 in the next
    // line.
    SetPrefDouble(GetBigVertexSize(), 42);
    SetPrefDouble(GetSmallVertexSize(), 491);
    SetPrefDouble(Self().GetD(tables::kSceneRecord, 60), 68);
    SetPrefDouble(Self().GetD(tables::kSceneRecord, 61), 69);
}

void SceneAccess::ResetAttrs27To33() {
    const int v[6] = {2, 1, 1, 6, 3, 0};
    // The array fills attributes 27 to 32 in order, 27 getting 2 and 32 getting 0; 33 is set apart
    // because it is a double.
    for (int k = 0; k < 6; ++k) Self().SetI(v[k], tables::kSceneRecord, 27 + k);
    Self().SetD(0.3, tables::kSceneRecord, 33);
}

void SceneAccess::ResetTrackerDefaults() {
    QuaScene& sc = Self();
    sc.SetI(PrefInt(54), tables::kSceneRecord, 54);
    sc.SetI(PrefInt(55), tables::kSceneRecord, 55);
    // Preferences 54 to 59 carry the same numbers as the attributes, so one index serves both
    // sides, here and in StoreTrackerDefaults.
    for (int a = 56; a <= 59; ++a) sc.SetD(PrefDouble(a), tables::kSceneRecord, a);
}

void SceneAccess::StoreTrackerDefaults() {
    SetPrefInt(GetFineTuneAuto(), 54);
    SetPrefInt(GetFineTuneKeySpacing(), 55);
    for (int a = 56; a <= 59; ++a) SetPrefDouble(Self().GetD(tables::kSceneRecord, a), a);
}

// ---- Texts

void SceneAccess::GetSceneInfo(StrBuf& out) const {
    StrBuf all;
    Self().GetString(all, tables::kSceneRecord, 35);
    // One less than the array size, to leave out the terminator. A text no longer than the marker
    // gives an empty result.
    const int n = int(sizeof kInfoMarker) - 1;
    out.Clear();
    if (all.Length() > n) out.AssignC(all.CStr() + n);
}

// Leaves the marker alone in the attribute, which GetSceneInfo reads back as empty.
void SceneAccess::ResetSceneInfo() { Self().SetS(kInfoMarker, tables::kSceneRecord, 35); }

void SceneAccess::GetTimeStamps(StrBuf& created, StrBuf& saved) const {
    Self().GetString(created, tables::kSceneRecord, 36);
    Self().GetString(saved, tables::kSceneRecord, 37);
}

const char* SceneAccess::GetUnitsName() const {
    const int u = GetUnits();
    return u >= 0 && u < 8 ? kUnitShort[u] : "";
}

int SceneAccess::SetUnitsByName(const char* name) {
    if (!name) return 0;
    for (int u = 0; u < 8; ++u)
        if (EqualNoCase(name, kUnitShort[u]) || EqualNoCase(name, kUnitLong[u])) {
            // Writes through SetUnits even if that unit is already current.
            SetUnits(u);
            return 1;
        }
    return 0;
}

int SceneAccess::GetVorlTrackBackward() const { return Self().GetI(tables::kSceneRecord, 82); }

void SceneAccess::SetVorlTrackBackward(int backward) {
    // Without this return an unchanged direction would still write the attribute and run
    // ReverseLockLists over all objects.
    if (GetVorlTrackBackward() == backward) return;
    QuaScene& sc = Self();
    sc.SetI(backward, tables::kSceneRecord, 82);
    // The direction also decides how the enable lists read; re-anchor them so no state flips.
    for (int obj = 0; obj < sc.Objects().GetCount(); ++obj) sc.ReverseLockLists(obj, backward);
}

// ---- Key selection

int SceneAccess::CompareKeySelPath(const KeySelPath& a, const KeySelPath& b) {
    for (int k = 0; k < 4; ++k) {
        if (a.path[k] != b.path[k]) return a.path[k] < b.path[k] ? -1 : 1;
        // Both paths end here, so the later steps don't count and the fifth int decides. As -1 is
        // below any index, a path sorts before its own extensions: 2, -1 comes before 2, 0.
        if (a.path[k] < 0) break;
    }
    return a.fifth < b.fifth ? -1 : a.fifth > b.fifth ? 1 : 0;
}

int SceneAccess::GetKeySelectionCount() const { return Self().Count(tables::kSceneRecord, sceneattr::kKeySelection); }

void SceneAccess::ClearKeySelection() {
    // All records go in one DeleteAt call, and an empty selection makes no call at all.
    const int n = GetKeySelectionCount();
    if (n > 0) Self().DeleteAt(n, tables::kSceneRecord, sceneattr::kKeySelection, 0);
}

int SceneAccess::FindKeySelection(const KeySelPath& path, int* insertAt) const {
    const QuaScene& sc = Self();
    int lo = 0, hi = GetKeySelectionCount();
    // Once lo has moved, its record is known to sort before path, and hi is either the count or a
    // record that sorts after it. The midpoint is at least 1, so record 0 is never probed in this
    // loop.
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int c = CompareKeySelPath(path, PathOf(RecordInts(sc, mid)));
        if (c == 0) return mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    // Only here can record 0 still be untested. With four records and a path between the first
    // two, hi goes 4, 2, 1; record 0 then compares lower and the insert position stays 1.
    if (hi == 1) {
        const int c = CompareKeySelPath(path, PathOf(RecordInts(sc, 0)));
        if (c == 0) return 0;
        if (c < 0) hi = 0;
    }
    // Written only when nothing matched; on a match the caller's value is untouched.
    if (insertAt) *insertAt = hi;
    return -1;
}

bool SceneAccess::ReadKeySelection(int i, DynArray<int>& keys) const { return Decode(RecordInts(Self(), i), keys); }

void SceneAccess::WriteKeySelection(int i, const KeySelPath& path, const DynArray<int>& keys) {
    const std::vector<int> v = Encode(path, keys);
    Self().SetValue(DT_KEYSEL, v.data(), int(v.size() * 4), tables::kSceneRecord, sceneattr::kKeySelection, i);
}

bool SceneAccess::IsKeySelected(const KeySelPath& path, int key) const {
    const int i = FindKeySelection(path, nullptr);
    // A path without a record, like a damaged record, counts as not selected.
    if (i < 0) return false;
    DynArray<int> set;
    return ReadKeySelection(i, set) && Contains(set, key);
}

// Both lists are walked once in ascending order, so keys must be strictly ascending too. With 1,
// 2, 5 stored and keys 2, 7, adding gives 1, 2, 5, 7 and removing gives 1, 5.
void SceneAccess::UpdateKeySelection(const KeySelPath& path, const DynArray<int>& keys, int add) {
    int at = 0;
    const int i = FindKeySelection(path, &at);
    if (i < 0) {
        if (!add) return;
        // The row must exist before WriteKeySelection fills it, and inserting at the position
        // found keeps the records sorted.
        Self().InsertAt(1, tables::kSceneRecord, sceneattr::kKeySelection, at);
        WriteKeySelection(at, path, keys);
        return;
    }
    DynArray<int> stored, merged;
    ReadKeySelection(i, stored);
    int a = 0, b = 0;
    while (a < stored.Count() || b < keys.Count()) {
        if (b >= keys.Count() || (a < stored.Count() && stored[a] < keys[b])) {
            merged.Push(stored[a++]);
        } else if (a >= stored.Count() || keys[b] < stored[a]) {
            if (add) merged.Push(keys[b]);
            ++b;
        } else {
            // A key in both lists is kept once when adding and dropped when removing; both indices
            // advance so it isn't met again.
            if (add) merged.Push(stored[a]);
            ++a, ++b;
        }
    }
    if (merged.Count() == 0)
        Self().DeleteAt(1, tables::kSceneRecord, sceneattr::kKeySelection, i);
    else
        WriteKeySelection(i, path, merged);
}

int64_t SceneAccess::WorkstationId() {
    // Computed on the first call and kept for the life of the process, including a result of 0, so
    // a later change to the file isn't noticed.
    static const int64_t id = [] {
        const auto text = ReadWholeFile("/etc/machine-id");
        if (!text || text->empty()) return int64_t(0);
        Hash64 h;
        h.Update(text->data(), text->size());
        return int64_t(h.Digest());
    }();
    return id;
}
