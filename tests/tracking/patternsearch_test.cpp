/*
 * Checks the pattern searches, the parabola fit and the channel extraction on small synthetic
 * images whose answers are known beforehand. Two owning wrappers hold an 8-bit and a 16-bit image,
 * and a seeded generator fills them with noise so that a copied patch has one obvious match. Both
 * depths go through the same cases and must return the same result codes: 0 for nothing found, 1
 * for a sub-pixel fit, 2 for a minimum on the border of the examined offsets.
 */
#include "tracking/patternsearch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "shot/views/samplepatch.h"

namespace {

struct Bgr8 {
    RectBgr8* image;
    explicit Bgr8(int w, int h) : image(new RectBgr8(ImgRect{0, 0, w, h})) {
        // The stride counts pixels, so this clears the padding after each row as well as the
        // visible width. The row tail checks read that padding.
        std::memset(image->pixels, 0, size_t(image->stride) * size_t(h) * 3);
    }
    ~Bgr8() { FreeRectBgr8(image); }
    uint8_t* At(int x, int y) { return image->pixels + (int64_t(y) * image->stride + x) * 3; }
};

// Owns a 16-bit image of four channels, 8 bytes a pixel. A nonzero `first` shifts every row, so
// code that starts reading at pixels[0] sees the wrong picture and its test fails.
struct Rgba16 {
    RectRgba16* image;
    // A leading run of `first` pixels, as the supervised sampler leaves before the rectangle.
    Rgba16(int w, int h, int first = 0) : image(new RectRgba16(w, h, ImgRect{0, 0, w, h})) {
        // The buffer made by the constructor has no room for the leading run, so it is replaced by
        // a zeroed one. `first` and `count` must be set before the allocation, which takes its
        // size from `count`.
        std::free(image->pixels);
        image->first = first;
        image->count = first + image->stride * h;
        image->pixels = static_cast<uint16_t*>(std::calloc(size_t(image->count), 8));
    }
    ~Rgba16() { FreeSamplePatch(image); }
    uint16_t* At(int x, int y) { return image->pixels + (int64_t(image->first) + int64_t(y) * image->stride + x) * 4; }
};

// A fixed seed gives the same picture on every run. Only the visible pixels are written, so the
// row padding stays zero.
void Texture(Bgr8& img, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < img.image->height; ++y)
        for (int x = 0; x < img.image->width; ++x)
            for (int c = 0; c < 3; ++c) img.At(x, y)[c] = uint8_t(rng() & 0xff);
}

// Fills three of the four channels; the fourth stays zero.
void Texture(Rgba16& img, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < img.image->height; ++y)
        for (int x = 0; x < img.image->width; ++x)
            for (int c = 0; c < 3; ++c) img.At(x, y)[c] = uint16_t(rng() & 0xffff);
}

// The arguments are the scores at -1, 0 and +1, and the result is the offset of the minimum from
// the middle one. For 4, 1, 2 that is (4 - 2) / (2 * (4 - 2 * 1 + 2)) = 0.25, towards the lower
// neighbour.
TEST(ParabolaVertexTest, HandValues) {
    EXPECT_DOUBLE_EQ(ParabolaVertex(4, 1, 2), 0.25);
    EXPECT_DOUBLE_EQ(ParabolaVertex(2, 1, 4), -0.25);
    EXPECT_DOUBLE_EQ(ParabolaVertex(3, 3, 3), 0.0);  // flat: no division by zero
}

// The pattern cut from the search image at (px, py); the search sees offsets 0 .. Ws - w - 1.
TEST(SadSearchTest, OffsetsStopOneShortOfTheLastFit) {
    struct Case {
        int searchW, searchH, px, py;
        int result;  // -1: any found result
        bool exact;  // the cut position is examined, so the minimum is 0 there
    };
    // A 7 x 7 pattern in a 20 x 16 image is tried at x 0 .. 12 and y 0 .. 8, although it would
    // still fit at x 13 or y 9. At width 7 the last offset would be -1, so there is none.
    const Case cases[] = {
        {20, 16, 6, 5, 1, true},     // inside: sub-pixel fit around the whole offset
        {20, 16, 0, 5, 2, true},     // first column: border, whole offset
        {20, 16, 12, 5, 2, true},    // last column examined, Ws - w - 1
        {20, 16, 6, 8, 2, true},     // last row examined
        {20, 16, 13, 5, -1, false},  // the last position the pattern fits is not examined
        {20, 16, 6, 9, -1, false},   // likewise in y
        {7, 16, 0, 0, 0, false},     // search as wide as the pattern: no offsets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py << " in " << c.searchW);
        Bgr8 search(c.searchW, c.searchH);
        Texture(search, 7);
        Bgr8 pattern(7, 7);
        Rgba16 search16(c.searchW, c.searchH, 3), pattern16(7, 7);
        Texture(search16, 11);
        if (c.searchW >= c.px + 7)
            for (int y = 0; y < 7; ++y) {
                // One pattern row: 7 pixels of 3 bytes here, 7 of 8 bytes in the 16-bit copy.
                // Going through At keeps the differing strides and the leading run out of the
                // copy.
                std::memcpy(pattern.At(0, y), search.At(c.px, c.py + y), 21);
                std::memcpy(pattern16.At(0, y), search16.At(c.px, c.py + y), 56);
            }
        Vec2 off{-1, -1}, off16{-1, -1};
        double fom = -1, fom16 = -1;
        const int result = SadSearchRgb24(*search.image, *pattern.image, off, fom);
        const int result16 = SadSearchRgb16(*search16.image, *pattern16.image, off16, fom16);
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(result16, c.result);
        }
        if (c.result == 0) continue;
        EXPECT_GT(result, 0);
        EXPECT_GT(result16, 0);
        // Noise makes a zero merit possible only at the cut position, so a zero shows that this
        // offset was examined and a nonzero one that it was skipped.
        EXPECT_EQ(fom == 0.0, c.exact);
        EXPECT_EQ(fom16 == 0.0, c.exact);
        if (!c.exact) continue;
        // A border result is a whole offset and must match exactly; an inner one may move up to
        // half a pixel through the parabola fit.
        EXPECT_NEAR(off.x, c.px, c.result == 2 ? 0.0 : 0.5);
        EXPECT_NEAR(off.y, c.py, c.result == 2 ? 0.0 : 0.5);
        EXPECT_NEAR(off16.x, c.px, c.result == 2 ? 0.0 : 0.5);
        EXPECT_NEAR(off16.y, c.py, c.result == 2 ? 0.0 : 0.5);
    }
}

