// "Rectangular", "Box" and "Circle": fits, rows against differences at general poses, texts,
// placeholders and the display meshes.
#include <cmath>
#include <cstdlib>
#include <string>

#include "constraints/advcnsdescription.h"
#include "mesh/meshaccess.h"
#include "scene/advcnsaccess.h"
#include "tests/constraints/kindfixture.h"

namespace {

using kindfixture::ExpectVec;

// Rebuilds the frame from the trace's position and angles, so the tests compare axis rows.
// Different angle triples can describe the same rotation, which makes the raw angles a poor thing
// to compare.
Xform34 PoseOf(const CnsTrace& t) {
    Xform34 x;
    PoseFromAngles(x, t.shape[0], t.shape[1]);
    return x;
}

// The loops over cases share one fixture. Each round drops the old traces and members from the
// block first and deletes its constraint at the end, so member indices start at 0 again and
// ActivateConstraints counts one trace.
struct PosedKinds : kindfixture::KindTest {
    MeshAccess meshes{scene};
    // Members at points moved off their places by a little, for rows with values.
    void Nudge() {
        // The axis cycles with the index and the sign alternates: member 0 moves by -0.05 in x,
        // member 1 by +0.05 in y, member 2 by -0.05 in z, member 3 by +0.05 in x. Such a mix is no
        // common shift that a move of the whole shape could absorb.
        int k = 0;
        for (auto& e : block->trackers) {
            e->pos.data[k % 3] += 0.05 * (k % 2 ? 1 : -1);
            ++k;
        }
    }
};

// Needs no scene: the texts come from the description registered under the kind's name.
TEST(PosedKindTexts, DescriptionsAndTooltips) {
    struct Row {
        const char* kind;
        const char* description;
        const char* tooltip;
    };
    const Row rows[] = {
        {"Rectangular", "Constrain four trackers to be a flat rectangle.",
         "The four trackers defining the rectangle, sequentially around the perimeter in clockwise or "
         "counter-clockwise order."},
        {"Box", "Constrain 4-8 trackers to be the corners of a box.",
         "The trackers defining the box, in two layers (call them bottom and top), sequentially around the perimeter "
         "in the same clockwise or counter-clockwise order in each layer. Typically, all corners won't be visible; "
         "create placeholder trackers for those locations; their 3-D position will be computed and stored."},
        {"Circle", "Constrain 3+ trackers to be on a circle.",
         "The trackers defining the circle. Their order is not important, but the first valid tracker in the list "
         "will become the zero reference for the circle's rotation around its axis."},
    };
    for (const Row& r : rows) {
        StrBuf s;
        AdvCnsDescriptionFor(r.kind)->DescriptionText(s);
        EXPECT_STREQ(s.CStr(), r.description);
        // The buffer still holds the description here and is not cleared, so the exact match below
        // also requires the tooltip to replace the old content, not append to it.
        AdvCnsDescriptionFor(r.kind)->TrackersTooltip(s);
        EXPECT_STREQ(s.CStr(), r.tooltip);
    }
}

// The first edge, member 0 to member 1, gives x, and the normal is x cross y, so the listing order
// decides the frame. Reversed, x is (0, 1, 0) and y is (1, 0, 0), which gives the normal (0, 0,
// -1) and swaps the size from 4 by 2 to 2 by 4. The centre stays (2, 1, 0).
TEST_F(PosedKinds, RectangleFits) {
    struct Case {
        const char* what;
        std::initializer_list<Vec3> corners;
        Vec3 x, y, n, size;
    };
    const Case cases[] = {
        {"in order", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 2, 0}},
        {"reversed", {{0, 0, 0}, {0, 2, 0}, {4, 2, 0}, {4, 0, 0}}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {2, 4, 0}},
    };
    for (const Case& k : cases) {
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns("Rectangular", k.corners);
        CnsTrace& t = Trace();
        ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.what;
        ExpectVec(t.shape[0], {2, 1, 0}, k.what);
        const Xform34 R = PoseOf(t);
        ExpectVec(R.GetRow(0), k.x, k.what);
        ExpectVec(R.GetRow(1), k.y, k.what);
        ExpectVec(R.GetRow(2), k.n, k.what);
        ExpectVec(t.shape[2], k.size, k.what);
        // The first sum holds squared residuals, so 1e-24 allows errors of about 1e-12 in length.
        EXPECT_NEAR(Sums(t).first, 0.0, 1e-24) << k.what;
        // The reversed frame's angles round by an ulp.
        if (k.n.z > 0) {
            // The text is compared whole, which works only while each printed number is exactly
            // zero.
            EXPECT_EQ(Text(t), "RMS: 0 wcu. (0.0000 deg; Diag: 0.000%, Trap: 0.000%)") << k.what;
        }
        scene.AdvCnsDelete(c);
    }
}

