// A tracker's 3-D data: seed coordinates and lock bits, the solved position and far flags,
// per-frame positions with their gap filling, and conversion to world space through the
// tracker's camera or moving object.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "base/spline.h"
#include "lens/lensrec.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"

namespace {

Vec3 ReadVec(const Scene& sc, int t, int a) {
    double v[3] = {0.0, 0.0, 0.0};
    sc.GetVec(v, tables::kTrackers, t, a);
    return {v[0], v[1], v[2]};
}

void WriteVec(Scene& sc, int t, int a, const Vec3& p) {
    const double v[3] = {p.x, p.y, p.z};
    sc.SetVec(v, tables::kTrackers, t, a);
}

// A tracker position in its object's frame carried into the world at the frame: a far point is
// an offset from the object's position, a moving object's point goes through its pose, and a
// camera's points are already world points.
Vec3 ObjectToWorld(const QuaScene& sc, int obj, int frame, bool far, const Vec3& p) {
    // The far test comes first, so a far point on a moving object gets the object's position added
    // but not its rotation.
    if (far) {
        Vec3 o;
        sc.GetPositionAt(obj, frame, o, 2);
        return Vec3::Add(p, o);
    }
    if (sc.IsCamera(obj)) return p;
    Xform34 x;
    sc.GetXform(obj, frame, x);
    return x.MapPoint(p);
}

}  // namespace

void TrackerAccess::GetSeedPos(Vec3& out, int t) const { out = ReadVec(Self(), t, 17); }
void TrackerAccess::SetSeedPos(int t, const Vec3& p) { WriteVec(Self(), t, 17, p); }
int TrackerAccess::GetSeed(int t) const { return Self().GetI(tables::kTrackers, t, 18); }
void TrackerAccess::SetSeed(int t, int on) { Self().SetI(on, tables::kTrackers, t, 18); }
// Field 19 is shared: the low four bits are the lock bits, 0x10 is the pegged flag. Each setter
// must carry the other's bits over.
int TrackerAccess::GetLockAxes(int t) const { return Self().GetI(tables::kTrackers, t, 19) & 0xF; }
void TrackerAccess::SetLockAxes(int t, int bits) {
    // Replaces only the low four bits. With 0x11 stored and bits 7 given, the field becomes 0x17
    // and the pegged flag survives.
    Self().SetI((bits & 0xF) | (Self().GetI(tables::kTrackers, t, 19) & ~0xF), tables::kTrackers, t, 19);
}
int TrackerAccess::GetPegged(int t) const { return (Self().GetI(tables::kTrackers, t, 19) & 0x10) ? 1 : 0; }
void TrackerAccess::SetPegged(int t, int on) {
    const int v = Self().GetI(tables::kTrackers, t, 19);
    Self().SetI(on ? (v | 0x10) : (v & ~0x10), tables::kTrackers, t, 19);
}
void TrackerAccess::GetSolvedPos(Vec3& out, int t) const { out = ReadVec(Self(), t, 20); }
// The status decides how readers use the position: 0 means no solution, 1 lets GetLockCoords
// borrow the solved axes, and 2 sends readers to the per-frame entries instead.
void TrackerAccess::SetSolution(int t, const Vec3& p, int status) {
    WriteVec(Self(), t, 20, p);
    Self().SetI(status, tables::kTrackers, t, 21);
}
int TrackerAccess::GetSolveStatus(int t) const { return Self().GetI(tables::kTrackers, t, 21); }
bool TrackerAccess::IsMocap(int t) const { return GetSolveStatus(t) == 2; }
int TrackerAccess::GetFar(int t) const { return Self().GetI(tables::kTrackers, t, 22); }
void TrackerAccess::SetFar(int t, int on) { Self().SetI(on, tables::kTrackers, t, 22); }
int TrackerAccess::GetSolvedFar(int t) const { return Self().GetI(tables::kTrackers, t, 35); }
void TrackerAccess::SetSolvedFar(int t, int on) { Self().SetI(on, tables::kTrackers, t, 35); }
// Once there is a solution its own far flag counts, so changing the SetFar flag does not
// reinterpret an existing solved position.
bool TrackerAccess::IsFar(int t) const { return (GetSolveStatus(t) != 0 ? GetSolvedFar(t) : GetFar(t)) != 0; }

