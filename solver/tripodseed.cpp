/*
 * Finds a starting rotation for a tripod camera by trying field-of-view candidates on two seed
 * frames and keeping the one with the lowest image error. TripodStart fills the two-view lists
 * once; each candidate then gets a closed-form rotation from InitialRotation, which FarMet refines
 * through TripodSeed::Evaluate. Evaluate overwrites the shared lists.points whenever there are
 * points, so the winner has to be evaluated again before its points go to the trackers. A
 * 360-degree camera skips this search, and AddGapFillers separately handles frame pairs joined by
 * a single tracker.
 */
#include "solver/tripodseed.h"

#include <algorithm>
#include <cmath>

#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/tripodstart.h"

namespace {

const std::vector<double> kSlowSureFovs = {2.5, 5, 10, 15, 20, 30, 40, 50, 60, 80, 90};
const std::vector<double> kNormalFovs = {10, 25, 30, 40, 65};

Xform34 ConfigRotation(const TripodConfig& k) { return Xform34::FromAnglesZXY(k.ax, k.ay, k.az); }

}  // namespace

const std::vector<double>& TripodFovList(bool slowSure) { return slowSure ? kSlowSureFovs : kNormalFovs; }

// Turns the view-2 ray into view-1 axes, averages it with the view-1 ray into a far point, and
// projects that point back into both views. The result is the root mean square error over the 2n
// projections.
double TripodSeed::Evaluate(const TripodConfig& k) {
    const int n = lists.n();
    if (n == 0) return 1e30;
    const Xform34 R = ConfigRotation(k);
    const Xform34 Rt = R.TransposeRotation();
    const double f2 = k.f * k.q;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const Vec3 u1 = ViewRay(lists.a[i], k.f, aspect);
        const Vec3 w2 = Rt.MapDir(ViewRay(lists.b[i], f2, aspect));
        const Vec3 P = FarStartPoint(u1, w2, wld_scale);
        lists.points[i] = P;
        sum += StartImageError(P, k.f, aspect, lists.a[i]) + StartImageError(R.MapDir(P), f2, aspect, lists.b[i]);
    }
    return std::sqrt(0.5 * sum / n);
}

double TripodSeed::InitialRotation(TripodConfig& k) {
    const int n = lists.n();
    // 2e30 lies above the 1e30 cut-off in EstimateRotation, so the minimiser is skipped when there
    // are no points.
    if (n == 0) return k.fom = 2e30;
    int e = 0, g = 0;
    for (int i = 1; i < n; ++i) {
        if (lists.a[i].x < lists.a[e].x) e = i;
        if (lists.a[i].x > lists.a[g].x) g = i;
    }
    if (zoom) {
        auto span = [this](const Vec2& p, const Vec2& q) {
            const double dx = aspect * (p.x - q.x), dy = p.y - q.y;
            return std::sqrt(dx * dx + dy * dy);
        };
        const double da = span(lists.a[e], lists.a[g]);
        // Spans of 0.4 in view 1 and 0.6 in view 2 give q = 1.5. If the two points coincide in
        // view 1, q stays as the caller set it.
        if (da > 0.0) k.q = span(lists.b[e], lists.b[g]) / da;
    }
    const double f2 = k.f * k.q;
    const Vec3 e1 = Vec3::Unit(ViewRay(lists.a[e], k.f, aspect)), g1 = Vec3::Unit(ViewRay(lists.a[g], k.f, aspect));
    const Vec3 e2 = Vec3::Unit(ViewRay(lists.b[e], f2, aspect)), g2 = Vec3::Unit(ViewRay(lists.b[g], f2, aspect));
    // A triad needs two rays that are not parallel; otherwise the refinement starts from zero
    // angles.
    if (e != g && Vec3::Cross(e1, g1).Length() > 0.0 && Vec3::Cross(e2, g2).Length() > 0.0) {
        // Triads T1, T2 (rows) of the ray pairs; u1 R = u2 for both, so R = T1^T T2.
        const Xform34 T1 = TriadFromPair(e1, g1), T2 = TriadFromPair(e2, g2);
        const Xform34 R = T1.TransposeRotation().Compose(T2);
        const Vec3 a = R.ToAnglesZXY();
        k.ax = a.x;
        k.ay = a.y;
        k.az = a.z;
    } else {
        k.ax = k.ay = k.az = 0.0;
    }
    return k.fom = Evaluate(k);
}

double TripodSeed::EstimateRotation(TripodConfig& k) {
    if (InitialRotation(k) > 1e30) return k.fom;
    FarMet m(*this);
    m.Run(k, zoom);
    return k.fom;
}

