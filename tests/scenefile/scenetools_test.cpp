// Project tools: the vertex-cache change and the refresh that follows its undo and redo, the
// stereo-rig transfer over a pair's cameras, the text entry without a screen, and the line and
// plane intersections.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "scene/tables.h"
#include "scenefile/scenetools.h"
#include "tests/support/projectfixture.h"

namespace {

using projectfixture::ProjectTest;
using projectfixture::RecordingHooks;

// Mesh row 0 starts with a known cache: name old.mdd in attribute 74, 0 in 75 and 3 in 77. The row
// is made with undo suspended, so the first undo in a test takes back the test's own change and
// not this setup.
struct VertexCacheTest : ProjectTest {
    void SetUp() override {
        ProjectTest::SetUp();
        app->SuspendUndo();
        app->NewNodeTab(tables::kMeshes, 0);
        app->SetS("old.mdd", tables::kMeshes, 0, 74);
        app->SetI(0, tables::kMeshes, 0, 75);
        app->SetI(3, tables::kMeshes, 0, 77);
        app->ResumeUndo();
    }
    std::string CacheName() {
        StrBuf name;
        app->GetString(name, tables::kMeshes, 0, 74);
        return name.CStr();
    }
};

// The file name inside the drop event tells which settings were in force when the refresh ran.
// After the undo it has to be old.mdd; a refresh that ran before the attributes were restored
// would still report new.mdd. Redo is checked the same way in the other direction.
TEST_F(VertexCacheTest, UndoAndRedoRefreshAfterTheSettingsAreBack) {
    app->Begin();
    ChangeVertexCache(*app, 0, "new.mdd", 1, -4);
    app->Accept("Change vertex cache");
    EXPECT_EQ(CacheName(), "new.mdd");
    EXPECT_EQ(app->GetI(tables::kMeshes, 0, 75), 1);
    EXPECT_EQ(app->GetI(tables::kMeshes, 0, 77), -4);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"drop 0 new.mdd", "purge"}));

    // Emptied before each step, so the comparison below sees the events of that one step and also
    // fails when the refresh runs twice.
    hooks.events.clear();
    app->UndoStep();
    EXPECT_EQ(CacheName(), "old.mdd");
    EXPECT_EQ(app->GetI(tables::kMeshes, 0, 77), 3);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"drop 0 old.mdd", "purge"}));

    hooks.events.clear();
    app->RedoStep();
    EXPECT_EQ(CacheName(), "new.mdd");
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"drop 0 new.mdd", "purge"}));
}

// A null name, -1 and INT_MIN each mean "leave as it is". The last setting needs INT_MIN as its
// mark because negative numbers are real values for it, as the -4 in the test above shows. Two
// units are still recorded although no attribute changes.
TEST_F(VertexCacheTest, NothingGivenRecordsOnlyTheTwoUnits) {
    ChangeVertexCache(*app, 0, nullptr, -1, INT_MIN);
    // This call has no Begin and Accept around it, so its units stay in the pending list, where
    // they can be counted and read. The count is asserted because At(0) depends on it.
    ASSERT_EQ(app->pending.Count(), 2);
    StrBuf name;
    app->pending.At(0)->GetName(name);
    EXPECT_STREQ(name.CStr(), "Change vertex cache");
    EXPECT_EQ(CacheName(), "old.mdd");
    EXPECT_EQ(app->GetI(tables::kMeshes, 0, 75), 0);
    EXPECT_EQ(app->GetI(tables::kMeshes, 0, 77), 3);
}

// A rig whose six parameters are the second camera's offset from the first and its relative
// Z-X-Y angles.
class OffsetRigHooks : public RecordingHooks {
public:
    // The offset is b after the inverse of a, so composing it with a gives b again. The six
    // numbers are written only once both poses have been read; when either camera has no pose at
    // the frame, the result is false and params stays untouched.
    bool StereoRigFromPoses(QuaI& app, int primary, int frame, double params[6]) override {
        int partner = primary + 1;
        Xform34 a, b;
        if (!app.GetXformAt(primary, frame, a, nullptr) || !app.GetXformAt(partner, frame, b, nullptr)) return false;
        const Xform34 rel = b.Compose(a.Inverse());
        const Vec3 angles = rel.ToAnglesZXY();
        const double p[6] = {rel.T[0], rel.T[1], rel.T[2], angles.x, angles.y, angles.z};
        for (int i = 0; i < 6; ++i) params[i] = p[i];
        return true;
    }
    // Undoes the split made above: entries 3 to 5 are the angles and 0 to 2 the offset. The two
    // methods must agree on this order, or a rig derived from poses would not give those poses
    // back.
    Xform34 StereoRigToRelPose(int, const double params[6]) override {
        Xform34 x = Xform34::FromAnglesZXY(params[3], params[4], params[5]);
        for (int i = 0; i < 3; ++i) x.T[i] = params[i];
        return x;
    }
};

