/*
 * Searches a grid of travel directions and fields of view for a starting pose of the second seed
 * frame relative to the first. AutomaticStart sets up the frames, two-view lists and grids, then
 * EvaluateConfigs runs EvaluateConfig over the grid, serially or through EvalConfigTask with one
 * cloned AutoSeed per worker. The rotation fit and the full fit both use AutoSeed::Evaluate as
 * their cost. PrepareRays has to come before the fits for SumPairs to be used, and that path
 * leaves lists.points alone, so the winner is evaluated once more after the rays are released and
 * before ApplyPoints places the points.
 */
#include "solver/autoseed.h"

#include <emmintrin.h>

#include "lens/lensrec.h"
#include "scene/phase.h"
#include "solver/startops.h"

namespace {

constexpr double kMaxAngle = 1.3962634015954636;  // 80 degrees
constexpr double kFullFitFom = 0.025;

const std::vector<double> kSlowSureFovs = {2.5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};
const std::vector<double> kNormalFovs = {10, 15, 20, 30, 40, 50, 60, 80};
// The 360 branch of Evaluate reads no focal, so a single entry keeps the grid from repeating
// identical configurations.
const std::vector<double> kVRFovs = {45};

double Radians(double d) { return d * M_PI / 180.0; }

// Earlier in the grid wins a tie, so the answer does not depend on how the grid was shared.
bool Better(const AutoConfig& a, const AutoConfig& b) {
    // A fresh AutoConfig has index -1, so a real grid point at fom 1e30 still replaces it. A NaN
    // fom in a compares false in both tests and so cannot displace b.
    return a.fom < b.fom || (a.fom == b.fom && a.index >= 0 && (b.index < 0 || a.index < b.index));
}

// The constants of one evaluation.
struct EvalFrame {
    // R takes directions from view 1's axes to view 2's, Rt takes them back; t is view 2's
    // position in view 1's frame.
    Xform34 R, Rt;
    Vec3 t;
    double f1, f2, aspect;
};

// Point i triangulated into P and its squared errors in both views.
double PointError(const TwoViewLists& lists, int i, const EvalFrame& e, bool allFar, Vec3& P) {
    // Both rays are brought into view 1's axes before they are intersected: view 2's ray is turned
    // back through Rt.
    const Vec3 u1 = ViewRay(lists.a[i], e.f1, e.aspect);
    const Vec3 w2 = e.Rt.MapDir(ViewRay(lists.b[i], e.f2, e.aspect));
    Vec3 P2;
    if (allFar || lists.far[i]) {
        P = FarStartPoint(u1, w2, 1.0);
        // A far point is only a direction, so the travel is not subtracted before it is mapped
        // into view 2; the near branch below does subtract it.
        P2 = e.R.MapDir(P);
    } else {
        P = NearStartPoint(u1, e.t, w2);
        P2 = e.R.MapDir(Vec3::Sub(P, e.t));
    }
    return StartImageError(P, e.f1, e.aspect, lists.a[i]) + StartImageError(P2, e.f2, e.aspect, lists.b[i]);
}

// Two lanes of doubles, each lane taking PointError's operations in its order (the figure
// must not depend on the lanes): products and sums as written, divisions kept as divisions.
struct Lanes {
    __m128d v;
};
inline Lanes L(__m128d v) { return {v}; }
inline Lanes L(double s) { return {_mm_set1_pd(s)}; }
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_pd(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_pd(a.v, b.v)}; }
inline Lanes operator/(Lanes a, Lanes b) { return {_mm_div_pd(a.v, b.v)}; }
// Flipping the sign bit also turns 0 into -0, as a scalar negation does; subtracting from zero
// would give +0.
inline Lanes Neg(Lanes a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
// mask ? a : b, mask lanes all ones or all zeros.
inline Lanes Pick(__m128d mask, Lanes a, Lanes b) {
    return {_mm_or_pd(_mm_and_pd(mask, a.v), _mm_andnot_pd(mask, b.v))};
}

// Two points side by side, one per lane, with each coordinate in its own register.
struct Lanes3 {
    Lanes x, y, z;
};
// R.MapDir(d) as Xform34 computes it.
inline Lanes3 MapDir(const Xform34& R, const Lanes3& d) {
    // The direction is multiplied as a row vector, so each output component runs down a column of
    // R.R; swapping the indices would apply the inverse rotation.
    return {(d.x * L(R.R[0][0]) + d.y * L(R.R[1][0])) + d.z * L(R.R[2][0]),
            (d.x * L(R.R[0][1]) + d.y * L(R.R[1][1])) + d.z * L(R.R[2][1]),
            (d.x * L(R.R[0][2]) + d.y * L(R.R[1][2])) + d.z * L(R.R[2][2])};
}
inline Lanes Dot(const Lanes3& a, const Lanes3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Lanes3 Scale(const Lanes3& a, Lanes s) { return {a.x * s, a.y * s, a.z * s}; }
inline Lanes3 Pick(__m128d mask, const Lanes3& a, const Lanes3& b) {
    return {Pick(mask, a.x, b.x), Pick(mask, a.y, b.y), Pick(mask, a.z, b.z)};
}
// StartImageError of camera points P against (ox, oy).
inline Lanes ImageError(const Lanes3& P, double f, double fa, double aspect, Lanes ox, Lanes oy) {
    // Points in front of a view have negative z, hence the negated divisor for x. Image y runs
    // opposite to camera y, so there the two signs cancel and P.z is used as it is.
    const Lanes px = L(f) * P.x / Neg(P.z), py = L(fa) * P.y / P.z;
    const Lanes dx = ox - px, dy = (oy - py) / L(aspect);
    const __m128d zero = _mm_cmpeq_pd(P.z.v, _mm_setzero_pd());
    // With no zero depth in either lane the quotients are valid and the blend can be skipped.
    if (_mm_movemask_pd(zero) == 0) return dx * dx + dy * dy;
    const Lanes oya = oy / L(aspect);
    // A point at zero depth is scored as if it projected to the image centre, which replaces the
    // infinity or NaN of its division.
    return Pick(zero, ox * ox + oya * oya, dx * dx + dy * dy);
}

// Adds the errors of points [0, m), m even, to sum in point order, from the prepared rays
// (view 2's too when raysB).
double SumPairs(const AutoSeed::Rays& r, const TwoViewLists& lists, const EvalFrame& e, bool allFar, bool raysB, int m,
                double sum) {
    const Lanes minusOne = L(-1.0), half = L(0.5), hundred = L(100.0);
    const double f1a = e.f1 * e.aspect, f2a = e.f2 * e.aspect;
    const Lanes3 t{L(e.t.x), L(e.t.y), L(e.t.z)};
    for (int i = 0; i < m; i += 2) {
        const __m128d a0 = _mm_loadu_pd(&lists.a[i].x), a1 = _mm_loadu_pd(&lists.a[i + 1].x);
        const __m128d b0 = _mm_loadu_pd(&lists.b[i].x), b1 = _mm_loadu_pd(&lists.b[i + 1].x);
        // The loads fetch x and y of one point each; unpacking regroups them as both x values,
        // then both y values. This relies on x and y being adjacent doubles in the list entries.
        const Lanes oax = L(_mm_unpacklo_pd(a0, a1)), oay = L(_mm_unpackhi_pd(a0, a1));
        const Lanes obx = L(_mm_unpacklo_pd(b0, b1)), oby = L(_mm_unpackhi_pd(b0, b1));
        const Lanes3 u1{L(_mm_loadu_pd(&r.ax[i])), L(_mm_loadu_pd(&r.ay[i])), minusOne};
        Lanes3 v2{{}, {}, minusOne};
        // During a zoom fit the ratio moves, so view 2's focal leaves the prepared one and its
        // rays are rebuilt here from the image positions. View 1's focal stays put and its rays
        // remain usable.
        if (raysB) {
            v2.x = L(_mm_loadu_pd(&r.bx[i]));
            v2.y = L(_mm_loadu_pd(&r.by[i]));
        } else {
            v2.x = obx / L(e.f2);
            v2.y = Neg(oby) / L(f2a);
        }
        const Lanes3 w2 = MapDir(e.Rt, v2);
        // NearStartPoint.
        const Lanes a = L(_mm_loadu_pd(&r.aa[i])), b = Dot(u1, w2), d = Dot(w2, w2);
        const Lanes ee = Dot(u1, t), g = Dot(w2, t);
        const Lanes det = a * d - b * b;
        const Lanes s = (ee * d - b * g) / det, rr = (b * ee - a * g) / det;
        const Lanes3 p1 = Scale(u1, s), p2{t.x + w2.x * rr, t.y + w2.y * rr, t.z + w2.z * rr};
        const Lanes3 mid = Scale(Lanes3{p1.x + p2.x, p1.y + p2.y, p1.z + p2.z}, half);
        // A zero determinant means parallel rays, and a midpoint with z of zero or more is not in
        // front of view 1; either sends the lane to the fallback. The division above may already
        // have produced a NaN there, but it is masked out.
        const __m128d nearOk =
            _mm_and_pd(_mm_cmpneq_pd(det.v, _mm_setzero_pd()), _mm_cmplt_pd(mid.z.v, _mm_setzero_pd()));
        const bool far0 = allFar || lists.far[i], far1 = allFar || lists.far[i + 1];
        // _mm_set_epi64x takes the high lane first, so point i + 1 is named before point i.
        const __m128d far = _mm_castsi128_pd(_mm_set_epi64x(far1 ? -1 : 0, far0 ? -1 : 0));
        Lanes3 P = mid;
        // The averaged direction is worked out only if some lane needs it; when both points are
        // near and valid, the midpoint already stands.
        if (_mm_movemask_pd(far) != 0 || _mm_movemask_pd(nearOk) != 3) {
            // Unit(u1) + Unit(w2), scaled by a half (far) or 100 (behind view 1, or parallel).
            const Lanes len = L(_mm_sqrt_pd(d.v));
            const __m128d zero = _mm_cmpeq_pd(len.v, _mm_setzero_pd());
            // A zero-length ray contributes a zero vector in place of the NaN from dividing by its
            // length.
            const Lanes3 uw = Pick(zero, Lanes3{L(0.0), L(0.0), L(0.0)}, Lanes3{w2.x / len, w2.y / len, w2.z / len});
            const Lanes3 sum2{L(_mm_loadu_pd(&r.aux[i])) + uw.x, L(_mm_loadu_pd(&r.auy[i])) + uw.y,
                              L(_mm_loadu_pd(&r.auz[i])) + uw.z};
            // The far flag takes precedence: a far point uses the half-scaled sum even if its
            // midpoint was valid.
            P = Pick(far, Scale(sum2, half), Pick(nearOk, mid, Scale(sum2, hundred)));
        }
        const Lanes3 Q = Pick(far, P, Lanes3{P.x - t.x, P.y - t.y, P.z - t.z});
        const Lanes3 P2 = MapDir(e.R, Q);
        const Lanes err = ImageError(P, e.f1, f1a, e.aspect, oax, oay) + ImageError(P2, e.f2, f2a, e.aspect, obx, oby);
        double out[2];
        _mm_storeu_pd(out, err.v);
        // The lanes are added one after the other, in point order, because summing them in
        // separate lanes would change the rounding and so the fom.
        sum += out[0];
        sum += out[1];
    }
    return sum;
}

}  // namespace

// Row 0 covers the full circle and stops one step short of 360, so heading 0 is not tried twice.
SeedRange AutoHeadingRange(int hint, bool slowSure, bool vr) {
    // Per hint: normal, Slow/Sure, 360 normal, 360 Slow/Sure.
    static const SeedRange table[7][4] = {
        {{0, 340, 20}, {0, 345, 15}, {0, 345, 15}, {0, 350, 10}},
        {{135, 225, 15}, {132, 228, 12}, {132, 228, 12}, {132, 228, 8}},
        {{-45, 45, 15}, {-48, 48, 12}, {-48, 48, 12}, {-48, 48, 8}},
        {{45, 135, 15}, {42, 138, 12}, {42, 138, 12}, {42, 138, 8}},
        {{225, 315, 15}, {222, 318, 12}, {222, 318, 12}, {222, 318, 8}},
        {{225, 315, 15}, {222, 318, 12}, {222, 318, 12}, {222, 318, 8}},
        {{45, 135, 15}, {42, 138, 12}, {42, 138, 12}, {42, 138, 8}},
    };
    // A hint outside the table falls back to the full circle. As an example of the column choice,
    // hint 1 with vr set and slowSure unset reads column 2, {132, 228, 12}, which is 9 headings.
    const int h = hint >= 0 && hint < 7 ? hint : 0;
    return table[h][(vr ? 2 : 0) + (slowSure ? 1 : 0)];
}

// The grids stop well short of 90 degrees, where the headings would all collapse onto the same
// travel direction.
SeedRange AutoElevationRange(bool slowSure, bool vr) {
    if (vr) return slowSure ? SeedRange{-60, 60, 10} : SeedRange{-60, 60, 12};
    return slowSure ? SeedRange{-48, 48, 12} : SeedRange{-45, 45, 15};
}

const std::vector<double>& AutoFovList(bool slowSure, bool vr) {
    if (vr) return kVRFovs;
    return slowSure ? kSlowSureFovs : kNormalFovs;
}

// The result has unit length for any angles. With layout set, heading 270 at elevation 0 gives (0,
// 0, -1), straight ahead in view 1; with it unset, heading 90 gives (0, 1, 0).
Vec3 AutoSeed::Travel(double h, double v) const {
    if (layout) return Vec3{std::cos(h) * std::cos(v), std::sin(v), std::sin(h) * std::cos(v)};
    return Vec3{std::cos(h) * std::cos(v), std::sin(h) * std::cos(v), std::sin(v)};
}

// Heading varies slowest and field of view fastest. A normal run without a hint, using the whole
// normal list, gives 18 headings x 7 elevations x 8 fields of view = 1008 configurations.
void AutoSeed::BuildConfigs() {
    configs.clear();
    const int nh = heading.Count(), nv = elevation.Count();
    configs.reserve(size_t(nh) * nv * fovs.size());
    for (int i = 0; i < nh; ++i)
        for (int j = 0; j < nv; ++j)
            for (double fov : fovs) {
                AutoConfig k;
                // Each angle is computed from its grid position, so rounding does not build up
                // from step to step.
                k.heading = Radians(heading.min + i * heading.step);
                k.elevation = Radians(elevation.min + j * elevation.step);
                k.f = 1.0 / std::tan(fov / 2.0);
                k.q = q;
                // The position in the grid is what Better uses to settle ties, so it must be
                // assigned in building order.
                k.index = int(configs.size());
                configs.push_back(k);
            }
}

double AutoSeed::Evaluate(const AutoConfig& k, bool allFar) {
    if (vr) {
        // The same value as an unset AutoConfig's fom, which AutomaticStart recognises as no fit.
        if (vrPairs.first.empty()) return 1e30;
        const double cand[5] = {k.ax, k.ay, k.az, k.elevation, k.heading};
        const double e = RelativePoseError360(vrPairs, cand, allFar ? 1 : 0);
        // The 360 solver keeps its own points; copying them over lets ApplyPoints work from
        // lists.points for both lens kinds.
        for (size_t i = 0; i < vrPairs.points.size() && i < lists.points.size(); ++i) {
            const Dir3& p = vrPairs.points[i];
            lists.points[i] = Vec3{p.x, p.y, p.z};
        }
        return e;
    }
    const int n = lists.n();
    if (n == 0) return 1e30;
    EvalFrame e;
    e.R = Xform34::FromAnglesZXY(k.ax, k.ay, k.az);
    e.Rt = e.R.TransposeRotation();
    e.t = Travel(k.heading, k.elevation);
    e.f1 = k.f;
    e.f2 = k.f * k.q;
    e.aspect = aspect;
    double sum = 0.0;
    // The prepared rays are valid only for the focal and list length they were made with;
    // otherwise the scalar path below runs and stores the points.
    if (rays.ready && k.f == rays.f1 && int(rays.ax.size()) == n) {
        // Pairs cover the even part, and an odd last point goes through PointError: 7 points give
        // three pairs and one single.
        const int m = n & ~1;
        sum = SumPairs(rays, lists, e, allFar, e.f2 == rays.f2, m, sum);
        Vec3 P;
        for (int i = m; i < n; ++i) sum += PointError(lists, i, e, allFar, P);
    } else {
        for (int i = 0; i < n; ++i) sum += PointError(lists, i, e, allFar, lists.points[i]);
    }
    // Each point adds two squared errors, one per view, so this is the root mean square over 2n.
    // For 100 points and a sum of 0.125 it is 0.025, just within kFullFitFom.
    return std::sqrt(0.5 * sum / n);
}

// Has to be called again after a change of view 1's focal or of the list contents, since Evaluate
// compares only the focal and the count and cannot see altered positions.
void AutoSeed::PrepareRays(double f1, double f2) {
    const size_t n = lists.a.size();
    for (auto* v : {&rays.ax, &rays.ay, &rays.aa, &rays.aux, &rays.auy, &rays.auz, &rays.bx, &rays.by}) v->resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Vec3 u = ViewRay(lists.a[i], f1, aspect), uu = Vec3::Unit(u);
        const Vec3 v = ViewRay(lists.b[i], f2, aspect);
        rays.ax[i] = u.x;
        rays.ay[i] = u.y;
        rays.aa[i] = Vec3::Dot(u, u);
        rays.aux[i] = uu.x;
        rays.auy[i] = uu.y;
        rays.auz[i] = uu.z;
        rays.bx[i] = v.x;
        rays.by[i] = v.y;
    }
    rays.f1 = f1;
    rays.f2 = f2;
    rays.ready = true;
}

