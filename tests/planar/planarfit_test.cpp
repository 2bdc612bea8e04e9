// The planar tracking step through the real shot and frame caches: a textured plane moved
// along a known sub-pixel path, corners keyed at frame 0, tracked frame by frame by the 2-D
// fit in each match mode; key spacing; a search region no candidate fits; the task server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/bufferfactory.h"
#include "image/zimagefilter.h"

#include "base/parallel/parallelserver.h"
#include "planar/importedtrack.h"
#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "planar/planarmasks.h"
#include "planar/planarpose.h"
#include "planar/planarservices.h"
#include "planar/planarstep.h"
#include "scene/tables.h"
#include "tests/support/startedcore.h"
#include "tests/tracking/movingshot.h"

namespace {

constexpr int T = tables::kTrackers;
constexpr int kFrames = 8;

// Row-major 3 x 3 homography of pixel positions.
struct Homography {
    double m[9];
    void Map(double x, double y, double& u, double& v) const {
        const double w = m[6] * x + m[7] * y + m[8];
        u = (m[0] * x + m[1] * y + m[2]) / w;
        v = (m[3] * x + m[4] * y + m[5]) / w;
    }
};

// The texture of frame 0 carried through a homography per frame (frame f shows the point
// H_f^-1 (x, y) of frame 0).
struct PlaneReader : MovingTextureReader {
    PlaneReader(const char* file, int width, int height, int frameCount, double minPeriod)
        : MovingTextureReader(file, width, height, frameCount, minPeriod) {}
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings*) override {
        if (frame < 0 || frame >= frames) return nullptr;
        ImgBuffer* image = depth == 8    ? NewGeneric24(w, h, nullptr)
                           : depth == 32 ? NewGenericFloat(w, h, 1.0f, nullptr)
                                         : NewGeneric48(w, h, nullptr);
        std::vector<uint16_t> row(size_t(w) * 4, 0);
        std::vector<uint8_t> row8(size_t(w) * 3);
        std::vector<float> rowF(size_t(w) * 3);
        const Homography& inv = inverse[size_t(frame)];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double u, v;
                inv.Map(x, y, u, v);
                const double t = std::clamp(Texture(u, v), 0.0, 1.0);
                const uint16_t q = uint16_t(std::lround(t * 65535));
                row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = q;
                row8[size_t(3 * x)] = row8[size_t(3 * x + 1)] = row8[size_t(3 * x + 2)] = uint8_t(std::lround(t * 255));
                rowF[size_t(3 * x)] = rowF[size_t(3 * x + 1)] = rowF[size_t(3 * x + 2)] = float(t);
            }
            if (depth == 8)
                image->WriteRow8(0, y, w, row8.data());
            else if (depth == 32)
                image->WriteRowFloat(0, y, w, rowF.data());
            else
                image->WriteRow16Rgba(0, y, w, row.data());
        }
        return image;
    }
    std::vector<Homography> forward, inverse;
    int depth = 16;  // 8, 16 or 32 (float) bits a channel
};

