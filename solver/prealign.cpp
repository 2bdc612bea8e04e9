/*
 * Searches for the best similarity from many starts. InitialGuess sets the centroids, scale
 * estimate and hint mask in the AlignSet and proposes start angles, or leaves them to the grid.
 * Refine turns a start into a result through RunOptimAlign, which minimises an RMS residual over
 * the free parameters and then tests polarity. Workers share the set and write only their own
 * slots, which TakeBest merges after the run, so the set must not change meanwhile.
 */
#include "solver/prealign.h"

#include <algorithm>
#include <cmath>

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"
#include "numerics/varmet.h"
#include "solver/pointalign.h"

namespace {

constexpr int kScaleFixed = 1;
constexpr int kRotationFixed = 2;
constexpr int kTranslationFixed = 4;
constexpr int kMissingSize = 1;
constexpr double kNoCandidate = 1.188e30;
constexpr double kDeg = M_PI / 180.0;

// Kinds 7 and 15 both have bits 1, 2 and 4, which PointTerms reads as X, Y and Z, so B is a
// complete target. In a relative record B moves as well.
bool FullLock(const AlignRecord& r) { return !r.relative && (r.kind == 7 || r.kind == 15); }

// Rows: the pair's direction and two axes square to it.
Xform34 PairFrame(const Vec3& p1, const Vec3& p2) {
    const Vec3 a = Vec3::Unit(Vec3::Sub(p2, p1));
    // The helper axis is Y or Z, whichever a leans on less; that component is at most 0.71, which
    // keeps the cross product well away from zero. The two points must differ, which InitialGuess
    // checks.
    const Vec3 h = std::fabs(a.y) <= std::fabs(a.z) ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
    const Vec3 b = Vec3::Unit(Vec3::Cross(a, h));
    const Vec3 c = Vec3::Cross(a, b);
    Xform34 x;
    const Vec3 rows[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        x.R[i][0] = rows[i].x;
        x.R[i][1] = rows[i].y;
        x.R[i][2] = rows[i].z;
    }
    return x;
}

bool Upright(const Xform34& R) { return R.MapDir(Vec3{0, 0, 1}).z >= 0.0; }

// Holds the free parameters in x as corrections to a start, so x = 0 is the start itself. An index
// of -1 marks a fixed group, and the free ones are packed without gaps: with only the rotation
// fixed, translation takes x[0] to x[2], the scale x[3], and count_ is 4.
class OptimAlign : public VarMet {
public:
    OptimAlign(const AlignSet& set, int flags, const Xform34& start, double baseScale)
        : set_(set), start_(start), base_(baseScale) {
        // Angles, then translation, then the log of the scale, each unless fixed.
        if (!(flags & kRotationFixed)) {
            rot_ = count_;
            count_ += 3;
        }
        if (!(flags & kTranslationFixed)) {
            trans_ = count_;
            count_ += 3;
        }
        if (!(flags & kScaleFixed)) scale_ = count_++;
    }
    double LowerBound(int i) override { return -Bound(i); }
    double UpperBound(int i) override { return Bound(i); }
    int DiffMode(int) override { return 2; }
    int MaxIterations() override { return 100; }
    double DiffStep() override { return 1e-7; }
    double Evaluate() override {
        Current(R, s, t);
        return set_.tripod ? set_.RotationResidual(R) : set_.Residual(R, s, t);
    }
    int Count() const { return count_; }
    // A fixed translation counts as zero here, not as the caller's value. The exponential keeps a
    // positive base scale positive, but a base of zero stays zero whatever x holds.
    void Current(Xform34& outR, double& outS, Vec3& outT) const {
        outR = start_;
        if (rot_ >= 0) outR = start_.Compose(Xform34::FromAnglesXYZ(Vec3{x[rot_], x[rot_ + 1], x[rot_ + 2]}));
        outT = trans_ >= 0 ? Vec3{x[trans_], x[trans_ + 1], x[trans_ + 2]} : Vec3{};
        outS = scale_ >= 0 ? base_ * std::exp(x[scale_]) : base_;
    }
    bool RotationFree() const { return rot_ >= 0; }
    bool TranslationFree() const { return trans_ >= 0; }
    bool ScaleFree() const { return scale_ >= 0; }

