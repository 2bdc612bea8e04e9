// Ray casts, closest points, picks, normals, boxes and the selected centre of one mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::Tri;

// Expected answers come from three sources: values worked by hand for small meshes, brute-force
// searches over scattered triangles, and the same queries run before more workers are started. Ray
// casts and closest points return -1 when nothing is found and otherwise report a face too, so the
// face is checked along with the number; equal distances go to the lower index. The worker test
// changes the process for whatever runs after it, which is why its place in the order matters.
// kBig marks the inverted box of a mesh without vertices.
constexpr double kBig = 3.4028234663852886e38;

struct MeshQueryTest : meshtest::MeshSceneTest {
    // The unit square at z = 0 as two triangles sharing the diagonal 0-2, moved by +10 in x.
    int Square() {
        // Both triangles run counter-clockwise seen from +z, so their normals point along +z.
        // Before the shift, face 0 covers the half with y < x and face 1 the half with y > x.
        const int m = NewMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {Tri(0, 1, 2), Tri(0, 2, 3)});
        Xform34 x;
        x.T[0] = 10;
        meshes.SetXform(m, x);
        return m;
    }
};

TEST(MeshQueryMaths, SameSideAndBarycentric) {
    // The plane through the y axis containing z: x > 0 is c's side.
    EXPECT_TRUE(SameSideOfEdgePlane({0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {2, 5, 0}));
    // A point in the plane itself is on neither side. The ray cases below are just as strict: a
    // hit on an edge or a corner counts as a miss.
    EXPECT_FALSE(SameSideOfEdgePlane({0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 5, 0}));
    EXPECT_FALSE(SameSideOfEdgePlane({0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {-1, 5, 0}));
    double w[3];
    EXPECT_TRUE(TriangleBarycentric({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.5, 0}, w));
    // The weights follow the order of the corners and add up to 1: 0.25 * (0, 0, 0) + 0.25 * (1,
    // 0, 0) + 0.5 * (0, 1, 0) gives (0.25, 0.5, 0).
    EXPECT_NEAR(w[0], 0.25, 1e-12);
    EXPECT_NEAR(w[1], 0.25, 1e-12);
    EXPECT_NEAR(w[2], 0.5, 1e-12);
    // Off the plane: the least-squares weights of its projection.
    EXPECT_TRUE(TriangleBarycentric({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.5, 3}, w));
    EXPECT_NEAR(w[2], 0.5, 1e-9);
}

TEST_F(MeshQueryTest, RaysHitInsideFacesOnlyAtTheirParameter) {
    const int m = Square();
    struct {
        Vec3 origin, dir;
        double t;
        int face;
    } cases[] = {
        {{10.75, 0.25, 5}, {0, 0, -1}, 5, 0},     // inside triangle 0
        {{10.25, 0.75, 5}, {0, 0, -2}, 2.5, 1},   // t is the ray parameter, not a distance
        {{10.25, 0.75, -3}, {0, 0, 1}, 3, 1},     // from behind
        {{10.25, 0.75, 0}, {0, 0, 1}, 0, 1},      // origin on the face
        {{10.5, 0.5, 5}, {0, 0, -1}, -1, -1},     // the shared edge
        {{11, 0, 5}, {0, 0, -1}, -1, -1},         // a corner
        {{10.25, 0.75, 0.5}, {1, 0, 0}, -1, -1},  // parallel
        {{10.25, 0.75, 5}, {0, 0, 1}, -1, -1},    // behind the origin
        {{0.25, 0.75, 5}, {0, 0, -1}, -1, -1},    // where the mesh would be without its transform
    };
    for (const auto& c : cases) {
        Vec3 n;
        int face = -1;
        EXPECT_EQ(meshes.IntersectRay(m, 0, -1, c.origin, c.dir, &n, &face), c.t) << c.origin.x << " " << c.origin.y;
        if (c.t < 0) continue;
        EXPECT_EQ(face, c.face);
        // Only the size of z is compared, as the cases include hits from both sides of the face.
        EXPECT_EQ(std::fabs(n.z), 1.0);
    }
    // An object whose depth warp is zero everywhere changes nothing.
    EXPECT_EQ(meshes.IntersectRay(m, 0, 0, {10.75, 0.25, 5}, {0, 0, -1}), 5.0);
}

TEST_F(MeshQueryTest, EqualDistancesGoToTheLowerFaceAndEmptyMeshesToNothing) {
    const int m = NewMesh("twice", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                          {Tri(3, 0, 1), Tri(0, 1, 2), Tri(1, 2, 0), Tri(0, 1, 3)});
    int face = -1;
    EXPECT_EQ(meshes.IntersectRay(m, 0, -1, {0.25, 0.25, 1}, {0, 0, -1}, nullptr, &face), 1.0);
    // The point (0.25, 0.25) lies on the edge 0-3 of faces 0 and 3, so neither is hit. Faces 1 and
    // 2 are the same triangle with its corners rotated; both are hit at 1, and the lower index
    // wins.
    EXPECT_EQ(face, 1);
    const int empty = NewMesh("none", {{0, 0, 0}});
    EXPECT_EQ(meshes.IntersectRay(empty, 0, -1, {0, 0, 1}, {0, 0, -1}), -1.0);
    MeshClosestRec rec;
    EXPECT_EQ(meshes.ClosestPoint(empty, {0, 0, 0}, 1e9, rec), -1.0);
    EXPECT_EQ(rec.face, -1);
    // Faces naming vertices that are not there are passed over.
    const int bad = NewMesh("bad", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 9), Tri(-4, 1, 2)});
    EXPECT_EQ(meshes.IntersectRay(bad, 0, -1, {0.25, 0.25, 1}, {0, 0, -1}), -1.0);
    EXPECT_EQ(meshes.ClosestPoint(bad, {0, 0, 0}, 1e9, rec), -1.0);
}

