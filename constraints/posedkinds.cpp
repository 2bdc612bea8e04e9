// The kinds that fit posed shapes to their members: "Rectangular" a flat rectangle through four
// corners, "Box" a box through eight (placeholders placed at the hidden ones), "Circle" a
// circle through three or more. Each can show its shape as a scene mesh.
#include <cmath>
#include <cstring>

#include "constraints/kindnames.h"
#include "constraints/kindtrace.h"
#include "constraints/residualrow.h"
#include "constraints/shapemeshes.h"
#include "constraints/shapemeshwriteback.h"
#include "constraints/tracekinds.h"
#include "numerics/dmatrix.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"

namespace {

using namespace kindtrace;

const Vec3 kUnitSize{1, 1, 1};

// Row i holds the direction of the shape's axis i, which is why the z axis can later be read back
// with GetRow(2).
Xform34 Rows(const Vec3& x, const Vec3& y, const Vec3& z) {
    Xform34 r;
    r.SetRow(0, x);
    r.SetRow(1, y);
    r.SetRow(2, z);
    return r;
}
Vec3 Angles(const Xform34& r) {
    Vec3 a;
    return AnglesFromPose(a, r);
}
// A zero denominator gives 0 instead of infinity or NaN. In the rectangle's text a second diagonal
// of no length therefore reads as -100%.
double RatioOrZero(double a, double b) { return b != 0.0 ? a / b : 0.0; }

// The squared cosine of the angle at corner between the sides towards a and b; 0 for a side
// of no length.
double CornerCos2(const Vec3& corner, const Vec3& a, const Vec3& b) {
    const Vec3 u = Vec3::Sub(a, corner), v = Vec3::Sub(b, corner);
    const double cs = RatioOrZero(Dot(u, v), Len(u) * Len(v));
    // Squaring keeps corners on either side of a right angle from cancelling in a sum: 80 and 100
    // degrees both give about 0.030.
    return cs * cs;
}

// The normal of the best plane through points about their centroid c; zero on failure.
Vec3 PlaneNormal(const std::vector<Vec3>& pts, const Vec3& c) {
    // Each row is one point's offset from c. The null vector is the direction along which those
    // offsets are smallest in the least squares sense, which is the plane's normal. Its sign is
    // arbitrary, so a caller that cares which way it points must choose, as
    // RectangularTrace::Setup does.
    DMatrix m;
    m.Alloc(int(pts.size()), 3);
    for (size_t i = 0; i < pts.size(); ++i) {
        const Vec3 d = Vec3::Sub(pts[i], c);
        m.data[3 * i] = d.x;
        m.data[3 * i + 1] = d.y;
        m.data[3 * i + 2] = d.z;
    }
    DMat31 v;
    if (m.NullVector(v) < 0.0) return {};
    return Unit(Vec3{v.data[0], v.data[1], v.data[2]});
}

Vec3 Centroid(const std::vector<Vec3>& pts) {
    Vec3 c;
    for (const Vec3& p : pts) c.AddIn(p);
    // An empty list returns the zero start value and avoids dividing by zero.
    return pts.empty() ? c : Vec3::Scale(c, 1.0 / double(pts.size()));
}

// Members at unit corners of a posed box: one row each, the corner of the scaled size.
class CornerTrace : public KindTrace {
protected:
    using KindTrace::KindTrace;
    // A member's place in the list decides its corner, so member order matters. An unusable member
    // leaves its corner without a row but does not shift the ones after it.
    void AddCornerRows(NormalSystem& normal, double* sumSq, double* sumW, size_t corners) {
        // Also keeps the weight below from being divided by zero.
        if (usableTrackerCount <= 0) return;
        // Positions, origin and size are all brought to the solver's scale by the same factor; the
        // angles in shape[1] need none.
        const double is = 1.0 / owner->wld_scale;
        const Xform34 X = Pose(Vec3::Scale(shape[0], is), shape[1]);
        const Vec3 S = Vec3::Scale(shape[2], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (size_t i = 0; i < trackers.size() && i < corners; ++i) {
            const CrankTracker* t = trackers[i];
            if (!Usable(t)) continue;
            // The corner is passed for a size of 1 and the real size separately as S with its own
            // columns, so the size can be solved along with the pose.
            rows.VectorRow(weight / usableTrackerCount, &ResidualRow::AddPosedPointTerm, Vec3::Scale(PosOf(*t), is),
                           ColumnOf(*t), BoxCornerOffset(int(i), kUnitSize), X, GroupColumn(0), GroupColumn(1), S,
                           GroupColumn(2));
        }
    }
    // Works on the unscaled shape, so the result can be compared directly with PosOf in the texts
    // and mapped by x in the write-back.
    Vec3 Corner(size_t i) const { return Pose(shape[0], shape[1]).MapPoint(BoxCornerOffset(int(i), shape[2])); }
};

class RectangularTrace final : public CornerTrace {
public:
    RectangularTrace(Phase& p, CrankObj& b, int c)
        : CornerTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kRectangular)) {}
    int MinTrackers() override { return 4; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return cnsshape::kPosed; }

