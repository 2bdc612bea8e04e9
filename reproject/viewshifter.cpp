/*
 * Each output pixel becomes a viewing ray, the ray is cast into the scene's meshes, and the hit
 * point is projected into the source camera to find the colour to fetch. The constructor settles
 * both camera sides, allocates the output, sorts the meshes and builds the ray caches, so shading
 * only reads that state. Render then shades 32-pixel tiles, in parallel where it can, and runs the
 * post-passes in a fixed order. ShadeRow does the work for whole tile rows, while SamplePixel
 * takes the same steps for one position, which may be fractional; the two must agree.
 */
#include "reproject/viewshifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <xmmintrin.h>

#include "base/commalist.h"
#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "lens/lenspoints.h"
#include "mesh/meshaccess.h"
#include "reproject/splinematte.h"
#include "reproject/texsample.h"
#include "reproject/viewshiftcache.h"
#include "reproject/viewshiftrows.h"
#include "scene/quascene.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kTile = 32;
static_assert(kTile == kViewRowLanes, "a tile row is one row step");
// Bounds both texture sides in texture map output only; image sizes come from the shot.
constexpr int kMaxTextureSide = 65535;

// A distance from text: below 0 or not finite reads 0.
double Distance(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }

// Conversion in the current rounding mode is nearbyint's, without its call.
uint8_t AlphaByte(float a) { return uint8_t(_mm_cvtss_si32(_mm_set_ss(std::clamp(a, 0.0f, 255.0f)))); }

class ViewShifterTiles : public ParallelTask {
public:
    explicit ViewShifterTiles(ViewShifter& job) : job_(job) {}
    int Run(int start, int count, int) override {
        // Tiles cover separate rectangles of the output, so the order in which workers take them
        // doesn't change the picture.
        for (int t = start; t < start + count; ++t) job_.ShadeTile(t);
        return 0;
    }

private:
    ViewShifter& job_;
};

}  // namespace

