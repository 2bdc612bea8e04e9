/*
 * Compares the cache's plain, linear and kernel-filtered patches of a frame with slow per-pixel
 * references. A test usually makes two equal images: one is served through the cache, the other
 * stays as a reference and is released by the test. Reference helpers clamp coordinates at the
 * frame edge, repeat the integer rounding step by step, and read the kernel weights from the same
 * global tables that the cases name. Those tables depend on the processor feature word, so the
 * fixture switches both together and puts them back afterwards. Patches handed out by the samplers
 * are freed by the test.
 */
#include "shot/views/samplepatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/imgbuffer.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "shot/sources/shotcache.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/forcedavx2.h"

using frameviewfixture::Colour16;
using frameviewfixture::FrameViewTest;

namespace {

// The override is lifted before the feature word is read, so the answer describes the processor
// and not a setting forced earlier. As a side effect no override is in force afterwards.
bool MachineHasAvx2() {
    forcedavx2::Restore();
    return (CpuFeatures() & kCpuAvx2) != 0;
}

// The kernel tables as built for one feature word; each layout is built once (tables are
// never freed) and kept reachable here.
struct TableSet {
    const int16_t *lanczos2, *lanczos3, *mitchell;
    const float *lanczos2F, *lanczos3F, *mitchellF, *bilinearF;
};
// Slot 1 holds the AVX2 layout and slot 0 the baseline one.
TableSet gTables[2];
// A slot's pointers are null until its flag is set, so the flag must be checked before the slot is
// installed.
bool gBuilt[2] = {false, false};

// Installs the tables of one layout, building them on first use. The build call takes no layout
// argument, so the feature word must already agree with the flag passed here. A mismatch on the
// first call would store the wrong layout in the slot for the rest of the run.
void UseTables(bool avx2) {
    TableSet& t = gTables[avx2 ? 1 : 0];
    if (!gBuilt[avx2 ? 1 : 0]) {
        BuildSubpixKernelTables();
        t = {SubpixLanczos2I16, SubpixLanczos3I16, SubpixMitchellI16, SubpixLanczos2F,
             SubpixLanczos3F,   SubpixMitchellF,   SubpixBilinearF};
        gBuilt[avx2 ? 1 : 0] = true;
    }
    // On a first call these assignments change nothing, because the build has just set the same
    // globals. On later calls they switch back to a layout built earlier without allocating again.
    SubpixLanczos2I16 = t.lanczos2;
    SubpixLanczos3I16 = t.lanczos3;
    SubpixMitchellI16 = t.mitchell;
    SubpixLanczos2F = t.lanczos2F;
    SubpixLanczos3F = t.lanczos3F;
    SubpixMitchellF = t.mitchellF;
    SubpixBilinearF = t.bilinearF;
}

// The feature word with or without AVX2, and the kernel tables laid out for it.
void ForceAvx2(bool on) {
    // The feature word goes first because a table build started by the next call depends on it.
    forcedavx2::Force(on);
    UseTables(on);
}

struct Pixel {
    uint16_t c[4];
    // All eight bytes count, so the fourth channel must match as well as the three colours.
    bool operator==(const Pixel& o) const { return std::memcmp(c, o.c, sizeof c) == 0; }
};

// Lets a failed comparison print the channel values. It sits in the same namespace as the type so
// that the test library finds it by argument lookup.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.c[0] << ", " << p.c[1] << ", " << p.c[2] << ", " << p.c[3] << ")";
}

// Pixel (x, y) of the patch's rectangle.
Pixel At(const SamplePatch& patch, int x, int y) {
    Pixel p;
    // Rows are stride pixels apart, not width, and the rectangle's corner may lie inside the
    // buffer. With first 39, stride 12 and corner (3, 3), pixel (4, 3) is pixel 40, which starts
    // at the 160th 16-bit value. The coordinates must lie within the rectangle, as nothing here
    // checks them.
    std::memcpy(
        p.c, patch.pixels + 4 * (size_t(patch.first) + size_t(y - patch.rect.y0) * patch.stride + (x - patch.rect.x0)),
        8);
    return p;
}

