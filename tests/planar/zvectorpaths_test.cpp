// The vector paths of the float images and the warp-and-compare, with AVX2 forced on and off:
// conversions of every depth and channel against values read back through the buffer, the
// filter against a one-sample-at-a-time loop, the sampler's lanes against a plain bilinear
// read at edges, outside and on bad positions, and the warp and its figure of merit equal
// bit for bit either way (fused and direct figures), on odd sizes and spans.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "image/bufferfactory.h"
#include "image/fvec64.h"
#include "image/zimage.h"
#include "image/zimagefilter.h"
#include "planar/planarquad.h"
#include "planar/zfom.h"
#include "planar/zpwarp.h"
#include "tests/support/forcedavx2.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;
struct BufferRelease {
    void operator()(ImgBuffer* b) const { b->Release(); }
};
using BufPtr = std::unique_ptr<ImgBuffer, BufferRelease>;

// The same bits in every plane's first `width` columns (padding past the written blocks is
// left undefined).
bool SameBytes(const ZImage& a, const ZImage& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
    for (int y = 0; y < a.height; ++y)
        for (int k = 0; k < a.channels; ++k) {
            const size_t o = size_t(y) * a.rowStride + size_t(k) * a.paddedWidth;
            if (std::memcmp(a.data + o, b.data + o, size_t(a.width) * sizeof(float)) != 0) return false;
        }
    return true;
}

float At(const ZImage& z, int x, int y, int k) {
    return z.data[size_t(y) * z.rowStride + size_t(k) * z.paddedWidth + x];
}

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// depth 0 8-bit, 1 16-bit, 2 half, 3 float; float frames carry NaN, infinities, -0 and a
// subnormal among ordinary values.
BufPtr Frame(int depth, int w, int h) {
    BufPtr b(depth == 0   ? NewGeneric24(w, h, nullptr)
             : depth == 1 ? NewGeneric48(w, h, nullptr)
             : depth == 2 ? NewGenericHalf(w, h, 1.0f, nullptr)
                          : NewGenericFloat(w, h, 1.0f, nullptr));
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         -0.0f,
                         1e-40f,
                         3.0e5f};
    for (int y = 0; y < h; ++y) {
        std::vector<uint16_t> rgba(4 * size_t(w));
        std::vector<float> rgb(3 * size_t(w));
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const int v = (x * 37 + y * 101 + c * 59) % 65536;
                rgba[4 * size_t(x) + c] = uint16_t(v);
                if (c < 3) rgb[3 * size_t(x) + c] = (x + y + c) % 7 == 0 ? odd[(x + c) % 6] : float(v) / 4096.0f;
            }
        if (depth <= 1)
            b->WriteRow16Rgba(0, y, w, rgba.data());
        else
            b->WriteRowFloat(0, y, w, rgb.data());
    }
    return b;
}

// Channel values of pixel x of row y in R, G, B order as the buffer reads them back.
void Pixel(ImgBuffer* b, int depth, int x, int y, float rgb[3]) {
    if (depth == 0) {
        uint8_t bgr[3];
        b->ReadRow8(x, y, 1, bgr);
        for (int c = 0; c < 3; ++c) rgb[c] = float(bgr[2 - c]);
    } else if (depth == 1) {
        uint16_t v[4];
        b->ReadRow16Rgba(x, y, 1, v);
        for (int c = 0; c < 3; ++c) rgb[c] = float(v[c]);
    } else {
        b->ReadRowFloat(x, y, 1, rgb);
    }
}

