/*
 * Does the geometry of a solve on 360-degree images, where a sample stands for a direction on the
 * full sphere. A sample becomes a unit direction, a tracker is carried into camera coordinates,
 * and the error is the part of its direction lying along two tangents of the sample. Pose
 * refinement, the adjustment's partials and the RMS measures share that error; triangulation uses
 * tangents too, but measures distance from the rays. Poses must be set before trackers are
 * triangulated, and the runaway search reads the sampleFrame that triangulation leaves in the
 * entry.
 */
#include "solver/solver360.h"

#include <algorithm>
#include <cmath>

#include "base/xform34.h"
#include "solver/bundlepartials.h"
#include "solver/pathextent.h"
#include "solver/temporaries.h"

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;
// Turns a small angle in radians into sample x units, as x = 1 stands for an angle of pi.
constexpr double kInvPi = 0.3183098861837907;

double Dot(const Dir3& a, const Dir3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Dir3 Cross(const Dir3& a, const Dir3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged rather than as NaN, so its later dot products are 0.
Dir3 Unit(const Dir3& a) {
    const double n = std::sqrt(Dot(a, a));
    return n > 0.0 ? Dir3{a.x / n, a.y / n, a.z / n} : a;
}
Dir3 Mul(const double* R, const Dir3& v) {
    return {R[0] * v.x + R[1] * v.y + R[2] * v.z, R[3] * v.x + R[4] * v.y + R[5] * v.z,
            R[6] * v.x + R[7] * v.y + R[8] * v.z};
}
// Transpose times vector: for a rotation this is the inverse, taking directions back to the
// coordinates R starts from.
Dir3 MulT(const double* R, const Dir3& v) {
    return {R[0] * v.x + R[3] * v.y + R[6] * v.z, R[1] * v.x + R[4] * v.y + R[7] * v.z,
            R[2] * v.x + R[5] * v.y + R[8] * v.z};
}
Dir3 Of(const double* p) { return {p[0], p[1], p[2]}; }
Dir3 Sub(const Dir3& a, const Dir3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Fallback axes for TangentBasis360. Residuals and their partials must use the same one, here Y,
// or the derivatives would be along other tangents. Triangulation can take X, as its sums over
// both tangents do not change when the pair turns about the ray.
const Dir3 kHelperY{0.0, 1.0, 0.0};
const Dir3 kHelperX{1.0, 0.0, 0.0};

// Tangent error of one sample: w^2 ((P e1)^2 + (P e2)^2) / |P|^2, 0 at the centre.
double TangentError(const Dir3& P, const Dir3& e1, const Dir3& e2, double w) {
    const double n2 = Dot(P, P);
    if (n2 == 0.0) return 0.0;
    const double a = Dot(P, e1), b = Dot(P, e2);
    // Equals w^2 times the squared sine of the angle between P and the sample, so distance drops
    // out: 30 degrees off at weight 1 gives 0.25.
    return w * w * (a * a + b * b) / n2;
}

// Best orthogonal M with target ~ M row over the rows: -6 on a rank-deficient fit, -5 on a
// failed SVD, 0 with M (row-major 3 x 3) set.
int FitRotation(const std::vector<Dir3>& rows, const std::vector<Dir3>& targets, double* M) {
    const int n = int(rows.size());
    DMatrix A, T, P, F;
    A.Reshape(n, 3);
    T.Reshape(n, 3);
    for (int i = 0; i < n; ++i) {
        const double r[3] = {rows[i].x, rows[i].y, rows[i].z}, t[3] = {targets[i].x, targets[i].y, targets[i].z};
        for (int k = 0; k < 3; ++k) A.data[i * 3 + k] = r[k], T.data[i * 3 + k] = t[k];
    }
    P.Reshape(3, n);
    if (A.PseudoInverseTo(P, -1e-6) != 0) return -6;
    // Rows are directions: d_t = M d_r, so M^T = pinv(A) T.
    F.Reshape(3, 3);
    F.SetProduct(P, T);
    DMatrix Mt, U, w, V;
    Mt.Reshape(3, 3);
    Mt.SetTransposeOf(F);
    U.Reshape(3, 3);
    w.Reshape(3, 1);
    V.Reshape(3, 3);
    // SVD signals success with -1. Leaving out the singular values and forming U V^T gives the
    // orthogonal matrix nearest the fit, which can be a mirrored one with determinant -1.
    if (Mt.SVD(U, w, V) != -1) return -5;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += U.data[i * 3 + k] * V.data[j * 3 + k];
            M[i * 3 + j] = s;
        }
    return 0;
}

double Det3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

// x is longitude over 180 degrees and y latitude over 90, growing downwards: (0, 0) looks along
// (0, 0, -1), (0.5, 0) along (1, 0, 0) and (0, 1) along (0, -1, 0). The result has unit length,
// which the tangent basis counts on.
Dir3 SampleDirection360(double x, double y) {
    const double lam = x * M_PI, phi = y * M_PI / 2.0;
    return {std::sin(lam) * std::cos(phi), -std::sin(phi), -std::cos(lam) * std::cos(phi)};
}

// Crossing d with a nearly parallel axis would give a tiny, ill-defined vector, so the helper
// replaces z once |d.z| exceeds 0.7; it must not lie along z itself. For d = (0, 0, -1) and helper
// Y, e1 is (1, 0, 0) and e2 is (0, -1, 0).
void TangentBasis360(const Dir3& d, const Dir3& helper, Dir3& e1, Dir3& e2) {
    const Dir3 a = std::fabs(d.z) > 0.7 ? helper : Dir3{0.0, 0.0, 1.0};
    e1 = Unit(Cross(d, a));
    e2 = Unit(Cross(d, e1));
}

// Pc has two meanings: a camera's is its centre, subtracted before the rotation, while a moving
// object's is an offset, added after it. A camera's far tracker skips the centre and so shows no
// parallax. An object in the world goes on through its host camera's pose at the same frame;
// without a host, the result is taken as camera coordinates.
Dir3 CameraPoint360(const CrankObj& o, int f, const TrackerEntry& t) {
    const Dir3 p = Of(t.pos.data);
    const double* R = o.Rc[f].data;
    if (o.is_object == ObjKind::Camera) return t.isFar ? Mul(R, p) : Mul(R, Sub(p, Of(o.Pc[f].data)));
    const Dir3 q = Mul(R, p);
    const Dir3 w{q.x + o.Pc[f].data[0], q.y + o.Pc[f].data[1], q.z + o.Pc[f].data[2]};
    const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
    if (o.is_object == ObjKind::ObjectInCamera || !H) return w;
    return Mul(H->Rc[f].data, Sub(w, Of(H->Pc[f].data)));
}

// Adds to the worker's own array, so concurrent calls need different worker numbers. Slot 2 ti
// sums the weighted squared error and the next slot the squared weights, so their quotient is a
// mean square. Nothing is cleared here.
void TrackerErrors360(WorkerScratch& workspace, int first, int count, int worker, CrankObj& o, double weight) {
    double* pairs = workspace.rmsAcc[worker].pairs.data();
    for (int f = first; f < first + count; ++f) {
        if (!o.camValid[f]) continue;
        for (int ti = 0; ti < o.np(); ++ti) {
            const TrackerEntry& t = *o.trackers[ti];
            if (!t.valid) continue;
            const TrackerSample& s = t.observations[f];
            const double w = double(s.weight) * weight;
            if (w == 0.0) continue;
            Dir3 e1, e2;
            TangentBasis360(SampleDirection360(s.x, s.y), kHelperY, e1, e2);
            const Dir3 P = CameraPoint360(o, f, t);
            pairs[2 * ti] += TangentError(P, e1, e2, w);
            // A point at the camera centre has no direction; it adds neither error nor weight, so
            // it cannot pull the mean towards 0.
            pairs[2 * ti + 1] += Dot(P, P) == 0.0 ? 0.0 : w * w;
        }
    }
}

// Weighted root mean square of sines: two samples of weight 1 with errors 0.01 and 0.03 give
// sqrt(0.001 / 2), about 0.022. A frame with no usable sample also gives 0, so 0 alone does not
// prove a good fit.
double FrameRMS360(SolveProblem& problem, int obj, int f) {
    CrankObj& o = *problem.objects[obj];
    double e = 0.0, w = 0.0;
    for (const auto& t : o.trackers) {
        const TrackerSample& s = t->observations[f];
        if (!t->valid || s.weight == 0.0f) continue;
        Dir3 e1, e2;
        TangentBasis360(SampleDirection360(s.x, s.y), kHelperY, e1, e2);
        const Dir3 P = CameraPoint360(o, f, *t);
        e += TangentError(P, e1, e2, s.weight);
        w += Dot(P, P) == 0.0 ? 0.0 : double(s.weight) * s.weight;
    }
    return w > 0.0 ? std::sqrt(e / w) : 0.0;
}

// Finds a tracker's position with the poses held fixed: a weighted mean direction if it is far,
// otherwise the least-squares point nearest its rays. On false the entry is unchanged, including
// an earlier position and valid flag, because results are stored after the last test.
bool TriangulateTracker360(SolveProblem& problem, int obj, int trk) {
    CrankObj& o = *problem.objects[obj];
    TrackerEntry& t = *o.trackers[trk];
    if (t.disable) return false;
    const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
    if (t.isFar) {
        Dir3 m;
        int first = -1;
        for (int f = 0; f < o.nframe; ++f) {
            const TrackerSample& s = t.observations[f];
            if (!o.camValid[f] || s.weight == 0.0f) continue;
            const Dir3 u = MulT(o.Rc[f].data, SampleDirection360(s.x, s.y));
            m = {m.x + s.weight * u.x, m.y + s.weight * u.y, m.z + s.weight * u.z};
            if (first < 0) first = f;
        }
        const Dir3 p = Unit(m);
        // A far position carries a direction; its length is set to wld_scale, as in the conversion
        // in FindRunaways360.
        t.pos.data[0] = p.x * o.wld_scale, t.pos.data[1] = p.y * o.wld_scale, t.pos.data[2] = p.z * o.wld_scale;
        t.valid = 1;
        t.sampleFrame = first;
        return true;
    }
    // N and g are the normal equations of the rows w e . X = w e . C, which ask that X has no
    // offset from the ray through C along either tangent.
    double N[9] = {}, g[3] = {};
    double lo[3] = {kFloatMax, kFloatMax, kFloatMax}, hi[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
    int rows = 0, first = -1;
    for (int f = 0; f < o.nframe; ++f) {
        const TrackerSample& s = t.observations[f];
        if (!o.camValid[f] || s.weight == 0.0f) continue;
        const Dir3 d = SampleDirection360(s.x, s.y);
        const double* R = o.Rc[f].data;
        Dir3 u, C;
        // The ray's origin C and direction u must be in the tracker's own coordinates, so the
        // branches invert CameraPoint360. In the camera, 0 = R p + Pc gives p = -R^T Pc; in the
        // world, the host's centre takes the place of 0.
        if (o.is_object == ObjKind::Camera) {
            u = MulT(R, d);
            C = Of(o.Pc[f].data);
        } else if (o.is_object == ObjKind::ObjectInCamera || !H) {
            u = MulT(R, d);
            const Dir3 q = MulT(R, Of(o.Pc[f].data));
            C = {-q.x, -q.y, -q.z};
        } else {
            u = MulT(R, MulT(H->Rc[f].data, d));
            C = MulT(R, Sub(Of(H->Pc[f].data), Of(o.Pc[f].data)));
        }
        Dir3 e1, e2;
        TangentBasis360(u, kHelperX, e1, e2);
        const double w = s.weight;
        for (const Dir3& e : {e1, e2}) {
            const double r[3] = {w * e.x, w * e.y, w * e.z}, b = w * Dot(e, C);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) N[3 * i + j] += r[i] * r[j];
                g[i] += r[i] * b;
            }
            ++rows;
        }
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], o.Pc[f].data[k]);
            hi[k] = std::max(hi[k], o.Pc[f].data[k]);
        }
        if (first < 0) first = f;
    }
    // A frame gives two rows, so this asks for two frames; a single ray leaves the distance open.
    if (rows < 4) return false;
    DMatrix A, b, x;
    A.Reshape(3, 3);
    b.Reshape(3, 1);
    x.Reshape(3, 1);
    A.CopyData(N);
    b.CopyData(g);
    if (A.SolveSVD(x, b, -1e-6) != 0) return false;
    // The fit treats rays as full lines and may land behind the camera. The probe takes the new
    // position through CameraPoint360 before t is touched, and the first used frame decides.
    TrackerEntry probe;
    probe.pos.CopyData(x);
    const TrackerSample& s = t.observations[first];
    if (Dot(SampleDirection360(s.x, s.y), CameraPoint360(o, first, probe)) <= 0.0) return false;
    if (hi[0] >= lo[0] && hi[1] >= lo[1] && hi[2] >= lo[2]) {
        // Nearly parallel rays meet far away at an unsteady distance. The limit is ten wld_scale
        // from the middle of the path box, so 200 at wld_scale 20.
        const Dir3 centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        const Dir3 d = Sub(Of(x.data), centre);
        if (std::sqrt(Dot(d, d)) > 10.0 * o.wld_scale) return false;
    }
    t.pos.CopyData(x);
    t.valid = 1;
    t.sampleFrame = first;
    return true;
}

