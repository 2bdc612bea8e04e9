// The kinds that relate members without a shape of their own: "Simple 3-4 Trackers" makes AB
// and BC (or CD) perpendicular or parallel, "DistanceRatio" holds |AB| = k |CD|.
#include <cmath>
#include <cstring>

#include "constraints/kindnames.h"
#include "constraints/kindtrace.h"
#include "constraints/residualrow.h"
#include "constraints/tracekinds.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"

namespace {

using namespace kindtrace;

// Only this bit of the options is looked at: options 3 mean perpendicular, options 2 parallel.
constexpr int kPerpendicularBit = 1;
constexpr double kHalfPi = 1.5707963267948966;

class Simple34Trace final : public KindTrace {
public:
    Simple34Trace(Phase& p, CrankObj& b, int c)
        : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kSimple34)),
          perpendicular((p.GetAdvCnsOptions(c) & kPerpendicularBit) != 0) {}
    int MinTrackers() override { return 3; }
    int MinChildren() override { return 0; }
    // There are no unknowns of its own, so the rows refer only to the members' columns.
    int ColumnCount() override { return 0; }
    int ShapeKind() override { return cnsshape::kSolved; }
    // One member that is not valid is enough to keep the constraint from being set up.
    int Setup(int) override { return validTrackerCount == int(trackers.size()) ? 1 : 0; }

    // A, B, C and D, with D = B for three members; false without every record.
    bool Members(const CrankTracker* m[4]) const {
        const size_t n = trackers.size();
        if (n < 3 || n > 4) return false;
        for (size_t k = 0; k < n; ++k)
            if (!(m[k] = trackers[k])) return false;
        // With three members the second line runs from C to B, so the same four-point terms serve
        // both cases. B's column is then passed twice, and both uses of B act on the same
        // unknowns.
        if (n == 3) m[3] = m[1];
        return true;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const CrankTracker* m[4];
        if (!Members(m)) return;
        const double is = 1.0 / owner->wld_scale;
        Vec3 P[4];
        int col[4];
        for (int k = 0; k < 4; ++k) {
            P[k] = Vec3::Scale(PosOf(*m[k]), is);
            col[k] = ColumnOf(*m[k]);
        }
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        // A right angle is one condition, the dot product of the two unit directions, and takes a
        // scalar row; parallel lines take a vector row.
        if (perpendicular)
            rows.ScalarRow(weight, &ResidualRow::AddUnitDotTerm, P[0], col[0], P[1], col[1], P[2], col[2], P[3],
                           col[3]);
        else
            rows.VectorRow(weight, &ResidualRow::AddUnitParallelTerm, P[0], col[0], P[1], col[1], P[2], col[2], P[3],
                           col[3]);
    }

    void ResidualText(StrBuf& out) override {
        const CrankTracker* m[4];
        if (!Members(m)) return;
        const Vec3 u = Unit(Vec3::Sub(PosOf(*m[1]), PosOf(*m[0])));
        // For three members this is B to C, the direction in which the angle at a right corner is
        // reported.
        const Vec3 v = trackers.size() == 4 ? Unit(Vec3::Sub(PosOf(*m[3]), PosOf(*m[2])))
                                            : Unit(Vec3::Sub(PosOf(*m[2]), PosOf(*m[1])));
        const double cross = Len(Cross(u, v)), dot = Dot(u, v);
        // atan2 of cross and dot stays accurate at small angles, where an arc cosine would not.
        // Perpendicular lines show a signed deviation, so 88 degrees reads -2; for parallel lines
        // the absolute dot ignores the sense, so 179 degrees reads 1.
        const double angle = perpendicular ? std::atan2(cross, dot) - kHalfPi : std::atan2(cross, std::abs(dot));
        out.Format("%.3lf %s", angle * kDegreesPerRadian, "degrees");
    }

    bool perpendicular;
};

class DistanceRatioTrace final : public KindTrace {
public:
    // k can be read from params here because the base class is constructed before the members.
    DistanceRatioTrace(Phase& p, CrankObj& b, int c)
        : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kDistanceRatio)), k(params[0]) {}
    int MinTrackers() override { return 4; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 0; }
    int ShapeKind() override { return cnsshape::kSolved; }
    // There is no shape to estimate, so setup succeeds at once; the checks on members and lengths
    // are made when rows or text are produced.
    int Setup(int) override { return 1; }

    bool Members(const CrankTracker* m[4]) const {
        if (trackers.size() != 4) return false;
        for (size_t j = 0; j < 4; ++j)
            if (!(m[j] = trackers[j])) return false;
        return true;
    }
    // A user's k of 0, or C on D, leaves no length to compare with.
    bool HasReference(const Vec3& C, const Vec3& D) const {
        // The whole product is tested, so a negative or NaN k is refused as well. Both callers
        // rely on this before using k |CD| as the length to compare with.
        const double kq = k * Len(Vec3::Sub(C, D));
        return kq > 0.0 && std::isfinite(kq);
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const CrankTracker* m[4];
        if (!Members(m)) return;
        const double is = 1.0 / owner->wld_scale;
        Vec3 P[4];
        for (int j = 0; j < 4; ++j) P[j] = Vec3::Scale(PosOf(*m[j]), is);
        // Without a usable reference length the constraint adds no row at all for this pass.
        if (!HasReference(P[2], P[3])) return;
        ResidualRows(scratchRow, normal, sumSq, sumW)
            .ScalarRow(weight, &ResidualRow::AddDistanceRatioTerm, P[0], ColumnOf(*m[0]), P[1], ColumnOf(*m[1]), k,
                       P[2], ColumnOf(*m[2]), P[3], ColumnOf(*m[3]));
    }

    void ResidualText(StrBuf& out) override {
        const CrankTracker* m[4];
        if (!Members(m)) return;
        const Vec3 A = PosOf(*m[0]), B = PosOf(*m[1]), C = PosOf(*m[2]), D = PosOf(*m[3]);
        if (!HasReference(C, D)) return;
        // Positive when AB is too long: |AB| = 10.2, k = 2 and |CD| = 5 give 10.2 / 10 - 1, shown
        // as 2.000 percent.
        out.Format("%.3lf %s", (Len(Vec3::Sub(A, B)) / (k * Len(Vec3::Sub(C, D))) - 1.0) * 100.0, "percent");
    }

    double k;
};

}  // namespace

// Returns nullptr for a null kind or one not handled here; otherwise the caller receives a new
// object.
CnsTrace* NewRelationKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    if (!kind) return nullptr;
    if (std::strcmp(kind, cnskind::kSimple34) == 0) return new Simple34Trace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kDistanceRatio) == 0) return new DistanceRatioTrace(phase, block, cns);
    return nullptr;
}
