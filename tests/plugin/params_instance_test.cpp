// The effect instance's parameters: what creation leaves on the host, which coefficient group
// each lens model shows, and the parameter record with its fallbacks. Host-side tests drive
// the built module; the record's own operations run here on an instance the test host made.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "openfx/support/ofxsParam.h"
#include "openfx/support/ofxsSuites.h"
#include "plugin/coefparams.h"
#include "plugin/lensdistortion.h"
#include "plugin/paramtable.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

// These must match the group rows of the plug-in's table. HiddenWhenShowing builds its expectation
// from this list, so a new coefficient group has to be added here as well.
const std::vector<std::string> kCoefficientGroups = {
    "classicCoefficients",           "radialSquashCoefficients", "radial4Coefficients",
    "anamorphic6MergedCoefficients", "anamorphic6Coefficients",  "fisheyeCoefficients",
};

// Gives one line for each fault, so comparing with an empty string prints them all when a test
// fails.
std::string FaultText(const ofxhost::Host& host) {
    std::string out;
    for (const auto& f : host.Faults()) out += ofxhost::ToString(f) + "\n";
    return out;
}

// Drives the built module through the test host. The describe step has to succeed before an
// instance is made, and the ASSERT lines in SetUp keep a test from running on a null instance.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
        ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(instance);
    }
    // The instance goes while the plug-in and the host it belongs to still exist.
    void TearDown() override { instance.reset(); }

    int Prop(const std::string& param, const char* name, int index = 0) const {
        return instance->GetParam(param).Properties().GetInt(name, index);
    }

    // Names of the parameters the host marks secret.
    std::set<std::string> Hidden() const {
        std::set<std::string> hidden;
        for (const std::string& name : instance->ParamNames())
            if (instance->GetParam(name).Properties().GetInt(kOfxParamPropSecret)) hidden.insert(name);
        return hidden;
    }

    // Every coefficient group but the shown one, with everything the host nests in them.
    std::set<std::string> HiddenWhenShowing(const std::string& shown) const {
        // Looks one level deep: a name is hidden when it is one of the groups or directly inside
        // one, and that group is not the shown one.
        std::set<std::string> hidden;
        for (const std::string& name : instance->ParamNames()) {
            ofxhost::PropertySet p = instance->GetParam(name).Properties();
            const std::string parent = p.GetString(kOfxParamPropParent);
            for (const std::string& g : kCoefficientGroups)
                if (g != shown && (name == g || parent == g)) hidden.insert(name);
        }
        return hidden;
    }

    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
};

