// The planar tracker's hot paths beside their OpenCV yardsticks on the same data: the fused
// warp-and-compare of a 256 x 256 colour pattern over a perspective quad, the float image of
// a 1920 x 1080 frame per depth against copying its bytes, and the Gaussian filter against a
// separable OpenCV filter. The task server takes QUARVELIN_BENCH_WORKERS workers (default 8);
// run once per worker count for the scaling rows.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/zimage.h"
#include "image/zimagefilter.h"
#include "planar/planarquad.h"
#include "planar/zfom.h"
#include "planar/zpwarp.h"
#include "platform/cpufeatures.h"

#ifdef QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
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

}  // namespace
