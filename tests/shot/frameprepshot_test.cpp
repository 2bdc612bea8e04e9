// A shot's frames through the preparation chain: the library face's full preparation, the
// frame cache's owned frames and the shot cache's second stage on borrowed cached frames.

#include "shot/prep/frameprep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/bufferfactory.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"
#include "tests/support/fakereader.h"
#include "tests/support/prepimages.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using namespace prepimages;

namespace {

std::array<double, 3> Pattern(int x, int y) { return {(x % 16) / 15.0, (y % 8) / 7.0, ((x + y) % 5) / 4.0}; }

// 8-bit frames of 32 x 16 in the pattern, a new image per read.
struct PatternFrames : FakeReader {
    using FakeReader::FakeReader;
    int Width() override { return 32; }
    int Height() override { return 16; }
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override { return Make(0, 32, 16, Pattern); }
};

struct FramePrepShotTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        savedRaw = PrefRawCache.load();
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        const fs::path p = dir / "frame.png";
        std::ofstream(p) << "x";
        ReaderPool::Get().Put(new PatternFrames(p.c_str()));
        scene->SetImageFileName(s, p.c_str());
        scene->SetEndFrame(s, 3);
    }
    void TearDown() override {
        scene.reset();
        SetShotSeams(nullptr);
        ReaderPool::Get().Clear();
        PrefRawCache.store(savedRaw);
        ShotTest::TearDown();
    }
    int savedRaw = 0;
    TempFolder temp{"qv_frameprep"};
    fs::path dir = temp.Path();
};

// Every pixel inverted against the pattern.
void ExpectInverted(ImgBuffer* frame, const char* what) {
    ASSERT_EQ(frame->Width(), 32) << what;
    ASSERT_EQ(frame->Height(), 16) << what;
    Img plain(Make(0, 32, 16, Pattern));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const auto a = Pixel(frame, x, y), b = Pixel(plain.get(), x, y);
            for (int k = 0; k < 3; ++k) ASSERT_EQ(a[k], 255 - b[k]) << what << " at " << x << ", " << y;
        }
}

TEST_F(FramePrepShotTest, ShotImagePreparedInFull) {
    EXPECT_EQ(PrepareShotImage(*scene, s, 0, nullptr), nullptr);
    scene->SetI(1, tables::kShots, s, 27);  // invert
    Img out(PrepareShotImage(*scene, s, 0, Make(0, 32, 16, Pattern)));
    ExpectInverted(out.get(), "shot image");

    scene->SetI(4, tables::kShots, s, 6);  // the odd field alone
    Img field(PrepareShotImage(*scene, s, 0, Make(0, 32, 16, Pattern)));
    ASSERT_EQ(field->Height(), 16);
    ASSERT_NE(field->Source(), nullptr);
    EXPECT_EQ(field->Source()->Height(), 8);
    Img plain(Make(0, 32, 16, Pattern));
    EXPECT_EQ(Pixel(field.get(), 5, 0)[1], 255 - Pixel(plain.get(), 5, 1)[1]);
}

TEST_F(FramePrepShotTest, CachedFramesAreDeliveredPrepared) {
    scene->SetI(1, tables::kShots, s, 27);
    for (int raw : {0, 1}) {
        // With raw caching the cache keeps the frame as read and the second stage prepares it
        // borrowed on every delivery: a write into the cached frame would undo the inversion
        // on the next one.
        PrefRawCache.store(raw);
        scene->RebuildShotCaches();
        for (int fetch = 0; fetch < 3; ++fetch) {
            Img frame(GetFrameImage(*scene, s, 1));
            ExpectInverted(frame.get(), raw ? "raw cache" : "prepared cache");
        }
    }
}

}  // namespace
