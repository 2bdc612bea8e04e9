/*
 * Builds a synthetic shot whose right answers are known in closed form, so that tests can compare
 * a tracked pose with the true one. SetUpScene fills a scene with a camera, an object and its grid
 * mesh, and hands the same pose function, grid and lens to a BumpReader. The reader then draws
 * frames on demand by casting rays from the origin, and ReprojectionRms measures the solved pose
 * in pixels through Project. Project and the ray code in ReadFrame are inverses of each other, and
 * the mesh, BumpHeight and Texture share one object frame, so a change to one side must be made on
 * the other.
 */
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
    // Six sines sum to between -6 and 6, and a sum of 3 gives 0.9. Larger sums can leave 0 to 1,
    // so both renderers clamp before converting to 16 bits.
    return 0.5 + 0.4 * v / 6.0 * 2.0;
}

bool Project(const Camera& c, const Vec3& p, double& px, double& py) {
    const double d = -p.z;
    if (d <= 0.0) return false;
    double u = c.cot * p.x / d, v = -c.aspect * c.cot * p.y / d;
    // The lens radius is measured in units of half the image height, so u is scaled by the aspect
    // first. ReadFrame undoes exactly this formula.
    const double au = c.aspect * u;
    const double f = 1.0 + c.k * (au * au + v * v);
    u *= f, v *= f;
    // Pixel centres lie at whole numbers: with a width of 320, u = 0 lands at 159.5 and u = -1 at
    // -0.5, the outer edge of column 0.
    px = u * c.width / 2.0 + c.width / 2.0 - 0.5;
    py = v * c.height / 2.0 + c.height / 2.0 - 0.5;
    return true;
}

std::vector<std::array<int, 3>> GridFaces(int n) {
    std::vector<std::array<int, 3>> faces;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // Vertices are numbered row by row, as SetUpScene stores them. For n = 2 the cell
            // gives {0, 1, 3} and {0, 3, 2}, both anticlockwise seen from +z.
            const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }
    return faces;
}

BumpReader::BumpReader(const char* file, int width, int height, int frames) : w(width), h(height), frames(frames) {
    SetPath(file);
}

ImgBuffer* BumpReader::RenderBent(int frame) {
    // Each triangle over the pixels of its box: the ray through the pixel centre meets the
    // triangle's plane inside it, the nearest hit wins and takes the texture of its rest place.
    const std::vector<Vec3> world = bent(frame);
    std::vector<double> depth(size_t(w) * h, std::numeric_limits<double>::infinity());
    std::vector<double> value(size_t(w) * h, 0.5);
    for (const auto& t : GridFaces(gridSize)) {
        const Vec3 &p0 = world[size_t(t[0])], &p1 = world[size_t(t[1])], &p2 = world[size_t(t[2])];
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        bool front = true;
        for (const Vec3* p : {&p0, &p1, &p2}) {
            double px, py;
            front = front && Project(camera, *p, px, py);
            x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
        }
        // A triangle with a vertex level with or behind the camera is dropped whole, not clipped.
        if (!front) continue;
        const Vec3 e1 = p1 - p0, e2 = p2 - p0;
        for (int y = std::max(0, int(std::floor(y0))); y <= std::min(h - 1, int(std::ceil(y1))); ++y)
            for (int x = std::max(0, int(std::floor(x0))); x <= std::min(w - 1, int(std::ceil(x1))); ++x) {
                const double u = (x - (w / 2.0 - 0.5)) / (w / 2.0), v = (y - (h / 2.0 - 0.5)) / (h / 2.0);
                // With z = -1 the ray parameter equals the depth along the view axis, so the
                // values in the depth buffer compare directly between triangles.
                const Vec3 dir{u / camera.cot, -v / (camera.aspect * camera.cot), -1.0};
                const Vec3 q = Vec3::Cross(dir, e2);
                const double det = Vec3::Dot(e1, q);
                // A zero determinant means the ray runs parallel to the triangle's plane. Its sign
                // is not tested, so triangles show from both sides.
                if (det == 0.0) continue;
                const Vec3 s = -p0;
                const double b1 = Vec3::Dot(s, q) / det;
                const Vec3 r = Vec3::Cross(s, e1);
                const double b2 = Vec3::Dot(dir, r) / det, along = Vec3::Dot(e2, r) / det;
                const size_t at = size_t(y) * w + x;
                // Points exactly on a shared edge pass for both triangles, and the strict depth
                // order leaves the pixel to the one drawn first.
                if (b1 < 0 || b2 < 0 || b1 + b2 > 1 || along <= 0 || along >= depth[at]) continue;
                depth[at] = along;
                const Vec3 &r0 = rest[size_t(t[0])], &r1 = rest[size_t(t[1])], &r2 = rest[size_t(t[2])];
                const double b0 = 1 - b1 - b2;
                value[at] = Texture(b0 * r0.x + b1 * r1.x + b2 * r2.x, b0 * r0.y + b1 * r1.y + b2 * r2.y);
            }
    }
    ImgBuffer* image = NewGeneric48(w, h, nullptr);
    // Four values per pixel; the fourth is never written and stays 0.
    std::vector<uint16_t> row(size_t(w) * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] =
                uint16_t(std::lround(std::clamp(value[size_t(y) * w + x], 0.0, 1.0) * 65535));
        image->WriteRow16Rgba(0, y, w, row.data());
    }
    return image;
}

