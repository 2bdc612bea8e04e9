// Splitting a solve's objects into stages in dependency order, and running them.
#include "solver/stages.h"

#include <string>
#include <utility>

#include "solver/cranker.h"
#include "solver/cranklens.h"

namespace {

// Rounds the ordering in BuildStages gets to settle. Links that run in a circle between stages
// bring a swap in every round, so only this limit ends them.
constexpr int kMaxOrderRounds = 20;

bool Refined(SolveMode mode) { return mode == SolveMode::Refine || mode == SolveMode::RefineTripod; }
bool Passive(SolveMode mode) {
    return mode == SolveMode::Disabled || mode == SolveMode::IndividualMocap || mode == SolveMode::VorlTrack;
}
// True for every mode not named in the two tests above, so a mode added to SolveMode counts as
// solved from scratch until it is put in one of them.
bool FromScratch(SolveMode mode) { return !Refined(mode) && !Passive(mode); }
bool IsCamera(const CrankObj& o) { return o.is_object == ObjKind::Camera; }
// A moving object is on a camera when it shares that camera's lens.
bool OnCamera(const CrankObj& o, const CrankObj& cam) { return !IsCamera(o) && o.lens && o.lens == cam.lens; }

}  // namespace

// Takes ownership of s and appends it only if some member is not ignored. An empty stage, or one
// with ignored members alone, is dropped here, so BuildStages can hand in whatever it gathered.
void Cranker::AddStage(std::unique_ptr<Stage> s, StageList& list) {
    for (const CrankObj* m : s->members)
        if (!m->ignore) {
            // The return must follow the move: s is null from here on, and a second active member
            // would append that null.
            list.push_back(std::move(s));
            return;
        }
}

// Gives the first stage holding the object, or -1. An object can be in several stages, as a camera
// solved alone and then refined is.
int Cranker::StageOf(int object, const StageList& list) const {
    for (size_t l = 0; l < list.size(); ++l)
        for (const CrankObj* m : list[l]->members)
            if (m->object == object) return int(l);
    return -1;
}