// Every score equal: the first offset wins, on the border; the merit is the mean difference
// over the full scale of three channels.
TEST(SadSearchTest, FlatImageGivesTopLeftOnTheBorder) {
    Bgr8 search(30, 20), pattern(5, 3);
    std::memset(search.image->pixels, 100, size_t(search.image->stride) * 20 * 3);
    std::memset(pattern.image->pixels, 90, size_t(pattern.image->stride) * 3 * 3);
    Vec2 off{-1, -1};
    double fom = -1;
    EXPECT_EQ(SadSearchRgb24(*search.image, *pattern.image, off, fom), 2);
    EXPECT_EQ(off.x, 0.0);
    EXPECT_EQ(off.y, 0.0);
    // Each channel differs by 100 - 90 = 10, so a pixel adds 30, out of a full scale of 3 * 255 =
    // 765.
    EXPECT_DOUBLE_EQ(fom, 30.0 / 765.0);

    Rgba16 search16(30, 20, 5), pattern16(5, 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) search16.At(x, y)[0] = search16.At(x, y)[1] = search16.At(x, y)[2] = 1000;
    Vec2 off16{-1, -1};
    EXPECT_EQ(SadSearchRgb16(*search16.image, *pattern16.image, off16, fom), 2);
    EXPECT_EQ(off16.x, 0.0);
    EXPECT_EQ(off16.y, 0.0);
    // The 16-bit pattern is left at zero, so each pixel differs by 3 * 1000, out of 3 * 65535 =
    // 196605.
    EXPECT_DOUBLE_EQ(fom, 3000.0 / 196605.0);
}

TEST(SymmetricSpotSearchTest, FindsTheWindowThatMatchesItsOwnTurn) {
    Rgba16 search(17, 15, 2);
    Texture(search, 3);
    // A 5 x 5 window at (6, 4) made point-symmetric about its centre.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) std::memcpy(search.At(6 + 4 - x, 4 + 4 - y), search.At(6 + x, 4 + y), 8);
    Vec2 off;
    double fom = -1;
    EXPECT_EQ(SymmetricSpotSearch(*search.image, ImgRect{0, 0, 5, 5}, off, fom), 1);
    EXPECT_NEAR(off.x, 6.0, 0.5);
    EXPECT_NEAR(off.y, 4.0, 0.5);
    // The turn maps (6, 4) to (10, 8) and leaves the centre (8, 6) in place, so the window equals
    // its own turn and the difference is exactly zero.
    EXPECT_EQ(fom, 0.0);
    // A window as wide as the image leaves no offset to try.
    EXPECT_EQ(SymmetricSpotSearch(*search.image, ImgRect{0, 0, 17, 5}, off, fom), 0);
}

TEST(ExtractChannelTest, ChannelsAndTails) {
    struct Case {
        int channel, value;
    };
    // Pixel B 10, G 20, R 35: luma (35 + 40 + 10) >> 2.
    const Case cases[] = {{1, 35}, {2, 20}, {3, 10}, {4, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        Bgr8 img(3, 2);
        Rgba16 img16(3, 2, 4);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                uint8_t* p = img.At(x, y);
                // The 8-bit image stores blue first and the 16-bit one red first, so the same
                // colour is written in opposite orders. Channel 1 must give red, 35, from both.
                p[0] = 10, p[1] = 20, p[2] = 35;
                uint16_t* q = img16.At(x, y);
                q[0] = 35, q[1] = 20, q[2] = 10;
            }
        // The returned image replaces the one passed in, so At follows its layout and the
        // destructor frees it.
        img.image = ExtractChannelRgb24(img.image, c.channel);
        img16.image = ExtractChannelRgb16(img16.image, c.channel);
        ASSERT_NE(img.image, nullptr);
        ASSERT_NE(img16.image, nullptr);
        ASSERT_EQ(img.image->width, 3);
        ASSERT_EQ(img16.image->width, 3);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x)
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(img.At(x, y)[k], c.value);
                    EXPECT_EQ(img16.At(x, y)[k], c.value);
                }
            for (int k = 0; k < 3; ++k) EXPECT_EQ(img.At(3, y)[k], 0);  // the row tail
            for (int k = 0; k < 4; ++k) EXPECT_EQ(img16.At(3, y)[k], 0);
        }
    }
    // A channel outside 1 .. 4 hands back the very same image, which the pointer comparison
    // proves.
    for (int channel : {0, 5, 9, -1}) {
        Bgr8 img(3, 2);
        Rgba16 img16(3, 2);
        RectBgr8* before = img.image;
        RectRgba16* before16 = img16.image;
        EXPECT_EQ(ExtractChannelRgb24(img.image, channel), before);
        EXPECT_EQ(ExtractChannelRgb16(img16.image, channel), before16);
    }
}

}  // namespace