// Measures how well a pure rotation explains the change between frames a and b, from the samples
// alone. Negative results are codes: -1 to -4 for zero to three shared samples, -5 and -6 from
// FitRotation.
double RotationFitError360(SolveProblem& problem, int obj, int a, int b, int& pairs) {
    CrankObj& o = *problem.objects[obj];
    pairs = 0;
    if (o.np() < 1) return -1.0;
    std::vector<Dir3> da, db;
    for (const auto& t : o.trackers) {
        const TrackerSample &sa = t->observations[a], &sb = t->observations[b];
        if (sa.weight == 0.0f || sb.weight == 0.0f) continue;
        da.push_back(SampleDirection360(sa.x, sa.y));
        db.push_back(SampleDirection360(sb.x, sb.y));
    }
    const int n = int(da.size());
    pairs = n;
    if (n < 4) return -(n + 1);
    double M[9];
    const int r = FitRotation(da, db, M);
    if (r != 0) return r;
    double e = 0.0;
    for (int i = 0; i < n; ++i) {
        const Dir3 d = Sub(db[i], Mul(M, da[i]));
        e += Dot(d, d);
    }
    // A rotation has three unknowns, hence n - 3, which is at least 1 here. Four pairs each 0.01
    // off give sqrt(0.0004 / 1) = 0.02, or about 0.0064 in x units.
    return std::sqrt(e / (n - 3)) * kInvPi;
}

