/*
 * Runs the functions that reach a shot's frame cache by scene and shot number, and checks their
 * answers against the cache object in scene->shotCaches. Each test starts from a scene rebuilt
 * with the real frame sources, an empty reader pool and raw caching off. Frames enter the cache
 * through GetFrameImage and leave it through an explicit drop or through ValidateShot. The last
 * test takes the cache away, so that each function has to answer without one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/framemembudget.h"
#include "image/imgbuffer.h"
#include "scene/shotseams.h"
#include "settings/startupvalues.h"
#include "shot/sources/fetchaheadcache.h"
#include "shot/sources/framecacheaccess.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace {

struct FrameCacheAccessTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        FrameMemBudget::Init();
        // The preference is global to the process, so its value is kept here and put back in
        // TearDown.
        savedRaw = PrefRawCache.load();
        PrefRawCache.store(0);
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        scene->SetEndFrame(s, 9);
        scene->RebuildShotCaches();
    }
    void TearDown() override {
        // The scene goes first: readers it releases can land in the pool, which is cleared
        // afterwards.
        scene.reset();
        SetShotSeams(nullptr);
        SetShotCacheSeams(nullptr);
        ReaderPool::Get().Clear();
        PrefRawCache.store(savedRaw);
        ShotTest::TearDown();
    }
    void Read(int f) {
        ImgBuffer* image = GetFrameImage(*scene, s, f);
        ASSERT_NE(image, nullptr);
        // Gives back only the caller's reference; the cache holds its own, so the frame stays
        // cached.
        image->Release();
    }
    int savedRaw = 0;
};

// Shot caches without a frame cache.
struct NoFrameCache : ShotCacheSeams {
    FrameCompany* MakeFrameCompany(Reader*, int, const char*, const AlphaSeq&) override { return nullptr; }
};

TEST_F(FrameCacheAccessTest, FramesReadThroughTheShotAreCachedAndReported) {
    ASSERT_NE(scene->shotCaches[0]->frames, nullptr);
    EXPECT_TRUE(HasFrameCache(*scene, s));
    EXPECT_EQ(IsFrameCached(*scene, s, 2), 0);
    EXPECT_TRUE(TakeReadAheadChanged(*scene, s));  // the first question after construction
    EXPECT_FALSE(TakeReadAheadChanged(*scene, s));
    Read(2);
    EXPECT_EQ(IsFrameCached(*scene, s, 2), 1);
    // Asking cleared the mark above, and the newly cached frame sets it again.
    EXPECT_TRUE(TakeReadAheadChanged(*scene, s));
    std::vector<uint8_t> presence;
    GetCachedFrameFlags(*scene, s, presence);
    // Frame 2 is the highest one cached, so the flags cover frames 0 to 2.
    ASSERT_EQ(presence.size(), 3u);
    EXPECT_EQ(presence[2], 1);
    EXPECT_EQ(PrefetchFrameLow(*scene, s, 2), 1);
    DropCachedFrame(*scene, s, 2);
    EXPECT_EQ(IsFrameCached(*scene, s, 2), 0);

    SetFrameCacheMaxFrames(*scene, s, 5);
    EXPECT_EQ(GetFrameCacheMaxFrames(*scene, s), 5);
    SetRawFrameReuse(*scene, s, 1);
    EXPECT_EQ(IsRawFrameReuse(*scene, s), 1);
    SetRawFrameReuse(*scene, s, 0);
    FlushReadAhead(*scene, s);
    DropIdleRequests(*scene, s);
}

TEST_F(FrameCacheAccessTest, ImageSizeComesFromTheFirstFrame) {
    namespace fs = std::filesystem;
    const TempFolder temp("qv_framesize");
    const fs::path file = temp / "shot.mov";
    std::ofstream(file) << "x";
    // The file holds just an x; the shot gets this reader because it waits in the pool under the
    // same path.
    ReaderPool::Get().Put(new FakeReader(file.c_str()));
    scene->SetImageFileName(s, file.c_str());
    scene->RecreateShotCache(s);
    int w = 0, h = 0;
    GetImageSize(*scene, s, w, h);
    EXPECT_EQ(w, 640);  // read to learn the size, not the 1920 x 1080 fallback
    EXPECT_EQ(h, 480);
    // The frame read for its size stays in the cache.
    EXPECT_EQ(scene->shotCaches[0]->frames->CachedCount(), 1);
    // Ends the shot's use of the file before the temporary folder is removed at the end of the
    // test.
    scene.reset();
}

TEST_F(FrameCacheAccessTest, RevalidateDropsFramesOutsideTheRangeAndStaleOnes) {
    for (int f = 0; f < 6; ++f) Read(f);
    // Frames 0 to 3 remain in the shot, hence a length of 4.
    scene->SetEndFrame(s, 3);
    EXPECT_EQ(ValidateShot(*scene, s), 2);  // 4 and 5
    EXPECT_EQ(scene->shotCaches[0]->frames->ShotLength(), 4);
    scene->SetBlur(s, 2.0);
    EXPECT_EQ(ValidateShot(*scene, s), 4);  // every frame's settings changed
    EXPECT_EQ(scene->shotCaches[0]->frames->CachedCount(), 0);
}

TEST_F(FrameCacheAccessTest, WithoutAFrameCacheOrAShotEverythingAnswersZero) {
    NoFrameCache none;
    SetShotCacheSeams(&none);
    // The cache made in SetUp already has frames, so it must be built again under the new seams.
    scene->RecreateShotCache(s);
    ASSERT_EQ(scene->shotCaches[0]->frames, nullptr);
    EXPECT_FALSE(HasFrameCache(*scene, s));
    EXPECT_FALSE(HasFrameCache(*scene, 7));
    EXPECT_EQ(IsFrameCached(*scene, s, 0), 0);
    EXPECT_EQ(IsRawFrameReuse(*scene, s), 0);
    EXPECT_EQ(PrefetchFrameLow(*scene, s, 0), 0);
    ImgBuffer* blank = GetFrameImage(*scene, s, 0);
    EXPECT_EQ(blank->Width(), 1920);
    blank->Release();

    // Starts filled, so that an untouched vector would fail the check for an empty one.
    std::vector<uint8_t> presence{1, 2, 3};
    EXPECT_EQ(ValidateShot(*scene, 7), 0);
    GetCachedFrameFlags(*scene, 7, presence);
    EXPECT_TRUE(presence.empty());
    EXPECT_EQ(ValidateShot(*scene, -1), 0);
}

}  // namespace
