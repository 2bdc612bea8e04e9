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

// Gives each test a scene, a pass-through phase that reads it and a Cranker whose report takes the
// lens's log lines. A test sets up its shot in the scene before it constructs the CrankLens,
// because the expected values are those the scene holds at construction.
struct CrankLensTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    std::unique_ptr<Cranker> c;

    void SetUp() override {
        ObjectSceneTest::SetUp();
        c = std::make_unique<Cranker>(&phase, &stop);
    }
    void TearDown() override {
        // The Cranker goes before the base class tears down, as it was given the phase that points
        // to the scene.
        c.reset();
        ObjectSceneTest::TearDown();
    }
    // Makes a camera whose shot runs over frames 0 to frames - 1 and returns its object number.
    // The end frame is inclusive, hence the - 1. lensMode is the scene's raw number; 3, for
    // example, reads back as LensMode::Guess.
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
    // With decimation 2, skipping frame 4 drops it without a neighbour taking its place, while
    // skipping frame 5 changes nothing because it was not a solver frame. Decimations 0 and -3 act
    // as 1 and are reported.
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
        // The report is shared by the cases, so a message from an earlier case would spoil the
        // count below.
        c->report.logLines.clear();
        CrankLens lens(phase, c->report, cam);
        EXPECT_EQ(lens.realFrame, k.frames) << k.decimate << " " << k.skipped;
        EXPECT_EQ(lens.nframe, int(k.frames.size()));
        EXPECT_EQ(lens.decimate, k.logged ? 1 : k.decimate);
        StrBuf name;
        scene.Objects().GetName(name, cam);
        if (k.logged) {
            ASSERT_EQ(c->report.logLines.size(), 1u);
            EXPECT_EQ(c->report.logLines[0],
                      std::string(name.CStr()) + ": decimation " + std::to_string(k.decimate) + " treated as 1");
        } else {
            EXPECT_TRUE(c->report.logLines.empty());
        }
    }
}

TEST_F(CrankLensTest, FrameIndexFindsOnlySolverFrames) {
    const int cam = Camera(10, 1);
    scene.SetI(2, tables::kShots, Shot(cam), shotattr::kDecimate);
    CrankLens lens(phase, c->report, cam);
    // The inverse of realFrame, which is 0, 2, 4, 6, 8 here: frame 6 is entry 3. Decimated frames
    // give -1, as do frames outside the shot.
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
        CrankLens lens(phase, c->report, known);
        EXPECT_EQ(lens.lensValid[0], 1);
        // The ratio is 1 / tan(fov / 2), so a field of view of 1.0 gives about 1.83. The common
        // factor gscl stays 1, and the frame's own ratio carries the whole focal length.
        EXPECT_DOUBLE_EQ(lens.sclrat[0], 1.0 / std::tan(0.5));
        EXPECT_DOUBLE_EQ(lens.sclrat[1], 1.0 / std::tan(0.6));
        EXPECT_EQ(lens.gscl, 1.0);
    }
    // Guess without a seed field of view: 1 / tan(pi / 8); Fixed leaves ratio 1, none valid.
    const int guess = Camera(4, 3);
    {
        CrankLens lens(phase, c->report, guess);
        EXPECT_EQ(lens.lens_mode, LensMode::Guess);
        // This is a 45 degree field of view, about 2.414. The start goes into guess, while the
        // per-frame ratios stay 1 and no frame is valid.
        EXPECT_DOUBLE_EQ(lens.guess, 1.0 / std::tan(M_PI / 8.0));
        EXPECT_EQ(lens.anyLensValid, 0);
        for (double r : lens.sclrat) EXPECT_EQ(r, 1.0);
    }
}

