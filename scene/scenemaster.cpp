// The scene as a whole: a new scene, the current frame, the active object and its shot,
// deletion of cameras, objects and trackers with every index that refers to them, the solve
// reset, and the id and numbered-name lookups.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "settings/cleanupparams.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {

using shotreads::PrefDouble;
using shotreads::PrefInt;

// These objects serve a MasterTargets whose pointer for that kind is null, so the scene code can
// send its notices without testing pointers.
MeshNotices noMeshes;
PhaseNotices noPhases;
ConstraintNotices noConstraints;
ViewNotices noViews;
NewSceneNotices noNewScene;

// Hierarchy child lists come from files and may loop back to a row being deleted.
thread_local int deleteDepth = 0;
// DeleteObject calls itself for children and dependents. A call made when 512 are already open on
// this thread returns 0 and leaves its row in place.
constexpr int kMaxDeleteDepth = 512;

// Tested before an index is read or rewritten, so that an attribute of another type is left alone.
bool IsIntAt(const Scene& sc, int t, int r, int a) { return sc.GetTypeAt(t, r, a) == DT_INT; }

// An index attribute after row `gone` was deleted: equal becomes `onEqual` (when not kept),
// above follows down by one.
void FollowDown(Scene& sc, int t, int r, int a, int gone, bool equalToo) {
    if (!IsIntAt(sc, t, r, a)) return;
    const int v = sc.GetI(t, r, a);
    // With gone = 3, 5 becomes 4 and 2 stays as it is. A value of 3 changes only with equalToo: it
    // becomes 2, the row before. With gone = 0 an equal value becomes -1.
    if (v > gone || (equalToo && v == gone)) sc.SetI(v - 1, t, r, a);
}

// SetActiveObject adds these in pairs around its table edits: one with before = 1 holding the old
// object, one with before = 0 holding the new one. Undo runs backwards and ends at the first, redo
// runs forwards and ends at the second, so in both directions the call comes once the edits
// between them are in place. Each half does nothing in the other direction.
class SetActiveUndo final : public IUndo {
public:
    SetActiveUndo(QuaScene* s, int b, int v) : scene(s), before(b), saved(v) {}
    void Undo() override {
        // The replaying argument of 1 keeps the call from adding undo records of its own.
        if (before == 1) scene->SetActiveObject(saved, 1);
    }
    void Redo() override {
        if (before == 0) scene->SetActiveObject(saved, 1);
    }
    void GetName(StrBuf& name) const override {
        name.Clear();
        name.AppendC("SetActiveUndo");
    }
    int64_t MemSize() const override { return 24; }

private:
    QuaScene* scene;
    int before;
    int saved;
};

}  // namespace

// Each accessor returns the target set by the owner or else a shared fallback, so the result is a
// usable reference in either case. For Roto the fallback is the object from SceneRotoNotices().
MeshNotices& MasterTargets::Meshes() { return meshes ? *meshes : noMeshes; }
RotoNotices& MasterTargets::Roto() { return roto ? *roto : SceneRotoNotices(); }
PhaseNotices& MasterTargets::Phases() { return phases ? *phases : noPhases; }
ConstraintNotices& MasterTargets::Constraints() { return constraints ? *constraints : noConstraints; }
ViewNotices& MasterTargets::Views() { return views ? *views : noViews; }
NewSceneNotices& MasterTargets::NewScene() { return newScene ? *newScene : noNewScene; }

// ---- Lookups

int QuaScene::FindRowById(int64_t id, int table, int attribute) const {
    // Binary search, so the rows must be in ascending order of this attribute. hi and lo are both
    // exclusive bounds: with 5 rows they start at 5 and -1, the first probe is row 2, and a larger
    // id then probes row 3. An empty table skips the loop and gives -1.
    int hi = Count(table), lo = -1;
    while (hi - lo > 1) {
        const int mid = (hi + lo) / 2;
        const int64_t v = GetL(table, mid, attribute);
        if (id < v)
            hi = mid;
        else if (id == v)
            return mid;
        else
            lo = mid;
    }
    return -1;
}

