// Paths of cameras and moving objects: one frame of the solved or seed path, poses built
// from entries and back with continuous angles, key bits, the live-hierarchy reads, and the
// fill between keys of paths and field-of-view tracks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/dynarray.h"
#include "base/spline.h"
#include "scene/objectwalk.h"
#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"

namespace {

// One bit per path component, 0x100 << k for k = 0 to 5 in the order x, y, z, tilt, pan, roll. An
// entry holding all six bits is a key for nothing.
constexpr int kNotKeyed = 0x3f00;

// Set per thread for as long as a LiveCacheFill lives. Meanwhile GetPathAt on that thread reads
// the stored entries of this access and does not lock hierarchyMutex, which a fill started under
// that lock could not take a second time.
thread_local const ObjectAccess* fillingLiveCache = nullptr;

HexKey EmptyEntry() {
    HexKey e;
    e.flags = DefaultKeyTypeFlags.load();
    return e;
}

// Element i of the path list; the list's default element outside it; an empty entry when
// the attribute holds no list of path entries.
HexKey ReadEntry(const Scene& sc, int obj, int attribute, int i) {
    HexKey e = EmptyEntry();
    sc.GetRaw(&e, sizeof e, tables::kObjects, obj, attribute, i);
    return e;
}

// The clamped read: a frame at or past the end reads the last entry.
HexKey ReadClamped(const Scene& sc, int obj, int attribute, int frame) {
    const int count = sc.Count(tables::kObjects, obj, attribute);
    // With 10 entries, frame 12 reads entry 9. On an empty list the frame goes through unchanged,
    // so the read gives the list's default element rather than index -1.
    return ReadEntry(sc, obj, attribute, (frame >= count && count > 0) ? count - 1 : frame);
}

// The entries of one path read as ReadEntry reads them, with the list found once. Writes
// change its elements in place, so it stays valid while the path is rewritten; anything but
// a list of path entries is read the slow way.
class PathEntries {
public:
    PathEntries(const Scene& sc, int obj, int attribute) : sc(sc), obj(obj), attribute(attribute) {
        const ListHdr* found = AsList(sc.GetNodeAt(tables::kObjects, obj, attribute));
        // The size test matters because operator[] copies sizeof(HexKey) bytes out of each
        // element; a list with smaller elements would be read past its end.
        if (found && found->ElemType() == DT_HEXKEY && found->ElemSize() >= int(sizeof(HexKey))) list = found;
    }
    HexKey operator[](int i) const {
        if (!list) return ReadEntry(sc, obj, attribute, i);
        HexKey e = EmptyEntry();
        // Count and address are asked for anew on each read, so entries added after construction,
        // as InterpolatePath does when it lengthens the path, are seen.
        const uint8_t* src = i >= 0 && i < list->Count() ? list->ElemAddress(i) : list->Default();
        if (src) std::memcpy(&e, src, sizeof e);
        return e;
    }

private:
    const Scene& sc;
    const int obj;
    const int attribute;
    // Null selects the slow read through ReadEntry.
    const ListHdr* list = nullptr;
};

void WriteEntry(Scene& sc, int obj, int attribute, int frame, const HexKey& e) {
    sc.SetValue(DT_HEXKEY, &e, int(sizeof e), tables::kObjects, obj, attribute, frame);
}

// Path angles are radians, while NearestAnglesZXY is handed degrees.
constexpr double kDeg = 180.0 / M_PI;

// A camera looks along its -Z axis: its path angles are those of the pose turned a quarter
// about X. Made once; each is the same value RotationX gives on every call.
const Xform34& QuarterTurnX() {
    static const Xform34 turn = Xform34::RotationX(M_PI / 2);
    return turn;
}
const Xform34& QuarterTurnBackX() {
    static const Xform34 turn = Xform34::RotationX(-M_PI / 2);
    return turn;
}

}  // namespace

