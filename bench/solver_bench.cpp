// The solver driver's frame starts. The linear resection of a frame (ResectFrameLinear and
// DecomposeProjection through the solve records) at 20 and 100 trackers, against a textbook
// normalised DLT on Eigen's JacobiSVD with an RQ split of the same observations (target:
// within 2x at equal accuracy; both rows report the camera-centre error relative to the
// camera's distance); the resection search ResectFrame on the same frames, reported as a
// ratio to the linear row. JacobiEigen on symmetric 4 x 4 matrices against Eigen's
// SelfAdjointEigenSolver, and AlignPointSets against Eigen's umeyama (target: within 2x per
// call; the rows report the largest difference from Eigen's answer). Without Eigen its rows are
// skipped. The automatic start's grid of one seed pair (50 and 200 trackers, 1008 and 3024
// configurations) on 1, 2, 4 and 8 workers, the 1-worker run the anchor (target: parallel
// efficiency of 70 % or more at 4 workers, the same winner at every count); its rotation error
// beside OpenCV's findEssentialMat and recoverPose on the same frames where calib3d is found.
// IncrementalSolve of a 500-frame, 300-tracker shot seeded with its true poses at two
// frames, at 1, 2, 4 and 8 workers: the whole run, the time per added frame and the final error;
// anchored by one Ceres Solver adjustment of the whole problem (analytic costs of our projection,
// dense Schur elimination, 4 threads) from the truth perturbed 3 % in position and 0.5 degrees in
// rotation (target: within 10x; its error within 2 % of Ceres', both measured by the Ceres
// problem's own cost). Without Ceres the anchor is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "base/parallel/parallelserver.h"
#include "base/portablerand.h"
#include "phases/passthruphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "phases/solveall.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "solver/autocoord.h"
#include "solver/autoseed.h"
#include "solver/camresect.h"
#include "solver/cranker.h"
#include "solver/incremental.h"
#include "solver/pointalign.h"
#include "solver/resection.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"
#include "tests/support/synthscene.h"

#ifdef QUARVELIN_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef QUARVELIN_HAVE_CERES
#include "bench/ceresbundle.h"
#endif
#ifdef QUARVELIN_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/SVD>
#endif

namespace {

// ---- synthetic solve records shared by the rows

constexpr int kFrames = 32;
constexpr double kFocal = 2.1445069205095586;  // a 50-degree view
constexpr double kNoise = 2e-4;                // about 0.2 px at 1920 wide

struct Scene {
    std::atomic<int32_t> stop{0};
    std::unique_ptr<Cranker> c;
    CrankObj* o = nullptr;
    // True camera centres per frame.
    std::vector<std::array<double, 3>> centres;
};

// A camera on a different pose each frame 40 units above a slab of n trackers (about six
// times the slab's radius, where the search's spiral of candidate centres lies).
Scene& MakeScene(int n) {
    static std::map<int, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& s = scenes[n];
    if (s) return *s;
    s = std::make_unique<Scene>();
    s->c = std::make_unique<Cranker>(nullptr, &s->stop, nullptr);
    Cranker& c = *s->c;
    auto lens = std::make_unique<CrankLens>();
    lens->aspect = 16.0 / 9.0;
    lens->img_width = 1920;
    lens->img_height = 1080;
    lens->gscl = kFocal;
    lens->SetFrameCount(kFrames);
    auto o = std::make_unique<CrankObj>();
    o->object = 0;
    o->lens = lens.get();
    o->SetFrameCount(kFrames);
    lens->camObj = o.get();
    lens->subobjects.push_back(o.get());
    std::mt19937 rng(17u + n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, kNoise);
    // Trackers in a slab seen by every frame.
    for (int i = 0; i < n; ++i) {
        auto t = std::make_unique<TrackerEntry>();
        t->block = o.get();
        t->tracker = i;
        t->valid = 1;
        t->observations.assign(kFrames, TrackerSample{});
        for (int k = 0; k < 3; ++k) t->pos.data[k] = u(rng) * (k == 2 ? 2.0 : 5.0);
        o->trackers.push_back(std::move(t));
    }
    for (int f = 0; f < kFrames; ++f) {
        DMat31 a;
        a.data[0] = 0.1 * u(rng);
        a.data[1] = 0.1 * u(rng);
        a.data[2] = 0.3 * u(rng);
        DMat33 R;
        R.SetRotationXYZ(a);
        // The camera's -Z looks at the slab.
        o->Rc[f].CopyData(R);
        std::array<double, 3> C{};
        for (int k = 0; k < 3; ++k) C[k] = 40.0 * R.data[6 + k];
        for (int k = 0; k < 3; ++k) o->Pc[f].data[k] = C[k];
        s->centres.push_back(C);
        for (auto& t : o->trackers) {
            double d[3], P[3];
            for (int k = 0; k < 3; ++k) d[k] = t->pos.data[k] - C[k];
            for (int i = 0; i < 3; ++i)
                P[i] = R.data[3 * i] * d[0] + R.data[3 * i + 1] * d[1] + R.data[3 * i + 2] * d[2];
            TrackerSample& smp = t->observations[f];
            smp.x = float(kFocal * P[0] / -P[2] + noise(rng));
            smp.y = float(-kFocal * lens->aspect * P[1] / -P[2] + noise(rng));
            smp.weight = 1.0f;
        }
    }
    c.problem.lenses.push_back(std::move(lens));
    c.problem.objects.push_back(std::move(o));
    return *s;
}

double CentreError(const Scene& s, int f, const double* C) {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (C[k] - s.centres[f][k]) * (C[k] - s.centres[f][k]);
    return std::sqrt(d2) / 40.0;
}

void BM_ResectFrameLinear(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene& s = MakeScene(n);
    DMatrix P, R, C;
    double focal = 0.0, err = 0.0;
    int f = 0, fails = 0, runs = 0;
    for (auto _ : state) {
        const bool ok =
            ResectFrameLinear(s.c->problem, 0, f, P) && DecomposeProjection(s.c->problem, P, 0, f, focal, R, C);
        if (ok)
            err += CentreError(s, f, C.data);
        else
            ++fails;
        ++runs;
        f = (f + 1) % kFrames;
    }
    state.counters["centre_err"] = err / std::max(1, runs - fails);
    state.counters["fails"] = fails;
}
BENCHMARK(BM_ResectFrameLinear)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ResectFrameSearch(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene& s = MakeScene(n);
    CrankObj& o = *s.c->problem.objects[0];
    double err = 0.0;
    int f = 0, fails = 0, runs = 0;
    for (auto _ : state) {
        if (ResectFrame(s.c->problem, s.c->control, 0, f, false))
            err += CentreError(s, f, o.Pc[f].data);
        else
            ++fails;
        ++runs;
        f = (f + 1) % kFrames;
    }
    state.counters["centre_err"] = err / std::max(1, runs - fails);
    state.counters["fails"] = fails;
}
BENCHMARK(BM_ResectFrameSearch)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);

