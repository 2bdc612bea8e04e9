#include "solver/bundleterms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// A camera on 4 frames with three trackers, laid out, its normal equations zeroed.
struct Terms {
    Context k;
    CrankLens* lens;
    CrankObj* cam;
    Terms() {
        lens = &AddLens(*k, 4, LensMode::Zoom);
        cam = &AddObject(*k, *lens);
        cam->wld_scale = 2.0;
        for (int t = 0; t < 3; ++t) AddTracker(*cam, 0, 3);
        OrbitPoses(*cam, 10.0);
        ScatterPoints(*cam, 2.0, 5);
        k->problem.enable_constraints = 1;
    }
    void Lay() {
        BundleLayout(*k);
        ZeroBundle(k->normal, k->control);
    }
    double U(int f, int i, int j) {
        const DMatrix& m = k->normal.blkU[cam->blkOf[f]];
        return m.data[(cam->blkOff[f] + i) * m.cols + cam->blkOff[f] + j];
    }
    double E(int f, int i) { return k->normal.blkE[cam->blkOf[f]].data[cam->blkOff[f] + i]; }
};

// Building form against the summing form: the right-hand side a term adds is J^T w r, which is
// minus half the derivative of the summed w r^2 by the unknown.
void ExpectSummingMatchesBuilding(const std::function<double()>& sum, double rhs,
                                  const std::function<void(double)>& move, const char* what) {
    const double h = 1e-6;
    move(h);
    const double up = sum();
    move(-2 * h);
    const double down = sum();
    move(h);
    EXPECT_NEAR(rhs, -0.5 * (up - down) / (2 * h), 1e-6) << what;
}

TEST(BundleTerms, SoftLocksPullTowardsTheirTargetsAndHardOnesAddNothing) {
    Terms t;
    LockPath(*t.cam, 0x07, 3.0);
    t.cam->Rca.assign(4, DMat31());
    for (DMat31& a : t.cam->Rca) a.Zero();
    t.cam->pathIsLocked.assign(4, 0x0f);  // x, y, z and angle 0
    t.cam->pathZap.assign(4, 0);
    t.cam->pathZap[2] = 0x01;  // x of frame 2 is hard
    t.cam->weightMultiplier = 0.5;
    for (auto& w : t.cam->lockWeight) w.assign(4, 3.0);
    t.cam->rotateLock[1].data[0] = 0.2;
    t.cam->pathLock[1].data[1] += 4.0;
    t.Lay();
    AddLockTerms(t.k->problem, t.k->normal, nullptr, nullptr);
    const double w = std::pow(0.5 * 3.0, 2);
    EXPECT_DOUBLE_EQ(t.U(1, 3, 3), w);
    EXPECT_DOUBLE_EQ(t.E(1, 4), 4.0 / 2.0 * w);  // (target - current) / wld_scale
    EXPECT_DOUBLE_EQ(t.U(1, 0, 0), w);
    EXPECT_DOUBLE_EQ(t.E(1, 0), 0.2 * w);
    EXPECT_DOUBLE_EQ(t.U(1, 1, 1), 0.0);  // angle 1 not locked
    EXPECT_DOUBLE_EQ(t.U(2, 3, 3), 0.0);  // hard
    EXPECT_DOUBLE_EQ(t.U(2, 4, 4), w);
    // The summing form carries the same terms.
    double err = 0.0, wt = 0.0;
    AddLockTerms(t.k->problem, t.k->normal, &err, &wt);
    EXPECT_DOUBLE_EQ(wt, w * (4 * 4 - 1));
    EXPECT_DOUBLE_EQ(err, w * (4.0 / 2.0) * (4.0 / 2.0) + w * 0.2 * 0.2);
    ExpectSummingMatchesBuilding(
        [&] {
            double e = 0.0, v = 0.0;
            AddLockTerms(t.k->problem, t.k->normal, &e, &v);
            return e;
        },
        t.E(1, 4), [&](double d) { t.cam->Pc[1].data[1] += d * t.cam->wld_scale; }, "path lock");
}

