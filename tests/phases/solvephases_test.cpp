// The solve kinds: tables, titles and starting values; the solver and align kinds' stage
// switches and answers; the solver mode's partner, Isolate and Restore-all answers; what a
// clean start hides; the frame range's clamps, answers and buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lens/lenskind.h"
#include "phases/leafphase.h"
#include "phases/phasefactory.h"
#include "settings/prefs.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::P;
using handkind::Row;

// Returns an object's solve mode as the number the solver mode node stores in its parameter, so
// the tables below can use plain integers: 0 Automatic, 1 Refine, 2 Tripod, 3 Refine Tripod, 4
// From Seed Points, 5 From Path, 7 Disabled.
struct SolvePhaseTest : handkind::HandKindTest {
    int Mode(Phase& p, int obj) { return int(p.GetSolveMode(ObjIndex(obj))); }
};

TEST_F(SolvePhaseTest, TablesTitlesAndStartingValues) {
    const char* h = "Change the mode of this object";
    // The rows are in display order, while P gives the parameter's number, and the two differ:
    // Slow/Sure comes first but is parameter 9. Calls such as SetParamInt elsewhere in these tests
    // use the parameter number, so moving a row is harmless to them but renumbering is not.
    const std::vector<Row> solver = {
        {7, P(9), "sure", "Slow/Sure", "", "0", "Slow but sure --- more effort finding an initial seed"},
        {7, P(0), "autoplace", "Autoplace", "", "0", "Run autoplace after completing solve"},
        {7, P(7), "wantcns", "Constrain", "", "0", "Apply constraints to scene, see Solver panel"},
        {7, P(8), "postalign", "Post-align", "", "0",
         "Run alignment to constraints after solve. Relevant only if 'constrain' is off."},
        {7, P(1), "filter", "Filter", "", "0", "Filter path, distance, and/or FOV, see Solver panel"},
        {7, P(2), "zwt", "Run ZWTs", "", "0", "Run ZWTs after completing solve"},
        {7, P(6), "texture", "Run textures", "", "0", "Run textures after completing solve"},
        {7, P(3), "mo-cap", "Run motion-capture", "", "0",
         "Run motion-capture solve for tracker paths after completing solve"},
        {7, P(4), "light", "Run lights", "", "0", "Run light calculations after completing solve"},
        {7, P(5), "flex", "Run flexes", "", "0", "Run flexes after completing solve"},
    };
    const std::vector<Row> align = {
        {13, 9, "object", "Object", "both", "0", "Align this object (and maybe its stereo twin)"},
        {7, P(0), "enforce", "Enforce", "", "0", "Enforce constraints, rather than trying solely to match them."},
    };
    const std::vector<Row> clean = {
        {7, P(0), "unlock", "Unlock trackers", "", "0",
         "If checked, all tracker locks to coordinate values are removed."},
    };
    // The choices of one parameter are separate rows that share its number and name, each with its
    // own value. The values -1 and -2 are no modes of an object but instructions, keep the
    // incoming mode or take the scene's, and the node turns them into a real mode when asked.
    const std::vector<Row> mode = {
        {13, 9, "object", "Object", "both", "0", h},
        {8, P(0), "mode", "Disabled", "7", "7", "The object won't be solved for; any existing solution is unchanged."},
        {9, P(0), "mode", "Automatic (3-D)", "0", "0", "Normal automatic solving mode."},
        {9, P(0), "mode", "Refine", "1", "1",
         "The object's solution will be refined starting from the current values, i.e., those coming down the pipe."},
        {9, P(0), "mode", "Tripod", "2", "2", "A nodal tripod solution will be generated for the camera."},
        {9, P(0), "mode", "Refine Tripod", "3", "3", "The incoming tripod solution will be refined further."},
        {9, P(0), "mode", "From Seed Points", "4", "4",
         "The incoming tracker seed positions will be used to start the solve."},
        {9, P(0), "mode", "From Path", "5", "5", "The incoming camera/object seed path will start the solve."},
        {9, P(0), "mode", "Stereo", "8", "8", "Used for both cameras of a stereo shot to start using shared trackers"},
        {9, P(0), "mode", "Indirectly", "6", "6",
         "Used for the non-dominant camera of a stereo shot; solves are based on the paired trackers' coordinates "
         "from the automatic solve of the dominant camera."},
        {9, P(0), "mode", "Individual Mocap", "9", "9", "Mocap solution for individual trackers."},
        {9, P(0), "mode", "VorlTrack", "10", "10", "Vorl Tracking mode --- treated as disabled by the solver."},
        {9, P(0), "mode", "Unchanged", "-1", "-1", "Leave this object's mode unchanged (possibly isolate others)."},
        {9, P(0), "mode", "Restore to Main", "-2", "-2", "Set the solve mode to the value in the main user interface."},
        {11, -1, "", "Objects affected:", "", "", ""},
        {8, P(1), "isolate", "Normal", "0", "0", "This object's mode is set; others left unchanged."},
        {9, P(1), "isolate", "Isolate", "1", "1", "This object's mode is set; others are DISABLED."},
        {9, P(1), "isolate", "Restore all", "2", "2", "Restore ALL objects' modes to the main user interface values."},
    };
    // The two button rows have -1 where the others have a parameter, as they store nothing
    // themselves. Pressing button 0 fills the start frame and button 1 the end frame, which the
    // frame range test checks.
    const std::vector<Row> range = {
        {13, 9, "object", "Object", "cam", "0", "Change the mode of this shot: camera and all moving objects on it"},
        {10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"},
        {4, P(0), "start", "Start Frame", handkind::kFrames, "0", "Starting frame in the region to be solved"},
        {4, P(1), "stop", "End Frame", handkind::kFrames, "0", "Ending frame in the region to be solved"},
        {10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"},
    };
    struct Kind {
        int kind;
        const char *title, *description, *group;
        const std::vector<Row>& rows;
    };
    const Kind kinds[] = {
        {1, "Solve", "Full Solve, subject to enables for various portions", "Solver Phase", solver},
        {21, "Align",
         "Align object, based on tracker and object constraints. Selected object(s) change to 'Refine' mode.",
         "Align Phase", align},
        {2, "Clean Start", "Clean Start: remove existing solve, remove 'refine' solver modes", "Clean Start Phase",
         clean},
        {3, "Set Solver Mode", "Sets an object's solver mode", "Solver Mode Phase", mode},
        {4, "Set Frame Range", "Sets the object's frame range to be solved", "Frame Range Phase", range},
    };
    for (const Kind& k : kinds) {
        // Made straight from the factory, and the loop adds no node to the graph, so titles,
        // descriptions and tables must come out right without a node's stored parameters.
        std::unique_ptr<Phase> p(PhaseFactory(k.kind, &scene, -1));
        StrBuf s;
        EXPECT_EQ(Title(*p), k.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Solver");
        // The same buffer still holds the category, so the exact comparison also shows that the
        // description replaces the text and is not added to it.
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), k.description);
        EXPECT_EQ(p->GetKind(), k.kind);
        handkind::ExpectTable(*p, 0, k.group, k.rows);
    }

    // Starting values: the preference, the scene's texture and constraint switches, the
    // active object.
    for (int setting : {0, 1}) {
        // The preference is set to -1 and not 1 for the "on" case, while the parameter is expected
        // to be 1. A nonzero preference therefore has to be turned into 1 and not copied as it is.
        GetPrefs().SetInt(setting == 0 ? 0 : -1, 81);
        scene.SetI(setting, tables::kSceneRecord, 62);
        scene.SetConstrain(setting);
        // The node is made after the preference and switches are set, because it takes its
        // starting values from them at that point.
        auto p = Make(Node(1));
        // Autoplace (0), textures (6) and constraints (7) follow the settings. The others are
        // fixed: Slow/Sure (9) starts off and the rest start on. With setting 0 this gives 0 1 1 1
        // 1 1 0 0 1 0.
        const int want[10] = {setting, 1, 1, 1, 1, 1, setting, setting, 1, 0};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(p->GetParamInt(i), want[i]) << "param " << i << " setting " << setting;
    }
    scene.activeObject = truth.object;
    ObjIndex o;
    EXPECT_EQ(Make(Node(21))->GetTargetObject(o).row, truth.object);
    EXPECT_EQ(Make(Node(21))->GetParamInt(0), 0);
    // The camera is made active again because the nodes created below take their targets and
    // starting values from the active object.
    scene.activeObject = truth.camera;

    // Starting values: the active camera, its mode and its shot's frames.
    scene.Objects().SetSolveMode(truth.camera, SolveMode::FromPath);
    const int c = Node(2), m = Node(3), r = Node(4);
    EXPECT_EQ(Make(c)->GetParamInt(0), 0);
    // False means that no parameter had to be added, so asking again must not reset values the
    // user has already chosen.
    EXPECT_FALSE(Make(c)->UpgradeParams()) << "a node with its parameter is left alone";
    EXPECT_EQ(Make(m)->GetTargetObject(o).row, truth.camera);
    EXPECT_EQ(Make(m)->GetParamInt(0), 5);
    EXPECT_EQ(Make(m)->GetParamInt(1), 0);
    scene.activeObject = truth.object;
    // Node r was made while the camera was active, r2 while the moving object was. A frame range
    // belongs to a shot, so both must aim at the camera, with the shot's frames 0 to 29 as their
    // range.
    const int r2 = Node(4);
    for (int row : {r, r2}) {
        EXPECT_EQ(Make(row)->GetTargetObject(o).row, truth.camera) << "the active object's camera";
        EXPECT_EQ(Make(row)->GetParamInt(0), 0);
        EXPECT_EQ(Make(row)->GetParamInt(1), 29);
    }
}

TEST_F(SolvePhaseTest, SolverAndAlignStagesAndAnswers) {
    // Stage -> the solver kind's parameter that switches it.
    struct Option {
        int stage, param;
    };
    // Stage numbers and parameter numbers are not the same: stage 1 asks for parameter 2, Run
    // ZWTs, and stage 6 for parameter 0, Autoplace. Stage 8 is missing because no switch controls
    // it, and parameters 7 and 9 are answered by GetApplyConstraints and GetSlowSure instead.
    const Option options[] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 0}, {7, 1}, {9, 8}};
    auto solver = Make(Node(1));
    // Everything starts off, and the loop turns on one switch at a time and off again. Each switch
    // can then be seen to enable its own stage and no other in the table.
    for (int i = 0; i < 10; ++i) solver->SetParamInt(i, 0);
    for (const Option& on : options) {
        solver->SetParamInt(on.param, 1);
        for (const Option& o : options)
            EXPECT_EQ(solver->QueryOption(o.stage), o.stage == on.stage) << "param " << on.param;
        solver->SetParamInt(on.param, 0);
    }
    auto align = Make(Node(21));
    // An align node has no switches for these stages and has to refuse them all, so it never runs
    // the solver's extra steps. It does accept stage 9, the alignment that is its purpose.
    for (int stage = 1; stage <= 8; ++stage) EXPECT_FALSE(align->QueryOption(stage)) << stage;
    EXPECT_TRUE(solver->QueryOption(8)) << "the extra optimising pass";
    EXPECT_TRUE(align->QueryOption(9)) << "post-align";
    for (Phase* p : {solver.get(), align.get()}) {
        SCOPED_TRACE(p->GetKind());
        // Stages 0 and 99 are accepted by both kinds even with every solver switch off, and 100 is
        // refused by both.
        EXPECT_TRUE(p->QueryOption(0));
        EXPECT_TRUE(p->QueryOption(99));
        EXPECT_FALSE(p->QueryOption(100));
    }

    // Constraints: the solver's switch, always on for the align kind.
    scene.SetConstrain(0);
    solver->SetParamInt(7, 1);
    EXPECT_TRUE(solver->GetApplyConstraints());
    EXPECT_TRUE(align->GetApplyConstraints());
    scene.SetConstrain(1);
    solver->SetParamInt(7, 0);
    EXPECT_FALSE(solver->GetApplyConstraints());

    const ObjIndex c(truth.camera);
    LeafPhase leaf(&scene);
    solver->SetParamInt(9, 1);
    EXPECT_EQ(solver->GetSlowSure(c), 1);
    solver->SetParamInt(9, 0);
    // With the switch off the node does not answer 0 but passes on what its input says. The switch
    // can only add the extra effort, not take it away from a scene that asks for it.
    EXPECT_EQ(solver->GetSlowSure(c), leaf.GetSlowSure(c));

    // A Known lens shows its seed field of view, not what a solve stored (a lens-mode change
    // in the scene drops stored results, so each mode stores afresh).
    double fov = 0.0, seed = 0.0;
    for (int lensMode : {2, 0}) {
        scene.Objects().SetLensMode(truth.camera, lensMode);
        // Stores a field of view of 0.7 with status 2 and key 4 in both passes. In mode 2 these
        // values come back as stored. In mode 0, the Known lens, they must be ignored in favour of
        // the seed's value, status and key.
        solver->SetSolvedFovAt(c, 5, 0.7, 2);
        solver->SetSolvedFovKey(c, 5, 4);
        const int status = solver->GetSolvedFovAt(c, 5, fov);
        if (lensMode == 0) {
            EXPECT_EQ(status, leaf.GetSeedFovAt(c, 5, seed));
            EXPECT_EQ(fov, seed);
            // Guards the comparison itself: if the seed happened to be 0.7 too, the line above
            // would pass whichever value was returned.
            EXPECT_NE(fov, 0.7);
            EXPECT_EQ(solver->GetSolvedFovKey(c, 5), leaf.GetSeedFovKey(c, 5));
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(fov, 0.7);
            EXPECT_EQ(solver->GetSolvedFovKey(c, 5), 4);
        }
    }
}

