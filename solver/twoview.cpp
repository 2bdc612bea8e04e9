/*
 * Provides the steps shared by solver starts that work from two seed frames. SetUpTwoFrameSeed
 * chooses the frames, field-of-view candidates and lens; FillTwoViewLists then collects the
 * trackers seen in both frames, and the start computes a 3D point for each. PlaceStartPoints
 * copies those points to the trackers, PruneStartPoints can invalidate some of them again, and
 * WriteStartFrame sets the reference camera. The lists refer to trackers by index, so the object's
 * trackers must not be reordered or removed while the lists are in use.
 */
#include "solver/twoview.h"

#include <algorithm>
#include <cmath>

#include "base/strbuf.h"
#include "lens/lensrec.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/shotframetexts.h"
#include "solver/bundlepartials.h"
#include "solver/seedframes.h"
#include "solver/startops.h"

void TwoViewLists::Clear() {
    a.clear();
    b.clear();
    far.clear();
    entry.clear();
    points.clear();
}

// Grows the five lists together, so one index addresses the same point in each of them.
void TwoViewLists::Add(const Vec2& pa, const Vec2& pb, bool isFar, int index) {
    a.push_back(pa);
    b.push_back(pb);
    far.push_back(isFar ? 1 : 0);
    entry.push_back(index);
    points.push_back(Vec3{});
}

StartFovs ChooseStartFovs(const CrankLens& lens, int ref, int oth, bool anyLens, const std::vector<double>& listDeg) {
    StartFovs s;
    const bool hasLocks = !lens.lensLock.empty();
    const bool lockedRef = hasLocks && lens.lensLock[ref] != 0.0;
    const bool lockedOth = hasLocks && lens.lensLock[oth] != 0.0;
    // A focal already established for the reference frame leaves one candidate, for example 90
    // degrees for a factor of 1.
    if (lens.lens_mode == LensMode::Known || lockedRef || (anyLens && lens.anyLensValid != 0)) {
        s.refFocal = lens.sclrat[ref] * lens.gscl;
        s.fovs.push_back(2.0 * std::atan(1.0 / s.refFocal));
        // Without locks the ratio comes from the stored frame values. With locks it is used just
        // when the other frame is locked too; otherwise both views start with the same focal.
        s.q = !hasLocks || lockedOth ? lens.sclrat[oth] / lens.sclrat[ref] : 1.0;
        s.otherFocal = s.refFocal * s.q;
    } else if (lens.lens_mode == LensMode::Guess) {
        s.fovs.push_back(2.0 * std::atan(1.0 / lens.guess));
        s.refFocal = s.otherFocal = lens.guess;
    } else {
        // The focals keep their StartFovs defaults here, as the caller has yet to try the list.
        for (double d : listDeg) s.fovs.push_back(d * M_PI / 180.0);
    }
    s.zoomFree = lens.lens_mode == LensMode::Zoom && !(lockedRef && lockedOth);
    return s;
}

void PrepareStartLens(const CrankLens& lens, int frame, LensRec& rec) {
    LensParams p = lens.lens;
    ParamsAtFrame(lens, frame, p);
    // Terms the solve is to find start at zero, while terms that are held fixed keep their values.
    if (lens.find_quadratic) p.quadratic = 0.0;
    if (lens.find_cubic) p.cubic = 0.0;
    if (lens.find_quartic) p.quartic = 0.0;
    if (lens.find_center) p.centreU = p.centreV = 0.0;
    rec.Assign(p, lens.aspect);
    rec.Prepare();
}

void FillTwoViewLists(const CrankObj& o, const LensRec& rec, int ref, int oth, double f1, double f2,
                      TwoViewLists& out) {
    out.Clear();
    for (int i = 0; i < o.np(); ++i) {
        const TrackerEntry& t = *o.trackers[i];
        const TrackerSample &sa = t.observations[ref], &sb = t.observations[oth];
        if (sa.weight == 0.0f || sb.weight == 0.0f) continue;
        Vec2 ua, ub;
        // Both views share one lens record, but each is undistorted at its own focal.
        rec.Undistort(ua, Vec2{sa.x, sa.y}, f1);
        rec.Undistort(ub, Vec2{sb.x, sb.y}, f2);
        out.Add(ua, ub, t.isFar != 0, i);
    }
}

