/*
 * Edits the keys and tracked corner sets that the scene holds for its trackers. An edit that
 * starts from an existing frame reads that frame's corners and hot spot, works out one shift in
 * picture coordinates, and only then writes keys, so a failed read leaves the keys as they were.
 * Boxes built here number their corners row by row: 0 and 1 at the low y, 2 and 3 at the high y.
 * The add, delete and query commands branch between planar trackers, keyed by four corners, and
 * others, keyed by one position. Search-area prediction and the imported re-solve each build a
 * temporary tracking context.
 */
#include "planar/planarkeys.h"

#include <cmath>
#include <map>
#include <mutex>

#include "base/vec3.h"
#include "planar/importedtrack.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarops.h"
#include "planar/planarpose.h"
#include "planar/planarquad.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "tracking/prediction.h"

namespace {

constexpr int T = tables::kTrackers;
constexpr int kLuma = 4;
constexpr int kMotionHandHeld = 1;
constexpr int kLensZoom = 2;
constexpr int kPrefRotationSmooth = 220;
constexpr int kPrefRotationHandHeld = 222;
constexpr int kPrefScaleFixed = 223;
constexpr int kPrefScaleZoom = 224;
constexpr int kPrefAspect = 225;
constexpr int kBackwardReach = 9999;
constexpr int kForwardReach = 10001;

// One corner set in two forms: quad with its perspective flag is what QuadMap takes, while image
// holds the picture positions that get shifted and written as keys.
struct Corners {
    PlanarQuad quad{};
    bool perspective = false;
    QuadPoint image[4] = {};
};

// The frame's corner set and image positions; false when any is not finite.
bool ReadCorners(const QuaScene& sc, int t, int f, Corners* out) {
    double cs[4][3], img[4][2];
    PlanarGetCornerSet(sc, t, f, cs, &out->perspective, img);
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) out->quad.c[k][i] = cs[k][i];
        out->image[k] = {img[k][0], img[k][1]};
        // A false return can leave the set partly filled, so callers give up without using it.
        if (!std::isfinite(img[k][0]) || !std::isfinite(img[k][1])) return false;
    }
    return true;
}

// The hot spot is stored relative to the pattern, so it has to be mapped through the corner set of
// the frame in question to give a picture position.
QuadPoint HotSpotOn(const QuaScene& sc, int t, const Corners& c) {
    double hot[2];
    PlanarGetHotSpot(sc, t, hot);
    return QuadMap(hot[0], hot[1], c.quad, c.perspective);
}

void KeyCorners(QuaScene& sc, int t, int f, const QuadPoint* c) {
    for (int k = 0; k < 4; ++k) {
        const double xy[2] = {c[k].x, c[k].y};
        PlanarSetCornerKey(sc, t, k, f, xy);
    }
}

// Falls back to 1 for a tracker without a shot and for an aspect that is zero, negative or NaN, so
// callers can multiply and divide by the result.
double ShotAspect(const QuaScene& sc, int t) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    const double a = shot >= 0 ? sc.Shots().GetAspect(shot) : 1.0;
    return a > 0.0 ? a : 1.0;
}

// The fallback serves only when there is no preferences object; a stored value is used as it is,
// zero included.
double PrefOr(int id, double fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetDouble(id) : fallback;
}

bool Tracked(const QuaScene& sc, int t, int f) { return sc.Trackers().GetStatusAtFrame(t, f) & kHistValid; }

}  // namespace

void PlanarSetUp2D(QuaScene& sc, int t, const double* centre, double h, int f) {
    if (sc.Trackers().IsLocked(t)) return;
    SetPlanar2DAllMotions(sc, t);
    PlanarSetChannel(sc, t, kLuma);
    sc.SetI(f, T, t, trackerattr::kReferenceFrame);
    const KeyChannel keys(2, static_cast<const Scene*>(&sc), T, t, trackerattr::kCornerKeys);
    // Existing corner keys are kept, so setting a tracker up again changes its motions, channel,
    // reference frame and limits but not its shape. Only the first corner's channel is looked at,
    // as KeyCorners writes all four together.
    if (keys.GetKeyCount() == 0) {
        const double x = centre[0], y = centre[1];
        // Both picture axes run from -1 to 1, so a square needs its y half size scaled by the
        // aspect: h = 0.1 at aspect 1.5 gives 0.1 across and 0.15 down.
        const double ha = float(h * ShotAspect(sc, t));
        const QuadPoint c[4] = {{x - h, y - ha}, {x + h, y - ha}, {x - h, y + ha}, {x + h, y + ha}};
        KeyCorners(sc, t, f, c);
    }
    int shot = -1, obj = -1;
    sc.Trackers().GetShot(shot, t);
    sc.Trackers().GetObject(obj, t);
    const bool handHeld = shot >= 0 && sc.Shots().GetMotionKind(shot) == kMotionHandHeld;
    const bool zoom = obj >= 0 && sc.Objects().GetLensMode(obj) == kLensZoom;
    const double rotation = handHeld ? PrefOr(kPrefRotationHandHeld, 0.04363323129985824)
                                     : PrefOr(kPrefRotationSmooth, 0.017453292519943295);
    const double scale = zoom ? PrefOr(kPrefScaleZoom, 0.025) : PrefOr(kPrefScaleFixed, 0.005);
    PlanarSetLimits(sc, t, rotation, scale, PrefOr(kPrefAspect, 0.01));
}

