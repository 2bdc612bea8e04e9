/*
 * Gives each test an empty scene over default preferences. Set-up goes from the user folder
 * through the preset store and preferences to the tables, and tear-down releases the preferences
 * before the store and the folder last.
 */
#include "tests/support/objectscene.h"

#include "scene/tables.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace objectscene {

void MakeTables(Scene& scene) {
    scene.SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    scene.ResumeUndo();
}

void ObjectSceneTest::SetUp() {
    UserFolderTest::SetUp();
    prefsfixture::CreateStandardPresetStore();
    CreateGlobalPrefs(0);
    Prefs::SetDefaults();
    ResetObjectColorCycle();
    MakeTables(scene);
}

void ObjectSceneTest::TearDown() {
    DestroyGlobalPrefs();
    DestroyPresetStore();
    UserFolderTest::TearDown();
}

// CreateCamera returns the new row through its argument, which starts at -1 as no row.
int ObjectSceneTest::NewCamera() {
    int cam = -1;
    scene.SuspendUndo();
    scene.CreateCamera(cam);
    scene.ResumeUndo();
    return cam;
}

int ObjectSceneTest::NewObject(int withParent) {
    int obj = -1;
    scene.SuspendUndo();
    scene.CreateObject(obj, withParent);
    scene.ResumeUndo();
    return obj;
}

}  // namespace objectscene
