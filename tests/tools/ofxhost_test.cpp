// The test host, driven with small plug-ins written on the C headers: a well-behaved copier, a
// plug-in that breaks each rule once, and one that exercises the multi-thread suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "tests/support/tempfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

using ofxhost::Host;
using ofxhost::HostOptions;
using ofxhost::Image;

// The modules' folder comes from a macro that must be defined as a string when this file is
// compiled.
std::string ModulePath(const char* name) { return std::string(QUARVELIN_TEST_MODULES) + "/" + name + ".ofx"; }

// Sets the processor count and leaves the other options at their defaults.
HostOptions Cpus(unsigned n) {
    HostOptions o;
    o.cpus = n;
    return o;
}

// The image is shared, because a clip keeps it during render while the test still needs it
// afterwards to read the pixels and guards.
std::shared_ptr<Image> MakeImage(OfxRectI bounds, const char* depth = kOfxBitDepthFloat,
                                 const char* comps = kOfxImageComponentRGBA, Image::Rows rows = Image::Rows::BottomUp,
                                 int padding = 0) {
    return std::make_shared<Image>(bounds, depth, comps, rows, padding);
}

// Gives each test a host with three processors and a copier instance in the filter context. The
// ASSERTs in SetUp keep a test body from running on a missing instance. The options parameter lets
// a derived fixture choose another host.
struct Copier : ::testing::Test {
    explicit Copier(HostOptions options = Cpus(3)) : host(options) {}
    void SetUp() override {
        plugin = host.LoadPlugin(ModulePath("hosttest_copier"));
        ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(instance);
    }
    // Members are destroyed in reverse order, so the instance goes first, then the plug-in, and
    // the host last. Keep the host declared first.
    Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
};

// Opens the same module once by its bundle folder and once by the binary inside it, and expects
// both to resolve to the same pair of paths.
TEST(OfxHostLoad, BundleAndBinaryPaths) {
    namespace fs = std::filesystem;
    const TempFolder temp("ofxhost_load");
    const fs::path dir = temp.Path();
    // The Contents/Linux-x86-64 folder is the OpenFX bundle layout for Linux, and the binary
    // carries the bundle's name without its .bundle ending.
    const fs::path bundle = dir / "Copy.ofx.bundle", binary = bundle / "Contents" / "Linux-x86-64" / "Copy.ofx";
    fs::create_directories(binary.parent_path());
    fs::copy_file(ModulePath("hosttest_copier"), binary, fs::copy_options::overwrite_existing);
    {
        // The inner block destroys the host, and with it the modules opened here, before temp goes
        // out of scope.
        Host host;
        // Only one Host may exist at a time. Each test therefore creates its own and lets it go
        // before the next one starts.
        EXPECT_THROW(Host second, std::logic_error);
        for (const fs::path& path : {bundle, binary}) {
            ofxhost::Module m = host.OpenModule(path.string());
            EXPECT_EQ(m.BundlePath(), bundle.string());
            EXPECT_EQ(m.BinaryPath(), binary.string());
            ASSERT_EQ(m.PluginCount(), 1);
            const OfxPlugin* raw = m.GetPlugin(0).Raw();
            EXPECT_EQ(m.GetPlugin(0).Identifier(), "test.ofxhost.Copier");
            // The plug-in's own version is 2.3; it is a separate field from the API version.
            EXPECT_EQ(raw->pluginVersionMajor, 2u);
            EXPECT_EQ(raw->pluginVersionMinor, 3u);
            EXPECT_TRUE(m.FindPlugin("test.ofxhost.Copier"));
            EXPECT_FALSE(m.FindPlugin("test.ofxhost.None"));
        }
        ofxhost::Plugin p = host.OpenModule(bundle.string()).GetPlugin(0);
        // The load action has to succeed before describe is sent.
        ASSERT_EQ(p.Load(), kOfxStatOK);
        ASSERT_EQ(p.Describe(), kOfxStatOK);
        // The property names the bundle folder, not the binary in it.
        EXPECT_EQ(p.Descriptor().GetString(kOfxPluginPropFilePath), bundle.string());
        // EXPECT_THROW would not look at the text, so the exception is caught by hand. ADD_FAILURE
        // is reached only when nothing was thrown.
        try {
            host.OpenModule((dir / "Missing.ofx").string());
            ADD_FAILURE() << "a missing binary loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot load"), std::string::npos) << e.what();
        }
        // A path that cannot be loaded is the caller's error, so it is not listed among the
        // plug-in's faults.
        EXPECT_TRUE(host.Faults().empty());
    }
}

