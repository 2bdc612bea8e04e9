// Tracker triangulation through a phase: a linear first estimate refined by Gauss-Newton for
// perspective shots and stereo pairs, one linear solve for 360-degree shots, and a weighted sum
// of viewing directions for far trackers. Every input is read through the phase, so a phase
// kind's own answers are what gets triangulated.
#include "scene/phasetriangulate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/xform34.h"
#include "lens/lensrec.h"
#include "numerics/dmatrix.h"
#include "scene/phase.h"
#include "scene/quai.h"

namespace {

constexpr int kShot360 = 1;     // the shot's VR flag of an equirectangular shot
constexpr int kTrackValid = 4;  // status bit of a tracked position
constexpr int kLockAxesMask = 7;
constexpr int kLockToZero = 8;
// Singular values at most this fraction of the largest are dropped.
constexpr double kRankThreshold = -1e-6;
constexpr int kRefineSteps = 6;
// Steps below this fraction of the world size end the refinement.
constexpr double kConvergence = 1e-8;
// Rays this close to the z axis take x as their auxiliary axis.
constexpr double kAxisSwitch = 0.7;

// 1 / v, and 0 for a zero divisor, so a degenerate observation never stops the call.
double Recip(double v) { return v != 0.0 ? 1.0 / v : 0.0; }

bool IsZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// One valid frame of one tracker.
struct TriObservation {
    Vec2 tracked;
    Vec2 undistorted;
    // Perspective: the tracker's coordinates to image space; 360: the camera's pose in them.
    Xform34 X;
    int frame = 0;
    double weight = 0.0;
    double focal = 0.0;
    double offset = 0.0;
    unsigned char side = 0;
};

// A lens record prepared again only when the camera's lens changes: most keep one lens over
// the shot, and preparing builds the radial tables.
class LensCache {
public:
    const LensRec& At(Phase& phase, const ObjIndex& cam, int frame, double aspect) {
        LensParams p;
        phase.GetLensParams(cam, frame, p);
        if (!ready || rec.aspect != aspect || std::memcmp(&p, &rec.params, sizeof p) != 0) {
            rec.Assign(p, aspect);
            ready = true;
        }
        return rec;
    }

private:
    LensRec rec;
    bool ready = false;
};

// What one tracker brings: its object, camera, shot aspect, weight and depth offset.
struct Side {
    int tracker = -1;
    ObjIndex obj, cam;
    int shot = -1;
    bool isCamera = false;
    double aspect = 1.0;
    bool weightKeys = false;
    double weight = 0.0;
    bool offsetKeys = false;
    double offset = 0.0;
    LensCache lens;
};

// Room for the frames of a shot, bounded: a damaged file may give any frame range.
size_t Reserve(int first, int last) {
    return last < first ? 0 : size_t(std::min(int64_t(last) - first + 1, int64_t(1) << 16));
}

bool ValidTracker(Phase& phase, int t) { return t >= 0 && t < phase.TrackerCount(); }

// The object, camera and shot; false when the object has no path (solved or seed).
bool FindSide(Phase& phase, Side& s, int tracker) {
    s.tracker = tracker;
    phase.TrackerObject(s.obj, tracker);
    if (s.obj.row < 0 || s.obj.row >= phase.ObjectCount()) return false;
    s.isCamera = phase.IsCamera(s.obj);
    // A camera is its own parent.
    phase.ObjectParent(s.cam, s.obj);
    if (s.cam.row < 0 || s.cam.row >= phase.ObjectCount()) return false;
    phase.ObjectShot(s.shot, s.cam);
    if (s.shot < 0 || s.shot >= phase.ShotCount()) return false;
    return phase.HasPath(s.obj, true);
}

// The weight and depth offset, read once when they are not keyed.
void ReadConstants(Phase& phase, Side& s, int start, bool lens) {
    s.weightKeys = phase.HasSeveralWeights(s.tracker);
    if (!s.weightKeys) s.weight = phase.GetWeightAt(s.tracker, start);
    if (!lens) return;
    s.aspect = phase.ShotAspect(s.shot);
    s.offsetKeys = phase.GetLensExtraKeyCount(s.cam) > 1;
    s.offset = phase.GetLensExtraAt(s.cam, start);
}

double WeightAt(Phase& phase, const Side& s, int frame) {
    return s.weightKeys ? phase.GetWeightAt(s.tracker, frame) : s.weight;
}

bool Is360(Phase& phase, int shot) {
    return shot >= 0 && shot < phase.ShotCount() && (phase.scene->GetVRFlags(shot) & kShot360) != 0;
}

// ---- The lock rule

struct Locks {
    int axes = 0;  // 1 X, 2 Y, 4 Z
    Vec3 values;
};

Locks ReadLocks(Phase& phase, int tracker, const ObjIndex& obj) {
    Locks l;
    const int bits = phase.GetLockAxes(tracker);
    int target = -1;
    phase.GetLockTarget(target, tracker);
    if (!ValidTracker(phase, target)) {
        l.axes = bits & kLockAxesMask;
        if (l.axes != 0 && !(bits & kLockToZero)) phase.GetSeedPos(l.values, tracker);
        return l;
    }
    if (phase.GetSolveStatus(target) != 0)
        phase.GetSolvedPos(l.values, target);
    else
        phase.GetSeedPos(l.values, target);
    ObjIndex other;
    phase.TrackerObject(other, target);
    l.axes = other.row != obj.row ? kLockAxesMask : bits & kLockAxesMask;
    return l;
}

void ApplyLocks(Vec3& p, const Locks& l) {
    if (l.axes & 1) p.x = l.values.x;
    if (l.axes & 2) p.y = l.values.y;
    if (l.axes & 4) p.z = l.values.z;
}

// A far position keeps the world size as its length.
void ApplyFarLocks(Vec3& p, const Locks& l, double worldSize) {
    if (l.axes == 0) return;
    ApplyLocks(p, l);
    p = Vec3::Scale(Vec3::Unit(p), worldSize);
}

// ---- Normal equations, two rows at a time into a 3 x 3 matrix and a 3-vector

struct Normal3 {
    DMat33 N;
    DMat31 r;

