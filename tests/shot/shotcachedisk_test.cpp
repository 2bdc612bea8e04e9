// The shot cache over its disk cache and separate alpha: pooled reopening, the disk-cache
// operations, the raw-cache stage, file names at the ends of the range and frame-number texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/alphanames.h"
#include "shot/sources/baffreader.h"
#include "shot/sources/fetchaheadcache.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/patternreader.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// Gives each shot test a disk-cache folder of its own under a temporary folder. Readers come from
// the process-wide pool and the seams are global, so both SetUp and TearDown empty the pool and
// TearDown removes the seams; otherwise one test's readers would serve the next.
struct ShotDiskCacheTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        fs::create_directories(dir / "cache");
        prefs->SetFolderPreset("Disk Cache", (dir / "cache").c_str());
        // Preference 192 is the smallest shot size, in GB, that gets a disk cache; at 0.0 even
        // these tiny shots qualify.
        prefs->SetDouble(0.0, 192);
    }
    void TearDown() override {
        // The scene goes first because its shot caches hold pooled readers; cleared earlier, the
        // pool could get one back afterwards.
        scene.reset();
        SetShotSeams(nullptr);
        SetFramePrepSeams(nullptr);
        SetImageFileOpener(nullptr);
        ReaderPool::Get().Clear();
        ShotTest::TearDown();
    }
    // The content is no picture. The file only has to exist, since the frames come from the reader
    // put in the pool under its name.
    std::string File(const std::string& name) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "x";
        return path;
    }
    // Shot s reads the file through a pooled pattern reader of n frames.
    PatternReader* UsePatternShot(const std::string& image, int frames) {
        auto* source = new PatternReader(image.c_str(), 32, 16, 0, 3, frames, false);
        source->pool = &ReaderPool::Get();
        // The reader must be in the pool before RebuildShotCaches, which then finds it under the
        // image's name instead of opening the file.
        ReaderPool::Get().Put(source);
        scene->SetImageFileName(s, image.c_str());
        // The end frame is inclusive, so 20 frames end at 19.
        scene->SetEndFrame(s, frames - 1);
        scene->RebuildShotCaches();
        // The pointer is borrowed: the pool, and later the disk cache over it, keeps the reader.
        return source;
    }
    ShotCache& Cache() { return *scene->shotCaches[size_t(s)]; }
    // Must stay declared before dir, whose initialiser uses it.
    TempFolder temp{"qv_shotdisk"};
    fs::path dir = temp.Path();
};

TEST_F(ShotDiskCacheTest, AReopenTakesThePooledDiskCacheBackUnwrapped) {
    const std::string image = File("plate.0001.png");
    PatternReader* source = UsePatternShot(image, 20);
    // The letter is asserted before the cast because static_cast checks nothing itself.
    ASSERT_EQ(Cache().reader->KindLetter(), 'b');
    auto* baff = static_cast<BAFFReader*>(Cache().reader);
    EXPECT_EQ(baff->source, source);
    StrBuf path;
    Cache().GetDiskCachePath(path);
    EXPECT_EQ(path.CStr(), (dir / "cache" / "plate.0001.baff").string());

    ImgBuffer* frame = GetFrameImage(*scene, s, 3);
    // The frame points into the mapped slot; no copy of the pixels is made.
    EXPECT_EQ(frame->Pixels(), baff->SlotOf(3));
    frame->Release();

    scene->RecreateShotCache(s);
    EXPECT_EQ(Cache().reader, baff);
    EXPECT_EQ(baff->source, source);  // not wrapped a second time
    // The reader was taken out of the pool, not shared with it, so nothing is left there.
    EXPECT_EQ(ReaderPool::Get().Count(), 0);
    EXPECT_EQ(baff->IsCached(3), 1);
}

