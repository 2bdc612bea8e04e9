// Reading and triangulating through a phase. A pose read per frame through the pass-through
// phase against the scene accessor it stands for, in a plain loop; and 300 trackers over 500
// frames triangulated through the pass-through, inline and on 1, 2, 4 and 8 workers, against a linear
// triangulation plus the same Gauss-Newton written with Eigen over the same scene reads (when
// Eigen is installed). The triangulation rows report the RMS distance to the true points.
// Then a 1,000-frame path read through each kind of the coordinate, editing, stereo, splice,
// multiplex and grab kinds against the same read through the pass-through (the anchor); the
// multiplex with an object it routes (the input's chain built per query) and one it leaves to
// its main input (the chain kept); and copying and pasting 100 phases against writing and
// reading the same tree with the XML layer alone.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "base/xml.h"
#include "lens/lensrec.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "phases/passthruphase.h"
#include "phases/phaseclipboard.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "phases/scaleobjphases.h"
#include "phases/triangulate.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "tests/support/synthscene.h"

#ifdef QUARVELIN_HAVE_EIGEN
#include <Eigen/Dense>
#endif
#ifdef QUARVELIN_HAVE_EMBREE
#include "bench/embreemesh.h"
#endif

namespace {

constexpr int kFrames = 500;
constexpr int kTrackers = 300;
constexpr double kFocal = 1.5;
constexpr double kAspect = 1.5;
constexpr double kPixel = 2.0 / 1920.0;

void EnsurePrefs() {
    // Preferences over an empty built-in source: every preference reads 0.
    if (GetPrefsUnchecked()) return;
    WFPresetStore* store = CreateEmptyPresetStore();
    store->SuppressUndo();
    auto* builtIn = new WFPreset();
    builtIn->name.AssignC("Built-in");
    store->Root()->AddChild(builtIn);
    store->ResumeUndo();
    CreateGlobalPrefs(0);
}

Xform34 LookAt(const Vec3& eye, const Vec3& target) {
    const Vec3 z = Vec3::Unit(Vec3::Sub(eye, target));
    const Vec3 x = Vec3::Unit(Vec3::Cross(Vec3{0.0, 1.0, 0.0}, z));
    Xform34 m;
    m.SetRow(0, x);
    m.SetRow(1, Vec3::Cross(z, x));
    m.SetRow(2, z);
    m.SetRow(3, eye);
    return m;
}

// A camera orbiting a cloud of points over kFrames frames through a lens with a little barrel
// distortion; every point tracked on every frame with half a pixel of noise.
struct OrbitScene {
    QuaI scene;
    int cam = -1;
    std::vector<int> trackers;
    std::vector<Vec3> truth;

