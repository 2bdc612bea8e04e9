#pragma once
// The phase: the scene as one point of the solve pipeline presents it. The solver and the tools
// around it read and edit the scene only through a phase. The virtual operations keep one fixed
// order; the structure accessors (shots, objects, trackers and constraints, their names and
// lists) read the regular scene whatever phase they are called on, because no phase changes them.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "lens/lensparams.h"
#include "scene/objecttypes.h"
#include "scene/solvemode.h"

class QuaI;
struct StereoRigParams;

// A camera or moving object (a row of table 3), -1 for none.
struct ObjIndex {
    int row = -1;
    constexpr ObjIndex() = default;
    constexpr ObjIndex(int r) : row(r) {}
};

// A mesh (a row of table 4), -1 for none.
struct MeshIndex {
    int row = -1;
    constexpr MeshIndex() = default;
    constexpr MeshIndex(int r) : row(r) {}
};

// A pose with the status and flag word of its path entry.
using PoseXform = PoseRec;

// One control of a phase kind's parameter panel; a kind's table holds one per control.
struct PhaseParamDesc {
    int flags = 0;
    int control = 0;     // the control type, 1-17
    int table = -1;      // 14 for a control that stores a value
    int row = -1;        // -2: the phase's own node
    int attribute = -1;  // 256 + i for parameter i, 9 for the object chooser
    int subIndex = -1;
    const char* key = "";  // the parameter's key
    const char* label = "";
    const char* range = "";  // range, choices, radio value or button number
    const char* dflt = "";
    const char* help = "";
    const char* group = "";  // the panel's group title
};

// The numbers of a range text: min, max, step, scale and decimals; absent ones keep their
// defaults.
struct ParamRange {
    double min = 0.0, max = 0.0, step = 0.0, scale = 1.0;
    int decimals = 3;
    int count = 0;  // how many numbers the text gave
};
ParamRange ParseParamRange(const char* text);

// The stage numbers a solve asks IsStageEnabled about.
namespace phasestage {
inline constexpr int kZwt = 1;
inline constexpr int kMocap = 2;
inline constexpr int kLights = 3;
inline constexpr int kFlexes = 4;
inline constexpr int kTextures = 5;
inline constexpr int kAutoplace = 6;
inline constexpr int kFiltering = 7;
inline constexpr int kOptimise = 8;
inline constexpr int kPostAlign = 9;
inline constexpr int kFirstOff = 100;  // this and every higher number is off
}  // namespace phasestage

// The weight of a decibel value: 0 stays 0, otherwise 10^((x - 60) / 20).
double DecibelToWeight(double x);

class Phase {
public:
    Phase(QuaI* scene, int nodeIndex);
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

    // ---- Identity, graph and run control
    virtual ~Phase();
    void Destroy() { delete this; }
    virtual void InitNode() = 0;
    virtual bool UpgradeParams() { return false; }
    virtual void GetTitle(StrBuf& out) = 0;
    virtual void GetCategory(StrBuf& out) { out.AssignC(""); }
    virtual int GetParamDescs(const PhaseParamDesc*& rows, int variant) = 0;
    virtual int GetKind() = 0;
    virtual void GetName(StrBuf& out) = 0;
    virtual void GetDescription(StrBuf& out) = 0;
    virtual int64_t GetNodeId() = 0;
    virtual int GetNodeIndex() = 0;
    virtual bool IsRoot() = 0;
    virtual int GetInputCount() = 0;
    // A new phase for input i, the caller's; null from phases without inputs.
    virtual Phase* MakeInput(int i) = 0;
    // "Source" for input 0, "In<i>" otherwise.
    virtual void GetInputLabel(int i, StrBuf& out);
    virtual bool Update() = 0;
    virtual bool IsUpToDate() = 0;
    virtual bool Execute() = 0;
    virtual int GetReserved() { return 0; }
    // Clears the node's up-to-date flag; nothing on a phase without a node.
    virtual void ClearResults();
    virtual bool IsStageEnabled(int stage) { return stage < phasestage::kFirstOff; }
    virtual void ValidateParams() {}
    virtual void OnButton(int) {}
    virtual void OnPanelCommand(int) {}

