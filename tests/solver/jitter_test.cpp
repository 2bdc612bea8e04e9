// The perturbations draw from the solver's generator in a fixed order: each moved coordinate
// by exactly its draw, bounded by the amount, locked and pegged axes untouched.
#include "solver/jitter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/portablerand.h"
#include "tests/solver/solvecontext.h"

namespace {

// Checks the solver's random perturbations of trackers, camera positions and camera rotations
// against a replay. Each test seeds SolverRand and, where draws are expected, a reference
// generator with the same value, calls the jitter function, then repeats the expected draws in
// order and compares the results. Comparing the next integer of both generators at the end shows
// that no draw was added or left out. A change to the order or number of draws therefore fails
// here even if the movements stay within bounds.
constexpr int32_t kSeed = 1234;

// Maps 0 to -1 and 0.5 to 0. Each call uses up one number of the generator, so the tests must call
// it exactly where the solver draws.
double Draw(PortableRand& r) { return 2.0 * r.NextDouble() - 1.0; }

TEST(JitterTrackers, EachFreeAxisMovesByItsDrawAndFarOnesStayAtTheWorldScale) {
    solvetest::Context ctx;
    CrankLens& lens = solvetest::AddLens(*ctx, 3);
    CrankObj& o = solvetest::AddObject(*ctx, lens);
    o.wld_scale = 4.0;
    TrackerEntry& plain = solvetest::AddTracker(o, 0, 2);
    TrackerEntry& pegged = solvetest::AddTracker(o, 0, 2);
    TrackerEntry& far = solvetest::AddTracker(o, 0, 2);
    TrackerEntry& invalid = solvetest::AddTracker(o, 0, 2);
    TrackerEntry& linked = solvetest::AddTracker(o, 0, 2);
    for (auto& t : o.trackers)
        for (int a = 0; a < 3; ++a) t->pos.data[a] = 1.0 + a;
    // Bit 2 pegs the third axis, which must neither move nor use up a draw; the next tracker's
    // numbers would shift otherwise.
    pegged.pegMask = 4;
    far.isFar = 1;
    // Starts at distance 4, the world scale, and must be back at that distance after its move.
    far.pos.data[0] = 4.0, far.pos.data[1] = far.pos.data[2] = 0.0;
    invalid.valid = 0;
    linked.link = &plain;

    SolverRand().Seed(kSeed);
    PortableRand ref(kSeed);
    // The largest step is 0.5 * 4 = 2 per axis. The draws are 3 for the plain tracker, 2 for the
    // pegged one and 3 for the far one.
    JitterTrackers(o, 0.5);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(plain.pos.data[a], 1.0 + a + Draw(ref) * 0.5 * 4.0) << a;
    for (int a = 0; a < 2; ++a) EXPECT_EQ(pegged.pos.data[a], 1.0 + a + Draw(ref) * 2.0) << a;
    EXPECT_EQ(pegged.pos.data[2], 3.0);
    // Elements of a braced list are evaluated left to right, so the draws go to x, y and z in that
    // order.
    double d[3] = {4.0 + Draw(ref) * 2.0, Draw(ref) * 2.0, Draw(ref) * 2.0};
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(far.pos.data[a], d[a] * 4.0 / n, 1e-15) << a;
    for (const TrackerEntry* t : {&invalid, &linked})
        for (int a = 0; a < 3; ++a) EXPECT_EQ(t->pos.data[a], 1.0 + a);
    // The generator moved on by exactly the eight draws.
    EXPECT_EQ(SolverRand().NextInt(), ref.NextInt());
}

TEST(JitterCameraPositions, SolvedUnheldFramesMoveWithinTheAmountAndLocksHoldWithConstraints) {
    const struct {
        bool tripod, constraints;
        uint8_t lockBits;
        int movedAxes;  // per moving frame
    } cases[] = {
        {false, false, 0x5, 3},  // locks only count with constraints on
        {false, true, 0x5, 1},
        {true, false, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tripod * 100 + k.constraints * 10 + k.lockBits);
        solvetest::Context ctx;
        ctx->problem.enable_constraints = k.constraints;
        CrankLens& lens = solvetest::AddLens(*ctx, 4);
        CrankObj& o = solvetest::AddObject(*ctx, lens, ObjKind::Camera, k.tripod);
        o.wld_scale = 3.0;
        o.pathLock.assign(4, DMat31());
        o.pathIsLocked.assign(4, k.lockBits);
        o.at_hold.assign(4, 0);
        // Frame 2 is held and frame 1 below is unsolved, which leaves frames 0 and 3 to move.
        o.at_hold[2] = 1;
        o.SetCamValid(1, 0);
        for (int f = 0; f < 4; ++f)
            for (int a = 0; a < 3; ++a) o.Pc[f].data[a] = 10.0 * f + a;
        SolverRand().Seed(kSeed);
        PortableRand ref(kSeed);
        JitterCameraPositions(ctx->problem, o, 0.25);
        for (int f = 0; f < 4; ++f)
            for (int a = 0; a < 3; ++a) {
                // The shift binds before the &, so this reads bit a: 0x5 locks axes 0 and 2 and
                // leaves only axis 1 free.
                const bool moves = (f == 0 || f == 3) && !k.tripod && !(k.constraints && (k.lockBits >> a & 1));
                // The reference draws only when the axis moves, because the untaken branch is not
                // evaluated. The cases use 6, 2 and 0 draws; the largest step is 0.25 * 3 = 0.75.
                const double want = 10.0 * f + a + (moves ? Draw(ref) * 0.75 : 0.0);
                EXPECT_EQ(o.Pc[f].data[a], want) << f << " " << a;
                EXPECT_LT(std::fabs(o.Pc[f].data[a] - (10.0 * f + a)), 0.75);
            }
        EXPECT_EQ(SolverRand().NextInt(), ref.NextInt());
    }
}

TEST(JitterCameraRotations, AnglesMoveByTheirDrawsAndALockedRollStays) {
    for (bool keepsAngles : {false, true}) {
        SCOPED_TRACE(keepsAngles);
        solvetest::Context ctx;
        CrankLens& lens = solvetest::AddLens(*ctx, 2);
        CrankObj& o = solvetest::AddObject(*ctx, lens);
        o.rollIsLocked = 1;
        const double start[3] = {0.1, -0.2, 0.3};
        if (keepsAngles) o.Rca.assign(2, DMat31());
        for (int f = 0; f < 2; ++f) {
            SolveAnglesToDMatrix(o.Rc[f], start, o.is_object);
            if (keepsAngles) o.Rca[f].CopyData(start);
        }
        SolverRand().Seed(kSeed);
        PortableRand ref(kSeed);
        JitterCameraRotations(ctx->problem, o, 0.01);
        // An amount of 1 stands for 100 degrees, so 0.01 allows 1 degree, about 0.01745 radians.
        const double b = 0.01 * M_PI * 100.0 / 180.0;
        for (int f = 0; f < 2; ++f) {
            // Two draws per frame: the locked third angle takes none.
            const double want[3] = {start[0] + Draw(ref) * b, start[1] + Draw(ref) * b, start[2]};
            double got[3];
            // Angles recovered from the matrix carry rounding, hence the tolerance; the stored
            // angles below must match exactly.
            SolveDMatrixToAngles(got, o.Rc[f], o.is_object);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-12) << f << " " << a;
            if (keepsAngles) {
                for (int a = 0; a < 3; ++a) EXPECT_EQ(o.Rca[f].data[a], want[a]);
            }
        }
        EXPECT_EQ(SolverRand().NextInt(), ref.NextInt());
    }
}

// The context holds a tracker and camera frames that could move, so only the zero amount can keep
// the generator at its start.
TEST(Jitter, AnAmountOfZeroDrawsNothing) {
    solvetest::Context ctx;
    CrankLens& lens = solvetest::AddLens(*ctx, 3);
    CrankObj& o = solvetest::AddObject(*ctx, lens);
    solvetest::AddTracker(o, 0, 2);
    SolverRand().Seed(kSeed);
    JitterTrackers(o, 0.0);
    JitterCameraPositions(ctx->problem, o, 0.0);
    JitterCameraRotations(ctx->problem, o, 0.0);
    PortableRand ref(kSeed);
    EXPECT_EQ(SolverRand().NextInt(), ref.NextInt());
}

}  // namespace
