// The path lock, lock type, hold and filter kinds: their tables in both axis arrangements,
// titles, starting values and upgrades, the lock and filter answers they give over their frame
// range, the frame buttons and the filter's run.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "tests/phases/descgolden.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::P;

// Fixture for the lock, hold and filter kinds; its helpers write parameters by number so that the
// tests can state settings as short tables.
struct PathLockTest : handkind::HandKindTest {
    // Writes a list of (parameter, value) pairs to one node. Parameters not listed keep what they
    // had, so tests that reuse a node depend on earlier calls.
    void Set(int row, const std::vector<std::pair<int, int>>& ints) {
        auto p = Make(row);
        for (auto [i, v] : ints) p->SetParamInt(i, v);
    }
    // Axis check boxes 1 to 8 from a bit mask.
    void Axes(int row, int bits) {
        // Bit k goes to parameter k + 1, in the order of the lock flags: 2 | 64 checks parameters
        // 2 (y) and 7 (FOV). All eight are written, so a zero bit also clears a box left checked
        // by an earlier case.
        for (int k = 0; k < 8; ++k) Make(row)->SetParamInt(k + 1, (bits >> k) & 1);
    }
};

// Joins the fields into the text form that ExpectTable compares: the numbers and key are separated
// by spaces, the rest by bars. An empty field leaves two bars together, as in "10 -1 getf0|Set
// 'in' frame|0||Store the current frame# as the starting frame".
std::string Row(int control, int attribute, const char* key, const char* label, const char* range, const char* dflt,
                const char* help) {
    return std::to_string(control) + " " + std::to_string(attribute) + " " + key + "|" + label + "|" + range + "|" +
           dflt + "|" + help;
}

