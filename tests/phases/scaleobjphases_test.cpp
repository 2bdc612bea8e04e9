// The moving-object scale kinds on the synthetic scene, with the object's solve put at the
// wrong distance from the camera: the fit recovers the scale, clamps it to [0.1, 10] and
// applies it through the phase; the failure lines; the tables, buttons and status text.
#include "phases/scaleobjphases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "platform/uihost.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::kFrames;
using handkind::P;
using handkind::Row;

// Adds a wrongly scaled solve to the synthetic scene, plus helpers that compare results in world
// space. The list of local points is used side by side with objs, so entry i of one must belong to
// entry i of the other.
struct ScaleObjTest : handkind::HandKindTest {
    void SetUp() override {
        HandKindTest::SetUp();
        for (const auto& t : truth.tracks)
            if (t.owner == synthscene::Owner::Object) local.push_back(t.point);
    }
    // The object standing still at its frame-0 pose, solved k times too far from the camera:
    // each pose relative to the camera and each tracker point scaled by k.
    void MisScaleStationary(double k) {
        // The frame 0 pose is used for the whole range, which gives an object that truly stands
        // still while the camera follows its own path.
        const Xform34 still = truth.objectPose[0];
        for (int f = 0; f < 30; ++f) {
            const Xform34& C = truth.cameraPose[size_t(f)];
            // Compose applies the left transform first, so this takes object space to world and
            // then into the camera's space. Scaling has to happen there, because the error is one
            // of distance from the camera.
            Xform34 rel = still.Compose(C.Inverse());
            // Only the translation is multiplied; the rotation stays. With the points scaled as
            // well, a camera-space point R * p + T becomes k * (R * p + T), which is on the same
            // line of sight. The images agree, but the object appears to drift in the world as the
            // camera moves.
            for (double& t : rel.T) t *= k;
            scene.SetXformAt(truth.object, f, rel.Compose(C), 1, 0, -1);
        }
        for (size_t i = 0; i < objs.size(); ++i) scene.Trackers().SetSolution(objs[i], local[i] * k, 1);
    }
    // The world position of object tracker i at frame f, as the phase presents it.
    Vec3 World(Phase& p, size_t i, int f) {
        // Pose and point are both read from the same phase. Scaling touches both, so mixing one
        // from the result with one from the input would give a position that belongs to neither.
        Xform34 O;
        p.GetXformAt(ObjIndex(truth.object), f, O, nullptr);
        Vec3 q;
        p.GetSolvedPos(q, objs[i]);
        return O.MapPoint(q);
    }
    int Kind(int kind, const std::vector<int>& stored, int start, int stop) {
        const int n = Node(kind);
        for (int t : stored) Make(n)->TrackerSetPut(t, true);
        // Kind 27 has its motion choice at parameter 0, which pushes the frame range to 1 and 2.
        // Kind 28 has the range at 0 and 1.
        Make(n)->SetParamInt(kind == 27 ? 1 : 0, start);
        Make(n)->SetParamInt(kind == 27 ? 2 : 1, stop);
        return n;
    }
    std::vector<Vec3> local;
};

TEST_F(ScaleObjTest, StationaryObjectRecoversItsScale) {
    // The fit has to find 1 / 2.5 = 0.4, which lies well inside the limits of 0.1 and 10, so
    // clamping plays no part in this test.
    MisScaleStationary(2.5);
    const int n = Kind(27, objs, 0, 29);
    ASSERT_TRUE(Make(n)->Update());
    auto p = Make(n);
    for (size_t i = 0; i < objs.size(); ++i)
        for (int f : {0, 10, 29}) {
            // The expected point uses the frame 0 pose at every checked frame, since an object
            // with the right scale no longer drifts.
            const Vec3 want = truth.objectPose[0].MapPoint(local[i]);
            const Vec3 got = World(*p, i, f);
            EXPECT_NEAR((got - want).Length(), 0.0, 1e-6) << i << " " << f;
        }
    EXPECT_GT(LastScaleFitEvaluations(), 0);
    // The scene keeps the wrong scale.
    auto leaf = Make(Node(5));
    EXPECT_GT((World(*leaf, 0, 29) - World(*leaf, 0, 0)).Length(), 1e-3);
}

