// Resampling through the preprocessor warp: phase-0 exactness, the Mitchell weights, mask and
// alpha rules, output formats and capsules, tiny and hostile sources, serial against
// parallel, and the AVX2 kernels against the baseline.

#include "shot/prep/prepwarpjob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/bufferfactory.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "shot/prep/prepwarp.h"
#include "shot/sources/frameprepsettings.h"
#include "tests/support/forcedavx2.h"

namespace {

// These are the values that attr66 takes for the filter. The AVX2 tests also use them as array
// indices, so they have to stay 0 to 3.
constexpr int kBilinear = 0, kLanczos2 = 1, kLanczos3 = 2, kMitchell = 3;

FramePrepSettings Neutral(int w, int h, int filter) {
    FramePrepSettings s;
    s.inputAspect = s.outputAspect = double(w) / h;
    s.attr66 = filter;
    return s;
}

// A 16-bit source of random colours, with a mask plane when asked.
ImgBuffer* Random48(int w, int h, uint32_t seed, bool mask) {
    // The standard fixes the output of mt19937, so a seed names the same picture on each platform.
    std::mt19937 g(seed);
    ImgBuffer* b = NewGeneric48(w, h, nullptr);
    std::vector<uint16_t> row(size_t(w) * 4);
    std::vector<uint8_t> m(static_cast<size_t>(w));
    // The mask plane is allocated before the loop because the rows are written into it there.
    if (mask) b->AllocMask(1);
    for (int y = 0; y < h; ++y) {
        for (auto& v : row) v = uint16_t(g());
        b->WriteRow16Rgba(0, y, w, row.data());
        if (mask) {
            // Mask values come from the same generator as the colours, so from the second row on,
            // a masked image has different colours from an unmasked one with the same seed.
            for (auto& v : m) v = uint8_t(g());
            b->WriteMaskRow(0, y, w, m.data());
        }
    }
    // The caller owns the buffer and has to call Release on it.
    return b;
}

ImgBuffer* RandomFloat(int w, int h, uint32_t seed, bool half) {
    std::mt19937 g(seed);
    // Colours go up to 2.0, above nominal white, so a path that clipped floats to 1.0 would show
    // up in the comparisons.
    std::uniform_real_distribution<float> u(0.0f, 2.0f);
    ImgBuffer* b = half ? NewGenericHalf(w, h, 1.0f, nullptr) : NewGenericFloat(w, h, 1.0f, nullptr);
    std::vector<float> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (auto& v : row) v = u(g);
        b->WriteRowFloat(0, y, w, row.data());
    }
    return b;
}