// ---- the automatic start of one seed pair

// Two frames of a camera that moved one unit along (heading 30, elevation 10 degrees) and
// turned a little, n trackers 3 to 9 units in front, a 50-degree view, 0.2 px of noise.
struct SeedPair {
    TwoViewLists lists;
    Xform34 R;  // the second view's true rotation (row form)
    Vec3 t;
};

const SeedPair& MakeSeedPair(int n) {
    static std::map<int, SeedPair> pairs;
    auto it = pairs.find(n);
    if (it != pairs.end()) return it->second;
    SeedPair& p = pairs[n];
    const double aspect = 16.0 / 9.0, h = 30.0 * M_PI / 180.0, v = 10.0 * M_PI / 180.0;
    p.t = Vec3{std::cos(h) * std::cos(v), std::sin(v), std::sin(h) * std::cos(v)};
    p.R = Xform34::FromAnglesZXY(0.03, -0.12, 0.05);
    std::mt19937 rng(29u + n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, kNoise);
    while (p.lists.n() < n) {
        const double z = -6.0 + 3.0 * u(rng);
        const Vec3 P{0.8 * u(rng) * -z / kFocal, 0.8 * u(rng) * -z / (kFocal * aspect), z};
        const Vec3 Q = p.R.MapDir(Vec3::Sub(P, p.t));
        if (Q.z >= -0.5) continue;
        const Vec2 a{kFocal * P.x / -P.z + noise(rng), kFocal * aspect * P.y / P.z + noise(rng)};
        const Vec2 b{kFocal * Q.x / -Q.z + noise(rng), kFocal * aspect * Q.y / Q.z + noise(rng)};
        if (std::fabs(b.x) > 1.0 || std::fabs(b.y) > 1.0) continue;
        p.lists.Add(a, b, false, p.lists.n());
    }
    return p;
}

double RotationErrorDegrees(const Xform34& a, const Xform34& b) {
    double tr = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) tr += a.R[i][k] * b.R[i][k];
    return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

// Wall time of each (trackers, configurations) grid on one worker, the anchor of the rows.
std::map<std::pair<int, int>, double>& OneWorkerSeconds() {
    static std::map<std::pair<int, int>, double> m;
    return m;
}
std::map<std::pair<int, int>, int>& OneWorkerWinner() {
    static std::map<std::pair<int, int>, int> m;
    return m;
}