// Fields are compared one by one with ==, so padding bytes play no part. An entry holding a NaN
// differs even from an equal copy, and InterpolatePath then writes it again.
bool PathEntryDiffers(const HexKey& a, const HexKey& b) {
    return !(a.status == b.status && a.flags == b.flags && a.x == b.x && a.y == b.y && a.z == b.z && a.tilt == b.tilt &&
             a.pan == b.pan && a.roll == b.roll);
}

// The inverse of XformToPathEntry; a change to the angle order or the quarter turn in one must be
// made in the other. Cameras use Z, X, Y angles followed by the quarter turn, objects use Y, X, Z
// angles with roll and pan changing places in the argument list.
Xform34 PathEntryToPose(const HexKey& e, bool camera) {
    Xform34 x = camera ? Xform34::FromAnglesZXY(e.tilt, e.pan, e.roll).Compose(QuarterTurnX())
                       : Xform34::FromAnglesYXZ(e.tilt, e.roll, e.pan);
    // The position goes in after the rotation is complete, so the quarter turn cannot affect it.
    x.T[0] = e.x;
    x.T[1] = e.y;
    x.T[2] = e.z;
    return x;
}

// Fills in position and angles only. Status and flags keep what the caller put there, so callers
// set them separately.
void XformToPathEntry(const Xform34& x, bool camera, HexKey& e) {
    e.x = x.T[0];
    e.y = x.T[1];
    e.z = x.T[2];
    if (camera) {
        // Composing with the backward turn cancels the forward turn that PathEntryToPose appends,
        // which leaves the plain Z, X, Y rotation to take the angles from. The translation is
        // dropped first because only the rotation is wanted here.
        const Vec3 a = x.RotationOnly().Compose(QuarterTurnBackX()).ToAnglesZXY();
        e.tilt = a.x;
        e.pan = a.y;
        e.roll = a.z;
    } else {
        const Vec3 a = x.ToAnglesYXZ();
        e.tilt = a.x;
        e.roll = a.y;
        e.pan = a.z;
    }
}

// ---- The live hierarchy cache

ObjectAccess::LiveCacheFill::LiveCacheFill(const ObjectAccess& access) : previous_(fillingLiveCache) {
    // The earlier pointer was saved by the initializer and comes back in the destructor, so fills
    // may nest on one thread, even for different scenes, provided they end in reverse order.
    fillingLiveCache = &access;
}
ObjectAccess::LiveCacheFill::~LiveCacheFill() { fillingLiveCache = previous_; }
bool ObjectAccess::LiveCacheFill::Active(const ObjectAccess& access) { return fillingLiveCache == &access; }

// Takes the same lock that GetPathAt holds around LiveWorldPose, so the cache cannot vanish during
// a live read. Calling this from inside such a read would lock the mutex twice on one thread.
void ObjectAccess::ClearHierarchyCache() {
    std::lock_guard<std::mutex> hold(hierarchyMutex);
    LiveHierarchy().ClearHierarchyCache(Self());
}

// ---- Hierarchy walks shared by the path reads

int ObjectAccess::HierParentRow(int obj) const {
    // Attribute 65 stores the parent's unique id, not its row. Zero means no parent, and an id
    // that no row carries also ends as -1.
    int64_t id = 0;
    Self().GetRaw(&id, sizeof id, tables::kObjects, obj, 65);
    if (id == 0) return -1;
    int row = -1;
    FindByUid(row, id);
    return row;
}

bool ObjectAccess::InLiveHierarchy(int obj) const {
    const QuaScene& sc = Self();
    const int rows = sc.Count(tables::kObjects);
    int o = obj;
    // The object itself is tested first, then its ancestors. A chain without a cycle visits at
    // most as many rows as the table has, so the step limit is reached only by a cycle, which then
    // answers false.
    for (int steps = 0; o >= 0 && steps <= rows; ++steps) {
        if (sc.GetIDirect(tables::kObjects, o, 272) != 0) return true;
        o = HierParentRow(o);
    }
    return false;
}

// Starts at the parent, so a nonzero attribute 272 on obj alone does not count. An object that is
// its own parent is treated as having none.
bool ObjectAccess::ParentInLiveHierarchy(int obj) const {
    const int parent = GetHierParent(obj);
    return parent >= 0 && parent != obj && InLiveHierarchy(parent);
}

