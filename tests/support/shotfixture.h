#pragma once
// A scene with its seventeen tables, the process-wide preferences at their defaults, and
// one new shot.

#include <memory>

#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/prefsfixture.h"

struct ShotTest : prefsfixture::PrefsTest {
    void SetUp() override;
    void TearDown() override;
    int AddShot();

    std::unique_ptr<QuaI> scene;
    int s = -1;
};
