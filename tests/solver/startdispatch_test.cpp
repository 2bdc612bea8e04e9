// The start dispatch by solving mode: what stops the whole solve and what only fails the
// start, the order objects are started in, one start per object, and the scaling of stereo
// pairs to their known inter-ocular distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phases/passthruphase.h"
#include "phases/phasesolve.h"
#include "platform/uihost.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

// Items of the objects table that Shot sets to 0 on the camera before it gives the seed frames
// itself.
constexpr int kStartAuto = 20;
constexpr int kEndAuto = 21;

// Shot fills the scene and Context builds a solver over it. Modes, links and the host are set on
// the scene between the two calls, so that the solver is built from the settings of the case at
// hand.
struct DispatchTest : objectscene::ObjectSceneTest {
    PassThruPhase phase{&scene};
    synthscene::Truth truth;

    // Builds a shot of 31 frames, numbered 0 to 30, and seeds the camera from the first and last
    // of them. A mono shot also has a moving object with 12 trackers; a stereo shot has none.
    void Shot(bool stereo) {
        synthscene::Spec spec;
        spec.frames = 31;
        spec.trackers = 40;
        spec.arc = 0.5;
        spec.stereo = stereo;
        spec.objectTrackers = stereo ? 0 : 12;
        truth = synthscene::Build(scene, spec);
        scene.SetI(0, tables::kObjects, truth.camera, kStartAuto);
        scene.SetI(0, tables::kObjects, truth.camera, kEndAuto);
        scene.SetSeedStartFrame(truth.camera, 0);
        scene.SetSeedEndFrame(truth.camera, 30);
        scene.SetI(2, tables::kObjects, truth.camera, 19);  // hint Right: a small grid
    }
    // The solver gets a pointer to the scene's own stop request, so a test can read a stop from
    // the scene and must clear it between cases. Questions go through the scene's host, which
    // therefore has to be in place before this call.
    std::unique_ptr<Cranker> Context() {
        auto c = std::make_unique<Cranker>(&phase, &scene.solveStopRequest, &solvetest::Server(0));
        c->report.app = &scene;
        c->ask = AskThrough(scene.Host());
        return c;
    }
};

