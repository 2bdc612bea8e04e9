#pragma once
// The scene object and the application object. QuaScene is the scene store together with
// the access interfaces that carry the accessor families of each table; QuaI adds the
// application's state (active object and shot, current frame, play range, file name and
// the display settings taken from the preferences). The instance start-up makes one QuaI
// the process-wide current scene.

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "scene/scene.h"
#include "lens/lensparams.h"
#include "scene/objecttypes.h"

class QuaScene;

// The scene object that owns an accessor; the two forms give the same answer.
class ISceneAccessor {
public:
    virtual QuaScene* GetScene() = 0;
    virtual const QuaScene* GetSceneConst() const = 0;

protected:
    ISceneAccessor() = default;
    ISceneAccessor(const ISceneAccessor&) = default;
    ISceneAccessor& operator=(const ISceneAccessor&) = default;
    ~ISceneAccessor() = default;
};

class SceneAccess : public ISceneAccessor {};

class ShotAccess : public ISceneAccessor {
public:
    // Shot-accessor state, owned by the shot accessors.
    uintptr_t shotState[3] = {0, 0, 0};

    // Appends a shot row with every new-shot value; the new index, also into shot.
    int CreateShot(int& shot);
    // Bit 0: blip settings 0, 8, 4, 6, 1, 9, 5, 7; bit 1: settings 10-20.
    void ResetBlipSettings(int s, int flags);
};

class TrackerAccess {
public:
    // Guards the tracking data that workers write.
    std::recursive_mutex trackerLock;
};

// Cameras and moving objects: the rows of table 3. Object indices are row indices; reads of a
// row that a damaged file left short give the creation values' defaults or zeros, and every
// walk up a parent chain stops after as many steps as the table has rows.
class ObjectAccess {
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
    QuaScene& Qs();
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

class MeshAccess {};
class LightAccess {};
class BlipAccess {};
class RotoAccess : public ISceneAccessor {};
class FlexAccess {};
class PhaseAccess {};
class NoteAccess : public ISceneAccessor {};

class AdvCnsAccess {
public:
    // The current (highlighted) constraint, -1 for none.
    int currentCns = -1;
};

class QuaScene : public Scene,
                 public SceneAccess,
                 public ShotAccess,
                 public TrackerAccess,
                 public ObjectAccess,
                 public MeshAccess,
                 public LightAccess,
                 public BlipAccess,
                 public RotoAccess,
                 public FlexAccess,
                 public PhaseAccess,
                 public NoteAccess,
                 public AdvCnsAccess {
public:
    QuaScene() = default;
    QuaScene(const QuaScene&) = delete;
    QuaScene& operator=(const QuaScene&) = delete;

    // The active shot and object; a scene object without application state has none (-1).
    virtual void GetActiveShot(int& shot) const;
    virtual void GetActiveObject(int& object) const;
    // The scene file name, or null.
    virtual const char* GetFileName() const;
    virtual ~QuaScene() = default;

    // Brings the active object's derived state and views in line (nothing to do yet).
    void RefreshActiveObject();
    // Stores the application's current frame.
    void SetCurrentFrame(int frame);
};

// Preference values the application object starts from, with the preference store's
// defaults.
struct QuaIPrefs {
    int manyFloatingWindows = 0;  // 66
    int oglCamView = 0;           // 62
    int oglCam3D = 0;             // 63
    int swRender = 1;
    int shadowena = 1;
    int showtrails = 0;
    int prefetchEna = 1;
    int showSolid = 1048592;
    int trackerAppearance = 4106;  // 77
    int burnCamera = 1;
    int burnPerspective = 1;
    int burnPreview = 1;
    int burnSaveSeq = 1;
    int burnwhat = 3;
    int defaultWAM = 1;
    int srchSolved = 1;
    int keyAllPoints = 1;
    int groupColor = 1;
    int showPath = 1;
    int showseedkeys = 1;
    int objectcolorpath = 0;
    int tbarBkgInit = 0;
    int autogen = 2;
    int autosmooth = 0;
    int showViewportSpacing = 1;
    double manipulatorRotSnap = 10.0;
    double gscreenOverlayAlpha = 0.5;
};

// A named-value entry of the window state.
class WindowStateRef {
public:
    virtual void SetInt(const char* name, int value) = 0;
    virtual void SetDouble(const char* name, double value) = 0;

protected:
    ~WindowStateRef() = default;
};

// Tool settings kept by name, one record for the process.
struct ToolSettings {
    double spnSize = 0.02;
    double spnDensity = -0.7;
    double spnSharp = 0.75;
    double fuzRad = 40.0;
    double fuzStr = 100.0;
    double fuzFlow = 1.0;
    int relaxKernel = 1;
    int airbrushThru = 0;
    int airbrushUpdating = 0;
    int smudgeSoftly = 0;
    int lockRelaxBoundary = 0;
    double softenRange = 10.0;
    int meshAlignFlags = 1;
    int showPlanarRgb = 1;
    int jeoShow = 0;
    int affectAllWsz = 1;
    int gyroAffect = 2;
    int maintainAspect = 1;
    int dpxDoCompress = 1;
    int sgiDoCompress = 1;
    int tgaDoCompress = 1;
    int tifDoCompress = 1;
    int lidarRecenter = -1;
    int lidarAxisMode = -1;
    int lidarColorMode = 1;
};

class QuaI : public QuaScene {
public:
    // owner: an optional shared owner of the application object; empty for the instance.
    explicit QuaI(std::shared_ptr<void> owner = {}, const QuaIPrefs& prefs = QuaIPrefs());
    QuaI(const QuaI&) = delete;
    QuaI& operator=(const QuaI&) = delete;

