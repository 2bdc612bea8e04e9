/*
 * Computes the positions of many trackers in parallel, each item filling its own slot of a result
 * vector, then writes them to the phase one by one once all the items are done.
 */
#include "phases/triangulate.h"

#include <vector>

#include "base/parallel/parallelserver.h"
#include "scene/phase.h"

namespace {

class TriangulateTask final : public ParallelTask {
public:
    TriangulateTask(Phase& phase, const int* trackers, TriangulationResult* results)
        : phase(phase), trackers(trackers), results(results) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) results[i] = ComputeTrackerTriangulation(phase, trackers[i]);
        return 0;
    }

private:
    Phase& phase;
    const int* trackers;
    TriangulationResult* results;
};

}  // namespace

void TriangulateTrackers(Phase& phase, const int* trackers, int count, ParallelServer* server) {
    if (count <= 0) return;
    std::vector<TriangulationResult> results(static_cast<size_t>(count));
    // The task keeps a bare pointer into results, so the vector must have its full size here and
    // must not grow while the task runs.
    TriangulateTask task(phase, trackers, results.data());
    // One tracker per item: a tracker's cost grows with its frames, not evenly.
    if (server)
        server->Execute(task, 0, count, 1);
    else
        ParallelServer::Run(task, 0, count, 1);
    for (const TriangulationResult& r : results) WriteTriangulation(phase, r);
}
