// The multiplex kind: routed queries build the chosen input's chain for each question, so the
// answers are always those of the current inputs and parameters.
#include "phases/multiplexphase.h"

#include <memory>

#include "phases/basephase.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"

namespace {

constexpr const char* kGroup = "Multiplex Phase";
constexpr const char* kSources = "0=Main|1=In1|2=In2";
const PhaseParamDesc kTable[] = {
    {0, 13, 14, -2, phaseattr::kParam0 + 0, -1, "object1", "Object1", "both", "0",
     "Object 1 that should be directed to a different input", kGroup},
    {0, 12, 14, -2, phaseattr::kParam0 + 1, -1, "src1", "1's Input", kSources, "0",
     "Pull the data for object 1 from this input", kGroup},
    {0, 13, 14, -2, phaseattr::kParam0 + 2, -1, "object2", "Object2", "both", "0",
     "Object 2 that should be directed to a different input", kGroup},
    {0, 12, 14, -2, phaseattr::kParam0 + 3, -1, "src2", "2's Input", kSources, "0",
     "Pull the data for object 2 from this input", kGroup},
};

class MultiplexPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void InitNode() override {
        for (int i = 0; i < 3; ++i) SetPhaseInputId(*scene, nodeIndex, i, 0);
        SetParamObject(0, ObjIndex());
        SetParamObject(2, ObjIndex());
        SetParamI(1, 0);
        SetParamI(3, 0);
    }
    void GetTitle(StrBuf& out) override { out.AssignC("Multiplex"); }
    void GetCategory(StrBuf& out) override { out.AssignC("Edit"); }
    void GetDescription(StrBuf& out) override {
        out.AssignC("Pull each object from the specified one of the inputs. Leave unused objects and inputs alone!");
    }
    int GetKind() override { return 26; }
    int GetParamDescs(const PhaseParamDesc*& rows, int) override {
        rows = kTable;
        return int(std::size(kTable));
    }
    void GetInputLabel(int i, StrBuf& out) override {
        if (i == 0) {
            out.AssignC("Main");
            return;
        }
        out.AssignC("In");
        out.AppendInt(i);
    }

    void EvalChannelFrames(double* out, const int* frames, int n, int flags, int table, int row,
                           int attribute) override {
        std::unique_ptr<Phase> chosen(table == tables::kShots      ? PickForShot(row)
                                      : table == tables::kObjects  ? PickForObject(ObjIndex(row))
                                      : table == tables::kTrackers ? PickForTracker(row)
                                                                   : MakeInput(0));
        chosen->EvalChannelFrames(out, frames, n, flags, table, row, attribute);
    }

