// Saving a 50 MB project (2000 trackers with eight keyed channels of 100 keys) through
// SaveProject against WriteSceneFile of the same scene alone, in the same run, stored and
// deflated. What a save adds (the stamps and their reversal, the backup link, the preset
// source) should be lost in the write: the target is save time / write time at most 1.05.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/tempfolder.h"

namespace {

// Times a full project save and a bare scene write on one shared scene and one shared path, so the
// two differ only in what the save adds. The fixture builds presets, preferences and scene once,
// on first use, and each benchmark then sets the compression preference before its loop. The keys
// alone come to 2000 * 8 * 100 * 32 bytes = 51.2 MB.
constexpr int kTrackers = 2000, kChannels = 8, kKeys = 100;

// Three doubles and two 32-bit integers make 32 bytes without padding, the element size given to
// ListHdr and memcpy below; a new field would break both.
struct Key {
    double value[3];
    int32_t frame, type;
};

struct Fixture {
    Fixture() {
        WFPresetStore* store = CreateEmptyPresetStore();
        store->SuppressUndo();
        for (const char* name : {"Built-in", "Facility", "User", "Scene"}) {
            auto* n = new WFPreset();
            n->name.AssignC(name);
            store->Root()->AddChild(n);
        }
        store->ResumeUndo();
        prefs = &CreateGlobalPrefs(2);
        Prefs::SetDefaults();
        Prefs::BeginChange();
        prefs->UpdateFromBuiltIn();
        prefs->SetInt(1, 251);  // keep a backup, as a careful user does
        prefs->EndChange("Bench");

        app = std::make_unique<QuaI>();
        int cam = -1;
        app->NewScene(cam);
        // Keeps the building of 2000 trackers out of the undo record; undo is resumed before
        // anything is timed.
        app->SuspendUndo();
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> jitter(-1, 1);
        for (int t = 0; t < kTrackers; ++t) {
            auto* tracker = new NodeTab;
            // Row 0 is the name, row 1 the colour, and rows 2 to 9 the eight channels.
            tracker->GrowTo(kChannels + 2);
            const char name[] = "Tracker0000";
            // sizeof counts the terminating zero, so 12 bytes are stored for 11 characters.
            tracker->row[0] = new Datum(DT_STR, name, int(sizeof name));
            int32_t colour = 0x818283;
            tracker->row[1] = new Datum(DT_INT, &colour, 4);
            for (int c = 0; c < kChannels; ++c) {
                Key dflt = {{0, 0, 0}, -1, 1};
                auto* list = new ListHdr(DT_GENKEY, &dflt, 32);
                list->GrowTo(kKeys);
                // A random walk with steps of at most 0.01, so neighbouring keys are close but
                // seldom equal.
                double v = jitter(random);
                for (int k = 0; k < kKeys; ++k) {
                    v += 0.01 * jitter(random);
                    // Keys sit on every second frame, 0 to 198.
                    Key key = {{v, v * 0.5, 0}, k * 2, 0};
                    std::memcpy(list->ElemAddress(k), &key, 32);
                }
                tracker->row[2 + c] = list;
            }
            app->SetNodeAt(tracker, tables::kTrackers, t);
        }
        app->ResumeUndo();

        path = (folder / "project.qvs").string();
        StrBuf name;
        name.AssignC(path.c_str());
        // SaveProject is given no path, so the scene must carry it; it is the same file that
        // WriteSceneFile is pointed at.
        app->SetFileName(name);
    }
    // Tears down in reverse order of creation: the scene first, then the preferences, then the
    // preset store.
    ~Fixture() {
        app.reset();
        DestroyGlobalPrefs();
        DestroyPresetStore();
    }
    // The level acts as a switch: 0 stores 0, and 9 stores 1.
    void SetLevel(int level) {
        Prefs::BeginChange();
        prefs->SetInt(level ? 1 : 0, 19);
        prefs->EndChange("Bench");
    }

    Prefs* prefs = nullptr;
    std::unique_ptr<QuaI> app;
    TempFolder folder{"projectsave_bench"};
    std::string path;
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_WriteSceneFile(benchmark::State& state) {
    Fixture& f = Shared();
    f.SetLevel(int(state.range(0)));
    for (auto _ : state) {
        auto r = WriteSceneFile(*f.app, f.path.c_str());
        if (!r) state.SkipWithError(r.error().c_str());
    }
    // Uses the size on disk after the last write, so deflated runs count compressed bytes and
    // their rate does not compare with the stored one.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(f.path)));
}

// Success is a return of exactly 1 here, whereas WriteSceneFile returns a result that carries an
// error text.
void BM_SaveProject(benchmark::State& state) {
    Fixture& f = Shared();
    f.SetLevel(int(state.range(0)));
    for (auto _ : state)
        if (SaveProject(*f.app, 0) != 1) state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(f.path)));
}

}  // namespace

// Both benchmarks take the same arguments so that their times can be divided pair by pair; real
// time includes waiting for the disk.
BENCHMARK(BM_WriteSceneFile)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveProject)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
