// Preprocessor presets: named copies of a shot's preparation settings in table 10, applied back
// by groups, and preset files (scene files holding only the scene record and table 10).
#include "shot/prep/prepsets.h"

#include <cstring>
#include <memory>

#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/scenefile.h"
#include "settings/folders.h"

namespace {

// This is the sign bit of an int, so ImportPrepsets takes every negative s, -1 included, as all
// shots.
constexpr int kAllShots = int(0x80000000u);

// The shot attributes each group bit copies when a preset is applied.
struct Group {
    int bit;
    std::initializer_list<int> attrs;
};

void AppendRange(DynArray<int>& out, int first, int last) {
    for (int a = first; a <= last; ++a) out.Push(a);
}
// Pushes ten attributes in pairs: 143 and 151, 144 and 152, up to 147 and 155.
void AppendCurves(DynArray<int>& out) {
    for (int c = 0; c < 5; ++c) out.Push(143 + c), out.Push(151 + c);
}

// The six lists together hold exactly the attributes SavedAttrs returns. An attribute added here
// but not there would never be stored by SavePrepset; one added there alone would be stored but
// never applied. An unknown bit gives an empty list.
DynArray<int> GroupAttrs(int bit) {
    DynArray<int> a;
    switch (bit) {
    case 0x01:
        for (int x : {18, 26, 27, 82, 118, 66}) a.Push(x);
        break;
    case 0x02:
        for (int x : {19, 20, 21, 75, 76, 141, 142}) a.Push(x);
        AppendCurves(a);
        break;
    case 0x04:
        for (int x : {28, 65, 113, 114, 117}) a.Push(x);
        break;
    case 0x08:
        for (int x : {71, 23, 70, 119, 124, 125, 24, 25, 120, 29, 30, 31, 32}) a.Push(x);
        AppendRange(a, shotattr::kLensCoef0, shotattr::kLensCoef0 + kLensCoefSlots - 1);
        break;
    case 0x10: AppendRange(a, 45, 57); break;
    case 0x20:
        for (int x : {22, 72}) a.Push(x);
        break;
    }
    return a;
}

DynArray<int> SavedAttrs() {
    DynArray<int> a;
    AppendRange(a, 18, 32);
    AppendRange(a, 45, 57);
    for (int x : {65, 66, 82, 70, 71, 72, 75, 76, 113, 114, 117, 118, 119, 120, 124, 125, 141, 142}) a.Push(x);
    AppendCurves(a);
    AppendRange(a, shotattr::kLensCoef0, shotattr::kLensCoef0 + kLensCoefSlots - 1);
    return a;
}

// Undo suspended for the life of the object.
struct SuspendedUndo {
    explicit SuspendedUndo(Scene& s) : scene(s) { scene.SuspendUndo(); }
    ~SuspendedUndo() { scene.ResumeUndo(); }
    Scene& scene;
};

}  // namespace

int GetPrepsetCount(QuaScene& scene) { return scene.Count(tables::kPrepSets); }

// Fills only the bookkeeping columns: 0 shot, 1 name, 2 active, 3 id, 4 group mask, 5 tag, 6 text,
// 7 mark. The settings use the same attribute numbers as in the shot, from 18 up, and stay missing
// until SavePrepset copies them.
int CreatePrepset(QuaScene& scene, int s, const char* name) {
    Scene& sc = scene;
    const int p = sc.Count(tables::kPrepSets);
    sc.NewNodeTab(tables::kPrepSets, p);
    sc.SetI(s, tables::kPrepSets, p, 0);
    sc.SetS(name ? name : "", tables::kPrepSets, p, 1);
    sc.SetI(0, tables::kPrepSets, p, 2);
    sc.SetL(UniqueTimeStamp(), tables::kPrepSets, p, 3);
    // All bits set, so ApplyPrepset finds each of its six groups enabled.
    sc.SetI(-1, tables::kPrepSets, p, 4);
    sc.SetI(0, tables::kPrepSets, p, 5);
    sc.SetS("", tables::kPrepSets, p, 6);
    sc.SetI(0, tables::kPrepSets, p, 7);
    return p;
}

