/*
 * Estimates where a tracker should be at a frame, from the most specific source available down to
 * the nearest tracked position. PredictTrackerPosition tries the projected solved point first,
 * then the method of the shot's motion mode, and ends with FindNearestTrackedFrame when those give
 * nothing. The helpers look towards the side the tracker comes from: earlier frames for a forward
 * tracker, later ones for a backward tracker. Nothing here writes to the track, so results depend
 * on which frames have been tracked before the call.
 */
#include "tracking/prediction.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "numerics/dmatrix.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "shot/views/map3d.h"
#include "tracking/searchtracker.h"

namespace {

constexpr int kPrefStayAlive = 78;
constexpr int kValid = 4;
constexpr int kMaxSamples = 8;
constexpr double kDropBelow = -1e-6;  // singular values up to 1e-6 times the largest

// Tests the valid bit of the frame's track status. The position is written only on success and may
// be null when just the test is wanted.
bool ValidAt(QuaScene& scene, int t, int f, Vec2* position) {
    double xy[2] = {0, 0};
    double fom = 0;
    if (!(scene.Trackers().GetTrackAtFrame(t, f, xy, &fom, 0) & kValid)) return false;
    if (position) position->Set(xy[0], xy[1]);
    return true;
}

// The greatest gap in frames over which an old position may still be used; both callers treat 0 as
// no limit.
int StayAlive() { return GetPrefs().GetInt(kPrefStayAlive); }

// Least squares of rows A against the targets bx and by; false when either solve fails.
bool Solve(const DMatrix& A, const DMatrix& bx, const DMatrix& by, DMatrix& x, DMatrix& y) {
    // Both coordinates share the same rows, so one matrix serves two independent solves.
    x.Resize(A.cols, 1);
    y.Resize(A.cols, 1);
    return A.SolveSVD(x, bx, kDropBelow) >= 0 && A.SolveSVD(y, by, kDropBelow) >= 0;
}

}  // namespace

int FindNearestTrackedFrame(QuaScene& scene, int t, int f) {
    const TrackerType type = scene.Trackers().GetType(t);
    // A planar tracker's own track is the planar tracker's; until it answers, none is there.
    if (!IsPlanarType(type) && scene.Trackers().FindKey(t, f) >= 0 && scene.Trackers().IsEnabledAtFrame(t, f)) return f;
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    const int first = scene.GetStartFrame(shot), last = scene.GetEndFrame(shot);
    // A forward tracker has its history at lower frames, so it steps by -1; a backward one steps
    // by +1.
    const int step = scene.Trackers().IsBackward(t) ? 1 : -1;
    auto walk = [&](int dir) {
        // Starts next to f, not at f, and skips over invalid frames until the shot ends.
        for (int g = f + dir; g >= first && g <= last; g += dir)
            if (ValidAt(scene, t, g, nullptr)) return g;
        return -1;
    };
    int d = walk(step);
    if (d < 0 && IsPlanarType(type)) d = walk(-step);
    return d;
}

int PredictFromNeighbours(QuaScene& scene, int t, int f, Vec2& position) {
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    // Only the directly adjacent frame will do: without a valid position of t there, the
    // prediction fails.
    const int r = scene.Trackers().IsBackward(t) ? f + 1 : f - 1;
    Vec2 P;
    if (r < scene.GetStartFrame(shot) || r > scene.GetEndFrame(shot) || !ValidAt(scene, t, r, &P)) return 0;
    int obj = -1;
    scene.Trackers().GetObject(obj, t);
    std::vector<Vec2> from, to;
    const int count = scene.Trackers().GetObjectTrackerCount(obj);
    for (int i = 0; i < count; ++i) {
        int u = -1;
        scene.Trackers().GetObjectTracker(u, obj, i);
        Vec2 a, b;
        // A neighbour counts only with valid positions at both frames, as each pair describes one
        // movement from r to f.
        if (u == t || u < 0 || !ValidAt(scene, u, r, &a) || !ValidAt(scene, u, f, &b)) continue;
        from.push_back(a);
        to.push_back(b);
    }
    if (from.empty()) return 0;
    const int n = int(from.size());
    // An affine map has three unknowns per coordinate, so it needs three pairs. With fewer, or
    // when the solve fails, the mean shift below is used.
    if (n >= 3) {
        DMatrix A, bx, by, cx, cy;
        A.Resize(n, 3), bx.Resize(n, 1), by.Resize(n, 1);
        for (int i = 0; i < n; ++i) {
            double* row = A.ElemPtr(i, 0);
            row[0] = from[size_t(i)].x, row[1] = from[size_t(i)].y, row[2] = 1;
            *bx.ElemPtr(i, 0) = to[size_t(i)].x;
            *by.ElemPtr(i, 0) = to[size_t(i)].y;
        }
        if (Solve(A, bx, by, cx, cy)) {
            const double* a = cx.ElemPtr(0);
            const double* d = cy.ElemPtr(0);
            position.Set(a[0] * P.x + a[1] * P.y + a[2], d[0] * P.x + d[1] * P.y + d[2]);
            return 1;
        }
    }
    // Neighbours that moved by 0.02 and 0.04 in x shift P from x = 0.10 to 0.13.
    Vec2 mean{0, 0};
    for (int i = 0; i < n; ++i)
        mean.x += to[size_t(i)].x - from[size_t(i)].x, mean.y += to[size_t(i)].y - from[size_t(i)].y;
    position.Set(P.x + mean.x / n, P.y + mean.y / n);
    return 1;
}

