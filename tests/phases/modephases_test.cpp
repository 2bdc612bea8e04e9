// The solver-option and tracker-mode kinds: tables in each axis convention, starting values
// and upgrades, and the answers they give for their object or selected trackers: the input's
// for Unchanged and for choices outside their lists, the regular scene's for Main.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::kFrames;
using handkind::P;
using handkind::Row;

// Builds short node chains for phase kinds 12 to 15 and checks which level supplies each answer:
// the node under test, its input or the scene. The levels hold different numbers wherever they
// must be told apart, so a query sent to the wrong place returns a recognisable value. Parameters
// live in the scene's node and not in the phase object, which is why the tests can write through
// one Make and read through another. Settings therefore carry over from case to case, and each
// case has to set the mode its query depends on. The closing test replaces stored parameters with
// strings and asks about trackers and objects that do not exist.
struct ModePhaseTest : handkind::HandKindTest {
    // Values pass through int() unless asDouble is true, so a fraction is lost on the default
    // path: 2.5 would be stored as 2. That is why callers write weights and coordinates separately
    // with SetParamDouble.
    void Set(int row, std::initializer_list<std::pair<int, double>> values, bool asDouble = false) {
        auto p = Make(row);
        for (const auto& [i, v] : values) asDouble ? p->SetParamDouble(i, v) : p->SetParamInt(i, int(v));
    }
    // A kind-5 node selecting cams[0] only, for the tracker kinds' inputs.
    int SelectFirst() {
        const int n = Node(5);
        Make(n)->TrackerSetPut(cams[0], true);
        // Update runs on a second phase object, so it can only see the selection if the previous
        // line stored it in the node.
        EXPECT_TRUE(Make(n)->Update());
        return n;
    }
};

// Entries without a number count on from the one before: after -1 come No = 0, Yes = 1 and Main =
// 2. The mode tests below use these numbers.
const char* const kYesNoMain = "-1=Unchanged|No|Yes|Main";
const char* const kSeedHelp =
    "Whether the tracker is considered a seed or not. No/Yes: as specified here. Main: from the main Coordinate "
    "System panel";
const char* const kPeggedHelp =
    "Whether the tracker is pegged exactly to its coordinates. No/Yes: as specified here. Main: from the main "
    "Coordinate System panel";

// Builds the expected constraint table for one axis convention. The Y and Z labels stay in place
// while the caller chooses which key and parameter stand behind them, so with Z up the row
// labelled Y is "zpos" on parameter 6 and the row labelled Z is "ypos" on parameter 5. The
// polarity rows swap in the same way, with parameters 10 and 9.
std::vector<Row> ConstrainRows(const char* axes, const char* pos, const char* yKey, int yParam, const char* zKey,
                               int zParam, const char* zRange, const char* ypKey, int ypParam, const char* zpKey,
                               int zpParam) {
    // Rows follow the order of the table, not of the parameters: parameter 2 comes first, while 0
    // and 1 come last. Sorting them by parameter would make the comparison fail.
    return {
        {12, P(2), "axismode", "Axis Locks", axes, "0",
         "Axis constraint mode for the tracker(s). Main: from the main Coordinate System panel"},
        {12, P(7), "unlink", "Change links?", "0=Unchanged|1=Remove|2=Main", "0",
         "Remove all links from the selected trackers, or restore them to the values on the main Coordinate System "
         "panel"},
        {12, P(3), "posmode", "Replace Vals", pos, "0",
         "What seed coordinates to replace with the values on this panel"},
        {5, P(4), "xpos", "X", "-1.0e10 1.0e10 0.1", "0", "X coordinate for the seed position"},
        {5, P(yParam), yKey, "Y", "-1.0e10 1.0e10 0.1", "0", "Y coordinate for the seed position"},
        {5, P(zParam), zKey, "Z", zRange, "0", "Z coordinate for the seed position"},
        {12, P(8), "xpol", "X Polarity", "-1=Unchanged|None|X>0|X<0|Main", "0",
         "Require the tracker's X value to be <0 or >0. Main: from main Coordinate System panel."},
        {12, P(ypParam), ypKey, "Y Polarity", "-1=Unchanged|None|Y>0|Y<0|Main", "0",
         "Require the tracker's Y value to be <0 or >0. Main: from the main Coordinate System panel."},
        {12, P(zpParam), zpKey, "Z Polarity", "-1=Unchanged|None|Z>0|Z<0|Main", "0",
         "Require the tracker's Z value to be <0 or >0. Main: from the main Coordinate System panel."},
        {12, P(0), "isSeed", "Is Seed?", kYesNoMain, "0", kSeedHelp},
        {12, P(1), "isPegged", "Is Pegged?", kYesNoMain, "0", kPeggedHelp},
    };
}

