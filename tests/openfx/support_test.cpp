// The support layer as a host sees it: the probe module (tests/openfx/modules/ofxs_probe.cpp)
// loaded by the test host, plus the log and the multi-thread processor run in this process
// against the same host.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxMessage.h"
#include "openfx/support/ofxsCore.h"
#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsMultiThread.h"
#include "openfx/support/ofxsSuites.h"
#include "tests/support/effectflags.h"
#include "tests/support/tempfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

// The tests drive an effect module through a test host and compare what the host recorded with
// what the module wrote down about itself. ProbeTest loads the module at this path, describes it
// and creates an instance; ProbeExports then opens the already loaded module to reach its journal
// and log. The later tests need no module: they run the support layer linked into this process,
// with InProcess routing its suite lookups through a filter. Hosts keep a list of faults, and many
// tests clear it before an action and expect it to be empty afterwards.
const std::string kProbe = QUARVELIN_TEST_MODULES "/ofxs_probe.ofx";

// The probe's own exports: its journal and the lines its copy of the log produced.
struct ProbeExports {
    ProbeExports() {
        // RTLD_NOLOAD yields a handle only if the module is already in the process, so this must
        // run after the host's LoadPlugin. It also means the functions found are those of the copy
        // the host uses, with the same journal.
        lib = dlopen(kProbe.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return;
        // dlsym answers null for a missing name. That is not checked here, but ok() catches it
        // before a test calls through the pointers.
        journal = reinterpret_cast<const char* (*)()>(dlsym(lib, "ofxsProbeJournal"));
        log = reinterpret_cast<const char* (*)()>(dlsym(lib, "ofxsProbeLog"));
        clear = reinterpret_cast<void (*)()>(dlsym(lib, "ofxsProbeClear"));
        logOpen = reinterpret_cast<int (*)()>(dlsym(lib, "ofxsProbeLogOpen"));
        count = reinterpret_cast<int (*)()>(dlsym(lib, "OfxGetNumberOfPlugins"));
        get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(lib, "OfxGetPlugin"));
    }
    ~ProbeExports() {
        // A successful dlopen adds a reference even with RTLD_NOLOAD, so each one needs its own
        // dlclose or the module would stay loaded after the host lets go of it.
        if (lib) dlclose(lib);
    }
    // Covers a failed dlopen as well, because the function pointers then keep their null defaults.
    bool ok() const { return journal && log && clear && logOpen && count && get; }
    void* lib = nullptr;
    const char* (*journal)() = nullptr;
    const char* (*log)() = nullptr;
    void (*clear)() = nullptr;
    int (*logOpen)() = nullptr;
    int (*count)() = nullptr;
    OfxPlugin* (*get)(int) = nullptr;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One line per fault and an empty string for none. Comparing the result with "" makes a failing
// test print the faults themselves.
std::string FaultsText(const ofxhost::Host& host) {
    std::string text;
    for (const ofxhost::Fault& f : host.Faults()) text += ofxhost::ToString(f) + "\n";
    return text;
}

// A host with the probe loaded, described in the filter context and instantiated.
class ProbeTest : public ::testing::Test {
protected:
    // The order is fixed: the module has to be loaded before ProbeExports can find it, and a
    // context has to be described before an instance is created in it. Options are passed in
    // because the host takes them when it is constructed.
    void Start(ofxhost::HostOptions options = {}) {
        host.emplace(options);
        plugin = host->LoadPlugin(kProbe);
        probe = std::make_unique<ProbeExports>();
        ASSERT_TRUE(probe->ok());
        ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        // Saved and cleared before the instance is created, so the refused second "int" is kept
        // apart from the lookups that fail during creation.
        describeFaults = host->Faults();
        host->ClearFaults();
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        ASSERT_NE(instance, nullptr);
        // The host records the probe's lookups of missing names; the tests start clean.
        createFaults = host->Faults();
        host->ClearFaults();
    }
    // Releases in the reverse order of Start: the instance goes first, while the module and host
    // it depends on still exist.
    void TearDown() override {
        instance.reset();
        probe.reset();
        host.reset();
    }
    // Returning std::string copies the text at once, since the module reuses its buffer on the
    // next read.
    std::string Journal() const { return probe->journal(); }
    std::string Log() const { return probe->log(); }

