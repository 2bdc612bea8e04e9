/*
 * Checks point sampling of a small float frame against values that can be worked out by hand. The
 * fixture fills a 9 x 7 image with colours affine in the pixel position, which bilinear weights
 * reproduce, adds an affine mask, and wraps both in a frame source. The first tests sample single
 * points for value, accepted range and rounding. The last one then takes the single-point sampler
 * as the reference for rows read in place and for whole runs of points.
 */
#include "reproject/texsample.h"

#include "image/bufferfactory.h"
#include "patchkernels/subpixkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Buffers are given back through their own Release; unique_ptr would otherwise call delete on
// them.
struct Release {
    void operator()(ImgBuffer* b) const { b->Release(); }
};
using Buf = std::unique_ptr<ImgBuffer, Release>;

// Colours affine in the pixel position, alpha 10 x + 20 y.
double Affine(int c, double x, double y) { return 0.1 + 0.01 * (c + 1) * x - 0.02 * y + 0.005 * c * y; }

struct SampleTest : ::testing::Test {
    void SetUp() override {
        // The tables are global and stay built between tests, so the build runs only when they are
        // still unset.
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
        img.reset(NewGenericFloat(W, H, 1.0f, nullptr));
        std::vector<float> row(size_t(W) * 3);
        std::vector<uint8_t> mask(static_cast<size_t>(W));
        img->AllocMask(1);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = float(Affine(c, x, y));
                // The largest value is 10 * 8 + 20 * 6 = 200, so the mask stays affine without
                // wrapping in its byte.
                mask[size_t(x)] = uint8_t(10 * x + 20 * y);
            }
            img->WriteRowFloat(0, y, W, row.data());
            img->WriteMaskRow(0, y, W, mask.data());
        }
        // The last 0 is alphaFlag: samples then report alpha 255 although the image has a mask.
        // The source only borrows the image, which img must keep alive.
        src = {img.get(), W, H, 0};
    }
    static constexpr int W = 9, H = 7;
    Buf img;
    MTGFrameSource src;
};

// Positions from -1 up to, but not including, W or H are accepted. Within that range a point
// beyond the outermost pixel centre takes the edge pixel: x = 8.5 reads column 8, while x = 9 is
// refused.
TEST_F(SampleTest, BilinearReproducesTheAffineFrameAndItsEdges) {
    const struct {
        double x, y;
        bool ok;
        double ex, ey;  // the point the value comes from
    } cases[] = {
        {3.25, 2.5, true, 3.25, 2.5}, {0, 0, true, 0, 0},           {-1, 3, true, 0, 3}, {-0.5, 3, true, 0, 3},
        {W - 1, 3, true, W - 1, 3},   {W - 0.5, 3, true, W - 1, 3}, {W, 3, false, 0, 0}, {-1.01, 3, false, 0, 0},
        {4, H - 1, true, 4, H - 1},   {4, H, false, 0, 0},          {4, -1, true, 4, 0},
    };
    for (const auto& c : cases) {
        float rgb[3], a = -1;
        ASSERT_EQ(SampleBilinear(src, c.x, c.y, rgb, &a), c.ok) << c.x << " " << c.y;
        // A refused point must still write its colour, as zeros, so a caller never reads stale
        // values.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.ok ? Affine(k, c.ex, c.ey) : 0.0, 1e-6) << c.x << " " << c.y;
        if (c.ok) {
            EXPECT_EQ(a, 255.0f);
        }
    }
    src.alphaFlag = 1;
    float rgb[3], a = 0;
    ASSERT_TRUE(SampleBilinear(src, 2.25, 1.5, rgb, &a));
    // The mask is interpolated and then rounded, halves to even: 22.5 + 30 = 52.5 gives 52, not
    // 53.
    EXPECT_EQ(a, std::nearbyint(10 * 2.25 + 20 * 1.5));
    // Not finite: nothing.
    EXPECT_FALSE(SampleBilinear(src, std::numeric_limits<double>::quiet_NaN(), 1, rgb, &a));
    // 1e300 is finite but far beyond the range of int, where a conversion would be undefined; it
    // has to be refused like any point off the frame.
    EXPECT_FALSE(SampleBilinear(src, 1e300, 1, rgb, &a));
    // A frame of one row or one column is sampled along it alone.
    const MTGFrameSource thin{img.get(), W, 1, 1}, narrow{img.get(), 1, H, 1};
    // The image behind both frames still has its 9 columns and 7 rows. Blending in row 1 of the
    // thin frame or column 1 of the narrow one would therefore change the colour and show up here.
    const struct {
        const MTGFrameSource* frame;
        double x, y;
        bool ok;
        double ex, ey;
    } thinCases[] = {{&thin, 1.25, 0.4, true, 1.25, 0},   {&thin, 2.5, -0.7, true, 2.5, 0},
                     {&thin, 2.5, 1, false, 0, 0},        {&narrow, -0.3, 2.5, true, 0, 2.5},
                     {&narrow, 0.9, 5.25, true, 0, 5.25}, {&narrow, 1, 2, false, 0, 0}};
    for (const auto& c : thinCases) {
        ASSERT_EQ(SampleBilinear(*c.frame, c.x, c.y, rgb, &a), c.ok) << c.x << " " << c.y;
        if (!c.ok) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], Affine(k, c.ex, c.ey), 1e-6) << c.x << " " << c.y;
        // The first case has 10 * 1.25 = 12.5, which rounds to the even 12.
        EXPECT_EQ(a, std::nearbyint(10 * c.ex + 20 * c.ey)) << c.x << " " << c.y;
    }
}

