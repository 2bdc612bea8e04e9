#pragma once
#include <cstdint>
#include <mutex>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "lens/lensparams.h"
#include "scene/objecttypes.h"
#include "scene/sceneaccessor.h"

// Cameras and moving objects: the rows of table 3. Object indices are row indices; reads of a
// row that a damaged file left short give the creation values' defaults or zeros, and every
// walk up a parent chain stops after as many steps as the table has rows.
class ObjectAccess : public SceneSelf<ObjectAccess> {
public:
    // Guards the hierarchy cache.
    std::mutex hierarchyMutex;

    // What later layers supply; null: the defaults of ObjectServices.
    ObjectServices* services = nullptr;
    ObjectServices& Services();

    // ---- Creation and queries
    int CreateObject(int& obj, int withParent);
    int CreateCamera(int& cam);
    // A camera is not copied (copy = obj).
    int DuplicateObject(int& copy, int obj);
    void MoveToShot(int obj, int shot);
    int GetCount();
    int FindByUid(int& obj, int64_t id);
    bool NameExists(const char* text);
    bool IsCamera(int obj);
    // Follows attribute 1 to the row that is its own parent, writing each step into obj; a
    // chain that does not end (a cycle from a file) stops where it began.
    int GetCamera(int& obj);
    void GetShotImageSize(int& width, int& height, int obj);
    bool IsEmptyShotCamera(int obj);
    double GetDisplaySize(int obj);
    double GetScreenDistance(int obj, int frame);

    // ---- Stereo pairs: the other member of a matched pair of shots (a camera's partner is
    // the camera of the other shot, a moving object's is attribute 51); -1 without one.
    int GetStereoPartner(int& partner, int obj);
    bool HasStereoPartner(int obj);
    // The member on the pair's first shot (role 1) and on its second (role 2).
    int GetStereoPrimary(int& out, int obj);
    int GetStereoSecondary(int& out, int obj);
    // The member on the shot the rig is solved from (the second when the first shot's rig
    // mode is 1 or 3, else the first); also written into obj. -1 without a partner.
    int GetStereoRigObject(int& out, int& obj);

    // ---- Plain attributes
    void GetName(StrBuf& out, int obj);
    void GetNameInto(char* buf, int size, int obj);
    void SetName(int obj, const char* name);
    int GetParent(int obj);
    void SetParent(int obj, int v);
    int GetShot(int obj);
    void SetShot(int obj, int v);
    int GetShown(int obj);
    void SetShown(int obj, int v);
    int GetColor(int obj);
    void SetColor(int obj, int v);
    double GetWorldSize(int obj);
    void SetWorldSize(int obj, double v);
    int GetSolveMode(int obj);
    void SetSolveMode(int obj, int v);
    int GetSlowSure(int obj);
    void ClearSlowSure(int obj);
    int GetTransition(int obj);
    void ResetTransition(int obj);
    double GetAttr18(int obj);
    void SetAttr18(int obj, double v);
    int GetDirectionHint(int obj);
    void ClearDirectionHint(int obj);
    int GetStartAuto(int obj);
    void ResetStartAuto(int obj);
    int GetEndAuto(int obj);
    void ResetEndAuto(int obj);
    int GetSeedStartFrame(int obj);
    void SetSeedStartFrame(int obj, int v);
    int GetSeedEndFrame(int obj);
    void SetSeedEndFrame(int obj, int v);
    int GetAttr24(int obj);
    void ClearAttr24(int obj);
    int GetAutoTrackSetting(int obj, int k);
    void SetAutoTrackSetting(int obj, int k, int v);
    int GetAttr31(int obj);
    void ResetAttr31(int obj);
    int GetAttr32(int obj);
    void ResetAttr32(int obj);
    int GetAttr33(int obj);
    void ResetAttr33(int obj);
    double GetAttr34(int obj);
    void SetAttr34(int obj, double v);
    int GetConfigSection(int obj);
    void SetConfigSection(int obj, int v);
    double GetSolveWeight(int obj);
    void SetSolveWeight(int obj, double v);
    int GetAttr38(int obj);
    void ClearAttr38(int obj);
    double GetAttr40(int obj);
    void SetAttr40(int obj, double v);
    int GetFarConversion(int obj);
    void SetFarConversion(int obj, int v);
    double GetAttr50(int obj);
    void SetAttr50(int obj, double v);
    int GetPartner(int obj);
    void SetPartner(int obj, int v);
    int64_t GetUid(int obj);
    int GetScreenMode(int obj);
    void SetScreenMode(int obj, int v);
    int GetScreenHGrids(int obj);
    void SetScreenHGrids(int obj, int v);
    int GetScreenVGrids(int obj);
    void SetScreenVGrids(int obj, int v);
    double GetScreenDistanceSetting(int obj);
    void SetScreenDistanceSetting(int obj, double v);
    int64_t GetScreenAnchor(int obj);
    void ClearScreenAnchor(int obj);
    int GetExport(int obj);
    void SetExport(int obj, int v);
    int GetAttr116(int obj);
    void ClearAttr116(int obj);