ViewShifter::ViewShifter(QuaScene& sc, const ViewShiftSettings& s, int sourceFrame, int outputFrame, Reader* background,
                         int bgFirst, ParallelServer* server)
    : scene(sc), backgroundReader(background), backgroundFirst(bgFirst), server_(server) {
    outputType = s.outputType;
    filter = TexFilter(s.interpolation);
    // A setting a gives a grid of (2a + 1) squared samples for each edge pixel, so the limit of 3
    // means 49 rays.
    antialias = std::clamp(s.edgeAntialias, 0, 3);
    clipUv = s.clipUvMaps;
    pullIn = Distance(s.pullIn);
    pushOut = Distance(s.pushOut);
    useSourceSplines = s.useSourceSplines;
    useViewingSplines = s.useViewingSplines;
    useGarbageSplines = s.useGarbageSplines;
    compensate = s.compensateIllumination;
    removalList.AssignC(s.removalMeshes.CStr());
    ignoreList.AssignC(s.ignoreMeshes.CStr());

    SetUpSide(source, s.sourceCamera, sourceFrame, "Source shot/camera doesn't exist, using current.\n");
    // After the inverse pose the camera looks down -z. The diagonal turns depth positive and
    // scales x and y so that dividing by z gives normalised image coordinates. With focal 1 and
    // aspect 2, camera point (1, 1, -2) becomes (1, -2, 2), then (0.5, -1), the top edge. A VR
    // source needs angles instead, so it keeps the plain inverse pose.
    source.worldToSource =
        source.vr ? source.inversePose
                  : source.inversePose.Compose(Xform34().SetDiagonal(source.focal, -source.focal * source.aspect, -1));
    SetUpSide(viewing, s.viewingCamera, outputFrame, "Viewing shot/camera doesn't exist, using current.\n");
    // Must follow SetUpSide, which fills in the shot's size and aspect; everything below sizes
    // itself from the replaced values.
    if (Is(ViewShiftOutput::TextureMap)) {
        viewing.width = std::clamp(s.textureWidth, 1, kMaxTextureSide);
        viewing.height = std::clamp(s.textureHeight, 1, kMaxTextureSide);
        viewing.aspect = double(viewing.width) / viewing.height;
    }
    const int w = viewing.width, h = viewing.height;
    // Rounds up so a partial tile covers the remainder: a width of 100 gives 4 tiles, the last 4
    // pixels wide. A zero width gives no tiles.
    tilesAcross = (w + kTile - 1) / kTile;
    tilesDown = (h + kTile - 1) / kTile;
    tileCount = tilesAcross * tilesDown;

    if (Is(ViewShiftOutput::UvMap)) {
        output = NewGenericFloat(w, h, 1.0f, nullptr);
    } else {
        // The output takes the source's pixel format. Without a source image kind is 2, so the
        // output is float and the Is16Bit call below is never reached with a null pointer.
        if (source.shot >= 0) sourceImage = GetFrameImage(scene, source.shot, source.frame);
        sourceAlpha = sourceImage && sourceImage->MaskMode() == 1;
        const int kind = sourceImage ? sourceImage->FloatKind() : 2;
        if (kind == 2)
            output = NewGenericFloat(w, h, 1.0f, nullptr);
        else if (kind == 1)
            output = NewGenericHalf(w, h, 1.0f, nullptr);
        else if (sourceImage->Is16Bit())
            output = NewGeneric48(w, h, nullptr);
        else
            output = NewGeneric24(w, h, nullptr);
    }
    output->AllocMask(1);
    // This reference goes to Render's caller, or is released by the destructor if Render never
    // hands the output over.
    output->AddRef();

    if (useSourceSplines && source.object >= 0)
        sourceSplines = std::make_unique<SplineMatte>(scene, source.object, source.frame, false);
    if (useViewingSplines && viewing.object >= 0)
        viewingSplines = std::make_unique<SplineMatte>(scene, viewing.object, viewing.frame, false);
    // Garbage mattes work the other way round from the splines above: a point inside one is
    // rejected.
    if (useGarbageSplines) {
        if (source.object >= 0) sourceGarbage = std::make_unique<SplineMatte>(scene, source.object, source.frame, true);
        if (viewing.object >= 0)
            viewingGarbage = std::make_unique<SplineMatte>(scene, viewing.object, viewing.frame, true);
    }

    MeshAccess meshes(scene);
    StrBuf name;
    for (int i = 0; i < meshes.Count(); ++i) {
        meshes.GetName(i, name);
        // The ignore list is tested first, so a mesh named in both lists is left out altogether.
        // Any other visible mesh lands in exactly one of the two index lists.
        if (!meshes.IsVisible(i) || NameInCommaList(name.CStr(), ignoreList.CStr())) continue;
        (NameInCommaList(name.CStr(), removalList.CStr()) ? removalMeshes : sceneMeshes).push_back(i);
    }
    if (Is(ViewShiftOutput::TextureMap)) {
        if (sceneMeshes.size() != 1)
            messages.AppendC("Must be exactly one mesh for texture map output.");
        else if (!meshes.HasTexCoords(sceneMeshes[0]))
            messages.AppendC("Mesh does not have required texture coordinates.");
    }

    // Both caches are built for the viewing camera, so one direction can be cast into either of
    // them.
    auto imageCache = [&]() -> std::unique_ptr<ViewShiftCache> {
        if (viewing.vr) return std::make_unique<VRViewShiftCache>(scene, viewing.frame, viewing.pose, server_);
        return std::make_unique<LinearViewShiftCache>(scene, viewing.frame, viewing.pose, viewing.fov, viewing.aspect,
                                                      server_);
    };
    // removalCache stays null when there are no removal meshes, and Seen reads null as no
    // restriction.
    if (!removalMeshes.empty()) {
        removalCache = imageCache();
        removalCache->Build(removalMeshes);
    }
    if (Is(ViewShiftOutput::TextureMap))
        mainCache = std::make_unique<LinearViewShiftCache>(scene, viewing.frame, viewing.pose, 0.0, 1.0, server_);
    else
        mainCache = imageCache();
    mainCache->Build(sceneMeshes);
    // Null for the VR cache, which makes Cast fall back to the virtual call and ShadeRow to
    // casting pixel by pixel.
    linearMain_ = dynamic_cast<LinearViewShiftCache*>(mainCache.get());
    // Undistort leaves points as they are without a lens model: a column's x over the focal
    // factor is then the same for every row.
    plainDirections_ =
        !Is(ViewShiftOutput::TextureMap) && !viewing.vr && (viewing.lens.identity || !viewing.lens.undistortFn);
    rowKernels = &ViewShiftRowKernelsForCpu();
    columnX_.assign(size_t(w) + kViewRowPad, 0.0);
    columnDx_.assign(size_t(w) + kViewRowPad, 0.0);
    // Columns are taken at pixel centres: for a width of 4 they are -0.75, -0.25, 0.25 and 0.75.
    for (int x = 0; x < w; ++x) {
        columnX_[size_t(x)] = NormalisedX(x);
        columnDx_[size_t(x)] = columnX_[size_t(x)] / viewing.focal;
    }

    if (compensate) SetUpIllumination();
}

