// The pass-through phase: one scene accessor per operation.
#include "phases/passthruphase.h"

#include <algorithm>

#include "phases/channelsmooth.h"
#include "phases/phasesolve.h"
#include "scene/lenschannels.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenetools.h"
#include "solver/lockweight.h"
#include "solver/stereorig.h"

// Answers the phase interface straight from the scene, so code written against a phase also works
// where no node is involved. A query takes the row out of its ObjIndex, calls the scene and
// returns the answer, turning an int into a bool where the interface wants one; an edit hands its
// values over the same way. The class adds no state to its base, so an answer reflects the scene
// at the moment of the call. Update is the odd one out: it hands this very phase to
// SolveThroughPhase, and the solve's success is all that comes back.
std::unique_ptr<PassThruPhase> NewPassThruPhase(QuaI* scene) { return std::make_unique<PassThruPhase>(scene); }

// The two named stages are tested first, so their scene flags decide even if their numbers lie
// below kFirstOff. Any other stage is on when it comes before kFirstOff, which makes the order of
// the stage numbers matter.
bool PassThruPhase::QueryOption(int stage) {
    if (stage == phasestage::kTextures) return S().GetAttr62() != 0;
    if (stage == phasestage::kAutoplace) return S().fullAutoPending != 0;
    return stage < phasestage::kFirstOff;
}

// Nothing to fill in, in step with GetParamTable, which reports no rows.
void PassThruPhase::InitParams() {}

void PassThruPhase::GetKindName(StrBuf& out) { out.AssignC("PassThruKind"); }

// The pointer is set to null as well as the count to 0, so a caller never keeps a table from an
// earlier phase. The variant makes no difference here.
int PassThruPhase::GetParamTable(const PhaseParamDesc*& rows, int) {
    rows = nullptr;
    return 0;
}

// The same -1 that the constructor passes to the base as the row: there is no kind and no node
// behind this phase.
int PassThruPhase::GetKind() { return -1; }

void PassThruPhase::GetName(StrBuf& out) { out.AssignC("Overall Scene"); }

void PassThruPhase::GetDescription(StrBuf& out) { out.AssignC("Access to 'Regular' Scene"); }

int64_t PassThruPhase::GetNodeId() { return 0; }

int PassThruPhase::GetNodeIndex() { return -1; }

bool PassThruPhase::IsRoot() { return false; }

int PassThruPhase::InputCount() { return 0; }

// Null for any index, matching an InputCount of 0; code that walks up the inputs ends here.
std::unique_ptr<Phase> PassThruPhase::GetInput(int) { return nullptr; }

// Runs the solve with this phase as the one to ask and to write to. Only success or failure is
// kept of the result, so a caller that needs the reason can't get it from here.
bool PassThruPhase::Update() { return SolveThroughPhase(*this).Succeeded(); }

// True without a check, because no answer is stored in this class that could fall behind the
// scene.
bool PassThruPhase::IsUpToDate() { return true; }

// Succeeds without doing anything: the scene's values are already this phase's output.
bool PassThruPhase::Execute() { return true; }

bool PassThruPhase::GetApplyConstraints() { return S().GetConstrain() != 0; }

// This and the weight scale below are read from the scene record, one step further in than most
// queries here, which ask the scene object itself.
bool PassThruPhase::GetSceneAttr115() { return S().SceneRecord().GetAttr115() != 0; }

double PassThruPhase::GetCnsWeightScale() { return S().SceneRecord().GetAttr116(); }

int PassThruPhase::GetShotStartFrame(int shot) { return S().GetStartFrame(shot); }

int PassThruPhase::GetShotEndFrame(int shot) { return S().GetEndFrame(shot); }

bool PassThruPhase::IsFrameSkipped(int shot, int frame) { return S().IsFrameSkipped(shot, frame) != 0; }

bool PassThruPhase::GetRollingShutterOn(int shot) { return S().GetRollingShutterEnabled(shot) != 0; }

