/*
 * Turns trackers without a position into solved points. AddTrackers counts the solved frames that
 * see each one and, when the minimum of the pass is met, has it triangulated alone or together
 * with its link on another object. Gather undistorts the observations and stores each as a
 * projection and a weighted world ray; SolveNear finds a point from the projections, FarDirection
 * a direction from the rays. Pegged coordinates replace solved ones afterwards, and Place marks
 * the tracker valid. Poses must be solved first, as frames without camValid contribute nothing.
 */
#include "solver/addtrackers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lens/lensrec.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/bundlepartials.h"
#include "solver/solver360.h"

namespace {

void Mul3(double* y, const double* a, const double* x) {
    for (int i = 0; i < 3; ++i) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}

// World (object) point X to the frame's camera point R X + T.
void FrameTransform(const CrankObj& o, int f, double* R, double* T) {
    const CrankObj* H = o.lens ? o.lens->camObj : nullptr;
    // What Pc means depends on the kind. An object in the world combines its pose with the host
    // camera's, T being the rotated offset between the two positions; a camera's Pc is its own
    // position, so T = -R Pc; in the remaining case Pc already is T.
    if (o.is_object == ObjKind::ObjectInWorld && H) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += H->Rc[f].data[3 * i + k] * o.Rc[f].data[3 * k + j];
                R[3 * i + j] = s;
            }
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = o.Pc[f].data[k] - H->Pc[f].data[k];
        Mul3(T, H->Rc[f].data, d);
    } else {
        std::memcpy(R, o.Rc[f].data, 9 * sizeof(double));
        if (o.is_object == ObjKind::Camera) {
            Mul3(T, R, o.Pc[f].data);
            for (int k = 0; k < 3; ++k) T[k] = -T[k];
        } else {
            std::memcpy(T, o.Pc[f].data, 3 * sizeof(double));
        }
    }
}

// One tracker's observations on the solved frames of its object.
struct Sighting {
    const CrankObj* o;
    const TrackerEntry* t;
};

// Every (undistorted) observation of the sightings at solved frames with a weight.
struct Ray {
    double M[9];  // K R
    double b[3];  // K T
    // u and v are the undistorted image position, w is the sample weight, and e is an extra depth
    // that enters only the vertical equation in SolveNear.
    double u = 0.0, v = 0.0, w = 0.0, e = 0.0, aspect = 1.0;
    double centre[3];  // Pc of the frame
    double dir[3];     // unit world direction of the observation, weighted (far trackers)
};

std::vector<Ray> Gather(const std::vector<Sighting>& list) {
    std::vector<Ray> out;
    for (const Sighting& s : list) {
        const CrankObj& o = *s.o;
        const CrankLens& L = *o.lens;
        LensRec rec(L.aspect);
        bool prepared = false;
        for (int f = 0; f < o.nframe && size_t(f) < s.t->observations.size(); ++f) {
            const TrackerSample& smp = s.t->observations[f];
            if (!o.camValid[f] || smp.weight == 0.0f) continue;
            // One preparation is enough while the distortion is constant; an animated one, except
            // for lens type 1, is prepared again at each frame used.
            if (!prepared || (L.advLensType != 1 && L.hasAnimatedDistortion)) {
                PrepareLensAt(rec, L, f);
                prepared = true;
            }
            const double K = L.sclrat[f] * L.gscl;
            Vec2 un;
            rec.Undistort(un, Vec2{smp.x, smp.y}, K);
            Ray r;
            double R[9], T[3];
            FrameTransform(o, f, R, T);
            // These scales make M X + b equal to (K x, -K aspect y, depth) for a camera looking
            // along -z, so dividing by the third component gives the image position. The camera
            // point (1, 2, -10) with K = 2 and aspect 1.5 becomes (2, -6, 10), hence u = 0.2 and v
            // = -0.6.
            const double sd[3] = {K, -K * L.aspect, -1.0};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) r.M[3 * i + j] = sd[i] * R[3 * i + j];
                r.b[i] = sd[i] * T[i];
            }
            r.u = un.x;
            r.v = un.y;
            r.w = smp.weight;
            r.aspect = L.aspect;
            r.e = L.extraParam ? L.extraParam->ValueAt(f) : 0.0;
            for (int k = 0; k < 3; ++k) r.centre[k] = o.Pc[f].data[k];
            // This undoes the projection: u = 0.2 and v = -0.6 with the same lens give (0.1, 0.2,
            // -1), parallel to (1, 2, -10). The transpose of R then turns the ray into world axes.
            double ray[3] = {un.x / K, -un.y / (K * L.aspect), -1.0};
            const double n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            for (int i = 0; i < 3; ++i) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += R[3 * k + i] * ray[k];
                r.dir[i] = s / n * r.w;
            }
            out.push_back(r);
        }
    }
    return out;
}

