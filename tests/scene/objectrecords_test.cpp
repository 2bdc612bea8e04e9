// Creation of cameras and moving objects with their defaults, names, colours, duplication
// and the new shot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/folders.h"
#include "settings/prefs.h"
#include "settings/uicolor.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Returns a std::string copy, because the StrBuf ends with the call.
std::string Name(QuaI& s, int obj) {
    StrBuf name;
    s.GetName(name, obj);
    return name.CStr();
}

TEST_F(ObjectSceneTest, NamesFillTheFirstGapAndGrowPastTwoDigits) {
    for (int i = 0; i < 3; ++i) NewObject(0);
    EXPECT_EQ(Name(scene, 2), "Object03");
    // Renaming the second row frees the number 02, and the next object takes it although 03 is in
    // use.
    scene.SetName(1, "Rock");
    EXPECT_EQ(Name(scene, NewObject(0)), "Object02");

    // Four rows exist and hold the numbers 1 to 3 plus the renamed one. The 96 new objects take 4
    // to 99, and the one after them needs a third digit.
    for (int i = 0; i < 96; ++i) NewObject(0);
    EXPECT_EQ(Name(scene, scene.GetCount() - 1), "Object99");
    EXPECT_EQ(Name(scene, NewObject(0)), "Object100");
}

TEST_F(ObjectSceneTest, WorldSizeComesFromThePreferenceThenFromThePreviousRow) {
    const int a = NewObject(0);
    // There is no earlier row to copy from, so the size comes from the preference.
    EXPECT_EQ(scene.GetWorldSize(a), 100.0);
    scene.SetWorldSize(a, 50.0);
    // The previous row's changed size wins over the preference of 100.
    EXPECT_EQ(scene.GetWorldSize(NewObject(0)), 50.0);
}

TEST_F(ObjectSceneTest, DisplaySizeIsTheNearClipOfTheWorldSize) {
    const int a = NewObject(0);
    scene.SetWorldSize(a, 50.0);
    const double relative = GetPrefs().GetDouble(397);
    // If the preference were 1, the product below would equal the plain world size and the test
    // would prove nothing.
    ASSERT_NE(relative, 1.0);
    // A near clip of zero means it is derived from the world size; a positive one, such as 0.5
    // below, is taken as it stands.
    scene.SetNearClip(0.0);
    EXPECT_DOUBLE_EQ(scene.GetDisplaySize(a), relative * 50.0);
    scene.SetNearClip(0.5);
    EXPECT_DOUBLE_EQ(scene.GetDisplaySize(a), 0.5);
}

TEST_F(ObjectSceneTest, NewObjectHoldsTheCatalogueDefaults) {
    const int cam = NewCamera();
    const int obj = NewObject(1);
    EXPECT_EQ(scene.GetParent(obj), cam);
    const struct {
        int attr;
        int value;
    } ints[] = {{3, 1},  {11, 1},  {13, 0},  {15, 0},  {16, 0},  {17, 3},  {19, 0},  {20, 1},  {21, 1},
                {22, 0}, {23, 30}, {24, 0},  {31, 7},  {32, 4},  {33, 4},  {38, -1}, {51, -1}, {54, 0},
                {64, 0}, {107, 0}, {108, 0}, {114, 2}, {115, 1}, {116, 0}, {269, 0}, {272, 0}};
    // The attribute number goes into the message because a failing line inside the loop does not
    // tell which row of the table was wrong.
    for (const auto& c : ints) EXPECT_EQ(scene.GetI(tables::kObjects, obj, c.attr), c.value) << "attribute " << c.attr;
    const struct {
        int attr;
        double value;
    } dbls[] = {{12, 0.0},
                {18, 0.0},
                {30, 0.0},
                {34, 1.0},
                {36, 1.0},
                {40, 10.0},
                {50, 0.0},
                {117, 0.0},
                {118, 0.0},
                {120, 1.0},
                {121, 1.0471975511965976},
                {122, 1.0},
                {123, 0.0},
                {68, -100},
                {71, -2.0943951023931953},
                {78, 8.726646259971648}};
    for (const auto& c : dbls) EXPECT_EQ(scene.GetD(tables::kObjects, obj, c.attr), c.value) << "attribute " << c.attr;
    for (int k : {0, 1, 2}) EXPECT_EQ(scene.GetAutoTrackSetting(obj, k), k == 1 ? 120 : 12);
    // The per-frame values are read at frame 5 without any having been set by the test, so the
    // getters answer with their defaults.
    EXPECT_EQ(scene.GetLockWeightAtFrame(obj, 0, 5), 0.0);
    EXPECT_EQ(scene.GetLockWeightAtFrame(obj, 7, 5), 60.0);
    EXPECT_EQ(scene.GetAttr53AtFrame(obj, 5), 20.0);
    EXPECT_EQ(scene.GetFilterFrequencyAtFrame(obj, 5), 5.0);
    EXPECT_EQ(scene.GetFilterStrengthAtFrame(obj, 5), 1.0);
    EXPECT_EQ(scene.EvalPathChannel(obj, 6, 0), 100.0);
    EXPECT_EQ(scene.GetColor(obj), UIColor(35));
    EXPECT_EQ(scene.GetColor(cam), UIColor(34));
    // Object ids grow with the rows.
    EXPECT_LT(scene.GetUid(cam), scene.GetUid(obj));
    int found = -1;
    EXPECT_EQ(scene.FindByUid(found, scene.GetUid(obj)), obj);
}