// Args: trackers, Slow/Sure (1008 or 3024 configurations), workers.
void BM_AutoSeedGrid(benchmark::State& state) {
    const int n = int(state.range(0)), workers = int(state.range(2));
    const bool slow = state.range(1) != 0;
    // Kept for the process: a server's threads are never stopped.
    static std::map<int, ParallelServer*> servers;
    ParallelServer*& server = servers[workers];
    if (!server) server = new ParallelServer(workers);
    std::atomic<int32_t> stop{0};
    Cranker c(nullptr, &stop, server);
    const SeedPair& pair = MakeSeedPair(n);
    AutoSeed seed;
    seed.control = &c.control;
    seed.aspect = 16.0 / 9.0;
    seed.invAspect = 1.0 / seed.aspect;
    seed.heading = AutoHeadingRange(0, slow, false);
    seed.elevation = AutoElevationRange(slow, false);
    for (double d : AutoFovList(slow, false)) seed.fovs.push_back(d * M_PI / 180.0);
    seed.lists = pair.lists;
    AutoConfig best;
    double seconds = 0.0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(seed.EvaluateConfigs(best));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    const std::pair<int, int> key{n, int(seed.configs.size())};
    seconds /= std::max(runs, 1);
    if (workers == 1) {
        OneWorkerSeconds()[key] = seconds;
        OneWorkerWinner()[key] = best.index;
    }
    state.counters["configs"] = double(seed.configs.size());
    state.counters["fom"] = best.fom;
    state.counters["rot_err_deg"] = RotationErrorDegrees(Xform34::FromAnglesZXY(best.ax, best.ay, best.az), pair.R);
    state.counters["fov_deg"] = 2.0 * std::atan(1.0 / best.f) * 180.0 / M_PI;
    // The figure of the true configuration, for comparison with the winner's.
    AutoConfig truth;
    truth.heading = 30.0 * M_PI / 180.0;
    truth.elevation = 10.0 * M_PI / 180.0;
    const Vec3 a = pair.R.ToAnglesZXY();
    truth.ax = a.x;
    truth.ay = a.y;
    truth.az = a.z;
    truth.f = kFocal;
    state.counters["truth_fom"] = seed.Evaluate(truth, false);
    const auto anchor = OneWorkerSeconds().find(key);
    if (anchor != OneWorkerSeconds().end()) {
        state.counters["efficiency"] = anchor->second / (workers * seconds);
        state.counters["same_winner"] = OneWorkerWinner()[key] == best.index ? 1.0 : 0.0;
    }
}
BENCHMARK(BM_AutoSeedGrid)
    ->ArgsProduct({{50, 200}, {0, 1}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef QUARVELIN_HAVE_OPENCV_CALIB3D
// The same frames through a calibrated five-point essential matrix with RANSAC and the pose
// recovery, given the true focal (the grid searches it). Our cameras look down -Z with Y up;
// OpenCV's down +Z with Y down, so its rotation is D R^T D with D = diag(1, -1, -1).
void BM_OpenCVEssentialPose(benchmark::State& state) {
    const int n = int(state.range(0));
    const SeedPair& pair = MakeSeedPair(n);
    const double aspect = 16.0 / 9.0;
    std::vector<cv::Point2d> a, b;
    for (int i = 0; i < pair.lists.n(); ++i) {
        a.emplace_back(pair.lists.a[i].x / kFocal, pair.lists.a[i].y / (kFocal * aspect));
        b.emplace_back(pair.lists.b[i].x / kFocal, pair.lists.b[i].y / (kFocal * aspect));
    }
    cv::Mat R, t;
    for (auto _ : state) {
        cv::Mat E = cv::findEssentialMat(a, b, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.999, 1e-3);
        cv::recoverPose(E, a, b, R, t, 1.0, cv::Point2d(0, 0));
        benchmark::DoNotOptimize(R.data);
    }
    Xform34 got;
    const double D[3] = {1.0, -1.0, -1.0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) got.R[k][i] = D[i] * R.at<double>(i, k) * D[k];
    state.counters["rot_err_deg"] = RotationErrorDegrees(got, pair.R);
}
BENCHMARK(BM_OpenCVEssentialPose)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
#endif

#ifdef QUARVELIN_HAVE_EIGEN
// The textbook DLT: Hartley-normalised points, the null vector of the 2n x 12 system by
// JacobiSVD, denormalisation, and the camera from an RQ split of the left 3 x 3.
void BM_EigenDLT(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene& s = MakeScene(n);
    std::vector<std::vector<FramePoint>> frames;
    for (int f = 0; f < kFrames; ++f) frames.push_back(GatherFramePoints(s.c->problem, 0, f, 1.0));
    double err = 0.0;
    int f = 0, runs = 0;
    for (auto _ : state) {
        const std::vector<FramePoint>& pts = frames[f];
        Eigen::Vector2d m2 = Eigen::Vector2d::Zero();
        Eigen::Vector3d m3 = Eigen::Vector3d::Zero();
        for (const FramePoint& p : pts) {
            m2 += Eigen::Vector2d(p.u, p.v);
            m3 += Eigen::Vector3d(p.X[0], p.X[1], p.X[2]);
        }
        m2 /= n;
        m3 /= n;
        double s2 = 0.0, s3 = 0.0;
        for (const FramePoint& p : pts) {
            s2 += (Eigen::Vector2d(p.u, p.v) - m2).norm();
            s3 += (Eigen::Vector3d(p.X[0], p.X[1], p.X[2]) - m3).norm();
        }
        s2 = std::sqrt(2.0) * n / s2;
        s3 = std::sqrt(3.0) * n / s3;
        Eigen::MatrixXd A(2 * n, 12);
        for (int i = 0; i < n; ++i) {
            const FramePoint& p = pts[i];
            const Eigen::Vector4d X((p.X[0] - m3[0]) * s3, (p.X[1] - m3[1]) * s3, (p.X[2] - m3[2]) * s3, 1.0);
            const double u = (p.u - m2[0]) * s2, v = (p.v - m2[1]) * s2;
            A.row(2 * i) << X.transpose(), Eigen::RowVector4d::Zero(), -u * X.transpose();
            A.row(2 * i + 1) << Eigen::RowVector4d::Zero(), X.transpose(), -v * X.transpose();
        }
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
        const Eigen::VectorXd h = svd.matrixV().col(11);
        Eigen::Matrix<double, 3, 4> Pn;
        Pn << h.segment<4>(0).transpose(), h.segment<4>(4).transpose(), h.segment<4>(8).transpose();
        Eigen::Matrix3d T2;
        T2 << s2, 0, -s2 * m2[0], 0, s2, -s2 * m2[1], 0, 0, 1;
        Eigen::Matrix4d T3 = Eigen::Matrix4d::Identity() * s3;
        T3(3, 3) = 1.0;
        T3.block<3, 1>(0, 3) = -s3 * m3;
        const Eigen::Matrix<double, 3, 4> P = T2.inverse() * Pn * T3;
        // Centre: the null vector of P; rotation and focals from RQ of the left 3 x 3.
        const Eigen::Matrix3d M = P.leftCols<3>();
        const Eigen::Vector3d C = -M.inverse() * P.col(3);
        Eigen::HouseholderQR<Eigen::Matrix3d> qr(M.inverse());
        const Eigen::Matrix3d Rt = qr.householderQ();
        benchmark::DoNotOptimize(Rt);
        err += CentreError(s, f, C.data());
        ++runs;
        f = (f + 1) % kFrames;
    }
    state.counters["centre_err"] = err / std::max(1, runs);
}
BENCHMARK(BM_EigenDLT)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);
#endif

// ---- the eigen-decomposition and the point-set alignment

// Random symmetric 4 x 4 matrices, row by row.
const std::vector<std::array<double, 16>>& SymmetricSet() {
    static std::vector<std::array<double, 16>> set;
    if (!set.empty()) return set;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 64; ++k) {
        std::array<double, 16> a{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j) a[4 * i + j] = a[4 * j + i] = u(rng);
        set.push_back(a);
    }
    return set;
}