// Source pixel (x, y) clamped to the frame.
Pixel Source(ImgBuffer& ref, int x, int y) {
    // In a 7-pixel row, x = -1 reads column 0 and x = 7 reads column 6. The kernel and linear
    // references rely on this for taps beyond the edge.
    x = std::clamp(x, 0, ref.Width() - 1);
    y = std::clamp(y, 0, ref.Height() - 1);
    Pixel p{};
    ref.ReadRow16Rgba(x, y, 1, p.c);
    // Patches are expected to hold 0 in the fourth channel, so whatever the read put there is
    // dropped before comparing.
    p.c[3] = 0;
    return p;
}

// Integer blend with the result rounded down. The factor must be 4 or 8, since the shift stands in
// for a division by it. With p = 100, q = 103, j = 1 and s = 4 the sum is 300 + 103 = 403, and 403
// >> 2 gives 100.
uint16_t Lerp(uint16_t p, uint16_t q, int j, int s) {
    const int shift = s == 8 ? 3 : 2;
    return uint16_t(((s - j) * p + j * q) >> shift);
}

Pixel LerpPixel(const Pixel& p, const Pixel& q, int j, int s) {
    // At phase 0 the pixel is passed through whole; otherwise the fourth channel comes out as 0.
    if (j == 0) return p;
    Pixel out{};
    for (int c = 0; c < 3; ++c) out.c[c] = Lerp(p.c[c], q.c[c], j, s);
    return out;
}

// The linear sample at magnified (X, Y): down the columns first, then across.
Pixel LinearRef(ImgBuffer& ref, int X, int Y, int s) {
    // Splits each coordinate into a source cell and a phase within it. X = 13 at factor 4 is
    // column 3, phase 1, a quarter of the way to column 4.
    const int k = X / s, j = X % s, m = Y / s, i = Y % s;
    const Pixel left = LerpPixel(Source(ref, k, m), Source(ref, k, m + 1), i, s);
    const Pixel right = LerpPixel(Source(ref, k + 1, m), Source(ref, k + 1, m + 1), i, s);
    // Each blend rounds down, so blending across first could differ by one from this order. Exact
    // comparison needs the same order as the sampler.
    return LerpPixel(left, right, j, s);
}

// The table's weights of a phase in natural tap order.
std::vector<int> NaturalWeights(const int16_t* table, int stride, int px, int py) {
    // A table holds 64 x 64 phases, rows of py first, with stride weights each. Phases px = 16 and
    // py = 32 start at entry 32 * 64 + 16 = 2064.
    const int16_t* w = table + size_t(py * 64 + px) * stride;
    std::vector<int> out(w, w + stride);
    // The AVX2 layout is already in natural order, so the copy is returned as it stands. This test
    // reads the current feature word, which must be the one the table was built for.
    if (CpuFeatures() & kCpuAvx2) return out;
    for (int g = 0; g + 8 <= stride; g += 8)
        for (int i = 0; i < 4; ++i) {
            // The baseline layout keeps the four even taps of a group of eight first and then the
            // four odd ones. Stored positions 0 to 7 therefore hold taps 0, 2, 4, 6, 1, 3, 5, 7,
            // and the loop interleaves them again.
            out[size_t(g + 2 * i)] = w[g + i];
            out[size_t(g + 2 * i + 1)] = w[g + 4 + i];
        }
    return out;
}

