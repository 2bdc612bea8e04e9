// The camera lens block and its lens parameters read through a pass-through phase: solver
// frames after decimation and skipping, the focal start of each lens mode, 360-degree shots,
// and keys that become solvable as frames are established.
#include "solver/cranklens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "phases/passthruphase.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"

namespace {

constexpr int kKind = 2;  // a lens kind with eight coefficients

struct CrankLensTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    std::unique_ptr<Cranker> c;

    void SetUp() override {
        ObjectSceneTest::SetUp();
        c = std::make_unique<Cranker>(&phase, &stop);
    }
    void TearDown() override {
        c.reset();
        ObjectSceneTest::TearDown();
    }
    int Camera(int frames, int lensMode) {
        const int cam = NewCamera();
        const int shot = scene.GetShot(cam);
        scene.SetSourceFrameCount(shot, frames);
        scene.SetEndFrame(shot, frames - 1);
        scene.SetLensMode(cam, lensMode);
        return cam;
    }
    int Shot(int cam) { return scene.GetShot(cam); }
    // An advanced lens whose coefficient 0 has the mode and keys (frame, value).
    void Keyed(int cam, int mode, const std::vector<std::pair<int, double>>& keys) {
        scene.SetLensKind(cam, kKind);
        scene.ClearLensCoefKeys(cam, 0);
        for (auto [f, v] : keys) scene.SetLensCoefKey(cam, 0, f, v);
        scene.SetLensParamFlag(0, cam, mode);
    }
};