    // Builds the starting rectangle straight from the four corners: centroid, best plane, averaged
    // edge direction and averaged side lengths. All four members must be usable, since each one
    // has a fixed role.
    int Setup(int) override {
        if (trackers.size() != 4) return 0;
        for (const CrankTracker* t : trackers)
            if (!Usable(t)) return 0;
        Vec3 P[4];
        for (int j = 0; j < 4; ++j) P[j] = PosOf(*trackers[size_t(j)]);
        const std::vector<Vec3> pts(P, P + 4);
        const Vec3 c = Centroid(pts);
        Vec3 n = PlaneNormal(pts, c);
        if (Dot(n, n) == 0.0) return 0;
        // The sum of P0 to P1 and P3 to P2, two opposite edges taken in the same sense, averages
        // their directions.
        const Vec3 x = Unit(Vec3::Add(Vec3::Sub(P[1], P[0]), Vec3::Sub(P[2], P[3])));
        Vec3 y = Cross(n, x);
        // y runs from the edge P0 P1 towards P3 P2.
        if (Dot(Vec3::Add(Vec3::Sub(P[3], P[0]), Vec3::Sub(P[2], P[1])), y) < 0.0) {
            // Both vectors are turned together so that the frame stays right-handed. For corners
            // (0,0), (2,0), (2,1), (0,1) and a normal of (0,0,-1), y comes out as (0,-1,0); the
            // test gives -2, and the flip leaves y = (0,1,0) and n = (0,0,1).
            n = Vec3::Scale(n, -1.0);
            y = Vec3::Scale(y, -1.0);
        }
        shape[0] = c;
        shape[1] = Angles(Rows(x, y, n));
        // Each size is the mean of two opposite sides, so sides of 4.0 and 4.2 start at 4.1. The
        // third size is 0 because the shape is flat.
        shape[2] = Vec3{(Len(Vec3::Sub(P[0], P[1])) + Len(Vec3::Sub(P[2], P[3]))) / 2,
                        (Len(Vec3::Sub(P[1], P[2])) + Len(Vec3::Sub(P[0], P[3]))) / 2, 0.0};
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        AddCornerRows(normal, sumSq, sumW, 4);
        if (frozen) return;
        ResidualRows(scratchRow, normal, sumSq, sumW)
            .HoldingRows(Vec3::Scale(shape[2], 1.0 / owner->wld_scale), GroupColumn(2), 2);
    }

