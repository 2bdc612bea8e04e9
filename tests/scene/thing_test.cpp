// Thing handles: the current-thing factory and setter, names, capability masks, coordinate
// edits in the scene's axes, moves, and the rotation-constraint warning of camera moves.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/uihost.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"
#include "settings/uicolor.h"
#include "tests/support/trackerscene.h"

namespace {

using trackerscene::TrackerSceneTest;

// Returns a std::string because the StrBuf ends with the call.
std::string NameOf(Thing& t) {
    StrBuf s;
    t.GetName(s);
    return s.CStr();
}

struct ThingTest : TrackerSceneTest {
    // A mesh row with the record's creation values that Things read.
    int NewMesh(const char* name) {
        // The count before the insert is the index of the new last row.
        const int m = scene.Count(tables::kMeshes);
        scene.NewNodeTab(tables::kMeshes, m);
        scene.SetS(name, tables::kMeshes, m, 0);
        scene.SetI(-1, tables::kMeshes, m, 1);
        scene.SetI(1, tables::kMeshes, m, 2);
        const double one[3] = {1, 1, 1};
        // Attribute 3 is the scale; with 1 on each axis the moves in the tests give plain numbers.
        scene.SetVec(one, tables::kMeshes, m, 3);
        scene.SetI(0xff00ff, tables::kMeshes, m, 6);
        const Xform34 id;
        scene.SetValue(DT_XFM, &id, int(sizeof id), tables::kMeshes, m, 7);
        scene.SetI(-1, tables::kMeshes, m, 48);
        scene.SetI(0, tables::kMeshes, m, 50);
        // Attribute 61 is the lock. At 0 the mesh can be moved; a test sets it to 1 to see
        // ApplyXform ignored.
        scene.SetI(0, tables::kMeshes, m, 61);
        scene.SetI(1, tables::kMeshes, m, 68);
        return m;
    }
    // Writes kind and packed index straight into the scene record, without SetCurrentThing, so
    // tests can store pairs that name nothing.
    void SetCurrent(int kind, int packed) {
        scene.SetI(kind, tables::kSceneRecord, 2);
        scene.SetI(packed, tables::kSceneRecord, 3);
    }
    // MakeCurrentThing hands over a new handle, or null, and the unique_ptr frees it.
    std::unique_ptr<Thing> Current() { return std::unique_ptr<Thing>(scene.MakeCurrentThing(0)); }
    void SetAxisMode(int mode) { scene.SetI(mode, tables::kSceneRecord, 4); }
};

TEST_F(ThingTest, FactoryMakesHandlesOnlyForExistingEntities) {
    // The number of each entity sets the limits tested below: two trackers make index 2 invalid,
    // and three lights make light 3 invalid.
    const int t = NewTracker();
    NewTracker();
    for (int i = 0; i < 3; ++i) scene.CreateLight();
    scene.CreateFlex();
    scene.CreateCurve(0);
    scene.AddHelper();
    NewMesh("Box");
    scene.AddCheckline(cam);
    const int obj = NewObject();

    const struct {
        int kind, packed;
        int wantKind;  // 0: no handle
        int wantIndex;
    } cases[] = {
        {1, t, 1, t},
        {2, 1, 2, 1},
        {1, 2, 0, 0},
        {1, -1, 0, 0},
        {3, 0, 3, 0},
        {3, 1, 0, 0},
        {4, 0, 4, 0},
        {4, 1, 0, 0},
        {7, cam, 6, cam},  // the handle decides between camera and moving object
        {6, obj, 7, obj},
        {6, obj + 1, 0, 0},
        {8, 2 * 65536 + 0xFFFF, 8, 2 * 65536 + 0xFFFF},
        {8, 2 * 65536 + 1, 8, 2 * 65536 + 1},
        {8, 3 * 65536 + 0xFFFF, 0, 0},
        {8, -1, 0, 0},
        {9, 0xFFFF, 9, 0xFFFF},
        {9, 65536 + 0xFFFF, 0, 0},
        {10, 0xFFFF, 10, 0xFFFF},
        {11, cam << 18, 11, cam << 18},
        {11, (cam << 18) + 4, 0, 0},  // line 1 does not exist
        {11, -1, 0, 0},               // the object part reads 0x3FFF
        {12, 0, 12, 0},               // the camera's full-frame matte
        {12, 1, 0, 0},
        {13, 0, 0, 0},
        {0, 0, 0, 0},
        {5, 0, 0, 0},
        {14, 0, 0, 0},
        {-1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SetCurrent(c.kind, c.packed);
        const auto h = Current();
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " packed " << c.packed);
        if (c.wantKind == 0) {
            EXPECT_EQ(h, nullptr);
            // The count has to agree with the factory: 0 where it returns null, 1 where it returns
            // a handle.
            EXPECT_EQ(scene.CountCurrentThings(), 0);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->Kind(), c.wantKind);
        EXPECT_EQ(h->Index(), c.wantIndex);
        EXPECT_EQ(scene.CountCurrentThings(), 1);
        // A clone is a separate object that the caller must free, yet it compares equal to its
        // source.
        const std::unique_ptr<Thing> copy(h->Clone());
        EXPECT_TRUE(copy->Equals(*h));
    }

    SetCurrent(8, 2 * 65536 + 0xFFFF);
    EXPECT_EQ(Current()->LightIndex(), 2);
    // The lower 16 bits are read as signed, so 0xFFFF comes back as -1.
    EXPECT_EQ(Current()->SubIndex(), -1);
    SetCurrent(8, 2 * 65536 + 1);
    EXPECT_EQ(Current()->SubIndex(), 1);
}

TEST_F(ThingTest, ASingleSelectedTrackerOrMeshWins) {
    const int t = NewTracker();
    NewTracker();
    const int m = NewMesh("Box");
    SetCurrent(4, m);
    scene.SetSelected(t, 1);
    // Stored again after the selection call, so the record surely names the mesh when the factory
    // runs and the tracker wins over it.
    SetCurrent(4, m);
    auto h = Current();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Kind(), 1);
    // Starts at -2, which is no tracker index, so a value that was not written would show.
    int out = -2;
    EXPECT_EQ(*h->TrackerIndex(out), t);