ViewShifter::~ViewShifter() {
    if (sourceImage) sourceImage->Release();
    if (output) output->Release();
}

// Resolves an object id to its camera, shot, lens and pose at the given frame. An unknown id
// leaves a message and falls back to the active object. On an early return the remaining fields
// keep their defaults, so width and height are 0 and focal is 1.
void ViewShifter::SetUpSide(Side& side, int64_t id, int frame, const char* missing) {
    side.frame = frame;
    int obj = -1;
    scene.Objects().FindByUid(obj, id);
    if (obj < 0) {
        messages.AppendC(missing);
        scene.GetActiveObject(obj);
    }
    // A scene without application state has no active object: the side stays empty.
    if (obj < 0 || obj >= scene.Objects().GetCount()) return;
    side.object = obj;
    int cam = obj;
    scene.Objects().GetCamera(cam);
    side.camera = cam;
    side.shot = scene.Objects().GetShot(cam);
    if (side.shot < 0 || side.shot >= scene.GetShotCount()) {
        // Out-of-range shots become -1 so that later code need only test for shot >= 0. The object
        // and camera stay set, so spline mattes can still be made.
        side.shot = -1;
        return;
    }
    side.vr = scene.GetVRFlags(side.shot) & 1;
    scene.Shots().GetImageSize(side.shot, side.width, side.height);
    side.aspect = scene.GetAspect(side.shot);
    scene.GetFovAtFrame(cam, frame, side.fov);
    // The field of view is in radians and spans the full width: a right angle gives 1, placing a
    // point at 45 degrees on the frame's edge.
    side.focal = 1.0 / std::tan(side.fov * 0.5);
    LensParams params;
    scene.GetLensParams(cam, frame, params);
    side.lens.Assign(params, side.aspect);
    scene.GetXformAt(cam, frame, side.pose, nullptr);
    side.inversePose = side.pose.Inverse();
}

// Finds the gain that takes source lighting to destination lighting, destination luminance over
// source luminance. One light can serve both sides when they share a shot. With no matching light
// the gain stays 1.
void ViewShifter::SetUpIllumination() {
    int src = -1, dst = -1;
    for (int l = 0; l < scene.GetLightCount(); ++l) {
        if (!scene.Lights().GetShown(l) || !scene.HasIllumination(l)) continue;
        int shot = -1;
        scene.GetLightShot(l, shot);
        if (shot == source.shot) {
            if (src < 0)
                src = l;
            else
                messages.AppendC("Duplicate illuminated lights on source. First used.\n");
        }
        if (shot == viewing.shot) {
            if (dst < 0)
                dst = l;
            else
                messages.AppendC("Duplicate illuminated lights on destination. First used.\n");
        }
    }
    if (src < 0 && dst < 0) return;
    auto luminance = [&](int light, int frame) {
        const Vec3 c = scene.GetIllumination(light, frame);
        // Green counts double: (0.2, 0.4, 0.2) gives 1.2 / 4 = 0.3.
        return (c.x + 2 * c.y + c.z) * 0.25;
    };
    // A side without its own light borrows the other side's light at frame 0, so the gain then
    // follows that light's change since frame 0.
    const double ls = src >= 0 ? luminance(src, source.frame) : luminance(dst, 0);
    const double ld = dst >= 0 ? luminance(dst, viewing.frame) : luminance(src, 0);
    double factor = 1;
    // A zero luminance is left out of the product, which also avoids dividing by it. With ls 0.5
    // and ld 0.25 the factor is 2 x 0.25 = 0.5.
    if (ls != 0) factor = 1 / ls;
    if (ld != 0) factor *= ld;
    illumination = float(factor);
}

int ViewShifter::Workers() const { return server_ ? server_->Workers() : ParallelServer::WorkerCount(); }