TEST_F(CrankLensTest, KnownLensWithoutSeedFovAtAFrameLeavesItInvalid) {
    const int cam = Camera(3, 0);
    scene.SetSeedFovAt(cam, 0, 1.0, 1);
    // The value equals its neighbours'; the last argument, 0, is what makes the frame invalid.
    scene.SetSeedFovAt(cam, 1, 1.0, 0);
    scene.SetSeedFovAt(cam, 2, 1.0, 1);
    CrankLens lens(phase, c->report, cam);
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
    CrankLens lens(phase, c->report, cam);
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
    CrankLens plain(phase, c->report, flat);
    ASSERT_EQ(plain.advLensType, 1);
    // Each set flag counts 1, so a sum of 7 means that these seven are set. find_rolling is left
    // out of the sum.
    EXPECT_EQ(plain.find_quadratic + plain.find_cubic + plain.find_quartic + plain.find_center +
                  plain.find_eccentricity + plain.find_squashslope + plain.find_squashfov,
              7);
}

TEST_F(CrankLensTest, KeyedTermInterpolatesBetweenItsKeys) {
    const int cam = Camera(30, 1);
    Keyed(cam, int(ParamMode::Keys), {{10, 0.1}, {20, 0.3}});
    CrankLens lens(phase, c->report, cam);
    ASSERT_EQ(lens.nparam, 8);
    const LensParam& p = lens.params[0];
    ASSERT_EQ(p.advmode, ParamMode::Keys);
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].rfrm, 10);
    EXPECT_EQ(p.keys[1].rfrm, 20);
    EXPECT_EQ(p.tween[15].pkidx, 0);
    // Frame 15 lies (15 - 10) / (20 - 10) = 0.5 of the way from key 0 to key 1, giving 0.1 + 0.5 *
    // 0.2 = 0.2. Frames before the first key or after the last take that key's value unchanged.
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
    CrankLens single(phase, c->report, one);
    EXPECT_EQ(single.params[0].advmode, ParamMode::OneValue);
    EXPECT_TRUE(single.params[0].tween.empty());
    // Frame 7 is not the key's frame 4, yet it makes the key solvable, since the one value serves
    // the entire shot.
    single.SetLensValid(7, 1);
    EXPECT_EQ(single.params[0].keys[0].valid, 1);
    EXPECT_EQ(single.params[0].AssignColumns(3), 4);
    EXPECT_EQ(single.params[0].keys[0].pgcol, 3);
}

TEST_F(CrankLensTest, KeysBecomeSolvableAsFramesAreEstablished) {
    const int cam = Camera(101, 1);
    Keyed(cam, int(ParamMode::Keys), {{0, 0.0}, {100, 1.0}});
    {
        CrankLens lens(phase, c->report, cam);
        const LensParam& p = lens.params[0];
        // Frame 10 is 0.1 of the way between the keys and makes the nearer key 0 solvable. The far
        // key needs more: frames 20 and 30 do not suffice, as they are neither past 0.55 nor
        // enough in number.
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
        CrankLens lens(phase, c->report, cam);
        lens.SetLensValid(10, 1);
        // At 0.56 of the interval this second frame is enough, without waiting for four.
        lens.SetLensValid(56, 1);  // beyond 55 % of the interval
        EXPECT_EQ(lens.params[0].keys[1].valid, 1);
    }
    {
        // A frame on a key frame makes that key solvable at once; from neither key, the nearer.
        CrankLens lens(phase, c->report, cam);
        lens.SetLensValid(100, 1);
        EXPECT_EQ(lens.params[0].keys[1].valid, 1);
        EXPECT_EQ(lens.params[0].keys[0].valid, 0);
        // At 0.6 of the interval the frame is too far from key 0, which stays unsolvable although
        // two frames are now established.
        lens.SetLensValid(60, 1);
        EXPECT_EQ(lens.params[0].keys[0].valid, 0);
        lens.SetLensValid(30, 1);  // f < 0.45
        EXPECT_EQ(lens.params[0].keys[0].valid, 1);
    }
}