TEST(ZVectorPaths, ConversionsEqualTheBufferValues) {
    // 45 columns from x0 = 3: two vector blocks and a tail of 10, at an odd origin.
    for (bool avx2 : {false, true}) {
        forcedavx2::Scope forced(avx2);
        for (int depth = 0; depth < 4; ++depth) {
            BufPtr b = Frame(depth, 50, 9);
            for (int channel = 0; channel <= 4; ++channel) {
                ImgRect r{3, 2, 48, 9};
                ZPtr z(ImgBufferToZImage(b.get(), channel, &r));
                ASSERT_TRUE(z);
                ASSERT_EQ(z->width, 45);
                for (int y = 0; y < z->height; ++y)
                    for (int x = 0; x < z->paddedWidth; ++x) {
                        float rgb[3] = {0, 0, 0};
                        if (x < z->width) Pixel(b.get(), depth, x + 3, y + 2, rgb);
                        const float luma = ((rgb[1] * 0.7152f) + (rgb[0] * 0.2126f)) + (rgb[2] * 0.0722f);
                        for (int k = 0; k < z->channels; ++k) {
                            const float want = x >= z->width  ? 0.0f
                                               : channel == 0 ? rgb[k]
                                               : channel == 4 ? luma
                                                              : rgb[channel - 1];
                            ASSERT_EQ(Bits(At(*z, x, y, k)), Bits(want))
                                << "avx2 " << avx2 << " depth " << depth << " channel " << channel << " at " << x << ","
                                << y << " plane " << k;
                        }
                    }
            }
        }
    }
}

// The filter's order of operations, one output at a time.
float Filtered(const ZImage& s, const float* hk, int a, const float* vk, int b, int x, int y, int ch) {
    auto h = [&](int cy) {
        if (a == 0) return At(s, x, cy, ch);
        const int cx = x + a;
        float v = (At(s, cx - a, cy, ch) + At(s, cx + a, cy, ch)) * hk[a];
        for (int j = a - 1; j >= 1; --j) v = ((At(s, cx - j, cy, ch) + At(s, cx + j, cy, ch)) * hk[j]) + v;
        return (hk[0] * At(s, cx, cy, ch)) + v;
    };
    if (b == 0) return h(y);
    const int cy = y + b;
    float v = (h(cy - b) + h(cy + b)) * vk[b];
    for (int j = b - 1; j >= 1; --j) v = ((h(cy - j) + h(cy + j)) * vk[j]) + v;
    return (vk[0] * h(cy)) + v;
}

ZPtr Noise(int w, int h, int channels) {
    ZPtr z(new ZImage(w, h, channels));
    uint32_t seed = 99;
    for (size_t i = 0; i < size_t(z->rowStride) * h; ++i) {
        seed = seed * 1664525u + 1013904223u;
        z->data[i] = float(seed >> 8) / 65536.0f;
    }
    return z;
}

TEST(ZVectorPaths, FilterEqualsTheOneSampleLoop) {
    struct Case {
        int w, h;
        double hs, vs;
    };
    // Output widths 41, 31 and 9 (blocks of 32, 8 and single columns), radii 1 to 7, both
    // paths (fewer than 32 columns and rows is the serial one).
    const Case cases[] = {{45, 37, 0.6, 1.3}, {45, 20, 2.2, 0.0}, {31, 29, 0.0, 2.0}, {23, 13, 2.2, 1.0}};
    for (bool avx2 : {false, true}) {
        forcedavx2::Scope forced(avx2);
        for (const Case& c : cases) {
            int a = 0, b = 0;
            std::unique_ptr<float[]> hk(MakeGaussKernel(c.hs, &a)), vk(MakeGaussKernel(c.vs, &b));
            ZPtr src = Noise(c.w, c.h, 2);
            ZPtr out(FilterZImage(src.get(), hk.get(), a, vk.get(), b));
            ASSERT_TRUE(out);
            for (int k = 0; k < 2; ++k)
                for (int y = 0; y < out->height; ++y)
                    for (int x = 0; x < out->paddedWidth; ++x) {
                        const float want = x < out->width ? Filtered(*src, hk.get(), a, vk.get(), b, x, y, k) : 0.0f;
                        ASSERT_EQ(At(*out, x, y, k), want)
                            << "avx2 " << avx2 << " " << c.w << "x" << c.h << " at " << x << "," << y;
                    }
        }
    }
}