TEST_F(SampleTest, KernelsAtPixelsAndEdges) {
    // Lanczos passes through the pixels; every kernel keeps a constant frame (edge texels repeat).
    for (int filter : {1, 2}) {
        // At whole positions the kernel phase is zero. The corners (0, 0) and (8, 6) are included
        // because the kernel's reach passes the frame there.
        for (auto [x, y] : {std::pair{4.0, 3.0}, {0.0, 0.0}, {8.0, 6.0}, {2.0, 5.0}}) {
            float rgb[3], a;
            ASSERT_TRUE(SampleSource(src, TexFilter(filter), x, y, rgb, &a)) << filter;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], Affine(k, x, y), 1e-5) << filter << " " << x << " " << y;
            EXPECT_EQ(a, 255.0f);
        }
    }
    // On a constant frame only the sum of the weights matters, so any position within reach must
    // give 0.375, including those where edge texels are repeated.
    Buf flat(NewGenericFloat(W, H, 1.0f, nullptr));
    std::vector<float> row(size_t(W) * 3, 0.375f);
    for (int y = 0; y < H; ++y) flat->WriteRowFloat(0, y, W, row.data());
    const MTGFrameSource f{flat.get(), W, H, 0};
    // The accepted range grows with the kernel: filters 1 and 3 start at -2 and filter 2 at -3. On
    // the far side filter 1 ends between W + 0.9 and W + 1.1, and filter 2 one pixel later.
    const struct {
        int filter;
        double x;
        bool ok;
    } cases[] = {
        {1, 3.3, true},      {1, -2, true},      {1, -2.01, false},   {3, -2, true},
        {3, -2.01, false},   {2, -3, true},      {2, -3.01, false},   {1, W + 0.9, true},
        {1, W + 1.1, false}, {2, W + 1.9, true}, {2, W + 2.1, false},
    };
    for (const auto& c : cases) {
        float rgb[3], a;
        ASSERT_EQ(SampleSource(f, TexFilter(c.filter), c.x, 2.6, rgb, &a), c.ok) << c.filter << " " << c.x;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.ok ? 0.375 : 0.0, 1e-5) << c.filter << " " << c.x;
    }
}

// Kernel phases round to the nearest 64th, halves to even; bilinear bases step down below
// negative positions. Each point samples exactly as the point it rounds to.
TEST_F(SampleTest, PhasesRoundHalvesToEvenAndBasesFloor) {
    // Dividing by 64 is exact in double, so the halves listed are true ties and not values
    // slightly to one side.
    const struct {
        int filter;
        double x, y, sameX, sameY;
    } cases[] = {
        {2, (3 * 64 + 0.5) / 64, 3, 3, 3},                    // 192.5 -> 192
        {2, (3 * 64 + 1.5) / 64, 3, (3 * 64 + 2.0) / 64, 3},  // 193.5 -> 194
        {1, 4, (2 * 64 - 0.5) / 64, 4, 2},                    // 127.5 -> 128
        {3, -0.5 / 64, 2, 0, 2},                              // -0.5 -> -0
        {1, -1.5 / 64, 2, -2.0 / 64, 2},                      // -1.5 -> -2
        {0, -0.25, 2.5, 0, 2.5},                              // floor -1: the first column alone
        {0, 2.5, -0.75, 2.5, 0},
        {0, -1e-300, 3, 0, 3},
    };
    for (const auto& c : cases) {
        float want[3], got[3], wa = -1, ga = -2;
        ASSERT_TRUE(SampleSource(src, TexFilter(c.filter), c.sameX, c.sameY, want, &wa));
        ASSERT_TRUE(SampleSource(src, TexFilter(c.filter), c.x, c.y, got, &ga)) << c.filter << " " << c.x << " " << c.y;
        // Equality is exact: once rounded to the same phase, both points must go through identical
        // arithmetic.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << c.filter << " " << c.x << " " << c.y;
    }
}

