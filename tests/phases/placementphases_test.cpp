// The placement kinds: golden tables in every axis variant, starting values, the rigid motion
// each applies through its own results (the input untouched), every refusal, and the store
// buttons' display texts.
#include "phases/placementphases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/phases/descgolden.h"
#include "tests/support/trackerscene.h"

namespace {

// SlidePosnPhase, group "Slide Into Position Phase"
const std::vector<std::string> kSlidePosnPhaseGolden = {
    R"(15 259 ||||)",
    R"(10 -1 store|Store trackers|0||Store the currently-selected trackers to be slid into position)",
    R"(10 -1 flash|Flash trackers|1||Flash the stored trackers in the scene so you can identify them)",
    R"(10 -1 select|Select trackers|2||Select the stored trackers in the scene so you can identify them)",
    R"(5 256 xpos|Wanted X|-1.0e10 1.0e10 0.1|0|X coordinate where the trackers are placed)",
    R"(5 257 ypos|Wanted Y|-1.0e10 1.0e10 0.1|0|Y coordinate where the trackers are placed)",
    R"(5 258 zpos|Wanted Z|-1.0e10 1.0e10 0.1|0|Z coordinate where the trackers are placed)",
};
// SetTkHeadingPhase, group "Set Heading of Trackers Phase"
const std::vector<std::string> kSetTkHeadingPhaseGolden = {
    R"(15 258 ||||)",
    R"(10 -1 store|Store trackers|0||Store the currently-selected trackers whose heading is to be set)",
    R"(10 -1 flash|Flash trackers|1||Flash the stored trackers in the scene so you can identify them)",
    R"(10 -1 select|Select trackers|2||Select the stored trackers in the scene so you can identify them)",
    R"(7 257 flip|Reverse||0|Normally, go from first tracker to second. If checked, go from the second to the first.)",
    R"(6 256 heading|Heading|-720 720 1.00|0|Desired heading of the line between the trackers on the ground plane, in degrees where 0 is parallel to the X axis)",
};
// SetHorizonPhase, group "Set Horizon Phase"
const std::vector<std::string> kSetHorizonPhaseGolden = {
    R"(15 260 ||||)",
    R"(4 256 frame|Frame|0 2000000000|0|Frame number on which to set the horizon)",
    R"(10 -1 setf|Set frame|3||Set the frame to the current frame#)",
    R"(10 -1 store|Store trackers|0||Store the (two) currently-selected trackers to use to set the horizon)",
    R"(10 -1 flash|Flash trackers|1||Flash the stored trackers in the scene so you can identify them)",
    R"(10 -1 select|Select trackers|2||Select the stored trackers in the scene so you can identify them)",
    R"(3 259 pointAt|Dir. Adjust|-10 10 0.01|0.5|Point at left tracker(0) or right tracker(1), or in between (0.5 etc))",
    R"(6 257 rollAdj|Roll Adjust|-85 85 0.01|0|Adjustment angle applied to the camera roll)",
    R"(6 258 pitchAdj|Pitch Adjust|-85 85 0.01|0|Adjustment angle applied to the camera pitch)",
};
// TransformScenePhase, group "Transform Scene Phase"
const std::vector<std::string> kTransformScenePhaseGolden = {
    R"(13 9 object|Object|both|0|Transform this object, its children, and opposite stereo.)",
    R"(5 257 xpos|X Position|-1.0e10 1.0e10 0.1|0|X position to be stored on the selected frame)",
    R"(5 258 ypos|Y Position|-1.0e10 1.0e10 0.1|0|Y position to be stored on the selected frame)",
    R"(5 259 zpos|Z Position|-1.0e10 1.0e10 0.1|0|Z position to be stored on the selected frame)",
    R"(6 261 pan|Pan angle|-1000000 1000000 1.0|0|Pan rotation to be stored on the selected frame)",
    R"(6 260 tilt|Tilt angle|-1000000 1000000 1.0|0|Tilt rotation to be stored on the selected frame)",
    R"(6 262 roll|Roll angle|-1000000 1000000 1.0|0|Roll rotation to be stored on the selected frame)",
    R"(3 263 scale|Scaling|1.0e-6 1000000 0.1|1|Scaling factor to be multiplied into the entire scene)",
    R"(8 264 around|Rotate then offset|0|0|First rotate, then offset by the position.)",
    R"(9 264 around|Rotate around position|1|1|Rotate around the given position.)",
};

// Each test starts from one camera on a ten-frame path, with x equal to the frame number, y at 1
// and z at 2, and from a kind 5 node, main, that feeds the kinds under test. Many expected
// positions are worked out from this path, so changing it changes those numbers too.
struct PlacementTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // The sink appends each solver log line to the fixture's own list, which is how the
        // refusal tests read the reason a phase gave for not running.
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        const int s = scene.Objects().GetShot(cam);
        scene.SetSourceFrameCount(s, 10);
        // Frames count from zero, so ten source frames end at frame 9, the last one the loop below
        // fills.
        scene.SetEndFrame(s, 9);
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            e.x = f, e.y = 1.0, e.z = 2.0, e.status = 2;
            scene.SetPathAt(cam, f, e, 0);
        }
        scene.activeObject = cam;
        main = NewPhaseNode(scene, 5);
    }
    // Makes a node of the given kind with main wired to its input 0, so that it has a scene to
    // work on. Tests that look just at tables or starting values call NewPhaseNode directly and
    // leave the input unset.
    int Kind(int kind) {
        const int n = NewPhaseNode(scene, kind);
        SetInput(scene, n, 0, GetPhaseId(scene, main));
        return n;
    }
    // Hands out a new phase object over the same node on each call. The tests set parameters
    // through one such object and execute or read through another, so they rely on settings and
    // results being kept with the node and not in the object.
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    // A tracker solved at p in the input.
    int Solved(const Vec3& p, int obj = 0) {
        // The solution is written through main's phase, so it belongs to what the tested node
        // receives as input. A tracker that comes from NewTracker alone stays unsolved, which
        // several tests need.
        const int t = NewTracker(obj);
        Make(main)->SetSolution(t, p, 1);
        return t;
    }
    // Reads a tracker's position as the given phase presents it. The same tracker can therefore
    // give one position through the tested node and another through main.
    Vec3 Pos(Phase& p, int t) {
        Vec3 v;
        return p.GetSolvedPos(v, t);
    }
    // Collects lines across the whole test, so a test that compares the list exactly clears it
    // just before the run it checks.
    std::vector<std::string> log;
    int main = -1;
};