// A plain bilinear read of plane k at (X, Y): truncation saturated to the int range (NaN
// below it), corners clamped to the image, fractions 0 outside the int range.
float Bilinear(const ZImage& z, float X, float Y, int k, bool* inside) {
    auto trunc = [](float v) -> int64_t {
        if (std::isnan(v) || v <= -2147483648.0f) return INT_MIN;
        if (v >= 2147483648.0f) return INT_MAX;
        return int64_t(v);
    };
    const int64_t xi = trunc(X), yi = trunc(Y);
    const bool finiteX = !std::isnan(X) && X > -2147483648.0f && X < 2147483648.0f;
    const bool finiteY = !std::isnan(Y) && Y > -2147483648.0f && Y < 2147483648.0f;
    const float fx = finiteX ? X - float(xi) : 0.0f, fy = finiteY ? Y - float(yi) : 0.0f;
    const int64_t ox = z.originX, oy = z.originY, lx = ox + z.width - 1, ly = oy + z.height - 1;
    auto cl = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    const int64_t xa = cl(xi, ox, lx), xb = cl(xi == INT_MAX ? xi : xi + 1, ox, lx);
    const int64_t ya = cl(yi, oy, ly), yb = cl(yi == INT_MAX ? yi : yi + 1, oy, ly);
    *inside = xi >= ox && xi <= lx && yi >= oy && yi <= ly;
    auto p = [&](int64_t x, int64_t y) { return At(z, int(x - ox), int(y - oy), k); };
    const float top = p(xa, ya) + (p(xb, ya) - p(xa, ya)) * fx;
    const float bottom = p(xa, yb) + (p(xb, yb) - p(xa, yb)) * fx;
    return top + (bottom - top) * fy;
}

TEST(ZVectorPaths, SamplerLanesEqualThePlainRead) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Inside, on and past every edge, a single column, far outside, NaN; 21 lanes make two
    // vector blocks and a tail.
    const float xs[] = {10.0f,  10.25f, 9.999f, 19.0f, 18.5f, 19.5f, 20.0f, 9.0f,  9.5f, -3.0f, 1e12f,
                        -1e12f, nan,    14.75f, 11.0f, 12.5f, 13.0f, 17.2f, 10.0f, 3e9f, 15.5f};
    const float ys[] = {30.0f, 30.5f, 31.0f, 35.0f, 36.0f, 30.0f, 33.0f, 31.5f,  29.5f, 32.0f, 33.0f,
                        32.0f, 31.0f, nan,   29.0f, 36.9f, 37.0f, 33.3f, -1e20f, 33.0f, 34.99f};
    constexpr int n = 21;
    for (bool avx2 : {false, true}) {
        forcedavx2::Scope forced(avx2);
        for (int width : {10, 1})
            for (int channels = 1; channels <= 4; ++channels) {
                ZPtr z = Noise(width, 7, channels);
                z->originX = 10;
                z->originY = 30;
                std::unique_ptr<ZSampler> s(z->NewSampler());
                FVec64 x, y;
                FVec64::Init(x);
                FVec64::Init(y);
                x.count = y.count = n;
                for (int i = 0; i < n; ++i) {
                    *x.LaneAddress(i) = xs[i];
                    *y.LaneAddress(i) = ys[i];
                }
                const int outPlanes = channels < 3 ? 2 : 4;
                ZPtr out(new ZImage(32, 1, outPlanes));
                std::fill_n(out->data, out->rowStride, -7.0f);
                s->Sample(x, y, *out, 3);
                const bool weighted = channels == 2 || channels == 4;
                for (int i = 0; i < n; ++i) {
                    bool inside = false;
                    const float w = Bilinear(*z, xs[i], ys[i], 0, &inside);
                    const float weight = weighted ? w * (inside ? 1.0f : 0.0f) : (inside ? 1.0f : 0.0f);
                    EXPECT_EQ(Bits(At(*out, 3 + i, 0, 0)), Bits(weight)) << avx2 << " lane " << i << " ch " << channels;
                    for (int k = 1; k < outPlanes; ++k) {
                        const float v = Bilinear(*z, xs[i], ys[i], weighted ? k : k - 1, &inside);
                        EXPECT_EQ(Bits(At(*out, 3 + i, 0, k)), Bits(v))
                            << avx2 << " lane " << i << " plane " << k << " ch " << channels << " w " << width;
                    }
                }
                for (int k = 0; k < outPlanes; ++k) {  // nothing written outside the lanes
                    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(*out, i, 0, k), -7.0f);
                    for (int i = 3 + n; i < 32; ++i) EXPECT_EQ(At(*out, i, 0, k), -7.0f);
                }
            }
    }
}

