// The per-vertex projection tasks: visibility, distortion, clipping and the 360-degree image.
#include "mesh/meshprojection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Camera scales (1, 1, 1): a point (x, y, z) projects to (x / z, y / z) and is visible for
// z > 0.1 (near distance 0.1).
struct Projected {
    std::vector<float> uv;
    std::vector<uint8_t> bits;
    std::vector<float> camera;
    bool Visible(int i) const { return bits[size_t(i / 8)] >> (i % 8) & 1; }
};

Projected Pinhole(const std::vector<float>& pos, float k, float su = 1, float ou = 0) {
    const int n = int(pos.size() / 3);
    Projected p;
    p.uv.assign(size_t(n) * 2 + 2, -7.0f);  // one vertex more, to see nothing is written there
    p.bits.assign(size_t((n + 7) / 8) + 1, 0xAA);
    p.camera.assign(size_t(n) * 4, 0.0f);
    MeshPinhole cam;
    cam.nearDistance = 0.1f;
    cam.su = su, cam.ou = ou;
    ParallelCMeshVertex task(nullptr, pos.data(), k, 1.0f, cam, Xform34{},
                             {p.bits.data(), p.camera.data(), p.uv.data(), 1});
    RunMeshVertexTask(task, n);
    return p;
}

TEST(MeshProjection, PinholeVisibilityAndRadialGain) {
    // Vertex 1 at r2 = 1, vertex 2 behind the camera, vertex 3 on the camera plane.
    const std::vector<float> pos = {0.5f, 0.25f, 2, 1, 0, 1, 1, 1, -2, 3, 4, 0};
    Projected p = Pinhole(pos, 0);
    EXPECT_EQ(p.uv[0], 0.25f);
    EXPECT_EQ(p.uv[1], 0.125f);
    EXPECT_TRUE(p.Visible(0));
    EXPECT_TRUE(p.Visible(1));
    EXPECT_FALSE(p.Visible(2));
    EXPECT_EQ(p.uv[4], -0.5f);  // still placed
    EXPECT_EQ(p.uv[6], 3.0f);   // divided by 1
    EXPECT_FALSE(p.Visible(3));
    EXPECT_EQ(p.camera[4 * 2 + 2], -2.0f);
    // The short block wrote one byte and four vertices only.
    EXPECT_EQ(p.bits[1], 0xAA);
    EXPECT_EQ(p.uv[8], -7.0f);

    p = Pinhole(pos, -0.5f);
    EXPECT_FALSE(p.Visible(1));  // g = 0.5
    EXPECT_EQ(p.uv[2], 0.5f);
    EXPECT_TRUE(p.Visible(0));
    p = Pinhole(pos, 0.5f);
    EXPECT_EQ(p.uv[2], 1.5f);
    EXPECT_TRUE(p.Visible(1));
}

TEST(MeshProjection, PositionsBeyondTheClipAreInvisible) {
    struct {
        float x;
        bool visible;
    } cases[] = {{29999.0f, true}, {30000.0f, true}, {30001.0f, false}, {-30000.0f, true}, {-30002.0f, false}};
    for (const auto& c : cases) {
        Projected p = Pinhole({c.x, 0, 1}, 0);
        EXPECT_EQ(p.Visible(0), c.visible) << c.x;
    }
    // Rounded output, ties to even.
    const std::vector<float> pos = {2.5f, -1.5f, 1};
    std::vector<int32_t> px(2);
    uint8_t bits = 0;
    MeshPinhole cam;
    ParallelCMeshVertex task(nullptr, pos.data(), 0, 1, cam, Xform34{}, {&bits, nullptr, px.data(), 0});
    RunMeshVertexTask(task, 1);
    EXPECT_EQ(px[0], 2);
    EXPECT_EQ(px[1], -2);
}

TEST(MeshProjection, StraightAheadOnThe360Image) {
    const std::vector<double> pos = {0, 0, -1, 1, 0, 0};
    std::vector<float> out(6);
    std::vector<float> camera(8);
    uint8_t bits = 0;
    const int W = 4096, H = 2048;
    ParallelVRMeshVertex task(pos.data(), nullptr, 0.5f, 2.0f, 10.0f, 20.0f, Xform34{}, W, H,
                              {&bits, camera.data(), out.data(), 2});
    RunMeshVertexTask(task, 2);
    EXPECT_EQ(out[0], float(0.5 * W - 0.5) * 0.5f + 10.0f);
    EXPECT_EQ(out[1], float(0.5 * H - 0.5) * 2.0f + 20.0f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_NEAR(out[3], float(0.75 * W - 0.5) * 0.5f + 10.0f, 1e-2);  // a quarter turn to the right
    EXPECT_EQ(bits, 3);
}

}  // namespace