    // ---- Checklines (attributes 14 and 39)
    int GetChecklineCount(int obj);
    void GetChecklineEnd(int obj, int k, int end, double* point);
    void SetChecklineEnd(int obj, int k, int end, const double* point);
    int GetChecklineType(int obj, int k);
    void SetChecklineType(int obj, int k, int flags);
    int AddCheckline(int obj);
    void DeleteCheckline(int obj, int k);

    // ---- Lens
    void GetLensParams(int obj, int frame, LensParams& out);
    int GetLensKind(int obj);
    int GetLensCoefCount(int obj);
    // Whether the lens changes over the camera's shot: LensVariesOverShot.
    bool IsLensAnimated(int obj);
    int GetLensMode(int obj);
    void SetLensMode(int obj, int v);
    double GetDistortion(int obj);
    void SetDistortion(int obj, double v);
    int GetLensFlags(int obj);
    void SetLensFlags(int obj, int v);
    double GetCubic(int obj);
    void SetCubic(int obj, double v);
    double GetQuartic(int obj);
    void SetQuartic(int obj, double v);
    void GetLensCenter(int obj, double* uv);
    void SetLensCenter(int obj, const double* uv);
    double GetEccentricity(int obj);
    void SetEccentricity(int obj, double v);
    double GetLensRefFov(int obj);
    void SetLensRefFov(int obj, double v);
    double GetVScale(int obj);
    void SetVScale(int obj, double v);
    double GetAttr123(int obj);
    void SetAttr123(int obj, double v);
    int GetAttr124(int obj);
    void ClearAttr124(int obj);
    void SetLensKindRaw(int obj, int kind);
    int GetLensParamFlag(int i, int obj);
    void SetLensParamFlag(int i, int obj, int v);
    double GetLensCoefAtFrame(int obj, int i, int frame);
    void SetLensCoefKey(int obj, int i, int frame, double v);
    int ClearLensCoefKeys(int obj, int i);
    int GetLensParamKeyCount(int obj, int i);
    bool IsLensCoefAnimated(int obj, int i);
    int FindLensCoefKey(int obj, int i, int frame);
    int GetLensCoefKeyFrame(int obj, int i, int k);
    bool HasLensKeyAt(int obj, int frame);
    bool HasAnimatedLensParams(int obj);
    bool IsLensNeutral(int obj);
    bool HasLensDistortion(int obj);
    bool LensVariesOverShot(int obj);
    int CountLensCoefChannels(int obj);
    void SetLensKind(int obj, int kind);
    void ResetLensTerms(int obj, int flags);
    int ResetLensCoefficients(int obj, int mode);
    void ResetLensCoefKeysToDefault(int obj);
    void ScaleLensCoefficients(int obj, double x);
    void CopyLensCoefficientsFromShot(int obj, int shot);

