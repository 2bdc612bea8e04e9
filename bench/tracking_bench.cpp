// The supervised tracker's costs against OpenCV on the same data: the whole-pixel
// absolute-difference search against matchTemplate (squared differences) for 15-pixel patterns in
// +-20 pixels and 21-pixel ones in +-30; and one frame of 200 trackers on a moving 1080p texture
// (periods from 12 pixels, so an optical-flow tracker can follow it) against pyramidal
// Lucas-Kanade of the same points, pyramids included, one thread. Errors against the known path
// are reported as counters (pixels, root mean square), measured alike for both: chained over the
// shot from the true start, and one step from the true points.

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
    Vec2 Truth(int i, int f) const {
        return {start[size_t(i)].x + reader->ShiftX(f) - reader->ShiftX(0),
                start[size_t(i)].y + reader->ShiftY(f) - reader->ShiftY(0)};
    }
    // Adds tracker i's squared error at frame f to sum.
    void AddError(int i, int f, double& sum) {
        double xy[2];
        scene->Trackers().GetTrackAtFrame(list[i], f, xy, nullptr, 1);
        const Vec2 t = Truth(i, f);
        sum += (Px(xy[0]) - t.x) * (Px(xy[0]) - t.x) + (Py(xy[1]) - t.y) * (Py(xy[1]) - t.y);
    }
    // The root-mean-square errors of frames 1 .. last: chained (frames 0 .. last tracked in turn
    // from the true start) and one step (each frame tracked from the true points of the one
    // before), as the Lucas-Kanade row measures them.
    struct Errors {
        double chained = 0.0, step = 0.0;
    };
    Errors TrackAll(ParallelServer* server) {
        Errors e;
        for (int f = 0; f < kFrames; ++f) TrackTrackersAtFrame(*scene, f, &list, server);
        for (int i = 0; i < list.Count(); ++i)
            for (int f = 1; f < kFrames; ++f) AddError(i, f, e.chained);
        for (int f = 1; f < kFrames; ++f) {
            for (int i = 0; i < list.Count() && f > 1; ++i) {
                double xy[2], fom = 0.0;
                scene->Trackers().GetTrackAtFrame(list[i], f - 1, xy, &fom, 1);
                const Vec2 t = Truth(i, f - 1);
                const double at[2] = {Nx(t.x), Ny(t.y)};
                scene->Trackers().SetTrackAtFrame(list[i], f - 1, scene->Trackers().GetStatusAtFrame(list[i], f - 1),
                                                  at, fom, 1);
            }
            TrackTrackersAtFrame(*scene, f, &list, server);
            for (int i = 0; i < list.Count(); ++i) AddError(i, f, e.step);
        }
        const double n = double(list.Count()) * (kFrames - 1);
        e.chained = std::sqrt(e.chained / n), e.step = std::sqrt(e.step / n);
        return e;
    }
    IntVec list;
    std::vector<Vec2> start;
};

TrackingScene& Scene() {
    static TrackingScene* scene = new TrackingScene;  // the process's, never torn down
    return *scene;
}

// Each row runs on a server of its own (never stopped), so the rows' order does not matter: the
// process-wide server, once started, could not be stopped for a one-worker row.
ParallelServer* Server(int workers) {
    static ParallelServer* servers[9] = {};
    if (!servers[workers]) servers[workers] = new ParallelServer(workers);
    return servers[workers];
}

void TrackOneFrame(benchmark::State& state, int workers) {
    TrackingScene& sc = Scene();
    ParallelServer* server = Server(workers);
    const TrackingScene::Errors e = sc.TrackAll(server);
    int f = 1;
    for (auto _ : state) {
        TrackTrackersAtFrame(*sc.scene, f, &sc.list, server);
        f = f + 1 < kFrames ? f + 1 : 1;
    }
    state.counters["chained_rms_px"] = e.chained;
    state.counters["step_rms_px"] = e.step;
    state.counters["workers"] = server->Workers();
}

// One worker: the trackers stepped on the calling thread, as without a task server.
void BM_TrackTrackersAtFrame_1Worker(benchmark::State& state) { TrackOneFrame(state, 0); }
BENCHMARK(BM_TrackTrackersAtFrame_1Worker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackTrackersAtFrame_8Workers(benchmark::State& state) { TrackOneFrame(state, 8); }
BENCHMARK(BM_TrackTrackersAtFrame_8Workers)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV_VIDEO
cv::Mat GreyFrame(MovingTextureReader& reader, int f) {
    cv::Mat m(reader.h, reader.w, CV_8UC1);
    const double sx = reader.ShiftX(f), sy = reader.ShiftY(f);
    for (int y = 0; y < reader.h; ++y)
        for (int x = 0; x < reader.w; ++x)
            m.at<uint8_t>(y, x) = uint8_t(std::lround(255 * std::clamp(reader.Texture(x - sx, y - sy), 0.0, 1.0)));
    return m;
}

// The shot's frames in grey, made once.
const std::vector<cv::Mat>& GreyFrames(MovingTextureReader& reader) {
    static const std::vector<cv::Mat> frames = [&] {
        std::vector<cv::Mat> v;
        for (int f = 0; f < kFrames; ++f) v.push_back(GreyFrame(reader, f));
        return v;
    }();
    return frames;
}

// Timed: one step, frame 4 to 5. Errors as the tracker rows measure them, over frames 1 .. last:
// chained from the true start, and one step from the true points of the frame before.
void BM_CalcOpticalFlowPyrLK(benchmark::State& state) {
    cv::setNumThreads(1);
    TrackingScene& sc = Scene();
    const std::vector<cv::Mat>& frames = GreyFrames(*sc.reader);
    auto truth = [&](int f) {
        std::vector<cv::Point2f> p;
        for (int i = 0; i < int(sc.start.size()); ++i) p.emplace_back(float(sc.Truth(i, f).x), float(sc.Truth(i, f).y));
        return p;
    };
    const std::vector<cv::Point2f> from = truth(4);
    std::vector<cv::Point2f> to;
    std::vector<uint8_t> status;
    std::vector<float> err;
    for (auto _ : state) {
        cv::calcOpticalFlowPyrLK(frames[4], frames[5], from, to, status, err, cv::Size(21, 21), 2);
        benchmark::DoNotOptimize(to.data());
    }
    double chained = 0.0, step = 0.0;
    std::vector<cv::Point2f> track = truth(0);
    for (int f = 1; f < kFrames; ++f) {
        const std::vector<cv::Point2f> prev = truth(f - 1), now = truth(f);
        cv::calcOpticalFlowPyrLK(frames[size_t(f - 1)], frames[size_t(f)], prev, to, status, err, cv::Size(21, 21), 2);
        for (size_t i = 0; i < to.size(); ++i)
            step += std::pow(to[i].x - now[i].x, 2) + std::pow(to[i].y - now[i].y, 2);
        cv::calcOpticalFlowPyrLK(frames[size_t(f - 1)], frames[size_t(f)], track, to, status, err, cv::Size(21, 21), 2);
        track = to;
        for (size_t i = 0; i < to.size(); ++i)
            chained += std::pow(to[i].x - now[i].x, 2) + std::pow(to[i].y - now[i].y, 2);
    }
    const double n = double(sc.start.size()) * (kFrames - 1);
    state.counters["chained_rms_px"] = std::sqrt(chained / n);
    state.counters["step_rms_px"] = std::sqrt(step / n);
}
BENCHMARK(BM_CalcOpticalFlowPyrLK)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