TEST_F(Copier, DescriptionAndParameterDump) {
    ofxhost::PropertySet d = plugin.Descriptor();
    EXPECT_EQ(d.GetString(kOfxPropLabel), "Copier");
    EXPECT_EQ(d.GetString(kOfxPropShortLabel), "Copier");  // follows the label
    EXPECT_EQ(d.Strings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    // The fixture described only the filter context; general is added here because its dump is
    // compared further down. Generator is not in the plug-in's list of contexts and is refused.
    EXPECT_EQ(plugin.DescribeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    EXPECT_EQ(plugin.DescribeInContext(kOfxImageEffectContextGenerator), kOfxStatErrUnsupported);
    ofxhost::Context filter = plugin.GetContext(kOfxImageEffectContextFilter);
    EXPECT_EQ(filter.ClipNames(), (std::vector<std::string>{"Source", "Output"}));
    EXPECT_EQ(filter.ClipDescriptor("Source").Strings(kOfxImageEffectPropSupportedComponents),
              (std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha}));
    // The copier defines the same parameters in both contexts.
    EXPECT_EQ(filter.DumpParams(), plugin.GetContext(kOfxImageEffectContextGeneral).DumpParams());
    // Host defaults show where the plug-in set nothing; setting a range also sets the display range.
    const char* expected = R"(Page main
  label: "Main"
  hint: ""
  parent: ""
  child[0]: extras
  child[1]: amount
  child[2]: centre
  child[3]: margin
  child[4]: OfxParamPageSkipRow
  child[5]: count
  child[6]: passThrough
  child[7]: mode
  child[8]: note
  child[9]: bump
Group extras
  label: "Extras"
  hint: ""
  parent: ""
  open: 0
Double amount
  label: "Amount"
  hint: "How much."
  parent: ""
  default: 0.5
  min: 0
  max: 2
  displayMin: 0
  displayMax: 1
  digits: 3
  increment: 0.01
  animates: 1
Double2D centre
  label: "Centre"
  hint: ""
  parent: "extras"
  default: 0.25, -0.5
  min: -1.7976931348623157e+308, -1.7976931348623157e+308
  max: 1.7976931348623157e+308, 1.7976931348623157e+308
  displayMin: -1.7976931348623157e+308, -1.7976931348623157e+308
  displayMax: 1.7976931348623157e+308, 1.7976931348623157e+308
  digits: 2
  increment: 1
  animates: 1
Integer margin
  label: "Margin"
  hint: ""
  parent: ""
  default: 0
  min: 0
  max: 100
  displayMin: 0
  displayMax: 100
  animates: 1
Integer count
  label: "Count"
  hint: ""
  parent: ""
  default: 0
  min: -2147483648
  max: 2147483647
  displayMin: -2147483648
  displayMax: 2147483647
  animates: 0
Boolean passThrough
  label: "Pass through"
  hint: ""
  parent: ""
  default: 0
  animates: 0
Choice mode
  label: "Mode"
  hint: ""
  parent: ""
  default: 1
  animates: 0
  option[0]: "First"
  option[1]: "Second"
  option[2]: "Third"
String note
  label: "Note"
  hint: ""
  parent: ""
  default: "a \"quoted\" note\n"
  animates: 0
PushButton bump
  label: "Bump"
  hint: ""
  parent: ""
)";
    // The comparison is on the exact text, so the order of parameters, the indentation and the
    // number format all count. Bounds of 1.7976931348623157e+308 are the largest double, meaning
    // no limit was set. The amount has a display range of 0 to 1 inside its range of 0 to 2, while
    // the margin's display range follows its range of 0 to 100.
    EXPECT_EQ(filter.DumpParams(), expected);
    // Instances start from the defaults.
    EXPECT_EQ(instance->GetParam("centre").Value(), (std::vector<double>{0.25, -0.5}));
    // Numbers of every kind come back as a vector of doubles, a choice as its option index;
    // strings are read with Text.
    EXPECT_EQ(instance->GetParam("mode").Value(), (std::vector<double>{1}));
    EXPECT_EQ(instance->GetParam("note").Text(), "a \"quoted\" note\n");
    // The streamed part is evaluated only when the check fails, and then the list has a first
    // entry, so front() is never called on an empty list.
    EXPECT_TRUE(host.Faults().empty()) << ofxhost::ToString(host.Faults().front());
}

// Every depth and layout the host hands out, with the window inside bounds that are off the origin.
TEST_F(Copier, RenderCopiesTheWindowInEveryLayout) {
    // Between them the four cases cover each depth, each component set, both row orders, and rows
    // with and without padding.
    struct Case {
        const char* depth;
        const char* comps;
        Image::Rows rows;
        int padding;
    } cases[] = {
        {kOfxBitDepthByte, kOfxImageComponentRGBA, Image::Rows::BottomUp, 0},
        {kOfxBitDepthShort, kOfxImageComponentRGB, Image::Rows::TopDown, 6},
        {kOfxBitDepthHalf, kOfxImageComponentAlpha, Image::Rows::BottomUp, 2},
        {kOfxBitDepthFloat, kOfxImageComponentRGBA, Image::Rows::TopDown, 0},
    };
    // The upper edges are exclusive: the bounds are 12 by 7 pixels and the window is 8 by 5, with
    // at least one pixel around it on every side that must stay untouched.
    const OfxRectI bounds{-3, 5, 9, 12}, window{-1, 6, 7, 11};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.depth) + " " + c.comps);
        auto src = MakeImage(bounds, c.depth, c.comps, c.rows, c.padding);
        auto out = MakeImage(bounds, c.depth, c.comps, c.rows, c.padding);
        // The pattern runs from 1 at the lower left corner to 77 + 78 + 9 + 1 = 165 at the last
        // component of the upper right pixel. It therefore fits a byte, is exact in every depth,
        // and never equals the 0 of an unwritten pixel.
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x)
                for (int k = 0; k < src->ComponentCount(); ++k)
                    src->Set(x, y, k, (x + 3) * 7 + (y - 5) * 13 + k * 3 + 1);
        instance->GetClip("Source").SetImage(src);
        instance->GetClip("Output").SetImage(out);
        // Without this the calls of earlier cases would still be listed and the size check below
        // would fail from the second case on.
        host.ClearMultiThreadCalls();
        ofxhost::RenderArgs args;
        args.time = 4;
        args.window = window;
        ASSERT_EQ(instance->Render(args), kOfxStatOK);
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x) {
                // Lower edges belong to the window and upper ones do not, so x = -1 is inside and
                // x = 7 is outside.
                const bool inside = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
                // Pixels outside the window must still be 0, which catches a copy that ignores the
                // window as well as one that misses pixels.
                for (int k = 0; k < out->ComponentCount(); ++k)
                    ASSERT_EQ(out->Get(x, y, k), inside ? src->Get(x, y, k) : 0.0) << x << "," << y << "," << k;
            }
        // Get reads only pixels; a write into the padding between rows shows up here alone.
        EXPECT_TRUE(out->GuardsIntact());
        const auto calls = host.MultiThreadCalls();
        ASSERT_EQ(calls.size(), 1u);
        // The copier asks for as many threads as the fixture's host has processors, which is 3.
        EXPECT_EQ(calls[0].requested, 3u);
        EXPECT_EQ(calls[0].status, kOfxStatOK);
        // The list of calls grows with every case, so the newest one is at the back.
        const ofxhost::RenderArgs sent = instance->RenderCalls().back();
        EXPECT_EQ(sent.time, 4.0);
        EXPECT_EQ(sent.window->x2, window.x2);
        // The source was fetched at the render time, not at time 0.
        EXPECT_EQ(instance->GetClip("Source").ImageRequests().back(), 4.0);
    }
    EXPECT_TRUE(host.Faults().empty()) << ofxhost::ToString(host.Faults().front());
}

