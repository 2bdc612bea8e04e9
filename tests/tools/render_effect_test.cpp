// quarvelin-render's job on the real lens-distortion bundle of this build: the chart's known
// distortion moves the grid and the matching undistortion puts it back, the effect's region of
// definition sizes the output, an identity passes the chart through, and the host sees no rule
// broken, at every depth and channel count the effect takes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"
#include "tools/render/chart.h"
#include "tools/render/imageio.h"
#include "tools/render/options.h"
#include "tools/render/renderjob.h"

namespace {

using render::Depth;
using render::Picture;

// The bundle of this build.
const std::string kBundle = QUARVELIN_PLUGIN_BUNDLE;

class RenderEffectTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    render::RenderReport Run(const std::vector<std::string>& args) {
        auto options = render::ParseCommandLine(args);
        EXPECT_TRUE(options.has_value()) << options.error();
        auto report = render::RunRenderJob(options.value_or(render::Options{}), kBundle);
        if (!report) {
            ADD_FAILURE() << report.error().text;
            return {};
        }
        for (const std::string& note : report->notes) ADD_FAILURE() << note;
        return *report;
    }

    TempFolder temp{"quarvelin-render"};
    std::filesystem::path dir = temp.Path();
};

// Mean absolute difference of the colour samples over the middle of the frame, where the
// lens keeps every output pixel inside the source.
double CentreDifference(const Picture& a, const Picture& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height) return 1e9;
    double sum = 0;
    long n = 0;
    for (int y = a.height / 5; y < a.height * 4 / 5; ++y)
        for (int x = a.width / 5; x < a.width * 4 / 5; ++x)
            for (int c = 0; c < 3; ++c, ++n) sum += std::fabs(double(a.Get(x, y, c)) - b.Get(x, y, c));
    return sum / double(n);
}

TEST_F(RenderEffectTest, TheKnownDistortionIsUndoneByItsInverse) {
    struct Case {
        const char* depth;
        const char* components;
        const char* file;
    };
    const Case cases[] = {{"float", "rgb", "d.exr"}, {"16", "rgba", "d.png"}, {"8", "rgb", "d.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.depth) + " " + c.components);
        const std::string distorted = PathOf(c.file), undistorted = PathOf(std::string("u") + c.file);
        const render::RenderReport apply =
            Run({"-o", distorted, "--size", "240x136", "--depth", c.depth, "--components", c.components});
        ASSERT_FALSE(apply.identity);
        const Picture& chart = apply.source;
        EXPECT_EQ(chart.bytes, render::MakeChart(240, 136, chart.channels, chart.depth).bytes);  // the chart as made
        // The lens centre stays on the centre crossing; away from it the grid has moved.
        EXPECT_NEAR(apply.result.Get(120, 68, 0), render::kChartLine, 0.05);
        const double moved = CentreDifference(apply.result, chart);
        EXPECT_GT(moved, 0.03);

        const render::RenderReport remove =
            Run({"-i", distorted, "-o", undistorted, "-w", "Undistorted 2", "-k", "-0.1"});
        ASSERT_FALSE(remove.identity);
        const double back = CentreDifference(remove.result, chart);
        // Two resamplings of hard edges leave some blur, far less than the distortion moved.
        EXPECT_LT(back, 0.012) << "moved " << moved;
        if (chart.channels == 4) {
            EXPECT_EQ(remove.result.Get(120, 68, 3), 1.0f);
        }
    }
}

TEST_F(RenderEffectTest, TheRegionOfDefinitionSizesTheOutput) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
        bool identity;
    };
    const Case cases[] = {
        // A larger undistorted plate, from the source's lower-left corner.
        {{"-w", "Undistorted 2", "--set", "undistortedSize=200,110"}, 200, 110, false},
        // Re-applying shrinks it back to the distorted size.
        {{"-w", "redistorted2", "--set", "undistortedSize=192,108", "--set", "distortedSize=180,100"}, 180, 100, false},
        // No distortion at equal sizes: the source itself.
        {{"-w", "Undistorted 2", "-k", "0"}, 192, 108, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", PathOf("out.png"), "--size", "192x108"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const render::RenderReport report = Run(args);
        EXPECT_EQ(report.result.width, c.width);
        EXPECT_EQ(report.result.height, c.height);
        EXPECT_EQ(report.identity, c.identity);
        if (c.identity) {
            EXPECT_EQ(report.result.bytes, report.source.bytes);
        }
        auto written = render::ReadImage(PathOf("out.png"));
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->bytes, report.result.bytes);
    }
}