    // Optional because the host is built in Start, once the options are known, and has to be
    // destroyed at a set point in TearDown.
    std::optional<ofxhost::Host> host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ProbeExports> probe;
    std::unique_ptr<ofxhost::Instance> instance;
    std::vector<ofxhost::Fault> describeFaults, createFaults;
};

TEST_F(ProbeTest, RegistersOneImageEffectPlugin) {
    Start();
    EXPECT_EQ(probe->count(), 1);
    EXPECT_EQ(probe->count(), 1);  // the registration hook ran once
    const OfxPlugin* raw = probe->get(0);
    ASSERT_NE(raw, nullptr);
    // The same address from both sides shows that the exports and the host look at one loaded
    // module, not two copies.
    EXPECT_EQ(raw, plugin.Raw());
    EXPECT_STREQ(raw->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(raw->apiVersion, 1);
    EXPECT_STREQ(raw->pluginIdentifier, "com.quarvelin.test.SupportProbe");
    EXPECT_EQ(raw->pluginVersionMajor, 2u);
    EXPECT_EQ(raw->pluginVersionMinor, 3u);
    EXPECT_NE(raw->setHost, nullptr);
    EXPECT_NE(raw->mainEntry, nullptr);
    // With one plug-in registered, index 0 is the sole valid one. The indices just past either end
    // have to answer null.
    EXPECT_EQ(probe->get(1), nullptr);
    EXPECT_EQ(probe->get(-1), nullptr);
}

// Checks the describe step from the host's side: first the effect, then its clips, then a table of
// parameter properties, and finally that the general context matches the filter one.
TEST_F(ProbeTest, DescriptorPropertiesReachTheHost) {
    Start();
    using Strings = std::vector<std::string>;
    using Ints = std::vector<int>;
    const ofxhost::PropertySet effect = plugin.Descriptor();
    EXPECT_EQ(effect.GetString(kOfxPropLabel), "Support Probe");
    EXPECT_EQ(effect.GetString(kOfxImageEffectPluginPropGrouping), "Tests");
    EXPECT_EQ(effect.GetString(kOfxPropPluginDescription), "Probes the support layer: 100% of it.");
    EXPECT_EQ(effect.Ints(kOfxPropVersion), (Ints{2, 3, 1}));
    EXPECT_EQ(effect.GetString(kOfxPropVersionLabel), "2.3.1");
    ExpectStandardEffectFlags(effect);

    const ofxhost::Context filter = plugin.GetContext(kOfxImageEffectContextFilter);
    // The comparison is ordered, so it also pins the order of the defineClip calls in the probe.
    EXPECT_EQ(filter.ClipNames(), (Strings{"Source", "Output"}));
    const ofxhost::PropertySet source = filter.ClipDescriptor("Source");
    EXPECT_EQ(source.Strings(kOfxImageEffectPropSupportedComponents),
              (Strings{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
    EXPECT_EQ(source.GetInt(kOfxImageEffectPropTemporalClipAccess), 0);
    EXPECT_EQ(source.GetInt(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(source.GetInt(kOfxImageClipPropIsMask), 0);
    const ofxhost::PropertySet output = filter.ClipDescriptor("Output");
    EXPECT_EQ(output.Strings(kOfxImageEffectPropSupportedComponents),
              (Strings{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
    EXPECT_EQ(output.GetInt(kOfxImageEffectPropSupportsTiles), 0);

    EXPECT_EQ(filter.ParamNames(),
              (Strings{"Controls", "grp", "dbl", "d2", "int", "i2", "bool", "choice", "str", "btn"}));
    EXPECT_EQ(filter.ParamDescriptor("Controls").Strings(kOfxParamPropPageChild),
              (Strings{"grp", "dbl", "d2", "int", "i2", "bool", "choice", "str", "btn"}));
    // One row per descriptor call of the layer: parameter, property, the values the host holds.
    struct Row {
        const char* param;
        const char* prop;
        // Used when texts is empty. One vector serves both numeric kinds, since an int converts to
        // double without loss.
        std::vector<double> numbers;  // ints and doubles
        Strings texts;
    };
    const Row rows[] = {
        {"grp", kOfxPropLabel, {}, {"Group"}},
        {"grp", kOfxParamPropGroupOpen, {0}, {}},
        {"dbl", kOfxParamPropHint, {}, {"A double."}},
        {"dbl", kOfxParamPropParent, {}, {"grp"}},
        {"dbl", kOfxParamPropAnimates, {0}, {}},
        {"dbl", kOfxParamPropDefault, {0.5}, {}},
        {"dbl", kOfxParamPropMin, {-1}, {}},
        {"dbl", kOfxParamPropMax, {2}, {}},
        {"dbl", kOfxParamPropDisplayMin, {0}, {}},
        {"dbl", kOfxParamPropDisplayMax, {1}, {}},
        {"dbl", kOfxParamPropDigits, {4}, {}},
        {"dbl", kOfxParamPropIncrement, {0.01}, {}},
        {"d2", kOfxParamPropDefault, {0, 0.25}, {}},
        {"d2", kOfxParamPropMin, {-2, -3}, {}},
        {"d2", kOfxParamPropMax, {2, 3}, {}},
        {"d2", kOfxParamPropDisplayMin, {-1, -1}, {}},
        {"d2", kOfxParamPropDisplayMax, {1, 1}, {}},
        {"d2", kOfxParamPropDigits, {6}, {}},
        {"d2", kOfxParamPropIncrement, {0.001}, {}},
        {"d2", kOfxParamPropParent, {}, {""}},
        {"int", kOfxParamPropAnimates, {0}, {}},
        {"int", kOfxParamPropDefault, {1}, {}},
        {"int", kOfxParamPropMin, {1}, {}},
        {"int", kOfxParamPropMax, {9999}, {}},
        {"int", kOfxParamPropDisplayMin, {1}, {}},
        {"int", kOfxParamPropDisplayMax, {10}, {}},
        {"i2", kOfxParamPropDefault, {0, 0}, {}},
        {"i2", kOfxParamPropMin, {0, 0}, {}},
        {"i2", kOfxParamPropMax, {65536, 65536}, {}},
        {"i2", kOfxParamPropDisplayMax, {65536, 65536}, {}},
        {"bool", kOfxParamPropDefault, {1}, {}},
        {"choice", kOfxParamPropChoiceOption, {}, {"First", "Second", "Third"}},
        {"choice", kOfxParamPropDefault, {1}, {}},
        {"str", kOfxParamPropDefault, {}, {"50% off"}},
        {"str", kOfxParamPropStringMode, {}, {kOfxParamStringIsFilePath}},
        {"str", kOfxParamPropAnimates, {0}, {}},
        {"btn", kOfxPropLabel, {}, {"Button"}},
    };
    for (const Row& row : rows) {
        // Adds the parameter and property to any failure message, as the checks below are shared
        // by all rows.
        SCOPED_TRACE(std::string(row.param) + " " + row.prop);
        const ofxhost::PropertySet p = filter.ParamDescriptor(row.param);
        // A non-empty list selects the string comparison. That is why a property expected to hold
        // an empty text is written as a list with one empty string, as in the parent row of "d2".
        if (!row.texts.empty()) {
            EXPECT_EQ(p.Strings(row.prop), row.texts);
        } else if (p.Type(row.prop) == ofxhost::PropType::Int) {
            // Int properties are widened to double so that they can be compared with the row; a
            // default of {1} matches an int property holding 1.
            std::vector<double> got;
            for (int v : p.Ints(row.prop)) got.push_back(v);
            EXPECT_EQ(got, row.numbers);
        } else {
            // Exact comparison works even for 0.01, because the table and the probe use the same
            // literal and the value is expected to pass through unchanged.
            EXPECT_EQ(p.Doubles(row.prop), row.numbers);
        }
    }
    // The second definition of "int" is the only call the host refused, and it reached the
    // probe as a Suite exception with the host's status.
    ASSERT_EQ(describeFaults.size(), 1u);
    // The fault names the suite call and the parameter, which ties it to the second definition and
    // not to some other refusal.
    EXPECT_EQ(describeFaults[0].call, "paramDefine");
    EXPECT_EQ(describeFaults[0].name, "int");
    EXPECT_EQ(describeFaults[0].status, kOfxStatErrExists);
    EXPECT_TRUE(Contains(Journal(), "define twice: kOfxStatErrExists\n")) << Journal();

    // The general context is described with the same clips and parameters.
    ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    const ofxhost::Context general = plugin.GetContext(kOfxImageEffectContextGeneral);
    EXPECT_EQ(general.ClipNames(), filter.ClipNames());
    // Comparing the two dumps covers the parameters without repeating the table for the second
    // context.
    EXPECT_EQ(general.DumpParams(), filter.DumpParams());
    EXPECT_TRUE(Contains(Journal(), "describe in context OfxImageEffectContextGeneral\n")) << Journal();
}

TEST_F(ProbeTest, MissingClipsAndParametersAreAbsent) {
    Start();
    const std::string journal = Journal();
    EXPECT_TRUE(Contains(journal, "fetched all\n")) << journal;
    EXPECT_TRUE(Contains(journal, "present but should be absent: []\n")) << journal;
    EXPECT_TRUE(Contains(journal, "refetch same\n")) << journal;
    EXPECT_TRUE(Contains(journal, "context OfxImageEffectContextFilter\n")) << journal;
    // Each missing name was asked for once and answered "unknown" by the host; a name of
    // another type needs no refusal at all.
    std::vector<std::string> lookups;
    // Uses the faults saved by Start, because the host's own list was cleared after the instance
    // was made.
    for (const ofxhost::Fault& f : createFaults) {
        EXPECT_EQ(f.status, kOfxStatErrUnknown) << ofxhost::ToString(f);
        lookups.push_back(f.call + " " + f.name);
    }
    std::vector<std::string> expected = {"clipGetHandle Matte"};
    // One entry for each of the nine parameter types the probe asks for under "nope". A fault from
    // a fetch of the wrong type would make the list longer and fail the comparison.
    expected.insert(expected.end(), 9, "paramGetHandle nope");
    EXPECT_EQ(lookups, expected);
}

// Runs the change handlers that throw or catch, then a render that throws, and checks the status
// the host receives together with the probe's own records.
TEST_F(ProbeTest, ExceptionsFailTheActionAndNeverReachTheHost) {
    Start();
    struct Case {
        const char* param;
        std::vector<double> value;
        OfxStatus status;
        const char* logged;  // a line of the probe's log, "" when none is expected
        const char* noted;   // a journal line
    };
    // "int" and "choice" hit the same refused property. In the first the exception escapes and
    // fails the action; in the second the effect catches it, so the status is OK and the evidence
    // is in the journal instead of the log.
    const Case cases[] = {
        {"bool", {0}, kOfxStatFailed, "ERROR : OfxActionInstanceChanged: probe: thrown on purpose", ""},
        {"int",
         {3},
         kOfxStatFailed,
         "ERROR : OfxActionInstanceChanged: propSetInt 'ProbeNoSuchProperty': kOfxStatErrUnknown",
         ""},
        {"choice", {2}, kOfxStatOK, "", "property kOfxStatErrUnknown ProbeNoSuchProperty\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        // Clearing per case keeps a line left by an earlier case from satisfying this one.
        probe->clear();
        EXPECT_EQ(instance->UserSetValue(c.param, c.value), c.status);
        const std::vector<ofxhost::ChangeEvent> changes = instance->ChangeEvents();
        ASSERT_FALSE(changes.empty());
        // The newest event is the one just caused; the list also holds those of earlier cases.
        EXPECT_EQ(changes.back().name, c.param);
        EXPECT_EQ(changes.back().status, c.status);
        // Tests the first character, so an empty expectation skips the check. It does not assert
        // that the log is empty.
        if (*c.logged) {
            EXPECT_TRUE(Contains(Log(), std::string(c.logged) + "\n")) << Log();
        }
        if (*c.noted) {
            EXPECT_TRUE(Contains(Journal(), c.noted)) << Journal();
        }
    }

    // A render that throws something that is not a std::exception, with both images fetched:
    // the action fails and the images are still released (the host records a fault otherwise).
    auto src = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 4, 3}, kOfxBitDepthByte, kOfxImageComponentRGBA);
    auto out = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 4, 3}, kOfxBitDepthByte, kOfxImageComponentRGBA);
    instance->GetClip("Source").SetImage(src);
    instance->GetClip("Output").SetImage(out);
    instance->GetParam("dbl").SetValue({-1});
    // Cleared after the images and value are set, so what is found below comes from the render
    // alone.
    host->ClearFaults();
    probe->clear();
    EXPECT_EQ(instance->Render({}), kOfxStatFailed);
    // Compares the entire log and not a part of it, so a second line would fail the test too.
    EXPECT_EQ(Log(), "ERROR : OfxImageEffectActionRender: an exception of unknown type\n");
    EXPECT_EQ(FaultsText(*host), "");
}

TEST_F(ProbeTest, RepliesOfTheEffectAndLibraryDefaults) {
    Start();
    auto src = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 40, 30}, kOfxBitDepthByte, kOfxImageComponentRGBA);
    instance->GetClip("Source").SetImage(src);
    instance->GetClip("Output").SetImage(
        std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 40, 30}, kOfxBitDepthByte, kOfxImageComponentRGBA));

    // Actions the layer leaves to the host.
    for (const char* action : {kOfxActionPurgeCaches, kOfxActionSyncPrivateData, kOfxActionBeginInstanceEdit,
                               kOfxImageEffectActionGetClipPreferences, "OfxProbeActionNobodyKnows"})
        EXPECT_EQ(instance->SendAction(action), kOfxStatReplyDefault) << action;
    // "Source" names a clip, and the effect overrides changedParam but has no handler for clips,
    // so the change gets the default reply.
    EXPECT_EQ(instance->SendChanged("Source", kOfxChangeUserEdited, true), kOfxStatReplyDefault);

    // The effect's overrides answering "not mine" become the library's default replies.
    instance->GetParam("dbl").SetValue({0.5});
    // Values at which the effect declines: a zero size gives no region of definition, and a zero
    // margin on the next line gives no region of interest. "dbl" at 0.5 likewise is not the 1 that
    // means identity.
    instance->GetParam("i2").SetValue({0, 0});
    instance->GetParam("d2").SetValue({0, 0});
    const OfxRectD roi{1, 2, 11, 12};
    const ofxhost::IdentityResult notIdentity = instance->IsIdentity({});
    EXPECT_EQ(notIdentity.status, kOfxStatReplyDefault);
    const ofxhost::RegionResult defaultRod = instance->GetRegionOfDefinition(0);
    EXPECT_EQ(defaultRod.status, kOfxStatReplyDefault);
    const ofxhost::RoiResult defaultRoi = instance->GetRegionsOfInterest(0, roi);
    EXPECT_EQ(defaultRoi.status, kOfxStatReplyDefault);

    // And their answers reach the host's out-arguments.
    instance->GetParam("dbl").SetValue({1});
    instance->GetParam("i2").SetValue({30, 20});
    instance->GetParam("d2").SetValue({2, 0});
    ofxhost::RenderArgs at;
    at.time = 4;
    const ofxhost::IdentityResult identity = instance->IsIdentity(at);
    EXPECT_EQ(identity.status, kOfxStatOK);
    EXPECT_EQ(identity.clip, "Source");
    // 4 + 0.5, which a double holds exactly, so no tolerance is needed.
    EXPECT_EQ(identity.time, 4.5);
    const ofxhost::RegionResult rod = instance->GetRegionOfDefinition(0);
    EXPECT_EQ(rod.status, kOfxStatOK);
    // OfxRectD is a plain C struct without operator==, so its fields are put into vectors, which
    // gtest can compare and print.
    EXPECT_EQ((std::vector<double>{rod.rect.x1, rod.rect.y1, rod.rect.x2, rod.rect.y2}),
              (std::vector<double>{0, 0, 30, 20}));
    const ofxhost::RoiResult rois = instance->GetRegionsOfInterest(0, roi);
    EXPECT_EQ(rois.status, kOfxStatOK);
    // An assertion that stops the test, because the next lines index the first element.
    ASSERT_EQ(rois.regions.size(), 1u);
    EXPECT_EQ(rois.regions[0].first, "Source");
    const OfxRectD& r = rois.regions[0].second;
    // The margin of 2 applied to (1, 2, 11, 12): 1 - 2 = -1, 2 - 2 = 0, 11 + 2 = 13 and 12 + 2 =
    // 14.
    EXPECT_EQ((std::vector<double>{r.x1, r.y1, r.x2, r.y2}), (std::vector<double>{-1, 0, 13, 14}));
    EXPECT_EQ(FaultsText(*host), "");
}

TEST_F(ProbeTest, ChangeReasonsEditBlocksAndMessages) {
    Start();
    const std::pair<const char*, int> reasons[] = {
        {kOfxChangeUserEdited, 0}, {kOfxChangePluginEdited, 1}, {kOfxChangeTime, 2}};
    // Each reason string of the host has to arrive as its own number. Searching for both journal
    // lines in one string also checks that the value is read straight after the change is noted.
    for (const auto& [reason, number] : reasons) {
        probe->clear();
        EXPECT_EQ(instance->SendChanged("str", reason), kOfxStatOK);
        EXPECT_TRUE(Contains(Journal(), "changed str reason " + std::to_string(number) + "\nstr=50% off\n"))
            << Journal();
    }

    // "d2" sets "dbl" inside an edit block; the host reports that change as the plug-in's.
    probe->clear();
    EXPECT_EQ(instance->UserSetValue("d2", {0.5, 0.5}), kOfxStatOK);
    const std::vector<ofxhost::EditBlock> blocks = instance->EditBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].label, "Probe Edit");
    EXPECT_TRUE(blocks[0].ended);
    // Exactly one change, recorded inside the block, shows that the set happened between begin and
    // end.
    EXPECT_EQ(blocks[0].changes, (std::vector<std::string>{"dbl"}));
    EXPECT_EQ(instance->GetParam("dbl").Value(), (std::vector<double>{0.75}));
    // The nested change carries reason 1, the plug-in's, although the outer one came from the
    // user.
    EXPECT_TRUE(Contains(Journal(), "changed dbl reason 1\n")) << Journal();

    // The message text is an argument of "%s": its own per cent signs are not expanded.
    EXPECT_EQ(instance->PressButton("btn"), kOfxStatOK);
    const std::vector<ofxhost::Message> messages = host->Messages();
    // The host's message list holds nothing but this one, so index 0 below is the button's
    // message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    EXPECT_EQ(messages[0].id, "");
    EXPECT_EQ(messages[0].text, "100% sure: %s %d");
    EXPECT_TRUE(Contains(Journal(), "message kOfxStatOK\n")) << Journal();
    EXPECT_EQ(FaultsText(*host), "");
}

// Render copies Source to Output on the host's threads, split by the count the host runs.
TEST(ProbeRender, CopiesInBandsOnTheHostsThreads) {
    // One host setup and the path it should lead to: bands, inline copying, or a refusal followed
    // by copying on the calling thread.
    struct Case {
        const char* name;
        unsigned cpus;
        bool refuse;
        bool spawned;
        // Empty both when the probe copies inline and when the host refuses, since neither path
        // enters the thread function.
        std::vector<std::string> bands;  // journal lines of the thread function, in any order
        bool inline_;
        bool refusedWarning;
    };
    // The image has 10 rows. With 4 threads the borders are 10 / 4 = 2, 20 / 4 = 5, 30 / 4 = 7 and
    // 10. With 16 processors the probe asks for 10 bands of a single row.
    const Case cases[] = {
        {"four threads",
         4,
         false,
         false,
         {"band 0/4 rows 0..2", "band 1/4 rows 2..5", "band 2/4 rows 5..7", "band 3/4 rows 7..10"},
         false,
         false},
        {"more threads than rows is capped by the probe",
         16,
         false,
         false,
         {"band 0/10 rows 0..1", "band 1/10 rows 1..2", "band 2/10 rows 2..3", "band 3/10 rows 3..4",
          "band 4/10 rows 4..5", "band 5/10 rows 5..6", "band 6/10 rows 6..7", "band 7/10 rows 7..8",
          "band 8/10 rows 8..9", "band 9/10 rows 9..10"},
         false,
         false},
        {"one processor", 1, false, false, {}, true, false},
        {"called from a spawned thread", 4, false, true, {}, true, false},
        {"host refuses", 4, true, false, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ofxhost::HostOptions options;
        options.cpus = c.cpus;
        options.refuseMultiThread = c.refuse;
        // Each case gets a fresh host, because the processor count is given at construction and
        // the record of multi-thread calls has to start empty.
        ofxhost::Host host(options);
        ofxhost::Plugin plugin = host.LoadPlugin(kProbe);
        ProbeExports probe;
        ASSERT_TRUE(probe.ok());
        ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        auto instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        ASSERT_NE(instance, nullptr);
        host.ClearFaults();
        const OfxRectI bounds{-3, 5, 5, 15};  // 8 x 10, away from the origin
        auto src = std::make_shared<ofxhost::Image>(bounds, kOfxBitDepthShort, kOfxImageComponentRGB);
        // The output is built with other layout arguments than the source, so the copy has to find
        // each pixel by its coordinates; copying whole blocks of memory would not do.
        auto out = std::make_shared<ofxhost::Image>(bounds, kOfxBitDepthShort, kOfxImageComponentRGB,
                                                    ofxhost::Image::Rows::TopDown, 6);
        // Gives every component its own value: a row adds 37, more than the 8 columns, and a
        // channel adds 1000, more than the 340 that rows and columns reach together. Row 2, column
        // 3, channel 1 holds 1000 + 74 + 3 = 1077. A swapped pixel or channel therefore shows.
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x)
                for (int k = 0; k < 3; ++k) src->Set(x, y, k, 1000 * k + 37 * (y - bounds.y1) + (x - bounds.x1));
        instance->GetClip("Source").SetImage(src);
        instance->GetClip("Output").SetImage(out);
        probe.clear();
        ofxhost::RenderArgs args;
        args.onSpawnedThread = c.spawned;
        ASSERT_EQ(instance->Render(args), kOfxStatOK);

        // Compares in image coordinates, so the different memory layouts do not matter. ASSERT
        // ends the test at the first wrong pixel instead of reporting hundreds.
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(out->Get(x, y, k), src->Get(x, y, k)) << x << "," << y;
        EXPECT_TRUE(out->GuardsIntact());
        // Threads may finish in any order, which the sorted container hides, while a band that ran
        // twice still counts twice and fails the comparison.
        std::multiset<std::string> bands;
        std::istringstream lines(probe.journal());
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("band ", 0) == 0) bands.insert(line);
        EXPECT_EQ(bands, std::multiset<std::string>(c.bands.begin(), c.bands.end()));
        EXPECT_EQ(Contains(probe.journal(), "render inline\n"), c.inline_);
        const std::vector<ofxhost::MultiThreadCall> calls = host.MultiThreadCalls();
        // On the inline path the host is not asked at all. A refused request still counts as one
        // call, with the failed status.
        if (c.inline_) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].status, c.refuse ? kOfxStatFailed : kOfxStatOK);
        }
        // The part in brackets is the exception's what(): the suite call and the host's status.
        // The check works both ways, so a warning in the other cases fails as well.
        EXPECT_EQ(
            Contains(probe.log(), "WARNING : probe: host refused to multi-thread (multiThread: kOfxStatFailed)\n"),
            c.refusedWarning)
            << probe.log();
        EXPECT_EQ(FaultsText(host), "");
        instance.reset();
    }
}