TEST_F(CrankLensTest, SolverFramesFollowDecimationAndSkips) {
    const struct {
        int decimate;
        int skipped;  // -1 none
        std::vector<int> frames;
        bool logged;
    } cases[] = {
        {2, -1, {0, 2, 4, 6, 8}, false},
        {2, 4, {0, 2, 6, 8}, false},
        {2, 5, {0, 2, 4, 6, 8}, false},
        {1, 3, {0, 1, 2, 4, 5, 6, 7, 8, 9}, false},
        {0, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
        {-3, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
    };
    for (const auto& k : cases) {
        const int cam = Camera(10, 1);
        scene.SetI(k.decimate, tables::kShots, Shot(cam), shotattr::kDecimate);
        if (k.skipped >= 0) scene.SetFrameSkipped(Shot(cam), k.skipped, 1);
        c->logLines.clear();
        CrankLens lens(phase, *c, cam);
        EXPECT_EQ(lens.realFrame, k.frames) << k.decimate << " " << k.skipped;
        EXPECT_EQ(lens.nframe, int(k.frames.size()));
        EXPECT_EQ(lens.decimate, k.logged ? 1 : k.decimate);
        StrBuf name;
        scene.ObjectAccess::GetName(name, cam);
        if (k.logged) {
            ASSERT_EQ(c->logLines.size(), 1u);
            EXPECT_EQ(c->logLines[0],
                      std::string(name.CStr()) + ": decimation " + std::to_string(k.decimate) + " treated as 1");
        } else {
            EXPECT_TRUE(c->logLines.empty());
        }
    }
}

TEST_F(CrankLensTest, FrameIndexFindsOnlySolverFrames) {
    const int cam = Camera(10, 1);
    scene.SetI(2, tables::kShots, Shot(cam), shotattr::kDecimate);
    CrankLens lens(phase, *c, cam);
    const int want[] = {0, -1, 1, -1, 2, -1, 3, -1, 4, -1};
    for (int f = 0; f < 10; ++f) EXPECT_EQ(lens.FrameIndex(f), want[f]) << f;
    EXPECT_EQ(lens.FrameIndex(-1), -1);
    EXPECT_EQ(lens.FrameIndex(10), -1);
}

TEST_F(CrankLensTest, FocalStartOfEachLensMode) {
    // Known: the seed field of view where there is one, invalid with ratio 1 elsewhere.
    const int known = Camera(4, 0);
    scene.SetSeedFovAt(known, 0, 1.0, 1);
    scene.SetSeedFovAt(known, 1, 1.2, 1);
    {
        CrankLens lens(phase, *c, known);
        EXPECT_EQ(lens.lensValid[0], 1);
        EXPECT_DOUBLE_EQ(lens.sclrat[0], 1.0 / std::tan(0.5));
        EXPECT_DOUBLE_EQ(lens.sclrat[1], 1.0 / std::tan(0.6));
        EXPECT_EQ(lens.gscl, 1.0);
    }
    // Guess without a seed field of view: 1 / tan(pi / 8); Fixed leaves ratio 1, none valid.
    const int guess = Camera(4, 3);
    {
        CrankLens lens(phase, *c, guess);
        EXPECT_EQ(lens.lens_mode, LensMode::Guess);
        EXPECT_DOUBLE_EQ(lens.guess, 1.0 / std::tan(M_PI / 8.0));
        EXPECT_EQ(lens.anyLensValid, 0);
        for (double r : lens.sclrat) EXPECT_EQ(r, 1.0);
    }
}

TEST_F(CrankLensTest, KnownLensWithoutSeedFovAtAFrameLeavesItInvalid) {
    const int cam = Camera(3, 0);
    scene.SetSeedFovAt(cam, 0, 1.0, 1);
    scene.SetSeedFovAt(cam, 1, 1.0, 0);
    scene.SetSeedFovAt(cam, 2, 1.0, 1);
    CrankLens lens(phase, *c, cam);
    EXPECT_EQ(lens.anyLensValid, 2);
    EXPECT_EQ(lens.lensValid, (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_EQ(lens.sclrat[1], 1.0);
    EXPECT_DOUBLE_EQ(lens.sclrat[2], 1.0 / std::tan(0.5));
}

TEST_F(CrankLensTest, A360ShotIsKnownWithoutLensFlags) {
    const int cam = Camera(3, 1);
    scene.SetLensKind(cam, 1);
    scene.SetLensFlags(cam, 0xff);
    scene.SetI(1, tables::kShots, Shot(cam), shotattr::kVRFlags);
    CrankLens lens(phase, *c, cam);
    EXPECT_EQ(lens.isVR, 1);
    EXPECT_EQ(lens.lens_mode, LensMode::Known);
    EXPECT_EQ(lens.original_lens_mode, LensMode::Known);
    const int found[] = {lens.find_quadratic,    lens.find_cubic,       lens.find_quartic,   lens.find_center,
                         lens.find_eccentricity, lens.find_squashslope, lens.find_squashfov, lens.find_rolling};
    for (int f : found) EXPECT_EQ(f, 0);

    // The same flags on a perspective shot are read bit by bit.
    const int flat = Camera(3, 1);
    scene.SetLensKind(flat, 1);
    scene.SetLensFlags(flat, 0xff);
    CrankLens plain(phase, *c, flat);
    ASSERT_EQ(plain.advLensType, 1);
    EXPECT_EQ(plain.find_quadratic + plain.find_cubic + plain.find_quartic + plain.find_center +
                  plain.find_eccentricity + plain.find_squashslope + plain.find_squashfov,
              7);
}

TEST_F(CrankLensTest, KeyedTermInterpolatesBetweenItsKeys) {
    const int cam = Camera(30, 1);
    Keyed(cam, int(ParamMode::Keys), {{10, 0.1}, {20, 0.3}});
    CrankLens lens(phase, *c, cam);
    ASSERT_EQ(lens.nparam, 8);
    const LensParam& p = lens.params[0];
    ASSERT_EQ(p.advmode, ParamMode::Keys);
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].rfrm, 10);
    EXPECT_EQ(p.keys[1].rfrm, 20);
    EXPECT_EQ(p.tween[15].pkidx, 0);
    EXPECT_DOUBLE_EQ(p.tween[15].nfactor, 0.5);
    EXPECT_NEAR(p.ValueAt(15), 0.2, 1e-12);
    EXPECT_NEAR(p.ValueAt(3), 0.1, 1e-12);
    EXPECT_NEAR(p.ValueAt(10), 0.1, 1e-12);
    EXPECT_NEAR(p.ValueAt(20), 0.3, 1e-12);
    EXPECT_NEAR(p.ValueAt(29), 0.3, 1e-12);
    EXPECT_EQ(lens.hasAnimatedDistortion, 1);

    // One key: a single solved value, at once solvable when a frame is established.
    const int one = Camera(10, 1);
    Keyed(one, int(ParamMode::Keys), {{4, 0.25}});
    CrankLens single(phase, *c, one);
    EXPECT_EQ(single.params[0].advmode, ParamMode::OneValue);
    EXPECT_TRUE(single.params[0].tween.empty());
    single.SetLensValid(7, 1);
    EXPECT_EQ(single.params[0].keys[0].valid, 1);
    EXPECT_EQ(single.params[0].AssignColumns(3), 4);
    EXPECT_EQ(single.params[0].keys[0].pgcol, 3);
}

TEST_F(CrankLensTest, KeysBecomeSolvableAsFramesAreEstablished) {
    const int cam = Camera(101, 1);
    Keyed(cam, int(ParamMode::Keys), {{0, 0.0}, {100, 1.0}});
    {
        CrankLens lens(phase, *c, cam);
        const LensParam& p = lens.params[0];
        lens.SetLensValid(10, 1);
        EXPECT_EQ(p.keys[0].valid, 1);
        EXPECT_EQ(p.keys[1].valid, 0);
        lens.SetLensValid(20, 1);
        lens.SetLensValid(30, 1);
        EXPECT_EQ(p.keys[1].valid, 0);
        lens.SetLensValid(40, 1);  // the fourth established frame between them
        EXPECT_EQ(p.keys[1].valid, 1);
        EXPECT_EQ(lens.anyLensValid, 4);
    }
    {
        CrankLens lens(phase, *c, cam);
        lens.SetLensValid(10, 1);
        lens.SetLensValid(56, 1);  // beyond 55 % of the interval
        EXPECT_EQ(lens.params[0].keys[1].valid, 1);
    }
    {
        // A frame on a key frame makes that key solvable at once; from neither key, the nearer.
        CrankLens lens(phase, *c, cam);
        lens.SetLensValid(100, 1);
        EXPECT_EQ(lens.params[0].keys[1].valid, 1);
        EXPECT_EQ(lens.params[0].keys[0].valid, 0);
        lens.SetLensValid(60, 1);
        EXPECT_EQ(lens.params[0].keys[0].valid, 0);
        lens.SetLensValid(30, 1);  // f < 0.45
        EXPECT_EQ(lens.params[0].keys[0].valid, 1);
    }
}

TEST_F(CrankLensTest, PerFrameTermsCarryTheLastEstablishedValue) {
    const int cam = Camera(6, 1);
    Keyed(cam, int(ParamMode::PerFrame), {{0, 0.1}, {5, 0.6}});
    CrankLens lens(phase, *c, cam);
    LensParam& p = lens.params[0];
    ASSERT_EQ(p.anim.size(), 6u);
    EXPECT_EQ(lens.nPerFrame, 1);
    EXPECT_EQ(lens.perFrameTerms, std::vector<int>{0});
    EXPECT_EQ(p.frameCol, 0);
    EXPECT_NEAR(p.ValueAt(0), 0.1, 1e-12);
    EXPECT_NEAR(p.ValueAt(5), 0.6, 1e-12);
    lens.SetLensValid(1, 1);
    EXPECT_NEAR(p.ValueAt(1), phase.GetLensParamAt(0, cam, 1), 1e-12);
    p.AddToFrame(1, 0.5);
    lens.SetLensValid(4, 1);
    EXPECT_EQ(p.ValueAt(4), p.ValueAt(1));
    EXPECT_EQ(p.anim[4].valid, 1);
    EXPECT_EQ(p.anim[2].valid, 0);
}

TEST_F(CrankLensTest, DrivenTermStaysAtItsChannelWithoutColumns) {
    const int cam = Camera(10, 1);
    Keyed(cam, int(ParamMode::Driven), {{0, 0.2}, {9, 0.4}});
    CrankLens lens(phase, *c, cam);
    ASSERT_NE(lens.driverParam, nullptr);
    EXPECT_EQ(lens.nDriven, 1);
    EXPECT_EQ(lens.params[0].driver, lens.driverParam);
    EXPECT_EQ(lens.driverParam->drivenCount, 1);
    EXPECT_TRUE(lens.driverParam->keys.empty());
    for (int j = 0; j < 10; ++j) lens.SetLensValid(j, 1);
    EXPECT_EQ(lens.params[0].AssignColumns(0), 0);
    EXPECT_EQ(lens.driverParam->AssignColumns(0), 0);
    for (int j = 0; j < 10; ++j) {
        EXPECT_NEAR(lens.params[0].ValueAt(j), phase.GetLensParamAt(0, cam, j), 1e-12) << j;
        EXPECT_TRUE(std::isfinite(lens.params[0].ValueAt(j)));
    }
}

}  // namespace
