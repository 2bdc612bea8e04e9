// The solver driver's frame starts. The linear resection of a frame (ResectFrameLinear and
// DecomposeProjection through the solve records) at 20 and 100 trackers, against a textbook
// normalised DLT on Eigen's JacobiSVD with an RQ split of the same observations (target:
// within 2x at equal accuracy; both rows report the camera-centre error relative to the
// camera's distance); the resection search ResectFrame on the same frames, reported as a
// ratio to the linear row. Without Eigen its rows are skipped.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "solver/camresect.h"
#include "solver/cranker.h"
#include "solver/resection.h"

#ifdef QUARVELIN_HAVE_EIGEN
#include <Eigen/Dense>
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
    lens->cranker = &c;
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
    c.lenses.push_back(std::move(lens));
    c.objects.push_back(std::move(o));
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
        const bool ok = ResectFrameLinear(*s.c, 0, f, P) && DecomposeProjection(*s.c, P, 0, f, focal, R, C);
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
    CrankObj& o = *s.c->objects[0];
    double err = 0.0;
    int f = 0, fails = 0, runs = 0;
    for (auto _ : state) {
        if (ResectFrame(*s.c, 0, f, false))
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

#ifdef QUARVELIN_HAVE_EIGEN
// The textbook DLT: Hartley-normalised points, the null vector of the 2n x 12 system by
// JacobiSVD, denormalisation, and the camera from an RQ split of the left 3 x 3.
void BM_EigenDLT(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene& s = MakeScene(n);
    std::vector<std::vector<FramePoint>> frames;
    for (int f = 0; f < kFrames; ++f) frames.push_back(GatherFramePoints(*s.c, 0, f, 1.0));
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

// ---- the incremental solve's rows follow here

}  // namespace
