// The kinds over children: same spacing, parallel and perpendicular directions, and the point
// where lines, planes and points meet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "constraints/constraintsinstall.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/constraints/kindfixture.h"

namespace {

struct ChildKinds : kindfixture::KindTest {
    int Cns(const char* kind, std::vector<Vec3> members, std::vector<int> children = {}) {
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        for (const Vec3& p : members) Member(c, p);
        for (int ch : children) scene.AdvCnsAddChild(c, scene.AdvCnsId(ch), -1);
        return c;
    }
    CnsTrace& Solve(int c) {
        CreateTraces(*block, *phase);
        ActivateConstraints(*cranker, 0);
        CnsTrace* t = FindTrace(*block, c);
        EXPECT_NE(t, nullptr);
        return *t;
    }
};

TEST_F(ChildKinds, SameSpacingOfEqualAndOppositeSteps) {
    const int a = Cns("EvenlySpaced", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    const int b = Cns("EvenlySpaced", {{5, 5, 5}, {4, 5, 5}});  // the opposite sense
    const int c = Cns("EvenlySpaced", {{0, 3, 0}, {2, 3, 0}});
    const int same = Cns("SameSpacing", {}, {a, b, c});
    CnsTrace& t = Solve(same);
    ASSERT_EQ(t.active, 1);
    const auto [s, w] = Sums(t);
    // Two rows of weight 1 / 2: a with b is zero, a with c is (1, 0, 0) - (2, 0, 0).
    EXPECT_NEAR(s, 0.25 * 1.0, 1e-12);
    EXPECT_NEAR(w, 2 * 3 * 0.25, 1e-12);
    EXPECT_EQ(Text(t), "0.7 wcu");  // sqrt(1 / 2) to one digit
}

TEST_F(ChildKinds, ParallelLinesEitherWayAndALineInAPlane) {
    const int l1 = Cns("Straighten", {{0, 0, 0}, {1, 0, 0}});
    const int l2 = Cns("Straighten", {{3, 1, 0}, {1, 1, 0}});  // antiparallel
    const int plane = Cns("FlattenPlane", {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}});
    const int par = Cns("Parallel", {}, {l1, l2, plane});
    CnsTrace& t = Solve(par);
    ASSERT_EQ(t.active, 1);
    const auto [s, w] = Sums(t);
    EXPECT_NEAR(s, 0.0, 1e-24);
    EXPECT_NEAR(w, 3 * 0.25 + 0.25, 1e-12);
    EXPECT_EQ(Text(t), "0.000 degrees");  // antiparallel reads 0, not 180
}

TEST_F(ChildKinds, PerpendicularToAPlaneAndTheFirstChildLeads) {
    const int plane = Cns("FlattenPlane", {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}});
    const int down = Cns("Straighten", {{5, 5, 3}, {5, 5, 0}});  // against the normal
    const int flat = Cns("Straighten", {{0, 0, 0}, {0, 4, 0}});
    const int perp = Cns("Perpendicular", {}, {plane, down});
    CnsTrace& t = Solve(perp);
    ASSERT_EQ(t.active, 1);
    EXPECT_NEAR(Sums(t).first, 0.0, 1e-24);
    EXPECT_EQ(Text(t), "0.000 degrees");
    // Lines: rows only between the first and each later child.
    DeleteTraces(*block);
    const int lines = Cns("Perpendicular", {}, {flat, Cns("Straighten", {{0, 0, 0}, {3, 0, 0}}), down});
    CnsTrace& u = Solve(lines);
    ASSERT_EQ(u.active, 1);
    const auto [s, w] = Sums(u);
    EXPECT_NEAR(s, 0.0, 1e-24);
    EXPECT_NEAR(w, 2 * 0.25, 1e-12);
    // An inactive first child keeps the constraint off.
    FindTrace(*block, flat)->active = 0;
    u.active = 0;
    EXPECT_EQ(u.Activate(0), 0);
}

struct PointCase {
    const char* what;
    std::vector<std::vector<Vec3>> lines, planes;
    Vec3 want;
};

TEST_F(ChildKinds, IntersectionPoints) {
    const PointCase cases[] = {
        {"crossing lines", {{{0, 0, 0}, {2, 0, 0}}, {{1, -1, 0}, {1, 1, 0}}}, {}, {1, 0, 0}},
        {"skew lines", {{{0, 0, 0}, {2, 0, 0}}, {{1, -1, 2}, {1, 1, 2}}}, {}, {1, 0, 1}},
        {"line and plane", {{{5, 5, 0}, {5, 5, 1}}}, {{{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}}, {5, 5, 3}},
        {"three planes",
         {},
         {{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {{0, 2, 0}, {1, 2, 0}, {0, 2, 1}}, {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}},
         {1, 2, 3}},
    };
    for (const PointCase& k : cases) {
        DeleteTraces(*block);
        std::vector<int> children;
        for (const auto& l : k.lines) children.push_back(Cns("Straighten", l));
        for (const auto& p : k.planes) children.push_back(Cns("FlattenPlane", p));
        const int point = Cns("IntersectsAtPoint", {}, children);
        CnsTrace& t = Solve(point);
        ASSERT_EQ(t.active, 1) << k.what;
        EXPECT_NEAR(t.shape[0].x, k.want.x, 1e-9) << k.what;
        EXPECT_NEAR(t.shape[0].y, k.want.y, 1e-9) << k.what;
        EXPECT_NEAR(t.shape[0].z, k.want.z, 1e-9) << k.what;
        if (std::string(k.what) != "skew lines") {
            EXPECT_EQ(Text(t), "0.000 wcu") << k.what;
        }
    }
}

TEST_F(ChildKinds, TheResultTrackerIsMadeOnceAndReused) {
    const int l1 = Cns("Straighten", {{0, 0, 0}, {2, 0, 0}});
    const int l2 = Cns("Straighten", {{1, -1, 0}, {1, 1, 0}});
    const int point = Cns("IntersectsAtPoint", {}, {l1, l2});
    scene.AdvCnsSetResultTrackerName(point, "Crossing");
    Solve(point);
    const int before = scene.Count(tables::kTrackers);
    Xform34 x = Xform34::Scaling(1.0);
    x.SetRow(3, Vec3{0, 0, 10});
    WriteBackTraces(*block, *phase, x);
    ASSERT_EQ(scene.Count(tables::kTrackers), before + 1);
    int t = -1;
    for (int k = 0; k < scene.Count(tables::kTrackers); ++k) {
        StrBuf n;
        scene.TrackerAccess::GetName(n, k);
        if (std::string(n.CStr()) == "Crossing") t = k;
    }
    ASSERT_GE(t, 0);
    Vec3 p;
    scene.GetSolvedPos(p, t);
    EXPECT_NEAR(p.x, 1.0, 1e-9);
    EXPECT_NEAR(p.z, 10.0, 1e-9);
    EXPECT_EQ(scene.IsLocked(t), 1);
    EXPECT_EQ(scene.AdvCnsShapeKind(point), 5);
    WriteBackTraces(*block, *phase, x);
    EXPECT_EQ(scene.Count(tables::kTrackers), before + 1);
}

}  // namespace
