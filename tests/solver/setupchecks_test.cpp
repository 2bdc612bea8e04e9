// The set-up checks as a table of small in-memory solve contexts: the result, the stop word,
// the log lines and the message boxes, with and without batch mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasesolve.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "solver/cranker.h"
#include "solver/cranklens.h"
#include "solver/setupchecks.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// The mask of 7 locks x, y and z together. The tracker covers frames 0 to 2, the whole of the
// three-frame lenses used here. The reference lets callers go on to set further fields such as
// isFar.
TrackerEntry& Locked(CrankObj& o, double x, double y, double z) {
    TrackerEntry& t = AddTracker(o, 0, 2);
    t.consMask = 7;
    t.cons.data[0] = x;
    t.cons.data[1] = y;
    t.cons.data[2] = z;
    return t;
}

// A camera named "Cam" with three trackers fully locked off the origin: nothing left free.
CrankObj& Constrained(Cranker& c, LensMode mode = LensMode::Fixed) {
    // Three points that are not on one line pin position, orientation and scale, so a case built
    // on this setup gets no constraint warnings and its log shows just the rule it is about.
    CrankObj& o = AddObject(c, AddLens(c, 3, mode));
    o.name = "Cam";
    Locked(o, 1, 0, 0);
    Locked(o, 0, 1, 0);
    Locked(o, 0, 0, 1);
    return o;
}

// The result starts at -1, which neither outcome uses: 1 means go on and 0 means stop.
struct Outcome {
    int result = -1;
    int stop = 0;
    std::vector<std::string> log;
    std::vector<std::string> boxes;
    std::vector<SetupProblem> problems;
};

// Runs one setup through the whole path: build the context, collect the findings with CheckSetup,
// then let ReportSetupProblems log them, ask the user and set the stop word. The outcome is copied
// out, since the context and the host end with this function.
Outcome Check(const std::function<void(Cranker&)>& setup, bool batch = false, std::initializer_list<int> answers = {}) {
    Context ctx;
    auto host = std::make_shared<UIHost>();
    QuaI app(host);
    app.batchMode = batch ? 1 : 0;
    ctx->report.app = &app;
    ctx->ask = AskThrough(host.get());
    // The answers have to be queued before the report runs, because a question takes its reply
    // from this script and not from a person.
    host->ScriptAnswers(answers);
    setup(*ctx);
    Outcome r;
    r.problems = ctx->CheckSetup();
    r.result = ReportSetupProblems(*ctx, r.problems);
    r.stop = ctx.stop.load();
    r.log = ctx->report.logLines;
    for (const UIHost::BoxCall& b : host->BoxCalls()) r.boxes.push_back(b.text);
    // The app is declared after the context and is therefore destroyed before it. Clearing the
    // pointer keeps the context from holding a dead address while it is torn down.
    ctx->report.app = nullptr;
    return r;
}