bool ObjectAccess::SubtreeHasLiveVorl(int obj) const {
    const QuaScene& sc = Self();
    bool found = false;
    WalkObjectTree(*this, obj, [&](int o) {
        // Both conditions must hold for the same object. Once found is set nothing clears it, so
        // visiting further objects cannot change the answer.
        if (GetSolveMode(o) == SolveMode::VorlTrack && sc.GetIDirect(tables::kObjects, o, 272) != 0) found = true;
        return !found;
    });
    return found;
}

void ObjectAccess::ClearLiveFlags(int obj) {
    QuaScene& sc = Self();
    WalkObjectTree(*this, obj, [&](int o) {
        // Only nonzero flags are written, which spares the scene needless changes.
        if (sc.GetIDirect(tables::kObjects, o, 272) != 0) sc.SetI(0, tables::kObjects, o, 272);
        return true;
    });
}

int ObjectAccess::GetHierRoot(int obj) const {
    const int rows = Self().Count(tables::kObjects);
    int o = obj;
    // An object without a parent is its own root. The loop allows one step more than there are
    // rows, enough for the longest chain that has no cycle.
    for (int steps = 0; steps <= rows; ++steps) {
        const int parent = HierParentRow(o);
        if (parent < 0) return o;
        o = parent;
    }
    // A cycle: the object counts as having no parent.
    return obj;
}

// ---- Reading and writing one frame

bool ObjectAccess::HasPath(int obj, int any) const {
    // Counts entries without looking at their status, so a solved path wiped by
    // ClearSolvedPathRange still counts as a path while one emptied by DeleteSolvedPath does not.
    // A nonzero any lets a seed path do as well.
    const QuaScene& sc = Self();
    if (sc.Count(tables::kObjects, obj, objectattr::kSolvedPath) > 0) return true;
    return any != 0 && sc.Count(tables::kObjects, obj, objectattr::kSeedPath) > 0;
}

bool ObjectAccess::UseSeedPath(int obj) const {
    if (!HasPath(obj, 0)) return true;
    // The flag exists only on a QuaI. For another kind of scene the cast gives null, and only a
    // missing solved path selects the seed.
    const auto* app = dynamic_cast<const QuaI*>(&Self());
    return app && app->TestFlags(0x20000);
}

int ObjectAccess::GetPathAt(int obj, int frame, HexKey& out, int mode) const {
    const QuaScene& sc = Self();
    // Mode 1 reads the seed path, 2 the solved path with the seed as fallback, 3 whatever
    // UseSeedPath chooses; other values read the solved path.
    int attribute = objectattr::kSolvedPath;
    if (mode == 1)
        attribute = objectattr::kSeedPath;
    else if (mode == 2)
        attribute = sc.Count(tables::kObjects, obj, objectattr::kSolvedPath) > 0 ? objectattr::kSolvedPath
                                                                                 : objectattr::kSeedPath;
    else if (mode == 3)
        attribute = UseSeedPath(obj) ? objectattr::kSeedPath : objectattr::kSolvedPath;

    // Seed reads stay with the stored list. The thread that is filling the cache must be kept out
    // of this branch, or it would ask the live hierarchy for a pose that it is itself computing.
    if (attribute == objectattr::kSolvedPath && !LiveCacheFill::Active(*this) && InLiveHierarchy(obj)) {
        std::lock_guard<std::mutex> hold(hierarchyMutex);
        Xform34 world;
        if (LiveHierarchy().LiveWorldPose(sc, GetHierRoot(obj), obj, frame, world)) {
            // A live pose has no stored entry behind it, so it gets the default flags and status
            // 2, the status of a key. When the service has no pose, the stored entry below is
            // used.
            out = EmptyEntry();
            XformToPathEntry(world, IsCamera(obj), out);
            out.status = 2;
            return 2;
        }
    }
    out = ReadClamped(sc, obj, attribute, frame);
    // In mode 2 the fallback also works frame by frame: if solved entry 3 has status 0, frame 3
    // comes from the seed path although the solved path has entries. Mode 3 does not do this.
    if (mode == 2 && attribute == objectattr::kSolvedPath && out.status == 0)
        out = ReadClamped(sc, obj, objectattr::kSeedPath, frame);
    return out.status;
}

