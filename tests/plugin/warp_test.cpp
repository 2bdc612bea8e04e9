/*
 * Checks the image warp against two independent yardsticks. The first is the per-pixel definition,
 * made of the lens map's source position, a one-pixel sampler and the store functions; warped
 * output must equal it byte for byte, whichever kernels, bands, row alignment or threads produced
 * it. The second is a plain double-precision sampler written here from the filter formulas, which
 * the definition must meet within a tolerance. Further tests cover the map's shared table of
 * source positions, image edges, rounding and limits, and the refusal of unusable input. The
 * switch for the vector kernels is shared state, so the fixture turns it back on after each test.
 */
#include "plugin/warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin/coefparams.h"
#include "plugin/lensmap.h"
#include "plugin/library/kerneltables.h"
#include "plugin/paramtable.h"
#include "settings/startupvalues.h"

namespace {

using QuarvelinLib::LensMap;

// Labels for failure traces, indexed by the depth code and filter number that the tests loop over.
// Layout has only two codes, 0 for RGB and 1 for RGBA, and is spelled out in place.
constexpr const char* kDepthNames[] = {"8-bit", "16-bit", "float"};
constexpr const char* kFilterNames[] = {"Nearest", "Bilinear", "Lanczos-2", "Lanczos-3", "Mitchell-Netravali"};

// A test image in its own buffer: rows padded, stored bottom-up when `flipped` (negative step).
struct TestImage {
    // The view points into this buffer. Moving an image keeps the pointer good because the
    // vector's storage moves along, but a copy's view would still point at the source image's
    // bytes.
    std::vector<unsigned char> bytes;
    PixelView view;

    // `shift` bytes before the first row set the rows' alignment.
    TestImage(int depthCode, int layout, int w, int h, bool flipped = false, int shift = 0) {
        view.depthCode = depthCode;
        view.layout = layout;
        view.width = w;
        view.height = h;
        // Colour in float has no practical limit, while float alpha stops at 1. The integer
        // formats use the largest value of their type for both.
        view.colourLimit = depthCode == 0 ? 255.0f : depthCode == 1 ? 65535.0f : std::numeric_limits<float>::max();
        view.alphaLimit = depthCode == 2 ? 1.0f : view.colourLimit;
        // Five spare bytes follow each row: a row of 37 RGB pixels at 8 bits takes 111 + 5 = 116
        // bytes. The odd padding also keeps the rows of wider types off their natural alignment.
        const int64_t rowBytes = int64_t(w) * view.PixelBytes() + 5;
        // The fill value marks bytes that nothing has written, so a test can later tell whether a
        // warp went outside its band or into the padding.
        bytes.assign(std::size_t(rowBytes * h + shift), 0xAB);
        view.rowStep = flipped ? -rowBytes : rowBytes;
        // A flipped image has its row 0 last in memory: with 23 rows the base lies 22 row lengths
        // in, and the negative step leads back to the start of the buffer.
        view.base = bytes.data() + shift + (flipped ? (h - 1) * rowBytes : 0);
    }
    int N() const { return view.ComponentCount(); }
    unsigned char* At(int x, int y, int c) { return view.PixelAddress(x, y) + c * view.BytesPerComponent(); }
    double Get(int x, int y, int c) {
        const unsigned char* p = At(x, y, c);
        if (view.depthCode == 0) return *p;
        if (view.depthCode == 1) {
            uint16_t v;
            // Copied bytewise because the row padding can leave a 16-bit or float component at an
            // address not aligned for its type.
            std::memcpy(&v, p, 2);
            return v;
        }
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    // Integer formats drop the fraction and nothing is clamped, so callers pass values that fit
    // the type.
    void Set(int x, int y, int c, double v) {
        unsigned char* p = At(x, y, c);
        if (view.depthCode == 0) {
            *p = uint8_t(v);
        } else if (view.depthCode == 1) {
            const uint16_t s = uint16_t(v);
            std::memcpy(p, &s, 2);
        } else {
            const float f = float(v);
            std::memcpy(p, &f, 4);
        }
    }
    void Random(unsigned seed) {
        // A fixed seed gives the same image on each run, so a failure can be repeated.
        std::mt19937 rng(seed);
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x)
                for (int c = 0; c < N(); ++c) {
                    if (view.depthCode == 0) Set(x, y, c, rng() % 256);
                    if (view.depthCode == 1) Set(x, y, c, rng() % 65536);
                    if (view.depthCode == 2) {
                        // Colour over- and undershoots the unit range; alpha stays inside it.
                        const double lo = c == 3 ? 0.0 : -1.0, hi = c == 3 ? 1.0 : 2.0;
                        Set(x, y, c, std::uniform_real_distribution<double>(lo, hi)(rng));
                    }
                }
    }
    // Reads one value per component: the first three for RGB, four for RGBA.
    void Fill(const double* v) {
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x)
                for (int c = 0; c < N(); ++c) Set(x, y, c, v[c]);
    }
};

// --- an obviously correct sampler, in double, straight from the filter definitions ---

double Lanczos(double t, int a) {
    // The formula would be 0 / 0 at the centre, where its limit is 1. Callers pass the distance
    // from the tap without its sign, and from `a` onwards the filter is cut to 0.
    if (t == 0) return 1;
    if (t >= a) return 0;
    return a * std::sin(M_PI * t) * std::sin(M_PI * t / a) / (M_PI * M_PI * t * t);
}
double Mitchell(double t) {
    // With both parameters at 1/3 the filter gives 8/9 at distance 0, 1/18 at distance 1 and 0
    // from 2 on, so even a sample on a pixel centre is blended with its neighbours.
    const double b = 1.0 / 3, c = 1.0 / 3;
    if (t < 1) return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6;
    if (t < 2)
        return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6;
    return 0;
}