    // Setting a light's handle deselects the tracker and stores kind and index.
    const int light = scene.CreateLight();
    const LightThing lightHandle(&scene, light, -1);
    scene.SetCurrentThing(&lightHandle);
    EXPECT_EQ(scene.GetSelectedCount(), 0);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 2), 8);
    // The sub index -1 is cut to 16 bits before packing; otherwise it would borrow from the light
    // part.
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 3), light * 65536 + 0xFFFF);

    // A mesh handle joins the mesh selection, which then makes the current thing.
    const MeshThing meshHandle(&scene, m);
    scene.SetCurrentThing(&meshHandle);
    // Kind -1 means the stored pair names nothing, so the kind 4 handle below can only come from
    // the mesh selection.
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 2), -1);
    h = Current();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Kind(), 4);

    // A tracker handle of the active object becomes the only selected tracker.
    const TrackerThing trackerHandle(&scene, 1);
    // Selecting t first shows that the setter replaces the tracker selection and does not add to
    // it.
    scene.SetSelected(t, 1);
    scene.SetCurrentThing(&trackerHandle);
    EXPECT_EQ(scene.IsSelected(t), 0);
    EXPECT_EQ(scene.IsSelected(1), 1);
    // Making a tracker current also empties the mesh selection left by the step before.
    EXPECT_EQ(scene.ThingHooks().MeshSelectedCount(scene), 0);

    // Null clears the selection and the stored pair, leaving nothing current.
    scene.SetCurrentThing(nullptr);
    EXPECT_EQ(scene.GetSelectedCount(), 0);
    EXPECT_EQ(scene.CountCurrentThings(), 0);
}