    // ---- Paths and poses (modes: 0 solved, 1 seed, 2 solved else seed, 3 seed when
    // UseSeedPath, else solved)
    bool HasPath(int obj, int any);
    bool UseSeedPath(int obj);
    int GetPathAt(int obj, int frame, HexKey& out, int mode);
    int GetPathStatusAt(int obj, int frame, int mode);
    void SetPathAt(int obj, int frame, const HexKey& entry, int mode);
    int GetPoseAt(int obj, int frame, PoseRec& out, int mode);
    void SetPoseAt(int obj, int frame, const PoseRec& pose, int mode, int refFrame);
    void GetXform(int obj, int frame, Xform34& out);
    int GetXformAt(int obj, int frame, Xform34& out, int* flags);
    int GetXformAtPreferSeed(int obj, int frame, Xform34& out);
    int GetSolvedXformAt(int obj, int frame, Xform34& out, int* flags);
    int GetSeedXformAt(int obj, int frame, Xform34& out, int* flags);
    void GetPositionAt(int obj, int frame, Vec3& out, int mode);
    void SetXformAt(int obj, int frame, const Xform34& x, int status, int flags, int refFrame);
    void SetXformAtAuto(int obj, int frame, const Xform34& x, int status, int flags);
    void SetSeedXformAt(int obj, int frame, const Xform34& x, int status, int flags);
    void SetXformKeyPreferSeed(int obj, int frame, const Xform34& x, int flags);
    void SetPathKeyBits(int obj, int frame, int mask, int rangeKind, int seed);
    void ResetSeedKeys(int obj, int first, int last);
    void ClearSolvedPathRange(int obj, int first, int last);
    void DeleteSolvedPath(int obj);
    bool InLiveHierarchy(int obj);
    bool ParentInLiveHierarchy(int obj);
    bool SubtreeHasLiveVorl(int obj);
    void ClearLiveFlags(int obj);
    int GetHierRoot(int obj);
    // Fills the frames between keys (status 1); a second run over unchanged keys writes nothing.
    void InterpolatePath(int obj, int seed, int retriangulate);
    void InterpolateFov(int obj, int seed);

    // ---- Field of view
    bool HasSolvedFov(int obj);
    bool UseSeedFov(int obj);
    int GetSolvedFovAt(int obj, int frame, double& fov);
    int GetSeedFovAt(int obj, int frame, double& fov);
    int GetFovAtFrame(int obj, int frame, double& fov);
    int GetFovAtPreferSeed(int obj, int frame, double& fov);
    void SetSolvedFovAt(int obj, int frame, double fov, int status);
    void SetSeedFovAt(int obj, int frame, double fov, int status);
    void SetFovAt(int obj, int frame, double fov, int status);
    void SetFovAtPreferSeed(int obj, int frame, double fov, int status);
    int GetSolvedFovKeyType(int obj, int frame);
    int GetSeedFovKeyType(int obj, int frame);
    void SetSolvedFovKeyType(int obj, int frame, int type);
    void SetSeedFovKeyType(int obj, int frame, int type);
    void DeleteSolvedFov(int obj);
    void ClearFovKeys(int obj, int frame, int rangeKind, int seed);
    void ClearSeedFovKeys(int obj, int first, int last);
    void CopySolvedFovToSeed(int obj);
    void GetProjMatrix(int obj, int frame, Xform34& out);
    double FocalFromFov(int obj, double fov);
    double FovFromFocal(int obj, double focal);