void QuaScene::MakeNumberedName(int table, int attribute, const char* prefix, StrBuf& name,
                                const StrBuf& format) const {
    const size_t pl = std::strlen(prefix);
    int n = 0;
    const int rows = Count(table);
    for (int r = 0; r < rows; ++r) {
        StrBuf s;
        GetString(s, table, r, attribute);
        // Each matching row overwrites n, so the last match in table order sets the number. A name
        // equal to the bare prefix is passed over by the length test, and atoi gives 0 for a tail
        // that does not start with a number. Without a match the new name ends in 1.
        if (size_t(s.Length()) > pl && std::strncmp(s.CStr(), prefix, pl) == 0) n = std::atoi(s.CStr() + pl);
    }
    if (format.Length() > 0) {
        // The caller's format handles only the number, as the prefix is printed by the leading
        // "%s". Prefix "Cam", format "%03d" and n = 4 give "Cam005". Text beyond 511 characters is
        // cut off.
        std::string f = "%s";
        f += format.CStr();
        char buf[512];
        std::snprintf(buf, sizeof buf, f.c_str(), prefix, n + 1);
        name.Clear();
        name.AppendC(buf);
    } else {
        name.Clear();
        name.AppendC(prefix);
        name.AppendInt(n + 1);
    }
}

// ---- Current frame and active object

void QuaScene::SetCurrentFrame(int frame) {
    // The current frame, active object, active shot and play range live in QuaI. A scene that is
    // not a QuaI has nothing to set here.
    auto* app = dynamic_cast<QuaI*>(this);
    if (!app) return;
    const int s = app->activeShot;
    CacheFrameNumberOffset(s);
    // Without a shot row there are no frames to keep the frame within.
    if (s < 0 || s >= Count(tables::kShots)) {
        app->currentFrame = frame;
        return;
    }
    // Clamped to the shot, both ends included: in a shot from 10 to 20, frame 25 becomes 20 and
    // frame 5 becomes 10. The first frame is tested last, so it wins if the two bounds ever cross.
    const int first = shotreads::StartFrame(*this, s), last = shotreads::EndFrame(*this, s);
    app->currentFrame = frame > last ? last : frame;
    if (app->currentFrame < first) app->currentFrame = first;
}

void QuaScene::RefreshActiveObject() {
    auto* app = dynamic_cast<QuaI*>(this);
    if (!app) return;
    // After a load, undo or redo the shot table may no longer match the caches.
    RebuildShotCaches();
    // Attribute 6 of the scene record is the source for the active object, and the QuaI fields are
    // copies taken from it. The shot must be set before the frame checks below, because
    // SetCurrentFrame clamps against activeShot.
    app->activeObject = GetI(tables::kSceneRecord, 6);
    app->activeShot = ObjectAccess::GetShot(app->activeObject);
    CacheFrameNumberOffset(app->activeShot);
    // Without a valid shot row there is no frame range to check against, so only the views and the
    // cache are brought up to date.
    if (app->activeShot < 0 || app->activeShot >= Count(tables::kShots)) {
        targets.Views().RefreshAll(*this);
        SyncCache();
        return;
    }
    const int first = shotreads::StartFrame(*this, app->activeShot);
    const int last = shotreads::EndFrame(*this, app->activeShot);
    if (app->currentFrame < first)
        SetCurrentFrame(first);
    else if (app->currentFrame > last)
        SetCurrentFrame(last);
    // The play range is not clamped end by end: if either end lies outside the shot, both are
    // reset. In a shot from 0 to 99, a range of 50 to 120 becomes 0 to 99.
    if (app->playFirst < first || app->playFirst > last || app->playLast < first || app->playLast > last) {
        app->playFirst = first;
        app->playLast = last;
    }
    targets.Views().RefreshAll(*this);
    SyncCache();
}