int PredictByExtrapolation(QuaScene& scene, int t, int f, Vec2& position) {
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    const int first = scene.GetStartFrame(shot), last = scene.GetEndFrame(shot);
    const int dir = scene.Trackers().IsBackward(t) ? 1 : -1;
    const int stay = StayAlive();
    std::vector<double> ts;
    std::vector<Vec2> ps;
    // Collects the nearest samples first. Gaps are skipped, so the eight samples may span more
    // than eight frames.
    for (int g = f + dir; g >= first && g <= last && int(ts.size()) < kMaxSamples; g += dir) {
        Vec2 p;
        if (!ValidAt(scene, t, g, &p)) continue;
        // The limit applies only to the first sample: with a limit of 5, a nearest position 6
        // frames away gives no prediction, but once one is accepted, later ones may lie further
        // off.
        if (ts.empty() && stay != 0 && stay < std::abs(g - f)) break;
        // Time is measured from f and scaled down, so f itself is 0 and a sample four frames
        // earlier is -0.5.
        ts.push_back((g - f) / 8.0);
        ps.push_back(p);
    }
    if (ts.empty()) return 0;
    if (ts.size() == 1) {
        position = ps[0];
        return 1;
    }
    // Two samples: a third row pulls the quadratic term to 0, a straight line.
    const int n = int(ts.size()) + (ts.size() == 2 ? 1 : 0);
    DMatrix A, bx, by, cx, cy;
    A.Resize(n, 3), bx.Resize(n, 1), by.Resize(n, 1);
    for (int i = 0; i < n; ++i) {
        double* row = A.ElemPtr(i, 0);
        if (i < int(ts.size())) {
            const double u = ts[size_t(i)];
            row[0] = u * u, row[1] = u, row[2] = 1;
            *bx.ElemPtr(i, 0) = ps[size_t(i)].x;
            *by.ElemPtr(i, 0) = ps[size_t(i)].y;
        } else {
            // Asks for a quadratic coefficient of 0. Samples x = 0.30 at f - 1 and 0.28 at f - 2
            // then give slope 0.16 and the value 0.32 at f.
            row[0] = 1, row[1] = 0, row[2] = 0;
            *bx.ElemPtr(i, 0) = 0;
            *by.ElemPtr(i, 0) = 0;
        }
    }
    // If the fit fails, the nearest sample stands in for it, and the call still counts as a
    // success.
    if (!Solve(A, bx, by, cx, cy)) {
        position = ps[0];
        return 1;
    }
    // At time 0 the quadratic and linear terms vanish, so the constant term is the prediction. The
    // clamp stops a steep fit from running far outside the image.
    position.Set(std::clamp(*cx.ElemPtr(2), -2.0, 2.0), std::clamp(*cy.ElemPtr(2), -2.0, 2.0));
    return 1;
}

int PredictTrackerPosition(QuaScene& scene, int t, int f, Vec2& position) {
    position.Set(0, 0);
    int obj = -1, shot = -1;
    scene.Trackers().GetObject(obj, t);
    scene.Trackers().GetShot(shot, t);
    // A scene that is not a QuaI gives null, and the solved-point branch is then skipped.
    const QuaI* app = dynamic_cast<const QuaI*>(&scene);
    // Where the object's solved path has no pose at f, projecting would go through whatever the
    // path holds there; the motion model predicts instead.
    if (app && app->searchFromSolved && scene.Trackers().GetSolveStatus(t) == 1 && !scene.Trackers().HasOffsetKeys(t) &&
        !scene.SubtreeHasLiveVorl(obj) &&
        (!scene.Objects().HasPath(obj, 0) || scene.Objects().GetPathStatusAt(obj, f, 0) != 0)) {
        double uv[2] = {0, 0};
        if (ProjectSolved(scene, t, f, uv)) {
            position.Set(uv[0], uv[1]);
            return 1;
        }
    }
    // A mode that finds nothing breaks out to the nearest-frame search below; modes without a
    // case, such as HandHeld, go there directly.
    switch (scene.GetMotionKind(shot)) {
    case int(TrackingMode::FollowOthers):
        if (PredictFromNeighbours(scene, t, f, position)) return 1;
        break;
    case int(TrackingMode::ExistingTrack):
        if (ValidAt(scene, t, f, &position)) return 1;
        break;
    case int(TrackingMode::Smooth): {
        double xy[2] = {0, 0};
        // A key at f is used as it stands and takes precedence over any extrapolation.
        if (scene.Trackers().FindKey(t, f) >= 0) {
            scene.Trackers().GetKeyPosAtFrame(xy, t, f, 0);
            position.Set(xy[0], xy[1]);
            return 1;
        }
        if (PredictByExtrapolation(scene, t, f, position)) return 1;
        break;
    }
    default: break;
    }
    const int d = FindNearestTrackedFrame(scene, t, f);
    if (d < 0) {
        position.Set(0, 0);
        return 0;
    }
    double xy[2] = {0, 0};
    scene.Trackers().GetPosAtFrame(xy, t, d, 0);
    position.Set(xy[0], xy[1]);
    // The shot attribute narrows the limit to one frame; otherwise the preference decides.
    const int e = scene.GetAttr106(shot) ? 1 : StayAlive();
    // The position stays set even when it is too far away to count: with e = 1 and d = f - 2 the
    // result is 0, yet position holds the value from d.
    return e == 0 || std::abs(d - f) <= e ? 1 : 0;
}
