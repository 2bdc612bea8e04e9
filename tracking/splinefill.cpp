/*
 * Computes positions for the frames of a tracker's interpolated ranges from its keys instead of
 * from image searches. Fill gathers the sorted enabled keys, has FindRange bound the range around
 * the frame and look up an anchor for each side, then interpolates through these knots and writes
 * the result to the tracker's stored track. Backward trackers read the on/off keys in the opposite
 * direction, hence the two branches of FindRange. Anchors may come from stored track positions, so
 * a fill depends on what its neighbours hold at that moment.
 */
#include "tracking/splinefill.h"

#include <algorithm>
#include <vector>

#include "base/spline.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "tracking/trackstep.h"

namespace {

constexpr int kStored = 1;

// The tracker's keys at frames where it is enabled, positions raw, in frame order.
struct SplineKeyList {
    // Entry i of each array describes the same key, and frames must be ascending because Find is a
    // binary search.
    std::vector<int> frames;
    std::vector<double> x, y;

    // With frames 10, 20, 30, Find(20) gives 1, while Find(15) lands on 20 and gives -1.
    int Find(int f) const {
        const auto it = std::lower_bound(frames.begin(), frames.end(), f);
        return it != frames.end() && *it == f ? int(it - frames.begin()) : -1;
    }
};

SplineKeyList KeysOf(QuaScene& scene, int t) {
    SplineKeyList k;
    const int n = scene.Trackers().GetKeyCount(t);
    for (int i = 0; i < n; ++i) {
        const int f = scene.Trackers().GetKeyFrame(t, i);
        // Keys on disabled frames are left out, so they neither bend the curve nor serve as key
        // anchors.
        if (!scene.Trackers().IsEnabledAtFrame(t, f)) continue;
        double xy[2] = {0, 0};
        scene.Trackers().GetKeyPos(xy, t, i, 1);
        k.frames.push_back(f), k.x.push_back(xy[0]), k.y.push_back(xy[1]);
    }
    // Keys from files may be out of order; the lookups need them sorted.
    std::vector<size_t> order(k.frames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indices lets the three arrays be rearranged together: frames 30, 10, 20 give the
    // order 1, 2, 0. Stability keeps equal frames in key order, so Find returns the earlier key.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return k.frames[a] < k.frames[b]; });
    SplineKeyList sorted;
    for (size_t i : order) sorted.frames.push_back(k.frames[i]), sorted.x.push_back(k.x[i]), sorted.y.push_back(k.y[i]);
    return sorted;
}

struct Anchor {
    bool found = false;
    int frame = 0;
    double x = 0, y = 0;
};

// The first frame from `from` towards `to` (inclusive) with a key or a valid tracked position.
Anchor FindAnchor(QuaScene& scene, int t, const SplineKeyList& k, int from, int to) {
    Anchor a;
    const int dir = to >= from ? 1 : -1;
    for (int g = from; dir > 0 ? g <= to : g >= to; g += dir) {
        const int i = k.Find(g);
        // A key outranks the tracked position stored for the same frame.
        if (i >= 0) return {true, g, k.x[size_t(i)], k.y[size_t(i)]};
        double xy[2] = {0, 0};
        double fom = 0;
        if (scene.Trackers().GetTrackAtFrame(t, g, xy, &fom, 1) & kHistValid) return {true, g, xy[0], xy[1]};
    }
    return a;
}

// Both start and end are inclusive; lead and trail are further knots that shape the curve towards
// its ends.
struct Range {
    int start = 0, end = -1;
    Anchor lead, trail;
};

Range FindRange(QuaScene& scene, int t, const EnaKeyList& L, const SplineKeyList& k, int f, int S, int E,
                bool backward) {
    Range r;
    auto on = [&](int i) { return i >= 0 && i < L.count && L.IsKeyOn(i); };
    if (!backward) {
        // Going forward, a key's state holds from its frame until the next key, and adjoining on
        // keys count as one range. With on at 10, off at 20 and f = 15, the range is 10 to 19 and
        // the trail search starts at 20.
        int i = L.FindAtOrBefore(f);
        while (i > 0 && on(i - 1)) --i;
        r.start = i >= 0 ? L.GetKeyFrame(i) : f;
        r.lead = FindAnchor(scene, t, k, std::min(r.start - 1, E), S);
        int j = L.FindAtOrAfter(f);
        while (j >= 0 && on(j)) ++j;
        if (j >= 0 && j < L.count) {
            const int kf = L.GetKeyFrame(j);
            r.end = kf - 1;
            r.trail = FindAnchor(scene, t, k, std::max(kf, S), E);
        } else {
            // No off key follows, so the range is open and ends at the next position key after f
            // or, without one, at f itself.
            const auto next = std::upper_bound(k.frames.begin(), k.frames.end(), f);
            r.end = next != k.frames.end() ? *next : f;
        }
    } else {
        // Going backward, a key's state holds from its frame down towards the previous key. With
        // on at 20, off at 10 and f = 15, the range is 11 to 20 and the lead search starts at 10.
        int j = L.FindAtOrAfter(f);
        while (j >= 0 && j + 1 < L.count && on(j + 1)) ++j;
        r.end = j >= 0 ? L.GetKeyFrame(j) : f;
        r.trail = FindAnchor(scene, t, k, std::max(r.end + 1, S), E);
        int i = L.FindAtOrBefore(f);
        while (i >= 0 && on(i)) --i;
        if (i >= 0) {
            const int jf = L.GetKeyFrame(i);
            r.start = jf + 1;
            r.lead = FindAnchor(scene, t, k, std::min(jf, E), S);
        } else {
            // The open range mirrored: it starts at the last position key before f, or at f.
            const auto prev = std::lower_bound(k.frames.begin(), k.frames.end(), f);
            r.start = prev != k.frames.begin() ? *(prev - 1) : f;
        }
    }
    return r;
}

void Fill(QuaScene& scene, int t, int f, int mode, int depth) {
    EnaKeyList L(static_cast<const Scene&>(scene), tables::kTrackers, t, trackerattr::kInterpolated);
    if (L.count == 0) return;
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    const int S = scene.GetStartFrame(shot), E = scene.GetEndFrame(shot);
    const bool backward = scene.Trackers().IsBackward(t) != 0;
    const SplineKeyList k = KeysOf(scene, t);
    if (!L.GetStateAt(f, backward)) {
        // Outside every range: the ranges whose anchor f may be follow the change.
        if (mode != int(SplineFillMode::Range) || depth > 0) return;
        // Each neighbour is tested as on before the call, and the depth check above stops any
        // further spread.
        if (f - 1 >= S && L.GetStateAt(f - 1, backward)) Fill(scene, t, f - 1, mode, depth + 1);
        if (f + 1 <= E && L.GetStateAt(f + 1, backward)) Fill(scene, t, f + 1, mode, depth + 1);
        return;
    }
    const Range r = FindRange(scene, t, L, k, f, S, E, backward);
    std::vector<double> fx, px, py;
    if (r.lead.found) fx.push_back(r.lead.frame), px.push_back(r.lead.x), py.push_back(r.lead.y);
    for (size_t i = 0; i < k.frames.size(); ++i)
        if (k.frames[i] >= r.start && k.frames[i] <= r.end)
            fx.push_back(k.frames[i]), px.push_back(k.x[i]), py.push_back(k.y[i]);
    if (r.trail.found) fx.push_back(r.trail.frame), px.push_back(r.trail.x), py.push_back(r.trail.y);
    const int n = int(fx.size());
    std::vector<double> x2(size_t(std::max(n, 1))), y2(size_t(std::max(n, 1)));
    // The spline is used from three knots on; one or two fall back to linear interpolation, and
    // none gives zeros.
    if (n >= 3) {
        SplineSetup(fx.data(), px.data(), n, x2.data());
        SplineSetup(fx.data(), py.data(), n, y2.data());
    }
    auto at = [&](int g, double* xy) {
        if (n >= 3) {
            xy[0] = SplineEval(fx.data(), px.data(), x2.data(), n, g);
            xy[1] = SplineEval(fx.data(), py.data(), y2.data(), n, g);
        } else if (n >= 1) {
            xy[0] = LinearInterp(fx.data(), px.data(), n, g);
            xy[1] = LinearInterp(fx.data(), py.data(), n, g);
        } else {
            xy[0] = xy[1] = 0;
        }
    };
    // Ranges from files may reach past the shot: only its frames are written.
    const int from = mode == int(SplineFillMode::Frame) ? f : std::max(r.start, S);
    const int to = mode == int(SplineFillMode::Frame) ? f : std::min(r.end, E);
    for (int g = from; g <= to; ++g) {
        double xy[2] = {0, 0};
        // A disabled frame gets the bare stored status and a zero position, replacing whatever was
        // there.
        int status = kStored;
        if (scene.Trackers().IsEnabledAtFrame(t, g)) {
            // A keyed frame takes the key's exact position rather than the curve's value, and
            // stays marked as keyed.
            const int i = k.Find(g);
            if (i >= 0) {
                xy[0] = k.x[size_t(i)], xy[1] = k.y[size_t(i)];
                status = int(TrackStatus::Keyed);
            } else {
                at(g, xy);
                status = int(TrackStatus::Tracked);
            }
        }
        scene.Trackers().SetTrackAtFrame(t, g, status, xy, 0.0, 1);
    }
}

}  // namespace

void UpdateSplineFill(QuaScene& scene, int t, int f, int mode) { Fill(scene, t, f, mode, 0); }