TEST_F(ThingTest, CurrentThingListsMeshesThenTrackers) {
    const int a = NewMesh("A"), b = NewMesh("B");
    const int t = NewTracker();
    scene.ThingHooks().MeshSelect(scene, b);
    scene.ThingHooks().MeshSelect(scene, a);
    // Selecting b again neither adds it twice nor switches it off. The list comes out as a, b
    // although b was picked first.
    scene.ThingHooks().MeshSelect(scene, b);
    scene.SetSelected(t, 1);
    ThingList list;
    // The second argument says whether selected trackers are added after the meshes: 0 gives 2
    // entries, 1 gives 3.
    EXPECT_EQ(scene.GetCurrentThings(list, 0), 2);
    EXPECT_EQ(list[0]->Index(), a);
    EXPECT_EQ(list[1]->Index(), b);
    // The list still holds two entries here; the result is 3 and not 5, so the call starts the
    // list afresh.
    EXPECT_EQ(scene.GetCurrentThings(list, 1), 3);
    EXPECT_EQ(list[2]->Kind(), 1);
    EXPECT_EQ(scene.CountCurrentThings(), 3);
    // The entries are handles made for the caller, and this call releases them and empties the
    // list.
    FreeThingList(list);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ThingTest, NamesOfSubItems) {
    const int light = scene.CreateLight();
    scene.AddRay(light);
    LightThing ray(&scene, light, 0);
    EXPECT_EQ(NameOf(ray), "Light01.Ray1");
    // Names count from 1, so sub index 2 gives Ray3. The name comes from the index alone: the test
    // calls AddRay just once.
    EXPECT_EQ(NameOf(*std::make_unique<LightThing>(&scene, light, 2)), "Light01.Ray3");

    const int t = NewTracker();
    scene.Trackers().SetName(t, "Tracker7");
    EXPECT_EQ(NameOf(*std::make_unique<SeedThing>(&scene, t)), "Tracker7 Seed");

    const int f = scene.CreateFlex();
    // Negative sub indices name special parts: -1 the whole flex, -2 its start, -3 its end. The
    // undefined -4 falls back to the name of the whole.
    const struct {
        int sub;
        const char* name;
    } flexNames[] = {{-1, "Flex1"}, {-2, "Flex1.Start"}, {-3, "Flex1.End"}, {1, "Flex1.Key2"}, {-4, "Flex1"}};
    // The mask keeps a negative sub index inside the lower 16 bits. For flex 0 and -2 it gives
    // 65534; without it the sum would be -2 and the flex part would read -1.
    for (const auto& c : flexNames)
        EXPECT_EQ(NameOf(*std::make_unique<FlexThing>(&scene, f * 65536 + (c.sub & 0xFFFF))), c.name);
    const std::unique_ptr<Thing> start(new FlexThing(&scene, f * 65536 + 0xFFFE));
    // Owner() climbs one level and returns a new handle for the caller to free: from the start to
    // the whole flex, then null.
    const std::unique_ptr<Thing> whole(start->Owner());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->SubIndex(), -1);
    EXPECT_EQ(whole->Owner(), nullptr);

    const int c = scene.CreateCurve(f);
    CurveThing cp(&scene, c * 65536 + 0);
    EXPECT_EQ(NameOf(cp), "Curve1.CP1");
    EXPECT_EQ(NameOf(*std::unique_ptr<Thing>(cp.Owner())), "Curve1");

    MultiMeshThing multi(&scene, DynArray<int>{});
    EXPECT_EQ(NameOf(multi), "Multi-mesh");
    // Starts at 0, a valid row, so the -1 for an empty list must come from the call.
    int m = 0;
    EXPECT_EQ(*multi.MeshIndex(m), -1);

    // Deleting a ray's handle deletes the whole light.
    ray.Delete();
    EXPECT_EQ(scene.GetLightCount(), 0);
}

TEST_F(ThingTest, ChecklineNamesFollowTheAxisMode) {
    scene.AddCheckline(cam);
    // The low byte of the flags is the internal axis, 1 to 3 for X to Z; 0x100 prints "on" and
    // 0x200 prints the parallel form with a length. The axis mode then changes the letter:
    // internal Y (0x102) shows as Y in mode 0 and as Z in mode 1.
    const struct {
        int flags, mode, end;
        const char* name;
    } cases[] = {
        {0x102, 0, 0, "Camera01.Chk1.start on Y"},
        {0x102, 1, 0, "Camera01.Chk1.start on Z"},
        {0x000, 0, 0, "Camera01.Chk1.start"},
        {0x000, 2, 1, "Camera01.Chk1.end"},
        {0x203, 0, 1, "Camera01.Chk1.end ||Z w/length"},
        {0x203, 2, 1, "Camera01.Chk1.end ||Y w/length"},
        {0x101, 1, -1, "Camera01.Chk1 on X"},
        {0x102, 7, -1, "Camera01.Chk1 on Y"},  // a damaged mode reads as 0
    };
    for (const auto& c : cases) {
        scene.SetChecklineType(cam, 0, c.flags);
        SetAxisMode(c.mode);
        ChecklineThing line(&scene, cam, 0, c.end);
        EXPECT_EQ(NameOf(line), c.name);
        EXPECT_EQ(line.SubIndex(), c.end);
        EXPECT_EQ(line.LightIndex(), 0);
        int o = -1;
        EXPECT_EQ(*line.OwnerObject(o), cam);
    }
    // Deleting the handle of one end removes the whole line.
    ChecklineThing(&scene, cam, 0, 1).Delete();
    EXPECT_EQ(scene.GetChecklineCount(cam), 0);
}