TEST_F(Copier, RegionsAndIdentity) {
    instance->GetClip("Source").SetImage(MakeImage({0, 0, 8, 4}));
    // OfxRectD is a plain C struct without a comparison, so the edges are packed into a tuple that
    // gtest can compare.
    auto rect = [](const OfxRectD& r) { return std::make_tuple(r.x1, r.y1, r.x2, r.y2); };
    ofxhost::RegionResult rod = instance->GetRegionOfDefinition(0);
    EXPECT_EQ(rod.status, kOfxStatOK);
    EXPECT_EQ(rect(rod.rect), std::make_tuple(0.0, 0.0, 8.0, 4.0));
    // The returned status is the plug-in's answer to the change; the copier does nothing special
    // for the margin and gives the default reply. A margin of 2 turns 0..8 by 0..4 into -2..10 by
    // -2..6.
    ASSERT_EQ(instance->UserSetValue("margin", {2}), kOfxStatReplyDefault);
    EXPECT_EQ(rect(instance->GetRegionOfDefinition(0).rect), std::make_tuple(-2.0, -2.0, 10.0, 6.0));
    // Canonical width is pixels times aspect: 8 * 2 = 16. The margin is added after that, which
    // gives -2..18, and the height is unchanged.
    instance->GetClip("Source").SetPixelAspectRatio(2.0);  // the clip's region is canonical
    EXPECT_EQ(rect(instance->GetRegionOfDefinition(0).rect), std::make_tuple(-2.0, -2.0, 18.0, 6.0));

    // The region asked for is a single unit square, but the plug-in wants its whole source: 16 by
    // 4, without the margin.
    ofxhost::RoiResult roi = instance->GetRegionsOfInterest(0, {1, 1, 2, 2});
    EXPECT_EQ(roi.status, kOfxStatOK);
    ASSERT_EQ(roi.regions.size(), 1u);
    EXPECT_EQ(roi.regions[0].first, "Source");
    EXPECT_EQ(rect(roi.regions[0].second), std::make_tuple(0.0, 0.0, 16.0, 4.0));

    ofxhost::RenderArgs args;
    args.time = 3;
    // With passThrough off the default reply means the effect has to be rendered. Once it is on,
    // the answer names the source clip at the same time.
    EXPECT_EQ(instance->IsIdentity(args).status, kOfxStatReplyDefault);
    ASSERT_EQ(instance->UserSetValue("passThrough", {1}), kOfxStatReplyDefault);
    ofxhost::IdentityResult id = instance->IsIdentity(args);
    EXPECT_EQ(id.status, kOfxStatOK);
    EXPECT_EQ(id.clip, "Source");
    EXPECT_EQ(id.time, 3.0);

    // Without a source the plug-in leaves the region to the host: the filter default is the project.
    instance->GetClip("Source").SetConnected(false);
    rod = instance->GetRegionOfDefinition(0);
    EXPECT_EQ(rod.status, kOfxStatReplyDefault);
    // The margin of 2 is still set, but it is not added to the region the host falls back on.
    EXPECT_EQ(rect(rod.rect), std::make_tuple(0.0, 0.0, 1920.0, 1080.0));
    EXPECT_TRUE(host.Faults().empty()) << ofxhost::ToString(host.Faults().front());
}

