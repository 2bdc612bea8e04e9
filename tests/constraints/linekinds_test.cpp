// "Straighten" and "FlattenPlane" through the installed kinds: fits, zero points, rows on exact
// data, frozen traces and the texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "constraints/advcnsdescription.h"
#include "constraints/constraintsinstall.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/constraints/kindfixture.h"

namespace {

// The kinds' fixture: a camera block, its members and traces.
using LineKinds = kindfixture::KindTest;

void ExpectVec(const Vec3& got, const Vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-12) << what;
    EXPECT_NEAR(got.y, want.y, 1e-12) << what;
    EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

TEST_F(LineKinds, StraightenFitsTwoMembers) {
    Cns("Straighten", {{0, 0, 0}, {2, 0, 0}});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    ExpectVec(t.shape[0], {1, 0, 0}, "u");
    ExpectVec(t.shape[1], {0, 0, 0}, "p");
}

TEST_F(LineKinds, StraightenMovesItsPointToTheMiddleMember) {
    Cns("Straighten", {{1, 5, 0}, {2, 5, 0}, {3, 5, 0}});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    EXPECT_NEAR(std::abs(t.shape[0].x), 1.0, 1e-12);
    ExpectVec(t.shape[1], {0, 5, 0}, "p before");
    const auto [s, w] = Sums(t);
    ExpectVec(t.shape[1], {2, 5, 0}, "p after");
    EXPECT_NEAR(s, 0.0, 1e-24);  // exact data
    // Three member rows of weight 1/3, the unit row of weight 1 and the zero-point row.
    EXPECT_NEAR(w, 3 * 3 * (1.0 / 9) + 1 + 1, 1e-12);
    StrBuf text;
    t.ResidualText(text);
    EXPECT_STREQ(text.CStr(), "0 wcu");
    t.frozen = 1;
    EXPECT_NEAR(Sums(t).second, 1.0, 1e-12);  // member rows only
}

// The zero-point row holds the line's point at weight 1 whatever the constraint's weight.
TEST_F(LineKinds, StraightenZeroPointRowHasWeightOne) {
    const int c = Cns("Straighten", {{1, 5, 0}, {2, 5, 0}, {3, 5, 0}});
    scene.AdvCnsSetWeight(c, 4.0);
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    ASSERT_EQ(t.weight, 4.0);
    Sums(t);  // chooses the zero point, the middle member
    // The point slides along the line: only the zero-point row sees it.
    t.shape[1] = Vec3::Add(t.shape[1], Vec3::Scale(t.shape[0], 0.5));
    const auto [s, w] = Sums(t);
    EXPECT_NEAR(s, 0.25, 1e-12);
    // Member rows of weight 4 / 3, the unit row of weight 4, the zero-point row of weight 1.
    EXPECT_NEAR(w, 3 * 3 * (16.0 / 9) + 16 + 1, 1e-12);
}

TEST_F(LineKinds, StraightenTextsAndPeggedMembers) {
    const int c = Cns("Straighten", {{0, 0, 0}, {4, 0, 0}, {2, 3, 0}});
    CnsTrace& t = Trace();
    ActivateConstraints(cranker->problem, 0);
    t.shape[0] = Vec3{1, 0, 0};
    t.shape[1] = Vec3{};
    StrBuf text;
    t.ResidualText(text);
    EXPECT_STREQ(text.CStr(), "1.73205 wcu");  // sqrt(9 / 3)
    // Member rows against the member columns, unless pegged.
    block->trackers[0]->pCol = 0;
    block->trackers[1]->pCol = 3;
    block->trackers[1]->pegMask = 7;
    block->trackers[2]->pCol = 6;
    cranker->normal.tBcol = 9;
    AllocConstraintColumns(cranker->problem, cranker->normal);
    EXPECT_EQ(t.firstColumn, 9);
    // The stored shape's text for one solved tracker.
    scene.AdvCnsSetVec(c, 0, Vec3{1, 0, 0});
    scene.AdvCnsSetVec(c, 1, Vec3{0, 0, 0});
    const int tracker = block->trackers[2]->tracker;
    scene.SetSolution(tracker, Vec3{2, 3, 4}, 1);
    StrBuf tip;
    GetConstraintServices(scene).TrackerResidualText(scene, c, tracker, tip);
    EXPECT_STREQ(tip.CStr(), "5 wcu");
    scene.SetSolution(tracker, Vec3{2, 3, 4}, 2);
    tip.Clear();
    GetConstraintServices(scene).TrackerResidualText(scene, c, tracker, tip);
    EXPECT_STREQ(tip.CStr(), "");
}

TEST_F(LineKinds, StraightenWithoutUsableMembersStaysOff) {
    Cns("Straighten", {{0, 0, 0}, {0, 0, 0}});
    CnsTrace& t = Trace();
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 0);  // two equal points give no direction
    block->trackers[0]->valid = 0;
    EXPECT_EQ(t.Setup(0), 0);
    block->trackers[1]->valid = 0;
    // Rows of a trace without a zero point add only the unit row, once warned.
    const auto [s, w] = Sums(t);
    EXPECT_NEAR(w, 1.0, 1e-12);
    (void)s;
}

