/*
 * Projects scene points, directions and camera-space points to pixels. Ordinary shots go through a
 * projected point to normalised coordinates and then NormToPixel; 360-degree shots go through
 * camera space to an equirectangular image position and then EquirectToPixel. Map3DShotView
 * inherits the projection methods and replaces those two last steps, the set-up and the queries.
 * Its constructor sets no owner, so a method here that calls View() has to be overridden there.
 * SetView must run before anything is projected.
 */
#include "ui/viewmaps.h"

#include <cmath>

#include "lens/lensrec.h"
#include "scene/quai.h"
#include "ui/camview.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// NaN becomes 0 and huge values stop at the int limits, because converting an out-of-range double
// to int is undefined: 1e12 gives 2147483647.
int Round(double v) {
    if (!(v == v)) return 0;
    return int(std::nearbyint(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// The camera looks along -z with y up, and whole numbers are pixel centres. In a 2000 x 1000
// image, straight ahead (0, 0, -1) gives u = 0.5 * 2000 - 0.5 = 999.5 and v = 499.5; +x, a quarter
// turn to the right, gives u = 1499.5. The left and right image edges meet directly behind the
// camera.
void Equirect(const Vec3& p, int width, int height, double& u, double& v) {
    u = (std::atan2(p.x, -p.z) + kPi) / (2 * kPi) * width - 0.5;
    v = (kHalfPi - std::atan2(p.y, std::sqrt(p.x * p.x + p.z * p.z))) / kPi * height - 0.5;
}

}  // namespace

Map3DCamView::Map3DCamView(CamView* view) { owner = view; }

Map3DCamView::Map3DCamView() = default;

void Map3DCamView::SetView(const Xform34& extra, int frame, int& camera) {
    CamView& view = View();
    QuaI& app = view.App();
    if (camera < 0) camera = view.Object();
    if (camera < 0) camera = app.activeObject;
    // With no camera found, the map keeps its earlier set-up.
    if (camera < 0) return;
    // Dropped before the set-up, so the lens of an earlier camera cannot carry over.
    lens.reset();
    SetupFrom(app, extra, frame, camera);
    // The prepared size as the view reads it.
    if (is360) app.GetImageSize(app.GetShot(camera), imageWidth, imageHeight);
}

void Map3DCamView::NormToPixel(const double* n, int* pixel) const {
    const ViewPoint p = View().NormToView(n[0], n[1]);
    pixel[0] = Round(p.x);
    pixel[1] = Round(p.y);
}

void Map3DCamView::EquirectToPixel(double u, double v, int* pixel) const {
    const ViewPoint p = View().ImageToView(u, v);
    pixel[0] = Round(p.x);
    pixel[1] = Round(p.y);
}

int Map3DCamView::ProjectCameraSpace(const Vec3& c, int* pixel, int* inFront) {
    double u = 0, v = 0;
    Equirect(c, imageWidth, imageHeight, u, v);
    EquirectToPixel(u, v, pixel);
    // An equirectangular image covers the whole sphere, so a point behind the camera is visible
    // too.
    if (inFront) *inFront = 1;
    return 1;
}

int Map3DCamView::ProjectPoint(const Vec3& point, int* pixel, int* inFront) {
    if (is360) return ProjectCameraSpace(toCamera.MapPoint(point), pixel, inFront);
    const Vec3 p = toProjected.MapPoint(point);
    double n[2];
    const int visible = ProjectProjected(p, n);
    NormToPixel(n, pixel);
    // With a depth term both the projected depth and its sum with the term must be positive: depth
    // 1.5 with term -2 gives -0.5, so not in front. The pixel is written whatever this answer is.
    if (inFront) *inFront = depthTerm == 0 ? (p.z != 0 && 1 / p.z > 0) : (p.z > 0 && p.z + depthTerm > 0);
    return visible;
}

int Map3DCamView::ProjectDirection(const Vec3& direction, int* pixel) {
    if (is360) return ProjectCameraSpace(toCamera.MapDir(direction), pixel, nullptr);
    const Vec3 p = toProjected.MapDir(direction);
    // A direction has no distance, so the depth term plays no part. (1, 0.5, 2) gives e = 0.5 and
    // n = (0.5, 0.25); a zero z gives n = (0, 0) and the answer 0, and a negative z also answers 0
    // although a pixel is written.
    const double e = p.z != 0 ? 1 / p.z : 0;
    double n[2] = {p.x * e, p.y * e};
    bool valid = true;
    if (lens) {
        Vec2 in{n[0], n[1]}, out;
        int ok = 1;
        lens->Distort(out, in, focal, &ok);
        n[0] = out.x;
        n[1] = out.y;
        valid = ok != 0;
    }
    NormToPixel(n, pixel);
    return e > 0 && valid ? 1 : 0;
}

int Map3DCamView::ProjectCameraPoint(const Vec3& cameraPoint, int* pixel) {
    if (is360) return ProjectCameraSpace(cameraPoint, pixel, nullptr);
    double n[2];
    // The point is already in camera space, so projection is applied instead of toProjected, which
    // starts from the world.
    const int visible = ProjectProjected(projection.MapPoint(cameraPoint), n);
    NormToPixel(n, pixel);
    return visible;
}

// The size the view holds now, not the inherited imageWidth that ProjectCameraSpace scales by.
int Map3DCamView::ImageWidth() { return View().imageWidth; }
int Map3DCamView::ImageHeight() { return View().imageHeight; }
double Map3DCamView::ScaleX() { return View().scaleX; }
double Map3DCamView::ScaleY() { return View().scaleY; }
double Map3DCamView::OffsetX() { return View().panX; }
double Map3DCamView::OffsetY() { return View().panY; }
double Map3DCamView::NearClip() { return View().GetNearClip(); }

// Unlike SetView, this does not fall back to the active object, so the result can be negative.
int Map3DCamView::Camera(int& object) {
    object = View().Object();
    return object;
}

bool Map3DCamView::LensIsIdentity() const { return !lens || lens->IsIdentity(); }

Map3DShotView::Map3DShotView(QuaScene* scene, int object, double scale)
    : scene_(scene), object_(object), scale_(scale) {
    // The scene pointer must be non-null and outlive the map; SetView and NearClip use it again.
    shot_ = scene->GetShot(object);
    const bool hasShot = shot_ >= 0 && shot_ < scene->GetShotCount();
    is360 = hasShot ? (scene->GetVRFlags(shot_) & 1) : 0;
    if (hasShot) scene->GetImageSize(shot_, imageWidth, imageHeight);
}

void Map3DShotView::SetView(const Xform34& extra, int frame, int& camera) {
    if (camera < 0) camera = object_;
    if (camera < 0) return;
    const int w = imageWidth, h = imageHeight;
    lens.reset();
    SetupFrom(*scene_, extra, frame, camera);
    // This map keeps the depth term apart: its projection is the plain pinhole one.
    ownDepthTerm_ = depthTerm;
    // With a zero term ProjectPoint takes its simpler in-front test; the real term stays readable
    // through OwnDepthTerm.
    depthTerm = 0;
    if (is360) {
        // Puts back the size from before the set-up, which the equirectangular formula scales by.
        imageWidth = w;
        imageHeight = h;
    }
}

void Map3DShotView::NormToPixel(const double* n, int* pixel) const {
    // Maps -1..1 to the outer edges of the image, with y growing downwards. For a width of 1920, 0
    // gives 959.5, rounded to 960, and -1 gives -0.5, rounded to 0.
    pixel[0] = Round((n[0] + 1) * 0.5 * imageWidth - 0.5);
    pixel[1] = Round((n[1] + 1) * 0.5 * imageHeight - 0.5);
}

void Map3DShotView::EquirectToPixel(double u, double v, int* pixel) const {
    pixel[0] = Round(u);
    pixel[1] = Round(v);
}

double Map3DShotView::NearClip() { return scene_->GetNearClip(scene_->GetWorldSize(object_)); }
