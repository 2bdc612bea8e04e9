// The trackers' float images: conversion from every buffer depth and channel, clamping,
// bottom-up rows, the sampler's edges, bad floats, the Gaussian kernel, the valid-region
// filter against a plain loop, serial against parallel, and the aligned coordinate arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/alignedxyz.h"
#include "image/bufferfactory.h"
#include "image/fvec64.h"
#include "image/zimage.h"
#include "image/zimagefilter.h"
#include "platform/cpufeatures.h"
#include "platform/uihost.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;

// Channel c of pixel (x, y): whole numbers below 251, exact in every depth.
int Value(int x, int y, int c) { return (x * 7 + y * 13 + c * 50) % 251; }

struct BufferRelease {
    // A unique_ptr calls its deleter only for a non-null pointer, so b needs no check here.
    void operator()(ImgBuffer* b) const { b->Release(); }
};
using BufPtr = std::unique_ptr<ImgBuffer, BufferRelease>;

// depth 0 8-bit, 1 16-bit (values x 257), 2 half, 3 float (values / 256).
BufPtr MakeBuffer(int depth, int w, int h) {
    BufPtr b(depth == 0   ? NewGeneric24(w, h, nullptr)
             : depth == 1 ? NewGeneric48(w, h, nullptr)
             : depth == 2 ? NewGenericHalf(w, h, 1.0f, nullptr)
                          : NewGenericFloat(w, h, 1.0f, nullptr));
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> bgr(3 * size_t(w));
        std::vector<uint16_t> rgba(4 * size_t(w));
        std::vector<float> rgb(3 * size_t(w));
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The 8-bit row is in B, G, R order, so channel c goes to 2 - c, while the other
                // two rows run R, G, B. The largest value, 250, becomes 64250 in 16 bits and 250 /
                // 256 as a float; the fraction needs no more than 8 significant bits, so half
                // precision holds it exactly too.
                bgr[3 * x + (2 - c)] = uint8_t(Value(x, y, c));
                rgba[4 * x + c] = uint16_t(Value(x, y, c) * 257);
                rgb[3 * x + c] = float(Value(x, y, c)) / 256.0f;
            }
        if (depth == 0) b->WriteRow8(0, y, w, bgr.data());
        if (depth == 1) b->WriteRow16Rgba(0, y, w, rgba.data());
        if (depth >= 2) b->WriteRowFloat(0, y, w, rgb.data());
    }
    return b;
}

// Gives a sample as the float image should hold it, in the units of its buffer and not normalised:
// 200 is 200 at depth 0, 51400 at depth 1 and 0.78125 at depths 2 and 3. The image's whiteLevel
// tells these scales apart.
float Scaled(int depth, int v) { return depth == 0 ? float(v) : depth == 1 ? float(v * 257) : float(v) / 256.0f; }

// A row holds its planes one after another, each paddedWidth long. With 3 planes of padded width
// 32 the stride is 96, and pixel (2, 1) of plane 2 is at 96 + 64 + 2 = 162.
float Plane(const ZImage& z, int x, int y, int k) {
    return z.data[size_t(y) * z.rowStride + size_t(k) * z.paddedWidth + x];
}

// Green and red are added first and blue last. Float addition depends on the grouping and the
// result is compared for exact equality, so a rearranged sum could fail in the last bit.
float LumaOf(float r, float g, float b) { return ((g * 0.7152f) + (r * 0.2126f)) + (b * 0.0722f); }

