#pragma once
// A scene with one camera and its shot, the preferences at their defaults, for the tests of
// trackers and of the scene master; and a recording fake of every module the scene master
// tells about deletions (what was told, in which order).
#include <string>
#include <vector>

#include "scene/quascene.h"
#include "tests/support/objectscene.h"

namespace trackerscene {

struct Recorder : MeshNotices, RotoNotices, PhaseNotices, ConstraintNotices, ViewNotices {
    std::vector<std::string> calls;
    void Log(const std::string& s) { calls.push_back(s); }

    void DeleteMesh(QuaScene&, int m) override { Log("mesh.delete " + std::to_string(m)); }
    void ShotDeleted(QuaScene&, int h) override { Log("shot.deleted " + std::to_string(h)); }
    void RemapTrackers(QuaScene&, const int*, int n) override { Log("mesh.remap " + std::to_string(n)); }
    void DetachFromTrackers(QuaScene&, const int*, int n, int) override { Log("mesh.detach " + std::to_string(n)); }
    void ObjectDeleted(QuaScene&, int obj) override { Log("object.deleted " + std::to_string(obj)); }
    void DeleteShotLayers(QuaScene&, int h) override { Log("roto.deleteShot " + std::to_string(h)); }
    void ObjectDeleted(QuaScene&, int64_t, int obj) override { Log("solve.objectDeleted " + std::to_string(obj)); }
    void TrackerDeleted(QuaScene&, int t) override { Log("phase.tracker " + std::to_string(t)); }
    void TrackerDeleted(QuaScene&, int64_t) override { Log("constraint.tracker"); }
    void ObjectActivated(QuaScene&, int obj, int shot) override {
        Log("view.activate " + std::to_string(obj) + " " + std::to_string(shot));
    }

    void Install(QuaScene& s) {
        s.targets.meshes = this;
        s.targets.roto = this;
        s.targets.phases = this;
        s.targets.constraints = this;
        s.targets.views = this;
    }
};

struct TrackerSceneTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        objectscene::ObjectSceneTest::SetUp();
        cam = NewCamera();
    }
    int NewTracker(int obj = 0) {
        int t = -1;
        scene.SuspendUndo();
        scene.Create(t, obj);
        scene.ResumeUndo();
        return t;
    }
    std::string Name(int t) {
        StrBuf s;
        scene.TrackerAccess::GetName(s, t);
        return s.CStr();
    }
    int cam = -1;
};

}  // namespace trackerscene
