/*
 * Checks the application scene object QuaI from its start values through preferences, file name,
 * keyed values and the undo menu to its role as current scene. A QuaI reads the preference store
 * while it is being built, so a test changes the store first and constructs the object afterwards.
 * BareScene shows what the base class gives without QuaI, and FakeWindowState records what the
 * tool settings write. The undo preferences and the current scene are set through free functions
 * that receive addresses of stack objects, so the tests set them back to nullptr before those
 * objects go out of scope.
 */
#include "scene/quai.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/undo.h"
#include "platform/uihost.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "tests/support/prefsfixture.h"

namespace {

// A scene object without application state.
class BareScene : public QuaScene {
public:
    QuaScene* GetScene() override { return this; }
    const QuaScene* GetSceneConst() const override { return this; }
};

TEST(QuaI, StartsWithTheDefaults) {
    QuaI app;
    int shot = 9, object = 9;
    app.GetActiveShot(shot);
    app.GetActiveObject(object);
    EXPECT_EQ(shot, 0);
    EXPECT_EQ(object, 0);
    EXPECT_EQ(app.currentFrame, 0);
    // The three values are joined with OR, so the result is 0 only if each of them is 0.
    EXPECT_EQ(app.playFirst | app.playLast | app.assistantActing, 0);
    EXPECT_EQ(app.mainWindow, nullptr);
    EXPECT_EQ(app.owner, nullptr);
    EXPECT_EQ(app.GetFileName(), nullptr);
    EXPECT_EQ(app.IsModified(), 0);
    EXPECT_EQ(app.currentCns, -1);
    EXPECT_TRUE(app.shotCaches.empty());

    // Every accessor face reaches the same object.
    QuaScene* self = &app;
    // Each cast picks a different base of the same object, and the virtual call must lead back to
    // the one QuaScene. Comparing with self rather than &app keeps both sides the same pointer
    // type.
    EXPECT_EQ(static_cast<SceneAccess&>(app).GetScene(), self);
    EXPECT_EQ(static_cast<ShotAccess&>(app).GetScene(), self);
    EXPECT_EQ(static_cast<RotoAccess&>(app).GetSceneConst(), self);
    EXPECT_EQ(static_cast<NoteAccess&>(app).GetScene(), self);

    // Without application state there is no active shot or object, which the base class reports as
    // -1, while a fresh QuaI reports index 0. The variables hold 0 from the checks above, so the
    // -1 must have been written by these calls.
    BareScene bare;
    bare.GetActiveShot(shot);
    bare.GetActiveObject(object);
    EXPECT_EQ(shot, -1);
    EXPECT_EQ(object, -1);
    EXPECT_EQ(bare.GetFileName(), nullptr);
}

// The settings follow the preference store when the application object is built.
class QuaIStorePrefsTest : public prefsfixture::PrefsTest {
protected:
    // The base fixture goes first because it provides prefs. The defaults are then copied into the
    // user's preferences between BeginChange and EndChange, so each test starts from a store whose
    // values equal the defaults.
    void SetUp() override {
        PrefsTest::SetUp();
        Prefs::SetDefaults();
        Prefs::BeginChange();
        EXPECT_EQ(prefs->UpdateFromBuiltIn(), 1);  // the user's preferences start as the defaults
        prefs->EndChange("Defaults");
    }
};

TEST_F(QuaIStorePrefsTest, SettingsComeFromThePreferences) {
    {
        // At the store's defaults the application object starts as its own defaults say.
        QuaI app;
        // 12673775 is 0xC162EF and has none of the bits ORed to it here, so each of them has to
        // come from a setting.
        EXPECT_EQ(app.optionFlags, 12673775 | 0x800 | 0x8000 | 0x100010);
        // One set bit of the mask is enough: 0x800 is on and 0x100 is off, and the combined test
        // is still true.
        EXPECT_TRUE(app.TestFlags(0x800 | 0x100));
        EXPECT_FALSE(app.TestFlags(0x100));
        EXPECT_EQ(app.burnTargets, 15);
        EXPECT_EQ(app.trackerAppearance, 4106);
        EXPECT_EQ(app.greenScreenAlpha, 0.5);
        EXPECT_EQ(app.rotationSnap, 10.0);
        QuaIPrefs fromStore = QuaIPrefsFromStore(), builtIn;
        // Built from explicit default preferences instead of the store. Equal flags show that the
        // store's defaults and those of QuaIPrefs agree.
        QuaI same({}, builtIn);
        EXPECT_EQ(same.optionFlags, app.optionFlags);
        // The two arrays are compared index by index, so a field added to one must be added to the
        // other at the same position. The index printed on failure is the position in both lists.
        const int read[] = {fromStore.manyFloatingWindows,
                            fromStore.oglCamView,
                            fromStore.oglCam3D,
                            fromStore.swRender,
                            fromStore.burnwhat,
                            fromStore.defaultWAM,
                            fromStore.srchSolved,
                            fromStore.keyAllPoints,
                            fromStore.groupColor,
                            fromStore.showPath,
                            fromStore.showseedkeys,
                            fromStore.objectcolorpath,
                            fromStore.tbarBkgInit,
                            fromStore.autogen,
                            fromStore.autosmooth,
                            fromStore.showViewportSpacing};
        const int defaults[] = {builtIn.manyFloatingWindows,
                                builtIn.oglCamView,
                                builtIn.oglCam3D,
                                builtIn.swRender,
                                builtIn.burnwhat,
                                builtIn.defaultWAM,
                                builtIn.srchSolved,
                                builtIn.keyAllPoints,
                                builtIn.groupColor,
                                builtIn.showPath,
                                builtIn.showseedkeys,
                                builtIn.objectcolorpath,
                                builtIn.tbarBkgInit,
                                builtIn.autogen,
                                builtIn.autosmooth,
                                builtIn.showViewportSpacing};
        for (size_t i = 0; i < std::size(read); ++i) EXPECT_EQ(read[i], defaults[i]) << i;
    }

    // The setters take the value first and the preference number second: SetInt(0, 45) stores 0
    // under number 45.
    Prefs::BeginChange();
    prefs->SetInt(0, 45);        // shadowena
    prefs->SetInt(1, 76);        // showtrails
    prefs->SetInt(0, 32);        // prefetchEna
    prefs->SetInt(2097152, 72);  // showSolid: cartoon wireframe
    prefs->SetInt(0, 478);       // burnCamera
    prefs->SetInt(0, 481);       // burnSaveSeq
    prefs->SetInt(1, 66);
    prefs->SetInt(1, 63);
    prefs->SetInt(77, 77);
    prefs->SetInt(0, 73);  // autogen
    prefs->SetDouble(0.25, 490);
    prefs->SetDouble(15.0, 515);
    prefs->EndChange("Test values");
    QuaI app;
    // 2097152 is 0x200000, so the showSolid value appears unchanged as a flag bit and replaces the
    // default 0x100010. With shadowena at 0, the 0x800 bit is gone too.
    EXPECT_EQ(app.optionFlags, 12673775 | 0x100 | 0x200000);
    EXPECT_FALSE(app.TestFlags(0x800));
    // The default 15 is 1 + 2 + 4 + 8; the two burn preferences set to 0 take away 4 and 8 and
    // leave 3.
    EXPECT_EQ(app.burnTargets, 3);
    EXPECT_EQ(app.manyFloatingWindows, 1);
    EXPECT_EQ(app.startOglCamView, 0);
    EXPECT_EQ(app.startOgl3D, 1);
    EXPECT_EQ(app.trackerAppearance, 77);
    EXPECT_EQ(app.keyAutogenerate, 0);
    EXPECT_EQ(app.greenScreenAlpha, 0.25);
    EXPECT_EQ(app.rotationSnap, 15.0);

    // Given values win over the store's.
    QuaIPrefs given;
    given.shadowena = 1;
    // The store still holds shadowena 0 at this point, so the 0x800 bit can only come from the
    // given preferences.
    EXPECT_TRUE(QuaI({}, given).TestFlags(0x800));
}

TEST(QuaI, SetFileNameTakesTheText) {
    QuaI app;
    StrBuf name;
    name.AssignC("/shots/a long scene file name.qvs");
    app.SetFileName(name);
    EXPECT_STREQ(app.GetFileName(), "/shots/a long scene file name.qvs");
    // The text is moved out of the caller's buffer, which is left empty. Passing that empty buffer
    // again clears the file name, and GetFileName then returns nullptr rather than an empty
    // string.
    EXPECT_EQ(name.Length(), 0);
    app.SetFileName(name);
    EXPECT_EQ(app.GetFileName(), nullptr);
}

TEST(QuaI, MakeKeyedPrepValue) {
    QuaI app;
    // The table has to exist before its row 0 can be made. Cell 4 then gets a double and cell 5 an
    // int, to compare how each type is converted.
    app.NewNodeTab(tables::kPrepSets);
    app.NewNodeTab(tables::kPrepSets, 0);
    app.SetD(2.5, tables::kPrepSets, 0, 4);
    app.SetI(7, tables::kPrepSets, 0, 5);

    // A return of 1 means the cell was turned into a key list. The old value becomes a single key
    // at frame 0, which then holds for every frame tried, negative ones included.
    EXPECT_EQ(app.MakeKeyedPrepValue(0, 4), 1);
    KeyChannel ch(1, &app, tables::kPrepSets, 0, 4);
    EXPECT_EQ(ch.GetKeyCount(), 1);
    EXPECT_EQ(ch.GetKeyFrame(0), 0);
    EXPECT_EQ(ch.GetKeyType(0), 1);
    for (int f : {-20, 0, 13, 900}) EXPECT_EQ(ch.EvalScalar(f), 2.5) << f;

    EXPECT_EQ(app.MakeKeyedPrepValue(0, 4), 0);  // already a list
    // The channel was built before the second call, so it reads the list again to prove that the
    // refused conversion added no key.
    ch.Reload();
    EXPECT_EQ(ch.GetKeyCount(), 1);
    EXPECT_EQ(ch.EvalScalar(3), 2.5);

    EXPECT_EQ(app.MakeKeyedPrepValue(0, 5), 1);  // not a double
    // The int 7 is not carried over: the new list evaluates to 0.0.
    EXPECT_EQ(KeyChannel(1, &app, tables::kPrepSets, 0, 5).EvalScalar(3), 0.0);
    EXPECT_EQ(app.MakeKeyedPrepValue(0, 9), 1);  // beyond the row: the row grows
    EXPECT_EQ(app.GetTypeAt(tables::kPrepSets, 0, 9), DT_LIS);

    EXPECT_EQ(app.MakeKeyedPrepValue(3, 4), 0);  // no such preparation set
    // The refused call must not create the missing row as a side effect, so the table still has
    // just row 0.
    EXPECT_EQ(app.Count(tables::kPrepSets), 1);
}

// Three accepted transactions, each setting one row of table 0.
void ThreeSteps(QuaI& app) {
    // Each pass is a transaction of its own and gives one undo entry, so three undo steps take
    // back exactly these three edits.
    for (int i = 0; i < 3; ++i) {
        app.Begin();
        app.SetI(i, tables::kSceneRecord, i);
        app.Accept("Step");
    }
}

TEST(QuaI, UndoCommandRunsTheMenuSteps) {
    QuaI app;
    app.NewNodeTab(tables::kSceneRecord);
    app.Accept("Table");
    ThreeSteps(app);
    for (int i = 0; i < 3; ++i) app.UndoStep();
    // Entry 0 of the table now stands for two steps. Three steps wait in the redo list, so running
    // that entry once leaves one.
    app.undoMenuSteps.Push(2);
    app.currentFrame = 17;

    app.UndoCommand(51450);  // redoes the first entry's steps
    EXPECT_EQ(app.redoList.Count(), 1);
    // 51500 and 51399 lie just outside the numbers of the undo and redo items and must do nothing.
    app.UndoCommand(51500);
    app.UndoCommand(51399);
    EXPECT_EQ(app.redoList.Count(), 1);
    app.UndoCommand(51400);
    EXPECT_EQ(app.redoList.Count(), 3);
    // The table has one entry, so item 2 (51452 - 51450) falls back to two steps, and the redo
    // list goes from 3 to 1.
    app.UndoCommand(51452);  // beyond the table: the item's own number of steps
    EXPECT_EQ(app.redoList.Count(), 1);
    EXPECT_EQ(app.currentFrame, 17);
}

TEST(QuaI, UndoCommandNeverLeavesABranchPointToRedo) {
    DefaultUndoPrefs prefs;
    prefs.undoBranching = 1;
    SetUndoPrefs(&prefs);
    {
        QuaI app;
        app.NewNodeTab(tables::kSceneRecord);
        app.Accept("Table");
        ThreeSteps(app);
        app.UndoStep();
        app.Begin();
        app.SetI(5, tables::kSceneRecord, 5);
        app.Accept("After");  // undo list: Table, Step, Step, branch point, After
        ASSERT_NE(dynamic_cast<BranchPoint*>(app.undoList.At(3)), nullptr);

        // The step table is empty, so item 1 means one step. It undoes After and leaves the branch
        // point last in the undo list.
        app.UndoCommand(51401);
        EXPECT_EQ(app.redoList.Count(), 1);
        app.UndoCommand(51401);  // undoes the branch point, then redoes it
        EXPECT_EQ(app.redoList.Count(), 1);
        EXPECT_EQ(app.undoList.Count(), 4);
        EXPECT_NE(dynamic_cast<BranchPoint*>(app.undoList.Last()), nullptr);
        EXPECT_EQ(dynamic_cast<BranchPoint*>(app.redoList.First()), nullptr);
    }
    // prefs lives on this function's stack, so it is detached before the function returns. The
    // inner block has already destroyed the app that worked with it.
    SetUndoPrefs(nullptr);
}

// Keeps every write in call order together with its type, so a comparison catches a wrong order
// and an int written as a double as well as a wrong value.
class FakeWindowState : public WindowStateRef {
public:
    struct Entry {
        std::string name;
        bool isDouble;
        double value;
        bool operator==(const Entry&) const = default;
    };
    // An int fits exactly in a double, so one value field serves both setters without rounding.
    void SetInt(const char* name, int value) override { entries.push_back({name, false, double(value)}); }
    void SetDouble(const char* name, double value) override { entries.push_back({name, true, value}); }
    std::vector<Entry> entries;
};

TEST(QuaI, StoreToolSettingsWritesEveryDefaultByName) {
    FakeWindowState entry;
    QuaI::StoreToolSettings(entry);
    const std::vector<FakeWindowState::Entry> expected = {
        {"g.spn_size", true, 0.02},      {"g.spn_density", true, -0.7},     {"g.spn_sharp", true, 0.75},
        {"g.fuzrad", true, 40},          {"g.fuzstr", true, 100},           {"g.fuzflow", true, 1},
        {"g.relaxkernel", false, 1},     {"g.airbrush_thru", false, 0},     {"g.airbrush_updating", false, 0},
        {"g.smudge_softly", false, 0},   {"g.lockRelaxBoundary", false, 0}, {"g.soften_range", true, 10},
        {"g.meshAlignFlags", false, 1},  {"g.show_planar_rgb", false, 1},   {"g.jeoshow", false, 0},
        {"g.affect_all_wsz", false, 1},  {"g.gyro_affect", false, 2},       {"g.maintain_aspect", false, 1},
        {"g.dpx_do_compress", false, 1}, {"g.sgi_do_compress", false, 1},   {"g.tga_do_compress", false, 1},
        {"g.tif_do_compress", false, 1}, {"g.lidar_recenter", false, -1},   {"g.lidar_axismode", false, -1},
        {"g.lidar_colormode", false, 1},
    };
    EXPECT_EQ(entry.entries, expected);
}

TEST(QuaI, CurrentScene) {
    EXPECT_EQ(GetCurrentScene(), nullptr);
    {
        QuaI app;
        SetCurrentScene(&app);
        EXPECT_EQ(GetCurrentScene(), &app);
        // The main window's branching message is answered by the current scene's prompt.
        GetUIHost().Reset();
        SetCurrentScene(&app);
        // The question is only posted here; the message box appears when the host dispatches its
        // messages, and exactly one must be handled.
        app.AskBranching();
        EXPECT_EQ(GetUIHost().DispatchPostedMessages(), 1);
        ASSERT_EQ(GetUIHost().BoxCalls().size(), 1u);
        EXPECT_EQ(GetUIHost().BoxCalls()[0].caption, "Quarvelin");
        SetUndoPrefs(nullptr);  // forget the answer the prompt stored
        GetUIHost().Reset();
        // app is destroyed at the end of this block, so the current scene must stop pointing to it
        // first.
        SetCurrentScene(nullptr);
    }
    EXPECT_EQ(GetCurrentScene(), nullptr);
}

}  // namespace