double FarMet::Evaluate() {
    // The variables replace just the angles, and the ratio when it is free; f and a fixed q come
    // from the copy made in Run.
    TripodConfig k = fixed;
    k.ax = x[0];
    k.ay = x[1];
    k.az = x[2];
    if (zoom) k.q = x[3];
    return seed.Evaluate(k);
}

void FarMet::Run(TripodConfig& k, bool zoomFree) {
    fixed = k;
    zoom = zoomFree;
    // When the setup fails, k keeps the closed-form estimate and its fom.
    if (!Setup(zoom ? 4 : 3)) return;
    x[0] = k.ax;
    x[1] = k.ay;
    x[2] = k.az;
    if (zoom) x[3] = k.q;
    Minimize();
    k.ax = x[0];
    k.ay = x[1];
    k.az = x[2];
    if (zoom) k.q = x[3];
    // Evaluated again so that the fom belongs to the final x and not to some earlier trial.
    k.fom = Evaluate();
}

int MakeAllTrackersFar(SolveProblem& problem, Phase* phase, int obj) {
    int n = 0;
    for (auto& t : problem.objects[obj]->trackers) {
        if (t->isFar) continue;
        t->isFar = 1;
        if (phase) phase->SetFar(t->tracker, true);
        ++n;
    }
    return n;
}

bool TripodStart(Cranker& c, int obj) {
    CrankObj& o = *c.problem.objects[obj];
    CrankLens& L = *o.lens;
    const char* name = o.name.c_str();
    if (!BeginStartEstimation(c.problem, c.report, obj, "tripod")) return false;
    if (L.isVR) return TripodStart360(c, obj);
    const bool slow = c.options.Object(obj).slowSure != 0;
    TripodSeed seed;
    StartFovs fovs;
    if (!SetUpTwoFrameSeed(c.problem, c.control, c.options, *c.phase, c.report, obj,
                           "Can't locate satisfactory starting frames", false, TripodFovList(slow), seed, fovs,
                           seed.lens))
        return false;
    const int ref = seed.ref;
    // Done before the lists are filled, because FillTwoViewLists copies each tracker's far flag.
    MakeAllTrackersFar(c.problem, c.phase, obj);
    FillTwoViewLists(o, seed.lens, ref, seed.oth, fovs.refFocal, fovs.otherFocal, seed.lists);
    TripodConfig best;
    for (double fov : fovs.fovs) {
        if (c.StopRequested()) {
            // A fom of -1 passes the failure test below, so after a stop the best configuration so
            // far, or the default one if none was tried, is still placed. Just the log line
            // differs.
            best.fom = -1.0;
            break;
        }
        TripodConfig k;
        // fov is the full angle in radians: 90 degrees gives a factor of 1, 40 degrees about
        // 2.747.
        k.f = 1.0 / std::tan(fov / 2.0);
        k.q = fovs.q;
        if (seed.EstimateRotation(k) < best.fom) best = k;
    }
    if (!(best.fom < 1e30)) {
        SolverLogPrintf(c, "%s: Can't locate satisfactory initial configuration", name);
        SolverLogPrintf(c, "Are there enough trackers?");
        return false;
    }
    // lists.points still holds the points of the last trial, so they are rebuilt for the winner
    // before being placed.
    seed.Evaluate(best);
    PlaceStartPoints(o, seed.lists, ref);
    if (best.fom >= 0.0)
        SolverLogPrintf(c, "%s: Completed point estimation, best fom %lg", name, best.fom);
    else
        SolverLogPrintf(c, "%s: Aborted estimation", name);
    WriteStartFrame(c.problem, obj, ref, best.f);
    return true;
}

