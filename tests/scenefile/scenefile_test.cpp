// Whole scene files: reading files written by hand in either byte order, stored and deflated;
// the results and log lines of failed reads; writing through the temporary file; the text dump.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scene/nodetree/noderecords.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"
#include "scenefile/qvsstreams.h"
#include "scenefile/scenefile.h"
#include "settings/startupvalues.h"
#include "tests/support/prefsfixture.h"
#include "tests/support/qvsbytes.h"

namespace fs = std::filesystem;

namespace {

using qvsbytes::Builder;
using qvsbytes::Bytes;
using qvsbytes::MemWriter;

// The temporary files left in the folder, whatever their naming.
std::vector<std::string> TemporariesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find("tmp") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

Bytes Written(const NodeHdr& node) {
    MemWriter writer;
    EXPECT_TRUE(node.Write(writer));
    return writer.bytes;
}

// A scene the way an independent writer lays it out: a root of three tables (scene record,
// shots, trackers), with keyed channels, strings, an old-size FOVKEY list and a 164-byte
// MOTEST. Built in either byte order.
Bytes HandWrittenScene(bool big, bool oldSizes) {
    Builder b(big);
    b.I32(3);
    // Table 0: scene record with the version and a name.
    b.I32(DT_NOD).I32(2);
    b.I32(DT_DBL).I32(8).F64(2026.12);
    b.I32(DT_STR).I32(6).Raw("scene", 6);
    // Table 1: one shot: file name, aspect, a keyed channel of two keys, an empty row.
    b.I32(DT_NOD).I32(1).I32(DT_NOD).I32(4);
    b.I32(DT_STR).I32(9).Raw("a.01.exr", 9);
    b.I32(DT_DBL).I32(8).F64(16.0 / 9);
    b.I32(DT_LIS).I32(DT_GENKEY).I32(32).I32(2);
    b.F64(1).F64(0).F64(0).I32(-1).I32(1);
    b.F64(0.5).F64(0).F64(0).I32(0).I32(1);
    b.F64(2.0).F64(0).F64(0).I32(24).I32(0);
    b.I32(DT_NUL);
    // Table 2: one tracker: field-of-view keys and a motion estimate.
    b.I32(DT_NOD).I32(1).I32(DT_NOD).I32(2);
    int fovSize = oldSizes ? 12 : 16;
    b.I32(DT_LIS).I32(DT_FOVKEY).I32(fovSize).I32(2);
    for (int i = 0; i < 3; ++i) {
        b.F64(0.8 + i).I32(1);
        if (!oldSizes) b.I32(0);
    }
    b.I32(DT_MOTEST).I32(oldSizes ? 164 : 168).I32(77);
    if (!oldSizes) b.Zeros(4);
    for (int i = 0; i < 20; ++i) b.F64(i);
    return b.bytes;
}

class SceneFileTest : public qvsbytes::LoggedTest {
protected:
    fs::path Path(const char* name) { return dir / name; }
};

TEST_F(SceneFileTest, FilesOfAnIndependentWriterReadIntoTheSameTree) {
    const Bytes expected = HandWrittenScene(false, false);
    for (bool big : {false, true})
        for (bool old : {false, true})
            for (const char* mode : {"wb0", "wb9"}) {
                SCOPED_TRACE(std::string(big ? "big " : "little ") + (old ? "old " : "") + mode);
                fs::path path = Path("hand.qvs");
                qvsbytes::WriteGzip(path, HandWrittenScene(big, old), mode);
                Scene scene;
                ASSERT_EQ(ReadSceneFile(scene, path.c_str()), 0);
                EXPECT_EQ(Written(*scene.root), expected);
                EXPECT_EQ(scene.GetD(tables::kSceneRecord, 0), 2026.12);
                EXPECT_EQ(scene.GetD(tables::kShots, 0, 1), 16.0 / 9);
            }
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(SceneFileTest, PlainBytesWithoutGzipFramingAreReadAsTheyAre) {
    fs::path path = Path("plain.qvs");
    qvsbytes::PutFile(path, HandWrittenScene(false, false));
    Scene scene;
    EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 0);
    EXPECT_EQ(Written(*scene.root), HandWrittenScene(false, false));
}

TEST_F(SceneFileTest, ProbeTakesSixtyFiveThousandRowsAndMoreAsBigEndian) {
    // 70,000 empty rows little-endian: the probe says big-endian, which then reads a count
    // of 0x70110100 rows and runs out of data.
    Builder b;
    b.I32(70000);
    b.Zeros(4 * 70000);
    fs::path path = Path("wide.qvs");
    qvsbytes::WriteGzip(path, b.bytes);
    Scene scene;
    EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 2);
    // 65,535 rows are still native.
    Builder n;
    n.I32(65535);
    n.Zeros(4 * 65535);
    qvsbytes::WriteGzip(path, n.bytes);
    EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 0);
    EXPECT_EQ(scene.root->rows, 65535);
}

