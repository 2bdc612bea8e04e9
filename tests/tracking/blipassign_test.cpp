#include "tracking/blipassign.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/imgbuffer.h"
#include "scene/blipaccess.h"
#include "scene/tables.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/trackerscene.h"

namespace {

struct BlipAssignTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        shot = scene.GetShot(cam);
        ASSERT_GE(shot, 0);
        scene.SetAspect(shot, 1.5);
        scene.SetLayerOff(0, 1);  // the camera's own full-frame matte
        other = NewObject();
        ASSERT_EQ(scene.GetShot(other), shot);
    }
    int Layer(double x0, double y0, double x1, double y1, int object) {
        RotoShape shape;
        shape.kind = RotoShape::kRectangle;
        shape.box[0] = x0, shape.box[1] = y0, shape.box[2] = x1, shape.box[3] = y1;
        const int l = scene.CreateLayer(shot, shape);
        scene.SetLayerObject(l, object);
        return l;
    }
    // Blips at the given normalised points of frame f, objects preset to 7.
    void Blips(int f, std::initializer_list<std::pair<float, float>> points) {
        for (auto [x, y] : points) {
            BlipRec b;
            b.x = x, b.y = y, b.kind = 1, b.object = 7;
            scene.AppendBlip(shot, f, b);
        }
    }
    int ObjectOf(int f, int i) {
        BlipRec b;
        scene.GetBlip(shot, f, i, b);
        return b.object;
    }
    int shot = -1, other = -1;
};

TEST_F(BlipAssignTest, TopmostCoveringLayerDecides) {
    Layer(-1.5, -1, 1.5, 1, cam);                   // the whole frame
    Layer(-0.75, -0.5, 0.75, 0.5, other);           // x from -0.5 to 0.5 normalised
    Layer(-0.3, -0.3, 0.3, 0.3, -1);                // a garbage matte on top
    const int off = Layer(0.6, -1, 1.5, 1, other);  // switched off
    scene.SetLayerOff(off, 1);
    Blips(2, {{0.0f, 0.0f}, {0.4f, 0.0f}, {0.8f, 0.0f}});
    scene.SetI(3, tables::kShots, shot, 10);  // alpha levels: not consulted inside a layer
    AssignBlipsToObjects(scene, shot, 2, 2);
    EXPECT_EQ(ObjectOf(2, 0), -1);
    EXPECT_EQ(ObjectOf(2, 1), other);
    EXPECT_EQ(ObjectOf(2, 2), cam);
}

TEST_F(BlipAssignTest, OutsideEveryLayer) {
    Layer(-0.3, -0.3, 0.3, 0.3, other);
    Blips(1, {{0.9f, 0.9f}});
    Blips(2, {{0.9f, 0.9f}});
    scene.SetFrameSkipped(shot, 2, 1);
    AssignBlipsToObjects(scene, shot, 1, 2);
    EXPECT_EQ(ObjectOf(1, 0), -1);  // no alpha levels
    EXPECT_EQ(ObjectOf(2, 0), 7);   // skipped frame untouched
    // Three alpha levels; without a mask plane the value is 1, the last object's level.
    scene.SetI(3, tables::kShots, shot, 10);
    scene.SetSlotPosition(cam, 1.0);
    scene.SetSlotPosition(other, 0.5);
    AssignBlipsToObjects(scene, shot, 1, 1);
    EXPECT_EQ(ObjectOf(1, 0), cam);
    EXPECT_EQ(scene.GetBlipCount(shot, 1), 1);
}

}  // namespace

namespace {

// A served frame whose mask plane is 153 (0.6) everywhere: with three levels the object at
// 0.5 takes the blip.
struct BlipAssignMaskTest : frameviewfixture::FrameViewTest {};

TEST_F(BlipAssignMaskTest, MaskValuePicksTheNearestLevel) {
    int cam = -1, a = -1, b = -1;
    scene->SuspendUndo();
    scene->CreateCamera(cam);
    scene->SetI(s, tables::kObjects, cam, 2);
    scene->CreateObject(a, 0);
    scene->CreateObject(b, 0);
    scene->ResumeUndo();
    ASSERT_EQ(scene->Objects().GetShot(a), s);
    ASSERT_EQ(scene->Objects().GetShot(b), s);
    ImgBuffer* image = frameviewfixture::Colour8(16, 8);
    image->AllocMask(1);
    const std::vector<uint8_t> mask(16, 153);
    for (int y = 0; y < 8; ++y) image->WriteMaskRow(0, y, 16, mask.data());
    Serve(image);
    for (int layer = 0; layer < scene->GetLayerCount(); ++layer) scene->SetLayerOff(layer, 1);
    scene->SetI(3, tables::kShots, s, 10);
    scene->SetSlotPosition(cam, 0.0);
    scene->SetSlotPosition(a, 0.5);
    scene->SetSlotPosition(b, 1.0);
    BlipRec blip;
    blip.kind = 1;
    scene->AppendBlip(s, 4, blip);
    AssignBlipsToObjects(*scene, s, 4, 4);
    scene->GetBlip(s, 4, 0, blip);
    EXPECT_EQ(blip.object, a);
}

}  // namespace
