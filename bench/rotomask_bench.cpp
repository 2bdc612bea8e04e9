// Roto masks at 1920 x 1080: a circle and a 12-point smooth outline tested per pixel with
// Contains and filled from their row crossings, against OpenCV's fillPoly of the same
// polygon; and the greenscreen feature filter for 2,000 features at radius 20 against 1,681
// key tests per feature.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/quai.h"
#include "scene/rotooutlines.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "shot/greenscreen/greenscreenkey.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/tempfolder.h"

#if QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kAspect = double(kW) / kH;

// Arg 0: the circle (four smooth points); 1: a 12-point smooth outline of alternating radii.
scene::Spline Outline(int shape) {
    std::vector<Vec2> pts;
    const double pi = std::acos(-1.0);
    const int n = shape == 0 ? 4 : 12;
    for (int k = 0; k < n; ++k) {
        // Shape 0 puts four points 90 degrees apart at radius 0.8 around (0.1, -0.05), the first
        // at (0.9, -0.05). Shape 1 steps 30 degrees and alternates radii: k = 0 gives (1.0,
        // -0.05), k = 1 gives about (0.576, 0.225).
        const double a = 2 * pi * k / n, r = shape == 0 ? 0.8 : (k % 2 ? 0.55 : 0.9);
        pts.push_back({0.1 + r * std::cos(a), -0.05 + r * std::sin(a)});
    }
    const std::vector<uint8_t> corners(pts.size(), 0);
    return scene::Spline(int(pts.size()), pts.data(), corners.data(), 0.001);
}

