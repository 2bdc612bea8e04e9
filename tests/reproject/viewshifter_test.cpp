// The view shifter over a real scene: a plane in front of a source camera whose frame is
// affine in pixel position (bilinear sampling reproduces it), seen again by a second camera;
// every pixel is compared with the test's own ray-plane intersection and projection.
#include "reproject/viewshifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "patchkernels/subpixkernels.h"
#include "reproject/viewshiftcache.h"
#include "scene/rotoaccess.h"
#include "tests/shot/frameviewfixture.h"

namespace {

constexpr int W = 64, H = 48;    // source frame
constexpr int W2 = 40, H2 = 30;  // viewing frame
// The fields of view are horizontal angles in radians; 1 / tan(Fov / 2) serves as the focal length
// in the reference formulas. Depth is the distance from the source camera, which stands at the
// origin, to the plane.
constexpr double Fov = 1.1, Fov2 = 0.9, Depth = 5;
// The plane's extent, off-centre so that its diagonal passes through no pixel's ray exactly.
constexpr double X0 = -29.3, X1 = 31.1, Y0 = -27.7, Y1 = 30.6;
constexpr double Turn = -0.2;  // the viewing camera turns left, about y
const Vec3 Shift{0.7, -0.3, 0.5};

double Colour(int c, double x, double y) { return 0.2 + 0.004 * (c + 1) * x + 0.003 * y - 0.001 * c * y; }

// Gives back one reference instead of deleting, because image buffers are reference counted. A Buf
// must therefore be given a reference that it may own.
struct Release {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Buf = std::unique_ptr<ImgBuffer, Release>;

// Created on first use and never deleted, so no destructor runs for it at program exit.
ParallelServer& Serial() {
    static ParallelServer* s = new ParallelServer(0);
    return *s;
}
// Offers two pools only: 1 selects the single worker, and any other number gets eight.
ParallelServer& Workers(int n) {
    static ParallelServer* one = new ParallelServer(1);
    static ParallelServer* eight = new ParallelServer(8);
    return n == 1 ? *one : *eight;
}

ImgBuffer* AffineFrame(int w, int h) {
    ImgBuffer* frame = NewGenericFloat(w, h, 1.0f, nullptr);
    std::vector<float> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        // The colour is taken at whole pixel indices, so in sampler coordinates the centre of
        // pixel x is x itself. That is why the tests subtract 0.5 when they turn a normalised
        // position into a pixel position.
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = float(Colour(c, x, y));
        frame->WriteRowFloat(0, y, w, row.data());
    }
    return frame;
}

struct Pixel {
    float rgb[3];
    uint8_t a;
};

// Reads colour as float and alpha as bytes whatever the buffer stores, so the tests can compare
// different output kinds in one way.
Pixel At(ImgBuffer* b, int x, int y) {
    Pixel p;
    b->ReadRowFloat(x, y, 1, p.rgb);
    b->ReadMaskRow(x, y, 1, &p.a);
    return p;
}

// Builds the world the tests share: shot s with camera cam at the origin, shot t with the moved
// and turned cam2, and one large plane in front of both. Tests whose cases need a clean scene call
// TearDown and SetUp again between them.
struct ViewShifterTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        // The kernel tables are global and outlive a single test, so they are built only when not
        // there yet.
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
        InstallMeshServices(*scene);
        Serve(AffineFrame(W, H));
        scene->SuspendUndo();
        t = AddShot();
        ServeTo(t, AffineFrame(W2, H2));
        // Frames 0 to 3 exist on both shots, and the loop below keys both cameras on each with the
        // same pose. Differing source and viewing frames therefore change no geometry.
        scene->SetEndFrame(s, 3);
        scene->SetEndFrame(t, 3);
        scene->SetAspect(s, double(W) / H);
        scene->SetAspect(t, double(W2) / H2);
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->CreateCamera(cam2);
        scene->Objects().SetShot(cam2, t);
        Xform34 view;
        const double c = std::cos(Turn), sn = std::sin(Turn);
        // The rows are the camera's axes in world space: a row vector times this matrix goes from
        // camera to world, the convention that Reference repeats.
        view.SetRow(0, c, 0, sn).SetRow(1, 0, 1, 0).SetRow(2, -sn, 0, c);
        view.T[0] = Shift.x, view.T[1] = Shift.y, view.T[2] = Shift.z;
        for (int f = 0; f <= 3; ++f) {
            scene->SetXformAt(cam, f, Xform34(), 1, 0, -1);
            scene->SetSeedFovAt(cam, f, Fov, 1);
            scene->SetXformAt(cam2, f, view, 1, 0, -1);
            scene->SetSeedFovAt(cam2, f, Fov2, 1);
        }
        plane = Plane("Plane");
        scene->ResumeUndo();
    }
    void ServeTo(int shot, ImgBuffer* image) {
        // Serve acts on the member s, so s is pointed at the other shot for the call and then
        // restored; later code still expects the source shot there.
        const int keep = s;
        s = shot;
        Serve(image);
        s = keep;
    }
    int Plane(const char* name, double z = -Depth, double x0 = X0, double x1 = X1, double y0 = Y0, double y1 = Y1,
              bool uv = true) {
        MeshAccess meshes(*scene);
        const int m = meshes.Create();
        meshes.SetName(m, name);
        const Vec3 v[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
        const double tc[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // A mesh made with uv false never gets a texture coordinate, which is what the set-up
        // message test needs.
        for (int i = 0; i < 4; ++i) {
            meshes.SetVertex(m, i, v[i]);
            if (uv) meshes.SetTexCoord(m, i, tc[i]);
        }
        MeshFaceRec f;
        f.flags = 7;
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        meshes.SetFace(m, 0, f);
        // Reuses the record: v[0] stays 0, so the second triangle is 0, 2, 3 and shares the
        // diagonal with the first, 0, 1, 2.
        f.v[1] = 2, f.v[2] = 3;
        meshes.SetFace(m, 1, f);
        meshes.UpdateBounds(m);
        return m;
    }
    ViewShiftSettings Settings(int source, int viewingCam) const {
        ViewShiftSettings set;
        // Settings refer to cameras by unique id, not by object index, so the indices are
        // translated here.
        set.sourceCamera = scene->Objects().GetUid(source);
        set.viewingCamera = scene->Objects().GetUid(viewingCam);
        return set;
    }
    // Where the viewing ray of output pixel (x, y) meets the plane, mapped into the source
    // frame as normalised (u, v); none when it misses the plane.
    std::optional<Vec2> Reference(double x, double y, bool viewingVr, bool sourceVr, double k) const {
        // Maps the pixel centre to -1 to 1. With W2 = 40, x = 0 gives 0.5 * 2 / 40 - 1 = -0.975.
        const double nx = (x + 0.5) * 2 / W2 - 1, ny = (y + 0.5) * 2 / H2 - 1;
        double dx, dy, dz;
        if (viewingVr) {
            // The top of a 360-degree frame has ny = -1, so lat is -pi/2 and dy = 1, straight up.
            // The middle column has lon = 0 and looks along -z.
            const double lat = (ny + 1) * std::numbers::pi / 2 - std::numbers::pi / 2;
            const double lon = (nx + 1) * std::numbers::pi - std::numbers::pi;
            dx = std::sin(lon) * std::cos(lat), dy = -std::sin(lat), dz = -std::cos(lon) * std::cos(lat);
        } else {
            const double f = 1 / std::tan(Fov2 / 2), a = double(W2) / H2;
            // The field of view is horizontal, so the vertical slope is divided by the aspect as
            // well. The sign turns rows counted downwards into y pointing up.
            dx = nx / f, dy = -ny / (f * a), dz = -1;
        }
        const double c = std::cos(Turn), sn = std::sin(Turn);
        // Row vectors: world = d R.
        const double wx = c * dx - sn * dz, wy = dy, wz = sn * dx + c * dz;
        // A ray that does not go towards -z cannot reach the plane; leaving here also keeps the
        // division below away from zero.
        if (wz >= 0) return std::nullopt;
        // The camera stands at z = 0.5, so the plane at z = -5 is reached after -5.5 / wz steps
        // along the ray.
        const double d = (-Depth - Shift.z) / wz;
        const double px = Shift.x + d * wx, py = Shift.y + d * wy, pz = -Depth;
        if (px <= X0 || px >= X1 || py <= Y0 || py >= Y1) return std::nullopt;
        if (sourceVr) {
            // Longitude 0 is straight ahead and maps to u = 0, the middle of the 360-degree frame,
            // while -pi and pi map to its left and right borders.
            const double u = (std::atan2(px, -pz) + std::numbers::pi) / (2 * std::numbers::pi) * 2 - 1;
            const double v = (std::numbers::pi / 2 - std::atan2(py, std::hypot(px, pz))) / std::numbers::pi * 2 - 1;
            return Vec2{u, v};
        }
        const double f = 1 / std::tan(Fov / 2), a = double(W) / H;
        double u = f * px / -pz, v = -f * a * py / -pz;
        // The lens scales a point by its squared radius. With k = 0.06, a = 4/3, u = 0.5 and v =
        // 0, the radius term is 0.444, grow is 1.0267 and u becomes 0.5133.
        const double grow = 1 + k * (a * a * u * u + v * v);
        return Vec2{u * grow, v * grow};
    }
    // A shown light on the shot with colour keys (frame, rgb).
    int Light(int shot, const std::vector<std::pair<int, Vec3>>& keys, bool shown = true) {
        scene->SuspendUndo();
        const int l = scene->CreateLight();
        scene->Lights().SetShown(l, shown ? 1 : 0);
        for (const auto& [f, rgb] : keys) scene->SetColorKey(l, f, rgb);
        scene->SetLightShot(l, shot);
        scene->ResumeUndo();
        return l;
    }
    // Set by SetUp; -1 means not made yet. The source shot s comes from the base fixture.
    int t = -1, cam = -1, cam2 = -1, plane = -1;
};

TEST_F(ViewShifterTest, AnIdentityShiftReturnsTheSource) {
    // The two numbers after the settings are the source frame and the viewing frame; then come the
    // background reader and its first frame. The same camera at the same frame makes every ray
    // return to its own pixel.
    ViewShifter job(*scene, Settings(cam, cam), 0, 0, nullptr, 0, &Serial());
    EXPECT_STREQ(job.Messages().CStr(), "");
    Buf out(job.Render());
    ASSERT_EQ(out->Width(), W);
    ASSERT_EQ(out->Height(), H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Pixel p = At(out.get(), x, y);
            ASSERT_EQ(p.a, 255) << x << " " << y;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(p.rgb[c], Colour(c, x, y), 1e-4) << x << " " << y;
        }
}

TEST_F(ViewShifterTest, ASecondCameraSeesTheRayPlaneIntersection) {
    const struct {
        const char* name;
        double k;
        bool sourceVr, viewingVr;
        int uvMap, clip;
    } cases[] = {
        {"plain", 0, false, false, 0, 0},          {"radial lens", 0.06, false, false, 0, 0},
        {"360 both", 0, true, true, 0, 0},         {"UV map", 0, false, false, 1, 0},
        {"UV map clipped", 0, false, false, 1, 1}, {"360 UV map", 0, true, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene->SuspendUndo();
        // Written on each pass for both shots, so a case that follows a 360-degree one does not
        // inherit its flags.
        scene->SetI(c.sourceVr, tables::kShots, s, shotattr::kVRFlags);
        scene->SetI(c.viewingVr, tables::kShots, t, shotattr::kVRFlags);
        scene->SetLensKindRaw(cam, 1);  // the classic lens: u (1 + k (a^2 u^2 + v^2))
        scene->SetDistortion(cam, c.k);
        scene->ResumeUndo();
        ViewShiftSettings set = Settings(cam, cam2);
        set.outputType = c.uvMap ? 3 : 0;
        set.clipUvMaps = c.clip;
        ViewShifter job(*scene, set, 0, 1, nullptr, 0, &Serial());
        Buf out(job.Render());
        ASSERT_EQ(out->Width(), W2);
        int compared = 0, empty = 0, outside = 0;
        for (int y = 0; y < H2; ++y)
            for (int x = 0; x < W2; ++x) {
                const Pixel p = At(out.get(), x, y);
                const std::optional<Vec2> uv = Reference(x, y, c.viewingVr, c.sourceVr, c.k);
                // Where the viewing ray misses the plane, the output must be empty whatever its
                // type, including UV maps.
                if (!uv) {
                    ASSERT_EQ(p.a, 0) << x << " " << y;
                    ++empty;
                    continue;
                }
                if (c.uvMap) {
                    const double u = c.clip ? std::clamp(uv->x, -1.0, 1.0) : uv->x;
                    const double v = c.clip ? std::clamp(uv->y, -1.0, 1.0) : uv->y;
                    ASSERT_EQ(p.a, 255);
                    // A UV map stores the position rescaled to 0 to 1, with v turned to point up:
                    // u = -0.5 and v = 0.5 give red 0.25 and green 0.25. Blue stays 0.
                    ASSERT_NEAR(p.rgb[0], (u + 1) * 0.5, 1e-4) << x << " " << y;
                    ASSERT_NEAR(p.rgb[1], 1 - (v + 1) * 0.5, 1e-4) << x << " " << y;
                    ASSERT_EQ(p.rgb[2], 0.0f);
                    if (uv->x < -1) {
                        ++outside;
                        // Left of the source frame u is below -1, so red is negative unless
                        // clipping clamps it to 0.
                        EXPECT_EQ(p.rgb[0] < 0, !c.clip);
                    }
                    ++compared;
                    continue;
                }
                // From normalised position to pixel index: u = 0 gives 0.5 * 64 - 0.5 = 31.5,
                // halfway between the two middle columns.
                const double sx = (uv->x + 1) * 0.5 * W - 0.5, sy = (uv->y + 1) * 0.5 * H - 0.5;
                // Colour is compared only where the bilinear sample has its neighbours inside the
                // frame, and emptiness only well outside. The narrow band between the two is left
                // to ResamplerEdges.
                if (sx > 0.01 && sx < W - 1.01 && sy > 0.01 && sy < H - 1.01) {
                    ASSERT_EQ(p.a, 255) << x << " " << y;
                    for (int k = 0; k < 3; ++k) ASSERT_NEAR(p.rgb[k], Colour(k, sx, sy), 1e-4) << x << " " << y;
                    ++compared;
                } else if (sx < -1.6 || sx > W + 0.6 || sy < -1.6 || sy > H + 0.6) {
                    ASSERT_EQ(p.a, 0) << x << " " << y;
                }
            }
        // Guards against passing with few pixels compared. A 360-degree view sees the plane in a
        // smaller share of its frame, hence the lower bar.
        EXPECT_GT(compared, W2 * H2 / (c.viewingVr ? 8 : 2));
        if (c.viewingVr) {
            EXPECT_GT(empty, 0);
        }
        if (c.uvMap && !c.sourceVr) {
            EXPECT_GT(outside, 0);
        }
    }
}

// The rendered tiles hold, bit for bit, what SamplePixel gives pixel by pixel, with 0, 1 and
// 8 workers, for plain, lens, 360-degree, UV-map and texture-map output.
TEST_F(ViewShifterTest, RenderedPixelsAreThoseSampledOneByOne) {
    const struct {
        const char* name;
        double k;
        bool vr;
        int outputType;
    } cases[] = {
        {"plain", 0, false, 0},  {"radial lens", 0.06, false, 0}, {"360 both", 0, true, 0},
        {"UV map", 0, false, 3}, {"texture map", 0.06, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene->SuspendUndo();
        scene->SetI(c.vr, tables::kShots, s, shotattr::kVRFlags);
        scene->SetI(c.vr, tables::kShots, t, shotattr::kVRFlags);
        scene->SetLensKindRaw(cam, 1);
        scene->SetDistortion(cam, c.k);
        scene->SetDistortion(cam2, c.k);
        // Texture map output demands exactly one mesh, so the large plane is hidden first. It
        // stays hidden for the rest of the test, so this case has to remain the last in the table.
        if (c.outputType == 2) {  // one small plane, seen whole by the source
            MeshAccess(*scene).SetVisible(plane, false);
            Plane("Small", -Depth, -2.5, 2.7, -1.9, 2.1);
        }
        scene->ResumeUndo();
        ViewShiftSettings set = Settings(cam, cam2);
        set.outputType = c.outputType;
        set.textureWidth = 37, set.textureHeight = 33;
        // This job is never rendered, and SamplePixel is called on a const object, so the wanted
        // values cannot depend on tiles, workers or an earlier render.
        const ViewShifter one(*scene, set, 0, 1, nullptr, 0, &Serial());
        for (ParallelServer* server : {&Serial(), &Workers(1), &Workers(8)}) {
            ViewShifter job(*scene, set, 0, 1, nullptr, 0, server);
            Buf out(job.Render());
            int made = 0;
            for (int y = 0; y < out->Height(); ++y)
                for (int x = 0; x < out->Width(); ++x) {
                    ViewShiftSample want;
                    one.SamplePixel(x, y, want);
                    const Pixel p = At(out.get(), x, y);
                    // The sample's alpha is a float, while the image stores a byte: it is clamped
                    // to 0 to 255 and rounded to the nearest whole number before comparing. The
                    // colours below must match exactly.
                    ASSERT_EQ(p.a, uint8_t(std::nearbyint(std::clamp(want.a, 0.0f, 255.0f)))) << x << " " << y;
                    ASSERT_EQ(p.rgb[0], want.r) << x << " " << y;
                    ASSERT_EQ(p.rgb[1], want.g) << x << " " << y;
                    ASSERT_EQ(p.rgb[2], want.b) << x << " " << y;
                    made += p.a != 0;
                }
            // More than an eighth of the pixels must be made, otherwise a pair of empty images
            // would agree.
            EXPECT_GT(made, out->Width() * out->Height() / 8) << server->Workers();
        }
    }
}

TEST_F(ViewShifterTest, TextureMapOutputWritesTheSourceSeenAtEachTexel) {
    // A small plane that the source sees whole.
    constexpr double x0 = -2.5, x1 = 2.7, y0 = -1.9, y1 = 2.1;
    scene->SuspendUndo();
    // Two visible meshes would stop a texture map with a message, so the large plane gives way to
    // the small one.
    MeshAccess(*scene).SetVisible(plane, false);
    Plane("Small", -Depth, x0, x1, y0, y1);
    scene->ResumeUndo();
    ViewShiftSettings set = Settings(cam, cam2);
    set.outputType = 2;
    set.textureWidth = 16;
    set.textureHeight = 12;
    ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
    EXPECT_STREQ(job.Messages().CStr(), "");
    Buf out(job.Render());
    ASSERT_EQ(out->Width(), 16);
    ASSERT_EQ(out->Height(), 12);
    const double f = 1 / std::tan(Fov / 2), a = double(W) / H;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // Row 0 is the top of the texture, where v is near 1: texel (0, 0) has u = 0.5 / 16 =
            // 0.03125 and v = 1 - 0.5 / 12 = 0.958.
            const double u = (x + 0.5) / 16, v = 1 - (y + 0.5) / 12;
            const double px = x0 + u * (x1 - x0), py = y0 + v * (y1 - y0);
            // The texel's point on the plane is projected into the source camera alone; the
            // viewing camera has no part in the expected value.
            const double sx = (f * px / Depth + 1) * 0.5 * W - 0.5, sy = (-f * a * py / Depth + 1) * 0.5 * H - 0.5;
            const Pixel p = At(out.get(), x, y);
            // Checks the test's own set-up: the texels must land inside the source frame, or the
            // comparison below would meet the sampler's border.
            ASSERT_TRUE(sx > 0 && sx < W - 1 && sy > 0 && sy < H - 1);
            ASSERT_EQ(p.a, 255) << x << " " << y;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(p.rgb[c], Colour(c, sx, sy), 1e-4) << x << " " << y;
        }
}

TEST_F(ViewShifterTest, SetUpMessages) {
    const struct {
        const char* name;
        std::function<void(ViewShifterTest&, ViewShiftSettings&)> change;
        const char* text;
    } cases[] = {
        {"unknown source", [](ViewShifterTest&, ViewShiftSettings& s) { s.sourceCamera = 987654321; },
         "Source shot/camera doesn't exist, using current.\n"},
        {"unknown viewing", [](ViewShifterTest&, ViewShiftSettings& s) { s.viewingCamera = -3; },
         "Viewing shot/camera doesn't exist, using current.\n"},
        {"two meshes for a texture",
         [](ViewShifterTest& f, ViewShiftSettings& s) {
             f.Plane("Second");
             s.outputType = 2;
         },
         "Must be exactly one mesh for texture map output."},
        {"mesh without texture coordinates",
         [](ViewShifterTest& f, ViewShiftSettings& s) {
             // The plane with coordinates is hidden so that exactly one mesh is left; otherwise
             // the message about the mesh count would come instead.
             MeshAccess(*f.scene).SetVisible(f.plane, false);
             f.Plane("Bare", -Depth, X0, X1, Y0, Y1, false);
             s.outputType = 2;
         },
         "Mesh does not have required texture coordinates."},
        {"two lit lights on one shot",
         [](ViewShifterTest& f, ViewShiftSettings& s) {
             for (int i = 0; i < 2; ++i) f.Light(f.s, {{0, {1, 1, 1}}});
             s.compensateIllumination = 1;
             // With one shot serving as source and destination, the same pair of lights is
             // reported for both sides, so two lines are expected.
             s.viewingCamera = s.sourceCamera;
         },
         "Duplicate illuminated lights on source. First used.\n"
         "Duplicate illuminated lights on destination. First used.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Meshes and lights added by a case stay in the scene, so each case gets a newly built
        // one. Settings are made afterwards because the cameras are new as well.
        TearDown();
        SetUp();
        ViewShiftSettings set = Settings(cam, cam);
        c.change(*this, set);
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
        EXPECT_STREQ(job.Messages().CStr(), c.text);
        // A message does not stop the job: an image must come back in each of these cases.
        Buf out(job.Render());
        EXPECT_TRUE(out);
        // The active camera stands in for the missing one.
        EXPECT_EQ(job.source.camera, cam);
    }
}

TEST_F(ViewShifterTest, IlluminationFactorFromTheLitLights) {
    // Luminance (r + 2 g + b) / 4: 0.5 at frame 1, 2 at frame 2, 4 at frame 0 of the first
    // light; 1 at frame 2 and 0.25 at frame 0 of the second.
    const std::vector<std::pair<int, Vec3>> a = {{0, {4, 4, 4}}, {1, {0.5, 0.25, 1.0}}, {2, {2, 2, 2}}};
    const std::vector<std::pair<int, Vec3>> b = {{0, {0.25, 0.25, 0.25}}, {2, {1, 1, 1}}};
    // At the source frame, 1, this light's luminance is (-1 + 0 + 0) / 4 = -0.25. A source
    // luminance that is not positive cannot be divided by, and the factor stays 1.
    const std::vector<std::pair<int, Vec3>> dark = {{0, {0, 0, 0}}, {1, {-1, 0, 0}}, {2, {0, 0, 0}}};
    const struct {
        const char* name;
        int lightsOnSource;   // 0 none, 1 light a, 2 a dark light
        int lightsOnViewing;  // 0 none, 1 light b
        bool sameShot;
        bool shown;
        // The factor is the viewing luminance over the source luminance. When just one side has a
        // light, that light's value at frame 0 stands in for the other side: 4 / 0.5 with a source
        // light alone, 1 / 0.25 with a destination light alone.
        double factor;
    } cases[] = {
        {"one light on the shared shot", 1, 0, true, true, 2.0 / 0.5},
        {"source and destination lights", 1, 1, false, true, 1.0 / 0.5},
        {"source light only: its frame 0", 1, 0, false, true, 4.0 / 0.5},
        {"destination light only: its frame 0", 0, 1, false, true, 1.0 / 0.25},
        {"zero source luminance", 2, 1, false, true, 1.0},
        {"a hidden light takes no part", 1, 0, true, false, 1.0},
        {"no lights", 0, 0, false, true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.lightsOnSource) Light(s, c.lightsOnSource == 1 ? a : dark, c.shown);
        if (c.lightsOnViewing) Light(t, b, c.shown);
        ViewShiftSettings set = Settings(cam, c.sameShot ? cam : cam2);
        set.compensateIllumination = 1;
        // Source frame 1 and viewing frame 2 pick different colour keys, so swapping the two would
        // turn 2 / 0.5 into its inverse.
        ViewShifter job(*scene, set, 1, 2, nullptr, 0, &Serial());
        EXPECT_STREQ(job.Messages().CStr(), "");
        EXPECT_FLOAT_EQ(job.illumination, float(c.factor));
        // Only with the same camera on both sides does output pixel (10, 20) show source pixel
        // (10, 20), which allows a direct check of the scaled colour.
        if (!c.sameShot) continue;
        Buf out(job.Render());
        const Pixel p = At(out.get(), 10, 20);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.rgb[k], Colour(k, 10, 20) * c.factor, 1e-4);
    }
}

TEST_F(ViewShifterTest, RemovalAndIgnoreListsMatchExactNames) {
    scene->SuspendUndo();
    MeshAccess meshes(*scene);
    // The hidden plane is expected in none of the lists below, whether or not a case names it.
    const int spaced = Plane("a b"), a = Plane("a"), hidden = Plane("h");
    meshes.SetVisible(hidden, false);
    scene->ResumeUndo();
    const struct {
        const char* removal;
        const char* ignore;
        // Names are split at commas and compared whole, blanks included: "x, a b,y" holds " a b"
        // with a leading blank and so does not match the mesh "a b". A removal mesh leaves the
        // scene list, and the rest keep their order of creation.
        std::vector<int> scene, removal_;
    } cases[] = {
        {"x,a b,y", "", {plane, a}, {spaced}}, {"x, a b,y", "", {plane, spaced, a}, {}},
        {"ab", "", {plane, spaced, a}, {}},    {"a", "Plane", {spaced}, {a}},
        {"", "a b,h", {plane, a}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.removal) + " | " + c.ignore);
        ViewShiftSettings set = Settings(cam, cam);
        set.removalMeshes.AssignC(c.removal);
        set.ignoreMeshes.AssignC(c.ignore);
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
        EXPECT_EQ(job.sceneMeshes, c.scene);
        EXPECT_EQ(job.removalMeshes, c.removal_);
        // The second cache exists only when some mesh was matched; a removal text that matches
        // nothing must not leave an empty cache that would block the pixels.
        EXPECT_EQ(job.removalCache != nullptr, !c.removal_.empty());
    }
}

TEST_F(ViewShifterTest, APixelIsMadeOnlyWhereARemovalMeshIsSeen) {
    // A removal plane over the left part of the view: only there are pixels made.
    scene->SuspendUndo();
    const double edge = -1.0;  // world x of the removal plane's right side at the main plane's depth
    // The removal plane is one unit nearer, at depth 4, so its right side is scaled by 4 / 5 to x
    // = -0.8. It then lies on the same ray as x = -1 on the main plane.
    Plane("Hole", -Depth + 1, X0, edge * (Depth - 1) / Depth);
    scene->ResumeUndo();
    ViewShiftSettings set = Settings(cam, cam);
    set.removalMeshes.AssignC("Hole");
    ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
    Buf out(job.Render());
    const double f = 1 / std::tan(Fov / 2);
    for (int x = 0; x < W; ++x) {
        const double nx = (x + 0.5) * 2 / W - 1, wx = nx / f * Depth;
        // Skips a column whose ray passes so close to the removal plane's side that rounding could
        // decide the answer.
        if (std::fabs(wx - edge) < 0.05) continue;
        const Pixel p = At(out.get(), x, 20);
        EXPECT_EQ(p.a, wx < edge ? 255 : 0) << x;
        if (wx < edge) {
            EXPECT_NEAR(p.rgb[0], Colour(0, x, 20), 1e-4) << x;
        }  // the scene behind, not the hole
    }
}

TEST_F(ViewShifterTest, ResamplerEdges) {
    ViewShifter job(*scene, Settings(cam, cam), 0, 0, nullptr, 0, &Serial());
    // How far outside the frame a sample is still made depends on the filter: less than one pixel
    // for 0, two for 1 and 3, three for 2. The far side is the same, so filter 1 accepts W + 0.9
    // and rejects W + 1.1. Within that margin bilinear repeats the border pixel: -0.5 reads column
    // 0. An unknown filter, 7, samples as bilinear.
    const struct {
        int filter;
        double x, y;
        bool made;
        double ex, ey;  // where an exact value comes from; ex below -9: only made
    } cases[] = {
        {0, -1.5, 10, false, 0, 0},        {0, -0.5, 10, true, 0, 10},    {0, W - 1, 10, true, W - 1, 10},
        {0, W - 0.5, 10, true, W - 1, 10}, {0, W, 10, false, 0, 0},       {0, 5, -1.01, false, 0, 0},
        {1, -1.9, 10, true, -10, 0},       {1, -2.1, 10, false, 0, 0},    {3, -1.9, 10, true, -10, 0},
        {3, 5, -2.1, false, 0, 0},         {2, -2.9, 10, true, -10, 0},   {2, -3.1, 10, false, 0, 0},
        {1, W + 0.9, 10, true, -10, 0},    {1, W + 1.1, 10, false, 0, 0}, {7, 3.25, 4.5, true, 3.25, 4.5},
    };
    for (const auto& c : cases) {
        job.filter = TexFilter(c.filter);
        ViewShiftSample out;
        job.Resample(c.x, c.y, out);
        SCOPED_TRACE(::testing::Message() << c.filter << " at " << c.x << ", " << c.y);
        EXPECT_EQ(out.a, c.made ? 255.0f : 0.0f);  // no alpha plane: 255 when made
        if (!c.made) {
            EXPECT_EQ(out.r, 0.0f);
        }
        if (c.made && c.ex > -9) {
            EXPECT_NEAR(out.g, Colour(1, c.ex, c.ey), 1e-6);
        }
    }
    // A source one pixel wide uses its single column.
    job.sourceImage->Release();
    // The job releases its source image itself, so the old one is released here and the job takes
    // over the new one.
    job.sourceImage = AffineFrame(1, 6);
    job.filter = TexFilter::Bilinear;
    ViewShiftSample out;
    // Row 2.25 blends rows 2 and 3 by 0.75 and 0.25, while x = 0.4 has just column 0 to read.
    job.Resample(0.4, 2.25, out);
    EXPECT_NEAR(out.b, Colour(2, 0, 2.25), 1e-6);
    // x = 1.0 equals the width, one full pixel past the last column, and so yields nothing.
    job.Resample(1.0, 2.25, out);
    EXPECT_EQ(out.a, 0.0f);
}

// Each interpolation setting reads through its own sampler: on a frame of random values no two
// kernels agree, so a setting sent to the wrong one shows.
TEST_F(ViewShifterTest, ResampleTakesTheSamplerOfItsSetting) {
    ViewShifter job(*scene, Settings(cam, cam), 0, 0, nullptr, 0, &Serial());
    job.sourceImage->Release();
    job.sourceImage = NewGenericFloat(12, 12, 1.0f, nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> row(12 * 3);
    for (int y = 0; y < 12; ++y) {
        for (float& v : row) v = u(rng);
        job.sourceImage->WriteRowFloat(0, y, 12, row.data());
    }
    const MTGFrameSource src = FrameSourceOf(job.sourceImage, 0);
    using Sampler = bool (*)(const MTGFrameSource&, double, double, float*, float*);
    // The index is the number of the filter setting, so the order here has to follow TexFilter.
    const Sampler samplers[] = {&SampleBilinear, &SampleLanczos2, &SampleLanczos3, &SampleMitchell};
    float red[4];
    for (int f = 0; f < 4; ++f) {
        job.filter = TexFilter(f);
        ViewShiftSample out;
        // The position is off the pixel grid in both directions; on a grid point interpolating
        // filters would return the same pixel and could not be told apart.
        job.Resample(5.3, 6.6, out);
        float rgb[3], a = 0;
        ASSERT_TRUE(samplers[f](src, 5.3, 6.6, rgb, &a));
        EXPECT_EQ(out.r, rgb[0]) << f;
        EXPECT_EQ(out.b, rgb[2]) << f;
        red[f] = out.r;
    }
    for (int i = 0; i < 4; ++i)
        for (int k = i + 1; k < 4; ++k) EXPECT_NE(red[i], red[k]) << i << " " << k;
}

// A half-plane scene whose left edge lies a sixth of a pixel right of column Edge's centre.
struct EdgeSceneTest : ViewShifterTest {
    static constexpr int Edge = 20;
    void SetUp() override {
        ViewShifterTest::SetUp();
        scene->SuspendUndo();
        MeshAccess(*scene).SetVisible(plane, false);
        const double f = 1 / std::tan(Fov / 2);
        // Turns pixel position Edge + 1/6 into a world x at the plane's depth. The ray through
        // column 20's centre passes just left of the plane, and the one through column 21 hits it.
        const double xe = ((Edge + 1.0 / 6 + 0.5) * 2 / W - 1) / f * Depth;
        Plane("Half", -Depth, xe, X1);
        scene->ResumeUndo();
    }
    Buf Run(int aa, double pullIn, double pushOut, ParallelServer& server = Serial()) {
        ViewShiftSettings set = Settings(cam, cam);
        set.edgeAntialias = aa;
        set.pullIn = pullIn;
        set.pushOut = pushOut;
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &server);
        return Buf(job.Render());
    }
};

TEST_F(EdgeSceneTest, AntialiasingAveragesTheCoveredSamples) {
    Buf sharp = Run(0, 0, 0), smooth = Run(1, 0, 0);
    for (int y = 5; y < H - 5; y += 7) {
        EXPECT_EQ(At(sharp.get(), Edge, y).a, 0);
        const Pixel p = At(smooth.get(), Edge, y);
        // The nine samples form a 3 by 3 grid a third of a pixel apart. Only the column at +1/3
        // lies right of the edge at +1/6, so alpha is 255 * 3 / 9 = 85.
        EXPECT_EQ(p.a, 85);  // 3 of 9 samples
        // The average runs over the covered samples alone; empty ones do not darken it. Those
        // three have x = Edge + 1/3 and a mean y of y.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.rgb[c], Colour(c, Edge + 1.0 / 3, y), 1e-4);
        EXPECT_EQ(At(smooth.get(), Edge + 1, y).a, 255);
        EXPECT_EQ(At(smooth.get(), Edge - 1, y).a, 0);
    }
}

TEST_F(EdgeSceneTest, PullInAndPushOutRampTheMatte) {
    const struct {
        double pullIn, pushOut;
        // Pull-in eats into the covered side: column Edge + 1 drops to 0, the next is half of 255,
        // rounded to 128, and the third is untouched. Push-out extends the other way, giving
        // column Edge 255 / 3 = 85.
        int alpha[6];  // columns Edge - 2 .. Edge + 3
        // Marks columns that take their colour from Edge + 1, the first covered one. Column Edge -
        // 1 gets that colour even though its alpha ramps down to 0.
        bool edgeColour[6];
    } cases[] = {
        {2, 0, {0, 0, 0, 0, 128, 255}, {}},
        {0, 3, {0, 0, 85, 255, 255, 255}, {false, true, true, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pullIn << " / " << c.pushOut);
        Buf out = Run(0, c.pullIn, c.pushOut);
        const int y = 17;
        for (int i = 0; i < 6; ++i) {
            const int x = Edge - 2 + i;
            const Pixel p = At(out.get(), x, y);
            EXPECT_EQ(p.a, c.alpha[i]) << x;
            if (c.edgeColour[i]) {
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.rgb[k], Colour(k, Edge + 1, y), 1e-4) << x;
            }
        }
        // Three pixels out with push-out 3 lies beyond the radius: unchanged.
        EXPECT_EQ(At(out.get(), Edge - 3, y).a, 0);
    }
}

TEST_F(EdgeSceneTest, UniformAlphaHasNoEdges) {
    // The large plane fills the view again, so alpha is 255 throughout and no edge pixel exists
    // for antialiasing or pull-in to work on.
    MeshAccess(*scene).SetVisible(plane, true);
    ViewShiftSettings set = Settings(cam, cam);
    set.edgeAntialias = 2;
    set.pullIn = 2;
    ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
    Buf out(job.Render());
    EXPECT_EQ(job.edges.Count(), 0);
    EXPECT_EQ(At(out.get(), 3, 3).a, 255);
}

TEST_F(EdgeSceneTest, WorkerCountsGiveIdenticalImages) {
    // Uses antialiasing and fractional widths on both sides, so that the edge passes run on the
    // worker threads too, and demands exact equality.
    Buf serial = Run(2, 1.5, 2.5);
    for (int n : {1, 8}) {
        Buf par = Run(2, 1.5, 2.5, Workers(n));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Pixel a = At(serial.get(), x, y), b = At(par.get(), x, y);
                ASSERT_EQ(a.a, b.a) << n << ": " << x << " " << y;
                for (int k = 0; k < 3; ++k) ASSERT_EQ(a.rgb[k], b.rgb[k]) << n << ": " << x << " " << y;
            }
    }
}