void Reference(TestImage& src, int filter, double x, double y, double* out) {
    const int n = src.N(), w = src.view.width, h = src.view.height;
    for (int c = 0; c < n; ++c) out[c] = 0;
    auto inside = [&](long sx, long sy) { return sx >= 0 && sx < w && sy >= 0 && sy < h; };
    if (filter == 0) {
        // Halves round away from zero: 2.5 picks pixel 3, while -0.5 picks pixel -1, which is
        // outside and leaves the zeros set above.
        const long ix = std::lround(x), iy = std::lround(y);
        if (inside(ix, iy))
            for (int c = 0; c < n; ++c) out[c] = src.Get(ix, iy, c);
        return;
    }
    const long ix = long(std::floor(x)), iy = long(std::floor(y));
    int taps = 2, offset = 0;
    double fx = x - ix, fy = y - iy;
    double (*k)(double) = nullptr;
    if (filter >= 2) {
        // Lanczos-3 reads six taps per axis, from ix - 2 to ix + 3. The other two wide filters
        // read four, from ix - 1 to ix + 2.
        taps = filter == 3 ? 6 : 4;
        offset = filter == 3 ? 2 : 1;
        // The tables hold 64 phases per axis; a position is cut down to its phase.
        fx = std::min(std::floor(64 * fx), 63.0) / 64;
        fy = std::min(std::floor(64 * fy), 63.0) / 64;
        k = filter == 2   ? [](double t) { return Lanczos(t, 2); }
            : filter == 3 ? [](double t) { return Lanczos(t, 3); }
                          : Mitchell;
    }
    auto weight = [&](int r, int c) {
        if (filter == 1) return (r ? fy : 1 - fy) * (c ? fx : 1 - fx);
        return k(std::fabs(c - offset - fx)) * k(std::fabs(r - offset - fy));
    };
    // The weights of the full grid need not sum to exactly 1, so they are first scaled by their
    // total. Only after that does a sum away from 1 mean that taps fell outside the image.
    double full = 0;
    for (int r = 0; r < taps; ++r)
        for (int c = 0; c < taps; ++c) full += weight(r, c);
    double sum = 0;
    for (int r = 0; r < taps; ++r)
        for (int c = 0; c < taps; ++c) {
            const long sx = ix + c - offset, sy = iy + r - offset;
            if (!inside(sx, sy)) continue;
            const double wt = weight(r, c) / full;
            for (int q = 0; q < n; ++q) out[q] += wt * src.Get(sx, sy, q);
            sum += wt;
        }
    // Bilinear weights are not negative, so missing taps can only lower the sum. The wide filters
    // have negative lobes, and losing those can raise it, so they are corrected either way beyond
    // a small tolerance. A sum of 0 or less is left alone, which avoids dividing by it.
    const bool renormalise = filter == 1 ? sum > 0 && sum < 1 : sum > 0 && std::fabs(sum - 1) > 1e-6;
    if (renormalise)
        for (int q = 0; q < n; ++q) out[q] /= sum;
}

double StoreReference(const PixelView& v, double value, int c) {
    const double limit = c == 3 ? v.alphaLimit : v.colourLimit;
    // Float output is limited from above only, so undershoot survives. Integer output is held to
    // its range and rounds halves up: 127.5 becomes 128.
    if (v.depthCode == 2) return std::min(value, limit);
    return std::floor(std::clamp(value, 0.0, limit) + 0.5);
}

// The exact per-pixel definition: the lens at float positions, the one-pixel sampler, the store.
void StoreExact(const PixelView& dst, unsigned char* o, const float* v, int n) {
    for (int c = 0; c < n; ++c) {
        // Component 3 is alpha and has a limit of its own. An RGB pixel has no such component, so
        // the colour limit applies to all of it.
        const float limit = c == 3 ? dst.alphaLimit : dst.colourLimit;
        if (dst.depthCode == 0) o[c] = StoreComponent8(v[c], limit);
        if (dst.depthCode == 1) {
            const uint16_t s = StoreComponent16(v[c], limit);
            std::memcpy(o + 2 * c, &s, 2);
        }
        if (dst.depthCode == 2) {
            const float f = StoreComponentFloat(v[c], limit);
            std::memcpy(o + 4 * c, &f, 4);
        }
    }
}

// Runs the library's own one-pixel sampler for the source's depth, and is thus half of the
// definition that StoreExact completes. Only the source's component count is passed on, so `out`
// needs room for up to four floats.
void Sample(const PixelView& src, int filter, double x, double y, float* out) {
    const KernelInfo k = KernelInfoOf(filter);
    const int n = src.ComponentCount(), b = src.BytesPerComponent();
    if (src.depthCode == 0) SampleRow8(src, k, filter, x, y, n, b, n * b, out);
    if (src.depthCode == 1) SampleRow16(src, k, filter, x, y, n, b, n * b, out);
    if (src.depthCode == 2) SampleRowFloat(src, k, filter, x, y, n, b, n * b, out);
}

bool PixelBytesEqual(TestImage& a, TestImage& b, int x, int y) {
    // Only the pixel's own bytes are compared, each found through its own view, so the two images
    // may differ in row order and padding.
    return std::memcmp(a.view.PixelAddress(x, y), b.view.PixelAddress(x, y), a.view.PixelBytes()) == 0;
}

// A radial lens with an off-centre axis and a small vertical term, so that mirrored or swapped
// axes would change the picture. The callers give workflow 0 a source of the distorted size and an
// output of the undistorted size, and workflow 1 the reverse.
LensState Lens(int32_t workflow, ImageSize d, ImageSize u, double c2, double zoom = 1.0) {
    LensState s;
    s.setting = DefaultLensSetting(ModelValue::Radial4);
    s.setting.Set(CoefId::C2, c2);
    s.setting.Set(CoefId::U2, 0.01);
    s.setting.SetCentre(0.03, -0.02);
    s.workflow = WorkflowValue(workflow);
    s.sizes.distortedSize = d;
    s.sizes.undistortedSize = u;
    s.sizes.zoomFactor = zoom;
    return s;
}

class WarpTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureCpuAndKernels(); }
    // A test may end, even by a failed ASSERT, with the vector kernels switched off. The next test
    // must not inherit that.
    void TearDown() override { SetWarpVectorKernelsAllowed(true); }
};

// Every depth, layout and filter through a distorting map whose edge pixels read past the
// source: the fast paths give the per-pixel definition's bytes, with and without the vector
// kernels, in one band or several, and the definition agrees with the double-precision one.
TEST_F(WarpTest, EveryFormatAndFilterMatchesTheDefinition) {
    // The output width of 41 is no multiple of 4 or 8, so rows end in a partial vector group, and
    // 27 rows make the last of the bands of five a short one.
    const int sw = 37, sh = 23, ow = 41, oh = 27;
    const LensMap map(Lens(0, {sw, sh}, {ow, oh}, 0.08, 0.95));
    for (int depth = 0; depth < 3; ++depth)
        for (int layout = 0; layout < 2; ++layout)
            for (int filter = 0; filter < 5; ++filter) {
                SCOPED_TRACE(std::string(kDepthNames[depth]) + (layout ? " RGBA " : " RGB ") + kFilterNames[filter]);
                // Odd filters read a bottom-up source, and the RGBA cases also write a bottom-up
                // output. That is why the images are compared pixel by pixel and not as whole
                // buffers.
                TestImage src(depth, layout, sw, sh, filter % 2 == 1);
                src.Random(depth * 10 + layout * 5 + filter);
                TestImage fast(depth, layout, ow, oh, layout == 1), base(depth, layout, ow, oh),
                    banded(depth, layout, ow, oh);
                SetWarpVectorKernelsAllowed(true);
                ASSERT_TRUE(WarpBand(map, filter, src.view, fast.view, {0, 0, ow, oh}));
                SetWarpVectorKernelsAllowed(false);
                ASSERT_TRUE(WarpBand(map, filter, src.view, base.view, {0, 0, ow, oh}));
                // Rows 0 to 5, 5 to 10 and so on up to 25 to 27, each end excluded. The pieces
                // must join into the bytes of the single band, so nothing may depend on where a
                // band starts.
                for (int y0 = 0; y0 < oh; y0 += 5)
                    ASSERT_TRUE(WarpBand(map, filter, src.view, banded.view, {0, y0, ow, std::min(y0 + 5, oh)}));

                const int n = src.N();
                int mapped = 0;
                for (int y = 0; y < oh; ++y)
                    for (int x = 0; x < ow; ++x) {
                        ASSERT_TRUE(PixelBytesEqual(fast, base, x, y)) << "vector kernels at " << x << "," << y;
                        ASSERT_TRUE(PixelBytesEqual(base, banded, x, y)) << "bands at " << x << "," << y;
                        Vec2 s;
                        ASSERT_TRUE(map.SourceOf(Vec2{float(x), float(y)}, s));
                        // The map answers in double, but the warp samples at float positions.
                        // Without this rounding the definition would be taken at a slightly
                        // different point.
                        const double px = float(s.x), py = float(s.y);
                        float v[4];
                        Sample(src.view, filter, px, py, v);
                        unsigned char want[16];
                        StoreExact(base.view, want, v, n);
                        ASSERT_EQ(std::memcmp(want, base.view.PixelAddress(x, y), base.view.PixelBytes()), 0)
                            << "definition at " << x << "," << y;
                        double ref[4];
                        Reference(src, filter, px, py, ref);
                        for (int c = 0; c < n; ++c) {
                            const double got = base.Get(x, y, c), r = StoreReference(base.view, ref[c], c);
                            // Integer results may differ by one step, because float and double
                            // arithmetic can fall on different sides of a rounding point. Float
                            // results get a relative tolerance with a floor of 1e-4 near zero.
                            const double tol = depth == 2 ? 1e-4 * (1 + std::fabs(r)) : 1.0;
                            ASSERT_NEAR(got, r, tol) << "reference at " << x << "," << y << " component " << c;
                        }
                        mapped += px >= 0 && px <= sw - 1 && py >= 0 && py <= sh - 1;
                    }
                // At least half of the output has to sample inside the source, so the test covers
                // ordinary pixels as well as those at the edges.
                EXPECT_GT(mapped, ow * oh / 2);
            }
}

