#pragma once
// The phase at the end of every input chain: it reads the regular scene as the pass-through does,
// but never solves and refuses every edit except the write-back of constraint shapes.

#include "phases/passthruphase.h"

class LeafPhase : public PassThruPhase {
public:
    explicit LeafPhase(QuaI* scene) : PassThruPhase(scene) {}

    // Every stage below 100 is on; the scene record is not consulted.
    bool IsStageEnabled(int stage) override;
    void GetTitle(StrBuf& out) override;
    void GetName(StrBuf& out) override;
    void GetDescription(StrBuf& out) override;
    // A leaf never solves: success at once.
    bool Update() override;

    // Refused: they return at once and change nothing.
    void SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) override;
    void SetPoseAt(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) override;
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
    void ScaleTrackerWeight(int tracker, double s) override;
    void SetStereoParamConst(int p, int shot, double v) override;
    void InterpolatePath(const ObjIndex& obj, int mode, int flags) override;
    double InterpolateFov(const ObjIndex& obj) override;
    void TriangulateObjectTrackers(const ObjIndex& obj) override;
    int PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int mode) override;
};

// A new leaf phase on the scene; the caller owns it.
LeafPhase* NewLeafPhase(QuaI* scene);
