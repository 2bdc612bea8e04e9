// The kinds over child constraints: "SameSpacing" ties steps together, "Parallel" and
// "Perpendicular" relate directions, "IntersectsAtPoint" solves the point its children share.
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "constraints/advcnsdescription.h"
#include "constraints/childkinds.h"
#include "constraints/kindnames.h"
#include "constraints/residualrow.h"
#include "constraints/shapevectors.h"
#include "numerics/dmatrix.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"

namespace {

// NewChildKindTrace picks the trace class for a kind name, and the solver then drives that trace
// through the CnsTrace interface. AddResiduals turns the shapes of the active children into
// weighted rows of the normal system, and ResidualText reports the root mean square of the same
// kind of error for display. The three relation kinds own no unknowns and only pull on their
// children's columns. The intersection kind owns a point: Activate decides whether the children
// determine it, Setup computes a position, and WriteBack can store it as a tracker.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kHalfPi = 1.5707963267948966;

using shapevectors::Cross;
using shapevectors::Dot;
using shapevectors::Len;
using shapevectors::Unit;

// The angle between two lines, either sense: 0 to pi / 2.
double LineAngle(const Vec3& u, const Vec3& v) { return std::atan2(Len(Cross(u, v)), std::abs(Dot(u, v))); }

// GetAxis also hands back a column and a matrix; the residual texts need only the direction, so
// both are dropped.
Vec3 AxisOf(CnsTrace& t) {
    int column = -1;
    Vec3 axis;
    double m[3][3];
    t.GetAxis(column, axis, m, 2);
    return axis;
}

class ChildTrace : public CnsTrace {
protected:
    // The kind must be in the kind table, because the lookup result is used without a null test.
    // These kinds take no trackers, so the far code function has nothing to answer.
    ChildTrace(Phase& p, CrankObj& b, int c, const char* kind)
        : CnsTrace(p, b, c, AdvCnsDescriptionFor(kind)->ShapeKind(), [](int, int) { return farcode::kUndefined; }) {}

public:
    int MinTrackers() override { return 0; }
    int MinChildren() override { return 2; }
    // No columns of its own: the rows of such a trace touch only the unknowns of its children.
    // IntersectsPtTrace overrides this.
    int ColumnCount() override { return 0; }
    int ShapeKind() override { return cnsshape::kSolved; }
    int Setup(int) override { return 1; }

protected:
    // Kept with the trace so its rows allocate nothing once their arrays have grown.
    ResidualRow scratchRow;
};

// The first active child is the reference and each later active child is compared with it, so n
// children give at most n - 1 comparisons.
class SameSpacingTrace final : public ChildTrace {
public:
    SameSpacingTrace(Phase& p, CrankObj& b, int c) : ChildTrace(p, b, c, cnskind::kSameSpacing) {}
    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const size_t n = children.size();
        // Also keeps the division by n - 1 below from dividing by zero.
        if (n < 2) return;
        CnsTrace* r = nullptr;
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            if (!r) {
                r = ch;
                continue;
            }
            // A step and its reverse count as the same spacing. With steps (1,0,0) and (-1,0,0)
            // the dot product is negative, g is 1 and the two cancel; with equal steps g is -1 and
            // they cancel as well.
            const double g = Dot(r->shape[0], ch->shape[0]) >= 0.0 ? -1.0 : 1.0;
            rows.VectorRow(weight / double(n - 1), &ResidualRow::AddSumTerm, r->shape[0], r->GroupColumn(0), g,
                           ch->shape[0], ch->GroupColumn(0));
        }
    }
    void ResidualText(StrBuf& out) override {
        CnsTrace* s = nullptr;
        double sum = 0.0;
        int n = 0;
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            if (!s) {
                s = ch;
                continue;
            }
            // The opposite sign of g, because here the child is subtracted. Steps (1,0,0) and
            // (-1.1,0,0) give t = -1, a difference of -0.1 in x and a reading of 0.1.
            const double t = Dot(s->shape[0], ch->shape[0]) < 0.0 ? -1.0 : 1.0;
            const Vec3 d = Vec3::Sub(s->shape[0], Vec3::Scale(ch->shape[0], t));
            sum += Dot(d, d);
            ++n;
        }
        // With fewer than two active children nothing was compared and out is left as it came.
        if (n > 0) out.Format("%.lg %s", std::sqrt(sum / n), "wcu");
    }
};

