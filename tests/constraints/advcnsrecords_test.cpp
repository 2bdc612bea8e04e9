// Constraint rows: creation, names, object lists, member lists, cycles, shapes and the
// damaged-row readings, through the scene's accessors with their undo units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/advcnsaccess.h"
#include "scene/masterservices.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "settings/uicolor.h"
#include "tests/support/trackerscene.h"

namespace {

// The tests pass this to the raw cell calls (GetTypeAt, SetS, SetL, GetD and so on) to look
// beneath the AdvCns accessors or to plant values the accessors would not write.
constexpr int kT = tables::kConstraints;

// Fixture for the row tests. Its helpers gather names and id lists into plain values, so a whole
// list can be compared in one expectation, order included.
struct CnsRecords : trackerscene::TrackerSceneTest {
    // Creates the row with undo suspended, so a later RevertAll takes back only the test's own
    // edits and leaves the row in place. Object 0, the default, is the one the tests call cam.
    int NewCns(int obj = 0) {
        scene.SuspendUndo();
        const int c = scene.NewAdvCnsNode(obj);
        scene.ResumeUndo();
        return c;
    }
    std::string Name(int c) {
        StrBuf s;
        scene.AdvCnsGetName(c, s);
        return s.CStr();
    }
    // Returns ids, not row indexes. Ids survive the deletion of other rows while indexes shift, so
    // a list taken earlier can still be compared.
    std::vector<int64_t> ObjList(int obj) {
        std::vector<int64_t> v;
        for (int k = 0; k < scene.ObjAdvCnsCount(obj); ++k) v.push_back(scene.ObjAdvCnsId(obj, k));
        return v;
    }
    std::vector<int64_t> Trackers(int c) {
        std::vector<int64_t> v;
        for (int k = 0; k < scene.AdvCnsTrackerCount(c); ++k) v.push_back(scene.AdvCnsTrackerId(c, k));
        return v;
    }
};

TEST_F(CnsRecords, ANewRowHoldsItsCreationValuesInOrder) {
    const int c = scene.NewAdvCnsNode(cam);
    ASSERT_EQ(c, 0);
    EXPECT_NE(scene.AdvCnsId(c), 0);
    EXPECT_EQ(Name(c), "Constraint1");
    StrBuf s;
    scene.AdvCnsGetKind(c, s);
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_EQ(scene.AdvCnsObjectId(c), scene.Objects().GetUid(cam));
    EXPECT_EQ(scene.AdvCnsObject(c), cam);
    EXPECT_EQ(scene.AdvCnsGetEnabled(c), 1);
    EXPECT_EQ(scene.AdvCnsGetShown(c), 1);
    EXPECT_EQ(scene.AdvCnsGetColor(c), UIColor(424));
    EXPECT_EQ(scene.AdvCnsGetDisplayFactor(c), 0.7);
    EXPECT_EQ(scene.AdvCnsGetWeight(c), 1.0);
    EXPECT_EQ(scene.AdvCnsTrackerCount(c), 0);
    // A count of 0 does not prove that a list exists, because an attribute damaged into another
    // type also counts 0. The type checks show that both empty lists were really made.
    EXPECT_EQ(scene.GetTypeAt(kT, c, cnsattr::kTrackers), DT_LIS);
    EXPECT_EQ(scene.GetTypeAt(kT, c, cnsattr::kChildren), DT_LIS);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(scene.AdvCnsGetParam(c, p), 0.0);
    EXPECT_EQ(scene.AdvCnsGetOptionFlags(c), 0);
    EXPECT_EQ(scene.AdvCnsGetFrozen(c), 0);
    EXPECT_EQ(scene.AdvCnsShapeKind(c), 0);
    // The four shape vectors occupy consecutive attributes, so kShapeVec0 + k addresses vector k
    // for k from 0 to 3.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(scene.GetTypeAt(kT, c, cnsattr::kShapeVec0 + k), DT_VEC);
    EXPECT_EQ(scene.GetTypeAt(kT, c, cnsattr::kText), DT_STR);
    EXPECT_EQ(scene.GetTypeAt(kT, c, cnsattr::kExtraTable), 1);
    EXPECT_EQ(scene.AdvCnsGetExported(c), 1);
    EXPECT_EQ(scene.GetTypeAt(kT, c, cnsattr::kResultTracker), DT_STR);
    EXPECT_EQ(scene.AdvCnsGetMeshId(c), 0);
    EXPECT_EQ(scene.AdvCnsGetGenerateMesh(c), 1);  // the preference's default
    EXPECT_EQ(ObjList(cam), std::vector<int64_t>{scene.AdvCnsId(c)});
}

TEST_F(CnsRecords, NumberedNamesFollowTheLastNumberedRow) {
    for (int i = 0; i < 3; ++i) NewCns();
    EXPECT_EQ(Name(0) + Name(1) + Name(2), "Constraint1Constraint2Constraint3");
    // Deleting row 1 leaves Constraint1 and Constraint3. The next name is 4, one more than the
    // last numbered row, and the free number 2 is not reused.
    scene.AdvCnsDelete(1);
    EXPECT_EQ(Name(NewCns()), "Constraint4");
    // The last row now holds number 2 while row 0 holds 9. The new name is Constraint3, so row
    // order decides and the highest number does not (that would give 10).
    scene.AdvCnsSetName(0, "Constraint9");
    scene.AdvCnsSetName(1, "Constraint1");
    scene.AdvCnsSetName(2, "Constraint2");
    EXPECT_EQ(Name(NewCns()), "Constraint3");
}

TEST_F(CnsRecords, ObjectListsFollowTheOwner) {
    const int o1 = NewObject(), o2 = NewObject();
    ASSERT_EQ(o2, 2);
    NewCns(o1);
    const int c = NewCns(o2);
    const int64_t id = scene.AdvCnsId(c);
    EXPECT_EQ(ObjList(o2), std::vector<int64_t>{id});
    // ObjAdvCns gives the row index, where ObjAdvCnsId gives the id stored in the object's list.
    // The row made for o1 comes first, so c is 1 here.
    EXPECT_EQ(scene.ObjAdvCns(o2, 0), c);
    scene.AdvCnsSetObject(c, cam);
    EXPECT_TRUE(ObjList(o2).empty());
    EXPECT_EQ(ObjList(cam), std::vector<int64_t>{id});
    // An owner of -1 detaches the row: it leaves the old object's list, its owner id reads 0 and
    // its owner index reads -1.
    scene.AdvCnsSetObject(c, -1);
    EXPECT_TRUE(ObjList(cam).empty());
    EXPECT_EQ(scene.AdvCnsObjectId(c), 0);
    EXPECT_EQ(scene.AdvCnsObject(c), -1);
}

TEST_F(CnsRecords, MemberListsRefuseDuplicatesAndOwnIds) {
    const int c = NewCns(), d = NewCns(), e = NewCns();
    const int64_t a = 101, b = 202, own = scene.AdvCnsId(c);
    struct Case {
        const char* what;
        int got, want;
    };
    // The calls run while this array is being initialized, and a braced list is evaluated from
    // left to right, so each entry depends on those above it and reordering them changes the
    // expected results. An id already in a list returns its existing position: setting a at 1
    // gives 0. Inserting d before e makes the children d, e, so adding e again gives 1.
    const Case cases[] = {
        {"add a", scene.AdvCnsAddTracker(c, a), 0},
        {"add b", scene.AdvCnsAddTracker(c, b), 1},
        {"add a again", scene.AdvCnsAddTracker(c, a), 0},
        {"set a at 1", scene.AdvCnsSetTrackerId(c, 1, a), 0},
        {"set b at 1", scene.AdvCnsSetTrackerId(c, 1, b), 1},
        {"set at count appends", scene.AdvCnsSetTrackerId(c, 2, 303), 2},
        {"set past the count", scene.AdvCnsSetTrackerId(c, 9, 404), -1},
        {"find b", scene.AdvCnsFindTracker(c, b), 1},
        {"find none", scene.AdvCnsFindTracker(c, 999), -1},
        {"own child", scene.AdvCnsAddChild(c, own, -1), -1},
        {"own child by position", scene.AdvCnsSetChildId(c, 0, own), -1},
        {"child e", scene.AdvCnsAddChild(c, scene.AdvCnsId(e), -1), 0},
        {"child d first", scene.AdvCnsAddChild(c, scene.AdvCnsId(d), 0), 0},
        {"child e again", scene.AdvCnsAddChild(c, scene.AdvCnsId(e), 0), 1},
        {"has d", scene.AdvCnsHasChild(c, scene.AdvCnsId(d)), 1},
        {"child index", scene.AdvCnsChild(c, 1), e},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_EQ(Trackers(c), (std::vector<int64_t>{a, b, 303}));
    // The tracker is taken out and put back at the target while the others keep their order: 101,
    // 202, 303 becomes 303, 101, 202.
    scene.AdvCnsMoveTracker(c, 2, 0);
    EXPECT_EQ(Trackers(c), (std::vector<int64_t>{303, a, b}));
    // Position 3 equals the count. AdvCnsSetTrackerId accepts that as an append, but a move does
    // not.
    scene.AdvCnsMoveTracker(c, 0, 3);  // outside the list: nothing
    scene.AdvCnsMoveTracker(c, -1, 0);
    EXPECT_EQ(Trackers(c), (std::vector<int64_t>{303, a, b}));
    scene.AdvCnsRemoveTracker(c, a);
    EXPECT_EQ(Trackers(c), (std::vector<int64_t>{303, b}));
    scene.AdvCnsClearTrackers(c);
    EXPECT_TRUE(Trackers(c).empty());
}

TEST_F(CnsRecords, CyclesAreFoundWithoutRecursion) {
    const int a = NewCns(), b = NewCns(), c = NewCns();
    scene.AdvCnsAddChild(a, scene.AdvCnsId(b), -1);
    scene.AdvCnsAddChild(b, scene.AdvCnsId(c), -1);
    EXPECT_EQ(scene.AdvCnsHasCycle(a), 0);
    // An argument of -1 checks the whole table instead of starting from one row.
    EXPECT_EQ(scene.AdvCnsHasCycle(-1), 0);
    scene.AdvCnsAddChild(c, scene.AdvCnsId(a), -1);
    EXPECT_EQ(scene.AdvCnsHasCycle(a), 1);
    EXPECT_EQ(scene.AdvCnsHasCycle(-1), 1);
    // The three-row loop is opened first, so the next result can come only from a and b pointing
    // at each other.
    scene.AdvCnsRemoveChild(c, scene.AdvCnsId(a));
    scene.AdvCnsAddChild(b, scene.AdvCnsId(a), -1);  // a two-cycle
    EXPECT_EQ(scene.AdvCnsHasCycle(b), 1);
    // A self-child only a file can hold.
    scene.InsertAt(1, kT, c, cnsattr::kChildren, 0);
    // AdvCnsAddChild refuses a row's own id, so the raw write is the only way to plant it. The
    // list of c was emptied above, which leaves the self-reference as its only child.
    scene.SetL(scene.AdvCnsId(c), kT, c, cnsattr::kChildren, 0);
    EXPECT_EQ(scene.AdvCnsHasCycle(c), 1);
}

// Rows as a file holds them: ids and child lists only.
TEST_F(CnsRecords, ALongChainAndADiamondLatticeWalkOnce) {
    constexpr int n = 10000;
    scene.SuspendUndo();
    const int64_t none = 0;
    // Row i gets id 1000 + i and the next two rows as children. The number of different paths
    // grows like the Fibonacci numbers, so a walk that entered shared children again would not
    // finish, and the depth of 10000 rules out a costly recursion.
    for (int i = 0; i < n; ++i) {
        scene.NewNodeTab(kT, i);
        scene.SetL(1000 + i, kT, i, cnsattr::kId);
        scene.NewListHdr(DT_RUID, &none, 8, kT, i, cnsattr::kChildren);
        // The bound keeps children inside the table: row 0 lists 1001 and 1002, row 9998 only
        // 10999, and row 9999 nothing, so the lattice has an end and no cycle.
        for (int k = 1; k <= 2 && i + k < n; ++k) {  // shared children
            scene.InsertAt(1, kT, i, cnsattr::kChildren, k - 1);
            scene.SetL(1000 + i + k, kT, i, cnsattr::kChildren, k - 1);
        }
    }
    scene.ResumeUndo();
    EXPECT_EQ(scene.AdvCnsHasCycle(0), 0);
    EXPECT_EQ(scene.AdvCnsHasCycle(-1), 0);
    // One link from the last row back to the first closes a loop through the whole lattice.
    scene.AdvCnsAddChild(n - 1, scene.AdvCnsId(0), -1);
    EXPECT_EQ(scene.AdvCnsHasCycle(-1), 1);
}

TEST_F(CnsRecords, TheCurrentConstraintShowsTheHighlight) {
    const int c = NewCns(), d = NewCns();
    scene.AdvCnsSetColor(c, 0x123456);
    scene.AdvCnsSetDisplayFactor(c, 0.25);
    scene.currentCns = c;
    scene.highlightStyle = 1;
    EXPECT_EQ(scene.AdvCnsGetColor(c), UIColor(78));
    scene.highlightStyle = 0;
    EXPECT_EQ(scene.AdvCnsGetColor(c), UIColor(79));
    EXPECT_EQ(scene.AdvCnsGetDisplayFactor(c), 1.0);
    // Reading the cells directly shows that the highlight is applied on reading only. The row's
    // own colour and factor stay stored and return once another row is current.
    EXPECT_EQ(scene.GetI(kT, c, cnsattr::kColor), 0x123456);
    EXPECT_EQ(scene.GetD(kT, c, cnsattr::kDisplayFactor), 0.25);
    EXPECT_EQ(scene.AdvCnsGetColor(d), UIColor(424));
}

// Records the row index passed with each deletion notice.
struct PhaseLog : PhaseNotices {
    std::vector<int> deleted;
    void ConstraintDeleted(QuaScene&, int c) override { deleted.push_back(c); }
};

TEST_F(CnsRecords, DeleteCleansParentsObjectListAndPhaseNodes) {
    PhaseLog log;
    // The scene holds a plain pointer to this local object, so it must be cleared before the test
    // body ends.
    scene.targets.phases = &log;
    const int p = NewCns(), c = NewCns(), q = NewCns();
    const int64_t cid = scene.AdvCnsId(c), qid = scene.AdvCnsId(q);
    scene.AdvCnsAddChild(p, cid, -1);
    scene.AdvCnsAddChild(p, qid, -1);
    scene.AdvCnsDelete(c);
    EXPECT_EQ(log.deleted, std::vector<int>{c});
    EXPECT_EQ(scene.AdvCnsCount(), 2);
    EXPECT_EQ(scene.AdvCnsChildCount(p), 1);
    // q moved from row 2 to row 1 when c was deleted. The parent stores its id, so the lookup
    // still finds it.
    EXPECT_EQ(scene.AdvCnsChild(p, 0), 1);
    EXPECT_EQ(ObjList(cam), (std::vector<int64_t>{scene.AdvCnsId(p), qid}));
    scene.targets.phases = nullptr;
}

TEST_F(CnsRecords, TheSceneNoticesDeleteResetAndRemoveMembers) {
    const int o = NewObject();
    const int t = NewTracker(cam);
    const int64_t tid = scene.Trackers().GetUid(t);
    const int a = NewCns(cam), b = NewCns(o);
    scene.AdvCnsAddTracker(a, tid);
    scene.AdvCnsAddTracker(b, tid);
    scene.AdvCnsSetShapeKind(a, 2);
    scene.AdvCnsSetErrorText(a, "0.5 wcu");
    scene.AdvCnsSetVec(a, 1, Vec3{1, 2, 3});
    scene.AdvCnsSetShapeKind(b, 5);
    scene.AdvCnsSetFrozen(b, 1);
    ConstraintNotices own;  // the scene's defaults
    // Row a loses its solved shape and vector, while b keeps shape 5 because it is frozen.
    own.ClearSolved(scene);
    Vec3 v;
    EXPECT_EQ(scene.AdvCnsShapeKind(a), 0);
    EXPECT_EQ(scene.AdvCnsGetVec(a, 1, v).y, 0.0);
    EXPECT_EQ(scene.AdvCnsShapeKind(b), 5);
    // Being frozen does not protect members: the deleted tracker leaves both lists.
    own.TrackerDeleted(scene, tid);
    EXPECT_EQ(scene.AdvCnsTrackerCount(a) + scene.AdvCnsTrackerCount(b), 0);
    // Deleting an object takes its constraints along, so b goes and a stays as row 0.
    own.ObjectDeleted(scene, scene.Objects().GetUid(o), o);
    EXPECT_EQ(scene.AdvCnsCount(), 1);
    EXPECT_EQ(scene.AdvCnsObject(0), cam);
}

TEST_F(CnsRecords, EachSetterIsOneUndoUnit) {
    const int c = NewCns();
    struct Case {
        const char* what;
        void (*set)(QuaScene&, int);
    };
    const Case cases[] = {
        {"name", [](QuaScene& s, int i) { s.AdvCnsSetName(i, "Edge"); }},
        {"enabled", [](QuaScene& s, int i) { s.AdvCnsSetEnabled(i, 0); }},
        {"weight", [](QuaScene& s, int i) { s.AdvCnsSetWeight(i, 3.0); }},
        {"param", [](QuaScene& s, int i) { s.AdvCnsSetParam(i, 2, 0.5); }},
        {"frozen", [](QuaScene& s, int i) { s.AdvCnsSetFrozen(i, 1); }},
        {"vector",
         [](QuaScene& s, int i) {
             s.AdvCnsSetVec(i, 3, Vec3{1, 1, 1});
         }},
        {"text", [](QuaScene& s, int i) { s.AdvCnsSetErrorText(i, "x"); }},
        {"exported", [](QuaScene& s, int i) { s.AdvCnsSetExported(i, 0); }},
        {"mesh id", [](QuaScene& s, int i) { s.AdvCnsSetMeshId(i, 77); }},
    };
    // Exactly one unit per call matters: none would make the edit impossible to undo, and two
    // would need two undo steps for one change.
    for (const Case& k : cases) {
        const int before = Pending();
        k.set(scene, c);
        EXPECT_EQ(Pending(), before + 1) << k.what;
    }
    scene.pending.RevertAll();
    EXPECT_EQ(Name(c), "Constraint1");
    EXPECT_EQ(scene.AdvCnsGetWeight(c), 1.0);
    EXPECT_EQ(scene.AdvCnsGetFrozen(c), 0);
    EXPECT_EQ(scene.AdvCnsGetMeshId(c), 0);
}

TEST_F(CnsRecords, DamagedValuesReadAsTheirDefaults) {
    const int c = NewCns();
    // Text that looks like a vector is not parsed. The wrong cell type alone makes the value read
    // as zero.
    scene.SetS("(1, 2, 3)", kT, c, cnsattr::kShapeVec0);
    scene.SetS("heavy", kT, c, cnsattr::kWeight);
    scene.SetD(1.0, kT, c, cnsattr::kEnabled);
    scene.SetI(5, kT, c, cnsattr::kTrackers);
    scene.SetS("x", kT, c, cnsattr::kKind + 0);
    scene.SetI(7, kT, c, cnsattr::kName);
    // Starting at 9 makes sure that a zero read below comes from the getter.
    Vec3 v{9, 9, 9};
    EXPECT_EQ(scene.AdvCnsGetVec(c, 0, v).x, 0.0);
    EXPECT_EQ(scene.AdvCnsGetWeight(c), 1.0);
    EXPECT_EQ(scene.AdvCnsGetEnabled(c), 1);
    EXPECT_EQ(scene.AdvCnsTrackerCount(c), 0);
    EXPECT_EQ(Name(c), "");
    EXPECT_EQ(scene.AdvCnsAddTracker(c, 55), 0);  // the list is made again
    EXPECT_EQ(Trackers(c), std::vector<int64_t>{55});
    EXPECT_EQ(scene.AdvCnsTracker(c, 0), -1);  // no such tracker
    // Out-of-range positions read as defaults too: vectors and parameters both run from 0 to 3,
    // and row 99 does not exist.
    EXPECT_EQ(scene.AdvCnsGetVec(c, 7, v).x, 0.0);
    EXPECT_EQ(scene.AdvCnsGetParam(c, 4), 0.0);
    EXPECT_EQ(scene.AdvCnsGetWeight(99), 1.0);
}

TEST(CnsShapes, BoxCornersAndPoseAngles) {
    const Vec3 size{2, 4, 6};
    // The box is centred in x and y but stands on z = 0, so size 2, 4, 6 gives x of ±1, y of ±2
    // and z of 0 or 6. The corner number is not a bit mask of axes: corner 2 differs from corner 0
    // in both x and y.
    const Vec3 c2 = BoxCornerOffset(2, size), c7 = BoxCornerOffset(7, size), c0 = BoxCornerOffset(0, size);
    EXPECT_EQ((std::vector<double>{c2.x, c2.y, c2.z}), (std::vector<double>{1, 2, 0}));
    EXPECT_EQ((std::vector<double>{c7.x, c7.y, c7.z}), (std::vector<double>{-1, 2, 6}));
    EXPECT_EQ((std::vector<double>{c0.x, c0.y, c0.z}), (std::vector<double>{-1, -2, 0}));
    const Vec3 angles{0.3, -0.2, 0.7};
    Xform34 pose;
    PoseFromAngles(pose, Vec3{1, 2, 3}, angles);
    // Z first, then X, then Y, on row vectors.
    const Xform34 want = Xform34::RotationZ(0.7).Compose(Xform34::RotationX(0.3)).Compose(Xform34::RotationY(-0.2));
    // Rows 0 to 2 hold the rotation and row 3 the position, which is checked separately.
    for (int r = 0; r < 3; ++r) {
        const Vec3 a = pose.GetRow(r), b = want.GetRow(r);
        EXPECT_NEAR(a.x, b.x, 1e-15);
        EXPECT_NEAR(a.y, b.y, 1e-15);
        EXPECT_NEAR(a.z, b.z, 1e-15);
    }
    EXPECT_EQ(pose.GetRow(3).z, 3.0);
    Vec3 back;
    // The angles come back uniquely because the middle rotation, X at 0.3 radians, is well away
    // from a quarter turn, where Z and Y would turn about the same axis.
    AnglesFromPose(back, pose);
    EXPECT_NEAR(back.x, 0.3, 1e-12);
    EXPECT_NEAR(back.y, -0.2, 1e-12);
    EXPECT_NEAR(back.z, 0.7, 1e-12);
}

TEST_F(CnsRecords, TheShapeAxisOfAConstraintWithoutKindIsZero) {
    const int c = NewCns();
    scene.AdvCnsSetVec(c, 0, Vec3{1, 0, 0});
    Vec3 v{5, 5, 5};
    // v must be overwritten with zeros: left alone it would sum to 15, and a copy of the stored
    // vector would sum to 1.
    scene.AdvCnsShapeAxis(c, 0, v);
    EXPECT_EQ(v.x + v.y + v.z, 0.0);
}

}  // namespace