TEST_F(ProbeTest, RenderWithoutSourceImageClearsTheWindow) {
    Start();
    auto out = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 3, 2}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    // Starts from non-zero pixels, so the zeros found afterwards must have been written by the
    // render.
    out->Fill({0.5, 0.5, 0.5, 1});
    instance->GetClip("Source").SetImage(nullptr);
    instance->GetClip("Output").SetImage(out);
    probe->clear();
    ASSERT_EQ(instance->Render({}), kOfxStatOK);
    EXPECT_TRUE(Contains(Journal(), "render source no\n")) << Journal();
    // The fourth channel is checked too: the window is cleared to zero bytes, alpha included, not
    // to opaque black.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(out->Get(x, y, k), 0.0);
}

TEST_F(ProbeTest, WarningsAreCapturedWhileTheLogStaysClosed) {
    Start();
    // Written while the probe was being described, before Start returned. It is found because the
    // hook goes in when the module is loaded and nothing has cleared the log since.
    EXPECT_TRUE(Contains(Log(), "WARNING : probe: described Support Probe with 100% care\n")) << Log();
    // Capturing does not depend on the log file, which stays closed although a warning has been
    // logged.
    EXPECT_EQ(probe->logOpen(), 0);
}

// --- in this process: the log, and the processor against the test host ---

