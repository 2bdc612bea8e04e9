// The leaf phase: the pass-through's answers without its edits.
#include "phases/leafphase.h"

LeafPhase* NewLeafPhase(QuaI* scene) { return new LeafPhase(scene); }

bool LeafPhase::IsStageEnabled(int stage) { return stage < phasestage::kFirstOff; }

void LeafPhase::GetTitle(StrBuf& out) { out.AssignC("LeafKind"); }

void LeafPhase::GetName(StrBuf& out) { out.AssignC("LeafPhase"); }

void LeafPhase::GetDescription(StrBuf& out) { out.AssignC("Read-only Access to 'Regular' Scene"); }

bool LeafPhase::Update() { return true; }

void LeafPhase::SetXformAt(const ObjIndex&, int, const Xform34&, int, int) {}
void LeafPhase::SetPoseAt(const ObjIndex&, int, const PoseXform&, int) {}
void LeafPhase::ClearSolution(int) {}
void LeafPhase::SetFrameRate(int, double) {}
void LeafPhase::SetShotTimeOffset(int, double) {}
void LeafPhase::SetSeedStartFrame(const ObjIndex&, int) {}
void LeafPhase::SetSeedEndFrame(const ObjIndex&, int) {}
void LeafPhase::SetObjectSolveError(const ObjIndex&, double) {}
void LeafPhase::SetPathAt(const ObjIndex&, int, const HexKey&, int) {}
void LeafPhase::SetSolvedFovAt(const ObjIndex&, int, double, int) {}
void LeafPhase::SetSolvedFovFlags(const ObjIndex&, int, int) {}
void LeafPhase::ClearSolvedPath(const ObjIndex&) {}
void LeafPhase::ClearSolvedFov(const ObjIndex&) {}
void LeafPhase::SetDistortion(const ObjIndex&, double) {}
void LeafPhase::SetCubic(const ObjIndex&, double) {}
void LeafPhase::SetQuartic(const ObjIndex&, double) {}
void LeafPhase::SetLensCenter(const ObjIndex&, const double*) {}
void LeafPhase::SetEccentricity(const ObjIndex&, double) {}
void LeafPhase::SetLensRefFov(const ObjIndex&, double) {}
void LeafPhase::SetVScale(const ObjIndex&, double) {}
void LeafPhase::SetLensAttr123(const ObjIndex&, double) {}
void LeafPhase::ResetLensParamChannel(int, const ObjIndex&) {}
void LeafPhase::SetLensParamKey(int, const ObjIndex&, int, double) {}
void LeafPhase::ResetLensExtra(const ObjIndex&) {}
void LeafPhase::SetLensExtraKey(const ObjIndex&, int, double) {}
void LeafPhase::SetTrackerSelected(int, bool) {}
void LeafPhase::DeselectActiveTrackers() {}
void LeafPhase::SetLockAxes(int, int) {}
void LeafPhase::SetSeedPos(int, const Vec3&) {}
void LeafPhase::SetLockTarget(int, int) {}
void LeafPhase::SetSolution(int, const Vec3&, int) {}
void LeafPhase::SetMocapPos(int, int, const Vec3&, int) {}
void LeafPhase::ClearMocap(int) {}
void LeafPhase::SetSolveError(int, double) {}
void LeafPhase::SetFar(int, bool) {}
void LeafPhase::SetSolvedFar(int, bool) {}
void LeafPhase::SetZwt(int, bool) {}
void LeafPhase::ScaleTrackerWeight(int, double) {}
void LeafPhase::SetStereoParamConst(int, int, double) {}
void LeafPhase::InterpolatePath(const ObjIndex&, int, int) {}
double LeafPhase::InterpolateFov(const ObjIndex&) { return 0.0; }
void LeafPhase::TriangulateObjectTrackers(const ObjIndex&) {}
int LeafPhase::PlaceStereoPartner(int, int, int, int, int, int) { return 0; }
