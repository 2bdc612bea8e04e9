// The mesh record: the new row's defaults, numbered copies, deletion and its renumbering,
// parents, colours, the import stamp and the display name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "settings/folders.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;

// Serves twice: as the reading of the stopped clock below, and in the display name test as a
// stored id that no tracker carries.
constexpr int64_t kTick = 133000000000000000;
// A clock that stands still, so ids that rise under it cannot owe their order to the time.
int64_t FixedTick() { return kTick; }

// The row of a new mesh, entry by entry, as the record's table gives it (the id from a fixed clock).
const char* const kNewRow[] = {
    "0 DT_STR \"Unknown\"",
    "1 DT_INT -1",
    "2 DT_INT 1",
    "3 DT_VEC 1 1 1",
    "4 DT_INT 0",
    "5 DT_INT 0",
    "6 DT_INT 16711935",
    "7 DT_XFM 1 0 0 0 1 0 0 0 1 0 0 0",
    "8 list DT_VEC dflt=0 0 0",
    "9 list DT_FACE dflt=0 -1 -1 -1",
    "10 DT_VEC 0 0 0",
    "11 DT_VEC 0 0 0",
    "12 DT_STR \"Custom\"",
    "13 list DT_VEC dflt=0 0 1",
    "14 list DT_PNT dflt=0 0",
    "15 DT_PNT 0 0",
    "16 DT_PNT 0 0",
    "17 list DT_INT dflt=-1",
    "18 list DT_INT dflt=0",
    "19 list DT_INT dflt=-1",
    "20 list DT_INT dflt=0",
    "21 DT_INT -1",
    "22 DT_INT -1",
    "23 DT_INT 0",
    "24 DT_STR \"\"",
    "25 DT_STR \"\"",
    "26 DT_DBL 1",
    "27 DT_STR \"\"",
    "28 DT_INT 0",
    "29 DT_INT 0",
    "30 DT_INT 2",
    "31 DT_INT 0",
    "32 DT_INT 0",
    "33 DT_INT 1024",
    "34 DT_INT 1024",
    "35 list DT_ENAKEY dflt=-1 [-2147483648]",
    "36 DT_TEXTURE bytes=0",
    "37 DT_INT 0",
    "38 DT_STR \"\"",
    "39 DT_INT 1",
    "40 DT_INT -1",
    "41 empty",
    "42 DT_VEC 0.25 2 0.75",
    "43 DT_ALPHAS bytes=0",
    "44 list DT_MTLINK dflt=-1 -1 -1",
    "45 list DT_STROKEHDR dflt=0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
    "46 list DT_PNT dflt=0 0",
    "47 DT_DBL 0.10000000000000001",
    "48 DT_INT -1",
    "49 DT_VEC 5 5 5",
    "50 DT_INT 0",
    "51 list DT_TRILINK dflt=-1 -1 -1 -1 -1 -1 -1 -1",
    "52 table rows=0",
    "53 DT_RUID (a new id)",
    "54 list DT_INT dflt=-16777216",
    "55 DT_INT 0",
    "56 DT_RUID 0",
    "57 DT_INT -1",
    "58 DT_INT 3",
    "59 list DT_VEC dflt=0 0 0",
    "60 list DT_PNT dflt=0 0",
    "61 DT_INT 0",
    "62 DT_STR \"\"",
    "63 DT_INT 0",
    "64 list DT_INT dflt=-1",
    "65 list DT_INT dflt=-1",
    "66 list DT_INT dflt=-1",
    "67 DT_INT 0",
    "68 DT_INT 1",
    "69 list DT_GENKEY dflt=1 0 0 -1 1",
    "70 list DT_GENKEY dflt=1 0 0 -1 1",
    "71 list DT_GENKEY dflt=1 0 0 -1 1",
    "72 DT_RUID 0",
    "73 DT_DBL 0.75",
    "74 DT_STR \"\"",
    "75 DT_INT 1",
    "76 DT_TEXTURE bytes=0",
    "77 DT_INT 0",
    "78 DT_RUID 0",
    "79 DT_VEC 0 0 0",
};

