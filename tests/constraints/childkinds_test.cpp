// The kinds over children: same spacing, parallel and perpendicular directions, and the point
// where lines, planes and points meet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "constraints/advcnsdescription.h"
#include "constraints/constraintsinstall.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/constraints/kindfixture.h"
#include "tests/support/tempfolder.h"

namespace {

// Builds small constraint rows whose answer can be worked out by hand, activates them, and
// compares the weighted sums, the text and the stored shape with that answer. Cns makes one row
// and links its children by id, so a child must exist before its parent unless the link is added
// later, as the cycles do. Solve makes the block's traces from the scene's rows, activates them
// and hands back the trace of the one asked for. Rows pile up in the scene within a test, while
// the traces are dropped with DeleteTraces before Solve is called again.
struct ChildKinds : kindfixture::KindTest {
    int Cns(const char* kind, std::vector<Vec3> members, std::vector<int> children = {}) {
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        for (const Vec3& p : members) Member(c, p);
        for (int ch : children) scene.AdvCnsAddChild(c, scene.AdvCnsId(ch), -1);
        return c;
    }
    // The reference points at the block's own trace, so take a new one after DeleteTraces.
    CnsTrace& Solve(int c) {
        CreateTraces(*block, *phase);
        ActivateConstraints(cranker->problem, 0);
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
    // Two rows of three components, each with squared weight (1 / 2)^2, give 1.5; a missing or
    // extra pair would show here even where its residual is zero.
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
    // The line pair counts three components and the line with the plane a single one, each at
    // squared weight 0.25, so the total is 1.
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
    // The three directions run along y, x and -z, so the pair left out, x with -z, is
    // perpendicular too and would not change s. Only the weight below, two scalar rows of 0.25,
    // shows that it was not counted.
    const int lines = Cns("Perpendicular", {}, {flat, Cns("Straighten", {{0, 0, 0}, {3, 0, 0}}), down});
    CnsTrace& u = Solve(lines);
    ASSERT_EQ(u.active, 1);
    const auto [s, w] = Sums(u);
    EXPECT_NEAR(s, 0.0, 1e-24);
    EXPECT_NEAR(w, 2 * 0.25, 1e-12);
    // An inactive first child keeps the constraint off.
    FindTrace(*block, flat)->active = 0;
    // Solve left this trace active, so the flag is cleared and Activate has to decide afresh from
    // the children.
    u.active = 0;
    EXPECT_EQ(u.Activate(0), 0);
}

struct PointCase {
    const char* what;
    // Each inner list holds the members of one child; the lines become children before the planes.
    std::vector<std::vector<Vec3>> lines, planes;
    Vec3 want;
};

TEST_F(ChildKinds, IntersectionPoints) {
    // The skew pair comes nearest at (1, 0, 0) and (1, 0, 2), and the expected point is halfway
    // between them, (1, 0, 1). The three planes are x = 1, y = 2 and z = 3, so their point can be
    // read off directly.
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
        // The halfway point lies 1 unit from both skew lines, so its error is not zero and the
        // text is not checked for that case.
        if (std::string(k.what) != "skew lines") {
            EXPECT_EQ(Text(t), "0.000 wcu") << k.what;
        }
    }
}

// The children's geometry decides both validation and activation: two planes fix no point.
TEST_F(ChildKinds, TheGeometryRuleForValidationAndActivation) {
    struct Case {
        int lines, planes;
        bool fixes;
    };
    const Case cases[] = {{0, 2, false}, {0, 3, true}, {1, 0, false}, {1, 1, true}, {2, 0, true}};
    // Cases take these from the front, so the order matters: the first line runs along x and meets
    // the first plane, x = 1, but would never meet the second, y = 2.
    const std::vector<std::vector<Vec3>> planes = {
        {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {{0, 2, 0}, {1, 2, 0}, {0, 2, 1}}, {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}};
    const std::vector<std::vector<Vec3>> lines = {{{0, 0, 0}, {2, 0, 0}}, {{1, -1, 0}, {1, 1, 0}}};
    for (const Case& k : cases) {
        DeleteTraces(*block);
        std::vector<int> children;
        for (int j = 0; j < k.lines; ++j) children.push_back(Cns("Straighten", lines[size_t(j)]));
        for (int j = 0; j < k.planes; ++j) children.push_back(Cns("FlattenPlane", planes[size_t(j)]));
        const int point = Cns("IntersectsAtPoint", {}, children);
        StrBuf out;
        // Validation runs before any trace exists for this case, so it has to reach its answer
        // from the rows, and activation must then agree with it.
        EXPECT_EQ(AdvCnsDescriptionFor("IntersectsAtPoint")->Validate(*phase, point, out), k.fixes ? 1 : 0)
            << k.lines << " lines, " << k.planes << " planes";
        EXPECT_EQ(Solve(point).active, k.fixes ? 1 : 0) << k.lines << " lines, " << k.planes << " planes";
    }
}

// A point among its own children, directly or round a cycle of two or three rows, never
// activates, though each row of a cycle that has children of its own has two crossing lines;
// a row above a cycle is on none and is fixed by its own lines.
TEST_F(ChildKinds, PointsOnACycleNeverActivate) {
    const int l1 = Cns("Straighten", {{0, 0, 0}, {2, 0, 0}});
    const int l2 = Cns("Straighten", {{1, -1, 0}, {1, 1, 0}});
    const int sound = Cns("IntersectsAtPoint", {}, {l1, l2});
    const int self = Cns("IntersectsAtPoint", {}, {l1, l2});
    // The setters refuse a self-child; a damaged file holds one.
    scene.InsertAt(1, tables::kConstraints, self, cnsattr::kChildren, 0);
    scene.SetL(scene.AdvCnsId(self), tables::kConstraints, self, cnsattr::kChildren, 0);
    const int a = Cns("IntersectsAtPoint", {}, {l1, l2});
    const int b = Cns("IntersectsAtPoint", {}, {a});
    // The cycle can only be closed once b exists, since a was made first.
    scene.AdvCnsAddChild(a, scene.AdvCnsId(b), -1);
    const int c = Cns("IntersectsAtPoint", {}, {l1, l2});
    const int d = Cns("IntersectsAtPoint", {}, {c});
    const int e = Cns("IntersectsAtPoint", {}, {d});
    scene.AdvCnsAddChild(c, scene.AdvCnsId(e), -1);
    const int above = Cns("IntersectsAtPoint", {}, {e, l1, l2});
    TempFolder dir("cyclerows");
    const std::string path = (dir / "cycles.qvs").string();
    scene.fileName.AssignC(path.c_str());
    ASSERT_EQ(SaveProject(scene, 0), 1);
    ASSERT_EQ(LoadProject(scene, path.c_str(), 2), 1);
    // Checks that both kinds of cycle survived saving and loading; had the links been dropped, the
    // activation checks below would no longer test a cycle. The id of e was added after l1 and l2,
    // hence position 2.
    ASSERT_EQ(scene.AdvCnsChild(self, 0), self);
    ASSERT_EQ(scene.AdvCnsChild(c, 2), e);

    // One call activates every trace checked below, so the returned one is not needed.
    Solve(sound);
    for (int k : {l1, l2, sound, above}) EXPECT_EQ(FindTrace(*block, k)->active, 1) << k;
    for (int k : {self, a, b, c, d, e}) EXPECT_EQ(FindTrace(*block, k)->active, 0) << k;
    WriteBackTraces(*block, *phase, Xform34{});
    // A row that never activated keeps shape kind 0, while a solved point stores 5.
    for (int k : {self, a, b, c, d, e}) EXPECT_EQ(scene.AdvCnsShapeKind(k), 0) << k;
    EXPECT_EQ(scene.AdvCnsShapeKind(above), 5);
}

TEST_F(ChildKinds, TheResultTrackerIsMadeOnceAndReused) {
    const int l1 = Cns("Straighten", {{0, 0, 0}, {2, 0, 0}});
    const int l2 = Cns("Straighten", {{1, -1, 0}, {1, 1, 0}});
    const int point = Cns("IntersectsAtPoint", {}, {l1, l2});
    scene.AdvCnsSetResultTrackerName(point, "Crossing");
    Solve(point);
    // Counted after Solve, so the one tracker added below comes from the write-back alone.
    const int before = scene.Count(tables::kTrackers);
    Xform34 x = Xform34::Scaling(1.0);
    // Moves results by 10 along z, so the crossing at (1, 0, 0) must be stored at (1, 0, 10); an
    // untransformed point would fail the z check.
    x.SetRow(3, Vec3{0, 0, 10});
    WriteBackTraces(*block, *phase, x);
    ASSERT_EQ(scene.Count(tables::kTrackers), before + 1);
    int t = -1;
    // The write-back does not return the new tracker's index, so it is looked up by name.
    for (int k = 0; k < scene.Count(tables::kTrackers); ++k) {
        StrBuf n;
        scene.Trackers().GetName(n, k);
        if (std::string(n.CStr()) == "Crossing") t = k;
    }
    ASSERT_GE(t, 0);
    Vec3 p;
    scene.GetSolvedPos(p, t);
    EXPECT_NEAR(p.x, 1.0, 1e-9);
    EXPECT_NEAR(p.z, 10.0, 1e-9);
    EXPECT_EQ(scene.IsLocked(t), 1);
    EXPECT_EQ(scene.AdvCnsShapeKind(point), 5);
    // The second write-back must find the tracker by its name and leave the count as it was.
    WriteBackTraces(*block, *phase, x);
    EXPECT_EQ(scene.Count(tables::kTrackers), before + 1);
}

}  // namespace