// The four range rows shared by the path lock and lock type kinds, both of which keep the range in
// parameters 9 and 10. Hold and filter spell out their own rows, since their parameter numbers or
// labels differ.
std::vector<std::string> LockFrameRows() {
    return {
        Row(10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"),
        Row(4, P(9), "start", "Start Frame", "0 2000000000", "0", "Starting frame of the region to be set or added"),
        Row(4, P(10), "stop", "End Frame", "0 2000000000", "0", "Ending frame of the region to be set or added"),
        Row(10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"),
    };
}

// Axis rows in parameter order, which is also the order of the lock bits: parameter 1 is bit 0 (x)
// and parameter 8 is bit 7 (distance).
std::vector<std::string> LockAxisRows() {
    return {
        Row(7, P(1), "xpos", "X Axis", "", "0", "Suppress or reintroduce X constraint"),
        Row(7, P(2), "ypos", "Y Axis", "", "0", "Suppress or reintroduce Y constraint"),
        Row(7, P(3), "zpos", "Z Axis", "", "0", "Suppress or reintroduce Z constraint"),
        Row(7, P(4), "tilt", "Tilt Axis", "", "0", "Suppress or reintroduce TILT constraint"),
        Row(7, P(5), "pan", "Pan Axis", "", "0", "Suppress or reintroduce PAN constraint"),
        Row(7, P(6), "roll", "Roll Axis", "", "0", "Suppress or reintroduce ROLL constraint"),
        Row(7, P(7), "fov", "FOV", "", "0", "Suppress or reintroduce FOV constraint. CAMERAS only!"),
        Row(7, P(8), "distance", "Object Distance", "", "0", "Suppress or reintroduce object distance constraint"),
    };
}

TEST_F(PathLockTest, DescriptorTablesInBothAxisArrangements) {
    std::vector<std::string> chg = {
        Row(13, 9, "object", "Object", "both", "0", "Change path locks on this object"),
        Row(12, P(0), "mode", "Mode", "0=Clear|Add|Restore", "1",
            "What to do to the path locks. If restoring, they come from the overall scene"),
    };
    // Borrows the object row while chg still holds only its first two rows; the shared rows are
    // added to both lists below.
    std::vector<std::string> type = {
        chg[0],
        Row(12, P(0), "mode", "Mode", "0=Make Hard Lock|Restore", "0",
            "What to do to the path locks. Either force them to be hard, or if being restored, they are restored to "
            "what is called for from the Solver Locking panel."),
    };
    // The order of these appends is the expected row order: object and mode, then the range, then
    // the axes. "Solve to Seed" goes in between and belongs to the path lock kind alone.
    for (auto& r : LockFrameRows()) chg.push_back(r), type.push_back(r);
    chg.push_back(Row(7, P(11), "solve2seed", "Solve to Seed", "", "0",
                      "Copy the solved path to the seed path for these frames, to serve as the lock path"));
    for (auto& r : LockAxisRows()) chg.push_back(r), type.push_back(r);
    const std::vector<std::string> hold = {
        Row(13, 9, "camera", "Camera", "cam", "0", "Change the hold channel of this camera"),
        Row(12, P(0), "mode", "Mode", "0=Clear|Add|Restore", "1",
            "Add to, or clear, holds over the specified frames. Restore sets the hold channel to the main scene's "
            "version."),
        Row(10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"),
        Row(4, P(1), "start", "Start Frame", "0 2000000000", "0", "Starting frame of the region to be set or added"),
        Row(4, P(2), "stop", "End Frame", "0 2000000000", "0", "Ending frame of the region to be set or added"),
        Row(10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"),
    };
    // Rows follow the panel and not the parameter numbers: the curves 11 to 14 come first, and pan
    // (4) stands before tilt (3).
    const std::vector<std::string> filter = {
        Row(13, 9, "object", "Object", "both", "0", "Filter this object"),
        Row(3, P(11), "frequency", "Frequency", "0 50 0.1", "5",
            "Filtering frequency, lower is smoother but causes more sliding."),
        Row(7, P(12), "setFrequency", "Use this frequency", "", "1",
            "Whether this phase's frequency curve is used, or the incoming one."),
        Row(3, P(13), "strength", "Strength", "0 1.0 0.01", "1",
            "Filtering strength, degree to which the filtering is applied."),
        Row(7, P(14), "setStrength", "Use this strength", "", "1",
            "Whether this phase's strength curve is used, or the incoming one."),
        Row(7, P(0), "xpos", "X Axis", "", "0", "If checked, the X axis is filtered."),
        Row(7, P(1), "ypos", "Y Axis", "", "0", "If checked, the Y axis is filtered."),
        Row(7, P(2), "zpos", "Z Axis", "", "0", "If checked, the Z axis is filtered."),
        Row(7, P(4), "pan", "Pan Axis", "", "0", "If checked, the PAN axis is filtered."),
        Row(7, P(3), "tilt", "Tilt Axis", "", "0", "If checked, the TILT axis is filtered."),
        Row(7, P(5), "roll", "Roll Axis", "", "0", "If checked, the ROLL axis is filtered."),
        Row(7, P(6), "dist", "Distance", "", "0",
            "If checked, the object/camera or camera/origin distance is filtered."),
        Row(7, P(7), "fov", "FOV", "", "0", "If checked, the FOV is filtered."),
        Row(7, P(8), "this", "Use this frame range:", "", "0",
            "If checked, the frame range given here is filtered, otherwise, the whole shot."),
        Row(10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"),
        Row(4, P(9), "start", "First Frame", "0 2000000000", "0", "First frame# of the range to be filtered"),
        Row(4, P(10), "stop", "Last Frame", "0 2000000000", "0", "Last frame# of the range to be filtered"),
        Row(10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"),
    };
    // One kind's expected table. A y of -1 means that the kind has no axis rows, so its table must
    // be the same in every variant.
    struct Kind {
        int kind;
        const char* group;
        std::vector<std::string> rows;
        int y, z;  // the y and z params
    };
    const Kind kinds[] = {
        {9, "Change Path Lock Phase", chg, 2, 3},
        {30, "Path Lock Type Phase", type, 2, 3},
        {18, "Hold Adjustment Phase", hold, -1, -1},
        {16, "Filter Phase", filter, 1, 2},
    };
    for (const Kind& k : kinds) {
        // Row -1 gives a phase with no node behind it, which is enough because the descriptor
        // table does not depend on stored parameters.
        std::unique_ptr<Phase> p(PhaseFactory(k.kind, &scene, -1));
        descgolden::ExpectTable(*p, 0, k.rows, k.group);
        std::vector<std::string> swapped = k.rows;
        if (k.y >= 0) {
            // The labels stay and the parameters behind them trade. For the lock kinds "Y Axis"
            // then edits parameter 3 and "Z Axis" parameter 2; for the filter they are 2 and 1.
            descgolden::Patch(swapped, "Y Axis", P(k.z), "zpos");
            descgolden::Patch(swapped, "Z Axis", P(k.y), "ypos");
        }
        // Each nonzero variant tried, negative included, gives the same swapped table. These are
        // check boxes, so there is no sign to tell variants 1 and 2 apart as there is for position
        // rows.
        for (int variant : {1, 2, -1}) descgolden::ExpectTable(*p, variant, swapped, k.group);
        descgolden::ExpectTable(*p, 0, k.rows, k.group);  // the swapped call left the table alone
    }
}

TEST_F(PathLockTest, TitlesCategoriesAndDescriptions) {
    struct Ident {
        int kind;
        const char *title, *category, *description;
    };
    const Ident idents[] = {
        {9, "Add/Clear Path Locks", "Solver",
         "Changes path locks on an object, either as a whole or in a specified frame range."},
        {30, "Path Lock Type", "Solver",
         "Changes path locks on an object to hard locks, or restores them to the type given from the main Solver "
         "Locking panel."},
        {18, "Add/Clear hold", "Solver", "Adds, removes, or reintroduces hold frame ranges on an camera"},
        {16, "Filter Path/Dist/FOV", "Edit", "Filters an object's path, distance from camera, or FOV"},
    };
    for (const Ident& c : idents) {
        // Without a node the title is the general one for the kind; the table further down checks
        // the titles that depend on parameters.
        std::unique_ptr<Phase> p(PhaseFactory(c.kind, &scene, -1));
        StrBuf s;
        EXPECT_EQ(Title(*p), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), c.category);
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        EXPECT_EQ(p->GetKind(), c.kind);
    }
    // Settings applied over a new node's starting values, and the title they should give. A mode
    // outside the list gives an empty title.
    struct Built {
        int kind;
        std::vector<std::pair<int, int>> params;
        const char* title;
    };
    // For the filter, parameters 0 to 5 count as the path, 6 as distance and 7 as FOV. One path
    // axis is enough for "Path", as the case with only roll shows, and an empty list keeps the
    // starting axes. Distance and FOV start off, so some cases leave them out.
    const Built built[] = {
        {9, {{0, 0}}, "Clear Path Locks"},
        {9, {{0, 1}}, "Add Path Locks"},
        {9, {{0, 2}}, "Restore Path Locks"},
        {9, {{0, 7}}, ""},
        {30, {{0, 0}}, "To Hard Locks"},
        {30, {{0, 1}}, "Restore Lock Type"},
        {30, {{0, -9}}, ""},
        {18, {{0, 0}}, "Clear hold"},
        {18, {{0, 1}}, "Add hold"},
        {18, {{0, 2}}, "Restore Hold"},
        {18, {{0, 99}}, ""},
        {16, {}, "Filter Path"},
        {16, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 1}}, "Filter Path, Distance, FOV"},
        {16, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {7, 1}}, "Filter FOV"},
        {16, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}}, "Filter Distance"},
        {16, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, "Filter (nothing!)"},
    };
    for (const Built& b : built) {
        // A new node for each case, because Set changes only the listed parameters and leftovers
        // would alter the next title.
        const int row = Node(b.kind);
        Set(row, b.params);
        EXPECT_EQ(Title(*Make(row)), b.title);
    }
}

