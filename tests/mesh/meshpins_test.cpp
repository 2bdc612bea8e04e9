// The pins of a mesh, the variables the pin fit chooses, and the fit written back to the mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/pinata.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using V = Pinata::Var;
using meshtest::Tri;

// Tests the pin fit at two levels: first which variables Pinata chooses for given flags and pin
// counts, then what FitPins writes back to the mesh or the camera. Pinata is given its flags, pins
// and start before BuildVariables runs. The mesh tests place a triangle in the camera's frame
// through Pinned, fit it, and often call ReprojectPins to see whether the pins land where they
// were put. The last tests cover fits that must leave the mesh row alone, and the deletion of
// pins.
TEST(PinataLadder, VariablesFollowTheFlagsWhileThePinsGiveEquations) {
    // Each pin gives two equations, and each variable uses one. With 0x70 and two pins, dx and dy
    // leave two equations, too few for three axis scales, so one uniform scale is taken; three
    // pins leave four and allow all three. With 0x72 and three pins, tilt and pan use two of those
    // four, so the scale is uniform again.
    struct {
        int flags, pins;
        std::vector<V> vars;
    } cases[] = {
        {3, 0, {}},
        {3, 1, {V::kDx, V::kDy}},
        {3, 2, {V::kDx, V::kDy, V::kRoll, V::kDistance}},
        {3, 3, {V::kDx, V::kDy, V::kRoll, V::kDistance, V::kTilt, V::kPan}},
        {0x70, 2, {V::kDx, V::kDy, V::kUniformScale}},
        {0x70, 3, {V::kDx, V::kDy, V::kScaleX, V::kScaleY, V::kScaleZ}},
        {0x72, 3, {V::kDx, V::kDy, V::kUniformScale, V::kTilt, V::kPan}},
        {0x72, 4, {V::kDx, V::kDy, V::kTilt, V::kPan, V::kScaleX, V::kScaleY, V::kScaleZ}},
        {0x71, 2, {V::kDx, V::kDy, V::kRoll, V::kUniformScale}},
        // Three equations left after the roll: enough for the three axis scales.
        {0x71, 3, {V::kDx, V::kDy, V::kRoll, V::kScaleX, V::kScaleY, V::kScaleZ}},
        {0x28, 2, {V::kDx, V::kDy, V::kDistance, V::kScaleY}},  // no equation left for the fov
        {0x28, 3, {V::kDx, V::kDy, V::kDistance, V::kScaleY, V::kFov}},
    };
    // Only the number of pins matters here, since the variables are listed but nothing is solved;
    // that is why every pin can share one image position.
    for (const auto& c : cases) {
        Pinata fit;
        fit.SetFlags(c.flags);
        const double image[2] = {0, 0};
        for (int i = 0; i < c.pins; ++i) fit.AddPin({double(i), 0, 0}, image);
        Xform34 start;
        start.T[2] = -10;
        ASSERT_TRUE(fit.SetStart(start, 1.5, 1.0));
        fit.BuildVariables();
        EXPECT_EQ(fit.Variables(), c.vars) << c.flags << " " << c.pins;
        const bool scaled = std::any_of(c.vars.begin(), c.vars.end(), [](V v) {
            return v == V::kUniformScale || v == V::kScaleX || v == V::kScaleY || v == V::kScaleZ;
        });
        EXPECT_EQ(fit.ScaleSolved(), scaled);
        // The fov comes last whenever it is chosen, so looking at the back of the list is enough.
        EXPECT_EQ(fit.FovSolved(), !c.vars.empty() && c.vars.back() == V::kFov);
    }
}