// The minimizer's cost: lays the trial vector x over the fixed configuration, so the travel
// direction and focal stay at the grid point's values.
double AutoRotMet::Evaluate() {
    AutoConfig k = fixed;
    k.ax = x[0];
    k.ay = x[1];
    k.az = x[2];
    if (seed.zoom) k.q = x[3];
    return seed.Evaluate(k, false);
}

void AutoRotMet::Run(AutoConfig& k) {
    fixed = k;
    // If the setup fails, k is left as it came, with the fom of 1e30 from BuildConfigs, and
    // EvaluateConfig then skips the full fit.
    if (!Setup(seed.zoom ? 4 : 3)) return;
    x[0] = k.ax;
    x[1] = k.ay;
    x[2] = k.az;
    if (seed.zoom) x[3] = k.q;
    Minimize();
    // The figure is taken afresh at the final x, so fom and the angles written back belong
    // together.
    k.fom = Evaluate();
    k.ax = x[0];
    k.ay = x[1];
    k.az = x[2];
    if (seed.zoom) k.q = x[3];
}

// Heading and elevation are bounded around the grid point, the rotation angles around zero, and
// the ratio from below by 0.5. fixed must therefore be set before minimizing.
double AutoVarMet::LowerBound(int i) {
    if (i == 0) return fixed.heading - kMaxAngle;
    if (i == 1) return fixed.elevation - kMaxAngle;
    return i < 5 ? -kMaxAngle : 0.5;
}

