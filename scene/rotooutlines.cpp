// Roto outlines as masks: the fitted and flattened outline of a layer at a frame, its winding
// test, row crossings and positions along it; and the layer edits that evaluate outlines.
#include "scene/rotooutlines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/spline.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/shotseams.h"
#include "scene/tables.h"

namespace {

// Halving a knot interval further gains nothing a mask can show (a unit circle needs 5
// levels); damaged floats would otherwise subdivide without end.
constexpr int kMaxLevels = 16;

double Distance(Vec2 a, Vec2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// v wrapped into [0, period); v itself when it is not finite or the period is not positive.
double Wrap(double v, double period) {
    if (!std::isfinite(v) || !(period > 0) || !std::isfinite(period)) return v;
    if (v < 0 || v >= period) v = std::fmod(v, period);
    if (v < 0) v += period;
    // A tiny negative v plus the period can round to the period itself, which lies outside the
    // range; this brings it back to 0.
    if (v >= period) v -= period;
    return v < 0 ? 0 : v;
}

// The number of stored frames of a point's key list.
int KeyCount(QuaScene& sc, int layer, int point) {
    const ListHdr* l = AsList(sc.GetNodeAt(tables::kRotoPoints, layer, point));
    return l && l->ElemSize() == 12 ? l->Count() : 0;
}

}  // namespace

// v must hold edges + 1 vertices, the last repeating the first. An upward edge with p on its left
// adds 1, a downward edge with p on its right takes 1 away. For (0.5, 0.5) in a counterclockwise
// unit square, the right edge gives c = 0.5 and adds 1, the left edge adds nothing, so w = 1.
int Vec2::Winding(const Vec2& p, const Vec2* v, int edges) {
    int w = 0;
    for (int i = 0; i < edges; ++i) {
        const double xi = v[i].x, yi = v[i].y, xj = v[i + 1].x, yj = v[i + 1].y;
        const double c = (xj - xi) * (p.y - yi) - (p.x - xi) * (yj - yi);
        // The lower end counts and the upper does not, so a vertex level with p where the outline
        // passes on is counted by one of its two edges. Level edges match neither test.
        if (yi <= p.y && p.y < yj) {
            if (c > 0) ++w;
        } else if (yj <= p.y && p.y < yi) {
            if (c < 0) --w;
        }
    }
    return w;
}

namespace scene {

// The points are first collected, then closed, then fitted; Build relies on the closing entry that
// Close adds.
Spline::Spline(QuaScene& sc, int layer, int frame, double tol) : tolerance(tol) {
    invert = sc.GetLayerInvert(layer) != 0;
    int width = 0, height = 0;
    GetShotSeams(sc).ImageSize(sc, sc.GetLayerShot(layer), width, height);
    if (width > 0) xScale = double(width - 1) / double(width);
    if (height > 0) yScale = double(height - 1) / double(height);
    const int n = sc.GetPointCount(layer);
    // Starts at 2 because points 0 and 1 are the centre and handle, not part of the outline. k is
    // kept as the source, so parameters count in the layer's point numbers.
    for (int k = 2; k < n; ++k) Append(sc.GetPointAt(layer, k, frame), sc.IsPointCorner(layer, k), k);
    Close();
    Build();
}

Spline::Spline(int count, const Vec2* pts, const uint8_t* corners, double tol) : tolerance(tol) {
    for (int k = 0; k < count; ++k) Append(pts[k], corners ? corners[k] : 0, k);
    Close();
    Build();
}

void Spline::Append(Vec2 p, int isCorner, int src) {
    // Two equal neighbours would give a knot interval of length 0. The dropped point's index is
    // then missing from source.
    if (points.count > 0 && Vec2::Equal(points[points.count - 1], p)) return;
    points.Push(p);
    corner.Push(uint8_t(isCorner != 0));
    source.Push(src);
    if (isCorner) ++cornerCount;
}

// The first corner leads, and a copy of the first entry closes the outline.
void Spline::Close() {
    if (points.count == 0) return;
    // Build fits pieces from corner to corner, so the outline has to start at one. Corner flags 0,
    // 0, 1, 0 turn sources 0, 1, 2, 3 into 2, 3, 0, 1, and the closing copy adds another 2. The
    // three arrays must turn together.
    if (cornerCount > 0) {
        const int first = int(std::find(corner.begin(), corner.end(), uint8_t(1)) - corner.begin());
        std::rotate(points.begin(), points.begin() + first, points.end());
        std::rotate(corner.begin(), corner.begin() + first, corner.end());
        std::rotate(source.begin(), source.begin() + first, source.end());
    }
    points.Push(points[0]);
    corner.Push(corner[0]);
    source.Push(source[0]);
}

void Spline::Build() {
    const int n = points.count;
    if (n == 0) return;
    // The knots are the summed straight distances between the points, not lengths along the fitted
    // curve.
    arc.Resize(n);
    arc[0] = 0;
    for (int i = 1; i < n; ++i) arc[i] = arc[i - 1] + Distance(points[i - 1], points[i]);
    totalLength = arc[n - 1];

    // The pieces add only the ends of their intervals, so the start is added here and joints
    // appear once.
    flat.Push(points[0]);
    flatT.Push(arc[0]);
    if (cornerCount > 0) {
        knotT.Push(arc[0]), knotX.Push(points[0].x), knotY.Push(points[0].y);
        for (int i = 1; i < n; ++i) {
            knotT.Push(arc[i]), knotX.Push(points[i].x), knotY.Push(points[i].y);
            // At a corner the piece ends and the next starts with the same point. Each piece is
            // fitted alone, so the direction may break there. The closing entry copies the first
            // corner, so the last piece is flushed too.
            if (!corner[i]) continue;
            FlattenPiece(false);
            knotT.Clear(), knotX.Clear(), knotY.Clear();
            knotT.Push(arc[i]), knotX.Push(points[i].x), knotY.Push(points[i].y);
        }
    } else {
        // Without corners the outline is one periodic curve: n knots but n - 1 values, since the
        // closing value equals the first.
        for (int i = 0; i < n; ++i) knotT.Push(arc[i]);
        for (int i = 0; i < n - 1; ++i) knotX.Push(points[i].x), knotY.Push(points[i].y);
        FlattenPiece(true);
    }

    // The box is taken from the flattened outline, which may bulge beyond the control points.
    minX = minY = 1e30;
    maxX = maxY = -1e30;
    for (const Vec2& p : flat) {
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
}

void Spline::FlattenPiece(bool periodic) {
    const int k = knotT.count;
    const int m = periodic ? k - 1 : k;
    secondX.Resize(std::max(m, 1));
    secondY.Resize(std::max(m, 1));
    // A singular system leaves the second derivatives unwritten.
    secondX.ZeroFill();
    secondY.ZeroFill();
    if (periodic) {
        SplineSetupPeriodic(knotT.data, knotX.data, m, secondX.data);
        SplineSetupPeriodic(knotT.data, knotY.data, m, secondY.data);
    } else {
        SplineSetup(knotT.data, knotX.data, m, secondX.data);
        SplineSetup(knotT.data, knotY.data, m, secondY.data);
    }
    // Each knot interval is divided on its own, so the control points themselves are vertices of
    // the flat outline.
    for (int i = 0; i + 1 < k; ++i) Subdivide(periodic, knotT[i], knotT[i + 1], 0);
}

Vec2 Spline::Eval(bool periodic, double t) const {
    if (periodic) {
        const int m = knotT.count - 1;
        return {SplineEvalPeriodic(knotT.data, knotX.data, secondX.data, m, t),
                SplineEvalPeriodic(knotT.data, knotY.data, secondY.data, m, t)};
    }
    const int k = knotT.count;
    return {SplineEval(knotT.data, knotX.data, secondX.data, k, t),
            SplineEval(knotT.data, knotY.data, secondY.data, k, t)};
}

// [a, m] is refined first, then [m, b] takes the interval's place; every accepted interval
// adds its end.
void Spline::Subdivide(bool periodic, double a, double b, int level) {
    for (;;) {
        const double m = (a + b) / 2;
        // m equals a or b once no double lies between them. With 16 levels an interval gives at
        // most 65536 pieces.
        if (level >= kMaxLevels || m == a || m == b) break;
        const Vec2 pa = Eval(periodic, a), pb = Eval(periodic, b), pm = Eval(periodic, m);
        const double h = Distance(pm, {(pa.x + pb.x) / 2, (pa.y + pb.y) / 2});
        // Measured from the curve's middle to the chord's middle. A distance that is not a number
        // also ends the division.
        if (!(h > tolerance)) break;
        Subdivide(periodic, a, m, level + 1);
        a = m;
        ++level;
    }
    flatT.Push(b);
    flat.Push(Eval(periodic, b));
}

bool Spline::Contains(Vec2 p) const {
    const double x = xScale * p.x, y = yScale * p.y;
    // Outside the box the point cannot be enclosed, so the answer is the one for outside, which is
    // true for an inverted layer.
    if (x < minX || x > maxX || y < minY || y > maxY) return invert;
    const bool inside = Vec2::Winding({x, y}, flat.data, flat.count - 1) != 0;
    return inside != bool(invert);
}

// The whole part of q names a control point and the fraction the way to the next one by knot
// length: 3.25 is a quarter of the way from point 3 to its successor. An index that is not in
// source gives (0, 0).
Vec2 Spline::PointAtParam(double q) const {
    const double kd = std::floor(q);
    // Converting a double outside int's range is undefined, and a value that is not a number fails
    // the test as well.
    if (!(kd >= INT_MIN && kd <= INT_MAX)) return {0, 0};
    const int k = int(kd);
    const int n = points.count;
    int j = 0;
    while (j < n && source[j] != k) ++j;
    if (j == n) return {0, 0};
    if (totalLength == 0) return j < flat.count ? flat[j] : Vec2{0, 0};
    if (flat.count == 0) return {0, 0};
    const double next = arc[j + 1 < n ? j + 1 : 0];
    // The end of the outline wraps to 0, its start.
    const double e = Wrap(arc[j] + (next - arc[j]) * (q - kd), totalLength);
    if (!(e >= flatT[0])) return flat[0];
    // Keeps flatT[lo] <= e and narrows to the flat edge that holds e, on which the position is
    // then interpolated.
    int lo = 0, hi = flat.count - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (flatT[mid] <= e)
            lo = mid;
        else
            hi = mid;
    }
    const double span = flatT[hi] - flatT[lo];
    if (!(span > 0)) return flat[lo];
    const double f = (e - flatT[lo]) / span;
    return {flat[lo].x + (flat[hi].x - flat[lo].x) * f, flat[lo].y + (flat[hi].y - flat[lo].y) * f};
}

// Inverse of PointAtParam's step from q to length: if point 3's segment runs from 2 to 6, s = 3
// gives 3.25. Lengths beyond the total wrap around.
double Spline::ParamAtArcLength(double s) const {
    if (totalLength == 0) return 0;
    s = Wrap(s, totalLength);
    for (int i = points.count - 1; i >= 0; --i) {
        const double next = i + 1 < points.count ? arc[i + 1] : totalLength;
        // A segment of length 0 cannot satisfy both tests, so the division has a positive divisor.
        if (arc[i] <= s && s < next) return source[i] + (s - arc[i]) / (next - arc[i]);
    }
    return 0;
}

int Spline::SegmentOfFlatEdge(int e) const {
    if (points.count < 2 || e < 0 || e + 1 >= flat.count) return -1;
    // The middle of the edge is tested, since its ends may lie exactly on a knot shared by two
    // segments.
    const double mid = (flatT[e] + flatT[e + 1]) / 2;
    for (int i = 0; i + 1 < points.count; ++i)
        if (arc[i] < mid && mid < arc[i + 1]) return source[i];
    return -1;
}

// Row r's values lie in rows.x from start[r] up to start[r + 1], in ascending order. One pass over
// the edges counts them and a second fills them in; both use rowsOf, so the counts match.
CrossingRows Spline::ScanlineCrossings(int width, int height, double aspect) const {
    CrossingRows rows;
    const int H = std::max(height, 0);
    rows.start.assign(size_t(H) + 1, 0);
    if (H == 0) return rows;
    // Maps x from -aspect..aspect to 0..width - 1 and y from -1..1 to 0..height - 1. With width
    // 101 and aspect 2, cx = 50, sx = 25 and x = 2 lands on 100.
    const double cx = (width - 1) / 2.0, sx = cx / aspect, cy = (height - 1) / 2.0, h = H;
    const int edges = std::max(flat.count - 1, 0);
    std::vector<Vec2> px(size_t(flat.count));
    for (int i = 0; i < flat.count; ++i) px[size_t(i)] = {flat[i].x * sx + cx, flat[i].y * cy + cy};

    // The rows an edge adds to, first .. last; a level edge on a row centre adds twice.
    // Each edge counts the row at its start vertex and not the one at its end.
    enum { kNone, kSlope, kLevel };
    // An edge from y = 1 up to 3 takes rows 1 and 2, the same edge downwards rows 3 and 2. The
    // limits are clamped as doubles, so far-off coordinates are within range before they become
    // ints.
    auto rowsOf = [&](int i, int& first, int& last) {
        const double y0 = px[size_t(i)].y, y1 = px[size_t(i) + 1].y;
        double lo, hi;
        if (y1 > y0) {
            lo = std::max(std::ceil(y0), 0.0);
            hi = std::min(std::ceil(y1) - 1, h - 1);
        } else if (y1 < y0) {
            lo = std::max(std::floor(y1) + 1, 0.0);
            hi = std::min(std::floor(y0), h - 1);
        } else {
            if (!(y0 == std::floor(y0) && y0 >= 0 && y0 < h)) return int(kNone);
            first = last = int(y0);
            return int(kLevel);
        }
        if (!(lo <= hi)) return int(kNone);
        first = int(lo), last = int(hi);
        return int(kSlope);
    };

    // Row counts from a difference array, then the rows' places in one block.
    std::vector<int32_t> diff(size_t(H) + 1, 0);
    for (int i = 0; i < edges; ++i) {
        int first = 0, last = 0;
        const int kind = rowsOf(i, first, last);
        if (kind == kNone) continue;
        const int add = kind == kLevel ? 2 : 1;
        // An edge on rows 1 to 3 adds 1 at row 1 and takes it away at row 4; the running sum then
        // gives each row's count. The extra element holds the end of an edge on the last row.
        diff[size_t(first)] += add;
        diff[size_t(last) + 1] -= add;
    }
    // 64 bits, so that a total too large for the 32-bit offsets is noticed before the block is
    // sized.
    int64_t total = 0, run = 0;
    for (int r = 0; r < H; ++r) {
        rows.start[size_t(r)] = int32_t(total);
        run += diff[size_t(r)];
        total += run;
    }
    if (total > INT32_MAX) throw std::length_error("Too many outline crossings.");
    rows.start[size_t(H)] = int32_t(total);
    rows.x.resize(size_t(total));

    // Each crossing goes behind every value of its row not greater than it.
    std::vector<int32_t> fill(rows.start.begin(), rows.start.end() - 1);
    auto add = [&rows, &fill](int r, double x) {
        double* row = rows.x.data() + rows.start[size_t(r)];
        int lo = 0, hi = fill[size_t(r)] - rows.start[size_t(r)];
        const int n = hi;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (row[mid] <= x)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < n) std::memmove(row + lo + 1, row + lo, sizeof(double) * size_t(n - lo));
        row[lo] = x;
        ++fill[size_t(r)];
    };
    for (int i = 0; i < edges; ++i) {
        int first = 0, last = 0;
        const int kind = rowsOf(i, first, last);
        if (kind == kNone) continue;
        const Vec2 a = px[size_t(i)], b = px[size_t(i) + 1];
        if (kind == kLevel) {
            add(first, a.x);
            add(first, b.x);
            continue;
        }
        // Only sloped edges get here, so the divisor is not 0. From (10, 0) to (14, 8), g = 0.5
        // and row 4 is crossed at 12.
        const double g = (b.x - a.x) / (b.y - a.y);
        for (int r = first; r <= last; ++r) add(r, a.x + (r - a.y) * g);
    }
    return rows;
}

}  // namespace scene