// Compares each coordinate on its own with an absolute tolerance of 1e-9, so a failure shows which
// axis is off. That leaves room for rounding in rotations at the small coordinates used here.
void ExpectNear(const Vec3& a, const Vec3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.z, b.z, 1e-9) << what;
}

// Checks title, category, kind number and parameter table for the four kinds. The golden rows are
// written once, and the rows that differ between the three axis variants are patched before the
// comparison.
TEST_F(PlacementTest, GoldenTablesInEveryAxisVariant) {
    using descgolden::Patch;
    constexpr const char* up = "-1.0e10 1.0e10 0.1 1.0";
    constexpr const char* down = "-1.0e10 1.0e10 0.1 -1.0";
    struct Case {
        int kind;
        const char *title, *category, *group;
        std::vector<std::string> golden;
        // The labels of the two rows that change with the axis variant. Null means the kind has no
        // such rows and its table must be the same in all three variants.
        const char *yLabel, *zLabel;
        // Index of the Y parameter. The Z parameter must be the one right after it, because the
        // loop derives its id by adding one.
        int yParam;
    };
    const Case cases[] = {
        {40, "Slide Into Position", "Coordinates", "Slide Into Position Phase", kSlidePosnPhaseGolden, "Wanted Y",
         "Wanted Z", 1},
        {41, "Set Heading", "Coordinates", "Set Heading of Trackers Phase", kSetTkHeadingPhaseGolden, nullptr, nullptr,
         0},
        {42, "Set Horizon", "Coordinates", "Set Horizon Phase", kSetHorizonPhaseGolden, nullptr, nullptr, 0},
        {50, "Transform Scene", "Edit", "Transform Scene Phase", kTransformScenePhaseGolden, "Y Position", "Z Position",
         2},
    };
    for (const Case& c : cases) {
        auto p = Make(NewPhaseNode(scene, c.kind));
        StrBuf s;
        p->GetKindName(s);
        EXPECT_STREQ(s.CStr(), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), c.category);
        EXPECT_EQ(p->GetKind(), c.kind);
        for (int v = 0; v < 3; ++v) {
            // A fresh copy for each variant, because the patches overwrite rows and would
            // otherwise carry over into the next variant.
            std::vector<std::string> golden = c.golden;
            if (c.yLabel) {
                // Ids in the table are 256 plus the parameter index. Kind 40 has its Y at index 1,
                // giving 257 and 258; kind 50 has it at index 2, giving 258 and 259.
                const int y = 256 + c.yParam, z = y + 1;
                if (v == 0) Patch(golden, c.zLabel, z, "zpos", up);
                // In variants 1 and 2 the two rows trade parameters while their labels stay put.
                // For kind 40 the row "Wanted Y" then edits 258, zpos, and "Wanted Z" edits 257,
                // ypos. Variant 1 alone ends the range of the Z row in -1.0. The comma keeps both
                // patches under the one condition.
                if (v > 0) Patch(golden, c.yLabel, z, "zpos"), Patch(golden, c.zLabel, y, "ypos", v == 1 ? down : up);
            }
            descgolden::ExpectTable(*p, v, golden, c.group);
        }
    }
    StrBuf d;
    Make(NewPhaseNode(scene, 41))->GetDescription(d);
    EXPECT_STREQ(d.CStr(), "Set 'heading' of two trackers --- their relative orientation on the ground plane.");
}

