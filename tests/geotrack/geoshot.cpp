#include "tests/geotrack/geoshot.h"

#include <algorithm>
#include <limits>

#include "geotrack/livehierarchy.h"
#include "geotrack/vorlservices.h"
#include "image/bufferfactory.h"
#include "scene/quai.h"

namespace geoshot {

double Texture(double x, double y) {
    // Waves of periods 0.13 to 0.4 object units (about 6 to 20 pixels), mixed directions.
    static const double k[6][3] = {{48.3, 11.0, 0.3}, {-20.1, 41.7, 1.1}, {30.2, -27.9, 2.0},
                                   {8.5, 24.1, 0.7},  {22.0, 6.3, 2.9},   {-13.7, -17.2, 1.7}};
    double v = 0.0;
    for (const auto& w : k) v += std::sin(w[0] * x + w[1] * y + w[2]);
    return 0.5 + 0.4 * v / 6.0 * 2.0;
}

bool Project(const Camera& c, const Vec3& p, double& px, double& py) {
    const double d = -p.z;
    if (d <= 0.0) return false;
    double u = c.cot * p.x / d, v = -c.aspect * c.cot * p.y / d;
    const double au = c.aspect * u;
    const double f = 1.0 + c.k * (au * au + v * v);
    u *= f, v *= f;
    px = u * c.width / 2.0 + c.width / 2.0 - 0.5;
    py = v * c.height / 2.0 + c.height / 2.0 - 0.5;
    return true;
}

BumpReader::BumpReader(const char* file, int width, int height, int frames) : w(width), h(height), frames(frames) {
    SetPath(file);
}

ImgBuffer* BumpReader::ReadFrame(int frame, const FrameReadSettings*) {
    if (frame < 0 || frame >= frames) return nullptr;
    ImgBuffer* image = NewGeneric48(w, h, nullptr);
    const Xform34 toObject = pose(frame).Inverse();
    std::vector<uint16_t> row(size_t(w) * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Undistort the pixel, then march the ray to the surface (Newton on the height).
            const double ud = (x - (w / 2.0 - 0.5)) / (w / 2.0), vd = (y - (h / 2.0 - 0.5)) / (h / 2.0);
            double u = ud, v = vd;
            for (int i = 0; i < 20; ++i) {
                const double au = camera.aspect * u;
                const double f = 1.0 + camera.k * (au * au + v * v);
                u = ud / f, v = vd / f;
            }
            const Vec3 dir{u / camera.cot, -v / (camera.aspect * camera.cot), -1.0};
            const Vec3 o = toObject.MapPoint(Vec3{0, 0, 0}), d = toObject.MapDir(dir);
            double value = 0.5;
            double t = d.z != 0.0 ? -o.z / d.z : -1.0;
            for (int i = 0; i < 30 && t > 0.0; ++i) {
                const Vec3 q{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
                const double hq = BumpHeight(q.x, q.y);
                const double e = 0.5;
                const double dh = hq * (-2.0 / e) * (q.x * d.x + q.y * d.y);
                const double g = q.z - hq, dg = d.z - dh;
                if (dg == 0.0) break;
                t -= g / dg;
            }
            const Vec3 q{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
            if (t > 0.0 && std::fabs(q.x) <= 1.0 && std::fabs(q.y) <= 1.0 &&
                std::fabs(q.z - BumpHeight(q.x, q.y)) < 1e-9)
                value = nanUnderObject ? std::numeric_limits<double>::quiet_NaN() : Texture(q.x, q.y);
            const uint16_t c = std::isnan(value) ? 0 : uint16_t(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
            row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = c;
        }
        image->WriteRow16Rgba(0, y, w, row.data());
    }
    return image;
}

Xform34 GeoShotTest::Truth(int f) {
    Xform34 x = Xform34::FromAnglesXYZ(Vec3{0.25 + 0.02 * f, -0.2 - 0.015 * f, 0.1 + 0.012 * f});
    x.T[0] = -0.1 + 0.05 * f, x.T[1] = 0.08 - 0.03 * f, x.T[2] = -6.0 + 0.09 * f;
    return x;
}

void GeoShotTest::SetUpScene(double k, int width, int height) {
    FrameViewTest::SetUp();
    kW = width, kH = height;
    InstallMeshServices(*scene);
    InstallLiveHierarchyServices(*scene);
    InstallGeoTrackServices();
    const std::filesystem::path file = dir / "bump.png";
    std::ofstream(file) << "x";
    reader = new BumpReader(file.c_str(), kW, kH, kFrames);
    reader->pose = Truth;
    ReaderPool::Get().Put(reader);
    scene->SetImageFileName(s, file.c_str());
    scene->SetEndFrame(s, kFrames - 1);
    scene->RebuildShotCaches();
    scene->SuspendUndo();
    scene->CreateCamera(cam);
    scene->ObjectAccess::SetShot(cam, s);
    scene->SetXformAt(cam, 0, Xform34{}, 1, 0, -1);
    scene->SetSolvedFovAt(cam, 0, 50.0 * M_PI / 180.0, 1);
    scene->SetLensKindRaw(cam, 1);
    scene->SetDistortion(cam, k);
    scene->CreateObject(obj, 1);
    scene->SetSolveMode(obj, 10);
    meshes = std::make_unique<MeshAccess>(*scene);
    mesh = meshes->Create();
    const int n = 32;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = -1.0 + 2.0 * i / (n - 1), y = -1.0 + 2.0 * j / (n - 1);
            grid.push_back({x, y, BumpHeight(x, y)});
            meshes->SetVertex(mesh, j * n + i, grid.back());
        }
    int f = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            MeshFaceRec t1, t2;
            t1.flags = t2.flags = 7;
            // Clockwise as the camera sees the front.
            t1.v[0] = a, t1.v[1] = d, t1.v[2] = b;
            t2.v[0] = a, t2.v[1] = c, t2.v[2] = d;
            meshes->SetFace(mesh, f++, t1);
            meshes->SetFace(mesh, f++, t2);
        }
    meshes->UpdateBounds(mesh);
    meshes->SetParentObject(mesh, obj);
    scene->AddLinkedMesh(obj, mesh);
    const std::vector<uint8_t> all(grid.size(), 1);
    scene->SetVertexSubset(obj, mesh, all.data(), nullptr);
    const double lower[6] = {-1.5, -1.5, -7.5, -0.8, -0.8, -0.8}, upper[6] = {1.5, 1.5, -4.5, 0.8, 0.8, 0.8};
    for (int i = 0; i < 6; ++i) scene->SetLowerLimit(obj, i, lower[i]), scene->SetUpperLimit(obj, i, upper[i]);
    scene->SetVorlEffort(4);
    scene->SetVorlSlopeLimit(4.0);
    scene->ResumeUndo();
    auto* app = static_cast<QuaI*>(scene.get());
    app->activeShot = s;
    reader->camera = {kW, kH, 1.0 / std::tan(25.0 * M_PI / 180.0), scene->GetAspect(s), k};
}

void GeoShotTest::KeyAt(int f) {
    scene->SuspendUndo();
    const Xform34 x = Truth(f);
    scene->SetXformAt(obj, f, x, 2, 0x3F, -1);
    scene->SetChannelsFromWorld(obj, f, x, 1);
    scene->SetFrameMark(obj, f, 1);
    scene->ResumeUndo();
}

double GeoShotTest::ReprojectionRms(int f) {
    Xform34 solved;
    scene->GetXformAt(obj, f, solved, nullptr);
    const Xform34 truth = Truth(f);
    double sum = 0.0;
    int count = 0;
    for (const Vec3& v : grid) {
        double ax, ay, bx, by;
        if (!Project(reader->camera, truth.MapPoint(v), ax, ay) || ax < 0 || ay < 0 || ax > kW - 1 || ay > kH - 1)
            continue;
        if (!Project(reader->camera, solved.MapPoint(v), bx, by)) return 1e9;
        sum += (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
        ++count;
    }
    return count ? std::sqrt(sum / count) : 1e9;
}

}  // namespace geoshot
