// The phase kinds' stored results: every edit through a kind's phase lands in its own node, in
// the list of the entity's group at the entity's row, with the entity's id stamped in the
// group's key list; a query answers a stored value of the expected type, else asks the input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lens/lenskind.h"
#include "phases/basephase.h"
#include "scene/keychannel.h"
#include "scene/objectaccess.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scene/trackertypes.h"

namespace {

constexpr int kPh = tables::kPhases;

// Result attributes of node table 14 (the ids of each group sit in its first list).
namespace store {
// Each number names a list inside the node's row, and the entity's own row picks the element: the
// frame rate of shot 3 is element 3 of list 33. These numbers are the layout in saved scenes, so
// changing one would cut off results already stored.
inline constexpr int kShotIds = 32;
inline constexpr int kFrameRate = 33;
inline constexpr int kTimeOffset = 34;
// Six rig values, p from 0 to 5, fill lists 42 to 47.
inline constexpr int kStereoParam0 = 42;  // rig value p at 42 + p
inline constexpr int kObjectIds = 64;
inline constexpr int kSeedStart = 65;
inline constexpr int kSeedEnd = 66;
inline constexpr int kSolveError = 67;
inline constexpr int kPath = 68;  // per frame
inline constexpr int kFov = 69;   // per frame
inline constexpr int kDistortion = 70;
inline constexpr int kCubic = 71;
inline constexpr int kQuartic = 72;
inline constexpr int kCentre = 73;
inline constexpr int kEccentricity = 74;
inline constexpr int kRefFov = 75;
inline constexpr int kVScale = 76;
inline constexpr int kAttr123 = 77;
inline constexpr int kLensExtra = 78;
inline constexpr int kLensParam0 = 128;  // lens channel a at 128 + a
inline constexpr int kTrackerIds = 96;
inline constexpr int kLockAxes = 97;
inline constexpr int kSeedPos = 98;
inline constexpr int kLockTarget = 99;
inline constexpr int kSolvedPos = 100;
inline constexpr int kStatus = 101;
inline constexpr int kError = 102;
inline constexpr int kFar = 103;
inline constexpr int kSolvedFar = 104;
inline constexpr int kMocap = 105;  // per frame
inline constexpr int kWeight = 106;
inline constexpr int kZwt = 107;
inline constexpr int kCnsIds = 112;
inline constexpr int kShapeKind = 113;
inline constexpr int kShapeVec0 = 114;  // shape vector b at 114 + b
}  // namespace store

// A short-lived view of one node's row that reads and writes through the scene. It caches nothing,
// so making a new one in every method costs little and cannot go stale.
struct StoreNode {
    QuaI& sc;
    int row;

    // A negative row is a phase without a node, and a negative e is an entity that was not found.
    // Type then answers 0, which matches no stored type, so getters move on to the input while
    // setters return early.
    bool Valid(int e) const { return row >= 0 && e >= 0; }
    int Type(int a, int e) const { return Valid(e) ? sc.GetTypeAt(kPh, row, a, e) : 0; }
    bool Is(int a, int e, int type) const { return Type(a, e) == type; }
    void EnsureList(int a) {
        if (sc.GetTypeAt(kPh, row, a) != DT_NOD) sc.NewNodeTab(kPh, row, a);
    }
    // Ties element e of the group to its entity. The id is written only when it differs, so
    // repeated edits of one entity do not record the same id for undo again and again.
    void Stamp(int key, int e, int64_t id) {
        EnsureList(key);
        if (!Is(key, e, DT_RUID) || sc.GetL(kPh, row, key, e) != id) sc.SetL(id, kPh, row, key, e);
    }
    // The per-frame table of element e, null when none is stored.
    const NodeTab* Frames(int a, int e) const {
        return Is(a, e, DT_NOD) ? AsTable(sc.GetNodeAt(kPh, row, a, e)) : nullptr;
    }
    template <class T>
    bool FrameEntry(int a, int e, int frame, int type, T& out) const {
        // Type and size are both checked before the raw copy. On false, out is left as it was, so
        // the caller can go on to fill it from the input.
        const NodeTab* tab = Frames(a, e);
        const Datum* d = tab ? AsDatum(tab->RowAt(frame)) : nullptr;
        if (!d || d->type != type || d->size < int(sizeof(T))) return false;
        std::memcpy(&out, d->data, sizeof(T));
        return true;
    }
    template <class T>
    void SetFrameEntry(int a, int e, int frame, int type, const T& v) {
        // The list and then the element's own frame table must exist before the entry can be
        // written. Creating either only when it is absent keeps the frames stored earlier.
        EnsureList(a);
        if (!Is(a, e, DT_NOD)) sc.NewNodeTab(kPh, row, a, e);
        sc.SetValue5(type, &v, int(sizeof(T)), kPh, row, a, e, frame);
    }
    void Drop(int a, int e) {
        // An element that is already empty is not written, so dropping it again makes no change in
        // the scene.
        if (Type(a, e) != 0) sc.SetNodeAt(nullptr, kPh, row, a, e);
    }
};

int64_t ShotId(QuaI& sc, int s) { return sc.Shots().GetShotId(s); }
int64_t ObjectId(QuaI& sc, int o) { return sc.Objects().GetUid(o); }
int64_t TrackerId(QuaI& sc, int t) { return sc.Trackers().GetUid(t); }
int64_t CnsId(QuaI& sc, int c) { return sc.GetL(tables::kConstraints, c, cnsattr::kId); }

}  // namespace