TEST_F(CrankLensTest, PerFrameTermsCarryTheLastEstablishedValue) {
    const int cam = Camera(6, 1);
    Keyed(cam, int(ParamMode::PerFrame), {{0, 0.1}, {5, 0.6}});
    CrankLens lens(phase, c->report, cam);
    LensParam& p = lens.params[0];
    ASSERT_EQ(p.anim.size(), 6u);
    EXPECT_EQ(lens.nPerFrame, 1);
    EXPECT_EQ(lens.perFrameTerms, std::vector<int>{0});
    EXPECT_EQ(p.frameCol, 0);
    EXPECT_NEAR(p.ValueAt(0), 0.1, 1e-12);
    EXPECT_NEAR(p.ValueAt(5), 0.6, 1e-12);
    lens.SetLensValid(1, 1);
    EXPECT_NEAR(p.ValueAt(1), phase.GetLensParamAtFrame(0, cam, 1), 1e-12);
    // Moves frame 1 off its channel value before frame 4 is established, so the equality below
    // shows that the solved value is carried over and the channel is not read again.
    p.AddToFrame(1, 0.5);
    lens.SetLensValid(4, 1);
    EXPECT_EQ(p.ValueAt(4), p.ValueAt(1));
    EXPECT_EQ(p.anim[4].valid, 1);
    // Frames passed over are not filled in: frame 2 lies between the two established ones and
    // stays invalid.
    EXPECT_EQ(p.anim[2].valid, 0);
}

TEST_F(CrankLensTest, DrivenTermStaysAtItsChannelWithoutColumns) {
    const int cam = Camera(10, 1);
    Keyed(cam, int(ParamMode::Driven), {{0, 0.2}, {9, 0.4}});
    CrankLens lens(phase, c->report, cam);
    ASSERT_NE(lens.driverParam, nullptr);
    EXPECT_EQ(lens.nDriven, 1);
    EXPECT_EQ(lens.params[0].driver, lens.driverParam);
    EXPECT_EQ(lens.driverParam->drivenCount, 1);
    // Without keys the driver has no value to give, so the driven term keeps to its own channel.
    // AssignColumns then returns its argument unchanged for both, even with each frame
    // established.
    EXPECT_TRUE(lens.driverParam->keys.empty());
    for (int j = 0; j < 10; ++j) lens.SetLensValid(j, 1);
    EXPECT_EQ(lens.params[0].AssignColumns(0), 0);
    EXPECT_EQ(lens.driverParam->AssignColumns(0), 0);
    for (int j = 0; j < 10; ++j) {
        EXPECT_NEAR(lens.params[0].ValueAt(j), phase.GetLensParamAtFrame(0, cam, j), 1e-12) << j;
        EXPECT_TRUE(std::isfinite(lens.params[0].ValueAt(j)));
    }
}