TEST_F(SampleTest, RowsReadInPlaceGiveTheSameSamples) {
    const struct { int width, height, alpha; } frames[] = {{W, H, 0}, {W, H, 1}, {W, 1, 1}, {1, H, 0}, {3, 2, 1}};
    for (const auto& fr : frames) {
        // This source names only four fields and leaves rows at its default, while direct gets its
        // rows from FrameSourceOf. The two must agree bit for bit in value.
        const MTGFrameSource calls{img.get(), fr.width, fr.height, fr.alpha};
        const MTGFrameSource direct = FrameSourceOf(img.get(), fr.width, fr.height, fr.alpha);
        ASSERT_NE(direct.rows, nullptr);
        // The grid starts at -3.6, outside even filter 2's reach of -3, and runs past the far edge
        // likewise, so accepted and refused points both occur. The uneven steps vary the phases.
        for (int filter = 0; filter < 4; ++filter)
            for (double y = -3.6; y < fr.height + 2.6; y += 0.37)
                for (double x = -3.6; x < fr.width + 2.6; x += 0.41) {
                    // The two alphas start out different, so an alpha that neither call writes
                    // fails the comparison.
                    float want[3], got[3], wantA = -1, gotA = -2;
                    const bool ok = SampleSource(calls, TexFilter(filter), x, y, want, &wantA);
                    ASSERT_EQ(SampleSource(direct, TexFilter(filter), x, y, got, &gotA), ok)
                        << filter << " " << x << " " << y;
                    // Colours are compared for refused points too, where both sides should have
                    // been cleared alike.
                    for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k], want[k]) << filter << " " << x << " " << y;
                    if (ok) {
                        ASSERT_EQ(gotA, wantA) << filter << " " << x << " " << y;
                    }
                }
    }
    // A run samples as its points one by one, through each kernel table; points already out
    // stay out and untouched.
    std::vector<double> xs, ys;
    // The points cover the full 9 x 7 frame and are reused for the smaller frames, where more of
    // them fall outside.
    for (double y = -3.6; y < H + 2.6; y += 0.37)
        for (double x = -3.6; x < W + 2.6; x += 0.41) xs.push_back(x), ys.push_back(y);
    const int n = int(xs.size());
    for (const auto& fr : frames)
        for (int filter = 0; filter < 4; ++filter)
            for (const TexSampleKernels* table : {&BaselineTexSampleKernels(), &TexSampleKernelsForCpu()}) {
                const MTGFrameSource direct = FrameSourceOf(img.get(), fr.width, fr.height, fr.alpha);
                // Each point has four floats of colour output. The -5 lies outside the frame's
                // colours and marks entries that were not written.
                std::vector<float> rgb(size_t(n) * 4, -5.0f), alpha(size_t(n), -5.0f);
                // A plain bool array is needed because vector<bool> packs its bits and cannot hand
                // out a bool pointer.
                std::unique_ptr<bool[]> ok(new bool[size_t(n)]);
                // The ok array is input as well as output: points 3, 10, 17 and so on enter as
                // already refused.
                for (int i = 0; i < n; ++i) ok[size_t(i)] = i % 7 != 3;
                auto* out = reinterpret_cast<float(*)[4]>(rgb.data());
                // Bilinear without alpha is called straight from the table, which exercises the
                // baseline version even on a processor that would choose another. The remaining
                // combinations go through SampleSourceRun, which is not passed a table.
                if (filter == 0 && !fr.alpha)
                    table->bilinearRun(direct, n, xs.data(), ys.data(), ok.get(), out, alpha.data());
                else
                    SampleSourceRun(direct, TexFilter(filter), n, xs.data(), ys.data(), ok.get(), out, alpha.data());
                for (int i = 0; i < n; ++i) {
                    float want[3], wantA = -1;
                    const bool in =
                        SampleSource(direct, TexFilter(filter), xs[size_t(i)], ys[size_t(i)], want, &wantA) &&
                        i % 7 != 3;
                    ASSERT_EQ(ok[size_t(i)], in) << filter << " " << i;
                    if (i % 7 == 3) {
                        ASSERT_EQ(rgb[size_t(i) * 4], -5.0f);
                    }
                    if (!in) continue;
                    // Only three floats are compared; what a run leaves in the fourth is not fixed
                    // by this test.
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(rgb[size_t(i) * 4 + size_t(k)], want[k]) << filter << " " << i << " " << fr.width;
                    ASSERT_EQ(alpha[size_t(i)], wantA) << filter << " " << i;
                }
            }
    // Rows are read in place only from float RGB pixels that cover the frame.
    EXPECT_EQ(FrameSourceOf(img.get(), W + 1, H, 0).rows, nullptr);
    // One missing row is enough to rule out direct reading, since row pointers would run past the
    // image.
    EXPECT_EQ(FrameSourceOf(img.get(), W, H + 1, 0).rows, nullptr);
    Buf bytes(NewGeneric24(W, H, nullptr));
    EXPECT_EQ(FrameSourceOf(bytes.get(), W, H, 0).rows, nullptr);
    // A null image is accepted and simply yields a source without rows.
    EXPECT_EQ(FrameSourceOf(nullptr, W, H, 0).rows, nullptr);
    // At the image's own size, whatever its pixels.
    for (ImgBuffer* image : {img.get(), bytes.get()}) {
        // This overload takes the size from the image; the second argument is the alpha flag.
        const MTGFrameSource own = FrameSourceOf(image, 1);
        EXPECT_EQ(own.width, W);
        EXPECT_EQ(own.height, H);
        EXPECT_EQ(own.alphaFlag, 1);
        // The size is filled in for byte images as well, but only the float image gets rows.
        EXPECT_EQ(own.rows != nullptr, image == img.get());
    }
}

}  // namespace