TEST_F(ObjectSceneTest, CameraGetsASeedKeyASeedFieldOfViewAndAShot) {
    const int cam = NewCamera();
    EXPECT_TRUE(scene.IsCamera(cam));
    EXPECT_EQ(scene.GetShot(cam), 0);
    HexKey key;
    EXPECT_EQ(scene.GetPathAt(cam, 0, key, 1), 2);
    EXPECT_EQ(key.x, 0.0);
    EXPECT_EQ(key.y, -100.0);
    EXPECT_EQ(key.z, 10.0);
    // Only frame 0 is a key; the other frames carry the same position as filled entries of status
    // 1.
    EXPECT_EQ(scene.GetPathAt(cam, 9, key, 1), 1);
    EXPECT_EQ(key.y, -100.0);
    double fov = 0.0;
    EXPECT_EQ(scene.GetSeedFovAt(cam, 0, fov), 2);
    EXPECT_EQ(fov, 0.7853981633974483);
    EXPECT_EQ(scene.GetSeedFovAt(cam, 9, fov), 1);
    EXPECT_EQ(fov, 0.7853981633974483);

    EXPECT_EQ(scene.GetI(tables::kShots, 0, 2), 0);
    // The last frame and the frame count are stored apart and have to agree: frames 0 to 9 are 10
    // frames.
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 3), 9);
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 68), 10);
    EXPECT_EQ(scene.GetD(tables::kShots, 0, 4), 30.0);
    EXPECT_EQ(scene.GetD(tables::kShots, 0, 1), 16.0 / 9.0);
    EXPECT_EQ(scene.GetD(tables::kShots, 0, 15), 1.0);
    EXPECT_EQ(scene.GetD(tables::kShots, 0, 11, 4), 1.0 / 36);
    EXPECT_EQ(scene.GetD(tables::kShots, 0, 11, 20), 8000.0 / 32767);
    EXPECT_EQ(scene.Count(tables::kBlips), 1);
    StrBuf name;
    scene.GetName(name, cam);
    EXPECT_STREQ(name.CStr(), "Camera01");
}

TEST(ObjectColor, FirstColourAndPeriod) {
    // The colour cycle is kept between calls, so without a reset the colours drawn earlier would
    // move the starting point.
    ResetObjectColorCycle();
    const int first = NextObjectColor();
    // The first channel sits in the low byte, the third in bits 16 to 23.
    EXPECT_EQ(first, 63 | (142 << 8) | (176 << 16));
    int c = first;
    // Together with the first call this makes 576 calls, and the first colour must not turn up
    // again before call 577. Each channel stays within 63 to 255.
    for (int i = 1; i < 576; ++i) {
        c = NextObjectColor();
        EXPECT_NE(c, first) << "call " << i + 1;
        for (int shift : {0, 8, 16}) {
            const int v = (c >> shift) & 255;
            EXPECT_TRUE(v >= 63 && v <= 255);
        }
    }
    EXPECT_EQ(NextObjectColor(), first);
}

TEST_F(ObjectSceneTest, DuplicateNamesAndLinkedPairs) {
    NewCamera();
    // Rock_ first, while Rock_1 is free; the copy then is the Rock_1 of the later cases.
    const struct {
        const char* source;
        // A null entry pads the case that makes only one copy.
        const char* names[2];
    } cases[] = {
        {"Rock_", {"Rock_1", nullptr}}, {"Rock_2", {"Rock_3", "Rock_4"}}, {"Rock_a", {"Rock_a_1", "Rock_a_2"}}};
    for (const auto& c : cases) {
        const int src = NewObject();
        scene.SetName(src, c.source);
        for (const char* want : c.names) {
            if (!want) continue;
            int copy = -1;
            // A trailing number is counted up past names in use, so Rock_2 gives Rock_3 and then
            // Rock_4. A name ending in an underscore gets the bare number, and one without a
            // number gets an underscore and a number.
            scene.DuplicateObject(copy, src);
            EXPECT_EQ(Name(scene, copy), want) << c.source;
            EXPECT_NE(scene.GetUid(copy), scene.GetUid(src));
        }
    }
    // A camera is not copied.
    int same = -1;
    // Row 0 is the camera, and the call answers with that same row.
    EXPECT_EQ(scene.DuplicateObject(same, 0), 0);

    const int a = NewObject(), b = NewObject();
    scene.SetPartner(a, b);
    scene.SetPartner(b, a);
    int a2 = -1;
    // Copying one half of a linked pair copies the other half too. The copies point at each other,
    // and the original links stay as they were.
    scene.DuplicateObject(a2, a);
    const int b2 = scene.GetPartner(a2);
    // Asserted, because the value is used as a row on the lines that follow.
    ASSERT_GE(b2, 0);
    EXPECT_NE(b2, b);
    EXPECT_EQ(scene.GetPartner(b2), a2);
    EXPECT_EQ(scene.GetPartner(a), b);
    EXPECT_EQ(scene.GetPartner(b), a);
}

