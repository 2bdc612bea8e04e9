// quarvelin-demo: its command line, and a smaller run of its whole job checked against the
// lens its shot was made with.
#include "tools/demo/demojob.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"
#include "tools/render/imageio.h"

namespace {

// The build supplies this path. One test runs the program itself, the other passes its folder to
// RunDemo.
const std::filesystem::path kProgram = QUARVELIN_DEMO_PROGRAM;

// Stream buffer iterators keep white space and line ends as they are. A file that cannot be opened
// reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoCommandLine, OptionsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // nullptr: parses
    };
    // A missing value gives the same message as one out of range. 32x32 is well formed but under
    // 64, and 20 frames are in range but shorter than the default trail of 30.
    const Case cases[] = {
        {{"--help"}, nullptr},
        {{"--frames", "24", "--size", "480x270", "--min-trail", "18", "--workers", "2", "-o", "c.png", "s.qvs"},
         nullptr},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--frames", "1"}, "--frames takes 2 to 10000"},
        {{"--frames"}, "--frames takes 2 to 10000"},
        {{"--size", "480x"}, "--size takes WxH, each 64 to 8192"},
        {{"--size", "32x32"}, "--size takes WxH, each 64 to 8192"},
        {{"--frames", "20"}, "--min-trail is longer than the shot"},
        {{"a.qvs", "b.qvs"}, "one scene file only: 'b.qvs'"},
        {{"--chart"}, "--chart takes a file name"},
    };
    // A failed ASSERT leaves the whole test, not just this round. The streamed error is evaluated
    // only on failure, so it is read only where there is one.
    for (const Case& c : cases) {
        auto parsed = demo::ParseDemoCommandLine(c.args);
        const std::string what = c.args.empty() ? "" : c.args[0];
        if (c.error) {
            ASSERT_FALSE(parsed) << what;
            EXPECT_EQ(parsed.error(), c.error);
        } else {
            ASSERT_TRUE(parsed) << what << ": " << parsed.error();
        }
    }
    const auto defaults = demo::ParseDemoCommandLine({});
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->help);
    EXPECT_EQ(defaults->scene, "scene.qvs");
    EXPECT_EQ(defaults->chart, "chart.png");
    EXPECT_EQ(defaults->shot.frames, 40);
    EXPECT_EQ(defaults->shot.width, 960);
    EXPECT_EQ(defaults->shot.height, 540);
    EXPECT_EQ(defaults->shot.fovDegrees, 60);
    EXPECT_EQ(defaults->shot.quadratic, -0.05);
    EXPECT_EQ(defaults->minTrail, 30);
    // The loop has already asserted that this case parses, so the result is read without another
    // check.
    const auto set = demo::ParseDemoCommandLine(cases[1].args);
    EXPECT_EQ(set->shot.frames, 24);
    EXPECT_EQ(set->shot.width, 480);
    EXPECT_EQ(set->shot.height, 270);
    EXPECT_EQ(set->minTrail, 18);
    EXPECT_EQ(set->workers, 2);
    EXPECT_EQ(set->chart, "c.png");
    EXPECT_EQ(set->scene, "s.qvs");
    EXPECT_TRUE(demo::ParseDemoCommandLine({"-h"})->help);
}

TEST(DemoProgram, HelpAndAnUnknownOptionRunNothing) {
    TempFolder temp("quarvelin-demo");
    struct Case {
        const char* args;
        int status;
        const char *out, *err;
    };
    // The expected texts are prefixes: the help may go on after its usage line. The last case
    // names a scene first, and the bad frame count must still stop the run.
    const Case cases[] = {
        {"--help", 0, "Usage: quarvelin-demo [options] [SCENE]", ""},
        {"--bogus", 2, "", "quarvelin-demo: unknown option '--bogus'\nTry 'quarvelin-demo --help'.\n"},
        {"scene.qvs --frames 0", 2, "", "quarvelin-demo: --frames takes 2 to 10000\n"},
    };
    for (const Case& c : cases) {
        // The quotes keep a path with spaces in one piece, while the arguments stay unquoted for
        // the shell to split. Changing into the temporary folder makes any file written under a
        // relative name show up in the count below.
        const std::string command =
            "cd '" + temp.Path().string() + "' && '" + kProgram.string() + "' " + c.args + " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        // The value from std::system is a wait status; its exit code means something only after a
        // normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
        const std::string out = ReadFile(temp / "out.txt"), err = ReadFile(temp / "err.txt");
        EXPECT_EQ(out.find(c.out), 0u) << c.args << ": " << out;
        EXPECT_EQ(err.substr(0, std::string(c.err).size()), c.err) << c.args;
        // Nothing but the two captured streams: no scene, frame or chart was written.
        const auto entries = std::distance(std::filesystem::directory_iterator(temp.Path()), {});
        EXPECT_EQ(entries, 2) << c.args;
    }
}

