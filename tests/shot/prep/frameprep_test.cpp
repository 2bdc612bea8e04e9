// The per-frame preparation chain: neutral settings, the ownership of borrowed and owned
// frames through every step, both step orders, downsampling and regions, interlaced fields,
// blank canvases, thin frames and damaged values.

#include "shot/prep/frameprep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "shot/prep/prepimage.h"
#include "shot/prep/prepwarp.h"
#include "tests/support/prepimages.h"

using namespace prepimages;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Neutral settings for w x h frames of square pixels in the given depth.
FramePrepSettings Neutral(int w, int h, int depth) {
    FramePrepSettings s;
    // Equal input and output aspects that also match the pixel counts leave nothing to resample; a
    // mismatch would bring in the warp.
    s.inputAspect = s.outputAspect = double(w) / h;
    // Has to match the depth of the frame passed in, or the chain adds a conversion and returns a
    // different buffer.
    s.outputBits = depth;
    return s;
}

std::array<double, 3> Pattern(int x, int y) {
    // The moduli 17, 13 and 9 give the channels different periods, so a shift, flip or channel
    // swap alters the values. Pixel (5, 7) is 5/16, 11/12 and 1/8.
    return {((x * 7 + y * 3) % 17) / 16.0, ((x * 5 + y * 11) % 13) / 12.0, ((x + 2 * y) % 9) / 8.0};
}

// A patterned frame with a mask plane (mask byte = 10 x + y).
ImgBuffer* Frame(int depth, int w, int h) {
    ImgBuffer* b = Make(depth, w, h, Pattern);
    b->AllocMask(1);
    std::vector<uint8_t> m(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        // The byte wraps at 256: a 24 x 16 frame peaks at 245, while wider frames repeat values.
        for (int x = 0; x < w; ++x) m[size_t(x)] = uint8_t(10 * x + y);
        b->WriteMaskRow(0, y, w, m.data());
    }
    return b;
}

// Reads through the float accessor, so one check serves all depths. A frame without rows passes.
bool AllFinite(ImgBuffer* b) {
    std::vector<float> row(3 * size_t(std::max(b->Width(), 1)));
    for (int y = 0; y < b->Height(); ++y) {
        b->ReadRowFloat(0, y, b->Width(), row.data());
        for (int i = 0; i < 3 * b->Width(); ++i)
            if (!std::isfinite(row[size_t(i)])) return false;
    }
    return true;
}

// Also works on a canvas for which HasPixels() is 0, since the rows are asked for through the
// buffer and not taken from its storage.
bool AllBlack(ImgBuffer* b) {
    std::vector<float> row(3 * size_t(std::max(b->Width(), 1)));
    for (int y = 0; y < b->Height(); ++y) {
        b->ReadRowFloat(0, y, b->Width(), row.data());
        for (int i = 0; i < 3 * b->Width(); ++i)
            if (row[size_t(i)] != 0.0f) return false;
    }
    return true;
}

std::vector<float> Row(ImgBuffer* b, int y) {
    std::vector<float> row(3 * size_t(b->Width()));
    b->ReadRowFloat(0, y, b->Width(), row.data());
    return row;
}

