// The upgrades of shots (table 1) and preparation sets (table 10), and the conversion of their
// old preparation-key forms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/uihost.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/upgradesteps.h"
#include "settings/config.h"
#include "settings/folders.h"
#include "settings/preftable.h"

namespace {

// Upgrades shots and preparation sets, which share many attributes but take different routes.
// UpgradeShot runs the list kShotSteps, where gated steps append attributes and the ungated ones
// after them convert old forms. UpgradePresetRecord does similar work in plain code, mostly
// testing whether a node exists instead of how long the record is. Both rely on UpgradePrepKeys,
// RepairEccentricityKeys and MakeCurveFlagLists, so a change to one of these affects both kinds of
// record.
constexpr int kMatchRecordBytes = 1572;

// Default element for the DT_AREALMAP lists: three 32-bit integers at the front, zeros behind
// them. It is built as raw bytes because the list steps take an address and a size.
struct MatchRecord {
    uint8_t bytes[kMatchRecordBytes] = {};
    MatchRecord() {
        const int32_t head[3] = {-1, 10, 5};
        std::memcpy(bytes, head, sizeof head);
    }
};
// The steps keep only the address of these bytes, so the object has to live as long as kShotSteps.
const MatchRecord kNoMatch;

constexpr char kCharZero = 0;
constexpr char kCharOne = 1;
constexpr double kOrigin2[2] = {0.0, 0.0};

// The key list at a path when it holds whole 32-byte keys.
ListHdr* KeyList(QuaScene& sc, int table, int row, int attribute) {
    ListHdr* list = AsList(sc.GetNodeAt(table, row, attribute));
    // A list with another element size gives null, which the callers treat as a list without keys.
    return list && list->ElemSize() == int(sizeof(GenKey)) ? list : nullptr;
}

// Returns a copy, so an edited key has to go back through WriteKey to take effect.
GenKey ReadKey(const ListHdr* list, int i) {
    GenKey key;
    std::memcpy(&key, list->ElemAddress(i), sizeof key);
    return key;
}

void WriteKey(QuaScene& sc, const GenKey& key, int table, int row, int attribute, int i) {
    sc.SetValue(DT_GENKEY, &key, int(sizeof key), table, row, attribute, i);
}

void NewChannel(QuaScene& sc, const GenKey& dflt, int table, int row, int attribute) {
    sc.NewListHdr(DT_GENKEY, &dflt, int(sizeof dflt), table, row, attribute);
}

// Up to `size` leading bytes of each element of an old list; a short element reads as zeros.
template <typename T>
DynArray<T> ReadOldElements(const ListHdr* list) {
    DynArray<T> out;
    // Takes the smaller size so that neither side is overrun. An old 24-byte element read as a
    // LevKey fills frame, unused, black and middle, and leaves white at 0.
    const int copy = std::min<int>(list->ElemSize(), int(sizeof(T)));
    for (int i = 0; i < list->Count(); ++i) {
        T value{};
        if (copy > 0) std::memcpy(&value, list->ElemAddress(i), size_t(copy));
        out.Push(value);
    }
    return out;
}

#pragma pack(push, 4)
struct LevKey {
    int32_t frame;
    int32_t unused;
    double black, middle, white;
};
struct RoiKey {
    int32_t frame;
    int32_t unused;
    double x1, y1, x2, y2;
};
#pragma pack(pop)
// The sizes follow from two 4-byte integers plus three or four doubles: 8 + 24 = 32 and 8 + 32 =
// 40. ReadOldElements copies raw bytes into these structs, so their layout must not change.
static_assert(sizeof(LevKey) == 32 && sizeof(RoiKey) == 40, "old key layouts");

}  // namespace

