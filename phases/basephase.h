#pragma once
// The base of every phase kind. A kind's phase reads through its input phase (the phase of the
// node on input 0, a leaf when there is none) and keeps every edit made through it as a result
// in its own node, where downstream phases find it and the regular scene never sees it. A kind
// consists of its parameter table, its InitNode, the queries it changes and its Execute.
//
// Phase graphs come from files and pastes and may loop: building the input chain, Update,
// IsUpToDate and FeedsRoot carry the nodes already on their path, an input that closes a loop
// is read as a leaf, and Update then fails with a line in the solver log.

#include <functional>
#include <memory>

#include "scene/phase.h"

class BasePhase : public Phase {
public:
    // Row -1: a phase made only for its title, category and parameter table; it has no input.
    BasePhase(QuaI* scene, int row);
    ~BasePhase() override;

    void InitNode() override {}
    int GetParamDescs(const PhaseParamDesc*& rows, int variant) override;
    void GetName(StrBuf& out) override;
    int64_t GetNodeId() override;
    int GetNodeIndex() override { return nodeIndex; }
    bool IsRoot() override;
    int GetInputCount() override;
    // Never null: a leaf for an unconnected input, a deleted node or a node of an unknown kind.
    Phase* MakeInput(int i) override;
    bool Update() override;
    bool IsUpToDate() override;
    bool Execute() override { return true; }
    // Clears the up-to-date flag and every per-entity result; the stored selection stays.
    void ClearResults() override;

    // ---- Queries passed to the input unchanged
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
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override;
    int GetSeedFovFlags(const ObjIndex& obj, int frame) override;
    bool IsSeedTracker(int tracker) override;
    bool HasNoBlipLink(int tracker) override;
    double GetLockDistance(int tracker) override;
    bool IsPegged(int tracker) override;
    int GetTrackAt(int tracker, int frame, double* xy, double* fom) override;
    int GetAxisCnsFlags(int tracker) override;
    bool IsAdvCnsEnabled(int c) override;
    double GetAdvCnsWeight(int c) override;
    int GetAdvCnsAttr16(int c) override;
    double GetAdvCnsValue(int c, int k) override;
    int GetAdvCnsAttr15(int c) override;