// Each depth is converted once for each channel number: 0 gives three colour planes, 1 to 3 a
// single colour, 4 luma and 5 the mask. The comparison runs over the padded width, so the zeros
// after the last column are part of what a conversion has to deliver.
TEST(ZImageConvert, EveryDepthAndChannelWithPadding) {
    DetectCpuFeatures();
    const int W = 23, H = 9;
    for (int depth = 0; depth < 4; ++depth) {
        BufPtr b = MakeBuffer(depth, W, H);
        b->AllocMask(1);
        for (int y = 0; y < H; ++y) {
            std::vector<uint8_t> m(W);
            // The sum is at most 22 + 8 = 30, so it fits in a byte and can be compared with sx +
            // sy directly.
            for (int x = 0; x < W; ++x) m[x] = uint8_t(x + y);
            b->WriteMaskRow(0, y, W, m.data());
        }
        for (int channel = 0; channel <= 5; ++channel) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " channel " << channel);
            // The right and bottom edges are outside the rectangle, which leaves 20 - 3 = 17
            // columns and 8 - 1 = 7 rows. Seventeen is one more than 16, so the width is padded to
            // 32 and there are 15 padding columns to check.
            ImgRect r{3, 1, 20, 8};  // 17 columns
            ZPtr z(ImgBufferToZImage(b.get(), channel, &r));
            ASSERT_TRUE(z);
            const int planes = channel == 0 ? 3 : 1;
            EXPECT_EQ(z->width, 17);
            EXPECT_EQ(z->height, 7);
            EXPECT_EQ(z->paddedWidth, 32);
            EXPECT_EQ(z->rowStride, 32 * planes);
            EXPECT_EQ(z->channels, planes);
            EXPECT_EQ(z->originX, 3);
            EXPECT_EQ(z->originY, 1);
            EXPECT_EQ(z->sourceWidth, W);
            EXPECT_EQ(z->sourceHeight, H);
            // The mask has 8 bits whatever the colour depth, so channel 5 takes 255 for both
            // levels. Float sources have white at 1 but a far higher maximum, which leaves room
            // for samples brighter than white.
            const float white = channel == 5 || depth == 0 ? 255.0f : depth == 1 ? 65535.0f : 1.0f;
            const float max = channel == 5 || depth == 0 ? 255.0f : depth == 1 ? 65535.0f : 1e10f;
            EXPECT_EQ(z->whiteLevel, white);
            EXPECT_EQ(z->maxValue, max);
            for (int y = 0; y < z->height; ++y)
                for (int x = 0; x < z->paddedWidth; ++x)
                    for (int k = 0; k < planes; ++k) {
                        const int sx = x + 3, sy = y + 1;
                        float want = 0.0f;
                        if (x < z->width) {
                            const float R = Scaled(depth, Value(sx, sy, 0)), G = Scaled(depth, Value(sx, sy, 1)),
                                        B = Scaled(depth, Value(sx, sy, 2));
                            want = channel == 0   ? (k == 0   ? R
                                                     : k == 1 ? G
                                                              : B)
                                   : channel == 1 ? R
                                   : channel == 2 ? G
                                   : channel == 3 ? B
                                   : channel == 4 ? LumaOf(R, G, B)
                                                  : float(sx + sy);
                        }
                        ASSERT_EQ(Plane(*z, x, y, k), want) << x << "," << y << " plane " << k;
                    }
        }
    }
}

TEST(ZImageConvert, ClampsTheRectangleAndRefusesAnEmptyOne) {
    BufPtr b = MakeBuffer(0, 10, 6);
    struct Case {
        ImgRect in, clamped;
        bool made;
    };
    const Case cases[] = {{{-4, -2, 30, 40}, {0, 0, 10, 6}, true},
                          {{2, 3, 5, 4}, {2, 3, 5, 4}, true},
                          {{12, 1, 20, 3}, {12, 1, 10, 3}, false},
                          {{4, 4, 4, 5}, {4, 4, 4, 5}, false}};
    for (const Case& c : cases) {
        // The conversion writes the clamped rectangle back, so each case works on a copy. Low
        // edges are only raised to 0 and high edges only lowered to the image size: {12, 1, 20, 3}
        // on 10 columns becomes x0 = 12, x1 = 10. That is empty, so no image is made, although r
        // has been changed.
        ImgRect r = c.in;
        ZPtr z(ImgBufferToZImage(b.get(), 0, &r));
        EXPECT_EQ(bool(z), c.made);
        EXPECT_EQ(r.x0, c.clamped.x0);
        EXPECT_EQ(r.y0, c.clamped.y0);
        EXPECT_EQ(r.x1, c.clamped.x1);
        EXPECT_EQ(r.y1, c.clamped.y1);
    }
}

TEST(ZImageConvert, OneChannelSourcesAndAlphaWithoutMask) {
    const int W = 5, H = 3;
    std::vector<uint8_t> grey(8 * H);  // rows of RoundUp4(5) = 8 elements
    std::vector<float> greyF(8 * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            grey[8 * y + x] = uint8_t(10 * y + x);
            greyF[8 * y + x] = 0.25f * float(10 * y + x);
        }
    BufPtr m8(NewMono24(W, H, grey.data()));
    BufPtr mf(NewMonoFloat(W, H, 1.0f, greyF.data()));
    // Channel 0 gives three planes for a colour buffer but just one for these. The samples are 10
    // y + x in the first buffer and a quarter of that in the second, which is what k stands for
    // below.
    for (ImgBuffer* b : {m8.get(), mf.get()}) {
        ImgRect r{0, 0, W, H};
        ZPtr z(ImgBufferToZImage(b, 0, &r));
        ASSERT_TRUE(z);
        EXPECT_EQ(z->channels, 1);
        const float k = b == m8.get() ? 1.0f : 0.25f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) EXPECT_EQ(Plane(*z, x, y, 0), k * float(10 * y + x));
    }
    BufPtr c = MakeBuffer(3, W, H);
    ImgRect r{0, 0, W, H};
    // No AllocMask call was made on this buffer, so channel 5 has no mask to read. It must then
    // give a plane of zeros with the 8-bit maximum of 255, although the source is float.
    ZPtr a(ImgBufferToZImage(c.get(), 5, &r));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->maxValue, 255.0f);
    EXPECT_EQ(ZImage::CountBadFloats(*a, nullptr), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(Plane(*a, x, y, 0), 0.0f);
}

