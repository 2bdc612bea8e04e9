// The kind table, each validation message with its trigger, and the description lines in both
// axis modes under a comma-decimal locale.
#include <gtest/gtest.h>

#include <string>

#include "constraints/advcnsdescription.h"
#include "constraints/constraintsinstall.h"
#include "constraints/kindnames.h"
#include "scene/constraintservices.h"
#include "scene/tables.h"
#include "tests/support/commalocale.h"
#include "tests/support/trackerscene.h"

namespace {

// The position of a kind is part of what is checked: row k here, AdvCnsDescriptionAt(k) and
// cnskind::kAll[k] have to name the same kind. A new kind goes into all of them at the same place,
// and the count of 16 changes with it.
TEST(CnsKinds, TheTableInOrderWithItsValues) {
    struct Row {
        const char* name;
        // far is 1 for kinds that want far trackers, 0 for those that want non-far ones, and -2
        // for the kinds that take no trackers at all.
        int minT, maxT, far, minC, maxC, shape, flagA, flagB;
        const char* accepts;  // child shape kinds 0-9 accepted, as digits
    };
    constexpr int M = kNoUpperBound;
    // The kinds with no room for children accept all ten shape kinds; there it is the maximum of 0
    // children that keeps them out. The others narrow the list: SameSpacing takes just 6, the
    // shape of EvenlySpaced.
    const Row rows[] = {
        {"Box", 8, 8, 0, 0, 0, 7, 0, 1, "0123456789"},
        {"Circle", 3, M, 0, 0, 0, 8, 0, 1, "0123456789"},
        {"Cylinder", 6, M, 0, 0, 0, 8, 0, 1, "0123456789"},
        {"DistanceRatio", 4, 4, 0, 0, 0, 1, 1, 1, "0123456789"},
        {"EvenlySpaced", 2, M, 0, 0, 0, 6, 0, 1, "0123456789"},
        {"FarEvenlySpaced", 4, M, 1, 0, 0, 9, 0, 1, "0123456789"},
        {"FarStraighten", 2, M, 1, 0, 0, 4, 0, 0, "0123456789"},
        {"FlattenPlane", 3, M, 0, 0, 0, 3, 0, 0, "0123456789"},
        {"IntersectsAtPoint", 0, 0, -2, 1, M, 5, 0, 1, "2356"},
        {"MeshLinked", 3, M, 0, 0, 0, 7, 0, 1, "0123456789"},
        {"Parallel", 0, 0, -2, 2, M, 1, 0, 0, "236"},
        {"Perpendicular", 0, 0, -2, 2, M, 1, 0, 0, "236"},
        {"Rectangular", 4, 4, 0, 0, 0, 7, 0, 1, "0123456789"},
        {"SameSpacing", 0, 0, -2, 2, M, 1, 0, 0, "6"},
        {"Simple 3-4 Trackers", 3, 4, 0, 0, 0, 1, 1, 1, "0123456789"},
        {"Straighten", 2, M, 0, 0, 0, 2, 0, 0, "0123456789"},
    };
    ASSERT_EQ(AdvCnsKindCount(), 16);
    for (int k = 0; k < 16; ++k) {
        const Row& r = rows[k];
        const AdvCnsDescription* d = AdvCnsDescriptionAt(k);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->KindName(), r.name);
        EXPECT_STREQ(d->KindName(), cnskind::kAll[k]);
        // Pointers are compared, so lookup by name and by index must lead to the same object.
        EXPECT_EQ(AdvCnsDescriptionFor(r.name), d);
        EXPECT_EQ(d->MinTrackers(), r.minT) << r.name;
        EXPECT_EQ(d->MaxTrackers(), r.maxT) << r.name;
        EXPECT_EQ(d->ShouldBeFar(0, 5), r.far) << r.name;
        EXPECT_EQ(d->MinChildren(), r.minC) << r.name;
        EXPECT_EQ(d->MaxChildren(), r.maxC) << r.name;
        EXPECT_EQ(d->ShapeKind(), r.shape) << r.name;
        EXPECT_EQ(d->FlagA(), r.flagA) << r.name;
        EXPECT_EQ(d->FlagB(), r.flagB) << r.name;
        EXPECT_EQ(d->FlagC() + d->FlagD(), 0) << r.name;
        std::string accepts;
        for (int s = 0; s <= 9; ++s)
            if (d->AcceptsChildShape(s, 0, 2)) accepts += char('0' + s);
        EXPECT_EQ(accepts, r.accepts) << r.name;
    }
    // Lookup by name is case-sensitive. An unknown or empty name gives null, as does an index one
    // past the end, so callers have to test for it.
    EXPECT_EQ(AdvCnsDescriptionFor("straighten"), nullptr);
    EXPECT_EQ(AdvCnsDescriptionFor(""), nullptr);
    EXPECT_EQ(AdvCnsDescriptionFor("Bogus"), nullptr);
    EXPECT_EQ(AdvCnsDescriptionAt(16), nullptr);
    StrBuf s;
    AdvCnsDescriptionFor("Straighten")->DescriptionText(s);
    EXPECT_STREQ(s.CStr(), "Constrain three or more non-far trackers to fall on a straight line.");
    // The buffer is reused without clearing, so DescriptionText has to replace what it holds.
    AdvCnsDescriptionFor("Box")->DescriptionText(s);
    EXPECT_STREQ(s.CStr(), "Constrain 4-8 trackers to be the corners of a box.");
}

