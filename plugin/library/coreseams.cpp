#include "plugin/library/coreseams.h"

#include "scene/quascene.h"

namespace QuarvelinLib {

namespace {
constexpr int kObjects = 3;  // the object table; attribute 2 is the object's shot
constexpr int kTables = 17;
}

int NewSceneOf(QuaI& app) {
    // Until the scene master's own reset is there: an empty tree and undo history with the
    // scene's seventeen empty tables, then the one camera, which makes its shot; no undo.
    app.Clear();
    app.SuspendUndo();
    for (int t = 0; t < kTables; ++t) app.NewNodeTab(t);
    int camera = -1;
    app.CreateCamera(camera);
    app.ResumeUndo();
    return camera;
}

void SetActiveObjectOf(QuaI& app, int object) { app.activeObject = object; }

void RefreshActiveObjectOf(QuaI& app) {
    app.RefreshActiveObject();
    int camera = app.activeObject;
    int shot = app.GetShotCount() > 0 ? 0 : -1;
    if (camera >= 0) {
        const int s = app.GetI(kObjects, camera, 2);
        if (s >= 0 && s < app.GetShotCount()) shot = s;
    }
    app.activeShot = shot < 0 ? 0 : shot;
}

void RebuildTrackerCachesOf(QuaI&) {}
void PointCameraViewsAt(QuaI&, int) {}
void RaiseHold(QuaI&) {}
void LowerHold(QuaI&) {}
int CancelRequestOf(const QuaI&) { return 0; }
void ClearCancelRequest(QuaI&) {}
void ClearSolverLogSink(QuaI&) {}
void FrameFileNameOf(QuaI&, StrBuf& out, int, int) { out.Clear(); }
void ClearShotCachesOf(QuaI&) {}
int AddFramePressure() { return 0; }

}  // namespace QuarvelinLib
