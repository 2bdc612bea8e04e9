/*
 * Checks how shots get, keep and give up the readers of their image files. Readers wait in a
 * process-wide pool keyed by path; a cache takes its reader out when it opens and puts it back
 * when it is destroyed. The tests use that by pooling a fake reader first and then comparing
 * pointers, which shows the path that was looked up and whether a reader was reused. The free
 * functions that take a shot index are checked beside the cache methods, with and without a cache
 * behind the index.
 */
#include "shot/sources/shotcache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/keyvaluelist.h"
#include "image/imgbuffer.h"
#include "scene/reloadshots.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

struct ShotCacheTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        FakeReader::ResetCounts();
    }
    // The scene goes first because its dying caches put their readers into the pool; clearing the
    // pool before that would leave those readers in it.
    void TearDown() override {
        scene.reset();
        SetShotSeams(nullptr);
        ReaderPool::Get().Clear();
        ShotTest::TearDown();
    }
    // An existing file with its reader waiting in the pool.
    std::string PooledFile(const char* name) {
        // The file has to exist on disk: a missing one can be opened under a placeholder name
        // instead, and that lookup would not find this reader.
        const fs::path p = dir / name;
        std::ofstream(p) << "x";
        ReaderPool::Get().Put(new FakeReader(p.c_str()));
        return p.string();
    }
    TempFolder temp{"qv_shotcache"};
    fs::path dir = temp.Path();
};