TEST(SetupChecks, TableOfSetups) {
    using Lines = std::vector<std::string>;
    const struct Case {
        const char* what;
        std::function<void(Cranker&)> setup;
        bool batch;
        std::initializer_list<int> answers;
        int result;
        Lines log;
        Lines boxes;
    } cases[] = {
        {"fully constrained", [](Cranker& c) { Constrained(c); }, false, {}, 1, {}, {}},
        {"nothing constrained: warnings only",
         [](Cranker& c) { AddObject(c, AddLens(c, 3)).name = "Cam"; },
         false,
         {},
         1,
         {"Cam: Please set up a position (origin) constraint. ", "Cam: Please set up an orientation constraint. ",
          "Cam: Please set up a size (scale) constraint. "},
         {}},
        {"indirect and free: box, fail",
         [](Cranker& c) {
             // The object has no locked trackers at all. In most cases of the table that brings
             // log warnings, but for an Indirect solve it is fatal and goes to a box, with the log
             // left empty.
             CrankObj& o = AddObject(c, AddLens(c, 3));
             o.name = "Cam";
             o.seed_mode = SolveMode::Indirectly;
         },
         false,
         {},
         0,
         {},
         {"Cam is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links."}},
        {"indirect and free in batch mode: no box, fail",
         [](Cranker& c) {
             // Batch mode drops the box but not the verdict: the result is still 0, and nothing is
             // logged in its place.
             CrankObj& o = AddObject(c, AddLens(c, 3));
             o.name = "Cam";
             o.seed_mode = SolveMode::Indirectly;
         },
         true,
         {},
         0,
         {},
         {}},
        {"seed points, cancelled",
         [](Cranker& c) {
             // The scripted cancel turns the question into a failure. The three constraint
             // warnings are then not logged, in contrast to the batch case that follows.
             CrankObj& o = AddObject(c, AddLens(c, 3));
             o.name = "Cam";
             o.seed_mode = SolveMode::FromSeedPoints;
         },
         false,
         {IDCANCEL},
         0,
         {},
         {"Cam is in Seed Point mode, but not fully constrained. Turn on Constrain, or add separate constraints. Hit "
          "OK to plough ahead, or CANCEL to add constraints manually."}},
        {"seed points in batch mode proceed",
         [](Cranker& c) {
             // With no box to answer, batch mode counts as going ahead, and the missing
             // constraints come out as ordinary log warnings.
             CrankObj& o = AddObject(c, AddLens(c, 3));
             o.name = "Cam";
             o.seed_mode = SolveMode::FromSeedPoints;
         },
         true,
         {},
         1,
         {"Cam: Please set up a position (origin) constraint. ", "Cam: Please set up an orientation constraint. ",
          "Cam: Please set up a size (scale) constraint. "},
         {}},
        {"one origin lock on a tripod passes",
         [](Cranker& c) {
             // One lock at the origin settles the position, and a tripod solve gets no warning
             // about size, so orientation is the one thing left to ask for.
             CrankObj& o = AddObject(c, AddLens(c, 3), ObjKind::Camera, true);
             o.name = "Cam";
             o.seed_mode = SolveMode::Tripod;
             Locked(o, 0, 0, 0);
         },
         false,
         {},
         1,
         {"Cam: Please set up an orientation constraint. "},
         {}},
        {"two origin locks on a tripod fail",
         [](Cranker& c) {
             // The second lock at the origin makes the setup fatal. The message carries the number
             // of such locks, and the orientation warning still comes before it.
             CrankObj& o = AddObject(c, AddLens(c, 3), ObjKind::Camera, true);
             o.name = "Cam";
             o.seed_mode = SolveMode::Tripod;
             Locked(o, 0, 0, 0);
             Locked(o, 0, 0, 0);
         },
         false,
         {},
         0,
         {"Cam: Please set up an orientation constraint. ",
          "Cam: There are 2 origin locks on a tripod solve, which makes no sense.",
          "Cam: You probably need to *remove* all of those constraints!"},
         {}},
        {"negative eccentricity with a fixed zero cubic passes",
         [](Cranker& c) { Constrained(c).lens->lens.eccentricitySq = -0.25; },
         false,
         {},
         1,
         {},
         {}},
        {"negative eccentricity with the cubic solved fails",
         [](Cranker& c) {
             // The cubic value itself is untouched. Letting the solve calculate it is what makes
             // the negative eccentricity fatal, since the case above passes with the same
             // eccentricity and a fixed cubic.
             CrankLens& L = *Constrained(c).lens;
             L.lens.eccentricitySq = -0.25;
             L.find_cubic = 1;
         },
         false,
         {},
         0,
         {"Cam: Can't have cubic distortion with negative, or possibly negative, eccentricity!",
          "Cam: Don't calculate cubic, and clear its value."},
         {}},
        {"a fisheye must have a known field of view",
         [](Cranker& c) { Constrained(c).lens->advLensType = 10; },
         false,
         {},
         0,
         {"Cam: fisheye lenses must have a KNOWN lens field of view, i.e., the largest field of view desired."},
         {}},
    };
    for (const Case& k : cases) {
        const Outcome r = Check(k.setup, k.batch, k.answers);
        EXPECT_EQ(r.result, k.result) << k.what;
        // The stop word must be set exactly when the result is 0, so a solve that goes on after
        // warnings is not halted by them.
        EXPECT_EQ(r.stop, k.result ? 0 : 1) << k.what;
        EXPECT_EQ(r.log, k.log) << k.what;
        EXPECT_EQ(r.boxes, k.boxes) << k.what;
    }
}

// Two cameras on one lens rig: the first dominant (rig mode 0), the second linked to it.
void StereoPair(Cranker& c, SolveMode firstMode, SolveMode secondMode, int crosslinks, bool tripod = false) {
    // The first eye's lens carries the rig mode, and the second eye gets a lens of its own. Left
    // is added first and so has index 0, with Right at index 1; the tests rely on this when they
    // reach for objects[1].
    CrankLens& lens = AddLens(c, 3);
    lens.sterDominance = 0;
    CrankObj& a = AddObject(c, lens, ObjKind::Camera, tripod);
    CrankObj& b = AddObject(c, AddLens(c, 3), ObjKind::Camera, tripod);
    a.name = "Left", b.name = "Right";
    a.stereo = 1, b.stereo = 2;
    // Each eye names the other by object number, so both have to exist before the link can be
    // made.
    a.otherEye = b.object, b.otherEye = a.object;
    a.seed_mode = firstMode, b.seed_mode = secondMode;
    for (CrankObj* o : {&a, &b}) {
        // On a tripod the locks are marked far as well, as are the crosslinks below.
        Locked(*o, 1, 0, 0).isFar = tripod;
        Locked(*o, 0, 1, 0).isFar = tripod;
        Locked(*o, 0, 0, 1).isFar = tripod;
    }
    for (int i = 0; i < crosslinks; ++i) {
        // A crosslink is a tracker on the second eye whose link_o names the first. It has no lock
        // of its own, so it counts as a link and not as a locked tracker.
        TrackerEntry& t = AddTracker(b, 0, 2);
        t.link_o = a.object;
        t.isFar = tripod;
    }
}

