// Constraint shapes on the phases: a phase's object transform carries its constraints' shapes
// by shape kind (on the scene through the pass-through, in the node of a phase kind), undone in
// one step; the leaf writes a trace's shape and text back into the regular scene; the phase's
// structure accessors read damaged constraint rows as the records do.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "constraints/kindnames.h"
#include "phases/leafphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/constraintservices.h"
#include "scene/tables.h"
#include "tests/constraints/kindfixture.h"

namespace {

using kindfixture::ExpectVec;

struct PhaseShapes : kindfixture::KindTest {
    struct Shape {
        const char* kind;
        int shapeKind;
        std::array<Vec3, 4> v;
    };
    // One constraint per moving shape kind, and one whose shape stays.
    static constexpr Vec3 a{1, 0, 0}, p{1, 1, 1}, size{1, 2, 3}, angles{0.2, -0.4, 0.7}, zero{};
    static constexpr Shape kShapes[] = {
        {cnskind::kStraighten, 2, {a, p, zero, zero}},
        {cnskind::kFlattenPlane, 3, {Vec3{0, 0, 1}, Vec3{2, 0, 0}, zero, zero}},
        {cnskind::kFarStraighten, 4, {a, zero, zero, zero}},
        {cnskind::kIntersectsAtPoint, 5, {p, zero, zero, zero}},
        {cnskind::kEvenlySpaced, 6, {a, p, zero, zero}},
        {cnskind::kBox, 7, {p, angles, size, size}},
        {cnskind::kCylinder, 8, {p, angles, size, size}},
        {cnskind::kFarEvenlySpaced, 9, {a, p, zero, zero}},
        {cnskind::kSameSpacing, 1, {a, p, size, size}},
    };
    void SetUp() override {
        KindTest::SetUp();
        scene.SuspendUndo();
        for (const Shape& s : kShapes) {
            const int c = scene.NewAdvCnsNode(cam);
            scene.AdvCnsSetKind(c, s.kind);
            for (int k = 0; k < 4; ++k) scene.AdvCnsSetVec(c, k, s.v[size_t(k)]);
        }
        scene.ResumeUndo();
        scene.DiscardPending();
    }
    static Xform34 Move() {
        Xform34 m = Xform34::RotationZ(0.3).Compose(Xform34::RotationX(-0.5));
        m.SetRow(3, 1.0, 2.0, 3.0);
        return m;
    }
    static Vec3 Vec(Phase& ph, int c, int k) {
        Vec3 v;
        return ph.GetAdvCnsVec(v, c, k);
    }
    // Each shape after the move (m, s), read through ph.
    static void ExpectMoved(Phase& ph, const Xform34& m, double s) {
        const Vec3 ra = m.MapDir(a), mp = m.MapPoint(Vec3::Scale(p, s));
        const Vec3 n = m.MapDir(Vec3{0, 0, 1});
        ExpectVec(Vec(ph, 0, 0), ra, "line axis");
        ExpectVec(Vec(ph, 0, 1), mp, "line point");
        ExpectVec(Vec(ph, 1, 0), n, "plane normal");
        // The plane's point 2 (0, 0, 1) moves; its offset along the turned normal.
        ExpectVec(Vec(ph, 1, 1), {Vec3::Dot(m.MapPoint(Vec3{0, 0, 2 * s}), n), 0, 0}, "plane offset");
        ExpectVec(Vec(ph, 2, 0), ra, "far plane");
        ExpectVec(Vec(ph, 3, 0), mp, "point");
        ExpectVec(Vec(ph, 4, 0), Vec3::Scale(ra, s), "spacing step");
        ExpectVec(Vec(ph, 4, 1), mp, "spacing point");
        Xform34 before;
        PoseFromAngles(before, zero, angles);
        for (int c : {5, 6}) {
            ExpectVec(Vec(ph, c, 0), mp, "posed position");
            Xform34 turned;
            PoseFromAngles(turned, zero, Vec(ph, c, 1));
            for (int r = 0; r < 3; ++r) ExpectVec(turned.GetRow(r), m.MapDir(before.GetRow(r)), "posed rotation");
            ExpectVec(Vec(ph, c, 2), Vec3::Scale(size, s), "posed size");
        }
        ExpectVec(Vec(ph, 5, 3), size, "a box has no fourth vector");
        ExpectVec(Vec(ph, 6, 3), Vec3::Scale(size, s), "cylinder extent");
        ExpectVec(Vec(ph, 7, 0), ra, "far spacing");
        ExpectVec(Vec(ph, 7, 1), m.MapDir(p), "far spacing");
        for (int k = 0; k < 4; ++k) ExpectVec(Vec(ph, 8, k), kShapes[8].v[size_t(k)], "a shape that stays");
    }
    void ExpectStored(const char* what) {
        for (int c = 0; c < int(std::size(kShapes)); ++c)
            for (int k = 0; k < 4; ++k) {
                Vec3 v;
                scene.AdvCnsGetVec(c, k, v);
                const Vec3& w = kShapes[c].v[size_t(k)];
                EXPECT_TRUE(v.x == w.x && v.y == w.y && v.z == w.z) << what << " " << c << "/" << k;
            }
    }
};

TEST_F(PhaseShapes, TheSceneTransformCarriesShapesByKindInOneUndoStep) {
    for (int c = 0; c < int(std::size(kShapes)); ++c)
        ASSERT_EQ(GetConstraintServices(scene).ShapeKind(kShapes[c].kind), kShapes[c].shapeKind) << kShapes[c].kind;
    scene.Begin();
    phase->TransformObject(ObjIndex(cam), -1, 2.0, Move(), 0);
    scene.Accept("Move camera");
    ExpectMoved(*phase, Move(), 2.0);
    scene.UndoStep();
    ExpectStored("undone");
}

// A phase kind keeps the moved shapes in its node; the regular scene is untouched.
TEST_F(PhaseShapes, APhaseKindMovesShapesInItsNode) {
    const int node = NewPhaseNode(scene, 21);
    std::unique_ptr<Phase> kind(MakePhaseForNode(scene, node));
    ASSERT_TRUE(kind);
    kind->TransformObject(ObjIndex(cam), -1, 0.5, Move(), 0);
    ExpectMoved(*kind, Move(), 0.5);
    ExpectStored("regular scene");
}

// A moving object's shapes are in its own coordinates: a world move only scales them.
TEST_F(PhaseShapes, AMovingObjectsShapesOnlyScale) {
    int obj = -1;
    scene.CreateObject(obj, 1);
    const int c = scene.NewAdvCnsNode(obj);
    scene.AdvCnsSetKind(c, cnskind::kIntersectsAtPoint);
    scene.AdvCnsSetVec(c, 0, p);
    phase->TransformObject(ObjIndex(obj), -1, 3.0, Move(), 0);
    ExpectVec(Vec(*phase, c, 0), {3, 3, 3}, "object point");
}

// The kinds' fixture without the shapes above.
using LeafShapes = kindfixture::KindTest;

// A trace's write-back and text through a leaf reach the regular scene's row, with undo.
TEST_F(LeafShapes, TheLeafWritesATracesShapeAndTextBack) {
    const int c = Cns(cnskind::kStraighten, {{0, 5, 0}, {2, 5, 0}});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    std::unique_ptr<Phase> leaf(NewLeafPhase(&scene));
    Xform34 x;
    x.SetRow(3, 0.0, 0.0, 1.0);
    scene.Begin();
    WriteBackTraces(*block, *leaf, x);
    WriteTraceTexts(*block, *leaf);
    scene.Accept("Solve");
    EXPECT_EQ(scene.AdvCnsShapeKind(c), 2);
    Vec3 v;
    ExpectVec(scene.AdvCnsGetVec(c, 0, v), {1, 0, 0}, "axis");
    ExpectVec(scene.AdvCnsGetVec(c, 1, v), {0, 5, 1}, "point, moved by the write-back transform");
    StrBuf text;
    scene.AdvCnsGetErrorText(c, text);
    EXPECT_STREQ(text.CStr(), Text(t).c_str());
    EXPECT_STRNE(text.CStr(), "");
    scene.UndoStep();
    EXPECT_EQ(scene.AdvCnsShapeKind(c), 0);
    ExpectVec(scene.AdvCnsGetVec(c, 1, v), {0, 0, 0}, "undone");
    scene.AdvCnsGetErrorText(c, text);
    EXPECT_STREQ(text.CStr(), "");
}

// Rows a damaged file left: the structure accessors of any phase answer as the records do.
TEST_F(LeafShapes, StructureAccessorsReadDamagedRowsAsTheRecords) {
    const int c = Cns(cnskind::kStraighten, {{0, 0, 0}, {1, 0, 0}});
    const int other = Cns(cnskind::kStraighten, {});
    scene.AdvCnsAddChild(other, scene.AdvCnsId(c), 0);
    scene.AdvCnsAddChild(other, scene.AdvCnsId(c) + 999, 1);  // a child deleted since
    const int node = NewPhaseNode(scene, 21);
    std::unique_ptr<Phase> kind(MakePhaseForNode(scene, node));
    std::unique_ptr<Phase> leaf(NewLeafPhase(&scene));
    scene.SuspendUndo();
    scene.SetS("text", tables::kConstraints, c, cnsattr::kTrackers);  // member list as text
    scene.SetI(7, tables::kConstraints, c, cnsattr::kName);           // name as a number
    scene.ResumeUndo();
    for (Phase* ph : {phase.get(), kind.get(), leaf.get()}) {
        int t = 0;
        EXPECT_EQ(ph->AdvCnsTrackerCount(c), 0);
        EXPECT_EQ(ph->AdvCnsTracker(t, c, 0), -1);
        StrBuf name;
        ph->GetAdvCnsName(c, name);
        EXPECT_STREQ(name.CStr(), "");
        EXPECT_EQ(ph->AdvCnsLinkCount(other), 2);
        EXPECT_EQ(ph->AdvCnsLink(other, 0), c);
        EXPECT_EQ(ph->AdvCnsLink(other, 1), -1);
        EXPECT_EQ(ph->AdvCnsLink(other, 2), -1);
        EXPECT_EQ(ph->ObjAdvCnsCount(ObjIndex(cam)), 2);
        EXPECT_EQ(ph->ObjAdvCns(ObjIndex(cam), 1), other);
        EXPECT_EQ(ph->ObjAdvCns(ObjIndex(-1), 0), -1);
        ObjIndex o;
        EXPECT_EQ(ph->AdvCnsObject(o, c).row, cam);
        EXPECT_EQ(ph->AdvCnsObject(o, 999).row, -1);
    }
}

}  // namespace
