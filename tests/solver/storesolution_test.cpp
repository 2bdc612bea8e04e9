// Storing a solve's results through a pass-through phase over a synthetic shot.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "phases/passthruphase.h"
#include "scene/objecttypes.h"
#include "settings/prefs.h"
#include "solver/cranker.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

// Checks what Cranker::StoreSolution writes into the scene, by planting solver results by hand
// instead of running a solve. A test builds a synthetic shot, constructs a Cranker over it,
// overwrites poses, lens values or tracker outcomes in the Cranker's problem, and stores. The
// results are then read back from the scene or the phase, from the problem's tracker lists and
// from the report's log lines. Table-driven tests rebuild scene and Cranker for each row, so no
// row sees what an earlier one stored. One test calls UnsolvedFrames instead, which turns the
// camera's validity flags into text.
constexpr double kDeg = std::numbers::pi / 180.0;

// The Cranker is handed pointers to phase and stop. Members are destroyed in reverse order, so
// declaring c last makes it go before the two things it points to.
struct StoreSolutionTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};
    synthscene::Truth truth;
    std::unique_ptr<Cranker> c;

    // A shot of `frames` frames whose camera refines (its default frame is the identity).
    CrankObj& Build(int frames, int trackers = 4) {
        synthscene::Spec spec;
        spec.frames = frames;
        spec.trackers = trackers;
        truth = synthscene::Build(scene, spec);
        // The shot must already be in the scene here: Camera() indexes problem.objects on the very
        // next line.
        c = std::make_unique<Cranker>(&phase, &stop);
        CrankObj& o = Camera();
        o.seed_mode = SolveMode::Refine;
        // Marks every frame as solved; tests that need unsolved frames clear single entries
        // afterwards.
        o.camValid.assign(size_t(o.nframe), 1);
        return o;
    }
    // The scene's object number doubles as the index into problem.objects. The reference dies with
    // the Cranker, so it has to be fetched again after each Rebuild.
    CrankObj& Camera() { return *c->problem.objects[size_t(truth.camera)]; }
    // Repeats the fixture's teardown and setup inside one test. The old Cranker lives on until
    // Build replaces it, and its log and tracker lists go with it.
    void Rebuild(int frames, int trackers = 4) {
        TearDown();
        SetUp();
        Build(frames, trackers);
    }
    // Compares whole lines, so the asterisks, the count and the final full stop are all part of
    // what a test expects.
    bool Logged(const std::string& line) const {
        for (const auto& l : c->report.logLines)
            if (l == line) return true;
        return false;
    }
};