    QuaScene* GetScene() override { return this; }
    const QuaScene* GetSceneConst() const override { return this; }
    void GetActiveShot(int& shot) const override { shot = activeShot; }
    void GetActiveObject(int& object) const override { object = activeObject; }
    // Null while the name is empty.
    const char* GetFileName() const override;
    ~QuaI() override;

    // Takes over the text of name, which is left empty.
    void SetFileName(StrBuf& name);
    // Writes every tool setting into the entry under its name.
    static void StoreToolSettings(WindowStateRef& entry);
    static ToolSettings toolSettings;
    // Makes attribute a of preparation set `prepRow` (table 10) a keyed channel holding its
    // former double value (0 when it was no double) as key 0. Answers 0 and changes
    // nothing when the attribute already is a list or cannot be written.
    int MakeKeyedPrepValue(int prepRow, int attribute);
    // The undo (51400-51449) and redo (51450-51499) menu commands; other ids do nothing.
    void UndoCommand(int commandId);
    // Whether any bit of the mask is set in the option flags.
    bool TestFlags(int mask) const { return (optionFlags & mask) != 0; }

    std::shared_ptr<void> owner;
    // The main window (none: the log's status texts then go nowhere).
    void* mainWindow = nullptr;
    // Set while the assistant acts; secure preferences refuse changes then.
    int assistantActing = 0;
    StrBuf fileName;
    // Performance-counter readings at construction.
    int64_t timingStart[2] = {0, 0};
    int activeObject = 0;
    int currentFrame = 0;
    int activeShot = 0;
    int playFirst = 0;
    int playLast = 0;
    // Entry i: the number of steps undo or redo menu item i stands for.
    IntVec undoMenuSteps;

    int manyFloatingWindows = 0;
    int startOglCamView = 0;
    int startOgl3D = 0;
    int softwareMeshRender = 0;
    int optionFlags = 0;
    int trackerAppearance = 0;
    int burnTargets = 0;
    int burnContent = 0;
    int wholeAffectsMeshes = 0;
    int searchFromSolved = 0;
    int keyAllSplinePoints[2] = {0, 0};
    int groupByColour = 0;
    int pathDisplay = 0;
    int showSeedKeys = 0;
    int objectColourPaths = 0;
    int timeBarBackground = 0;
    int keyAutogenerate = 0;
    int autoSmooth = 0;
    int viewportSpacing = 0;
    double rotationSnap = 0.0;
    double greenScreenAlpha = 0.0;

    std::recursive_mutex lock;
};

// The process-wide current scene (the application object), or null. The main window's
// undo-branching message is answered by the current scene.
QuaI* GetCurrentScene();
void SetCurrentScene(QuaI* scene);
