#include "solver/autocoord.h"

#include <algorithm>
#include <cmath>

#include "base/parallel/parallelserver.h"
#include "base/portablerand.h"
#include "base/xform34.h"
#include "numerics/dmatrix.h"
#include "platform/uihost.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "settings/log.h"

namespace {

constexpr const char* kCaption = "Quarvelin: Automatic coordinate-system assignment";
constexpr unsigned kErrorIcon = 0x10;
constexpr int kDisabled = 7, kTripod = 2, kRefineTripod = 3;
constexpr int kAllAxes = 7;
constexpr double kPi = 3.14159265358979323846;

int Fail(UIHost* window, const char* text) {
    if (window) window->MessageBox(text, kCaption, MB_OK | kErrorIcon);
    return 0;
}

Vec3 Pos(const AutoCoordPoint& p) { return {p.x, p.y, p.z}; }

Vec3 UnitOrRaw(const Vec3& v) {
    const double len = v.Length();
    return len > 0.0 ? v * (1.0 / len) : v;
}

bool Usable(Phase& ph, int t) { return ph.GetSolveStatus(t) == 1 && !ph.GetSolvedFar(t); }

Vec3 Solved(Phase& ph, int t) {
    Vec3 p;
    return ph.GetSolvedPos(p, t);
}

class PlaneTrialTask : public ParallelTask {
public:
    PlaneTrialTask(AutoCoordState& s, int workers)
        : s_(s), a_(size_t(workers)), b_(size_t(workers)), x_(size_t(workers)) {}
    int Run(int first, int count, int worker) override {
        for (int t = first; t < first + count; ++t) Evaluate(s_.trials[size_t(t)], worker);
        return 0;
    }

private:
    void Evaluate(PlaneTrial& tr, int w) {
        const int n = s_.candidates;
        if (n < 3) return;
        const Vec3 pi = Pos(s_.points[size_t(tr.i)]);
        Vec3 nrm = Vec3::Cross(Pos(s_.points[size_t(tr.j)]) - pi, Pos(s_.points[size_t(tr.k)]) - pi);
        const double len = nrm.Length();
        if (len == 0.0) return;
        nrm = nrm * (1.0 / len);
        const double d = Vec3::Dot(nrm, pi);
        DMatrix& A = a_[size_t(w)];
        DMatrix& b = b_[size_t(w)];
        DMatrix& x = x_[size_t(w)];
        A.Reshape(n + 1, 4);
        b.Reshape(n + 1, 1);
        A.Zero();
        b.Zero();
        int rows = 0;
        for (int q = 0; q < n; ++q) {
            const Vec3 p = Pos(s_.points[size_t(q)]);
            if (std::fabs(Vec3::Dot(nrm, p) - d) > s_.tolerance) continue;
            double* r = A.data + 4 * rows;
            r[0] = p.x, r[1] = p.y, r[2] = p.z, r[3] = -1.0;
            ++rows;
        }
        if (rows < 3) {
            tr.inliers = rows;
            tr.n[0] = nrm.x, tr.n[1] = nrm.y, tr.n[2] = nrm.z;
            tr.d = d;
            tr.rms = 1e10;
            tr.score = 0.0;
            return;
        }
        const double ax = std::fabs(nrm.x), ay = std::fabs(nrm.y), az = std::fabs(nrm.z);
        const int col = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
        A.data[4 * rows + col] = 1.0;
        b.data[rows] = 1.0;
        A.SetShape(rows + 1, 4);
        b.SetShape(rows + 1, 1);
        x.Reshape(4, 1);
        x.SetShape(4, 1);
        if (A.SolveSVD(x, b, 1e-6) < 0) return;
        const Vec3 abc{x.data[0], x.data[1], x.data[2]};
        const double l = abc.Length();
        if (!(l > 0.0)) return;
        const Vec3 n2 = abc * (1.0 / l);
        const double d2 = x.data[3] / l;
        int inl = 0, below = 0;
        double sum = 0.0;
        for (int q = 0; q < n; ++q) {
            const double r = Vec3::Dot(n2, Pos(s_.points[size_t(q)])) - d2;
            if (std::fabs(r) <= s_.tolerance) {
                ++inl;
                sum += r * r;
            } else if (r < 0.0) {
                ++below;
            }
        }
        const int side = below <= n / 2 ? below : n - below;
        tr.inliers = inl;
        tr.n[0] = n2.x, tr.n[1] = n2.y, tr.n[2] = n2.z;
        tr.d = d2;
        tr.rms = inl >= 4 ? std::sqrt(sum / (inl - 3)) : 0.0;
        tr.score = inl - std::min(inl * s_.sideWeight, double(side));
    }