// Opens a method with a StoreNode over this phase's own row, under the name node.
#define NODE \
    StoreNode node { *scene, nodeIndex }

// A tracker write made while this phase's zero-weighted trackers are triangulated on workers is
// kept for the caller to replay.
#define DEFER_TRACKER_WRITE(...) \
    if (KeepTrackerWrite([=, this] { __VA_ARGS__; })) return;

// ---- Shots

double BasePhase::GetFrameRate(int shot) {
    // The pattern of the plain getters: an element of the expected type in this node wins,
    // otherwise the question goes to the input. A value not edited here therefore keeps following
    // changes made further up the chain.
    NODE;
    return node.Is(store::kFrameRate, shot, DT_DBL) ? scene->GetD(kPh, nodeIndex, store::kFrameRate, shot)
                                                    : In().GetFrameRate(shot);
}

double BasePhase::GetShotAttr16(int shot) {
    NODE;
    return node.Is(store::kTimeOffset, shot, DT_DBL) ? scene->GetD(kPh, nodeIndex, store::kTimeOffset, shot)
                                                     : In().GetShotAttr16(shot);
}

void BasePhase::SetFrameRate(int shot, double fps) {
    NODE;
    if (!node.Valid(shot)) return;
    // The stamp belongs with every stored value: the clean-up that runs with a negative row drops
    // elements whose key id is 0, and an unstamped value would go with them.
    node.Stamp(store::kShotIds, shot, ShotId(*scene, shot));
    scene->SetD(fps, kPh, nodeIndex, store::kFrameRate, shot);
}

void BasePhase::SetShotAttr16(int shot, double seconds) {
    NODE;
    if (!node.Valid(shot)) return;
    node.Stamp(store::kShotIds, shot, ShotId(*scene, shot));
    scene->SetD(seconds, kPh, nodeIndex, store::kTimeOffset, shot);
}

double BasePhase::GetStereoParamAt(int p, int shot, int frame) {
    NODE;
    // One value is stored per shot and holds for all frames, so frame matters only when the input
    // answers. The range test on p keeps the list number within 42 to 47; a p of 6 would address
    // list 48.
    if (p >= 0 && p < 6 && node.Is(store::kStereoParam0 + p, shot, DT_DBL))
        return scene->GetD(kPh, nodeIndex, store::kStereoParam0 + p, shot);
    return In().GetStereoParamAt(p, shot, frame);
}

int BasePhase::FindStereoParamKey(int p, int shot, int frame) {
    NODE;
    // The stored constant presents itself as a single key at frame 0: asking for frame 0 gives key
    // 0, asking for frame 5 gives -1. Keys of the input are hidden as soon as a value is stored
    // here.
    if (p >= 0 && p < 6 && node.Is(store::kStereoParam0 + p, shot, DT_DBL)) return frame == 0 ? 0 : -1;
    return In().FindStereoParamKey(p, shot, frame);
}

void BasePhase::SetStereoParamValue(int p, int shot, double v) {
    NODE;
    if (p < 0 || p >= 6 || !node.Valid(shot)) return;
    node.Stamp(store::kShotIds, shot, ShotId(*scene, shot));
    scene->SetD(v, kPh, nodeIndex, store::kStereoParam0 + p, shot);
}

// ---- Objects: plain values

#define OBJECT_DOUBLE(Get, Set, attr)                                                                       \
    double BasePhase::Get(const ObjIndex& obj) {                                                            \
        NODE;                                                                                               \
        return node.Is(attr, obj.row, DT_DBL) ? scene->GetD(kPh, nodeIndex, attr, obj.row) : In().Get(obj); \
    }                                                                                                       \
    void BasePhase::Set(const ObjIndex& obj, double v) {                                                    \
        NODE;                                                                                               \
        if (!node.Valid(obj.row)) return;                                                                   \
        node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));                                  \
        scene->SetD(v, kPh, nodeIndex, attr, obj.row);                                                      \
    }

// Each line below defines a getter and a setter over one list of doubles, indexed by obj.row. The
// getter falls back on the input's getter of the same name; the setter stamps the object's id
// before it stores.
OBJECT_DOUBLE(GetObjectAttr18, SetObjectAttr18, store::kSolveError)
OBJECT_DOUBLE(GetDistortion, SetDistortion, store::kDistortion)
OBJECT_DOUBLE(GetCubic, SetCubic, store::kCubic)
OBJECT_DOUBLE(GetQuartic, SetQuartic, store::kQuartic)
OBJECT_DOUBLE(GetEccentricity, SetEccentricity, store::kEccentricity)
OBJECT_DOUBLE(GetLensRefFov, SetLensRefFov, store::kRefFov)
OBJECT_DOUBLE(GetVScale, SetVScale, store::kVScale)
OBJECT_DOUBLE(GetObjectAttr123, SetObjectAttr123, store::kAttr123)

