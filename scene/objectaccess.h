#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "lens/lensparams.h"
#include "scene/objecttypes.h"
#include "scene/sceneaccessor.h"
#include "scene/solvemode.h"

// Cameras and moving objects: the rows of table 3. Object indices are row indices; reads of a
// row that a damaged file left short give the creation values' defaults or zeros, and every
// walk up a parent chain stops after as many steps as the table has rows.
class ObjectAccess : public SceneSelf<ObjectAccess> {
public:
    // Guards the hierarchy cache; path reads take it, so const ones too.
    mutable std::mutex hierarchyMutex;

    // The geometric tracker's evaluated hierarchies, guarded by hierarchyMutex.
    mutable std::unique_ptr<HierarchyCacheSlot> hierarchyCache;
    // Empties it; the new-scene reset calls it.
    void ClearHierarchyCache();
    void ClearPathCache() { ClearHierarchyCache(); }
    // While one lives on a thread, that thread's pose reads of this scene take the stored
    // paths: it is filling the hierarchy cache, whose mutex it already holds.
    class LiveCacheFill {
    public:
        explicit LiveCacheFill(const ObjectAccess& access);
        ~LiveCacheFill();
        LiveCacheFill(const LiveCacheFill&) = delete;
        LiveCacheFill& operator=(const LiveCacheFill&) = delete;
        static bool Active(const ObjectAccess& access);

    private:
        const ObjectAccess* previous_;
    };

    // What the meshes and the geometric tracker supply, each filled by its own library;
    // null: the defaults (a scene without meshes or a live hierarchy).
    ObjectMeshServices* meshServices = nullptr;
    LiveHierarchyServices* liveHierarchy = nullptr;
    ObjectMeshServices& MeshServices() const;
    LiveHierarchyServices& LiveHierarchy() const;

    // ---- Creation and queries
    int CreateObject(int& obj, int withParent);
    int CreateCamera(int& cam);
    // A camera is not copied (copy = obj).
    int DuplicateObject(int& copy, int obj);
    void MoveToShot(int obj, int shot);
    int GetCount() const;
    int FindByUid(int& obj, int64_t id) const;
    bool NameExists(const char* text) const;
    bool IsCamera(int obj) const;
    // Follows attribute 1 to the row that is its own parent, writing each step into obj; a
    // chain that does not end (a cycle from a file) stops where it began.
    int GetCamera(int& obj) const;
    void GetShotImageSize(int& width, int& height, int obj) const;
    bool IsEmptyShotCamera(int obj) const;
    double GetDisplaySize(int obj);
    double GetScreenDistance(int obj, int frame) const;

    // ---- Stereo pairs: the other member of a matched pair of shots (a camera's partner is
    // the camera of the other shot, a moving object's is attribute 51); -1 without one.
    int GetStereoPartner(int& partner, int obj) const;
    bool HasStereoPartner(int obj) const;
    // The member on the pair's first shot (role 1) and on its second (role 2).
    int GetStereoPrimary(int& out, int obj) const;
    int GetStereoSecondary(int& out, int obj) const;
    // The member on the shot the rig is solved from (the second when the first shot's rig
    // mode is 1 or 3, else the first); also written into obj. -1 without a partner.
    int GetStereoRigObject(int& out, int& obj) const;

