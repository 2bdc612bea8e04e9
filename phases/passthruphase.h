#pragma once
// The phase that stands for the scene itself, "Overall Scene": every query is answered by the
// scene's own accessor and every edit goes to the scene with undo. It has no node and no input.

#include "scene/phase.h"

class PassThruPhase : public Phase {
public:
    explicit PassThruPhase(QuaI* scene) : Phase(scene, -1) {}

    // Stage 5 follows scene record attribute 62, stage 6 the application's fullAutoPending.
    bool IsStageEnabled(int stage) override;

    void InitNode() override;
    void GetTitle(StrBuf& out) override;
    int GetParamDescs(const PhaseParamDesc*& rows, int variant) override;
    int GetKind() override;
    void GetName(StrBuf& out) override;
    void GetDescription(StrBuf& out) override;
    int64_t GetNodeId() override;
    int GetNodeIndex() override;
    bool IsRoot() override;
    int GetInputCount() override;
    Phase* MakeInput(int i) override;
    bool Update() override;
    bool IsUpToDate() override;
    bool Execute() override;
    bool GetApplyConstraints() override;
    bool GetAdvCnsEnabled() override;
    double GetAdvCnsMasterWeight() override;
    int GetShotStartFrame(int shot) override;
    int GetShotEndFrame(int shot) override;
    bool IsFrameSkipped(int shot, int frame) override;
    bool IsRollingShutterEnabled(int shot) override;
    double GetRollingShutter(int shot) override;
    int GetStereoRole(int shot) override;
    int GetStereoRigMode(int shot) override;
    ObjIndex& GetStereoPartner(ObjIndex& out, const ObjIndex& obj) override;
    bool HasStereoPartner(const ObjIndex& obj) override;
    ObjIndex& GetStereoDominant(ObjIndex& out, const ObjIndex& obj) override;
    ObjIndex& GetStereoPrimary(ObjIndex& out, const ObjIndex& obj) override;
    ObjIndex& GetStereoSecondary(ObjIndex& out, const ObjIndex& obj) override;
    bool GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) override;
    int GetStereoParamMode(int p, int shot) override;
    double GetStereoLockWeight(int p, int shot, int frame) override;
    int GetStereoFrameFlags(int shot, int frame) override;
    int GetLensMode(const ObjIndex& obj) override;
    int GetLensFlags(const ObjIndex& obj) override;
    int GetLensKind(const ObjIndex& obj) override;
    int GetLensParamFlag(int k, const ObjIndex& obj) override;
    int GetLensParamKeyCount(int k, const ObjIndex& obj) override;
    int FindLensParamKey(int k, const ObjIndex& obj, int frame) override;
    int GetLensParamKeyFrame(int k, const ObjIndex& obj, int key) override;
    int GetLensExtraMode(const ObjIndex& obj) override;
    int GetLensExtraKeyCount(const ObjIndex& obj) override;
    int FindLensExtraKey(const ObjIndex& obj, int frame) override;
    int GetLensExtraKeyFrame(const ObjIndex& obj, int key) override;
    double GetIdentiFovWeight(const ObjIndex& obj) override;
    double GetObjectChannel53At(const ObjIndex& obj, int frame) override;
    int GetFilterAxes(const ObjIndex& obj) override;
    double GetFilterFrequencyAt(const ObjIndex& obj, int frame) override;
    double GetFilterStrengthAt(const ObjIndex& obj, int frame) override;
    SolveMode GetSolveMode(const ObjIndex& obj) override;
    int GetDirectionHint(const ObjIndex& obj) override;
    int GetSlowSure(const ObjIndex& obj) override;
    bool GetStartAuto(const ObjIndex& obj) override;
    bool GetEndAuto(const ObjIndex& obj) override;
    double GetWorldSize(const ObjIndex& obj) override;
    double GetSolveWeight(const ObjIndex& obj) override;
    int GetFarConversion(const ObjIndex& obj) override;
    int GetTransition(const ObjIndex& obj) override;
    int GetPathLockSummary(const ObjIndex& obj) override;
    int GetPathLockFlags(const ObjIndex& obj, int frame) override;
    double GetLockWeightAt(int component, const ObjIndex& obj, int frame) override;
    void EvalChannelFrames(double* out, const int* frames, int n, int flags, int table, int row,
                           int attribute) override;
    int GetFovAt(const ObjIndex& obj, int frame, double& out) override;
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override;
    int GetSeedFovFlags(const ObjIndex& obj, int frame) override;
    bool IsSeedTracker(int tracker) override;
    bool HasNoBlipLink(int tracker) override;
    double GetLockDistance(int tracker) override;
    bool IsPegged(int tracker) override;
    int GetTrackAt(int tracker, int frame, double* xy, double* fom) override;
    int GetAxisCnsFlags(int tracker) override;
    int GetSolvedWorldPos(int tracker, int frame, Vec3& out) override;
    bool IsAdvCnsEnabled(int c) override;
    double GetAdvCnsWeight(int c) override;
    int GetAdvCnsAttr16(int c) override;
    double GetAdvCnsValue(int c, int k) override;
    int GetAdvCnsAttr15(int c) override;
    int GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override;
    Xform34& GetXformAtMode2(Xform34& out, const ObjIndex& obj, int frame) override;
    int GetSeedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override;
    int GetSolvedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override;
    int GetPoseAt(const ObjIndex& obj, int frame, PoseXform& out, int mode) override;
    void SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) override;
    void SetPoseAt(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) override;
    double GetFrameRate(int shot) override;
    double GetShotTimeOffset(int shot) override;
    int GetSeedStartFrame(const ObjIndex& obj) override;
    int GetSeedEndFrame(const ObjIndex& obj) override;
    double GetObjectSolveError(const ObjIndex& obj) override;
    bool HasPath(const ObjIndex& obj, bool any) override;
    bool HasSolvedFov(const ObjIndex& obj) override;
    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override;
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override;
    int GetSolvedFovFlags(const ObjIndex& obj, int frame) override;
    void GetLensParams(const ObjIndex& obj, int frame, LensParams& out) override;
    double GetDistortion(const ObjIndex& obj) override;
    double GetCubic(const ObjIndex& obj) override;
    double GetQuartic(const ObjIndex& obj) override;
    double* GetLensCenter(double* uv, const ObjIndex& obj) override;
    double GetEccentricity(const ObjIndex& obj) override;
    double GetLensRefFov(const ObjIndex& obj) override;
    double GetVScale(const ObjIndex& obj) override;
    double GetLensAttr123(const ObjIndex& obj) override;
    double GetLensParamAt(int k, const ObjIndex& obj, int frame) override;
    double GetLensExtraAt(const ObjIndex& obj, int frame) override;
    int GetSelectedTrackerCount() override;
    int& GetSelectedTracker(int& out, int k) override;
    bool IsTrackerSelected(int tracker) override;
    int GetLockAxes(int tracker) override;
    Vec3& GetSeedPos(Vec3& out, int tracker) override;
    int& GetLockTarget(int& out, int tracker) override;
    Vec3& GetSolvedPos(Vec3& out, int tracker) override;
    int GetMocapPos(int tracker, int frame, Vec3& out) override;
    int GetMocapCount(int tracker) override;
    double GetSolveError(int tracker) override;
    int GetSolveStatus(int tracker) override;
    bool GetFar(int tracker) override;
    bool GetSolvedFar(int tracker) override;
    bool IsZwt(int tracker) override;
    double GetWeightAt(int tracker, int frame) override;
    bool HasWeightKeys(int tracker) override;
    int GetAdvCnsShapeKind(int c) override;
    Vec3& GetAdvCnsVec(Vec3& out, int c, int k) override;
    void GetAdvCnsText(int c, StrBuf& out) override;
    double GetStereoParamAt(int p, int shot, int frame) override;
    int FindStereoParamKey(int p, int shot, int frame) override;
    void ClearSolution(int mode) override;
    void SetFrameRate(int shot, double fps) override;
    void SetShotTimeOffset(int shot, double seconds) override;
    void SetSeedStartFrame(const ObjIndex& obj, int frame) override;
    void SetSeedEndFrame(const ObjIndex& obj, int frame) override;
    void SetObjectSolveError(const ObjIndex& obj, double v) override;
    void SetPathAt(const ObjIndex& obj, int frame, const HexKey& entry, int mode) override;
    void SetSolvedFovAt(const ObjIndex& obj, int frame, double v, int status) override;
    void SetSolvedFovFlags(const ObjIndex& obj, int frame, int flags) override;
    void ClearSolvedPath(const ObjIndex& obj) override;
    void ClearSolvedFov(const ObjIndex& obj) override;
    void SetDistortion(const ObjIndex& obj, double v) override;
    void SetCubic(const ObjIndex& obj, double v) override;
    void SetQuartic(const ObjIndex& obj, double v) override;
    void SetLensCenter(const ObjIndex& obj, const double* uv) override;
    void SetEccentricity(const ObjIndex& obj, double v) override;
    void SetLensRefFov(const ObjIndex& obj, double v) override;
    void SetVScale(const ObjIndex& obj, double v) override;
    void SetLensAttr123(const ObjIndex& obj, double v) override;
    void ResetLensParamChannel(int k, const ObjIndex& obj) override;
    void SetLensParamKey(int k, const ObjIndex& obj, int frame, double v) override;
    void ResetLensExtra(const ObjIndex& obj) override;
    void SetLensExtraKey(const ObjIndex& obj, int frame, double v) override;
    void SetTrackerSelected(int tracker, bool on) override;
    void DeselectActiveTrackers() override;
    void SetLockAxes(int tracker, int bits) override;
    void SetSeedPos(int tracker, const Vec3& p) override;
    void SetLockTarget(int tracker, int target) override;
    void SetSolution(int tracker, const Vec3& p, int status) override;
    void SetMocapPos(int tracker, int frame, const Vec3& p, int status) override;
    void ClearMocap(int tracker) override;
    void SetSolveError(int tracker, double v) override;
    void SetFar(int tracker, bool on) override;
    void SetSolvedFar(int tracker, bool on) override;
    void SetZwt(int tracker, bool on) override;
    void SetAdvCnsShapeKind(int c, int kind) override;
    void SetAdvCnsVec(int c, int k, const Vec3& v) override;
    void SetAdvCnsText(int c, const char* text) override;
    void ScaleTrackerWeight(int tracker, double s) override;
    void SetStereoParamConst(int p, int shot, double v) override;
    void InterpolatePath(const ObjIndex& obj, int mode, int flags) override;
    double InterpolateFov(const ObjIndex& obj) override;
    void TriangulateObjectTrackers(const ObjIndex& obj) override;
    int PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int mode) override;
    // Per-frame smoothing through this phase's own queries and changes (phases/channelsmooth.h).
    void FilterPath(const ObjIndex& obj, int first, int last) override;
    void FilterFov(const ObjIndex& obj, int first, int last) override;
    void FilterDistance(const ObjIndex& obj, int first, int last) override;

private:
    QuaI& S() { return *scene; }
};

// A new pass-through phase on the scene; the caller owns it.
PassThruPhase* NewPassThruPhase(QuaI* scene);