// Scale s and turn a (radians) about the centre (cx, cy), then a shift.
Homography Similarity(double s, double a, double cx, double cy, double dx, double dy) {
    const double c = s * std::cos(a), n = s * std::sin(a);
    return {{c, -n, cx - c * cx + n * cy + dx, n, c, cy - n * cx - c * cy + dy, 0, 0, 1}};
}
Homography Inverse(const Homography& h) {
    const double* m = h.m;
    const double a = m[4] * m[8] - m[5] * m[7], b = m[5] * m[6] - m[3] * m[8], c = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * a + m[1] * b + m[2] * c;
    return {{a / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det, b / det,
             (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det, c / det,
             (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det}};
}

struct PlanarFitTest : movingshot::MovingShotTest {
    // A 2-D planar tracker on a square of `side` pixels around (cx, cy), keyed at frame 0,
    // searched 12 pixels each way.
    int Planar(double cx, double cy, double side, int flags, int matchMode) {
        scene->trackerServices = &ThePlanarTrackingServices();
        int t = -1;
        scene->Trackers().Create(t, cam);
        scene->SetI(int(TrackerType::Planar), T, t, trackerattr::kType);
        SetPlanarTrackerDefaults(*scene, t);
        PlanarSetFlags(*scene, t, flags);
        PlanarSetChannel(*scene, t, 4);
        PlanarSetOptionInt(*scene, t, trackerattr::kMatchMode, matchMode);
        scene->Trackers().SetEnabledFrom(t, 0, 1);
        scene->Trackers().SetKeyEvery(t, 0);
        const double range[2] = {2 * 24.0 / W, 2 * 24.0 / H};
        scene->Trackers().SetSearchSizeDefault(t, range);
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
        double want[4][2] = {{corners0[0] + dx, corners0[1] + dy},
                             {corners0[2] + dx, corners0[1] + dy},
                             {corners0[0] + dx, corners0[3] + dy},
                             {corners0[2] + dx, corners0[3] + dy}};
        if (plane) {
            const double c0[4][2] = {{corners0[0], corners0[1]},
                                     {corners0[2], corners0[1]},
                                     {corners0[0], corners0[3]},
                                     {corners0[2], corners0[3]}};
            for (int k = 0; k < 4; ++k) plane->forward[size_t(f)].Map(c0[k][0], c0[k][1], want[k][0], want[k][1]);
        }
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
    PlaneReader* plane = nullptr;

    // A shot whose frames come from a plane reader with the given homographies.
    void SetUpPlaneShot(int width, int height, const std::vector<Homography>& forward, double minPeriod = 8.0,
                        int depth = 16) {
        SetUpShot(width, height, int(forward.size()), 8.0);
        const std::filesystem::path file = dir / "plane.png";
        std::ofstream(file) << "x";
        plane = new PlaneReader(file.c_str(), width, height, int(forward.size()), minPeriod);
        plane->forward = forward;
        plane->depth = depth;
        for (const Homography& h : forward) plane->inverse.push_back(Inverse(h));
        reader = plane;  // the first reader goes with the rebuilt cache
        scene->Shots().SetAspect(s, double(width) / height);
        ReaderPool::Get().Put(plane);
        scene->SetImageFileName(s, file.c_str());
        scene->RebuildShotCaches();
    }
    // Tracks frames 1 .. kFrames - 1 and checks every corner.
    void TrackAndCheck(int t, const char* what, int frames = kFrames) {
        ASSERT_EQ(TrackPlanarFrame(*scene, t, 0, nullptr), 15);
        for (int f = 1; f < frames; ++f) {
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

TEST_F(PlanarFitTest, SimilarityWithAllMotions) {
    // 1 % scale, 0.4 degrees and a drift per frame about the middle of a 320 x 240 shot.
    std::vector<Homography> hs;
    for (int f = 0; f < 5; ++f) hs.push_back(Similarity(std::pow(1.01, f), 0.007 * f, 160, 120, 0.6 * f, -0.4 * f));
    SetUpPlaneShot(320, 240, hs);
    const int t = Planar(160, 120, 70, planarflag::kAllMotions, 0);
    TrackAndCheck(t, "flags 14", 5);
}

TEST_F(PlanarFitTest, AverageColourOverTheWhiteLevel) {
    SetUpShot(320, 240, 2, 8.0);
    const int t = Planar(160, 120, 60, 0, 0);
    double rgb[3] = {-1, -1, -1};
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 0, nullptr), 15);
    ASSERT_TRUE(PlanarAverageColour(*scene, t, 0, rgb));
    // A grey texture around its level 0.5.
    for (double v : rgb) EXPECT_NEAR(v, 0.5, 0.1);
    EXPECT_EQ(rgb[0], rgb[1]);
}

// An engine that answers the reference corners moved by one pixel, a matrix for frame 1 and
// one more frame.
struct ShiftEngine : ImportedTrackEngine {
    bool Empty() const override { return false; }
    double Track(PlanarTrackContext& c, PlanarQuad* corners, int* matrixFrame, double* matrix,
                 ImportedTrackResult* result) override {
        ++calls;
        *corners = c.referenceCorners;
        for (auto& k : corners->c) k[0] += 2.0 / c.width;
        *matrixFrame = c.currentFrame;
        for (int i = 0; i < 9; ++i) matrix[i] = i;
        result->matrices[3] = {true, {9, 9, 9, 9, 9, 9, 9, 9, 9}};
        result->matrices[4] = {false, {}};
        return 25.5;
    }
    int calls = 0;
};

TEST_F(PlanarFitTest, ImportedTrackThroughItsEngine) {
    SetUpShot(320, 240, 4, 8.0);
    ShiftEngine engine;
    SetImportedTrackEngine(&engine);
    const int t = Planar(160, 120, 60, 0, 0);
    scene->SetI(int(TrackerType::PeltaPlanar), T, t, trackerattr::kType);
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 0, nullptr), 15);
    EXPECT_EQ(TrackPlanarFrame(*scene, t, 1, nullptr), 7);
    EXPECT_EQ(engine.calls, 1);
    double xy[2], fom = 0, m[9];
    scene->Trackers().GetTrackAtFrame(t, 1, xy, &fom, 1);
    EXPECT_FLOAT_EQ(float(Px(xy[0])), 161.0f);  // the hot spot one pixel right
    EXPECT_GT(fom, 0.0);                        // the engine's value over the white level
    PlanarGetMatrix(*scene, t, 1, m);
    EXPECT_EQ(m[8], 8.0);
    PlanarGetMatrix(*scene, t, 3, m);
    EXPECT_EQ(m[0], 9.0);
    PlanarGetMatrix(*scene, t, 4, m);
    EXPECT_FALSE(PlanarMatrixPresent(m));

    // Predicted within 1.5 pixels (3 / width) of the edge: disabled from there on.
    const int u = Planar(21, 120, 40, 0, 0);
    scene->SetI(int(TrackerType::PeltaPlanar), T, u, trackerattr::kType);
    ASSERT_EQ(TrackPlanarFrame(*scene, u, 0, nullptr), 15);
    EXPECT_EQ(TrackPlanarFrame(*scene, u, 1, nullptr), 1);
    EXPECT_FALSE(scene->Trackers().IsEnabledAtFrame(u, 2));
    // Unless it may leave the picture.
    const int v = Planar(21, 120, 40, 0, 0);
    scene->SetI(int(TrackerType::PeltaPlanar), T, v, trackerattr::kType);
    scene->Trackers().SetCliffhanger(v, 1);
    ASSERT_EQ(TrackPlanarFrame(*scene, v, 0, nullptr), 15);
    EXPECT_EQ(TrackPlanarFrame(*scene, v, 1, nullptr), 7);
    SetImportedTrackEngine(nullptr);
}

TEST_F(PlanarFitTest, KeySpacingAndSearchRegion) {
    SetUpShot(320, 240, kFrames, 8.0);
    const int t = Planar(160, 120, 60, 0, 0);
    scene->Trackers().SetKeyEvery(t, 3);
    unsigned keys = 0;
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 0, &keys), 15);
    // Two frames from the key: tracked with the fit's figure of merit.
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 1, &keys), 7);
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 2, &keys), 7);
    double xy[2], fom = -1;
    scene->Trackers().GetTrackAtFrame(t, 2, xy, &fom, 1);
    EXPECT_GT(fom, 0.0);
    EXPECT_LT(fom, 0.01);
    EXPECT_EQ(keys, 0u);
    // Three frames: keyed, figure of merit 0, the corner keys at the fitted corners.
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 3, &keys), 15);
    EXPECT_EQ(keys, 1u);
    EXPECT_TRUE(PlanarHasCornerKey(*scene, t, 3));
    scene->Trackers().GetTrackAtFrame(t, 3, xy, &fom, 1);
    EXPECT_EQ(fom, 0.0);
    double key[2], cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerKey(*scene, t, 2, 3, key);
    PlanarGetCornerSet(*scene, t, 3, cs, &persp, img);
    EXPECT_DOUBLE_EQ(key[0], img[2][0]);
    // Frame 4 starts from the new key, one frame away.
    ASSERT_EQ(TrackPlanarFrame(*scene, t, 4, &keys), 7);

    // A search region smaller than the quad: no candidate fits and the frame fails.
    const double r[4][2] = {{-0.1, -0.1}, {0.1, -0.1}, {-0.1, 0.1}, {0.1, 0.1}};
    for (int k = 0; k < 4; ++k) PlanarSetSearchRegionKey(*scene, t, k, 5, r[k]);
    EXPECT_EQ(TrackPlanarFrame(*scene, t, 5, &keys), 1);
    scene->Trackers().GetTrackAtFrame(t, 5, xy, &fom, 1);
    EXPECT_EQ(xy[0], 0.0);
}