void QuaScene::SetActiveObject(int obj, int replaying) {
    // With replaying set, neither the scene record nor the undo list is written. The closing
    // RefreshActiveObject reads attribute 6 again, so during undo and redo the record has the last
    // word on which object is active.
    auto* app = dynamic_cast<QuaI*>(this);
    if (!replaying) AddUndo(new SetActiveUndo(this, 1, GetI(tables::kSceneRecord, 6)));
    const int s = ObjectAccess::GetShot(obj);
    // The old shot has to be read here, before activeShot is overwritten below. It decides whether
    // the layer is saved and whether the selection is cleared.
    const int active = app ? app->activeShot : -1;
    const bool changed = active != s;
    if (replaying || active < 0 || active == s) {
        if (app) app->activeObject = obj;
        if (!replaying) SetI(obj, tables::kSceneRecord, 6);
    } else {
        // The shot being left keeps the id of its current roto layer in attribute 289. The same
        // attribute is read from the new shot further down, so coming back to a shot brings its
        // layer back.
        const int64_t layer = targets.Roto().CurrentLayerIdOfShot(*this, active);
        if (active < Count(tables::kShots)) SetAttr289(active, layer);
        if (app) app->activeObject = obj;
        SetI(obj, tables::kSceneRecord, 6);
    }
    if (app) {
        // The play range is set to the whole shot on each call, even when the new object lies in
        // the same shot as the old one.
        app->activeShot = s;
        app->playFirst = shotreads::StartFrame(*this, s);
        app->playLast = shotreads::EndFrame(*this, s);
    }
    CacheFrameNumberOffset(s);
    if (!replaying && changed) {
        // The selection always lies in the active object's shot.
        targets.Roto().MakeCurrentById(*this, s >= 0 && s < Count(tables::kShots) ? GetAttr289(s) : 0);
        const int n = TrackerAccess::GetCount();
        for (int t = 0; t < n; ++t)
            if (IsSelected(t)) SetI(0, tables::kTrackers, t, 12);
        SelectionChanged();
        ClearSelectionOrder();
    }
    targets.Views().ObjectActivated(*this, obj, s);
    RefreshActiveObject();
    // Added after all the edits, so that a redo reaches it last.
    if (!replaying) AddUndo(new SetActiveUndo(this, 0, GetI(tables::kSceneRecord, 6)));
}

// ---- New scene

int QuaScene::NewScene(int& cam) {
    // Builds the scene in a fixed order: tables, record settings, defaults, first camera, then
    // rooms and presets. The camera's row comes back both in cam and as the result.
    Reset();
    // Undo stays suspended until ResumeUndo near the end. An early return added between the two
    // would leave it suspended.
    SuspendUndo();
    targets.NewScene().ResetPresets(*this);
    if (auto* app = dynamic_cast<QuaI*>(this)) app->activeShot = 0;
    // This clears all tables, so every write to the scene record has to come after it.
    ResetTables();
    SetD(ProgramVersionNumber(), tables::kSceneRecord, 13);
    // ResetTables has just put a fresh id in attribute 71. Copying it to 72 makes the two equal in
    // a new scene.
    const int64_t last = GetL(tables::kSceneRecord, 71);
    SetValue(DT_RUID, &last, 8, tables::kSceneRecord, 72);
    ClearHierarchyCache();
    CleanupParams cleanup;
    cleanup.LoadPrefs();
    cleanup.StoreInScene(*this);
    SetI(1, tables::kSceneRecord, sceneattr::kCleanupStored);
    SetI(PrefInt(284), tables::kSceneRecord, 94);
    SetI(PrefInt(81), tables::kSceneRecord, 95);
    NewNodeTab(tables::kSceneRecord, 97);
    SetI(-1, tables::kSceneRecord, 98);
    SetI(UIColor(84), tables::kSceneRecord, 101);
    SetI(PrefInt(374), tables::kSceneRecord, 102);
    SetI(PrefInt(375), tables::kSceneRecord, 103);
    SetD(PrefDouble(376), tables::kSceneRecord, 104);
    SetI(PrefInt(377), tables::kSceneRecord, 105);
    for (int a : {106, 110, 112, 114}) SetS("", tables::kSceneRecord, a);
    SetI(1, tables::kSceneRecord, 107);
    SetI(PrefInt(492), tables::kSceneRecord, 109);
    SetI(PrefInt(6), tables::kSceneRecord, 111);
    SetI(0, tables::kSceneRecord, 113);
    SetI(1, tables::kSceneRecord, 115);
    SetD(1.0, tables::kSceneRecord, 116);
    // The mesh selection starts as a list without entries whose default element is -1.
    const int32_t noMesh = -1;
    NewListHdr(DT_INT, &noMesh, 4, tables::kSceneRecord, sceneattr::kMeshSelection);
    targets.Meshes().InitTexAlphaRampDefault(*this);
    LoadDisplaySizes(7);
    targets.NewScene().LoadDefaults(*this);
    CreateCamera(cam);
    // Rooms and presets follow CreateCamera, so they work on a scene that already has its camera.
    targets.NewScene().ReloadRooms(*this);
    targets.NewScene().ApplyPresets(*this);
    ResumeUndo();
    SyncCache();
    return cam;
}

// ---- Deletion