void DeletePrepset(QuaScene& scene, int p) {
    if (p >= 0 && p < GetPrepsetCount(scene)) scene.DeleteAt(1, tables::kPrepSets, p);
}

int64_t GetPrepsetId(QuaScene& scene, int p) { return scene.GetL(tables::kPrepSets, p, 3); }
void GetPrepsetName(QuaScene& scene, int p, StrBuf& out) { scene.GetString(out, tables::kPrepSets, p, 1); }
void SetPrepsetName(QuaScene& scene, int p, const char* name) { scene.SetS(name ? name : "", tables::kPrepSets, p, 1); }
void GetPrepsetNameChars(QuaScene& scene, int p, char* buf, int length) {
    scene.GetS(buf, length, tables::kPrepSets, p, 1);
}

// Gives the shot both through the reference and as the result, so callers can test it within a
// condition.
int GetPrepsetShot(QuaScene& scene, int& shot, int p) {
    shot = scene.GetI(tables::kPrepSets, p, 0);
    return shot;
}

void SetPrepsetShot(QuaScene& scene, int p, int s) { scene.SetI(s, tables::kPrepSets, p, 0); }
int IsPrepsetActive(QuaScene& scene, int p) { return scene.GetI(tables::kPrepSets, p, 2); }
void SetPrepsetActive(QuaScene& scene, int p, int flag) { scene.SetI(flag, tables::kPrepSets, p, 2); }
int GetPrepsetGroups(QuaScene& scene, int p) { return scene.GetI(tables::kPrepSets, p, 4); }
void ResetPrepsetGroups(QuaScene& scene, int p) { scene.SetI(-1, tables::kPrepSets, p, 4); }
int GetPrepsetTag(QuaScene& scene, int p) { return scene.GetI(tables::kPrepSets, p, 5); }
void SetPrepsetTag(QuaScene& scene, int p, int v) { scene.SetI(v, tables::kPrepSets, p, 5); }
int GetPrepsetMark(QuaScene& scene, int p) { return scene.GetI(tables::kPrepSets, p, 7); }
void SetPrepsetMark(QuaScene& scene, int p, int v) { scene.SetI(v, tables::kPrepSets, p, 7); }
void GetPrepsetText(QuaScene& scene, int p, StrBuf& out) { scene.GetString(out, tables::kPrepSets, p, 6); }
void ClearPrepsetText(QuaScene& scene, int p) { scene.SetS("", tables::kPrepSets, p, 6); }

void ClearPrepsetMarks(QuaScene& scene, int s) {
    for (int p = 0; p < GetPrepsetCount(scene); ++p) {
        int shot = -1;
        if (GetPrepsetShot(scene, shot, p) == s && GetPrepsetMark(scene, p) != 0) SetPrepsetMark(scene, p, 0);
    }
}

int FindActivePrepset(QuaScene& scene, int s) {
    for (int p = 0; p < GetPrepsetCount(scene); ++p) {
        int shot = -1;
        if (GetPrepsetShot(scene, shot, p) == s && IsPrepsetActive(scene, p)) return p;
    }
    return -1;
}

// Clearing comes before setting, so a p that was already active ends active and no other preset of
// s stays so. Nothing checks that p belongs to s; the caller must pass a matching pair.
void SetActivePrepset(QuaScene& scene, int s, int p) {
    for (int k = 0; k < GetPrepsetCount(scene); ++k) {
        int shot = -1;
        if (GetPrepsetShot(scene, shot, k) == s && IsPrepsetActive(scene, k)) SetPrepsetActive(scene, k, 0);
    }
    if (p >= 0) SetPrepsetActive(scene, p, 1);
}

