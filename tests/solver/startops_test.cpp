#include <gtest/gtest.h>

#include <cmath>

#include "solver/pointalign.h"
#include "solver/startops.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

DynArray<Vec3> Cloud() {
    DynArray<Vec3> a;
    const double p[6][3] = {{1, 2, 3}, {-2, 0.5, 1}, {0, -1, 4}, {3, 3, -1}, {-1, -2, -2}, {0.5, 4, 0}};
    for (const auto& q : p) a.Push(Vec3{q[0], q[1], q[2]});
    return a;
}

TEST(AlignPointSets, RecoversATurnAScaleAndAShift) {
    const DynArray<Vec3> src = Cloud();
    // b = 2 Rz(90) a + (5, -3, 1) as row vectors: (x, y) -> (-y, x).
    DynArray<Vec3> dst;
    for (int i = 0; i < src.Count(); ++i) {
        const Vec3& a = *src.At(i);
        dst.Push(Vec3{-2 * a.y + 5, 2 * a.x - 3, 2 * a.z + 1});
    }
    for (bool withScale : {true, false}) {
        SCOPED_TRACE(withScale);
        DynArray<Vec3> s = src, t = dst;
        Vec3 ca, cb;
        Xform34 R;
        double scale = 0.0;
        ASSERT_TRUE(AlignPointSets(s, t, ca, R, withScale ? &scale : nullptr, cb));
        const double want[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(R.R[i][j], want[i][j], 1e-14);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(R.T[k], 0.0);
        if (withScale) {
            EXPECT_NEAR(scale, 2.0, 1e-14);
            // Every point maps onto its target.
            for (int i = 0; i < src.Count(); ++i) {
                const Vec3 p = Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(*src.At(i), ca)), scale), cb);
                EXPECT_NEAR(p.x, dst.At(i)->x, 1e-13);
                EXPECT_NEAR(p.y, dst.At(i)->y, 1e-13);
                EXPECT_NEAR(p.z, dst.At(i)->z, 1e-13);
            }
        } else {
            EXPECT_EQ(scale, 0.0) << "no scale written";
            // The source is only centred.
            EXPECT_EQ(s.At(0)->x, src.At(0)->x - ca.x);
        }
        EXPECT_NEAR(ca.x, 1.5 / 6, 1e-15);
        EXPECT_NEAR(cb.x, -2 * ca.y + 5, 1e-14);
    }
}

TEST(AlignPointSets, IdenticalListsAndCoincidingPoints) {
    DynArray<Vec3> s = Cloud(), t = Cloud();
    Vec3 ca, cb;
    Xform34 R;
    double scale = 0.0;
    ASSERT_TRUE(AlignPointSets(s, t, ca, R, &scale, cb));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(R.R[i][j], i == j ? 1.0 : 0.0, 1e-15);
    EXPECT_NEAR(scale, 1.0, 1e-15);
    // Three locks solved onto one point: no spread to scale or turn.
    DynArray<Vec3> same, target = Cloud();
    for (int i = 0; i < 3; ++i) same.Push(Vec3{1, 1, 1});
    EXPECT_FALSE(AlignPointSets(same, target, ca, R, &scale, cb));
    same.Free();
    for (int i = 0; i < 3; ++i) same.Push(Vec3{1, 1, 1});
    target = Cloud();
    EXPECT_FALSE(AlignPointSets(same, target, ca, R, nullptr, cb));
}

// A camera at frame 0 with trackers in front of it.
struct StartScene {
    Context ctx;
    CrankObj* o = nullptr;

    StartScene() {
        CrankLens& lens = AddLens(*ctx, 2);
        lens.gscl = 1.5;
        o = &AddObject(*ctx, lens);
        for (int i = 0; i < 8; ++i) AddTracker(*o, 0, 1);
        OrbitPoses(*o, 12.0);
        ScatterPoints(*o, 3.0, 4u);
        o->trackers[7]->valid = 0;
    }
    // The frame's camera point of every tracker.
    std::vector<double> View(int f) const {
        std::vector<double> out;
        for (auto& t : o->trackers) {
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = t->pos.data[k] - o->Pc[f].data[k];
            for (int i = 0; i < 3; ++i) {
                const double* R = o->Rc[f].data + 3 * i;
                out.push_back(R[0] * d[0] + R[1] * d[1] + R[2] * d[2]);
            }
        }
        return out;
    }
};