void BM_JacobiEigen4(benchmark::State& state) {
    const auto& set = SymmetricSet();
    DMatFixed<4, 4> A;
    DMatrix values, vectors;
    size_t k = 0;
    double diff = 0.0;
    for (auto _ : state) {
        A.CopyData(set[k].data());
        A.JacobiEigen(values, vectors);
        benchmark::DoNotOptimize(values.data);
        k = (k + 1) % set.size();
    }
#ifdef QUARVELIN_HAVE_EIGEN
    for (const auto& a : set) {
        A.CopyData(a.data());
        A.JacobiEigen(values, vectors);
        const Eigen::Matrix4d M = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(a.data());
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> es(M);
        std::array<double, 4> ours{};
        std::copy(values.data, values.data + 4, ours.begin());
        std::sort(ours.begin(), ours.end());
        for (int i = 0; i < 4; ++i) diff = std::max(diff, std::fabs(ours[i] - es.eigenvalues()[i]));
    }
#endif
    state.counters["eigen_diff"] = diff;
}
BENCHMARK(BM_JacobiEigen4)->Unit(benchmark::kNanosecond);

// Twelve points and their exact image under a known similarity (with noise the two methods'
// scales differ by definition: the ratio of spreads against the least-squares scale).
struct AlignCase {
    std::vector<Vec3> a, b;
};
const std::vector<AlignCase>& AlignSet() {
    static std::vector<AlignCase> set;
    if (!set.empty()) return set;
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 32; ++k) {
        AlignCase c;
        const Xform34 R = Xform34::FromAnglesXYZ(Vec3{3 * u(rng), 3 * u(rng), 3 * u(rng)});
        const double s = 1.5 + u(rng);
        for (int i = 0; i < 12; ++i) {
            const Vec3 p{5 * u(rng), 5 * u(rng), 5 * u(rng)};
            Vec3 q = Vec3::Scale(R.MapDir(p), s);
            q.AddIn(Vec3{1.0, -2.0, 3.0});
            c.a.push_back(p);
            c.b.push_back(q);
        }
        set.push_back(c);
    }
    return set;
}