    OrbitScene() {
        EnsurePrefs();
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        scene.CreateCamera(cam);
        const int shot = scene.GetShot(cam);
        scene.SetSourceFrameCount(shot, kFrames);
        scene.SetEndFrame(shot, kFrames - 1);
        scene.SetAspect(shot, kAspect);
        scene.SetWorldSize(cam, 10.0);
        scene.SetLensKindRaw(cam, 1);
        scene.SetDistortion(cam, -0.03);
        std::vector<Xform34> poses;
        for (int f = 0; f < kFrames; ++f) {
            const double a = 1.2 * (f / double(kFrames - 1) - 0.5);
            scene.SetXformAt(cam, f, LookAt(Vec3{12.0 * std::sin(a), 1.5, 12.0 * std::cos(a)}, Vec3{}), 1, 0, -1);
            scene.SetSolvedFovAt(cam, f, 2.0 * std::atan(1.0 / kFocal), 1);
            Xform34 x;
            scene.GetXformAt(cam, f, x, nullptr);
            poses.push_back(x.Inverse());
        }
        LensParams lp;
        scene.GetLensParams(cam, 0, lp);
        const LensRec lens(lp, kAspect);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> spread(-3.0, 3.0);
        std::normal_distribution<double> noise(0.0, 0.5 * kPixel);
        for (int k = 0; k < kTrackers; ++k) {
            int t = -1;
            scene.Create(t, cam);
            scene.SetEnabledFrom(t, 0, 1);
            scene.SetWeightKey(t, 0, 1.0);
            const Vec3 p = {spread(rng), spread(rng), spread(rng)};
            for (int f = 0; f < kFrames; ++f) {
                const Vec3 c = poses[size_t(f)].MapPoint(p);
                Vec2 d;
                lens.Distort(d, Vec2{kFocal * c.x / -c.z, kFocal * kAspect * c.y / c.z}, kFocal);
                const double xy[2] = {d.x + noise(rng), d.y + kAspect * noise(rng)};
                scene.SetTrackAtFrame(t, f, 4, xy, 1.0, 1);
            }
            trackers.push_back(t);
            truth.push_back(p);
        }
    }
    double RmsError() {
        double sum = 0.0;
        for (size_t k = 0; k < trackers.size(); ++k) {
            Vec3 p;
            scene.GetSolvedPos(p, trackers[k]);
            const Vec3 d = Vec3::Sub(p, truth[k]);
            sum += Vec3::Dot(d, d);
        }
        return std::sqrt(sum / double(trackers.size()));
    }
};

OrbitScene& SharedScene() {
    static OrbitScene* s = new OrbitScene();
    return *s;
}

// ---- (a) A pose read per frame

void BM_GetPathAtPassThru(benchmark::State& state) {
    OrbitScene& s = SharedScene();
    PassThruPhase pass(&s.scene);
    Phase* phase = &pass;
    benchmark::DoNotOptimize(phase);
    const ObjIndex cam(s.cam);
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            phase->GetPathAt(cam, f, e, 0);
            benchmark::DoNotOptimize(e);
        }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetPathAtPassThru);

// Anchor: the scene accessor in a plain loop.
void BM_GetPathAtScene(benchmark::State& state) {
    OrbitScene& s = SharedScene();
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) {
            HexKey e;
            s.scene.GetPathAt(s.cam, f, e, 0);
            benchmark::DoNotOptimize(e);
        }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetPathAtScene);

// ---- (b) Triangulating every tracker

ParallelServer* Server(int workers) {
    static ParallelServer* servers[9] = {};  // never stopped
    if (!servers[workers]) servers[workers] = new ParallelServer(workers);
    return servers[workers];
}

void BM_Triangulate(benchmark::State& state) {
    OrbitScene& s = SharedScene();
    PassThruPhase phase(&s.scene);
    ParallelServer* server = Server(int(state.range(0)));
    for (auto _ : state) TriangulateTrackers(phase, s.trackers.data(), int(s.trackers.size()), server);
    state.counters["rms"] = s.RmsError();
    state.SetItemsProcessed(state.iterations() * kTrackers);
}
BENCHMARK(BM_Triangulate)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (c) A 1,000-frame path through each kind

constexpr int kPathFrames = 1000;

// A camera with a 1,000-frame path, one node of each kind reading the scene (no input), a
// multiplex routing a moving object to its input 1, and 100 selected nodes for the clipboard.
struct KindScene {
    QuaI scene;
    int cam = -1, mover = -1, multiplex = -1;
    std::vector<int> kindRows;

    KindScene() {
        EnsurePrefs();
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        scene.CreateCamera(cam);
        const int shot = scene.GetShot(cam);
        scene.SetSourceFrameCount(shot, kPathFrames);
        scene.SetEndFrame(shot, kPathFrames - 1);
        scene.CreateObject(mover, 1);
        scene.SetShot(mover, shot);
        for (int f = 0; f < kPathFrames; ++f) {
            HexKey e;
            e.x = f, e.y = 1.0, e.z = 2.0, e.pan = 0.001 * f, e.status = 1;
            scene.SetPathAt(cam, f, e, 0);
            e.y = 5.0;
            scene.SetPathAt(mover, f, e, 0);
        }
        scene.activeObject = cam;
        scene.activeShot = shot;
        for (int kind : {17, 25, 26, 31, 32, 33, 34, 35, 37, 38, 39, 40, 41, 42, 44, 46, 47, 48, 49, 50})
            kindRows.push_back(NewPhaseNode(scene, kind));
        multiplex = NewPhaseNode(scene, 26);
        std::unique_ptr<Phase> m(MakePhaseForNode(scene, multiplex));
        m->SetParamObject(0, ObjIndex(mover));
        m->SetParamInt(1, 1);
        for (int k = 0; k < 100; ++k) {
            const int row = NewPhaseNode(scene, 38);
            if (k > 0) SetInput(scene, row, 0, GetPhaseId(scene, row - 1));
            SetPhaseSelected(scene, row, true);
        }
        scene.ResumeUndo();
    }
};