// Gives the seed, with unlocked axes replaced by the solved ones when the seed flag is off and the
// status is 1. With lock bits 5, x and z come from the seed and y from the solution.
void TrackerAccess::GetLockCoords(Vec3& out, int t) const {
    GetSeedPos(out, t);
    const int bits = GetLockAxes(t);
    if (bits != 7 && GetSeed(t) == 0 && GetSolveStatus(t) == 1) {
        Vec3 s;
        GetSolvedPos(s, t);
        if (!(bits & 1)) out.x = s.x;
        if (!(bits & 2)) out.y = s.y;
        if (!(bits & 4)) out.z = s.z;
    }
}

// Uses GetFar rather than IsFar, as does SetSeedWorldPos, so the two treat the same tracker alike
// whatever its solve says. The result is 1 in every case.
int TrackerAccess::GetSeedWorldPos(int t, int frame, Vec3& out) const {
    const QuaScene& sc = Self();
    Vec3 p;
    GetLockCoords(p, t);
    int obj = -1;
    GetObject(obj, t);
    out = ObjectToWorld(sc, obj, frame, GetFar(t) != 0, p);
    return 1;
}

// Undoes ObjectToWorld, so the far, moving and camera cases must stay in step with it. Only the
// position is stored; a caller that wants the seed flag or locks set does that itself, as
// SeedSelectedOnMeshes does.
void TrackerAccess::SetSeedWorldPos(int t, int frame, const Vec3& world) {
    QuaScene& sc = Self();
    int obj = -1;
    GetObject(obj, t);
    Vec3 p = world;
    if (GetFar(t)) {
        Vec3 o;
        sc.GetPositionAt(obj, frame, o, 2);
        p = Vec3::Sub(world, o);
    } else if (!sc.IsCamera(obj)) {
        Xform34 x;
        sc.GetXform(obj, frame, x);
        p = x.Inverse().MapPoint(world);
    }
    SetSeedPos(t, p);
}

bool TrackerAccess::GetSolvedWorldPos(int t, int frame, Vec3& out) const {
    const QuaScene& sc = Self();
    const int status = GetSolveStatus(t);
    if (status == 0) return false;
    // Per-frame positions are handed out as they are stored, without going through ObjectToWorld.
    if (status == 2) return GetMocapPos(t, frame, &out) != 0;
    Vec3 p;
    GetSolvedPos(p, t);
    int obj = -1;
    GetObject(obj, t);
    out = ObjectToWorld(sc, obj, frame, GetSolvedFar(t) != 0, p);
    return true;
}

// Unlike GetSolvedWorldPos, this does no conversion: a status 1 position stays in its object's
// frame. perFrame tells the caller that the answer holds for this frame only. out is zeroed first,
// so a negative t or an unsolved tracker gives a defined point.
bool TrackerAccess::GetSolvedPosAny(int t, int frame, Vec3& out, int& perFrame) const {
    out = Vec3{0.0, 0.0, 0.0};
    perFrame = 0;
    if (t < 0) return false;
    const int status = GetSolveStatus(t);
    if (status == 2) {
        perFrame = 1;
        return GetMocapPos(t, frame, &out) != 0;
    }
    if (status == 0) return false;
    GetSolvedPos(out, t);
    return true;
}

int TrackerAccess::GetIndivCount(int t) const { return Self().Count(tables::kTrackers, t, 31); }

// out may be null when only the entry's status is wanted. A frame outside the stored entries skips
// the read and yields what a fresh IndivPos holds.
int TrackerAccess::GetMocapPos(int t, int frame, Vec3* out) const {
    IndivPos e;
    if (frame >= 0 && frame < GetIndivCount(t)) Self().GetRaw(&e, int(sizeof e), tables::kTrackers, t, 31, frame);
    if (out) *out = Vec3{e.x, e.y, e.z};
    return e.status;
}

void TrackerAccess::SetMocapPos(int t, int frame, const Vec3& p, int status) {
    if (frame < 0) return;
    // Coordinates are narrowed to float here, so a value read back can differ slightly from the
    // double passed in.
    const IndivPos e = {status, float(p.x), float(p.y), float(p.z)};
    Self().SetValue(DT_INDIV, &e, int(sizeof e), tables::kTrackers, t, 31, frame);
}

void TrackerAccess::ClearIndiv(int t) {
    const int n = GetIndivCount(t);
    if (n > 0) Self().DeleteAt(n, tables::kTrackers, t, 31, 0);
}