// A null name is compared as the empty string. Passing -1 as skip leaves no preset out, since
// indices start at 0.
int FindPrepsetByName(QuaScene& scene, int s, const char* name, int skip) {
    StrBuf n;
    for (int p = 0; p < GetPrepsetCount(scene); ++p) {
        if (p == skip) continue;
        int shot = -1;
        if (s >= 0 && GetPrepsetShot(scene, shot, p) != s) continue;
        GetPrepsetName(scene, p, n);
        if (std::strcmp(n.CStr(), name ? name : "") == 0) return p;
    }
    return -1;
}

// The clone gives the preset a node of its own. Where the shot has no node for attr, the preset
// keeps whatever it held before.
void CopyShotAttrToPrepset(QuaScene& scene, int p, int s, int attr) {
    Scene& sc = scene;
    const NodeHdr* node = sc.GetNodeAt(tables::kShots, s, attr);
    if (node && AsTable(sc.GetNodeAt(tables::kPrepSets, p))) sc.SetNodeAt(node->Clone(), tables::kPrepSets, p, attr);
}

void CopyPrepsetAttrToShot(QuaScene& scene, int p, int s, int attr) {
    Scene& sc = scene;
    // Records may be shorter than the attribute numbers: with 40 columns, attribute 45 is passed
    // over and the shot keeps its value.
    if (attr >= sc.Count(tables::kPrepSets, p)) return;
    const NodeHdr* node = sc.GetNodeAt(tables::kPrepSets, p, attr);
    if (node && AsTable(sc.GetNodeAt(tables::kShots, s))) sc.SetNodeAt(node->Clone(), tables::kShots, s, attr);
}

void SavePrepset(QuaScene& scene, int s, int p) {
    const DynArray<int> attrs = SavedAttrs();
    for (int i = 0; i < attrs.count; ++i) CopyShotAttrToPrepset(scene, p, s, attrs[i]);
}

// Group bits are tested one by one from 0x01 to 0x20; a mask of 0x05, for example, applies the
// lists of 0x01 and 0x04 only. Values the preset lacks leave the shot's own in place.
void ApplyPrepset(QuaScene& scene, int s, int p) {
    const int mask = GetPrepsetGroups(scene, p);
    for (int bit = 0x01; bit <= 0x20; bit <<= 1) {
        if (!(mask & bit)) continue;
        // Presets older than the output geometry have none to apply.
        if (bit == 0x10 && scene.Count(tables::kPrepSets, p) <= 56) continue;
        const DynArray<int> attrs = GroupAttrs(bit);
        for (int i = 0; i < attrs.count; ++i) CopyPrepsetAttrToShot(scene, p, s, attrs[i]);
    }
}

