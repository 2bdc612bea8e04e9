// Image reprojection. Texture extraction: a 1080p float frame onto a 2048 or 4096 square plane texture
// (bilinear, and Lanczos-3) against OpenCV's warpPerspective with the plane's homography and
// remap with Lanczos-4 over the same texel map (float RGB, as many threads), and 100k facets
// over 10 frames behind a blocking mesh in texels per second. The view shifter: a 1080p frame
// of a plane seen by a second camera, the whole job, against warpPerspective with its
// homography; the linear cache's CastRay over 100k triangles against Embree's rtcIntersect1 on
// the same rays; and the cache's Build of 1M faces.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "base/framemembudget.h"
#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "patchkernels/subpixkernels.h"
#include "reproject/texshot.h"
#include "reproject/viewshiftcache.h"
#include "reproject/viewshifter.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "tests/support/tempfolder.h"

#ifdef QUARVELIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef QUARVELIN_HAVE_EMBREE
#include "bench/embreemesh.h"
#endif

namespace {

// Frame size for both sides of the comparisons: the pictures served to the shots, the OpenCV
// source matrices, the homographies and the per-pixel counts are all derived from it.
constexpr int kW = 1920, kH = 1080;
// kFov is the full horizontal angle in radians, since the code takes tan(kFov / 2). At kDepth the
// view reaches 5 * tan(0.4) = 2.11 to each side and 2.11 * 1080 / 1920 = 1.19 up and down; mesh
// extents below are chosen against these.
constexpr double kFov = 0.8, kDepth = 5, kTurn = 0.05;
const Vec3 kShift{0.2, -0.1, 0.3};

// Serves one in-memory picture for a path, so no decoding or disk read enters the timings. It
// takes its own reference to the picture and gives it back in the destructor.
struct ImageReader : Reader {
    ImageReader(const char* file, ImgBuffer* image) : image(image) {
        pool = &ReaderPool::Get();
        SetPath(file);
        image->AddRef();
    }
    ~ImageReader() override { image->Release(); }
    // Succeeds without looking at the path; the file on disk holds only a placeholder byte.
    int Open(const char*) override { return 1; }
    int Width() override { return image->Width(); }
    int Height() override { return image->Height(); }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 1.0; }
    int FrameCount() override { return 4; }
    char KindLetter() override { return 'i'; }
    // The frame number and settings are ignored: each read hands out a clone of the same picture,
    // and the reader keeps its own.
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override { return image->Clone(); }
    ImgBuffer* image;
};

// Returns the raw frame itself, so preparation adds no work and the pixels stay exactly what Value
// produced.
struct PassThrough : FramePrepSeams {
    ImgBuffer* PrepareFrame(FramePrepCtx&, int, ImgBuffer* raw, int, int) override { return raw; }
};

// A repeating integer pattern that differs by channel and stays within 0 to 250/251. For c = 0, x
// = 100, y = 50: 700 + 150 = 850, 850 % 251 = 97, giving 0.386. The OpenCV rows fill their source
// from the same function, so both sides sample equal content.
float Value(int c, int x, int y) { return float(((x * (7 + c) + y * (3 + 2 * c)) % 251) / 251.0); }

ImgBuffer* Picture() {
    ImgBuffer* image = NewGenericFloat(kW, kH, 1.0f, nullptr);
    // One row of interleaved RGB, refilled and written for each y.
    std::vector<float> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = Value(c, x, y);
        image->WriteRowFloat(0, y, kW, row.data());
    }
    return image;
}

// A turn by kTurn about the y axis plus the kShift offset. The rows are the camera's axes in world
// space, which is how SourcePoint combines them. SourcePoint repeats this pose by hand, so a
// change here must be made there too or the homography no longer matches the scene.
Xform34 ViewingPose() {
    Xform34 x;
    const double c = std::cos(kTurn), s = std::sin(kTurn);
    x.SetRow(0, c, 0, s).SetRow(1, 0, 1, 0).SetRow(2, -s, 0, c);
    x.T[0] = kShift.x, x.T[1] = kShift.y, x.T[2] = kShift.z;
    return x;
}

