/*
 * Lends the core's one application object to a single holder and sets its scene's shot up from an
 * image source. Open swaps the object out of the instance, and the destructor resets the scene and
 * swaps it back, so an Open in between gets null and throws. Scene switches run under a raised
 * hold that is lowered afterwards. OpenShot nests one Begin/Accept change inside a dialog scope so
 * that a failed source can be backed out of both.
 */
#include "plugin/library/scenehandle.h"

#include <stdexcept>

#include "image/imgbuffer.h"
#include "plugin/library/coreseams.h"
#include "plugin/library/quarvelininstance.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"

namespace QuarvelinLib {

SceneHandle::SceneHandle(std::shared_ptr<QuarvelinInstance> instance, ErrorCallback callback)
    : instance_(std::move(instance)), localeGuard_(std::make_unique<LocaleGuard>(std::move(callback))) {}

std::unique_ptr<SceneHandle> SceneHandle::Open(std::shared_ptr<QuarvelinInstance> instance, ErrorCallback callback) {
    // The guard is made first; a failure below deletes the handle and so restores the locale.
    std::unique_ptr<SceneHandle> handle(new SceneHandle(std::move(instance), std::move(callback)));
    // Leaving null behind is what makes the hold exclusive: another handle's exchange then yields
    // null and fails the next check.
    if (handle->instance_) handle->app_ = handle->instance_->ExchangeApp(nullptr);
    if (handle->app_ == nullptr) throw std::runtime_error("Can't access quarvelin object.");
    QuaI& app = *handle->app_;
    RaiseHold(app);
    const int camera = NewSceneOf(app);
    handle->activeObject_ = camera;
    SetActiveObjectOf(app, camera);
    // The application object outlives a handle, so a request left from an earlier one would make
    // IsCancelled true at once.
    ClearCancelRequest(app);
    app.solveStopRequest.store(0);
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
        // Null when Open threw for want of an object; then just the locale guard and the instance
        // reference are let go.
        if (app_ != nullptr) {
            ClearSolverLogSink(*app_);
            Reset();
            // Normally the exchange returns null and the delete below does nothing. If Reset
            // throws, app_ still points at the object, which is then deleted instead of returned.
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

namespace {

constexpr int kPrefRead1f = 70;
constexpr int kPrefKeepMissingRez = 485;
constexpr int kPrefDefaultFps = 327;

// One named preference change. SetInt takes the value first and the id second, the reverse of this
// function.
void SetPref(int id, int value, const char* change) {
    Prefs::BeginChange();
    GetPrefs().SetInt(value, id);
    GetPrefs().EndChange(change);
}

// The shot set up from the source inside one held change; false (reverted) when the source
// gives no frame or the frame cannot be prepared. On success the pool takes the source.
bool ApplyShotDefaults(QuaI& app, int s, std::unique_ptr<Reader>& source, bool& hasAlpha) {
    app.Begin();
    // Read before the source aspect is overwritten; RescaleForAspect needs the old value at the
    // end.
    const double oldAspect = app.GetAspect(s);
    const int mode = app.GetInterlaceMode(s);
    // Modes 1 and 2 count two shot frames per source frame: 100 source frames at 25 per second
    // give end frame 199 and rate 50.
    const int fields = mode == 1 || mode == 2 ? 2 : 1;
    Reader& r = *source;

    const int n = r.KindLetter() == '0' ? app.GetSourceFrameCount(s) : r.FrameCount();
    app.ClearStartFrame(s);
    app.SetEndFrame(s, fields * n - 1);
    app.SetSourceFrameCount(s, n);
    double rate = r.FrameRate() * fields;
    // The preference stands in when the source reports no rate, and it is not multiplied by the
    // field count.
    if (rate == 0.0) rate = GetPrefs().GetDouble(kPrefDefaultFps);
    app.SetFrameRate(s, rate);
    // These two sizes commonly carry non-square pixels, so the picture shape is fixed here instead
    // of taken from the reader.
    const double aspect = r.Width() == 1440 && r.Height() == 1080 ? 16.0 / 9.0
                          : r.Width() == 720                      ? 4.0 / 3.0
                                                                  : r.Aspect();
    app.SetSourceAspect(s, aspect);
    app.UpdateAspectsForPadding(s, 0);

    FrameReadSettings settings;
    settings.wantMask = 1;
    settings.depth = app.GetReadDepth(s);
    settings.stops = app.GetReadStops(s);
    // Back from shot frames to source frames: with two fields, start frame 10 reads source frame
    // 5.
    const int frame = app.GetStartFrame(s) / fields;
    ImgBuffer* image = r.ReadFrame(frame, &settings);
    if (image) image->AddRef();
    ImgBuffer* prepared = PrepareShotImage(app, s, frame, image);
    if (!prepared) {
        app.Cancel();
        return false;
    }
    hasAlpha = prepared->MaskBytes() != 0;
    prepared->Release();
    // The path is copied first: once pooled, the reader may be evicted by another thread.
    const StrBuf path(r.path);
    // source is empty from here on and r must not be used; the path and the alpha answer were
    // taken beforehand.
    ReaderPool::Get().Put(source.release());

    app.SetImageFileName(s, path.CStr());
    app.UpdateAspectsForPadding(s, 0);
    app.RescaleForAspect(s, oldAspect);
    app.Accept("Shot defaults");
    return true;
}

}  // namespace

bool SceneHandle::OpenShot(std::unique_ptr<Reader> source, int read1f, uint8_t flags[2]) {
    if (app_ == nullptr || !source) return false;
    QuaI& app = *app_;
    // Both preference changes are closed before DlgStart, so they lie outside the undo unit opened
    // below.
    SetPref(kPrefRead1f, read1f, "Set PREF_READ1F");
    PrefRead1f.store(read1f);
    SetPref(kPrefKeepMissingRez, 0, "Set PREF_KEEPMISSREZ");
    RebuildTrackerCachesOf(app);
    activeObject_ = NewSceneOf(app);
    RaiseHold(app);
    app.DlgStart();
    const int s = app.GetShot(activeObject_);
    bool hasAlpha = false;
    if (!ApplyShotDefaults(app, s, source, hasAlpha)) {
        // Scopes close in reverse order: ApplyShotDefaults has already cancelled its own change,
        // then the dialog scope, then the hold.
        app.DlgCancel();
        LowerHold(app);
        return false;
    }
    // Written on success alone; after a failure the caller's flags are untouched.
    flags[0] = hasAlpha ? 1 : 0;
    flags[1] = 1;
    app.DlgAccept("open shot");
    app.InterpolatePath(activeObject_, 0, 0);
    app.InterpolateFov(activeObject_, 0);
    SetActiveObjectOf(app, activeObject_);
    LowerHold(app);
    StrBuf none;
    app.SetFileName(none);
    return true;
}

bool SceneHandle::IsCancelled() {
    if (app_ == nullptr) return false;
    if (cancelled_) return true;
    cancelled_ = CancelRequestOf(*app_) != 0;
    return cancelled_;
}

}  // namespace QuarvelinLib