// Compares the whole row as text, then shows that the load upgrade leaves such a row unchanged,
// and last that ids rise under a stopped clock and that creation can be undone. An entry added to
// the mesh table, or a default changed there, has to be changed in kNewRow as well.
TEST_F(MeshSceneTest, ANewRowHoldsEveryDefaultAndTheLoadUpgradeAddsNothing) {
    // Drawn from the id generator before the mesh is made, so the mesh's own id has to be greater.
    const int64_t before = UniqueTimeStamp();
    // Attribute 42 copies the scene's default ramp as it is when the mesh is made.
    const double ramp[3] = {0.25, 2, 0.75};
    // Must come before Create, which reads the ramp once. The three unequal numbers would show a
    // swapped component in entry 42.
    scene.SetVec(ramp, tables::kSceneRecord, sceneattr::kTexAlphaRampDefault);
    const int m = meshes.Create();
    std::vector<std::string> row = DumpRow(m);
    // Fatal on a mismatch, because the loop below indexes kNewRow by the length of the row.
    ASSERT_EQ(row.size(), std::size(kNewRow));
    EXPECT_GT(meshes.GetId(m), before);
    // The id differs from run to run, so it is checked against GetId here and then overwritten
    // with the table's placeholder text, which lets the loop compare entry 53 like the others.
    EXPECT_EQ(row[53], "53 DT_RUID " + std::to_string(meshes.GetId(m)));
    row[53] = kNewRow[53];
    for (size_t a = 0; a < row.size(); ++a) EXPECT_EQ(row[a], kNewRow[a]);

    const std::vector<std::string> loaded = DumpRow(m);
    UpgradeLoadedScene(scene, ProgramVersionNumber());
    EXPECT_EQ(DumpRow(m), loaded);

    // Within one clock tick the ids still rise.
    SetUniqueTimeStampClock(FixedTick);
    // Closes the step that holds the first mesh. The two meshes made next fall into the step
    // accepted as Second, so one UndoStep removes both and the count goes from 3 back to 1.
    scene.Accept("First");
    const int second = meshes.Create();
    const int third = meshes.Create();
    EXPECT_GT(meshes.GetId(third), meshes.GetId(second));
    // The creation is undone with the caller's change.
    scene.Accept("Second");
    scene.UndoStep();
    EXPECT_EQ(meshes.Count(), 1);
}

// A trailing underscore with its digits, or with none, is cut from the source name, and the first
// free number from 1 is put on the stem. Box_7 gives the stem Box and so Box_1, not Box_8. A_B1
// and 17 have no underscore before their final digits and stay whole, giving A_B1_1 and 17_1. For
// _3 the stem is empty, which leaves _1.
TEST_F(MeshSceneTest, CopiesTakeTheFirstFreeNumberedName) {
    const struct {
        const char* source;
        // Names of further meshes made after the source. With Mesh_1 taken, the copy of Mesh_12
        // moves on to Mesh_2.
        std::vector<const char*> taken;
        const char* copy;
    } kCases[] = {
        {"Box", {}, "Box_1"},   {"Box", {"Box_1"}, "Box_2"},       {"Box_7", {}, "Box_1"}, {"Box_", {}, "Box_1"},
        {"A_B1", {}, "A_B1_1"}, {"Mesh_12", {"Mesh_1"}, "Mesh_2"}, {"17", {}, "17_1"},     {"_3", {}, "_1"},
    };
    for (const auto& c : kCases) {
        while (meshes.Count() > 0) meshes.Delete(0);
        const int m = NewMesh(c.source);
        for (const char* t : c.taken) NewMesh(t);
        StrBuf name;
        meshes.GetName(meshes.Duplicate(m), name);
        EXPECT_STREQ(name.CStr(), c.copy) << c.source;
    }
}