// The 24-bit buffer stores rows bottom-up and B, G, R; the float buffer top-down and R, G, B:
// both give row 0 as the top row and R in plane 0.
TEST(ZImageConvert, BottomUpAndTopDownAgree) {
    BufPtr b8 = MakeBuffer(0, 7, 5), bf = MakeBuffer(3, 7, 5);
    // The cut leaves out the top row but keeps the bottom one, so a mistake in where a bottom-up
    // row starts does not hide behind symmetry. Each conversion gets its own copy because it may
    // write to the rectangle.
    ImgRect r1{1, 1, 6, 5}, r2 = r1;
    ZPtr z8(ImgBufferToZImage(b8.get(), 0, &r1)), zf(ImgBufferToZImage(bf.get(), 0, &r2));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(Plane(*z8, x, y, k), float(Value(x + 1, y + 1, k)));
                // Dividing by 256 changes only the exponent of a float, so multiplying back
                // restores the 8-bit value exactly.
                EXPECT_EQ(Plane(*zf, x, y, k) * 256.0f, Plane(*z8, x, y, k));
            }
}

// Conversions on the task server give the same planes as the inline rows.
TEST(ZImageConvert, ParallelRowsEqualInlineRows) {
    DetectCpuFeatures();
    // The planes kept in inline_ must be made while there are no workers, so Start comes after the
    // first loop. If workers were already running, the test would compare the parallel path with
    // itself.
    ASSERT_EQ(ParallelServer::WorkerCount(), 0);
    std::vector<BufPtr> buffers;
    std::vector<ZPtr> inline_;
    for (int depth = 0; depth < 4; ++depth) {
        buffers.push_back(MakeBuffer(depth, 70, 61));
        ImgRect r{1, 2, 69, 60};
        // Depth 2 is converted as luma, so a one-plane result is compared as well as the
        // three-plane ones. Both loops must choose the same channel and rectangle for a depth.
        inline_.emplace_back(ImgBufferToZImage(buffers.back().get(), depth == 2 ? 4 : 0, &r));
    }
    ParallelServer::Start(4);
    for (int depth = 0; depth < 4; ++depth) {
        ImgRect r{1, 2, 69, 60};
        ZPtr z(ImgBufferToZImage(buffers[depth].get(), depth == 2 ? 4 : 0, &r));
        // The stride takes in the padding, so the padding columns have to be equal too.
        const size_t n = size_t(z->rowStride) * z->height;
        EXPECT_EQ(std::vector<float>(z->data, z->data + n),
                  std::vector<float>(inline_[depth]->data, inline_[depth]->data + n));
    }
}

struct Lanes {
    FVec64 x, y;
    // Packs sample positions into the two vectors that the sampler takes. Lane i of x belongs with
    // lane i of y, so both lists should have the same length. Init runs before the counts and
    // lanes are filled in.
    Lanes(std::initializer_list<float> xs, std::initializer_list<float> ys) {
        FVec64::Init(x);
        FVec64::Init(y);
        x.count = int(xs.size());
        y.count = int(ys.size());
        int i = 0;
        for (float v : xs) *x.LaneAddress(i++) = v;
        i = 0;
        for (float v : ys) *y.LaneAddress(i++) = v;
    }
};