TEST_F(PlacementTest, StartingValues) {
    // Set before the nodes are made, since the kind 42 node is expected to start with the current
    // frame in its parameter 0.
    scene.currentFrame = 6;
    StrBuf s;
    auto slide = Make(NewPhaseNode(scene, 40));
    // Parameter 3 is the display text, id 259 in the golden table. It must already read properly
    // before anything has been stored.
    slide->GetParamString(3, s);
    EXPECT_STREQ(s.CStr(), "(no trackers)");
    EXPECT_EQ(slide->GetParamDouble(2), 0.0);
    auto horizon = Make(NewPhaseNode(scene, 42));
    EXPECT_EQ(horizon->GetParamInt(0), 6);
    EXPECT_EQ(horizon->GetParamDouble(3), 0.5);
    horizon->GetParamString(4, s);
    EXPECT_STREQ(s.CStr(), "(no trackers)");
    auto xf = Make(NewPhaseNode(scene, 50));
    ObjIndex o;
    EXPECT_EQ(xf->GetTargetObject(o).row, cam);
    // Scale starts at 1 and not 0, because a zero factor is refused when the phase runs. Parameter
    // 8 starting at 1 selects rotation around the position.
    EXPECT_EQ(xf->GetParamDouble(7), 1.0);
    EXPECT_EQ(xf->GetParamInt(8), 1);
    EXPECT_EQ(xf->GetParamDouble(4), 0.0);
}