// Update is never called here, so these are the modes the node shows to whatever reads it outside
// a run. A target is moved to the refining form of its mode, a stereo partner goes along, and the
// rest keep their modes.
TEST_F(SolvePhaseTest, AlignRefinesItsTargetAndTwinOutsideItsRun) {
    const int cam = truth.camera, partner = truth.partner, obj = truth.object;
    struct Case {
        int target, cam, partner, obj;  // scene modes cam 2, partner 0, object 4
    };
    scene.Objects().SetSolveMode(cam, SolveMode::Tripod);
    scene.Objects().SetSolveMode(partner, SolveMode::Automatic);
    scene.Objects().SetSolveMode(obj, SolveMode::FromSeedPoints);
    auto p = Make(Node(21));
    // With the camera as target, Tripod 2 becomes Refine Tripod 3, and its partner goes from
    // Automatic 0 to Refine 1. With the object as target, 4 becomes 1. The same node is used for
    // both, so the second case also shows that the camera and partner fall back to 2 and 0 once
    // they are no longer the target.
    for (const Case& c : {Case{cam, 3, 1, 4}, Case{obj, 2, 0, 1}}) {
        p->SetTargetObject(ObjIndex(c.target));
        EXPECT_EQ(Mode(*p, cam), c.cam) << c.target;
        EXPECT_EQ(Mode(*p, partner), c.partner) << c.target;
        EXPECT_EQ(Mode(*p, obj), c.obj) << c.target;
    }
}

