/*
 * Rates each frame of a shot by how many trackers carry over to the next one, and samples the
 * image colour under trackers. For the rating, near and far trackers are counted separately, and
 * hold frames and tripod solves are judged by the far count, others by the near count. For the
 * colours, one frame image is loaded and shared by the tasks, which write separate output entries.
 */
#include "tracking/trackercolours.h"

#include <algorithm>
#include <cmath>

#include "image/imgbuffer.h"
#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "shot/sources/shotframes.h"
#include "shot/views/map3d.h"
#include "tracking/searchtracker.h"

namespace {

constexpr int kValid = 4;
constexpr int kLensModeZoom = 2;
constexpr int kHoldFlag = 0x100;
constexpr int kSafeCountPref = 46;

// One flag per frame up to last: the hold bit of the path locks, less the transition frames
// at each end of a run that does not touch the shot's start or end.
std::vector<char> GetHoldFrames(QuaScene& sc, int obj, int first, int last) {
    std::vector<char> hold(size_t(last + 1), 0);
    const int transition = sc.GetTransition(obj);
    for (int f = first; f <= last;) {
        if (!(sc.GetPathLockFlags(obj, f) & kHoldFlag)) {
            ++f;
            continue;
        }
        int e = f;
        while (e + 1 <= last && (sc.GetPathLockFlags(obj, e + 1) & kHoldFlag)) ++e;
        int a = f, b = e;
        // A run of 10 to 20 with a transition of 3 keeps 13 to 17; an end that touches the shot's
        // own end is not trimmed. A run of 10 to 14 would become 13 to 11, and the loop below
        // marks nothing.
        if (f > first) a = f + transition;
        if (e < last) b = e - transition;
        for (int k = std::max(a, f); k <= std::min(b, e); ++k) hold[size_t(k)] = 1;
        f = e + 1;
    }
    return hold;
}

int RawHistoryStatus(QuaScene& sc, int t, int f) {
    SnHist h;
    sc.GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
    return h.status;
}

}  // namespace

void GetTrackerCountThresholds(QuaScene& sc, int object, int& midNear, int& lowNear, int& midFar, int& lowFar) {
    const SolveMode mode = sc.GetSolveMode(object);
    switch (mode) {
    case SolveMode::Tripod:
    case SolveMode::RefineTripod: lowNear = lowFar = 2, midNear = midFar = 3; return;
    case SolveMode::IndividualMocap: lowNear = lowFar = 0, midNear = midFar = 1; return;
    case SolveMode::VorlTrack: lowNear = lowFar = midNear = midFar = 0; return;
    default: break;
    }
    // A value outside the enumeration gets fixed limits, the same for near and far, without asking
    // for the camera.
    if (int(mode) < 0 || int(mode) > int(SolveMode::VorlTrack)) {
        lowNear = lowFar = 4, midNear = midFar = 6;
        return;
    }
    int cam = object;
    sc.GetCamera(cam);
    lowNear = 4;
    midNear = sc.GetLensMode(cam) == kLensModeZoom ? 7 : 6;
    lowFar = 2;
    midFar = 3;
}

void ComputeTrackerCountColors(QuaI& app, int first, int last, const int palette[5], IntVec& out) {
    int obj = -1, shot = -1;
    app.GetActiveObject(obj);
    app.GetActiveShot(shot);
    const int s = app.GetStartFrame(shot), e = app.GetEndFrame(shot);
    out.count = 0;
    if (e < 0 || e < s) return;
    const int a = std::clamp(first, s, e);
    // The band runs one frame past last if the shot has it. The sum is done in 64 bits so that the
    // largest int as last does not overflow.
    const int b = int(std::clamp<int64_t>(int64_t(last) + 1, s, e));
    out.Resize(b + 1);
    for (int f = 0; f <= b; ++f) out[f] = palette[0];
    if (b < a) return;

    const std::vector<char> hold = GetHoldFrames(app, obj, s, e);
    std::vector<int> nearCount(size_t(e + 1), 0), farCount(size_t(e + 1), 0);
    const int n = app.GetObjectTrackerCount(obj);
    for (int i = 0; i < n; ++i) {
        int t = -1;
        app.GetObjectTracker(t, obj, i);
        if (app.GetZwt(t)) continue;
        std::vector<int>& count = app.IsFar(t) ? farCount : nearCount;
        const int u = app.Count(tables::kTrackers, t, trackerattr::kHistory);
        if (u <= 0) continue;
        IntVec ranges;
        app.GetEnabledRanges(t, a, std::min(b, u - 1), ranges);
        for (int r = 0; r + 1 < ranges.Count(); r += 2) {
            // The stop is exclusive and capped at e, so k + 1 stays within the shot. A tracker
            // valid on frames 10 to 14 is counted on 10 to 13, the steps it spans.
            const int stop = std::min(e, ranges[r + 1]);
            for (int k = std::max(ranges[r], 0); k < stop; ++k)
                if ((RawHistoryStatus(app, t, k) & kValid) && (RawHistoryStatus(app, t, k + 1) & kValid))
                    ++count[size_t(k)];
        }
    }

    const int safe = shotreads::PrefInt(kSafeCountPref);
    int midNear = 0, lowNear = 0, midFar = 0, lowFar = 0;
    GetTrackerCountThresholds(app, obj, midNear, lowNear, midFar, lowFar);
    const SolveMode mode = app.GetSolveMode(obj);
    const bool tripod = mode == SolveMode::Tripod || mode == SolveMode::RefineTripod;
    for (int f = a; f <= b; ++f) {
        const bool useFar = hold[size_t(f)] || tripod;
        const int c = useFar ? farCount[size_t(f)] : nearCount[size_t(f)];
        const int low = useFar ? lowFar : lowNear, mid = useFar ? midFar : midNear;
        // The limits are tested from low upwards. With low 4, mid 6 and a safe count of 10, 3
        // trackers are TooFew, 5 Marginal, 8 Enough and 10 Safe. If safe is not above mid, Enough
        // never occurs.
        TrackerCountBand band = TrackerCountBand::Safe;
        if (c < low)
            band = TrackerCountBand::TooFew;
        else if (c < mid)
            band = TrackerCountBand::Marginal;
        else if (c < safe)
            band = TrackerCountBand::Enough;
        out[f] = palette[int(band)];
    }
    // The last frame has no step of its own.
    if (b == e && a < b) out[b] = out[b - 1];
}

