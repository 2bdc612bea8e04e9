#pragma once
// Synthetic solve contexts for the bundle-adjustment tests: lenses, cameras and moving objects
// with poses on an orbit, tracker points in front of them, samples projected through a neutral
// lens (optionally noisy), perturbed starts and path locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "solver/cranker.h"

class ParallelServer;

namespace solvetest {

// A task server with that many workers, made once and kept (its threads never stop).
ParallelServer& Server(int workers);

struct Context {
    std::atomic<int32_t> stop{0};
    std::unique_ptr<Cranker> c;

    explicit Context(ParallelServer* server = nullptr);
    Cranker& operator*() { return *c; }
    Cranker* operator->() { return c.get(); }
};

// A lens of `frames` solver frames, all valid.
CrankLens& AddLens(Cranker& c, int frames, LensMode mode = LensMode::Fixed, int width = 1920);
// A camera (the lens's camera object) or a moving object on the lens, valid at every frame.
CrankObj& AddObject(Cranker& c, CrankLens& lens, ObjKind kind = ObjKind::Camera, bool tripod = false);
// A valid tracker seen with weight 1 from fFirst to fLast (inclusive).
TrackerEntry& AddTracker(CrankObj& o, int fFirst, int fLast);
// Poses of a camera circling the origin at `radius`, looking at it, one degree a frame.
void OrbitPoses(CrankObj& o, double radius);
// Tracker positions spread in a cube of half size `extent` around the origin (seeded).
void ScatterPoints(CrankObj& o, double extent, uint32_t seed);
// Samples at each tracker's frames from its position and the pose (neutral lens), with
// normal noise of sigma normalised units.
void ProjectSamples(Cranker& c, CrankObj& o, double sigma, uint32_t seed);
// Multiplies every pose position and tracker position by 1 + fraction * (uniform -1..1).
void Perturb(CrankObj& o, double fraction, uint32_t seed);
// Locks the position axes (bits 0-2) and angles (bits 3-5) of `mask` at every frame.
void LockPath(CrankObj& o, uint8_t mask, double weight);

}  // namespace solvetest
