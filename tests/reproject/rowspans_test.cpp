/*
 * Follows triangles and hand-made spans into per-row lists of packed items, cut at every 64th
 * column, sorted and indexed by block. Begin sets the rows and width and empties the lists; spans
 * are then added directly or by a pass whose facets Run rasterises. Run also sorts and indexes the
 * rows, hands each filled block to the pass and returns how many there were. Spans are half-open
 * throughout. Results are checked against hand-worked rows, against an independent inside test,
 * and between a server without workers and servers with several, which must agree bit for bit.
 */
#include "reproject/rowspans.h"

#include "base/parallel/parallelserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Spans = std::vector<std::pair<int, int>>;

// Keeps the stored order and drops the facet, so spans that differ only in their facet look equal
// here.
Spans Items(const MTGRowSpans& row) {
    Spans out;
    for (uint64_t item : row.items) out.emplace_back(SpanStart(item), SpanEnd(item));
    return out;
}

TEST(RowSpans, CutAtBlocksAndIndexed) {
    MTGRowSpans row;
    // Columns 60 to 129 touch three blocks, so the span is cut at 64 and 128, and each piece keeps
    // facet 7.
    row.AddSpan(60, 130, 7);
    EXPECT_EQ(Items(row), (Spans{{60, 64}, {64, 128}, {128, 130}}));
    for (uint64_t item : row.items) EXPECT_EQ(SpanFacet(item), 7);
    row.AddSpan(0, 10, 2);
    row.AddSpan(0, 10, 1);
    row.AddSpan(70, 71, 3);
    row.Index();
    EXPECT_EQ(Items(row), (Spans{{0, 10}, {0, 10}, {60, 64}, {64, 128}, {70, 71}, {128, 130}}));
    // Equal spans come out by facet whatever order they were added in.
    EXPECT_EQ(SpanFacet(row.items[0]), 1);
    EXPECT_EQ(SpanFacet(row.items[1]), 2);
    // Each index entry is the position of a block's first item: items 0 to 2 start below 64, items
    // 3 and 4 below 128, and item 5 at 128.
    ASSERT_EQ(row.blockIndex.count, 3);
    EXPECT_EQ(row.blockIndex[0], 0);
    EXPECT_EQ(row.blockIndex[1], 3);
    EXPECT_EQ(row.blockIndex[2], 5);
    row.Clear();
    // Indexing an empty row has to work too and must leave no block entry behind.
    row.Index();
    EXPECT_EQ(row.items.count, 0);
    EXPECT_EQ(row.blockIndex.count, 0);
    EXPECT_GT(row.items.capacity, 0);  // memory kept for the next frame
}

