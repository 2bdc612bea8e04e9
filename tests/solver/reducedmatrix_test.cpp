#include "solver/reducedmatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/bundlestep.h"
#include "solver/fastcholesky.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// A camera on 100 frames orbiting 150 points, each seen on 15 consecutive frames, through a
// fixed lens with focal length and quadratic solved; blocks of 24 tracker columns.
struct Shot {
    Context k;
    CrankObj* cam = nullptr;
    Shot(ParallelServer* server, int storage, bool link, int span = 15) : k(server) {
        const int frames = 100, points = 150;
        CrankLens& lens = AddLens(*k, frames, LensMode::Fixed);
        lens.gscl = 1.5;
        lens.find_quadratic = 1;
        cam = &AddObject(*k, lens);
        cam->wld_scale = 10.0;
        for (int t = 0; t < points; ++t) {
            const int first = t * (frames - span) / (points - 1);
            AddTracker(*cam, first, first + span - 1);
        }
        OrbitPoses(*cam, 10.0);
        ScatterPoints(*cam, 2.0, 5);
        ProjectSamples(*k, *cam, 1e-3, 8);
        LockPath(*cam, 0x3f, 0.0);
        cam->pathZap.assign(frames, 0);
        cam->pathZap[0] = 0x3f;
        cam->pathZap[frames - 1] = 0x07;
        if (link) {
            // Points from the two ends of the shot held at a distance: a term couples tracker
            // blocks that no frame block does.
            TrackerEntry& a = *cam->trackers[3];
            TrackerEntry& b = *cam->trackers[140];
            a.link = &b;
            a.link_o = cam->object;
            double d = 0.0;
            for (int q = 0; q < 3; ++q) d += (a.pos.data[q] - b.pos.data[q]) * (a.pos.data[q] - b.pos.data[q]);
            a.link_d = 1.1 * std::sqrt(d);
        }
        k->problem.enable_constraints = 1;
        k->options.nominal_blocksize = 24;
        k->options.maxIterations = 100;
        k->options.reduced_storage = storage;
        Perturb(*cam, 0.02, 4);
        BundleLayout(*k);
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

double RelativeGap(const std::vector<double>& a, const std::vector<double>& b) {
    double gap = 0.0, size = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        gap = std::max(gap, std::fabs(a[i] - b[i]));
        size = std::max(size, std::fabs(a[i]));
    }
    return gap / size;
}

// The banded matS gives the dense one's steps and adjustment: the same bits without workers,
// within 1e-9 and the same iterations on workers; with a term between distant points the band
// grows to hold it, and under either elimination.
TEST(ReducedMatrix, BandedStorageGivesTheDenseStepsAndAdjustment) {
    struct Case {
        int workers;
        bool link;
        int elimination;
    };
    const Case cases[] = {{0, false, 1}, {0, true, 1}, {2, false, 1}, {2, true, 1}, {0, true, 2}};
    for (const Case& q : cases) {
        SCOPED_TRACE(testing::Message() << "workers " << q.workers << " link " << q.link << " elim " << q.elimination);
        ParallelServer* server = q.workers ? &Server(q.workers) : nullptr;
        std::vector<double> step[2], result[2];
        int iterations[2] = {0, 0};
        for (int form : {0, 1}) {
            Shot s(server, form == 0 ? 1 : 2, q.link);
            Cranker& c = *s.k;
            ASSERT_EQ(c.normal.reduce_block, 24);
            ASSERT_EQ(c.normal.matS.Banded(), form == 1);
            c.options.elimination = q.elimination;
            c.damping.stepFraction = 1.0;
            c.damping.lmLambda = 1e-3;
            c.problem.SaveLenses();
            const int64_t before = c.normal.matS.StoredCount();
            ASSERT_EQ(BundleStep(c), StepCode::Applied);
            if (form == 1) {
                const int t = c.normal.choNBlk - 1;
                EXPECT_LT(2 * c.normal.matS.StoredCount(), int64_t(c.normal.tBcol) * c.normal.tBcol);
                // The term's pair is flagged and now stored; the band grew only for it.
                const int a = s.cam->trackers[3]->pCol / 24, b = s.cam->trackers[140]->pCol / 24;
                const int hi = std::max(a, b), lo = std::min(a, b);
                EXPECT_EQ(c.normal.matS.StoresBlock(hi, lo), q.link);
                EXPECT_EQ(c.normal.matS.StoredCount() > before, q.link);
                if (q.link && q.elimination == 1) {
                    EXPECT_NE(c.normal.choFlag[size_t(hi) * c.normal.choNBlk + lo], 0);
                }
                EXPECT_FALSE(c.normal.matS.StoresBlock(t - 1, 0));
            }
            step[form] = s.Params();
            c.problem.RestoreLenses();
            ASSERT_TRUE(BundleAdjust(c).Succeeded());
            result[form] = s.Params();
            iterations[form] = c.report.bundle_iterations;
        }
        EXPECT_NE(step[0], result[0]);
        EXPECT_GT(iterations[0], 2);
        EXPECT_EQ(iterations[0], iterations[1]);
        if (q.workers == 0) {
            EXPECT_EQ(step[0], step[1]);
            EXPECT_EQ(result[0], result[1]);
        } else {
            EXPECT_LT(RelativeGap(step[0], step[1]), 1e-9);
            EXPECT_LT(RelativeGap(result[0], result[1]), 1e-9);
        }
    }
}

// By size, matS is banded where the band holds at most half the dense matrix, dense where the
// points share most frames, and always dense when asked or without blocking.
TEST(ReducedMatrix, StorageIsChosenBySize) {
    struct Case {
        int storage, span, blocking;
        bool banded;
    };
    const Case cases[] = {
        {0, 15, 24, true}, {0, 100, 24, false}, {1, 15, 24, false}, {2, 100, 24, true}, {2, 15, 0, false}};
    for (const Case& q : cases) {
        Shot s(nullptr, q.storage, false, q.span);
        s.k->options.nominal_blocksize = q.blocking;
        BundleLayout(*s.k);
        EXPECT_EQ(s.k->normal.matS.Banded(), q.banded) << q.storage << " " << q.span << " " << q.blocking;
        EXPECT_EQ(s.k->normal.matS.Order(), s.k->normal.tBcol);
    }
}

// Growing the band keeps every stored value in place, reads zero outside it, and starts rows
// at multiples of 16 columns.
TEST(ReducedMatrix, CoverKeepsValuesAndGetReadsZeroOutsideTheBand) {
    // Four tracker blocks of 24 columns (the last of 12), then 2 L columns.
    const std::vector<int> start = {0, 24, 48, 72, 84, 86};
    ReducedMatrix S;
    S.MakeBanded(start, 84, 24, {0, 0, 1, 2});
    EXPECT_TRUE(S.Banded());
    EXPECT_EQ(S.Order(), 86);
    EXPECT_EQ(S.RowFirst(50), 16);  // block 1 starts at 24, rounded down
    EXPECT_EQ(S.RowFirst(80), 48);
    EXPECT_EQ(S.RowFirst(85), 0);
    double* data = S.Storage();
    for (int64_t i = 0; i < S.StoredCount(); ++i) data[i] = 0.0;
    auto value = [](int i, int j) { return 1.0 + i * 100.0 + j; };
    std::vector<std::pair<int, int>> set;
    for (int i = 0; i < 86; ++i)
        for (int j = S.RowFirst(i); j <= i; ++j) {
            S.At(i, j) = value(i, j);
            set.push_back({i, j});
        }
    S.At(10, 84) = -1.0;  // a tracker row's L coupling
    EXPECT_EQ(S.Get(80, 40), 0.0);
    S.Cover(75, 80, 5);
    EXPECT_EQ(S.RowFirst(80), 0);
    EXPECT_EQ(S.RowFirst(50), 16);
    for (const auto& [i, j] : set) ASSERT_EQ(S.Get(i, j), value(i, j)) << i << " " << j;
    EXPECT_EQ(S.Get(80, 40), 0.0);
    EXPECT_EQ(S.Get(10, 84), -1.0);
    // The rectangle views and the row bases address the same elements.
    const DMatView r = S.Rect(73, 30, 2, 3);
    EXPECT_EQ(r.At(1, 2), 0.0);
    EXPECT_EQ(r.At(0, 0), 0.0);
    const DMatView l = S.LRows(84);
    EXPECT_EQ(l.At(1, 60), value(85, 60));
    int64_t stride = 0;
    const double* base = S.RowBase(30, stride);
    EXPECT_EQ(base[31 * stride + 20], value(31, 20));
    S.ScaleDiagonal(2.0);
    EXPECT_EQ(S.Get(40, 40), 2.0 * value(40, 40));
    EXPECT_EQ(S.Get(40, 39), value(40, 39));
}

}  // namespace
