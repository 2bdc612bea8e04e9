#pragma once
// Mapping 3-D scene points into the picture of a camera at a frame. Map3D is the interface
// (slot order fixed, with its default answers); Map3DShared holds the set-up and projection
// every implementation shares: the camera's pose at the frame, a pinhole projection with the
// camera's field of view and the shot's aspect, its lens distortion, and the equirectangular
// mapping of 360-degree shots. Map3DUV maps into a shot's normalised image coordinates -1..1;
// the camera-view implementations derive from Map3DShared in the user interface.

#include <cstdint>
#include <memory>

#include "base/vec3.h"
#include "base/xform34.h"

class QuaScene;
struct LensRec;

// The frame argument that means the scene's current frame.
constexpr int kCurrentFrame = int(0xdeadbeefu);

class Map3D {
public:
    virtual ~Map3D();
    // extra: a model transform applied before the camera's pose; camera < 0: the active camera
    // or object, replaced by the camera whose pose is used.
    virtual void SetView(const Xform34& extra, int frame, int& camera) = 0;
    // Pixels are the nearest integers, halves to even.
    virtual int ProjectPoint(const Vec3& point, int* pixel, int* inFront) = 0;
    virtual int ProjectDirection(const Vec3& direction, int* pixel) = 0;
    virtual Vec3 WorldToCamera(const Vec3& point) = 0;
    virtual Vec3 WorldDirToCamera(const Vec3& direction) = 0;
    virtual int ProjectCameraPoint(const Vec3& cameraPoint, int* pixel) = 0;
    virtual int IsValid() = 0;
    virtual int Is360() = 0;
    virtual int ImageWidth() { return 0; }
    virtual int ImageHeight() { return 0; }
    virtual int ViewWidth() { return 0; }
    virtual int ViewHeight() { return 0; }
    virtual double ScaleX() { return 1.0; }
    virtual double ScaleY() { return 1.0; }
    virtual double OffsetX() { return 0.0; }
    virtual double OffsetY() { return 0.0; }
    virtual double NearClip() { return 1.0; }
    virtual int Camera(int& object) {
        object = -1;
        return -1;
    }
};

// The members, set-up and projection the implementations share.
class Map3DShared : public Map3D {
public:
    ~Map3DShared() override;

    // The equirectangular mapping of a camera-space point to (u, v) in -1..1.
    static void EquirectUV(const Vec3& p, double* n);

    int IsValid() override { return 1; }
    int Is360() override { return is360; }
    Vec3 WorldToCamera(const Vec3& point) override { return toCamera.MapPoint(point); }
    Vec3 WorldDirToCamera(const Vec3& direction) override { return toCamera.MapDir(direction); }

    void* owner = nullptr;
    Xform34 toProjected;
    Xform34 toCamera;
    Xform34 projection;
    std::unique_ptr<LensRec> lens;
    double focal = 1.0;
    double aspect = 1.0;
    double depthTerm = 0.0;
    int32_t is360 = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;

protected:
    // The set-up of a camera (object index already resolved) at frame f of the scene.
    void SetupFrom(QuaScene& scene, const Xform34& extra, int frame, int& camera);
    // A point already in projected space to normalised coordinates; 1 when visible.
    int ProjectProjected(const Vec3& p, double* n) const;
    // The world point in normalised image coordinates; 1 when visible.
    int ProjectNormalizedPoint(const Vec3& point, double* n) const;
};

class Map3DUV final : public Map3DShared {
public:
    explicit Map3DUV(QuaScene* scene);
    ~Map3DUV() override;

    void SetView(const Xform34& extra, int frame, int& camera) override { Setup(extra, frame, camera); }
    void Setup(const Xform34& extra, int frame, int& camera);
    // The world point in the shot's normalised image coordinates; 360-degree shots are always
    // visible.
    int Project(const Vec3& point, double* uv) const { return ProjectNormalizedPoint(point, uv); }

    // Pixel projections do not apply to a normalised map: never visible, pixel (0, 0).
    int ProjectPoint(const Vec3& point, int* pixel, int* inFront) override;
    int ProjectDirection(const Vec3& direction, int* pixel) override;
    int ProjectCameraPoint(const Vec3& cameraPoint, int* pixel) override;
    int ImageWidth() override { return imageWidth; }
    int ImageHeight() override { return imageHeight; }
};

// Tracker t's solved position at a frame in the normalised image coordinates of its object's
// camera: true when it is solved there and the projection is visible.
bool ProjectSolved(QuaScene& scene, int t, int frame, double* uv);
