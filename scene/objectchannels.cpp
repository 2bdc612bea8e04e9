// Per-frame data of cameras and moving objects besides path and field of view: path lock
// words, keyed lock weights and filter settings, motion estimates, the slot position, the
// depth warp, the smoothed path point and the path-aligned orientation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"

namespace {

// Indexed by component. Component 7 sits at 52 and not 49, so the table must be used instead of 42
// + component.
constexpr int kLockWeightAttrs[8] = {42, 43, 44, 45, 46, 47, 48, 52};

void NewChannel(Scene& sc, int obj, int attribute, double value) {
    const GenKey key = {{value, 0.0, 0.0}, -1, 1};
    sc.NewListHdr(DT_GENKEY, &key, int(sizeof key), tables::kObjects, obj, attribute);
}

int LockAttr(int component) { return component >= 0 && component < 8 ? kLockWeightAttrs[component] : -1; }

// A NaN also comes out as 0, because std::max returns its first argument when the comparison
// fails.
double Clamped(double v) { return std::max(0.0, v); }

}  // namespace

// Every list is created before a key is written to it. The loop keys component 7 to 0 like the
// others, so the 60 at the same frame has to come after it.
void ObjectAccess::InitLockWeightChannels(int obj) {
    QuaScene& sc = Self();
    for (int a : kLockWeightAttrs) NewChannel(sc, obj, a, 0.0);
    for (int c = 0; c < 8; ++c) SetLockWeightKey(obj, c, 0.0);
    SetLockWeightKey(obj, 7, 60.0);
    NewChannel(sc, obj, 53, 20.0);
    SetAttr53Key(obj, 0, 20.0);
}

void ObjectAccess::InitFilterChannels(int obj) {
    QuaScene& sc = Self();
    NewChannel(sc, obj, 55, 0.0);
    NewChannel(sc, obj, 56, 0.0);
    const GenKey frequency = {{5.0, 0.0, 0.0}, 0, 1};
    const GenKey strength = {{1.0, 0.0, 0.0}, 0, 1};
    sc.SetValue(DT_GENKEY, &frequency, int(sizeof frequency), tables::kObjects, obj, 55, 0);
    sc.SetValue(DT_GENKEY, &strength, int(sizeof strength), tables::kObjects, obj, 56, 0);
    sc.SetI(0, tables::kObjects, obj, 54);
}

// ---- Keyed channels, one operation each

#define OBJ_CHANNEL_FAMILY(Eval, Set, Delete, Find, attr, clamp) \
    double ObjectAccess::Eval(int obj, int frame) const {        \
        KeyChannel ch(&Self(), obj, attr);                       \
        const double v = ch.EvalScalar(frame);                   \
        return clamp ? Clamped(v) : v;                           \
    }                                                            \
    void ObjectAccess::Set(int obj, int frame, double v) {       \
        KeyChannel ch(&Self(), obj, attr);                       \
        ch.SetKeyScalar(frame, v);                               \
    }                                                            \
    int ObjectAccess::Delete(int obj, int frame, int flags) {    \
        KeyChannel ch(&Self(), obj, attr);                       \
        return ch.DeleteKeys(frame, flags, 1);                   \
    }                                                            \
    int ObjectAccess::Find(int obj, int frame) const {           \
        KeyChannel ch(&Self(), obj, attr);                       \
        return ch.FindKey(frame);                                \
    }

// Clamping happens on reading only: a key of -2 is stored as -2 and evaluates to 0. Attribute 268
// goes without the clamp because the depth warp uses its sign: a positive d shrinks y, a negative
// one stretches it.
OBJ_CHANNEL_FAMILY(GetAttr53AtFrame, SetAttr53Key, DeleteAttr53Keys, FindAttr53Key, 53, true)
OBJ_CHANNEL_FAMILY(GetFilterFrequencyAtFrame, SetFilterFrequencyKey, DeleteFilterFrequencyKeys, FindFilterFrequencyKey,
                   55, true)
OBJ_CHANNEL_FAMILY(GetFilterStrengthAtFrame, SetFilterStrengthKey, DeleteFilterStrengthKeys, FindFilterStrengthKey, 56,
                   true)
OBJ_CHANNEL_FAMILY(GetAttr268AtFrame, SetAttr268Key, DeleteAttr268Keys, FindAttr268Key, 268, false)

