// The tracker selection and lock kinds: their tables, titles and starting values, the
// selections they write when run, the lock answers they give, and the tracker-set buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::P;
using handkind::Row;

// Adds nothing to the shared fixture, which supplies the scene and the trackers of the camera
// (cams), the partner (partners) and the object (objs). Node adds a phase row, optionally fed by
// another, and Make builds a new Phase for it, so the tests set parameters through one temporary
// and run through another. A node that has already run is marked with SetUpToDate(scene, n, false)
// before it is run again after a change.
struct SelectLockTest : handkind::HandKindTest {};

// Each table is compared text for text, so a label, choice list or help string changed in a phase
// has to be changed here as well. The numbers before the = signs matter too: they are the values
// the parameters take, such as type 10 for Solved.
TEST_F(SelectLockTest, DescriptorTablesAreExact) {
    struct Kind {
        int kind;
        const char* group;
        std::vector<Row> rows;
    };
    // P(i) ties a row to parameter i, the same index the other tests pass to SetParamInt, so
    // reordering the parameters affects both.
    const std::vector<Kind> kinds = {
        {5,
         "Select Tracker Phase",
         {
             {10, -1, "store", "Store trackers", "0", "",
              "Store the currently-selected trackers in the scene as the ones to select during operation"},
             {10, -1, "flash", "Flash trackers", "1", "",
              "Flash the stored trackers in the scene so you can identify them"},
             {10, -1, "select", "Reselect trackers", "2", "",
              "Select the stored trackers in the scene so you can identify them"},
         }},
        {6,
         "Adjust Tracker Selection Phase",
         {
             {13, 9, "object", "Object", "both", "0", "Select or invert the tracker selection on this object"},
             {12, P(0), "mode", "Selection mode", "0=All|1=Invert", "0", ""},
         }},
        {8,
         "Change Position Lock Phase",
         {
             {13, 9, "object", "Object", "both", "0", "Suppress or reintroduce locks on trackers on this object"},
             {12, P(0), "mode", "Mode", "0=Suppress|1=Reintroduce", "0",
              "What to do to the tracker locks. If reintroducing, they come from the overall scene"},
             {12, P(1), "affect", "Affecting", "0=Selected|1=All", "0",
              "Which trackers to affect, either selected ones, or all"},
             {7, P(2), "distance", "Distance also", "", "0", "Suppress or reintroduce distance constraint"},
         }},
        {22,
         "Select Trackers by Type Phase",
         {
             {13, 9, "object", "Object", "both", "0", "Select or unselect trackers on this object"},
             {12, P(0), "mode", "Operation", "0=Only:Set|1=Also:Or|2=Must be:And", "0",
              "Only: only trackers of this type are selected, Also: add trackers of this type to the selection, "
              "Must be: trackers must be of this type to stay selected"},
             {7, P(1), "invert", "Invert", "", "0", "When checked, trackers of this type are NOT selected"},
             {12, P(2), "type", "Type",
              "0=All|1=Constrained|2=Distance|3=Exported|4=Got Far|5=Linked|6=Mo-cap|7=Pegged|8=Polarized|9=Seed|"
              "10=Solved|11=Stereo|12=Supervised|13=Want Far|14=ZWT",
              "0", "What kind of trackers are selected"},
         }},
        {24,
         "Preserve Distances Phase",
         {
             {13, 9, "object", "Object", "both", "0", "Adjust tracker distances on this object"},
             {12, P(0), "affect", "Affect", "1=All|0=Selected", "0",
              "Affect all trackers with distances, or just selected?"},
             {3, P(1), "scaling", "Scaling", "0.0 1.0e10 0.01", "1.0", "Scale the distances by this amount"},
         }},
    };
    for (const Kind& k : kinds) {
        // Made with row -1, so a kind must give its table without a node in the scene to read
        // from.
        std::unique_ptr<Phase> p(PhaseFactory(k.kind, &scene, -1));
        for (int variant : {0, 1, 2}) handkind::ExpectTable(*p, variant, k.group, k.rows);
    }
}