double AutoVarMet::UpperBound(int i) {
    if (i == 0) return fixed.heading + kMaxAngle;
    if (i == 1) return fixed.elevation + kMaxAngle;
    return i < 5 ? kMaxAngle : 2.0;
}

double AutoVarMet::Evaluate() {
    AutoConfig k = fixed;
    k.heading = x[0];
    k.elevation = x[1];
    k.ax = x[2];
    k.ay = x[3];
    k.az = x[4];
    if (seed.zoom) k.q = x[5];
    return seed.Evaluate(k, false);
}

// Continues from the rotation fit's result: k arrives with fitted angles, and its heading and
// elevation become the centre of the bounds. The fom in k is replaced by the one at the new
// minimum.
void AutoVarMet::Run(AutoConfig& k) {
    fixed = k;
    if (!Setup(seed.zoom ? 6 : 5)) return;
    x[0] = k.heading;
    x[1] = k.elevation;
    x[2] = k.ax;
    x[3] = k.ay;
    x[4] = k.az;
    if (seed.zoom) x[5] = k.q;
    Minimize();
    k.fom = Evaluate();
    k.heading = x[0];
    k.elevation = x[1];
    k.ax = x[2];
    k.ay = x[3];
    k.az = x[4];
    if (seed.zoom) k.q = x[5];
}

