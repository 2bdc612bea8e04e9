// The post-load upgrades: records cut to the attribute counts of older versions are brought to
// today's layout (types, values, change counts), old forms are converted, a current scene and a
// re-saved upgraded scene run no counted step, and damaged old records pass without harm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

#include "base/xform34.h"
#include "platform/uihost.h"
#include "scene/axes.h"
#include "scene/keychannel.h"
#include "scene/objectaccess.h"
#include "scene/objecttypes.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/scenefile.h"
#include "settings/prefs.h"
#include "settings/startupvalues.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Every test starts from a new scene with one camera, row 0 of both the shots and the objects. The
// helpers make it look old by cutting rows short, then run the upgrades and count the steps that
// changed something.
struct UpgradeTest : ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        int cam = -1;
        scene.NewScene(cam);
    }
    // Cuts row `row` of the table to its first n attributes, without history.
    void Truncate(int table, int row, int n) {
        scene.SuspendUndo();
        const int count = scene.Count(table, row);
        // Removes the tail starting at index n: a row of 290 cut to 100 loses 190 attributes from
        // index 100 on. A row that is already short enough is left alone, so this never lengthens
        // one.
        if (count > n) scene.DeleteAt(count - n, table, row, n);
        scene.ResumeUndo();
    }
    // The scene record is itself one row of attributes, so it is addressed without a row index and
    // cannot go through Truncate.
    void TruncateRecord(int n) {
        scene.SuspendUndo();
        const int count = scene.Count(tables::kSceneRecord);
        if (count > n) scene.DeleteAt(count - n, tables::kSceneRecord, n);
        scene.ResumeUndo();
    }
    GenKey KeyAt(int t, int r, int a, int i) {
        GenKey k{};
        // The key is zeroed before the read, so bytes that the read does not fill compare as zero
        // and not as leftover memory.
        scene.GetRaw(&k, sizeof k, t, r, a, i);
        return k;
    }
    // Reads the default element kept in the list's header, which is separate from the stored keys
    // and exists even when the list has none.
    GenKey DefaultKey(int t, int r, int a) {
        GenKey k{};
        scene.GetListDefault(&k, sizeof k, t, r, a);
        return k;
    }
    int NewTracker() {
        int t = -1;
        scene.SuspendUndo();
        scene.Create(t, 0);
        scene.ResumeUndo();
        return t;
    }
    // The default version is today's, so steps that depend on the file's age stay out and those
    // judged by attribute counts and types remain. Tests of the age-dependent steps pass an older
    // number. Undo is suspended around the call, as the upgrades are not meant for the history.
    int Upgrade(double version = 2026.12) {
        scene.SuspendUndo();
        const int n = UpgradeLoadedScene(scene, version);
        scene.ResumeUndo();
        return n;
    }
};

// A scene with one of every record kind that this program makes.
void AddOneOfEach(QuaI& scene) {
    scene.SuspendUndo();
    int t = -1, obj = -1;
    scene.Create(t, 0);
    scene.CreateObject(obj, 1);
    scene.CreateLight();
    scene.AddHelper();
    // A curve is created on a flex, so the flex has to come first and its index is handed on.
    const int flex = scene.CreateFlex();
    scene.CreateCurve(flex);
    scene.ResumeUndo();
}

// Ties creation to the upgrades: if a record were made without an attribute that an upgrade adds,
// that upgrade would count a step here. Whoever adds an upgrade also has to extend the creation
// code.
TEST_F(UpgradeTest, CurrentSceneRunsNoCountedStep) {
    AddOneOfEach(scene);
    EXPECT_EQ(Upgrade(), 0);
}

// Old rows are upgraded, written and read into a second application. The count of 0 there shows
// that the file holds the upgraded layout in full, so a scene is not converted again each time it
// is opened.
TEST_F(UpgradeTest, UpgradedSceneSavedAndReadAgainRunsNoCountedStep) {
    AddOneOfEach(scene);
    for (auto [table, n] : {std::pair{1, 100}, {2, 36}, {3, 40}, {6, 6}, {5, 2}, {11, 13}, {12, 5}})
        Truncate(table, 0, n);
    // Keeping 13 attributes removes number 13, where the version is stored, so the record has to
    // be rebuilt along with the tables.
    TruncateRecord(13);
    EXPECT_GT(Upgrade(2004.0), 0);

    const std::filesystem::path path = dir / "upgraded.qvs";
    ASSERT_TRUE(WriteSceneFile(scene, path.c_str()).has_value());
    QuaI back;
    back.SuspendUndo();
    back.ResetTables();
    ASSERT_EQ(ReadSceneFile(back, path.c_str(), 0), 0);
    // The version comes from the file just read and not from the test. It is 2026.12 because the
    // first upgrade stamped the record before saving.
    EXPECT_EQ(UpgradeLoadedScene(back, StoredSceneVersion(back)), 0);
    EXPECT_DOUBLE_EQ(StoredSceneVersion(back), 2026.12);
}

