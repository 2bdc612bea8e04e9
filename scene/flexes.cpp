// Flexes: the record of table 11, its point lists, its spline and arc-length resampling.
#include "scene/flexes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/spline.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"

namespace {

// No points give the origin, which also avoids dividing by zero.
Vec3 Mean(const std::vector<Vec3>& pts) {
    Vec3 sum{0, 0, 0};
    for (const Vec3& p : pts) sum = sum + p;
    return pts.empty() ? sum : sum * (1.0 / double(pts.size()));
}

}  // namespace

// ---- Geometry

void CurveSpline3D::Build(const std::vector<Vec3>& pts) {
    points = pts;
    n = int(pts.size());
    params.assign(size_t(n), 0.0);
    second.assign(size_t(n), Vec3{0, 0, 0});
    if (n == 0) return;
    // Parameters follow the straight distance between neighbours, so a long gap between points
    // takes a larger share of t than a short one.
    for (int i = 1; i < n; ++i)
        params[size_t(i)] = params[size_t(i - 1)] + (pts[size_t(i)] - pts[size_t(i - 1)]).Length();
    const double total = params[size_t(n - 1)];
    // Coinciding points leave the parameters at 0, since there is no length to divide by.
    if (total != 0.0)
        for (double& p : params) p /= total;
    std::vector<double> y(static_cast<size_t>(n)), y2(static_cast<size_t>(n));
    for (int c = 0; c < 3; ++c) {
        // Coordinate c is reached by stepping from x, so Vec3 must keep x, y and z adjacent in
        // that order.
        for (int i = 0; i < n; ++i) y[size_t(i)] = (&points[size_t(i)].x)[c];
        SplineSetup(params.data(), y.data(), n, y2.data());
        for (int i = 0; i < n; ++i) (&second[size_t(i)].x)[c] = y2[size_t(i)];
    }
}

Vec3 CurveSpline3D::Eval(double t) const {
    // Tested first because an empty vector has no element to point at.
    if (n == 0) return {0, 0, 0};
    return SplineEvalVec3(params.data(), &points[0].x, &second[0].x, n, t);
}

namespace {

// Whether the knots are finite and never fall, so that each parameter lies in exactly one
// interval [x[lo], x[lo + 1]).
bool KnotsRise(const std::vector<double>& x) {
    // The finite test is needed besides the order test, as comparisons with NaN are false and
    // would let it through. Equal neighbours are accepted: 0, 0.4, 0.4, 1 passes.
    for (size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i]) || (i > 0 && x[i] < x[i - 1])) return false;
    return true;
}

// Evaluates the spline at parameters that change little from one call to the next: the
// interval found for the last one is stepped to the new one instead of searched for from the
// ends. The interval is the same one the search finds, and the arithmetic is that of
// SplineEvalVec3, so each value is the same to the bit. Only for knots that rise.
class SplineWalker {
public:
    // Keeps pointers into the spline's vectors, so the spline must outlive the walker and must not
    // be rebuilt while it is in use.
    explicit SplineWalker(const CurveSpline3D& s)
        : x(s.params.data()), y(s.points.data()), y2(s.second.data()), n(s.n) {}