// Gathers the dependent cameras with their moving objects in one stage, then gives each
// independent camera and each independent moving object a stage with its other eye. After that it
// splits, orders and splits again. False means the links never settled, and list then holds an
// unfinished plan.
bool Cranker::BuildStages(StageList& list) {
    auto eye = [&](const CrankObj& o) -> CrankObj* {
        return o.otherEye >= 0 && o.otherEye < problem.nobject() ? problem.objects[size_t(o.otherEye)].get() : nullptr;
    };
    // Independence spreads to the other eye, so that both eyes are left to the same pass below.
    // The flag stays set after the stages are built.
    for (auto& op : problem.objects)
        if (op) {
            const CrankObj* other = eye(*op);
            if (other && other->isIndependent) op->isIndependent = 1;
        }
    // Indexed by the object's own number. It keeps the second eye of an independent pair from
    // opening a stage of its own.
    std::vector<uint8_t> used(size_t(problem.nobject()), 0);
    auto take = [&](Stage& s, CrankObj& o) {
        s.members.push_back(&o);
        used[size_t(o.object)] = 1;
    };
    // An ignored camera is still taken, while ignored moving objects are left out; AddStage
    // settles whether the stage is worth keeping.
    auto takeWithObjects = [&](Stage& s, CrankObj& cam) {
        take(s, cam);
        for (auto& op : problem.objects)
            if (op && OnCamera(*op, cam) && !op->isIndependent && !op->ignore) take(s, *op);
    };

    auto first = std::make_unique<Stage>();
    for (auto& op : problem.objects)
        if (op && IsCamera(*op) && !op->isIndependent) takeWithObjects(*first, *op);
    AddStage(std::move(first), list);
    for (auto& op : problem.objects) {
        if (!op || !IsCamera(*op) || !op->isIndependent || used[size_t(op->object)]) continue;
        auto s = std::make_unique<Stage>();
        takeWithObjects(*s, *op);
        if (CrankObj* other = eye(*op)) takeWithObjects(*s, *other);
        AddStage(std::move(s), list);
    }
    for (auto& op : problem.objects) {
        if (!op || IsCamera(*op) || !op->isIndependent || op->ignore || used[size_t(op->object)]) continue;
        auto s = std::make_unique<Stage>();
        take(*s, *op);
        if (CrankObj* other = eye(*op)) take(*s, *other);
        AddStage(std::move(s), list);
    }

    // Cameras solved from scratch go first on their own when moving objects share their stage.
    std::vector<const CrankObj*> done;
    for (size_t l = 0; l < list.size(); ++l) {
        // S refers to the stage itself and not to its slot in the list, so the insertions below
        // leave it valid.
        Stage& S = *list[l];
        if (S.refineCameras || S.members.empty()) continue;
        int k = 0, r = 0, n = 0;
        for (const CrankObj* m : S.members) {
            if (IsCamera(*m))
                k += FromScratch(m->seed_mode);
            else
                r += Refined(m->seed_mode), n += FromScratch(m->seed_mode);
        }
        // A split needs a camera solved from scratch (k) and a moving object that is solved too. A
        // refined one (r) brings the warning and still splits; with neither kind (n is 0 as well)
        // the stage stays whole.
        if (k == 0) continue;
        if (r > 0)
            SolverLogPrintf(*this,
                            "*** Some moving objects are being refined, though their cameras are being solved "
                            "from scratch. That's typically an error.");
        else if (n == 0)
            continue;
        // New stages go in where S stood, and l moves along with S. With S at 0 and cameras A and
        // B, the list becomes A, S and then B, A, S with l at 2, so the scan carries on after S.
        const size_t at = l;
        for (CrankObj* m : std::vector<CrankObj*>(S.members)) {
            if (!IsCamera(*m) || !FromScratch(m->seed_mode)) continue;
            bool seen = false;
            for (const CrankObj* d : done) seen = seen || d == m;
            if (seen) continue;
            auto s = std::make_unique<Stage>();
            s->members.push_back(m);
            done.push_back(m);
            // The other eye joins this stage whatever its mode, and done keeps it from getting a
            // second one.
            if (CrankObj* other = eye(*m)) {
                s->members.push_back(other);
                done.push_back(other);
            }
            list.insert(list.begin() + std::ptrdiff_t(at), std::move(s));
            ++l;
        }
        S.refineCameras = 1;
    }

    // A stage runs after the stage of the object its links go to.
    bool settled = false;
    // A stage linked to a later one changes places with it. In S, X, M with S linked to M, the
    // swap gives M, X, S and the scan goes on from S's new place; the next round looks at the
    // stages passed over. Only a round without a swap proves the order.
    for (int round = 0; round < kMaxOrderRounds && !settled; ++round) {
        settled = true;
        for (size_t l = 0; l < list.size(); ++l) {
            const Stage* s = list[l].get();
            size_t at = l;
            for (size_t i = 0; i < s->members.size(); ++i) {
                const int m = LinkMaster(s->members[i]->object);
                if (m < 0) continue;
                const int j = StageOf(m, list);
                // A master in no stage gives -1 and one in the same or an earlier stage is not
                // greater than at, so neither causes a swap.
                if (j > int(at)) {
                    std::swap(list[at], list[size_t(j)]);
                    at = size_t(j);
                    settled = false;
                }
            }
            l = at;
        }
    }
    if (!settled) return false;

    // Refined members run alone before a stage that also solves others from scratch.
    for (size_t l = 0; l < list.size(); ++l) {
        const Stage& S = *list[l];
        if (S.refineCameras) continue;
        bool refined = false, scratch = false;
        for (const CrankObj* m : S.members) {
            refined = refined || Refined(m->seed_mode);
            scratch = scratch || FromScratch(m->seed_mode);
        }
        if (!refined || !scratch) continue;
        auto s = std::make_unique<Stage>();
        for (CrankObj* m : S.members)
            if (Refined(m->seed_mode)) s->members.push_back(m);
        // S keeps its refined members, so they run alone first and then again with the rest. The
        // extra step of l passes over S, which would otherwise be met again and split without end.
        list.insert(list.begin() + std::ptrdiff_t(l), std::move(s));
        ++l;
    }
    return true;
}