TEST_F(SceneFileTest, WriteThenReadInBothModes) {
    Scene scene;
    fs::path src = Path("src.qvs");
    qvsbytes::WriteGzip(src, HandWrittenScene(false, false));
    ASSERT_EQ(ReadSceneFile(scene, src.c_str()), 0);
    std::vector<uint8_t> texture(8192, 7);
    scene.SetNodeAt(new Datum(DT_TEXTURE, texture.data(), int(texture.size())), 3);
    const Bytes stream = Written(*scene.root);

    auto* store = prefsfixture::CreateStandardPresetStore();
    Prefs& prefs = CreateGlobalPrefs(2);
    for (int compress : {0, 1}) {
        SCOPED_TRACE(compress);
        Prefs::BeginChange();
        prefs.SetInt(compress, 19);
        prefs.EndChange("compress");
        ASSERT_EQ(prefs.GetInt(19), compress);
        fs::path out = Path("out.qvs");
        auto result = WriteSceneFile(scene, out.c_str());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(TemporariesIn(dir).empty());
        EXPECT_EQ(qvsbytes::Gunzip(out), stream);
        // Stored blocks carry the data whole; level 9 squeezes the texture.
        Bytes file = qvsbytes::FileBytes(out);
        EXPECT_EQ((file[10] >> 1) & 3, compress ? 2 : 0);
        if (compress)
            EXPECT_LT(file.size(), stream.size() / 4);
        else
            EXPECT_GT(file.size(), stream.size());
        Scene back;
        ASSERT_EQ(ReadSceneFile(back, out.c_str()), 0);
        EXPECT_EQ(Written(*back.root), Written(*scene.root));
    }
    DestroyGlobalPrefs();
    (void)store;
    DestroyPresetStore();
}

TEST_F(SceneFileTest, ShortFilesAndMissingPaths) {
    Scene scene;
    fs::path empty = Path("empty.qvs");
    qvsbytes::PutFile(empty, {});
    EXPECT_EQ(ReadSceneFile(scene, empty.c_str()), 2);
    qvsbytes::WriteGzip(empty, {1, 0, 0});
    EXPECT_EQ(ReadSceneFile(scene, empty.c_str()), 2);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadSceneFile(scene, Path("missing.qvs").c_str()), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(740));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(SceneFileTest, DamagedDeflateDataIsACrcFailure) {
    fs::path path = Path("bad.qvs");
    Bytes data = HandWrittenScene(false, false);
    qvsbytes::WriteGzip(path, data, "wb9");
    Bytes file = qvsbytes::FileBytes(path);
    // The stored CRC of the trailer.
    Bytes badCrc = file;
    badCrc[badCrc.size() - 8] ^= 0x55;
    qvsbytes::PutFile(path, badCrc);
    Scene scene;
    EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 1);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Scene failed CRC check: CRC error reading from QVS file"});

    // A deflate block type that does not exist.
    Bytes badBlock = file;
    badBlock[10] |= 0x06;
    qvsbytes::PutFile(path, badBlock);
    Scene other;
    EXPECT_EQ(ReadSceneFile(other, path.c_str()), 1);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Scene failed CRC check: CRC error reading from QVS file"});
}

