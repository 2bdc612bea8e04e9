// Roto masks that need the shot's frames or images: matte-image layers, the mask factory, the
// frame mask at a point and the object a point of the image belongs to.
#include "shot/views/rotomask.h"

#include <cmath>

#include "base/strbuf.h"
#include "image/imgbuffer.h"
#include "scene/quascene.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"

bool IsInsideImage(ImgBuffer* image, Vec2 p) {
    return p.x >= 0 && p.x < image->Width() && p.y >= 0 && p.y < image->Height();
}

namespace scene {

ImageBasedRotoLayer::ImageBasedRotoLayer(QuaScene& sc, int layer, int frame) {
    invert = sc.GetLayerInvert(layer) != 0;
    const int shot = sc.GetLayerShot(layer);
    // The shot's size holds only while no matte opens; an opened matte puts its own size in its
    // place, so its resolution may differ from the shot's.
    GetImageSize(sc, shot, width, height);
    aspect = sc.GetLayerAspect(layer);
    invAspect = 1.0 / aspect;

    StrBuf matte, shotImage, frameFile;
    sc.GetLayerImageFile(matte, layer);
    sc.GetImageFileName(shotImage, shot);
    // Only reader kind 'i' has a file name for each frame; for the others frameFile stays empty
    // and the naming is told 3 instead of 1.
    const bool numbered = GetReaderKind(sc, shot) == 'i';
    if (numbered) GetFrameFileName(sc, frameFile, shot, frame);
    const AlphaSeq naming(shotImage.CStr(), numbered ? 1 : 3, matte.CStr());
    const StrBuf file = naming.AlphaFileName(frame, frameFile.CStr());
    image = OpenImageFile(file.CStr());
    if (image) {
        width = image->Width();
        height = image->Height();
    }
}

ImageBasedRotoLayer::~ImageBasedRotoLayer() {
    // Gives back the image taken in the constructor. Copying is deleted, so this happens once per
    // image.
    if (image) image->Release();
}

bool ImageBasedRotoLayer::Contains(Vec2 p) const {
    // Undoes the aspect scaling of x, then maps -1 .. 1 to 0 .. size: with aspect 2 and width 100,
    // x = 1 gives (0.5 + 1) * 0.5 * 100 = 75.
    const Vec2 px{(p.x * invAspect + 1) * 0.5 * width, (p.y + 1) * 0.5 * height};
    // The order matters: the null test and the bounds test guard SampleChannel. A point beyond the
    // matte counts as uncovered, so an inverted layer contains it.
    const bool covered = image && IsInsideImage(image, px) && image->SampleChannel(px.x, px.y, 1) > 128;
    return covered != bool(invert);
}

}  // namespace scene

std::unique_ptr<scene::IRotoLayer> CreateRotoLayer(QuaScene& sc, int layer, int frame) {
    if (sc.IsImageBased(layer)) return CreateImageRotoLayer(sc, layer, frame);
    return CreateSplineRotoLayer(sc, layer, frame);
}

std::unique_ptr<scene::Spline> CreateSplineRotoLayer(QuaScene& sc, int layer, int frame) {
    return std::make_unique<scene::Spline>(sc, layer, frame, 0.001);
}

std::unique_ptr<scene::ImageBasedRotoLayer> CreateImageRotoLayer(QuaScene& sc, int layer, int frame) {
    return std::make_unique<scene::ImageBasedRotoLayer>(sc, layer, frame);
}

double GetFrameMaskAt(QuaScene& scene, int s, int f, Vec2 point) {
    ImgBuffer* image = GetFrameImage(scene, s, f);
    if (!image) return 1.0;
    // Pixel p's centre lies at (p + 0.5) * 2 / n - 1.
    const double x = (point.x + 1) * 0.5 * image->Width() - 0.5;
    const double y = (point.y + 1) * 0.5 * image->Height() - 0.5;
    const double value = image->MaskAt(x, y);
    image->Release();
    return value;
}

bool ObjectAtPoint(QuaScene& sc, int obj, int frame, Vec2 point) {
    const int shot = sc.GetShot(obj);
    // Without a valid shot there are no layers to ask, and only object -2 gets the point.
    if (shot < 0 || shot >= sc.GetShotCount()) return obj == -2;
    const double aspect = sc.GetAspect(shot);
    // Layers are tested in roto coordinates, where x runs from -aspect to aspect.
    const Vec2 roto{aspect * point.x, point.y};
    const int layers = sc.GetLayerCount();
    // A higher index lies on top, so the search runs downwards and stops at the first covering
    // layer.
    for (int i = sc.GetRotoLayerCount(shot) - 1; i >= 0; --i) {
        int layer = -1;
        sc.GetRotoLayerId(layer, shot, i);
        if (layer < 0 || layer >= layers || sc.IsLayerOff(layer) || !sc.IsLayerEnabledAt(layer, frame)) continue;
        // The mask is built anew for each layer on every call, so the cheaper tests above come
        // first.
        if (!CreateRotoLayer(sc, layer, frame)->Contains(roto)) continue;
        const int owner = sc.GetLayerObject(layer);
        // A covering layer of object -2 hides the layers below it but leaves the decision to the
        // mask levels.
        if (owner == -2) break;
        return owner == obj;
    }
    if (sc.UsesAlphaLevels(shot)) return sc.IsAtSlotPosition(obj, GetFrameMaskAt(sc, shot, frame, point));
    return obj == -2;
}