// Every byte a reader of the image sees: 16-bit rows or float rows, then the mask rows.
std::vector<uint8_t> Bytes(ImgBuffer* b) {
    // Rows are read through the buffer's own accessors, so the storage layout and any row padding
    // stay out of the comparison. Equality of the result is equality of bits: for floats, -0
    // differs from 0, and a NaN equals one with the same bits.
    std::vector<uint8_t> out;
    const int w = b->Width();
    std::vector<uint16_t> r16(size_t(w) * 4);
    std::vector<float> rf(size_t(w) * 3);
    std::vector<uint8_t> m(static_cast<size_t>(w));
    for (int y = 0; y < b->Height(); ++y) {
        const uint8_t* p;
        size_t n;
        if (b->FloatKind()) {
            b->ReadRowFloat(0, y, w, rf.data());
            p = reinterpret_cast<const uint8_t*>(rf.data());
            n = rf.size() * sizeof(float);
        } else {
            b->ReadRow16Rgba(0, y, w, r16.data());
            // Alpha is cleared because the mask is appended separately below; what the 16-bit
            // reader puts in the fourth channel should not decide a comparison.
            for (int x = 0; x < w; ++x) r16[size_t(4 * x + 3)] = 0;
            p = reinterpret_cast<const uint8_t*>(r16.data());
            n = r16.size() * sizeof(uint16_t);
        }
        out.insert(out.end(), p, p + n);
        b->ReadMaskRow(0, y, w, m.data());
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

// Runs the job over a borrowed source and hands back the output.
ImgBuffer* Warp(const PrepWarp& w, ImgBuffer* src, int parallel = 0, ParallelServer* server = nullptr) {
    // The warp must have been through Setup and ComputeRegions before it gets here. The 1 passed
    // to Init marks the source as borrowed, so the caller still releases src, and also the
    // returned image, which outlives this local job.
    PrepWarpJob job;
    job.Init(w, src, 1);
    return job.Run(parallel, server);
}

struct PrepWarpJobTest : ::testing::Test {
    // Done once for the suite, features first, because the tables are laid out for the kernel that
    // the feature word selects. Tables already built by another suite are kept.
    static void SetUpTestSuite() {
        DetectCpuFeatures();
        if (!SubpixLanczos2I16) BuildSubpixKernelTables();
    }
};

// The neutral warp puts each output pixel exactly on a source pixel, so only the weights at whole
// distances count. For bilinear and both Lanczos filters these are 1 at the centre and 0
// elsewhere, which makes the result an exact copy; Mitchell also weights the direct neighbours and
// blurs slightly.
TEST_F(PrepWarpJobTest, PixelCentresThroughEachFilter) {
    // An impulse of 40000 (16-bit) or 1.0 (float) on black at (5, 5) of a 12 x 12 image.
    for (bool floating : {false, true}) {
        ImgBuffer* src = floating ? NewGenericFloat(12, 12, 1.0f, nullptr) : NewGeneric48(12, 12, nullptr);
        std::vector<float> black(36 * 3, 0.0f);
        for (int y = 0; y < 12; ++y) src->WriteRowFloat(0, y, 12, black.data());
        if (floating) {
            const float one[3] = {1, 1, 1};
            src->WriteRowFloat(5, 5, 1, one);
        } else {
            const uint16_t v[4] = {40000, 40000, 40000, 0};
            src->WriteRow16Rgba(5, 5, 1, v);
        }
        const double full = floating ? 1.0 : 40000.0;
        for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell}) {
            PrepWarp w;
            w.Setup(Neutral(12, 12, filter), 0, 12, 12, 0);
            ASSERT_EQ(w.ComputeRegions(), 0);
            ImgBuffer* out = Warp(w, src);
            auto at = [&](int x, int y) {
                float f[3];
                uint16_t v[4];
                // The comma operator runs the read first and then yields the first channel, so the
                // lambda returns a filled value.
                if (floating) return (out->ReadRowFloat(x, y, 1, f), double(f[0]));
                return (out->ReadRow16Rgba(x, y, 1, v), double(v[0]));
            };
            if (filter == kMitchell) {
                // 1/18, 16/18, 1/18 along each axis.
                const double tol = floating ? 1e-6 : 3 * full / 16384;  // table units
                // The filter is separable, so the weights of the two axes multiply. For 40000 the
                // centre is 40000 * 256 / 324, about 31605, a side neighbour about 1975 and a
                // diagonal one about 123. Two pixels away the weight is 0.
                EXPECT_NEAR(at(5, 5), full * 16 / 18 * 16 / 18, tol);
                EXPECT_NEAR(at(4, 5), full * 1 / 18 * 16 / 18, tol);
                EXPECT_NEAR(at(6, 4), full * 1 / 18 * 1 / 18, tol);
                EXPECT_NEAR(at(7, 5), 0.0, tol);
            } else {
                EXPECT_EQ(at(5, 5), full) << filter;
                // Distances 1 and 2 on both sides are checked, where a wrong phase or a shifted
                // tap would leave a trace of the impulse.
                for (int x : {3, 4, 6, 7}) EXPECT_EQ(at(x, 5), 0.0) << filter;
            }
            out->Release();
        }
        src->Release();
    }
}

