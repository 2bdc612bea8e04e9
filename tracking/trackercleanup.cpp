/*
 * Compares where one object's solved trackers project with where they were tracked, then deletes
 * or alters the frames and trackers that fail the chosen limits. Geometry is cached per frame
 * first, so the parallel passes read it without fetching poses. With a percentage limit, a first
 * pass builds an error histogram to find the threshold; the scan pass then sorts frames and
 * trackers into lists. Workers write to their own slots, which are merged and sorted afterwards.
 * The report is made from the lists' counts before the fixes change the scene.
 */
#include "tracking/trackercleanup.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"
#include "base/strbuf.h"
#include "base/xform34.h"
#include "lens/lensrec.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/trackertypes.h"
#include "settings/cleanupparams.h"
#include "shot/sources/shotframes.h"

namespace {

using namespace cleanupfix;

// Bins are 0.05 hpix wide, as CountFrames multiplies the error by 20, so the table spans 0 to 20
// hpix. The last bin also takes larger and non-finite errors.
constexpr int kHistBins = 400;
constexpr int kQuantum = 10;

// Serves both as one worker's private tally and as the merged total, so workers push to the lists
// without a lock.
struct CleanupResults {
    double threshold = 0.0;  // hpix
    int validFrames = 0;
    int behindCount = 0;
    int unsolvedCount = 0;
    int badFrameCount = 0, farishCount = 0, shortLivedCount = 0, highErrorCount = 0;
    DynArray<int64_t> badFrames;  // frame << 32 | tracker
    IntVec badTrackers;           // collected; no fix uses it
    IntVec farish, shortLived, highError;
    IntVec unsolvedOrBehind;
};

struct FrameGeometry {
    Xform34 toView;  // object space -> view, with the projection scale unless VR
    Vec3 cameraPos;  // in the object's space
    double fov = 0.0;
    double focal = 0.0;  // 1 / tan(fov / 2)
    double warp = 0.0;   // the camera's depth warp
};

struct SolvedTracker {
    Vec3 pos;
    int tracker = 0;
    int far = 0;
};

// One frame's measurement of a solved tracker.
struct FrameError {
    // When set, hpix stays 0 and means nothing, so callers test this first. VR frames never set
    // it.
    bool behind = false;
    double hpix = 0.0;
};

// A lens record per worker for cameras whose lens coefficients are animated.
struct WorkerLens {
    explicit WorkerLens(double aspect) : rec(aspect) { rec.SetDefaults(aspect); }
    LensRec rec;
    int frame = -1;
    bool filled = false;
};

// Holds one clean-up run. Analyse must come first, since Report and ApplyFixes use its lists and
// do nothing unless it found a usable path. Trackers are appended to solved without clearing it,
// so an instance serves a single Analyse.
class CleanupState {
public:
    CleanupState(QuaScene& scene, int obj, const CleanupParams& params, ParallelServer* server);

    void Analyse();
    void Report(StrBuf& out) const;
    void ApplyFixes();

    // Per-tracker work of the two parallel passes.
    void CountFrames(const SolvedTracker& s, int* bins, WorkerLens& lens);
    void ScanTracker(const SolvedTracker& s, CleanupResults& r, WorkerLens& lens, std::vector<Vec3>& directions);

    std::vector<SolvedTracker> solved;
    CleanupResults results;
    double aspect = 1.0;

private:
    void Prepare();
    void CollectTrackers();
    void FindThreshold();
    void Scan();
    int Workers() const;
    void RunTask(ParallelTask& task);
    FrameError Measure(const SolvedTracker& s, int frame, double x, double y, WorkerLens& lens) const;
    int HistoryEnd(int t) const { return scene_.Count(tables::kTrackers, t, trackerattr::kHistory); }
    SnHist History(int t, int frame) const {
        SnHist h;
        scene_.GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, frame);
        return h;
    }
    // History entries are indexed by frame.
    int ScanEnd(int t) const { return std::min(last_, HistoryEnd(t) - 1); }

    QuaScene& scene_;
    const int obj_;
    const CleanupParams params_;
    ParallelServer* server_;
    bool solvedPath_ = false;
    int shot_ = -1;
    int first_ = 0, last_ = -1;
    bool vr_ = false;
    double invAspect_ = 1.0;
    int width_ = 0;
    double halfWidth_ = 0.0;
    LensRec lens_;
    bool animatedLens_ = false;
    std::vector<LensParams> frameLens_;  // per frame, for an animated lens
    std::vector<FrameGeometry> frames_;  // first_ .. last_
};

