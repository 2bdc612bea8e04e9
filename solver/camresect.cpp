/*
 * Finds where a camera stood and how it was turned in one frame, and its focal if asked, from
 * three or more points with known 3D positions. ResectFrame gathers the frame's points into a
 * Sanctuary, runs Solve and writes the pose back only on success. Solve normalises the points,
 * moves three well-spread ones to slots 0 to 2, and runs a Newton search on those three from many
 * trial centres and focals. The poses found are then polished on the whole point set and the one
 * with the lowest error wins. The steps share the points, focals, candidates and solutions
 * members, so their order in Solve matters.
 */
#include "solver/camresect.h"

#include <algorithm>
#include <cmath>

#include "base/parallel/parallelserver.h"
#include "solver/resection.h"

namespace {

void Unit3(double* v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is rather than divided into NaNs.
    if (n > 0.0)
        for (int k = 0; k < 3; ++k) v[k] /= n;
}

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Det3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Inverse of a row-major 3 x 3; false when singular.
bool Inverse3(const double* m, double* out) {
    const double d = Det3(m);
    // Only an exactly zero or non-finite determinant is refused; a nearly singular matrix still
    // gets an inverse, with large entries.
    if (d == 0.0 || !std::isfinite(d)) return false;
    const double i = 1.0 / d;
    // The entries of m are still read after the first writes, so out must not overlap m.
    out[0] = (m[4] * m[8] - m[5] * m[7]) * i;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * i;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * i;
    out[3] = (m[5] * m[6] - m[3] * m[8]) * i;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * i;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * i;
    out[6] = (m[3] * m[7] - m[4] * m[6]) * i;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * i;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * i;
    return true;
}

// Items per work unit, rounded up so that each worker gets about four units: 100 items on 8
// workers give (100 + 31) / 32 = 4. The floor of 1 covers a count of zero.
int Quantum(int count, int workers) { return std::max(1, (count + 4 * workers - 1) / (4 * workers)); }

// Runs EvaluateCentre over a range of candidates. The Sanctuary is only read, and each worker
// appends to its own list, so no lock is needed; EvaluateCandidates merges the lists after the
// run.
class EvalSanctuaryTask : public ParallelTask {
public:
    EvalSanctuaryTask(const Sanctuary& s, int workers) : s_(s), lists(std::max(workers, 1)) {}
    int Run(int first, int count, int worker) override {
        for (int i = first; i < first + count; ++i) s_.EvaluateCentre(s_.candidates[i], lists[worker]);
        return 0;
    }

private:
    const Sanctuary& s_;

public:
    std::vector<std::vector<SanctuaryPose>> lists;
};

// Polishes solutions in place. Each index touches only its own element, so ranges can run side by
// side as long as the solutions vector is not resized meanwhile.
class PolishSacredTask : public ParallelTask {
public:
    explicit PolishSacredTask(Sanctuary& s) : s_(s) {}
    int Run(int first, int count, int) override {
        for (int i = first; i < first + count; ++i) s_.Polish(s_.solutions[i], false);
        return 0;
    }

private:
    Sanctuary& s_;
};

}  // namespace

// Must run before each Solve, because Normalise changes the copied points in place. A second Solve
// on the same points would replace centre3 and scale with those of the already normalised cloud,
// and the way back to world units would be lost.
void Sanctuary::Gather(int object, int frame) {
    CrankObj& o = *problem->objects[object];
    const CrankLens& lens = *o.lens;
    aspect = lens.aspect;
    invAspect = 1.0 / aspect;
    const double f = focalFree ? 1.0 : lens.sclrat[frame] * lens.gscl;
    points.clear();
    for (const FramePoint& p : GatherFramePoints(*problem, object, frame, f)) {
        if (p.far) continue;
        SanctuaryPoint s;
        s.x = p.u;
        // Dividing y by the aspect puts both image axes in the same unit, so one focal serves for
        // both.
        s.y = p.v * invAspect;
        std::copy(p.X, p.X + 3, s.X);
        s.w = p.w;
        points.push_back(s);
    }
    focals.clear();
    boundaryFocal.clear();
    // A known focal makes a list of one that is never a boundary. Otherwise the list stays empty,
    // which tells Solve to build the sweep.
    if (!focalFree) {
        focals.push_back(f);
        boundaryFocal.push_back(0);
    }
}