// The kernel sample at magnified (X, Y) with n x n taps, edge pixels repeated.
Pixel KernelRef(ImgBuffer& ref, int X, int Y, int s, const int16_t* table, int n) {
    // The first tap lies one column before the cell for four taps and two before it for six. For
    // cell 3 that means columns 2 to 5 or 1 to 6.
    const int stride = n == 4 ? kSubpix4Stride : kSubpix6Stride, o = n == 4 ? -1 : -2;
    const int k = X / s, m = Y / s;
    // Converts the phase from steps of the magnification to 64ths. X = 13 at factor 8 has phase 5,
    // which becomes 40; at factor 4 it has phase 1, which becomes 16.
    const std::vector<int> w = NaturalWeights(table, stride, (X % s) * 64 / s, (Y % s) * 64 / s);
    Pixel out{};
    for (int c = 0; c < 3; ++c) {
        int32_t sum = 0;
        // Weights run along a row of taps first, so tap (tx, ty) has index ty * n + tx.
        for (int ty = 0; ty < n; ++ty)
            for (int tx = 0; tx < n; ++tx)
                sum += (int32_t(Source(ref, k + o + tx, m + o + ty).c[c]) - 32768) * w[size_t(ty * n + tx)];
        // Samples are summed around 32768, and a weight of 16384 counts as one. A lone sample of
        // 40000 enters as 7232, comes back from the shift as 7232 and ends as 40000. Negative
        // weights can push the sum out of range, so it is clamped before the offset returns.
        out.c[c] = uint16_t(std::clamp(sum >> 14, -32768, 32767) + 32768);
    }
    return out;
}

using Sampler = RectRgba16* (ShotCache::*)(int, const ImgRect&, int, int, int, RectRgba16*);

struct KernelCase {
    const char* name;
    Sampler sampler;
    // Points at the global table pointer and not at the table, so each use sees the layout
    // installed last.
    const int16_t* const* table;
    // Taps along one axis; the kernel uses the square of this.
    int taps;
};

const KernelCase kKernels[] = {
    {"Lanczos2", &ShotCache::SampleLanczos2, &SubpixLanczos2I16, 4},
    {"Mitchell", &ShotCache::SampleMitchell, &SubpixMitchellI16, 4},
    {"Lanczos3", &ShotCache::SampleLanczos3, &SubpixLanczos3I16, 6},
};

struct SamplePatchTest : FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        // Must come before forcing, because the query itself removes an override.
        avx2 = MachineHasAvx2();
        ForceAvx2(avx2);
    }
    void TearDown() override {
        // The order matches forcing: the feature word first, then its tables. The slot was filled
        // in SetUp, so nothing is built here, and a later test finds matching state even after a
        // switch to the baseline.
        forcedavx2::Restore();
        UseTables(avx2);
        FrameViewTest::TearDown();
    }
    bool avx2 = false;
};

}  // namespace

TEST_F(SamplePatchTest, UnmagnifiedRowsOfARectangle) {
    ImgBuffer* ref = Colour16(9, 6);
    ShotCache& cache = Serve(Colour16(9, 6), 1);
    const ImgRect rect{2, 1, 7, 5};
    for (int frame : {2, 3}) {
        SamplePatch* patch = cache.GetRGBA16Rows(frame, &rect);
        // The rectangle is 5 pixels wide, and rows are padded to a multiple of 4, giving 8.
        EXPECT_EQ(patch->stride, 8);
        EXPECT_EQ(patch->first, 0);
        // These two give the size of the whole frame, not of the rectangle.
        EXPECT_EQ(patch->a, 9);
        EXPECT_EQ(patch->b, 6);
        for (int y = 1; y < 5; ++y)
            for (int x = 2; x < 7; ++x) {
                Pixel expected = Source(*ref, x, y);
                // Rows whose parity differs from the frame number are averages of the rows above
                // and below, rounded down. In frame 2, row 1 is the mean of rows 0 and 2; in frame
                // 3 it is read directly.
                if ((y & 1) != (frame & 1)) {
                    const Pixel a = Source(*ref, x, y - 1), b = Source(*ref, x, y + 1);
                    for (int c = 0; c < 3; ++c) expected.c[c] = uint16_t((a.c[c] + b.c[c]) >> 1);
                }
                EXPECT_EQ(At(*patch, x, y), expected) << frame << " " << x << "," << y;
            }
        FreeSamplePatch(patch);
    }
    ref->Release();
}

