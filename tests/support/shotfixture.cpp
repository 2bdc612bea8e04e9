/*
 * Replaces the base fixture's preferences with fresh defaults before making the scene and its
 * shot, and destroys the scene before the base fixture is torn down.
 */
#include "tests/support/shotfixture.h"

void ShotTest::SetUp() {
    prefsfixture::PrefsTest::SetUp();
    // The built-in source holds the defaults.
    DestroyGlobalPrefs();
    prefs = &CreateGlobalPrefs(0);
    Prefs::SetDefaults();
    scene = std::make_unique<QuaI>();
    for (int t = 0; t < tables::kCount; ++t) scene->NewNodeTab(t);
    scene->CreateShot(s);
}

void ShotTest::TearDown() {
    scene.reset();
    prefsfixture::PrefsTest::TearDown();
}

int ShotTest::AddShot() {
    int shot;
    return scene->CreateShot(shot);
}