// A 1-plane image at origin (0, 20) holding c(x) = 3 x + 100 y (frame coordinates).
TEST(ZSampler, EdgesExtrapolationAndOutsidePositions) {
    ZPtr z(new ZImage(4, 3, 1));
    z->originY = 20;
    // The ramp goes on through the padding, columns 4 to 15, so a read beyond the last real column
    // is noticed. At x = 3.5 it would blend 2009 with 2012 into 2010.5, where 2009 is expected.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) z->data[y * 16 + x] = float(3 * x + 100 * (y + 20));
    std::unique_ptr<ZSampler> s(z->NewSampler());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y, inside, value;
    };
    // The value of the top left pixel, 3 x 0 + 100 x 20. The table shows where the image ends for
    // the sampler: -0.5 and 3.5 count as inside, -1 and 4 do not. At -0.5 the blend extends the
    // ramp beyond the edge, 1.5 x 2000 - 0.5 x 2003 = 1998.5.
    const float c0 = 2000;
    const Case cases[] = {
        {0.0f, 20.0f, 1, c0},     {-0.5f, 20.0f, 1, 1.5f * c0 - 0.5f * (c0 + 3)},  // truncates to 0 with fraction -0.5
        {3.5f, 20.0f, 1, c0 + 9},                                                  // both corners read column lastX
        {4.0f, 20.0f, 0, c0 + 9}, {1.25f, 21.5f, 1, c0 + 3.75f + 150},
        {-1.0f, 20.0f, 0, c0},    {1e30f, 20.0f, 0, c0 + 9},
        {-1e30f, 20.0f, 0, c0},   {nan, 20.0f, 0, c0},
        {1.0f, nan, 0, c0 + 3},
    };
    for (const Case& c : cases) {
        Lanes l({c.x}, {c.y});
        ZPtr out(new ZImage(16, 1, 2));
        // From a one-plane source the sampler fills two planes, the weight at data[0] and the
        // colour at data[16]. Outside the image the weight is 0, but the colour is still written,
        // from the nearest edge. A NaN counts as outside and reads the first column or row.
        s->Sample(l.x, l.y, *out, 0);
        EXPECT_EQ(out->data[0], c.inside) << c.x << "," << c.y;
        if (c.value >= 0) {
            EXPECT_FLOAT_EQ(out->data[16], c.value) << c.x << "," << c.y;
        }
    }
}

// A 4-plane image read outside zeroes the weight and keeps the edge-clamped colours.
TEST(ZSampler, FourPlanesOutsideKeepColours) {
    ZPtr z(new ZImage(2, 2, 4));
    for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 4; ++k)
            for (int x = 0; x < 16; ++x) z->data[y * 64 + k * 16 + x] = float(k == 0 ? 2 : 10 * k + x);
    std::unique_ptr<ZSampler> s(z->NewSampler());
    // With four planes the weight comes from plane 0, so lane 0 gives the stored 2 and not the 1
    // of a one-plane source. Lane 1 lies outside at x = 5 and must have the colours of column 1,
    // 10 k + 1; reading the padding would give 10 k + 5.
    Lanes l({0.0f, 5.0f}, {0.0f, 0.0f});
    ZPtr out(new ZImage(16, 1, 4));
    s->Sample(l.x, l.y, *out, 0);
    EXPECT_EQ(out->data[0], 2.0f);
    EXPECT_EQ(out->data[1], 0.0f);
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(out->data[16 * k], float(10 * k));
        EXPECT_EQ(out->data[16 * k + 1], float(10 * k + 1));
    }
}

TEST(ZImage, BadFloatsCountedAndReportedOnce) {
    ZPtr z(new ZImage(20, 2, 1));
    std::fill_n(z->data, 64, 0.0f);
    z->data[3] = 1e6f;
    z->data[4] = std::numeric_limits<float>::quiet_NaN();
    z->data[5] = -1e6f;
    z->data[32 + 17] = std::numeric_limits<float>::infinity();
    // Four unusual values are stored and three of them count. The check of row 1 below finds the
    // infinity, so two of the three in row 0 are bad by this function's rule.
    EXPECT_EQ(ZImage::CountBadFloats(*z, nullptr), 3);
    const ImgRect r{9, 0, 10, 1};  // columns 8..15
    EXPECT_EQ(ZImage::CountBadFloats(*z, &r), 0);
    const ImgRect r2{17, 1, 17, 1};  // columns 16..23 of row 1
    // Equal corners still cover a pixel here: the last column and row belong to the rectangle.
    // This differs from ImgBufferToZImage, where a rectangle with x0 = x1 is empty.
    EXPECT_EQ(ZImage::CountBadFloats(*z, &r2), 1);
    // Counting from this point keeps boxes raised earlier out of the result. The second check
    // below has another name but the same image and must not add a box, so the text is still the
    // one for "pattern".
    const size_t before = GetUIHost().BoxCalls().size();
    ZImage::CheckBadFloats(*z, "pattern", nullptr);
    ZImage::CheckBadFloats(*z, "search", nullptr);
    const auto calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().text, "Got 3 bad floats in pattern");
    EXPECT_EQ(calls.back().caption, "Quarvelin Planar Perspective Tracker");
    EXPECT_EQ(calls.back().flags, 0x50030u);
}