TEST_F(MeshQueryTest, ClosestPointsByRegionAndOnlyWithinTheMaximum) {
    const int m = NewMesh("t", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {Tri(0, 1, 2)});
    struct {
        Vec3 q;
        Vec3 p;
        double w0, w1, w2;
    } cases[] = {
        {{0.5, 0.5, 3}, {0.5, 0.5, 0}, 0.5, 0.25, 0.25},  // over the face
        {{1, -1, 0}, {1, 0, 0}, 0.5, 0.5, 0},             // beside edge v0-v1
        {{-1, 1, 1}, {0, 1, 0}, 0.5, 0, 0.5},             // beside edge v0-v2
        {{2, 2, 0}, {1, 1, 0}, 0, 0.5, 0.5},              // beside edge v1-v2
        {{-1, -1, 0}, {0, 0, 0}, 1, 0, 0},                // past the corner
    };
    // For example, (1, -1, 0) drops onto the middle of edge v0-v1 at (1, 0, 0): the distance is 1,
    // each end gets a weight of 0.5 and v2 gets none.
    for (const auto& c : cases) {
        MeshClosestRec rec;
        const double d = meshes.ClosestPoint(m, c.q, 100, rec);
        EXPECT_NEAR(d, (c.q - c.p).Length(), 1e-12);
        EXPECT_EQ(rec.face, 0);
        EXPECT_NEAR(rec.point[0], c.p.x, 1e-12);
        EXPECT_NEAR(rec.point[1], c.p.y, 1e-12);
        EXPECT_NEAR(rec.w[0], c.w0, 1e-12);
        EXPECT_NEAR(rec.w[1], c.w1, 1e-12);
        EXPECT_NEAR(rec.w[2], c.w2, 1e-12);
    }
    MeshClosestRec rec;
    // The maximum is exclusive. The face is exactly 3 away, so a maximum of 3 finds nothing, while
    // a slightly larger one returns 3.
    EXPECT_EQ(meshes.ClosestPoint(m, {0.5, 0.5, 3}, 3, rec), -1.0);
    EXPECT_EQ(meshes.ClosestPoint(m, {0.5, 0.5, 3}, 3.0000001, rec), 3.0);
    // A collapsed nearest edge never becomes the result.
    const int sliver = NewMesh("s", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {Tri(0, 1, 2)});
    EXPECT_EQ(meshes.ClosestPoint(sliver, {2, 1, 0}, 100, rec), -1.0);
    // ... nor bounds the search: the face beyond its corners' distance is still found.
    const int both = NewMesh("sb", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 4, -1}, {2, 4, 1}, {3, 4, 0}},
                             {Tri(0, 1, 2), Tri(3, 4, 5)});
    // The collapsed face is about 1.41 away at (1, 0, 0). The other face is met at (2, 4, 0), the
    // middle of an edge, at distance 3, while its corners are about 3.16 away. Letting the
    // collapsed face set the limit at 1.41 would lose the only valid answer.
    EXPECT_EQ(meshes.ClosestPoint(both, {2, 1, 0}, 100, rec), 3.0);
    EXPECT_EQ(rec.face, 1);
}

