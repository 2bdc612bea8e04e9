// The view shifter's ray caches over real scene meshes: hits, culling, nearest surface,
// texture space, the 360-degree faces and the frustum clip.
#include "reproject/viewshiftcache.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "scene/tables.h"
#include "tests/support/commalocale.h"
#include "tests/support/trackerscene.h"

namespace {

// Gives each test a fresh scene with mesh services installed, and helpers that build small meshes
// around a camera at the origin. A test makes its meshes first and then hands their indices to a
// cache's Build.
struct ViewCacheTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
    }
    // A mesh of the world-space vertices and triangles; uv per vertex when given.
    int Mesh(const std::vector<Vec3>& v, const std::vector<std::array<int, 3>>& tris,
             const std::vector<std::array<double, 2>>& uv = {}) {
        scene.SuspendUndo();
        const int m = meshes.Create();
        for (size_t i = 0; i < v.size(); ++i) meshes.SetVertex(m, int(i), v[i]);
        // Loops over uv's own size, so an empty list leaves the mesh without texture coordinates.
        for (size_t i = 0; i < uv.size(); ++i) meshes.SetTexCoord(m, int(i), uv[i].data());
        for (size_t i = 0; i < tris.size(); ++i) {
            MeshFaceRec f;
            f.flags = 7;
            // Indices are copied unchecked. FacesNamingMissingVerticesAreLeftOut relies on this to
            // store -1 and 9 in a mesh of three vertices.
            for (int k = 0; k < 3; ++k) f.v[k] = tris[i][size_t(k)];
            meshes.SetFace(m, int(i), f);
        }
        // Comes after the last vertex so that the bounds cover the finished mesh.
        meshes.UpdateBounds(m);
        scene.ResumeUndo();
        return m;
    }
    // A square at depth z (camera looks along -z), facing the camera when toward is set.
    int Square(double z, double half, bool toward = true, double cx = 0) {
        // Corners run counterclockwise as seen from the origin when z is negative, so the winding
        // 0, 1, 2 faces the camera. Both windings split the square along the diagonal from corner
        // 0 to corner 2. With cx = 0 that is x = y, and a ray exactly on it counts as a miss, so
        // rays meant to hit need x and y to differ.
        const std::vector<Vec3> v = {
            {cx - half, -half, z}, {cx + half, -half, z}, {cx + half, half, z}, {cx - half, half, z}};
        if (toward) return Mesh(v, {{0, 1, 2}, {0, 2, 3}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        return Mesh(v, {{0, 2, 1}, {0, 3, 2}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    }
    // The ray through (x, y, -1) meets a plane at z = -d in (d x, d y), which makes slopes easy to
    // compare with a square's half-width.
    static Vec3 Dir(double x, double y) { return Vec3::Unit({x, y, -1}); }
    MeshAccess meshes{scene};
    ParallelServer serial{0};
    Xform34 identity;
};

TEST_F(ViewCacheTest, EmptyListMissesEverything) {
    LinearViewShiftCache c(scene, 0, identity, 1.0, 1.5, &serial);
    c.Build({});
    EXPECT_EQ(c.rootBox.minX, -1);
    EXPECT_EQ(c.rootBox.maxY, 1);
    Vec3 hit;
    // Starts at a value that is neither a miss nor a likely index, so the -1 below proves that a
    // miss writes the mesh output.
    int mesh = 7;
    EXPECT_FALSE(c.CastRay(Dir(0, 0), hit, &mesh));
    EXPECT_EQ(mesh, -1);
}

TEST_F(ViewCacheTest, HitsThePlaneWhereTheRayMeetsIt) {
    const int m = Square(-5, 2);
    LinearViewShiftCache c(scene, 0, identity, 1.2, 1.5, &serial);
    c.Build({m});
    ASSERT_EQ(c.FaceCount(), 2);
    std::mt19937 rng(3);
    // At depth 5 the slope 0.35 reaches 1.75, within the half-width of 2, so the random rays stay
    // on the square.
    std::uniform_real_distribution<double> u(-0.35, 0.35);
    for (int i = 0; i < 200; ++i) {
        const Vec3 d = Dir(u(rng), u(rng));
        Vec3 hit;
        int mesh = -5;
        ASSERT_TRUE(c.CastRay(d, hit, &mesh));
        EXPECT_EQ(mesh, m);
        EXPECT_NEAR(hit.z, -5.0, 1e-12);
        // The ray reaches z = -5 at parameter -5 / d.z; scaling d.x by it gives the expected x
        // without using the cache.
        EXPECT_NEAR(hit.x, d.x * (-5.0 / d.z), 1e-12);
    }
    Vec3 hit;
    // At depth 5 this ray arrives at (1.95, 1.95), on the diagonal that the two triangles share,
    // where neither of them claims it.
    EXPECT_FALSE(c.CastRay(Dir(0.39, 0.39), hit, nullptr));  // beside the square, inside the view
}

TEST_F(ViewCacheTest, BackFacesTwoSidedAndFlippedNormals) {
    const struct {
        bool toward, twoSided, flip, hit;
    } cases[] = {
        {true, false, false, true}, {false, false, false, false}, {false, true, false, true},
        {false, false, true, true}, {true, false, true, false},
    };
    // The outcome follows winding and flip together: flipping normals turns an away-facing square
    // into a hit and a facing one into a miss, while two-sided hits regardless of winding.
    for (const auto& k : cases) {
        const int m = Square(-4, 1, k.toward);
        meshes.SetTwoSided(m, k.twoSided);
        scene.SetI(k.flip ? 1 : 0, tables::kMeshes, m, meshattr::kFlipNormals);
        LinearViewShiftCache c(scene, 0, identity, 1.0, 1.0, &serial);
        c.Build({m});
        Vec3 hit;
        EXPECT_EQ(c.CastRay(Dir(0.05, 0.03), hit, nullptr), k.hit) << k.toward << k.twoSided << k.flip;
        // SetUp runs once for the whole table, so the squares pile up in one scene; hiding the
        // finished one keeps it out of the later passes.
        meshes.SetVisible(m, false);
    }
}

TEST_F(ViewCacheTest, ARayAlongAnEdgeMisses) {
    // Faces the camera, so the misses below come from the edge rule and not from culling. The
    // coordinates 0.5 and -1 are exact in binary, which puts the rays on the edge and the corner
    // without rounding.
    const int m = Mesh({{0.5, -1, -5}, {0.5, 1, -5}, {-1, 0, -5}}, {{0, 1, 2}});
    LinearViewShiftCache c(scene, 0, identity, 1.2, 1.0, &serial);
    c.Build({m});
    Vec3 hit;
    int mesh = 0;
    // Reaches (0.25, 0) at depth 5, inside the triangle, and so shows that the mesh can be hit at
    // all.
    EXPECT_TRUE(c.CastRay(Dir(0.05, 0.0), hit, &mesh));
    EXPECT_EQ(mesh, m);
    EXPECT_FALSE(c.CastRay(Vec3::Unit({0.5, 0.0, -5}), hit, &mesh));  // through the edge x = 0.5
    EXPECT_EQ(mesh, -1);
    EXPECT_FALSE(c.CastRay(Vec3::Unit({-1, 0.0, -5}), hit, &mesh));  // through a corner
}

TEST_F(ViewCacheTest, NearerSurfaceWins) {
    // Seen from the origin the far square spans slopes up to 3 / 10 = 0.3 and the near one up to 1
    // / 4 = 0.25. Slope 0.28 therefore passes the near square and still meets the far one.
    const int far = Square(-10, 3), nearer = Square(-4, 1);
    // Both list orders are tried so that depth, not the order of building, has to decide the
    // winner.
    for (const std::vector<int>& order : {std::vector<int>{far, nearer}, std::vector<int>{nearer, far}}) {
        LinearViewShiftCache c(scene, 0, identity, 1.2, 1.0, &serial);
        c.Build(order);
        Vec3 hit;
        int mesh = -1;
        ASSERT_TRUE(c.CastRay(Dir(0.1, 0.05), hit, &mesh));  // off the diagonal
        EXPECT_EQ(mesh, nearer);
        EXPECT_NEAR(hit.z, -4, 1e-12);
        ASSERT_TRUE(c.CastRay(Dir(0.28, 0.0), hit, &mesh));  // past the near square
        EXPECT_EQ(mesh, far);
        EXPECT_NEAR(hit.z, -10, 1e-12);
    }
    // The simple cache answers the same through the mesh layer.
    SimpleViewShiftCache s(scene, 0, identity);
    // This cache is given no field of view and no server, yet must agree on mesh and depth, here
    // to a looser tolerance.
    s.Build({far, nearer});
    Vec3 hit;
    int mesh = -1;
    ASSERT_TRUE(s.CastRay(Dir(0.1, 0.05), hit, &mesh));
    EXPECT_EQ(mesh, nearer);
    EXPECT_NEAR(hit.z, -4, 1e-9);
}

TEST_F(ViewCacheTest, TextureSpaceFindsTheSurfacePoint) {
    const int m = Square(-5, 2);
    // Has texture coordinates of its own, from 2 to 3 in u, and the later probe (2.9, 0.5) falls
    // inside them. The miss there can then come only from where the triangle lies in space.
    const int behind = Mesh({{10, -2, 5}, {14, -2, 5}, {14, 2, 5}}, {{0, 1, 2}}, {{2, 0}, {3, 0}, {3, 1}});
    // Carries the same texture square as m but faces away. If it were kept, two meshes would claim
    // (0.25, 0.75); the test expects m.
    const int away = Square(-5, 2, false, 20);
    // A field of view of 0 selects texture space: CastRay then takes (u, v, 0) in place of a
    // direction and still returns a world-space point.
    LinearViewShiftCache c(scene, 0, identity, 0.0, 1.0, &serial);
    c.Build({m, behind, away});
    Vec3 hit;
    int mesh = -1;
    // The square runs from -2 to 2, so u = 0.25 gives x = -2 + 0.25 * 4 = -1 and v = 0.75 gives y
    // = -2 + 0.75 * 4 = 1.
    ASSERT_TRUE(c.CastRay({0.25, 0.75, 0}, hit, &mesh));
    EXPECT_EQ(mesh, m);
    EXPECT_NEAR(hit.x, -1, 1e-12);
    EXPECT_NEAR(hit.y, 1, 1e-12);
    EXPECT_NEAR(hit.z, -5, 1e-12);
    EXPECT_FALSE(c.CastRay({1.5, 0.5, 0}, hit, &mesh));  // outside every triangle
    EXPECT_FALSE(c.CastRay({2.9, 0.5, 0}, hit, &mesh));  // behind the camera
}

TEST_F(ViewCacheTest, VrFacesUpDownAndAHit) {
    VRViewShiftCache vr(scene, 0, identity, &serial);
    const int up = vr.FaceOf({0, 1, 0}), down = vr.FaceOf({0, -1, 0});
    // Either numbering of the two vertical faces is accepted, as long as they are faces 4 and 5
    // and differ.
    EXPECT_TRUE((up == 4 && down == 5) || (up == 5 && down == 4));
    EXPECT_EQ(vr.FaceOf({0, 0, -1}), 0);
    // Exactly halfway between two faces the lower face takes the ray.
    const struct {
        Vec3 d;
        int face;  // of the two it lies between
    } ties[] = {{{-1, 0, -1}, 0}, {{0, 1, -1}, 0}, {{0, -1, -1}, 0}, {{1, 1, 0}, 3}, {{-1, -1, 0}, 1}};
    for (const auto& t : ties) EXPECT_EQ(vr.FaceOf(t.d), t.face) << t.d.x << " " << t.d.y << " " << t.d.z;
    // A ceiling above the camera, facing down at it: cast into the upward face.
    const int ceiling = Mesh({{-3, 2, -3}, {3, 2, -3}, {3, 2, 3}, {-3, 2, 3}}, {{0, 1, 2}, {0, 2, 3}});
    vr.Build({ceiling});
    Vec3 hit;
    int mesh = -1;
    // Reaches the ceiling y = 2 at twice (0.2, 1, 0.1), that is x = 0.4 and z = 0.2, which is off
    // the ceiling's diagonal x = z.
    const Vec3 d = Vec3::Unit({0.2, 1, 0.1});
    ASSERT_TRUE(vr.CastRay(d, hit, &mesh));
    EXPECT_EQ(mesh, ceiling);
    EXPECT_NEAR(hit.y, 2, 1e-12);
    EXPECT_NEAR(hit.x, 0.4, 1e-12);
}

TEST_F(ViewCacheTest, ClipKeepsInsideFacesDropsOutsideAndCutsTheRest) {
    const int inside = Square(-5, 1);
    const int left = Square(-5, 1, true, -40);                                       // wholly left of the view
    const int behind = Mesh({{-1, -1, 3}, {1, -1, 3}, {0, 1, 3}}, {{0, 1, 2}});      // all behind
    const int straddle = Mesh({{-1, -1, -5}, {1, -1, -5}, {0, 1, 4}}, {{0, 1, 2}});  // one corner behind
    // Two-sided, so back-face culling cannot be what removes these faces and the result rests on
    // the clip alone.
    meshes.SetTwoSided(behind, true);
    meshes.SetTwoSided(straddle, true);
    {
        LinearViewShiftCache c(scene, 0, identity, 1.0, 1.0, &serial);
        c.Build({inside});
        EXPECT_EQ(c.FaceCount(), 2);
        // The square's slope of 1 / 5 lies well within the view, so its faces are accepted whole
        // and none is queued for cutting.
        EXPECT_EQ(c.facesToClip, 0);
    }
    {
        LinearViewShiftCache c(scene, 0, identity, 1.0, 1.0, &serial);
        c.Build({behind});
        EXPECT_EQ(c.FaceCount(), 0);
        // With every face clipped away the root box falls back to the same -1 to 1 that an empty
        // mesh list gives.
        EXPECT_EQ(c.rootBox.minX, -1);
        EXPECT_EQ(c.rootBox.maxX, 1);
    }
    std::vector<Vec3> reference;
    static ParallelServer* servers[5] = {};  // worker threads are never stopped
    // The order matters: the run without workers comes first and supplies the reference for the
    // others. The counts also index the servers array, so none may exceed 4.
    for (int workers : {0, 1, 4}) {
        if (!servers[workers]) servers[workers] = new ParallelServer(workers);
        LinearViewShiftCache c(scene, 0, identity, 1.0, 1.0, servers[workers]);
        c.Build({inside, left, behind, straddle});
        // The inside square is kept first and unchanged; the left one and the one behind are gone.
        ASSERT_GE(c.FaceCount(), 3);
        EXPECT_EQ(c.faceMeshes[0], inside);
        EXPECT_EQ(c.faceMeshes[1], inside);
        for (int f = 2; f < c.FaceCount(); ++f) {
            EXPECT_EQ(c.faceMeshes[f], straddle);
            for (int k = 0; k < 3; ++k) {
                const Vec3& p = c.vertices[size_t(c.faces[f].v[k])];
                EXPECT_LT(p.z, 0.0);
                // The clip plane normals point into the view, so a point inside has a non-negative
                // dot product with each. The small slack allows for rounding in vertices made by
                // cutting.
                for (const Vec3& n : c.clipPlanes) EXPECT_GE(Vec3::Dot(p, n), -1e-12);
                const ViewPoint2& q = c.points[size_t(c.faces[f].v[k])];
                EXPECT_LE(std::abs(q.x), c.window.maxX + 1e-12);
                EXPECT_LE(std::abs(q.y), c.window.maxY + 1e-12);
            }
        }
        // Rays through the straddling triangle hit it where its plane is.
        std::vector<Vec3> hits;
        for (double x = -0.3; x <= 0.3; x += 0.05)
            for (double y = -0.1; y <= 0.5; y += 0.05) {
                Vec3 hit;
                int mesh = -1;
                if (c.CastRay(Dir(x, y), hit, &mesh) && mesh == straddle) hits.push_back(hit);
            }
        // Requires a real sample of hits, since the plane check below would pass on an empty list.
        ASSERT_GT(hits.size(), 10u);
        // The plane passes through y = -1 at z = -5 and y = 1 at z = 4, so y rises by 2 over 9
        // units of z. Cutting must not tilt it.
        for (const Vec3& h : hits) EXPECT_NEAR(h.y, -1 + 2 * (h.z + 5) / 9, 1e-9);  // the plane of the triangle
        if (workers == 0)
            reference = hits;
        else
            EXPECT_EQ(hits.size(), reference.size());
    }
}

}  // namespace

namespace {

TEST_F(ViewCacheTest, FacesNamingMissingVerticesAreLeftOut) {
    // The three vertices have indices 0 to 2, so the second face fails at 9 and the third at -1,
    // leaving one usable triangle.
    const int m = Mesh({{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}}, {{0, 1, 2}, {0, 1, 9}, {-1, 1, 2}});
    LinearViewShiftCache c(scene, 0, identity, 1.0, 1.0, &serial);
    c.Build({m});
    EXPECT_EQ(c.FaceCount(), 1);
    Vec3 hit;
    EXPECT_TRUE(c.CastRay(Dir(0, 0), hit, nullptr));
}

// Seven texture-space faces split the root: one quarter-sized face in each quadrant, one
// covering everything that stays on the root, and a thin one straddling the middle line that
// goes into two children and is counted twice.
TEST_F(ViewCacheTest, FaceTreeDumpShowsEveryNodeAndEntry) {
    // The root box is 0 to 8 and splits at 4. Face 5, with y from 3 to 5, crosses that line and
    // enters two children, so seven faces give eight entries. A leaf is charged one test for the
    // root's face plus its own: (3 + 2 + 3 + 3) / 4 = 2.75.
    const double corner[7][2] = {{1, 1}, {4.5, 0.5}, {1, 5}, {5, 5}, {0, 0}, {1, 3}, {5, 6}};
    const double size[7][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {8, 8}, {2, 2}, {2, 1}};
    std::vector<Vec3> v;
    std::vector<std::array<int, 3>> tris;
    std::vector<std::array<double, 2>> uv;
    for (int f = 0; f < 7; ++f) {
        const double x = corner[f][0], y = corner[f][1], w = size[f][0], h = size[f][1];
        // The big one is (0, 0), (8, 0), (8, 8); the others (x, y), (x + w, y), (x, y + h).
        const double cx = f == 4 ? x + w : x;
        for (const auto& p : {std::array<double, 2>{x, y}, {x + w, y}, {cx, y + h}}) {
            // Position and texture coordinate share the same numbers, and the winding faces the
            // camera, so culling removes no face.
            v.push_back({p[0], p[1], -5});
            uv.push_back(p);
        }
        tris.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    const int m = Mesh(v, tris, uv);
    LinearViewShiftCache c(scene, 0, identity, 0.0, 1.0, &serial);
    c.Build({m});
    ASSERT_EQ(c.FaceCount(), 7);
    const std::string path = testing::TempDir() + "facetree_dump.txt";
    {
        // The expected text has decimal points, as in 0.25, so the dump must not follow a locale
        // that writes decimal commas.
        CommaLocale comma;
        c.DumpFaceTree(path.c_str());
    }
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Replaces the word after each "Node " with a fixed token, as it is not part of what is
    // compared. The search resumes one character on, so it finds the next node and not the same
    // one.
    for (size_t at = text.find("Node "); at != std::string::npos; at = text.find("Node ", at + 1))
        text.replace(at + 5, text.find(' ', at + 5) - at - 5, "ID");
    EXPECT_EQ(text,
              "Node ID Center 4,4 size 8,8\n"
              "    Range X: 0..8 Y: 0..8  On-level:\n"
              "    face 4 box X: 0..8 Y: 0..8 utX 1 utY 1    (contained)\n"
              "  Node ID Center 2,2 size 4,4\n"
              "      Range X: 0..4 Y: 0..4  On-level:\n"
              "      face 0 box X: 1..2 Y: 1..2 utX 0.25 utY 0.25    (contained)\n"
              "      face 5 box X: 1..3 Y: 3..5 utX 0.5 utY 0.25    overlapping\n"
              "  Node ID Center 6,2 size 4,4\n"
              "      Range X: 4..8 Y: 0..4  On-level:\n"
              "      face 1 box X: 4.5..5.5 Y: 0.5..1.5 utX 0.25 utY 0.25    (contained) IN 1 QUADRANT\n"
              "  Node ID Center 2,6 size 4,4\n"
              "      Range X: 0..4 Y: 4..8  On-level:\n"
              "      face 2 box X: 1..2 Y: 5..6 utX 0.25 utY 0.25    (contained)\n"
              "      face 5 box X: 1..3 Y: 3..5 utX 0.5 utY 0.25    overlapping\n"
              "  Node ID Center 6,6 size 4,4\n"
              "      Range X: 4..8 Y: 4..8  On-level:\n"
              "      face 3 box X: 5..6 Y: 5..6 utX 0.25 utY 0.25    (contained)\n"
              "      face 6 box X: 5..7 Y: 6..7 utX 0.5 utY 0.25    (contained)\n"
              "Counted 8 face instances of 7\n"
              "Average depth 2\n"
              "Average tests 2.75\n"
              "Total quads 5\n"
              "Total faces 7\n"
              "Total face blocks 5\n"
              "Empty face blocks 0\n");
    std::remove(path.c_str());
    c.DumpFaceTree("/nonexistent-folder/dump.txt");  // nothing happens
}

}  // namespace