    void ResidualText(StrBuf& out) override {
        if (trackers.size() != 4) return;
        Vec3 P[4];
        double sum = 0.0;
        for (size_t j = 0; j < 4; ++j) {
            if (!trackers[j]) return;
            P[j] = PosOf(*trackers[j]);
            const Vec3 d = Vec3::Sub(P[j], Corner(j));
            sum += Dot(d, d);
        }
        auto len = [&](int a, int b) { return Len(Vec3::Sub(P[a], P[b])); };
        // Zero for equal diagonals, and the sign tells which is longer: 5.1 against 5.0 gives 2%,
        // the reverse about -2%.
        const double diag = (RatioOrZero(len(0, 2), len(1, 3)) - 1.0) * 100.0;
        // The longer side over the shorter; a side of no length leaves the pair out.
        auto pair = [](double a, double b) { return a < b ? (a > 0.0 ? b / a : 1.0) : (b > 0.0 ? a / b : 1.0); };
        // The worse of the two pairs of opposite sides, never negative: 4.2 against 4 and 3.03
        // against 3 give 5% and 1%, so 5% is shown.
        const double trap = (std::max(pair(len(0, 1), len(2, 3)), pair(len(0, 3), len(1, 2))) - 1.0) * 100.0;
        // Each row is a corner followed by its two neighbours in the ring 0, 1, 2, 3.
        const int at[4][3] = {{1, 0, 2}, {0, 3, 1}, {2, 1, 3}, {3, 2, 0}};
        double cos2 = 0.0;
        for (const auto& k : at) cos2 += CornerCos2(P[k[0]], P[k[1]], P[k[2]]);
        // Near a right angle the cosine is close to the deviation in radians, so the root mean
        // square cosine can be shown as degrees: four corners of 89 degrees give about 1.
        out.Format("%s: %.4lg wcu. (%.4lf deg; %s: %.3lf%%, %s: %.3lf%%)", "RMS", std::sqrt(sum / 4),
                   std::sqrt(cos2 / 4) * kDegreesPerRadian, "Diag", diag, "Trap", trap);
    }

    void WriteBack(Phase& phase, const Xform34& x) override {
        CnsTrace::WriteBack(phase, x);
        // The rectangle's own third size is 0, so the mesh gets a constant there instead of a
        // fitted value.
        WriteShapeMesh(phase, *this, "Plane", primitive::kPlane, "Plane", Pose(shape[0], shape[1]), x,
                       Vec3{shape[2].x, shape[2].y, 5.0});
    }
};