TEST_F(PrepWarpJobTest, SamplerEdgesAndAlpha) {
    ImgBuffer* src = Random48(10, 10, 1, false);
    // Kind 7 stands for a value outside the table and has to behave like bilinear here.
    for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell, 7}) {
        PrepWarp w;
        w.Setup(Neutral(10, 10, filter), 0, 10, 10, 0);
        ASSERT_EQ(w.ComputeRegions(), 0);
        PrepWarpJob job;
        job.Init(w, src, 1);
        uint16_t px[4];
        // 1.5 pixels left of the image: clamped taps for the kernels, column -2 for bilinear.
        const bool kernel = filter >= 1 && filter <= 3;
        // Bilinear takes its left column from floor(-1.5) = -2, so neither of its columns, -2 and
        // -1, lies in the image and the sample fails. The kernels reach further and repeat the
        // edge pixel for taps outside, so they still return a colour.
        EXPECT_EQ(job.Sample16(-1.5, 4, px), kernel ? 1 : 0) << filter;
        // At -3.5 the nearest column is 3.5 pixels away, beyond even the three-pixel reach of
        // Lanczos 3, so each filter reports a miss.
        EXPECT_EQ(job.Sample16(-3.5, 4, px), 0) << filter;
        ASSERT_EQ(job.Sample16(3, 4, px), 1);
        EXPECT_EQ(px[3], 65535) << filter;  // no mask: opaque
    }
    src->Release();
}

TEST_F(PrepWarpJobTest, FilterKindsOutsideTheTableResampleBilinearly) {
    FramePrepSettings s = Neutral(40, 30, kBilinear);
    // Zoom and roll move the samples between pixels. At whole positions bilinear and Lanczos give
    // the same copy, and a wrong fallback would go unnoticed.
    s.field[0].scale = 1.3;
    s.field[0].rotation = 0.2;
    ImgBuffer* src = Random48(40, 30, 2, true);
    std::vector<uint8_t> want;
    for (int filter : {0, 7, -1}) {
        s.attr66 = filter;
        PrepWarp w;
        w.Setup(s, 0, 40, 30, 0);
        ASSERT_EQ(w.ComputeRegions(), 0);
        ImgBuffer* out = Warp(w, src);
        // The first pass, with filter 0, supplies the reference that the other kinds must match
        // byte for byte.
        if (want.empty())
            want = Bytes(out);
        else
            EXPECT_EQ(Bytes(out), want) << filter;
        out->Release();
    }
    src->Release();
}

TEST_F(PrepWarpJobTest, MaskAndAlphaRules) {
    // Padding leaves unmapped pixels on the left: mask 0 there, 255 (or the source's
    // mask) where the source is hit.
    for (bool floating : {false, true})
        for (bool sourceMask : {false, true}) {
            FramePrepSettings s = Neutral(20, 10, kBilinear);
            // Half of 20 columns adds 10 on the left, so the output is 30 wide and needs the
            // aspect 30 / 10. Output column x then reads source column x - 10.
            s.padding[0] = 0.5;
            s.attr64 = sourceMask ? 0 : 1;  // the alpha request gives the plane otherwise
            s.outputAspect = 30.0 / 10.0;
            ImgBuffer* src = floating ? RandomFloat(20, 10, 3, false) : Random48(20, 10, 3, false);
            if (sourceMask) {
                src->AllocMask(1);
                // The constant 200 differs from both 0 and 255, so the check can tell a copied
                // source mask from a generated one.
                std::vector<uint8_t> m(20, 200);
                for (int y = 0; y < 10; ++y) src->WriteMaskRow(0, y, 20, m.data());
            }
            PrepWarp w;
            w.Setup(s, 0, 20, 10, 0);
            ASSERT_EQ(w.Wo, 30);
            ASSERT_EQ(w.ComputeRegions(), 0);
            ImgBuffer* out = Warp(w, src);
            ASSERT_EQ(out->MaskMode(), 1);
            std::vector<uint8_t> m(30);
            out->ReadMaskRow(0, 4, 30, m.data());
            // Column 0 maps to source column -10, outside the image, while column 20 maps to
            // column 10, well inside it.
            EXPECT_EQ(m[0], 0) << floating;
            EXPECT_EQ(m[20], sourceMask ? 200 : 255) << floating;
            // Unmapped colour is black.
            float f[3];
            out->ReadRowFloat(0, 4, 1, f);
            EXPECT_EQ(f[0], 0.0f);
            out->Release();
            src->Release();
        }
}