std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, which then fails the comparison with the
    // expected text.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Follows the log through off, on, off again and the default file name. It changes the process
// environment, the working folder and the global hook, so each has to be put back before the test
// ends.
TEST(SupportLog, WritesOnlyOnceSwitchedOn) {
    const TempFolder dir("ofxs");
    ASSERT_FALSE(dir.Path().empty());
    const std::filesystem::path named = dir / "named.txt";
    std::vector<std::string> captured;
    // The hook refers to a local vector and therefore has to be removed before the function
    // returns.
    OFX::Log::setCaptureHook([&](const std::string& line) { captured.push_back(line); });
    const char* saved = getenv("OFX_PLUGIN_LOGFILE");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::optional<std::string> savedValue = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("OFX_PLUGIN_LOGFILE", named.c_str(), 1);

    // Off by default: captured, but no file is opened or made.
    EXPECT_FALSE(OFX::Log::isEnabled());
    OFX::Log::warning("%s has %d%%", "off", 5);
    EXPECT_FALSE(OFX::Log::isOpen());
    EXPECT_FALSE(std::filesystem::exists(named));

    OFX::Log::setEnabled(true);
    EXPECT_FALSE(OFX::Log::isOpen());  // opened by the first line only
    OFX::Log::warning("%s has %d%%", "on", 6);
    OFX::Log::error("broken: %s", "x");
    EXPECT_TRUE(OFX::Log::isOpen());
    // Read while the log is still open, so each line must have reached the file by the time the
    // call returned.
    EXPECT_EQ(ReadFile(named), "WARNING : on has 6%\nERROR : broken: x\n");
    OFX::Log::setEnabled(false);
    EXPECT_FALSE(OFX::Log::isOpen());
    OFX::Log::warning("after");
    // The file is unchanged after switching off, though the hook still receives "after", as the
    // final list shows.
    EXPECT_EQ(ReadFile(named), "WARNING : on has 6%\nERROR : broken: x\n");

    // Without the variable the default name in the working folder is used.
    unsetenv("OFX_PLUGIN_LOGFILE");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The default name is relative, so the working folder is moved into the temporary one to keep
    // the file out of the real folder. The switch back happens before the assertion below.
    std::filesystem::current_path(dir.Path());
    OFX::Log::setEnabled(true);
    OFX::Log::warning("default");
    OFX::Log::setEnabled(false);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadFile(dir / "ofxPluginLog.txt"), "WARNING : default\n");

    OFX::Log::setCaptureHook({});
    // Nothing is needed if the variable was not set at the start, since unsetenv above already
    // left it that way.
    if (savedValue) setenv("OFX_PLUGIN_LOGFILE", savedValue->c_str(), 1);
    // Five lines, including the two logged while the log was off: capturing is independent of
    // writing.
    EXPECT_EQ(captured, (std::vector<std::string>{"WARNING : off has 5%", "WARNING : on has 6%", "ERROR : broken: x",
                                                  "WARNING : after", "WARNING : default"}));
}