int QuaScene::DeleteObject(int& obj) {
    // Returns 0 with nothing changed when the row is out of range, the last camera would go, or
    // the nesting is too deep. Otherwise dependents go first, then meshes and trackers, then the
    // row itself, and last the remaining indices are renumbered. obj is the caller's variable and
    // is looked up again by uid on the way, because nested deletions move rows.
    const int rows = Count(tables::kObjects);
    if (obj < 0 || obj >= rows) return 0;
    // Refuse before anything goes: the scene keeps at least one camera.
    bool otherCamera = false;
    for (int o = 0; o < rows && !otherCamera; ++o) otherCamera = o != obj && IsCamera(o);
    if (rows <= 1 || (IsCamera(obj) && !otherCamera)) {
        GetUIHost().MessageBox("The last camera can not be deleted", ProductName(), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    if (deleteDepth >= kMaxDeleteDepth) return 0;
    ++deleteDepth;

    // Unlinked from the parent before the descent, so the parent's child list no longer names a
    // row that is about to go.
    const int hp = GetHierParent(obj);
    if (hp >= 0) RemoveHierChild(hp, obj);
    SetHierParentId(obj, 0);
    const int64_t u = ObjectAccess::GetUid(obj);

    // The children are noted by uid before any is deleted. Each nested call takes its object out
    // of this very child list and shifts the object rows, so walking the live list would skip
    // entries.
    DynArray<int64_t> ids;
    for (int i = 0; i < GetHierChildCount(obj); ++i) {
        const int c = GetHierChild(obj, i);
        if (c >= 0 && c != obj) ids.Push(ObjectAccess::GetUid(c));
    }
    for (int i = 0; i < ids.Count(); ++i) {
        int c = -1;
        ObjectAccess::FindByUid(c, ids[i]);
        // A child may already have gone along with an earlier one, and a looped list may lead back
        // to this object. Both cases are passed over.
        if (c >= 0 && ObjectAccess::GetUid(c) != u) DeleteObject(c);
    }
    ObjectAccess::FindByUid(obj, u);
    if (obj >= 0) {
        ids.Resize(0);
        // The second group is the objects whose attribute 1 holds this row. They are gathered only
        // now, with obj freshly looked up, since the deletions above may have moved it.
        for (int o = 0; o < Count(tables::kObjects); ++o)
            if (o != obj && IsIntAt(*this, tables::kObjects, o, 1) && GetI(tables::kObjects, o, 1) == obj)
                ids.Push(ObjectAccess::GetUid(o));
        for (int i = 0; i < ids.Count(); ++i) {
            int c = -1;
            ObjectAccess::FindByUid(c, ids[i]);
            if (c >= 0) DeleteObject(c);
        }
        ObjectAccess::FindByUid(obj, u);
    }
    // Links that loop can let a nested call delete this row first. That counts as success, but the
    // depth still has to be given back.
    if (obj < 0) {
        --deleteDepth;
        return 1;
    }
    // Runs from the end, so a deletion shifts only rows already visited. It must come before the
    // object's row goes, while attribute 1 still matches obj.
    for (int m = Count(tables::kMeshes) - 1; m >= 0; --m)
        if (IsIntAt(*this, tables::kMeshes, m, 1) && GetI(tables::kMeshes, m, 1) == obj)
            targets.Meshes().DeleteMesh(*this, m);
    // Copied because DeleteTrackers rebuilds the object lists while it works.
    IntVec list;
    for (int i = 0; i < Count(tables::kObjects, obj, 8); ++i) list.Push(GetI(tables::kObjects, obj, 8, i));
    if (list.Count() > 0) DeleteTrackers(&list);

    // Only a camera takes its shot with it; any other object leaves the shot in place. The shot is
    // read after the nested deletions, which may have renumbered shots, and before the row it is
    // read from disappears.
    const int h = IsCamera(obj) ? ObjectAccess::GetShot(obj) : -1;
    targets.Constraints().ObjectDeleted(*this, u, obj);
    targets.Phases().ObjectDeleted(*this, u, obj);
    DeleteAt(1, tables::kObjects, obj);
    // From here on obj is only the old row number, and a different object may already stand there.
    // With obj = 2, a partner of 2 becomes -1 and a partner of 5 becomes 4.
    for (int o = 0; o < Count(tables::kObjects); ++o) {
        FollowDown(*this, tables::kObjects, o, 1, obj, true);
        if (IsIntAt(*this, tables::kObjects, o, objectattr::kPartner)) {
            const int v = GetI(tables::kObjects, o, objectattr::kPartner);
            if (v == obj)
                SetI(-1, tables::kObjects, o, objectattr::kPartner);
            else if (v > obj)
                SetI(v - 1, tables::kObjects, o, objectattr::kPartner);
        }
    }
    for (int t = 0; t < Count(tables::kTrackers); ++t) FollowDown(*this, tables::kTrackers, t, 13, obj, true);
    targets.Roto().ObjectDeleted(*this, obj);
    for (int f = 0; f < Count(tables::kFlexes); ++f) {
        if (!IsIntAt(*this, tables::kFlexes, f, 2)) continue;
        const int v = GetI(tables::kFlexes, f, 2);
        if (v == obj)
            SetI(-1, tables::kFlexes, f, 2);
        else if (v > obj)
            SetI(v - 1, tables::kFlexes, f, 2);
    }
    // Curves belonging to the object are deleted rather than detached, hence the backward loop.
    // The others are renumbered in the same pass.
    for (int c = Count(tables::kCurves) - 1; c >= 0; --c) {
        if (!IsIntAt(*this, tables::kCurves, c, 1)) continue;
        const int v = GetI(tables::kCurves, c, 1);
        if (v == obj)
            DeleteAt(1, tables::kCurves, c);
        else if (v > obj)
            SetI(v - 1, tables::kCurves, c, 1);
    }
    for (int m = 0; m < Count(tables::kMeshes); ++m) {
        FollowDown(*this, tables::kMeshes, m, 1, obj, true);
        if (!IsIntAt(*this, tables::kMeshes, m, 21)) continue;
        const int v = GetI(tables::kMeshes, m, 21);
        // Attributes 21 and 22 are cleared together. When the object has merely moved down a row,
        // 22 keeps its value.
        if (v == obj) {
            SetI(-1, tables::kMeshes, m, 21);
            SetI(-1, tables::kMeshes, m, 22);
        } else if (v > obj) {
            SetI(v - 1, tables::kMeshes, m, 21);
        }
    }
    targets.Views().ObjectDeleted(*this, obj);

    const int shots = Count(tables::kShots);
    if (h >= 0 && h < shots) {
        // Bracketed like a new shot, so the caches follow the table on undo and redo too.
        AddReloadShotsUndo(0);
        targets.Roto().DeleteShotLayers(*this, h);
        // Blip rows run parallel to shot rows, so row h has to leave both tables or later shots
        // would read the blips of a neighbour.
        DeleteAt(1, tables::kBlips, h);
        targets.Phases().ShotDeleted(*this, h);
        DeleteAt(1, tables::kShots, h);
        for (int o = 0; o < Count(tables::kObjects); ++o) FollowDown(*this, tables::kObjects, o, 2, h, true);
        targets.Roto().ShotDeleted(*this, h);
        for (int p = Count(tables::kPrepSets) - 1; p >= 0; --p) {
            const int v = GetI(tables::kPrepSets, p, 0);
            // shots is the count from before the deletion. With 3 shots and h = 1, a prep set of
            // shot 2 moves to 1, one of shot 0 stays, and those of shot 1 or of a number outside 0
            // to 2 are deleted.
            if (v == h || v < 0 || v >= shots)
                DeleteAt(1, tables::kPrepSets, p);
            else if (v > h)
                SetI(v - 1, tables::kPrepSets, p, 0);
        }
        for (int m = 0; m < Count(tables::kMeshes); ++m) {
            if (!IsIntAt(*this, tables::kMeshes, m, 40)) continue;
            const int v = GetI(tables::kMeshes, m, 40);
            // A mesh tied to the deleted shot stays in the table but loses the tie, and its
            // attribute 29 goes back to 0.
            if (v == h) {
                SetI(0, tables::kMeshes, m, 29);
                SetI(-1, tables::kMeshes, m, 40);
            } else if (v > h) {
                SetI(v - 1, tables::kMeshes, m, 40);
            }
        }
        targets.Meshes().ShotDeleted(*this, h);
        targets.Views().ShotDeleted(*this, h);
        AddReloadShotsUndo(1);
        // Rebuilt only now, when the tables and all the shot indices agree again.
        RebuildShotCaches();
    }
    ClearKeySelection();
    --deleteDepth;
    return 1;
}

int QuaScene::DeleteObjects(const IntVec& rows) {
    // The active object and its camera are remembered by uid, because their rows may move or
    // vanish below.
    int active = -1;
    GetActiveObject(active);
    const int64_t a = active >= 0 && active < Count(tables::kObjects) ? ObjectAccess::GetUid(active) : 0;
    int cam = active;
    if (active >= 0) GetCamera(cam);
    const int64_t b = cam >= 0 && cam < Count(tables::kObjects) ? ObjectAccess::GetUid(cam) : 0;
    // Object 0 is made active and the current item cleared before anything goes, so neither refers
    // to a row while it is being deleted.
    SetActiveObject(0, 0);
    SetI(-1, tables::kSceneRecord, 2);
    SetI(-1, tables::kSceneRecord, 3);
    // Later rows first, so the listed indices stay valid.
    for (int i = rows.Count() - 1; i >= 0; --i) {
        // A copy, because DeleteObject may change its argument and the list is const. The range
        // test is repeated for each entry, since one deletion can take several rows with it.
        int o = rows[i];
        if (o >= 0 && o < Count(tables::kObjects)) DeleteObject(o);
    }
    ClearKeySelection();
    int row = -1;
    ObjectAccess::FindByUid(row, a);
    // If the active object is gone its camera takes over. If that is gone too, object 0 stays
    // active.
    if (row < 0) ObjectAccess::FindByUid(row, b);
    if (row >= 0) SetActiveObject(row, 0);
    return 1;
}

int QuaScene::DeleteObjectAt(int obj) {
    // Goes through DeleteObjects so that the active object is saved and restored here as well.
    IntVec one;
    one.Push(obj);
    return DeleteObjects(one);
}

void QuaScene::DeleteTrackers(const IntVec* list) {
    // A null list means the selected trackers. Both branches delete from the last row to the first
    // and fill map, which gives each old row its new number or -1.
    const int n = TrackerAccess::GetCount();
    IntVec map;
    map.Resize(n);
    IntVec gone;
    if (list) {
        DynArray<uint8_t> del;
        del.Resize(n);
        del.ZeroFill();
        // Indices from a file may lie outside the table or repeat: those are skipped.
        for (int i = 0; i < list->Count(); ++i) {
            const int k = (*list)[i];
            if (k >= 0 && k < n) del[k] = 1;
        }
        int next = 0;
        // With 5 trackers and rows 1 and 3 deleted, map becomes 0, -1, 1, -1, 2.
        for (int i = 0; i < n; ++i) map[i] = del[i] ? -1 : next++;
        for (int i = n - 1; i >= 0; --i) {
            if (map[i] >= 0) continue;
            // The notices go out before DeleteAt, while the uid can still be read from row i.
            targets.Constraints().TrackerDeleted(*this, TrackerAccess::GetUid(i));
            targets.Phases().TrackerDeleted(*this, i);
            DeleteAt(1, tables::kTrackers, i);
            gone.Push(i);
        }
    } else {
        DynArray<uint8_t> del;
        del.Resize(n);
        del.ZeroFill();
        for (int i = n - 1; i >= 0; --i) {
            if (!IsSelected(i)) continue;
            // Noted here because the selection can no longer be asked once the row is gone, and
            // the map is built after the loop.
            del[i] = 1;
            targets.Constraints().TrackerDeleted(*this, TrackerAccess::GetUid(i));
            targets.Phases().TrackerDeleted(*this, i);
            DeleteAt(1, tables::kTrackers, i);
            gone.Push(i);
        }
        int next = 0;
        for (int i = 0; i < n; ++i) map[i] = del[i] ? -1 : next++;
    }
    lastTrackerMap = map;
    // Applied once, after all the deletions, because the map is indexed by the old row numbers. A
    // second pass would renumber values that are already new.
    RemapTrackerReferences(map);
    RebuildObjectLists();
    ClearKeySelection();
    SyncCache();
    int frame = 0;
    if (auto* app = dynamic_cast<QuaI*>(this)) frame = app->currentFrame;
    IntVec deleted;
    // gone was filled from the last row down, so it is reversed here: 3, 1 becomes 1, 3. These are
    // row numbers from before the deletion.
    for (int i = gone.Count() - 1; i >= 0; --i) deleted.Push(gone[i]);
    targets.Meshes().DetachFromTrackers(*this, deleted.Count() ? &deleted[0] : nullptr, deleted.Count(), frame);
}

void QuaScene::DeleteAutoTrackers(int shot) {
    // Collects the trackers that have a chain link and whose object lies in this shot. They are
    // deleted in one call afterwards, as deleting during the scan would shift the rows still to be
    // read.
    IntVec list;
    const int n = TrackerAccess::GetCount();
    for (int t = 0; t < n; ++t) {
        int obj = -1;
        GetObject(obj, t);
        if (HasChainLink(t) && ObjectAccess::GetShot(obj) == shot) list.Push(t);
    }
    DeleteTrackers(&list);
}

void QuaScene::RemapTrackerReferences(const IntVec& map) {
    const int n = map.Count();
    // An index outside the map counts as deleted and gives -1.
    auto remap = [&](int v) { return v >= 0 && v < n ? map[v] : -1; };
    const int kind = GetI(tables::kSceneRecord, 2);
    // For kinds 1 and 2 the index in attribute 3 is a tracker row. Other kinds are left alone, and
    // if the tracker is gone both kind and index become -1.
    if (kind == 1 || kind == 2) {
        const int v = remap(GetI(tables::kSceneRecord, 3));
        SetI(v, tables::kSceneRecord, 3);
        if (v == -1) SetI(-1, tables::kSceneRecord, 2);
    }
    const int trackers = TrackerAccess::GetCount();
    for (int t = 0; t < trackers; ++t) {
        // t already counts in the new rows while the stored target is still an old row number.
        // With the map 0, -1, 1, a target of 2 becomes 1. A lost target becomes -1 and also sets
        // attribute 19 to 0.
        const int target = GetLockTarget(t);
        if (target < 0) continue;
        const int v = remap(target);
        if (v != target) SetLockTarget(t, v);
        if (v < 0) SetI(0, tables::kTrackers, t, 19);
    }
    // The lists in attributes 3 and 4 hold tracker rows. A deleted tracker leaves -1 in its place,
    // so the lists keep their length and order.
    for (int l = 0; l < Count(tables::kLights); ++l)
        for (int a : {3, 4})
            for (int j = 0; j < Count(tables::kLights, l, a); ++j) {
                const int v = GetI(tables::kLights, l, a, j);
                if (v >= 0 && remap(v) != v) SetI(remap(v), tables::kLights, l, a, j);
            }
    targets.Meshes().RemapTrackers(*this, n ? &map[0] : nullptr, n);
}

// ---- Solve reset

void QuaScene::ResetSolve(int mode) {
    // Mode 0 asks about each object in a Refine mode and also resets the lens terms. Mode 2 keeps
    // attribute 76 and clears paths only over the shot's frames. Any other value deletes whole
    // paths without asking.
    if (mode != 2) SetS("", tables::kSceneRecord, 76);
    const int rows = Count(tables::kObjects);
    // Remembers each No from the dialog, so the tracker loop below leaves the trackers of those
    // objects alone too.
    DynArray<uint8_t> skipped;
    skipped.Resize(rows);
    skipped.ZeroFill();
    for (int i = 0; i < rows; ++i) {
        const SolveMode sm = GetSolveMode(i);
        if (sm == SolveMode::Disabled || sm == SolveMode::IndividualMocap) continue;
        if (mode == 0 && (sm == SolveMode::Refine || sm == SolveMode::RefineTripod)) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "Cameras/Objects in Refine mode are not reset. Click YES to restore %s mode and reset, or NO "
                          "to not reset this camera or object.",
                          sm == SolveMode::Refine ? "Automatic" : "Tripod");
            if (GetUIHost().MessageBox(text, ProductName(), MB_YESNO | MB_ICONINFORMATION) != IDYES) {
                skipped[i] = 1;
                continue;
            }
            // Yes takes the object out of its Refine mode for good: Refine becomes Automatic and
            // RefineTripod becomes Tripod.
            SetSolveMode(i, sm == SolveMode::Refine ? SolveMode::Automatic : SolveMode::Tripod);
        }
        if (HasPath(i, 0)) {
            if (mode == 2) {
                const int s = ObjectAccess::GetShot(i);
                ClearSolvedPathRange(i, shotreads::StartFrame(*this, s), shotreads::EndFrame(*this, s));
            } else {
                DeleteSolvedPath(i);
            }
        }
        int c = i;
        GetCamera(c);
        if (c >= 0 && c < rows) {
            // A camera that is Disabled or IndividualMocap keeps its solved field of view, unless
            // its lens mode is 0.
            const SolveMode cm = GetSolveMode(c);
            if ((cm != SolveMode::Disabled && cm != SolveMode::IndividualMocap) || GetLensMode(c) == 0)
                DeleteSolvedFov(c);
        }
        SetD(0.0, tables::kObjects, i, 18);
        if (IsCamera(i) && sm != SolveMode::Disabled && sm != SolveMode::IndividualMocap) {
            if (mode == 0) {
                ResetLensTerms(i, GetI(tables::kObjects, i, objectattr::kLensFlags));
                ResetLensCoefficients(i, 3);
            } else {
                ResetLensCoefficients(i, 2);
            }
        }
    }
    const int n = TrackerAccess::GetCount();
    for (int t = 0; t < n; ++t) {
        int obj = -1;
        GetObject(obj, t);
        if (obj < 0 || obj >= rows) continue;
        // Read again because a Yes in the loop above may have changed the mode. The range test
        // before it also protects the index into skipped.
        const SolveMode sm = GetSolveMode(obj);
        if (sm == SolveMode::Disabled || (mode == 0 && (sm == SolveMode::Refine || sm == SolveMode::RefineTripod)) ||
            skipped[obj])
            continue;
        SetSolution(t, Vec3{0.0, 0.0, 0.0}, 0);
        SetError(t, 0.0);
        ClearIndiv(t);
    }
    targets.Constraints().ClearSolved(*this);
}

