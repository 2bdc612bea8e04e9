/*
 * Walks a shot frame by frame, builds that frame's preparation warp and sends the positions and
 * keys of the shot's trackers through it. ApplyGyro prepares the scene once around the loop: it
 * stores an undo copy per tracker, suspends undo and lifts locks, then restores both at the end.
 * Within a frame the trackers are independent of each other, so MapTracker can run on several
 * threads that share the scene under its tracker lock.
 */
#include "shot/views/gyro.h"

#include <mutex>

#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "shot/prep/prepwarp.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/shotframes.h"

int ApplyGyroTask::Run(int start, int count, int) {
    for (int i = start; i < start + count; ++i) MapTracker(trackers[size_t(i)]);
    return 0;
}

// A tracked position (bit 0x04) is written back mapped, with its status unchanged. If the warp
// rejects it, or if just bit 0x40 is set, the old position is stored with status 1; with neither
// bit the track is not written. A key that cannot be mapped stays where it was.
void ApplyGyroTask::MapTracker(int t) {
    // The tracker setters share scene state, so reads and writes take the tracker lock; the
    // mapping itself runs outside it.
    double p[2], fom = 0, q[2];
    int status, key;
    {
        std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
        status = scene.GetTrackAtFrame(t, frame, p, &fom, 1);
        key = scene.FindKey(t, frame);
        if (key >= 0) scene.GetKeyPos(q, t, key, 1);
    }
    bool tracked = (status & 0x04) != 0;
    double mp[2] = {p[0], p[1]};
    int writeStatus = -1;
    if (tracked) {
        if (warp.MapPoint(mapFlags, p, mp)) {
            writeStatus = status;
        } else {
            writeStatus = 1;
            tracked = false;
        }
    } else if (status & 0x40) {
        writeStatus = 1;
    }
    double mq[2];
    bool keyMapped = false;
    if (key >= 0) {
        // A key lying exactly on the tracked position takes the result already computed, so the
        // two still coincide afterwards.
        if (tracked && q[0] == p[0] && q[1] == p[1]) {
            mq[0] = mp[0];
            mq[1] = mp[1];
            keyMapped = true;
        } else {
            keyMapped = warp.MapPoint(mapFlags, q, mq);
        }
    }
    std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
    if (writeStatus >= 0) scene.SetTrackAtFrame(t, frame, writeStatus, writeStatus == status ? mp : p, fom, 1);
    if (keyMapped) scene.SetKey(t, frame, mq, 1);
}

void ApplyGyro(QuaScene& shots, int s, int mapFlags, ParallelServer* server) {
    const int width = GetReaderWidth(shots, s), height = GetReaderHeight(shots, s);
    const int mode = shots.GetInterlaceMode(s);
    const int first = shots.GetStartFrame(s), last = shots.GetEndFrame(s);

    std::vector<int> trackers;
    const int n = shots.Trackers().GetCount();
    for (int t = 0; t < n; ++t) {
        int shot = -1;
        shots.Trackers().GetShot(shot, t);
        if (shot == s) trackers.push_back(t);
    }
    Scene& store = shots;
    if (store.suppress == 0 && !trackers.empty()) {
        // One unit per tracker holds its whole node; the per-frame edits record nothing.
        for (int t : trackers)
            if (NodeHdr* node = store.GetNodeAt(tables::kTrackers, t))
                store.SetNodeAt(node->Clone(), tables::kTrackers, t);
    }
    // Suspending has to follow the clones above, which are the undo record of the whole run.
    store.SuspendUndo();
    std::vector<int> locked;
    for (int t : trackers)
        if (shots.IsLocked(t)) {
            locked.push_back(t);
            shots.Trackers().Lock(t, 0);
        }
    for (int k = first; k <= last; ++k) {
        const FramePrepSettings settings(shots, s, k, FramePrepSettings::kFull);
        PrepWarp warp;
        warp.Setup(settings, FramePrepSettings::FieldOf(k, mode), width, height, 0);
        // The task holds references to the list and the warp, so it must finish before this
        // iteration ends.
        ApplyGyroTask task(shots, trackers, mapFlags, k, warp);
        if (server && server->Workers() > 0)
            server->Execute(task, 0, int(trackers.size()), 16);
        else if (!server && ParallelServer::WorkerCount() > 0)
            ParallelServer::Run(task, 0, int(trackers.size()), 16);
        else
            task.Run(0, int(trackers.size()), 0);
    }
    for (int t : locked) shots.Trackers().Lock(t, 1);
    store.ResumeUndo();
}

void ApplyGyroToTrackers(QuaScene& scene, int s, int mapFlags) {
    if (s < 0 || s >= scene.GetShotCount()) return;
    ApplyGyro(scene, s, mapFlags, nullptr);
}