// The first frame of a (and b's frame of the same shot frame) where both trackers are seen on
// solved poses; -1 for both when there is none. Each eye is read at its own frame.
int FirstSharedFrame(const CrankObj& a, const TrackerEntry& ta, const CrankObj& b, const TrackerEntry& tb,
                     int* bFrame = nullptr) {
    if (bFrame) *bFrame = -1;
    for (int f = 0; f < a.nframe; ++f) {
        const int g = a.lens->FrameIn(*b.lens, f);
        if (g >= 0 && a.camValid[f] && b.camValid[g] && ta.observations[f].weight != 0.0f &&
            tb.observations[g].weight != 0.0f) {
            if (bFrame) *bFrame = g;
            return f;
        }
    }
    return -1;
}

int FirstSolvedFrame(const CrankObj& o, const TrackerEntry& t) {
    for (int f = 0; f < o.nframe && size_t(f) < t.observations.size(); ++f)
        if (o.camValid[f] && t.observations[f].weight != 0.0f) return f;
    return -1;
}

// The sum of the weighted world rays; false without a ray.
bool FarDirection(const std::vector<Ray>& rays, double* X) {
    if (rays.empty()) return false;
    X[0] = X[1] = X[2] = 0.0;
    for (const Ray& r : rays)
        for (int k = 0; k < 3; ++k) X[k] += r.dir[k];
    return true;
}

// A zero scale or a zero vector leaves X as it is, which avoids a division by zero.
void ScaleTo(double* X, double scale) {
    const double n = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
    if (scale != 0.0 && n > 0.0)
        for (int k = 0; k < 3; ++k) X[k] *= scale / n;
}

