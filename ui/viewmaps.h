#pragma once
// View maps of the camera view: 3-D scene points into the client pixels of one camera view
// (Map3DCamView), or into the pixels of a shot's images without a view (Map3DShotView). Both
// share the set-up and projection of Map3DShared; pixels are nearest integers, halves to even.

#include "shot/views/map3d.h"

class CamView;
class QuaScene;

class Map3DCamView : public Map3DShared {
public:
    explicit Map3DCamView(CamView* view);

    // camera < 0: the view's object (the active one when the view has none); replaced by the
    // camera whose pose is used.
    void SetView(const Xform34& extra, int frame, int& camera) override;
    int ProjectPoint(const Vec3& point, int* pixel, int* inFront) override;
    int ProjectDirection(const Vec3& direction, int* pixel) override;
    int ProjectCameraPoint(const Vec3& cameraPoint, int* pixel) override;
    int ImageWidth() override;
    int ImageHeight() override;
    double ScaleX() override;
    double ScaleY() override;
    double OffsetX() override;
    double OffsetY() override;
    double NearClip() override;
    int Camera(int& object) override;

    // The world point in normalised image coordinates -1..1; 1 when visible.
    int ProjectNormalized(const Vec3& point, double* n) const { return ProjectNormalizedPoint(point, n); }
    // True without a lens record or with one that maps every point to itself.
    bool LensIsIdentity() const;

protected:
    Map3DCamView();
    // Normalised coordinates (or, for 360-degree shots, equirectangular image pixels) to the
    // map's pixels.
    virtual void NormToPixel(const double* n, int* pixel) const;
    virtual void EquirectToPixel(double u, double v, int* pixel) const;
    // A camera-space point: 360-degree shots straight to the equirectangular pixels.
    int ProjectCameraSpace(const Vec3& cameraPoint, int* pixel, int* inFront);
    CamView& View() const { return *static_cast<CamView*>(owner); }
};

// The pixels of a shot's images at a display scale, for one object, without any view.
class Map3DShotView final : public Map3DCamView {
public:
    Map3DShotView(QuaScene* scene, int object, double scale);

    void SetView(const Xform34& extra, int frame, int& camera) override;
    int ImageWidth() override { return imageWidth; }
    int ImageHeight() override { return imageHeight; }
    double ScaleX() override { return scale_; }
    double ScaleY() override { return scale_; }
    double OffsetX() override { return 0.0; }
    double OffsetY() override { return 0.0; }
    double NearClip() override;
    int Camera(int& object) override {
        object = object_;
        return object_;
    }
    double OwnDepthTerm() const { return ownDepthTerm_; }

private:
    void NormToPixel(const double* n, int* pixel) const override;
    void EquirectToPixel(double u, double v, int* pixel) const override;

    QuaScene* scene_;
    int object_;
    int shot_ = -1;
    double scale_;
    double ownDepthTerm_ = 0.0;
};
