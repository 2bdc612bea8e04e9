// The upgrades of cameras and moving objects (table 3), the old-path conversion, the object
// hierarchy and the mesh links.
#include <cstring>

#include "base/xform34.h"
#include "scene/axes.h"
#include "scene/lenschannels.h"
#include "scene/objecttypes.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/upgradesteps.h"
#include "settings/startupvalues.h"
#include "settings/uicolor.h"

namespace upgrade {

namespace {

// An old path entry (DT_XFKEY, 104 bytes).
struct XfKey {
    Xform34 xf;
    // Nonzero marks an entry whose xf holds a real pose; ConvertObjectPaths passes over the xf of
    // the others and keeps this number as the new key's status.
    int32_t value;
    int32_t types;
};
static_assert(sizeof(XfKey) == 104, "an old path entry is 104 bytes");

// The elements of a list as T, each from its leading bytes (zeros where an element is short).
template <typename T>
DynArray<T> ReadElements(const ListHdr* list) {
    // The result is a copy that owes nothing to the list, so a caller can replace the list with
    // NewListHdr and still write the old elements back.
    DynArray<T> out;
    const int copy = std::min<int>(list->ElemSize(), int(sizeof(T)));
    for (int i = 0; i < list->Count(); ++i) {
        T value{};
        if (copy > 0) std::memcpy(&value, list->ElemAddress(i), size_t(copy));
        out.Push(value);
    }
    return out;
}

HexKey PathDefault() {
    HexKey d;
    d.flags = DefaultKeyTypeFlags.load();
    return d;
}

// Rebuilds both field-of-view lists of files before version 2008 with a new default. The old keys
// are copied out first, because NewListHdr replaces the list they live in, and then written back
// at their old indices with keyType 0. A missing list becomes an empty one.
int RebuildFovLists(Context& ctx, const Record& rec) {
    if (ctx.version >= 2008) return 0;
    QuaScene& sc = ctx.scene;
    for (int a : {10, 9}) {
        const ListHdr* old = AsList(sc.GetNodeAt(tables::kObjects, rec.row, a));
        DynArray<FovKey> keys;
        if (old) keys = ReadElements<FovKey>(old);
        const FovKey dflt = {0.0, 0, 1};
        sc.NewListHdr(DT_FOVKEY, &dflt, int(sizeof dflt), tables::kObjects, rec.row, a);
        for (int i = 0; i < keys.count; ++i) {
            FovKey k = keys[i];
            k.keyType = 0;
            sc.SetValue(DT_FOVKEY, &k, int(sizeof k), tables::kObjects, rec.row, a, i);
        }
    }
    return 1;
}

int OldColour(Context& ctx, const Record& rec) {
    // Only a stored value of exactly 35 is replaced, by what UIColor(35) gives now; other colours
    // stay as they are.
    if (ctx.version < 2011 && ctx.scene.GetI(tables::kObjects, rec.row, 4) == 35)
        ctx.scene.SetI(UIColor(35), tables::kObjects, rec.row, 4);
    return 0;
}

int ChecklineFlags(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    const int32_t zero = 0;
    sc.NewListHdr(DT_INT, &zero, 4, tables::kObjects, rec.row, 39);
    // One flag goes to each pair of entries in list 14, so 7 entries give 3 flags and the odd last
    // entry gets none.
    const int pairs = sc.Count(tables::kObjects, rec.row, 14) / 2;
    for (int i = 0; i < pairs; ++i) sc.SetI(0, tables::kObjects, rec.row, 39, i);
    return 0;
}

int LockList(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    // A record needs at least 42 attributes for number 41 to exist. It is left alone only if its
    // first element also reads as an int; otherwise an empty int list takes its place.
    if (AttrCount(sc, rec) >= 42 && sc.GetTypeAt(tables::kObjects, rec.row, 41, 0) == DT_INT) return 0;
    const int32_t zero = 0;
    sc.NewListHdr(DT_INT, &zero, 4, tables::kObjects, rec.row, 41);
    return 1;
}

// Attributes 49-51 of records cut between the two versions that added them.
int Attrs49To51(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    const int o = rec.row;
    int changes = 0;
    // A count of 49 means the record ends at attribute 48. Attributes 49 and 50 are then added
    // here, the next test no longer applies, and with the partner set below the total is 3
    // changes.
    if (AttrCount(sc, rec) == 49)
        sc.SetI(0, tables::kObjects, o, 49), sc.SetD(0.0, tables::kObjects, o, 50), changes += 2;
    if (AttrCount(sc, rec) == 50) sc.SetD(0.0, tables::kObjects, o, 50), ++changes;
    const int before = AttrCount(sc, rec);
    if (sc.GetTypeAt(tables::kObjects, o, 50) != DT_DBL) {
        // An attribute 50 of another type is taken out and an empty slot put back in its place, so
        // the attributes after it keep their numbers.
        if (before > 50) {
            sc.DeleteAt(1, tables::kObjects, o, 50);
            sc.InsertAt(1, tables::kObjects, o, 50);
        }
        sc.SetD(0.0, tables::kObjects, o, 50);
        ++changes;
    }
    if (before <= 51) sc.SetI(-1, tables::kObjects, o, objectattr::kPartner), ++changes;
    return changes;
}

// Clears the type bits of old-format path entries only. It has to come before OldPaths, since
// ConvertObjectPaths carries these bits over into the flags of the new keys.
int ClearPathKeyTypes(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    for (int a : {6, 7}) {
        const ListHdr* list = AsList(sc.GetNodeAt(tables::kObjects, rec.row, a));
        if (!list || list->ElemType() != DT_XFKEY || list->ElemSize() != int(sizeof(XfKey))) continue;
        for (int i = 0; i < list->Count(); ++i) {
            XfKey k;
            std::memcpy(&k, list->ElemAddress(i), sizeof k);
            k.types = 0;
            sc.SetValue(DT_XFKEY, &k, int(sizeof k), tables::kObjects, rec.row, a, i);
        }
    }
    return 0;
}

// The template argument is one bit of the mask that InitExtraAttrs takes, so each table entry
// fills one group of attributes. Group 8 also sets meshLinkPass, which UpgradeMeshLinks reads
// later to decide whether the child and mesh links must be built from the parent side.
template <int groups>
int DefaultGroups(Context& ctx, const Record& rec) {
    ctx.scene.InitExtraAttrs(rec.row, groups);
    if (groups == 8) ctx.meshLinkPass = true;
    return 0;
}

int AffectParentList(Context& ctx, const Record& rec) {
    if (ctx.scene.GetTypeAt(tables::kObjects, rec.row, 66) == DT_LIS) return 0;
    const int32_t none = -1;
    ctx.scene.NewListHdr(DT_ENAKEY, &none, 4, tables::kObjects, rec.row, 66);
    return 1;
}

int OldPaths(Context& ctx, const Record& rec) {
    // Only the seed path is tested, but the conversion handles both path lists. Converted lists
    // hold DT_HEXKEY, so the test fails on a later run and the paths are not converted twice.
    if (ctx.scene.GetTypeAt(tables::kObjects, rec.row, objectattr::kSeedPath, 0) != DT_XFKEY) return 0;
    return ConvertObjectPaths(ctx.scene, rec.row);
}

int PathDefaults1605(Context& ctx, const Record& rec) {
    if (ctx.code != 1605) return 0;
    const HexKey d = PathDefault();
    for (int a : {6, 7}) {
        const ListHdr* list = AsList(ctx.scene.GetNodeAt(tables::kObjects, rec.row, a));
        // The element size shows that the list already holds new-format keys. Just the list
        // default is set here; no key is written.
        if (list && list->ElemSize() == int(sizeof d)) ctx.scene.SetListDefault(&d, tables::kObjects, rec.row, a);
    }
    return 0;
}

int LensCoefs(Context& ctx, const Record& rec) {
    QuaScene& sc = ctx.scene;
    // However many coefficients ForEachLensCoef reports, the record counts as one change.
    return ForEachLensCoef(sc, sc.GetIDirect(tables::kObjects, rec.row, objectattr::kLensKind), tables::kObjects,
                           rec.row, objectattr::kLensCoef0, 0) > 0
               ? 1
               : 0;
}

constexpr Key5 kNoKey = {0, 0, 0, -1, 1};
constexpr Key5 kTwenty = {20, 0, 0, -1, 1};
constexpr char kCharZero = 0;
constexpr int64_t kNoId = 0;

// The order matters. ClearPathKeyTypes has to see the old path lists before OldPaths converts
// them, and PathDefaults1605 comes after that because it accepts only lists of HexKey size. The
// kAlways entries from RebuildFovLists to PathDefaults1605 test the file version or the record
// themselves.
const Step kObjectSteps[] = {
    Code(kAlways, RebuildFovLists),
    Code(kAlways, OldColour),
    Dbl(36, 36, 1.0),
    Int(40, 38, -1),
    Code(kAlso, ChecklineFlags),
    Dbl(kAlso, 40, 10.0),
    Code(kAlways, LockList),
    ChanAt0(48, 42, kNoKey, 0.0, 3),
    ChanAt0(kAlso, 43, kNoKey, 0.0),
    ChanAt0(kAlso, 44, kNoKey, 0.0),
    ChanAt0(kAlso, 45, kNoKey, 0.0),
    ChanAt0(kAlso, 46, kNoKey, 0.0),
    ChanAt0(kAlso, 47, kNoKey, 0.0),
    ChanAt0(kAlso, 48, kNoKey, 0.0),
    ChanAt0(kAlso, 52, kNoKey, 0.0),
    Int(kAlso, 49, 0),
    Dbl(kAlso, 50, 0.0),
    Code(kAlways, Attrs49To51),
    ChanAt0(53, 52, kTwenty, 0.0),
    ChanAt0(kAlso, 53, kTwenty, 20.0),
    Chan(56, 55, kNoKey, {5, 0, 0, 0, 1}),
    Chan(kAlso, 56, kNoKey, {1, 0, 0, 0, 1}),
    Int(kAlso, 54, 0),
    Code(kAlso, ClearPathKeyTypes),
    Tab(57, 57),
    Stamp(58, 58),
    PrefI(63, 59, 209),
    PrefI(kAlso, 60, 210),
    PrefI(kAlso, 61, 211),
    NegPrefD(kAlso, 62, 212),
    Id0(kAlso, 63),
    Code(102, DefaultGroups<1>),
    Code(kAlways, AffectParentList),
    Code(103, DefaultGroups<2>),
    Code(104, DefaultGroups<4>),
    Code(106, DefaultGroups<8>),
    Code(107, DefaultGroups<16>),
    Code(108, DefaultGroups<32>),
    Code(112, DefaultGroups<64>),
    Code(113, DefaultGroups<128>),
    Int(114, 114, 0),
    Code(kAlways, OldPaths),
    Code(kAlways, PathDefaults1605),
    Int(115, 115, 1),
    Int(116, 116, 0),
    Dbl(124, 117, 0.0),
    Dbl(kAlso, 118, 0.0),
    Pnt(kAlso, 119, 0, 0),
    Dbl(kAlso, 120, 1.0),
    Dbl(kAlso, 121, 1.0471975511965976),
    Dbl(kAlso, 122, 1.0),
    Dbl(kAlso, 123, 0.0),
    Int(kAlso, 124, 0),
    PrefD(134, 125, 355),
    PrefD(kAlso, 126, 356),
    PrefD(kAlso, 127, 357),
    PrefI(kAlso, 128, 343),
    PrefI(kAlso, 129, 28),
    PrefD(kAlso, 130, 366),
    PrefD(kAlso, 131, 367),
    PrefD(kAlso, 132, 368),
    PrefD(kAlso, 133, 369),
    PrefD(kAlso, 134, 370),
    PrefI(135, 135, 371),
    PrefD(136, 136, 385),
    Code(137, DefaultGroups<512>),
    Int(267, 138, 1),
    List(kAlso, 139, DT_CHAR, 1, &kCharZero),
    NoNode(kAlso, 267),
    Chan(270, 268, kNoKey),
    Chan(kAlso, 270, kNoKey),
    Int(kAlso, 269, 0),
    Int(271, 271, 2),
    Int(272, 272, 0),
    List(273, 273, DT_RUID, 8, &kNoId),
    Code(kAlways, LensCoefs),
};

}  // namespace

int ConvertObjectPaths(QuaScene& sc, int obj) {
    const AxesConverter conv(sc, sc.IsCamera(obj) ? 1 : 0, 0);
    for (int a : {6, 7}) {
        const ListHdr* old = AsList(sc.GetNodeAt(tables::kObjects, obj, a));
        if (!old) continue;
        const DynArray<XfKey> keys = ReadElements<XfKey>(old);
        // These live across the loop on purpose: an entry without a key repeats the position and
        // angles of the last key before it, and entries ahead of the first key get zeros.
        Vec3 prev(0, 0, 0), pos(0, 0, 0), ang(0, 0, 0);
        bool seen = false;
        DynArray<HexKey> converted;
        for (int i = 0; i < keys.count; ++i) {
            const XfKey& k = keys[i];
            if (k.value != 0) {
                Vec3 deg;
                conv.FromInternal(k.xf, &pos, &deg);
                // The comparison is done in degrees and the result stored in radians. After a pan
                // of 179, a new -179 with the other angles unchanged becomes 181, stored as about
                // 3.159.
                deg = deg * 57.29577951308232;
                // Each triple is the equivalent nearest the previous key's, so no key jumps a turn.
                if (seen) deg = NearestAnglesZXY(deg, prev);
                prev = deg;
                seen = true;
                ang = deg * 0.017453292519943295;
            }
            HexKey h;
            h.x = pos.x, h.y = pos.y, h.z = pos.z;
            h.tilt = ang.x, h.pan = ang.y, h.roll = ang.z;
            h.status = k.value;
            // Type bit 0x800 brings 0x3000 with it, so 0x801 becomes 0x3801 while 0x001 stays
            // 0x001.
            h.flags = k.types + ((k.types & 0x800) ? 0x3000 : 0);
            converted.Push(h);
        }
        const HexKey dflt = PathDefault();
        // The old list is replaced only now, when every entry has been converted. One key is
        // written per old entry, so indices, and with them frames, stay the same.
        sc.NewListHdr(DT_HEXKEY, &dflt, int(sizeof dflt), tables::kObjects, obj, a);
        for (int i = 0; i < converted.count; ++i)
            sc.SetValue(DT_HEXKEY, &converted[i], int(sizeof(HexKey)), tables::kObjects, obj, a, i);
    }
    return 1;
}

int UpgradeObject(Context& ctx, int obj) { return RunSteps(ctx, Record{tables::kObjects, obj}, kObjectSteps); }

// Detaches each object whose parent is a camera and counts it as one change. Objects under other
// parents are left alone.
int UpgradeHierarchy(Context& ctx) {
    QuaScene& sc = ctx.scene;
    int changes = 0;
    for (int o = 0; o < sc.Count(tables::kObjects); ++o) {
        const int parent = sc.GetHierParent(o);
        if (parent < 0 || !sc.IsCamera(parent)) continue;
        sc.SetHierParent(o, -1);
        // A camera under a camera is refused by the setter; its parent id goes directly.
        if (sc.GetHierParent(o) >= 0) sc.SetHierParentId(o, 0);
        ++changes;
    }
    return changes;
}

// Needs the objects upgraded first: their steps set meshLinkPass and fill attribute 114, and both
// are read here. The first part builds each parent's lists of meshes and children from the parent
// stored on the mesh or child; the second runs for every file.
void UpgradeMeshLinks(Context& ctx) {
    QuaScene& sc = ctx.scene;
    const int objects = sc.Count(tables::kObjects);
    if (ctx.meshLinkPass) {
        for (int m = 0; m < sc.Count(tables::kMeshes); ++m) {
            const int parent = sc.GetIDirect(tables::kMeshes, m, 1);
            if (parent >= 0 && parent < objects) sc.AddLinkedMesh(parent, m);
        }
        for (int o = 0; o < objects; ++o) {
            const int parent = sc.GetHierParent(o);
            // An object named as its own parent is passed over, so it never becomes its own child.
            if (parent >= 0 && parent != o) sc.AddHierChild(parent, o);
        }
    }
    for (int m = 0; m < sc.Count(tables::kMeshes); ++m) {
        const int parent = sc.GetIDirect(tables::kMeshes, m, 1);
        if (parent < 0 || parent >= objects) continue;
        // Only meshes under a parent whose attribute 114 is 0 or 1 get their weights updated;
        // meshes with no parent or one out of range were dropped above.
        const int mode = sc.GetIDirect(tables::kObjects, parent, 114);
        if (mode == 0 || mode == 1) MeshUpgradeOf(ctx.app).UpdateMeshObjectWeights(sc, m, 1);
    }
}

}  // namespace upgrade
