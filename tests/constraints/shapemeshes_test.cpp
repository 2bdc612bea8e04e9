// The unit primitives: counts, parameters, chosen vertices and faces, the surfaces they close,
// and rebuilding.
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
        {0, {8, 4, 6}, 286, 416},      {1, {8, 4, 6}, 237, 328},    {2, {12, 12, 0}, 169, 288},
        {3, {24, 12, 0}, 323, 528},    {4, {24, 12, 0}, 423, 624},  {5, {24, 12, 0}, 373, 576},
        {8, {10, 10, 10}, 6000, 8000}, {11, {24, 12, 0}, 289, 552}, {13, {24, 6, 0}, 174, 264},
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

// The surfaces the triangles close: area and the enclosed volume (divergence theorem, positive
// when every triangle winds outward) against the solids' hand values, and each triangle facing
// the way its vertices' normals point.
TEST_F(ShapeMeshes, SurfacesAreaVolumeAndWinding) {
    const double pi = 3.141592653589793;
    const double polygon = 3.0 * std::sin(pi / 12), chord = std::sin(pi / 24);  // 24-gon of radius 0.5
    const double coneSlant = std::sqrt(0.25 * std::cos(pi / 24) * std::cos(pi / 24) + 1.0);
    struct Row {
        int code;
        double area, volume;  // volume NaN: open surface
    };
    const double open = std::nan("");
    const Row rows[] = {
        {0, 6.0, 1.0},
        {1, 1.0 + std::sqrt(5.0), 1.0 / 3},
        {2, 1.0, open},
        {4, 2 * polygon + 24 * chord, polygon},
        {5, polygon + 12 * chord * coneSlant, polygon / 3},
        {11, polygon, open},
    };
    const int m = ma.Create();
    for (const Row& r : rows) {
        ASSERT_EQ(BuildPrimitiveMesh(ma, m, r.code), 1);
        double area = 0, volume = 0;
        for (int t = 0; t < ma.FaceCount(m); ++t) {
            const MeshFaceRec f = ma.GetFace(m, t);
            const Vec3 a = ma.GetVertex(m, f.v[0]), b = ma.GetVertex(m, f.v[1]), c = ma.GetVertex(m, f.v[2]);
            const Vec3 n = Vec3::Cross(Vec3::Sub(b, a), Vec3::Sub(c, a));
            area += 0.5 * std::sqrt(Vec3::Dot(n, n));
            volume += Vec3::Dot(a, Vec3::Cross(b, c)) / 6.0;
            Vec3 stored{};
            for (int k = 0; k < 3; ++k) stored = Vec3::Add(stored, ma.GetNormal(m, f.v[k]));
            EXPECT_GT(Vec3::Dot(n, stored), 0.0) << r.code << " face " << t;
        }
        EXPECT_NEAR(area, r.area, 1e-12) << r.code;
        if (!std::isnan(r.volume)) {
            EXPECT_NEAR(volume, r.volume, 1e-12) << r.code;
        }
    }
}

// The pyramid's sides lean in to one apex: a grid row by row, the apex's first copy gone.
TEST_F(ShapeMeshes, PyramidSidesMeetAtTheApex) {
    const int m = ma.Create();
    ASSERT_EQ(BuildPrimitiveMesh(ma, m, 1), 1);
    ExpectVertex(ma, m, 0, {-0.5, 0.5, 0}, 0.25, 0.0, "base first");
    ExpectVertex(ma, m, 45, {-0.5, -0.5, 0}, 0.25, 0.2, "front first");
    ExpectVertex(ma, m, 45 + 9 * 3 + 4, {0, -0.25, 0.5}, 0.5, 0.35, "front middle");
    ExpectVertex(ma, m, 45 + 54, {0, 0, 1}, 0.25 + 0.5 / 8, 0.5, "front apex, second copy");
    ExpectVertex(ma, m, 45 + 62, {0.5, 0.5, 0}, 0.75, 1.0, "back first, turned texture");
    const Vec3 n = ma.GetNormal(m, 45);
    EXPECT_NEAR(n.y, -2 / std::sqrt(5.0), 1e-15);
    EXPECT_NEAR(n.z, 1 / std::sqrt(5.0), 1e-15);
    // The front's top row of cells: fans onto the apex copies.
    for (int j = 0; j < 8; ++j) {
        const MeshFaceRec f = ma.GetFace(m, 64 + 80 + j);
        EXPECT_EQ(f.flags, 7);
        EXPECT_EQ(f.v[0], 45 + 45 + j);
        EXPECT_EQ(f.v[1], 45 + 45 + j + 1);
        EXPECT_EQ(f.v[2], 45 + 54 + j);
    }
    for (int v = 0; v < ma.VertexCount(m); ++v) {
        const Vec3 p = ma.GetVertex(m, v);
        if (p.z == 1.0) {
            EXPECT_TRUE(p.x == 0.0 && p.y == 0.0) << v;
        }
    }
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