TEST_F(PlanarFitTest, WorkersGiveTheSameCorners) {
    SetUpShot(320, 240, 4, 8.0);
    const int a = Planar(160, 120, 60, planarflag::kAllMotions, 1);
    for (int f = 0; f < 4; ++f) TrackPlanarFrame(*scene, a, f, nullptr);
    ParallelServer::Start(4);
    const int b = Planar(160, 120, 60, planarflag::kAllMotions, 1);
    for (int f = 0; f < 4; ++f) TrackPlanarFrame(*scene, b, f, nullptr);
    for (int f = 1; f < 4; ++f) {
        double ca[4][3], cb[4][3], ia[4][2], ib[4][2];
        bool p = false;
        PlanarGetCornerSet(*scene, a, f, ca, &p, ia);
        PlanarGetCornerSet(*scene, b, f, cb, &p, ib);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(Px(ia[k][0]), Px(ib[k][0]), 0.001) << f;
            EXPECT_NEAR(Py(ia[k][1]), Py(ib[k][1]), 0.001) << f;
        }
    }
}

TEST_F(PlanarFitTest, CoreStartedServerGivesTheSerialCorners) {
    SetUpShot(320, 240, 4, 8.0);
    int a = -1;
    InStartedCore(
        3,
        [&] {
            a = Planar(160, 120, 60, planarflag::kAllMotions, 1);
            for (int f = 0; f < 4; ++f) TrackPlanarFrame(*scene, a, f, nullptr);
        },
        [&] {
            const int b = Planar(160, 120, 60, planarflag::kAllMotions, 1);
            for (int f = 0; f < 4; ++f) TrackPlanarFrame(*scene, b, f, nullptr);
            for (int f = 1; f < 4; ++f) {
                double ca[4][3], cb[4][3], ia[4][2], ib[4][2];
                bool p = false;
                PlanarGetCornerSet(*scene, a, f, ca, &p, ia);
                PlanarGetCornerSet(*scene, b, f, cb, &p, ib);
                EXPECT_EQ(std::memcmp(ia, ib, sizeof ia), 0) << f;
                EXPECT_EQ(std::memcmp(ca, cb, sizeof ca), 0) << f;
            }
        });
}