// Output written around the cache holds the bytes of output written through it, whatever
// the alignment of its rows, and nothing outside the band changes.
TEST_F(WarpTest, StreamedOutputHoldsTheSameBytesAtAnyAlignment) {
    const int sw = 90, sh = 40, ow = 87, oh = 30;
    const LensMap map(Lens(0, {sw, sh}, {ow, oh}, 0.03));
    // The band leaves columns free on both sides and rows free above and below, so a write past
    // any of its four edges lands on marked bytes.
    const WarpRect band{3, 2, ow - 1, oh - 4};
    for (int depth = 0; depth < 3; ++depth)
        for (int layout = 0; layout < 2; ++layout)
            for (int filter : {0, 1, 3}) {
                SCOPED_TRACE(std::string(kDepthNames[depth]) + (layout ? " RGBA " : " RGB ") + kFilterNames[filter]);
                TestImage src(depth, layout, sw, sh);
                src.Random(depth * 10 + layout * 5 + filter);
                TestImage cached(depth, layout, ow, oh);
                ASSERT_TRUE(WarpBand(map, filter, src.view, cached.view, band));
                // The shift moves the first row, and the odd row length moves each later one
                // further, so one image already contains many alignments.
                for (int shift = 0; shift < 16; shift += 2) {
                    SCOPED_TRACE("rows start " + std::to_string(shift) + " bytes past 16-byte alignment");
                    TestImage streamed(depth, layout, ow, oh, false, shift);
                    // Set by hand, since an image this small is far below the size at which
                    // StreamsOutput would ask for it.
                    streamed.view.streamed = true;
                    ASSERT_TRUE(WarpBand(map, filter, src.view, streamed.view, band));
                    for (int y = 0; y < oh; ++y)
                        for (int x = 0; x < ow; ++x) {
                            const bool inBand = x >= band.x0 && x < band.x1 && y >= band.y0 && y < band.y1;
                            if (inBand) {
                                ASSERT_TRUE(PixelBytesEqual(streamed, cached, x, y)) << "at " << x << "," << y;
                            } else {
                                const unsigned char* p = streamed.view.PixelAddress(x, y);
                                ASSERT_TRUE(std::all_of(p, p + streamed.view.PixelBytes(),
                                                        [](unsigned char b) { return b == 0xAB; }))
                                    << "outside the band at " << x << "," << y;
                            }
                        }
                }
            }
}