int ImportPrepsets(QuaScene& scene, int s, int tag, const char* file) {
    QuaI* app = dynamic_cast<QuaI*>(&scene);
    if (!app) return -1;
    const bool allShots = (s & kAllShots) != 0;
    auto store = std::make_unique<Scene>();
    // Read before the marks are cleared, so that an unreadable file leaves the scene as it was.
    if (ReadSceneFile(*store, file) != 0) return -1;
    // Marks of the shot are cleared first, so that afterwards they show which presets this import
    // replaced or added.
    if (!allShots) ClearPrepsetMarks(scene, s);
    // The preset file's own version decides its repairs.
    const int code = SceneVersionCode(StoredSceneVersion(*store));
    const int count = store->Count(tables::kPrepSets);

    // Puts a clone of file record i into row k, either over an existing preset or, with k equal to
    // the count, as a new last one. A record that is not a table becomes an empty one, because the
    // upgrade and the setters after it need a table.
    auto bringIn = [&](int k, int i) {
        const NodeHdr* record = store->GetNodeAt(tables::kPrepSets, i);
        app->SetNodeAt(record ? record->Clone() : new NodeTab, tables::kPrepSets, k);
        if (!AsTable(app->GetNodeAt(tables::kPrepSets, k))) app->SetNodeAt(new NodeTab, tables::kPrepSets, k);
        UpgradePresetRecord(*app, k, code);
    };

    StrBuf name, other;
    for (int i = 0; i < count; ++i) {
        store->GetString(name, tables::kPrepSets, i, 1);
        bool matched = false;
        // Counted anew for each file record, so presets appended earlier in this import are
        // candidates too. If the file holds two presets of the same name and the shot has none,
        // the first is appended and the second then overwrites it.
        const int existing = GetPrepsetCount(scene);
        for (int k = 0; k < existing; ++k) {
            int shot = -1;
            GetPrepsetShot(scene, shot, k);
            if (!allShots && shot != s) continue;
            GetPrepsetName(scene, k, other);
            if (std::strcmp(other.CStr(), name.CStr()) != 0) continue;
            // The active flag and id must be read before bringIn, which replaces the whole record;
            // they are written back so that the preset keeps its identity and state, while name,
            // settings and group mask come from the file.
            const int active = IsPrepsetActive(scene, k);
            const int64_t id = GetPrepsetId(scene, k);
            bringIn(k, i);
            SetPrepsetShot(scene, k, shot);
            SetPrepsetActive(scene, k, active);
            app->SetL(id, tables::kPrepSets, k, 3);
            SetPrepsetTag(scene, k, tag);
            // An active preset stands for the shot's current settings, so its new values go onto
            // the shot at once, and the aspects are then updated for the padding that may have
            // changed.
            if (active) {
                ApplyPrepset(scene, shot, k);
                app->UpdateAspectsForPadding(shot, 0);
            }
            if (!allShots) SetPrepsetMark(scene, k, 1);
            matched = true;
        }
        // No break on a match above: every preset of that name is replaced. With all shots
        // selected, an unmatched record is dropped, as there is no single shot to own it.
        if (allShots || matched) continue;
        const int k = GetPrepsetCount(scene);
        bringIn(k, i);
        SetPrepsetShot(scene, k, s);
        SetPrepsetActive(scene, k, 0);
        SetPrepsetTag(scene, k, tag);
        // A fresh stamp instead of the file's id, so importing one file into two shots does not
        // give both presets the same id.
        app->SetL(UniqueTimeStamp(), tables::kPrepSets, k, 3);
        SetPrepsetMark(scene, k, 1);
    }
    return count;
}

int ExportPrepsets(QuaScene& scene, int s, int selector, const char* file) {
    Scene& sc = scene;
    Scene out;
    // Declared after out, and therefore destroyed before it, so undo is resumed while the scene
    // still exists.
    SuspendedUndo quiet(out);
    out.NewNodeTab(tables::kSceneRecord);
    out.SetD(ProgramVersionNumber(), tables::kSceneRecord, 13);
    out.NewNodeTab(tables::kPrepSets);

    int written = 0;
    for (int p = 0; p < GetPrepsetCount(scene); ++p) {
        int shot = -1;
        if (GetPrepsetShot(scene, shot, p) != s) continue;
        // The conditional binds loosest: -1 tests the mark, -2 lets everything through, and other
        // values must equal the tag. Presets tagged -1 or -2 therefore cannot be chosen by tag.
        if (selector == -1 ? GetPrepsetMark(scene, p) == 0 : selector != -2 && GetPrepsetTag(scene, p) != selector)
            continue;
        // Numbering by written keeps the output rows dense: presets 2 and 5 of the scene become
        // rows 0 and 1 of the file.
        auto copy = [&] {
            const NodeHdr* record = sc.GetNodeAt(tables::kPrepSets, p);
            out.SetNodeAt(record ? record->Clone() : new NodeTab, tables::kPrepSets, written++);
        };
        if (!IsPrepsetActive(scene, p)) {
            copy();
        } else if (sc.holding == 0) {
            // The active preset goes out with the shot's current settings; the scene keeps its own.
            sc.Begin();
            SavePrepset(scene, s, p);
            copy();
            // Cancel comes after the copy, because out must receive the updated record before the
            // scene's own preset goes back to its former values.
            sc.Cancel();
        } else {
            // With holding nonzero no step of its own is opened or cancelled here, so the shot's
            // current settings remain in the scene's preset as well.
            SavePrepset(scene, s, p);
            copy();
        }
    }
    if (file && !WriteSceneFile(out, file).has_value()) return -1;
    return written;
}