TEST_F(ViewShifterTest, CompositingOverTheBackground) {
    // Each output kind over a background frame of known bytes; alpha 128 gives e = 129.
    const struct {
        const char* name;
        std::function<ImgBuffer*(int, int)> make;
    } kinds[] = {
        {"8-bit", [](int w, int h) { return NewGeneric24(w, h, nullptr); }},
        {"16-bit", [](int w, int h) { return NewGeneric48(w, h, nullptr); }},
        {"float", [](int w, int h) { return NewGenericFloat(w, h, 1.0f, nullptr); }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        ImgBuffer* bg = frameviewfixture::Colour8(W, H);
        const std::filesystem::path file = dir / "bg.png";
        frameviewfixture::ImageReader reader(file.c_str(), bg);
        ViewShiftSettings set = Settings(cam, cam);
        set.outputType = 1;
        ViewShifter job(*scene, set, 0, 2, &reader, 1, &Serial());
        // Swaps in an output of the kind under test. It must happen between construction and
        // compositing, since the constructor picks the kind from the source frame.
        job.output->Release();
        job.output = k.make(W, H);
        job.output->AddRef();
        job.output->AllocMask(1);
        ImgBuffer* o = job.output;
        std::vector<uint8_t> alpha(size_t(W), 128), row(size_t(W) * 3);
        for (int y = 0; y < H; ++y) {
            // The values run from 200 down to 200 - 189 - 2 = 9, so the byte never wraps.
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = uint8_t(200 - 3 * x - c);
            o->WriteRow8(0, y, W, row.data());
            o->WriteMaskRow(0, y, W, alpha.data());
        }
        std::vector<uint16_t> before16(size_t(W) * 4), bg16(size_t(W) * 4), after16(size_t(W) * 4);
        std::vector<float> beforeF(size_t(W) * 3), bgF(size_t(W) * 3), afterF(size_t(W) * 3);
        std::vector<uint8_t> before8(size_t(W) * 3), bg8(size_t(W) * 3), after8(size_t(W) * 3);
        const int y = 9;
        // The row is read in all three formats before and after; further down only the format that
        // the output stores is compared.
        o->ReadRow16Rgba(0, y, W, before16.data());
        o->ReadRowFloat(0, y, W, beforeF.data());
        o->ReadRow8(0, y, W, before8.data());
        bg->ReadRow16Rgba(0, y, W, bg16.data());
        bg->ReadRowFloat(0, y, W, bgF.data());
        bg->ReadRow8(0, y, W, bg8.data());
        // Called directly instead of through Render, which would overwrite the known bytes with
        // the view.
        job.CompositeBackground();
        o->ReadRow16Rgba(0, y, W, after16.data());
        o->ReadRowFloat(0, y, W, afterF.data());
        o->ReadRow8(0, y, W, after8.data());
        uint8_t a = 0;
        o->ReadMaskRow(5, y, 1, &a);
        // Once laid over a background the image is opaque, so the alpha of 128 has to become 255.
        EXPECT_EQ(a, 255);
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i3 = size_t(3 * x + c), i4 = size_t(4 * x + c);
                // Float output blends with 128 / 255. Integer output uses weights that add up to
                // 256 and shifts by 8: background 100 and output 200 give (100 * 127 + 200 * 129)
                // >> 8 = 150.
                if (o->FloatKind())
                    ASSERT_EQ(afterF[i3], (beforeF[i3] - bgF[i3]) * (128 * 0.003921569f) + bgF[i3]) << x;
                else if (o->Is16Bit())
                    ASSERT_EQ(after16[i4], (bg16[i4] * 127 + before16[i4] * 129) >> 8) << x;
                else
                    ASSERT_EQ(after8[i3], (bg8[i3] * 127 + before8[i3] * 129) >> 8) << x;
            }
    }
}