// The 8-bit RGBA bilinear vector kernel finds its run's end itself. For a run ending at any
// pixel of a group, after a streamed head of any length and with each kind of store limit, it
// warps exactly the positions before the first one outside (a NaN, or wild values beyond it),
// gives the baseline kernel's bytes for them, and writes nothing past them.
TEST_F(WarpTest, BoundedBilinearKernelStopsAtTheRunsEnd) {
    if (!(CpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "the processor has no AVX2";
    // The table is indexed by depth code, layout and filter, here 8-bit RGBA bilinear.
    const warpkernels::BoundedRunKernel bounded = warpkernels::Avx2RunKernels().bounded[0][1][warpkernels::kBilinear];
    ASSERT_NE(bounded, nullptr);
    const int sw = 40, sh = 12, count = 40;
    // The source is stored bottom-up, so the kernel also has to follow a negative row step.
    TestImage src(0, 1, sw, sh, true);
    src.Random(11);
    const warpkernels::RunBounds b{0.0f, float(sw - 1), 0.0f, float(sh - 1)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float outside[] = {nan, -1e30f, 1e30f, float(sw - 1), -0.25f, 3.5f};
    // The type's own limits, then narrower ones, then ones wider than a byte can hold.
    const struct { float colour, alpha; } limits[] = {{255, 255}, {100, 200}, {300, 1000}};
    std::mt19937 g(7);
    std::uniform_real_distribution<float> jitter(0.0f, 0.1f);
    for (const auto& l : limits)
        for (int end = 0; end <= count; ++end)
            for (int shift : {0, 4, 8, 12, 16, 20, 24, 28})
                for (bool stream : {false, true}) {
                    SCOPED_TRACE("limits " + std::to_string(l.colour) + "/" + std::to_string(l.alpha) + " end " +
                                 std::to_string(end) + " shift " + std::to_string(shift) + (stream ? " streamed" : ""));
                    // Inside: rising across two row boundaries; after the end, the first value
                    // fails the bounds and the rest are whatever lies there.
                    std::vector<float> x(count), y(count);
                    for (int k = 0; k < count; ++k) {
                        const bool in = k < end;
                        // The inside positions stay well within the source: x reaches at most
                        // about 35.3 of 39, and y about 5.6 of 11. The position at `end` itself
                        // has NaN for x and 39 for y, and the ones after it run through the other
                        // values.
                        x[k] = in ? 2.0f + 0.85f * float(k) + jitter(g) : outside[(k - end) % 6];
                        y[k] = in ? 3.3f + 0.06f * float(k) : outside[(k - end + 3) % 6];
                    }
                    // Each output `shift` bytes past 32-byte alignment, 16 bytes into its buffer or more.
                    std::vector<unsigned char> fast(count * 4 + 96, 0xAB), base(count * 4 + 96, 0xAB);
                    const auto aligned = [shift](std::vector<unsigned char>& v) {
                        return v.data() + 16 + ((32 - (reinterpret_cast<uintptr_t>(v.data()) + 16) % 32) % 32) + shift;
                    };
                    warpkernels::Run run;
                    run.source = src.view.base;
                    run.sourceRowStep = src.view.rowStep;
                    run.x = x.data();
                    run.y = y.data();
                    run.count = count;
                    run.colourLimit = l.colour;
                    run.alphaLimit = l.alpha;
                    run.sourceWidth = sw;
                    run.offsets32 = true;
                    run.stream = stream;
                    unsigned char* const fastOut = aligned(fast);
                    unsigned char* const baseOut = aligned(base);
                    run.out = fastOut;
                    ASSERT_EQ(bounded(run, b), end);
                    // The baseline kernel takes no bounds, so it is given exactly the inside
                    // positions. With none of them it is not called, and its buffer keeps the fill
                    // value.
                    if (end > 0) {
                        run.out = baseOut;
                        run.count = end;
                        warpkernels::BaselineRunKernels().kernel[0][1][warpkernels::kBilinear](run);
                    }
                    // The range takes in 16 bytes on either side of the run. The baseline wrote
                    // only `end` pixels, so anything the bounded kernel wrote beyond them would
                    // differ from the fill value.
                    ASSERT_TRUE(std::equal(fastOut - 16, fastOut + count * 4 + 16, baseOut - 16));
                    ASSERT_TRUE(std::all_of(fast.data(), fastOut, [](unsigned char c) { return c == 0xAB; }));
                }
}

// Where the four bilinear weights sum to just under 1, the sum is renormalised, and now and
// then that moves a value across a rounding step. Hand values of such pixels (each tap's
// components equal, the fractions exact in float), the sum without renormalising one less:
// the vector kernel must renormalise the lanes that need it, in a group whose other lanes do
// not, whatever the other groups of its run need.
TEST_F(WarpTest, BilinearKernelsRenormaliseWhereTheRoundingTurns) {
    const struct {
        float fx, fy;
        int taps[4];  // (0, 0), (1, 0), (0, 1), (1, 1)
        // The first case's taps blend to about 132.5, right at the step between 132 and 133, which
        // is why the tiny correction of the weights decides the stored value.
        int expected;
    } cases[] = {
        {0x1.5a1p-2f, 0x1.63ecp-2f, {131, 115, 209, 21}, 133}, {0x1.592p-2f, 0x1.69a6p-1f, {65, 242, 230, 26}, 151},
        {0x1.41p-5f, 0x1.2eacp-2f, {48, 139, 138, 85}, 77},    {0x1.048p-3f, 0x1.b77cp-2f, {176, 40, 76, 118}, 126},
        {0x1.3a2p-3f, 0x1.54ep-3f, {203, 8, 136, 198}, 169},
    };
    const int count = 24;
    for (bool vector : {true, false})
        for (const auto& t : cases) {
            SCOPED_TRACE(std::to_string(t.expected) + (vector ? " vector" : " baseline"));
            TestImage src(0, 1, 16, 8);
            const double zero[4] = {};
            src.Fill(zero);
            // The index runs along the row first: k = 1 is the right neighbour at (6, 3) and k = 2
            // the one on the next row at (5, 4), matching the order of the taps.
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < 4; ++c) src.Set(5 + k % 2, 3 + k / 2, c, t.taps[k]);
            // The case at pixel 9 of the run, the rest on whole pixels (weights summing to 1).
            std::vector<float> x(count, 2.0f), y(count, 1.0f);
            x[9] = 5.0f + t.fx;
            y[9] = 3.0f + t.fy;
            std::vector<unsigned char> out(count * 4, 0xAB);
            warpkernels::Run run;
            run.source = src.view.base;
            run.sourceRowStep = src.view.rowStep;
            run.x = x.data();
            run.y = y.data();
            run.out = out.data();
            run.count = count;
            run.colourLimit = run.alphaLimit = 255.0f;
            run.sourceWidth = src.view.width;
            run.offsets32 = true;
            const warpkernels::RunKernels& k =
                vector ? warpkernels::Avx2RunKernels() : warpkernels::BaselineRunKernels();
            // A processor without AVX2 passes over the vector half only. Skipping the whole test
            // would lose the baseline half.
            if (vector && !(CpuFeatures() & kCpuAvx2)) continue;
            if (vector)
                ASSERT_EQ(k.bounded[0][1][warpkernels::kBilinear](
                              run, {0.0f, float(src.view.width - 1), 0.0f, float(src.view.height - 1)}),
                          count);
            else
                k.kernel[0][1][warpkernels::kBilinear](run);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(out[9 * 4 + c], t.expected) << "component " << c;
            // The pixel beside the case samples a black source pixel, so a correction or value
            // that leaked from the neighbouring lane would show here.
            EXPECT_EQ(out[8 * 4], 0);
        }
}

// Only renders whose source, positions and output outgrow a typical cache write around it.
TEST(StreamsOutputTest, OnlyRendersLargerThanTheCacheStream) {
    const auto view = [](int depthCode, int w, int h) {
        PixelView v;
        static unsigned char byte;
        // The base only has to be non-null for the view to count as usable. StreamsOutput decides
        // from the sizes, so no image of this size has to be allocated.
        v.base = &byte;
        v.depthCode = depthCode;
        v.width = w;
        v.height = h;
        v.rowStep = -int64_t(w) * v.PixelBytes();
        return v;
    };
    struct Case {
        int depthCode, width, height;
        // The number of output pixels the whole render covers. A tile of a large image thus does
        // not stream, though the image itself would.
        int64_t window;
        bool streams;
    };
    // Each position costs 8 bytes. For 1920 x 1080 at 8 bits that gives about 8.3 + 8.3 + 16.6 =
    // 33 MB, and for 1280 x 720 about 3.7 + 3.7 + 7.4 = 15 MB, so the cases lie on both sides of
    // the threshold.
    const Case cases[] = {
        {0, 1920, 1080, 1920 * 1080, true},  // 8 MB in, 8 out, 16 of positions
        {0, 1920, 1080, 256 * 256, false},   // one tile of it
        {0, 1280, 720, 1280 * 720, false},   // 15 MB in all
        {2, 1280, 720, 1280 * 720, true},    // float: 15 MB in, 15 out, 7 of positions
        {0, 1920, 1080, 0, false},
    };
    for (const Case& c : cases) {
        const PixelView v = view(c.depthCode, c.width, c.height);
        EXPECT_EQ(StreamsOutput(v, v, c.window), c.streams) << c.width << "x" << c.height << " window " << c.window;
    }
    // A source without a base pointer does not stream, however large the window.
    EXPECT_FALSE(StreamsOutput(PixelView{}, view(0, 4000, 4000), 16000000));
}

// Every pixel of `out` inside `r` holds the definition's bytes: the lens at the pixel's float
// position, the one-pixel sampler, the store.
void ExpectDefinitionBytes(const LensMap& map, int filter, TestImage& src, TestImage& out, const WarpRect& r) {
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            Vec2 s;
            // The zeros are the expected result for a pixel without a source, which the branch
            // below leaves unchanged.
            unsigned char want[16] = {};
            if (map.SourceOf(Vec2{float(x), float(y)}, s)) {
                float v[4];
                Sample(src.view, filter, float(s.x), float(s.y), v);
                StoreExact(out.view, want, v, src.N());
            }
            // A failed ASSERT leaves only this helper, so the calling test goes on with its next
            // check.
            ASSERT_EQ(std::memcmp(want, out.view.PixelAddress(x, y), out.view.PixelBytes()), 0)
                << "definition at " << x << "," << y;
        }
}

// The sampling kernels over lens shapes that lead them down each of their paths: the source
// read a pixel per pixel, across a row boundary, spread out or squeezed, and stores whose
// limits are narrower or wider than the type. Vector and baseline kernels give the
// definition's bytes.
TEST_F(WarpTest, KernelsMatchTheDefinitionOverLensShapes) {
    const int sw = 70, sh = 44, ow = 66, oh = 40;
    LensState shift = Lens(0, {sw, sh}, {ow, oh}, 0.0);
    // With both distortion terms at 0 only the offset centre remains, so neighbouring output
    // pixels read neighbouring source pixels at a constant fraction.
    shift.setting.Set(CoefId::U2, 0.0);
    shift.setting.SetCentre(0.6 / sw, 0.35 / sh);
    const struct {
        const char* name;
        LensState lens;
    } shapes[] = {
        {"a pixel per pixel", shift},
        {"curved across rows", Lens(0, {sw, sh}, {ow, oh}, 0.2)},
        {"spread out", Lens(0, {sw, sh}, {ow, oh}, 0.03, 0.55)},
        {"squeezed", Lens(1, {ow, oh}, {sw, sh}, -0.04, 0.6)},
    };
    const struct {
        int depth, layout;
        float colour, alpha;  // 0: the format's own
    } formats[] = {
        {0, 1, 0, 0},     {0, 0, 0, 0},    {1, 1, 0, 0},      {2, 1, 0, 0},        {2, 0, 0, 0},
        {0, 1, 100, 200}, {0, 1, -5, 255}, {0, 1, 300, 1000}, {2, 1, 0.5f, 0.25f},
    };
    for (const auto& shape : shapes) {
        const LensMap map(shape.lens);
        for (const auto& f : formats)
            for (int filter = 0; filter < 5; ++filter) {
                SCOPED_TRACE(std::string(shape.name) + " " + kDepthNames[f.depth] + (f.layout ? " RGBA " : " RGB ") +
                             kFilterNames[filter] + " limits " + std::to_string(f.colour) + "/" +
                             std::to_string(f.alpha));
                TestImage src(f.depth, f.layout, sw, sh);
                src.Random(f.depth * 7 + filter);
                TestImage fast(f.depth, f.layout, ow, oh), base(f.depth, f.layout, ow, oh);
                for (TestImage* out : {&fast, &base})
                    if (f.colour != 0) {
                        out->view.colourLimit = f.colour;
                        out->view.alphaLimit = f.alpha;
                    }
                SetWarpVectorKernelsAllowed(true);
                ASSERT_TRUE(WarpBand(map, filter, src.view, fast.view, {0, 0, ow, oh}));
                SetWarpVectorKernelsAllowed(false);
                ASSERT_TRUE(WarpBand(map, filter, src.view, base.view, {0, 0, ow, oh}));
                // Both images have the same row order and began with the same fill, so whole
                // buffers can be compared. That includes the padding, which neither warp may
                // touch.
                ASSERT_EQ(fast.bytes, base.bytes);
                ExpectDefinitionBytes(map, filter, src, base, {0, 0, ow, oh});
            }
    }
}

// --- the map's table of source positions ---

TEST_F(WarpTest, PositionRowsAreEvaluatedOnceAndReusedByLaterRenders) {
    const int sw = 48, sh = 32, ow = 52, oh = 36;
    const LensMap map(Lens(0, {sw, sh}, {ow, oh}, 0.07));
    TestImage src8(0, 1, sw, sh), srcF(2, 0, sw, sh);
    src8.Random(3);
    srcF.Random(4);
    TestImage out8(0, 1, ow, oh);
    // A narrow band first: its rows are evaluated whole, for every later band.
    ASSERT_TRUE(WarpBand(map, 1, src8.view, out8.view, {10, 4, 20, 9}));
    LensMap::PositionStats stats = map.PositionTableStats();
    EXPECT_TRUE(stats.allocated);
    // The band covers columns 10 to 19 of rows 4 to 8, and five whole rows enter the table. The
    // count is of rows, whatever the width of the band.
    EXPECT_EQ(stats.rowsFilled, 5);
    ExpectDefinitionBytes(map, 1, src8, out8, {10, 4, 20, 9});
    ASSERT_TRUE(WarpBand(map, 1, src8.view, out8.view, {0, 0, ow, oh}));
    // The full render adds only the 31 rows still missing, which makes 36. Evaluating the first
    // five again would give 41.
    EXPECT_EQ(map.PositionTableStats().rowsFilled, oh);
    // Later renders, of any filter and format, evaluate nothing.
    for (int filter = 0; filter < 5; ++filter) {
        TestImage outF(2, 0, ow, oh);
        ASSERT_TRUE(WarpBand(map, filter, srcF.view, outF.view, {0, 0, ow, oh}));
        ExpectDefinitionBytes(map, filter, srcF, outF, {0, 0, ow, oh});
    }
    stats = map.PositionTableStats();
    EXPECT_EQ(stats.rowsFilled, oh);
    // Rows are computed aside when a render cannot use the table for them. One band after another
    // leaves no such case.
    EXPECT_EQ(stats.rowsComputedAside, 0);
}

// Bands that reach the same empty rows together: each row enters the table once, a band that
// finds a row being filled evaluates it itself, and every band gives one band's bytes.
TEST_F(WarpTest, ConcurrentBandsFillingTheSameRowsGiveOneBandsBytes) {
    const int sw = 300, sh = 40, ow = 320, oh = 24, threads = 8;
    const LensState lens = Lens(0, {sw, sh}, {ow, oh}, 0.05);
    for (int depth : {0, 2}) {
        TestImage src(depth, 1, sw, sh);
        src.Random(11 + depth);
        TestImage alone(depth, 1, ow, oh);
        // The reference picture comes from a map of its own, so the shared map's table is still
        // empty when the threads start.
        ASSERT_TRUE(WarpBand(LensMap(lens), 1, src.view, alone.view, {0, 0, ow, oh}));
        const LensMap shared(lens);
        std::vector<TestImage> outs;
        outs.reserve(threads);  // an image's view points into its own bytes: no copies
        for (int t = 0; t < threads; ++t) outs.emplace_back(depth, 1, ow, oh);
        // Bytes rather than bool, because vector<bool> packs its elements into shared words and
        // threads writing neighbouring ones would race.
        std::vector<uint8_t> ok(threads, 0);
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Each thread waits until all eight have arrived, which makes it likely that they
                // reach the same empty rows together.
                ready.fetch_add(1);
                while (ready.load() < threads) std::this_thread::yield();
                ok[t] = WarpBand(shared, 1, src.view, outs[t].view, {0, 0, ow, oh});
            });
        for (std::thread& t : pool) t.join();
        for (int t = 0; t < threads; ++t) {
            ASSERT_TRUE(ok[t]) << t;
            EXPECT_EQ(outs[t].bytes, alone.bytes) << kDepthNames[depth] << " band " << t;
        }
        const LensMap::PositionStats stats = shared.PositionTableStats();
        EXPECT_EQ(stats.rowsFilled, oh);
        // One thread fills a row and at most the other seven evaluate it for themselves, so the
        // count cannot pass 7 x 24 = 168. How many really do depends on timing, so only the bound
        // is checked.
        EXPECT_LE(stats.rowsComputedAside, int64_t(threads - 1) * oh);
    }
}

