// Texture extraction of a synthetic scene: a known texture on a plane and on a cube, frames
// cast by the test's own ray tracer from five camera poses (the fifth through a quadratic
// lens), a blocking mesh, a garbage matte and a 360-degree shot across its seam; the stored
// textures hold the known texture within sampling tolerance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "patchkernels/subpixkernels.h"
#include "reproject/texaccum.h"
#include "reproject/texshot.h"
#include "scene/rotoaccess.h"
#include "scene/tables.h"
#include "tests/shot/frameviewfixture.h"

namespace {

constexpr double kFov = 1.0;
constexpr double kBackground = 0.05;

// The known texture over texture coordinates (s, t): a slow wave per channel, 0.25 .. 0.75.
double Tex(int c, double s, double t) {
    return 0.5 + 0.25 * std::sin(2 * M_PI * (0.9 * s + 0.3 * c)) * std::cos(2 * M_PI * (0.7 * t - 0.2 * c));
}

struct Tri {
    std::array<Vec3, 3> p;
    std::array<std::array<double, 2>, 3> uv;
};

struct View {
    Xform34 pose;  // camera to world
    double k = 0.0;
    bool vr = false;
};

// The camera-space ray through pixel (x, y): equirectangular for a 360-degree shot, else
// through the quadratic lens distorted = undistorted x (1 + k ((aspect u)^2 + v^2)).
Vec3 PixelRay(const View& view, int w, int h, int x, int y) {
    const double u = (x + 0.5) * 2 / w - 1, v = (y + 0.5) * 2 / h - 1;
    if (view.vr) {
        const double lat = (v + 1) * M_PI / 2 - M_PI / 2, lon = (u + 1) * M_PI - M_PI;
        return {std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
    }
    const double aspect = double(w) / h;
    double a = u, b = v;
    for (int i = 0; i < 60; ++i) {
        const double f = 1 + view.k * ((aspect * a) * (aspect * a) + b * b);
        a = u / f, b = v / f;
    }
    const double cot = 1 / std::tan(kFov / 2);
    return Vec3::Unit({a / cot, -b / (cot * aspect), -1});
}

// The nearest triangle along the ray: its texture coordinates at the hit.
bool Cast(const std::vector<Tri>& tris, const Vec3& o, const Vec3& d, double& s, double& t) {
    double best = std::numeric_limits<double>::infinity();
    for (const Tri& tri : tris) {
        const Vec3 e1 = tri.p[1] - tri.p[0], e2 = tri.p[2] - tri.p[0];
        const Vec3 q = Vec3::Cross(d, e2);
        const double det = Vec3::Dot(e1, q);
        if (std::fabs(det) < 1e-12) continue;
        const Vec3 r = o - tri.p[0];
        const double b1 = Vec3::Dot(r, q) / det;
        const Vec3 m = Vec3::Cross(r, e1);
        const double b2 = Vec3::Dot(d, m) / det, dist = Vec3::Dot(e2, m) / det;
        if (b1 < 0 || b2 < 0 || b1 + b2 > 1 || dist <= 0 || dist >= best) continue;
        best = dist;
        const double b0 = 1 - b1 - b2;
        s = b0 * tri.uv[0][0] + b1 * tri.uv[1][0] + b2 * tri.uv[2][0];
        t = b0 * tri.uv[0][1] + b1 * tri.uv[1][1] + b2 * tri.uv[2][1];
    }
    return best < std::numeric_limits<double>::infinity();
}

struct SceneReader : Reader {
    SceneReader(const char* file, int w, int h) : w(w), h(h) {
        pool = &ReaderPool::Get();
        SetPath(file);
    }
    int Open(const char*) override { return 1; }
    int Width() override { return w; }
    int Height() override { return h; }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 1.0; }
    int FrameCount() override { return int(views.size()); }
    char KindLetter() override { return 'i'; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings*) override {
        const View& view = views[size_t(frame)];
        ImgBuffer* image = NewGenericFloat(w, h, 1.0f, nullptr);
        std::vector<float> row(size_t(w) * 3);
        const Vec3 o = view.pose.MapPoint({0, 0, 0});
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double s = 0, t = 0;
                const bool hit = Cast(tris, o, view.pose.MapDir(PixelRay(view, w, h, x, y)), s, t);
                for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = float(hit ? Tex(c, s, t) : kBackground);
            }
            image->WriteRowFloat(0, y, w, row.data());
        }
        return image;
    }
    int w, h;
    std::vector<View> views;
    std::vector<Tri> tris;
};