TEST_F(CrankLensTest, DrivenTermFollowsItsCurveOnceTheDriverHasValues) {
    const int cam = Camera(10, 1);
    Keyed(cam, int(ParamMode::Driven), {{0, 0.2}, {9, 0.4}});
    CrankLens lens(phase, c->report, cam);
    LensParam& p = lens.params[0];
    LensParam& d = *lens.driverParam;
    // The two keys become the curve points (0, 0.2) and (1, 0.4), a line of slope 0.2 in the
    // driver's value.
    EXPECT_EQ(p.driven_x, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(p.driven_y, (std::vector<double>{0.2, 0.4}));
    // The driver runs from 0.25 to 0.75 over the shot; two curve points make the curve a line.
    d.keys = {LensParamKey{0.25, 0.25, 0, 1, 0, 0}, LensParamKey{0.75, 0.75, 9, 1, 1, 0}};
    d.tween.resize(10);
    for (int j = 0; j < 10; ++j) d.tween[j] = {0, j / 9.0};
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(p.ValueAt(j), 0.2 + 0.2 * (0.25 + 0.5 * j / 9.0), 1e-12) << j;
    // d value / d driver is 0.2, split between the driver's keys by the frame's place.
    double D[2 * 23] = {};
    D[0] = 1.0;
    D[23] = 2.0;
    DMatrix T;
    T.Reshape(2, 2);
    // Frame 3 is a third of the way from frame 0 to frame 9, so key 0 gets 2/3 of the slope and
    // key 1 gets 1/3. The first row is 1.0 * 0.2 * 2/3 and 1.0 * 0.2 / 3, and the second, with
    // derivative 2.0, is twice that.
    lens.AddParamDerivatives(3, D, 23, T);
    EXPECT_NEAR(T.data[0], 0.2 * 2 / 3, 1e-12);
    EXPECT_NEAR(T.data[1], 0.2 / 3, 1e-12);
    EXPECT_NEAR(T.data[2], 0.4 * 2 / 3, 1e-12);
    EXPECT_NEAR(T.data[3], 0.4 / 3, 1e-12);
}

TEST_F(CrankLensTest, DerivativesGoToTheKeysAndFramesOfEachTerm) {
    const int cam = Camera(30, 1);
    scene.SetLensKind(cam, kKind);
    const struct {
        int mode;
        std::vector<std::pair<int, double>> keys;
    } terms[] = {
        {int(ParamMode::OneValue), {{0, 0.1}}},
        {int(ParamMode::Keys), {{10, 0.1}, {20, 0.3}}},
        {int(ParamMode::PerFrame), {{0, 0.1}}},
        {int(ParamMode::Known), {{0, 0.1}}},
    };
    for (int i = 0; i < 4; ++i) {
        scene.ClearLensCoefKeys(cam, i);
        for (auto [f, v] : terms[i].keys) scene.SetLensCoefKey(cam, i, f, v);
        scene.SetLensParamFlag(i, cam, terms[i].mode);
    }
    CrankLens lens(phase, c->report, cam);
    // Frames must be established before columns are handed out, since a key that is not valid gets
    // none. Frames 10 and 20 fall on the two keys, which with the single value makes three
    // columns.
    lens.SetLensValid(10, 1);
    lens.SetLensValid(20, 1);
    int b = 0;
    for (LensParam& p : lens.params) b = p.AssignColumns(b);
    ASSERT_EQ(b, 3);
    double D[2 * 23] = {};
    for (int i = 0; i < 8; ++i) D[i] = i + 1, D[23 + i] = 10 * (i + 1);
    DMatrix T, F;
    T.Reshape(2, 3);
    F.Reshape(2, 1);
    // Column 0 is coefficient 0's derivative, 1. Coefficient 1's derivative, 2, is shared by its
    // keys: 1 and 1 at frame 15, whole to the first at 10, and whole to the second at 20 and past
    // it at 25.
    const struct {
        int frame;
        double row0[3];
    } cases[] = {{15, {1, 1, 1}}, {10, {1, 2, 0}}, {20, {1, 0, 2}}, {25, {1, 0, 2}}};
    for (const auto& k : cases) {
        T.data[0] = 99.0;  // cleared first
        lens.AddParamDerivatives(k.frame, D, 23, T);
        for (int col = 0; col < 3; ++col) {
            EXPECT_DOUBLE_EQ(T.data[col], k.row0[col]) << k.frame << " " << col;
            EXPECT_DOUBLE_EQ(T.data[3 + col], 10 * k.row0[col]) << k.frame << " " << col;
        }
        // Takes the per-frame term alone, coefficient 2 with derivatives 3 and 30. F is not
        // cleared between the frames and still holds 3, so the call sets its result and does not
        // add to it.
        lens.AddFrameParamDerivatives(k.frame, D, 23, F);
        EXPECT_EQ(F.data[0], 3.0);
        EXPECT_EQ(F.data[1], 30.0);
    }
}

// Adds one stereo camera object that Pair attaches to a lens by address. A second Pair changes the
// object the first lens still points to, so the first lens has to be checked before that.
struct StereoLensTest : CrankLensTest {
    CrankObj eye;
    int cam = -1;
    void Pair(CrankLens& lens) {
        eye.object = cam;
        eye.stereo = 1;
        eye.otherEye = cam + 1;
        lens.subobjects = {&eye};
        lens.stereoLens = 1;
    }
};

TEST_F(StereoLensTest, SetupReadsModesTargetsWeightsAndRuns) {
    cam = Camera(10, 1);
    const int s = Shot(cam);
    scene.SetI(2, tables::kShots, s, shotattr::kStereoRigMode);
    scene.SetI(1, tables::kShots, s, shotattr::kStereoParamMode0 + 0);  // distance Known
    scene.SetI(3, tables::kShots, s, shotattr::kStereoParamMode0 + 3);  // vergence Varying
    scene.SetStereoParamValueAt(0, s, 0, 0.06);
    scene.SetStereoParamValueAt(0, s, 9, 0.07);
    scene.SetStereoParamAuxAt(0, s, 0, 80.0);
    // The arguments after the shot are the frame, the new bits and the mask of bits to change. Bit
    // 64 goes on at frame 2 and off at 5, giving the run 2 to 5 with its end excluded. Bit 128
    // goes on at 7 and lasts to the end of the shot, giving 7 to 10.
    scene.SetStereoFrameFlags(s, 2, 64, 64);
    scene.SetStereoFrameFlags(s, 5, 0, 64);
    scene.SetStereoFrameFlags(s, 7, 128, 128);
    scene.SetAttr50(cam, 60.0);
    CrankLens lens(phase, c->report, cam);
    Pair(lens);
    // Pair has to come first: the members and partners checked below are eye's object and
    // otherEye.
    lens.StereoSetup(phase);
    EXPECT_EQ(lens.sterDominance, 2);
    EXPECT_EQ(lens.stereoMembers, std::vector<int>{cam});
    EXPECT_EQ(lens.stereoPartners, std::vector<int>{cam + 1});
    // The attribute 60 reads as weight 1, and the 80 stored for parameter 0 reads as weight 10
    // below.
    EXPECT_DOUBLE_EQ(lens.identiWeight, 1.0);
    EXPECT_EQ(lens.sterConstraint, 1);
    EXPECT_EQ(lens.stereoParamModes[0], 1);
    EXPECT_EQ(lens.stereoParamModes[3], 3);
    ASSERT_EQ(lens.stereoTarget[0].size(), 10u);
    EXPECT_NEAR(lens.stereoTarget[0][9], 0.07, 1e-12);
    // Parameter 1 was left As-Is and gets neither targets nor weights. Parameter 3, set to
    // Varying, gets targets although the test stored no value for it.
    EXPECT_TRUE(lens.stereoTarget[1].empty());
    EXPECT_TRUE(lens.stereoWeight[1].empty());
    EXPECT_EQ(lens.stereoTarget[3].size(), 10u);
    EXPECT_NEAR(lens.stereoWeight[0][4], 10.0, 1e-9);
    EXPECT_NEAR(lens.sterIODnorm, 0.07, 1e-12);
    EXPECT_EQ(lens.sterAxisLockNet & 0xc0, 0xc0);
    ASSERT_EQ(lens.iodRuns.size(), 1u);
    EXPECT_EQ(lens.iodRuns[0].first, 2);
    EXPECT_EQ(lens.iodRuns[0].end, 5);
    ASSERT_EQ(lens.vergenceRuns.size(), 1u);
    EXPECT_EQ(lens.vergenceRuns[0].first, 7);
    EXPECT_EQ(lens.vergenceRuns[0].end, 10);
    EXPECT_EQ(lens.iodRunOf, (std::vector<int>{-1, -1, 0, 0, 0, -1, -1, -1, -1, -1}));
    EXPECT_EQ(lens.vergenceRunOf[8], 0);

    // All six As-Is and no tie of the fields of view: no constraint.
    const int plain = Camera(10, 1);
    CrankLens other(phase, c->report, plain);
    cam = plain;
    Pair(other);
    other.StereoSetup(phase);
    // Without a constraint the members are still listed, and the norm is 1.
    EXPECT_EQ(other.sterConstraint, 0);
    EXPECT_EQ(other.stereoMembers, std::vector<int>{plain});
    EXPECT_DOUBLE_EQ(other.sterIODnorm, 1.0);
}

}  // namespace