KindScene& Kinds() {
    static KindScene* s = new KindScene();
    return *s;
}

void ReadPath(benchmark::State& state, Phase& phase, int obj) {
    const ObjIndex o(obj);
    Phase* p = &phase;
    benchmark::DoNotOptimize(p);
    for (auto _ : state)
        for (int f = 0; f < kPathFrames; ++f) {
            HexKey e;
            p->GetPathAt(o, f, e, 0);
            benchmark::DoNotOptimize(e);
        }
    state.SetItemsProcessed(state.iterations() * kPathFrames);
}

// Anchor: the pass-through.
void BM_KindPathPassThru(benchmark::State& state) {
    KindScene& s = Kinds();
    PassThruPhase pass(&s.scene);
    ReadPath(state, pass, s.cam);
}
BENCHMARK(BM_KindPathPassThru);

void BM_KindPath(benchmark::State& state) {
    KindScene& s = Kinds();
    const int row = s.kindRows[size_t(state.range(0))];
    std::unique_ptr<Phase> phase(MakePhaseForNode(s.scene, row));
    state.SetLabel("kind " + std::to_string(phase->GetKind()));
    ReadPath(state, *phase, s.cam);
}
BENCHMARK(BM_KindPath)->DenseRange(0, 19);

// The routed object: the chosen input's chain is built for every query.
void BM_MultiplexRouted(benchmark::State& state) {
    KindScene& s = Kinds();
    std::unique_ptr<Phase> phase(MakePhaseForNode(s.scene, s.multiplex));
    ReadPath(state, *phase, s.mover);
}
BENCHMARK(BM_MultiplexRouted);

// An object left to the main input, whose chain the phase keeps.
void BM_MultiplexCachedMain(benchmark::State& state) {
    KindScene& s = Kinds();
    std::unique_ptr<Phase> phase(MakePhaseForNode(s.scene, s.multiplex));
    ReadPath(state, *phase, s.cam);
}
BENCHMARK(BM_MultiplexCachedMain);

// ---- (d) Copy and paste of 100 phases

std::string BenchClipPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void BM_ClipCopyPaste(benchmark::State& state) {
    KindScene& s = Kinds();
    const std::string path = BenchClipPath("quarvelin_bench_phaseclip.xml");
    const int base = PhaseNodeCount(s.scene);
    const double at[2] = {0.0, 0.0};
    s.scene.SuspendUndo();
    for (auto _ : state) {
        PhaseClipCopy(s.scene, path.c_str());
        PhaseClipPaste(s.scene, path.c_str(), at);
        state.PauseTiming();
        for (int row = PhaseNodeCount(s.scene) - 1; row >= base; --row) DeletePhaseNode(s.scene, row);
        for (int row = base - 100; row < base; ++row) SetPhaseSelected(s.scene, row, true);
        // The deleted nodes' small blocks are merged by the allocator at its next large request;
        // make that request here, so the deletion's own cost stays off the clock.
        void* large = std::malloc(4096);
        benchmark::DoNotOptimize(large);
        std::free(large);
        state.ResumeTiming();
    }
    s.scene.ResumeUndo();
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ClipCopyPaste)->Unit(benchmark::kMillisecond);