TEST_F(SamplePatchTest, WholeFramePatchThroughTheScene) {
    ImgBuffer* ref = Colour16(7, 5);
    Serve(Colour16(7, 5));
    struct Case {
        int mode, frame;
    };
    // Progressive, then both fields of a field-separated shot.
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{1, 3}}) {
        scene->SetI(c.mode, tables::kShots, s, 6);
        SamplePatch* patch = GetFramePatch(*scene, s, c.frame);
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->width, 7);
        EXPECT_EQ(patch->height, 5);
        EXPECT_EQ(patch->stride, 8);
        EXPECT_EQ(patch->first, 0);
        // Counted in pixels with padding: stride 8 times 5 rows.
        EXPECT_EQ(patch->count, 40);
        EXPECT_EQ(patch->a, 7);
        EXPECT_EQ(patch->b, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                Pixel expected = Source(*ref, x, y);
                if (c.mode != 0 && (y & 1) != (c.frame & 1)) {
                    // At the border the clamped read repeats the edge row. In frame 3, row 0 is
                    // the mean of row 0 itself and row 1.
                    const Pixel a = Source(*ref, x, y - 1), b = Source(*ref, x, y + 1);
                    for (int k = 0; k < 3; ++k) expected.c[k] = uint16_t((a.c[k] + b.c[k]) >> 1);
                }
                EXPECT_EQ(At(*patch, x, y), expected) << c.mode << " " << c.frame << " " << x << "," << y;
            }
        FreeFramePatch(patch);
    }
    // The scene has no shots with these numbers, so a null patch is expected.
    for (int bad : {-1, 1}) EXPECT_EQ(GetFramePatch(*scene, bad, 0), nullptr) << bad;
    FreeFramePatch(nullptr);
    ref->Release();
}

TEST_F(SamplePatchTest, LinearAreasAndOffsets) {
    ImgBuffer* ref = Colour16(6, 5);
    ShotCache& cache = Serve(Colour16(6, 5));

    SamplePatch* four = cache.SampleLinear4(0, ImgRect{0, 0, 5, 5}, 4, 6, 5, nullptr);
    EXPECT_EQ(four->a, 5);
    EXPECT_EQ(four->b, 5);
    EXPECT_EQ(four->stride, 8);
    EXPECT_EQ(four->first, 0);
    EXPECT_EQ(four->width, 5);
    EXPECT_EQ(four->height, 5);
    const Pixel p = Source(*ref, 0, 0), q = Source(*ref, 1, 0);
    Pixel half{};
    for (int c = 0; c < 3; ++c) half.c[c] = uint16_t((p.c[c] + q.c[c]) >> 1);
    // Column 2 at factor 4 lies halfway between source columns 0 and 1, so the blend reduces to a
    // plain mean.
    EXPECT_EQ(At(*four, 2, 0), half);

    SamplePatch* eight = cache.SampleLinear8(0, ImgRect{3, 3, 4, 4}, 8, 6, 5, nullptr);
    // Even a single pixel is stored as part of its whole cell: 8 columns plus the closing one make
    // 9, padded to a stride of 12. The offset then leads to row 3, column 3 of that area.
    EXPECT_EQ(eight->a, 9);
    EXPECT_EQ(eight->b, 9);
    EXPECT_EQ(eight->stride, 12);
    EXPECT_EQ(eight->first, 3 + 3 * 12);
    EXPECT_EQ(At(*eight, 3, 3), LinearRef(*ref, 3, 3, 8));
    FreeSamplePatch(four);
    FreeSamplePatch(eight);

    // Every pixel of rectangles up to the last column and row, at both factors, against the
    // per-pixel rule; a width below 1 takes the shot's image size.
    for (int s : {4, 8}) {
        // The last column and row fall exactly on the last source samples. At factor 4 the
        // rectangle ends at x = 20, source column 5, and at y = 16, source row 4.
        const ImgRect rect{s / 2 + 1, 1, 5 * s + 1, 4 * s + 1};
        SamplePatch* patch =
            s == 4 ? cache.SampleLinear4(0, rect, 4, 0, 0, nullptr) : cache.SampleLinear8(0, rect, 8, 0, 0, nullptr);
        for (int y = rect.y0; y < rect.y1; ++y)
            for (int x = rect.x0; x < rect.x1; ++x)
                ASSERT_EQ(At(*patch, x, y), LinearRef(*ref, x, y, s)) << s << " " << x << "," << y;
        // Source pixels copied whole keep their fourth channel; it reads 0 here as the rows' reads
        // leave it, and so do interpolated pixels.
        FreeSamplePatch(patch);
    }
    ref->Release();
}