TEST_F(SolvePhaseTest, SolverModePartnerIsolateAndRestoreAll) {
    const int cam = truth.camera, partner = truth.partner, obj = truth.object;
    scene.Objects().SetSolveMode(cam, SolveMode::Automatic);
    scene.Objects().SetSolveMode(partner, SolveMode::FromPath);
    scene.Objects().SetSolveMode(obj, SolveMode::FromSeedPoints);
    // Upstream: the camera in Refine Tripod, which its partner follows.
    const int up = Node(3);
    // Each Make call gives another phase object for the same node. The settings add up all the
    // same because they are stored with the node and not in the object.
    Make(up)->SetTargetObject(ObjIndex(cam));
    Make(up)->SetParamInt(0, 3);
    Make(up)->SetParamInt(1, 0);
    ASSERT_TRUE(Make(up)->HasStereoPartner(ObjIndex(cam)));
    EXPECT_EQ(Mode(*Make(up), partner), 3);

    const int row = Node(3, up);
    // The first three fields are the node's settings, affect being the Normal, Isolate or Restore
    // all choice. The last three are the modes the node must then show.
    struct Case {
        int target, mode, affect;
        int cam, partner, obj;
    };
    // The partner follows its camera in Refine, Refine Tripod and Stereo but not in Tripod. With
    // camera and mode 2 the partner keeps the incoming 3, or becomes 7 when isolated. Restore to
    // Main changes the camera alone, to the scene's 0. Restore all gives the scene's 0, 5 and 4
    // and skips the upstream node, so its 3 does not show up.
    const Case cases[] = {
        {cam, 2, 0, 2, 3, 4},                          // Tripod: the partner keeps its input's mode
        {cam, 1, 0, 1, 1, 4},                          // Refine: the partner follows
        {cam, 8, 1, 8, 8, 7},                          // Stereo, Isolate
        {cam, 2, 1, 2, 7, 7},                          // Tripod, Isolate: the partner is disabled
        {cam, -1, 1, 3, 3, 7},                         // Unchanged keeps the input's mode, which the partner follows
        {cam, -1, 0, 3, 3, 4}, {cam, -2, 0, 0, 3, 4},  // Restore to Main: the scene's own mode
        {cam, 1, 2, 0, 5, 4},                          // Restore all, whatever the mode says
        {cam, 9, 2, 0, 5, 4},  {obj, 1, 0, 3, 3, 1},   // a target without a partner affects only itself
        {obj, 9, 1, 7, 7, 9},
    };
    for (const Case& c : cases) {
        auto p = Make(row);
        p->SetTargetObject(ObjIndex(c.target));
        // Every case writes the target and both parameters. The node keeps its values from one
        // case to the next, so a setting left out would carry over.
        p->SetParamInt(0, c.mode);
        p->SetParamInt(1, c.affect);
        SCOPED_TRACE("target " + std::to_string(c.target) + " mode " + std::to_string(c.mode) + " affect " +
                     std::to_string(c.affect));
        EXPECT_EQ(Mode(*p, cam), c.cam);
        EXPECT_EQ(Mode(*p, partner), c.partner);
        EXPECT_EQ(Mode(*p, obj), c.obj);
    }
    EXPECT_EQ(scene.Objects().GetSolveMode(cam), SolveMode::Automatic) << "the scene keeps its modes";
}