    // Needs at least one point. Parameters at or beyond either end answer the end point itself.
    Vec3 At(double v) {
        if (n == 1 || v <= x[0]) return y[0];
        // This also bounds the forward step below: v is now less than the last knot, so the walk
        // stops before lo + 1 runs off the array.
        if (v >= x[n - 1]) return y[n - 1];
        while (lo > 0 && x[lo] > v) --lo;
        while (x[lo + 1] <= v) ++lo;
        // Here x[lo] <= v < x[lo + 1], so h is above 0 even among repeated knots: in 0, 0.4, 0.4,
        // 1 the value 0.4 settles in the interval from the second 0.4 to 1.
        const double xlo = x[lo], xhi = x[lo + 1];
        const double h = xhi - xlo;
        // A and B are the linear weights and add up to 1. At a knot one is 1 and the other 0, both
        // cubic terms vanish, and the curve passes through the point.
        const double A = (xhi - v) / h;
        const double B = (v - xlo) / h;
        const double a3 = A * A * A - A, b3 = B * B * B - B, hh = h * h;
        const Vec3& p = y[lo];
        const Vec3& q = y[lo + 1];
        const Vec3& p2 = y2[lo];
        const Vec3& q2 = y2[lo + 1];
        return {A * p.x + B * q.x + (a3 * p2.x + b3 * q2.x) * hh / 6.0,
                A * p.y + B * q.y + (a3 * p2.y + b3 * q2.y) * hh / 6.0,
                A * p.z + B * q.z + (a3 * p2.z + b3 * q2.z) * hh / 6.0};
    }

private:
    const double* x;
    const Vec3* y;
    const Vec3* y2;
    int n;
    // The interval of the last call, where the next one starts looking.
    int lo = 0;
};

// The chord lengths of the table: interval i of N is cut into 24 chords.
template <class Eval>
void SumChords(Eval eval, int N, std::vector<double>& arc, std::vector<double>& param) {
    // Both vectors must already have N + 1 elements; entry i describes the end of interval i.
    arc[0] = param[0] = 0.0;
    const double width = 1.0 / N;
    Vec3 prev = eval(0.0);
    for (int i = 1; i <= N; ++i) {
        const double start = double(i - 1) / N;
        double len = 0.0;
        for (int j = 1; j <= 24; ++j) {
            // The last chord ends at i / N, the very value stored in param, rather than at a sum
            // that may be off by rounding. The final sample is therefore taken at exactly 1.
            const Vec3 p = eval(j == 24 ? double(i) / N : start + j * width / 24.0);
            len += (p - prev).Length();
            // Carried over into the next interval, so the chords join without gaps and no point is
            // evaluated twice.
            prev = p;
        }
        arc[size_t(i)] = arc[size_t(i - 1)] + len;
        param[size_t(i)] = double(i) / N;
    }
}

}  // namespace

// Measures the flex and builds the way back from distance to parameter: the running length is
// tabulated against t, then splined with the length as the knots. The answer is the length, 0 when
// there is nothing to measure.
double FlexArcTable::Build() {
    const std::vector<Vec3> pts = scene.GetFlexPoints(flex);
    // Emptied before the early returns, so a build that stops short leaves no table from an
    // earlier one, and total tells PointAtFraction so.
    arc.clear(), param.clear(), second.clear();
    total = 0.0;
    if (pts.size() < 2) return 0.0;
    spline.Build(pts);
    // 24 intervals for each point, but no fewer than 1000: 10 points give 1000 and 50 give 1200.
    // As each interval has 24 chords, that is at least 24000 evaluations, which is why the walker
    // is worth having.
    const int N = std::max(1000, 24 * int(pts.size()));
    arc.resize(size_t(N) + 1);
    param.resize(size_t(N) + 1);
    // The walker depends on ordered, finite knots; other input takes the slower search from
    // scratch.
    if (KnotsRise(spline.params)) {
        SplineWalker walker(spline);
        SumChords([&](double v) { return walker.At(v); }, N, arc, param);
    } else {
        SumChords([&](double v) { return spline.Eval(v); }, N, arc, param);
    }
    total = arc[size_t(N)];
    // A flex whose points coincide has no length to normalise by.
    if (total == 0.0) return 0.0;
    // The distances become fractions from 0 to 1, so callers need not know the length.
    for (double& a : arc) a /= total;
    second.resize(arc.size());
    SplineSetup(arc.data(), param.data(), int(arc.size()), second.data());
    return total;
}

// Goes from fraction to parameter to point, so 0.5 is halfway along the length, which need not be
// t = 0.5. Build must have run before.
Vec3 FlexArcTable::PointAtFraction(double s) const {
    // Without a length the table was not completed and cannot be looked up.
    if (total == 0.0) return spline.Eval(0.0);
    return spline.Eval(SplineEval(arc.data(), param.data(), second.data(), int(arc.size()), s));
}

