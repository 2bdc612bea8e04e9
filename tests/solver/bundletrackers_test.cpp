#include "solver/bundletrackers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "solver/blockedreduction.h"
#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/bundlestep.h"
#include "solver/runcontrol.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// A camera on `frames` frames orbiting `points` points, each seen on `span` consecutive frames
// (staggered along the shot), through a fixed lens whose focal length and quadratic term are
// solved (two L columns). Frame 0's pose and the last frame's position are held hard.
struct Shot {
    Context k;
    CrankObj* cam = nullptr;
    Shot(int frames, int points, int span, ParallelServer* server) : k(server) {
        CrankLens& lens = AddLens(*k, frames, LensMode::Fixed);
        lens.gscl = 1.5;
        lens.find_quadratic = 1;
        cam = &AddObject(*k, lens);
        cam->wld_scale = 10.0;
        for (int t = 0; t < points; ++t) {
            const int first = points > 1 ? t * (frames - span) / (points - 1) : 0;
            AddTracker(*cam, first, first + span - 1);
        }
        OrbitPoses(*cam, 10.0);
        ScatterPoints(*cam, 2.0, 5);
        ProjectSamples(*k, *cam, 0.0, 8);
        LockPath(*cam, 0x3f, 0.0);
        cam->pathZap.assign(frames, 0);
        cam->pathZap[0] = 0x3f;
        cam->pathZap[frames - 1] = 0x07;
        k->problem.enable_constraints = 1;
        k->options.nominal_blocksize = 0;
        k->options.maxIterations = 100;
        Perturb(*cam, 0.02, 4);
    }
    std::vector<double> Params() {
        std::vector<double> v;
        for (auto& t : cam->trackers) v.insert(v.end(), t->pos.data, t->pos.data + 3);
        for (int f = 0; f < cam->nframe; ++f) {
            v.insert(v.end(), cam->Pc[f].data, cam->Pc[f].data + 3);
            v.insert(v.end(), cam->Rc[f].data, cam->Rc[f].data + 9);
        }
        v.push_back(k->problem.lenses[0]->gscl);
        v.push_back(k->problem.lenses[0]->lens.quadratic);
        return v;
    }
};

// Largest difference relative to the largest value.
double RelativeGap(const std::vector<double>& a, const std::vector<double>& b) {
    double gap = 0.0, size = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        gap = std::max(gap, std::fabs(a[i] - b[i]));
        size = std::max(size, std::fabs(a[i]));
    }
    return gap / size;
}

struct Problem {
    int frames, points, span;
    bool trackersCheaper;
};
// Many points on a short shot, where the frame blocks' system is the smaller one; and a longer
// shot with fewer points, where the points' system is.
const Problem kProblems[] = {{10, 60, 10, true}, {24, 16, 24, false}};

TEST(BundleTrackers, BothEliminationsGiveTheSameStepAndAdjustmentAndTheCheaperIsChosen) {
    for (const Problem& p : kProblems)
        for (int workers : {0, 2}) {
            SCOPED_TRACE(testing::Message() << p.frames << " frames, " << workers << " workers");
            ParallelServer* server = workers ? &Server(workers) : nullptr;
            // One damped step from the same start: the whole update.
            std::vector<double> update[2];
            for (int way : {1, 2}) {
                Shot s(p.frames, p.points, p.span, server);
                BundleLayout(*s.k);
                if (way == 1) {
                    const EliminationCost e = EstimateEliminationCost(s.k->normal);
                    EXPECT_EQ(e.trackers < e.frames, p.trackersCheaper) << e.trackers << " " << e.frames;
                }
                s.k->options.elimination = way;
                s.k->damping.stepFraction = 1.0;
                s.k->damping.lmLambda = 1e-3;
                ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
                std::vector<double>& u = update[way - 1];
                u.assign(s.k->normal.matY.data, s.k->normal.matY.data + s.k->normal.tBcol);
                for (int i = 0; i < s.k->normal.nblk; ++i)
                    u.insert(u.end(), s.k->normal.blkX[i].data, s.k->normal.blkX[i].data + s.k->normal.blkX[i].rows);
            }
            EXPECT_LT(RelativeGap(update[0], update[1]), 1e-9);
            // Whole adjustments: the same solution and iterations; by cost, the cheaper way.
            std::vector<double> result[3];
            int iterations[3];
            for (int way : {0, 1, 2}) {
                Shot s(p.frames, p.points, p.span, server);
                s.k->options.elimination = way;
                ASSERT_TRUE(BundleAdjust(*s.k).Succeeded());
                result[way] = s.Params();
                iterations[way] = s.k->report.bundle_iterations;
            }
            EXPECT_GT(iterations[1], 2);
            EXPECT_EQ(iterations[1], iterations[2]);
            EXPECT_LT(RelativeGap(result[1], result[2]), 1e-9);
            EXPECT_EQ(iterations[0], iterations[1]);
            // The workers' sums are not added in a fixed order, so only the serial runs repeat
            // their bits; the two ways round differently, so each did run.
            if (workers == 0) {
                EXPECT_EQ(result[0], result[p.trackersCheaper ? 2 : 1]);
                EXPECT_NE(result[1], result[2]);
            }
        }
}

