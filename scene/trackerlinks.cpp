// Carrying a tracker selection between lock-linked trackers of an object and its stereo
// partner, and linking selected trackers to same-named trackers of other objects.
#include <cstring>

#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// The -1 preset is what callers see when GetActiveObject writes no index; they compare it with
// object indices.
int ActiveObject(const QuaScene& sc) {
    int obj = -1;
    sc.GetActiveObject(obj);
    return obj;
}

}  // namespace

namespace {

// The lock target of t when t has a lock bit, else -1; a target outside the table is none.
int LinkOf(const QuaScene& sc, int t) {
    const int target = sc.GetLockTarget(t);
    // Both halves are needed: a stored target with no axis bits is no link, and the range test
    // lets callers use the result as an index without testing its upper end again.
    if (sc.GetLockAxes(t) == 0 || target < 0 || target >= sc.Trackers().GetCount()) return -1;
    return target;
}

int ObjectOf(const QuaScene& sc, int t) {
    int o = -1;
    sc.GetObject(o, t);
    return o;
}

int StereoPartner(const QuaScene& sc, int obj) {
    // An index outside the object table has no partner, so a tracker whose object lookup gave -1
    // can be passed straight in.
    if (obj < 0 || obj >= sc.Objects().GetCount()) return -1;
    int p = -1;
    sc.GetStereoPartner(p, obj);
    // An object named as its own partner counts as having none, which keeps callers from pairing
    // an object with itself.
    return p >= 0 && p < sc.Objects().GetCount() && p != obj ? p : -1;
}

}  // namespace

// For the active object this copies the selection. For its stereo partner it follows locks in both
// directions, since either side of a pair may hold the lock. The result is not deduplicated: if
// selected 5 and partner tracker 9 lock to each other, both loops push 9.
void TrackerAccess::GetSelectionForObject(int obj, IntVec& out) const {
    const QuaScene& sc = Self();
    out.Resize(0);
    const int active = ActiveObject(sc);
    const int n = GetSelectedCount();
    if (obj == active) {
        for (int i = 0; i < n; ++i) out.Push(selected[i]);
        return;
    }
    // out was emptied above, so an object that is not paired with the active one yields an empty
    // list.
    if (StereoPartner(sc, obj) != active) return;
    for (int i = 0; i < n; ++i) {
        const int target = LinkOf(sc, selected[i]);
        if (target >= 0 && ObjectOf(sc, target) == obj) out.Push(target);
    }
    // The opposite direction: trackers of obj whose own lock points at a selected tracker.
    const int count = GetCount();
    for (int i = 0; i < GetObjectTrackerCount(obj); ++i) {
        int t = -1;
        GetObjectTracker(t, obj, i);
        if (t < 0 || t >= count) continue;
        const int target = LinkOf(sc, t);
        if (target >= 0 && IsSelected(target) && ObjectOf(sc, target) == active) out.Push(t);
    }
}

// Works in two phases around a change of active object. With apply 0 it saves the selection in
// list; with apply nonzero, once the other object is active, it replaces the saved trackers in the
// selection with their linked counterparts.
void TrackerAccess::MapSelectionFromPartner(IntVec& list, int apply) {
    QuaScene& sc = Self();
    const int active = ActiveObject(sc);
    const int count = GetCount();
    if (!apply) {
        list.Resize(0);
        const int n = GetSelectedCount();
        for (int i = 0; i < n; ++i) list.Push(selected[i]);
        return;
    }
    // Only the first entry is tested for its object, so list must hold trackers of a single
    // object. If that object is still the active one, the selection stays as it is.
    if (list.Count() == 0 || list[0] < 0 || list[0] >= count || ObjectOf(sc, list[0]) == active) return;
    // One byte per tracker makes the reverse lookup below a single index instead of a scan of
    // list.
    DynArray<uint8_t> inList;
    inList.Resize(count);
    inList.ZeroFill();
    for (int i = 0; i < list.Count(); ++i)
        if (list[i] >= 0 && list[i] < count) inList[list[i]] = 1;
    IntVec found;
    for (int i = 0; i < list.Count(); ++i) {
        if (list[i] < 0 || list[i] >= count) continue;
        const int target = LinkOf(sc, list[i]);
        if (target >= 0 && ObjectOf(sc, target) == active) found.Push(target);
    }
    for (int i = 0; i < GetObjectTrackerCount(active); ++i) {
        int t = -1;
        GetObjectTracker(t, active, i);
        if (t < 0 || t >= count) continue;
        const int target = LinkOf(sc, t);
        if (target >= 0 && inList[target]) found.Push(t);
    }
    // found is complete before any selection bit changes, and clearing precedes setting, so a
    // tracker in both lists ends up selected.
    for (int i = 0; i < list.Count(); ++i)
        if (list[i] >= 0 && list[i] < count) SetSelected(list[i], 0);
    for (int i = 0; i < found.Count(); ++i) SetSelected(found[i], 1);
}