TEST(RowSpans, CompareSpansOrdersByStartEndFacet) {
    // Start decides first, then end, then facet. The last case sets the largest 16-bit start
    // against 0; read as a signed 16-bit number it would be -1 and sort the wrong way.
    const struct {
        uint64_t a, b;
        int want;
    } cases[] = {
        {MakeSpanItem(1, 5, 9), MakeSpanItem(2, 3, 0), -1},         {MakeSpanItem(2, 5, 0), MakeSpanItem(2, 4, 9), 1},
        {MakeSpanItem(2, 5, 3), MakeSpanItem(2, 5, 4), -1},         {MakeSpanItem(2, 5, 4), MakeSpanItem(2, 5, 4), 0},
        {MakeSpanItem(65535, 65535, -1), MakeSpanItem(0, 0, 0), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareSpans(c.a, c.b), c.want);
    EXPECT_EQ(SpanFacet(MakeSpanItem(0, 0, -1)), -1);
}

TEST(RowSpans, ExpandTriangleMovesEdgesHalfAUnit) {
    float c[3][2] = {{0, 0}, {10, 0}, {0, 10}};
    ExpandTriangle(c);
    // The slanted edge x + y = 10 moves out by half a unit, which adds 0.5 * sqrt(2) = 0.707 to
    // the sum. It meets the moved bottom edge y = -0.5 at x = 10.5 + s.
    const double s = 0.5 * std::sqrt(2.0);
    const double want[3][2] = {{-0.5, -0.5}, {10.5 + s, -0.5}, {-0.5, 10.5 + s}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(c[i][k], want[i][k], 1e-5) << i << " " << k;
    // The winding of the corners does not matter.
    float r[3][2] = {{0, 0}, {0, 10}, {10, 0}};
    ExpandTriangle(r);
    EXPECT_NEAR(r[0][0], -0.5, 1e-5);
    // Corner 2 is now (10, 0), so it must land where corner 1 did in the first order.
    EXPECT_NEAR(r[2][0], 10.5 + s, 1e-5);
}

// Spans of one rasterised triangle per row.
std::vector<Spans> RasterRows(const float tri[3][2], int rows, int width, SpanRounding rounding, bool seam = false) {
    MTGSpanRaster raster;
    raster.Begin(rows, width, seam);
    // Called without Run, so the rows are not sorted. A single triangle without a seam adds one
    // span per row, whose pieces are already in order.
    raster.RasterTriangle(tri, 0, rounding);
    std::vector<Spans> out;
    for (int r = 0; r < rows; ++r) out.push_back(Items(raster.Row(r)));
    return out;
}

// Joins a row's block pieces back into spans.
Spans Joined(Spans s) {
    // Merges pieces where one ends at the next one's start: 60 to 64 and 64 to 70 become 60 to 70.
    // Touching spans of different origin would merge as well, so this only suits rows holding one
    // span.
    Spans out;
    for (auto p : s) {
        if (!out.empty() && out.back().second == p.first)
            out.back().second = p.second;
        else
            out.push_back(p);
    }
    return out;
}

TEST(SpanRaster, RightTriangleRowsByHand) {
    // Expanded, the triangle's right edge at row y is 10.5 + sqrt(2)/2 - (y + 0.5); its left is -0.5.
    const float tri[3][2] = {{0, 0}, {10, 0}, {0, 10}};
    const auto px = RasterRows(tri, 16, 100, SpanRounding::Pixels);
    const auto tx = RasterRows(tri, 16, 100, SpanRounding::Texels);
    const double s = 0.5 * std::sqrt(2.0);
    for (int y = 0; y < 16; ++y) {
        // For y = 0 this is 10.707: pixels round it to 11 and end at 12, texels take the floor 10
        // and end at 11.
        const double right = 10.0 + s - y;
        // The grown top corner is at y = 11.207, so row 11 is the last one reached. The right edge
        // there is -0.293, which rounds to column 0 for pixels but has floor -1 for texels,
        // leaving that row empty.
        if (y <= 11) {
            EXPECT_EQ(Joined(px[y]), (Spans{{0, int(std::nearbyint(right)) + 1}})) << y;
        } else {
            EXPECT_TRUE(px[y].empty()) << y;
        }
        const int texEnd = int(std::floor(right)) + 1;
        if (y <= 11 && texEnd > 0) {
            EXPECT_EQ(Joined(tx[y]), (Spans{{0, texEnd}})) << y;
        } else {
            EXPECT_TRUE(tx[y].empty()) << y;
        }
    }
}

TEST(SpanRaster, TinyFacetStillCoversItsPixel) {
    const float tri[3][2] = {{5.0f, 5.0f}, {5.1f, 5.0f}, {5.0f, 5.1f}};
    const auto rows = RasterRows(tri, 10, 10, SpanRounding::Pixels);
    ASSERT_EQ(rows[5].size(), 1u);
    // On row 5 the grown triangle runs from x = 4.5 to about 5.81. The bounds are loose because
    // 4.5 may round to either side.
    EXPECT_LE(rows[5][0].first, 5);
    EXPECT_GT(rows[5][0].second, 5);
    // The mitred corner of the grown hypotenuse reaches row 6; nothing further.
    for (int y : {0, 1, 2, 3, 4, 7, 8, 9}) EXPECT_TRUE(rows[y].empty()) << y;
}

TEST(SpanRaster, ClippingAndSeam) {
    MTGSpanRaster raster;
    raster.Begin(4, 100, false);
    raster.AddSpan(-20, 30, 0, 1);
    raster.AddSpan(90, 200, 1, 1);
    // An empty span adds nothing; the next two name rows 4 and -1, outside the four rows, and must
    // be dropped.
    raster.AddSpan(5, 5, 2, 1);
    raster.AddSpan(0, 10, 4, 1);
    raster.AddSpan(0, 10, -1, 1);
    EXPECT_EQ(Items(raster.Row(0)), (Spans{{0, 30}}));
    EXPECT_EQ(Items(raster.Row(1)), (Spans{{90, 100}}));
    EXPECT_TRUE(Items(raster.Row(2)).empty());
    // On a 360-degree frame a span of half the width or more crosses the seam.
    raster.Begin(4, 100, true);
    // Begin must empty the rows, or the spans of the first half would show up below.
    EXPECT_TRUE(Items(raster.Row(0)).empty());
    raster.AddSpan(10, 70, 0, 1);
    raster.AddSpan(10, 59, 1, 1);
    raster.AddSpan(0, 80, 2, 1);
    // 10 to 70 is 60 wide, at least half of 100, so it turns into end - 1 to the width and 0 to
    // start - 1. The pieces stay in the order they were added, as nothing has sorted them.
    EXPECT_EQ(Items(raster.Row(0)), (Spans{{69, 100}, {0, 9}}));
    // 49 columns are less than half, so this span is kept as it is.
    EXPECT_EQ(Items(raster.Row(1)), (Spans{{10, 59}}));
    // With a start of 0 the second piece would end at -1, so only the first remains.
    EXPECT_EQ(Items(raster.Row(2)), (Spans{{79, 100}}));
}

TEST(SpanRaster, HostileCornersStayBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float tri[3][2];
        // Whether some row must receive a span. The huge last triangle covers the frame and has to
        // be clipped to it, not dropped.
        bool any;
    } cases[] = {
        {{{nan, 0}, {1, 0}, {0, 1}}, false},
        {{{0, 0}, {inf, 0}, {0, 1}}, false},
        {{{3, 3}, {3, 3}, {3, 3}}, false},    // degenerate: moved edges are parallel
        {{{0, 0}, {5, 5}, {10, 10}}, false},  // collinear
        {{{-1e30f, -1e30f}, {1e30f, -1e30f}, {0, 1e30f}}, true},
    };
    for (const auto& c : cases) {
        const auto rows = RasterRows(c.tri, 8, 8, SpanRounding::Pixels);
        bool any = false;
        for (const auto& r : rows) {
            any |= !r.empty();
            for (auto [s, e] : r) EXPECT_TRUE(s >= 0 && e <= 8 && s < e);
        }
        EXPECT_EQ(any, c.any);
    }
}

// Records, per cell, how many facets covered it and an order-dependent hash of them.
class GridPass : public MTGSpanRaster::Pass {
public:
    // The raster and the triangles are held by reference and must outlive the pass. The counts
    // start at zero and only grow, so every run needs a new pass.
    GridPass(MTGSpanRaster& raster, const std::vector<std::array<float, 6>>& tris, int w, int h)
        : raster_(raster), tris_(tris), w_(w), count(size_t(w * h)), hash(size_t(w * h)) {}
    void RasterFacet(int f) override {
        const auto& t = tris_[size_t(f)];
        const float c[3][2] = {{t[0], t[1]}, {t[2], t[3]}, {t[4], t[5]}};
        raster_.RasterTriangle(c, f, SpanRounding::Texels);
    }
    // Workers may call this at the same time without a lock, since no two (row, block) pairs share
    // a cell. The block number is a position in the row's block index, not a column divided by 64.
    void RunBlock(int row, int block, int) override {
        ForEachBlockCell(raster_.Row(row), block, [&](int x, int facet) {
            const size_t i = size_t(x + row * w_);
            ++count[i];
            // Facets 1 then 2 give 1000003 + 2, while 2 then 1 give 2 * 1000003 + 1, so a changed
            // order shows even where the counts agree.
            hash[i] = hash[i] * 1000003u + uint32_t(facet);
        });
    }

private:
    MTGSpanRaster& raster_;
    const std::vector<std::array<float, 6>>& tris_;
    int w_;

public:
    std::vector<int> count;
    std::vector<uint64_t> hash;
};

TEST(SpanRaster, WorkerCountsGiveTheSameCells) {
    const int w = 300, h = 200;
    std::vector<std::array<float, 6>> tris;
    uint32_t seed = 12345;
    auto rnd = [&](float lo, float hi) {
        // The unsigned product wraps, and a fixed seed makes every run use the same triangles. The
        // upper 24 bits fit a float exactly, so the fraction stays below 1.
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 2000; ++i) {
        // First corners lie up to 20 outside the grid and the others up to 40 from them, so
        // clipping at all four sides is exercised.
        const float x = rnd(-20, w + 20), y = rnd(-20, h + 20);
        tris.push_back({x, y, x + rnd(-40, 40), y + rnd(-40, 40), x + rnd(-40, 40), y + rnd(-40, 40)});
    }
    MTGSpanRaster serialRaster;
    serialRaster.Begin(h, w, false);
    GridPass serial(serialRaster, tris, w, h);
    ParallelServer none(0);
    const int serialPairs = serialRaster.Run(int(tris.size()), serial, &none);
    EXPECT_GT(serialPairs, 0);
    // Independently: a texel corner is covered when it lies in the expanded triangle; those
    // within 1e-3 of an edge may go either way.
    std::vector<int> lo(size_t(w * h)), hi(size_t(w * h));
    for (const auto& t : tris) {
        float c[3][2] = {{t[0], t[1]}, {t[2], t[3]}, {t[4], t[5]}};
        ExpandTriangle(c);
        double area = (c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[2][0] - c[0][0]) * (c[1][1] - c[0][1]);
        // Written as a negation so that a NaN area is skipped along with a zero one.
        if (!(std::abs(area) > 0)) continue;
        // Turns the edge distances below positive on the inside for either winding.
        const double sign = area > 0 ? 1 : -1;
        const int x0 = std::max(0, int(std::floor(std::min({c[0][0], c[1][0], c[2][0]}))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({c[0][0], c[1][0], c[2][0]}))));
        const int y0 = std::max(0, int(std::floor(std::min({c[0][1], c[1][1], c[2][1]}))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({c[0][1], c[1][1], c[2][1]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double inside = 1e30;
                for (int k = 0; k < 3; ++k) {
                    const float* a = c[k];
                    const float* b = c[(k + 1) % 3];
                    const double ex = b[0] - a[0], ey = b[1] - a[1];
                    // Cross product over edge length gives the distance from the edge line: for an
                    // edge from (0, 0) to (10, 0) and the point (3, 2) it is 10 * 2 / 10 = 2. The
                    // smallest of the three tells how deep inside the point lies.
                    const double d = sign * (ex * (y - a[1]) - ey * (x - a[0])) / std::hypot(ex, ey);
                    inside = std::min(inside, d);
                }
                const size_t i = size_t(x + y * w);
                // One count for triangles that surely cover the cell and one for those that may,
                // so float rounding near an edge can't fail the test.
                lo[i] += inside > 1e-3;
                hi[i] += inside > -1e-3;
            }
    }
    int covered = 0;
    for (size_t i = 0; i < lo.size(); ++i) {
        ASSERT_TRUE(serial.count[i] >= lo[i] && serial.count[i] <= hi[i]) << i % w << " " << i / w;
        covered += serial.count[i] > 0;
    }
    // More than 30000 of the 60000 cells must be covered, so the bounds above are not met by an
    // empty grid.
    EXPECT_GT(covered, w * h / 2);
    // The servers are never freed: their workers are never stopped.
    for (int workers : {1, 3, 8}) {
        auto* server = new ParallelServer(workers);
        MTGSpanRaster raster;
        for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the row lists
            raster.Begin(h, w, false);
            GridPass grid(raster, tris, w, h);
            EXPECT_EQ(raster.Run(int(tris.size()), grid, server), serialPairs) << workers;
            EXPECT_EQ(grid.count, serial.count) << workers;
            // Equal hashes mean each cell saw the same facets in the same order, whichever worker
            // ran the block.
            EXPECT_EQ(grid.hash, serial.hash) << workers;
        }
    }
}

}  // namespace

// Rasterises a table of triangles, each facet one or more (triangle, rounding) entries, and
// notes every (row, block) pair the block step hands out, per worker.
class TablePass : public MTGSpanRaster::Pass {
public:
    struct Entry {
        float tri[3][2];
        SpanRounding rounding;
    };
    // One list per worker, but at least one, because a server without workers still reports its
    // blocks under number 0.
    TablePass(MTGSpanRaster& raster, const std::vector<std::vector<Entry>>& facets, int workers)
        : raster_(raster), facets_(facets), visits(size_t(std::max(workers, 1))) {}
    void RasterFacet(int f) override {
        for (const Entry& e : facets_[size_t(f)]) raster_.RasterTriangle(e.tri, f, e.rounding);
    }
    // Each worker appends to its own list, so no lock is needed.
    void RunBlock(int row, int block, int worker) override { visits[size_t(worker)].emplace_back(row, block); }

private:
    MTGSpanRaster& raster_;
    const std::vector<std::vector<Entry>>& facets_;

public:
    std::vector<Spans> visits;
};

TEST(SpanRaster, BandedFacetsGiveTheSerialRowsBitForBit) {
    using E = TablePass::Entry;
    constexpr SpanRounding P = SpanRounding::Pixels, T = SpanRounding::Texels;
    const int rows = 300, width = 700;
    // The outer position is the facet number. Facets 11 and 12 hold the same triangle three times,
    // so their items tie on start and end and only the facet orders them.
    const std::vector<std::vector<E>> facets = {
        {{{{0, 0}, {700, 0}, {700, 300}}, T}},  // the two halves of a plane
        {{{{0, 0}, {700, 300}, {0, 300}}, T}},
        {{{{-1e4f, -1e4f}, {1e4f, -50}, {0, 1e4f}}, P}},                                   // beyond every edge
        {{{{10, -5}, {11, 310}, {10.2f, 150}}, P}},                                        // tall and a pixel wide
        {{{{5.0f, 5.0f}, {5.1f, 5.0f}, {5.0f, 5.1f}}, T}},                                 // tiny
        {{{{800, 10}, {900, 10}, {850, 290}}, T}},                                         // right of the columns
        {{{{10, 320}, {600, 330}, {300, 900}}, P}},                                        // below the rows
        {{{{10, -900}, {600, -330}, {300, -2}}, P}},                                       // above the rows
        {{{{-50, 100}, {30, 120}, {-20, 280}}, T}},                                        // partly left of column 0
        {{{{100, 32}, {400, 96}, {250, 160}}, P}},                                         // corners on band rows
        {{{{100, 32}, {400, 96}, {250, 160}}, T}},                                         // the same, other rounding
        {{{{63.5f, 10}, {640.5f, 150.5f}, {64, 290}}, P},                                  // two entries, one facet,
         {{{63.5f, 10}, {640.5f, 150.5f}, {64, 290}}, P}},                                 // identical items
        {{{{63.5f, 10}, {640.5f, 150.5f}, {64, 290}}, P}},                                 // equal spans, next facet
        {{{{3, 40}, {650, 40.5f}, {3, 41}}, T}, {{{200, 0}, {202, 299}, {690, 299}}, P}},  // flat, slanted
    };
    // The reference: every triangle converted on its own, rows sorted and indexed by hand.
    auto reference = [&](bool seam) {
        MTGSpanRaster raster;
        raster.Begin(rows, width, seam);
        // Adds the triangles directly and never calls Run, so sorting, indexing and sharing out
        // the work are all left out of the reference.
        for (size_t f = 0; f < facets.size(); ++f)
            for (const E& e : facets[f]) raster.RasterTriangle(e.tri, int(f), e.rounding);
        std::vector<std::vector<uint64_t>> items(rows);
        std::vector<std::vector<int>> blocks(rows);
        for (int r = 0; r < rows; ++r) {
            items[r].assign(raster.Row(r).items.begin(), raster.Row(r).items.end());
            std::sort(items[r].begin(), items[r].end(), [](uint64_t a, uint64_t b) {
                return std::make_tuple(SpanStart(a), SpanEnd(a), SpanFacet(a)) <
                       std::make_tuple(SpanStart(b), SpanEnd(b), SpanFacet(b));
            });
            for (size_t i = 0; i < items[r].size(); ++i)
                if (i == 0 || SpanStart(items[r][i]) / 64 != SpanStart(items[r][blocks[r].back()]) / 64)
                    blocks[r].push_back(int(i));
        }
        return std::make_pair(items, blocks);
    };
    ParallelServer none(0);
    // The servers are never freed: their workers are never stopped.
    ParallelServer* servers[] = {&none, new ParallelServer(1), new ParallelServer(8)};
    for (bool seam : {false, true}) {
        const auto [items, blocks] = reference(seam);
        Spans pairs;
        for (int r = 0; r < rows; ++r)
            for (size_t j = 0; j < blocks[r].size(); ++j) pairs.emplace_back(r, int(j));
        // The two halves of the plane alone fill 11 blocks on each of 300 rows without the seam,
        // so a smaller total means the scene no longer tests much.
        ASSERT_GT(pairs.size(), 2000u);
        for (ParallelServer* server : servers) {
            const int workers = server->Workers();
            MTGSpanRaster raster;
            {  // a shorter pass first: the rows grow and keep what the first rows hold
                raster.Begin(rows / 3, width, seam);
                TablePass table(raster, facets, workers);
                raster.Run(int(facets.size()), table, server);
            }
            for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the row lists
                raster.Begin(rows, width, seam);
                TablePass table(raster, facets, workers);
                EXPECT_EQ(raster.Run(int(facets.size()), table, server), int(pairs.size()));
                for (int r = 0; r < rows; ++r) {
                    const MTGRowSpans& row = raster.Row(r);
                    // Compares the packed 64-bit items themselves, so start, end, facet and order
                    // must all match without any tolerance.
                    ASSERT_EQ(std::vector<uint64_t>(row.items.begin(), row.items.end()), items[r])
                        << "row " << r << " workers " << workers << " seam " << seam;
                    ASSERT_EQ(std::vector<int>(row.blockIndex.begin(), row.blockIndex.end()), blocks[r]) << r;
                }
                // Every pair once; without workers in row order, then block order.
                Spans visited;
                for (const Spans& v : table.visits) visited.insert(visited.end(), v.begin(), v.end());
                // Which worker gets which pair is not fixed, so the joined lists are sorted first.
                // Sorting keeps duplicates, so a pair handed out twice still fails; without
                // workers the order itself is tested.
                if (workers > 0) std::sort(visited.begin(), visited.end());
                EXPECT_EQ(visited, pairs) << workers;
            }
        }
    }
}