struct TexSceneTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
        InstallMeshServices(*scene);
    }
    // The shot of the views, its camera (with the views' lens) on their poses.
    void MakeShot(const std::vector<View>& views, int w, int h) {
        const std::filesystem::path file = dir / "scene.png";
        std::ofstream(file) << "x";
        reader = new SceneReader(file.c_str(), w, h);
        reader->views = views;
        ReaderPool::Get().Put(reader);
        scene->SuspendUndo();
        scene->SetImageFileName(s, file.c_str());
        scene->SetEndFrame(s, int(views.size()) - 1);
        scene->SetAspect(s, double(w) / h);
        scene->SetI(views[0].vr ? 1 : 0, tables::kShots, s, shotattr::kVRFlags);
        scene->RebuildShotCaches();
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        if (views[0].k != 0) {
            scene->SetLensKindRaw(cam, 1);
            scene->SetDistortion(cam, views[0].k);
        } else {
            scene->SetLensMode(cam, 0);
        }
        for (int f = 0; f < int(views.size()); ++f) {
            scene->SetXformAt(cam, f, views[size_t(f)].pose, 1, 0, -1);
            scene->SetSeedFovAt(cam, f, kFov, 1);
        }
        scene->ResumeUndo();
    }
    // A mesh of the triangles (three vertices each), drawn in the frames, with its texture.
    int AddMesh(const std::vector<Tri>& tris, int tw, int th, bool textured = true) {
        MeshAccess meshes(*scene);
        scene->SuspendUndo();
        const int m = meshes.Create();
        int v = 0;
        for (size_t i = 0; i < tris.size(); ++i) {
            MeshFaceRec f;
            f.flags = 7;
            for (int k = 0; k < 3; ++k, ++v) {
                meshes.SetVertex(m, v, tris[i].p[size_t(k)]);
                meshes.SetTexCoord(m, v, tris[i].uv[size_t(k)].data());
                f.v[k] = v;
            }
            meshes.SetFace(m, int(i), f);
        }
        meshes.UpdateBounds(m);
        meshes.SetTexWidth(m, tw);
        meshes.SetTexHeight(m, th);
        meshes.SetTexSourceShot(m, s);
        scene->SetI(textured ? 1 : 0, tables::kMeshes, m, meshattr::kTexExtract);
        scene->SetI(1, tables::kMeshes, m, meshattr::kTexParam32);  // blocking
        scene->ResumeUndo();
        reader->tris.insert(reader->tris.end(), tris.begin(), tris.end());
        return m;
    }
    void SetModes(int m, int mode, int filter) {
        scene->SuspendUndo();
        scene->SetI(mode, tables::kMeshes, m, meshattr::kTexAlphaMode);
        scene->SetI(filter, tables::kMeshes, m, meshattr::kTexFilter);
        scene->ResumeUndo();
    }
    struct Check {
        int checked = 0;
        double worst = 0;
        int left = 0, right = 0;  // checked texels in either half of the texture
    };
    // Texels at least margin texels inside what was sampled of their island (every texel of
    // the window around it holds colour and lies in the same island, a cell of the atlas)
    // against the known texture at the texel's texture coordinates.
    Check Compare(int m, int tw, int th, int cellW, int cellH, int margin = 3) const {
        MeshAccess meshes(*scene);
        Check out;
        if (meshes.GetTexPixelsSize(m) != tw * th * 16) return out;
        const float* tex = static_cast<const float*>(meshes.GetTexPixels(m));
        int cx = 0, cy = 0;
        auto held = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < tw && y < th && x / cellW == cx && y / cellH == cy &&
                   tex[(y * tw + x) * 4] > 0;
        };
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                cx = x / cellW, cy = y / cellH;
                bool inside = true;
                for (int dy = -margin; dy <= margin && inside; ++dy)
                    for (int dx = -margin; dx <= margin && inside; ++dx) inside = held(x + dx, y + dy);
                if (!inside) continue;
                for (int c = 0; c < 3; ++c)
                    out.worst = std::max(out.worst,
                                         std::fabs(tex[(y * tw + x) * 4 + c] - Tex(c, double(x) / tw, double(y) / th)));
                ++out.checked;
                (2 * x < tw ? out.left : out.right)++;
            }
        return out;
    }
    // Whether texel (x, y) holds anything.
    bool Held(int m, int tw, int x, int y) const {
        const float* tex = static_cast<const float*>(MeshAccess(*scene).GetTexPixels(m));
        return tex[(y * tw + x) * 4] > 0;
    }

    SceneReader* reader = nullptr;
    int cam = -1;
};