double PassThruPhase::GetRollingShutter(int shot) { return S().GetRollingShutter(shot); }

int PassThruPhase::GetStereoRole(int shot) { return S().GetStereoRole(shot); }

int PassThruPhase::GetStereoRigMode(int shot) { return S().GetStereoRigMode(shot); }

// The result is written into the caller's index and that same index is returned, so a call can be
// used inside an expression, as in GetStereoPartner(out, obj).row. The other stereo lookups below
// keep to this pattern.
ObjIndex& PassThruPhase::GetStereoPartner(ObjIndex& out, const ObjIndex& obj) {
    S().Objects().GetStereoPartner(out.row, obj.row);
    return out;
}

bool PassThruPhase::HasStereoPartner(const ObjIndex& obj) { return S().HasStereoPartner(obj.row); }

// The row is copied to a local first, so the accessor's input and output are separate variables
// even when out and obj are the same index.
ObjIndex& PassThruPhase::GetStereoOther(ObjIndex& out, const ObjIndex& obj) {
    int o = obj.row;
    S().GetStereoRigObject(out.row, o);
    return out;
}

ObjIndex& PassThruPhase::GetStereoPrimary(ObjIndex& out, const ObjIndex& obj) {
    S().GetStereoPrimary(out.row, obj.row);
    return out;
}

ObjIndex& PassThruPhase::GetStereoSecondary(ObjIndex& out, const ObjIndex& obj) {
    S().GetStereoSecondary(out.row, obj.row);
    return out;
}

// Not a plain accessor: StereoRigFromPoses works the rig out for this row and frame, and its bool
// is passed on, so out should be used only after a true result.
bool PassThruPhase::GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) {
    return StereoRigFromPoses(S(), obj.row, frame, out);
}

int PassThruPhase::GetStereoParamMode(int p, int shot) { return S().GetStereoParamMode(p, shot); }

// Reads the accessor with Aux in its name, while GetStereoParamAt further down reads
// GetStereoParamValue. The two signatures are alike, so take care not to swap one for the other.
double PassThruPhase::GetStereoParamAtFrame(int p, int shot, int frame) {
    return S().GetStereoParamAuxAt(p, shot, frame);
}

int PassThruPhase::GetStereoFrameFlags(int shot, int frame) { return S().GetStereoFrameFlags(shot, frame); }

int PassThruPhase::GetLensMode(const ObjIndex& obj) { return S().GetLensMode(obj.row); }

int PassThruPhase::GetLensFlags(const ObjIndex& obj) { return S().GetLensFlags(obj.row); }

int PassThruPhase::GetLensKind(const ObjIndex& obj) { return S().GetLensKind(obj.row); }

int PassThruPhase::GetLensParamFlag(int k, const ObjIndex& obj) { return S().GetLensParamFlag(k, obj.row); }

// The argument order turns round here: the flag accessor above takes the parameter and then the
// row, this one and the key accessors below take the row first. Both are ints, so a mix-up would
// still compile.
int PassThruPhase::GetLensParamKeyCount(int k, const ObjIndex& obj) { return S().GetLensParamKeyCount(obj.row, k); }

// Passes on the int of FindLensCoefKey as it is, without reducing it to 0 or 1.
int PassThruPhase::LensParamHasKey(int k, const ObjIndex& obj, int frame) {
    return S().FindLensCoefKey(obj.row, k, frame);
}

int PassThruPhase::GetLensParamKeyFrame(int k, const ObjIndex& obj, int key) {
    return S().GetLensCoefKeyFrame(obj.row, k, key);
}

int PassThruPhase::GetObjectAttr269(const ObjIndex& obj) { return S().GetAttr269(obj.row); }

int PassThruPhase::GetLensExtraKeyCount(const ObjIndex& obj) { return S().GetAttr268KeyCount(obj.row); }

int PassThruPhase::FindLensExtraKey(const ObjIndex& obj, int frame) { return S().FindAttr268Key(obj.row, frame); }

