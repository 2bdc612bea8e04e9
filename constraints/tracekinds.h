#pragma once
// The solver traces of the constraint kinds, made by kind name; null for a name that is no
// kind or a kind whose solver side is still to come.

class CnsTrace;
class Phase;
struct CrankObj;

CnsTrace* NewKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
// The kinds of member relations, far trackers and posed shapes.
CnsTrace* NewRelationKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
CnsTrace* NewFarKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns);