// Spreads 32 fields of view evenly from 10 to 90 degrees, so the focals fall from about 11.4 to
// 1.0. The two ends are flagged because a best fit there may mean that the true minimum lies
// outside the sweep; PickBest rejects them.
void Sanctuary::MakeFocalSweep() {
    focals.clear();
    boundaryFocal.clear();
    for (int i = 0; i < 32; ++i) {
        const double fov = 0.17453292519943295 + i * 0.04504075489017625;
        focals.push_back(1.0 / std::tan(fov / 2.0));
        boundaryFocal.push_back(i == 0 || i == 31 ? 1 : 0);
    }
}

// Moves the 3D points to their centroid and scales the farthest one to distance 1, which the fixed
// radius and tolerances further on rely on. The image points are not moved; only their centroid is
// stored. Needs at least one point, which Solve ensures.
void Sanctuary::Normalise() {
    const int n = int(points.size());
    centre2[0] = centre2[1] = 0.0;
    centre3[0] = centre3[1] = centre3[2] = 0.0;
    for (const SanctuaryPoint& p : points) {
        centre2[0] += p.x;
        centre2[1] += p.y;
        for (int k = 0; k < 3; ++k) centre3[k] += p.X[k];
    }
    for (double& v : centre2) v /= n;
    for (double& v : centre3) v /= n;
    scale = 0.0;
    for (SanctuaryPoint& p : points) {
        for (int k = 0; k < 3; ++k) p.X[k] -= centre3[k];
        scale = std::max(scale, std::sqrt(Dot3(p.X, p.X)));
    }
    if (scale > 0.0)
        for (SanctuaryPoint& p : points)
            for (double& v : p.X) v /= scale;
}

void Sanctuary::MovePoint(int from, int to) {
    if (from != to) std::swap(points[from], points[to]);
}

int Sanctuary::PickFirst() {
    int best = -1;
    // Starting below zero lets a point at distance 0 be picked; -1 comes back only when there are
    // no points or no distance compares, as with NaN.
    double bd = -1.0;
    for (int i = 0; i < int(points.size()); ++i) {
        const double dx = points[i].x - centre2[0], dy = points[i].y - centre2[1], d = dx * dx + dy * dy;
        if (d > bd) {
            bd = d;
            best = i;
        }
    }
    return best;
}

int Sanctuary::PickSecond() {
    // Looks from point 0 through the image centroid, turned by 60 degrees, and takes the point
    // farthest that way, so the first two points tend towards corners of a wide triangle. Point 0
    // must already be in place.
    const double d = std::atan2(centre2[1] - points[0].y, centre2[0] - points[0].x) + M_PI / 3.0;
    const double cx = std::cos(d), cy = std::sin(d);
    int best = -1;
    double bd = 0.0;
    for (int i = 1; i < int(points.size()); ++i) {
        const double v = (points[i].x - centre2[0]) * cx + (points[i].y - centre2[1]) * cy;
        // The first point is taken whatever its value, since the projections can all be negative.
        if (best < 0 || v > bd) {
            bd = v;
            best = i;
        }
    }
    return best;
}

int Sanctuary::PickThird() {
    const double lx = centre2[0] - points[0].x, ly = centre2[1] - points[0].y;
    int best = -1;
    double bd = -1.0;
    for (int i = 2; i < int(points.size()); ++i) {
        // The cross product grows with the distance from the line through point 0 and the
        // centroid. Its length factor is the same for each point, so it need not be divided out.
        const double v = std::fabs((points[i].x - points[0].x) * ly - (points[i].y - points[0].y) * lx);
        if (v > bd) {
            bd = v;
            best = i;
        }
    }
    return best;
}

