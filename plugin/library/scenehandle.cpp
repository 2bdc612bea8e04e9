#include "plugin/library/scenehandle.h"

#include <stdexcept>

#include "plugin/library/coreseams.h"
#include "plugin/library/quarvelininstance.h"
#include "scene/quascene.h"

namespace QuarvelinLib {

SceneHandle::SceneHandle(std::shared_ptr<QuarvelinInstance> instance, ErrorCallback callback)
    : instance_(std::move(instance)), localeGuard_(std::make_unique<LocaleGuard>(std::move(callback))) {}

std::unique_ptr<SceneHandle> SceneHandle::Open(std::shared_ptr<QuarvelinInstance> instance, ErrorCallback callback) {
    // The guard is made first; a failure below deletes the handle and so restores the locale.
    std::unique_ptr<SceneHandle> handle(new SceneHandle(std::move(instance), std::move(callback)));
    if (handle->instance_) handle->app_ = handle->instance_->ExchangeApp(nullptr);
    if (handle->app_ == nullptr) throw std::runtime_error("Can't access quarvelin object.");
    QuaI& app = *handle->app_;
    RaiseHold(app);
    const int camera = NewSceneOf(app);
    handle->activeObject_ = camera;
    SetActiveObjectOf(app, camera);
    ClearCancelRequest(app);
    ClearSolverLogSink(app);
    LowerHold(app);
    RefreshActiveObjectOf(app);
    int shot = app.activeShot;
    app.playFirst = app.GetStartFrame(shot);
    app.playLast = app.GetEndFrame(shot);
    return handle;
}

SceneHandle::~SceneHandle() {
    try {
        if (app_ != nullptr) {
            ClearSolverLogSink(*app_);
            Reset();
            app_ = instance_ ? instance_->ExchangeApp(app_) : app_;
        }
    } catch (...) {
    }
    localeGuard_.reset();
    instance_.reset();
    // The instance had been given another application object meanwhile.
    delete app_;
    app_ = nullptr;
}

bool SceneHandle::Reset() {
    if (app_ == nullptr) return false;
    RebuildTrackerCachesOf(*app_);
    const int camera = NewSceneOf(*app_);
    RaiseHold(*app_);
    PointCameraViewsAt(*app_, camera);
    SetActiveObjectOf(*app_, camera);
    LowerHold(*app_);
    return true;
}

bool SceneHandle::IsCancelled() {
    if (app_ == nullptr) return false;
    if (cancelled_) return true;
    cancelled_ = CancelRequestOf(*app_) != 0;
    return cancelled_;
}

}  // namespace QuarvelinLib
