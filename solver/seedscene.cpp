// Starts from values the scene already holds: its solved path and trackers (Refine), its seed
// path (From Path) and its seed trackers (From Seed Points); and the scene paths of cameras
// that are copied into the solve without being solved.
#include <cmath>

#include "base/strbuf.h"
#include "scene/objecttypes.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/shotframetexts.h"
#include "solver/addframe.h"
#include "solver/cranker.h"

namespace {

// Path read modes of the phase.
constexpr int kPathSolved = 0;
constexpr int kPathSeed = 1;
constexpr int kPathSolvedElseSeed = 2;
// SeedFromSolution takes a frame only when its solved entry has exactly this status; SeedFromPath
// accepts any nonzero one.
constexpr int kStatusKey = 2;
constexpr int kMinSeedTrackers = 4;

// An empty freeze table means that no frame is frozen.
bool Frozen(const CrankObj& o, int f) { return !o.freeze.empty() && o.freeze[f]; }

// Loads the frame's pose from the path read in `mode`; the path entry's status (0 none).
int LoadPose(Phase& ph, CrankObj& o, int k, int mode) {
    const int f = o.lens->realFrame[k];
    const ObjIndex obj(o.object);
    if (o.is_object == ObjKind::ObjectInCamera) {
        Xform34 pose;
        int status = 0;
        if (mode == kPathSeed)
            status = ph.GetSeedXformAt(obj, f, pose, nullptr);
        else if (mode == kPathSolved)
            status = ph.GetSolvedXformAt(obj, f, pose, nullptr);
        else
            status = ph.GetXformAt(obj, f, pose, nullptr);
        if (status) o.SetPoseAt(k, pose);
        return status;
    }
    HexKey key;
    const int status = ph.GetPathAt(obj, f, key, mode);
    if (!status) return 0;
    o.Pc[k].data[0] = key.x;
    o.Pc[k].data[1] = key.y;
    o.Pc[k].data[2] = key.z;
    const double angles[3] = {key.tilt, key.pan, key.roll};
    // The angles themselves are kept only when Rca has an entry for k; the rotation matrix below
    // is built from them in either case. The order tilt, pan, roll is the one SolveAnglesToDMatrix
    // is handed.
    if (size_t(k) < o.Rca.size())
        for (int q = 0; q < 3; ++q) o.Rca[k].data[q] = angles[q];
    SolveAnglesToDMatrix(o.Rc[k], angles, o.is_object);
    return status;
}

// The first frame with a weighted observation that is not frozen, or -1.
int FirstSampleFrame(const CrankObj& o, const TrackerEntry& t) {
    // A tracker's observations may be fewer than the block's frames, so both lengths bound the
    // loop.
    for (int f = 0; f < o.nframe && size_t(f) < t.observations.size(); ++f)
        if (t.observations[f].weight > 0.0f && !Frozen(o, f)) return f;
    return -1;
}

}  // namespace

bool CrankObj::UsesScenePath() const {
    return seed_mode == SolveMode::Refine || seed_mode == SolveMode::RefineTripod || seed_mode == SolveMode::FromPath;
}

bool CrankObj::UsesScenePathOrOff() const { return UsesScenePath() || seed_mode == SolveMode::Disabled; }

// Mode 1 reads the seed path, and any other value the solved path with the seed path as its
// fallback. Frames without an entry keep their present pose, and no frame is marked valid here.
void Cranker::InitPathFromScene(int obj, int mode) {
    CrankObj& o = *problem.objects[obj];
    if (!o.lens) return;
    for (int k = 0; k < o.nframe; ++k) LoadPose(*phase, o, k, mode == 1 ? kPathSeed : kPathSolvedElseSeed);
}

