// A kind's fill between the keys of its stored path and field of view: the hand values of
// linear, not-keyed and spline keys, the same entries as the scene's fill of the same keys,
// the input left alone, and the keyless cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/spline.h"
#include "phases/basephase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kFrames = 30;

HexKey Key(double x, double y, int flags) {
    HexKey e;
    e.x = x;
    e.y = y;
    e.z = 2.0 * x - y;
    e.pan = 0.01 * y;
    e.status = 2;
    e.flags = flags;
    return e;
}

struct PhaseFillTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.SetI(kFrames, tables::kShots, 0, 68);
        scene.DeleteAt(scene.Count(tables::kObjects, cam, objectattr::kSolvedPath), tables::kObjects, cam,
                       objectattr::kSolvedPath, 0);
        phase = MakePhaseForNode(scene, NewPhaseNode(scene, 5));
    }
    std::unique_ptr<Phase> phase;
};

TEST_F(PhaseFillTest, StoredPathFillsAsTheScenesPathDoes) {
    struct Case {
        int frames[3];
        HexKey keys[3];
    };
    const int linear = 0x3f;
    const Case cases[] = {
        // Straight lines between linear keys, x skipping the key that does not key it.
        {{10, 15, 20}, {Key(1, 10, linear), Key(5, 30, linear | 0x100), Key(3, 20, linear)}},
        // Natural spline keys.
        {{0, 10, 20}, {Key(0, 0, 0), Key(10, 10, 0), Key(0, 0, 0)}},
    };
    const ObjIndex c(cam);
    for (int n = 0; n < 2; ++n) {
        const Case& k = cases[n];
        phase->ClearPath(c);
        for (int i = 0; i < 3; ++i) phase->SetPathAt(c, k.frames[i], k.keys[i], 0);
        phase->InterpolatePath(c, 0, 0);
        EXPECT_EQ(scene.Count(tables::kObjects, cam, objectattr::kSolvedPath), 0) << n;  // the input is untouched

        HexKey e;
        for (int f = 0; f < kFrames; ++f) {
            ASSERT_EQ(phase->GetPathAt(c, f, e, 0), (f == k.frames[0] || f == k.frames[1] || f == k.frames[2]) ? 2 : 1)
                << n << " " << f;
            if (n == 0) {
                const int cf = std::clamp(f, 10, 20);
                EXPECT_NEAR(e.x, 1 + 0.2 * (cf - 10), 1e-12) << f;
                EXPECT_NEAR(e.y, cf <= 15 ? 10 + 4.0 * (cf - 10) : 30 - 2.0 * (cf - 15), 1e-12) << f;
            }
        }
        if (n == 1) {
            const double x[3] = {0, 10, 20}, v[3] = {0, 10, 0};
            double y2[3];
            SplineSetup(x, v, 3, y2);
            phase->GetPathAt(c, 5, e, 0);
            EXPECT_EQ(e.x, SplineEval(x, v, y2, 3, 5));
            EXPECT_NE(e.x, 5.0);
        }

        // The scene's own fill of the same keys gives the same entries, bit for bit.
        for (int i = 0; i < 3; ++i) scene.SetPathAt(cam, k.frames[i], k.keys[i], 0);
        scene.InterpolatePath(cam, 0, 0);
        ASSERT_EQ(scene.Count(tables::kObjects, cam, objectattr::kSolvedPath), kFrames);
        for (int f = 0; f < kFrames; ++f) {
            HexKey s;
            scene.GetPathAt(cam, f, s, 0);
            phase->GetPathAt(c, f, e, 0);
            EXPECT_FALSE(PathEntryDiffers(e, s)) << n << " " << f;
        }
        scene.DeleteAt(kFrames, tables::kObjects, cam, objectattr::kSolvedPath, 0);
    }
}

TEST_F(PhaseFillTest, KeylessAndMissingStoredPaths) {
    const ObjIndex c(cam);
    // Nothing stored: nothing to fill, nothing made.
    phase->InterpolatePath(c, 1, 0);
    EXPECT_FALSE(phase->HasPath(c, false));

    HexKey filled = Key(7, 7, 0);
    filled.status = 1;
    phase->SetPathAt(c, 3, filled, 0);
    phase->InterpolatePath(c, 0, 0);  // no keys, solved: unchanged
    HexKey e;
    EXPECT_EQ(phase->GetPathAt(c, 3, e, 0), 1);
    EXPECT_EQ(e.x, 7.0);
    EXPECT_EQ(phase->GetPathAt(c, kFrames - 1, e, 0), 0);

    phase->InterpolatePath(c, 1, 0);  // no keys, seed: zero poses of status 1 over the shot
    for (int f : {0, 3, kFrames - 1}) {
        EXPECT_EQ(phase->GetPathAt(c, f, e, 0), 1) << f;
        EXPECT_EQ(e.x, 0.0) << f;
        EXPECT_EQ(e.y, 0.0) << f;
    }
}

TEST_F(PhaseFillTest, FieldOfViewFillsAsTheScenesTrackDoes) {
    const ObjIndex c(cam);
    // Keys at 2 and 8 (linear: a corner there), then a spline through 8, 14 and 20.
    struct FovCase {
        int frame;
        double fov;
        int keyType;
    };
    const FovCase keys[] = {{2, 0.6, 0}, {8, 1.2, 1}, {14, 1.0, 0}, {20, 0.9, 0}};
    for (const FovCase& k : keys) {
        phase->SetSolvedFovAt(c, k.frame, k.fov, 2);
        phase->SetSolvedFovKey(c, k.frame, k.keyType);
    }
    EXPECT_EQ(phase->InterpolateFov(c), 0.0);
    EXPECT_FALSE(scene.HasSolvedFov(cam));

    double v = 0.0;
    for (int f : {0, 1}) {
        EXPECT_EQ(phase->GetSolvedFovAt(c, f, v), 1);
        EXPECT_EQ(v, 0.6);
    }
    EXPECT_EQ(phase->GetSolvedFovAt(c, 5, v), 1);
    EXPECT_NEAR(v, 0.9, 1e-12);
    const double x[3] = {8, 14, 20}, y[3] = {1.2, 1.0, 0.9};
    double y2[3];
    SplineSetup(x, y, 3, y2);
    EXPECT_EQ(phase->GetSolvedFovAt(c, 11, v), 1);
    EXPECT_EQ(v, SplineEval(x, y, y2, 3, 11));
    EXPECT_EQ(phase->GetSolvedFovAt(c, kFrames - 1, v), 1);
    EXPECT_EQ(v, 0.9);
    EXPECT_EQ(phase->GetSolvedFovAt(c, 8, v), 2);
    EXPECT_EQ(phase->GetSolvedFovKey(c, 8), 1);

    for (const FovCase& k : keys) {
        scene.SetSolvedFovAt(cam, k.frame, k.fov, 2);
        scene.SetSolvedFovKeyType(cam, k.frame, k.keyType);
    }
    scene.InterpolateFov(cam, 0);
    for (int f = 0; f < kFrames; ++f) {
        double s = 0.0;
        EXPECT_EQ(phase->GetSolvedFovAt(c, f, v), scene.GetSolvedFovAt(cam, f, s)) << f;
        EXPECT_EQ(v, s) << f;
    }
}

}  // namespace
