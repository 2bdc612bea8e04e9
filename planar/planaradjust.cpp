/*
 * Refits the perspective pose behind four picture corners so that it meets a wanted field of view,
 * rectangle aspect or apex. Two of the entry points derive their starting pose from the corners,
 * while MovePlanarApex takes it from the caller. Each sets up a small solver problem, sizes it,
 * fills in the start values and solves several times without resetting the unknowns, so the
 * targets are approached in stages. Results leave through the corners array, which is both input
 * and output.
 */
#include "planar/planaradjust.h"

#include <algorithm>
#include <cmath>

#include "numerics/nonlin.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Natural logarithm of 10, which turns exp into a power of ten in Weight.
constexpr double kLn10 = 2.30259;
// Bounds in the order of the pose values. Entries 6 and 7 are the rectangle aspect and the tangent
// of half the field of view, both kept above zero; the upper tangent of 10 is a full angle of
// about 168.6 degrees.
const double kLower[8] = {-2, -2, -kPi / 2, -kPi / 2, -3 * kPi / 2, 0, 0.01, 0.001};
const double kUpper[8] = {2, 2, kPi / 2, kPi / 2, 3 * kPi / 2, 2.5, 100, 10};

// The corner rows of a pose against the target corners.
void CornerRows(const PlanarPose& p, const QuadPoint* target, double aspect, double* r) {
    QuadPoint c[4];
    p.Corners(aspect, c);
    for (int k = 0; k < 4; ++k) {
        r[2 * k] = c[k].x - target[k].x;
        // Vertical misses are scaled by the picture aspect: at aspect 2 a miss of 0.02 counts as
        // 0.01.
        r[2 * k + 1] = (c[k].y - target[k].y) / aspect;
    }
}

// Solves for the first six pose values alone. Rectangle aspect and tangent are fields outside the
// unknowns, so the caller can step them between runs.
class ZSetFOVNonLin : public NonLin {
public:
    ZSetFOVNonLin(const QuadPoint* t, double a) : target(t), aspect(a) {}
    void Residuals() override { CornerRows(Pose(), target, aspect, r.data); }
    double LowerBound(int i) override { return kLower[i]; }
    double UpperBound(int i) override { return kUpper[i]; }
    int DiffMode(int) override { return 2; }
    int MaxIterations() override { return 120; }
    double DiffStep() override { return 1e-4; }
    double SvdThreshold() override { return 0.001; }
    PlanarPose Pose() const {
        PlanarPose p;
        for (int i = 0; i < 6; ++i) p.v[i] = x.data[i];
        p.v[6] = rectAspect;
        p.v[7] = tangent;
        return p;
    }
    const QuadPoint* target;
    double aspect, rectAspect = 1, tangent = 1;
};

// The two unknowns are the shift of one corner. Each evaluation derives a new pose from the
// shifted corners and compares its tangent and aspect with the targets.
class ZAdjFOVNonLin : public NonLin {
public:
    ZAdjFOVNonLin(const QuadPoint* c, int k, double a) : corners(c), corner(k), aspect(a) {}
    void Residuals() override {
        QuadPoint moved[4] = {corners[0], corners[1], corners[2], corners[3]};
        moved[corner] = {moved[corner].x + x.data[0], moved[corner].y + x.data[1]};
        const PoseResult p = PlanarPoseFromCorners(moved, aspect);
        if (p.status == PoseStatus::Failed) {
            // Without a pose there is nothing to compare, so a fixed penalty stands in for both
            // rows.
            r.data[0] = r.data[1] = 10.0;
            return;
        }
        // A row without a target is zero and does not pull on the corner.
        r.data[0] = hasTangent ? (p.pose.Tangent() - tangent) * weight : 0.0;
        r.data[1] = hasAspect ? (p.pose.Aspect() - rectAspect) * weight : 0.0;
    }
    double LowerBound(int) override { return -0.1; }
    double UpperBound(int) override { return 0.1; }
    int DiffMode(int) override { return 2; }
    int MaxIterations() override { return 120; }
    double DiffStep() override { return 1e-4; }
    double SvdThreshold() override { return 0.001; }
    const QuadPoint* corners;
    int corner;
    double aspect;
    bool hasTangent = false, hasAspect = false;
    double tangent = 0, rectAspect = 0, weight = 1;
};

