#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/vec3.h"
#include "scene/nodetree/scene.h"
#include "scene/sceneaccessor.h"
#include "scene/trackertypes.h"

// Frames [first, end) whose per-frame position is not measured (status 2 from get) are set to the
// natural cubic splines through the measured ones, which hold the end values beyond them; nothing
// changes without a measured frame.
void FillPerFrameGaps(int first, int end, const std::function<int(int, Vec3&)>& get,
                      const std::function<void(int, const Vec3&)>& set);

class TrackerAccess : public SceneSelf<TrackerAccess> {
public:
    // Guards the tracking data that workers write.
    std::recursive_mutex trackerLock;

    // ---- Records and creation (table 2). Tracker indices are not tested.
    TrackerAccess();
    ~TrackerAccess();
    TrackerAccess(const TrackerAccess&) = delete;
    TrackerAccess& operator=(const TrackerAccess&) = delete;
    TrackerServices* trackerServices = nullptr;
    TrackerServices& TrackerHooks();

    int GetCount() const;
    int* Create(int& index, int object);
    int* SplitTracker(int& index, int t);
    int CloneForSplit(int t) {
        int index = -1;
        SplitTracker(index, t);
        return index;
    }
    void GetName(StrBuf& out, int t) const;
    void GetNameFixed(int t, char* buf256) const;
    void SetName(int t, const char* name);
    bool NameExists(const char* name) const;
    void GetObject(int& obj, int t) const;
    void SetObject(int t, int obj);
    int GetObjectTrackerCount(int obj) const;
    void GetObjectTracker(int& t, int obj, int i) const;
    void GetShot(int& shot, int t) const;
    double GetShotAspect(int t) const;
    void RebuildObjectLists();
    void RebuildLists() { RebuildObjectLists(); }
    int64_t GetUid(int t) const;
    void SetUid(int t, int64_t id);
    int* FindByUid(int& t, int64_t id) const;
    int GetAttr39Or32(int t) const;
    void SetColour(int t, int rgb);
    int GetDisplayColour(int t) const;
    int GetDisplayColor(int t) const { return GetDisplayColour(t); }
    void SetDisplayColor(int t, int rgb) { SetColour(t, rgb); }
    void GetInfoText(int t, int frame, StrBuf& out) const;
    TrackerType GetType(int t) const;
    void SetType(int t, TrackerType type);
    int IsLocked(int t) const;
    int IsLockedFwd(int t) const { return IsLocked(t); }
    void SetLocked(int t, int on);
    // Exchanges attribute a with a + 1 (one undoable step); the tracker module turns its
    // neighbouring per-corner attributes with it.
    void SwapAttributes(int t, int a);
    int GetZwt(int t) const;
    void SetZwt(int t, int on);
    int GetKeyEvery(int t) const;
    void SetKeyEvery(int t, int frames);
    int GetBlendDistance(int t) const;
    void SetBlendDistance(int t, int frames);
    int GetImageChannel(int t) const;
    void SetImageChannel(int t, int channel);
    int GetCliffhanger(int t) const;
    void SetCliffhanger(int t, int on);
    int GetChainLink(int t, int* startFrame) const;
    void SetChainLink(int t, int chain, int startFrame);
    void ClearBlipLink(int t);
    bool HasChainLink(int t) const;
    int GetLockTarget(int t) const;
    void SetLockTarget(int t, int target);
    double GetError(int t) const;
    void SetError(int t, double e);
    double GetLockDistance(int t) const;
    void SetLockDistance(int t, double d);
    int GetAxisCnsFlags(int t) const;
    void SetAxisCnsFlags(int t, int bits);
    // Plain values: 10 and 11 (doubles), the export flag (30), 33 (automatic tracking uses
    // trackers where it is set), the two colours without the display choice (32, 39).
    double GetAttr10(int t) const;
    void SetAttr10(int t, double v);
    double GetAttr11(int t) const;
    void SetAttr11(int t, double v);
    int GetExport(int t) const;
    void SetExport(int t, int on);
    int GetAttr33(int t) const;
    void SetAttr33(int t, int n);
    int GetAttr32(int t) const;
    void SetAttr32(int t, int rgb);
    int GetAttr39(int t) const;
    void SetAttr39(int t, int rgb);

