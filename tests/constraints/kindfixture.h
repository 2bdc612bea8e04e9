/*
 * Gives constraint tests a scene, a pass-through phase and a cranker whose problem holds one block
 * for the camera. Tests add constraints with Cns or Member, which keep the block's trackers and
 * the constraint's members in step, and then call Trace. That rebuilds the block's traces, so it
 * comes after the members are in place, expects a single constraint, and ends any reference from
 * an earlier call. Once the trace has a shape, Sums and Text read its error, and the row check
 * moves each column in turn to compare slopes.
 */
#pragma once
// A camera block with the installed kinds, members with solve records, and the check that a
// trace's assembled rows are the derivatives of its error: the right-hand side equals minus
// half the gradient of the weighted squares, taken by central differences through the member
// positions and the trace's own ApplyStep.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "constraints/constraintsinstall.h"
#include "numerics/dmatrix.h"
#include "phases/passthruphase.h"
#include "scene/constraintservices.h"
#include "scene/quai.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "tests/support/trackerscene.h"

namespace kindfixture {

struct KindTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        previous = SetConstraintServices(nullptr);
        InstallConstraintServices();
        scene.SceneRecord().SetAttr116(1.0);
        scene.SetSolveWeight(cam, 1.0);
        phase = NewPassThruPhase(&scene);
        cranker = std::make_unique<Cranker>(phase.get(), nullptr);
        auto b = std::make_unique<CrankObj>();
        b->object = cam;
        b->active = 1;
        // The problem takes ownership below; this plain pointer is good for as long as cranker
        // keeps the block.
        block = b.get();
        cranker->problem.objects.push_back(std::move(b));
    }
    void TearDown() override {
        SetConstraintServices(previous);
        TrackerSceneTest::TearDown();
    }
    static void SetPos(TrackerEntry& e, const Vec3& p) {
        e.pos.data[0] = p.x;
        e.pos.data[1] = p.y;
        e.pos.data[2] = p.z;
    }
    // The returned reference survives later calls, because a growing vector moves its pointers and
    // not the entries; clearing block->trackers ends it.
    TrackerEntry& Member(int c, const Vec3& p, bool far = false) {
        const int t = NewTracker(cam);
        auto e = std::make_unique<TrackerEntry>();
        e->tracker = t;
        e->valid = 1;
        e->isFar = far ? 1 : 0;
        e->live_cnt = 5;
        SetPos(*e, p);
        block->trackers.push_back(std::move(e));
        scene.AdvCnsAddTracker(c, scene.Trackers().GetUid(t));
        return *block->trackers.back();
    }
    int Cns(const char* kind, std::initializer_list<Vec3> members, bool far = false) {
        const int c = scene.NewAdvCnsNode(cam);
        scene.AdvCnsSetKind(c, kind);
        for (const Vec3& p : members) Member(c, p, far);
        return c;
    }
    CnsTrace& Trace() {
        DeleteTraces(*block);
        CreateTraces(*block, *phase);
        EXPECT_EQ(block->traceCount(), 1);
        return *block->traces[0];
    }
    std::pair<double, double> Sums(CnsTrace& t) {
        double s = 0.0, w = 0.0;
        t.AddResiduals(cranker->normal, &s, &w);
        return {s, w};
    }
    std::string Text(CnsTrace& t) {
        StrBuf s;
        t.ResidualText(s);
        return s.CStr();
    }

    // Members at columns 3k (none when pegged), the trace's after them; the assembled
    // right-hand side against the differenced error.
    void ExpectRowsAreDerivatives(CnsTrace& t, const char* what) {
        const double s = block->wld_scale;
        int n = 0;
        // Every tracker gets three columns, pegged ones too, so that column g always belongs to
        // tracker g / 3.
        for (auto& e : block->trackers) {
            e->pCol = n;
            n += 3;
        }
        // tBcol is the next free column: AllocColumns takes the trace's columns from there and
        // moves it on, after which it is the total.
        cranker->normal.tBcol = n;
        t.AllocColumns(cranker->normal);
        n = cranker->normal.tBcol;
        cranker->normal.colL = 0;
        cranker->normal.matS.Resize(n, n);
        cranker->normal.matS.Zero();
        cranker->normal.vecG.Free();
        cranker->normal.vecG.Alloc(n, 1);
        cranker->normal.vecG.Zero();
        t.AddResiduals(cranker->normal, nullptr, nullptr);
        const double h = 1e-6;
        // When asked for sums, AddResiduals must leave vecG alone: the right-hand side is read
        // only after all these calls.
        auto error = [&]() { return Sums(t).first; };
        std::vector<double> want(size_t(n), 0.0);
        for (int col = 0; col < n; ++col) {
            double f[2];
            for (int side = 0; side < 2; ++side) {
                const double d = side == 0 ? h : -h;
                if (col < t.firstColumn || t.firstColumn < 0) {
                    TrackerEntry& e = *block->trackers[size_t(col / 3)];
                    const double keep = e.pos.data[col % 3];
                    // A far member's step turns its direction, whatever its length.
                    const double* q = e.pos.data;
                    e.pos.data[col % 3] += d * (e.isFar ? std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) : s);
                    f[side] = error();
                    e.pos.data[col % 3] = keep;
                } else {
                    // The shape is saved and restored, not stepped back, because a step that
                    // normalises a direction is not undone by its opposite.
                    t.SaveShape();
                    DMatrix step;
                    step.Alloc(n, 1);
                    step.Zero();
                    step.data[col] = d;
                    t.ApplyStep(step);
                    f[side] = error();
                    t.RestoreShape();
                }
            }
            // For a single square (x - 3)^2 at x = 1 the slope is -4 and the wanted value 2, which
            // points towards the minimum.
            want[size_t(col)] = -0.5 * (f[0] - f[1]) / (2 * h);
        }
        for (int g = 0; g < n; g += 3) {
            const bool member = g < t.firstColumn || t.firstColumn < 0;
            const TrackerEntry* e = member ? block->trackers[size_t(g / 3)].get() : nullptr;
            double got[3] = {cranker->normal.vecG.data[g], cranker->normal.vecG.data[g + 1],
                             cranker->normal.vecG.data[g + 2]};
            // Directions (far members, shape vectors the step normalises) keep their length: only
            // the part across them is a derivative.
            const double* p = nullptr;
            if (e && e->isFar) p = e->pos.data;
            const int sg = member ? -1 : (g - t.firstColumn) / 3;
            const int k = t.shapeKind;
            double v[3];
            if (!member && ((sg == 0 && k >= 2 && k <= 4) || (k == 9 && sg <= 1))) {
                v[0] = t.shape[sg].x;
                v[1] = t.shape[sg].y;
                v[2] = t.shape[sg].z;
                p = v;
            }
            if (p) {
                // Takes away the part of got along p. With p = (0, 0, 2) and got = (1, 2, 6), gp
                // is 12 / 4 = 3 and (1, 2, 0) remains.
                const double pp = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
                const double gp = (got[0] * p[0] + got[1] * p[1] + got[2] * p[2]) / pp;
                for (int j = 0; j < 3; ++j) got[j] -= gp * p[j];
            }
            for (int j = 0; j < 3; ++j) {
                // A pegged member must get nothing from the rows, although moving it does change
                // the error.
                const double w = e && e->pegMask ? 0.0 : want[size_t(g + j)];
                // The tolerance is absolute for small values and relative for large ones: 1e-4 at
                // a wanted 99.
                EXPECT_NEAR(got[j], w, 1e-6 * (1.0 + std::abs(w))) << what << " column " << g + j;
            }
        }
    }

    ConstraintServices* previous = nullptr;
    std::unique_ptr<Phase> phase;
    // Declared after phase so that it is destroyed first, while the phase it was given still
    // exists.
    std::unique_ptr<Cranker> cranker;
    CrankObj* block = nullptr;
};

inline void ExpectVec(const Vec3& got, const Vec3& want, const char* what, double tol = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

}  // namespace kindfixture