    // ---- Computed over this phase's own answers
    bool GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) override;
    int GetSolvedWorldPos(int tracker, int frame, Vec3& out) override;
    // With no override bits, the input's; the overridden groups through this phase's own queries.
    void EvalChannelFrames(double* out, const int* frames, int n, int flags, int table, int row,
                           int attribute) override;
    // The solved field of view when the object has one, else the seed one.
    int GetFovAt(const ObjIndex& obj, int frame, double& out) override;
    int GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override;
    Xform34& GetXformAtMode2(Xform34& out, const ObjIndex& obj, int frame) override;
    int GetSeedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override;
    int GetSolvedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) override;
    int GetPoseAt(const ObjIndex& obj, int frame, PoseXform& out, int mode) override;
    void SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) override;
    // The angles are unwrapped against the nearest earlier frame that has a pose.
    void SetPoseAt(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) override;

    // ---- Stored results: the stored value when its type matches, else the input's
    double GetFrameRate(int shot) override;
    double GetShotTimeOffset(int shot) override;
    int GetSeedStartFrame(const ObjIndex& obj) override;
    int GetSeedEndFrame(const ObjIndex& obj) override;
    double GetObjectSolveError(const ObjIndex& obj) override;
    bool HasPath(const ObjIndex& obj, bool any) override;
    bool HasSolvedFov(const ObjIndex& obj) override;
    // The stored path is the solved one; seed paths come from the input.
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
    // The input's weight times the stored factor.
    double GetWeightAt(int tracker, int frame) override;
    bool HasWeightKeys(int tracker) override;
    int GetAdvCnsShapeKind(int c) override;
    Vec3& GetAdvCnsVec(Vec3& out, int c, int k) override;
    void GetAdvCnsText(int c, StrBuf& out) override;
    double GetStereoParamAt(int p, int shot, int frame) override;
    // A stored value counts as one key at frame 0: 0 there, -1 elsewhere.
    int FindStereoParamKey(int p, int shot, int frame) override;

    // ---- Edits, stored in the node with the entity's id stamped beside them
    void ClearSolution(int) override {}
    void SetFrameRate(int shot, double fps) override;
    void SetShotTimeOffset(int shot, double seconds) override;
    void SetSeedStartFrame(const ObjIndex& obj, int frame) override;
    void SetSeedEndFrame(const ObjIndex& obj, int frame) override;
    void SetObjectSolveError(const ObjIndex& obj, double v) override;
    void SetPathAt(const ObjIndex& obj, int frame, const HexKey& entry, int mode) override;
    void SetSolvedFovAt(const ObjIndex& obj, int frame, double v, int status) override;
    void SetSolvedFovFlags(const ObjIndex& obj, int frame, int flags) override;
    // Drops the stored table, so the input's shows through again.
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
    // The first change makes a selection of this phase's own, hiding the input's.
    void SetTrackerSelected(int tracker, bool on) override;
    void DeselectActiveTrackers() override;
    void SetLockAxes(int tracker, int bits) override;
    void SetSeedPos(int tracker, const Vec3& p) override;
    void SetLockTarget(int tracker, int target) override;
    void SetSolution(int tracker, const Vec3& p, int status) override;
    void SetMocapPos(int tracker, int frame, const Vec3& p, int status) override;
    // Hides the input's per-frame positions.
    void ClearMocap(int tracker) override;
    void SetSolveError(int tracker, double v) override;
    void SetFar(int tracker, bool on) override;
    void SetSolvedFar(int tracker, bool on) override;
    void SetZwt(int tracker, bool on) override;
    void SetAdvCnsShapeKind(int c, int kind) override;
    void SetAdvCnsVec(int c, int k, const Vec3& v) override;
    void SetAdvCnsText(int c, const char* text) override;
    // Stores the factor, replacing an earlier one.
    void ScaleTrackerWeight(int tracker, double s) override;
    void SetStereoParamConst(int p, int shot, double v) override;
    // The scene's fill between keys over the stored path, when the object has one (mode
    // non-zero: a path without keys becomes zero poses of status 1), every frame written;
    // flags non-zero: the zero-weighted trackers are triangulated afterwards.
    void InterpolatePath(const ObjIndex& obj, int mode, int flags) override;
    // The scene's fill between the field-of-view keys this phase answers, written into its
    // store over the shot's frames, then the zero-weighted trackers triangulated; answers 0.
    double InterpolateFov(const ObjIndex& obj) override;
    // Triangulates the object's zero-weighted trackers (and, for a camera, those of its moving
    // objects): workers compute, the results are written on the calling thread afterwards, in
    // tracker order, so any worker count gives the same scene.
    void TriangulateObjectTrackers(const ObjIndex& obj) override;
    int PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int mode) override;
    // Per-frame smoothing through this phase's own queries and changes (phases/channelsmooth.h).
    void FilterPath(const ObjIndex& obj, int first, int last) override;
    void FilterFov(const ObjIndex& obj, int first, int last) override;
    void FilterDistance(const ObjIndex& obj, int first, int last) override;

protected:
    // For kinds that read through another input than 0: slot -1 reads through a leaf.
    BasePhase(QuaI* scene, int row, int slot);
    // The input phase; a leaf made on first use for a phase without a node.
    Phase& In() { return input ? *input : LeafInput(); }

private:
    Phase& LeafInput();
    // Whether the node holds a selection of its own (which hides the input's).
    bool OwnSelection();

    std::unique_ptr<Phase> input;
    bool loopInput = false;  // input 0 closed a loop and was read as a leaf
    KeptValues keptSelection;
    bool ownSelection = false;
};

// While one lives on this thread, the phases made read input 0 through a leaf instead of
// building the chain of nodes above them: for callers that read only each node's own title,
// parameters and stored trackers.
class OwnNodesOnly {
public:
    OwnNodesOnly();
    ~OwnNodesOnly();
    OwnNodesOnly(const OwnNodesOnly&) = delete;
    OwnNodesOnly& operator=(const OwnNodesOnly&) = delete;
};

// Keeps the tracker write for the caller when the phase's zero-weighted trackers are being
// triangulated on this thread; false (write now) otherwise.
bool DeferTrackerWrite(const BasePhase* phase, std::function<void()> write);