TEST_F(MeshQueryTest, PicksNormalsBoxesAndTheSelectedCentre) {
    const int m = Square();
    Vec3 n;
    Vec3 p = meshes.PickOnFace(m, 0, 0, -1, {10.2, 0.1, 4}, {0, 0, -1}, &n, false);
    EXPECT_EQ(p.x, 10.2);
    EXPECT_EQ(p.z, 0.0);
    EXPECT_EQ(n.z, 1.0);
    // The hit equidistant from c0 (10, 0) and c1 (11, 0) snaps to c1.
    p = meshes.PickOnFace(m, 0, 0, -1, {10.5, -0.5, 4}, {0, 0, -1}, nullptr, true);
    // The ray meets the face's plane at (10.5, -0.5, 0), outside the triangle, so a pick works on
    // the whole plane and not just on the inside of the face.
    EXPECT_EQ(p.x, 11.0);
    EXPECT_EQ(p.y, 0.0);
    // A ray parallel to the plane: the origin's projection onto it.
    p = meshes.PickOnFace(m, 0, 0, -1, {12, 3, 4}, {1, 0, 0}, nullptr, false);
    EXPECT_EQ(p.x, 12.0);
    EXPECT_EQ(p.z, 0.0);

    EXPECT_EQ(meshes.FaceNormal(m, 1, 0).z, 1.0);
    // The mesh has faces 0 and 1 only; an index past them gives the zero vector.
    Vec3 none = meshes.FaceNormal(m, 7, 0);
    EXPECT_EQ(none.z, 0.0);
    // Stored normals are interpolated at the point.
    scene.SuspendUndo();
    meshes.SetNormal(m, 0, {0, 0, 1});
    meshes.SetNormal(m, 1, {1, 0, 0});
    meshes.SetNormal(m, 2, {0, 0, 1});
    meshes.SetNormal(m, 3, {0, 0, 1});
    scene.ResumeUndo();
    n = meshes.GetSurfaceNormal(m, 0, 0, {11, 0, 0});
    EXPECT_NEAR(n.x, 1.0, 1e-9);
    n = meshes.GetSurfaceNormal(m, 0, 0, {10.5, 0, 0});
    // Halfway between corners 0 and 1 the blend is (0.5, 0, 0.5). It is brought to unit length,
    // which turns 0.5 into the square root of 0.5.
    EXPECT_NEAR(n.x, std::sqrt(0.5), 1e-9);

    double box[6];
    // The box holds the three low values and then the three high ones. The low x of 10 shows that
    // the mesh's own translation is included.
    meshes.GetBoundsIn(m, 0, Xform34{}, box);
    EXPECT_EQ(box[0], 10.0);
    EXPECT_EQ(box[4], 1.0);
    const int empty = NewMesh("empty");
    // The array still holds the square's bounds, so the empty mesh has to overwrite all six
    // values.
    meshes.GetBoundsIn(empty, 0, Xform34{}, box);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(box[k], kBig);
        EXPECT_EQ(box[3 + k], -kBig);
    }

    EXPECT_EQ(meshes.GetSelectedCenter(m, 0).x, 0.0);
    meshes.SetScale(m, {2, 1, 1});
    scene.SuspendUndo();
    scene.SetI(1, tables::kMeshes, m, meshattr::kSelectedVertices, 0);
    scene.SetI(2, tables::kMeshes, m, meshattr::kSelectedVertices, 1);
    scene.SetI(99, tables::kMeshes, m, meshattr::kSelectedVertices, 2);  // not a vertex
    scene.ResumeUndo();
    // Vertices 1 and 2 average to (1, 0.5, 0), and the scale of 2 makes x 2. The mesh's
    // translation of 10 is not added. Counting index 99 as a vertex at the origin would pull x
    // down to about 1.33.
    const Vec3 c = meshes.GetSelectedCenter(m, 0);
    EXPECT_EQ(c.x, 2.0);
    EXPECT_EQ(c.y, 0.5);
}

}  // namespace