// The workers' bins lie in one array, kHistBins apiece, so no two workers touch the same counter:
// worker 2 starts at 800.
class CleanupHistTask : public ParallelTask {
public:
    CleanupHistTask(CleanupState& s, int slots) : bins(size_t(slots) * kHistBins, 0), s_(s) {
        for (int i = 0; i < slots; ++i) lenses_.push_back(std::make_unique<WorkerLens>(s.aspect));
    }
    int Run(int start, int count, int worker) override {
        int* b = bins.data() + size_t(worker) * kHistBins;
        for (int i = start; i < start + count; ++i) s_.CountFrames(s_.solved[size_t(i)], b, *lenses_[size_t(worker)]);
        return 0;
    }
    std::vector<int> bins;

private:
    CleanupState& s_;
    std::vector<std::unique_ptr<WorkerLens>> lenses_;
};

class CleanupScanTask : public ParallelTask {
public:
    CleanupScanTask(CleanupState& s, int slots) : results(size_t(slots)), s_(s), directions_(size_t(slots)) {
        for (int i = 0; i < slots; ++i) {
            // ScanTracker reads the threshold from the result it fills, so FindThreshold must have
            // run before this task is built.
            results[size_t(i)].threshold = s.results.threshold;
            lenses_.push_back(std::make_unique<WorkerLens>(s.aspect));
        }
    }
    int Run(int start, int count, int worker) override {
        const size_t w = size_t(worker);
        for (int i = start; i < start + count; ++i)
            s_.ScanTracker(s_.solved[size_t(i)], results[w], *lenses_[w], directions_[w]);
        return 0;
    }
    std::vector<CleanupResults> results;

private:
    CleanupState& s_;
    std::vector<std::vector<Vec3>> directions_;
    std::vector<std::unique_ptr<WorkerLens>> lenses_;
};

CleanupState::CleanupState(QuaScene& scene, int obj, const CleanupParams& params, ParallelServer* server)
    : scene_(scene), obj_(obj), params_(params), server_(server) {}

int CleanupState::Workers() const { return server_ ? server_->Workers() : ParallelServer::WorkerCount(); }

// Over the solved trackers, ten a claim; inline as worker 0 without workers.
void CleanupState::RunTask(ParallelTask& task) {
    // The tasks size their per-worker arrays from Workers(), so the server chosen here must be the
    // one Workers() counts.
    const int n = int(solved.size());
    if (Workers() == 0)
        task.Run(0, n, 0);
    else if (server_)
        server_->Execute(task, 0, n, kQuantum);
    else
        ParallelServer::Run(task, 0, n, kQuantum);
}