TEST_F(ThingTest, CapabilityMasks) {
    const int t = NewTracker();
    const int m = NewMesh("Box");
    const int obj = NewObject();
    const int f = scene.CreateFlex();
    scene.AddHelper();
    scene.CreateLight();
    scene.CreateCurve(f);
    scene.InsertSeedPoint(f, 0);

    // Takes over the raw pointer and frees it after reading the mask, so the calls below can pass
    // a new handle directly.
    const auto caps = [](Thing* h) {
        const std::unique_ptr<Thing> own(h);
        return own->Caps();
    };
    EXPECT_EQ(caps(new TrackerThing(&scene, t)), 912);
    // Locking all three axes adds bit 2: 912 becomes 914. Below, a lock on two axes together with
    // the seed flag gives the same mask.
    scene.SetLockAxes(t, 7);
    EXPECT_EQ(caps(new TrackerThing(&scene, t)), 914);
    scene.SetLockAxes(t, 3);
    scene.SetSeed(t, 1);
    EXPECT_EQ(caps(new TrackerThing(&scene, t)), 914);
    EXPECT_EQ(caps(new SeedThing(&scene, t)), 898);
    EXPECT_EQ(caps(new ExtraThing(&scene, 0)), 914);
    EXPECT_EQ(caps(new MeshThing(&scene, m)), 1950);
    // Attribute 48 changes from -1 to 0, which adds 64: 1950 + 64 = 2014.
    scene.SetI(0, tables::kMeshes, m, 48);
    EXPECT_EQ(caps(new MeshThing(&scene, m)), 2014);
    EXPECT_EQ(caps(new MultiMeshThing(&scene, DynArray<int>{})), 2);
    // The camera's 935 and the moving object's 903 differ by 32, the camera bit that the end of
    // this test checks by name.
    EXPECT_EQ(caps(new ObjThing(&scene, cam)), 935);
    EXPECT_EQ(caps(new ObjThing(&scene, obj)), 903);
    EXPECT_EQ(caps(new LightThing(&scene, 0, -1)), 914);
    EXPECT_EQ(caps(new ChecklineThing(&scene, cam, 0, -1)), 16);
    EXPECT_EQ(caps(new SplineThing(&scene, 0)), 400);
    EXPECT_EQ(caps(new AdvCnsThing(&scene, 0)), 912);
    EXPECT_EQ(caps(new CurveThing(&scene, 0xFFFF)), 16);
    EXPECT_EQ(caps(FlexThing::Whole(&scene, f)), 918);
    EXPECT_EQ(caps(new FlexThing(&scene, f * 65536)), 18);
    EXPECT_EQ(caps(new FlexThing(&scene, f * 65536 + 0xFFFE)), 18);
    // One solved point is enough to change the flex: the whole loses bits 2 and 4 (918 to 912) and
    // the seed point loses its 18, while the end handle keeps it.
    scene.SetSolvedPoint(f, 0, {1, 2, 3});
    EXPECT_EQ(caps(FlexThing::Whole(&scene, f)), 912);
    EXPECT_EQ(caps(new FlexThing(&scene, f * 65536)), 0);
    EXPECT_EQ(caps(new FlexThing(&scene, f * 65536 + 0xFFFD)), 18);

    // Only a camera has the camera bit.
    EXPECT_EQ(ObjThing(&scene, cam).HasCaps(kCapsCamera), 1);
    EXPECT_EQ(ObjThing(&scene, obj).HasCaps(kCapsCamera), 0);
}

TEST_F(ThingTest, PositionEditsAreAbsoluteOrRelativePerComponent) {
    const int h = scene.AddHelper();
    const double p0[3] = {1, 2, 3};
    scene.SetHelperPosition(h, p0);
    ExtraThing helper(&scene, h);
    // Absolute 9 replaces x, relative 9 gives 1 + 9 = 10. y and z have no has-flag and must stay 2
    // and 3.
    const struct {
        bool relative;
        double x;
        Vec3 want;
    } cases[] = {{false, 9, {9, 2, 3}}, {true, 9, {10, 2, 3}}};
    for (const auto& c : cases) {
        // Puts the start position back, so the relative case does not build on the absolute one.
        scene.SetHelperPosition(h, p0);
        CoordEdit e;
        e.x = c.x, e.hasX = true, e.relative = c.relative;
        helper.SetCoord(kCoordPosition, 0, e);
        Vec3 got;
        // Starts as true, so the check below fails if GetCoord does not write it.
        bool mixed = true;
        helper.GetCoord(kCoordPosition, 0, got, mixed);
        EXPECT_FALSE(mixed);
        EXPECT_EQ(got.x, c.want.x) << c.relative;
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.z, c.want.z);
    }

    // Axis mode 1 shows internal (1, 2, 3) as (1, 3, -2), and takes shown values back.
    scene.SetHelperPosition(h, p0);
    SetAxisMode(1);
    Vec3 shown;
    bool mixed = false;
    helper.GetCoord(kCoordPosition, 0, shown, mixed);
    EXPECT_NEAR(shown.x, 1, 1e-12);
    EXPECT_NEAR(shown.y, 3, 1e-12);
    EXPECT_NEAR(shown.z, -2, 1e-12);
    CoordEdit e;
    // In axis mode 1 the shown z is minus the internal y, so -5 must be stored as y = 5 while x
    // and z stay.
    e.z = -5, e.hasZ = true;
    helper.SetCoord(kCoordPosition, 0, e);
    double p[3];
    scene.GetHelperPosition(h, p);
    EXPECT_NEAR(p[0], 1, 1e-12);
    EXPECT_NEAR(p[1], 5, 1e-12);
    EXPECT_NEAR(p[2], 3, 1e-12);

    // A locked helper ignores moves.
    scene.SetHelperLocked(h, 1);
    // Without the lock this would store y = -100.
    e.z = 100;
    helper.SetCoord(kCoordPosition, 0, e);
    scene.GetHelperPosition(h, p);
    EXPECT_NEAR(p[1], 5, 1e-12);
}