    Normal3() {
        N.Zero();
        r.Zero();
    }
    void AddPair(const double* a0, double b0, const double* a1, double b1) {
        DMatrixInline2x3 A;
        DMatrixInline2x1 b;
        for (int j = 0; j < 3; ++j) {
            A.data[j] = a0[j];
            A.data[3 + j] = a1[j];
        }
        b.data[0] = b0;
        b.data[1] = b1;
        N.AddProductAtB2(A, A);
        r.AddProductAtB2(A, b);
    }
    // The singular values dropped, -1 when the decomposition fails.
    int Solve(Vec3& x) const {
        DMat31 s;
        const int dropped = N.SolveSVD(s, r, kRankThreshold);
        x = {s.data[0], s.data[1], s.data[2]};
        return dropped;
    }
};

// ---- Perspective observations

// The camera's coordinates to image space: x = c'0 / c'2, y = c'1 / c'2, the camera looking
// along its negative z axis and y pointing down.
Xform34 CameraToImage(double f, double aspect) {
    Xform34 m;
    m.SetDiagonal(f, -f * aspect, -1.0);
    return m;
}

// The observation of side s at the frame; false when the frame is skipped. A far observation
// also gives its viewing ray rotated by the object's pose.
bool Observe(Phase& phase, Side& s, int frame, bool far, TriObservation& o, Vec3& ray) {
    double xy[2] = {0.0, 0.0}, fom = 0.0;
    if (!(phase.GetTrackAt(s.tracker, frame, xy, &fom) & kTrackValid)) return false;
    Xform34 M;
    if (phase.GetXformAt(s.obj, frame, M, nullptr) == 0) return false;
    Xform34 toCamera;
    if (far || s.isCamera) {
        toCamera = M.Inverse();
    } else {
        Xform34 C;
        if (phase.GetXformAt(s.cam, frame, C, nullptr) == 0) return false;
        toCamera = M.Compose(C.Inverse());
    }
    double fov = 0.0;
    phase.GetFovAt(s.cam, frame, fov);
    const double f = Recip(std::tan(fov / 2.0));
    const LensRec& lens = s.lens.At(phase, s.cam, frame, s.aspect);
    o.tracked = Vec2{xy[0], xy[1]};
    lens.Undistort(o.undistorted, o.tracked, f);
    o.frame = frame;
    o.focal = f;
    o.weight = WeightAt(phase, s, frame);
    o.offset = s.offsetKeys ? phase.GetLensExtraAt(s.cam, frame) : s.offset;
    o.X = toCamera.Compose(CameraToImage(f, s.aspect));
    if (far) {
        const Vec3 d = {o.undistorted.x * Recip(f), -o.undistorted.y * Recip(f * s.aspect), -1.0};
        ray = M.MapDir(Vec3::Unit(d));
    }
    return true;
}

// x: (R[j][0] - P R[j][2]) p_j = P T2 - T0; y: (R[j][1] - Q R[j][2]) p_j = (T2 + offset) Q - T1.
void AddLinear(Normal3& ne, const TriObservation& o) {
    const auto& R = o.X.R;
    const auto& T = o.X.T;
    const double P = o.undistorted.x, Q = o.undistorted.y, w = o.weight;
    double a0[3], a1[3];
    for (int j = 0; j < 3; ++j) {
        a0[j] = (R[j][0] - P * R[j][2]) * w;
        a1[j] = (R[j][1] - Q * R[j][2]) * w;
    }
    ne.AddPair(a0, (P * T[2] - T[0]) * w, a1, ((T[2] + o.offset) * Q - T[1]) * w);
}

// The vertical coordinate's depth: shifted by the offset when there is one.
double DepthY(double z, double offset) { return offset != 0.0 ? z + offset : z; }

void Refine(Vec3& p, const std::vector<TriObservation>& obs, const Side* sides, int lockedAxes, double threshold) {
    for (int step = 0; step < kRefineSteps; ++step) {
        Normal3 ne;
        for (const TriObservation& o : obs) {
            const auto& R = o.X.R;
            const Vec3 c = o.X.MapPoint(p);
            const double iz = Recip(c.z), iy = Recip(DepthY(c.z, o.offset));
            const double x = c.x * iz, y = c.y * iy;
            const double wx = o.weight * sides[o.side].aspect * iz, wy = o.weight * iy;
            double a0[3], a1[3];
            for (int j = 0; j < 3; ++j) {
                const bool locked = (lockedAxes >> j) & 1;
                a0[j] = locked ? 0.0 : (R[j][0] - x * R[j][2]) * wx * iz;
                a1[j] = locked ? 0.0 : (R[j][1] - y * R[j][2]) * wy * iy;
            }
            ne.AddPair(a0, (o.undistorted.x - x) * wx, a1, (o.undistorted.y - y) * wy);
        }
        Vec3 d;
        const int dropped = ne.Solve(d);
        if (dropped < 0 || dropped == 3) break;
        p += d;
        if (d.Length() < threshold) break;
    }
}

// The weighted reprojection error of p after distorting again, in units of x.
double PerspectiveError(Phase& phase, const Vec3& p, bool far, const std::vector<TriObservation>& obs, Side* sides) {
    double sum = 0.0, weights = 0.0;
    for (const TriObservation& o : obs) {
        Side& s = sides[o.side];
        const Vec3 c = far ? o.X.MapDir(p) : o.X.MapPoint(p);
        const double iz = Recip(c.z), iy = far ? iz : Recip(DepthY(c.z, o.offset));
        Vec2 d;
        s.lens.At(phase, s.cam, o.frame, s.aspect).Distort(d, Vec2{c.x * iz, c.y * iy}, o.focal);
        const double ex = (d.x - o.tracked.x) * o.weight, ey = (d.y - o.tracked.y) * o.weight * Recip(s.aspect);
        sum += ex * ex + ey * ey;
        weights += o.weight * o.weight;
    }
    return weights > 0.0 ? std::sqrt(sum / weights) : 0.0;
}

TriangulationResult Result(TriangulationOutcome outcome, int a, int b) {
    TriangulationResult r;
    r.outcome = outcome;
    r.trackers[0] = a;
    r.trackers[1] = b;
    return r;
}

// The perspective and stereo cases: sides[0] is the tracker whose locks, far flag and world
// size count, and whose shot's frames are read.
TriangulationResult TriangulateSides(Phase& phase, Side* sides, int count) {
    TriangulationResult r = Result(TriangulationOutcome::kFailed, sides[0].tracker, count > 1 ? sides[1].tracker : -1);
    const int first = phase.GetShotStartFrame(sides[0].shot), last = phase.GetShotEndFrame(sides[0].shot);
    for (int k = 0; k < count; ++k) ReadConstants(phase, sides[k], first, true);
    const bool far = phase.GetFar(sides[0].tracker);
    const double worldSize = phase.GetWorldSize(sides[0].obj);

    std::vector<TriObservation> obs;
    obs.reserve(Reserve(first, last) * size_t(count));
    Normal3 ne;
    Vec3 directions;
    int equations = 0;
    for (int64_t f = first; f <= last; ++f)
        for (int k = 0; k < count; ++k) {
            const int frame = int(f);
            TriObservation o;
            Vec3 ray;
            if (!Observe(phase, sides[k], frame, far, o, ray)) continue;
            o.side = static_cast<unsigned char>(k);
            if (far) {
                directions += Vec3::Scale(ray, o.weight);
            } else {
                AddLinear(ne, o);
                equations += 2;
            }
            obs.push_back(o);
        }

    const Locks locks = ReadLocks(phase, sides[0].tracker, sides[0].obj);
    Vec3 p;
    if (far) {
        // No direction at all (no valid frame, or every weight 0) is no result.
        if (IsZero(directions)) return r;
        p = Vec3::Scale(Vec3::Unit(directions), worldSize);
        ApplyFarLocks(p, locks, worldSize);
    } else {
        if (equations < 4 || ne.Solve(p) != 0) return r;
        ApplyLocks(p, locks);
        Refine(p, obs, sides, locks.axes, worldSize * kConvergence);
    }
    r.outcome = TriangulationOutcome::kSolved;
    r.position = p;
    r.error = PerspectiveError(phase, p, far, obs, sides);
    r.far = far;
    return r;
}

// ---- 360-degree shots

// The direction of an equirectangular image point.
Vec3 SphereDirection(double u, double v) {
    const double phi = v * M_PI / 2.0, lambda = u * M_PI;
    return {std::sin(lambda) * std::cos(phi), -std::sin(phi), -std::cos(lambda) * std::cos(phi)};
}

struct Observation360 {
    Vec3 d;
    Xform34 K;
    double weight = 0.0;
};

TriangulationResult Triangulate360(Phase& phase, Side& s) {
    TriangulationResult r = Result(TriangulationOutcome::kFailed, s.tracker, -1);
    const int first = phase.GetShotStartFrame(s.shot), last = phase.GetShotEndFrame(s.shot);
    ReadConstants(phase, s, first, false);
    const bool far = phase.GetFar(s.tracker);
    const double worldSize = phase.GetWorldSize(s.obj);

    std::vector<Observation360> obs;
    obs.reserve(Reserve(first, last));
    Normal3 ne;
    Vec3 directions;
    int equations = 0;
    for (int64_t f = first; f <= last; ++f) {
        const int frame = int(f);
        double xy[2] = {0.0, 0.0}, fom = 0.0;
        if (!(phase.GetTrackAt(s.tracker, frame, xy, &fom) & kTrackValid)) continue;
        Xform34 M;
        if (phase.GetXformAt(s.obj, frame, M, nullptr) == 0) continue;
        Observation360 o;
        o.d = SphereDirection(xy[0], xy[1]);
        o.weight = WeightAt(phase, s, frame);
        if (far) {
            o.K = M;
            directions += Vec3::Scale(M.MapDir(o.d), o.weight);
        } else {
            if (s.isCamera) {
                o.K = M;
            } else {
                Xform34 C;
                if (phase.GetXformAt(s.cam, frame, C, nullptr) == 0) continue;
                o.K = C.Compose(M.Inverse());
            }
            const Vec3 D = o.K.MapDir(o.d), C = o.K.Translation();
            const Vec3 h = std::fabs(D.z) > kAxisSwitch ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 0.0, 1.0};
            const Vec3 m = Vec3::Unit(Vec3::Cross(D, h)), n = Vec3::Unit(Vec3::Cross(D, m));
            const double w = o.weight;
            const double a0[3] = {m.x * w, m.y * w, m.z * w}, a1[3] = {n.x * w, n.y * w, n.z * w};
            ne.AddPair(a0, Vec3::Dot(m, C) * w, a1, Vec3::Dot(n, C) * w);
            equations += 2;
        }
        obs.push_back(o);
    }