// The layer's suites in this process come from the test host, optionally without its
// multi-thread suite.
const OfxHost* gRealHost = nullptr;
// A global because the function below is handed out as a C function pointer and cannot carry state
// of its own.
bool gHideMultiThread = false;

// Stands in for the host's fetchSuite and forwards every request except the hidden one. Null is
// how a host answers for a suite it lacks. gRealHost must be set before the first call.
const void* FetchSuiteFiltered(OfxPropertySetHandle handle, const char* name, int version) {
    if (gHideMultiThread && std::strcmp(name, kOfxMultiThreadSuite) == 0) return nullptr;
    return gRealHost->fetchSuite(handle, name, version);
}

// Points the support layer of this process at a test host for the length of one test.
class InProcess : public ::testing::Test {
protected:
    void Use(ofxhost::Host& host, bool hideMultiThread) {
        // Both globals are set before fetchSuites below, because that call comes back through
        // FetchSuiteFiltered and reads them.
        gRealHost = host.RawHost();
        gHideMultiThread = hideMultiThread;
        // Keeps the real host's property handle and replaces the fetch function alone. It is a
        // member because the layer is given its address and uses it until TearDown.
        filtered_ = OfxHost{host.RawHost()->host, &FetchSuiteFiltered};
        OFX::detail::setHost(&filtered_);
        OFX::detail::fetchSuites();
    }
    // Takes the pointer away from the layer before filtered_ is destroyed with the fixture.
    void TearDown() override { OFX::detail::setHost(nullptr); }

private:
    OfxHost filtered_{};
};