// Places pinned meshes relative to the camera, so that a test can give depths directly whatever
// the camera's own transform is.
struct MeshPinTest : meshtest::MeshSceneTest {
    // The camera at frame 0.
    Xform34 Camera() {
        Xform34 c;
        scene.GetXform(cam, 0, c);
        return c;
    }
    // A mesh at `at` in the camera's frame (looking down -z), pinned at frame 0 of shot 0.
    int Pinned(const Vec3& at, std::vector<std::pair<Vec3, Vec2>> pins, int flags) {
        const int m = NewMesh("p", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 2)});
        Xform34 x;
        x.T[0] = at.x, x.T[1] = at.y, x.T[2] = at.z;
        // Compose applies the left transform first: from the mesh to the camera's frame, then from
        // there to the world. Composing a world transform with the camera's inverse undoes this.
        meshes.SetWorldXform(m, 0, x.Compose(Camera()));
        meshes.SetPinShot(m, 0);
        meshes.SetPinFrame(m, 0);
        meshes.SetPinFlags(m, flags);
        // Each pair is a point on the mesh and the image position it is pinned to.
        for (size_t i = 0; i < pins.size(); ++i) {
            const double image[2] = {pins[i].second.x, pins[i].second.y};
            meshes.SetPin(m, int(i), pins[i].first, image);
        }
        return m;
    }
};

TEST_F(MeshPinTest, OnePinSlidesTheMeshAtItsDistance) {
    const int m = Pinned({0, 0, -10}, {{{0, 0, 0}, {0.2, 0.1}}}, 3);
    ASSERT_TRUE(meshes.FitPins(m));
    // One pin gives only two equations, so the distance is not solved. It is the length of the
    // offset from the camera that stays 10, not the depth along z; the pin sits on the mesh
    // origin, so this is the pin's distance too.
    const Xform34 x = meshes.GetWorldXform(m, 0).Compose(Camera().Inverse());
    EXPECT_NEAR(std::sqrt(x.T[0] * x.T[0] + x.T[1] * x.T[1] + x.T[2] * x.T[2]), 10.0, 1e-9);
    EXPECT_NE(x.T[0], 0.0);
    // The pin's image position read back from the moved mesh is where it was pinned.
    meshes.ReprojectPins(m);
    Vec3 p;
    double image[2];
    meshes.GetPin(m, 0, p, image);
    EXPECT_NEAR(image[0], 0.2, 1e-4);
    EXPECT_NEAR(image[1], 0.1, 1e-4);
}

TEST_F(MeshPinTest, TheCameraModeMovesTheCameraAndKeepsTheMesh) {
    // 0x78 asks for the fov and the scales, which this mode does not solve: they are cleared.
    const int m = Pinned({0, 0, -10}, {{{0, 0, 0}, {0.2, 0.1}}, {{1, 0, 0}, {0.35, 0.1}}}, 0x2000 | 0x78 | 1);
    // Taken before the fit, as are the fov values, because the test is about what stays unchanged.
    const Xform34 world = meshes.GetWorldXform(m, 0);
    double fov = 0;
    scene.GetFovAtFrame(cam, 0, fov);
    ASSERT_TRUE(meshes.FitPins(m));
    // The cleared bits are written back to the mesh, not just ignored during the fit.
    EXPECT_EQ(meshes.GetPinFlags(m), 0x2000 | 1);
    const Xform34 after = meshes.GetWorldXform(m, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after.T[k], world.T[k], 1e-9);
    EXPECT_EQ(meshes.GetScale(m).x, 1.0);
    double fovAfter = 0;
    scene.GetFovAtFrame(cam, 0, fovAfter);
    EXPECT_EQ(fovAfter, fov);
    // ReprojectPins overwrites the stored image positions, so the wanted ones are spelled out
    // again below. With the mesh, scale and fov unchanged, the pins can match only if the camera
    // moved.
    meshes.ReprojectPins(m);
    const double want[2][2] = {{0.2, 0.1}, {0.35, 0.1}};
    for (int i = 0; i < 2; ++i) {
        Vec3 p;
        double image[2];
        meshes.GetPin(m, i, p, image);
        EXPECT_NEAR(image[0], want[i][0], 1e-4);
        EXPECT_NEAR(image[1], want[i][1], 1e-4);
    }
}

