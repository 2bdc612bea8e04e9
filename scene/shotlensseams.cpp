// The lens operation that writes a shot and its camera: a calibration file's settings written
// into a shot.
#include <cmath>

#include "lens/calibrationlist.h"
#include "lens/classiclens.h"
#include "scene/quascene.h"
#include "scene/shotcamera.h"

// Returns 0 with nothing written when the settings can't be read, otherwise 1, even if the file
// held none of them. Settings that are absent keep the shot's present values, and values that can
// be animated are keyed at the shot's start frame.
int ApplyLniSettings(ShotAccess& access, int shot, const char* name) {
    LniSettings settings;
    if (!ReadLniSettings(name, settings)) return 0;
    const int f = access.GetStartFrame(shot);
    if (settings.Has(kLniFov)) access.SetOutputViewAngleAt(shot, f, settings.fov);
    if (settings.Has(kLniCamFov)) {
        int camera;
        // With no camera on the shot this one setting is skipped, and the rest still apply.
        if (access.FindShotCamera(camera, shot) >= 0)
            SetCameraSeedFovKey(*access.GetScene(), camera, f, settings.camFov);
    }
    if (settings.Has(kLniQuadratic)) access.SetPrepQuadraticAt(shot, f, settings.quadratic);
    if (settings.Has(kLniCubic)) access.SetPrepCubicAt(shot, f, settings.cubic);
    if (settings.Has(kLniQuartic)) access.SetPrepQuarticAt(shot, f, settings.quartic);
    if (settings.Has(kLniBpw)) access.SetPlateWidth(shot, settings.plateWidth);
    if (settings.Has(kLniScale)) access.SetOutputZoomAt(shot, f, settings.scale);
    // The new flags are worked out from the shot's current ones, so those are read first.
    if (settings.Has(kLniResample)) access.SetOutputFlags(shot, settings.ResampleFlags(access.GetOutputFlags(shot)));
    if (settings.Has(kLniOutHRes)) access.SetOutputWidth(shot, settings.outWidth);
    if (settings.Has(kLniOutVRes)) access.SetOutputHeight(shot, settings.outHeight);
    if (settings.Has(kLniOutAspect)) access.SetOutputAspect(shot, settings.outAspect);
    if (settings.Has(kLniPadding)) {
        // Order matters: UpdateAspectsForPadding takes entries 0 and 2 as horizontal, 1 and 3 as
        // vertical.
        const double padding[4] = {settings.padLeft, settings.padTop, settings.padRight, settings.padBottom};
        access.SetPadding(shot, padding);
    }
    return 1;
}
