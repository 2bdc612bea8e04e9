/*
 * Converts between a quad in the picture and the rectangle in space that projects to it.
 * PlanarPoseFromCorners solves centre, angles, size, aspect and tangent from four corners, and
 * PlanarPose::Corners projects such a pose back. The nudge search runs both for its trial
 * positions, accepting a quad when the solve succeeds and its corners lie in front of the camera.
 * Lengths and angles are worked out with y divided by the picture aspect, and y is multiplied back
 * on the way out.
 */
#include "planar/planarpose.h"

#include <cmath>
#include <initializer_list>

#include "platform/clocale.h"

namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kAffineLimit = 1e-8;

double Dist(const QuadPoint& a, const QuadPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// 0 for a zero denominator.
double Ratio(double n, double d) { return d == 0.0 ? 0.0 : n / d; }

// Affine results count as valid too; what matters is a solved pose with positive depth at the four
// corners. The negated comparison also rejects NaN.
bool ValidPerspective(const QuadPoint* c, double aspect) {
    const PoseResult r = PlanarPoseFromCorners(c, aspect);
    if (r.status == PoseStatus::Failed) return false;
    const PlanarQuad q = r.pose.Corners(aspect);
    for (const auto& h : q.c)
        if (!(h[2] > 0.0)) return false;
    return true;
}

// Among offsets dy = dy0 + i step, dx = dx0 + j step (i, j = 0 .. n - 1, dy outer) inside the
// radius, the valid one of smallest length; a later one only when strictly smaller.
bool SearchOffsets(QuadPoint* c, int k, double aspect, double dx0, double dy0, double step, int n, double& bx,
                   double& by, double& best) {
    const QuadPoint start = c[k];
    bool found = false;
    for (int i = 0; i < n; ++i) {
        const double dy = dy0 + i * step;
        for (int j = 0; j < n; ++j) {
            const double dx = dx0 + j * step;
            const double d2 = dx * dx + dy * dy;
            // 0.04 is the square of the 0.2 radius. Both distance tests come before the pose
            // solve, which is by far the dearer step.
            if (!(d2 < 0.04) || !(d2 < best)) continue;
            c[k] = {start.x + dx, start.y + dy * aspect};
            const bool ok = ValidPerspective(c, aspect);
            // Restored after each trial, so the offsets are measured from the same start and the
            // caller's quad is unchanged on return.
            c[k] = start;
            if (!ok) continue;
            best = d2;
            bx = dx;
            by = dy;
            found = true;
        }
    }
    return found;
}

}  // namespace

