#pragma once
// The solver traces of the constraint kinds, made by kind name; null for a name that is no
// kind of the family asked.

#include "base/vec3.h"

class CnsTrace;
class Phase;
struct CrankObj;

CnsTrace* NewKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
// The kinds of member relations, far trackers and posed shapes.
CnsTrace* NewRelationKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
CnsTrace* NewFarKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
CnsTrace* NewPosedKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
CnsTrace* NewCylinderKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
CnsTrace* NewMeshKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
// The distance of p from the circle or cylinder of a stored shape (vectors 0 to 2).
double CircleShapeDistance(const Vec3* shape, const Vec3& p);
double CylinderShapeDistance(const Vec3* shape, const Vec3& p);
