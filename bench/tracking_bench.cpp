// The supervised tracker's costs against OpenCV on the same data: the whole-pixel
// absolute-difference search against matchTemplate (squared differences) for 15-pixel patterns in
// +-20 pixels and 21-pixel ones in +-30; and one frame of 200 trackers on a moving 1080p texture
// (periods from 12 pixels, so an optical-flow tracker can follow it) against pyramidal
// Lucas-Kanade of the same points, pyramids included, one thread. Errors against the known path
// are reported as counters (pixels, root mean square).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "tests/tracking/movingshot.h"
#include "tracking/patternsearch.h"
#include "tracking/trackdrivers.h"

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

constexpr int kFrames = 30;
constexpr int kTrackers = 200;

double Texture(double x, double y) {
    return 0.5 + 0.15 * std::sin(0.9 * x + 0.3 * y) + 0.15 * std::cos(0.4 * x - 1.1 * y + 0.7) +
           0.1 * std::sin(0.25 * x + 0.6 * y + 2.0);
}

std::unique_ptr<RectBgr8, void (*)(RectBgr8*)> Block(int w, int h, double dx, double dy) {
    std::unique_ptr<RectBgr8, void (*)(RectBgr8*)> r(new RectBgr8(ImgRect{0, 0, w, h}), FreeRectBgr8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = uint8_t(std::lround(255 * Texture(x + dx, y + dy)));
            std::memset(r->pixels + (size_t(y) * r->stride + x) * 3, v, 3);
        }
    return r;
}

void BM_SadSearchRgb24(benchmark::State& state) {
    const int w = int(state.range(0)), r = int(state.range(1));
    auto search = Block(w + 2 * r + 1, w + 2 * r + 1, 0, 0);
    auto pattern = Block(w, w, r - 3, r + 2);
    Vec2 offset;
    double fom = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SadSearchRgb24(*search, *pattern, offset, fom));
    state.counters["offset_x"] = offset.x;
}
BENCHMARK(BM_SadSearchRgb24)->Args({15, 20})->Args({21, 30});

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
cv::Mat AsMat(const RectBgr8& r) { return cv::Mat(r.height, r.width, CV_8UC3, r.pixels, size_t(r.stride) * 3).clone(); }

void BM_MatchTemplateSqdiff(benchmark::State& state) {
    cv::setNumThreads(1);
    const int w = int(state.range(0)), r = int(state.range(1));
    const cv::Mat search = AsMat(*Block(w + 2 * r + 1, w + 2 * r + 1, 0, 0));
    const cv::Mat pattern = AsMat(*Block(w, w, r - 3, r + 2));
    cv::Mat scores;
    cv::Point best;
    for (auto _ : state) {
        cv::matchTemplate(search, pattern, scores, cv::TM_SQDIFF);
        cv::minMaxLoc(scores, nullptr, nullptr, &best, nullptr);
        benchmark::DoNotOptimize(best);
    }
    state.counters["offset_x"] = best.x;
}
BENCHMARK(BM_MatchTemplateSqdiff)->Args({15, 20})->Args({21, 30});
#endif

// The scene of the tracking rows: built once, frames read into the frame cache by a first pass.
struct TrackingScene : movingshot::MovingShotTest {
    void TestBody() override {}
    TrackingScene() {
        SetUpShot(1920, 1080, kFrames, 12.0);
        scene->SetLightInvariant(s, 0);
        scene->SetSupvFilterSize(s, 1);  // "No resampling"
        for (int i = 0; i < kTrackers; ++i) {
            const double px = 120 + 84 * (i % 20) + 0.37 * i, py = 120 + 85 * (i / 20) + 0.21 * i;
            list.Push(NewTracker(0, px, py, 15, 20));
            start.push_back({px, py});
        }
    }
    // Tracks frames 0 .. last and returns the root-mean-square error of frames 1 .. last.
    double TrackAll() {
        for (int f = 0; f < kFrames; ++f) TrackTrackersAtFrame(*scene, f, &list);
        double sum = 0;
        int n = 0;
        for (int i = 0; i < list.Count(); ++i)
            for (int f = 1; f < kFrames; ++f) {
                double xy[2];
                scene->TrackerAccess::GetTrackAtFrame(list[i], f, xy, nullptr, 1);
                const double dx = Px(xy[0]) - (start[size_t(i)].x + reader->ShiftX(f) - reader->ShiftX(0));
                const double dy = Py(xy[1]) - (start[size_t(i)].y + reader->ShiftY(f) - reader->ShiftY(0));
                sum += dx * dx + dy * dy, ++n;
            }
        return std::sqrt(sum / n);
    }
    IntVec list;
    std::vector<Vec2> start;
};