// Small records cut at their gates: each gate that passes writes its attributes and counts one.
TEST_F(UpgradeTest, ShortSmallRecordsGetEveryLaterAttribute) {
    AddOneOfEach(scene);
    struct Case {
        int table, cut, changes;
        struct Want {
            int attr, type;
            double value;
        } want[4];
    };
    // A gate passes when the row has no more attributes than the gate's number. A light cut to 6
    // therefore passes all seven gates and counts 7, while one cut to 12 passes just 15 and 16 and
    // counts 2. In that second row attribute 0 lies below the cut, so it must still be the string
    // it was.
    const Case cases[] = {
        // lights: gates 6, 7, 8, 9, 11, 15, 16
        {6, 6, 7, {{6, DT_INT, 0}, {9, DT_INT, 0xFFFFFF}, {15, DT_RUID, 0}, {16, DT_INT, 1}}},
        {6, 12, 2, {{12, DT_LIS, 0}, {15, DT_RUID, 0}, {16, DT_INT, 1}, {0, DT_STR, 0}}},
        // helper points: gates 2 and 7
        {5, 2, 2, {{2, DT_RUID, 0}, {3, DT_NOD, 0}, {5, DT_INT, 1}, {7, DT_INT, 1}}},
        // flexes: gates 13, 15, 16, 19
        {11, 13, 4, {{13, DT_DBL, 0.0}, {14, DT_INT, 1}, {17, DT_INT, 8487555}, {19, DT_INT, 0}}},
        // curves: gates 5 and 16
        {12, 5, 2, {{5, DT_DBL, 3.0}, {6, DT_INT, 5}, {8, DT_DBL, 0.25}, {16, DT_RUID, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " cut to " << c.cut);
        // All cases share one scene. The second light case cuts a row that the first one has
        // already brought up to date.
        Truncate(c.table, 0, c.cut);
        EXPECT_EQ(Upgrade(), c.changes);
        for (const auto& w : c.want) {
            EXPECT_EQ(scene.GetTypeAt(c.table, 0, w.attr), w.type) << "attribute " << w.attr;
            // The value column is compared for integers and doubles alone. For lists, ids, tables
            // and strings the type is what counts, and the 0 in the table is a filler.
            if (w.type == DT_INT) {
                EXPECT_EQ(scene.GetI(c.table, 0, w.attr), int(w.value)) << "attribute " << w.attr;
            }
            if (w.type == DT_DBL) {
                EXPECT_EQ(scene.GetD(c.table, 0, w.attr), w.value) << "attribute " << w.attr;
            }
        }
        EXPECT_EQ(Upgrade(), 0) << "a second pass changes nothing";
    }
}

// The row starts as 23 plain integers, so the upgrade has to replace wrong types as well as add
// attributes: number 13 lies inside the old row and must end up as a list of vectors.
TEST_F(UpgradeTest, MeshOf23AttributesGetsEveryLaterStep) {
    scene.SuspendUndo();
    scene.NewNodeTab(tables::kMeshes, 0);
    for (int a = 0; a < 23; ++a) scene.SetI(0, tables::kMeshes, 0, a);
    scene.ResumeUndo();
    // Gates 23 to 79 (26 steps) and the missing attribute 31.
    EXPECT_EQ(Upgrade(), 27);
    struct Want {
        int attr, type, elemSize;
    };
    // An element size above 0 marks a list. Its element type is then read through index 0 and its
    // length is compared; a size of 0 marks a plain attribute, where only the type is checked. A
    // vector element has 24 bytes, three doubles.
    const Want wants[] = {{13, DT_VEC, 24},    {31, DT_INT, 0},      {44, DT_MTLINK, 12}, {45, DT_STROKEHDR, 64},
                          {49, DT_VEC, 0},     {51, DT_TRILINK, 32}, {53, DT_RUID, 0},    {54, DT_INT, 4},
                          {69, DT_GENKEY, 32}, {76, DT_TEXTURE, 0},  {79, DT_VEC, 0}};
    for (const Want& w : wants) {
        const bool list = w.elemSize > 0;
        EXPECT_EQ(list ? scene.GetTypeAt(tables::kMeshes, 0, w.attr, 0) : scene.GetTypeAt(tables::kMeshes, 0, w.attr),
                  w.type)
            << w.attr;
        if (list) {
            EXPECT_EQ(scene.GetLen(tables::kMeshes, 0, w.attr), w.elemSize) << w.attr;
        }
    }
    // The default is stored as a signed integer, where 0xFF000000 is negative, so it is compared
    // as an unsigned one.
    int32_t opaque = 0;
    scene.GetListDefault(&opaque, 4, tables::kMeshes, 0, 54);
    EXPECT_EQ(uint32_t(opaque), 0xFF000000u);
    uint8_t link[32] = {};
    scene.GetListDefault(link, 32, tables::kMeshes, 0, 51);
    EXPECT_EQ(link[31], 0xFF);
    EXPECT_EQ(scene.GetLen(tables::kMeshes, 0, 76), 0);
    EXPECT_EQ(Upgrade(), 0);
}

// The limit lies between 2016.03 and 2016.04: the newer file stays silent and the older one shows
// one message. The resampled shot is marked by the 1 in attribute 25. The host is shared by the
// process, so it is reset before and after to keep boxes from leaking between tests.
TEST_F(UpgradeTest, ResampledShotsOfOldFilesAskForManualChanges) {
    GetUIHost().Reset();
    scene.SuspendUndo();
    scene.SetI(1, tables::kShots, 0, 25);
    scene.ResumeUndo();
    Upgrade(2016.04);
    EXPECT_TRUE(GetUIHost().BoxCalls().empty());
    Upgrade(2016.03);
    const auto calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, 64u);
    EXPECT_EQ(calls[0].caption, "Quarvelin");
    // A find from the back that may start only at position 0 is a test for a prefix. The rest of
    // the message is left unchecked.
    EXPECT_EQ(calls[0].text.rfind("MANUAL CHANGES REQUIRED! On the Image Preprocessor's Output tab", 0), 0u);
    GetUIHost().Reset();
}

TEST_F(UpgradeTest, OldRowsOfTables15And16AndPhasesAreCompleted) {
    scene.SuspendUndo();
    scene.NewNodeTab(tables::kTable15, 0);
    scene.NewNodeTab(tables::kConstraints, 0);
    scene.NewNodeTab(tables::kPhases, 0);
    // The integer sits where the upgrades expect a table. It has to be replaced by one, which is
    // why 77 is among the attributes checked at the end.
    scene.SetI(7, tables::kPhases, 0, 77);  // not a table
    scene.ResumeUndo();
    // 15: one step; 16: gates 24, 25, 27; phases: five groups of tables.
    EXPECT_EQ(Upgrade(), 1 + 3 + 5);
    EXPECT_EQ(scene.GetTypeAt(tables::kTable15, 0, 53), DT_INT);
    EXPECT_EQ(scene.GetI(tables::kConstraints, 0, 24), 1);
    EXPECT_EQ(scene.GetTypeAt(tables::kConstraints, 0, 26), DT_RUID);
    for (int a : {12, 71, 77, 78, 107, 112, 128}) EXPECT_EQ(scene.GetTypeAt(tables::kPhases, 0, a), DT_NOD) << a;
}

// A record this old has its version in attribute 12. The upgrade has to fill everything from 13 up
// to 116, which gives 117 attributes, and store today's version in 13. The count of steps is given
// only as a lower limit, while the final run must find nothing left.
TEST_F(UpgradeTest, OldSceneRecordGetsTodaysAttributes) {
    TruncateRecord(13);
    scene.SuspendUndo();
    scene.SetD(2004.0, tables::kSceneRecord, 12);  // a record written before attribute 13 existed
    scene.ResumeUndo();
    const int changes = Upgrade(2004.0);
    EXPECT_GT(changes, 40);
    EXPECT_DOUBLE_EQ(scene.GetD(tables::kSceneRecord, 13), 2026.12);
    EXPECT_EQ(scene.Count(tables::kSceneRecord), 117);
    StrBuf layout;
    scene.GetString(layout, tables::kSceneRecord, 42);
    EXPECT_STREQ(layout.CStr(), "Quad");
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCleanupStored), 1);
    EXPECT_EQ(scene.GetTypeAt(tables::kSceneRecord, 71), DT_RUID);
    EXPECT_EQ(scene.GetD(tables::kSceneRecord, 116), 1.0);
    EXPECT_EQ(Upgrade(2026.12), 0);
}