double ObjectAccess::GetLockWeightAtFrame(int obj, int component, int frame) const {
    const int a = LockAttr(component);
    if (a < 0) return 0.0;
    KeyChannel ch(&Self(), obj, a);
    return Clamped(ch.EvalScalar(frame));
}

void ObjectAccess::SetLockWeightKey(int obj, int component, double v) {
    const int a = LockAttr(component);
    if (a < 0) return;
    KeyChannel ch(&Self(), obj, a);
    ch.SetKeyScalar(0, v);
}

int ObjectAccess::DeleteLockWeightKeys(int obj, int component, int frame, int flags) {
    const int a = LockAttr(component);
    if (a < 0) return 0;
    KeyChannel ch(&Self(), obj, a);
    return ch.DeleteKeys(frame, flags, 1);
}

int ObjectAccess::FindLockWeightKey(int obj, int component, int frame) const {
    const int a = LockAttr(component);
    if (a < 0) return -1;
    KeyChannel ch(&Self(), obj, a);
    return ch.FindKey(frame);
}

int ObjectAccess::GetAttr268KeyCount(int obj) const {
    KeyChannel ch(&Self(), obj, 268);
    return ch.GetKeyCount();
}

int ObjectAccess::GetAttr268KeyFrame(int obj, int k) const {
    KeyChannel ch(&Self(), obj, 268);
    return ch.GetKeyFrame(k);
}

bool ObjectAccess::IsAttr268Animated(int obj) const {
    KeyChannel ch(&Self(), obj, 268);
    return !ch.IsConstant();
}

// Gives 2 for a channel that changes over time, 1 for a constant non-zero value and 0 otherwise.
// Several keys alone do not make it 2: if the channel reports itself constant, the value at frame
// 0 decides.
int ObjectAccess::GetAttr268State(int obj) const {
    if (GetAttr268KeyCount(obj) > 1 && IsAttr268Animated(obj)) return 2;
    return GetAttr268AtFrame(obj, 0) != 0.0 ? 1 : 0;
}

void ObjectAccess::ResetAttr268(int obj) {
    Self().SetNodeAt(nullptr, tables::kObjects, obj, 268);
    NewChannel(Self(), obj, 268, 0.0);
}

// Each key is read and rewritten at its own frame, so no frame gains a key and the count taken
// before the loop stays valid.
void ObjectAccess::ScaleAttr268(int obj, double s) {
    KeyChannel ch(&Self(), obj, 268);
    const int n = ch.GetKeyCount();
    for (int k = 0; k < n; ++k) {
        const int frame = ch.GetKeyFrame(k);
        ch.SetKeyScalar(frame, ch.EvalScalar(frame) * s);
    }
}

int ObjectAccess::GetAttr269(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 269); }
void ObjectAccess::ClearAttr269(int obj) { Self().SetI(0, tables::kObjects, obj, 269); }
int ObjectAccess::GetFilterAxes(int obj) const { return Self().GetIDirect(tables::kObjects, obj, 54); }
void ObjectAccess::SetFilterAxes(int obj, int v) { Self().SetI(v, tables::kObjects, obj, 54); }

// ---- Path lock words (attribute 41, element = frame)

int ObjectAccess::GetPathLockFlags(int obj, int frame) const {
    // The low 12 bits hold the lock state of each component, and the 12 bits above them tell which
    // components are keyed on this frame. A word of 0x003005 reads as state 0x005 and keys 0x003.
    return Self().GetI(tables::kObjects, obj, 41, frame) & 0xfff;
}
int ObjectAccess::GetPathLockKeys(int obj, int frame) const {
    return (Self().GetI(tables::kObjects, obj, 41, frame) >> 12) & 0xfff;
}