// Each of the three conversions is triggered by the old type still being in place and leaves a
// DT_GENKEY channel behind, so a second run finds nothing to do. The answer is between 0 and 4,
// since the DT_ROIKEY part can count twice.
int UpgradePrepKeys(QuaScene& sc, int t, int r) {
    int changes = 0;
    if (const ListHdr* old = AsList(sc.GetNodeAt(t, r, 21)); old && old->ElemType() == DT_LEVKEY) {
        // The keys are copied out before NewChannel replaces the node that old points to.
        const DynArray<LevKey> keys = ReadOldElements<LevKey>(old);
        NewChannel(sc, {{0, 0.5, 1.0}, -1, 0}, t, r, 21);
        for (int i = 0; i < keys.count; ++i)
            WriteKey(sc, {{keys[i].black, keys[i].middle, keys[i].white}, keys[i].frame, 0}, t, r, 21, i);
        ++changes;
    }
    if (const ListHdr* old = AsList(sc.GetNodeAt(t, r, 22)); old && old->ElemType() == DT_ROIKEY) {
        const DynArray<RoiKey> keys = ReadOldElements<RoiKey>(old);
        // Attribute 72 is to receive the second half of every old key, so it must exist first. A
        // shot already has it from kShotSteps; a preparation set may not.
        if (sc.Count(t, r) <= 72) {
            NewChannel(sc, {{1.0, 1.0, 0}, -1, 0}, t, r, 72);
            // This key at frame 0 survives only if the old list was empty; otherwise the loop
            // below overwrites index 0.
            WriteKey(sc, {{1.0, 1.0, 0}, 0, 0}, t, r, 72, 0);
            ++changes;
        }
        NewChannel(sc, {{0, 0, 0}, -1, 0}, t, r, 22);
        // One old key becomes two with the same index and frame: x1, y1 go to attribute 22 and x2,
        // y2 to attribute 72.
        for (int i = 0; i < keys.count; ++i) {
            WriteKey(sc, {{keys[i].x1, keys[i].y1, 0}, keys[i].frame, 0}, t, r, 22, i);
            WriteKey(sc, {{keys[i].x2, keys[i].y2, 0}, keys[i].frame, 0}, t, r, 72, i);
        }
        ++changes;
    }
    // The type of attribute 19 decides for all four numbers, 19, 20, 23 and 24, which are
    // converted together.
    if (sc.GetTypeAt(t, r, 19) == DT_DBL) {
        // All four are read before the first channel is made, because a new channel takes the
        // place of the number.
        const double a19 = sc.GetD(t, r, 19), a20 = sc.GetD(t, r, 20);
        const double a23 = sc.GetD(t, r, 23), a24 = sc.GetD(t, r, 24);
        NewChannel(sc, {{0, 0, 0}, -1, 0}, t, r, 20);
        // Attribute 23 alone uses key type 1, in the default as well as in its key; the other
        // three use 0.
        NewChannel(sc, {{0, 0, 0}, -1, 1}, t, r, 23);
        NewChannel(sc, {{1.0, 0, 0}, -1, 0}, t, r, 19);
        NewChannel(sc, {{1.0, 0, 0}, -1, 0}, t, r, 24);
        WriteKey(sc, {{a19, 0, 0}, 0, 0}, t, r, 19, 0);
        WriteKey(sc, {{a20, 0, 0}, 0, 0}, t, r, 20, 0);
        WriteKey(sc, {{a23, 0, 0}, 0, 1}, t, r, 23, 0);
        WriteKey(sc, {{a24, 0, 0}, 0, 0}, t, r, 24, 0);
        ++changes;
    }
    return changes;
}

// Multiplies the first value of each key by a and the second by b. The third value, the frame, the
// type and the list's default element stay as they are, and a path without a whole-key list is
// left alone.
void ScaleKeyPairs(QuaScene& sc, int table, int row, int attribute, double a, double b) {
    const ListHdr* list = KeyList(sc, table, row, attribute);
    for (int i = 0; list && i < list->Count(); ++i) {
        GenKey key = ReadKey(list, i);
        key.value[0] *= a;
        key.value[1] *= b;
        WriteKey(sc, key, table, row, attribute, i);
    }
}