#define OBJECT_INT(Get, Set, attr)                                                                          \
    int BasePhase::Get(const ObjIndex& obj) {                                                               \
        NODE;                                                                                               \
        return node.Is(attr, obj.row, DT_INT) ? scene->GetI(kPh, nodeIndex, attr, obj.row) : In().Get(obj); \
    }                                                                                                       \
    void BasePhase::Set(const ObjIndex& obj, int v) {                                                       \
        NODE;                                                                                               \
        if (!node.Valid(obj.row)) return;                                                                   \
        node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));                                  \
        scene->SetI(v, kPh, nodeIndex, attr, obj.row);                                                      \
    }

OBJECT_INT(GetSeedStartFrame, SetSeedStartFrame, store::kSeedStart)
OBJECT_INT(GetSeedEndFrame, SetSeedEndFrame, store::kSeedEnd)

double* BasePhase::GetLensCenter(double* uv, const ObjIndex& obj) {
    // uv must have room for two doubles. Whichever phase answers fills it, and the same pointer
    // comes back.
    NODE;
    if (node.Is(store::kCentre, obj.row, DT_PNT)) {
        scene->GetPnt(uv, kPh, nodeIndex, store::kCentre, obj.row);
        return uv;
    }
    return In().GetLensCenter(uv, obj);
}

void BasePhase::SetLensCenter(const ObjIndex& obj, const double* uv) {
    NODE;
    if (!node.Valid(obj.row)) return;
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
    scene->SetPnt(uv, kPh, nodeIndex, store::kCentre, obj.row);
}

// ---- Objects: the stored path and field of view

bool BasePhase::HasPath(const ObjIndex& obj, bool any) {
    NODE;
    // The frame table's presence is the answer, whatever its entries say: a path filled with
    // blanks counts as a path. The argument any matters only to the input.
    return node.Frames(store::kPath, obj.row) ? true : In().HasPath(obj, any);
}

bool BasePhase::HasSolvedFov(const ObjIndex& obj) {
    NODE;
    return node.Frames(store::kFov, obj.row) ? true : In().HasSolvedFov(obj);
}

// Mode 0 reads the path entry, mode 1 the seed path, and mode 2 the path with the seed path as its
// fallback where the status is 0. The return value is the entry's status, in which 2 marks a key.
int BasePhase::GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) {
    NODE;
    // A seed path is not kept in this node, so mode 1 goes straight up the chain.
    if (mode == 1) return In().GetPathAt(obj, frame, out, 1);
    if (!node.Frames(store::kPath, obj.row)) {
        // Nothing stored for the object: the input's answer in the same mode is this phase's
        // (without a solved path its mode 2 is its seed path), and asking it once keeps a chain
        // of kinds linear in its length.
        const int status = In().GetPathAt(obj, frame, out, mode);
        return mode == 2 && status == 0 ? In().GetPathAt(obj, frame, out, 1) : status;
    }
    // The fallback works frame by frame: a frame without an entry here is read from the input. If
    // frame 10 holds an entry with status 0, mode 0 returns 0 with that entry in out, while mode 2
    // overwrites out with the input's mode 1 answer.
    int status = 0;
    if (node.FrameEntry(store::kPath, obj.row, frame, DT_HEXKEY, out))
        status = out.status;
    else
        status = In().GetPathAt(obj, frame, out, mode);
    if (mode == 2 && status == 0) return In().GetPathAt(obj, frame, out, 1);
    return status;
}

// The mode argument is ignored, since there is one stored path to write to. Writing frame 10 alone
// leaves frames that have no entry still reading from the input.
void BasePhase::SetPathAt(const ObjIndex& obj, int frame, const HexKey& entry, int) {
    NODE;
    if (!node.Valid(obj.row) || frame < 0) return;
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
    node.SetFrameEntry(store::kPath, obj.row, frame, DT_HEXKEY, entry);
}

void BasePhase::ClearPath(const ObjIndex& obj) {
    NODE;
    // With the table gone, reads go to the input again. The object's id stays stamped, as its
    // other results may still be stored.
    if (node.Valid(obj.row)) node.Drop(store::kPath, obj.row);
}

int BasePhase::GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) {
    NODE;
    FovKey k;
    // Only a missing entry passes the question on. A stored entry with status 0 is this phase's
    // answer, and the input is not asked.
    if (!node.FrameEntry(store::kFov, obj.row, frame, DT_FOVKEY, k)) return In().GetSolvedFovAt(obj, frame, out);
    out = k.fov;
    return k.status;
}

int BasePhase::GetSolvedFovKey(const ObjIndex& obj, int frame) {
    NODE;
    FovKey k;
    return node.FrameEntry(store::kFov, obj.row, frame, DT_FOVKEY, k) ? k.keyType : In().GetSolvedFovKey(obj, frame);
}

void BasePhase::SetSolvedFovAt(const ObjIndex& obj, int frame, double v, int status) {
    NODE;
    if (!node.Valid(obj.row) || frame < 0) return;
    FovKey k;
    // An entry holds value, status and key type together and is written whole, so the present key
    // type is read first, from here or from the input; otherwise setting a value would wipe it.
    k.keyType = GetSolvedFovKey(obj, frame);
    k.fov = v;
    k.status = status;
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
    node.SetFrameEntry(store::kFov, obj.row, frame, DT_FOVKEY, k);
}