    // ---- The phase's own node (a row of table 14, edited with undo; parameter i is node
    // attribute 256 + i). On a phase without a node they read nothing and write nothing.
    virtual ObjIndex& GetObject(ObjIndex& out);
    virtual void SetObject(const ObjIndex& obj);
    virtual int GetParamCount();
    virtual void GetParamName(int i, StrBuf& out, int variant);
    virtual bool FindParamDesc(int i, PhaseParamDesc& out, int variant);
    virtual double GetParamSign(int i, int variant);
    virtual void DeleteParam(int i);
    virtual void MakeParamAnimated(int i, double v);
    virtual bool IsParamAnimated(int i);
    virtual void ScaleParamKeys(int i, double s);
    virtual int GetParamI(int i);
    virtual double GetParamD(int i);
    virtual double GetParamAt(int i, int frame);
    virtual bool IsParamKeyAt(int i, int frame);
    virtual void GetParamS(int i, StrBuf& out);
    virtual ObjIndex& GetParamObject(ObjIndex& out, int i);
    virtual int& GetParamTracker(int& out, int i);
    virtual MeshIndex& GetParamMesh(MeshIndex& out, int i);
    virtual void SetParamI(int i, int v);
    virtual void SetParamD(int i, double v);
    virtual void SetParamKey(int i, int frame, double v);
    // Flags: 8 every key, 4 every key from the frame on, otherwise the key at the frame.
    virtual void DeleteParamKeys(int i, int frame, int flags);
    virtual void SetParamS(int i, const char* text);
    virtual void SetParamObject(int i, const ObjIndex& obj);
    virtual void SetParamTracker(int i, int tracker);
    virtual void SetParamMesh(int i, const MeshIndex& mesh);
    // The stored tracker set: tracker ids in ascending order.
    virtual int GetStoredTrackerCount();
    virtual int& GetStoredTracker(int& out, int k);
    virtual bool IsTrackerStored(int tracker);
    virtual void SetTrackerStored(int tracker, bool on);
    virtual void ClearStoredTrackers();

    // ---- Scene-wide solver settings
    virtual bool GetApplyConstraints() = 0;
    virtual bool GetAdvCnsEnabled() = 0;
    virtual double GetAdvCnsMasterWeight() = 0;

    // ---- Shots and stereo pairs
    virtual int GetShotStartFrame(int shot) = 0;
    virtual int GetShotEndFrame(int shot) = 0;
    virtual bool IsFrameSkipped(int shot, int frame) = 0;
    virtual bool IsRollingShutterEnabled(int shot) = 0;
    virtual double GetRollingShutter(int shot) = 0;
    virtual int GetStereoRole(int shot) = 0;
    virtual int GetStereoRigMode(int shot) = 0;
    virtual ObjIndex& GetStereoPartner(ObjIndex& out, const ObjIndex& obj) = 0;
    virtual bool HasStereoPartner(const ObjIndex& obj) = 0;
    // The member the rig is solved from: on the second shot when the first shot's rig mode is
    // 1 or 3, else on the first.
    virtual ObjIndex& GetStereoDominant(ObjIndex& out, const ObjIndex& obj) = 0;
    virtual ObjIndex& GetStereoPrimary(ObjIndex& out, const ObjIndex& obj) = 0;
    virtual ObjIndex& GetStereoSecondary(ObjIndex& out, const ObjIndex& obj) = 0;
    virtual bool GetStereoRig(const ObjIndex& obj, int frame, StereoRigParams& out) = 0;
    virtual int GetStereoParamMode(int p, int shot) = 0;
    virtual double GetStereoLockWeight(int p, int shot, int frame) = 0;
    virtual int GetStereoFrameFlags(int shot, int frame) = 0;