TEST_F(InstanceTest, CreationLeavesOneDisabledShotAndTheDefaultModelsGroup) {
    EXPECT_EQ(instance->GetParam("shot").Value(), std::vector<double>{1});
    EXPECT_EQ(Prop("shot", kOfxParamPropMin), 1);
    EXPECT_EQ(Prop("shot", kOfxParamPropMax), 1);
    EXPECT_EQ(Prop("shot", kOfxParamPropDisplayMin), 1);
    // The display range reaches 2 although the only allowed value is 1, so a single shot still
    // gives the slider two different ends.
    EXPECT_EQ(Prop("shot", kOfxParamPropDisplayMax), 2);
    EXPECT_EQ(Prop("shot", kOfxParamPropEnabled), 0);
    EXPECT_EQ(Hidden(), HiddenWhenShowing("radial4Coefficients"));
    // 54 names in all. The count backs up the comparison above, which would also hold if the host
    // had lost the nesting and both sets contained only group names.
    EXPECT_EQ(Hidden().size(), 5u + 5 + 12 + 21 + 6 + 5);  // five groups with their rows
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(InstanceTest, EachLensModelShowsItsOwnGroupOnly) {
    struct Case {
        int model;
        const char* shown;
    };
    const Case cases[] = {
        {0, "classicCoefficients"},
        {1, "radialSquashCoefficients"},
        {2, "radial4Coefficients"},
        {3, "radial4Coefficients"},
        {4, "anamorphic6MergedCoefficients"},
        {5, "anamorphic6MergedCoefficients"},
        {6, "anamorphic6Coefficients"},
        {7, "anamorphic6Coefficients"},
        {8, "fisheyeCoefficients"},
        {9, "fisheyeCoefficients"},
        {10, "fisheyeCoefficients"},
        {11, "fisheyeCoefficients"},
        // Out of the table (a host or a project could hold anything): the default model's group.
        {12, "radial4Coefficients"},
        {-1, "radial4Coefficients"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        if (c.model >= 0 && c.model <= 11) {
            // Goes through the host's own user edit, which also tells the plug-in about the
            // change.
            ASSERT_EQ(instance->UserSetValue("lensModel", {double(c.model)}), kOfxStatOK);
        } else {
            // The value is stored directly for an index that the choice does not have, and the
            // change message is then sent by hand so that the plug-in reacts to it.
            instance->GetParam("lensModel").SetValue({double(c.model)});
            ASSERT_EQ(instance->SendChanged("lensModel", kOfxChangeUserEdited), kOfxStatOK);
        }
        // The cases run on one instance without a reset, so each switch must also hide the group
        // shown by the case before it, such as fisheye when 11 is followed by 12.
        EXPECT_EQ(Hidden(), HiddenWhenShowing(c.shown));
    }
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(InstanceTest, SwitchingTheModelKeepsTheHiddenValues) {
    ASSERT_EQ(instance->UserSetValue("lensModel", {5}), kOfxStatOK);
    ASSERT_EQ(instance->UserSetValue("a6mC22", {0.25}), kOfxStatOK);
    ASSERT_EQ(instance->UserSetValue("lensModel", {8}), kOfxStatOK);
    // Model 5 shows the merged group and model 8 the fisheye group, so "a6mC22" is hidden while
    // "fishC2" is edited, and the other way round after the switch back.
    EXPECT_EQ(Hidden(), HiddenWhenShowing("fisheyeCoefficients"));
    ASSERT_EQ(instance->UserSetValue("fishC2", {-0.125}), kOfxStatOK);
    ASSERT_EQ(instance->UserSetValue("lensModel", {5}), kOfxStatOK);
    EXPECT_EQ(Hidden(), HiddenWhenShowing("anamorphic6MergedCoefficients"));
    EXPECT_EQ(instance->GetParam("a6mC22").Value(), std::vector<double>{0.25});
    EXPECT_EQ(instance->GetParam("fishC2").Value(), std::vector<double>{-0.125});
    // Showing and hiding sets no value: the host saw no edit by the plug-in.
    for (const ofxhost::ChangeEvent& e : instance->ChangeEvents())
        EXPECT_NE(e.reason, kOfxChangePluginEdited) << e.name;
    EXPECT_EQ(FaultText(host), "");
}

// The parameter record and the shot control, built here on the host's instance.
class EffectParamsTest : public InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        // The module set up its support library for itself; the code linked into this test needs
        // the host and its suites as well, before the effect below fetches its parameters.
        OFX::detail::setHost(host.RawHost());
        OFX::detail::fetchSuites();
        // A second effect object on the handle of the instance that the module already serves.
        // Both see the same host parameters, so what is written through this one can be read
        // through the host.
        effect = std::make_unique<LensDistortionEffect>(instance->Handle());
    }
    void TearDown() override {
        // The effect uses the instance's handle, so it has to go before the base class destroys
        // the instance.
        effect.reset();
        InstanceTest::TearDown();
    }

    std::unique_ptr<LensDistortionEffect> effect;
};

TEST_F(EffectParamsTest, EveryParameterIsFetchedByName) {
    const EffectParams& p = effect->Params();
    EXPECT_TRUE(p.sceneFile && p.shot.handle && p.lensModel && p.workflow && p.filter && p.lensCentre &&
                p.distortedSize && p.undistortedSize && p.paddedSize && p.pixelAspect && p.anamorphicSqueeze &&
                p.zoomFactor);
    // Walks the coefficient tables themselves, so a coefficient added there without a matching
    // parameter fails here by name.
    for (int32_t g : CoefficientGroupList())
        for (const CoefficientEntry& entry : CoefficientEntriesOfGroup(g)) {
            OFX::DoubleParam* handle = p.CoefficientParam(entry.name);
            ASSERT_NE(handle, nullptr) << entry.name;
            EXPECT_EQ(handle->getName(), entry.name);
        }
    // This is a real parameter but not a coefficient, so the lookup must not find it.
    EXPECT_EQ(p.CoefficientParam("lensCentre"), nullptr);
    EXPECT_EQ(effect->LoadedShot(), -1);
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(EffectParamsTest, ShotRangeFollowsTheShotCount) {
    struct Case {
        int count, wanted, before;
        int max, displayMax, enabled, after, result;
        bool valueSet;
    };
    // count and wanted are zero-based like the result, while before and after are the host's
    // values, which start at 1. In the second row 7 is cut to the last of three shots: index 2,
    // shown as 3. The control is enabled only when there is more than one shot to choose from.
    const Case cases[] = {
        {0, 5, 1, 1, 2, 0, 1, 0, false},  // no shot counts as one
        {3, 7, 1, 3, 3, 1, 3, 2, true},   // beyond the last: the last
        {3, -4, 3, 3, 3, 1, 1, 0, true},  // negative: the first
        {5, 2, 3, 5, 5, 1, 3, 2, false},  // already showing it: nothing set
        {1, 0, 4, 1, 2, 0, 1, 0, true},
    };
    ofxhost::Param shot = instance->GetParam("shot");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.wanted));
        shot.SetValue({double(c.before)});
        const size_t blocks = instance->EditBlocks().size();
        // The host lists the parameters set inside an edit block, which shows whether SetRange
        // wrote the value at all. The starting value is set before the block so that it is not
        // counted.
        effect->beginEditBlock("range");
        EXPECT_EQ(effect->Params().shot.SetRange(c.count, c.wanted), c.result);
        effect->endEditBlock();
        ASSERT_EQ(instance->EditBlocks().size(), blocks + 1);
        // In the fourth row the wanted index 2 is already shown as 3, so the list stays empty even
        // though the range changed.
        EXPECT_EQ(instance->EditBlocks().back().changes,
                  c.valueSet ? std::vector<std::string>{"shot"} : std::vector<std::string>{});
        EXPECT_EQ(shot.Value(), std::vector<double>{double(c.after)});
        EXPECT_EQ(Prop("shot", kOfxParamPropMin), 1);
        EXPECT_EQ(Prop("shot", kOfxParamPropMax), c.max);
        EXPECT_EQ(Prop("shot", kOfxParamPropDisplayMin), 1);
        EXPECT_EQ(Prop("shot", kOfxParamPropDisplayMax), c.displayMax);
        EXPECT_EQ(Prop("shot", kOfxParamPropEnabled), c.enabled);
    }
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(EffectParamsTest, ReadersTurnOptionsIntoValuesWithFallbacks) {
    struct Case {
        const char* param;
        int index;
        int expected;
    };
    // An index outside the options falls back to a fixed value: 3 for the lens model, 0 for the
    // workflow and 2 for the filter. Model 3 is in the radial4 group, in line with the group shown
    // for 12 and -1.
    const Case cases[] = {
        {"lensModel", 0, 0}, {"lensModel", 11, 11}, {"lensModel", 12, 3}, {"lensModel", -1, 3},
        {"workflow", 4, 4},  {"workflow", 5, 0},    {"workflow", -2, 0},  {"filter", 0, 0},
        {"filter", 4, 4},    {"filter", 7, 2},      {"filter", -1, 2},
    };
    EffectParams& p = effect->Params();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.index));
        instance->GetParam(c.param).SetValue({double(c.index)});
        const std::string name = c.param;
        const int read = name == "lensModel"  ? int(p.LensModel())
                         : name == "workflow" ? int(p.Workflow())
                                              : int(p.Filter());
        EXPECT_EQ(read, c.expected);
    }

    const std::pair<int, int> shots[] = {{1, 0}, {0, 0}, {-3, 0}, {2, 1}, {5, 4}};
    // The control counts from 1 and the index from 0. Values below 1 give 0, but there is no upper
    // limit: 5 reads as 4 although this instance's range ends at 1.
    for (const auto& [value, index] : shots) {
        instance->GetParam("shot").SetValue({double(value)});
        EXPECT_EQ(p.ShotIndex(), index) << value;
    }

    // The percent sign and the space must come back unchanged, so the path may not be treated as a
    // format string on its way to the host.
    p.SetSceneFile("/tmp/100% scene.qvs");
    EXPECT_EQ(instance->GetParam("sceneFile").Text(), "/tmp/100% scene.qvs");
    EXPECT_EQ(p.SceneFile(), "/tmp/100% scene.qvs");
    EXPECT_EQ(FaultText(host), "");
}