// The rule under test is that an object due to be solved loses its old solution in the node's
// view, while a disabled object keeps it. The scene itself stays as it was, and reading it through
// the leaf phase gives the values to compare with.
TEST_F(SolvePhaseTest, CleanStartHidesWhatTheSolveWillSolve) {
    const int cam = truth.camera, partner = truth.partner, obj = truth.object;
    const ObjIndex c(cam), o(obj);
    scene.Objects().SetSolveMode(cam, SolveMode::Refine);
    scene.Objects().SetSolveMode(partner, SolveMode::RefineTripod);
    scene.Objects().SetSolveMode(obj, SolveMode::Disabled);
    scene.Objects().SetDistortion(cam, 0.1);
    for (int t : cams) scene.Trackers().SetLockAxes(t, 7);
    const int row = Node(2);
    auto p = Make(row);
    LeafPhase leaf(&scene);

    EXPECT_EQ(Mode(*p, cam), 0) << "Refine becomes Automatic";
    EXPECT_EQ(Mode(*p, partner), 2) << "Refine Tripod becomes Tripod";
    EXPECT_EQ(Mode(*p, obj), 7);

    // There must be a solved path to hide, otherwise the check after it would prove nothing.
    ASSERT_TRUE(leaf.HasPath(c, false));
    EXPECT_FALSE(p->HasPath(c, false));
    // Only the solved path is hidden. Asked with true, the node answers as the scene does, so the
    // data a new solve can start from stays visible.
    EXPECT_EQ(p->HasPath(c, true), leaf.HasPath(c, true));
    HexKey e, want;
    // A hidden key is still filled in and not left as it was: the status and position are 0 and
    // the flags are 63. A caller that ignores the return value therefore reads an empty key and
    // not old data.
    EXPECT_EQ(p->GetPathAt(c, 5, e, 0), 0);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.flags, 63);
    EXPECT_EQ(e.x, 0.0);
    // Modes 1 and 2 both have to give what the scene returns for mode 1. The comparison is with
    // mode 1 in both passes, so mode 2 cannot let the hidden solution through.
    for (int m : {1, 2}) {
        p->GetPathAt(c, 5, e, m);
        leaf.GetPathAt(c, 5, want, 1);
        EXPECT_EQ(e.status, want.status) << m;
        EXPECT_EQ(e.x, want.x) << m;
    }
    // The disabled object keeps its solution, but its lens is its camera's, which goes.
    EXPECT_TRUE(p->HasPath(o, false));
    p->GetPathAt(o, 5, e, 0);
    leaf.GetPathAt(o, 5, want, 0);
    EXPECT_EQ(e.x, want.x);
    EXPECT_EQ(e.status, want.status);

    EXPECT_FALSE(p->HasSolvedFov(c));
    // Starts at 1.0 so that the 0.0 expected below shows that the call wrote the value, and did
    // not merely return 0 and leave it alone. The lens centre further down is prepared in the same
    // way.
    double fov = 1.0;
    EXPECT_EQ(p->GetSolvedFovAt(c, 5, fov), 0);
    EXPECT_EQ(fov, 0.0);
    EXPECT_EQ(p->GetDistortion(c), 0.0);
    EXPECT_EQ(p->GetEccentricity(c), 1.0);
    // Pi / 3, which is 60 degrees in radians. Like the other lens values here it is a fixed
    // default and not taken from the scene, whose distortion was set to 0.1 to make the difference
    // visible.
    EXPECT_EQ(p->GetLensRefFov(c), 1.0471975511965976);
    EXPECT_EQ(p->GetVScale(c), 1.0);
    double uv[2] = {1.0, 1.0};
    p->GetLensCenter(uv, c);
    EXPECT_EQ(uv[0], 0.0);
    EXPECT_EQ(uv[1], 0.0);
    EXPECT_EQ(p->GetDistortion(o), 0.0) << "the object's camera is not preserved";
    // The lens kind is changed in the scene after the phase was made, and the phase has to notice.
    // For kind 2 a hidden coefficient falls back to that kind's own default, for kind 1 it is 0.
    scene.SetLensKind(cam, 2);
    EXPECT_EQ(p->GetLensParamAtFrame(1, c, 5), LensKindCoefDefault(2, 1));
    scene.SetLensKind(cam, 1);
    EXPECT_EQ(p->GetLensParamAtFrame(1, c, 5), 0.0);

    // Trackers follow their objects.
    Vec3 pos;
    // One tracker of the camera, which will be solved, and one of the disabled object. What
    // happens to a tracker's solution depends on the mode of the object that owns it.
    const int hidden = cams[0], kept = objs[0];
    scene.Trackers().SetFar(hidden, true);
    EXPECT_EQ(p->GetSolvedPos(pos, hidden).x, 0.0);
    EXPECT_EQ(p->GetSolveStatus(hidden), 0);
    EXPECT_EQ(p->GetSolveError(hidden), 0.0);
    EXPECT_EQ(p->GetMocapCount(hidden), 0);
    // The solved result is hidden, so this answer can only come from the far flag set on the
    // tracker above. The flag is a request by the user and outlives the clean start.
    EXPECT_TRUE(p->GetSolvedFar(hidden)) << "the far request";
    Vec3 keptPos, leafPos;
    EXPECT_EQ(p->GetSolvedPos(keptPos, kept).x, leaf.GetSolvedPos(leafPos, kept).x);
    EXPECT_EQ(p->GetSolveStatus(kept), leaf.GetSolveStatus(kept));

    // Unlock: coordinate locks go, locks to another tracker stay.
    EXPECT_EQ(p->GetLockAxes(hidden), 7);
    p->SetParamInt(0, 1);
    // The phase made earlier answers differently as soon as its parameter changes, so it must look
    // at the parameter on each call. The scene's lock of 7 is only hidden.
    EXPECT_EQ(p->GetLockAxes(hidden), 0);
    // This tracker is locked to another tracker and not to a coordinate value, so its lock has to
    // survive with unlocking switched on.
    EXPECT_EQ(p->GetLockAxes(partners[0]), 7);
}