    // ---- Cameras and objects: lens, filtering, solve options and locks
    virtual int GetLensMode(const ObjIndex& obj) = 0;
    virtual int GetLensFlags(const ObjIndex& obj) = 0;
    virtual int GetLensKind(const ObjIndex& obj) = 0;
    virtual int GetLensParamFlag(int k, const ObjIndex& obj) = 0;
    virtual int GetLensParamKeyCount(int k, const ObjIndex& obj) = 0;
    // The key's index; negative when none.
    virtual int FindLensParamKey(int k, const ObjIndex& obj, int frame) = 0;
    virtual int GetLensParamKeyFrame(int k, const ObjIndex& obj, int key) = 0;
    // The extra term of anamorphic lens kinds: its mode (object attribute 269) and its keyed
    // channel (object attribute 268).
    virtual int GetLensExtraMode(const ObjIndex& obj) = 0;
    virtual int GetLensExtraKeyCount(const ObjIndex& obj) = 0;
    virtual int FindLensExtraKey(const ObjIndex& obj, int frame) = 0;
    virtual int GetLensExtraKeyFrame(const ObjIndex& obj, int key) = 0;
    virtual double GetIdentiFovWeight(const ObjIndex& obj) = 0;
    // The distance-lock channel, at least 0.
    virtual double GetObjectChannel53At(const ObjIndex& obj, int frame) = 0;
    virtual int GetFilterAxes(const ObjIndex& obj) = 0;
    virtual double GetFilterFrequencyAt(const ObjIndex& obj, int frame) = 0;
    virtual double GetFilterStrengthAt(const ObjIndex& obj, int frame) = 0;
    virtual SolveMode GetSolveMode(const ObjIndex& obj) = 0;
    virtual int GetDirectionHint(const ObjIndex& obj) = 0;
    virtual int GetSlowSure(const ObjIndex& obj) = 0;
    virtual bool GetStartAuto(const ObjIndex& obj) = 0;
    virtual bool GetEndAuto(const ObjIndex& obj) = 0;
    virtual double GetWorldSize(const ObjIndex& obj) = 0;
    virtual double GetSolveWeight(const ObjIndex& obj) = 0;
    virtual int GetFarConversion(const ObjIndex& obj) = 0;
    virtual int GetTransition(const ObjIndex& obj) = 0;
    // Over the shot's frames the lock list covers: the OR of the lock bits in bits 0-11, and in
    // bits 12-23 those set on some frames but not on all.
    virtual int GetPathLockSummary(const ObjIndex& obj) = 0;
    virtual int GetPathLockFlags(const ObjIndex& obj, int frame) = 0;
    // Component 0-7: object attributes 42-48, then 52; at least 0.
    virtual double GetLockWeightAt(int component, const ObjIndex& obj, int frame) = 0;
    // The keyed channel at (table, row, attribute) at each frame; flag bit 0 converts decibels.
    virtual void EvalChannelFrames(double* out, const int* frames, int n, int flags, int table, int row,
                                   int attribute) = 0;
    // Bits: 1 rig values, 2 second rig channels, 4 lock weights, 8 object attribute 53.
    virtual int GetChannelOverrides() { return 0; }

