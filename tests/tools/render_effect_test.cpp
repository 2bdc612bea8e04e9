// quarvelin-render's job on the real lens-distortion bundle of this build: the chart's known
// distortion moves the grid and the matching undistortion puts it back, the effect's region of
// definition sizes the output, an identity passes the chart through, and the host sees no rule
// broken, at every depth and channel count the effect takes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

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
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "quarvelin-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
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

    std::filesystem::path dir;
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
        EXPECT_EQ(chart.bytes,
                  render::MakeChart(240, 136, chart.channels, chart.depth).bytes);  // the chart as made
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

}  // namespace