    AutoCoordState& s_;
    std::vector<DMatrix> a_, b_, x_;
};

// Pairs of points at about the same height along a line of direction theta.
struct RowScorer {
    std::vector<double> h, qu, qv;  // sorted by height
    double band = 0.0, width = 0.0;
    double Score(double theta) const {
        const double c = std::cos(theta), s = std::sin(theta);
        const size_t n = h.size();
        std::vector<double> l(n);
        for (size_t i = 0; i < n; ++i) l[i] = c * qv[i] - s * qu[i];
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n && h[j] - h[i] < band; ++j) {
                const double dl = std::fabs(l[j] - l[i]);
                if (dl >= width) continue;
                sum += 2.0 * std::cos((h[j] - h[i]) * kPi / (2.0 * band)) * std::cos(dl * kPi / (2.0 * width));
            }
        return sum;
    }
};

double Density(const std::vector<double>& s, double t, double x) {
    double sum = 0.0;
    for (auto it = std::upper_bound(s.begin(), s.end(), t - x); it != s.end() && *it - t < x; ++it)
        sum += std::cos(kPi / 2.0 * (*it - t) / x);
    return sum;
}

// The densest position along axis, in three ever finer stages.
double DensestPosition(const std::vector<Vec3>& pts, const Vec3& origin, const Vec3& axis, double x) {
    std::vector<double> s;
    s.reserve(pts.size());
    for (const Vec3& p : pts) s.push_back(Vec3::Dot(p - origin, axis));
    std::sort(s.begin(), s.end());
    double best = 0.0, bestScore = 0.0;
    auto consider = [&](double t) {
        const double v = Density(s, t, x);
        if (v > bestScore) bestScore = v, best = t;
    };
    for (double t : s) consider(t);
    double centre = best;
    best = 0.0, bestScore = 0.0;
    for (int k = -20; k <= 20; ++k) consider(centre + k * (x / 20.0));
    centre = best;
    best = 0.0, bestScore = 0.0;
    for (int k = -30; k <= 30; ++k) consider(centre + k * (x / 400.0));
    return best;
}

bool Finite(const Xform34& m) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(m.T[i])) return false;
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(m.R[i][j])) return false;
    }
    return true;
}

}  // namespace

int PlaneTrialCount(int n) {
    const long long t = (long long)n * (n - 1) * (n - 2);
    if (t <= 60) return int(std::max(0LL, t));
    return int(std::max((long long)n * (n - 2), 60LL));
}

double FoldAxisAngle(double a) {
    if (a > 90.0) a -= 180.0;
    if (a > 45.0)
        a -= 90.0;
    else if (a < -45.0)
        a += 90.0;
    return a;
}

EventProps AutoPlaceEventProps(const AutoCoordState& s) {
    EventProps p;
    p.AddInt("NTracker", s.trackerCount);
    p.AddInt("NUsable", s.totalPoints);
    p.AddInt("NLocks", s.inlierCount);
    return p;
}