namespace upgrade {

// Must run only once on the same keys, since a second pass would take the root again: 0.25 becomes
// 0.5 and then about 0.707. Both callers therefore test the file's version code first.
int RepairEccentricityKeys(QuaScene& sc, int table, int row) {
    const ListHdr* list = KeyList(sc, table, row, shotattr::kLensEccentricity);
    int changed = 0;
    for (int i = 0; list && i < list->Count(); ++i) {
        GenKey key = ReadKey(list, i);
        // Old files stored the square of the eccentricity; NaN is repaired too.
        if (key.value[0] == 1.0) continue;
        // The absolute value gives negative input a real root, so 0.81 becomes 0.9 and -0.25
        // becomes 0.5.
        key.value[0] = std::sqrt(std::fabs(key.value[0]));
        WriteKey(sc, key, table, row, shotattr::kLensEccentricity, i);
        ++changed;
    }
    return changed;
}

// Pairs list 151 + j with the points in 143 + j and stores one flag per point. Flags are 0 for the
// first four lists and 1 for the last, so 3 points in attribute 144 give three zeros in 152. Lists
// that exist are kept, including a 155 the caller has just made.
void MakeCurveFlagLists(QuaScene& sc, int table, int row) {
    for (int j = 0; j < 5; ++j) {
        if (sc.GetTypeAt(table, row, 151 + j) != 0) continue;
        const char f = j == 4 ? 1 : 0;
        sc.NewListHdr(DT_CHAR, &f, 1, table, row, 151 + j);
        const int points = sc.Count(table, row, 143 + j);
        for (int i = 0; i < points; ++i) sc.SetC(f, table, row, 151 + j, i);
    }
}

namespace {

int IntAspect(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    if (sc.GetTypeAt(tables::kShots, rec.row, 4) != DT_INT) return 0;
    const int old = sc.GetI(tables::kShots, rec.row, 4);
    // Removing the slot and inserting an empty one lets the number change type while attributes 5
    // and up keep their places. Without the insert, SetD would land on what used to be attribute
    // 5.
    sc.DeleteAt(1, tables::kShots, rec.row, 4);
    sc.InsertAt(1, tables::kShots, rec.row, 4);
    sc.SetD(double(old), tables::kShots, rec.row, 4);
    return 1;
}

int ZeroPadding(Context& ctx, const Record& rec) {
    const double none[4] = {0, 0, 0, 0};
    ctx.scene.SetPadding(rec.row, none);
    return 0;
}

int PaddingAspects(Context& ctx, const Record& rec) {
    ctx.scene.UpdateAspectsForPadding(rec.row, 0);
    return 0;
}

int GreenScreenKey(Context& ctx, const Record& rec) { return ctx.scene.ResetGreenScreenKey(rec.row), 0; }
int PrepLensOutput(Context& ctx, const Record& rec) { return ctx.scene.ResetPrepLensOutput(rec.row), 0; }
int StereoRig(Context& ctx, const Record& rec) { return ctx.scene.ResetStereoRig(rec.row), 0; }

int SourceFrameCount(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    const int factor = sc.GetFieldFactor(rec.row);
    // Frames count from 0, hence the + 1: end frame 99 with factor 2 gives 50. The sum is done in
    // 64 bits so that the largest int cannot overflow, and a factor of 0 or less counts as 1.
    const int64_t frames = (int64_t(sc.GetEndFrame(rec.row)) + 1) / (factor > 0 ? factor : 1);
    sc.SetSourceFrameCount(rec.row, int(std::clamp<int64_t>(frames, INT32_MIN, INT32_MAX)));
    return 0;
}

// Only informs the user and leaves the scene untouched, once for each shot of a file before 1604
// whose attribute 25 is not 0. It stands after the step that creates attribute 25.
int ManualChanges(Context& ctx, const Record& rec) {
    if (ctx.code >= 1604 || ctx.scene.GetI(tables::kShots, rec.row, 25) == 0) return 0;
    GetUIHost().MessageBox(
        "MANUAL CHANGES REQUIRED! On the Image Preprocessor's Output tab, enable Resampling and set the size and "
        "aspect to the ORIGINAL distorted shot's--the desired output's. On the Shot Settings panel, set the aspect "
        "ratio to the undistorted shot's--the input's.",
        ProductName(), MB_OK | MB_ICONINFORMATION);
    return 0;
}

int PrepLensKind(Context& ctx, const Record& rec) {
    return ctx.scene.SetPrepLensKindRaw(rec.row, DefaultLensKind()), 0;
}

// Stands after the steps that create attribute 125; the value 1.0 they put there is one the repair
// skips.
int Eccentricity(Context& ctx, const Record& rec) {
    return ctx.code <= 1903 ? RepairEccentricityKeys(ctx.scene, rec.table, rec.row) : 0;
}

int ColourCurves(Context& ctx, const Record& rec) {
    ctx.scene.ResetTonvaleCurves(rec.table, rec.row);
    ctx.scene.InitTonvaleCurves(rec.table, rec.row);
    return 0;
}

// The curve-4 step and the flag lists both gate on the count before the curve-4 step.
int CurveFlags(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    const int n = AttrCount(sc, rec);
    int changes = 0;
    if (n <= 147) {
        sc.NewNodeTab(rec.table, rec.row, 147);
        sc.NewListHdr(DT_CHAR, &kCharOne, 1, rec.table, rec.row, 155);
        sc.InitTonvaleCurve(rec.table, rec.row, 4);
        ++changes;
    }
    // Uses the old count on purpose. With n at 147 the block above has already written attribute
    // 155, so a fresh count would pass 155 and lists 151 to 154 would not be made.
    if (n <= 155) MakeCurveFlagLists(sc, rec.table, rec.row);
    return changes;
}

int LevelsWithColourMap(Context& ctx, const Record& rec) {
    StrBuf name;
    ctx.scene.GetColorMapName(name, rec.row);
    if (ctx.code < 2201 && name.Length() > 0) ctx.scene.ResetLevels(rec.row);
    return 0;
}

// The type of attribute 28 stands for all five. Each number becomes the default element of its new
// channel, with no key stored, and is read before the channel replaces it. The gated steps above
// have made sure that all five attributes exist.
int KeyedFilters(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    if (sc.GetTypeAt(tables::kShots, rec.row, 28) != DT_DBL) return 0;
    for (int a : {28, 113, 114, 65, 117}) {
        const GenKey dflt = {{sc.GetD(tables::kShots, rec.row, a), 0, 0}, 0, 1};
        NewChannel(sc, dflt, tables::kShots, rec.row, a);
    }
    return 0;
}

// An empty node at the last coefficient slot lengthens the record to cover the whole range.
// LensChannels comes next and works on those slots.
int LensSlots(Context& ctx, const Record& rec) {
    const int lastSlot = shotattr::kLensCoef0 + kLensCoefSlots - 1;
    if (AttrCount(ctx.scene, rec) > lastSlot) return 0;
    ctx.scene.SetNodeAt(nullptr, rec.table, rec.row, lastSlot);
    return 1;
}

int LensChannels(Context& ctx, const Record& rec) {
    return ctx.scene.ResetLensCoefChannels(rec.table, rec.row, 0) > 0 ? 1 : 0;
}

// Has to run before Id289: once attribute 289 is written the count is past 288, and this step
// would skip its own attribute.
int Id288(Context& ctx, const Record& rec) {
    if (AttrCount(ctx.scene, rec) > 288) return 0;
    ctx.scene.SetL(0, rec.table, rec.row, 288);
    return 1;
}

int Id289(Context& ctx, const Record& rec) {
    if (AttrCount(ctx.scene, rec) > 289) return 0;
    ctx.scene.SetL(0, rec.table, rec.row, 289);
    return 1;
}

int PrepKeys(Context& ctx, const Record& rec) { return UpgradePrepKeys(ctx.scene, rec.table, rec.row); }

int BlipDensities(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    if (sc.Count(tables::kShots, rec.row, 11) > 9) return 0;
    // The value found under glob and dcor is itself the section in which the two densities are
    // looked up. Either one that is absent falls back to its own constant.
    const uint32_t d = uint32_t(ConfigGetInt(FourCCFromText("glob"), FourCCFromText("dcor")));
    const uint32_t sdns = FourCCFromText("sdns"), bdns = FourCCFromText("bdns");
    sc.SetBlipDensityS(rec.row, ConfigHas(d, sdns) ? ConfigGetDouble(d, sdns) : 0.002);
    sc.SetBlipDensityB(rec.row, ConfigHas(d, bdns) ? ConfigGetDouble(d, bdns) : 0.001);
    return 1;
}

// Tests the same count as BlipDensities but against 20, so a list of 15 entries skips that step
// and still gets this one.
int BlipSettings(Context& ctx, const Record& rec) {
    if (ctx.scene.Count(tables::kShots, rec.row, 11) > 20) return 0;
    ctx.scene.ResetBlipSettings(rec.row, 2);
    return 1;
}

// Old stereo pairs shared one id between the eyes.
int StereoIds(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    const int i = rec.row;
    // Shot 0 has no shot before it to be paired with.
    if (i <= 0 || ctx.version > 2012.11) return 0;
    // A pair is two neighbouring rows, the earlier with 1 in attribute 69 and the later with 2.
    if (sc.GetI(tables::kShots, i, 69) != 2 || sc.GetI(tables::kShots, i - 1, 69) != 1) return 0;
    if (sc.GetL(tables::kShots, i, 105) != sc.GetL(tables::kShots, i - 1, 105)) return 0;
    // Only the later shot gets a new id; the earlier one keeps the shared id, so whatever refers
    // to it by that id still matches.
    sc.SetL(UniqueTimeStamp(), tables::kShots, i, 105);
    return 1;
}

// Default keys for ChanAt0 steps: frame -1 and key type 1, with the real key then set at frame 0.
constexpr Key5 kNoKey = {0, 0, 0, -1, 1};
constexpr Key5 kUnitNoKey = {1, 0, 0, -1, 1};

// Gated steps come in attribute order, and the ungated conversions follow because they read what
// those steps wrote. Some attributes are deliberately created in their old form: 19, 20, 23, 24
// and 28 start as plain numbers, and PrepKeys and KeyedFilters turn them into channels further
// down. Gate 33 covers everything from attribute 16 to 33 in its group and counts as one change.
// Moving a step above one that creates its attribute would break it.
const Step kShotSteps[] = {
    Code(kAlways, IntAspect),
    Dbl(33, 16, 0.0),
    Int(kAlso, 17, 0),
    Int(kAlso, 18, 1),
    Dbl(kAlso, 19, 1.0),
    Dbl(kAlso, 20, 0.0),
    Dbl(kAlso, 23, 0.0),
    Dbl(kAlso, 24, 1.0),
    Int(kAlso, 25, 0),
    Int(kAlso, 26, 0),
    Int(kAlso, 27, 0),
    Dbl(kAlso, 28, 0.0),
    Code(kAlso, ZeroPadding),
    Chan(kAlso, 21, {0, 0.5, 1, -1, 0}, {0, 0.5, 1, 0, 0}),
    Chan(kAlso, 22, {0, 0, 0, -1, 0}, {0, 0, 0, 0, 0}),
    List(kAlso, 33, DT_CHAR, 1, &kCharZero),
    Code(35, PaddingAspects),
    List(36, 36, DT_AREALMAP, kMatchRecordBytes, kNoMatch.bytes),
    List(37, 37, DT_PNT, int(sizeof kOrigin2), kOrigin2),
    Code(44, GreenScreenKey),
    Code(57, PrepLensOutput),
    Int(64, 64, 0),
    Dbl(65, 65, 0.0),
    Int(66, 66, 0),
    Int(67, 67, 0),
    Code(68, SourceFrameCount),
    Int(69, 69, 0),
    ChanAt0(70, 70, kNoKey, 0.0),
    Text(71, 71),
    Chan(72, 72, {1, 1, 0, -1, 0}, {1, 1, 0, 0, 0}),
    List(73, 73, DT_AREALMAP, kMatchRecordBytes, kNoMatch.bytes),
    Tab(74, 74),
    Text(75, 75),
    ChanAt0(76, 76, kNoKey, 0.0),
    Int(77, 77, -1),
    Text(81, 78),
    Text(kAlso, 79),
    Text(kAlso, 80),
    Int(kAlso, 81, 0),
    Int(82, 82, 0),
    Code(102, StereoRig),
    Tab(103, 103),
    Int(104, 104, 0),
    Stamp(105, 105),
    Int(106, 106, 0),
    Int(108, 107, 0),
    PrefD(kAlso, 108, 115),
    Text(111, 109),
    Text(kAlso, 111),
    Text(kAlso, 110),
    Text(112, 112),
    Dbl(114, 113, 0.0),
    Dbl(kAlso, 114, 0.0),
    Int(115, 115, 4),
    Int(116, 116, 0),
    Dbl(118, 117, 0.0),
    Int(kAlso, 118, 0),
    Code(kAlways, ManualChanges),
    ChanAt0(120, 119, kNoKey, 0.0),
    Code(kAlso, PrepLensKind),
    Text(121, 121),
    Int(122, 122, 1),
    Text(123, 123),
    ChanAt0(125, 124, kUnitNoKey, 1.0),
    ChanAt0(kAlso, 125, kUnitNoKey, 1.0),
    Code(kAlways, Eccentricity),
    Text(127, 126),
    Text(kAlso, 127),
    Text(134, 128),
    Int(kAlso, 129, 0),
    Int(kAlso, 130, 0),
    Int(kAlso, 131, 0),
    Dbl(kAlso, 132, 0.0),
    Dbl(kAlso, 133, 0.0),
    Dbl(kAlso, 134, 0.0),
    Int(135, 135, 0),
    PrefI(138, 136, 61),
    PrefD(kAlso, 137, 236),
    PrefD(kAlso, 138, 237),
    Int(140, 139, 0),
    Int(kAlso, 140, 0),
    Code(141, ColourCurves),
    Code(kAlways, CurveFlags),
    Code(kAlways, LevelsWithColourMap),
    Code(kAlways, KeyedFilters),
    Code(kAlways, LensSlots),
    Code(kAlways, LensChannels),
    Code(kAlways, Id288),
    Code(kAlways, Id289),
    Code(kAlways, PrepKeys),
    Code(kAlways, BlipDensities),
    Code(kAlways, BlipSettings),
    Code(kAlways, StereoIds),
};

}  // namespace

int UpgradeShot(Context& ctx, int shot) { return RunSteps(ctx, Record{tables::kShots, shot}, kShotSteps); }

}  // namespace upgrade