TEST_F(SelectLockTest, TitlesCategoriesAndDescriptions) {
    struct Case {
        int kind;
        const char *title, *category, *description;
    };
    const Case cases[] = {
        {5, "Select Trackers", "Tracker", "Select stored trackers within the solve pipeline"},
        {6, "Select/Invert trackers", "Tracker", "Select all or invert select trackers in the solve pipeline"},
        {8, "Enable/Disable Position Locks", "Tracker", "Suppresses or reintroduces position locks on trackers"},
        {22, "Select by Type", "Tracker", "Select trackers by their type: solved, far, etc"},
        {24, "Preserve Distance", "Coordinates", "Adjust each tracker/tracker distance value to its current distance"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Phase> p(PhaseFactory(c.kind, &scene, -1));
        StrBuf s;
        EXPECT_EQ(Title(*p), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), c.category);
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        EXPECT_EQ(p->GetKind(), c.kind);
    }
    // Titles built from the parameters.
    const int sel = Node(5);
    for (int t : {cams[0], cams[1], objs[0]}) Make(sel)->TrackerSetPut(t, true);
    const int adj = Node(6), lock = Node(8);
    struct Built {
        int row, param, value;
        const char* title;
    };
    // Param -1 means nothing is set before the title is read. In these rows only 1 picks the other
    // wording; 7 and -9 fall back to the wording for 0, although running with a mode outside the
    // list keeps the input's answers, as later tests show.
    const Built built[] = {
        {sel, -1, 0, "Select 3 Trackers"},
        {adj, 0, 1, "Invert selection"},
        {adj, 0, 0, "Select all"},
        {adj, 0, 7, "Select all"},
        {lock, 0, 1, "Enable Position Locks"},
        {lock, 0, 0, "Disable Position Locks"},
        {lock, 0, -9, "Disable Position Locks"},
    };
    for (const Built& b : built) {
        if (b.param >= 0) Make(b.row)->SetParamInt(b.param, b.value);
        EXPECT_EQ(Title(*Make(b.row)), b.title);
    }
}

TEST_F(SelectLockTest, StartingValues) {
    scene.activeObject = truth.object;
    struct Case {
        int kind;
        std::vector<double> params;
        bool target;
    };
    // A new node does not always start at the 0 written in its table row: affect starts at 1 (All)
    // for kinds 8 and 24, and type starts at 10 (Solved) for kind 22.
    const Case cases[] = {
        {5, {}, false}, {6, {0}, true}, {8, {0, 1, 0}, true}, {22, {0, 0, 10}, true}, {24, {1, 1.0}, true},
    };
    for (const Case& c : cases) {
        const int row = Node(c.kind);
        auto p = Make(row);
        SCOPED_TRACE(c.kind);
        ObjIndex o;
        EXPECT_EQ(p->GetTargetObject(o).row, c.target ? truth.object : -1);
        EXPECT_EQ(p->ParamCount(), int(c.params.size()));
        for (size_t i = 0; i < c.params.size(); ++i) {
            const bool dbl = c.kind == 24 && i == 1;
            EXPECT_EQ(dbl ? p->GetParamDouble(int(i)) : p->GetParamInt(int(i)), c.params[i]) << i;
        }
        EXPECT_EQ(GetPhaseInputCount(scene, row), 1);
        EXPECT_EQ(GetPhaseInputId(scene, row, 0), 0);
        EXPECT_FALSE(p->UpgradeParams());
    }
}