TEST_F(ViewShifterTest, BackgroundsThatCannotBeLaidUnderLeaveTheOutput) {
    const struct {
        const char* name;
        int w, h, first;
    } cases[] = {{"starts after the output frame", W, H, 3}, {"another size", W + 1, H, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / "bg2.png";
        frameviewfixture::ImageReader reader(file.c_str(), frameviewfixture::Colour8(c.w, c.h));
        ViewShiftSettings set = Settings(cam, cam);
        set.outputType = 1;
        scene->SuspendUndo();
        MeshAccess(*scene).SetVisible(plane, false);
        // Starts at world x = 0, so it covers only the right half: the probe at (2, 2) is empty
        // and the one at (W - 2, 2) is covered.
        Plane("Half", -Depth, 0, X1);
        scene->ResumeUndo();
        // The output is frame 2, so a background whose first frame is 3 has no picture for it.
        // Both cases must skip compositing and leave alpha as rendered.
        ViewShifter job(*scene, set, 0, 2, &reader, c.first, &Serial());
        Buf out(job.Render());
        EXPECT_EQ(At(out.get(), 2, 2).a, 0);  // alpha plane intact
        EXPECT_EQ(At(out.get(), 2, 2).rgb[0], 0.0f);
        EXPECT_EQ(At(out.get(), W - 2, 2).a, 255);
    }
}

TEST_F(ViewShifterTest, TheReturnedImageOutlivesTheJob) {
    ImgBuffer* out = nullptr;
    {
        ViewShifter job(*scene, Settings(cam, cam2), 0, 0, nullptr, 0, &Serial());
        out = job.Render();
        // Render passes the job's reference to the caller and clears its own pointer, so the
        // destructor does not release the image a second time.
        EXPECT_EQ(job.output, nullptr);
    }
    EXPECT_EQ(out->RefCount(), 1);
    EXPECT_EQ(out->Width(), W2);
    EXPECT_EQ(out->Height(), H2);
    out->Release();
}

TEST_F(ViewShifterTest, SettingsFromTextAreBounded) {
    // Antialiasing is held to 0 to 3 and texture sizes to 1 to 65535. A width that is negative,
    // infinite or not a number becomes 0, not the nearest limit.
    const struct {
        int aa;
        double pullIn, pushOut;
        int tw, th;
        int wantAa;
        double wantIn, wantOut;
        int wantW, wantH;
    } cases[] = {
        {7, -1, std::nan(""), 0, 70000, 3, 0, 0, 1, 65535},
        {-2, INFINITY, 2.5, 70000, -5, 0, 0, 2.5, 65535, 1},
        {2, 1.5, -INFINITY, 3, 4, 2, 1.5, 0, 3, 4},
    };
    for (const auto& c : cases) {
        ViewShiftSettings set = Settings(cam, cam);
        // Texture map output makes the texture size visible as the size of the output image. The
        // job is only constructed, not rendered.
        set.outputType = 2;
        set.edgeAntialias = c.aa;
        set.pullIn = c.pullIn;
        set.pushOut = c.pushOut;
        set.textureWidth = c.tw;
        set.textureHeight = c.th;
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
        EXPECT_EQ(job.antialias, c.wantAa);
        EXPECT_EQ(job.pullIn, c.wantIn);
        EXPECT_EQ(job.pushOut, c.wantOut);
        EXPECT_EQ(job.output->Width(), c.wantW);
        EXPECT_EQ(job.output->Height(), c.wantH);
    }
}

TEST_F(ViewShifterTest, HostileMeshesAreBounded) {
    // Non-finite and huge vertices, faces naming vertices that do not exist, and eight identical
    // degenerate faces beside the plane: the plane still renders.
    scene->SuspendUndo();
    MeshAccess meshes(*scene);
    const int m = meshes.Create();
    meshes.SetName(m, "Bad");
    const double nan = std::nan("");
    // The first face uses all three of these vertices, so a single triangle brings both a
    // non-finite and a huge coordinate into the cache.
    const Vec3 v[3] = {{nan, 0, -3}, {1e30, -1e30, -2}, {0.1, 0.1, -2}};
    for (int i = 0; i < 3; ++i) meshes.SetVertex(m, i, v[i]);
    const int faces[][3] = {{0, 1, 2}, {-1, 1, 2}, {0, 9, 2}};
    int n = 0;
    for (const auto& f3 : faces) {
        MeshFaceRec f;
        f.flags = 7;
        for (int k = 0; k < 3; ++k) f.v[k] = f3[k];
        meshes.SetFace(m, n++, f);
    }
    const int d = meshes.Create();
    meshes.SetName(d, "Degenerate");
    meshes.SetVertex(d, 0, {0.5, 0.5, -4});
    for (int i = 0; i < 8; ++i) {
        MeshFaceRec f;
        f.flags = 7;
        // Each face collapses to a single point, and eight identical ones cannot be separated by
        // dividing space further, so tree building has to stop by itself.
        f.v[0] = f.v[1] = f.v[2] = 0;
        meshes.SetFace(d, i, f);
    }
    meshes.UpdateBounds(m);
    meshes.UpdateBounds(d);
    scene->ResumeUndo();
    for (int output : {0, 2, 3}) {
        ViewShiftSettings set = Settings(cam, cam);
        set.outputType = output;
        // Texture map output accepts exactly one mesh, so the two bad ones are ignored there. The
        // other outputs take them in along with the plane.
        set.ignoreMeshes.AssignC(output == 2 ? "Bad,Degenerate" : "");
        set.edgeAntialias = 1;
        set.pushOut = 2;
        set.textureWidth = set.textureHeight = 8;
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Workers(8));
        Buf out(job.Render());
        ASSERT_TRUE(out);
        if (output == 0) {
            const Pixel p = At(out.get(), 2, 3);
            EXPECT_EQ(p.a, 255);
            EXPECT_NEAR(p.rgb[0], Colour(0, 2, 3), 1e-4);
        }
    }
}