TEST_F(SolvePhaseTest, FrameRangeClampsAnswersAndButtons) {
    // A second camera whose shot has 100 frames, so the valid range is 0 to 99. It differs from
    // the 30-frame shot on purpose: a limit taken from the wrong shot would give other numbers.
    const int tall = NewCamera();
    const int tallShot = scene.Objects().GetShot(tall);
    scene.SetSourceFrameCount(tallShot, 100);
    scene.SetEndFrame(tallShot, 99);
    const int row = Node(4);
    Make(row)->SetTargetObject(ObjIndex(tall));
    struct Clamp {
        int start, stop, wantStart, wantStop;
    };
    // The end is limited to the shot and the start may not pass the end. For 50 and 20 the start
    // comes down to 20, and the end is not raised. For 10 and 150 the end becomes 99, for -4 and
    // 10 the start becomes 0, and for 120 and 130 both end at 99.
    for (const Clamp& c :
         {Clamp{50, 20, 20, 20}, Clamp{10, 150, 10, 99}, Clamp{-4, 10, 0, 10}, Clamp{120, 130, 99, 99}}) {
        Make(row)->SetParamInt(0, c.start);
        Make(row)->SetParamInt(1, c.stop);
        // The limits are applied by this call. The values are then read through another phase
        // object, which shows that the corrected numbers were written back to the node.
        Make(row)->ValidateParams();
        EXPECT_EQ(Make(row)->GetParamInt(0), c.wantStart) << c.start << "," << c.stop;
        EXPECT_EQ(Make(row)->GetParamInt(1), c.wantStop) << c.start << "," << c.stop;
    }

    // On the stereo camera: its shot and its partner's answer the range, others their own.
    Make(row)->SetTargetObject(ObjIndex(truth.camera));
    Make(row)->SetParamInt(0, 5);
    Make(row)->SetParamInt(1, 12);
    auto p = Make(row);
    for (int shot : {truth.shot, truth.partnerShot}) {
        EXPECT_EQ(p->GetShotStartFrame(shot), 5) << shot;
        EXPECT_EQ(p->GetShotEndFrame(shot), 12) << shot;
    }
    // The node was aimed at this shot a moment ago and left with the range 99 to 99. After the
    // change of target the shot must answer with its own 0 to 99 again, so nothing of the earlier
    // range may stick to it.
    EXPECT_EQ(p->GetShotStartFrame(tallShot), 0);
    EXPECT_EQ(p->GetShotEndFrame(tallShot), 99);

    for (int id : {0, 1}) {
        // Closes the edits made so far as a step of their own, so that the undo below takes back
        // the button's change and nothing before it.
        scene.Accept("before");
        const int before = Make(row)->GetParamInt(id);
        // Frames 8 and 9 differ from the stored 5 and 12, so a button that does nothing is
        // noticed. Button 0 changes the start from 5 to 8 and undo brings back 5. Button 1 then
        // changes the end from 12 to 9, which is still after the start, and undo brings back 12.
        scene.currentFrame = 8 + id;
        Make(row)->OnButton(id);
        EXPECT_EQ(Make(row)->GetParamInt(id), 8 + id);
        EXPECT_EQ(LastUndoName(), "Set frame from current");
        scene.UndoStep();
        EXPECT_EQ(Make(row)->GetParamInt(id), before);
    }
}

}  // namespace