TEST_F(SelectLockTest, SelectTrackersSelectsTheStoredOnesOnly) {
    // Selected in the scene only, to show that the phase selects in its own results: the empty set
    // must drop it there, and the scene must still have it at the end.
    scene.Trackers().SetSelected(cams[1], 1);
    const int n = Node(5);
    ASSERT_TRUE(Make(n)->Update());
    EXPECT_TRUE(Selected(*Make(n)).empty()) << "an empty stored set deselects every tracker";
    // Stored trackers of any object; one deleted since it was stored is skipped.
    const int last = objs[1];
    // The tracker deleted below must be the last one, or the indexes in partners[0] and objs[0]
    // could come to name different trackers.
    ASSERT_EQ(last, scene.Trackers().GetCount() - 1);
    for (int t : {partners[0], objs[0], last}) Make(n)->TrackerSetPut(t, true);
    IntVec gone;
    gone.Push(last);
    scene.DeleteTrackers(&gone);
    SetUpToDate(scene, n, false);
    ASSERT_TRUE(Make(n)->Update());
    EXPECT_EQ(Selected(*Make(n)), (std::vector<int>{partners[0], objs[0]}));
    EXPECT_EQ(Title(*Make(n)), "Select 3 Trackers") << "the title counts the stored set";
    EXPECT_TRUE(scene.Trackers().IsSelected(cams[1])) << "the scene keeps its own selection";
}