TEST_F(PathLockTest, StartingValuesAndUpgrades) {
    // The moving object is active, yet the hold kind is expected to target the camera; the other
    // three take the object itself.
    scene.activeObject = truth.object;
    const int last = scene.Shots().GetEndFrame(truth.shot);
    ASSERT_EQ(last, 29);
    struct Case {
        // Expected target and parameters of a new node, in parameter order; the length of the list
        // is also the expected parameter count.
        int kind, target;
        std::vector<int> params;  // -100: a keyed parameter, checked below
    };
    // Locks start by adding x, y and z over the whole shot, frames 0 to 29. The lock type kind
    // starts at "Make Hard Lock", hold at "Add", and the filter with all six path axes on and its
    // own two curves in use.
    const Case cases[] = {
        {9, truth.object, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, last, 0}},
        {30, truth.object, {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, last}},
        {18, truth.camera, {1, 0, last}},
        {16, truth.object, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, last, -100, 1, -100, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int row = Node(c.kind);
        auto p = Make(row);
        ObjIndex o;
        EXPECT_EQ(p->GetTargetObject(o).row, c.target);
        EXPECT_EQ(GetPhaseInputCount(scene, row), 1);
        // An input id of 0 means nothing is connected, in which case the phase reads the scene
        // directly.
        EXPECT_EQ(GetPhaseInputId(scene, row, 0), 0);
        // Stops the test on a mismatch, since the loop below indexes parameters by the length of
        // the expected list.
        ASSERT_EQ(p->ParamCount(), int(c.params.size()));
        for (size_t i = 0; i < c.params.size(); ++i) {
            if (c.params[i] == -100) continue;
            EXPECT_EQ(p->GetParamInt(int(i)), c.params[i]) << i;
        }
        EXPECT_FALSE(p->UpgradeParams()) << "a current node";
    }
    const int filter = Node(16);
    EXPECT_TRUE(Make(filter)->IsParamAnimated(11));
    // Frame 17 is an arbitrary frame away from the start, showing that the starting value holds
    // along the curve.
    EXPECT_EQ(Make(filter)->GetParamAtFrame(11, 17), 5.0);
    EXPECT_EQ(Make(filter)->GetParamAtFrame(13, 17), 1.0);

    // Older nodes: the path-lock phase without "solve2seed", the filter without its own curves.
    const int oldChg = Node(9), oldFilter = Node(16);
    // The first argument is how many attributes to remove: one here takes the path lock node from
    // 12 parameters to 11, and four below take the filter from 15 to 11.
    scene.DeleteAt(1, tables::kPhases, oldChg, P(11));
    scene.DeleteAt(4, tables::kPhases, oldFilter, P(11));
    // The index works out to 0, the mode. Restore is not the starting mode, so an upgrade that
    // reset the existing parameters would be caught.
    Set(oldChg, {{11 - 11, 2}});
    ASSERT_EQ(Make(oldChg)->ParamCount(), 11);
    ASSERT_EQ(Make(oldFilter)->ParamCount(), 11);
    EXPECT_TRUE(Make(oldChg)->UpgradeParams());
    EXPECT_EQ(Make(oldChg)->GetParamInt(11), 0);
    EXPECT_EQ(Make(oldChg)->GetParamInt(0), 2) << "the rest stays";
    EXPECT_TRUE(Make(oldFilter)->UpgradeParams());
    auto f = Make(oldFilter);
    EXPECT_EQ(f->GetParamAtFrame(11, 3), 5.0);
    // This differs from a new filter, where both "use" switches start at 1. Were the upgrade to
    // add 1, an old node would begin to override the frequency and strength that reach it from its
    // input.
    EXPECT_EQ(f->GetParamInt(12), 0) << "an older filter keeps the incoming frequency";
    EXPECT_EQ(f->GetParamAtFrame(13, 3), 1.0);
    EXPECT_EQ(f->GetParamInt(14), 0);
    // A second upgrade finds nothing to add, so upgrading can be repeated without effect.
    EXPECT_FALSE(f->UpgradeParams());
}

