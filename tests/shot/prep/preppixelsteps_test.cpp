// The mechanical preparation steps: halving, region keeping, mirroring, channels, inversion,
// depth conversion and fields.
#include "shot/prep/preppixelsteps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/prepimages.h"

using namespace prepimages;

namespace {

// The depth codes that Make takes: 8-bit, 16-bit and float.
const int kDepths[] = {0, 1, 3};

// A colour that tells every pixel apart (in 8-bit steps so each depth holds it exactly).
std::array<double, 3> Ramp(int x, int y) { return {(x % 256) / 255.0, (y % 256) / 255.0, ((x + 3 * y) % 256) / 255.0}; }

TEST(PrepPixelSteps, HalvingTheWholeOddFrameSkipsItsLastRowAndColumn) {
    // The last column and row are white; the 2 x 2 cells that are read are all black.
    Img in(Make(0, 1921, 1081, [](int x, int y) {
        const double v = (x == 1920 || y == 1080) ? 1.0 : 0.0;
        return std::array<double, 3>{v, v, v};
    }));
    int borrowed = 1;
    // The rectangle is in output pixels. 960 x 540 cells of 2 x 2 read columns 0 to 1919 and rows
    // 0 to 1079, so column 1920 and row 1080 are left over.
    Img out(HalveRegion(in.get(), borrowed, {0, 0, 960, 540}));
    EXPECT_EQ(borrowed, 0);
    EXPECT_EQ(out->Width(), 960);
    EXPECT_EQ(out->Height(), 540);
    EXPECT_EQ(out->Source(), nullptr);  // no canvas
    // The last cell reads columns 1918 and 1919 and rows 1078 and 1079. Reading one pixel too far
    // would bring in white.
    EXPECT_EQ(Pixel(out.get(), 959, 539)[0], 0.0);
}

TEST(PrepPixelSteps, HalvingAveragesPairsThenRows) {
    // Red 255, 254 over 1, 0 (and the same shape in 16-bit and float).
    const struct {
        int depth;
        double a, b, c, d, expect;
    } cases[] = {{0, 255, 254, 1, 0, 127}, {1, 65535, 65534, 1, 0, 32767}, {3, 1.0, 0.5, 0.25, 0.0, 0.4375}};
    // Integer halves drop the fraction. In 8 bits 255 and 254 give 254, 1 and 0 give 0, and the
    // two rows give 127. At 16 bits the same path gives 65534, 0 and 32767, and floats give 0.75,
    // 0.125 and 0.4375.
    for (const auto& t : cases) {
        const double unit = t.depth == 0 ? 255 : t.depth == 1 ? 65535 : 1;
        Img in(Make(t.depth, 2, 2, [&](int x, int y) {
            const double v = (y == 0 ? (x == 0 ? t.a : t.b) : (x == 0 ? t.c : t.d)) / unit;
            return std::array<double, 3>{v, 0, 0};
        }));
        int borrowed = 1;
        Img out(HalveRegion(in.get(), borrowed, {0, 0, 1, 1}));
        EXPECT_EQ(Pixel(out.get(), 0, 0)[0], t.expect) << t.depth;
    }
}

TEST(PrepPixelSteps, HalvingARegionGivesAHalfSizeCanvasAndPointSampledMask) {
    Img in(Make(0, 8, 8, Ramp));
    in->AllocMask(1);
    for (int y = 0; y < 8; ++y) {
        uint8_t m[8];
        for (int x = 0; x < 8; ++x) m[x] = uint8_t(10 * x + y);
        in->WriteMaskRow(0, y, 8, m);
    }
    int borrowed = 1;
    // In output pixels this is columns 1 and 2 of row 1, which come from input columns 2 to 5 and
    // rows 2 and 3. As it does not cover the whole half-size frame, the result is a 4 x 4 canvas
    // around it.
    Img out(HalveRegion(in.get(), borrowed, {1, 1, 3, 2}));
    ASSERT_EQ(out->Width(), 4);
    ASSERT_EQ(out->Height(), 4);
    ImgRect r;
    out->FullRect(&r);
    EXPECT_EQ(r.x0, 1);
    EXPECT_EQ(r.y0, 1);
    EXPECT_EQ(r.x1, 3);
    EXPECT_EQ(r.y1, 2);
    EXPECT_EQ(Pixel(out.get(), 0, 0)[0], 0.0);  // outside: black
    uint8_t m[2];
    // The mask is not averaged. Output (x, y) takes input (2x, 2y), because blending mask values
    // could create ones that were in neither pixel.
    out->ReadMaskRow(1, 1, 2, m);
    EXPECT_EQ(m[0], 10 * 2 + 2);  // input (2, 2)
    EXPECT_EQ(m[1], 10 * 4 + 2);  // input (4, 2)

    // An empty rectangle gives a blank canvas of the half size.
    Img blank(HalveRegion(out.release(), borrowed = 0, {2, 2, 2, 3}));
    EXPECT_EQ(blank->Width(), 2);
    EXPECT_EQ(Pixel(blank.get(), 1, 1)[1], 0.0);
}

TEST(PrepPixelSteps, KeepRegionOfTheImageSizeReturnsTheImage) {
    Img in(Make(0, 6, 4, Ramp));
    int borrowed = 0;
    // The rectangle is shifted by (2, 1) but measures 6 x 4 like the image. The size alone
    // decides, so the image comes back as it is.
    ImgBuffer* same = KeepRegion(in.get(), borrowed, {2, 1, 8, 5});
    EXPECT_EQ(same, in.get());

    borrowed = 1;
    Img kept(KeepRegion(in.get(), borrowed, {2, 1, 4, 3}));
    EXPECT_EQ(borrowed, 0);
    // The result keeps the size of the frame. The region stays at its own place and the rest turns
    // black, so coordinates remain valid for later steps.
    EXPECT_EQ(kept->Width(), 6);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            const std::array<double, 3> black{0, 0, 0};
            EXPECT_EQ(Pixel(kept.get(), x, y), inside ? Pixel(in.get(), x, y) : black) << x << y;
        }
}