TEST_F(PrepWarpJobTest, OutputFormatsAndCapsules) {
    // The maker is a function pointer, so each pass builds a new source and releases it at its
    // end. The expected fields describe the output, not the source: half and float both give float
    // kind 2, and mono comes out as colour.
    struct Case {
        const char* name;
        ImgBuffer* (*make)();
        int floatKind, is16;
    };
    const Case cases[] = {
        {"8-bit", [] { return NewGeneric24(16, 16, nullptr); }, 0, 0},
        {"16-bit", [] { return NewGeneric48(16, 16, nullptr); }, 0, 1},
        {"half", [] { return NewGenericHalf(16, 16, 1.0f, nullptr); }, 2, 0},
        {"float", [] { return NewGenericFloat(16, 16, 2.0f, nullptr); }, 2, 0},
        {"mono 16-bit", [] { return NewMono48(16, 16, nullptr); }, 0, 1},
    };
    for (const Case& c : cases)
        for (bool whole : {true, false}) {
            FramePrepSettings s = Neutral(16, 16, kLanczos2);
            // Half of the frame around the centre covers 4 to 12 in each direction. The output
            // still reports the full width of 16; it is then a capsule, recognised by a non-null
            // Source, whose rectangle tells which part has pixels.
            if (!whole) s.region[2] = s.region[3] = 0.5;
            ImgBuffer* src = c.make();
            PrepWarp w;
            w.Setup(s, 0, 16, 16, 0);
            ASSERT_EQ(w.ComputeRegions(), 0);
            ImgBuffer* out = Warp(w, src);
            EXPECT_EQ(out->Width(), 16) << c.name;
            EXPECT_EQ(out->IsMono(), 0) << c.name;
            EXPECT_EQ(out->FloatKind(), c.floatKind) << c.name;
            EXPECT_EQ(out->Is16Bit(), c.is16) << c.name;
            EXPECT_EQ(out->Source() != nullptr, !whole) << c.name;
            ImgRect r;
            out->FullRect(&r);
            EXPECT_EQ(r.x0, whole ? 0 : 4) << c.name;
            EXPECT_EQ(r.x1, whole ? 16 : 12) << c.name;
            if (c.floatKind) {
                // The float case uses a scale of 2.0, so an output that always took 1.0 would fail
                // here.
                EXPECT_EQ(out->ValueScale(), src->ValueScale()) << c.name;
            }
            out->Release();
            src->Release();
        }
}