// Each row starts one object and checks the return value, the stop request, the last log lines and
// the message box. Result 0 with stop 0 is a failed start only, as with the missing seed path;
// result 0 with stop 1 ends the whole solve.
TEST_F(DispatchTest, WhatStopsTheSolveAndWhatOnlyFailsTheStart) {
    Shot(false);
    // None leaves the scene without an owner, Declines answers a box with Cancel, and Batch has an
    // owner too but sets batchMode, where no box is expected.
    enum class Host { None, Declines, Batch };
    struct Case {
        const char* what;
        bool onObject;
        int mode;
        Host host;
        std::function<void(Cranker&, CrankObj&)> prepare;
        bool initial;  // through CreateInitialSolution
        int result;
        int stop;
        std::vector<std::string> lines;  // the log's last lines, "%s" the object's name
        std::string box;
    };
    const auto none = [](Cranker&, CrankObj&) {};
    // The first n of the object's trackers solved in the scene, the others not.
    const auto solvedTrackers = [this](int n) {
        // n is captured by value because the returned function is called long after solvedTrackers
        // has returned.
        return [this, n](Cranker&, CrankObj& o) {
            // Walks through all trackers and writes 0 for those from n on, since the scene is
            // shared by the rows and may still hold solved trackers from an earlier one. With n =
            // 1, only tracker 0 counts as solved.
            for (size_t k = 0; k < o.trackers.size(); ++k)
                scene.SetSolution(o.trackers[k]->tracker, Vec3{1.0, 2.0, 3.0}, int(k) < n ? 1 : 0);
        };
    };
    const Case cases[] = {
        {"tripod on a moving object",
         true,
         2,
         Host::Declines,
         none,
         false,
         0,
         1,
         {},
         "There's no tripod mode for objects, please change the solver mode."},
        {"refine tripod on a moving object", true, 3, Host::None, none, false, 0, 1, {}, ""},
        {"refine tripod declined",
         false,
         3,
         Host::Declines,
         none,
         false,
         0,
         1,
         {},
         "Refine Tripod, but scene has not been solved in tripod yet."},
        {"refine tripod headless", false, 3, Host::None, none, false, 1, 0, {}, ""},
        {"refine tripod in batch mode", false, 3, Host::Batch, none, false, 1, 0, {}, ""},
        {"too few seed points",
         false,
         4,
         Host::None,
         none,
         false,
         0,
         1,
         {"%s: *** too few points(0) for seed points mode, need 4+ very consistent or 6+ OK seed points."},
         ""},
        {"missing seed path",
         false,
         5,
         Host::None,
         none,
         false,
         0,
         0,
         {"%s: *** Need a valid path with non-zero length for seed-path mode."},
         ""},
        {"failed automatic start",
         false,
         0,
         Host::None,
         [](Cranker&, CrankObj& o) {
             // Frame 30 is the end of the seed range, so without weight there no tracker can be
             // used at both ends.
             for (auto& t : o.trackers) t->observations[30].weight = 0.0f;
         },
         false,
         0,
         0,
         {"%s: Can't locate satisfactory initial configuration"},
         ""},
        {"post-seed check",
         false,
         1,
         Host::None,
         [](Cranker& c, CrankObj& o) {
             // Three full locks the refine start leaves unsolved.
             c.options.want_constraints = c.problem.enable_constraints = 1;
             // The locks are at (0, 0, 1), (1, 1, 1) and (2, 4, 1), three distinct points that are
             // not on one line.
             for (int k = 0; k < 3; ++k) {
                 TrackerEntry& t = *o.trackers[size_t(k)];
                 t.consMask = 7;
                 t.cons.data[0] = k;
                 t.cons.data[1] = k * k;
                 t.cons.data[2] = 1.0;
             }
         },
         true,
         0,
         1,
         {"%s: *** The initial seeding does not activate all of the constrained trackers.",
          "%s: For automatic-mode solves, be sure the constrained trackers",
          "%s: are valid on the begin and end frames."},
         ""},
        // One tracker solved in the scene still asks; two are enough to refine from.
        {"refine tripod with one solved tracker declined",
         false,
         3,
         Host::Declines,
         solvedTrackers(1),
         false,
         0,
         1,
         {},
         "Refine Tripod, but scene has not been solved in tripod yet."},
        {"refine tripod with two solved trackers", false, 3, Host::Declines, solvedTrackers(2), false, 1, 0, {}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int obj = k.onObject ? truth.object : truth.camera;
        // The object not under test gets mode 7, so a result or log line can be put down to the
        // one being tested.
        scene.SetSolveMode(truth.camera, SolveMode(k.onObject ? 7 : k.mode));
        scene.SetSolveMode(truth.object, SolveMode(k.onObject ? k.mode : 7));
        scene.owner = k.host == Host::None ? nullptr : std::make_shared<UIHost>();
        scene.batchMode = k.host == Host::Batch;
        if (scene.owner) scene.owner->ScriptAnswers({IDCANCEL});
        // The scene outlives the row, and a stop left by the row before would be read as this
        // one's.
        scene.solveStopRequest.store(0);
        auto c = Context();
        CrankObj& o = *c->problem.objects[size_t(obj)];
        k.prepare(*c, o);
        // Taken after prepare, so that the lines expected below must have been written by the
        // start itself.
        const size_t before = c->report.logLines.size();
        EXPECT_EQ(k.initial ? c->CreateInitialSolution() : c->ChooseStart(obj), k.result);
        EXPECT_EQ(scene.solveStopRequest.load(), k.stop);
        // Has to be fatal, because the index below counts back from the end of the log and would
        // wrap around on a log that is too short. With 2 lines before and 3 expected, entries 2, 3
        // and 4 are compared.
        ASSERT_GE(c->report.logLines.size(), before + k.lines.size());
        for (size_t i = 0; i < k.lines.size(); ++i) {
            std::string want = k.lines[i];
            // Each expected line must contain "%s"; without it find returns npos and replace
            // throws.
            want.replace(want.find("%s"), 2, o.name);
            EXPECT_EQ(c->report.logLines[c->report.logLines.size() - k.lines.size() + i], want);
        }
        // Without an owner there is no host to record boxes, so an empty list stands in and the
        // check for no box still works.
        const std::vector<UIHost::BoxCall> boxes =
            scene.owner ? scene.owner->BoxCalls() : std::vector<UIHost::BoxCall>{};
        if (k.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, k.box);
            EXPECT_EQ(boxes[0].caption, o.name);
            EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONEXCLAMATION);
        }
        // A second call finds the object started and does nothing more.
        const size_t lines = c->report.logLines.size();
        // The second call returns 1 even in rows where the first returned 0. It tells that the
        // object has been dealt with, not that its start succeeded.
        EXPECT_EQ(c->ChooseStart(obj), 1);
        EXPECT_EQ(c->report.logLines.size(), lines);
    }
    // Puts the scene back to having no host and no batch mode, as the last row may have left
    // either set.
    scene.owner = nullptr;
    scene.batchMode = 0;
}