// The repair of a wrong type is made without being counted, so the result is 0 although the
// attribute has changed. A caller cannot take 0 to mean that the scene is untouched.
TEST_F(UpgradeTest, LayoutOfTheWrongTypeBecomesQuadUncounted) {
    scene.SuspendUndo();
    scene.SetI(5, tables::kSceneRecord, 42);
    scene.ResumeUndo();
    EXPECT_EQ(Upgrade(), 0);
    StrBuf layout;
    scene.GetString(layout, tables::kSceneRecord, 42);
    EXPECT_STREQ(layout.CStr(), "Quad");
}

// In code page 1252 the byte E9 is an e with acute accent, which UTF-8 writes as C3 A9. The
// object's name already has that form; converting it again would turn it into C3 83 C2 A9, so text
// that is valid UTF-8 has to be left as it is.
TEST_F(UpgradeTest, OldTextsConvertFromTheCodePageUnlessAlreadyUtf8) {
    GetPrefs().SetInt(459, 1252);
    TruncateRecord(100);
    scene.SuspendUndo();
    scene.SetS("caf\xe9", tables::kShots, 0, 0);
    scene.SetS("caf\xc3\xa9", tables::kObjects, 0, 0);
    scene.ResumeUndo();
    Upgrade(2010.0);
    StrBuf s;
    scene.GetString(s, tables::kShots, 0, 0);
    EXPECT_STREQ(s.CStr(), "caf\xc3\xa9");
    scene.GetString(s, tables::kObjects, 0, 0);
    EXPECT_STREQ(s.CStr(), "caf\xc3\xa9") << "valid UTF-8 is not converted twice";
}

TEST_F(UpgradeTest, ShotOf100AttributesRunsEveryStepFromGate102) {
    // Gates below 100 no longer pass at this length, so the first one to run is 102. The steps sum
    // to 27.
    Truncate(tables::kShots, 0, 100);
    // 102 .. 140 (22 steps), 141, the lens slots, the lens channels, 288, 289. The curve step of
    // 141 creates 141-155, so the gate of 147 that follows no longer passes.
    EXPECT_EQ(Upgrade(), 22 + 1 + 1 + 1 + 2);
    EXPECT_EQ(scene.GetTypeAt(tables::kShots, 0, 105), DT_RUID);
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 115), 4);
    EXPECT_EQ(scene.GetTypeAt(tables::kShots, 0, shotattr::kLensEccentricity), DT_LIS);
    EXPECT_EQ(KeyAt(tables::kShots, 0, shotattr::kLensEccentricity, 0).value[0], 1.0);
    EXPECT_EQ(scene.GetTypeAt(tables::kShots, 0, 289), DT_RUID);
    EXPECT_EQ(scene.Count(tables::kShots, 0), 290);
}

// One pass does two conversions in a row: the early step writes plain numbers and a later one
// makes key lists of them. The order matters, since the other way round the numbers would stay
// plain until the next load and the second run below would not return 0.
TEST_F(UpgradeTest, ShortShotConvertsItsPlainPreparationValues) {
    Truncate(tables::kShots, 0, 33);
    const int changes = Upgrade();
    EXPECT_GT(changes, 30);
    // The n <= 33 step writes plain values, which the preparation-key upgrade turns into keys.
    EXPECT_EQ(scene.GetTypeAt(tables::kShots, 0, 19), DT_LIS);
    EXPECT_EQ(KeyAt(tables::kShots, 0, 19, 0).value[0], 1.0);
    EXPECT_EQ(DefaultKey(tables::kShots, 0, shotattr::kLensQuadratic).type, 1);
    EXPECT_EQ(scene.GetTypeAt(tables::kShots, 0, 36, 0), DT_AREALMAP);
    EXPECT_EQ(scene.GetLen(tables::kShots, 0, 36), 1572);
    EXPECT_EQ(scene.Count(tables::kShots, 0, 11), 21);
    EXPECT_EQ(Upgrade(), 0);
}

// An aspect stored as the integer 2 must become the double 2.0, keeping its value, and the change
// counts as one step.
TEST_F(UpgradeTest, IntegerAspectBecomesANumber) {
    scene.SuspendUndo();
    scene.SetI(2, tables::kShots, 0, 4);
    scene.ResumeUndo();
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_EQ(scene.GetTypeAt(tables::kShots, 0, 4), DT_DBL);
    EXPECT_EQ(scene.GetD(tables::kShots, 0, 4), 2.0);
}

// The repair takes the root of the absolute value: 4 gives 2 and -9 gives 3. A key of 1.0 is left
// out of the count. NaN is unequal to 1.0, so it counts as well and stays NaN, which makes three.
TEST_F(UpgradeTest, EccentricityKeysOfOldFilesGetTheirSquareRoot) {
    scene.SuspendUndo();
    // The keys a new shot already has are removed first, so the list holds the four keys of this
    // test and nothing else.
    scene.DeleteAt(scene.Count(tables::kShots, 0, shotattr::kLensEccentricity), tables::kShots, 0,
                   shotattr::kLensEccentricity, 0);
    int i = 0;
    for (double v : {4.0, -9.0, 1.0, std::nan("")}) {
        const GenKey k = {{v, 0, 0}, i, 0};
        scene.SetValue(DT_GENKEY, &k, 32, tables::kShots, 0, shotattr::kLensEccentricity, i++);
    }
    scene.ResumeUndo();
    EXPECT_EQ(Upgrade(2019.00), 3);  // code 1900: every key but the 1.0 one
    EXPECT_EQ(KeyAt(tables::kShots, 0, shotattr::kLensEccentricity, 0).value[0], 2.0);
    EXPECT_EQ(KeyAt(tables::kShots, 0, shotattr::kLensEccentricity, 1).value[0], 3.0);
    EXPECT_EQ(KeyAt(tables::kShots, 0, shotattr::kLensEccentricity, 2).value[0], 1.0);
    EXPECT_TRUE(std::isnan(KeyAt(tables::kShots, 0, shotattr::kLensEccentricity, 3).value[0]));
    // The root must not be taken twice, or the 2.0 from above would become about 1.414. The file's
    // version is the guard, not the values themselves.
    EXPECT_EQ(Upgrade(2019.04), 0) << "code 1904 is past the repair";
}

