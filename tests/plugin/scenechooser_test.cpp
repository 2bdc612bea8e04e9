// "Browse...": without a file dialog the user is told to type the path; a chooser put in its
// place gets the request and its path is loaded.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ofxImageEffect.h"
#include "openfx/support/ofxsParam.h"
#include "openfx/support/ofxsSuites.h"
#include "plugin/lensdistortion.h"
#include "plugin/library/quarvelininstance.h"
#include "plugin/library/scenelensreader.h"
#include "plugin/scenechooser.h"
#include "scene/quascene.h"
#include "tests/support/lensscene.h"
#include "tests/support/quietcore.h"
#include "tests/support/userfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

// The effect is built directly over the handle of an instance the host made, so a test can call
// its methods and read its state, while the controls, edit blocks and messages stay visible
// through the host.
class ChooserTest : public UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
        ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        // The support library is given the host and then fetches its suites before the effect is
        // constructed, since the effect works through them.
        OFX::detail::setHost(host.RawHost());
        OFX::detail::fetchSuites();
        effect = std::make_unique<LensDistortionEffect>(instance->Handle());
        QuarvelinLib::SetReaderInstanceForTesting(
            std::make_shared<QuarvelinLib::QuarvelinInstance>(std::make_shared<QuietCoreServices>()));
    }
    void TearDown() override {
        // Both hooks outlive the test object, so they are cleared here. The effect goes before the
        // instance because it was built over that instance's handle.
        SetSceneChooserForTesting(nullptr);
        QuarvelinLib::SetReaderInstanceForTesting(nullptr);
        effect.reset();
        instance.reset();
        UserFolderTest::TearDown();
    }
    void Press() {
        OFX::InstanceChangedArgs args;
        args.reason = OFX::ChangeReasonEnum::UserEdited;
        effect->changedParam(args, "browseScene");
    }

    lensscene::WriterPrefs prefs;
    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
    std::unique_ptr<LensDistortionEffect> effect;
};

TEST_F(ChooserTest, WithoutADialogTheUserIsToldToTypeThePath) {
    Press();
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].type, kOfxMessageError);
    EXPECT_EQ(host.Messages()[0].text, "The file chooser could not be shown. Type the path in instead.");
    // No edit block means that the press started no load.
    EXPECT_EQ(instance->EditBlocks().size(), 0u);
}

TEST_F(ChooserTest, AChosenSceneIsLoadedAndACancelLoadsNothing) {
    lensscene::Spec spec;
    spec.kind = 9;
    const std::string path = (dir / "chosen.qvs").string();
    lensscene::Write(path, spec);
    instance->GetParam("sceneFile").SetText("/somewhere/old.qvs");
    // The chooser captures both variables by reference: `answer` is empty at the first press,
    // which is a cancel, and holds the path at the second, so one chooser serves both.
    std::optional<FileChooserRequest> asked;
    std::optional<std::string> answer;
    SetSceneChooserForTesting([&](const FileChooserRequest& r) {
        asked = r;
        return answer;
    });
    Press();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, "Choose Quarvelin Scene");
    EXPECT_EQ(asked->filterLabel, "Quarvelin Scene");
    EXPECT_EQ(asked->extension, "qvs");
    // The request starts from the text in the control, though no scene was written at that path.
    EXPECT_EQ(asked->startPath, "/somewhere/old.qvs");
    EXPECT_EQ(instance->EditBlocks().size(), 0u);

    answer = path;
    Press();
    ASSERT_EQ(instance->EditBlocks().size(), 1u);
    EXPECT_EQ(instance->GetParam("sceneFile").Text(), path);
    EXPECT_EQ(instance->GetParam("lensModel").Value(), std::vector<double>{double(*ModelOfKind(9))});
    // Shots count from 0 here, so this is the first shot of the scene.
    EXPECT_EQ(effect->LoadedShot(), 0);
    EXPECT_EQ(host.Messages().size(), 0u);
}

}  // namespace