TEST(ZImage, AlphaPlaneMultiplyAndClearBlock) {
    ZPtr img(new ZImage(3, 2, 2)), alpha(new ZImage(3, 2, 1));
    for (int i = 0; i < 64; ++i) img->data[i] = float(i);
    for (int i = 0; i < 32; ++i) alpha->data[i] = 0.5f;
    img->originX = 4;
    img->whiteLevel = 255.0f;
    // The alpha plane goes in front, so each plane of img moves up by one and its plane 1 is plane
    // 2 of w. The alpha image holds 0.5 in its padding too, yet the padding of the new plane 0
    // must be 0.
    ZPtr w(ZImage::WithAlphaPlane(*img, *alpha));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->channels, 3);
    EXPECT_EQ(w->originX, 4);
    EXPECT_EQ(w->whiteLevel, 255.0f);
    EXPECT_EQ(Plane(*w, 2, 1, 0), 0.5f);
    EXPECT_EQ(Plane(*w, 3, 1, 0), 0.0f);
    EXPECT_EQ(Plane(*w, 2, 1, 2), Plane(*img, 2, 1, 1));
    // The plane already holds 0.5, and times 0.5 it becomes 0.25. The second call, with a null
    // image, must leave it as it is.
    ZImage::MultiplyPlane0(w.get(), alpha.get());
    EXPECT_EQ(Plane(*w, 1, 0, 0), 0.25f);
    ZImage::MultiplyPlane0(w.get(), nullptr);
    EXPECT_EQ(Plane(*w, 1, 0, 0), 0.25f);
    // Column 13 lies in the block of eight that starts at 8, so columns 8 to 15 of row 1 are
    // cleared in both planes while columns 0 to 7 keep their values.
    img->ClearBlock8(13, 1);
    for (int k = 0; k < 2; ++k)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(Plane(*img, x, 1, k), x >= 8 ? 0.0f : float(32 + 16 * k + x));
}

TEST(GaussKernel, RadiusTrimmingAndDegenerateWidths) {
    struct Case {
        double s;
        int radius;
    };
    // A width that is zero, negative, NaN or very small gives radius 0 and the single weight 1.
    // The larger radii agree with weights exp(-(j / s)^2), cut off where the normalised weight
    // drops below 2^-12, about 0.00024. For s = 3, weight 7 is about 0.0008 and stays, and weight
    // 8 is about 0.00015 and goes.
    const Case cases[] = {{0.1, 0}, {0.0, 0}, {-2.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                          {0.4, 1}, {1.0, 2}, {3.0, 7},  {8.0, 19}};
    for (const Case& c : cases) {
        int r = -1;
        std::unique_ptr<float[]> k(MakeGaussKernel(c.s, &r));
        EXPECT_EQ(r, c.radius) << c.s;
        // Only half of the symmetric kernel is stored, with the centre first, so each weight after
        // k[0] counts twice.
        double sum = k[0];
        for (int j = 1; j <= r; ++j) sum += 2.0 * k[j];
        EXPECT_NEAR(sum, 1.0, 1e-6) << c.s;
        if (r == 0) {
            EXPECT_EQ(k[0], 1.0f);
        }
    }
    // s = 1: rint(3.1) = 3, the last weight falls below 2^-12 and the rest is scaled back to 1.
    int r = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(1.0, &r));
    float w[4] = {1.0f, float(std::exp(-1.0)), float(std::exp(-4.0)), float(std::exp(-9.0))};
    const double c = 1.0 + 2.0 * w[1] + 2.0 * w[2] + 2.0 * w[3];
    // The expected values repeat the roundings as well as the formula: multiplied by 1 / c, stored
    // as float, and multiplied by 1 / t later. Dividing by c directly could differ in the last
    // bit, and the comparison below allows no difference.
    for (float& v : w) v = float(double(v) * (1.0 / c));
    // Weight 3 is about 0.00007 after scaling. Dropping it on both sides leaves a sum of t, so
    // multiplying by 1 / t brings the sum back to 1.
    const double t = 1.0 - 2.0 * w[3];
    ASSERT_EQ(r, 2);
    for (int j = 0; j <= 2; ++j) EXPECT_EQ(k[j], float(double(w[j]) * (1.0 / t))) << j;
}

