/*
 * Finds a 3D position per frame for trackers that several solved cameras film at once. Build
 * copies poses, lenses and tracks out of the scene; Solve then chooses cameras[0] as the reference
 * clock, groups linked trackers, lets the minimiser adjust the free clocks, makes one final pass
 * and writes the outcome back. An evaluation walks the reference camera's frames, and PoseAtTime
 * has to set the cameras to time t before Triangulate reads them. Error sums and positions live in
 * the trackers, so evaluations during the search leave traces there that Solve must clear.
 */
#include "solver/indysolve.h"

#include <algorithm>
#include <cmath>

#include "numerics/dmatrix.h"
#include "numerics/varmet.h"
#include "scene/phase.h"

namespace {

constexpr int kTrackValid = 4;
// Half the search range of a clock, in frames: an offset may shift a camera this far, and a rate
// may stretch or shrink its whole shot by this much.
constexpr double kSyncFrames = 2.25;

// The clock variables of the cameras that are synchronised.
class IndyVarMet : public VarMet {
public:
    // Lays out the variables camera by camera, the rate before the offset; Apply reads them back
    // in that same order. With 100 frames at 24 per second the rate runs from 97.75 * 24 / 100 =
    // 23.46 to 24.54, and the offset within 2.25 / 24 = 0.09375 seconds of zero.
    explicit IndyVarMet(IndySolve& s) : s_(s) {
        hpix_ = 0.5 * s_.phase->ShotImageWidth(s_.cameras[0]->shot);
        for (auto& c : s_.cameras) {
            const double r = c->rate, n = c->frames;
            if (c->syncMode == 2) {
                lo_.push_back((n - kSyncFrames) * r / n), hi_.push_back((n + kSyncFrames) * r / n);
                start_.push_back(r);
            }
            if (c->syncMode == 1 || c->syncMode == 2) {
                lo_.push_back(-kSyncFrames / r), hi_.push_back(kSyncFrames / r);
                start_.push_back(0.0);
            }
        }
    }
    int Count() const { return int(lo_.size()); }
    double LowerBound(int i) override { return lo_[size_t(i)]; }
    double UpperBound(int i) override { return hi_[size_t(i)]; }
    // In hpix squared: in image units the objective is so small that the minimiser's
    // gradient test ends the search at its start.
    double Evaluate() override {
        Apply();
        return s_.Evaluate() * hpix_ * hpix_;
    }
    void Start() {
        for (int i = 0; i < Count(); ++i) x[i] = start_[size_t(i)];
    }
    // The variables into the cameras' clocks, held inside their bounds: the minimiser's bounds
    // only scale its steps, and a clock beyond them would sync on a wrong cycle of the motion.
    void Apply() {
        size_t k = 0;
        // Each call consumes one variable, so the calls below must match the constructor's pushes
        // one for one.
        const auto held = [&] {
            const double v = std::clamp(x[k], lo_[k], hi_[k]);
            ++k;
            return v;
        };
        for (auto& c : s_.cameras) {
            if (c->syncMode == 2) c->rate = held(), c->period = 1.0 / c->rate;
            if (c->syncMode == 1 || c->syncMode == 2) c->offset = held();
        }
    }

private:
    IndySolve& s_;
    double hpix_ = 1.0;
    std::vector<double> lo_, hi_, start_;
};

}  // namespace

// The comparison is exact, so a clock the minimiser has moved even slightly counts as different
// and is interpolated. False until Solve has set the reference.
bool IndyCamera::SameClock() const { return reference && rate == reference->rate && offset == reference->offset; }

