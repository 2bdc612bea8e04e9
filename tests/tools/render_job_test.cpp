// The render job end to end through our host, on the host's copying test module (it copies
// Source to Output, grows its region of definition by "margin" and is an identity while
// "passThrough" is on), and the search for the bundle.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"
#include "tools/render/imageio.h"
#include "tools/render/options.h"
#include "tools/render/renderjob.h"

namespace {

using render::Depth;
using render::Picture;

// The macro has to expand to a quoted string, because the path is formed by joining two adjacent
// literals at compile time.
const std::string kCopier = QUARVELIN_TEST_MODULES "/hosttest_copier.ofx";
const std::string kCopierId = "test.ofxhost.Copier";

// Gives each test its own folder holding a 9x6 RGB 8-bit input image, and keeps the same picture
// in memory so that results can be compared with known samples.
class RenderJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        input = PathOf("in.png");
        source = Picture(9, 6, 3, Depth::U8);
        // The product is reduced before 1 is added, so samples run from 1 to 250 and are never 0;
        // sample 36 gives 252 % 250 + 1 = 3. A source sample therefore cannot be mistaken for a
        // clear border, and since 7 and 250 share no factor the pattern repeats only after 250
        // samples, which shows up shifted or swapped pixels.
        for (size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<unsigned char>(1 + i * 7 % 250);
        // A fatal failure here keeps the test body from running without its input file.
        ASSERT_TRUE(render::WriteImage(input, source).has_value());
    }
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    // Returns a value, so it cannot use ASSERT, which needs a void function. A command line that
    // does not parse marks the test as failed and goes on with default options. The message after
    // << is evaluated only on failure, when there is an error to read.
    render::Options Parse(std::vector<std::string> args) const {
        auto options = render::ParseCommandLine(args);
        EXPECT_TRUE(options.has_value()) << options.error();
        return options.value_or(render::Options{});
    }

    // Must stay declared before dir, whose initialiser calls it: members are initialised in
    // declaration order.
    TempFolder temp{"quarvelin-render"};
    std::filesystem::path dir = temp.Path();
    std::string input;
    Picture source;
};

// Sets one parameter of several different kinds in a single run, then checks the reported picture,
// the file on disk and the summary line against each other.
TEST_F(RenderJobTest, RendersThroughTheEffectAtTheSizeItAsksFor) {
    const std::string output = PathOf("out.png");
    const render::Options options =
        Parse({"-i", input, "-o", output, "--set", "margin=2", "--set", "amount=0.75", "--set", "centre=0.5,-0.25",
               "--set", "mode=third", "--set", "note=a note", "--set", "passThrough=off"});
    auto report = render::RunRenderJob(options, kCopier, kCopierId);
    ASSERT_TRUE(report.has_value()) << report.error().text;
    EXPECT_TRUE(report->notes.empty()) << report->notes.front();  // the host saw no rule broken
    EXPECT_FALSE(report->identity);
    // The region of definition grew by the margin on every side; the source sits in the middle
    // the right way up, the border is clear.
    const Picture& r = report->result;
    // These stop the test on a wrong size, since the loop below turns result positions into source
    // positions. Margin 2 on both sides makes 9 + 4 = 13 wide and 6 + 4 = 10 high.
    ASSERT_EQ(r.width, 13);
    ASSERT_EQ(r.height, 10);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Columns 2 to 10 and rows 2 to 7 hold the source, so result (2, 2) is source (0,
                // 0) and result (10, 7) is source (8, 5).
                const bool inside = x >= 2 && x < 11 && y >= 2 && y < 8;
                const float want = inside ? source.Get(x - 2, y - 2, c) : 0.0f;
                // Stops at the first differing sample instead of reporting up to 13 x 10 x 3 = 390
                // of them.
                ASSERT_EQ(r.Get(x, y, c), want) << x << "," << y << " channel " << c;
            }
    // PNG is lossless, so reading the file back has to give the very bytes held in the report.
    auto written = render::ReadImage(output);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->bytes, r.bytes);
    const std::string line = render::SummaryLine(options, *report);
    const std::string start = input + " 9x6 RGB 8-bit -> " + output + " 13x10 RGB 8-bit, ";
    // Searching backwards from position 0 can match only at the start, which makes this a "starts
    // with" test. The time that follows differs from run to run, so beyond this only the unit at
    // the end is checked.
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " ms") << line;
}