    // ---- Plain attributes
    void GetName(StrBuf& out, int obj) const;
    void GetNameInto(char* buf, int size, int obj) const;
    void SetName(int obj, const char* name);
    int GetParent(int obj) const;
    void SetParent(int obj, int v);
    int GetShot(int obj) const;
    void SetShot(int obj, int v);
    int GetShown(int obj) const;
    void SetShown(int obj, int v);
    int GetColor(int obj) const;
    void SetColor(int obj, int v);
    double GetWorldSize(int obj) const;
    void SetWorldSize(int obj, double v);
    SolveMode GetSolveMode(int obj) const;
    void SetSolveMode(int obj, SolveMode v);
    int GetSlowSure(int obj) const;
    void ClearSlowSure(int obj);
    int GetTransition(int obj) const;
    void ResetTransition(int obj);
    double GetAttr18(int obj) const;
    void SetAttr18(int obj, double v);
    int GetDirectionHint(int obj) const;
    void ClearDirectionHint(int obj);
    int GetStartAuto(int obj) const;
    void ResetStartAuto(int obj);
    int GetEndAuto(int obj) const;
    void ResetEndAuto(int obj);
    int GetSeedStartFrame(int obj) const;
    void SetSeedStartFrame(int obj, int v);
    int GetSeedEndFrame(int obj) const;
    void SetSeedEndFrame(int obj, int v);
    int GetAttr24(int obj) const;
    void ClearAttr24(int obj);
    int GetAutoTrackSetting(int obj, int k) const;
    void SetAutoTrackSetting(int obj, int k, int v);
    void SetAttr27Element(int obj, int v, int k) { SetAutoTrackSetting(obj, k, v); }
    int GetAttr31(int obj) const;
    void ResetAttr31(int obj);
    int GetAttr32(int obj) const;
    void ResetAttr32(int obj);
    int GetAttr33(int obj) const;
    void ResetAttr33(int obj);
    double GetAttr34(int obj) const;
    void SetAttr34(int obj, double v);
    int GetConfigSection(int obj) const;
    void SetConfigSection(int obj, int v);
    // Applies the configuration store's settings under the object's section code.
    void ApplyConfigSection(int obj);
    double GetSolveWeight(int obj) const;
    void SetSolveWeight(int obj, double v);
    int GetAttr38(int obj) const;
    void ClearAttr38(int obj);
    double GetAttr40(int obj) const;
    void SetAttr40(int obj, double v);
    int GetFarConversion(int obj) const;
    void SetFarConversion(int obj, int v);
    double GetAttr50(int obj) const;
    void SetAttr50(int obj, double v);
    int GetPartner(int obj) const;
    void SetPartner(int obj, int v);
    int64_t GetUid(int obj) const;
    int GetScreenMode(int obj) const;
    void SetScreenMode(int obj, int v);
    int GetScreenHGrids(int obj) const;
    void SetScreenHGrids(int obj, int v);
    int GetScreenVGrids(int obj) const;
    void SetScreenVGrids(int obj, int v);
    double GetScreenDistanceSetting(int obj) const;
    void SetScreenDistanceSetting(int obj, double v);
    int64_t GetScreenAnchor(int obj) const;
    void ClearScreenAnchor(int obj);
    int GetExport(int obj) const;
    void SetExport(int obj, int v);
    int GetAttr116(int obj) const;
    void ClearAttr116(int obj);

    // ---- Checklines (attributes 14 and 39)
    int GetChecklineCount(int obj) const;
    void GetChecklineEnd(int obj, int k, int end, double* point) const;
    void GetChecklinePoint(int obj, int line, int end, double* point) const { GetChecklineEnd(obj, line, end, point); }
    void SetChecklineEnd(int obj, int k, int end, const double* point);
    int GetChecklineType(int obj, int k) const;
    void SetChecklineType(int obj, int k, int flags);
    int AddCheckline(int obj);
    void DeleteCheckline(int obj, int k);

