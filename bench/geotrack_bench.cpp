// The geometric tracker's hot paths on 10,000 points: the joint's projection through a
// quadratic lens against OpenCV's point projection with k1 only (the anchor), and the image
// term over 16 x 16 windowed patches on one worker against a plain scalar sample-and-compare
// loop (the anchor), with its scaling on 1, 2, 4 and 8 workers; and the two span rasterisers
// (the object-id render's fragment buffer and the view's software renderer) drawing 100,000
// depth-tested triangles on one worker and on eight, against a plain one-thread scanline loop
// with a depth test (the anchor), with OpenCV's convex polygon fill (no depth) reported beside
// them; and one solved frame of the tests' synthetic bump shot (960 x 540, quadratic lens),
// tracked from the key at frame 0 serially and on eight workers, reported in ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "geotrack/fragbuffer.h"
#include "geotrack/jeovarmet.h"
#include "geotrack/refpatterns.h"
#include "geotrack/vorlrun.h"
#include "geotrack/vorltrack.h"
#include "lens/lensrec.h"
#include "patchkernels/subpixkernels.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/geotrack/geoshot.h"
#include "ui/softrenderer.h"

#ifdef QUARVELIN_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef QUARVELIN_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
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

// Scaling: the same task on a server of n workers of its own (never stopped, as the process
// server), in the quanta of the solver.
void BM_ComputeFOMWorkers(benchmark::State& state) {
    static ParallelServer* servers[9] = {};
    const int n = int(state.range(0));
    if (!servers[n]) servers[n] = new ParallelServer(n);
    Patches& p = ThePatches();
    Joint& j = TheJoint();
    JeoComputeFOMTask task(1);
    task.workers = n;
    while (int(task.patches.size()) < n) task.patches.emplace_back(new ZImage(16, 16, 1));
    for (auto _ : state) {
        task.Setup(*j.node, p.block, *p.image);
        servers[n]->Execute(task, 0, kPoints, 16);
        benchmark::DoNotOptimize(p.block.Value(0));
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ComputeFOMWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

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

// ---- Rasterisers: 100,000 small triangles of distinct depths (no ties) at integer vertices,
// about three layers deep over the frame.
constexpr int kTriangles = 100000;
constexpr int kSizes[2][2] = {{480, 270}, {1920, 1080}};

struct Triangle {
    int x[3], y[3];
    float depth;
};

const std::vector<Triangle>& Triangles(int size) {
    static std::vector<Triangle> sets[2];
    std::vector<Triangle>& t = sets[size];
    if (!t.empty()) return t;
    const int w = kSizes[size][0], h = kSizes[size][1];
    const double r = std::sqrt(3.0 * w * h / kTriangles);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    t.resize(kTriangles);
    for (int i = 0; i < kTriangles; ++i) {
        const double cx = u(rng) * w, cy = u(rng) * h;
        for (int k = 0; k < 3; ++k) {
            const double a = (k + u(rng) * 0.8) * 2.0944;
            t[size_t(i)].x[k] = int(std::lround(cx + r * std::cos(a)));
            t[size_t(i)].y[k] = int(std::lround(cy + r * std::sin(a)));
        }
        t[size_t(i)].depth = 1.0f + float(i) * 1e-4f;
    }
    return t;
}

// The anchor: per triangle, per row, the span between its edges, a depth test per pixel.
void BM_RasteriseScanline(benchmark::State& state) {
    const int size = int(state.range(0)), w = kSizes[size][0], h = kSizes[size][1];
    const std::vector<Triangle>& tris = Triangles(size);
    std::vector<float> depth(size_t(w) * size_t(h));
    std::vector<int32_t> face(depth.size());
    for (auto _ : state) {
        std::fill(depth.begin(), depth.end(), 1e20f);
        std::fill(face.begin(), face.end(), -1);
        for (int i = 0; i < kTriangles; ++i) {
            const Triangle& t = tris[size_t(i)];
            const int y0 = std::max(0, std::min({t.y[0], t.y[1], t.y[2]}));
            const int y1 = std::min(h - 1, std::max({t.y[0], t.y[1], t.y[2]}));
            for (int y = y0; y <= y1; ++y) {
                double left = 1e30, right = -1e30;
                for (int k = 0; k < 3; ++k) {
                    const int a = k, b = (k + 1) % 3;
                    if ((y < t.y[a] && y < t.y[b]) || (y > t.y[a] && y > t.y[b])) continue;
                    if (t.y[a] == t.y[b]) {
                        left = std::min({left, double(t.x[a]), double(t.x[b])});
                        right = std::max({right, double(t.x[a]), double(t.x[b])});
                        continue;
                    }
                    const double x = t.x[a] + (t.x[b] - t.x[a]) * double(y - t.y[a]) / (t.y[b] - t.y[a]);
                    left = std::min(left, x), right = std::max(right, x);
                }
                const int x0 = std::max(0, int(std::ceil(left))), x1 = std::min(w - 1, int(std::floor(right)));
                float* d = depth.data() + size_t(y) * size_t(w);
                int32_t* f = face.data() + size_t(y) * size_t(w);
                for (int x = x0; x <= x1; ++x)
                    if (t.depth < d[x]) d[x] = t.depth, f[x] = i;
            }
        }
        benchmark::DoNotOptimize(face.data());
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

// Draws the triangles, each worker its share as its own producer, then resolves.
class DrawFragTask final : public ParallelTask {
public:
    DrawFragTask(JeoFragBuffer& b, const std::vector<Triangle>& t) : buffer(b), tris(t) {}
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i) {
            const Triangle& t = tris[size_t(i)];
            buffer.DrawTriangle({float(t.x[0]), float(t.y[0]), t.depth}, {float(t.x[1]), float(t.y[1]), t.depth},
                                {float(t.x[2]), float(t.y[2]), t.depth}, 1, i, worker);
        }
        return 0;
    }
    JeoFragBuffer& buffer;
    const std::vector<Triangle>& tris;
};

class DrawSoftTask final : public ParallelTask {
public:
    DrawSoftTask(SoftRenderer& r, const std::vector<Triangle>& t) : renderer(r), tris(t) {}
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i) {
            const Triangle& t = tris[size_t(i)];
            renderer.DrawTriangle({t.x[0], t.y[0], t.depth}, {t.x[1], t.y[1], t.depth}, {t.x[2], t.y[2], t.depth},
                                  uint32_t(i), softspan::kDepthAndColour, worker);
        }
        return 0;
    }
    SoftRenderer& renderer;
    const std::vector<Triangle>& tris;
};