// Counts the points more than 0.002 from the plane of points 0 to 2. The unit is the normalised
// one: in a cloud of radius 50, the limit is 0.1. MakeCentreCandidates uses only whether the count
// is zero.
void Sanctuary::CountOffPlane() {
    offPlane = 0;
    if (points.size() < 4) return;
    const double* p0 = points[0].X;
    double a[3], b[3], n[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = points[1].X[k] - p0[k];
        b[k] = points[2].X[k] - p0[k];
    }
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    const double nn = std::sqrt(Dot3(n, n));
    for (size_t i = 3; i < points.size(); ++i) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = points[i].X[k] - p0[k];
        // Points that do not fix a plane count every other point as off it.
        const double dist = nn > 0.0 ? std::fabs(Dot3(d, n)) / nn : std::sqrt(Dot3(d, d));
        if (dist > 0.002) ++offPlane;
    }
}

// Places trial centres along a spiral from the equator to the pole of a sphere of radius 6, six
// times the cloud's own radius. With points off the plane, the opposite centre is added too, which
// covers the other half.
void Sanctuary::MakeCentreCandidates() {
    candidates.clear();
    double e = 0.0, a = 0.0;
    while (e < M_PI / 2.0) {
        SanctuaryPose p;
        p.C[0] = 6.0 * std::cos(e) * std::cos(a);
        p.C[1] = 6.0 * std::cos(e) * std::sin(a);
        p.C[2] = 6.0 * std::sin(e);
        p.candidate = int(candidates.size());
        candidates.push_back(p);
        if (offPlane > 0) {
            SanctuaryPose m = p;
            for (double& v : m.C) v = -v;
            m.candidate = int(candidates.size());
            candidates.push_back(m);
        }
        // Dividing by cos(e) keeps the spacing near 15 degrees of arc: the azimuth step is 15
        // degrees at the equator and 30 at 60 degrees up. The climb is 1/24 of the turn, so one
        // full turn rises 15 degrees.
        const double k = 24.0 * std::cos(e);
        e += (M_PI / 12.0) / k;
        a += 2.0 * M_PI / k;
    }
}

// Newton search for the centre from which points 0 to 2 are seen under the same angles as their
// image rays. On convergence pose.C is replaced, even if the rotation is then refused; without
// convergence it keeps its old value.
bool Sanctuary::SolveFromCentre(SanctuaryPose& pose) const {
    const double f = pose.focal;
    double r[3][3], X[3][3];
    for (int i = 0; i < 3; ++i) {
        r[i][0] = points[i].x / f;
        // The camera looks down -z and image y runs opposite to camera y, hence the minus signs.
        // Error and GaussNewtonStep project with the same convention.
        r[i][1] = -points[i].y / f;
        r[i][2] = -1.0;
        Unit3(r[i]);
        std::copy(points[i].X, points[i].X + 3, X[i]);
    }
    const int pr[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double target[3];
    for (int e = 0; e < 3; ++e) target[e] = Dot3(r[pr[e][0]], r[pr[e][1]]);
    double C[3] = {pose.C[0], pose.C[1], pose.C[2]};
    double u[3][3], dist[3];
    auto directions = [&] {
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) u[i][k] = X[i][k] - C[k];
            dist[i] = std::sqrt(Dot3(u[i], u[i]));
            // Written as a negation so that a NaN distance stops the search as well as a zero one.
            if (!(dist[i] > 0.0)) return false;
            for (int k = 0; k < 3; ++k) u[i][k] /= dist[i];
        }
        return true;
    };
    int converged = -1;
    for (int it = 0; it < 16; ++it) {
        if (!directions()) break;
        double J[9], g[3];
        for (int e = 0; e < 3; ++e) {
            const int i = pr[e][0], j = pr[e][1];
            const double cij = Dot3(u[i], u[j]);
            g[e] = target[e] - cij;
            // Derivative of the cosine between two directions by the centre: moving C turns both
            // directions, each by an amount that falls with its distance.
            for (int k = 0; k < 3; ++k)
                J[3 * e + k] = -(u[j][k] - cij * u[i][k]) / dist[i] - (u[i][k] - cij * u[j][k]) / dist[j];
        }
        // Cramer's rule on J step = g.
        const double det = Det3(J);
        if (det == 0.0 || !std::isfinite(det)) break;
        double step[3];
        for (int c = 0; c < 3; ++c) {
            double M[9];
            std::copy(J, J + 9, M);
            for (int row = 0; row < 3; ++row) M[3 * row + c] = g[row];
            step[c] = Det3(M) / det;
        }
        for (int k = 0; k < 3; ++k) C[k] += step[k];
        if (!std::isfinite(C[0] + C[1] + C[2])) break;
        if (std::sqrt(Dot3(step, step)) < 1e-9) {
            converged = it;
            break;
        }
    }
    if (converged < 0) {
        pose.iterations = -1;
        return false;
    }
    std::copy(C, C + 3, pose.C);
    pose.iterations = converged;
    // The directions still belong to the centre before the last step, so they are taken again
    // before the rotation is built.
    if (!directions()) return false;
    // R U = Rr with the unit directions and rays as columns.
    double U[9], Ui[9];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) U[3 * k + i] = u[i][k];
    if (!Inverse3(U, Ui)) return false;
    double R[9];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) R[3 * a + b] = r[0][a] * Ui[b] + r[1][a] * Ui[3 + b] + r[2][a] * Ui[6 + b];
    // Equal angles also fit a mirrored set of directions; that gives a determinant of -1, which is
    // no rotation.
    if (!(Det3(R) > 0.0)) return false;
    std::copy(R, R + 9, pose.R);
    pose.votes = 1;
    return true;
}

