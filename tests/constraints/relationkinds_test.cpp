// "Simple 3-4 Trackers" and "DistanceRatio", "FarStraighten" and "FarEvenlySpaced" through the
// installed kinds: fits, rows against differences, texts, validation and the write-back.
#include <cmath>
#include <limits>

#include "constraints/advcnsdescription.h"
#include "scene/advcnsaccess.h"
#include "tests/constraints/kindfixture.h"

namespace {

using kindfixture::ExpectVec;
using Kinds = kindfixture::KindTest;

// Looks each kind up by name in the installed descriptions and compares its two texts letter by
// letter, so a change of wording, spacing or even a trailing blank fails here.
TEST(RelationKinds, TextsAndTooltips) {
    struct Row {
        const char* kind;
        const char* description;
        const char* tooltip;
    };
    const Row rows[] = {
        {"Simple 3-4 Trackers",
         "Constrain three trackers ABC so that AB and BC are parallel or perpendicular, or four trackers ABCD so AB "
         "and CD are parallel or perpendicular.",
         "The three or four trackers to be constrained, A, B, C, and maybe D. "},
        {"DistanceRatio", "Constrain four trackers ABCD so the distance AB = r*CD.",
         "The four trackers to be constrained, A, B, C, and D. "},
        {"FarStraighten", "Constrain three or more far trackers to fall on a straight line.",
         "The trackers to be constrained, in no particular order, though from one end to the other is recommended."},
        {"FarEvenlySpaced",
         "Constrain four or more FAR trackers to fall on a straight line, spaced an equal distance apart in 3-D "
         "(even though it's a tripod solve).",
         "The trackers to be constrained in sequential order. Use placeholder non-tracked trackers for any missing "
         "interior trackers; their solve position will be set to the missing position. The two ends must not be "
         "placeholders."},
    };
    for (const Row& r : rows) {
        const AdvCnsDescription* d = AdvCnsDescriptionFor(r.kind);
        ASSERT_NE(d, nullptr);
        // The same buffer takes both texts in turn, so each call has to replace the contents;
        // appending would fail the tooltip comparison.
        StrBuf s;
        d->DescriptionText(s);
        EXPECT_STREQ(s.CStr(), r.description);
        d->TrackersTooltip(s);
        EXPECT_STREQ(s.CStr(), r.tooltip);
    }
}

TEST_F(Kinds, Simple34Cases) {
    struct Case {
        const char* what;
        int option;  // bit 0: perpendicular
        std::initializer_list<Vec3> members;
        // The expected sum of squares; a negative value leaves it unchecked and tests the weight
        // and text alone.
        double error;
        const char* text;
    };
    // For the third case AB is (1, 0, 0) and CD is (1, 1, 0). The cosine is 0.7071, its square
    // 0.5. The last case swaps C and D, and the angle still reads 45 degrees, since parallel
    // ignores the sense of a direction.
    const Case cases[] = {
        {"right angle at B", 1, {{1, 0, 0}, {0, 0, 0}, {0, 2, 0}}, 0.0, "0.000 degrees"},
        {"AB against CD, opposite senses", 0, {{0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {3, 1, 0}}, 0.0, "0.000 degrees"},
        {"45 degrees, perpendicular asked", 1, {{0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {6, 2, 0}}, 0.5, "-45.000 degrees"},
        {"45 degrees, parallel asked", 0, {{0, 0, 0}, {1, 0, 0}, {6, 2, 0}, {5, 1, 0}}, -1, "45.000 degrees"},
    };
    for (const Case& k : cases) {
        // All cases share one fixture, so the trace and trackers of the previous case go first;
        // otherwise the new constraint would be set up among old members.
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns("Simple 3-4 Trackers", k.members);
        EXPECT_EQ(scene.AdvCnsGetOptionFlags(c), 1) << k.what;  // new constraints are perpendicular
        scene.AdvCnsSetOptionFlags(c, k.option);
        CnsTrace& t = Trace();
        EXPECT_EQ(t.ShapeKind(), 1);
        // The kind solves for nothing of its own; its rows act on the trackers' columns.
        EXPECT_EQ(t.ColumnCount(), 0);
        ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.what;
        const auto [s, w] = Sums(t);
        if (k.error >= 0) {
            EXPECT_NEAR(s, k.error, 1e-12) << k.what;
        }
        // Perpendicular is one scalar row and parallel a row of three components, each counted
        // with weight one.
        EXPECT_EQ(w, k.option ? 1.0 : 3.0) << k.what;
        EXPECT_EQ(Text(t), k.text) << k.what;
        scene.AdvCnsDelete(c);
    }
}

// With three members, B ends both directions, so its column occurs twice in a row and the parts
// must add up. A world scale other than one also shows up a block that misses the scaling.
TEST_F(Kinds, Simple34RowsWithASharedAndAPeggedMember) {
    for (int option : {1, 0})
        for (int members : {3, 4}) {
            DeleteTraces(*block);
            block->trackers.clear();
            const int c = members == 3 ? Cns("Simple 3-4 Trackers", {{0.3, -1, 2}, {1.1, 0.4, -0.7}, {-0.6, 0.9, 1}})
                                       : Cns("Simple 3-4 Trackers",
                                             {{0.3, -1, 2}, {1.1, 0.4, -0.7}, {-0.6, 0.9, 1}, {2, 1.5, -1}});
            scene.AdvCnsSetOptionFlags(c, option);
            block->wld_scale = 2.0;
            CnsTrace& t = Trace();
            ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
            ExpectRowsAreDerivatives(t, members == 3 ? "three members" : "four members");
            // Mask 7 sets three bits, one for each coordinate, so A is held entirely and the other
            // members' derivatives must still be right.
            block->trackers[0]->pegMask = 7;
            ExpectRowsAreDerivatives(t, "pegged A");
            scene.AdvCnsDelete(c);
        }
}

// The first three members alone would make a valid right angle. An invalid fourth must switch the
// constraint off, not reduce it to the three-member form.
TEST_F(Kinds, Simple34NeedsEveryMemberValid) {
    Cns("Simple 3-4 Trackers", {{1, 0, 0}, {0, 0, 0}, {0, 2, 0}, {0, 3, 0}});
    block->trackers[3]->valid = 0;
    Trace();
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 0);
}

// The residual is |AB| / (k |CD|) - 1, shown as a percentage. For k 2, |AB| 3 and |CD| 1 it is 3 /
// 2 - 1 = 0.5, whose square is 0.25.
TEST_F(Kinds, DistanceRatioCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double k;
        std::initializer_list<Vec3> members;
        double error, weights;
        const char* text;
    };
    // A on B gives 0 / 2 - 1 = -1, a real error that keeps its row. A zero or NaN divisor has no
    // ratio at all, so the row is left out with weight 0 and an empty text.
    const Case cases[] = {
        {"equal distances", 1.0, {{0, 0, 0}, {2, 0, 0}, {5, 5, 5}, {5, 7, 5}}, 0.0, 1.0, "0.000 percent"},
        {"k 2, |AB| 3, |CD| 1", 2.0, {{0, 0, 0}, {3, 0, 0}, {1, 1, 1}, {1, 2, 1}}, 0.25, 1.0, "50.000 percent"},
        {"A on B keeps its row", 1.0, {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 2, 0}}, 1.0, 1.0, "-100.000 percent"},
        {"C on D", 1.0, {{0, 0, 0}, {3, 0, 0}, {1, 1, 1}, {1, 1, 1}}, 0.0, 0.0, ""},
        {"k 0", 0.0, {{0, 0, 0}, {3, 0, 0}, {1, 1, 1}, {1, 2, 1}}, 0.0, 0.0, ""},
        {"k NaN", nan, {{0, 0, 0}, {3, 0, 0}, {1, 1, 1}, {1, 2, 1}}, 0.0, 0.0, ""},
    };
    for (const Case& k : cases) {
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns("DistanceRatio", k.members);
        EXPECT_EQ(scene.AdvCnsGetParam(c, 0), 1.0);  // a new constraint compares equal lengths
        scene.AdvCnsSetParam(c, 0, k.k);
        CnsTrace& t = Trace();
        // The constraint counts as active even where its row is dropped, since that is decided
        // when the row is built.
        ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.what;
        const auto [s, w] = Sums(t);
        EXPECT_NEAR(s, k.error, 1e-12) << k.what;
        EXPECT_EQ(w, k.weights) << k.what;
        EXPECT_EQ(Text(t), k.text) << k.what;
        // Without a row there is nothing to differentiate.
        if (k.weights > 0) ExpectRowsAreDerivatives(t, k.what);
        // A division by a zero length would first show up as a NaN or infinity in the right-hand
        // side.
        for (int j = 0; j < cranker->normal.vecG.rows; ++j)
            EXPECT_TRUE(std::isfinite(cranker->normal.vecG.data[j])) << k.what;
        scene.AdvCnsDelete(c);
    }
}

// A factor of 1.7 and a world scale of 3 would expose a block that forgets either one; at 1 both
// would pass unseen.
TEST_F(Kinds, DistanceRatioRowsScaledAndPegged) {
    const int c = Cns("DistanceRatio", {{0.3, -1, 2}, {1.1, 0.4, -0.7}, {-0.6, 0.9, 1}, {2, 1.5, -1}});
    scene.AdvCnsSetParam(c, 0, 1.7);
    block->wld_scale = 3.0;
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    ExpectRowsAreDerivatives(t, "scaled");
    // C belongs to the divisor, so pegging it must leave D's part of the quotient's derivative in
    // place.
    block->trackers[2]->pegMask = 7;
    ExpectRowsAreDerivatives(t, "pegged C");
}

}  // namespace
