// Flexes: names, duplicates, locked seed points, curves renumbered on delete, the arc table
// and resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/flexes.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Copies the name into a std::string, so the text outlives the local buffer and EXPECT_EQ compares
// characters, not pointers.
std::string FlexName(QuaScene& sc, int f) {
    StrBuf s;
    sc.GetFlexName(s, f);
    return s.CStr();
}

// A new flex takes the first free number regardless of case: FLEX1 and Flex3 are in use, so it
// becomes Flex2. A copy drops an underscore suffix from its source's name and counts up from 1.
TEST_F(ObjectSceneTest, FlexNamesAndDuplicates) {
    const int a = scene.CreateFlex(), b = scene.CreateFlex();
    scene.SetFlexName(a, "FLEX1");
    scene.SetFlexName(b, "Flex3");
    EXPECT_EQ(FlexName(scene, scene.CreateFlex()), "Flex2");
    const struct {
        const char *source, *existing, *copy;
    } cases[] = {
        {"Wire_7", "Wire_1", "Wire_2"},
        {"Flex1", "x", "Flex1_1"},
        {"A_", "y", "A_1"},
    };
    // With Wire_7 as source and Wire_1 present, the base is Wire, number 1 is taken and the copy
    // is Wire_2. Flex1 has no underscore, so its digit stays and the copy is Flex1_1.
    for (const auto& c : cases) {
        scene.SetFlexName(a, c.source);
        scene.SetFlexName(b, c.existing);
        const int d = scene.DuplicateFlex(a);
        EXPECT_EQ(FlexName(scene, d), c.copy) << c.source;
        EXPECT_NE(scene.GetFlexId(d), scene.GetFlexId(a));
        // Removing the copy keeps its name from being in use for the following case.
        scene.DeleteFlex(d);
    }
    EXPECT_EQ(scene.GetFlexColor(a), 0x818283);
    EXPECT_EQ(scene.GetSampleCount(a), 32);
    EXPECT_EQ(scene.GetFlexObject(a), -1);
}

TEST_F(ObjectSceneTest, SolverSettingsReadTheirOwnAttributes) {
    const int f = scene.CreateFlex(), g = scene.CreateFlex();
    // Three different weights make a getter that reads a neighbouring attribute fail.
    const double weights[3] = {0.5, 2.0, 7.0};
    for (int k = 0; k < 3; ++k) scene.SetD(weights[k], tables::kFlexes, f, 5 + k);
    EXPECT_EQ(scene.GetStiffness(f), 0.5);
    EXPECT_EQ(scene.GetStretchiness(f), 2.0);
    EXPECT_EQ(scene.GetEndWeight(f), 7.0);
    scene.SetFlexWeight(g, 1, 3.0);  // the setter's order names the same attributes
    EXPECT_EQ(scene.GetD(tables::kFlexes, g, 6), 3.0);
    EXPECT_EQ(scene.GetStretchiness(g), 3.0);

    // Modes and positions alternate in the row: start position at 8, start mode at 9, end position
    // at 10, end mode at 11. Reading them both through getters and by attribute number pins that
    // layout.
    scene.SetI(2, tables::kFlexes, f, 9);
    scene.SetI(1, tables::kFlexes, f, 11);
    scene.SetStartPos(f, {1, 2, 3});
    scene.SetEndPos(f, {4, 5, 6});
    EXPECT_EQ(scene.GetStartMode(f), 2);
    EXPECT_EQ(scene.GetEndMode(f), 1);
    double v[3];
    scene.GetVec(v, tables::kFlexes, f, 8);
    EXPECT_EQ(v[2], 3.0);
    scene.GetVec(v, tables::kFlexes, f, 10);
    EXPECT_EQ(v[0], 4.0);
    EXPECT_EQ(scene.GetStartPos(f).y, 2.0);
    EXPECT_EQ(scene.GetEndPos(f).z, 6.0);
    // The second flex was never given a position, so a nonzero value here would mean that a write
    // had reached the wrong row.
    EXPECT_EQ(scene.GetStartPos(g).x, 0.0);
}

TEST_F(ObjectSceneTest, LockedFlexesRefuseSeedEdits) {
    const int f = scene.CreateFlex();
    EXPECT_EQ(scene.InsertSeedPoint(f, 0), 0);
    scene.SetSeedPoint(f, 0, {1, 2, 3});
    // Attribute 19 is the lock. While it is 1, inserting answers -1, and setting or deleting a
    // seed point returns without an effect; Unlock makes edits work again.
    scene.SetI(1, tables::kFlexes, f, 19);
    EXPECT_EQ(scene.InsertSeedPoint(f, 0), -1);
    scene.SetSeedPoint(f, 0, {9, 9, 9});
    scene.DeleteSeedPoint(f, 0);
    EXPECT_EQ(scene.GetSeedPointCount(f), 1);
    EXPECT_EQ(scene.GetSeedPoint(f, 0).x, 1.0);
    EXPECT_EQ(scene.GetCentroid(f).z, 3.0);
    scene.Unlock(f);
    scene.DeleteSeedPoint(f, 0);
    EXPECT_EQ(scene.GetSeedPointCount(f), 0);
}