// Hard-locked axes get 1 on their frame block's diagonal: rotation bit 8 << i at column i,
// position bit 1 << i at 3 + i (none for a tripod), rotation 2 of a roll-locked object at each
// valid frame, the zoom column where a field-of-view lock has weight 0; nothing else changes.
TEST(BundleTerms, HardLockDiagonalHoldsOnlyTheHardAxes) {
    Terms t;
    CrankObj& obj = AddObject(*t.k, *t.lens, ObjKind::ObjectInWorld, true);
    for (int i = 0; i < 2; ++i) AddTracker(obj, 0, 3);
    OrbitPoses(obj, 12.0);
    ScatterPoints(obj, 2.0, 9);
    t.cam->pathZap = {0x09, 0x00, 0x3f, 0x24};
    obj.pathZap = {0x00, 0x0f, 0x00, 0x00};
    obj.rollIsLocked = 1;
    t.lens->lensLock = {0.0, 1.2, 1.2, 1.3};
    t.lens->lensWeight = {0.0, 0.0, 2.0, 0.0};
    t.Lay();
    // Frame 1 of the camera is laid out but no longer valid: its bits are not read.
    t.cam->camValid[1] = 0;
    t.cam->pathZap[1] = 0x3f;
    std::vector<std::vector<double>> want(t.k->normal.nblk);
    for (int b = 0; b < t.k->normal.nblk; ++b) want[b].assign(size_t(t.k->normal.blkU[b].count), 0.0);
    const auto one = [&](int b, int col) { want[b][size_t(col) * t.k->normal.blkU[b].cols + col] += 1.0; };
    for (int col : {0, 3}) one(t.cam->blkOf[0], t.cam->blkOff[0] + col);
    for (int col = 0; col < 6; ++col) one(t.cam->blkOf[2], t.cam->blkOff[2] + col);
    for (int col : {2, 5}) one(t.cam->blkOf[3], t.cam->blkOff[3] + col);
    one(obj.blkOf[1], obj.blkOff[1]);
    for (int f = 0; f < 4; ++f) one(obj.blkOf[f], obj.blkOff[f] + 2);
    for (int f : {1, 3}) one(t.lens->zoomBlk[f], t.lens->zoomOff[f]);
    AddHardLockDiagonal(t.k->problem, t.k->normal);
    for (int b = 0; b < t.k->normal.nblk; ++b)
        for (int64_t i = 0; i < t.k->normal.blkU[b].count; ++i)
            EXPECT_EQ(t.k->normal.blkU[b].data[i], want[b][size_t(i)]) << "block " << b << " element " << i;
}

TEST(BundleTerms, FocalLockAndDistanceLockTerms) {
    Terms t;
    t.lens->lensLock = {0.0, 1.5, 1.5, 0.0};
    t.lens->lensWeight = {0.0, 2.0, 0.0, 0.0};
    t.lens->gscl = 1.25;
    t.cam->valueDistance.assign(4, 30.0);
    t.cam->weightDistance.assign(4, 0.0);
    t.cam->weightDistance[3] = 2.0;
    t.Lay();
    AddLockTerms(t.k->problem, t.k->normal, nullptr, nullptr);
    const int b = t.lens->zoomBlk[1], z = t.lens->zoomOff[1];
    const DMatrix& U = t.k->normal.blkU[b];
    EXPECT_DOUBLE_EQ(U.data[z * U.cols + z], 4.0);
    EXPECT_DOUBLE_EQ(t.k->normal.blkE[b].data[z], (1.5 / 1.25 - 1.0) * 4.0);
    // Weight 0 adds nothing (the partials zero the rows instead).
    const DMatrix& U2 = t.k->normal.blkU[t.lens->zoomBlk[2]];
    EXPECT_DOUBLE_EQ(U2.data[z * U2.cols + z], 0.0);
    AddDistanceLockTerms(t.k->problem, t.k->normal, nullptr, nullptr);
    const double* P = t.cam->Pc[3].data;
    const double p[3] = {P[0] / 2.0, P[1] / 2.0, P[2] / 2.0};
    const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), r = (30.0 / 2.0 - d) * 0.5;
    EXPECT_NEAR(t.U(3, 3, 5), 4.0 * p[0] * p[2], 1e-12);
    EXPECT_NEAR(t.E(3, 4), 4.0 * r * p[1], 1e-12);
    double err = 0.0, wt = 0.0;
    AddDistanceLockTerms(t.k->problem, t.k->normal, &err, &wt);
    EXPECT_DOUBLE_EQ(wt, 4.0);
    EXPECT_NEAR(err, r * r * 4.0, 1e-12);
}

TEST(BundleTerms, TrackerPriorsInBothForms) {
    Terms t;
    TrackerEntry& cons = *t.cam->trackers[0];
    cons.consMask = 0x5;  // x and z
    cons.cons = cons.pos;
    cons.cons.data[0] += 1.0;
    TrackerEntry& far = *t.cam->trackers[1];
    far.isFar = 1;
    for (int k = 0; k < 3; ++k) far.pos.data[k] = 0.7 * (k + 1);
    TrackerEntry& linked = *t.cam->trackers[2];
    linked.link = &cons;
    linked.link_o = t.cam->object;
    linked.consMask = 0x2;  // y follows the linked tracker
    t.Lay();
    AddPriorTerms(t.k->problem, t.k->normal, -1, nullptr, nullptr);
    Cranker& c = *t.k;
    auto sum = [&] {
        double e = 0.0, w = 0.0;
        AddPriorTerms(c.problem, c.normal, t.cam->object, &e, &w);
        return e;
    };
    for (TrackerEntry* tr : {&cons, &linked})
        for (int q = 0; q < 3; ++q)
            ExpectSummingMatchesBuilding(
                sum, c.normal.vecG.data[tr->pCol + q], [&](double d) { tr->pos.data[q] += d * t.cam->wld_scale; },
                "tracker prior");
    double e = 0.0, w = 0.0;
    AddPriorTerms(c.problem, c.normal, t.cam->object, &e, &w);
    EXPECT_DOUBLE_EQ(w, 2 + 1 + 1);
    // The linked pair couples the two trackers' columns below the diagonal.
    const int lo = std::min(cons.pCol, linked.pCol), hi = std::max(cons.pCol, linked.pCol);
    EXPECT_NE(c.normal.matS.data[(hi + 1) * c.normal.tBcol + lo + 1], 0.0);
    EXPECT_EQ(c.normal.matS.data[(lo + 1) * c.normal.tBcol + hi + 1], 0.0);
    // A coordinate no term reached is 1 on the diagonal.
    EXPECT_EQ(c.normal.matS.data[linked.pCol * c.normal.tBcol + linked.pCol], 1.0);
    // The far term pulls |pos| / wld_scale towards 1 along q itself, with half the residual.
    double q[3], n = 0.0;
    for (int k = 0; k < 3; ++k) q[k] = far.pos.data[k] / 2.0, n += q[k] * q[k];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.normal.vecG.data[far.pCol + k], q[k] * (1.0 - std::sqrt(n)) * 0.5, 1e-12);
}