// The part of the buffer that holds picture, which can be smaller than the buffer: a padded 33 x
// 20 frame can report 6, 4, 30, 20.
ImgRect Valid(ImgBuffer* b) {
    ImgRect r;
    b->FullRect(&r);
    return r;
}
// Turns a rectangle into a vector so that the test macros can compare and print it.
std::vector<int> V(const ImgRect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

using Tweak = std::function<void(FramePrepSettings&)>;
// The tweak is applied on top of Neutral, so a failure points to the one step that is named.
struct StepCase {
    const char* name;
    Tweak tweak;
};

// One case per step (and per path of a step), each changing a 24 x 16 frame.
const std::vector<StepCase>& EveryStep() {
    // Each case has to alter the pixels or the depth of a 24 x 16 frame, because the ownership
    // test demands a new buffer that differs from the input. A tweak with no visible effect would
    // fail there even if ownership were handled correctly.
    static const std::vector<StepCase> cases = {
        {"denoise", [](FramePrepSettings& s) { s.denoise = 0.5; }},
        {"mirror", [](FramePrepSettings& s) { s.mirrorFlip = 3; }},
        {"luma chroma blur", [](FramePrepSettings& s) { s.lumaBlur = 1, s.chromaBlur = 2; }},
        {"hipass", [](FramePrepSettings& s) { s.highPass = 2; }},
        {"hipass over a region", [](FramePrepSettings& s) { s.highPass = 2, s.region[2] = s.region[3] = 0.5; }},
        {"blur", [](FramePrepSettings& s) { s.blur = 1.5; }},
        {"blur over a region", [](FramePrepSettings& s) { s.blur = 1.5, s.region[2] = 0.5; }},
        {"warp", [](FramePrepSettings& s) { s.lensCoef1 = 0.1, s.warpNeeded = 1; }},
        {"downsample", [](FramePrepSettings& s) { s.downsample = 2; }},
        {"padding", [](FramePrepSettings& s) { s.padding[0] = 0.25, s.padding[3] = 0.125; }},
        {"region", [](FramePrepSettings& s) { s.region[0] = 0.25, s.region[2] = s.region[3] = 0.5; }},
        {"levels", [](FramePrepSettings& s) { s.levelLow = 0.1, s.levelMid = 0.4; }},
        {"saturation and hue", [](FramePrepSettings& s) { s.saturation = 0.5, s.hue = 30; }},
        {"curves",
         [](FramePrepSettings& s) {
             // Bit 1 enables the curve with index 1, whose points below run from (0, 0) to (1,
             // 0.5). Entries 2 and 3 of the range are the upper input and output bounds.
             s.curveFlags = 2;
             s.curveRange[2] = s.curveRange[3] = 1;
             s.curveIn[1].Push(0.0), s.curveIn[1].Push(1.0);
             s.curveOut[1].Push(0.0), s.curveOut[1].Push(0.5);
         }},
        {"channel", [](FramePrepSettings& s) { s.channel = 3; }},
        {"invert", [](FramePrepSettings& s) { s.attr27 = 1; }},
        {"depth", [](FramePrepSettings& s) { s.outputBits = s.outputBits == 3 ? 0 : 3; }},
        {"redistort crop", [](FramePrepSettings& s) { s.paddingMode = 1, s.padding[0] = s.padding[2] = 0.25; }},
        {"redistort blur", [](FramePrepSettings& s) { s.paddingMode = 1, s.blur = 1, s.region[2] = 0.5; }},
        {"redistort region", [](FramePrepSettings& s) { s.paddingMode = 1, s.region[2] = 0.5; }},
        {"redistort warp", [](FramePrepSettings& s) { s.paddingMode = 1, s.lensCoef1 = 0.1, s.warpNeeded = 1; }},
        {"fields 1 with invert", [](FramePrepSettings& s) { s.interlaceMode = 1, s.attr27 = 1; }},
        {"fields 2 with blur", [](FramePrepSettings& s) { s.interlaceMode = 2, s.blur = 1; }},
        {"field 3 with hipass", [](FramePrepSettings& s) { s.interlaceMode = 3, s.highPass = 1; }},
        {"field 4 with padding", [](FramePrepSettings& s) { s.interlaceMode = 4, s.padding[1] = 0.5; }},
    };
    return cases;
}

TEST(FramePrep, NeutralSettingsReturnTheOwnedImageItself) {
    for (int depth : {0, 1, 3}) {
        ImgBuffer* in = Frame(depth, 24, 16);
        const uint64_t before = Checksum(in);
        // A borrowed argument of 0 hands the frame over, so the returned pointer is the one to
        // release even when it equals the input.
        Img out(PrepareWithSettings(0, Neutral(24, 16, depth), in, 0, 0));
        EXPECT_EQ(out.get(), in) << depth;
        EXPECT_EQ(Checksum(out.get()), before) << depth;
    }
    // Only the output depth differs: a converted image.
    FramePrepSettings s = Neutral(24, 16, 1);
    ImgBuffer* in = Frame(0, 24, 16);
    Img out(PrepareWithSettings(0, s, in, 0, 0));
    EXPECT_NE(out.get(), in);
    EXPECT_EQ(DepthCodeOf(out.get()), 1);
    EXPECT_TRUE(HasMaskPlane(out.get()));
}

TEST(FramePrep, BorrowedFramesAreNeverWrittenOrReleasedAndOwnedOnesGiveTheSamePixels) {
    for (int depth : {0, 1, 3})
        for (const StepCase& c : EveryStep()) {
            FramePrepSettings s = Neutral(24, 16, depth);
            c.tweak(s);
            ImgBuffer* frame = Frame(depth, 24, 16);
            // The count checked below is 2 after two AddRefs, so a new buffer starts at 0. The two
            // Release calls at the end of the loop pair with these.
            frame->AddRef();
            frame->AddRef();  // a release by the chain would show as a count of 1
            const uint64_t before = Checksum(frame);
            ImgBuffer* lent = PrepareWithSettings(0, s, frame, 1, 0);
            ASSERT_NE(lent, nullptr) << c.name;
            EXPECT_EQ(frame->RefCount(), 2) << c.name << " depth " << depth;
            EXPECT_EQ(Checksum(frame), before) << c.name << " depth " << depth;
            EXPECT_NE(lent, frame) << c.name << " depth " << depth;
            // Either difference is enough, since the depth case is meant to change the format and
            // not the picture.
            EXPECT_TRUE(Checksum(lent) != before || DepthCodeOf(lent) != depth) << c.name << " depth " << depth;

            // The same step on an owned copy: in place or not, the same result.
            Img owned(PrepareWithSettings(0, s, frame->Clone(), 0, 0));
            EXPECT_EQ(Checksum(owned.get()), Checksum(lent)) << c.name << " depth " << depth;
            lent->Release();
            frame->Release();
            frame->Release();
        }
}

// A paddingMode of 1 selects the redistort order. The high-pass is then the sole setting that is
// not neutral and has no place in that order, so the owned frame must come back untouched.
TEST(FramePrep, HipassIsNotAStepOfTheRedistortOrder) {
    for (int redistort : {0, 1}) {
        FramePrepSettings s = Neutral(24, 16, 1);
        s.highPass = 3;
        s.paddingMode = redistort;
        ImgBuffer* in = Frame(1, 24, 16);
        const uint64_t before = Checksum(in);
        Img out(PrepareWithSettings(0, s, in, 0, 0));
        if (redistort) {
            EXPECT_EQ(out.get(), in);
            EXPECT_EQ(Checksum(out.get()), before);
        } else {
            EXPECT_NE(Checksum(out.get()), before);
        }
    }
}

TEST(FramePrep, PaddingWithoutAWarpPlacesTheFrameAndRedistortCropsItBack) {
    FramePrepSettings s = Neutral(24, 16, 1);
    s.padding[0] = 0.25, s.padding[2] = 0.125, s.padding[1] = 0.25;  // 6, 3 and 4 pixels
    Img in(Frame(1, 24, 16));
    Img padded(PrepareWithSettings(0, s, in.get(), 1, 0));
    // 24 + 6 + 3 = 33 columns and 16 + 4 = 20 rows. The picture therefore starts at (6, 4), which
    // fixes entries 0, 1 and 2 of the padding as left, top and right.
    ASSERT_EQ(padded->Width(), 33);
    ASSERT_EQ(padded->Height(), 20);
    EXPECT_EQ(V(Valid(padded.get())), (std::vector<int>{6, 4, 30, 20}));
    EXPECT_EQ(Pixel(padded.get(), 6 + 5, 4 + 7), Pixel(in.get(), 5, 7));
    EXPECT_EQ(Pixel(padded.get(), 2, 2), (std::array<double, 3>{0, 0, 0}));

    FramePrepSettings back = s;
    // The settings keep the same padding fractions while the input is now the padded frame. The
    // fractions refer to the unpadded size, so 33 - 9 gives 24 columns again; taken from 33 they
    // would remove too much.
    back.paddingMode = 1;
    Img cropped(PrepareWithSettings(0, back, padded.get(), 1, 0));
    ASSERT_EQ(cropped->Width(), 24);
    ASSERT_EQ(cropped->Height(), 16);
    EXPECT_TRUE(HasMaskPlane(cropped.get()));
    EXPECT_EQ(Checksum(cropped.get()), Checksum(in.get()));
}

TEST(FramePrep, DownsampleHalvesOncePerPowerOfTwo) {
    // 4 x 4 blocks of one colour each: every halving averages equal values.
    const auto blocks = [](int x, int y) { return Pattern(x / 4, y / 4); };
    // The factor is rounded down to a power of two: 3 halves once like 2, and 4 halves twice. The
    // last column is the edge of a colour block after halving.
    const struct {
        int factor, w, h, block;
    } cases[] = {{0, 64, 32, 4}, {1, 64, 32, 4}, {2, 32, 16, 2}, {3, 32, 16, 2}, {4, 16, 8, 1}};
    for (const auto& c : cases) {
        FramePrepSettings s = Neutral(64, 32, 0);
        s.downsample = c.factor;
        Img out(PrepareWithSettings(0, s, Make(0, 64, 32, blocks), 0, 0));
        EXPECT_EQ(out->Width(), c.w) << c.factor;
        EXPECT_EQ(out->Height(), c.h) << c.factor;
        // Output pixel (5, 3) lies in block (5 / block, 3 / block), which is (2, 1) after one
        // halving. Building the expected colour through a 1 x 1 frame gives it the same 8-bit
        // rounding as the output.
        Img expect(Make(0, 1, 1, [&](int, int) { return Pattern(5 / c.block, 3 / c.block); }));
        EXPECT_EQ(Pixel(out.get(), 5, 3), Pixel(expect.get(), 0, 0)) << c.factor;
    }
}

TEST(FramePrep, RegionIsKeptExactlyOnlyWithoutDownsampling) {
    for (int factor : {1, 2}) {
        FramePrepSettings s = Neutral(64, 64, 0);
        s.region[2] = s.region[3] = 0.5;  // the middle half
        s.downsample = factor;
        PrepWarp warp;
        // The warp is set up here with the same settings as the chain, to learn which rectangles
        // it should use. Setup has to come before ComputeRegions, whose 0 means that there is
        // something to produce.
        warp.Setup(s, 0, 64, 64, 0);
        ASSERT_EQ(warp.ComputeRegions(), 0);
        const ImgRect region{warp.regionRect[0], warp.regionRect[1], warp.regionRect[2], warp.regionRect[3]};
        const ImgRect halved{warp.downsampledRect[0], warp.downsampledRect[1], warp.downsampledRect[2],
                             warp.downsampledRect[3]};
        Img out(PrepareWithSettings(0, s, Frame(0, 64, 64), 0, 0));
        EXPECT_EQ(out->Width(), 64 / factor);
        if (factor == 1) {
            EXPECT_EQ(V(Valid(out.get())), (std::vector<int>{16, 16, 48, 48}));
            // The buffer keeps its full 64 columns, and column 10 lies left of the region that
            // starts at 16, so it must have been blacked out.
            EXPECT_EQ(Pixel(out.get(), 10, 20), (std::array<double, 3>{0, 0, 0}));
        } else {
            // The halved source box, with its margin, and no keep step cutting it to the region.
            EXPECT_EQ(V(Valid(out.get())), V(halved));
            EXPECT_NE(V(halved), V(region));
        }
    }
}

TEST(FramePrep, SingleFieldModesPrepareHalfTheRowsAndLineDoubleThem) {
    // The row number is coded into red, so a wrongly chosen row shows up in the comparison.
    const auto rows = [](int x, int y) { return std::array<double, 3>{(y % 251) / 250.0, x / 4.0, 0.5}; };
    {
        Img in(Make(3, 4, 1080, rows));
        FramePrepSettings s = Neutral(4, 1080, 3);
        s.interlaceMode = 3;
        Img out(PrepareWithSettings(0, s, in.get(), 1, 0));
        ASSERT_EQ(out->Height(), 1080);
        ASSERT_NE(out->Source(), nullptr);
        // The result is a full-height view over the prepared field, which stays reachable as its
        // source.
        EXPECT_EQ(out->Source()->Height(), 540);
        // Mode 3 uses the even rows: clearing the lowest bit makes rows 0 and 1 both show row 0,
        // and 1079 show 1078.
        for (int y : {0, 1, 2, 3, 538, 1078, 1079}) EXPECT_EQ(Row(out.get(), y), Row(in.get(), y & ~1)) << y;
    }
    {
        Img in(Make(3, 4, 9, rows));
        FramePrepSettings s = Neutral(4, 9, 3);
        s.interlaceMode = 4;
        Img out(PrepareWithSettings(0, s, in.get(), 1, 0));
        // Nine rows hold four odd ones, 1, 3, 5 and 7, and doubling them gives 8.
        ASSERT_EQ(out->Height(), 8);
        // Row 0 has no odd row above it and borrows row 1, so the first field row appears three
        // times before the pairs 3-4 and 5-6 follow.
        for (int y : {0, 1, 2}) EXPECT_EQ(Row(out.get(), y), Row(in.get(), 1)) << y;
        for (int y : {3, 4}) EXPECT_EQ(Row(out.get(), y), Row(in.get(), 3)) << y;
        EXPECT_EQ(Row(out.get(), 7), Row(in.get(), 7));
    }
}

TEST(FramePrep, BothFieldModesPrepareEachFieldAndInterleaveThem) {
    const auto rows = [](int x, int y) { return std::array<double, 3>{y / 16.0, x / 4.0, 0.25}; };
    for (int mode : {1, 2}) {
        // Flipped top to bottom field by field: frame row 2 i + p shows frame row 2 (3 - i) + p.
        Img in(Frame(3, 4, 8));
        FramePrepSettings s = Neutral(4, 8, 3);
        s.interlaceMode = mode;
        s.mirrorFlip = 2;
        Img out(PrepareWithSettings(0, s, in.get(), 1, 0));
        ASSERT_EQ(out->Width(), 4);
        ASSERT_EQ(out->Height(), 8);
        ASSERT_TRUE(HasMaskPlane(out.get()));
        for (int i = 0; i < 4; ++i)
            for (int p : {0, 1}) {
                // Output row 0 shows input row 6 and output row 1 shows row 7. Flipping the whole
                // frame would put row 7 first and swap the two fields.
                const int y = 2 * i + p, from = 2 * (3 - i) + p;
                EXPECT_EQ(Row(out.get(), y), Row(in.get(), from)) << mode << " row " << y;
                uint8_t a[4], b[4];
                out->ReadMaskRow(0, y, 4, a);
                in->ReadMaskRow(0, from, 4, b);
                EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>(b, b + 4)) << mode << " row " << y;
            }
        // Neutral settings give the frame back row for row; an odd last row has no partner.
        Img odd(Make(3, 4, 7, rows));
        FramePrepSettings n = Neutral(4, 7, 3);
        n.interlaceMode = mode;
        Img merged(PrepareWithSettings(0, n, odd.get(), 1, 0));
        // Seven rows split into two fields of three, so the merged frame has six.
        ASSERT_EQ(merged->Height(), 6);
        for (int y = 0; y < 6; ++y) EXPECT_EQ(Row(merged.get(), y), Row(odd.get(), y)) << mode << " row " << y;
    }
}