TEST(PrepPixelSteps, MirrorAndFlipMapEveryPixelAboutTheFrame) {
    for (int depth : kDepths) {
        Img in(Make(depth, 7, 5, Ramp));
        in->AllocMask(1);
        for (int y = 0; y < 5; ++y) {
            uint8_t m[7];
            for (int x = 0; x < 7; ++x) m[x] = uint8_t(x + 10 * y);
            in->WriteMaskRow(0, y, 7, m);
        }
        for (int bits = 1; bits <= 3; ++bits) {
            int borrowed = 1;
            // The smaller rectangle is off centre on purpose. With bit 1, output column 1 reads
            // column 5, which lies outside the rectangle, so the source has to be the whole frame.
            const ImgRect r = bits == 3 ? ImgRect{0, 0, 7, 5} : ImgRect{1, 1, 5, 4};
            Img out(MirrorFlip(bits, in.get(), borrowed, r));
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) {
                    // Bit 1 swaps left and right and bit 2 swaps top and bottom, about the 7 x 5
                    // frame and not about the rectangle: x = 1 reads 6 - 1 = 5.
                    const int sx = (bits & 1) ? 6 - x : x, sy = (bits & 2) ? 4 - y : y;
                    EXPECT_EQ(Pixel(out.get(), x, y), Pixel(in.get(), sx, sy)) << depth << bits << x << y;
                    uint8_t m;
                    out->ReadMaskRow(x, y, 1, &m);
                    // The mask has to move with the colours. x + 10 * y names its source pixel, as
                    // x stays below 10.
                    EXPECT_EQ(m, sx + 10 * sy);
                }
        }
    }
}

TEST(PrepPixelSteps, ExtractChannelPicksLumaOrOneChannel) {
    // R 10, G 20, B 40 (8-bit): luma (R + 2G + B) >> 2 = 22.
    Img in(Make(0, 3, 2, [](int, int) { return std::array<double, 3>{10 / 255.0, 20 / 255.0, 40 / 255.0}; }));
    // Indexed by mode, so entry 0 is only padding. Mode 1 is luma, 10 + 40 + 40 = 90 shifted right
    // by 2, and modes 2 to 4 are red, green and blue.
    const int expect[] = {0, 22, 10, 20, 40};
    for (int mode = 1; mode <= 4; ++mode) {
        int borrowed = 1;
        Img out(ExtractChannel(mode, in.get(), borrowed));
        EXPECT_TRUE(out->IsMono());
        uint8_t g[3];
        ASSERT_TRUE(out->ReadGreyRow8(0, 1, 3, g));
        EXPECT_EQ(g[2], expect[mode]) << mode;
    }
    Img f(MakeFlat(3, 2, 2, 0.5));
    int borrowed = 1;
    Img luma(ExtractChannel(1, f.get(), borrowed));
    // A float image gives a float grey image and not bytes. The weights 1, 2 and 1 over 4 keep 0.5
    // exact.
    EXPECT_EQ(luma->FloatKind(), 2);
    float v;
    luma->ReadGreyRowFloat(1, 1, 1, &v);
    EXPECT_EQ(v, 0.5f);
}