TEST_F(UpgradeTest, StereoEyesSharingAnIdAreSplitInOldFiles) {
    int cam2 = -1;
    scene.SuspendUndo();
    scene.CreateCamera(cam2);
    scene.SetI(1, tables::kShots, 0, 69);
    scene.SetI(2, tables::kShots, 1, 69);
    scene.SetL(scene.GetL(tables::kShots, 0, 105), tables::kShots, 1, 105);
    scene.ResumeUndo();
    // Files before 2015.08 also count the rooms' reset.
    EXPECT_EQ(Upgrade(2013.01), 1);
    EXPECT_EQ(scene.GetL(tables::kShots, 0, 105), scene.GetL(tables::kShots, 1, 105));
    EXPECT_EQ(Upgrade(2012.11), 1 + 1);
    EXPECT_NE(scene.GetL(tables::kShots, 0, 105), scene.GetL(tables::kShots, 1, 105));
    EXPECT_EQ(Upgrade(2012.11), 1);
}

TEST_F(UpgradeTest, TrackerOf36AttributesKeysItsWeight) {
    const int t = NewTracker();
    Truncate(tables::kTrackers, t, 36);
    scene.SuspendUndo();
    // A new tracker's weight is already a key list. The list is removed first, so that the plain
    // number of an old file can be stored in its place.
    scene.SetNodeAt(nullptr, tables::kTrackers, t, 29);
    scene.SetD(-0.5, tables::kTrackers, t, 29);
    scene.ResumeUndo();
    Upgrade();
    EXPECT_EQ(scene.GetI(tables::kTrackers, t, 36), 1);
    ASSERT_EQ(scene.Count(tables::kTrackers, t, 29), 1);
    // The plain weight -0.5 becomes a single key at frame 0 holding its absolute value 0.5. The
    // default of the new list is 1.0 and not the converted weight.
    const GenKey k = KeyAt(tables::kTrackers, t, 29, 0);
    EXPECT_EQ(k.value[0], 0.5);
    EXPECT_EQ(k.value[1], 0.0);
    EXPECT_EQ(k.value[2], 0.0);
    EXPECT_EQ(k.frame, 0);
    EXPECT_EQ(k.type, 1);
    EXPECT_EQ(DefaultKey(tables::kTrackers, t, 29).value[0], 1.0);
    EXPECT_EQ(scene.Count(tables::kTrackers, t), 90);
}

// The attributes the upgrades add to an old tracker are those a new one is made with.
TEST_F(UpgradeTest, ANewTrackerHoldsWhatTheUpgradesGiveAnOldOne) {
    // Two trackers are made alike and one is cut to 41 attributes. After the upgrade both must
    // agree in type, length, element count and bytes from 41 on, so a default changed in just one
    // of the two places shows up here.
    const int fresh = NewTracker();
    const int old = NewTracker();
    Truncate(tables::kTrackers, old, 41);
    Upgrade();
    const int n = scene.Count(tables::kTrackers, fresh);
    ASSERT_EQ(scene.Count(tables::kTrackers, old), n);
    for (int a = 41; a < n; ++a) {
        // A new tracker's feature-chain text starts empty; an old one's takes the preference.
        if (a == 80) continue;
        SCOPED_TRACE(testing::Message() << "attribute " << a);
        const int type = scene.GetTypeAt(tables::kTrackers, fresh, a);
        ASSERT_EQ(scene.GetTypeAt(tables::kTrackers, old, a), type);
        const int len = scene.GetLen(tables::kTrackers, fresh, a);
        ASSERT_EQ(scene.GetLen(tables::kTrackers, old, a), len);
        EXPECT_EQ(scene.Count(tables::kTrackers, old, a), scene.Count(tables::kTrackers, fresh, a));
        // Each tracker stores its own id, so the two values must differ from each other and are
        // compared with the tracker table instead.
        if (a == 58) {  // the tracker's own id
            EXPECT_EQ(scene.GetL(tables::kTrackers, old, a), scene.Trackers().GetUid(old));
            EXPECT_EQ(scene.GetL(tables::kTrackers, fresh, a), scene.Trackers().GetUid(fresh));
            continue;
        }
        // One extra byte keeps the buffers non-empty when an attribute has length 0. It is zero in
        // both, so it does not disturb the comparison.
        std::vector<char> want(size_t(len) + 1), got(size_t(len) + 1);
        // A list has no plain value to read, so its default element is compared in place of one.
        if (type == DT_LIS) {
            scene.GetListDefault(want.data(), len, tables::kTrackers, fresh, a);
            scene.GetListDefault(got.data(), len, tables::kTrackers, old, a);
        } else {
            scene.GetRaw(want.data(), len, tables::kTrackers, fresh, a);
            scene.GetRaw(got.data(), len, tables::kTrackers, old, a);
        }
        EXPECT_EQ(got, want);
    }
}

TEST_F(UpgradeTest, TrackerPlainSizeAndFloatCornersBecomeChannelsAndDoubles) {
    const int t = NewTracker();
    Upgrade();  // the planar attributes a new tracker lacks for now
    scene.SuspendUndo();
    // Plain numbers stand where a channel is expected: a size of 0.02 and a ratio of 4.0. They
    // turn into a default key of 0.04 and 0.01, which keeps the product at 0.02 squared and the
    // ratio at 4, with the second number then multiplied by the shot's aspect.
    scene.SetD(0.02, tables::kTrackers, t, 5);
    scene.SetD(4.0, tables::kTrackers, t, 6);
    // These fractions are exact in single precision, so widening them to double loses nothing and
    // the check below can ask for equality.
    const float corner[3] = {0.25f, 0.5f, 0.75f};
    scene.NewListHdr(DT_FVEC, corner, 12, tables::kTrackers, t, 52);
    scene.SetFVec(corner, tables::kTrackers, t, 52, 0);
    scene.ResumeUndo();
    EXPECT_EQ(Upgrade(), 1);  // the corner lists; the size conversion is not counted
    const GenKey size = DefaultKey(tables::kTrackers, t, 5);
    const double r = scene.GetShotAspect(t);
    EXPECT_DOUBLE_EQ(size.value[0], 0.04);
    EXPECT_DOUBLE_EQ(size.value[1], 0.01 * r);
    EXPECT_EQ(scene.GetTypeAt(tables::kTrackers, t, 52, 0), DT_VEC);
    double v[3] = {};
    scene.GetVec(v, tables::kTrackers, t, 52, 0);
    EXPECT_EQ(v[2], 0.75);
}