// The scene locks x and z of the object on frames 0-24 and nothing after.
TEST_F(PathLockTest, PathLocksOverTheRange) {
    const int obj = truth.object;
    // Each call sets the flags from its frame on until the next change. 1 | 4 is x and z, so
    // frames up to 24 read 5 and those from 25 on read 0.
    scene.Objects().SetPathLock(obj, 0, 1 | 4, 0xFFF);
    scene.Objects().SetPathLock(obj, 25, 0, 0xFFF);
    ASSERT_EQ(scene.Objects().GetPathLockFlags(obj, 24), 5);
    ASSERT_EQ(scene.Objects().GetPathLockFlags(obj, 25), 0);
    // Upstream every lock of the object is cleared over the whole shot.
    const int up = Node(9);
    Make(up)->SetTargetObject(ObjIndex(obj));
    // With every bit cleared upstream, a bit seen inside the range below must have been added by
    // the tested phase or restored from the scene.
    Set(up, {{0, 0}, {9, 0}, {10, 29}});
    Axes(up, 0xFF);
    const int row = Node(9, up);
    Make(row)->SetTargetObject(ObjIndex(obj));
    // Both ends of the range are included. The frames sampled below, 9, 10, 20 and 21, lie just
    // outside and just inside each end.
    Set(row, {{9, 10}, {10, 20}});
    struct Case {
        int mode, axes;
        std::vector<int> want;  // at frames 9, 10, 20, 21
        const char* what;
    };
    // Restore keeps only the selected bits of the scene's 5: with x and y selected, 5 & 3 leaves
    // 1, and with all selected it is 5 again. Frames 9 and 21 show the cleared input in each case.
    const Case cases[] = {
        {1, 1, {0, 1, 1, 0}, "Add x: bit 1 on frames 10-20 only"},
        {1, 2 | 64, {0, 2 | 64, 2 | 64, 0}, "Add y and fov"},
        {0, 1, {0, 0, 0, 0}, "Clear x"},
        {2, 1 | 2, {0, 1, 1, 0}, "Restore x, y: the scene's x, its missing y"},
        {2, 0xFF, {0, 5, 5, 0}, "Restore all"},
        {7, 1, {0, 0, 0, 0}, "any other mode gives 0 in the range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(row, {{0, c.mode}});
        Axes(row, c.axes);
        auto p = Make(row);
        const int frames[] = {9, 10, 20, 21};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p->GetPathLockFlags(ObjIndex(obj), frames[k]), c.want[k]) << frames[k];
        EXPECT_EQ(p->GetPathLockFlags(ObjIndex(truth.camera), 15), 0) << "another object reads its input";
    }
    // Summary over the shot's frames: set on some, not all.
    Set(row, {{0, 1}});
    Axes(row, 1);
    // The low twelve bits are the locks set on at least one frame, and the same bits shifted up by
    // 12 are those that are not set on every frame. X on 11 of 30 frames gives 1 + 4096 = 4097.
    EXPECT_EQ(Make(row)->GetPathLockSummary(ObjIndex(obj)), 1 | (1 << 12));
    Set(row, {{9, 0}, {10, 29}});
    EXPECT_EQ(Make(row)->GetPathLockSummary(ObjIndex(obj)), 1) << "set on every frame";
    // Straight on the scene: adding x on 10-20 keeps z where the scene has it.
    const int plain = Node(9);
    Make(plain)->SetTargetObject(ObjIndex(obj));
    // This node has no upstream phase, so its input is the scene, with x and z already locked up
    // to frame 24.
    Set(plain, {{0, 1}, {9, 10}, {10, 20}});
    Axes(plain, 1);
    EXPECT_EQ(Make(plain)->GetPathLockFlags(ObjIndex(obj), 22), 5);
    EXPECT_EQ(Make(plain)->GetPathLockFlags(ObjIndex(obj), 20), 5);
    EXPECT_EQ(Make(plain)->GetPathLockFlags(ObjIndex(obj), 9), 5);
    // Both locks end after frame 24 and the added range stops at 20, so both are reported as
    // mixed: 5 + 20480 = 20485.
    EXPECT_EQ(Make(plain)->GetPathLockSummary(ObjIndex(obj)), 5 | (5 << 12));
}