TEST_F(PlacementTest, SlideMovesTheMeanOfTheSolvedStoredTrackers) {
    // The solved pair has its mean at (2, 1, 2). Wanting (10, 20, 30) therefore means an offset of
    // (8, 19, 28). The third tracker is stored as well but has no solution, so it must not pull
    // the mean.
    const int a = Solved({1, 0, 0}), b = Solved({3, 2, 4}), unsolved = NewTracker();
    const int n = Kind(40);
    {
        auto p = Make(n);
        for (int t : {a, b, unsolved}) p->TrackerSetPut(t, true);
        p->SetParamDouble(0, 10.0), p->SetParamDouble(1, 20.0), p->SetParamDouble(2, 30.0);
    }
    ASSERT_TRUE(Make(n)->Execute());
    auto p = Make(n);
    ExpectNear((Pos(*p, a) + Pos(*p, b)) * 0.5, {10, 20, 30}, "the mean lands on the wanted point");
    HexKey e;
    // Frame 4 of the input path is (4, 1, 2), so the same offset must bring the camera to (12, 20,
    // 30). Moving the trackers without the camera would break the solve.
    p->GetPathAt(ObjIndex(cam), 4, e, 0);
    ExpectNear({e.x, e.y, e.z}, {4 + 8, 1 + 19, 2 + 28}, "the path slides with it");
    // Reads through the input node after the run. The phase must present moved results without
    // writing them back into the scene it was given.
    ExpectNear(Pos(*Make(main), a), {1, 0, 0}, "the input keeps its trackers");
}

TEST_F(PlacementTest, HeadingTurnsAboutTheMidpoint) {
    // Seen on the ground plane the line runs from (0, 0) to (1, 1), a heading of 45 degrees and a
    // length of sqrt(2). The starting heading of 0 calls for a turn of -45 degrees. The height
    // difference of 5 has no part in the heading and must survive.
    const int a = Solved({0, 0, 0}), b = Solved({1, 1, 5});
    const int n = Kind(41);
    Make(n)->TrackerSetPut(a, true), Make(n)->TrackerSetPut(b, true);
    ASSERT_TRUE(Make(n)->Execute());
    auto p = Make(n);
    ExpectNear(Pos(*p, b) - Pos(*p, a), {std::sqrt(2.0), 0, 5}, "the second lies due +X of the first");
    ExpectNear((Pos(*p, a) + Pos(*p, b)) * 0.5, {0.5, 0.5, 2.5}, "the midpoint stays");
    // The camera at (0, 1, 2) turns by -45 degrees about (0.5, 0.5): offset (-0.5, 0.5) becomes (0, 0.7071).
    HexKey e;
    p->GetPathAt(ObjIndex(cam), 0, e, 0);
    ExpectNear({e.x, e.y, e.z}, {0.5, 0.5 + std::sqrt(0.5), 2.0}, "the camera turns with the scene");

    // Reversed: the line from the second to the first points at the heading (90 degrees here).
    const int r = Kind(41);
    Make(r)->TrackerSetPut(a, true), Make(r)->TrackerSetPut(b, true);
    // Parameter 1 is the reverse switch and parameter 0 the heading. The value set here is in
    // radians, although the table's help text speaks of degrees.
    Make(r)->SetParamInt(1, 1), Make(r)->SetParamDouble(0, std::numbers::pi / 2);
    ASSERT_TRUE(Make(r)->Execute());
    auto q = Make(r);
    // From b to a the line is (-1, -1, -5) before the run. Turned to 90 degrees its ground part
    // becomes (0, sqrt(2)), and the height difference keeps its sign.
    ExpectNear(Pos(*q, a) - Pos(*q, b), {0, std::sqrt(2.0), -5}, "reversed");
}

