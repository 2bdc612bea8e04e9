/*
 * Reacts to a key being set or moved, either by generating further keys or by re-tracking the
 * frames around it. OnTrackerKeyMoved picks one of the two, with generation first.
 * AutogenerateKeys triangulates the tracker and calls KeyFromSolved at regular spacing, while
 * RetrackAroundKey makes one RetrackRun on each side. Both paths end in TrackerTrackFrame, one
 * frame at a time, so the order of visits matters.
 */
#include "tracking/retrack.h"

#include <mutex>
#include <vector>

#include "scene/quai.h"
#include "shot/views/frameviews.h"
#include "shot/views/map3d.h"
#include "tracking/searchtracker.h"
#include "tracking/trackstep.h"

namespace {

constexpr int kProcessed = 1;

int ShotOf(QuaScene& scene, int t) {
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    return shot;
}

}  // namespace

void RetrackRun(QuaScene& scene, int t, int f, int direction, int slot) {
    const int shot = ShotOf(scene, t);
    if (shot < 0 || shot >= scene.GetShotCount()) return;
    const int first = scene.GetStartFrame(shot), last = scene.GetEndFrame(shot);
    int n = scene.Trackers().GetBlendDistance(t);
    // The key's own frame is not re-tracked: a blend distance of 4 covers three frames.
    for (int g = f + direction; n > 1; g += direction, --n) {
        if (g < first || g > last) return;
        double xy[2] = {0, 0};
        double fom = 0;
        // The first frame that fails a test ends the run, so frames beyond a gap, a disabled
        // stretch or another key keep their track.
        if (!(scene.Trackers().GetTrackAtFrame(t, g, xy, &fom, 1) & kProcessed)) return;
        if (!scene.Trackers().IsEnabledAtFrame(t, g)) return;
        if (scene.Trackers().FindKey(t, g) >= 0) return;
        TrackerTrackFrame(scene, t, g, nullptr, nullptr, slot);
    }
}

void RetrackAroundKey(QuaScene& scene, int t, int f) {
    // Backward first, then forward, on the calling thread whatever the workers: the forward run
    // predicts from frames before the key, which the backward run rewrites, so two runs at once
    // would give results that depend on timing. Each keeps its own pattern-cache slots.
    RetrackRun(scene, t, f, -1, 0);
    RetrackRun(scene, t, f, +1, 2);
}

void KeyFromSolved(QuaScene& scene, int t, int g) {
    const int shot = ShotOf(scene, t);
    double uv[2] = {0, 0};
    // Stays false when the shot is out of range or the projection fails, which is then handled
    // like a pattern outside the frame.
    bool inside = false;
    if (shot >= 0 && shot < scene.GetShotCount() && ProjectSolved(scene, t, g, uv)) {
        double p[2] = {uv[0], uv[1]};
        // The projected point includes the offset, so it is taken off to find where the pattern
        // itself lies. The key below still gets the unshifted uv.
        if (scene.Trackers().IsOffsetOnAtFrame(t, g)) {
            double o[2] = {0, 0};
            scene.Trackers().GetOffsetAtFrame(o, t, g);
            p[0] -= o[0], p[1] -= o[1];
        }
        double size[2] = {0, 0}, rect[4] = {0, 0, 0, 0};
        scene.Trackers().GetSizeAtFrame(size, t, g);
        GetFrameRectNorm(scene, shot, g, rect);
        // Sizes are half extents, so the whole pattern must fit: centre 0.9 with half size 0.15
        // reaches 1.05 and fails against a right edge of 1.
        inside = rect[0] <= p[0] - size[0] && p[0] + size[0] <= rect[2] && rect[1] <= p[1] - size[1] &&
                 p[1] + size[1] <= rect[3];
    }
    {
        // Holds the lock from reading the enabled state to changing it, and releases it before the
        // tracking step.
        std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
        const bool enabled = scene.Trackers().IsEnabledAtFrame(t, g);
        if (inside) {
            if (!enabled) scene.Trackers().SetEnabledFrom(t, g, 1);
            scene.Trackers().SetKey(t, g, uv, 0);
        } else if (enabled) {
            scene.Trackers().SetEnabledFrom(t, g, 0);
        }
    }
    TrackerTrackFrame(scene, t, g, nullptr, nullptr, 0);
}

