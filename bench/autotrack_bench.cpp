// Automatic tracking against OpenCV on the same frames: blip finding on one 1080p 16-bit frame
// of about 3000 Gaussian spots against goodFeaturesToTrack (4000 corners, quality 0.01,
// distance 5), one thread; blip finding over 24 frames on 1 and 8 workers (each frame is one
// task, so a shot of few frames caps the speed-up: twelve frames on 8 workers at 6x); the frame
// motion match of 50 cells against pyramidal Lucas-Kanade of the cell centres (21-pixel window,
// four levels, pyramids included); and linking one frame's 5000 blips (a second, denser shot)
// to the next against Lucas-Kanade of as many points. Frames come from the shot's frame cache
// after a first pass.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "patchkernels/blipfit.h"
#include "patchkernels/cornergradient.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "settings/config.h"
#include "shot/views/frameviews.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/spotfield.h"
#include "tracking/blipfind.h"
#include "tracking/bliplink.h"
#include "tracking/framematch.h"

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 24;
constexpr uint32_t kSection = FourCCFromText("atb1");

// 70 x 42 spots 26 x 24 pixels apart; a second shot of 100 x 50 spots 18 x 20 pixels apart
// with blips on frames 4 to 6.
struct SpotScene : frameviewfixture::FrameViewTest {
    void TestBody() override {}
    SpotScene() {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();
        BuildBlipFitMatrix();
        const std::filesystem::path file = dir / "spots.png";
        std::ofstream(file) << "x";
        reader = new SpotFieldReader(file.c_str(), kW, kH, kFrames, 70, 42, 26, 24);
        ReaderPool::Get().Put(reader);
        scene->SetImageFileName(s, file.c_str());
        scene->SetEndFrame(s, kFrames - 1);
        scene->RebuildShotCaches();
        scene->SuspendUndo();
        scene->SetSourceFrameCount(s, kFrames);
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->SetConfigSection(cam, int(kSection));
        scene->ResumeUndo();
        ConfigSetDouble(kSection, FourCCFromText("mest"), 2);
        ConfigSetDouble(kSection, FourCCFromText("schx"), 0.01);
        dense = AddShot();
        const std::filesystem::path denseFile = dir / "densespots.png";
        std::ofstream(denseFile) << "x";
        denseReader = new SpotFieldReader(denseFile.c_str(), kW, kH, kFrames, 100, 50, 18, 20);
        ReaderPool::Get().Put(denseReader);
        scene->SetImageFileName(dense, denseFile.c_str());
        scene->SetEndFrame(dense, kFrames - 1);
        scene->RebuildShotCaches();
        scene->SuspendUndo();
        scene->SetSourceFrameCount(dense, kFrames);
        int denseCam = -1;
        scene->CreateCamera(denseCam);
        scene->Objects().SetShot(denseCam, dense);
        scene->SetConfigSection(denseCam, int(kSection));
        // Twice the default densities, so that the strength threshold keeps every spot.
        scene->SetBlipDensityS(dense, 2 * scene->GetBlipDensityS(dense));
        scene->SetBlipDensityB(dense, 2 * scene->GetBlipDensityB(dense));
        scene->ResumeUndo();
        static ParallelServer* one = new ParallelServer(1);
        FindBlips(*scene, s, 0, kFrames - 1, one);  // fills the frame cache and the blip lists
        FindBlips(*scene, dense, 4, 6, one);
    }
    int Blips(int f) const { return scene->GetBlipCount(s, f); }

    SpotFieldReader* reader = nullptr;
    SpotFieldReader* denseReader = nullptr;
    int cam = -1, dense = -1;
};

SpotScene& Scene() {
    static SpotScene* scene = new SpotScene;  // the process's, never torn down
    return *scene;
}

ParallelServer* Server(int workers) {
    static ParallelServer* servers[9] = {};
    if (!servers[workers]) servers[workers] = new ParallelServer(workers);
    return servers[workers];
}

void BM_FindFrameBlips(benchmark::State& state) {
    SpotScene& sc = Scene();
    BlipScratch scratch;
    for (auto _ : state) FindFrameBlips(*sc.scene, sc.s, 5, &scratch);
    state.counters["blips"] = sc.Blips(5);
    state.counters["spots"] = double(sc.reader->x.size());
}
BENCHMARK(BM_FindFrameBlips)->Unit(benchmark::kMillisecond);