namespace {

TEST_F(MeshQueryTest, TheScenesRayNoticeAsksTheMesh) {
    const int m = Square();
    EXPECT_EQ(scene.targets.meshes->IntersectRay(scene, m, 0, {10.75, 0.25, 5}, {0, 0, -1}), 5.0);
    // No mesh has the index m + 1, and the notice answers that with the same -1 as a miss.
    EXPECT_EQ(scene.targets.meshes->IntersectRay(scene, m + 1, 0, {10.75, 0.25, 5}, {0, 0, -1}), -1.0);
}

}  // namespace

namespace {

// The distance from p to triangle abc by its Voronoi regions, independent of the mesh code.
double ReferenceDistance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    // d1 to d6 project p, seen from each corner, onto the edges ab and ac; va, vb and vc are
    // unscaled barycentric weights. With a (0, 0, 0), b (2, 0, 0), c (0, 2, 0) and p (1, -1, 0),
    // d1 is 2, d3 is -2 and vc is -8. That selects edge ab at 2 / (2 + 2) = 0.5, so the nearest
    // point is (1, 0, 0) and the distance is 1.
    const Vec3 ab = b - a, ac = c - a, ap = p - a, bp = p - b, cp = p - c;
    const double d1 = Vec3::Dot(ab, ap), d2 = Vec3::Dot(ac, ap), d3 = Vec3::Dot(ab, bp), d4 = Vec3::Dot(ac, bp);
    const double d5 = Vec3::Dot(ab, cp), d6 = Vec3::Dot(ac, cp);
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    Vec3 r;
    // The regions are tried in turn, and the last branch relies on the others having failed. Its
    // divisor, the sum of the three weights, is zero for a collapsed triangle, so this function
    // needs corners that span an area.
    if (d1 <= 0 && d2 <= 0)
        r = a;
    else if (d3 >= 0 && d4 <= d3)
        r = b;
    else if (vc <= 0 && d1 >= 0 && d3 <= 0)
        r = a + ab * (d1 / (d1 - d3));
    else if (d6 >= 0 && d5 <= d6)
        r = c;
    else if (vb <= 0 && d2 >= 0 && d6 <= 0)
        r = a + ac * (d2 / (d2 - d6));
    else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        r = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    else
        r = a + ab * (vb / (va + vb + vc)) + ac * (vc / (va + vb + vc));
    return (p - r).Length();
}