    // ---- Lens
    void GetLensParams(int obj, int frame, LensParams& out) const;
    int GetLensKind(int obj) const;
    int GetLensCoefCount(int obj) const;
    // Whether the lens changes over the camera's shot: LensVariesOverShot.
    bool IsLensAnimated(int obj) const;
    int GetLensMode(int obj) const;
    void SetLensMode(int obj, int v);
    double GetDistortion(int obj) const;
    void SetDistortion(int obj, double v);
    int GetLensFlags(int obj) const;
    void SetLensFlags(int obj, int v);
    double GetCubic(int obj) const;
    void SetCubic(int obj, double v);
    double GetQuartic(int obj) const;
    void SetQuartic(int obj, double v);
    void GetLensCenter(int obj, double* uv) const;
    void SetLensCenter(int obj, const double* uv);
    double GetEccentricity(int obj) const;
    void SetEccentricity(int obj, double v);
    double GetLensRefFov(int obj) const;
    void SetLensRefFov(int obj, double v);
    double GetVScale(int obj) const;
    void SetVScale(int obj, double v);
    double GetAttr123(int obj) const;
    void SetAttr123(int obj, double v);
    int GetAttr124(int obj) const;
    void ClearAttr124(int obj);
    void SetLensKindRaw(int obj, int kind);
    int GetLensParamFlag(int i, int obj) const;
    void SetLensParamFlag(int i, int obj, int v);
    double GetLensCoefAtFrame(int obj, int i, int frame) const;
    void SetLensCoefKey(int obj, int i, int frame, double v);
    int ClearLensCoefKeys(int obj, int i);
    int GetLensParamKeyCount(int obj, int i) const;
    bool IsLensCoefAnimated(int obj, int i) const;
    int FindLensCoefKey(int obj, int i, int frame) const;
    int GetLensCoefKeyFrame(int obj, int i, int k) const;
    bool HasLensKeyAt(int obj, int frame) const;
    bool HasAnimatedLensParams(int obj) const;
    bool IsLensNeutral(int obj) const;
    bool HasLensDistortion(int obj) const;
    bool LensVariesOverShot(int obj) const;
    int CountLensCoefChannels(int obj) const;
    void SetLensKind(int obj, int kind);
    void ResetLensTerms(int obj, int flags);
    int ResetLensCoefficients(int obj, int mode);
    void ResetLensCoefKeysToDefault(int obj);
    void ScaleLensCoefficients(int obj, double x);
    void CopyLensCoefficientsFromShot(int obj, int shot);

    // ---- Paths and poses (modes: 0 solved, 1 seed, 2 solved else seed, 3 seed when
    // UseSeedPath, else solved)
    bool HasPath(int obj, int any) const;
    bool UseSeedPath(int obj) const;
    // Path edits go to the path that is shown.
    int EditsSeedPath(int obj) const { return UseSeedPath(obj) ? 1 : 0; }
    int PathUsesSeed(int obj) const { return EditsSeedPath(obj); }
    int GetPathAt(int obj, int frame, HexKey& out, int mode) const;
    int GetPathEntry(int obj, int path, int frame, HexKey& out) const { return GetPathAt(obj, frame, out, path); }
    int GetPathStatusAt(int obj, int frame, int mode) const;
    int GetPathStateAt(int obj, int frame) const { return GetPathStatusAt(obj, frame, 0); }
    void SetPathAt(int obj, int frame, const HexKey& entry, int mode);
    int GetPoseAt(int obj, int frame, PoseRec& out, int mode) const;
    void GetLocalPose(int obj, int frame, Xform34& out) const {
        PoseRec pose;
        GetPoseAt(obj, frame, pose, 3);
        out = pose.xf;
    }
    void SetPoseAt(int obj, int frame, const PoseRec& pose, int mode, int refFrame);
    void GetXform(int obj, int frame, Xform34& out) const;
    void GetPathXformAt(int obj, int frame, Xform34& out) const { GetXform(obj, frame, out); }
    int GetXformAt(int obj, int frame, Xform34& out, int* flags) const;
    int GetXformAtPreferSeed(int obj, int frame, Xform34& out) const;
    int GetSolvedXformAt(int obj, int frame, Xform34& out, int* flags) const;
    int GetSeedXformAt(int obj, int frame, Xform34& out, int* flags) const;
    void GetPositionAt(int obj, int frame, Vec3& out, int mode) const;
    void SetXformAt(int obj, int frame, const Xform34& x, int status, int flags, int refFrame);
    void SetXformAtAuto(int obj, int frame, const Xform34& x, int status, int flags);
    void SetSeedXformAt(int obj, int frame, const Xform34& x, int status, int flags);
    void SetXformKeyPreferSeed(int obj, int frame, const Xform34& x, int flags);
    void SetPoseKey(int obj, int frame, const Xform34& x, int flags) { SetXformKeyPreferSeed(obj, frame, x, flags); }
    void SetPathKeyAt(int obj, int frame, const Xform34& x, int lockFlags) {
        SetXformKeyPreferSeed(obj, frame, x, lockFlags);
    }
    void SetPathKeyBits(int obj, int frame, int mask, int rangeKind, int seed);
    void ResetSeedKeys(int obj, int first, int last);
    void ClearSolvedPathRange(int obj, int first, int last);
    void DeleteSolvedPath(int obj);
    bool InLiveHierarchy(int obj) const;
    bool HierHasAttr272(int obj) const { return InLiveHierarchy(obj); }
    bool ParentInLiveHierarchy(int obj) const;
    bool SubtreeHasLiveVorl(int obj) const;
    void ClearLiveFlags(int obj);
    int GetHierRoot(int obj) const;
    // Fills the frames between keys (status 1); a second run over unchanged keys writes nothing.
    void InterpolatePath(int obj, int seed, int retriangulate);
    void InterpolateFov(int obj, int seed);

