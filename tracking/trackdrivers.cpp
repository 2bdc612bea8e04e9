/*
 * Runs tracking, triangulation and fine tuning over sets of trackers, using worker threads where
 * it can. TrackTrackersAtFrame picks the trackers for one frame and splits them into parallel,
 * serial and planar groups that run one after the other. RunTrackerTask is the threaded job for
 * both tracking and triangulation, told apart by the sign of its frame. FineTuneTrackers thins the
 * keys and re-tracks the shot through TrackTrackersAtFrame or, for a key spacing of 1 or less,
 * hands over to RefineTrackers, which re-centres existing keys. Both fine-tune passes unlock their
 * trackers first and lock them at the end.
 */
#include "tracking/trackdrivers.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/analytics.h"
#include "shot/views/frameviews.h"
#include "tracking/prediction.h"
#include "tracking/searchtracker.h"
#include "tracking/trackerhooks.h"
#include "tracking/trackstep.h"

namespace {

// Exactly 10 such trackers still run one by one; the eleventh moves them all to the parallel job.
constexpr int kSerialLimit = 10;
constexpr int kPlanarOrder = 58;  // tracker attribute, 64-bit
constexpr int kValid = 4, kKey = 8;

// A scene that is not the application object has no current frame, so 0 stands in.
int CurrentFrame(QuaScene& scene) {
    const auto* app = dynamic_cast<const QuaI*>(&scene);
    return app ? app->currentFrame : 0;
}

int ShotOfTracker(QuaScene& scene, int t) {
    int shot = -1;
    scene.Trackers().GetShot(shot, t);
    return shot;
}

// An out-of-range shot leaves its size and rectangle as they were in g, but secondShot is stored
// even when it is -1.
void FillGeometry(QuaScene& scene, int shot, int secondShot, int f, TrackGeomCache& g) {
    if (shot >= 0 && shot < scene.GetShotCount()) {
        scene.GetImageSize(shot, g.width, g.height);
        GetFrameRectNorm(scene, shot, f, g.frameRect);
    }
    g.secondShot = secondShot;
    if (secondShot >= 0 && secondShot < scene.GetShotCount()) GetFrameRectNorm(scene, secondShot, f, g.secondFrameRect);
}

// The shot of the object's stereo partner when a camera view shows it and its image has the
// current shot's size; -1 otherwise.
int PartnerShotToTrack(QuaScene& scene, int obj, int currentShot) {
    int partner = -1;
    if (obj < 0 || scene.Objects().GetStereoPartner(partner, obj) < 0) return -1;
    const int shot = scene.Objects().GetShot(partner);
    if (shot < 0 || shot >= scene.GetShotCount() || currentShot < 0 || currentShot >= scene.GetShotCount()) return -1;
    if (!GetTrackingHooks(scene).ShotShownInView(scene, shot)) return -1;
    int w = 0, h = 0, pw = 0, ph = 0;
    scene.GetImageSize(currentShot, w, h);
    scene.GetImageSize(shot, pw, ph);
    // FillGeometry records a single image size beside the two frame rectangles, which fits only
    // shots of equal size.
    return w == pw && h == ph ? shot : -1;
}

// The trackers a fine-tune pass works on, and the shot whose frames it runs over.
std::pair<IntVec, int> FineTuneSet(QuaScene& scene, int object, int selectedOnly) {
    IntVec list;
    int shot = -1;
    if (selectedOnly) {
        scene.GetActiveShot(shot);
        const int n = scene.Trackers().GetSelectedCount();
        for (int i = 0; i < n; ++i) {
            int t = -1;
            scene.Trackers().GetSelected(t, i);
            if (t >= 0) list.Push(t);
        }
    } else {
        shot = scene.Objects().GetShot(object);
        const int n = scene.Trackers().GetObjectTrackerCount(object);
        for (int i = 0; i < n; ++i) {
            int t = -1;
            scene.Trackers().GetObjectTracker(t, object, i);
            if (t >= 0) list.Push(t);
        }
    }
    return {std::move(list), shot};
}

// Old size and search keys are deleted before the scene defaults are written, so no keyed size
// from before remains beside them.
void ApplyFineTuneSizes(QuaScene& scene, int t) {
    scene.Trackers().DeleteSizeKeys(t);
    scene.Trackers().SetSizeFromScalarAspect(t, scene.GetDefTrackerSize(), scene.GetDefTrackerAspect());
    scene.Trackers().DeleteSearchKeys(t);
    const double search[2] = {scene.GetDefSearchWidth(), scene.GetDefSearchHeight()};
    scene.Trackers().SetSearchSize(t, search);
}

void Progress(std::atomic<double>* progress, int f, int first, int last) {
    // A single-frame shot reports 100 at once, which avoids dividing by zero. For frames 10 to 20,
    // frame 15 gives 50.
    if (progress) progress->store(last == first ? 100.0 : 100.0 * double(f - first) / double(last - first));
}

bool Cancelled(const std::atomic<int>* cancel) { return cancel && cancel->load(std::memory_order_acquire) != 0; }

// Re-centres the items' spot trackers on their keys at one frame.
class RefineTrackerTask : public ParallelTask {
public:
    // The list is held by reference, so it must outlive the task.
    RefineTrackerTask(QuaScene& scene, int frame, const IntVec& list, double radius)
        : scene_(scene), frame_(frame), list_(list), radius_(radius) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            const int t = list_[i];
            double xy[2] = {0, 0};
            double fom = 0;
            const int status = scene_.Trackers().GetTrackAtFrame(t, frame_, xy, &fom, 0);
            // Both bits are needed: a frame that was tracked but not keyed, or whose key is not
            // valid, is left alone.
            if ((status & (kValid | kKey)) != (kValid | kKey)) continue;
            Vec2 p{xy[0], xy[1]};
            // Only a found spot rewrites the key (the neural search's negative code does not).
            if (SpotRefine(scene_, t, frame_, radius_, p, fom) <= 0) continue;
            // The image search above runs without the lock so that workers can overlap; only the
            // two writes are serialised. Key and stored track are updated together, with the old
            // status kept, so they agree on the new position.
            std::lock_guard<std::recursive_mutex> hold(scene_.trackerLock);
            const double out[2] = {p.x, p.y};
            scene_.Trackers().SetKey(t, frame_, out, 0);
            scene_.Trackers().SetTrackAtFrame(t, frame_, status, out, fom, 0);
        }
        return 0;
    }