ImgBuffer* ViewShifter::Render() {
    if (!output) return nullptr;
    // The main cache can demand serial use, so it is asked even when workers are available.
    if (Workers() == 0 || mainCache->RunsSerially()) {
        for (int t = 0; t < tileCount; ++t) ShadeTile(t);
    } else {
        ViewShifterTiles task(*this);
        if (server_)
            server_->Execute(task, 0, tileCount, 1);
        else
            ParallelServer::Run(task, 0, tileCount, 1);
    }
    // Both the antialiasing and the matte pass walk this edge list, so it has to exist before
    // either runs. It is taken from the mask as the tiles left it.
    if (antialias != 0 || pullIn != 0 || pushOut != 0) FindEdgePixels();
    if (antialias != 0) AntialiasEdges();
    if (pullIn != 0 || pushOut != 0) AdjustMatte();
    if (Is(ViewShiftOutput::OverBackground)) CompositeBackground();
    // Clearing the member passes the reference on: the destructor then leaves the buffer alone,
    // and a second call returns null.
    ImgBuffer* out = output;
    output = nullptr;
    return out;
}

// A row step's lanes; made once a tile, so the padding past a short row stays defined.
struct ViewShifter::RowScratch {
    // Ray directions at first; when rays are cast one by one, ShadeRow overwrites them with hit
    // points.
    alignas(32) double dx[kViewRowSize] = {}, dy[kViewRowSize] = {}, dz[kViewRowSize] = {};
    alignas(32) double t[kViewRowSize] = {};
    alignas(32) double u[kViewRowSize] = {}, v[kViewRowSize] = {};
    // Receives the lens-distorted points, which are then copied back over u and v.
    alignas(32) double du[kViewRowSize] = {}, dv[kViewRowSize] = {};
    uint8_t valid[kViewRowSize] = {};
    // Each tile row is written in one span: the same pixels as one write a pixel.
    float rgb[3 * kViewRowLanes + 1] = {};
    uint8_t alpha[kViewRowLanes] = {};
};

// Tiles are numbered row by row: with 4 across, tile 5 starts at pixel (32, 32). Those at the
// right and bottom are cut to the frame.
void ViewShifter::ShadeTile(int t) {
    const int y0 = (t / tilesAcross) * kTile, x0 = (t % tilesAcross) * kTile;
    const int y1 = std::min(y0 + kTile, viewing.height), x1 = std::min(x0 + kTile, viewing.width);
    if (x1 <= x0) return;
    RowScratch r;
    const MTGFrameSource frame = sourceImage ? FrameSourceOf(sourceImage, sourceAlpha) : MTGFrameSource{};
    for (int y = y0; y < y1; ++y) {
        ShadeRow(y, x0, x1, frame, r);
        output->WriteRowFloat(x0, y, x1 - x0, r.rgb);
        output->WriteMaskRow(x0, y, x1 - x0, r.alpha);
    }
}

