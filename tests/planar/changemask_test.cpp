// The change mask: thresholded pattern differences, the Hamming taps, and the mask of a
// tracker whose plane changes in one spot between its reference and the last tracked frame,
// taken through the real shot and the step's pattern.

#include "planar/changemask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "image/bufferfactory.h"
#include "planar/extractpattern.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarmasks.h"
#include "planar/planarservices.h"
#include "planar/planarstep.h"
#include "scene/tables.h"
#include "tests/tracking/movingshot.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;
constexpr int T = tables::kTrackers;

float& At(const ZImage& z, int x, int y, int plane = 0) {
    return z.data[size_t(y) * size_t(z.rowStride) + size_t(plane) * size_t(z.paddedWidth) + size_t(x)];
}

ZPtr Filled(int w, int h, int planes, float weight, float value) {
    ZPtr z(new ZImage(w, h, planes));
    for (int y = 0; y < h; ++y)
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < z->paddedWidth; ++x) At(*z, x, y, p) = p == 0 ? weight : value;
    return z;
}

TEST(ChangeMaskParts, DiffThresholdCountsDifferencesAtTheThreshold) {
    struct Case {
        int planes;
        float a, b, threshold;
        float want;  // with weights 0.5 and 0.75
    };
    const Case cases[] = {
        {2, 0.5f, 0.75f, 0.25f, 0.375f},  // exactly the threshold: changed
        {2, 0.5f, 0.7f, 0.25f, 0.0f},     // below
        {4, 0.5f, 0.75f, 0.25f, 0.375f},  // 3 x 0.25 against 3 x 0.25
        {4, 0.5f, 0.7f, 0.25f, 0.0f},
    };
    for (const Case& c : cases) {
        ZPtr a = Filled(21, 3, c.planes, 0.5f, c.a), b = Filled(21, 3, c.planes, 0.75f, c.b);
        ZPtr d(ZDiffThreshold(a.get(), b.get(), c.threshold));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->channels, 1);
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(At(*d, 0, y), c.want) << c.planes << " " << c.b;
            EXPECT_EQ(At(*d, 20, y), c.want);
            EXPECT_EQ(At(*d, 21, y), 0.0f);  // padding
            EXPECT_EQ(At(*d, 31, y), 0.0f);
        }
    }
    // Shapes that differ, and plane counts without value planes at the fixed places.
    ZPtr a = Filled(21, 3, 2, 1, 0), wider = Filled(22, 3, 2, 1, 0), taller = Filled(21, 4, 2, 1, 0);
    ZPtr colour = Filled(21, 3, 4, 1, 0), one = Filled(21, 3, 1, 1, 0), three = Filled(21, 3, 3, 1, 0);
    EXPECT_FALSE(ZPtr(ZDiffThreshold(a.get(), wider.get(), 0.1f)));
    EXPECT_FALSE(ZPtr(ZDiffThreshold(a.get(), taller.get(), 0.1f)));
    EXPECT_FALSE(ZPtr(ZDiffThreshold(a.get(), colour.get(), 0.1f)));
    EXPECT_FALSE(ZPtr(ZDiffThreshold(one.get(), one.get(), 0.1f)));
    EXPECT_FALSE(ZPtr(ZDiffThreshold(three.get(), three.get(), 0.1f)));
}

TEST(ChangeMaskParts, HammingTaps) {
    const std::unique_ptr<float[]> k = HammingHalfKernel();
    EXPECT_EQ(k[0], float(1.0 / 5.48));
    EXPECT_EQ(k[5], float(0.08 / 5.48));
    EXPECT_EQ(k[1], float((0.54 + 0.46 * std::cos(M_PI / 5)) / 5.48));
}

// A still texture; from frame 1 on a spot of 6 x 6 pixels is painted over in the opposite
// brightness.
struct SpotReader : MovingTextureReader {
    SpotReader(const char* file, int width, int height, int frameCount)
        : MovingTextureReader(file, width, height, frameCount, 8.0) {}
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings*) override {
        if (frame < 0 || frame >= frames) return nullptr;
        ImgBuffer* image = NewGeneric48(w, h, nullptr);
        std::vector<uint16_t> row(size_t(w) * 4, 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double v = std::clamp(Texture(x, y), 0.0, 1.0);
                if (frame >= 1 && x >= spotX && x < spotX + 6 && y >= spotY && y < spotY + 6) v = v > 0.5 ? 0.0 : 1.0;
                row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = uint16_t(std::lround(v * 65535));
            }
            image->WriteRow16Rgba(0, y, w, row.data());
        }
        return image;
    }
    int spotX = 0, spotY = 0;
};