// Each case selects some trackers in the input, then runs one kind-6 or kind-22 setting.
TEST_F(SelectLockTest, AdjustAndTypeSelectionsAgainstTheInput) {
    // The input selects one tracker from each object, which lets a case show both what happens on
    // its target and whether the others are dropped. Nothing here updates this node directly, so
    // each case's Update has to bring in its selection.
    const int up = Node(5);
    for (int t : {cams[0], partners[1], objs[0]}) Make(up)->TrackerSetPut(t, true);
    // cams[0] and objs[0] solved; partners[1] a seed tracker.
    scene.Trackers().SetSolution(cams[0], Vec3{1, 2, 3}, 1);
    scene.Trackers().SetSolution(cams[1], Vec3{1, 2, 4}, 1);
    scene.Trackers().SetSolution(objs[0], Vec3{0, 0, 1}, 1);
    struct Case {
        int kind, target;
        std::vector<int> params;  // mode/operation, invert, type
        std::vector<int> want;
        const char* what;
    };
    // Take kind 6 with mode 1 on the camera: cams[0] was selected and goes off, cams[1] was not
    // and goes on, and trackers of other objects are dropped. Kind 22 with Must be and invert
    // keeps a tracker that is already selected and does not match, so partners[1], unsolved, stays
    // while cams[0], solved, goes. A value outside the lists, such as type 15 just past the last
    // one, 14, leaves the whole input selection, other objects included.
    const std::vector<Case> cases = {
        {6, truth.camera, {0}, {cams[0], cams[1]}, "all of the object, others deselected"},
        {6, truth.camera, {1}, {cams[1]}, "invert on the object"},
        {6, truth.camera, {7}, {cams[0], partners[1], objs[0]}, "a mode outside the list keeps the input's"},
        {22, truth.camera, {0, 0, 10}, {cams[0], cams[1]}, "Only solved"},
        {22, truth.camera, {1, 0, 10}, {cams[0], cams[1]}, "Also solved"},
        {22, truth.partner, {2, 1, 10}, {partners[1]}, "Must be:And, Solved, inverted"},
        {22, truth.camera, {2, 1, 10}, {}, "Must be:And, inverted: the selected one is solved"},
        {22, truth.object, {2, 0, 0}, {objs[0]}, "Must be:And, All"},
        {22, truth.camera, {99, 0, 10}, {cams[0], partners[1], objs[0]}, "operation 99 keeps the input's"},
        {22, truth.camera, {0, 0, -9}, {cams[0], partners[1], objs[0]}, "type -9 keeps the input's"},
        {22, truth.camera, {0, 0, 15}, {cams[0], partners[1], objs[0]}, "type 15 keeps the input's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = Node(c.kind, up);
        Make(n)->SetTargetObject(ObjIndex(c.target));
        for (size_t i = 0; i < c.params.size(); ++i) Make(n)->SetParamInt(int(i), c.params[i]);
        ASSERT_TRUE(Make(n)->Update());
        EXPECT_EQ(Selected(*Make(n)), c.want);
    }
    // With no target the phase fails and its reads fall through to the input, hence the 3 trackers
    // of up and not 0.
    for (int kind : {6, 22}) {
        const int n = Node(kind, up);
        Make(n)->SetTargetObject(ObjIndex(-1));
        log.clear();
        EXPECT_FALSE(Make(n)->Update()) << "no target object";
        EXPECT_EQ(Make(n)->SelectedTrackerCount(), 3) << "no selection of its own";
    }
}

// One tracker of the camera per type shows the type's test; the rest of the camera's trackers
// are plain.
TEST_F(SelectLockTest, EveryTypeTest) {
    const int a = cams[0], b = cams[1];
    struct Case {
        int type;
        std::function<void()> make;  // makes a match, b stays plain unless said
        std::vector<int> want;
    };
    auto& s = scene;
    // A distance counts only with a target, and then even NaN counts, so the type test cannot be a
    // plain > 0 comparison. Linked marks the tracker that holds the target, b, and not a, the one
    // pointed at. The solution status splits two types: 1 is Solved, 2 is Mo-cap. Type 11 depends
    // on links between the camera's and the partner's trackers and is checked after the loop.
    const std::vector<Case> cases = {
        {0, [] {}, {a, b}},
        {1, [&] { s.Trackers().SetLockAxes(a, 4); }, {a}},
        {2,
         [&] { s.SetLockDistance(a, std::numeric_limits<double>::quiet_NaN()), s.Trackers().SetLockTarget(a, b); },
         {a}},
        {2, [&] { s.SetLockDistance(a, 2.0); }, {}},  // a distance without a target
        {3, [&] { s.Trackers().SetExport(a, 1); }, {a}},
        {4, [&] { s.Trackers().SetSolvedFar(a, 1); }, {a}},
        {5, [&] { s.Trackers().SetLockTarget(b, a); }, {b}},
        {6, [&] { s.Trackers().SetSolution(a, Vec3{}, 2); }, {a}},
        {7, [&] { s.SetPegged(a, 1); }, {a}},
        {8, [&] { s.SetAxisCnsFlags(b, 2); }, {b}},
        {9, [&] { s.Trackers().SetSeed(a, 1); }, {a}},
        {10, [&] { s.Trackers().SetSolution(b, Vec3{}, 1); }, {b}},
        {13, [&] { s.Trackers().SetFar(a, 1); }, {a}},
        {14, [&] { s.Trackers().SetZwt(b, 1); }, {b}},
    };
    // All cases share one scene and nothing is undone between them, so each field that a case sets
    // has to be put back here. A new case that sets another field needs a reset too, or its match
    // leaks into the cases after it.
    const auto plain = [&] {
        for (int t : {a, b}) {
            auto& tr = static_cast<TrackerAccess&>(s);
            tr.SetLockAxes(t, 0), tr.SetLockDistance(t, 0.0), tr.SetLockTarget(t, -1), tr.SetExport(t, 0);
            tr.SetSolution(t, Vec3{}, 0), tr.SetSolvedFar(t, 0), tr.SetPegged(t, 0), tr.SetAxisCnsFlags(t, 0);
            tr.SetSeed(t, 0), tr.SetFar(t, 0), tr.SetZwt(t, 0);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        plain();
        c.make();
        // A new node starts at Only with no invert, so setting the type alone selects exactly the
        // trackers that match.
        const int n = Node(22);
        Make(n)->SetParamInt(2, c.type);
        ASSERT_TRUE(Make(n)->Update());
        EXPECT_EQ(Selected(*Make(n)), c.want);
    }
    // The partner's trackers are linked to the camera's: both count as stereo.
    const int n = Node(22);
    Make(n)->SetTargetObject(ObjIndex(truth.partner));
    Make(n)->SetParamInt(2, 11);
    ASSERT_TRUE(Make(n)->Update());
    EXPECT_EQ(Selected(*Make(n)), partners);
    Make(n)->SetTargetObject(ObjIndex(truth.object));
    // The node has already run for the partner; marking it stale makes it run for the new target,
    // whose trackers are not stereo and give an empty selection.
    SetUpToDate(scene, n, false);
    ASSERT_TRUE(Make(n)->Update());
    EXPECT_TRUE(Selected(*Make(n)).empty());
}

TEST_F(SelectLockTest, PositionLocksSuppressedOrReintroduced) {
    for (int t : {cams[0], cams[1], objs[0]}) {
        // Axis locks are bits, one per axis: 7 locks all three, 3 locks two and 0 none.
        scene.Trackers().SetLockAxes(t, 7);
        scene.SetLockDistance(t, 4.0);
    }
    // The input already changed cams[1]'s locks; Reintroduce reads the scene's own.
    const int up = Node(5);
    Make(up)->TrackerSetPut(cams[0], true);
    // Run before the lock is changed, because the change goes into this node's results. cams[1]
    // then has 1 there and 7 in the scene, which is how the cases tell the input's lock from the
    // scene's.
    ASSERT_TRUE(Make(up)->Update());
    Make(up)->SetLockAxes(cams[1], 1);
    const int n = Node(8, up);
    struct Case {
        int mode, affect, distance;
        int axes0, axes1, axesObj;
        double dist0;
    };
    // In the first row only cams[0], selected by up, drops to 0, while cams[1] keeps the input's
    // 1. In the fourth, reintroducing for all takes cams[1] to 7, the scene's value, and not the 1
    // that the input holds.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 7, 4.0},  // suppress the selected: distances untouched
        {0, 0, 1, 0, 1, 7, 0.0},  // with the distance
        {0, 1, 1, 0, 0, 7, 0.0},  // all of the camera; other objects keep theirs
        {1, 1, 0, 7, 7, 7, 4.0},  // reintroduced from the scene
        {5, 1, 1, 7, 1, 7, 4.0},  // modes and affects outside the lists: the input's
        {1, 9, 1, 7, 1, 7, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.affect * 10 + c.distance);
        auto p = Make(n);
        // The one node is reused, so all three parameters are set each time. No Update follows:
        // the lock answers follow the parameters when asked.
        p->SetParamInt(0, c.mode), p->SetParamInt(1, c.affect), p->SetParamInt(2, c.distance);
        EXPECT_EQ(p->GetLockAxes(cams[0]), c.axes0);
        EXPECT_EQ(p->GetLockAxes(cams[1]), c.axes1);
        EXPECT_EQ(p->GetLockAxes(objs[0]), c.axesObj);
        EXPECT_EQ(p->GetLockDistance(cams[0]), c.dist0);
        EXPECT_EQ(p->GetLockDistance(objs[0]), 4.0);
    }
}

TEST_F(SelectLockTest, PreserveDistanceReadsTheCurrentDistance) {
    const int a = cams[0], b = cams[1], o = objs[0];
    scene.Trackers().SetSolution(a, Vec3{1, 2, 3}, 1);
    scene.Trackers().SetSolution(b, Vec3{1, 2, 6}, 1);
    scene.Trackers().SetSolution(o, Vec3{0, 0, 0}, 1);
    for (int t : {a, o}) scene.SetLockDistance(t, 1.5);
    scene.Trackers().SetLockTarget(a, b);
    scene.Trackers().SetLockTarget(o, b);
    const int n = Node(24);
    // The solved positions differ by 6 - 3 = 3 on z alone, so a's stored distance of 1.5 is
    // answered as 3.0 * 2.0 = 6.0. b has no distance set and stays at 0 although it is a target.
    Make(n)->SetParamDouble(1, 2.0);
    EXPECT_EQ(Make(n)->GetLockDistance(a), 6.0) << "3.0 apart, scaling 2.0";
    EXPECT_EQ(Make(n)->GetLockDistance(o), 1.5) << "its target is on another object";
    EXPECT_EQ(Make(n)->GetLockDistance(b), 0.0) << "no distance of its own";
    struct Case {
        std::function<void()> change;
        const char* what;
    };
    auto& s = scene;
    // Each change breaks one condition for the adjustment, and the answer falls back to the stored
    // 1.5. Status 2 on the target is not enough here: the distance is measured only between
    // trackers solved with status 1.
    const std::vector<Case> keep = {
        {[&] { s.Trackers().SetLockAxes(a, 7); }, "locked on all three axes"},
        {[&] {
             s.Trackers().SetSolution(b, Vec3{1, 2, 6}, 2);
         },
         "target not solved (status 2)"},
        {[&] {
             s.Trackers().SetSolution(a, Vec3{1, 2, 3}, 0);
         },
         "not solved"},
        {[&] { s.Trackers().SetLockTarget(a, -1); }, "no target"},
        {[&] { Make(n)->SetParamInt(0, 0); }, "selected only, and a is not selected"},
        {[&] { Make(n)->SetParamInt(0, 4); }, "affect outside the list"},
    };
    for (const Case& c : keep) {
        SCOPED_TRACE(c.what);
        // The two Accept calls put the change into an undo step of its own, so one UndoStep
        // restores the conditions for the next case, which the 6.0 after it confirms.
        scene.Accept("before");
        c.change();
        scene.Accept("change");
        EXPECT_EQ(Make(n)->GetLockDistance(a), 1.5);
        scene.UndoStep();
        EXPECT_EQ(Make(n)->GetLockDistance(a), 6.0);
    }
    // Only a lock on all three axes stops the adjustment; 3 leaves one axis free.
    scene.Trackers().SetLockAxes(a, 3);
    scene.Trackers().SetSelected(a, 1);
    Make(n)->SetParamInt(0, 0);
    EXPECT_EQ(Make(n)->GetLockDistance(a), 6.0) << "two axes locked, selected";
}

TEST_F(SelectLockTest, TrackerSetButtonsStoreFlashAndReselect) {
    scene.activeObject = truth.object;
    const int n = Node(5);
    scene.Trackers().SetSelected(objs[0], 1);
    scene.Accept("setup");
    Make(n)->OnButton(0);
    EXPECT_NE(LastUndoName().find("Store the selected trackers"), std::string::npos) << LastUndoName();
    ASSERT_EQ(Make(n)->TrackerSetCount(), 1);
    EXPECT_TRUE(Make(n)->TrackerSetContains(objs[0]));
    scene.trackerFlashList.Push(partners[0]);
    Make(n)->OnButton(1);
    ASSERT_EQ(scene.trackerFlashList.Count(), 1) << "the flash list is replaced, with no undo step";
    EXPECT_TRUE(scene.IsTrackerFlashed(objs[0]));
    EXPECT_NE(LastUndoName().find("Store the selected trackers"), std::string::npos);
    // Reselect: the active object's selection becomes the stored trackers.
    scene.Trackers().SetSelected(objs[0], 0);
    scene.Trackers().SetSelected(objs[1], 1);
    scene.Accept("changed");
    // Emptied so that a flash found after the next press can only come from the reselect button.
    scene.trackerFlashList.Clear();
    Make(n)->OnButton(2);
    EXPECT_NE(LastUndoName().find("Reselect the stored trackers"), std::string::npos) << LastUndoName();
    EXPECT_TRUE(scene.Trackers().IsSelected(objs[0]));
    EXPECT_FALSE(scene.Trackers().IsSelected(objs[1]));
    EXPECT_TRUE(scene.IsTrackerFlashed(objs[0]));
    scene.UndoStep();
    EXPECT_FALSE(scene.Trackers().IsSelected(objs[0]));
    EXPECT_TRUE(scene.Trackers().IsSelected(objs[1]));
    // The first of these takes back the step named changed, the second the store. Flashing added
    // no step in between, or the set would still hold a tracker here.
    scene.UndoStep();
    scene.UndoStep();
    EXPECT_EQ(Make(n)->TrackerSetCount(), 0) << "the store is one undo step";
}

}  // namespace
