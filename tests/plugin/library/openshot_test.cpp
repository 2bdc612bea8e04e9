// Opening a shot of the library's fresh scene on an image source: what the shot takes from the
// source, the alpha and flags reported, and a source that yields nothing reverting it all.

#include <gtest/gtest.h>

#include <memory>

#include "image/bufferfactory.h"
#include "plugin/library/quarvelininstance.h"
#include "plugin/library/scenehandle.h"
#include "scene/quai.h"
#include "settings/startupvalues.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotframes.h"
#include "tests/support/prefsfixture.h"
#include "tests/support/quietcore.h"

namespace {

using QuarvelinLib::QuarvelinInstance;
using QuarvelinLib::SceneHandle;

// Reader with fixed answers, so a test chooses what OpenShot is told about size, rate, aspect and
// kind without a media file on disk. The path goes into the base class's own member, and the frame
// count stays 30 for every source.
struct Source : Reader {
    Source(const char* file, int w, int h, double rate, double aspect, char kind = 'm', bool frames = true,
           bool alpha = false)
        : w(w), h(h), rate(rate), aspect(aspect), kind(kind), frames(frames), alpha(alpha) {
        path.AssignC(file);
    }
    int Open(const char*) override { return 1; }
    int Width() override { return w; }
    int Height() override { return h; }
    double FrameRate() override { return rate; }
    double Aspect() override { return aspect; }
    int FrameCount() override { return 30; }
    char KindLetter() override { return kind; }
    // With frames off this gives null although the source has already reported its size, rate and
    // 30 frames; that mix is what the revert test needs.
    ImgBuffer* ReadFrame(int, const FrameReadSettings* settings) override {
        if (!frames) return nullptr;
        wantedMask = settings->wantMask;
        ImgBuffer* image = NewImgBuffer(w, h, 0, 0);
        // The mask is the only trace of alpha this reader gives, so alpha cases must set the
        // constructor's last argument.
        if (alpha) image->AllocMask(1);
        return image;
    }
    int w, h;
    double rate, aspect;
    char kind;
    bool frames, alpha;
    int wantedMask = -1;
};

struct OpenShotTest : UserFolderTest {
    void SetUp() override {
        UserFolderTest::SetUp();
        // The preset store exists before the preferences are made, and TearDown destroys them in
        // the opposite order. The defaults matter to the tests: a source with rate 0 is expected
        // to get 24 from them.
        prefsfixture::CreateStandardPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        InstallShotFrameSources();
        // The reader pool is shared by all tests in the process, so it is emptied on both sides of
        // a test to keep one test's sources out of the next.
        ReaderPool::Get().Clear();
        instance = std::make_shared<QuarvelinInstance>(std::make_shared<QuietCoreServices>());
        handle = SceneHandle::Open(instance, {});
    }
    void TearDown() override {
        // The handle was opened on the instance, so it goes first, while the scene's preferences
        // and preset store still exist.
        handle.reset();
        instance.reset();
        ReaderPool::Get().Clear();
        DestroyGlobalPrefs();
        DestroyPresetStore();
        UserFolderTest::TearDown();
    }
    // Looks the shot up again through the active object on each call, so a test does not hold an
    // index across OpenShot.
    int Shot() { return handle->App()->GetShot(handle->ActiveObject()); }

