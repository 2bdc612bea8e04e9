// The unit primitives: counts, parameters, chosen vertices and faces, and rebuilding.
#include "constraints/shapemeshes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/meshaccess.h"
#include "scene/shotreads.h"
#include "tests/support/trackerscene.h"

namespace {

struct ShapeMeshes : trackerscene::TrackerSceneTest {
    MeshAccess& Meshes() { return ma; }
    MeshAccess ma{scene};
};

void ExpectVertex(MeshAccess& ma, int m, int i, const Vec3& p, double u, double v, const char* what) {
    const Vec3 q = ma.GetVertex(m, i);
    EXPECT_NEAR(q.x, p.x, 1e-15) << what;
    EXPECT_NEAR(q.y, p.y, 1e-15) << what;
    EXPECT_NEAR(q.z, p.z, 1e-15) << what;
    double uv[2];
    ma.GetTexCoord(m, i, uv);
    EXPECT_NEAR(uv[0], u, 1e-15) << what;
    EXPECT_NEAR(uv[1], v, 1e-15) << what;
}

TEST_F(ShapeMeshes, CountsAndParametersOfEachPrimitive) {
    struct Row {
        int code;
        Vec3 params;
        int vertices, faces;
    };
    const Row rows[] = {
        {0, {8, 4, 6}, 286, 416},   {2, {12, 12, 0}, 169, 288},  {3, {24, 12, 0}, 323, 528}, {4, {24, 12, 0}, 423, 624},
        {5, {24, 12, 0}, 373, 576}, {11, {24, 12, 0}, 289, 552}, {13, {24, 6, 0}, 174, 264},
    };
    const int m = ma.Create();
    for (const Row& r : rows)
        for (int pass = 0; pass < 2; ++pass) {  // a rebuild clears first
            ASSERT_EQ(BuildPrimitiveMesh(ma, m, r.code), 1) << r.code;
            EXPECT_EQ(ma.GetPrimitiveType(m), r.code);
            const Vec3 p = ma.GetPrimitiveParams(m);
            EXPECT_EQ(p.x, r.params.x) << r.code;
            EXPECT_EQ(p.y, r.params.y) << r.code;
            EXPECT_EQ(p.z, r.params.z) << r.code;
            EXPECT_EQ(ma.VertexCount(m), r.vertices) << r.code;
            EXPECT_EQ(ma.FaceCount(m), r.faces) << r.code;
            for (int t = 0; t < ma.FaceCount(m); ++t) {
                const MeshFaceRec f = ma.GetFace(m, t);
                for (int k = 0; k < 3; ++k) ASSERT_TRUE(f.v[k] >= 0 && f.v[k] < r.vertices) << r.code << " face " << t;
            }
            // Inside the unit box (the lattice's markers stand out of it by their size).
            if (r.code == 8) continue;
            const MeshBounds b = ma.GetBounds(m);
            EXPECT_GE(b.lo[0], -0.5 - 1e-12);
            EXPECT_LE(b.hi[0], 0.5 + 1e-12);
            EXPECT_GE(b.lo[2], -1e-12);
            EXPECT_LE(b.hi[2], 1.0 + 1e-12);
        }
}

TEST_F(ShapeMeshes, UnknownCodesLeaveTheMeshAlone) {
    const int m = ma.Create();
    ASSERT_EQ(BuildPrimitiveMesh(ma, m, 2), 1);
    for (int code : {6, -1, 99}) {
        EXPECT_EQ(BuildPrimitiveMesh(ma, m, code), 0);
        EXPECT_EQ(ma.GetPrimitiveType(m), 2);
        EXPECT_EQ(ma.VertexCount(m), 169);
    }
}

TEST_F(ShapeMeshes, ChosenVerticesAndFaces) {
    const int m = ma.Create();
    BuildPrimitiveMesh(ma, m, 2);
    ExpectVertex(ma, m, 0, {-0.5, -0.5, 0}, 0, 0, "plane 0");
    ExpectVertex(ma, m, 168, {0.5, 0.5, 0}, 1, 1, "plane 168");
    EXPECT_EQ(ma.GetFace(m, 0).flags, 5);
    EXPECT_EQ(ma.GetFace(m, 1).flags, 3);

    BuildPrimitiveMesh(ma, m, 11);
    const MeshFaceRec wrap = ma.GetFace(m, 23);
    EXPECT_EQ(wrap.flags, 7);
    EXPECT_EQ(wrap.v[0], 24);
    EXPECT_EQ(wrap.v[1], 1);  // the last centre triangle wraps to the first rim vertex
    EXPECT_EQ(wrap.v[2], 0);
    ExpectVertex(ma, m, 0, {0, 0, 0}, 0.5, 0.5, "disk centre");
    ExpectVertex(ma, m, 1 + 24 * 11, {0.5, 0, 0}, 1.0, 0.5, "disk rim");

    BuildPrimitiveMesh(ma, m, 4);
    ExpectVertex(ma, m, 24, {0.5, 0, 0}, 0, 1.0 / 14, "cylinder bottom rim at angle 0");
    ExpectVertex(ma, m, 399, {0, 0, 1}, 1.0 / 24, 1, "cylinder top centre, segment 1");
    const Vec3 n = ma.GetNormal(m, 24 + 25);  // the first side ring
    EXPECT_NEAR(n.x, 1.0, 1e-15);
    EXPECT_NEAR(n.z, 0.0, 1e-15);

    BuildPrimitiveMesh(ma, m, 0);
    ExpectVertex(ma, m, 0, {-0.5, -0.5, 0}, 0.25, 0.2, "box front");
    ExpectVertex(ma, m, 63, {0.5, 0.5, 0}, 0.75, 1.0, "box back, turned texture");
}

// The markers keep one size on screen: half-sizes L / u for the unit scale u; a zero scale
// component counts as 1.
TEST_F(ShapeMeshes, MarkerLatticeSizes) {
    const int m = ma.Create();
    ma.SetScale(m, Vec3{1, 0, 1});  // unit (1, 1, 1) / sqrt 3 once the zero counts as 1
    ASSERT_EQ(BuildPrimitiveMesh(ma, m, 8), 1);
    const Vec3 c0 = ma.GetVertex(m, 0), c5 = ma.GetVertex(m, 5), c1 = ma.GetVertex(m, 1), c2 = ma.GetVertex(m, 2);
    const double hz = (c5.z - c0.z) / 2, hx = (c2.x - c1.x) / 2;
    for (double v : {hz, hx, c1.x, c1.y, c5.z}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(c0.x, -0.5, 1e-15);  // the first centre
    ASSERT_GT(hx, 0.0);              // the preference's default size
    EXPECT_NEAR(hz / hx, 1.41, 1e-12);
    EXPECT_NEAR(hx, shotreads::PrefDouble(177) / 10.0 * std::sqrt(3.0), 1e-12);
    const MeshFaceRec last = ma.GetFace(m, 7999);
    EXPECT_EQ(last.v[0], 5999);
    EXPECT_EQ(last.flags, 7);
}

}  // namespace