TEST(FramePrep, SingleChannelFramesSplitIntoSingleChannelFields) {
    ImgBuffer* grey = NewMono48(4, 8, nullptr);
    for (int y = 0; y < 8; ++y) {
        // Neighbouring values differ by 1 and the last is the 16-bit maximum, so a detour through
        // 8 bits or three channels with rounding would not go unnoticed.
        const uint16_t row[4] = {uint16_t(1000 * y), uint16_t(1000 * y + 1), uint16_t(1000 * y + 2), 65535};
        grey->WriteGreyRow16(0, y, 4, row);
    }
    Img in(grey);
    const auto greyRow = [](ImgBuffer* b, int y) {
        std::vector<uint16_t> row(4);
        EXPECT_EQ(b->ReadGreyRow16(0, y, 4, row.data()), 1);
        return row;
    };
    for (int mode = 1; mode <= 4; ++mode) {
        FramePrepSettings s = Neutral(4, 8, 1);
        s.interlaceMode = mode;
        Img out(PrepareWithSettings(0, s, in.get(), 1, 0));
        ASSERT_EQ(out->Height(), 8) << mode;
        EXPECT_NE(out->IsMono(), 0) << mode;
        for (int y = 0; y < 8; ++y) {
            // Modes 1 and 2 return the row itself and mode 3 the even row at or above it. Mode 4
            // takes the odd row at or above: 4 gives 3 | 1 = 3, while 0 gives -1, which max lifts
            // to 1.
            const int from = mode <= 2 ? y : mode == 3 ? y & ~1 : std::max(1, (y - 1) | 1);
            EXPECT_EQ(greyRow(out.get(), y), greyRow(in.get(), from)) << mode << " row " << y;
        }
    }
}

