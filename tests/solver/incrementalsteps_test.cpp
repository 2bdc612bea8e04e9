// Steps of the incremental solve on hand-made contexts: links brought in once their partner is
// solved, and one common focal after frames were solved with their own.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/incremental.h"
#include "tests/solver/solvecontext.h"

namespace {

// Checks two steps on small hand-built contexts, without running a whole solve. The first test
// ties an unsolved tracker to a partner and expects ActivateLinks to copy the partner's position,
// mark the tracker valid and return how many it brought in, or to leave it unsolved where the link
// does not count. The second gives a lens different focal ratios per frame and expects
// AverageFocal to fold them into the one shared gscl.
TEST(ActivateLinks, AnUnsolvedTrackerTakesItsSolvedPartnersPositionWhereLinksCount) {
    const struct {
        bool constraints;
        int seedMode;
        bool ignore, partnerValid, sameObject;
        int made;
    } cases[] = {
        {true, 0, false, true, false, 1}, {false, 6, false, true, false, 1}, {false, 0, false, true, false, 0},
        {true, 0, true, true, false, 0},  {true, 0, false, false, false, 0}, {true, 0, false, true, true, 0},
    };
    for (const auto& k : cases) {
        // Packs the case into one number for the failure message: seed mode 6 with a valid partner
        // and the rest off shows as 6010.
        SCOPED_TRACE(k.constraints * 10000 + k.seedMode * 1000 + k.ignore * 100 + k.partnerValid * 10 + k.sameObject);
        solvetest::Context ctx;
        ctx->problem.enable_constraints = k.constraints;
        CrankLens& lens = solvetest::AddLens(*ctx, 3);
        CrankObj& a = solvetest::AddObject(*ctx, lens);
        CrankObj& b = solvetest::AddObject(*ctx, lens, ObjKind::ObjectInCamera);
        a.seed_mode = SolveMode(k.seedMode);
        a.ignore = k.ignore;
        TrackerEntry& t = solvetest::AddTracker(a, 0, 2);
        CrankObj& home = k.sameObject ? a : b;
        TrackerEntry& p = solvetest::AddTracker(home, 0, 2);
        t.valid = 0;
        t.link = &p;
        t.link_o = home.object;
        p.valid = k.partnerValid;
        for (int i = 0; i < 3; ++i) p.pos.data[i] = 2.0 + i;
        EXPECT_EQ(ActivateLinks(ctx->problem), k.made);
        EXPECT_EQ(t.valid, k.made);
        if (k.made) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(t.pos.data[i], 2.0 + i);
        }
    }
}

TEST(AverageFocal, TheValidFramesShareTheMeanFieldOfView) {
    solvetest::Context ctx;
    CrankLens& lens = solvetest::AddLens(*ctx, 3);
    lens.gscl = 2.0;
    // Full angles 0.8 and 1.2 on frames 0 and 2; frame 1 is not established.
    lens.sclrat = {1.0 / (std::tan(0.4) * 2.0), 5.0, 1.0 / (std::tan(0.6) * 2.0)};
    lens.SetLensValid(1, 0);
    lens.AverageFocal();
    // The angles are averaged, not the focals: (0.8 + 1.2) / 2 = 1.0, so the half angle is 0.5.
    EXPECT_NEAR(lens.gscl, 1.0 / std::tan(0.5), 1e-14);
    EXPECT_EQ(lens.sclrat, (std::vector<double>{1.0, 5.0, 1.0}));

    // With no valid frame there is nothing to average, so both gscl and the ratio set here must
    // survive the call.
    for (int f = 0; f < 3; ++f) lens.SetLensValid(f, 0);
    lens.sclrat[0] = 3.0;
    lens.AverageFocal();
    EXPECT_NEAR(lens.gscl, 1.0 / std::tan(0.5), 1e-14);
    EXPECT_EQ(lens.sclrat[0], 3.0);
}

}  // namespace