// The point tracker i lands on at frame f when the object is scaled by s about the camera.
Vec3 Scaled(const synthscene::Truth& truth, const Vec3& local, int f, double s) {
    // Goes into camera space, multiplies by s and comes back to the world. With s = 1 this is
    // simply the true world position of the point.
    const Xform34& C = truth.cameraPose[size_t(f)];
    return C.MapPoint(truth.objectPose[size_t(f)].Compose(C.Inverse()).MapPoint(local) * s);
}

TEST_F(ScaleObjTest, PositionMatchClampsAndHonoursItsAxes) {
    // Here the solve starts out correct, so the scale that each target calls for is exactly the
    // factor it was built with.
    for (size_t i = 0; i < objs.size(); ++i) scene.Trackers().SetSolution(objs[i], local[i], 1);
    struct Case {
        double need;
        int axes;
        Vec3 offset;  // added to the target, in axes the fit ignores
        double applied;
    };
    // The first two cases ask for 40 and 0.01 and must stop at the limits 10 and 0.1. The last two
    // match X alone (1) and Y with Z (2 + 4 = 6), with the target pushed off in the axes left out.
    // The push would spoil the scale if those axes were not ignored.
    const Case cases[] = {
        {40.0, 7, {}, 10.0},
        {0.01, 7, {}, 0.1},
        {2.0, 1, {0, 5, -5}, 2.0},
        {1.5, 6, {9, 0, 0}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.need);
        // Start and stop are both 15: unlike the motion kind, position matching can work from a
        // single frame.
        const int n = Kind(28, {objs[0]}, 15, 15);
        const Vec3 target = Scaled(truth, local[0], 15, c.need) + c.offset;
        Make(n)->SetParamInt(2, c.axes);
        // No target tracker is set, so the phase falls back on these three coordinates, which are
        // in world space.
        Make(n)->SetParamDouble(4, target.x), Make(n)->SetParamDouble(5, target.y),
            Make(n)->SetParamDouble(6, target.z);
        ASSERT_TRUE(Make(n)->Update());
        // The expected point uses the applied factor and not the needed one. In the clamped cases
        // the tracker therefore stops short of the target or beyond it, but stays on the line from
        // the camera.
        const Vec3 got = World(*Make(n), 0, 15), want = Scaled(truth, local[0], 15, c.applied);
        EXPECT_NEAR((got - want).Length(), 0.0, 1e-5);
    }
}

