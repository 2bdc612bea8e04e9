// Image files of the render tool: exact round trips, the conversions the writers make, the
// PNG and EXR layouts the readers turn into RGB/RGBA, and damaged files refused with a reason.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"
#include "tools/render/imageio.h"

namespace {

using render::Depth;
using render::Picture;

// Writes pictures with render::WriteImage, reads them back with render::ReadImage and compares
// size, depth and samples, using files in a temporary folder held by the fixture. Where a layout
// cannot come from WriteImage, the test builds the file with libpng or OpenEXR directly, or alters
// the bytes of a good file. Failures are checked through the error text, which has to name the
// path before the reason. The last test leaves files aside and checks the premultiplying helpers
// on pictures in memory.
class RenderImageIoTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    // Must stay declared before dir: members are initialised in declaration order, and dir takes
    // its value from temp.
    TempFolder temp{"quarvelin-render"};
    std::filesystem::path dir = temp.Path();
};

// Every sample differs from its neighbours in x, y and channel, so a flipped, transposed or
// channel-swapped image cannot pass; 16-bit samples have distinct high and low bytes.
Picture Pattern(int channels, Depth depth) {
    // Width, height and channel count are small enough that n stays below 140, and the odd sides
    // differ, so swapped axes show up.
    Picture p(7, 5, channels, depth);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Running sample index in row order, with channels interleaved. In RGBA, pixel (1,
                // 0) channel 2 is n = 6.
                const int n = (y * p.width + x) * channels + c;
                // Integer samples are stored as raw bytes, bypassing Set, so the pattern does not
                // depend on its rounding.
                unsigned char* s = p.Row(y) + (std::size_t(x) * channels + c) * render::BytesPerSample(depth);
                // 37 is odd, so n * 37 modulo 256 does not repeat within the 140 samples at most.
                if (depth == Depth::U8) {
                    *s = static_cast<unsigned char>(n * 37 % 256);
                } else if (depth == Depth::U16) {
                    // For n = 1 this is 2741, or 0x0AB5, so swapped bytes would read as 0xB50A.
                    const uint16_t v = static_cast<uint16_t>(n * 2741 % 65536);
                    std::memcpy(s, &v, 2);
                } else {
                    // Outside 0..1 on both sides: EXR must not clamp.
                    p.Set(x, y, c, -2.0f + float(n) * 0.37f);
                }
            }
    return p;
}

TEST_F(RenderImageIoTest, RoundTripsKeepEverySampleExactly) {
    struct Case {
        const char* name;
        int channels;
        Depth depth;
    };
    // The upper-case extensions check that the format is chosen without regard to case.
    const Case cases[] = {
        {"u8rgb.png", 3, Depth::U8},       {"u8rgba.png", 4, Depth::U8},       {"u16rgb.png", 3, Depth::U16},
        {"u16rgba.PNG", 4, Depth::U16},    {"halfrgb.exr", 3, Depth::Half},    {"halfrgba.exr", 4, Depth::Half},
        {"floatrgb.exr", 3, Depth::Float}, {"floatrgba.EXR", 4, Depth::Float},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture original = Pattern(c.channels, c.depth);
        const std::string path = PathOf(c.name);
        ASSERT_TRUE(render::WriteImage(path, original).has_value());
        auto read = render::ReadImage(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->width, original.width);
        EXPECT_EQ(read->height, original.height);
        EXPECT_EQ(read->channels, original.channels);
        EXPECT_EQ(read->depth, original.depth);
        // Bytes are compared with no tolerance. For half pictures this is fair because Pattern has
        // already rounded the values to half when storing them.
        EXPECT_EQ(read->bytes, original.bytes);
    }
}