// Treats poses as one when their focals differ by at most 0.001 and their centres by at most 1e-7,
// the root of 1e-14. The first keeps its candidate number and boundary flag. Returns true when
// merged.
bool Sanctuary::AddSolution(std::vector<SanctuaryPose>& list, const SanctuaryPose& pose) {
    for (SanctuaryPose& p : list) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) d2 += (p.C[k] - pose.C[k]) * (p.C[k] - pose.C[k]);
        if (std::fabs(p.focal - pose.focal) <= 0.001 && d2 <= 1e-14) {
            ++p.votes;
            return true;
        }
    }
    list.push_back(pose);
    return false;
}

void Sanctuary::EvaluateCentre(const SanctuaryPose& candidate, std::vector<SanctuaryPose>& list) const {
    SanctuaryPose work = candidate;
    for (size_t i = 0; i < focals.size(); ++i) {
        work.focal = focals[i];
        work.boundary = boundaryFocal[i];
        // The centre found for one focal stays in work and starts the search for the next. A
        // search whose very first step is already below 1e-9 has iterations 0 and is not listed.
        if (SolveFromCentre(work) && work.iterations >= 1) AddSolution(list, work);
    }
}

void Sanctuary::EvaluateCandidates() {
    solutions.clear();
    const int count = int(candidates.size());
    if (workers > 0 && control) {
        EvalSanctuaryTask task(*this, workers);
        control->RunTask(task, 0, count, Quantum(count, workers));
        for (auto& l : task.lists)
            for (const SanctuaryPose& p : l) AddSolution(solutions, p);
    } else {
        for (const SanctuaryPose& c : candidates) EvaluateCentre(c, solutions);
    }
}

// Weighted root mean square image distance. The weights are squared to match the residuals in
// GaussNewtonStep, which are multiplied by w before squaring. Returns 0 when all weights are zero.
double Sanctuary::Error(const SanctuaryPose& pose) const {
    double num = 0.0, den = 0.0;
    for (const SanctuaryPoint& p : points) {
        double d[3], P[3];
        for (int k = 0; k < 3; ++k) d[k] = p.X[k] - pose.C[k];
        for (int i = 0; i < 3; ++i) P[i] = Dot3(pose.R + 3 * i, d);
        const double x = pose.focal * P[0] / -P[2], y = pose.focal * P[1] / P[2];
        const double w2 = p.w * p.w;
        num += w2 * ((p.x - x) * (p.x - x) + (p.y - y) * (p.y - y));
        den += w2;
    }
    return den > 0.0 ? std::sqrt(num / den) : 0.0;
}