// Keys the components in mask with the bits of value, then carries the new state forward until
// each component meets its next key or the shot ends. With 0x001 on the frame before, value 0x002
// and mask 0x002, the word becomes 0x002003: state 0x003, keyed on 0x002.
void ObjectAccess::SetPathLock(int obj, int frame, int value, int mask) {
    QuaScene& sc = Self();
    int a = frame;
    const int count = sc.Count(tables::kObjects, obj, 41);
    // Taken before the word is overwritten, since its key bits are needed for the carry. A frame
    // past the list counts as 0.
    const int old = a < count ? sc.GetI(tables::kObjects, obj, 41, a) : 0;
    const int prev = a >= 1 ? sc.GetI(tables::kObjects, obj, 41, a - 1) : 0;
    const int n = ShotLength(obj);
    int h = (((prev & ~mask) | (value & mask)) & 0xfff) | (mask << 12);
    sc.SetI(h, tables::kObjects, obj, 41, a);
    ++a;
    if (a >= n) return;
    // Components keyed here before lost their key, so their state carries on as well.
    int carry = mask | (old >> 12);
    while (carry != 0 && a < n) {
        const int m = sc.GetI(tables::kObjects, obj, 41, a);
        // A component keyed on this frame keeps its own state from here on, so it leaves the carry
        // while the others go on.
        carry &= ~(m >> 12);
        h = (((h & carry) | (m & ~carry)) & 0xfff) | (m & 0xfff000);
        sc.SetI(h, tables::kObjects, obj, 41, a);
        ++a;
    }
}

// From the frame to the end, the masked components lose their keys and hold the state of the frame
// before, or 0 when clearing starts at frame 0. With mask 0x001 and state 0x001 before, 0x001002
// becomes 0x000003.
void ObjectAccess::ClearPathLockKeys(int obj, int frame, int mask) {
    QuaScene& sc = Self();
    const int prev = frame > 0 ? sc.GetI(tables::kObjects, obj, 41, frame - 1) : 0;
    const int end = std::max(ShotLength(obj), sc.Count(tables::kObjects, obj, 41));
    for (int f = std::max(frame, 0); f < end; ++f) {
        const int word = sc.GetI(tables::kObjects, obj, 41, f);
        const int now = (prev & mask) | (word & ~(mask | (mask << 12)));
        if (now != word) sc.SetI(now, tables::kObjects, obj, 41, f);
    }
}

// The low 12 bits give the components locked on at least one frame, bits 12 to 23 those whose
// state differs between frames. Two frames with 0x003 and 0x001 give 0x002003.
int ObjectAccess::SummarizePathLocks(int obj) const {
    const QuaScene& sc = Self();
    const int count = sc.Count(tables::kObjects, obj, 41);
    if (count == 0) return 0;
    const int last = std::min(ShotEnd(obj), count - 1);
    int any = 0, all = 0xfff;
    for (int f = ShotStart(obj); f <= last; ++f) {
        const int bits = sc.GetI(tables::kObjects, obj, 41, f) & 0xfff;
        any |= bits;
        all &= bits;
    }
    return any | ((all ^ any) << 12);
}

// Component 6 is looked up on the camera row that GetCamera puts into cam, for its lock bit 0x40
// as well as its weight; the others are looked up on the object. 0xbf is bits 0 to 7 without bit
// 6, so keys on bits 8 to 11 do not count.
bool ObjectAccess::HasLockKeyAt(int obj, int frame) const {
    int cam = obj;
    GetCamera(cam);
    if (GetPathLockKeys(obj, frame) & 0xbf) return true;
    if (GetPathLockKeys(cam, frame) & 0x40) return true;
    for (int c = 0; c < 6; ++c)
        if (FindLockWeightKey(obj, c, frame) >= 0) return true;
    return FindLockWeightKey(cam, 6, frame) >= 0 || FindLockWeightKey(obj, 7, frame) >= 0;
}

// Marks the frames whose lock bit 8 is set, then takes the transition length off each region edge
// inside the range. With frames 0 to 9, the bit on for 3 to 8 and a transition of 2, toggles
// receives 3 and 9, and only frames 5 and 6 stay marked. Entries are appended to toggles, so it
// must arrive empty for them to pair up.
void ObjectAccess::BuildLockRegionMask(int obj, int first, int last, IntVec& toggles, IntVec& mask) const {
    mask.Resize(std::max(last + 1, 0));
    mask.ZeroFill();
    int previous = 0;
    for (int f = std::max(first, 0); f <= last; ++f) {
        const int v = (GetPathLockFlags(obj, f) >> 8) & 1;
        mask[f] = v;
        if (v != previous) toggles.Push(f);
        previous = v;
    }
    if (toggles.Count() % 2) toggles.Push(last + 1);
    if (toggles.Count() == 0) return;
    const int t = GetTransition(obj);
    for (int i = 0; i + 1 < toggles.Count(); i += 2) {
        const int on = toggles[i], off = toggles[i + 1];
        // A region already on at first has no start inside the range, so nothing is taken off
        // there; an end at last + 1 is treated alike.
        if (on != first)
            for (int f = on; f < std::min(off, on + t); ++f) mask[f] = 0;
        if (off != last + 1) {
            if (off > mask.Count()) {
                const int was = mask.Count();
                mask.Resize(off);
                for (int f = was; f < off; ++f) mask[f] = 0;
            }
            // Starting no earlier than on keeps a region shorter than the transition from clearing
            // frames before it.
            for (int f = std::max({on, off - t, 0}); f < off; ++f) mask[f] = 0;
        }
    }
}

