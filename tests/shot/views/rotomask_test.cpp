// Roto masks over a shot: matte-image layers through an injected opener, the mask factory,
// and which object a point of the image belongs to.

#include "shot/views/rotomask.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

struct RotoMaskTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        trackerscene::TrackerSceneTest::SetUp();
        shot = scene.GetShot(cam);
        ASSERT_GE(shot, 0);
        scene.SetAspect(shot, 1.5);
        // The camera's own full-frame matte would cover every point.
        scene.SetLayerOff(0, 1);
    }
    void TearDown() override {
        SetImageFileOpener(nullptr);
        trackerscene::TrackerSceneTest::TearDown();
    }
    int Layer(int kind, double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0, const char* file = nullptr) {
        RotoShape shape;
        shape.kind = kind;
        shape.box[0] = x0, shape.box[1] = y0, shape.box[2] = x1, shape.box[3] = y1;
        shape.file = file;
        return scene.CreateLayer(shot, shape);
    }
    int shot = -1;
};

// An 8 x 4 matte whose left half is green 200 and right half green 100.
ImgBuffer* HalfMatte(const char*) {
    ImgBuffer* image = NewImgBuffer(8, 4, 0, 0);
    std::vector<uint8_t> row(8 * 3, 0);
    for (int x = 0; x < 8; ++x) row[size_t(x) * 3 + 1] = x < 4 ? 200 : 100;
    for (int y = 0; y < 4; ++y) image->WriteRow8(0, y, 8, row.data());
    return image;
}

TEST_F(RotoMaskTest, ImageLayersAnswerFromTheirMatte) {
    const int l = Layer(RotoShape::kImage, 0, 0, 0, 0, "/mattes/hold.png");
    // No image files are read: nothing is covered, everything when inverted.
    {
        const auto none = CreateRotoLayer(scene, l, 0);
        EXPECT_FALSE(none->Contains({-1, 0}));
        scene.SetLayerInvert(l, 1);
        EXPECT_TRUE(CreateRotoLayer(scene, l, 0)->Contains({-1, 0}));
        scene.SetLayerInvert(l, 0);
    }
    SetImageFileOpener(HalfMatte);
    const auto mask = CreateImageRotoLayer(scene, l, 0);
    ASSERT_NE(mask->image, nullptr);
    EXPECT_EQ(mask->width, 8);
    EXPECT_EQ(mask->height, 4);
    struct Case {
        Vec2 p;
        bool covered;
    } cases[] = {
        {{-1.5, -1}, true},    // the outer edge of the first column and row
        {{-0.01, 0.5}, true},  // left half
        {{0.01, 0.5}, false},  // right half: 100 is not above 128
        {{1.5, 0}, false},     // x = A is past the last column
        {{-1.6, 0}, false},    // outside
        {{0, 1}, false},       // y = 1 is past the last row
    };
    for (const Case& c : cases) EXPECT_EQ(mask->Contains(c.p), c.covered) << c.p.x << ' ' << c.p.y;
    scene.SetLayerInvert(l, 1);
    const auto inverted = CreateRotoLayer(scene, l, 0);
    EXPECT_FALSE(inverted->Contains({-0.5, 0}));
    EXPECT_TRUE(inverted->Contains({0.5, 0}));
    EXPECT_TRUE(inverted->Contains({-1.6, 0}));
}

TEST_F(RotoMaskTest, FactoryMakesOutlineMasksForOutlineLayers) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    const auto mask = CreateRotoLayer(scene, l, 0);
    EXPECT_NE(dynamic_cast<scene::Spline*>(mask.get()), nullptr);
    EXPECT_TRUE(mask->Contains({0, 0}));
    EXPECT_FALSE(mask->Contains({0.7, 0}));
}

TEST_F(RotoMaskTest, TopmostCoveringLayerDecidesTheObject) {
    const int other = NewObject();
    ASSERT_EQ(scene.GetShot(other), shot);
    const int low = Layer(RotoShape::kRectangle, -1, -1, 1, 1);
    const int high = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    scene.SetLayerObject(low, cam);
    scene.SetLayerObject(high, other);
    // Normalised points: x is scaled by the aspect into roto coordinates.
    EXPECT_TRUE(ObjectAtPoint(scene, other, 0, {0, 0}));
    EXPECT_FALSE(ObjectAtPoint(scene, cam, 0, {0, 0}));
    EXPECT_TRUE(ObjectAtPoint(scene, cam, 0, {0.6, 0}));  // 0.9 in roto units: the lower layer only
    // A disabled or off layer is passed over.
    scene.SetLayerEnabledAt(high, 4, 0);
    EXPECT_TRUE(ObjectAtPoint(scene, cam, 4, {0, 0}));
    EXPECT_TRUE(ObjectAtPoint(scene, other, 3, {0, 0}));
    scene.SetLayerOff(high, 1);
    EXPECT_TRUE(ObjectAtPoint(scene, cam, 0, {0, 0}));
    // Uncovered, without mask levels: no real object owns the point.
    EXPECT_FALSE(ObjectAtPoint(scene, cam, 0, {0.9, 0.9}));
}

TEST_F(RotoMaskTest, ObjectMinusTwoFallsThroughToTheMaskLevels) {
    const int below = Layer(RotoShape::kRectangle, -1, -1, 1, 1);
    const int garbage = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    // The -2 layer on top; the covering layer beneath it is never reached.
    scene.SetLayerObject(below, cam);
    scene.SetLayerObject(garbage, -2);
    EXPECT_FALSE(ObjectAtPoint(scene, cam, 0, {0, 0}));
    // With mask levels, the frame's mask value (1 without a mask) picks the level.
    scene.SetI(2, tables::kShots, shot, 10);
    scene.SetSlotPosition(cam, 1.0);
    EXPECT_TRUE(ObjectAtPoint(scene, cam, 0, {0, 0}));
    scene.SetSlotPosition(cam, 0.0);
    EXPECT_FALSE(ObjectAtPoint(scene, cam, 0, {0, 0}));
}

TEST_F(RotoMaskTest, DamagedLayerListsAreSkipped) {
    const int l = Layer(RotoShape::kRectangle, -0.5, -0.5, 0.5, 0.5);
    scene.SetLayerObject(l, cam);
    scene.InsertRotoLayerId(shot, scene.GetRotoLayerCount(shot), 77);
    scene.InsertRotoLayerId(shot, scene.GetRotoLayerCount(shot), -5);
    EXPECT_TRUE(ObjectAtPoint(scene, cam, 0, {0, 0}));
    EXPECT_FALSE(ObjectAtPoint(scene, cam, 0, {0.9, 0}));
}

}  // namespace