    // ---- Field of view
    bool HasSolvedFov(int obj) const;
    bool UseSeedFov(int obj) const;
    int GetSolvedFovAt(int obj, int frame, double& fov) const;
    int GetSeedFovAt(int obj, int frame, double& fov) const;
    int GetFovAtFrame(int obj, int frame, double& fov) const;
    int GetFovAtPreferSeed(int obj, int frame, double& fov) const;
    void SetSolvedFovAt(int obj, int frame, double fov, int status);
    void SetSeedFovAt(int obj, int frame, double fov, int status);
    void SetFovAt(int obj, int frame, double fov, int status);
    void SetFovAtPreferSeed(int obj, int frame, double fov, int status);
    int GetSolvedFovKeyType(int obj, int frame) const;
    int GetSeedFovKeyType(int obj, int frame) const;
    void SetSolvedFovKeyType(int obj, int frame, int type);
    void SetSeedFovKeyType(int obj, int frame, int type);
    void DeleteSolvedFov(int obj);
    void ClearFovKeys(int obj, int frame, int rangeKind, int seed);
    void ClearSeedFovKeys(int obj, int first, int last);
    void CopySolvedFovToSeed(int obj);
    void GetProjMatrix(int obj, int frame, Xform34& out) const;
    double FocalFromFov(int obj, double fov) const;
    double FovFromFocal(int obj, double focal) const;