TEST_F(ThingTest, RotationScaleAndPivotEditsOfAMesh) {
    const int m = NewMesh("Box");
    MeshThing mesh(&scene, m);
    // Only x given: the angles are replaced whole, the others become 0; reported as (a1, a0, a2).
    CoordEdit e;
    e.x = 0.5, e.hasX = true, e.relative = true;
    mesh.SetCoord(kCoordRotation, 0, e);
    Vec3 a;
    bool mixed = true;
    mesh.GetCoord(kCoordRotation, 0, a, mixed);
    EXPECT_NEAR(a.x, 0.5, 1e-12);
    EXPECT_NEAR(a.y, 0, 1e-12);
    EXPECT_NEAR(a.z, 0, 1e-12);
    EXPECT_TRUE(mesh.HasCaps(kCapsRotation));

    const double s[3] = {-2, 1, 1};
    scene.SetVec(s, tables::kMeshes, m, 3);
    Vec3 got;
    mesh.GetCoord(kCoordScale, 0, got, mixed);
    // A mirrored scale is shown without its sign: stored -2 reads as 2.
    EXPECT_EQ(got.x, 2);
    EXPECT_EQ(got.y, 1);
    CoordEdit scale;
    scale.x = -3, scale.hasX = true, scale.y = 2, scale.hasY = true, scale.z = -1, scale.hasZ = true;
    // Negative entries lose their sign as well: -3 and -1 come back from GetScale as 3 and 1.
    mesh.SetCoord(kCoordScale, 0, scale);
    Vec3 stored;
    mesh.GetScale(stored);
    EXPECT_EQ(stored.x, 3);
    EXPECT_EQ(stored.z, 1);

    // A move with scale exactly 1 keeps the scale; 2 doubles it and scales the position.
    Xform34 shift;
    shift.T[0] = 1;
    mesh.ApplyXform(0, 1.0, shift);
    mesh.GetScale(stored);
    EXPECT_EQ(stored.x, 3);
    // The old position is scaled first and the shift added after: the first move gave x = 1, this
    // one gives 1 * 2 + 1 = 3.
    mesh.ApplyXform(0, 2.0, shift);
    mesh.GetScale(stored);
    EXPECT_EQ(stored.x, 6);
    Xform34 x;
    mesh.GetLocalXform(0, x);
    EXPECT_NEAR(x.T[0], 3, 1e-12);

    // The same edit goes to the pivot, which keeps the sign that the scale dropped.
    mesh.SetCoord(kCoordPivot, 0, scale);
    Vec3 pivot;
    mesh.GetPivot(pivot);
    EXPECT_EQ(pivot.x, -3);
    mesh.SetCoord(kCoordPrimitive, 0, scale);
    mesh.GetCoord(kCoordPrimitive, 0, got, mixed);
    EXPECT_EQ(got.y, 2);

    // A locked mesh keeps its transform.
    scene.SetI(1, tables::kMeshes, m, 61);
    mesh.ApplyXform(0, 1.0, shift);
    mesh.GetLocalXform(0, x);
    EXPECT_NEAR(x.T[0], 3, 1e-12);
}

TEST_F(ThingTest, SeveralMeshesMoveTogetherAndReportMixed) {
    const int a = NewMesh("A"), b = NewMesh("B");
    Xform34 x;
    // Mesh A stays at x = 0, so the two positions differ and cannot be shown as one.
    x.T[0] = 5;
    scene.SetValue(DT_XFM, &x, int(sizeof x), tables::kMeshes, b, 7);
    DynArray<int> list;
    list.Push(a);
    list.Push(b);
    MultiMeshThing multi(&scene, list);
    // The sevens show that a mixed answer leaves the caller's vector alone.
    Vec3 untouched{7, 7, 7};
    bool mixed = false;
    multi.GetCoord(kCoordPosition, 0, untouched, mixed);
    EXPECT_TRUE(mixed);
    EXPECT_EQ(untouched.x, 7);

    // A relative edit is applied to each mesh from its own place, 0 + 1 = 1 and 5 + 1 = 6, so
    // their distance is kept.
    CoordEdit e;
    e.x = 1, e.hasX = true, e.relative = true;
    multi.SetCoord(kCoordPosition, 0, e);
    // The absolute y puts both meshes at 4. Clearing hasX keeps the old x from being applied
    // again.
    e.y = 4, e.hasY = true, e.hasX = false, e.relative = false;
    multi.SetCoord(kCoordPosition, 0, e);
    MeshThing(&scene, a).GetLocalXform(0, x);
    EXPECT_EQ(x.T[0], 1);
    EXPECT_EQ(x.T[1], 4);
    MeshThing(&scene, b).GetLocalXform(0, x);
    EXPECT_EQ(x.T[0], 6);
    EXPECT_EQ(x.T[1], 4);
}