// A red square whose alpha falls off softly, on transparent black, as a PNG (straight alpha):
// the render works on premultiplied colour, so wherever the result has alpha its colour is
// still pure red, with no dark or coloured fringe.
TEST_F(RenderEffectTest, StraightAlphaKeepsItsColourAtSoftEdges) {
    Picture square(64, 48, 4, Depth::U8);
    for (int y = 0; y < square.height; ++y)
        for (int x = 0; x < square.width; ++x) {
            // Opaque inside a 24x16 box, fading to 0 over 8 pixels around it.
            const double dx = std::max(0.0, std::abs(x - 31.5) - 12.0), dy = std::max(0.0, std::abs(y - 23.5) - 8.0);
            const float alpha = float(std::clamp(1.0 - std::hypot(dx, dy) / 8.0, 0.0, 1.0));
            if (alpha <= 0) continue;
            square.Set(x, y, 0, 1.0f);
            square.Set(x, y, 3, alpha);
        }
    ASSERT_TRUE(render::WriteImage(PathOf("square.png"), square).has_value());
    for (const char* filter : {"bilinear", "lanczos3"}) {
        SCOPED_TRACE(filter);
        const render::RenderReport r = Run(
            {"-i", PathOf("square.png"), "-o", PathOf("out.png"), "-w", "Redistorted 2", "-k", "-0.2", "-f", filter});
        ASSERT_FALSE(r.identity);
        auto written = render::ReadImage(PathOf("out.png"));
        ASSERT_TRUE(written.has_value()) << written.error();
        int soft = 0;
        for (int y = 0; y < written->height; ++y)
            for (int x = 0; x < written->width; ++x) {
                const float a = written->Get(x, y, 3);
                if (a < 4 / 255.0f) continue;  // too little alpha to carry a colour in 8 bits
                soft += a < 1.0f;
                ASSERT_GE(written->Get(x, y, 0), 254 / 255.0f) << x << "," << y << " alpha " << a;
                ASSERT_LE(written->Get(x, y, 1), 1 / 255.0f) << x << "," << y;
                ASSERT_LE(written->Get(x, y, 2), 1 / 255.0f) << x << "," << y;
            }
        EXPECT_GT(soft, 100);  // the edge is there, and soft
    }
}

// An EXR's display window is the frame the lens belongs to, whatever its data window: the
// render inside the display window is that of the display window alone; the output keeps
// both windows and the pixel aspect ratio, and half stays half unless asked otherwise.
TEST_F(RenderEffectTest, ExrWindowsPixelAspectAndHalfAreKept) {
    auto value = [](int x, int y, int c) { return 0.25f + 0.01f * float((x * 3 + y * 5 + c * 7) % 50); };
    struct Case {
        const char* name;
        int dataX, dataY, width, height;  // the data window; the display window is (0,0) 64x48
        double par;
    };
    const Case cases[] = {
        {"overscan", -4, -2, 72, 52, 1.0},
        {"data inside the frame", 8, 6, 48, 36, 1.0},
        {"pixel aspect 2", 0, 0, 64, 48, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture input(c.width, c.height, 4, Depth::Half);
        input.placement = {c.dataX, c.dataY, 0, 0, 64, 48, c.par};
        Picture frame(64, 48, 4, Depth::Half);  // the display window alone
        frame.placement.pixelAspect = c.par;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const int fx = x + c.dataX, fy = y + c.dataY;
                    const float v = ch == 3 ? 1.0f : value(fx, fy, ch);
                    input.Set(x, y, ch, v);
                    if (fx >= 0 && fy >= 0 && fx < 64 && fy < 48) frame.Set(fx, fy, ch, v);
                }
        ASSERT_TRUE(render::WriteImage(PathOf("in.exr"), input).has_value());
        ASSERT_TRUE(render::WriteImage(PathOf("frame.exr"), frame).has_value());
        const std::vector<std::string> lens = {"-w", "Redistorted 2", "-k", "-0.15"};
        auto args = [&](const std::string& in, const std::string& out) {
            std::vector<std::string> a = {"-i", PathOf(in), "-o", PathOf(out)};
            a.insert(a.end(), lens.begin(), lens.end());
            return a;
        };
        const render::RenderReport placed = Run(args("in.exr", "out.exr"));
        const render::RenderReport alone = Run(args("frame.exr", "alone.exr"));
        ASSERT_EQ(placed.result.width, c.width);
        ASSERT_EQ(placed.result.height, c.height);
        EXPECT_EQ(placed.result.placement, input.placement);
        EXPECT_EQ(placed.result.depth, Depth::Half);
        int compared = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int fx = x + c.dataX, fy = y + c.dataY;
                const bool inFrame = fx >= 0 && fy >= 0 && fx < 64 && fy < 48;
                for (int ch = 0; ch < 4; ++ch) {
                    const float want = inFrame ? alone.result.Get(fx, fy, ch) : 0.0f;
                    ASSERT_EQ(placed.result.Get(x, y, ch), want) << x << "," << y << " channel " << ch;
                }
                compared += inFrame;
            }
        EXPECT_GT(compared, 1000);
        Imf::InputFile file(PathOf("out.exr").c_str());
        EXPECT_EQ(file.header().dataWindow(), Imath::Box2i(Imath::V2i(c.dataX, c.dataY),
                                                           Imath::V2i(c.dataX + c.width - 1, c.dataY + c.height - 1)));
        EXPECT_EQ(file.header().displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 47)));
        EXPECT_EQ(file.header().pixelAspectRatio(), float(c.par));
        EXPECT_EQ(file.header().channels().findChannel("R")->type, Imf::HALF);
    }
    // Asked for float, written as float.
    std::vector<std::string> a = {"-i", PathOf("in.exr"), "-o", PathOf("float.exr"), "--depth", "float", "-k", "-0.15"};
    Run(a);
    Imf::InputFile file(PathOf("float.exr").c_str());
    EXPECT_EQ(file.header().channels().findChannel("R")->type, Imf::FLOAT);
}

}  // namespace