// Pixel positions of the unit square's points through a pose's homogeneous corners.
Homography PoseMap(const PlanarPose& p, double aspect, int W, int H) {
    const PlanarQuad q = p.Corners(aspect);
    const double* c0 = q.c[0];
    double A[9];
    for (int r = 0; r < 3; ++r) {
        A[3 * r] = q.c[1][r] - c0[r];
        A[3 * r + 1] = q.c[2][r] - c0[r];
        A[3 * r + 2] = c0[r];
    }
    const double N[9] = {W / 2.0, 0, W / 2.0 - 0.5, 0, H / 2.0, H / 2.0 - 0.5, 0, 0, 1};
    Homography out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[3 * r + c] = N[3 * r] * A[c] + N[3 * r + 1] * A[3 + c] + N[3 * r + 2] * A[6 + c];
    return out;
}
Homography Compose(const Homography& a, const Homography& b) {  // a after b
    Homography out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[3 * r + c] = a.m[3 * r] * b.m[c] + a.m[3 * r + 1] * b.m[3 + c] + a.m[3 * r + 2] * b.m[6 + c];
    return out;
}

// A plane posed per frame by `v0 + f dv`, keyed at frame 0 from its pose and tracked in
// perspective with each of the flags; every corner is checked against the pose.
struct PlaneSequence {
    int width, height, frames;
    double v0[8], dv[8];
    double searchPixels;
    int depth = 16;
};

