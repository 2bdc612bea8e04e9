#pragma once
// A scene object with its seventeen empty tables and the preferences at their defaults, for
// the tests of cameras and moving objects; and readers of a row's values by index path.

#include <gtest/gtest.h>

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace objectscene {

inline void MakeTables(Scene& scene) {
    scene.SuspendUndo();
    for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
    scene.ResumeUndo();
}

// The preferences are those of the built-in source after the reset, in a fresh user folder.
struct ObjectSceneTest : UserFolderTest {
    void SetUp() override {
        UserFolderTest::SetUp();
        prefsfixture::CreateStandardPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        ResetObjectColorCycle();
        MakeTables(scene);
    }
    void TearDown() override {
        DestroyGlobalPrefs();
        DestroyPresetStore();
        UserFolderTest::TearDown();
    }

    // A camera with its shot, made without undo history.
    int NewCamera() {
        int cam = -1;
        scene.SuspendUndo();
        scene.CreateCamera(cam);
        scene.ResumeUndo();
        return cam;
    }
    int NewObject(int withParent = 1) {
        int obj = -1;
        scene.SuspendUndo();
        scene.CreateObject(obj, withParent);
        scene.ResumeUndo();
        return obj;
    }
    int Pending() const { return scene.pending.Count(); }

    QuaI scene;
};

}  // namespace objectscene