// A map whose table would pass the size limit keeps no table: every render evaluates its
// rows, with the same bytes.
TEST_F(WarpTest, MapOverTheTableLimitEvaluatesEachRender) {
    const int w = 6000;  // and tall enough to pass the limit; only the top rows are warped
    // A position takes 8 bytes. The division rounds down, so adding one row takes the table just
    // past the limit.
    const int h = int(LensMap::PositionTableLimit() / (int64_t(w) * 8) + 1);
    ASSERT_GT(int64_t(w) * h * 8, LensMap::PositionTableLimit());
    const LensMap map(Lens(0, {w, h}, {w, h}, 0.01));
    // The images hold only a few rows although the map describes a very tall frame. That works
    // because the top three output rows read near the top of the source.
    TestImage src(0, 1, w, 16), srcF(2, 1, w, 16);  // the top rows of the source
    src.Random(21);
    srcF.Random(22);
    for (int render = 1; render <= 2; ++render) {
        TestImage out(0, 1, w, 3), outF(2, 1, w, 3);
        ASSERT_TRUE(WarpBand(map, 1, src.view, out.view, {0, 0, w, 3}));
        ASSERT_TRUE(WarpBand(map, 3, srcF.view, outF.view, {0, 0, w, 3}));
        ExpectDefinitionBytes(map, 1, src, out, {0, 0, w, 3});
        ExpectDefinitionBytes(map, 3, srcF, outF, {0, 0, w, 3});
        const LensMap::PositionStats stats = map.PositionTableStats();
        EXPECT_FALSE(stats.allocated);
        EXPECT_EQ(stats.rowsFilled, 0);
        // Each round warps three rows twice, so the count is 6 after the first and 12 after the
        // second. Nothing is carried over between renders.
        EXPECT_EQ(stats.rowsComputedAside, 6 * render);
    }
}

