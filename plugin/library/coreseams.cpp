/*
 * Forwards calls to the application object, its tracker records, its camera views and the frame
 * memory budget. Nothing is kept here between calls: what changes lives in the object passed in or
 * in the budget.
 */
#include "plugin/library/coreseams.h"

#include <vector>

#include "base/framemembudget.h"
#include "scene/quai.h"
#include "shot/sources/shotframes.h"
#include "ui/camview.h"

namespace QuarvelinLib {

// The result stays -1 unless NewScene sets the camera index.
int NewSceneOf(QuaI& app) {
    int camera = -1;
    app.NewScene(camera);
    return camera;
}

void SetActiveObjectOf(QuaI& app, int object) { app.SetActiveObject(object, 0); }

void RefreshActiveObjectOf(QuaI& app) { app.RefreshActiveObject(); }

void RebuildTrackerCachesOf(QuaI& app) { app.Trackers().RebuildTrackerCaches(); }
// With no views collected the loop does nothing.
void PointCameraViewsAt(QuaI& app, int camera) {
    std::vector<CamView*> views;
    CollectCamViews(app, views);
    for (CamView* v : views) {
        v->SetCamera(camera);
        v->Rebind();
    }
}
// A plain counter: each raise needs its own LowerHold, and nesting is allowed.
void RaiseHold(QuaI& app) { ++app.holdCount; }
void LowerHold(QuaI& app) { --app.holdCount; }
int CancelRequestOf(const QuaI& app) { return app.cancelRequest; }
void ClearCancelRequest(QuaI& app) { app.cancelRequest = 0; }
void ClearSolverLogSink(QuaI& app) { app.solverLogSink = nullptr; }
void FrameFileNameOf(QuaI& app, StrBuf& out, int shot, int frame) { GetFrameFileName(app, out, shot, frame); }
void ClearShotCachesOf(QuaI& app) { app.ClearShotCaches(); }
int AddFramePressure() { return FrameMemBudget::AddPressure(); }

}  // namespace QuarvelinLib
