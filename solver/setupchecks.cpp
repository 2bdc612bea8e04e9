// Whether each camera's and moving object's set-up can be solved at all, before any start is
// made: constraints for the mode, tracker links, locks against the lens and the camera, tripod
// and lens contradictions, and both eyes of every stereo pair, found as a list; and the
// caller's report of that list. The checks change only each block's constraint deficiency.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "lens/lenskind.h"
#include "platform/uihost.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cranker.h"
#include "solver/cranklens.h"
#include "solver/setupchecks.h"
#include "solver/solverlog.h"

namespace {

// Seed modes the checks tell apart.

constexpr int kFovLocks = 64;
// These are the low six bits of the lock summary and kFovLocks is the next one up, so the lens and
// path tests of step 7 look at separate bits.
constexpr int kPathLocks = 1 | 2 | 4 | 8 | 16 | 32;

// The parameter of the lens's coefficient k, or null.
const LensParam* Coefficient(const CrankLens& lens, int k) {
    for (const LensParam& p : lens.params)
        if (p.index == k) return &p;
    return nullptr;
}

// A coefficient that the lens does not have cannot be solved for, so null counts as known.
bool Known(const LensParam* p) { return !p || p->advmode == ParamMode::Known; }

constexpr const char* kBoxCaption = "Quarvelin";
constexpr unsigned kNoticeFlags = MB_OK | MB_ICONEXCLAMATION;

// The question or exclamation box of the checks, through the caller; its default answer
// without one.
int Box(Cranker& c, const std::string& text, unsigned flags) {
    // With no caller to ask, the default answer decides, and the seed point question in CheckSetup
    // then goes ahead only if that answer is OK.
    if (!c.ask) return UIHost::DefaultAnswer(flags);
    return c.ask(text.c_str(), kBoxCaption, flags);
}

// A finding to be logged after the object's name.
void Note(std::vector<SetupProblem>& out, int object, bool fatal, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Text beyond 4095 characters is cut off. Fixed messages should be passed through "%s", as the
// warn and fail helpers do, so that a percent sign in them is not read as a format.
void Note(std::vector<SetupProblem>& out, int object, bool fatal, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out.push_back(SetupProblem{object, text, fatal, SetupProblem::Shown::Log});
}

// The format must hold exactly one %s, for the name; unlike Note, it has no attribute that lets
// the compiler check this. The result is cut at 1023 characters.
std::string Format(const char* format, const std::string& name) {
    char text[1024];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

// A run without an application counts as interactive, not as batch.
bool BatchMode(const Cranker& c) { return c.report.app && c.report.app->batchMode != 0; }

}  // namespace

// Judges only eye r, reading its partner for comparison; CheckSetup calls it once for each eye.
// Unlike CheckSetup, it mostly carries on after a fatal finding, so that one call can list
// several. False means at least one was fatal.
bool Cranker::CheckStereoPair(int r, std::vector<SetupProblem>& problems) {
    CrankObj& o = *problem.objects[size_t(r)];
    const int s = o.otherEye;
    CrankObj* partner = s >= 0 && s < problem.nobject() ? problem.objects[size_t(s)].get() : nullptr;
    // Without a partner, a value no mode has.
    const SolveMode sMode = partner ? partner->seed_mode : static_cast<SolveMode>(-1);
    int far = 0, near = 0, links = 0, locked = 0;
    for (const auto& t : o.trackers) {
        (t->isFar ? far : near) += 1;
        links += t->link_o == s;
        locked += t->valid && t->consMask == 7;
    }
    // The first member's rig mode decides which eye carries the coordinate system.
    const CrankObj* first = o.stereo == 1 ? &o : partner;
    // Modes 0 and 2 make the first member dominant, 1 and 3 the other. With -1, for want of a
    // first member or its lens, neither eye is dominant and both are held to the secondary rules.
    const int rig = first && first->lens ? first->lens->sterDominance : -1;
    const bool dominant = o.stereo == 1 ? (rig == 0 || rig == 2) : (rig == 1 || rig == 3);
    const SolveMode m = o.seed_mode;
    bool ok = true;
    const auto warn = [&](const char* text) { Note(problems, r, false, "%s", text); };
    const auto fail = [&](const char* text) {
        Note(problems, r, true, "%s", text);
        ok = false;
    };
    switch (m) {
    case SolveMode::Refine:
        if (sMode != SolveMode::Refine) warn("both cameras should be in refine mode, problems likely");
        break;
    case SolveMode::RefineTripod:
        if (sMode != SolveMode::RefineTripod) warn("both cameras should be in refine tripod mode, problems likely");
        break;
    case SolveMode::Disabled:
    // An eye that is not solved this way needs no trackers or links, so the remaining checks are
    // skipped.
    case SolveMode::VorlTrack: return true;
    case SolveMode::Stereo:
        if (sMode != SolveMode::Stereo) fail("both cameras must be in stereo mode, or none");
        break;
    case SolveMode::IndividualMocap:
        if (sMode != SolveMode::IndividualMocap) fail("both cameras must be in INDIVIDUAL mode, or none");
        break;
    default: break;
    }
    // Far trackers show no parallax, so they cannot give a camera's translation. An all-far eye
    // must therefore be a tripod, and a tripod eye must have far trackers and no near ones. A mix
    // of near and far passes when the eye is not a tripod.
    if (far > 0 && near == 0 && !o.tripod) fail("camera should be in a tripod or tripod-refine mode");
    if (near > 0 && o.tripod) fail("Change all trackers to FAR for all-far stereo tripod mode");
    if (far == 0 && near == 0 && o.tripod) fail("Add FAR trackers for all-far stereo tripod mode (none present)");
    if (o.is_object != ObjKind::Camera && m != SolveMode::Disabled && o.lens) {
        const int cam = o.lens->cam;
        const CrankObj* camera = cam >= 0 && cam < problem.nobject() ? problem.objects[size_t(cam)].get() : nullptr;
        if (camera && camera->seed_mode == SolveMode::Disabled && o.lens->lens_mode != LensMode::Known) {
            Note(problems, r, false, "Warning--- %s is disabled and its lens mode is not Known... ",
                 camera->name.c_str());
            warn("... This may cause the field of view to no longer match its original camera solve.");
        }
    }
    if (dominant) {
        // Either finding alone is fatal. Both together suggest that the eyes were set up the other
        // way round, which is why the hint about dominance appears only then, and only if the
        // partner is not Indirect too.
        const bool indirect = m == SolveMode::Indirectly, crossLinked = links > 0;
        if (indirect) fail("dominant camera/object should NOT be in Indirect mode");
        if (crossLinked) fail("remove the crosslinks on dominant-camera trackers");
        if (indirect && crossLinked && sMode != SolveMode::Indirectly) warn("should you change the dominance setting?");
    } else {
        if (m == SolveMode::Automatic || m == SolveMode::Tripod || m == SolveMode::FromSeedPoints ||
            m == SolveMode::FromPath)
            fail("secondary camera/object should be in an Indirect mode");
        // Links to the other eye and fully locked valid trackers count alike towards placing the
        // secondary eye. Two links and one locked tracker make 3, enough for a moving eye; a
        // tripod needs 2.
        if (m != SolveMode::IndividualMocap && links + locked < (o.tripod ? 2 : 3)) {
            fail("must add crosslinks to trackers on the dominant camera!");
            return false;
        }
    }
    return ok;
}

// Objects are taken in order, and the list is returned at the first object with a fatal finding,
// so later objects are not looked at. Warnings gathered up to then stay in the list ahead of it.
// Empty and ignored blocks are passed over.
std::vector<SetupProblem> Cranker::CheckSetup() {
    std::vector<SetupProblem> problems;
    for (int i = 0; i < problem.nobject(); ++i) {
        CrankObj* block = problem.objects[size_t(i)].get();
        if (!block || block->ignore) continue;
        CrankObj& o = *block;
        const char* N = o.name.c_str();
        const auto warn = [&](const char* text) { Note(problems, i, false, "%s", text); };
        // Hands back a copy of the whole list, so that a check can record its finding and leave
        // CheckSetup in one statement.
        const auto fail = [&](const char* text) {
            Note(problems, i, true, "%s", text);
            return problems;
        };
        // 1. Both eyes of a pair, once, when its first member comes up.
        if (o.stereo == 1) {
            // Both eyes are checked before either result is acted on, so the user sees the
            // findings of both at once. A missing partner counts as passed here, since the first
            // eye's own check has already compared against it.
            const bool a = CheckStereoPair(i, problems);
            const bool b = o.otherEye >= 0 && o.otherEye < problem.nobject() && problem.objects[size_t(o.otherEye)]
                               ? CheckStereoPair(o.otherEye, problems)
                               : true;
            if (!a || !b) return problems;
            // The pair's terms tie the eyes frame by frame: both must solve the same shot frames
            // (a pair with a disabled eye has no such terms).
            const CrankObj* partner =
                o.otherEye >= 0 && o.otherEye < problem.nobject() ? problem.objects[size_t(o.otherEye)].get() : nullptr;
            const auto off = [](const CrankObj& e) {
                return e.seed_mode == SolveMode::Disabled || e.seed_mode == SolveMode::VorlTrack;
            };
            // The frame lists must agree in length and in every entry: 0, 2, 4 against 0, 1, 2
            // fails although both have three frames. Equal lists let solver frame k mean the same
            // shot frame in both eyes.
            if (partner && !off(o) && !off(*partner) && o.lens && partner->lens &&
                o.lens->realFrame != partner->lens->realFrame) {
                const CrankObj* c1 = o.lens->camObj;
                const CrankObj* c2 = partner->lens->camObj;
                Note(problems, i, true,
                     "the shots of %s and %s must solve the same frames (decimation, skipped frames)",
                     c1 ? c1->name.c_str() : N, c2 ? c2->name.c_str() : partner->name.c_str());
                return problems;
            }
        }
        // 2. What the constraints leave free.
        const int savedEnable = problem.enable_constraints;
        // Constraints are switched on only for the NailFlags call and the run's own setting is put
        // back straight after, so the deficiency is found the same way whether or not the run
        // applies them.
        problem.enable_constraints = 1;
        int partial = 0;
        const int d = NailFlags(i, -1, -1, &partial);
        problem.enable_constraints = savedEnable;
        // The bits are 4 for position, 2 for orientation and 1 for size, and 0 means fully
        // constrained. A value of 5 brings the position and size warnings of step 6, the first of
        // them only off a tripod.
        o.nail_fully = d;
        // 3, 4. Modes that need a fully constrained object.
        if (d != 0 && o.seed_mode == SolveMode::Indirectly && !o.tripod) {
            // Marked as a box, so ReportSetupProblems shows it instead of logging it. A tripod is
            // exempt from this requirement.
            problems.push_back(SetupProblem{
                i,
                Format("%s is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links.",
                       o.name),
                true, SetupProblem::Shown::Box});
            return problems;
        }
        // Batch mode has nobody to answer, so the question is skipped and the solve goes ahead as
        // if OK had been pressed.
        if (o.seed_mode == SolveMode::FromSeedPoints && d != 0 && !BatchMode(*this)) {
            const std::string question = Format(
                "%s is in Seed Point mode, but not fully constrained. Turn on "
                "Constrain, or add separate constraints. Hit OK to plough ahead, or "
                "CANCEL to add constraints manually.",
                o.name);
            if (Box(*this, question, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
                // The user has already seen this text, so it is marked Asked: the report does not
                // show it again, but still stops the run because it is fatal.
                problems.push_back(SetupProblem{i, question, true, SetupProblem::Shown::Asked});
                return problems;
            }
        }
        // 5. Links.
        const int master = LinkMaster(i);
        if (master == -2)
            return fail("*** All tracker target links on an object must all go to only one other object.");
        if (master == -3)
            return fail(
                "*** Tracker target links on one object must go to an object that does not itself link to yet a "
                "third object.");
        // 6. Warnings.
        if ((d & 4) && !o.tripod) warn("Please set up a position (origin) constraint. ");
        // Unlike the position warning, the orientation and size warnings are given for tripods
        // too.
        if (d & 2) warn("Please set up an orientation constraint. ");
        if (d & 1) warn("Please set up a size (scale) constraint. ");
        if (partial & 4) warn("*** some, but not all, of the translation axes are constrained, error likely.");
        if (partial & 2) warn("*** some, but not all, of the rotation axes are constrained, error likely.");
        if (SoftLockBits(i) != 0 && options.want_constraints == 0) {
            warn("Soft locks present, but constraints are off,");
            warn("Soft locks will be treated as hard");
        }
        // 7. Locks.
        const int locks = options.Object(o.object).pathLockSummary;
        // Only a zoom lens has a focal length per frame for such locks to hold, so for other lens
        // modes this is a warning and not a failure.
        if ((locks & kFovLocks) && o.lens && o.lens->lens_mode != LensMode::Zoom)
            warn("FOV/FL locks are ignored---camera does not zoom");
        if ((locks & kPathLocks) && o.lens && o.lens->cam != o.object) {
            const int cam = o.lens->cam;
            const CrankObj* C = cam >= 0 && cam < problem.nobject() ? problem.objects[size_t(cam)].get() : nullptr;
            // Path locks on a moving object are accepted when its camera is disabled, when the
            // object is independent, or when the object is in Refine and its camera in either
            // refine mode. An Automatic object under an Automatic camera fails.
            if (C && C->seed_mode != SolveMode::Disabled && !o.isIndependent &&
                !(o.seed_mode == SolveMode::Refine &&
                  (C->seed_mode == SolveMode::Refine || C->seed_mode == SolveMode::RefineTripod))) {
                // These three findings form one sentence for the log, so they must stay together
                // and in this order.
                Note(problems, i, true, "If an object has locks, its camera (%s) must have (1)", C->name.c_str());
                Note(problems, i, true, "  an existing preset or solved path, and be disabled, (2)");
                return fail("  or both must be in refine mode. (3)");
            }
        }
        // 8. Origin locks on a tripod.
        if (o.seed_mode == SolveMode::Tripod || o.seed_mode == SolveMode::RefineTripod) {
            // An origin lock is a tracker locked on all three axes at exactly 0, 0, 0 with no link
            // target. One is allowed; two would put different points at the same place. A target
            // offset of even 0.001 on one axis is not counted.
            int origins = 0;
            for (const auto& t : o.trackers)
                origins += t->consMask == 7 && t->link_o < 0 && t->cons.data[0] == 0.0 && t->cons.data[1] == 0.0 &&
                           t->cons.data[2] == 0.0;
            if (origins > 1) {
                Note(problems, i, true, "There are %d origin locks on a tripod solve, which makes no sense.", origins);
                return fail("You probably need to *remove* all of those constraints!");
            }
        }
        // 9. The lens.
        if (o.lens) {
            const CrankLens& L = *o.lens;
            const int k = L.advLensType;
            if (k == 1) {
                // Each term counts when it is to be solved, since it may then take on such a
                // value, or when it is already set. Solving cubic with an eccentricitySq fixed at
                // -0.1 fails, while a fixed value of 0.1 passes.
                if ((L.find_cubic || L.lens.cubic != 0.0) && (L.find_eccentricity || L.lens.eccentricitySq < 0.0)) {
                    Note(problems, i, true,
                         "Can't have cubic distortion with negative, or possibly negative, "
                         "eccentricity!");
                    return fail("Don't calculate cubic, and clear its value.");
                }
            } else if (LensKindIsFisheye(k)) {
                if (L.lens_mode != LensMode::Known)
                    return fail(
                        "fisheye lenses must have a KNOWN lens field of view, i.e., the largest field of view "
                        "desired.");
                if ((k == 10 || k == 12) && !Known(Coefficient(L, 5)))
                    return fail("Set the angle factor solving mode to known, it is unused for this lens type.");
            }
            const int h = LensKindHScaleCoef(k);
            // A negative h means that the lens kind has no horizontal scale coefficient. Solving
            // for that scale and the field of view together would leave two unknowns that both
            // stretch the image horizontally, so one of them has to be known.
            if (h >= 0 && !Known(Coefficient(L, h)) && L.lens_mode != LensMode::Known)
                return fail("Only solve for horizontal scale after the field of view is known, they are redundant.");
        }
    }
    return problems;
}

// Goes through the whole list before stopping, so that warnings and fatal findings alike reach the
// user in the order they were found.
int ReportSetupProblems(Cranker& c, const std::vector<SetupProblem>& problems) {
    bool fatal = false;
    for (const SetupProblem& p : problems) {
        fatal = fatal || p.fatal;
        // An index outside the problem gives an empty name instead of a failed lookup.
        const CrankObj* o =
            p.object >= 0 && p.object < c.problem.nobject() ? c.problem.objects[size_t(p.object)].get() : nullptr;
        switch (p.shown) {
        case SetupProblem::Shown::Log: SolverLogPrintf(c, "%s: %s", o ? o->name.c_str() : "", p.text.c_str()); break;
        case SetupProblem::Shown::Box:
            // In batch mode a box finding is neither shown nor logged, yet it still counts as
            // fatal if it is marked so.
            if (!BatchMode(c)) Box(c, p.text, kNoticeFlags);
            break;
        case SetupProblem::Shown::Asked: break;
        }
    }
    if (!fatal) return 1;
    // The stop is raised once, after the loop, and the 0 tells the caller the same thing.
    c.RequestStop();
    return 0;
}
