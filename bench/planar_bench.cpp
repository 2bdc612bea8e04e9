// The planar tracker's hot paths beside their OpenCV yardsticks on the same data: the fused
// warp-and-compare of a 256 x 256 colour pattern over a perspective quad, the float image of
// a 1920 x 1080 frame per depth against copying its bytes (with floors: a plain loop into
// pre-allocated planes, filling those planes, and allocating and touching an image of the
// frame's size), and the Gaussian filter against a separable OpenCV filter. The task server
// takes QUARVELIN_BENCH_WORKERS workers (default 8); run once per worker count for the
// scaling rows. Last, a whole tracking step of one planar tracker on a 1920 x 1080 plane
// sequence (a similarity fit with flags 14, and a perspective fit of a tilted plane) beside
// OpenCV's ECC homography fit from the same start, with the corner errors of both against the
// known motion.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/zimage.h"
#include "image/zimagefilter.h"
#include "planar/planarattrs.h"
#include "planar/planarpose.h"
#include "planar/planarquad.h"
#include "planar/planarservices.h"
#include "planar/planarstep.h"
#include "planar/zfom.h"
#include "planar/zpwarp.h"
#include "platform/cpufeatures.h"
#include "scene/tables.h"
#include "tests/tracking/movingshot.h"

#ifdef QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
#include <opencv2/video/tracking.hpp>
#endif

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;
// The kernels pick their vector twins from the feature word, as in the plug-in.
const bool kFeaturesDetected = (DetectCpuFeatures(), true);
constexpr int kW = 1920, kH = 1080, kPattern = 256;

void StartServer() {
    static const bool started = [] {
        const char* env = std::getenv("QUARVELIN_BENCH_WORKERS");
        ParallelServer::Start(env ? std::atoi(env) : 8);
        return true;
    }();
    (void)started;
}

double Texture(int x, int y, int k) {
    return 0.5 + 0.2 * std::sin(0.11 * x + 0.07 * y + k) + 0.15 * std::sin(0.031 * x - 0.13 * y + 2 * k);
}

// A 1920 x 1080 colour frame as a 4-plane float image (weight 1, then R, G, B).
ZPtr Frame() {
    ZPtr z(new ZImage(kW, kH, 4));
    z->sourceWidth = kW;
    z->sourceHeight = kH;
    for (int y = 0; y < kH; ++y)
        for (int k = 0; k < 4; ++k) {
            float* row = z->data + size_t(y) * z->rowStride + size_t(k) * z->paddedWidth;
            for (int x = 0; x < z->paddedWidth; ++x) row[x] = k == 0 ? 1.0f : float(Texture(x, y, k));
        }
    return z;
}

// A perspective quad over the frame's middle, homogeneous corners.
PlanarQuad Quad() { return {{{-0.3, -0.35, 1.0}, {0.25, -0.3, 0.95}, {-0.28, 0.4, 1.05}, {0.3, 0.32, 1.1}}}; }

struct WarpData {
    ZPtr frame = Frame();
    std::unique_ptr<ZSampler> sampler{frame->NewSampler()};
    PlanarQuad quad = Quad();
    ZPtr pattern{ZPWarpSerial(nullptr, *sampler, quad, true, kPattern, kPattern, {0, 0, kPattern - 1, kPattern - 1})};
    ZPtr scratch{new ZImage(kPattern, 64, 4)};
};
WarpData& Warp() {
    static WarpData d;
    return d;
}

void BM_ZWarpFOM_OneWorker(benchmark::State& state) {
    WarpData& d = Warp();
    const ImgRect r{0, 0, kPattern - 1, kPattern - 1};
    for (auto _ : state) {
        double w = 0;
        benchmark::DoNotOptimize(
            ZWarpFOM(*d.pattern, *d.scratch, *d.sampler, d.quad, true, kPattern, kPattern, 0, r, &w));
    }
}
BENCHMARK(BM_ZWarpFOM_OneWorker)->Unit(benchmark::kMicrosecond);