int PassThruPhase::GetLensExtraKeyFrame(const ObjIndex& obj, int key) { return S().GetAttr268KeyFrame(obj.row, key); }

double PassThruPhase::GetObjectAttr50(const ObjIndex& obj) { return S().GetAttr50(obj.row); }

// A negative channel value is reported as 0, so -0.25 gives 0.0. With 0.0 as the first argument of
// std::max, a NaN gives 0.0 too, because the comparison is false and the first argument is
// returned.
double PassThruPhase::GetObjectAttr53AtFrame(const ObjIndex& obj, int frame) {
    return std::max(0.0, S().GetChannel53At(obj.row, frame));
}

int PassThruPhase::GetFilterAxes(const ObjIndex& obj) { return S().GetFilterAxes(obj.row); }

// Held at 0 or above in the same way as attribute 53; the strength below follows suit. A filter
// therefore never sees a negative frequency or strength from this phase.
double PassThruPhase::GetFilterFrequencyAt(const ObjIndex& obj, int frame) {
    return std::max(0.0, S().GetFilterFrequencyAtFrame(obj.row, frame));
}

double PassThruPhase::GetFilterStrengthAt(const ObjIndex& obj, int frame) {
    return std::max(0.0, S().GetFilterStrengthAtFrame(obj.row, frame));
}

SolveMode PassThruPhase::GetSolveMode(const ObjIndex& obj) { return S().GetSolveMode(obj.row); }

int PassThruPhase::GetObjectAttr19(const ObjIndex& obj) { return S().GetDirectionHint(obj.row); }

int PassThruPhase::GetSlowSure(const ObjIndex& obj) { return S().GetSlowSure(obj.row); }

bool PassThruPhase::GetStartAuto(const ObjIndex& obj) { return S().GetStartAuto(obj.row) != 0; }

bool PassThruPhase::GetEndAuto(const ObjIndex& obj) { return S().GetEndAuto(obj.row) != 0; }

double PassThruPhase::GetWorldSize(const ObjIndex& obj) { return S().GetWorldSize(obj.row); }

double PassThruPhase::GetSolveWeight(const ObjIndex& obj) { return S().GetSolveWeight(obj.row); }

int PassThruPhase::GetFarConversion(const ObjIndex& obj) { return S().GetFarConversion(obj.row); }

int PassThruPhase::GetTransition(const ObjIndex& obj) { return S().GetTransition(obj.row); }

int PassThruPhase::GetPathLockSummary(const ObjIndex& obj) { return S().SummarizePathLocks(obj.row); }

// Only the low twelve bits go out, so 0x1003 is answered as 0x003. Callers can compare the result
// without masking it themselves.
int PassThruPhase::GetPathLockFlags(const ObjIndex& obj, int frame) {
    return S().GetPathLockFlags(obj.row, frame) & 0xfff;
}

// Also held at 0 or above. The component comes first in this signature but after the row in the
// scene's.
double PassThruPhase::GetLockWeightAt(int component, const ObjIndex& obj, int frame) {
    return std::max(0.0, S().GetLockWeightAtFrame(obj.row, component, frame));
}

// Here row is a plain row of the table named by the table argument, not an object, so no ObjIndex
// is unwrapped. The frames array holds n entries.
void PassThruPhase::GetChannelValues(double* out, const int* frames, int n, int flags, int table, int row,
                                     int attribute) {
    ReadChannelValues(*scene, out, frames, n, flags, table, row, attribute);
}

int PassThruPhase::GetFovAt(const ObjIndex& obj, int frame, double& out) {
    return S().GetFovAtFrame(obj.row, frame, out);
}

int PassThruPhase::GetSeedFovAt(const ObjIndex& obj, int frame, double& out) {
    return S().GetSeedFovAt(obj.row, frame, out);
}

int PassThruPhase::GetSeedFovKey(const ObjIndex& obj, int frame) { return S().GetSeedFovKeyType(obj.row, frame); }

