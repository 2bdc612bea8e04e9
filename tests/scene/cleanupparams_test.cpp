/*
 * Checks how the cleanup settings travel between the struct, the preferences and the scene record.
 * Saving to the preferences makes a named change of its own, or joins one that is already open.
 * Storing in a scene happens inside the caller's undo step and also sets a mark that settings are
 * present. Loading from a scene goes through the process-wide current scene, so that must be set
 * first; with none, the struct stays as it was.
 */
#include "settings/cleanupparams.h"

#include <gtest/gtest.h>

#include <string>

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace {

// The four standard sources, empty, the process-wide preferences over the user's, and a
// current scene with a scene record.
class CleanupParamsTest : public prefsfixture::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        // The record is made in an undo step of its own, so the undo calls in the tests take back
        // the stores and leave the record there.
        scene.NewNodeTab(tables::kSceneRecord);
        scene.Accept("Scene record");
    }
    void TearDown() override {
        // The current scene may point at this fixture's member, which is about to be destroyed.
        SetCurrentScene(nullptr);
        PrefsTest::TearDown();
    }
    // Lists the names of the preference changes, oldest first, to show whether a save made an
    // entry of its own.
    static std::vector<std::string> ChangeNames() {
        std::vector<std::string> names;
        const UndoList& list = GetPresetStore().undoList;
        for (int i = 0; i < list.Count(); ++i) {
            StrBuf name;
            list.At(i)->GetName(name);
            names.push_back(name.CStr());
        }
        return names;
    }

    QuaI scene;
};

// Not one field at its default, so a field copied into the wrong place shows.
CleanupParams Custom() {
    CleanupParams p;
    p.uithres = 1.25;
    p.hierr = 0.45;
    p.neterr = 3.5;
    p.shortFrames = 11;
    p.farish = 7.75;
    p.fixes = 0x155;
    p.showing = 9;
    return p;
}

void ExpectSame(const CleanupParams& a, const CleanupParams& b) {
    EXPECT_EQ(a.uithres, b.uithres);
    EXPECT_EQ(a.hierr, b.hierr);
    EXPECT_EQ(a.neterr, b.neterr);
    EXPECT_EQ(a.shortFrames, b.shortFrames);
    EXPECT_EQ(a.farish, b.farish);
    EXPECT_EQ(a.fixes, b.fixes);
    EXPECT_EQ(a.showing, b.showing);
}

TEST_F(CleanupParamsTest, SavedToPrefsAsItsOwnChangeOrInsideAnOpenOne) {
    CleanupParams().SaveToPrefs(*prefs);
    EXPECT_EQ(ChangeNames(), std::vector<std::string>{"Save cleanup settings"});
    const struct {
        int id;
        double value;
    } defaults[] = {{277, 2.0}, {278, 0.3}, {279, 2.0}, {280, 6}, {281, 5.0}, {282, -326}, {283, 0}};
    for (const auto& d : defaults) EXPECT_EQ(prefs->GetDouble(d.id), d.value) << d.id;

    Prefs::BeginChange();
    Custom().SaveToPrefs(*prefs);
    // Still open after the save: it joined the change, and "Outer" becomes the only new entry.
    EXPECT_EQ(Prefs::IsChanging(), 1);
    prefs->EndChange("Outer");
    EXPECT_EQ(ChangeNames(), (std::vector<std::string>{"Save cleanup settings", "Outer"}));

    CleanupParams loaded;
    loaded.LoadPrefs();
    ExpectSame(loaded, Custom());
}

// A preference that was never saved reads as 0, not as the default of the struct, which for hierr
// would be 0.3.
TEST_F(CleanupParamsTest, MissingPreferencesReadZero) {
    CleanupParams p;
    p.LoadPrefs();
    CleanupParams zero;
    zero.uithres = zero.hierr = zero.neterr = zero.farish = 0.0;
    zero.shortFrames = zero.fixes = zero.showing = 0;
    ExpectSame(p, zero);
}

TEST_F(CleanupParamsTest, StoredInTheSceneRecordUndoably) {
    scene.Begin();
    Custom().StoreInScene(scene);
    scene.Accept("Clean up");
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, sceneattr::kCleanupFirst), 1.25);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, 87), 0.45);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, 88), 3.5);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 89), 11);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, 90), 7.75);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 91), 0x155);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 92), 9);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupStored), 1);

    // LoadFromScene takes no scene and reads the current one.
    SetCurrentScene(&scene);
    CleanupParams read;
    read.LoadFromScene();
    ExpectSame(read, Custom());

    // A scene that already carries settings has them overwritten and stays marked.
    scene.Begin();
    CleanupParams().StoreInScene(scene);
    scene.Accept("Defaults");
    read.LoadFromScene();
    ExpectSame(read, CleanupParams());
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupStored), 1);

    // The first undo brings back the custom values under the defaults. The second takes back the
    // first store, and the mark goes with it.
    scene.UndoStep();
    read.LoadFromScene();
    ExpectSame(read, Custom());
    scene.UndoStep();
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupStored), 0);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, sceneattr::kCleanupFirst), 0.0);
}

TEST_F(CleanupParamsTest, NoCurrentSceneLeavesTheRecord) {
    SetCurrentScene(nullptr);
    // Custom values make a reset to defaults or to zero visible.
    CleanupParams p = Custom();
    p.LoadFromScene();
    ExpectSame(p, Custom());
}

}  // namespace
