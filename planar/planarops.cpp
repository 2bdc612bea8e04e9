#include "planar/planarops.h"

#include <algorithm>
#include <cmath>

#include "planar/planarattrs.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

constexpr int kTrackedBit = 4;
constexpr int kPrefMaxLines = 232;
constexpr int kPrefMinLineSpace = 233;

double ShotAspect(QuaScene& sc, int t) {
    int shot = -1;
    sc.TrackerAccess::GetShot(shot, t);
    const double a = shot >= 0 ? sc.ShotAccess::GetAspect(shot) : 1.0;
    return a > 0.0 ? a : 1.0;
}

void CornersAt(const QuaScene& sc, int t, int f, QuadPoint* c) {
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(sc, t, f, cs, &persp, img);
    for (int k = 0; k < 4; ++k) c[k] = {img[k][0], img[k][1]};
}

// The mean opposite edge lengths with y in working units; 1 when either is 0.
double EdgeRatio(const QuadPoint* c, double aspect) {
    QuadPoint p[4];
    for (int k = 0; k < 4; ++k) p[k] = {c[k].x, c[k].y / aspect};
    const auto d = [&](int a, int b) { return std::hypot(p[b].x - p[a].x, p[b].y - p[a].y); };
    const double C = (d(2, 3) + d(0, 1)) / 2, D = (d(1, 3) + d(0, 2)) / 2;
    return C != 0.0 && D != 0.0 ? C / D : 1.0;
}

int ReferenceFrame(const QuaScene& sc, int t) { return sc.GetI(tables::kTrackers, t, trackerattr::kReferenceFrame); }

bool BothFlags(const QuaScene& sc, int t) {
    const int want = planarflag::kPerspective | planarflag::kBoxAspect;
    return (PlanarGetFlags(sc, t) & want) == want;
}

}  // namespace

int PlanarTrackingReferenceFrame(QuaScene& sc, int t, int f) {
    const int k = PlanarReferenceKeyFrame(sc, t, f);
    if (sc.TrackerAccess::GetType(t) != kTrackerTypeImported || k == f) return k;
    int shot = -1;
    sc.TrackerAccess::GetShot(shot, t);
    const int g = sc.TrackerAccess::IsBackward(t) ? f + 1 : f - 1;
    if (shot >= 0 && (g < sc.ShotAccess::GetStartFrame(shot) || g > sc.ShotAccess::GetEndFrame(shot))) return k;
    return (sc.TrackerAccess::GetStatusAtFrame(t, g) & kTrackedBit) ? g : k;
}

double PlanarPlaneAspect(QuaScene& sc, int t) {
    if (!TrackerIsPlanar(sc, t)) return sc.TrackerAccess::GetBoxAspectAtFrame(t, 0);
    const int r = ReferenceFrame(sc, t);
    if (BothFlags(sc, t)) return sc.TrackerAccess::GetBoxAspectAtFrame(t, r);
    const double a = ShotAspect(sc, t);
    QuadPoint c[4];
    CornersAt(sc, t, r, c);
    if (PlanarIsPerspectivePlanar(sc, t)) {
        const PoseResult p = PlanarPoseFromCorners(c, a);
        if (p.status != PoseStatus::Failed) return p.pose.Aspect();
    }
    return EdgeRatio(c, a);
}

double PlanarPlaneAspectAt(QuaScene& sc, int t, int f) {
    if (!TrackerIsPlanar(sc, t)) return sc.TrackerAccess::GetBoxAspectAtFrame(t, 0);
    const double a = ShotAspect(sc, t);
    QuadPoint c[4];
    CornersAt(sc, t, f, c);
    if (PlanarIsPerspectivePlanar(sc, t)) {
        const PoseResult p = PlanarPoseFromCorners(c, a);
        if (p.status != PoseStatus::Failed && std::isfinite(p.pose.Aspect())) return p.pose.Aspect();
    }
    if (PlanarGetFlags(sc, t) & planarflag::kBoxAspect) return sc.TrackerAccess::GetBoxAspectAtFrame(t, f);
    return EdgeRatio(c, a);
}

void PlanarKeysFromCornerSets(QuaScene& sc, int t) {
    int shot = -1;
    sc.TrackerAccess::GetShot(shot, t);
    if (shot < 0) return;
    double hot[2];
    PlanarGetHotSpot(sc, t, hot);
    for (int f = sc.ShotAccess::GetStartFrame(shot); f <= sc.ShotAccess::GetEndFrame(shot); ++f) {
        if (!PlanarHasCornerKey(sc, t, f)) continue;
        double cs[4][3];
        bool persp = false;
        PlanarGetCornerSet(sc, t, f, cs, &persp, nullptr);
        PlanarQuad q;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 3; ++i) q.c[k][i] = cs[k][i];
        const QuadPoint p = QuadMap(hot[0], hot[1], q, persp);
        const double xy[2] = {p.x, p.y};
        sc.TrackerAccess::SetKey(t, f, xy, 1);
    }
}

bool PlanarGridLines(QuaScene& sc, int t, int f) {
    if (!TrackerIsPlanar(sc, t)) return false;
    int shot = -1, W = 0, H = 0;
    sc.TrackerAccess::GetShot(shot, t);
    if (shot >= 0) sc.ShotAccess::GetImageSize(shot, W, H);
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(sc, t, f, cs, &persp, img);
    double px[4][2];
    for (int k = 0; k < 4; ++k) {
        px[k][0] = std::nearbyint((img[k][0] + 1) * 0.5 * W - 0.5);
        px[k][1] = std::nearbyint((img[k][1] + 1) * 0.5 * H - 0.5);
        if (!std::isfinite(px[k][0]) || !std::isfinite(px[k][1])) return false;
    }
    const auto len = [&](int a, int b) { return std::hypot(px[b][0] - px[a][0], px[b][1] - px[a][1]); };
    const double l01 = len(0, 1), l02 = len(0, 2);
    double l23 = len(2, 3), l13 = len(1, 3);
    if (l23 == 0.0) l23 = l01;
    if (l13 == 0.0) l13 = l02;
    Prefs* prefs = GetPrefsUnchecked();
    const int space = prefs ? prefs->GetInt(kPrefMinLineSpace) : 30;
    const int most = prefs ? prefs->GetInt(kPrefMaxLines) : 12;
    // In double until clamped, so that huge quads cannot overflow the int.
    const auto lines = [&](double sum) {
        const double n = std::trunc(sum * 0.5 / space) - 1.0;
        return int(std::clamp(std::isfinite(n) ? n : 0.0, 0.0, double(std::max(most, 0))));
    };
    PlanarSetGridLines(sc, t, lines(l01 + l23), lines(l02 + l13));
    return true;
}