// The mean absolute difference of two grey pictures inside the middle of the frame.
double MiddleDifference(const render::Picture& a, const std::vector<float>& b) {
    double sum = 0;
    int n = 0;
    // The outer fifth on each side is left out. At 480x270 this compares x 96 to 383 and y 54 to
    // 215, 46656 pixels, with the second picture read row by row at the first one's width.
    for (int y = a.height / 5; y < a.height * 4 / 5; ++y)
        for (int x = a.width / 5; x < a.width * 4 / 5; ++x, ++n)
            sum += std::fabs(a.Get(x, y, 0) - b[size_t(y) * size_t(a.width) + size_t(x)]);
    return sum / n;
}

TEST(DemoJob, ASmallShotSolvesToItsLensAndThePlugInUndistortsItsFrame) {
    TempFolder temp("quarvelin-demo");
    // The trail has to be shortened along with the shot: the default of 30 would be refused for 24
    // frames.
    auto options = demo::ParseDemoCommandLine({"--frames", "24", "--size", "480x270", "--min-trail", "18"});
    ASSERT_TRUE(options);
    // The default names are relative, so the outputs are moved into the temporary folder and
    // vanish with it.
    options->scene = (temp / "scene.qvs").string();
    options->framePng = (temp / "frame.png").string();
    options->chart = (temp / "chart.png").string();
    std::FILE* log = std::tmpfile();
    auto figures = demo::RunDemo(*options, kProgram.parent_path().string(), log);
    // RunDemo wrote its report to this stream; rewinding lets it be read back from the start,
    // before the assertion that prints it on failure.
    std::rewind(log);
    std::string printed;
    for (int ch; (ch = std::fgetc(log)) != EOF;) printed += char(ch);
    std::fclose(log);
    ASSERT_TRUE(figures) << figures.error() << "\n" << printed;

    EXPECT_EQ(figures->frames, 24);
    EXPECT_GT(figures->blipsPerFrame, 400);
    EXPECT_GT(figures->trackers, 200);
    EXPECT_LE(figures->trackersAfterCleanup, figures->trackers);
    // Clean-up may drop some trackers but must keep more than nine tenths: of 250, more than 225.
    EXPECT_GT(figures->trackersAfterCleanup, figures->trackers * 9 / 10);
    EXPECT_GT(figures->hpixFirst, 0);
    EXPECT_LE(figures->hpixCleaned, figures->hpixFirst);
    EXPECT_LT(figures->hpixCleaned, 0.2);
    // The command line above sets neither value, so the solve has to find the shot's defaults, 60
    // degrees and -0.05, again.
    EXPECT_NEAR(figures->fovDegrees, 60, demo::kFovToleranceDegrees);
    EXPECT_NEAR(figures->quadratic, -0.05, demo::kQuadraticTolerance);
    EXPECT_GE(figures->lines, 12);
    // The two limits together ask for lines at least fifteen times straighter once the lens is
    // taken out.
    EXPECT_GT(figures->linesDistorted, 0.3) << "the shot's lens bends the planes' edges";
    EXPECT_LT(figures->linesUndistorted, 0.02);
    EXPECT_TRUE(figures->withinTolerance);
    EXPECT_NE(printed.find("PASS: field of view within 0.25 deg, distortion within 0.002, straight lines within "
                           "0.10 px"),
              std::string::npos)
        << printed;
    // std::to_string writes six decimals, so 60.012345 is looked for as 60.012.
    EXPECT_NE(printed.find("field of view " + std::to_string(figures->fovDegrees).substr(0, 6)), std::string::npos)
        << printed;

    // The plug-in's chart is the frame with the lens taken out: in the middle it matches the
    // same world seen through no lens far better than the frame itself does.
    auto frame = render::ReadImage(options->framePng);
    auto chart = render::ReadImage(options->chart);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(chart) << chart.error();
    ASSERT_EQ(chart->width, 480);
    ASSERT_EQ(chart->height, 270);
    // The same shot without its quadratic term gives the reference picture, rendered at the frame
    // that RunDemo reports.
    demo::ShotSpec straight = options->shot;
    straight.quadratic = 0;
    std::vector<float> ideal;
    demo::SynthShot(straight).Render(figures->renderedFrame, ideal);
    const double before = MiddleDifference(*frame, ideal), after = MiddleDifference(*chart, ideal);
    // The first check makes sure the lens shifts the picture visibly, or the second would prove
    // little. With 0.04 before, the chart has to come under 0.01.
    EXPECT_GT(before, 0.01);
    EXPECT_LT(after, before / 4) << before;
    EXPECT_TRUE(std::filesystem::file_size(options->scene) > 1000);
}

}  // namespace