// An old path key: the transform, a value and the key types.
struct XfKeyBytes {
    // Twelve doubles take 96 bytes and the two integers 8, which gives the 104 passed as the
    // element size wherever these keys are stored.
    Xform34 xf;
    int32_t value, types;
};

// Fills in the turn about z and the position; the other entries keep what a default Xform34 holds.
// The sine is positive in row 0, so the rows are the turned axes.
Xform34 RotZ(double degrees, Vec3 t) {
    const double a = degrees * std::numbers::pi / 180;
    Xform34 x;
    x.R[0][0] = std::cos(a), x.R[0][1] = std::sin(a);
    x.R[1][0] = -std::sin(a), x.R[1][1] = std::cos(a);
    x.T[0] = t.x, x.T[1] = t.y, x.T[2] = t.z;
    return x;
}

TEST_F(UpgradeTest, OldPathsBecomeHexKeysWithContinuousAngles) {
    int obj = -1;
    scene.SuspendUndo();
    scene.CreateObject(obj, 0);
    const XfKeyBytes none{};
    // Both paths get the old element type, but only the seed path receives keys. The solved path
    // tests that an empty list is converted through its header alone.
    for (int a : {6, 7}) scene.NewListHdr(DT_XFKEY, &none, 104, tables::kObjects, obj, a);
    const XfKeyBytes keys[] = {
        {RotZ(30, {9, 9, 9}), 0, 0},  // no value: zeros before the first converted key
        {RotZ(170, {1, 2, 3}), 1, 0x800},
        {RotZ(-170, {1, 2, 3}), 2, 1},  // the same turn continued past 180 degrees
        {RotZ(50, {4, 5, 6}), 0, 0},    // carries the previous key
    };
    for (int i = 0; i < 4; ++i)
        scene.SetValue(DT_XFKEY, &keys[i], 104, tables::kObjects, obj, objectattr::kSeedPath, i);
    scene.ResumeUndo();
    Upgrade();

    ASSERT_EQ(scene.GetTypeAt(tables::kObjects, obj, objectattr::kSeedPath, 0), DT_HEXKEY);
    ASSERT_EQ(scene.Count(tables::kObjects, obj, objectattr::kSeedPath), 4);
    HexKey h[4];
    for (int i = 0; i < 4; ++i) scene.GetRaw(&h[i], sizeof(HexKey), tables::kObjects, obj, objectattr::kSeedPath, i);
    EXPECT_EQ(h[0].x, 0.0);
    EXPECT_EQ(h[0].tilt, 0.0);
    EXPECT_EQ(h[0].pan, 0.0);
    EXPECT_EQ(h[0].roll, 0.0);
    EXPECT_EQ(h[0].status, 0);
    EXPECT_EQ(h[1].status, 1);
    // Old key types are not copied blindly: 0x800 comes out with 0x3000 added, while the 1 of the
    // next key passes unchanged.
    EXPECT_EQ(h[1].flags, 0x800 + 0x3000);
    EXPECT_EQ(h[2].flags, 1);
    for (int i = 2; i < 4; ++i) {
        // From 170 to -170 degrees is a turn of 20 degrees, about 0.35 radians, when the angle
        // runs on to 190. Left as it is, the step would be 340 degrees or 5.93 radians, and a path
        // interpolated between the keys would spin almost all the way round.
        const double d[3] = {h[i].tilt - h[i - 1].tilt, h[i].pan - h[i - 1].pan, h[i].roll - h[i - 1].roll};
        for (double x : d) EXPECT_LT(std::fabs(x), std::numbers::pi) << "key " << i;
    }
    // Key 3 has no value, so its own transform (50 degrees, at 4, 5, 6) is ignored and it repeats
    // key 2.
    EXPECT_EQ(h[3].x, h[2].x);
    EXPECT_EQ(h[3].roll + h[3].pan + h[3].tilt, h[2].roll + h[2].pan + h[2].tilt);
    // The converter's position for a key with a value.
    Vec3 pos, ang;
    // The expected position comes from the scene's own axis converter, so the check does not
    // depend on which axis setting the scene uses.
    AxesConverter(scene, 0, 0).FromInternal(keys[1].xf, &pos, &ang);
    EXPECT_EQ(h[1].x, pos.x);
    EXPECT_EQ(h[1].y, pos.y);
    EXPECT_EQ(h[1].z, pos.z);
    HexKey dflt;
    scene.GetListDefault(&dflt, sizeof dflt, tables::kObjects, obj, objectattr::kSeedPath);
    EXPECT_EQ(dflt.flags, DefaultKeyTypeFlags.load());
    // The list without keys must have changed its element type too, or later keys would be stored
    // in the old form.
    EXPECT_EQ(scene.GetTypeAt(tables::kObjects, obj, objectattr::kSolvedPath, 0), DT_HEXKEY);
}

TEST_F(UpgradeTest, OldCameraPathKeepsItsViewInTheCameraAngles) {
    // Camera poses by hand: at rest it looks along +Y with +Z up; the second looks along +X,
    // 30 degrees up (tilt 30, pan -90, roll 0).
    const double c = std::sqrt(3.0) / 2.0;
    // The rows are the camera's right, up and backward axes in world space. For the second pose
    // backward is (-c, 0, -0.5), so it looks along (c, 0, 0.5): towards +X and 30 degrees up.
    const double rows[2][9] = {{1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, -1, 0, -0.5, 0, c, -c, 0, -0.5}};
    const double angles[2][3] = {{0, 0, 0}, {30, -90, 0}};
    const int cam = 0;
    ASSERT_TRUE(scene.IsCamera(cam));
    XfKeyBytes keys[2]{};
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 9; ++k) keys[i].xf.R[k / 3][k % 3] = rows[i][k];
        keys[i].xf.T[0] = 5.0 * i, keys[i].xf.T[1] = -100.0, keys[i].xf.T[2] = 10.0;
        keys[i].value = 2;
    }
    scene.SuspendUndo();
    const XfKeyBytes none{};
    for (int a : {6, 7}) scene.NewListHdr(DT_XFKEY, &none, 104, 3, cam, a);
    for (int i = 0; i < 2; ++i) scene.SetValue(DT_XFKEY, &keys[i], 104, 3, cam, 7, i);
    scene.ResumeUndo();
    Upgrade();

    ASSERT_EQ(scene.GetTypeAt(3, cam, 7, 0), DT_HEXKEY);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        HexKey h;
        scene.GetRaw(&h, sizeof h, 3, cam, 7, i);
        const double deg = std::numbers::pi / 180;
        EXPECT_NEAR(h.tilt, angles[i][0] * deg, 1e-12);
        EXPECT_NEAR(h.pan, angles[i][1] * deg, 1e-12);
        EXPECT_NEAR(h.roll, angles[i][2] * deg, 1e-12);
        EXPECT_EQ(h.x, 5.0 * i);
        EXPECT_EQ(h.y, -100.0);
        // The round trip turns the stored angles back into a pose. It fails if the converter and
        // the reader of path entries use different camera conventions, even when the angles look
        // right.
        const Xform34 back = PathEntryToPose(h, true);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(back.R[k / 3][k % 3], rows[i][k], 1e-12) << k;
    }
}