void BM_ZParWarpFOM(benchmark::State& state) {
    StartServer();
    WarpData& d = Warp();
    const ImgRect r{0, 0, kPattern - 1, kPattern - 1};
    for (auto _ : state)
        benchmark::DoNotOptimize(ZParWarpFOM(*d.pattern, *d.scratch, *d.sampler, d.quad, true, kPattern, kPattern, r));
    state.counters["workers"] = ParallelServer::WorkerCount();
}
BENCHMARK(BM_ZParWarpFOM)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV
// The same comparison through OpenCV: the inverse homography of the unit square onto the quad,
// a bilinear perspective warp of a 3-channel float frame, the absolute difference and the
// weighted mean over a weight plane. One thread.
void BM_OpenCV_WarpPerspectiveAbsdiffMean(benchmark::State& state) {
    cv::setNumThreads(1);
    WarpData& d = Warp();
    cv::Mat frame(kH, kW, CV_32FC3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            frame.at<cv::Vec3f>(y, x) = {float(Texture(x, y, 1)), float(Texture(x, y, 2)), float(Texture(x, y, 3))};
    cv::Mat pattern(kPattern, kPattern, CV_32FC3), weight(kPattern, kPattern, CV_32F, cv::Scalar(1.0f));
    for (int y = 0; y < kPattern; ++y)
        for (int x = 0; x < kPattern; ++x)
            for (int k = 0; k < 3; ++k)
                pattern.at<cv::Vec3f>(y, x)[k] =
                    d.pattern->data[size_t(y) * d.pattern->rowStride + size_t(k + 1) * d.pattern->paddedWidth + x];
    // Pattern pixel (u, v) -> frame pixel: the quad's homography in pixels.
    std::vector<cv::Point2f> from = {
        {0, 0}, {kPattern - 1.0f, 0}, {0, kPattern - 1.0f}, {kPattern - 1.0f, kPattern - 1.0f}};
    std::vector<cv::Point2f> to;
    for (const auto& c : d.quad.c) {
        const QuadPoint p = QuadCornerToPixel(kW, kH, c, true);
        to.push_back({float(p.x), float(p.y)});
    }
    const cv::Mat H = cv::getPerspectiveTransform(from, to);
    cv::Mat warped, diff, weighted;
    for (auto _ : state) {
        cv::warpPerspective(frame, warped, H, cv::Size(kPattern, kPattern), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        cv::absdiff(warped, pattern, diff);
        cv::Mat w3;
        cv::merge(std::vector<cv::Mat>{weight, weight, weight}, w3);
        cv::multiply(diff, w3, weighted);
        const cv::Scalar s = cv::sum(weighted);
        benchmark::DoNotOptimize((s[0] + s[1] + s[2]) / (3 * cv::sum(weight)[0]));
    }
}
BENCHMARK(BM_OpenCV_WarpPerspectiveAbsdiffMean)->Unit(benchmark::kMicrosecond);
#endif

// 1920 x 1080 frames of each depth: 0 8-bit, 1 16-bit, 2 half, 3 float.
ImgBuffer* NewFrame(int code) {
    ImgBuffer* b = NewImgBuffer(kW, kH, code, 0);
    std::vector<uint16_t> row(size_t(kW) * 4);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < 4; ++k) row[size_t(4 * x + k)] = uint16_t(std::lround(Texture(x, y, k) * 65535));
        b->WriteRow16Rgba(0, y, kW, row.data());
    }
    return b;
}

void BM_ImgBufferToZImage(benchmark::State& state) {
    StartServer();
    ImgBuffer* b = NewFrame(int(state.range(0)));
    for (auto _ : state) {
        ImgRect r{0, 0, kW, kH};
        ZPtr z(ImgBufferToZImage(b, int(ZChannel::Rgb), &r));
        benchmark::DoNotOptimize(z.get());
    }
    b->Release();
}
BENCHMARK(BM_ImgBufferToZImage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyFrameBytes(benchmark::State& state) {
    // As many bytes as the frame's pixels take, copied between two blocks.
    ImgBuffer* b = NewFrame(int(state.range(0)));
    const size_t bytes = size_t(b->PixelBytes());
    b->Release();
    std::vector<uint8_t> src(bytes, 7), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_MemcpyFrameBytes)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// Floors beside the conversion rows, reported rather than targets. The 8-bit frame's triples
// into three pre-allocated float planes of the float image's layout by a plain loop, on one
// thread (0) or over the task server's rows in chunks as the conversion's (1).
struct PlainRows8 : ParallelTask {
    const uint8_t* bottom = nullptr;  // the buffer stores rows bottom-up
    int64_t stride = 0;
    float* out = nullptr;
    int32_t paddedWidth = 0;
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y) {
            const uint8_t* s = bottom - stride * y;
            float* d = out + size_t(y) * 3 * paddedWidth;
            for (int x = 0; x < kW; ++x) {
                d[x] = float(s[3 * x + 2]);
                d[paddedWidth + x] = float(s[3 * x + 1]);
                d[2 * paddedWidth + x] = float(s[3 * x]);
            }
        }
        return 0;
    }
};