TEST_F(ShotDiskCacheTest, StatusFillAndInvalidateCountSourceFrames) {
    PatternReader* source = UsePatternShot(File("field.png"), 20);
    ASSERT_EQ(Cache().reader->KindLetter(), 'b');
    auto* baff = static_cast<BAFFReader*>(Cache().reader);
    scene->SetI(1, tables::kShots, s, 6);  // fields separated: working frames 0..39 are source frames 0..19
    scene->SetEndFrame(s, 39);

    EXPECT_EQ(FillFrameCacheFile(*scene, s, nullptr), 1);
    for (int f = 0; f < 20; ++f) EXPECT_EQ(baff->IsCached(f), 1) << f;
    StrBuf status;
    GetFrameCacheFileStatus(*scene, s, status);
    EXPECT_EQ(std::string(status.CStr()), "0.0 GB (100.0% loaded)");

    // Empties the status table, so that the percentages below come only from the frames marked
    // next.
    FrameCacheFileOp(*scene, s);
    EXPECT_EQ(baff->IsCached(0), 0);
    const int reads = source->reads;
    // Marking sets only the status of a frame; no pixels are needed for the percentages.
    for (int f = 0; f < 5; ++f) baff->MarkCached(f);
    // Working frames 0..19 are source frames 0..9, of which 5 are held.
    scene->SetEndFrame(s, 19);
    GetFrameCacheFileStatus(*scene, s, status);
    EXPECT_EQ(std::string(status.CStr()), "0.0 GB (25.0% loaded, 50.0% of the active range)");
    // Neither the marks nor the status text may cause a read of the source.
    EXPECT_EQ(source->reads, reads);

    // Without a disk cache: no text, nothing to fill.
    scene->SetImageFileName(s, "");
    scene->RecreateShotCache(s);
    // The old text tells the two calls apart: GetDiskCacheStatus returns 0 and leaves it, while
    // GetFrameCacheFileStatus empties it.
    status.AssignC("kept");
    EXPECT_EQ(Cache().GetDiskCacheStatus(status), 0);
    EXPECT_EQ(std::string(status.CStr()), "kept");
    GetFrameCacheFileStatus(*scene, s, status);
    EXPECT_EQ(status.Length(), 0);
    EXPECT_EQ(FillFrameCacheFile(*scene, s, nullptr), 0);
    Cache().GetDiskCachePath(status);
    EXPECT_EQ(status.Length(), 0);
}

// A preparation that makes a new image, or none, from the raw frame it borrows.
struct NewImagePrep : FramePrepSeams {
    ImgBuffer* PrepareFrame(FramePrepCtx&, int parallel, ImgBuffer* raw, int borrowed, int flags) override {
        if (borrowed == 0) return raw;  // the frame cache's own pass over what it reads
        seen = raw;
        raw->AddRef();  // the test's own hold, so that the count can be read afterwards
        // Counted with the test's own hold included. After GetFrame the count must be exactly one
        // lower, because the fetched frame's reference is dropped whether or not a new image was
        // made.
        countAtCall = raw->RefCount();
        EXPECT_EQ(parallel, 0);
        EXPECT_EQ(flags, 0);
        // 8 x 4 differs from the source's 32 x 16, so the width of the result shows which image
        // came back.
        return yield ? NewGeneric24(8, 4, nullptr) : nullptr;
    }
    bool yield = true;
    ImgBuffer* seen = nullptr;
    int countAtCall = 0;
};

TEST_F(ShotDiskCacheTest, TheRawCacheStageKeepsNumberAndTagAndReleasesTheFetchedFrame) {
    UsePatternShot(File("raw.png"), 10);
    // The setting is global, so its value is kept here and put back at the end.
    const int saved = PrefRawCache.load();
    PrefRawCache.store(1);
    NewImagePrep prep;
    SetFramePrepSeams(&prep);
    for (bool yield : {true, false}) {
        prep.yield = yield;
        ImgBuffer* frame = Cache().GetFrame(4);
        ASSERT_NE(prep.seen, nullptr);
        ASSERT_NE(frame, prep.seen);
        EXPECT_EQ(prep.seen->RefCount(), prep.countAtCall - 1) << yield;
        if (yield) {
            EXPECT_EQ(frame->Width(), 8);
            EXPECT_EQ(frame->frame, prep.seen->frame);
            EXPECT_EQ(frame->GetTag(), prep.seen->GetTag());
        } else {
            // When the preparation yields nothing, the caller still gets a frame, without pixels,
            // rather than null.
            EXPECT_EQ(frame->Width(), 1920);
            EXPECT_EQ(frame->Pixels(), nullptr);
        }
        frame->Release();
        // Gives back the hold taken in PrepareFrame; clearing the pointer then lets the next round
        // notice a preparation that was not called.
        prep.seen->Release();
        prep.seen = nullptr;
    }
    SetFramePrepSeams(nullptr);
    PrefRawCache.store(saved);
}

std::string lastOpened;
// Notes which file was asked for and returns no image, so no mask is loaded.
ImgBuffer* RecordingOpener(const char* name) {
    lastOpened = name;
    return nullptr;
}