struct CnsValidate : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        previous = SetConstraintServices(nullptr);
        InstallConstraintServices();
    }
    void TearDown() override {
        SetConstraintServices(previous);
        TrackerSceneTest::TearDown();
    }
    // Trackers and children are new for each call. A child is an EvenlySpaced without trackers;
    // its shape kind, 6, is accepted by the four kinds that take children, so only the number of
    // children can be wrong.
    int Cns(const char* kind, int trackers, int children = 0) {
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        for (int k = 0; k < trackers; ++k) scene.AdvCnsAddTracker(c, scene.Trackers().GetUid(NewTracker(cam)));
        for (int k = 0; k < children; ++k) {
            const int ch = scene.NewAdvCnsNode(cam);
            scene.AdvCnsSetKind(ch, cnskind::kEvenlySpaced);
            scene.AdvCnsAddChild(c, scene.AdvCnsId(ch), -1);
        }
        return c;
    }
    // Returns the messages and also holds ValidateOnScene to its contract: 1 exactly when it wrote
    // nothing, 0 otherwise.
    std::string Check(int c) {
        StrBuf kind, out;
        scene.AdvCnsGetKind(c, kind);
        const int ok = AdvCnsDescriptionFor(kind.CStr())->ValidateOnScene(scene, c, out);
        EXPECT_EQ(ok, out.Length() == 0 ? 1 : 0);
        return out.CStr();
    }
    std::string Name(int c) {
        StrBuf s;
        scene.AdvCnsGetName(c, s);
        return s.CStr();
    }
    std::string TrackerName(int c, int k) {
        StrBuf s;
        scene.Trackers().GetName(s, scene.AdvCnsTracker(c, k));
        return s.CStr();
    }
    ConstraintServices* previous = nullptr;
};