void BM_PlainLoop8ToFloatPlanes(benchmark::State& state) {
    StartServer();
    ImgBuffer* b = NewFrame(0);
    ImgFormatDesc d{};
    void* pixels = nullptr;
    uint8_t* mask = nullptr;
    b->Describe(&d, &pixels, &mask);
    ZPtr z(new ZImage(kW, kH, 3));
    std::memset(z->data, 0, size_t(z->rowStride) * kH * sizeof(float));
    PlainRows8 rows;
    rows.bottom = static_cast<const uint8_t*>(pixels) + int64_t(d.rowBytes) * (kH - 1);
    rows.stride = d.rowBytes;
    rows.out = z->data;
    rows.paddedWidth = z->paddedWidth;
    const bool split = state.range(0) != 0;
    for (auto _ : state) {
        if (split)
            ParallelServer::Run(rows, 0, kH, std::max(1, kH / (16 * ParallelServer::WorkerCount())));
        else
            rows.Run(0, kH, 0);
        benchmark::ClobberMemory();
    }
    b->Release();
    state.counters["workers"] = split ? ParallelServer::WorkerCount() : 1;
}
BENCHMARK(BM_PlainLoop8ToFloatPlanes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Only the writes: memset of the same three warm planes, whole rows per chunk as above.
struct FillRows : ParallelTask {
    float* out = nullptr;
    size_t rowBytes = 0;
    int Run(int start, int count, int) override {
        std::memset(out + size_t(start) * rowBytes / sizeof(float), 0, size_t(count) * rowBytes);
        return 0;
    }
};

void BM_FillFloatPlanes(benchmark::State& state) {
    StartServer();
    ZPtr z(new ZImage(kW, kH, 3));
    FillRows rows;
    rows.out = z->data;
    rows.rowBytes = size_t(z->rowStride) * sizeof(float);
    const bool split = state.range(0) != 0;
    for (auto _ : state) {
        if (split)
            ParallelServer::Run(rows, 0, kH, std::max(1, kH / (16 * ParallelServer::WorkerCount())));
        else
            rows.Run(0, kH, 0);
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = split ? ParallelServer::WorkerCount() : 1;
}
BENCHMARK(BM_FillFloatPlanes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Allocating a float image of the frame's size with 3 (or 4) planes and writing one float in
// every page of it.
void BM_ZImageAllocateAndTouch(benchmark::State& state) {
    const int planes = int(state.range(0));
    for (auto _ : state) {
        ZPtr z(new ZImage(kW, kH, planes));
        const size_t n = size_t(z->rowStride) * kH;
        for (size_t i = 0; i < n; i += 1024) z->data[i] = 0.0f;
        benchmark::DoNotOptimize(z->data);
        benchmark::ClobberMemory();
    }
    state.counters["MB"] = double(size_t(kW) * kH * planes * sizeof(float)) / 1e6;
}
BENCHMARK(BM_ZImageAllocateAndTouch)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// One grey plane of the frame for the filters.
ZPtr GreyFrame() {
    ZPtr z(new ZImage(kW, kH, 1));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < z->paddedWidth; ++x) z->data[size_t(y) * z->rowStride + x] = float(Texture(x, y, 1));
    return z;
}

void BM_FilterZImage(benchmark::State& state) {
    StartServer();
    static ZPtr grey = GreyFrame();
    int radius = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(double(state.range(0)), &radius));
    for (auto _ : state) {
        ZPtr out(FilterZImage(grey.get(), k.get(), radius, k.get(), radius));
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["radius"] = radius;
}
BENCHMARK(BM_FilterZImage)->Arg(1)->Arg(3)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV
// The same kernel, full length, as a separable OpenCV filter keeping the valid part.
void BM_OpenCV_SepFilter2D(benchmark::State& state) {
    cv::setNumThreads(1);
    static ZPtr grey = GreyFrame();
    cv::Mat src(kH, kW, CV_32F, grey->data, size_t(grey->rowStride) * sizeof(float));
    int radius = 0;
    std::unique_ptr<float[]> k(MakeGaussKernel(double(state.range(0)), &radius));
    cv::Mat kernel(2 * radius + 1, 1, CV_32F);
    for (int i = -radius; i <= radius; ++i) kernel.at<float>(i + radius) = k[size_t(std::abs(i))];
    cv::Mat dst;
    for (auto _ : state) {
        cv::sepFilter2D(src, dst, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCV_SepFilter2D)->Arg(1)->Arg(3)->Arg(8)->Unit(benchmark::kMicrosecond);
#endif

// ---- a whole step on a 1920 x 1080 plane sequence

constexpr int kStepFrames = 10;

// Row-major 3 x 3 homography of pixel positions.
struct Homography {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    void Map(double x, double y, double& u, double& v) const {
        const double w = m[6] * x + m[7] * y + m[8];
        u = (m[0] * x + m[1] * y + m[2]) / w;
        v = (m[3] * x + m[4] * y + m[5]) / w;
    }
};
Homography Inverse(const Homography& h) {
    const double* m = h.m;
    const double a = m[4] * m[8] - m[5] * m[7], b = m[5] * m[6] - m[3] * m[8], c = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * a + m[1] * b + m[2] * c;
    return {{a / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det, b / det,
             (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det, c / det,
             (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det}};
}
Homography Compose(const Homography& a, const Homography& b) {  // a after b
    Homography out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[3 * r + c] = a.m[3 * r] * b.m[c] + a.m[3 * r + 1] * b.m[3 + c] + a.m[3 * r + 2] * b.m[6 + c];
    return out;
}
// Scale s and turn a (radians) about (cx, cy), then a shift.
Homography Similarity(double s, double a, double cx, double cy, double dx, double dy) {
    const double c = s * std::cos(a), n = s * std::sin(a);
    return {{c, -n, cx - c * cx + n * cy + dx, n, c, cy - n * cx - c * cy + dy, 0, 0, 1}};
}
// Pixel positions of the unit square's points through a pose's homogeneous corners.
Homography PoseMap(const PlanarPose& p, double aspect, int W, int H) {
    const PlanarQuad q = p.Corners(aspect);
    double A[9];
    for (int r = 0; r < 3; ++r) {
        A[3 * r] = q.c[1][r] - q.c[0][r];
        A[3 * r + 1] = q.c[2][r] - q.c[0][r];
        A[3 * r + 2] = q.c[0][r];
    }
    const Homography N{{W / 2.0, 0, W / 2.0 - 0.5, 0, H / 2.0, H / 2.0 - 0.5, 0, 0, 1}};
    return Compose(N, Homography{{A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8]}});
}

// The texture of frame 0 carried through a homography per frame, 16-bit grey.
struct PlaneReader : MovingTextureReader {
    PlaneReader(const char* file, int width, int height, int frameCount, double minPeriod)
        : MovingTextureReader(file, width, height, frameCount, minPeriod) {}
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings*) override {
        if (frame < 0 || frame >= frames) return nullptr;
        ImgBuffer* image = NewGeneric48(w, h, nullptr);
        std::vector<uint16_t> row(size_t(w) * 4, 0);
        const Homography& inv = inverse[size_t(frame)];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double u, v;
                inv.Map(x, y, u, v);
                const uint16_t q = uint16_t(std::lround(std::clamp(Texture(u, v), 0.0, 1.0) * 65535));
                row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = q;
            }
            image->WriteRow16Rgba(0, y, w, row.data());
        }
        return image;
    }
    std::vector<Homography> forward, inverse;
};

// One planar tracker keyed at frame 0 on a plane sequence, tracked once through every frame.
struct PlaneStepScene : movingshot::MovingShotTest {
    void TestBody() override {}
    explicit PlaneStepScene(bool perspective) {
        const int W = kW, H = kH;
        const double a = double(W) / H;
        SetUpShot(W, H, kStepFrames, 14.0);
        std::vector<Homography> hs;
        if (perspective) {
            // About 26 and 17 degrees of tilt, drifting and turning a little every frame.
            std::vector<PlanarPose> poses(kStepFrames);
            for (int f = 0; f < kStepFrames; ++f) {
                const double v[8] = {0.004 * f, -0.003 * f, 0.45 + 0.003 * f, 0.3 - 0.003 * f, 0.05 + 0.002 * f, 0.4,
                                     1.2,       0.6};
                std::copy(v, v + 8, poses[size_t(f)].v);
            }
            const Homography m0 = Inverse(PoseMap(poses[0], a, W, H));
            for (const PlanarPose& p : poses) hs.push_back(Compose(PoseMap(p, a, W, H), m0));
            QuadPoint c[4];
            poses[0].Corners(a, c);
            for (int k = 0; k < 4; ++k) corners0[k] = {Px(c[k].x), Py(c[k].y)};
        } else {
            // 1 % scale, 0.4 degrees and a drift per frame about the middle.
            for (int f = 0; f < kStepFrames; ++f)
                hs.push_back(Similarity(std::pow(1.01, f), 0.007 * f, W / 2.0, H / 2.0, 1.8 * f, -1.2 * f));
            const double h = 150;
            const double px[4][2] = {{W / 2.0 - h, H / 2.0 - h},
                                     {W / 2.0 + h, H / 2.0 - h},
                                     {W / 2.0 - h, H / 2.0 + h},
                                     {W / 2.0 + h, H / 2.0 + h}};
            for (int k = 0; k < 4; ++k) corners0[k] = {px[k][0], px[k][1]};
        }
        const std::filesystem::path file = dir / "plane.png";
        std::ofstream(file) << "x";
        plane = new PlaneReader(file.c_str(), W, H, kStepFrames, 14.0);
        plane->forward = hs;
        for (const Homography& m : hs) plane->inverse.push_back(Inverse(m));
        reader = plane;
        scene->Shots().SetAspect(s, a);
        ReaderPool::Get().Put(plane);
        scene->SetImageFileName(s, file.c_str());
        scene->RebuildShotCaches();

        scene->trackerServices = &ThePlanarTrackingServices();
        scene->Trackers().Create(t, cam);
        scene->SetI(int(TrackerType::Planar), tables::kTrackers, t, trackerattr::kType);
        SetPlanarTrackerDefaults(*scene, t);
        PlanarSetFlags(*scene, t, perspective ? planarflag::kPerspective : planarflag::kAllMotions);
        PlanarSetChannel(*scene, t, 4);
        PlanarSetOptionInt(*scene, t, trackerattr::kMatchMode, 0);
        scene->Trackers().SetEnabledFrom(t, 0, 1);
        scene->Trackers().SetKeyEvery(t, 0);
        const double range[2] = {2 * 16.0 / W, 2 * 16.0 / H};
        scene->Trackers().SetSearchSizeDefault(t, range);
        for (int k = 0; k < 4; ++k) {
            const double xy[2] = {Nx(corners0[k].x), Ny(corners0[k].y)};
            PlanarSetCornerKey(*scene, t, k, 0, xy);
        }
        for (int f = 0; f < kStepFrames; ++f) status.push_back(TrackPlanarFrame(*scene, t, f, nullptr));
    }

    // The true corners at frame f.
    void Truth(int f, QuadPoint out[4]) const {
        for (int k = 0; k < 4; ++k) plane->forward[size_t(f)].Map(corners0[k].x, corners0[k].y, out[k].x, out[k].y);
    }
    // RMS and worst corner errors over frames 1 .. last of corners(f, out).
    template <typename Corners>
    void Errors(Corners corners, double& rms, double& worst) const {
        double sum = 0;
        worst = 0;
        for (int f = 1; f < kStepFrames; ++f) {
            QuadPoint got[4], want[4];
            corners(f, got);
            Truth(f, want);
            for (int k = 0; k < 4; ++k) {
                const double e = std::hypot(got[k].x - want[k].x, got[k].y - want[k].y);
                sum += e * e;
                worst = std::max(worst, e);
            }
        }
        rms = std::sqrt(sum / (4 * (kStepFrames - 1)));
    }
    void TrackerCorners(int f, QuadPoint out[4]) const {
        double cs[4][3], img[4][2];
        bool persp = false;
        PlanarGetCornerSet(*scene, t, f, cs, &persp, img);
        for (int k = 0; k < 4; ++k) out[k] = {Px(img[k][0]), Py(img[k][1])};
    }

    PlaneReader* plane = nullptr;
    QuadPoint corners0[4];
    int t = -1;
    std::vector<int> status;
};

PlaneStepScene& StepScene(bool perspective) {
    static PlaneStepScene* scenes[2] = {};  // the process's, never torn down
    PlaneStepScene*& s = scenes[perspective ? 1 : 0];
    if (!s) s = new PlaneStepScene(perspective);
    return *s;
}

// Arg 0: flags 14 on the similarity sequence; 1: perspective on the tilted plane.
void BM_PlanarTrackStep(benchmark::State& state) {
    StartServer();
    PlaneStepScene& sc = StepScene(state.range(0) != 0);
    int f = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TrackPlanarFrame(*sc.scene, sc.t, f, nullptr));
        f = f + 1 < kStepFrames ? f + 1 : 1;
    }
    double rms = 0, worst = 0;
    sc.Errors([&](int g, QuadPoint out[4]) { sc.TrackerCorners(g, out); }, rms, worst);
    state.counters["rms_px"] = rms;
    state.counters["worst_px"] = worst;
    state.counters["tracked"] = double(std::count(sc.status.begin() + 1, sc.status.end(), int(PlanarStatus::Tracked)));
    state.counters["workers"] = ParallelServer::WorkerCount();
}
BENCHMARK(BM_PlanarTrackStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
// ECC homography fits of the tracker's reference area of frame 0 (its corners' bounding box
// and 8 pixels) in each frame, each frame starting from the previous frame's fit. One thread.
struct EccChain {
    cv::Mat templ;
    std::vector<cv::Mat> frames;
    std::vector<cv::Mat> warps;  // per frame, 3 x 3 CV_32F; frame 0 the crop's offset
    int x0 = 0, y0 = 0;
    cv::TermCriteria criteria{cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-6};

    explicit EccChain(PlaneStepScene& sc) {
        for (int f = 0; f < kStepFrames; ++f) {
            ImgBuffer* b = sc.plane->ReadFrame(f, nullptr);
            cv::Mat m(kH, kW, CV_32F);
            std::vector<uint16_t> row(size_t(kW) * 4);
            for (int y = 0; y < kH; ++y) {
                b->ReadRow16Rgba(0, y, kW, row.data());
                for (int x = 0; x < kW; ++x) m.at<float>(y, x) = float(row[size_t(4 * x)]) / 65535.0f;
            }
            b->Release();
            frames.push_back(m);
        }
        double lx = 1e9, ly = 1e9, hx = -1e9, hy = -1e9;
        for (const QuadPoint& c : sc.corners0) {
            lx = std::min(lx, c.x), ly = std::min(ly, c.y), hx = std::max(hx, c.x), hy = std::max(hy, c.y);
        }
        x0 = std::max(0, int(std::floor(lx)) - 8);
        y0 = std::max(0, int(std::floor(ly)) - 8);
        const int x1 = std::min(kW, int(std::ceil(hx)) + 9), y1 = std::min(kH, int(std::ceil(hy)) + 9);
        templ = frames[0](cv::Rect(x0, y0, x1 - x0, y1 - y0)).clone();
        cv::Mat w = cv::Mat::eye(3, 3, CV_32F);
        w.at<float>(0, 2) = float(x0);
        w.at<float>(1, 2) = float(y0);
        warps.push_back(w);
        for (int f = 1; f < kStepFrames; ++f) warps.push_back(Fit(f));
    }
    cv::Mat Fit(int f) const {
        cv::Mat w = warps[size_t(f - 1)].clone();
        try {
            cv::findTransformECC(templ, frames[size_t(f)], w, cv::MOTION_HOMOGRAPHY, criteria, cv::noArray(), 5);
        } catch (const cv::Exception&) {
        }
        return w;
    }
    void Corners(const PlaneStepScene& sc, int f, QuadPoint out[4]) const {
        const cv::Mat& w = warps[size_t(f)];
        for (int k = 0; k < 4; ++k) {
            const double x = sc.corners0[k].x - x0, y = sc.corners0[k].y - y0;
            const double d = w.at<float>(2, 0) * x + w.at<float>(2, 1) * y + w.at<float>(2, 2);
            out[k] = {(w.at<float>(0, 0) * x + w.at<float>(0, 1) * y + w.at<float>(0, 2)) / d,
                      (w.at<float>(1, 0) * x + w.at<float>(1, 1) * y + w.at<float>(1, 2)) / d};
        }
    }
};

void BM_OpenCV_FindTransformECC(benchmark::State& state) {
    cv::setNumThreads(1);
    PlaneStepScene& sc = StepScene(state.range(0) != 0);
    static EccChain* chains[2] = {};
    EccChain*& chain = chains[state.range(0) != 0 ? 1 : 0];
    if (!chain) chain = new EccChain(sc);
    int f = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain->Fit(f).data);
        f = f + 1 < kStepFrames ? f + 1 : 1;
    }
    double rms = 0, worst = 0;
    sc.Errors([&](int g, QuadPoint out[4]) { chain->Corners(sc, g, out); }, rms, worst);
    state.counters["rms_px"] = rms;
    state.counters["worst_px"] = worst;
    state.counters["template_px"] = double(chain->templ.total());
}
BENCHMARK(BM_OpenCV_FindTransformECC)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
