#include "tracking/blipgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace {

TEST(BlipKinds, Compatibility) {
    const int c = kBlipCornerBit;
    struct Case {
        int a, b;
        bool compatible;
    } cases[] = {
        {5, 5, true},
        {5, 6, false},
        {c | 31, c | 0, true},                // low direction field wraps
        {c | (31 << 5), c | (0 << 5), true},  // high field wraps
        {c | (3 << 5) | 7, c | (4 << 5) | 6, true},
        {c | 2, c | 0, false},
        {c | (2 << 5), c, false},
        {c | 1, 1, false},  // a corner and a spot
    };
    for (const Case& k : cases) {
        EXPECT_EQ(BlipKindsCompatible(k.a, k.b), k.compatible) << k.a << " " << k.b;
        EXPECT_EQ(BlipKindsCompatible(k.b, k.a), k.compatible) << k.b << " " << k.a;
    }
}

struct Blip {
    int kind, object;
    float x, y;
};

// Every stored element inside the grid that passes the filters, nearest first.
std::vector<std::pair<double, int>> Reference(const std::vector<Blip>& blips, const BlipGrid& grid, double aspect,
                                              double radius, int kind, int object, double px, double py, int k) {
    std::vector<std::pair<double, int>> hits;
    for (int i = 0; i < static_cast<int>(blips.size()); ++i) {
        const Blip& b = blips[i];
        const double cx = grid.Columns() * (b.x + 1.0) / 2, cy = grid.Rows() * (b.y + 1.0) / 2;
        if (!(cx > -1 && cx < grid.Columns() && cy > -1 && cy < grid.Rows()))  // cells truncate
            continue;
        if (b.object != object || (kind != -1 && !BlipKindsCompatible(kind, b.kind))) continue;
        const double dx = b.x - px, dy = (b.y - py) * (1.0 / aspect);
        if (dx * dx + dy * dy <= radius * radius) hits.push_back({dx * dx + dy * dy, i});
    }
    std::stable_sort(hits.begin(), hits.end(), [](auto& p, auto& q) { return p.first < q.first; });
    if (static_cast<int>(hits.size()) > k) hits.resize(k);
    return hits;
}

// Random blips on dense and sparse grids, through a fresh grid and a grid built from the
// first one's handed-over memory, against an exhaustive search.
TEST(BlipGrid, QueriesMatchExhaustiveSearch) {
    struct Case {
        int width, height;
        double aspect;
    } cases[] = {{80, 60, 80.0 / 60}, {1920, 1080, 1920.0 / 1080}, {640, 640, 1.0}};
    const int c = kBlipCornerBit;
    const int kinds[] = {1, 2, c | 31, c | 0, c | (5 << 5) | 3};
    for (const Case& g : cases) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-1.05f, 1.05f);
        std::vector<Blip> blips;
        for (int i = 0; i < 3000; ++i)
            blips.push_back({kinds[rng() % 5], static_cast<int>(rng() % 3) - 1, pos(rng), pos(rng)});
        BlipGridCache cache;
        for (int pass = 0; pass < 2; ++pass) {
            BlipGrid grid(100, g.width, g.height, g.aspect, &cache);
            for (const Blip& b : blips) grid.Append(b.kind, b.object, b.x, b.y);
            ASSERT_EQ(grid.Count(), 3000);
            std::uniform_real_distribution<double> q(-1.1, 1.1);
            for (int n = 0; n < 300; ++n) {
                const double px = q(rng), py = q(rng);
                const double radius = n % 3 == 0 ? 0.02 : n % 3 == 1 ? 0.2 : 5.0;
                const int kind = n % 4 == 0 ? -1 : kinds[n % 5];
                const int object = n % 3 - 1, k = 1 + n % 6;
                int idx[6];
                float dist[6];
                const int found = grid.Query(radius, kind, object, px, py, idx, dist, k);
                const auto want = Reference(blips, grid, g.aspect, radius, kind, object, px, py, k);
                ASSERT_EQ(found, static_cast<int>(want.size())) << g.width << " query " << n;
                for (int i = 0; i < found; ++i) {
                    EXPECT_EQ(idx[i], want[i].second);
                    EXPECT_EQ(dist[i], static_cast<float>(std::sqrt(want[i].first)));
                }
            }
            grid.HandOver(cache);
            EXPECT_EQ(grid.Count(), 0);
            EXPECT_TRUE(cache.cells && cache.elements);
        }
    }
}

// The visit order of the ring walk as a sort key: ring, place along the ring (top edge left
// to right, right edge down, bottom edge right to left, left edge up), then append order.
std::tuple<int64_t, int64_t, int> VisitKey(int64_t c, int64_t r, int64_t ec, int64_t er, int append) {
    const int64_t h = std::max(std::abs(ec - c), std::abs(er - r));
    int64_t place = 0;
    if (h == 0)
        place = 0;
    else if (er == r - h)
        place = ec - (c - h);
    else if (ec == c + h)
        place = 2 * h + 1 + (er - (r - h + 1));
    else if (er == r + h)
        place = 4 * h + (c + h - ec);
    else
        place = 6 * h + 1 + (r + h - 1 - er);
    return {h, place, append};
}