// Finds the rotation from far trackers, whose directions do not depend on the camera's position;
// at least three that span space are needed. A failed or mirrored fit leaves the pose alone.
// Success writes Rc and Pc, while Rca and camValid stay as they were.
bool OrientFromFarTrackers360(SolveProblem& problem, int obj, int f) {
    CrankObj& o = *problem.objects[obj];
    std::vector<Dir3> rows, targets;
    for (const auto& t : o.trackers) {
        const TrackerSample& s = t->observations[f];
        if (!t->valid || !t->isFar || s.weight == 0.0f) continue;
        rows.push_back(Unit(Of(t->pos.data)));
        targets.push_back(SampleDirection360(s.x, s.y));
    }
    if (rows.size() < 3) return false;
    double M[9];
    if (FitRotation(rows, targets, M) != 0 || Det3(M) < 0.0) return false;
    for (int k = 0; k < 9; ++k) o.Rc[f].data[k] = M[k];
    o.Pc[f].Zero();
    return true;
}

double DirectionError360(const Dir3& q, const Dir3& d) {
    const Dir3 p = Unit(q);
    // The squared sine falls again past 90 degrees and would be 0 for an opposite direction, so
    // that half gets the full 1. A zero q ends here too.
    if (Dot(p, d) <= 0.0) return 1.0;
    Dir3 e1, e2;
    TangentBasis360(d, kHelperY, e1, e2);
    const double a = Dot(p, e1), b = Dot(p, e2);
    return a * a + b * b;
}