void BM_AlignPointSets(benchmark::State& state) {
    const auto& set = AlignSet();
    size_t k = 0;
    DynArray<Vec3> a, b;
    Vec3 ca, cb;
    Xform34 R;
    double s = 0.0, diff = 0.0;
    auto load = [&](const AlignCase& c) {
        a.Resize(0);
        b.Resize(0);
        for (size_t i = 0; i < c.a.size(); ++i) {
            a.Push(c.a[i]);
            b.Push(c.b[i]);
        }
    };
    for (auto _ : state) {
        load(set[k]);
        AlignPointSets(a, b, ca, R, &s, cb);
        benchmark::DoNotOptimize(R);
        k = (k + 1) % set.size();
    }
#ifdef QUARVELIN_HAVE_EIGEN
    for (const AlignCase& c : set) {
        load(c);
        AlignPointSets(a, b, ca, R, &s, cb);
        Eigen::Matrix<double, 3, Eigen::Dynamic> A(3, c.a.size()), B(3, c.a.size());
        for (size_t i = 0; i < c.a.size(); ++i) {
            A.col(i) << c.a[i].x, c.a[i].y, c.a[i].z;
            B.col(i) << c.b[i].x, c.b[i].y, c.b[i].z;
        }
        const Eigen::Matrix4d T = Eigen::umeyama(A, B, true);
        // Both maps applied to every source point.
        for (size_t i = 0; i < c.a.size(); ++i) {
            const Vec3 ours = Vec3::Add(Vec3::Scale(R.MapDir(Vec3::Sub(c.a[i], ca)), s), cb);
            const Eigen::Vector3d theirs = T.topLeftCorner<3, 3>() * A.col(i) + T.topRightCorner<3, 1>();
            diff = std::max(
                {diff, std::fabs(ours.x - theirs[0]), std::fabs(ours.y - theirs[1]), std::fabs(ours.z - theirs[2])});
        }
    }
#endif
    state.counters["eigen_diff"] = diff;
}
BENCHMARK(BM_AlignPointSets)->Unit(benchmark::kNanosecond);

#ifdef QUARVELIN_HAVE_EIGEN
void BM_EigenSelfAdjoint4(benchmark::State& state) {
    const auto& set = SymmetricSet();
    size_t k = 0;
    for (auto _ : state) {
        const Eigen::Matrix4d M = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(set[k].data());
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> es(M);
        benchmark::DoNotOptimize(es.eigenvalues().data());
        k = (k + 1) % set.size();
    }
}
BENCHMARK(BM_EigenSelfAdjoint4)->Unit(benchmark::kNanosecond);

void BM_EigenUmeyama(benchmark::State& state) {
    const auto& set = AlignSet();
    size_t k = 0;
    for (auto _ : state) {
        const AlignCase& c = set[k];
        Eigen::Matrix<double, 3, Eigen::Dynamic> A(3, c.a.size()), B(3, c.a.size());
        for (size_t i = 0; i < c.a.size(); ++i) {
            A.col(i) << c.a[i].x, c.a[i].y, c.a[i].z;
            B.col(i) << c.b[i].x, c.b[i].y, c.b[i].z;
        }
        const Eigen::Matrix4d T = Eigen::umeyama(A, B, true);
        benchmark::DoNotOptimize(T.data());
        k = (k + 1) % set.size();
    }
}
BENCHMARK(BM_EigenUmeyama)->Unit(benchmark::kNanosecond);
#endif

// ---- the incremental solve's rows follow here

// CPU seconds of the whole process so far: on a loaded machine the ratio of CPU to wall time
// tells waiting for a processor apart from waiting for work.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The shot of the IncrementalSolve rows, built once over the default preferences.
struct GrowthShot {
    QuaI scene;
    synthscene::Truth truth;
    PassThruPhase phase{&scene};
    std::atomic<int32_t> stop{0};

    GrowthShot() {
        prefsfixture::CreateStandardPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        objectscene::MakeTables(scene);
        synthscene::Spec spec;
        spec.frames = 500;
        spec.trackers = 300;
        spec.sigma = 0.3;
        truth = synthscene::Build(scene, spec);
        scene.SetI(200, tables::kObjects, truth.camera, objectattr::kMaxFramesPerPass);
        // The seeds below carry the true world scale; the solve must not choose its own.
        scene.SetI(1, tables::kSceneRecord, sceneattr::kKeepWorldSize);
    }

    // A fresh context whose camera holds its true poses at frames 240 and 260.
    std::unique_ptr<Cranker> Seeded(ParallelServer* server) {
        auto c = std::make_unique<Cranker>(&phase, &stop, server);
        CrankObj& o = *c->problem.objects[truth.camera];
        o.SetWorldScale(10.0);
        for (int f : {240, 260}) {
            o.SetPoseAt(f, truth.cameraPose[f]);
            o.SetCamValid(f, 1);
            o.lens->SetLensValid(f, 1);
        }
        return c;
    }
};

GrowthShot& Shot() {
    static GrowthShot shot;
    return shot;
}

