#pragma once
// Tracking many trackers: one frame of a list (ordinary trackers spread over the task server's
// workers, lighting-invariant and neural ones one by one so that their searches use the
// workers, planar ones in their order, the geometric tracker last); the re-triangulation of an
// object's zero-weighted trackers; and the fine-tune passes that turn trackers into key-framed
// pattern trackers and re-track them, or re-centre spot trackers on their keys.

#include <atomic>

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"
#include "tracking/searchrequest.h"

class QuaScene;

// Tracks the list's trackers at frame f (negative: the current frame); a null list means the
// active object's trackers when a view shows its shot. Returns the keys the key spacing made.
// The trackers are spread over server's workers (null: the process-wide server's).
int TrackTrackersAtFrame(QuaScene& scene, int f, const IntVec* list, ParallelServer* server = nullptr);

// Steps the trackers of its items at one frame, each worker with its own geometry cache and key
// counter; with a negative frame it re-triangulates them instead.
class RunTrackerTask : public ParallelTask {
public:
    // workers: the server's worker count the task runs on (0: the process-wide server's).
    RunTrackerTask(QuaScene& scene, int secondShot, int frame, const IntVec& list, int workers = 0);
    ~RunTrackerTask() override;
    RunTrackerTask(const RunTrackerTask&) = delete;
    RunTrackerTask& operator=(const RunTrackerTask&) = delete;
    int Run(int start, int count, int worker) override;
    unsigned KeyTotal() const;

private:
    QuaScene& scene_;
    int frame_;
    const IntVec& list_;
    int workers_;
    unsigned* counters_;
    TrackGeomCache* geoms_;
};

// Re-triangulates the zero-weighted trackers of an object and, for a camera, of its objects.
void TriangulateObjectTrackers(QuaScene& scene, int object);

// Progress receives the percentage done (may be null; atomic, as a progress dialog reads it);
// cancel is polled before each frame (may be null). Both return 0.
int FineTuneTrackers(QuaScene& scene, int object, int selectedOnly, int clearBlipLinks, std::atomic<double>* progress,
                     const std::atomic<int>* cancel);
int RefineTrackers(QuaScene& scene, int object, int selectedOnly, std::atomic<double>* progress,
                   const std::atomic<int>* cancel);
