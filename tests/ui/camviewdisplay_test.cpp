// The camera view's display stage: the three drag modes, the 8-bit, 16-bit and float gamma and
// exposure conversions, the channel display and the colour sample.

#include "ui/camviewdisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "tests/support/objectscene.h"
#include "ui/camview.h"

namespace {

// Checks the camera view's display stage from mouse drag to finished bitmap bytes. The drag tests
// change gamma, exposure and roto alpha on a view that stands on a 1000 by 1000 window. The
// conversion tests leave that view alone: they fill small buffers by hand and compare single
// bytes, so row order, row padding and channel order are all pinned here. Key state is shared by
// the whole process, which is why it is reset both between drags and at teardown.
struct DisplayTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        scene.activeObject = NewCamera();
        GetPrefs().SetInt(0, 20);  // no cursor wrap
        WindowClass c;
        c.name = "CamVu";
        c.proc = [](Window& w, unsigned m, uintptr_t wp, intptr_t lp) { return DefWindowProcA(w, m, wp, lp); };
        RegisterClassA(c);
        window = CreateWindowExA(0, "CamVu", "", 0, 0, 0, 1000, 1000, nullptr, 0, 0, 0);
        view = std::make_unique<CamView>(window, scene, 0);
    }
    void TearDown() override {
        ResetInputForTesting();
        // The view was built on this window, so it has to go first; left to the member's
        // destructor it would outlive DestroyWindow.
        view.reset();
        DestroyWindow(window);
        ObjectSceneTest::TearDown();
    }
    Window* window = nullptr;
    std::unique_ptr<CamView> view;
};

// Takes over the caller's reference and releases it at scope end, also when a failed ASSERT leaves
// the test early. Do not copy it, since each copy would release the same buffer again.
struct Buffer {
    explicit Buffer(ImgBuffer* b) : b(b) {}
    ~Buffer() { b->Release(); }
    ImgBuffer* b;
};

TEST_F(DisplayTest, DragsRaiseTheValueRightAndUpWithinItsRange) {
    struct Case {
        int key;
        int dx, dy;
        double gamma;
    };
    // A plain drag adds 0.002 per pixel, so 100 pixels give 1.2. Shift makes the step five times
    // larger (2.0) and Control ten times smaller (1.02). Dragging 1000 pixels down would reach -1
    // and stops at the lower limit 0.01.
    for (const Case c : {Case{0, 100, 0, 1.2}, Case{VK_SHIFT, 100, 0, 2.0}, Case{VK_CONTROL, 100, 0, 1.02},
                         Case{0, 0, 1000, 0.01}, Case{0, 0, -50, 1.1}}) {
        view->gamma = 1.0;
        // Without this the Shift of one case would still be held in the next one.
        ResetInputForTesting();
        if (c.key) SetKeyDownForTesting(c.key, true);
        EXPECT_EQ(GammaMode().Begin(*view, 300, 300), 1);
        EXPECT_EQ(GammaMode().Drag(*view, 300 + c.dx, 300 + c.dy), 2);
        EXPECT_NEAR(view->gamma, c.gamma, 1e-12) << c.key << " " << c.dx << " " << c.dy;
    }
    // The last drag left 1.1; Cancel goes back to the value found at its Begin.
    GammaMode().Cancel(*view);
    EXPECT_EQ(view->gamma, 1.0);
    ResetInputForTesting();
    view->exposure = 0;
    ExposeMode().Begin(*view, 0, 0);
    // At any of the drag speeds above, 20000 pixels would overshoot, so this reaches the upper
    // limit.
    ExposeMode().Drag(*view, 20000, 0);
    EXPECT_EQ(view->exposure, 10.0);
    EXPECT_STREQ(ExposeMode().Name(), "CamExposeCMode");
    view->rotoAlpha = 0.5;
    EXPECT_EQ(view->rotoOverlay, 0);
    // Begin alone switches the overlay on, before any movement, so that the alpha being dragged
    // can be seen.
    RotoAlphaMode().Begin(*view, 0, 0);
    EXPECT_EQ(view->rotoOverlay, 1);
    RotoAlphaMode().Drag(*view, 0, 100);
    EXPECT_DOUBLE_EQ(view->rotoAlpha, 0.3);
    EXPECT_STREQ(RotoAlphaMode().Name(), "CamRotoAlphaCMode");
    EXPECT_STREQ(GammaMode().Name(), "CamGammaCMode");
}