bool PassThruPhase::GetTrackerSeed(int tracker) { return S().GetSeed(tracker) != 0; }

// The sense is turned round: the scene says whether there is a link, the phase whether there is
// none.
bool PassThruPhase::HasNoBlipLink(int tracker) { return !S().HasChainLink(tracker); }

double PassThruPhase::GetLockDistance(int tracker) { return S().GetLockDistance(tracker); }

bool PassThruPhase::IsPegged(int tracker) { return S().GetPegged(tracker) != 0; }

// The trailing 0 is fixed here, so callers of the phase have no say in the scene accessor's last
// argument.
int PassThruPhase::GetTrackAt(int tracker, int frame, double* xy, double* fom) {
    return S().GetTrackAtFrame(tracker, frame, xy, fom, 0);
}

int PassThruPhase::GetAxisCnsFlags(int tracker) { return S().GetAxisCnsFlags(tracker); }

// Goes to the tracker table, whose yes or no becomes 1 or 0 because the interface wants an int.
int PassThruPhase::GetSolvedWorldPos(int tracker, int frame, Vec3& out) {
    return S().Trackers().GetSolvedWorldPos(tracker, frame, out) ? 1 : 0;
}

bool PassThruPhase::GetAdvCnsEnabled(int c) { return S().AdvCnsGetEnabled(c) != 0; }

double PassThruPhase::GetAdvCnsWeight(int c) { return S().AdvCnsGetWeight(c); }

int PassThruPhase::GetAdvCnsFrozen(int c) { return S().AdvCnsGetFrozen(c); }

double PassThruPhase::GetAdvCnsValue(int c, int k) { return S().AdvCnsGetParam(c, k); }

int PassThruPhase::GetAdvCnsOptions(int c) { return S().AdvCnsGetOptionFlags(c); }

int PassThruPhase::GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    return S().GetXformAt(obj.row, frame, out, flags);
}

// The same scene call as GetXformAt, but its int result is dropped and no flags are asked for. A
// caller that must know whether there was a pose at the frame should use GetXformAt.
Xform34& PassThruPhase::GetXformAtMode2(Xform34& out, const ObjIndex& obj, int frame) {
    S().GetXformAt(obj.row, frame, out, nullptr);
    return out;
}

int PassThruPhase::GetSeedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    return S().GetSeedXformAt(obj.row, frame, out, flags);
}

int PassThruPhase::GetSolvedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) {
    return S().GetSolvedXformAt(obj.row, frame, out, flags);
}

int PassThruPhase::GetPoseXform(const ObjIndex& obj, int frame, PoseXform& out, int mode) {
    return S().GetPoseAt(obj.row, frame, out, mode);
}

// The scene's setter takes one argument more than the interface offers; it is fixed at -1 here and
// in SetPoseXform.
void PassThruPhase::SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) {
    S().SetXformAt(obj.row, frame, x, status, flags, -1);
}

void PassThruPhase::SetPoseXform(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) {
    S().SetPoseAt(obj.row, frame, pose, mode, -1);
}

double PassThruPhase::GetFrameRate(int shot) { return S().GetFrameRate(shot); }

// Read from the shot table and not through the scene's own method; SetShotAttr16 writes to the
// same place, so the pair must be changed together.
double PassThruPhase::GetShotAttr16(int shot) { return S().Shots().GetAttr16(shot); }

int PassThruPhase::GetSeedStartFrame(const ObjIndex& obj) { return S().GetSeedStartFrame(obj.row); }

int PassThruPhase::GetSeedEndFrame(const ObjIndex& obj) { return S().GetSeedEndFrame(obj.row); }

double PassThruPhase::GetObjectAttr18(const ObjIndex& obj) { return S().GetAttr18(obj.row); }

bool PassThruPhase::HasPath(const ObjIndex& obj, bool any) { return S().HasPath(obj.row, any ? 1 : 0); }

bool PassThruPhase::HasSolvedFov(const ObjIndex& obj) { return S().HasSolvedFov(obj.row); }