// Anchor: the same tree written and read back by the XML layer.
void BM_ClipXmlOnly(benchmark::State& state) {
    KindScene& s = Kinds();
    const std::string path = BenchClipPath("quarvelin_bench_phaseclip_xml.xml");
    PhaseClipCopy(s.scene, path.c_str());
    XMLNode* tree = new XMLNode();
    tree->ReadFile(path.c_str());
    // The yardstick writes exactly the text the copy wrote and the paste reads.
    std::string text;
    if (!tree->WriteText(text) || text != ReadClipFile(path.c_str())) state.SkipWithError("the tree writes other text");
    for (auto _ : state) {
        tree->WriteFile(path.c_str());
        XMLNode* back = new XMLNode();
        back->ReadFile(path.c_str());
        benchmark::DoNotOptimize(back);
        back->Release();
    }
    tree->Release();
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ClipXmlOnly)->Unit(benchmark::kMillisecond);

#ifdef QUARVELIN_HAVE_EIGEN

// Anchor: each tracker read from the scene's own accessors as a direct implementation would,
// the first estimate from the linear equations of every frame, then up to six Gauss-Newton
// steps and the reprojection error, with Eigen's fixed-size types and LDLT solves.
struct EigenObservation {
    Eigen::Matrix<double, 3, 4> X;  // world point (homogeneous) to image space
    Eigen::Vector2d tracked, undistorted;
    int frame;
    double weight, focal;
};

void EigenTriangulate(QuaScene& scene, int cam, int t, std::vector<EigenObservation>& obs, LensRec& lens,
                      LensParams& last) {
    const int shot = scene.Objects().GetShot(cam);
    const int first = scene.GetStartFrame(shot), last_frame = scene.GetEndFrame(shot);
    const double aspect = scene.GetAspect(shot), weight = scene.GetWeightAtFrame(t, first);
    auto lensAt = [&](int frame) -> const LensRec& {
        LensParams p;
        scene.GetLensParams(cam, frame, p);
        if (std::memcmp(&p, &last, sizeof p) != 0) {
            lens.Assign(p, aspect);
            last = p;
        }
        return lens;
    };
    obs.clear();
    Eigen::Matrix3d N = Eigen::Matrix3d::Zero();
    Eigen::Vector3d r = Eigen::Vector3d::Zero();
    for (int f = first; f <= last_frame; ++f) {
        double xy[2], fom;
        if (!(scene.GetTrackAtFrame(t, f, xy, &fom, 0) & 4)) continue;
        Xform34 M;
        if (scene.GetXformAt(cam, f, M, nullptr) == 0) continue;
        double fov = 0.0;
        scene.GetFovAtFrame(cam, f, fov);
        const double k = 1.0 / std::tan(fov / 2.0);
        Vec2 u;
        lensAt(f).Undistort(u, Vec2{xy[0], xy[1]}, k);
        // Row-vector pose to a column-vector camera matrix: c = R^T (p - T).
        Eigen::Matrix3d R;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R(i, j) = M.R[j][i];
        const Eigen::Vector3d T(M.T[0], M.T[1], M.T[2]);
        const Eigen::Matrix3d Rt = R.transpose();
        const Eigen::Vector3d diag(k, -k * aspect, -1.0);
        EigenObservation o;
        o.X.leftCols<3>() = diag.asDiagonal() * Rt;
        o.X.col(3) = diag.asDiagonal() * (-Rt * T);
        o.tracked = {xy[0], xy[1]};
        o.undistorted = {u.x, u.y};
        o.frame = f;
        o.weight = weight;
        o.focal = k;
        const Eigen::RowVector3d a0 = (o.X.row(0).head<3>() - u.x * o.X.row(2).head<3>()) * weight;
        const Eigen::RowVector3d a1 = (o.X.row(1).head<3>() - u.y * o.X.row(2).head<3>()) * weight;
        const double b0 = (u.x * o.X(2, 3) - o.X(0, 3)) * weight, b1 = (u.y * o.X(2, 3) - o.X(1, 3)) * weight;
        N += a0.transpose() * a0 + a1.transpose() * a1;
        r += a0.transpose() * b0 + a1.transpose() * b1;
        obs.push_back(o);
    }
    if (obs.size() < 2) return;
    Eigen::Vector3d p = N.ldlt().solve(r);
    const double threshold = scene.GetWorldSize(cam) * 1e-8;
    for (int step = 0; step < 6; ++step) {
        N.setZero();
        r.setZero();
        for (const EigenObservation& o : obs) {
            const Eigen::Vector3d c = o.X.leftCols<3>() * p + o.X.col(3);
            const double iz = 1.0 / c.z(), x = c.x() * iz, y = c.y() * iz;
            const double wx = o.weight * aspect * iz, wy = o.weight * iz;
            const Eigen::RowVector3d a0 = (o.X.row(0).head<3>() - x * o.X.row(2).head<3>()) * wx * iz;
            const Eigen::RowVector3d a1 = (o.X.row(1).head<3>() - y * o.X.row(2).head<3>()) * wy * iz;
            N += a0.transpose() * a0 + a1.transpose() * a1;
            r += a0.transpose() * ((o.undistorted.x() - x) * wx) + a1.transpose() * ((o.undistorted.y() - y) * wy);
        }
        const Eigen::Vector3d d = N.ldlt().solve(r);
        p += d;
        if (d.norm() < threshold) break;
    }
    double sum = 0.0, weights = 0.0;
    for (const EigenObservation& o : obs) {
        const Eigen::Vector3d c = o.X.leftCols<3>() * p + o.X.col(3);
        Vec2 d;
        lensAt(o.frame).Distort(d, Vec2{c.x() / c.z(), c.y() / c.z()}, o.focal);
        const double ex = (d.x - o.tracked.x()) * o.weight, ey = (d.y - o.tracked.y()) * o.weight / aspect;
        sum += ex * ex + ey * ey;
        weights += o.weight * o.weight;
    }
    std::lock_guard<std::recursive_mutex> hold(scene.trackerLock);
    scene.SetSolution(t, Vec3{p.x(), p.y(), p.z()}, 1);
    scene.SetError(t, std::sqrt(sum / weights));
    scene.SetSolvedFar(t, 0);
}