TEST_F(DisplayTest, EightBitRowsThroughTheTable) {
    BITMAPINFOHEADER h;
    h.biWidth = 5;
    h.biHeight = 2;
    h.biBitCount = 24;
    ASSERT_EQ(DisplayRowStride(h), 16);
    // Five pixels of three bytes take 15 bytes, padded to 16, so two rows fill 32. The 7 in the
    // target shows which bytes a conversion leaves untouched.
    std::vector<uint8_t> src(32, 0), dst(32, 7);
    const uint8_t row[15] = {100, 128, 255, 0, 1, 50, 100, 100, 100, 10, 20, 30, 200, 64, 127};
    std::copy(row, row + 15, src.begin() + 16);
    DisplayGamma8(h, src.data(), dst.data(), 1.0, 0.0);
    EXPECT_EQ(dst, src);  // a copy
    std::fill(dst.begin(), dst.end(), uint8_t(7));
    DisplayGamma8(h, src.data(), dst.data(), 1.0, 2.0);  // gain 2
    // Doubling saturates instead of wrapping: 128 becomes 256 and is held at 255, while 127 still
    // fits as 254.
    const uint8_t doubled[15] = {200, 255, 255, 0, 2, 100, 200, 200, 200, 20, 40, 60, 255, 128, 254};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(dst[16 + size_t(i)], doubled[i]) << i;
    EXPECT_EQ(dst[15], 7);  // the row padding is left alone
    // 32-bit rows keep their fourth byte.
    h.biBitCount = 32;
    h.biHeight = 1;
    std::vector<uint8_t> s32 = {100, 100, 100, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 77, 64, 64, 64, 1};
    std::vector<uint8_t> d32(20, 0);
    DisplayGamma8(h, s32.data(), d32.data(), 1.0, 2.0);
    EXPECT_EQ(d32, (std::vector<uint8_t>{200, 200, 200, 9, 2, 4, 6, 4, 10, 12, 14, 8, 0, 0, 0, 77, 128, 128, 128, 1}));
    // With gamma 2 the entry is the square root: 64 / 255 is about 0.251, its root 0.501, and
    // times 255 that rounds to 128.
    EXPECT_EQ(Gamma8Table(2.0, 0.0)[64], uint8_t(std::lround(std::sqrt(64 / 255.0) * 255)));
}