    std::shared_ptr<QuarvelinInstance> instance;
    std::unique_ptr<SceneHandle> handle;
};

TEST_F(OpenShotTest, TheShotTakesItsLengthRateAndAspectFromTheSource) {
    const struct {
        int w, h;
        double rate, aspect, wantRate, wantAspect;
    } cases[] = {
        {1920, 1080, 25, 16.0 / 9.0, 25, 16.0 / 9.0},
        {1440, 1080, 30, 4.0 / 3.0, 30, 16.0 / 9.0},  // whatever it reports
        {720, 576, 25, 1.25, 25, 4.0 / 3.0},
        {640, 480, 0, 4.0 / 3.0, 24, 4.0 / 3.0},  // no rate: the default rate preference
    };
    // The rows run on one scene, so each open must replace what the previous one left. The size
    // can outrank the reported aspect: 1440x1080 reports 4:3 but must give 16:9, and 720x576
    // reports 1.25 but must give 4:3.
    for (const auto& c : cases) {
        // Starting from 9, a value OpenShot never writes, proves that both flags are set and not
        // just left at zero.
        uint8_t flags[2] = {9, 9};
        // OpenShot takes ownership through the unique_ptr, so the raw pointer is not to be used
        // after the call.
        auto* source = new Source("/clips/a.mov", c.w, c.h, c.rate, c.aspect);
        ASSERT_TRUE(handle->OpenShot(std::unique_ptr<Reader>(source), 1, flags)) << c.w;
        QuaI& app = *handle->App();
        const int s = Shot();
        EXPECT_EQ(app.GetSourceFrameCount(s), 30);
        // Frames count from zero, so 30 frames end at 29.
        EXPECT_EQ(app.GetEndFrame(s), 29);
        EXPECT_DOUBLE_EQ(app.GetFrameRate(s), c.wantRate) << c.w;
        EXPECT_DOUBLE_EQ(app.GetSourceAspect(s), c.wantAspect) << c.w;
        EXPECT_EQ(flags[0], 0);
        EXPECT_EQ(flags[1], 1);
        EXPECT_EQ(PrefRead1f.load(), 1);
        EXPECT_EQ(GetPrefs().GetInt(70), 1);
        EXPECT_EQ(GetPrefs().GetInt(485), 0);
        EXPECT_EQ(app.GetFileName(), nullptr);
        StrBuf undo;
        ASSERT_TRUE(app.UndoItemName(undo, 0));
        EXPECT_STREQ(undo.CStr(), "open shot");
    }
}

TEST_F(OpenShotTest, APlaceholderSourceKeepsTheShotsLengthAndAlphaIsReported) {
    QuaI& app = *handle->App();
    const int fresh = app.GetSourceFrameCount(Shot());  // the new scene's shot, as OpenShot makes it
    // If the fresh shot happened to have 30 frames, the checks below could not tell a kept count
    // from the source's.
    ASSERT_NE(fresh, 30);
    uint8_t flags[2] = {0, 0};
    // The kind letter '0' is what marks the placeholder here; the last argument gives its frames a
    // mask, which must come back as flags[0] = 1.
    auto* source = new Source("empty_shot_1920_1080_1.77778_48_24", 1920, 1080, 24, 16.0 / 9.0, '0', true, true);
    ASSERT_TRUE(handle->OpenShot(std::unique_ptr<Reader>(source), 0, flags));
    // Not the source's 30 frames: a placeholder keeps the shot's own count.
    EXPECT_EQ(app.GetSourceFrameCount(Shot()), fresh);
    EXPECT_EQ(app.GetEndFrame(Shot()), fresh - 1);
    EXPECT_EQ(flags[0], 1);
}

TEST_F(OpenShotTest, ASourceWithoutFramesRevertsEveryShotChange) {
    QuaI& app = *handle->App();
    uint8_t flags[2] = {7, 7};
    const int before = app.GetSourceFrameCount(Shot());
    const double rate = app.GetFrameRate(Shot());
    // The source still reports 50 frames a second and 30 frames; only reading a frame fails, so
    // these values must not stay in the shot.
    auto* source = new Source("/clips/broken.mov", 1920, 1080, 50, 16.0 / 9.0, 'm', false);
    EXPECT_FALSE(handle->OpenShot(std::unique_ptr<Reader>(source), 0, flags));
    EXPECT_EQ(app.GetSourceFrameCount(Shot()), before);
    EXPECT_EQ(app.GetFrameRate(Shot()), rate);
    EXPECT_EQ(flags[0], 7);  // untouched on failure
    // The preference changes stay.
    EXPECT_EQ(GetPrefs().GetInt(485), 0);

    // A source without a path is consumed too (the pool would delete it at once).
    EXPECT_TRUE(handle->OpenShot(std::make_unique<Source>("", 320, 240, 24, 4.0 / 3.0), 0, flags));
    // The shot must then have an empty image name, not the path of the source that failed before
    // it.
    StrBuf name;
    app.GetImageFileName(name, Shot());
    EXPECT_STREQ(name.CStr(), "");
}

}  // namespace