TEST_F(ThingTest, MovingAWholeFlexTurnsItAboutItsCentroid) {
    const int f = scene.CreateFlex();
    // The seeds lie evenly about the origin, so their centroid is 0 and a quarter turn takes (-1,
    // 0, 0) onto the y axis.
    const Vec3 seeds[2] = {{-1, 0, 0}, {1, 0, 0}};
    for (int j = 0; j < 2; ++j) {
        scene.InsertSeedPoint(f, j);
        scene.SetSeedPoint(f, j, seeds[j]);
    }
    std::unique_ptr<Thing> flex(FlexThing::Whole(&scene, f));
    Xform34 turn = Xform34::RotationZ(std::acos(-1.0) / 2);
    turn.T[2] = 3;
    flex->SetLocalXform(0, turn);
    const Vec3 p = scene.GetSeedPoint(f, 0);
    EXPECT_NEAR(p.x, 0, 1e-12);
    // The absolute value leaves the direction of the turn open; only the distance of 1 from the
    // centre matters.
    EXPECT_NEAR(std::fabs(p.y), 1, 1e-12);
    EXPECT_NEAR(p.z, 3, 1e-12);

    // With solved points, those move and the seeds stay.
    scene.SetSolvedPoint(f, 0, {0, 0, 0});
    scene.SetSolvedPoint(f, 1, {2, 0, 0});
    Xform34 shift;
    // The translation is the new place of the centroid, not an offset. The solved points 0 and 2
    // have centroid 1, so they go to 0 - 1 + 10 = 9 and 2 - 1 + 10 = 11.
    shift.T[0] = 10;
    flex->SetLocalXform(0, shift);
    EXPECT_NEAR(scene.GetSolvedPoint(f, 0).x, 9, 1e-12);
    EXPECT_NEAR(scene.GetSolvedPoint(f, 1).x, 11, 1e-12);
    EXPECT_NEAR(scene.GetSeedPoint(f, 0).z, 3, 1e-12);

    // A seed point of a solved flex neither moves nor deletes.
    FlexThing point(&scene, f * 65536);
    point.SetLocalXform(0, shift);
    point.Delete();
    EXPECT_EQ(scene.GetSeedPointCount(f), 2);
}

TEST_F(ThingTest, CameraCoordinatesAreItsPathKeys) {
    ObjThing camera(&scene, cam);
    CoordEdit e;
    e.x = 1, e.hasX = true, e.y = 2, e.hasY = true, e.z = 3, e.hasZ = true;
    // Writes a path key at frame 4 only; frame 5 must not count as a key.
    camera.SetCoord(kCoordPosition, 4, e);
    EXPECT_EQ(camera.IsKeyAt(4), 1);
    EXPECT_EQ(camera.IsKeyAt(5), 0);
    Vec3 p;
    bool mixed = true;
    camera.GetCoord(kCoordPosition, 4, p, mixed);
    EXPECT_FALSE(mixed);
    EXPECT_NEAR(p.x, 1, 1e-12);
    EXPECT_NEAR(p.z, 3, 1e-12);

    CoordEdit r;
    r.x = 0.25, r.hasX = true;
    camera.SetCoord(kCoordRotation, 4, r);
    HexKey entry;
    scene.GetPathAt(cam, 4, entry, 3);
    // The x of a rotation edit is the pan. Tilt was not given and stays 0.
    EXPECT_EQ(entry.pan, 0.25);
    EXPECT_EQ(entry.tilt, 0.0);
    Vec3 a;
    camera.GetCoord(kCoordRotation, 4, a, mixed);
    EXPECT_EQ(a.x, 0.25);

    // Objects have no scale: a scale edit leaves the path as it was.
    CoordEdit s;
    s.x = 5, s.hasX = true;
    camera.SetCoord(kCoordScale, 4, s);
    HexKey after;
    scene.GetPathAt(cam, 4, after, 3);
    EXPECT_FALSE(PathEntryDiffers(entry, after));

    // Moving the camera alone writes a key at the moved place.
    Xform34 shift;
    shift.T[1] = 10;
    // Returns 0, as there is no constraint to report. The y set earlier at frame 4 was 2, so the
    // key now holds 2 + 10 = 12.
    EXPECT_EQ(camera.ApplyXform(4, 1.0, shift), 0);
    Xform34 x;
    camera.GetLocalXform(4, x);
    EXPECT_NEAR(x.T[1], 12, 1e-9);
}

