#pragma once
// The calls the library face makes into the scene master, the shot caches and the camera
// views, gathered in one place: each forwards to its service, or stands in for a service not
// there yet with what the library build needs of it.

#include "base/strbuf.h"

class QuaI;

namespace QuarvelinLib {

// A new empty scene with one camera; the camera's index.
int NewSceneOf(QuaI& app);
// Makes the camera or object the active one.
void SetActiveObjectOf(QuaI& app, int object);
// Re-reads the active object and shot and their derived state.
void RefreshActiveObjectOf(QuaI& app);
// Frees and rebuilds the per-tracker work records.
void RebuildTrackerCachesOf(QuaI& app);
// Points every camera view of the application at the camera (the library build has none).
void PointCameraViewsAt(QuaI& app, int camera);
// The hold count of the application object, raised around a scene rebuild.
void RaiseHold(QuaI& app);
void LowerHold(QuaI& app);
// The application object's cancel request (non-zero asks running jobs to stop).
int CancelRequestOf(const QuaI& app);
void ClearCancelRequest(QuaI& app);
// Clears the sink that receives the solver's log lines.
void ClearSolverLogSink(QuaI& app);
// The file holding the shot's frame; empty without a frame source.
void FrameFileNameOf(QuaI& app, StrBuf& out, int shot, int frame);
// Releases every shot cache of the scene.
void ClearShotCachesOf(QuaI& app);
// Asks the frame caches to shed frames; how many were evicted.
int AddFramePressure();

}  // namespace QuarvelinLib
