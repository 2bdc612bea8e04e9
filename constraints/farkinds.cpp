// The kinds of far trackers, solved as directions: "FarStraighten" puts them on one line (their
// directions in one plane through the camera), "FarEvenlySpaced" at equal steps along it.
#include <cmath>
#include <cstring>

#include "constraints/kindnames.h"
#include "constraints/kindtrace.h"
#include "constraints/residualrow.h"
#include "constraints/tracekinds.h"
#include "numerics/dmatrix.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"

namespace {

using namespace kindtrace;

// Solves constraints on far trackers, whose positions are used as directions only. One trace holds
// the normal of a plane the directions should lie in; the other holds two end directions and a
// ratio from which each member's place follows. Setup computes a closed-form start from the usable
// members and leaves the shape alone when it fails. AddResiduals then compares unit directions
// with that shape, and adds rows on the shape itself unless the trace is frozen.
class FarStraightenTrace final : public KindTrace {
public:
    FarStraightenTrace(Phase& p, CrankObj& b, int c)
        : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kFarStraighten)) {}
    int MinTrackers() override { return 2; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 3; }
    int ShapeKind() override { return cnsshape::kFarPlane; }

    int Setup(int) override {
        std::vector<Vec3> dirs;
        for (const CrankTracker* t : trackers)
            if (UsableFar(t)) dirs.push_back(PosOf(*t));
        // One direction lies in countless planes, so at least two are needed to give a normal.
        if (dirs.size() < 2) return 0;
        DMatrix m;
        m.Alloc(int(dirs.size()), 3);
        // Each direction becomes a row, so the null vector is the normal whose dot product with
        // all of them is nearest zero: (1, 0, 0) and (0, 1, 0) give the z axis, with either sign.
        for (size_t i = 0; i < dirs.size(); ++i) {
            m.data[3 * i] = dirs[i].x;
            m.data[3 * i + 1] = dirs[i].y;
            m.data[3 * i + 2] = dirs[i].z;
        }
        DMat31 v;
        if (m.NullVector(v) < 0.0) return 0;
        const Vec3 n = Unit(Vec3{v.data[0], v.data[1], v.data[2]});
        if (Dot(n, n) == 0.0) return 0;
        shape[0] = n;
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const Vec3 N = shape[0];
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        if (usableTrackerCount > 0)
            for (const CrankTracker* t : trackers) {
                if (!UsableFar(t)) continue;
                // For a unit normal the dot product is the sine of the direction's angle out of
                // the plane, zero when it lies in it.
                rows.ScalarRow(weight / usableTrackerCount, &ResidualRow::AddDotTerm, 1.0, Unit(PosOf(*t)),
                               ColumnOf(*t), N, GroupColumn(0));
            }
        if (frozen) return;
        // The normal is solved as three free numbers. Without this row it could shrink towards
        // zero, which would make all the dot products vanish whatever the directions.
        rows.ScalarRow(weight, &ResidualRow::AddUnitNormTerm, N, GroupColumn(0));
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (const CrankTracker* t : trackers) {
            if (!UsableFar(t)) continue;
            const double r = Dot(Unit(PosOf(*t)), shape[0]);
            sum += r * r;
            ++n;
        }
        // The root mean square goes through the arctangent to become an angle: 0.01 prints as
        // 0.5729 deg.
        if (n > 0) out.Format("%.4lf %s", std::atan(std::sqrt(sum / n)) * kDegreesPerRadian, "deg");
    }
};