void AutoSeed::EvaluateConfig(AutoConfig& k) {
    k.ax = k.ay = k.az = 0.0;
    // Both fits keep the configuration's focal; the rays go with it, since the lists may
    // change before the next configuration.
    if (!vr) PrepareRays(k.f, k.f * k.q);
    AutoRotMet rot(*this);
    rot.Run(k);
    // The larger fit is spent only on grid points whose rotation already explains the images well.
    if (k.fom <= kFullFitFom) {
        AutoVarMet full(*this);
        full.Run(k);
    }
    ReleaseRays();
}

void AutoSeed::EvaluateRange(int first, int count, std::mutex& lock, AutoConfig& best) {
    AutoConfig local;
    for (int i = first; i < first + count; ++i) {
        AutoConfig k = configs[i];
        EvaluateConfig(k);
        // Results gather in a local best, so the lock is taken once per share and not once per
        // configuration.
        if (Better(k, local)) local = k;
        if (control->StopRequested()) return;
    }
    std::lock_guard<std::mutex> g(lock);
    if (Better(local, best)) best = local;
}

// A field added to AutoSeed has to be copied here as well, or the workers run with its default.
// The rays are left out, because each copy prepares its own for every configuration.
void AutoSeed::CloneFrom(const AutoSeed& s) {
    static_cast<TwoFrameSeed&>(*this) = s;
    heading = s.heading;
    elevation = s.elevation;
    fovs = s.fovs;
    layout = s.layout;
    img_width = s.img_width;
    img_height = s.img_height;
    vr = s.vr;
    q = s.q;
    vrPairs = s.vrPairs;
    configs = s.configs;
}

