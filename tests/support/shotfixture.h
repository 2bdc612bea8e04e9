#pragma once
// A scene with its seventeen tables, the process-wide preferences at their defaults, and
// one new shot.

#include <gtest/gtest.h>

#include <memory>

#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/prefsfixture.h"

struct ShotTest : prefsfixture::PrefsTest {
    void SetUp() override {
        prefsfixture::PrefsTest::SetUp();
        // The built-in source holds the defaults.
        DestroyGlobalPrefs();
        prefs = &CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        scene = std::make_unique<QuaI>();
        for (int t = 0; t < tables::kCount; ++t) scene->NewNodeTab(t);
        scene->CreateShot(s);
    }
    void TearDown() override {
        scene.reset();
        prefsfixture::PrefsTest::TearDown();
    }
    int AddShot() {
        int shot;
        return scene->CreateShot(shot);
    }

    std::unique_ptr<QuaI> scene;
    int s = -1;
};
