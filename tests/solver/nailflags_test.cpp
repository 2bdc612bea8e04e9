// The coordinate freedom the locks leave, as a table of small lock set-ups, with the solver's
// generator pinned before each call.
#include <gtest/gtest.h>

#include <functional>

#include "base/portablerand.h"
#include "solver/cranker.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

TrackerEntry& Locked(CrankObj& o, int axes, double x, double y, double z) {
    TrackerEntry& t = AddTracker(o, 0, 2);
    t.consMask = uint8_t(axes);
    t.cons.data[0] = x;
    t.cons.data[1] = y;
    t.cons.data[2] = z;
    return t;
}

TEST(NailFlags, TableOfLockSetups) {
    const struct {
        const char* what;
        std::function<void(CrankObj&)> setup;
        int frameA;
        int flags;
        int detail;
    } cases[] = {
        {"no locks", [](CrankObj&) {}, -1, 7, 0},
        {"three full locks",
         [](CrankObj& o) {
             Locked(o, 7, 0, 0, 0);
             Locked(o, 7, 1, 0, 0);
             Locked(o, 7, 0, 1, 0);
         },
         -1, 0, 0},
        {"one full lock", [](CrankObj& o) { Locked(o, 7, 1, 2, 3); }, -1, 3, 0},
        {"tripod", [](CrankObj& o) { o.tripod = 1; }, -1, 6, 0},
        {"distance lock",
         [](CrankObj& o) {
             TrackerEntry& a = AddTracker(o, 0, 2);
             TrackerEntry& b = AddTracker(o, 0, 2);
             a.link = &b;
             a.link_o = o.object;
             a.link_d = 5.0;
         },
         -1, 6, 0},
        {"partial lock", [](CrankObj& o) { Locked(o, 3, 1, 2, 0); }, -1, 7, 0x04},
        {"two axes and a full lock joined by a distance",
         [](CrankObj& o) {
             TrackerEntry& a = Locked(o, 3, 1, 2, 0);
             TrackerEntry& b = Locked(o, 7, 4, 5, 6);
             a.link = &b;
             a.link_o = o.object;
             a.link_d = 2.0;
         },
         -1, 2, 0x02},
        // Two points fixed on every axis fix the scale, though a turn about their line is left.
        {"two full locks",
         [](CrankObj& o) {
             Locked(o, 7, 0, 0, 0);
             Locked(o, 7, 3, 0, 0);
         },
         -1, 2, 0x02},
        // A far point fixes no distance: the scale stays free.
        {"a full lock and a far one",
         [](CrankObj& o) {
             Locked(o, 7, 0, 0, 0);
             Locked(o, 7, 3, 0, 0).isFar = 1;
         },
         -1, 3, 0x02},
        // Tilt locked on three frames removes two of the three turns, not all three.
        {"tilt locks count twice at most",
         [](CrankObj& o) {
             Locked(o, 7, 1, 2, 3);
             o.pathIsLocked = {0x08, 0x08, 0x08};
         },
         -1, 3, 0x02},
        {"tilt and pan locks leave nothing",
         [](CrankObj& o) {
             Locked(o, 7, 1, 2, 3);
             o.pathIsLocked = {0x08, 0x18, 0x00};
         },
         -1, 1, 0},
        {"invalid locked trackers for the valid ones",
         [](CrankObj& o) {
             Locked(o, 7, 0, 0, 0).valid = 0;
             Locked(o, 7, 1, 0, 0).valid = 0;
             Locked(o, 7, 0, 1, 0).valid = 0;
         },
         -2, 7, 0},
    };
    for (const auto& k : cases) {
        Context ctx;
        ctx->problem.enable_constraints = 1;
        CrankLens& lens = AddLens(*ctx, 3);
        CrankObj& o = AddObject(*ctx, lens);
        o.wld_scale = 10.0;
        k.setup(o);
        SolverRand().Seed(PortableRand::kDefaultSeed);
        int detail = -1;
        EXPECT_EQ(ctx->NailFlags(o.object, k.frameA, -1, &detail), k.flags) << k.what;
        EXPECT_EQ(detail, k.detail) << k.what;
    }
}

TEST(NailFlags, LocksCountOnlyWithConstraintsOrWhenSolvedIndirectly) {
    Context ctx;
    CrankLens& lens = AddLens(*ctx, 3);
    CrankObj& o = AddObject(*ctx, lens);
    Locked(o, 7, 1, 2, 3);
    EXPECT_EQ(ctx->NailFlags(o.object, -1, -1, nullptr), 7);
    o.seed_mode = SolveMode::Indirectly;
    EXPECT_EQ(ctx->NailFlags(o.object, -1, -1, nullptr), 3);
    // Locked path positions on two frames fix the origin and scale with the orientation
    // partly: with a tilt and pan lock on both, nothing is left.
    o.seed_mode = SolveMode::Automatic;
    ctx->problem.enable_constraints = 1;
    o.trackers.clear();
    o.pathIsLocked = {0x1f, 0x00, 0x1f};
    o.pathLock.assign(3, DMat31());
    for (DMat31& p : o.pathLock) p.Zero();
    o.pathLock[2].data[0] = 4.0;
    EXPECT_EQ(ctx->NailFlags(o.object, -1, -1, nullptr), 0);
}

}  // namespace