void PlanarTurnCorners(QuaScene& sc, int t, int mode) {
    // Neighbour swaps (offsets within a block of four) giving each mode's new order.
    static constexpr int kSwaps[3][3] = {{1, 0, 2}, {0, 2, 1}, {0, 2, -1}};
    if (mode < 0 || mode > 2 || sc.Trackers().IsLocked(t)) return;
    // Each swap exchanges an attribute with the next one. Mode 0 takes (0, 1, 2, 3) by swap 1 to
    // (0, 2, 1, 3), by swap 0 to (2, 0, 1, 3) and by swap 2 to (2, 0, 3, 1). The three blocks get
    // the same swaps so that keys, search region and tracked sets keep matching corner numbers; -1
    // pads the shorter list.
    for (int base : {trackerattr::kCornerKeys, trackerattr::kSearchKeys, trackerattr::kCornerSets})
        for (int s : kSwaps[mode])
            if (s >= 0) sc.Trackers().SwapAttributes(t, base + s);
}

// Everything is read from frame s before anything is written at k, so s and k may be the same
// frame.
void PlanarKeyFromPosition(QuaScene& sc, int t, int s, int k, const double* position) {
    Corners c;
    if (!ReadCorners(sc, t, s, &c)) return;
    const QuadPoint h = HotSpotOn(sc, t, c);
    double key[2] = {h.x, h.y};
    QuadPoint moved[4];
    for (int i = 0; i < 4; ++i) moved[i] = c.image[i];
    if (position) {
        // All corners take the hot spot's shift, which keeps the shape: a hot spot at (0.1, 0.2)
        // sent to (0.3, 0.1) moves each corner by (0.2, -0.1).
        for (QuadPoint& m : moved) m = {m.x + position[0] - h.x, m.y + position[1] - h.y};
        key[0] = position[0];
        key[1] = position[1];
    }
    KeyCorners(sc, t, k, moved);
    sc.Trackers().SetKey(t, k, key, 1);
}

bool TrackerKeyedAt(const QuaScene& sc, int t, int f) {
    return TrackerIsPlanar(sc, t) ? PlanarHasCornerKey(sc, t, f) : sc.Trackers().FindKey(t, f) >= 0;
}

bool TrackerDeleteKeyAt(QuaScene& sc, int t, int f) {
    if (TrackerIsPlanar(sc, t)) return PlanarDeleteCornerKeys(sc, t, f) != 0;
    const int k = sc.Trackers().FindKey(t, f);
    if (k < 0) return false;
    sc.Trackers().DeleteKey(t, k);
    return true;
}

void TrackerAddKeyAt(QuaScene& sc, int t, int f, const double* position) {
    const bool planar = TrackerIsPlanar(sc, t);
    if (Tracked(sc, t, f)) {
        if (planar) return PlanarKeyFromPosition(sc, t, f, f, position);
        double xy[2] = {0, 0};
        if (position)
            xy[0] = position[0], xy[1] = position[1];
        else
            sc.Trackers().GetPosAtFrame(xy, t, f, 1);
        return sc.Trackers().SetKey(t, f, xy, 1);
    }
    // Enabling comes first and stays in force even when a planar tracker has no tracked frame to
    // copy corners from and so gets no key.
    sc.Trackers().SetEnabledFrom(t, f, 1);
    if (planar) {
        const int s = FindNearestTrackedFrame(sc, t, f);
        if (s >= 0) PlanarKeyFromPosition(sc, t, s, f, position);
        return;
    }
    double xy[2] = {0, 0};
    if (position) {
        xy[0] = position[0], xy[1] = position[1];
    } else {
        Vec2 p;
        // Without a prediction the key is still set, at (0, 0).
        if (PredictTrackerPosition(sc, t, f, p)) xy[0] = p.x, xy[1] = p.y;
    }
    sc.Trackers().SetKey(t, f, xy, 1);
}