// Notes every call; throws from the thread indices it is told to.
class Recorder : public OFX::MultiThread::Processor {
public:
    explicit Recorder(std::set<unsigned> throwAt = {}) : throwAt_(std::move(throwAt)) {}
    void multiThreadFunction(unsigned int index, unsigned int count) override {
        {
            // The lock ends with this inner block, before the throw. The call is recorded first,
            // so an index that fails still appears in calls.
            std::lock_guard lock(mutex_);
            calls.insert({index, count});
        }
        if (throwAt_.count(index)) throw std::runtime_error("band " + std::to_string(index) + " failed");
    }
    std::mutex mutex_;
    // A set, because the order in which threads arrive is not fixed. Read it only after
    // multiThread has returned, as the test thread takes no lock.
    std::set<std::pair<unsigned, unsigned>> calls;

private:
    // Not changed after construction, so the threads read it without the lock.
    std::set<unsigned> throwAt_;
};

TEST_F(InProcess, ProcessorRunsEveryIndexAndKeepsExceptionsFromTheHost) {
    ofxhost::HostOptions options;
    options.cpus = 3;
    ofxhost::Host host(options);
    Use(host, false);
    EXPECT_EQ(OFX::MultiThread::getNumCPUs(), 3u);
    EXPECT_FALSE(OFX::MultiThread::isSpawnedThread());

    Recorder all;
    // More indices than the 3 processors: each of the five still has to run, with the count given
    // as 5 and not as 3.
    all.multiThread(5);
    EXPECT_EQ(all.calls, (std::set<std::pair<unsigned, unsigned>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}));
    Recorder byCpus;
    byCpus.multiThread();  // 0: the host's processor count
    EXPECT_EQ(byCpus.calls, (std::set<std::pair<unsigned, unsigned>>{{0, 3}, {1, 3}, {2, 3}}));

    // A thread function's exception is rethrown once every index has run.
    Recorder failing({1, 3});
    try {
        failing.multiThread(4);
        // Reached only if the exception was swallowed; without it the test would pass in silence.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // Two indices throw, and which of them is kept depends on timing, so either text is
        // accepted.
        EXPECT_TRUE(std::string(e.what()) == "band 1 failed" || std::string(e.what()) == "band 3 failed");
    }
    // The failures at 1 and 3 did not stop the other indices from running.
    EXPECT_EQ(failing.calls.size(), 4u);

    // A refusal is an Exception::Suite with the host's status.
    host.SetRefuseMultiThread(true);
    Recorder refused;
    try {
        refused.multiThread(2);
        ADD_FAILURE() << "no exception";
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatFailed);
        EXPECT_STREQ(e.what(), "multiThread: kOfxStatFailed");
    }
    // The processor does not fall back to running the work itself after a refusal. That choice is
    // the caller's, as in the probe's render.
    EXPECT_TRUE(refused.calls.empty());
}

TEST_F(InProcess, WithoutAMultiThreadSuiteEverythingRunsOnTheCallingThread) {
    ofxhost::HostOptions options;
    options.cpus = 8;
    ofxhost::Host host(options);
    Use(host, true);
    // The host has 8 processors, but without the suite the layer cannot ask and answers 1.
    EXPECT_EQ(OFX::MultiThread::getNumCPUs(), 1u);
    EXPECT_FALSE(OFX::MultiThread::isSpawnedThread());
    Recorder serial;
    serial.multiThread(3);
    // The work is still split into the requested three indices; they simply run one after another
    // on this thread.
    EXPECT_EQ(serial.calls, (std::set<std::pair<unsigned, unsigned>>{{0, 3}, {1, 3}, {2, 3}}));
    // Shows that the hidden suite was not reached by another way.
    EXPECT_TRUE(host.MultiThreadCalls().empty());
}

}  // namespace
