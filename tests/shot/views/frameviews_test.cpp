/*
 * Checks the pictures a ShotCache makes of a frame: 24-bit rows, 16-bit grey planes, bitmaps and
 * mask samples. Typically a test builds the same frame twice, hands one to the fixture's Serve and
 * keeps the other as a reference, which slow, plain helpers turn into the expected result. A
 * field-separated shot shows every other line of a frame, so the helpers take a parity that says
 * which lines are present. Later tests switch the vector code on and off, and read back the log
 * and analytics files written when a caller's grey record has the wrong size.
 */
#include "shot/views/frameviews.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "base/parallel/parallelserver.h"
#include "image/bmpimage.h"
#include "image/imgbuffer.h"
#include "image/pixelkernels.h"
#include "platform/cpufeatures.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/analytics.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "shot/sources/shotcache.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/forcedavx2.h"
#include "tests/support/startedcore.h"
#include "tests/support/tempfolder.h"

using frameviewfixture::Colour16;
using frameviewfixture::Colour8;
using frameviewfixture::FrameViewTest;
using frameviewfixture::Grey16;

namespace {

// Row y of a frame as a view of the given field parity shows it (-1: progressive).
std::vector<uint8_t> ExpectedRow8(ImgBuffer& ref, int parity, int y) {
    const int w = ref.Width(), h = ref.Height();
    std::vector<uint8_t> row(size_t(w) * 3), a(row.size()), b(row.size());
    // Lines of the view's own parity are copied. A missing line is the mean of the lines above and
    // below, rounded down, with both held inside the frame: for parity 1 and height 6, row 0
    // averages rows 0 and 1, because row -1 becomes row 0.
    if (parity < 0 || (y & 1) == parity) {
        ref.ReadRow8(0, y, w, row.data());
        return row;
    }
    ref.ReadRow8(0, std::max(y - 1, 0), w, a.data());
    ref.ReadRow8(0, std::min(y + 1, h - 1), w, b.data());
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((a[i] + b[i]) >> 1);
    return row;
}

std::vector<uint16_t> Rgba(ImgBuffer& ref, int y) {
    std::vector<uint16_t> row(size_t(ref.Width()) * 4);
    ref.ReadRow16Rgba(0, y, ref.Width(), row.data());
    return row;
}

// Colour is weighted (R + 2G + B) / 4. For a missing line the two weighted sums are added before a
// single shift by 3, since shifting each row first loses more: sums of 7 and 1 give 8 >> 3 = 1,
// while 7 >> 2 and 1 >> 2 average to 0. A mono frame has its grey samples read and averaged
// directly.
uint16_t ExpectedGrey(ImgBuffer& ref, int parity, int x, int y) {
    const int h = ref.Height();
    if (ref.IsMono()) {
        std::vector<uint16_t> a(size_t(ref.Width())), b(a.size());
        if (parity < 0 || (y & 1) == parity) {
            ref.ReadGreyRow16(0, y, ref.Width(), a.data());
            return a[size_t(x)];
        }
        ref.ReadGreyRow16(0, std::max(y - 1, 0), ref.Width(), a.data());
        ref.ReadGreyRow16(0, std::min(y + 1, h - 1), ref.Width(), b.data());
        return uint16_t((a[size_t(x)] + b[size_t(x)]) >> 1);
    }
    if (parity < 0 || (y & 1) == parity) {
        const auto p = Rgba(ref, y);
        return uint16_t((p[size_t(4 * x)] + 2 * p[size_t(4 * x + 1)] + p[size_t(4 * x + 2)]) >> 2);
    }
    const auto a = Rgba(ref, std::max(y - 1, 0)), b = Rgba(ref, std::min(y + 1, h - 1));
    const size_t i = size_t(4 * x);
    return uint16_t((a[i] + 2 * a[i + 1] + a[i + 2] + b[i] + 2 * b[i + 1] + b[i + 2]) >> 3);
}

void FreeRows(RgbRows24* rows) {
    std::free(rows->pixels);
    delete rows;
}

// The stride counts pixels, not bytes, and can exceed the width: with width 10 and stride 12, row
// 1 starts at byte 36. The padding is left out of the returned row.
std::vector<uint8_t> RowOf(const RgbRows24& rows, int j) {
    const uint8_t* p = rows.pixels + size_t(j) * size_t(rows.stride) * 3;
    return std::vector<uint8_t>(p, p + size_t(rows.width) * 3);
}

}  // namespace