void TrackPosedPlane(PlanarFitTest& test, const PlaneSequence& q, std::initializer_list<int> flagSets,
                     int refinement = 0) {
    const double a = double(q.width) / q.height;
    std::vector<PlanarPose> poses;
    for (int f = 0; f < q.frames; ++f) {
        PlanarPose p;
        for (int i = 0; i < 8; ++i) p.v[i] = q.v0[i] + f * q.dv[i];
        poses.push_back(p);
    }
    const Homography m0 = Inverse(PoseMap(poses[0], a, q.width, q.height));
    std::vector<Homography> hs;
    for (const PlanarPose& p : poses) hs.push_back(Compose(PoseMap(p, a, q.width, q.height), m0));
    // Longer waves: the far side of the tilted plane shows them shortened.
    test.SetUpPlaneShot(q.width, q.height, hs, 14.0, q.depth);
    QuaScene& scene = *test.scene;
    for (int flags : flagSets) {
        const int t = test.Planar(q.width / 2.0, q.height / 2.0, 60, flags, 0);
        if (refinement) PlanarSetOptionInt(scene, t, trackerattr::kRefinement, refinement);
        const double range[2] = {2 * q.searchPixels / q.width, 2 * q.searchPixels / q.height};
        scene.Trackers().SetSearchSizeDefault(t, range);
        QuadPoint c[4];
        poses[0].Corners(a, c);
        for (int k = 0; k < 4; ++k) {
            const double xy[2] = {c[k].x, c[k].y};
            PlanarSetCornerKey(scene, t, k, 0, xy);
        }
        ASSERT_EQ(TrackPlanarFrame(scene, t, 0, nullptr), 15);
        for (int f = 1; f < q.frames; ++f) {
            ASSERT_EQ(TrackPlanarFrame(scene, t, f, nullptr), 7) << flags << " frame " << f;
            double cs[4][3], img[4][2];
            bool persp = false;
            PlanarGetCornerSet(scene, t, f, cs, &persp, img);
            EXPECT_TRUE(persp);
            QuadPoint want[4];
            poses[size_t(f)].Corners(a, want);
            double sum = 0, worst = 0;
            for (int k = 0; k < 4; ++k) {
                const double e =
                    std::hypot(test.Px(img[k][0]) - test.Px(want[k].x), test.Py(img[k][1]) - test.Py(want[k].y));
                sum += e * e;
                worst = std::max(worst, e);
            }
            EXPECT_LT(std::sqrt(sum / 4), 0.1) << flags << " frame " << f;
            EXPECT_LT(worst, 0.25) << flags << " frame " << f;
        }
    }
}

TEST_F(PlanarFitTest, PerspectivePlane) {
    const PlaneSequence q{320, 240, 5, {0, 0, 0.45, 0.3, 0.05, 0.8, 1.2, 0.6}, {0.02, -0.01, 0.01, -0.01, 0.004}, 8.0};
    // A second refinement at full size: the reduced-size one alone ends about 0.2 px off on
    // this sharp a pattern.
    TrackPosedPlane(*this, q, {planarflag::kPerspective, planarflag::kPerspective | planarflag::kFitFov}, 1);
}

TEST_F(PlanarFitTest, SteepPlaneStartsWhereItWas) {
    // Under a steep tilt the middle of the image corners lies pixels away from the plane's
    // centre; the search must start from the plane's stored position, or the true placement
    // falls outside the candidate grid.
    const PlaneSequence q{320, 240, 3, {0, 0, 0.8, 0.55, 0.05, 0.9, 1.2, 0.6}, {0.004, -0.003, 0.003, -0.003}, 8.0};
    TrackPosedPlane(*this, q, {planarflag::kPerspective});
}

TEST_F(PlanarFitTest, CoarseLevelsBySmallerSide) {
    // Square quads of side d pixels give patterns of d + 1: a half-size level from 200, a
    // quarter-size one from 400, each blurred for its factor.
    SetUpShot(640, 480, 2, 8.0);
    scene->Shots().SetAspect(s, 640.0 / 480);  // square pixels
    struct Case {
        double side;
        int level, columns, sigmaFactor;
    } cases[] = {{199, 0, 0, 4}, {200, 1, 101, 2}, {399, 1, 200, 2}, {400, 1, 101, 4}};
    for (const Case& c : cases) {
        const int t = Planar(320, 240, c.side, 0, 0);
        ASSERT_EQ(TrackPlanarFrame(*scene, t, 0, nullptr), 15);
        PlanarTrackContext ctx(*scene, t);
        ASSERT_TRUE(ctx.PrepareReference(1)) << c.side;
        ASSERT_TRUE(ctx.PrepareImages(1)) << c.side;
        EXPECT_EQ(ctx.patternSize[0], int(c.side) + 1) << c.side;
        EXPECT_EQ(ctx.coarseLevel, c.level) << c.side;
        EXPECT_EQ(ctx.CoarseColumns(), c.level ? c.columns : int(c.side) + 1) << c.side;
        EXPECT_EQ(ctx.CoarseSearch() != ctx.searchImg.get(), c.level == 1) << c.side;
        int radius = 0;
        std::unique_ptr<float[]> want(MakeGaussKernel(0.65 * c.sigmaFactor, &radius));
        EXPECT_EQ(ctx.blurRadius[0], radius) << c.side;
        EXPECT_EQ(ctx.blurKernel[0][1], want[1]) << c.side;
    }
}

