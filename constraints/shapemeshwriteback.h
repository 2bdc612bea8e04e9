#pragma once
// The mesh that shows a constraint's solved shape: made once (named after the constraint,
// given the primitive, a random colour and the constraint's object as parent), then placed at
// the solved pose and scale. Nothing unless the constraint asks for a mesh, and nothing for a
// trace that is not active: a shape that did not solve neither makes nor moves one.

#include "base/vec3.h"
#include "base/xform34.h"

class CnsTrace;
class Phase;

// pose then x gives the mesh's transform; type and primitiveName the primitive.
void WriteShapeMesh(Phase& phase, const CnsTrace& trace, const char* suffix, int type, const char* primitiveName,
                    const Xform34& pose, const Xform34& x, const Vec3& scale);