// The copy ends up both locked and parented, although SetParentObject does nothing on a locked
// mesh. Duplicate therefore has to bring the parent over in spite of the lock.
TEST_F(MeshSceneTest, ACopyGetsANewIdAndFollowsTheSourcesParentsWithItsLock) {
    const int obj = NewObject();
    const int t = NewTracker(cam);
    const int m = NewMesh("Rock", {{1, 2, 3}});
    meshes.SetParentObject(m, obj);
    meshes.SetParentTracker(m, t);
    // Locking comes last, since the parent set above would be ignored on a mesh already locked.
    meshes.SetLocked(m, true);
    const int copy = meshes.Duplicate(m);
    EXPECT_NE(meshes.GetId(copy), meshes.GetId(m));
    EXPECT_EQ(meshes.GetParentObject(copy), obj);
    EXPECT_EQ(meshes.GetParentTracker(copy), t);
    EXPECT_TRUE(meshes.IsLocked(copy));
    EXPECT_EQ(meshes.GetVertex(copy, 0).y, 2.0);
    // The object must list the copy too, not just the copy name the object. The list runs by
    // ascending id, so the copy with its newer id stands second.
    ASSERT_EQ(scene.GetLinkedMeshCount(obj), 2);
    EXPECT_EQ(scene.GetLinkedMesh(obj, 0), m);
    EXPECT_EQ(scene.GetLinkedMesh(obj, 1), copy);
}

TEST_F(MeshSceneTest, DeletingRenumbersTheCurrentMeshAndTheSelection) {
    // Each pair is the scene's current mesh before and after row 2 is deleted: the deleted row
    // itself becomes -1, a higher row moves down by one, and a lower row stays.
    const struct { int ref, after; } kRefs[] = {{2, -1}, {4, 3}, {1, 1}};
    for (const auto& c : kRefs) {
        while (meshes.Count() > 0) meshes.Delete(0);
        for (int i = 0; i < 5; ++i) NewMesh("M");
        // Rows 1, 2 and 4 cover the same three situations for the selection: 1 stays, 2 drops out
        // and 4 becomes 3, which gives {1, 3}.
        for (int s : {1, 2, 4}) meshes.SelectMesh(s);
        scene.SetI(c.ref, tables::kSceneRecord, sceneattr::kMeshRef);
        meshes.Delete(2);
        EXPECT_EQ(meshes.Count(), 4);
        EXPECT_EQ(Selection(), (std::vector<int>{1, 3}));
        EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kMeshRef), c.after) << c.ref;
    }
}

// One undo step has to bring back the row with its old id, its place between the neighbours, the
// object's link and the selection.
TEST_F(MeshSceneTest, ADeletionIsUndoneWithTheCallersChange) {
    const int obj = NewObject();
    for (int i = 0; i < 3; ++i) NewMesh("M");
    meshes.SetParentObject(1, obj);
    meshes.SelectMesh(1);
    meshes.SelectMesh(2);
    // Ends the setup step, so that the UndoStep below takes back the deletion alone and not the
    // parenting and selecting.
    scene.Accept("Set up");
    const int64_t id = meshes.GetId(1);
    meshes.Delete(1);
    // The object's list is already cleaned by Delete itself, before the change is accepted.
    EXPECT_EQ(scene.GetLinkedMeshCount(obj), 0);
    scene.Accept("Delete");
    scene.UndoStep();
    ASSERT_EQ(meshes.Count(), 3);
    EXPECT_EQ(meshes.GetId(1), id);
    EXPECT_EQ(meshes.GetParentObject(1), obj);
    EXPECT_EQ(scene.GetLinkedMesh(obj, 0), 1);
    EXPECT_EQ(Selection(), (std::vector<int>{1, 2}));
}

// Rows 3 and 0 are picked, so D and A must go. Working upwards with the same numbers would delete
// A first, shift E into row 3 and remove E in place of D.
TEST_F(MeshSceneTest, DeleteSelectedGoesFromTheHighestRowDown) {
    for (const char* n : {"A", "B", "C", "D", "E"}) NewMesh(n);
    meshes.SelectMesh(3);
    meshes.SelectMesh(0);
    meshes.DeleteSelected();
    std::vector<std::string> names;
    for (int m = 0; m < meshes.Count(); ++m) {
        StrBuf s;
        meshes.GetName(m, s);
        names.push_back(s.CStr());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "E"}));
    EXPECT_EQ(meshes.SelectedCount(), 0);
}

// The meshes sit in rows 0, 1 and 2, one on each camera and one without a parent. Only the mesh on
// the deleted camera may go, after which Free has moved from row 2 to row 1.
TEST_F(MeshSceneTest, DeletingACameraThroughTheSceneMasterDeletesItsMeshes) {
    int second = -1;
    scene.CreateCamera(second);
    const int a = NewMesh("OnFirst");
    const int b = NewMesh("OnSecond");
    const int c = NewMesh("Free");
    meshes.SetParentObject(a, cam);
    meshes.SetParentObject(b, second);
    meshes.SetParentObject(c, -1);
    ASSERT_EQ(scene.DeleteObject(second), 1);
    ASSERT_EQ(meshes.Count(), 2);
    StrBuf name;
    meshes.GetName(1, name);
    EXPECT_STREQ(name.CStr(), "Free");
    EXPECT_EQ(meshes.GetParentObject(0), cam);
}