void BM_TriangulateEigen(benchmark::State& state) {
    OrbitScene& s = SharedScene();
    std::vector<EigenObservation> obs;
    LensRec lens;
    LensParams last;
    last.kind = -1;
    for (auto _ : state)
        for (int t : s.trackers) EigenTriangulate(s.scene, s.cam, t, obs, lens, last);
    state.counters["rms"] = s.RmsError();
    state.SetItemsProcessed(state.iterations() * kTrackers);
}
BENCHMARK(BM_TriangulateEigen)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

// ==== The hand-steering kinds ===========================================================
// (c) Queries of Tracker Modes (kind 13) for selected trackers, 10^6 calls, against the same
// query of a kind that does not override it, both on one leaf input. (d) Drop onto Mesh (kind 29): 10k triangles,
// 50 trackers, 500 frames, the whole run, against its inside test in a plain loop over flat
// arrays on the same rays; beside it Embree's rtcIntersect1 on those rays when it is installed.
// (e) below: Moving-Obj Path (kind 27).

namespace handkinds {

constexpr int kQueryCalls = 1000000;
constexpr int kDropFrames = 500;
constexpr int kDropTrackers = 50;
constexpr int kGrid = 50;  // kGrid x 2 kGrid quads, two triangles each: 10000 triangles

struct DropScene {
    QuaI scene;
    int cam = -1, mesh = -1, modes = -1, plain = -1, drop = -1, lens = -1, locks = -1;
    std::vector<int> trackers;
    std::vector<Vec3> vertices;  // mesh space, as the kind scales them
    std::vector<MeshFaceRec> faces;
    std::vector<Vec3> origins, dirs;  // one ray per frame and tracker, frame-major