TEST(PrepPixelSteps, MaskChannelOfAFloatImageWithoutMaskIsWhite8Bit) {
    Img in(MakeFlat(3, 4, 3, 0.2));
    int borrowed = 1;
    // Mode 5 reads the mask. Where there is none, each pixel counts as fully covered, and the
    // result is 8-bit even though the colours are float.
    Img out(ExtractChannel(5, in.get(), borrowed));
    EXPECT_EQ(out->FloatKind(), 0);
    EXPECT_FALSE(out->Is16Bit());
    EXPECT_TRUE(out->IsMono());
    for (int y = 0; y < 3; ++y) {
        uint8_t g[4];
        out->ReadGreyRow8(0, y, 4, g);
        for (uint8_t v : g) EXPECT_EQ(v, 255);
    }
}

TEST(PrepPixelSteps, InvertComplementsEachClass) {
    Img grey(NewMonoFloat(2, 1, 1.0f, nullptr));
    const float q[2] = {0.25f, 1.0f};
    grey->WriteGreyRowFloat(0, 0, 2, q);
    // Works in the image itself, so the result is read back through the same holder.
    InvertImage(grey.get());
    float back[2];
    grey->ReadGreyRowFloat(0, 0, 2, back);
    EXPECT_EQ(back[0], 0.75f);
    EXPECT_EQ(back[1], 0.0f);

    Img c16(Make(1, 1, 1, [](int, int) { return std::array<double, 3>{0, 1, 0.5}; }));
    InvertImage(c16.get());
    // 0.5 * 65535 is 32767.5 and is stored as 32768, so its complement is 32767.
    EXPECT_EQ(Pixel(c16.get(), 0, 0), (std::array<double, 3>{65535, 0, 65535 - 32768}));
    Img c8(Make(0, 1, 1, [](int, int) { return std::array<double, 3>{0, 1, 100 / 255.0}; }));
    InvertImage(c8.get());
    EXPECT_EQ(Pixel(c8.get(), 0, 0), (std::array<double, 3>{255, 0, 155}));
}

TEST(PrepPixelSteps, ConvertDepthKeepsTheValidRectangleInACanvas) {
    ImgBuffer* inner = MakeFlat(3, 960, 540, 0.5);
    // The canvas is 1920 x 1080 with real pixels only in the 960 x 540 image at its top left
    // corner.
    Img canvas(NewImgCapsule(inner, 1920, 1080, 0, 0));
    int borrowed = 1;
    Img out(ConvertDepth(0, canvas.get(), borrowed));
    EXPECT_EQ(out->Width(), 1920);
    EXPECT_EQ(out->Height(), 1080);
    // The conversion has to leave the canvas structure standing. Flattening it would lose the
    // record of which part holds real pixels.
    ASSERT_NE(out->Source(), nullptr);
    EXPECT_EQ(out->Source()->Width(), 960);
    EXPECT_EQ(out->Source()->Height(), 540);
    EXPECT_EQ(out->FloatKind(), 0);
    EXPECT_FALSE(out->Is16Bit());
    // 0.5 * 255 is 127.5 and rounds up to 128. Column 1000 lies beyond the inner image and reads
    // as black.
    EXPECT_EQ(Pixel(out.get(), 10, 10)[1], 128.0);
    EXPECT_EQ(Pixel(out.get(), 1000, 10)[1], 0.0);

    // Codes 2 and 100 both give float kind 1 and code 3 gives kind 2. Code 7 ends as 8-bit, like
    // code 0.
    const struct { int code, floatKind, is16; } codes[] = {{1, 0, 1}, {2, 1, 0}, {100, 1, 0}, {3, 2, 0}, {7, 0, 0}};
    for (const auto& c : codes) {
        Img mono(NewMono48(3, 2, nullptr));
        int b = 1;
        Img conv(ConvertDepth(c.code, mono.get(), b));
        EXPECT_EQ(conv->FloatKind(), c.floatKind) << c.code;
        EXPECT_EQ(conv->Is16Bit(), c.is16) << c.code;
        // A conversion changes the depth but must not turn a grey image into a colour one.
        EXPECT_TRUE(conv->IsMono()) << c.code;
    }
}