TEST(FramePrep, StopBeforeCurvesKeepsTheColourStepsDepth) {
    FramePrepSettings s = Neutral(8, 8, 0);
    s.exposure = 2;  // gain 2
    s.attr27 = 1;
    const auto dark = [](int, int) { return std::array<double, 3>{10000 / 65535.0, 0.1, 0.2}; };
    Img stopped(PrepareWithSettings(0, s, Make(1, 8, 8, dark), 0, FramePrepCtx::kStopBeforeCurves));
    // The settings ask for 8 bits, yet the 16-bit input depth remains, because the conversion
    // comes after the stopping point.
    EXPECT_EQ(DepthCodeOf(stopped.get()), 1);
    EXPECT_NEAR(Pixel(stopped.get(), 3, 3)[0], 20000, 1);  // and not inverted
    Img full(PrepareWithSettings(0, s, Make(1, 8, 8, dark), 0, 0));
    EXPECT_EQ(DepthCodeOf(full.get()), 0);
    // 20000 / 257 is about 77.8 on the 8-bit scale, and inverting it leaves about 177.2.
    EXPECT_NEAR(Pixel(full.get(), 3, 3)[0], 255 - 20000 / 257.0, 1);
}

TEST(FramePrep, NothingToProduceGivesABlankCanvasOfTheOrdersFrame) {
    // A field of view of 0 maps no point.
    const struct {
        int redistort, flags, w, h;
    } cases[] = {
        {0, 0, 40, 20},                               // the output frame
        {0, FramePrepCtx::kLensAndPadding, 150, 60},  // the padded frame
        {1, 0, 100, 40},                              // the distorted frame
    };
    for (const auto& c : cases)
        for (int borrowed : {0, 1}) {
            // A padding of 0.25 on all four sides turns 100 x 40 into 150 x 60. The redistort case
            // starts from the padded size and has to name the smaller one.
            const int inW = c.redistort ? 150 : 100, inH = c.redistort ? 60 : 40;
            FramePrepSettings s = Neutral(inW, inH, 0);
            s.paddingMode = c.redistort;
            for (double& p : s.padding) p = 0.25;
            if (!c.redistort) s.outputWidth = 40, s.outputHeight = 20;
            s.field[0].angle = 0;
            ImgBuffer* in = Frame(0, inW, inH);
            Img out(PrepareWithSettings(0, s, in, borrowed, c.flags));
            EXPECT_EQ(out->Width(), c.w) << c.redistort << c.flags;
            EXPECT_EQ(out->Height(), c.h) << c.redistort << c.flags;
            // The canvas carries a size but no pixel storage, and its rows must still read as
            // black.
            EXPECT_EQ(out->HasPixels(), 0);
            EXPECT_TRUE(AllBlack(out.get()));
            // A frame that was handed over has been consumed by the chain even though nothing was
            // produced from it; a lent one is still the caller's to release.
            if (borrowed) in->Release();
        }
}