void BasePhase::SetSolvedFovKey(const ObjIndex& obj, int frame, int flags) {
    NODE;
    if (!node.Valid(obj.row) || frame < 0) return;
    FovKey k;
    // The mirror of SetSolvedFovAt: value and status are fetched before the entry is rewritten. If
    // they came from the input, they are copied into this node, and that frame stops following the
    // input from then on.
    k.status = GetSolvedFovAt(obj, frame, k.fov);
    k.keyType = flags;
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
    node.SetFrameEntry(store::kFov, obj.row, frame, DT_FOVKEY, k);
}

void BasePhase::ClearSolvedFov(const ObjIndex& obj) {
    NODE;
    if (node.Valid(obj.row)) node.Drop(store::kFov, obj.row);
}

// ---- Objects: filling the stored path and field of view between keys

void BasePhase::InterpolatePath(const ObjIndex& obj, int seed, int retriangulate) {
    NODE;
    const NodeTab* tab = node.Frames(store::kPath, obj.row);
    if (!tab) return;
    int shot = -1;
    ObjectShot(shot, obj);
    // Read before the writes below, which can lengthen the table. With 120 rows stored and a shot
    // of 100 frames, n is 120.
    const int count = tab->Rows();
    // Keys stored past the shot's end take part too, so the fill never rewrites a key.
    const int n = std::max(count, ShotFrameCount(shot));
    PathFill fill;
    // Status 2 marks a key. A frame with no entry here reads through to the input, so a key found
    // there takes part in the fill as well.
    for (int j = 0; j < n; ++j) {
        HexKey e;
        if (GetPathAt(obj, j, e, 0) == 2) fill.AddKey(j, e);
    }
    // With no key there is nothing to interpolate from. A seed of 0 leaves the path untouched;
    // otherwise all n frames receive the same Blank(1) entry, and the trackers are not updated.
    if (fill.KeyCount() == 0) {
        if (!seed) return;
        const HexKey e = PathFill::Blank(1);
        for (int j = n - 1; j >= 0; --j) SetPathAt(obj, j, e, 0);
        return;
    }
    // With 80 rows and a shot of 100 frames, a blank goes in at frame 99. This has to follow the
    // gathering of keys: written earlier, the blank would hide a key that the input has at that
    // frame.
    if (count < n) SetPathAt(obj, n - 1, PathFill::Blank(0), 0);
    fill.Compute(n);
    // Once this loop is done, each of the n frames has an entry in this node, so later changes to
    // the input's path no longer show in mode 0.
    for (int j = 0; j < n; ++j) {
        HexKey stored;
        GetPathAt(obj, j, stored, 0);
        SetPathAt(obj, j, fill.Filled(stored, j), 0);
    }
    // Runs after the last frame is written, so the trackers are worked out from the finished path
    // and not from a half-filled one.
    if (retriangulate) UpdateZwtTrackers(obj);
}

// Fills the field of view between keys. Unlike InterpolatePath it needs no table in this node,
// since the keys are read through GetSolvedFovAt and may come from the input. It covers the shot's
// frames only, and its return value is 0.0 in every case.
double BasePhase::InterpolateFov(const ObjIndex& obj) {
    int shot = -1;
    ObjectShot(shot, obj);
    const int n = ShotFrameCount(shot);
    FovFill fill;
    for (int j = 0; j < n; ++j) {
        double v = 0.0;
        if (GetSolvedFovAt(obj, j, v) == 2) fill.AddKey(j, v, GetSolvedFovKey(obj, j));
    }
    // Without keys nothing is written and the trackers are left alone.
    if (fill.KeyCount() == 0) return 0.0;
    fill.Compute();
    for (int k = 0; k < n; ++k) {
        double v = 0.0;
        // Keys are skipped and keep their value; the other frames get the filled value with status
        // 1. With keys at 0 and 10 in a shot of 20 frames, frames 1 to 9 and 11 to 19 are written.
        // Status 1 keeps them from being taken for keys on the next run.
        if (GetSolvedFovAt(obj, k, v) != 2) SetSolvedFovAt(obj, k, fill.At(k), 1);
    }
    UpdateZwtTrackers(obj);
    return 0.0;
}

// ---- Objects: lens

namespace {

double EvalStored(QuaI& sc, int row, int a, int e, int frame) {
    // The channel is opened over a const scene because it only evaluates. SetChannelKey passes the
    // scene itself, since it has to write.
    KeyChannel4 ch(1, static_cast<const Scene*>(&sc), kPh, row, a, e);
    return ch.EvalScalar(frame);
}

// Starts the channel afresh: the old content is dropped first, so none of its keys survive, and
// the new list is created with a record that carries the default at frame -1, ahead of the shot's
// first frame.
void ResetChannel(StoreNode& node, int a, int e, double dflt) {
    node.EnsureList(a);
    node.Drop(a, e);
    GenKey key{};
    key.value[0] = dflt;
    key.frame = -1;
    key.type = 1;
    node.sc.NewListHdr(DT_GENKEY, &key, int(sizeof key), kPh, node.row, a, e);
}

// Expects the channel to exist with its default, which both callers see to by resetting a missing
// one first.
void SetChannelKey(StoreNode& node, int a, int e, int frame, double v) {
    KeyChannel4 ch(1, &node.sc, kPh, node.row, a, e);
    ch.SetKeyScalar(frame, v);
}

}  // namespace