TEST(PrepPixelSteps, FieldsTakeAlternateRowsAndGoBack) {
    for (int depth : kDepths) {
        Img frame(Make(depth, 4, 5, Ramp));
        for (int parity = 0; parity < 2; ++parity) {
            Img field(ExtractField(frame.get(), parity));
            // Five rows give fields of two, since 5 / 2 drops the remainder. Parity 0 takes rows 0
            // and 2 and parity 1 takes rows 1 and 3, so row 4 is in neither field.
            ASSERT_EQ(field->Height(), 2);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(Pixel(field.get(), 3, i), Pixel(frame.get(), 3, parity + 2 * i));
        }
    }
    // A grey frame gives grey fields; both fields put back rebuild the frame.
    Img grey(NewMono24(3, 6, nullptr));
    for (int y = 0; y < 6; ++y) {
        const uint8_t row[3] = {uint8_t(y), uint8_t(10 + y), uint8_t(20 + y)};
        grey->WriteGreyRow8(0, y, 3, row);
    }
    // Starts as a separate image, so equality at the end needs both fields, each written to its
    // own rows. The height is even, so no row is left over.
    Img rebuilt(NewMono24(3, 6, nullptr));
    for (int parity = 0; parity < 2; ++parity) {
        Img field(ExtractField(grey.get(), parity));
        EXPECT_TRUE(field->IsMono());
        InsertField(rebuilt.get(), field.get(), parity);
    }
    EXPECT_EQ(Checksum(rebuilt.get()), Checksum(grey.get()));
}

TEST(PrepPixelSteps, BorrowedInputsStayUntouched) {
    Img in(Make(1, 5, 4, Ramp));
    const uint64_t before = Checksum(in.get());
    for (int step = 0; step < 6; ++step) {
        int borrowed = 1;
        ImgBuffer* out = nullptr;
        switch (step) {
        case 0: out = HalveRegion(in.get(), borrowed, {0, 0, 2, 2}); break;
        case 1: out = KeepRegion(in.get(), borrowed, {1, 1, 3, 3}); break;
        case 2: out = MirrorFlip(3, in.get(), borrowed, {0, 0, 5, 4}); break;
        case 3: out = ExtractChannel(1, in.get(), borrowed); break;
        case 4: out = ConvertDepth(3, in.get(), borrowed); break;
        case 5:
            out = ExtractField(in.get(), 1);
            // ExtractField has no borrowed argument and builds a new image here, so the flag is
            // cleared by hand for the common check below.
            borrowed = 0;
            break;
        }
        // This has to stop the test before the release below, which would otherwise give back the
        // image that the holder still owns.
        ASSERT_NE(out, in.get()) << step;
        EXPECT_EQ(borrowed, 0) << step;
        out->Release();
        EXPECT_EQ(Checksum(in.get()), before) << step;
    }
}

TEST(PrepPixelSteps, ThinFramesPassEveryStep) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}};
    for (const auto& sz : sizes)
        for (int depth : kDepths) {
            const int w = sz[0], h = sz[1];
            int borrowed = 0;
            ImgBuffer* img = Make(depth, w, h, Ramp);
            // Borrowed is 0 throughout, so each step takes over the image it is given and the
            // variable is replaced by what comes back. No other pointer to the old image may be
            // kept.
            img = MirrorFlip(3, img, borrowed, {0, 0, w, h});
            img = KeepRegion(img, borrowed, {0, 0, w, (h + 1) / 2});
            // At least one side is 1 in each of the sizes, and 1 / 2 is 0, so the rectangle is
            // always empty here and the later steps meet the blank result.
            img = HalveRegion(img, borrowed, {0, 0, w / 2, h / 2});
            img = ConvertDepth(3, img, borrowed);
            // The field is a separate image. It is put back into the same rows and then released,
            // while the source image is still owned by this loop.
            ImgBuffer* field = ExtractField(img, 1);
            InsertField(img, field, 1);
            field->Release();
            img = InvertImage(img);
            img = ExtractChannel(2, img, borrowed);
            // The limits come from the image and not from w and h, because the halving has changed
            // its size.
            for (int y = 0; y < img->Height(); ++y)
                for (int x = 0; x < img->Width(); ++x) EXPECT_FALSE(std::isnan(Pixel(img, x, y)[0]));
            img->Release();
        }
}

}  // namespace