// The limit covers the large frames hosts hand over: 8192 x 4320 keeps its table.
TEST_F(WarpTest, ALargeFrameKeepsItsTable) {
    const int w = 8192, h = 4320;
    // The table needs 8192 x 4320 x 8 = 283,115,520 bytes.
    ASSERT_LE(int64_t(w) * h * 8, LensMap::PositionTableLimit());
    const LensMap map(Lens(0, {w, h}, {w, h}, 0.01));
    TestImage src(0, 1, w, 16), out(0, 1, w, 3);
    src.Random(23);
    ASSERT_TRUE(WarpBand(map, 1, src.view, out.view, {0, 0, w, 3}));
    ExpectDefinitionBytes(map, 1, src, out, {0, 0, w, 3});
    const LensMap::PositionStats stats = map.PositionTableStats();
    EXPECT_TRUE(stats.allocated);
    EXPECT_EQ(stats.rowsFilled, 3);
}

// A released map's table goes to the next map of its size, whose rows are then its own lens's,
// never what the old table held; a map of another size does not take it. Once no map lives,
// nothing is kept.
TEST_F(WarpTest, ALensChangeReusesTheTableOfTheSameSize) {
    const int w = 301, h = 203;  // a size no other test uses
    TestImage src(0, 1, w, h);
    src.Random(24);
    // The map is local to this function, so its table is released when the function returns. The
    // result is read before that and tells whether the map had taken over an older table.
    const auto renderAlone = [&](double c2) {
        const LensMap map(Lens(0, {w, h}, {w, h}, c2));
        TestImage out(0, 1, w, h);
        EXPECT_TRUE(WarpBand(map, 1, src.view, out.view, {0, 0, w, h}));
        return map.PositionTableStats().reused;
    };
    EXPECT_FALSE(renderAlone(-0.08));
    EXPECT_FALSE(renderAlone(-0.07));                    // its predecessor's table went with the last map
    const LensMap living(Lens(0, {9, 9}, {9, 9}, 0.0));  // some map lives from here on
    {
        // This map gets a new table and releases it at the end of the block. As another map is
        // alive by then, the table is kept for a successor.
        const LensMap old(Lens(0, {w, h}, {w, h}, -0.08));
        TestImage out(0, 1, w, h);
        ASSERT_TRUE(WarpBand(old, 1, src.view, out.view, {0, 0, w, h}));
        EXPECT_FALSE(old.PositionTableStats().reused);
    }
    {
        // One column narrower than the kept table, so this map has to allocate its own. The kept
        // one must still be there for the next map.
        const LensMap other(Lens(0, {w - 1, h}, {w - 1, h}, 0.05));
        TestImage out(0, 1, w - 1, h);
        ASSERT_TRUE(WarpBand(other, 1, src.view, out.view, {0, 0, w - 1, 2}));
        EXPECT_TRUE(other.PositionTableStats().allocated);
        EXPECT_FALSE(other.PositionTableStats().reused);
    }
    const LensMap next(Lens(0, {w, h}, {w, h}, 0.05));
    TestImage out(0, 1, w, h);
    ASSERT_TRUE(WarpBand(next, 1, src.view, out.view, {0, 0, w, h}));
    const LensMap::PositionStats stats = next.PositionTableStats();
    EXPECT_TRUE(stats.reused);
    // All rows are filled again: a table taken over counts as empty. The two lenses bend in
    // opposite directions, so rows left from the old one would fail the byte check below.
    EXPECT_EQ(stats.rowsFilled, h);
    ExpectDefinitionBytes(next, 1, src, out, {0, 0, w, h});
}

TEST_F(WarpTest, UnmappedPixelsAreTransparentBlack) {
    // A strong barrel lens through a small zoom: the outer pixels have no source.
    LensState s = Lens(0, {30, 20}, {30, 20}, -0.5, 0.3);
    const LensMap map(s);
    for (int depth = 0; depth < 3; ++depth)
        for (int layout = 0; layout < 2; ++layout) {
            TestImage src(depth, layout, 30, 20), out(depth, layout, 30, 20);
            // The source is the same non-zero value everywhere, so a zero in the output cannot
            // have been copied from it.
            const double white[4] = {200, 200, 200, 200};
            src.Fill(white);
            ASSERT_TRUE(WarpBand(map, 3, src.view, out.view, {0, 0, 30, 20}));
            int unmapped = 0;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 30; ++x) {
                    Vec2 q;
                    // Pixels with a source are passed over, even those whose source lies outside
                    // the image. Only the ones the map has no answer for are checked here, alpha
                    // included.
                    if (map.SourceOf(Vec2{double(x), double(y)}, q)) continue;
                    ++unmapped;
                    for (int c = 0; c < src.N(); ++c) ASSERT_EQ(out.Get(x, y, c), 0.0) << x << "," << y;
                }
            EXPECT_GT(unmapped, 0);
        }
}