TEST_F(PlacementTest, HorizonLevelsTheCameraAtItsFrame) {
    // Camera at (2, 1, 2) on frame 2, turned about its own axes; the trackers to its left and right.
    HexKey e;
    e.x = 2, e.y = 1, e.z = 2, e.tilt = 0.3, e.pan = -0.2, e.roll = 0.4, e.status = 2;
    scene.SetPathAt(cam, 2, e, 0);
    // Relative to the camera these are (-3, 5, 1) and (2, 4, -0.5): one left and above, one right
    // and below, both ahead along +Y. Levelling must bring both to the camera's height.
    const int a = Solved({-1, 6, 3}), b = Solved({4, 5, 1.5});
    const int n = Kind(42);
    Make(n)->TrackerSetPut(a, true), Make(n)->TrackerSetPut(b, true);
    // The frame is set explicitly because the camera has its tilted pose on frame 2 alone; the
    // other frames still hold the plain path from SetUp.
    Make(n)->SetParamInt(0, 2);
    ASSERT_TRUE(Make(n)->Execute()) << (log.empty() ? "" : log[0]);
    auto p = Make(n);
    Vec3 A, B;
    p->GetSolvedWorldPos(a, 2, A);
    p->GetSolvedWorldPos(b, 2, B);
    HexKey c;
    p->GetPathAt(ObjIndex(cam), 2, c, 0);
    const Vec3 P{c.x, c.y, c.z};
    ExpectNear(P, {2, 1, 2}, "the camera stays where it was");
    EXPECT_NEAR(A.z, P.z, 1e-9) << "both trackers on the level horizon";
    EXPECT_NEAR(B.z, P.z, 1e-9);
    // Unit vectors take out the distances, which differ for the two trackers. Looking midway
    // between them then means equal y parts and opposite x parts.
    const Vec3 dA = Vec3::Unit(A - P), dB = Vec3::Unit(B - P);
    EXPECT_NEAR(dA.x, -dB.x, 1e-9) << "pointAt 0.5 looks midway between them, along +Y";
    // The mirrored x parts would also hold for a camera facing the wrong way, so the sign of y has
    // to be checked separately.
    EXPECT_GT(dA.y, 0.0);
    EXPECT_NEAR(dA.y, dB.y, 1e-9);
}

TEST_F(PlacementTest, TransformAroundTheOriginOrThePosition) {
    const int t = Solved({1, 2, 3});
    for (int around : {0, 1}) {
        const int n = Kind(50);
        {
            auto p = Make(n);
            // Only x of the position is set, and the scale is 2. With around at 0 the tracker goes
            // to 2 * (1, 2, 3) + (1, 0, 0) = (3, 4, 6). With around at 1 the position is just the
            // pivot of a rotation that is zero here, so it adds nothing, and scaling still works
            // from the origin: (2, 4, 6).
            p->SetParamDouble(1, 1.0), p->SetParamDouble(7, 2.0), p->SetParamInt(8, around);
        }
        ASSERT_TRUE(Make(n)->Execute());
        auto p = Make(n);
        ExpectNear(Pos(*p, t), around == 0 ? Vec3{3, 4, 6} : Vec3{2, 4, 6}, around == 0 ? "around 0" : "around 1");
        HexKey e;
        p->GetPathAt(ObjIndex(cam), 3, e, 0);
        // The camera at x = 3 follows the same rule as the tracker: 6 after scaling, plus 1 when
        // the position acts as an offset.
        EXPECT_NEAR(e.x, around == 0 ? 7.0 : 6.0, 1e-9);
    }
    // A quarter pan about the given position keeps that position in place.
    const int n = Kind(50);
    Make(n)->SetParamDouble(1, 1.0), Make(n)->SetParamDouble(2, 2.0), Make(n)->SetParamDouble(3, 3.0);
    Make(n)->SetParamDouble(5, std::numbers::pi / 2);
    ASSERT_TRUE(Make(n)->Execute());
    ExpectNear(Pos(*Make(n), t), {1, 2, 3}, "the tracker on the pivot stays");
}