// A symmetric trapezoid: parallel sides of 4 and 2, both slanted sides sqrt(5) long and both
// diagonals sqrt(13). The trace still activates, so the misfit shows in the text and not as a
// failed fit.
TEST_F(PosedKinds, RectangleTextsAndFailures) {
    const int c = Cns("Rectangular", {{0, 0, 0}, {4, 0, 0}, {3, 2, 0}, {1, 2, 0}});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    const std::string text = Text(t);
    // The long parallel side, 4, exceeds the short one, 2, by 100 percent.
    EXPECT_NE(text.find("Trap: 100.000%)"), std::string::npos) << text;
    // Every corner angle has cos^2 = 1/5.
    EXPECT_NE(text.find("(25.6235 deg;"), std::string::npos) << text;
    // Coincident corners: the zero lengths count 0, no "inf" or "nan".
    for (auto& e : block->trackers) SetPos(*e, Vec3{1, 1, 1});
    // One letter covers both words, since "inf" and "nan" each contain an n and the regular text
    // has none.
    EXPECT_EQ(Text(t).find("n"), std::string::npos) << Text(t);
    EXPECT_NE(Text(t).find("Diag: -100.000%, Trap: 0.000%"), std::string::npos) << Text(t);
    // A rectangle needs all four corners; with three, Setup refuses and returns 0.
    block->trackers[3]->valid = 0;
    EXPECT_EQ(t.Setup(0), 0);
    scene.AdvCnsDelete(c);
}

// Compares the analytic rows with numeric differences. At zero angles many derivative terms vanish
// or coincide, so a wrong one could pass; the general turn keeps them apart.
TEST_F(PosedKinds, PosedRowsAgainstDifferences) {
    struct Case {
        const char* kind;
        std::initializer_list<Vec3> members;
    };
    // Turned shapes: a rectangle, a box and a circle at general angles.
    const Xform34 turn = Xform34::FromAnglesZXY(0.4, -0.9, 2.3);
    // Takes local shape coordinates to the turned place, then shifts them by (1, -2, 3). The
    // circle's points all have radius 2, for example 1.2^2 + 1.6^2 = 4.
    auto at = [&](double x, double y, double z) { return Vec3::Add(turn.MapPoint(Vec3{x, y, z}), Vec3{1, -2, 3}); };
    const Case cases[] = {
        {"Rectangular", {at(-2, -1, 0), at(2, -1, 0), at(2, 1, 0), at(-2, 1, 0)}},
        {"Box",
         {at(-1, -2, 0), at(1, -2, 0), at(1, 2, 0), at(-1, 2, 0), at(-1, -2, 3), at(1, -2, 3), at(1, 2, 3),
          at(-1, 2, 3)}},
        {"Circle", {at(2, 0, 0), at(0, 2, 0), at(-1.2, -1.6, 0), at(1.6, -1.2, 0)}},
    };
    for (const Case& k : cases) {
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns(k.kind, k.members);
        // At a scale of 1, a factor of it missing from a row would go unnoticed.
        block->wld_scale = 2.0;
        CnsTrace& t = Trace();
        ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.kind;
        EXPECT_NEAR(Sums(t).first, 0.0, 1e-20) << k.kind;
        // Comes after the fit and without a new Setup, so the shape stays at its fitted pose while
        // the members leave it. With zero residuals, derivative terms multiplied by a residual
        // would not be tested.
        Nudge();
        t.shape[2].z += 0.1;  // rows hold it at zero (the box solves it)
        ExpectRowsAreDerivatives(t, k.kind);
        block->trackers[1]->pegMask = 7;
        ExpectRowsAreDerivatives(t, "pegged");
        // The states add up: member 1 is still pegged here, so this last check covers pegged and
        // frozen together.
        t.frozen = 1;
        ExpectRowsAreDerivatives(t, "frozen");
        scene.AdvCnsDelete(c);
        block->wld_scale = 1.0;
    }
}