// The camera looks along negative z and image y points down: (0.5, 0.5) at f = 1 and aspect 2
// gives (0.5, -0.25, -1). The ray is not of unit length.
Vec3 ViewRay(const Vec2& p, double f, double aspect) { return Vec3{p.x / f, -p.y / (f * aspect), -1.0}; }

// When both directions agree the point lies at distance k; the more they differ, the nearer it
// falls.
Vec3 FarStartPoint(const Vec3& u1, const Vec3& w2, double k) {
    return Vec3::Scale(Vec3::Add(Vec3::Unit(u1), Vec3::Unit(w2)), k / 2.0);
}

Vec3 NearStartPoint(const Vec3& u1, const Vec3& t, const Vec3& w2) {
    // s u1 - r w2 = t in the least-squares sense.
    const double a = Vec3::Dot(u1, u1), b = Vec3::Dot(u1, w2), d = Vec3::Dot(w2, w2);
    const double e = Vec3::Dot(u1, t), g = Vec3::Dot(w2, t);
    // Zero for parallel rays, which have no single closest point.
    const double det = a * d - b * b;
    if (det != 0.0) {
        const double s = (e * d - b * g) / det, r = (b * e - a * g) / det;
        const Vec3 p1 = Vec3::Scale(u1, s), p2 = Vec3::Add(t, Vec3::Scale(w2, r));
        const Vec3 m = Vec3::Scale(Vec3::Add(p1, p2), 0.5);
        // The midpoint counts just when it is in front of view 1. Otherwise the point goes along
        // the mean direction, about 200 units away when the rays nearly agree.
        if (m.z < 0.0) return m;
    }
    return Vec3::Scale(Vec3::Add(Vec3::Unit(u1), Vec3::Unit(w2)), 100.0);
}

double StartImageError(const Vec3& P, double f, double aspect, const Vec2& obs) {
    // A point in the camera plane has no projection, so the observation's squared distance from
    // the image centre is used.
    if (P.z == 0.0) return obs.x * obs.x + (obs.y / aspect) * (obs.y / aspect);
    // Reverses ViewRay, so a point on its own ray gives zero error. Dividing dy by the aspect puts
    // it in the same units as dx.
    const double px = f * P.x / -P.z, py = f * aspect * P.y / P.z;
    const double dx = obs.x - px, dy = (obs.y - py) / aspect;
    return dx * dx + dy * dy;
}

// At most half the points may go, and none unless more than 12 exist: n = 12 gives 0, n = 20 gives
// 8, n = 40 gives 20.
int StartPruneLimit(int n) { return std::min(int(std::nearbyint(0.5 * n)), std::max(n - 12, 0)); }

int PruneStartPoints(CrankObj& o, const TwoViewLists& lists, const Vec3* t, double w) {
    struct Cand {
        double score;
        int entry;
    };
    std::vector<Cand> cands;
    // Points beyond four times w are candidates, with the limit capped at 80: w = 10 gives 40, w =
    // 30 gives 80.
    const double reach = std::min(80.0, 4.0 * w);
    const Vec3 tu = t ? Vec3::Unit(*t) : Vec3{};
    for (int i = 0; i < lists.n(); ++i) {
        const TrackerEntry& e = *o.trackers[lists.entry[i]];
        // Far, constrained and linked trackers are exempt.
        if (e.isFar || (e.consMask & 7) != 0 || e.link) continue;
        const Vec3& p = lists.points[i];
        const double len = p.Length();
        if (t && len > 0.0) {
            const double cosA = std::fabs(Vec3::Dot(p, tu) / len);
            if (cosA < 0.1) {
                // Shares one ranking with the lengths below: a cosA of 0.01 scores about 99, like
                // a point 99 units away.
                cands.push_back({1.0 / (cosA + 0.0001), lists.entry[i]});
                continue;
            }
        }
        if (len > reach) cands.push_back({len, lists.entry[i]});
    }
    // The number of candidates that stay in the list and are therefore pruned; when there are too
    // many, the sort makes the highest scores go first.
    const int keep = StartPruneLimit(lists.n());
    if (int(cands.size()) > keep) {
        std::stable_sort(cands.begin(), cands.end(), [](const Cand& x, const Cand& y) { return x.score > y.score; });
        cands.resize(keep);
    }
    for (const Cand& k : cands) {
        // Undoes the marks set by PlaceStartPoints, so pruning has to come after it.
        o.trackers[k.entry]->valid = 0;
        o.trackers[k.entry]->sampleFrame = -1;
    }
    return int(cands.size());
}

