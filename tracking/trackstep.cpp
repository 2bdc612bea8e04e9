/*
 * Decides what happens to one tracker at one frame and writes the result into its history. The
 * step tests the cases in a fixed order, and the first that applies stores a status and returns; a
 * pattern search runs when none does. A search compares a reference frame with a predicted
 * position, and the result may be blended with a second search against the key on the other side.
 * Positions are stored without the tracker's offset, so predictions have it removed before they
 * are used.
 */
#include "tracking/trackstep.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "phases/passthruphase.h"
#include "scene/quai.h"
#include "shot/views/frameviews.h"
#include "tracking/prediction.h"
#include "tracking/searchrequest.h"
#include "tracking/searchtracker.h"
#include "tracking/splinefill.h"
#include "tracking/trackerhooks.h"

namespace {

// Sizes and search sizes are half extents in normalised units: beyond this (twice the frame)
// a stored value is damaged, as is one that is negative or not finite.
constexpr double kSizeLimit = 4.0;

// Zero and exactly 4.0 pass; the finite test comes first because a NaN would pass both
// comparisons.
bool UsableSize(const double* wh) {
    for (int k = 0; k < 2; ++k)
        if (!std::isfinite(wh[k]) || wh[k] < 0 || wh[k] > kSizeLimit) return false;
    return true;
}

// These types search from a key frame; for the others FindReferenceFrame takes the nearest tracked
// frame and ignores its ahead argument.
bool UsesKeyReference(TrackerType type) {
    return type == TrackerType::PatternMatch || type == TrackerType::Planar || type == TrackerType::PeltaPlanar;
}

// The mutex is recursive, so a caller that already holds the tracking lock on this thread can
// store without blocking itself.
void Store(QuaScene& scene, int t, int f, int status, double x, double y, double fom) {
    std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
    const double xy[2] = {x, y};
    scene.Trackers().SetTrackAtFrame(t, f, status, xy, fom, 1);
}

void Store(QuaScene& scene, int t, int f, TrackStatus status, double x, double y, double fom) {
    Store(scene, t, f, int(status), x, y, fom);
}

// The raw position at a reference frame: its key when it has one, else its history.
Vec2 RawAt(QuaScene& scene, int t, int h) {
    double xy[2] = {0, 0};
    if (scene.Trackers().FindKey(t, h) >= 0)
        scene.Trackers().GetKeyPosAtFrame(xy, t, h, 1);
    else
        scene.Trackers().GetPosAtFrame(xy, t, h, 1);
    return Vec2{xy[0], xy[1]};
}

// The rectangle starts inside out, so one that was never filled makes LeavesImage answer true for
// a pattern of ordinary size.
struct FrameGeometry {
    int width = 0, height = 0;
    double rect[4] = {1e30, 1e30, -1e30, -1e30};
};

FrameGeometry GeometryAt(QuaScene& scene, int shot, int f, const TrackGeomCache* geom) {
    FrameGeometry g;
    // The cache holds one width and height for both of its shots, but a separate frame rectangle
    // for the second one.
    if (geom) {
        g.width = geom->width, g.height = geom->height;
        const double* r = shot == geom->secondShot && shot >= 0 ? geom->secondFrameRect : geom->frameRect;
        for (int k = 0; k < 4; ++k) g.rect[k] = r[k];
    } else {
        scene.GetImageSize(shot, g.width, g.height);
        GetFrameRectNorm(scene, shot, f, g.rect);
    }
    return g;
}

// The pattern around p of half size s leaves the frame rectangle, with a 1.5 pixel margin.
bool LeavesImage(const FrameGeometry& g, const Vec2& p, const double* s) {
    if (g.width < 1 || g.height < 1) return true;
    // The frame is two units across, so a pixel is 2 / width and 1.5 pixels are 3 / width:
    // 0.0015625 at a width of 1920.
    const double m = 3.0 / g.width, k = 3.0 / g.height;
    return g.rect[0] + m > p.x - s[0] || p.x + s[0] > g.rect[2] - m || g.rect[1] + k > p.y - s[1] ||
           p.y + s[1] > g.rect[3] - k;
}

Vec2 WithoutOffset(QuaScene& scene, int t, int f, Vec2 p) {
    if (scene.Trackers().IsOffsetOnAtFrame(t, f)) {
        double o[2] = {0, 0};
        scene.Trackers().GetOffsetAtFrame(o, t, f);
        p.x -= o[0], p.y -= o[1];
    }
    return p;
}

// Runs after the status is stored, and outside the step's own lock scopes, so the new 3-D position
// is estimated from the updated track.
int Finish(QuaScene& scene, int t, int result) {
    if (scene.Trackers().GetZwt(t)) TriangulateTracker(scene, t);
    return result;
}

int Finish(QuaScene& scene, int t, TrackStatus result) { return Finish(scene, t, int(result)); }

}  // namespace

