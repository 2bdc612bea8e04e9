// Curves: the records of tables 12 and 13, the enable track, keyed control points, the 2-D
// spline at a frame and the point-pair mapping fit.
#include "scene/curves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/spline.h"
#include "numerics/dmatrix.h"
#include "scene/flexes.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/onoffkeys.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"

namespace {

// Bounds on the nearest-point search, whatever the caller asks.
constexpr int kMinFirstSamples = 2, kMinSamples = 4, kMaxRefinements = 64;

// One frame's entry in a control point's list, where the position in the list is the frame number.
// key is 1 on a keyed frame and 0 on one whose position was interpolated. Entries are moved as 12
// raw bytes, so the field order and sizes are part of the stored form.
struct RotoKey {
    int32_t key;
    float x, y;
};
static_assert(sizeof(RotoKey) == 12, "one 12-byte list element");

// A missing list, or one whose elements are not 12 bytes, counts as having no frames, so callers
// that stay below this count read entries of the right size.
int EntryCount(const Scene& sc, int c, int j) {
    const ListHdr* l = AsList(sc.GetNodeAt(tables::kCurvePoints, c, j));
    return l && l->ElemSize() == 12 ? l->Count() : 0;
}

RotoKey Entry(const Scene& sc, int c, int j, int f) {
    RotoKey k{0, 0, 0};
    sc.GetRaw(&k, 12, tables::kCurvePoints, c, j, f);
    return k;
}

void PutEntry(Scene& sc, int c, int j, int f, const RotoKey& k) {
    sc.SetValue(DT_ROTO_KEY, &k, 12, tables::kCurvePoints, c, j, f);
}

}  // namespace

// ---- Geometry

void CurveSpline2D::Build(const std::vector<Vec2>& pts) {
    // The parameters become the chord length travelled so far divided by the whole: (0, 0), (3,
    // 4), (3, 9) has two chords of 5 and gets 0, 0.5, 1. Uneven spacing of the points is thus
    // reflected in t.
    points = pts;
    n = int(pts.size());
    params.assign(size_t(n), 0.0);
    second.assign(size_t(n), Vec2{});
    if (n == 0) return;
    for (int i = 1; i < n; ++i)
        params[size_t(i)] = params[size_t(i - 1)] + std::hypot(pts[size_t(i)].x - pts[size_t(i - 1)].x,
                                                               pts[size_t(i)].y - pts[size_t(i - 1)].y);
    const double total = params[size_t(n - 1)];
    // One point, or points that all coincide, have no length; their parameters stay 0 instead of
    // becoming 0/0.
    if (total != 0.0)
        for (double& p : params) p /= total;
    std::vector<double> y(static_cast<size_t>(n)), y2(static_cast<size_t>(n));
    // x and y are two separate splines over the same parameters; the scratch arrays hold one
    // coordinate per pass.
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) y[size_t(i)] = c ? points[size_t(i)].y : points[size_t(i)].x;
        SplineSetup(params.data(), y.data(), n, y2.data());
        for (int i = 0; i < n; ++i) (c ? second[size_t(i)].y : second[size_t(i)].x) = y2[size_t(i)];
    }
}

// The points are handed over as a run of x, y pairs, so the two members of Vec2 must stay
// adjacent. The test for n comes first because an empty vector has no element 0 to point at.
Vec2 CurveSpline2D::Eval(double t) const {
    if (n == 0) return {};
    return SplineEvalPoint2(params.data(), &points[0].x, &second[0].x, n, t);
}

// The result also serves as the index at which a new point is inserted. With parameters 0, 0.5, 1,
// t = 0.5 gives 1, 0.6 gives 2 and 1.5 gives 3; a t below 0 still gives 1, so an insertion never
// lands before the first point.
int CurveSpline2D::SegmentOf(double t) const {
    if (n <= 1) return n;
    for (int i = 1; i < n; ++i)
        if (t <= params[size_t(i)]) return i;
    return n;
}

