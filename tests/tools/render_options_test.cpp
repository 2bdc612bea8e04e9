// The render tool's command line, and parameter values parsed by the type the effect gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ofxParam.h"
#include "tests/support/commalocale.h"
#include "tools/render/options.h"

namespace {

using render::Depth;
using Args = std::vector<std::string>;

// Covers a full command line, the chart with and without a size, and the help request, checking
// both the fields that were set and those that stay empty.
TEST(RenderOptionsTest, GoodCommandLines) {
    // Everything at once, in both option spellings.
    auto all = render::ParseCommandLine({"-i",
                                         "in.exr",
                                         "--output=out.png",
                                         "--bundle",
                                         "/opt/B.ofx.bundle",
                                         "-m",
                                         "Classic",
                                         "--workflow=Undistorted 1",
                                         "-f",
                                         "lanczos3",
                                         "-k",
                                         "0.02",
                                         "--set",
                                         "lensCentre=0.1,-0.2",
                                         "--set=shot=2",
                                         "--set",
                                         "sceneFile=a=b.qvs",
                                         "--depth",
                                         "16",
                                         "--components",
                                         "RGBA"});
    // Options with a joined value split at the first '=' only: --set=shot=2 gives the option --set
    // with the value shot=2, which then splits again into the name shot and the value 2.
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->input, "in.exr");
    EXPECT_EQ(all->output, "out.png");
    EXPECT_EQ(all->bundle, "/opt/B.ofx.bundle");
    EXPECT_EQ(all->model, "Classic");
    EXPECT_EQ(all->workflow, "Undistorted 1");
    EXPECT_EQ(all->filter, "lanczos3");
    EXPECT_EQ(all->coefficient, "0.02");
    ASSERT_EQ(all->settings.size(), 3u);  // in command-line order; the value keeps later '='
    EXPECT_EQ(all->settings[0].name, "lensCentre");
    EXPECT_EQ(all->settings[0].value, "0.1,-0.2");
    EXPECT_EQ(all->settings[1].name, "shot");
    EXPECT_EQ(all->settings[2].name, "sceneFile");
    EXPECT_EQ(all->settings[2].value, "a=b.qvs");
    // An optional compared with a plain value is unequal when empty, so this also proves that the
    // option was recorded.
    EXPECT_EQ(all->depth, Depth::U16);
    // The components are given as "RGBA" in capitals, so this shows that letter case does not
    // matter.
    EXPECT_EQ(all->channels, 4);
    EXPECT_FALSE(all->help);

    // The chart with its defaults, and with a size.
    auto chart = render::ParseCommandLine({"-o", "chart.EXR"});
    // The name ends in .EXR, so the check of the extension ignores case as well.
    ASSERT_TRUE(chart.has_value()) << chart.error();
    // An empty input is what selects the built-in chart; giving a size is not required.
    EXPECT_TRUE(chart->input.empty());
    EXPECT_EQ(chart->chartWidth, 1920);
    EXPECT_EQ(chart->chartHeight, 1080);
    // Depth, channels and model stay empty instead of taking a default, so later steps can tell
    // "not given" from a chosen value.
    EXPECT_FALSE(chart->depth.has_value());
    EXPECT_FALSE(chart->channels.has_value());
    EXPECT_FALSE(chart->model.has_value());
    auto sized = render::ParseCommandLine({"--size", "640x360", "-o", "c.png", "--depth", "float"});
    ASSERT_TRUE(sized.has_value()) << sized.error();
    EXPECT_EQ(sized->chartWidth, 640);
    EXPECT_EQ(sized->chartHeight, 360);
    EXPECT_EQ(sized->depth, Depth::Float);

    // Help needs nothing else.
    auto help = render::ParseCommandLine({"--help"});
    // Succeeds without -o, which is otherwise required, as the first row of the bad command lines
    // shows.
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(help->help);
    EXPECT_NE(render::UsageText().find("--set NAME=VALUE"), std::string::npos);
}