// Scores a candidate second pose: cand holds three rotation angles, then two for the direction of
// the translation. T has length 1 because two views cannot tell scale; al = be = 0 gives (1, 0,
// 0), and al = pi/2 gives (0, 0, 1), or (0, 1, 0) with swapAxes. The points found stay in
// e.points, in the first view's coordinates.
double RelativePoseError360(RelativePose360& e, const double* cand, int mode) {
    const double al = cand[3], be = cand[4];
    Dir3 T{std::cos(be) * std::cos(al), std::sin(be) * std::cos(al), std::sin(al)};
    if (e.swapAxes) std::swap(T.y, T.z);
    const Xform34 R = Xform34::FromAnglesZXY(cand[0], cand[1], cand[2]);
    const Xform34 M = R.Inverse();
    auto map = [](const Xform34& x, const Dir3& d) {
        const Vec3 v = x.MapDir(Vec3{d.x, d.y, d.z});
        return Dir3{v.x, v.y, v.z};
    };
    const size_t n = e.first.size();
    e.points.resize(n);
    double error = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Dir3& ua = e.first[i];
        const Dir3 r = map(M, e.second[i]);
        Dir3 X, q;
        // A far pair has no usable depth, so its mean direction stands for it and T plays no part.
        // A nonzero mode treats the whole list this way; pairs beyond the end of e.far count as
        // near.
        if (mode != 0 || (i < e.far.size() && e.far[i])) {
            X = Unit(Dir3{ua.x + r.x, ua.y + r.y, ua.z + r.z});
            q = X;
        } else {
            // The midpoint of the shortest segment between the rays l1 ua and T + l2 r.
            const double v = Dot(r, r), s = Dot(ua, ua), w = -Dot(ua, r), det = v * s - w * w;
            // With ua = (0, 0, -1), T = (1, 0, 0) and r = (-0.707, 0, -0.707), w is -0.707, det
            // 0.5, C 0 and D 0.707, so l1 = 1, l2 = 1.414 and both rays reach (0, 0, -1). Parallel
            // rays have det 0; both lengths become 0 and X is half of T.
            const double C = Dot(T, ua), D = -Dot(T, r);
            const double l1 = det != 0.0 ? (v * C - D * w) / det : 0.0;
            const double l2 = det != 0.0 ? (D * s - C * w) / det : 0.0;
            X = {(l1 * ua.x + T.x + l2 * r.x) / 2, (l1 * ua.y + T.y + l2 * r.y) / 2, (l1 * ua.z + T.z + l2 * r.z) / 2};
            q = Sub(X, T);
        }
        e.points[i] = X;
        // Both views are charged, so a pair adds at most 2. The mean below is over pairs, not
        // views, and needs at least one pair.
        error += DirectionError360(map(R, q), e.second[i]) + DirectionError360(X, ua);
    }
    return std::sqrt(error / double(n));
}