bool BeginStartEstimation(const SolveProblem& problem, SolveReport& report, int obj, const char* kind) {
    const CrankObj& o = *problem.objects[obj];
    const char* name = o.name.c_str();
    if (o.np() == 0) {
        SolverLogPrintf(report, "%s: No trackers, please fix or set its solving mode to Disabled", name);
        return false;
    }
    SolverLogPrintf(report, "%s: Beginning %s estimation", name, kind);
    return true;
}

bool SetUpTwoFrameSeed(SolveProblem& problem, const RunControl& control, const SolveOptions& options, Phase& phase,
                       SolveReport& report, int obj, const char* noFrames, bool anyLens,
                       const std::vector<double>& fovList, TwoFrameSeed& seed, StartFovs& fovs, LensRec& rec) {
    CrankObj& o = *problem.objects[obj];
    CrankLens& L = *o.lens;
    const char* name = o.name.c_str();
    int start = 0, end = 0;
    if (!ChooseSeedFrames(problem, control, options, phase, report, obj, start, end)) {
        SolverLogPrintf(report, "%s: %s", name, noFrames);
        return false;
    }
    SolverLogPrintf(report, "%s: Using frames %s and %s for starters", name,
                    StartFrameText(problem, options, obj, start).c_str(),
                    StartFrameText(problem, options, obj, end).c_str());
    int ref = start, oth = end;
    if (!L.lensLock.empty()) {
        // ChooseStartFovs looks at the reference frame's lock first, so a lock on the end frame
        // alone makes that frame the reference.
        if (L.lensLock[end] != 0.0 && L.lensLock[start] == 0.0) std::swap(ref, oth);
        for (int f : {ref, oth})
            if (L.lensLock[f] != 0.0) L.sclrat[f] = L.lensLock[f] / L.gscl;
    }
    seed.control = &control;
    seed.obj = obj;
    seed.ref = ref;
    seed.oth = oth;
    seed.aspect = L.aspect;
    seed.invAspect = 1.0 / L.aspect;
    seed.wld_scale = o.wld_scale;
    fovs = ChooseStartFovs(L, ref, oth, anyLens, fovList);
    seed.zoom = fovs.zoomFree;
    PrepareStartLens(L, ref, rec);
    return true;
}

void PlaceStartPoints(CrankObj& o, const TwoViewLists& lists, int frame) {
    // Trackers that are not in the lists keep their position and valid flag.
    for (int i = 0; i < lists.n(); ++i) {
        TrackerEntry& t = *o.trackers[lists.entry[i]];
        const Vec3& p = lists.points[i];
        t.pos.data[0] = p.x;
        t.pos.data[1] = p.y;
        t.pos.data[2] = p.z;
        t.valid = 1;
        t.sampleFrame = frame;
    }
}

void WriteStartFrame(SolveProblem& problem, int obj, int ref, double focal) {
    CrankObj& o = *problem.objects[obj];
    CrankLens& L = *o.lens;
    const bool zoomFree = L.lens_mode == LensMode::Zoom && (L.lensLock.empty() || L.lensLock[ref] == 0.0);
    // Other cases, such as a known lens or a locked zoom frame, keep their own focal. Here gscl
    // times a ratio of 1 gives exactly the estimate.
    if (L.lens_mode == LensMode::Fixed || L.lens_mode == LensMode::Guess || zoomFree) {
        L.gscl = focal;
        L.sclrat[ref] = 1.0;
    }
    EstablishStartFrame(problem, obj, ref);
}

void EstablishStartFrame(SolveProblem& problem, int obj, int frame) {
    CrankObj& o = *problem.objects[obj];
    o.lens->SetLensValid(frame, 1);
    // The start points are in the reference camera's axes, so its pose must be the identity before
    // ReorientStart runs.
    o.Pc[frame].Zero();
    o.Rc[frame].SetIdentity();
    o.SetCamValid(frame, 1);
    ReorientStart(problem, obj, frame);
}

std::string StartFrameText(const SolveProblem& problem, const SolveOptions& options, int obj, int frame) {
    const CrankObj& o = *problem.objects[obj];
    // An index outside realFrame is shown as it is.
    const int shotFrame = frame >= 0 && frame < int(o.lens->realFrame.size()) ? o.lens->realFrame[frame] : frame;
    StrBuf s;
    FrameNumberTextWithOffset(s, shotFrame, options.Object(obj).frameNumberOffset);
    return s.CStr();
}