// A shot that names no file still gets a reader object. Its frames have a size but no pixels, so a
// caller has to check Pixels() before reading.
TEST_F(ShotCacheTest, ShotWithoutFileHasANullReader) {
    scene->RebuildShotCaches();
    ASSERT_EQ(scene->shotCaches.size(), 1u);
    ShotCache& cache = *scene->shotCaches[0];
    EXPECT_EQ(cache.shotId, scene->GetShotId(0));
    ASSERT_NE(cache.reader, nullptr);
    EXPECT_EQ(GetReaderKind(*scene, s), '0');
    EXPECT_EQ(GetReaderWidth(*scene, s), 1920);
    EXPECT_EQ(GetReaderHeight(*scene, s), 1080);
    EXPECT_EQ(GetReaderFrameCount(*scene, s), 10);
    EXPECT_EQ(cache.reader->FrameRate(), 24.0);
    EXPECT_EQ(cache.GetLength(), 10);
    int w = 0, h = 0;
    GetImageSize(*scene, s, w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    ImgBuffer* frame = GetFrameImage(*scene, s, 3);
    EXPECT_EQ(frame->Width(), 1920);
    EXPECT_EQ(frame->Height(), 1080);
    EXPECT_EQ(frame->Pixels(), nullptr);
    frame->Release();
    // A NullReader's empty path is never current, so it is never pooled either.
    EXPECT_FALSE(cache.IsReaderCurrent());

    scene->SetI(1, tables::kShots, s, 6);  // fields separated: two working frames per source frame
    EXPECT_EQ(cache.GetLength(), 20);
    EXPECT_EQ(GetReaderLength(*scene, s), 20);
}

TEST_F(ShotCacheTest, MissingFileIsOpenedUnderItsPlaceholder) {
    const std::string missing = (dir / "gone.mov").string();
    // Each row pairs a setting with the path the pool must be asked for. The placeholder is used
    // when preference 485 is on, the stored width is not zero and the name is not a placeholder
    // already: 2048, 1556, aspect 1.316, 48 frames and rate 24 join into the expected name. In the
    // other rows the name is used as given.
    struct Case {
        int keep, width;
        const char* name;
        const char* expect;
    } cases[] = {
        {1, 2048, missing.c_str(), "empty_shot_2048_1556_1.316_48_24"},
        {0, 2048, missing.c_str(), missing.c_str()},
        {1, 0, missing.c_str(), missing.c_str()},
        {1, 2048, "empty_shot_1_2_3_4_5", "empty_shot_1_2_3_4_5"},
    };
    scene->SetLastImageHeight(s, 1556);
    scene->SetSourceAspect(s, 1.316);
    scene->SetSourceFrameCount(s, 48);
    scene->SetFrameRate(s, 24.0);
    for (const Case& c : cases) {
        prefs->SetInt(c.keep, 485);
        scene->SetLastImageWidth(s, c.width);
        // This is the one reader in the pool, so getting it back proves that its path was looked
        // up.
        auto* fake = new FakeReader("");
        fake->path.AssignC(c.expect);
        ReaderPool::Get().Put(fake);
        Reader* r = OpenShotReader(*scene, s, c.name);
        EXPECT_EQ(r, fake) << c.expect;
        delete r;
        ReaderPool::Get().Clear();
    }
    EXPECT_EQ(OpenShotReader(*scene, s, missing.c_str()), nullptr);  // nothing pooled
}

// The placeholder reader's path differs from the shot's file name and must still count as current;
// otherwise a rebuild would treat the shot as changed and drop a good cache.
TEST_F(ShotCacheTest, PlaceholderShotKeepsItsCacheAcrossRebuilds) {
    const std::string missing = (dir / "gone.mov").string();
    scene->SetLastImageWidth(s, 2048);
    scene->SetLastImageHeight(s, 1556);
    scene->SetImageFileName(s, missing.c_str());
    ReaderPool::Get().Put(new FakeReader("empty_shot_2048_1556_1.77778_10_30"));
    scene->RebuildShotCaches();
    ShotCache* cache = scene->shotCaches[0].get();
    ASSERT_NE(cache->reader, nullptr);
    EXPECT_STREQ(cache->reader->path.CStr(), "empty_shot_2048_1556_1.77778_10_30");
    EXPECT_TRUE(cache->IsReaderCurrent());
    scene->RebuildShotCaches();
    EXPECT_EQ(scene->shotCaches[0].get(), cache);
    EXPECT_NE(cache->reader, nullptr);
}

// Caches follow their shots, not their positions. When shot 0 of a, b, c is deleted, b and c move
// to 0 and 1, and their caches and readers must move along with shotIndex updated.
TEST_F(ShotCacheTest, DeletingTheFirstOfThreeShotsKeepsTheOtherCaches) {
    AddShot();
    AddShot();
    const char* names[3] = {"a.mov", "b.mov", "c.mov"};
    for (int k = 0; k < 3; ++k) scene->SetImageFileName(k, PooledFile(names[k]).c_str());
    scene->RebuildShotCaches();
    ASSERT_EQ(scene->shotCaches.size(), 3u);
    std::vector<ShotCache*> caches;
    std::vector<Reader*> readers;
    for (auto& c : scene->shotCaches) {
        caches.push_back(c.get());
        readers.push_back(c->reader);
        ASSERT_NE(c->reader, nullptr);
        EXPECT_TRUE(c->IsReaderCurrent());
    }
    EXPECT_EQ(ReaderPool::Get().Count(), 0);

    scene->AddReloadShotsUndo(0);
    scene->DeleteAt(1, tables::kShots, 0);
    scene->AddReloadShotsUndo(1);
    scene->RebuildShotCaches();

    ASSERT_EQ(scene->shotCaches.size(), 2u);
    // Entry k must be what was entry k + 1 before. caches[0] may dangle by now and is not used;
    // readers[0] is still valid because the pool holds it.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(scene->shotCaches[size_t(k)].get(), caches[size_t(k) + 1]);
        EXPECT_EQ(scene->shotCaches[size_t(k)]->shotIndex, k);
        EXPECT_EQ(scene->shotCaches[size_t(k)]->reader, readers[size_t(k) + 1]);
    }
    // No reader was made or deleted; the dropped shot's reader waits in the pool.
    EXPECT_EQ(FakeReader::made, 3);
    EXPECT_EQ(FakeReader::destroyed, 0);
    EXPECT_EQ(ReaderPool::Get().Count(), 1);
    EXPECT_EQ(ReaderPool::Get().Take(readers[0]->path.CStr()), readers[0]);
    delete readers[0];
}

// Counts the rebuilds and the shot count each one saw.
struct CountingSeams : ShotSeams {
    // The count is noted before the list is rebuilt, so it shows whether the shot row was already
    // added or removed. The real rebuild still runs, or the caches would not follow the shots.
    void RebuildShotCaches(QuaScene& scene) override {
        shotCounts.push_back(scene.GetShotCount());
        RebuildShotCacheList(scene);
    }
    std::vector<int> shotCounts;
};