// Test double for the move service: it moves nothing, counts the calls, keeps the last arguments
// and passes the chosen answer back through result. lastObj and lastMeshes start at values the
// test does not expect, so a call that never came would show.
struct ConstrainedMove : ThingServices {
    int calls = 0, lastObj = 99, lastMeshes = -1;
    int answer = 1;
    bool ApplyObjectXform(QuaScene&, int obj, int, double, const Xform34&, int affectMeshes, int& result) override {
        ++calls;
        lastObj = obj;
        lastMeshes = affectMeshes;
        result = answer;
        return true;
    }
};

TEST_F(ThingTest, RotationConstraintWarningIsShownUntilYes) {
    ConstrainedMove move;
    scene.thingServices = &move;
    scene.affectWhole = 1;
    scene.wholeAffectsMeshes = 1;
    GetUIHost().Reset();
    // The flag is static and outlives a test, so it is cleared before use and again at the end;
    // otherwise a Yes here would silence the warning in later tests.
    ObjThing::warningsCancelled = false;
    ObjThing camera(&scene, cam);
    const Xform34 delta = Xform34::RotationY(0.1);

    EXPECT_EQ(camera.ApplyXform(0, 1.0, delta), 1);  // headless: No
    // The Yes applies to the second move, which still shows the box. The third and fourth moves
    // then run without one, which gives 4 calls but 2 boxes.
    GetUIHost().ScriptAnswers({IDYES});
    EXPECT_EQ(camera.ApplyXform(0, 1.0, delta), 1);
    EXPECT_EQ(camera.ApplyXform(0, 1.0, delta), 1);
    scene.affectWhole = 2;
    camera.ApplyXform(0, 1.0, delta);

    EXPECT_EQ(move.calls, 4);
    // This is from the fourth call, made with affectWhole at 2: object -1 is passed in place of
    // the camera.
    EXPECT_EQ(move.lastObj, -1);
    EXPECT_EQ(move.lastMeshes, 1);
    const auto calls = GetUIHost().BoxCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].caption, "Quarvelin");
    EXPECT_EQ(calls[0].text,
              "Rotation constraints in place, Go! would undo this.\rRemove axis, plane constraints.\r"
              "Remember to set a new rotation key later.\rOr, cancel these warnings for session?");
    // The mask leaves only the button bits, so other style flags do not affect the comparison.
    EXPECT_EQ(calls[0].flags & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(calls[0].answer, IDNO);
    EXPECT_EQ(calls[1].answer, IDYES);

    // A move that reports nothing asks nothing.
    ObjThing::warningsCancelled = false;
    move.answer = 0;
    GetUIHost().Reset();
    camera.ApplyXform(0, 1.0, delta);
    EXPECT_TRUE(GetUIHost().BoxCalls().empty());
    ObjThing::warningsCancelled = false;
    // The service is a local of this test while the scene belongs to the fixture, so the pointer
    // must go before the local does.
    scene.thingServices = nullptr;
}

TEST_F(ThingTest, DisplayAttributesMapToTheRecords) {
    const int t = NewTracker();
    TrackerThing tracker(&scene, t);
    tracker.SetHidden(1);
    // The record stores visibility, the opposite of the handle's value: hidden 1 writes 0.
    EXPECT_EQ(scene.GetI(tables::kTrackers, t, 33), 0);
    EXPECT_EQ(tracker.IsHidden(), 1);
    tracker.SetExport(0);
    // Seed and tracker handles share one row, so an export flag set through one is read through
    // the other.
    EXPECT_EQ(SeedThing(&scene, t).GetExport(), 0);

    const int f = scene.CreateFlex();
    FlexThing flex(&scene, f * 65536 + 0xFFFF);
    EXPECT_EQ(flex.GetColor(), UIColor(107));  // the stored default colour
    flex.SetColor(0x123456);
    EXPECT_EQ(flex.GetColor(), 0x123456);

    // Entities without those attributes answer the neutral values and ignore writes.
    CurveThing curve(&scene, 0xFFFF);
    curve.SetColor(5);
    curve.SetHidden(1);
    EXPECT_EQ(curve.GetColor(), 0);
    EXPECT_EQ(curve.IsHidden(), 0);
    EXPECT_EQ(curve.GetExport(), 1);
    // The nines show that GetPivot really writes its neutral 0.
    Vec3 s, p{9, 9, 9};
    curve.GetScale(s);
    curve.GetPivot(p);
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(p.x, 0);
}