TEST_F(SceneFileTest, TruncatedCompressedDataIsAShortRead) {
    fs::path path = Path("cut.qvs");
    Builder b;
    b.I32(1).I32(DT_LIS).I32(DT_INT).I32(4).I32(100000).I32(0);
    for (int i = 0; i < 100000; ++i) b.I32(i * 2654435761u);
    qvsbytes::WriteGzip(path, b.bytes, "wb9");
    Bytes file = qvsbytes::FileBytes(path);
    file.resize(file.size() / 2);
    qvsbytes::PutFile(path, file);
    Scene scene;
    EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 2);
    std::vector<std::string> lines = TakeLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("]: ListHdr[size=100000, type=DT_INT]: expected 400000 bytes; read 0"), std::string::npos);
    EXPECT_NE(lines[1].find("]: NodeTab[i=0/1]: failed to populate node (type DT_LIS)"), std::string::npos);
}

// Damaged files of every kind read without a crash or a hang, each with its result.
TEST_F(SceneFileTest, DamagedFileCorpus) {
    const Bytes good = HandWrittenScene(false, false);
    fs::path path = Path("damaged.qvs");
    Scene scene;
    // The uncompressed stream cut at every offset: a short read.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        qvsbytes::WriteGzip(path, Bytes(good.begin(), good.begin() + long(cut)), cut % 2 ? "wb9" : "wb0");
        scene.Clear();
        ASSERT_EQ(ReadSceneFile(scene, path.c_str()), 2) << cut;
    }
    // The compressed file cut at many offsets: a short read or a failed check, unless only
    // the trailer is gone (it is checked only as far as the data asked for reaches); every
    // byte flipped in turn: any result, without a crash.
    qvsbytes::WriteGzip(path, good, "wb9");
    const Bytes file = qvsbytes::FileBytes(path);
    for (size_t cut = 0; cut < file.size(); cut += 3) {
        qvsbytes::PutFile(path, Bytes(file.begin(), file.begin() + long(cut)));
        scene.Clear();
        int r = ReadSceneFile(scene, path.c_str(), 0);
        EXPECT_TRUE(r == 1 || r == 2 || (r == 0 && cut >= file.size() - 8)) << cut;
    }
    for (size_t at = 0; at < file.size(); ++at) {
        Bytes flipped = file;
        flipped[at] ^= 0xff;
        qvsbytes::PutFile(path, flipped);
        scene.Clear();
        int r = ReadSceneFile(scene, path.c_str(), 0);
        EXPECT_TRUE(r == 0 || r == 1 || r == 2) << at;
    }
    // Huge counts, negative sizes, deep nesting, datums whose size disagrees with the type.
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
    };
    Builder deep;
    for (int i = 0; i < 20000; ++i) deep.I32(1).I32(DT_NOD);
    const Case cases[] = {
        {"huge row count", Builder().I32(1).I32(DT_NOD).I32(INT32_MAX - 1).I32(0).I32(0).bytes, 2},
        {"huge list", Builder().I32(1).I32(DT_LIS).I32(DT_GENKEY).I32(32).I32(INT32_MAX).Zeros(64).bytes, 2},
        {"huge element", Builder().I32(1).I32(DT_LIS).I32(DT_LAY).I32(INT32_MAX).I32(2).bytes, 2},
        {"huge datum", Builder().I32(1).I32(DT_TEXTURE).I32(INT32_MAX).Zeros(16).bytes, 2},
        {"negative datum", Builder().I32(1).I32(DT_STR).I32(-1).bytes, 2},
        {"negative size", Builder().I32(1).I32(DT_LIS).I32(DT_INT).I32(-4).I32(2).bytes, 2},
        {"negative count", Builder().I32(1).I32(DT_LIS).I32(DT_INT).I32(4).I32(-2).Zeros(4).bytes, 2},
        {"deep nesting", deep.bytes, 2},
        {"short int", Builder().I32(2).I32(DT_INT).I32(2).I16(7).I32(DT_XFM).I32(5).Zeros(5).bytes, 0},
        {"long int", Builder().I32(1).I32(DT_INT).I32(9).Zeros(9).bytes, 0},
        {"short genkey list", Builder().I32(1).I32(DT_LIS).I32(DT_GENKEY).I32(3).I32(2).Zeros(9).bytes, 0},
        {"unterminated text", Builder().I32(1).I32(DT_STR).I32(3).Raw("abc", 3).bytes, 0},
    };
    for (const Case& c : cases)
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (big ? " swapped" : ""));
            Bytes bytes = c.bytes;
            if (big)  // reverse every word: these streams hold only 32-bit words and padding
                for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                    std::reverse(bytes.begin() + long(i), bytes.begin() + long(i) + 4);
            if (big && std::string(c.name) == "short int") continue;  // not word-aligned
            qvsbytes::WriteGzip(path, bytes);
            scene.Clear();
            ASSERT_EQ(ReadSceneFile(scene, path.c_str()), c.result);
            // Whatever was read can be written and dumped without reaching past a payload.
            MemWriter sink;
            scene.root->Write(sink);
            FILE* devnull = std::fopen("/dev/null", "w");
            scene.root->Dump(devnull, "");
            std::fclose(devnull);
        }
    TakeLog();
}