void AutogenerateKeys(QuaScene& scene, int t) {
    const int c = scene.Trackers().GetKeyEvery(t);
    // A negative spacing from a file would never reach the shot's end.
    if (c <= 0 || scene.Trackers().GetKeyCount(t) < 2) return;
    const int shot = ShotOf(scene, t);
    if (shot < 0 || shot >= scene.GetShotCount()) return;
    const bool wasZwt = scene.Trackers().GetZwt(t) != 0;
    // Zero weighting is switched on just for this call and restored at the end, also when
    // triangulation yields no solved point.
    if (!wasZwt) scene.Trackers().SetZwt(t, 1);
    TriangulateTracker(scene, t);
    if (scene.Trackers().GetSolveStatus(t) == 1) {
        // KeyFromSolved adds keys during the loops below, so the frames are copied first. The
        // loops rely on ascending order.
        std::vector<int> keys;
        const int n = scene.Trackers().GetKeyCount(t);
        for (int i = 0; i < n; ++i) {
            const int k = scene.Trackers().GetKeyFrame(t, i);
            if (scene.Trackers().IsEnabledAtFrame(t, k)) keys.push_back(k);
        }
        const int S = scene.GetStartFrame(shot), E = scene.GetEndFrame(shot);
        if (keys.size() >= 2) {
            // Keys at 8 and 14 in a shot 0 to 20 with spacing 5 give 0 and 5, then 13, then 19.
            // The backward branch gives 20 and 15, then 9, then 3, following the tracker's own
            // direction.
            if (!scene.Trackers().IsBackward(t)) {
                for (int g = S; g < keys.front(); g += c) KeyFromSolved(scene, t, g);
                for (size_t i = 0; i + 1 < keys.size(); ++i)
                    for (int g = keys[i] + c; g < keys[i + 1] && g <= E; g += c) KeyFromSolved(scene, t, g);
                for (int g = keys.back() + c; g <= E; g += c) KeyFromSolved(scene, t, g);
            } else {
                for (int g = E; g > keys.back(); g -= c) KeyFromSolved(scene, t, g);
                for (size_t i = keys.size() - 1; i > 0; --i)
                    for (int g = keys[i] - c; g > keys[i - 1] && g >= S; g -= c) KeyFromSolved(scene, t, g);
                for (int g = keys.front() - c; g >= S; g -= c) KeyFromSolved(scene, t, g);
            }
        }
    }
    if (!wasZwt) scene.Trackers().SetZwt(t, 0);
}

void OnTrackerKeyMoved(QuaScene& scene, int t, int f) {
    if (scene.Trackers().IsLocked(t)) return;
    const auto* app = dynamic_cast<const QuaI*>(&scene);
    // For a scene that is not a QuaI both settings count as off, and the call does nothing.
    const int autogen = app ? app->keyAutogenerate : 0;
    const bool autosmooth = app && app->autoSmooth;
    int obj = -1;
    scene.Trackers().GetObject(obj, t);
    if ((autogen == int(AutogenMode::All) ||
         (autogen == int(AutogenMode::ZeroWeighted) && scene.Trackers().GetZwt(t))) &&
        scene.Trackers().GetKeyCount(t) == 2 && scene.Trackers().GetKeyEvery(t) != 0 &&
        scene.Objects().HasPath(obj, 0)) {
        // Requires exactly two keys, so setting a third or later key does not generate again. The
        // return keeps re-tracking from following generation.
        AutogenerateKeys(scene, t);
        return;
    }
    if (autosmooth && scene.Trackers().GetType(t) == TrackerType::PatternMatch &&
        scene.Trackers().GetBlendDistance(t) != 0)
        RetrackAroundKey(scene, t, f);
}