// Sources of one pixel, one row or one column, magnified and turned: every filter on both
// paths gives finite values within the source's range, and a 1 x 1 source its own colour.
TEST_F(PrepWarpJobTest, TinySources) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}};
    for (const auto& sz : sizes)
        for (bool floating : {false, true})
            for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell}) {
                const int sw = sz[0], sh = sz[1];
                FramePrepSettings s = Neutral(sw, sh, filter);
                // The 9 x 9 canvas is much larger than the sources, so the kernels reach past the
                // image on both sides at once and most of their taps are clamped to the edge.
                s.outputWidth = 9;
                s.outputHeight = 9;
                s.outputAspect = double(sw) / sh;
                s.field[0].rotation = 0.3;
                // A scale below 1 draws the source border inside the output, at about 0.8 of the
                // half width, so background pixels appear as well.
                s.field[0].scale = 0.8;
                ImgBuffer* src = floating ? RandomFloat(sw, sh, 5, false) : Random48(sw, sh, 5, true);
                PrepWarp w;
                w.Setup(s, 0, sw, sh, 0);
                ASSERT_EQ(w.ComputeRegions(), 0) << sw << "x" << sh;
                ImgBuffer* out = Warp(w, src);
                std::vector<float> one(3), row(27);
                src->ReadRowFloat(0, 0, 1, one.data());
                int inside = 0;
                for (int y = 0; y < 9; ++y) {
                    out->ReadRowFloat(0, y, 9, row.data());
                    for (int x = 0; x < 9; ++x) {
                        const float* v = row.data() + 3 * x;
                        for (int k = 0; k < 3; ++k) {
                            ASSERT_TRUE(std::isfinite(v[k]));
                            // Lanczos weights have negative lobes, so a weighted sum of positive
                            // colours can fall below zero; the output still has to be at least 0.
                            EXPECT_GE(v[k], 0.0f);
                        }
                        // Unmapped pixels are black, and the random sources are practically never
                        // black in all three channels, so black serves as the mark for outside.
                        if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;  // outside
                        ++inside;
                        if (sw * sh != 1) continue;
                        for (int k = 0; k < 3; ++k) {
                            // A 1 x 1 source repeats its one pixel under each tap, so weights that
                            // sum to one must return that colour. For 16-bit output the limit is a
                            // little over half a step, which leaves room for rounding.
                            EXPECT_NEAR(v[k], one[size_t(k)], floating ? 1e-5 : 0.6 / 65535)
                                << filter << " " << x << "," << y;
                        }
                    }
                }
                // Without this, an output that missed the source completely would skip the colour
                // checks and pass.
                EXPECT_GT(inside, 0) << sw << "x" << sh << " " << filter;
                out->Release();
                src->Release();
            }
}

TEST_F(PrepWarpJobTest, HostileSettingsGiveABlankCanvas) {
    FramePrepSettings s = Neutral(32, 16, kLanczos3);
    // A NaN field of view makes the warp degenerate, so ComputeRegions reports nothing to produce.
    // Run is called all the same and has to return a usable black image, not null.
    s.field[0].angle = std::nan("");
    ImgBuffer* src = Random48(32, 16, 6, false);
    PrepWarp w;
    w.Setup(s, 0, 32, 16, 0);
    EXPECT_EQ(w.ComputeRegions(), 1);
    PrepWarpJob job;
    job.Init(w, src, 0);  // owned: released with the job
    ImgBuffer* out = job.Run(1);
    ASSERT_NE(out, nullptr);
    // The row starts at 1 so that the zeros must come from the read.
    std::vector<uint16_t> row(size_t(out->Width()) * 4, 1);
    for (int y = 0; y < out->Height(); ++y) {
        out->ReadRow16Rgba(0, y, out->Width(), row.data());
        for (int x = 0; x < out->Width(); ++x) EXPECT_EQ(row[size_t(4 * x)], 0);
    }
    out->Release();
    // Init was given 0, so this also releases src; a separate src->Release() in this test would
    // release it twice.
    job.Release();
}

// A lens, padding and a turned view over a 16-bit source with a mask.
FramePrepSettings Turned(int filter) {
    FramePrepSettings s = Neutral(96, 64, filter);
    // Lens, pads and view together keep the warp from folding into an identity, so the samples
    // fall between pixels and the filters really have to interpolate.
    s.lensCoef1 = 0.03;
    s.padding[0] = s.padding[1] = 0.05;
    s.field[0].shift[0] = 0.05;
    s.field[0].rotation = 0.15;
    s.field[0].scale = 1.2;
    // This requests an alpha plane, so the output has a mask even when the source has none, and
    // Bytes then compares where the warp hit the source.
    s.attr64 = 1;
    return s;
}