// Carries one bit per pixel in ok, and each step may only clear bits. A pixel whose bit is cleared
// ends up black with alpha 0. The span x0 to x1 must not exceed kViewRowLanes, the room in the
// scratch and the mask.
void ViewShifter::ShadeRow(int y, int x0, int x1, const MTGFrameSource& frame, RowScratch& r) const {
    const ViewShiftRowKernels& k = *rowKernels;
    const int n = x1 - x0;
    double *dx = r.dx, *dy = r.dy, *dz = r.dz, *t = r.t, *u = r.u, *v = r.v;
    auto bit = [](int i) { return ViewLanes(1) << i; };
    const double ny = NormalisedY(y);
    const double* nx = columnX_.data() + x0;
    if (plainDirections_) {
        k.directions(n, columnDx_.data() + x0, -ny / (viewing.focal * viewing.aspect), dx, dy, dz);
    } else {
        for (int i = 0; i < n; ++i) {
            const Vec3 d = Direction(nx[i], ny);
            dx[i] = d.x, dy[i] = d.y, dz[i] = d.z;
        }
    }
    // Five pixels give binary 11111. A full row is handled apart because shifting by the whole
    // width of the mask type is undefined.
    ViewLanes ok = n < kViewRowLanes ? bit(n) - 1 : ~ViewLanes(0);
    if (!Is(ViewShiftOutput::TextureMap) && (viewingSplines || removalCache || viewingGarbage))
        for (int i = 0; i < n; ++i)
            if (!Seen(nx[i], ny, {dx[i], dy[i], dz[i]})) ok &= ~bit(i);

    if (linearMain_ && !linearMain_->textureSpace) {
        ok = linearMain_->CastRays(k, n, ok, dx, dy, dz, t);
    } else {
        // The hit point itself in place of the direction, at a distance of 1 (h x 1 is h).
        for (int i = 0; i < n; ++i) {
            Vec3 h;
            if ((ok & bit(i)) && !Cast({dx[i], dy[i], dz[i]}, h)) ok &= ~bit(i);
            dx[i] = h.x, dy[i] = h.y, dz[i] = h.z, t[i] = 1.0;
        }
    }

    // SourcePoint already tests the source mattes, so only the other branch has a matte loop of
    // its own.
    if (source.vr) {
        for (int i = 0; i < n; ++i)
            if ((ok & bit(i)) && !SourcePoint(Vec3{dx[i], dy[i], dz[i]} * t[i], u[i], v[i])) ok &= ~bit(i);
    } else {
        ok = k.sourcePoints(n, ok, viewing.pose, source.worldToSource, dx, dy, dz, t, u, v);
        // Distortion comes before the matte tests, since mattes are compared with positions in the
        // image as shot, just as in SourcePoint.
        if (!source.lens.identity && source.lens.distortFn) {
            DistortPoints(source.lens, size_t(n), u, v, source.focal, r.du, r.dv, r.valid);
            for (int i = 0; i < n; ++i) {
                if (!r.valid[i]) ok &= ~bit(i);
                u[i] = r.du[i], v[i] = r.dv[i];
            }
        }
        if (sourceSplines || sourceGarbage)
            for (int i = 0; i < n; ++i)
                if ((ok & bit(i)) && ((sourceSplines && !sourceSplines->Contains(u[i], v[i])) ||
                                      (sourceGarbage && sourceGarbage->Contains(u[i], v[i]))))
                    ok &= ~bit(i);
    }

    // Any filter value other than these three means bilinear, matching the default case in
    // ResampleFrom.
    if (!Is(ViewShiftOutput::UvMap) && filter != TexFilter::Lanczos2 && filter != TexFilter::Lanczos3 &&
        filter != TexFilter::Mitchell) {
        // The chosen kernels take only frames that offer rows and have no alpha flag; the baseline
        // set handles the rest.
        const ViewShiftRowKernels& b = frame.rows && !frame.alphaFlag ? k : BaselineViewShiftRowKernels();
        b.bilinear(frame, source.width, source.height, n, ok, u, v, illumination, r.rgb, r.alpha);
        return;
    }
    for (int i = 0; i < n; ++i) {
        ViewShiftSample s;
        if (ok & bit(i)) Shade(u[i], v[i], &frame, s);
        float* p = r.rgb + 3 * i;
        p[0] = s.r, p[1] = s.g, p[2] = s.b;
        r.alpha[i] = AlphaByte(s.a);
    }
}

void ViewShifter::SamplePixel(double x, double y, ViewShiftSample& out) const {
    out = ViewShiftSample{};
    const double nx = NormalisedX(x), ny = NormalisedY(y);
    const Vec3 d = Direction(nx, ny);
    if (Seen(nx, ny, d)) SampleAlong(d, nullptr, out);
}