// -1 stands for a progressive frame, 0 or 1 for the parity of the lines present. In these cases
// mode 1 follows the low bit of the frame number, mode 2 gives its opposite, and mode 4 gives 1 at
// both frames.
TEST(FieldParity, ByInterlaceModeAndFrame) {
    const struct {
        int mode, frame, parity;
    } cases[] = {{0, 3, -1}, {1, 3, 1}, {1, 2, 0}, {2, 2, 1}, {2, 3, 0}, {3, 3, 0}, {4, 2, 1}, {4, 3, 1}};
    for (const auto& c : cases) EXPECT_EQ(FieldParityOf(c.mode, c.frame), c.parity) << c.mode << " " << c.frame;
}

// Ten pixels per row are padded to 16 samples in the grey plane and to 12 pixels in the 24-bit
// rows, so code that walks either must step by its stride.
TEST_F(FrameViewTest, SmallGreyFrameStrides) {
    ImgBuffer* ref = Grey16(10, 2);
    ShotCache& cache = Serve(Grey16(10, 2));

    GreyImage16* grey = cache.GetBWImage(0, nullptr);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->width, 10);
    EXPECT_EQ(grey->height, 2);
    EXPECT_EQ(grey->stride, 16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(grey->data[y * 16 + x], ExpectedGrey(*ref, -1, x, y)) << x << "," << y;
    // A record of the same size is refilled in place.
    EXPECT_EQ(cache.GetBWImage(1, grey), grey);
    FreePlane16(grey);

    RgbRows24* rows = cache.GetRGB24(0, nullptr, nullptr);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->stride, 12);
    EXPECT_EQ(rows->width, 10);
    EXPECT_EQ(rows->height, 2);
    EXPECT_EQ(rows->rect.x1, 10);
    EXPECT_EQ(rows->rect.y1, 2);
    for (int y = 0; y < 2; ++y) EXPECT_EQ(RowOf(*rows, y), ExpectedRow8(*ref, -1, y));
    FreeRows(rows);
    ref->Release();
}

// The picture spans -1 to 1 on both axes and the rectangle is given as x0, y0, x1, y1. A centre
// lies half a pixel inside the edge, which is 1 / size in these units: 4 x 2 pixels start at -1 +
// 1/4 = -0.75 and -1 + 1/2 = -0.5.
TEST_F(FrameViewTest, NormalisedRectangleIsTheFirstAndLastPixelCentres) {
    // No file: the pixel-less 1920 x 1080 frame.
    scene->RebuildShotCaches();
    double r[4];
    GetFrameRectNorm(*scene, s, 0, r);
    const double expected[4] = {-1 + 1.0 / 1920, -1 + 1.0 / 1080, 1 - 1.0 / 1920, 1 - 1.0 / 1080};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r[i], expected[i]) << i;
    // A shot without a cache answers the same.
    GetFrameRectNorm(*scene, 5, 0, r);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r[i], expected[i]) << i;

    Serve(Colour8(4, 2));
    GetFrameRectNorm(*scene, s, 0, r);
    EXPECT_DOUBLE_EQ(r[0], -0.75);
    EXPECT_DOUBLE_EQ(r[1], -0.5);
    EXPECT_DOUBLE_EQ(r[2], 0.75);
    EXPECT_DOUBLE_EQ(r[3], 0.5);
}

