/*
 * Turns the corner sets a planar tracker stores per frame into what the rest of the program asks
 * for: plane aspect, hot spot positions, grid line counts, front-to-back order, field of view and
 * the plane's 3-D pose. Aspect and pose queries take the projected corners and solve them with
 * PlanarPoseFromCorners, with edge lengths as the aspect's fallback; hot spot updates take the
 * homogeneous corners through QuadMap. Results that persist are written to the scene, and nothing
 * is cached between calls, so a query reflects the corner keys and reference frame as they stand.
 */
#include "planar/planarops.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "planar/planarattrs.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kPrefMaxLines = 232;
constexpr int kPrefMinLineSpace = 233;

// A missing shot and a zero, negative or NaN aspect all give 1, so callers can divide y by the
// result.
double ShotAspect(QuaScene& sc, int t) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    const double a = shot >= 0 ? sc.Shots().GetAspect(shot) : 1.0;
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
    // Corners 0-1 and 2-3 bound the width, 0-2 and 1-3 the height. A quad filling the picture (x
    // and y from -1 to 1) at aspect 2 has width 2 and height 2 / 2 = 1, so the ratio is 2.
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
    if (sc.Trackers().GetType(t) != TrackerType::PeltaPlanar || k == f) return k;
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    // A backward track reached f from f + 1, a forward one from f - 1. Outside the shot, or where
    // that neighbour has no valid track, the key frame k is kept.
    const int g = sc.Trackers().IsBackward(t) ? f + 1 : f - 1;
    if (shot >= 0 && (g < sc.Shots().GetStartFrame(shot) || g > sc.Shots().GetEndFrame(shot))) return k;
    return (sc.Trackers().GetStatusAtFrame(t, g) & kHistValid) ? g : k;
}

// Tries the stored box aspect first, but only with both flags set, then the aspect of the solved
// pose, then the edge ratio. A tracker that is not planar answers with its box aspect at frame 0.
double PlanarPlaneAspect(QuaScene& sc, int t) {
    if (!TrackerIsPlanar(sc, t)) return sc.Trackers().GetBoxAspectAtFrame(t, 0);
    const int r = ReferenceFrame(sc, t);
    if (BothFlags(sc, t)) return sc.Trackers().GetBoxAspectAtFrame(t, r);
    const double a = ShotAspect(sc, t);
    QuadPoint c[4];
    CornersAt(sc, t, r, c);
    if (PlanarIsPerspectivePlanar(sc, t)) {
        const PoseResult p = PlanarPoseFromCorners(c, a);
        if (p.status != PoseStatus::Failed) return p.pose.Aspect();
    }
    return EdgeRatio(c, a);
}

// Unlike PlanarPlaneAspect, the pose at f outranks the stored box aspect, which serves when the
// pose fails or its aspect is not finite, and then needs just the box aspect flag.
double PlanarPlaneAspectAt(QuaScene& sc, int t, int f) {
    if (!TrackerIsPlanar(sc, t)) return sc.Trackers().GetBoxAspectAtFrame(t, 0);
    const double a = ShotAspect(sc, t);
    QuadPoint c[4];
    CornersAt(sc, t, f, c);
    if (PlanarIsPerspectivePlanar(sc, t)) {
        const PoseResult p = PlanarPoseFromCorners(c, a);
        if (p.status != PoseStatus::Failed && std::isfinite(p.pose.Aspect())) return p.pose.Aspect();
    }
    if (PlanarGetFlags(sc, t) & planarflag::kBoxAspect) return sc.Trackers().GetBoxAspectAtFrame(t, f);
    return EdgeRatio(c, a);
}