// A spacing's step has a length; its direction enters divided by it.
double LengthFactor(CnsTrace& t) {
    if (t.shapeKind != cnsshape::kSpacing) return 1.0;
    const double l = Len(t.shape[0]);
    // A step of length 4 gives 0.25. A step of zero length gives 0, which removes its influence
    // instead of dividing by zero.
    return l > 0.0 ? 1.0 / l : 0.0;
}
bool IsPlane(const CnsTrace& t) { return t.shapeKind == cnsshape::kPlane; }

// Relates each later active child to the first active one. A plane is represented by its normal,
// so the row needed depends on whether the two children are of the same sort.
class ParallelLinesTrace final : public ChildTrace {
public:
    ParallelLinesTrace(Phase& p, CrankObj& b, int c) : ChildTrace(p, b, c, cnskind::kParallel) {}
    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        const size_t n = children.size();
        CnsTrace* r = nullptr;
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            if (!r) {
                r = ch;
                continue;
            }
            if (n < 2) break;
            const double w = weight / double(n - 1);
            // Two lines or two planes are parallel when their axes are, which takes a vector row.
            // A line is parallel to a plane when it is at right angles to the normal, which takes
            // a single dot product row.
            if (IsPlane(*r) == IsPlane(*ch))
                rows.VectorRow(w, &ResidualRow::AddAxisParallelTerm, LengthFactor(*r), *r, LengthFactor(*ch), *ch);
            else
                rows.ScalarRow(w, &ResidualRow::AddAxisDotTerm, LengthFactor(*r) * LengthFactor(*ch), *r, *ch);
        }
    }
    // Angles between the lines whichever way they point: antiparallel lines read 0.
    void ResidualText(StrBuf& out) override {
        CnsTrace* r = nullptr;
        double sum = 0.0;
        int n = 0;
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            if (!r) {
                r = ch;
                continue;
            }
            double a = LineAngle(Unit(AxisOf(*r)), Unit(AxisOf(*ch)));
            // For a line and a plane the ideal angle to the normal is 90 degrees, so a measured 85
            // counts as an error of 5.
            if (IsPlane(*r) != IsPlane(*ch)) a -= kHalfPi;
            sum += a * a;
            ++n;
        }
        if (n > 0) out.Format("%.3lf %s", std::sqrt(sum / n) * kDegreesPerRadian, "degrees");
    }
};

class PerpendicularLinesTrace final : public ChildTrace {
public:
    PerpendicularLinesTrace(Phase& p, CrankObj& b, int c) : ChildTrace(p, b, c, cnskind::kPerpendicular) {}
    // The first child is the fixed reference, unlike in the parallel kind, where the first active
    // child serves. Without it there is nothing to relate the others to, so setup answers 0.
    int Setup(int) override { return !children.empty() && children[0]->active ? 1 : 0; }
    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        if (children.size() < 2 || !children[0]->active) return;
        CnsTrace& P = *children[0];
        const double w = weight / double(children.size() - 1);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (size_t k = 1; k < children.size(); ++k) {
            CnsTrace& Q = *children[k];
            if (!Q.active) continue;
            // The reverse of the parallel case: a line perpendicular to a plane runs along its
            // normal, while two lines or two planes need a dot product of zero.
            if (IsPlane(P) != IsPlane(Q))
                rows.VectorRow(w, &ResidualRow::AddAxisParallelTerm, LengthFactor(P), P, LengthFactor(Q), Q);
            else
                rows.ScalarRow(w, &ResidualRow::AddAxisDotTerm, LengthFactor(P) * LengthFactor(Q), P, Q);
        }
    }
    void ResidualText(StrBuf& out) override {
        if (children.empty() || !children[0]->active) return;
        const Vec3 uP = Unit(AxisOf(*children[0]));
        double sum = 0.0;
        int n = 0;
        for (size_t k = 1; k < children.size(); ++k) {
            if (!children[k]->active) continue;
            double a = LineAngle(uP, Unit(AxisOf(*children[k])));
            // Like pairs should measure 90 degrees, so 88 reads as an error of 2. A line against a
            // plane should measure 0 and is used as it is.
            if (IsPlane(*children[0]) == IsPlane(*children[k])) a -= kHalfPi;
            sum += a * a;
            ++n;
        }
        if (n > 0) out.Format("%.3lf %s", std::sqrt(sum / n) * kDegreesPerRadian, "degrees");
    }
};