// Restore takes the selected bits from the scene: a bit the input adds and the scene lacks is
// dropped inside the range, kept outside it and on the axes not selected.
TEST_F(PathLockTest, RestoreDropsInputBitsTheSceneLacks) {
    const int obj = truth.object;
    // A single key at frame 0, so the scene has x and z locked for the whole shot.
    scene.Objects().SetPathLock(obj, 0, 1 | 4, 0xFFF);
    const int up = Node(9);
    Make(up)->SetTargetObject(ObjIndex(obj));
    Set(up, {{0, 1}, {9, 0}, {10, 29}});
    Axes(up, 2 | 32);  // upstream adds y and roll everywhere
    const int row = Node(9, up);
    Make(row)->SetTargetObject(ObjIndex(obj));
    Set(row, {{0, 2}, {9, 10}, {10, 20}});
    // Inside the range the input is 1 | 2 | 4 | 32 = 39. Taking out the selected x and y leaves
    // 36, and the scene's x goes back in for 37. Z and roll are not selected and come straight
    // from the input.
    Axes(row, 1 | 2);
    auto p = Make(row);
    EXPECT_EQ(p->GetPathLockFlags(ObjIndex(obj), 15), 1 | 4 | 32) << "y dropped, x restored";
    EXPECT_EQ(p->GetPathLockFlags(ObjIndex(obj), 9), 1 | 2 | 4 | 32) << "outside the range";
}