// ---- Records

int FlexAccess::GetFlexCount() const { return Self().Count(tables::kFlexes); }

int FlexAccess::CreateFlex() {
    QuaScene& sc = Self();
    const int n = GetFlexCount();
    sc.NewNodeTab(tables::kFlexes, n);
    sc.SetL(UniqueTimeStamp(), tables::kFlexes, n, 16);
    StrBuf name;
    FirstFreeNumberedName(name, "Flex%d",
                          [&](const char* s) { return TableNameExists(sc, tables::kFlexes, 0, s, NameCase::kFolded); });
    sc.SetS(name.CStr(), tables::kFlexes, n, 0);
    sc.SetI(1, tables::kFlexes, n, 1);
    sc.SetI(-1, tables::kFlexes, n, 2);
    const double zero[3] = {0, 0, 0};
    // Both point lists are made empty-handed here so that later inserts have a list to go into; an
    // element is three doubles, 24 bytes.
    sc.NewListHdr(DT_VEC, zero, 24, tables::kFlexes, n, 3);
    sc.NewListHdr(DT_VEC, zero, 24, tables::kFlexes, n, 4);
    sc.SetVec(zero, tables::kFlexes, n, 8);
    // Attributes 14 and 15 tell whether a start and an end position are set; a new flex has
    // neither.
    sc.SetI(0, tables::kFlexes, n, 14);
    sc.SetI(1, tables::kFlexes, n, 9);
    sc.SetVec(zero, tables::kFlexes, n, 10);
    sc.SetI(0, tables::kFlexes, n, 15);
    sc.SetI(1, tables::kFlexes, n, 11);
    sc.SetD(0.0, tables::kFlexes, n, 13);
    sc.SetI(32, tables::kFlexes, n, 12);
    // Stiffness, stretchiness and end weight all begin at 1.
    for (int a = 5; a <= 7; ++a) sc.SetD(1.0, tables::kFlexes, n, a);
    sc.SetI(0x818283, tables::kFlexes, n, 17);
    sc.SetI(1, tables::kFlexes, n, 18);
    sc.SetI(0, tables::kFlexes, n, 19);
    return n;
}

// The whole row is cloned, point lists and lock included. Curves are kept in another table and
// stay with the source alone.
int FlexAccess::DuplicateFlex(int a) {
    QuaScene& sc = Self();
    const int n = GetFlexCount();
    const NodeHdr* src = sc.GetNodeAt(tables::kFlexes, a);
    if (a < 0 || a >= n || !src) return -1;
    sc.SetNodeAt(src->Clone(), tables::kFlexes, n);
    // The clone arrives with the source's id and name, so both are replaced.
    sc.SetL(UniqueTimeStamp(), tables::kFlexes, n, 16);
    StrBuf old, name;
    GetFlexName(old, a);
    DuplicateName(name, old.CStr(), [&](const char* s) { return FlexNameExists(s) != 0; });
    sc.SetS(name.CStr(), tables::kFlexes, n, 0);
    return n;
}

int FlexAccess::FlexNameExists(const char* name) const {
    return TableNameExists(Self(), tables::kFlexes, 0, name) ? 1 : 0;
}

void FlexAccess::DeleteFlex(int f) {
    QuaScene& sc = Self();
    if (f < 0 || f >= GetFlexCount()) return;
    sc.DeleteAt(1, tables::kFlexes, f);
    // Curves refer to flexes by index, so those of later flexes drop by one. Deleting flex 1 with
    // owners 0, 1, 2, 1 leaves 0, 1. Each curve is looked at once, so an owner just lowered to 1
    // is not mistaken for the deleted flex.
    for (int j = 0; j < sc.Count(tables::kCurves);) {
        const int owner = sc.GetI(tables::kCurves, j, 0);
        if (owner == f) {
            DeleteCurve(j);
            // The next curve has moved into slot j, so j must not advance.
            continue;
        }
        if (owner > f) sc.SetI(owner - 1, tables::kCurves, j, 0);
        ++j;
    }
}

