/*
 * Builds small solve problems in memory for the tests. A test makes a Context, then adds a lens,
 * objects on that lens and trackers on an object, and finally fills in poses, points and samples.
 * The order matters: AddObject takes its frame count from the lens, AddTracker sizes its samples
 * from the object, and ProjectSamples reads the poses and positions already stored. The random
 * helpers take a seed, so a test sees the same numbers on each run.
 */
#include "tests/solver/solvecontext.h"

#include <cmath>
#include <random>

#include "base/parallel/parallelserver.h"

namespace solvetest {

ParallelServer& Server(int workers) {
    static ParallelServer* servers[33] = {};
    // The worker count is also the index into the 33 slots, so it must lie between 0 and 32.
    if (!servers[workers]) servers[workers] = new ParallelServer(workers);
    return *servers[workers];
}

// The member stop is declared before c, so it exists when its address is taken here and is
// destroyed after the Cranker that holds it.
Context::Context(ParallelServer* server) : c(std::make_unique<Cranker>(nullptr, &stop, server)) {}

CrankLens& AddLens(Cranker& c, int frames, LensMode mode, int width) {
    auto lens = std::make_unique<CrankLens>();
    lens->cam = -1;
    lens->lens_mode = mode;
    lens->img_width = width;
    lens->img_height = width * 9 / 16;
    lens->aspect = 16.0 / 9.0;
    lens->SetFrameCount(frames);
    for (int f = 0; f < frames; ++f) lens->realFrame.push_back(f);
    lens->lensValid.assign(frames, 1);
    lens->anyLensValid = frames;
    c.problem.lenses.push_back(std::move(lens));
    return *c.problem.lenses.back();
}

CrankObj& AddObject(Cranker& c, CrankLens& lens, ObjKind kind, bool tripod) {
    auto o = std::make_unique<CrankObj>();
    // Taken before the push below, so the first object gets number 0.
    o->object = c.problem.nobject();
    o->lens = &lens;
    o->is_object = kind;
    o->tripod = tripod;
    o->SetFrameCount(lens.nframe);
    o->camValid.assign(lens.nframe, 1);
    o->anyCamValid = lens.nframe;
    // Only a camera is entered as the lens's own; a moving object leaves camObj and cam as they
    // were.
    if (kind == ObjKind::Camera) {
        lens.camObj = o.get();
        lens.cam = o->object;
    }
    lens.subobjects.push_back(o.get());
    c.problem.objects.push_back(std::move(o));
    return *c.problem.objects.back();
}

TrackerEntry& AddTracker(CrankObj& o, int fFirst, int fLast) {
    auto t = std::make_unique<TrackerEntry>();
    t->block = &o;
    t->tracker = o.np();
    t->valid = 1;
    t->fFirst = fFirst;
    t->fLast = fLast;
    t->observations.assign(o.nframe, TrackerSample{});
    for (int f = fFirst; f <= fLast && f < o.nframe; ++f) t->observations[f].weight = 1.0f;
    t->live_cnt = fLast - fFirst + 1;
    o.trackers.push_back(std::move(t));
    return *o.trackers.back();
}

void OrbitPoses(CrankObj& o, double radius) {
    for (int f = 0; f < o.nframe; ++f) {
        const double a = f * M_PI / 180.0, s = std::sin(a), k = std::cos(a);
        // Camera at (r sin a, 0, r cos a) looking down its -Z at the origin: the rows of Rc
        // are the camera axes in world coordinates.
        const double R[9] = {k, 0, -s, 0, 1, 0, s, 0, k};
        // At frame 90 the camera is at (radius, 0, 0) and the origin maps to (0, 0, -radius),
        // straight ahead.
        for (int i = 0; i < 9; ++i) o.Rc[f].data[i] = R[i];
        o.Pc[f].data[0] = radius * s;
        o.Pc[f].data[1] = 0.0;
        o.Pc[f].data[2] = radius * k;
    }
}

void ScatterPoints(CrankObj& o, double extent, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-extent, extent);
    for (auto& t : o.trackers)
        for (int k = 0; k < 3; ++k) t->pos.data[k] = u(rng);
}

void ProjectSamples(Cranker& c, CrankObj& o, double sigma, uint32_t seed) {
    (void)c;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const CrankLens& lens = *o.lens;
    for (auto& t : o.trackers)
        for (int f = 0; f < o.nframe; ++f) {
            TrackerSample& s = t->observations[f];
            // An unseen frame draws no noise, so changing weights also shifts the noise of the
            // samples after it.
            if (s.weight == 0.0f) continue;
            const double* R = o.Rc[f].data;
            double d[3], X[3];
            for (int k = 0; k < 3; ++k) d[k] = t->pos.data[k] - o.Pc[f].data[k];
            for (int i = 0; i < 3; ++i) X[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
            // The camera looks down -Z, so a point in front has negative X[2] and positive depth.
            // With K = 1, the camera-frame point (1, 1, -10) gives x = 0.1 and y = -0.178.
            const double K = lens.gscl * lens.sclrat[f], depth = -X[2];
            double x = K * X[0] / depth, y = -K * lens.aspect * X[1] / depth;
            if (sigma > 0.0) {
                x += noise(rng) * sigma;
                y += noise(rng) * sigma;
            }
            s.x = float(x);
            s.y = float(y);
        }
}

void Perturb(CrankObj& o, double fraction, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The change is relative, so a coordinate of 0 stays 0, as with the heights OrbitPoses writes.
    for (DMat31& p : o.Pc)
        for (int k = 0; k < 3; ++k) p.data[k] *= 1.0 + fraction * u(rng);
    for (auto& t : o.trackers)
        for (int k = 0; k < 3; ++k) t->pos.data[k] *= 1.0 + fraction * u(rng);
}

void LockPath(CrankObj& o, uint8_t mask, double weight) {
    o.pathZap.assign(o.nframe, 0);
    o.pathIsLocked.assign(o.nframe, mask);
    // The lock targets are the positions at the time of the call, so a later Perturb moves the
    // path away from them.
    o.pathLock = o.Pc;
    o.rotateLock.assign(o.nframe, DMat31());
    for (DMat31& a : o.rotateLock) a.Zero();
    for (auto& w : o.lockWeight) w.assign(o.nframe, (mask ? weight : 0.0));
}

}  // namespace solvetest