int PassThruPhase::GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) {
    return S().GetPathAt(obj.row, frame, out, mode);
}

int PassThruPhase::GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) {
    return S().GetSolvedFovAt(obj.row, frame, out);
}

int PassThruPhase::GetSolvedFovKey(const ObjIndex& obj, int frame) { return S().GetSolvedFovKeyType(obj.row, frame); }

void PassThruPhase::GetLensParams(const ObjIndex& obj, int frame, LensParams& out) {
    S().GetLensParams(obj.row, frame, out);
}

double PassThruPhase::GetDistortion(const ObjIndex& obj) { return S().GetDistortion(obj.row); }

double PassThruPhase::GetCubic(const ObjIndex& obj) { return S().GetCubic(obj.row); }

double PassThruPhase::GetQuartic(const ObjIndex& obj) { return S().GetQuartic(obj.row); }

// Fills the caller's array and returns the same pointer, so the array must outlive any use of the
// result.
double* PassThruPhase::GetLensCenter(double* uv, const ObjIndex& obj) {
    S().GetLensCenter(obj.row, uv);
    return uv;
}

double PassThruPhase::GetEccentricity(const ObjIndex& obj) { return S().GetEccentricity(obj.row); }

double PassThruPhase::GetLensRefFov(const ObjIndex& obj) { return S().GetLensRefFov(obj.row); }

double PassThruPhase::GetVScale(const ObjIndex& obj) { return S().GetVScale(obj.row); }

double PassThruPhase::GetObjectAttr123(const ObjIndex& obj) { return S().GetAttr123(obj.row); }

double PassThruPhase::GetLensParamAtFrame(int k, const ObjIndex& obj, int frame) {
    return S().GetLensCoefAtFrame(obj.row, k, frame);
}

double PassThruPhase::GetLensExtraAt(const ObjIndex& obj, int frame) { return S().GetAttr268AtFrame(obj.row, frame); }

int PassThruPhase::SelectedTrackerCount() { return S().GetSelectedCount(); }

int& PassThruPhase::GetSelectedTracker(int& out, int k) {
    S().GetSelected(out, k);
    return out;
}

bool PassThruPhase::IsTrackerSelected(int tracker) { return S().IsSelected(tracker) != 0; }

int PassThruPhase::GetLockAxes(int tracker) { return S().GetLockAxes(tracker); }

Vec3& PassThruPhase::GetSeedPos(Vec3& out, int tracker) {
    S().GetSeedPos(out, tracker);
    return out;
}

// The scene returns this one by value, so it is assigned to out and handed back in a single
// expression.
int& PassThruPhase::GetLockTarget(int& out, int tracker) { return out = S().GetLockTarget(tracker); }

Vec3& PassThruPhase::GetSolvedPos(Vec3& out, int tracker) {
    S().GetSolvedPos(out, tracker);
    return out;
}

// The names cross here: the individual position is read through GetMocapPos, and GetMocapCount
// below asks GetIndivCount. The setter and ClearIndivPos are split the same way, so search for
// both words when tracing this data.
int PassThruPhase::GetIndivPos(int tracker, int frame, Vec3& out) { return S().GetMocapPos(tracker, frame, &out); }

int PassThruPhase::GetMocapCount(int tracker) { return S().GetIndivCount(tracker); }

double PassThruPhase::GetSolveError(int tracker) { return S().GetError(tracker); }

int PassThruPhase::GetSolveStatus(int tracker) { return S().GetSolveStatus(tracker); }

bool PassThruPhase::GetFar(int tracker) { return S().GetFar(tracker) != 0; }

// A separate flag from GetFar, with its own setter; changing one through this phase makes no call
// for the other.
bool PassThruPhase::GetSolvedFar(int tracker) { return S().GetSolvedFar(tracker) != 0; }

bool PassThruPhase::IsZwt(int tracker) { return S().GetZwt(tracker) != 0; }