int EvalConfigTask::Run(int first, int count, int worker) {
    // Each worker makes its copy on its first share and reuses it later. The fits write to the
    // rays and points, so sharing main would mix up the workers' results.
    std::unique_ptr<AutoSeed>& mine = copies[worker];
    if (!mine) {
        mine = std::make_unique<AutoSeed>();
        mine->CloneFrom(main);
    }
    mine->EvaluateRange(first, count, lock, best);
    return 0;
}

double AutoSeed::EvaluateConfigs(AutoConfig& best) {
    BuildConfigs();
    best = AutoConfig{};
    const int n = int(configs.size());
    const int workers = control->Workers();
    if (workers > 0) {
        EvalConfigTask task(*this, best, workers);
        // Aims at about 16 shares per worker, rounded up: 1008 configurations on 8 workers give
        // shares of 8.
        const int quantum = (n + 16 * workers - 1) / (16 * workers);
        control->RunTask(task, 0, n, std::max(quantum, 1));
        if (control->StopRequested()) return -1.0;
    } else {
        for (int i = 0; i < n; ++i) {
            AutoConfig k = configs[i];
            EvaluateConfig(k);
            if (Better(k, best)) best = k;
            if (control->StopRequested()) return -1.0;
        }
    }
    // The fits leave no points for the winner behind, so this call triangulates them into this
    // context's lists.points.
    Evaluate(best, false);
    return best.fom;
}