int ObjectAccess::GetPathStatusAt(int obj, int frame, int mode) const {
    const QuaScene& sc = Self();
    const int attribute = (mode == 3 && UseSeedPath(obj)) ? objectattr::kSeedPath : objectattr::kSolvedPath;
    // For a live object the frame mark decides and no pose is built: 2 for a marked frame, 1 for
    // another, so 0 does not occur here.
    if (attribute == objectattr::kSolvedPath && InLiveHierarchy(obj)) return IsFrameMarked(obj, frame) ? 2 : 1;
    return ReadClamped(sc, obj, attribute, frame).status;
}

// Mode 2 picks one path for the whole object, without the frame by frame fallback of GetPathAt. A
// frame that was read from the seed may therefore be written to the solved path. Writes go to the
// stored list even for a live object.
void ObjectAccess::SetPathAt(int obj, int frame, const HexKey& entry, int mode) {
    int attribute = objectattr::kSolvedPath;
    if (mode == 1)
        attribute = objectattr::kSeedPath;
    else if (mode == 2)
        attribute = HasPath(obj, 0) ? objectattr::kSolvedPath : objectattr::kSeedPath;
    else if (mode == 3)
        attribute = UseSeedPath(obj) ? objectattr::kSeedPath : objectattr::kSolvedPath;
    WriteEntry(Self(), obj, attribute, frame, entry);
}

int ObjectAccess::GetPoseAt(int obj, int frame, PoseRec& out, int mode) const {
    HexKey e;
    const int status = GetPathAt(obj, frame, e, mode);
    out.status = e.status;
    out.flags = e.flags;
    // An empty frame yields the identity, not a pose built from whatever numbers the entry holds.
    // Callers that must tell the two apart need the returned status.
    if (status != 0)
        out.xf = PathEntryToPose(e, IsCamera(obj));
    else
        out.xf.SetIdentity();
    return status;
}

// refFrame names the frame whose angles the new ones should stay close to: -1 searches backwards
// for the nearest filled frame, 0 or more names one, and any other negative value stores the
// angles just as the matrix gives them.
void ObjectAccess::SetPoseAt(int obj, int frame, const PoseRec& pose, int mode, int refFrame) {
    HexKey e;
    // An empty pose stores its flags alone; the transform it carries is dropped.
    if (pose.status == 0) {
        e.flags = pose.flags;
        SetPathAt(obj, frame, e, mode);
        return;
    }
    XformToPathEntry(pose.xf, IsCamera(obj), e);
    HexKey ref;
    bool haveRef = false;
    // A matrix fixes angles only up to whole turns. Pan -179 after 179 is 2 degrees away as a
    // direction but 358 as a number, and the spline fill would swing the long way round.
    if (refFrame == -1) {
        // Only frames that hold entries can be references; earlier frames read the default.
        for (int f = frame - 1; f >= 0; --f)
            if (GetPathAt(obj, f, ref, mode) != 0) {
                haveRef = true;
                break;
            }
    } else if (refFrame >= 0) {
        // A named reference without an entry counts as no reference; there is no search in its
        // place.
        haveRef = GetPathAt(obj, refFrame, ref, mode) != 0;
    }
    if (haveRef) {
        const Vec3 a = NearestAnglesZXY(Vec3{e.tilt * kDeg, e.pan * kDeg, e.roll * kDeg},
                                        Vec3{ref.tilt * kDeg, ref.pan * kDeg, ref.roll * kDeg});
        e.tilt = a.x * (M_PI / 180.0);
        e.pan = a.y * (M_PI / 180.0);
        e.roll = a.z * (M_PI / 180.0);
    }
    e.status = pose.status;
    e.flags = pose.flags;
    SetPathAt(obj, frame, e, mode);
}