TEST(BundleTrackers, TheTrackersEliminationGivesTheSameBitsOnAnyNumberOfWorkers) {
    // A serial step leaves its normal system in place; solving it again on workers, whose
    // bands of rows take the points in order, must give the step's bits.
    Shot s(10, 60, 10, nullptr);
    BundleLayout(*s.k);
    s.k->options.elimination = 2;
    s.k->damping.stepFraction = 1.0;
    s.k->damping.lmLambda = 1e-3;
    ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
    NormalSystem& normal = s.k->normal;
    auto update = [&] {
        std::vector<double> u(normal.matY.data, normal.matY.data + normal.tBcol);
        for (int i = 0; i < normal.nblk; ++i)
            u.insert(u.end(), normal.blkX[i].data, normal.blkX[i].data + normal.blkX[i].rows);
        return u;
    };
    const std::vector<double> step = update();
    const std::vector<uint8_t> coupled = CoupledPoints(normal);
    for (int workers : {0, 3, 8}) {
        RunControl control;
        control.server = workers ? &Server(workers) : nullptr;
        control.workers = workers;
        std::fill(normal.matY.data, normal.matY.data + normal.tBcol, 0.0);
        ASSERT_EQ(SolveEliminatingTrackers(normal, coupled, control), 0);
        EXPECT_EQ(update(), step) << workers << " workers";
    }
}

// Without workers the blocked factorisation skips the tracker block pairs that no frame block
// couples, as it does after the blocked reduction: on a long shot most of them.
TEST(BundleTrackers, SerialBlockedFactorisationSkipsUncoupledPairsAndSolvesAsTheDenseOne) {
    std::vector<double> result[2];
    int iterations[2];
    for (int blocking : {24, 0}) {
        Shot s(100, 150, 15, nullptr);
        s.k->options.elimination = 1;
        s.k->options.nominal_blocksize = blocking;
        BundleLayout(*s.k);
        ASSERT_EQ(s.k->normal.reduce_block, blocking);
        s.k->damping.stepFraction = 1.0;
        s.k->damping.lmLambda = 1e-3;
        s.k->problem.SaveLenses();
        ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
        if (blocking) {
            const int t = s.k->normal.choNBlk - 1;
            int empty = 0, coupled = 0;
            for (int a = 0; a < t; ++a)
                for (int b = 0; b <= a; ++b) {
                    const bool spanned = a - b <= 3;
                    (s.k->normal.choFlag[size_t(a) * s.k->normal.choNBlk + b] == 0 ? empty : coupled) += 1;
                    if (spanned) {
                        EXPECT_NE(s.k->normal.choFlag[size_t(a) * s.k->normal.choNBlk + b], 0) << a << " " << b;
                    }
                }
            EXPECT_GT(empty, coupled);
        }
        s.k->problem.RestoreLenses();
        ASSERT_TRUE(BundleAdjust(*s.k).Succeeded());
        result[blocking ? 0 : 1] = s.Params();
        iterations[blocking ? 0 : 1] = s.k->report.bundle_iterations;
    }
    EXPECT_EQ(iterations[0], iterations[1]);
    EXPECT_LT(RelativeGap(result[0], result[1]), 1e-9);
}

// Two points held at a distance from each other stay in the reduced system with the frame
// blocks; the others are eliminated, and the step is the frame blocks' one.
TEST(BundleTrackers, PointsCoupledByATermAreSolvedWithTheFrameBlocks) {
    std::vector<double> update[2];
    for (int way : {1, 2}) {
        Shot s(10, 60, 10, nullptr);
        TrackerEntry& a = *s.cam->trackers[7];
        TrackerEntry& b = *s.cam->trackers[41];
        a.link = &b;
        a.link_o = s.cam->object;
        double d = 0.0;
        for (int k = 0; k < 3; ++k) d += (a.pos.data[k] - b.pos.data[k]) * (a.pos.data[k] - b.pos.data[k]);
        a.link_d = 1.1 * std::sqrt(d);
        BundleLayout(*s.k);
        s.k->options.elimination = way;
        s.k->damping.stepFraction = 1.0;
        s.k->damping.lmLambda = 1e-3;
        ASSERT_EQ(BundleStep(*s.k), StepCode::Applied);
        if (way == 2) {
            std::vector<uint8_t> expected(60, 0);
            expected[a.pCol / 3] = expected[b.pCol / 3] = 1;
            EXPECT_EQ(CoupledPoints(s.k->normal), expected);
            std::vector<uint8_t> coupled;
            EXPECT_TRUE(EliminateTrackers(s.k->normal, s.k->options, s.k->latch_SVD, &coupled));
            EXPECT_EQ(coupled, expected);
        }
        std::vector<double>& u = update[way - 1];
        u.assign(s.k->normal.matY.data, s.k->normal.matY.data + s.k->normal.tBcol);
        for (int i = 0; i < s.k->normal.nblk; ++i)
            u.insert(u.end(), s.k->normal.blkX[i].data, s.k->normal.blkX[i].data + s.k->normal.blkX[i].rows);
    }
    EXPECT_NE(update[0], update[1]);
    EXPECT_LT(RelativeGap(update[0], update[1]), 1e-9);
}