    // ---- Per-frame channels
    void InitLockWeightChannels(int obj);
    void InitFilterChannels(int obj);
    double GetLockWeightAtFrame(int obj, int component, int frame) const;
    void SetLockWeightKey(int obj, int component, double v);
    int DeleteLockWeightKeys(int obj, int component, int frame, int flags);
    int FindLockWeightKey(int obj, int component, int frame) const;
    double GetAttr53AtFrame(int obj, int frame) const;
    double GetChannel53At(int obj, int frame) const { return GetAttr53AtFrame(obj, frame); }
    void SetAttr53Key(int obj, int frame, double v);
    int DeleteAttr53Keys(int obj, int frame, int flags);
    int FindAttr53Key(int obj, int frame) const;
    double GetFilterFrequencyAtFrame(int obj, int frame) const;
    void SetFilterFrequencyKey(int obj, int frame, double v);
    int DeleteFilterFrequencyKeys(int obj, int frame, int flags);
    int FindFilterFrequencyKey(int obj, int frame) const;
    double GetFilterStrengthAtFrame(int obj, int frame) const;
    void SetFilterStrengthKey(int obj, int frame, double v);
    int DeleteFilterStrengthKeys(int obj, int frame, int flags);
    int FindFilterStrengthKey(int obj, int frame) const;
    double GetAttr268AtFrame(int obj, int frame) const;
    void SetAttr268Key(int obj, int frame, double v);
    int DeleteAttr268Keys(int obj, int frame, int flags);
    int FindAttr268Key(int obj, int frame) const;
    int GetAttr268KeyCount(int obj) const;
    int GetAttr268KeyFrame(int obj, int k) const;
    bool IsAttr268Animated(int obj) const;
    int GetAttr268State(int obj) const;
    void ResetAttr268(int obj);
    void ScaleAttr268(int obj, double s);
    void ScaleAttr268Channel(int obj, double s) { ScaleAttr268(obj, s); }
    int GetAttr269(int obj) const;
    void ClearAttr269(int obj);
    int GetFilterAxes(int obj) const;
    void SetFilterAxes(int obj, int v);
    int GetPathLockFlags(int obj, int frame) const;
    int GetPathLockKeys(int obj, int frame) const;
    void SetPathLock(int obj, int frame, int value, int mask);
    void ClearPathLockKeys(int obj, int frame, int mask);
    int SummarizePathLocks(int obj) const;
    bool HasLockKeyAt(int obj, int frame) const;
    void BuildLockRegionMask(int obj, int first, int last, IntVec& toggles, IntVec& mask) const;
    void GetMotionEstimate(int obj, int frame, MotionEstimate& out) const;
    void SetMotionEstimate(int obj, int frame, const MotionEstimate& rec);
    void SetFrameMotionModel(int obj, int frame, const MotionEstimate& model) { SetMotionEstimate(obj, frame, model); }
    void ClearMotionEstimates(int obj);
    void ResetMotionEstimates(int obj, int first, int last);
    void ResetShotMotionEstimates(int shot, int first, int last);
    void ResetFrameMotionModels(int shot, int first, int last) { ResetShotMotionEstimates(shot, first, last); }
    double GetSlotPosition(int obj) const;
    void SetSlotPosition(int obj, double v);
    bool IsAtSlotPosition(int obj, double x) const;
    void DepthWarpPoint(Vec3& out, int obj, int frame, const Vec3& point);
    void DepthUnwarpPoint(Vec3& out, int obj, int frame, const Vec3& point);
    void WarpPoint(Vec3& out, int obj, int frame, const Vec3& point) { DepthWarpPoint(out, obj, frame, point); }
    void UnwarpPoint(Vec3& out, int obj, int frame, const Vec3& point) { DepthUnwarpPoint(out, obj, frame, point); }
    bool GetSmoothedPathPoint(int obj, int frame, int halfWidth, Vec3& out, int seed) const;
    bool GetPathAlignedXform(int obj, int frame, int halfWidth, Xform34& out, int seed) const;
    void ResetFovKeyTypes(int obj, int attribute);