bool TripodStart360(Cranker& c, int obj) {
    CrankObj& o = *c.problem.objects[obj];
    CrankLens& L = *o.lens;
    const char* name = o.name.c_str();
    int d = -1;
    double bestSum = 0.0;
    for (int f = 0; f < o.nframe; ++f) {
        double sum = 0.0;
        for (const auto& t : o.trackers) sum += t->observations[f].weight;
        // The earliest frame wins a tie, and d stays -1 when no frame has any weight.
        if (sum > bestSum) {
            bestSum = sum;
            d = f;
        }
    }
    if (d < 0) {
        SolverLogPrintf(c, "%s: No valid trackers? Can't solve.", name);
        return false;
    }
    SolverLogPrintf(c, "%s: Using frame %s for starting", name, StartFrameText(c.problem, c.options, obj, d).c_str());
    if (c.phase) {
        c.phase->SetSeedStartFrame(obj, L.realFrame[d]);
        // The next frame, or the previous one at the end of the shot; a one-frame shot sets no end
        // frame.
        const int e = d + 1 < o.nframe ? d + 1 : d - 1;
        if (e >= 0) c.phase->SetSeedEndFrame(obj, L.realFrame[e]);
    }
    MakeAllTrackersFar(c.problem, c.phase, obj);
    const double w = o.wld_scale;
    for (auto& t : o.trackers) {
        const TrackerSample& s = t->observations[d];
        if (s.weight == 0.0f) continue;
        // The image covers the whole sphere: x from -1 to 1 is longitude -180 to 180 degrees, y is
        // latitude -90 to 90. The centre (0, 0) lands at (0, 0, -w), straight ahead, x = 0.5 at
        // (w, 0, 0), and positive y points down.
        const double lat = (s.y + 1.0) * M_PI / 2.0 - M_PI / 2.0, lon = (s.x + 1.0) * M_PI - M_PI;
        t->pos.data[0] = w * std::sin(lon) * std::cos(lat);
        t->pos.data[1] = -w * std::sin(lat);
        t->pos.data[2] = -w * std::cos(lon) * std::cos(lat);
        t->valid = 1;
        t->sampleFrame = d;
    }
    // The focal factor of a 45-degree field of view, about 2.414.
    L.gscl = 1.0 / std::tan(M_PI / 8.0);
    L.sclrat[d] = 1.0;
    EstablishStartFrame(c.problem, obj, d);
    return true;
}

int AddGapFillers(SolveProblem& problem, const SolveOptions& options, SolveReport& report, int obj) {
    CrankObj& o = *problem.objects[obj];
    if (!o.tripod || o.is_object != ObjKind::Camera) return 0;
    auto seen = [](const TrackerEntry& t, int f) { return t.observations[f].weight > 0.0f; };
    int added = 0;
    bool inRun = false;
    // Taken before the loop, so fillers appended on the way are not counted as trackers that
    // bridge a pair.
    const int np = o.np();
    for (int i = 0; i + 1 < o.nframe; ++i) {
        int count = 0, source = -1;
        for (int k = 0; k < np; ++k) {
            if (seen(*o.trackers[k], i) && seen(*o.trackers[k], i + 1)) {
                if (source < 0) source = k;
                ++count;
            }
        }
        if (count != 1) {
            inRun = false;
            continue;
        }
        // One filler serves a whole run, even if another tracker carries its later pairs. Counts
        // of 2, 1, 1, 2, 1 over successive pairs add two fillers, at the second and the fifth
        // pair.
        if (inRun) continue;
        inRun = true;
        auto filler = std::make_unique<TrackerEntry>();
        filler->MakeFiller(*o.trackers[source < 0 ? np - 1 : source], o.nframe - 1);
        o.trackers.push_back(std::move(filler));
        ++added;
    }
    if (added == 0) return 0;
    // Appending breaks the CompareTrackerEntries order. Sorting restores it but moves entries, so
    // tracker indices held from before may now name other trackers.
    std::stable_sort(o.trackers.begin(), o.trackers.end(),
                     [](const auto& a, const auto& b) { return CompareTrackerEntries(*a, *b) < 0; });
    const char* name = o.name.c_str();
    SolverLogPrintf(report, "%s: Adding %d temporary gap-filling trackers", name, added);
    // Roll is locked automatically just when the object has no path or rotation locks; existing
    // locks are left alone and the log gives advice instead.
    if (o.pathIsLocked.empty() && o.pathLock.empty() && o.rotateLock.empty()) {
        o.SetupRollLock();
        SolverLogPrintf(report,
                        "*** %s: Roll angle now locked to zero to prevent roll glitches, due to insufficient trackers.",
                        name);
        SolverLogPrintf(report, "    To eliminate the need for this, add additional trackers.");
    } else if (!o.pathIsLocked.empty() && problem.enable_constraints) {
        constexpr uint8_t kRollLockBit = 0x20;
        bool roll = false;
        for (uint8_t f : o.pathIsLocked) roll = roll || (f & kRollLockBit) != 0;
        if (!roll)
            SolverLogPrintf(report, "*** %s: Recommend you lock the roll angle, due to insufficient trackers.", name);
    } else {
        SolverLogPrintf(
            report,
            "*** %s: Recommend you enable constraints (with a valid roll constraint), due to insufficient trackers.",
            name);
    }
    if (o.lens->lens_mode != LensMode::Known)
        SolverLogPrintf(report, "*** %s: Strongly recommend you use Known lens mode!!!", name);
    if (options.Object(obj).tripodFuzz != 0.0)
        SolverLogPrintf(report, "*** %s: Recommend you set Tripod Fuzz to zero.", name);
    return added;
}