    DropScene() {
        EnsurePrefs();
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        InstallMeshServices(scene);
        scene.CreateCamera(cam);
        const int shot = scene.GetShot(cam);
        scene.SetSourceFrameCount(shot, kDropFrames);
        scene.SetEndFrame(shot, kDropFrames - 1);
        scene.SetAspect(shot, kAspect);
        const double fov = 2.0 * std::atan(1.0 / kFocal);
        std::vector<Xform34> toCam;
        for (int f = 0; f < kDropFrames; ++f) {
            const double a = 1.0 * (f / double(kDropFrames - 1) - 0.5);
            scene.SetXformAt(cam, f, LookAt(Vec3{12.0 * std::sin(a), 1.5, 12.0 * std::cos(a)}, Vec3{}), 1, 0, -1);
            scene.SetSolvedFovAt(cam, f, fov, 1);
            Xform34 x;
            scene.GetXformAt(cam, f, x, nullptr);
            toCam.push_back(x.Inverse());
        }
        // A wall of triangles across the view, a little wavy so the hits differ.
        MeshAccess meshes(scene);
        mesh = meshes.Create();
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= 2 * kGrid; ++i) {
                const Vec3 v{-10.0 + 20.0 * i / (2 * kGrid), -5.0 + 10.0 * j / kGrid,
                             0.2 * std::sin(0.7 * i + 0.3 * j)};
                meshes.SetVertex(mesh, int(vertices.size()), v);
                vertices.push_back(v);
            }
        const int row = 2 * kGrid + 1;
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < 2 * kGrid; ++i) {
                const int a = j * row + i;
                for (const MeshFaceRec& f :
                     {MeshFaceRec{7, {a, a + 1, a + row + 1}}, MeshFaceRec{7, {a, a + row + 1, a + row}}}) {
                    meshes.SetFace(mesh, int(faces.size()), f);
                    faces.push_back(f);
                }
            }
        meshes.UpdateBounds(mesh);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> spread(-3.0, 3.0);
        for (int k = 0; k < kDropTrackers; ++k) {
            int t = -1;
            scene.Create(t, cam);
            scene.SetEnabledFrom(t, 0, 1);
            const Vec3 p{spread(rng), spread(rng), 0.0};
            for (int f = 0; f < kDropFrames; ++f) {
                const Vec3 c = toCam[size_t(f)].MapPoint(p);
                const double xy[2] = {kFocal * c.x / -c.z, kFocal * kAspect * c.y / c.z};
                scene.SetTrackAtFrame(t, f, 4, xy, 1.0, 1);
            }
            trackers.push_back(t);
        }
        // The rays the kind casts, for the yardsticks.
        const double h = std::tan(fov / 2.0);
        for (int f = 0; f < kDropFrames; ++f) {
            Xform34 pose;
            scene.GetXformAt(cam, f, pose, nullptr);
            for (int t : trackers) {
                double uv[2];
                scene.GetPosAtFrame(uv, t, f, 0);
                origins.push_back(pose.Translation());
                dirs.push_back(pose.MapDir(Vec3::Unit(Vec3{uv[0] * h, -uv[1] * h / kAspect, -1.0})));
            }
        }
        // Every tracker selected in the scene; on that leaf input, Tracker Modes making them all
        // seeds with a given weight, a kind that overrides neither query, and the drop node.
        for (int t : trackers) scene.Trackers().SetSelected(t, 1);
        modes = NewPhaseNode(scene, 13);
        std::unique_ptr<Phase> m(MakePhaseForNode(scene, modes));
        m->SetParamInt(0, 1);
        m->SetParamInt(5, 0);
        plain = NewPhaseNode(scene, 43);
        // Set Distortion seeding every coefficient, and x, y, z path locks added on 100-400.
        lens = NewPhaseNode(scene, 10);
        std::unique_ptr<Phase> l(MakePhaseForNode(scene, lens));
        l->SetTargetObject(ObjIndex(cam));
        for (int i : {0, 2, 4, 6}) l->SetParamInt(i, 3);
        locks = NewPhaseNode(scene, 9);
        std::unique_ptr<Phase> c(MakePhaseForNode(scene, locks));
        c->SetTargetObject(ObjIndex(cam));
        c->SetParamInt(9, 100);
        c->SetParamInt(10, 400);
        drop = NewPhaseNode(scene, 29);
        std::unique_ptr<Phase> d(MakePhaseForNode(scene, drop));
        d->SetParamMesh(0, MeshIndex(mesh));
        d->SetParamInt(1, 0);
    }
};

