#include "reproject/paintstrokes.h"

#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "mesh/meshtypes.h"
#include "tests/support/trackerscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct PaintTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
        scene.SuspendUndo();
        mesh = meshes.Create();
    }
    void TearDown() override {
        scene.ResumeUndo();
        TrackerSceneTest::TearDown();
    }
    // A stroke through texel-space points of a size x size texture.
    void Stroke(double amount, double radiusTexels, double hardness, StrokeKind kind, const std::vector<Vec2>& texels) {
        meshes.AddStroke(mesh, amount, radiusTexels / size, hardness, int(kind));
        for (const Vec2& p : texels) {
            const double uv[2] = {p.x / (size - 1), p.y / (size - 1)};
            meshes.AddStrokePoint(mesh, uv);
        }
    }
    std::vector<float> Texture(float alpha) {
        std::vector<float> t(size_t(size * size * 4), 0.5f);
        for (int i = 0; i < size * size; ++i) t[size_t(i) * 4 + 3] = alpha;
        return t;
    }
    float Alpha(const std::vector<float>& t, int x, int y) const { return t[size_t(x + y * size) * 4 + 3]; }

    MeshAccess meshes{scene};
    int mesh = -1;
    int size = 41;
};

TEST_F(PaintTest, DabLineAndFill) {
    // A hard dab of radius 6 at (20, 20): alpha 1 within the radius, untouched beyond.
    Stroke(1, 6, 1, StrokeKind::Straight, {{20, 20}});
    auto t = Texture(0.25f);
    ApplyPaintStrokes(meshes, mesh, t.data(), size, size, false);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x - 20.0, y - 20.0);
            if (d < 5.99 || d > 6.01) {
                EXPECT_FLOAT_EQ(Alpha(t, x, y), d <= 6 ? 1.0f : 0.25f) << x << " " << y;
            }
        }
    // Rubbing out along a line then leaves 0 within 3 of it; only the last stroke is applied.
    Stroke(-1, 3, 1, StrokeKind::Straight, {{5, 10}, {35, 10}});
    t = Texture(0.25f);
    ApplyPaintStrokes(meshes, mesh, t.data(), size, size, true);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x < 5 ? 5.0 - x : x > 35 ? x - 35.0 : 0.0;
            const double d = std::hypot(dx, y - 10.0);
            if (std::abs(d - 3) > 0.01) {
                EXPECT_FLOAT_EQ(Alpha(t, x, y), d <= 3 ? 0.0f : 0.25f) << x << " " << y;
            }
        }
    // A closed stroke fills its inside far from the path; soft edge halfway is half strength.
    Stroke(0.8, 2, 0.5, StrokeKind::Straight, {{2, 2}, {38, 2}, {38, 38}, {2, 38}, {2, 2}});
    t = Texture(0.0f);
    ApplyPaintStrokes(meshes, mesh, t.data(), size, size, true);
    EXPECT_NEAR(Alpha(t, 20, 20), 0.8f, 1e-6);
    EXPECT_NEAR(Alpha(t, 2, 20), 0.8f, 1e-6);
    EXPECT_NEAR(Alpha(t, 0, 20), 0.0f, 1e-5);  // 2 outside the path: u = 1
    t = Texture(0.0f);
    meshes.ClearStrokes(mesh);
    Stroke(1, 4, 0.5, StrokeKind::Straight, {{20, 20}});
    ApplyPaintStrokes(meshes, mesh, t.data(), size, size, false);
    EXPECT_NEAR(Alpha(t, 23, 20), 0.5f, 1e-5);  // u = 0.75: (1 - 0.75) / (1 - 0.5)
    EXPECT_NEAR(Alpha(t, 22, 20), 1.0f, 1e-6);  // u = 0.5, the hard core
}