void PlanarKeysFromCornerSets(QuaScene& sc, int t) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    if (shot < 0) return;
    double hot[2];
    PlanarGetHotSpot(sc, t, hot);
    for (int f = sc.Shots().GetStartFrame(shot); f <= sc.Shots().GetEndFrame(shot); ++f) {
        if (!PlanarHasCornerKey(sc, t, f)) continue;
        double cs[4][3];
        bool persp = false;
        PlanarGetCornerSet(sc, t, f, cs, &persp, nullptr);
        PlanarQuad q;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 3; ++i) q.c[k][i] = cs[k][i];
        // The hot spot is a position within the quad, so mapping it through the frame's own
        // corners makes the 2-D key follow the plane's perspective, not a plain average of the
        // corners.
        const QuadPoint p = QuadMap(hot[0], hot[1], q, persp);
        const double xy[2] = {p.x, p.y};
        sc.Trackers().SetKey(t, f, xy, 1);
    }
}

bool PlanarGridLines(QuaScene& sc, int t, int f) {
    if (!TrackerIsPlanar(sc, t)) return false;
    int shot = -1, W = 0, H = 0;
    sc.Trackers().GetShot(shot, t);
    if (shot >= 0) sc.Shots().GetImageSize(shot, W, H);
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(sc, t, f, cs, &persp, img);
    double px[4][2];
    for (int k = 0; k < 4; ++k) {
        // Maps -1..1 to pixel indices whose centres lie at whole numbers: with W = 100, -1 gives
        // -0.5 and 1 gives 99.5 before rounding.
        px[k][0] = std::nearbyint((img[k][0] + 1) * 0.5 * W - 0.5);
        px[k][1] = std::nearbyint((img[k][1] + 1) * 0.5 * H - 0.5);
        if (!std::isfinite(px[k][0]) || !std::isfinite(px[k][1])) return false;
    }
    const auto len = [&](int a, int b) { return std::hypot(px[b][0] - px[a][0], px[b][1] - px[a][1]); };
    const double l01 = len(0, 1), l02 = len(0, 2);
    double l23 = len(2, 3), l13 = len(1, 3);
    // A collapsed edge borrows the length of the opposite one, so a triangle-shaped quad isn't
    // given half the lines.
    if (l23 == 0.0) l23 = l01;
    if (l13 == 0.0) l13 = l02;
    Prefs* prefs = GetPrefsUnchecked();
    const int space = prefs ? prefs->GetInt(kPrefMinLineSpace) : 30;
    const int most = prefs ? prefs->GetInt(kPrefMaxLines) : 12;
    // In double until clamped, so that huge quads cannot overflow the int.
    const auto lines = [&](double sum) {
        // Two edges of 300 and 330 pixels at spacing 30 give 315 / 30 = 10.5, cut to 10 gaps,
        // hence 9 inner lines. A spacing of 0 makes the quotient infinite or NaN, which becomes 0
        // lines.
        const double n = std::trunc(sum * 0.5 / space) - 1.0;
        // The inner max keeps the clamp's upper bound from falling below its lower one when the
        // preference is negative.
        return int(std::clamp(std::isfinite(n) ? n : 0.0, 0.0, double(std::max(most, 0))));
    };
    PlanarSetGridLines(sc, t, lines(l01 + l23), lines(l02 + l13));
    return true;
}

std::vector<std::pair<int64_t, int>> PlanarTrackerOrder(const QuaScene& sc, int object) {
    std::vector<std::pair<int64_t, int>> out;
    const int n = sc.Trackers().GetCount();
    for (int t = 0; t < n; ++t) {
        int obj = -1;
        sc.Trackers().GetObject(obj, t);
        if (obj == object && TrackerIsPlanar(sc, t)) out.push_back({PlanarGetOrderKey(sc, t), t});
    }
    // Trackers are gathered by rising index and the sort is stable, so equal keys keep the lower
    // index in front.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return out;
}