// ---- Motion estimates (attribute 28, element = frame)

void ObjectAccess::GetMotionEstimate(int obj, int frame, MotionEstimate& out) const {
    out = MotionEstimate();
    Self().GetRaw(out.bytes, sizeof out.bytes, tables::kObjects, obj, 28, frame);
}

void ObjectAccess::SetMotionEstimate(int obj, int frame, const MotionEstimate& rec) {
    Self().SetValue(DT_MOTEST, rec.bytes, int(sizeof rec.bytes), tables::kObjects, obj, 28, frame);
}

void ObjectAccess::ClearMotionEstimates(int obj) {
    const int n = Self().Count(tables::kObjects, obj, 28);
    if (n > 0) Self().DeleteAt(n, tables::kObjects, obj, 28, 0);
}

// Gives frames first to last default records; records after last keep their index, since as many
// are inserted as were deleted. With 5 records and frames 3 to 8, two are deleted and six
// inserted, leaving 9. A list that ends before first is padded up to it.
void ObjectAccess::ResetMotionEstimates(int obj, int first, int last) {
    QuaScene& sc = Self();
    const int n = last - first + 1;
    if (n <= 0 || first < 0) return;
    const int c = sc.Count(tables::kObjects, obj, 28);
    if (first < c) sc.DeleteAt(std::min(n, c - first), tables::kObjects, obj, 28, first);
    if (c < first) sc.InsertAt(first - c, tables::kObjects, obj, 28, c);
    sc.InsertAt(n, tables::kObjects, obj, 28, first);
}

void ObjectAccess::ResetShotMotionEstimates(int shot, int first, int last) {
    const int rows = GetCount();
    for (int o = 0; o < rows; ++o)
        if (GetShot(o) == shot) ResetMotionEstimates(o, first, last);
}

double ObjectAccess::GetSlotPosition(int obj) const { return Self().GetD(tables::kObjects, obj, 30); }
void ObjectAccess::SetSlotPosition(int obj, double v) { Self().SetD(v, tables::kObjects, obj, 30); }

// Slots lie 1 / (n - 1) apart and each owns half that distance to either side. With 5 slots and a
// position of 0.5, x matches from 0.375 up to but not including 0.625. Fewer than two slots match
// everything, which also avoids a zero divisor.
bool ObjectAccess::IsAtSlotPosition(int obj, double x) const {
    const int n = Self().GetIDirect(tables::kShots, GetShot(obj), 10);
    if (n < 2) return true;
    const double p = GetSlotPosition(obj);
    const double h = 0.5 / (n - 1);
    return p - h <= x && x < p + h;
}

// ---- Depth warp

namespace {

// Rescales y by depth and leaves z alone, so the inverse can undo the same factor. With z = -10
// and d = 2, y = 6 becomes 6 * -10 / -12 = 5, and the inverse gives 6 again. The thresholds set
// below keep |z| at 3|d| or more, so neither z nor z - d can be 0.
void FoldY(Vec3& q, double d, double threshold, bool inverse) {
    if (!(threshold >= q.z)) return;
    q.y = inverse ? q.y * (q.z - d) / q.z : q.y * q.z / (q.z - d);
}

}  // namespace

// The inactive case comes first because the init functions then leave matrices and threshold
// unset. out is written last, so it may be the same object as p.
void DepthWarp::Apply(Vec3& out, const Vec3& p) const {
    if (!active) {
        out = p;
        return;
    }
    Vec3 q = toCamera.MapPoint(p);
    FoldY(q, d, threshold, false);
    out = fromCamera.MapPoint(q);
}

void DepthWarp::ApplyInverse(Vec3& out, const Vec3& p) const {
    if (!active) {
        out = p;
        return;
    }
    Vec3 q = toCamera.MapPoint(p);
    FoldY(q, d, threshold, true);
    out = fromCamera.MapPoint(q);
}

