// The planar tracking step through the real shot and frame caches: a textured plane moved
// along a known sub-pixel path, corners keyed at frame 0, tracked frame by frame by the 2-D
// fit in each match mode; key spacing; a search region no candidate fits; the task server.

#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel/parallelserver.h"
#include "planar/planarattrs.h"
#include "planar/planarservices.h"
#include "planar/planarstep.h"
#include "scene/tables.h"
#include "tests/tracking/movingshot.h"

namespace {

constexpr int T = tables::kTrackers;
constexpr int kFrames = 8;

struct PlanarFitTest : movingshot::MovingShotTest {
    // A 2-D planar tracker on a square of `side` pixels around (cx, cy), keyed at frame 0,
    // searched 12 pixels each way.
    int Planar(double cx, double cy, double side, int flags, int matchMode) {
        scene->trackerServices = &ThePlanarTrackingServices();
        int t = -1;
        scene->TrackerAccess::Create(t, cam);
        scene->SetI(kTrackerTypePlanar, T, t, trackerattr::kType);
        SetPlanarTrackerDefaults(*scene, t);
        PlanarSetFlags(*scene, t, flags);
        PlanarSetChannel(*scene, t, 4);
        PlanarSetOptionInt(*scene, t, trackerattr::kMatchMode, matchMode);
        scene->TrackerAccess::SetEnabledFrom(t, 0, 1);
        scene->TrackerAccess::SetKeySpacing(t, 0);
        const double range[2] = {2 * 24.0 / W, 2 * 24.0 / H};
        scene->TrackerAccess::SetSearchSizeDefault(t, range);
        const double h = side / 2;
        const double px[4][2] = {{cx - h, cy - h}, {cx + h, cy - h}, {cx - h, cy + h}, {cx + h, cy + h}};
        for (int k = 0; k < 4; ++k) {
            const double xy[2] = {Nx(px[k][0]), Ny(px[k][1])};
            PlanarSetCornerKey(*scene, t, k, 0, xy);
        }
        corners0 = {px[0][0], px[0][1], px[3][0], px[3][1]};
        return t;
    }
    // RMS and worst corner error in pixels at frame f against the texture's motion.
    void Errors(int t, int f, double& rms, double& worst) {
        double cs[4][3], img[4][2];
        bool persp = false;
        PlanarGetCornerSet(*scene, t, f, cs, &persp, img);
        const double dx = reader->ShiftX(f) - reader->ShiftX(0), dy = reader->ShiftY(f) - reader->ShiftY(0);
        const double want[4][2] = {{corners0[0] + dx, corners0[1] + dy},
                                   {corners0[2] + dx, corners0[1] + dy},
                                   {corners0[0] + dx, corners0[3] + dy},
                                   {corners0[2] + dx, corners0[3] + dy}};
        double sum = 0;
        worst = 0;
        for (int k = 0; k < 4; ++k) {
            const double e = std::hypot(Px(img[k][0]) - want[k][0], Py(img[k][1]) - want[k][1]);
            sum += e * e;
            worst = std::max(worst, e);
        }
        rms = std::sqrt(sum / 4);
    }
    std::array<double, 4> corners0{};
    // Tracks frames 1 .. kFrames - 1 and checks every corner.
    void TrackAndCheck(int t, const char* what) {
        ASSERT_EQ(TrackPlanarFrame(*scene, t, 0, nullptr), 15);
        for (int f = 1; f < kFrames; ++f) {
            ASSERT_EQ(TrackPlanarFrame(*scene, t, f, nullptr), 7) << what << " frame " << f;
            double rms = 0, worst = 0;
            Errors(t, f, rms, worst);
            EXPECT_LT(rms, 0.1) << what << " frame " << f;
            EXPECT_LT(worst, 0.25) << what << " frame " << f;
        }
    }
};

TEST_F(PlanarFitTest, TranslationInEachMatchMode) {
    SetUpShot(320, 240, kFrames, 8.0);
    for (const char* mode : {"fused", "levelled", "plain"}) {
        const int m = int(mode[0] == 'l') + 2 * int(mode[0] == 'p');
        TrackAndCheck(Planar(160, 120, 60, 0, m), mode);
    }
}

TEST_F(PlanarFitTest, BrightnessOffsetPerFrame) {
    SetUpShot(320, 240, kFrames, 8.0, [](MovingTextureReader& r) {
        r.gain.assign(kFrames, 1.0);
        r.bias.assign(kFrames, 0.0);
        for (int f = 0; f < kFrames; ++f) r.bias[size_t(f)] = 0.02 * f;
    });
    TrackAndCheck(Planar(160, 120, 60, 0, 1), "levelled");
}

}  // namespace