// Lattice blips with many exactly equal distances (several to a cell, some on one spot): the
// k nearest in the walk's visit order, for fresh and handed-over cell memory.
TEST(BlipGrid, EqualDistancesFollowTheRingWalk) {
    struct Case {
        int width, height;
        double aspect;
    } cases[] = {{512, 512, 1.0}, {1200, 600, 2.0}, {999, 333, 1.25}, {37, 23, 37.0 / 23}};
    for (const Case& g : cases) {
        BlipGridCache cache;
        for (int pass = 0; pass < 2; ++pass) {
            BlipGrid grid(0, g.width, g.height, g.aspect, &cache);
            std::vector<Blip> blips;
            std::mt19937 rng(11 + pass);
            // Positions on a 1/32 lattice past the grid's edges: dyadic, so distances tie exactly.
            for (int i = 0; i < 1500; ++i) {
                const float x = float(int(rng() % 70) - 35) / 32, y = float(int(rng() % 70) - 35) / 32;
                blips.push_back({int(rng() % 2) + 1, int(rng() % 2), x, y});
            }
            for (const Blip& b : blips) grid.Append(b.kind, b.object, b.x, b.y);
            for (int n = 0; n < 400; ++n) {
                const double px = double(int(rng() % 80) - 40) / 32, py = double(int(rng() % 80) - 40) / 32;
                const double radius = n % 2 ? 0.3 : 3.0;
                const int kind = n % 3 == 0 ? -1 : 1 + n % 2, object = n % 5 == 0 ? 1 : 0, k = 1 + n % 9;
                const double fc = (px + 1.0) / 2.0 * grid.Columns(), fr = (py + 1.0) / 2.0 * grid.Rows();
                const int64_t c = int64_t(std::trunc(fc)), r = int64_t(std::trunc(fr));
                std::vector<std::tuple<double, std::tuple<int64_t, int64_t, int>, int>> want;
                for (int i = 0; i < int(blips.size()); ++i) {
                    const Blip& b = blips[size_t(i)];
                    const double cx = grid.Columns() * (b.x + 1.0) / 2, cy = grid.Rows() * (b.y + 1.0) / 2;
                    if (!(cx > -1 && cx < grid.Columns() && cy > -1 && cy < grid.Rows())) continue;
                    if (b.object != object || (kind != -1 && !BlipKindsCompatible(kind, b.kind))) continue;
                    const double dx = b.x - px, dy = (b.y - py) * (1.0 / g.aspect), d2 = dx * dx + dy * dy;
                    if (d2 <= radius * radius) want.push_back({d2, VisitKey(c, r, int64_t(cx), int64_t(cy), i), i});
                }
                std::sort(want.begin(), want.end());
                if (int(want.size()) > k) want.resize(size_t(k));
                int idx[9];
                float dist[9];
                const int found = grid.Query(radius, kind, object, px, py, idx, dist, k);
                ASSERT_EQ(found, int(want.size())) << g.width << " query " << n;
                for (int i = 0; i < found; ++i) EXPECT_EQ(idx[i], std::get<2>(want[size_t(i)])) << g.width << " " << n;
            }
            grid.HandOver(cache);
        }
    }
}

// 512 x 512 pixels: 64 x 64 cells of 1/32, so the positions below are exact.
struct SmallGrid : ::testing::Test {
    BlipGrid grid{0, 512, 512, 1.0, nullptr};
    int idx[4] = {-1, -1, -1, -1};
    float dist[4] = {};
};

TEST_F(SmallGrid, EqualDistancesComeInVisitOrder) {
    const double p = 1.0 / 64;
    grid.Append(1, 0, 3.0f / 64, 1.0f / 64);   // right of the query cell, visited later
    grid.Append(1, 0, 1.0f / 64, -1.0f / 64);  // above it, on the ring's first edge
    grid.Append(1, 0, 1.0f / 64, 1.0f / 64);   // in the query cell itself
    ASSERT_EQ(grid.Query(1.0 / 32, 1, 0, p, p, idx, dist, 4), 3);
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(idx[2], 0);
    EXPECT_EQ(dist[1], 1.0f / 32);  // exactly at the radius
    EXPECT_EQ(dist[2], 1.0f / 32);
    EXPECT_EQ(grid.Query(1.0 / 32 - 1e-9, 1, 0, p, p, idx, dist, 4), 1);
    EXPECT_EQ(grid.Query(0.01, 1, 0, p + 0.5, p, idx, dist, 4), 0);
}

TEST_F(SmallGrid, FiltersAndElementsOutsideTheGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    grid.Append(1, -1, 0.0f, 0.0f);   // 0: no object
    grid.Append(1, 2, 0.01f, 0.0f);   // 1
    grid.Append(1, -1, 1.0f, 0.0f);   // 2: column 64, outside
    grid.Append(1, -1, nan, 0.0f);    // 3
    grid.Append(7, -1, 0.02f, 0.0f);  // 4: another kind
    EXPECT_EQ(grid.Count(), 5);
    const double inf = std::numeric_limits<double>::infinity();
    ASSERT_EQ(grid.Query(inf, 1, -1, 0.99, 0.0, idx, dist, 4), 1);
    EXPECT_EQ(idx[0], 0);
    ASSERT_EQ(grid.Query(inf, -1, -1, 0.99, 0.0, idx, dist, 4), 2);
    EXPECT_EQ(idx[0], 4);
    ASSERT_EQ(grid.Query(inf, 1, 2, 50.0, -80.0, idx, dist, 4), 1);  // far outside, unbounded
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(grid.Query(inf, -1, -1, std::nan(""), 0.0, idx, dist, 4), 0);
}

TEST(BlipGrid, PresetSlotsAndCellSpill) {
    BlipGrid grid(3, 512, 512, 1.0, nullptr);
    for (int i = 0; i < 9; ++i)  // one cell: two heap blocks and one inline entry
        grid.Append(1, 0, 0.001f * i, 0.0f);
    EXPECT_EQ(grid.Count(), 9);
    int idx[9];
    float dist[9];
    ASSERT_EQ(grid.Query(1.0, 1, 0, -0.0005, 0.0, idx, dist, 9), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(idx[i], i);
    std::atomic<int> most{4};
    grid.ReportMaxCellCount(most);
    EXPECT_EQ(most.load(), 9);
}

}  // namespace