// The filter's own order of operations, one sample at a time.
float Reference(const ZImage& s, const float* hk, int a, const float* vk, int b, int x, int y, int ch) {
    auto at = [&](int cx, int cy) { return s.data[size_t(cy) * s.rowStride + size_t(ch) * s.paddedWidth + cx]; };
    auto h = [&](int cy) {
        // With radius 0 the sample passes through unscaled and hk is not read, so the kernel may
        // then be null.
        if (a == 0) return at(x, cy);
        // The output loses a columns on each side, so output column x is centred on source column
        // x + a. With a = 3, x = 0 reads columns 0 to 6, and no tap falls outside the source.
        const int cx = x + a;
        float v = (at(cx - a, cy) + at(cx + a, cy)) * hk[a];
        // The pairs are added from the outermost inwards and the centre comes last. The test asks
        // for equal bits, so this order has to follow the filter's, as a sum from the centre
        // outwards could round differently.
        for (int j = a - 1; j >= 1; --j) v = ((at(cx - j, cy) + at(cx + j, cy)) * hk[j]) + v;
        return (hk[0] * at(cx, cy)) + v;
    };
    if (b == 0) return h(y);
    const int cy = y + b;
    float v = (h(cy - b) + h(cy + b)) * vk[b];
    for (int j = b - 1; j >= 1; --j) v = ((h(cy - j) + h(cy + j)) * vk[j]) + v;
    return (vk[0] * h(cy)) + v;
}

ZPtr Noise(int w, int h, int channels) {
    ZPtr z(new ZImage(w, h, channels));
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < channels; ++k)
            for (int x = 0; x < z->paddedWidth; ++x) {
                // The seed is fixed, so two calls with the same size give the same image, which
                // the in-place tests use to get identical copies. The shift by 8 leaves 24 bits,
                // which a float holds exactly, and the division puts the samples between 0 and
                // just under 256.
                seed = seed * 1664525u + 1013904223u;
                z->data[size_t(y) * z->rowStride + size_t(k) * z->paddedWidth + x] =
                    x < w ? float(seed >> 8) / 65536.0f : 0.0f;
            }
    z->originX = 5;
    z->originY = 7;
    z->maxValue = 255.0f;
    z->whiteLevel = 255.0f;
    z->sourceWidth = 640;
    z->sourceHeight = 480;
    return z;
}

TEST(FilterZImage, MatchesThePlainLoopAndZeroesPadding) {
    int a = 0, b = 0;
    std::unique_ptr<float[]> hk(MakeGaussKernel(1.3, &a)), vk(MakeGaussKernel(0.8, &b));
    ASSERT_EQ(a, 3);
    ASSERT_EQ(b, 2);
    for (int channels : {1, 3}) {
        ZPtr src = Noise(100, 80, channels);
        ZPtr out(FilterZImage(src.get(), hk.get(), a, vk.get(), b));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, 94);
        EXPECT_EQ(out->height, 76);
        // The first output pixel is centred on source pixel (3, 2), so the origin moves from (5,
        // 7) to (8, 9). The size shrinks by twice the radii, from 100 x 80 to 94 x 76, while the
        // maximum value and the source size are carried over.
        EXPECT_EQ(out->originX, 8);
        EXPECT_EQ(out->originY, 9);
        EXPECT_EQ(out->maxValue, 255.0f);
        EXPECT_EQ(out->sourceWidth, 640);
        for (int y = 0; y < out->height; ++y)
            for (int k = 0; k < channels; ++k)
                for (int x = 0; x < out->paddedWidth; ++x) {
                    const float want = x < 94 ? Reference(*src, hk.get(), a, vk.get(), b, x, y, k) : 0.0f;
                    ASSERT_EQ(Plane(*out, x, y, k), want) << x << "," << y << "," << k;
                }
    }
}