// The scene's seed path of the object is moved 100 along x from its solved one.
TEST_F(PathLockTest, SolveToSeedServesAsTheLockPath) {
    const int obj = truth.object;
    for (int f = 0; f < 30; ++f) {
        HexKey e;
        // Stops if a frame has no solved entry, since the seed would otherwise be built from a key
        // that was never filled in.
        ASSERT_NE(scene.Objects().GetPathAt(obj, f, e, 0), 0);
        // The offset keeps the two paths apart at every frame, so a seed query shows whether it
        // was answered from the solved or the seed path.
        e.x += 100.0;
        scene.Objects().SetPathAt(obj, f, e, 1);
    }
    const int row = Node(9);
    Make(row)->SetTargetObject(ObjIndex(obj));
    Set(row, {{9, 10}, {10, 20}, {11, 1}});
    // Makes a new phase for each read, so it sees the parameters that the current case has just
    // written.
    const auto x = [&](int mode, int frame) {
        HexKey e;
        Make(row)->GetPathAt(ObjIndex(obj), frame, e, mode);
        return e.x;
    };
    // Reads the scene directly, past the phase under test, to get the reference value.
    const auto solved = [&](int frame) {
        HexKey e;
        scene.Objects().GetPathAt(obj, frame, e, 0);
        return e.x;
    };
    struct Case {
        int mode, solve2seed, frame;
        bool seedIsSolved;
        const char* what;
    };
    // The copy needs three things together: mode Add, the switch on, and a frame inside the range.
    // Each case after the first breaks one of them and has to get the moved seed.
    const Case cases[] = {
        {1, 1, 15, true, "Add inside the range: the solved path"},
        {1, 1, 9, false, "outside the range: the input's seed"},
        {1, 0, 15, false, "without solve to seed"},
        {0, 1, 15, false, "Clear"},
        {2, 1, 15, false, "Restore: the scene's own seed"},
        {5, 1, 15, false, "a mode outside the list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(row, {{0, c.mode}, {11, c.solve2seed}});
        // The expected seed repeats the addition used to build it, so the comparison can be exact.
        EXPECT_EQ(x(1, c.frame), c.seedIsSolved ? solved(c.frame) : solved(c.frame) + 100.0);
        EXPECT_EQ(x(0, c.frame), solved(c.frame)) << "the solved path is the input's";
    }
}

TEST_F(PathLockTest, LockTypeWeightsAndChannels) {
    const int obj = truth.object;
    scene.Objects().InitLockWeightChannels(obj);
    // Different weights for x and y, plus a value in attribute 53, so that a read from the wrong
    // component or attribute is noticed.
    scene.Objects().SetLockWeightKey(obj, 0, 3.0);
    scene.Objects().SetLockWeightKey(obj, 1, 4.0);
    scene.Objects().SetAttr53Key(obj, 0, 7.0);
    // Upstream every component is made hard over the whole shot.
    const int up = Node(30);
    Make(up)->SetTargetObject(ObjIndex(obj));
    // Hard locks read as weight 0, so whatever reaches the tested node from upstream is 0, and a 3
    // can only have come from the scene.
    Set(up, {{0, 0}, {9, 0}, {10, 29}});
    Axes(up, 0xFF);
    const int row = Node(30, up);
    Make(row)->SetTargetObject(ObjIndex(obj));
    Set(row, {{9, 10}, {10, 20}});
    Axes(row, 1);
    struct Case {
        int mode, component, frame;
        double want;
    };
    // Columns are mode, component, frame and weight. Restore brings back the scene's 3 only for x
    // inside the range; frame 9 and the unselected y keep the upstream 0. Mode 7 acts like Restore
    // here, unlike the path lock kind, where an unlisted mode gives 0. Components -1 and 8 lie
    // outside the eight and read 0.
    const Case cases[] = {
        {1, 0, 15, 3.0}, {1, 0, 9, 0.0}, {1, 1, 15, 0.0}, {7, 0, 15, 3.0}, {1, 8, 15, 0.0}, {1, -1, 15, 0.0},
    };
    for (const Case& c : cases) {
        Set(row, {{0, c.mode}});
        EXPECT_EQ(Make(row)->GetLockWeightAt(c.component, ObjIndex(obj), c.frame), c.want)
            << c.mode << " " << c.component << "@" << c.frame;
    }
    // Straight on the scene, mode 0: x reads 0 inside, the scene's weight outside; y untouched.
    const int hard = Node(30);
    Make(hard)->SetTargetObject(ObjIndex(obj));
    Set(hard, {{0, 0}, {9, 10}, {10, 20}});
    Axes(hard, 1);
    auto p = Make(hard);
    auto leaf = Make(Node(30));  // a lock-type phase on another object reads the scene
    // The frames on both sides of each end of the range, read in one call, so a single request has
    // to mix changed and unchanged values.
    const int frames[] = {9, 10, 20, 21};
    double got[4], want[4];
    // Attribute 42 is the channel of the x weight, read here by attribute number and for several
    // frames instead of through GetLockWeightAt.
    p->GetChannelValues(got, frames, 4, 0, tables::kObjects, obj, 42);
    leaf->GetChannelValues(want, frames, 4, 0, tables::kObjects, obj, 42);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_EQ(got[2], 0.0);
    EXPECT_EQ(got[3], want[3]);
    EXPECT_EQ(p->GetLockWeightAt(1, ObjIndex(obj), 15), 4.0);
    p->GetChannelValues(got, frames, 4, 0, tables::kObjects, obj, 53);
    leaf->GetChannelValues(want, frames, 4, 0, tables::kObjects, obj, 53);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << "attribute 53 is the input's";
    // Makes sure the comparison above was between real values and not between two channels that
    // both read 0.
    EXPECT_EQ(want[1], 7.0);
}

// The scene holds the camera on frames 0-14, with x locked throughout.
TEST_F(PathLockTest, HoldChangesOnlyTheHoldBit) {
    const int cam = truth.camera;
    // Hold is bit 8 and x is bit 0, so frames 0 to 14 read 257 and later ones read 1.
    scene.Objects().SetPathLock(cam, 0, 256 | 1, 0xFFF);
    scene.Objects().SetPathLock(cam, 15, 1, 0xFFF);
    const int up = Node(18);
    Set(up, {{0, 1}, {1, 0}, {2, 29}});  // upstream: held everywhere
    const int row = Node(18, up);
    // The hold kind keeps its range in parameters 1 and 2, where the lock kinds have axis boxes.
    Set(row, {{1, 10}, {2, 20}});
    struct Case {
        int mode;
        std::vector<int> want;  // at frames 9, 10, 14, 15, 20, 21
    };
    // Clear takes 257 down to 1, leaving x locked. Restore follows the scene's hold, so the value
    // drops between frames 14 and 15. An unlisted mode zeroes the whole word, x included. Frames 9
    // and 21 show the upstream 257 in every case.
    const Case cases[] = {
        {0, {257, 1, 1, 1, 1, 257}},
        {1, {257, 257, 257, 257, 257, 257}},
        {2, {257, 257, 257, 1, 1, 257}},
        {7, {257, 0, 0, 0, 0, 257}},
    };
    for (const Case& c : cases) {
        Set(row, {{0, c.mode}});
        auto p = Make(row);
        const int frames[] = {9, 10, 14, 15, 20, 21};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(p->GetPathLockFlags(ObjIndex(cam), frames[k]), c.want[k]) << c.mode << "@" << frames[k];
    }
    Set(row, {{0, 0}});
    // X is locked on every frame, so only the hold bit is reported as mixed.
    EXPECT_EQ(Make(row)->GetPathLockSummary(ObjIndex(cam)), 257 | (256 << 12));
}

TEST_F(PathLockTest, FilterAxesCurvesAndRun) {
    const int obj = truth.object;
    const int up = Node(16);
    Make(up)->SetTargetObject(ObjIndex(obj));
    // The two filters get different frequencies and strengths, so each answer shows which of them
    // supplied it.
    Make(up)->SetParamKey(11, 0, 2.0);
    Make(up)->SetParamKey(13, 0, 0.25);
    const int row = Node(16, up);
    Make(row)->SetTargetObject(ObjIndex(obj));
    Make(row)->SetParamKey(11, 0, 3.0);
    Make(row)->SetParamKey(13, 0, 0.5);
    struct Axis {
        std::vector<int> on;
        int bits;
    };
    // The last two parameters cross over: 6, distance, gives bit 7 (128), and 7, FOV, gives bit 6
    // (64). That is the bit order of the path locks, where FOV comes before distance.
    const Axis axes[] = {{{}, 0}, {{0}, 1}, {{3}, 8}, {{6}, 128}, {{7}, 64}, {{0, 1, 2, 3, 4, 5, 6, 7}, 255}};
    for (const Axis& a : axes) {
        for (int i = 0; i < 8; ++i) Make(row)->SetParamInt(i, 0);
        for (int i : a.on) Make(row)->SetParamInt(i, 1);
        EXPECT_EQ(Make(row)->GetFilterAxes(ObjIndex(obj)), a.bits);
        // The axis mask takes no account of the target object, whereas the frequency and strength
        // curves below do.
        EXPECT_EQ(Make(row)->GetFilterAxes(ObjIndex(truth.camera)), a.bits) << "the same for every object";
    }
    struct Curve {
        int useFreq, useStrength;
        double freq, strength;
    };
    // Each switch works by itself: with parameter 12 off the frequency is the upstream 2.0 while
    // the strength is still this node's 0.5, and parameter 14 does the same for strength.
    for (const Curve& c : {Curve{1, 1, 3.0, 0.5}, Curve{0, 1, 2.0, 0.5}, Curve{1, 0, 3.0, 0.25}}) {
        Set(row, {{12, c.useFreq}, {14, c.useStrength}});
        auto p = Make(row);
        EXPECT_EQ(p->GetFilterFrequencyAt(ObjIndex(obj), 8), c.freq);
        EXPECT_EQ(p->GetFilterStrengthAt(ObjIndex(obj), 8), c.strength);
    }
    // Another object reads the scene's curves through both filters.
    const double sceneFreq = scene.Objects().GetFilterFrequencyAtFrame(truth.camera, 8);
    EXPECT_EQ(Make(row)->GetFilterFrequencyAt(ObjIndex(truth.camera), 8), sceneFreq);

    EXPECT_TRUE(Make(row)->Update());
    const int none = Node(16);
    Make(none)->SetTargetObject(ObjIndex(-1));
    EXPECT_FALSE(Make(none)->Execute()) << "no target";
}

TEST_F(PathLockTest, RangesClampAndTheFrameButtons) {
    const int row = Node(16);
    Make(row)->SetTargetObject(ObjIndex(truth.object));
    struct Clamp {
        int start, stop, wantStart, wantStop;
    };
    for (const Clamp& c :
         {Clamp{-5, -3, 0, 0}, Clamp{3, 150, 3, 29}, Clamp{INT_MAX, INT_MAX, 29, 29}, Clamp{20, 10, 10, 10}}) {
        Set(row, {{9, c.start}, {10, c.stop}});
        // Writes the corrected range back to the node, which is why the values can be read through
        // newly made phases. Both ends are held to 0 to 29, and a start beyond the stop is pulled
        // down to it, so 20, 10 becomes 10, 10.
        Make(row)->ValidateParams();
        EXPECT_EQ(Make(row)->GetParamInt(9), c.wantStart) << c.start << "," << c.stop;
        EXPECT_EQ(Make(row)->GetParamInt(10), c.wantStop) << c.start << "," << c.stop;
    }
    // Ranges of 2^31 - 1 on the lock kinds answer without overflow.
    const int lock = Node(9);
    // The range includes frame INT_MAX, so its length, stop - start + 1, does not fit in an int.
    // The starting mode adds x, which is why bit 0 is expected even at that last frame.
    Set(lock, {{9, 0}, {10, INT_MAX}});
    EXPECT_EQ(Make(lock)->GetPathLockFlags(ObjIndex(scene.activeObject), INT_MAX) & 1, 1);
    EXPECT_NE(Make(lock)->GetPathLockSummary(ObjIndex(scene.activeObject)), 0);

    struct Button {
        int kind, id, param;
    };
    // Button 0 sets the start and 1 the end for every kind, but the parameter differs: hold keeps
    // them in 1 and 2, the others in 9 and 10.
    for (const Button& b : {Button{9, 0, 9}, Button{9, 1, 10}, Button{30, 0, 9}, Button{30, 1, 10}, Button{18, 0, 1},
                            Button{18, 1, 2}, Button{16, 0, 9}, Button{16, 1, 10}}) {
        SCOPED_TRACE(std::to_string(b.kind) + " button " + std::to_string(b.id));
        const int n = Node(b.kind);
        // Closes the step that created the node, so the undo below takes back only the button
        // press and the node is still there to be read.
        scene.Accept("new node");
        const int before = Make(n)->GetParamInt(b.param);
        scene.currentFrame = 7;
        Make(n)->OnButton(b.id);
        EXPECT_EQ(Make(n)->GetParamInt(b.param), 7);
        EXPECT_EQ(LastUndoName(), "Set frame from current");
        scene.UndoStep();
        EXPECT_EQ(Make(n)->GetParamInt(b.param), before);
    }
}

}  // namespace