Tri MakeTri(const Vec3& a, const Vec3& b, const Vec3& c, double sa, double ta, double sb, double tb, double sc,
            double tc) {
    return {{a, b, c}, {{{sa, ta}, {sb, tb}, {sc, tc}}}};
}

// A square of the given centre, edge vectors and texture rectangle [s0, s1] x [t0, t1].
std::vector<Tri> Quad(const Vec3& centre, const Vec3& du, const Vec3& dv, double s0, double s1, double t0, double t1) {
    const Vec3 a = centre - du - dv, b = centre + du - dv, c = centre + du + dv, d = centre - du + dv;
    return {MakeTri(a, b, c, s0, t0, s1, t0, s1, t1), MakeTri(a, c, d, s0, t0, s1, t1, s0, t1)};
}

// A cube of half size h turned about y and x, its six faces on a 3 x 2 atlas.
std::vector<Tri> Cube(const Vec3& centre, double h) {
    const Xform34 turn = Xform34::FromAnglesXYZ({0.45, 0.6, 0.0});
    const Vec3 axes[3] = {turn.MapDir({h, 0, 0}), turn.MapDir({0, h, 0}), turn.MapDir({0, 0, h})};
    std::vector<Tri> out;
    for (int face = 0; face < 6; ++face) {
        const int n = face / 2, sign = face % 2 ? -1 : 1;
        const Vec3 normal = Vec3::Scale(axes[n], sign);
        const Vec3 du = axes[(n + 1) % 3], dv = Vec3::Scale(axes[(n + 2) % 3], sign);
        const double s0 = (face % 3) / 3.0, t0 = (face / 3) / 2.0;
        for (const Tri& t : Quad(centre + normal, du, dv, s0, s0 + 1 / 3.0, t0, t0 + 0.5)) out.push_back(t);
    }
    return out;
}

View Pose(double x, double y, double yaw, double k = 0.0) {
    View v;
    v.pose = Xform34::FromAnglesXYZ({0.0, yaw, 0.0});
    v.pose.T[0] = x, v.pose.T[1] = y;
    v.k = k;
    return v;
}

constexpr int kW = 96, kH = 72;
constexpr int kPlaneTex = 32, kCubeW = 48, kCubeH = 32;
// Sampling error of the smooth texture; a shift of half a pixel costs about 0.02.
constexpr double kTolerance = 0.004;

// Four poses around the scene, and the fifth alone through a quadratic lens: the plane and
// the cube come back in every blend mode and filter.
TEST_F(TexSceneTest, APlaneAndACubeComeBackFromTheirFrames) {
    const std::vector<View> sets[] = {
        {Pose(0, 0, 0), Pose(0.6, 0.2, 0.08), Pose(-0.5, -0.3, -0.06), Pose(0.2, 0.4, 0.03)},
        {Pose(0.3, -0.2, 0.05, 0.08)},
    };
    for (const auto& views : sets) {
        SCOPED_TRACE(views[0].k != 0 ? "through a lens" : "four poses");
        MakeShot(views, kW, kH);
        const int plane = AddMesh(Quad({-1.4, 0, -6}, {1.1, 0, 0}, {0, 1.1, 0}, 0, 1, 0, 1), kPlaneTex, kPlaneTex);
        const int cube = AddMesh(Cube({1.4, 0, -6}, 0.9), kCubeW, kCubeH);
        // Faces seen more than 60 degrees off their normal are squeezed under the kernels'
        // reach; they give nothing.
        scene->SuspendUndo();
        MeshAccess(*scene).SetTexTiltLimit(cube, 1.0 / 3.0);
        scene->ResumeUndo();
        for (int mode = 0; mode < 3; ++mode)
            for (int filter = 0; filter < 4; ++filter) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " filter " << filter);
                SetModes(plane, mode, filter);
                SetModes(cube, mode, filter);
                ASSERT_EQ(ComputeTextures(*scene, -1, nullptr, nullptr), 1);
                const Check p = Compare(plane, kPlaneTex, kPlaneTex, kPlaneTex, kPlaneTex);
                const Check c = Compare(cube, kCubeW, kCubeH, kCubeW / 3, kCubeH / 2, 4);
                EXPECT_GE(p.checked, 24 * 24);
                EXPECT_LE(p.worst, kTolerance);
                EXPECT_GE(c.checked, 2 * 8 * 8);  // the inner texels of the two faces seen squarely
                EXPECT_LE(c.worst, kTolerance);
            }
        TearDown();
        SetUp();
    }
}