// Whether a trace's children lead back to it, through any depth. Each trace is walked once,
// so a long chain or a lattice costs one visit a trace.
bool ReachesItself(const CnsTrace& start) {
    // Starts from the children and not from the trace itself, so that finding start on the stack
    // means a link really leads back to it.
    std::vector<const CnsTrace*> todo(start.children.begin(), start.children.end());
    std::unordered_set<const CnsTrace*> seen;
    while (!todo.empty()) {
        const CnsTrace* t = todo.back();
        todo.pop_back();
        if (t == &start) return true;
        // Stops a cycle that does not pass through start. If A and B below start list each other,
        // the second visit to A is dropped and the walk ends with false.
        if (!seen.insert(t).second) continue;
        todo.insert(todo.end(), t->children.begin(), t->children.end());
    }
    return false;
}

// Solves for a point, held in shape[0] and backed by three columns, that lies as near as possible
// to all active children. Unlike the relation kinds it has no reference child, so one child can be
// enough.
class IntersectsPtTrace final : public ChildTrace {
public:
    IntersectsPtTrace(Phase& p, CrankObj& b, int c) : ChildTrace(p, b, c, cnskind::kIntersectsAtPoint) {}
    int MinChildren() override { return 1; }
    int ColumnCount() override { return 3; }
    int ShapeKind() override { return cnsshape::kPoint; }

    // Counts the active children by shape; false when one has a shape the point cannot use.
    bool Count(int& lines, int& planes, int& points) const {
        lines = planes = points = 0;
        for (const CnsTrace* ch : children) {
            if (!ch->active) continue;
            switch (ch->shapeKind) {
            // A spacing constrains the point just as a line does: it runs through its second
            // vector along its step.
            case cnsshape::kLine:
            case cnsshape::kSpacing: ++lines; break;
            case cnsshape::kPlane: ++planes; break;
            case cnsshape::kPoint: ++points; break;
            default: return false;
            }
        }
        return true;
    }

    // Answers 1 only when the active state changed. A point held by two lines turns itself off
    // when one of them becomes inactive, since one line alone leaves it free to slide.
    int Activate(int reuse) override {
        int lines, planes, points;
        if (!Count(lines, planes, points)) return 0;
        const bool ok = SpecifiesPoint(lines, planes, points);
        if (active && !ok) {
            active = 0;
            return 1;
        }
        // A point among its own children (directly or round a cycle) would pull on itself.
        if (!active && ok && !ReachesItself(*this) && Refit(reuse)) {
            active = 1;
            return 1;
        }
        return 0;
    }