TEST_F(StoreSolutionTest, TrackersAreStoredByTheirOutcome) {
    // The one problem list that should hold the tracker afterwards; None means that all three stay
    // empty.
    enum class List { None, Far, Zwt, Unsolved };
    // The first two rows bracket the distance limit: 999 world sizes is stored, exactly 1000 is
    // refused and the tracker counts as unsolved.
    const struct {
        const char* name;
        double distance;  // of the solved position, in world sizes
        // isFar is the solve's result, while askedFar and solvedFarBefore are scene flags set
        // before the store. A tracker counts as converted when isFar is set and neither scene flag
        // is; that puts it on the far list and cuts its weight.
        bool valid, isFar, askedFar, solvedFarBefore, disable;
        // For disabled trackers, 2 makes them ZWT while 0 and 1 leave them unsolved. The last row
        // shows that 2 does nothing for a tracker that is invalid without being disabled.
        int noFarConvert;
        int status;     // scene solve status afterwards
        double weight;  // weight key afterwards (1 before)
        List list;
    } cases[] = {
        {"inside", 999.0, true, false, false, false, false, 0, 1, 1.0, List::None},
        {"at 1000 world sizes", 1000.0, true, false, false, false, false, 0, 0, 1.0, List::Unsolved},
        {"converted to far", 2.0, true, true, false, false, false, 0, 1, 0.25, List::Far},
        {"asked to be far", 2.0, true, true, true, false, false, 0, 1, 1.0, List::None},
        {"far from an earlier solve", 2.0, true, true, false, true, false, 0, 1, 1.0, List::None},
        {"disabled, make ZWT", 2.0, false, false, false, false, true, 2, 0, 1.0, List::Zwt},
        {"disabled, allow", 2.0, false, false, false, false, true, 0, 0, 1.0, List::Unsolved},
        {"disabled, prohibit", 2.0, false, false, false, false, true, 1, 0, 1.0, List::Unsolved},
        {"invalid", 2.0, false, false, false, false, false, 2, 0, 1.0, List::Unsolved},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rebuild(4, 1);
        CrankObj& o = Camera();
        // With a single tracker, each list is either empty or exactly {T}, and the log messages
        // must say 1.
        ASSERT_EQ(o.np(), 1);
        TrackerEntry& t = *o.trackers[0];
        const int T = t.tracker;
        scene.SetWeightKey(T, 1, 1.0);
        scene.SetFar(T, tc.askedFar);
        scene.SetSolvedFar(T, tc.solvedFarBefore);
        // Zeroes the stored position and status, so a tracker that is refused can be recognised by
        // zeros that are still there.
        scene.SetSolution(T, Vec3{0.0, 0.0, 0.0}, 0);
        const double r = tc.distance * o.wld_scale;
        // (0.6, 0, 0.8) has length 1, since 0.36 + 0.64 = 1, so the point lies r from the origin.
        t.pos.data[0] = 0.6 * r;
        t.pos.data[1] = 0.0;
        t.pos.data[2] = 0.8 * r;
        t.valid = tc.valid;
        t.isFar = tc.isFar;
        t.disable = tc.disable;
        t.err = 0.5;
        o.no_far_convert = tc.noFarConvert;
        c->StoreSolution();

        EXPECT_EQ(scene.GetSolveStatus(T), tc.status);
        EXPECT_DOUBLE_EQ(scene.GetWeightAtFrame(T, 1), tc.weight);
        EXPECT_EQ(scene.GetZwt(T) != 0, tc.list == List::Zwt);
        EXPECT_EQ(c->problem.far_converts, tc.list == List::Far ? std::vector<int>{T} : std::vector<int>{});
        EXPECT_EQ(c->problem.madezwt, tc.list == List::Zwt ? std::vector<int>{T} : std::vector<int>{});
        EXPECT_EQ(c->problem.unsolved, tc.list == List::Unsolved ? std::vector<int>{T} : std::vector<int>{});
        EXPECT_EQ(Logged("**** Changed 1 trackers to 'far' with reduced weight. ****"), tc.list == List::Far);
        EXPECT_EQ(Logged("**** Made 1 trackers ZWT. ****"), tc.list == List::Zwt);
        Vec3 p;
        scene.GetSolvedPos(p, T);
        if (tc.status == 1) {
            EXPECT_EQ(scene.GetSolvedFar(T) != 0, tc.isFar);
            EXPECT_DOUBLE_EQ(p.x, 0.6 * r);
            EXPECT_DOUBLE_EQ(p.z, 0.8 * r);
            EXPECT_DOUBLE_EQ(scene.GetError(T), 0.5);
        } else {
            // A refused tracker keeps the position set before the store; the solver's value must
            // not leak into the scene.
            EXPECT_EQ(p.x, 0.0);
            EXPECT_EQ(p.z, 0.0);
        }
    }
}

TEST_F(StoreSolutionTest, ASecondStoreDoesNotReduceAFarTrackerAgain) {
    CrankObj& o = Build(4, 1);
    TrackerEntry& t = *o.trackers[0];
    scene.SetWeightKey(t.tracker, 1, 1.0);
    // Starts as not solved far, so the first store is a real conversion and takes the weight from
    // 1 to 0.25. It also records the tracker as solved far, which makes the second store treat it
    // as far from an earlier solve. A second reduction would leave 0.0625.
    scene.SetSolvedFar(t.tracker, 0);
    t.valid = 1;
    t.isFar = 1;
    c->StoreSolution();
    c->StoreSolution();
    EXPECT_DOUBLE_EQ(scene.GetWeightAtFrame(t.tracker, 1), 0.25);
    // The first store listed the tracker, so an empty list also shows that a store starts the list
    // afresh.
    EXPECT_TRUE(c->problem.far_converts.empty());
}

// A tenth of a percent of 10 is 0.01. 10.01 and 9.99 differ by just that and leave the scene at
// 10; 10.02 differs by 0.02 and is written.
TEST_F(StoreSolutionTest, WorldSizeIsWrittenOnlyBeyondATenthOfAPercent) {
    const struct {
        double solved;
        bool written;
    } cases[] = {{10.0, false}, {10.01, false}, {9.99, false}, {10.02, true}, {9.9, true}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.solved);
        Rebuild(3);
        CrankObj& o = Camera();
        scene.Objects().SetWorldSize(o.object, 10.0);
        // The scene's size and the solver's starting size agree, so the change under test comes
        // from wld_scale alone.
        o.original_wld_scale = 10.0;
        o.wld_scale = tc.solved;
        c->StoreSolution();
        EXPECT_EQ(scene.Objects().GetWorldSize(o.object), tc.written ? tc.solved : 10.0);
    }
}

