// The upgrades of trackers (table 2), meshes (4), lights (6), helper points (5), roto layers and
// keys (8, 9), preparation sets (10), flexes (11), curves (12), phases (14), table 15 and the
// advanced constraints (16).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "scene/keychannel.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/quai.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/upgradesteps.h"
#include "settings/folders.h"

namespace upgrade {

namespace {

// Gives a tracker whose attribute 16 is still a plain int a new 64-bit time stamp instead. The int
// node is cleared first so that the wider value does not meet a node of the old type.
int TrackerId(Context& ctx, const Record& rec) {
    if (ctx.scene.GetTypeAt(tables::kTrackers, rec.row, 16) != DT_INT) return 0;
    ctx.scene.SetNodeAt(nullptr, tables::kTrackers, rec.row, 16);
    ctx.scene.SetL(UniqueTimeStamp(), tables::kTrackers, rec.row, 16);
    return 1;
}

// Replaces the attribute with a channel that has a default and no keys yet. Callers turning a
// plain number into a channel must read it beforehand, because the old node is gone afterwards.
void NewChannel(QuaScene& sc, const GenKey& dflt, int row, int a) {
    sc.NewListHdr(DT_GENKEY, &dflt, int(sizeof dflt), tables::kTrackers, row, a);
}

int KeyedSize(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    if (sc.GetTypeAt(tables::kTrackers, rec.row, 5) != DT_DBL) return 0;
    // Size s and aspect a become two separate extents, the second scaled by the shot aspect r.
    // With s = 0.02, a = 4 and r = 1.5 they are 0.04 and 0.015. The type test above keeps a
    // converted channel from going through this again.
    const double s = sc.GetD(tables::kTrackers, rec.row, 5), a = sc.GetD(tables::kTrackers, rec.row, 6);
    const double r = sc.GetShotAspect(rec.row);
    NewChannel(sc, {{s * std::sqrt(a), s / std::sqrt(a) * r, 0}, -1, 1}, rec.row, 5);
    return 0;
}

// Joins the two numbers in attributes 7 and 8 into one channel at 7, as its first and second
// component. Attribute 8 itself is not changed.
int KeyedSearch(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    if (sc.GetTypeAt(tables::kTrackers, rec.row, 7) != DT_DBL) return 0;
    NewChannel(sc, {{sc.GetD(tables::kTrackers, rec.row, 7), sc.GetD(tables::kTrackers, rec.row, 8), 0}, -1, 1},
               rec.row, 7);
    return 0;
}

int CopyAttr22(Context& ctx, const Record& rec) {
    const NodeHdr* node = ctx.scene.GetNodeAt(tables::kTrackers, rec.row, 22);
    // The node is cloned so that attributes 22 and 35 each own theirs; if 22 is missing, 35 is set
    // to null.
    ctx.scene.SetNodeAt(node ? node->Clone() : nullptr, tables::kTrackers, rec.row, 35);
    return 0;
}

int KeyedWeight(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    // The sign of the old weight carried a meaning of its own and is split off. A weight of -2.5
    // sets attribute 36 to 1 and becomes a key of 2.5 at index 0, over a channel default of 1. The
    // number must be read before NewChannel replaces the attribute.
    const double w = sc.GetD(tables::kTrackers, rec.row, 29);
    sc.SetI(w < 0 ? 1 : 0, tables::kTrackers, rec.row, 36);
    NewChannel(sc, {{1, 0, 0}, -1, 1}, rec.row, 29);
    const GenKey key = {{std::fabs(w), 0, 0}, 0, 1};
    sc.SetValue(DT_GENKEY, &key, int(sizeof key), tables::kTrackers, rec.row, 29, 0);
    return 0;
}

int PlanarDefaults(Context& ctx, const Record& rec) {
    ctx.scene.TrackerHooks().SetPlanarTrackerDefaults(ctx.scene, rec.row);
    return 0;
}

int OrderKey(Context& ctx, const Record& rec) {
    ctx.scene.SetL(ctx.scene.Trackers().GetUid(rec.row), tables::kTrackers, rec.row, 58);
    return 0;
}

int ReferenceFrame(Context& ctx, const Record& rec) {
    ctx.scene.SetI(PlanarUpgradeOf(ctx.app).PlanarReferenceKeyFrame(ctx.scene, rec.row, 0), tables::kTrackers, rec.row,
                   66);
    return 0;
}

// Tracker types 4 and 6 count as planar; LumaChannel uses this to leave their channel setting
// alone.
bool IsPlanar(QuaScene& sc, int t) {
    const int type = sc.GetIDirect(tables::kTrackers, t, 4);
    return type == 4 || type == 6;
}

// Turns the four lists 52 to 55 from float to double vectors. The first element of list 52 decides
// for all four, and since it reads as DT_VEC after conversion, a second run changes nothing.
int DoubleCorners(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    if (sc.GetTypeAt(tables::kTrackers, rec.row, 52, 0) != DT_FVEC) return 0;
    for (int a = 52; a <= 55; ++a) {
        DynArray<double> xyz;
        if (const ListHdr* old = AsList(sc.GetNodeAt(tables::kTrackers, rec.row, a))) {
            // At most three floats are taken from an element; where it is shorter, the missing
            // components stay 0.
            const int copy = std::min<int>(old->ElemSize(), 12);
            for (int i = 0; i < old->Count(); ++i) {
                float f[3] = {0, 0, 0};
                if (copy > 0) std::memcpy(f, old->ElemAddress(i), size_t(copy));
                for (float v : f) xyz.Push(double(v));
            }
        }
        const double origin[3] = {0, 0, 0};
        sc.NewListHdr(DT_VEC, origin, int(sizeof origin), tables::kTrackers, rec.row, a);
        // The flat array holds three numbers per element, so 6 numbers fill elements 0 and 1, at
        // the indices they had before.
        for (int i = 0; i * 3 < xyz.count; ++i) sc.SetVec(&xyz[i * 3], tables::kTrackers, rec.row, a, i);
    }
    return 1;
}

int LumaChannel(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    // Channel value 4 is kept for planar trackers only; on others it falls back to 0.
    if (sc.GetIDirect(tables::kTrackers, rec.row, 42) == 4 && !IsPlanar(sc, rec.row))
        sc.SetI(0, tables::kTrackers, rec.row, 42);
    return 0;
}

int CrossHairs(Context& ctx, const Record& rec) {
    // Each preference fills one component of its channel default: 257 the first of attribute 74,
    // 258 the second of attribute 75. The other components are 0.
    NewChannel(ctx.scene, {{shotkeys::PrefDouble(257), 0, 0}, -1, 1}, rec.row, 74);
    NewChannel(ctx.scene, {{0, shotkeys::PrefDouble(258), 0}, -1, 1}, rec.row, 75);
    return 0;
}

// Turns the single on/off number into a list of enable keys. An attribute that is already a list
// is left alone, and an old value of 0 gives an empty list with default -1.
int EnableList(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    const int t = rec.row;
    if (sc.GetTypeAt(tables::kTrackers, t, trackerattr::kOffsetOn) == DT_LIS) return 0;
    // Read before NewListHdr puts the list in its place.
    const int e = sc.GetI(tables::kTrackers, t, trackerattr::kOffsetOn);
    const int32_t none = -1;
    sc.NewListHdr(DT_ENAKEY, &none, 4, tables::kTrackers, t, trackerattr::kOffsetOn);
    if (e == 0) return 0;
    EnaKeyList list(sc, tables::kTrackers, t, trackerattr::kOffsetOn);
    const int k = sc.Count(tables::kTrackers, t, trackerattr::kHistory);
    // A backward tracker starts at the end, so with 100 history entries its one key goes to index
    // 99. Without history it gets index 0, as a forward tracker does.
    if (sc.IsBackward(t) && k > 0)
        list.SetStateAt(k - 1, 1, 1);
    else
        list.SetStateAt(0, 1, 0);
    return 0;
}

constexpr Key5 kNoKey = {0, 0, 0, -1, 1};
constexpr Key5 kUnit = {1, 0, 0, -1, 1};
constexpr int32_t kMinus1 = -1;
constexpr int32_t kZero = 0;
constexpr uint8_t kIndivZero[16] = {};
// One list element of nine doubles, 72 bytes, with DBL_MAX in the last. Attribute 89 takes the
// whole struct as its default element, so its size and layout fix the layout of that list.
struct DepthRecord {
    double v[9] = {0, 0, 0, 0, 0, 0, 0, 0, DBL_MAX};
};
const DepthRecord kDepthDefault;

// The order matters: attribute 29 is given its plain default of 1.0 before KeyedWeight reads it as
// a number and makes it a channel. A record that gets this default ends up with attribute 36 at 0
// and a key of 1.
const Step kTrackerSteps[] = {
    Code(kAlways, TrackerId),
    Code(kAlways, KeyedSize),
    Code(kAlways, KeyedSearch),
    Dbl(31, 29, 1.0),
    Int(kAlso, 30, 1),
    List(kAlso, 31, DT_INDIV, 16, kIndivZero),
    Int(32, 32, 8487555),
    Int(33, 33, 1),
    Int(34, 34, 0),
    Code(35, CopyAttr22),
    Code(36, KeyedWeight),
    Chan(38, 37, kNoKey, {0, 0, 0, 0, 1}),
    Int(kAlso, 38, 0),
    Int(39, 39, 8487555),
    Tab(40, 40),
    Code(57, PlanarDefaults),
    Code(58, OrderKey, 0),
    Dbl(61, 59, 0.04363323129985824, 0),
    Dbl(kAlso, 60, 0.015),
    Dbl(kAlso, 61, 0.015),
    Int(63, 62, 4, 0),
    Int(kAlso, 63, 4),
    Int(65, 64, 0, 0),
    Int(kAlso, 65, 0),
    Code(71, ReferenceFrame, 0),
    Int(kAlso, 67, 1),
    Int(kAlso, 68, 0),
    Dbl(kAlso, 69, 0.12),
    Dbl(kAlso, 70, 0.5),
    Dbl(kAlso, 71, 0.02),
    Dbl(72, 72, 0.0, 0),
    Code(kAlways, DoubleCorners),
    Int(73, 73, 0),
    Code(kAlso, LumaChannel),
    Code(75, CrossHairs),
    Code(kAlways, EnableList),
    Chan(78, 76, kUnit),
    Chan(kAlso, 77, kUnit),
    Chan(kAlso, 78, kUnit),
    List(79, 79, DT_ENAKEY, 4, &kMinus1),
    PrefS(84, 80, 417),
    PrefD(kAlso, 81, 418),
    PrefD(kAlso, 82, 419),
    PrefD(kAlso, 83, 420),
    PrefD(kAlso, 84, 421),
    Dbl(86, 85, 90.0),
    Int(kAlso, 86, 1),
    Int(87, 87, 5),
    Dbl(88, 88, 0.0),
    List(89, 89, DT_DBL, int(sizeof kDepthDefault), &kDepthDefault),
};

// ---- Meshes

int MeshGroups(Context& ctx, const Record& rec) {
    MeshUpgradeOf(ctx.app).ResetTexture(ctx.scene, rec.row, 1);
    return 0;
}

int MeshAttr31(Context& ctx, const Record& rec) {
    // Type 0 means that nothing is stored there, so an existing value of any type is kept.
    if (ctx.scene.GetTypeAt(tables::kMeshes, rec.row, 31) != 0) return 0;
    ctx.scene.SetI(0, tables::kMeshes, rec.row, 31);
    return 1;
}

int EmptyTexture(Context& ctx, const Record& rec) {
    // The null data and zero size create the texture attribute without any content.
    ctx.scene.SetValue(DT_TEXTURE, nullptr, 0, tables::kMeshes, rec.row, 76);
    return 0;
}

constexpr double kUp[3] = {0, 0, 1};
constexpr double kZero2[2] = {0, 0};
constexpr double kZero3[3] = {0, 0, 0};
constexpr int32_t kNoLink[3] = {-1, -1, -1};
constexpr uint8_t kStrokeHeader[64] = {};
constexpr int32_t kOpaque = int32_t(0xFF000000u);
struct TriLink {
    uint8_t bytes[32];
};
constexpr TriLink kNoTriLink = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// MeshAttr31 is the one step here marked kAlways; it tests its attribute itself.
const Step kMeshSteps[] = {
    List(23, 13, DT_VEC, 24, kUp),
    List(kAlso, 14, DT_PNT, 16, kZero2),
    Pnt(kAlso, 15, 0, 0),
    Pnt(kAlso, 16, 0, 0),
    List(kAlso, 17, DT_INT, 4, &kMinus1),
    List(kAlso, 19, DT_INT, 4, &kMinus1),
    List(kAlso, 18, DT_INT, 4, &kZero),
    List(kAlso, 20, DT_INT, 4, &kZero),
    Int(kAlso, 21, -1),
    Int(kAlso, 22, -1),
    Int(kAlso, 23, 0),
    Text(25, 24),
    Text(kAlso, 25),
    Dbl(26, 26, 1.0),
    Code(43, MeshGroups),
    List(44, 44, DT_MTLINK, 12, kNoLink),
    List(45, 45, DT_STROKEHDR, 64, kStrokeHeader),
    List(kAlso, 46, DT_PNT, 16, kZero2),
    Code(kAlways, MeshAttr31),
    Dbl(47, 47, 0.0),
    Int(49, 48, -1),
    Vect(kAlso, 49, 5, 5, 5),
    Int(50, 50, 0),
    List(51, 51, DT_TRILINK, 32, &kNoTriLink),
    Tab(52, 52),
    Stamp(53, 53),
    Int(55, 55, 0),
    List(kAlso, 54, DT_INT, 4, &kOpaque),
    Id0(60, 56),
    Int(kAlso, 57, -1),
    Int(kAlso, 58, 3),
    List(kAlso, 59, DT_VEC, 24, kZero3),
    List(kAlso, 60, DT_PNT, 16, kZero2),
    Int(63, 61, 0),
    Text(kAlso, 62),
    Int(kAlso, 63, 0),
    List(66, 64, DT_INT, 4, &kMinus1),
    List(kAlso, 65, DT_INT, 4, &kMinus1),
    List(kAlso, 66, DT_INT, 4, &kMinus1),
    Int(67, 67, 0),
    Int(68, 68, 1),
    Chan(72, 69, kUnit),
    Chan(kAlso, 70, kUnit),
    Chan(kAlso, 71, kUnit),
    Id0(kAlso, 72),
    PrefD(73, 73, 22),
    Text(74, 74),
    Int(75, 75, 1),
    Code(76, EmptyTexture),
    Int(77, 77, 0),
    Id0(78, 78),
    Vect(79, 79, 0, 0, 0),
};

// ---- Small records

int LightAttr16(Context& ctx, const Record& rec) { return ctx.scene.Lights().SetAttr16(rec.row), 0; }

const Step kLightSteps[] = {
    Int(6, 6, 0),           Tab(7, 7),         Stamp(8, 8),           Int(9, 9, 0xFFFFFF),
    Int(11, 10, 1),         Int(kAlso, 11, 1), Chan(15, 12, kUnit),   Chan(kAlso, 13, kUnit),
    Chan(kAlso, 14, kUnit), Id0(kAlso, 15),    Code(16, LightAttr16),
};

const Step kHelperSteps[] = {
    Stamp(2, 2), Tab(7, 3), Colour(kAlso, 4, 16), Int(kAlso, 5, 1), Int(kAlso, 6, 0), Int(kAlso, 7, 1),
};

const Step kFlexSteps[] = {
    Dbl(13, 13, 0.0),     Int(15, 14, 1),    Int(kAlso, 15, 1), Stamp(16, 16),
    Int(19, 17, 8487555), Int(kAlso, 18, 1), Int(kAlso, 19, 0),
};

const Step kCurveSteps[] = {
    Dbl(5, 5, 3.0), Int(kAlso, 6, 5), Dbl(kAlso, 7, 1.0), Dbl(kAlso, 8, 0.25), Stamp(16, 16),
};

const Step kTable15Steps[] = {Int(53, 53, 0)};

const Step kConstraintSteps[] = {
    Int(24, 24, 1),
    Text(25, 25),
    Id0(27, 26),
    Int(kAlso, 27, 1),
};

// Runs one step table over every row of a scene table and adds up the changes. It serves the
// tables whose records need nothing beyond their steps.
int RunTable(Context& ctx, int table, std::span<const Step> steps) {
    int changes = 0;
    for (int r = 0; r < ctx.scene.Count(table); ++r) changes += RunSteps(ctx, Record{table, r}, steps);
    return changes;
}

// The roto tables' upgrade steps as the loader names them.
int RotoLayerUpgrade(QuaScene& sc) { return sc.UpgradeLayers(); }
int RotoKeyUpgrade(QuaScene& sc) { return sc.RepairEmptyPoints(); }

}  // namespace

int UpgradeTracker(Context& ctx, int tracker) {
    return RunSteps(ctx, Record{tables::kTrackers, tracker}, kTrackerSteps);
}
int UpgradeMesh(Context& ctx, int mesh) { return RunSteps(ctx, Record{tables::kMeshes, mesh}, kMeshSteps); }

int UpgradePhases(Context& ctx) {
    QuaScene& sc = ctx.scene;
    // Each group is tested on its first attribute and replaced whole.
    struct Group {
        // The attribute whose type decides for the whole group, which need not be the lowest: the
        // second group is tested on 77 but replaces 71 to 77. A -1 ends the attribute list.
        int test;
        int attrs[8];
    };
    static constexpr Group kGroups[] = {
        {12, {12, -1}}, {77, {71, 72, 73, 74, 75, 76, 77, -1}},         {107, {107, -1}},
        {78, {78, -1}}, {112, {112, 113, 114, 125, 126, 127, 128, -1}},
    };
    int changes = 0;
    for (int r = 0; r < sc.Count(tables::kPhases); ++r) {
        // Rows that are not tables have no attributes to replace and are passed over.
        if (!AsTable(sc.GetNodeAt(tables::kPhases, r))) continue;
        for (const Group& g : kGroups) {
            if (sc.GetTypeAtChecked(tables::kPhases, r, g.test) == DT_NOD) continue;
            // Every attribute of the group gets a new node table, including those that already had
            // one, and the group counts as one change.
            for (int k = 0; k < 8 && g.attrs[k] >= 0; ++k) sc.NewNodeTab(tables::kPhases, r, g.attrs[k]);
            ++changes;
        }
    }
    // The hook runs once, after each row has its node tables.
    return changes + PhaseUpgradeOf(ctx.app).UpgradeAllPhases(ctx.app);
}

int UpgradeSmallRecords(Context& ctx) {
    QuaScene& sc = ctx.scene;
    int changes = RunTable(ctx, tables::kLights, kLightSteps);
    changes += RunTable(ctx, tables::kHelpers, kHelperSteps);
    changes += RotoLayerUpgrade(sc);
    changes += RotoKeyUpgrade(sc);
    // Preparation sets need the full application object, so they are upgraded only if the scene is
    // one; for a plain QuaScene this loop is skipped and the other tables are still done.
    if (QuaI* app = dynamic_cast<QuaI*>(&sc))
        for (int j = 0; j < sc.Count(tables::kPrepSets); ++j) changes += UpgradePresetRecord(*app, j, ctx.code);
    changes += RunTable(ctx, tables::kFlexes, kFlexSteps);
    changes += RunTable(ctx, tables::kCurves, kCurveSteps);
    changes += UpgradePhases(ctx);
    changes += RunTable(ctx, tables::kTable15, kTable15Steps);
    changes += RunTable(ctx, tables::kConstraints, kConstraintSteps);
    return changes;
}

}  // namespace upgrade