class BoxCnsTrace final : public CornerTrace {
public:
    BoxCnsTrace(Phase& p, CrankObj& b, int c) : CornerTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kBox)) {}
    int MinTrackers() override { return 4; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return cnsshape::kPosed; }

    // Estimates each box axis from the edges parallel to it, then joins the three estimates into
    // one centre and one rotation. Every axis needs at least one edge with both ends usable:
    // corners 0, 1, 3 and 4 are enough, but the four corners 0 to 3 are not, as they contain no
    // edge of the third group.
    int Setup(int) override {
        // One group per axis, with each edge written from its low end to its high end. The order
        // within a pair matters: 0 to 1 and 3 to 2 point the same way, while 2 to 3 would cancel
        // the first in the sum of directions.
        static constexpr int kEdges[3][4][2] = {
            {{0, 1}, {3, 2}, {4, 5}, {7, 6}}, {{0, 3}, {1, 2}, {4, 7}, {5, 6}}, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}};
        Vec3 axis[3], mid[3];
        double length[3];
        for (int g = 0; g < 3; ++g) {
            int count = 0;
            Vec3 dir, m;
            double l = 0.0;
            for (const auto& e : kEdges[g]) {
                if (size_t(e[1]) >= trackers.size()) continue;
                const CrankTracker *a = trackers[size_t(e[0])], *b = trackers[size_t(e[1])];
                if (!Usable(a) || !Usable(b)) continue;
                const Vec3 P = PosOf(*a), Q = PosOf(*b), d = Vec3::Sub(Q, P);
                // Two members at one place give no direction; skipping them also keeps a zero
                // length out of the mean.
                if (Dot(d, d) == 0.0) continue;
                ++count;
                dir.AddIn(Unit(d));
                l += Len(d);
                m.AddIn(Vec3::Scale(Vec3::Add(P, Q), 0.5));
            }
            if (count == 0) return 0;
            axis[g] = Unit(dir);
            length[g] = l / count;
            mid[g] = Vec3::Scale(m, 1.0 / count);
        }
        // Members numbered clockwise from above give a left-handed triple.
        if (Dot(axis[2], Cross(axis[0], axis[1])) < 0.0) axis[2] = Vec3::Scale(axis[2], -1.0);
        // The centre solves three plane equations, one per axis: its coordinate along axis g
        // equals that of the mean edge midpoint. A midpoint is reliable only along its own axis.
        // An edge from (0,0,0) to (4,0,0) tells that the centre has x = 2 but nothing of its y and
        // z.
        DMatrix A, b, c;
        A.Alloc(3, 3);
        b.Alloc(3, 1);
        c.Alloc(3, 1);
        for (int g = 0; g < 3; ++g) {
            A.data[3 * g] = axis[g].x;
            A.data[3 * g + 1] = axis[g].y;
            A.data[3 * g + 2] = axis[g].z;
            b.data[g] = Dot(axis[g], mid[g]);
        }
        if (A.SolveSVD(c, b, -1e-6) < 0) return 0;
        // A is decomposed again after the solve, so it must still hold the three axes in its rows.
        DMatrix U, w, V;
        U.Alloc(3, 3);
        w.Alloc(3, 1);
        V.Alloc(3, 3);
        if (A.SVD(U, w, V) != -1) return 0;
        // The averaged axes need not be exactly perpendicular. Multiplying U by the transpose of
        // V, without the singular values, gives the nearest orthogonal matrix; the handedness test
        // above makes it a rotation and not a reflection.
        Xform34 R;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += U.data[3 * i + k] * V.data[3 * j + k];
                R.R[i][j] = s;
            }
        const Vec3 centre{c.data[0], c.data[1], c.data[2]};
        // The pose's origin is the middle of the face at zero depth, not of the box, so half the
        // depth is taken off along the third axis. A centre at depth 5 with a length of 4 puts the
        // origin at 3.
        shape[0] = Vec3::Sub(centre, Vec3::Scale(R.GetRow(2), length[2] / 2));
        shape[1] = Angles(R);
        shape[2] = Vec3{length[0], length[1], length[2]};
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        AddCornerRows(normal, sumSq, sumW, 8);
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (size_t i = 0; i < trackers.size() && i < 8; ++i) {
            // Corners without a usable member are left out of both the sum and the count.
            if (!Usable(trackers[i])) continue;
            const Vec3 d = Vec3::Sub(PosOf(*trackers[i]), Corner(i));
            sum += Dot(d, d);
            ++n;
        }
        if (n > 0) out.Format("%.4lg %s", std::sqrt(sum / n), "wcu");
    }

    // Placeholders, corners never tracked, take their places on the box; a box that did not
    // solve has no places to give.
    void WriteBack(Phase& phase, const Xform34& x) override {
        CnsTrace::WriteBack(phase, x);
        for (size_t i = 0; active && i < trackers.size() && i < 8; ++i) {
            const CrankTracker* t = trackers[i];
            // Only a member that is not valid and has a live_cnt of at most 1 is placed; the
            // others keep their own solution.
            if (!t || t->valid || t->live_cnt > 1) continue;
            if (phase.scene) phase.scene->SetLocked(t->tracker, 1);
            // The corner is computed in the solve's coordinates and then taken through x, like the
            // pose handed to the mesh below.
            phase.SetSolution(t->tracker, x.MapPoint(Corner(i)), 1);
        }
        WriteShapeMesh(phase, *this, "Box", primitive::kBox, "Box", Pose(shape[0], shape[1]), x, shape[2]);
    }
};

// The frame whose x axis points from p towards the axis N through q: rows x, y, N.
Xform34 FrameFrom(const Vec3& N, const Vec3& q, const Vec3& p) {
    // For a unit N, crossing y with N leaves the part of q - p that is perpendicular to N. If p
    // lies on the axis that part vanishes and y has no direction, so callers test the length of
    // row 1 before using the frame.
    const Vec3 y = Unit(Cross(N, Vec3::Sub(q, p)));
    return Rows(Cross(y, N), y, N);
}

