// "Cylinder": six or more members on one circular cylinder, found first by the global search;
// the first usable member fixes the frame's turn about the axis.
#include <cmath>
#include <cstring>

#include "constraints/cylinderfit.h"
#include "constraints/kindnames.h"
#include "constraints/kindtrace.h"
#include "constraints/residualrow.h"
#include "constraints/shapemeshes.h"
#include "constraints/shapemeshwriteback.h"
#include "constraints/tracekinds.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"

namespace {

using namespace kindtrace;

// Keeps members on one cylinder whose shape is an axis point, the frame's angles and the radius.
// Setup takes all three from the global fit; AddResiduals then gives the solver rows for the
// members and, unless frozen, for the shape. The surface alone leaves the frame free to slide
// along the axis and turn about it, so one reference member anchors it. That index has to change
// together with the shape, which is why both are saved, restored and re-anchored as a pair.
class CylinderCnsTrace final : public KindTrace {
public:
    CylinderCnsTrace(Phase& p, CrankObj& b, int c) : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kCylinder)) {}
    int MinTrackers() override { return 6; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return cnsshape::kCylinder; }

    int Setup(int) override {
        // The fit builds its frame on the first usable member, so the reference must name that
        // same one.
        reference = FirstUsable();
        int usable = 0;
        for (const CrankTracker* t : trackers) usable += Usable(t) ? 1 : 0;
        if (usable < 6) return 0;
        return CylinderFit(*this);
    }

    // The frame's x axis from the member towards the axis, the origin at its height.
    void SetZeroReference(int k) {
        const Vec3 z = Pose(Vec3{}, shape[1]).GetRow(2), P = PosOf(*trackers[size_t(k)]);
        // F is the point of the axis level with the member. For an axis along z through the origin
        // and a member at (3, 4, 7), F is (0, 0, 7), y is (0.8, -0.6, 0) and the x axis becomes
        // (-0.6, -0.8, 0).
        const Vec3 F = Vec3::Add(shape[0], Vec3::Scale(z, Dot(Vec3::Sub(P, shape[0]), z)));
        const Vec3 y = Unit(Cross(z, Vec3::Sub(F, P)));
        reference = k;
        // A member on the axis cannot turn the frame: it only becomes the reference.
        if (Dot(y, y) == 0.0) return;
        Xform34 R;
        R.SetRow(0, Cross(y, z));
        R.SetRow(1, y);
        R.SetRow(2, z);
        shape[0] = F;
        AnglesFromPose(shape[1], R);
    }
    void CheckZeroReference() {
        const int k = FirstUsable();
        // Re-anchoring moves the frame on its own axis and leaves the surface where it was. It
        // happens only when the first usable member has changed.
        if (k >= 0 && k != reference) SetZeroReference(k);
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const double is = 1.0 / owner->wld_scale;
        const Vec3 C = Vec3::Scale(shape[0], is);  // before any re-anchoring
        CheckZeroReference();
        if (usableTrackerCount <= 0) return;
        // The weight is shared out, so the members' total pull does not grow with their number: a
        // weight of 12 over 6 members gives 2 each.
        const double w = weight / usableTrackerCount;
        const Xform34 F = Pose(Vec3{}, shape[1]).TransposeRotation();
        const Vec3 size = Vec3::Scale(shape[2], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            rows.VectorRow(w, &ResidualRow::AddCylinderTerm, Vec3::Scale(PosOf(*t), is), ColumnOf(*t), C,
                           GroupColumn(0), F, GroupColumn(1), size.x, GroupColumn(2));
        }
        if (frozen) return;
        // Distance to the surface says nothing of the origin's height or the frame's turn, so the
        // reference member gets a second row against both.
        if (reference >= 0 && size_t(reference) < trackers.size() && Usable(trackers[size_t(reference)])) {
            const CrankTracker& z = *trackers[size_t(reference)];
            rows.VectorRow(w, &ResidualRow::AddAxisLineTerm, Vec3::Scale(PosOf(z), is), ColumnOf(z), C, GroupColumn(0),
                           F, GroupColumn(1));
        }
        rows.HoldingRows(size, GroupColumn(2), 1);
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            const double d = CylinderShapeDistance(shape, PosOf(*t));
            sum += d * d;
            ++n;
        }
        // The root mean square of the distances: 3 and 4 print as 3.536. Without usable members
        // nothing is written.
        if (n > 0) out.Format("%.4lg %s", std::sqrt(sum / n), "wcu");
    }

    void SaveShape() override {
        CnsTrace::SaveShape();
        // Restoring the shape without its reference would pair the old frame with a newer index,
        // and CheckZeroReference could then skip a needed re-anchoring.
        savedReference = reference;
    }
    void RestoreShape() override {
        CnsTrace::RestoreShape();
        reference = savedReference;
    }

    // The members' axial span from the origin; the pose moved to its lowest; the height.
    double AxialExtent(Xform34& pose, double& lowest, double& highest) const {
        const Vec3 C = pose.Translation(), z = pose.GetRow(2);
        lowest = 1e30;
        highest = -1e30;
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            const double h = Dot(Vec3::Sub(PosOf(*t), C), z);
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
        // With heights from -2 to 5 the origin moves down the axis by 2 and the returned height is
        // 7.
        pose.SetRow(3, Vec3::Add(C, Vec3::Scale(z, lowest)));
        return highest - lowest;
    }

    // A cylinder that did not solve has no extent to measure: its stored one stays.
    void WriteBack(Phase& phase, const Xform34& x) override {
        // A copy: AxialExtent moves its origin for the mesh, while shape[0] stays at the
        // reference's height.
        Xform34 pose = Pose(shape[0], shape[1]);
        double height = 0.0;
        if (active) {
            double lowest = 0.0, highest = 0.0;
            height = AxialExtent(pose, lowest, highest);
            shape[3] = Vec3{lowest, highest, 0.0};
        }
        CnsTrace::WriteBack(phase, x);
        // The mesh is sized by diameter: radius 3 and height 7 give (6, 6, 7).
        const double d = 2.0 * shape[2].x;
        WriteShapeMesh(phase, *this, "Cylinder", primitive::kCylinder, "Cylinder", pose, x, Vec3{d, d, height});
    }

    int32_t reference = -1;
    int32_t savedReference = -1;
};

}  // namespace

double CylinderShapeDistance(const Vec3* shape, const Vec3& p) {
    // In the cylinder's own frame the axis is z, so only x and y count and the cylinder has no
    // ends. The result equals |r - rho|: for (3, 4) and r = 10, rho is 5, m is 1 and the distance
    // 5.
    const Vec3 l = Pose(shape[0], shape[1]).Inverse().MapPoint(p);
    const double rho = std::sqrt(l.x * l.x + l.y * l.y), r = shape[2].x;
    // On the axis the limit of |(r / rho - 1)(l.x, l.y)| is r.
    if (!(rho > 0.0)) return std::abs(r);
    const double m = r / rho - 1.0;
    return std::sqrt(m * l.x * m * l.x + m * l.y * m * l.y);
}

CnsTrace* NewCylinderKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    if (kind && std::strcmp(kind, cnskind::kCylinder) == 0) return new CylinderCnsTrace(phase, block, cns);
    return nullptr;
}
