// Planar masks: the pattern mask of no contours, additive and subtractive contours; the
// occlusion by trackers in front (untracked ones hide nothing, one without contours hides its
// quad, additive contours only their inside); 2-D keys from corner sets.

#include "planar/planarmasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "planar/planarattrs.h"
#include "planar/planarops.h"
#include "planar/planarservices.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;
using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;
constexpr int T = tables::kTrackers;

struct PlanarMasksTest : TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.trackerServices = &ThePlanarTrackingServices();
        shot = scene.Objects().GetShot(cam);
        if (shot < 0) scene.CreateShot(shot), scene.Objects().SetShot(cam, shot);
        scene.SetEndFrame(shot, 10);
        scene.Shots().GetImageSize(shot, W, H);
    }
    int Planar() {
        const int t = NewTracker(cam);
        scene.SetI(int(TrackerType::Planar), T, t, trackerattr::kType);
        SetPlanarTrackerDefaults(scene, t);
        PlanarSetFlags(scene, t, 0);
        scene.Trackers().SetEnabledFrom(t, 0, 1);
        return t;
    }
    // A square contour of corner points in the unit square from lo to hi.
    void Square(int t, double lo, double hi, bool subtract) {
        const double p[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
        const int start = PlanarAddContour(scene, t, p[0]);
        ASSERT_GE(start, 0);
        for (int k = 1; k < 4; ++k) {
            PlanarInsertMaskPoint(scene, t, start + k);
            PlanarSetMaskPoint(scene, t, start + k, p[k]);
        }
        for (int k = 0; k < 4; ++k)
            PlanarSetMaskFlags(scene, t, start + k,
                               PlanarGetMaskFlags(scene, t, start + k) | MaskBit(MaskFlag::Corner));
        if (subtract) PlanarSetContourSign(scene, t, start, -1);
    }
    float At(const ZImage& z, int x, int y) { return z.data[size_t(y) * size_t(z.rowStride) + size_t(x)]; }
    int shot = -1, W = 0, H = 0;
};

TEST_F(PlanarMasksTest, PatternMasks) {
    const int t = Planar();
    ImgRect r;
    EXPECT_EQ(PlanarPatternMask(scene, t, 40, 30, &r), nullptr);
    EXPECT_EQ(r.x1, 39);
    EXPECT_EQ(r.y1, 29);

    Square(t, 0.25, 0.75, false);
    ASSERT_EQ(PlanarContourCount(scene, t), 1);
    ASSERT_EQ(PlanarContourLength(scene, t, 0), 4);
    ZPtr add(PlanarPatternMask(scene, t, 40, 40, &r));
    ASSERT_TRUE(add);
    EXPECT_EQ(At(*add, 20, 20), 1.0f);
    EXPECT_EQ(At(*add, 2, 2), 0.0f);
    EXPECT_GE(r.x0, 9);
    EXPECT_LE(r.x1, 30);

    const int u = Planar();
    Square(u, 0.25, 0.75, true);
    ZPtr hole(PlanarPatternMask(scene, u, 40, 40, &r));
    ASSERT_TRUE(hole);
    EXPECT_EQ(At(*hole, 20, 20), 0.0f);
    EXPECT_EQ(At(*hole, 2, 2), 1.0f);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 39);
}

TEST_F(PlanarMasksTest, TrackersInFront) {
    const int back = Planar(), front = Planar();
    ASSERT_GT(PlanarGetOrderKey(scene, front), PlanarGetOrderKey(scene, back));
    // The front tracker's quad over the middle of the picture at frame 2.
    const double cs[4][3] = {{-0.2, -0.2, 1}, {0.2, -0.2, 1}, {-0.2, 0.2, 1}, {0.2, 0.2, 1}};
    PlanarSetCornerSet(scene, front, 2, cs);
    const ImgRect all{0, 0, W, H};
    // Not tracked at the frame: it hides nothing.
    EXPECT_EQ(PlanarOcclusionMasks(scene, back, nullptr, 2, all), nullptr);
    const double xy[2] = {0, 0};
    scene.Trackers().SetTrackAtFrame(front, 2, 7, xy, 0, 1);
    ZPtr m(PlanarOcclusionMasks(scene, back, nullptr, 2, all));
    ASSERT_TRUE(m);
    EXPECT_EQ(At(*m, W / 2, H / 2), 0.0f);
    EXPECT_EQ(At(*m, 2, 2), 1.0f);
    // The front tracker is hidden by nobody, and a rectangle away from its quad gets no mask.
    EXPECT_EQ(PlanarOcclusionMasks(scene, front, nullptr, 2, all), nullptr);
    EXPECT_EQ(PlanarOcclusionMask(scene, front, 2, {0, 0, 10, 10}), nullptr);

    // With an additive contour only its inside hides: the quad's rim shows again.
    Square(front, 0.4, 0.6, false);
    ZPtr n(PlanarOcclusionMasks(scene, back, nullptr, 2, all));
    ASSERT_TRUE(n);
    EXPECT_EQ(At(*n, W / 2, H / 2), 0.0f);
    const int rimX = int((-0.15 + 1) * W / 2);
    EXPECT_EQ(At(*n, rimX, H / 2), 1.0f);
}