// Pan goes from 1 to 359 degrees. The value nearest to 1 that means the same angle is 359 - 360 =
// -1, which is stored unless pan itself is locked; a tilt lock leaves the unwrapping of pan alone.
TEST_F(StoreSolutionTest, AnglesUnwrapAgainstThePreviousFrameUnlessLocked) {
    const struct {
        const char* name;
        uint8_t lockBits;  // of the second frame
        double pan;        // stored there, degrees
    } cases[] = {{"free", 0, -1.0}, {"pan locked", 0x10, 359.0}, {"tilt locked", 0x08, -1.0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rebuild(2);
        CrankObj& o = Camera();
        o.Rca.assign(2, DMat31{});
        const double pans[2] = {1.0, 359.0};
        for (int k = 0; k < 2; ++k) {
            // Angles are in radians, tilt in element 0 and pan in element 1.
            o.Rca[size_t(k)].data[0] = 0.1;
            o.Rca[size_t(k)].data[1] = pans[k] * kDeg;
            o.Rca[size_t(k)].data[2] = 0.0;
            // Gives each frame and axis its own value: frame 1 holds (2, 3, 4), hence x = 2 and z
            // = 4 below.
            for (int q = 0; q < 3; ++q) o.Pc[size_t(k)].data[q] = 1.0 + k + q;
        }
        o.pathIsLocked.assign(2, 0);
        o.pathIsLocked[1] = tc.lockBits;
        c->StoreSolution();
        HexKey e;
        scene.GetPathAt(o.object, 1, e, 0);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.flags & 63, 63);
        EXPECT_NEAR(e.pan, tc.pan * kDeg, 1e-12);
        EXPECT_DOUBLE_EQ(e.tilt, 0.1);
        EXPECT_DOUBLE_EQ(e.x, 2.0);
        EXPECT_DOUBLE_EQ(e.z, 4.0);
    }
}

TEST_F(StoreSolutionTest, DecimatedFramesGetPlaceholdersThatInterpolate) {
    CrankObj& o = Build(5);
    CrankLens& L = *o.lens;
    // Solver frames 0, 1, 2 stand for shot frames 0, 2, 4. The frame counts of lens and camera and
    // the per-frame arrays must all shrink to three along with this map.
    L.realFrame = {0, 2, 4};
    L.nframe = 3;
    o.nframe = 3;
    o.camValid.assign(3, 1);
    o.Rc.resize(3);
    o.Pc.resize(3);
    o.Rca.clear();
    for (int k = 0; k < 3; ++k) {
        o.Rc[size_t(k)].SetIdentity();
        o.Pc[size_t(k)].Zero();
        // Solver frame k sits at shot frame 2k, so x equals the shot frame number, and frames 1
        // and 3 must interpolate to 1 and 3.
        o.Pc[size_t(k)].data[0] = 2.0 * k;
    }
    // Blanks the path first, so the keys read back below come from this store.
    for (int f = 0; f < 5; ++f) scene.SetPathAt(o.object, f, HexKey{}, 0);
    c->StoreSolution();
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        HexKey e;
        scene.GetPathAt(o.object, f, e, 0);
        // Status 2 marks a solved frame, 1 a placeholder between solved ones.
        EXPECT_EQ(e.status, f % 2 == 0 ? 2 : 1);
        EXPECT_NEAR(e.x, double(f), 1e-12);
    }
}

TEST_F(StoreSolutionTest, UnsolvedFramesListRunsInShotNumbers) {
    GetPrefs().SetInt(1, 16);
    CrankObj& o = Build(10);
    // Indices count from 0 and the text from 1: 3, 4, 5 become the run 4-6, and 9 becomes 10.
    for (int k : {3, 4, 5, 9}) o.camValid[size_t(k)] = 0;
    StrBuf text;
    // Old text must be replaced, not appended to, and must also vanish when no frame is unsolved.
    text.AssignC("stale");
    EXPECT_EQ(c->UnsolvedFrames(o.object, text), 4);
    EXPECT_STREQ(text.CStr(), "4-6, 10");
    o.camValid.assign(size_t(o.nframe), 1);
    EXPECT_EQ(c->UnsolvedFrames(o.object, text), 0);
    EXPECT_STREQ(text.CStr(), "");
}

TEST_F(StoreSolutionTest, FixedAndGuessLensesGetOneConstantFieldOfView) {
    const struct {
        LensMode mode;
        int validFrame;  // -1 none
    } cases[] = {{LensMode::Fixed, -1}, {LensMode::Guess, -1}, {LensMode::Fixed, 2}, {LensMode::Guess, 0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(int(tc.mode) * 10 + tc.validFrame);
        Rebuild(4);
        CrankLens& L = *Camera().lens;
        L.lens_mode = tc.mode;
        L.lensValid.assign(size_t(L.nframe), 0);
        L.gscl = 2.0;
        L.sclrat.assign(size_t(L.nframe), 0.5);
        if (tc.validFrame >= 0) {
            // The field of view is 2 atan(1 / (gscl * sclrat)). The valid frame gives 2 * 0.75 =
            // 1.5, about 67.4 degrees; the other frames' 0.5 would give 90, so taking the ratio
            // from a wrong frame shows up.
            L.lensValid[size_t(tc.validFrame)] = 1;
            L.sclrat[size_t(tc.validFrame)] = 0.75;  // focal factor 1.5
        }
        c->StoreSolution();
        // With no valid frame the stored constant is 45 degrees, whatever gscl and sclrat hold.
        const double want = tc.validFrame >= 0 ? 2.0 * std::atan(1.0 / 1.5) : std::numbers::pi / 4.0;
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(f);
            double fov = 0.0;
            const int status = scene.GetSolvedFovAt(L.cam, f, fov);
            // The valid frame reads 2 and the rest 1. With no valid frame the status is 0, yet the
            // constant can still be read.
            EXPECT_EQ(status, f == tc.validFrame ? 2 : tc.validFrame >= 0 ? 1 : 0);
            EXPECT_NEAR(fov, want, 1e-12);
        }
    }
}