    // ---- Per-frame channels
    void InitLockWeightChannels(int obj);
    void InitFilterChannels(int obj);
    double GetLockWeightAtFrame(int obj, int component, int frame);
    void SetLockWeightKey(int obj, int component, double v);
    int DeleteLockWeightKeys(int obj, int component, int frame, int flags);
    int FindLockWeightKey(int obj, int component, int frame);
    double GetAttr53AtFrame(int obj, int frame);
    void SetAttr53Key(int obj, int frame, double v);
    int DeleteAttr53Keys(int obj, int frame, int flags);
    int FindAttr53Key(int obj, int frame);
    double GetFilterFrequencyAtFrame(int obj, int frame);
    void SetFilterFrequencyKey(int obj, int frame, double v);
    int DeleteFilterFrequencyKeys(int obj, int frame, int flags);
    int FindFilterFrequencyKey(int obj, int frame);
    double GetFilterStrengthAtFrame(int obj, int frame);
    void SetFilterStrengthKey(int obj, int frame, double v);
    int DeleteFilterStrengthKeys(int obj, int frame, int flags);
    int FindFilterStrengthKey(int obj, int frame);
    double GetAttr268AtFrame(int obj, int frame);
    void SetAttr268Key(int obj, int frame, double v);
    int DeleteAttr268Keys(int obj, int frame, int flags);
    int FindAttr268Key(int obj, int frame);
    int GetAttr268KeyCount(int obj);
    int GetAttr268KeyFrame(int obj, int k);
    bool IsAttr268Animated(int obj);
    int GetAttr268State(int obj);
    void ResetAttr268(int obj);
    void ScaleAttr268(int obj, double s);
    int GetAttr269(int obj);
    void ClearAttr269(int obj);
    int GetFilterAxes(int obj);
    void SetFilterAxes(int obj, int v);
    int GetPathLockFlags(int obj, int frame);
    int GetPathLockKeys(int obj, int frame);
    void SetPathLock(int obj, int frame, int value, int mask);
    void ClearPathLockKeys(int obj, int frame, int mask);
    int SummarizePathLocks(int obj);
    bool HasLockKeyAt(int obj, int frame);
    void BuildLockRegionMask(int obj, int first, int last, IntVec& toggles, IntVec& mask);
    void GetMotionEstimate(int obj, int frame, MotionEstimate& out);
    void SetMotionEstimate(int obj, int frame, const MotionEstimate& rec);
    void ClearMotionEstimates(int obj);
    void ResetMotionEstimates(int obj, int first, int last);
    void ResetShotMotionEstimates(int shot, int first, int last);
    double GetSlotPosition(int obj);
    void SetSlotPosition(int obj, double v);
    bool IsAtSlotPosition(int obj, double x);
    void DepthWarpPoint(Vec3& out, int obj, int frame, const Vec3& point);
    void DepthUnwarpPoint(Vec3& out, int obj, int frame, const Vec3& point);
    bool GetSmoothedPathPoint(int obj, int frame, int halfWidth, Vec3& out, int seed);
    bool GetPathAlignedXform(int obj, int frame, int halfWidth, Xform34& out, int seed);
    void ResetFovKeyTypes(int obj, int attribute);

