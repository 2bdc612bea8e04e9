// Reading and writing a 50 MB scene (2000 trackers with eight keyed channels of 100 keys)
// against plain gzread and gzwrite of the same bytes, in the same run. The record readers and
// writers should cost little beside the inflation and deflation themselves: the targets are
// read time / gzread time and write time / gzwrite time at the same level below 1.3.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scene/nodetree/noderecords.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"
#include "scenefile/qvsstreams.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr int kTrackers = 2000, kChannels = 8, kKeys = 100;

// Three doubles and two 32-bit integers make 32 bytes, the element size given to ListHdr and
// copied by memcpy below. A change of layout has to change those sizes too.
struct Key {
    double value[3];
    int32_t frame, type;
};

// Captures the uncompressed stream.
struct Capture : scene::QVSWriter {
    // Reports every byte as taken, so the tree sees no short write.
    int64_t Write(const void* p, int64_t n) override {
        auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return n;
    }
    std::vector<uint8_t> bytes;
};

struct Fixture {
    Fixture() {
        // A constant seed, so the random values, and with them the compressed size, do not vary
        // from run to run.
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> jitter(-1, 1);
        root.SetNodeAt(new NodeTab, tables::kSceneRecord);
        root.SetNodeAt(new NodeTab, tables::kShots);
        auto* trackers = new NodeTab;
        for (int t = 0; t < kTrackers; ++t) {
            auto* tracker = new NodeTab;
            // Row 0 is the name, row 1 the colour, and rows 2 to 9 the eight channels.
            tracker->GrowTo(kChannels + 2);
            const char name[] = "Tracker0000";
            tracker->row[0] = new Datum(DT_STR, name, int(sizeof name));
            int32_t colour = 0x818283;
            tracker->row[1] = new Datum(DT_INT, &colour, 4);
            for (int c = 0; c < kChannels; ++c) {
                Key dflt = {{0, 0, 0}, -1, 1};
                auto* list = new ListHdr(DT_GENKEY, &dflt, 32);
                list->GrowTo(kKeys);
                double v = jitter(random);
                for (int k = 0; k < kKeys; ++k) {
                    // A random walk in steps of at most 0.01 from a random start, so neighbouring
                    // keys are close but their low bits differ, which leaves deflate real work to
                    // do.
                    v += 0.01 * jitter(random);
                    Key key = {{v, v * 0.5, 0}, k * 2, 0};
                    std::memcpy(list->ElemAddress(k), &key, 32);
                }
                tracker->row[2 + c] = list;
            }
            trackers->GrowTo(t + 1);
            trackers->row[t] = tracker;
        }
        root.SetNodeAt(trackers, tables::kTrackers);
        Capture capture;
        // Serialised once to learn the exact uncompressed bytes. The keys alone are 2000 x 8 x 100
        // x 32 = 51.2 million of them. This one stream feeds the plain gzip runs and sets the byte
        // count for all four benchmarks.
        root.root->Write(capture);
        stream = std::move(capture.bytes);

        // Both input files hold the same stream, one stored and one at level 9, so the scene
        // reader and plain gzread inflate identical data.
        for (int level : {0, 9}) {
            const std::string path = Path(level);
            gzFile f = gzopen(path.c_str(), level ? "wb9" : "wb0");
            gzwrite(f, stream.data(), unsigned(stream.size()));
            gzclose(f);
        }
        // The preferences WriteSceneFile reads its level from.
        WFPresetStore* store = CreateEmptyPresetStore();
        store->SuppressUndo();
        for (const char* name : {"Built-in", "Facility", "User", "Scene"}) {
            auto* node = new WFPreset();
            node->name.AssignC(name);
            store->Root()->AddChild(node);
        }
        store->ResumeUndo();
        prefs = &CreateGlobalPrefs(2);
    }
    std::string Path(int level) const { return (dir / ("scene" + std::to_string(level) + ".qvs")).string(); }
    void SetLevel(int level) {
        Prefs::BeginChange();
        // The preference is only on or off: the benchmark argument 9 is stored as 1, and 0 as 0.
        prefs->SetInt(level ? 1 : 0, 19);
        prefs->EndChange("compress");
    }

    Scene root;
    std::vector<uint8_t> stream;
    TempFolder dir{"scenefile_bench"};
    Prefs* prefs = nullptr;
};

Fixture& Data() {
    // Built on first use and shared by all four benchmarks, which call it ahead of their timed
    // loops.
    static Fixture fixture;
    return fixture;
}

void BM_ReadSceneFile(benchmark::State& state) {
    Fixture& d = Data();
    const std::string path = d.Path(int(state.range(0)));
    for (auto _ : state) {
        // Made inside the loop, so each read starts from an empty scene; tearing it down is timed
        // as well.
        Scene scene;
        if (ReadSceneFile(scene, path.c_str()) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(scene.root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.stream.size()));
}

void BM_PlainGzread(benchmark::State& state) {
    Fixture& d = Data();
    const std::string path = d.Path(int(state.range(0)));
    std::vector<uint8_t> buffer(d.stream.size());
    for (auto _ : state) {
        gzFile f = gzopen(path.c_str(), "rb");
        // zlib accepts a buffer size only before the first read from the file.
        gzbuffer(f, 131072);
        size_t got = 0;
        while (got < buffer.size()) {
            unsigned piece = unsigned(std::min<size_t>(buffer.size() - got, scene::kChunkBytes));
            int n = gzread(f, buffer.data() + got, piece);
            // Stops at an error or an early end of file; without it got would stop growing and the
            // loop would not finish.
            if (n <= 0) break;
            got += size_t(n);
        }
        gzclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Counts uncompressed bytes, so the rates at levels 0 and 9 and of both readers can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.stream.size()));
}

void BM_WriteSceneFile(benchmark::State& state) {
    Fixture& d = Data();
    d.SetLevel(int(state.range(0)));
    // A separate name, so the files that the read benchmarks use are left as they were.
    const std::string path = (d.dir / "written.qvs").string();
    for (auto _ : state) {
        auto result = WriteSceneFile(d.root, path.c_str());
        if (!result) state.SkipWithError(result.error().c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.stream.size()));
}

void BM_PlainGzwrite(benchmark::State& state) {
    Fixture& d = Data();
    const std::string path = (d.dir / "plain.qvs").string();
    const char* mode = state.range(0) ? "wb9" : "wb0";
    for (auto _ : state) {
        gzFile f = gzopen(path.c_str(), mode);
        for (size_t done = 0; done < d.stream.size();) {
            unsigned piece = unsigned(std::min<size_t>(d.stream.size() - done, scene::kChunkBytes));
            gzwrite(f, d.stream.data() + done, piece);
            done += piece;
        }
        // Closing flushes what deflate still holds, so it belongs inside the timed loop.
        gzclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.stream.size()));
}

}  // namespace

BENCHMARK(BM_ReadSceneFile)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainGzread)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteSceneFile)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainGzwrite)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(3);