// ---- Motion over a shot

bool QuaScene::IsFovConstant(int& obj) const {
    // For an object that is not a camera the parent is examined instead, and the caller's obj is
    // changed to it.
    if (obj >= 0 && obj < Count(tables::kObjects) && !IsCamera(obj)) obj = GetParent(obj);
    const int s = ObjectAccess::GetShot(obj);
    const int first = shotreads::StartFrame(*this, s), last = shotreads::EndFrame(*this, s);
    double f0 = 0.0;
    GetFovAtFrame(obj, first, f0);
    for (int f = first + 1; f <= last; ++f) {
        double v = 0.0;
        GetFovAtFrame(obj, f, v);
        // Compared with the first frame, not the previous one, so a slow drift is found once it
        // has added up. A shot of one frame counts as constant.
        if (std::fabs(v - f0) > 1.7453292519943296e-05) return false;
    }
    return true;
}

bool QuaScene::TrackerMoves(int t) const {
    int s = -1;
    TrackerAccess::GetShot(s, t);
    const int first = shotreads::StartFrame(*this, s), last = shotreads::EndFrame(*this, s);
    Vec3 p0;
    GetSolvedWorldPos(t, first, p0);
    for (int f = first + 1; f <= last; ++f) {
        // Starts as a copy of the first position, so a frame for which no position is written
        // counts as unmoved. The comparison is exact, without a tolerance.
        Vec3 p = p0;
        GetSolvedWorldPos(t, f, p);
        if (p.x != p0.x || p.y != p0.y || p.z != p0.z) return true;
    }
    return false;
}

