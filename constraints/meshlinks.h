#pragma once
// The links of a "MeshLinked" constraint's mesh: vertex links and points inside triangles
// named by trackers, read with their indices checked (a bad vertex or tracker index, or a
// weight that is not finite, leaves the link out).

#include "base/vec3.h"

class QuaScene;

// The mean mesh-space point of the tracker's links on the constraint's mesh; the number of
// links used (0, out zero, without a mesh or a link).
int LinkTarget(const QuaScene& scene, int cns, int tracker, Vec3& out);
// The constraint's members become the trackers the links name, ascending and once each; their
// number (0 and no change without a mesh).
int TrackersFromLinks(QuaScene& scene, int cns);