// Accepting, undoing and redoing must each rebuild once, with the table in its final state. An
// undo that rebuilt too early would record 2 instead of 1.
TEST_F(ShotCacheTest, UndoingAShotAdditionRebuildsOnceAfterTheRowIsGone) {
    CountingSeams counting;
    SetShotSeams(&counting);
    scene->DiscardPending();  // the fixture's own shot is not part of this change
    scene->Begin();
    AddShot();
    scene->Accept("Add Shot");
    EXPECT_EQ(counting.shotCounts, std::vector<int>{2});
    EXPECT_EQ(scene->shotCaches.size(), 2u);

    counting.shotCounts.clear();
    scene->UndoStep();
    EXPECT_EQ(counting.shotCounts, std::vector<int>{1});
    EXPECT_EQ(scene->shotCaches.size(), 1u);

    counting.shotCounts.clear();
    scene->RedoStep();
    EXPECT_EQ(counting.shotCounts, std::vector<int>{2});
    EXPECT_EQ(scene->shotCaches.size(), 2u);

    StrBuf name;
    UndoReloadShots unit(scene.get(), 0);
    unit.GetName(name);
    EXPECT_STREQ(name.CStr(), "Reload Shots");
    EXPECT_EQ(unit.MemSize(), 24);
    // The seams point at a local, so they are unhooked before it goes out of scope; TearDown
    // destroys the scene before it resets them.
    SetShotSeams(nullptr);
}

TEST_F(ShotCacheTest, ReopeningAnUnchangedFileGetsItsPooledReaderBack) {
    const std::string a = PooledFile("a.mov");
    auto cache = std::make_unique<ShotCache>(scene.get(), s);
    cache->Open(a.c_str(), "");
    Reader* first = cache->reader;
    ASSERT_NE(first, nullptr);
    cache.reset();  // the reader goes back to the pool
    EXPECT_EQ(ReaderPool::Get().Count(), 1);
    cache = std::make_unique<ShotCache>(scene.get(), s);
    cache->Open(a.c_str(), "");
    EXPECT_EQ(cache->reader, first);
    EXPECT_EQ(FakeReader::made, 1);

    // Reopened in place, the cache looks its reader up before giving the old one back.
    cache->Open(a.c_str(), "");
    EXPECT_EQ(cache->reader, nullptr);
    EXPECT_EQ(ReaderPool::Get().Count(), 1);
    // Without a reader the length is still answered, from the shot's own 10 frames, and a frame
    // read gives null.
    EXPECT_EQ(cache->GetLength(), 10);
    EXPECT_EQ(cache->ReadSourceFrame(0, 1), nullptr);
}

TEST_F(ShotCacheTest, ReaderAnswersReachTheShot) {
    scene->SetImageFileName(s, PooledFile("a.mov").c_str());
    scene->SetBitsPerChannel(s, 2);
    scene->SetRangeAdjust(s, 1.5);
    scene->RebuildShotCaches();
    ShotCache& cache = *scene->shotCaches[0];
    auto* fake = static_cast<FakeReader*>(cache.reader);

    // The fake reader has 20 frames, so -1 and 20 are the nearest indices outside 0 to 19 and give
    // an empty name.
    EXPECT_EQ(cache.GetLength(), 20);
    StrBuf name;
    const int frames[] = {-1, 20};
    for (int f : frames) EXPECT_EQ(cache.GetFrameFileName(f).Length(), 0) << f;
    EXPECT_STREQ(cache.GetFrameFileName(3).CStr(), "f0003.png");
    GetFrameFileName(*scene, name, s, 3);
    EXPECT_STREQ(name.CStr(), "f0003.png");
    EXPECT_EQ(GetFirstFileFrame(*scene, s), 7);
    scene->SetMatchFrameNumbers(s, 1);
    EXPECT_EQ(scene->GetFrameNumberOffset(s), 7);  // through the scene's seam
    GetReaderPath(*scene, s, name);
    EXPECT_STREQ(name.CStr(), fake->path.CStr());

    // The fake reader remembers its last call: the final argument arrives as wantMask, the 2
    // bits-per-channel setting as depth and the range adjust of 1.5 as stops.
    ImgBuffer* raw = ReadRawFrame(*scene, s, 4, 1);
    ASSERT_NE(raw, nullptr);
    raw->Release();
    EXPECT_EQ(fake->lastFrame, 4);
    EXPECT_EQ(fake->last.wantMask, 1);
    EXPECT_EQ(fake->last.depth, 2);
    EXPECT_EQ(fake->last.stops, 1.5);

    // Field-separated: working frame 7 is source frame 3.
    scene->SetI(2, tables::kShots, s, 6);
    EXPECT_EQ(cache.GetLength(), 40);
    GetFrameFileName(*scene, name, s, 7);
    EXPECT_STREQ(name.CStr(), "f0003.png");

    // A changed file name makes the reader stale.
    EXPECT_TRUE(IsReaderCurrent(*scene, s));
    scene->SetImageFileName(s, (dir / "b.mov").c_str());
    EXPECT_FALSE(IsReaderCurrent(*scene, s));
}

