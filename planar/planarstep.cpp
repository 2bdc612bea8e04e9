/*
 * Tracks one frame of a planar tracker and stores the outcome. TrackPlanarFrame settles locked,
 * disabled and keyed frames first; otherwise it builds a context and runs the imported, 3D or 2D
 * fit. A usable fit is stored as a plain track or, far enough from the reference key, as a new
 * key. Results go through StoreTrack under the scene's tracker lock, and Finish comes last because
 * it may triangulate from what was stored.
 */
#include "planar/planarstep.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "planar/importedtrack.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarfits.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/quascene.h"
#include "tracking/trackstep.h"

namespace {

void StoreTrack(QuaScene& sc, int t, int f, PlanarStatus status, const double* xy, double fom,
                const PlanarQuad* corners) {
    // The mutex must be recursive, because the key and further-frame branches of TrackPlanarFrame
    // already hold it when they call this. A null corners leaves the stored corner set as it was.
    std::lock_guard<std::recursive_mutex> hold(sc.trackerLock);
    sc.Trackers().SetTrackAtFrame(t, f, int(status), xy, fom, 1);
    if (corners) PlanarSetCornerSet(sc, t, f, corners->c);
}

void StoreNotTracked(QuaScene& sc, int t, int f) {
    const double zero[2] = {0, 0};
    StoreTrack(sc, t, f, PlanarStatus::NotTracked, zero, 0.0, nullptr);
}

int Finish(QuaScene& sc, int t, PlanarStatus result) {
    if (sc.Trackers().GetZwt(t)) TriangulateTracker(sc, t);
    return int(result);
}

double ShotAspect(QuaScene& sc, int t) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    const double a = shot >= 0 ? sc.Shots().GetAspect(shot) : 1.0;
    // The comparison also turns a NaN aspect into 1.
    return a > 0.0 ? a : 1.0;
}