int QuaScene::GetMotionKinds(int obj) const {
    const int s = ObjectAccess::GetShot(obj);
    const int first = shotreads::StartFrame(*this, s), last = shotreads::EndFrame(*this, s);
    Xform34 x0;
    GetXformAt(obj, first, x0, nullptr);
    const Xform34 r0 = x0.RotationOnly();
    // Bit 1 stands for a changed position and bit 2 for a changed rotation, each against the first
    // frame. The loop stops at 3, when nothing more can be found.
    int kinds = 0;
    for (int f = first + 1; f <= last && kinds != 3; ++f) {
        Xform34 x;
        GetXformAt(obj, f, x, nullptr);
        if (x.T[0] != x0.T[0] || x.T[1] != x0.T[1] || x.T[2] != x0.T[2]) kinds |= 1;
        const Xform34 r = x.RotationOnly();
        if (r.NotEqual(r0)) kinds |= 2;
    }
    return kinds;
}

int QuaScene::GetExaminedObject(int& obj) const {
    GetActiveObject(obj);
    // The current item is kept in the scene record as its kind and index.
    const int kind = GetI(tables::kSceneRecord, 2), index = GetI(tables::kSceneRecord, 3);
    // The current item replaces the active object only if preference 364 is on, the kind is 6 or
    // 7, and the index is a valid object row.
    if (PrefInt(364) && (kind == 6 || kind == 7) && index >= 0 && index < Count(tables::kObjects)) obj = index;
    return obj;
}