TEST_F(ShotDiskCacheTest, FileNamesInsideTheRangeOnlyAndSeparateAlphaOnRead) {
    // Makes shot_alpha.0000.png to shot_alpha.0019.png; the two digits after "00" are i / 10 and i
    // % 10.
    for (int i = 0; i < 20; ++i) File("shot_alpha.00" + std::to_string(i / 10) + std::to_string(i % 10) + ".png");
    const std::string image = File("shot.0001.png");
    ReaderPool::Get().Put(new FakeReader(image.c_str()));
    scene->SetImageFileName(s, image.c_str());
    scene->RebuildShotCaches();
    ShotCache& cache = Cache();
    ASSERT_EQ(cache.reader->KindLetter(), 'i');
    EXPECT_EQ(cache.alpha.kind, 1);
    EXPECT_EQ(cache.GetFrameFileName(3).CStr(), std::string("f0003.png"));
    // The number comes from the frame's own name: f0003.png leads to shot_alpha.0003.png.
    EXPECT_EQ(cache.GetAlphaFileName(3).CStr(), (dir / "shot_alpha.0003.png").string());
    // The nearest positions outside frames 0 to 19 give empty names.
    for (int f : {-1, 20}) {
        EXPECT_EQ(cache.GetFrameFileName(f).Length(), 0) << f;
        EXPECT_EQ(cache.GetAlphaFileName(f).Length(), 0) << f;
    }

    SetImageFileOpener(RecordingOpener);
    lastOpened.clear();
    ImgBuffer* plain = ReadRawFrame(*scene, s, 5, 0);
    EXPECT_EQ(lastOpened, "");
    plain->Release();
    ImgBuffer* masked = ReadRawFrame(*scene, s, 5, 1);
    EXPECT_EQ(lastOpened, (dir / "shot_alpha.0005.png").string());
    masked->Release();
}

TEST_F(ShotDiskCacheTest, TheFrameCacheReadsSeparateAlphaOverAMaskOnlyWhenGiven) {
    // This file matches the default naming, so in the first case it could be opened; the mask that
    // came with the frame must win.
    File("frame_alpha0002.png");
    File("matte0002.png");
    PatternReader reader(nullptr, 8, 4, 0, 3, 10, true);  // frames come with a mask
    SetImageFileOpener(RecordingOpener);
    FrameCompanyThreading one;
    FramePrepSettings request;
    // Position 2 has the frame name frame0002.png, hence the alpha number 0002.
    request.position = 2;
    request.alphaNeeded = 1;
    struct Case {
        std::string alphaName, opened;
    };
    const Case cases[] = {{"", ""}, {(dir / "matte0002.png").string(), (dir / "matte0002.png").string()}};
    for (const Case& c : cases) {
        const AlphaSeq alpha((dir / "frame0000.png").c_str(), 1, c.alphaName.c_str());
        // Both cases have a usable alpha sequence, so only the given name decides whether it is
        // opened.
        ASSERT_EQ(alpha.kind, 1);
        FrameCompany company(&reader, 10, (dir / "frame0000.png").c_str(), alpha, one);
        lastOpened.clear();
        ImgBuffer* frame = company.ReadFrame(request);
        EXPECT_EQ(lastOpened, c.opened) << c.alphaName;
        frame->Release();
    }
}

TEST_F(ShotDiskCacheTest, FrameNumberTextsAddTheCurrentShotsOffset) {
    for (int offset : {0, 1}) {
        prefs->SetInt(offset, 16);
        // The text functions are static and use a stored offset, so it has to be refreshed after
        // each change of the preference.
        scene->CacheFrameNumberOffset(s);
        EXPECT_EQ(std::string(ShotCache::FrameNumberText(16).CStr()), std::to_string(16 + offset));
        EXPECT_EQ(ShotCache::ParseFrameNumberText(std::to_string(16 + offset).c_str()), 16);
        // Leading space, plus sign and trailing words are passed over: with offset 1 the result is
        // 17 - 1 = 16.
        EXPECT_EQ(ShotCache::ParseFrameNumberText(" +17 frames"), 17 - offset);
        EXPECT_EQ(ShotCache::ParseFrameNumberText("-3"), -3 - offset);
        // Text without a number counts as 0, from which the offset is still taken.
        EXPECT_EQ(ShotCache::ParseFrameNumberText("none"), -offset);
    }
    prefs->SetInt(0, 16);
    // The stored offset outlives this scene, so it goes back to 0 for later tests.
    scene->CacheFrameNumberOffset(s);
}

}  // namespace