TEST_F(CnsValidate, CountMessages) {
    struct Case {
        const char* kind;
        int trackers, children;
        const char* tail;
    };
    // The wording follows the limits: "or more" without an upper bound, "exactly" when both are
    // equal, "3 to 4" for a range, "not be any" for a maximum of 0. A wrong tracker count ends the
    // check: Parallel with one tracker also lacks its two children, yet just the tracker message
    // is expected.
    const Case cases[] = {
        {"Straighten", 1, 0, ": Should be 2 or more trackers. "},
        {"Rectangular", 5, 0, ": Should be exactly 4 trackers. "},
        {"Simple 3-4 Trackers", 2, 0, ": Should be 3 to 4 trackers. "},
        {"Parallel", 1, 0, ": Should not be any trackers on this constraint. "},
        {"SameSpacing", 0, 1, ": Should be 2 or more child constraints. "},
        {"Straighten", 2, 1, ": Should not be any child constraints. "},
        {"Straighten", 3, 0, ""},
        {"SameSpacing", 0, 2, ""},
    };
    for (const Case& k : cases) {
        const int c = Cns(k.kind, k.trackers, k.children);
        const std::string want = *k.tail ? Name(c) + k.tail : "";
        EXPECT_EQ(Check(c), want) << k.kind;
    }
}

TEST_F(CnsValidate, MemberMessages) {
    // Neither tracker is far, but the message names just the first one.
    const int far = Cns("FarStraighten", 2);
    EXPECT_EQ(Check(far), Name(far) + ": Far trackers expected, but " + TrackerName(far, 0) + " is not Far. ");
    const int line = Cns("Straighten", 2);
    const int t1 = scene.AdvCnsTracker(line, 1);
    scene.SetSolution(t1, Vec3{}, 1);
    scene.SetSolvedFar(t1, 1);
    EXPECT_EQ(Check(line), Name(line) + ": Non-far trackers required, but " + TrackerName(line, 1) + " is Far. ");
    // Each condition is undone before the next is tried, because Check returns the whole text and
    // it is compared in full.
    scene.SetSolvedFar(t1, 0);
    scene.SetPegged(t1, 1);
    // The lock is a bit mask: 1 pegs one axis and is refused, 7 pegs all three and passes. A
    // partial peg matters only while constraining is switched on, hence the empty text after
    // SetConstrain(0).
    scene.SetLockAxes(t1, 1);
    scene.SetConstrain(0);
    EXPECT_EQ(Check(line), "");
    scene.SetConstrain(1);
    EXPECT_EQ(Check(line), Name(line) + ": Only some axes of " + TrackerName(line, 1) +
                               " are pegged. Peg all or none for constraints. ");
    scene.SetLockAxes(t1, 7);
    EXPECT_EQ(Check(line), "");
    scene.SetZwt(scene.AdvCnsTracker(line, 0), 1);
    EXPECT_EQ(Check(line),
              Name(line) + ": " + TrackerName(line, 0) + " is a zero-weighted tracker (ZWT), change or remove it. ");
}

TEST_F(CnsValidate, ChildMessages) {
    const int same = Cns("SameSpacing", 0, 1);
    const int straight = Cns("Straighten", 2);
    // Straighten has shape kind 2, which SameSpacing does not take. The child is removed again
    // before the next case, so that one message remains.
    scene.AdvCnsAddChild(same, scene.AdvCnsId(straight), -1);
    EXPECT_EQ(Check(same), Name(same) + ": Child constraint " + Name(straight) + " has the wrong type. ");
    scene.AdvCnsRemoveChild(same, scene.AdvCnsId(straight));
    const int bare = scene.NewAdvCnsNode(cam);  // no kind
    scene.AdvCnsAddChild(same, scene.AdvCnsId(bare), -1);
    EXPECT_EQ(Check(same), Name(same) + ": Child constraint " + Name(bare) + " has the wrong type. ");

    // With no children the point reports its missing geometry, not a child count, though its
    // minimum is 1.
    const int point = Cns("IntersectsAtPoint", 0, 0);
    EXPECT_EQ(Check(point), Name(point) +
                                ": Child constraints' geometry insufficient to specify a point, need at least 1 point, "
                                "2 lines, 1 line and 1 plane, or three planes. ");
    scene.AdvCnsAddChild(point, scene.AdvCnsId(straight), -1);
    EXPECT_NE(Check(point), "");  // one line
    const int plane = Cns("FlattenPlane", 3);
    // The line from before and this plane together fix a point, so the message goes away; the
    // SameSpacing child added next is refused for its type alone.
    scene.AdvCnsAddChild(point, scene.AdvCnsId(plane), -1);
    EXPECT_EQ(Check(point), "");
    scene.AdvCnsAddChild(point, scene.AdvCnsId(same), -1);
    EXPECT_EQ(Check(point), Name(point) + ": Child constraint " + Name(same) + " has the wrong type. ");
    const int withTrackers = Cns("IntersectsAtPoint", 1, 0);
    EXPECT_EQ(Check(withTrackers), Name(withTrackers) + ": Should not be any trackers on this constraint. ");
}

