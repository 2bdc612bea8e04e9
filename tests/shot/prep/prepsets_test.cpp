// Preprocessor presets: the record members, saving and applying by groups, and preset files
// (import replacing or appending, the all-shots merge, export leaving the scene untouched, old
// files upgraded by their own version).
#include <gtest/gtest.h>

#include <filesystem>

#include "scene/keychannel.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "shot/prep/prepsets.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Gives each test a scene with two shots, 0 and 1, and a path for preset files in the test's
// directory. The scene is ready only after the base class has been set up.
struct PrepsetTest : ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        int cam = -1;
        scene.NewScene(cam);
        int cam2 = -1;
        // The second camera is created with undo suspended, so it does not appear as a step in the
        // history that one of the tests counts.
        scene.SuspendUndo();
        scene.CreateCamera(cam2);
        scene.ResumeUndo();
        file = (dir / "presets.qvs").string();
    }
    // A preset file with one preset of that name holding attribute 26 = value.
    void WriteFile(const char* name, int value) {
        // The file comes from a scene of its own, so writing it cannot touch the one being tested.
        QuaI other;
        int cam = -1;
        other.NewScene(cam);
        other.SetI(value, tables::kShots, 0, 26);
        const int p = CreatePrepset(other, 0, name);
        // The order matters: saving copies the settings the shot has at that moment, so attribute
        // 26 must be set before this and the export must follow it.
        SavePrepset(other, 0, p);
        ASSERT_EQ(ExportPrepsets(other, 0, -2, file.c_str()), 1);
    }
    std::string file;
};

TEST_F(PrepsetTest, RecordMembersAndActiveSelection) {
    const int a = CreatePrepset(scene, 0, "A");
    const int b = CreatePrepset(scene, 0, "B");
    const int c = CreatePrepset(scene, 1, "A");
    EXPECT_EQ(GetPrepsetCount(scene), 3);
    // -1 has each bit set, so a new preset covers all groups.
    EXPECT_EQ(GetPrepsetGroups(scene, a), -1);
    EXPECT_EQ(IsPrepsetActive(scene, a), 0);
    EXPECT_NE(GetPrepsetId(scene, a), GetPrepsetId(scene, b));
    int shot = -1;
    EXPECT_EQ(GetPrepsetShot(scene, shot, c), 1);
    EXPECT_EQ(shot, 1);

    EXPECT_EQ(FindPrepsetByName(scene, 0, "A", -1), a);
    // The last argument is the index after which the search starts, so looking again after the
    // only match in this shot finds nothing.
    EXPECT_EQ(FindPrepsetByName(scene, 0, "A", a), -1);
    // Shot -1 searches across shots, which lets the search go on from a to the preset with the
    // same name in shot 1.
    EXPECT_EQ(FindPrepsetByName(scene, -1, "A", a), c);
    EXPECT_EQ(FindPrepsetByName(scene, 1, "B", -1), -1);

    SetActivePrepset(scene, 0, a);
    SetActivePrepset(scene, 1, c);
    // Activating b takes the active state from a, since a shot has at most one active preset. The
    // one in shot 1 is not affected.
    SetActivePrepset(scene, 0, b);
    EXPECT_EQ(FindActivePrepset(scene, 0), b);
    EXPECT_EQ(IsPrepsetActive(scene, a), 0);
    SetActivePrepset(scene, 0, -1);
    EXPECT_EQ(FindActivePrepset(scene, 0), -1);
    EXPECT_EQ(FindActivePrepset(scene, 1), c) << "another shot's preset stays active";

    char small[2];
    // The name needs two bytes with its terminator. A size of 1 must throw and not cut the name
    // short.
    EXPECT_THROW(GetPrepsetNameChars(scene, a, small, 1), std::length_error);
}

TEST_F(PrepsetTest, ApplyCopiesOnlyTheGroupsOfTheMask) {
    const int p = CreatePrepset(scene, 0, "A");
    scene.SetI(3, tables::kShots, 0, 26);  // group 0x01
    scene.SetI(7, tables::kShots, 0, 71);  // group 0x08 (a text in a real shot; any node is copied whole)
    SavePrepset(scene, 0, p);
    // Both attributes are cleared in the shot after saving, so a value that reappears can only
    // have come from the preset.
    scene.SetI(0, tables::kShots, 0, 26);
    scene.SetI(0, tables::kShots, 0, 71);
    // Attribute 4 of a preset is its group mask. With 0x01 alone, attribute 26 returns to 3 and
    // attribute 71, in group 0x08, stays 0.
    scene.SetI(0x01, tables::kPrepSets, p, 4);
    ApplyPrepset(scene, 0, p);
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 26), 3);
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 71), 0);
    // The mask limits what is applied and not what is stored: once it is back to all groups, the 7
    // saved earlier appears.
    ResetPrepsetGroups(scene, p);
    ApplyPrepset(scene, 0, p);
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 71), 7);
}

