// A new camera's tracking and blip settings taken from its configuration section.
#include <gtest/gtest.h>

#include "scene/tables.h"
#include "settings/config.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Points the configuration entry that names the camera section at a private one for the length of
// a test, then puts the former entry back, so that the tests do not depend on or alter stored
// settings.
struct ObjectDefaultsTest : ObjectSceneTest {
    const uint32_t glob = FourCCFromText("glob"), dcor = FourCCFromText("dcor"), sec = FourCCFromText("tsec");
    void SetUp() override {
        ObjectSceneTest::SetUp();
        // Presence is kept apart from the value, so that TearDown removes an entry that did not
        // exist before instead of leaving one behind.
        hadSection = ConfigHas(glob, dcor) != 0;
        oldSection = ConfigGetDouble(glob, dcor);
        ConfigSetInt(glob, dcor, int32_t(sec));
    }
    void TearDown() override {
        ConfigRemoveSection(sec);
        if (hadSection)
            ConfigSetDouble(glob, dcor, oldSection);
        else
            ConfigRemove(glob, dcor);
        ObjectSceneTest::TearDown();
    }
    int Tracking(int obj, int e) { return scene.GetI(tables::kObjects, obj, 27, e); }
    bool hadSection = false;
    double oldSection = 0;
};

TEST_F(ObjectDefaultsTest, AnEmptySectionKeepsTheDefaults) {
    const int cam = NewCamera();
    EXPECT_EQ(Tracking(cam, 0), 12);
    EXPECT_EQ(Tracking(cam, 1), 120);
    EXPECT_EQ(Tracking(cam, 2), 12);
}

TEST_F(ObjectDefaultsTest, StoredValuesReachTheCameraAndItsOwnShot) {
    const int first = NewCamera();
    const int firstShot = scene.Objects().GetShot(first);
    const double before = scene.GetBlipThresholdB(firstShot);
    // Lands in an integer element and is rounded, not cut: 15.6 becomes 16.
    ConfigSetDouble(sec, FourCCFromText("mtkl"), 15.6);
    ConfigSetInt(sec, FourCCFromText("mcov"), 30);
    ConfigSetInt(sec, FourCCFromText("sbsz"), 9);
    ConfigSetDouble(sec, FourCCFromText("bthr"), 0.125);
    ConfigSetDouble(sec, FourCCFromText("smar"), 0.75);
    const int cam = NewCamera();
    const int shot = scene.Objects().GetShot(cam);
    // Blip settings live on the shot, so the new camera needs its own for the first shot's
    // threshold to stay unchanged.
    ASSERT_NE(shot, firstShot);
    EXPECT_EQ(Tracking(cam, 0), 16);
    EXPECT_EQ(Tracking(cam, 1), 120);
    EXPECT_EQ(Tracking(cam, 2), 30);
    EXPECT_EQ(scene.GetBlipSizeS(shot), 9);
    EXPECT_DOUBLE_EQ(scene.GetBlipThresholdB(shot), 0.125);
    EXPECT_DOUBLE_EQ(scene.GetBlipMarginS(shot), 0.75);
    EXPECT_DOUBLE_EQ(scene.GetBlipThresholdB(firstShot), before);

    // An ordinary object ignores the section and keeps 12, although the stored values are still in
    // place.
    const int obj = NewObject();
    EXPECT_EQ(Tracking(obj, 0), 12);
    EXPECT_EQ(Tracking(obj, 2), 12);
}

}  // namespace