Vec3 ViewShifter::Direction(double nx, double ny) const {
    // Maps the frame to 0..1 with the second coordinate upwards: the top left corner (-1, -1)
    // becomes (0, 1).
    if (Is(ViewShiftOutput::TextureMap)) return {nx * 0.5 + 0.5, 0.5 - ny * 0.5, 1};
    if (viewing.vr) {
        // Latitude runs from -90 degrees at the top row, hence the negated sine for y. The frame's
        // centre gives (0, 0, -1), straight ahead.
        const double lat = (ny + 1) * std::numbers::pi / 2 - std::numbers::pi / 2;
        const double lon = (nx + 1) * std::numbers::pi - std::numbers::pi;
        return {std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
    }
    Vec2 u;
    viewing.lens.Undistort(u, Vec2{nx, ny}, viewing.focal);
    // Rows count downwards while camera y points up, so y changes sign.
    return Vec3::Unit({u.x / viewing.focal, -u.y / (viewing.focal * viewing.aspect), -1});
}

bool ViewShifter::Seen(double nx, double ny, const Vec3& d) const {
    if (Is(ViewShiftOutput::TextureMap)) return true;
    Vec3 removalHit;
    // With viewing splines, a pixel passes inside them or where its ray hits a removal mesh.
    // Without them, removal meshes alone decide. The garbage matte can still reject either.
    if (viewingSplines) {
        if (!viewingSplines->Contains(nx, ny) && !(removalCache && removalCache->CastRay(d, removalHit, nullptr)))
            return false;
    } else if (removalCache && !removalCache->CastRay(d, removalHit, nullptr)) {
        return false;
    }
    return !(viewingGarbage && viewingGarbage->Contains(nx, ny));
}

void ViewShifter::SampleAlong(const Vec3& d, const MTGFrameSource* frame, ViewShiftSample& out) const {
    out = ViewShiftSample{};
    Vec3 h;
    double u, v;
    if (Cast(d, h) && SourcePoint(h, u, v)) Shade(u, v, frame, out);
}

bool ViewShifter::Cast(const Vec3& d, Vec3& h) const {
    return linearMain_ ? linearMain_->CastRay(d, h, nullptr) : mainCache->CastRay(d, h, nullptr);
}

bool ViewShifter::SourcePoint(const Vec3& h, double& u, double& v) const {
    const Vec3 s = source.worldToSource.MapPoint(viewing.pose.MapPoint(h));
    if (source.vr) {
        // Inverse of the VR case in Direction: a point straight ahead gives u = 0, and one
        // straight up gives v = -1, the top row.
        u = (std::atan2(s.x, -s.z) + std::numbers::pi) / (2 * std::numbers::pi) * 2 - 1;
        v = (std::numbers::pi / 2 - std::atan2(s.y, std::sqrt(s.x * s.x + s.z * s.z))) / std::numbers::pi * 2 - 1;
    } else {
        if (s.z < 0) return false;  // behind the source camera
        // Zero depth has no projection, so the centre stands in and the division is avoided.
        const Vec2 in = s.z != 0 ? Vec2{s.x / s.z, s.y / s.z} : Vec2{0, 0};
        Vec2 p;
        int valid = 1;
        source.lens.Distort(p, in, source.focal, &valid);
        if (!valid) return false;
        u = p.x, v = p.y;
    }
    if (sourceSplines && !sourceSplines->Contains(u, v)) return false;
    return !(sourceGarbage && sourceGarbage->Contains(u, v));
}

void ViewShifter::Shade(double u, double v, const MTGFrameSource* frame, ViewShiftSample& out) const {
    if (Is(ViewShiftOutput::UvMap)) {
        // Coordinates are written as 0..1 with v upwards, so v = -1 is stored as 1. Unclipped, u =
        // 1.2 is stored as 1.1; clipped, as 1.
        const double cu = clipUv ? std::clamp(u, -1.0, 1.0) : u, cv = clipUv ? std::clamp(v, -1.0, 1.0) : v;
        out = {float((cu + 1) * 0.5), float(1 - (cv + 1) * 0.5), 0.0f, 255.0f};
        return;
    }
    // Undoes the pixel-centre mapping: u = 0 over a width of 100 gives 49.5, midway between pixels
    // 49 and 50.
    ResampleFrom(frame, (u + 1) * 0.5 * source.width - 0.5, (v + 1) * 0.5 * source.height - 0.5, out);
    // Only colour is scaled; alpha is coverage and stays as sampled.
    out.r *= illumination, out.g *= illumination, out.b *= illumination;
}

void ViewShifter::Resample(double x, double y, ViewShiftSample& out) const { ResampleFrom(nullptr, x, y, out); }

void ViewShifter::ResampleFrom(const MTGFrameSource* frame, double x, double y, ViewShiftSample& out) const {
    // A missing image or a failed resample leaves this transparent black in place.
    out = ViewShiftSample{};
    if (!sourceImage) return;
    // The image's own size bounds every read, whatever size the shot reports.
    const MTGFrameSource src = frame ? *frame : FrameSourceOf(sourceImage, sourceAlpha);
    float rgb[3], a = 0;
    bool ok;
    switch (filter) {
    case TexFilter::Lanczos2: ok = ResampleLanczos2(src, x, y, rgb, &a); break;
    case TexFilter::Lanczos3: ok = ResampleLanczos3(src, x, y, rgb, &a); break;
    case TexFilter::Mitchell: ok = ResampleMitchell(src, x, y, rgb, &a); break;
    default: ok = ResampleBilinear(src, x, y, rgb, &a); break;
    }
    if (!ok) return;
    out = {rgb[0], rgb[1], rgb[2], a};
}