void ObjectAccess::GetXform(int obj, int frame, Xform34& out) const {
    PoseRec p;
    GetPoseAt(obj, frame, p, 2);
    out = p.xf;
}

namespace {

// The four getters below differ only in the mode they pass. flags may be null when the caller does
// not need them.
int PoseInto(const ObjectAccess& access, int obj, int frame, Xform34& out, int* flags, int mode) {
    PoseRec p;
    const int status = access.GetPoseAt(obj, frame, p, mode);
    out = p.xf;
    if (flags) *flags = p.flags;
    return status;
}

}  // namespace

int ObjectAccess::GetXformAt(int obj, int frame, Xform34& out, int* flags) const {
    return PoseInto(*this, obj, frame, out, flags, 2);
}
int ObjectAccess::GetXformAtPreferSeed(int obj, int frame, Xform34& out) const {
    return PoseInto(*this, obj, frame, out, nullptr, 3);
}
int ObjectAccess::GetSolvedXformAt(int obj, int frame, Xform34& out, int* flags) const {
    return PoseInto(*this, obj, frame, out, flags, 0);
}
int ObjectAccess::GetSeedXformAt(int obj, int frame, Xform34& out, int* flags) const {
    return PoseInto(*this, obj, frame, out, flags, 1);
}

// Skips building a matrix. The status is ignored, so for an empty frame this gives the numbers in
// the entry, where GetPoseAt would give the identity.
void ObjectAccess::GetPositionAt(int obj, int frame, Vec3& out, int mode) const {
    HexKey e;
    GetPathAt(obj, frame, e, mode);
    out = Vec3{e.x, e.y, e.z};
}

namespace {

PoseRec MakePose(const Xform34& x, int status, int flags) {
    PoseRec p;
    p.xf = x;
    p.status = status;
    p.flags = flags;
    return p;
}

}  // namespace

void ObjectAccess::SetXformAt(int obj, int frame, const Xform34& x, int status, int flags, int refFrame) {
    SetPoseAt(obj, frame, MakePose(x, status, flags), 0, refFrame);
}
void ObjectAccess::SetXformAtAuto(int obj, int frame, const Xform34& x, int status, int flags) {
    SetPoseAt(obj, frame, MakePose(x, status, flags), 2, -1);
}
void ObjectAccess::SetSeedXformAt(int obj, int frame, const Xform34& x, int status, int flags) {
    SetPoseAt(obj, frame, MakePose(x, status, flags), 1, -1);
}
// Status 2 makes the frame a key, so a later InterpolatePath fits its curves through it.
void ObjectAccess::SetXformKeyPreferSeed(int obj, int frame, const Xform34& x, int flags) {
    SetPoseAt(obj, frame, MakePose(x, 2, flags), 3, -1);
}

void ObjectAccess::SetPathKeyBits(int obj, int frame, int mask, int rangeKind, int seed) {
    QuaScene& sc = Self();
    const int shot = GetShot(obj);
    int first = frame, last = frame;
    // Kind 8 covers the whole shot. Kind 4 runs from the frame to the shot's end, or from the
    // shot's start to the frame for a VorlTrack object while scene value 82 is nonzero. Other
    // kinds touch the one frame.
    if (rangeKind == 8) {
        first = shotreads::StartFrame(sc, shot);
        last = shotreads::EndFrame(sc, shot);
    } else if (rangeKind == 4) {
        if (GetSolveMode(obj) == SolveMode::VorlTrack && sc.GetI(tables::kSceneRecord, 82) != 0)
            first = shotreads::StartFrame(sc, shot);
        else
            last = shotreads::EndFrame(sc, shot);
    }
    const int attribute = seed ? objectattr::kSeedPath : objectattr::kSolvedPath;
    // Keys live in the list; frames past it hold none.
    last = std::min(last, sc.Count(tables::kObjects, obj, attribute) - 1);
    for (int f = std::max(first, 0); f <= last; ++f) {
        HexKey e = ReadEntry(sc, obj, attribute, f);
        if (e.status != 2) continue;
        // Bits are only added. Entries that already have the whole mask are passed over without a
        // write.
        const int flags = e.flags | mask;
        if (flags == e.flags) continue;
        e.flags = flags;
        // The last missing component turns the key into an empty entry: 0x1f00 with mask 0x2000
        // gives 0x3f00 and status 0, while 0x0300 stays a key. Frames between keys keep their old
        // values until InterpolatePath runs.
        if ((flags & kNotKeyed) == kNotKeyed) e.status = 0;
        WriteEntry(sc, obj, attribute, f, e);
    }
}