TEST_F(RenderImageIoTest, WritersStoreOtherDepthsInTheFormatsOwnSamples) {
    Picture floats(2, 1, 3, Depth::Float);
    const float values[6] = {-0.5f, 0.0f, 0.25f, 1.0f, 3.0f, 0.5f};
    // Six values fill two RGB pixels: i = 4 goes to pixel 1, channel 1.
    for (int i = 0; i < 6; ++i) floats.Set(i / 3, 0, i % 3, values[i]);
    ASSERT_TRUE(render::WriteImage(PathOf("f.png"), floats).has_value());
    auto png = render::ReadImage(PathOf("f.png"));
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_EQ(png->depth, Depth::U16);
    // 0.25 * 65535 is 16383.75 and gives 16384; 0.5 * 65535 is 32767.5 and gives 32768. Truncation
    // would miss both.
    const uint16_t expected16[6] = {0, 0, 16384, 65535, 65535, 32768};  // clamped to 0..1, rounded
    for (int i = 0; i < 6; ++i) {
        uint16_t v;
        // The picture is a single row, so sample i starts at byte 2 * i with no row offset to add.
        std::memcpy(&v, png->bytes.data() + 2 * i, 2);
        EXPECT_EQ(v, expected16[i]) << "sample " << i;
    }

    Picture bytes(1, 1, 4, Depth::U8);
    // The alpha of 128 is deliberately not full: the colours must still come back as b / 255, so
    // 51 reads as 0.2 and is not scaled by alpha.
    const unsigned char b[4] = {0, 51, 255, 128};
    std::memcpy(bytes.bytes.data(), b, 4);
    ASSERT_TRUE(render::WriteImage(PathOf("b.exr"), bytes).has_value());
    auto exr = render::ReadImage(PathOf("b.exr"));
    ASSERT_TRUE(exr.has_value()) << exr.error();
    EXPECT_EQ(exr->depth, Depth::Float);
    EXPECT_EQ(exr->channels, 4);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(exr->Get(0, 0, c), b[c] / 255.0f) << "channel " << c;
}

TEST_F(RenderImageIoTest, ReplacingAFileLeavesNoTemporaryBehind) {
    const std::string path = PathOf("out.png");
    ASSERT_TRUE(render::WriteImage(path, Pattern(3, Depth::U8)).has_value());
    // Another channel count and depth than the first picture, so a file that was not replaced
    // cannot match.
    const Picture second = Pattern(4, Depth::U16);
    ASSERT_TRUE(render::WriteImage(path, second).has_value());
    auto read = render::ReadImage(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, second.bytes);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The whole folder listing is compared, so a leftover under whatever name fails the test.
    EXPECT_EQ(names, std::vector<std::string>{"out.png"});

    auto failed = render::WriteImage(PathOf("missing/out.exr"), second);
    ASSERT_FALSE(failed.has_value());
    // rfind with position 0 can only match at the start, which makes this a "starts with" check.
    EXPECT_EQ(failed.error().rfind("cannot write '" + PathOf("missing/out.exr") + "': ", 0), 0u) << failed.error();
    auto unknown = render::WriteImage(PathOf("out.tif"), second);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().find(".png or .exr"), std::string::npos) << unknown.error();
}

// Grey and palette PNGs, written with libpng's own simple writer, come out as RGB and RGBA.
TEST_F(RenderImageIoTest, GreyAndPalettePngsAreExpanded) {
    {
        // The simple API needs a zeroed structure with the version set before the first call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 3;
        image.height = 1;
        image.format = PNG_FORMAT_GRAY;
        const unsigned char grey[3] = {0, 100, 255};
        // The zeros after the path ask for no conversion to 8 bits and for tightly packed rows;
        // grey needs no colour map.
        ASSERT_TRUE(png_image_write_to_file(&image, PathOf("grey.png").c_str(), 0, grey, 0, nullptr));
        auto read = render::ReadImage(PathOf("grey.png"));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->channels, 3);
        EXPECT_EQ(read->depth, Depth::U8);
        EXPECT_EQ(read->bytes, (std::vector<unsigned char>{0, 0, 0, 100, 100, 100, 255, 255, 255}));
    }
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 2;
        image.height = 2;
        image.format = PNG_FORMAT_RGBA_COLORMAP;
        image.colormap_entries = 2;
        // Each palette entry is four bytes in RGBA order, following the format chosen above.
        const unsigned char colours[8] = {10, 20, 30, 255, 200, 100, 50, 0};  // the second is transparent
        // Row by row, so pixel (1, 1) is the fourth index, 0, and its blue is 30.
        const unsigned char indices[4] = {0, 1, 1, 0};
        ASSERT_TRUE(png_image_write_to_file(&image, PathOf("palette.png").c_str(), 0, indices, 0, colours));
        auto read = render::ReadImage(PathOf("palette.png"));
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_EQ(read->channels, 4);
        EXPECT_EQ(read->Get(0, 0, 0) * 255, 10);
        EXPECT_EQ(read->Get(0, 0, 3), 1.0f);
        EXPECT_EQ(read->Get(1, 0, 3), 0.0f);
        EXPECT_EQ(read->Get(1, 1, 2) * 255, 30);
    }
}