// Corners 0 to 3 are the bottom layer and 4 to 7 lie above them in the same order. The fit needs
// an edge in each of the three directions, which can come from different corners.
TEST_F(PosedKinds, BoxFitsFromAnyEdgeOfEachGroup) {
    const std::initializer_list<Vec3> corners = {{-1, -2, 0}, {1, -2, 0}, {1, 2, 0}, {-1, 2, 0},
                                                 {-1, -2, 6}, {1, -2, 6}, {1, 2, 6}, {-1, 2, 6}};
    struct Case {
        const char* what;
        // For example, 0x1b is binary 11011, so members 0, 1, 3 and 4 are usable. Edge 0-1 gives
        // the length 2, edge 0-3 gives 4 and edge 0-4 gives 6. With 0x0f no edge joins the layers,
        // so the height is unknown and the fit fails.
        unsigned usable;  // bit i: member i
        int fits;
    };
    const Case cases[] = {
        {"all eight", 0xff, 1},
        {"members 0, 1, 3, 4", 0x1b, 1},
        {"the bottom four", 0x0f, 0},
    };
    for (const Case& k : cases) {
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns("Box", corners);
        for (int i = 0; i < 8; ++i) block->trackers[size_t(i)]->valid = (k.usable >> i) & 1;
        CnsTrace& t = Trace();
        ASSERT_EQ(t.Setup(0), k.fits) << k.what;
        if (k.fits) {
            // The position is the centre of the bottom face, not of the box, which would be (0, 0,
            // 3).
            ExpectVec(t.shape[0], {0, 0, 0}, k.what);
            ExpectVec(t.shape[1], {0, 0, 0}, k.what);
            ExpectVec(t.shape[2], {2, 4, 6}, k.what);
            // Setup was called directly instead of through ActivateConstraints, so the test marks
            // the trace active itself before asking for rows and text.
            t.active = 1;
            EXPECT_NEAR(Sums(t).first, 0.0, 1e-24) << k.what;
            EXPECT_EQ(Text(t), "0 wcu") << k.what;
        }
        scene.AdvCnsDelete(c);
    }
}

// Edge 0-1 runs along world y and edge 0-3 along world x, so x cross y points down while the
// second layer lies above the first. Keeping the layers' direction as z would mirror the frame and
// no angles could express it.
TEST_F(PosedKinds, BoxNumberedClockwiseKeepsARightHandedFrame) {
    Cns("Box", {{-1, -2, 0}, {-1, 2, 0}, {1, 2, 0}, {1, -2, 0}, {-1, -2, 6}, {-1, 2, 6}, {1, 2, 6}, {1, -2, 6}});
    CnsTrace& t = Trace();
    ASSERT_EQ(t.Setup(0), 1);
    const Xform34 R = PoseOf(t);
    ExpectVec(R.GetRow(0), {0, 1, 0}, "x");
    ExpectVec(R.GetRow(1), {1, 0, 0}, "y");
    ExpectVec(R.GetRow(2), {0, 0, -1}, "z negated");
    // With z pointing down, the box must start at its upper face to extend along positive z: local
    // heights 0 to 6 are world heights 6 to 0.
    ExpectVec(t.shape[0], {0, 0, 6}, "bottom face, now above");
}