// Bilinear against a plain reading of the source rows at the warp's own positions.
TEST_F(PrepWarpJobTest, BilinearMatchesAPlainReference) {
    for (bool floating : {false, true}) {
        ImgBuffer* src = floating ? RandomFloat(96, 64, 9, false) : Random48(96, 64, 9, false);
        PrepWarp w;
        w.Setup(Turned(kBilinear), 0, 96, 64, 0);
        ASSERT_EQ(w.ComputeRegions(), 0);
        ImgBuffer* out = Warp(w, src);
        int checked = 0;
        for (int y = 0; y < w.Ho; y += 5)
            for (int x = 0; x < w.Wo; x += 3) {
                double p[2];
                // Each output pixel has to map to a position, also in the padding; whether that
                // position lies in the source is decided afterwards.
                ASSERT_EQ(w.MapOutputPixel(x, y, p), 1);
                const int c = int(std::floor(p[0])), r = int(std::floor(p[1]));
                // Bilinear reads a 2 x 2 block. Blocks that touch the border are left out because
                // the plain formula below knows nothing of edge handling.
                if (c < 0 || r < 0 || c + 1 >= 96 || r + 1 >= 64) continue;
                const double fx = p[0] - c, fy = p[1] - r;
                // Each array holds two neighbouring pixels of one row: entries 0 to 2 are column c
                // and 3 to 5 are column c + 1.
                float a[6], b[6], got[3];
                src->ReadRowFloat(c, r, 2, a);
                src->ReadRowFloat(c, r + 1, 2, b);
                out->ReadRowFloat(x, y, 1, got);
                for (int k = 0; k < 3; ++k) {
                    // With fx = 0.25 and fy = 0.5 the four weights are 0.375 and 0.125 in the
                    // upper row and the same in the lower, which sum to 1.
                    const double want =
                        (a[k] * (1 - fx) + a[3 + k] * fx) * (1 - fy) + (b[k] * (1 - fx) + b[3 + k] * fx) * fy;
                    // Rounding to 16 bits costs up to half a step; the extra 0.01 covers the float
                    // arithmetic.
                    EXPECT_NEAR(got[k], want, floating ? 1e-5 : 0.51 / 65535) << x << "," << y;
                }
                ++checked;
            }
        // Guards against the skip above removing nearly all pixels and leaving the test empty.
        EXPECT_GT(checked, 200);
        out->Release();
        src->Release();
    }
}

// Lens and padding only: the whole padded frame with the source inside its pads; redistort
// with a neutral lens: the padding cut away again.
TEST_F(PrepWarpJobTest, LensOnlyAndRedistortModes) {
    ImgBuffer* src = Random48(40, 20, 10, false);
    FramePrepSettings s = Neutral(40, 20, kLanczos3);
    // The pads give 0.25 * 40 = 10 columns on the left and 0.5 * 20 = 10 rows at the bottom, so
    // the output is 50 x 30.
    s.padding[0] = 0.25;
    s.padding[3] = 0.5;
    s.field[0].scale = 3;  // ignored with lens and padding only
    PrepWarp w;
    w.Setup(s, 0, 40, 20, PrepWarp::kLensOnly);
    ASSERT_EQ(w.ComputeRegions(), 0);
    ImgBuffer* padded = Warp(w, src);
    ASSERT_EQ(padded->Width(), 50);
    ASSERT_EQ(padded->Height(), 30);
    EXPECT_EQ(padded->Source(), nullptr);
    uint16_t a[4], b[4];
    for (int y : {0, 7, 19})
        for (int x : {0, 13, 39}) {
            src->ReadRow16Rgba(x, y, 1, a);
            // Source column x sits at x + 10, and rows keep their number because nothing is added
            // at the top. The shift is a whole number of pixels, so Lanczos 3 copies exactly and
            // the comparison can ask for equality.
            padded->ReadRow16Rgba(x + 10, y, 1, b);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]) << x << "," << y;
        }
    // This is source position (-8, 25): eight columns left of the image and six rows below its
    // last row, 19.
    padded->ReadRow16Rgba(2, 25, 1, b);
    EXPECT_EQ(b[0], 0);  // in the padding, beyond the kernel's reach

    FramePrepSettings r = Neutral(50, 30, kBilinear);
    // The same pad fractions now describe what the input already contains: 50 / 1.25 = 40 and 30 /
    // 1.5 = 20. The aspect 2.0 is that of the 40 x 20 frame inside.
    r.paddingMode = 1;
    r.padding[0] = 0.25;
    r.padding[3] = 0.5;
    r.outputAspect = 2.0;
    PrepWarp back;
    back.Setup(r, 0, 50, 30, 0);
    ASSERT_EQ(back.W, 40);
    ASSERT_EQ(back.H, 20);
    ASSERT_EQ(back.ComputeRegions(), 0);
    // The padded image is borrowed as the source here, so it may be released only after this run.
    ImgBuffer* cut = Warp(back, padded);
    ASSERT_EQ(cut->Width(), 40);
    ASSERT_EQ(cut->Height(), 20);
    for (int y : {0, 7, 19})
        for (int x : {0, 13, 39}) {
            src->ReadRow16Rgba(x, y, 1, a);
            // The pad offset is again a whole number of pixels, so going there and back must
            // return the original values and not merely close ones.
            cut->ReadRow16Rgba(x, y, 1, b);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]) << x << "," << y;
        }
    cut->Release();
    padded->Release();
    src->Release();
}