// Shots 0 and 1 form a pair with poses at frames 0 to 2. The left camera moves and turns from
// frame to frame while the right one keeps the same offset to it, so the parameters derived at any
// of the frames fit all of them.
struct StereoRigTest : ProjectTest {
    void SetUp() override {
        ProjectTest::SetUp();
        app->projectHooks = &rig;
        app->SuspendUndo();
        app->CreateCamera(right);
        for (int s : {0, 1}) {
            // Attribute 69 becomes 1 for the first shot and 2 for the second, which marks them as
            // the two halves of a pair. The last test of this fixture breaks the pair by setting
            // one of them to 0.
            app->SetI(s + 1, tables::kShots, s, 69);
            app->SetI(0, tables::kShots, s, 83);
        }
        for (int f = 0; f <= 2; ++f) {
            Xform34 left = Xform34::FromAnglesZXY(0.1 * f, 0.2, -0.05 * f);
            left.T[0] = 1.0 + f;
            left.T[1] = 2.0;
            left.T[2] = -3.0;
            Xform34 offset = Xform34::FromAnglesZXY(0.01, -0.02, 0.03);
            // The rig is 0.065 along the camera's own x axis plus three small turns. Composing it
            // in front of the left pose applies it in that camera's axes, not in those of the
            // world.
            offset.T[0] = 0.065;
            app->SetXformAt(0, f, left, 2, 0, -1);
            app->SetXformAt(right, f, offset.Compose(left), 2, 0, -1);
        }
        app->ResumeUndo();
        rig.events.clear();
    }
    Xform34 Pose(int cam, int f) {
        Xform34 x;
        EXPECT_TRUE(app->GetXformAt(cam, f, x, nullptr));
        return x;
    }
    // The largest absolute difference over the three position and nine rotation numbers, so one
    // tolerance bounds every entry.
    static double Diff(const Xform34& a, const Xform34& b) {
        double d = 0.0;
        for (int i = 0; i < 3; ++i) {
            d = std::fmax(d, std::fabs(a.T[i] - b.T[i]));
            for (int j = 0; j < 3; ++j) d = std::fmax(d, std::fabs(a.R[i][j] - b.R[i][j]));
        }
        return d;
    }

    OffsetRigHooks rig;
    int right = -1;
};

// With a last argument of 1 the parameters come from the poses themselves, so writing them back
// must leave both cameras where they were, up to rounding. Both directions are tried, and changes
// are recorded even though the poses stay equal.
TEST_F(StereoRigTest, DerivedParametersRewriteThePosesTheCamerasHave) {
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        std::vector<Xform34> before;
        // Poses are stored in pairs: frame f has the first camera at 2f and the second at 2f + 1,
        // which is how the loop below finds them.
        for (int f = 0; f <= 2; ++f) before.push_back(Pose(0, f)), before.push_back(Pose(right, f));
        const int pending = app->pending.Count();
        EXPECT_EQ(ApplyStereoRig(*app, 0, 0, 2, direction, 2, 1), 1);
        EXPECT_GT(app->pending.Count(), pending);
        for (int f = 0; f <= 2; ++f) {
            EXPECT_LT(Diff(Pose(0, f), before[size_t(2 * f)]), 1e-9) << f;
            EXPECT_LT(Diff(Pose(right, f), before[size_t(2 * f + 1)]), 1e-9) << f;
        }
    }
}

// Direction 0 shares the rig between the two cameras. The halved parameters (0.1 along x, 0.05 of
// turn) make one step, and the second camera must end two such steps from the first. Halving the
// parameters is not the same as halving the finished transform, so the expected pose is built from
// half as well.
TEST_F(StereoRigTest, BothCamerasMoveAboutTheirCommonMiddle) {
    const double keyed[6] = {0.2, 0.0, 0.0, 0.0, 0.1, 0.0};
    for (int p = 0; p < 6; ++p) app->SetStereoParamValueAt(p, 0, 1, keyed[p]);
    double half[6];
    for (int p = 0; p < 6; ++p) half[p] = keyed[p] / 2.0;
    const Xform34 step = rig.StereoRigToRelPose(0, half);
    EXPECT_EQ(ApplyStereoRig(*app, 0, 1, 1, 0, 3, -1), 1);
    // Each is half the rig away from the middle pose, on its own side.
    const Xform34 first = Pose(0, 1), second = Pose(right, 1);
    // With M as the middle pose, first is the inverse step after M and second is the step after M.
    // Eliminating M leaves second = step after step after first.
    EXPECT_LT(Diff(second, step.Compose(step).Compose(first)), 1e-9);
    Xform34 seed;
    ASSERT_TRUE(app->GetSeedXformAt(right, 1, seed, nullptr));
    EXPECT_LT(Diff(seed, second), 1e-12) << "flags 3 write the seed path too";
}