TEST_F(LineKinds, FlattenPlaneThroughThreeMembers) {
    const int c = Cns("FlattenPlane", {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    EXPECT_NEAR(std::abs(t.shape[0].z), 1.0, 1e-12);
    EXPECT_NEAR(t.shape[1].x * t.shape[0].z, 2.0, 1e-12);
    const auto [s, w] = Sums(t);
    EXPECT_NEAR(s, 0.0, 1e-24);
    EXPECT_NEAR(w, 3 * (1.0 / 9) + 1 + 2, 1e-12);
    t.shape[0] = Vec3{0, 0, 1};
    t.shape[1] = Vec3{1.5, 0, 0};
    StrBuf text;
    t.ResidualText(text);
    EXPECT_STREQ(text.CStr(), "0.5 wcu");
    // The stored plane's signed distance of a tracker below it.
    scene.AdvCnsSetVec(c, 0, Vec3{0, 0, 1});
    scene.AdvCnsSetVec(c, 1, Vec3{2, 0, 0});
    const int tracker = block->trackers[0]->tracker;
    scene.SetSolution(tracker, Vec3{5, 5, 1.5}, 1);
    StrBuf tip;
    GetConstraintServices(scene).TrackerResidualText(scene, c, tracker, tip);
    EXPECT_STREQ(tip.CStr(), "-0.5 wcu");
    // No valid member: no fit, and no text.
    for (auto& e : block->trackers) e->valid = 0;
    EXPECT_EQ(t.Setup(0), 0);
    text.Clear();
    t.ResidualText(text);
    EXPECT_STREQ(text.CStr(), "");
}

}  // namespace

namespace {

TEST_F(LineKinds, EvenlySpacedFillsAPlaceholder) {
    const int c = scene.NewAdvCnsNode(cam);
    scene.AdvCnsSetKind(c, "EvenlySpaced");
    Member(c, {0, 0, 0});
    TrackerEntry& b = Member(c, {9, 9, 9});
    b.valid = 0;
    b.live_cnt = 0;
    Member(c, {4, 0, 0});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    ExpectVec(t.shape[0], {2, 0, 0}, "S");
    ExpectVec(t.shape[1], {2, 0, 0}, "C");
    const auto [s, w] = Sums(t);
    EXPECT_NEAR(s, 0.0, 1e-24);
    EXPECT_NEAR(w, 2 * 3 * (1.0 / 4), 1e-12);  // usable count 2
    WriteBackTraces(*block, *phase, Xform34::Scaling(1.0));
    Vec3 p;
    scene.GetSolvedPos(p, b.tracker);
    ExpectVec(p, {2, 0, 0}, "placeholder");
    EXPECT_EQ(scene.GetSolveStatus(b.tracker), 1);
    EXPECT_EQ(scene.IsLocked(b.tracker), 1);
    EXPECT_EQ(scene.AdvCnsShapeKind(c), 6);
    StrBuf tip;
    scene.SetSolution(block->trackers[2]->tracker, Vec3{4, 3, 0}, 1);
    GetConstraintServices(scene).TrackerResidualText(scene, c, block->trackers[2]->tracker, tip);
    EXPECT_STREQ(tip.CStr(), "3 wcu");
}

TEST_F(LineKinds, EvenlySpacedStepsFollowTheListOrder) {
    const int c = scene.NewAdvCnsNode(cam);
    scene.AdvCnsSetKind(c, "EvenlySpaced");
    for (int k = 0; k < 5; ++k) Member(c, {0.0, 0.0, 8.0 - 2.0 * k});
    for (int k = 1; k < 4; ++k) block->trackers[size_t(k)]->valid = 0;
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    ExpectVec(t.shape[0], {0, 0, -2}, "S from first to last, distance over 4");
    ExpectVec(t.shape[1], {0, 0, 4}, "C");
    for (auto& e : block->trackers) e->valid = 1;
    EXPECT_EQ(t.Setup(0), 1);  // three or more: the principal direction, turned to the list
    ExpectVec(t.shape[0], {0, 0, -2}, "S");
    StrBuf text;
    t.ResidualText(text);
    EXPECT_STREQ(text.CStr(), "0 wcu");
}

}  // namespace

namespace {

TEST_F(LineKinds, TheTrackerInfoEndsWithItsConstraintResiduals) {
    const int c = Cns("Straighten", {{0, 0, 0}, {2, 0, 0}});
    const int t = block->trackers[1]->tracker;
    scene.SetSolution(t, Vec3{2, 0, 0.5}, 1);
    scene.AdvCnsSetVec(c, 0, Vec3{1, 0, 0});
    StrBuf info;
    scene.GetInfoText(t, 0, info);
    EXPECT_EQ(std::string(info.CStr()).find("Constraint1"), std::string::npos);  // not solved yet
    scene.AdvCnsSetShapeKind(c, 2);
    scene.GetInfoText(t, 0, info);
    const std::string s = info.CStr();
    EXPECT_EQ(s.substr(s.rfind("\r\n") + 2), "Constraint1: 0.5 wcu");
}

}  // namespace