// Frames in first to end - 1 whose status is 2 are the knots; every other frame there is
// overwritten from a spline per axis over the frame number. With knots at 10 and 20, first 8 and
// end 23, the frames 8, 9, 11 to 19, 21 and 22 are set.
void FillPerFrameGaps(int first, int end, const std::function<int(int, Vec3&)>& get,
                      const std::function<void(int, const Vec3&)>& set) {
    std::vector<double> fr, xs, ys, zs;
    for (int f = first; f < end; ++f) {
        Vec3 p;
        // Status 1, which FillMocapGaps gives to filled frames, does not make a knot. Filling
        // again after a knot has changed therefore recomputes those frames instead of fitting
        // through old results.
        if (get(f, p) != 2) continue;
        fr.push_back(f);
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
    }
    // With no knots there is nothing to fit, and the spline arrays would be empty, so the frames
    // keep what they had.
    if (fr.empty()) return;
    const int m = int(fr.size());
    std::vector<double> x2(m), y2(m), z2(m);
    SplineSetup(fr.data(), xs.data(), m, x2.data());
    SplineSetup(fr.data(), ys.data(), m, y2.data());
    SplineSetup(fr.data(), zs.data(), m, z2.data());
    for (int f = first; f < end; ++f) {
        Vec3 p;
        if (get(f, p) == 2) continue;
        set(f, {SplineEval(fr.data(), xs.data(), x2.data(), m, f), SplineEval(fr.data(), ys.data(), y2.data(), m, f),
                SplineEval(fr.data(), zs.data(), z2.data(), m, f)});
    }
}

void TrackerAccess::FillMocapGaps(int t) {
    QuaScene& sc = Self();
    int shot = -1;
    GetShot(shot, t);
    const int n = GetIndivCount(t);
    if (n == 0) return;
    const int first = std::max(0, shotreads::StartFrame(sc, shot));
    // EndFrame is inclusive, hence the + 1 for a half-open range. Capping at n keeps filling
    // within existing entries: a shot ending at 99 with 50 entries stops at frame 49.
    const int end = std::min(shotreads::EndFrame(sc, shot) + 1, n);
    FillPerFrameGaps(
        first, end, [&](int f, Vec3& p) { return GetMocapPos(t, f, &p); },
        [&](int f, const Vec3& p) { SetMocapPos(t, f, p, 1); });
}