// Composition runs left to right: x first, then the inverse pose of obj, so toCamera ends in obj's
// own frame. The threshold lies on the negative z side: with d = 5, a display size of 100 gives
// -100 and a size of 10 gives -15.
void DepthWarp::InitForObject(DepthWarp& rec, QuaScene& scene, int obj, const Xform34& x, int frame) {
    rec.d = scene.GetAttr268AtFrame(obj, frame);
    rec.active = rec.d != 0.0;
    if (!rec.active) return;
    rec.threshold = -std::max(scene.GetDisplaySize(obj), 3 * std::fabs(rec.d));
    Xform34 pose;
    scene.GetXform(obj, frame, pose);
    rec.toCamera = x.Compose(pose.Inverse());
    rec.fromCamera = rec.toCamera.Inverse();
}

void DepthWarp::InitForMesh(DepthWarp& rec, QuaScene& scene, int obj, int mesh, int frame) {
    rec.d = scene.GetAttr268AtFrame(obj, frame);
    rec.active = rec.d != 0.0 && !scene.MeshServices().MeshPositionOnly(scene, mesh);
    if (!rec.active) return;
    rec.threshold = -std::max(scene.GetDisplaySize(obj), 3 * std::fabs(rec.d));
    Xform34 meshPose, pose;
    scene.MeshServices().MeshXformAt(scene, mesh, frame, meshPose);
    scene.GetXform(obj, frame, pose);
    rec.toCamera = meshPose.Compose(pose.Inverse());
    rec.fromCamera = rec.toCamera.Inverse();
}

namespace {

// A moving object's point is given in the object's frame, so it goes to the world, into the
// camera, is rescaled there and returns the same way. For a camera it is already a world point. d
// comes from the object, the display size from its camera.
void WarpThroughCamera(ObjectAccess& access, Vec3& out, int obj, int frame, const Vec3& point, bool inverse) {
    const double d = access.GetAttr268AtFrame(obj, frame);
    if (d == 0.0) {
        out = point;
        return;
    }
    int cam = obj;
    access.GetCamera(cam);
    const bool moving = cam != obj;
    Xform34 objPose, camPose;
    Vec3 p = point;
    if (moving) {
        access.GetXform(obj, frame, objPose);
        p = objPose.MapPoint(p);
    }
    access.GetXform(cam, frame, camPose);
    Vec3 q = camPose.Inverse().MapPoint(p);
    const double limit = -std::max(access.GetDisplaySize(cam), 3 * std::fabs(d));
    if (q.z < 0 && q.z < limit) q.y = inverse ? q.y * (q.z - d) / q.z : q.y * q.z / (q.z - d);
    p = camPose.MapPoint(q);
    if (moving) p = objPose.Inverse().MapPoint(p);
    out = p;
}

}  // namespace

void ObjectAccess::DepthWarpPoint(Vec3& out, int obj, int frame, const Vec3& point) {
    WarpThroughCamera(*this, out, obj, frame, point, false);
}

void ObjectAccess::DepthUnwarpPoint(Vec3& out, int obj, int frame, const Vec3& point) {
    WarpThroughCamera(*this, out, obj, frame, point, true);
}

// ---- Smoothed path

bool ObjectAccess::GetSmoothedPathPoint(int obj, int frame, int halfWidth, Vec3& out, int seed) const {
    HexKey e;
    const int mode = seed ? 1 : 0;
    const int attribute = seed ? objectattr::kSeedPath : objectattr::kSolvedPath;
    const int count = Self().Count(tables::kObjects, obj, attribute);
    // Frames with entries are those inside the list.
    auto has = [&](int f) { return f >= 0 && f < count; };
    if (!has(frame)) return false;
    GetPathAt(obj, frame, e, mode);
    const int first = ShotStart(obj), last = ShotEnd(obj);
    int before = 0;
    while (before < halfWidth && has(frame - before - 1) && frame - before - 1 >= first) ++before;
    // The window must be symmetric, or the average would lean toward the longer side. h grows
    // ahead only as far as before reached behind, so on the second frame of a shot it is at most
    // 1.
    int h = 0;
    while (h < before && has(frame + h + 1) && frame + h + 1 <= last) ++h;
    if (h == 0) {
        out = Vec3{e.x, e.y, e.z};
        return true;
    }
    // Blackman weights over 2h + 1 samples; the period of 2h + 2 puts the zero weights just
    // outside the window. For h = 1 they are 0.34, 1 and 0.34, divided by their sum 1.68 at the
    // end.
    const double o = 2 * M_PI / (2 * h + 2);
    double sum = 0.0;
    Vec3 acc;
    for (int t = 1; t <= 2 * h + 1; ++t) {
        const double w = 0.42 - 0.5 * std::cos(t * o) + 0.08 * std::cos(2 * t * o);
        HexKey k;
        GetPathAt(obj, frame - h + t - 1, k, mode);
        acc.x += w * k.x;
        acc.y += w * k.y;
        acc.z += w * k.z;
        sum += w;
    }
    out = Vec3{acc.x / sum, acc.y / sum, acc.z / sum};
    return true;
}