TEST_F(SceneFileTest, WriteErrors) {
    Scene scene;
    scene.SetI(5, 0);
    // No folder for the temporary file.
    auto r = WriteSceneFile(scene, Path("no/such/dir/x.qvs").c_str());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "couldn't open output file");

    // The target is a folder that holds a file: the rename fails and the temporary goes.
    fs::create_directories(Path("taken.qvs") / "inside");
    r = WriteSceneFile(scene, Path("taken.qvs").c_str());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("couldn't finish writing the output file: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::strlen("couldn't finish writing the output file: "));
    EXPECT_TRUE(TemporariesIn(dir).empty());
}

// A write that fails half way (the file-size limit stands in for a full disk) keeps the old
// file and leaves no temporary file behind.
TEST_F(SceneFileTest, FailedWriteKeepsTheOldFile) {
    fs::path target = Path("keep.qvs");
    qvsbytes::PutFile(target, {'o', 'l', 'd'});
    Scene scene;
    std::vector<uint8_t> big(4 << 20, 0x5a);
    scene.SetNodeAt(new Datum(DT_TEXTURE, big.data(), int(big.size())), 0);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = WriteSceneFile(scene, target.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("couldn't write output file", 0), 0u) << r.error();
    EXPECT_EQ(qvsbytes::FileBytes(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(TemporariesIn(dir).empty());
}

TEST(GzErrorText, PrefixAloneWithoutAnError) {
    EXPECT_EQ(GzErrorText("couldn't write output file", nullptr), "couldn't write output file");
}

TEST_F(SceneFileTest, DumpMatchesTheGoldenText) {
    Builder b;
    b.I32(5);
    b.I32(DT_INT).I32(4).I32(5);
    b.I32(DT_NUL);
    b.I32(DT_NOD).I32(3);
    b.I32(DT_STR).I32(6).Raw("shot1", 6);
    b.I32(DT_VEC).I32(24).F64(1).F64(-2.5).F64(1e-7);
    b.I32(DT_XFM).I32(96);
    for (int i = 0; i < 12; ++i) b.F64(i * 0.25);
    b.I32(DT_LIS).I32(DT_GENKEY).I32(32).I32(2);
    b.F64(0).F64(0.5).F64(1).I32(-1).I32(0);
    b.F64(1.5).F64(0).F64(0).I32(3).I32(1);
    b.F64(-2).F64(0).F64(0).I32(10).I32(0);
    b.I32(DT_NOD).I32(4);
    b.I32(DT_XFKEY).I32(104);
    for (int i = 0; i < 12; ++i) b.F64(12 - i);
    b.I32(1).I32(7);
    b.I32(DT_ENAKEY).I32(4).I32(int32_t(0x80000000u | 42));
    b.I32(DT_HEXKEY).I32(56).F64(1).F64(2).F64(3).F64(0.1).F64(0.2).F64(0.3).I32(4).I32(5);
    b.I32(DT_LAY).I32(3).Zeros(3);
    fs::path path = Path("dump.qvs");
    qvsbytes::WriteGzip(path, b.bytes);
    Scene scene;
    ASSERT_EQ(ReadSceneFile(scene, path.c_str()), 0);
    fs::path text = Path("dump.txt");
    ASSERT_TRUE(DumpSceneText(scene.root, text.c_str()));
    EXPECT_EQ(prefsfixture::FileText(text),
              prefsfixture::FileText(fs::path(QUARVELIN_TEST_DATA) / "scenefile" / "dump.txt"));
    EXPECT_FALSE(DumpSceneText(scene.root, Path("no/dir/dump.txt").c_str()));
}

}  // namespace

namespace {

// Resident high-water mark of the process in bytes.
int64_t PeakResident() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss) * 1024;
}

