// The per-frame reads a scene load makes of a camera: the lens at every frame of a
// 10,000-frame animated camera, and the pose at every frame, against the anchors of the same
// run (one coefficient channel's evaluation after one build, and a plain list element read);
// and moving a camera with its paths and trackers against the same writes made bare.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "scene/keychannel.h"
#include "scene/objectxform.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"

namespace {

constexpr int kFrames = 10000;

// A camera of kind `kind` with `keys` keys on every coefficient channel, on a shot of
// kFrames frames, and a solved path filled at every frame.
struct AnimatedCamera {
    QuaI scene;
    int cam = -1;

    AnimatedCamera(int kind, int keys) {
        // Preferences over an empty built-in source: every preference reads 0.
        if (!GetPrefsUnchecked()) {
            WFPresetStore* store = CreateEmptyPresetStore();
            store->SuppressUndo();
            auto* builtIn = new WFPreset();
            builtIn->name.AssignC("Built-in");
            store->Root()->AddChild(builtIn);
            store->ResumeUndo();
            CreateGlobalPrefs(0);
        }
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        scene.CreateCamera(cam);
        scene.SetI(kFrames, tables::kShots, 0, 68);
        scene.SetI(kFrames - 1, tables::kShots, 0, 3);
        scene.SetLensKind(cam, kind);
        const int n = scene.GetLensCoefCount(cam);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < keys; ++k) scene.SetLensCoefKey(cam, i, k * (kFrames / keys), 0.001 * ((i + k) % 7));
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            e.x = f;
            e.y = -100;
            e.pan = 0.001 * f;
            e.status = 1;
            scene.SetPathAt(cam, f, e, 0);
        }
        scene.ResumeUndo();
    }
};

// Kind 7 (23 channels) with 0, 10 and 1,000 keys per channel.
void BM_GetLensParams(benchmark::State& state) {
    AnimatedCamera c(7, int(state.range(0)));
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            LensParams p;
            c.scene.GetLensParams(c.cam, f, p);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetLensParams)->Arg(0)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

// Anchor: the same 23 channels with their splines built once.
void BM_AdvLensChannelsFill(benchmark::State& state) {
    AnimatedCamera c(7, int(state.range(0)));
    AdvLensChannels channels;
    channels.Init(&c.scene, 7, c.cam);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            LensParams p;
            channels.FillLens(f, p);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AdvLensChannelsFill)->Arg(0)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GetLensParamsClassic(benchmark::State& state) {
    AnimatedCamera c(1, 0);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            LensParams p;
            c.scene.GetLensParams(c.cam, f, p);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetLensParamsClassic)->Unit(benchmark::kMillisecond);

void BM_GetXformAt(benchmark::State& state) {
    AnimatedCamera c(1, 0);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            Xform34 x;
            c.scene.GetXformAt(c.cam, f, x, nullptr);
            benchmark::DoNotOptimize(x);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetXformAt)->Unit(benchmark::kMillisecond);

// Anchor: the path entry read alone, without the pose built from it.
void BM_PathEntryRead(benchmark::State& state) {
    AnimatedCamera c(1, 0);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            c.scene.GetRaw(&e, sizeof e, tables::kObjects, c.cam, objectattr::kSolvedPath, f);
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PathEntryRead)->Unit(benchmark::kMillisecond);

// The fill between keys of the whole path: seed keys every 100 frames.
void BM_InterpolatePath(benchmark::State& state) {
    AnimatedCamera c(1, 0);
    for (int f = 0; f < kFrames; f += 100) {
        HexKey e;
        e.x = f % 300;
        e.status = 2;
        e.flags = 0;
        c.scene.SetPathAt(c.cam, f, e, 1);
    }
    c.scene.SuspendUndo();
    for (auto _ : state) {
        c.scene.InterpolatePath(c.cam, 1, 0);
    }
    c.scene.ResumeUndo();
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_InterpolatePath)->Unit(benchmark::kMillisecond);

// ---- Moving a camera: its 10,000-frame solved and seed paths and 5,000 solved trackers
// (also without trackers, the paths alone), against the same writes made bare in one loop
// (target: at most 1.5x).

struct MovableCamera : AnimatedCamera {
    std::vector<int> trackers;
    explicit MovableCamera(int nt) : AnimatedCamera(1, 0) {
        scene.SuspendUndo();
        scene.InterpolatePath(cam, 1, 0);
        for (int i = 0; i < nt; ++i) {
            int t = -1;
            scene.Create(t, cam);
            scene.SetSolution(t, Vec3{0.001 * i, 1.0, -0.5 * (i % 7)}, 1);
            trackers.push_back(t);
        }
        scene.ResumeUndo();
    }
    // Drops the iteration's undo units. The large allocation afterwards makes the allocator
    // merge their freed blocks now, outside the timing, instead of in whichever timed call
    // first asks for a large block.
    void DropUndo() {
        scene.DiscardPending();
        free(malloc(1 << 20));
        std::vector<double> big(1 << 14);
        benchmark::DoNotOptimize(big.data());
    }
    static Xform34 Move() {
        Xform34 m = Xform34::RotationZ(1e-3);
        m.SetRow(3, 0.01, -0.02, 0.0);
        return m;
    }
};

void BM_ApplyObjectXform(benchmark::State& state) {
    MovableCamera c(int(state.range(0)));
    for (auto _ : state) {
        ApplyObjectXform(c.scene, c.cam, 0, 1.0, MovableCamera::Move(), 0);
        state.PauseTiming();
        c.DropUndo();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (2 * kFrames + state.range(0)));
}
BENCHMARK(BM_ApplyObjectXform)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

// Anchor: the same number of undoable writes, their values made beforehand.
void BM_BareObjectWrites(benchmark::State& state) {
    MovableCamera c(int(state.range(0)));
    std::vector<Xform34> poses(kFrames);
    for (int f = 0; f < kFrames; ++f) c.scene.GetXformAt(c.cam, f, poses[size_t(f)], nullptr);
    const int nt = int(c.trackers.size());
    std::vector<Vec3> points(static_cast<size_t>(nt));
    for (int i = 0; i < nt; ++i) c.scene.GetSolvedPos(points[size_t(i)], c.trackers[size_t(i)]);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            c.scene.SetXformAt(c.cam, f, poses[size_t(f)], 1, 0, f - 1);
            c.scene.SetSeedXformAt(c.cam, f, poses[size_t(f)], 1, 0);
        }
        for (int i = 0; i < nt; ++i) c.scene.SetSolution(c.trackers[size_t(i)], points[size_t(i)], 1);
        state.PauseTiming();
        c.DropUndo();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (2 * kFrames + state.range(0)));
}
BENCHMARK(BM_BareObjectWrites)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