TEST_F(CnsValidate, KindsWriteTheirDefaults) {
    // AdvCnsSetKind leaves a known kind with its starting values; the unknown one keeps zeros for
    // both.
    const int r = Cns("DistanceRatio", 0), s = Cns("Simple 3-4 Trackers", 0), b = Cns("Bogus", 0);
    EXPECT_EQ(scene.AdvCnsGetParam(r, 0), 1.0);
    EXPECT_EQ(scene.AdvCnsGetOptionFlags(s), 1);
    EXPECT_EQ(scene.AdvCnsGetOptionFlags(b) + scene.AdvCnsGetParam(b, 0), 0.0);
}

TEST_F(CnsValidate, DescribeEveryShapeLineInBothAxisModes) {
    // Under a locale with a decimal comma the texts must still show 0.5 and not 0,5, since commas
    // separate the components of a vector.
    CommaLocale comma;
    ASSERT_TRUE(comma.ok());
    const int c = Cns("Straighten", 3);
    StrBuf out;
    const AdvCnsDescription* d = AdvCnsDescriptionFor("Straighten");
    d->Describe(scene, c, out);
    // Without a solved shape the text ends after the status line. In the cases below, with a shape
    // kind set, an Error line follows.
    EXPECT_EQ(std::string(out.CStr()),
              Name(c) + " (Straighten) on 3 trackers. \rEnabled, Not frozen, Weight: 1\rNot solved.\r");
    scene.AdvCnsSetWeight(c, 0.5);
    scene.AdvCnsSetFrozen(c, 1);
    scene.AdvCnsSetEnabled(c, 0);
    scene.AdvCnsSetErrorText(c, "0.25 wcu");
    scene.AdvCnsSetVec(c, 0, Vec3{0.5, 1.5, 2.5});
    scene.AdvCnsSetVec(c, 1, Vec3{1, 2, 3});
    scene.AdvCnsSetVec(c, 2, Vec3{2, 4, 6});
    scene.AdvCnsSetVec(c, 3, Vec3{-1, 3, 0});
    const std::string head = Name(c) + " (Straighten) on 3 trackers. \rDisabled, Frozen, Weight: 0.5\r";
    struct Case {
        int mode, shape;
        Vec3 size;
        const char* line;
    };
    // Mode 1 shows a vector (x, y, z) as (x, z, -y), so (1, 2, 3) reads (1, 3, -2). K of the far
    // spacing is the x of vector 2, and a shape kind without a text, 12, gets the line about an
    // unknown status.
    const Case cases[] = {
        {0, 1, {2, 4, 6}, "Solved."},
        {0, 2, {2, 4, 6}, "Infinite line, axis (0.5, 1.5, 2.5)\rthrough (1, 2, 3)."},
        {1, 2, {2, 4, 6}, "Infinite line, axis (0.5, 2.5, -1.5)\rthrough (1, 3, -2)."},
        {0, 3, {2, 4, 6}, "Infinite plane, normal (0.5, 1.5, 2.5)\rOffset 1."},
        {1, 3, {2, 4, 6}, "Infinite plane, normal (0.5, 2.5, -1.5)\rOffset 1."},
        {0, 4, {2, 4, 6}, "Infinite Far plane, normal (0.5, 1.5, 2.5)."},
        {1, 5, {2, 4, 6}, "Point, position (0.5,2.5,-1.5)."},
        {0, 6, {2, 4, 6}, "Spacing, step by (0.5, 1.5, 2.5)\rthrough (1, 2, 3)."},
        {0, 9, {2, 4, 6}, "Far spacing, K 2\rS (0.5, 1.5, 2.5)\rR (1, 2, 3)"},
        {1, 9, {2, 4, 6}, "Far spacing, K 2\rS (0.5, 2.5, -1.5)\rR (1, 3, -2)"},
        {0, 12, {2, 4, 6}, "Unknown solve status?"},
    };
    for (const Case& k : cases) {
        scene.SetI(k.mode, tables::kSceneRecord, 4);
        scene.AdvCnsSetShapeKind(c, k.shape);
        scene.AdvCnsSetVec(c, 2, k.size);
        d->Describe(scene, c, out);
        EXPECT_EQ(std::string(out.CStr()), head + k.line + "\rError: 0.25 wcu") << k.mode << " " << k.shape;
    }
}