TEST_F(ObjectSceneTest, DeletingAFlexDropsItsCurvesAndRenumbersLaterOnes) {
    for (int i = 0; i < 3; ++i) scene.CreateFlex();
    // Curves 1 and 3 belong to the deleted flex and go with it. The owners left are 0, 2, 2, and
    // since flex 2 moves down to row 1, they must become 0, 1, 1.
    const int owners[] = {0, 1, 2, 1, 2};
    for (int j = 0; j < 5; ++j) {
        scene.NewNodeTab(tables::kCurves, j);
        scene.SetI(owners[j], tables::kCurves, j, 0);
    }
    scene.DeleteFlex(1);
    EXPECT_EQ(scene.GetFlexCount(), 2);
    ASSERT_EQ(scene.Count(tables::kCurves), 3);
    EXPECT_EQ(scene.GetI(tables::kCurves, 0, 0), 0);
    EXPECT_EQ(scene.GetI(tables::kCurves, 1, 0), 1);
    EXPECT_EQ(scene.GetI(tables::kCurves, 2, 0), 1);
}

// A straight flex of length 10 along x. The first seed point is not set and stays at the origin,
// where inserting puts it.
struct StraightFlex : ObjectSceneTest {
    int f = -1;
    void SetUp() override {
        ObjectSceneTest::SetUp();
        f = scene.CreateFlex();
        for (int j = 0; j < 2; ++j) scene.InsertSeedPoint(f, j);
        scene.SetSeedPoint(f, 1, {10, 0, 0});
    }
};

TEST_F(StraightFlex, ArcTableOfTwoPointsAndResampling) {
    FlexArcTable table(scene, f);
    EXPECT_NEAR(table.Build(), 10.0, 1e-9);
    // Two points ask for 48 steps, fewer than the minimum of 1000, so the table has 1000 steps and
    // 1001 samples.
    EXPECT_EQ(table.arc.size(), 1001u);
    EXPECT_NEAR(table.PointAtFraction(0.37).x, 3.7, 1e-9);

    const struct {
        double spacing;
        std::vector<double> xs;
    } cases[] = {
        {3.0, {0, 3, 6, 9, 10}},
        {2.5, {0, 2.5, 5, 7.5, 10}},
    };
    // The end point is always part of the result. Spacing 3 leaves a last piece of length 1, from
    // 9 to 10, while 2.5 divides the length exactly and must not give the end twice.
    for (const auto& c : cases) {
        scene.ResampleBySpacing(f, c.spacing);
        ASSERT_EQ(scene.GetSolvedPointCount(f), int(c.xs.size())) << c.spacing;
        for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_NEAR(scene.GetSolvedPoint(f, int(i)).x, c.xs[i], 1e-9);
    }
    // The count includes both ends, so three points lie at 0, 5 and 10.
    scene.ResampleByCount(f, 3);
    ASSERT_EQ(scene.GetSolvedPointCount(f), 3);
    EXPECT_NEAR(scene.GetSolvedPoint(f, 1).x, 5.0, 1e-9);
    EXPECT_NEAR(scene.GetLength(f), 10.0, 1e-9);
}

TEST_F(StraightFlex, AFlexOfLengthZeroIsNotResampled) {
    scene.SetSeedPoint(f, 1, {0, 0, 0});
    // The two solved points are placed by hand, because resampling is expected to do nothing here.
    // A count still at 2 shows that neither call replaced them.
    scene.InsertAt(1, tables::kFlexes, f, 4, 0);
    scene.SetSolvedPoint(f, 0, {0, 0, 0});
    scene.InsertAt(1, tables::kFlexes, f, 4, 1);
    scene.SetSolvedPoint(f, 1, {0, 0, 0});
    scene.ResampleBySpacing(f, 1.0);
    scene.ResampleByCount(f, 5);
    EXPECT_EQ(scene.GetSolvedPointCount(f), 2);
    EXPECT_EQ(scene.GetLength(f), 0.0);
    FlexArcTable table(scene, f);
    table.Build();
    // With a total of zero there is no fraction of length to look up, yet the answer must still be
    // a finite point.
    const Vec3 p = table.PointAtFraction(0.5);
    EXPECT_TRUE(std::isfinite(p.x));
}

}  // namespace