TEST_F(UpgradeTest, ShortObjectGetsItsLaterGroups) {
    int obj = -1;
    scene.SuspendUndo();
    scene.CreateObject(obj, 0);
    scene.ResumeUndo();
    Truncate(tables::kObjects, obj, 40);
    EXPECT_GT(Upgrade(), 20);
    EXPECT_EQ(scene.GetTypeAt(tables::kObjects, obj, 66), DT_LIS);
    EXPECT_EQ(scene.GetTypeAt(tables::kObjects, obj, 52, 0), DT_GENKEY);
    // The default reference field of view is pi / 3, that is 60 degrees in radians.
    EXPECT_EQ(scene.GetD(tables::kObjects, obj, objectattr::kLensRefFov), 1.0471975511965976);
    EXPECT_EQ(scene.GetI(tables::kObjects, obj, 271), 2);
    EXPECT_EQ(scene.GetTypeAt(tables::kObjects, obj, 273, 0), DT_RUID);
    EXPECT_EQ(Upgrade(), 0);
}

// The parent is stored by id, and object 0 is the camera. The link is first shown to have taken
// hold, so that the -1 afterwards is the work of the upgrade, which counts one step.
TEST_F(UpgradeTest, ObjectUnderACameraIsDetached) {
    int obj = -1;
    scene.SuspendUndo();
    scene.CreateObject(obj, 0);
    scene.SetHierParentId(obj, scene.Objects().GetUid(0));
    scene.ResumeUndo();
    ASSERT_EQ(scene.GetHierParent(obj), 0);
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_EQ(scene.GetHierParent(obj), -1);
}

TEST_F(UpgradeTest, OldPreparationKeysBecomeChannels) {
    // Levels and regions had their own key layouts, of 32 and 40 bytes. The unused integer fills
    // the gap before the doubles, which start at byte 8.
    struct Lev {
        int32_t frame, unused;
        double b, m, w;
    };
    struct Roi {
        int32_t frame, unused;
        double x1, y1, x2, y2;
    };
    scene.SuspendUndo();
    const Lev lev0{};
    scene.NewListHdr(DT_LEVKEY, &lev0, 32, tables::kShots, 0, 21);
    const Lev lev{7, 0, 0.1, 0.4, 0.9};
    scene.SetValue(DT_LEVKEY, &lev, 32, tables::kShots, 0, 21, 0);
    const Roi roi0{};
    scene.NewListHdr(DT_ROIKEY, &roi0, 40, tables::kShots, 0, 22);
    const Roi roi{3, 0, 0.1, 0.2, 0.8, 0.9};
    scene.SetValue(DT_ROIKEY, &roi, 40, tables::kShots, 0, 22, 0);
    // These channels already hold key lists in a new shot. Without removing them first, the plain
    // numbers below could not stand where old files have them.
    for (int a : {19, 20, 23, 24}) scene.SetNodeAt(nullptr, tables::kShots, 0, a);
    scene.SetD(1.5, tables::kShots, 0, 19);
    scene.SetD(0.25, tables::kShots, 0, 20);
    scene.SetD(0.125, tables::kShots, 0, shotattr::kLensQuadratic);
    scene.SetD(2.0, tables::kShots, 0, 24);
    scene.ResumeUndo();

    scene.SuspendUndo();
    EXPECT_EQ(UpgradePrepKeys(scene, tables::kShots, 0), 3);
    scene.ResumeUndo();
    GenKey k = KeyAt(tables::kShots, 0, 21, 0);
    EXPECT_EQ(k.value[0], 0.1);
    EXPECT_EQ(k.value[2], 0.9);
    EXPECT_EQ(k.frame, 7);
    // The old list's default was all zeros, but the new one has 0.5 as its middle level. Keys are
    // carried over and defaults are not.
    EXPECT_EQ(DefaultKey(tables::kShots, 0, 21).value[1], 0.5);
    k = KeyAt(tables::kShots, 0, 22, 0);
    EXPECT_EQ(k.value[1], 0.2);
    EXPECT_EQ(k.frame, 3);
    // A general key holds three values and a region needs four, so the region is split: the first
    // corner (0.1, 0.2) stays in attribute 22 and the second (0.8, 0.9) goes to 72, both at frame
    // 3.
    k = KeyAt(tables::kShots, 0, 72, 0);
    EXPECT_EQ(k.value[0], 0.8);
    EXPECT_EQ(k.value[1], 0.9);
    EXPECT_EQ(k.frame, 3);
    EXPECT_EQ(KeyAt(tables::kShots, 0, 19, 0).value[0], 1.5);
    EXPECT_EQ(KeyAt(tables::kShots, 0, shotattr::kLensQuadratic, 0).value[0], 0.125);
    EXPECT_EQ(KeyAt(tables::kShots, 0, shotattr::kLensQuadratic, 0).type, 1);
    EXPECT_EQ(KeyAt(tables::kShots, 0, 24, 0).value[0], 2.0);
    scene.SuspendUndo();
    EXPECT_EQ(UpgradePrepKeys(scene, tables::kShots, 0), 0) << "attribute 19 already keyed";
    scene.ResumeUndo();
}