// Searches from coarse to fine: sample the window evenly, keep the nearest sample, then narrow the
// window to one step on either side of it. It can settle on a local minimum if the first pass is
// too coarse to separate two near branches.
int CurveSpline2D::FindNearest(const Vec2& q, int subdivisions, double tol, Vec2& out, double* t) const {
    if (tol >= 1.0) return 0;
    double width = 1.0, start = 0.0, bestT = 0.0;
    // The first pass grows with the number of points so that each segment gets samples; the floor
    // of 2 keeps the step's divisor above 0.
    int samples = std::max(kMinFirstSamples, subdivisions * n);
    // The round limit ends the search even when the tolerance is too small for the window to
    // reach.
    for (int round = 0; tol < width && round <= kMaxRefinements; ++round) {
        const double step = width / (samples - 1);
        double bestD = 1e10;
        int best = -1;
        for (int i = 0; i < samples; ++i) {
            const Vec2 p = Eval(start + i * step);
            const double d = std::hypot(p.x - q.x, p.y - q.y);
            if (d < bestD) bestD = d, best = i;
        }
        // Distances that are NaN or not below 1e10 never win the comparison, which leaves no best
        // sample.
        if (best < 0) return -1;
        bestT = start + best * step;
        // The new window may reach one step beyond the old one, so a minimum just outside can
        // still be found; the clamps keep it on the curve.
        const double lo = std::max(0.0, start + (best - 1) * step), hi = std::min(1.0, start + (best + 1) * step);
        start = lo;
        width = hi - lo;
        // Four samples are the fewest that narrow an interior window: two of three steps remain,
        // while with three samples two of two steps would remain and the width would not change.
        samples = std::max(kMinSamples, subdivisions);
    }
    // A hit within the tolerance of either end is answered as an end, and out and t are left
    // unwritten.
    if (bestT < tol || bestT >= 1.0 - tol) return 0;
    out = Eval(bestT);
    if (t) *t = bestT;
    return 1;
}

// Multiplying the mapping out by w makes it linear in the eight unknowns h11 to h32, which are
// columns 0 to 7 in that order. Each pair gives one row for the target's x and one for its y.
void FitPointHomography(PointHomography& h, const Vec2* p, const Vec2* q, int k) {
    h = PointHomography{};
    if (k <= 0) return;
    // Fewer than four pairs give fewer than eight equations. The rest are filled below with fixed
    // unknowns: 2 + 6 rows for one pair, 4 + 4 for two, 6 + 2 for three.
    const int rows = std::max(8, 2 * k);
    DMatrix A, b, x;
    double* a = A.Resize(rows, 8);
    double* r = b.Resize(rows, 1);
    // The rows below write just some of their columns and count on the others being 0.
    std::fill(a, a + int64_t(rows) * 8, 0.0);
    std::fill(r, r + rows, 0.0);
    for (int i = 0; i < k; ++i) {
        double* u = a + int64_t(2 * i) * 8;
        double* v = u + 8;
        const double X = q[i].x, Y = q[i].y;
        // From X = (h11 x + h12 y + h13) / (h31 x + h32 y + 1): h11 x + h12 y + h13 - h31 x X -
        // h32 y X = X.
        u[0] = p[i].x, u[1] = p[i].y, u[2] = 1, u[6] = -p[i].x * X, u[7] = -p[i].y * X;
        v[3] = p[i].x, v[4] = p[i].y, v[5] = 1, v[6] = -p[i].x * Y, v[7] = -p[i].y * Y;
        r[2 * i] = X, r[2 * i + 1] = Y;
    }
    int row = 2 * k;
    // Adds the equation "unknown = value" in the next free row.
    const auto fix = [&](int unknown, double value) {
        a[int64_t(row) * 8 + unknown] = 1.0;
        r[row++] = value;
    };
    if (k == 1) {
        // Leaves h13 and h23 free: (1, 2) to (4, 6) gives a shift of 3 and 4.
        fix(1, 0), fix(3, 0), fix(6, 0), fix(7, 0), fix(0, 1), fix(4, 1);
    } else if (k == 2) {
        // Pins h13 and h23 to the mean displacement; the four equations of the pairs then
        // determine h11, h12, h21 and h22.
        fix(2, 0.5 * ((q[0].x - p[0].x) + (q[1].x - p[1].x)));
        fix(5, 0.5 * ((q[0].y - p[0].y) + (q[1].y - p[1].y)));
        fix(6, 0), fix(7, 0);
    } else if (k == 3) {
        // No perspective terms, so w is 1 and six equations meet the six affine unknowns.
        fix(6, 0), fix(7, 0);
    }
    x.Resize(8, 1);
    A.SolveSVD(x, b, -1e-6);
    h.h11 = x.data[0], h.h12 = x.data[1], h.h13 = x.data[2];
    h.h21 = x.data[3], h.h22 = x.data[4], h.h23 = x.data[5];
    h.h31 = x.data[6], h.h32 = x.data[7], h.h33 = 1.0;
}

// ---- Records

int FlexAccess::GetCurveCount() const { return Self().Count(tables::kCurves); }

