// The cylinder search (one result at 0, 1 and 8 workers, its failures) and the "Cylinder"
// kind: re-anchoring, rows against differences, texts, the extent and the mesh.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "constraints/advcnsdescription.h"
#include "constraints/cylinderfit.h"
#include "mesh/meshaccess.h"
#include "scene/advcnsaccess.h"
#include "tests/constraints/kindfixture.h"

namespace {

using kindfixture::ExpectVec;

// Points at radius r about the line through c along z, at uneven angles and heights.
std::vector<Vec3> OnCylinder(const Vec3& c, double r, const double (*ah)[2], int n) {
    std::vector<Vec3> v;
    for (int i = 0; i < n; ++i)
        v.push_back(Vec3{c.x + r * std::cos(ah[i][0]), c.y + r * std::sin(ah[i][0]), c.z + ah[i][1]});
    return v;
}

constexpr double kAngles[7][2] = {{0.0, 0.0}, {1.1, 2.0}, {2.3, -1.5}, {3.0, 3.7}, {4.1, 1.2}, {5.2, -0.4}, {0.6, 4.4}};

Xform34 PoseOf(const Vec3& t, const Vec3& a) {
    Xform34 x;
    PoseFromAngles(x, t, a);
    return x;
}

TEST(CylinderFit, FindsTheCylinderAtAnyWorkerCount) {
    const std::vector<Vec3> pts = OnCylinder(Vec3{1, 2, 0}, 3.0, kAngles, 7);
    CylinderSeed serial;
    ASSERT_EQ(CylinderFitPositions(pts, serial, nullptr), 1);
    const Xform34 R = PoseOf(Vec3{}, Vec3{serial.v[3], serial.v[4], serial.v[5]});
    EXPECT_NEAR(serial.v[6], 3.0, 1e-5);
    EXPECT_NEAR(std::abs(R.GetRow(2).z), 1.0, 1e-6);
    // The axis point at the height of the first position, the frame's x towards the axis.
    EXPECT_NEAR(serial.v[2], pts[0].z, 1e-4);
    ExpectVec(R.GetRow(0), {-1, 0, 0}, "x from the first position", 1e-5);
    // Servers are never stopped, so they live on.
    static ParallelServer* const servers[] = {new ParallelServer(1), new ParallelServer(8)};
    for (ParallelServer* server : servers) {
        const int workers = server->Workers();
        CylinderSeed parallel;
        ASSERT_EQ(CylinderFitPositions(pts, parallel, server), 1);
        for (int j = 0; j < 9; ++j) EXPECT_EQ(parallel.v[j], serial.v[j]) << workers << " workers, value " << j;
    }
}

TEST(CylinderFit, SphereSpiralRunsFromPoleToPole) {
    std::vector<Vec3> d;
    SphereSpiralDirections(5, d);
    ASSERT_EQ(d.size(), 5u);
    const double z[5] = {1.0, 0.5, 0.0, -0.5, -1.0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d[i].z, z[i]) << i;
        EXPECT_NEAR(std::sqrt(Vec3::Dot(d[i], d[i])), 1.0, 1e-15) << i;
    }
    // On the equator: the golden angle twice.
    EXPECT_NEAR(d[2].x, 0.08742572471695988, 1e-15);
    EXPECT_NEAR(d[2].y, -0.9961710408648278, 1e-15);
    SphereSpiralDirections(3, d);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[1].x, -0.7373688780783197, 1e-15);
    EXPECT_NEAR(d[1].y, 0.6754902942615238, 1e-15);
    SphereSpiralDirections(1, d);
    ASSERT_EQ(d.size(), 1u);
    ExpectVec(d[0], {0, 0, 1}, "one direction");
    SphereSpiralDirections(0, d);
    EXPECT_TRUE(d.empty());
}

TEST(CylinderFit, SeedsAndFailures) {
    CylinderFitContext c;
    c.positions = OnCylinder(Vec3{}, 1.0, kAngles, 6);
    ASSERT_TRUE(c.SetBounds());
    c.MakeSeeds(nullptr);
    ASSERT_EQ(c.seeds.size(), 1000u);
    ExpectVec(Vec3{c.seeds[0].v[3], c.seeds[0].v[4], c.seeds[0].v[5]}, {0, 0, 1}, "direction 0");
    EXPECT_NEAR(c.seeds[990].v[5], 0.0, 1e-15);  // direction 99 on the equator
    // A trial axis through the first position scores the worst.
    CylSearcher s(c);
    s.SetAxis(Vec3{0, 0, 1});
    for (int j = 0; j < 3; ++j) s.x[j] = (&c.positions[0].x)[j];
    s.x[3] = s.x[4] = 0.0;
    s.x[5] = 1.0;
    EXPECT_EQ(s.Score(nullptr), kNoCylinderScore);
    CylinderSeed out;
    EXPECT_EQ(CylinderFitPositions(std::vector<Vec3>(6, Vec3{1, 2, 3}), out, nullptr), 0);  // coincident
    EXPECT_EQ(CylinderFitPositions({}, out, nullptr), 0);
}

struct CylinderKind : kindfixture::KindTest {
    int Cylinder(const std::vector<Vec3>& pts) {
        const int c = Cns("Cylinder", {});
        for (const Vec3& p : pts) Member(c, p);
        return c;
    }
    MeshAccess meshes{scene};
};