int PlanarDeleteCornerKeys(QuaScene& sc, int t, int f) {
    if (sc.Trackers().IsLocked(t)) return 0;
    // The first corner's channel stands for all four when looking for keys, which relies on the
    // four being keyed together, as the deletion below does.
    const KeyChannel ch(2, static_cast<const Scene*>(&sc), tables::kTrackers, t, trackerattr::kCornerKeys);
    if (ch.GetKeyCount() == 0 || ch.FindKey(f) < 0) return 0;
    const int r = ReferenceFrame(sc, t);
    if (f == r && ch.GetKeyCount() == 1) return 0;
    for (int k = 0; k < 4; ++k) {
        KeyChannel c(2, static_cast<Scene*>(&sc), tables::kTrackers, t, trackerattr::kCornerKeys + k);
        c.DeleteKeys(f, 0, 1);
    }
    sc.ClearTrackAtFrame(t, f);
    if (f != r) return 1;
    // Asked after the deletion, so that the answer reflects the remaining keys. If it names no
    // other frame, the stored reference stays and the result is 1.
    const int g = PlanarTrackingReferenceFrame(sc, t, f);
    if (g >= 0 && g != r) {
        sc.SetI(g, tables::kTrackers, t, trackerattr::kReferenceFrame);
        return 2;
    }
    return 1;
}

void PlanarTrackFromCornerSets(QuaScene& sc, int t, int first, int last) {
    int shot = -1;
    sc.Trackers().GetShot(shot, t);
    if (last < 0) last = sc.Count(tables::kTrackers, t, trackerattr::kHistory) - 1;
    double hot[2];
    PlanarGetHotSpot(sc, t, hot);
    for (int f = std::max(first, 0); f <= last; ++f) {
        double xy[2], fom = 0;
        // Status and figure of merit are read here and written back unchanged below; the position
        // alone is replaced.
        const int status = sc.Trackers().GetTrackAtFrame(t, f, xy, &fom, 1);
        if (!(status & kHistValid)) continue;
        double cs[4][3];
        bool persp = false;
        PlanarGetCornerSet(sc, t, f, cs, &persp, nullptr);
        PlanarQuad q;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 3; ++i) q.c[k][i] = cs[k][i];
        const QuadPoint p = QuadMap(hot[0], hot[1], q, persp);
        const double pos[2] = {p.x, p.y};
        // Held for one frame at a time, covering both the history write and the key write, so
        // another thread taking this lock can't see one without the other.
        std::lock_guard<std::recursive_mutex> hold(sc.trackerLock);
        sc.Trackers().SetTrackAtFrame(t, f, status, pos, fom, 1);
        if (sc.Trackers().FindKey(t, f) >= 0 || PlanarHasCornerKey(sc, t, f)) sc.Trackers().SetKey(t, f, pos, 1);
    }
}

// A value of 0 means unknown throughout. Stored values come first, and the reference pose fills in
// just what is still 0; when f is the reference frame itself there is no such fallback.
bool PlanarFovAndAspect(QuaScene& sc, int t, int f, double a, double* fov, double* box) {
    double v = 0, d = 0;
    const int flags = PlanarGetFlags(sc, t);
    int obj = -1;
    sc.Trackers().GetObject(obj, t);
    // Seeds and camera paths belong to the camera, so a tracker on a moving object goes to that
    // object's parent.
    const int cam = obj >= 0 && !sc.Objects().IsCamera(obj) ? sc.Objects().GetParent(obj) : obj;
    if ((flags & planarflag::kSeedFov) && cam >= 0 && !sc.Objects().GetSeedFovAt(cam, f, v)) v = 0;
    if (flags & planarflag::kBoxAspect) d = sc.Trackers().GetBoxAspectAtFrame(t, f);
    const int r = ReferenceFrame(sc, t);
    if (f != r && (v == 0 || d == 0)) {
        QuadPoint c[4];
        CornersAt(sc, t, r, c);
        const PoseResult p = PlanarPoseFromCorners(c, a);
        if (p.status != PoseStatus::Failed) {
            // An affine pose carries a placeholder tangent of 1, which would read as a 90 degree
            // field of view, so it contributes its aspect alone.
            if (v == 0 && p.status == PoseStatus::Perspective) v = 2 * std::atan(p.pose.Tangent());
            if (d == 0) d = p.pose.Aspect();
        }
    }
    *fov = v;
    *box = d;
    return v != 0 || d != 0;
}