// The distance of p from the circle of radius rho in the pose's x-y plane; the limit on the
// axis is rho and the height.
double CircleDistance(const Xform34& pose, double rho, const Vec3& p) {
    // In the pose's own frame the distance splits into a radial part and a height. For radius 5
    // and the local point (8, 0, 4), m is 0.625, the radial miss is 3 and the result is 5.
    const Vec3 l = pose.Inverse().MapPoint(p);
    const double t = std::sqrt(l.x * l.x + l.y * l.y);
    if (!(t > 0.0)) return std::sqrt(rho * rho + l.z * l.z);
    const double m = rho / t;
    return std::sqrt((m * l.y - l.y) * (m * l.y - l.y) + (m * l.x - l.x) * (m * l.x - l.x) + l.z * l.z);
}

class CircleCnsTrace final : public KindTrace {
public:
    CircleCnsTrace(Phase& p, CrankObj& b, int c) : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kCircle)) {}
    int MinTrackers() override { return 3; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return cnsshape::kCylinder; }

    // Reduces the fit to two dimensions: the best plane through the members, their coordinates in
    // that plane, a linear solve for the centre, and the mean distance to it as the radius.
    int Setup(int) override {
        const std::vector<Vec3> pts = UsablePositions();
        // An index into trackers, not into pts, because pts leaves out the members that are not
        // usable.
        reference = FirstUsable();
        if (pts.size() < 3) return 0;
        const Vec3 g = Centroid(pts);
        const Vec3 N = PlaneNormal(pts, g);
        if (Dot(N, N) == 0.0) return 0;
        const Vec3 a = Vec3::Sub(pts[0], g);
        Vec3 y = Unit(Cross(N, Vec3::Scale(a, -1.0)));
        // A first member at the centroid gives no direction: take one across N as the
        // temporaries do.
        if (Dot(y, y) == 0.0) y = Unit(Cross(N, std::abs(N.z) < 0.5 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
        const Vec3 x = Cross(y, N);
        const size_t n = pts.size();
        std::vector<double> u(n), v(n);
        for (size_t k = 0; k < n; ++k) {
            const Vec3 p = Vec3::Sub(pts[k], g);
            u[k] = Dot(p, x);
            v[k] = Dot(p, y);
        }
        DMatrix A, b, s;
        A.Alloc(int(n), 2);
        b.Alloc(int(n), 1);
        s.Alloc(2, 1);
        for (size_t k = 0; k < n; ++k) {
            // The last member is paired with the first, so n members give n equations.
            const size_t j = (k + 1) % n;
            double du = u[j] - u[k], dv = v[j] - v[k];
            const double l = std::sqrt(du * du + dv * dv);
            // Neighbours at the same place have no chord; their row stays zero and does not affect
            // the centre.
            if (l > 0.0) du /= l, dv /= l;
            A.data[2 * k] = du;
            A.data[2 * k + 1] = dv;
            // The centre lies on the perpendicular bisector of each chord, so its projection on
            // the chord's direction equals that of the midpoint. Points (0,0) and (4,0) give du =
            // 1, dv = 0 and b = 2, that is U = 2.
            b.data[k] = du * (u[j] + u[k]) / 2 + dv * (v[j] + v[k]) / 2;
        }
        if (A.SolveSVD(s, b, -1e-6) < 0) return 0;
        const double U = s.data[0], V = s.data[1];
        double rho = 0.0;
        // The radius is an average over the members: distances of 4.9, 5.0 and 5.1 give 5.
        for (size_t k = 0; k < n; ++k) rho += std::sqrt((u[k] - U) * (u[k] - U) + (v[k] - V) * (v[k] - V));
        shape[0] = Vec3::Add(g, Vec3::Add(Vec3::Scale(x, U), Vec3::Scale(y, V)));
        // The frame from the centroid would leave the reference off its own row; about the
        // fitted centre it starts on it (same axis).
        const Xform34 f = FrameFrom(N, shape[0], pts[0]);
        // If the first member sits on the fitted axis it cannot set the x direction, and the frame
        // built about the centroid is used instead.
        shape[1] = Angles(Dot(f.GetRow(1), f.GetRow(1)) > 0.0 ? f : Rows(x, y, N));
        shape[2] = Vec3{rho / double(n), 0.0, 0.0};
        shape[3] = Vec3{};
        return 1;
    }

    // The first usable member fixes the turn about the axis; a new one rebuilds the frame.
    void CheckZeroReference() {
        const int k = FirstUsable();
        if (k < 0 || k == reference) return;
        // Only the turn about the axis is replaced; the axis itself, the centre and the radius are
        // kept, so the circle stays the same.
        const Vec3 N = Pose(Vec3{}, shape[1]).GetRow(2);
        const Xform34 f = FrameFrom(N, shape[0], PosOf(*trackers[size_t(k)]));
        // On the axis the member cannot turn the frame; it only becomes the reference.
        if (Dot(f.GetRow(1), f.GetRow(1)) > 0.0) shape[1] = Angles(f);
        reference = k;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        // Has to run before the rotation is read below, because it may rewrite shape[1].
        CheckZeroReference();
        if (usableTrackerCount <= 0) return;
        const double is = 1.0 / owner->wld_scale, w = weight / usableTrackerCount;
        const Xform34 R = Pose(Vec3{}, shape[1]);
        const Xform34 F = R.TransposeRotation();
        const Vec3 C = Vec3::Scale(shape[0], is), size = Vec3::Scale(shape[2], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            rows.VectorRow(w, &ResidualRow::AddCircleTerm, Vec3::Scale(PosOf(*t), is), ColumnOf(*t), C, GroupColumn(0),
                           F, GroupColumn(1), size.x, GroupColumn(2));
        }
        if (frozen) return;
        // A circle looks the same however it is turned about its axis, so the member rows leave
        // that angle undetermined. This row settles it by holding the reference member's offset
        // along the y axis at zero, where FrameFrom places it.
        if (reference >= 0 && size_t(reference) < trackers.size() && Usable(trackers[size_t(reference)])) {
            const CrankTracker& z = *trackers[size_t(reference)];
            rows.ScalarRow(w, &ResidualRow::AddPosedOffsetTerm, Vec3::Scale(PosOf(z), is), ColumnOf(z), C,
                           GroupColumn(0), R, GroupColumn(1), 1);
        }
        rows.HoldingRows(size, GroupColumn(2), 1);
    }

    void ResidualText(StrBuf& out) override {
        const Xform34 pose = Pose(shape[0], shape[1]);
        double sum = 0.0;
        int n = 0;
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            const double d = CircleDistance(pose, shape[2].x, PosOf(*t));
            sum += d * d;
            ++n;
        }
        if (n > 0) out.Format("%.4lg %s", std::sqrt(sum / n), "wcu");
    }

    void SaveShape() override {
        CnsTrace::SaveShape();
        // The frame in shape[1] was built for this reference, so the two are saved and restored
        // together. If only the shape came back, CheckZeroReference could find the reference
        // unchanged and leave a frame that belongs to another member.
        savedReference = reference;
    }
    void RestoreShape() override {
        CnsTrace::RestoreShape();
        reference = savedReference;
    }

    void WriteBack(Phase& phase, const Xform34& x) override {
        // Cleared before the base class writes the shape back, matching the zero that Setup
        // leaves.
        shape[3] = Vec3{};
        CnsTrace::WriteBack(phase, x);
        // The mesh is sized by diameter, while shape[2].x is the radius: radius 3 gives 6 by 6.
        const double d = 2.0 * shape[2].x;
        WriteShapeMesh(phase, *this, "Circle", primitive::kDisk, "Disk", Pose(shape[0], shape[1]), x, Vec3{d, d, 5.0});
    }

    // Negative means no reference; AddResiduals then adds no row for the turn.
    int32_t reference = -1;
    int32_t savedReference = -1;
};

}  // namespace

// Expects the circle's layout: centre in shape[0], angles in shape[1], radius in shape[2].x, all
// in the same units as p.
double CircleShapeDistance(const Vec3* shape, const Vec3& p) {
    return CircleDistance(Pose(shape[0], shape[1]), shape[2].x, p);
}

// A null or unknown kind gives nullptr; otherwise the caller receives a new object.
CnsTrace* NewPosedKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    if (!kind) return nullptr;
    if (std::strcmp(kind, cnskind::kRectangular) == 0) return new RectangularTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kBox) == 0) return new BoxCnsTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kCircle) == 0) return new CircleCnsTrace(phase, block, cns);
    return nullptr;
}