double BasePhase::GetLensParamAtFrame(int k, const ObjIndex& obj, int frame) {
    NODE;
    const int a = store::kLensParam0 + k;
    // Only a list counts as a channel, so a string still sitting in list 128 is not evaluated as
    // lens channel 0; the input is asked instead.
    if (k >= 0 && k < kLensCoefSlots && node.Is(a, obj.row, DT_LIS))
        return EvalStored(*scene, nodeIndex, a, obj.row, frame);
    return In().GetLensParamAtFrame(k, obj, frame);
}

void BasePhase::ResetLensParam(int k, const ObjIndex& obj) {
    NODE;
    if (k < 0 || k >= kLensCoefSlots || !node.Valid(obj.row)) return;
    // The default depends on the lens kind in force at this moment, so the kind has to be set
    // before its coefficients are reset.
    const double dflt = LensKindCoefDefault(GetLensKind(obj), k);
    ResetChannel(node, store::kLensParam0 + k, obj.row, dflt);
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
}

// The first key made here replaces the input's whole channel for this object with the default plus
// that key. This differs from the path, where frames without an entry still read the input.
void BasePhase::SetLensParamKey(int k, const ObjIndex& obj, int frame, double v) {
    NODE;
    if (k < 0 || k >= kLensCoefSlots || !node.Valid(obj.row)) return;
    // A key needs the channel's default first, or the frames around it would read 0.
    if (!node.Is(store::kLensParam0 + k, obj.row, DT_LIS)) ResetLensParam(k, obj);
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
    SetChannelKey(node, store::kLensParam0 + k, obj.row, frame, v);
}

double BasePhase::GetLensExtraAt(const ObjIndex& obj, int frame) {
    NODE;
    if (node.Is(store::kLensExtra, obj.row, DT_LIS))
        return EvalStored(*scene, nodeIndex, store::kLensExtra, obj.row, frame);
    return In().GetLensExtraAt(obj, frame);
}

void BasePhase::ResetLensExtra(const ObjIndex& obj) {
    NODE;
    if (!node.Valid(obj.row)) return;
    // This channel's default is 0 for every lens kind, so unlike ResetLensParam it does not look
    // the kind up.
    ResetChannel(node, store::kLensExtra, obj.row, 0.0);
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
}

void BasePhase::SetLensExtraKey(const ObjIndex& obj, int frame, double v) {
    NODE;
    if (!node.Valid(obj.row)) return;
    // The same order as in SetLensParamKey: the channel gets its default before its first key.
    // Keys already stored are kept, because the reset runs only when the list is missing.
    if (!node.Is(store::kLensExtra, obj.row, DT_LIS)) ResetLensExtra(obj);
    node.Stamp(store::kObjectIds, obj.row, ObjectId(*scene, obj.row));
    SetChannelKey(node, store::kLensExtra, obj.row, frame, v);
}

// Collects the lens for one frame through this phase's own getters, so each value may come from
// this node or from further up the chain. Lens kind 1 uses the plain values; every other kind uses
// the keyed coefficient channels.
void BasePhase::GetLensParams(const ObjIndex& obj, int frame, LensParams& out) {
    out = LensParams{};
    out.kind = GetLensKind(obj);
    int shot = -1;
    ObjectShot(shot, obj);
    // The squeeze is taken from the scene's shot and not from the phase chain. For an object
    // without a valid shot it keeps the LensParams default.
    if (shot >= 0 && shot < ShotCount()) out.squeeze = scene->Shots().GetSqueeze(shot);
    if (out.kind != 1) {
        // Bounded by the coefficient array as well as by the kind's own count, so a kind with more
        // coefficients cannot write past the end.
        const int n = LensKindCoefCount(out.kind);
        for (int i = 0; i < n && i < int(sizeof out.coef / sizeof out.coef[0]); ++i)
            out.coef[i] = GetLensParamAtFrame(i, obj, frame);
        // For these kinds the fields filled below keep their LensParams defaults.
        return;
    }
    out.zoomScaled = (GetLensFlags(obj) & 0x100) ? 1 : 0;
    out.quadratic = GetDistortion(obj);
    out.cubic = GetCubic(obj);
    out.quartic = GetQuartic(obj);
    double uv[2] = {0.0, 0.0};
    GetLensCenter(uv, obj);
    out.centreU = uv[0], out.centreV = uv[1];
    const double e = GetEccentricity(obj);
    // Squares the value but keeps its sign: 0.5 becomes 0.25 and -0.5 becomes -0.25.
    out.eccentricitySq = e * std::abs(e);
    // Turns the reference angle, in radians, into a focal length in units of half the image
    // extent: an angle of pi/2 gives 1 / tan(pi/4) = 1.
    out.refFocal = 1.0 / std::tan(GetLensRefFov(obj) / 2.0);
    out.vscale = GetVScale(obj);
}

// ---- The tracker selection