// Caches the frame range, image size, lens and per-frame transforms. An early return leaves
// frames_ empty, which Analyse takes as no usable path.
void CleanupState::Prepare() {
    const int camera = scene_.IsCamera(obj_) ? obj_ : scene_.GetParent(obj_);
    if (camera < 0) return;
    shot_ = scene_.Objects().GetShot(camera);
    if (shot_ < 0) return;
    first_ = scene_.GetStartFrame(shot_);
    last_ = scene_.GetEndFrame(shot_);
    vr_ = (scene_.GetVRFlags(shot_) & 1) != 0;
    aspect = scene_.GetAspect(shot_);
    invAspect_ = 1.0 / aspect;
    width_ = GetImageWidth(scene_, shot_);
    halfWidth_ = 0.5 * width_;
    LensParams base;
    scene_.GetLensParams(camera, 0, base);
    lens_.SetDefaults(aspect);
    animatedLens_ = scene_.HasAnimatedLensParams(camera);
    if (!animatedLens_) lens_.Assign(base, aspect);
    if (last_ < first_) return;
    frames_.assign(size_t(last_ - first_ + 1), FrameGeometry{});
    if (animatedLens_) {
        AdvLensChannels channels;
        channels.Init(&scene_, scene_.GetLensKind(camera), camera);
        frameLens_.assign(frames_.size(), base);
        for (int i = first_; i <= last_; ++i) channels.FillLens(i, frameLens_[size_t(i - first_)]);
    }
    for (int i = first_; i <= last_; ++i) {
        FrameGeometry& g = frames_[size_t(i - first_)];
        Xform34 pose;
        // Frames without a pose keep a zero transform: whatever is seen there counts as behind.
        if (!scene_.GetXformAt(obj_, i, pose, nullptr)) continue;
        double fov = 0.0;
        scene_.GetFovAtFrame(camera, i, fov);
        g.fov = fov;
        g.focal = 1.0 / std::tan(0.5 * fov);
        g.warp = scene_.GetAttr268AtFrame(camera, i);
        if (obj_ == camera) {
            g.toView = pose.Inverse();
            g.cameraPos = Vec3{pose.T[0], pose.T[1], pose.T[2]};
        } else {
            Xform34 cameraPose;
            if (!scene_.GetXformAt(camera, i, cameraPose, nullptr)) continue;
            // Compose applies the left transform first: object to world by its pose, then world to
            // view by the inverse camera pose.
            g.toView = pose.Compose(cameraPose.Inverse());
            // Solved positions are in the object's space, so the camera is brought there before
            // viewing directions are taken.
            g.cameraPos = pose.Inverse().MapPoint(Vec3{cameraPose.T[0], cameraPose.T[1], cameraPose.T[2]});
        }
        // Makes depth positive in front of the camera and scales x and y so that dividing by depth
        // gives -1 to 1 across the image. With a 90 degree fov and aspect 2, (1, 1, -4) becomes
        // (1, -2, 4), which divides to (0.25, -0.5). VR compares angles and needs the unscaled
        // view.
        if (!vr_) g.toView = g.toView.Compose(Xform34::Scaling(g.focal, -g.focal * aspect, -1.0));
    }
}

// Splits the examined trackers by solve status: 1 goes to the measuring passes, 0 straight to the
// unsolved list, and other values are left alone.
void CleanupState::CollectTrackers() {
    const int fixes = params_.fixes;
    const int n = scene_.GetObjectTrackerCount(obj_);
    for (int i = 0; i < n; ++i) {
        int t = -1;
        scene_.GetObjectTracker(t, obj_, i);
        if (t < 0) continue;
        bool examined;
        // Selected-only wins when the auto-only bit is set as well; with neither, GetZwt decides.
        if (fixes & kSelectedOnly)
            examined = scene_.Trackers().IsSelected(t) != 0;
        else if (fixes & kAutoOnly)
            examined = scene_.HasChainLink(t);
        else
            examined = scene_.GetZwt(t) == 0;
        if (!examined || scene_.IsMocap(t)) continue;
        const int status = scene_.GetSolveStatus(t);
        if (status == 1) {
            SolvedTracker s;
            scene_.GetSolvedPos(s.pos, t);
            s.tracker = t;
            s.far = scene_.GetSolvedFar(t);
            solved.push_back(s);
        } else if (status == 0) {
            results.unsolvedOrBehind.Push(t);
            ++results.unsolvedCount;
        }
    }
}