TEST_F(SamplePatchTest, KernelSamplersAgainstTheTapSums) {
    ImgBuffer* ref = Colour16(7, 6);
    ShotCache& cache = Serve(Colour16(7, 6));
    for (const KernelCase& kc : kKernels)
        for (int s : {4, 8}) {
            // The whole magnified frame: the left and top cells take their outer taps from
            // column and row 0.
            const ImgRect rect{0, 0, 7 * s, 6 * s};
            SamplePatch* patch = (cache.*kc.sampler)(0, rect, s, 7, 6, nullptr);
            EXPECT_EQ(patch->stride, (7 * s + 3) / 4 * 4);
            EXPECT_EQ(patch->first, 0);
            for (int y = 0; y < rect.y1; ++y)
                for (int x = 0; x < rect.x1; ++x)
                    ASSERT_EQ(At(*patch, x, y), KernelRef(*ref, x, y, s, *kc.table, kc.taps))
                        << kc.name << " x" << s << " " << x << "," << y;
            // Phase zero of the interpolating kernels is the source pixel itself.
            if (kc.sampler != &ShotCache::SampleMitchell) {
                EXPECT_EQ(At(*patch, 3 * s, 2 * s), Source(*ref, 3, 2)) << kc.name;
            }
            FreeSamplePatch(patch);
        }
    ref->Release();
}

TEST_F(SamplePatchTest, OneCellRectangleWritesAllSixteenPixels) {
    ImgBuffer* ref = Colour16(6, 6);
    ShotCache& cache = Serve(Colour16(6, 6));
    for (const KernelCase& kc : kKernels) {
        // This is cell (2, 3) alone. The six-tap kernel reads rows 1 to 6 for it, and row 6
        // repeats row 5.
        const ImgRect rect{8, 12, 12, 16};
        SamplePatch* patch = (cache.*kc.sampler)(0, rect, 4, 6, 6, nullptr);
        EXPECT_EQ(patch->width, 4);
        EXPECT_EQ(patch->stride, 4);
        for (int y = 12; y < 16; ++y)
            for (int x = 8; x < 12; ++x)
                EXPECT_EQ(At(*patch, x, y), KernelRef(*ref, x, y, 4, *kc.table, kc.taps)) << kc.name;
        FreeSamplePatch(patch);
    }
    ref->Release();
}