// Without links the camera is started before its partner. Once its trackers are linked to the
// partner's, the partner becomes its link master and has to be started first.
TEST_F(DispatchTest, CamerasSolvedFromAnotherObjectStartAfterTheOthers) {
    Shot(true);
    struct Case {
        bool linked;
        int first;  // the object whose start fails first
    };
    // Every camera is given a start that fails with its name, so the first line names the first
    // started camera.
    for (const Case& k : {Case{false, truth.camera}, Case{true, truth.partner}}) {
        SCOPED_TRACE(k.linked);
        // Clears the links first, since both cases use the same scene.
        for (int t = 0; t < int(truth.tracks.size()); ++t) scene.SetLockTarget(truth.tracks[t].tracker, -1);
        // Tracks are taken two at a time, each first one linked to the second. The LinkMaster
        // assertion below confirms that this ties the camera to its partner.
        if (k.linked)
            for (size_t i = 0; i + 1 < truth.tracks.size(); i += 2)
                scene.SetLockTarget(truth.tracks[i].tracker, truth.tracks[i + 1].tracker);
        // Neither camera has a path, so whichever is started first fails and names itself in the
        // log.
        scene.SetSolveMode(truth.camera, SolveMode::FromPath);
        scene.SetSolveMode(truth.partner, SolveMode::FromPath);
        auto c = Context();
        ASSERT_EQ(c->LinkMaster(truth.camera), k.linked ? truth.partner : -1);
        const size_t before = c->report.logLines.size();
        EXPECT_EQ(c->CreateInitialSolution(), 0);
        // Exactly one new line shows that the solve ended at the first failed start and did not
        // try the other camera.
        ASSERT_EQ(c->report.logLines.size(), before + 1);
        EXPECT_EQ(c->report.logLines.back(), c->problem.objects[size_t(k.first)]->name +
                                                 ": *** Need a valid path with non-zero length for seed-path mode.");
    }
}

// LinkMaster returns a negative code other than -1 when links exist but give no single usable
// master: -2 for links to two objects, -3 for a link to an object that is itself linked. Such a
// camera is still put after those without links.
TEST_F(DispatchTest, CamerasWhoseLinksCannotBeFollowedStartAfterTheOthers) {
    synthscene::Spec spec;
    spec.frames = 31;
    spec.trackers = 12;
    spec.stereo = true;
    spec.objectTrackers = 6;
    truth = synthscene::Build(scene, spec);
    std::vector<int> cam, eye, obj;
    // Sorts the trackers by owner, so that the cases can pick link ends from the camera, its
    // partner and the moving object.
    for (const auto& t : truth.tracks)
        (t.owner == synthscene::Owner::Camera    ? cam
         : t.owner == synthscene::Owner::Partner ? eye
                                                 : obj)
            .push_back(t.tracker);
    // The cases below index cam[1], obj[1] and eye[0], so a shot with fewer trackers must end the
    // test here.
    ASSERT_TRUE(cam.size() >= 2 && !eye.empty() && obj.size() >= 2);
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> links;
        int master;
    };
    const Case cases[] = {
        {"links to two objects", {{cam[0], eye[0]}, {cam[1], obj[0]}}, -2},
        {"links to an object that links on", {{cam[0], obj[0]}, {obj[1], eye[0]}}, -3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const auto& t : truth.tracks) scene.SetLockTarget(t.tracker, -1);
        for (const auto& [from, to] : k.links) scene.SetLockTarget(from, to);
        scene.SetSolveMode(truth.camera, SolveMode::FromPath);
        scene.SetSolveMode(truth.partner, SolveMode::FromPath);
        auto c = Context();
        ASSERT_EQ(c->LinkMaster(truth.camera), k.master);
        // The partner has no links of its own in either case, which is what entitles it to start
        // before the camera.
        ASSERT_EQ(c->LinkMaster(truth.partner), -1);
        // The partner's start, which fails, comes first.
        EXPECT_EQ(c->CreateInitialSolution(), 0);
        EXPECT_EQ(c->report.logLines.back(), c->problem.objects[size_t(truth.partner)]->name +
                                                 ": *** Need a valid path with non-zero length for seed-path mode.");
    }
}