// The buffer must hold 256 bytes; longer names are cut to 255 and the terminator.
void FlexAccess::GetFlexName(char* buf256, int flex) const {
    StrBuf s;
    GetFlexName(s, flex);
    std::snprintf(buf256, 256, "%s", s.CStr());
}
void FlexAccess::GetFlexName(StrBuf& out, int flex) const { Self().GetString(out, tables::kFlexes, flex, 0); }
void FlexAccess::SetFlexName(int flex, const char* name) { Self().SetS(name ? name : "", tables::kFlexes, flex, 0); }
int64_t FlexAccess::GetFlexId(int flex) const { return Self().GetL(tables::kFlexes, flex, 16); }

// Defines a getter and a setter for one integer attribute of the flex row.
#define FLEX_INT(get, set, a)                                                             \
    int FlexAccess::get(int flex) const { return Self().GetI(tables::kFlexes, flex, a); } \
    void FlexAccess::set(int flex, int v) { Self().SetI(v, tables::kFlexes, flex, a); }
// Defines a setter without a value argument, which writes the fixed v: Unlock can thus clear the
// lock but not set it.
#define FLEX_WRITE(name, a, v) \
    void FlexAccess::name(int flex) { Self().SetI(v, tables::kFlexes, flex, a); }
#define FLEX_GET(name, a) \
    int FlexAccess::name(int flex) const { return Self().GetI(tables::kFlexes, flex, a); }
#define FLEX_VEC(get, set, a)                       \
    Vec3 FlexAccess::get(int flex) const {          \
        double v[3];                                \
        Self().GetVec(v, tables::kFlexes, flex, a); \
        return {v[0], v[1], v[2]};                  \
    }                                               \
    void FlexAccess::set(int flex, const Vec3& p) { \
        const double v[3] = {p.x, p.y, p.z};        \
        Self().SetVec(v, tables::kFlexes, flex, a); \
    }

// The last number of FLEX_INT, FLEX_GET and FLEX_VEC, and the middle one of FLEX_WRITE, is the
// attribute's place in the row. It must agree with what CreateFlex fills in.
FLEX_INT(GetFlexShown, SetFlexShown, 1)
FLEX_INT(GetFlexExport, SetFlexExport, 18)
FLEX_INT(GetFlexColor, SetFlexColor, 17)
FLEX_INT(GetFlexObject, SetFlexObject, 2)
FLEX_GET(GetFlexLocked, 19)
FLEX_WRITE(Unlock, 19, 0)
FLEX_GET(GetSampleCount, 12)
FLEX_WRITE(ResetSampleCount, 12, 32)
FLEX_GET(GetStartMode, 9)
FLEX_WRITE(SetStartFlag, 9, 1)
FLEX_GET(HasStartPos, 14)
FLEX_WRITE(ClearStartPos, 14, 0)
FLEX_GET(GetEndMode, 11)
FLEX_WRITE(SetEndFlag, 11, 1)
FLEX_GET(HasEndPos, 15)
FLEX_WRITE(ClearEndPos, 15, 0)
FLEX_VEC(GetStartPos, SetStartPos, 8)
FLEX_VEC(GetEndPos, SetEndPos, 10)

double FlexAccess::GetFlexRmsError(int flex) const { return Self().GetD(tables::kFlexes, flex, 13); }
void FlexAccess::SetFlexRmsError(int flex, double rms) { Self().SetD(rms, tables::kFlexes, flex, 13); }
double FlexAccess::GetStiffness(int flex) const { return Self().GetD(tables::kFlexes, flex, 5); }
double FlexAccess::GetStretchiness(int flex) const { return Self().GetD(tables::kFlexes, flex, 6); }
double FlexAccess::GetEndWeight(int flex) const { return Self().GetD(tables::kFlexes, flex, 7); }
void FlexAccess::SetFlexWeight(int flex, int k, double w) {
    // Other values of k are ignored; k = 3 would otherwise write a number over the start position
    // in attribute 8.
    if (k >= 0 && k < 3) Self().SetD(w, tables::kFlexes, flex, 5 + k);
}