TEST_F(MeshPinTest, TheFittedFovIsKeyedAtTheShotStartOrForAZoomAtThePinFrame) {
    for (const int lensMode : {0, 2}) {
        scene.SetLensMode(cam, lensMode);
        const int m = Pinned({0, 0, -10}, {{{0, 0, 0}, {0.2, 0.1}}, {{1, 0, 0}, {0.45, 0.1}}}, 0x8);
        meshes.SetPinFrame(m, 3);
        // Pinned placed the mesh at frame 0, but the fit now works at frame 3, so the same world
        // placement is set there too.
        meshes.SetWorldXform(m, 3, meshes.GetWorldXform(m, 0));
        double before0 = 0, before3 = 0;
        scene.GetFovAtFrame(cam, 0, before0);
        scene.GetFovAtFrame(cam, 3, before3);
        ASSERT_TRUE(meshes.FitPins(m)) << lensMode;
        double at0 = 0, at3 = 0;
        scene.GetFovAtFrame(cam, 0, at0);
        scene.GetFovAtFrame(cam, 3, at3);
        // With lens mode 2 the fov at the pin frame changes and the one at frame 0 stays exactly
        // as it was. In the other mode the change must show at frame 0, the start of the shot.
        if (lensMode == 2) {
            EXPECT_EQ(at0, before0);
            EXPECT_NE(at3, before3);
        } else {
            EXPECT_NE(at0, before0);
        }
        // Both passes share one camera, so the fov is put back at both frames before the next lens
        // mode is tried.
        scene.SetSeedFovAt(cam, 0, before0, 2);
        scene.SetSeedFovAt(cam, 3, before3, 2);
    }
}

TEST_F(MeshPinTest, NoShotOrAnOriginInTheCameraPlaneChangesNothing) {
    // The camera sits at the origin looking down -z: a mesh at z = 0 has no depth.
    const int m = Pinned({1, 2, 0}, {{{0, 0, 0}, {0.2, 0.1}}, {{1, 0, 0}, {0.3, 0.1}}}, 3);
    // The whole row is dumped and compared, so a failed fit that had already written some field
    // would be noticed.
    const std::vector<std::string> before = DumpRow(m);
    EXPECT_FALSE(meshes.FitPins(m));
    EXPECT_EQ(DumpRow(m), before);
    const int n = Pinned({0, 0, -10}, {{{0, 0, 0}, {0.2, 0.1}}}, 3);
    meshes.SetPinShot(n, -1);
    // The dump is taken after SetPinShot, since that call changes the row itself. Without a shot,
    // neither the fit nor the reprojection may write anything.
    const std::vector<std::string> unshot = DumpRow(n);
    EXPECT_FALSE(meshes.FitPins(n));
    meshes.ReprojectPins(n);
    EXPECT_EQ(DumpRow(n), unshot);
}

TEST_F(MeshPinTest, PinsAreDeletedOneOrAll) {
    const int m = Pinned({0, 0, -10}, {{{1, 0, 0}, {0.1, 0}}, {{2, 0, 0}, {0.2, 0}}, {{3, 0, 0}, {0.3, 0}}}, 3);
    EXPECT_EQ(meshes.GetPinShot(m), 0);
    // Later pins move down one place: the pin at x = 3 goes from index 2 to 1, and its image
    // position must move with it.
    meshes.DeletePins(m, 1);
    ASSERT_EQ(meshes.GetPinCount(m), 2);
    Vec3 p;
    double image[2];
    meshes.GetPin(m, 1, p, image);
    EXPECT_EQ(p.x, 3.0);
    EXPECT_EQ(image[0], 0.3);
    // An index of -1 deletes all pins. The image positions are then counted in the scene table
    // itself, so that no entries are left behind.
    meshes.DeletePins(m, -1);
    EXPECT_EQ(meshes.GetPinCount(m), 0);
    EXPECT_EQ(scene.Count(tables::kMeshes, m, meshattr::kPinImage), 0);
}

}  // namespace