// Counts the pairs the block step hands out.
class CountPass : public MTGSpanRaster::Pass {
public:
    // Stays empty because the test below runs it with no facets and adds its spans by hand.
    void RasterFacet(int) override {}
    // A plain counter without a lock, so this pass only suits a server without workers.
    void RunBlock(int, int, int) override { ++blocks; }
    int blocks = 0;
};

TEST(SpanRaster, LongRowsKeepTheirSpansAndMemoryAsTheRowsGrow) {
    MTGSpanRaster raster;
    ParallelServer none(0);
    for (int rows : {2, 8}) {  // the second Begin makes more rows and keeps the first ones' memory
        raster.Begin(rows, 1000, false);
        if (rows == 8) {
            // The first round put 300 items in row 0, and that capacity must survive growing from
            // 2 rows to 8.
            EXPECT_GE(raster.Row(0).items.capacity, 300);
        }
        // Added from right to left, so Run has to sort them. Spans of one column are never cut,
        // which keeps the count at 300.
        for (int i = 299; i >= 0; --i) raster.AddSpan(3 * i, 3 * i + 1, 0, i);  // past any small block
        raster.AddSpan(5, 70, 1, 7);
        CountPass pass;
        // Run must sort, index and hand out spans added beforehand even with no facets. The last
        // start is 897, in block 14, which makes 15 blocks; the span from 5 to 70 is cut at 64 and
        // adds 2.
        EXPECT_EQ(raster.Run(0, pass, &none), 15 + 2);  // columns 0 to 897, and 5 to 69
        EXPECT_EQ(pass.blocks, 17);
        const MTGRowSpans& row = raster.Row(0);
        // Still 300 in the second round, so Begin dropped the old items while keeping their
        // memory.
        ASSERT_EQ(row.items.count, 300);
        for (int i = 0; i < 300; ++i) EXPECT_EQ(row.items[i], MakeSpanItem(3 * i, 3 * i + 1, i)) << i;
        EXPECT_EQ(Items(raster.Row(1)), (Spans{{5, 64}, {64, 70}}));
    }
}
