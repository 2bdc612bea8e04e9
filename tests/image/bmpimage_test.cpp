#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bmpimage.h"
#include "tests/support/tempfolder.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path in a folder of the program's own, removed when it ends.
std::string TempPath(const char* name) {
    static const TempFolder folder("qv_bmp");
    return (folder / name).string();
}

TEST(BmpImage, StridesAndReuse) {
    struct Case {
        int w, h, bits, stride;
    };
    for (const Case& c : {Case{3, 2, 24, 12}, Case{4, 2, 24, 12}, Case{5, 1, 24, 16}, Case{3, 2, 32, 12}}) {
        BmpImage b;
        if (c.bits == 24)
            b.Init24(c.w, c.h, nullptr);
        else
            b.Init32(c.w, c.h, nullptr);
        EXPECT_EQ(b.stride, c.stride) << c.w;
        EXPECT_EQ(b.header.biBitCount, c.bits);
        EXPECT_EQ(b.lastRow, c.h - 1);
        b.Free();
    }
    BmpImage b;
    auto* block = static_cast<uint8_t*>(std::malloc(100));
    b.Init24(10, 3, block);  // 96 bytes: kept
    EXPECT_EQ(b.pixels, block);
    b.Init24(10, 4, b.pixels);  // 128 bytes: replaced
    EXPECT_NE(b.pixels, nullptr);
    b.Free();
    EXPECT_EQ(b.pixels, nullptr);
}

TEST(BmpImage, SetPixelLandsInTheTopRow) {
    BmpImage b;
    b.Init24(2, 2, nullptr);
    std::memset(b.pixels, 0xEE, 16);
    b.SetPixel24(0, 0, 0x0000FF);
    EXPECT_EQ(b.pixels[8], 0x00);
    EXPECT_EQ(b.pixels[9], 0x00);
    EXPECT_EQ(b.pixels[10], 0xFF);
    EXPECT_EQ(b.pixels[0], 0xEE);
    b.Free();
}

TEST(BmpImage, WritesTheFileByteForByte) {
    BmpImage b;
    b.Init24(3, 2, nullptr);
    for (int i = 0; i < 24; ++i) b.pixels[i] = uint8_t(i);
    const std::string path = TempPath("a.bmp");
    ASSERT_EQ(b.Write(path.c_str()), 1);
    const std::vector<uint8_t> file = ReadAll(path);
    const uint8_t head[54] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1,
                              0,   24,  0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(std::memcmp(file.data(), head, 54), 0);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(file[54 + i], i);

    // A folder that does not exist: 0 and no file.
    const std::string missing = TempPath("_missing_dir/a.bmp");
    EXPECT_EQ(b.Write(missing.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(missing));

    // The file loads as a premultiplied 32-bit picture.
    DibBitmap d(file.data(), file.size());
    EXPECT_EQ(d.firstBytes, 24);
    EXPECT_EQ(d.firstHeader.biBitCount, 32);
    EXPECT_EQ(d.firstHeader.biWidth, 3);
    ASSERT_NE(d.firstPixels, nullptr);
    for (int p = 0; p < 6; ++p) EXPECT_EQ(d.firstPixels[4 * p + 3], 255) << p;
    // Row padding is skipped: the second row starts at file byte 54 + 12 (12, premultiplied
    // by 255 in the integer form, is 11).
    EXPECT_EQ(d.firstPixels[12], 11);
    EXPECT_EQ(d.firstPixels[4], 2);
    b.Free();
    std::filesystem::remove(path);
}

TEST(DibBitmap, EmptyConstructionAndDamagedData) {
    DibBitmap d;
    EXPECT_EQ(d.firstBitmap, HBITMAP{});
    EXPECT_EQ(d.secondBitmap, HBITMAP{});
    EXPECT_EQ(d.firstPixels, nullptr);
    EXPECT_EQ(d.secondPixels, nullptr);
    EXPECT_EQ(d.firstBytes, 0);
    EXPECT_EQ(d.secondBytes, 0);
    for (const BITMAPINFOHEADER* h : {&d.firstHeader, &d.secondHeader}) {
        EXPECT_EQ(h->biSize, 40u);
        EXPECT_EQ(h->biPlanes, 1);
        EXPECT_EQ(h->biWidth, 0);
        EXPECT_EQ(h->biBitCount, 0);
    }
    // A header that promises more rows than the data holds loads nothing.
    std::vector<uint8_t> shortFile(60, 0);
    shortFile[18] = 100;
    shortFile[22] = 100;
    shortFile[28] = 24;
    DibBitmap bad(shortFile.data(), shortFile.size());
    EXPECT_EQ(bad.firstPixels, nullptr);
    EXPECT_EQ(bad.firstBytes, 0);
}

TEST(DibBitmap, Premultiplies) {
    std::vector<uint8_t> file(58, 0);
    file[18] = 1;
    file[22] = 1;
    file[28] = 32;
    file[54] = 200;
    file[55] = 100;
    file[56] = 50;
    file[57] = 128;
    DibBitmap d(file.data(), file.size());
    ASSERT_NE(d.firstPixels, nullptr);
    EXPECT_EQ(d.firstPixels[0], 100);
    EXPECT_EQ(d.firstPixels[1], 50);
    EXPECT_EQ(d.firstPixels[2], 25);
    EXPECT_EQ(d.firstPixels[3], 128);
}

// BMP data of w x h pixels of the bit count; pixel (x, y) counted from the bottom row gets
// the bytes (100 + 50 x, 60 + 120 y, 9) (and alpha 255 - x for 32 bits); row padding bytes are
// 0xEE.
std::vector<uint8_t> MakeBmp(int w, int h, int bits) {
    const int row = bits == 32 ? 4 * w : (3 * w + 3) & ~3;
    std::vector<uint8_t> file(54 + size_t(row) * size_t(h), 0xEE);
    std::fill(file.begin(), file.begin() + 54, 0);
    file[18] = uint8_t(w);
    file[22] = uint8_t(h);
    file[28] = uint8_t(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = file.data() + 54 + y * row + x * (bits / 8);
            p[0] = uint8_t(100 + 50 * x);
            p[1] = uint8_t(60 + 120 * y);
            p[2] = 9;
            if (bits == 32) p[3] = uint8_t(255 - x);
        }
    return file;
}

TEST(DibBitmap, BothPicturesLoadRowsWithoutAShiftAndTheQueriesAgree) {
    const std::vector<uint8_t> narrow = MakeBmp(3, 2, 24);  // 3 bytes of padding a row
    DibBitmap d;
    d.LoadSecondary(narrow.data(), narrow.size());
    ASSERT_NE(d.secondPixels, nullptr);
    EXPECT_EQ(d.secondBytes, 3 * 2 * 4);
    EXPECT_EQ(d.secondHeader.biBitCount, 32);
    // At alpha 255 the premultiplication takes 100 to 99 and 60 to 59, and keeps the others.
    const int blue[] = {99, 150, 200}, green[] = {59, 180};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t* p = d.secondPixels + 4 * (y * 3 + x);
            EXPECT_EQ(p[0], blue[x]) << x << " " << y;
            EXPECT_EQ(p[1], green[y]) << x << " " << y;
            EXPECT_EQ(p[3], 255);
        }
    EXPECT_EQ(d.firstPixels, nullptr);
    EXPECT_EQ(BmpDataWidth(narrow.data(), narrow.size()), 3);
    EXPECT_EQ(BmpDataHeight(narrow.data(), narrow.size()), 2);
    EXPECT_EQ(BmpDataBitCount(narrow.data(), narrow.size()), 24);
    EXPECT_EQ(BmpDataPixels(narrow.data(), narrow.size()), narrow.data() + 54);

    // The second picture and the queries refuse what the first refuses: data short of its rows,
    // a top-down height, other bit counts.
    struct Bad {
        std::vector<uint8_t> data;
        size_t size;
    };
    std::vector<uint8_t> topDown = MakeBmp(2, 2, 32), bits16 = MakeBmp(2, 2, 32);
    topDown[22] = 0xFE, topDown[23] = topDown[24] = topDown[25] = 0xFF;
    bits16[28] = 16;
    const Bad bad[] = {{narrow, narrow.size() - 1}, {narrow, 53}, {topDown, topDown.size()}, {bits16, bits16.size()}};
    for (const Bad& b : bad) {
        DibBitmap e;
        e.LoadSecondary(b.data.data(), b.size);
        EXPECT_EQ(e.secondPixels, nullptr);
        EXPECT_EQ(e.secondBytes, 0);
        EXPECT_EQ(BmpDataWidth(b.data.data(), b.size), 0);
        EXPECT_EQ(BmpDataPixels(b.data.data(), b.size), nullptr);
    }
    EXPECT_EQ(BmpDataBitCount(nullptr, 100), 0);
}