void ObjectAccess::ResetSeedKeys(int obj, int first, int last) {
    QuaScene& sc = Self();
    const int shot = GetShot(obj);
    // A negative bound stands for that end of the shot.
    if (first < 0) first = shotreads::StartFrame(sc, shot);
    if (last < 0) last = shotreads::EndFrame(sc, shot);
    const int end = std::min(last, sc.Count(tables::kObjects, obj, objectattr::kSeedPath) - 1);
    for (int f = first; f <= end; ++f) {
        HexKey e = ReadEntry(sc, obj, objectattr::kSeedPath, f);
        if (e.status != 2) continue;
        // Status 1 marks a filled frame, so the old key no longer shapes the curves and
        // InterpolatePath overwrites its values.
        e.status = 1;
        WriteEntry(sc, obj, objectattr::kSeedPath, f, e);
    }
    // This must follow the loop, which would otherwise demote the new key at once. The camera
    // position matches the one CreateCamera starts with.
    if (first == 0) {
        HexKey rest = EmptyEntry();
        if (IsCamera(obj)) {
            rest.y = -100.0;
            rest.z = 10.0;
        }
        rest.status = 2;
        WriteEntry(sc, obj, objectattr::kSeedPath, 0, rest);
    }
    InterpolatePath(obj, 1, 1);
}

void ObjectAccess::ClearSolvedPathRange(int obj, int first, int last) {
    // Both ends are included. The list keeps its entries, so HasPath still reports a solved path
    // afterwards.
    const HexKey e = EmptyEntry();
    for (int f = first; f <= last; ++f) WriteEntry(Self(), obj, objectattr::kSolvedPath, f, e);
}

void ObjectAccess::DeleteSolvedPath(int obj) {
    const int n = Self().Count(tables::kObjects, obj, objectattr::kSolvedPath);
    // With the entries gone, UseSeedPath turns true and mode 2 reads go to the seed path.
    if (n > 0) Self().DeleteAt(n, tables::kObjects, obj, objectattr::kSolvedPath, 0);
}

// ---- Filling between keys

void PathComponentCurve(int k, const int* flags, const double* frames, const double* values, int keyCount, double* out,
                        int n) {
    // The keys that take part in the component, with their linear marks.
    DblVec x, y;
    IntVec linear;
    for (int i = 0; i < keyCount; ++i) {
        // Bit 8 + k takes a key out of component k, so each component may have its own set of
        // keys. For tilt, k = 3, the bit is 0x800.
        if (flags[i] & (0x100 << k)) continue;
        x.PushMin(frames[i], 128);
        y.PushMin(values[i], 128);
        linear.Push((flags[i] >> k) & 1);
    }
    const int m = x.Count();
    // No key takes part in this component, so it is zero on every frame.
    if (m == 0) {
        for (int j = 0; j < n; ++j) out[j] = 0.0;
        return;
    }
    // Clips each run to the output, so keys before frame 0 or past n - 1 still shape the curve but
    // write nothing outside the array.
    auto put = [&](long first, long last, auto value) {
        first = std::max(first, 0L);
        last = std::min(last, long(n) - 1);
        for (long j = first; j <= last; ++j) out[j] = value(double(j));
    };
    DblVec y2;
    y2.Resize(m);
    int a = 0;
    bool firstSegment = true;
    while (true) {
        // A segment ends at the next linear key or at the last key, and that key also starts the
        // next segment. With five keys and a mark on index 2 the segments are 0 to 2 and 2 to 4; a
        // mark on the first key has no effect.
        int b = a;
        while (b + 1 < m) {
            ++b;
            if (linear[b]) break;
        }
        const int count = b - a + 1;
        // Neighbouring segments share y2 at their common key. Each segment is evaluated before the
        // next setup writes there, so the two steps must stay in one pass.
        SplineSetup(x.At(a), y.At(a), count, y2.At(a));
        // Frames before the first key hold its value, as frames after the last key do further
        // down. A single key thus gives a constant component.
        if (firstSegment) put(0, std::lrint(x[a]) - 1, [&](double) { return y[0]; });
        firstSegment = false;
        const double* sx = x.At(a);
        const double* sy = y.At(a);
        const double* s2 = y2.At(a);
        put(std::lrint(x[a]), std::lrint(x[b]), [&](double v) { return SplineEval(sx, sy, s2, count, v); });
        if (b >= m - 1) break;
        a = b;
    }
    put(std::lrint(x[m - 1]) + 1, long(n) - 1, [&](double) { return y[m - 1]; });
}