TEST_F(RenderJobTest, IdentityAndConversionsPassTheSourceThrough) {
    // Half samples, which the effect does not take, are rendered in float.
    const std::string halfInput = PathOf("half.exr");
    ASSERT_TRUE(render::WriteImage(halfInput, render::ConvertDepth(source, Depth::Half)).has_value());
    struct Case {
        std::vector<std::string> args;
        // The depth the effect is expected to render in, which may differ from the file's: an
        // 8-bit source written to EXR without --depth renders in 8-bit and is stored as float.
        Depth depth;
        int channels;
        bool identity;
        const char* written;  // how the summary line describes the file
        // Marks the row whose input is the half file, where the effect works in float but the
        // result comes back in half.
        bool viaHalf = false;
    };
    // Only the first row turns passThrough on, so only it reports an identity; the others run the
    // effect and still give the source samples back, because no margin is set and the size stays
    // 9x6. The PNG rows show float or half samples ending up as 16-bit in the file.
    const Case cases[] = {
        {{"-i", input, "-o", PathOf("out.png"), "--set", "passThrough=yes"}, Depth::U8, 3, true, "RGB 8-bit"},
        {{"-i", input, "-o", PathOf("out.exr"), "--depth", "float", "--components", "rgba"},
         Depth::Float,
         4,
         false,
         "RGBA float"},
        {{"-i", input, "-o", PathOf("out.png"), "--depth", "16"}, Depth::U16, 3, false, "RGB 16-bit"},
        {{"-i", input, "-o", PathOf("out.exr")}, Depth::U8, 3, false, "RGB float"},
        {{"-i", halfInput, "-o", PathOf("out.png")}, Depth::Float, 3, false, "RGB 16-bit", true},
    };
    for (const Case& c : cases) {
        const render::Options options = Parse(c.args);
        SCOPED_TRACE(c.args.back());
        auto report = render::RunRenderJob(options, kCopier, kCopierId);
        ASSERT_TRUE(report.has_value()) << report.error().text;
        EXPECT_EQ(report->identity, c.identity);
        // Half keeps fewer bits than float, so the expected samples must take the same detour
        // through half as the input file did.
        const Picture from = c.viaHalf ? render::ConvertDepth(source, Depth::Half) : source;
        const Picture want = render::ConvertChannels(render::ConvertDepth(from, c.depth), c.channels);
        // The report's source is the picture after conversion to the rendering depth and channel
        // count, not the one first read from the file.
        EXPECT_EQ(report->source.bytes, want.bytes);
        // Half is rendered in float and written as half again.
        const Picture written = c.viaHalf ? from : want;
        // For the half row this expects Half although c.depth is Float; in the other rows the two
        // depths agree.
        EXPECT_EQ(report->result.depth, written.depth);
        EXPECT_EQ(report->result.channels, c.channels);
        EXPECT_EQ(report->result.bytes, written.bytes);
        const std::string line = render::SummaryLine(options, *report);
        EXPECT_NE(line.find(options.output + " 9x6 " + c.written + ", "), std::string::npos) << line;
    }
}