TEST_F(ModePhaseTest, DescriptorTablesAreExact) {
    const char* const seedAuto =
        "Source of the start seed frame number. Given: on this panel. Main: from the main Solver panel checkbox";
    const char* const endAuto =
        "Source of the end seed frame number. Given: on this panel. Main: from the main Solver panel checkbox";
    // The two start and end lists number their entries from 0, and the end list has an extra Input
    // at 3, so Main is 3 for the start but 4 for the end. The button rows have -1 in place of a
    // parameter, and their "0" and "1" are the numbers that OnButton takes for the start and the
    // end frame.
    const std::vector<Row> opt = {
        {13, 9, "object", "Object", "both", "0", "Solver (seed) Options for this object"},
        {12, P(0), "dirhint", "Direction",
         "-1=Unchanged|0=Auto|1=Left|2=Right|3=Upwards|4=Downwards|5=Push In|6=Pull Back", "0",
         "The new desired solver direction hint for the object"},
        {12, P(10), "sure", "Effort", "-1=Unchanged|0=Normal|1=Slow/Sure", "0",
         "Slow but sure --- more effort finding an initial seed"},
        {12, P(1), "stauto", "Start Auto", "Unchanged|Automatic|Given|Main", "0", seedAuto},
        {4, P(3), "start", "Start Frame", kFrames, "0", "Start seed frame in the region to be solved"},
        {10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the start seed frame"},
        {12, P(2), "enauto", "Ending Auto", "Unchanged|Automatic|Given|Input|Main", "0", endAuto},
        {4, P(4), "stop", "End Frame", kFrames, "0", "End seed frame in the region to be solved"},
        {10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the end seed frame"},
        {12, P(5), "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main", "0",
         "What weight to use: unchanged(input), given here, or solver panel"},
        {3, P(6), "weight", "Weight", "0 10 0.01", "0", "Object's weight in the solve, subject to weight mode"},
        {12, P(7), "trmd", "Trans. Mode", "-1=Unchanged|0=Given|1=Main", "0",
         "What transition value to use: unchanged(input), given here, or from solver panel"},
        {2, P(8), "transition", "Transition", "0 100", "0",
         "Transition value, blending as trackers appear or disappear, subject to the transition mode"},
        {12, P(9), "nfc", "No Far Convrt", "-1=Unchanged|0=Allow|1=Prohibit|2=Make ZWT|3=Disable|-2=Main", "0",
         "Permission for the solver to convert marginal trackers from normal to far?"},
    };
    // The golden row ends in Original where the other yes/no rows end in Main, although both are
    // choice 2. The weight itself is parameter 6, separate from its mode in parameter 5.
    const std::vector<Row> mode = {
        {12, P(0), "isSeed", "Is Seed?", kYesNoMain, "0", kSeedHelp},
        {12, P(1), "isGolden", "Is Golden?", "-1=Unchanged|No|Yes|Original", "0",
         "Whether the tracker is 'golden' or not: a golden tracker won't be converted to far even if that is "
         "allowed. Original: from the tracker's own setting."},
        {12, P(2), "isZWT", "Is ZWT?", kYesNoMain, "0",
         "Is a zero-weighted-tracker (ZWT)? Doesn't affect solve. No/Yes: as specified here. Main: from the main "
         "Tracker panel"},
        {12, P(3), "isPegged", "Is Pegged?", kYesNoMain, "0", kPeggedHelp},
        {12, P(4), "wantFar", "Is Far?", kYesNoMain, "0",
         "Whether the tracker is solved as a 'far' (away) tracker. No/Yes: as specified here. Main: from the main "
         "Coordinate System panel"},
        {12, P(5), "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main", "0",
         "What weight to use: unchanged(input), given here, or Tracker panel"},
        {3, P(6), "weight", "Weight", "0 10 0.01", "0",
         "Selected trackers' weight in the solve, subject to weight mode"},
    };
    // Counting on from -1, the actions are Un-solve = 0, Solve = 1, Solve@Seed = 2 and Seed@Solve
    // = 3.
    const std::vector<Row> solve = {
        {12, P(0), "mode", "Action", "-1=Unchanged|Un-solve|Solve|Solve@Seed|Seed@Solve", "0",
         "Update the solve status of the selected trackers, making them no longer solved, solved at the incoming "
         "coordinates, or solved at their seed coordinates"},
    };
    // The numbers 1 to 7 are sums of one bit per axis, with 1, 2 and 4 for X, Y and Z here, so X,Z
    // is 1 + 4 = 5. Here 0 locks no axis and -1 means unchanged, while in the position list 0
    // itself means unchanged.
    const char* const axesY = "-1=Unchanged|0=None|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=Main";
    const char* const posY = "0=Unchanged|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=From Main";
    // With Z up, bits 2 and 4 trade labels: 2 is now Z and 4 is Y. X,Y therefore becomes 1 + 4 = 5
    // and X,Z becomes 1 + 2 = 3, while Y,Z stays at 6.
    const char* const axesZ = "-1=Unchanged|0=None|7=All|1=X|4=Y|2=Z|5=X,Y|3=X,Z|6=Y,Z|8=Main";
    const char* const posZ = "0=Unchanged|7=All|1=X|4=Y|2=Z|5=X,Y|3=X,Z|6=Y,Z|8=From Main";
    const auto yUp = ConstrainRows(axesY, posY, "ypos", 5, "zpos", 6, "-1.0e10 1.0e10 0.1 1.0", "ypol", 9, "zpol", 10);
    struct Case {
        int kind, variant;
        const char* group;
        std::vector<Row> rows;
    };
    // Kind 14 is asked for variants 0, 1, 2 and then 0 again. The repeat fails if building a table
    // for one convention leaves its keys, lists or ranges behind in the next. Variants 1 and 2
    // differ only in the last number of the range on the row labelled Z, -1.0 against 1.0.
    const std::vector<Case> cases = {
        {12, 1, "SolverOpt Phase", opt},
        {13, 2, "Tracker Mode Phase", mode},
        {15, 0, "Tracker Solve Mode Phase", solve},
        {14, 0, "Tracker Constraints Phase", yUp},
        {14, 1, "Tracker Constraints Phase",
         ConstrainRows(axesZ, posZ, "zpos", 6, "ypos", 5, "-1.0e10 1.0e10 0.1 -1.0", "zpol", 10, "ypol", 9)},
        {14, 2, "Tracker Constraints Phase",
         ConstrainRows(axesZ, posZ, "zpos", 6, "ypos", 5, "-1.0e10 1.0e10 0.1 1.0", "zpol", 10, "ypol", 9)},
        {14, 0, "Tracker Constraints Phase", yUp},
    };
    for (const Case& c : cases) {
        // The phase is built straight from its kind number, with no node created in the scene, so
        // the table has to be available without any stored parameters.
        std::unique_ptr<Phase> p(PhaseFactory(c.kind, &scene, -1));
        handkind::ExpectTable(*p, c.variant, c.group, c.rows);
    }
}

TEST_F(ModePhaseTest, TitlesStartingValuesAndUpgrades) {
    struct Ident {
        int kind;
        const char *title, *category, *description;
    };
    const Ident titles[] = {
        {12, "Solver Seeding", "Solver", "Set solving seeding options for an object"},
        {13, "Tracker Modes", "Tracker", "Change the modes of selected trackers"},
        {14, "Tracker Constraints", "Tracker", "Change the coordinate system setup of selected trackers"},
        {15, "Tracker Solve Status", "Tracker", "Change the solve mode of selected trackers"},
    };
    for (const Ident& c : titles) {
        std::unique_ptr<Phase> p(PhaseFactory(c.kind, &scene, -1));
        StrBuf s;
        EXPECT_EQ(Title(*p), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), c.category);
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
    }
    // The active object and its values are set before the node is created, because a new solver
    // node takes its starting object, seed frames, weight and transition from them. Creating the
    // node first would leave nothing for the checks below to find.
    scene.activeObject = truth.object;
    scene.SetSeedStartFrame(truth.object, 4);
    scene.SetSeedEndFrame(truth.object, 22);
    scene.SetSolveWeight(truth.object, 0.75);
    const int transition = scene.Objects().GetTransition(truth.object);
    auto opt = Make(Node(12));
    ObjIndex o;
    EXPECT_EQ(opt->GetTargetObject(o).row, truth.object);
    // Indexed by parameter. Slots 3 and 4 are the scene's seed frames 4 and 22, slot 8 is its
    // transition, and the rest are the choices for unchanged, which is 0 for the two auto lists
    // and -1 elsewhere. The 0 in slot 6 is only a filler: the loop skips that slot, and the weight
    // is compared as a double after it.
    const std::vector<int> want = {-1, 0, 0, 4, 22, -1, 0, -1, transition, -1, -1};
    ASSERT_EQ(opt->ParamCount(), 11);
    for (int i = 0; i < 11; ++i)
        if (i != 6) {
            EXPECT_EQ(opt->GetParamInt(i), want[i]) << i;
        }
    EXPECT_EQ(opt->GetParamDouble(6), 0.75);
    auto mode = Make(Node(13));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mode->GetParamInt(i), -1);
    // The tracker weight starts out as an animated channel, unlike the solver weight above. It
    // reads 1.0 at frame 17 without a key having been set there.
    EXPECT_TRUE(mode->IsParamAnimated(6));
    EXPECT_EQ(mode->GetParamAtFrame(6, 17), 1.0);
    auto cns = Make(Node(14));
    // Slots 3 and 7 start at 0 because their lists use 0 for unchanged, while the axis, polarity
    // and yes/no choices start at -1. Slots 4 to 6 are coordinates, so the loop passes over them
    // and they are read as doubles.
    const std::vector<int> cnsWant = {-1, -1, -1, 0, 0, 0, 0, 0, -1, -1, -1};
    for (int i = 0; i < 11; ++i)
        if (i < 4 || i > 6) {
            EXPECT_EQ(cns->GetParamInt(i), cnsWant[i]) << i;
        }
    for (int i : {4, 5, 6}) EXPECT_EQ(cns->GetParamDouble(i), 0.0);
    EXPECT_EQ(Make(Node(15))->GetParamInt(0), -1);

    // Upgrades: a current node answers false; an old one is brought up once.
    const int oldOpt = Node(12), oldMode = Node(13);
    EXPECT_FALSE(Make(oldOpt)->UpgradeParams());
    EXPECT_FALSE(Make(oldMode)->UpgradeParams());
    // Removing the stored entry of the last parameter makes an old solver node with 10 parameters
    // instead of 11. The upgrade has to add parameter 10 as -1, so that the node goes on passing
    // its input's effort through.
    scene.DeleteAt(1, tables::kPhases, oldOpt, P(10));
    ASSERT_EQ(Make(oldOpt)->ParamCount(), 10);
    // Deleting the channel and writing a plain number gives the old form of the weight, a single
    // value that is not animated. The upgrade must turn it into a channel and keep its value, so
    // frame 9 still reads 0.4 and not the starting 1.0.
    Make(oldMode)->DeleteParam(6);
    Make(oldMode)->SetParamDouble(6, 0.4);
    ASSERT_FALSE(Make(oldMode)->IsParamAnimated(6));
    EXPECT_TRUE(Make(oldOpt)->UpgradeParams());
    EXPECT_EQ(Make(oldOpt)->GetParamInt(10), -1);
    EXPECT_FALSE(Make(oldOpt)->UpgradeParams());
    EXPECT_TRUE(Make(oldMode)->UpgradeParams());
    EXPECT_TRUE(Make(oldMode)->IsParamAnimated(6));
    EXPECT_EQ(Make(oldMode)->GetParamAtFrame(6, 9), 0.4);
    // A second upgrade has nothing left to do and must answer false, otherwise a node would be
    // reported as changed each time it is asked.
    EXPECT_FALSE(Make(oldMode)->UpgradeParams());
}