TEST_F(DisplayTest, SixteenBitAndFloatImagesBecomeBottomUpRows) {
    Buffer deep(NewGeneric48(2, 2, nullptr));
    // Four values a pixel in red, green, blue, alpha order. The fourth has no place in the 24-bit
    // result.
    const uint16_t top[8] = {65535, 32768, 0, 0, 1, 2, 3, 0};
    const uint16_t bottom[8] = {0, 0, 65535, 0, 32768, 32768, 32768, 0};
    deep.b->WriteRow16Rgba(0, 0, 2, top);
    deep.b->WriteRow16Rgba(0, 1, 2, bottom);
    BITMAPINFOHEADER h;
    std::vector<uint8_t> pixels;
    DisplayGamma16(*deep.b, h, pixels, 1.0, 0.0);
    EXPECT_EQ(h.biWidth, 2);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biSize, 40u);
    // Two pixels take 6 bytes, padded to 8, and there are two rows. The second row therefore
    // starts at byte 8, not 6.
    ASSERT_EQ(pixels.size(), 16u);
    // Row 0 of the bitmap is the image's last row; pixels are blue, green, red.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 6),
              (std::vector<uint8_t>{255, 0, 0, 128, 128, 128}));
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 8, pixels.begin() + 14),
              (std::vector<uint8_t>{0, 128, 255, 0, 0, 0}));

    Buffer flt(NewGenericFloat(4, 1, 1.0f, nullptr));
    // Three values a pixel, red first, while the result is blue first: bytes 2, 1, 0 belong to the
    // first pixel and 5, 4, 3 to the second. A NaN fails every ordered comparison, so a plain
    // range check can let it through to the integer conversion.
    const float values[12] = {0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f, 0, 0, 0,
                              0,    0,     0};
    flt.b->WriteRowFloat(0, 0, 4, values);
    // The header and vector still hold the 16-byte bitmap from above, so the call must resize both
    // to the new image.
    DisplayGammaFloat(*flt.b, h, pixels, 2.0, 0.0);
    ASSERT_EQ(pixels.size(), 12u);
    EXPECT_EQ(pixels[2], 180);  // red 0.5 at gamma 2
    EXPECT_EQ(pixels[1], 0);    // negative
    EXPECT_EQ(pixels[0], 255);  // above 1
    EXPECT_EQ(pixels[5], 0);    // not a number
    EXPECT_EQ(pixels[4], 128);  // 0.25 at gamma 2: just above 127.5
    EXPECT_EQ(pixels[3], 255);
}

TEST_F(DisplayTest, OneChannelAsGreyAndTheColourSample) {
    BITMAPINFOHEADER h;
    h.biWidth = 2;
    h.biHeight = 1;
    h.biBitCount = 24;
    const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 0, 0};
    std::vector<uint8_t> dst(8, 0);
    DisplayChannel(h, src.data(), dst.data(), 2);
    EXPECT_EQ(dst, (std::vector<uint8_t>{30, 30, 30, 60, 60, 60, 0, 0}));
    DisplayChannel(h, src.data(), dst.data(), 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{10, 10, 10, 40, 40, 40, 0, 0}));
    DisplayChannel(h, src.data(), dst.data(), 0);
    EXPECT_EQ(dst, src);
    h.biBitCount = 32;
    const std::vector<uint8_t> s32 = {1, 2, 3, 4, 5, 6, 7, 8};
    // The same channel number reads another byte here: channel 2 was the third byte of a 24-bit
    // pixel and is the first byte of a 32-bit one. The fourth byte passes through.
    DisplayChannel(h, s32.data(), dst.data(), 2);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 1, 1, 4, 5, 5, 5, 8}));

    Buffer img(NewGenericFloat(8, 8, 1.0f, nullptr));
    std::vector<float> row(24);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Red is 9 everywhere but in the corner block, so a single pixel from outside it would
            // pull the average well above 0.5.
            row[size_t(x) * 3] = x < 2 && y < 2 ? 0.5f : 9.0f;
            row[size_t(x) * 3 + 1] = 0.25f;
            row[size_t(x) * 3 + 2] = 1.0f;
        }
        img.b->WriteRowFloat(0, y, 8, row.data());
    }
    float rgb[3] = {0, 0, 0};
    // The corner: only the 2 x 2 pixels inside the image count.
    ASSERT_TRUE(SampleImageColour(*img.b, -1.0, -1.0, 1, 1, rgb));
    EXPECT_FLOAT_EQ(rgb[0], 0.5f);
    EXPECT_FLOAT_EQ(rgb[1], 0.25f);
    EXPECT_FLOAT_EQ(rgb[2], 1.0f);
    // The image spans -1 to 1, so -2 lies half an image width, 4 pixels, beyond the left edge and
    // no pixel is left to average.
    EXPECT_FALSE(SampleImageColour(*img.b, -2.0, 0.0, 1, 1, rgb));
}

}  // namespace
