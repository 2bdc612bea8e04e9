#pragma once
// The demonstration's own shot: textured planes at several depths seen by a camera that slides
// and turns, through a known field of view and a known classic radial distortion. Frames are
// made on demand, so no footage is needed; the truth stays beside them for the figures.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lens/lensrec.h"
#include "shot/sources/reader.h"

namespace demo {

struct ShotSpec {
    int width = 960;
    int height = 540;
    int frames = 40;
    double fovDegrees = 60;    // horizontal
    double quadratic = -0.05;  // the classic lens's distortion coefficient
};

struct Point3 {
    double x = 0, y = 0, z = 0;
};

// A rectangle in the world covered with soft bright and dark spots, printed at a scale that
// suits its distance from the camera.
struct TexturedPlane {
    Point3 centre, u, v;  // u, v: unit axes in the plane
    double halfU = 1, halfV = 1;
    double spacing = 0.2;  // spot grid pitch, world units
    uint32_t seed = 1;
};

class SynthShot {
public:
    explicit SynthShot(const ShotSpec& spec);

    const ShotSpec& Spec() const { return spec_; }
    double Focal() const { return focal_; }  // 1 / tan(fov / 2)
    double Aspect() const { return double(spec_.width) / spec_.height; }
    const LensRec& TrueLens() const { return lens_; }

    // Grey levels 0..1 of frame f, row after row, top row first.
    void Render(int frame, std::vector<float>& grey) const;

    // Camera position and the rotation (camera to world, columns x, y, z) at frame f; the
    // camera looks down its -z axis with y up.
    void Pose(int frame, Point3& position, double rotation[9]) const;
    // Normalised image position (-1..1 across each side, y down) of a world point through the
    // true lens at frame f; false behind the camera or past the fold of the lens's radial
    // curve (where far-off points would map back into the frame).
    bool ProjectDistorted(int frame, const Point3& p, double xy[2]) const;
    // The planes' edges: straight lines of the world, as pairs of end points.
    std::vector<std::pair<Point3, Point3>> Edges() const;

private:
    double Sample(const Point3& origin, const Point3& dir) const;

    ShotSpec spec_;
    double focal_;
    LensRec lens_;
    std::vector<TexturedPlane> planes_;
    // Per pixel: the undistorted direction of its centre in camera coordinates; z = 0 where
    // the lens shows nothing.
    std::vector<Point3> rays_;
};

// Serves the synthetic frames to the shot as 16-bit grey, through the reader pool.
class SynthShotReader : public Reader {
public:
    SynthShotReader(const char* file, std::shared_ptr<const SynthShot> shot);
    int Open(const char*) override { return 1; }
    int Width() override { return shot_->Spec().width; }
    int Height() override { return shot_->Spec().height; }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return shot_->Aspect(); }
    int FrameCount() override { return shot_->Spec().frames; }
    char KindLetter() override { return 'i'; }
    int CanReadConcurrently() override { return 1; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;

private:
    std::shared_ptr<const SynthShot> shot_;
};

}  // namespace demo