    const Locks locks = ReadLocks(phase, s.tracker, s.obj);
    Vec3 p;
    if (far) {
        if (IsZero(directions)) return r;
        p = Vec3::Scale(Vec3::Unit(directions), worldSize);
        ApplyFarLocks(p, locks, worldSize);
    } else {
        // Each locked axis weighs as much as the equations before it.
        const double values[3] = {locks.values.x, locks.values.y, locks.values.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (!((locks.axes >> axis) & 1)) continue;
            const double c = equations;
            double a0[3] = {0.0, 0.0, 0.0};
            const double none[3] = {0.0, 0.0, 0.0};
            a0[axis] = c;
            ne.AddPair(a0, values[axis] * c, none, 0.0);
            ++equations;
        }
        if (equations <= 3 || ne.Solve(p) != 0) return r;
    }

    // The sine of the angle between the predicted and the tracked direction.
    double sum = 0.0, weights = 0.0;
    for (const Observation360& o : obs) {
        const Xform34 inv = o.K.Inverse();
        const Vec3 c = far ? inv.MapDir(p) : inv.MapPoint(p);
        const Vec3 x = Vec3::Cross(c, o.d);
        const double s2 = Vec3::Dot(x, x) * Recip(Vec3::Dot(o.d, o.d) * Vec3::Dot(c, c));
        sum += o.weight * o.weight * s2;
        weights += o.weight * o.weight;
    }
    r.outcome = TriangulationOutcome::kSolved;
    r.position = p;
    r.error = weights > 0.0 ? std::sqrt(sum / weights) / M_PI : 0.0;
    r.far = far;
    return r;
}

}  // namespace