// The corner detector's two gradient passes over a 1080p frame with filter size 7's 21 taps
// (x-derivative and smoothing along rows, then Gx and Gy down the columns): arg 0 the
// baseline kernels, 1 the AVX2 twins.
void BM_CornerGradientPasses(benchmark::State& state) {
    SpotScene& sc = Scene();
    DetectCpuFeatures();
    if (state.range(0) == 1 && !(CpuFeatures() & kCpuAvx2)) return state.SkipWithError("no AVX2");
    const CornerGradientKernels& k = state.range(0) ? Avx2CornerGradientKernels() : BaselineCornerGradientKernels();
    Plane16* image = GetBWImage(*sc.scene, sc.s, 5, nullptr);
    constexpr int r = 10, taps = 2 * r + 1;
    std::vector<int32_t> d, sm;
    for (int j = -r; j <= r; ++j) {
        const double g = j / (8.0 / 3);
        d.push_back(int32_t(std::nearbyint(g * std::exp(-g * g) * 3000)));
        sm.push_back(int32_t(std::nearbyint(std::exp(-g * g) * 6800)));
    }
    int ring = 32;
    std::vector<int32_t> rd(size_t(ring) * kW), rs(size_t(ring) * kW), gx(kW), gy(kW);
    std::vector<const int32_t*> dr(taps), sr(taps);
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            const size_t slot = size_t(y & (ring - 1)) * kW;
            k.rowFilter(image->data + int64_t(y) * image->stride, r, kW - 2 * r, d.data(), sm.data(), taps,
                        rd.data() + slot, rs.data() + slot);
            if (y < 2 * r) continue;
            for (int j = 0; j < taps; ++j) {
                dr[size_t(j)] = rd.data() + size_t((y - 2 * r + j) & (ring - 1)) * kW;
                sr[size_t(j)] = rs.data() + size_t((y - 2 * r + j) & (ring - 1)) * kW;
            }
            k.columnFilter(dr.data(), sr.data(), sm.data(), d.data(), taps, r, kW - 2 * r, gx.data(), gy.data());
        }
        benchmark::DoNotOptimize(gx.data());
    }
    FreePlane16(image);
}
BENCHMARK(BM_CornerGradientPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FindBlips(benchmark::State& state) {
    SpotScene& sc = Scene();
    ParallelServer* server = Server(int(state.range(0)));
    for (auto _ : state) FindBlips(*sc.scene, sc.s, 0, kFrames - 1, server);
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_FindBlips)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComputeFrameMatch(benchmark::State& state) {
    SpotScene& sc = Scene();
    MatchBuffers buffers;
    FrameMatch m;
    for (auto _ : state) benchmark::DoNotOptimize(ComputeFrameMatch(*sc.scene, sc.s, 6, sc.s, 5, &m, &buffers));
    const double dx = SpotFieldReader::ShiftX(6) - SpotFieldReader::ShiftX(5);
    double err = 0;
    for (int c = 0; c < 50; ++c) err = std::max(err, std::fabs(m.cells[c][0] * kW / 2 - dx));
    state.counters["worst_dx_px"] = err;
}
BENCHMARK(BM_ComputeFrameMatch)->Unit(benchmark::kMillisecond);

void BM_LinkFrameBlips(benchmark::State& state) {
    SpotScene& sc = Scene();
    LinkageCache cache;
    int links = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int f = 4; f <= 6; ++f) ClearFrameLinks(*sc.scene, sc.dense, f);
        state.ResumeTiming();
        links = LinkFrameBlips(*sc.scene, sc.dense, 5, sc.dense, &cache);
    }
    state.counters["blips"] = sc.scene->GetBlipCount(sc.dense, 5);
    state.counters["links"] = links;
}
BENCHMARK(BM_LinkFrameBlips)->Unit(benchmark::kMillisecond);

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
// A reader's frame as 8-bit and float grey.
cv::Mat Grey(SpotFieldReader* reader, int f, int type) {
    ImgBuffer* image = reader->ReadFrame(f, nullptr);
    cv::Mat out(kH, kW, type);
    std::vector<uint16_t> row(size_t(kW) * 4);
    for (int y = 0; y < kH; ++y) {
        image->ReadRow16Rgba(0, y, kW, row.data());
        for (int x = 0; x < kW; ++x) {
            const double v = row[size_t(4 * x)] / 65535.0;
            if (type == CV_8UC1)
                out.at<uint8_t>(y, x) = uint8_t(std::lround(255 * v));
            else
                out.at<float>(y, x) = float(v);
        }
    }
    image->Release();
    return out;
}

void BM_GoodFeaturesToTrack(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat frame = Grey(Scene().reader, 5, CV_32FC1);
    std::vector<cv::Point2f> corners;
    for (auto _ : state) cv::goodFeaturesToTrack(frame, corners, 4000, 0.01, 5);
    state.counters["corners"] = double(corners.size());
}
BENCHMARK(BM_GoodFeaturesToTrack)->Unit(benchmark::kMillisecond);

void LucasKanade(benchmark::State& state, SpotFieldReader* reader, const std::vector<cv::Point2f>& points) {
    cv::setNumThreads(1);
    const cv::Mat a = Grey(reader, 5, CV_8UC1), b = Grey(reader, 6, CV_8UC1);
    std::vector<cv::Point2f> moved;
    std::vector<uint8_t> status;
    std::vector<float> error;
    for (auto _ : state) cv::calcOpticalFlowPyrLK(a, b, points, moved, status, error, cv::Size(21, 21), 3);
    state.counters["points"] = double(points.size());
}

void BM_LucasKanadeCellCentres(benchmark::State& state) {
    std::vector<cv::Point2f> points;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 10; ++c) points.emplace_back(float((c + 0.5) * kW / 10), float((r + 0.5) * kH / 5));
    LucasKanade(state, Scene().reader, points);
}
BENCHMARK(BM_LucasKanadeCellCentres)->Unit(benchmark::kMillisecond);

void BM_LucasKanadeBlips(benchmark::State& state) {
    SpotScene& sc = Scene();
    std::vector<cv::Point2f> points;
    for (int i = 0; i < sc.scene->GetBlipCount(sc.dense, 5); ++i) {
        BlipRec b;
        sc.scene->GetBlip(sc.dense, 5, i, b);
        points.emplace_back(float((b.x + 1) * kW / 2 - 0.5), float((b.y + 1) * kH / 2 - 0.5));
    }
    LucasKanade(state, sc.denseReader, points);
}
BENCHMARK(BM_LucasKanadeBlips)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