TEST_F(PlanarMasksTest, GridLines) {
    const int t = Planar();
    // Side lengths in pixels around the picture's middle; spacing 30, at most 12 lines.
    struct Case {
        double side;
        int lines;
        bool ok;
    };
    const double nan = std::nan("");
    const Case cases[] = {{200, 5, true},  {61, 1, true},     {59, 0, true},
                          {1e6, 12, true}, {1e300, 12, true}, {nan, 7, false}};
    for (const Case& c : cases) {
        PlanarSetGridLines(scene, t, 7, 7);
        const double hx = c.side / W, hy = c.side / H;  // half the side, normalised
        const double cs[4][3] = {{-hx, -hy, 1}, {hx, -hy, 1}, {-hx, hy, 1}, {hx, hy, 1}};
        PlanarSetCornerSet(scene, t, 1, cs);
        EXPECT_EQ(PlanarGridLines(scene, t, 1), c.ok) << c.side;
        int u = -1, v = -1;
        PlanarGetGridLines(scene, t, &u, &v);
        EXPECT_EQ(u, c.lines) << c.side;
        EXPECT_EQ(v, c.lines) << c.side;
    }
    scene.SetI(0, T, t, trackerattr::kType);
    EXPECT_FALSE(PlanarGridLines(scene, t, 1));
}

TEST_F(PlanarMasksTest, RotoLayersCutTheFrame) {
    const ImgRect all{0, 0, W, H};
    const double a = scene.Shots().GetAspect(shot);
    // Only the camera's own matte: it belongs to an object and cuts nothing.
    EXPECT_EQ(PlanarRotoMask(scene, shot, 0, all), nullptr);
    RotoShape box;
    box.kind = RotoShape::kRectangle;
    box.box[0] = -0.5 * a, box.box[1] = -0.5, box.box[2] = 0.5 * a, box.box[3] = 0.5;
    const int layer = scene.CreateLayer(shot, box);
    ASSERT_GE(layer, 0);
    scene.SetLayerObject(layer, -1);
    ZPtr m(PlanarRotoMask(scene, shot, 0, all));
    ASSERT_TRUE(m);
    EXPECT_EQ(At(*m, W / 2, H / 2), 0.0f);
    EXPECT_EQ(At(*m, 2, 2), 1.0f);
    // Switched off, or belonging to an object: ignored.
    scene.SetLayerOff(layer, 1);
    EXPECT_EQ(PlanarRotoMask(scene, shot, 0, all), nullptr);
    scene.SetLayerOff(layer, 0);
    scene.SetLayerObject(layer, cam);
    EXPECT_EQ(PlanarRotoMask(scene, shot, 0, all), nullptr);
}

TEST_F(PlanarMasksTest, KeysFromCornerSets) {
    const int t = Planar();
    const double hot[2] = {0.25, 0.5};
    PlanarSetHotSpot(scene, t, hot);
    const double c[4][2] = {{-0.4, -0.2}, {0.4, -0.2}, {-0.4, 0.2}, {0.4, 0.2}};
    for (int k = 0; k < 4; ++k) PlanarSetCornerKey(scene, t, k, 3, c[k]);
    const double cs[4][3] = {{-0.4, -0.2, 1}, {0.4, -0.2, 1}, {-0.4, 0.2, 1}, {0.4, 0.2, 1}};
    PlanarSetCornerSet(scene, t, 3, cs);
    PlanarSetCornerSet(scene, t, 4, cs);
    PlanarKeysFromCornerSets(scene, t);
    EXPECT_GE(scene.Trackers().FindKey(t, 3), 0);
    EXPECT_LT(scene.Trackers().FindKey(t, 4), 0);
    double xy[2];
    scene.Trackers().GetKeyPosAtFrame(xy, t, 3, 1);
    EXPECT_FLOAT_EQ(float(xy[0]), -0.2f);
    EXPECT_FLOAT_EQ(float(xy[1]), 0.0f);
}

}  // namespace