TEST_F(FrameViewTest, FieldSeparatedRowsAverageTheirNeighbours) {
    // Mode 1: working frame 3 shows the odd rows, frame 2 the even ones.
    for (ImgBuffer* (*make)(int, int) : {Colour8, Colour16, Grey16}) {
        // Six rows put a missing line at the top for the odd field and at the bottom for the even
        // one, the two places where a neighbour lies outside the frame.
        const int w = 7, h = 6;
        ImgBuffer* ref = make(w, h);
        ShotCache& cache = Serve(make(w, h), 1);
        for (int frame : {3, 2}) {
            const int p = frame & 1;
            ASSERT_EQ(cache.FieldParity(frame), p);

            RgbRows24* rows = cache.GetRGB24(frame, nullptr, nullptr);
            for (int y = 0; y < h; ++y) EXPECT_EQ(RowOf(*rows, y), ExpectedRow8(*ref, p, y)) << frame << " " << y;
            FreeRows(rows);

            GreyImage16* grey = cache.GetBWImage(frame, nullptr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(grey->data[y * grey->stride + x], ExpectedGrey(*ref, p, x, y))
                        << frame << " " << x << "," << y;
            FreePlane16(grey);
        }
        // The examples: at frame 3 row 0 averages rows 0 and 1, row 2 rows 1 and 3; at frame
        // 2 the last row averages rows h - 2 and h - 1.
        std::vector<uint8_t> r0(size_t(w) * 3), r1(r0.size()), r3(r0.size()), r4(r0.size()), r5(r0.size());
        ref->ReadRow8(0, 0, w, r0.data());
        ref->ReadRow8(0, 1, w, r1.data());
        ref->ReadRow8(0, 3, w, r3.data());
        ref->ReadRow8(0, 4, w, r4.data());
        ref->ReadRow8(0, 5, w, r5.data());
        RgbRows24* odd = cache.GetRGB24(3, nullptr, nullptr);
        RgbRows24* even = cache.GetRGB24(2, nullptr, nullptr);
        // Worked out without ExpectedRow8, so a mistake shared by that helper and the cache would
        // show here. Row n starts at byte stride * 3 * n.
        for (size_t i = 0; i < r0.size(); ++i) {
            EXPECT_EQ(odd->pixels[i], (r0[i] + r1[i]) >> 1);
            EXPECT_EQ(odd->pixels[size_t(odd->stride) * 3 * 2 + i], (r1[i] + r3[i]) >> 1);
            EXPECT_EQ(even->pixels[size_t(even->stride) * 3 * 5 + i], (r4[i] + r5[i]) >> 1);
        }
        FreeRows(odd);
        FreeRows(even);
        ref->Release();
    }
}

TEST_F(FrameViewTest, RectangleRowsAndAGivenRecord) {
    ImgBuffer* ref = Colour8(9, 7);
    ShotCache& cache = Serve(Colour8(9, 7), 2);  // frame 4: odd rows missing
    // The right and bottom edges are exclusive: columns 2 to 6 and rows 1 to 4, so 5 x 4 pixels,
    // stored with a stride of 8. Column 2 starts at byte 6 of a full row and column 7 would start
    // at byte 21.
    const ImgRect rect{2, 1, 7, 5};
    RgbRows24* rows = cache.GetRGB24(4, &rect, nullptr);
    EXPECT_EQ(rows->stride, 8);
    for (int j = 0; j < 4; ++j) {
        // Frame row 1 is missing at parity 0 and needs row 0, which lies outside the rectangle.
        // Neighbours must come from the whole frame; holding them inside the rectangle would
        // change its edge rows.
        const auto full = ExpectedRow8(*ref, 0, 1 + j);
        EXPECT_EQ(RowOf(*rows, j), std::vector<uint8_t>(full.begin() + 6, full.begin() + 21)) << j;
    }
    // Refilled as it is, at another frame.
    RgbRows24* again = cache.GetRGB24(5, &rect, rows);
    EXPECT_EQ(again, rows);
    const auto row1 = ExpectedRow8(*ref, 1, 1);
    EXPECT_EQ(RowOf(*rows, 0), std::vector<uint8_t>(row1.begin() + 6, row1.begin() + 21));
    FreeRows(rows);
    ref->Release();
}

namespace {

// The frame row shown at bitmap row `top` (0 = top of the picture).
std::vector<uint8_t> BitmapRow(const uint8_t* pixels, const BITMAPINFOHEADER& header, int top) {
    // Bitmap rows are padded to a multiple of 4 bytes, so 5 pixels or 15 bytes take 16. The bottom
    // row is stored first, which makes the top row of a 4-row bitmap the fourth in memory.
    const int stride = (header.biWidth * 3 + 3) / 4 * 4;
    const uint8_t* p = pixels + size_t(header.biHeight - 1 - top) * size_t(stride);
    return std::vector<uint8_t>(p, p + size_t(header.biWidth) * 3);
}

std::vector<uint8_t> Swapped(std::vector<uint8_t> row) {
    for (size_t i = 0; i + 2 < row.size(); i += 3) std::swap(row[i], row[i + 2]);
    return row;
}

}  // namespace

// Bitmaps repeat a present line where the 24-bit rows average two. A missing line takes its
// partner in the pairs 0-1, 2-3 and so on: in the odd field row 2 shows row 3, in the even field
// row 3 shows row 2.
TEST_F(FrameViewTest, BitmapsAreBottomUpAndShowEachFieldLineTwice) {
    const struct {
        int width, height, mode, frame;
        std::vector<int> shown;  // frame row at each bitmap row from the top
    } cases[] = {
        {5, 4, 0, 0, {0, 1, 2, 3}},
        {5, 4, 1, 3, {1, 1, 3, 3}},
        {5, 4, 1, 2, {0, 0, 2, 2}},
        // Odd height, odd field: the last row has no field line below it and shows the one above.
        {6, 5, 1, 3, {1, 1, 3, 3, 3}},
        {1, 1, 1, 3, {0}},
    };
    for (const auto& c : cases) {
        ImgBuffer* ref = Colour8(c.width, c.height);
        ShotCache& cache = Serve(Colour8(c.width, c.height), c.mode);
        for (int rgbOrder : {0, 1}) {
            BITMAPINFOHEADER header;
            uint8_t* pixels = nullptr;
            cache.GetDIB(c.frame, &header, &pixels, nullptr, rgbOrder);
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(header.biSize, 40u);
            EXPECT_EQ(header.biWidth, c.width);
            EXPECT_EQ(header.biHeight, c.height);
            EXPECT_EQ(header.biPlanes, 1);
            EXPECT_EQ(header.biBitCount, 24);
            for (int top = 0; top < c.height; ++top) {
                auto row = ExpectedRow8(*ref, -1, c.shown[size_t(top)]);
                if (rgbOrder) row = Swapped(row);
                EXPECT_EQ(BitmapRow(pixels, header, top), row) << c.height << " " << c.frame << " " << top;
            }
            std::free(pixels);
        }
        ref->Release();
    }
}

TEST_F(FrameViewTest, BandsOnTheTaskServerMatchTheRows) {
    // On four workers of the server the core starts, in a child process of its own.
    InStartedCore(4, [&] {
        ImgBuffer* ref = Colour8(37, 301);
        ShotCache& cache = Serve(Colour8(37, 301));
        BITMAPINFOHEADER header;
        uint8_t* pixels = nullptr;
        // A reused block that is large enough is kept.
        uint8_t* reuse = static_cast<uint8_t*>(std::malloc(size_t(112) * 301));
        cache.GetDIB(0, &header, &pixels, reuse, 0);
        EXPECT_EQ(pixels, reuse);
        for (int top = 0; top < 301; ++top)
            ASSERT_EQ(BitmapRow(pixels, header, top), ExpectedRow8(*ref, -1, top)) << top;
        std::free(pixels);
        ref->Release();

        // The grey rows in bands too, a field-separated shot's missing lines included.
        ImgBuffer* deep = Colour16(37, 301);
        ShotCache& fields = Serve(Colour16(37, 301), 1);
        GreyImage16* grey = fields.GetBWImage(3, nullptr);
        for (int y = 0; y < 301; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(grey->data[y * grey->stride + x], ExpectedGrey(*deep, 1, x, y)) << x << "," << y;
        FreePlane16(grey);

        // A job over frames whose items convert their frames: each conversion's bands start
        // inside that job, on its workers.
        std::vector<uint16_t> expected;
        for (int y = 0; y < 301; ++y)
            for (int x = 0; x < 37; ++x) expected.push_back(ExpectedGrey(*deep, -1, x, y));
        struct GreyFrames : ParallelTask {
            GreyFrames(ShotCache& cache, const std::vector<uint16_t>& expected) : cache(cache), expected(expected) {}
            // Handles frames start to start + count - 1. Several workers may run this at once, so
            // mismatches are summed in an atomic that is checked after the job, and each frame
            // gets and frees its own grey image.
            int Run(int start, int count, int) override {
                for (int f = start; f < start + count; ++f) {
                    GreyImage16* grey = cache.GetBWImage(f, nullptr);
                    for (int y = 0; y < 301; ++y)
                        for (int x = 0; x < 37; ++x)
                            wrong += grey->data[y * grey->stride + x] != expected[size_t(y * 37 + x)];
                    FreePlane16(grey);
                }
                return 0;
            }
            ShotCache& cache;
            const std::vector<uint16_t>& expected;
            std::atomic<int> wrong{0};
        };
        GreyFrames frames(Serve(Colour16(37, 301)), expected);
        ParallelServer::Run(frames, 0, 8, 1);
        EXPECT_EQ(frames.wrong.load(), 0);
        deep->Release();
    });
}

// The two outcomes have different owners. A non-null result is the frame itself with pixels
// pointing into it, valid until Release; null with pixels set means a separate block that the
// caller frees. Mixing them up would free memory inside an image buffer or leak a copy.
TEST_F(FrameViewTest, DirectBitmapHandsOutAnEightBitFramesOwnMemory) {
    ShotCache& cache = Serve(Colour8(6, 3));
    BITMAPINFOHEADER header;
    uint8_t* pixels = nullptr;
    ImgBuffer* frame = cache.GetDIBDirect(0, &header, &pixels, nullptr, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(pixels, frame->Pixels());
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 6);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, 0u);
    EXPECT_EQ(header.biSizeImage, 0u);
    // The copy shows the same picture; rows of 18 bytes are padded to 20, and the padding
    // holds whatever the memory held, so only the pixels are compared.
    ImgBuffer* ref8 = Colour8(6, 3);
    BITMAPINFOHEADER copyHeader;
    uint8_t* copy = nullptr;
    cache.GetDIB(0, &copyHeader, &copy, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    for (int top = 0; top < 3; ++top) {
        EXPECT_EQ(BitmapRow(pixels, header, top), ExpectedRow8(*ref8, -1, top)) << top;
        EXPECT_EQ(BitmapRow(copy, copyHeader, top), ExpectedRow8(*ref8, -1, top)) << top;
    }
    std::free(copy);
    ref8->Release();
    frame->Release();

    // A conversion asked for: a copy.
    pixels = nullptr;
    EXPECT_EQ(GetFrameDIB(*scene, s, 0, &header, &pixels, nullptr, 1), nullptr);
    ASSERT_NE(pixels, nullptr);
    std::free(pixels);

    // A 16-bit frame has no such memory: a copy.
    ImgBuffer* ref = Colour16(6, 3);
    ShotCache& deep = Serve(Colour16(6, 3));
    // Cleared because it still holds the address of the freed block, which would let the null
    // check below pass by itself.
    pixels = nullptr;
    EXPECT_EQ(deep.GetDIBDirect(0, &header, &pixels, nullptr, 0), nullptr);
    ASSERT_NE(pixels, nullptr);
    for (int top = 0; top < 3; ++top) EXPECT_EQ(BitmapRow(pixels, header, top), ExpectedRow8(*ref, -1, top));
    std::free(pixels);
    ref->Release();
}

TEST_F(FrameViewTest, MaskSamplesMoveOntoThePresentField) {
    ImgBuffer* image = Colour8(4, 4);
    image->AllocMask(1);
    // The sample at column x, row y is 10 * (x + 1) + 60 * y, so a value names its place: 210 is
    // column 2, row 3.
    for (int y = 0; y < 4; ++y) {
        const uint8_t row[4] = {uint8_t(10 + 60 * y), uint8_t(20 + 60 * y), uint8_t(30 + 60 * y), uint8_t(40 + 60 * y)};
        image->WriteMaskRow(0, y, 4, row);
    }
    // A position p from -1 to 1 falls on (p + 1) / 2 * 4 - 0.5 in pixels: 0 gives 1.5, -0.75 gives
    // 0 and -0.45 gives 0.6.
    ShotCache& cache = Serve(image, 0);
    // (0, 0) samples (1.5, 1.5): the nearest pixel, halves to even, is (2, 2).
    EXPECT_DOUBLE_EQ(cache.MaskAt(0, 0.0, 0.0), (30 + 120) / 255.0);
    EXPECT_DOUBLE_EQ(GetMaskAt(*scene, s, 0, -0.75, -0.75), 10 / 255.0);
    EXPECT_EQ(cache.MaskAt(0, -1.5, 0.0), 0.0);  // outside

    // Odd field (mode 1, frame 3): row 1.5 rounds to 2, a missing line; row 3 is sampled.
    scene->SetI(1, tables::kShots, s, 6);
    // A missing line moves to the present one of its pair, down from 2 to 3 in the odd field and
    // up from 1 to 0 in the even field.
    EXPECT_DOUBLE_EQ(cache.MaskAt(3, 0.0, 0.0), (30 + 180) / 255.0);
    // Even field: row 2 is present.
    EXPECT_DOUBLE_EQ(cache.MaskAt(2, 0.0, 0.0), (30 + 120) / 255.0);
    // Row 0.6 of the even field rounds to 1 and moves to row 0.
    EXPECT_DOUBLE_EQ(cache.MaskAt(2, -0.75, -0.45), 10 / 255.0);

    // The mask as a grey picture: bottom-up, the top row last.
    BITMAPINFOHEADER header;
    uint8_t* picture = nullptr;
    ASSERT_NE(cache.ToBmp(0, &header, &picture), 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(header.biWidth, 4);
    EXPECT_EQ(header.biBitCount, 24);
    // Rows are 4 * 3 = 12 bytes and need no padding. Byte 0 is column 0 of row 3, 10 + 180 = 190,
    // and byte 36 opens the top row.
    EXPECT_EQ(picture[0], 10 + 180);
    EXPECT_EQ(picture[3 * 12], 10);
    std::free(picture);

    // Without a mask plane: 1.
    ShotCache& plain = Serve(Colour8(4, 4));
    EXPECT_EQ(plain.MaskAt(0, 0.0, 0.0), 1.0);
    EXPECT_EQ(GetMaskAt(*scene, 7, 0, 0.0, 0.0), 1.0);
}

TEST_F(FrameViewTest, GuardedAccessorsWithoutACache) {
    BITMAPINFOHEADER header;
    uint8_t* pixels = nullptr;
    EXPECT_EQ(GetFrameRGB24(*scene, 3, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetBWImage(*scene, 3, 0, nullptr), nullptr);
    EXPECT_EQ(GetFrameDIB(*scene, -1, 0, &header, &pixels, nullptr, 0), nullptr);
    EXPECT_EQ(pixels, nullptr);
}

// The smallest frames are all edge: at height 1 the odd field owns no line, and both neighbours of
// row 0 are row 0 itself.
TEST_F(FrameViewTest, OddSizesReadWithoutFault) {
    const int sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 3}};
    for (const auto& size : sizes) {
        for (int mode : {0, 1}) {
            const int w = size[0], h = size[1];
            ImgBuffer* ref = Colour16(w, h);
            ShotCache& cache = Serve(Colour16(w, h), mode);
            for (int frame : {2, 3}) {
                const int p = mode ? frame & 1 : -1;
                RgbRows24* rows = cache.GetRGB24(frame, nullptr, nullptr);
                for (int y = 0; y < h; ++y) EXPECT_EQ(RowOf(*rows, y), ExpectedRow8(*ref, p, y));
                FreeRows(rows);
                GreyImage16* grey = cache.GetBWImage(frame, nullptr);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        EXPECT_EQ(grey->data[y * grey->stride + x], ExpectedGrey(*ref, p, x, y));
                FreePlane16(grey);
                BITMAPINFOHEADER header;
                uint8_t* pixels = nullptr;
                if (ImgBuffer* own = cache.GetDIBDirect(frame, &header, &pixels, nullptr, 0))
                    own->Release();
                else
                    std::free(pixels);
                double r[4];
                cache.GetRectNorm(frame, r);
                EXPECT_DOUBLE_EQ(r[0], 1.0 / w - 1);
                EXPECT_DOUBLE_EQ(r[3], 1 - 1.0 / h);
                const double mask = cache.MaskAt(frame, 0.0, 0.0);
                EXPECT_TRUE(mask == 0.0 || mask == 1.0) << mask;
            }
            ref->Release();
        }
    }
}

namespace {

// The processor's own feature word again; whether it has AVX2.
bool RealAvx2() {
    // The forced word is undone first, since CpuFeatures would otherwise report that and not the
    // processor. The call therefore also serves to put the real word back.
    forcedavx2::Restore();
    return (CpuFeatures() & kCpuAvx2) != 0;
}

}  // namespace

// Both grey kernels, twin and baseline, against the RGBA kernel over the widened pixels: every
// length up to several vector steps (so every tail), a third of the samples at each extreme.
TEST(GreyRowKernels, TwinsAndBaselinesMatchTheRgbaKernel) {
    // The AVX2 twins are called directly below, which on a processor without those instructions
    // would end the process.
    if (!RealAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(7);
    for (int n = 0; n <= 90; ++n) {
        const size_t count = size_t(n);
        std::vector<uint8_t> bgr(3 * count);
        std::vector<uint16_t> rgb(3 * count), wide8(4 * count), wide16(4 * count);
        for (size_t i = 0; i < bgr.size(); ++i) {
            const uint32_t r = random();
            bgr[i] = r % 3 == 0 ? 255 : r % 3 == 1 ? 0 : uint8_t(r >> 8);
            rgb[i] = r % 3 == 0 ? 65535 : r % 3 == 1 ? 0 : uint16_t(r >> 8);
        }
        for (size_t k = 0; k < count; ++k)
            for (size_t c = 0; c < 3; ++c) {
                // 257 * v widens a byte to 16 bits and keeps the ends: 0 stays 0 and 255 becomes
                // 65535. The index 2 - c turns B, G, R into R, G, B; the 16-bit input has that
                // order already. The fourth sample of each pixel stays 0.
                wide8[4 * k + c] = uint16_t(257 * bgr[3 * k + 2 - c]);
                wide16[4 * k + c] = rgb[3 * k + c];
            }
        std::vector<uint16_t> expect8(count), expect16(count), got(count);
        Rgba16RowToGrey(wide8.data(), expect8.data(), n);
        Rgba16RowToGrey(wide16.data(), expect16.data(), n);
        for (auto kernel : {Bgr8RowToGrey16, Bgr8RowToGrey16Avx2}) {
            // Overwritten before each kernel, or a sample the second one skipped would still hold
            // the first one's right answer.
            std::fill(got.begin(), got.end(), uint16_t(1));
            kernel(bgr.data(), got.data(), n);
            EXPECT_EQ(got, expect8) << n;
        }
        for (auto kernel : {Rgb16RowToGrey16, Rgb16RowToGrey16Avx2}) {
            std::fill(got.begin(), got.end(), uint16_t(1));
            kernel(rgb.data(), got.data(), n);
            EXPECT_EQ(got, expect16) << n;
        }
    }
}

// Grey images and bitmaps of 8-bit and 16-bit frames with AVX2 forced off and on, against the
// frames' RGBA rows, at a width whose rows end in part of a vector step.
TEST_F(FrameViewTest, GreyImagesAndBitmapsWithAndWithoutAvx2) {
    const bool avx2 = RealAvx2();
    // Puts the processor's own word back however the test ends: a failed ASSERT returns early, and
    // a forced word would then carry over into later tests.
    struct Restore {
        ~Restore() { RealAvx2(); }
    } restore;
    const int w = 53, h = 3;
    for (ImgBuffer* (*make)(int, int) : {Colour8, Colour16}) {
        ImgBuffer* ref = make(w, h);
        ShotCache& cache = Serve(make(w, h));
        for (bool on : {false, true}) {
            if (on && !avx2) continue;
            forcedavx2::Force(on);
            GreyImage16* grey = cache.GetBWImage(0, nullptr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(grey->data[y * grey->stride + x], ExpectedGrey(*ref, -1, x, y))
                        << on << " " << x << "," << y;
            FreePlane16(grey);
            BITMAPINFOHEADER header;
            uint8_t* pixels = nullptr;
            cache.GetDIB(0, &header, &pixels, nullptr, 0);
            for (int top = 0; top < h; ++top) {
                // B, G, R bytes: the high bytes of the RGBA samples.
                const auto rgba = Rgba(*ref, top);
                std::vector<uint8_t> bytes(size_t(w) * 3);
                // Byte i belongs to pixel i / 3 and channel 2 - i % 3: byte 0 reads sample 2, and
                // byte 5 reads sample 4, the R of pixel 1. The high byte of 257 * v is v again, so
                // the formula holds for 8-bit frames as well.
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(rgba[i / 3 * 4 + 2 - i % 3] >> 8);
                ASSERT_EQ(BitmapRow(pixels, header, top), bytes) << on << " " << top;
            }
            std::free(pixels);
        }
        ref->Release();
    }
}

namespace {

// Seconds, handed to the mismatch code through FakeNow; a test moves the value on to get past the
// window without waiting.
double gNow = 0.0;
double FakeNow() { return gNow; }

std::string Slurp(const std::filesystem::path& path) {
    std::optional<std::string> bytes = ReadWholeFile(path.c_str());
    return bytes ? *bytes : std::string();
}

// The records of an analytics file named `name`, each as its lines after the stamp line.
std::vector<std::vector<std::string>> RecordsNamed(const std::string& text, const std::string& name) {
    std::vector<std::vector<std::string>> records;
    std::istringstream in(text);
    std::string line;
    // A record opens at a line that starts with the name and a colon, which is not stored, and
    // runs to the next empty line. rfind with position 0 tests just the start of the line.
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            inside = false;
        } else if (!inside && line.rfind(name + ": ", 0) == 0) {
            records.emplace_back();
            inside = true;
        } else if (inside) {
            records.back().push_back(line);
        }
    }
    return records;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The process-wide log and an analytics session in a fresh user folder.
struct MismatchTest : FrameViewTest {
    // The order matters: the environment variable has to be set before the folders are worked out,
    // and the folders before the log and analytics are opened in them. The old value is kept only
    // if there was one, so TearDown can tell restoring it from unsetting.
    void SetUp() override {
        FrameViewTest::SetUp();
        if (const char* old = getenv("QUARVELIN_USER_FOLDER")) savedEnv = old;
        setenv("QUARVELIN_USER_FOLDER", user.c_str(), 1);
        SetupFolders();
        StartLog();
        Analytics::StartSession();
        Analytics::Open(user);
        ASSERT_TRUE(Analytics::IsOpen());
        gNow = 1000.0;
        SetMismatchClockForTesting(FakeNow);
        SetCurrentScene(scene.get());
        scene->currentFrame = 7;
    }
    // The scene and the clock are unhooked before the base class takes the fixture down. After
    // TwoMismatches the log and analytics are closed already, so closing them a second time must
    // do no harm.
    void TearDown() override {
        SetCurrentScene(nullptr);
        SetMismatchClockForTesting(nullptr);
        Analytics::Shutdown();
        StopLog();
        if (savedEnv)
            setenv("QUARVELIN_USER_FOLDER", savedEnv->c_str(), 1);
        else
            unsetenv("QUARVELIN_USER_FOLDER");
        FrameViewTest::TearDown();
    }
    // Two mismatching grey images, `apart` seconds apart; the events written.
    std::vector<std::vector<std::string>> TwoMismatches(double apart) {
        ShotCache& cache = Serve(Colour8(6, 4), 0, "clip.0001.png");
        // The record is 5 x 3 and the frame 6 x 4, so it cannot be refilled. It is still returned,
        // with the 77s replaced by zeros over the whole stride, padding included.
        GreyImage16* record = NewPlane16(5, 3);
        for (int i = 0; i < record->stride * 3; ++i) record->data[i] = 77;
        EXPECT_EQ(cache.GetBWImage(2, record), record);
        for (int i = 0; i < record->stride * 3; ++i) EXPECT_EQ(record->data[i], 0) << i;
        gNow += apart;
        EXPECT_EQ(cache.GetBWImage(3, record), record);
        FreePlane16(record);
        // Both files are closed before they are read, so that what was written is on disk.
        Analytics::Shutdown();
        StopLog();
        log = Slurp(user / "Quarvelin.log");
        return RecordsNamed(Slurp(user / "analytics.txt"), "BWImageMismatch");
    }

    TempFolder userFolder;
    std::filesystem::path user = userFolder.Path();
    std::optional<std::string> savedEnv;
    std::string log;
};

}  // namespace

TEST_F(MismatchTest, TwoMismatchesTenSecondsApartWriteTwoEvents) {
    const auto records = TwoMismatches(10.0);
    ASSERT_EQ(records.size(), 2u);
    const std::vector<std::string> first(records[0].begin() + 1, records[0].end());  // after the session line
    // ShotW and ShotH carry the size of the record passed in, 5 x 3, and ImgW and ImgH that of the
    // frame. CurrentFrame is the scene's, set to 7 in SetUp.
    EXPECT_EQ(first, (std::vector<std::string>{"Extension: .png", "FailureFrame: 2", "CurrentFrame: 7",
                                               "ShotLength: 20", "ShotW: 5", "ShotH: 3", "ImgW: 6", "ImgH: 4",
                                               "DiskCacheStatus: 0", "DiskCacheMessage: "}));
    EXPECT_EQ(records[1][2], "FailureFrame: 3");
    EXPECT_EQ(Count(log, "[INFO] *** GetBWImage mismatch frm 2 prealloc 5x3 img 6x4"), 1u) << log;
    EXPECT_EQ(Count(log, "[INFO] *** GetBWImage mismatch frm 3 prealloc 5x3 img 6x4"), 1u) << log;
}

// The limit applies to the events alone: 200 seconds after the first mismatch the second one still
// reaches the log, but the analytics file keeps a single record. The window ends somewhere between
// the 10 seconds of the test above and these 200.
TEST_F(MismatchTest, AMismatchAfterTheWindowWritesNoEvent) {
    const auto records = TwoMismatches(200.0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][2], "FailureFrame: 2");
    EXPECT_EQ(Count(log, "*** GetBWImage mismatch frm 2"), 1u) << log;
    EXPECT_EQ(Count(log, "*** GetBWImage mismatch frm 3"), 1u) << log;
}