    // ---- Field of view and trackers
    virtual int GetFovAt(const ObjIndex& obj, int frame, double& out) = 0;
    virtual int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) = 0;
    virtual int GetSeedFovFlags(const ObjIndex& obj, int frame) = 0;
    virtual bool IsSeedTracker(int tracker) = 0;
    virtual bool HasNoBlipLink(int tracker) = 0;
    virtual double GetLockDistance(int tracker) = 0;
    virtual bool IsPegged(int tracker) = 0;
    virtual int GetTrackAt(int tracker, int frame, double* xy, double* fom) = 0;
    virtual int GetAxisCnsFlags(int tracker) = 0;
    virtual int GetSolvedWorldPos(int tracker, int frame, Vec3& out) = 0;

    // ---- Advanced constraints (attribute 15 holds the option flags, 16 the frozen flag)
    virtual bool IsAdvCnsEnabled(int c) = 0;
    virtual double GetAdvCnsWeight(int c) = 0;
    virtual int GetAdvCnsAttr16(int c) = 0;
    virtual double GetAdvCnsValue(int c, int k) = 0;
    virtual int GetAdvCnsAttr15(int c) = 0;

    // ---- Poses (path modes: 0 solved, 1 seed, 2 solved else seed, 3 seed when there is no
    // solved one)
    virtual int GetXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) = 0;
    virtual Xform34& GetXformAtMode2(Xform34& out, const ObjIndex& obj, int frame) = 0;
    virtual int GetSeedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) = 0;
    virtual int GetSolvedXformAt(const ObjIndex& obj, int frame, Xform34& out, int* flags) = 0;
    virtual int GetPoseAt(const ObjIndex& obj, int frame, PoseXform& out, int mode) = 0;
    virtual void SetXformAt(const ObjIndex& obj, int frame, const Xform34& x, int status, int flags) = 0;
    virtual void SetPoseAt(const ObjIndex& obj, int frame, const PoseXform& pose, int mode) = 0;

    // ---- More shot and object queries
    virtual double GetFrameRate(int shot) = 0;
    virtual double GetShotTimeOffset(int shot) = 0;
    virtual int GetSeedStartFrame(const ObjIndex& obj) = 0;
    virtual int GetSeedEndFrame(const ObjIndex& obj) = 0;
    virtual double GetObjectSolveError(const ObjIndex& obj) = 0;
    virtual bool HasPath(const ObjIndex& obj, bool any) = 0;
    virtual bool HasSolvedFov(const ObjIndex& obj) = 0;
    virtual int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) = 0;
    virtual int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) = 0;
    virtual int GetSolvedFovFlags(const ObjIndex& obj, int frame) = 0;
    virtual void GetLensParams(const ObjIndex& obj, int frame, LensParams& out) = 0;
    virtual double GetDistortion(const ObjIndex& obj) = 0;
    virtual double GetCubic(const ObjIndex& obj) = 0;
    virtual double GetQuartic(const ObjIndex& obj) = 0;
    virtual double* GetLensCenter(double* uv, const ObjIndex& obj) = 0;
    virtual double GetEccentricity(const ObjIndex& obj) = 0;
    virtual double GetLensRefFov(const ObjIndex& obj) = 0;
    virtual double GetVScale(const ObjIndex& obj) = 0;
    virtual double GetLensAttr123(const ObjIndex& obj) = 0;
    virtual double GetLensParamAt(int k, const ObjIndex& obj, int frame) = 0;
    virtual double GetLensExtraAt(const ObjIndex& obj, int frame) = 0;

    // ---- Tracker queries and constraint shapes
    virtual int GetSelectedTrackerCount() = 0;
    virtual int& GetSelectedTracker(int& out, int k) = 0;
    virtual bool IsTrackerSelected(int tracker) = 0;
    virtual int GetLockAxes(int tracker) = 0;
    virtual Vec3& GetSeedPos(Vec3& out, int tracker) = 0;
    // -1 for none.
    virtual int& GetLockTarget(int& out, int tracker) = 0;
    virtual Vec3& GetSolvedPos(Vec3& out, int tracker) = 0;
    virtual int GetMocapPos(int tracker, int frame, Vec3& out) = 0;
    virtual int GetMocapCount(int tracker) = 0;
    virtual double GetSolveError(int tracker) = 0;
    virtual int GetSolveStatus(int tracker) = 0;
    virtual bool GetFar(int tracker) = 0;
    virtual bool GetSolvedFar(int tracker) = 0;
    virtual bool IsZwt(int tracker) = 0;
    virtual double GetWeightAt(int tracker, int frame) = 0;
    virtual bool HasWeightKeys(int tracker) = 0;
    virtual int GetAdvCnsShapeKind(int c) = 0;
    virtual Vec3& GetAdvCnsVec(Vec3& out, int c, int k) = 0;
    virtual void GetAdvCnsText(int c, StrBuf& out) = 0;
    virtual double GetStereoParamAt(int p, int shot, int frame) = 0;
    // The key's index; negative when none.
    virtual int FindStereoParamKey(int p, int shot, int frame) = 0;

    // ---- Edits
    // The clean start of a solve.
    virtual void ClearSolution(int mode) = 0;
    virtual void SetFrameRate(int shot, double fps) = 0;
    virtual void SetShotTimeOffset(int shot, double seconds) = 0;
    virtual void SetSeedStartFrame(const ObjIndex& obj, int frame) = 0;
    virtual void SetSeedEndFrame(const ObjIndex& obj, int frame) = 0;
    virtual void SetObjectSolveError(const ObjIndex& obj, double v) = 0;
    virtual void SetPathAt(const ObjIndex& obj, int frame, const HexKey& entry, int mode) = 0;
    virtual void SetSolvedFovAt(const ObjIndex& obj, int frame, double v, int status) = 0;
    virtual void SetSolvedFovFlags(const ObjIndex& obj, int frame, int flags) = 0;
    virtual void ClearSolvedPath(const ObjIndex& obj) = 0;
    virtual void ClearSolvedFov(const ObjIndex& obj) = 0;
    virtual void SetDistortion(const ObjIndex& obj, double v) = 0;
    virtual void SetCubic(const ObjIndex& obj, double v) = 0;
    virtual void SetQuartic(const ObjIndex& obj, double v) = 0;
    virtual void SetLensCenter(const ObjIndex& obj, const double* uv) = 0;
    virtual void SetEccentricity(const ObjIndex& obj, double v) = 0;
    virtual void SetLensRefFov(const ObjIndex& obj, double v) = 0;
    virtual void SetVScale(const ObjIndex& obj, double v) = 0;
    virtual void SetLensAttr123(const ObjIndex& obj, double v) = 0;
    virtual void ResetLensParamChannel(int k, const ObjIndex& obj) = 0;
    virtual void SetLensParamKey(int k, const ObjIndex& obj, int frame, double v) = 0;
    virtual void ResetLensExtra(const ObjIndex& obj) = 0;
    virtual void SetLensExtraKey(const ObjIndex& obj, int frame, double v) = 0;
    virtual void SetTrackerSelected(int tracker, bool on) = 0;
    virtual void DeselectActiveTrackers() = 0;
    virtual void SetLockAxes(int tracker, int bits) = 0;
    virtual void SetSeedPos(int tracker, const Vec3& p) = 0;
    virtual void SetLockTarget(int tracker, int target) = 0;
    virtual void SetSolution(int tracker, const Vec3& p, int status) = 0;
    virtual void SetMocapPos(int tracker, int frame, const Vec3& p, int status) = 0;
    virtual void ClearMocap(int tracker) = 0;
    virtual void SetSolveError(int tracker, double v) = 0;
    virtual void SetFar(int tracker, bool on) = 0;
    virtual void SetSolvedFar(int tracker, bool on) = 0;
    virtual void SetZwt(int tracker, bool on) = 0;
    virtual void SetAdvCnsShapeKind(int c, int kind) = 0;
    virtual void SetAdvCnsVec(int c, int k, const Vec3& v) = 0;
    virtual void SetAdvCnsText(int c, const char* text) = 0;
    virtual void ScaleTrackerWeight(int tracker, double s) = 0;
    virtual void SetStereoParamConst(int p, int shot, double v) = 0;
    // mode: 0 the solved path; flags non-zero: re-triangulate.
    virtual void InterpolatePath(const ObjIndex& obj, int mode, int flags) = 0;
    virtual double InterpolateFov(const ObjIndex& obj) = 0;
    virtual void TriangulateObjectTrackers(const ObjIndex& obj) = 0;

    // ---- Built once on the operations above, so they see the scene as the phase presents it
    // Moves object i (negative: every camera) by m with scale s as the scene's propagation does:
    // solved paths (not seed paths), trackers, constraint shapes, the channel of attribute 268,
    // stereo and lock partners and a camera's moving objects. Flags: 0x1000 do not move the
    // stereo partner, 0x2000 do not redirect to the lock partner, 0x4000 a call the propagation
    // makes itself; the low four bits say how m is given: 0 in world coordinates, 1 after the
    // object's pose, 2 scale only (the identity), any other value as it stands. Every object
    // moves at most once per outermost call, so that partners naming each other end. Answers 0.
    virtual int PropagateObjectTransforms(const ObjIndex& i, int frame, double s, const Xform34& m, int flags);
    // The one other object whose trackers obj's trackers are locked to, -1 when none or several.
    virtual ObjIndex& GetLockParentObject(ObjIndex& out, const ObjIndex& obj);
    // Smoothing (built by the phase library over these operations): here it changes nothing.
    virtual void FilterPath(const ObjIndex& obj, int first, int last);
    virtual void FilterFov(const ObjIndex& obj, int first, int last);
    virtual void FilterDistance(const ObjIndex& obj, int first, int last);
    // Every frame of the tracker's shot (within its per-frame entries) whose position is not a
    // key (status 2) gets the natural cubic splines through the keys, status 1; a and b unused.
    virtual void InterpolateMocap(int tracker, double a, double b);
    // The tracker's position, solve status, error and far flag from its track and this phase's
    // poses, fields of view and lenses (scene/phasetriangulate.h); a stereo pair gets one
    // position; nothing changes when the tracker's object has no path.
    virtual void TriangulateTracker(int tracker);
    virtual void TriangulateTracker360(int tracker);
    virtual void TriangulateStereoPair(int tracker, int partner);

    // Places the cameras of the shot's stereo pair relative to each other from the rig values
    // over first..last: direction 1 moves the second from the first, -1 the first from the
    // second, 0 both from their average; mode -1 every rig value from its channel, 0 those not
    // As-Is, 1 those Known. Answers 0 for a shot without a pair.
    virtual int PlaceStereoPartner(int shot, int first, int last, int direction, int flags, int mode) = 0;

    // ---- Structure of the regular scene
    int ShotCount();
    int ShotImageWidth(int shot);   // 1920 when unknown
    int ShotImageHeight(int shot);  // 1080 when unknown
    int ShotFrameCount(int shot);
    double ShotAspect(int shot);
    int GetShotAttr106(int shot);
    int ShotTimeSyncMode(int shot);
    ObjIndex& FindShotCamera(ObjIndex& out, int shot);
    int ObjectCount();
    void GetObjectName(const ObjIndex& obj, StrBuf& out);
    int& ObjectShot(int& out, const ObjIndex& obj);
    ObjIndex& ObjectParent(ObjIndex& out, const ObjIndex& obj);
    ObjIndex& ObjectCamera(ObjIndex& out, const ObjIndex& obj);
    bool IsCamera(const ObjIndex& obj);
    int TrackerCount();
    int ObjectTrackerCount(const ObjIndex& obj);
    int& ObjectTracker(int& out, const ObjIndex& obj, int k);
    ObjIndex& TrackerObject(ObjIndex& out, int tracker);
    void GetTrackerName(int tracker, StrBuf& out);
    int& FindStereoPartnerTracker(int& out, int tracker);
    int AdvCnsCount();
    int ObjAdvCnsCount(const ObjIndex& obj);
    int ObjAdvCns(const ObjIndex& obj, int k);
    void GetAdvCnsName(int c, StrBuf& out);
    void GetAdvCnsKind(int c, StrBuf& out);
    ObjIndex& AdvCnsObject(ObjIndex& out, int c);
    int AdvCnsTrackerCount(int c);
    int& AdvCnsTracker(int& out, int c, int k);
    int AdvCnsLinkCount(int c);
    int AdvCnsLink(int c, int k);
    // Through this phase's own answers: the path-lock bits over the shot's working frames, the
    // OR in bits 0-11 and those set on some frames but not all in bits 12-23.
    int PathLockSummary(const ObjIndex& obj);

    QuaI* scene;
    int nodeIndex;