// The solver's term is a square that may be negative. The root is taken of its magnitude and the
// sign put back, so -0.25 gives -0.5 and not NaN.
TEST_F(StoreSolutionTest, ClassicLensStoresTheSignedRootOfEccentricity) {
    const struct {
        double term;
        double stored;
    } cases[] = {{0.25, 0.5}, {-0.25, -0.5}, {0.0, 0.0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.term);
        Rebuild(3);
        CrankLens& L = *Camera().lens;
        L.advLensType = 1;
        L.find_eccentricity = 1;
        L.find_cubic = 0;
        L.lens.eccentricitySq = tc.term;
        c->StoreSolution();
        EXPECT_DOUBLE_EQ(scene.GetEccentricity(L.cam), tc.stored);
    }
}

TEST_F(StoreSolutionTest, FilteringWarnsForPositionTiltAndFieldOfView) {
    const struct {
        int axes;
        // Which bit is set matters, not whether the mask is nonzero: 0x30 has two bits set and
        // gives no warning.
        bool warned;
    } cases[] = {{0, false}, {0x01, true}, {0x08, true}, {0x40, true}, {0x80, false}, {0x30, false}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.axes);
        Rebuild(3);
        scene.SetFilterAxes(Camera().object, tc.axes);
        // The Cranker exists before the mask is chosen, so its own options receive the same value
        // as the scene.
        c->options.objects[size_t(Camera().object)].filterAxes = tc.axes;
        c->StoreSolution();
        const std::string line = "Be careful: filtering path of " + Camera().name + ". This INCREASES errors.";
        EXPECT_EQ(Logged(line), tc.warned);
    }
}

TEST_F(StoreSolutionTest, AMovingObjectFollowsItsStoredCameraPath) {
    // Build() makes no moving object, so this test sets up the shot and the Cranker itself.
    synthscene::Spec spec;
    spec.frames = 2;
    spec.trackers = 2;
    spec.objectTrackers = 2;
    truth = synthscene::Build(scene, spec);
    c = std::make_unique<Cranker>(&phase, &stop);
    CrankObj& cam = Camera();
    CrankObj& obj = *c->problem.objects[size_t(truth.object)];
    ASSERT_EQ(obj.is_object, ObjKind::ObjectInCamera);
    for (CrankObj* o : {&cam, &obj}) {
        o->seed_mode = SolveMode::Refine;
        o->camValid.assign(size_t(o->nframe), 1);
        // Without angles in Rca, nothing can contradict the rotation matrices written below.
        o->Rca.clear();
    }
    for (int k = 0; k < 2; ++k) {
        cam.Rc[size_t(k)].SetIdentity();
        // The camera advances one unit in z per frame while the object keeps its offset of 5 from
        // it. The world position must therefore be (1, 2, 8) and then (1, 2, 9), which fails if
        // the camera's motion is left out.
        const double camAt[3] = {1.0, 2.0, 3.0 + k};
        for (int q = 0; q < 3; ++q) cam.Pc[size_t(k)].data[q] = camAt[q];
        // Stored transposed: the object's axes turn a quarter about the camera's z axis.
        const double r[9] = {0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
        for (int i = 0; i < 9; ++i) obj.Rc[size_t(k)].data[i] = r[i];
        const double objAt[3] = {0.0, 0.0, 5.0};
        for (int q = 0; q < 3; ++q) obj.Pc[size_t(k)].data[q] = objAt[q];
    }
    c->StoreSolution();
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        Xform34 x;
        phase.GetXformAtMode2(x, ObjIndex(obj.object), f);
        // The transpose of r above; the camera's rotation is the identity and adds nothing.
        const double wantR[3][3] = {{0.0, 1.0, 0.0}, {-1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(x.R[i][j], wantR[i][j], 1e-12);
        const double wantT[3] = {1.0, 2.0, 8.0 + f};
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(x.T[q], wantT[q], 1e-12);
    }
}

}  // namespace