    // ---- Per-frame 2-D state; the setters of the track, keys, lists and direction do
    // nothing while the tracker is locked.
    int GetKeyCount(int t) const;
    int FindKey(int t, int f) const;
    int GetKeyFrame(int t, int k) const;
    int GetKeyFrameAt(int t, int k) const { return GetKeyFrame(t, k); }
    void GetKeyPos(double* xy, int t, int k, int raw) const;
    int GetKeyAtFrame(int t, int f, double* xy, int raw) const;
    void GetKeyPosAtFrame(double* xy, int t, int f, int raw) const;
    void GetKeyBracket(int t, int f, int& prev, int& next) const;
    void KeysAround(int t, int f, int& before, int& after) const { GetKeyBracket(t, f, before, after); }
    void SetKey(int t, int f, const double* xy, int raw);
    void DeleteKey(int t, int k);
    void DeleteKeysInRange(int t, int from, int to);
    bool IsKeyEnabledAtFrame(int t, int f) const;
    bool IsKeyedAtFrame(int t, int f) const { return IsKeyEnabledAtFrame(t, f); }
    int GetStatusAtFrame(int t, int f) const;
    void GetPosAtFrame(double* xy, int t, int f, int raw) const;
    int GetTrackAtFrame(int t, int f, double* xy, double* fom, int raw) const;
    void SetTrackAtFrame(int t, int f, int status, const double* xy, double fom, int raw);
    // Status 0, position (0, 0), figure of merit 0 at the frame, under the tracker lock.
    void ClearTrackAtFrame(int t, int f);
    void ClearHistory(int t);
    bool IsEnabledAtFrame(int t, int f) const;
    void SetEnabledFrom(int t, int f, int on);
    void SetEnabledAtFrameOnly(int t, int f, int on);
    bool HasEnableKeyAt(int t, int f) const;
    int GetEnableKeyCount(int t) const;
    int GetEnableKey(int t, int k, int* on) const;
    int DeleteEnableKeys(int t, int f, int flags);
    // Flat [start, end] pairs of the enabled frames clipped to first..last; answers first.
    int GetEnabledRanges(int t, int first, int last, IntVec& out) const;
    bool IsOffsetOnAtFrame(int t, int f) const;
    void SetOffsetOnFrom(int t, int f, int on);
    int DeleteOffsetOnKeys(int t, int f, int flags);
    bool HasOffsetOnKeys(int t) const;
    bool HasOffsetKeys(int t) const { return HasOffsetOnKeys(t); }
    bool IsInterpolatedAtFrame(int t, int f) const;
    void SetInterpolatedFrom(int t, int f, int on);
    int GetInterpolatedKeyCount(int t) const;
    // The interpolated list is the spline-fill list (attribute 79).
    int HasSplineFill(int t) const { return GetInterpolatedKeyCount(t); }
    bool IsSplineFillAt(int t, int f) const { return IsInterpolatedAtFrame(t, f); }
    int IsBackward(int t) const;
    void SetBackward(int t, int backward);
    void SetDirection(int t, int backward);
    void GetOffsetAtFrame(double* xy, int t, int f) const;
    void SetOffsetKey(int t, int f, const double* xy);
    void GetSizeAtFrame(double* wh, int t, int f) const;
    void SetSizeKey(int t, int f, const double* wh);
    void GetSizeDefault(double* wh, int t) const;
    void SetSizeDefault(int t, const double* wh);
    void GetSearchSizeAtFrame(double* wh, int t, int f) const;
    void SetSearchSize(int t, const double* wh);
    void GetSearchSizeDefault(double* wh, int t) const;
    void SetSearchSizeDefault(int t, const double* wh);
    double GetWeightAtFrame(int t, int f) const;
    void SetWeightKey(int t, int f, double w);
    int DeleteWeightKeys(int t, int f, int flags);
    int GetWeightKeyCount(int t) const;
    void GetRgbAtFrame(double* rgb, int t, int f) const;
    void SetRgbKey(int t, int f, const double* rgb);
    int GetRgbPacked(int t, int f) const;
    void SetRgbPacked(int t, int f, int rgb);
    void Lock(int t, int on);
    void KeyAllTracked(int t);
    void BakeTrack(int t) { KeyAllTracked(t); }
    // Moves the offset into the stored track and keys, then tracks the moved frames again.
    void BakeOffset(int t);
    int FindOffsetKey(int t, int f) const;
    int DeleteOffsetKeys(int t);
    void ClearOffsetKeys(int t) { DeleteOffsetKeys(t); }
    int FindOffsetOnKey(int t, int f) const;
    int DeleteInterpolatedKeys(int t, int f, int flags);
    int FindInterpolatedKey(int t, int f) const;
    int DeleteSizeKeys(int t);
    int FindSizeKey(int t, int f) const;
    bool HasSizeKeys(int t) const;
    int DeleteSearchKeys(int t);
    int FindSearchKey(int t, int f) const;
    bool HasSearchKeys(int t) const;
    int FindWeightKey(int t, int f) const;
    bool HasSeveralAttr29(int t) const;
    void ScaleWeight(int t, double factor);
    double GetCrossHairAtFrame(int t, int c, int f) const;
    void SetCrossHairKey(int t, int c, int f, double v);
    int DeleteCrossHairKeys(int t, int c, int f, int flags);
    bool HasCrossHairKeyAt(int t, int c, int f) const;
    bool HasCrossHairKeys(int t, int c) const;
    int DeleteRgbKeys(int t);
    bool HasRgbKeys(int t) const;
    double GetBoxAspectAtFrame(int t, int f) const;
    double GetSizeScalar(int t, int f) const;
    double GetSizeRadius(int t, int f) const { return GetSizeScalar(t, f); }
    void SetBoxAspect(int t, int f, double a);
    void SetSizeScalar(int t, int f, double s);
    void SetSizeFromScalarAspect(int t, double s, double a);
    void SetSizeDefaultScalarAspect(int t, double s, double a);
    void SetSizeFromDefaults(int t, double size, double aspect) { SetSizeDefaultScalarAspect(t, size, aspect); }