TEST(StartOps, ReorientLeavesTheViewAndTurnsTheAxes) {
    StartScene s;
    const std::vector<double> before = s.View(1);
    const DMat31 invalid = s.o->trackers[7]->pos;
    const DMat31 p0 = s.o->trackers[0]->pos;
    const DMat31 c0 = s.o->Pc[1];
    ReorientStart(s.ctx->problem, 0, 1);
    const std::vector<double> after = s.View(1);
    for (size_t i = 0; i + 3 < after.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->trackers[7]->pos.data[k], invalid.data[k]);
    // A quarter turn about X taking (x, y, z) to (x, -z, y), points and camera alike: the old
    // up axis (y) becomes the new depth axis (z).
    const DMat31& p = s.o->trackers[0]->pos;
    const DMat31& c = s.o->Pc[1];
    EXPECT_NEAR(p.data[0], p0.data[0], 1e-15);
    EXPECT_NEAR(p.data[1], -p0.data[2], 1e-15);
    EXPECT_NEAR(p.data[2], p0.data[1], 1e-15);
    EXPECT_NEAR(c.data[0], c0.data[0], 1e-15);
    EXPECT_NEAR(c.data[1], -c0.data[2], 1e-15);
    EXPECT_NEAR(c.data[2], c0.data[1], 1e-15);
}

TEST(StartOps, SquaringUpASignedPermutationMovesTheCameraToTheOrigin) {
    StartScene s;
    // Already axis-aligned: looking down -Y, up +Z.
    const double S[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    std::copy(S, S + 9, s.o->Rc[0].data);
    const std::vector<double> before = s.View(0);
    const DMat31 invalid = s.o->trackers[7]->pos;
    SquareStartOrientation(s.ctx->problem, 0, 0);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s.o->Rc[0].data[k], S[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->Pc[0].data[k], 0.0);
    const std::vector<double> after = s.View(0);
    for (size_t i = 0; i + 3 < after.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->trackers[7]->pos.data[k], invalid.data[k]);
    // A turned rotation snaps to its nearest signed permutation.
    const double T[9] = {0.9, 0.3, -0.3, -0.3, 0.2, -0.93, -0.3, 0.93, 0.2};
    std::copy(T, T + 9, s.o->Rc[1].data);
    SquareStartOrientation(s.ctx->problem, 0, 1);
    const double want[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s.o->Rc[1].data[k], want[k]);
}

TEST(StartOps, SnapRefinesThePoseBeforeSquaringItUp) {
    StartScene s;
    ProjectSamples(*s.ctx, *s.o, 0.0, 1u);
    const std::vector<double> truth = s.View(0);
    // Frame 0 looks down -Z from (0, 0, 12); start it off that spot.
    s.o->Pc[0].data[0] += 0.3;
    s.o->Pc[0].data[1] -= 0.2;
    s.o->Pc[0].data[2] += 0.4;
    ASSERT_EQ(SnapStartOrientation(s.ctx->problem, s.ctx->workspace, 0, 0), 1);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s.o->Rc[0].data[k], k % 4 == 0 ? 1.0 : 0.0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->Pc[0].data[k], 0.0);
    // The trackers as the refined pose saw them, which is the view the samples were made from.
    const std::vector<double> after = s.View(0);
    for (size_t i = 0; i + 3 < after.size(); ++i) EXPECT_NEAR(after[i], truth[i], 1e-5) << i;

    // A frame with nothing to refine on is left as it was, unsquared.
    for (auto& t : s.o->trackers) t->observations[1].weight = 0.0f;
    const DMat33 turned = s.o->Rc[1];
    const DMat31 at = s.o->Pc[1];
    EXPECT_EQ(SnapStartOrientation(s.ctx->problem, s.ctx->workspace, 0, 1), 0);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s.o->Rc[1].data[k], turned.data[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.o->Pc[1].data[k], at.data[k]);
}

}  // namespace