TEST_F(ThingTest, RotoLayersReadTheirRecords) {
    scene.NewNodeTab(tables::kRotoLayers, 0);
    scene.SetI(-1, tables::kRotoLayers, 0, 1);
    scene.SetI(scene.Objects().GetShot(cam), tables::kRotoLayers, 0, 2);
    scene.SetS("Matte", tables::kRotoLayers, 0, 3);
    scene.SetI(1, tables::kRotoLayers, 0, 4);
    scene.SetI(0x818283, tables::kRotoLayers, 0, 9);
    SetCurrent(12, 0);
    auto h = Current();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(NameOf(*h), "Matte");
    EXPECT_EQ(h->GetColor(), UIColor(380));
    // Giving the layer an object changes the colour of the handle made earlier, because it reads
    // the record at each call and keeps no copy.
    scene.SetI(cam, tables::kRotoLayers, 0, 1);
    EXPECT_EQ(h->GetColor(), UIColor(50));
    int o = -2;
    EXPECT_EQ(*h->OwnerObject(o), cam);
    h->SetHidden(1);
    // Attribute 4 is the visible flag, so hiding the layer writes 0.
    EXPECT_EQ(scene.GetI(tables::kRotoLayers, 0, 4), 0);
    // Layers take no export setting: the write is ignored and the answer stays 1.
    h->SetExport(0);
    EXPECT_EQ(h->GetExport(), 1);

    // Making another thing current gives up the current layer.
    scene.SetI(0, tables::kSceneRecord, sceneattr::kCurrentRotoLayer);
    const LightThing light(&scene, scene.CreateLight(), -1);
    scene.SetCurrentThing(&light);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, sceneattr::kCurrentRotoLayer), -1);
    EXPECT_EQ(scene.GetI(tables::kSceneRecord, 2), 8);
}

TEST_F(ThingTest, HostileRecordsMakeNoHandlesAndCrashNothing) {
    scene.CreateLight();
    scene.CreateFlex();
    scene.AddCheckline(cam);
    // Damaged rows: a light without attributes, a checkline list of the wrong kind.
    scene.SetNodeAt(new NodeTab, tables::kLights, 0);
    scene.SetI(5, tables::kObjects, cam, 39);
    // Limits of int and of the packings: 0xFFFF is entity 0 as a whole, 0x10000 entity 1 with sub
    // index 0, and 0x3FFF << 18 fills the object part of a checkline.
    const int packs[] = {0, -1, 0x7FFFFFFF, int(0x80000000u), 0xFFFF, 0x10000, 3, 0x3FFF << 18};
    // The kinds reach past both ends of 1 to 12, the ones the factory knows.
    for (int kind = -2; kind <= 16; ++kind)
        for (int packed : packs) {
            SetCurrent(kind, packed);
            std::unique_ptr<Thing> h(scene.MakeCurrentThing(0));
            // Null is a valid answer here. Where a handle is made, the calls below only have to
            // return; their values are not checked.
            if (!h) continue;
            StrBuf name;
            h->GetName(name);
            Vec3 v;
            bool mixed = false;
            for (int type = -1; type <= 5; ++type) h->GetCoord(type, 0, v, mixed);
            Xform34 x;
            h->GetWorldXform(0, x);
            h->Caps();
            h->GetColor();
            h->IsHidden();
            std::unique_ptr<Thing> owner(h->Owner());
        }
    // A mesh selection naming rows that are not there.
    const int32_t none = -1;
    scene.NewListHdr(DT_INT, &none, 4, tables::kSceneRecord, sceneattr::kMeshSelection);
    // Row 99 does not exist, yet a handle is still made for it, and its scale must read as the
    // neutral 1.
    scene.SetI(99, tables::kSceneRecord, sceneattr::kMeshSelection, 0);
    std::unique_ptr<Thing> mesh(scene.MakeCurrentThing(0));
    ASSERT_NE(mesh, nullptr);
    StrBuf name;
    mesh->GetName(name);
    Vec3 v;
    bool mixed = false;
    mesh->GetCoord(kCoordScale, 0, v, mixed);
    EXPECT_EQ(v.x, 1.0);
    mesh->Delete();
    scene.SetI(-5, tables::kSceneRecord, sceneattr::kMeshSelection, 1);
    ThingList list;
    // Both entries, 99 and -5, are listed: the list takes rows from the selection without checking
    // that they exist.
    EXPECT_EQ(scene.GetCurrentThings(list, 1), 2);
    FreeThingList(list);
    scene.SetCurrentThing(nullptr);
    EXPECT_EQ(scene.ThingHooks().MeshSelectedCount(scene), 0);

    // A scene without any tables has no current thing.
    QuaI bare;
    bare.SetI(8, tables::kSceneRecord, 2);
    EXPECT_EQ(std::unique_ptr<Thing>(bare.MakeCurrentThing(0)), nullptr);
    EXPECT_EQ(bare.CountCurrentThings(), 0);
}

}  // namespace
