// Whether each camera's and moving object's set-up can be solved at all, before any start is
// made: constraints for the mode, tracker links, locks against the lens and the camera, tripod
// and lens contradictions, and both eyes of every stereo pair. Only the stop word and each
// block's constraint deficiency change.

#include <cstdio>
#include <string>

#include "lens/lenskind.h"
#include "platform/uihost.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cranker.h"
#include "solver/cranklens.h"

namespace {

// Seed modes the checks tell apart.

constexpr int kFovLocks = 64;
constexpr int kPathLocks = 1 | 2 | 4 | 8 | 16 | 32;

// The parameter of the lens's coefficient k, or null.
const LensParam* Coefficient(const CrankLens& lens, int k) {
    for (const LensParam& p : lens.params)
        if (p.index == k) return &p;
    return nullptr;
}

bool Known(const LensParam* p) { return !p || p->advmode == ParamMode::Known; }

// The question or exclamation box of the checks; the host's default answer without one.
int Box(Cranker& c, const std::string& text, unsigned flags) {
    UIHost* host = c.report.app ? c.report.app->Host() : nullptr;
    if (!host) return UIHost::DefaultAnswer(flags);
    return host->MessageBox(text.c_str(), "Quarvelin", flags);
}

std::string Format(const char* format, const std::string& name) {
    char text[1024];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

bool BatchMode(const Cranker& c) { return c.report.app && c.report.app->batchMode != 0; }

}  // namespace

int Cranker::CheckStereoPair(int r) {
    CrankObj& o = *problem.objects[size_t(r)];
    const char* N = o.name.c_str();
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
    const int rig = first && first->lens ? first->lens->sterDominance : -1;
    const bool dominant = o.stereo == 1 ? (rig == 0 || rig == 2) : (rig == 1 || rig == 3);
    const SolveMode m = o.seed_mode;
    int ok = 1;
    switch (m) {
    case SolveMode::Refine:
        if (sMode != SolveMode::Refine)
            SolverLogPrintf(*this, "%s: both cameras should be in refine mode, problems likely", N);
        break;
    case SolveMode::RefineTripod:
        if (sMode != SolveMode::RefineTripod)
            SolverLogPrintf(*this, "%s: both cameras should be in refine tripod mode, problems likely", N);
        break;
    case SolveMode::Disabled:
    case SolveMode::VorlTrack: return 1;
    case SolveMode::Stereo:
        if (sMode != SolveMode::Stereo) {
            SolverLogPrintf(*this, "%s: both cameras must be in stereo mode, or none", N);
            ok = 0;
        }
        break;
    case SolveMode::IndividualMocap:
        if (sMode != SolveMode::IndividualMocap) {
            SolverLogPrintf(*this, "%s: both cameras must be in INDIVIDUAL mode, or none", N);
            ok = 0;
        }
        break;
    default: break;
    }
    if (far > 0 && near == 0 && !o.tripod) {
        SolverLogPrintf(*this, "%s: camera should be in a tripod or tripod-refine mode", N);
        ok = 0;
    }
    if (near > 0 && o.tripod) {
        SolverLogPrintf(*this, "%s: Change all trackers to FAR for all-far stereo tripod mode", N);
        ok = 0;
    }
    if (far == 0 && near == 0 && o.tripod) {
        SolverLogPrintf(*this, "%s: Add FAR trackers for all-far stereo tripod mode (none present)", N);
        ok = 0;
    }
    if (o.is_object != ObjKind::Camera && m != SolveMode::Disabled && o.lens) {
        const int cam = o.lens->cam;
        const CrankObj* camera = cam >= 0 && cam < problem.nobject() ? problem.objects[size_t(cam)].get() : nullptr;
        if (camera && camera->seed_mode == SolveMode::Disabled && o.lens->lens_mode != LensMode::Known) {
            SolverLogPrintf(*this, "%s: Warning--- %s is disabled and its lens mode is not Known... ", N,
                            camera->name.c_str());
            SolverLogPrintf(
                *this, "%s: ... This may cause the field of view to no longer match its original camera solve.", N);
        }
    }
    if (dominant) {
        const bool indirect = m == SolveMode::Indirectly, crossLinked = links > 0;
        if (indirect) {
            SolverLogPrintf(*this, "%s: dominant camera/object should NOT be in Indirect mode", N);
            ok = 0;
        }
        if (crossLinked) {
            SolverLogPrintf(*this, "%s: remove the crosslinks on dominant-camera trackers", N);
            ok = 0;
        }
        if (indirect && crossLinked && sMode != SolveMode::Indirectly)
            SolverLogPrintf(*this, "%s: should you change the dominance setting?", N);
    } else {
        if (m == SolveMode::Automatic || m == SolveMode::Tripod || m == SolveMode::FromSeedPoints ||
            m == SolveMode::FromPath) {
            SolverLogPrintf(*this, "%s: secondary camera/object should be in an Indirect mode", N);
            ok = 0;
        }
        if (m != SolveMode::IndividualMocap && links + locked < (o.tripod ? 2 : 3)) {
            SolverLogPrintf(*this, "%s: must add crosslinks to trackers on the dominant camera!", N);
            return 0;
        }
    }
    return ok;
}

int Cranker::CheckSetup() {
    bool failed = false;
    for (int i = 0; i < problem.nobject() && !failed; ++i) {
        CrankObj* block = problem.objects[size_t(i)].get();
        if (!block || block->ignore) continue;
        CrankObj& o = *block;
        const char* N = o.name.c_str();
        // 1. Both eyes of a pair, once, when its first member comes up.
        if (o.stereo == 1) {
            const int a = CheckStereoPair(i);
            const int b = o.otherEye >= 0 && o.otherEye < problem.nobject() && problem.objects[size_t(o.otherEye)]
                              ? CheckStereoPair(o.otherEye)
                              : 1;
            if (!a || !b) {
                failed = true;
                break;
            }
            // The pair's terms tie the eyes frame by frame: both must solve the same shot frames
            // (a pair with a disabled eye has no such terms).
            const CrankObj* partner =
                o.otherEye >= 0 && o.otherEye < problem.nobject() ? problem.objects[size_t(o.otherEye)].get() : nullptr;
            const auto off = [](const CrankObj& e) {
                return e.seed_mode == SolveMode::Disabled || e.seed_mode == SolveMode::VorlTrack;
            };
            if (partner && !off(o) && !off(*partner) && o.lens && partner->lens &&
                o.lens->realFrame != partner->lens->realFrame) {
                const CrankObj* c1 = o.lens->camObj;
                const CrankObj* c2 = partner->lens->camObj;
                SolverLogPrintf(*this,
                                "%s: the shots of %s and %s must solve the same frames (decimation, skipped frames)", N,
                                c1 ? c1->name.c_str() : N, c2 ? c2->name.c_str() : partner->name.c_str());
                failed = true;
                break;
            }
        }
        // 2. What the constraints leave free.
        const int savedEnable = problem.enable_constraints;
        problem.enable_constraints = 1;
        int partial = 0;
        const int d = NailFlags(i, -1, -1, &partial);
        problem.enable_constraints = savedEnable;
        o.nail_fully = d;
        // 3, 4. Modes that need a fully constrained object.
        if (d != 0 && o.seed_mode == SolveMode::Indirectly && !o.tripod) {
            if (!BatchMode(*this))
                Box(*this,
                    Format("%s is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links.",
                           o.name),
                    MB_OK | MB_ICONEXCLAMATION);
            failed = true;
            break;
        }
        if (o.seed_mode == SolveMode::FromSeedPoints && d != 0 && !BatchMode(*this)) {
            const int answer = Box(*this,
                                   Format("%s is in Seed Point mode, but not fully constrained. Turn on Constrain, or "
                                          "add separate constraints. Hit OK to plough ahead, or CANCEL to add "
                                          "constraints manually.",
                                          o.name),
                                   MB_OKCANCEL | MB_ICONQUESTION);
            if (answer != IDOK) {
                failed = true;
                break;
            }
        }
        // 5. Links.
        const int master = LinkMaster(i);
        if (master == -2) {
            SolverLogPrintf(*this,
                            "%s: *** All tracker target links on an object must all go to only one other object.", N);
            failed = true;
            break;
        }
        if (master == -3) {
            SolverLogPrintf(*this,
                            "%s: *** Tracker target links on one object must go to an object that does not itself "
                            "link to yet a third object.",
                            N);
            failed = true;
            break;
        }
        // 6. Warnings.
        if ((d & 4) && !o.tripod) SolverLogPrintf(*this, "%s: Please set up a position (origin) constraint. ", N);
        if (d & 2) SolverLogPrintf(*this, "%s: Please set up an orientation constraint. ", N);
        if (d & 1) SolverLogPrintf(*this, "%s: Please set up a size (scale) constraint. ", N);
        if (partial & 4)
            SolverLogPrintf(*this, "%s: *** some, but not all, of the translation axes are constrained, error likely.",
                            N);
        if (partial & 2)
            SolverLogPrintf(*this, "%s: *** some, but not all, of the rotation axes are constrained, error likely.", N);
        if (SoftLockBits(i) != 0 && want_constraints == 0) {
            SolverLogPrintf(*this, "%s: Soft locks present, but constraints are off,", N);
            SolverLogPrintf(*this, "%s: Soft locks will be treated as hard", N);
        }
        // 7. Locks.
        const int locks = phase ? phase->GetPathLockSummary(o.object) : 0;
        if ((locks & kFovLocks) && o.lens && o.lens->lens_mode != LensMode::Zoom)
            SolverLogPrintf(*this, "%s: FOV/FL locks are ignored---camera does not zoom", N);
        if ((locks & kPathLocks) && o.lens && o.lens->cam != o.object) {
            const int cam = o.lens->cam;
            const CrankObj* C = cam >= 0 && cam < problem.nobject() ? problem.objects[size_t(cam)].get() : nullptr;
            if (C && C->seed_mode != SolveMode::Disabled && !o.isIndependent &&
                !(o.seed_mode == SolveMode::Refine &&
                  (C->seed_mode == SolveMode::Refine || C->seed_mode == SolveMode::RefineTripod))) {
                SolverLogPrintf(*this, "%s: If an object has locks, its camera (%s) must have (1)", N, C->name.c_str());
                SolverLogPrintf(*this, "%s:   an existing preset or solved path, and be disabled, (2)", N);
                SolverLogPrintf(*this, "%s:   or both must be in refine mode. (3)", N);
                failed = true;
                break;
            }
        }
        // 8. Origin locks on a tripod.
        if (o.seed_mode == SolveMode::Tripod || o.seed_mode == SolveMode::RefineTripod) {
            int origins = 0;
            for (const auto& t : o.trackers)
                origins += t->consMask == 7 && t->link_o < 0 && t->cons.data[0] == 0.0 && t->cons.data[1] == 0.0 &&
                           t->cons.data[2] == 0.0;
            if (origins > 1) {
                SolverLogPrintf(*this, "%s: There are %d origin locks on a tripod solve, which makes no sense.", N,
                                origins);
                SolverLogPrintf(*this, "%s: You probably need to *remove* all of those constraints!", N);
                failed = true;
                break;
            }
        }
        // 9. The lens.
        if (o.lens) {
            const CrankLens& L = *o.lens;
            const int k = L.advLensType;
            if (k == 1) {
                if ((L.find_cubic || L.lens.cubic != 0.0) && (L.find_eccentricity || L.lens.eccentricitySq < 0.0)) {
                    SolverLogPrintf(
                        *this, "%s: Can't have cubic distortion with negative, or possibly negative, eccentricity!", N);
                    SolverLogPrintf(*this, "%s: Don't calculate cubic, and clear its value.", N);
                    failed = true;
                    break;
                }
            } else if (LensKindIsFisheye(k)) {
                if (L.lens_mode != LensMode::Known) {
                    SolverLogPrintf(*this,
                                    "%s: fisheye lenses must have a KNOWN lens field of view, i.e., the largest field "
                                    "of view desired.",
                                    N);
                    failed = true;
                    break;
                }
                if ((k == 10 || k == 12) && !Known(Coefficient(L, 5))) {
                    SolverLogPrintf(
                        *this, "%s: Set the angle factor solving mode to known, it is unused for this lens type.", N);
                    failed = true;
                    break;
                }
            }
            const int h = LensKindHScaleIndex(k);
            if (h >= 0 && !Known(Coefficient(L, h)) && L.lens_mode != LensMode::Known) {
                SolverLogPrintf(*this,
                                "%s: Only solve for horizontal scale after the field of view is known, they are "
                                "redundant.",
                                N);
                failed = true;
                break;
            }
        }
    }
    if (failed) {
        RequestStop();
        return 0;
    }
    return 1;
}