// One least-squares step scaled by s, over three angles, the centre and, if free, the focal. True
// means stop: too few equations, a failed solve, or a step below 1e-6, which has already been
// applied.
bool Sanctuary::GaussNewtonStep(double s, SanctuaryPose& pose, bool free) const {
    const int nv = free ? 7 : 6;
    const int m = 2 * int(points.size());
    // Each point gives two equations, so three points are enough for the six pose unknowns but not
    // for seven; the focal then stays at its sweep value.
    if (m < nv) return true;
    DMatrix J, r, x;
    J.Alloc(m, nv);
    J.Zero();
    r.Alloc(m, 1);
    x.Alloc(nv, 1);
    const double f = pose.focal;
    for (size_t i = 0; i < points.size(); ++i) {
        const SanctuaryPoint& p = points[i];
        double d[3], P[3];
        for (int k = 0; k < 3; ++k) d[k] = p.X[k] - pose.C[k];
        for (int a = 0; a < 3; ++a) P[a] = Dot3(pose.R + 3 * a, d);
        const double z = P[2];
        // Projection derivatives by the camera point.
        const double gx[3] = {f / -z, 0.0, f * P[0] / (z * z)};
        const double gy[3] = {0.0, f / z, -f * P[1] / (z * z)};
        // Small rotation: dP / d angle k = e_k x P; the centre: dP / dC = -R.
        const double dPa[3][3] = {{0.0, P[2], -P[1]}, {-P[2], 0.0, P[0]}, {P[1], -P[0], 0.0}};
        double* jx = J.ElemPtr(int(2 * i), 0);
        double* jy = J.ElemPtr(int(2 * i + 1), 0);
        for (int k = 0; k < 3; ++k) {
            jx[k] = p.w * (gx[0] * dPa[0][k] + gx[1] * dPa[1][k] + gx[2] * dPa[2][k]);
            jy[k] = p.w * (gy[0] * dPa[0][k] + gy[1] * dPa[1][k] + gy[2] * dPa[2][k]);
            jx[3 + k] = -p.w * (gx[0] * pose.R[k] + gx[1] * pose.R[3 + k] + gx[2] * pose.R[6 + k]);
            jy[3 + k] = -p.w * (gy[0] * pose.R[k] + gy[1] * pose.R[3 + k] + gy[2] * pose.R[6 + k]);
        }
        if (free) {
            jx[6] = p.w * P[0] / -z;
            jy[6] = p.w * P[1] / z;
        }
        r.data[2 * i] = p.w * (p.x - f * P[0] / -z);
        r.data[2 * i + 1] = p.w * (p.y - f * P[1] / z);
    }
    if (J.SolveSVD(x, r, -1e-6) < 0 || !x.AllFinite()) return true;
    x.Scale(s);
    for (int k = 0; k < 3; ++k) pose.C[k] += x.data[3 + k];
    DMat31 ang;
    DMat33 Q, Rold, Rnew;
    std::copy(x.data, x.data + 3, ang.data);
    Q.SetRotationXYZ(ang);
    Rold.CopyData(pose.R);
    // The small rotation goes on the left because the angle derivatives were taken on camera-space
    // points. Multiplying by a true rotation, rather than adding to R, keeps R a rotation.
    Rnew.SetProduct(Q, Rold);
    std::copy(Rnew.data, Rnew.data + 9, pose.R);
    if (free) pose.focal += x.data[6];
    return x.MaxAbs() < 1e-6;
}

bool Sanctuary::Polish(SanctuaryPose& pose, bool free) const {
    double e = Error(pose), s = 1.0;
    for (int it = 0; it < 1000; ++it) {
        const SanctuaryPose before = pose;
        if (GaussNewtonStep(s, pose, free)) break;
        const double e2 = Error(pose);
        // A larger or NaN error undoes the step and shortens the next one. Starting from s = 1,
        // the tenth failure in a row brings s below 1e-5 and ends the loop.
        if (!(e2 <= e)) {
            pose = before;
            s *= 0.3;
            if (s < 1e-5) break;
        } else {
            s = std::min(1.0, 2.0 * s);
            // The zero test comes first and so guards the division. Slow progress ends the loop
            // only from the 21st pass on.
            if (e == 0.0 || (it > 19 && (e - e2) / e < 1e-8)) {
                e = e2;
                break;
            }
            e = e2;
        }
    }
    // Computed again because the loop can end on a step whose error was not yet measured.
    pose.error = Error(pose);
    return std::isfinite(pose.error);
}