// An EXR whose data window is not at the origin, with mixed half and float channels, reads as
// float over its data window.
TEST_F(RenderImageIoTest, ExrDataWindowAndMixedChannels) {
    const Imath::Box2i window({-3, 10}, {-2, 12});  // 2 × 3 pixels
    // Box corners are inclusive. The display window is 10 x 20 and the data window lies wholly to
    // the left of it, so a reader that sized or cropped the picture by the display window would
    // fail.
    Imf::Header header(Imath::Box2i({0, 0}, {9, 19}), window);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.channels().insert("G", Imf::Channel(Imf::FLOAT));
    header.channels().insert("B", Imf::Channel(Imf::HALF));
    std::vector<Imath::half> r(6), b(6);
    std::vector<float> g(6);
    for (int i = 0; i < 6; ++i) {
        r[size_t(i)] = Imath::half(float(i));
        // Values near 100.1 have no exact half, whose steps are 0.0625 there, so passing G through
        // half on the way would be noticed.
        g[size_t(i)] = 0.1f * float(i) + 100.0f;
        b[size_t(i)] = Imath::half(-float(i));
    }
    Imf::FrameBuffer frame;
    // Make takes the window and shifts the base pointer, so r[0] stands for the corner (-3, 10).
    // The row stride is two samples, the window's width.
    frame.insert("R", Imf::Slice::Make(Imf::HALF, r.data(), window, sizeof(Imath::half), 2 * sizeof(Imath::half)));
    frame.insert("G", Imf::Slice::Make(Imf::FLOAT, g.data(), window, sizeof(float), 2 * sizeof(float)));
    frame.insert("B", Imf::Slice::Make(Imf::HALF, b.data(), window, sizeof(Imath::half), 2 * sizeof(Imath::half)));
    {
        // The inner scope destroys the OutputFile, and so finishes the file, before ReadImage
        // opens it.
        Imf::OutputFile file(PathOf("window.exr").c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(3);
    }
    auto read = render::ReadImage(PathOf("window.exr"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->width, 2);
    EXPECT_EQ(read->height, 3);
    EXPECT_EQ(read->channels, 3);
    EXPECT_EQ(read->depth, Depth::Float);
    for (int i = 0; i < 6; ++i) {
        // Picture coordinates start at the data window's corner: i = 3 is pixel (1, 1), which is
        // (-2, 11) in the file.
        EXPECT_EQ(read->Get(i % 2, i / 2, 0), float(i));
        EXPECT_EQ(read->Get(i % 2, i / 2, 1), 0.1f * float(i) + 100.0f);
        EXPECT_EQ(read->Get(i % 2, i / 2, 2), -float(i));
    }
}

std::vector<char> Bytes(const std::string& path) {
    // Binary mode keeps line-end bytes as they are; a PNG signature contains some.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::vector<char>& bytes) {
    // An existing file is truncated, and the stream closes on return, so the bytes can be read
    // straight afterwards.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST_F(RenderImageIoTest, DamagedAndUnusableFilesAreRefusedWithAReason) {
    const Picture big(64, 48, 4, Depth::U16);
    ASSERT_TRUE(render::WriteImage(PathOf("good.png"), big).has_value());
    ASSERT_TRUE(render::WriteImage(PathOf("good.exr"), Pattern(4, Depth::Float)).has_value());
    const std::vector<char> png = Bytes(PathOf("good.png")), exr = Bytes(PathOf("good.exr"));

    std::vector<char> cut = png;
    cut.resize(png.size() / 2);
    Put(PathOf("cut.png"), cut);
    std::vector<char> badCrc = png;
    badCrc[40] = char(badCrc[40] ^ 0x5A);  // inside the first data chunk
    Put(PathOf("crc.png"), badCrc);
    std::vector<char> huge = png;  // IHDR width raised to 2^20, past the side limit, CRC mended
    // IHDR data begins at byte 16, after the 8-byte signature, the 4-byte length and the 4-byte
    // type. The width is big-endian, so 00 10 00 00 is 1048576.
    huge[16] = 0, huge[17] = 0x10, huge[18] = 0, huge[19] = 0;
    // A PNG chunk's CRC covers type and data but not length: 4 + 13 = 17 bytes from offset 12.
    // Without the new CRC the file could be refused as damaged, and the size limit would go
    // untested.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    // The CRC follows the 13 data bytes, at offsets 29 to 32, highest byte first.
    for (int i = 0; i < 4; ++i) huge[size_t(29 + i)] = char(crc >> (24 - 8 * i));
    Put(PathOf("huge.png"), huge);
    std::vector<char> cutExr = exr;
    // Pixel data comes last in the file, so the header stays whole and the loss shows only when
    // pixels are read.
    cutExr.resize(exr.size() - 20);
    Put(PathOf("cut.exr"), cutExr);
    std::vector<char> headerOnly(exr.begin(), exr.begin() + 12);
    Put(PathOf("header.exr"), headerOnly);
    // The .png name does not help: this file and the empty one must be refused for their content.
    Put(PathOf("text.png"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    Put(PathOf("empty.png"), {});
    {
        // A well-formed EXR, so its refusal can only come from the channels it holds.
        Imf::Header header(2, 2);
        header.channels().insert("Y", Imf::Channel(Imf::HALF));
        std::vector<Imath::half> y(4);
        Imf::FrameBuffer frame;
        frame.insert("Y", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(y.data()), sizeof(Imath::half),
                                     2 * sizeof(Imath::half)));
        Imf::OutputFile file(PathOf("luma.exr").c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(2);
    }

    struct Case {
        const char* name;
        const char* reason;  // a part of the reason
    };
    const Case cases[] = {
        {"cut.png", ""},
        {"crc.png", ""},
        {"huge.png", "limit"},
        {"cut.exr", ""},
        {"header.exr", ""},
        {"text.png", "not a PNG or EXR file"},
        {"empty.png", "not a PNG or EXR file"},
        {"luma.exr", "no R, G and B channels"},
        {"absent.png", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(c.name);
        auto read = render::ReadImage(path);
        // Has to stop here on success, since the lines below use the error.
        ASSERT_FALSE(read.has_value());
        const std::string prefix = "cannot read '" + path + "': ";
        EXPECT_EQ(read.error().rfind(prefix, 0), 0u) << read.error();
        // A bare prefix would satisfy the check above, so a longer text is required too.
        EXPECT_GT(read.error().size(), prefix.size()) << "no reason given";
        EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    }
}

// Headers that claim images beyond the budget are refused from the header, before anything
// is allocated for their pixels (the sanitizer build would stop on the allocation): a 68-byte
// PNG of 65536x65536 RGB and a 2 KB EXR of 65536x65536 RGBA float.
TEST_F(RenderImageIoTest, ImagesBeyondTheBudgetAreRefusedFromTheirHeader) {
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"huge_header.png",
         "the image needs 12884901888 bytes (65536x65536, 3 channels of 1 byte), more than the limit of 4294967296"},
        {"huge_header.exr",
         "the image needs 68719476736 bytes (65536x65536, 4 channels of 4 bytes), more than the limit of 4294967296"},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(QUARVELIN_TEST_DATA) + "/tools/" + c.file;
        auto read = render::ReadImage(path);
        ASSERT_FALSE(read.has_value()) << c.file;
        // The full text is compared, sizes included: 65536 * 65536 * 3 is 12884901888, and the
        // EXR's 16 bytes a pixel give 68719476736.
        EXPECT_EQ(read.error(), "cannot read '" + path + "': " + c.reason);
    }
    // The budget in 64 bits (and beyond) for any sizes, and the largest image that fits.
    EXPECT_EQ(render::ImageBudgetError(32768, 32768, 4, Depth::U8), "");
    // Two bytes a sample make 2^33 bytes, twice the limit.
    EXPECT_NE(render::ImageBudgetError(32768, 32768, 4, Depth::U16), "");
    // 2^40 * 2^40 * 16 is 2^84. In wrapping 64-bit arithmetic that product would be 0 and pass as
    // small, so the printed number shows that nothing wrapped.
    EXPECT_EQ(render::ImageBudgetError(int64_t(1) << 40, int64_t(1) << 40, 4, Depth::Float),
              "the image needs 19342813113834066795298816 bytes (1099511627776x1099511627776, 4 channels of 4 "
              "bytes), more than the limit of 4294967296");
    // The constructor enforces the budget by throwing, whereas ReadImage returns its error.
    EXPECT_THROW(Picture(65536, 65536, 3, Depth::U8), std::invalid_argument);
}

// An EXR keeps its data window, display window and pixel aspect ratio through a round trip.
TEST_F(RenderImageIoTest, ExrPlacementRoundTrips) {
    Picture p = Pattern(3, Depth::Half);
    // Data window corner, then display window corner and size, then pixel aspect. The data
    // window's size is the picture's own, 7x5.
    p.placement = {-3, 4, 0, 0, 5, 12, 2.0};
    ASSERT_TRUE(render::WriteImage(PathOf("placed.exr"), p).has_value());
    auto read = render::ReadImage(PathOf("placed.exr"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->placement, p.placement);
    EXPECT_EQ(read->bytes, p.bytes);
    {
        // Reading the header with OpenEXR itself catches a mistake that writer and reader share
        // and that would cancel out in the round trip.
        Imf::InputFile file(PathOf("placed.exr").c_str());
        // Inclusive corners: -3 + 7 - 1 = 3 and 4 + 5 - 1 = 8.
        EXPECT_EQ(file.header().dataWindow(), Imath::Box2i(Imath::V2i(-3, 4), Imath::V2i(3, 8)));
        EXPECT_EQ(file.header().displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(4, 11)));
        EXPECT_EQ(file.header().pixelAspectRatio(), 2.0f);
    }
    // Without a display window of its own, the data window is the display window.
    p.placement = {2, 1, 0, 0, 0, 0, 1.0};
    ASSERT_TRUE(render::WriteImage(PathOf("data.exr"), p).has_value());
    read = render::ReadImage(PathOf("data.exr"));
    ASSERT_TRUE(read.has_value()) << read.error();
    // The zero display size comes back filled in with the data window's corner (2, 1) and size
    // 7x5, so this placement differs from the one written.
    EXPECT_EQ(read->placement, (render::Placement{2, 1, 2, 1, 7, 5, 1.0}));
}

TEST_F(RenderImageIoTest, PremultiplyingAndBack) {
    Picture p(3, 1, 4, Depth::U8);
    // One half-transparent, one opaque and one fully transparent pixel. At 8 bits 0.5 is stored as
    // 128, hence the 128 / 255 expected below.
    const float straight[3][4] = {{1.0f, 0.5f, 0.0f, 0.5f}, {0.2f, 0.4f, 1.0f, 1.0f}, {0.8f, 0.6f, 0.4f, 0.0f}};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) p.Set(x, 0, c, straight[x][c]);
    const Picture pre = render::Premultiplied(p);
    EXPECT_EQ(pre.Get(0, 0, 0), 128 / 255.0f);  // 255 × 128/255
    EXPECT_EQ(pre.Get(0, 0, 3), 128 / 255.0f);
    EXPECT_EQ(pre.Get(2, 0, 0), 0.0f);  // no alpha, no colour
    // Alpha 1 has to leave the pixel exactly as it was.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pre.Get(1, 0, c), p.Get(1, 0, c));
    const Picture back = render::Unpremultiplied(pre);
    // Colour and alpha are both 128 / 255 here, so dividing restores full red.
    EXPECT_EQ(back.Get(0, 0, 0), 1.0f);
    EXPECT_EQ(back.Get(0, 0, 1), p.Get(0, 0, 1));
    // The original 0.8 is gone once multiplied by 0, and a plain division would be 0 / 0.
    EXPECT_EQ(back.Get(2, 0, 0), 0.0f);  // alpha 0 keeps its (zero) colour
    const Picture rgb = Pattern(3, Depth::U8);
    // Without an alpha channel there is nothing to multiply by, so the bytes must stay identical.
    EXPECT_EQ(render::Premultiplied(rgb).bytes, rgb.bytes);
}

}  // namespace