// One frame: a blocking square in front of the plane leaves a hole in its texture, and the
// texels a garbage matte covers take nothing.
TEST_F(TexSceneTest, ABlockingMeshAndAGarbageMatteLeaveTheirTexelsEmpty) {
    for (const bool matte : {false, true}) {
        SCOPED_TRACE(matte ? "garbage matte" : "blocking mesh");
        MakeShot({Pose(0, 0, 0)}, kW, kH);
        const int plane = AddMesh(Quad({-1.4, 0, -6}, {1.1, 0, 0}, {0, 1.1, 0}, 0, 1, 0, 1), kPlaneTex, kPlaneTex);
        if (matte) {
            // The frame left of the plane's centre (x = -1.4 at depth 6), in roto coordinates.
            const double a = scene->GetAspect(s), centre = -1.4 / 6 / std::tan(kFov / 2) * a;
            RotoShape left;
            left.kind = RotoShape::kRectangle;
            left.box[0] = -a - 0.5, left.box[1] = -1.5, left.box[2] = centre, left.box[3] = 1.5;
            scene->SuspendUndo();
            scene->CreateLayer(s, left);
            scene->SetI(1, tables::kMeshes, plane, meshattr::kTexParam31);
            scene->ResumeUndo();
        } else {
            // Its shadow on the plane from the camera: x and y within 0.45 of the plane's centre.
            AddMesh(Quad({-1.4 * 4 / 6, 0, -4}, {0.3, 0, 0}, {0, 0.3, 0}, 0.9, 1, 0.9, 1), 8, 8, false);
        }
        ASSERT_EQ(ComputeTextures(*scene, plane, nullptr, nullptr), 1);
        const Check p = Compare(plane, kPlaneTex, kPlaneTex, kPlaneTex, kPlaneTex);
        EXPECT_LE(p.worst, kTolerance);
        int empty = 0;
        for (int y = 0; y < kPlaneTex; ++y)
            for (int x = 0; x < kPlaneTex; ++x) {
                // Texel x lies at s = x / 32 of the plane's width 2.2 from its left edge.
                const bool hidden = matte ? x <= 14 : x >= 11 && x <= 21 && y >= 11 && y <= 21;
                if (hidden) {
                    EXPECT_FALSE(Held(plane, kPlaneTex, x, y)) << x << " " << y;
                    ++empty;
                }
            }
        EXPECT_GT(empty, 100);
        // The inner 26 x 26 texels less the hole with its margin, or the columns 19 .. 28.
        EXPECT_GE(p.checked, matte ? 10 * 26 : 26 * 26 - 17 * 17);
        TearDown();
        SetUp();
    }
}

// A 360-degree shot: a plane behind the camera, blocking as the others, straddles the seam of
// the frame, and comes back on both sides of it.
TEST_F(TexSceneTest, APlaneAcrossThe360SeamComesBackOnBothSides) {
    View view;
    view.vr = true;
    MakeShot({view}, 256, 128);
    const int plane = AddMesh(Quad({0, 0, 3}, {-3, 0, 0}, {0, 2, 0}, 0, 1, 0, 1), 16, 16);
    SetModes(plane, 0, 0);
    ASSERT_EQ(ComputeTextures(*scene, plane, nullptr, nullptr), 1);
    const Check p = Compare(plane, 16, 16, 16, 16, 2);
    // Within half a pixel of the seam the sampler takes the edge column, as it does at any
    // edge: about 0.005 here.
    EXPECT_LE(p.worst, 0.01);
    EXPECT_GE(p.left, 20);
    EXPECT_GE(p.right, 20);
}

}  // namespace