// Appends a row at the same index to both tables, since a curve's control points are found by the
// curve's own index.
int FlexAccess::CreateCurve(int flex) {
    QuaScene& sc = Self();
    const int n = GetCurveCount();
    sc.NewNodeTab(tables::kCurves, n);
    sc.NewNodeTab(tables::kCurvePoints, n);
    sc.SetL(UniqueTimeStamp(), tables::kCurves, n, 16);
    sc.SetI(flex, tables::kCurves, n, 0);
    SetCurveFlag(n);
    // A new curve belongs to no object.
    sc.SetI(-1, tables::kCurves, n, 1);
    StrBuf name;
    FirstFreeNumberedName(name, "Curve%d",
                          [&](const char* s) { return TableNameExists(sc, tables::kCurves, 2, s, NameCase::kFolded); });
    sc.SetS(name.CStr(), tables::kCurves, n, 2);
    const int32_t none = -1;
    // The enable list has to exist before its first key can be stored in it.
    sc.NewListHdr(DT_ENAKEY, &none, 4, tables::kCurves, n, 4);
    const uint32_t onFromZero = 0x80000000u;
    sc.SetValue(DT_ENAKEY, &onFromZero, 4, tables::kCurves, n, 4, 0);
    sc.SetD(3.0, tables::kCurves, n, 5);
    sc.SetI(5, tables::kCurves, n, 6);
    sc.SetD(1.0, tables::kCurves, n, 7);
    sc.SetD(0.25, tables::kCurves, n, 8);
    return n;
}

int FlexAccess::DuplicateCurve(int c) {
    QuaScene& sc = Self();
    const int n = GetCurveCount();
    const NodeHdr* src = sc.GetNodeAt(tables::kCurves, c);
    if (c < 0 || c >= n || !src) return -1;
    sc.SetNodeAt(src->Clone(), tables::kCurves, n);
    // The copy keeps the control points, so the two tables stay parallel with content.
    const NodeHdr* pts = sc.GetNodeAt(tables::kCurvePoints, c);
    if (pts)
        sc.SetNodeAt(pts->Clone(), tables::kCurvePoints, n);
    else
        sc.NewNodeTab(tables::kCurvePoints, n);
    // The clone still carries the source's id and name, so both are replaced. The old name is in
    // the table twice by now, which does not matter, as it is taken either way.
    sc.SetL(UniqueTimeStamp(), tables::kCurves, n, 16);
    StrBuf old, name;
    GetCurveName(old, c);
    DuplicateName(name, old.CStr(), [&](const char* s) { return CurveNameExists(s) != 0; });
    sc.SetS(name.CStr(), tables::kCurves, n, 2);
    return n;
}

int FlexAccess::CurveNameExists(const char* name) const {
    // Uses the default case rule of TableNameExists, whereas CreateCurve asks for the folded one.
    return TableNameExists(Self(), tables::kCurves, 2, name) ? 1 : 0;
}

// Later curves move down by one in both tables, so an index held across this call may name another
// curve; DeleteFlex counts on that shift.
void FlexAccess::DeleteCurve(int c) {
    QuaScene& sc = Self();
    if (c < 0 || c >= GetCurveCount()) return;
    sc.DeleteAt(1, tables::kCurves, c);
    if (c < sc.Count(tables::kCurvePoints)) sc.DeleteAt(1, tables::kCurvePoints, c);
}

int FlexAccess::CountCurvesOfFlex(int flex) const {
    int k = 0;
    for (int c = 0; c < GetCurveCount(); ++c) k += GetCurveFlex(c) == flex;
    return k;
}

// k is counted down on matching curves alone, because the owner is tested first. With owners 2, 5,
// 2, asking for flex 2 and k = 1 passes curve 0 and answers curve 2. A negative k, or one past the
// last match, gives -1.
int FlexAccess::FindCurveOfFlex(int flex, int k) const {
    for (int c = 0; c < GetCurveCount(); ++c)
        if (GetCurveFlex(c) == flex && k-- == 0) return c;
    return -1;
}

int FlexAccess::GetCurveFlex(int c) const { return Self().GetI(tables::kCurves, c, 0); }
void FlexAccess::SetCurveFlex(int c, int flex) { Self().SetI(flex, tables::kCurves, c, 0); }
int FlexAccess::GetCurveObject(int c) const { return Self().GetI(tables::kCurves, c, 1); }
void FlexAccess::SetCurveObject(int c, int obj) { Self().SetI(obj, tables::kCurves, c, 1); }
void FlexAccess::GetCurveName(StrBuf& out, int c) const { Self().GetString(out, tables::kCurves, c, 2); }
void FlexAccess::SetCurveName(int c, const char* name) { Self().SetS(name ? name : "", tables::kCurves, c, 2); }
int64_t FlexAccess::GetCurveId(int c) const { return Self().GetL(tables::kCurves, c, 16); }
int FlexAccess::GetCurveFlag(int c) const { return Self().GetI(tables::kCurves, c, 3); }
void FlexAccess::SetCurveFlag(int c) { Self().SetI(1, tables::kCurves, c, 3); }