// A textured 4-plane frame with a weight plane that falls off to the right.
ZPtr WarpFrame(int channels) {
    ZPtr z(new ZImage(201, 157, channels));
    z->sourceWidth = 201;
    z->sourceHeight = 157;
    for (int y = 0; y < z->height; ++y)
        for (int k = 0; k < channels; ++k)
            for (int x = 0; x < z->paddedWidth; ++x)
                z->data[size_t(y) * z->rowStride + size_t(k) * z->paddedWidth + x] =
                    k == 0 && channels % 2 == 0 ? float(x < 150 ? 1.0 : 0.5)
                                                : float(0.5 + 0.4 * std::sin(0.13 * x + 0.21 * y + k));
    return z;
}

TEST(ZVectorPaths, WarpAndFigureOfMeritEqualWithAndWithout) {
    // A quad that runs past the frame's right and bottom edges.
    const PlanarQuad q{{{-0.6, -0.5, 1.0}, {0.9, -0.55, 0.9}, {-0.5, 0.7, 1.1}, {1.2, 1.1, 1.05}}};
    const ImgRect spans[] = {{3, 1, 90, 40}, {0, 0, 100, 60}, {17, 5, 18, 9}};
    for (int channels : {2, 4})
        for (bool perspective : {true, false})
            for (const ImgRect& r : spans) {
                ZPtr pattern[2], scratch[2];
                double fom[2], weight[2], par[2], mask[2], maskWeight[2], parMask[2];
                for (int v = 0; v < 2; ++v) {
                    forcedavx2::Scope forced(v == 1);
                    ZPtr frame = WarpFrame(channels);
                    std::unique_ptr<ZSampler> s(frame->NewSampler());
                    pattern[v].reset(ZPWarpSerial(nullptr, *s, q, perspective, 101, 61, {0, 0, 100, 60}));
                    ASSERT_TRUE(pattern[v]);
                    // The reference shifted by a pixel so that the figure is not 0.
                    const PlanarQuad moved{{{q.c[0][0] + 0.01, q.c[0][1], q.c[0][2]},
                                            {q.c[1][0] + 0.01, q.c[1][1], q.c[1][2]},
                                            {q.c[2][0] + 0.01, q.c[2][1], q.c[2][2]},
                                            {q.c[3][0] + 0.01, q.c[3][1], q.c[3][2]}}};
                    scratch[v].reset(new ZImage(101, 4, channels));
                    std::fill_n(scratch[v]->data, size_t(scratch[v]->rowStride) * 4, 0.0f);
                    fom[v] = ZWarpFOM(*pattern[v], *scratch[v], *s, moved, perspective, 101, 61, 2, r, &weight[v]);
                    ZPtr rows(new ZImage(101, 16, channels));  // a row per worker
                    par[v] = ZParWarpFOM(*pattern[v], *rows, *s, moved, perspective, 101, 61, r);
                    ZPtr other(ZPWarpSerial(nullptr, *s, moved, perspective, 101, 61, {0, 0, 100, 60}));
                    mask[v] = ZMaskFOM(*pattern[v], *other, r, &maskWeight[v]);
                    parMask[v] = ZParMaskFOM(*pattern[v], *other, r);
                }
                EXPECT_TRUE(SameBytes(*pattern[0], *pattern[1])) << channels << " " << perspective;
                EXPECT_TRUE(SameBytes(*scratch[0], *scratch[1])) << channels << " " << perspective;
                EXPECT_EQ(fom[0], fom[1]) << channels << " " << perspective << " " << r.x0;
                EXPECT_EQ(weight[0], weight[1]);
                EXPECT_EQ(par[0], par[1]);
                EXPECT_EQ(mask[0], mask[1]);
                EXPECT_EQ(maskWeight[0], maskWeight[1]);
                EXPECT_EQ(parMask[0], parMask[1]);
                EXPECT_GT(mask[0], 0.0);
                EXPECT_GT(fom[0], 0.0);
                EXPECT_LT(fom[0], kNoOverlapFom);
            }
}

}  // namespace