    // Gathers one linear system in the point's coordinates, three coefficients and a right side
    // per row, and solves all children together.
    int Setup(int) override {
        std::vector<double> A, b;
        auto rowOf = [&](double x, double y, double z, double rhs) {
            A.insert(A.end(), {x, y, z});
            b.push_back(rhs);
        };
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            const Vec3* s = ch->shape;
            if (ch->shapeKind == cnsshape::kLine || ch->shapeKind == cnsshape::kSpacing) {
                const Vec3 u = Unit(s[0]);
                double M[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const double ui = i == 0 ? u.x : i == 1 ? u.y : u.z, uj = j == 0 ? u.x : j == 1 ? u.y : u.z;
                        // This matrix removes the part of a vector along the line, so the three
                        // rows ask only for zero offset across it. For a line along z they read x
                        // = s[1].x, y = s[1].y and 0 = 0, which leaves z to the other children.
                        M[i][j] = (i == j ? 1.0 : 0.0) - ui * uj;
                    }
                for (int i = 0; i < 3; ++i)
                    rowOf(M[i][0], M[i][1], M[i][2], M[i][0] * s[1].x + M[i][1] * s[1].y + M[i][2] * s[1].z);
            } else if (ch->shapeKind == cnsshape::kPlane) {
                // The normal times the point must equal the offset, which is kept in the x of the
                // second vector.
                rowOf(s[0].x, s[0].y, s[0].z, s[1].x);
            } else if (ch->shapeKind == cnsshape::kPoint) {
                rowOf(1, 0, 0, s[0].x);
                rowOf(0, 1, 0, s[0].y);
                rowOf(0, 0, 1, s[0].z);
            }
        }
        if (b.empty()) return 1;
        DMatrix a, rhs, x;
        a.Alloc(int(b.size()), 3);
        rhs.Alloc(int(b.size()), 1);
        x.Alloc(3, 1);
        // The coefficients were pushed three per row, so copying them in order relies on the
        // matrix being stored row by row.
        for (size_t i = 0; i < A.size(); ++i) a.data[i] = A[i];
        for (size_t i = 0; i < b.size(); ++i) rhs.data[i] = b[i];
        // A negative answer leaves shape[0] at its earlier value; setup still answers 1.
        if (a.SolveSVD(x, rhs, -1e-6) >= 0) shape[0] = Vec3{x.data[0], x.data[1], x.data[2]};
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        if (children.empty()) return;
        // Positions enter the rows divided by the world scale, while directions stay as they are.
        // The point and the child's position must be scaled alike or their difference would mean
        // nothing.
        const double is = 1.0 / owner->wld_scale;
        const Vec3 X = Vec3::Scale(shape[0], is);
        // Divided by the full number of children, not one less, because each child is measured
        // against the point itself.
        const double w = weight / double(children.size());
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            const Vec3* s = ch->shape;
            switch (ch->shapeKind) {
            case cnsshape::kLine:
                rows.VectorRow(w, &ResidualRow::AddLineOffsetTerm, X, GroupColumn(0), s[0], ch->GroupColumn(0),
                               Vec3::Scale(s[1], is), ch->GroupColumn(1));
                break;
            case cnsshape::kSpacing:
                // A step is not of unit length, so a spacing uses the Norm form of the line offset
                // term.
                rows.VectorRow(w, &ResidualRow::AddLineOffsetNormTerm, X, GroupColumn(0), s[0], ch->GroupColumn(0),
                               Vec3::Scale(s[1], is), ch->GroupColumn(1));
                break;
            case cnsshape::kPlane:
                rows.ScalarRow(w, &ResidualRow::AddPlaneTerm, X, GroupColumn(0), s[0], ch->GroupColumn(0),
                               Vec3::Scale(s[1], is), ch->GroupColumn(1));
                break;
            case cnsshape::kPoint:
                // The factor -1 makes the sum a difference, the point minus the child's point.
                rows.VectorRow(w, &ResidualRow::AddSumTerm, X, GroupColumn(0), -1.0, Vec3::Scale(s[0], is),
                               ch->GroupColumn(0));
                break;
            default: break;
            }
        }
    }

    void ResidualText(StrBuf& out) override {
        double sum = 0.0;
        int n = 0;
        for (CnsTrace* ch : children) {
            if (!ch->active) continue;
            // Already a squared distance, so it is summed as it is: squares of 9 and 16 give the
            // root of 12.5, about 3.536. A negative value marks a shape without a distance and is
            // left out of the count.
            const double e = ChildError(ch->shapeKind, ch->shape, shape[0]);
            if (e < 0.0) continue;
            sum += e;
            ++n;
        }
        if (n > 0) out.Format("%.3lf %s", std::sqrt(sum / n), "wcu");
    }

    void WriteBack(Phase& phase, const Xform34& x) override {
        // The base write comes first and happens in every case; the tracker part below is an extra
        // that needs a scene and a result tracker name.
        CnsTrace::WriteBack(phase, x);
        QuaI* sc = phase.scene;
        if (!sc) return;
        StrBuf want, name;
        sc->AdvCnsGetResultTrackerName(cnsIndex, want);
        if (want.Length() == 0) return;
        const ObjIndex obj(owner->object);
        int t = -1;
        // Looks only among this object's trackers and stops at the first exact name match, so an
        // existing tracker is updated instead of a second one being made.
        for (int k = 0; k < phase.ObjectTrackerCount(obj) && t < 0; ++k) {
            int cand = -1;
            phase.ObjectTracker(cand, obj, k);
            phase.GetTrackerName(cand, name);
            if (cand >= 0 && name.Compare(want) == 0) t = cand;
        }
        if (t < 0) {
            sc->Create(t, owner->object);
            // A failed creation leaves t negative, and then no solution is stored. Otherwise the
            // new tracker gets the wanted name, which is what a later write back looks for.
            if (t < 0) return;
            sc->Trackers().SetName(t, want.CStr());
            sc->Trackers().SetAttr32(t, sc->AdvCnsGetColor(cnsIndex));
            sc->SetLocked(t, 1);
            sc->RebuildObjectLists();
        }
        // The point is mapped through x before it is stored, for a found tracker and a new one
        // alike.
        phase.SetSolution(t, x.MapPoint(shape[0]), 1);
    }
};

}  // namespace