// Linearises one sample into two rows with columns for the tracker, the object's pose and, for an
// object in the world, the host camera's pose. Held unknowns get zeroed columns rather than fewer
// columns, so the block layout does not change. Unlike CameraPoint360, this needs o.lens to be
// set.
void ObservationPartials360(const SolveProblem& problem, NormalSystem& normal, CrankObj& o, int f, TrackerEntry& t,
                            PartialsScratch* sums) {
    const TrackerSample& smp = t.observations[f];
    if (!t.valid || smp.weight == 0.0f) return;
    const CrankLens& L = *o.lens;
    CrankObj* H = L.camObj;
    const bool far = t.isFar != 0, isCamera = o.is_object == ObjKind::Camera;
    const bool inWorld = o.is_object == ObjKind::ObjectInWorld && H;
    // Bits 1, 2 and 4 hold x, y and z; a frozen frame's 7 stops this sample from moving the
    // tracker.
    const int trkMask = (!o.freeze.empty() && o.freeze[f]) ? 7 : t.pegMask;
    int posMask = 0, rotMask = 0;
    if (problem.enable_constraints && !o.pathZap.empty()) {
        // The low three bits hold position and the next three rotation: 0x21 holds x and the third
        // angle. A roll lock sets 0x20 even with constraints off.
        if (!o.pathLock.empty()) posMask = o.pathZap[f] & 7;
        if (!o.rotateLock.empty()) rotMask = o.pathZap[f] & 0x38;
    }
    if (o.rollIsLocked) rotMask |= 0x20;
    const double s = o.wld_scale;
    Dir3 e1, e2;
    TangentBasis360(SampleDirection360(smp.x, smp.y), kHelperY, e1, e2);
    const Dir3 P = CameraPoint360(o, f, t);
    const double n2 = Dot(P, P), n = std::sqrt(n2);
    // F = (n^2 E - P P^T) / n^3: the rows e^T F.
    auto rowF = [&](const Dir3& e) {
        // Derivative of e . P / |P|. Motion along P cancels, as distance is not observed; P = (0,
        // 0, -2) with e = (1, 0, 0) gives (0.5, 0, 0).
        const double pe = Dot(P, e);
        return Dir3{(n2 * e.x - P.x * pe) / (n * n2), (n2 * e.y - P.y * pe) / (n * n2),
                    (n2 * e.z - P.z * pe) / (n * n2)};
    };
    const Dir3 f1 = rowF(e1), f2 = rowF(e2);
    // Rows for dP = A dx with a row-major 3 x 3 A.
    auto rows = [&](const double* A, double* r0, double* r1, double scale) {
        for (int j = 0; j < 3; ++j) {
            r0[j] = scale * (f1.x * A[j] + f1.y * A[3 + j] + f1.z * A[6 + j]);
            r1[j] = scale * (f2.x * A[j] + f2.y * A[3 + j] + f2.z * A[6 + j]);
        }
    };
    double R[9];
    if (inWorld) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double v = 0.0;
                for (int k = 0; k < 3; ++k) v += H->Rc[f].data[3 * i + k] * o.Rc[f].data[3 * k + j];
                R[3 * i + j] = v;
            }
    } else {
        for (int k = 0; k < 9; ++k) R[k] = o.Rc[f].data[k];
    }
    double Jt[2][3], Jt0[2][3];
    rows(R, Jt[0], Jt[1], s);
    // The unmasked copy serves the camera position below: moving the camera by d acts on P like
    // moving the tracker by -d, even when the tracker itself is pegged.
    std::copy(&Jt[0][0], &Jt[0][0] + 6, &Jt0[0][0]);
    for (int i = 0; i < 3; ++i)
        if (trkMask & (1 << i)) Jt[0][i] = Jt[1][i] = 0.0;
    const int ow = o.tripod ? 3 : 6;
    double Jo[2][6] = {};
    {
        double q[3], G[9];
        // q is the vector the rotation acts on; for a camera's near tracker that is its offset
        // from the centre.
        for (int k = 0; k < 3; ++k) q[k] = t.pos.data[k] - (isCamera && !far ? o.Pc[f].data[k] : 0.0);
        RotationPartials(o, f, q, G);
        rows(G, Jo[0], Jo[1], 1.0);
        if (ow == 6) {
            if (isCamera) {
                for (int j = 0; j < 3; ++j)
                    Jo[0][3 + j] = far ? 0.0 : -Jt0[0][j], Jo[1][3 + j] = far ? 0.0 : -Jt0[1][j];
            } else {
                // An object's offset is added after its own rotation, so just the host's rotation,
                // or none inside the camera, carries it into P.
                static const double E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                double r0[3], r1[3];
                rows(inWorld ? H->Rc[f].data : E, r0, r1, s);
                for (int j = 0; j < 3; ++j) Jo[0][3 + j] = r0[j], Jo[1][3 + j] = r1[j];
            }
            for (int i = 0; i < 3; ++i)
                if (posMask & (1 << i)) Jo[0][3 + i] = Jo[1][3 + i] = 0.0;
        }
        for (int i = 0; i < 3; ++i)
            if (rotMask & (8 << i)) Jo[0][i] = Jo[1][i] = 0.0;
    }
    bool hasJc = false;
    const int hw = H && H->tripod ? 3 : 6;
    double Jc[2][6] = {};
    // The host camera gets columns when it is being solved and has a block at this frame;
    // otherwise its pose is treated as fixed.
    if (inWorld && H->active && H->camValid[f] && H->blkOff[f] >= 0) {
        hasJc = true;
        int hpos = 0, hrot = 0;
        if (problem.enable_constraints && !H->pathZap.empty()) {
            if (!H->pathLock.empty()) hpos = H->pathZap[f] & 7;
            if (!H->rotateLock.empty()) hrot = H->pathZap[f] & 0x38;
        }
        if (H->rollIsLocked) hrot |= 0x20;
        double w[3], G[9];
        for (int k = 0; k < 3; ++k) {
            double v = 0.0;
            for (int j = 0; j < 3; ++j) v += o.Rc[f].data[3 * k + j] * t.pos.data[j];
            w[k] = v + o.Pc[f].data[k] - H->Pc[f].data[k];
        }
        RotationPartials(*H, f, w, G);
        rows(G, Jc[0], Jc[1], 1.0);
        if (hw == 6) {
            double r0[3], r1[3];
            rows(H->Rc[f].data, r0, r1, s);
            for (int j = 0; j < 3; ++j) Jc[0][3 + j] = -r0[j], Jc[1][3 + j] = -r1[j];
            for (int i = 0; i < 3; ++i)
                if (hpos & (1 << i)) Jc[0][3 + i] = Jc[1][3 + i] = 0.0;
        }
        for (int i = 0; i < 3; ++i)
            if (hrot & (8 << i)) Jc[0][i] = Jc[1][i] = 0.0;
    }
    // The residual is minus the present error, so solving J dx = r reduces it. Rows and residual
    // must take the same weight, or the step would be wrongly scaled.
    double r[2] = {-Dot(P, e1) / n, -Dot(P, e2) / n};
    const double w = double(smp.weight) * o.partialMultiplier;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) Jt[i][j] *= w;
        for (int j = 0; j < 6; ++j) Jo[i][j] *= w, Jc[i][j] *= w;
        r[i] *= w;
    }
    // Hand the rows to the perspective accumulation through its group form.
    ObservationGroups groups;
    groups.block = o.blkOf[f];
    // At a frame with a hold column, the frame block keeps the three rotation columns and the
    // position columns go to holdCol[f] instead.
    const bool oHold = !o.holdCol.empty() && o.holdCol[f] >= 0;
    groups.AddFrame(Jo[0], Jo[1], oHold ? 3 : ow, o.blkOff[f]);
    if (oHold && ow == 6) groups.AddL(Jo[0] + 3, Jo[1] + 3, 3, o.holdCol[f]);
    if (hasJc) {
        const bool hHold = !H->holdCol.empty() && H->holdCol[f] >= 0;
        groups.AddFrame(Jc[0], Jc[1], hHold ? 3 : hw, H->blkOff[f]);
        if (hHold && hw == 6) groups.AddL(Jc[0] + 3, Jc[1] + 3, 3, H->holdCol[f]);
    }
    AccumulateObservation(normal, groups, Jt[0], Jt[1], t.pCol, r, sums);
}