// The CPU time the process has used: a refusal "at once" reads as little work whatever the
// machine's load, where the wall clock would also count the waits for a processor.
std::chrono::nanoseconds ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A gzip file of the head followed by `zeros` zero bytes, deflated about a thousandfold.
void WriteInflating(const fs::path& path, const Bytes& head, int64_t zeros) {
    gzFile file = gzopen(path.c_str(), "wb9");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, head.data(), unsigned(head.size())), int(head.size()));
    const std::vector<uint8_t> block(1 << 20, 0);
    for (int64_t done = 0; done < zeros; done += int64_t(block.size()))
        ASSERT_EQ(gzwrite(file, block.data(), unsigned(block.size())), int(block.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
}

bool Logged(const std::vector<std::string>& log, const char* text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

}  // namespace

// Files that inflate far past what the tree may cost are refused early, at a bounded resident
// cost, with a log line; the budget comes from the physical memory.
TEST_F(SceneFileTest, InflatingFilesStopAtTheMemoryBudget) {
    const uint64_t physical = uint64_t(64) << 20;  // a budget of 32 MiB
    SetPhysicalMemoryForTesting(&physical);
    struct Case {
        const char* name;
        Bytes head;
    };
    const Case cases[] = {
        // One list of bytes whose block grows with what arrives.
        {"byte list", Builder().I32(1).I32(DT_LIS).I32(DT_CHAR).I32(1).I32(INT32_MAX).Zeros(1).bytes},
        // A table of empty rows: eight bytes of row pointers for every four of stream.
        {"empty rows", Builder().I32(1).I32(DT_NOD).I32(INT32_MAX).bytes},
        // A table of empty tables: a node for every eight bytes.
        {"nodes",
         [] {
             Builder b;
             b.I32(1).I32(DT_NOD).I32(INT32_MAX);
             for (int i = 0; i < 4096; ++i) b.I32(DT_NOD).I32(0);
             return b.bytes;
         }()},
    };
    const fs::path path = Path("inflating.qvs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The node case repeats its head; zeros would be empty rows.
        Bytes head = c.head;
        if (std::string(c.name) == "nodes")
            while (head.size() < (size_t(32) << 20)) head.insert(head.end(), c.head.begin() + 12, c.head.end());
        WriteInflating(path, head, std::string(c.name) == "nodes" ? 0 : int64_t(128) << 20);
        Scene scene;
        const int64_t before = PeakResident();
        EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 2);
        EXPECT_LT(PeakResident() - before, int64_t(128) << 20);
        EXPECT_TRUE(Logged(TakeLog(), "Scene needs more than the 33554432 bytes of memory it may use"));
    }
    SetPhysicalMemoryForTesting(nullptr);
}

