/*
 * Solves the rotation, and if asked the focal, of a single tripod frame from far trackers whose
 * world directions are known. StartTripodFrame gathers the points and stores the result. In
 * between, TripodFrameStart::Solve picks two well-separated points, searches for the focal that
 * gives their rays the right angle, and turns the two matched pairs into a rotation. Solve expects
 * y already divided by the aspect.
 */
#include "solver/tripodstart.h"

#include <cmath>

#include "solver/resection.h"

namespace {

Vec3 Unit(const Vec3& v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector comes back unchanged, which avoids a division by zero.
    return n > 0.0 ? Vec3::Scale(v, 1.0 / n) : v;
}

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

Vec3 ImageRay(const Vec2& p, double f) { return Unit(Vec3{p.x / f, -p.y / f, -1.0}); }

double RayPairCosine(const Vec2& a, const Vec2& b, double f) { return Dot(ImageRay(a, f), ImageRay(b, f)); }

Xform34 TriadFromPair(const Vec3& a, const Vec3& b) {
    // a and b must not be parallel, or n is zero and rows 1 and 2 have no direction.
    const Vec3 n = Cross(a, b);
    Xform34 t;
    t.SetRow(0, Unit(a));
    t.SetRow(1, Unit(Cross(n, a)));
    t.SetRow(2, Unit(n));
    t.SetRow(3, 0.0, 0.0, 0.0);
    return t;
}

bool TripodFrameStart::SearchFocal(double target, double& focal) const {
    const Vec2& A = points[a];
    const Vec2& B = points[b];
    double upper = 5.0;
    // The search relies on the cosine growing with the focal, since a longer focal narrows the
    // angle between the rays.
    for (int k = 0; k < 10 && RayPairCosine(A, B, upper) < target; ++k) upper *= 3.0;
    // A field of view wider than a focal of 0.5 allows: widen the bracket first.
    double lower = 0.5;
    for (int k = 0; k < 10 && RayPairCosine(A, B, lower) > target; ++k) lower /= 3.0;
    for (int k = 0; k < 30; ++k) {
        const double mid = 0.5 * (lower + upper);
        const double cm = RayPairCosine(A, B, mid);
        // The tolerance is on the cosine, not the focal. Points at x = -0.5 and 0.5 with a target
        // of 0.6 converge to a focal near 1.
        if (std::fabs(cm - target) < 1e-6) {
            focal = mid;
            return true;
        }
        if (cm < target)
            lower = mid;
        else
            upper = mid;
    }
    return false;
}

bool TripodFrameStart::Solve(double R[9]) {
    const int n = int(points.size());
    if (n < 2) return false;
    Vec2 centre{0.0, 0.0};
    double wsum = 0.0;
    for (int i = 0; i < n; ++i) {
        centre.x += weights[i] * points[i].x;
        centre.y += weights[i] * points[i].y;
        wsum += weights[i];
    }
    // With zero total weight the centroid stays at the image centre.
    if (wsum != 0.0) {
        centre.x /= wsum;
        centre.y /= wsum;
    }
    auto farthest = [&](const Vec2& from) {
        int best = 0;
        double bd = -1.0;
        for (int i = 0; i < n; ++i) {
            const double d = Dist2(points[i], from);
            if (d > bd) {
                bd = d;
                best = i;
            }
        }
        return best;
    };
    a = farthest(centre);
    b = farthest(points[a]);
    const double target = Dot(Unit(directions[a]), Unit(directions[b]));
    double found = 0.0;
    // The search also runs when the focal is known, so its failure rejects the frame in both
    // cases.
    if (!SearchFocal(target, found)) return false;
    if (estimateFocal) f = found;
    rays.resize(n);
    for (int i = 0; i < n; ++i) rays[i] = ImageRay(points[i], f);
    const Xform34 Ti = TriadFromPair(rays[a], rays[b]);
    const Xform34 Tw = TriadFromPair(Unit(directions[a]), Unit(directions[b]));
    // Tw takes a world direction to triad coordinates, and the inverse of Ti takes those to a
    // camera ray.
    const Xform34 M = Ti.Inverse().Compose(Tw);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[3 * i + j] = M.R[i][j];
    return true;
}

bool StartTripodFrame(SolveProblem& problem, int obj, int frame, bool estimateFocal) {
    if (obj < 0 || obj >= problem.nobject() || !problem.objects[obj]) return false;
    CrankObj& o = *problem.objects[obj];
    CrankLens& lens = *o.lens;
    TripodFrameStart s;
    s.estimateFocal = estimateFocal;
    s.aspect = lens.aspect;
    s.invAspect = 1.0 / lens.aspect;
    s.f = estimateFocal ? 1.0 : lens.sclrat[frame] * lens.gscl;
    for (const FramePoint& p : GatherFramePoints(problem, obj, frame, s.f)) {
        // A near point's direction would depend on the camera position, so it cannot serve here.
        if (!p.far) continue;
        s.directions.push_back(Vec3{p.X[0], p.X[1], p.X[2]});
        s.points.push_back(Vec2{p.u, p.v * s.invAspect});
        s.weights.push_back(p.w);
    }
    double R[9];
    if (!s.Solve(R)) return false;
    for (int k = 0; k < 9; ++k) o.Rc[frame].data[k] = R[k];
    o.Pc[frame].Zero();
    // Stored relative to the shared gscl: f = 3 with gscl = 2 gives 1.5.
    if (estimateFocal) lens.sclrat[frame] = s.f / lens.gscl;
    return true;
}