TriangulationResult ComputeTrackerTriangulation(Phase& phase, int tracker) {
    if (!ValidTracker(phase, tracker)) return Result(TriangulationOutcome::kUntouched, tracker, -1);
    int partner = -1;
    phase.FindStereoPartnerTracker(partner, tracker);
    if (partner >= 0) return ComputeStereoPairTriangulation(phase, tracker, partner);
    Side s;
    if (!FindSide(phase, s, tracker)) return Result(TriangulationOutcome::kUntouched, tracker, -1);
    if (Is360(phase, s.shot)) return Triangulate360(phase, s);
    return TriangulateSides(phase, &s, 1);
}

TriangulationResult ComputeTrackerTriangulation360(Phase& phase, int tracker) {
    Side s;
    if (!ValidTracker(phase, tracker) || !FindSide(phase, s, tracker))
        return Result(TriangulationOutcome::kUntouched, tracker, -1);
    return Triangulate360(phase, s);
}

TriangulationResult ComputeStereoPairTriangulation(Phase& phase, int tracker, int partner) {
    if (partner < 0) phase.FindStereoPartnerTracker(partner, tracker);
    if (!ValidTracker(phase, tracker) || !ValidTracker(phase, partner))
        return Result(TriangulationOutcome::kUntouched, tracker, -1);
    // The primary is the one the other is locked to.
    int target = -1;
    phase.GetLockTarget(target, partner);
    const int primary = target == tracker ? tracker : partner;
    const int secondary = primary == tracker ? partner : tracker;
    Side sides[2];
    const bool paths = FindSide(phase, sides[0], primary);
    if (!FindSide(phase, sides[1], secondary) || !paths)
        return Result(TriangulationOutcome::kUntouched, primary, secondary);
    return TriangulateSides(phase, sides, 2);
}

void WriteTriangulation(Phase& phase, const TriangulationResult& result) {
    if (result.outcome == TriangulationOutcome::kUntouched) return;
    std::lock_guard<std::recursive_mutex> hold(phase.scene->trackerLock);
    for (int t : result.trackers) {
        if (t < 0) continue;
        if (result.outcome == TriangulationOutcome::kFailed) {
            phase.SetSolution(t, Vec3{}, 0);
            phase.SetSolveError(t, 0.0);
        } else {
            phase.SetSolution(t, result.position, 1);
            phase.SetSolveError(t, result.error);
            phase.SetSolvedFar(t, result.far);
        }
    }
}

void Phase::TriangulateTracker(int tracker) { WriteTriangulation(*this, ComputeTrackerTriangulation(*this, tracker)); }

void Phase::TriangulateTracker360(int tracker) {
    WriteTriangulation(*this, ComputeTrackerTriangulation360(*this, tracker));
}

void Phase::TriangulateStereoPair(int tracker, int partner) {
    WriteTriangulation(*this, ComputeStereoPairTriangulation(*this, tracker, partner));
}
