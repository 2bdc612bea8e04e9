// The cylinder search.
#include "constraints/cylinderfit.h"

#include <cmath>
#include <cstring>

#include "base/parallel/parallelserver.h"
#include "base/xform34.h"
#include "constraints/kindtrace.h"
#include "scene/advcnsaccess.h"

namespace {

using namespace kindtrace;

// Finds a cylinder through a set of positions by refining many starting guesses and keeping the
// lowest score. CylinderFitPositions takes the bounds from the positions' box, fills the seed
// array, then runs one CylSearcher on each seed; both stages are split into index ranges by
// Dispatch. Bounds, positions and the sized seed array must be in place before the tasks start,
// because they share one context. Tasks write to separate seed slots without a lock, and their
// results meet in Offer, which takes one.
constexpr double kPi = 3.14159265358979323846;
constexpr double kFloatMax = 3.4028234663852886e38;

void Dispatch(ParallelServer* server, ParallelTask& task, int count, int quantum) {
    if (server)
        server->Execute(task, 0, count, quantum);
    else
        ParallelServer::Run(task, 0, count, quantum);
}

class CylinderSeedTask final : public ParallelTask {
public:
    explicit CylinderSeedTask(CylinderFitContext& c) : context(c) {}
    int Run(int start, int count, int) override {
        for (int k = start; k < start + count; ++k) context.SeedDirection(k);
        return 0;
    }
    CylinderFitContext& context;
};

class CylinderFitTask final : public ParallelTask {
public:
    explicit CylinderFitTask(CylinderFitContext& c) : context(c) {}
    int Run(int start, int count, int) override {
        for (int i = start; i < start + count; ++i) {
            CylSearcher searcher(context);
            const double score = searcher.Search(context.seeds[size_t(i)]);
            // Search has overwritten the seed with the refined cylinder, so the same slot now
            // holds the result; a failed minimisation scores -1 and is not offered.
            if (score >= 0.0) context.Offer(i, score, context.seeds[size_t(i)]);
        }
        return 0;
    }
    CylinderFitContext& context;
};

}  // namespace