void BM_MaskContainsPerPixel(benchmark::State& state) {
    const scene::Spline mask = Outline(int(state.range(0)));
    std::vector<uint8_t> out(size_t(kW) * kH);
    // Maps pixel centres so that the outermost ones land on the frame edges: x = 0 gives -1.778
    // and x = 1919 gives +1.778 (the aspect), y = 0 gives -1 and y = 1079 gives +1.
    // BM_OpenCvFillPoly uses the inverse of this mapping, so the two must change together.
    const double c = (kW - 1) / 2.0, s = kAspect / c, cy = (kH - 1) / 2.0;
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = out.data() + size_t(y) * kW;
            const double ry = (y - cy) / cy;
            for (int x = 0; x < kW; ++x) row[x] = mask.Contains({(x - c) * s, ry}) ? 255 : 0;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["vertices"] = mask.Flat().Count();
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MaskContainsPerPixel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MaskFillFromCrossings(benchmark::State& state) {
    const scene::Spline mask = Outline(int(state.range(0)));
    std::vector<uint8_t> out(size_t(kW) * kH);
    for (auto _ : state) {
        // Spans only write 255, so the last pass has to be cleared first. The clear is timed, as
        // setTo(0) is in the OpenCV run.
        std::memset(out.data(), 0, out.size());
        // Found again in each iteration, so the time covers the crossings as well as the fill.
        const auto rows = mask.ScanlineCrossings(kW, kH, kAspect);
        for (int y = 0; y < kH; ++y) {
            const double* r = rows.Row(y);
            const int n = rows.Count(y);
            uint8_t* row = out.data() + size_t(y) * kW;
            // Crossings are taken in pairs, entry then exit; a last one without a partner is
            // ignored.
            for (int i = 0; i + 1 < n; i += 2) {
                // Only pixel centres inside the span are filled: crossings at 10.2 and 14.7 give
                // pixels 11 to 14. The clamps keep a span that leaves the frame within the row.
                const int x0 = std::max(0, int(std::ceil(r[i]))), x1 = std::min(kW - 1, int(std::floor(r[i + 1])));
                // A span can hold no pixel centre: 10.2 to 10.8 gives x0 = 11, x1 = 10. One wholly
                // left of the frame, ending at -3, gives x0 = 0 and x1 = -3, whose negative length
                // would turn into a huge size_t without this test.
                if (x1 >= x0) std::memset(row + x0, 255, size_t(x1 - x0 + 1));
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MaskFillFromCrossings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#if QUARVELIN_HAVE_OPENCV
void BM_OpenCvFillPoly(benchmark::State& state) {
    const scene::Spline mask = Outline(int(state.range(0)));
    // The same polygon in pixels, 8 fraction bits.
    std::vector<cv::Point> poly;
    const double c = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    // The last flat vertex is left out; fillPoly joins the last point to the first by itself.
    for (int i = 0; i + 1 < mask.Flat().Count(); ++i) {
        const Vec2 p = mask.Flat()[i];
        // Goes from outline to pixel coordinates, then scales by 256 for the 8 fraction bits. The
        // point (0.9, -0.05) lies at pixel (1445.247, 512.525) and is stored as (369983, 131206).
        poly.emplace_back(int(std::lround((p.x * c / kAspect + c) * 256)), int(std::lround((p.y * cy + cy) * 256)));
    }
    const std::vector<std::vector<cv::Point>> polys{poly};
    cv::Mat out(kH, kW, CV_8UC1);
    for (auto _ : state) {
        out.setTo(0);
        // The final 8 is the number of fraction bits in the points and has to match the factor 256
        // above.
        cv::fillPoly(out, polys, cv::Scalar(255), cv::LINE_8, 8);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_OpenCvFillPoly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

// A shot of one 1920 x 1080 frame: a noisy green screen with grey patches.
struct KeyedShot : FakeReader {
    explicit KeyedShot(const char* file) : FakeReader(file) {}
    int Width() override { return kW; }
    int Height() override { return kH; }
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override {
        ImgBuffer* image = NewImgBuffer(kW, kH, 1, 1);
        std::vector<uint16_t> row(size_t(kW) * 4);
        // Seeded anew on every call, so each read yields the same pixels.
        uint32_t seed = 12345;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The top 12 bits, so 0 to 4095. The sums below then stay between 4000 and 56095
                // and cannot wrap in 16 bits.
                const uint16_t noise = uint16_t(seed >> 20);
                // The frame divides into 12 by 9 blocks of 160 x 120, and every third one along a
                // row is grey, shifted by one block from row to row: 36 of 108 in all.
                const bool patch = ((x / 160) + (y / 120)) % 3 == 0;
                uint16_t* p = &row[size_t(x) * 4];
                p[0] = patch ? 30000 + noise : 4000 + noise;
                p[1] = patch ? 30000 : 52000 + noise;
                p[2] = patch ? 30000 - noise : 5000 + noise;
                p[3] = 65535;
            }
            image->WriteRow16Rgba(0, y, kW, row.data());
        }
        return image;
    }
};

struct KeyScene {
    KeyScene() {
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        InstallShotFrameSources();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        scene.CreateShot(s);
        path = folder / "shot.png";
        // The file holds a single letter, so it has no pixels to give. They come from the
        // KeyedShot placed in the pool under the same path, before the shot is given that name.
        std::ofstream(path) << "x";
        ReaderPool::Get().Put(new KeyedShot(path.c_str()));
        scene.SetImageFileName(s, path.c_str());
        scene.SetEndFrame(s, 0);
        scene.RebuildShotCaches();
        // Radius 20 is what makes the 41 x 41 box of BM_KeyTest1681PerFeature comparable.
        scene.SetGreenScreenRadius(s, 20);
        uint32_t seed = 7;
        for (BlipRec& f : features) {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, so the int is not negative and the remainder is 0 to 1999;
            // positions run from -1.0 to 0.999.
            f.x = float(int(seed >> 8) % 2000 - 1000) / 1000.0f;
            seed = seed * 1664525u + 1013904223u;
            f.y = float(int(seed >> 8) % 2000 - 1000) / 1000.0f;
            f.merit = uint16_t(seed >> 16);
        }
    }
    // The pool is shared by the whole process, and each benchmark run builds its own KeyScene, so
    // the reader has to be taken out again here.
    ~KeyScene() {
        scene.ClearShotCaches();
        ReaderPool::Get().Clear();
    }
    TempFolder folder{"qv_rotomask_bench"};
    QuaI scene;
    int s = -1;
    std::filesystem::path path;
    std::vector<BlipRec> features = std::vector<BlipRec>(2000);
};

void BM_FilterFeaturesByKey(benchmark::State& state) {
    KeyScene k;
    size_t kept = 0;
    for (auto _ : state) {
        // The filter changes the vector it is given, so every iteration starts from a new copy of
        // all 2,000 features; that copy is part of the time.
        std::vector<BlipRec> features = k.features;
        FilterFeaturesByKey(k.scene, k.s, 0, features, 0, nullptr);
        kept = features.size();
    }
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_FilterFeaturesByKey)->Unit(benchmark::kMillisecond);

// The anchor: the key test on every pixel of each feature's 41 x 41 box of the same frame.
void BM_KeyTest1681PerFeature(benchmark::State& state) {
    KeyScene k;
    GreenScreenKey key;
    key.Setup(k.scene, k.s, 65536.0);
    key.SetupArea();
    // Fetched once before the loop, so reading the frame is not in the time.
    const std::unique_ptr<Rgba16Plane> plane = GetFrame16(k.scene, k.s, 0);
    const int w = plane->width, h = plane->height;
    for (auto _ : state) {
        int64_t count = 0;
        for (const BlipRec& f : k.features) {
            // Keeps the whole box inside the frame: x = -1 maps to column 0 and moves to 20, x =
            // 0.999 maps to 1919 and moves to 1899, whose box ends at column 1919.
            const int cx = std::clamp(int((f.x + 1) * 0.5 * w), 20, w - 21);
            const int cy = std::clamp(int((f.y + 1) * 0.5 * h), 20, h - 21);
            for (int y = cy - 20; y <= cy + 20; ++y) {
                const uint16_t* p = plane->Pixel(cx - 20, y);
                for (int x = 0; x < 41; ++x, p += 4) count += key.IsKey(p[0], p[1], p[2]);
            }
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_KeyTest1681PerFeature)->Unit(benchmark::kMillisecond);

}  // namespace