// Projects the solved position into the frame and measures its distance from the tracked x, y. It
// changes nothing but the worker's own lens record, so workers can run it at the same time.
FrameError CleanupState::Measure(const SolvedTracker& s, int frame, double x, double y, WorkerLens& wl) const {
    const FrameGeometry& g = frames_[size_t(frame - first_)];
    const Vec3 p = s.far ? g.toView.MapDir(s.pos) : g.toView.MapPoint(s.pos);
    FrameError out;
    if (vr_) {
        constexpr double pi = std::numbers::pi;
        const double lat = (y + 1.0) * pi / 2 - pi / 2;
        const double lon = (x + 1.0) * pi - pi;
        const Vec3 dir{std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
        // The cross product gives the sine of the angle between the directions, close to the angle
        // itself for small errors. Dividing by pi gives x units: 0.01 in x at the centre is 0.01
        // pi radians, about 10 hpix at a half width of 1000. A zero-length p yields a NaN, which
        // the callers handle.
        const double e = Vec3::Cross(p, dir).Length() / (p.Length() * dir.Length()) / pi;
        out.hpix = e * halfWidth_;
        return out;
    }
    const double d = p.z;
    const double w = s.far ? 0.0 : g.warp;
    // x is divided by d and y by d + w, so both must be positive: d = 2 with w = -3 counts as
    // behind.
    if (d <= 0.0 || d + w <= 0.0) {
        out.behind = true;
        return out;
    }
    const LensRec* lens = &lens_;
    if (animatedLens_) {
        if (!wl.filled || wl.frame != frame) {
            wl.rec.params = frameLens_[size_t(frame - first_)];
            wl.rec.Prepare();
            wl.frame = frame;
            wl.filled = true;
        }
        lens = &wl.rec;
    }
    Vec2 seen;
    // The solved position is distorted, rather than the tracked one undistorted, so the error is
    // measured in the image as tracked.
    lens->Distort(seen, Vec2{p.x / d, p.y / (d + w)}, g.focal);
    // y runs from -1 to 1 over the image height, so dividing by the aspect puts it in x's unit: at
    // aspect 2 a y error of 0.02 counts as 0.01.
    const double dx = x - seen.x, dy = (y - seen.y) * invAspect_;
    out.hpix = std::sqrt(dx * dx + dy * dy) * halfWidth_;
    return out;
}

void CleanupState::CountFrames(const SolvedTracker& s, int* bins, WorkerLens& lens) {
    const int end = ScanEnd(s.tracker);
    for (int f = first_; f <= end; ++f) {
        const SnHist h = History(s.tracker, f);
        if (!(h.status & 4)) continue;
        const FrameError e = Measure(s, f, h.x, h.y, lens);
        if (e.behind) continue;
        const double b = 20.0 * e.hpix;
        // An error of 0.37 hpix gives b = 7.4 and bin 7. The comparisons are false for a NaN,
        // which so lands in the last bin.
        ++bins[b >= 0.0 && b < kHistBins - 1 ? int(b) : kHistBins - 1];
    }
}

void CleanupState::FindThreshold() {
    if (!(params_.fixes & kPercentage)) {
        results.threshold = params_.uithres;
        return;
    }
    CleanupHistTask task(*this, std::max(Workers(), 1));
    RunTask(task);
    int hist[kHistBins] = {};
    int64_t total = 0;
    for (size_t i = 0; i < task.bins.size(); ++i) {
        hist[i % kHistBins] += task.bins[i];
        total += task.bins[i];
    }
    const int64_t k = int64_t(std::nearbyint(params_.uithres * 0.01 * double(total)));
    results.threshold = 0.0;
    int64_t above = 0;
    // Walks down from the worst errors until the running count passes k. With k = 50, 48 frames
    // above bin 30 and 6 in it, 54 passes 50 and the threshold is 1.5 hpix. If the count never
    // passes k, as with no frames or 100 percent, the threshold stays 0.
    for (int b = kHistBins - 1; b >= 0; --b) {
        above += hist[b];
        if (above > k) {
            results.threshold = b / 20.0;
            break;
        }
    }
}

void CleanupState::ScanTracker(const SolvedTracker& s, CleanupResults& r, WorkerLens& lens,
                               std::vector<Vec3>& directions) {
    directions.clear();
    double fovSum = 0.0;
    int valid = 0, bad = 0, behind = 0;
    const int end = ScanEnd(s.tracker);
    for (int f = first_; f <= end; ++f) {
        const SnHist h = History(s.tracker, f);
        if (!(h.status & 4)) continue;
        ++valid;
        const FrameGeometry& g = frames_[size_t(f - first_)];
        const FrameError e = Measure(s, f, h.x, h.y, lens);
        if (e.behind) {
            ++behind;
            continue;
        }
        if (!std::isfinite(e.hpix)) continue;  // neither bad nor good
        if (e.hpix > r.threshold) {
            r.badFrames.Push(int64_t(f) << 32 | uint32_t(s.tracker));
            ++bad;
        } else {
            // Directions come from good frames alone, so a badly tracked frame cannot sway the
            // far-ish test below.
            directions.push_back(Vec3::Unit(s.pos - g.cameraPos));
            fovSum += g.fov;
        }
    }
    r.validFrames += valid;
    const int t = s.tracker;
    if (valid > 0 && behind == valid) {
        r.unsolvedOrBehind.Push(t);
        ++r.behindCount;
    }
    if (bad > 0) r.badTrackers.Push(t);
    // Counts the frames that would remain: 30 valid with 8 bad leaves 22, which is short-lived at
    // a limit of 25. No valid frames gives 0.
    if (valid - bad < params_.shortFrames) r.shortLived.Push(t);
    // hierr is a fraction, so 10 bad of 40 fails at 0.25. neterr is in hpix and is divided by the
    // half width to match the normalised error from GetError.
    if ((valid > 0 && double(bad) / valid >= params_.hierr) || params_.neterr / halfWidth_ <= scene_.GetError(t))
        r.highError.Push(t);
    if (directions.empty() || s.far) return;
    Vec3 D{};
    for (const Vec3& g : directions) D += g;
    D = Vec3::Unit(D);
    // The helper axis must not be nearly parallel to D, or the cross product would vanish; a D
    // mostly along z takes x.
    const Vec3 a = std::fabs(D.z) > 0.7 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 0.0, 1.0};
    const Vec3 e1 = Vec3::Unit(Vec3::Cross(D, a));
    const Vec3 e2 = Vec3::Unit(Vec3::Cross(e1, D));
    double spread = 0.0;
    for (const Vec3& g : directions) {
        const Vec3 o = g - D;
        spread = std::max(spread, std::sqrt(Vec3::Dot(o, e2) * Vec3::Dot(o, e2) + Vec3::Dot(o, e1) * Vec3::Dot(o, e1)));
    }
    const double meanFov = fovSum / double(directions.size());
    // A small spread of viewing directions means little parallax to fix the depth. A spread of
    // 0.001, width 2000 and mean fov of 60 degrees give 0.001 * 2000 / 0.5 = 4, far-ish at a limit
    // above 4.
    if (spread * width_ / std::sin(meanFov / 2) < params_.farish) r.farish.Push(t);
}