// A list of an old element size that would widen to far more than its bytes in the stream
// is refused at once; a genuine old size still widens.
TEST_F(SceneFileTest, WideningBeyondTheStreamIsRefused) {
    const fs::path path = Path("widening.qvs");
    struct Case {
        int32_t type, size, count;
        int result;
    };
    const Case cases[] = {
        {DT_MOTEST, 1, 1000000, 2},   // 1 MB of stream to 168 MB
        {DT_MOTEST, 4, 90000, 0},     // 360 KB to 15 MB: below the floor
        {DT_FOVKEY, 12, 2000000, 0},  // 24 MB to 32 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        WriteInflating(path, Builder().I32(1).I32(DT_LIS).I32(c.type).I32(c.size).I32(c.count).Zeros(c.size).bytes,
                       int64_t(c.size) * c.count);
        Scene scene;
        const int64_t before = PeakResident();
        EXPECT_EQ(ReadSceneFile(scene, path.c_str()), c.result);
        const std::vector<std::string> log = TakeLog();
        if (c.result == 2) {
            EXPECT_LT(PeakResident() - before, int64_t(32) << 20);
            EXPECT_TRUE(Logged(log,
                               "ListHdr[size=1000000, type=DT_MOTEST]: widening 1-byte elements to 168 bytes needs "
                               "168000000 bytes"));
        } else {
            const auto* list = static_cast<const ListHdr*>(scene.root->RowAt(0));
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->Count(), c.count);
            EXPECT_EQ(list->ElemSize(), c.type == DT_MOTEST ? 168 : 16);
        }
    }
}

// Lists and datums of old sizes share one widening bound per file: many lists each below the
// floor, or many small datums, are refused once the file's widenings pass it, within a second
// and a bounded resident cost; genuine old sizes in many lists still widen.
TEST_F(SceneFileTest, WideningIsBoundedForTheWholeFile) {
    const fs::path path = Path("widenings.qvs");
    struct Case {
        const char* name;
        int32_t type, size, count;  // rows of the root: lists of count elements, or datums
        int rows;
        int result;
        const char* logged;
    };
    const Case cases[] = {
        {"30 lists of 99,000 one-byte estimates", DT_MOTEST, 1, 99000, 30, 2,
         "ListHdr[size=99000, type=DT_MOTEST]: widening 1-byte elements to 168 bytes needs 16632000 bytes"},
        {"200,000 one-byte estimate datums", DT_MOTEST, 1, 0, 200000, 2,
         "Datum[type=DT_MOTEST]: widening 1 bytes to 168 bytes passes what the file may widen to"},
        {"30 lists of 100,000 old field-of-view keys", DT_FOVKEY, 12, 100000, 30, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.I32(1).I32(DT_NOD).I32(c.rows);  // a root of many rows would probe as big-endian
        for (int r = 0; r < c.rows; ++r) {
            if (c.count == 0)
                b.I32(c.type).I32(c.size).Zeros(size_t(c.size));
            else
                b.I32(DT_LIS).I32(c.type).I32(c.size).I32(c.count).Zeros(size_t(c.size) * (size_t(c.count) + 1));
        }
        qvsbytes::WriteGzip(path, b.bytes);
        b.bytes = {};
        Scene scene;
        const int64_t before = PeakResident();
        const auto start = ProcessCpu();
        EXPECT_EQ(ReadSceneFile(scene, path.c_str()), c.result);
        EXPECT_LT(ProcessCpu() - start, std::chrono::seconds(1));
        const std::vector<std::string> log = TakeLog();
        if (c.logged) {
            EXPECT_LT(PeakResident() - before, int64_t(64) << 20);
            EXPECT_TRUE(Logged(log, c.logged));
        } else {
            const auto* table = static_cast<const NodeTab*>(scene.root->RowAt(0));
            ASSERT_NE(table, nullptr);
            ASSERT_EQ(table->Rows(), c.rows);
            const auto* last = static_cast<const ListHdr*>(table->RowAt(c.rows - 1));
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last->Count(), c.count);
            EXPECT_EQ(last->ElemSize(), 16);
        }
    }
}

namespace {

// Records each followed by `mib` MiB of zeros, each MiB its own gzip member: a file of about a
// thousandth of what it inflates to, made at once.
struct Inflating {
    Bytes head;
    int mib;
};
void WriteInflatingMembers(const fs::path& path, const std::vector<Inflating>& parts) {
    auto member = [](const Bytes& in) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(deflateBound(&z, uLong(in.size())));
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    const Bytes zeros = member(Bytes(size_t(1) << 20, 0));
    std::ofstream out(path, std::ios::binary);
    for (const Inflating& part : parts) {
        const Bytes head = member(part.head);
        out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        for (int i = 0; i < part.mib; ++i)
            out.write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size()));
    }
}

}  // namespace