TEST_F(PaintTest, PathsOfBothKinds) {
    MTGPaintTask task(nullptr, 101, 101);
    // Straight: points every h = 3 texels, the spacing carried across the corner.
    MeshPaintStroke h;
    h.strength = 1, h.radius = 15.0f / 101, h.hardness = 1, h.kind = int(StrokeKind::Straight);
    const Vec2 corner[] = {{0, 0}, {0.1, 0}, {0.1, 0.1}};
    ASSERT_TRUE(task.SetupStroke(h, corner, 3));
    const double want[][2] = {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {10, 0}, {10, 2}, {10, 5}, {10, 8}, {10, 10}};
    ASSERT_EQ(task.Path().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_NEAR(task.Path()[i].x, want[i][0], 1e-4) << i;
        EXPECT_NEAR(task.Path()[i].y, want[i][1], 1e-4) << i;
    }
    // Smooth through evenly spaced points on a line: the spline is the line; L = 20, n = 7.
    h.kind = int(StrokeKind::Smooth);
    const Vec2 line[] = {{0, 0.5}, {0.1, 0.5}, {0.2, 0.5}};
    ASSERT_TRUE(task.SetupStroke(h, line, 3));
    ASSERT_EQ(task.Path().size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(task.Path()[size_t(i)].x, 20.0 / 7 * (i + 1), 1e-9);
        EXPECT_NEAR(task.Path()[size_t(i)].y, 50.0, 1e-9);
    }
    const Vec2 same[] = {{0.3, 0.3}, {0.3, 0.3}};
    EXPECT_FALSE(task.SetupStroke(h, same, 2));  // zero length: empty path
}

TEST_F(PaintTest, TilesOfATwentyTexelTexture) {
    std::vector<float> t(20 * 20 * 4, 0.0f);
    MTGPaintTask task(t.data(), 20, 20);
    EXPECT_EQ(task.TileColumns(), 2);
    EXPECT_EQ(task.TileRows(), 2);
    MeshPaintStroke h;
    h.strength = 1, h.radius = 1.0f / 20, h.hardness = 1, h.kind = int(StrokeKind::Straight);
    const Vec2 p[] = {{18.0 / 19, 18.0 / 19}};  // texel (18, 18)
    ASSERT_TRUE(task.SetupStroke(h, p, 1));
    task.IndexTiles();
    task.ListTiles();
    ASSERT_EQ(task.TileList().count, 1);
    EXPECT_EQ(task.TileList()[0], 3);
    task.PaintTile(0);
    EXPECT_EQ(t[(19 + 18 * 20) * 4 + 3], 1.0f);
    EXPECT_EQ(t[(19 + 19 * 20) * 4 + 3], 0.0f);  // sqrt(2) away
    EXPECT_EQ(t[(17 + 18 * 20) * 4 + 3], 1.0f);
}

TEST_F(PaintTest, HostileStrokesAreSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Stroke(1, 0, 1, StrokeKind::Straight, {{20, 20}});      // radius 0
    Stroke(1, nan, 1, StrokeKind::Straight, {{20, 20}});    // radius NaN
    Stroke(1, -3, 1, StrokeKind::Straight, {{20, 20}});     // radius below 0
    Stroke(1, 1e300, 1, StrokeKind::Straight, {{20, 20}});  // infinite in texels
    Stroke(1, 3, 1, StrokeKind(5), {{20, 20}});             // unknown kind
    Stroke(1, 3, 1, StrokeKind::Straight, {{nan, 20}, {1e30, 1e30}});
    Stroke(1, 3, 1, StrokeKind::Smooth, {{0, 0}, {1e30, 0}});  // path far too long
    Stroke(1, 3, 1, StrokeKind::Straight, {{20, 20}});
    MeshPaintStroke past = meshes.GetStroke(mesh, 7);
    past.count = 5;  // past the end of the point list
    meshes.SetStroke(mesh, 7, past);
    auto t = Texture(0.25f);
    ApplyPaintStrokes(meshes, mesh, t.data(), size, size, false);
    for (int i = 0; i < size * size; ++i) EXPECT_EQ(t[size_t(i) * 4 + 3], 0.25f) << i;

    // No strokes at all, last only: nothing.
    meshes.ClearStrokes(mesh);
    ApplyPaintStrokes(meshes, mesh, t.data(), size, size, true);
    EXPECT_EQ(t[3], 0.25f);
}

TEST_F(PaintTest, WorkerCountsPaintTheSame) {
    Stroke(0.7, 5, 0.3, StrokeKind::Smooth, {{3, 3}, {20, 30}, {37, 5}, {10, 12}});
    Stroke(-0.6, 4, 0.1, StrokeKind::Straight, {{5, 35}, {35, 35}, {20, 15}, {5, 35}});
    auto serial = Texture(0.4f);
    ParallelServer none(0);
    ApplyPaintStrokes(meshes, mesh, serial.data(), size, size, false, &none);
    for (int workers : {1, 3, 8}) {
        auto* server = new ParallelServer(workers);  // never freed: its workers never stop
        auto t = Texture(0.4f);
        ApplyPaintStrokes(meshes, mesh, t.data(), size, size, false, server);
        EXPECT_EQ(t, serial) << workers;
    }
}

}  // namespace