// Two eyes on their own lenses, each a copy of the other moved along x; the rig's known
// distance per frame.
struct StereoPair {
    // Owns the objects that a and b point into, so those pointers are good only as long as the
    // pair exists.
    solvetest::Context ctx;
    CrankObj* a = nullptr;
    CrankObj* b = nullptr;

    // For cameras, a and b are the two eyes themselves. For other kinds two cameras are added
    // first, and a and b are objects on the lenses of those cameras.
    StereoPair(int frames, ObjKind kind) {
        Cranker& c = *ctx;
        CrankLens& la = solvetest::AddLens(c, frames);
        CrankLens& lb = solvetest::AddLens(c, frames);
        if (kind == ObjKind::Camera) {
            a = &solvetest::AddObject(c, la);
            b = &solvetest::AddObject(c, lb);
        } else {
            CrankObj& ca = solvetest::AddObject(c, la);
            CrankObj& cb = solvetest::AddObject(c, lb);
            // Marks the cameras as already matched, which MatchStereoObjectScale requires before
            // it scales the objects.
            ca.IODadjusted = cb.IODadjusted = 1;
            a = &solvetest::AddObject(c, la, kind);
            b = &solvetest::AddObject(c, lb, kind);
        }
        a->stereo = 1;
        b->stereo = 2;
        a->otherEye = b->object;
        b->otherEye = a->object;
        // Only the first eye's lens carries the rig's settings and distances. The distances start
        // at 0, which counts as not known, so a test of camera pairs has to fill them in.
        la.sterConstraint = 1;
        la.stereoParamModes[0] = 1;
        la.stereoTarget[0].assign(size_t(frames), 0.0);
    }
    static double Distance(const DMat31& p, const DMat31& q) {
        return std::hypot(p.data[0] - q.data[0], p.data[1] - q.data[1], p.data[2] - q.data[2]);
    }
};

TEST(StereoScaleMatch, CameraPairScaledByTheGeometricMeanAboutTheFirstFrame) {
    StereoPair s(3, ObjKind::Camera);
    Cranker& c = *s.ctx;
    CrankLens& L = *s.a->lens;
    // Eyes 0.5 and 0.125 apart where the rig says 1: ratios 2 and 8, mean 4. Frame 1 is not
    // solved on the other eye.
    const double apart[3] = {0.5, 0.3, 0.125};
    for (int f = 0; f < 3; ++f) {
        s.a->Pc[f].data[0] = 1.0 + f;
        s.a->Pc[f].data[1] = 2.0;
        s.b->Pc[f] = s.a->Pc[f];
        s.b->Pc[f].data[0] += apart[f];
        L.stereoTarget[0][size_t(f)] = 1.0;
    }
    // Leaves two usable ratios and also decides the centre: the first eye now has three solved
    // frames against two, so the scaling is about its frame 0.
    s.b->SetCamValid(1, 0);
    TrackerEntry& t = solvetest::AddTracker(*s.a, 0, 2);
    t.pos.data[0] = 3.0;
    ASSERT_EQ(c.MatchStereoScale(s.a->object), 1);
    EXPECT_EQ(s.a->IODadjusted, 1);
    EXPECT_EQ(s.b->IODadjusted, 1);
    // About frame 0 of the eye with more solved frames (the first): it stays, the rest scale by 4.
    EXPECT_DOUBLE_EQ(s.a->Pc[0].data[0], 1.0);
    EXPECT_DOUBLE_EQ(s.a->Pc[0].data[1], 2.0);
    EXPECT_NEAR(s.a->Pc[2].data[0], 1.0 + 4.0 * 2.0, 1e-12);
    // The distances become 0.5 * 4 = 2 and 0.125 * 4 = 0.5. Neither equals the rig's 1, but their
    // product does. An arithmetic mean of 5 would give 2.5 and 0.625 instead.
    EXPECT_NEAR(StereoPair::Distance(s.a->Pc[0], s.b->Pc[0]), 2.0, 1e-12);
    EXPECT_NEAR(StereoPair::Distance(s.a->Pc[2], s.b->Pc[2]), 0.5, 1e-12);
    // The tracker is scaled about the same point as the cameras, (1, 2): x goes from 3 to 1 + 4 *
    // 2 = 9, and y from 0 to 2 - 4 * 2 = -6.
    EXPECT_NEAR(t.pos.data[0], 1.0 + 4.0 * 2.0, 1e-12);
    EXPECT_NEAR(t.pos.data[1], 2.0 - 4.0 * 2.0, 1e-12);
}