// Members 0 to 4 stay valid and contain an edge in each direction, so the box can be solved and
// the remaining corners computed from it.
TEST_F(PosedKinds, BoxPlaceholdersAndItsMesh) {
    const int c =
        Cns("Box", {{-1, -2, 0}, {1, -2, 0}, {1, 2, 0}, {-1, 2, 0}, {-1, -2, 6}, {1, -2, 6}, {1, 2, 6}, {-1, 2, 6}});
    for (int i : {5, 6, 7}) {
        block->trackers[size_t(i)]->valid = 0;
        // Members 5, 6 and 7 get live counts of 0, 1 and 2. The first two are placed and locked by
        // the write-back; at 2 the tracker is left unsolved.
        block->trackers[size_t(i)]->live_cnt = i - 5;  // 7 was tracked: left alone
    }
    scene.AdvCnsSetName(c, "Crate");
    scene.AdvCnsSetGenerateMesh(c, 1);
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    Xform34 x = Xform34::RotationZ(0.3);
    x.SetRow(3, Vec3{0, 0, 10});
    WriteBackTraces(*block, *phase, x);
    // Member 6 has a live count of 1. Its corner comes from the fitted box and then goes through
    // the write-back transform, like the shape itself.
    const int hole = block->trackers[6]->tracker;
    Vec3 p;
    scene.GetSolvedPos(p, hole);
    EXPECT_EQ(scene.IsLocked(hole), 1);
    ExpectVec(p, x.MapPoint(Vec3{1, 2, 6}), "placeholder", 1e-12);
    // One live frame is too few to solve a point: still a placeholder.
    const int once = block->trackers[5]->tracker;
    EXPECT_EQ(scene.GetSolveStatus(once), 1);
    EXPECT_EQ(scene.IsLocked(once), 1);
    scene.GetSolvedPos(p, once);
    ExpectVec(p, x.MapPoint(Vec3{1, -2, 6}), "placeholder live once", 1e-12);
    EXPECT_EQ(scene.GetSolveStatus(block->trackers[7]->tracker), 0);
    const int m = scene.AdvCnsMesh(c);
    ASSERT_GE(m, 0);
    StrBuf s;
    meshes.GetName(m, s);
    EXPECT_STREQ(s.CStr(), "CrateBox");
    meshes.GetPrimitiveName(m, s);
    EXPECT_STREQ(s.CStr(), "Box");
    EXPECT_EQ(meshes.GetPrimitiveType(m), 0);
    EXPECT_EQ(meshes.VertexCount(m), 286);
    EXPECT_TRUE(meshes.GetTwoSided(m));
    // The mesh's scale carries the fitted size along the three axes.
    ExpectVec(meshes.GetScale(m), {2, 4, 6}, "scale S");
    const int count = meshes.Count();
    // A repeated solve must update the existing mesh; otherwise each solve would leave another one
    // in the scene.
    WriteBackTraces(*block, *phase, x);
    EXPECT_EQ(meshes.Count(), count);  // found again through its id
    EXPECT_EQ(scene.AdvCnsMesh(c), m);
    (void)t;
}

// The circle of radius 1 gives a scale of 2, its diameter, in both directions of its plane. The
// third scale is 5 for both kinds, though their members are flat.
TEST_F(PosedKinds, MeshesOfEachShapeAndNoneUnasked) {
    struct Case {
        const char* kind;
        std::initializer_list<Vec3> members;
        const char* suffix;
        const char* primitive;
        int type;
        Vec3 scale;
    };
    const Case cases[] = {
        {"Rectangular", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}, "Plane", "Plane", 2, {4, 2, 5}},
        {"Circle", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, "Circle", "Disk", 11, {2, 2, 5}},
    };
    for (const Case& k : cases) {
        for (int ask : {0, 1}) {
            DeleteTraces(*block);
            block->trackers.clear();
            const int c = Cns(k.kind, k.members);
            scene.AdvCnsSetName(c, "S");
            scene.AdvCnsSetGenerateMesh(c, ask);
            // Counted for each round because meshes made in earlier rounds may still exist; only
            // the increase, 0 or 1, is compared.
            const int before = meshes.Count();
            Trace();
            ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.kind;
            WriteBackTraces(*block, *phase, Xform34{});
            EXPECT_EQ(meshes.Count(), before + ask) << k.kind;
            const int m = scene.AdvCnsMesh(c);
            EXPECT_EQ(m >= 0, ask == 1) << k.kind;
            if (m >= 0) {
                StrBuf s;
                meshes.GetName(m, s);
                EXPECT_EQ(std::string(s.CStr()), std::string("S") + k.suffix);
                meshes.GetPrimitiveName(m, s);
                EXPECT_STREQ(s.CStr(), k.primitive);
                EXPECT_EQ(meshes.GetPrimitiveType(m), k.type);
                ExpectVec(meshes.GetScale(m), k.scale, k.kind);
            }
            scene.AdvCnsDelete(c);
        }
    }
}