// The rows are made in order, so their ids rise with the row number, and parenting them as 2, 1, 0
// would leave a descending list if links were simply appended.
TEST_F(MeshSceneTest, ReparentingKeepsTheObjectsIdListsAscending) {
    const int o1 = NewObject(), o2 = NewObject();
    std::vector<int> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(NewMesh("M"));
    // Parent in reverse order: the lists stay sorted by id all the same.
    for (int i = 2; i >= 0; --i) meshes.SetParentObject(rows[size_t(i)], o1);
    // Reads the stored ids straight from the object's attribute, because GetLinkedMesh answers
    // with mesh rows and would not show what is stored.
    auto ids = [&](int obj) {
        std::vector<int64_t> out;
        for (int i = 0; i < scene.Count(tables::kObjects, obj, objectattr::kLinkedMeshes); ++i)
            out.push_back(scene.GetL(tables::kObjects, obj, objectattr::kLinkedMeshes, i));
        return out;
    };
    EXPECT_EQ(ids(o1), (std::vector<int64_t>{meshes.GetId(0), meshes.GetId(1), meshes.GetId(2)}));
    // A new parent takes the id out of the old object's list as well as adding it to the new one,
    // and a parent of -1 only takes it out.
    meshes.SetParentObject(1, o2);
    EXPECT_EQ(ids(o1), (std::vector<int64_t>{meshes.GetId(0), meshes.GetId(2)}));
    EXPECT_EQ(ids(o2), (std::vector<int64_t>{meshes.GetId(1)}));
    meshes.SetParentObject(1, -1);
    EXPECT_TRUE(ids(o2).empty());
    EXPECT_EQ(meshes.GetParentObject(1), -1);
}

// Compares the complete row before and after the calls, so a setter that changed some other entry
// would be caught too.
TEST_F(MeshSceneTest, ALockedMeshIgnoresEveryPlacementSetterButNotItsVertices) {
    const int obj = NewObject();
    const int m = NewMesh("Locked", {{0, 0, 0}});
    meshes.SetLocked(m, true);
    // Dumped after locking, so the lock's own change is already part of the state compared
    // against.
    const std::vector<std::string> before = DumpRow(m);
    Xform34 x;
    x.T[0] = 5;
    meshes.SetXform(m, x);
    meshes.SetXformAt(m, 3, x);
    meshes.SetWorldXform(m, 3, x);
    meshes.SetScale(m, {2, 2, 2});
    meshes.SetPositionOnly(m, true);
    meshes.SetParentObject(m, obj);
    EXPECT_EQ(DumpRow(m), before);
    // The object's side is checked separately, since its list of links is not part of the mesh
    // row.
    EXPECT_EQ(scene.GetLinkedMeshCount(obj), 0);
    meshes.SetVertex(m, 0, {1, 2, 3});
    EXPECT_EQ(meshes.GetVertex(m, 0).z, 3.0);
}

