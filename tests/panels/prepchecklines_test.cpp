// The preprocessor's checklines: their undo unit and the view checkline users read them through.

#include "panels/prepchecklines.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/framemembudget.h"
#include "panels/prepui.h"
#include "scene/shotseams.h"
#include "scene/thingclasses.h"
#include "settings/startupvalues.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "tests/support/objectscene.h"

namespace {

// Checks the preprocessor's global checkline list in two roles: as the state an undo unit saves
// and restores, and as one of two places a PrepChecklineSource reads from. The source uses this
// list only while the scene's current preprocessor is open on the camera's own shot, and otherwise
// reads the camera's checklines. SetState overwrites the shared list, so the fixture fills it
// before each test and empties it afterwards.
void SetState(int lineCount, int d0, int d1, int selection) {
    PrepChecklineList& list = PrepChecklines();
    list.lines.Clear();
    for (int i = 0; i < lineCount; ++i)
        list.lines.Push(PrepCheckline{{0.1 * i, -0.2 * i}, {0.5 + i, 0.25 - i}, 0x100 + i});
    list.drawState[0] = d0;
    list.drawState[1] = d1;
    list.selection = selection;
}

void ExpectSame(const PrepChecklineList& a, const PrepChecklineList& b) {
    EXPECT_EQ(a.drawState[0], b.drawState[0]);
    EXPECT_EQ(a.drawState[1], b.drawState[1]);
    EXPECT_EQ(a.selection, b.selection);
    // A differing count leaves the function here, before the loop could ask the shorter list for a
    // line it doesn't have.
    ASSERT_EQ(a.lines.Count(), b.lines.Count());
    for (int i = 0; i < a.lines.Count(); ++i) {
        const PrepCheckline &x = *a.lines.At(i), &y = *b.lines.At(i);
        EXPECT_EQ(x.a[0], y.a[0]);
        EXPECT_EQ(x.a[1], y.a[1]);
        EXPECT_EQ(x.b[0], y.b[0]);
        EXPECT_EQ(x.b[1], y.b[1]);
        EXPECT_EQ(x.type, y.type);
    }
}

// Gives the camera two checklines and the preprocessor's list three, so the count alone tells
// which of them a source reads.
struct PrepChecklineTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        scene.NewScene(cam);
        shot = scene.GetShot(cam);
        scene.SuspendUndo();
        other = NewCamera();
        const int k = scene.AddCheckline(cam);
        const double a[2] = {-0.5, 0.25}, b[2] = {0.75, -0.125};
        scene.SetChecklineEnd(cam, k, 0, a);
        scene.SetChecklineEnd(cam, k, 1, b);
        scene.SetChecklineType(cam, k, 0x201);
        scene.AddCheckline(cam);
        scene.ResumeUndo();
        SetState(3, 11, 12, -1);
        // Shots on the empty frame source, 1920 x 1080.
        FrameMemBudget::Init();
        // The preference is global, so its value is kept here and put back in TearDown.
        savedRaw = PrefRawCache.load();
        PrefRawCache.store(0);
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        scene.RebuildShotCaches();
    }
    void TearDown() override {
        // The pointer refers to a PrepUI that was local to the test body and no longer exists, so
        // it is cleared before the rest of the teardown.
        scene.currentPrep = nullptr;
        SetState(0, 0, 0, -1);
        scene.ClearShotCaches();
        SetShotSeams(nullptr);
        SetShotCacheSeams(nullptr);
        ReaderPool::Get().Clear();
        PrefRawCache.store(savedRaw);
        ObjectSceneTest::TearDown();
    }
    int cam = -1, other = -1, shot = -1;
    int savedRaw = 0;
};

TEST_F(PrepChecklineTest, UndoAndRedoBringBackExactlyEachState) {
    SetState(2, 3, 4, 6);
    // A real copy, since SetState changes the global list in place.
    const PrepChecklineList before = PrepChecklines();
    PrepCheckUndo unit;
    StrBuf name;
    unit.GetName(name);
    EXPECT_STREQ(name.CStr(), "Prep Checkline");
    // The unit copies the list when it is constructed, but the state after the edit is not known
    // yet; this marker says so until the first Undo.
    EXPECT_EQ(unit.after.drawState[0], PrepCheckUndo::kNotTaken);
    // Each line counts 40 bytes: four doubles make 32, and the type with its padding 8. Two lines
    // give 136 in all, and 336 once Undo has added the five edited ones.
    EXPECT_EQ(unit.MemSize(), 2 * 40 + 56);

    // The edit: more lines, another selection and drawing state.
    SetState(5, 7, 8, 17);
    PrepChecklines().lines.At(4)->b[1] = 0.875;
    const PrepChecklineList edited = PrepChecklines();

    unit.Undo();
    ExpectSame(PrepChecklines(), before);
    EXPECT_EQ(unit.MemSize(), (2 + 5) * 40 + 56);
    unit.Redo();
    ExpectSame(PrepChecklines(), edited);
    // The after copy is taken once; a later undo still goes back to the same before state.
    SetState(1, 0, 0, -1);
    unit.Undo();
    ExpectSame(PrepChecklines(), before);
    unit.Redo();
    ExpectSame(PrepChecklines(), edited);
}