// A shape whose trace did not activate makes no mesh, moves none it made before and, for the
// cylinder, writes no extent; its shape kind 0 is still written. Its unused members, never
// tracked, are not placed either.
TEST_F(PosedKinds, ShapesThatDidNotSolveLeaveTheirMeshes) {
    struct Case {
        const char* kind;
        std::initializer_list<Vec3> members;
        // The first members in the list are the ones dropped. The box loses 0 to 4 and keeps 5, 6
        // and 7; the cylinder keeps five of its six.
        int dropped;  // members made unusable, leaving one fewer than the kind needs
        Vec3 scale;
    };
    const Case cases[] = {
        {"Rectangular", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}, 1, {4, 2, 5}},
        {"Circle", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, 1, {2, 2, 5}},
        {"Box",
         {{-1, -2, 0}, {1, -2, 0}, {1, 2, 0}, {-1, 2, 0}, {-1, -2, 6}, {1, -2, 6}, {1, 2, 6}, {-1, 2, 6}},
         5,
         {2, 4, 6}},
        {"Cylinder", {{-2, 0, 3}, {2, 0, 9}, {0, 2, 5}, {0, -2, 5}, {1.2, 1.6, 6}, {-1.6, 1.2, 4}}, 1, {4, 4, 6}},
    };
    Xform34 x = Xform34::Scaling(1.0);
    x.SetRow(3, Vec3{0, 0, 10});
    // A recognizable value for the fourth shape vector, where the cylinder stores its extent, so
    // an unwanted write would show.
    const Vec3 stored{7, 8, 0};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns(k.kind, k.members);
        scene.AdvCnsSetGenerateMesh(c, 1);
        scene.AdvCnsSetVec(c, 3, stored);
        auto solve = [&](bool enough) {
            for (int i = 0; i < k.dropped; ++i) {
                block->trackers[size_t(i)]->valid = enough ? 1 : 0;
                // A live count of 0 would make these members placeholders if the shape were
                // solved. That gives the later check of their solve status something to catch.
                block->trackers[size_t(i)]->live_cnt = enough ? 5 : 0;
            }
            Trace();
            EXPECT_EQ(ActivateConstraints(cranker->problem, 0), enough ? 1 : 0);
            WriteBackTraces(*block, *phase, x);
            if (!enough) {
                EXPECT_EQ(scene.AdvCnsShapeKind(c), 0);
            }
        };
        const int before = meshes.Count();
        solve(false);
        EXPECT_EQ(meshes.Count(), before);
        EXPECT_LT(scene.AdvCnsMesh(c), 0);
        const bool cylinder = std::string(k.kind) == "Cylinder";
        Vec3 v;
        if (cylinder) ExpectVec(scene.AdvCnsGetVec(c, 3, v), stored, "no extent");
        for (int i = 0; i < k.dropped; ++i) EXPECT_EQ(scene.GetSolveStatus(block->trackers[size_t(i)]->tracker), 0);

        solve(true);
        EXPECT_NE(scene.AdvCnsShapeKind(c), 0);
        ASSERT_EQ(meshes.Count(), before + 1);
        const int m = scene.AdvCnsMesh(c);
        ASSERT_GE(m, 0);
        ExpectVec(meshes.GetScale(m), k.scale, "scale", 1e-9);
        const Xform34 placed = meshes.GetXform(m);
        // The cylinder's members span heights 3 to 9, so its mesh starts at 3 and lands at 13
        // after the shift by 10. The other shapes start at 0 and land at 10.
        EXPECT_NEAR(placed.Translation().z, (cylinder ? 3.0 : 0.0) + 10.0, 1e-9);

        // Lost again: the mesh stays where the last solve put it.
        solve(false);
        EXPECT_EQ(meshes.Count(), before + 1);
        EXPECT_EQ(scene.AdvCnsMesh(c), m);
        ExpectVec(meshes.GetXform(m).Translation(), placed.Translation(), "not moved");
        ExpectVec(meshes.GetScale(m), k.scale, "not rescaled", 1e-9);
        scene.AdvCnsDelete(c);
    }
}