void Sanctuary::PolishAll() {
    const int count = int(solutions.size());
    if (workers > 0 && control && count > 0) {
        PolishSacredTask task(*this);
        control->RunTask(task, 0, count, Quantum(count, workers));
    } else {
        for (SanctuaryPose& p : solutions) Polish(p, false);
    }
}

// Sorting groups the solutions by candidate, so each run holds one trial centre at its different
// focals. Returns the index of the winner, or -1.
int Sanctuary::PickBest() {
    std::stable_sort(solutions.begin(), solutions.end(), [](const SanctuaryPose& a, const SanctuaryPose& b) {
        if (a.candidate != b.candidate) return a.candidate < b.candidate;
        return a.focal > b.focal;
    });
    int winner = -1;
    double best = 0.0;
    for (size_t i = 0; i < solutions.size();) {
        size_t j = i, runMin = i;
        for (; j < solutions.size() && solutions[j].candidate == solutions[i].candidate; ++j)
            if (solutions[j].error < solutions[runMin].error) runMin = j;
        const SanctuaryPose& m = solutions[runMin];
        // If a candidate's lowest error lies at an end of the sweep, the whole candidate is
        // dropped, even if an inner focal came close: 0.5 at the end and 0.7 inside gives no
        // entry. On equal errors the earlier candidate stays.
        if (!m.boundary && std::isfinite(m.error) && (winner < 0 || m.error < best)) {
            winner = int(runMin);
            best = m.error;
        }
        i = j;
    }
    return winner;
}

bool Sanctuary::Solve() {
    if (points.size() <= 2) return false;
    if (focals.empty()) MakeFocalSweep();
    Normalise();
    const int first = PickFirst();
    if (first < 0) return false;
    MovePoint(first, 0);
    MovePoint(PickSecond(), 1);
    MovePoint(PickThird(), 2);
    const double ax = points[1].x - points[0].x, ay = points[1].y - points[0].y;
    const double bx = points[2].x - points[1].x, by = points[2].y - points[1].y;
    const double turn = ax * by - ay * bx;
    // Three image points on one line cannot fix the pose. Otherwise points 1 and 2 are swapped
    // when needed, so that the turn is positive: (0,0), (1,0), (0,1) gives 1 and is kept.
    if (turn == 0.0) return false;
    if (turn < 0.0) MovePoint(2, 1);
    CountOffPlane();
    MakeCentreCandidates();
    workers = control ? control->Workers() : 0;
    EvaluateCandidates();
    PolishAll();
    const int best = PickBest();
    if (best < 0) {
        result = SanctuaryPose();
        return false;
    }
    result = solutions[best];
    // The focal is freed only for the winner; until here each solution kept its sweep focal, which
    // the boundary test needs.
    if (focalFree) Polish(result, true);
    return true;
}

// On false the stored pose and focal are unchanged. The frame number is not checked here, so the
// caller must pass a valid one.
bool ResectFrame(SolveProblem& problem, const RunControl& control, int object, int frame, bool solveFocal) {
    if (object < 0 || object >= problem.nobject() || !problem.objects[object]) return false;
    CrankObj& o = *problem.objects[object];
    Sanctuary s(&problem, solveFocal, &control);
    s.Gather(object, frame);
    if (s.points.size() < 3 || !s.Solve()) return false;
    // Undoes Normalise: with centre3 at 10, scale 2 and a solved coordinate of 6, the result is
    // 22. The rotation needs no change, since a shift and an even scale keep all angles.
    for (int k = 0; k < 3; ++k) o.Pc[frame].data[k] = s.centre3[k] + s.scale * s.result.C[k];
    std::copy(s.result.R, s.result.R + 9, o.Rc[frame].data);
    // Inverts the product sclrat * gscl that Gather uses as the focal.
    if (solveFocal) o.lens->sclrat[frame] = s.result.focal / o.lens->gscl;
    return true;
}