bool CylinderFitContext::SetBounds() {
    Vec3 lo{kFloatMax, kFloatMax, kFloatMax}, hi{-kFloatMax, -kFloatMax, -kFloatMax};
    for (const Vec3& p : positions) {
        lo = Vec3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Vec3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // A box from (0, 0, 0) to (3, 4, 0) has the diagonal 5, so l is 30: the axis point may lie 30
    // either way of (1.5, 2, 0) and the radius runs from 0 to 30. The tilts get one radian each
    // way. Seed points lie at most 3 * R0 from the centroid, well inside these limits.
    const double l = 6.0 * Len(Vec3::Sub(hi, lo));
    const Vec3 m = Vec3::Scale(Vec3::Add(lo, hi), 0.5);
    const double lows[6] = {m.x - l, m.y - l, m.z - l, -1, -1, 0};
    const double highs[6] = {m.x + l, m.y + l, m.z + l, 1, 1, l};
    for (int i = 0; i < 6; ++i) {
        lower[i] = lows[i];
        upper[i] = highs[i];
    }
    // Coincident members leave nothing to search in.
    return l > 0.0 && std::isfinite(l);
}

void CylinderFitContext::MakeSeeds(ParallelServer* server) {
    seeds.assign(size_t(kCylinderDirections * kCylinderSeedsPerDirection), CylinderSeed{});
    CylinderSeedTask task(*this);
    Dispatch(server, task, kCylinderDirections, 16);
}

// Fills the ten slots from k * K on, which belong to direction k alone. The slots differ in the
// axis point and share the direction and the radius.
void CylinderFitContext::SeedDirection(int k) {
    constexpr int N = kCylinderDirections, K = kCylinderSeedsPerDirection;
    Vec3 c;
    for (const Vec3& p : positions) c.AddIn(p);
    c = Vec3::Scale(c, 1.0 / double(positions.size()));
    // z falls from 1 at k = 0 to 0 at k = 99. Half the sphere is enough, since opposite directions
    // describe the same axis.
    const double z = 1.0 - 2.0 * k / (2.0 * N - 2.0), rho = std::sqrt(1.0 - z * z);
    const double phi = (3.0 - std::sqrt(5.0)) * kPi * k;
    const Vec3 d{rho * std::cos(phi), rho * std::sin(phi), z};
    // u and w span the plane across the direction, with u also square to the first position's
    // offset from the centroid.
    const Vec3 u = Unit(Cross(d, Vec3::Sub(positions[0], c))), w = Cross(u, d);
    double ulo = 1e30, uhi = -1e30, wlo = 1e30, whi = -1e30;
    for (const Vec3& p : positions) {
        const Vec3 q = Vec3::Sub(p, c);
        ulo = std::min(ulo, Dot(q, u));
        uhi = std::max(uhi, Dot(q, u));
        wlo = std::min(wlo, Dot(q, w));
        whi = std::max(whi, Dot(q, w));
    }
    // Half the diagonal of the positions' extents across the direction: extents of 6 and 8 give a
    // radius of 5.
    const double R0 = 0.5 * std::sqrt((uhi - ulo) * (uhi - ulo) + (whi - wlo) * (whi - wlo));
    for (int i = 0; i < K; ++i) {
        Vec3 point = c;
        // Seed 0 puts the axis through the centroid. The other nine stand 40 degrees apart on a
        // circle of three radii around it, so that shallow arcs, whose axis lies far outside the
        // positions, also get a near start.
        if (i > 0) {
            const double theta = 2.0 * kPi * (i - 1) / (K - 1);
            point = Vec3::Add(
                c, Vec3::Scale(Vec3::Add(Vec3::Scale(w, std::cos(theta)), Vec3::Scale(u, std::sin(theta))), 3.0 * R0));
        }
        CylinderSeed& s = seeds[size_t(k * K + i)];
        const double v[9] = {point.x, point.y, point.z, d.x, d.y, d.z, R0, 0, 0};
        for (int j = 0; j < 9; ++j) s.v[j] = v[j];
    }
}

void SphereSpiralDirections(int n, std::vector<Vec3>& out) {
    out.assign(size_t(std::max(n, 0)), Vec3{});
    // A single direction is set apart because the spiral's step divides by n - 1. With n = 3 the
    // loop gives z = 1, 0 and -1.
    if (n == 1) out[0] = Vec3{0.0, 0.0, 1.0};
    for (int i = 0; n > 1 && i < n; ++i) {
        const double z = 1.0 - 2.0 * i / (n - 1), rho = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double phi = 2.399963229728653 * i;
        out[size_t(i)] = Vec3{rho * std::cos(phi), rho * std::sin(phi), z};
    }
}

void CylinderFitContext::Offer(int i, double score, const CylinderSeed& result) {
    std::lock_guard<std::mutex> hold(lock);
    // Written as a negation so that a NaN is turned away too. bestScore starts at
    // kNoCylinderScore, so a result with that score is not kept either.
    if (!(score < bestScore)) return;
    bestScore = score;
    bestIndex = i;
    best = result;
}

CylSearcher::CylSearcher(const CylinderFitContext& context) : context_(context), positions_(context.positions) {
    // Six variables: the axis point in x[0] to x[2], the tilts in x[3] and x[4], the radius in
    // x[5].
    Setup(6);
}

void CylSearcher::SetAxis(const Vec3& d0) {
    d0_ = d0;
    // The kept axis belongs to the previous direction. Tilts that happen to match, such as the two
    // zeros at a search's start, would otherwise bring it back.
    haveAxis_ = false;
    const double ax = std::abs(d0.x), ay = std::abs(d0.y), az = std::abs(d0.z);
    // The direction's largest component picks the rotation in Axis, which then tilts about the
    // other two coordinate axes. Both tilts thus swing the axis; one about its own direction would
    // change nothing. (0.1, 0.9, 0.4) gives 1, and ties go to the earlier component.
    e_ = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
}

double CylSearcher::Search(CylinderSeed& seed) {
    for (int j = 0; j < 3; ++j) x[j] = seed.v[j];
    x[3] = x[4] = 0.0;
    x[5] = seed.v[6];
    SetAxis(Vec3{seed.v[3], seed.v[4], seed.v[5]});
    if (!Minimize()) return -1.0;
    // Writing the result turns v[3] to v[5] from a direction into the frame's angles, so a refined
    // seed must not be searched again.
    return Score(&seed);
}

// The tilted axis depends on the tilts alone; the differences of the gradient and many trial
// points keep them, so the axis of the last call is kept by their exact bits.
Vec3 CylSearcher::Axis() {
    if (std::memcmp(&x[3], tilts_, sizeof tilts_) == 0 && haveAxis_) return axis_;
    const double ca = std::cos(x[3]), sa = std::sin(x[3]), cb = std::cos(x[4]), sb = std::sin(x[4]);
    Xform34 T;
    if (e_ == 0) {
        T.SetRow(0, cb * ca, sb * ca, -sa);
        T.SetRow(1, -sb, cb, 0);
        T.SetRow(2, cb * sa, sb * sa, ca);
    } else if (e_ == 1) {
        T.SetRow(0, cb, sb, 0);
        T.SetRow(1, -sb * ca, cb * ca, sa);
        T.SetRow(2, sb * sa, -sa * cb, ca);
    } else {
        T.SetRow(0, cb, 0, -sb);
        T.SetRow(1, sb * sa, ca, cb * sa);
        T.SetRow(2, sb * ca, -sa, cb * ca);
    }
    std::memcpy(tilts_, &x[3], sizeof tilts_);
    haveAxis_ = true;
    return axis_ = T.MapDir(d0_);
}

double CylSearcher::Score(CylinderSeed* result) {
    const Vec3 A = Axis(), q{x[0], x[1], x[2]};
    const double r = x[5];
    const Vec3 P0 = positions_.empty() ? Vec3{} : positions_[0];
    const Vec3 across = Cross(A, Vec3::Sub(q, P0));
    // An axis through the reference has no frame: the worst score.
    if (!(Dot(across, across) > 0.0)) return kNoCylinderScore;
    // xa points from the first position squarely towards the axis, the same frame that
    // SetZeroReference builds in the cylinder trace.
    const Vec3 y = Unit(across), xa = Cross(y, A);
    if (result) {
        Xform34 R;
        R.SetRow(0, xa);
        R.SetRow(1, y);
        R.SetRow(2, A);
        Vec3 angles;
        AnglesFromPose(angles, R);
        const double v[9] = {q.x, q.y, q.z, angles.x, angles.y, angles.z, r, 0, 0};
        for (int j = 0; j < 9; ++j) result->v[j] = v[j];
    }
    // The radial terms do not change when the axis point slides along the axis; this one pins it
    // at the height of the first position. An offset of 2 along the axis adds 4 to the score.
    const double axial = Dot(Vec3::Sub(P0, q), A);
    double score = axial * axial;
    for (const Vec3& p : positions_) {
        const Vec3 d = Vec3::Sub(p, q);
        const double lx = Dot(d, xa), ly = Dot(d, y);
        const double rho = std::sqrt(lx * lx + ly * ly) - r;
        score += rho * rho;
    }
    return score;
}

int CylinderFitPositions(const std::vector<Vec3>& positions, CylinderSeed& out, ParallelServer* server) {
    if (positions.empty()) return 0;
    CylinderFitContext context;
    context.positions = positions;
    if (!context.SetBounds()) return 0;
    context.MakeSeeds(server);
    if (context.seeds.empty()) return 0;
    CylinderFitTask task(context);
    Dispatch(server, task, int(context.seeds.size()), 1);
    // If no search beat the starting score, best is still the empty record, so out is left alone.
    if (!(context.bestScore < kNoCylinderScore)) return 0;
    out = context.best;
    return 1;
}

int CylinderFit(CnsTrace& trace, ParallelServer* server) {
    std::vector<Vec3> positions;
    for (const CrankTracker* t : trace.trackers)
        if (Usable(t)) positions.push_back(PosOf(*t));
    CylinderSeed best;
    if (!CylinderFitPositions(positions, best, server)) return 0;
    trace.shape[0] = Vec3{best.v[0], best.v[1], best.v[2]};
    trace.shape[1] = Vec3{best.v[3], best.v[4], best.v[5]};
    trace.shape[2] = Vec3{best.v[6], 0.0, 0.0};
    return 1;
}
