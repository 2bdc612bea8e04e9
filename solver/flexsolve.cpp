/*
 * Fits a chain of 3D points to curves traced in one or more camera shots. Each curve is first
 * turned, frame by frame, into an undistorted polyline with the transforms between flex space and
 * image; the solver then repeats damped Gauss-Newton steps on the points. An accepted step leaves
 * behind the solution of its equations, which is the move the next step tries, so the first
 * evaluation runs with a step of zero. Image pulls, spacing, bending and end pins add to the same
 * block-pentadiagonal system. Positions are divided by a common scale on loading and multiplied
 * back when stored.
 */
#include "solver/flexsolve.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/spline.h"
#include "base/strbuf.h"
#include "base/xform34.h"
#include "lens/lensrec.h"
#include "scene/curves.h"
#include "scene/flexaccess.h"
#include "scene/flexes.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "solver/cranker.h"
#include "solver/solverlog.h"

namespace {

constexpr int kFlexStage = 4;
// Extra polyline length searched beyond the distance a point has moved since its hint.
constexpr double kHintReach = 0.005;
// Squared distance, so hints are kept within 0.015 of the curve.
constexpr double kHintKeep = 2.25e-4;
// Returned in place of a distance when a segment has no projection; it has to exceed real
// distances for the comparisons to work.
constexpr double kMissed = 100.0;

// A 3 x 3 block of the normal equations.
struct M3 {
    double a[3][3] = {};
    void AddOuter(const Vec3& u, const Vec3& v, double s) {
        const double x[3] = {u.x, u.y, u.z}, y[3] = {v.x, v.y, v.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) a[i][j] += s * x[i] * y[j];
    }
    void AddIdentity(double s) {
        for (int i = 0; i < 3; ++i) a[i][i] += s;
    }
    Vec3 operator*(const Vec3& v) const {
        return {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z, a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z,
                a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z};
    }
    M3 operator*(const M3& o) const {
        M3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r.a[i][j] += a[i][k] * o.a[k][j];
        return r;
    }
    M3& operator-=(const M3& o) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) a[i][j] -= o.a[i][j];
        return *this;
    }
    // By cofactors; a zero determinant gives the zero matrix.
    M3 Inverse() const {
        M3 r;
        const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
                     c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
        const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
        if (det == 0.0) return r;
        const double d = 1.0 / det;
        r.a[0][0] = c00 * d, r.a[1][0] = c01 * d, r.a[2][0] = c02 * d;
        r.a[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * d;
        r.a[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * d;
        r.a[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * d;
        r.a[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * d;
        r.a[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * d;
        r.a[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * d;
        return r;
    }
};

Vec3 Unit(const Vec3& v) { return Vec3::Unit(v); }

// Where the last search for one point on one frame ended, and the position it was asked for;
// vertex -1 means search everything.
struct Hint {
    int vertex = -1;
    Vec2 point;
};

// One traced curve as its camera sees it on each working frame.
class FlexCurveView {
public:
    struct Frame {
        bool valid = false;
        double focal = 0.0;
        Xform34 pose;     // camera to flex space, in solver units
        Xform34 toImage;  // flex space to image, with the projection scale
        std::vector<Vec2> poly;
        // segment[i] is the length from vertex i to i + 1; the last entry stays 0.
        std::vector<double> segment;
    };

    // Leaving early keeps nframes at 0, so the view adds no equations; a frame left by continue
    // stays invalid and is passed over.
    FlexCurveView(QuaScene& sc, int curve, int carrier, double inverseScale, int points) {
        int camera = sc.GetCurveObject(curve);
        if (camera >= 0) sc.GetCamera(camera);
        const int shot = camera >= 0 ? sc.Objects().GetShot(camera) : -1;
        if (shot < 0) return;
        first = sc.GetStartFrame(shot);
        const int last = sc.GetEndFrame(shot);
        aspect = sc.Shots().GetAspect(shot);
        int h = 0;
        sc.Shots().GetImageSize(shot, width, h);
        if (last < first) return;
        frames.resize(size_t(last - first + 1));
        hints.assign(frames.size() * size_t(points), Hint{});
        nframes = int(frames.size());
        const int controls = sc.GetControlPointCount(curve);
        for (int f = first; f <= last; ++f) {
            Frame& fr = frames[size_t(f - first)];
            double fov = 0.0;
            Xform34 pose, carried;
            if (!sc.GetFovAtFrame(camera, f, fov) || !sc.GetXformAt(camera, f, pose, nullptr)) continue;
            if (carrier >= 0 && !sc.GetXformAt(carrier, f, carried, nullptr)) continue;
            if (!sc.IsCurveEnabledAt(curve, f) || sc.IsFrameSkipped(shot, f)) continue;
            // The half-width of the image is 1, so a field of view of pi / 2 gives a focal length
            // of 1.
            fr.focal = 1.0 / std::tan(fov / 2);
            for (double& t : pose.T) t *= inverseScale;
            // The camera looks along -z; the sign flip makes z positive in front of it, and
            // dividing by it gives image coordinates with y reversed.
            const Xform34 project = Xform34::Scaling(fr.focal, -fr.focal * aspect, -1.0);
            if (carrier >= 0) {
                for (double& t : carried.T) t *= inverseScale;
                // Compose applies its left side first: camera to world, then world to carrier. The
                // points are therefore solved in the carrier's space.
                fr.pose = pose.Compose(carried.Inverse());
                fr.toImage = carried.Compose(pose.Inverse()).Compose(project);
            } else {
                fr.pose = pose;
                fr.toImage = pose.Inverse().Compose(project);
            }
            std::unique_ptr<CurveSpline2D> shape(sc.GetCurveShapeAt(curve, f));
            if (!shape) continue;
            // About one vertex a pixel, from the curve's length measured on a coarse sampling.
            const int s = 4 * controls + 16;
            double length = 0.0;
            Vec2 prev = shape->Eval(0.0);
            for (int j = 1; j < s; ++j) {
                const Vec2 q = shape->Eval(double(j) / (s - 1));
                length += std::hypot(q.x - prev.x, (q.y - prev.y) / aspect);
                prev = q;
            }
            // The image is 2 units wide, so a length of 1.0 at width 1920 is 960 pixels.
            const double count = std::nearbyint(length * 0.5 * width);
            // A curve under about two pixels gives nothing to search: the frame is skipped.
            if (!(count >= 2.0) || count > 1e7) continue;
            const int N = int(count);
            LensParams params;
            sc.GetLensParams(camera, f, params);
            const LensRec lens(params, aspect);
            fr.poly.resize(size_t(N));
            for (int j = 0; j < N; ++j) {
                Vec2 flat;
                // Lens distortion is removed here so that plain projected points can be compared
                // with the polyline.
                lens.Undistort(flat, shape->Eval(double(j) / (N - 1)), fr.focal);
                fr.poly[size_t(j)] = Vec2{flat.x, flat.y / aspect};
            }
            fr.segment.assign(size_t(N), 0.0);
            for (int j = 0; j + 1 < N; ++j)
                fr.segment[size_t(j)] = std::hypot(fr.poly[size_t(j + 1)].x - fr.poly[size_t(j)].x,
                                                   fr.poly[size_t(j + 1)].y - fr.poly[size_t(j)].y);
            fr.valid = true;
        }
    }

    Hint& HintFor(int point, int k) { return hints[size_t(point) * size_t(nframes) + size_t(k)]; }

    // The closest point of frame k's polyline to P (in (x, y / aspect) units).
    bool FindClosest(int k, const Vec2& P, Hint& hint, Vec2& out) const {
        const Frame& fr = frames[size_t(k)];
        const int N = int(fr.poly.size());
        const auto dist2 = [&](int i) {
            const double dx = fr.poly[size_t(i)].x - P.x, dy = fr.poly[size_t(i)].y - P.y;
            return dx * dx + dy * dy;
        };
        int lo = 0, hi = N - 1;
        if (hint.vertex >= 0 && hint.vertex < N) {
            // A point that moved little has its nearest vertex near the old one, so only the
            // stretch of that length either way is scanned.
            const double reach = std::hypot(P.x - hint.point.x, P.y - hint.point.y) + kHintReach;
            lo = hi = hint.vertex;
            for (double run = 0.0; lo > 0 && run <= reach;) run += fr.segment[size_t(--lo)];
            for (double run = 0.0; hi < N - 1 && run <= reach;) run += fr.segment[size_t(hi++)];
        }
        int d = lo;
        for (int i = lo + 1; i <= hi; ++i)
            if (dist2(i) < dist2(d)) d = i;
        // A minimum at the edge of the window may go on outside it, so the search walks on while
        // the distance falls.
        if (d == lo)
            while (d > 0 && dist2(d - 1) < dist2(d)) --d;
        if (d == hi)
            while (d < N - 1 && dist2(d + 1) < dist2(d)) ++d;
        // A point far from the curve keeps no hint and gets a full search next time, since its
        // nearest vertex can jump.
        if (dist2(d) < kHintKeep)
            hint = Hint{d, P};
        else
            hint.vertex = -1;
        // The projection onto a segment, with its distance; kMissed outside it.
        const auto project = [&](int i, Vec2& at) {
            const Vec2 a = fr.poly[size_t(i)], b = fr.poly[size_t(i + 1)];
            const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
            if (len2 == 0.0) return kMissed;
            const double t = ((P.x - a.x) * ex + (P.y - a.y) * ey) / len2;
            if (t < 0.0 || t > 1.0) return kMissed;
            at = Vec2{a.x + t * ex, a.y + t * ey};
            return std::hypot(P.x - at.x, P.y - at.y);
        };
        Vec2 below, above;
        // Past a free end of the curve there is no match, so points beyond it are not pulled back
        // to the end on this frame.
        if (d == 0) {
            if (project(0, above) >= kMissed) return false;
            out = above;
            return true;
        }
        if (d == N - 1) {
            if (project(d - 1, below) >= kMissed) return false;
            out = below;
            return true;
        }
        // Both neighbouring segments are tried; on the outside of a corner neither holds the
        // projection and the vertex itself is nearest.
        const double db = project(d - 1, below), da = project(d, above);
        if (db >= kMissed && da >= kMissed)
            out = fr.poly[size_t(d)];
        else
            out = db <= da ? below : above;
        return true;
    }

    std::vector<Frame> frames;
    std::vector<Hint> hints;
    int nframes = 0;
    int first = 0;
    double aspect = 1.0;
    int width = 0;
};

class FlexSolver {
public:
    explicit FlexSolver(QuaScene& scene) : sc_(scene) {}

    // False when the flex cannot be fitted (no curve, fewer than two points).
    bool Load(int flex) {
        flex_ = flex;
        n_ = sc_.GetSampleCount(flex);
        std::vector<int> curves;
        for (int k = 0; k < sc_.GetFlexCurveCount(flex); ++k) curves.push_back(sc_.GetFlexCurve(flex, k));
        if (curves.empty() || n_ < 2 || sc_.GetSeedPointCount(flex) < 1) return false;
        // Geometric mean of the curve objects' world sizes: 1 and 100 give 10. A size of 0 ends in
        // a scale of 0 and is refused below.
        double logs = 0.0;
        for (int c : curves) logs += std::log(sc_.GetWorldSize(sc_.GetCurveObject(c)));
        scale_ = std::exp(logs / double(curves.size()));
        if (!(scale_ > 0.0) || !std::isfinite(scale_)) return false;
        inverse_ = 1.0 / scale_;
        const int carrier = sc_.GetCarrier(flex);
        for (int c : curves) views_.emplace_back(sc_, c, carrier, inverse_, n_);
        // The seed points' spline, then equal arc-length steps along the points' own spline.
        std::vector<Vec3> seeds;
        for (int j = 0; j < sc_.GetSeedPointCount(flex); ++j) seeds.push_back(sc_.GetSeedPoint(flex, j) * inverse_);
        CurveSpline3D seedSpline;
        seedSpline.Build(seeds);
        points_.resize(size_t(n_));
        for (int i = 0; i < n_; ++i) points_[size_t(i)] = seedSpline.Eval(double(i) / (n_ - 1));
        Resample();
        // Without a set position an end is pinned where the seeds put it; Resample leaves both
        // ends in place.
        startPoint_ = sc_.HasStartPos(flex) ? sc_.GetStartPos(flex) * inverse_ : points_.front();
        endPoint_ = sc_.HasEndPos(flex) ? sc_.GetEndPos(flex) * inverse_ : points_.back();
        startMode_ = sc_.GetStartMode(flex);
        endMode_ = sc_.GetEndMode(flex);
        // Weights grow with the number of frames, so the image equations of a long shot do not
        // drown them: 200 frames and a stiffness of 1 give 5. Skipped frames count as well.
        double F = 0.0;
        for (const FlexCurveView& v : views_) F += v.nframes;
        bendWeight_ = sc_.GetStiffness(flex) * 0.025 * F;
        stretchWeight_ = sc_.GetStretchiness(flex) * 0.025 * F;
        endWeight_ = sc_.GetEndWeight(flex) * 0.025 * F;
        return true;
    }

    void Solve() {
        bestErr_ = 1e10;
        delta_.assign(size_t(n_), Vec3{});
        step_ = 0.0;
        // Zero delta and zero step: this only measures the starting points and solves for the
        // first move.
        Iterate();
        successes_ = 0;
        step_ = 0.1;
        for (int it = 1; it <= 100; ++it)
            if (!Iterate()) break;
        int widest = 0;
        for (const FlexCurveView& v : views_) widest = std::max(widest, v.width);
        // Image coordinates run from -1 to 1, so the width turns the error into half pixels: 0.001
        // at 1920 is 1.92.
        sc_.SetFlexRmsError(flex_, imageRms_ * widest);
    }

    void Store() {
        sc_.ClearSolvedPoints(flex_);
        for (int i = 0; i < n_; ++i) sc_.SetSolvedPoint(flex_, i, points_[size_t(i)] * scale_);
    }

private:
    // Spreads the inner points evenly by arc length along a spline through the present ones; the
    // ends stay.
    void Resample() {
        const size_t count = static_cast<size_t>(n_);
        std::vector<double> t(count), cx(count), cy(count), cz(count);
        for (int i = 0; i < n_; ++i) {
            t[size_t(i)] = double(i) / (n_ - 1);
            cx[size_t(i)] = points_[size_t(i)].x, cy[size_t(i)] = points_[size_t(i)].y,
            cz[size_t(i)] = points_[size_t(i)].z;
        }
        std::vector<double> x2(count), y2(count), z2(count);
        SplineSetup(t.data(), cx.data(), n_, x2.data());
        SplineSetup(t.data(), cy.data(), n_, y2.data());
        SplineSetup(t.data(), cz.data(), n_, z2.data());
        const auto at = [&](double u) {
            return Vec3{SplineEval(t.data(), cx.data(), x2.data(), n_, u),
                        SplineEval(t.data(), cy.data(), y2.data(), n_, u),
                        SplineEval(t.data(), cz.data(), z2.data(), n_, u)};
        };
        // Twelve samples for each gap plus the last point: 5 points give 49.
        const int m = 12 * n_ - 11;
        const size_t samples = static_cast<size_t>(m);
        std::vector<double> u(samples), cum(samples, 0.0);
        Vec3 prev = at(0.0);
        for (int j = 0; j < m; ++j) {
            u[size_t(j)] = double(j) / (m - 1);
            const Vec3 q = at(u[size_t(j)]);
            if (j > 0) cum[size_t(j)] = cum[size_t(j - 1)] + (q - prev).Length();
            prev = q;
        }
        const double total = cum.back();
        std::vector<Vec3> out(points_);
        int j = 1;
        for (int i = 1; i + 1 < n_; ++i) {
            const double want = total * i / (n_ - 1);
            while (j < m - 1 && cum[size_t(j)] < want) ++j;
            const double span = cum[size_t(j)] - cum[size_t(j - 1)];
            const double f = span > 0.0 ? (want - cum[size_t(j - 1)]) / span : 0.0;
            out[size_t(i)] = at(u[size_t(j - 1)] + f * (u[size_t(j)] - u[size_t(j - 1)]));
        }
        points_ = out;
    }

    bool Iterate() {
        // The step moves points_ itself, so each retry restores them first and halves the move.
        backup_ = points_;
        bool accepted = TryStep(step_);
        while (!accepted) {
            points_ = backup_;
            step_ *= 0.5;
            if (step_ < 1e-6) return false;
            successes_ = 0;
            accepted = TryStep(step_);
        }
        // The sixth accepted step in a row enlarges the step, for example 0.1 to 0.14, up to the
        // full solution at 1.
        if (++successes_ > 5) {
            successes_ = 0;
            step_ = std::min(1.0, step_ * 1.4);
        }
        return true;
    }

    Vec3 Tangent(int a) const {
        if (a == 0) return Unit(points_[1] - points_[0]);
        if (a == n_ - 1) return Unit(points_[size_t(n_ - 1)] - points_[size_t(n_ - 2)]);
        return Unit(points_[size_t(a + 1)] - points_[size_t(a - 1)]);
    }

    // Moves the points by s times delta_, rebuilds the equations there and compares the error.
    // Solving only after acceptance keeps the old delta_ for the retries; an equal error is
    // accepted.
    bool TryStep(double s) {
        for (int i = 0; i < n_; ++i) points_[size_t(i)] = points_[size_t(i)] + delta_[size_t(i)] * s;
        const size_t n = size_t(n_);
        sub2_.assign(n, M3{}), sub1_.assign(n, M3{}), diag_.assign(n, M3{}), sup1_.assign(n, M3{}),
            sup2_.assign(n, M3{});
        rhs_.assign(n, Vec3{});
        sumSq_ = 0.0, count_ = 0, imageSum_ = 0.0, imageCount_ = 0;
        for (int a = 0; a < n_; ++a) Equations(a);
        const double rms = count_ > 0 ? std::sqrt(sumSq_ / count_) : sumSq_;
        const double image = imageCount_ > 0 ? std::sqrt(imageSum_ / imageCount_) : imageSum_;
        if (rms > bestErr_) return false;
        bestErr_ = rms;
        imageRms_ = image;
        SolveBlocks();
        return true;
    }

    void Equations(int a) {
        const Vec3 p = points_[size_t(a)];
        const Vec3 T = Tangent(a);
        // Image equations: the point pulled onto the ray through its curve's nearest point.
        for (FlexCurveView& v : views_) {
            for (int k = 0; k < v.nframes; ++k) {
                const FlexCurveView::Frame& fr = v.frames[size_t(k)];
                if (!fr.valid) continue;
                const Vec3 q = fr.toImage.MapPoint(p);
                // Behind the camera z is negative. A z of 0 passes here, but the quotients are
                // then not finite and fail the range test.
                if (!(q.z >= 0.0)) continue;
                const double u = q.x / q.z, w = q.y / q.z;
                if (!(u >= -1.0 && u <= 1.0 && w >= -1.0 && w <= 1.0)) continue;
                const Vec3 c{fr.pose.T[0], fr.pose.T[1], fr.pose.T[2]};
                const Vec3 d = p - c;
                const double L = d.Length();
                if (L == 0.0) continue;
                Vec2 near;
                if (!v.FindClosest(k, Vec2{u, w / v.aspect}, v.HintFor(a, k), near)) continue;
                const double ex = u - near.x, ey = (w - near.y * v.aspect) / v.aspect;
                // Kept for the report only; a step is judged by the residuals r and the priors
                // below.
                imageSum_ += ex * ex + ey * ey;
                ++imageCount_;
                const Vec3 ud = Unit(d);
                const Vec3 ray = fr.pose.MapDir(Unit(Vec3{near.x / fr.focal, -near.y / fr.focal, -1.0}));
                // Stretched until its part along the line of sight equals L, which puts its tip at
                // the same depth as p.
                const Vec3 R = ray * (L / Vec3::Dot(ud, ray));
                // Only the offset across both the line of sight and the tangent is used, so the
                // point may slide along the curve. Seen end on, the product is zero and the
                // equation pulls nowhere.
                const Vec3 cr = Vec3::Cross(ud, T);
                const Vec3 m = cr.Length() != 0.0 ? Unit(cr) : cr;
                const double r = Vec3::Dot(m, p - (c + R));
                // A ray at right angles to the line of sight divides by zero above.
                if (!std::isfinite(r)) continue;
                // Each residual adds its gradient's outer product to the block and minus gradient
                // times residual to the right side.
                diag_[size_t(a)].AddOuter(m, m, 1.0);
                rhs_[size_t(a)] = rhs_[size_t(a)] - m * r;
                sumSq_ += r * r;
                ++count_;
            }
        }
        // Stretch: the spacing to the previous point, on the blocks only.
        if (a > 0) {
            // No right side and no error: this resists a change of spacing in the next move
            // without asking for a certain length.
            const Vec3 g = Unit(p - points_[size_t(a - 1)]) * stretchWeight_;
            diag_[size_t(a)].AddOuter(g, g, 1.0);
            diag_[size_t(a - 1)].AddOuter(g, g, 1.0);
            sub1_[size_t(a)].AddOuter(g, g, -1.0);
            sup1_[size_t(a - 1)].AddOuter(g, g, -1.0);
        }
        // Bend: the point against the middle of its neighbours, across the tangent.
        if (a > 0 && a < n_ - 1) {
            // The helper axis must not be parallel to T, or the cross product vanishes: a tangent
            // along x takes the z axis.
            const Vec3 z = std::fabs(T.x) > std::fabs(T.z) ? Vec3{0.0, 0.0, 1.0} : Vec3{1.0, 0.0, 0.0};
            const Vec3 e1 = Unit(Vec3::Cross(T, z));
            const Vec3 e2 = Vec3::Cross(T, e1);
            const Vec3 mid = (points_[size_t(a - 1)] + points_[size_t(a + 1)]) * 0.5;
            for (const Vec3& axis : {e1, e2}) {
                const Vec3 e = axis * bendWeight_;
                const double r = Vec3::Dot(e, p - mid);
                // The residual depends on the three points with factors -0.5, 1 and -0.5; their
                // products are the 1, 0.25 and -0.5 entered here.
                diag_[size_t(a)].AddOuter(e, e, 1.0);
                diag_[size_t(a - 1)].AddOuter(e, e, 0.25);
                diag_[size_t(a + 1)].AddOuter(e, e, 0.25);
                sub1_[size_t(a)].AddOuter(e, e, -0.5);
                sup1_[size_t(a - 1)].AddOuter(e, e, -0.5);
                sup1_[size_t(a)].AddOuter(e, e, -0.5);
                sub1_[size_t(a + 1)].AddOuter(e, e, -0.5);
                sup2_[size_t(a - 1)].AddOuter(e, e, 0.25);
                sub2_[size_t(a + 1)].AddOuter(e, e, 0.25);
                rhs_[size_t(a)] = rhs_[size_t(a)] - e * r;
                rhs_[size_t(a - 1)] = rhs_[size_t(a - 1)] + e * (0.5 * r);
                rhs_[size_t(a + 1)] = rhs_[size_t(a + 1)] + e * (0.5 * r);
                sumSq_ += r * r;
                ++count_;
            }
        }
        if (a == 0) EndEquations(0, startPoint_, startMode_, T);
        if (a == n_ - 1) EndEquations(n_ - 1, endPoint_, endMode_, T);
    }

    // Mode 0 pins the end in every axis; any other mode only along the tangent.
    void EndEquations(int a, const Vec3& target, int mode, const Vec3& T) {
        const double w = endWeight_ * endWeight_;
        const Vec3 off = target - points_[size_t(a)];
        if (mode == 0) {
            diag_[size_t(a)].AddIdentity(w);
            // off points from the point to the target, hence the plus sign here against the minus
            // of the image equations.
            rhs_[size_t(a)] = rhs_[size_t(a)] + off * w;
            sumSq_ += w * Vec3::Dot(off, off);
            count_ += 3;
        } else {
            const double r = Vec3::Dot(off, T);
            diag_[size_t(a)].AddOuter(T, T, w);
            rhs_[size_t(a)] = rhs_[size_t(a)] + T * (w * r);
            sumSq_ += w * r * r;
            ++count_;
        }
    }

    // Gauss elimination of the block-pentadiagonal system; delta = the solution.
    void SolveBlocks() {
        const int n = n_;
        for (int d = 0; d + 1 < n; ++d) {
            // A singular block inverts to zero, which clears the whole row, so that point gets no
            // move rather than a failed solve.
            const M3 Q = diag_[size_t(d)].Inverse();
            sup1_[size_t(d)] = Q * sup1_[size_t(d)];
            sup2_[size_t(d)] = Q * sup2_[size_t(d)];
            rhs_[size_t(d)] = Q * rhs_[size_t(d)];
            const int c = d + 1;
            // Row d is scaled to an identity diagonal by now; it is taken out of the two rows
            // below, which are the only ones that reach it.
            diag_[size_t(c)] -= sub1_[size_t(c)] * sup1_[size_t(d)];
            sup1_[size_t(c)] -= sub1_[size_t(c)] * sup2_[size_t(d)];
            rhs_[size_t(c)] = rhs_[size_t(c)] - sub1_[size_t(c)] * rhs_[size_t(d)];
            const int e = d + 2;
            if (e < n) {
                // Must be done in this pass: the next one eliminates with sub1_[e].
                sub1_[size_t(e)] -= sub2_[size_t(e)] * sup1_[size_t(d)];
                diag_[size_t(e)] -= sub2_[size_t(e)] * sup2_[size_t(d)];
                rhs_[size_t(e)] = rhs_[size_t(e)] - sub2_[size_t(e)] * rhs_[size_t(d)];
            }
        }
        rhs_[size_t(n - 1)] = diag_[size_t(n - 1)].Inverse() * rhs_[size_t(n - 1)];
        // When row i is reached, the unknowns after it have been taken out, so rhs_[i] is final.
        for (int i = n - 1; i >= 1; --i) {
            rhs_[size_t(i - 1)] = rhs_[size_t(i - 1)] - sup1_[size_t(i - 1)] * rhs_[size_t(i)];
            if (i > 1) rhs_[size_t(i - 2)] = rhs_[size_t(i - 2)] - sup2_[size_t(i - 2)] * rhs_[size_t(i)];
        }
        delta_ = rhs_;
    }

    QuaScene& sc_;
    int flex_ = -1, n_ = 0;
    double scale_ = 1.0, inverse_ = 1.0;
    std::vector<FlexCurveView> views_;
    std::vector<Vec3> points_, backup_, delta_;
    // Row a holds the blocks towards points a - 2 to a + 2, in this order; all but sub2_ are
    // overwritten by the elimination.
    std::vector<M3> sub2_, sub1_, diag_, sup1_, sup2_;
    std::vector<Vec3> rhs_;
    double sumSq_ = 0.0, imageSum_ = 0.0;
    int count_ = 0, imageCount_ = 0;
    // bestErr_ is the error of the last accepted step, which the next one must not exceed.
    double bestErr_ = 1e10, imageRms_ = 0.0;
    double step_ = 0.1;
    int successes_ = 0;
    double bendWeight_ = 0.0, stretchWeight_ = 0.0, endWeight_ = 0.0;
    Vec3 startPoint_, endPoint_;
    int startMode_ = 0, endMode_ = 0;
};

}  // namespace

void SolveFlexes(QuaScene& scene) {
    for (int i = 0; i < scene.GetFlexCount(); ++i) {
        // A new solver for each flex, because Load appends to views_ and the state starts from its
        // initial values.
        FlexSolver solver(scene);
        if (!solver.Load(i)) continue;
        solver.Solve();
        solver.Store();
    }
}

void SolveFlexesStep(Phase* phase, const SolveOptions& options, const RunControl& control, SolveReport& report) {
    if (!phase || !phase->scene) return;
    QuaI& scene = *phase->scene;
    const int n = scene.GetFlexCount();
    if (n == 0 || !options.StageEnabled(kFlexStage) || control.StopRequested()) return;
    if (report.app) SolverStatus(*report.app, "Solving flexes.");
    SolverLogPrintf(report, "Solving %d flexes.", n);
    // This call takes no control, so a stop is looked for before it and between the log lines.
    SolveFlexes(scene);
    for (int i = 0; i < scene.GetFlexCount() && !control.StopRequested(); ++i) {
        StrBuf name;
        scene.GetFlexName(name, i);
        SolverLogPrintf(report, "%s: RMS error of %.3lf hpix\n", name.CStr(), scene.GetFlexRmsError(i));
    }
}