template <class T>
void AppendAll(DynArray<T>& to, const DynArray<T>& from) {
    for (const T& v : from) to.Push(v);
}

// Adds to results rather than replacing it, because CollectTrackers has already recorded the
// unsolved trackers there.
void CleanupState::Scan() {
    CleanupScanTask task(*this, std::max(Workers(), 1));
    RunTask(task);
    for (const CleanupResults& r : task.results) {
        results.validFrames += r.validFrames;
        results.behindCount += r.behindCount;
        results.unsolvedCount += r.unsolvedCount;
        AppendAll(results.badFrames, r.badFrames);
        AppendAll(results.badTrackers, r.badTrackers);
        AppendAll(results.farish, r.farish);
        AppendAll(results.shortLived, r.shortLived);
        AppendAll(results.highError, r.highError);
        AppendAll(results.unsolvedOrBehind, r.unsolvedOrBehind);
    }
    // Workers take trackers in any order: the lists are put back in tracker order, as one
    // worker would have made them, so the fixes never depend on the worker count.
    std::sort(results.badFrames.begin(), results.badFrames.end(), [](int64_t a, int64_t b) {
        // The low half is the tracker, so entries are grouped by tracker, then ordered by frame.
        // ApplyFixes relies on the grouping to unlock each tracker once.
        const uint32_t ta = uint32_t(a), tb = uint32_t(b);
        return ta != tb ? ta < tb : a < b;
    });
    for (IntVec* list : {&results.badTrackers, &results.farish, &results.shortLived, &results.highError})
        std::sort(list->begin(), list->end());
    results.badFrameCount = results.badFrames.Count();
    results.farishCount = results.farish.Count();
    results.shortLivedCount = results.shortLived.Count();
    results.highErrorCount = results.highError.Count();
}

// Prepare must precede the passes, whose worker lenses take their aspect from it, and
// FindThreshold must precede Scan.
void CleanupState::Analyse() {
    results = CleanupResults{};
    if (scene_.HasPath(obj_, 1)) Prepare();
    CollectTrackers();
    solvedPath_ = scene_.HasPath(obj_, 0) && !frames_.empty();
    if (!solvedPath_) return;
    FindThreshold();
    Scan();
}