// Each row takes one condition away from a pair that is otherwise set up for matching.
// MatchStereoScale must then return 0, leave the first eye unmarked and leave the second eye where
// it was.
TEST(StereoScaleMatch, PairsThatCannotBeMatchedStayAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void(StereoPair&)> change;
    };
    const Case cases[] = {
        {"rig active", [](StereoPair& s) { s.a->stereoActive = 1; }},
        {"no rig constraint", [](StereoPair& s) { s.a->lens->sterConstraint = 0; }},
        {"distance not known", [](StereoPair& s) { s.a->lens->stereoParamModes[0] = 2; }},
        {"other eye unsolved", [](StereoPair& s) { s.b->camValid.assign(2, 0); }},
        {"eyes coincide", [](StereoPair& s) { s.b->Pc = s.a->Pc; }},
        {"no known distance", [](StereoPair& s) { s.a->lens->stereoTarget[0].assign(2, 0.0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StereoPair s(2, ObjKind::Camera);
        for (int f = 0; f < 2; ++f) {
            s.b->Pc[f].data[0] = 0.5;
            s.a->lens->stereoTarget[0][size_t(f)] = 1.0;
        }
        // Runs after the common setup, because some rows overwrite the positions or distances just
        // written.
        k.change(s);
        // Copied after the change, since the row with coinciding eyes moves the second eye itself.
        const std::vector<DMat31> before = s.b->Pc;
        EXPECT_EQ(s.ctx->MatchStereoScale(s.a->object), 0);
        EXPECT_EQ(s.a->IODadjusted, 0);
        for (int f = 0; f < 2; ++f) EXPECT_EQ(s.b->Pc[f].data[0], before[size_t(f)].data[0]);
    }
}

// The target here is the distance between the two cameras, not the lens's stereoTarget, which
// stays at 0 throughout.
TEST(StereoScaleMatch, ObjectPairsFollowTheirCamerasSeparation) {
    struct Case {
        ObjKind kind;
        double centreX;  // the point the scaling keeps: the other eye's on a tie
    };
    // For an object in the world the other eye stays at 5.25 and the first goes to 5.25 - 4 * 0.25
    // = 4.25. For an object in a camera the centre is 0, so 5 and 5.25 become 20 and 21. Both end
    // up 1 apart, like the cameras.
    for (const Case& k : {Case{ObjKind::ObjectInWorld, 5.25}, Case{ObjKind::ObjectInCamera, 0.0}}) {
        SCOPED_TRACE(int(k.kind));
        StereoPair s(2, k.kind);
        Cranker& c = *s.ctx;
        // The second eye's camera is found through its lens, since the pair keeps no pointer to
        // the cameras.
        CrankObj& cb = *c.problem.objects[size_t(s.b->lens->cam)];
        // Cameras 1 apart, objects 0.25 apart: scaled by 4.
        for (int f = 0; f < 2; ++f) {
            cb.Pc[f].data[0] = 1.0;
            s.a->Pc[f].data[0] = 5.0;
            s.b->Pc[f].data[0] = 5.25;
        }
        ASSERT_EQ(c.MatchStereoObjectScale(s.a->object), 1);
        EXPECT_EQ(s.a->IODadjusted, 1);
        EXPECT_EQ(s.b->IODadjusted, 1);
        EXPECT_NEAR(s.a->Pc[1].data[0], k.centreX + 4.0 * (5.0 - k.centreX), 1e-12);
        EXPECT_NEAR(s.b->Pc[1].data[0] - s.a->Pc[1].data[0], 1.0, 1e-12);
        // Done once.
        EXPECT_EQ(c.MatchStereoObjectScale(s.a->object), 0);
        // Cameras not yet matched hold the objects back.
        StereoPair t(2, k.kind);
        // Clearing the mark on one of the two cameras is enough to make the call return 0.
        t.ctx->problem.objects[size_t(t.a->lens->cam)]->IODadjusted = 0;
        EXPECT_EQ(t.ctx->MatchStereoObjectScale(t.a->object), 0);
    }
}

}  // namespace
