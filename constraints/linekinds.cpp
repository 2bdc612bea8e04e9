// The tracker kinds of lines, planes and rows: "Straighten" fits a line through its members,
// "FlattenPlane" a plane, "EvenlySpaced" a row of equal steps in list order.
#include <cmath>
#include <cstring>

#include "constraints/advcnsdescription.h"
#include "constraints/kindnames.h"
#include "constraints/kindtrace.h"
#include "constraints/residualrow.h"
#include "constraints/tracekinds.h"
#include "numerics/dmatrix.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"

namespace {

using namespace kindtrace;

// The line is held as a unit direction in shape[0] and a point on it in shape[1]. Setup finds a
// starting line, AddResiduals feeds the solver, and the zero point ties shape[1] to one member.
class StraightenTrace final : public KindTrace {
public:
    StraightenTrace(Phase& p, CrankObj& b, int c) : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kStraighten)) {}
    int MinTrackers() override { return 2; }
    int MinChildren() override { return 0; }
    // Three columns for the direction and three for the point. A line has only four degrees of
    // freedom, so two are surplus; the unit-length row and the zero-point row in AddResiduals take
    // them up.
    int ColumnCount() override { return 6; }
    int ShapeKind() override { return cnsshape::kLine; }

    int Setup(int) override {
        const std::vector<Vec3> pts = UsablePositions();
        // The line is about to change, so an earlier zero point no longer fits. Clearing it makes
        // the next AddResiduals choose again.
        zeroPtIdx = -1;
        if (pts.size() < 2) return 0;
        Vec3 c;
        for (const Vec3& p : pts) c.AddIn(p);
        c = Vec3::Scale(c, 1.0 / double(pts.size()));
        Vec3 u;
        // Two points give the direction exactly, so no decomposition is needed.
        if (pts.size() == 2) {
            u = Unit(Vec3::Sub(pts[1], pts[0]));
        } else {
            DMatrix m;
            m.Alloc(int(pts.size()), 3);
            for (size_t i = 0; i < pts.size(); ++i) {
                const Vec3 d = Vec3::Sub(pts[i], c);
                m.data[3 * i] = d.x;
                m.data[3 * i + 1] = d.y;
                m.data[3 * i + 2] = d.z;
            }
            DMat31 v;
            // The principal vector of the centred points is the direction in which they spread
            // most. A negative result means the decomposition failed.
            if (m.PrincipalVector(v) >= 0.0)
                u = Unit(Vec3{v.data[0], v.data[1], v.data[2]});
            else
                u = Unit(Vec3::Sub(pts.back(), pts.front()));  // no decomposition: end to end
        }
        // No direction could be found, for instance because two points coincide. The stored shape
        // is left untouched.
        if (Dot(u, u) == 0.0) return 0;
        shape[0] = u;
        // Stores the point of the line nearest the origin. With c = (3, 4, 0) and u = (1, 0, 0) it
        // is (0, 4, 0).
        shape[1] = Vec3::Sub(c, Vec3::Scale(u, Dot(c, u)));
        return 1;
    }

    // Records the count just made beside the stored counters and the saved state, so that a
    // disagreement between them shows in the event.
    void StraightenZStats(int usable) const {
        EventProps props;
        props.AddInt("ntrk", int(trackers.size()));
        props.AddInt("vc", usable);
        props.AddInt("active", active);
        props.AddInt("usableTrackerCount", usableTrackerCount);
        props.AddInt("validTrackerCount", validTrackerCount);
        props.AddInt("previouslySolved", previouslySolved);
        props.AddInt("zeroPtIdx", zeroPtIdx);
        props.AddInt("zeroValidCount", zeroValidCount);
        props.AddInt("save_zeroPtIdx", save_zeroPtIdx);
        props.AddInt("save_zeroValidCount", save_zeroValidCount);
        Analytics::Event("StraightenZPfail", props);
    }

    // Sliding shape[1] along the line changes no member's distance, so the solver needs something
    // to hold it. This picks the usable member nearest the members' mean as that reference and
    // moves shape[1] level with it.
    void ChooseZeroPoint() {
        int usable = 0;
        Vec3 sum;
        for (const CrankTracker* t : trackers)
            if (Usable(t)) {
                ++usable;
                sum.AddIn(PosOf(*t));
            }
        if ((trackers.empty() || usable <= 1) && !zeroPointFailReported) {
            // Once per trace and solve: the record says what the solve saw, without a pause.
            zeroPointFailReported = 1;
            StraightenZStats(usable);
        }
        // A single usable member is reported above but can still serve as the zero point; none at
        // all leaves the old state alone.
        if (usable == 0) return;
        const Vec3 c = Vec3::Scale(sum, 1.0 / usable);
        double best = 1e30;
        int pick = -1;
        for (size_t k = 0; k < trackers.size(); ++k) {
            if (!Usable(trackers[k])) continue;
            const Vec3 d = Vec3::Sub(PosOf(*trackers[k]), c);
            const double dd = Dot(d, d);
            // The strict comparison keeps the earlier of two members at equal distance.
            if (dd < best) {
                best = dd;
                pick = int(k);
            }
        }
        if (pick < 0) return;
        const Vec3 P = PosOf(*trackers[size_t(pick)]);
        // Moves shape[1] along the line to the foot of P, so the zero-point row starts with no
        // residual. With direction (1, 0, 0), shape[1] = (0, 4, 0) and P = (3, 5, 0), it becomes
        // (3, 4, 0).
        shape[1].AddIn(Vec3::Scale(shape[0], Dot(Vec3::Sub(P, shape[1]), shape[0])));
        zeroPtIdx = pick;
        zeroValidCount = validTrackerCount;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        // Has to come before p is read, since choosing moves shape[1]. A changed number of valid
        // trackers also forces a new choice.
        if (zeroPtIdx < 0 || zeroValidCount != validTrackerCount) ChooseZeroPoint();
        // Positions are divided by the world scale so that residuals don't grow with the size of
        // the scene. The direction has no length to scale.
        const double s = owner->wld_scale, is = 1.0 / s;
        const Vec3 u = shape[0], p = Vec3::Scale(shape[1], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        if (usableTrackerCount > 0)
            for (CrankTracker* t : trackers) {
                if (!Usable(t)) continue;
                // The weight is shared out, so the members together count the same however many
                // there are: weight 2 over four members gives 0.5 each.
                rows.VectorRow(weight / usableTrackerCount, &ResidualRow::AddLineOffsetTerm, Vec3::Scale(PosOf(*t), is),
                               ColumnOf(*t), u, GroupColumn(0), p, GroupColumn(1));
            }
        // The remaining rows hold the line's own columns in place, which a frozen shape doesn't
        // need.
        if (frozen) return;
        rows.ScalarRow(weight, &ResidualRow::AddUnitNormTerm, u, GroupColumn(0));
        if (zeroPtIdx < 0 || size_t(zeroPtIdx) >= trackers.size() || !trackers[size_t(zeroPtIdx)]) return;
        const CrankTracker& z = *trackers[size_t(zeroPtIdx)];
        // Uses a fixed weight of 1.0, since this row removes a free direction and does not express
        // how strongly the constraint should pull.
        rows.ScalarRow(1.0, &ResidualRow::AddOffsetAlongTerm, Vec3::Scale(PosOf(z), is), ColumnOf(z), p, GroupColumn(1),
                       u, GroupColumn(0));
    }

    // Root mean square distance of the usable members from the line, taken from unscaled
    // positions. With no usable member out is left as it was.
    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            const Vec3 d = Vec3::Sub(PosOf(*t), shape[1]);
            const Vec3 off = Vec3::Sub(d, Vec3::Scale(shape[0], Dot(d, shape[0])));
            sum += Dot(off, off);
            ++n;
        }
        if (n > 0) out.Format("%lg %s", std::sqrt(sum / n), "wcu");
    }

    // The zero point is saved with the shape because shape[1] was placed to suit it; restoring one
    // without the other would pull the point toward the wrong member.
    void SaveShape() override {
        CnsTrace::SaveShape();
        save_zeroPtIdx = zeroPtIdx;
        save_zeroValidCount = zeroValidCount;
    }
    void RestoreShape() override {
        CnsTrace::RestoreShape();
        zeroPtIdx = save_zeroPtIdx;
        zeroValidCount = save_zeroValidCount;
    }

    int32_t zeroPtIdx = -1;
    int32_t zeroValidCount = -1;
    int32_t save_zeroPtIdx = -1;
    int32_t save_zeroValidCount = -1;
    int zeroPointFailReported = 0;
};