// Files far below the memory budget that inflate a thousandfold are refused before they are
// read whole: what the tree may cost is bounded by the file's size too.
TEST_F(SceneFileTest, ThousandfoldInflationBelowTheBudgetIsRefusedAtOnce) {
    const Bytes texture = Builder().I32(DT_TEXTURE).I32(128 << 20).bytes;
    struct Case {
        const char* name;
        std::vector<Inflating> parts;
    };
    const Case cases[] = {
        {"a 2 GiB string", {{Builder().I32(1).I32(DT_STR).I32(INT32_MAX).bytes, 2047}}},
        {"256 million empty rows", {{Builder().I32(1).I32(DT_NOD).I32(1 << 28).bytes, 1024}}},
        {"three 128 MiB textures", {{Builder().I32(3).bytes, 0}, {texture, 128}, {texture, 128}, {texture, 128}}},
    };
    const fs::path path = Path("thousandfold.qvs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteInflatingMembers(path, c.parts);
        const int64_t fileBytes = int64_t(fs::file_size(path));
        Scene scene;
        const int64_t before = PeakResident();
        const auto start = ProcessCpu();
        EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 2);
        const bool declared = c.parts.size() == 1;
        if (declared) {
            // Refused at the record's declared size, before any of it is read.
            EXPECT_LT(ProcessCpu() - start, std::chrono::seconds(1));
            EXPECT_LT(PeakResident() - before, int64_t(64) << 20);
        } else {
            // Refused at the third texture, once two have been read: all three are real.
            EXPECT_LT(ProcessCpu() - start, std::chrono::seconds(3));
            ASSERT_NE(scene.root->RowAt(1), nullptr);
            EXPECT_EQ(static_cast<const Datum*>(scene.root->RowAt(1))->Size(), 128 << 20);
            ASSERT_NE(scene.root->RowAt(2), nullptr);
            EXPECT_EQ(static_cast<const Datum*>(scene.root->RowAt(2))->Size(), 0);
        }
        const std::string text = "Scene needs more than the " + std::to_string((int64_t(256) << 20) + 128 * fileBytes) +
                                 " bytes of memory it may use";
        EXPECT_TRUE(Logged(TakeLog(), text.c_str())) << text << " for a file of " << fileBytes << " bytes";
    }
}

// A real scene of some 50 MB (trackers with their keys) loads within a budget of 128 MiB:
// the tree costs a small multiple of its bytes.
TEST_F(SceneFileTest, ALargeRealSceneLoadsWithinTheBudget) {
    const uint64_t physical = uint64_t(256) << 20;
    SetPhysicalMemoryForTesting(&physical);
    constexpr int kTrackers = 1000, kKeys = 4000;
    Builder b;
    b.I32(1).I32(DT_NOD).I32(kTrackers);
    for (int t = 0; t < kTrackers; ++t) {
        b.I32(DT_NOD).I32(4);
        b.I32(DT_STR).I32(8).Raw("tracker", 8);
        b.I32(DT_INT).I32(4).I32(t);
        b.I32(DT_NUL);
        b.I32(DT_LIS).I32(DT_SN_KEY).I32(12).I32(kKeys).I32(0).F32(0).F32(0);
        for (int k = 0; k < kKeys; ++k) b.I32(k).F32(float(k)).F32(float(t));
    }
    const fs::path path = Path("large.qvs");
    qvsbytes::WriteGzip(path, b.bytes, "wb1");
    Scene scene;
    ASSERT_EQ(ReadSceneFile(scene, path.c_str()), 0);
    const auto* trackers = static_cast<const NodeTab*>(scene.root->RowAt(0));
    ASSERT_NE(trackers, nullptr);
    ASSERT_EQ(trackers->Rows(), kTrackers);
    const auto* keys =
        static_cast<const ListHdr*>(static_cast<const NodeTab*>(trackers->RowAt(kTrackers - 1))->RowAt(3));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->Count(), kKeys);
    SetPhysicalMemoryForTesting(nullptr);
}