ImgBuffer* BumpReader::ReadFrame(int frame, const FrameReadSettings*) {
    if (frame < 0 || frame >= frames) return nullptr;
    // bent takes precedence over surface, and surface over the bump. Without bent, pose must be
    // set, since calling an empty std::function throws.
    if (bent) return RenderBent(frame);
    ImgBuffer* image = NewGeneric48(w, h, nullptr);
    const Xform34 toObject = pose(frame).Inverse();
    std::vector<uint16_t> row(size_t(w) * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Undistort the pixel, then march the ray to the surface (Newton on the height).
            const double ud = (x - (w / 2.0 - 0.5)) / (w / 2.0), vd = (y - (h / 2.0 - 0.5)) / (h / 2.0);
            double u = ud, v = vd;
            // Fixed-point iteration for u * f = ud. With aspect 1, k = 0.1, ud = 0.5 and vd = 0, u
            // goes 0.5, 0.4878, 0.4884; with k = 0 it is exact at once.
            for (int i = 0; i < 20; ++i) {
                const double au = camera.aspect * u;
                const double f = 1.0 + camera.k * (au * au + v * v);
                u = ud / f, v = vd / f;
            }
            const Vec3 dir{u / camera.cot, -v / (camera.aspect * camera.cot), -1.0};
            const Vec3 o = toObject.MapPoint(Vec3{0, 0, 0}), d = toObject.MapDir(dir);
            double value = 0.5;
            if (surface) {
                // The callback may have written a value before reporting a miss, so the grey
                // background is put back.
                if (!surface(o, d, value)) value = 0.5;
                const uint16_t c = uint16_t(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
                row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = c;
                continue;
            }
            // The search starts where the ray crosses the base plane z = 0. A ray parallel to it
            // gets -1, which skips the loop and leaves the background.
            double t = d.z != 0.0 ? -o.z / d.z : -1.0;
            for (int i = 0; i < 30 && t > 0.0; ++i) {
                const Vec3 q{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
                const double hq = BumpHeight(q.x, q.y);
                const double e = 0.5;
                // Slope of the height along the ray, by the chain rule. The constant e repeats the
                // 0.5 inside BumpHeight, and the two must change together or Newton converges
                // badly.
                const double dh = hq * (-2.0 / e) * (q.x * d.x + q.y * d.y);
                const double g = q.z - hq, dg = d.z - dh;
                if (dg == 0.0) break;
                t -= g / dg;
            }
            const Vec3 q{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
            // The residual test turns away rays on which Newton has not settled, and the bounds
            // cut the endless bump to the mesh's square.
            if (t > 0.0 && std::fabs(q.x) <= 1.0 && std::fabs(q.y) <= 1.0 &&
                std::fabs(q.z - BumpHeight(q.x, q.y)) < 1e-9)
                value = nanUnderObject ? std::numeric_limits<double>::quiet_NaN() : Texture(q.x, q.y);
            // NaN has no defined result in lround, so it is stored as 0, distinct from the grey
            // background's 32768.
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
    // The file holds one letter and no picture; the pixels come from the reader, whose Open
    // ignores its argument.
    std::ofstream(file) << "x";
    reader = new BumpReader(file.c_str(), kW, kH, kFrames);
    reader->pose = Truth;
    reader->surface = surface;
    ReaderPool::Get().Put(reader);
    scene->SetImageFileName(s, file.c_str());
    scene->SetEndFrame(s, kFrames - 1);
    scene->RebuildShotCaches();
    scene->SuspendUndo();
    scene->CreateCamera(cam);
    scene->Objects().SetShot(cam, s);
    // Project has no camera pose, so the camera must stay at the identity for its pixels to match
    // the scene.
    scene->SetXformAt(cam, 0, Xform34{}, 1, 0, -1);
    scene->SetSolvedFovAt(cam, 0, 50.0 * M_PI / 180.0, 1);
    scene->SetLensKindRaw(cam, 1);
    scene->SetDistortion(cam, k);
    scene->CreateObject(obj, 1);
    scene->SetSolveMode(obj, SolveMode::VorlTrack);
    meshes = std::make_unique<MeshAccess>(*scene);
    mesh = meshes->Create();
    const int n = 32;
    grid.clear();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Dividing by n - 1 puts the outer vertices exactly on -1 and 1, with steps of 2/31
            // between.
            const double x = -1.0 + 2.0 * i / (n - 1), y = -1.0 + 2.0 * j / (n - 1);
            grid.push_back({x, y, BumpHeight(x, y)});
            meshes->SetVertex(mesh, j * n + i, grid.back());
        }
    int f = 0;
    for (const auto& t : GridFaces(n)) {
        MeshFaceRec rec;
        rec.flags = 7;
        rec.v[0] = t[0], rec.v[1] = t[1], rec.v[2] = t[2];
        meshes->SetFace(mesh, f++, rec);
    }
    meshes->UpdateBounds(mesh);
    meshes->SetParentObject(mesh, obj);
    scene->AddLinkedMesh(obj, mesh);
    const std::vector<uint8_t> all(grid.size(), 1);
    scene->SetVertexSubset(obj, mesh, all.data(), nullptr);
    // The first three channels are positions. Truth moves z from -6 at frame 0 to -5.19 at frame
    // 9, inside the range -7.5 to -4.5.
    const double lower[6] = {-1.5, -1.5, -7.5, -0.8, -0.8, -0.8}, upper[6] = {1.5, 1.5, -4.5, 0.8, 0.8, 0.8};
    for (int i = 0; i < 6; ++i) scene->SetLowerLimit(obj, i, lower[i]), scene->SetUpperLimit(obj, i, upper[i]);
    scene->SetVorlEffort(4);
    scene->SetVorlSlopeLimit(4.0);
    scene->ResumeUndo();
    auto* app = static_cast<QuaI*>(scene.get());
    app->activeShot = s;
    // The cotangent of half the 50 degree field of view set above, about 2.14. This angle and k
    // must match the scene's camera, or the rendered frames disagree with the solver's projection.
    reader->camera = {kW, kH, 1.0 / std::tan(25.0 * M_PI / 180.0), scene->GetAspect(s), k};
    reader->rest = grid;
    reader->gridSize = n;
}

// Call after SetUpScene, which creates the object.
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
        // Vertices that the true pose puts outside the image do not count; those hidden behind the
        // bump still do.
        if (!Project(reader->camera, truth.MapPoint(v), ax, ay) || ax < 0 || ay < 0 || ax > kW - 1 || ay > kH - 1)
            continue;
        // A solved pose that takes a counted vertex behind the camera gives a huge error at once,
        // so it cannot pass a threshold.
        if (!Project(reader->camera, solved.MapPoint(v), bx, by)) return 1e9;
        sum += (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
        ++count;
    }
    // With no vertex counted the result is also huge, as 0 would read as a perfect match. If every
    // vertex is off by (3, 4) pixels, the result is 5.
    return count ? std::sqrt(sum / count) : 1e9;
}

}  // namespace geoshot