// Here c is the file's version code. A row that is no table is skipped with 0; otherwise the
// answer is the number of changes, though the colour map, keyed value and flag list parts do not
// add to it.
int UpgradePresetRecord(QuaI& app, int j, int c) {
    if (!AsTable(app.GetNodeAt(tables::kPrepSets, j))) return 0;
    int changes = UpgradePrepKeys(app, tables::kPrepSets, j);
    // Type 0 means no node, so a gap in the middle of a record is found as well, which a test on
    // its length would miss.
    auto missing = [&](int a) { return app.GetTypeAt(tables::kPrepSets, j, a) == 0; };
    if (missing(3)) app.SetL(UniqueTimeStamp(), tables::kPrepSets, j, 3), ++changes;
    if (missing(4)) app.SetI(-1, tables::kPrepSets, j, 4), ++changes;
    if (missing(5)) app.SetI(-1, tables::kPrepSets, j, 5), ++changes;
    if (missing(6)) app.SetS("", tables::kPrepSets, j, 6), ++changes;
    if (missing(7)) app.SetI(0, tables::kPrepSets, j, 7), ++changes;
    if (c <= 1903 && app.GetTypeAt(tables::kPrepSets, j, shotattr::kLensEccentricity) == DT_LIS)
        changes += upgrade::RepairEccentricityKeys(app, tables::kPrepSets, j);
    StrBuf colourMap;
    app.GetString(colourMap, tables::kPrepSets, j, 75);
    // Empties the key list of attribute 21 and leaves the list itself. It follows UpgradePrepKeys,
    // which may have just refilled that list from old keys.
    if (c < 2201 && colourMap.Length() > 0)
        app.DeleteAt(app.Count(tables::kPrepSets, j, 21), tables::kPrepSets, j, 21, 0);
    if (app.GetTypeAt(tables::kPrepSets, j, 28) != DT_LIS)
        for (int a : {28, 113, 114, 65, 117}) app.MakeKeyedPrepValue(j, a);
    if (missing(141)) {
        app.ResetTonvaleCurves(tables::kPrepSets, j);
        app.InitTonvaleCurves(tables::kPrepSets, j);
        ++changes;
    }
    // Read before attribute 155 may be written below, for the same reason as n in CurveFlags.
    const int e = app.Count(tables::kPrepSets, j);
    if (missing(147)) {
        app.NewNodeTab(tables::kPrepSets, j, 147);
        app.NewListHdr(DT_CHAR, &kCharOne, 1, tables::kPrepSets, j, 155);
        app.InitTonvaleCurve(tables::kPrepSets, j, 4);
        ++changes;
    }
    if (e <= 155) upgrade::MakeCurveFlagLists(app, tables::kPrepSets, j);
    const int lastSlot = shotattr::kLensCoef0 + kLensCoefSlots - 1;
    // Lengthens the record first, so that the channel reset on the next line finds all the
    // coefficient slots.
    if (app.Count(tables::kPrepSets, j) <= lastSlot) app.SetNodeAt(nullptr, tables::kPrepSets, j, lastSlot), ++changes;
    if (app.ResetLensCoefChannels(tables::kPrepSets, j, 0) > 0) ++changes;
    return changes;
}