// Converts t to a frame number as (t - offset) * rate, then takes or interpolates the stored pose.
// Outside the shot the camera is left with valid false, and Triangulate passes over it.
void IndyCamera::PoseAtTime(double t) {
    time = t;
    valid = false;
    exactFrame = -1;
    if (frames <= 0) return;
    // On the reference clock t was made from a whole frame number, so rounding only removes
    // floating-point error. This is the one branch that sets exactFrame, which Triangulate uses as
    // the index for its results.
    if (SameClock() || reference == this) {
        const double g = std::round((t - offset) * rate);
        if (g < 0.0 || g > frames - 1) return;
        const int f = int(g);
        pose = poses[size_t(f)], fov = fovs[size_t(f)], extra = extras[size_t(f)];
        exactFrame = f;
    } else {
        const double x = (t - offset) * rate, gf = std::floor(x);
        // Up to a frame beyond either end is accepted and holds the end pose. With 10 frames, x
        // from -1 up to just below 10 passes; -0.4 gives frame 0 and 9.7 gives frame 9.
        if (gf < -1.0 || gf >= frames) return;
        const int g = int(gf);
        const double phi = x - gf;
        if (g == -1) {
            pose = poses[0], fov = fovs[0], extra = extras[0];
        } else if (g == frames - 1) {
            pose = poses[size_t(g)], fov = fovs[size_t(g)], extra = extras[size_t(g)];
        } else {
            const Xform34& a = poses[size_t(g)];
            const Xform34& b = poses[size_t(g + 1)];
            // The angles describe the turn from a to b, not the two orientations, so a step from
            // 179 to -179 degrees is scaled as 2 degrees instead of 358.
            const Vec3 ang = a.RotationOnly().Inverse().Compose(b.RotationOnly()).ToAnglesXYZ();
            pose = a.RotationOnly().Compose(Xform34::FromAnglesXYZ(ang * phi));
            for (int i = 0; i < 3; ++i) pose.T[i] = a.T[i] + (b.T[i] - a.T[i]) * phi;
            fov = fovs[size_t(g)] + (fovs[size_t(g + 1)] - fovs[size_t(g)]) * phi;
            extra = extras[size_t(g)] + (extras[size_t(g + 1)] - extras[size_t(g)]) * phi;
        }
    }
    // Image x runs over -1 to 1 across the field of view, so 90 degrees gives a focal of 1. The
    // scaling by -1 in z makes depth positive for points in front, which Triangulate's q.z tests
    // rely on.
    focal = 1.0 / std::tan(fov / 2.0);
    toImage = pose.Inverse().Compose(Xform34::Scaling(focal, -focal * aspect, -1.0));
    valid = true;
}

// Follows the same clock and range rules as PoseAtTime, so that an observation and its camera pose
// belong to the same moment. Change the two together.
bool IndyTracker::ObservationAtTime(double t, double& x, double& y) const {
    const IndyCamera& c = *camera;
    const int n = c.frames;
    if (c.SameClock() || c.reference == &c) {
        const double g = std::round((t - c.offset) * c.rate);
        if (g < 0.0 || g > n - 1) return false;
        const size_t f = size_t(g);
        x = obs[2 * f], y = obs[2 * f + 1];
        return valid[f] != 0;
    }
    const double v = (t - c.offset) * c.rate, pf = std::floor(v);
    if (pf < -1.0 || pf >= n) return false;
    const int p = int(pf);
    if (p == -1 || p == n - 1) {
        const size_t f = p == -1 ? 0 : size_t(p);
        x = obs[2 * f], y = obs[2 * f + 1];
        return valid[f] != 0;
    }
    const size_t f = size_t(p);
    // Interpolation needs both neighbours; a gap in the track is not bridged.
    if (!valid[f] || !valid[f + 1]) return false;
    const double phi = v - pf;
    x = obs[2 * f] + (obs[2 * f + 2] - obs[2 * f]) * phi;
    y = obs[2 * f + 1] + (obs[2 * f + 3] - obs[2 * f + 1]) * phi;
    return true;
}