TEST_F(CylinderKind, FitsReanchorsAndRows) {
    // Radius 2 about the z axis, the first member at (2, 0, 5).
    double ah[7][2];
    for (int i = 0; i < 7; ++i) ah[i][0] = kAngles[i][0], ah[i][1] = kAngles[i][1] + 5.0;
    const std::vector<Vec3> pts = OnCylinder(Vec3{}, 2.0, ah, 7);
    const int c = Cylinder(pts);
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    Sums(t);  // re-anchors on the first member
    ExpectVec(t.shape[0], {0, 0, 5}, "origin", 1e-5);
    const Xform34 R = PoseOf(t.shape[0], t.shape[1]);
    EXPECT_NEAR(std::abs(R.GetRow(2).z), 1.0, 1e-6);
    ExpectVec(R.GetRow(0), {-1, 0, 0}, "x towards the axis", 1e-6);
    EXPECT_NEAR(t.shape[2].x, 2.0, 1e-5);
    // Exactly on the surface: every row zero.
    t.shape[0] = Vec3{0, 0, 5};
    t.shape[1] = Vec3{};
    AnglesFromPose(t.shape[1], Xform34::RotationZ(std::acos(-1.0)));
    t.shape[2] = Vec3{2, 0, 0};
    EXPECT_NEAR(Sums(t).first, 0.0, 1e-24);
    EXPECT_LT(std::strtod(Text(t).c_str(), nullptr), 1e-12);
    // Off the surface, scaled, pegged, frozen.
    block->wld_scale = 2.0;
    t.shape[2] = Vec3{2.1, 0.05, 0.0};
    t.shape[0] = Vec3{0.1, -0.1, 5.2};
    ExpectRowsAreDerivatives(t, "cylinder");
    block->trackers[2]->pegMask = 7;
    ExpectRowsAreDerivatives(t, "pegged");
    t.frozen = 1;
    ExpectRowsAreDerivatives(t, "frozen");
    // The first member lost: the next becomes the reference.
    block->trackers[0]->valid = 0;
    t.frozen = 0;
    Sums(t);
    const Xform34 R2 = PoseOf(t.shape[0], t.shape[1]);
    const Vec3 towards = Vec3::Sub(Vec3{0.1, -0.1, pts[1].z}, pts[1]);
    EXPECT_NEAR(R2.GetRow(0).x * towards.y - R2.GetRow(0).y * towards.x, 0.0, 1e-9);
    (void)c;
}

TEST_F(CylinderKind, TooFewMembersAndCoincidentOnes) {
    Cylinder(OnCylinder(Vec3{}, 2.0, kAngles, 5));
    EXPECT_EQ(Trace().Setup(0), 0);
    block->trackers.clear();
    scene.AdvCnsDelete(0);
    Cylinder(std::vector<Vec3>(6, Vec3{1, 1, 1}));
    CnsTrace& t = Trace();
    EXPECT_EQ(t.Setup(0), 0);  // no radius-0 cylinder enters the solve
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 0);
}

TEST_F(CylinderKind, ExtentMeshAndTexts) {
    const std::vector<Vec3> pts = {{-2, 0, 3}, {2, 0, 9}, {0, 2, 5}, {0, -2, 5}, {1.2, 1.6, 6}, {-1.6, 1.2, 4}};
    const int c = Cylinder(pts);
    scene.AdvCnsSetName(c, "Can");
    scene.AdvCnsSetGenerateMesh(c, 1);
    CnsTrace& t = Trace();
    t.active = 1;
    t.shape[0] = Vec3{0, 0, 5};
    t.shape[1] = Vec3{};
    t.shape[2] = Vec3{2, 0, 0};
    WriteBackTraces(*block, *phase, Xform34{});
    Vec3 v;
    ExpectVec(scene.AdvCnsGetVec(c, 3, v), {-2, 4, 0}, "extent");
    EXPECT_EQ(scene.AdvCnsShapeKind(c), 8);
    const int m = scene.AdvCnsMesh(c);
    ASSERT_GE(m, 0);
    StrBuf s;
    meshes.GetName(m, s);
    EXPECT_STREQ(s.CStr(), "CanCylinder");
    meshes.GetPrimitiveName(m, s);
    EXPECT_STREQ(s.CStr(), "Cylinder");
    EXPECT_EQ(meshes.VertexCount(m), 423);
    ExpectVec(meshes.GetScale(m), {4, 4, 6}, "scale");
    const Xform34 x = meshes.GetXform(m);
    ExpectVec(x.Translation(), {0, 0, 3}, "moved to the lowest member");
    // The limit on the axis, and the tracker's text from the stored shape.
    SetPos(*block->trackers[0], Vec3{0, 0, 7});
    SetPos(*block->trackers[1], Vec3{3, 0, 7});
    for (size_t k = 2; k < 6; ++k) block->trackers[k]->valid = 0;
    EXPECT_EQ(Text(t), "1.581 wcu");  // sqrt((4 + 1) / 2)
    phase->SetSolution(block->trackers[1]->tracker, Vec3{0, 3, 1}, 1);
    s.Clear();
    AdvCnsDescriptionFor("Cylinder")->TrackerResidualText(scene, c, block->trackers[1]->tracker, s);
    EXPECT_STREQ(s.CStr(), "1 wcu");
    // Without usable members the extent keeps its starts.
    for (auto& e : block->trackers) e->valid = 0;
    WriteBackTraces(*block, *phase, Xform34{});
    ExpectVec(scene.AdvCnsGetVec(c, 3, v), {1e30, -1e30, 0}, "no members");
    StrBuf tip;
    AdvCnsDescriptionFor("Cylinder")->TrackersTooltip(tip);
    EXPECT_EQ(std::string(tip.CStr()).back(), 'd');  // no full stop
}

}  // namespace