TEST_F(SamplePatchTest, CellsOutsideTheFrameStayZeroAndRecordsAreReused) {
    ShotCache& cache = Serve(Colour16(5, 5));
    // Cells -2 and -1 lie outside the frame: not written.
    SamplePatch* patch = cache.SampleLanczos2(0, ImgRect{-8, -8, 8, 8}, 4, 5, 5, nullptr);
    ASSERT_EQ(patch->stride, 16);
    for (int y = -8; y < 8; ++y)
        for (int x = -8; x < 8; ++x) {
            const Pixel p = At(*patch, x, y);
            if (x < 0 || y < 0) {
                EXPECT_EQ(p, Pixel{}) << x << "," << y;
            }
            EXPECT_EQ(p.c[3], 0);
        }
    // A record large enough keeps its buffer, and what the smaller patch leaves is zero.
    uint16_t* buffer = patch->pixels;
    // The count is the buffer's capacity, so it must not shrink when a smaller patch reuses the
    // record.
    const int capacity = patch->count;
    EXPECT_EQ(cache.SampleMitchell(0, ImgRect{0, 0, 3, 3}, 4, 5, 5, patch), patch);
    EXPECT_EQ(patch->pixels, buffer);
    EXPECT_EQ(patch->count, capacity);
    EXPECT_EQ(patch->stride, 4);
    // Pixel 3 of the first row is padding beyond the 3-pixel width; a value left from the earlier
    // patch would show here.
    for (int i = 3; i < 4; ++i) EXPECT_EQ(patch->pixels[4 * i], 0);
    // Too small: a new buffer.
    EXPECT_EQ(cache.SampleLinear8(0, ImgRect{0, 0, 33, 33}, 8, 5, 5, patch), patch);
    EXPECT_GE(patch->count, patch->stride * patch->b);
    EXPECT_EQ(patch->a, 33);
    FreeSamplePatch(patch);
}

TEST_F(SamplePatchTest, SupervisedSamplerByFilterModeAndSize) {
    ShotCache& cache = Serve(Colour16(8, 8));
    const ImgRect rect{5, 6, 19, 17};
    // Modes 1 to 3 choose a kernel, and size 8 gives factor 8 while the other sizes listed give 4.
    // The remaining modes are linear, with sizes 4 and 8.
    const struct {
        int mode, size;
        Sampler sampler;
        int factor;
    } cases[] = {
        {1, 4, &ShotCache::SampleLanczos2, 4}, {1, 8, &ShotCache::SampleLanczos2, 8},
        {2, 3, &ShotCache::SampleLanczos3, 4}, {2, 8, &ShotCache::SampleLanczos3, 8},
        {3, 8, &ShotCache::SampleMitchell, 8}, {3, 0, &ShotCache::SampleMitchell, 4},
        {0, 8, &ShotCache::SampleLinear8, 8},  {0, 4, &ShotCache::SampleLinear4, 4},
        {5, 4, &ShotCache::SampleLinear4, 4},
    };
    for (const auto& c : cases) {
        scene->SetSupvFilterMode(s, c.mode);
        scene->SetSupvFilterSize(s, c.size);
        SamplePatch* got = SampleSupvPatch(*scene, s, 0, rect, 8, 8, nullptr);
        SamplePatch* want = (cache.*c.sampler)(0, rect, c.factor, 8, 8, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->a, want->a) << c.mode << " " << c.size;
        EXPECT_EQ(got->first, want->first);
        // Covers the full stored area including padding, so unused pixels must agree too.
        EXPECT_EQ(std::memcmp(got->pixels, want->pixels, size_t(want->stride) * want->b * 8), 0)
            << c.mode << " " << c.size;
        FreeSamplePatch(got);
        FreeSamplePatch(want);
    }
    // Other settings: the plain rows of the rectangle; a given record is freed.
    scene->SetSupvFilterMode(s, 0);
    scene->SetSupvFilterSize(s, 2);
    SamplePatch* old = cache.SampleLinear4(0, rect, 4, 8, 8, nullptr);
    const ImgRect plainRect{1, 2, 6, 7};
    // The old record must not be freed or read by the test after this call.
    SamplePatch* plain = SampleSupvPatch(*scene, s, 0, plainRect, 8, 8, old);
    EXPECT_EQ(plain->a, 8);
    EXPECT_EQ(plain->width, 5);
    FreeSamplePatch(plain);
    // No such shot exists, so the result is null.
    EXPECT_EQ(SampleSupvPatch(*scene, 4, 0, rect, 8, 8, nullptr), nullptr);
}