// The first stage that fails ends the run, and an empty list counts as success.
bool Cranker::RunStages(StageList& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        const Stage& s = *list[i];
        if (list.size() > 1) {
            std::string text;
            for (const CrankObj* m : s.members) text += " " + m->name;
            if (s.refineCameras) text += "--- cameras being refined";
            SolverLogPrintf(*this, "Performing stage %d: %s", int(i + 1), text.c_str());
        }
        if (!RunStage(*list[i])) return false;
        if (StopRequested() && i + 1 < list.size()) SolverLogPrintf(*this, "*** Won't process any additional stages.");
    }
    return true;
}

// Narrows the whole problem to one stage through the ignore, seed_mode and lens_mode fields,
// solves it and puts the fields back. The original_ fields hold a single copy, so calls cannot be
// nested, and no path may return before the restore.
bool Cranker::RunStage(Stage& s) {
    for (auto& L : problem.lenses)
        if (L) {
            L->original_lens_mode = L->lens_mode;
            L->lens_mode = LensMode::Known;
        }
    for (auto& o : problem.objects)
        if (o) {
            o->original_ignore = o->ignore;
            o->original_seed_mode = o->seed_mode;
            o->ignore = 1;
            o->seed_mode = SolveMode::Disabled;
        }
    for (CrankObj* m : s.members) {
        m->ignore = m->original_ignore;
        if (m->ignore) continue;
        if (IsCamera(*m)) {
            if (!s.refineCameras) {
                m->seed_mode = m->original_seed_mode;
            } else {
                // A from-scratch mode would start the camera anew, so for this stage the refine
                // mode that fits its tripod flag takes its place.
                m->did_prerefine = 1;
                m->seed_mode = m->tripod ? SolveMode::RefineTripod : SolveMode::Refine;
            }
            if (m->lens) m->lens->lens_mode = m->lens->original_lens_mode;
        } else {
            m->seed_mode = m->original_seed_mode;
            // A moving object frees the lens only when its camera's own mode is Disabled. That is
            // read from original_seed_mode, because seed_mode is Disabled by now for every object
            // not yet reached or outside the stage.
            const CrankObj* cam = m->lens ? m->lens->camObj : nullptr;
            if (cam && cam->original_seed_mode == SolveMode::Disabled) m->lens->lens_mode = m->lens->original_lens_mode;
        }
    }
    // An independent object's camera was solved in its own stage: its lens stays as solved.
    if (!s.members.empty() && !IsCamera(*s.members[0]) && s.members[0]->isIndependent)
        for (CrankObj* m : s.members) {
            CrankLens* L = m->lens;
            // Here too the saved flag is the one to read, since ignore is 1 on every object
            // outside the stage.
            if (L && L->lens_mode != LensMode::Known && L->camObj && !L->camObj->original_ignore)
                L->lens_mode = LensMode::Known;
        }
    // The seam, when set, runs in place of CreateInitialSolution; a zero from either fails the
    // stage, but only after the restore.
    const int result = initialSolutionSeam ? initialSolutionSeam(*this) : CreateInitialSolution();
    for (auto& L : problem.lenses)
        if (L) L->lens_mode = L->original_lens_mode;
    for (auto& o : problem.objects)
        if (o) {
            o->ignore = o->original_ignore;
            o->seed_mode = o->original_seed_mode;
        }
    return result != 0;
}

// Logs the plan only when there are at least two stages, numbered from 1 as in RunStages.
void Cranker::LogStages(const StageList& list) {
    if (list.size() < 2) return;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string text;
        for (const CrankObj* m : list[i]->members) text += " " + m->name;
        if (list[i]->refineCameras) text += "--- cameras being refined here";
        SolverLogPrintf(*this, "Stage %d:%s", int(i + 1), text.c_str());
    }
}

// Gives 1 when RunStages succeeds, else 0. The optional ordered tells the two failures apart:
// false for a loop, true for a stage that failed.
int Cranker::SolveInStages(bool* ordered) {
    StageList list;
    const bool built = BuildStages(list);
    if (ordered) *ordered = built;
    if (!built) {
        SolverLogPrintf(*this, "*** There's a loop in the Indirectly objects, must stop.");
        RequestStop();
        return 0;
    }
    return RunStages(list) ? 1 : 0;
}
