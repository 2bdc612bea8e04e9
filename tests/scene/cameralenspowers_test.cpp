// A zoom-scaled camera lens copied into the shot's preprocessor: each classic term is divided
// by the focal factor raised to its own radial order at every frame.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/keychannel.h"
#include "scene/tables.h"
#include "tests/support/shotfixture.h"

namespace {

TEST_F(ShotTest, ZoomScaledCameraTermsTakeTheirOwnPowers) {
    QuaI& q = *scene;
    // A camera of shot s whose field of view widens over the shot; terms scale with the zoom.
    const int c = q.Count(tables::kObjects);
    q.NewNodeTab(tables::kObjects, c);
    q.SetI(c, tables::kObjects, c, 1);
    q.SetI(s, tables::kObjects, c, 2);
    q.SetI(0x100, tables::kObjects, c, objectattr::kLensFlags);
    q.SetD(0.04, tables::kObjects, c, objectattr::kLensQuadratic);
    q.SetD(0.02, tables::kObjects, c, objectattr::kLensCubic);
    q.SetD(0.01, tables::kObjects, c, objectattr::kLensQuartic);
    q.SetD(1.0, tables::kObjects, c, objectattr::kLensEccentricity);
    q.SetD(1.0, tables::kObjects, c, objectattr::kLensVScale);
    struct FovKey {
        double fov;
        int32_t status, type;
    };
    const FovKey none = {1.0, 0, 0};
    q.NewListHdr(DT_FOVKEY, &none, 16, tables::kObjects, c, objectattr::kSolvedFov);
    q.NewListHdr(DT_FOVKEY, &none, 16, tables::kObjects, c, objectattr::kSeedFov);
    const int first = q.GetStartFrame(s), last = q.GetEndFrame(s);
    ASSERT_GT(last, first + 2);
    // Frame first + 2 has a field of view of 90 degrees: F = 1 / tan(pi / 4) = 1, so that the
    // terms there stay as they are; at the last frame, 2 atan(1/2): F = 2.
    auto fovAt = [&](int j) {
        if (j == last) return 2 * std::atan(0.5);
        return j == first + 2 ? M_PI / 2 : 1.2 + 0.01 * (j - first);
    };
    for (int j = first; j <= last; ++j) {
        const FovKey key = {fovAt(j), 2, 0};
        q.SetValue(DT_FOVKEY, &key, 16, tables::kObjects, c, objectattr::kSeedFov, j);
    }
    q.SetPrepQuadraticAt(s, first, 0.5);  // a shot lens already in use: the per-frame case
    q.SetPrepLensFromCamera(s, c);

    // By hand at F = 2: 0.04 / 4, 0.02 / 8, 0.01 / 16.
    EXPECT_NEAR(q.GetPrepQuadraticAt(s, last), 0.01, 0.01 * 1e-12);
    EXPECT_NEAR(q.GetPrepCubicAt(s, last), 0.0025, 0.0025 * 1e-12);
    EXPECT_NEAR(q.GetPrepQuarticAt(s, last), 0.000625, 0.000625 * 1e-12);
    EXPECT_NEAR(q.GetPrepQuadraticAt(s, first + 2), 0.04, 0.04 * 1e-12);
    EXPECT_NEAR(q.GetPrepCubicAt(s, first + 2), 0.02, 0.02 * 1e-12);
    EXPECT_NEAR(q.GetPrepQuarticAt(s, first + 2), 0.01, 0.01 * 1e-12);
}

}  // namespace