// The call names index 1, the second camera, and still finds the pair. Direction 1 with keyed
// parameters keeps the first camera fixed and places the second from it.
TEST_F(StereoRigTest, KeyedParametersMoveTheSecondCamera) {
    const double keyed[6] = {0.5, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int f = 0; f <= 2; ++f)
        for (int p = 0; p < 6; ++p) app->SetStereoParamValueAt(p, 0, f, keyed[p]);
    const Xform34 first = Pose(0, 1);
    EXPECT_EQ(ApplyStereoRig(*app, 1, 1, 1, 1, 2, -1), 1);
    const Xform34 moved = Pose(right, 1);
    EXPECT_LT(Diff(first, Pose(0, 1)), 1e-12) << "the first camera stays";
    // The shift of 0.5 is along the first camera's x axis, which is row 0 of its rotation. The
    // world position therefore moves by 0.5 times that row, spread over all three coordinates.
    EXPECT_NEAR(moved.T[0], first.T[0] + 0.5 * first.R[0][0], 1e-9);
    EXPECT_NEAR(moved.T[1], first.T[1] + 0.5 * first.R[0][1], 1e-9);
    EXPECT_NEAR(moved.T[2], first.T[2] + 0.5 * first.R[0][2], 1e-9);
}

// Two separate reasons to refuse, each returning 0: the second shot is not marked as part of a
// pair, then it is marked again but ends five frames later. The mark has to be restored first, so
// that the second refusal comes from the ranges alone.
TEST_F(StereoRigTest, OnlyPairsOfEqualRangesAreRewritten) {
    app->SetI(0, tables::kShots, 1, 69);
    EXPECT_EQ(ApplyStereoRig(*app, 0, 0, 2, 1, 3, 1), 0);
    app->SetI(2, tables::kShots, 1, 69);
    app->SetI(app->GetEndFrame(1) + 5, tables::kShots, 1, 3);
    EXPECT_EQ(ApplyStereoRig(*app, 0, 0, 2, 1, 3, 1), 0);
}

// The result 2 is the dialog code IDCANCEL. A caller that sees it must find its text as it was,
// hence the check that "kept" survives.
TEST_F(ProjectTest, TextEntryWithoutAScreenIsCancelled) {
    StrBuf text;
    text.AssignC("kept");
    EXPECT_EQ(TextEntryDialog(*app, text), 2);
    EXPECT_STREQ(text.CStr(), "kept");
}

// The three differences are added up, so the limit of 1e-12 holds for their sum and thus for each
// coordinate.
bool Near(const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-12;
}

TEST(SceneTools, LinesAndPlanes) {
    const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    Vec3 a, b;
    // The second line runs along z through (0, 1, 0), so the nearest points are the origin on the
    // x axis and (0, 1, 0) on the other line.
    ASSERT_EQ(ClosestPointsOfLines(o, x, y, z, &a, &b), 1);
    EXPECT_TRUE(Near(a, o));
    EXPECT_TRUE(Near(b, y));
    // Skew lines: x axis and the line through (3, 2, 5) along y.
    ASSERT_EQ(ClosestPointsOfLines(o, x, Vec3{3, 2, 5}, y, &a, nullptr), 1);
    EXPECT_TRUE(Near(a, Vec3{3, 0, 0}));
    // Parallel lines have no single nearest pair, so the result is 0. The next check turns one
    // direction round, since opposite directions are parallel too.
    EXPECT_EQ(ClosestPointsOfLines(o, x, y, x, &a, &b), 0);
    EXPECT_EQ(ClosestPointsOfLines(o, x, y, Vec3{-1, 0, 0}, &a, &b), 0);

    // The plane z = 2.
    ASSERT_EQ(IntersectLinePlane(Vec3{1, 1, 5}, z, Vec3{0, 0, 2}, z, a), 1);
    EXPECT_TRUE(Near(a, Vec3{1, 1, 2}));
    // The x axis runs parallel to the plane z = 2 and never meets it, so there is no point to
    // return.
    EXPECT_EQ(IntersectLinePlane(o, x, Vec3{0, 0, 2}, z, a), 0);
    ASSERT_EQ(IntersectRayPlane(o, z, Vec3{0, 0, 2}, z, a), 1);
    EXPECT_TRUE(Near(a, Vec3{0, 0, 2}));
    // From z = 5 upwards the plane z = 2 would be met at parameter -3. A line accepts that, as the
    // first plane check shows; a ray does not.
    EXPECT_EQ(IntersectRayPlane(Vec3{0, 0, 5}, z, Vec3{0, 0, 2}, z, a), 0) << "the plane lies behind the ray";

    Vec3 n;
    // The common normal of the x axis and a line along y is z. It meets the first line at (3, 0,
    // 0) and the second at (3, 0, 5), and the point returned is the one on the second line.
    ASSERT_EQ(CommonNormalPoint(o, x, Vec3{3, 2, 5}, y, a, n), 1);
    EXPECT_TRUE(Near(a, Vec3{3, 0, 5}));
    EXPECT_TRUE(Near(n, z));
    EXPECT_EQ(CommonNormalPoint(o, x, y, x, a, n), 0);
}

}  // namespace