// Three weighted linear solves, each reweighted by the depths of the one before. False for
// fewer than four rows, a failed solve, a point behind a camera or beyond ten world scales
// from the centre of the cameras used.
bool SolveNear(const std::vector<Ray>& rays, double scale, double* X) {
    double prev[3] = {0.0, 0.0, 0.0};
    bool behind = false;
    ExtentBox box;
    for (int pass = 0; pass < 3; ++pass) {
        DMatrix N, g, x;
        N.Reshape(3, 3);
        N.Zero();
        g.Reshape(3, 1);
        g.Zero();
        box = ExtentBox();
        behind = false;
        int rows = 0;
        for (const Ray& r : rays) {
            // The first pass has no depths yet, so distant cameras weigh too much in it. Dividing
            // by the depth of the previous solution makes later residuals close to image errors: a
            // ray at depth 50 gets a fiftieth of its weight. The aspect brings horizontal errors
            // to the scale of vertical ones.
            double hw = r.w * r.aspect, vw = r.w;
            if (pass > 0) {
                const double z = r.M[6] * prev[0] + r.M[7] * prev[1] + r.M[8] * prev[2] + r.b[2];
                if (z == 0.0) continue;
                if (r.e != 0.0) {
                    if (z + r.e == 0.0) continue;
                    if (z + r.e < 0.0) behind = true;
                    vw = r.w / (z + r.e);
                } else {
                    vw = r.w / z;
                }
                if (z < 0.0) behind = true;
                hw = r.w * r.aspect / z;
            }
            for (int k = 0; k < 3; ++k) box.Widen(k, r.centre[k]);
            double a0[3], a1[3];
            // Multiplying u = (M0 X + b0) / (M2 X + b2), with M0 and M2 rows of M, by its
            // denominator makes it linear in X: a0 X = c0, the known terms on the right. N and g
            // sum the normal equations of both rows.
            for (int j = 0; j < 3; ++j) {
                a0[j] = hw * (r.M[j] - r.u * r.M[6 + j]);
                a1[j] = vw * (r.M[3 + j] - r.v * r.M[6 + j]);
            }
            const double c0 = -hw * (r.b[0] - r.u * r.b[2]);
            const double c1 = vw * (-(r.b[1] - r.v * r.b[2]) + r.v * r.e);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) N.data[3 * i + j] += a0[i] * a0[j] + a1[i] * a1[j];
                g.data[i] += a0[i] * c0 + a1[i] * c1;
            }
            rows += 2;
        }
        x.Reshape(3, 1);
        // Four rows mean two rays; a single ray would leave the depth open.
        if (rows < 4 || N.SolveSVD(x, g, -1e-6) < 0) return false;
        for (int k = 0; k < 3; ++k) prev[k] = x.data[k];
    }
    // The flag is cleared in each pass, so the verdict comes from the last one, which measures
    // depth at the position found by the second solve.
    if (behind) return false;
    double extent = 0.0, d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        extent = std::max(extent, box.hi[k] - box.lo[k]);
        const double d = prev[k] - 0.5 * (box.hi[k] + box.lo[k]);
        d2 += d * d;
    }
    // When the used centres coincide, the extent is 0 and the distance limit does not apply.
    // Otherwise a world scale of 100 rejects points more than 1000 from the middle of the box.
    if (extent > 0.0 && std::sqrt(d2) > 10.0 * scale) return false;
    std::memcpy(X, prev, sizeof prev);
    return true;
}

void ApplyPegs(const TrackerEntry& t, double* X) {
    for (int k = 0; k < 3; ++k)
        if (t.pegMask & (1 << k)) X[k] = t.cons.data[k];
}

void Place(TrackerEntry& t, const double* X, int sample) {
    for (int k = 0; k < 3; ++k) t.pos.data[k] = X[k];
    t.valid = 1;
    t.sampleFrame = sample;
}

}  // namespace

int FarTrackerFrames(int pass) {
    static const int v[3] = {5, 3, 1};
    return v[std::clamp(pass, 0, 2)];
}

int NearTrackerFrames(int pass) {
    static const int v[3] = {12, 6, 2};
    return v[std::clamp(pass, 0, 2)];
}

bool TriangulateTracker(SolveProblem& problem, int obj, int trk) {
    CrankObj& o = *problem.objects[obj];
    TrackerEntry& t = *o.trackers[trk];
    if (t.disable) return false;
    // With all three coordinates pegged no rays are needed: the tracker takes the pegged position
    // even when no solved frame sees it, and its sampleFrame is then -1.
    if ((t.pegMask & 7) == 7) {
        Place(t, t.cons.data, FirstSolvedFrame(o, t));
        return true;
    }
    const std::vector<Ray> rays = Gather({Sighting{&o, &t}});
    double X[3];
    if (t.isFar) {
        if (!FarDirection(rays, X)) return false;
        // Pegs go in before the scaling here, so they steer the direction while wld_scale still
        // sets the length.
        ApplyPegs(t, X);
        ScaleTo(X, o.wld_scale);
    } else {
        if (!SolveNear(rays, o.wld_scale, X)) return false;
        ApplyPegs(t, X);
    }
    Place(t, X, FirstSolvedFrame(o, t));
    return true;
}