bool PlanarPoseAt(QuaScene& sc, int t, int f, int mode, Xform34* out, double* fov, double* width, double* height) {
    if (!PlanarIsPerspectivePlanar(sc, t)) return false;
    if (!(sc.Trackers().GetStatusAtFrame(t, f) & kHistValid) || sc.Trackers().GetSolvedFar(t)) return false;
    const int r = ReferenceFrame(sc, t);
    int obj = -1;
    sc.Trackers().GetObject(obj, t);
    const int cam = obj >= 0 && !sc.Objects().IsCamera(obj) ? sc.Objects().GetParent(obj) : obj;
    if (cam < 0) return false;
    const double a = ShotAspect(sc, t);
    const double g = sc.GetD(tables::kTrackers, t, trackerattr::kPlaneScale);
    QuadPoint c[4];
    CornersAt(sc, t, r, c);
    const PoseResult pr = PlanarPoseFromCorners(c, a);
    if (pr.status == PoseStatus::Failed && g <= 0) return false;
    // The plane scale is a height when positive and a width when negative: -6 with aspect 1.5
    // gives a height of 4. Zero leaves the height to be found below.
    double o = g < 0 ? -g / pr.pose.Aspect() : g;
    const double tr = Vec3{pr.pose.ToXform().T[0], pr.pose.ToXform().T[1], pr.pose.ToXform().T[2]}.Length();
    Vec3 world;
    Xform34 camAtR;
    if (sc.Trackers().GetSolveStatus(t) != 0 && sc.Trackers().GetSolvedWorldPos(t, r, world) &&
        sc.Objects().GetXformAt(cam, r, camAtR, nullptr)) {
        // Similar triangles: the pose has its centre at distance tr with height Size(), so at real
        // distance D the height grows by D / tr. With D = 10, tr = 2 and size 0.5 it is 2.5. This
        // overrides the plane scale when a solve exists.
        const double D = Vec3::Sub(world, camAtR.Translation()).Length();
        o = D / tr * pr.pose.Size();
    } else if (o == 0) {
        // Without a solve or a scale, the object's world size takes the place of the distance.
        o = sc.Objects().GetWorldSize(obj) / tr * pr.pose.Size();
    }
    CornersAt(sc, t, f, c);
    const PoseResult pf = PlanarPoseFromCorners(c, a);
    if (pf.status == PoseStatus::Failed) return false;
    Xform34 X = pf.pose.ToXform();
    // Scaling the translation by world height over pose height keeps the projection the same while
    // putting the plane at its world distance.
    for (double& v : X.T) v *= o / pf.pose.Size();
    // A half turn about X negates y and z. Applied on both sides, it changes the pose from depth
    // along +z to the camera's axes.
    const Xform34 F = Xform34::FromAnglesXYZ({kPi, 0, 0});
    const Xform34 Q = F.Compose(X).Compose(F);
    Xform34 camAtF;
    sc.Objects().GetXformAt(cam, f, camAtF, nullptr);
    const Xform34 W = Q.Compose(camAtF);
    // The camera mode wins when both mode bits are set.
    if (mode & posemode::kCamera) {
        *out = Q;
    } else if (mode & posemode::kObject) {
        Xform34 objAtF;
        sc.Objects().GetXformAt(obj, f, objAtF, nullptr);
        *out = W.Compose(objAtF.Inverse());
    } else {
        *out = W;
    }
    *fov = 2 * std::atan(pf.pose.Tangent());
    *height = o;
    *width = o * pf.pose.Aspect();
    return true;
}