// All eight pose values are unknowns, against twelve rows: 0 to 7 for the corners, 8 and 9 for the
// apex, 10 for the aspect and 11 for the tangent.
class ZMoveApexNonLin : public NonLin {
public:
    ZMoveApexNonLin(const QuadPoint* t, double a) : target(t), aspect(a) {}
    PlanarPose Pose() const {
        PlanarPose p;
        for (int i = 0; i < 8; ++i) p.v[i] = x.data[i];
        return p;
    }
    void Residuals() override {
        const PlanarPose p = Pose();
        CornerRows(p, target, aspect, r.data);
        if (apex) {
            const QuadPoint q = p.ApexPoint(aspect);
            // The factor makes a miss of the apex count ten times as much as the same miss of a
            // corner.
            r.data[8] = (q.x - apex->x) * 10;
            r.data[9] = (q.y - apex->y) / aspect * 10;
        } else {
            r.data[8] = r.data[9] = 0.0;
        }
        r.data[10] = aspectTarget != 0.0 ? (p.Aspect() - aspectTarget) * weight : 0.0;
        r.data[11] = tangentTarget != 0.0 ? (p.Tangent() - tangentTarget) * weight : 0.0;
    }
    double LowerBound(int i) override { return kLower[i]; }
    double UpperBound(int i) override { return kUpper[i]; }
    // Mode 0 holds a value while the others are fitted.
    int DiffMode(int i) override { return fixed[i] ? 0 : 2; }
    int MaxIterations() override { return 120; }
    double DiffStep() override { return 1e-5; }
    double SvdThreshold() override { return 0.001; }
    const QuadPoint* target;
    double aspect;
    const QuadPoint* apex = nullptr;
    double aspectTarget = 0, tangentTarget = 0, weight = 1;
    bool fixed[8] = {};
};

// Ten to the power of i / 2 - offset: with offset 2, run 1 gives about 0.03 and run 8 gives 100.
double Weight(int i, double offset) { return std::exp((i / 2.0 - offset) * kLn10); }

}  // namespace

bool SetPlanarFOV(double fov, double rectAspect, QuadPoint* corners, double aspect) {
    const PoseResult p0 = PlanarPoseFromCorners(corners, aspect);
    if (p0.status == PoseStatus::Failed) return false;
    const double current = 2 * std::atan(p0.pose.Tangent());
    const double angle = fov > 0.0 ? fov : current;
    const double ra = rectAspect > 0.0 ? rectAspect : p0.pose.Aspect();
    const QuadPoint target[4] = {corners[0], corners[1], corners[2], corners[3]};
    ZSetFOVNonLin fit(target, aspect);
    if (!fit.SetSizes(6, 8)) return false;
    for (int i = 0; i < 6; ++i) fit.x.data[i] = p0.pose.v[i];
    // Steps from the current shape to the wanted one at t = 2/3, 1/3 and 0: from 60 to 30 degrees
    // the fits run at 50, 40 and 30. The last step uses the targets themselves.
    for (int n = 2; n >= 0; --n) {
        const double t = n / 3.0;
        fit.tangent = std::tan(((current - angle) * t + angle) / 2);
        fit.rectAspect = (p0.pose.Aspect() - ra) * t + ra;
        fit.Solve();
    }
    fit.EvalResiduals();
    const double rms = fit.Rms();
    fit.Pose().Corners(aspect, corners);
    // The test is false for NaN as well as for a negative value.
    return rms >= 0.0;
}

