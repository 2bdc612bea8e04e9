/*
 * Shakes tracker positions, camera positions and camera angles at random, changing the CrankObj in
 * place. The three functions are independent but draw from one shared generator, so their order,
 * and which items are skipped, decides the numbers later draws receive.
 */
#include "solver/jitter.h"

#include <cmath>

#include "base/portablerand.h"

namespace {

// Rotation bits of the per-frame lock mask; bits 1, 2 and 4 of the same mask lock the x, y and z
// position.
constexpr int kLockTilt = 8;
constexpr int kLockPan = 16;
constexpr int kLockRoll = 32;
// 100 degrees in radians: the rotation of one unit of amount.
constexpr double kRadiansPerUnit = 1.7453292519943295;

double Draw() { return 2.0 * SolverRand().NextDouble() - 1.0; }

// A frame past the end of the array counts as not held.
bool Held(const CrankObj& o, int f) { return size_t(f) < o.at_hold.size() && o.at_hold[f] != 0; }

int LockBits(const CrankObj& o, int f) { return size_t(f) < o.pathIsLocked.size() ? o.pathIsLocked[f] : 0; }

}  // namespace

void JitterTrackers(CrankObj& o, double x) {
    if (x == 0.0) return;
    for (auto& tp : o.trackers) {
        TrackerEntry& t = *tp;
        if (!t.valid || t.link) continue;
        // A pegged axis takes no draw: with pegMask 5 only y moves, using one number.
        for (int a = 0; a < 3; ++a)
            if (!(t.pegMask & (1 << a))) t.pos.data[a] += Draw() * x * o.wld_scale;
        if (t.isFar) {
            const double n = std::sqrt(t.pos.data[0] * t.pos.data[0] + t.pos.data[1] * t.pos.data[1] +
                                       t.pos.data[2] * t.pos.data[2]);
            // A direction jittered onto the origin has none left; keep the moved value.
            if (n > 0.0 && std::isfinite(n))
                for (int a = 0; a < 3; ++a) t.pos.data[a] *= o.wld_scale / n;
        }
    }
}

void JitterCameraPositions(const SolveProblem& problem, CrankObj& o, double x) {
    if (x == 0.0 || o.tripod) return;
    const double amount = x * o.wld_scale;
    const bool keepLocked = problem.enable_constraints && !o.pathLock.empty();
    for (int f = 0; f < o.nframe; ++f) {
        if (!o.camValid[f] || Held(o, f)) continue;
        const int bits = keepLocked ? LockBits(o, f) : 0;
        for (int a = 0; a < 3; ++a)
            if (!(bits & (1 << a))) o.Pc[f].data[a] += Draw() * amount;
    }
}

void JitterCameraRotations(const SolveProblem& problem, CrankObj& o, double x) {
    if (x == 0.0) return;
    const double b = x * kRadiansPerUnit;
    const bool keepLocked = problem.enable_constraints && !o.rotateLock.empty();
    for (int f = 0; f < o.nframe; ++f) {
        if (!o.camValid[f] || Held(o, f)) continue;
        double p[3] = {0.0, 0.0, 0.0};
        int bits;
        if (keepLocked) {
            bits = LockBits(o, f);
            if (!(bits & kLockTilt)) p[0] = Draw() * b;
        } else {
            p[0] = Draw() * b;
            // Without rotation locks tilt and pan are free, and only the object-wide roll lock
            // applies.
            bits = o.rollIsLocked ? kLockRoll : 0;
        }
        if (!(bits & kLockPan)) p[1] = Draw() * b;
        if (!(bits & kLockRoll)) p[2] = Draw() * b;
        double a[3];
        // Where stored angles exist they are moved and the matrix rebuilt from them, keeping the
        // two in step; otherwise the angles are recovered from the matrix.
        if (size_t(f) < o.Rca.size()) {
            for (int i = 0; i < 3; ++i) o.Rca[f].data[i] += p[i];
            SolveAnglesToDMatrix(o.Rc[f], o.Rca[f].data, o.is_object);
        } else {
            SolveAnglesFromDMatrix(a, o.Rc[f], o.is_object);
            for (int i = 0; i < 3; ++i) a[i] += p[i];
            SolveAnglesToDMatrix(o.Rc[f], a, o.is_object);
        }
    }
}