double PassThruPhase::GetWeightAt(int tracker, int frame) { return S().GetWeightAtFrame(tracker, frame); }

bool PassThruPhase::HasSeveralWeights(int tracker) { return S().HasSeveralAttr29(tracker); }

int PassThruPhase::GetAdvCnsShapeKind(int c) { return S().AdvCnsShapeKind(c); }

// Returns the reference the accessor gives back, where most getters with an out argument return
// out themselves.
Vec3& PassThruPhase::GetAdvCnsVec(Vec3& out, int c, int k) { return S().AdvCnsGetVec(c, k, out); }

void PassThruPhase::GetAdvCnsText(int c, StrBuf& out) { S().AdvCnsGetErrorText(c, out); }

double PassThruPhase::GetStereoParamAt(int p, int shot, int frame) { return S().GetStereoParamValue(p, shot, frame); }

int PassThruPhase::FindStereoParamKey(int p, int shot, int frame) { return S().FindStereoParamKey(p, shot, frame); }

// The end of a solve is passed on to the scene's ResetSolve with the mode unchanged, so this
// notice can act on the scene and is not just information.
void PassThruPhase::OnSolveFinished(int mode) { S().ResetSolve(mode); }

void PassThruPhase::SetFrameRate(int shot, double fps) { S().SetFrameRate(shot, fps); }

void PassThruPhase::SetShotAttr16(int shot, double seconds) { S().Shots().SetAttr16(shot, seconds); }

void PassThruPhase::SetSeedStartFrame(const ObjIndex& obj, int frame) { S().SetSeedStartFrame(obj.row, frame); }

void PassThruPhase::SetSeedEndFrame(const ObjIndex& obj, int frame) { S().SetSeedEndFrame(obj.row, frame); }

void PassThruPhase::SetObjectAttr18(const ObjIndex& obj, double v) { S().SetAttr18(obj.row, v); }

void PassThruPhase::SetPathAt(const ObjIndex& obj, int frame, const HexKey& entry, int mode) {
    S().SetPathAt(obj.row, frame, entry, mode);
}

void PassThruPhase::SetSolvedFovAt(const ObjIndex& obj, int frame, double v, int status) {
    S().SetSolvedFovAt(obj.row, frame, v, status);
}

void PassThruPhase::SetSolvedFovKey(const ObjIndex& obj, int frame, int flags) {
    S().SetSolvedFovKeyType(obj.row, frame, flags);
}

void PassThruPhase::ClearPath(const ObjIndex& obj) { S().DeleteSolvedPath(obj.row); }

void PassThruPhase::ClearSolvedFov(const ObjIndex& obj) { S().DeleteSolvedFov(obj.row); }

void PassThruPhase::SetDistortion(const ObjIndex& obj, double v) { S().SetDistortion(obj.row, v); }

void PassThruPhase::SetCubic(const ObjIndex& obj, double v) { S().SetCubic(obj.row, v); }

void PassThruPhase::SetQuartic(const ObjIndex& obj, double v) { S().SetQuartic(obj.row, v); }

void PassThruPhase::SetLensCenter(const ObjIndex& obj, const double* uv) { S().SetLensCenter(obj.row, uv); }

void PassThruPhase::SetEccentricity(const ObjIndex& obj, double v) { S().SetEccentricity(obj.row, v); }

void PassThruPhase::SetLensRefFov(const ObjIndex& obj, double v) { S().SetLensRefFov(obj.row, v); }

void PassThruPhase::SetVScale(const ObjIndex& obj, double v) { S().SetVScale(obj.row, v); }

void PassThruPhase::SetObjectAttr123(const ObjIndex& obj, double v) { S().SetAttr123(obj.row, v); }

// Resetting goes through a helper that takes the parameter before the row, the reverse of
// SetLensCoefKey below.
void PassThruPhase::ResetLensParam(int k, const ObjIndex& obj) { ResetLensCoefChannel(S(), k, obj.row); }