TEST_F(ModePhaseTest, SolverSeedingAnswersForItsObject) {
    const ObjIndex o(truth.object), cam(truth.camera);
    // The input gives its own values; the scene holds others.
    const int up = Node(12);
    Make(up)->SetTargetObject(o);
    // Each start and end mode here is 2, Given, so this node answers with its own frames 7 and 20.
    // Together with the scene's 2 and 25 set below, and the 4 and 9 that the Given cases store in
    // the upper node, each possible source has its own number.
    Set(up, {{0, 3}, {10, 1}, {1, 2}, {3, 7}, {2, 2}, {4, 20}, {5, 0}, {7, 0}, {8, 11}, {9, 1}});
    // Written apart from the list above because Set would cut 2.5 down to 2.
    Make(up)->SetParamDouble(6, 2.5);
    scene.SetSeedStartFrame(truth.object, 2);
    scene.SetSeedEndFrame(truth.object, 25);
    scene.SetSolveWeight(truth.object, 0.75);
    scene.SetFarConversion(truth.object, 2);
    const int mainTransition = scene.Objects().GetTransition(truth.object);
    const int n = Node(12, up);
    Make(n)->SetTargetObject(o);
    struct Case {
        std::vector<std::pair<int, int>> params;
        std::function<double(Phase&)> query;
        double want;
        const char* what;
    };
    // The queries return different types, so each wrapper turns its answer into a double and one
    // table of cases can hold them all. Each wrapper asks about the target object only.
    const auto dir = [&](Phase& p) { return double(p.GetObjectAttr19(o)); };
    const auto sure = [&](Phase& p) { return double(p.GetSlowSure(o)); };
    const auto stAuto = [&](Phase& p) { return double(p.GetStartAuto(o)); };
    const auto start = [&](Phase& p) { return double(p.GetSeedStartFrame(o)); };
    const auto enAuto = [&](Phase& p) { return double(p.GetEndAuto(o)); };
    const auto end = [&](Phase& p) { return double(p.GetSeedEndFrame(o)); };
    const auto weight = [&](Phase& p) { return p.GetSolveWeight(o); };
    const auto trans = [&](Phase& p) { return double(p.GetTransition(o)); };
    const auto nfc = [&](Phase& p) { return double(p.GetFarConversion(o)); };
    // The parameters of a case stay in the node for the cases after it. This works because each
    // case sets the mode that its own query reads. For the start frame, mode 2 gives the node's 4,
    // mode 3 the scene's 2, and modes 0, 1 and 7 the input's 7. An auto query answers 1 for
    // Automatic alone, and the input's Given reads as 0.
    const std::vector<Case> cases = {
        {{{0, -1}}, dir, 3, "direction unchanged"},
        {{{0, 5}}, dir, 5, "direction Push In"},
        {{{0, 9}}, dir, 3, "direction outside the list"},
        {{{10, -1}}, sure, 1, "effort unchanged"},
        {{{10, 0}}, sure, 0, "effort normal"},
        {{{10, -9}}, sure, 1, "effort outside the list"},
        {{{1, 0}}, stAuto, 0, "start auto unchanged: the input's Given"},
        {{{1, 0}}, start, 7, "start unchanged"},
        {{{1, 1}}, stAuto, 1, "start Automatic"},
        {{{1, 1}}, start, 7, "start frame of Automatic: the input's"},
        {{{1, 2}, {3, 4}}, start, 4, "start Given"},
        {{{1, 3}}, stAuto, 0, "start Main: not automatic"},
        {{{1, 3}}, start, 2, "start Main: the scene's frame"},
        {{{1, 7}}, start, 7, "start auto outside the list"},
        {{{2, 3}}, enAuto, 0, "end Input: not automatic"},
        {{{2, 3}}, end, 20, "end Input: the input's frame"},
        {{{2, 4}}, end, 25, "end Main"},
        {{{2, 2}, {4, 9}}, end, 9, "end Given"},
        {{{2, 1}}, enAuto, 1, "end Automatic"},
        {{{2, 99}}, end, 20, "end auto outside the list"},
        {{{5, -1}}, weight, 2.5, "weight unchanged"},
        {{{5, 1}}, weight, 0.75, "weight Main"},
        {{{5, 7}}, weight, 2.5, "weight mode outside the list"},
        {{{7, 0}, {8, 5}}, trans, 5, "transition Given"},
        {{{7, 1}}, trans, double(mainTransition), "transition Main"},
        {{{7, -1}}, trans, 11, "transition unchanged"},
        {{{9, -2}}, nfc, 2, "no far conversion Main"},
        {{{9, 3}}, nfc, 3, "no far conversion Disable"},
        {{{9, -1}}, nfc, 1, "no far conversion unchanged"},
        {{{9, 99}}, nfc, 1, "no far conversion outside the list"},
    };
    // A node with no input connected, used as the reference for what the scene says about an
    // object that neither solver node targets.
    auto leaf = Make(Node(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Make(n);
        for (const auto& [i, v] : c.params) p->SetParamInt(i, v);
        EXPECT_EQ(c.query(*p), c.want);
    }
    // Other objects read the input, which reads the scene for them.
    auto p = Make(n);
    EXPECT_EQ(p->GetSeedStartFrame(cam), leaf->GetSeedStartFrame(cam));
    EXPECT_EQ(p->GetSolveWeight(cam), leaf->GetSolveWeight(cam));
    // The seed frames are clamped to the shot, with the frame buttons' undo step.
    p->SetParamInt(3, -5), p->SetParamInt(4, 150);
    // The shot's frames run from 0 to 29, so -5 is raised to 0 and 150 is lowered to 29.
    p->ValidateParams();
    EXPECT_EQ(p->GetParamInt(3), 0);
    EXPECT_EQ(p->GetParamInt(4), 29);
    // Accepting here closes the edits made so far under their own name, so the undo name checked
    // below is the one the button produced.
    scene.Accept("clamped");
    scene.currentFrame = 12;
    // Button 1 stores the current frame 12 as the end frame, and button 0 then stores it as the
    // start. Equal start and end frames are accepted.
    p->OnButton(1);
    EXPECT_EQ(p->GetParamInt(4), 12);
    EXPECT_NE(LastUndoName().find("Set frame from current"), std::string::npos) << LastUndoName();
    p->OnButton(0);
    EXPECT_EQ(p->GetParamInt(3), 12);
}

TEST_F(ModePhaseTest, TrackerModesForSelectedTrackers) {
    const int a = cams[0], b = cams[1];
    // The input says seed, pegged, far, ZWT and golden for a; the scene says none of them.
    const int up = Node(13, SelectFirst());
    // These five choices are all Yes. Because the scene has none of them set for a, a true answer
    // points to the input and a false one to the scene or to the node's own No.
    Set(up, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}});
    const int n = Node(13, up);
    using Query = bool (Phase::*)(int);
    // Ties a parameter number to the query it controls and to the scene setter behind its Main
    // choice. Golden is not in the list, since its choice 2 is Original and it is checked
    // separately below.
    struct Mode {
        int param;
        Query query;
        std::function<void(int, int)> setScene;
    };
    auto& s = scene;
    const Mode modes[] = {
        {0, &Phase::GetTrackerSeed, [&](int t, int v) { s.Trackers().SetSeed(t, v); }},
        {2, &Phase::IsZwt, [&](int t, int v) { s.Trackers().SetZwt(t, v); }},
        {3, &Phase::IsPegged, [&](int t, int v) { s.Trackers().SetPegged(t, v); }},
        {4, &Phase::GetFar, [&](int t, int v) { s.Trackers().SetFar(t, v); }},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.param);
        // Only b gets the flag in the scene, so the two trackers give opposite scene answers.
        // Choice 2 for a must read the scene's 0 and give false, while 7, 99 and -9 are outside
        // the list and must give the input's true.
        m.setScene(b, 1);
        struct Case {
            int choice;
            bool a, b;
        };
        // b is not selected: always the input's (which reads the scene for it).
        for (const Case& c : {Case{-1, true, true}, Case{0, false, true}, Case{1, true, true}, Case{2, false, true},
                              Case{7, true, true}, Case{99, true, true}, Case{-9, true, true}}) {
            auto p = Make(n);
            p->SetParamInt(m.param, c.choice);
            EXPECT_EQ(((*p).*m.query)(a), c.a) << c.choice;
            EXPECT_EQ(((*p).*m.query)(b), c.b) << c.choice;
        }
        // The last case leaves -9 in the node, so the mode is put back to -1 before the next one
        // is tested.
        Make(n)->SetParamInt(m.param, -1);
    }
    // Golden: Original reads the scene's own value.
    Make(n)->SetParamInt(1, 2);
    // HasNoBlipLink is the query that parameter 1 controls. The input says Yes for a, so Original
    // has to skip the input and agree with a plain node that reads the scene.
    EXPECT_EQ(Make(n)->HasNoBlipLink(a), Make(Node(5))->HasNoBlipLink(a));
    Make(n)->SetParamInt(1, 0);
    EXPECT_FALSE(Make(n)->HasNoBlipLink(a));

    // Weights: Given reads the node's channel at the frame, for selected trackers only.
    auto p = Make(n);
    // Mode 0 is Given, so the keys set next in the node's own channel decide the weight for a: 0.5
    // at frame 10 and 1.0 at frame 20. These two differing values are also what makes
    // HasSeveralWeights true.
    p->SetParamInt(5, 0);
    p->SetParamKey(6, 10, 0.5);
    p->SetParamKey(6, 20, 1.0);
    p->DeleteParamKeys(6, 0, 0);
    EXPECT_EQ(p->GetWeightAt(a, 10), 0.5);
    EXPECT_EQ(p->GetWeightAt(a, 20), 1.0);
    EXPECT_EQ(p->GetWeightAt(b, 10), scene.Trackers().GetWeightAtFrame(b, 10));
    EXPECT_TRUE(p->HasSeveralWeights(a));
    // The only scene key is at frame 0, and the check reads frame 10, so its 0.3 must hold beyond
    // the key.
    scene.Trackers().SetWeightKey(a, 0, 0.3);
    p->SetParamInt(5, 1);
    EXPECT_EQ(p->GetWeightAt(a, 10), 0.3) << "Main";
    // This kind differs from the solver weight above, where a mode outside the list falls back to
    // the input. Here such a mode yields 0.0 and counts as a single weight. Only -1 passes the
    // input's weight through.
    p->SetParamInt(5, 5);
    EXPECT_EQ(p->GetWeightAt(a, 10), 0.0) << "any other mode gives no weight";
    EXPECT_FALSE(p->HasSeveralWeights(a));
    p->SetParamInt(5, -1);
    EXPECT_EQ(p->GetWeightAt(a, 10), Make(up)->GetWeightAt(a, 10));
}