TEST_F(PlanarFitTest, PixelAspectNarrowsOneBlurAxis) {
    // Below 1 the vertical sigma shrinks by the pixel aspect, above 1 the horizontal one.
    struct Case {
        double pixelAspect, sx, sy;
    } cases[] = {{1.0, 1.3, 1.3}, {0.5, 1.3, 0.65}, {2.0, 0.65, 1.3}};
    SetUpShot(320, 240, 2, 8.0);
    PlanarTrackContext ctx(*scene, Planar(160, 120, 60, 0, 0));
    for (const Case& c : cases) {
        ctx.pixelAspect = c.pixelAspect;
        ctx.SetBlurKernels(2);
        const double sigma[2] = {c.sx, c.sy};
        for (int axis = 0; axis < 2; ++axis) {
            int radius = 0;
            std::unique_ptr<float[]> want(MakeGaussKernel(sigma[axis], &radius));
            ASSERT_EQ(ctx.blurRadius[axis], radius) << c.pixelAspect << " axis " << axis;
            for (int j = 0; j <= radius; ++j) EXPECT_EQ(ctx.blurKernel[axis][j], want[j]) << c.pixelAspect;
        }
    }
}

// Every corner of 10 frames within 0.1 px RMS and 0.25 px at worst, for each pixel depth and
// both shot sizes; planes of 200 pixels or more, so the fits run on reduced images first.
enum class Motion { Similarity, Perspective };
struct AccuracyCase {
    const char* name;
    int width, height, depth;
    Motion motion;
};

struct PlanarAccuracyTest : PlanarFitTest, ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(PlanarAccuracyTest, EveryCornerOfTenFrames) {
    const AccuracyCase& c = GetParam();
    const int frames = 10;
    const double cx = c.width / 2.0, cy = c.height / 2.0;
    if (c.motion == Motion::Similarity) {
        // Scale, turn, drift and a stretch along x reaching about 1 % by the last frame.
        const double side = c.width > 1000 ? 440 : 220;  // a quarter-size and a half-size coarse level
        std::vector<Homography> hs;
        for (int f = 0; f < frames; ++f) {
            const Homography stretch{{1 + 0.0011 * f, 0, -0.0011 * f * cx, 0, 1, 0, 0, 0, 1}};
            hs.push_back(Compose(Similarity(std::pow(1.005, f), 0.005 * f, cx, cy, 1.5 * f, -f), stretch));
        }
        SetUpPlaneShot(c.width, c.height, hs, 8.0, c.depth);
        TrackAndCheck(Planar(cx, cy, side, planarflag::kAllMotions, 0), c.name, frames);
        return;
    }
    // A plane tilted about 23 and 26 degrees, turning and drifting a few pixels a frame.
    const PlaneSequence hd{
        1920, 1080,   frames, {0, 0, 0.4, 0.45, 0.05, 0.42, 1.2, 0.6}, {0.004, -0.003, 0.003, -0.004, 0.002},
        12.0, c.depth};
    const PlaneSequence sd{
        640, 480, frames, {0, 0, 0.4, 0.45, 0.05, 0.75, 1.2, 0.6}, {0.008, -0.006, 0.003, -0.004, 0.002}, 8.0, c.depth};
    TrackPosedPlane(*this, c.width > 1000 ? hd : sd,
                    {planarflag::kPerspective, planarflag::kPerspective | planarflag::kFitFov});
}

INSTANTIATE_TEST_SUITE_P(Planes, PlanarAccuracyTest,
                         ::testing::Values(AccuracyCase{"sd_8bit_similarity", 640, 480, 8, Motion::Similarity},
                                           AccuracyCase{"sd_16bit_perspective", 640, 480, 16, Motion::Perspective},
                                           AccuracyCase{"sd_float_perspective", 640, 480, 32, Motion::Perspective},
                                           AccuracyCase{"hd_8bit_perspective", 1920, 1080, 8, Motion::Perspective},
                                           AccuracyCase{"hd_16bit_perspective", 1920, 1080, 16, Motion::Perspective},
                                           AccuracyCase{"hd_float_similarity", 1920, 1080, 32, Motion::Similarity}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