// Finds the point P nearest to the members' rays by weighted least squares, with the distance s
// along each ray as a further unknown. Rays from (-1,0,0) and (1,0,0), both angled 45 degrees
// inward along -z, give P = (0,0,-1) and s = 1.414 for both. The totals are added to, not reset.
void IndyGroup::Triangulate(double t, double& totalError, double& totalWeight) {
    struct Ray {
        IndyTracker* tr;
        Vec3 o, d;
        double w, ox, oy;
    };
    std::vector<Ray> rays;
    for (IndyTracker* m : members) {
        const IndyCamera& c = *m->camera;
        double ox = 0.0, oy = 0.0;
        if (!c.valid || !m->ObservationAtTime(t, ox, oy)) continue;
        Vec2 uv;
        c.lens.Undistort(uv, Vec2{ox, oy}, c.focal);
        // Undoes the projection in toImage: x over focal, y over focal * aspect with its sign
        // flipped, looking down -z. The lens distortion has to be removed first.
        Vec3 d{uv.x / c.focal, -uv.y / (c.focal * c.aspect), -1.0};
        d = c.pose.MapDir(Vec3::Unit(d));
        rays.push_back({m, c.pose.Translation(), d, c.weight, ox, oy});
    }
    const int m = int(rays.size());
    // A single ray leaves the depth open.
    if (m < 2) return;
    const int n = 3 + m;
    DMatrix A, b, x;
    A.Resize(n, n);
    A.Zero();
    b.Resize(n, 1);
    b.Zero();
    x.Resize(n, 1);
    for (int i = 0; i < m; ++i) {
        const Ray& r = rays[size_t(i)];
        const double d[3] = {r.d.x, r.d.y, r.d.z}, o[3] = {r.o.x, r.o.y, r.o.z};
        // The first three rows state that the weighted sum of P - o - s d is zero; row 3 + i
        // states that s is the projection of P - o onto ray i. Two rays therefore make a 5 by 5
        // system.
        for (int a = 0; a < 3; ++a) {
            A.data[a * n + a] += r.w;
            A.data[a * n + 3 + i] -= r.w * d[a];
            b.data[a] += r.w * o[a];
            A.data[(3 + i) * n + a] = r.w * d[a];
        }
        A.data[(3 + i) * n + 3 + i] = -r.w;
        b.data[3 + i] = r.w * Vec3::Dot(r.d, r.o);
    }
    const bool good = A.SolveSVD(x, b, 1e-6) == 0;
    const Vec3 P{x.data[0], x.data[1], x.data[2]};
    for (IndyTracker* mem : members) {
        const IndyCamera& c = *mem->camera;
        const IndyCamera* ref = c.reference;
        // Results are indexed by the reference's frame, so only members whose camera shares its
        // clock can store them. They receive the point even if they had no observation at this
        // time.
        if (!c.SameClock() && ref != &c) continue;
        if (!ref || ref->exactFrame < 0 || ref->exactFrame >= c.frames) continue;
        const size_t f = size_t(ref->exactFrame);
        mem->result[3 * f] = float(P.x), mem->result[3 * f + 1] = float(P.y), mem->result[3 * f + 2] = float(P.z);
        mem->good[f] = good ? 1 : 0;
    }
    if (!good) return;
    for (const Ray& r : rays) {
        const IndyCamera& c = *r.tr->camera;
        const Vec3 q = c.toImage.MapPoint(P);
        // A point behind the camera has no image, so it adds neither error nor weight.
        if (q.z <= 0.0 || q.z + c.extra <= 0.0) continue;
        Vec2 img;
        c.lens.Distort(img, Vec2{q.x / q.z, q.y / (q.z + c.extra)}, c.focal);
        // Dividing y by the aspect brings it to the scale of x. The weight enters squared in both
        // sums: weight 2 and a miss of 0.01 in x add 0.0004 and 4, a mean of 0.0001.
        const double e = r.w * (img.x - r.ox), e2 = r.w * (img.y - r.oy) / c.aspect;
        const double err = e * e + e2 * e2;
        r.tr->errorSum += err, r.tr->weightSum += r.w * r.w;
        totalError += err, totalWeight += r.w * r.w;
    }
}