// The whole part of q names the predecessor: 3.4 puts the new point at index 4, and the old point
// 4 becomes 5.
void RotoAccess::InsertPointAt(int layer, double q) {
    QuaScene& sc = Self();
    const int count = GetPointCount(layer);
    const double dd = std::floor(q);
    // Below 1 the new point would come before the handle; past the last point there is no
    // predecessor to follow.
    if (IsLayerLocked(layer) || !(dd >= 1) || !(dd < count)) return;
    const int d = int(dd), e = d + 1;
    struct Remembered {
        int frame;
        Vec2 position;
    };
    // The positions are read before the insertion, which shifts the indices and changes the curve.
    std::vector<Remembered> keys;
    // The new point is keyed at the frames where its predecessor has keys. After the handle, d =
    // 1, there is no outline segment to follow, and the point starts without keys.
    if (d >= 2) {
        const int n = KeyCount(sc, layer, d);
        for (int f = 0; f < n; ++f) {
            if (!IsPointKey(layer, d, f)) continue;
            const scene::Spline outline(sc, layer, f, 0.001);
            keys.push_back({f, outline.PointAtParam(q)});
        }
    }
    sc.InsertAt(1, tables::kRotoLayers, layer, 0, e);
    sc.InsertAt(1, tables::kRotoLayers, layer, 10, e);
    sc.InsertAt(1, tables::kRotoPoints, layer, e);
    const uint8_t none[12] = {};
    sc.NewListHdr(DT_ROTO_KEY, none, 12, tables::kRotoPoints, layer, e);
    sc.SetI(0, tables::kRotoLayers, layer, 0, e);
    sc.SetI(0, tables::kRotoLayers, layer, 10, e);
    for (const Remembered& k : keys) SetPointAt(layer, e, k.frame, k.position, 1);
    // Also covers the point without keys, for which the loop above did not run, and marks the
    // change.
    InterpolatePoint(layer, e);
}

// By fraction, 0.5 is half the outline's length and 1 wraps to the start, which is the first
// corner if there is one. Otherwise value is a parameter as in PointAtParam.
Vec2 RotoAccess::PointOnOutline(int layer, int frame, double value, int byFraction) {
    const scene::Spline outline(Self(), layer, frame, 0.001);
    const double q = byFraction ? outline.ParamAtArcLength(value * outline.TotalLength()) : value;
    return outline.PointAtParam(q);
}