// The plane is held as a unit normal in shape[0] and its offset from the origin in shape[1].x; the
// other two components of shape[1] carry nothing.
class FlattenPlaneTrace final : public KindTrace {
public:
    FlattenPlaneTrace(Phase& p, CrankObj& b, int c)
        : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kFlattenPlane)) {}
    int MinTrackers() override { return 3; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 6; }
    int ShapeKind() override { return cnsshape::kPlane; }

    int Setup(int) override {
        const std::vector<Vec3> pts = UsablePositions();
        if (pts.size() < 3) return 0;
        Vec3 c;
        for (const Vec3& p : pts) c.AddIn(p);
        c = Vec3::Scale(c, 1.0 / double(pts.size()));
        DMatrix m;
        m.Alloc(int(pts.size()), 3);
        for (size_t i = 0; i < pts.size(); ++i) {
            const Vec3 d = Vec3::Sub(pts[i], c);
            m.data[3 * i] = d.x;
            m.data[3 * i + 1] = d.y;
            m.data[3 * i + 2] = d.z;
        }
        DMat31 v;
        // The null vector of the centred points is the direction in which they spread least, which
        // is the normal. There is no fallback as for a line, so a failed decomposition ends the
        // setup.
        if (m.NullVector(v) < 0.0) return 0;
        const Vec3 n = Unit(Vec3{v.data[0], v.data[1], v.data[2]});
        if (Dot(n, n) == 0.0) return 0;
        shape[0] = n;
        shape[1] = Vec3{Dot(n, c), 0.0, 0.0};
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const double is = 1.0 / owner->wld_scale;
        const Vec3 N = shape[0], D = Vec3::Scale(shape[1], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        if (usableTrackerCount > 0)
            for (CrankTracker* t : trackers) {
                if (!Usable(t)) continue;
                rows.ScalarRow(weight / usableTrackerCount, &ResidualRow::AddPlaneTerm, Vec3::Scale(PosOf(*t), is),
                               ColumnOf(*t), N, GroupColumn(0), D, GroupColumn(1));
            }
        if (frozen) return;
        rows.ScalarRow(weight, &ResidualRow::AddUnitNormTerm, N, GroupColumn(0));
        // The plane term needs just one offset, but the group has three columns. Holding rows keep
        // the idle ones from leaving the normal system singular.
        rows.HoldingRows(D, GroupColumn(1), 1);
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (const CrankTracker* t : trackers) {
            if (!Usable(t)) continue;
            const double r = Dot(shape[0], PosOf(*t)) - shape[1].x;
            sum += r * r;
            ++n;
        }
        if (n > 0) out.Format("%lg %s", std::sqrt(sum / n), "wcu");
    }
};