// Appends to cameras; Destroy is what empties them. The cameras own their trackers, and both sit
// behind unique_ptr, so the raw pointers taken here survive moves of the vectors' elements.
void IndySolve::Build() {
    Phase& ph = *phase;
    const int objects = ph.ObjectCount();
    for (int i = 0; i < objects; ++i) {
        if (!ph.IsCamera(i)) continue;
        auto c = std::make_unique<IndyCamera>();
        c->camera = i;
        ph.ObjectShot(c->shot, i);
        c->first = ph.GetShotStartFrame(c->shot);
        // Both end frames count: 100 to 109 makes 10. From here on arrays are indexed from 0, and
        // first is added back for calls into the phase.
        c->frames = ph.GetShotEndFrame(c->shot) - c->first + 1;
        if (c->frames < 0) c->frames = 0;
        c->aspect = ph.ShotAspect(c->shot);
        c->invAspect = 1.0 / c->aspect;
        LensParams params;
        ph.GetLensParams(i, 0, params);
        c->lens.Assign(params, c->aspect);
        c->rate = ph.GetFrameRate(c->shot);
        c->period = 1.0 / c->rate;
        c->offset = ph.GetShotAttr16(c->shot);
        c->syncMode = ph.ShotTimeSyncMode(c->shot);
        c->weight = ph.GetSolveWeight(i);
        c->poses.resize(size_t(c->frames));
        c->fovs.resize(size_t(c->frames));
        c->extras.resize(size_t(c->frames));
        for (int f = 0; f < c->frames; ++f) {
            ph.GetXformAt(i, c->first + f, c->poses[size_t(f)], nullptr);
            ph.GetFovAt(i, c->first + f, c->fovs[size_t(f)]);
            c->extras[size_t(f)] = ph.GetLensExtraAt(i, c->first + f);
        }
        for (int j = 0; j < objects; ++j) {
            ObjIndex root;
            if (ph.ObjectCamera(root, j).row != i || ph.GetSolveMode(j) != SolveMode::IndividualMocap) continue;
            const int count = ph.ObjectTrackerCount(j);
            for (int k = 0; k < count; ++k) {
                auto tr = std::make_unique<IndyTracker>();
                ph.ObjectTracker(tr->tracker, j, k);
                int target = -1;
                ph.GetLockTarget(target, tr->tracker);
                ObjIndex owner;
                // TrackerObject has to run before owner is read. A lock to a tracker of the same
                // object, or of one solved in another mode, is ignored and the tracker keeps its
                // own key.
                if (target >= 0 && ph.TrackerObject(owner, target).row != j && owner.row >= 0 &&
                    ph.GetSolveMode(owner) == SolveMode::IndividualMocap)
                    tr->link = target;
                tr->camera = c.get();
                tr->obs.assign(2 * size_t(c->frames), 0.0f);
                tr->valid.assign(size_t(c->frames), 0);
                tr->result.assign(3 * size_t(c->frames), 0.0f);
                tr->good.assign(size_t(c->frames), 0);
                for (int f = 0; f < c->frames; ++f) {
                    double xy[2] = {0.0, 0.0}, fom = 0.0;
                    const int status = ph.GetTrackAt(tr->tracker, c->first + f, xy, &fom);
                    tr->obs[2 * size_t(f)] = float(xy[0]), tr->obs[2 * size_t(f) + 1] = float(xy[1]);
                    tr->valid[size_t(f)] = (status & kTrackValid) ? 1 : 0;
                }
                c->trackers.push_back(std::move(tr));
            }
        }
        // A camera that films no individually solved tracker is discarded, so it can't become the
        // reference.
        if (!c->trackers.empty()) cameras.push_back(std::move(c));
    }
}

void IndySolve::Destroy() {
    // Groups point into trackers owned by the cameras, so they go first.
    groups.clear();
    cameras.clear();
    droppedKeys.clear();
}

// The weighted mean of the squared reprojection errors at the reference camera's frames, or 0 when
// nothing could be triangulated. It also changes the trackers' sums and results. Needs a camera,
// and the references and groups that Solve sets up.
double IndySolve::Evaluate() {
    IndyCamera& ref = *cameras[0];
    double total = 0.0, weight = 0.0;
    for (int i = 0; i < ref.frames; ++i) {
        const double t = i / ref.rate + ref.offset;
        for (auto& c : cameras) c->PoseAtTime(t);
        for (auto& g : groups) g->Triangulate(t, total, weight);
    }
    return weight > 0.0 ? total / weight : 0.0;
}