    Xform34 R;
    double s = 1.0;
    Vec3 t;

private:
    // Angles may move 45 degrees either way from the start, translation one world size, and the
    // log of the scale 10, a factor of about 22000.
    double Bound(int i) const {
        if (rot_ >= 0 && i < rot_ + 3 && i >= rot_) return M_PI / 4;
        if (trans_ >= 0 && i < trans_ + 3 && i >= trans_) return set_.worldSize;
        return 10.0;
    }
    const AlignSet& set_;
    Xform34 start_;
    double base_;
    int rot_ = -1, trans_ = -1, scale_ = -1, count_ = 0;
};

struct AlignCandidate {
    Xform34 rotation;
    double scale = 1.0;
    Vec3 translation;
    double error = kAlignRejected;
};

struct SearchInput {
    const AlignSet* set;
    const std::vector<Vec3>* candidates;
    Xform34 base;
    bool baseIsIdentity;
    double baseScale;
    int flags;
    int hintMask;
};

// Refines candidate k and enters it in the calling worker's two slots. Without hints to tell up
// from down, best takes only upright results, while fallback also takes those that ended upside
// down, for use when no upright one exists.
void Refine(const SearchInput& in, int k, AlignCandidate& best, AlignCandidate& fallback) {
    const Vec3& a = (*in.candidates)[k];
    Xform34 R0 = Xform34::FromAnglesXYZ(a);
    if (!in.baseIsIdentity) R0 = R0.Compose(in.base);
    const bool noHints = in.hintMask == 0;
    if (noHints && !Upright(R0)) return;
    Xform34 R = R0;
    double s = in.baseScale;
    Vec3 t;
    // With a known scale, rotation and translation settle first with it held, then the second run
    // frees it. RunOptimAlign writes its result back even when it rejects it, so a rejected first
    // run must be undone.
    if (in.baseScale != 0.0 && !(in.flags & kScaleFixed)) {
        if (RunOptimAlign(*in.set, R, s, t, in.flags | kScaleFixed) >= kAlignRejected) {
            R = R0;
            s = in.baseScale;
            t = Vec3{};
        }
    } else if (in.baseScale == 0.0) {
        // Zero means unknown and could never grow in base_ * exp(x), so the search starts from 1.
        s = 1.0;
    }
    const double err = RunOptimAlign(*in.set, R, s, t, in.flags);
    if (!(s > 0.0)) return;
    if (noHints) {
        if (err < fallback.error) fallback = {R, s, t, err};
        if (!Upright(R)) return;
    }
    if (err < best.error) best = {R, s, t, err};
}

class PreAlignTask : public ParallelTask {
public:
    // One slot per worker index lets the workers record results without a lock; worker must stay
    // below slots.
    PreAlignTask(const SearchInput& in, int slots) : in_(in), best_(slots), fallback_(slots) {}
    int Run(int first, int count, int worker) override {
        for (int k = first; k < first + count; ++k) Refine(in_, k, best_[worker], fallback_[worker]);
        return 0;
    }
    double TakeBest(Xform34& R, double& s, Vec3& t) const {
        AlignCandidate top;
        for (const AlignCandidate& c : best_)
            if (c.error < top.error) top = c;
        if (top.error > kNoCandidate && in_.hintMask == 0)
            for (const AlignCandidate& c : fallback_)
                if (c.error < top.error) top = c;
        R = top.rotation;
        s = top.scale;
        t = top.translation;
        return top.error;
    }

private:
    SearchInput in_;
    std::vector<AlignCandidate> best_;
    std::vector<AlignCandidate> fallback_;
};

// The sum is of logs of ratios, so this is their geometric mean: ratios 2 and 8 give exp((ln 2 +
// ln 8) / 2) = 4.
double FromRatios(double sum, int n, double fallback) { return n > 0 ? std::exp(sum / n) : fallback; }

}  // namespace