TEST_F(Copier, EditsMessagesKeysAndTime) {
    // The button makes the plug-in change two parameters inside one edit block; the checks that
    // follow look at that single press from several sides.
    ASSERT_EQ(instance->PressButton("bump"), kOfxStatOK);
    const auto blocks = instance->EditBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].label, "Bump");
    EXPECT_TRUE(blocks[0].ended);
    // The names are listed in the order in which the plug-in changed them.
    EXPECT_EQ(blocks[0].changes, (std::vector<std::string>{"count", "amount"}));
    EXPECT_EQ(instance->OpenEditBlocks(), 0);
    EXPECT_EQ(instance->GetParam("count").Value(), std::vector<double>{1});
    const auto keys = instance->GetParam("amount").Keys();
    ASSERT_EQ(keys.size(), 1u);
    // The plug-in sets amount through a key at time 5, which is also what turns the animating
    // property on.
    EXPECT_EQ(keys[0].first, 5.0);
    EXPECT_EQ(keys[0].second, std::vector<double>{1.5});
    EXPECT_EQ(instance->GetParam("amount").Properties().GetInt(kOfxParamPropIsAnimating), 1);

    using Event = std::tuple<std::string, std::string, std::string, OfxStatus>;
    // Reads the instance's list afresh on every call, so later uses also see the events added
    // since.
    auto events = [&] {
        std::vector<Event> v;
        for (const auto& e : instance->ChangeEvents()) v.emplace_back(e.type, e.name, e.reason, e.status);
        return v;
    };
    // The press is the user's edit, while the two changes it causes carry the plug-in's reason.
    // The plug-in handles only the button and gives the others the default reply.
    EXPECT_EQ(events(), (std::vector<Event>{
                            {kOfxTypeParameter, "bump", kOfxChangeUserEdited, kOfxStatOK},
                            {kOfxTypeParameter, "count", kOfxChangePluginEdited, kOfxStatReplyDefault},
                            {kOfxTypeParameter, "amount", kOfxChangePluginEdited, kOfxStatReplyDefault},
                        }));
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageMessage);
    EXPECT_EQ(messages[0].id, "bumped");
    // The percent signs must arrive as they are: text that has been formatted once must not be
    // used as a format again.
    EXPECT_EQ(messages[0].text, "100% bumped: %d %s");

    // Moving the time notifies the keyed parameter; a user edit of it keys the current time.
    ASSERT_EQ(instance->ChangeTime(2), kOfxStatOK);
    EXPECT_EQ(events().back(), Event(kOfxTypeParameter, "amount", kOfxChangeTime, kOfxStatReplyDefault));
    EXPECT_EQ(instance->ChangeEvents().back().time, 2.0);
    // The current time is 2, so this adds a second key, 0.75 at 2, beside 1.5 at 5.
    ASSERT_EQ(instance->UserSetValue("amount", {0.75}), kOfxStatReplyDefault);
    ofxhost::Param amount = instance->GetParam("amount");
    ASSERT_EQ(amount.Keys().size(), 2u);
    // Before the first key and after the last the nearest key's value holds. Time 3.5 is halfway
    // between 2 and 5, so the value is 0.75 + 0.75 / 2 = 1.125.
    EXPECT_EQ(amount.ValueAt(0), std::vector<double>{0.75});
    EXPECT_EQ(amount.ValueAt(3.5), std::vector<double>{1.125});
    EXPECT_EQ(amount.ValueAt(9), std::vector<double>{1.5});
    // Value without a time means the current time, 2, where the new key sits.
    EXPECT_EQ(amount.Value(), std::vector<double>{0.75});
    EXPECT_TRUE(host.Faults().empty()) << ofxhost::ToString(host.Faults().front());
}