DropScene& Shared() {
    static DropScene* s = new DropScene();
    return *s;
}

void BM_Kind13IsSeedTracker(benchmark::State& state) {
    DropScene& s = Shared();
    std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, state.range(0) ? s.modes : s.plain));
    for (auto _ : state) {
        int n = 0;
        for (int k = 0; k < kQueryCalls; ++k) n += p->GetTrackerSeed(s.trackers[size_t(k % kDropTrackers)]);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kQueryCalls);
}
BENCHMARK(BM_Kind13IsSeedTracker)->ArgName("kind13")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Kind13GetWeightAt(benchmark::State& state) {
    DropScene& s = Shared();
    std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, state.range(0) ? s.modes : s.plain));
    for (auto _ : state) {
        double w = 0.0;
        for (int k = 0; k < kQueryCalls; ++k) w += p->GetWeightAt(s.trackers[size_t(k % kDropTrackers)], k % 500);
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations() * kQueryCalls);
}
BENCHMARK(BM_Kind13GetWeightAt)->ArgName("kind13")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Kind 10's lens flags and kind 9's path locks against the same queries of a kind that
// overrides neither.
void BM_Kind10GetLensFlags(benchmark::State& state) {
    DropScene& s = Shared();
    std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, state.range(0) ? s.lens : s.plain));
    const ObjIndex cam(s.cam);
    for (auto _ : state) {
        int n = 0;
        for (int k = 0; k < kQueryCalls; ++k) n += p->GetLensFlags(cam) + int(p->GetDistortion(cam) > 0.0);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kQueryCalls);
}
BENCHMARK(BM_Kind10GetLensFlags)->ArgName("kind10")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Kind9GetPathLockFlags(benchmark::State& state) {
    DropScene& s = Shared();
    std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, state.range(0) ? s.locks : s.plain));
    const ObjIndex cam(s.cam);
    for (auto _ : state) {
        int n = 0;
        for (int k = 0; k < kQueryCalls; ++k) n += p->GetPathLockFlags(cam, k % kDropFrames);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kQueryCalls);
}
BENCHMARK(BM_Kind9GetPathLockFlags)->ArgName("kind9")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Kind29DropOntoMesh(benchmark::State& state) {
    DropScene& s = Shared();
    for (auto _ : state) {
        SetUpToDate(s.scene, s.drop, false);
        std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, s.drop));
        benchmark::DoNotOptimize(p->Update());
    }
    std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, s.drop));
    state.counters["positions"] = p->GetMocapCount(s.trackers[0]);
}
BENCHMARK(BM_Kind29DropOntoMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same nearest strictly-inside hit, on flat arrays, with no phase around it.
void BM_Kind29PlainLoop(benchmark::State& state) {
    DropScene& s = Shared();
    for (auto _ : state) {
        int hits = 0;
        for (size_t r = 0; r < s.origins.size(); ++r) {
            const Vec3 o = s.origins[r], d = s.dirs[r];
            double best = 1e10;
            bool found = false;
            for (const MeshFaceRec& f : s.faces) {
                const Vec3 &a = s.vertices[size_t(f.v[0])], &b = s.vertices[size_t(f.v[1])],
                           &c = s.vertices[size_t(f.v[2])];
                Vec3 n = Vec3::Cross(b - a, c - a);
                const double len = n.Length();
                n = len > 0.0 ? n * (1.0 / len) : Vec3{};
                const double den = Vec3::Dot(n, d);
                if (den == 0.0) continue;
                const double t = Vec3::Dot(a - o, n) / den;
                if (!(t >= 0.0 && t < best)) continue;
                const Vec3 x = o + d * t;
                if (SameSideOfEdgePlane(a, b, n, c, x) && SameSideOfEdgePlane(a, c, n, b, x) &&
                    SameSideOfEdgePlane(b, c, n, a, x))
                    best = t, found = true;
            }
            hits += found;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Kind29PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_EMBREE
void BM_Kind29Embree(benchmark::State& state) {
    DropScene& s = Shared();
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene es = NewEmbreeScene(device, s.vertices, s.faces);
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (size_t r = 0; r < s.origins.size(); ++r) {
            RTCRayHit rh{};
            rh.ray.org_x = float(s.origins[r].x), rh.ray.org_y = float(s.origins[r].y),
            rh.ray.org_z = float(s.origins[r].z);
            rh.ray.dir_x = float(s.dirs[r].x), rh.ray.dir_y = float(s.dirs[r].y), rh.ray.dir_z = float(s.dirs[r].z);
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = 1e10f;
            rh.ray.mask = ~0u;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(es, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    rtcReleaseScene(es);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_Kind29Embree)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// (e) Moving-Obj Path (kind 27) on 20 object trackers over 500 frames, the whole run, against
// as many bare evaluations of its objective as the run's fit makes, over the same points and
// poses in plain arrays.
struct ScaleScene {
    QuaI scene;
    synthscene::Truth truth;
    int node = -1;
    int64_t evaluations = 0;
    std::vector<Vec3> points;
    std::vector<Xform34> camera, rel;

    ScaleScene() {
        EnsurePrefs();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        synthscene::Spec spec;
        spec.frames = 500;
        spec.trackers = 1;
        spec.objectTrackers = 20;
        spec.poseAll = true;
        truth = synthscene::Build(scene, spec);
        scene.SuspendUndo();
        node = NewPhaseNode(scene, 27);
        std::unique_ptr<Phase> p(MakePhaseForNode(scene, node));
        for (const auto& t : truth.tracks) {
            if (t.owner != synthscene::Owner::Object) continue;
            scene.Trackers().SetSolution(t.tracker, t.point, 1);
            p->TrackerSetPut(t.tracker, true);
            points.push_back(t.point);
        }
        p->SetParamInt(1, 0);
        p->SetParamInt(2, spec.frames - 1);
        for (int f = 0; f < spec.frames; ++f) {
            const Xform34& C = truth.cameraPose[size_t(f)];
            camera.push_back(C);
            rel.push_back(truth.objectPose[size_t(f)].Compose(C.Inverse()));
        }
        p->Update();
        evaluations = LastScaleFitEvaluations();
    }
    // The stationary objective at scale s.
    double Objective(double s) const {
        double sum = 0.0;
        for (const Vec3& q : points) {
            Vec3 prev = camera[0].MapPoint(rel[0].MapPoint(q) * s);
            for (size_t j = 1; j < camera.size(); ++j) {
                const Vec3 at = camera[j].MapPoint(rel[j].MapPoint(q) * s);
                sum += (at - prev).Length();
                prev = at;
            }
        }
        return sum / s;
    }
};

ScaleScene& SharedScale() {
    static ScaleScene* s = new ScaleScene();
    return *s;
}

void BM_Kind27MovingObjPath(benchmark::State& state) {
    ScaleScene& s = SharedScale();
    for (auto _ : state) {
        SetUpToDate(s.scene, s.node, false);
        std::unique_ptr<Phase> p(MakePhaseForNode(s.scene, s.node));
        benchmark::DoNotOptimize(p->Update());
    }
    state.counters["evaluations"] = double(LastScaleFitEvaluations());
}
BENCHMARK(BM_Kind27MovingObjPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kind27BareEvaluations(benchmark::State& state) {
    ScaleScene& s = SharedScale();
    for (auto _ : state) {
        double sum = 0.0;
        for (int64_t k = 0; k < s.evaluations; ++k) sum += s.Objective(1.0 + 1e-9 * double(k));
        benchmark::DoNotOptimize(sum);
    }
    state.counters["evaluations"] = double(s.evaluations);
}
BENCHMARK(BM_Kind27BareEvaluations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace handkinds

}  // namespace
