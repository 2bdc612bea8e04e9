// Constraint rows as a damaged or hostile file leaves them go through description, validation,
// traces, rows, write-back and clean-up without faults (the suite runs under the sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "constraints/advcnsdescription.h"
#include "constraints/constraintsinstall.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/constraints/hostilerows.h"
#include "tests/support/trackerscene.h"

namespace {

struct HostileCns : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // The services in place are detached and remembered before the kinds under test are
        // installed; TearDown puts them back, so that later tests do not run on this fixture's.
        previous = SetConstraintServices(nullptr);
        InstallConstraintServices();
        scene.SceneRecord().SetAttr116(1.0);
        scene.SetSolveWeight(cam, 1.0);
    }
    void TearDown() override {
        SetConstraintServices(previous);
        TrackerSceneTest::TearDown();
    }
    int Cns(const char* kind) {
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        return c;
    }
    ConstraintServices* previous = nullptr;
};

TEST_F(HostileCns, DamagedRowsDescribeValidateSolveAndClean) {
    std::vector<int> members;
    for (int k = 0; k < 3; ++k) members.push_back(NewTracker(cam));
    const hostilerows::Rows rows = hostilerows::Make(scene, cam, members);
    const int self = rows.self, a = rows.a, bogus = rows.bogus, nanWeight = rows.nanWeight, textVec = rows.textVec;

    EXPECT_EQ(scene.AdvCnsHasCycle(-1), 1);
    StrBuf text, all;
    // Rows 0 to 20 are visited one by one, which covers the self-child, the two-cycle and the head
    // of the chain; after that every 997th row samples the 10,000 points, up to row 9,990.
    for (int c = 0; c < scene.AdvCnsCount(); c += c < 20 ? 1 : 997) {
        StrBuf kind;
        scene.AdvCnsGetKind(c, kind);
        const AdvCnsDescription* d = AdvCnsDescriptionFor(kind.CStr());
        // A row whose kind has no description still goes through, with the one for Straighten.
        if (!d) d = AdvCnsDescriptionFor("Straighten");
        d->Describe(scene, c, text);
        d->ValidateOnScene(scene, c, all);
    }
    // SameSpacing, Parallel and Perpendicular need two children and have one each here.
    EXPECT_NE(std::string(all.CStr()).find(": Should be 2 or more child constraints. "), std::string::npos);

    std::unique_ptr<Phase> phase(NewPassThruPhase(&scene));
    Cranker cranker(phase.get(), nullptr);
    auto block = std::make_unique<CrankObj>();
    block->object = cam;
    block->active = 1;
    for (int t = 0; t < scene.Count(tables::kTrackers); ++t) {
        auto e = std::make_unique<TrackerEntry>();
        e->tracker = t;
        e->valid = 1;
        e->live_cnt = 3;
        // The points (t, t * t) lie on a parabola, so no three of them are on one line.
        e->pos.data[0] = t;
        e->pos.data[1] = t * t;
        e->pos.data[2] = 1.0;
        block->trackers.push_back(std::move(e));
    }
    // The reference stays good after the move below: ownership passes on, the object stays where
    // it is.
    CrankObj& o = *block;
    cranker.problem.objects.push_back(std::move(block));
    CreateTraces(o, *phase);
    // An unknown kind and a NaN weight get no trace at all, while the rows in cycles below get one
    // that must stay inactive.
    EXPECT_EQ(FindTrace(o, bogus), nullptr);
    EXPECT_EQ(FindTrace(o, nanWeight), nullptr);
    ActivateConstraints(cranker.problem, 1);
    EXPECT_EQ(FindTrace(o, self)->active, 0);
    EXPECT_EQ(FindTrace(o, a)->active, 0);
    cranker.normal.tBcol = 0;
    AllocConstraintColumns(cranker.problem, cranker.normal);
    double s = 0.0, w = 0.0;
    AddConstraintResiduals(cranker.problem, cranker.normal, &s, &w);
    EXPECT_TRUE(std::isfinite(s));
    StrBuf messages;
    ValidateConstraints(cranker.problem, *phase, 0, messages);
    WriteBackTraces(o, *phase, Xform34::Scaling(1.0));
    WriteTraceTexts(o, *phase);
    Vec3 v;
    EXPECT_TRUE(std::isfinite(scene.AdvCnsGetVec(textVec, 0, v).x));
    DeleteTraces(o);
    scene.AdvCnsResetShapes();
    scene.AdvCnsDeleteForObject(scene.Objects().GetUid(cam));
    // Deleting by the object's id has to empty both the constraint table and the object's own list
    // of ids.
    EXPECT_EQ(scene.AdvCnsCount(), 0);
    EXPECT_EQ(scene.ObjAdvCnsCount(cam), 0);
}

}  // namespace
