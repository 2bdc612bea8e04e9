/*
 * Collects the settings of one tracking step from the scene and the preferences, so that the
 * prediction and the fits read them from one object. The constructor takes the tracker's options
 * first, then follows its object to a camera and its shot to the picture geometry. The grid steps
 * come last and do not depend on the tracker.
 */
#include "planar/planarcontext.h"

#include "planar/planarattrs.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

// Preference ids of the candidate grid.
namespace prefid {
inline constexpr int kPositionStep = 226;
inline constexpr int kRotationStep = 227;
inline constexpr int kScaleStep = 228;
inline constexpr int kPositionAllow = 229;
inline constexpr int kRotationAllow = 230;
inline constexpr int kScaleAllow = 231;
}  // namespace prefid

}  // namespace

PlanarGridPrefs PlanarGridPrefs::FromPreferences() {
    PlanarGridPrefs p;
    Prefs* prefs = GetPrefsUnchecked();
    // Without a preferences object the member defaults stand: 4 pixels, one degree in radians,
    // 0.005 in scale.
    if (!prefs) return p;
    p.positionStep = prefs->GetDouble(prefid::kPositionStep);
    p.rotationStep = prefs->GetDouble(prefid::kRotationStep);
    p.scaleStep = prefs->GetDouble(prefid::kScaleStep);
    p.positionAllow = prefs->GetDouble(prefid::kPositionAllow);
    p.rotationAllow = prefs->GetDouble(prefid::kRotationAllow);
    p.scaleAllow = prefs->GetDouble(prefid::kScaleAllow);
    return p;
}

PlanarTrackContext::PlanarTrackContext(QuaScene& sc, int t) : scene(&sc), tracker(t) {
    using namespace trackerattr;
    type = sc.Trackers().GetType(t);
    flags = PlanarGetFlags(sc, t);
    perspective = (flags & planarflag::kPerspective) != 0;
    channel = TrackerGetChannel(sc, t);
    refinement = PlanarGetOptionInt(sc, t, kRefinement);
    matchMode = PlanarGetOptionInt(sc, t, kMatchMode);
    alphaMode = PlanarGetOptionInt(sc, t, kAlphaMode);
    changeMode = PlanarGetOptionInt(sc, t, kChangeMode);
    PlanarGetHotSpot(sc, t, hotSpot);
    int obj = -1;
    sc.Trackers().GetObject(obj, t);
    // An object that is not a camera gives its parent's index instead; without an object camera
    // stays -1.
    if (obj >= 0) camera = sc.Objects().IsCamera(obj) ? obj : sc.Objects().GetParent(obj);
    sc.Trackers().GetShot(shot, t);
    if (shot >= 0) {
        sc.Shots().GetImageSize(shot, width, height);
        aspect = sc.Shots().GetAspect(shot);
        pixelAspect = sc.Shots().GetPixelAspect(shot);
    }
    // Written as a negation so that NaN is replaced too; the division below then never sees zero
    // or NaN.
    if (!(aspect > 0.0)) aspect = 1.0;
    inverseAspect = 1.0 / aspect;
    prefs = PlanarGridPrefs::FromPreferences();
}

bool PlanarTrackContext::IsImported() const { return type == TrackerType::PeltaPlanar; }