// Where the steps eliminate the points, matS keeps only the points' blocks, the pairs that
// terms couple and the L rows: the same steps and adjustment as the dense matrix, bit for bit
// without workers, and the same when a step turns to the frame blocks after all (the compact
// matrix remade dense, or banded with the term's pair stored).
TEST(BundleTrackers, CompactReducedMatrixGivesTheDenseStepsAndAdjustment) {
    // Links between points that share frames and, on the longer shot, that do not.
    auto make = [](ParallelServer* server, int storage, int blocking, int frames = 10, int points = 60, int span = 10) {
        auto s = std::make_unique<Shot>(frames, points, span, server);
        for (auto [i, j] : {std::pair{7, 41}, std::pair{20, 22}, std::pair{55, 3}}) {
            TrackerEntry& a = *s->cam->trackers[size_t(i)];
            TrackerEntry& b = *s->cam->trackers[size_t(j)];
            a.link = &b;
            a.link_o = s->cam->object;
            double d = 0.0;
            for (int k = 0; k < 3; ++k) d += (a.pos.data[k] - b.pos.data[k]) * (a.pos.data[k] - b.pos.data[k]);
            a.link_d = 1.1 * std::sqrt(d);
        }
        s->k->options.reduced_storage = storage;
        s->k->options.nominal_blocksize = blocking;
        return s;
    };
    auto update = [](Cranker& c) {
        std::vector<double> u(c.normal.matY.data, c.normal.matY.data + c.normal.tBcol);
        for (int i = 0; i < c.normal.nblk; ++i)
            u.insert(u.end(), c.normal.blkX[i].data, c.normal.blkX[i].data + c.normal.blkX[i].rows);
        return u;
    };
    struct Case {
        int blocking, stepElimination, reference, frames, points, span;
    };
    // The tracker elimination against dense; the frame blocks' one, chosen after the layout,
    // against dense and, on a longer shot whose points see 15 of 100 frames, against banded.
    const Case cases[] = {{0, 2, 1, 10, 60, 10}, {0, 1, 1, 10, 60, 10}, {24, 1, 2, 100, 150, 15}};
    for (const Case& q : cases) {
        SCOPED_TRACE(testing::Message() << "blocking " << q.blocking << " elimination " << q.stepElimination);
        std::vector<double> step[2];
        for (int form : {0, 1}) {
            auto s = make(nullptr, form == 0 ? 3 : q.reference, q.blocking, q.frames, q.points, q.span);
            Cranker& c = *s->k;
            c.options.elimination = 2;
            BundleLayout(c);
            ASSERT_EQ(c.normal.matS.Compact(), form == 0);
            c.options.elimination = q.stepElimination;
            c.damping.stepFraction = 1.0;
            c.damping.lmLambda = 1e-3;
            ASSERT_EQ(BundleStep(c), StepCode::Applied);
            if (form == 0 && q.stepElimination == 2) {
                EXPECT_TRUE(c.normal.matS.Compact());
                EXPECT_EQ(c.normal.matS.CouplingCount(), 3);
                EXPECT_LT(c.normal.matS.StoredCount(), int64_t(c.normal.tBcol) * 12);
                std::vector<uint8_t> expected(size_t(q.points), 0);
                for (int t : {7, 41, 20, 22, 55, 3}) expected[size_t(s->cam->trackers[size_t(t)]->pCol / 3)] = 1;
                EXPECT_EQ(CoupledPoints(c.normal), expected);
            }
            if (form == 0 && q.stepElimination == 1) {
                EXPECT_FALSE(c.normal.matS.Compact());
                EXPECT_EQ(c.normal.matS.Banded(), q.blocking != 0);
            }
            step[form] = update(c);
        }
        EXPECT_EQ(step[0], step[1]);
    }
    // Whole adjustments eliminating the points at each step.
    for (int workers : {0, 2}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        ParallelServer* server = workers ? &Server(workers) : nullptr;
        std::vector<double> result[2];
        int iterations[2];
        for (int form : {0, 1}) {
            auto s = make(server, form == 0 ? 3 : 1, 0);
            s->k->options.elimination = 2;
            ASSERT_TRUE(BundleAdjust(*s->k).Succeeded());
            EXPECT_EQ(s->k->normal.matS.Compact(), form == 0);
            result[form] = s->Params();
            iterations[form] = s->k->report.bundle_iterations;
        }
        EXPECT_GT(iterations[0], 2);
        EXPECT_EQ(iterations[0], iterations[1]);
        if (workers == 0)
            EXPECT_EQ(result[0], result[1]);
        else
            EXPECT_LT(RelativeGap(result[0], result[1]), 1e-9);
    }
}

}  // namespace
