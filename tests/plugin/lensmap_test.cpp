#include "plugin/lensmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/coefparams.h"
#include "plugin/paramtable.h"

namespace {

using QuarvelinLib::LensMap;
using QuarvelinLib::MapRect;

LensState State(int32_t workflow, ImageSize d, ImageSize u, ImageSize p = {0, 0}, double zoom = 1.0) {
    LensState s;
    s.setting = DefaultLensSetting(ModelValue::Radial4);
    s.workflow = WorkflowValue(workflow);
    s.sizes.distortedSize = d;
    s.sizes.undistortedSize = u;
    s.sizes.paddedSize = p;
    s.sizes.zoomFactor = zoom;
    return s;
}

struct MapCase {
    const char* name;
    LensState state;
    Vec2 output;
    Vec2 source;
};

TEST(LensMap, GoldenPositionsOfTheWorkflows) {
    const ImageSize hd{1920, 1080}, big{2000, 1100}, sq{100, 100};
    LensState centred = State(0, sq, sq);
    centred.setting.SetCentre(1.0, 0.0);
    LensState classicCentred = centred;
    classicCentred.setting = DefaultLensSetting(ModelValue::Classic);
    classicCentred.setting.SetCentre(1.0, -1.0);
    const MapCase cases[] = {
        // The undistorted plate is the source with 40 columns and 10 rows of border each side.
        {"Undistorted 2", State(0, hd, big), {0, 0}, {-40, -10}},
        {"Zero-pass (undistort)", State(3, hd, big), {0, 0}, {-40, -10}},
        {"Redistorted 2", State(1, hd, big), {0, 0}, {40, 10}},
        {"Zero-pass (redistort)", State(4, hd, big), {0, 0}, {40, 10}},
        {"Undistorted 2, far corner", State(0, hd, big), {1999, 1099}, {1959, 1089}},
        // Workflow 2 reads the distorted side at the padded scale.
        {"Undistorted 1, padded",
         State(2, hd, hd, big),
         {0, 0},
         {959.5 - 959.5 * 2000.0 / 1920, 539.5 - 539.5 * 1100.0 / 1080}},
        {"Undistorted 1, no padding", State(2, hd, hd), {0, 0}, {0, 0}},
        {"zoom 2 enlarges about the centre", State(0, sq, sq, {0, 0}, 2.0), {0, 0}, {24.75, 24.75}},
        {"zoom 2 on apply", State(1, sq, sq, {0, 0}, 2.0), {24.75, 24.75}, {0, 0}},
        {"zoom 0 acts as 1", State(0, sq, sq, {0, 0}, 0.0), {3, 7}, {3, 7}},
        {"sizes 0 count as 1", State(0, {0, 0}, {-5, 0}), {0, 0}, {0, 0}},
        // HCTR = 1 puts the lens centre on the right edge of the distorted image.
        {"advanced centre", centred, {49.5, 49.5}, {99.5, 49.5}},
        {"classic centre", classicCentred, {49.5, 49.5}, {99.5, -0.5}},
    };
    for (const MapCase& c : cases) {
        const LensMap map(c.state);
        Vec2 source;
        ASSERT_TRUE(map.SourceOf(c.output, source)) << c.name;
        EXPECT_NEAR(source.x, c.source.x, 1e-9) << c.name;
        EXPECT_NEAR(source.y, c.source.y, 1e-9) << c.name;
        Vec2 back;
        ASSERT_TRUE(map.OutputOf(source, back)) << c.name;
        EXPECT_NEAR(back.x, c.output.x, 1e-9) << c.name;
        EXPECT_NEAR(back.y, c.output.y, 1e-9) << c.name;
    }
    const LensMap hctr(centred);
    const Vec2 lensCentre = hctr.NormToDistorted().Apply(Vec2{0, 0});
    EXPECT_EQ(lensCentre.x, 99.5);
    EXPECT_EQ(lensCentre.y, 49.5);
}

TEST(LensMap, ReferenceSizeAndWindow) {
    const LensMap remove(State(0, {1920, 1080}, {2000, 1100}));
    EXPECT_DOUBLE_EQ(remove.Aspect(), 2000.0 / 1100);
    EXPECT_DOUBLE_EQ(remove.Diagonal(), std::sqrt(remove.Aspect() * remove.Aspect() + 1));
    EXPECT_EQ(remove.ValidWindow(), (QuarvelinLib::ValidWindowRect{0, 0, 2000, 1100}));
    LensState zeroPass = State(3, {1920, 1080}, {2000, 1100});
    zeroPass.sizes.pixelAspect = 2.0;
    EXPECT_DOUBLE_EQ(LensMap(zeroPass).Aspect(), 1920.0 * 2 / 1080);
    // Apply: the undistorted size around the lens centre, plus a margin.
    const LensMap apply(State(1, {100, 100}, {100, 100}));
    EXPECT_EQ(apply.ValidWindow(), (QuarvelinLib::ValidWindowRect{0, 0, 101, 101}));
}

// A lens that distorts: every workflow maps there and back.
TEST(LensMap, ApplyUndoesRemoveInEveryWorkflow) {
    for (int32_t workflow = 0; workflow <= 4; ++workflow) {
        LensState s = State(workflow, {64, 48}, {72, 54}, {68, 50}, 1.1);
        s.setting.Set(CoefId::C2, 0.05);
        s.setting.Set(CoefId::U4, 0.01);
        s.setting.SetCentre(0.05, -0.03);
        s.sizes.pixelAspect = 1.2;
        const LensMap map(s);
        for (double x = 0; x <= 70; x += 7.5)
            for (double y = 0; y <= 50; y += 6.25) {
                Vec2 d, u;
                ASSERT_TRUE(map.MapRemove(Vec2{x, y}, d)) << workflow;
                ASSERT_TRUE(map.MapApply(d, u)) << workflow;
                EXPECT_NEAR(u.x, x, 1e-6) << workflow;
                EXPECT_NEAR(u.y, y, 1e-6) << workflow;
            }
    }
}

TEST(LensMap, BatchMatchesSinglePositionsAndKeepsFailures) {
    // The radial models, which the batch runs four positions a lane, in both directions.
    for (ModelValue model : {ModelValue::Radial4, ModelValue::Radial4Std, ModelValue::RadialSquash})
        for (int32_t workflow : {0, 1}) {
            SCOPED_TRACE(int(model) * 10 + workflow);
            // A strong barrel lens seen through a small zoom: the corners cannot be mapped.
            LensState s = State(workflow, {40, 30}, {40, 30}, {0, 0}, 0.3);
            s.setting = DefaultLensSetting(model);
            s.setting.Set(model == ModelValue::RadialSquash ? CoefId::Quadratic : CoefId::C2, -0.5);
            const LensMap map(s);
            std::vector<float> x, y;
            for (int j = 0; j < 30; j += 3)
                for (int i = 0; i < 40; i += 3) {
                    x.push_back(float(i));
                    y.push_back(float(j));
                }
            const int32_t n = int32_t(x.size());
            std::vector<float> ox(n, 77.0f), oy(n, 88.0f);
            std::vector<uint8_t> valid(n, 9);
            map.SourceOf(n, x.data(), y.data(), ox.data(), oy.data(), valid.data());
            int failed = 0;
            for (int32_t i = 0; i < n; ++i) {
                Vec2 q;
                const bool ok = map.SourceOf(Vec2{x[i], y[i]}, q);
                ASSERT_EQ(valid[i], ok ? 1 : 0);
                if (ok) {
                    EXPECT_EQ(ox[i], float(q.x));
                    EXPECT_EQ(oy[i], float(q.y));
                } else {
                    ++failed;
                    EXPECT_EQ(ox[i], 77.0f);
                    EXPECT_EQ(oy[i], 88.0f);
                }
            }
            EXPECT_GT(failed, 0);
            EXPECT_LT(failed, n);
            // Without a validity array the mapped elements come out the same.
            std::vector<float> ox2(n, 77.0f), oy2(n, 88.0f);
            map.SourceOf(n, x.data(), y.data(), ox2.data(), oy2.data(), nullptr);
            EXPECT_EQ(ox2, ox);
            EXPECT_EQ(oy2, oy);
        }
}

// The rows the warp reads are the batch SourceOf at float positions, with NaN x where the
// lens cannot map, whether they come from the map's table or are computed as asked.
TEST(LensMap, SourceRowsAreTheBatchPositions) {
    LensState failing = State(0, {40, 30}, {40, 30}, {0, 0}, 0.3);  // its corners cannot be mapped
    failing.setting.Set(CoefId::C2, -0.5);
    LensState apply = State(1, {36, 28}, {40, 30});
    apply.setting.Set(CoefId::C2, 0.04);
    // Over the table's size limit: rows are computed every time.
    LensState huge = State(0, {64, 64}, {6000, int32_t(LensMap::PositionTableLimit() / (6000 * 8) + 1)});
    huge.setting.Set(CoefId::C2, 0.02);
    // Sides whose table size overflows 64 bits.
    LensState largest = State(1, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX});
    largest.setting.Set(CoefId::C2, 0.02);
    struct Case {
        const char* name;
        LensState state;
        int32_t y, x0, n;
        bool fromTable;
        bool someFail;  // the row holds positions the lens cannot map
        int64_t rowsFilled = 1;
    } cases[] = {
        {"whole row", failing, 0, 0, 40, true, true},
        {"part of a row", failing, 15, 7, 20, true, true},
        // A solved direction: the mirror row, 0, comes with it.
        {"apply workflow, distorted size", apply, 27, 0, 36, true, false, 2},
        {"row above the output", failing, -1, 0, 40, false, true},
        {"row below the output", failing, 30, 0, 40, false, true},
        {"columns left of the output", failing, 5, -3, 20, false, true},
        {"columns right of the output", failing, 5, 30, 11, false, true},
        {"map over the size limit", huge, 2999, 100, 64, false, false},
        {"map of the largest sides", largest, 5, 0, 40, false, false},
    };
    for (const Case& c : cases) {
        const LensMap map(c.state);
        std::vector<float> columns(c.n), oy(c.n, float(c.y)), wantX(c.n, 0.5f), wantY(c.n, 0.5f);
        std::vector<float> scratchX(c.n, 77.0f), scratchY(c.n, 77.0f);
        std::vector<uint8_t> valid(c.n);
        for (int32_t i = 0; i < c.n; ++i) columns[i] = float(c.x0 + i);
        map.SourceOf(c.n, columns.data(), oy.data(), wantX.data(), wantY.data(), valid.data());
        const LensMap::RowScratch scratch{columns.data(), scratchX.data(), scratchY.data()};
        // Twice: the first call may fill the table's row, the second reads it.
        for (int pass = 0; pass < 2; ++pass) {
            const LensMap::SourceRowView row = map.SourceRow(c.y, c.x0, c.n, scratch);
            EXPECT_EQ(row.x == scratchX.data(), !c.fromTable) << c.name;
            for (int32_t i = 0; i < c.n; ++i) {
                if (!valid[i]) {
                    ASSERT_TRUE(std::isnan(row.x[i])) << c.name << " at " << i;
                    continue;
                }
                ASSERT_EQ(row.x[i], wantX[i]) << c.name << " at " << i;
                ASSERT_EQ(row.y[i], wantY[i]) << c.name << " at " << i;
            }
        }
        const LensMap::PositionStats stats = map.PositionTableStats();
        EXPECT_EQ(stats.allocated, c.fromTable) << c.name;
        EXPECT_EQ(stats.rowsFilled, c.fromTable ? c.rowsFilled : 0) << c.name;
        EXPECT_EQ(stats.rowsComputedAside, c.fromTable ? 0 : 2) << c.name;
        EXPECT_EQ(std::count(valid.begin(), valid.end(), 0) > 0, c.someFail) << c.name;
    }
}