// Each row must fail with its own message and leave no output file behind, whether the cause is a
// parameter, the input image or the plug-in.
TEST_F(RenderJobTest, FailuresNameTheirCauseAndWriteNothing) {
    const std::string output = PathOf("never.png"), missing = PathOf("missing.png"), text = PathOf("not-a-plugin.ofx");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything tries to load it. It exists but is no shared library, which makes loading fail
    // rather than the search for the file.
    std::ofstream(text) << "text\n";
    struct Case {
        std::vector<std::string> args;
        std::string bundle;
        std::string error;
        // Used where the rest of the message is not fixed by this test, as after a failed load.
        bool prefix = false;  // the error starts with this text
    };
    const Case cases[] = {
        {{"-i", input, "--set", "nosuch=1"}, kCopier, "unknown parameter 'nosuch'"},
        {{"-i", input, "--set", "margin=abc"}, kCopier, "bad value 'abc' for parameter 'margin': expected an integer"},
        {{"-i", input, "--set", "margin=101"},
         kCopier,
         "bad value '101' for parameter 'margin': 101 is outside 0 to 100"},
        {{"-i", input, "--set", "mode=Fourth"},
         kCopier,
         "bad value 'Fourth' for parameter 'mode': expected one of \"First\", \"Second\", \"Third\" or an index 0 to "
         "2"},
        {{"-i", input, "--set", "bump=1"}, kCopier, "parameter 'bump' (OfxParamTypePushButton) takes no value"},
        // The short forms name the lens effect's own controls, which this module lacks; -k
        // goes to the first coefficient of the default model, and the chart sets a workflow.
        {{"-i", input, "-m", "Classic"}, kCopier, "unknown parameter 'lensModel'"},
        {{"-i", input, "-f", "Bilinear"}, kCopier, "unknown parameter 'filter'"},
        {{"-i", input, "-k", "0.1"}, kCopier, "unknown parameter 'r4C2'"},
        {{}, kCopier, "unknown parameter 'workflow'"},
        {{"-i", missing}, kCopier, "cannot read '" + missing + "': No such file or directory"},
        {{"-i", input}, text, "cannot load the plug-in '" + text + "': ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The output comes first so that each row forms a valid command line and the failure
        // arises in the job, not in the parser. The row without arguments thus becomes a request
        // for the built-in chart.
        std::vector<std::string> args = {"-o", output};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto report = render::RunRenderJob(Parse(args), c.bundle, kCopierId);
        ASSERT_FALSE(report.has_value());
        if (c.prefix) {
            EXPECT_EQ(report.error().text.rfind(c.error, 0), 0u) << report.error().text;
        } else {
            EXPECT_EQ(report.error().text, c.error);
        }
        // All rows share one output path, so a file left by one row would fail the later ones too.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(RenderJobTest, FindsTheBundleInOrder) {
    namespace fs = std::filesystem;
    // Builds the folder skeleton of a bundle and returns the bundle's path. Without the binary,
    // the bundle folder exists but must not count as found.
    auto makeBundle = [&](const std::string& folder, bool withBinary) {
        const fs::path binaryDir = dir / folder / render::kBundleName / "Contents" / "Linux-x86-64";
        fs::create_directories(binaryDir);
        // One letter is enough content, because the search expects the file to be there and does
        // not load it.
        if (withBinary) std::ofstream(binaryDir / "QuarvelinLensDistortion.ofx") << "x";
        return (dir / folder / render::kBundleName).string();
    };
    const std::string empty = makeBundle("empty", false);  // a build tree's folder before the module
    const std::string first = makeBundle("first", true);
    const std::string build = makeBundle("build", true);
    // The bundle of a build tree sits one level above the tools folder, so this layout tests the
    // look into the parent folder.
    fs::create_directories(dir / "build" / "tools");
    const std::string tools = (dir / "build" / "tools").string();

    render::Options options;
    // The list holds a folder that does not exist, an empty entry between the two colons, and a
    // bundle without its binary; all three are passed over before "first" is reached.
    auto found = render::FindBundle(options, PathOf("none") + "::" + PathOf("empty") + ":" + PathOf("first"), tools);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, first);
    // With nothing usable in the list, the search falls back from build/tools to the bundle in
    // build.
    found = render::FindBundle(options, PathOf("empty"), tools);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, build);

    options.bundle = PathOf("first");  // given: taken as it is, and only checked to exist
    found = render::FindBundle(options, "", tools);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, PathOf("first"));
    // A given path that does not exist is an error even though the search list holds a good
    // bundle: there is no fallback.
    options.bundle = PathOf("nowhere.ofx.bundle");
    found = render::FindBundle(options, PathOf("first"), tools);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "no plug-in bundle at '" + PathOf("nowhere.ofx.bundle") + "'");

    options.bundle.clear();
    // The parent of "empty" is the test folder itself, which has no bundle directly inside, so
    // only the system folder is left to supply one.
    found = render::FindBundle(options, PathOf("empty"), PathOf("empty"));
    if (!found) {  // unless this machine has the plug-in installed
        // The places appear in the order they were tried: the listed folder, the one above the
        // tools, the system folder.
        EXPECT_EQ(found.error(), "no plug-in bundle found; give --bundle PATH or set OFX_PLUGIN_PATH. Looked for:\n  " +
                                     empty + " (and in sub-folders)\n  " + (dir / render::kBundleName).string() +
                                     "\n  /usr/OFX/Plugins/" + render::kBundleName + " (and in sub-folders)");
    } else {
        EXPECT_EQ(*found, std::string("/usr/OFX/Plugins/") + render::kBundleName);
    }
}

// OFX_PLUGIN_PATH folders are searched with their sub-folders, as OpenFX hosts do: names
// beginning with '@' are skipped, bundles are not searched inside, and sub-folders go in
// name order.
TEST_F(RenderJobTest, PluginPathFoldersAreSearchedWithTheirSubFolders) {
    namespace fs = std::filesystem;
    // Takes a path of any depth below the test folder, and the bundle it makes has its binary, so
    // a wrongly searched folder would yield a real hit.
    auto makeBundle = [&](const fs::path& folder) {
        const fs::path binaryDir = dir / folder / render::kBundleName / "Contents" / "Linux-x86-64";
        fs::create_directories(binaryDir);
        std::ofstream(binaryDir / "QuarvelinLensDistortion.ofx") << "x";
        return (dir / folder / render::kBundleName).string();
    };
    // These three are decoys whose names sort before "studio" in byte order, so searching any of
    // them would return the wrong bundle first.
    makeBundle("plugins/@disabled");
    makeBundle("plugins/@off/vendor");
    makeBundle("plugins/Other.ofx.bundle/inside");
    // Three levels down, yet it must win over the bundle in "tools", because "studio" comes first
    // by name and is searched to its full depth before its neighbour.
    const std::string deep = makeBundle("plugins/studio/lens/v2");
    const std::string later = makeBundle("plugins/tools");
    makeBundle("second");
    fs::create_directories(dir / "plugins" / "aaa-empty");
    render::Options options;
    // The bundle in "second" must not be chosen while the first listed folder still has one.
    auto found = render::FindBundle(options, PathOf("plugins") + ":" + PathOf("second"), "");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, deep);
    fs::remove_all(dir / "plugins" / "studio");
    found = render::FindBundle(options, PathOf("plugins"), "");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, later);
    // A folder link back up does not search for ever.
    fs::remove_all(dir / "plugins" / "tools");
    // With studio and tools gone, only decoys, an empty folder and this link remain, so the search
    // has to exhaust "plugins", loop included, before it can move on to "second".
    fs::create_directory_symlink(dir / "plugins", dir / "plugins" / "loop");
    found = render::FindBundle(options, PathOf("plugins") + ":" + PathOf("second"), "");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, (dir / "second" / render::kBundleName).string());
}

}  // namespace
