// The plug-in as a host sees it before any instance: the binary's one plug-in, its
// description, its clips and every parameter descriptor, through the test host loading the
// built module.

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "tests/support/effectflags.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

using ofxhost::PropertySet;
using ofxhost::PropType;

// Escapes quotes and backslashes and writes a newline as the two characters \n, so a hint of
// several lines still fits on its parameter's one line. The text a"b comes out as "a\"b".
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 stays 0.1 and 1.0 becomes 1. It writes no terminator, so the string is
// cut at end.
std::string Number(double v) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, end);
}

// The values of one property as the host holds them, comma separated.
std::string Values(const PropertySet& props, const std::string& name) {
    std::string out;
    // An empty out means that nothing has been joined yet. This holds for empty strings too,
    // because Quote turns them into a pair of quotes.
    auto join = [&out](const std::string& v) { out += (out.empty() ? "" : ", ") + v; };
    switch (props.Type(name)) {
    case PropType::Int:
        for (int v : props.Ints(name)) join(std::to_string(v));
        break;
    case PropType::Double:
        for (double v : props.Doubles(name)) join(Number(v));
        break;
    case PropType::String:
        for (const std::string& v : props.Strings(name)) join(Quote(v));
        break;
    // A fixed word stands for the address, which could differ from run to run and would break the
    // comparison with the golden text.
    case PropType::Pointer: join("pointer"); break;
    }
    return out;
}

// One line per parameter with the properties that apply to its type, in a fixed order.
std::string DumpParam(const std::string& name, const PropertySet& p) {
    std::string type = p.GetString(kOfxParamPropType);
    const std::string prefix = "OfxParamType";
    // OfxParamTypeDouble becomes Double; a type that doesn't start with the prefix is kept whole.
    // The test for valued below compares these short names, so the cut has to come first.
    if (type.rfind(prefix, 0) == 0) type = type.substr(prefix.size());
    std::string line = type + " " + name;
    // A property the descriptor lacks adds nothing, which lets one list of calls serve every
    // parameter type. The order of the calls is the order in the golden file.
    auto add = [&](const char* label, const char* prop) {
        if (p.Has(prop)) line += std::string(" | ") + label + " " + Values(p, prop);
    };
    add("label", kOfxPropLabel);
    add("hint", kOfxParamPropHint);
    add("parent", kOfxParamPropParent);
    // Groups, pages and push buttons hold no value, so default and animates are left out for them
    // even where the host has such a property.
    const bool valued = type != "Group" && type != "Page" && type != "PushButton";
    if (valued) add("default", kOfxParamPropDefault);
    add("min", kOfxParamPropMin);
    add("max", kOfxParamPropMax);
    add("displayMin", kOfxParamPropDisplayMin);
    add("displayMax", kOfxParamPropDisplayMax);
    add("digits", kOfxParamPropDigits);
    add("increment", kOfxParamPropIncrement);
    if (valued) add("animates", kOfxParamPropAnimates);
    add("open", kOfxParamPropGroupOpen);
    add("options", kOfxParamPropChoiceOption);
    // Written bare, unlike the strings that go through Values and get quotes.
    if (p.Has(kOfxParamPropStringMode)) line += " | mode " + p.GetString(kOfxParamPropStringMode);
    return line + "\n";
}

// Keeps the order of ParamNames, so moving a parameter changes the text as much as editing one
// does. Pages are skipped here; the test checks the page's type and children itself.
std::string DumpParams(const ofxhost::Context& context) {
    std::string out;
    for (const std::string& name : context.ParamNames()) {
        PropertySet p = context.ParamDescriptor(name);
        if (p.GetString(kOfxParamPropType) == kOfxParamTypePage) continue;
        out += DumpParam(name, p);
    }
    return out;
}

