#pragma once
// A synthetic shot whose first trackers sit on a known shape, with constraint rows over them,
// solved the way a run does it: blocks built through a pass-through phase (traces made with
// them), constraints validated, the stages run, the solution stored (shapes and texts written
// back). Results are compared in the solver's own frame after one similarity fit of every
// solved tracker onto the truth: the members' positions directly, the shapes by how far the
// true member points sit from the solved shape (the trace's own error, in world sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"
#include "constraints/constraintsinstall.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "scene/quai.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "solver/pointalign.h"
#include "solver/setupchecks.h"
#include "solver/tripodseed.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace cnssolve {

// A firm constraint: its rows outweigh the tracks of its members (a member's offset of one
// world size costs about as much as 1/100 world size of reprojection at every frame).
constexpr double kWeight = 100.0;

struct Outcome {
    bool solved = false;
    double memberError = 0.0;       // worst solved member against its truth, world sizes
    double shapeError = 0.0;        // RMS of the true members' error against the solved shapes
    double offsets = 0.0;           // RMS of the solved members' error against their shapes
    double placeholderError = 0.0;  // worst stored placeholder against its corner, world sizes
    std::string log;
};

struct CnsSolveTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        previous = SetConstraintServices(nullptr);
        InstallConstraintServices();
        placeholders.clear();
    }
    void TearDown() override {
        SetConstraintServices(previous);
        ObjectSceneTest::TearDown();
    }

    // The shot with `placed` points first (their trackers are 0, 1, ... of the truth).
    void Build(synthscene::Spec spec, std::vector<Vec3> placed) {
        this->placed = int(placed.size());
        spec.placed = std::move(placed);
        truth = synthscene::Build(scene, spec);
        worldSize = spec.worldSize;
        cam = truth.camera;
        scene.SetSolveWeight(cam, 1.0);
        // A tracked member carries a key where its track starts (a member without keys is a
        // placeholder).
        scene.SuspendUndo();
        for (int k = 0; k < this->placed; ++k) {
            const int t = Tracker(k);
            double xy[2], fom = 0.0;
            scene.GetTrackAtFrame(t, truth.tracks[size_t(k)].first, xy, &fom, 1);
            scene.SetKey(t, truth.tracks[size_t(k)].first, xy, 1);
        }
        scene.ResumeUndo();
        if (spec.motion == synthscene::Motion::Tripod) scene.SetSolveMode(cam, SolveMode::Tripod);
    }
    int Tracker(int k) const { return truth.tracks[size_t(k)].tracker; }
    // A tracker never tracked, standing for a hidden point; its member code (below zero).
    int Placeholder(const Vec3& at) {
        scene.SuspendUndo();
        int t = -1;
        scene.Create(t, cam);
        scene.SetEnabledFrom(t, 0, 1);
        scene.SetWeightKey(t, 0, 1.0);
        scene.ResumeUndo();
        placeholders.push_back({t, at});
        return -int(placeholders.size());
    }
    int MemberTracker(int code) const { return code >= 0 ? Tracker(code) : placeholders[size_t(-code - 1)].tracker; }
    // A constraint over members (placed points by index, placeholders by code), children by
    // constraint index.
    int Cns(const char* kind, const std::vector<int>& members, std::initializer_list<int> children = {}) {
        scene.SuspendUndo();
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        scene.AdvCnsSetWeight(c, kWeight);
        for (int k : members) scene.AdvCnsAddTracker(c, scene.Trackers().GetUid(MemberTracker(k)));
        for (int ch : children) scene.AdvCnsAddChild(c, scene.AdvCnsId(ch), -1);
        scene.ResumeUndo();
        return c;
    }

    static ParallelServer& Serial() {
        static ParallelServer* server = new ParallelServer(0);
        return *server;
    }

    // One run over the scene; constraints on or off for the whole solve. Without `validate` the
    // stages run even over constraints a run would refuse.
    Outcome Solve(bool constrained, bool validate = true) {
        scene.SetConstrain(constrained ? 1 : 0);
        scene.SceneRecord().SetAttr115(constrained ? 1 : 0);
        scene.SceneRecord().SetAttr116(1.0);
        scene.solveStopRequest.store(0);
        phase = std::make_unique<PassThruPhase>(&scene);
        c = std::make_unique<Cranker>(phase.get(), &scene.solveStopRequest, &Serial());
        c->report.app = &scene;
        Outcome out;
        StrBuf messages;
        for (int b = 0; b < c->problem.nobject(); ++b) {
            CrankObj* o = c->problem.objects[size_t(b)].get();
            if (!o) continue;
            if (o->seed_mode == SolveMode::Tripod) {
                MakeAllTrackersFar(c->problem, c->phase, b);
                AddGapFillers(c->problem, c->options, c->report, b);
            }
            if (!ValidateConstraints(c->problem, *phase, b, messages) && validate) {
                out.log = messages.CStr();
                return out;
            }
        }
        out.solved = ReportSetupProblems(*c, c->CheckSetup()) && c->SolveInStages();
        phase->OnSolveFinished(2);
        c->StoreSolution();
        for (const auto& l : c->report.logLines) out.log += l + "\n";
        if (!out.solved) return out;
        CrankObj& o = Block();
        if (!constrained) {
            // The kinds' own fits over the free solution measure how far it is from the shapes.
            CreateTraces(o, *phase);
            ActivateConstraints(c->problem, 0);
        }
        Fit();
        for (int k = 0; k < int(truth.tracks.size()); ++k) {
            const TrackerEntry* e = o.FindTracker(Tracker(k));
            if (!e || !e->valid) continue;
            const Vec3 t = truth.tracks[size_t(k)].point;
            const Vec3 p = ToTruth(*e);
            const double d = Vec3::Sub(p, t).Length() / (truth.tracks[size_t(k)].far ? 1.0 : worldSize);
            if (k < placedCount()) out.memberError = std::max(out.memberError, d);
        }
        Xform34 D;
        c->DefaultFrame(cam, D);
        const Xform34 back = D.Inverse();
        for (const auto& h : placeholders) {
            Vec3 p;
            scene.GetSolvedPos(p, h.tracker);
            p = back.MapPoint(p);
            const Vec3 q = Vec3::Add(Vec3::Scale(fitRotation.MapDir(Vec3::Sub(p, fitFrom)), fitScale), fitTo);
            out.placeholderError = std::max(out.placeholderError, Vec3::Sub(q, h.truth).Length() / worldSize);
        }
        out.offsets = TraceRms(o);
        // The true points in the solver's frame against the solved shapes.
        std::vector<DMat31> keep;
        for (auto& e : o.trackers) keep.push_back(e->pos);
        for (int k = 0; k < placedCount(); ++k)
            if (TrackerEntry* e = o.FindTracker(Tracker(k))) FromTruth(*e, truth.tracks[size_t(k)].point);
        out.shapeError = TraceRms(o);
        for (size_t k = 0; k < keep.size(); ++k) o.trackers[k]->pos = keep[k];
        return out;
    }

    CrankObj& Block() { return *c->problem.objects[size_t(cam)]; }
    int placedCount() const { return placed; }

    double TraceRms(CrankObj& o) {
        double s = 0.0, w = 0.0;
        for (auto& t : o.traces)
            if (t->active) t->AddResiduals(c->normal, &s, &w);
        return w > 0.0 ? std::sqrt(s / w) : 0.0;
    }

    // Solver frame to truth: p -> s R (p - a) + b for points, R d for far directions.
    void Fit() {
        DynArray<Vec3> a, b;
        CrankObj& o = Block();
        Xform34 D;
        c->DefaultFrame(cam, D);
        for (const auto& t : truth.tracks) {
            const TrackerEntry* e = o.FindTracker(t.tracker);
            if (!e || !e->valid || t.far || e->isFar) continue;
            const Vec3 p{e->pos.data[0], e->pos.data[1], e->pos.data[2]};
            // The stored solution is the solver's in the camera's default frame.
            Vec3 stored;
            scene.GetSolvedPos(stored, t.tracker);
            EXPECT_LE(Vec3::Sub(stored, D.MapPoint(p)).Length(), 1e-9 * worldSize);
            a.Push(p);
            b.Push(t.point);
        }
        fitScale = 1.0;
        if (a.Count() >= 3) {
            ASSERT_TRUE(AlignPointSets(a, b, fitFrom, fitRotation, &fitScale, fitTo));
            return;
        }
        // Far points only (a tripod): the rotation between the directions.
        for (const auto& t : truth.tracks) {
            const TrackerEntry* e = o.FindTracker(t.tracker);
            if (!e || !e->valid) continue;
            a.Push(Vec3::Unit(Vec3{e->pos.data[0], e->pos.data[1], e->pos.data[2]}));
            b.Push(t.point);
        }
        double unused = 1.0;
        Vec3 ca, cb;
        ASSERT_TRUE(AlignPointSets(a, b, ca, fitRotation, &unused, cb));
        fitFrom = fitTo = Vec3{};
    }
    Vec3 ToTruth(const TrackerEntry& e) const {
        const Vec3 p{e.pos.data[0], e.pos.data[1], e.pos.data[2]};
        if (e.isFar) return fitRotation.MapDir(Vec3::Unit(p));
        return Vec3::Add(Vec3::Scale(fitRotation.MapDir(Vec3::Sub(p, fitFrom)), fitScale), fitTo);
    }
    void FromTruth(TrackerEntry& e, const Vec3& t) const {
        const Xform34 back = fitRotation.Inverse();
        Vec3 p = e.isFar ? back.MapDir(t)
                         : Vec3::Add(back.MapDir(Vec3::Scale(Vec3::Sub(t, fitTo), 1.0 / fitScale)), fitFrom);
        if (e.isFar) {
            const double n = std::sqrt(e.pos.data[0] * e.pos.data[0] + e.pos.data[1] * e.pos.data[1] +
                                       e.pos.data[2] * e.pos.data[2]);
            p = Vec3::Scale(p, n);
        }
        e.pos.data[0] = p.x;
        e.pos.data[1] = p.y;
        e.pos.data[2] = p.z;
    }

    struct Hidden {
        int tracker;
        Vec3 truth;
    };
    std::vector<Hidden> placeholders;
    ConstraintServices* previous = nullptr;
    synthscene::Truth truth;
    int cam = -1;
    int placed = 0;
    double worldSize = 10.0;
    std::unique_ptr<PassThruPhase> phase;
    std::unique_ptr<Cranker> c;
    Vec3 fitFrom, fitTo;
    Xform34 fitRotation;
    double fitScale = 1.0;
};

}  // namespace cnssolve