bool Finite(const PlanarQuad& q) {
    for (const auto& c : q.c)
        for (double v : c)
            if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

// Turns the four keyed points into a corner set. A perspective tracker gets the corners of a
// fitted pose; if the fit fails or is not finite, the keyed points are used with z = 1 and
// perspective false. Only a key that is not finite makes it return false.
bool KeyedCornersToCornerSet(const QuaScene& sc, int t, int f, double aspect, PlanarQuad* out, bool* perspective) {
    QuadPoint k[4];
    for (int i = 0; i < 4; ++i) {
        double xy[2];
        PlanarGetCornerKey(sc, t, i, f, xy);
        if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) return false;
        k[i] = {xy[0], xy[1]};
    }
    *perspective = false;
    if (PlanarIsPerspectivePlanar(sc, t)) {
        const PoseResult r = PlanarPoseFromCorners(k, aspect);
        if (r.status != PoseStatus::Failed) {
            *out = r.pose.Corners(aspect);
            if (Finite(*out)) {
                *perspective = true;
                return true;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        out->c[i][0] = k[i].x;
        out->c[i][1] = k[i].y;
        out->c[i][2] = 1.0;
    }
    return true;
}

bool PlanarTrackExistsAt(const QuaScene& sc, int t, int f) {
    if (!TrackerIsPlanar(sc, t)) return false;
    if (!(sc.Trackers().GetStatusAtFrame(t, f) & kHistValid)) return false;
    double cs[4][3];
    bool persp = false;
    PlanarGetCornerSet(sc, t, f, cs, &persp, nullptr);
    // A first corner of three zeros counts as no stored set. A flat set has z = 1, so a corner at
    // the picture centre still counts as a track.
    return cs[0][0] != 0.0 || cs[0][1] != 0.0 || cs[0][2] != 0.0;
}

int TrackPlanarFrame(QuaScene& sc, int t, int f, unsigned* keyCounter) {
    if (sc.Trackers().IsLocked(t)) return sc.Trackers().GetStatusAtFrame(t, f);
    if (!sc.Trackers().IsEnabledAtFrame(t, f)) {
        StoreNotTracked(sc, t, f);
        return Finish(sc, t, PlanarStatus::NotTracked);
    }
    const bool imported = sc.Trackers().GetType(t) == TrackerType::PeltaPlanar;
    double hot[2];
    PlanarGetHotSpot(sc, t, hot);
    // A keyed frame is never fitted: the user's corners are the result, with a figure of 0.
    if (PlanarHasCornerKey(sc, t, f)) {
        PlanarQuad q;
        bool persp = false;
        if (!KeyedCornersToCornerSet(sc, t, f, ShotAspect(sc, t), &q, &persp)) {
            StoreNotTracked(sc, t, f);
            return Finish(sc, t, PlanarStatus::NotTracked);
        }
        // The stored position is the hot spot mapped through the corner set with its own divide;
        // Predict3D relies on this when it measures the offset to the centre.
        const QuadPoint p = QuadMap(hot[0], hot[1], q, persp);
        const double xy[2] = {p.x, p.y};
        StoreTrack(sc, t, f, PlanarStatus::TrackedKeyed, xy, 0.0, &q);
        return Finish(sc, t, PlanarStatus::TrackedKeyed);
    }
    ImportedTrackEngine& engine = GetImportedTrackEngine();
    // Nothing can track an imported track without its engine: leave it as loaded.
    if (imported && engine.Empty()) return sc.Trackers().GetStatusAtFrame(t, f);

    PlanarTrackContext ctx(sc, t);
    double fom = 0.0;
    bool ok = false;
    int matrixFrame = -1;
    double matrix[9] = {};
    ImportedTrackResult result;
    if (imported)
        ok = TrackImportedFrame(ctx, f, engine, &fom, &matrixFrame, matrix, &result);
    else if (ctx.perspective)
        ok = PlanarFit3D(ctx, f, &fom);
    else
        ok = PlanarFit2D(ctx, f, &fom);
    if (ok && imported) {
        if (result.valid) {
            ctx.fitted = result.corners;
            ctx.trackedPosition[0] = result.position[0];
            ctx.trackedPosition[1] = result.position[1];
        }
        // Both writes happen under one lock. The result's matrices come second, so they win if
        // matrixFrame is among them.
        std::lock_guard<std::recursive_mutex> hold(sc.trackerLock);
        if (matrixFrame >= 0) PlanarSetMatrix(sc, t, matrixFrame, matrix);
        for (const auto& [g, m] : result.matrices)
            if (m.present) PlanarSetMatrix(sc, t, g, m.m);
    }
    // Nothing non-finite may be stored as a track, since later frames predict from it.
    ok = ok && std::isfinite(ctx.trackedPosition[0]) && std::isfinite(ctx.trackedPosition[1]) && std::isfinite(fom) &&
         Finite(ctx.fitted);
    if (!ok) {
        if (imported && ctx.searchLeftImage) sc.Trackers().SetEnabledFrom(t, f, 0);
        StoreNotTracked(sc, t, f);
        return Finish(sc, t, PlanarStatus::NotTracked);
    }
    const int n = sc.Trackers().GetKeyEvery(t);
    const int k = PlanarReferenceKeyFrame(sc, t, f);
    PlanarStatus status = PlanarStatus::Tracked;
    // With n = 15 and the reference key at 10, frame 25 becomes a key. Without keys k is -1, so
    // the distance is f + 1. The 64-bit difference cannot overflow, and n = 0 turns automatic keys
    // off.
    if (n != 0 && std::abs(int64_t(f) - k) >= n) {
        status = PlanarStatus::TrackedKeyed;
        std::lock_guard<std::recursive_mutex> hold(sc.trackerLock);
        StoreTrack(sc, t, f, status, ctx.trackedPosition, 0.0, &ctx.fitted);
        for (int c = 0; c < 4; ++c) {
            // Corner keys hold only x and y, so perspective corners are divided by z first.
            const QuadPoint p = HomogToPoint(ctx.fitted.c[c], ctx.perspective);
            const double xy[2] = {p.x, p.y};
            PlanarSetCornerKey(sc, t, c, f, xy);
        }
        if (keyCounter) ++*keyCounter;
    } else {
        StoreTrack(sc, t, f, status, ctx.trackedPosition, fom, &ctx.fitted);
    }
    // Only an imported track can fill further. Its other frames are overwritten just where they
    // already hold a valid track, and they take this frame's figure.
    if (!result.further.empty()) {
        std::lock_guard<std::recursive_mutex> hold(sc.trackerLock);
        for (const auto& [g, e] : result.further)
            if (sc.Trackers().GetStatusAtFrame(t, g) & kHistValid)
                StoreTrack(sc, t, g, PlanarStatus::Tracked, e.position, fom, &e.corners);
        status = PlanarStatus::Tracked;
    }
    return Finish(sc, t, status);
}