TEST_F(ScaleObjTest, FailureLines) {
    for (size_t i = 0; i < objs.size(); ++i) scene.Trackers().SetSolution(objs[i], local[i], 1);
    // This camera tracker is solved on purpose, while the one named unsolved below is not. Without
    // a solution it would count as no tracker at all and give a different failure line.
    scene.Trackers().SetSolution(cams[0], Vec3{1, 2, 3}, 1);
    struct Case {
        int kind;
        std::vector<int> stored;
        int start, stop;
        int motion, target;
        const char* line;
    };
    const int unsolved = cams[1];
    // One frame is too few for the stationary choice, and two are too few for linear motion. The
    // range from 40 to INT32_MAX lies past the last frame of the scene, so it holds no valid frame
    // and also checks that a huge end frame is handled.
    const std::vector<Case> cases = {
        {27, {objs[0], cams[0]}, 0, 29, 0, -1, "Multiple moving objects on object motion analysis"},
        {27, {}, 0, 29, 0, -1, "No trackers set for object motion analysis"},
        {27, {cams[1]}, 0, 29, 0, -1, "No trackers set for object motion analysis"},
        {27, {cams[0]}, 0, 29, 0, -1, "Trackers need to be on object, not camera, for object motion analysis"},
        {27,
         {objs[0]},
         5,
         5,
         0,
         -1,
         "Too few valid frames with both object and camera solved for object motion analysis"},
        {27,
         {objs[0]},
         5,
         6,
         1,
         -1,
         "Too few valid frames with both object and camera solved for object motion analysis"},
        {27,
         {objs[0]},
         40,
         INT32_MAX,
         0,
         -1,
         "Too few valid frames with both object and camera solved for object motion analysis"},
        {28, {objs[0], cams[0]}, 0, 29, 0, -1, "Multiple moving objects on object position matching"},
        {28, {objs[0]}, 0, 29, 0, unsolved, "Target tracker has not been solved"},
        {28, {}, 0, 29, 0, -1, "No trackers set for object position matching"},
        {28, {cams[0]}, 0, 29, 0, -1, "Trackers need to be on object, not camera, for object position matching"},
        {28,
         {objs[0]},
         30,
         40,
         0,
         -1,
         "No valid frames with both object and camera solved for object position matching"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const int n = Kind(c.kind, c.stored, c.start, c.stop);
        // The two kinds use their parameters differently, so the motion choice is set just for 27
        // and the target tracker just for 28. A target of -1 means none.
        if (c.kind == 27) Make(n)->SetParamInt(0, c.motion);
        if (c.kind == 28) Make(n)->SetParamTracker(3, c.target);
        log.clear();
        EXPECT_FALSE(Make(n)->Update());
        ASSERT_FALSE(log.empty());
        // Only the last line is compared, so other lines may be logged before the failure.
        EXPECT_EQ(log.back(), c.line);
        Xform34 O;
        Make(n)->GetXformAt(ObjIndex(truth.object), 10, O, nullptr);
        // Compared exactly and not within a tolerance: after a failure the pose must come through
        // untouched, not scaled by a factor close to 1.
        EXPECT_EQ(O.T[0], truth.objectPose[10].T[0]) << "nothing applied";
    }
    // Linear motion over three valid frames runs.
    const int three = Kind(27, {objs[0]}, 5, 7);
    Make(three)->SetParamInt(0, 1);
    EXPECT_TRUE(Make(three)->Update());
    // A point that is not finite gives no scale: nothing is applied.
    scene.Trackers().SetSolution(objs[1], Vec3{std::numeric_limits<double>::quiet_NaN(), 0, 0}, 1);
    // One coordinate that is not a number is enough to spoil the fit. Both kinds must notice it
    // and log a failure instead of applying a scale that is not finite.
    for (int kind : {27, 28}) {
        const int n = Kind(kind, {objs[1]}, 0, 29);
        log.clear();
        EXPECT_FALSE(Make(n)->Update());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(),
                  kind == 27 ? "Moving-Obj Path: scale fit failed" : "Moving-Obj Position: scale fit failed");
    }
}