// The value functions as a plug-in calls them, on keys the test sets.
TEST_F(Copier, ParameterSuiteReadsKeys) {
    // Goes through the C function table as a plug-in would, not through the host's own classes.
    auto suite = static_cast<const OfxParameterSuiteV1*>(host.FetchSuite(kOfxParameterSuite, 1));
    ASSERT_TRUE(suite);
    ofxhost::Param amount = instance->GetParam("amount"), margin = instance->GetParam("margin");
    // Two keys make amount equal to the time from 0 to 10. The value 10 is above the parameter's
    // maximum of 2 and still comes back unclamped.
    amount.SetKey(0, {0});
    amount.SetKey(10, {10});
    margin.SetKey(0, {1});
    margin.SetKey(10, {5});
    // Outside the keys the value is held and the slope is 0. The integral from 5 to 10 is (100 -
    // 25) / 2 = 37.5, and from 10 to 12 it is 2 * 10 = 20. Swapping the ends changes its sign. At
    // a key the slope is that of the segment after it: 1 at time 0, but 0 at time 10.
    struct Case {
        double t1, t2, value, derivative, integral;
    } cases[] = {
        {5, 10, 5, 1, 37.5}, {-5, 0, 0, 0, 0}, {10, 12, 10, 0, 20}, {12, 10, 10, 0, -20}, {0, 10, 0, 1, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t1);
        // Starting from -1, which is no expected result, shows whether each call wrote its value.
        double v = -1, d = -1, i = -1;
        ASSERT_EQ(suite->paramGetValueAtTime(amount.Handle(), c.t1, &v), kOfxStatOK);
        ASSERT_EQ(suite->paramGetDerivative(amount.Handle(), c.t1, &d), kOfxStatOK);
        ASSERT_EQ(suite->paramGetIntegral(amount.Handle(), c.t1, c.t2, &i), kOfxStatOK);
        EXPECT_EQ(std::make_tuple(v, d, i), std::make_tuple(c.value, c.derivative, c.integral));
    }
    int steps = -1;
    ASSERT_EQ(suite->paramGetValueAtTime(margin.Handle(), 9.0, &steps), kOfxStatOK);
    EXPECT_EQ(steps, 1);  // integers hold their key's value until the next key
    int index = -2;
    // The direction picks the key after the time (1), before it (-1) or exactly at it (0). There
    // is no key at 5 itself, so the last search fails and sets the index to -1.
    EXPECT_EQ(suite->paramGetKeyIndex(amount.Handle(), 5.0, 1, &index), kOfxStatOK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(suite->paramGetKeyIndex(amount.Handle(), 5.0, -1, &index), kOfxStatOK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(suite->paramGetKeyIndex(amount.Handle(), 5.0, 0, &index), kOfxStatFailed);
    EXPECT_EQ(index, -1);
    int wrong = 0;
    // Integers step from key to key, so they have no derivative.
    EXPECT_EQ(suite->paramGetDerivative(margin.Handle(), 1.0, &wrong), kOfxStatErrValue);
    // Only the derivative call counts as a fault; a key search that finds nothing is an ordinary
    // answer.
    EXPECT_EQ(host.Faults().size(), 1u);
}

// Several host threads render one instance at once, each its own rows of the same output.
TEST_F(Copier, ConcurrentRendersOfOneInstance) {
    // The four threads share these two images, and each renders 8 of the 32 rows.
    auto src = MakeImage({0, 0, 16, 32}, kOfxBitDepthByte), out = MakeImage({0, 0, 16, 32}, kOfxBitDepthByte);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) src->Set(x, y, 0, (x + 8 * y) % 256);
    // Both images are set before the threads start; from then on the threads only call Render.
    instance->GetClip("Source").SetImage(src);
    instance->GetClip("Output").SetImage(out);
    // The index is captured by value because the loop goes on changing i while the threads run.
    // Thread 1, for example, renders rows 8 to 15.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ofxhost::RenderArgs args;
            args.window = OfxRectI{0, 8 * i, 16, 8 * i + 8};
            // A thread only counts its failure, and the test's own thread checks the total after
            // the joins.
            if (instance->Render(args) != kOfxStatOK) ++failures;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // The modulo keeps the pattern within a byte: the last pixel is 15 + 248 = 263, stored as 7.
    // Neighbouring rows differ, so a row copied to the wrong place is found.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(out->Get(x, y, 0), double((x + 8 * y) % 256)) << x << "," << y;
    // All four renders were recorded even though they ran at the same time.
    EXPECT_EQ(instance->RenderCalls().size(), 4u);
    EXPECT_TRUE(host.Faults().empty()) << ofxhost::ToString(host.Faults().front());
}

// The suites a plug-in may ask for, and the host's memory and mutexes used directly.
TEST_F(Copier, SuitesMemoryAndMutexes) {
    // Each row is a suite name and version, and whether the host should offer it. An unknown
    // version of a known suite is refused just like an unknown name.
    struct Case {
        const char* name;
        int version;
        bool offered;
    } cases[] = {
        {kOfxPropertySuite, 1, true},   {kOfxPropertySuite, 2, false},   {kOfxImageEffectSuite, 1, true},
        {kOfxParameterSuite, 1, true},  {kOfxMultiThreadSuite, 1, true}, {kOfxMessageSuite, 1, true},
        {kOfxMessageSuite, 2, true},    {kOfxMemorySuite, 1, true},      {"OfxProgressSuite", 1, true},
        {"OfxProgressSuite", 2, true},  {"OfxProgressSuite", 3, false},  {"OfxTimeLineSuite", 1, false},
        {"OfxInteractSuite", 1, false}, {"OfxNoSuchSuite", 1, false},
    };
    for (const Case& c : cases) {
        const void* suite = host.FetchSuite(c.name, c.version);
        EXPECT_EQ(suite != nullptr, c.offered) << c.name << " " << c.version;
        // A suite's pointer must stay the same from one fetch to the next, since plug-ins keep it.
        EXPECT_EQ(host.FetchSuite(c.name, c.version), suite);
    }
    // Version 2 begins with the same message function as version 1 and adds to it, so one table
    // can serve both.
    EXPECT_EQ(host.FetchSuite(kOfxMessageSuite, 1), host.FetchSuite(kOfxMessageSuite, 2));
    // The number is the highest progress version offered: 1 hides version 2, and 0 hides the
    // suite. The last call puts back 2, the version the table above relied on.
    host.SetProgressVersion(1);
    EXPECT_NE(host.FetchSuite("OfxProgressSuite", 1), nullptr);
    EXPECT_EQ(host.FetchSuite("OfxProgressSuite", 2), nullptr);
    host.SetProgressVersion(0);
    EXPECT_EQ(host.FetchSuite("OfxProgressSuite", 1), nullptr);
    host.SetProgressVersion(2);

    auto memory = static_cast<const OfxMemorySuiteV1*>(host.FetchSuite(kOfxMemorySuite, 1));
    void* block = nullptr;
    ASSERT_EQ(memory->memoryAlloc(instance->Handle(), 100, &block), kOfxStatOK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    // Writes the full size asked for, so a block that is too small can be noticed by a memory
    // checker.
    std::memset(block, 7, 100);
    EXPECT_EQ(memory->memoryFree(block), kOfxStatOK);
    // The second free must be answered with a status and not reach the real allocator.
    EXPECT_EQ(memory->memoryFree(block), kOfxStatErrBadHandle);

    auto effect = static_cast<const OfxImageEffectSuiteV1*>(host.FetchSuite(kOfxImageEffectSuite, 1));
    OfxImageMemoryHandle image = nullptr;
    void* pixels = nullptr;
    // This call is made with no instance, which the host accepts.
    ASSERT_EQ(effect->imageMemoryAlloc(nullptr, 64, &image), kOfxStatOK);
    ASSERT_EQ(effect->imageMemoryLock(image, &pixels), kOfxStatOK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % 16, 0u);
    std::memset(pixels, 1, 64);
    EXPECT_EQ(effect->imageMemoryUnlock(image), kOfxStatOK);
    // One lock allows one unlock; the second finds nothing to undo and is recorded as a fault.
    EXPECT_EQ(effect->imageMemoryUnlock(image), kOfxStatErrBadHandle);
    EXPECT_EQ(effect->imageMemoryFree(image), kOfxStatOK);

    auto threads = static_cast<const OfxMultiThreadSuiteV1*>(host.FetchSuite(kOfxMultiThreadSuite, 1));
    OfxMutexHandle mutex = nullptr;
    ASSERT_EQ(threads->mutexCreate(&mutex, 2), kOfxStatOK);  // created held twice
    // A try from another thread has to fail at once, because the creating thread holds both locks.
    std::thread other([&] { EXPECT_EQ(threads->mutexTryLock(mutex), kOfxStatFailed); });
    other.join();
    EXPECT_EQ(threads->mutexTryLock(mutex), kOfxStatOK);  // the holder may lock again
    // Two locks from the creation and one from the try make three to undo.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(threads->mutexUnLock(mutex), kOfxStatOK);
    // Only another thread can show that the mutex is free, because the holder's own try would
    // succeed either way.
    std::thread free([&] {
        EXPECT_EQ(threads->mutexTryLock(mutex), kOfxStatOK);
        EXPECT_EQ(threads->mutexUnLock(mutex), kOfxStatOK);
    });
    free.join();
    EXPECT_EQ(threads->mutexDestroy(mutex), kOfxStatOK);
    EXPECT_EQ(threads->mutexLock(mutex), kOfxStatErrBadHandle);
    unsigned index = 9;
    // Outside any multiThread call the index is 0 and the thread does not count as spawned.
    EXPECT_EQ(threads->multiThreadIndex(&index), kOfxStatOK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(threads->multiThreadIsSpawnedThread(), 0);

    using F = std::pair<std::string, OfxStatus>;
    // The whole list is compared, so it also shows what is not a fault: asking for a suite that is
    // not offered, and a try for a mutex another thread holds.
    std::vector<F> recorded;
    for (const auto& f : host.Faults()) recorded.emplace_back(f.call, f.status);
    EXPECT_EQ(recorded, (std::vector<F>{{"memoryFree", kOfxStatErrBadHandle},
                                        {"imageMemoryUnlock", kOfxStatErrBadHandle},
                                        {"mutexLock", kOfxStatErrBadHandle}}));
}

// With one processor the copier works on the calling thread, which fixes the order of its rows for
// the abort test.
struct SingleCpuCopier : Copier {
    SingleCpuCopier() : Copier(Cpus(1)) {}
};

// The copier polls abort once per row, on the calling thread when the host has one processor.
TEST_F(SingleCpuCopier, AbortAfterPolls) {
    // The number is how many polls pass before one answers abort, and -1 never aborts. With 2,
    // rows 0 and 1 are copied and the third poll stops the work, hence 2 rows and 3 polls. With 0
    // the first poll already stops it.
    struct Case {
        long after;
        int rowsCopied;
        long polls;
    } cases[] = {{-1, 5, 5}, {0, 0, 1}, {2, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        // Each case needs a fresh output, since rows left from the case before would look copied.
        auto src = MakeImage({0, 0, 3, 5}), out = MakeImage({0, 0, 3, 5});
        src->Fill({1, 2, 3, 4});
        instance->GetClip("Source").SetImage(src);
        instance->GetClip("Output").SetImage(out);
        host.SetAbortAfterPolls(c.after);
        // An aborted render still returns OK, so the pixels and the poll count are what show the
        // difference.
        ASSERT_EQ(instance->Render({}), kOfxStatOK);
        EXPECT_EQ(host.AbortPolls(), c.polls);
        // Component 3 was filled with 4, so a copied row reads 4 and one that was not reached
        // reads 0.
        for (int y = 0; y < 5; ++y) EXPECT_EQ(out->Get(1, y, 3), y < c.rowsCopied ? 4.0 : 0.0) << y;
    }
    EXPECT_TRUE(host.MultiThreadCalls().empty());
}

// Runs the threads plug-in under different host settings and compares its whole report, then what
// the host itself recorded about the same calls.
TEST(OfxHostThreads, PoolIndicesCountsAndRefusal) {
    // The report holds statuses as numbers: 6 is kOfxStatErrExists and 1 is kOfxStatFailed. The
    // counter is 2000 per function, so seven functions give 14000. When the main call is refused
    // nothing runs, so seen, counter and together are all 0.
    struct Case {
        unsigned cpus;
        int threads;
        bool refuse, spawned;
        const char* report;
        OfxStatus status;
        unsigned together;
    } cases[] = {
        {4, 0, false, false,
         "status=0 cpus=4 n=4 seen=1,1,1,1 wrongCount=0 wrongIndex=0 notSpawned=0 counter=8000 nested=6 "
         "callerSpawned=0 together=1",
         kOfxStatOK, 4},
        {2, 7, false, false,
         "status=0 cpus=2 n=7 seen=1,1,1,1,1,1,1 wrongCount=0 wrongIndex=0 notSpawned=0 counter=14000 nested=6 "
         "callerSpawned=0 together=1",
         kOfxStatOK, 2},
        {3, 1, false, false,
         "status=0 cpus=3 n=1 seen=1 wrongCount=0 wrongIndex=0 notSpawned=0 counter=2000 nested=6 callerSpawned=0 "
         "together=1",
         kOfxStatOK, 1},
        {4, 3, true, false,
         "status=1 cpus=4 n=3 seen=0,0,0 wrongCount=0 wrongIndex=0 notSpawned=0 counter=0 nested=-1 callerSpawned=0 "
         "together=0",
         kOfxStatFailed, 0},
        {2, 2, false, true,
         "status=6 cpus=2 n=2 seen=0,0 wrongCount=0 wrongIndex=0 notSpawned=0 counter=0 nested=-1 callerSpawned=1 "
         "together=0",
         kOfxStatErrExists, 0},
    };
    // One host and one instance serve all the cases, so everything a case sets or reads is set or
    // cleared at the top of the loop.
    Host host;
    ofxhost::Plugin plugin = host.LoadPlugin(ModulePath("hosttest_threads"));
    ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    auto instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(instance);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        host.SetCpuCount(c.cpus);
        host.SetRefuseMultiThread(c.refuse);
        host.ClearMessages();
        host.ClearMultiThreadCalls();
        host.ClearFaults();
        // The value 0 in the first case leaves the count to the plug-in, which then uses the 4
        // processors.
        instance->GetParam("threads").SetValue({double(c.threads)});
        ofxhost::RenderArgs args;
        // Makes the host run render itself on a spawned thread, where even the plug-in's main
        // multiThread call is refused.
        args.onSpawnedThread = c.spawned;
        ASSERT_EQ(instance->Render(args), kOfxStatOK);
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.report);
        const auto calls = host.MultiThreadCalls();
        ASSERT_FALSE(calls.empty());
        const ofxhost::MultiThreadCall& main = calls.back();  // the nested call, if any, ends first
        EXPECT_EQ(main.status, c.status);
        // The host's own count of functions running at once; seven functions on two processors
        // must give 2.
        EXPECT_EQ(main.maxConcurrent, c.together);
        EXPECT_EQ(main.fromSpawnedThread, c.spawned);
        // A call from a spawned thread is the plug-in's fault, and the only one.
        const auto faults = host.Faults();
        // Either the main call worked and index 0 made its nested call, or the main call itself
        // came from a spawned thread. A refusal the host was told to make is no fault of the
        // plug-in.
        const bool nested = c.status == kOfxStatOK || c.spawned;
        ASSERT_EQ(faults.size(), nested ? 1u : 0u);
        if (nested) {
            EXPECT_EQ(faults[0].call, "multiThread");
            EXPECT_EQ(faults[0].status, kOfxStatErrExists);
        }
    }
}

// Takes the faulty plug-in through its actions in a fixed order, then compares what it was told
// with what the host recorded. Every broken call is refused with a status while the actions
// themselves still succeed.
TEST(OfxHostStrict, RefusesAndRecordsEachFault) {
    Host host;
    ofxhost::Plugin plugin = host.LoadPlugin(ModulePath("hosttest_faulty"));
    ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    auto instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(instance);
    // Setting the parameter is what sends the instance-changed action, in which the plug-in leaves
    // its edit block open.
    ASSERT_EQ(instance->UserSetValue("d", {0.5}), kOfxStatOK);
    instance->GetClip("Source").SetImage(MakeImage({0, 0, 4, 2}));
    // The 4 bytes of padding are there to take the plug-in's stray byte: a row has 4 * 16 = 64
    // bytes of pixels, so byte 64 is padding. With no padding it would fall on the next row's
    // first pixel.
    auto out = MakeImage({0, 0, 4, 2}, kOfxBitDepthFloat, kOfxImageComponentRGBA, Image::Rows::BottomUp, 4);
    instance->GetClip("Output").SetImage(out);
    ASSERT_EQ(instance->Render({}), kOfxStatOK);

    // What the plug-in was told, call by call.
    const std::map<std::string, OfxStatus> told = {
        {"suiteInSetHost", kOfxStatOK},
        {"intOnString", kOfxStatErrValue},
        {"unknownProperty", kOfxStatErrUnknown},
        {"readOnly", kOfxStatErrValue},
        {"notAWord", kOfxStatErrValue},
        {"notABool", kOfxStatErrValue},
        {"fixedIndex", kOfxStatErrBadIndex},
        {"gapIndex", kOfxStatErrBadIndex},
        {"getIndex", kOfxStatErrBadIndex},
        {"getCount", kOfxStatErrBadIndex},
        {"badHandle", kOfxStatErrBadHandle},
        {"clipInDescribe", kOfxStatErrUnsupported},
        {"duplicateClip", kOfxStatErrExists},
        {"unknownParamType", kOfxStatErrUnknown},
        {"intOnDouble", kOfxStatErrValue},
        {"duplicateParam", kOfxStatErrExists},
        {"defaultCount", kOfxStatErrBadIndex},
        {"defaultIndex", kOfxStatErrBadIndex},
        {"doubleTypeWord", kOfxStatErrValue},
        {"unknownParam", kOfxStatErrUnknown},
        {"unknownClip", kOfxStatErrUnknown},
        {"instanceDefault", kOfxStatErrValue},
        {"keyNotAnimating", kOfxStatErrUnsupported},
        {"choiceRange", kOfxStatErrValue},
        {"boolValue", kOfxStatErrValue},
        {"deleteMissingKey", kOfxStatErrBadIndex},
        {"keyTimeIndex", kOfxStatErrBadIndex},
        {"editEndUnopened", kOfxStatFailed},
        {"unlockFree", kOfxStatFailed},
        {"freeUnknown", kOfxStatErrBadHandle},
        {"imageOutsideRender", kOfxStatErrUnsupported},
        {"messageType", kOfxStatFailed},
        {"persistentOnNull", kOfxStatErrBadHandle},
        {"setValueInRender", kOfxStatErrUnsupported},
        {"nestedMultiThread", kOfxStatErrExists},
        {"imageReadOnly", kOfxStatErrValue},
        {"releaseTwice", kOfxStatErrBadHandle},
        {"afterRelease", kOfxStatErrBadHandle},
    };
    // Comparing whole maps catches a report that is missing as well as one nobody expected. The
    // type is checked first, since only log messages carry a number that std::stoi can read.
    std::map<std::string, OfxStatus> reported;
    for (const auto& m : host.Messages())
        if (m.type == kOfxMessageLog) reported[m.id] = std::stoi(m.text);
    EXPECT_EQ(reported, told);

    // And what the host recorded: every refusal above, plus what it noticed after the actions.
    using F = std::tuple<std::string, std::string, OfxStatus>;
    // In the order the faults happened, so it follows the plug-in's code from SetHost to render.
    // It has 42 entries for 38 reports; the four extra are the ghost page child, the open edit
    // block, the write past the row and the image that was kept. Those found after an action has
    // returned carry the action's name as the call.
    std::vector<F> expected = {
        {"fetchSuite", kOfxPropertySuite, kOfxStatFailed},
        {"propSetInt", kOfxPropLabel, kOfxStatErrValue},
        {"propSetString", "OfxPropNoSuchThing", kOfxStatErrUnknown},
        {"propSetString", kOfxPluginPropFilePath, kOfxStatErrValue},
        {"propSetString", kOfxImageEffectPluginRenderThreadSafety, kOfxStatErrValue},
        {"propSetInt", kOfxImageEffectPropSupportsTiles, kOfxStatErrValue},
        {"propSetString", kOfxPropIcon, kOfxStatErrBadIndex},
        {"propSetString", kOfxImageEffectPropSupportedContexts, kOfxStatErrBadIndex},
        {"propGetInt", kOfxImageEffectPropSupportsTiles, kOfxStatErrBadIndex},
        {"propGetIntN", kOfxParamHostPropPageRowColumnCount, kOfxStatErrBadIndex},
        {"propGetInt", kOfxPropType, kOfxStatErrBadHandle},
        {"clipDefine", "Source", kOfxStatErrUnsupported},
        {"clipDefine", "Source", kOfxStatErrExists},
        {"paramDefine", "banana", kOfxStatErrUnknown},
        {"propSetInt", kOfxParamPropDefault, kOfxStatErrValue},
        {"paramDefine", "d", kOfxStatErrExists},
        {"propSetDoubleN", kOfxParamPropDefault, kOfxStatErrBadIndex},
        {"propSetDouble", kOfxParamPropDefault, kOfxStatErrBadIndex},
        {"propSetString", kOfxParamPropDoubleType, kOfxStatErrValue},
        {kOfxImageEffectActionDescribeInContext, "ghost", kOfxStatFailed},
        {"paramGetHandle", "ghost", kOfxStatErrUnknown},
        {"clipGetHandle", "Matte", kOfxStatErrUnknown},
        {"propSetDouble", kOfxParamPropDefault, kOfxStatErrValue},
        {"paramSetValueAtTime", "flag", kOfxStatErrUnsupported},
        {"paramSetValue", "pick", kOfxStatErrValue},
        {"paramSetValue", "flag", kOfxStatErrValue},
        {"paramDeleteKey", "d", kOfxStatErrBadIndex},
        {"paramGetKeyTime", "d", kOfxStatErrBadIndex},
        {"paramEditEnd", "", kOfxStatFailed},
        {"mutexUnLock", "", kOfxStatFailed},
        {"memoryFree", "", kOfxStatErrBadHandle},
        {"clipGetImage", "Source", kOfxStatErrUnsupported},
        {"message", "OfxMessageShout", kOfxStatFailed},
        {"setPersistentMessage", "", kOfxStatErrBadHandle},
        {kOfxActionInstanceChanged, "Left open", kOfxStatFailed},
        {"paramSetValue", "d", kOfxStatErrUnsupported},
        {"multiThread", "", kOfxStatErrExists},
        {"propSetInt", kOfxImagePropRowBytes, kOfxStatErrValue},
        {"clipReleaseImage", "Output", kOfxStatFailed},
        {"clipReleaseImage", "", kOfxStatErrBadHandle},
        {"propGetInt", kOfxImagePropRowBytes, kOfxStatErrBadHandle},
        {kOfxImageEffectActionRender, "Source", kOfxStatFailed},
    };
    std::vector<F> recorded;
    for (const auto& f : host.Faults()) recorded.emplace_back(f.call, f.name, f.status);
    EXPECT_EQ(recorded, expected);
    // The stray byte is still in the padding after the render.
    EXPECT_FALSE(out->GuardsIntact());
    // Ending a block that was never opened created none, so the one left open is alone in the
    // list.
    EXPECT_EQ(instance->EditBlocks().size(), 1u);
    EXPECT_FALSE(instance->EditBlocks()[0].ended);
}

TEST(OfxHostImage, LayoutValuesAndGuards) {
    for (Image::Rows rows : {Image::Rows::BottomUp, Image::Rows::TopDown}) {
        // The image is 3 pixels wide and 4 rows high, with an origin off zero. A pixel is three
        // shorts, 6 bytes, so a row is 3 * 6 + 2 = 20 bytes.
        Image image({2, -1, 5, 3}, kOfxBitDepthShort, kOfxImageComponentRGB, rows, 2);
        const std::ptrdiff_t stride = 3 * 6 + 2;
        // Row bytes lead from one row to the one above it. Stored top down, the row above lies
        // earlier in memory, so the step is negative.
        EXPECT_EQ(image.RowBytes(), rows == Image::Rows::BottomUp ? stride : -stride);
        auto* base = static_cast<unsigned char*>(image.PixelAddress(2, -1));
        // Data points at the lower left pixel in both orders, not at the lowest address.
        EXPECT_EQ(base, image.Data());
        // Pixel (4, 2) is two to the right of and three rows above (2, -1). The signed row step
        // makes one formula do for both orders.
        EXPECT_EQ(static_cast<unsigned char*>(image.PixelAddress(4, 2)), base + 3 * image.RowBytes() + 2 * 6);
        // The bounds' upper edges, x = 5 and y = 3, are already outside, and an address there is
        // null.
        EXPECT_EQ(image.PixelAddress(5, 0), nullptr);
        EXPECT_EQ(image.PixelAddress(2, 3), nullptr);
        EXPECT_TRUE(image.GuardsIntact());
        // Pixels take bytes 0 to 17, so byte 18 is the first of the two padding bytes.
        base[3 * 6] = 1;  // the first row's padding
        EXPECT_FALSE(image.GuardsIntact());
    }
    // Integer depths clamp to their range and round to the nearest, with 2.5 going up to 3. Half
    // keeps the closest value it can hold: 65504 is its largest, and -3e-8 lies just past the
    // middle between 0 and its smallest step, about -5.96e-8, so it goes to that step.
    struct Case {
        const char* depth;
        double set, get;
    } cases[] = {
        {kOfxBitDepthByte, 300, 255},
        {kOfxBitDepthByte, -5, 0},
        {kOfxBitDepthByte, 2.5, 3},
        {kOfxBitDepthShort, 70000, 65535},
        {kOfxBitDepthShort, 1234.4, 1234},
        {kOfxBitDepthHalf, 0.1, 0.0999755859375},
        {kOfxBitDepthHalf, 65504, 65504},
        {kOfxBitDepthHalf, -3e-8, -5.9604644775390625e-08},
        {kOfxBitDepthFloat, 0.1, double(0.1f)},
    };
    for (const Case& c : cases) {
        // A single alpha pixel is enough, as only the conversion on the way in and out is of
        // interest.
        Image image({0, 0, 1, 1}, c.depth, kOfxImageComponentAlpha);
        image.Set(0, 0, 0, c.set);
        EXPECT_EQ(image.Get(0, 0, 0), c.get) << c.depth << " " << c.set;
    }
}

}  // namespace