// Damaged old records: wrong types at gated attributes, short elements, rows that are no
// tables, large lists. Nothing may crash or read outside a node.
TEST_F(UpgradeTest, DamagedOldScenesPassEveryUpgrade) {
    AddOneOfEach(scene);
    // Each suspension here has its own resume, and Truncate brings a pair of its own. The outer
    // one lasts until all the damage is done.
    scene.SuspendUndo();
    const int t = 0;
    Truncate(tables::kTrackers, t, 30);
    scene.SuspendUndo();
    scene.SetS("x", tables::kTrackers, t, 29);
    scene.SetS("x", tables::kTrackers, t, 16);
    // Four bytes stand in for elements that should have 12, 32, 40 or 104. A converter that copies
    // the full size without asking for the stored length would read past the node.
    const uint8_t b4[4] = {1, 2, 3, 4};
    scene.NewListHdr(DT_FVEC, b4, 4, tables::kTrackers, t, 52);
    // Writing at index 3 of an empty list leaves three entries before it that were never given a
    // value, which the converter has to pass over as well.
    scene.SetValue(DT_FVEC, b4, 4, tables::kTrackers, t, 52, 3);
    scene.NewListHdr(DT_INT, b4, 4, tables::kTrackers, t, trackerattr::kHistory);
    scene.InsertAt(200000, tables::kTrackers, t, trackerattr::kHistory, 0);
    scene.NewListHdr(DT_XFKEY, b4, 4, tables::kObjects, 1, objectattr::kSeedPath);
    scene.SetValue(DT_XFKEY, b4, 4, tables::kObjects, 1, objectattr::kSeedPath, 2);
    scene.NewListHdr(DT_LEVKEY, b4, 4, tables::kShots, 0, 21);
    scene.SetValue(DT_LEVKEY, b4, 4, tables::kShots, 0, 21, 1);
    scene.NewListHdr(DT_ROIKEY, b4, 4, tables::kShots, 0, 22);
    scene.SetValue(DT_ROIKEY, b4, 4, tables::kShots, 0, 22, 1);
    scene.NewListHdr(DT_GENKEY, b4, 4, tables::kShots, 0, shotattr::kLensEccentricity);
    scene.SetValue(DT_GENKEY, b4, 4, tables::kShots, 0, shotattr::kLensEccentricity, 1);
    scene.SetS("eleven", tables::kShots, 0, 11);
    scene.SetI(999999, tables::kShots, 0, 3);  // a long shot: the frame count follows it
    scene.SetS("not a number", tables::kObjects, 1, 50);
    scene.SetI(1, tables::kPrepSets, 0);       // a preparation set that is no table
    scene.SetI(3, tables::kMeshes, 0);         // a mesh that is no table
    // The opposite of a short row: attribute 300 lies far beyond every gate, so no step may count
    // on a row ending where today's layout ends.
    scene.SetD(1.0, tables::kLights, 0, 300);  // a long light
    scene.SetS("x", tables::kSceneRecord, 41);
    scene.ResumeUndo();
    Truncate(tables::kShots, 0, 60);
    Truncate(tables::kObjects, 1, 45);
    TruncateRecord(13);
    scene.ResumeUndo();

    Upgrade(2004.0);
    EXPECT_DOUBLE_EQ(scene.GetD(tables::kSceneRecord, 13), 2026.12);
    EXPECT_EQ(scene.GetTypeAt(tables::kTrackers, t, 16), DT_STR) << "only an int id is replaced";
    EXPECT_EQ(scene.GetTypeAt(tables::kObjects, 1, objectattr::kSeedPath, 0), DT_HEXKEY);
    EXPECT_EQ(scene.GetTypeAt(tables::kObjects, 1, 50), DT_DBL);
    // A row that is no table is passed over and keeps its type, instead of being turned into an
    // empty set.
    EXPECT_EQ(scene.GetTypeAt(tables::kPrepSets, 0), DT_INT);
    // Frames run from 0 to 999999, so the count is one more than the last frame.
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 68), 1000000);
    EXPECT_GE(UpgradeUVCoordinates(scene), 0);
}

// ---- UV coordinates

struct UVTest : UpgradeTest {
    void SetUp() override {
        UpgradeTest::SetUp();
        // The host has to be attached to the scene, since the UV upgrade reports and asks through
        // it. The tests keep their own pointer to script answers and to read the boxes.
        host = std::make_shared<UIHost>();
        scene.owner = host;
    }
    // The upgrade takes its factors from the last known image size of the shot, so each test sets
    // one here before it runs.
    void SetSize(int s, int w, int h) {
        scene.SuspendUndo();
        scene.SetImageFileName(s, "");
        scene.SetLastImageWidth(s, w);
        scene.SetLastImageHeight(s, h);
        scene.ResumeUndo();
    }
    // The result is 1 when the scene was converted and 0 when it was left alone, whether for want
    // of a size or by the user's answer.
    int Run() {
        scene.SuspendUndo();
        const int r = UpgradeUVCoordinates(scene);
        scene.ResumeUndo();
        return r;
    }
    std::shared_ptr<UIHost> host;
};

// Coordinates shrink by (w - 1) / w across and (h - 1) / h down, here 1919/1920 and 1079/1080.
// Tracker keys, the lens centre and both quadratic terms have to change together, or the tracks
// would no longer match the lens.
TEST_F(UVTest, FullHdShotScalesTrackersAndLensTerms) {
    SetSize(0, 1920, 1080);
    const int t = NewTracker();
    scene.SuspendUndo();
    const SnKey key{4, 0.5f, -0.25f};
    scene.SetValue(DT_SN_KEY, &key, 12, tables::kTrackers, t, trackerattr::kKeys, 0);
    scene.SetPrepQuadraticAt(0, 0, 0.03);
    scene.SetD(0.1, tables::kObjects, 0, objectattr::kLensQuadratic);
    const double centre[2] = {0.5, 0.5};
    scene.SetPnt(centre, tables::kObjects, 0, objectattr::kLensCentre);
    scene.ResumeUndo();

    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(host->BoxCalls().empty());
    SnKey out{};
    scene.GetRaw(&out, 12, tables::kTrackers, t, trackerattr::kKeys, 0);
    // The product is formed in double and rounded once to float, as the stored key is. That is why
    // equality can be asked for.
    EXPECT_EQ(out.x, float(0.5f * (1919.0 / 1920.0)));
    EXPECT_EQ(out.y, float(-0.25f * (1079.0 / 1080.0)));
    const double s = 1919.0 / 1920.0;
    // The quadratic term is multiplied by a squared radius. Radii shrink by s, so the term grows
    // by 1 / s squared to give the same distortion: 0.03 becomes about 0.03003.
    EXPECT_DOUBLE_EQ(scene.GetPrepQuadraticAt(0, 0), 0.03 * (1920.0 / 1919.0) * (1920.0 / 1919.0));
    EXPECT_DOUBLE_EQ(scene.GetD(tables::kObjects, 0, objectattr::kLensQuadratic), 0.1 / (s * s));
    double uv[2];
    scene.GetPnt(uv, tables::kObjects, 0, objectattr::kLensCentre);
    EXPECT_DOUBLE_EQ(uv[0], 0.5 * s);
    EXPECT_DOUBLE_EQ(uv[1], 0.5 * 1079.0 / 1080.0);
}