struct ChangeMaskTest : movingshot::MovingShotTest {
    void SetUp() override {
        SetUpShot(160, 120, 4, 8.0);
        const std::filesystem::path file = dir / "spot.png";
        std::ofstream(file) << "x";
        spots = new SpotReader(file.c_str(), 160, 120, 4);
        spots->spotX = 60 + 12, spots->spotY = 40 + 14;
        reader = spots;
        scene->Shots().SetAspect(s, 160.0 / 120);
        ReaderPool::Get().Put(spots);
        scene->SetImageFileName(s, file.c_str());
        scene->RebuildShotCaches();
        scene->trackerServices = &ThePlanarTrackingServices();
    }
    // A tracker on the 40-pixel square from (x0, y0), its corners the same at frames 0 to 2,
    // referenced at 0 and tracked at 0 and 1.
    int Tracker(int changeMode, double x0 = 60, double y0 = 40) {
        int t = -1;
        scene->Trackers().Create(t, cam);
        scene->SetI(int(TrackerType::Planar), T, t, trackerattr::kType);
        SetPlanarTrackerDefaults(*scene, t);
        PlanarSetFlags(*scene, t, 0);
        PlanarSetChannel(*scene, t, 4);
        PlanarSetOptionInt(*scene, t, trackerattr::kChangeMode, changeMode);
        scene->Trackers().SetEnabledFrom(t, 0, 1);
        const double px[4][2] = {{x0, y0}, {x0 + 40, y0}, {x0, y0 + 40}, {x0 + 40, y0 + 40}};
        double cs[4][3];
        for (int k = 0; k < 4; ++k) {
            cs[k][0] = Nx(px[k][0]), cs[k][1] = Ny(px[k][1]), cs[k][2] = 1;
            PlanarSetCornerKey(*scene, t, k, 0, cs[k]);
        }
        PlanarSetCornerSet(*scene, t, 2, cs);
        for (int f : {0, 1}) {
            PlanarSetCornerSet(*scene, t, f, cs);
            const double xy[2] = {Nx(x0 + 20), Ny(y0 + 20)};
            scene->Trackers().SetTrackAtFrame(t, f, 7, xy, 0.0, 1);
        }
        scene->SetI(0, T, t, trackerattr::kReferenceFrame);
        return t;
    }
    SpotReader* spots = nullptr;
};

TEST_F(ChangeMaskTest, ZeroNearTheChangedSpotOnlyInEachMode) {
    for (int mode : {1, 2}) {
        const int t = Tracker(mode);
        PlanarTrackContext context(*scene, t);
        ZPtr m(BuildChangeMask(context, 2, 41, 41));
        ASSERT_TRUE(m) << mode;
        ASSERT_EQ(m->width, 41);
        ASSERT_EQ(m->height, 41);
        // Pattern column c sits on pixel 60 + c; the spot covers columns 12-17, rows 14-19.
        int zeros = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x) {
                const float v = At(*m, x, y);
                ASSERT_TRUE(v == 0.0f || v == 1.0f);
                const bool near = x >= 10 && x <= 19 && y >= 12 && y <= 21;
                if (!near) {
                    EXPECT_EQ(v, 1.0f) << mode << " at " << x << ", " << y;
                }
                zeros += v == 0.0f;
            }
        EXPECT_EQ(At(*m, 14, 16), 0.0f) << mode;
        EXPECT_GE(zeros, 16) << mode;
        // The pattern of frame 2 carries it: the spot's weights are 0.
        ZPtr p(PlanarPatternImage(*scene, t, 2));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->width, 41);
        EXPECT_EQ(At(*p, 14, 16), 0.0f);
        EXPECT_EQ(At(*p, 35, 35), 1.0f);
    }
}

TEST_F(ChangeMaskTest, SmoothingKeepsItsGainOfAboutOnePointSevenOne) {
    // Inside the changed spot the smoothed marks reach 1 / (k0 + 2 k1 + 2 k2)^2 = 1.7117, not
    // 1: a smoothing threshold of 1.7 still marks the spot, 1.72 marks nothing.
    struct Case {
        double threshold;
        bool marked;
    } cases[] = {{1.7, true}, {1.72, false}};
    for (const Case& c : cases) {
        const int t = Tracker(1);
        PlanarSetOptionDouble(*scene, t, trackerattr::kChangeParams + 1, c.threshold);
        PlanarTrackContext context(*scene, t);
        ZPtr m(BuildChangeMask(context, 2, 41, 41));
        ASSERT_TRUE(m) << c.threshold;
        EXPECT_EQ(At(*m, 14, 16), c.marked ? 0.0f : 1.0f) << c.threshold;
    }
}

