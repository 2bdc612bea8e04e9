#pragma once
// A scene object with its seventeen empty tables and the preferences at their defaults, for
// the tests of cameras and moving objects; and readers of a row's values by index path.

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "tests/support/userfolder.h"

namespace objectscene {

void MakeTables(Scene& scene);

// The preferences are those of the built-in source after the reset, in a fresh user folder.
struct ObjectSceneTest : UserFolderTest {
    void SetUp() override;
    void TearDown() override;

    // A camera with its shot, made without undo history.
    int NewCamera();
    int NewObject(int withParent = 1);
    int Pending() const { return scene.pending.Count(); }

    QuaI scene;
};

}  // namespace objectscene