protected:
    // Values a kind derives from its node's parameters, kept in members of its own: Keep runs
    // fill (under the lock here) only when the scene's revision or the node row moved since
    // the last fill, so every query may call it first. fill reads stored data only.
    class KeptValues {
        friend class Phase;
        std::mutex lock;
        std::atomic<uint64_t> revision{0};
        std::atomic<int> row{-1};
    };
    template <class F>
    void Keep(KeptValues& kept, F&& fill) {
        if (kept.revision.load(std::memory_order_acquire) == Revision() &&
            kept.row.load(std::memory_order_relaxed) == nodeIndex) [[likely]]
            return;
        Refill(kept, fill);
    }
    // The scene's revision.
    uint64_t Revision() const { return revisionOf->load(std::memory_order_acquire); }

private:
    template <class F>
    [[gnu::noinline]] void Refill(KeptValues& kept, F& fill) {
        std::lock_guard<std::mutex> hold(kept.lock);
        const uint64_t r = Revision();
        if (kept.revision.load(std::memory_order_relaxed) == r && kept.row.load(std::memory_order_relaxed) == nodeIndex)
            return;
        fill();
        kept.row.store(nodeIndex, std::memory_order_relaxed);
        kept.revision.store(r, std::memory_order_release);
    }

    const std::atomic<uint64_t>* revisionOf;
    struct Run;
    // The node's parameters as read at one revision of the scene and one node row (the
    // first parameters' values, their being animated, their built channels, the object):
    // made on first use, emptied when either changes. Queries may run on many threads at
    // once, never beside an edit; they share what is in it.
    struct ParamSnapshot;
    ParamSnapshot& Snapshot();
    std::atomic<ParamSnapshot*> snapshot{nullptr};
    int Apply(Run& run, int i, int frame, double s, const Xform34& m, int flags);
};