// The frame's x axis runs from the reference member to the centre. Member 0 lies far off the
// circle at first, so using it while it is invalid would spoil both the fit and the reference.
TEST_F(PosedKinds, CircleFitsAndItsReference) {
    const int c = Cns("Circle", {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
    block->trackers[0]->valid = 0;  // not yet usable: member 1 is the reference
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    ExpectVec(t.shape[0], {0, 0, 0}, "centre");
    EXPECT_NEAR(t.shape[2].x, 1.0, 1e-12);
    const Xform34 R = PoseOf(t);
    // Either side of the plane is a valid normal, so only its size along z is checked.
    EXPECT_NEAR(std::abs(R.GetRow(2).z), 1.0, 1e-12);
    ExpectVec(R.GetRow(0), {-1, 0, 0}, "x from the reference towards the centre");
    EXPECT_NEAR(Sums(t).first, 0.0, 1e-24);
    // Rounding may print a tiny number instead of "0", so the leading number is parsed and
    // bounded.
    EXPECT_LT(std::strtod(Text(t).c_str(), nullptr), 1e-12);
    // The first member becomes usable, on the circle: the frame turns about the same axis.
    SetPos(*block->trackers[0], Vec3{0, -1, 0});
    block->trackers[0]->valid = 1;
    // Called for its side effect: computing the rows picks the first valid member as reference and
    // turns the frame. From (0, -1, 0) to the centre, x becomes (0, 1, 0).
    Sums(t);
    const Xform34 R2 = PoseOf(t);
    ExpectVec(R2.GetRow(0), {0, 1, 0}, "new reference");
    ExpectVec(R2.GetRow(2), R.GetRow(2), "same axis");
    // A member at the centre: the limit distance, the radius.
    SetPos(*block->trackers[0], Vec3{0, 0, 0});
    EXPECT_EQ(Text(t), "0.5 wcu");  // sqrt((1 + 0 + 0 + 0) / 4)
    phase->SetSolution(block->trackers[0]->tracker, Vec3{0, 0, 2}, 1);
    // The single tracker's text is computed from the shape stored in the scene, not from the
    // trace, so the write-back has to come first. The tracker at (0, 0, 2) is 2 off the plane and
    // 1 short of the radius.
    WriteBackTraces(*block, *phase, Xform34{});
    StrBuf s;
    AdvCnsDescriptionFor("Circle")->TrackerResidualText(scene, c, block->trackers[0]->tracker, s);
    EXPECT_STREQ(s.CStr(), "2.236 wcu");  // sqrt(1 + 4)
}

// The four members average to (0, 0, 0), which is member 0, so the direction from the reference to
// the centre has zero length and cannot be normalized. The fit must still give a unit x axis
// within the plane; which one is left open.
TEST_F(PosedKinds, CircleFirstMemberAtTheCentroid) {
    Cns("Circle", {{0, 0, 0}, {1, 0, 0}, {-0.5, 0.8660254037844386, 0}, {-0.5, -0.8660254037844386, 0}});
    CnsTrace& t = Trace();
    ASSERT_EQ(t.Setup(0), 1);
    const Xform34 R = PoseOf(t);
    EXPECT_NEAR(std::abs(R.GetRow(2).z), 1.0, 1e-12);
    EXPECT_NEAR(R.GetRow(0).x * R.GetRow(0).x + R.GetRow(0).y * R.GetRow(0).y, 1.0, 1e-12);
}

}  // namespace

namespace {

// A nine-member box, as a damaged file could hold: refused by validation, and its trace never
// reads a ninth corner.
TEST_F(PosedKinds, ANineMemberBox) {
    const int c = Cns(
        "Box",
        {{-1, -2, 0}, {1, -2, 0}, {1, 2, 0}, {-1, 2, 0}, {-1, -2, 6}, {1, -2, 6}, {1, 2, 6}, {-1, 2, 6}, {50, 50, 50}});
    StrBuf out, name;
    EXPECT_EQ(AdvCnsDescriptionFor("Box")->Validate(*phase, c, out), 0);
    // The message begins with the constraint's name, which is read from the scene because the test
    // does not set one.
    scene.AdvCnsGetName(c, name);
    EXPECT_EQ(std::string(out.CStr()), std::string(name.CStr()) + ": Should be exactly 8 trackers. ");
    // Invalid and with no live frames, the ninth member looks just like a placeholder, yet no box
    // corner belongs to it. The write-back must leave it unsolved.
    block->trackers[8]->valid = 0;
    block->trackers[8]->live_cnt = 0;
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    // The first eight members form an exact box, so a contribution from the far point (50, 50, 50)
    // would show here.
    EXPECT_NEAR(Sums(t).first, 0.0, 1e-24);
    WriteBackTraces(*block, *phase, Xform34{});
    EXPECT_EQ(scene.GetSolveStatus(block->trackers[8]->tracker), 0);
}

}  // namespace
