#pragma once
// Re-mapping a shot's trackers when its preparation geometry changes: every frame's tracked
// positions and keys go through that frame's preparation warp, tracker bands in parallel.

#include <vector>

#include "base/parallel/parallelserver.h"

class PrepWarp;
class QuaScene;

// One frame's re-mapping of trackers start .. start + count - 1 of the list.
class ApplyGyroTask final : public ParallelTask {
public:
    ApplyGyroTask(QuaScene& scene, const std::vector<int>& trackers, int mapFlags, int frame, const PrepWarp& warp)
        : scene(scene), trackers(trackers), mapFlags(mapFlags), frame(frame), warp(warp) {}
    int Run(int start, int count, int worker) override;
    // The step of one tracker at the task's frame.
    void MapTracker(int t);

    QuaScene& scene;
    const std::vector<int>& trackers;
    int mapFlags;
    int frame;
    const PrepWarp& warp;
};

// The driver of ApplyGyroToTrackers: bands of 16 trackers on the given server, or with null on
// the process-wide task server; serially in tracker order without workers.
void ApplyGyro(QuaScene& shots, int s, int mapFlags, ParallelServer* server);

// Re-maps every tracker's tracked positions and keys over the shot's range through each
// frame's preparation warp (mapFlags passed to its point mapping); locked trackers are
// re-mapped too and end locked; one undo unit per tracker. Nothing for a bad shot index.
void ApplyGyroToTrackers(QuaScene& scene, int s, int mapFlags);
