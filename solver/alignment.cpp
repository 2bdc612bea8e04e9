/*
 * Moves a solved scene onto its constraints with one scale, rotation and shift. AlignToConstraints
 * picks the object, Build turns tracker constraints, links, pose locks and stereo distances into
 * records, and PreAlignSearch looks for the transform that fits them. Apply then passes it to the
 * object, its other eye and the objects that have it as link master, each through ApplySimilarity.
 * Build must run before Apply, which relies on the owner and the missing flags stored there. When
 * nothing can be aligned, at most the overall size is corrected.
 */
#include "solver/alignment.h"

#include <cmath>

#include "base/portablerand.h"
#include "base/stopwatch.h"
#include "solver/nailflags.h"
#include "solver/prealign.h"

namespace {

constexpr int kRigKnown = 1;
constexpr int kRigFixed = 2;
constexpr int kRigVarying = 3;
constexpr int kIODKnownBit = 1;
constexpr int kMissingSize = 1;
constexpr int kMissingOrientation = 2;
constexpr int kMissingPosition = 4;
constexpr int kAllMissing = 7;
// In a lock mask bits 0 to 2 are the position axes and bits 3 to 5 the angles, so 0x21 locks the
// first axis and the roll.
constexpr int kPosBits = 0x07;
constexpr int kAngleBits = 0x38;
constexpr int kRollBit = 0x20;

Vec3 V(const DMat31& m) { return {m.data[0], m.data[1], m.data[2]}; }

void Put(DMat31& m, const Vec3& v) {
    m.data[0] = v.x;
    m.data[1] = v.y;
    m.data[2] = v.z;
}

double Axis(const Vec3& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

bool Valid(const CrankObj& o, int f) { return f < o.nframe && o.camValid[f]; }

Vec3 ToLength(const Vec3& v, double len) { return Vec3::Scale(Vec3::Unit(v), len); }

// The eye of a pair whose lens holds the rig set-up.
const CrankObj* PrimaryEye(const SolveProblem& problem, const CrankObj& o) {
    if (o.stereo == 1) return &o;
    if (o.otherEye >= 0 && o.otherEye < problem.nobject() && problem.objects[o.otherEye] &&
        problem.objects[o.otherEye]->stereo == 1)
        return problem.objects[o.otherEye].get();
    return nullptr;
}

}  // namespace

// leftOut is the object number of the other eye, or -1. Links to that eye are not recorded, as it
// moves with this object and so offers no fixed target.
void AlignSet::Collect(CrankObj& o, int leftOut) {
    SolveProblem& problem = *owner;
    const bool cons = problem.enable_constraints != 0;
    const bool consOrIndirect = cons || o.seed_mode == SolveMode::Indirectly;
    for (auto& tp : o.trackers) {
        TrackerEntry& t = *tp;
        if (!t.valid) continue;
        const bool linked = t.link_o >= 0 && t.link;
        const Vec3 pos = V(t.pos);
        if (t.polar && !linked && cons) {
            hints.push_back({pos, t.isFar, t.polar});
            hintMask |= t.polar;
        }
        if ((t.consMask & kPosBits) && !linked && consOrIndirect)
            records.push_back({pos, V(t.cons), 0.0, t.consMask, 0, t.isFar, 0, 0});
        const bool targetValid = linked && t.link->valid;
        // A link with a length inside the same object asks for a distance between two points. With
        // all three position bits set each axis is constrained already, so no distance is
        // recorded.
        if (t.link_o == o.object && t.link_d > 0.0 && (t.consMask & kPosBits) != kPosBits && cons && targetValid)
            records.push_back({pos, V(t.link->pos), t.link_d, kDistanceRecord, 1, t.isFar, 0, 0});
        if (t.link_o >= 0 && t.link_o != leftOut && consOrIndirect && targetValid) {
            if (t.link_o == o.object) {
                records.push_back({pos, V(t.link->pos), 0.0, t.consMask, 1, t.isFar, t.polar, 0});
                hintMask |= t.polar;
            } else {
                records.push_back({pos, V(t.link->pos), 0.0, kPosBits, 0, t.isFar, 0, 0});
            }
        }
    }
    if (!o.pathIsLocked.empty() && cons) {
        const CrankObj* cam = o.lens ? o.lens->camObj : nullptr;
        for (int f = 0; f < o.nframe; ++f) {
            if (!Valid(o, f)) continue;
            const int bits = o.pathIsLocked[f];
            if (o.is_object == ObjKind::ObjectInWorld && cam) {
                // Locks relative to the camera, on an object held in world form.
                AngleLockRecord rec;
                const double* C = cam->Rc[f].data;
                const double* X = o.Rc[f].data;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        rec.R[3 * i + j] = C[i] * X[j] + C[3 + i] * X[3 + j] + C[6 + i] * X[6 + j];
                double q[3];
                for (int i = 0; i < 3; ++i)
                    q[i] = rec.R[3 * i] * o.Pc[f].data[0] + rec.R[3 * i + 1] * o.Pc[f].data[1] +
                           rec.R[3 * i + 2] * o.Pc[f].data[2];
                // Each locked axis becomes a record of its own, holding a row of the matrix and
                // two scalars in place of two points; the final 1 marks that form. Bits 0x05 on a
                // frame add two of them, for axes 0 and 2.
                for (int k = 0; k < 3; ++k) {
                    if (!(bits & (1 << k)) || o.pathLock.empty()) continue;
                    const double d = cam->Pc[f].data[k] - o.pathLock[f].data[k];
                    const Vec3 normal{rec.R[3 * k], rec.R[3 * k + 1], rec.R[3 * k + 2]};
                    records.push_back({normal, Vec3{q[k], d, 0.0}, 0.0, 0, 0, 0, 0, 1});
                }
                if ((bits & kAngleBits) && !o.rotateLock.empty()) {
                    for (int k = 0; k < 3; ++k) rec.target[k] = o.rotateLock[f].data[k];
                    rec.bits = bits & kAngleBits;
                    rec.convention = 1;
                    angles.push_back(rec);
                }
            } else {
                if ((bits & kPosBits) && !o.pathLock.empty())
                    records.push_back({V(o.Pc[f]), V(o.pathLock[f]), 0.0, bits & kPosBits, 0, 0, 0, 0});
                if ((bits & kAngleBits) && !o.rotateLock.empty()) {
                    AngleLockRecord rec;
                    for (int i = 0; i < 9; ++i) rec.R[i] = o.Rc[f].data[i];
                    for (int k = 0; k < 3; ++k) rec.target[k] = o.rotateLock[f].data[k];
                    rec.bits = bits & kAngleBits;
                    angles.push_back(rec);
                }
            }
        }
    }
    // The roll lock adds a record on every solved frame, regardless of enable_constraints and of
    // angle locks already recorded there.
    if (o.rollIsLocked)
        for (int f = 0; f < o.nframe; ++f) {
            if (!Valid(o, f)) continue;
            AngleLockRecord rec;
            for (int i = 0; i < 9; ++i) rec.R[i] = o.Rc[f].data[i];
            rec.bits = kRollBit;
            angles.push_back(rec);
        }
}

void AlignSet::Build(SolveProblem& problem, int obj) {
    owner = &problem;
    object = obj;
    CrankObj& o = *problem.objects[obj];
    tripod = o.tripod;
    missing = NailFlagsWith(problem, SolverRand(), obj, -2, -1, nullptr);
    worldSize = o.wld_scale;
    sizeRatio = o.wld_scale / o.original_wld_scale;
    records.clear();
    angles.clear();
    hints.clear();
    sourceCentroid = targetCentroid = Vec3{};
    scaleEstimate = 0.0;
    hintMask = 0;
    CrankObj* partner = o.stereo != 0 && o.otherEye >= 0 && o.otherEye < problem.nobject()
                            ? problem.objects[o.otherEye].get()
                            : nullptr;
    if (partner) {
        Collect(o, partner->object);
        Collect(*partner, o.object);
        const CrankObj* primary = PrimaryEye(problem, o);
        const CrankLens* L = primary ? primary->lens : nullptr;
        const int mode = L ? L->stereoParamModes[0] : 0;
        // A known or varying rig distance becomes a target between the eyes on frames where both
        // are solved, a varying one just where the frame is flagged as known. A fixed distance
        // gives no record; Apply rescales it instead.
        if (L && (mode == kRigKnown || mode == kRigVarying) && !L->stereoTarget[0].empty()) {
            const int n = std::min(o.nframe, partner->nframe);
            for (int f = 0; f < n && f < L->nframe; ++f) {
                if (!Valid(o, f) || !Valid(*partner, f)) continue;
                if (mode == kRigVarying &&
                    (size_t(f) >= L->stereoFrameFlags.size() || !(L->stereoFrameFlags[f] & kIODKnownBit)))
                    continue;
                records.push_back({V(o.Pc[f]), V(partner->Pc[f]), L->stereoTarget[0][f], kDistanceRecord, 1, 0, 0, 0});
            }
        }
    } else {
        Collect(o, -1);
    }
    // Each target axis averages only the records that lock it: x locked at 2 and 4 and y at 6 give
    // (3, 6, 0). Far points stay out because they are directions. For a tripod or an object in the
    // world both centroids remain zero.
    if (!tripod && o.is_object != ObjKind::ObjectInWorld) {
        Vec3 sum;
        int n = 0;
        double tsum[3] = {0.0, 0.0, 0.0};
        int tn[3] = {0, 0, 0};
        for (const AlignRecord& r : records) {
            if (r.far) continue;
            sum.AddIn(r.A);
            ++n;
            if (r.relative) {
                sum.AddIn(r.B);
                ++n;
            } else if (r.kind > 0) {
                for (int k = 0; k < 3; ++k)
                    if (r.kind & (1 << k)) {
                        tsum[k] += Axis(r.B, k);
                        ++tn[k];
                    }
            }
        }
        if (n > 0) sourceCentroid = Vec3::Scale(sum, 1.0 / n);
        targetCentroid =
            Vec3{tn[0] ? tsum[0] / tn[0] : 0.0, tn[1] ? tsum[1] / tn[1] : 0.0, tn[2] ? tsum[2] / tn[2] : 0.0};
    }
    // Far points are directions held at the world size, so both ends are brought to that length. A
    // target locked on only one or two axes keeps its values, since rescaling would change the
    // locked coordinates.
    for (AlignRecord& r : records) {
        if (!r.far) continue;
        r.A = ToLength(r.A, worldSize);
        if (r.relative || (r.kind > 0 && (r.kind & kPosBits) == kPosBits)) r.B = ToLength(r.B, worldSize);
    }
}

// The scale comes first and x after it. A camera's view is kept: points and positions go through
// the same map and Rc is multiplied by the transpose of x.R, so near points in camera space are
// merely s times farther out, and that factor cancels in the projection.
void CrankObj::ApplySimilarity(double s, const Xform34& x, bool scaleWorld) {
    // wld_scale has to change before the trackers, as far ones are placed at the new length: with
    // s = 2, a world size of 100 puts them at 200.
    if (scaleWorld) wld_scale *= s;
    for (auto& tp : trackers) {
        TrackerEntry& t = *tp;
        if (!t.valid) continue;
        const Vec3 p = V(t.pos);
        Put(t.pos, t.isFar ? ToLength(x.MapDir(p), wld_scale) : x.MapPoint(Vec3::Scale(p, s)));
        // A pegged coordinate is the user's own value, not a result of the transform.
        if (t.pegMask && t.link_o < 0)
            for (int k = 0; k < 3; ++k)
                if (t.pegMask & (1 << k)) t.pos.data[k] = t.cons.data[k];
    }
    TransformTraces(*this, s, x);
    for (int f = 0; f < nframe; ++f) {
        if (!camValid[f]) continue;
        const Vec3 p = Vec3::Scale(V(Pc[f]), s);
        // A tripod's position is scaled but neither turned nor shifted; its rotation still follows
        // x.
        Put(Pc[f], tripod ? p : x.MapPoint(p));
        DMat33 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.data[3 * i + j] = Rc[f].data[3 * i] * x.R[0][j] + Rc[f].data[3 * i + 1] * x.R[1][j] +
                                    Rc[f].data[3 * i + 2] * x.R[2][j];
        Rc[f] = r;
        // The adjustment rebuilds Rc from the angles of an object that keeps them.
        if (size_t(f) < Rca.size()) SolveDMatrixToAngles(Rca[f].data, Rc[f], is_object);
    }
    // The extra parameter is a length added to depth, so it has to scale with the scene.
    if (lens && lens->extraParam) lens->extraParam->Scale(s);
}

int AlignSet::Apply(int obj, double scale, const Xform34& transform) {
    SolveProblem& problem = *owner;
    CrankObj& o = *problem.objects[obj];
    // wld_scale follows the geometry only while the size is undetermined; otherwise the points and
    // poses scale but the world size stays.
    const bool scaleWorld = (missing & kMissingSize) != 0;
    for (int i = 0; i < problem.nobject(); ++i) {
        CrankObj* other = problem.objects[i].get();
        if (!other || i == obj) continue;
        if ((other->stereo != 0 && other->otherEye == obj) || problem.LinkMaster(i) == obj)
            other->ApplySimilarity(scale, transform, scaleWorld);
    }
    if (o.stereo != 0) {
        const CrankObj* primary = PrimaryEye(problem, o);
        // A fixed eye distance must scale with the poses it describes. It is changed once per
        // pair, in the primary eye's lens.
        if (primary && primary->lens && primary->lens->stereoParamModes[0] == kRigFixed)
            primary->lens->stereoFixed[0] *= scale;
    }
    o.ApplySimilarity(scale, transform, scaleWorld);
    return 1;
}

int Cranker::AlignToConstraints(int obj) {
    Stopwatch clock;
    clock.Start();
    // An invalid object counts as success, there being nothing to align; 0 is returned only for a
    // failed search.
    if (obj < 0 || obj >= problem.nobject() || !problem.objects[obj]) return 1;
    if (problem.objects[obj]->stereo != 0 && StereoRole(obj) != 1) {
        const int partner = problem.objects[obj]->otherEye;
        if (partner >= 0 && partner < problem.nobject() && problem.objects[partner]) obj = partner;
    }
    CrankObj& o = *problem.objects[obj];
    prealign_fom = 0.0;
    AlignSet set;
    set.Build(problem, obj);
    const char* name = o.name.c_str();
    if (problem.enable_constraints) {
        if ((set.missing & kMissingPosition) && !set.tripod)
            SolverLogPrintf(*this, "%s: Please set up position (origin) constraints. Camera position used temporarily.",
                            name);
        if (set.missing & kMissingOrientation)
            SolverLogPrintf(*this, "%s: Please set up orientation constraints. Camera orientation used temporarily.",
                            name);
        if (set.missing & kMissingSize)
            SolverLogPrintf(*this, "%s: Please set up a size (scale) constraint. Using a semi-arbitrary size.", name);
    }
    int flags = set.missing;
    // For the search a tripod has no size or position to fit, whatever the constraints say.
    // set.missing is left unchanged and still decides in Apply whether wld_scale is scaled.
    if (set.tripod) flags |= kMissingSize | kMissingPosition;
    if (flags == kAllMissing) {
        // With every freedom open, only a size off by more than a tenth is corrected: a ratio of
        // 1.25 scales the scene by 0.8, while 1.05 leaves it alone.
        if (std::fabs(set.sizeRatio - 1.0) > 0.1) return set.Apply(obj, 1.0 / set.sizeRatio, Xform34());
        return 1;
    }
    Xform34 R;
    double s = 1.0;
    Vec3 t;
    const double err = PreAlignSearch(control, set, flags, R, s, t, nullptr);
    // Returning before Apply keeps the result of a failed search from being applied to the scene.
    if (err > 1e20) {
        SolverLogPrintf(*this, "%s: *** Alignment failed, polarity hints probably conflict!", name);
        return 0;
    }
    const int r = set.Apply(obj, s, set.FinalTransform(s, R, t));
    prealign_fom = err;
    SolverLogPrintf(*this, "%s: Pre-alignment error %lg (%.1lf msec)", name, err, clock.Elapsed() * 1000.0);
    return r;
}