// Takes a Gauss-Newton step on one frame's pose with trackers fixed, applying the fraction x of
// it. With reuse, the step left in scratch[2] is added again to the pose as it then stands, so
// scratch must come from a successful call for the same object and frame. Returns -1 with the pose
// untouched, 1 when the applied step is tiny, otherwise 0.
int RefineFramePose360(SolveProblem& problem, double x, int obj, int f, DMatrix* scratch, bool reuse) {
    CrankObj& o = *problem.objects[obj];
    const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
    const int m = o.tripod ? 3 : 6;
    DMatrix& N = scratch[0];
    DMatrix& g = scratch[1];
    DMatrix& delta = scratch[2];
    if (!reuse) {
        int posMask = 0, rotMask = 0;
        if (problem.enable_constraints && !o.pathIsLocked.empty()) {
            if (!o.pathLock.empty()) posMask = o.pathIsLocked[f] & 7;
            if (!o.rotateLock.empty()) rotMask = o.pathIsLocked[f] & 0x38;
        }
        // A frame at a hold keeps its whole position here and can just turn.
        if (!o.at_hold.empty() && o.at_hold[f]) posMask = 7;
        if (o.rollIsLocked) rotMask |= 0x20;
        N.Reshape(m, m);
        N.Zero();
        g.Reshape(m, 1);
        g.Zero();
        int rows = 0;
        const bool isCamera = o.is_object == ObjKind::Camera;
        for (const auto& tp : o.trackers) {
            const TrackerEntry& t = *tp;
            const TrackerSample& s = t.observations[f];
            if (!t.valid || s.weight == 0.0f) continue;
            const double k = s.weight;
            Dir3 e1, e2;
            TangentBasis360(SampleDirection360(s.x, s.y), kHelperY, e1, e2);
            const Dir3 P = CameraPoint360(o, f, t);
            const double n2 = Dot(P, P), n = std::sqrt(n2);
            double q[3], G[9];
            for (int i = 0; i < 3; ++i) q[i] = t.pos.data[i] - (isCamera && !t.isFar ? o.Pc[f].data[i] : 0.0);
            RotationPartials(o, f, q, G);
            static const double E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            const double* A =
                isCamera ? o.Rc[f].data : (o.is_object == ObjKind::ObjectInWorld && H ? H->Rc[f].data : E);
            // The camera's centre is subtracted in CameraPoint360, an object's offset added, hence
            // the opposite signs.
            const double sign = isCamera ? -1.0 : 1.0;
            for (const Dir3& e : {e1, e2}) {
                const double pe = Dot(P, e);
                const Dir3 fe{(n2 * e.x - P.x * pe) / (n * n2), (n2 * e.y - P.y * pe) / (n * n2),
                              (n2 * e.z - P.z * pe) / (n * n2)};
                double row[6] = {};
                for (int j = 0; j < 3; ++j) row[j] = k * (fe.x * G[j] + fe.y * G[3 + j] + fe.z * G[6 + j]);
                if (m == 6 && !(isCamera && t.isFar))
                    for (int j = 0; j < 3; ++j)
                        row[3 + j] = sign * k * (fe.x * A[j] + fe.y * A[3 + j] + fe.z * A[6 + j]) * o.wld_scale;
                for (int i = 0; i < 3; ++i) {
                    if (rotMask & (8 << i)) row[i] = 0.0;
                    if (m == 6 && (posMask & (1 << i))) row[3 + i] = 0.0;
                }
                const double r = -k * pe / n;
                for (int i = 0; i < m; ++i) {
                    for (int j = 0; j < m; ++j) N.data[i * m + j] += row[i] * row[j];
                    g.data[i] += row[i] * r;
                }
                ++rows;
            }
        }
        delta.Reshape(m, 1);
        // Held columns leave zero rows in N, which can then be singular; a negative SolveSVD
        // result is the failure here, whereas triangulation insists on 0. A six-unknown pose needs
        // three trackers, a tripod two.
        if (rows < m || N.SolveSVD(delta, g, -1e-6) < 0) return -1;
    }
    double a = 0.0;
    for (int i = 0; i < m; ++i) a = std::max(a, std::fabs(delta.data[i]));
    // The position partials were taken in units of wld_scale, so the step is scaled back.
    if (!o.tripod)
        for (int i = 0; i < 3; ++i) o.Pc[f].data[i] += o.wld_scale * x * delta.data[3 + i];
    DMat31 e;
    for (int i = 0; i < 3; ++i) e.data[i] = x * delta.data[i];
    // Where angles are kept, the step goes into them and Rc is rebuilt, which keeps the two in
    // agreement. Otherwise the small rotation is multiplied on from the left.
    if (!o.Rca.empty()) {
        for (int i = 0; i < 3; ++i) o.Rca[f].data[i] += e.data[i];
        SolveAnglesToDMatrix(o.Rc[f], o.Rca[f].data, o.is_object);
    } else {
        DMat33 R, out;
        R.SetRotationXYZ(e);
        out.SetProduct(R, o.Rc[f]);
        o.Rc[f] = out;
    }
    // Judges the step as applied: a largest component of 1.5e-6 with x = 0.5 gives 7.5e-7 and
    // returns 1.
    return a * x < 1e-6 ? 1 : 0;
}