private:
    QuaScene& scene_;
    int frame_;
    const IntVec& list_;
    double radius_;
};

}  // namespace

// A negative frame selects triangulation, which needs no geometry. The worker count is at least 1,
// so the arrays have an entry even when the server reports no workers.
RunTrackerTask::RunTrackerTask(QuaScene& scene, int secondShot, int frame, const IntVec& list, int workers)
    : scene_(scene),
      frame_(frame),
      list_(list),
      workers_(std::max(1, workers > 0 ? workers : ParallelServer::WorkerCount())) {
    // The trailing parentheses zero the counters, which Run only adds to.
    counters_ = new unsigned[size_t(workers_)]();
    geoms_ = nullptr;
    if (frame >= 0) {
        geoms_ = new TrackGeomCache[size_t(workers_)];
        int shot = -1;
        scene.GetActiveShot(shot);
        // With no active shot, the first tracker's shot supplies the geometry for the whole list.
        if (shot < 0 && list.Count() > 0) shot = ShotOfTracker(scene, list[0]);
        // Each worker gets its own copy, because tracking receives it as writable and the copies
        // are not locked.
        for (int w = 0; w < workers_; ++w) FillGeometry(scene, shot, secondShot, frame, geoms_[w]);
    }
}

RunTrackerTask::~RunTrackerTask() {
    delete[] geoms_;
    delete[] counters_;
}