TEST_F(PrepsetTest, ImportReplacesASameNamedPresetKeepingIdActiveAndShot) {
    WriteFile("A", 5);
    const int p = CreatePrepset(scene, 0, "A");
    scene.SetI(1, tables::kShots, 0, 26);
    SavePrepset(scene, 0, p);
    SetActivePrepset(scene, 0, p);
    const int64_t id = GetPrepsetId(scene, p);

    // The third argument is the tag given to the imported preset. The match is by name within shot
    // 0, so the record is overwritten in its place and no second one appears.
    EXPECT_EQ(ImportPrepsets(scene, 0, 7, file.c_str()), 1);
    EXPECT_EQ(GetPrepsetCount(scene), 1);
    EXPECT_EQ(GetPrepsetId(scene, p), id);
    EXPECT_EQ(IsPrepsetActive(scene, p), 1);
    int shot = -1;
    EXPECT_EQ(GetPrepsetShot(scene, shot, p), 0);
    EXPECT_EQ(GetPrepsetTag(scene, p), 7);
    EXPECT_EQ(GetPrepsetMark(scene, p), 1);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, p, 26), 5);
    EXPECT_EQ(scene.GetI(tables::kShots, 0, 26), 5) << "an active preset is applied again";
}

TEST_F(PrepsetTest, ImportWithoutAMatchAppendsAnInactiveMarkedPreset) {
    WriteFile("A", 5);
    const int mine = CreatePrepset(scene, 0, "A");
    SetPrepsetMark(scene, mine, 1);
    // Shot 0 has a preset with this name, but the import goes to shot 1, which has none, so the
    // preset is appended there.
    EXPECT_EQ(ImportPrepsets(scene, 1, 3, file.c_str()), 1);
    ASSERT_EQ(GetPrepsetCount(scene), 2);
    int shot = -1;
    EXPECT_EQ(GetPrepsetShot(scene, shot, 1), 1);
    EXPECT_EQ(IsPrepsetActive(scene, 1), 0);
    EXPECT_EQ(GetPrepsetMark(scene, 1), 1);
    EXPECT_EQ(GetPrepsetTag(scene, 1), 3);
    EXPECT_NE(GetPrepsetId(scene, 1), GetPrepsetId(scene, 0));
    EXPECT_EQ(GetPrepsetMark(scene, mine), 1) << "only the importing shot's marks are cleared";
    EXPECT_EQ(scene.GetI(tables::kShots, 1, 26), scene.GetI(tables::kShots, 0, 26)) << "nothing is applied";
}

TEST_F(PrepsetTest, AllShotsImportUpdatesEveryShotAndNeverAppends) {
    WriteFile("A", 5);
    CreatePrepset(scene, 0, "A");
    CreatePrepset(scene, 1, "A");
    CreatePrepset(scene, 1, "B");
    // The top bit alone, the lowest int, stands for all shots. Both presets named A get the file's
    // value, while B keeps 0.
    EXPECT_EQ(ImportPrepsets(scene, int(0x80000000u), 2, file.c_str()), 1);
    EXPECT_EQ(GetPrepsetCount(scene), 3);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 0, 26), 5);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 1, 26), 5);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 2, 26), 0);
    int shot = -1;
    EXPECT_EQ(GetPrepsetShot(scene, shot, 1), 1);

    WriteFile("C", 5);
    // No shot has a preset C, so nothing is added, yet the call still returns 1.
    EXPECT_EQ(ImportPrepsets(scene, int(0x80000000u), 2, file.c_str()), 1);
    EXPECT_EQ(GetPrepsetCount(scene), 3);
}