// The row is held as the step in shape[0] and its centre in shape[1]. Members keep their list
// index throughout, so gaps left by unusable ones still count as steps.
class EvenlySpacedTrace final : public KindTrace {
public:
    EvenlySpacedTrace(Phase& p, CrankObj& b, int c)
        : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kEvenlySpaced)) {}
    int MinTrackers() override { return 2; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 6; }
    int ShapeKind() override { return cnsshape::kSpacing; }

    // Place in steps from the middle of the full list: three members sit at -1, 0 and 1.
    double Offset(size_t i) const { return double(i) - (double(trackers.size()) - 1.0) / 2.0; }
    Vec3 Slot(size_t i) const { return Vec3::Add(shape[1], Vec3::Scale(shape[0], Offset(i))); }

    int Setup(int) override {
        std::vector<size_t> at;
        for (size_t i = 0; i < trackers.size(); ++i)
            if (Usable(trackers[i])) at.push_back(i);
        if (at.size() < 2) return 0;
        Vec3 c;
        double m = 0.0;
        for (size_t i : at) {
            c.AddIn(PosOf(*trackers[i]));
            m += Offset(i);
        }
        c = Vec3::Scale(c, 1.0 / double(at.size()));
        m /= double(at.size());
        const Vec3 first = PosOf(*trackers[at.front()]), last = PosOf(*trackers[at.back()]);
        const Vec3 span = Vec3::Sub(last, first);
        Vec3 u;
        if (at.size() == 2) {
            u = Unit(span);
        } else {
            DMatrix a;
            a.Alloc(int(at.size()), 3);
            for (size_t k = 0; k < at.size(); ++k) {
                const Vec3 d = Vec3::Sub(PosOf(*trackers[at[k]]), c);
                a.data[3 * k] = d.x;
                a.data[3 * k + 1] = d.y;
                a.data[3 * k + 2] = d.z;
            }
            DMat31 v;
            if (a.PrincipalVector(v) >= 0.0) {
                u = Unit(Vec3{v.data[0], v.data[1], v.data[2]});
                // A principal vector may point either way, but the step has to run from the first
                // member to the last, or the order would be reversed.
                if (Dot(span, u) < 0.0) u = Vec3::Scale(u, -1.0);
            } else {
                u = Unit(span);  // no decomposition: first to last
            }
        }
        if (Dot(u, u) == 0.0) return 0;
        // Divides by the steps between the outer usable members, not by their count: indices 0, 2
        // and 4 with a span of 8 give a step of 2.
        const double step = std::sqrt(Dot(span, span)) / double(at.back() - at.front());
        shape[0] = Vec3::Scale(u, step);
        // c is the mean of the usable members alone, so it is shifted to the middle of the whole
        // list. If just the first three of five are usable, their mean offset m is -1 and the
        // centre lies one step beyond c.
        shape[1] = Vec3::Sub(c, Vec3::Scale(shape[0], m));
        return 1;
    }

    // No extra rows are needed for the shape: two usable members already determine both the step
    // and the centre, and neither has a surplus direction.
    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        if (usableTrackerCount <= 0) return;
        const double is = 1.0 / owner->wld_scale;
        const Vec3 S = Vec3::Scale(shape[0], is), C = Vec3::Scale(shape[1], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (size_t i = 0; i < trackers.size(); ++i) {
            if (!Usable(trackers[i])) continue;
            rows.VectorRow(weight / usableTrackerCount, &ResidualRow::AddStepTerm, Vec3::Scale(PosOf(*trackers[i]), is),
                           ColumnOf(*trackers[i]), Offset(i), S, GroupColumn(0), C, GroupColumn(1));
        }
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (size_t i = 0; i < trackers.size(); ++i) {
            if (!Usable(trackers[i])) continue;
            const Vec3 d = Vec3::Sub(PosOf(*trackers[i]), Slot(i));
            sum += Dot(d, d);
            ++n;
        }
        if (n > 0) out.Format("%lg %s", std::sqrt(sum / n), "wcu");
    }

    // Placeholders, members that were never tracked, take their places on the row.
    void WriteBack(Phase& phase, const Xform34& x) override {
        CnsTrace::WriteBack(phase, x);
        for (size_t i = 0; i < trackers.size(); ++i) {
            const CrankTracker* t = trackers[i];
            // Members that have a solution of their own, or more than one live frame count, are
            // left as the base wrote them.
            if (!t || t->valid || t->live_cnt > 1) continue;
            if (phase.scene) phase.scene->SetLocked(t->tracker, 1);
            // Slot is in the trace's coordinates, so x maps it the way the rest of the solution is
            // written back.
            phase.SetSolution(t->tracker, x.MapPoint(Slot(i)), 1);
        }
    }
};

}  // namespace

// Compares the text and not the pointer, so the name may come from any buffer. A null name or a
// kind not handled here gives null. The caller owns the new trace.
CnsTrace* NewKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    if (!kind) return nullptr;
    if (std::strcmp(kind, cnskind::kStraighten) == 0) return new StraightenTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kFlattenPlane) == 0) return new FlattenPlaneTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kEvenlySpaced) == 0) return new EvenlySpacedTrace(phase, block, cns);
    return nullptr;
}