TEST(FramePrep, EmptyRegionGivesABlankOutputFrame) {
    FramePrepSettings s = Neutral(32, 16, 0);
    // One side of zero length is enough to empty the region. The result keeps the output size, so
    // callers still get a frame of the expected dimensions.
    s.region[2] = 0;
    Img out(PrepareWithSettings(0, s, Frame(0, 32, 16), 0, 0));
    EXPECT_EQ(out->Width(), 32);
    EXPECT_EQ(out->Height(), 16);
    EXPECT_TRUE(AllBlack(out.get()));
}

TEST(FramePrep, ThinFramesPassEveryStepAndInterlaceMode) {
    // With a single row, half the height rounds down to 0, so the interlaced modes meet fields
    // without rows; with a single column, blurs and warps have no horizontal neighbour.
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 5}, {5, 1}, {2, 3}};
    for (auto [w, h] : sizes)
        for (int mode = 0; mode <= 4; ++mode)
            for (int redistort : {0, 1})
                for (int depth : {0, 3}) {
                    FramePrepSettings s = Neutral(w, h, depth);
                    s.interlaceMode = mode;
                    s.paddingMode = redistort;
                    // All these steps are switched on together, so each one also receives whatever
                    // tiny or empty frame the step before it left behind.
                    s.denoise = 0.3, s.blur = 1, s.highPass = 1, s.lumaBlur = 1, s.chromaBlur = 1;
                    s.levelLow = 0.1, s.exposure = 1, s.saturation = 0.5, s.attr27 = 1, s.mirrorFlip = 3;
                    s.downsample = 2;
                    s.padding[0] = 0.5;
                    for (int warp : {0, 1}) {
                        s.lensCoef1 = warp ? 0.05 : 0;
                        s.warpNeeded = warp;
                        Img in(Frame(depth, w, h));
                        ImgBuffer* out = PrepareWithSettings(0, s, in.get(), 1, 0);
                        ASSERT_NE(out, nullptr);
                        EXPECT_TRUE(AllFinite(out)) << w << "x" << h << " mode " << mode << " warp " << warp;
                        // A lent frame may come back as the result itself, in which case the
                        // holder releases it and a second release here would be one too many.
                        if (out != in.get()) out->Release();
                    }
                }
}