int FindReferenceFrame(QuaScene& scene, int t, int f, int ahead) {
    if (!UsesKeyReference(scene.Trackers().GetType(t))) return FindNearestTrackedFrame(scene, t, f);
    // A backward tracker has its reference on the later side, and ahead swaps the side. With keys
    // at 10, 20 and 30 and f at 20, a forward tracker gets 20, or 30 with ahead; a backward one
    // gets 20, or 10 with ahead.
    const bool later = (scene.Trackers().IsBackward(t) != 0) != (ahead != 0);
    const int n = scene.Trackers().GetKeyCount(t);
    int best = -1;
    for (int i = 0; i < n; ++i) {
        const int k = scene.Trackers().GetKeyFrame(t, i);
        // The key at f itself counts for the reference, not for the key on the other side.
        if (later ? (ahead ? k > f : k >= f) && (best < 0 || k < best)
                  : (ahead ? k < f : k <= f) && (best < 0 || k > best))
            best = k;
    }
    return best;
}

int TrackerPredictedOutside(QuaScene& scene, int t, int f) {
    Vec2 p;
    // Without a finite prediction there is nothing to judge, so the answer is 0, not outside.
    if (!PredictTrackerPosition(scene, t, f, p) || !std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
    p = WithoutOffset(scene, t, f, p);
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    double size[2] = {0, 0};
    scene.Trackers().GetSizeAtFrame(size, t, f);
    return LeavesImage(GeometryAt(scene, shot, f, nullptr), p, size) ? 1 : 0;
}

void TrackerClearTrackAt(QuaScene& scene, int t, int f) { Store(scene, t, f, 0, 0, 0, 0); }

void TriangulateTracker(QuaScene& scene, int t) {
    // Does nothing for a scene that is not the application object or when the setting is zero or
    // negative.
    auto* app = dynamic_cast<QuaI*>(&scene);
    if (!app || app->zeroWeightedCalc <= 0) return;
    std::unique_ptr<PassThruPhase> phase(NewPassThruPhase(app));
    if (phase) phase->TriangulateTracker(t);
}

int TrackerTrackFrame(QuaScene& scene, int t, int f, unsigned* keyCounter, TrackGeomCache* geom, int slot) {
    // A locked tracker keeps its history: the stored status is returned and nothing is written.
    if (scene.Trackers().IsLocked(t)) return scene.Trackers().GetStatusAtFrame(t, f);
    const TrackerType type = scene.Trackers().GetType(t);
    if (IsPlanarType(type)) return GetPlanarTrackerHooks(scene).PlanarTrackFrame(scene, t, f, keyCounter);
    if (scene.Trackers().IsSplineFillAt(t, f)) {
        int status = 0;
        {
            // The fill and the read share one hold, so the status returned is the one this fill
            // left at f.
            std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
            UpdateSplineFill(scene, t, f, int(SplineFillMode::Frame));
            status = scene.Trackers().GetStatusAtFrame(t, f);
        }
        return Finish(scene, t, status);
    }
    // Tested before the key, so a key on a disabled frame gives Off, not Keyed.
    if (!scene.Trackers().IsEnabledAtFrame(t, f)) {
        Store(scene, t, f, TrackStatus::Off, 0, 0, 0);
        return Finish(scene, t, TrackStatus::Off);
    }
    if (scene.Trackers().FindKey(t, f) >= 0) {
        const Vec2 k = RawAt(scene, t, f);
        Store(scene, t, f, TrackStatus::Keyed, k.x, k.y, 0);
        return Finish(scene, t, TrackStatus::Keyed);
    }
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    double size[2] = {0, 0}, search[2] = {0, 0};
    scene.Trackers().GetSizeAtFrame(size, t, f);
    scene.Trackers().GetSearchSizeAtFrame(search, t, f);
    const int h = FindReferenceFrame(scene, t, f, 0);
    Vec2 predicted;
    const int predictedOk = PredictTrackerPosition(scene, t, f, predicted);
    // The shot index is checked here because the geometry and filter queries below use it
    // unchecked.
    if (!predictedOk || h < 0 || !std::isfinite(predicted.x) || !std::isfinite(predicted.y) || shot < 0 ||
        shot >= scene.GetShotCount() || !UsableSize(size) || !UsableSize(search)) {
        Store(scene, t, f, TrackStatus::Lost, 0, 0, 0);
        return Finish(scene, t, TrackStatus::Lost);
    }
    const Vec2 ref = RawAt(scene, t, h);
    // The reference position is raw, so the offset comes off the prediction to put both in the
    // same terms.
    predicted = WithoutOffset(scene, t, f, predicted);
    const FrameGeometry g = GeometryAt(scene, shot, f, geom);
    if (!scene.Trackers().GetCliffhanger(t) && LeavesImage(g, predicted, size)) {
        {
            // Enabling is switched off from f onward, not just at f. The cliffhanger flag skips
            // this whole test.
            std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
            scene.Trackers().SetEnabledFrom(t, f, 0);
        }
        Store(scene, t, f, TrackStatus::Off, 0, 0, 0);
        return Finish(scene, t, TrackStatus::Off);
    }

    TrackSearchRequest r;
    r.tracker = t;
    r.type = type;
    r.lightingInvariant = scene.GetLightInvariant(shot);
    r.filterMode = scene.GetSupvFilterMode(shot);
    r.filterSize = TrackFilterSize(scene.GetSupvFilterSize(shot));
    r.frame = f;
    r.shot = shot;
    r.width = g.width, r.height = g.height;
    r.refFrame = h;
    r.refPos = ref;
    r.predicted = predicted;
    r.size.Set(size[0], size[1]);
    r.searchSize.Set(search[0], search[1]);
    r.slot = slot;
    r.channel = TrackImageChannel(scene.Trackers().GetImageChannel(t));
    r.geom = geom;
    Vec2 p;
    double fom = 0;
    const int D = SearchTrackerPattern(scene, r, p, fom);
    // A negative or unknown code is not a position.
    if (D != 1 && D != 2) {
        Store(scene, t, f, TrackStatus::Lost, 0, 0, 0);
        return Finish(scene, t, TrackStatus::Lost);
    }

    const int E = scene.Trackers().GetBlendDistance(t);
    const int I = E != 0 && type == TrackerType::PatternMatch ? FindReferenceFrame(scene, t, f, 1) : -1;
    if (I >= 0 && std::abs(f - I) <= E &&
        scene.Trackers().IsOffsetOnAtFrame(t, I) == scene.Trackers().IsOffsetOnAtFrame(t, f)) {
        const double w = D == 2 ? 0.0 : double(std::abs(f - I)) / double(std::min(std::abs(I - h), E + 1));
        TrackSearchRequest second = r;
        second.refFrame = I;
        second.refPos = RawAt(scene, t, I);
        // The second reference pattern uses the next cache slot, so a caller must leave slot + 1
        // free as well.
        second.slot = slot + 1;
        Vec2 p2;
        double fom2 = 0;
        // Only a second match off the border is blended in; otherwise the first result stands
        // alone.
        if (SearchTrackerPattern(scene, second, p2, fom2) == 1) {
            p.Set((p.x - p2.x) * w + p2.x, (p.y - p2.y) * w + p2.y);
            fom = (fom - fom2) * w + fom2;
        }
    }

    const int N = scene.Trackers().GetKeyEvery(t);
    // With h at 10 and N at 8, a forward tracker gets a new key at frame 18, which then becomes
    // the reference for the frames after it.
    if (N != 0 && std::abs(f - h) >= N) {
        {
            // The history entry and the key are written under one hold, so no other holder of the
            // lock sees one without the other.
            std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
            const double xy[2] = {p.x, p.y};
            scene.Trackers().SetTrackAtFrame(t, f, int(TrackStatus::Keyed), xy, 0.0, 1);
            scene.Trackers().SetKey(t, f, xy, 1);
        }
        if (keyCounter) ++*keyCounter;
        return Finish(scene, t, TrackStatus::Keyed);
    }
    const TrackStatus status = (D & 2) != 0 ? TrackStatus::OnBorder : TrackStatus::Tracked;
    Store(scene, t, f, status, p.x, p.y, fom);
    return Finish(scene, t, status);
}