TrackingScene& Scene() {
    static TrackingScene* scene = new TrackingScene;  // the process's, never torn down
    return *scene;
}

void TrackOneFrame(benchmark::State& state) {
    TrackingScene& sc = Scene();
    const double rms = sc.TrackAll();
    int f = 1;
    for (auto _ : state) {
        TrackTrackersAtFrame(*sc.scene, f, &sc.list);
        f = f + 1 < kFrames ? f + 1 : 1;
    }
    state.counters["rms_px"] = rms;
    state.counters["workers"] = ParallelServer::WorkerCount();
}

// One worker: the trackers stepped on the calling thread, as without a task server.
void BM_TrackTrackersAtFrame_1Worker(benchmark::State& state) { TrackOneFrame(state); }
BENCHMARK(BM_TrackTrackersAtFrame_1Worker)->Unit(benchmark::kMillisecond);

void BM_TrackTrackersAtFrame_8Workers(benchmark::State& state) {
    ParallelServer::Start(8);
    TrackOneFrame(state);
}
BENCHMARK(BM_TrackTrackersAtFrame_8Workers)->Unit(benchmark::kMillisecond);

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
cv::Mat GreyFrame(MovingTextureReader& reader, int f) {
    cv::Mat m(reader.h, reader.w, CV_8UC1);
    const double sx = reader.ShiftX(f), sy = reader.ShiftY(f);
    for (int y = 0; y < reader.h; ++y)
        for (int x = 0; x < reader.w; ++x)
            m.at<uint8_t>(y, x) = uint8_t(std::lround(255 * std::clamp(reader.Texture(x - sx, y - sy), 0.0, 1.0)));
    return m;
}

void BM_CalcOpticalFlowPyrLK(benchmark::State& state) {
    cv::setNumThreads(1);
    TrackingScene& sc = Scene();
    const int f = 5;
    const cv::Mat prev = GreyFrame(*sc.reader, f - 1), next = GreyFrame(*sc.reader, f);
    std::vector<cv::Point2f> from, to;
    for (const Vec2& p : sc.start)
        from.emplace_back(float(p.x + sc.reader->ShiftX(f - 1) - sc.reader->ShiftX(0)),
                          float(p.y + sc.reader->ShiftY(f - 1) - sc.reader->ShiftY(0)));
    std::vector<uint8_t> status;
    std::vector<float> err;
    for (auto _ : state) {
        cv::calcOpticalFlowPyrLK(prev, next, from, to, status, err, cv::Size(21, 21), 2);
        benchmark::DoNotOptimize(to.data());
    }
    double sum = 0;
    for (size_t i = 0; i < to.size(); ++i) {
        const double dx = to[i].x - (from[i].x + sc.reader->ShiftX(f) - sc.reader->ShiftX(f - 1));
        const double dy = to[i].y - (from[i].y + sc.reader->ShiftY(f) - sc.reader->ShiftY(f - 1));
        sum += dx * dx + dy * dy;
    }
    state.counters["rms_px"] = std::sqrt(sum / double(to.size()));
}
BENCHMARK(BM_CalcOpticalFlowPyrLK)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