// Near an edge the taps inside are renormalised, so a constant image stays constant up to
// its edge; farther out than a filter reaches, everything is 0.
TEST_F(WarpTest, ConstantImageStaysConstantToItsEdges) {
    const int sw = 24, sh = 18;
    const LensMap map(Lens(1, {28, 22}, {sw, sh}, 0.06, 1.6));
    // How far outside the image, in pixels, each filter can still touch a source pixel, in the
    // order of the filter numbers.
    const double reach[5] = {0.5, 1.0, 2.0, 3.0, 2.0};
    for (int depth = 0; depth < 3; ++depth)
        for (int layout = 0; layout < 2; ++layout)
            for (int filter = 0; filter < 5; ++filter) {
                SCOPED_TRACE(std::string(kDepthNames[depth]) + (layout ? " RGBA " : " RGB ") + kFilterNames[filter]);
                // Each component has its own value, so swapped components would show. The set
                // includes a small 16-bit value, a negative float and a float above 1.
                const double value[4] = {depth == 0   ? 200.0
                                         : depth == 1 ? 40000.0
                                                      : 0.7,
                                         depth == 0   ? 17.0
                                         : depth == 1 ? 3.0
                                                      : -0.25,
                                         depth == 2 ? 5.5 : 90.0, depth == 2 ? 0.5 : 128.0};
                TestImage src(depth, layout, sw, sh), out(depth, layout, 28, 22);
                src.Fill(value);
                ASSERT_TRUE(WarpBand(map, filter, src.view, out.view, {0, 0, 28, 22}));
                int edge = 0, far = 0;
                for (int y = 0; y < 22; ++y)
                    for (int x = 0; x < 28; ++x) {
                        Vec2 q;
                        ASSERT_TRUE(map.SourceOf(Vec2{double(x), double(y)}, q));
                        const double qx = float(q.x), qy = float(q.y);
                        // A position is inside up to half a pixel beyond the outermost centres,
                        // which for 24 columns means -0.5 to 23.5.
                        const bool within = qx > -0.5 && qx < sw - 0.5 && qy > -0.5 && qy < sh - 0.5;
                        // Half a pixel is added to the reach. For Lanczos-3 that means below -3.5
                        // or above 26.5 in x. Positions between this and the inside are not
                        // checked, since their result depends on the filter.
                        const bool beyond = qx < -reach[filter] - 0.5 || qx > sw - 1 + reach[filter] + 0.5 ||
                                            qy < -reach[filter] - 0.5 || qy > sh - 1 + reach[filter] + 0.5;
                        for (int c = 0; c < src.N(); ++c) {
                            if (within) {
                                // The tolerance scales with the value: 0.002 for 200, so integer
                                // formats have to match exactly and only float output gets room
                                // for rounding.
                                ASSERT_NEAR(out.Get(x, y, c), value[c], 1e-5 * std::fabs(value[c])) << x << "," << y;
                            }
                            if (beyond) {
                                ASSERT_EQ(out.Get(x, y, c), 0.0) << x << "," << y;
                            }
                        }
                        edge += within && (qx < 1.5 || qy < 1.5 || qx > sw - 2.5 || qy > sh - 2.5);
                        far += beyond;
                    }
                // Both zones must really occur, or the checks above would pass without having run.
                EXPECT_GT(edge, 10);
                EXPECT_GT(far, 10);
            }
}

TEST_F(WarpTest, PixelCentresReproduceThePixelExceptForMitchell) {
    LensState s;
    s.setting = DefaultLensSetting(ModelValue::Radial4);
    // Equal sizes and a default lens make the map an identity, so each output pixel samples
    // exactly at a source centre.
    s.sizes.distortedSize = s.sizes.undistortedSize = {13, 9};
    const LensMap identity(s);
    for (int depth = 0; depth < 3; ++depth)
        for (int filter = 0; filter < 5; ++filter) {
            TestImage src(depth, 1, 13, 9), out(depth, 1, 13, 9);
            src.Random(99 + depth);
            ASSERT_TRUE(WarpBand(identity, filter, src.view, out.view, {0, 0, 13, 9}));
            bool same = true;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x) same = same && PixelBytesEqual(src, out, x, y);
            // The other filters give their neighbours no weight at a centre, so the pixel comes
            // back bit for bit. Mitchell-Netravali blurs even there, and an unchanged image would
            // mean that another filter ran.
            EXPECT_EQ(same, filter != 4) << kDepthNames[depth] << " " << kFilterNames[filter];
        }
    // Mitchell-Netravali at a centre: 1/18, 8/9, 1/18 along each axis.
    TestImage src(2, 1, 5, 5);
    src.Random(5);
    float v[4];
    Sample(src.view, 4, 2.0, 2.0, v);
    double want = 0;
    const double w[3] = {1.0 / 18, 8.0 / 9, 1.0 / 18};
    // Three taps per axis suffice, since the fourth lies at distance 2, where the filter is 0. The
    // centre pixel alone weighs 64/81.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) want += w[r] * w[c] * src.Get(1 + c, 1 + r, 0);
    EXPECT_NEAR(v[0], want, 1e-5);
}

TEST_F(WarpTest, NearestRoundsHalvesAwayFromZero) {
    TestImage src(0, 1, 5, 1);
    // No component is 0, so a result of 0 can only mean a position outside. The first components
    // are 1, 11, 21, 31 and 41, which names the pixel that was picked.
    for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 4; ++c) src.Set(x, 0, c, 10 * x + c + 1);
    struct Case {
        double x;
        double first;  // component 0, 0 when outside
    } cases[] = {{2.5, 31}, {2.49, 21}, {-0.5, 0}, {-0.49, 1}, {4.49, 41}, {4.5, 0}};
    for (const Case& c : cases) {
        float v[4];
        Sample(src.view, 0, c.x, 0.0, v);
        EXPECT_EQ(v[0], c.first) << c.x;
    }
}