// Each rasteriser row's own server, never stopped, so the rows run in any order; one
// worker is a server without threads: one producer, everything inline.
ParallelServer* Server(int workers) {
    static ParallelServer* servers[9] = {};
    if (!servers[workers]) servers[workers] = new ParallelServer(workers > 1 ? workers : 0);
    return servers[workers];
}

void FragBufferRow(benchmark::State& state, ParallelServer* server) {
    const int size = int(state.range(0));
    JeoFragBuffer buffer(kSizes[size][0], kSizes[size][1], server);
    DrawFragTask task(buffer, Triangles(size));
    for (auto _ : state) {
        buffer.Clear();
        server->Execute(task, 0, kTriangles, 1024);
        buffer.Resolve();
        benchmark::DoNotOptimize(buffer.Pixel(0, 0));
    }
    state.counters["workers"] = buffer.Producers();
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

void BM_JeoFragBufferOneWorker(benchmark::State& state) { FragBufferRow(state, Server(1)); }

void SoftRendererRow(benchmark::State& state, ParallelServer* server) {
    const int size = int(state.range(0)), w = kSizes[size][0], h = kSizes[size][1];
    std::vector<uint32_t> frame(size_t(w) * size_t(h));
    SoftRenderer renderer(frame.data(), w, h, w, server);
    DrawSoftTask task(renderer, Triangles(size));
    for (auto _ : state) {
        renderer.Clear();
        server->Execute(task, 0, kTriangles, 1024);
        renderer.Resolve();
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["workers"] = renderer.Producers();
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

void BM_SoftRendererOneWorker(benchmark::State& state) { SoftRendererRow(state, Server(1)); }
void BM_JeoFragBufferEightWorkers(benchmark::State& state) { FragBufferRow(state, Server(8)); }
void BM_SoftRendererEightWorkers(benchmark::State& state) { SoftRendererRow(state, Server(8)); }

BENCHMARK(BM_RasteriseScanline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JeoFragBufferOneWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftRendererOneWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef QUARVELIN_HAVE_OPENCV
// Reported only: a convex polygon fill per triangle, no depth.
void BM_FillConvexPolyOpenCV(benchmark::State& state) {
    const int size = int(state.range(0));
    const std::vector<Triangle>& tris = Triangles(size);
    cv::Mat image(kSizes[size][1], kSizes[size][0], CV_32SC1);
    for (auto _ : state) {
        image.setTo(-1);
        for (int i = 0; i < kTriangles; ++i) {
            const Triangle& t = tris[size_t(i)];
            const cv::Point p[3] = {{t.x[0], t.y[0]}, {t.x[1], t.y[1]}, {t.x[2], t.y[2]}};
            cv::fillConvexPoly(image, p, 3, cv::Scalar(i));
        }
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_FillConvexPolyOpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_JeoFragBufferEightWorkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftRendererEightWorkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A solved frame: the bump shot keyed at frame 0 with its true pose, frame 1 tracked from
// it (the start is frame 0's pose, so every run solves the same problem).
struct BumpShot : geoshot::GeoShotTest {
    void TestBody() override {}
    BumpShot() {
        SetUpScene(0.05, 960, 540);
        scene->SuspendUndo();
        for (int i = 0; i < 6; ++i) scene->SetChannelLock(obj, i, 0, 0);
        scene->SetAttr108Tree(obj, 0);
        scene->ResumeUndo();
        KeyAt(0);
        TrackVorlObject(*scene, obj, 1, 0);  // renders and caches the two frames
    }
};

// On one worker (a server without threads) and on eight, each row on a server of its own, so
// the rows run in any order.
void BM_TrackSyntheticFrame(benchmark::State& state) {
    static BumpShot* shot = new BumpShot;  // the process's, never torn down
    ParallelServer* server = Server(int(state.range(0)));
    int ok = 0;
    for (auto _ : state) ok = TrackVorlObject(*shot->scene, shot->obj, 1, 0, server);
    state.counters["ok"] = ok;
    state.counters["rms_px"] = shot->ReprojectionRms(1);
}
BENCHMARK(BM_TrackSyntheticFrame)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