TEST_F(ModePhaseTest, TrackerConstraintsAndPolarities) {
    const int a = cams[0], b = cams[1];
    // The scene, the input and the node under test hold the seeds 7,8,9 and 4,5,6 and 1,2,3, so
    // each coordinate of an answer shows where it came from.
    scene.Trackers().SetSeedPos(a, Vec3{7, 8, 9});
    scene.Trackers().SetLockAxes(a, 5);
    scene.Trackers().SetLockTarget(a, b);
    scene.SetAxisCnsFlags(a, 0x20 | 0x4);
    scene.SetAxisCnsFlags(b, 0x10);
    // The input replaces a's seed, locks and link.
    const int up = Node(14, SelectFirst());
    // Replace all three coordinates, lock axis 2 alone, and remove the link.
    Set(up, {{3, 7}, {2, 2}, {7, 1}});
    Make(up)->SetParamDouble(4, 4.0), Make(up)->SetParamDouble(5, 5.0), Make(up)->SetParamDouble(6, 6.0);
    const int n = Node(14, up);
    Make(n)->SetParamDouble(4, 1.0), Make(n)->SetParamDouble(5, 2.0), Make(n)->SetParamDouble(6, 3.0);
    struct Case {
        int posmode;
        Vec3 seed;
    };
    // Mode bits choose the coordinates one by one. Mode 5 is 1 + 4, so x and z come from the node
    // and y from the input, giving 1,5,3. Mode 2 takes only y and gives 4,2,6. Mode 8 takes the
    // scene's 7,8,9, while 0, 9 and -9 leave the input's seed whole.
    for (const Case& c : {Case{0, {4, 5, 6}}, Case{5, {1, 5, 3}}, Case{7, {1, 2, 3}}, Case{2, {4, 2, 6}},
                          Case{8, {7, 8, 9}}, Case{9, {4, 5, 6}}, Case{-9, {4, 5, 6}}}) {
        Make(n)->SetParamInt(3, c.posmode);
        Vec3 got;
        Make(n)->GetSeedPos(got, a);
        EXPECT_EQ(got.x, c.seed.x) << c.posmode;
        EXPECT_EQ(got.y, c.seed.y) << c.posmode;
        EXPECT_EQ(got.z, c.seed.z) << c.posmode;
        Make(n)->GetSeedPos(got, b);
        EXPECT_EQ(got.x, Make(up)->GetSeedPos(got, b).x) << "unselected";
    }
    struct Axes {
        int mode, want;
    };
    // The input locks 2 and the scene 5. Mode 0 is a real choice that clears the locks, unlike -1,
    // which gives the input's 2. Modes 9 and -7 are outside the list and also give 2.
    for (const Axes& c : {Axes{-1, 2}, Axes{0, 0}, Axes{6, 6}, Axes{8, 5}, Axes{9, 2}, Axes{-7, 2}}) {
        Make(n)->SetParamInt(2, c.mode);
        EXPECT_EQ(Make(n)->GetLockAxes(a), c.want) << c.mode;
    }
    struct Link {
        int mode, want;
    };
    // The input has already removed the link, so modes 0, 1 and 3 all answer -1 and only mode 2
    // reaches the scene's target b.
    for (const Link& c : {Link{0, -1}, Link{2, b}, Link{1, -1}, Link{3, -1}}) {
        Make(n)->SetParamInt(7, c.mode);
        int t = -2;
        EXPECT_EQ(Make(n)->GetLockTarget(t, a), c.want) << c.mode;
    }
    // With the input set to unchanged, the scene's link shows through it. Only now can Remove,
    // still -1, be told apart from Unchanged, which answers b.
    Make(up)->SetParamInt(7, 0);
    Make(n)->SetParamInt(7, 1);
    int t = -2;
    EXPECT_EQ(Make(n)->GetLockTarget(t, a), -1) << "Remove";
    Make(n)->SetParamInt(7, 0);
    EXPECT_EQ(Make(n)->GetLockTarget(t, a), b) << "Unchanged: the input's, here the scene's";
    // Polarities apply to every tracker, selected or not.
    struct Pol {
        int x, y, z;
        int wantA, wantB;
    };
    // Each axis owns two bits: 0x01 and 0x10 for X above and below zero, 0x02 and 0x20 for Y, 0x04
    // and 0x40 for Z. A choice replaces its own pair and leaves the others alone. For {2, 0, -1},
    // a starts at 0x24, gains 0x10, loses 0x20 and keeps 0x04, which makes 0x14. In {7, -1, 2} the
    // 7 is outside the list and keeps X, and Z becomes 0x40, so b goes from 0x10 to 0x50.
    for (const Pol& c :
         {Pol{-1, -1, -1, 0x24, 0x10}, Pol{1, -1, -1, 0x25, 0x01}, Pol{2, 0, -1, 0x14, 0x10}, Pol{3, 3, 3, 0x24, 0x10},
          Pol{0, 0, 0, 0, 0}, Pol{7, -1, 2, 0x60, 0x50}, Pol{99, 1, -1, 0x06, 0x12}}) {
        auto p = Make(n);
        p->SetParamInt(8, c.x), p->SetParamInt(9, c.y), p->SetParamInt(10, c.z);
        EXPECT_EQ(p->GetAxisCnsFlags(a), c.wantA) << c.x << c.y << c.z;
        EXPECT_EQ(p->GetAxisCnsFlags(b), c.wantB) << c.x << c.y << c.z;
    }
}