TEST_F(SamplePatchTest, Avx2AndBaselineGiveTheSameBytes) {
    // Forcing the AVX2 path on a processor without it would run instructions it cannot execute.
    if (!avx2) GTEST_SKIP() << "no AVX2 on this processor";
    ShotCache& cache = Serve(Colour16(13, 9));
    // Covers the whole frame at factor 8, which at factor 4 also reaches cells past the frame, a
    // rectangle cutting through cells on its sides, and a single pixel.
    const ImgRect rects[] = {{0, 0, 13 * 8, 9 * 8}, {7, 3, 61, 50}, {0, 0, 1, 1}};
    for (const KernelCase& kc : kKernels)
        for (int s : {4, 8})
            for (const ImgRect& rect : rects) {
                ForceAvx2(false);
                SamplePatch* baseline = (cache.*kc.sampler)(0, rect, s, 13, 9, nullptr);
                ForceAvx2(true);
                SamplePatch* twin = (cache.*kc.sampler)(0, rect, s, 13, 9, nullptr);
                ASSERT_EQ(baseline->stride, twin->stride);
                EXPECT_EQ(std::memcmp(baseline->pixels, twin->pixels, size_t(twin->stride) * twin->height * 8), 0)
                    << kc.name << " x" << s << " " << rect.x0;
                FreeSamplePatch(baseline);
                FreeSamplePatch(twin);
            }
}

TEST_F(SamplePatchTest, OddFrameSizes) {
    const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        ImgBuffer* ref = Colour16(w, h);
        ShotCache& cache = Serve(Colour16(w, h));
        for (int s : {4, 8}) {
            // Linear samples end on the last source pixel: 6 columns at factor 4 give 21 magnified
            // columns, and 1 column gives 1.
            const ImgRect linear{0, 0, (w - 1) * s + 1, (h - 1) * s + 1};
            SamplePatch* patch = s == 4 ? cache.SampleLinear4(0, linear, 4, w, h, nullptr)
                                        : cache.SampleLinear8(0, linear, 8, w, h, nullptr);
            EXPECT_EQ(patch->a, (w - 1) * s + 1);
            EXPECT_EQ(At(*patch, linear.x1 - 1, linear.y1 - 1), Source(*ref, w - 1, h - 1));
            FreeSamplePatch(patch);
            for (const KernelCase& kc : kKernels) {
                const ImgRect rect{0, 0, w * s, h * s};
                SamplePatch* k = (cache.*kc.sampler)(0, rect, s, w, h, nullptr);
                for (int y = 0; y < rect.y1; ++y)
                    for (int x = 0; x < rect.x1; ++x)
                        ASSERT_EQ(At(*k, x, y), KernelRef(*ref, x, y, s, *kc.table, kc.taps))
                            << kc.name << " " << w << "x" << h;
                FreeSamplePatch(k);
            }
        }
        // A 1-pixel frame magnifies to that pixel everywhere.
        if (w == 1 && h == 1) {
            SamplePatch* k = cache.SampleLanczos3(0, ImgRect{0, 0, 8, 8}, 8, 1, 1, nullptr);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) EXPECT_EQ(At(*k, x, y), Source(*ref, 0, 0));
            FreeSamplePatch(k);
        }
        scene->SetI(1, tables::kShots, s, 6);  // field-separated: a missing line averages its neighbours
        SamplePatch* rows = cache.GetRGBA16Rows(3, nullptr);
        EXPECT_EQ(rows->width, w);
        EXPECT_EQ(rows->height, h);
        // Row 1 belongs to the odd field of frame 3 and is read unchanged; a one-row frame has no
        // such row.
        if (h > 1) {
            EXPECT_EQ(At(*rows, 0, 1), Source(*ref, 0, 1));
        }
        // The scene is shared by all sizes in the loop, so the setting is put back before the next
        // one.
        scene->SetI(0, tables::kShots, s, 6);
        FreeSamplePatch(rows);
        ref->Release();
    }
}