TEST_F(PrepChecklineTest, WithoutThePreprocessorTheCamerasChecklinesAreRead) {
    PrepChecklineSource source(scene, cam);
    EXPECT_FALSE(source.UsesPreprocessor());
    EXPECT_EQ(source.Count(), 2);
    // Starts with values no checkline has, so the results must have been written by the call.
    double p[2] = {9, 9};
    EXPECT_EQ(source.Point(0, 1, p), 1);
    EXPECT_EQ(p[0], 0.75);
    EXPECT_EQ(p[1], -0.125);
    source.Point(0, 0, p);
    EXPECT_EQ(p[0], -0.5);
    EXPECT_EQ(source.Type(0), 0x201);

    int line = 0, end = 0;
    source.Selection(line, end);
    EXPECT_EQ(line, -1);
    EXPECT_EQ(end, -1);
    // The thing names camera, line and end, and the selection is reported only when the camera
    // matches the source's.
    ChecklineThing own(&scene, cam, 1, 1);
    scene.SetCurrentThing(&own);
    source.Selection(line, end);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(end, 1);
    ChecklineThing foreign(&scene, other, 1, 0);
    scene.SetCurrentThing(&foreign);
    source.Selection(line, end);
    EXPECT_EQ(line, -1) << "another object's checkline";
    EXPECT_EQ(end, -1);

    // The preprocessor open on another shot changes nothing.
    PrepUI prep(scene, scene.GetShot(other));
    scene.currentPrep = &prep;
    EXPECT_FALSE(PrepChecklineSource(scene, cam).UsesPreprocessor());
}

TEST_F(PrepChecklineTest, WithThePreprocessorOpenItsChecklinesAreMappedAndDecoded) {
    PrepUI prep(scene, shot);
    scene.currentPrep = &prep;
    PrepChecklineSource source(scene, cam);
    ASSERT_TRUE(source.UsesPreprocessor());
    EXPECT_EQ(source.Count(), 3);
    EXPECT_EQ(source.Type(2), 0x102);
    // A neutral preparation maps source points onto themselves.
    double p[2];
    ASSERT_EQ(source.Point(2, 1, p), 1);
    EXPECT_NEAR(p[0], 2.5, 1e-12);
    EXPECT_NEAR(p[1], -1.75, 1e-12);
    ASSERT_EQ(source.Point(1, 0, p), 1);
    EXPECT_NEAR(p[0], 0.1, 1e-12);
    EXPECT_NEAR(p[1], -0.2, 1e-12);
    EXPECT_EQ(source.Point(3, 0, p), 0) << "a line the list does not have";
    EXPECT_EQ(p[0], 0.0);

    // 10% padding on the left of 1920 pixels: the source's left edge lies 192 pixels into the
    // 2112 of the padded frame, whose working aspect 16:9 makes it 1188 rows high.
    const double padding[4] = {0.1, 0, 0, 0};
    scene.SetPadding(shot, padding);
    // In these coordinates -1 is the left edge and 1 the right. The edge at pixel 192 of 2112
    // therefore lands at about -0.818, and the height 0.5 shrinks by 1080 / 1188 to about 0.4545.
    PrepChecklines().lines.At(0)->a[0] = -1.0;
    PrepChecklines().lines.At(0)->a[1] = 0.5;
    PrepChecklineSource padded(scene, cam);
    ASSERT_EQ(padded.Point(0, 0, p), 1);
    EXPECT_NEAR(p[0], 2.0 * 192 / 2112 - 1, 1e-12);
    EXPECT_NEAR(p[1], 0.5 * 1080 / 1188, 1e-12);

    struct Case {
        int code, line, end;
    };
    const Case cases[] = {{-1, -1, -1}, {9, 2, 0}, {4, 1, -1}, {6, 1, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        // The source was built before this change, so it must read the selection at each call.
        PrepChecklines().selection = c.code;
        int line = 7, end = 7;
        source.Selection(line, end);
        EXPECT_EQ(line, c.line) << c.code;
        EXPECT_EQ(end, c.end) << c.code;
    }
}

}  // namespace
