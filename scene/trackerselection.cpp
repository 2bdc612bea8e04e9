// Tracker selection (attribute 12, undoable), the cached list of the active object's selected
// trackers, the order of selection, and the tracking engine's per-tracker records.
#include <cstring>
#include <unordered_map>

#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// Marks the cached selection stale on undo and redo, so that it is rebuilt from the restored
// attributes.
class ReloadSelectionUndo final : public IUndo {
public:
    // Keeps a plain pointer that it does not own, so the TrackerAccess must outlive this undo
    // step.
    explicit ReloadSelectionUndo(TrackerAccess* a) : access(a) {}
    // Setting the flag is enough, because the next read of the selection rebuilds it.
    void Undo() override { access->stale = 1; }
    void Redo() override { access->stale = 1; }
    void GetName(StrBuf& name) const override {
        name.Clear();
        name.AppendC("ReloadSelectionUndo");
    }
    int64_t MemSize() const override { return 16; }

private:
    TrackerAccess* access;
};

// Returns -1 if the scene leaves the value unset; RebuildSelection then produces an empty list.
int ActiveObject(const QuaScene& sc) {
    int obj = -1;
    sc.GetActiveObject(obj);
    return obj;
}

}  // namespace

// Discards every record and makes new ones, whereas SyncCache carries existing ones over.
void TrackerAccess::ResetCache() {
    for (int i = 0; i < records.Count(); ++i) TrackerHooks().FreeCacheRec(records[i]);
    records.Resize(0);
    const int n = GetCount();
    for (int i = 0; i < n; ++i) records.Push(TrackerHooks().MakeCacheRec(Self(), i));
    stale = 1;
}

// Makes records[i] belong to row i again while keeping what each tracker has cached. With ids 10,
// 20, 30 and the first row deleted, the records of 20 and 30 move to places 0 and 1, and that of
// 10 is freed.
void TrackerAccess::SyncCache() {
    const int n = GetCount();
    DynArray<TrackerCacheRec*> fresh;
    // Record positions by id, the first record of an id winning.
    std::unordered_map<int64_t, int> byId;
    byId.reserve(size_t(records.Count()));
    for (int k = 0; k < records.Count(); ++k) byId.emplace(records[k]->id, k);
    for (int i = 0; i < n; ++i) {
        const auto it = byId.find(GetUid(i));
        // A record already handed over is null by now, so a second row with the same id gets a
        // record of its own and none is freed twice.
        const int found = it == byId.end() || !records[it->second] ? -1 : it->second;
        if (found >= 0) {
            fresh.Push(records[found]);
            records[found] = nullptr;
        } else {
            fresh.Push(TrackerHooks().MakeCacheRec(Self(), i));
        }
    }
    for (int k = 0; k < records.Count(); ++k)
        if (records[k]) TrackerHooks().FreeCacheRec(records[k]);
    records.Resize(0);
    for (int i = 0; i < fresh.Count(); ++i) records.Push(fresh[i]);
    // Rebuilt at once, because the cached selection holds row numbers that may have shifted.
    RebuildSelection();
}

int TrackerAccess::IsSelected(int t) const { return Self().GetI(tables::kTrackers, t, 12); }

void TrackerAccess::SetSelected(int t, int on) {
    QuaScene& sc = Self();
    sc.SetI(on, tables::kTrackers, t, 12);
    sc.ClearCurrentThing();
    SelectionChanged();
    // The id is added on each selection, even if already listed; the latest entry counts when the
    // order is read. Deselecting leaves its entry behind, which does no harm because readers start
    // from the selected trackers.
    if (on && order.Count() < orderMax) order.Push(GetUid(t));
}

// Touches only the active object's trackers; those of other objects keep their selection
// attribute.
void TrackerAccess::DeselectActive() {
    QuaScene& sc = Self();
    const int obj = ActiveObject(sc);
    const int n = GetCount();
    for (int i = 0; i < GetObjectTrackerCount(obj); ++i) {
        int t = -1;
        GetObjectTracker(t, obj, i);
        if (t >= 0 && t < n && IsSelected(t)) sc.SetI(0, tables::kTrackers, t, 12);
    }
    sc.targets.Meshes().ClearSelection(sc);
    sc.ClearCurrentThing();
    SelectionChanged();
    order.Resize(0);
}

void TrackerAccess::InvertSelectionActive() {
    QuaScene& sc = Self();
    const int obj = ActiveObject(sc);
    const int n = GetCount();
    for (int i = 0; i < GetObjectTrackerCount(obj); ++i) {
        int t = -1;
        GetObjectTracker(t, obj, i);
        if (t >= 0 && t < n) sc.SetI(IsSelected(t) ? 0 : 1, tables::kTrackers, t, 12);
    }
    sc.ClearCurrentThing();
    SelectionChanged();
    // Inverting gives no order of its own, so the newly selected trackers come out in list order.
    order.Resize(0);
}

void TrackerAccess::SelectionChanged() {
    stale = 1;
    Self().AddUndo(new ReloadSelectionUndo(this));
}

void TrackerAccess::ClearSelectionOrder() { order.Resize(0); }

int TrackerAccess::GetSelectedCount() const {
    if (stale) RebuildSelection();
    return selected.Count();
}

// An index outside the selection gives -1, both in t and as the result.
int TrackerAccess::GetSelected(int& t, int i) const {
    if (stale) RebuildSelection();
    t = i >= 0 && i < selected.Count() ? selected[i] : -1;
    return t;
}

// Follows the order of the object's list, not the order of selection. It can be const because it
// only refreshes cached state.
void TrackerAccess::RebuildSelection() const {
    const QuaScene& sc = Self();
    selected.Resize(0);
    const int obj = ActiveObject(sc);
    const int n = GetCount();
    if (obj >= 0 && obj < sc.Count(tables::kObjects)) {
        for (int i = 0; i < GetObjectTrackerCount(obj); ++i) {
            int t = -1;
            GetObjectTracker(t, obj, i);
            // Lists come from files: an index outside the table is skipped.
            if (t >= 0 && t < n && IsSelected(t)) selected.Push(t);
        }
    }
    stale = 0;
}

void TrackerAccess::GetSelectionUidsInOrder(DynArray<int64_t>& out) const {
    // This call also refreshes the cached list, which the loops below read directly. Results are
    // appended to out without clearing it.
    const int n = GetSelectedCount();
    // The order list cannot hold this many, so list order is used for all of them.
    if (n > orderMax) {
        for (int i = 0; i < n; ++i) out.Push(GetUid(selected[i]));
        return;
    }
    DynArray<int64_t> a, b;
    IntVec pos;
    for (int i = 0; i < n; ++i) {
        const int64_t id = GetUid(selected[i]);
        if (id == 0) continue;
        int p = -1;
        // Searching from the end finds the latest selection: with order A, B, A, tracker A has
        // position 2 and B has 1, so B comes out first.
        for (int k = order.Count() - 1; k >= 0; --k)
            if (order[k] == id) {
                p = k;
                break;
            }
        if (p < 0) {
            b.Push(id);
            continue;
        }
        // Insertion sort by position; pos and a must receive their entries at the same place to
        // stay paired.
        int at = 0;
        while (at < pos.Count() && pos[at] <= p) ++at;
        pos.Insert(at, p);
        a.Insert(at, id);
    }
    // Trackers with a recorded position come first, then those without one in list order.
    for (int i = 0; i < a.Count(); ++i) out.Push(a[i]);
    for (int i = 0; i < b.Count(); ++i) out.Push(b[i]);
}