// Invalidates trackers that the frozen frames leave with too few observations. A far tracker is
// only a direction, which one view gives; a near one needs two views for its depth. A near tracker
// weighted on frames 3 and 4, with 4 frozen, counts 1 and is dropped. Returns the number dropped.
int Cranker::DropThinTrackers(int obj) {
    CrankObj& o = *problem.objects[obj];
    if (o.freeze.empty()) return 0;
    int dropped = 0;
    for (auto& tp : o.trackers) {
        TrackerEntry& t = *tp;
        if (!t.valid) continue;
        int seen = 0;
        for (int f = 0; f < o.nframe && size_t(f) < t.observations.size(); ++f)
            seen += t.observations[f].weight > 0.0f && !o.freeze[f];
        if (seen < (t.isFar ? 1 : 2)) {
            t.valid = 0;
            ++dropped;
        }
    }
    return dropped;
}

// Trackers come first, then poses, then the lens, because the lens step fills only frames whose
// camera was marked valid by the path step. Thin trackers go last, and on the early exit for an
// object in a camera without frames as well.
void Cranker::SeedFromSolution(int obj) {
    CrankObj& o = *problem.objects[obj];
    Phase& ph = *phase;
    // 1. Trackers.
    for (auto& tp : o.trackers) {
        TrackerEntry& t = *tp;
        t.valid = ph.GetSolveStatus(t.tracker) != 0;
        if (!t.valid) continue;
        t.isFar = ph.GetSolvedFar(t.tracker) ? 1 : 0;
        Vec3 p;
        ph.GetSolvedPos(p, t.tracker);
        // Only the direction of a far point matters, so it is put at the distance wld_scale along
        // its unit vector.
        if (t.isFar) p = Vec3::Scale(Vec3::Unit(p), o.wld_scale);
        const double v[3] = {p.x, p.y, p.z};
        // Pegged axes keep the value they already have. With pegMask 5, bits 0 and 2 hold X and Z,
        // and only Y is taken from the scene.
        for (int k = 0; k < 3; ++k)
            if (!(t.pegMask & (1 << k))) t.pos.data[k] = v[k];
        t.sampleFrame = FirstSampleFrame(o, t);
        // A near tracker pegged on all three axes has no depth left to find, so one live frame is
        // enough for it, as for a far one.
        const int need = t.isFar || t.pegMask == 7 ? 1 : 2;
        t.valid = t.sampleFrame >= 0 && t.live_cnt >= need;
    }
    // 2. Path.
    if (!o.lens) return;
    if (o.is_object == ObjKind::ObjectInCamera && o.nframe == 0) {
        DropThinTrackers(obj);
        return;
    }
    for (int k = 0; k < o.nframe; ++k) {
        const int f = o.lens->realFrame[k];
        if (o.is_object == ObjKind::ObjectInCamera) {
            Xform34 pose;
            if (ph.GetSolvedXformAt(ObjIndex(o.object), f, pose, nullptr) != kStatusKey) continue;
            o.SetPoseAt(k, pose);
        } else {
            HexKey key;
            // The status is tested before LoadPose writes anything, so a frame with a lesser
            // status keeps its old pose and is not marked valid.
            if (ph.GetPathAt(ObjIndex(o.object), f, key, kPathSolved) != kStatusKey) continue;
            LoadPose(ph, o, k, kPathSolved);
        }
        o.SetCamValid(k, 1);
    }
    // 3. Lens.
    CrankLens& L = *o.lens;
    for (int k = 0; k < o.nframe && k < L.nframe; ++k) {
        // A frame whose lens value is already valid is not overwritten, and one without a pose
        // gets none.
        if (!o.camValid[k] || L.lensValid[k]) continue;
        double focal;
        if (size_t(k) < L.lensLock.size() && L.lensLock[k] != 0.0 && L.lensWeight[k] == 0.0) {
            focal = L.lensLock[k];  // a hard lock
        } else {
            double fov = 0.0;
            ph.GetFovAt(ObjIndex(L.cam), L.realFrame[k], fov);
            // The field of view is in radians, and the focal length is relative to half the image
            // extent. A 90 degree view gives 1 / tan(45 degrees) = 1, which with a gscl of 2 is
            // stored as 0.5.
            focal = 1.0 / std::tan(fov / 2.0);
        }
        L.sclrat[k] = focal / L.gscl;
        L.SetLensValid(k, 1);
    }
    // 4.
    DropThinTrackers(obj);
}