// Points row 0 along the smoothed path but keeps the translation of the unsmoothed pose. Without a
// pose or a path point it returns false and identity.
bool ObjectAccess::GetPathAlignedXform(int obj, int frame, int halfWidth, Xform34& out, int seed) const {
    PoseRec pose;
    if (GetPoseAt(obj, frame, pose, seed ? 1 : 0) == 0) {
        out.SetIdentity();
        return false;
    }
    Vec3 p, prev, next;
    if (!GetSmoothedPathPoint(obj, frame, halfWidth, p, seed)) {
        out.SetIdentity();
        return false;
    }
    prev = p;
    next = p;
    // Falling back to p turns the central difference into a one-sided one when a neighbour lies
    // outside the shot or has no entry.
    if (!(frame > ShotStart(obj) && GetSmoothedPathPoint(obj, frame - 1, halfWidth, prev, seed))) prev = p;
    if (!(frame < ShotEnd(obj) && GetSmoothedPathPoint(obj, frame + 1, halfWidth, next, seed))) next = p;
    const Vec3 D{next.x - prev.x, next.y - prev.y, next.z - prev.z};
    const double A = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
    out = pose.xf;
    if (A == 0.0) {
        out.SetRotationIdentity();
        return true;
    }
    auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto len = [](const Vec3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); };
    auto scaled = [](const Vec3& a, double s) { return Vec3{a.x * s, a.y * s, a.z * s}; };
    const Vec3 F = scaled(D, 1.0 / A);
    // Perpendicular to the plane in which the path bends; near zero on a straight stretch or when
    // prev equals p.
    const Vec3 N = cross(Vec3{p.x - prev.x, p.y - prev.y, p.z - prev.z}, F);
    out.SetRow(0, F);
    if (len(N) > 0.01 * A) {
        const Vec3 n = scaled(N, 1.0 / len(N));
        out.SetRow(1, n);
        out.SetRow(2, cross(F, n));
    } else {
        // Without a usable bend the z axis supplies the sideways direction, or the x axis when the
        // path runs nearly along z. Both branches keep row 2 equal to row 0 cross row 1.
        Vec3 K = cross(F, Vec3{0, 0, 1});
        if (len(K) < 0.01) K = cross(F, Vec3{1, 0, 0});
        const Vec3 k = scaled(K, 1.0 / len(K));
        out.SetRow(2, k);
        out.SetRow(1, cross(k, F));
    }
    return true;
}

// The entries are copied out first because NewListHdr starts the list anew; they go back with
// value and status unchanged. Other attributes are refused, since their elements are read here as
// FovKey.
void ObjectAccess::ResetFovKeyTypes(int obj, int attribute) {
    if (attribute != objectattr::kSolvedFov && attribute != objectattr::kSeedFov) return;
    QuaScene& sc = Self();
    const int n = sc.Count(tables::kObjects, obj, attribute);
    DynArray<FovKey> entries;
    for (int i = 0; i < n; ++i) {
        FovKey e;
        sc.GetRaw(&e, sizeof e, tables::kObjects, obj, attribute, i);
        entries.Push(e);
    }
    const FovKey dflt;
    sc.NewListHdr(DT_FOVKEY, &dflt, int(sizeof dflt), tables::kObjects, obj, attribute);
    for (int i = 0; i < n; ++i) {
        FovKey e = entries[i];
        e.keyType = 0;
        sc.SetValue(DT_FOVKEY, &e, int(sizeof e), tables::kObjects, obj, attribute, i);
    }
}