// Builds the expected table of kind 28. The rows stay in the same order in each axis variant; what
// changes is the axes choice, which parameter stands behind the Y and Z rows, and the range of the
// Z row.
std::vector<Row> MatchRows(const char* axes, const char* yKey, int yParam, const char* zKey, int zParam,
                           const char* zRange) {
    return {
        {10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"},
        {4, P(0), "start", "Start Frame", kFrames, "0", "Starting frame in the period to be aligned"},
        {4, P(1), "stop", "End Frame", kFrames, "0", "Ending frame in the period to be aligned"},
        {10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"},
        {15, P(7), "", "", "", "", ""},
        {10, -1, "store", "Store trackers", "2", "",
         "Store the currently-selected trackers: either on the moving object to be scaled, or on the camera, to be "
         "matched."},
        {10, -1, "flash", "Flash trackers", "3", "", "Flash the stored trackers in the scene so you can identify them"},
        {10, -1, "select", "Select trackers", "4", "",
         "Select the stored trackers back into the scene so you can identify them. Selects the object trackers if the "
         "object is active, or the camera match tracker if the camera is active."},
        {10, -1, "clear", "Clear target", "5", "",
         "Clear the camera-space reference tracker, so the coordinates will be used instead."},
        {12, P(2), "axes", "Axes", axes, "0",
         "What axes of the moving-object trackers we are trying to match to the target camera tracker or "
         "coordinates."},
        {5, P(4), "xpos", "Target X", "-1.0e10 1.0e10 0.1", "0", "X coordinate used if no target tracker is present"},
        {5, P(yParam), yKey, "Target Y", "-1.0e10 1.0e10 0.1", "0",
         "Y coordinate used if no target tracker is present"},
        {5, P(zParam), zKey, "Target Z", zRange, "0", "Z coordinate used if no target tracker is present"},
    };
}

TEST_F(ScaleObjTest, TablesTitlesAndStartingValues) {
    std::unique_ptr<Phase> mot(PhaseFactory(27, &scene, -1));
    handkind::ExpectTable(
        *mot, 2, "Object Motion Analysis Phase",
        {
            {12, P(0), "motion", "Motion", "0=Stationary|1=Linear", "0",
             "What the object is doing during this range of frames. IMPORTANT: operation of this phase requires both "
             "valid camera and object solves!"},
            {10, -1, "getf0", "Set 'in' frame", "3", "", "Store the current frame# as the starting frame"},
            {4, P(1), "start", "Start Frame", kFrames, "0", "Starting frame in the stationary or linear-motion period"},
            {4, P(2), "stop", "End Frame", kFrames, "0", "Ending frame in the stationary or linear-motion period"},
            {10, -1, "getf1", "Set 'out' frame", "4", "", "Store the current frame# as the ending frame"},
            {10, -1, "store", "Store trackers", "0", "",
             "Store the currently-selected trackers belonging to the moving object to be scaled"},
            {10, -1, "flash", "Flash trackers", "1", "",
             "Flash the stored trackers in the scene so you can identify them"},
            {10, -1, "select", "Select trackers", "2", "",
             "Select the stored trackers in the scene so you can identify them"},
        });
    std::unique_ptr<Phase> match(PhaseFactory(28, &scene, -1));
    const char* const g = "Moving-Object Position Matching Phase";
    // The axes values belong to the stored coordinates, so they trade places together with the
    // keys. In variant 0 the value 3 = 1 + 2 reads XY. In the other two the row labelled Z edits
    // ypos, and the same 3 reads XZ.
    const auto yUp = MatchRows("1=X|2=Y|4=Z|7=XYZ|3=XY|5=XZ|6=YZ", "ypos", 5, "zpos", 6, "-1.0e10 1.0e10 0.1 1.0");
    handkind::ExpectTable(*match, 0, g, yUp);
    handkind::ExpectTable(
        *match, 1, g, MatchRows("1=X|4=Y|2=Z|7=XYZ|5=XY|3=XZ|6=YZ", "zpos", 6, "ypos", 5, "-1.0e10 1.0e10 0.1 -1.0"));
    handkind::ExpectTable(
        *match, 2, g, MatchRows("1=X|4=Y|2=Z|7=XYZ|5=XY|3=XZ|6=YZ", "zpos", 6, "ypos", 5, "-1.0e10 1.0e10 0.1 1.0"));
    // Variant 0 is checked a second time after the others, so a table that kept something from an
    // earlier variant would fail here.
    handkind::ExpectTable(*match, 0, g, yUp);
    struct Ident {
        Phase* p;
        const char *title, *description;
    };
    for (const Ident& c :
         {Ident{mot.get(), "Moving-Obj Path", "Moving-object scaling based on stationary or linear motion"},
          Ident{match.get(), "Moving-Obj Position",
                "Scale a moving object so some of its trackers match a world-coordinate tracker or position in one "
                "or all axes"}}) {
        StrBuf s;
        EXPECT_EQ(Title(*c.p), c.title);
        c.p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        c.p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Coordinates");
    }
    auto m = Make(Node(27));
    EXPECT_EQ(m->GetParamInt(0), 0);
    EXPECT_EQ(m->GetParamInt(1), 0);
    // The table above gives 0 as the default of the end frame, but a new node starts at 29, the
    // last frame of the 30-frame scene.
    EXPECT_EQ(m->GetParamInt(2), 29);
    auto p = Make(Node(28));
    EXPECT_EQ(p->GetParamInt(1), 29);
    // A new node matches in all three axes, 1 + 2 + 4 = 7, again unlike the table's 0.
    EXPECT_EQ(p->GetParamInt(2), 7);
    int t = 0;
    EXPECT_EQ(p->GetParamTracker(t, 3), -1);
    StrBuf text;
    p->GetParamString(7, text);
    EXPECT_STREQ(text.CStr(), "0 trkrs, no target");
}

TEST_F(ScaleObjTest, ButtonsStatusTextAndUndoSteps) {
    auto host = std::make_shared<UIHost>();
    // The host records message boxes for the checks below. It is released again at the end of the
    // test.
    scene.owner = host;
    const int n = Node(28);
    // Closes the undo step that holds the new node, so the names read afterwards belong to the
    // button presses.
    scene.Accept("node");
    // A moving object active: the selection becomes the stored set.
    scene.activeObject = truth.object;
    for (int t : objs) scene.Trackers().SetSelected(t, 1);
    Make(n)->OnButton(2);
    // Looks for the phrase anywhere in the name, so the test does not depend on what else the name
    // contains.
    EXPECT_NE(LastUndoName().find("Store the selected moving-object trackers"), std::string::npos) << LastUndoName();
    StrBuf text;
    Make(n)->GetParamString(7, text);
    EXPECT_STREQ(text.CStr(), "2 obj trkrs, no target");
    // The camera active: exactly one selected tracker becomes the target.
    scene.activeObject = truth.camera;
    // The object's trackers are still selected from before. With the camera active they must not
    // count, so the refusal comes from the two camera trackers alone.
    scene.Trackers().SetSelected(cams[0], 1);
    scene.Trackers().SetSelected(cams[1], 1);
    Make(n)->OnButton(2);
    ASSERT_EQ(host->BoxCalls().size(), 1u);
    EXPECT_EQ(host->BoxCalls()[0].text,
              "There must be exactly one tracker selected on an active camera to be the target tracker");
    EXPECT_EQ(host->BoxCalls()[0].caption, "Quarvelin");
    int t = 0;
    EXPECT_EQ(Make(n)->GetParamTracker(t, 3), -1) << "the old target stays";
    // Leaves one selected tracker on the camera, and the same button now sets the target.
    scene.Trackers().SetSelected(cams[1], 0);
    scene.Accept("one");
    Make(n)->OnButton(2);
    EXPECT_EQ(Make(n)->GetParamTracker(t, 3), cams[0]);
    EXPECT_NE(LastUndoName().find("Set a world target tracker"), std::string::npos) << LastUndoName();
    Make(n)->GetParamString(7, text);
    StrBuf name;
    scene.Trackers().GetName(name, cams[0]);
    EXPECT_EQ(std::string(text.CStr()), "2 obj trkrs, " + std::string(name.CStr()));
    // Flash: the stored trackers, then the target.
    Make(n)->OnButton(3);
    // Two stored trackers plus the target. The target must come last, at index 2.
    ASSERT_EQ(scene.trackerFlashList.Count(), 3);
    EXPECT_EQ(scene.trackerFlashList[2], cams[0]);
    // Select: the camera is active, so only the target is selected in the scene.
    scene.Trackers().SetSelected(cams[0], 0);
    scene.Accept("deselected");
    Make(n)->OnButton(4);
    EXPECT_NE(LastUndoName().find("Select the stored trackers"), std::string::npos) << LastUndoName();
    EXPECT_TRUE(scene.Trackers().IsSelected(cams[0]));
    // Selecting must leave the flash list alone; it still holds the three entries from the flash
    // button.
    EXPECT_EQ(scene.trackerFlashList.Count(), 3);
    Make(n)->OnButton(5);
    EXPECT_NE(LastUndoName().find("Clear target tracker"), std::string::npos) << LastUndoName();
    // With the target gone, the phase is back to using the coordinates.
    EXPECT_EQ(Make(n)->GetParamTracker(t, 3), -1);
    scene.currentFrame = 9;
    Make(n)->OnButton(1);
    EXPECT_EQ(Make(n)->GetParamInt(1), 9);
    EXPECT_NE(LastUndoName().find("Set end frame from current"), std::string::npos) << LastUndoName();
    // Kind 27's frame buttons are 3 and 4, its set buttons 0 to 2.
    const int m = Node(27);
    scene.Accept("mot");
    Make(m)->OnButton(3);
    // The current frame is still 9 from the check above, and kind 27 keeps its start frame at
    // parameter 1.
    EXPECT_EQ(Make(m)->GetParamInt(1), 9);
    EXPECT_NE(LastUndoName().find("Set beg frame from current"), std::string::npos) << LastUndoName();
    scene.activeObject = truth.object;
    Make(m)->OnButton(0);
    // The object's two trackers are stored because the object is active again. The camera tracker
    // selected earlier belongs to another owner and is not counted.
    EXPECT_EQ(Make(m)->TrackerSetCount(), 2);
    EXPECT_NE(LastUndoName().find("Store the selected trackers"), std::string::npos) << LastUndoName();
    Make(m)->OnButton(2);
    EXPECT_NE(LastUndoName().find("Select the stored trackers"), std::string::npos) << LastUndoName();
    scene.owner.reset();
}

}  // namespace
