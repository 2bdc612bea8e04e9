#pragma once
// A shot of a textured bump (a 32 x 32 vertex grid, 1,922 triangles) moving rigidly in front of
// a camera at the origin looking down -Z, rendered frame by frame through the camera's
// quadratic lens by casting a ray per pixel; the bump is a geometric-tracker object whose
// mesh is that grid. Truth poses, and the pixel of a point at a frame, as the tracker computes it.

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/xform34.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "tests/shot/frameviewfixture.h"

namespace geoshot {

// The surface in the object's frame: z = h(x, y) over [-1, 1]^2.
inline double BumpHeight(double x, double y) { return 0.3 * std::exp(-(x * x + y * y) / 0.5); }
// Brightness 0.1 .. 0.9 of the surface texture at a point of the object's frame.
double Texture(double x, double y);

struct Camera {
    int width = 0, height = 0;
    double cot = 1.0, aspect = 1.0, k = 0.0;
};

// Pixel of a world point (camera at the origin, identity pose); false behind the camera.
bool Project(const Camera& c, const Vec3& p, double& px, double& py);

// The two triangles of every cell of an n x n vertex grid, outward normals along +z.
std::vector<std::array<int, 3>> GridFaces(int n);

struct BumpReader : Reader {
    BumpReader(const char* file, int width, int height, int frames);
    int Open(const char*) override { return 1; }
    int Width() override { return w; }
    int Height() override { return h; }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 1.0; }
    int FrameCount() override { return frames; }
    char KindLetter() override { return 'i'; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;

    int w, h, frames;
    Camera camera;
    std::function<Xform34(int)> pose;  // the object's world pose at a frame
    bool nanUnderObject = false;
    // When set, a frame shows the grid's triangles at these world places (no lens), textured
    // by the vertices' rest places, in place of the rigid bump.
    std::function<std::vector<Vec3>(int)> bent;
    // When set, a frame shows this surface of the object in place of the bump: the value where
    // the ray (origin, direction, in the object's frame) first meets it; false where it misses.
    std::function<bool(const Vec3& origin, const Vec3& direction, double& value)> surface;
    std::vector<Vec3> rest;
    int gridSize = 32;

private:
    ImgBuffer* RenderBent(int frame);
};

struct GeoShotTest : frameviewfixture::FrameViewTest {
    static constexpr int kFrames = 10;
    // The scene: camera, shot, object (solving mode 10) with its grid mesh and full subset.
    void SetUpScene(double k, int width = 320, int height = 240);
    // Known rigid motion: at most 2 degrees and 2 % of the distance a frame.
    static Xform34 Truth(int f);
    // Keys the object at frame f with its true pose (path, channels, reference key).
    void KeyAt(int f);
    // RMS over the mesh vertices inside the image of the pixel distance between the solved
    // and the true pose at frame f.
    double ReprojectionRms(int f);

    int kW = 320, kH = 240;
    // Set before SetUpScene: the reader shows this surface in place of the bump from its first
    // frame on (frames are fetched ahead as soon as the shot is served).
    std::function<bool(const Vec3& origin, const Vec3& direction, double& value)> surface;
    BumpReader* reader = nullptr;
    int cam = -1, obj = -1, mesh = -1;
    std::unique_ptr<MeshAccess> meshes;
    std::vector<Vec3> grid;
};

}  // namespace geoshot