    // ---- Selection and the per-tracker cache (one record per tracker, in tracker order)
    void ResetCache();
    void RebuildTrackerCaches() { ResetCache(); }
    void SyncCache();
    int GetCacheCount() const { return records.Count(); }
    TrackerCacheRec* GetCacheRec(int i) { return records[i]; }
    int IsSelected(int t) const;
    void SetSelected(int t, int on);
    void DeselectActive();
    void InvertSelectionActive();
    void SelectionChanged();
    void ReloadSelection() { SelectionChanged(); }
    void ClearSelectionOrder();
    int GetSelectedCount() const;
    int GetSelected(int& t, int i) const;
    // Refreshes the selection cache only, hence const; the cache belongs to the thread that
    // edits the scene.
    void RebuildSelection() const;
    void GetSelectionUidsInOrder(DynArray<int64_t>& out) const;
    mutable int stale = 1;

    // ---- 3-D positions and seeds, in the coordinates of the tracker's object
    void GetSeedPos(Vec3& out, int t) const;
    void SetSeedPos(int t, const Vec3& p);
    int GetSeed(int t) const;
    void SetSeed(int t, int on);
    int GetLockAxes(int t) const;
    void SetLockAxes(int t, int bits);
    int GetPegged(int t) const;
    void SetPegged(int t, int on);
    void GetSolvedPos(Vec3& out, int t) const;
    void SetSolution(int t, const Vec3& p, int status);
    int GetSolveStatus(int t) const;
    bool IsMocap(int t) const;
    int GetFar(int t) const;
    void SetFar(int t, int on);
    int GetSolvedFar(int t) const;
    void SetSolvedFar(int t, int on);
    bool IsFar(int t) const;
    void GetLockCoords(Vec3& out, int t) const;
    void GetSeedDisplayPos(Vec3& out, int t) const { GetLockCoords(out, t); }
    int GetSeedWorldPos(int t, int frame, Vec3& out) const;
    void SetSeedWorldPos(int t, int frame, const Vec3& world);
    bool GetSolvedWorldPos(int t, int frame, Vec3& out) const;
    bool GetSolvedPosAny(int t, int frame, Vec3& out, int& perFrame) const;
    int GetIndivCount(int t) const;
    int GetMocapPos(int t, int frame, Vec3* out) const;
    void SetMocapPos(int t, int frame, const Vec3& p, int status);
    void ClearIndiv(int t);
    // Measured per-frame positions stay; every other frame of the shot is splined from them.
    void FillMocapGaps(int t);
    // Scales the selected trackers' seeds about the camera at the frame, or (alongRays, or
    // for a seed not set before) puts them on their rays at their distance from the camera.
    void PlaceSelectedSeeds(int frame, double factor, int alongRays);
    // Drops the selected trackers' seeds onto the nearest visible mesh along their rays.
    void SeedSelectedOnMeshes(int obj, int frame);

    // ---- Selection across lock-linked trackers of two objects (a lock link counts only
    // with a lock bit set)
    void GetSelectionForObject(int obj, IntVec& out) const;
    void MapSelectionFromPartner(IntVec& list, int apply);
    int MarkPartnerSelection(DynArray<uint8_t>& marks) const;
    int FindStereoPartner(int& out, int t) const;
    // Answers how many selected trackers found no namesake.
    int LockSelectedToNamesakes();
    // The meshes hung from the listed trackers, in the list's order; for a tracker with
    // several meshes, the last one.
    void MeshesOfParentTrackers(const IntVec& trackers, IntVec& meshes);

    // ---- What moving a tracker reads, for many trackers in a row: the answers of
    // GetSolveStatus, GetZwt, GetIndivCount, GetSeed, GetLockAxes, GetSolvedPos and
    // GetSolvedFar, read with one walk to the tracker's record.
    struct MoveFields {
        int solveStatus = 0, zwt = 0, indivCount = 0, seed = 0, lockAxes = 0, solvedFar = 0;
        Vec3 solvedPos;
    };
    void GetMoveFields(int t, MoveFields& out) const;
    // Fetches ahead what GetMoveFields, or GetLockTarget, will read of t, one tree level per
    // stage 0-3 (see Scene::PrefetchFields). Only a hint.
    void PrefetchMoveFields(int t, int stage) const;
    void PrefetchLockTarget(int t, int stage) const;

private:
    int Locked(int t) const;
    bool ListOn(int t, int a, int f) const;
    void ListSetFrom(int t, int a, int f, int on);

    DynArray<TrackerCacheRec*> records;
    mutable IntVec selected;
    DynArray<int64_t> order;
    int orderMax = 16;
};