// A phase's stored point is kept in single precision. Both coordinates are rounded: an
// optimiser that folds the pair of float round trips must not skip it.
TEST_F(UVTest, PhasePointsAreScaledAndRoundedToSinglePrecision) {
    SetSize(0, 1920, 1080);
    scene.SuspendUndo();
    scene.NewNodeTab(tables::kPhases, 0);
    scene.NewNodeTab(tables::kPhases, 0, 73);  // one entry per object
    const double p[2] = {0.5, 0.5};
    scene.SetPnt(p, tables::kPhases, 0, 73, 0);
    scene.ResumeUndo();
    ASSERT_EQ(scene.GetTypeAt(tables::kPhases, 0, 73, 0), DT_PNT);
    EXPECT_EQ(Run(), 1);
    double out[2];
    scene.GetPnt(out, tables::kPhases, 0, 73, 0);
    // Without the rounding the first value would be 0.49973958333, which differs from the expected
    // number in the ninth decimal. Exact comparison therefore catches a skipped round trip.
    EXPECT_EQ(out[0], 0.4997395873069763);   // float(0.5 * 1919 / 1920)
    EXPECT_EQ(out[1], 0.49953705072402954);  // float(0.5 * 1079 / 1080)
}

// A shot of 2 by 2 gives the factor 1/2. The tangent of half the field of view is divided by it,
// so 90 degrees, with a tangent of 1, becomes 2 atan(2), about 126.87 degrees.
TEST_F(UVTest, FieldOfViewWidensByTheRuleAndSizesBelowTwoAreUndetermined) {
    SetSize(0, 2, 2);  // t = 1/2
    scene.SuspendUndo();
    const FovKey fov{std::numbers::pi / 2, 1, 1}, unset{std::numbers::pi / 2, 0, 1};
    scene.SetValue(DT_FOVKEY, &fov, 16, tables::kObjects, 0, objectattr::kSolvedFov, 0);
    scene.SetValue(DT_FOVKEY, &unset, 16, tables::kObjects, 0, objectattr::kSolvedFov, 1);
    scene.ResumeUndo();
    EXPECT_EQ(Run(), 1);
    FovKey out{};
    scene.GetRaw(&out, 16, tables::kObjects, 0, objectattr::kSolvedFov, 0);
    EXPECT_DOUBLE_EQ(out.fov, 2 * std::atan(2.0));
    EXPECT_NEAR(out.fov * 180 / std::numbers::pi, 126.87, 0.01);
    scene.GetRaw(&out, 16, tables::kObjects, 0, objectattr::kSolvedFov, 1);
    EXPECT_EQ(out.fov, std::numbers::pi / 2) << "entries without status stay";

    // A width of 1 would give the factor 0 and a division by it, so such a size counts as unknown.
    // When no shot can be converted there is nothing to choose, so the user gets a message and no
    // question.
    SetSize(0, 1, 1080);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(host->BoxCalls().size(), 1u);
    EXPECT_EQ(host->BoxCalls()[0].text,
              "There are 1 of 1 shots where the shot's prior resolution cannot be determined, so the UV values cannot "
              "be updated. Non-updated shots will have tiny subpixel shifts versus how they were originally written.");
    EXPECT_EQ(host->BoxCalls()[0].caption, "Quarvelin");
    EXPECT_EQ(host->BoxCalls()[0].flags, 48u);
    scene.GetRaw(&out, 16, tables::kObjects, 0, objectattr::kSolvedFov, 0);
    // The value from the first run is still there, so the refused run has not scaled it a second
    // time.
    EXPECT_DOUBLE_EQ(out.fov, 2 * std::atan(2.0));
}

// One shot of two has a usable size, so the user decides. With IDNO even the shot that could be
// converted keeps its 0.1; with IDYES that one is converted and the other stays.
TEST_F(UVTest, SomeUndeterminedShotsAskFirst) {
    int cam2 = -1;
    scene.SuspendUndo();
    scene.CreateCamera(cam2);
    scene.SetD(0.1, tables::kObjects, 0, objectattr::kLensQuadratic);
    scene.ResumeUndo();
    SetSize(0, 1920, 1080);
    SetSize(1, 0, 0);
    const char* question =
        "There are 1 of 2 shots where the shot's prior resolution cannot be determined, so the UV values cannot be "
        "updated. Update the shots that can be determined, or skip them all? (Non-updated shots will have tiny "
        "subpixel shifts versus how they were originally written.)";

    host->ScriptAnswers({IDNO});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(scene.GetD(tables::kObjects, 0, objectattr::kLensQuadratic), 0.1);
    host->ScriptAnswers({IDYES});
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(scene.GetD(tables::kObjects, 0, objectattr::kLensQuadratic), 0.1);
    const auto calls = host->BoxCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.text, question);
        EXPECT_EQ(c.flags, 52u);
    }

    // Without a host the question takes its safe answer: nothing is converted.
    scene.owner.reset();
    // The same two shots are still undecided, so the question would come up again and nobody is
    // there to answer it.
    EXPECT_EQ(Run(), 0);
}

// Shot 0 exists, while 5 and -1 point to nothing. Both of those rows are removed and the one for
// shot 0 remains as row 0. Two neighbouring rows go at once, which would catch a loop that skips
// an entry after each removal.
TEST_F(UVTest, PreparationSetsOfMissingShotsGo) {
    SetSize(0, 1920, 1080);
    scene.SuspendUndo();
    for (int shot : {0, 5, -1}) {
        const int p = scene.Count(tables::kPrepSets);
        scene.NewNodeTab(tables::kPrepSets, p);
        scene.SetI(shot, tables::kPrepSets, p, 0);
    }
    scene.ResumeUndo();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(scene.Count(tables::kPrepSets), 1);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 0, 0), 0);
}

}  // namespace