TEST_F(WarpTest, StoreRules) {
    struct Case {
        float v;
        uint8_t u8;
        uint16_t u16;
    } cases[] = {
        {300.7f, 255, 301},     {-3.2f, 0, 0},         {127.5f, 128, 128}, {127.49f, 127, 127},
        {70000.0f, 255, 65535}, {std::nanf(""), 0, 0}, {-0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoreComponent8(c.v, 255.0f), c.u8) << c.v;
        EXPECT_EQ(StoreComponent16(c.v, 65535.0f), c.u16) << c.v;
    }
    const float fmax = std::numeric_limits<float>::max();
    // Float storage has no lower limit and lets NaN through, unlike the integer stores above.
    EXPECT_EQ(StoreComponentFloat(-0.02f, fmax), -0.02f);
    EXPECT_EQ(StoreComponentFloat(1.03f, 1.0f), 1.0f);
    EXPECT_EQ(StoreComponentFloat(std::numeric_limits<float>::infinity(), fmax), fmax);
    EXPECT_TRUE(std::isnan(StoreComponentFloat(std::nanf(""), 1.0f)));

    // Through the warp: 8-bit bilinear halfway between 127 and 128, and just short of it.
    LensState s;
    s.setting = DefaultLensSetting(ModelValue::Radial4);
    s.sizes.distortedSize = s.sizes.undistortedSize = {2, 1};
    for (double shift : {0.5, 0.49}) {
        TestImage src(0, 0, 2, 1);
        for (int c = 0; c < 3; ++c) {
            src.Set(0, 0, c, 127);
            src.Set(1, 0, c, 128);
        }
        float v[4];
        Sample(src.view, 1, shift, 0.0, v);
        // The two samples are 127.5 and 127.49, on either side of the point where rounding turns.
        EXPECT_EQ(StoreComponent8(v[0], 255.0f), shift == 0.5 ? 128 : 127);
    }
    // Float output: undershoot kept, alpha limited to 1, an RGB output limits no component to 1.
    const LensMap identity(s);
    for (int layout = 0; layout < 2; ++layout) {
        TestImage src(2, layout, 2, 1), out(2, layout, 2, 1);
        const double px[4] = {-0.02, 1.5, 7.0, 1.03};
        src.Fill(px);
        // The nearest filter on an identity map hands values over unchanged, so any difference in
        // the output comes from the store alone.
        ASSERT_TRUE(WarpBand(identity, 0, src.view, out.view, {0, 0, 2, 1}));
        EXPECT_EQ(out.Get(1, 0, 0), -0.02f);
        EXPECT_EQ(out.Get(1, 0, 2), 7.0f);
        if (layout == 1) {
            EXPECT_EQ(out.Get(1, 0, 3), 1.0f);
        }
    }
    // 8-bit Lanczos-3 across a hard edge overshoots the range; the store clamps it.
    TestImage edge(0, 1, 12, 1), out(0, 1, 12, 1);
    // The step lies between columns 5 and 6. The negative lobes of the filter push a sample at 6.5
    // above 255 and one at 4.5 below 0.
    for (int x = 0; x < 12; ++x)
        for (int c = 0; c < 4; ++c) edge.Set(x, 0, c, x < 6 ? 0 : 255);
    float over[4], under[4];
    Sample(edge.view, 3, 6.5, 0.0, over);
    Sample(edge.view, 3, 4.5, 0.0, under);
    EXPECT_GT(over[0], 255.0f);
    EXPECT_LT(under[0], 0.0f);
    s.sizes.distortedSize = s.sizes.undistortedSize = {12, 1};
    const LensMap shifted([&] {
        LensState t = s;
        t.setting.SetCentre(1.0 / 12, 0.0);  // source = output + 0.5 column
        return t;
    }());
    ASSERT_TRUE(WarpBand(shifted, 3, edge.view, out.view, {0, 0, 12, 1}));
    // Output columns 6 and 4 sample at 6.5 and 4.5, the two positions tested above, so the stored
    // bytes come from values known to be out of range.
    EXPECT_EQ(out.Get(6, 0, 0), 255.0);
    EXPECT_EQ(out.Get(4, 0, 0), 0.0);
}

TEST_F(WarpTest, BandsAreClippedAndRefusedWhenUnusable) {
    LensState s;
    s.setting = DefaultLensSetting(ModelValue::Radial4);
    s.sizes.distortedSize = s.sizes.undistortedSize = {8, 6};
    const LensMap map(s);
    TestImage src(0, 1, 8, 6);
    src.Random(1);
    {
        TestImage out(0, 1, 8, 6);
        // A band to the right of the output, one above it and one of zero width all count as
        // success with nothing to do, and the buffer keeps its fill value.
        EXPECT_TRUE(WarpBand(map, 1, src.view, out.view, {8, 0, 20, 6}));
        EXPECT_TRUE(WarpBand(map, 1, src.view, out.view, {0, -4, 8, 0}));
        EXPECT_TRUE(WarpBand(map, 1, src.view, out.view, {3, 2, 3, 5}));
        EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](unsigned char b) { return b == 0xAB; }));
        // Clipping leaves columns 0 to 4 of rows 4 and 5. The map is an identity, so those pixels
        // equal the source, and the others still hold the fill value.
        EXPECT_TRUE(WarpBand(map, 1, src.view, out.view, {-3, 4, 5, 99}));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelBytesEqual(src, out, x, y), y >= 4 && x < 5) << x << "," << y;
    }
    TestImage out8(0, 1, 8, 6), out16(1, 1, 8, 6), rgb(0, 0, 8, 6);
    PixelView half = out8.view;
    half.base = nullptr;  // a half-float or alpha-only image has no pixel view
    PixelView noStep = out8.view;
    noStep.rowStep = 0;
    struct Case {
        const char* name;
        PixelView source, output;
        int filter;
    } cases[] = {
        {"depths differ", src.view, out16.view, 1},   {"layouts differ", src.view, rgb.view, 1},
        {"unusable output", src.view, half, 1},       {"unusable source", half, out8.view, 1},
        {"no row step", src.view, noStep, 1},         {"unknown filter", src.view, out8.view, 5},
        {"negative filter", src.view, out8.view, -1},
    };
    // Unlike an empty band, input that cannot be warped returns false. The band itself is valid in
    // each case, so the refusal comes from the views or the filter number.
    for (const Case& c : cases) EXPECT_FALSE(WarpBand(map, c.filter, c.source, c.output, {0, 0, 8, 6})) << c.name;
}

TEST(PixelViewTest, MadeFromImageViews) {
    unsigned char pixels[64] = {};
    struct Case {
        OFX::BitDepthEnum depth;
        int components;
        bool usable;
        int depthCode, layout;
        float colour, alpha;
    } cases[] = {
        {OFX::BitDepthEnum::UByte, 4, true, 0, 1, 255.0f, 255.0f},
        {OFX::BitDepthEnum::UShort, 3, true, 1, 0, 65535.0f, 65535.0f},
        {OFX::BitDepthEnum::Float, 4, true, 2, 1, std::numeric_limits<float>::max(), 1.0f},
        {OFX::BitDepthEnum::Half, 4, false, 2, 1, 1.0f, 1.0f},
        {OFX::BitDepthEnum::UByte, 1, false, 2, 1, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ImageView v;
        v.base = pixels;
        v.width = 2;
        v.height = 2;
        // The negative step must pass through unchanged, as it is what marks an image stored
        // bottom-up.
        v.rowStep = -16;
        v.depth = c.depth;
        v.components = c.components;
        const PixelView p = MakePixelView(v);
        EXPECT_EQ(p.base != nullptr, c.usable);
        if (!c.usable) continue;
        EXPECT_EQ(p.depthCode, c.depthCode);
        EXPECT_EQ(p.layout, c.layout);
        EXPECT_EQ(p.colourLimit, c.colour);
        EXPECT_EQ(p.alphaLimit, c.alpha);
        EXPECT_EQ(p.rowStep, -16);
        EXPECT_EQ(p.width, 2);
    }
    // An empty image view and a null image both end in a null base, which WarpBand refuses.
    EXPECT_EQ(MakePixelView(ImageView{}).base, nullptr);
    EXPECT_EQ(MakeImageView(nullptr).base, nullptr);
}

}  // namespace