namespace {

// The list's presence is what matters, not its length: an empty list is still a selection of this
// node's own.
bool HasSelection(QuaI& sc, int row) { return row >= 0 && sc.GetTypeAt(kPh, row, phaseattr::kSelection) == DT_LIS; }

// The first position whose id is not below the given one, which is also where a new id must go to
// keep the list ascending. In 10, 20, 30 the id 25 gives 2 and the id 40 gives 3, the count, so
// callers must check the bound before reading.
int SelectionIndex(QuaI& sc, int row, int64_t id) {
    int lo = 0, hi = sc.Count(kPh, row, phaseattr::kSelection);
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (sc.GetL(kPh, row, phaseattr::kSelection, mid) < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The new list takes nothing over from the input's selection, so the first edit here begins from
// an empty selection.
void EnsureSelection(QuaI& sc, int row) {
    if (HasSelection(sc, row)) return;
    const int64_t none = 0;
    sc.NewListHdr(DT_RUID, &none, int(sizeof none), kPh, row, phaseattr::kSelection);
}

}  // namespace

// Decides whether the selection methods read this node or the input. A phase without a node owns
// no selection, while a node whose trackers were all deselected still does and so does not slip
// back to the input's.
bool BasePhase::OwnSelection() {
    if (nodeIndex < 0) return false;
    Keep(keptSelection, [&] { ownSelection = HasSelection(*scene, nodeIndex); });
    return ownSelection;
}

int BasePhase::SelectedTrackerCount() {
    return OwnSelection() ? scene->Count(kPh, nodeIndex, phaseattr::kSelection) : In().SelectedTrackerCount();
}

// k counts in order of tracker id, which need not be the order of tracker rows. The result is -1
// when k is out of range or when no tracker has the stored id any more.
int& BasePhase::GetSelectedTracker(int& out, int k) {
    if (!OwnSelection()) return In().GetSelectedTracker(out, k);
    out = -1;
    if (k >= 0 && k < scene->Count(kPh, nodeIndex, phaseattr::kSelection))
        scene->Trackers().FindByUid(out, scene->GetL(kPh, nodeIndex, phaseattr::kSelection, k));
    if (out < 0) out = -1;
    return out;
}

bool BasePhase::IsTrackerSelected(int tracker) {
    if (!OwnSelection()) return In().IsTrackerSelected(tracker);
    if (tracker < 0 || tracker >= TrackerCount()) return false;
    const int64_t id = TrackerId(*scene, tracker);
    const int at = SelectionIndex(*scene, nodeIndex, id);
    // The search gives a position even for an absent id, so the bound is tested first and then the
    // id found there is compared.
    return at < scene->Count(kPh, nodeIndex, phaseattr::kSelection) &&
           scene->GetL(kPh, nodeIndex, phaseattr::kSelection, at) == id;
}

void BasePhase::SetTrackerSelected(int tracker, bool on) {
    if (nodeIndex < 0 || tracker < 0 || tracker >= TrackerCount()) return;
    // Must come before the comparison below. If the input has the tracker selected and this node
    // has no list yet, IsTrackerSelected would answer for the input, and selecting the tracker
    // here would return without storing anything.
    EnsureSelection(*scene, nodeIndex);
    if (IsTrackerSelected(tracker) == on) return;
    const int64_t id = TrackerId(*scene, tracker);
    const int at = SelectionIndex(*scene, nodeIndex, id);
    if (on) {
        // Opens a slot at the search position and then fills it, which keeps the ids ascending for
        // the binary search: 25 goes between 20 and 30.
        scene->InsertAt(1, kPh, nodeIndex, phaseattr::kSelection, at);
        scene->SetL(id, kPh, nodeIndex, phaseattr::kSelection, at);
    } else {
        // The position is exact here: the tracker is known to be selected, so the search has
        // landed on its id.
        scene->DeleteAt(1, kPh, nodeIndex, phaseattr::kSelection, at);
    }
}

void BasePhase::DeselectAllTrackers() {
    if (nodeIndex < 0) return;
    // Made even when there is nothing to remove: the empty list is what hides the input's
    // selection.
    EnsureSelection(*scene, nodeIndex);
    const int n = scene->Count(kPh, nodeIndex, phaseattr::kSelection);
    if (n > 0) scene->DeleteAt(n, kPh, nodeIndex, phaseattr::kSelection, 0);
}

// ---- Trackers

#define TRACKER_STAMP                 \
    NODE;                             \
    if (!node.Valid(tracker)) return; \
    node.Stamp(store::kTrackerIds, tracker, TrackerId(*scene, tracker))

int BasePhase::GetLockAxes(int tracker) {
    NODE;
    return node.Is(store::kLockAxes, tracker, DT_INT) ? scene->GetI(kPh, nodeIndex, store::kLockAxes, tracker)
                                                      : In().GetLockAxes(tracker);
}

void BasePhase::SetLockAxes(int tracker, int bits) {
    // Comes before the stamp, so a worker writes nothing to the scene. The kept call copies its
    // arguments, including those passed by reference, and goes through this same setter when
    // replayed. The other tracker setters follow the same order.
    DEFER_TRACKER_WRITE(SetLockAxes(tracker, bits))
    TRACKER_STAMP;
    scene->SetI(bits, kPh, nodeIndex, store::kLockAxes, tracker);
}

Vec3& BasePhase::GetSeedPos(Vec3& out, int tracker) {
    NODE;
    if (!node.Is(store::kSeedPos, tracker, DT_VEC)) return In().GetSeedPos(out, tracker);
    // Three doubles are written starting at out.x, so Vec3 has to keep x, y and z next to each
    // other in that order.
    scene->GetVec(&out.x, kPh, nodeIndex, store::kSeedPos, tracker);
    return out;
}

void BasePhase::SetSeedPos(int tracker, const Vec3& p) {
    DEFER_TRACKER_WRITE(SetSeedPos(tracker, p))
    TRACKER_STAMP;
    const double v[3] = {p.x, p.y, p.z};
    scene->SetVec(v, kPh, nodeIndex, store::kSeedPos, tracker);
}

int& BasePhase::GetLockTarget(int& out, int tracker) {
    NODE;
    if (!node.Is(store::kLockTarget, tracker, DT_RUID)) return In().GetLockTarget(out, tracker);
    // The target is stored by id, so it still points at the same tracker after rows have shifted.
    // A stored 0 means no target and ends the search with -1; only a missing element lets the
    // input answer.
    out = -1;
    const int64_t id = scene->GetL(kPh, nodeIndex, store::kLockTarget, tracker);
    if (id != 0) scene->Trackers().FindByUid(out, id);
    if (out < 0) out = -1;
    return out;
}

void BasePhase::SetLockTarget(int tracker, int target) {
    DEFER_TRACKER_WRITE(SetLockTarget(tracker, target))
    TRACKER_STAMP;
    // Any row outside the table, such as -1, is stored as id 0. That is an explicit choice of no
    // target and overrides one set further up.
    const int64_t id = target >= 0 && target < TrackerCount() ? TrackerId(*scene, target) : 0;
    scene->SetL(id, kPh, nodeIndex, store::kLockTarget, tracker);
}

Vec3& BasePhase::GetSolvedPos(Vec3& out, int tracker) {
    NODE;
    if (!node.Is(store::kSolvedPos, tracker, DT_VEC)) return In().GetSolvedPos(out, tracker);
    scene->GetVec(&out.x, kPh, nodeIndex, store::kSolvedPos, tracker);
    return out;
}

int BasePhase::GetSolveStatus(int tracker) {
    NODE;
    return node.Is(store::kStatus, tracker, DT_INT) ? scene->GetI(kPh, nodeIndex, store::kStatus, tracker)
                                                    : In().GetSolveStatus(tracker);
}

// Position and status are stored together, so a reader does not get this node's position paired
// with the input's status.
void BasePhase::SetSolution(int tracker, const Vec3& p, int status) {
    DEFER_TRACKER_WRITE(SetSolution(tracker, p, status))
    TRACKER_STAMP;
    const double v[3] = {p.x, p.y, p.z};
    scene->SetVec(v, kPh, nodeIndex, store::kSolvedPos, tracker);
    scene->SetI(status, kPh, nodeIndex, store::kStatus, tracker);
}

int BasePhase::GetIndivPos(int tracker, int frame, Vec3& out) {
    NODE;
    // The table answers for the whole tracker: a frame missing from it is not looked up in the
    // input, unlike in GetPathAt.
    if (!node.Frames(store::kMocap, tracker)) return In().GetIndivPos(tracker, frame, out);
    IndivPos e;
    node.FrameEntry(store::kMocap, tracker, frame, DT_INDIV, e);
    out = Vec3{e.x, e.y, e.z};
    return e.status;
}

int BasePhase::GetMocapCount(int tracker) {
    NODE;
    const NodeTab* tab = node.Frames(store::kMocap, tracker);
    // The number of rows in the frame table, so a table that was cleared gives 0 and not the
    // input's count.
    return tab ? tab->Rows() : In().GetMocapCount(tracker);
}

void BasePhase::SetIndivPos(int tracker, int frame, const Vec3& p, int status) {
    DEFER_TRACKER_WRITE(SetIndivPos(tracker, frame, p, status))
    TRACKER_STAMP;
    if (frame < 0) return;
    // Stored in single precision, so a coordinate comes back rounded: 0.1 reads as about
    // 0.1000000015.
    const IndivPos e = {status, float(p.x), float(p.y), float(p.z)};
    node.SetFrameEntry(store::kMocap, tracker, frame, DT_INDIV, e);
}

// Leaves an empty table in place instead of dropping it, so the input's positions stay hidden and
// GetMocapCount gives 0. ClearPath works the other way and lets the input show through again.
void BasePhase::ClearIndivPos(int tracker) {
    DEFER_TRACKER_WRITE(ClearIndivPos(tracker))
    TRACKER_STAMP;
    node.EnsureList(store::kMocap);
    if (!node.Is(store::kMocap, tracker, DT_NOD)) scene->NewNodeTab(kPh, nodeIndex, store::kMocap, tracker);
    const NodeTab* tab = node.Frames(store::kMocap, tracker);
    // Rows are removed in one call starting from row 0, and only when there are some.
    if (tab && tab->Rows() > 0) scene->DeleteAt5(tab->Rows(), kPh, nodeIndex, store::kMocap, tracker, 0);
}

double BasePhase::GetSolveError(int tracker) {
    NODE;
    return node.Is(store::kError, tracker, DT_DBL) ? scene->GetD(kPh, nodeIndex, store::kError, tracker)
                                                   : In().GetSolveError(tracker);
}

void BasePhase::SetSolveError(int tracker, double v) {
    DEFER_TRACKER_WRITE(SetSolveError(tracker, v))
    TRACKER_STAMP;
    scene->SetD(v, kPh, nodeIndex, store::kError, tracker);
}

#define TRACKER_FLAG(Get, Set, attr)                                                                                 \
    bool BasePhase::Get(int tracker) {                                                                               \
        NODE;                                                                                                        \
        return node.Is(attr, tracker, DT_INT) ? scene->GetI(kPh, nodeIndex, attr, tracker) != 0 : In().Get(tracker); \
    }                                                                                                                \
    void BasePhase::Set(int tracker, bool on) {                                                                      \
        DEFER_TRACKER_WRITE(Set(tracker, on))                                                                        \
        TRACKER_STAMP;                                                                                               \
        scene->SetI(on ? 1 : 0, kPh, nodeIndex, attr, tracker);                                                      \
    }

// Flags are stored as 1 or 0. A stored 0 is an answer too, so switching a flag off here overrides
// an input that has it on.
TRACKER_FLAG(GetFar, SetFar, store::kFar)
TRACKER_FLAG(GetSolvedFar, SetSolvedFar, store::kSolvedFar)
TRACKER_FLAG(IsZwt, SetZwt, store::kZwt)

double BasePhase::GetWeightAt(int tracker, int frame) {
    NODE;
    // The one tracker value that combines with the input instead of replacing it. An input weight
    // of 0.5 and a stored factor of 2 give 1.0, and factors in successive nodes multiply. The
    // factor is the same for every frame; variation over frames comes from the input.
    const double w = In().GetWeightAt(tracker, frame);
    return node.Is(store::kWeight, tracker, DT_DBL) ? w * scene->GetD(kPh, nodeIndex, store::kWeight, tracker) : w;
}

// This node's factor does not change from frame to frame, so the question is left to the input.
bool BasePhase::HasSeveralWeights(int tracker) { return In().HasSeveralWeights(tracker); }

void BasePhase::ScaleTrackerWeight(int tracker, double s) {
    DEFER_TRACKER_WRITE(ScaleTrackerWeight(tracker, s))
    TRACKER_STAMP;
    // Replaces the factor and does not add to it: two calls with 0.5 leave 0.5, not 0.25.
    scene->SetD(s, kPh, nodeIndex, store::kWeight, tracker);
}

// ---- Constraint shapes

int BasePhase::GetAdvCnsShapeKind(int c) {
    NODE;
    return node.Is(store::kShapeKind, c, DT_INT) ? scene->GetI(kPh, nodeIndex, store::kShapeKind, c)
                                                 : In().GetAdvCnsShapeKind(c);
}

Vec3& BasePhase::GetAdvCnsVec(Vec3& out, int c, int k) {
    NODE;
    // The four shape vectors sit in lists 114 to 117, each stored on its own, so one constraint
    // can take vector 0 from here and vector 1 from the input.
    if (k < 0 || k > 3 || !node.Is(store::kShapeVec0 + k, c, DT_VEC)) return In().GetAdvCnsVec(out, c, k);
    scene->GetVec(&out.x, kPh, nodeIndex, store::kShapeVec0 + k, c);
    return out;
}

void BasePhase::GetAdvCnsText(int c, StrBuf& out) {
    NODE;
    if (!node.Is(phaseattr::kCnsText, c, DT_STR)) {
        In().GetAdvCnsText(c, out);
        return;
    }
    scene->GetString(out, kPh, nodeIndex, phaseattr::kCnsText, c);
}

// The constraint setters write at once, without the deferral of the tracker setters, so they are
// not for use on the triangulation workers.
void BasePhase::SetAdvCnsShapeKind(int c, int kind) {
    NODE;
    if (!node.Valid(c)) return;
    node.Stamp(store::kCnsIds, c, CnsId(*scene, c));
    node.EnsureList(store::kShapeKind);
    scene->SetI(kind, kPh, nodeIndex, store::kShapeKind, c);
}

void BasePhase::SetAdvCnsVec(int c, int k, const Vec3& v) {
    NODE;
    // The limit on k keeps the write within the four vector lists; a k of 4 would land in list
    // 118.
    if (!node.Valid(c) || k < 0 || k > 3) return;
    node.Stamp(store::kCnsIds, c, CnsId(*scene, c));
    node.EnsureList(store::kShapeVec0 + k);
    const double xyz[3] = {v.x, v.y, v.z};
    scene->SetVec(xyz, kPh, nodeIndex, store::kShapeVec0 + k, c);
}

void BasePhase::SetAdvCnsText(int c, const char* text) {
    NODE;
    if (!node.Valid(c)) return;
    node.Stamp(store::kCnsIds, c, CnsId(*scene, c));
    // This is the list into which constraint texts from older scenes are moved on load, so moved
    // and newly set texts are read back the same way.
    node.EnsureList(phaseattr::kCnsText);
    scene->SetS(text, kPh, nodeIndex, phaseattr::kCnsText, c);
}