TEST_F(PrepsetTest, ExportOfEveryPresetLeavesSceneAndHistoryAlone) {
    scene.SetI(1, tables::kShots, 0, 26);
    const int a = CreatePrepset(scene, 0, "A");
    SavePrepset(scene, 0, a);
    SetActivePrepset(scene, 0, a);
    CreatePrepset(scene, 0, "B");
    CreatePrepset(scene, 1, "other shot");
    // Pending changes are accepted before the history is counted, so that anything the export left
    // behind would show up in the two checks after it.
    scene.Accept("presets");
    // The shot now differs from its active preset, which was saved with 1. The file must get 9
    // while the preset in the scene keeps 1.
    scene.SetI(9, tables::kShots, 0, 26);
    scene.Accept("shot change");
    const int undo = scene.undoList.Count();

    // Two and not three, because the third preset belongs to shot 1. The selector -2 takes each
    // preset of the given shot.
    EXPECT_EQ(ExportPrepsets(scene, 0, -2, file.c_str()), 2);
    EXPECT_EQ(scene.GetI(tables::kPrepSets, a, 26), 1) << "the scene's preset keeps its settings";
    EXPECT_EQ(scene.undoList.Count(), undo);
    EXPECT_EQ(scene.pending.Count(), 0);
    // Without a path the call only counts what would be exported.
    EXPECT_EQ(ExportPrepsets(scene, 0, -2, nullptr), 2);

    Scene back;
    ASSERT_EQ(ReadSceneFile(back, file.c_str(), 0), 0);
    // Presets keep their usual table number in the file, so the tables 1 to 9 are present as empty
    // places.
    EXPECT_EQ(back.Count(), 11);
    for (int t = 1; t < 10; ++t) EXPECT_EQ(back.GetNodeAt(t), nullptr) << t;
    EXPECT_DOUBLE_EQ(back.GetD(tables::kSceneRecord, 13), 2026.12);
    ASSERT_EQ(back.Count(tables::kPrepSets), 2);
    EXPECT_EQ(back.GetI(tables::kPrepSets, 0, 26), 9) << "the active preset goes out with the shot's settings";

    // Selectors: the marked ones, or one tag.
    SetPrepsetMark(scene, 1, 1);
    SetPrepsetTag(scene, 0, 4);
    // -1 selects the marked presets and a value from 0 up selects a tag. Preset 1 has the mark and
    // preset 0 the tag 4, so each selector finds one.
    EXPECT_EQ(ExportPrepsets(scene, 0, -1, nullptr), 1);
    EXPECT_EQ(ExportPrepsets(scene, 0, 4, nullptr), 1);
    EXPECT_EQ(ExportPrepsets(scene, 0, 5, nullptr), 0);
    EXPECT_EQ(ExportPrepsets(scene, 0, -2, (dir / "no/such/folder.qvs").c_str()), -1);
}

TEST_F(PrepsetTest, OldPresetFileGetsTheRepairsOfItsOwnVersion) {
    auto write = [&](bool old) {
        Scene f;
        f.SuspendUndo();
        f.NewNodeTab(tables::kSceneRecord);
        // The old form simply has no version value, and the import then treats it as version 2004.
        if (!old) f.SetD(2026.12, tables::kSceneRecord, 13);
        f.NewNodeTab(tables::kPrepSets);
        f.NewNodeTab(tables::kPrepSets, 0);
        f.SetS("Old", tables::kPrepSets, 0, 1);
        const GenKey dflt = {{1, 0, 0}, -1, 1}, key = {{4.0, 0, 0}, 0, 1};
        // The list header with its default key has to exist before key 0 can be stored in it.
        f.NewListHdr(DT_GENKEY, &dflt, 32, tables::kPrepSets, 0, shotattr::kLensEccentricity);
        f.SetValue(DT_GENKEY, &key, 32, tables::kPrepSets, 0, shotattr::kLensEccentricity, 0);
        ASSERT_TRUE(WriteSceneFile(f, file.c_str()).has_value());
    };
    auto eccentricity = [&](int p) {
        GenKey k{};
        scene.GetRaw(&k, 32, tables::kPrepSets, p, shotattr::kLensEccentricity, 0);
        return k.value[0];
    };
    write(true);
    ASSERT_EQ(ImportPrepsets(scene, 0, 0, file.c_str()), 1);
    // The stored 4 becomes its square root, 2.
    EXPECT_EQ(eccentricity(0), 2.0) << "version 2004 (code 400) takes the square-root repair";
    EXPECT_EQ(scene.GetI(tables::kPrepSets, 0, 4), -1) << "missing attributes are created";
    EXPECT_EQ(scene.GetTypeAt(tables::kPrepSets, 0, 287), 0);
    EXPECT_GE(scene.Count(tables::kPrepSets, 0), 288);

    write(false);
    // Shot 1 has no preset of this name, so this one is appended at index 1 and can be compared
    // with the repaired one at index 0.
    ASSERT_EQ(ImportPrepsets(scene, 1, 0, file.c_str()), 1);
    EXPECT_EQ(eccentricity(1), 4.0) << "a current file is not repaired";
}

TEST_F(PrepsetTest, UnreadableFileChangesNothing) {
    CreatePrepset(scene, 0, "A");
    // Import clears the marks of its shot. A mark set beforehand shows whether a failed read stops
    // the import before that happens.
    SetPrepsetMark(scene, 0, 1);
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs("not a scene", f);
        std::fclose(f);
    }
    EXPECT_EQ(ImportPrepsets(scene, 0, 0, file.c_str()), -1);
    EXPECT_EQ(GetPrepsetCount(scene), 1);
    EXPECT_EQ(GetPrepsetMark(scene, 0), 1);
}

}  // namespace
