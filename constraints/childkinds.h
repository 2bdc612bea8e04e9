#pragma once
// The kinds over child constraints, and the distance of a point from a child's stored shape.

#include "base/vec3.h"

class CnsTrace;
class Phase;
struct CrankObj;

CnsTrace* NewChildKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
// Whether L lines and spacings, P planes and Q points among a point's children fix it.
bool SpecifiesPoint(int lines, int planes, int points);
// The squared distance of X from a line or spacing (vectors 0, 1), plane or point; -1 for
// another shape kind.
double ChildError(int kind, const Vec3* shape, const Vec3& X);