// Keys must arrive in rising frame order, since the segments are cut from neighbouring elements.
// The order of the six values has to match the component bits and the order in which Filled reads
// them back.
void PathFill::AddKey(int frame, const HexKey& key) {
    frames.PushMin(double(frame), 128);
    const double v[6] = {key.x, key.y, key.z, key.tilt, key.pan, key.roll};
    for (int k = 0; k < 6; ++k) values[k].PushMin(v[k], 128);
    flags.Push(key.flags);
}

void PathFill::Compute(int n) {
    for (int k = 0; k < 6; ++k) {
        curves[k].Resize(n);
        PathComponentCurve(k, flags.Data(), frames.Data(), values[k].Data(), KeyCount(), curves[k].Data(), n);
    }
}

HexKey PathFill::Filled(const HexKey& stored, int j) const {
    HexKey e = stored;
    // Empty frames, and keys that no component uses, become filled frames; real keys stay at 2.
    // Keys also take the curve values, so a component not keyed there gets the value interpolated
    // from other keys.
    if (e.status == 0 || (e.status == 2 && (e.flags & kNotKeyed) == kNotKeyed)) e.status = 1;
    e.x = curves[0][j];
    e.y = curves[1][j];
    e.z = curves[2][j];
    e.tilt = curves[3][j];
    e.pan = curves[4][j];
    e.roll = curves[5][j];
    return e;
}

HexKey PathFill::Blank(int status) {
    HexKey e = EmptyEntry();
    e.status = status;
    return e;
}

void FovFill::AddKey(int frame, double fov, int keyType) {
    x.PushMin(double(frame), 128);
    y.PushMin(fov, 128);
    linear.Push(keyType == 1);
}

void FovFill::Compute() {
    const int m = x.Count();
    // Starting from empty lists lets Compute run again after more keys are added. At gives values
    // only after it has run.
    starts.Resize(0);
    ends.Resize(0);
    if (m == 0) return;
    // Segments as for a path component: a linear key ends one and starts the next.
    for (int a = 0;;) {
        int b = a;
        while (b + 1 < m) {
            ++b;
            if (linear[b]) break;
        }
        starts.Push(a);
        ends.Push(b);
        if (b >= m - 1) break;
        a = b;
    }
    y2.Resize(m);
    for (int s = 0; s < starts.Count(); ++s) {
        const int a = starts[s];
        SplineSetup(x.At(a), y.At(a), ends[s] - a + 1, y2.At(a));
    }
}

// With keys at 0, 10, 20 and 30 and a linear mark at 10, the segments end at 10 and 30: frame 10
// falls in the first, frame 11 in the second, and frame 40 in the last. Without segments the
// result is 0.
double FovFill::At(int frame) const {
    if (starts.Count() == 0) return 0.0;
    // The first segment whose last key is not before the frame (the last one past the end).
    int lo = 0, hi = starts.Count() - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (double(frame) > x[ends[mid]])
            lo = mid + 1;
        else
            hi = mid;
    }
    const int a = starts[lo];
    return SplineEval(x.At(a), y.At(a), y2.At(a), ends[lo] - a + 1, double(frame));
}