// Tilt turns about X, pan about Z and roll about Y: a quarter turn keeps that axis's
// coordinate of a solved tracker and swaps the sizes of the other two.
TEST_F(PlacementTest, TransformTurnsTiltPanAndRollAboutTheirOwnAxes) {
    // Three different sizes, so a turn about the wrong axis cannot pass by chance. The position is
    // left at zero, which puts the pivot at the origin.
    const int t = Solved({1, 2, 3});
    const struct {
        int param;
        const char* what;
        int kept;
    } cases[] = {{4, "tilt", 0}, {5, "pan", 2}, {6, "roll", 1}};
    for (const auto& c : cases) {
        const int n = Kind(50);
        Make(n)->SetParamDouble(c.param, std::numbers::pi / 2);
        ASSERT_TRUE(Make(n)->Execute()) << c.what;
        const Vec3 q = Pos(*Make(n), t);
        const double before[3] = {1, 2, 3}, after[3] = {q.x, q.y, q.z};
        // Picks the other two axes by wrapping round. Tilt keeps axis 0, giving a = 1 and b = 2,
        // so the sizes of y and z must become 3 and 2. The absolute values leave the direction of
        // the turn unchecked.
        const int a = (c.kept + 1) % 3, b = (c.kept + 2) % 3;
        EXPECT_NEAR(after[c.kept], before[c.kept], 1e-9) << c.what;
        EXPECT_NEAR(std::fabs(after[a]), before[b], 1e-9) << c.what;
        EXPECT_NEAR(std::fabs(after[b]), before[a], 1e-9) << c.what;
    }
}

// Each fixture provokes one refusal; the phase then presents the input's scene.
TEST_F(PlacementTest, RefusalsAndTheirTexts) {
    const int mover = NewObject(1);
    // The trackers b and same share their ground position (1, 1) and differ only in height. The
    // line between them has no heading, so kind 41 must report one location although they lie 5
    // apart.
    const int a = Solved({0, 0, 0}), b = Solved({1, 1, 5}), same = Solved({1, 1, 0}), far = Solved({3, 1, 0});
    const int onMover = Solved({2, 2, 2}, mover), unsolved = NewTracker(), onMover2 = Solved({3, 2, 2}, mover);
    Make(main)->SetSolvedFar(far, true);
    // Builds a setup step that stores the listed trackers. The list is captured by value because
    // the step is kept in the case table and runs long after this call has returned.
    auto store = [](std::vector<int> ts) {
        return [ts](Phase& p) {
            for (int t : ts) p.TrackerSetPut(t, true);
        };
    };
    struct Case {
        int kind;
        std::function<void(Phase&)> setUp;
        const char* text;
    };
    const std::vector<Case> cases = {
        {40, store({}), "No solved trackers to work from"},
        {40, store({unsolved}), "No solved trackers to work from"},
        {40, store({a, onMover}), "Trackers must be on the same object"},
        {41, store({a}), "Need exactly two trackers to work from"},
        {41, store({a, unsolved}), "Need exactly two solved trackers to work from"},
        {41, store({a, onMover}), "Trackers must be on the same camera/object"},
        {41, store({a, far}), "Both must be solved as regular, not Far, trackers."},
        {41, store({b, same}), "Trackers are at the same location"},
        {42, store({a, b, same}), "Need exactly two trackers work from"},
        {42, store({a, unsolved}), "Need exactly two solved trackers work from"},
        {42, store({onMover, onMover2}), "Trackers must be on the same *camera*"},
        {50, [](Phase& p) { p.SetTargetObject(ObjIndex(-1)); }, "No camera/object to scale"},
        {50, [](Phase& p) { p.SetParamDouble(7, 0.0); }, "Scale factor is zero or not finite"},
        {50, [](Phase& p) { p.SetParamDouble(1, INFINITY); }, "Transform is singular"},
    };
    for (const Case& c : cases) {
        const int n = Kind(c.kind);
        c.setUp(*Make(n));
        log.clear();
        // This object is kept after the refused run, so the checks below look at what the very
        // same phase presents.
        auto p = Make(n);
        EXPECT_FALSE(p->Execute()) << c.text;
        // Comparing the whole list demands exactly one line, so a second message after the refusal
        // would fail the test too.
        EXPECT_EQ(log, std::vector<std::string>{c.text});
        HexKey e;
        p->GetPathAt(ObjIndex(cam), 5, e, 0);
        EXPECT_EQ(e.x, 5.0) << c.text << ": nothing changed";
        EXPECT_EQ(Pos(*p, a).y, 0.0);
    }
}