TEST(FramePrep, DamagedValuesNeitherCrashNorMakeNaNs) {
    const struct {
        const char* name;
        Tweak tweak;
        // True where the value must make its step drop out, leaving the pixels identical. Where it
        // is false the picture may change, for instance to a blank canvas, but a result must exist
        // and hold finite numbers.
        bool unchanged;
    } cases[] = {
        {"NaN blur", [](FramePrepSettings& s) { s.blur = kNaN; }, true},
        {"NaN hipass", [](FramePrepSettings& s) { s.highPass = kNaN; }, true},
        {"NaN denoise", [](FramePrepSettings& s) { s.denoise = kNaN; }, true},
        {"NaN luma blur", [](FramePrepSettings& s) { s.lumaBlur = kNaN; }, true},
        {"huge blur", [](FramePrepSettings& s) { s.blur = 1e12; }, true},
        {"huge hipass", [](FramePrepSettings& s) { s.highPass = 1e12; }, true},
        {"huge chroma blur", [](FramePrepSettings& s) { s.chromaBlur = 1e12; }, true},
        {"huge denoise", [](FramePrepSettings& s) { s.denoise = 1e12; }, false},
        {"NaN levels", [](FramePrepSettings& s) { s.levelMid = kNaN; }, true},
        {"field of view 0", [](FramePrepSettings& s) { s.field[0].angle = 0; }, false},
        {"field of view pi", [](FramePrepSettings& s) { s.field[0].angle = std::numbers::pi; }, false},
        {"zero aspect", [](FramePrepSettings& s) { s.inputAspect = 0; }, false},
        {"zero output aspect", [](FramePrepSettings& s) { s.outputAspect = 0, s.warpNeeded = 1; }, false},
        {"NaN padding", [](FramePrepSettings& s) { s.padding[0] = kNaN; }, false},
        {"huge padding", [](FramePrepSettings& s) { s.padding[0] = 1e12; }, false},
    };
    for (const auto& c : cases)
        for (int depth : {1, 3}) {
            FramePrepSettings s = Neutral(24, 16, depth);
            c.tweak(s);
            Img in(Frame(depth, 24, 16));
            const uint64_t before = Checksum(in.get());
            ImgBuffer* out = PrepareWithSettings(0, s, in.get(), 1, 0);
            ASSERT_NE(out, nullptr) << c.name;
            EXPECT_TRUE(AllFinite(out)) << c.name;
            if (c.unchanged) {
                EXPECT_EQ(Checksum(out), before) << c.name << " depth " << depth;
            }
            if (out != in.get()) out->Release();
        }
}