TEST_F(ChangeMaskTest, NoMaskWithoutTwoFramesAndOnesWithoutChange) {
    const int t = Tracker(1);
    PlanarTrackContext context(*scene, t);
    // The nearest tracked frame to 1 is the reference itself.
    EXPECT_FALSE(ZPtr(BuildChangeMask(context, 1, 41, 41)));
    scene->SetI(-1, T, t, trackerattr::kReferenceFrame);
    EXPECT_FALSE(ZPtr(BuildChangeMask(context, 2, 41, 41)));
    scene->SetI(0, T, t, trackerattr::kReferenceFrame);
    // A one-pixel pattern goes through every filter.
    ZPtr tiny(BuildChangeMask(context, 2, 1, 1));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 1);

    // Away from the spot nothing changes.
    const int u = Tracker(1, 10, 10);
    PlanarTrackContext away(*scene, u);
    ZPtr m(BuildChangeMask(away, 2, 41, 41));
    ASSERT_TRUE(m);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) ASSERT_EQ(At(*m, x, y), 1.0f) << x << ", " << y;
}

TEST_F(ChangeMaskTest, StepTracksPastTheChangeInEveryMode) {
    for (int mode : {0, 1, 2}) {
        const int t = Tracker(mode);
        scene->Trackers().SetKeyEvery(t, 0);
        const double range[2] = {2 * 6.0 / W, 2 * 6.0 / H};
        scene->Trackers().SetSearchSizeDefault(t, range);
        ASSERT_EQ(TrackPlanarFrame(*scene, t, 2, nullptr), 7) << mode;
        double cs[4][3], img[4][2];
        bool persp = false;
        PlanarGetCornerSet(*scene, t, 2, cs, &persp, img);
        const double want[4][2] = {{60, 40}, {100, 40}, {60, 80}, {100, 80}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(Px(img[k][0]), want[k][0], 0.05) << mode << " corner " << k;
            EXPECT_NEAR(Py(img[k][1]), want[k][1], 0.05) << mode << " corner " << k;
        }
    }
    // A quad of one pixel with the change mask fails the frame and touches nothing else.
    const int t = Tracker(1);
    const double one[2] = {Nx(70), Ny(50)};
    double cs[4][3];
    for (int k = 0; k < 4; ++k) {
        PlanarSetCornerKey(*scene, t, k, 0, one);
        cs[k][0] = one[0], cs[k][1] = one[1], cs[k][2] = 1;
    }
    for (int f : {0, 1, 2}) PlanarSetCornerSet(*scene, t, f, cs);
    EXPECT_EQ(TrackPlanarFrame(*scene, t, 2, nullptr), 1);
}

TEST_F(ChangeMaskTest, ExtractedPatternPrefiltersFromOnePointTwoTimesSmaller) {
    const int t = Tracker(0);
    PlanarTrackContext context(*scene, t);
    const auto raw = [&](int x, int y) {
        return std::lround(std::clamp(spots->Texture(x, y), 0.0, 1.0) * 65535) / 65535.0;
    };
    // The frame's pixels sampled bilinearly where pattern cell (c, r) of n x n lands.
    const auto bilinear = [&](int n, int c, int r) {
        const double x = 60 + 40.0 * c / (n - 1), y = 40 + 40.0 * r / (n - 1);
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        return (raw(x0, y0) * (1 - fx) + raw(x0 + 1, y0) * fx) * (1 - fy) +
               (raw(x0, y0 + 1) * (1 - fx) + raw(x0 + 1, y0 + 1) * fx) * fy;
    };
    // Largest distance from plain bilinear sampling over the pattern.
    const auto distance = [&](int n) {
        ZPtr p(ExtractPlanarPattern(context, 0, n, n, false));
        EXPECT_TRUE(p);
        if (!p) return 1.0;
        EXPECT_EQ(p->channels, 2);
        double worst = 0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                worst = std::max(worst, std::fabs(At(*p, c, r, 1) / p->whiteLevel - bilinear(n, c, r)));
        return worst;
    };
    // 41 pattern pixels over 35 are 1.17 times fewer: not blurred; over 34 (1.21) blurred.
    EXPECT_LT(distance(41), 1e-4);
    EXPECT_LT(distance(35), 1e-4);
    EXPECT_GT(distance(34), 1e-2);
    ZPtr colour(ExtractPlanarPattern(context, 0, 41, 41, true));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->channels, 4);
}

}  // namespace