// Looks through the solved 360-degree objects for near trackers that lie behind their sample or
// too far from the camera path, then disables them or makes them far. Returns how many it changed.
int FindRunaways360(SolveProblem& problem, SolveReport& report) {
    int count = 0;
    for (auto& op : problem.objects) {
        if (!op || !op->lens || !op->lens->isVR || op->seed_mode == SolveMode::Disabled ||
            op->seed_mode == SolveMode::IndividualMocap)
            continue;
        CrankObj& o = *op;
        PathExtent path;
        // An object with no valid frame has no path to measure against.
        if (!CameraPathExtent(o, path) || path.extent == 0.0) continue;
        const Dir3 centre = Of(path.centre);
        for (int ti = 0; ti < o.np(); ++ti) {
            TrackerEntry& t = *o.trackers[ti];
            if (!t.valid || t.isFar) continue;
            const int sf = t.sampleFrame;
            if (sf >= 0 && sf < o.nframe && o.camValid[sf]) {
                const TrackerSample& s = t.observations[sf];
                if (Dot(SampleDirection360(s.x, s.y), CameraPoint360(o, sf, t)) <= 0.0) {
                    t.valid = 0;
                    t.disable = 1;
                    TrackerDropped(problem, report, o, ti);
                    ++count;
                    continue;
                }
            }
            const Dir3 d = Sub(Of(t.pos.data), centre);
            const double dist = std::sqrt(Dot(d, d));
            // These exemptions cover distance alone; a constrained, linked or golden tracker can
            // still be dropped by the behind test above.
            if (dist <= 10.0 * o.wld_scale || (t.consMask & 7) || t.link || o.is_object != ObjKind::Camera || t.golden)
                continue;
            // 0 converts to far, 2 and 3 disable, and other values leave the tracker as it is,
            // uncounted.
            if (o.no_far_convert == 0) {
                const Dir3 u = Unit(d);
                t.pos.data[0] = u.x * o.wld_scale, t.pos.data[1] = u.y * o.wld_scale, t.pos.data[2] = u.z * o.wld_scale;
                t.isFar = 1;
                // The squared weights fall to a sixteenth. Later calls skip the tracker because
                // isFar is set, so the cut is not repeated.
                for (TrackerSample& s : t.observations) s.weight *= 0.25f;
                TrackerDropped(problem, report, o, ti);
                ++count;
            } else if (o.no_far_convert == 2 || o.no_far_convert == 3) {
                t.valid = 0;
                t.disable = 1;
                TrackerDropped(problem, report, o, ti);
                ++count;
            }
        }
    }
    return count;
}
