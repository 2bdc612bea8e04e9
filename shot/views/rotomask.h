#pragma once
// A roto layer turned into one frame's mask: its outline (scene::Spline) or, for an
// image-based layer, its matte image (opened through OpenImageFile, shot/alphanames.h).

#include <memory>

#include "base/vec3.h"
#include "scene/rotooutlines.h"
#include "shot/sources/alphanames.h"

class ImgBuffer;
class QuaScene;

// 0 <= x < the image's width and 0 <= y < its height.
bool IsInsideImage(ImgBuffer* image, Vec2 point);

namespace scene {

// A matte image's mask: covered where its green channel is above 128; a layer whose matte
// can't be opened covers nothing (everything when inverted).
class ImageBasedRotoLayer : public IRotoLayer {
public:
    ImageBasedRotoLayer(QuaScene& scene, int layer, int frame);
    ~ImageBasedRotoLayer() override;
    ImageBasedRotoLayer(const ImageBasedRotoLayer&) = delete;
    ImageBasedRotoLayer& operator=(const ImageBasedRotoLayer&) = delete;

    // x = -A and y = -1 are the outer edges of the first column and row.
    bool Contains(Vec2 point) const override;

    ImgBuffer* image = nullptr;
    uint8_t invert = 0;
    int width = 0, height = 0;
    double aspect = 1.0, invAspect = 1.0;
};

}  // namespace scene

// The layer's mask at the frame: its matte image for an image-based layer, else its outline
// with tolerance 0.001.
std::unique_ptr<scene::IRotoLayer> CreateRotoLayer(QuaScene& scene, int layer, int frame);
std::unique_ptr<scene::Spline> CreateSplineRotoLayer(QuaScene& scene, int layer, int frame);
std::unique_ptr<scene::ImageBasedRotoLayer> CreateImageRotoLayer(QuaScene& scene, int layer, int frame);

// The frame's mask value (0 .. 1) at a normalised point; 1 without a mask plane.
double GetFrameMaskAt(QuaScene& scene, int s, int f, Vec2 point);
// Whether the point (normalised, -1 .. 1 both ways) of the object's shot at the frame belongs
// to obj: the topmost covering layer decides unless its object is -2, then the shot's mask
// levels.
bool ObjectAtPoint(QuaScene& scene, int obj, int frame, Vec2 point);