// ---- Points

namespace {

Vec3 ListPoint(const QuaScene& sc, int flex, int a, int j) {
    double v[3];
    sc.GetVec(v, tables::kFlexes, flex, a, j);
    return {v[0], v[1], v[2]};
}

void SetListPoint(QuaScene& sc, int flex, int a, int j, const Vec3& p) {
    const double v[3] = {p.x, p.y, p.z};
    sc.SetVec(v, tables::kFlexes, flex, a, j);
}

std::vector<Vec3> ListPoints(const QuaScene& sc, int flex, int a) {
    // A negative count is raised to 0 first, since as a size_t it would ask for an enormous
    // vector.
    std::vector<Vec3> pts(size_t(std::max(0, sc.Count(tables::kFlexes, flex, a))));
    for (size_t j = 0; j < pts.size(); ++j) pts[j] = ListPoint(sc, flex, a, int(j));
    return pts;
}

}  // namespace

int FlexAccess::GetSeedPointCount(int flex) const { return Self().Count(tables::kFlexes, flex, 3); }
Vec3 FlexAccess::GetSeedPoint(int flex, int j) const { return ListPoint(Self(), flex, 3, j); }
void FlexAccess::SetSeedPoint(int flex, int j, const Vec3& p) {
    if (!GetFlexLocked(flex)) SetListPoint(Self(), flex, 3, j, p);
}
void FlexAccess::DeleteSeedPoint(int flex, int j) {
    if (!GetFlexLocked(flex)) Self().DeleteAt(1, tables::kFlexes, flex, 3, j);
}
int FlexAccess::InsertSeedPoint(int flex, int j) {
    if (GetFlexLocked(flex)) return -1;
    Self().InsertAt(1, tables::kFlexes, flex, 3, j);
    return j;
}
void FlexAccess::ClearSeedPoints(int flex) {
    const int n = GetSeedPointCount(flex);
    if (n > 0) Self().DeleteAt(n, tables::kFlexes, flex, 3, 0);
}
Vec3 FlexAccess::GetSeedCentroid(int flex) const { return Mean(ListPoints(Self(), flex, 3)); }
int FlexAccess::GetSolvedPointCount(int flex) const { return Self().Count(tables::kFlexes, flex, 4); }
Vec3 FlexAccess::GetSolvedPoint(int flex, int j) const { return ListPoint(Self(), flex, 4, j); }
void FlexAccess::SetSolvedPoint(int flex, int j, const Vec3& p) { SetListPoint(Self(), flex, 4, j, p); }
void FlexAccess::ClearSolvedPoints(int flex) {
    const int n = GetSolvedPointCount(flex);
    if (n > 0) Self().DeleteAt(n, tables::kFlexes, flex, 4, 0);
}
Vec3 FlexAccess::GetSolvedCentroid(int flex) const { return Mean(ListPoints(Self(), flex, 4)); }
Vec3 FlexAccess::GetCentroid(int flex) const {
    return GetSolvedPointCount(flex) > 0 ? GetSolvedCentroid(flex) : GetSeedCentroid(flex);
}
// Even a single solved point hides all the seed points.
std::vector<Vec3> FlexAccess::GetFlexPoints(int flex) const {
    return ListPoints(Self(), flex, GetSolvedPointCount(flex) > 0 ? 4 : 3);
}

// ---- Spline and resampling

CurveSpline3D* FlexAccess::BuildSpline(int flex) const {
    auto* s = new CurveSpline3D;
    s->Build(GetFlexPoints(flex));
    return s;
}