TEST_F(CnsValidate, DescribePosedShapes) {
    CommaLocale comma;
    const int c = Cns("Box", 0);
    const AdvCnsDescription* d = AdvCnsDescriptionFor("Box");
    scene.AdvCnsSetVec(c, 0, Vec3{1, 2, 3});
    // Angles are stored in radians: 0.5 prints as 28.6479 degrees, the same in both axis modes.
    scene.AdvCnsSetVec(c, 1, Vec3{0, 0, 0.5});  // a turn about Z, shown first
    const std::string head = Name(c) + " (Box)\rEnabled, Not frozen, Weight: 1\r";
    struct Case {
        int mode, shape;
        Vec3 size, v3;
        const char* line;
    };
    // The zeros in the size choose the word: three sizes make a box, two a rectangle, one a mesh.
    // For shape kind 8 it is vector 3: (-1, 3, 0) gives a height of 3 - (-1) = 4, all zeros a
    // circle. In mode 1 the sizes swap y and z but, being lengths, keep their sign.
    const Case cases[] = {
        {0, 7, {2, 4, 6}, {}, "Box, position (1, 2, 3)\rrotation (28.6479, 0, -0)\rsize (2,4,6)"},
        {1, 7, {2, 4, 6}, {}, "Box, position (1, 3, -2)\rrotation (28.6479, 0, -0)\rsize (2,6,4)"},
        {0, 7, {2, 4, 0}, {}, "Rectangle, position (1, 2, 3)\rrotation (28.6479, 0, -0)\rsize (2,4)"},
        {0, 7, {2, 0, 0}, {}, "Mesh, position (1, 2, 3)\rrotation (28.6479, 0, -0)\runiform size 2"},
        {0,
         8,
         {1.5, 0, 0},
         {-1, 3, 0},
         "Cylinder, position (1, 2, 3)\rrotation (28.6479, 0, -0)\rradius/height (1.5,4)"},
        {0, 8, {1.5, 0, 0}, {}, "Circle, position (1, 2, 3)\rrotation (28.6479, 0, -0)\rradius 1.5"},
    };
    for (const Case& k : cases) {
        scene.SetI(k.mode, tables::kSceneRecord, 4);
        // The line follows the stored shape kind, not the kind Box, so one constraint can run
        // through all the cases.
        scene.AdvCnsSetShapeKind(c, k.shape);
        scene.AdvCnsSetVec(c, 2, k.size);
        scene.AdvCnsSetVec(c, 3, k.v3);
        StrBuf out;
        d->Describe(scene, c, out);
        EXPECT_EQ(std::string(out.CStr()), head + k.line + "\rError: ") << k.mode << " " << k.shape;
    }
}

}  // namespace