TEST_F(MeshQueryTest, ClosestPointsOfAScatteredMeshMatchABruteForceReference) {
    std::vector<Vec3> v;
    std::vector<MeshFaceRec> f;
    uint32_t seed = 12345;
    // The top 24 bits of the state become a number in [0, 1), which is stretched to [-5, 5). The
    // seed is fixed and unsigned overflow wraps, so each run sees the same mesh and queries.
    // Braced initialisers evaluate from left to right, which also fixes which draw becomes x, y or
    // z.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24) * 10.0 - 5.0;
    };
    for (int i = 0; i < 120; ++i) v.push_back({next(), next(), next()});
    // With 120 vertices no face names a vertex twice, as the reference requires. The indices
    // repeat after 120 steps, so faces 120 to 199 are exact copies of faces 0 to 79 and produce
    // ties.
    for (int t = 0; t < 200; ++t) f.push_back(Tri(t % 120, (t * 7 + 3) % 120, (t * 13 + 5) % 120));
    const int m = NewMesh("scatter", v, f);
    for (int q = 0; q < 40; ++q) {
        const Vec3 p{next(), next(), next()};
        double want = 1e30;
        int wantFace = -1;
        for (int t = 0; t < 200; ++t) {
            const double d = ReferenceDistance(p, v[size_t(f[size_t(t)].v[0])], v[size_t(f[size_t(t)].v[1])],
                                               v[size_t(f[size_t(t)].v[2])]);
            // The strict comparison keeps the first of equal faces, matching the lower index
            // expected from ClosestPoint. Accepting equality would move wantFace to the later
            // copy.
            if (d < want) want = d, wantFace = t;
        }
        MeshClosestRec rec;
        EXPECT_NEAR(meshes.ClosestPoint(m, p, 1e9, rec), want, 1e-9) << q;
        EXPECT_EQ(rec.face, wantFace) << q;
    }
}

TEST_F(MeshQueryTest, RaysThroughAScatteredMeshMatchABruteForceReference) {
    std::vector<Vec3> v;
    std::vector<MeshFaceRec> f;
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24) * 10.0 - 5.0;
    };
    for (int i = 0; i < 121; ++i) v.push_back({next(), next(), next()});
    // With 121 vertices some faces do collapse: t = 60 gives (60, 60, 59) and t = 40 gives (40,
    // 41, 41). Faces 121 to 199 repeat faces 0 to 78.
    for (int t = 0; t < 200; ++t) f.push_back(Tri(t % 121, (t * 7 + 3) % 121, (t * 13 + 5) % 121));
    const int m = NewMesh("soup", v, f);
    int hits = 0;
    for (int r = 0; r < 60; ++r) {
        const Vec3 o{next(), next(), next()};
        const Vec3 d = Vec3::Unit(Vec3{next(), next(), next()});
        // Moller-Trumbore over every face, keeping clear of edges where the two tests may differ.
        double want = -1;
        int wantFace = -1;
        bool nearEdge = false;
        for (int t = 0; t < 200; ++t) {
            const Vec3 a = v[size_t(f[size_t(t)].v[0])], b = v[size_t(f[size_t(t)].v[1])],
                       c = v[size_t(f[size_t(t)].v[2])];
            const Vec3 e1 = b - a, e2 = c - a, p = Vec3::Cross(d, e2);
            const double det = Vec3::Dot(e1, p);
            // This passes over faces parallel to the ray as well as the collapsed ones, whose
            // determinant vanishes, before anything is divided by it.
            if (std::fabs(det) < 1e-12) continue;
            const Vec3 s0 = o - a, q = Vec3::Cross(s0, e1);
            const double u = Vec3::Dot(s0, p) / det, w = Vec3::Dot(d, q) / det, tt = Vec3::Dot(e2, q) / det;
            if (tt < 0) continue;
            // The margin is the smallest distance of the three barycentric weights from zero. With
            // u = 0.3 and w = 0.69995 the third weight is 0.00005, below 1e-4, so the ray is
            // dropped. Near misses are flagged too, because rounding could turn them into hits.
            const double margin = std::min({std::fabs(u), std::fabs(w), std::fabs(1 - u - w)});
            if (u < 0 || w < 0 || u + w > 1) {
                nearEdge |= margin < 1e-4;
                continue;
            }
            nearEdge |= margin < 1e-4;
            if (want < 0 || tt < want) want = tt, wantFace = t;
        }
        // One doubtful face is enough to drop the whole ray, even if another face gives a clear
        // nearest hit.
        if (nearEdge) continue;
        int face = -1;
        const double got = meshes.IntersectRay(m, 0, -1, o, d, nullptr, &face);
        if (want < 0) {
            EXPECT_EQ(got, -1.0) << r;
            continue;
        }
        ++hits;
        EXPECT_NEAR(got, want, 1e-5) << r;  // the cache holds single-precision positions
        EXPECT_EQ(face, wantFace) << r;
    }
    // Rays near an edge and plain misses are not counted, so this makes sure that enough real hits
    // were compared.
    EXPECT_GT(hits, 10);
}