// An object index out of range, a frame past the end of the object's shot and a failed lookup all
// fall back to the untouched x. The lookup writes to a separate variable, so nothing it leaves
// behind on failure is returned.
Xform34 FlexAccess::GetObjectXformAt(int flex, int frame) const {
    const QuaScene& sc = Self();
    const int obj = GetFlexObject(flex);
    Xform34 x;
    if (obj < 0 || obj >= sc.Objects().GetCount()) return x;
    if (frame >= sc.GetShotLength(sc.Objects().GetShot(obj))) return x;
    Xform34 placed;
    if (!sc.GetXformAt(obj, frame, placed, nullptr)) return x;
    return placed;
}

CurveSpline3D* FlexAccess::BuildSplineAtFrame(int flex, int frame) const {
    std::vector<Vec3> pts = GetFlexPoints(flex);
    const Xform34 x = GetObjectXformAt(flex, frame);
    // The points are placed before the spline is fitted, so its parameters come from distances
    // between the placed points.
    for (Vec3& p : pts) p = x.MapPoint(p);
    auto* s = new CurveSpline3D;
    s->Build(pts);
    return s;
}

Vec3 FlexAccess::PointAt(int flex, double t) const {
    CurveSpline3D s;
    s.Build(GetFlexPoints(flex));
    return s.Eval(t);
}

Vec3 FlexAccess::PointAtFrame(int flex, int frame, double t) const {
    const CurveSpline3D* s = BuildSplineAtFrame(flex, frame);
    const Vec3 p = s->Eval(t);
    delete s;
    return p;
}

// Replaces the solved points. When there are some already, they are the source too, so repeated
// resampling works from the previous result and not from the seed points.
void FlexAccess::ResampleByCount(int flex, int count) {
    if (count < 2) return;
    // The table copies the points, which is why the solved ones can be cleared once it is built;
    // clearing them earlier would switch the source to the seed points.
    FlexArcTable table(Self(), flex);
    if (table.Build() == 0.0) return;
    ClearSolvedPoints(flex);
    for (int i = 0; i < count; ++i) {
        // Dividing by count - 1 puts points on both ends: a count of 5 gives 0, 0.25, 0.5, 0.75,
        // 1. A count of 1 would divide by zero, hence the test at the top.
        const Vec3 p = table.PointAtFraction(double(i) / (count - 1));
        Self().InsertAt(1, tables::kFlexes, flex, 4, i);
        SetSolvedPoint(flex, i, p);
    }
}

void FlexAccess::ResampleBySpacing(int flex, double spacing) {
    // Written as a negation so that NaN is refused along with 0 and negative spacings.
    if (!(spacing > 0.0)) return;
    FlexArcTable table(Self(), flex);
    const double L = table.Build();
    if (L == 0.0) return;
    const double cd = std::floor(L / spacing);
    // A tiny spacing on a long flex would ask for more points than a list can hold.
    if (cd >= double(INT32_MAX - 2)) return;
    const int c = int(cd);
    ClearSolvedPoints(flex);
    // Adds a slot when i is past the last point and otherwise overwrites, which the closing call
    // below relies on.
    const auto put = [&](int i, double s) {
        if (i >= GetSolvedPointCount(flex)) Self().InsertAt(1, tables::kFlexes, flex, 4, i);
        SetSolvedPoint(flex, i, table.PointAtFraction(s));
    };
    for (int i = 0; i <= c; ++i) put(i, spacing / L * i);
    // The end always gets a point. Length 10 at spacing 3 has points at 0, 3, 6, 9 and, with 1
    // left over, a fifth at 10. Length 9.02 leaves 0.02, under a hundredth of the spacing, so the
    // point at 9 is moved to the end instead of gaining a very close neighbour.
    put(L - c * spacing >= 0.01 * spacing ? c + 1 : c, 1.0);
}

// Builds the full table on each call and keeps nothing, so a caller that needs the length
// repeatedly should hold on to it.
double FlexAccess::GetLength(int flex) const { return FlexArcTable(Self(), flex).Build(); }