// Sets a mark for each tracker outside the active object that is linked to a selected one, in
// either direction. The return value counts links, not marks: if selected 3 and foreign 8 lock to
// each other, marks has one entry set and the result is 2.
int TrackerAccess::MarkPartnerSelection(DynArray<uint8_t>& marks) const {
    const QuaScene& sc = Self();
    const int active = ActiveObject(sc);
    const int count = GetCount();
    marks.Resize(count);
    marks.ZeroFill();
    int made = 0;
    const int n = GetSelectedCount();
    for (int i = 0; i < n; ++i) {
        const int target = LinkOf(sc, selected[i]);
        if (target >= 0 && ObjectOf(sc, target) != active) {
            marks[target] = 1;
            ++made;
        }
    }
    // Runs over the whole tracker table because a lock from any other object counts here, not just
    // one from the stereo partner.
    for (int t = 0; t < count; ++t) {
        if (ObjectOf(sc, t) == active) continue;
        const int target = LinkOf(sc, t);
        if (target >= 0 && IsSelected(target)) {
            marks[t] = 1;
            ++made;
        }
    }
    return made;
}

// The result is both returned and stored in out, with -1 for none. The tracker's own lock wins;
// otherwise the first partner tracker locked to t is taken.
int TrackerAccess::FindStereoPartner(int& out, int t) const {
    const QuaScene& sc = Self();
    out = -1;
    const int partner = StereoPartner(sc, ObjectOf(sc, t));
    if (partner < 0) return -1;
    const int target = LinkOf(sc, t);
    if (target >= 0 && ObjectOf(sc, target) == partner) return out = target;
    const int count = GetCount();
    for (int i = 0; i < GetObjectTrackerCount(partner); ++i) {
        int p = -1;
        GetObjectTracker(p, partner, i);
        if (p >= 0 && p < count && LinkOf(sc, p) == t) return out = p;
    }
    return -1;
}

// Returns how many selected trackers found no namesake and leaves just those selected. When all
// were linked the selection is unchanged and the result is 0.
int TrackerAccess::LockSelectedToNamesakes() {
    QuaScene& sc = Self();
    const int n = GetSelectedCount();
    if (n == 0) return 0;
    const int active = ActiveObject(sc);
    const SolveMode m = sc.GetSolveMode(active);
    const int count = GetCount();
    const int objects = sc.Objects().GetCount();
    // The loop runs over a copy, so it does not depend on the selection staying put while locks
    // are written.
    IntVec sel;
    for (int i = 0; i < n; ++i) sel.Push(selected[i]);
    IntVec lonely;
    for (int i = 0; i < sel.Count(); ++i) {
        const int s = sel[i];
        char name[256];
        GetNameFixed(s, name);
        bool found = false;
        for (int j = 0; j < count && !found; ++j) {
            const int jo = ObjectOf(sc, j);
            const bool known = jo >= 0 && jo < objects;
            // A tracker with no valid object is treated as Automatic and stays a candidate, as
            // neither mode test below can exclude it.
            const SolveMode jm = known ? sc.GetSolveMode(jo) : SolveMode::Automatic;
            if (jo == active || (known && jm == SolveMode::Disabled) ||
                (known && m == SolveMode::Indirectly && jm == SolveMode::Indirectly))
                continue;
            char other[256];
            GetNameFixed(j, other);
            // The first letter is skipped, not checked: "LDoor" matches "RDoor" through "Door".
            // One-letter names are compared whole, since their empty tails would make "L" equal
            // "R".
            const size_t a = std::strlen(name), b = std::strlen(other);
            // Left and right namesakes differ only in their first letter.
            const bool same = a > 1 && b > 1 ? std::strcmp(name + 1, other + 1) == 0 : std::strcmp(name, other) == 0;
            if (!same) continue;
            // The first match in table order ends the search. Target and axis bits go together,
            // because LinkOf ignores a target without bits.
            SetLockTarget(s, j);
            SetLockAxes(s, 7);
            found = true;
        }
        if (!found) lonely.Push(s);
    }
    if (lonely.Count() > 0) {
        DeselectActive();
        for (int i = 0; i < lonely.Count(); ++i) SetSelected(lonely[i], 1);
    }
    return lonely.Count();
}

// Meshes are pushed in tracker order, but trackers without one add nothing, so the two lists do
// not line up by index. If several meshes share a parent tracker, the highest mesh index wins.
void TrackerAccess::MeshesOfParentTrackers(const IntVec& trackers, IntVec& meshes) {
    QuaScene& sc = Self();
    meshes.Resize(0);
    const int meshCount = sc.Count(tables::kMeshes);
    for (int i = 0; i < trackers.Count(); ++i) {
        int found = -1;
        for (int m = 0; m < meshCount; ++m)
            if (sc.targets.Meshes().ParentTracker(sc, m) == trackers[i]) found = m;
        if (found >= 0) meshes.Push(found);
    }
}