int FlexAccess::IsCurveEnabledAt(int c, int frame) const {
    return EnaKeyList(Self(), tables::kCurves, c, 4).GetStateAt(frame, 0);
}
void FlexAccess::SetCurveEnabledFrom(int c, int frame, int state) {
    EnaKeyList(Self(), tables::kCurves, c, 4).SetStateAt(frame, state, 0);
}

// ---- Control points

int FlexAccess::GetControlPointCount(int c) const { return Self().Count(tables::kCurvePoints, c); }

// j may equal the count, which appends. The new point reads as (0, 0) until it is given a key.
int FlexAccess::AddControlPoint(int c, int j) {
    QuaScene& sc = Self();
    if (j < 0 || j > GetControlPointCount(c)) return -1;
    sc.InsertAt(1, tables::kCurvePoints, c, j);
    const RotoKey none{0, 0, 0};
    // SetControlPointKey does nothing for a point without a list, so the list is made here.
    sc.NewListHdr(DT_ROTO_KEY, &none, 12, tables::kCurvePoints, c, j);
    return j;
}

void FlexAccess::DeleteControlPoint(int c, int j) {
    if (j >= 0 && j < GetControlPointCount(c)) Self().DeleteAt(1, tables::kCurvePoints, c, j);
}

// The last position is held beyond the end of the list: with 10 entries, frame 25 reads entry 9
// and frame -3 reads entry 0.
Vec2 FlexAccess::GetControlPointPos(int c, int j, int frame) const {
    const int n = EntryCount(Self(), c, j);
    if (n == 0) return {};
    const RotoKey k = Entry(Self(), c, j, std::clamp(frame, 0, n - 1));
    return {k.x, k.y};
}

int FlexAccess::IsControlPointKey(int c, int j, int frame) const {
    if (j < 0) return IsAnyKeyAt(c, frame);
    return frame >= 0 && frame < EntryCount(Self(), c, j) && Entry(Self(), c, j, frame).key == 1;
}

int FlexAccess::IsAnyKeyAt(int c, int frame) const {
    for (int j = 0; j < GetControlPointCount(c); ++j)
        if (IsControlPointKey(c, j, frame)) return 1;
    return 0;
}

// With reinterpolate 0 the unkeyed frames keep outdated positions, so the caller must run
// InterpolateControlPoint once its keys are set.
void FlexAccess::SetControlPointKey(int c, int j, int frame, const Vec2& p, int reinterpolate) {
    if (frame < 0 || !AsList(Self().GetNodeAt(tables::kCurvePoints, c, j))) return;
    PutEntry(Self(), c, j, frame, RotoKey{1, float(p.x), float(p.y)});
    if (reinterpolate) InterpolateControlPoint(c, j);
}

// The position stays in the entry just until the interpolation replaces it. Removing the last key
// sends all frames of the point to (0, 0).
void FlexAccess::UnkeyControlPoint(int c, int j, int frame) {
    if (frame < 0 || frame >= EntryCount(Self(), c, j)) return;
    RotoKey k = Entry(Self(), c, j, frame);
    k.key = 0;
    PutEntry(Self(), c, j, frame, k);
    InterpolateControlPoint(c, j);
}

// The position is read before the key is written, so the points stay where they are at this frame;
// existing keys are not touched.
void FlexAccess::KeyAllControlPoints(int c, int frame) {
    for (int j = 0; j < GetControlPointCount(c); ++j)
        if (!IsControlPointKey(c, j, frame)) SetControlPointKey(c, j, frame, GetControlPointPos(c, j, frame), 1);
}

// Rotates about the origin by a radians, scales, then offsets: (3, 4) with s = 2, a = 0 and o =
// (1, 0) goes to (7, 8). This keys each control point at the frame.
void FlexAccess::TransformControlPoints(int c, int frame, const Vec2& o, double s, double a) {
    const double ca = std::cos(a), sa = std::sin(a);
    for (int j = 0; j < GetControlPointCount(c); ++j) {
        const Vec2 p = GetControlPointPos(c, j, frame);
        SetControlPointKey(c, j, frame, {(p.x * ca - p.y * sa) * s + o.x, (p.y * ca + p.x * sa) * s + o.y}, 1);
    }
}