// Counts come from separate lists, so a tracker that is both short-lived and high-error appears in
// both lines though it is deleted once.
void CleanupState::Report(StrBuf& out) const {
    if (!solvedPath_) return;
    const int fixes = params_.fixes;
    if (fixes & kUnsolvedBehind)
        out.AppendFormat("Deleted %d unsolved/behind trackers\n", results.unsolvedCount + results.behindCount);
    if (fixes & kShortLived) out.AppendFormat("Deleted %d short-lived trackers\n", results.shortLivedCount);
    if (fixes & kHighError) out.AppendFormat("Deleted %d high-error trackers\n", results.highErrorCount);
    if (fixes & kFarish) {
        if (fixes & kMakeFar)
            out.AppendFormat("Made %d far-ish trackers far\n", results.farishCount);
        else
            out.AppendFormat("Deleted %d far-ish trackers\n", results.farishCount);
    }
    if (fixes & kBadFrames) {
        if (fixes & kPercentage)
            out.AppendFormat("Deleted %d bad frames (@%.2lfhpix)\n", results.badFrameCount, results.threshold);
        else
            out.AppendFormat("Deleted %d bad frames (%.1lf%%)\n", results.badFrameCount,
                             results.validFrames > 0 ? 100.0 * results.badFrameCount / results.validFrames : 0.0);
    }
    if (fixes & kClearBlips) out.AppendC("Blips cleared (can't Peel or Add Many after this)\n");
}

// Edits frames first, then far flags, then deletes trackers in one call, so the earlier steps can
// still use the tracker numbers from the scan.
void CleanupState::ApplyFixes() {
    if (!solvedPath_) return;
    const int fixes = params_.fixes;
    if (fixes & kBadFrames) {
        int current = -1, wasLocked = 0;
        for (const int64_t entry : results.badFrames) {
            const int t = int(uint32_t(entry)), f = int(entry >> 32);
            if (t != current) {
                if (current >= 0 && wasLocked) scene_.SetLocked(current, 1);
                current = t;
                wasLocked = scene_.IsLocked(t);
                if (wasLocked) scene_.SetLocked(t, 0);
            }
            const int key = scene_.FindKey(t, f);
            if (key >= 0) scene_.DeleteKey(t, key);
            int status = scene_.GetStatusAtFrame(t, f);
            if (fixes & kDisableBadFrames) {
                const int next = scene_.IsBackward(t) ? f - 1 : f + 1;
                // Read before the tracker is disabled, since that could change the answer. For bad
                // frame 10, a forward tracker is disabled from 10 and enabled again from 11 if it
                // was enabled there; a backward one uses 9.
                const bool reenable = next >= first_ && next <= last_ && scene_.IsEnabledAtFrame(t, next);
                scene_.SetEnabledFrom(t, f, 0);
                if (reenable) scene_.SetEnabledFrom(t, next, 1);
                status = 1;
            }
            const SnHist h = History(t, f);
            const double xy[2] = {h.x, h.y};
            // Clears status bits 4 and 8 but writes back the old position and fom; without bit 4
            // the scans skip the frame.
            scene_.SetTrackAtFrame(t, f, status & ~(4 | 8), xy, h.fom, 1);
        }
        // The loop relocks a tracker when the next one starts, which leaves the last to this line.
        if (current >= 0 && wasLocked) scene_.SetLocked(current, 1);
    }
    if ((fixes & kFarish) && (fixes & kMakeFar))
        for (const int t : results.farish) scene_.SetFar(t, 1);
    IntVec doomed;
    if (fixes & kShortLived) AppendAll(doomed, results.shortLived);
    if (fixes & kHighError) AppendAll(doomed, results.highError);
    if (fixes & kUnsolvedBehind) AppendAll(doomed, results.unsolvedOrBehind);
    if ((fixes & kFarish) && !(fixes & kMakeFar)) AppendAll(doomed, results.farish);
    // unique drops neighbouring duplicates only, so the sort must come first: 7, 3, 7 becomes 3,
    // 7, 7 and then 3, 7.
    std::sort(doomed.begin(), doomed.end());
    doomed.Resize(int32_t(std::unique(doomed.begin(), doomed.end()) - doomed.begin()));
    if (doomed.Count() > 0) scene_.DeleteTrackers(&doomed);
    if ((fixes & kClearBlips) && shot_ >= 0) scene_.ClearBlips(shot_, -1);
}

}  // namespace

void RunTrackerCleanup(QuaScene& scene, int obj, StrBuf& report, ParallelServer* server) {
    CleanupParams params;
    params.LoadFromScene(scene);
    CleanupState state(scene, obj, params, server);
    state.Analyse();
    state.Report(report);
    state.ApplyFixes();
    params.StoreInScene(scene);
}