PlanarQuad PlanarPose::Corners(double aspect, QuadPoint* projected) const {
    const Xform34 m = ToXform();
    const double h = Size(), w = Size() * Aspect();
    const double uv[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
    PlanarQuad q;
    for (int k = 0; k < 4; ++k) {
        const Vec3 p = m.MapPoint({uv[k][0], uv[k][1], 0.0});
        q.c[k][0] = p.x;
        q.c[k][1] = p.y * aspect;
        q.c[k][2] = p.z * Tangent();
        if (projected) {
            const double g = q.c[k][2] > 0.0 ? q.c[k][2] : 1.0;
            projected[k] = {q.c[k][0] / g, q.c[k][1] / g};
        }
    }
    return q;
}

Xform34 PlanarPose::ToXform() const {
    Xform34 m = Xform34::FromAnglesXYZ({v[2], v[3], v[4]});
    m.T[0] = v[0];
    m.T[1] = v[1];
    // At this depth Z times tangent is 1 for the centre, so x and y are directly its projected
    // position and the size needs no depth correction.
    m.T[2] = 1.0 / Tangent();
    return m;
}

QuadPoint PlanarPose::ApexPoint(double aspect) const {
    const Xform34 m = ToXform();
    const double b = 0.35 * std::sqrt(Size() * Size() * Aspect());
    const Vec3 p{m.T[0] - b * m.R[2][0], m.T[1] - b * m.R[2][1], m.T[2] - b * m.R[2][2]};
    double g = p.z * Tangent();
    if (!(g > 0.0)) g = 1.0;
    return {p.x / g, p.y * aspect / g};
}

QuadPoint WorkingToPicture(const QuadPoint& p, double aspect) { return {p.x, p.y * aspect}; }

PoseResult PlanarPoseFromCorners(const QuadPoint* corners, double aspect) {
    PoseResult r{PoseStatus::Failed, {}};
    QuadPoint p[4];
    Vec3 m[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = {corners[k].x, corners[k].y / aspect};
        m[k] = {p[k].x, p[k].y, 1.0};
    }
    const Vec3 c03 = Vec3::Cross(m[0], m[3]);
    // k1 and k2 are the depths of corners 1 and 2 relative to corner 0, from the rectangle rule c3
    // = c1 + c2 - c0. A parallelogram gives 1 and 1, hence u = v = 0 and the affine case.
    const double k1 = Ratio(Vec3::Dot(c03, m[2]), Vec3::Dot(Vec3::Cross(m[1], m[3]), m[2]));
    const double k2 = Ratio(Vec3::Dot(c03, m[1]), Vec3::Dot(Vec3::Cross(m[2], m[3]), m[1]));
    const Vec3 s1 = Vec3::Sub(Vec3::Scale(m[1], k1), m[0]);
    const Vec3 s2 = Vec3::Sub(Vec3::Scale(m[2], k2), m[0]);
    const double u = k1 - 1.0, v = k2 - 1.0;
    double D = 1.0, E = 1.0;
    PoseStatus status = PoseStatus::Affine;
    PlanarPose& P = r.pose;
    if (!(std::fabs(u * v) < kAffineLimit)) {
        // The rectangle's two edges must be perpendicular, which fixes the squared focal length.
        // When u or v is nearly 0 this would divide by almost nothing, so the affine case keeps D
        // = E = 1.
        const double f2 = -(s1.x * s2.x + s1.y * s2.y) / (u * v);
        if (f2 < 0.0) {
            const double mx = (p[0].x + p[1].x + p[2].x + p[3].x) / 4, my = (p[0].y + p[1].y + p[2].y + p[3].y) / 4;
            // No real focal length fits, so a plane facing the camera is filled in from the quad's
            // centre, mean edges and in-plane angle. The status stays Failed.
            P.v[0] = mx;
            P.v[1] = my;
            P.v[2] = P.v[3] = 0.0;
            P.v[4] = std::atan2((corners[1].y + corners[3].y) / 2 * (1.0 / aspect) - my,
                                (corners[1].x + corners[3].x) / 2 - mx);
            P.v[5] = (Dist(p[0], p[2]) + Dist(p[1], p[3])) / 2;
            P.v[6] = ((Dist(p[2], p[3]) + Dist(p[0], p[1])) / 2) / P.v[5];
            P.v[7] = 1.0;
            return r;
        }
        status = PoseStatus::Perspective;
        E = std::sqrt(f2);
        D = 1.0 / E;
    }
    const Vec3 a1{D * s1.x, D * s1.y, u}, a2{D * s2.x, D * s2.y, v};
    const double L1sq = Vec3::Dot(a1, a1), L2sq = Vec3::Dot(a2, a2);
    if (!(L1sq > 0.0) || !(L2sq > 0.0)) return r;
    const double L1 = std::sqrt(L1sq), L2 = std::sqrt(L2sq);
    const Vec3 e1 = Vec3::Scale(a1, 1.0 / L1), e2 = Vec3::Scale(a2, 1.0 / L2);
    const Vec3 e3 = Vec3::Cross(e1, e2);
    Xform34 rot;
    rot.SetRow(0, e1).SetRow(1, e2).SetRow(2, e3);
    const Vec3 ang = rot.ToAnglesXYZ();
    // Puts the centre at depth E, the inverse of the tangent, as ToXform expects; before scaling
    // its depth is 1 + (u + v) / 2.
    const double q = E / ((u + v) / 2 + 1.0);
    P.v[0] = ((D * s1.x + D * s2.x) / 2 + D * m[0].x) * q;
    P.v[1] = ((D * s1.y + D * s2.y) / 2 + D * m[0].y) * q;
    P.v[2] = ang.x;
    P.v[3] = ang.y;
    P.v[4] = ang.z;
    P.v[5] = q * L2;
    P.v[6] = L1 / L2;
    P.v[7] = D;
    // Degenerate corners surface here as infinities or NaN. The status then stays Failed although
    // the pose already holds those values.
    for (int i : {0, 1, 2, 3, 4, 6, 7})
        if (!std::isfinite(P.v[i])) return r;
    r.status = status;
    return r;
}

bool NudgeCornerToPerspective(QuadPoint* c, int k, double aspect) {
    if (k < 0 || k > 3) return false;
    if (ValidPerspective(c, aspect)) return true;
    double bx = 0, by = 0, best = 1e300;
    // Three grids of falling step: 0.002 across the whole ±0.2 square, then 0.0002 within ±0.003
    // and 0.00002 within ±0.0003 of the best so far. As best carries over, the later passes can
    // improve the result but not lose it.
    if (!SearchOffsets(c, k, aspect, -0.2, -0.2, 0.002, 201, bx, by, best)) return false;
    SearchOffsets(c, k, aspect, bx - 0.003, by - 0.003, 0.0002, 31, bx, by, best);
    SearchOffsets(c, k, aspect, bx - 0.0003, by - 0.0003, 0.00002, 31, bx, by, best);
    c[k] = {c[k].x + bx, c[k].y + by * aspect};
    return true;
}

void DebugPrintPlanarPose(std::FILE* file, const char* label, const PlanarPose& p, double aspect) {
    if (!file) return;
    // Keeps the decimal separator a point while the line is printed.
    CLocaleScope c;
    std::fprintf(file, "%s: pxy %lg,%lg (UV %lg,%lg) PYRd %.1lf,%.1lf,%.1lf HW %lg,%lg (1:%lg) rscale %lg (1/%lg)\n",
                 label ? label : "", p.v[0], p.v[1], p.v[0], p.v[1] * aspect, p.v[2] * kDegrees, p.v[3] * kDegrees,
                 p.v[4] * kDegrees, p.v[5], p.v[5] * p.v[6], p.v[6], p.v[7], 1.0 / p.v[7]);
}