void ObjectAccess::InterpolatePath(int obj, int seed, int retriangulate) {
    QuaScene& sc = Self();
    const int attribute = seed ? objectattr::kSeedPath : objectattr::kSolvedPath;
    const int count = sc.Count(tables::kObjects, obj, attribute);
    const PathEntries entries(sc, obj, attribute);
    PathFill fill;
    // All keys are gathered before the first write, because the fill below rewrites the same
    // entries.
    for (int j = 0; j < count; ++j) {
        const HexKey e = entries[j];
        if (e.status == 2) fill.AddKey(j, e);
    }
    // Covers the longer of list and shot, so entries past the shot's end are refilled too.
    const int n = std::max(count, ShotLength(obj));
    if (fill.KeyCount() == 0) {
        // A solved path without keys is left as it is. A seed path gets blank entries of status 1
        // on every frame, and neither case reaches the triangulation.
        if (!seed) return;
        const HexKey e = PathFill::Blank(1);
        for (int j = n - 1; j >= 0; --j) WriteEntry(sc, obj, attribute, j, e);
        return;
    }
    // Written before the loop so that the list reaches its full length once instead of growing
    // frame by frame.
    if (count < n) WriteEntry(sc, obj, attribute, n - 1, EmptyEntry());
    fill.Compute(n);
    for (int j = 0; j < n; ++j) {
        const HexKey stored = entries[j];
        const HexKey e = fill.Filled(stored, j);
        // Unchanged frames are not written, so repeating the fill on a finished path leaves it
        // alone.
        if (PathEntryDiffers(e, stored)) WriteEntry(sc, obj, attribute, j, e);
    }
    if (retriangulate) sc.TrackerHooks().TriangulateObjectTrackers(sc, obj);
}

void ObjectAccess::InterpolateFov(int obj, int seed) {
    QuaScene& sc = Self();
    const int attribute = seed ? objectattr::kSeedFov : objectattr::kSolvedFov;
    const int count = sc.Count(tables::kObjects, obj, attribute);
    auto read = [&](int j) {
        FovKey e;
        sc.GetRaw(&e, sizeof e, tables::kObjects, obj, attribute, j);
        return e;
    };
    FovFill fill;
    for (int j = 0; j < count; ++j) {
        const FovKey e = read(j);
        if (e.status == 2) fill.AddKey(j, e.fov, e.keyType);
    }
    // As with paths, only the seed is filled without keys. Its value is the one CreateCamera gives
    // the first seed key.
    if (fill.KeyCount() == 0) {
        if (!seed) return;
        for (int j = 0; j < count; ++j) {
            FovKey e = read(j);
            e.fov = 0.7853981633974483;
            e.status = 1;
            sc.SetValue(DT_FOVKEY, &e, int(sizeof e), tables::kObjects, obj, attribute, j);
        }
        return;
    }
    fill.Compute();
    const int n = std::max(count, ShotLength(obj));
    for (int k = 0; k < n; ++k) {
        FovKey e = read(k);
        // Keys keep their stored value here, unlike path keys, which take the value of the curve.
        if (e.status == 2) continue;
        e.fov = fill.At(k);
        e.status = 1;
        sc.SetValue(DT_FOVKEY, &e, int(sizeof e), tables::kObjects, obj, attribute, k);
    }
    sc.TrackerHooks().TriangulateObjectTrackers(sc, obj);
}

// ---- Shot values of the object's shot

int ObjectAccess::ShotStart(int obj) const { return shotreads::StartFrame(Self(), GetShot(obj)); }
int ObjectAccess::ShotEnd(int obj) const { return shotreads::EndFrame(Self(), GetShot(obj)); }
int ObjectAccess::ShotLength(int obj) const { return shotreads::Length(Self(), GetShot(obj)); }