    // ---- Hierarchy, rest transforms and motion channels (setters marked guarded do
    // nothing while the edit freeze, attribute 64, is set)
    int GetEditFreeze(int obj) const;
    void SetEditFreeze(int obj, int v);
    int64_t GetHierParentId(int obj) const;
    void SetHierParentId(int obj, int64_t id);
    int GetHierParent(int obj) const;
    int GetHierChildCount(int obj) const;
    int GetHierChild(int obj, int i) const;
    void AddHierChild(int parent, int child);
    void AddChildId(int parent, int child) { AddHierChild(parent, child); }
    void RemoveHierChild(int parent, int child);
    // Refuses cameras and cycles.
    void SetHierParent(int obj, int parent);
    void GetRestXform(int obj, Xform34& out) const;
    void SetRestXform(int obj, const Xform34& x);
    // The rest transform is the offset of the object from its hierarchy parent.
    void GetHierOffset(int obj, Xform34& out) const { GetRestXform(obj, out); }
    void SetHierOffset(int obj, const Xform34& x) { SetRestXform(obj, x); }
    void GetRestWorld(int obj, int frame, Xform34& out) const;
    void ReparentKeepWorld(int obj, int frame, int parent, int shot);
    void SetRestFromWorld(int obj, int frame, const Xform34& w, int propagate);
    void SetRestFromWorldZero(int obj, int frame, const Xform34& w);
    double GetLowerLimit(int obj, int i) const;
    void SetLowerLimit(int obj, int i, double v);
    double GetUpperLimit(int obj, int i) const;
    void SetUpperLimit(int obj, int i, double v);
    double EvalPathChannel(int obj, int i, int frame) const;
    void SetChannelKey(int obj, int i, int frame, double v);
    int DeleteChannelKeys(int obj, int i, int frame, int flags);
    int FindChannelKey(int obj, int i, int frame) const;
    // 1 when channel i (0-6) is locked at the frame.
    int GetChannelKeyState(int obj, int i, int frame) const;
    // Lock and affect-parent keys (lists 87 + i and 66), read in the direction of scene-record
    // field 82; setters and deletes guarded.
    void SetChannelLock(int obj, int i, int frame, int locked);
    int DeleteChannelLockKeys(int obj, int i, int frame, int flags);
    int FindChannelLockKey(int obj, int i, int frame) const;
    int GetAffectParentAt(int obj, int frame) const;
    void SetAffectParentAt(int obj, int frame, int state);
    int DeleteAffectParentKeys(int obj, int frame, int flags);
    int FindAffectParentKey(int obj, int frame) const;
    // Rewrites the lock and affect-parent lists for the other reading direction.
    void ReverseLockLists(int obj, int backward);
    void ReanchorEnableKeys(int obj, int backward) { ReverseLockLists(obj, backward); }
    bool IsFrameMarked(int obj, int frame) const;
    int FindFrameMark(int obj, int frame, int* insertAt = nullptr) const;
    int GetFrameMarkCount(int obj) const;
    int GetFrameMark(int obj, int i) const;
    void SetFrameMark(int obj, int frame, int on);
    int DeleteFrameMarks(int obj, int frame, int flags);
    void SetChannelsFromXform(int obj, int frame, const Xform34& x, int force);
    void SetChannelsFromWorld(int obj, int frame, const Xform34& w, int force);
    void SetAnimatedXformAt(int obj, int frame, const Xform34& w, int all) { SetChannelsFromWorld(obj, frame, w, all); }
    void CollectKeyFrames(int obj, int first, int last, IntVec& out) const;
    // (guarded) On: marks the frame a reference key and keys every unlocked channel 0-5 at its
    // value from the evaluated hierarchy; off: unmarks it and deletes those keys at the frame.
    // Recursive: the same for every descendant, depth first.
    void SetKeyFrame(int obj, int frame, int on, int recursive);
    int NextKeyFrame(int obj, int frame) const;
    int PrevKeyFrame(int obj, int frame) const;
    int GetLinkedMeshCount(int obj) const;
    int GetLinkedMesh(int obj, int i);
    void AddLinkedMesh(int obj, int mesh);
    void RemoveLinkedMesh(int obj, int mesh);
    int GetAttr107(int obj) const;
    void SetAttr107(int obj, int v);
    void SetAttr107Tree(int obj, int v);
    int GetAttr108(int obj) const;
    void SetAttr108Tree(int obj, int v);
    int GetFullImage(int obj) const;
    void SetFullImage(int obj, int v);
    double GetOverscan(int obj) const;
    void SetOverscan(int obj, double v);
    int GetAttr111(int obj) const;
    void SetAttr111(int obj, int v);
    double GetCareFilter(int obj) const;
    void SetCareFilter(int obj, double v);
    int GetAttr113(int obj) const;
    void SetAttr113(int obj, int v);
    int GetAttr114(int obj) const;
    void SetAttr114To2(int obj);
    void SetWeightModeNormalised(int obj) { SetAttr114To2(obj); }
    int GetAttr271(int obj) const;
    void SetAttr271(int obj, int v);
    int GetLiveFlag(int obj) const;
    void ClearLiveFlag(int obj);
    void ApplyToChildRests(int obj, const Xform34& d);
    void ApplyToLinkedMeshes(int obj, const Xform34& d);
    void ScaleObject(int obj, double s, bool withRest);
    void ScaleHierData(int obj, double s, bool withOffset) { ScaleObject(obj, s, withOffset); }
    // ApplyObjectXform on this scene: factor is its scale, mode its affectWhole. Answers 0.
    int PlaceAtFrame(int obj, int frame, double factor, const Xform34& correction, int mode);
    // ScaleObject with the rest, the linked meshes, then every descendant.
    void ScaleObjectTree(int obj, double s);
    void InitExtraAttrs(int obj, int groups);
    void SetDefaultGroups(int obj, int groups) { InitExtraAttrs(obj, groups); }
    // A geometric-tracker object of the shot hung from parent (when it is no camera), keyed
    // at the frame; select makes it the scene's current item.
    int NewVorlObject(int shot, int frame, int parent, int mesh, int select);