bool TriangulateLinkedPair(SolveProblem& problem, int obj, int trk, int otherObj, int otherTrk) {
    CrankObj& a = *problem.objects[obj];
    CrankObj& b = *problem.objects[otherObj];
    TrackerEntry& ta = *a.trackers[trk];
    TrackerEntry& tb = *b.trackers[otherTrk];
    if (ta.disable || tb.disable) return false;
    int sharedB = -1;
    const int shared = FirstSharedFrame(a, ta, b, tb, &sharedB);
    if ((ta.pegMask & 7) == 7 || (tb.pegMask & 7) == 7) {
        const DMat31& at = (ta.pegMask & 7) == 7 ? ta.cons : tb.cons;
        Place(ta, at.data, shared);
        Place(tb, at.data, sharedB);
        return true;
    }
    // Rays from both objects are pooled, including those of solved frames on which only one of the
    // two trackers is seen.
    const std::vector<Ray> rays = Gather({Sighting{&a, &ta}, Sighting{&b, &tb}});
    double X[3];
    if (ta.isFar) {
        if (!FarDirection(rays, X)) return false;
        ScaleTo(X, a.wld_scale);
    } else {
        if (!SolveNear(rays, a.wld_scale, X)) return false;
        // Where both trackers peg the same axis, the value of the second stands because it is
        // written last.
        ApplyPegs(ta, X);
        ApplyPegs(tb, X);
    }
    Place(ta, X, shared);
    Place(tb, X, sharedB);
    return true;
}

int AddTrackers(SolveProblem& problem, int obj, int pass, int budget) {
    CrankObj& o = *problem.objects[obj];
    o.justAddedPt.reserve(1000);
    o.justAddedPt.clear();
    if (o.ignore || o.nframe < FarTrackerFrames(pass)) return 0;
    const bool joint = o.seed_mode == SolveMode::Stereo || (o.stereo != 0 && o.seed_mode == SolveMode::Refine);
    const bool hasHolds = !o.at_hold.empty();
    int count = 0;
    bool stopped = false;
    for (int i = 0; i < o.np(); ++i) {
        TrackerEntry& t = *o.trackers[i];
        if (t.valid) continue;
        const bool linkedAway = t.link_o >= 0 && t.link_o != obj && t.link;
        if (joint) {
            if (t.isXTarget) continue;
            if (linkedAway && t.link_o < problem.nobject() && problem.objects[t.link_o]) {
                CrankObj& b = *problem.objects[t.link_o];
                const int j = b.TrackerPosition(t.link->tracker);
                if (j < 0) continue;
                int shared = 0;
                for (int f = 0; f < o.nframe; ++f) {
                    const int g = o.lens->FrameIn(*b.lens, f);
                    if (g >= 0 && o.camValid[f] && b.camValid[g] && t.observations[f].weight != 0.0f &&
                        t.link->observations[g].weight != 0.0f && (o.freeze.empty() || !o.freeze[f]))
                        ++shared;
                }
                if (shared < NearTrackerFrames(pass)) continue;
                if (TriangulateLinkedPair(problem, obj, i, t.link_o, j)) {
                    o.justAddedPt.push_back(&t);
                    b.justAddedPt.push_back(t.link);
                    ++count;
                }
                // Placed or not, a pair does not go on to the single-object path, which would set
                // the position on one side only.
                continue;
            }
        }
        // Links into another object are brought in by the link activation instead.
        if (linkedAway && (problem.enable_constraints || o.seed_mode == SolveMode::Indirectly)) continue;
        int seen = 0;
        for (int f = 0; f < o.nframe && size_t(f) < t.observations.size(); ++f) {
            if (!o.camValid[f] || t.observations[f].weight == 0.0f) continue;
            // Hold frames do not count towards the minimum of a near tracker, though Gather still
            // takes their rays once that minimum is met.
            if (!t.isFar && hasHolds && o.at_hold[f]) continue;
            ++seen;
        }
        if (seen >= (t.isFar ? FarTrackerFrames(pass) : NearTrackerFrames(pass))) {
            const bool ok = o.lens->isVR ? TriangulateTracker360(problem, obj, i) : TriangulateTracker(problem, obj, i);
            if (ok) {
                o.justAddedPt.push_back(&t);
                ++count;
            }
        }
        // With 10 trackers and a budget of 3, a third success at index 6 returns -3 because
        // trackers remain, while one at index 9 returns 3.
        if (budget != 0 && count >= budget) {
            stopped = i + 1 < o.np();
            break;
        }
    }
    return stopped ? -count : count;
}
