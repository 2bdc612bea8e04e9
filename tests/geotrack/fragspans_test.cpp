/*
 * Checks the buffer's triangle rasterising span by span against a plain reference. The same seeded
 * triangles go to both in the same order: the buffer files its spans in buckets under producer 0,
 * while the reference appends to one list that is split by row afterwards. Order within a bucket
 * is compared too, so both must emit spans in the same sequence. The buffer is read before any
 * resolve, which would empty the buckets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geotrack/fragbuffer.h"

namespace {

// The triangle walk written out plainly: a stable sort by row then column, rows from
// ceil(top) while below the bottom vertex, edge points and span depths in double precision.
struct Walk {
    int width, height;
    std::vector<JeoSpan> spans;

    void Span(const JeoPoint& l, const JeoPoint& r, int part, int face) {
        const double rowAt = std::nearbyint(l.y);
        // Halves round to the even row in the default rounding mode: 2.5 gives 2, 3.5 gives 4. The
        // negated test also rejects a NaN row before it is cast.
        if (!(rowAt >= 0 && rowAt < height)) return;
        // Pixel centres lie on whole columns: ends 2.3 and 6.7 cover 3 to 6, while 4.2 and 4.8
        // give first 5, last 4 and no span.
        const double first = std::max(0.0, std::ceil(double(l.x)));
        const double last = std::min(double(width - 1), std::floor(double(r.x)));
        if (!(last >= first)) return;
        const int xs = int(first), xe = int(last);
        auto depthAt = [&](int x) {
            if (r.x == l.x) return double(l.depth);
            return l.depth + (double(r.depth) - l.depth) * ((double(x) - l.x) / (double(r.x) - l.x));
        };
        const double ds = depthAt(xs), de = depthAt(xe);
        JeoSpan s;
        s.depth = float(xs == xe ? std::min(ds, de) : ds);
        // A single pixel has no run to divide by, so its step is zero.
        s.step = xs == xe ? 0.0f : float((de - ds) / (xe - xs));
        s.part = part, s.face = face;
        s.x = int16_t(xs), s.row = int16_t(rowAt), s.length = uint16_t(xe - xs + 1);
        spans.push_back(s);
    }
    // Needs a.y != b.y; the branches in Triangle pick only edges with some height.
    static JeoPoint At(const JeoPoint& a, const JeoPoint& b, int y) {
        const double t = (double(y) - a.y) / (double(b.y) - a.y);
        return {float(a.x + (double(b.x) - a.x) * t), float(y), float(a.depth + (double(b.depth) - a.depth) * t)};
    }
    void Triangle(JeoPoint p0, JeoPoint p1, JeoPoint p2, int part, int face) {
        JeoPoint v[3] = {p0, p1, p2};
        std::stable_sort(v, v + 3,
                         [](const JeoPoint& a, const JeoPoint& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        const JeoPoint &a = v[0], &b = v[1], &c = v[2];
        if (!(c.y >= 0 && a.y < height)) return;
        if (a.y == c.y) {
            // The sort put the vertices in column order, so each edge already runs left to right.
            // A whole row yields up to three overlapping spans.
            if (a.y == std::floor(a.y)) Span(a, b, part, face), Span(a, c, part, face), Span(b, c, part, face);
            return;
        }
        // Where the long edge a-c crosses the middle vertex's row. For (8,0), (0,4), (8,8) it is
        // 8; b.x is 0, so the short edges bound the left.
        const double longX = a.x + (double(c.x) - a.x) * ((double(b.y) - a.y) / (double(c.y) - a.y));
        for (int i = int(std::max(std::ceil(double(a.y)), 0.0)); i < std::min(double(c.y), double(height)); ++i) {
            JeoPoint l, r;
            if (a.y == b.y)
                l = At(a, c, i), r = At(b, c, i);
            else if (b.y == c.y)
                l = At(a, b, i), r = At(a, c, i);
            else {
                // On b's own row the lower edge is used, which starts exactly at b.
                const JeoPoint onLong = At(a, c, i), onShort = i < b.y ? At(a, b, i) : At(b, c, i);
                l = double(b.x) > longX ? onLong : onShort;
                r = double(b.x) > longX ? onShort : onLong;
            }
            Span(l, r, part, face);
        }
    }
};

// Random triangles with vertices on a quarter-pixel grid (shared rows, whole rows, ties in the
// sort, coincident vertices), partly off the buffer, with depths varying across them: the recorded spans, bucket by
// bucket, are those of the plain walk.
TEST(JeoFragSpans, TrianglesRecordTheSpansOfThePlainWalk) {
    constexpr int kW = 61, kH = 37;
    JeoFragBuffer buffer(kW, kH);
    Walk walk{kW, kH, {}};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> qx(-40, 4 * kW + 40), qy(-40, 4 * kH + 40), size(1, 60);
    std::uniform_real_distribution<float> depth(1.0f, 50.0f);
    for (int i = 0; i < 3000; ++i) {
        const int cx = qx(rng), cy = qy(rng), s = size(rng);
        std::uniform_int_distribution<int> d(-s, s);
        JeoPoint p[3];
        // Every fifth triangle lies on one row: cy 20 is row 5 and draws, cy 22 is 5.5 and does
        // not.
        for (JeoPoint& v : p) v = {float(cx + d(rng)) / 4.0f, float(cy + (i % 5 == 0 ? 0 : d(rng))) / 4.0f, depth(rng)};
        if (i % 7 == 0) p[2].y = p[1].y;                    // a flat top or bottom
        if (i % 11 == 0) p[1].x = p[0].x, p[1].y = p[0].y;  // two vertices in one place, depths apart
        buffer.DrawTriangle(p[0], p[1], p[2], i % 5, i, 0);
        walk.Triangle(p[0], p[1], p[2], i % 5, i);
    }
    std::vector<std::vector<const JeoSpan*>> expected(size_t(buffer.Buckets()));
    // The pointers are taken only after the last span is added, since growth would move the
    // records. The mask equals a modulo only for a power-of-two bucket count.
    for (const JeoSpan& s : walk.spans) expected[size_t(s.row & (buffer.Buckets() - 1))].push_back(&s);
    size_t total = 0;
    for (int b = 0; b < buffer.Buckets(); ++b) {
        const BlockArray<JeoSpan>& got = buffer.Spans(0, b);
        ASSERT_EQ(size_t(got.Count()), expected[size_t(b)].size()) << b;
        for (int k = 0; k < got.Count(); ++k) {
            const JeoSpan &g = got[k], &e = *expected[size_t(b)][size_t(k)];
            ASSERT_EQ(g.face, e.face) << b << " " << k;
            EXPECT_EQ(g.row, e.row);
            EXPECT_EQ(g.x, e.x);
            EXPECT_EQ(g.length, e.length);
            EXPECT_EQ(g.part, e.part);
            // Exact equality: the buffer must arrive at the very float that the double-precision
            // walk rounds to.
            EXPECT_EQ(g.depth, e.depth);
            EXPECT_EQ(g.step, e.step);
        }
        total += size_t(got.Count());
    }
    // Keeps the test from passing on next to no spans.
    EXPECT_GT(total, 5000u);
}

}  // namespace