void BM_IncrementalSolve(benchmark::State& state) {
    GrowthShot& shot = Shot();
    static std::map<int, ParallelServer*> servers;
    const int workers = int(state.range(0));
    ParallelServer*& server = servers[workers];
    if (!server) server = new ParallelServer(workers);
    double hpix = 0.0, seconds = 0.0, cpu = 0.0;
    int added = 0, ok = 1, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = shot.Seeded(server);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ProcessCpuSeconds();
        ok &= IncrementalSolve(*c).Succeeded();
        cpu += ProcessCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        const CrankObj& o = *c->problem.objects[shot.truth.camera];
        hpix = o.neterr;
        added = o.anyCamValid - 2;
        ++runs;
        c.reset();
        state.ResumeTiming();
    }
    state.counters["hpix"] = hpix;
    state.counters["frames_added"] = added;
    state.counters["ms_per_frame"] = added > 0 ? 1000.0 * seconds / runs / added : 0.0;
    state.counters["solved"] = ok;
    // Processors kept busy on average; below the worker count on a loaded machine.
    state.counters["cpu_per_wall"] = seconds > 0.0 ? cpu / seconds : 0.0;
}
BENCHMARK(BM_IncrementalSolve)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARVELIN_HAVE_CERES
// The whole shot in Ceres' blocks: every pose, point and observation of the camera, the lens
// held at its known focal.
struct CeresGrowth {
    std::vector<std::array<double, 12>> poses;
    std::vector<std::array<double, 3>> points;
    double lens[2] = {0.0, 0.0};
    int observations = 0;
    ceres::Problem problem;

    explicit CeresGrowth(const Cranker& c, int camera) {
        const CrankObj& o = *c.problem.objects[camera];
        poses.resize(o.nframe);
        points.resize(o.np());
        Load(o);
        // A known lens of one field of view: the focal of its first frame is every frame's.
        lens[0] = o.lens->gscl * o.lens->sclrat[0];
        for (int t = 0; t < o.np(); ++t) {
            const TrackerEntry& tr = *o.trackers[t];
            for (int f = 0; f < o.nframe; ++f) {
                const TrackerSample& smp = tr.observations[f];
                if (smp.weight == 0.0f) continue;
                problem.AddResidualBlock(new ProjectionCost(smp.x, smp.y, o.lens->aspect), nullptr, poses[f].data(),
                                         points[t].data(), lens);
                ++observations;
            }
        }
        problem.SetParameterBlockConstant(lens);
        for (auto& p : poses) problem.SetManifold(p.data(), new PoseManifold(false));
    }
    void Load(const CrankObj& o) {
        for (int f = 0; f < o.nframe; ++f) {
            for (int k = 0; k < 9; ++k) poses[f][k] = o.Rc[f].data[k];
            for (int k = 0; k < 3; ++k) poses[f][9 + k] = o.Pc[f].data[k];
        }
        for (int t = 0; t < o.np(); ++t)
            for (int k = 0; k < 3; ++k) points[t][k] = o.trackers[t]->pos.data[k];
    }
    double Rms() {
        double cost = 0.0;
        problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, nullptr, nullptr, nullptr);
        return std::sqrt(2.0 * cost / observations);
    }
};

// Our grown solution's RMS by the Ceres problem's cost, made once.
double GrownRms(GrowthShot& shot) {
    static double rms = [&] {
        auto c = shot.Seeded(nullptr);
        IncrementalSolve(*c);
        CeresGrowth g(*c, shot.truth.camera);
        return g.Rms();
    }();
    return rms;
}