double IndySolve::Solve() {
    if (cameras.empty()) return -1.0;
    Phase& ph = *phase;
    bool forced = false;
    // One clock must stand still, since shifting them all together changes no error. The first
    // camera with sync mode 0 is moved to the front; if there is none, the first camera is fixed
    // at offset 0.
    size_t fixed = 0;
    while (fixed < cameras.size() && cameras[fixed]->syncMode != 0) ++fixed;
    if (fixed < cameras.size()) {
        std::swap(cameras[0], cameras[fixed]);
    } else {
        cameras[0]->syncMode = 0;
        cameras[0]->offset = 0.0;
        forced = true;
    }
    for (auto& c : cameras) c->reference = cameras[0].get();

    for (auto& c : cameras)
        for (auto& tr : c->trackers) {
            // Trackers locked to the same target share its key: 7, with 12 and 20 both locked to
            // 7, form one group of three under key 7.
            const int key = tr->link >= 0 ? tr->link : tr->tracker;
            IndyGroup* g = nullptr;
            for (auto& h : groups)
                if (h->key == key) g = h.get();
            if (!g) {
                groups.push_back(std::make_unique<IndyGroup>());
                g = groups.back().get();
                g->key = key;
            }
            g->members.push_back(tr.get());
        }
    // The index advances only when nothing was erased, as the next group slides into the gap.
    for (size_t k = 0; k < groups.size();) {
        if (groups[k]->members.size() < 2) {
            droppedKeys.push_back(groups[k]->key);
            groups.erase(groups.begin() + long(k));
        } else {
            ++k;
        }
    }
    if (groups.empty()) return -1.0;

    double total = 0.0, weight = 0.0;
    auto clearSums = [&] {
        for (auto& c : cameras)
            for (auto& tr : c->trackers) tr->errorSum = tr->weightSum = 0.0;
    };
    IndyVarMet vm(*this);
    if (vm.Count() > 0 && vm.Setup(vm.Count())) {
        vm.Start();
        vm.Minimize();
        // The cameras still hold the clocks of the last point evaluated, which need not be the one
        // left in x.
        vm.Apply();
    }
    clearSums();
    // The sums and results of the final state alone.
    {
        IndyCamera& ref = *cameras[0];
        for (int i = 0; i < ref.frames; ++i) {
            const double t = i / ref.rate + ref.offset;
            for (auto& c : cameras) c->PoseAtTime(t);
            for (auto& g : groups) g->Triangulate(t, total, weight);
        }
    }

    for (auto& c : cameras) {
        if (c->syncMode == 2) ph.SetFrameRate(c->shot, c->rate);
        if (c->syncMode == 1 || c->syncMode == 2) ph.SetShotAttr16(c->shot, c->offset);
    }
    ph.SetShotAttr16(cameras[0]->shot, forced ? 0.0 : cameras[0]->offset);
    for (auto& g : groups)
        for (IndyTracker* tr : g->members) {
            const IndyCamera& c = *tr->camera;
            for (int f = 0; f < c.frames; ++f) {
                const size_t k = size_t(f);
                const Vec3 p{tr->result[3 * k], tr->result[3 * k + 1], tr->result[3 * k + 2]};
                ph.SetIndivPos(tr->tracker, c.first + f, p, tr->good[k] ? 2 : 0);
            }
            ph.SetSolution(tr->tracker, Vec3{}, 2);
            // The tracker's error stays in image units, while the camera's below is scaled to
            // pixels: 0.002 on a 1920-wide image is 1.92.
            ph.SetSolveError(tr->tracker, tr->weightSum > 0.0 ? std::sqrt(tr->errorSum / tr->weightSum) : 0.0);
            ph.SplineFillTracker(tr->tracker, 0.0, 0.0);
        }
    for (auto& c : cameras) {
        double e = 0.0, w = 0.0;
        for (auto& tr : c->trackers) e += tr->errorSum, w += tr->weightSum;
        ph.SetObjectAttr18(c->camera, w > 0.0 ? std::sqrt(e / w) * 0.5 * ph.ShotImageWidth(c->shot) : 0.0);
    }
    // Groups existed but no ray pair contributed; this returns 0, unlike the -1 for nothing to
    // solve.
    if (!(weight > 0.0)) return 0.0;
    return std::sqrt(total / weight) * 0.5 * ph.ShotImageWidth(cameras[0]->shot);
}