void AutoSeed::ApplyPoints(CrankObj& o, int refFrame, const Vec3& t) {
    PlaceStartPoints(o, lists, refFrame);
    PruneStartPoints(o, lists, &t, o.wld_scale);
}

bool AutomaticStart(Cranker& c, int obj) {
    CrankObj& o = *c.problem.objects[obj];
    CrankLens& L = *o.lens;
    const char* name = o.name.c_str();
    if (!BeginStartEstimation(c.problem, c.report, obj, "automatic")) return false;
    AutoSeed seed;
    seed.vr = L.isVR != 0;
    const int hint = c.options.Object(obj).directionHint;
    const bool slow = c.options.Object(obj).slowSure != 0;
    StartFovs fovs;
    LensRec rec;
    if (!SetUpTwoFrameSeed(c.problem, c.control, c.options, *c.phase, c.report, obj,
                           "Can't locate satisfactory initial frames", true, AutoFovList(slow, seed.vr), seed, fovs,
                           rec)) {
        if (c.options.want_constraints) {
            SolverLogPrintf(c, "%s: Probably your constraints can not be satisfied", name);
            SolverLogPrintf(c, "%s: with the initial solution. Turn off Constraints,", name);
            SolverLogPrintf(c, "%s: solve, turn Constraints on, and refine.", name);
        }
        return false;
    }
    c.RequestLogRefresh();
    const int ref = seed.ref, oth = seed.oth;
    seed.img_width = L.img_width;
    seed.img_height = L.img_height;
    seed.heading = AutoHeadingRange(hint, slow, seed.vr);
    seed.elevation = AutoElevationRange(slow, seed.vr);
    // Up and down hints put the heading in the x-y plane, so their headings centred on 90 and 270
    // degrees mean +y and -y. In the x-z plane the same angles mean +z and -z.
    seed.layout = hint != int(DirectionHint::Upwards) && hint != int(DirectionHint::Downwards);
    if (seed.vr) fovs.fovs.assign(1, Radians(45.0));
    seed.fovs = fovs.fovs;
    seed.q = fovs.q;
    FillTwoViewLists(o, rec, ref, oth, fovs.refFocal, fovs.otherFocal, seed.lists);
    if (seed.vr) {
        RelativePose360& v = seed.vrPairs;
        v.swapAxes = seed.layout ? 1 : 0;
        // The pairs follow the order of the lists, which lets Evaluate copy the solved points back
        // by index.
        for (int i = 0; i < seed.lists.n(); ++i) {
            const TrackerEntry& t = *o.trackers[seed.lists.entry[i]];
            v.first.push_back(SampleDirection360(t.observations[ref].x, t.observations[ref].y));
            v.second.push_back(SampleDirection360(t.observations[oth].x, t.observations[oth].y));
            v.far.push_back(seed.lists.far[i]);
        }
    }
    AutoConfig best;
    const double fom = seed.EvaluateConfigs(best);
    // Written as a negated comparison so that a NaN would be refused too. The -1 of a stopped run
    // passes and is logged as aborted below.
    if (!(fom < 1e30)) {
        // No configuration fitted at all: nothing to place.
        SolverLogPrintf(c, "%s: Can't locate satisfactory initial configuration", name);
        return false;
    }
    const Vec3 t = seed.Travel(best.heading, best.elevation);
    if (fom >= 0.0)
        SolverLogPrintf(c, "%s: Completed point estimation, best fom %lg", name, fom);
    else
        SolverLogPrintf(c, "%s: Aborted estimation", name);
    seed.ApplyPoints(o, ref, t);
    WriteStartFrame(c.problem, obj, ref, best.f);
    SnapStartOrientation(c.problem, c.workspace, obj, ref);
    // A signed frame distance moved one away from zero, so it cannot be 0: ref 10 with oth 40
    // gives 31, and with oth 4 gives -7.
    o.use_seedf = oth >= ref ? oth - ref + 1 : oth - ref - 1;
    return true;
}