// Last in this file: the task server, once started, stays for the rest of the process.
TEST_F(MeshQueryTest, EightWorkersFindWhatOneFinds) {
    constexpr int kSide = 101;  // 20,000 faces: many ranges per worker
    std::vector<Vec3> v;
    std::vector<MeshFaceRec> f;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) v.push_back({double(x), double(y), 0.1 * std::sin(0.37 * x + 0.21 * y)});
    for (int y = 0; y + 1 < kSide; ++y)
        for (int x = 0; x + 1 < kSide; ++x) {
            // Vertices were added row by row, so (x, y) has index y * 101 + x. For x = 2 and y = 1
            // that is 103, and the cell's faces are (103, 104, 205) and (103, 205, 204).
            const int a = y * kSide + x;
            f.push_back(Tri(a, a + 1, a + kSide + 1));
            f.push_back(Tri(a, a + kSide + 1, a + kSide));
        }
    const int m = NewMesh("grid", v, f);
    struct Result {
        double t;
        int face;
        double d;
        int closest;
        double w0;
    };
    auto run = [&] {
        std::vector<Result> out;
        for (int i = 0; i < 24; ++i) {
            // The origins cross the grid diagonally, from (3.3, 97.1) to (93, 12), and the slanted
            // rays drift by little more than 1 before they reach the surface, so they stay over
            // the grid.
            const Vec3 o{3.3 + 3.9 * i, 97.1 - 3.7 * i, 5}, q{96.2 - 3.8 * i, 2.7 + 3.9 * i, 0.4 + 0.1 * i};
            Result r{};
            r.t = meshes.IntersectRay(m, 0, -1, o, {0.01 * i, -0.02, -1}, nullptr, &r.face);
            MeshClosestRec rec;
            r.d = meshes.ClosestPoint(m, q, 1e9, rec);
            r.closest = rec.face;
            r.w0 = rec.w[0];
            out.push_back(r);
        }
        return out;
    };
    // This has to run before Start, since the server cannot be taken away again afterwards.
    const std::vector<Result> serial = run();
    ParallelServer::Start(8);
    // With a single worker the comparison would prove nothing, so the test stops here.
    ASSERT_GT(ParallelServer::WorkerCount(), 1);
    const std::vector<Result> parallel = run();
    for (size_t i = 0; i < serial.size(); ++i) {
        EXPECT_GE(serial[i].face, 0) << i;
        // The results are compared exactly, without a tolerance: how the faces are split into
        // ranges must change neither the winning face nor the last bit of a distance.
        EXPECT_EQ(parallel[i].t, serial[i].t) << i;
        EXPECT_EQ(parallel[i].face, serial[i].face) << i;
        EXPECT_EQ(parallel[i].d, serial[i].d) << i;
        EXPECT_EQ(parallel[i].closest, serial[i].closest) << i;
        EXPECT_EQ(parallel[i].w0, serial[i].w0) << i;
    }
}

}  // namespace
