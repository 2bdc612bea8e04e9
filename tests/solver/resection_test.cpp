#include "solver/resection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/solver/solvecontext.h"

namespace {

// A camera looking at the origin from (3, -8, 2), turned so no axis is aligned.
struct Camera {
    double R[9];
    double C[3] = {3.0, -8.0, 2.0};
    double K = 1.7;
    double aspect = 16.0 / 9.0;

    Camera() {
        DMat31 a;
        a.data[0] = 1.2;
        a.data[1] = -0.35;
        a.data[2] = 0.6;
        DMat33 M;
        M.SetRotationXYZ(a);
        std::copy(M.data, M.data + 9, R);
    }
    // Camera point of X.
    void ToCamera(const double* X, double* P) const {
        double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
        for (int i = 0; i < 3; ++i) P[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
    }
    // Points in front of the camera, seen without distortion (y not divided by the aspect).
    std::vector<FramePoint> Points(int n, uint32_t seed) const {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<FramePoint> pts;
        while (int(pts.size()) < n) {
            // A ray through the image, 4 to 9 units deep.
            const double x = u(rng) * 0.8, y = u(rng) * 0.45, depth = 6.5 + 2.5 * u(rng);
            const double P[3] = {x / K * depth, -y / K * depth / aspect, -depth};
            FramePoint p;
            for (int i = 0; i < 3; ++i) p.X[i] = C[i] + R[i] * P[0] + R[3 + i] * P[1] + R[6 + i] * P[2];
            double Q[3];
            ToCamera(p.X, Q);
            p.u = K * Q[0] / -Q[2];
            p.v = -K * aspect * Q[1] / -Q[2];
            p.w = 1.0;
            pts.push_back(p);
        }
        return pts;
    }
};

TEST(Resection, NoiseFreeDltAndDecompositionGiveThePose) {
    const Camera cam;
    for (int n : {6, 20, 100}) {
        SCOPED_TRACE(n);
        const std::vector<FramePoint> pts = cam.Points(n, 7u + n);
        double P[12], R[9], C[3], focal = 0.0, fy = 0.0;
        ASSERT_TRUE(ResectLinear(pts, P));
        // The last point lies in front of the camera.
        const FramePoint& last = pts.back();
        EXPECT_GT(P[8] * last.X[0] + P[9] * last.X[1] + P[10] * last.X[2] + P[11], 0.0);
        ASSERT_TRUE(DecomposeProjection(P, pts, cam.aspect, false, focal, R, C, &fy));
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], cam.R[k], 1e-9);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(C[k], cam.C[k], 1e-9);
        EXPECT_NEAR(focal, cam.K, 1e-9);
        EXPECT_NEAR(fy, -cam.aspect * focal, 1e-9);
        // The centre of projection of the linear fit is the camera centre too.
        double C2[3];
        ProjectionCentre(P, C2);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(C2[k], cam.C[k], 1e-9);
    }
}

TEST(Resection, FailuresAreReportedNotLooped) {
    const Camera cam;
    std::vector<FramePoint> pts = cam.Points(5, 3u);
    double P[12], R[9], C[3], focal = 0.0;
    EXPECT_FALSE(ResectLinear(pts, P)) << "fewer than six trackers";
    pts = cam.Points(12, 4u);
    ASSERT_TRUE(ResectLinear(pts, P));
    // A non-finite observation makes the step non-finite: the decomposition fails at once.
    std::vector<FramePoint> bad = pts;
    bad[3].u = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(DecomposeProjection(P, bad, cam.aspect, false, focal, R, C));
    bad = pts;
    bad[5].X[0] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(DecomposeProjection(P, bad, cam.aspect, false, focal, R, C));
    // A zero third row cannot be normalised.
    double Z[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    EXPECT_FALSE(DecomposeProjection(Z, pts, cam.aspect, false, focal, R, C));
}

TEST(Resection, ProjectionStepAnswersMinusOneWhenTheSvdFails) {
    const Camera cam;
    std::vector<FramePoint> pts = cam.Points(8, 5u);
    double q[14] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5, 1, -1}, step[14];
    EXPECT_GT(ProjectionStep(pts, q, step, cam.aspect, false), 0.0);
    pts[2].X[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ProjectionStep(pts, q, step, cam.aspect, false), -1.0);
}

TEST(Resection, FrameWrappersReadTheRecords) {
    using namespace solvetest;
    Context ctx;
    CrankLens& lens = AddLens(*ctx, 4);
    lens.gscl = 1.4;
    CrankObj& o = AddObject(*ctx, lens);
    for (int i = 0; i < 30; ++i) AddTracker(o, 0, 3);
    OrbitPoses(o, 10.0);
    ScatterPoints(o, 2.0, 11u);
    ProjectSamples(*ctx, o, 0.0, 1u);
    // A far-off tracker and one without weight at frame 2 are left out.
    o.trackers[4]->valid = 0;
    o.trackers[5]->observations[2].weight = 0.0f;
    EXPECT_EQ(GatherFramePoints(ctx->problem, 0, 2, 1.0).size(), 28u);
    DMatrix P, R, C;
    double focal = 0.0;
    ASSERT_TRUE(ResectFrameLinear(ctx->problem, 0, 2, P));
    ASSERT_TRUE(DecomposeProjection(ctx->problem, P, 0, 2, focal, R, C));
    // The samples are single precision.
    EXPECT_NEAR(focal, 1.4, 1e-5);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R.data[k], o.Rc[2].data[k], 1e-5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(C.data[k], o.Pc[2].data[k], 1e-4);
}

}  // namespace
