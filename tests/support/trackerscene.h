#pragma once
// A scene with one camera and its shot, the preferences at their defaults, for the tests of
// trackers and of the scene master; and a recording fake of every module the scene master
// tells about deletions (what was told, in which order).
#include <cstdint>
#include <string>
#include <vector>

#include "scene/quascene.h"
#include "tests/support/objectscene.h"

namespace trackerscene {

struct Recorder : MeshNotices, RotoNotices, PhaseNotices, ConstraintNotices, ViewNotices {
    std::vector<std::string> calls;
    void Log(const std::string& s) { calls.push_back(s); }

    void DeleteMesh(QuaScene&, int m) override;
    void ShotDeleted(QuaScene&, int h) override;
    void RemapTrackers(QuaScene&, const int*, int n) override;
    void DetachFromTrackers(QuaScene&, const int*, int n, int) override;
    void ObjectDeleted(QuaScene&, int obj) override;
    void DeleteShotLayers(QuaScene&, int h) override;
    void ObjectDeleted(QuaScene&, int64_t, int obj) override;
    void TrackerDeleted(QuaScene&, int t) override;
    void TrackerDeleted(QuaScene&, int64_t) override;
    void ObjectActivated(QuaScene&, int obj, int shot) override;

    void Install(QuaScene& s);
};

struct TrackerSceneTest : objectscene::ObjectSceneTest {
    void SetUp() override;
    int NewTracker(int obj = 0);
    std::string Name(int t);
    int cam = -1;
};

}  // namespace trackerscene