// Where the lens is odd in x and the direction is solved by Newton steps, table rows take a
// column's position from its mirror column's solve: every element is still the batch position
// to the bit. Even and odd widths (an odd one
// has a middle column of its own), the centre row of an odd height (its lens results are 0 in
// y, never mirrored), positions the lens cannot map, both directions, and lenses that are not
// odd (decentring, a moved centre).
TEST(LensMap, MirroredTableRowsAreTheBatchPositionsToTheBit) {
    struct Case {
        const char* name;
        ModelValue model;
        int32_t workflow;
        ImageSize size;
        double zoom;
        std::vector<std::pair<int32_t, double>> coefs;  // coefficient id, value
    } cases[] = {
        {"std radial, 4K", ModelValue::Radial4Std, 0, {3840, 2161}, 1.0, {{CoefId::C2, -0.05}, {CoefId::C4, 0.01}}},
        {"std radial, odd width, corners fail", ModelValue::Radial4Std, 0, {301, 31}, 0.3, {{CoefId::C2, -0.5}}},
        {"std radial, apply", ModelValue::Radial4Std, 1, {1920, 1081}, 1.0, {{CoefId::C2, 0.04}}},
        {"radial, apply, corners fail", ModelValue::Radial4, 1, {300, 31}, 0.3, {{CoefId::C2, -0.5}}},
        {"radial, two columns", ModelValue::Radial4, 1, {2, 3}, 1.0, {{CoefId::C2, -0.2}}},
        {"radial, three columns", ModelValue::Radial4, 1, {3, 3}, 1.0, {{CoefId::C2, -0.2}}},
        {"std radial, decentred", ModelValue::Radial4Std, 0, {640, 31}, 1.0, {{CoefId::C2, -0.05}, {CoefId::U2, 0.01}}},
        {"std radial, centre moved",
         ModelValue::Radial4Std,
         0,
         {640, 31},
         1.0,
         {{CoefId::C2, -0.05}, {CoefId::HCTR, 0.1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LensState s = State(c.workflow, c.size, c.size, {0, 0}, c.zoom);
        s.setting = DefaultLensSetting(c.model);
        for (const auto& [id, value] : c.coefs) ASSERT_TRUE(s.setting.Set(id, value));
        const LensMap map(s);
        const int32_t w = c.size.width, h = c.size.height;
        std::vector<float> columns(w), oy(w), wantX(w), wantY(w), scratchX(w), scratchY(w);
        std::vector<uint8_t> valid(w);
        for (int32_t i = 0; i < w; ++i) columns[i] = float(i);
        const LensMap::RowScratch scratch{columns.data(), scratchX.data(), scratchY.data()};
        int failed = 0;
        for (int32_t y : {0, 1, h / 2, h - 2, h - 1}) {
            std::fill(oy.begin(), oy.end(), float(y));
            std::fill(wantX.begin(), wantX.end(), std::nanf(""));
            std::fill(wantY.begin(), wantY.end(), std::nanf(""));
            map.SourceOf(w, columns.data(), oy.data(), wantX.data(), wantY.data(), valid.data());
            const LensMap::SourceRowView row = map.SourceRow(y, 0, w, scratch);
            ASSERT_NE(row.x, scratchX.data());  // from the table
            for (int32_t i = 0; i < w; ++i) {
                if (!valid[i]) {
                    ++failed;
                    ASSERT_TRUE(std::isnan(row.x[i]) && std::isnan(row.y[i])) << "row " << y << " column " << i;
                    continue;
                }
                ASSERT_EQ(std::bit_cast<uint32_t>(row.x[i]), std::bit_cast<uint32_t>(wantX[i]))
                    << "row " << y << " column " << i << ": " << row.x[i] << " against " << wantX[i];
                ASSERT_EQ(std::bit_cast<uint32_t>(row.y[i]), std::bit_cast<uint32_t>(wantY[i]))
                    << "row " << y << " column " << i << ": " << row.y[i] << " against " << wantY[i];
            }
        }
        EXPECT_EQ(failed > 0, c.zoom != 1.0);
    }
}

// Where the lens is odd in each axis too, a row takes its mirror row's solves with y
// negated, filled together by whichever thread claims the first of the two; rows whose lens
// inputs are not exact negations (1080 rows of 1920: more than half), the middle row of an odd
// height and positions the lens cannot map are evaluated on their own. Every row, read top
// down or by threads taking rows from a shared cursor, is the batch position to the bit.
TEST(LensMap, MirroredRowPairsAreTheBatchPositionsToTheBit) {
    struct Case {
        const char* name;
        ModelValue model;
        int32_t workflow;
        ImageSize size;
        double zoom;
        double c2;
        bool someRowsNotExact;
    } cases[] = {
        {"std radial, HD", ModelValue::Radial4Std, 0, {1920, 1080}, 1.0, -0.05, true},
        {"std radial, powers of two", ModelValue::Radial4Std, 2, {256, 64}, 1.0, 0.03, false},
        {"std radial, odd sides, corners fail", ModelValue::Radial4Std, 0, {301, 31}, 0.3, -0.5, true},
        {"radial, apply", ModelValue::Radial4, 1, {640, 481}, 1.0, 0.04, true},
    };
    for (const Case& c : cases)
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            LensState s = State(c.workflow, c.size, c.size, {0, 0}, c.zoom);
            s.setting = DefaultLensSetting(c.model);
            ASSERT_TRUE(s.setting.Set(CoefId::C2, c.c2));
            const LensMap map(s);
            const int32_t w = c.size.width, h = c.size.height;
            // The rows whose lens input is exactly the negated input of their mirror row, staged
            // as the map stages it: a * y + b, then divided by the zoom.
            const QuarvelinLib::AxisTransform t = c.workflow == 1 ? map.DistortedToNorm() : map.UndistortedToNorm();
            const double scale = c.workflow == 1 ? 1.0 : 1.0 / c.zoom;
            auto input = [&](int32_t y) { return (t.yScale * double(float(y)) + t.yOffset) * scale; };
            int64_t exact = 0;
            for (int32_t y = 0; y < h / 2; ++y) exact += input(h - 1 - y) == -input(y);
            EXPECT_GT(exact, 0);
            EXPECT_EQ(exact < h / 2, c.someRowsNotExact);
            std::vector<float> columns(w);
            for (int32_t i = 0; i < w; ++i) columns[i] = float(i);
            std::vector<const float*> rowX(h), rowY(h);
            std::atomic<int32_t> cursor{0};
            auto reader = [&] {
                std::vector<float> scratchX(w), scratchY(w);
                const LensMap::RowScratch scratch{columns.data(), scratchX.data(), scratchY.data()};
                for (int32_t y; (y = cursor.fetch_add(1)) < h;) {
                    const LensMap::SourceRowView row = map.SourceRow(y, 0, w, scratch);
                    // Aside only where another thread was filling it: never in one thread.
                    rowX[y] = row.x == scratchX.data() ? nullptr : row.x;
                    rowY[y] = row.y;
                }
            };
            std::vector<std::thread> pool;
            for (unsigned i = 0; i < threads; ++i) pool.emplace_back(reader);
            for (std::thread& t : pool) t.join();
            const LensMap::PositionStats stats = map.PositionTableStats();
            // Threads that find the table being allocated, or a row being filled, compute theirs aside.
            EXPECT_LE(stats.rowsFilled, h);
            EXPECT_GE(stats.rowsFilled + stats.rowsComputedAside, h);
            if (threads == 1) {
                EXPECT_EQ(stats.rowsFilled, h);
                EXPECT_EQ(stats.rowsComputedAside, 0);
                // Rows one step apart in input differ far below a float's step, so only the count
                // shows a pair taken where the inputs are not exact negations.
                EXPECT_EQ(stats.rowsMirrored, exact);
            } else {
                EXPECT_LE(stats.rowsMirrored, exact);
            }
            std::vector<float> oy(w), wantX(w), wantY(w);
            std::vector<uint8_t> valid(w);
            int failed = 0;
            for (int32_t y = 0; y < h; ++y) {
                if (!rowX[y]) continue;
                std::fill(oy.begin(), oy.end(), float(y));
                map.SourceOf(w, columns.data(), oy.data(), wantX.data(), wantY.data(), valid.data());
                for (int32_t i = 0; i < w; ++i) {
                    if (!valid[i]) {
                        ++failed;
                        ASSERT_TRUE(std::isnan(rowX[y][i]) && std::isnan(rowY[y][i])) << "row " << y << " column " << i;
                        continue;
                    }
                    ASSERT_EQ(std::bit_cast<uint32_t>(rowX[y][i]), std::bit_cast<uint32_t>(wantX[i]))
                        << "row " << y << " column " << i << ": " << rowX[y][i] << " against " << wantX[i];
                    ASSERT_EQ(std::bit_cast<uint32_t>(rowY[y][i]), std::bit_cast<uint32_t>(wantY[i]))
                        << "row " << y << " column " << i << ": " << rowY[y][i] << " against " << wantY[i];
                }
            }
            EXPECT_EQ(failed > 0, c.zoom != 1.0);
        }
}

TEST(LensMap, Bounds) {
    const LensMap identity(State(0, {100, 80}, {100, 80}));
    EXPECT_EQ(identity.SourceBounds(MapRect{0, 0, 99, 79}), (MapRect{0, 0, 100, 80}));
    EXPECT_EQ(identity.OutputBounds(MapRect{0.5, 0.5, 9.5, 9.5}), (MapRect{0, 0, 11, 11}));
    EXPECT_FALSE(identity.SourceBounds(MapRect{5, 5, 5, 9}));
    EXPECT_FALSE(identity.SourceBounds(MapRect{5, 9, 6, 2}));
    LensState barrel = State(0, {40, 30}, {40, 30}, {0, 0}, 0.3);
    barrel.setting.Set(CoefId::C2, -0.5);
    const LensMap failing(barrel);
    Vec2 q;
    ASSERT_FALSE(failing.SourceOf(Vec2{0, 0}, q));
    EXPECT_FALSE(failing.SourceBounds(MapRect{-2, -2, 0, 0}));
}

TEST(LensMap, CopiesRebuildAndMovesHandOver) {
    LensState s = State(1, {50, 40}, {60, 44});
    s.setting.Set(CoefId::C2, 0.04);
    const LensMap a(s);
    LensMap b(a);
    LensMap c(State(0, {5, 5}, {5, 5}));
    c = a;
    c = c;
    for (double x = 0; x < 50; x += 4.5) {
        Vec2 pa, pb, pc;
        ASSERT_TRUE(a.SourceOf(Vec2{x, x * 0.7}, pa));
        ASSERT_TRUE(b.SourceOf(Vec2{x, x * 0.7}, pb));
        ASSERT_TRUE(c.SourceOf(Vec2{x, x * 0.7}, pc));
        EXPECT_EQ(pa.x, pb.x);
        EXPECT_EQ(pa.y, pb.y);
        EXPECT_EQ(pa.x, pc.x);
        EXPECT_EQ(pa.y, pc.y);
    }
    EXPECT_EQ(b.Setting(), s.setting);
    EXPECT_EQ(b.Sizes(), s.sizes);
    EXPECT_EQ(b.Workflow(), WorkflowValue::ApplyWF2);
    LensMap moved(std::move(b));
    EXPECT_EQ(moved.Workflow(), WorkflowValue::ApplyWF2);
    b = a;  // a moved-from map may be assigned to
    EXPECT_EQ(b.Workflow(), WorkflowValue::ApplyWF2);
}

}  // namespace