// Binary mode leaves line endings as they are, and DumpParam ends its lines with a plain \n. A
// file that can't be opened reads as an empty string, so the caller must check for that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One fault per line. Comparing the result with an empty string makes a failing test print the
// faults themselves.
std::string FaultText(const ofxhost::Host& host) {
    std::string out;
    for (const auto& f : host.Faults()) out += ofxhost::ToString(f) + "\n";
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own Host.
class DescribeTest : public ::testing::Test {
protected:
    ofxhost::Host host;
};

TEST_F(DescribeTest, TheBinaryOffersOneImageEffectWithItsIdentity) {
    ofxhost::Module module = host.OpenModule(QUARVELIN_PLUGIN_BINARY);
    // Asserted rather than expected, since GetPlugin(0) below relies on there being a plug-in.
    ASSERT_EQ(module.PluginCount(), 1);
    const OfxPlugin* raw = module.GetPlugin(0).Raw();
    EXPECT_STREQ(raw->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(raw->apiVersion, 1);
    EXPECT_STREQ(raw->pluginIdentifier, "org.quarvelin.quarvelin.LensDistortion");
    EXPECT_EQ(raw->pluginVersionMajor, 1u);
    EXPECT_EQ(raw->pluginVersionMinor, 0u);
    // Checked last so that faults raised by any of the calls above are included.
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(DescribeTest, DescriptionIsExact) {
    ofxhost::Plugin plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
    PropertySet d = plugin.Descriptor();
    using Strings = std::vector<std::string>;
    // Comparing whole lists also catches a surplus second value, which a look at the first value
    // alone would miss.
    EXPECT_EQ(d.Strings(kOfxPropLabel), Strings{"Quarvelin Lens Distortion"});
    EXPECT_EQ(d.Strings(kOfxImageEffectPluginPropGrouping), Strings{"Quarvelin"});
    EXPECT_EQ(d.GetString(kOfxPropPluginDescription),
              "Quarvelin Lens Distortion 2026.12.6805\n\n"
              "Removes or re-applies the lens distortion measured by Quarvelin.\n\n"
              "Point the scene control at the .qvs the shot was solved in to fill in the lens model and its "
              "coefficients, or set them by hand, then choose whether to remove distortion from the footage or "
              "apply it to a render.");
    EXPECT_EQ(d.Ints(kOfxPropVersion), std::vector<int>{1});
    // The same version string opens the description above, so the two expectations change
    // together.
    EXPECT_EQ(d.GetString(kOfxPropVersionLabel), "2026.12.6805");
    ExpectStandardEffectFlags(d);
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(DescribeTest, BothContextsDefineTheSameClipsPageAndParameters) {
    ofxhost::Plugin plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
    const std::string expected = ReadFile(QUARVELIN_TEST_DATA "/plugin/params.golden");
    // Stops with a clear failure when the golden file is missing, instead of reporting every
    // parameter as a difference.
    ASSERT_FALSE(expected.empty());
    using Strings = std::vector<std::string>;
    for (const char* name : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(plugin.DescribeInContext(name), kOfxStatOK);
        ofxhost::Context context = plugin.GetContext(name);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. The order of the clips counts as well.
        ASSERT_EQ(context.ClipNames(), (Strings{"Source", "Output"}));

        PropertySet source = context.ClipDescriptor("Source");
        EXPECT_EQ(source.Strings(kOfxImageEffectPropSupportedComponents),
                  (Strings{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
        EXPECT_EQ(source.GetInt(kOfxImageEffectPropTemporalClipAccess), 0);
        EXPECT_EQ(source.GetInt(kOfxImageEffectPropSupportsTiles), 0);
        EXPECT_EQ(source.GetInt(kOfxImageClipPropIsMask), 0);
        PropertySet output = context.ClipDescriptor("Output");
        EXPECT_EQ(output.Strings(kOfxImageEffectPropSupportedComponents),
                  (Strings{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
        EXPECT_EQ(output.GetInt(kOfxImageEffectPropSupportsTiles), 0);

        // The page comes first; every other parameter is its child, in definition order.
        Strings names = context.ParamNames();
        // Both front() and begin() + 1 below need at least one name.
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "Controls");
        PropertySet page = context.ParamDescriptor("Controls");
        EXPECT_EQ(page.GetString(kOfxParamPropType), kOfxParamTypePage);
        EXPECT_EQ(page.Strings(kOfxParamPropPageChild), Strings(names.begin() + 1, names.end()));
        // Counts the children without the page itself, so 75 goes with 76 names. Adding or
        // removing a parameter changes this number and the golden file.
        EXPECT_EQ(page.Dimension(kOfxParamPropPageChild), 75);

        // Both contexts are held to the same text, so a parameter that differs in only one of them
        // fails here.
        EXPECT_EQ(DumpParams(context), expected);
    }
    EXPECT_EQ(FaultText(host), "");
}

}  // namespace