    // ---- Vertex subsets, weight map and per-frame values
    void InitSubsetAttrs(int obj);
    void ResetList137(int obj);
    void SetSubsetMesh(int obj, int mesh);
    bool IsVertexSubsetCurrent(int obj, int mesh);
    int GetSubsetMesh(int obj);
    int RelinkSubsetMeshTree(int obj, int oldMesh, int newMesh);
    void SetVertexSubset(int obj, int mesh, const uint8_t* flags, const float* weights);
    int GetSubsetVertexCount(int obj) const;
    int GetSubsetWeightCount(int obj) const;
    int GetSubsetFaceCount(int obj) const;
    int GetList137Count(int obj) const;
    int GetSubsetVertex(int obj, int i) const;
    void SetSubsetVertex(int obj, int i, int v);
    float GetSubsetWeight(int obj, int i) const;
    void SetSubsetWeight(int obj, int i, float w);
    int GetSubsetFace(int obj, int i) const;
    void SetSubsetFace(int obj, int i, int v);
    int GetList137Item(int obj, int i) const;
    void SetList137Item(int obj, int i, int v);
    void DeleteList137Item(int obj, int i);
    int FindSubsetVertex(int obj, int vertex) const;
    void ClearSubsetVertices(int obj);
    void ClearSubsetFaces(int obj);
    void GetWeightMapInfo(int obj, StrBuf& path, StrBuf& stamp) const;
    void SetWeightMapFile(int obj, const char* path);
    int GetAttr96(int obj) const;
    void SetAttr96(int obj, int v);
    float GetFrameValue(int obj, int frame) const;
    void SetFrameValue(int obj, int frame, float v);
    void UpdateFrameValueRms(int obj);
    Vec3 SubsetCentroid(int obj, int frame);