TEST_F(ModePhaseTest, TrackerSolveStatusActions) {
    const int a = cams[0], b = cams[1];
    // Seed, solution and motion capture positions are 1, 2 and 3, so a coordinate in an answer
    // names its source.
    for (int t : {a, b}) {
        scene.Trackers().SetSeedPos(t, Vec3{1, 1, 1});
        scene.Trackers().SetSolution(t, Vec3{2, 2, 2}, 1);
        scene.Trackers().SetMocapPos(t, 3, Vec3{3, 3, 3}, 1);
    }
    const int n = Node(15, SelectFirst());
    auto in = Make(Node(5));
    struct Case {
        int action, status;
        double solved, seed;
        bool isSeed;
        int mocap;
    };
    const int mocap = in->GetMocapCount(a);
    // The count must start above 0, or the Un-solve case, which expects 0, would prove nothing.
    ASSERT_GT(mocap, 0);
    // Un-solve clears the status, the solved position and the motion capture count but keeps the
    // seed. Solve@Seed moves the solved position from 2 to the seed's 1. Seed@Solve works the
    // other way, moving the seed to 2 and marking the tracker as a seed. Solve changes nothing
    // here because the tracker is already solved, and 4 and -9 act as unchanged.
    const Case cases[] = {
        {-1, 1, 2, 1, false, mocap}, {0, 0, 0, 1, false, 0},    {1, 1, 2, 1, false, mocap},
        {2, 1, 1, 1, false, mocap},  {3, 1, 2, 2, true, mocap}, {4, 1, 2, 1, false, mocap},
        {-9, 1, 2, 1, false, mocap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        auto p = Make(n);
        p->SetParamInt(0, c.action);
        Vec3 v;
        EXPECT_EQ(p->GetSolveStatus(a), c.status);
        EXPECT_EQ(p->GetSolvedPos(v, a).x, c.solved);
        EXPECT_EQ(p->GetSeedPos(v, a).x, c.seed);
        EXPECT_EQ(p->GetTrackerSeed(a), c.isSeed);
        EXPECT_EQ(p->GetMocapCount(a), c.mocap);
        EXPECT_EQ(p->GetSolveStatus(b), 1) << "unselected";
        EXPECT_EQ(p->GetSolvedPos(v, b).x, 2.0);
    }
    // Seed@Solve of an unsolved tracker keeps the input's seed flag.
    scene.Trackers().SetSolution(a, Vec3{2, 2, 2}, 0);
    Make(n)->SetParamInt(0, 3);
    EXPECT_FALSE(Make(n)->GetTrackerSeed(a));
}

// Hostile stored values: parameters of the wrong datum type read as 0 and trackers and objects
// that do not exist answer as the input does, without reading outside any list.
TEST_F(ModePhaseTest, HostileNodesAnswerCleanly) {
    const int sel = SelectFirst();
    for (int kind : {12, 13, 14, 15}) {
        SCOPED_TRACE(kind);
        const int n = Node(kind, sel);
        auto in = Make(sel);
        // The clean pass has to come first, because the strings written in the second pass stay in
        // the node. Eleven slots are overwritten for each kind, including kind 15, which has only
        // one parameter of its own.
        for (bool junk : {false, true}) {
            if (junk)
                for (int i = 0; i < 11; ++i) scene.SetS("junk", tables::kPhases, n, P(i));
            auto p = Make(n);
            for (int t : {-1, cams[0], 999}) {
                Vec3 v, w;
                int x = 0, y = 0;
                const bool real = t == cams[0];
                EXPECT_TRUE(std::isfinite(p->GetWeightAt(t, 3)));
                EXPECT_TRUE(std::isfinite(p->GetSeedPos(v, t).x + p->GetSolvedPos(w, t).z));
                // The results are dropped on purpose: for the existing tracker these calls only
                // have to return.
                p->GetTrackerSeed(t), p->IsPegged(t), p->IsZwt(t), p->GetFar(t), p->HasNoBlipLink(t);
                // The selected tracker exists, so the node may rightly change its answers. A mode
                // that reads as 0 means No or Given, for example. Equality with the input is
                // required only for -1 and 999.
                if (real) continue;
                EXPECT_EQ(p->GetTrackerSeed(t), in->GetTrackerSeed(t));
                EXPECT_EQ(p->GetLockAxes(t), in->GetLockAxes(t));
                EXPECT_EQ(p->GetSolveStatus(t), in->GetSolveStatus(t));
                EXPECT_EQ(p->GetLockTarget(x, t), in->GetLockTarget(y, t));
                EXPECT_EQ(p->GetWeightAt(t, 3), in->GetWeightAt(t, 3));
                EXPECT_EQ(p->GetMocapCount(t), in->GetMocapCount(t));
            }
            for (int o : {-1, 999}) {
                EXPECT_EQ(p->GetSeedStartFrame(ObjIndex(o)), in->GetSeedStartFrame(ObjIndex(o)));
                EXPECT_EQ(p->GetFarConversion(ObjIndex(o)), in->GetFarConversion(ObjIndex(o)));
                EXPECT_EQ(p->GetSolveWeight(ObjIndex(o)), in->GetSolveWeight(ObjIndex(o)));
            }
            // Validation must also get through parameters that hold strings.
            p->ValidateParams();
        }
    }
}

}  // namespace