TEST_F(ViewShifterTest, SplineMattesRestrictWherePixelsAreMadeAndTaken) {
    // A rectangle over the left half of the frame (roto x from -A to A, A the aspect), owned by
    // the camera or by no object; a removal plane over the right quarter.
    const double A = double(W) / H;
    const struct {
        const char* name;
        bool owned, off;
        int sourceSplines, viewingSplines, garbage;
        const char* removal;
        // Viewing splines and removal meshes add up: a pixel is made where either covers it.
        // Garbage splines subtract, but only layers that belong to no object count. Asking for
        // viewing splines when the sole layer is off leaves no pixel to make.
        char left, right, rightmost;  // '+' made, '-' empty
    } cases[] = {
        {"viewing splines", true, false, 0, 1, 0, "", '+', '-', '-'},
        {"viewing splines or the removal mesh", true, false, 0, 1, 0, "Hole", '+', '-', '+'},
        {"source splines", true, false, 1, 0, 0, "", '+', '-', '-'},
        {"garbage splines", false, false, 0, 0, 1, "", '-', '+', '+'},
        {"garbage splines belong to no object", true, false, 0, 0, 1, "", '+', '+', '+'},
        {"a garbage layer turned off", false, true, 0, 0, 1, "", '+', '+', '+'},
        {"viewing splines without a layer taken", true, true, 0, 1, 0, "", '-', '-', '-'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        scene->SuspendUndo();
        RotoShape shape;
        shape.kind = RotoShape::kRectangle;
        // Runs from beyond the left border to x = 0, so it covers the left half at full height and
        // its outer sides lie outside the frame.
        shape.box[0] = -1.5 * A, shape.box[1] = -1.5, shape.box[2] = 0, shape.box[3] = 1.5;
        const int layer = scene->CreateLayer(s, shape);
        if (c.owned) scene->SetLayerObject(layer, cam);
        scene->SetLayerOff(layer, c.off ? 1 : 0);
        const double f = 1 / std::tan(Fov / 2);
        // The left side is placed on the ray through three quarters of the width, column 48, at
        // depth 4. Probe 40 lies left of it and probe 60 inside.
        Plane("Hole", -Depth + 1, ((W * 0.75) * 2 / W - 1) / f * (Depth - 1), X1);
        scene->ResumeUndo();
        ViewShiftSettings set = Settings(cam, cam);
        set.useSourceSplines = c.sourceSplines;
        set.useViewingSplines = c.viewingSplines;
        set.useGarbageSplines = c.garbage;
        // Without a removal role the nearer plane would be ordinary scenery in front of the main
        // one, so those cases ignore it.
        set.ignoreMeshes.AssignC(*c.removal ? "" : "Hole");
        set.removalMeshes.AssignC(c.removal);
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
        Buf out(job.Render());
        const int y = 21;
        const struct {
            int x;
            char want;
        } probes[] = {{10, c.left}, {40, c.right}, {60, c.rightmost}};
        for (const auto& p : probes) {
            EXPECT_EQ(At(out.get(), p.x, y).a, p.want == '+' ? 255 : 0) << p.x;
            if (p.want == '+') {
                // Where the removal plane lets a pixel be made, the colour must still come from
                // the main plane behind it.
                EXPECT_NEAR(At(out.get(), p.x, y).rgb[1], Colour(1, p.x, y), 1e-4) << p.x;
            }
        }
    }
}

TEST_F(ViewShifterTest, TheOutputFollowsTheSourceKindAndItsAlpha) {
    const struct {
        const char* name;
        std::function<ImgBuffer*(int, int)> make;
        int outputType;
        // FloatKind is 0 for integer pixels, 1 for half and 2 for float. A UV map is float even
        // when the source is 8-bit.
        int floatKind, is16;
    } cases[] = {
        {"8-bit", [](int w, int h) { return NewGeneric24(w, h, nullptr); }, 0, 0, 0},
        {"16-bit", [](int w, int h) { return NewGeneric48(w, h, nullptr); }, 0, 0, 1},
        {"half", [](int w, int h) { return NewGenericHalf(w, h, 1.0f, nullptr); }, 0, 1, 0},
        {"float", [](int w, int h) { return NewGenericFloat(w, h, 1.0f, nullptr); }, 0, 2, 0},
        {"UV map from 8-bit", [](int w, int h) { return NewGeneric24(w, h, nullptr); }, 3, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImgBuffer* frame = c.make(W, H);
        frame->AllocMask(1);
        std::vector<uint8_t> alpha(static_cast<size_t>(W));
        for (int y = 0; y < H; ++y) {
            // The largest value is 3 * 63 + 47 = 236, which fits in a byte, so each pixel's alpha
            // can be predicted without wrapping.
            for (int x = 0; x < W; ++x) alpha[size_t(x)] = uint8_t(3 * x + y);
            frame->WriteMaskRow(0, y, W, alpha.data());
        }
        Serve(frame);
        ViewShiftSettings set = Settings(cam, cam);
        set.outputType = c.outputType;
        ViewShifter job(*scene, set, 0, 0, nullptr, 0, &Serial());
        EXPECT_EQ(job.sourceAlpha, c.outputType == 3 ? 0 : 1);
        // A UV map stores positions and not colours, so the job holds no source frame and takes no
        // alpha from it.
        EXPECT_EQ(job.sourceImage != nullptr, c.outputType != 3);
        Buf out(job.Render());
        EXPECT_EQ(out->FloatKind(), c.floatKind);
        EXPECT_EQ(out->Is16Bit(), c.is16);
        // The identity shift takes each pixel's own alpha (255 in a UV map).
        for (int x : {0, 17, 40}) EXPECT_EQ(At(out.get(), x, 11).a, c.outputType == 3 ? 255 : 3 * x + 11) << x;
    }
}

}  // namespace