Vec3 AlignSet::Moved(const Vec3& p, bool far, const Xform34& R, double s, const Vec3& t) const {
    if (far) return R.MapDir(p);
    return Vec3::Add(Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(p, sourceCentroid)), s), targetCentroid), t);
}

void AlignSet::AngleTerms(const Xform34& R, double& sum, int& count) const {
    for (const AngleLockRecord& a : angles) {
        DMat33 m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m.data[3 * i + j] = a.R[3 * i] * R.R[0][j] + a.R[3 * i + 1] * R.R[1][j] + a.R[3 * i + 2] * R.R[2][j];
        double ang[3];
        SolveDMatrixToAngles(ang, m, a.convention ? ObjKind::ObjectInCamera : ObjKind::Camera);
        for (int j = 0; j < 3; ++j) {
            if (!(a.bits & (8 << j))) continue;
            const double d = ang[j] - a.target[j];
            sum += d * d;
            ++count;
        }
    }
}

namespace {

void PointTerms(const AlignRecord& r, const Vec3& A, const Vec3& B, double invW, double& sum, int& count) {
    if (r.kind == kDistanceRecord) {
        const double d = (Vec3::Sub(A, B).Length() - r.distance) * invW;
        sum += d * d;
        ++count;
        return;
    }
    const double a[3] = {A.x, A.y, A.z}, b[3] = {B.x, B.y, B.z};
    for (int k = 0; k < 3; ++k) {
        if (!(r.kind & (1 << k))) continue;
        const double d = (a[k] - b[k]) * invW;
        sum += d * d;
        ++count;
    }
}

}  // namespace

double AlignSet::Residual(const Xform34& R, double s, const Vec3& t) const {
    const double invW = 1.0 / worldSize;
    double sum = 0.0;
    int count = 0;
    for (const AlignRecord& r : records) {
        if (r.plane) {
            // (c_t + t) R^T: the moved origin in the turned axes.
            const Vec3 o = Vec3::Add(targetCentroid, t);
            const Vec3 q{R.R[0][0] * o.x + R.R[0][1] * o.y + R.R[0][2] * o.z,
                         R.R[1][0] * o.x + R.R[1][1] * o.y + R.R[1][2] * o.z,
                         R.R[2][0] * o.x + R.R[2][1] * o.y + R.R[2][2] * o.z};
            // A is a direction here, and dotting it with q equals dotting the turned A with o. B
            // is no point: its x grows with the scale, and its y is the fixed offset to meet.
            const double d = (Vec3::Dot(r.A, q) + s * r.B.x - r.B.y) * invW;
            sum += d * d;
            ++count;
            continue;
        }
        const Vec3 A = Moved(r.A, r.far, R, s, t);
        const Vec3 B = r.relative ? Moved(r.B, r.far, R, s, t) : r.B;
        PointTerms(r, A, B, invW, sum, count);
    }
    AngleTerms(R, sum, count);
    // The mean over count keeps sets of different size comparable; with no terms the residual is
    // 0, a perfect fit.
    return count ? std::sqrt(sum / count) : 0.0;
}

double AlignSet::RotationResidual(const Xform34& R) const {
    const double invW = 1.0 / worldSize;
    double sum = 0.0;
    int count = 0;
    for (const AlignRecord& r : records) {
        if (r.plane) continue;
        const Vec3 A = R.MapDir(r.A);
        const Vec3 B = r.relative ? R.MapDir(r.B) : r.B;
        PointTerms(r, A, B, invW, sum, count);
    }
    AngleTerms(R, sum, count);
    return count ? std::sqrt(sum / count) : 0.0;
}