TEST_F(PrepWarpJobTest, ParallelRowsGiveTheSerialBytes) {
    // Shared by the passes of the loop and kept to the end of the process, so no pass has to start
    // or stop workers.
    static ParallelServer* server = new ParallelServer(3);  // never stopped
    for (bool floating : {false, true})
        for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell}) {
            ImgBuffer* src = floating ? RandomFloat(96, 64, 7, true) : Random48(96, 64, 7, true);
            PrepWarp w;
            w.Setup(Turned(filter), 0, 96, 64, 0);
            ASSERT_EQ(w.ComputeRegions(), 0);
            // Both runs share one warp and one source, so any difference must come from how the
            // rows are divided. Rows that depended on a neighbour or on shared scratch memory
            // would show up here.
            ImgBuffer* serial = Warp(w, src, 0);
            ImgBuffer* parallel = Warp(w, src, 1, server);
            EXPECT_EQ(Bytes(serial), Bytes(parallel)) << filter;
            serial->Release();
            parallel->Release();
            src->Release();
        }
}

// The tables are stored for the kernel the feature word picks, so they are rebuilt with
// it; every set stays reachable, also once other tests put their own in place.
void UseFeatures(const CpuidSource* source) {
    static auto* kept = new std::vector<const void*>;  // never destroyed: still reachable at exit
    // The lambda reads the global table pointers each time it is called, so the call before the
    // rebuild records the old tables and the call after it the new ones.
    const auto keep = [] {
        kept->insert(kept->end(), {SubpixLanczos2I16, SubpixLanczos2F, SubpixLanczos3I16, SubpixLanczos3F,
                                   SubpixMitchellI16, SubpixMitchellF, SubpixBilinearF});
    };
    keep();
    // The order matters: the source decides what detection sees, and detection decides the layout
    // of the tables. Rebuilding before detection would pair tables for one kernel with the other
    // kernel. A null source is used at the end of the tests to go back to the real processor.
    SetCpuidSourceForTesting(source);
    DetectCpuFeatures();
    BuildSubpixKernelTables();
    keep();
}

TEST_F(PrepWarpJobTest, Avx2KernelsGiveTheBaselineBytes) {
    // The check below must see the real processor, not a setting left by an earlier test: forcing
    // the kernels on without AVX2 would execute instructions the machine lacks.
    forcedavx2::Restore();
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2 here";
    std::vector<uint8_t> base[4], fast[4];
    ImgBuffer* src = Random48(96, 64, 8, true);
    for (bool on : {false, true}) {
        forcedavx2::Avx2On() = on;
        UseFeatures(&forcedavx2::kSource);
        // If the switch had no effect, both passes would run the same kernels and agree without
        // proving anything.
        ASSERT_EQ((CpuFeatures() & kCpuAvx2) != 0, on);
        for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell}) {
            PrepWarp w;
            w.Setup(Turned(filter), 0, 96, 64, 0);
            ASSERT_EQ(w.ComputeRegions(), 0);
            ImgBuffer* out = Warp(w, src);
            (on ? fast : base)[filter] = Bytes(out);
            out->Release();
        }
    }
    // The real features and matching tables are put back before the comparisons, so a mismatch
    // does not leave later tests on the forced setting.
    UseFeatures(nullptr);
    for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell}) EXPECT_EQ(fast[filter], base[filter]) << filter;
    src->Release();
}

