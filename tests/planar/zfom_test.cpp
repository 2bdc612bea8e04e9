// Figures of merit: hand values of the direct comparison, no overlap, empty rectangles, the
// fused warp-and-compare against warping then comparing, the task server's sums, and the
// early stop of the bounded figure.

#include "planar/zfom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "planar/zpwarp.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;

// Weight w in plane 0 over the width (0 in the padding), colour planes v + k.
ZPtr Flat(int w, int h, int planes, float weight, float v) {
    ZPtr z(new ZImage(w, h, planes));
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < planes; ++k)
            for (int x = 0; x < z->paddedWidth; ++x)
                z->data[size_t(y) * z->rowStride + size_t(k) * z->paddedWidth + x] =
                    k == 0 ? (x < w ? weight : 0.0f) : v + float(k);
    return z;
}

TEST(ZFom, HandValues) {
    struct Case {
        const char* name;
        int planes;
        float wa, va, wb, vb;
        double fom, weight;
    };
    const Case cases[] = {
        {"identical", 4, 1, 10, 1, 10, 0.0, 60},
        {"differ by 3", 4, 1, 10, 1, 13, 3.0, 60},
        {"half weights", 2, 0.5f, 10, 0.5f, 12, 2.0, 15},
        {"no weight", 2, 0, 10, 1, 12, 1000.0, 0},
    };
    for (const Case& c : cases) {
        ZPtr a = Flat(10, 6, c.planes, c.wa, c.va), b = Flat(10, 6, c.planes, c.wb, c.vb);
        double w = -1;
        EXPECT_DOUBLE_EQ(ZMaskFOM(*a, *b, {0, 0, 9, 5}, &w), c.fom) << c.name;
        EXPECT_DOUBLE_EQ(w, c.weight) << c.name;
        EXPECT_DOUBLE_EQ(ZParMaskFOM(*a, *b, {0, 0, 9, 5}), c.fom) << c.name;
    }
    ZPtr a = Flat(10, 6, 2, 1, 0), b = Flat(10, 6, 2, 1, 5);
    double w = -1;
    EXPECT_EQ(ZMaskFOM(*a, *b, {4, 0, 4, 5}, &w), 0.0);
    EXPECT_EQ(w, -1.0);  // no weight reported
    EXPECT_EQ(ZMaskFOM(*a, *b, {0, 3, 9, 3}, nullptr), 0.0);
}

// A textured frame, and a pattern cut from it over a perspective quad.
struct WarpScene : ::testing::Test {
    ZPtr frame;
    std::unique_ptr<ZSampler> sampler;
    PlanarQuad q{{{-0.5, -0.45, 1.0}, {0.35, -0.5, 1.1}, {-0.45, 0.4, 0.95}, {0.5, 0.45, 1.05}}};
    void SetUp() override {
        frame.reset(new ZImage(200, 150, 3));
        for (int y = 0; y < 150; ++y)
            for (int k = 0; k < 3; ++k)
                for (int x = 0; x < frame->paddedWidth; ++x)
                    frame->data[size_t(y) * frame->rowStride + size_t(k) * frame->paddedWidth + x] =
                        float((x * 13 + y * 7 + k * 29) % 97);
        frame->sourceWidth = 200;
        frame->sourceHeight = 150;
        sampler.reset(frame->NewSampler());
    }
};

TEST_F(WarpScene, FusedEqualsWarpThenCompare) {
    ZPtr ref(ZPWarp(nullptr, *sampler, q, true, 60, 45, {0, 0, 59, 44}));
    PlanarQuad moved = q;
    for (auto& c : moved.c) c[0] += 0.01 * c[2];
    ZPtr warped(ZPWarp(nullptr, *sampler, moved, true, 60, 45, {0, 0, 59, 44}));
    ZPtr scratch(new ZImage(60, 4, 4));
    double w1 = 0, w2 = 0;
    const double fused = ZWarpFOM(*ref, *scratch, *sampler, moved, true, 60, 45, 2, {0, 0, 59, 44}, &w1);
    const double separate = ZMaskFOM(*ref, *warped, {0, 0, 59, 44}, &w2);
    EXPECT_EQ(fused, separate);
    EXPECT_EQ(w1, w2);
    EXPECT_GT(fused, 0.5);
    EXPECT_EQ(ZWarpFOM(*ref, *scratch, *sampler, q, true, 60, 45, 0, {0, 0, 59, 44}, nullptr), 0.0);
    EXPECT_EQ(ZWarpFOM(*ref, *scratch, *sampler, q, true, 60, 45, 0, {3, 0, 3, 44}, nullptr), 0.0);

    // Wholly outside the frame: no weight.
    PlanarQuad away = q;
    for (auto& c : away.c) c[0] += 5.0 * c[2];
    EXPECT_EQ(ZWarpFOM(*ref, *scratch, *sampler, away, true, 60, 45, 0, {0, 0, 59, 44}, nullptr), 1000.0);
    EXPECT_EQ(ZParWarpFOM(*ref, *scratch, *sampler, away, true, 60, 45, {0, 0, 59, 44}), 1000.0);

    // Inline the parallel form is the serial one; the task server's per-worker sums agree to
    // rounding.
    if (ParallelServer::WorkerCount() == 0) {
        EXPECT_EQ(ZParWarpFOM(*ref, *scratch, *sampler, moved, true, 60, 45, {0, 0, 59, 44}), fused);
    }
    ParallelServer::Start(4);
    const double threaded = ZParWarpFOM(*ref, *scratch, *sampler, moved, true, 60, 45, {0, 0, 59, 44});
    EXPECT_NEAR(threaded, fused, 1e-12 * fused);
    EXPECT_NEAR(ZParMaskFOM(*ref, *warped, {0, 0, 59, 44}), separate, 1e-12 * separate);
}