    // ---- Hierarchy, rest transforms and motion channels (setters marked guarded do
    // nothing while the edit freeze, attribute 64, is set)
    int GetEditFreeze(int obj);
    void SetEditFreeze(int obj, int v);
    int64_t GetHierParentId(int obj);
    void SetHierParentId(int obj, int64_t id);
    int GetHierParent(int obj);
    int GetHierChildCount(int obj);
    int GetHierChild(int obj, int i);
    void AddHierChild(int parent, int child);
    void RemoveHierChild(int parent, int child);
    // Refuses cameras and cycles.
    void SetHierParent(int obj, int parent);
    void GetRestXform(int obj, Xform34& out);
    void SetRestXform(int obj, const Xform34& x);
    void GetRestWorld(int obj, int frame, Xform34& out);
    void ReparentKeepWorld(int obj, int frame, int parent, int shot);
    void SetRestFromWorld(int obj, int frame, const Xform34& w, int propagate);
    void SetRestFromWorldZero(int obj, int frame, const Xform34& w);
    double GetLowerLimit(int obj, int i);
    void SetLowerLimit(int obj, int i, double v);
    double GetUpperLimit(int obj, int i);
    void SetUpperLimit(int obj, int i, double v);
    double EvalPathChannel(int obj, int i, int frame);
    void SetChannelKey(int obj, int i, int frame, double v);
    int DeleteChannelKeys(int obj, int i, int frame, int flags);
    int FindChannelKey(int obj, int i, int frame);
    // 1 when channel i (0-6) is locked at the frame.
    int GetChannelKeyState(int obj, int i, int frame);
    // Lock and affect-parent keys (lists 87 + i and 66), read in the direction of scene-record
    // field 82; setters and deletes guarded.
    void SetChannelLock(int obj, int i, int frame, int locked);
    int DeleteChannelLockKeys(int obj, int i, int frame, int flags);
    int FindChannelLockKey(int obj, int i, int frame);
    int GetAffectParentAt(int obj, int frame);
    void SetAffectParentAt(int obj, int frame, int state);
    int DeleteAffectParentKeys(int obj, int frame, int flags);
    int FindAffectParentKey(int obj, int frame);
    // Rewrites the lock and affect-parent lists for the other reading direction.
    void ReverseLockLists(int obj, int backward);
    bool IsFrameMarked(int obj, int frame);
    int FindFrameMark(int obj, int frame, int* insertAt = nullptr);
    int GetFrameMarkCount(int obj);
    int GetFrameMark(int obj, int i);
    void SetFrameMark(int obj, int frame, int on);
    int DeleteFrameMarks(int obj, int frame, int flags);
    void SetChannelsFromXform(int obj, int frame, const Xform34& x, int force);
    void SetChannelsFromWorld(int obj, int frame, const Xform34& w, int force);
    void CollectKeyFrames(int obj, int first, int last, IntVec& out);
    int NextKeyFrame(int obj, int frame);
    int PrevKeyFrame(int obj, int frame);
    int GetLinkedMeshCount(int obj);
    int GetLinkedMesh(int obj, int i);
    void AddLinkedMesh(int obj, int mesh);
    void RemoveLinkedMesh(int obj, int mesh);
    int GetAttr107(int obj);
    void SetAttr107(int obj, int v);
    void SetAttr107Tree(int obj, int v);
    int GetAttr108(int obj);
    void SetAttr108Tree(int obj, int v);
    int GetFullImage(int obj);
    void SetFullImage(int obj, int v);
    double GetOverscan(int obj);
    void SetOverscan(int obj, double v);
    int GetAttr111(int obj);
    void SetAttr111(int obj, int v);
    double GetCareFilter(int obj);
    void SetCareFilter(int obj, double v);
    int GetAttr113(int obj);
    void SetAttr113(int obj, int v);
    int GetAttr114(int obj);
    void SetAttr114To2(int obj);
    int GetAttr271(int obj);
    void SetAttr271(int obj, int v);
    int GetLiveFlag(int obj);
    void ClearLiveFlag(int obj);
    void ApplyToChildRests(int obj, const Xform34& d);
    void ApplyToLinkedMeshes(int obj, const Xform34& d);
    void ScaleObject(int obj, double s, bool withRest);
    // ScaleObject with the rest, the linked meshes, then every descendant.
    void ScaleObjectTree(int obj, double s);
    void InitExtraAttrs(int obj, int groups);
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
    int GetSubsetVertexCount(int obj);
    int GetSubsetWeightCount(int obj);
    int GetSubsetFaceCount(int obj);
    int GetList137Count(int obj);
    int GetSubsetVertex(int obj, int i);
    void SetSubsetVertex(int obj, int i, int v);
    float GetSubsetWeight(int obj, int i);
    void SetSubsetWeight(int obj, int i, float w);
    int GetSubsetFace(int obj, int i);
    void SetSubsetFace(int obj, int i, int v);
    int GetList137Item(int obj, int i);
    void SetList137Item(int obj, int i, int v);
    void DeleteList137Item(int obj, int i);
    int FindSubsetVertex(int obj, int vertex);
    void ClearSubsetVertices(int obj);
    void ClearSubsetFaces(int obj);
    void GetWeightMapInfo(int obj, StrBuf& path, StrBuf& stamp);
    void SetWeightMapFile(int obj, const char* path);
    int GetAttr96(int obj);
    void SetAttr96(int obj, int v);
    float GetFrameValue(int obj, int frame);
    void SetFrameValue(int obj, int frame, float v);
    void UpdateFrameValueRms(int obj);
    Vec3 SubsetCentroid(int obj, int frame);

private:
    // The object's shot's start, end and length; 0, -1, 0 without a shot row.
    int ShotStart(int obj);
    int ShotEnd(int obj);
    int ShotLength(int obj);
    bool Frozen(int obj);
    // The next row up the hierarchy (attribute 65), -1 for none.
    int HierParentRow(int obj);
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
void PathComponentCurve(int k, const int* flags, const double* frames, const double* values, int keyCount,
                        double* out, int n);

// Whether two path entries differ in status, flags or any of the six values (exactly).
bool PathEntryDiffers(const HexKey& a, const HexKey& b);
// The pose of an entry's position and angles for a camera or a moving object, and back.
Xform34 PathEntryToXform(const HexKey& e, bool camera);
void XformToPathEntry(const Xform34& x, bool camera, HexKey& e);