void BM_IncrementalSolveCeresAnchor(benchmark::State& state) {
    GrowthShot& shot = Shot();
    const double ours = GrownRms(shot);
    double rms = 0.0;
    int iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The truth, perturbed: positions by up to 3 %, each pose turned 0.5 degrees.
        auto c = shot.Seeded(nullptr);
        CrankObj& o = *c->problem.objects[shot.truth.camera];
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int f = 0; f < o.nframe; ++f) {
            Xform34 pose = shot.truth.cameraPose[f];
            const Vec3 axis = Vec3::Unit(Vec3{u(rng), u(rng), u(rng)});
            const Xform34 turn = Xform34::FromAxisAngle(0.5 * M_PI / 180.0, axis);
            const double t[3] = {pose.T[0], pose.T[1], pose.T[2]};
            pose = pose.RotationOnly().Compose(turn);
            for (int k = 0; k < 3; ++k) pose.T[k] = t[k] * (1.0 + 0.03 * u(rng));
            o.SetPoseAt(f, pose);
        }
        for (const auto& tt : shot.truth.tracks) {
            TrackerEntry* e = c->problem.trackerIndex[tt.tracker];
            if (!e) continue;
            const double p[3] = {tt.point.x, tt.point.y, tt.point.z};
            for (int k = 0; k < 3; ++k) e->pos.data[k] = p[k] * (1.0 + 0.03 * u(rng));
        }
        CeresGrowth g(*c, shot.truth.camera);
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_SCHUR;
        options.num_threads = 4;
        options.max_num_iterations = 100;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        ceres::Solve(options, &g.problem, &summary);
        state.PauseTiming();
        rms = g.Rms();
        iterations = int(summary.iterations.size());
        state.ResumeTiming();
    }
    state.counters["rms_ratio_ours"] = rms > 0.0 ? ours / rms : 0.0;
    state.counters["rms_diff_pct"] = rms > 0.0 ? 100.0 * (ours - rms) / rms : 0.0;
    state.counters["iterations"] = iterations;
}
BENCHMARK(BM_IncrementalSolveCeresAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- the automatic coordinate system's rows

// n solved trackers: 70 % on a tilted floor, the rest scattered above it, under a camera.
struct PlaneShot {
    QuaI scene;
    PassThruPhase phase{&scene};
    int cam = -1;
    std::vector<Vec3> points, placed;

    explicit PlaneShot(int n) {
        prefsfixture::CreateStandardPresetStore();
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        objectscene::MakeTables(scene);
        scene.SuspendUndo();
        scene.CreateCamera(cam);
        Xform34 pose;
        pose.T[2] = 30.0;
        scene.SetXformAt(cam, 0, pose, 2, 63, -1);
        std::mt19937 rng(5u + n);
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        for (int i = 0; i < n; ++i) {
            const double x = u(rng), y = u(rng);
            const double z = i % 10 < 7 ? 0.2 * x - 0.1 * y : 1.0 + std::fabs(u(rng));
            points.push_back(Vec3{x, y, z});
            int t = -1;
            scene.Trackers().Create(t, cam);
            scene.SetSolution(t, points.back(), 1);
        }
        scene.ResumeUndo();
    }
    void Reset() {
        scene.SuspendUndo();
        // A run moves the camera into the new frame too; each run starts from the same shot.
        Xform34 pose;
        pose.T[2] = 30.0;
        scene.SetXformAt(cam, 0, pose, 2, 63, -1);
        for (int t = 0; t < int(points.size()); ++t) {
            scene.SetSolution(t, points[size_t(t)], 1);
            scene.SetLockAxes(t, 0);
            phase.SetTrackerSelected(t, false);  // a run selects its plane's trackers
        }
        scene.ResumeUndo();
    }
};

PlaneShot& Planes(int n) {
    static std::map<int, std::unique_ptr<PlaneShot>> shots;
    std::unique_ptr<PlaneShot>& s = shots[n];
    if (!s) s = std::make_unique<PlaneShot>(n);
    return *s;
}

// exact 1: every trial refitted through the SVD, the reference the quick refits are held to.
void BM_AutoCoordSystem(benchmark::State& state) {
    const int n = int(state.range(0)), workers = int(state.range(1));
    const bool exact = state.range(2) != 0;
    static std::map<int, ParallelServer*> servers;
    ParallelServer*& server = servers[workers];
    if (!server) server = new ParallelServer(workers);
    PlaneShot& shot = Planes(n);
    int inliers = 0;
    double cpu = 0.0, seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        shot.Reset();
        AutoCoordRand() = PortableRand();
        AutoCoordState s(shot.phase);
        s.server = server;
        s.exactRefits = exact;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ProcessCpuSeconds();
        benchmark::DoNotOptimize(RunAutoCoordSystem(s, ObjIndex(shot.cam), nullptr, 0));
        cpu += ProcessCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        inliers = s.inlierCount;
        state.counters["trials"] = double(s.trials.size());
        state.counters["settled"] = s.settledTrials;
    }
    state.counters["inliers"] = inliers;
    state.counters["cpu_per_wall"] = seconds > 0.0 ? cpu / seconds : 0.0;
}
BENCHMARK(BM_AutoCoordSystem)
    ->ArgsProduct({{200, 1000, 3000}, {8}, {0, 1}})
    ->ArgNames({"trackers", "workers", "exact"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The anchor: 1000 three-point trials with an inlier count each, in a plain loop.
void BM_RansacPlaneAnchor(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<Vec3>& p = Planes(n).points;
    std::mt19937 rng(11u);
    std::uniform_int_distribution<int> pick(0, n - 1);
    int best = 0;
    for (auto _ : state) {
        for (int trial = 0; trial < 1000; ++trial) {
            const Vec3 a = p[size_t(pick(rng))], b = p[size_t(pick(rng))], c = p[size_t(pick(rng))];
            const Vec3 nrm = Vec3::Cross(b - a, c - a);
            const double len = nrm.Length();
            if (len == 0.0) continue;
            const Vec3 u = nrm * (1.0 / len);
            const double d = Vec3::Dot(u, a);
            int count = 0;
            for (const Vec3& q : p) count += std::fabs(Vec3::Dot(u, q) - d) < 0.05;
            best = std::max(best, count);
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["inliers"] = best;
}
BENCHMARK(BM_RansacPlaneAnchor)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// ---- the phase-graph solve's rows: begin
// SolveAllPhases of the incremental rows' shot (500 frames, 300 trackers, 0.3 px of noise) with
// no phase nodes, on 1, 2, 4 and 8 workers: the whole solve, its error in hpix and the share of
// the time inside the bundle adjustments (from the times of their first and last progress
// lines). Then the same shot solved from a Solve node as the root against the pass-through
// solve, both on the process-wide server (target: within 1.1x). Anchor: the incremental rows'
// Ceres adjustment of this problem (target: within 12x; steps outside the adjustments at most
// 20 % of the time). Then a 60-frame shot with 100 to 1,600 trackers on one worker.

// A fresh unsolved copy of the shot, its log lines timed.
struct GraphShot {
    QuaI scene;
    synthscene::Truth truth;
    double adjustSeconds = 0.0;
    std::chrono::steady_clock::time_point adjustStart;
    bool adjusting = false;
    // The automatic start's search, from its first line to its figure.
    double startSeconds = 0.0;
    std::chrono::steady_clock::time_point startStart;

    explicit GraphShot(int frames = 500, int trackers = 300) {
        Shot();  // the preferences
        objectscene::MakeTables(scene);
        synthscene::Spec spec;
        spec.frames = frames;
        spec.trackers = trackers;
        spec.sigma = 0.3;
        truth = synthscene::Build(scene, spec);
        scene.activeObject = truth.camera;
        scene.activeShot = truth.shot;
        scene.solverLogSink = [this](const char* line) { Heard(line); };
    }
    void Heard(const char* line) {
        const auto now = std::chrono::steady_clock::now();
        const std::string l(line);
        const size_t it = l.find(" Iterations, ");
        if (!adjusting && it != std::string::npos && l[0] != '\r' && l.find_first_not_of("0123456789") == it) {
            adjusting = true;
            adjustStart = now;
        } else if (adjusting && l.rfind("\rOptimization complete", 0) == 0) {
            adjusting = false;
            adjustSeconds += std::chrono::duration<double>(now - adjustStart).count();
        } else if (l.find(": Beginning automatic estimation") != std::string::npos) {
            startStart = now;
        } else if (l.find(": Completed point estimation") != std::string::npos ||
                   l.find(": Aborted estimation") != std::string::npos) {
            startSeconds += std::chrono::duration<double>(now - startStart).count();
        }
    }
    double Hpix() { return PassThruPhase(&scene).GetObjectAttr18(ObjIndex(truth.camera)); }
};

void BM_SolveAllPhases(benchmark::State& state) {
    static std::map<int, ParallelServer*> servers;
    const int workers = int(state.range(0));
    ParallelServer*& server = servers[workers];
    if (!server) server = new ParallelServer(workers);
    double hpix = 0.0, share = 0.0;
    int ok = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto shot = std::make_unique<GraphShot>();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        ok &= SolveAllPhases(shot->scene, nullptr, server);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        hpix = shot->Hpix();
        share = seconds > 0.0 ? shot->adjustSeconds / seconds : 0.0;
        shot.reset();
        state.ResumeTiming();
    }
    state.counters["hpix"] = hpix;
    state.counters["adjust_share"] = share;
    state.counters["solved"] = ok;
}
BENCHMARK(BM_SolveAllPhases)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 60-frame shot of 100 to 1,600 trackers through SolveAllPhases on one worker: trackers that
// share frames (target: 1,600 trackers within 4x the time of 400). The shares say where the
// growth is: the bundle adjustments, and the automatic start's search.
void BM_SolveAllPhasesTrackers(benchmark::State& state) {
    static ParallelServer* server = new ParallelServer(1);
    double hpix = 0.0, adjust = 0.0, start = 0.0;
    int ok = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto shot = std::make_unique<GraphShot>(60, int(state.range(0)));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        ok &= SolveAllPhases(shot->scene, nullptr, server);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        hpix = shot->Hpix();
        adjust = seconds > 0.0 ? shot->adjustSeconds / seconds : 0.0;
        start = seconds > 0.0 ? shot->startSeconds / seconds : 0.0;
        shot.reset();
        state.ResumeTiming();
    }
    state.counters["hpix"] = hpix;
    state.counters["adjust_share"] = adjust;
    state.counters["start_share"] = start;
    state.counters["solved"] = ok;
}
BENCHMARK(BM_SolveAllPhasesTrackers)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Arg(1600)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 0: the whole scene through the pass-through phase; 1: a Solve node as the root, its view
// committed.
void BM_SolveAllPhasesRootKind(benchmark::State& state) {
    const bool root = state.range(0) != 0;
    double hpix = 0.0;
    int ok = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto shot = std::make_unique<GraphShot>();
        if (root) SetRootPhase(shot->scene, NewPhaseNode(shot->scene, 1));
        state.ResumeTiming();
        ok &= SolveAllPhases(shot->scene);
        state.PauseTiming();
        hpix = shot->Hpix();
        shot.reset();
        state.ResumeTiming();
    }
    state.counters["hpix"] = hpix;
    state.counters["solved"] = ok;
}
BENCHMARK(BM_SolveAllPhasesRootKind)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// ---- the phase-graph solve's rows: end

}  // namespace