// A grid of quads over [-half, half]^2, a little wavy so that hits differ.
void Grid(MeshAccess& meshes, int m, int n, double half, double z, std::vector<Vec3>* vertices,
          std::vector<MeshFaceRec>* faces, double wave = 0.05) {
    // Vertices are numbered row by row, so grid point (i, j) has index j * (n + 1) + i; the face
    // loop depends on that order. n must be at least 1, as the positions divide by it.
    int v = 0, f = 0;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            // The wave moves points only along z, by at most its amplitude; passing 0 gives a flat
            // grid.
            const Vec3 p{-half + 2 * half * i / n, -half + 2 * half * j / n, z + wave * std::sin(0.7 * i + 0.3 * j)};
            meshes.SetVertex(m, v++, p);
            if (vertices) vertices->push_back(p);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // r is the number of vertices in a row, so a + r lies directly above a. With n = 224,
            // quad i = 0, j = 1 has a = 225 and r = 225, giving triangles (225, 226, 451) and
            // (225, 451, 450).
            const int a = j * (n + 1) + i, r = n + 1;
            for (const MeshFaceRec& face :
                 {MeshFaceRec{7, {a, a + 1, a + r + 1}}, MeshFaceRec{7, {a, a + r + 1, a + r}}}) {
                meshes.SetFace(m, f++, face);
                if (faces) faces->push_back(face);
            }
        }
    meshes.UpdateBounds(m);
}

// Does the process-wide start-up once and then builds two shots, each with a camera, and the plane
// they look at. The start-up comes first because everything after it works on those services.
// Members are destroyed in reverse order, so the scene goes before the temporary folder and the
// seams object.
struct ShiftScene {
    ShiftScene() {
        BuildSubpixKernelTables();
        FrameMemBudget::Init();
        CreateEmptyPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        PrefRawCache.store(0);
        SetFramePrepSeams(&passThrough);
        InstallShotFrameSources();
        ParallelServer::Start(ProcessorCount());
        scene = std::make_unique<QuaI>();
        // Every table gets its node tab before any shot, camera or mesh is created.
        for (int t = 0; t < tables::kCount; ++t) scene->NewNodeTab(t);
        scene->SuspendUndo();
        InstallMeshServices(*scene);
        int shots[2];
        for (int k = 0; k < 2; ++k) {
            scene->CreateShot(shots[k]);
            scene->SetEndFrame(shots[k], 3);
            scene->SetAspect(shots[k], double(kW) / kH);
            const std::filesystem::path file = dir.Path() / (k ? "view.png" : "source.png");
            std::ofstream(file) << "x";
            // The reader is registered under the same path the shot is given below, and before any
            // frame is requested, so that a read of the shot finds the in-memory picture.
            ReaderPool::Get().Put(new ImageReader(file.c_str(), Picture()));
            scene->SetImageFileName(shots[k], file.c_str());
        }
        scene->RebuildShotCaches();
        for (int k = 0; k < 2; ++k) {
            int& cam = k ? viewing : source;
            scene->CreateCamera(cam);
            scene->Objects().SetShot(cam, shots[k]);
            // The source camera keeps the identity pose: it sits at the origin looking down -z,
            // which is why SourcePoint can project with kDepth as the depth.
            scene->SetXformAt(cam, 0, k ? ViewingPose() : Xform34(), 1, 0, -1);
            scene->SetSeedFovAt(cam, 0, kFov, 1);
        }
        MeshAccess meshes(*scene);
        plane = meshes.Create();
        // n = 1 and half = 20: two triangles 40 units across, far wider than either camera sees at
        // this depth, so the mesh fills the output frame.
        Grid(meshes, plane, 1, 20, -kDepth, nullptr, nullptr);
        GetFrameImage(*scene, shots[0], 0)->Release();  // now cached
    }
    // Where output pixel (x, y) of the viewing camera sees the plane, in source pixels.
    void SourcePoint(double x, double y, float& sx, float& sy) const {
        // f is the focal length in units of half the frame width, 1 / tan(0.4) = 2.365; multiplied
        // by the aspect ratio it serves the vertical direction.
        const double f = 1 / std::tan(kFov / 2), a = double(kW) / kH;
        // Pixel centres are at +0.5 and pixel y grows downwards while camera y grows upwards,
        // hence the minus sign on dy.
        const double dx = ((x + 0.5) * 2 / kW - 1) / f, dy = -((y + 0.5) * 2 / kH - 1) / (f * a), dz = -1;
        const double c = std::cos(kTurn), s = std::sin(kTurn);
        const double wx = c * dx - s * dz, wy = dy, wz = s * dx + c * dz;
        // Solves kShift.z + t * wz = -kDepth, the point where the ray meets the plane. For the
        // frame centre (959.5, 539.5), wz = -0.99875, so t = 5.307 and the hit is at (0.465,
        // -0.1), which projects to source pixel (1170.8, 584.9).
        const double t = (-kDepth - kShift.z) / wz;
        const double px = kShift.x + t * wx, py = kShift.y + t * wy;
        // Reverses the pixel-to-direction step, ending with -0.5 to return to pixel indexes where
        // whole numbers are centres.
        sx = float((f * px / kDepth + 1) * 0.5 * kW - 0.5);
        sy = float((-f * a * py / kDepth + 1) * 0.5 * kH - 0.5);
    }
    PassThrough passThrough;
    TempFolder dir{"qv_reproject_bench"};
    std::unique_ptr<QuaI> scene;
    int source = -1, viewing = -1, plane = -1;
};