// Both paths on one image, one direction at a time and both, and the 31 x 31 (serial) and
// 32 x 31 (parallel) cuts of one picture on the rows they share.
TEST(FilterZImage, SerialEqualsParallel) {
    int a = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(1.3, &a));
    ZPtr src = Noise(45, 40, 2);
    // The pairs cover both directions together, each one alone, and unequal radii. Radius 1 in the
    // last pair uses just the first two weights of k, whose sum is not 1; that does no harm, as
    // the two results are only compared with each other.
    for (auto [ha, vb] : {std::pair{a, a}, std::pair{a, 0}, std::pair{0, a}, std::pair{1, 3}}) {
        ZPtr p(FilterZImageParallel(src.get(), k.get(), ha, k.get(), vb));
        ZPtr s(FilterZImageSerial(src.get(), k.get(), ha, k.get(), vb));
        ASSERT_TRUE(p && s);
        ASSERT_EQ(p->width, s->width);
        const size_t n = size_t(p->rowStride) * p->height;
        EXPECT_EQ(std::vector<float>(p->data, p->data + n), std::vector<float>(s->data, s->data + n));
    }
    ZPtr wide = Noise(32, 31, 1), narrow(new ZImage(31, 31, 1));
    // Both pictures hold the same pixels in columns 0 to 30. With radius 3, output column x reads
    // source columns x to x + 6, and the narrow result ends at column 24, so each of its pixels
    // has the same input in both runs.
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 32; ++x) narrow->data[y * 32 + x] = x < 31 ? wide->data[y * 32 + x] : 0.0f;
    ZPtr fw(FilterZImage(wide.get(), k.get(), a, k.get(), a)), fn(FilterZImage(narrow.get(), k.get(), a, k.get(), a));
    ASSERT_TRUE(fw && fn);
    for (int y = 0; y < fn->height; ++y)
        for (int x = 0; x < fn->width; ++x) ASSERT_EQ(Plane(*fw, x, y, 0), Plane(*fn, x, y, 0));

    ParallelServer::Start(4);
    ZPtr threaded(FilterZImage(wide.get(), k.get(), a, k.get(), a));
    const size_t n = size_t(fw->rowStride) * fw->height;
    EXPECT_EQ(std::vector<float>(fw->data, fw->data + n), std::vector<float>(threaded->data, threaded->data + n));
}

TEST(FilterZImage, RefusesWhatItCannotFilter) {
    int a = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(1.0, &a));
    ZPtr src = Noise(6, 10, 1);
    EXPECT_EQ(FilterZImage(nullptr, k.get(), 1, k.get(), 1), nullptr);
    // A radius r uses up 2 r columns or rows and at least one must remain: 6 - 2 x 3 leaves none
    // here, nor does 10 - 2 x 5 in the next call. Two zero radii also return null, so null does
    // not always mean bad input.
    EXPECT_EQ(FilterZImage(src.get(), k.get(), 3, k.get(), 1), nullptr);  // 6 - 6 columns left
    EXPECT_EQ(FilterZImage(src.get(), k.get(), 1, k.get(), 5), nullptr);
    EXPECT_EQ(FilterZImage(src.get(), k.get(), 0, k.get(), 0), nullptr);
    EXPECT_EQ(FilterZImage(src.get(), nullptr, 1, k.get(), 1), nullptr);
    EXPECT_EQ(FilterZImage(src.get(), k.get(), 1, nullptr, 1), nullptr);
    // A null kernel is accepted when its radius is 0. Only the columns shrink, from 6 to 2, and
    // all 10 rows stay.
    ZPtr ok(FilterZImage(src.get(), k.get(), 2, nullptr, 0));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->height, 10);
}

TEST(FilterZImage, ConstantStaysConstant) {
    int a = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(2.0, &a));
    ZPtr src(new ZImage(40, 20, 3));
    std::fill_n(src->data, size_t(src->rowStride) * 20, 7.0f);
    ZPtr out(FilterZImage(src.get(), k.get(), a, k.get(), a));
    // The float weights add up only nearly to 1, so the constant may come back slightly off. The
    // tolerance is 1e-6 relative to 7.
    for (int y = 0; y < out->height; ++y)
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < out->width; ++x) EXPECT_NEAR(Plane(*out, x, y, c), 7.0f, 7e-6f);
}

TEST(AlignedXYZ, ResizeKeepsOrReplacesArrays) {
    AlignedXYZ p(10);
    EXPECT_EQ(p.count, 10);
    EXPECT_EQ(p.capacity, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.y()) % 64, 0u);
    p.x()[3] = 42.0;
    double* before = p.x();
    // Shrinking lowers count and nothing else: arrays, contents and capacity remain, so pointers
    // taken earlier are still good.
    p.Resize(4);
    EXPECT_EQ(p.count, 4);
    EXPECT_EQ(p.capacity, 10);
    EXPECT_EQ(p.x(), before);
    EXPECT_EQ(p.x()[3], 42.0);
    // Growing past the capacity replaces the arrays. Nothing here expects the old values to
    // survive, so pointers have to be fetched again and the data written anew.
    p.Resize(30);
    EXPECT_EQ(p.capacity, 30);
    p.Release();
    EXPECT_EQ(p.x(), nullptr);
    EXPECT_EQ(p.count, 0);
    AlignedXY e;
    EXPECT_EQ(e.x(), nullptr);
    AlignedXYZf f(3);
    EXPECT_NE(f.z(), nullptr);
}

}  // namespace