    // ---- The geometric tracker's names for the accessors above
    int AffectsParentAt(int obj, int frame) const { return GetAffectParentAt(obj, frame); }
    bool ChainHasLiveVorl(int obj) const { return InLiveHierarchy(obj); }
    int ChannelKeyIndexAt(int obj, int i, int frame) const { return FindChannelKey(obj, i, frame); }
    void GetVorlPivot(int obj, Xform34& out) const { GetRestXform(obj, out); }
    void SetVorlPivot(int obj, const Xform34& x) { SetRestXform(obj, x); }
    void MoveChildPivots(int obj, const Xform34& d) { ApplyToChildRests(obj, d); }
    void MoveLinkedMeshes(int obj, const Xform34& d) { ApplyToLinkedMeshes(obj, d); }
    double GetVorlLowerLimit(int obj, int i) const { return GetLowerLimit(obj, i); }
    double GetVorlUpperLimit(int obj, int i) const { return GetUpperLimit(obj, i); }
    void SetVorlLowerLimit(int obj, int i, double v) { SetLowerLimit(obj, i, v); }
    void SetVorlUpperLimit(int obj, int i, double v) { SetUpperLimit(obj, i, v); }
    int IsVorlFine(int obj) const { return GetAttr107(obj); }
    int GetVorlKeyEvery(int obj) const { return GetAttr108(obj); }
    void SetVorlKeyEvery(int obj, int n) { SetAttr108Tree(obj, n); }
    int GetVorlFullSearch(int obj) const { return GetFullImage(obj); }
    double GetVorlSearchMargin(int obj) const { return GetOverscan(obj); }
    int GetVorlBlurMode(int obj) const { return GetAttr111(obj); }
    double GetVorlBlurSigma(int obj) const { return GetCareFilter(obj); }
    int GetVorlRotatePatterns(int obj) const { return GetAttr113(obj); }
    void SetVorlFomAt(int obj, int frame, float v) { SetFrameValue(obj, frame, v); }
    void UpdateVorlFomStats(int obj) { UpdateFrameValueRms(obj); }
    bool IsReferenceKeyFrame(int obj, int frame) const { return IsFrameMarked(obj, frame); }
    void GetWeightMapFiles(int obj, StrBuf& path, StrBuf& stamp) const { GetWeightMapInfo(obj, path, stamp); }
    int GetWeightMapChannel(int obj) const { return GetAttr96(obj); }
    int FindVorlMeshByUid(int obj) { return GetSubsetMesh(obj); }

private:
    // The object's shot's start, end and length; 0, -1, 0 without a shot row.
    int ShotStart(int obj) const;
    int ShotEnd(int obj) const;
    int ShotLength(int obj) const;
    bool Frozen(int obj) const;
    // The next row up the hierarchy (attribute 65), -1 for none.
    int HierParentRow(int obj) const;
    // copied marks the rows copied so far (one byte per row before the copy began): a child list
    // that loops copies each row once.
    bool DuplicateOne(int& copy, int obj, int parentCopy, DynArray<uint8_t>& copied);
};

// Next colour of the program-wide object colour cycle (0x00BBGGRR, every channel 63..255).
int NextObjectColor();
// Puts the cycle back to its start-up position.
void ResetObjectColorCycle();

// Values of path component k at frames 0..n-1 from keys in frame order; 0 everywhere when no
// key takes part in the component.
void PathComponentCurve(int k, const int* flags, const double* frames, const double* values, int keyCount, double* out,
                        int n);

// The fill between the keys of one path, shared by the scene's paths and the phases' stored
// ones: add the keys (entries of status 2) in frame order, compute the six component curves
// over frames 0..n-1, then take each frame's filled entry.
class PathFill {
public:
    void AddKey(int frame, const HexKey& key);
    int KeyCount() const { return frames.Count(); }
    void Compute(int n);
    // The stored entry of frame j (< n) with the curves' values; status 0, and a key with all
    // six components not keyed, become 1.
    HexKey Filled(const HexKey& stored, int j) const;
    // A zero pose with the default key flags: status 0 extends a list to the shot, status 1
    // is what a seed path without keys gets at every frame.
    static HexKey Blank(int status);

private:
    DblVec frames, values[6], curves[6];
    IntVec flags;
};

// The fill between the keys of one field-of-view track: natural splines through the keys,
// a key of key type 1 ending one segment and starting the next; the end values outside.
class FovFill {
public:
    void AddKey(int frame, double fov, int keyType);
    int KeyCount() const { return x.Count(); }
    // After the last key is added.
    void Compute();
    double At(int frame) const;

private:
    DblVec x, y, y2;
    IntVec linear, starts, ends;
};

// Whether two path entries differ in status, flags or any of the six values (exactly).
bool PathEntryDiffers(const HexKey& a, const HexKey& b);
// The pose of an entry's position and angles for a camera or a moving object, and back.
Xform34 PathEntryToPose(const HexKey& e, bool camera);
void XformToPathEntry(const Xform34& x, bool camera, HexKey& e);