bool SpecifiesPoint(int lines, int planes, int points) {
    // Three planes, two lines, or a line and a plane meet in a point, and a point child gives it
    // directly; two planes alone share a line and answer false. Only counts are looked at, not
    // directions.
    return points >= 1 || lines >= 2 || (lines == 1 && planes >= 1) || planes >= 3;
}

// The squared distance of X from a child's shape; -1 for a shape that has none.
double ChildError(int kind, const Vec3* s, const Vec3& X) {
    switch (kind) {
    case cnsshape::kLine:
    case cnsshape::kSpacing: {
        const Vec3 u = Unit(s[0]), D = Vec3::Sub(X, s[1]);
        // Takes away the part along the line and keeps the offset across it. For the x axis and X
        // = (5,3,4) the remainder is (0,3,4) and the answer 25.
        const Vec3 off = Vec3::Sub(D, Vec3::Scale(u, Dot(D, u)));
        return Dot(off, off);
    }
    case cnsshape::kPlane: {
        // The normal must have unit length for this to be a distance. With normal (0,0,1), offset
        // 2 and a z of 5, e is 3 and the answer 9.
        const double e = Dot(s[0], X) - s[1].x;
        return e * e;
    }
    case cnsshape::kPoint: {
        const Vec3 d = Vec3::Sub(X, s[0]);
        return Dot(d, d);
    }
    default: return -1.0;
    }
}

CnsTrace* NewChildKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    // A null name and a name outside these four kinds both give null. Otherwise the trace is made
    // with new, and this function keeps no pointer to it.
    if (!kind) return nullptr;
    if (std::strcmp(kind, cnskind::kSameSpacing) == 0) return new SameSpacingTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kParallel) == 0) return new ParallelLinesTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kPerpendicular) == 0) return new PerpendicularLinesTrace(phase, block, cns);
    if (std::strcmp(kind, cnskind::kIntersectsAtPoint) == 0) return new IntersectsPtTrace(phase, block, cns);
    return nullptr;
}