// Called once per chunk, possibly many times for one worker, so the local count is added to the
// worker's slot rather than assigned. The worker index must be below the count given to the
// constructor, as it selects both the counter and the geometry.
int RunTrackerTask::Run(int start, int count, int worker) {
    unsigned local = 0;
    for (int i = start; i < start + count; ++i) {
        if (frame_ < 0)
            TriangulateTracker(scene_, list_[i]);
        else
            TrackerTrackFrame(scene_, list_[i], frame_, &local, &geoms_[worker], 0);
    }
    counters_[worker] += local;
    return 0;
}

// The counters are plain integers, so the sum is meaningful only once the parallel run has
// finished.
unsigned RunTrackerTask::KeyTotal() const {
    unsigned total = 0;
    for (int w = 0; w < workers_; ++w) total += counters_[w];
    return total;
}

int TrackTrackersAtFrame(QuaScene& scene, int f, const IntVec* list, ParallelServer* server) {
    // This must be settled before any RunTrackerTask is built, since a negative frame there would
    // triangulate instead of track.
    if (f < 0) f = CurrentFrame(scene);
    IntVec trackers;
    int secondShot = -1;
    int currentShot = -1;
    scene.GetActiveShot(currentShot);
    // An explicit list is taken as it stands, without the visibility, lock and selection checks
    // below, and it brings in no stereo partner.
    if (list) {
        for (int t : *list) trackers.Push(t);
    } else if (GetTrackingHooks(scene).ShotShownInView(scene, currentShot)) {
        int obj = -1;
        scene.GetActiveObject(obj);
        const bool selectedOnly = scene.GetTrackSelectedOnly() != 0;
        const int n = scene.Trackers().GetObjectTrackerCount(obj);
        for (int i = 0; i < n; ++i) {
            int t = -1;
            scene.Trackers().GetObjectTracker(t, obj, i);
            if (t < 0 || scene.Trackers().IsLocked(t)) continue;
            if (selectedOnly && !scene.Trackers().IsSelected(t)) continue;
            trackers.Push(t);
        }
        // The other eye of a stereo pair tracks along when it is shown and its frames match.
        const int partnerShot = PartnerShotToTrack(scene, obj, currentShot);
        if (partnerShot >= 0) {
            int partner = -1;
            scene.Objects().GetStereoPartner(partner, obj);
            IntVec candidates;
            if (selectedOnly) {
                // The partner object's own selection is used, not the counterparts of the trackers
                // selected on the active object.
                scene.Trackers().GetSelectionForObject(partner, candidates);
            } else {
                const int m = scene.Trackers().GetObjectTrackerCount(partner);
                for (int i = 0; i < m; ++i) {
                    int t = -1;
                    scene.Trackers().GetObjectTracker(t, partner, i);
                    candidates.Push(t);
                }
            }
            for (int t : candidates)
                if (t >= 0 && !scene.Trackers().IsLocked(t)) trackers.Push(t);
            secondShot = partnerShot;
        }
    }
    const int count = scene.Trackers().GetCount();
    IntVec parallel, serial;
    std::vector<std::pair<int64_t, int>> planar;
    for (int t : trackers) {
        // Indices outside the tracker table are dropped here, so the groups below hold only
        // existing trackers.
        if (t < 0 || t >= count) continue;
        const TrackerType type = scene.Trackers().GetType(t);
        const int shot = ShotOfTracker(scene, t);
        // Light invariance matters only for pattern matching; a spot tracker on the same shot
        // still goes to the parallel group.
        const bool invariant = type == TrackerType::PatternMatch && shot >= 0 && shot < scene.GetShotCount() &&
                               scene.GetLightInvariant(shot);
        if (invariant || type == TrackerType::NeuralNet)
            serial.Push(t);
        else if (IsPlanarType(type))
            planar.emplace_back(scene.GetL(tables::kTrackers, t, kPlanarOrder), t);
        else
            parallel.Push(t);
    }
    // Many searches that would each use the workers go into the parallel job instead.
    if (serial.Count() > kSerialLimit) {
        for (int t : serial) parallel.Push(t);
        // Emptying the list keeps the serial loop below from tracking the same trackers a second
        // time.
        serial.Free();
    }
    unsigned keys = 0;
    // Following the other trackers reads them at f while they are written: a serial run.
    const bool followOthers = currentShot >= 0 && currentShot < scene.GetShotCount() &&
                              scene.GetMotionKind(currentShot) == int(TrackingMode::FollowOthers);
    // The count must come from the server that will run the job, because it sizes the task's
    // per-worker arrays.
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    // One tracker alone gains nothing from the job, so it takes the plain loop.
    if (workers > 0 && parallel.Count() >= 2 && !followOthers) {
        RunTrackerTask task(scene, secondShot, f, parallel, workers);
        if (server)
            server->Execute(task, 0, parallel.Count(), 1);
        else
            ParallelServer::Run(task, 0, parallel.Count(), 1);
        keys += task.KeyTotal();
    } else if (parallel.Count() > 0) {
        TrackGeomCache geom;
        FillGeometry(scene, currentShot >= 0 ? currentShot : ShotOfTracker(scene, parallel[0]), -1, f, geom);
        // One geometry cache serves the whole loop, which is fine here because a single thread
        // uses it.
        for (int t : parallel) TrackerTrackFrame(scene, t, f, &keys, &geom, 0);
    }
    for (int t : serial) TrackerTrackFrame(scene, t, f, &keys, nullptr, 0);
    if (!planar.empty()) {
        // Higher order values are tracked first, and the stable sort keeps list order among
        // equals: orders 5, 9, 5 for trackers 1, 2, 3 run as 2, 1, 3.
        std::stable_sort(planar.begin(), planar.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Clear and Flush bracket the planar loop so that the flushed figures cover this frame's
        // planar trackers alone.
        AnalyticsRepeat::Planar().Clear();
        for (const auto& [order, t] : planar) TrackerTrackFrame(scene, t, f, &keys, nullptr, 0);
        AnalyticsRepeat::Planar().Flush("TrackPlanar");
    }
    // The hook comes last, after each group has written its results for f.
    GetTrackingHooks(scene).TrackVorl(scene, f);
    return int(keys);
}

void TriangulateObjectTrackers(QuaScene& scene, int object) {
    if (object < 0 || object >= scene.Objects().GetCount()) return;
    IntVec zwt;
    const int n = scene.Trackers().GetObjectTrackerCount(object);
    for (int i = 0; i < n; ++i) {
        int t = -1;
        scene.Trackers().GetObjectTracker(t, object, i);
        if (t >= 0 && scene.Trackers().GetZwt(t)) zwt.Push(t);
    }
    if (ParallelServer::WorkerCount() > 0 && zwt.Count() > 1) {
        // The frame of -1 puts the task into triangulation mode.
        RunTrackerTask task(scene, -1, -1, zwt);
        ParallelServer::Run(task, 0, zwt.Count(), 1);
    } else {
        for (int t : zwt) TriangulateTracker(scene, t);
    }
    // Only a camera passes the update on, to the non-camera objects that belong to it. Those
    // return here in turn, so the recursion goes one level deep.
    if (!scene.Objects().IsCamera(object)) return;
    const int objects = scene.Objects().GetCount();
    for (int o = 0; o < objects; ++o) {
        int cam = o;
        if (o == object || scene.Objects().IsCamera(o)) continue;
        scene.Objects().GetCamera(cam);
        if (cam == object) TriangulateObjectTrackers(scene, o);
    }
}

// Keeps the keys where they are in time and moves each to the spot found within one pixel of it.
// Pattern match trackers pass through without a change to their keys, since SpotRefine returns 0
// for them, yet their sizes are still reset and they end up locked.
int RefineTrackers(QuaScene& scene, int object, int selectedOnly, std::atomic<double>* progress,
                   const std::atomic<int>* cancel) {
    auto [list, shot] = FineTuneSet(scene, object, selectedOnly);
    if (shot < 0 || shot >= scene.GetShotCount()) return 0;
    const int first = scene.GetStartFrame(shot), last = scene.GetEndFrame(shot);
    for (int t : list) {
        scene.Trackers().Lock(t, 0);
        ApplyFineTuneSizes(scene, t);
    }
    // Cancelling is noticed between frames: finished frames keep their new keys, and the trackers
    // are still locked below.
    for (int f = first; f <= last && !Cancelled(cancel); ++f) {
        RefineTrackerTask task(scene, f, list, 1.0);
        if (ParallelServer::WorkerCount() > 0)
            ParallelServer::Run(task, 0, list.Count(), 1);
        else
            task.Run(0, list.Count(), 0);
        Progress(progress, f, first, last);
    }
    for (int t : list) scene.Trackers().Lock(t, 1);
    return 0;
}

int FineTuneTrackers(QuaScene& scene, int object, int selectedOnly, int clearBlipLinks, std::atomic<double>* progress,
                     const std::atomic<int>* cancel) {
    // A spacing of 1 or less would leave nothing to track between keys, so the keys are only
    // refined.
    const int b = scene.GetFineTuneKeySpacing();
    if (b <= 1) return RefineTrackers(scene, object, selectedOnly, progress, cancel);
    auto [list, shot] = FineTuneSet(scene, object, selectedOnly);
    if (shot < 0 || shot >= scene.GetShotCount()) return 0;
    const int first = scene.GetStartFrame(shot), last = scene.GetEndFrame(shot);
    for (int t : list) {
        scene.Trackers().Lock(t, 0);
        if (clearBlipLinks) scene.Trackers().ClearBlipLink(t);
        scene.Trackers().SetType(t, TrackerType::PatternMatch);
        ApplyFineTuneSizes(scene, t);
        scene.Trackers().SetBlendDistance(t, b);
        // Automatic keying is off while the frames are re-tracked, so the thinned keys are not
        // filled in again; the spacing is set to b at the end.
        scene.Trackers().SetKeyEvery(t, 0);
        // Thin the keys: a run of keyed frames keeps one key every b frames.
        for (int i = first; i <= last;) {
            if (scene.Trackers().FindKey(t, i) < 0) {
                ++i;
                continue;
            }
            int k = i + 1;
            // The run is cut after b further frames. With b = 4 and keys on frames 1 to 10, the
            // first pass stops at k = 6, deletes 2 to 4 and goes on from 5; the keys left are 1,
            // 5, 9 and 10.
            const int limit = std::min(i + b + 1, last + 1);
            while (k < limit && scene.Trackers().FindKey(t, k) >= 0) ++k;
            // At least three keyed frames in a row are needed, since both the first and the last
            // of the run are kept.
            if (k - i >= 2 && k - 2 >= i + 1) scene.Trackers().DeleteKeysInRange(t, i + 1, k - 2);
            // Restarting on the kept last key lets it open the next run; the minimum of i + 1
            // keeps an isolated key from looping forever.
            i = std::max(i + 1, k - 1);
        }
    }
    const int mode = scene.GetMotionKind(shot);
    // The shot's motion mode is borrowed for the pass and put back after the loop, also when the
    // pass was cancelled.
    scene.SetMotionKind(shot, int(TrackingMode::ExistingTrack));
    for (int f = first; f <= last && !Cancelled(cancel); ++f) {
        // Passing the list keeps the pass to these trackers, whatever is active or selected.
        TrackTrackersAtFrame(scene, f, &list);
        Progress(progress, f, first, last);
    }
    scene.SetMotionKind(shot, mode);
    for (int t : list) {
        scene.Trackers().SetKeyEvery(t, b);
        scene.Trackers().Lock(t, 1);
    }
    return 0;
}