// A coefficient and the centre that vary over the lenses are keyed at the shot's frames, with
// no key for a lens that lacks the coefficient; once they no longer vary the old keys go and
// one plain value stays.
TEST_F(EffectParamsTest, WriteLensKeysWhatVariesAndSetsTheRestOnce) {
    QuarvelinLib::ShotInfo info;
    info.lensKind = 2;  // Radial4
    info.firstFrame = 10;
    // b is copied before either is changed, so the two lenses differ only in C2 and in the
    // centre's second value; their other coefficients do not vary.
    LensSetting a = DefaultLensSetting(ModelValue::Radial4), b = a;
    a.Set(CoefId::C2, 0.1);
    a.SetCentre(0.1, 0.2);
    b.Set(CoefId::C2, 0.2);
    b.SetCentre(0.1, 0.25);
    const LensSetting none;  // a frame without a lens: no Radial4 coefficients, centre (0, 0)
    using Keys = std::vector<std::pair<double, std::vector<double>>>;

    EffectParams& p = effect->Params();
    // Lens n belongs to frame firstFrame + n, here 10, 11 and 12. C2 has no key at 12 because the
    // third lens lacks it, while the centre exists for every lens and is keyed with both values
    // even where only one differs.
    p.WriteLens(info, {a, b, none});
    EXPECT_EQ(instance->GetParam("r4C2").Keys(), (Keys{{10.0, {0.1}}, {11.0, {0.2}}}));
    EXPECT_EQ(instance->GetParam("lensCentre").Keys(), (Keys{{10.0, {0.1, 0.2}}, {11.0, {0.1, 0.25}}, {12.0, {0, 0}}}));

    // Two equal lenses vary in nothing. The keys of the first write must go, even the one at frame
    // 12 that this shorter list does not reach, or the parameters would stay animated.
    p.WriteLens(info, {b, b});
    for (const char* name : {"r4C2", "lensCentre"}) EXPECT_EQ(instance->GetParam(name).Keys(), Keys{}) << name;
    EXPECT_EQ(instance->GetParam("r4C2").Value(), std::vector<double>{0.2});
    EXPECT_EQ(instance->GetParam("lensCentre").Value(), (std::vector<double>{0.1, 0.25}));
    EXPECT_EQ(FaultText(host), "");
}

TEST(EffectParamsAbsentTest, EveryOperationToleratesAbsentHandles) {
    // A record made on its own has no handles. Reads give their fallbacks, and writes such as
    // SetSceneFile do nothing.
    EffectParams p;
    EXPECT_EQ(p.LensModel(), ModelValue::Radial4Std);
    EXPECT_EQ(p.Workflow(), WorkflowValue::RemoveWF2);
    EXPECT_EQ(p.Filter(), FilterValue::Lanczos2);
    EXPECT_EQ(p.SceneFile(), "");
    p.SetSceneFile("anything");
    EXPECT_EQ(p.ShotIndex(), 0);
    // With a handle, index 2 of 4 shots would be kept and returned; without one the answer is 0.
    EXPECT_EQ(p.shot.SetRange(4, 2), 0);
    EXPECT_EQ(p.CoefficientParam("fishC2"), nullptr);
}

}  // namespace
