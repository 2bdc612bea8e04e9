/*
 * Runs the geometric tracker on a frame. TrackVorl climbs from each tracked object to the top of
 * its chain, lists each chain once, and passes the tops to TrackVorlObject, which builds a tree,
 * solves it and frees it. Failures are counted across the whole pass, so one failed chain doesn't
 * keep the others from being solved.
 */
#include "geotrack/vorlrun.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "geotrack/jeosolver.h"
#include "geotrack/vorlservices.h"
#include "geotrack/vorltrack.h"
#include "scene/quai.h"
#include "settings/analytics.h"

namespace {

constexpr int kTrackBackwardSteps = 2;
constexpr int kSceneDirection = -99;
constexpr int kStopRun = 2;

// The range test comes first, so a parent index of -1 is simply not tracked.
bool Tracked(QuaScene& scene, int obj, int shot) {
    return obj >= 0 && obj < scene.Objects().GetCount() && scene.GetShot(obj) == shot &&
           ObjectIsVorlTrack(scene, obj) && !scene.GetEditFreeze(obj);
}

}  // namespace

void TrackVorl(QuaScene& scene, int frame) {
    if (scene.GetVorlDirection() != kTrackBackwardSteps) return;
    int shot = 0;
    scene.GetActiveShot(shot);
    const int objects = scene.Objects().GetCount();
    std::vector<int> roots;
    for (int j = 0; j < objects; ++j) {
        if (!Tracked(scene, j, shot)) continue;
        // Here c is the last object accepted and b its parent: with 7 under 4 under 2, where 7
        // affects its parent and 4 does not, c ends at 4.
        int b = scene.GetHierParent(j);
        if (Tracked(scene, b, shot)) continue;  // reached through its root
        int c = j;
        // A hierarchy read from a file may loop: at most one step per object.
        for (int steps = 0; b >= 0 && b < objects && steps < objects && scene.AffectsParentAt(c, frame); ++steps) {
            c = b;
            b = scene.GetHierParent(b);
        }
        // Several objects can climb to the same top; the test keeps a chain already listed from
        // being solved twice.
        const bool covered =
            std::any_of(roots.begin(), roots.end(), [&](int r) { return r == c || ObjectIsDescendantOf(scene, c, r); });
        if (!covered) roots.push_back(c);
    }
    AnalyticsRepeat::Vorl().Clear();
    int failures = 0;
    for (int r : roots)
        if (TrackVorlObject(scene, r, frame, kTrackBackwardSteps) == 0) ++failures;
    AnalyticsRepeat::Vorl().Flush("TrackVorl");
    // Only a run loop already in progress is changed; an idle state of 0 stays 0, and a scene that
    // isn't a QuaI is left alone.
    if (auto* app = dynamic_cast<QuaI*>(&scene); failures > 0 && app && app->runLoopState != 0)
        app->runLoopState = kStopRun;
}

int TrackVorlObject(QuaScene& scene, int obj, int frame, int mode, ParallelServer* server) {
    // Nothing to do returns 1, so TrackVorl doesn't count it as a failure.
    if (!ObjectIsVorlTrack(scene, obj) || scene.GetEditFreeze(obj) || scene.ChainHasLiveVorl(obj)) return 1;
    // Must be replaced before the sign is chosen, or -99 would count as backward like any other
    // non-zero mode.
    if (mode == kSceneDirection) mode = scene.GetVorlDirection();
    const int direction = mode != 0 ? -1 : 1;
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(scene, obj, root);
    if (!node) return 0;
    const int result = SolveVorlFrame(*node, frame, direction, 1, false, -1, server);
    node->DropMeshGeomTree();
    return result;
}
