#pragma once
// The object-id render of one frame: at a reduced resolution, which joint (object) of a tracked
// hierarchy covers each part of the camera's image, which face and how far away, with garbage
// roto layers and, by the shot's alpha mode, the frame's alpha cleared. Built, queried for
// surface points and coverage, and deleted; nothing is kept between frames.

#include <memory>
#include <vector>

#include "base/dynarray.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "geotrack/fragbuffer.h"

class ParallelServer;
class QuaScene;

class JeoIdRender {
public:
    // A divisor below 1 counts as 1. The render's jobs run on the server given; null is the
    // process-wide one.
    JeoIdRender(QuaScene& scene, int divisor, int camera, int frame, ParallelServer* server = nullptr);
    JeoIdRender(const JeoIdRender&) = delete;
    JeoIdRender& operator=(const JeoIdRender&) = delete;

    // The world points of the pixels of the part inside the border whose eight neighbours are
    // of the part and lie within the depth tolerances.
    void CollectSurfacePoints(int part, DynArray<Vec3, 128>& points) const;
    // 1 when the render cell of the full-image position and its eight neighbours are of the part.
    int PartCovers(int part, double x, double y) const;
    // The full-image pixel of a render pixel's centre.
    void PixelToImage(int column, int row, int& x, int& y) const;
    // One render pixel at unit depth.
    Vec2 PixelStep() const;
    Vec3 PixelToWorld(int column, int row) const;

    // Renders one mesh at the frame into the fragments (before the resolve).
    void RenderMesh(int mesh, int frame);

    const JeoFragBuffer& Fragments() const { return *fragments_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Border() const { return border_; }

private:
    void ApplyGarbageSpline(int layer, int frame);
    void ApplyAlphaMask(int mode, int frame);
    bool Covered(int part, int column, int row) const;

    QuaScene& scene_;
    ParallelServer* server_;
    std::unique_ptr<JeoFragBuffer> fragments_;
    int width_ = 0;
    int height_ = 0;
    int border_ = 1;
    double depthFactor_ = 0.0;
    int meshCount_ = 0;
    int objectCount_ = 0;
    int camera_ = -1;
    int shot_ = -1;
    int frame_ = 0;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    double aspect_ = 1.0;
    double nearLimit_ = 0.0;
    double rowOffset_ = 0.0;
    double fov_ = 0.0;
    double cot_ = 1.0;  // 1 / tan(fov / 2)
    Xform34 pose_;
    Xform34 worldToCamera_;
    double sx_ = 1.0, sy_ = -1.0, sz_ = -1.0;
    std::vector<int> hierParent_;  // -1 for objects that are not geometric-tracker objects
    std::vector<int> ownMesh_;
    float mapping_[4] = {0, 0, 0, 0};  // w / 2, h / 2, w / 2 - 0.5, h / 2 - 0.5
};