namespace {

TEST(ZImageInPlace, ThresholdsMarkAtAndAboveOrBelow) {
    ZPtr z(new ZImage(5, 2, 2));
    const float v[5] = {0.2f, 0.5f, 0.7f, -1.0f, 0.49f};
    // Everything but the five test pixels is 9, both in the padding of plane 0 and in the whole of
    // plane 1. The padding must become 0 although 9 is above the threshold, while plane 1 must
    // stay 9.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 32; ++x) z->data[y * 32 + x] = x < 5 ? v[x] : 9.0f;
    ZPtr u(new ZImage(5, 2, 2));
    std::copy(z->data, z->data + 64, u->data);
    z->ThresholdOver(0.5f);
    u->ThresholdUnder(0.5f);
    // The two results complement each other: a pixel equal to the threshold, 0.5, counts as over
    // and not as under.
    const float over[5] = {0, 1, 1, 0, 0}, under[5] = {1, 0, 0, 1, 1};
    EXPECT_EQ(z->data[16], 9.0f);  // plane 1 is left alone
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(z->data[x], x < 5 ? over[x] : 0.0f) << x;
        EXPECT_EQ(u->data[x], x < 5 ? under[x] : 0.0f) << x;
    }
}

// Plain double sums of the taps with the edge rules: the left edge repeats the first pixel,
// the right edge takes the pixel j in from the last (the first where that is before the row).
double RowRef(const float* s, int w, const float* k, int r, int x) {
    double v = k[0] * double(s[x]);
    for (int j = 1; j <= r; ++j) {
        // The right edge depends on j alone and is no mirror about the last pixel. In a row of 37,
        // both x = 35 and x = 36 with j = 2 take s[34]. In a row of 2, w - 1 - j is negative from
        // j = 2 on, and the first pixel is used.
        v += k[j] * double(x < w - j ? s[x + j] : s[std::max(w - 1 - j, 0)]);
        v += k[j] * double(x >= j ? s[x - j] : s[0]);
    }
    return v;
}

TEST(ZImageInPlace, SeparableAndInPlaceFiltersAgree) {
    int r = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(1.3, &r));
    // The kernel reaches 3 pixels to each side, so the 2 x 5 and 1 x 1 images test rows shorter
    // than that reach. Unlike FilterZImage, these filters keep the size of the image.
    for (auto [w, h] : {std::pair{37, 21}, std::pair{2, 5}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        ZPtr a = Noise(w, h, 2), b = Noise(w, h, 2);
        ZPtr tmp(ZImage::CloneShape(*a));
        std::vector<double> horiz(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                horiz[size_t(y) * w + x] = RowRef(&a->data[size_t(y) * a->rowStride], w, k.get(), r, x);
        a->SeparableFilter(k.get(), r, k.get(), r, tmp.get());
        b->FilterInPlace(k.get(), r, k.get(), r);
        const size_t n = size_t(a->rowStride) * h;
        EXPECT_EQ(std::vector<float>(a->data, a->data + n), std::vector<float>(b->data, b->data + n));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Above the top and below the bottom the edge row is repeated. Both ends are
                // clamped here, which differs from the right-hand rule in RowRef.
                auto at = [&](int i) { return horiz[size_t(std::clamp(i, 0, h - 1)) * w + x]; };
                double v = k[0] * at(y);
                for (int j = 1; j <= r; ++j) v += k[j] * (at(y - j) + at(y + j));
                // The reference sums in double while the filter gives floats, so a small
                // difference is allowed. Between the two filters, compared above, none is.
                ASSERT_NEAR(Plane(*a, x, y, 0), v, 1e-3) << x << "," << y;
            }
        for (int y = 0; y < h; ++y)
            for (int x = w; x < a->paddedWidth; ++x) EXPECT_EQ(Plane(*a, x, y, 1), 0.0f);
    }
    // The task server gives the same bits.
    ZPtr a = Noise(37, 21, 2), b = Noise(37, 21, 2);
    ZPtr tmp(ZImage::CloneShape(*a));
    a->SeparableFilter(k.get(), r, k.get(), r, tmp.get());
    ParallelServer::Start(4);
    ZPtr c = Noise(37, 21, 2), d = Noise(37, 21, 2);
    // The scratch image has already been used for a, so the result must not depend on what tmp
    // holds at the start.
    c->SeparableFilter(k.get(), r, k.get(), r, tmp.get());
    d->FilterInPlace(k.get(), r, k.get(), r);
    const size_t n = size_t(a->rowStride) * 21;
    EXPECT_EQ(std::vector<float>(a->data, a->data + n), std::vector<float>(c->data, c->data + n));
    EXPECT_EQ(std::vector<float>(a->data, a->data + n), std::vector<float>(d->data, d->data + n));
}

}  // namespace