int GetTrackerColorAtFrame(QuaScene& sc, int t, int frame, double* rgb, int use3d, ImgBuffer* image) {
    const TrackerType type = sc.GetType(t);
    if (type == TrackerType::Planar || type == TrackerType::PeltaPlanar)
        return sc.TrackerHooks().PlanarAverageColor(sc, t, frame, rgb) ? 1 : 0;

    double uv[2] = {0.0, 0.0};
    const int solved = sc.GetSolveStatus(t);
    // A tracker with neither a solution nor a seed falls back to its tracked 2D position, even
    // with use3d.
    if (use3d && (solved != 0 || sc.GetSeed(t))) {
        Vec3 world;
        const bool have =
            solved != 0 ? sc.GetSolvedWorldPos(t, frame, world) : sc.GetSeedWorldPos(t, frame, world) != 0;
        if (!have) return 0;
        int cam = -1;
        sc.Trackers().GetObject(cam, t);
        Map3DUV map(&sc);
        map.Setup(Xform34(), frame, cam);
        if (!map.Project(world, uv)) return 0;
    } else {
        if (!(sc.GetStatusAtFrame(t, frame) & kValid)) return 0;
        sc.GetPosAtFrame(uv, t, frame, 0);
    }

    int activeShot = -1;
    sc.GetActiveShot(activeShot);
    int w = 0, h = 0;
    sc.GetImageSize(activeShot, w, h);
    // Maps -1..1 to pixel indices whose centres lie half a pixel in: with w = 100, a u of 0.21
    // gives 60.5 - 0.5 = 60.
    const double fx = std::nearbyint((uv[0] + 1.0) * 0.5 * w - 0.5);
    const double fy = std::nearbyint((uv[1] + 1.0) * 0.5 * h - 0.5);
    // Written as a negated test so that a NaN fails it too; it must come before the conversion to
    // int.
    if (!(std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9)) return 0;  // non-finite positions from a file
    const int px = int(fx), py = int(fy);
    // Clips the box to the image: px = 0 leaves columns 0 and 1, while px = -5 leaves x1 below x0
    // and gives no colour.
    const int x0 = std::max(0, px - 1), x1 = std::min(w - 1, px + 1);
    const int y0 = std::max(0, py - 1), y1 = std::min(h - 1, py + 1);
    if (x1 < x0 || y1 < y0) return 0;

    ImgBuffer* img = image;
    if (!img) {
        int shot = -1;
        sc.Trackers().GetShot(shot, t);
        img = GetFrameImage(sc, shot, frame);
        if (!img) return 0;
    }
    // The box must lie inside the image read, whichever shot it came from.
    int result = 0;
    if (x1 < img->Width() && y1 < img->Height()) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        // Room for three pixels of three channels, the widest the box can be.
        float row[9];
        for (int y = y0; y <= y1; ++y) {
            img->ReadRowFloat(x0, y, x1 - x0 + 1, row);
            for (int i = 0; i <= x1 - x0; ++i)
                for (int c = 0; c < 3; ++c) sum[c] += row[3 * i + c];
        }
        // The pixels actually read, so a box clipped at a corner divides by 4 rather than 9.
        const float count = float((x1 - x0 + 1) * (y1 - y0 + 1));
        for (int c = 0; c < 3; ++c) rgb[c] = sum[c] / count;
        result = 1;
    }
    // A caller's image is borrowed; the one loaded here must be released on this path, whether or
    // not the box fitted.
    if (!image) img->Release();
    return result;
}

// Needs no per-worker state, so the worker index is ignored. rgb is read only after success, as a
// failed call may leave it unset.
int AverageTrackerColorTask::Run(int start, int count, int) {
    for (int i = start; i < start + count; ++i) {
        int t = -1;
        scene.GetObjectTracker(t, object, i);
        double rgb[3];
        if (GetTrackerColorAtFrame(scene, t, frame, rgb, use3d, image))
            out[i] = TrackerRgb{rgb[0], rgb[1], rgb[2]};
        else
            out[i] = TrackerRgb{};
    }
    return 0;
}

int AverageTrackerColors(QuaScene& sc, int object, int frame, DynArray<TrackerRgb>& out, int use3d) {
    const int n = sc.GetObjectTrackerCount(object);
    out.Resize(n);
    if (n == 0) return 0;
    ImgBuffer* image = GetFrameImage(sc, sc.Objects().GetShot(object), frame);
    if (!image) return 0;
    AverageTrackerColorTask task(sc, object, frame, image, out.Data(), use3d);
    // Up to four trackers are done inline. The image is released after either path has finished,
    // since the task holds no reference of its own.
    if (ParallelServer::WorkerCount() > 0 && n > 4)
        ParallelServer::Run(task, 0, n, 4);
    else
        task.Run(0, n, 0);
    image->Release();
    return 1;
}