// Compares the full text of each message, so changing any wording in the parser means changing it
// here too.
TEST(RenderOptionsTest, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        Args args;
        const char* error;
    };
    // Several rows sit on a border. "--model=" has an empty value and counts as missing, a lone
    // "-" is an argument rather than an option, and "=3" has no name. The size "0x10" means width
    // 0 and height 10, not a hexadecimal number, and 65537 is one above the limit. A size is also
    // refused beside an input image, since it applies only to the chart.
    const Case cases[] = {
        {{}, "no output file given (-o FILE.png or FILE.exr)"},
        {{"-i", "a.png"}, "no output file given (-o FILE.png or FILE.exr)"},
        {{"-o", "out.tif"}, "cannot write 'out.tif': the name must end in .png or .exr"},
        {{"-o", "out"}, "cannot write 'out': the name must end in .png or .exr"},
        {{"-o"}, "option '-o' needs a value"},
        {{"-o", "a.png", "--set"}, "option '--set' needs a value"},
        {{"-o", "a.png", "--model="}, "option '--model' needs a value"},
        {{"-o", "a.png", "--frobnicate", "1"}, "unknown option '--frobnicate'"},
        {{"-o", "a.png", "-x"}, "unknown option '-x'"},
        {{"-o", "a.png", "in.png"}, "unexpected argument 'in.png' (input and output are given with -i and -o)"},
        {{"-o", "a.png", "-"}, "unexpected argument '-' (input and output are given with -i and -o)"},
        {{"-o", "a.png", "--set", "lensModel"}, "--set needs NAME=VALUE, not 'lensModel'"},
        {{"-o", "a.png", "--set", "=3"}, "--set needs NAME=VALUE, not '=3'"},
        {{"-o", "a.png", "--depth", "half"}, "--depth takes 8, 16 or float, not 'half'"},
        {{"-o", "a.png", "--depth", "32"}, "--depth takes 8, 16 or float, not '32'"},
        {{"-o", "a.png", "--components", "alpha"}, "--components takes rgb or rgba, not 'alpha'"},
        {{"-o", "a.png", "--size", "640"}, "--size takes WIDTHxHEIGHT, each 1 to 65536, not '640'"},
        {{"-o", "a.png", "--size", "0x10"}, "--size takes WIDTHxHEIGHT, each 1 to 65536, not '0x10'"},
        {{"-o", "a.png", "--size", "65537x10"}, "--size takes WIDTHxHEIGHT, each 1 to 65536, not '65537x10'"},
        {{"-o", "a.png", "--size", "10x1.5"}, "--size takes WIDTHxHEIGHT, each 1 to 65536, not '10x1.5'"},
        {{"-o", "a.png", "-i", "b.png", "--size", "10x10"},
         "--size sets the size of the built-in chart and cannot be used with an input image"},
        {{"--help=yes"}, "option '--help' takes no value"},
    };
    for (const Case& c : cases) {
        auto parsed = render::ParseCommandLine(c.args);
        // Has to stop the test, because reading the error of a successful parse is undefined.
        ASSERT_FALSE(parsed.has_value()) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// Builds parameter descriptions by hand, so the parsing of values is tested without loading an
// effect. The last three lists of each description are the lowest values, the highest values and
// the choice labels.
TEST(RenderOptionsTest, ParamValuesByType) {
    // Both limits are themselves allowed: below, 1 and 9999 pass while 0 is refused.
    const render::ParamInfo shot{"shot", kOfxParamTypeInteger, {1}, {9999}, {}};
    const render::ParamInfo size{"distortedSize", kOfxParamTypeInteger2D, {0, 0}, {65536, 65536}, {}};
    // Limits are listed per component, so the two numbers of a pair are each checked against their
    // own range.
    const render::ParamInfo centre{"lensCentre", kOfxParamTypeDouble2D, {-2, -2}, {2, 2}, {}};
    const render::ParamInfo zoom{"zoomFactor", kOfxParamTypeDouble, {0}, {10}, {}};
    // Empty limit lists mean that no range is applied, which lets -1e300 through.
    const render::ParamInfo unbounded{"free", kOfxParamTypeDouble, {}, {}, {}};
    // The type alone sets how many numbers are expected, here four.
    const render::ParamInfo colour{"tint", kOfxParamTypeRGBA, {}, {}, {}};
    const render::ParamInfo flag{"flag", kOfxParamTypeBoolean, {}, {}, {}};
    // Needs no limits: the allowed indexes follow from the five labels, 0 to 4.
    const render::ParamInfo filter{
        "filter", kOfxParamTypeChoice, {}, {}, {"Nearest", "Bilinear", "Lanczos-2", "Lanczos-3", "Mitchell-Netravali"}};
    const render::ParamInfo scene{"sceneFile", kOfxParamTypeString, {}, {}, {}};
    // Buttons and groups hold no value, so any text given for them is refused with a message that
    // names the type.
    const render::ParamInfo button{"browseScene", kOfxParamTypePushButton, {}, {}, {}};
    const render::ParamInfo group{"geometry", kOfxParamTypeGroup, {}, {}, {}};

    struct Good {
        // Points at the descriptions above, which live until the end of the test.
        const render::ParamInfo* param;
        const char* text;
        // The numeric result is a list of doubles whatever the type: an integer is widened, a flag
        // becomes 0 or 1 and a choice becomes its index.
        std::vector<double> numbers;
    };
    // Choice labels match without regard to case, spaces or hyphens: "lanczos3" finds "Lanczos-3"
    // at index 3, and "MITCHELL netravali" finds the last label at index 4. A plain index is taken
    // as well. Integers may carry a plus sign, and values lying exactly on a limit, such as -2,2,
    // are accepted.
    const Good good[] = {
        {&shot, "1", {1}},
        {&shot, "+9999", {9999}},
        {&size, "2000,1100", {2000, 1100}},
        {&size, "0,65536", {0, 65536}},
        {&centre, "0.125,-1e-3", {0.125, -0.001}},
        {&centre, "-2,2", {-2, 2}},
        {&zoom, "1.2", {1.2}},
        {&zoom, "0", {0}},
        {&unbounded, "-1e300", {-1e300}},
        {&colour, "1,0.5,0,1", {1, 0.5, 0, 1}},
        {&flag, "on", {1}},
        {&flag, "FALSE", {0}},
        {&flag, "1", {1}},
        {&filter, "Lanczos-3", {3}},
        {&filter, "lanczos3", {3}},
        {&filter, "MITCHELL netravali", {4}},
        {&filter, "0", {0}},
        {&filter, "4", {4}},
    };
    for (const Good& g : good) {
        // Names the parameter and its text in a failure, since the rows share the same checks.
        SCOPED_TRACE(std::string(g.param->name) + "=" + g.text);
        auto value = render::ParseParamValue(*g.param, g.text);
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_FALSE(value->isText);
        // Exact comparison works here because -1e-3 and -0.001 denote the same nearest double.
        EXPECT_EQ(value->numbers, g.numbers);
    }
    // Text is kept whole, so the blank, comma and equals sign that would matter elsewhere stay
    // part of the value.
    auto text = render::ParseParamValue(scene, "/shots/a b,c=1.qvs");
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->isText);
    EXPECT_EQ(text->text, "/shots/a b,c=1.qvs");

    struct Bad {
        const render::ParamInfo* param;
        const char* text;
        const char* error;
    };
    // Form is judged before range. 3000000000 does not fit a 32-bit integer and is reported as no
    // integer rather than as outside 1 to 9999, and 1e999 overflows a double, so it fails even
    // without limits. A comma always separates components, which makes "1,5" two values for a
    // single number. For 1,65537 the message names only the component that is out of range.
    // "Lanczos" fits two labels in part but neither in full, so it is refused.
    const Bad bad[] = {
        {&shot, "0", "bad value '0' for parameter 'shot': 0 is outside 1 to 9999"},
        {&shot, "1.5", "bad value '1.5' for parameter 'shot': expected an integer"},
        {&shot, "3000000000", "bad value '3000000000' for parameter 'shot': expected an integer"},
        {&shot, "", "bad value '' for parameter 'shot': expected an integer"},
        {&size, "2000", "bad value '2000' for parameter 'distortedSize': expected 2 integers separated by commas"},
        {&size, "1,2,3", "bad value '1,2,3' for parameter 'distortedSize': expected 2 integers separated by commas"},
        {&size, "1,65537", "bad value '1,65537' for parameter 'distortedSize': 65537 is outside 0 to 65536"},
        {&centre, "0.1;0.2", "bad value '0.1;0.2' for parameter 'lensCentre': expected 2 numbers separated by commas"},
        {&centre, "0,2.5", "bad value '0,2.5' for parameter 'lensCentre': 2.5 is outside -2 to 2"},
        {&zoom, "1,5", "bad value '1,5' for parameter 'zoomFactor': expected a number"},
        {&zoom, "nan", "bad value 'nan' for parameter 'zoomFactor': expected a number"},
        {&zoom, "inf", "bad value 'inf' for parameter 'zoomFactor': expected a number"},
        {&zoom, "0x10", "bad value '0x10' for parameter 'zoomFactor': expected a number"},
        {&zoom, "1.2x", "bad value '1.2x' for parameter 'zoomFactor': expected a number"},
        {&zoom, "-0.5", "bad value '-0.5' for parameter 'zoomFactor': -0.5 is outside 0 to 10"},
        {&unbounded, "1e999", "bad value '1e999' for parameter 'free': expected a number"},
        {&flag, "2", "bad value '2' for parameter 'flag': expected 0 or 1, true or false, yes or no, on or off"},
        {&filter, "5",
         "bad value '5' for parameter 'filter': expected one of \"Nearest\", \"Bilinear\", "
         "\"Lanczos-2\", \"Lanczos-3\", \"Mitchell-Netravali\" or an index 0 to 4"},
        {&filter, "-1",
         "bad value '-1' for parameter 'filter': expected one of \"Nearest\", \"Bilinear\", "
         "\"Lanczos-2\", \"Lanczos-3\", \"Mitchell-Netravali\" or an index 0 to 4"},
        {&filter, "Lanczos",
         "bad value 'Lanczos' for parameter 'filter': expected one of \"Nearest\", \"Bilinear\", "
         "\"Lanczos-2\", \"Lanczos-3\", \"Mitchell-Netravali\" or an index 0 to 4"},
        {&button, "1", "parameter 'browseScene' (OfxParamTypePushButton) takes no value"},
        {&group, "1", "parameter 'geometry' (OfxParamTypeGroup) takes no value"},
    };
    for (const Bad& b : bad) {
        auto value = render::ParseParamValue(*b.param, b.text);
        // Stops before the error is read, which is allowed only when there is no value.
        ASSERT_FALSE(value.has_value()) << b.error;
        EXPECT_EQ(value.error(), b.error);
    }
}

// Values typed on a command line mean the same whatever the process locale.
TEST(RenderOptionsTest, NumbersIgnoreTheLocale) {
    // Stays in scope to the end of the test, so both values below are parsed during its lifetime.
    CommaLocale comma;
    ASSERT_TRUE(comma.ok());
    const render::ParamInfo centre{"lensCentre", kOfxParamTypeDouble2D, {-2, -2}, {2, 2}, {}};
    auto value = render::ParseParamValue(centre, "0.5,-0.25");
    ASSERT_TRUE(value.has_value()) << value.error();
    // A parser that followed a comma locale would stop at the point and read 0 from "0.5", so
    // exact values are compared rather than mere success.
    EXPECT_EQ(value->numbers, (std::vector<double>{0.5, -0.25}));
    // With decimal commas this could pass as the pair 0.5 and 1. It has to be read as three
    // components, 0, 5 and 1, and be refused because the type takes two.
    auto bad = render::ParseParamValue(centre, "0,5,1");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "bad value '0,5,1' for parameter 'lensCentre': expected 2 numbers separated by commas");
}

}  // namespace