// The float row kernels against the scalar samplers: float sources read in place (with and
// without a mask) and half sources through the converted plane, serial and on workers, with
// negative, -0, NaN and infinite colours, on a frame wide enough for whole groups and one
// narrower than the 6 x 6 support.
TEST_F(PrepWarpJobTest, Avx2FloatRowsGiveTheBaselineBytes) {
    forcedavx2::Restore();
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2 here";
    static ParallelServer* server = new ParallelServer(3);  // never stopped
    struct Case {
        int w, h;
        bool half, mask;
    };
    // A width of 97 is one more than a multiple of eight, so whole groups are followed by a single
    // leftover pixel. The 5 x 9 frame is narrower than six taps, so each Lanczos 3 row needs
    // clamping.
    const Case cases[] = {{97, 64, false, true}, {97, 64, false, false}, {97, 64, true, true}, {5, 9, false, true}};
    for (const Case& c : cases) {
        // Restarting the generator for each case gives the two 97 x 64 float cases the same
        // colours, with the mask as their only difference.
        std::mt19937 g(11);
        std::uniform_real_distribution<float> u(-0.25f, 2.0f);
        ImgBuffer* src = c.half ? NewGenericHalf(c.w, c.h, 1.0f, nullptr) : NewGenericFloat(c.w, c.h, 1.0f, nullptr);
        if (c.mask) src->AllocMask(1);
        std::vector<float> row(size_t(c.w) * 3);
        std::vector<uint8_t> m(static_cast<size_t>(c.w));
        const float specials[] = {-0.0f, NAN, INFINITY, -1.0f};
        for (int y = 0; y < c.h; ++y) {
            for (auto& v : row) v = u(g);
            // One special value goes into rows 3, 10, 17 and so on, cycling through the list, at
            // pixel y % w and channel y % 3. Row 10, for example, gets NaN in channel 1 of pixel
            // 10, which is entry 31. The 9-row frame reaches just row 3 and so contains only the
            // -0.
            if (y % 7 == 3) row[size_t(3 * (y % c.w) + y % 3)] = specials[y / 7 % 4];
            src->WriteRowFloat(0, y, c.w, row.data());
            // The values are drawn even when there is no mask to write, which keeps the generator
            // in step between the masked and the unmasked case.
            for (auto& v : m) v = uint8_t(g());
            if (c.mask) src->WriteMaskRow(0, y, c.w, m.data());
        }
        std::vector<uint8_t> base[4][2], fast[4][2];
        for (bool on : {false, true}) {
            forcedavx2::Avx2On() = on;
            UseFeatures(&forcedavx2::kSource);
            for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell})
                for (int parallel : {0, 1}) {
                    FramePrepSettings s = Turned(filter);
                    // Turned assumes a 96 x 64 frame, so the aspects are set again for the real
                    // size; otherwise the pixels would not be square.
                    s.inputAspect = s.outputAspect = double(c.w) / c.h;
                    PrepWarp w;
                    w.Setup(s, 0, c.w, c.h, 0);
                    ASSERT_EQ(w.ComputeRegions(), 0);
                    ImgBuffer* out = Warp(w, src, parallel, server);
                    (on ? fast : base)[filter][parallel] = Bytes(out);
                    out->Release();
                }
        }
        UseFeatures(nullptr);
        for (int filter : {kBilinear, kLanczos2, kLanczos3, kMitchell})
            for (int parallel : {0, 1})
                EXPECT_EQ(fast[filter][parallel], base[filter][parallel])
                    << c.w << "x" << c.h << (c.half ? " half" : "") << (c.mask ? " mask" : "") << " filter " << filter
                    << " parallel " << parallel;
        src->Release();
    }
}

}  // namespace