// The bounded figure is the figure itself whenever that is below the limit, and otherwise a
// value at or above the limit, found before the last row for a quad far off.
TEST_F(WarpScene, BoundedFigureStopsOnlyWhenItCannotBeBelowTheLimit) {
    const ImgRect rect{0, 0, 59, 44};
    ZPtr ref(ZPWarp(nullptr, *sampler, q, true, 60, 45, rect));
    ZPtr scratch(new ZImage(60, 4, 4));
    const ZWarpFOMBound bound(*ref, *scratch, *sampler, rect);
    // Rest after each row: the reference weights of the later rows over the 64 columns read.
    ASSERT_EQ(bound.rest.size(), 45u);
    double after = 0;
    for (int y = 44; y >= 0; --y) {
        EXPECT_EQ(bound.rest[size_t(y)], after) << y;
        for (int x = 0; x < 64; ++x) after += double(ref->data[size_t(y) * ref->rowStride + x]);
    }
    EXPECT_EQ(bound.rest[44], 0.0);

    const double inf = std::numeric_limits<double>::infinity();
    // Shifts from within a pixel to most of the quad, some with the quad partly off the frame,
    // so that the rows' errors are far from even.
    const double shifts[][2] = {{0.002, 0}, {0, 0.004}, {0.01, -0.01}, {0.03, 0.02}, {-0.1, 0.05}, {0.3, -0.2}};
    for (const auto& d : shifts) {
        PlanarQuad moved = q;
        for (auto& c : moved.c) {
            c[0] += d[0] * c[2];
            c[1] += d[1] * c[2];
        }
        const double full = ZWarpFOM(*ref, *scratch, *sampler, moved, true, 60, 45, 1, rect, nullptr);
        ASSERT_GT(full, 0.0);
        auto below = [&](double limit) {
            return ZWarpFOMBelow(*ref, *scratch, *sampler, moved, true, 60, 45, 1, rect, bound, limit);
        };
        EXPECT_EQ(below(inf), full) << d[0] << " " << d[1];
        EXPECT_EQ(below(std::nextafter(full, inf)), full) << d[0] << " " << d[1];
        EXPECT_GE(below(full), full) << d[0] << " " << d[1];
        // A limit well under the figure: stopped early, so under the figure but not the limit.
        const double stopped = below(full / 3);
        EXPECT_GE(stopped, full / 3) << d[0] << " " << d[1];
        EXPECT_LT(stopped, full) << d[0] << " " << d[1];
    }

    // Weighted samples (a source with a weight plane) or a negative reference weight: no bound.
    ZPtr weighted(new ZImage(200, 150, 2));
    std::fill_n(weighted->data, size_t(150) * weighted->rowStride, 1.0f);
    weighted->sourceWidth = 200;
    weighted->sourceHeight = 150;
    std::unique_ptr<ZSampler> ws(weighted->NewSampler());
    EXPECT_TRUE(ZWarpFOMBound(*ref, *scratch, *ws, rect).rest.empty());
    ref->data[size_t(20) * ref->rowStride + 7] = -0.5f;
    EXPECT_TRUE(ZWarpFOMBound(*ref, *scratch, *sampler, rect).rest.empty());
}

// Quads scored side by side over the workers: each the figure of the quad scored alone on one
// thread, in the caller's order.
TEST_F(WarpScene, SideBySideFiguresAreTheSerialOnes) {
    const ImgRect rect{0, 0, 59, 44};
    ZPtr ref(ZPWarp(nullptr, *sampler, q, true, 60, 45, rect));
    ParallelServer::Start(4);
    ZPtr scratch(new ZImage(60, std::max(ParallelServer::WorkerCount(), 1), 4));
    std::vector<PlanarQuad> quads;
    for (int j = 0; j < 9; ++j) {
        PlanarQuad moved = q;
        for (auto& c : moved.c) c[0] += 0.004 * (j - 4) * c[2];
        quads.push_back(moved);
    }
    std::vector<double> values(quads.size(), -1.0);
    ZParWarpFOMs(*ref, *scratch, *sampler, quads.data(), int(quads.size()), true, 60, 45, rect, values.data());
    ZPtr one(new ZImage(60, 1, 4));
    for (size_t j = 0; j < quads.size(); ++j)
        EXPECT_EQ(values[j], ZWarpFOM(*ref, *one, *sampler, quads[j], true, 60, 45, 0, rect, nullptr)) << j;
    EXPECT_EQ(values[4], 0.0);
    EXPECT_GT(values[0], values[2]);
}

}  // namespace