TEST(DibBitmap, TheSectionIsMadeOnceAndTintsInPlace) {
    const std::vector<uint8_t> file = MakeBmp(2, 1, 32);
    DibBitmap d(file.data(), file.size());
    const HDC dc = CreateCompatibleDC(HDC{});
    const HBITMAP first = d.GetBitmap(dc, false);
    ASSERT_NE(first, HBITMAP{});
    EXPECT_EQ(d.firstPixels, nullptr);  // the pixels live in the section now
    EXPECT_EQ(d.GetBitmap(dc, false), first);
    const uint8_t* bits = BitmapPixels(first);
    ASSERT_NE(bits, nullptr);
    const std::vector<uint8_t> before(bits, bits + 8);
    EXPECT_EQ(before[3], 255);
    EXPECT_EQ(before[7], 254);

    EXPECT_TRUE(TintBitmap(first, 0xFFFFFF));
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 8), before);
    // Red only: blue and green go, red is scaled, alpha stays.
    EXPECT_TRUE(TintBitmap(first, 0x000080));
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(bits[2], (before[2] * 128 + 127) / 255);
    EXPECT_EQ(bits[7], 254);
    EXPECT_TRUE(TintBitmap(first, 0));
    EXPECT_EQ(bits[2], 0);
    EXPECT_EQ(bits[3], 255);
    EXPECT_FALSE(TintBitmap(HBITMAP{}, 0));
    // A bitmap without pixels cannot be read.
    const HBITMAP plain = CreateCompatibleBitmap(dc, 2, 2);
    EXPECT_FALSE(TintBitmap(plain, 0));
    DeleteObject(plain);
    DeleteDC(dc);

    auto* pixels = static_cast<uint8_t*>(std::malloc(16));
    d.AdoptPixels(2, -2, pixels);
    EXPECT_EQ(d.firstBytes, 16);
    EXPECT_EQ(d.Width(), 2);
    EXPECT_EQ(d.Height(), -2);
}

}  // namespace