ShiftScene& Shared() {
    // Built on the first call and kept for the process, because the start-up in its constructor
    // must run only once. Callers fetch it before their timed loop, so its cost is not measured.
    static ShiftScene s;
    return s;
}

// Times the whole job: each iteration constructs the shifter, renders and releases the output, so
// nothing prepared by one pass is handed on through the job object.
void BM_ViewShift1080p(benchmark::State& state) {
    ShiftScene& s = Shared();
    ViewShiftSettings set;
    set.sourceCamera = s.scene->Objects().GetUid(s.source);
    set.viewingCamera = s.scene->Objects().GetUid(s.viewing);
    // threads 1: on the calling thread alone; 0: every worker of the task server.
    static ParallelServer* alone = new ParallelServer(0);
    ParallelServer* server = state.range(0) == 1 ? alone : nullptr;
    int faces = 0;
    for (auto _ : state) {
        ViewShifter job(*s.scene, set, 0, 0, nullptr, 0, server);
        ImgBuffer* out = job.Render();
        benchmark::DoNotOptimize(out);
        out->Release();
        // The cast is unchecked, so it relies on these settings giving a linear main cache. The
        // job must still be alive here, since it holds the cache.
        faces = static_cast<LinearViewShiftCache&>(*job.mainCache).FaceCount();
    }
    state.counters["faces"] = faces;
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.counters["workers"] = server ? 0 : ParallelServer::WorkerCount();
}
// Wall-clock time is needed because the work runs on worker threads, which the calling thread's
// CPU time would not show.
BENCHMARK(BM_ViewShift1080p)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV
void BM_WarpPerspective1080p(benchmark::State& state) {
    ShiftScene& s = Shared();
    // The maximum with 1 matters because OpenCV treats a thread count of 0 as a request to run
    // without threading.
    cv::setNumThreads(state.range(0) == 1 ? 1 : std::max(1, ParallelServer::WorkerCount()));
    cv::Mat src(kH, kW, CV_32FC3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) src.at<cv::Vec3f>(y, x)[c] = Value(c, x, y);
    // The plane's homography from output to source pixels, through four output corners.
    std::vector<cv::Point2f> out = {{0, 0}, {kW - 1, 0}, {kW - 1, kH - 1}, {0, kH - 1}}, in(4);
    // A homography has eight degrees of freedom, and four point pairs with two coordinates each
    // determine it.
    for (int k = 0; k < 4; ++k) s.SourcePoint(out[size_t(k)].x, out[size_t(k)].y, in[size_t(k)].x, in[size_t(k)].y);
    const cv::Mat h = cv::getPerspectiveTransform(out, in);
    cv::Mat dst;
    for (auto _ : state) {
        // h already maps output to source. WARP_INVERSE_MAP tells OpenCV to use it as it stands;
        // without the flag it would invert the matrix first and warp the wrong way.
        cv::warpPerspective(src, dst, h, src.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_WarpPerspective1080p)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Ray casts over 100k triangles, in camera space (the camera at the origin).

constexpr int kCastGrid = 224;  // 224 x 224 quads: 100,352 triangles
// 262,144 rays per pass.
constexpr int kRays = 1 << 18;

// Holds one mesh in two forms, the built cache and plain vertex and face lists, so that the cache
// and Embree answer the same rays on the same triangles.
struct CastScene {
    CastScene() {
        // Fetching the shared scene here also completes its construction first, so at exit it is
        // destroyed after this object, whose cache was made from it.
        ShiftScene& s = Shared();
        MeshAccess meshes(*s.scene);
        mesh = meshes.Create();
        Grid(meshes, mesh, kCastGrid, 3, -kDepth, &vertices, &faces);
        // With the identity pose, world and camera space coincide, so the world-space vertices can
        // go to Embree unchanged.
        cache = std::make_unique<LinearViewShiftCache>(*s.scene, 0, Xform34(), kFov, double(kW) / kH);
        cache->Build({mesh});
        meshes.SetVisible(mesh, false);  // not part of the other rows' scenes
        // The fixed seed gives the same rays in each run and for both ray casters.
        std::mt19937 rng(5);
        // 0.4228 * 0.9 = 0.38, so at depth 5 the rays spread about 1.9 to each side, inside both
        // the view and the grid's half width of 3.
        const double c = std::tan(kFov / 2) * 0.9;
        std::uniform_real_distribution<double> u(-c, c);
        for (int i = 0; i < kRays; ++i) dirs.push_back(Vec3::Unit({u(rng), u(rng) * kH / kW, -1}));
    }
    int mesh = -1;
    std::vector<Vec3> vertices, dirs;
    std::vector<MeshFaceRec> faces;
    std::unique_ptr<LinearViewShiftCache> cache;
};

CastScene& Casts() {
    static CastScene c;
    return c;
}

void BM_CastRay100k(benchmark::State& state) {
    CastScene& c = Casts();
    int hits = 0;
    for (auto _ : state) {
        // Reset per pass so the counter reports the hits of one pass, whatever the iteration
        // count. It should be close to the Embree row's figure.
        hits = 0;
        for (const Vec3& d : c.dirs) {
            Vec3 h;
            hits += c.cache->CastRay(d, h, nullptr);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.counters["triangles"] = double(c.faces.size());
    state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_CastRay100k)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_EMBREE
void BM_EmbreeIntersect100k(benchmark::State& state) {
    CastScene& c = Casts();
    RTCDevice device = rtcNewDevice(nullptr);
    // The Embree scene is built before the timed loop, so only the traversal is measured.
    RTCScene es = NewEmbreeScene(device, c.vertices, c.faces);
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (const Vec3& d : c.dirs) {
            // Zero-initialising puts the ray origin at the camera, (0, 0, 0), and clears the
            // fields not set below.
            RTCRayHit rh{};
            rh.ray.dir_x = float(d.x), rh.ray.dir_y = float(d.y), rh.ray.dir_z = float(d.z);
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = 1e10f;
            rh.ray.mask = ~0u;
            // rtcIntersect1 leaves geomID untouched on a miss, so it must be set to the invalid
            // value before each call; the hit test below depends on it.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(es, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * kRays);
    rtcReleaseScene(es);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeIntersect100k)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_Build1M(benchmark::State& state) {
    ShiftScene& s = Shared();
    // Static because the library may call a benchmark function several times while settling on an
    // iteration count; the million-face mesh is made only once.
    static int mesh = [&] {
        MeshAccess meshes(*s.scene);
        const int m = meshes.Create();
        Grid(meshes, m, 708, 1, -kDepth, nullptr, nullptr, 0.0);  // 1,002,528 triangles, all in view
        meshes.SetVisible(m, false);
        return m;
    }();
    // Shown only for this row's duration and hidden again at the end, so the view shift rows do
    // not pick up a million extra faces.
    MeshAccess(*s.scene).SetVisible(mesh, true);
    int faces = 0;
    for (auto _ : state) {
        // A new cache per iteration makes each Build start from nothing; its construction and
        // destruction fall within the timing as well.
        LinearViewShiftCache cache(*s.scene, 0, Xform34(), kFov, double(kW) / kH);
        cache.Build({mesh});
        faces = cache.FaceCount();
        benchmark::DoNotOptimize(faces);
    }
    MeshAccess(*s.scene).SetVisible(mesh, false);
    state.counters["faces"] = faces;
    state.SetItemsProcessed(state.iterations() * faces);
}
BENCHMARK(BM_Build1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Texture extraction: a plane of UV-mapped quads in front of a camera on a shot of its own.

constexpr double kHalfX = 1.8, kHalfY = 1.0;  // inside the view at kDepth

struct ExtractScene {
    explicit ExtractScene(int frames, int grid, int texSide, bool blocker) {
        Shared();  // the process-wide set-up
        scene = std::make_unique<QuaI>();
        for (int t = 0; t < tables::kCount; ++t) scene->NewNodeTab(t);
        scene->SuspendUndo();
        InstallMeshServices(*scene);
        scene->CreateShot(shot);
        scene->SetEndFrame(shot, frames - 1);
        scene->SetAspect(shot, double(kW) / kH);
        const std::filesystem::path file = dir.Path() / "extract.png";
        std::ofstream(file) << "x";
        ReaderPool::Get().Put(new ImageReader(file.c_str(), Picture()));
        scene->SetImageFileName(shot, file.c_str());
        scene->RebuildShotCaches();
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, shot);
        for (int f = 0; f < frames; ++f) {
            Xform34 pose;
            // At the tenth frame the camera has moved 0.18, so the far edge of the plane is 1.98
            // off axis, still within the 2.11 view half width.
            pose.T[0] = 0.02 * f;  // a small drift, so the frames differ
            scene->SetXformAt(cam, f, pose, 1, 0, -1);
            scene->SetSeedFovAt(cam, f, kFov, 1);
        }
        MeshAccess meshes(*scene);
        mesh = meshes.Create();
        int v = 0, n = 0;
        for (int j = 0; j <= grid; ++j)
            for (int i = 0; i <= grid; ++i) {
                // uv runs from (0, 0) at the lower left corner to (1, 1) at the upper right, so
                // texture row 0 is the bottom of the plane. FramePoint assumes the same layout.
                const double uv[2] = {double(i) / grid, double(j) / grid};
                meshes.SetVertex(mesh, v, {-kHalfX + 2 * kHalfX * uv[0], -kHalfY + 2 * kHalfY * uv[1], -kDepth});
                meshes.SetTexCoord(mesh, v++, uv);
            }
        for (int j = 0; j < grid; ++j)
            for (int i = 0; i < grid; ++i) {
                const int a = j * (grid + 1) + i, r = grid + 1;
                for (const MeshFaceRec& f :
                     {MeshFaceRec{7, {a, a + 1, a + r + 1}}, MeshFaceRec{7, {a, a + r + 1, a + r}}})
                    meshes.SetFace(mesh, n++, f);
            }
        meshes.UpdateBounds(mesh);
        meshes.SetTexWidth(mesh, texSide);
        meshes.SetTexHeight(mesh, texSide);
        meshes.SetTexSourceShot(mesh, shot);
        scene->SetI(1, tables::kMeshes, mesh, meshattr::kTexExtract);
        scene->SetI(0, tables::kMeshes, mesh, meshattr::kTexAlphaMode);
        if (blocker) {
            // A quad a little in front of the plane over a quarter of it, blocking only.
            const int b = meshes.Create();
            // Half the plane's size each way but 0.5 nearer the camera, so seen from frame 0 it
            // covers 5 / 4.5 times as much: about 1.0 by 0.556 in half extents, or 31% of the
            // plane.
            const Vec3 q[4] = {{-0.9, -0.5, -kDepth + 0.5},
                               {0.9, -0.5, -kDepth + 0.5},
                               {0.9, 0.5, -kDepth + 0.5},
                               {-0.9, 0.5, -kDepth + 0.5}};
            for (int i = 0; i < 4; ++i) meshes.SetVertex(b, i, q[i]);
            meshes.SetFace(b, 0, MeshFaceRec{7, {0, 1, 2}});
            meshes.SetFace(b, 1, MeshFaceRec{7, {0, 2, 3}});
            meshes.UpdateBounds(b);
            scene->SetI(1, tables::kMeshes, b, meshattr::kTexParam32);
        }
        GetFrameImage(*scene, shot, 0)->Release();  // now cached
        faces = n;
        side = texSide;
    }
    // The frame point that texel centre (x, y) of the plane shows at frame 0.
    void FramePoint(double x, double y, float& fx, float& fy) const {
        // The same projection as the source camera's in SourcePoint, for a camera at the origin,
        // so it ignores the drift of later frames. With side 2048, texel (0, 0) lies at (-1.799,
        // -0.9995) on the plane and lands at frame pixel (142.5, 993.4), near the bottom of the
        // frame.
        const double f = 1 / std::tan(kFov / 2), a = double(kW) / kH;
        const double px = -kHalfX + 2 * kHalfX * (x + 0.5) / side, py = -kHalfY + 2 * kHalfY * (y + 0.5) / side;
        fx = float((f * px / kDepth + 1) * 0.5 * kW - 0.5);
        fy = float((-f * a * py / kDepth + 1) * 0.5 * kH - 0.5);
    }
    TempFolder dir{"qv_reproject_extract"};
    std::unique_ptr<QuaI> scene;
    int shot = -1, cam = -1, mesh = -1, faces = 0, side = 0;
};

// The plane with a texture of side 2048 or 4096.
ExtractScene& Plane(int side) {
    // The first call builds the 2048 scene whichever side is asked for; the 4096 one is built only
    // when a side other than 2048 is requested.
    static ExtractScene small(1, 1, 2048, false);
    if (side == 2048) return small;
    static ExtractScene large(1, 1, 4096, false);
    return large;
}

// threads 1: on the calling thread alone; 0: every worker of the task server.
void BM_Extract2048(benchmark::State& state) {
    ExtractScene& s = Plane(int(state.range(2)));
    const int side = s.side;
    // Written at the start of each run because the scene is shared by all rows with this side, and
    // the previous row may have left another filter set.
    s.scene->SetI(int(state.range(0)), tables::kMeshes, s.mesh, meshattr::kTexFilter);
    static ParallelServer* alone = new ParallelServer(0);
    ParallelServer* server = state.range(1) == 1 ? alone : nullptr;
    // Two runs first: a rerun writes into the blocks of the texture and values the run before
    // last left (recycled, their pages already in), as the OpenCV rows reuse their destination.
    for (int k = 0; k < 2; ++k) ComputeTextures(*s.scene, s.mesh, nullptr, nullptr, server);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTextures(*s.scene, s.mesh, nullptr, nullptr, server));
    // Items are texels: 2048 * 2048 = 4,194,304 per iteration, counted as in the OpenCV rows so
    // the rates compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
    state.counters["workers"] = server ? 0 : ParallelServer::WorkerCount();
}
BENCHMARK(BM_Extract2048)
    ->ArgsProduct({{0, 2}, {1, 0}, {2048, 4096}})
    ->ArgNames({"filter", "threads", "side"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV
// The same texels from the same frame: warpPerspective (bilinear) and remap (Lanczos-4).
void BM_ExtractOpenCV2048(benchmark::State& state) {
    ExtractScene& s = Plane(int(state.range(2)));
    const int side = s.side;
    cv::setNumThreads(state.range(1) == 1 ? 1 : std::max(1, ParallelServer::WorkerCount()));
    cv::Mat src(kH, kW, CV_32FC3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) src.at<cv::Vec3f>(y, x)[c] = Value(c, x, y);
    // FramePoint adds the half texel itself, so the corners passed in are the indexes 0 and side -
    // 1, not 0 and side.
    const float e = float(side - 1);
    std::vector<cv::Point2f> tex = {{0, 0}, {e, 0}, {e, e}, {0, e}}, at(4);
    for (int k = 0; k < 4; ++k) s.FramePoint(tex[size_t(k)].x, tex[size_t(k)].y, at[size_t(k)].x, at[size_t(k)].y);
    const cv::Mat h = cv::getPerspectiveTransform(tex, at);
    cv::Mat mapX(side, side, CV_32FC1), mapY(side, side, CV_32FC1), dst;
    // The map is computed before timing, so the remap rows measure lookup and filtering only,
    // while warpPerspective works out its coordinates inside the timed call.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) s.FramePoint(x, y, mapX.at<float>(y, x), mapY.at<float>(y, x));
    const bool lanczos = state.range(0) != 0;
    auto warp = [&] {
        if (lanczos)
            cv::remap(src, dst, mapX, mapY, cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);
        else
            cv::warpPerspective(src, dst, h, cv::Size(side, side), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                                cv::BORDER_REPLICATE);
    };
    warp();  // the destination made and its pages in
    for (auto _ : state) {
        warp();
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_ExtractOpenCV2048)
    ->ArgsProduct({{0, 1}, {1, 0}, {2048, 4096}})
    ->ArgNames({"lanczos4", "threads", "side"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

// 100k facets over 10 frames behind a blocking mesh, a 1024 x 1024 texture.
void BM_Extract100kFacets10Frames(benchmark::State& state) {
    // 224 * 224 * 2 = 100,352 facets. The frame count and texture side given here are repeated in
    // the texel counter below and must change with it.
    static ExtractScene s(10, 224, 1024, true);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTextures(*s.scene, s.mesh, nullptr, nullptr));
    // Texels traced per frame: every texel of the texture.
    state.counters["texels_per_second"] =
        benchmark::Counter(double(state.iterations()) * 10 * 1024 * 1024, benchmark::Counter::kIsRate);
    state.counters["facets"] = s.faces;
}
BENCHMARK(BM_Extract100kFacets10Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
