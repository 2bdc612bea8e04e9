// The greenscreen jobs over whole frames at 1080p and 2160p on every worker of the task
// server (the overlay, the matte copy and the matte written into an image's mask), against a
// plain memcpy of the same 24-bit frame on one thread. Bytes per second are those of the
// 24-bit frame, so the rates compare directly: each job should reach a third of memcpy's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "shot/greenscreen/greenscreenoverlay.h"

namespace {

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// Screen green with foreground blocks, about two thirds key.
bool IsScreen(int x, int y) { return (x / 37 + y / 23) % 3 != 0; }

Rgb24Frame MakeFrame(int w, int h) {
    Rgb24Frame f;
    f.width = w;
    f.height = h;
    f.stride = (w + 3) & ~3;
    f.pixels.assign(size_t(f.stride) * size_t(h) * 3, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = f.pixels.data() + size_t(y) * size_t(f.stride) * 3;
        for (int x = 0; x < w; ++x, p += 3) {
            const bool key = IsScreen(x, y);
            p[0] = key ? 30 : uint8_t(x * 7);   // B
            p[1] = key ? 210 : uint8_t(y * 3);  // G
            p[2] = key ? 40 : uint8_t(x + y);   // R
        }
    }
    return f;
}

struct Scene {
    Scene() {
        if (!GetPrefsUnchecked()) {
            WFPresetStore* store = CreateEmptyPresetStore();
            store->SuppressUndo();
            auto* builtIn = new WFPreset();
            builtIn->name.AssignC("Built-in");
            store->Root()->AddChild(builtIn);
            store->ResumeUndo();
            CreateGlobalPrefs(0);
        }
        for (int t = 0; t < tables::kCount; ++t) app.NewNodeTab(t);
        app.CreateShot(shot);
        app.CreateCamera(camera);
        app.SetShot(camera, shot);
        ParallelServer::Start(ProcessorCount());
    }
    QuaI app;
    int shot = -1;
    int camera = -1;
};

Scene& TheScene() {
    static Scene* scene = new Scene;
    return *scene;
}

void SetBytes(benchmark::State& state, const Size& size) {
    state.SetBytesProcessed(state.iterations() * int64_t(size.width) * size.height * 3);
    state.counters["workers"] = ParallelServer::WorkerCount();
}

void BM_Memcpy(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    const Rgb24Frame frame = MakeFrame(size.width, size.height);
    std::vector<uint8_t> copy(frame.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.pixels.data(), frame.pixels.size());
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GreenScreenOverlay(benchmark::State& state) {
    Scene& scene = TheScene();
    const Size size = kSizes[state.range(0)];
    const Rgb24Frame frame = MakeFrame(size.width, size.height);
    BmpImage out;
    out.Init24(size.width, size.height, nullptr);
    GreenScreenOverlayTask task;
    task.frame = &frame;
    task.key.Setup(scene.app, scene.shot, 256.0);
    task.output = &out;
    task.matteOnly = int(state.range(1));
    task.width = size.width;
    task.height = size.height;
    task.firstColour = 0x00402020;
    task.secondColour = 0x00204040;
    task.keep = 128;
    task.checkerSize = GreenScreenCheckerSize(size.width);
    task.Prepare();
    const bool serial = state.range(2) != 0;
    for (auto _ : state) {
        if (serial)
            task.Run(0, size.height, 0);
        else
            ParallelServer::Run(task, 0, size.height, 16);
        benchmark::ClobberMemory();
    }
    out.Free();
    SetBytes(state, size);
    if (serial) state.counters["workers"] = 1;
}
// Also on the calling thread alone, for the cost per pixel without the server.
BENCHMARK(BM_GreenScreenOverlay)
    ->ArgsProduct({{0, 1}, {0}, {1}})
    ->ArgNames({"size", "matte", "serial"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_GreenScreenOverlay)
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->ArgNames({"size", "matte", "serial"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_MatteScreenOverlay(benchmark::State& state) {
    Scene& scene = TheScene();
    const Size size = kSizes[state.range(0)];
    const Rgb24Frame frame = MakeFrame(size.width, size.height);
    BmpImage out;
    out.Init32(size.width, size.height, nullptr);
    MatteScreenOverlayTask task;
    task.frame = &frame;
    task.key.Setup(scene.app, scene.shot, 256.0);
    task.output = &out;
    task.width = size.width;
    task.height = size.height;
    for (auto _ : state) {
        ParallelServer::Run(task, 0, size.height, 16);
        benchmark::ClobberMemory();
    }
    out.Free();
    SetBytes(state, size);
}
BENCHMARK(BM_MatteScreenOverlay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole driver on an 8-bit image: mask plane, row buffers and the rows; on the server
// given (the process-wide one when null).
void SetGrnScrnAlphaRows(benchmark::State& state, ParallelServer* server) {
    Scene& scene = TheScene();
    const Size size = kSizes[state.range(0)];
    const Rgb24Frame frame = MakeFrame(size.width, size.height);
    ImgBuffer* image = NewImgBuffer(size.width, size.height, 0, 0);
    for (int y = 0; y < size.height; ++y) image->WriteRow8(0, y, size.width, frame.Row(y));
    for (auto _ : state) {
        SetGrnScrnAlpha(scene.app, scene.camera, 0, image, nullptr, 0, server);
        benchmark::ClobberMemory();
    }
    image->Release();
    SetBytes(state, size);
}

void BM_SetGrnScrnAlpha(benchmark::State& state) { SetGrnScrnAlphaRows(state, nullptr); }
BENCHMARK(BM_SetGrnScrnAlpha)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// On the calling thread alone: a server without workers runs the rows inline.
void BM_SetGrnScrnAlphaSerial(benchmark::State& state) {
    static ParallelServer* none = new ParallelServer(0);
    SetGrnScrnAlphaRows(state, none);
    state.counters["workers"] = 1;
}
BENCHMARK(BM_SetGrnScrnAlphaSerial)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
