#pragma once
// A synthetic shot for the solver's tests and benchmarks, made through the scene API: a camera
// on a known path with a known lens, optionally a moving object and a stereo partner, 3-D
// points and their 2-D tracks (seeded pixel noise, gaps, far points). The truth is kept beside
// the scene so that a solve can be compared with it.

#include <cstdint>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"

class QuaI;

namespace synthscene {

enum class Motion : int32_t {
    Orbit = 0,   // an arc about the points, looking at them
    Tripod = 1,  // a pan from one position
};

struct Spec {
    int frames = 60;
    int trackers = 40;       // on the camera (and as many on the partner)
    int objectTrackers = 0;  // > 0: a moving object with that many trackers
    bool stereo = false;     // a partner camera, interocular apart along the camera's x axis
    double interocular = 0.065;
    Motion motion = Motion::Orbit;
    double radius = 10.0;  // camera distance from the points' centre
    double arc = 0.8;      // radians turned over the shot
    double extent = 3.0;   // points in a cube of this half size about the origin
    double fov = 1.0;      // horizontal field of view, radians
    int width = 1920;
    int height = 1080;
    double sigma = 0.0;        // noise in pixels per coordinate
    double gapFraction = 0.0;  // trackers with a stretch of untracked frames in the middle
    double farFraction = 0.0;  // trackers on points at infinity (far trackers)
    // Placed points: the first camera trackers sit on these world points (far: unit
    // directions) in order, tracked on every frame they are in front of the camera.
    std::vector<Vec3> placed;
    bool placedFar = false;
    int minSpan = 0;  // > 0: each tracker seen on a random stretch of at least this many frames
    double worldSize = 10.0;
    bool knownLens = true;         // lens mode Known, the seed field of view at every frame
    std::vector<int> posedFrames;  // frames whose true camera pose is written as solved
    bool poseAll = false;          // every frame's true poses written as solved
    uint32_t seed = 1;
};

enum class Owner : int32_t { Camera = 0, Object = 1, Partner = 2 };

struct TrackTruth {
    int tracker = -1;  // scene index
    Owner owner = Owner::Camera;
    Vec3 point;  // world (camera, partner) or object coordinates; a far point's unit direction
    bool far = false;
    int first = 0, last = -1;      // tracked frames, inclusive
    int gapFirst = 0, gapEnd = 0;  // untracked stretch [gapFirst, gapEnd) inside them
};

struct Truth {
    int camera = -1, shot = -1;
    int object = -1;                     // moving object, -1 none
    int partner = -1, partnerShot = -1;  // stereo partner, -1 none
    double focal = 1.0;                  // 1 / tan(fov / 2)
    double aspect = 1.0;
    std::vector<Xform34> cameraPose;  // per frame, camera to world (scene convention)
    std::vector<Xform34> objectPose;  // per frame, object to world
    std::vector<Xform34> partnerPose;
    std::vector<TrackTruth> tracks;
    double pathLength = 0.0;  // of the camera's positions

    // Normalised image position of a tracker's point at a frame (noise free); false when the
    // point is behind the camera.
    bool Project(const TrackTruth& t, int frame, double* xy) const;
};

// Builds the shot into a scene whose tables and preferences exist (undo suspended meanwhile).
Truth Build(QuaI& scene, const Spec& spec);

}  // namespace synthscene