TEST(SetupChecks, StereoPairsAreCheckedOnceFromTheirFirstMember) {
    // Both eyes' messages come once, though the walk reaches both members.
    Outcome r = Check([](Cranker& c) { StereoPair(c, SolveMode::Stereo, SolveMode::Refine, 0); });
    // The mixed stereo mode is the fatal finding here; the refine line is a warning that is
    // reported along with it.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"Left: both cameras must be in stereo mode, or none",
                                               "Right: both cameras should be in refine mode, problems likely"}));
    // An Indirect secondary needs crosslinks and fully locked trackers together: its three
    // locks are enough, and a tripod needs two.
    r = Check([](Cranker& c) { StereoPair(c, SolveMode::Automatic, SolveMode::Indirectly, 0); });
    EXPECT_EQ(r.result, 1) << (r.log.empty() ? "" : r.log[0]);
    r = Check([](Cranker& c) {
        StereoPair(c, SolveMode::Automatic, SolveMode::Indirectly, 0);
        // Taking the locks off the second eye leaves it with neither locks nor links, so the same
        // pair that passed above now fails.
        for (auto& t : c.problem.objects[1]->trackers) t->consMask = 0;
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"Right: must add crosslinks to trackers on the dominant camera!"}));
    // Without locks the crosslinks alone count, and a tripod secondary needs only two.
    struct Links {
        bool tripod;
        int crosslinks, result;
    };
    // Two links are one short of the three needed by an ordinary pair, while a tripod pair fails
    // with one and passes with two.
    for (const Links& k : {Links{false, 2, 0}, Links{true, 1, 0}, Links{true, 2, 1}}) {
        r = Check([&](Cranker& c) {
            StereoPair(c, k.tripod ? SolveMode::Tripod : SolveMode::Automatic, SolveMode::Indirectly, k.crosslinks,
                       k.tripod);
            for (auto& t : c.problem.objects[1]->trackers) t->consMask = 0;
        });
        EXPECT_EQ(r.result, k.result) << k.tripod << " " << k.crosslinks;
        // Looks for the one line and does not compare the whole log, so other warnings cannot
        // upset the check. The line must appear exactly when the setup fails.
        const bool asked = std::find(r.log.begin(), r.log.end(),
                                     "Right: must add crosslinks to trackers on the dominant camera!") != r.log.end();
        EXPECT_EQ(asked, k.result == 0) << k.tripod << " " << k.crosslinks;
    }
    // A secondary in a non-indirect mode, and Individual eyes, which need no crosslinks.
    r = Check([](Cranker& c) { StereoPair(c, SolveMode::Automatic, SolveMode::Automatic, 3); });
    EXPECT_EQ(r.log, (std::vector<std::string>{"Right: secondary camera/object should be in an Indirect mode"}));
    r = Check([](Cranker& c) {
        StereoPair(c, SolveMode::IndividualMocap, SolveMode::IndividualMocap, 0);
        for (auto& t : c.problem.objects[1]->trackers) t->consMask = 0;
    });
    EXPECT_EQ(r.result, 1);
}

TEST(SetupChecks, FindingsComeBackInOrderWithTheirObjectAndWhetherFatal) {
    using Shown = SetupProblem::Shown;
    using Problems = std::vector<SetupProblem>;
    // Warnings before the failure; the checks themselves neither log nor stop.
    {
        // Uses a context directly and not Check, which would also report the findings and so fill
        // the log and set the stop word.
        Context ctx;
        CrankObj& o = AddObject(*ctx, AddLens(*ctx, 3), ObjKind::Camera, true);
        o.name = "Cam";
        o.seed_mode = SolveMode::Tripod;
        Locked(o, 0, 0, 0);
        Locked(o, 0, 0, 0);
        const Problems found = ctx->CheckSetup();
        // Each finding holds the object index, the bare text, whether it is fatal and where it is
        // shown. The name in front, as in "Cam: ", is absent here and is added when the findings
        // are reported.
        EXPECT_EQ(found,
                  (Problems{{0, "Please set up an orientation constraint. ", false, Shown::Log},
                            {0, "There are 2 origin locks on a tripod solve, which makes no sense.", true, Shown::Log},
                            {0, "You probably need to *remove* all of those constraints!", true, Shown::Log}}));
        EXPECT_TRUE(ctx->report.logLines.empty());
        EXPECT_EQ(ctx.stop.load(), 0);
    }
    // Each eye's findings under its own object.
    {
        Context ctx;
        StereoPair(*ctx, SolveMode::Stereo, SolveMode::Refine, 0);
        // The pair is judged in one go, yet the second finding carries index 1, so it is reported
        // under the name of the right eye.
        EXPECT_EQ(ctx->CheckSetup(),
                  (Problems{{0, "both cameras must be in stereo mode, or none", true, Shown::Log},
                            {1, "both cameras should be in refine mode, problems likely", false, Shown::Log}}));
    }
}

}  // namespace