namespace {

// Unit ray of an undistorted image point through a camera of focal factor k.
Vec3 CameraRayDir(double x, double y, double k, double aspect) {
    const Vec3 d = {x / k, -y / (k * aspect), -1.0};
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return Vec3::Scale(d, 1.0 / n);
}

// Ray of a point of a 360-degree image.
Vec3 SphereDir(double u, double v) {
    const double lat = (v + 1.0) * M_PI / 2.0 - M_PI / 2.0;
    const double lon = (u + 1.0) * M_PI - M_PI;
    return {std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
}

double PointDistance(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3::Sub(a, b);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

// Moves the seeds of the selected trackers either by scaling their distance by factor or by
// putting them on the ray through their image position. Half-set locks are normalised on the way,
// and the seed is written back in the object's own frame.
void TrackerAccess::PlaceSelectedSeeds(int frame, double factor, int alongRays) {
    QuaScene& sc = Self();
    int b = -1;
    sc.GetActiveObject(b);
    if (b < 0 || b >= sc.Objects().GetCount()) return;
    // GetCamera takes the object index in c and replaces it with the camera's, so b remains the
    // object while c supplies pose, lens and shot.
    int c = b;
    sc.GetCamera(c);
    Xform34 P;
    sc.GetXformAt(c, frame, P, nullptr);
    const Vec3 O = P.Translation();
    const int shot = sc.Objects().GetShot(c);
    const double A = shotreads::Aspect(sc, shot);
    LensParams params;
    sc.GetLensParams(c, frame, params);
    const LensRec lens(params, A);
    double fov = 0.0;
    sc.GetFovAtFrame(c, frame, fov);
    const double k = 1.0 / std::tan(fov / 2.0);
    const bool vr = shot >= 0 && shot < sc.Count(tables::kShots) && (sc.GetVRFlags(shot) & 1);
    const bool moving = !sc.IsCamera(b);
    // The work below is in world space: Q carries a moving object's point there and Qi brings the
    // result back. For a camera both stay unused.
    Xform34 Q, Qi;
    if (moving) {
        sc.GetXformAt(b, frame, Q, nullptr);
        Qi = Q.Inverse();
    }
    const int n = GetSelectedCount();
    // A copy, so the loop does not rely on the selection array while it writes tracker fields.
    IntVec sel;
    for (int i = 0; i < n; ++i) sel.Push(selected[i]);
    for (int i = 0; i < sel.Count(); ++i) {
        const int m = sel[i];
        const bool far = IsFar(m);
        Vec3 p;
        GetSeedPos(p, m);
        const int bits = GetLockAxes(m);
        int nb = bits;
        // Bit 8 asks for the locked axes to be zeroed and is then dropped. Bits 9 set x to 0 and
        // leave 1, which the next step widens to 7.
        if (nb & 8) {
            if (nb & 1) p.x = 0.0;
            if (nb & 2) p.y = 0.0;
            if (nb & 4) p.z = 0.0;
            nb &= ~8;
        }
        // A lock on any axis becomes a lock on all three, since the whole point is about to be
        // placed.
        if (nb & 7) nb |= 7;
        if (nb != bits) SetLockAxes(m, nb);
        bool fresh = false;
        // An unlocked tracker without a seed gets its seed flag turned on. It starts from the
        // solved position if there is one; otherwise it is fresh, has no position worth scaling,
        // and takes the ray branch even when alongRays is 0.
        if (!(nb & 7) && GetSeed(m) == 0) {
            SetSeed(m, 1);
            if (GetSolveStatus(m) != 0)
                GetSolvedPos(p, m);
            else
                fresh = true;
        }
        if (!alongRays && !fresh) {
            if (moving) p = Q.MapPoint(p);
            // A near point is scaled about the camera position O, so it slides along its line of
            // sight: factor 2 doubles its distance and keeps its place in the image. A far point
            // is a bare offset and is scaled from zero.
            p = far ? Vec3::Scale(p, factor) : Vec3::Add(Vec3::Scale(Vec3::Sub(p, O), factor), O);
        } else if (GetStatusAtFrame(m, frame) & 4) {
            double xy[2];
            GetPosAtFrame(xy, m, frame, 0);
            Vec3 d;
            if (vr) {
                d = SphereDir(xy[0], xy[1]);
            } else {
                // The measured position includes lens distortion, which must come off before the
                // pinhole ray is built. The 360-degree case bypasses the lens.
                Vec2 u;
                lens.Undistort(u, Vec2{xy[0], xy[1]}, k);
                d = CameraRayDir(u.x, u.y, k, A);
            }
            const Vec3 D = P.MapDir(d);
            p = far ? Vec3::Scale(D, sc.GetWorldSize(b)) : Vec3::Add(O, Vec3::Scale(D, PointDistance(O, p)));
        }
        if (moving) p = Qi.MapPoint(p);
        SetSeedPos(m, p);
    }
}

// Shoots a ray from the camera through each selected tracker's image position and puts the seed at
// the nearest visible mesh hit. Trackers without a position at the frame, or whose ray hits
// nothing, keep their seed, flag and locks.
void TrackerAccess::SeedSelectedOnMeshes(int obj, int frame) {
    QuaScene& sc = Self();
    if (obj < 0 || obj >= sc.Objects().GetCount()) return;
    int c = obj;
    sc.GetCamera(c);
    const int shot = sc.Objects().GetShot(c);
    const double A = shotreads::Aspect(sc, shot);
    LensParams params;
    sc.GetLensParams(c, frame, params);
    const LensRec lens(params, A);
    double fov = 0.0;
    sc.GetFovAtFrame(c, frame, fov);
    const double k = 1.0 / std::tan(fov / 2.0);
    const bool vr = shot >= 0 && shot < sc.Count(tables::kShots) && (sc.GetVRFlags(shot) & 1);
    Xform34 P;
    sc.GetXformAt(c, frame, P, nullptr);
    const Vec3 O = P.Translation();
    MeshNotices& meshes = sc.targets.Meshes();
    const int meshCount = sc.Count(tables::kMeshes);
    const int n = GetSelectedCount();
    IntVec sel;
    for (int i = 0; i < n; ++i) sel.Push(selected[i]);
    for (int i = 0; i < sel.Count(); ++i) {
        const int m = sel[i];
        if (!(GetStatusAtFrame(m, frame) & 4)) continue;
        double xy[2];
        GetPosAtFrame(xy, m, frame, 0);
        Vec3 d;
        if (vr) {
            d = SphereDir(xy[0], xy[1]);
        } else {
            Vec2 u;
            lens.Undistort(u, Vec2{xy[0], xy[1]}, k);
            d = CameraRayDir(u.x, u.y, k, A);
        }
        const Vec3 D = P.MapDir(d);
        // Also the reach of the search: a hit at 1e10 or beyond is ignored.
        double best = 1e10;
        bool hit = false;
        for (int mesh = 0; mesh < meshCount; ++mesh) {
            if (!meshes.IsVisible(sc, mesh)) continue;
            const double w = meshes.IntersectRay(sc, mesh, frame, O, D);
            // Only hits in front of the camera count, and the smallest distance so far wins, so a
            // mesh hidden behind another does not take the seed.
            if (w > 0.0 && w < best) {
                best = w;
                hit = true;
            }
        }
        if (!hit) continue;
        Vec3 p;
        // The hit point goes through DepthUnwarpPoint with the camera's index, not the object's,
        // before it is stored as a seed.
        sc.DepthUnwarpPoint(p, c, frame, Vec3::Add(O, Vec3::Scale(D, best)));
        // The world point is converted into the frame of the tracker's own object. With the seed
        // flag on and all axes locked, GetLockCoords then returns this seed unmixed with any
        // solved axis.
        SetSeedWorldPos(m, frame, p);
        SetSeed(m, 1);
        SetLockAxes(m, 7);
    }
}

// ---- Reads of many trackers in a row

namespace {

// Where GetMoveFields puts what it reads before it is converted.
struct MoveBuffers {
    double solved[3] = {0.0, 0.0, 0.0};
    // Holds the whole of field 19, pegged flag included, until GetMoveFields masks it.
    int lock = 0;
};

// The fields of GetSolveStatus, GetZwt, GetIndivCount, GetSeed, GetLockAxes, GetSolvedPos and
// GetSolvedFar, as the read and its fetch ahead both take them (the fetch needs no
// destinations, so its list is built once).
constexpr int kMoveReads = 7;
// The order is tied to the dst array in GetMoveFields: entry k is read into dst[k], so both must
// be changed together. The 24-byte entry is three doubles, and the entry of size 0 delivers the
// element count of field 31 rather than its contents.
constexpr Scene::FieldRead kMoveFieldList[kMoveReads] = {{nullptr, 4, 21}, {nullptr, 4, 36}, {nullptr, 0, 31},
                                                         {nullptr, 4, 18}, {nullptr, 4, 19}, {nullptr, 24, 20},
                                                         {nullptr, 4, 35}};

}  // namespace

// Fetches in one GetFields call what the single getters would read one by one, so a change to a
// getter's field or mask has to be repeated here.
void TrackerAccess::GetMoveFields(int t, MoveFields& out) const {
    out = MoveFields{};
    MoveBuffers b;
    void* const dst[kMoveReads] = {&out.solveStatus, &out.zwt, &out.indivCount, &out.seed,
                                   &b.lock,          b.solved, &out.solvedFar};
    Scene::FieldRead reads[kMoveReads];
    for (int k = 0; k < kMoveReads; ++k) {
        // The shared list is constant and has null destinations, so each call fills in its own
        // copy.
        reads[k] = kMoveFieldList[k];
        reads[k].dst = dst[k];
    }
    Self().GetFields(reads, kMoveReads, tables::kTrackers, t);
    // The same mask as in GetLockAxes; without it a pegged tracker would report 0x10 as a lock
    // bit.
    out.lockAxes = b.lock & 0xF;
    out.solvedPos = {b.solved[0], b.solved[1], b.solved[2]};
}

// Passes the same field list as GetMoveFields, so what is fetched ahead is what that call will
// read; stage is handed through unchanged.
void TrackerAccess::PrefetchMoveFields(int t, int stage) const {
    Self().PrefetchFields(stage, kMoveFieldList, kMoveReads, tables::kTrackers, t);
}

// The field of GetLockTarget.
void TrackerAccess::PrefetchLockTarget(int t, int stage) const {
    static constexpr Scene::FieldRead kRead = {nullptr, 4, 24};
    Self().PrefetchFields(stage, &kRead, 1, tables::kTrackers, t);
}