bool AdjustPlanarFOVByCorner(double fov, double rectAspect, int k, QuadPoint* corners, double aspect) {
    if (k < 0 || k > 3) return false;
    const PoseResult p0 = PlanarPoseFromCorners(corners, aspect);
    if (p0.status == PoseStatus::Failed) return false;
    ZAdjFOVNonLin fit(corners, k, aspect);
    fit.hasTangent = fov != 0.0;
    fit.tangent = fov > 0.0 ? std::tan(fov / 2) : p0.pose.Tangent();
    fit.hasAspect = rectAspect != 0.0;
    fit.rectAspect = rectAspect > 0.0 ? rectAspect : p0.pose.Aspect();
    if (!fit.SetSizes(2, 2)) return false;
    fit.x.data[0] = fit.x.data[1] = 0.0;
    // The weight grows from run to run, so the targets pull gently at first and strongly at the
    // end.
    for (int i = 1; i <= 8; ++i) {
        fit.weight = Weight(i, 2);
        fit.Solve();
    }
    // The solver's backtracking may leave the bounds; the corner's reach is 0.1 each way.
    for (int i = 0; i < 2; ++i) fit.x.data[i] = std::clamp(fit.x.data[i], -0.1, 0.1);
    // The clamp may have changed the shift, so the residuals are taken again for the RMS to belong
    // to the corner written below.
    fit.Residuals();
    const double rms = fit.Rms();
    corners[k] = {corners[k].x + fit.x.data[0], corners[k].y + fit.x.data[1]};
    return rms >= 0.0;
}

bool MovePlanarApex(const QuadPoint* apex, double fov, double rectAspect, QuadPoint* corners, double aspect,
                    PlanarPose* pose) {
    const PlanarPose p0 = *pose;
    const QuadPoint target[4] = {corners[0], corners[1], corners[2], corners[3]};
    ZMoveApexNonLin fit(target, aspect);
    fit.apex = apex;
    if (rectAspect > 0.0) {
        fit.aspectTarget = rectAspect;
    } else if (rectAspect < 0.0) {
        fit.aspectTarget = p0.Aspect();
        fit.fixed[6] = true;
    }
    if (fov > 0.0) {
        fit.tangentTarget = std::tan(fov / 2);
    } else if (fov < 0.0) {
        fit.tangentTarget = p0.Tangent();
        fit.fixed[7] = true;
    }
    if (!fit.SetSizes(8, 12)) return false;
    for (int i = 0; i < 8; ++i) fit.x.data[i] = p0.v[i];
    // Here the weight climbs from about 0.3 to 100 while the corner and apex rows keep their
    // strength.
    for (int i = 1; i <= 6; ++i) {
        fit.weight = Weight(i, 1);
        fit.Solve();
    }
    const auto restore = [&]() {
        // The caller's pose has not been written yet at either use, so resetting the corners is
        // enough.
        p0.Corners(aspect, corners);
        return false;
    };
    fit.EvalResiduals();
    if (fit.Pose().Aspect() < 0.0 || fit.Pose().Tangent() < 0.0) return restore();
    // The weighted rows leave the targets nearly met. Now they are set exactly and held, and the
    // remaining values are fitted around them.
    if (fov > 0.0 || rectAspect > 0.0) {
        if (rectAspect > 0.0) {
            fit.x.data[6] = rectAspect;
            fit.fixed[6] = true;
        }
        if (fov > 0.0) {
            fit.x.data[7] = fit.tangentTarget;
            fit.fixed[7] = true;
        }
        fit.Residuals();
        fit.Solve();
        fit.EvalResiduals();
        // Held values come back through the scaling: put the targets back exactly.
        if (rectAspect > 0.0) fit.x.data[6] = rectAspect;
        if (fov > 0.0) fit.x.data[7] = fit.tangentTarget;
        // Brings the residuals into line with the restored targets before the RMS is read.
        fit.Residuals();
        if (fit.Pose().Aspect() < 0.0 || fit.Pose().Tangent() < 0.0) return restore();
    }
    const double rms = fit.Rms();
    *pose = fit.Pose();
    pose->Corners(aspect, corners);
    return rms >= 0.0;
}