int RunAutoCoordSystem(AutoCoordState& s, const ObjIndex& object, UIHost* window, int onlySelected) {
    Phase& ph = *s.phase;
    s.askedObject = object.row;
    s.onlySelected = onlySelected;
    ObjIndex cam = object;
    if (ph.HasStereoPartner(object)) ph.GetStereoDominant(cam, object);
    s.camera = cam.row;
    if (!ph.IsCamera(cam)) return Fail(window, "Only permitted for cameras");
    const int mode = ph.GetSolveMode(cam);
    if (mode == kDisabled) return Fail(window, "Not allowed, camera is disabled");
    if (mode == kTripod || mode == kRefineTripod) return Fail(window, "Does not make sense for tripod shots");

    const int count = ph.ObjectTrackerCount(cam);
    s.trackerCount = count;
    std::vector<int> trackers(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) ph.ObjectTracker(trackers[size_t(k)], cam, k);

    // Existing locks give way to the automatic ones; distance constraints stay.
    bool locked = false;
    for (int t : trackers) {
        int target = -1;
        ph.GetLockTarget(target, t);
        if (ph.GetLockAxes(t) != 0 || (target >= 0 && ph.GetLockDistance(t) == 0.0)) locked = true;
    }
    if (locked) {
        if (Loggia* log = GetLoggiaUnchecked()) log->Status("Existing constraints replaced by automatic ones");
        for (int t : trackers) {
            int target = -1;
            ph.GetLockTarget(target, t);
            if (ph.GetLockAxes(t) != 0) {
                ph.SetLockAxes(t, 0);
                if (target >= 0) ph.SetLockTarget(t, -1);
            } else if (target >= 0 && ph.GetLockDistance(t) == 0.0) {
                ph.SetLockTarget(t, -1);
            }
        }
    }

    std::vector<AutoCoordPoint> selected, rest;
    for (int t : trackers) {
        int target = -1;
        ph.GetLockTarget(target, t);
        const double lockDist = ph.GetLockDistance(t);
        if (ph.GetLockAxes(t) == 0 && target >= 0 && lockDist != 0.0) {
            if (Usable(ph, t) && Usable(ph, target)) {
                const double now = (Solved(ph, t) - Solved(ph, target)).Length();
                // Coincident pair: its ratio says nothing about the size.
                if (now > 0.0) {
                    s.distanceLogSum += std::log(lockDist / now);
                    ++s.distancePairs;
                }
            }
            continue;
        }
        if (!Usable(ph, t)) continue;
        const Vec3 p = Solved(ph, t);
        int partner = -1;
        ph.FindStereoPartnerTracker(partner, t);
        const bool sel = ph.IsTrackerSelected(t) || (partner >= 0 && ph.IsTrackerSelected(partner));
        (sel ? selected : rest).push_back({p.x, p.y, p.z, t});
    }
    s.points = selected;
    s.points.insert(s.points.end(), rest.begin(), rest.end());
    s.selectedCount = int(selected.size());
    s.totalPoints = int(s.points.size());
    s.candidates = onlySelected ? s.selectedCount : s.totalPoints;
    if (s.totalPoints < 6) return Fail(window, "No solved non-far trackers");

    // Tolerance from the spread of the points' directions seen from the camera.
    int shot = -1;
    ph.ObjectShot(shot, cam);
    Xform34 pose;
    ph.GetXformAt(cam, ph.GetShotStartFrame(shot), pose, nullptr);
    s.cameraPos = pose.Translation();
    const size_t total = s.points.size();
    std::vector<double> r(total);
    std::vector<Vec3> e(total), pts(total);
    Vec3 esum;
    for (size_t i = 0; i < total; ++i) {
        pts[i] = Pos(s.points[i]);
        const Vec3 d = pts[i] - s.cameraPos;
        r[i] = d.Length();
        e[i] = r[i] > 0.0 ? d * (1.0 / r[i]) : d;
        esum = esum + e[i];
    }
    std::vector<double> sortedR = r;
    std::sort(sortedR.begin(), sortedR.end());
    const double m = sortedR[total / 2];
    const double elen = esum.Length();
    const Vec3 ebar = elen > 0.0 ? esum * (1.0 / elen) : Vec3{};
    double spread = 0.0;
    for (size_t i = 0; i < total; ++i)
        if (r[i] != 0.0) spread = std::max(spread, (e[i] * m - ebar * m).Length());
    s.tolerance = 0.01 * spread;
    PortableRand& rand = AutoCoordRand();
    s.sideWeight = rand.NextDouble();

    const int n = s.candidates;
    const int trialCount = PlaneTrialCount(n);
    s.trials.assign(size_t(trialCount), PlaneTrial{});
    for (PlaneTrial& tr : s.trials) {
        for (;;) {
            const int i = int(rand.NextDouble() * n), j = int(rand.NextDouble() * n), k = int(rand.NextDouble() * n);
            if (i < j && j < k) {
                tr.i = i, tr.j = j, tr.k = k;
                break;
            }
        }
    }
    const int workers = s.server ? s.server->Workers() : ParallelServer::WorkerCount();
    PlaneTrialTask task(s, std::max(workers, 1));
    if (trialCount > 0) {
        if (workers > 0) {
            const int quantum = std::max(1, (trialCount + 4 * workers - 1) / (4 * workers));
            if (s.server)
                s.server->Execute(task, 0, trialCount, quantum);
            else
                ParallelServer::Run(task, 0, trialCount, quantum);
        } else {
            task.Run(0, trialCount, 0);
        }
    }
    if (s.trials.empty()) return Fail(window, "No possible ground/wall planes");
    std::stable_sort(s.trials.begin(), s.trials.end(), [](const PlaneTrial& a, const PlaneTrial& b) {
        return a.score != b.score ? a.score > b.score : a.rms < b.rms;
    });
    s.chosenTrial = 0;
    const PlaneTrial& best = s.trials[0];
    Vec3 nrm{best.n[0], best.n[1], best.n[2]};
    double d = best.d;

    s.inliers.clear();
    Vec3 centroid;
    for (int q = 0; q < n; ++q)
        if (std::fabs(Vec3::Dot(nrm, pts[size_t(q)]) - d) <= s.tolerance) {
            s.inliers.push_back(q);
            centroid = centroid + pts[size_t(q)];
        }
    s.inlierCount = int(s.inliers.size());
    if (s.inlierCount > 0) centroid = centroid * (1.0 / s.inlierCount);
    s.origin = centroid;
    if (Vec3::Dot(s.cameraPos - centroid, nrm) < 0.0) nrm = nrm * -1.0, d = -d;
    s.normal = nrm;
    s.offset = d;

    // The in-plane axis along the dominant rows of points.
    const double nx = std::fabs(nrm.x), ny = std::fabs(nrm.y), nz = std::fabs(nrm.z);
    const Vec3 seed = (nx > ny && nx > nz) ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
    const Vec3 u = UnitOrRaw(seed - nrm * Vec3::Dot(nrm, seed));
    const Vec3 v = UnitOrRaw(Vec3::Cross(nrm, u));
    std::vector<size_t> order(total);
    for (size_t i = 0; i < total; ++i) order[i] = i;
    std::vector<double> height(total), radius(total);
    for (size_t i = 0; i < total; ++i) {
        const Vec3 w = pts[i] - s.origin;
        height[i] = Vec3::Dot(w, nrm);
        radius[i] = std::hypot(Vec3::Dot(w, u), Vec3::Dot(w, v));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return height[a] < height[b]; });
    RowScorer rows;
    for (size_t i : order) {
        const Vec3 w = pts[i] - s.origin;
        rows.h.push_back(height[i]);
        rows.qu.push_back(Vec3::Dot(w, u));
        rows.qv.push_back(Vec3::Dot(w, v));
    }
    auto rank = [&](double f) { return std::min(total - 1, size_t(f)); };
    rows.band = (rows.h[rank(std::floor(0.9 * total))] - rows.h[rank(std::round(0.1 * total))]) / 16.0;
    std::sort(radius.begin(), radius.end());
    s.radiusStep = 0.05 * radius[rank(std::round(0.8 * total))];
    rows.width = s.radiusStep;
    double bestAngle = 0.0, bestScore = 0.0;
    for (int a = 0; a < 180; ++a) {
        const double sc = rows.Score(a * kPi / 180.0);
        if (sc > bestScore) bestScore = sc, bestAngle = a;
    }
    const double coarse = bestAngle;
    bestAngle = 0.0, bestScore = 0.0;
    for (int k = 0; k <= 256; ++k) {
        const double a = coarse - 1.0 + k / 128.0;
        const double sc = rows.Score(a * kPi / 180.0);
        if (sc > bestScore) bestScore = sc, bestAngle = a;
    }
    s.axisAngle = FoldAxisAngle(bestAngle);
    const double th = s.axisAngle * kPi / 180.0;
    const Vec3 u2 = u * std::cos(th) + v * std::sin(th);
    s.axisU = u2;
    const Vec3 v2 = UnitOrRaw(Vec3::Cross(nrm, u2));
    s.origin = s.origin + u2 * DensestPosition(pts, s.origin, u2, s.radiusStep);
    s.origin = s.origin + v2 * DensestPosition(pts, s.origin, v2, s.radiusStep);

    if (s.inlierCount == 0) return 0;
    std::vector<double> inR;
    for (int q : s.inliers) {
        const Vec3 w = pts[size_t(q)] - s.origin;
        inR.push_back((w - nrm * Vec3::Dot(w, nrm)).Length());
    }
    std::sort(inR.begin(), inR.end());
    double scale = 40.0 / inR[size_t(std::floor(0.85 * s.inlierCount))];
    if (s.distancePairs > 0) scale = std::exp(s.distanceLogSum / s.distancePairs);
    s.scale = scale;

    Vec3 X, Y, Z;
    if (nz >= nx && nz >= ny) {
        X = u2, Z = nrm, Y = UnitOrRaw(Vec3::Cross(nrm, u2));
    } else if (nx <= ny && nz <= ny) {
        X = u2, Y = nrm * -1.0, Z = UnitOrRaw(Vec3::Cross(u2, Y));
        if (std::fabs(u2.x) < std::fabs(u2.z)) {
            const Vec3 oldZ = Z;
            Z = u2, X = oldZ * -1.0;
        }
    } else {
        X = nrm, Y = u2, Z = UnitOrRaw(Vec3::Cross(nrm, u2));
    }
    if (Y.y < 0.0) X = X * -1.0, Y = Y * -1.0;
    if (Z.z < 0.0) X = X * -1.0, Z = Z * -1.0;
    Xform34 frame;
    frame.SetRow(0, X).SetRow(1, Y).SetRow(2, Z).SetRow(3, s.origin * scale);
    // Nothing is moved by a frame that cannot be inverted or a size that means nothing.
    const double det = frame.Determinant();
    if (!std::isfinite(scale) || !(scale > 0.0) || !Finite(frame) || !std::isfinite(det) || !(std::fabs(det) > 1e-12))
        return 0;
    ph.PropagateObjectTransforms(cam, -1, scale, frame.Inverse(), 6);

    ph.DeselectActiveTrackers();
    for (int q : s.inliers) {
        const int t = s.points[size_t(q)].tracker;
        ph.SetSeedPos(t, Solved(ph, t));
        ph.SetLockAxes(t, kAllAxes);
        if (s.askedObject == s.camera) ph.SetTrackerSelected(t, true);
    }
    if (s.askedObject != s.camera) {
        const int asked = ph.ObjectTrackerCount(object);
        for (int k = 0; k < asked; ++k) {
            int t = -1, target = -1;
            ph.ObjectTracker(t, object, k);
            ph.GetLockTarget(target, t);
            ObjIndex owner;
            if (target >= 0 && ph.TrackerObject(owner, target).row == s.camera && ph.GetLockAxes(target) == kAllAxes)
                ph.SetTrackerSelected(t, true);
        }
    }
    Analytics::Event("AutoPlace", AutoPlaceEventProps(s));
    return 1;
}

bool AutoplaceWithCoordSystem(Phase& phase, const ObjIndex& camera, bool onlySelected) {
    AutoCoordState state(phase);
    return RunAutoCoordSystem(state, camera, phase.scene ? phase.scene->Host() : nullptr, onlySelected ? 1 : 0) == 1;
}