// A record is one line of a tab-separated text file whose first line names the fields. The file is
// named after the picture with _meta.txt in place of the extension, so plate.mov has
// plate_meta.txt, and the first line below the heading belongs to source frame 0.
TEST_F(ShotCacheTest, FrameMetaRecordsComeFromTheSideFileOfTheFramesFile) {
    // A movie: its frames have no file of their own, so the shot's side file holds them all.
    struct Movie : FakeReader {
        using FakeReader::FakeReader;
        StrBuf FrameFileName(int) override { return StrBuf(); }
    };
    const fs::path movie = dir / "plate.mov";
    std::ofstream(movie) << "x";
    std::ofstream(dir / "plate_meta.txt") << "tc\tlens\n01:00\t35\n01:01\t\n01:02\t50\n";
    auto* fake = new Movie(movie.c_str());
    ReaderPool::Get().Put(fake);
    scene->SetImageFileName(s, movie.c_str());
    scene->RebuildShotCaches();
    ASSERT_EQ(scene->shotCaches[0]->reader, fake);

    struct Case {
        int mode, frame;
        const char *tc, *lens;  // null: no record
    };
    const Case cases[] = {
        {0, 0, "01:00", "35"},     {0, 1, "01:01", "35"},  // an empty field carries the line above
        {0, 19, "01:02", "50"},                            // past the side file: its last line
        {2, 3, "01:01", "35"},                             // field-separated: source frame 1
        {0, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        scene->SetI(c.mode, tables::kShots, s, 6);
        KeyValList record;
        // A leftover key shows that the record is cleared: a found one must hold just tc and lens,
        // a missing one nothing.
        record.Set("stale", "1");
        EXPECT_EQ(GetFrameMetaRecord(*scene, s, c.frame, record), c.tc != nullptr) << c.frame;
        EXPECT_EQ(record.Count(), c.tc ? 2 : 0) << c.frame;
        if (!c.tc) continue;
        EXPECT_STREQ(record.Get("tc"), c.tc) << c.frame;
        EXPECT_STREQ(record.Get("lens"), c.lens) << c.frame;
    }
    EXPECT_EQ(fake->lastFrame, -1);  // no frame was read for it
    scene->SetI(0, tables::kShots, s, 6);

    // A sequence: a frame's own side file first, else the list the reader loaded for its file.
    struct Sequence : FakeReader {
        Sequence(const fs::path& folder, const char* file) : FakeReader(file), folder(folder) {}
        StrBuf FrameFileName(int frame) override {
            const std::string name = (folder / ("clip." + std::to_string(1000 + frame) + ".png")).string();
            return StrBuf(name.c_str(), int(name.size()));
        }
        fs::path folder;
    };
    const fs::path first = dir / "clip.1000.png";
    std::ofstream(first) << "x";
    // This list covers frames 0 to 3. The file below belongs to frame 2 alone, and its single line
    // must win over the list's 3.
    std::ofstream(dir / "clip.1000_meta.txt") << "focus\n1\n2\n3\n4\n";
    std::ofstream(dir / "clip.1002_meta.txt") << "focus\tiris\n2.5\t4\n";
    auto* sequence = new Sequence(dir, first.c_str());
    sequence->LoadMetadata(first.c_str());
    ReaderPool::Get().Put(sequence);
    scene->SetImageFileName(s, first.c_str());
    scene->RebuildShotCaches();
    ASSERT_EQ(scene->shotCaches[0]->reader, sequence);
    KeyValList record;
    // Frame 2 reads 2.5 and 4 from its own file. Frame 1 has none and gets the list's second line;
    // the count of 1 shows that iris did not linger. Frame 9 is past the list and gets its last
    // line.
    ASSERT_TRUE(GetFrameMetaRecord(*scene, s, 2, record));
    EXPECT_EQ(record.Count(), 2);
    EXPECT_STREQ(record.Get("focus"), "2.5");
    EXPECT_STREQ(record.Get("iris"), "4");
    ASSERT_TRUE(GetFrameMetaRecord(*scene, s, 1, record));
    EXPECT_EQ(record.Count(), 1);
    EXPECT_STREQ(record.Get("focus"), "2");
    ASSERT_TRUE(GetFrameMetaRecord(*scene, s, 9, record));
    EXPECT_STREQ(record.Get("focus"), "4");

    // No side file anywhere, and shots that are not there.
    scene->SetImageFileName(s, PooledFile("bare.mov").c_str());
    scene->RebuildShotCaches();
    EXPECT_FALSE(GetFrameMetaRecord(*scene, s, 0, record));
    EXPECT_EQ(record.Count(), 0);
    for (int bad : {-1, 1}) {
        record.Set("stale", "1");
        EXPECT_FALSE(GetFrameMetaRecord(*scene, bad, 0, record)) << bad;
        EXPECT_EQ(record.Count(), 0) << bad;
    }
}

// An index without a cache must give zero, null, false or an empty name instead of reaching into
// the cache list.
TEST_F(ShotCacheTest, GuardedAccessorsAnswerTheirFallbacks) {
    scene->RebuildShotCaches();
    const int bad[] = {-1, 1, 99};
    for (int b : bad) {
        StrBuf name("x", 1);
        EXPECT_EQ(GetReaderWidth(*scene, b), 0) << b;
        EXPECT_EQ(GetReaderHeight(*scene, b), 0) << b;
        EXPECT_EQ(GetReaderFrameCount(*scene, b), 0) << b;
        EXPECT_EQ(GetFirstFileFrame(*scene, b), 0) << b;
        EXPECT_EQ(GetReader(*scene, b), nullptr) << b;
        EXPECT_FALSE(IsReaderCurrent(*scene, b)) << b;
        GetFrameFileName(*scene, name, b, 0);
        EXPECT_EQ(name.Length(), 0) << b;
    }
    // A recreated cache is a new object, bound again to the shot's names.
    const std::shared_ptr<ShotCache> before = scene->shotCaches[0];  // a holder keeps it alive
    scene->RecreateShotCache(s);
    EXPECT_NE(scene->shotCaches[0], before);
    // A count of 1 shows that the scene let go of the old cache. Holding it also keeps its address
    // from being reused, which could make the comparison above fail by chance.
    EXPECT_EQ(before.use_count(), 1);
    EXPECT_EQ(GetReaderKind(*scene, s), '0');
    scene->RecreateShotCache(5);  // no such shot: nothing
    EXPECT_EQ(scene->shotCaches.size(), 1u);

    uint8_t header[40];
    uint8_t* pixels = nullptr;
    ASSERT_EQ(GetFrameMaskBmp(*scene, s, 0, header, &pixels), 1);
    int32_t width = 0;
    std::memcpy(&width, header + 4, 4);
    EXPECT_EQ(width, 1920);
    // The result is 255 only if the first and last byte of the first stored row both are. A row is
    // 3 * 1920 = 5760 bytes, a multiple of 4, so that last byte is a pixel and not padding.
    EXPECT_EQ(pixels[0] & pixels[3 * 1920 - 1], 255);  // no mask plane: white
    std::free(pixels);

    EXPECT_EQ(GetFrameTag(*scene, s, 0), -1);
    EXPECT_EQ(GetFrameMetaCount(*scene, s, 0), 0);
    scene->ClearShotCaches();
    EXPECT_TRUE(scene->shotCaches.empty());
}

}  // namespace