TEST_F(ObjectSceneTest, ScreenDistanceIsAMultipleOfTheWorldSizeWhenNegative) {
    const int cam = NewCamera();
    scene.SetScreenDistanceSetting(cam, -2.0);
    scene.SetWorldSize(cam, 50.0);
    // -2 stands for twice the world size, 2 * 50 = 100; the positive 7 below is a distance and
    // ignores the world size.
    EXPECT_EQ(scene.GetScreenDistance(cam, 0), 100.0);
    scene.SetScreenDistanceSetting(cam, 7.0);
    EXPECT_EQ(scene.GetScreenDistance(cam, 0), 7.0);
}

// The screen stands at the depth of the anchored tracker or helper in front of the camera;
// a point behind it, an unsolved tracker or an id that names no row fall back to the setting.
TEST_F(ObjectSceneTest, ScreenDistanceFollowsItsAnchor) {
    const int cam = NewCamera();
    // Turned and shifted, so a depth taken along a world axis or from the origin would not match.
    Xform34 pose = Xform34::RotationX(0.5);
    pose.T[0] = 1;
    pose.T[1] = 2;
    pose.T[2] = 10;
    scene.SetXformAt(cam, 3, pose, 2, 0x3f, -2);
    scene.SetScreenDistanceSetting(cam, 7.0);
    // A point at depth d in front of the pose: T - d * R2.
    auto inFront = [&](double d) {
        // The view direction is the negative third row, so a negative d puts the point behind the
        // camera.
        return Vec3{pose.T[0] - d * pose.R[2][0], pose.T[1] - d * pose.R[2][1], pose.T[2] - d * pose.R[2][2]};
    };
    int t = -1;
    scene.SuspendUndo();
    scene.Create(t, cam);
    scene.NewNodeTab(tables::kHelpers, 0);
    // Helpers carry a unique id as trackers do, and the camera's attribute 63 can hold either
    // kind.
    scene.SetL(UniqueTimeStamp(), tables::kHelpers, 0, 2);
    const Vec3 h = inFront(4.0);
    const double hp[3] = {h.x, h.y, h.z};
    scene.SetValue(DT_VEC, hp, sizeof hp, tables::kHelpers, 0, 1);
    scene.ResumeUndo();

    scene.SetL(scene.Trackers().GetUid(t), tables::kObjects, cam, 63);
    EXPECT_EQ(scene.GetScreenDistance(cam, 3), 7.0);  // not solved yet
    // The anchor is resolved at each read, so solving the tracker takes effect without setting the
    // anchor again.
    scene.SetSolution(t, inFront(15.0), 1);
    EXPECT_NEAR(scene.GetScreenDistance(cam, 3), 15.0, 1e-12);
    // At depth -3 the tracker is behind the camera, and the setting of 7 applies again.
    scene.SetSolution(t, inFront(-3.0), 1);
    EXPECT_EQ(scene.GetScreenDistance(cam, 3), 7.0);

    scene.SetL(scene.GetL(tables::kHelpers, 0, 2), tables::kObjects, cam, 63);
    EXPECT_NEAR(scene.GetScreenDistance(cam, 3), 4.0, 1e-12);
    scene.SetL(12345, tables::kObjects, cam, 63);
    EXPECT_EQ(scene.GetScreenDistance(cam, 3), 7.0);
    scene.ClearScreenAnchor(cam);
    EXPECT_EQ(scene.GetScreenDistance(cam, 3), 7.0);
}

TEST_F(ObjectSceneTest, EmptyShotCamerasAreToldByTheBaseName) {
    const int cam = NewCamera();
    const int obj = NewObject();
    // The name must begin with empty_shot_ after the last slash or backslash. The third path holds
    // the same text further inside its base name and does not count.
    const struct {
        const char* file;
        bool empty;
    } cases[] = {{"/shots/empty_shot_1920_1080", true}, {"C:\\x\\empty_shot_a", true}, {"/shots/a_empty_shot_", false}};
    for (const auto& c : cases) {
        scene.SetS(c.file, tables::kShots, 0, 0);
        EXPECT_EQ(scene.IsEmptyShotCamera(cam), c.empty) << c.file;
        // The object shares the camera's shot, but the question is only ever true for a camera.
        EXPECT_FALSE(scene.IsEmptyShotCamera(obj));
    }
}

TEST_F(ObjectSceneTest, CheckLines) {
    const int cam = NewCamera();
    // The call returns the new line's index, counting from zero.
    EXPECT_EQ(scene.AddCheckline(cam), 0);
    EXPECT_EQ(scene.AddCheckline(cam), 1);
    double p[2];
    scene.GetChecklineEnd(cam, 1, 0, p);
    EXPECT_EQ(p[0], -0.2);
    scene.DeleteCheckline(cam, 0);
    // Two lines were added and one removed.
    EXPECT_EQ(scene.GetChecklineCount(cam), 1);
}

}  // namespace