bool PlanarMovePattern(QuaScene& sc, int t, int f, const double* p, bool region) {
    int s = f;
    // The pattern starts from its own corners where f is keyed; the search region, or an unkeyed
    // frame, starts from the nearest tracked frame.
    if (region || !PlanarHasCornerKey(sc, t, f)) s = FindNearestTrackedFrame(sc, t, f);
    if (s < 0) return false;
    Corners c;
    if (!ReadCorners(sc, t, s, &c)) return false;
    const QuadPoint h = HotSpotOn(sc, t, c);
    const double dx = p[0] - h.x, dy = p[1] - h.y;
    QuadPoint moved[4];
    for (int k = 0; k < 4; ++k) moved[k] = {c.image[k].x + dx, c.image[k].y + dy};
    if (region) {
        double size[2];
        sc.Trackers().GetSearchSizeAtFrame(size, t, f);
        double x0 = moved[0].x, y0 = moved[0].y, x1 = x0, y1 = y0;
        for (const QuadPoint& m : moved) {
            x0 = std::fmin(x0, m.x), x1 = std::fmax(x1, m.x);
            y0 = std::fmin(y0, m.y), y1 = std::fmax(y1, m.y);
        }
        // The region is the shifted pattern's bounding box grown by half the search size on each
        // side: x from -0.1 to 0.1 with a width of 0.2 becomes -0.2 to 0.2.
        x0 -= size[0] / 2, x1 += size[0] / 2, y0 -= size[1] / 2, y1 += size[1] / 2;
        const double box[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (int k = 0; k < 4; ++k) PlanarSetSearchRegionKey(sc, t, k, f, box[k]);
        return true;
    }
    if (PlanarIsPerspectivePlanar(sc, t)) {
        const double a = ShotAspect(sc, t);
        // A perspective pattern is moved through its pose: the pose is solved from the unshifted
        // corners, its centre is shifted in picture coordinates, and the corners are projected
        // again. The y is divided by the aspect to return to the pose's working coordinates. A
        // failed pose returns before any key is written.
        PoseResult r = PlanarPoseFromCorners(c.image, a);
        if (r.status == PoseStatus::Failed) return false;
        const QuadPoint centre = WorkingToPicture({r.pose.X(), r.pose.Y()}, a);
        r.pose.v[0] = centre.x + dx;
        r.pose.v[1] = (centre.y + dy) / a;
        QuadPoint projected[4];
        r.pose.Corners(a, projected);
        KeyCorners(sc, t, f, projected);
        return true;
    }
    KeyCorners(sc, t, f, moved);
    if (sc.Trackers().GetType(t) == TrackerType::PeltaPlanar) sc.Trackers().SetKey(t, f, p, 1);
    return true;
}

bool PlanarSearchAreaCorners(QuaScene& sc, int t, int f, double corners[4][2]) {
    if (PlanarHasSearchRegionKey(sc, t, f)) {
        for (int k = 0; k < 4; ++k) PlanarGetSearchRegionKey(sc, t, k, f, corners[k]);
        return true;
    }
    PlanarTrackContext context(sc, t);
    PlanarPose start;
    // Either prediction is run for the search box it leaves in the context; the start pose is not
    // used further.
    const bool ok = PlanarIsPerspectivePlanar(sc, t) ? context.Predict3D(f, &start) : context.Predict2D(f);
    if (!ok) return false;
    const double* b = context.searchBox;
    const double box[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}};
    for (int k = 0; k < 4; ++k) corners[k][0] = box[k][0], corners[k][1] = box[k][1];
    return true;
}

void ResolveImportedTrack(QuaScene& sc, int t, int k) {
    if (sc.Trackers().GetType(t) != TrackerType::PeltaPlanar || !PlanarHasCornerKey(sc, t, k)) return;
    std::map<int, ImportedMatrix> matrices;
    const auto take = [&](int g) {
        ImportedMatrix m;
        PlanarGetMatrix(sc, t, g, m.m);
        if (!PlanarMatrixPresent(m.m)) return false;
        m.present = true;
        matrices[g] = m;
        return true;
    };
    // Collects matrices from k back to just after the previous corner key, then forward up to and
    // including the next one. With keys at 10, 20 and 30 and k = 20 that is frames 11 to 30. Frame
    // 0, an untracked frame or one without a matrix ends the walk in that direction.
    for (int g = k; g >= k - kBackwardReach; --g) {
        if (g == 0 || !Tracked(sc, t, g)) break;
        if (g != k && PlanarHasCornerKey(sc, t, g)) break;
        if (!take(g)) break;
    }
    for (int g = k + 1; g <= k + kForwardReach; ++g) {
        if (g == 0 || !Tracked(sc, t, g)) break;
        const bool last = PlanarHasCornerKey(sc, t, g) || g == k + kForwardReach;
        if (!take(g) || last) break;
    }
    PlanarTrackContext context(sc, t);
    const ImportedTrackResult result = GetImportedTrackEngine().Resolve(context, matrices);
    if (!result.valid) return;
    // The lock is taken after the engine has finished, so it covers only the writing.
    std::lock_guard<std::recursive_mutex> hold(sc.trackerLock);
    for (const auto& [g, entry] : result.further) {
        double xy[2], fom = 0;
        const int status = sc.Trackers().GetTrackAtFrame(t, g, xy, &fom, 1);
        // Only frames that are still tracked are rewritten; they keep their status and figure of
        // merit and get a new position and corner set.
        if (!(status & kHistValid)) continue;
        sc.Trackers().SetTrackAtFrame(t, g, status, entry.position, fom, 1);
        PlanarSetCornerSet(sc, t, g, entry.corners.c);
    }
}