TEST(BundleTerms, NailAndPathDistance) {
    Terms t;
    t.cam->hwire_frame = -2;
    t.cam->hwire_nail = 2 | 4;
    t.cam->camValid[0] = 0;
    t.cam->anyCamValid = 3;
    // Set by hand: nothing in the solve sets the path-distance frames yet.
    t.cam->hwire_pathf1 = 1;
    t.cam->hwire_pathf2 = 3;
    t.cam->hwire_d = 5.0;
    t.Lay();
    AddPriorTerms(t.k->problem, t.k->normal, -1, nullptr, nullptr);
    EXPECT_EQ(t.cam->hwire_frame, 1);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(t.U(1, i, i), 1.0) << i;
    const double* a = t.cam->Pc[1].data;
    const double* b = t.cam->Pc[3].data;
    const double dl[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double l = std::sqrt(dl[0] * dl[0] + dl[1] * dl[1] + dl[2] * dl[2]);
    const double om2 = 4 * 0.25, r = (5.0 - l) / 2.0;
    EXPECT_NEAR(t.U(3, 3, 4), om2 * dl[0] * dl[1] / (l * l), 1e-12);
    EXPECT_NEAR(t.E(3, 5), om2 * r * dl[2] / l, 1e-12);
    double e = 0.0, w = 0.0;
    AddPriorTerms(t.k->problem, t.k->normal, t.cam->object, &e, &w);
    EXPECT_NEAR(e, r * r * om2 + 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(w, om2);
}

}  // namespace

namespace {

TEST(BundleTerms, LocksWithoutWeightArraysAddNothing) {
    Terms t;
    t.cam->pathLock = t.cam->Pc;
    t.cam->pathIsLocked.assign(4, 0x07);
    t.cam->pathZap.assign(4, 0);
    t.Lay();
    AddLockTerms(t.k->problem, t.k->normal, nullptr, nullptr);
    EXPECT_EQ(t.U(1, 3, 3), 0.0);
    double e = 0.0, w = 0.0;
    AddLockTerms(t.k->problem, t.k->normal, &e, &w);
    EXPECT_EQ(w, 0.0);
}

}  // namespace

namespace {

TEST(BundleTerms, GenericAddersFillTheLowerTriangleAndMarkTrackerPairs) {
    Terms t;
    t.lens->find_quadratic = t.lens->find_cubic = t.lens->find_quartic = 1;  // three L columns
    t.Lay();
    Cranker& c = *t.k;
    c.normal.reduce_block = 3;
    CutChoBlocks(c.normal);
    const int a = t.cam->trackers[2]->pCol, b = t.cam->trackers[0]->pCol, L = c.normal.colL;
    const double Ja[3] = {1, 2, 3}, Jb[3] = {-1, 0, 1}, Jl[3] = {0.5, 0.5, 0.5};
    const int cols[3] = {a, b, L};
    const double* J[3] = {Ja, Jb, Jl};
    AddColumnTerms(c.normal, 3, cols, J, 2.0);
    const int64_t n = c.normal.tBcol;
    EXPECT_EQ(c.normal.matS.data[(a + 2) * n + b], Ja[2] * Jb[0]);  // (max, min): row of the later column
    EXPECT_EQ(c.normal.matS.data[b * n + a + 2], 0.0);
    EXPECT_EQ(c.normal.matS.data[(L + 1) * n + a], Jl[1] * Ja[0]);
    EXPECT_EQ(c.normal.vecG.data[a + 1], 2.0 * Ja[1]);
    EXPECT_EQ(c.normal.vecG.data[L], 2.0 * Jl[0]);
    // Only the tracker pair is marked; the L column is never.
    int marked = 0;
    for (uint8_t f : c.normal.choFlag) marked += f == 2;
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(c.normal.choFlag[size_t(a / 3) * c.normal.choNBlk + b / 3], 2);
}

}  // namespace