// Colours are packed with the first component in the low byte. {1.0, 0.5, 0.0} becomes 255, 128
// and 0, that is 255 + 128 x 256 = 33023.
TEST_F(MeshSceneTest, KeyedColoursPackRoundedToEvenAndRoundTrip) {
    const int m = NewMesh("C");
    EXPECT_FALSE(meshes.HasColorKeys(m));
    // Without keys the answer is the row's static colour, 16711935 in entry 6, which is 0xff00ff.
    EXPECT_EQ(meshes.GetColorAt(m, 0), 0xff00ff);
    meshes.SetKeyedColor(m, 4, {1.0, 0.5, 0.0});
    EXPECT_TRUE(meshes.HasColorKeys(m));
    // 0.5 x 255 = 127.5 rounds to the even 128.
    EXPECT_EQ(meshes.GetKeyedColorPacked(m, 4), 255 | 128 << 8 | 0 << 16);
    // Each byte is kept as a fraction and packed again, and has to come back as the same byte. The
    // mixed values would also show swapped components.
    for (int packed : {0x000000, 0x123456, 0xff80ff, 0x7f7f7f, 0xffffff}) {
        meshes.SetKeyedColorPacked(m, 9, packed);
        EXPECT_EQ(meshes.GetColorAt(m, 9), packed);
    }
    // A negative component is stored as 0, but one above 1 is kept, so 2.0 comes back as 2.0.
    meshes.SetKeyedColor(m, 12, {-0.5, 0.25, 2.0});
    const Vec3 c = meshes.GetKeyedColor(m, 12);
    EXPECT_EQ(c.x, 0.0);
    EXPECT_EQ(c.z, 2.0);
    meshes.DeleteColorKeys(m);
    EXPECT_FALSE(meshes.HasColorKeys(m));
    // Deleting the keys uncovers the static colour again, which the keyed setters left untouched.
    EXPECT_EQ(meshes.GetColorAt(m, 9), 0xff00ff);
}

// 2 January 2024, 08:04:05 GMT: tm counts years from 1900 and months from 0. timegm reads the
// fields as GMT whatever TZ holds, so the time is the same on any machine.
std::time_t FixedTime() {
    std::tm t{};
    t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 8, t.tm_min = 4, t.tm_sec = 5;
    return timegm(&t);
}

// New York is five hours behind GMT in January, so 08:04:05 GMT shows as 03:04:05 in the local
// part of the stamp.
TEST_F(MeshSceneTest, TheImportStampIsLocalTimeThenGmt) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer only
    // tells whether TZ was set at all.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    SetMeshImportClock(FixedTime);
    const int m = NewMesh("Imported");
    // A null stamp asks for one made from the import clock, while a text, as in the later call, is
    // stored as it is.
    meshes.SetImportInfo(m, "/data/rock.obj", nullptr);
    StrBuf file, stamp;
    meshes.GetImportInfo(m, file, stamp);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone is put back before the checks, so a failed one cannot leave later tests in New York
    // time.
    tzset();
    EXPECT_STREQ(file.CStr(), "/data/rock.obj");
    EXPECT_STREQ(stamp.CStr(), "2024-01-02T03:04:05 (2024-01-02T08:04:05GMT)");
    meshes.SetImportInfo(m, "/other.obj", "kept");
    meshes.GetImportInfo(m, file, stamp);
    EXPECT_STREQ(stamp.CStr(), "kept");
}

TEST_F(MeshSceneTest, TheDisplayNameNamesTheParentTracker) {
    const int t = NewTracker(cam);
    scene.Trackers().SetName(t, "T1");
    const int m = NewMesh("Rock");
    StrBuf name;
    meshes.GetDisplayName(m, name);
    EXPECT_STREQ(name.CStr(), "Rock");
    meshes.SetParentTracker(m, t);
    meshes.GetDisplayName(m, name);
    EXPECT_STREQ(name.CStr(), "Rock\r\nParented to tracker: T1");
    // A stored id no tracker carries is no parent.
    scene.SetValue(DT_RUID, &kTick, 8, tables::kMeshes, m, meshattr::kParentTracker);
    // The parent is held as an id and looked up on reading, so an id without a tracker gives -1
    // and not a wrong row.
    EXPECT_EQ(meshes.GetParentTracker(m), -1);
    // Four bytes hold the letters of Rock but not the closing zero, and CopyName throws where it
    // might have cut the name short.
    char small[4];
    EXPECT_THROW(meshes.CopyName(m, small, sizeof small), std::length_error);
}

// Callers pass and receive shot rows, but the mesh stores the shot's id. No shot is row -1 outside
// and id 0 in the table.
TEST_F(MeshSceneTest, TheShotIsHeldByItsId) {
    const int m = NewMesh("S");
    EXPECT_EQ(meshes.GetShot(m), -1);
    meshes.SetShot(m, 0);
    EXPECT_EQ(meshes.GetShot(m), 0);
    EXPECT_EQ(scene.GetL(tables::kMeshes, m, meshattr::kShotId), scene.GetShotId(0));
    meshes.SetShot(m, -1);
    EXPECT_EQ(scene.GetL(tables::kMeshes, m, meshattr::kShotId), 0);
}

}  // namespace
