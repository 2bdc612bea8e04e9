// The geometric tracker's hot paths on 10,000 points: the joint's projection through a
// quadratic lens against OpenCV's point projection with k1 only (the anchor), and the image
// term over 16 x 16 windowed patches on one worker against a plain scalar sample-and-compare
// loop (the anchor).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "geotrack/jeovarmet.h"
#include "geotrack/refpatterns.h"
#include "geotrack/vorltrack.h"
#include "lens/lensrec.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tracking/kernels/subpixkernels.h"

#ifdef QUARVELIN_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

namespace {

constexpr int kPoints = 10000;
constexpr int kW = 1920, kH = 1080;
constexpr double kCot = 2.0, kK = 0.05;

void EnsurePrefs() {
    if (GetPrefsUnchecked()) return;
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    auto* builtIn = new WFPreset();
    builtIn->name.AssignC("Built-in");
    store->Root()->AddChild(builtIn);
    store->ResumeUndo();
    CreateGlobalPrefs(0);
}

// One joint at the camera's origin with 10,000 points spread in front of it.
struct Joint {
    QuaI scene;
    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = nullptr;
    LensParams params;
    std::unique_ptr<LensRec> lens;
    std::vector<double> xyz;
    Joint() {
        EnsurePrefs();
        scene.SuspendUndo();
        int cam = -1, obj = -1;
        scene.NewScene(cam);
        scene.SuspendUndo();
        scene.CreateObject(obj, 1);
        node = BuildVorlTrack(scene, obj, root);
        node->width = kW, node->height = kH;
        node->aspect = double(kW) / kH;
        node->halfWidth = kW / 2.0, node->halfHeight = kH / 2.0;
        node->centreX = kW / 2.0 - 0.5, node->centreY = kH / 2.0 - 0.5;
        node->projection = Xform34::Scaling(kCot, -node->aspect * kCot, -1.0);
        node->nearDepth = 0.1;
        params.quadratic = kK;
        lens = std::make_unique<LensRec>(params, node->aspect);
        node->lens = lens.get();
        node->lensFocal = kCot;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        node->points.Resize(kPoints);
        node->pointCount = kPoints;
        for (int i = 0; i < kPoints; ++i) {
            const double z = -5.0 - 2.0 * (u(rng) + 1.0);
            const double x = u(rng) * 0.4 * -z / kCot * 2.0, y = u(rng) * 0.4 * -z / kCot;
            node->points.x()[i] = x, node->points.y()[i] = y, node->points.z()[i] = z;
            xyz.insert(xyz.end(), {x, y, z});
        }
    }
};

Joint& TheJoint() {
    static Joint joint;
    return joint;
}

void BM_ProjectPoints(benchmark::State& state) {
    Joint& j = TheJoint();
    for (auto _ : state) {
        j.node->ProjectPoints();
        benchmark::DoNotOptimize(j.node->projections.x()[0]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ProjectPoints);

#ifdef QUARVELIN_HAVE_OPENCV_CALIB3D
void BM_ProjectPointsOpenCV(benchmark::State& state) {
    Joint& j = TheJoint();
    // The same camera: y and z flipped into OpenCV's camera frame, k1 only.
    std::vector<cv::Point3d> points;
    for (int i = 0; i < kPoints; ++i) points.emplace_back(j.xyz[3 * i], -j.xyz[3 * i + 1], -j.xyz[3 * i + 2]);
    const cv::Matx33d k(kCot * kW / 2.0, 0, kW / 2.0 - 0.5, 0, kCot * j.node->aspect * kH / 2.0, kH / 2.0 - 0.5, 0, 0,
                        1);
    const std::vector<double> dist = {kK, 0, 0, 0};
    const cv::Vec3d r(0, 0, 0), t(0, 0, 0);
    std::vector<cv::Point2d> out;
    for (auto _ : state) {
        cv::projectPoints(points, r, t, k, dist, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ProjectPointsOpenCV);
#endif

// ---- The image term

struct Patches {
    std::unique_ptr<ZImage, ZImageDelete> image{new ZImage(kW, kH, 1)};
    JeoTermBlock block{kPoints};
    Patches() {
        if (!SubpixBilinearF) BuildSubpixKernelTables();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < image->paddedWidth; ++x)
                image->data[int64_t(y) * image->rowStride + x] = float(0.5 + 0.4 * std::sin(0.3 * x + 0.2 * y));
        image->sourceWidth = kW, image->sourceHeight = kH;
        Joint& j = TheJoint();
        j.node->border = 12;
        j.node->ProjectPoints();
        j.node->active = 1;
        j.node->patterns = std::make_unique<JeoPatternSet>(size_t(kPoints));
        for (int i = 0; i < kPoints; ++i) {
            if (!j.node->ProjectionValid(i)) continue;
            std::unique_ptr<ZImage, ZImageDelete> p(new ZImage(16, 16, 1));
            if (SampleZImagePatch16(j.node->projections.x()[i] + 0.3, j.node->projections.y()[i], *image, *p) == 0)
                (*j.node->patterns)[size_t(i)] = std::move(p);
        }
    }
};

Patches& ThePatches() {
    static Patches patches;
    return patches;
}

void BM_ComputeFOMOneWorker(benchmark::State& state) {
    Patches& p = ThePatches();
    Joint& j = TheJoint();
    JeoComputeFOMTask task(1);
    for (auto _ : state) {
        task.Setup(*j.node, p.block, *p.image);
        task.Run(0, kPoints, 0);
        benchmark::DoNotOptimize(p.block.Value(0));
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ComputeFOMOneWorker);

// The anchor: bilinear 16 x 16 samples and the windowed absolute differences, plain loops.
void BM_ScalarWindowedSad(benchmark::State& state) {
    Patches& p = ThePatches();
    Joint& j = TheJoint();
    const ZImage& w = CosineWindow();
    const ZImage& img = *p.image;
    std::vector<double> values(kPoints);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            const ZImage* pattern = (*j.node->patterns)[size_t(i)].get();
            if (!pattern) continue;
            const double cx = j.node->projections.x()[i] - 7.5, cy = j.node->projections.y()[i] - 7.5;
            const int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
            const float fx = float(cx - x0), fy = float(cy - y0);
            double sum = 0.0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const float* a = img.data + int64_t(y0 + y) * img.rowStride + (x0 + x);
                    const float top = a[0] + fx * (a[1] - a[0]);
                    const float bottom = a[img.rowStride] + fx * (a[img.rowStride + 1] - a[img.rowStride]);
                    const float s = top + fy * (bottom - top);
                    sum += std::fabs((pattern->data[y * pattern->rowStride + x] - s) * w.data[y * w.rowStride + x]);
                }
            values[size_t(i)] = sum;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ScalarWindowedSad);

}  // namespace