bool AlignSet::CheckPolarity(const Xform34& R, double s, const Vec3& t) const {
    // Bits 1, 2 and 4 demand X, Y and Z not negative, and 16, 32 and 64 not positive; zero meets
    // both, and the low bit wins if both are set. Hints 33 ask for x >= 0 and y <= 0.
    const auto violated = [](const Vec3& v, int bits) {
        const double c[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            if (bits & (1 << k)) {
                if (c[k] < 0.0) return true;
            } else if ((bits & (16 << k)) && c[k] > 0.0) {
                return true;
            }
        }
        return false;
    };
    for (const AlignRecord& r : records) {
        if (r.plane || !r.hints) continue;
        const Vec3 A = Moved(r.A, r.far, R, s, t);
        const Vec3 v = r.relative ? Vec3::Sub(A, Moved(r.B, r.far, R, s, t)) : A;
        if (violated(v, r.hints)) return false;
    }
    for (const PolarityRecord& p : hints)
        if (violated(Moved(p.position, p.far, R, s, t), p.hints)) return false;
    return true;
}

// Gathers the centroids into one offset so that a near point p maps to s (p R) + T, as in Moved.
// The scale is not in the result and must be applied separately. With R identity, s = 2, centroids
// at x = 1 and 5 and t = 0, T is 3, and x = 2 goes to 7 either way.
Xform34 AlignSet::FinalTransform(double s, const Xform34& R, const Vec3& t) const {
    Xform34 x = R;
    const Vec3 c = Vec3::Sub(Vec3::Add(targetCentroid, t), Vec3::Scale(R.MapDir(sourceCentroid), s));
    x.T[0] = c.x;
    x.T[1] = c.y;
    x.T[2] = c.z;
    return x;
}

// Returns 1 when the candidate list is final, even if empty, and 0 when the caller should add the
// grid. The centroids set here are the ones Moved uses throughout the search.
int AlignSet::InitialGuess(std::vector<Vec3>& candidates, Xform34& base) {
    base.SetIdentity();
    std::vector<const AlignRecord*> full;
    double ratioSum = 0.0;
    int ratios = 0;
    for (const AlignRecord& r : records) {
        if (r.far || r.plane) continue;
        if (FullLock(r)) full.push_back(&r);
        if (r.kind == kDistanceRecord) {
            const double ratio = std::log(r.distance / Vec3::Sub(r.A, r.B).Length());
            // Coinciding points or a zero distance give no ratio.
            if (!std::isfinite(ratio)) continue;
            ratioSum += ratio;
            ++ratios;
        }
    }
    const int F = int(full.size());
    if (F >= 3) {
        // Non-zero turns off the upright tests in Refine, as three locks may call for a tilted or
        // inverted result.
        hintMask = -1;
        DynArray<Vec3> src, dst;
        for (const AlignRecord* r : full) {
            src.Push(r->A);
            dst.Push(r->B);
        }
        double scale = 1.0;
        if (!AlignPointSets(src, dst, sourceCentroid, base, &scale, targetCentroid)) {
            // Coinciding source points: no fit, and no candidate to refine.
            base.SetIdentity();
            return 1;
        }
        scaleEstimate = scale;
        candidates.push_back(Vec3{0, 0, 0});
        return 1;
    }
    if (F == 2) {
        const Vec3 &A1 = full[0]->A, &A2 = full[1]->A, &B1 = full[0]->B, &B2 = full[1]->B;
        if (!Vec3::Equal(A1, A2) && !Vec3::Equal(B1, B2)) {
            base = PairFrame(A1, A2).Inverse().Compose(PairFrame(B1, B2));
            // 36 angles about X, with and without a half turn about Z: 72 starts, composed with
            // base in Refine.
            for (int a = 0; a < 360; a += 10) {
                candidates.push_back(Vec3{a * kDeg, 0, 0});
                candidates.push_back(Vec3{a * kDeg, 0, M_PI});
            }
            sourceCentroid = Vec3::Scale(Vec3::Add(A1, A2), 0.5);
            targetCentroid = Vec3::Scale(Vec3::Add(B1, B2), 0.5);
            const double pair = std::log(Vec3::Sub(B2, B1).Length() / Vec3::Sub(A2, A1).Length());
            scaleEstimate = std::exp((pair + ratioSum) / (ratios + 1));
            return 1;
        }
        sourceCentroid = A1;
        targetCentroid = B1;
    } else if (F == 1) {
        sourceCentroid = full[0]->A;
        targetCentroid = full[0]->B;
    }
    scaleEstimate = FromRatios(ratioSum, ratios, scaleEstimate);
    return 0;
}