    int GetShotStartFrame(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetShotStartFrame(shot);
    }
    int GetShotEndFrame(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetShotEndFrame(shot);
    }
    bool IsFrameSkipped(int shot, int frame) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->IsFrameSkipped(shot, frame);
    }
    bool IsRollingShutterEnabled(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->IsRollingShutterEnabled(shot);
    }
    double GetRollingShutter(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetRollingShutter(shot);
    }
    int GetStereoRole(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetStereoRole(shot);
    }
    int GetStereoRigMode(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetStereoRigMode(shot);
    }
    int GetStereoParamMode(int p, int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetStereoParamMode(p, shot);
    }
    double GetStereoLockWeight(int p, int shot, int frame) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetStereoLockWeight(p, shot, frame);
    }
    int GetStereoFrameFlags(int shot, int frame) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetStereoFrameFlags(shot, frame);
    }
    double GetFrameRate(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetFrameRate(shot);
    }
    double GetShotTimeOffset(int shot) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetShotTimeOffset(shot);
    }
    double GetStereoParamAt(int p, int shot, int frame) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->GetStereoParamAt(p, shot, frame);
    }
    int FindStereoParamKey(int p, int shot, int frame) override {
        std::unique_ptr<Phase> chosen(PickForShot(shot));
        return chosen->FindStereoParamKey(p, shot, frame);
    }
    ObjIndex& GetStereoPartner(ObjIndex& out, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetStereoPartner(out, obj);
    }
    bool HasStereoPartner(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->HasStereoPartner(obj);
    }
    ObjIndex& GetStereoDominant(ObjIndex& out, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetStereoDominant(out, obj);
    }
    ObjIndex& GetStereoPrimary(ObjIndex& out, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetStereoPrimary(out, obj);
    }
    ObjIndex& GetStereoSecondary(ObjIndex& out, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetStereoSecondary(out, obj);
    }
    bool GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetStereoRig(obj, frame, out);
    }
    int GetLensMode(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensMode(obj);
    }
    int GetLensFlags(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensFlags(obj);
    }
    int GetLensKind(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensKind(obj);
    }
    int GetLensParamFlag(int k, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensParamFlag(k, obj);
    }
    int GetLensParamKeyCount(int k, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensParamKeyCount(k, obj);
    }
    int FindLensParamKey(int k, const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->FindLensParamKey(k, obj, frame);
    }
    int GetLensParamKeyFrame(int k, const ObjIndex& obj, int key) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensParamKeyFrame(k, obj, key);
    }
    int GetLensExtraMode(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensExtraMode(obj);
    }
    int GetLensExtraKeyCount(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensExtraKeyCount(obj);
    }
    int FindLensExtraKey(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->FindLensExtraKey(obj, frame);
    }
    int GetLensExtraKeyFrame(const ObjIndex& obj, int key) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensExtraKeyFrame(obj, key);
    }
    double GetIdentiFovWeight(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetIdentiFovWeight(obj);
    }
    double GetObjectChannel53At(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetObjectChannel53At(obj, frame);
    }
    int GetFilterAxes(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetFilterAxes(obj);
    }
    double GetFilterFrequencyAt(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetFilterFrequencyAt(obj, frame);
    }
    double GetFilterStrengthAt(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetFilterStrengthAt(obj, frame);
    }
    int GetSolveMode(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSolveMode(obj);
    }
    int GetDirectionHint(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetDirectionHint(obj);
    }
    int GetSlowSure(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSlowSure(obj);
    }
    bool GetStartAuto(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetStartAuto(obj);
    }
    bool GetEndAuto(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetEndAuto(obj);
    }
    double GetWorldSize(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetWorldSize(obj);
    }
    double GetSolveWeight(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSolveWeight(obj);
    }
    int GetFarConversion(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetFarConversion(obj);
    }
    int GetTransition(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetTransition(obj);
    }
    int GetPathLockSummary(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetPathLockSummary(obj);
    }
    int GetPathLockFlags(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetPathLockFlags(obj, frame);
    }
    double GetLockWeightAt(int component, const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLockWeightAt(component, obj, frame);
    }
    int GetFovAt(const ObjIndex& obj, int frame, double& out) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetFovAt(obj, frame, out);
    }
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSeedFovAt(obj, frame, out);
    }
    int GetSeedFovFlags(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSeedFovFlags(obj, frame);
    }
    int GetSeedStartFrame(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSeedStartFrame(obj);
    }
    int GetSeedEndFrame(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSeedEndFrame(obj);
    }
    double GetObjectSolveError(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetObjectSolveError(obj);
    }
    bool HasPath(const ObjIndex& obj, bool any) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->HasPath(obj, any);
    }
    bool HasSolvedFov(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->HasSolvedFov(obj);
    }
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetPathAt(obj, frame, out, mode);
    }
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSolvedFovAt(obj, frame, out);
    }
    int GetSolvedFovFlags(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetSolvedFovFlags(obj, frame);
    }
    void GetLensParams(const ObjIndex& obj, int frame, LensParams& out) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensParams(obj, frame, out);
    }
    double GetDistortion(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetDistortion(obj);
    }
    double GetCubic(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetCubic(obj);
    }
    double GetQuartic(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetQuartic(obj);
    }
    double* GetLensCenter(double* uv, const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensCenter(uv, obj);
    }
    double GetEccentricity(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetEccentricity(obj);
    }
    double GetLensRefFov(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensRefFov(obj);
    }
    double GetVScale(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetVScale(obj);
    }
    double GetLensAttr123(const ObjIndex& obj) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensAttr123(obj);
    }
    double GetLensParamAt(int k, const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensParamAt(k, obj, frame);
    }
    double GetLensExtraAt(const ObjIndex& obj, int frame) override {
        std::unique_ptr<Phase> chosen(PickForObject(obj));
        return chosen->GetLensExtraAt(obj, frame);
    }
    bool IsSeedTracker(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->IsSeedTracker(tracker);
    }
    bool HasNoBlipLink(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->HasNoBlipLink(tracker);
    }
    double GetLockDistance(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetLockDistance(tracker);
    }
    bool IsPegged(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->IsPegged(tracker);
    }
    int GetTrackAt(int tracker, int frame, double* xy, double* fom) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetTrackAt(tracker, frame, xy, fom);
    }
    int GetAxisCnsFlags(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetAxisCnsFlags(tracker);
    }
    int GetSolvedWorldPos(int tracker, int frame, Vec3& out) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetSolvedWorldPos(tracker, frame, out);
    }
    int GetLockAxes(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetLockAxes(tracker);
    }
    Vec3& GetSeedPos(Vec3& out, int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetSeedPos(out, tracker);
    }
    int& GetLockTarget(int& out, int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetLockTarget(out, tracker);
    }
    Vec3& GetSolvedPos(Vec3& out, int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetSolvedPos(out, tracker);
    }
    int GetMocapPos(int tracker, int frame, Vec3& out) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetMocapPos(tracker, frame, out);
    }
    int GetMocapCount(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetMocapCount(tracker);
    }
    double GetSolveError(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetSolveError(tracker);
    }
    int GetSolveStatus(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetSolveStatus(tracker);
    }
    bool GetFar(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetFar(tracker);
    }
    bool GetSolvedFar(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetSolvedFar(tracker);
    }
    bool IsZwt(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->IsZwt(tracker);
    }
    double GetWeightAt(int tracker, int frame) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->GetWeightAt(tracker, frame);
    }
    bool HasWeightKeys(int tracker) override {
        std::unique_ptr<Phase> chosen(PickForTracker(tracker));
        return chosen->HasWeightKeys(tracker);
    }

private:
    int InputFor(const ObjIndex& o) {
        ObjIndex a, b;
        if (o.row >= 0 && GetParamObject(a, 0).row == o.row) return GetParamI(1);
        if (o.row >= 0 && GetParamObject(b, 2).row == o.row) return GetParamI(3);
        return 0;
    }
    // Each a new phase for the chosen input, the caller's.
    Phase* PickForObject(const ObjIndex& o) { return MakeInput(InputFor(o)); }
    Phase* PickForTracker(int tracker) {
        ObjIndex o;
        return PickForObject(TrackerObject(o, tracker));
    }
    Phase* PickForShot(int shot) {
        ObjIndex c;
        return PickForObject(FindShotCamera(c, shot));
    }
};

}  // namespace

Phase* MakeMultiplexPhase(int kind, QuaI* scene, int row) {
    return kind == 26 ? new MultiplexPhase(scene, row) : nullptr;
}
