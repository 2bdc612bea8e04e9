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

}  // namespace