// Poses and lens values found on the way are written even when the result is false, so a caller
// must not take false to mean that the block is unchanged.
bool Cranker::SeedFromPath(int obj) {
    CrankObj& o = *problem.objects[obj];
    Phase& ph = *phase;
    if (!o.lens) return false;
    int seeded = 0;
    bool spread = false;
    const DMat31* first = nullptr;
    for (int k = 0; k < o.nframe; ++k) {
        if (!LoadPose(ph, o, k, kPathSeed)) continue;
        o.SetCamValid(k, 1);
        ++seeded;
        // Compared as solved positions: a relative object's are its own offsets.
        if (!first)
            first = &o.Pc[k];
        else
            for (int q = 0; q < 3; ++q) spread = spread || o.Pc[k].data[q] != first->data[q];
    }
    CrankLens& L = *o.lens;
    for (int k = 0; k < o.nframe && k < L.nframe; ++k) {
        if (!o.camValid[k] || L.lensValid[k]) continue;
        if (size_t(k) < L.lensLock.size() && L.lensLock[k] != 0.0) {
            L.sclrat[k] = L.lensLock[k] / L.gscl;
            continue;
        }
        double fov = 0.0;
        ph.GetSeedFovAt(ObjIndex(L.cam), L.realFrame[k], fov);
        L.sclrat[k] = (1.0 / std::tan(fov / 2.0)) / L.gscl;
        L.SetLensValid(k, 1);
    }
    // A path with no entry, or whose positions all coincide, has no length to solve from.
    return seeded > 0 && spread;
}

// Returns the number of seed trackers placed, 0 when there is no usable frame or no lens, and -1
// when AddFrame reports a failure. With fewer than four trackers the positions are set but no
// frame is added, and the count is still returned.
int Cranker::SeedFromSeedPoints(int obj) {
    CrankObj& o = *problem.objects[obj];
    Phase& ph = *phase;
    const auto weighted = [&](const TrackerEntry& t, int f) {
        return size_t(f) < t.observations.size() && t.observations[f].weight != 0.0f;
    };
    int best = -1, top = 0;
    for (int f = 0; f < o.nframe; ++f) {
        if (Frozen(o, f) || (!o.at_hold.empty() && o.at_hold[f])) continue;
        int score = 0;
        for (const auto& t : o.trackers) score += t->isSeed && weighted(*t, f);
        // The comparison is strict, so the earliest of equal frames wins: scores of 5, 7, 7 choose
        // the second frame. A frame that scores 0 is never chosen.
        if (score > top) {
            top = score;
            best = f;
        }
    }
    if (best < 0 || !o.lens) {
        SolverLogPrintf(*this, "%s: No seed trackers? Can't seed.", o.name.c_str());
        return 0;
    }
    const std::vector<int>& real = o.lens->realFrame;
    StrBuf text;
    FrameNumberTextWithOffset(text, real[best], options.Object(o.object).frameNumberOffset);
    SolverLogPrintf(*this, "%s: Using frame %s for seeding", o.name.c_str(), text.CStr());
    ph.SetSeedStartFrame(ObjIndex(o.object), real[best]);
    // With one solver frame the seed frame is its own end frame.
    const int end = best + 1 < o.nframe ? best + 1 : (best > 0 ? best - 1 : best);
    // The end is the next solver frame, or the previous one when the best is the last: frame 9 of
    // 0 to 9 pairs with 8. Both ends are written as shot frames.
    ph.SetSeedEndFrame(ObjIndex(o.object), real[end]);
    int n = 0;
    for (auto& tp : o.trackers) {
        TrackerEntry& t = *tp;
        if (!t.isSeed || !weighted(t, best)) continue;
        Vec3 p;
        ph.GetSeedPos(p, t.tracker);
        t.pos.data[0] = p.x;
        t.pos.data[1] = p.y;
        t.pos.data[2] = p.z;
        t.valid = 1;
        ++n;
    }
    if (n >= kMinSeedTrackers && AddFrame(problem, workspace, control, obj, best, -1, false)) return -1;
    return n;
}
