#include "planar/planarops.h"

#include <cmath>

#include "planar/planarattrs.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

constexpr int kTrackedBit = 4;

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