class FarSpaceTrace final : public KindTrace {
public:
    FarSpaceTrace(Phase& p, CrankObj& b, int c)
        : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kFarEvenlySpaced)) {}
    int MinTrackers() override { return 4; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return cnsshape::kFarSpacing; }

    // The member's fraction of the way along the line; five members stand at 0, 0.25, 0.5, 0.75
    // and 1. Unusable members count too, so a gap in tracking does not shift the others. The list
    // needs at least two members, or the division is by zero.
    double T(size_t i) const { return double(i) / double(trackers.size() - 1); }
    // The unscaled point of member i along the line: (1 - t) K S + t R.
    Vec3 Place(size_t i) const {
        const double t = T(i);
        return Vec3::Add(Vec3::Scale(shape[0], (1.0 - t) * shape[2].x), Vec3::Scale(shape[1], t));
    }

    int Setup(int) override {
        const size_t m = trackers.size();
        // The end members supply S and R directly, and K needs at least one member between them.
        if (m < 3 || !UsableFar(trackers.front()) || !UsableFar(trackers.back())) return 0;
        const Vec3 S = Unit(PosOf(*trackers.front())), R = Unit(PosOf(*trackers.back()));
        double product = 1.0;
        int count = 0;
        for (size_t i = 1; i + 1 < m; ++i) {
            if (!UsableFar(trackers[i])) continue;
            const Vec3 u = Unit(PosOf(*trackers[i]));
            const double t = T(i);
            // A direction along S (or a degenerate one) gives no ratio.
            const double ratio = (Len(Cross(u, R)) * t / (1.0 - t)) / Len(Cross(u, S));
            if (!(ratio > 0.0) || !std::isfinite(ratio)) continue;
            product *= ratio;
            ++count;
        }
        if (count == 0) return 0;
        // The geometric mean suits ratios, as halves and doubles cancel out: 2 and 8 give 4.
        const double K = std::pow(product, 1.0 / count);
        if (!(K > 0.0) || !std::isfinite(K)) return 0;
        shape[0] = S;
        shape[1] = R;
        shape[2] = Vec3{K, 0.0, 0.0};
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        if (usableTrackerCount > 0)
            for (size_t i = 0; i < trackers.size(); ++i) {
                const CrankTracker* t = trackers[i];
                if (!UsableFar(t)) continue;
                const Vec3 d = Place(i);
                if (Dot(d, d) == 0.0) continue;  // no direction to compare with
                rows.VectorRow(weight / usableTrackerCount, &ResidualRow::AddFarStepTerm, Unit(PosOf(*t)), ColumnOf(*t),
                               T(i), shape[0], GroupColumn(0), shape[1], GroupColumn(1), shape[2].x, GroupColumn(2));
            }
        if (frozen) return;
        // Doubling S while halving K leaves each place unchanged, so the lengths of S and R have
        // to be held at one for K to be determined.
        for (int g = 0; g < 2; ++g) rows.ScalarRow(weight, &ResidualRow::AddUnitNormTerm, shape[g], GroupColumn(g));
        rows.HoldingRows(shape[2], GroupColumn(2), 1);
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (size_t i = 0; i < trackers.size(); ++i) {
            if (!UsableFar(trackers[i])) continue;
            // The cross product of two unit vectors has the length of the sine of the angle
            // between them, so a member exactly on its place adds nothing.
            const double r = Len(Cross(Unit(PosOf(*trackers[i])), Unit(Place(i))));
            sum += r * r;
            ++n;
        }
        if (n > 0) out.Format("%lg %s", std::atan(std::sqrt(sum / n)) * kDegreesPerRadian, "degrees");
    }

    // Placeholders, members never tracked, get the direction of their place on the line; a line
    // that did not solve has no places to give.
    void WriteBack(Phase& phase, const Xform34& x) override {
        CnsTrace::WriteBack(phase, x);
        for (size_t i = 0; active && i < trackers.size(); ++i) {
            const CrankTracker* t = trackers[i];
            // Passes over empty slots and members that are valid or have a live count; what
            // remains is filled in from the line.
            if (!t || t->valid || t->live_cnt != 0) continue;
            // Only the direction matters, so the place is made a unit vector, turned by x and
            // given the length of the world scale.
            const Vec3 dir = Vec3::Scale(x.MapDir(Unit(Place(i))), owner->wld_scale);
            if (phase.scene) phase.scene->SetLocked(t->tracker, 1);
            phase.SetSolution(t->tracker, dir, 1);
        }
    }
};

}  // namespace

CnsTrace* NewFarKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    if (!kind) return nullptr;
    if (std::strcmp(kind, cnskind::kFarStraighten) == 0) return new FarStraightenTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kFarEvenlySpaced) == 0) return new FarSpaceTrace(phase, block, cns);
    return nullptr;
}
