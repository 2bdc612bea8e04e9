/*
 * Appends one line of text to a shared list for each notice received, so a test can compare the
 * order of calls across modules. Install hooks the recorder into a scene, and the fixture runs the
 * base set-up before it adds its camera.
 */
#include "tests/support/trackerscene.h"

namespace trackerscene {

void Recorder::DeleteMesh(QuaScene&, int m) { Log("mesh.delete " + std::to_string(m)); }
void Recorder::ShotDeleted(QuaScene&, int h) { Log("shot.deleted " + std::to_string(h)); }
void Recorder::RemapTrackers(QuaScene&, const int*, int n) { Log("mesh.remap " + std::to_string(n)); }
void Recorder::DetachFromTrackers(QuaScene&, const int*, int n, int) { Log("mesh.detach " + std::to_string(n)); }
void Recorder::ObjectDeleted(QuaScene&, int obj) { Log("object.deleted " + std::to_string(obj)); }
void Recorder::DeleteShotLayers(QuaScene&, int h) { Log("roto.deleteShot " + std::to_string(h)); }
// The object number alone would look like the mesh notice above; the prefix tells them apart.
void Recorder::ObjectDeleted(QuaScene&, int64_t, int obj) { Log("solve.objectDeleted " + std::to_string(obj)); }
void Recorder::TrackerDeleted(QuaScene&, int t) { Log("phase.tracker " + std::to_string(t)); }
void Recorder::TrackerDeleted(QuaScene&, int64_t) { Log("constraint.tracker"); }
void Recorder::ObjectActivated(QuaScene&, int obj, int shot) {
    Log("view.activate " + std::to_string(obj) + " " + std::to_string(shot));
}

// The scene gets plain pointers, so the recorder has to live as long as the scene may send
// notices.
void Recorder::Install(QuaScene& s) {
    s.targets.meshes = this;
    s.targets.roto = this;
    s.targets.phases = this;
    s.targets.constraints = this;
    s.targets.views = this;
}

void TrackerSceneTest::SetUp() {
    objectscene::ObjectSceneTest::SetUp();
    cam = NewCamera();
}

int TrackerSceneTest::NewTracker(int obj) {
    int t = -1;
    scene.SuspendUndo();
    scene.Create(t, obj);
    scene.ResumeUndo();
    return t;
}

std::string TrackerSceneTest::Name(int t) {
    StrBuf s;
    scene.Trackers().GetName(s, t);
    return s.CStr();
}

}  // namespace trackerscene