TEST(FramePrep, ParallelStepsGiveTheSerialResult) {
    // The worker threads must exist before the call below that passes 1 for parallel work.
    ParallelServer::Start(4);
    FramePrepSettings s = Neutral(96, 64, 1);
    s.denoise = 0.4, s.levelLow = 0.05, s.saturation = 0.7;
    // Bit 0 enables the curve with index 0, whose points run from (0, 0.1) to (1, 0.9).
    s.curveFlags = 1;
    s.curveRange[2] = s.curveRange[3] = 1;
    s.curveIn[0].Push(0.0), s.curveIn[0].Push(1.0);
    s.curveOut[0].Push(0.1), s.curveOut[0].Push(0.9);
    s.lensCoef1 = -0.08, s.warpNeeded = 1, s.attr66 = 2;
    for (int mode : {0, 1}) {
        s.interlaceMode = mode;
        Img in(Frame(1, 96, 64));
        // The frame is lent to both runs, so the serial one cannot alter what the parallel one
        // reads. Equal checksums mean that splitting the rows into bands leaves no trace at the
        // seams.
        Img serial(PrepareWithSettings(0, s, in.get(), 1, 0));
        Img parallel(PrepareWithSettings(1, s, in.get(), 1, 0));
        EXPECT_EQ(Checksum(parallel.get()), Checksum(serial.get())) << mode;
    }
}

TEST(FramePrep, ContextsAreMadeAndDestroyedAndNullGivesNull) {
    FramePrepCtx* ctx = FramePrepCtx::Create(Neutral(8, 8, 0));
    EXPECT_EQ(ctx->settings.outputBits, 0);
    // A null frame passes straight through both entry points, the context method here and the free
    // function below, so callers can forward a failed load without checking it first.
    EXPECT_EQ(ctx->PrepareFrame(0, nullptr, 0, 0), nullptr);
    FramePrepCtx::Destroy(ctx);
    EXPECT_EQ(PrepareWithSettings(0, Neutral(8, 8, 0), nullptr, 0, 0), nullptr);
}

}  // namespace