void AddOrientationGrid(std::vector<Vec3>& candidates) {
    // These are 12 x 9 x 12 = 1296 starts. Their steps miss the right-angle orientations, which
    // the next two loops add as 16 and 8 more.
    for (int x = -165; x <= 165; x += 30)
        for (int y = -80; y <= 80; y += 20)
            for (int z = -165; z <= 165; z += 30) candidates.push_back(Vec3{x * kDeg, y * kDeg, z * kDeg});
    for (int x = 0; x < 360; x += 90)
        for (int z = 0; z < 360; z += 90) candidates.push_back(Vec3{x * kDeg, 0, z * kDeg});
    for (int y : {-90, 90})
        for (int z = 0; z < 360; z += 90) candidates.push_back(Vec3{0, y * kDeg, z * kDeg});
}

void PreAlignCandidates(AlignSet& set, int flags, std::vector<Vec3>& candidates, Xform34& base) {
    candidates.clear();
    if (!set.InitialGuess(candidates, base)) AddOrientationGrid(candidates);
    // With the rotation fixed, start angles would still turn it, so only base itself remains.
    // InitialGuess must run even then, for the centroids and the scale.
    if ((flags & kRotationFixed) && !candidates.empty()) candidates.assign(1, Vec3{0, 0, 0});
}

double RunOptimAlign(const AlignSet& set, Xform34& orientation, double& scale, Vec3& translation, int flags) {
    OptimAlign opt(set, flags, orientation, scale);
    double f;
    if (opt.Count() > 0 && opt.Setup(opt.Count())) {
        opt.Minimize();
        f = opt.Evaluate();
    } else {
        f = opt.Evaluate();
    }
    Xform34 R;
    double s;
    Vec3 t;
    opt.Current(R, s, t);
    // Fixed values keep what the caller passed, and the polarity test below uses those.
    if (opt.RotationFree()) orientation = R;
    if (opt.TranslationFree()) translation = t;
    if (opt.ScaleFree()) scale = s;
    return set.CheckPolarity(orientation, scale, translation) ? f : kAlignRejected;
}

double PreAlignSearch(const RunControl& control, AlignSet& set, int flags, Xform34& R, double& s, Vec3& t,
                      int* candidateCount) {
    std::vector<Vec3> candidates;
    Xform34 base;
    PreAlignCandidates(set, flags, candidates, base);
    if (candidateCount) *candidateCount = int(candidates.size());
    double baseScale = set.scaleEstimate;
    if ((set.missing & kMissingSize) && !set.tripod && baseScale == 0.0) {
        baseScale = 1.0 / set.sizeRatio;
        set.scaleEstimate = baseScale;
    }
    // The hint mask is read only now because InitialGuess may have changed it.
    const SearchInput in{&set, &candidates, base, base.IsIdentity(), baseScale, flags, set.hintMask};
    const int workers = control.Workers();
    const int count = int(candidates.size());
    PreAlignTask task(in, std::max(workers, 1));
    if (workers > 0 && count > 1) {
        // Aims at eight pieces per worker, rounding the piece size up: 1320 candidates on 4
        // workers give pieces of 42.
        const int share = 8 * workers;
        control.RunTask(task, 0, count, (count + share - 1) / share);
    } else if (count > 0) {
        task.Run(0, count, 0);
    }
    return task.TakeBest(R, s, t);
}