void FlexAccess::TruncateFrames(int c, int n) {
    for (int j = 0; j < GetControlPointCount(c); ++j) {
        const int count = EntryCount(Self(), c, j);
        if (count > n && n >= 0) Self().DeleteAt(count - n, tables::kCurvePoints, c, j, n);
    }
    // Keys that were cut off also shaped the frames that remain, so those are computed again.
    InterpolateControlPoint(c, -1);
}

void FlexAccess::InterpolateControlPoint(int c, int j) {
    if (j < 0) {
        for (int i = 0; i < GetControlPointCount(c); ++i) InterpolateControlPoint(c, i);
        return;
    }
    QuaScene& sc = Self();
    const int n = EntryCount(sc, c, j);
    std::vector<double> f, x, y;
    for (int k = 0; k < n; ++k) {
        // The keyed positions are copied out first, with the frame numbers as knots, so the writes
        // below cannot disturb the spline's input.
        const RotoKey e = Entry(sc, c, j, k);
        if (e.key != 1) continue;
        f.push_back(k), x.push_back(e.x), y.push_back(e.y);
    }
    const int m = int(f.size());
    std::vector<double> x2(static_cast<size_t>(m)), y2(static_cast<size_t>(m));
    if (m > 0) {
        SplineSetup(f.data(), x.data(), m, x2.data());
        SplineSetup(f.data(), y.data(), m, y2.data());
    }
    for (int k = 0; k < n; ++k) {
        // Keyed entries keep their exact stored values; the spline fills in the others. Without
        // keys these become (0, 0).
        if (Entry(sc, c, j, k).key == 1) continue;
        RotoKey e{0, 0, 0};
        if (m > 0) {
            e.x = float(SplineEval(f.data(), x.data(), x2.data(), m, k));
            e.y = float(SplineEval(f.data(), y.data(), y2.data(), m, k));
        }
        PutEntry(sc, c, j, k, e);
    }
}

// ---- Curve geometry at a frame

CurveSpline2D* FlexAccess::BuildCurveSpline(int c, int frame) const {
    const int n = GetControlPointCount(c);
    std::vector<Vec2> pts;
    pts.reserve(size_t(std::max(n, 0)));
    for (int j = 0; j < n; ++j) pts.push_back(GetControlPointPos(c, j, frame));
    auto* spline = new CurveSpline2D;
    spline->Build(pts);
    return spline;
}

Vec2 FlexAccess::CurvePointAt(int c, int frame, double t) const {
    const std::unique_ptr<CurveSpline2D> spline(BuildCurveSpline(c, frame));
    return spline->Eval(t);
}

int FlexAccess::CurveSegmentAt(int c, int frame, double t) const {
    const std::unique_ptr<CurveSpline2D> spline(BuildCurveSpline(c, frame));
    return spline->SegmentOf(t);
}

// The new point gets keys where its neighbour has them, each placed on the curve as it is at that
// key's frame, so the insertion changes the motion little.
int FlexAccess::InsertControlPointAt(int c, int frame, double t) {
    if (c < 0 || c >= GetCurveCount() || !AsTable(Self().GetNodeAt(tables::kCurvePoints, c))) return -1;
    const int i = CurveSegmentAt(c, frame, t);
    const int m = GetControlPointCount(c);
    // The neighbour is the point that ends t's segment, or the last one when t lies past the end:
    // with three points, i = 3 gives 2. Without points it is -1 and no keys are copied.
    const int d = i >= m ? i - 1 : i;
    struct Key {
        int frame;
        Vec2 p;
    };
    // These positions must be taken before the point is added, because a new point at (0, 0) would
    // bend the curve being sampled.
    std::vector<Key> keys;
    if (d >= 0) {
        const int n = EntryCount(Self(), c, d);
        for (int k = 0; k < n; ++k)
            if (Entry(Self(), c, d, k).key == 1) keys.push_back({k, CurvePointAt(c, k, t)});
    }
    const Vec2 here = CurvePointAt(c, frame, t);
    if (AddControlPoint(c, i) < 0) return -1;
    // Interpolation waits until all keys are in, so it runs once.
    for (const Key& k : keys) SetControlPointKey(c, i, k.frame, k.p, 0);
    SetControlPointKey(c, i, frame, here, 0);
    InterpolateControlPoint(c, i);
    return i;
}

// Unlike the 2-D version, this answers 1 for an empty curve as well.
int CurveSpline3D::SegmentOf(double t) const {
    if (n < 2) return 1;
    for (int i = 1; i < n; ++i)
        if (t <= params[size_t(i)]) return i;
    return n;
}