void PassThruPhase::SetLensParamKey(int k, const ObjIndex& obj, int frame, double v) {
    S().SetLensCoefKey(obj.row, k, frame, v);
}

void PassThruPhase::ResetLensExtra(const ObjIndex& obj) { S().ResetAttr268(obj.row); }

void PassThruPhase::SetLensExtraKey(const ObjIndex& obj, int frame, double v) { S().SetAttr268Key(obj.row, frame, v); }

void PassThruPhase::SetTrackerSelected(int tracker, bool on) { S().SetSelected(tracker, on ? 1 : 0); }

void PassThruPhase::DeselectAllTrackers() { S().DeselectActive(); }

void PassThruPhase::SetLockAxes(int tracker, int bits) { S().SetLockAxes(tracker, bits); }

void PassThruPhase::SetSeedPos(int tracker, const Vec3& p) { S().SetSeedPos(tracker, p); }

void PassThruPhase::SetLockTarget(int tracker, int target) { S().SetLockTarget(tracker, target); }

void PassThruPhase::SetSolution(int tracker, const Vec3& p, int status) { S().SetSolution(tracker, p, status); }

void PassThruPhase::SetIndivPos(int tracker, int frame, const Vec3& p, int status) {
    S().SetMocapPos(tracker, frame, p, status);
}

void PassThruPhase::ClearIndivPos(int tracker) { S().ClearIndiv(tracker); }

void PassThruPhase::SetSolveError(int tracker, double v) { S().SetError(tracker, v); }

void PassThruPhase::SetFar(int tracker, bool on) { S().SetFar(tracker, on ? 1 : 0); }

void PassThruPhase::SetSolvedFar(int tracker, bool on) { S().SetSolvedFar(tracker, on ? 1 : 0); }

void PassThruPhase::SetZwt(int tracker, bool on) { S().SetZwt(tracker, on ? 1 : 0); }

void PassThruPhase::SetAdvCnsShapeKind(int c, int kind) { S().AdvCnsSetShapeKind(c, kind); }

void PassThruPhase::SetAdvCnsVec(int c, int k, const Vec3& v) { S().AdvCnsSetVec(c, k, v); }

// Null text is replaced by an empty string, so the scene accessor never receives a null pointer
// from here.
void PassThruPhase::SetAdvCnsText(int c, const char* text) { S().AdvCnsSetErrorText(c, text ? text : ""); }

void PassThruPhase::ScaleTrackerWeight(int tracker, double s) { S().ScaleWeight(tracker, s); }

void PassThruPhase::SetStereoParamValue(int p, int shot, double v) { S().SetStereoParamConstant(p, shot, v); }

void PassThruPhase::InterpolatePath(const ObjIndex& obj, int mode, int flags) {
    S().InterpolatePath(obj.row, mode, flags);
}

// The interface wants a number, but the scene call's result is not used and 0.0 is returned for
// each object.
double PassThruPhase::InterpolateFov(const ObjIndex& obj) {
    S().InterpolateFov(obj.row, 0);
    return 0.0;
}

// The work is reached through the scene's tracker hooks, which need the scene passed in again
// along with the row.
void PassThruPhase::UpdateZwtTrackers(const ObjIndex& obj) {
    S().TrackerHooks().TriangulateObjectTrackers(S(), obj.row);
}

int PassThruPhase::PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int mode) {
    return ApplyStereoRig(S(), shot, first, last, direction, flags, mode);
}

// These helpers get the phase, where ApplyStereoRig gets the scene, so their reads and writes come
// back through the methods above.
void PassThruPhase::SmoothPath(const ObjIndex& obj, int first, int last) { SmoothPathOn(*this, obj, first, last); }
void PassThruPhase::SmoothFov(const ObjIndex& obj, int first, int last) { SmoothFovOn(*this, obj, first, last); }
void PassThruPhase::SmoothDistance(const ObjIndex& obj, int first, int last) {
    SmoothDistanceOn(*this, obj, first, last);
}