TEST_F(PlacementTest, HorizonRefusesTrackersThatGiveNoPlane) {
    // Frame 3's camera is at (3, 1, 2): both trackers straight ahead of it on one line.
    const int a = Solved({3, 4, 2}), b = Solved({3, 7, 2});
    int n = Kind(42);
    Make(n)->TrackerSetPut(a, true), Make(n)->TrackerSetPut(b, true), Make(n)->SetParamInt(0, 3);
    log.clear();
    EXPECT_FALSE(Make(n)->Execute());
    EXPECT_EQ(log, std::vector<std::string>{"Transform is singular"});
    // A different tracker at the same point as the first. This case must be told apart from the
    // one above and has its own text.
    const int c = Solved({3, 4, 2});
    n = Kind(42);
    Make(n)->TrackerSetPut(a, true), Make(n)->TrackerSetPut(c, true);
    log.clear();
    EXPECT_FALSE(Make(n)->Execute());
    EXPECT_EQ(log, std::vector<std::string>{"Trackers are at the same location"});
}

TEST_F(PlacementTest, StoreButtonsAndTheirDisplayTexts) {
    // The buttons report through the host, which records each message box so that its text,
    // caption and flags can be compared.
    scene.owner = std::make_shared<UIHost>();
    const int a = NewTracker(), b = NewTracker(), c = NewTracker();
    // Three selected trackers suit kind 40, which takes any number of them here, but are one too
    // many for kinds 41 and 42.
    for (int t : {a, b, c}) scene.Trackers().SetSelected(t, 1);
    scene.Accept("select");
    const int slide = Kind(40), heading = Kind(41), horizon = Kind(42);
    Make(slide)->OnButton(0);
    StrBuf s;
    Make(slide)->GetParamString(3, s);
    EXPECT_STREQ(s.CStr(), "3 trackers");
    EXPECT_EQ(Make(slide)->TrackerSetCount(), 3);

    Make(heading)->OnButton(0);
    Make(horizon)->OnButton(0);
    const auto boxes = scene.owner->BoxCalls();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "There must be exactly two trackers selected on the active object, nothing stored ");
    EXPECT_EQ(boxes[1].text, "There must be exactly two trackers selected on the active camera, nothing stored.");
    EXPECT_EQ(boxes[0].caption, "Quarvelin");
    EXPECT_EQ(boxes[0].flags, unsigned(MB_OK | MB_ICONEXCLAMATION));
    // A refused store must leave the set as it was, which is empty for this node.
    EXPECT_EQ(Make(heading)->TrackerSetCount(), 0);

    scene.Trackers().SetSelected(c, 0);
    scene.Accept("select");
    Make(heading)->OnButton(0);
    Make(heading)->GetParamString(2, s);
    EXPECT_EQ(std::string(s.CStr()), Name(a) + ">" + Name(b));
    Make(heading)->SetParamInt(1, 1);
    // The display text is read again after validation, which follows the changed switch in this
    // test just as it would follow an edit.
    Make(heading)->ValidateParams();
    Make(heading)->GetParamString(2, s);
    EXPECT_EQ(std::string(s.CStr()), Name(b) + ">" + Name(a)) << "flipping shows the direction used";
    // Starts from 0 so that the button's change to 7 shows, and so that a single undo step has a
    // known value to come back to.
    Make(horizon)->SetParamInt(0, 0);
    scene.currentFrame = 7;
    Make(horizon)->OnButton(3);
    EXPECT_EQ(Make(horizon)->GetParamInt(0), 7);
    scene.UndoStep();
    EXPECT_EQ(Make(horizon)->GetParamInt(0), 0);
}

}  // namespace
