// The scene's current thing: made from the selection or from scene-record attributes 2 and 3,
// set from a handle, cleared, counted and listed.
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"

namespace {

// The entity half of a light, flex or curve key: 196607 gives 2. The final cast restores the sign
// of the 16-bit half.
int16_t Upper(int packed) { return int16_t(uint32_t(packed) >> 16); }

bool Below(int index, int count) { return index >= 0 && index < count; }

}  // namespace

// Selections outrank the scene record: exactly one selected tracker wins, then exactly one
// selected mesh. Otherwise attributes 2 and 3 decide, and a key out of range or a kind without a
// case gives null. The caller owns the result.
Thing* QuaScene::MakeCurrentThing(int) {
    ThingServices& hooks = ThingHooks();
    if (TrackerAccess::GetSelectedCount() == 1) {
        int t = -1;
        TrackerAccess::GetSelected(t, 0);
        return new TrackerThing(this, t);
    }
    if (hooks.MeshSelectedCount(*this) == 1) return new MeshThing(this, hooks.MeshGetSelected(*this, 0));

    const int kind = GetI(tables::kSceneRecord, 2), packed = GetI(tables::kSceneRecord, 3);
    switch (kind) {
    case kThingTracker:
    case kThingSeed:
        if (!Below(packed, TrackerAccess::GetCount())) return nullptr;
        if (kind == kThingTracker) return new TrackerThing(this, packed);
        return new SeedThing(this, packed);
    case kThingExtra: return Below(packed, GetHelperCount()) ? new ExtraThing(this, packed) : nullptr;
    case kThingMesh: return Below(packed, hooks.MeshCount(*this)) ? new MeshThing(this, packed) : nullptr;
    case kThingCamera:
    case kThingObject: return Below(packed, ObjectAccess::GetCount()) ? new ObjThing(this, packed) : nullptr;
    // Only the entity half is compared with the count, here and for flexes and curves; packed >= 0
    // already rules out a negative half.
    case kThingLight: return packed >= 0 && Upper(packed) < GetLightCount() ? new LightThing(this, packed) : nullptr;
    case kThingFlex: return packed >= 0 && Upper(packed) < GetFlexCount() ? new FlexThing(this, packed) : nullptr;
    case kThingCurve: return packed >= 0 && Upper(packed) < GetCurveCount() ? new CurveThing(this, packed) : nullptr;
    case kThingCheckline: {
        const ChecklineThing line(this, packed);
        // Object() and Line() can't be negative, so upper bounds suffice. The object is tested
        // first so that GetChecklineCount is asked only about an existing one.
        if (line.Object() >= ObjectAccess::GetCount() || line.Line() >= GetChecklineCount(line.Object()))
            return nullptr;
        // line is a local, so the caller gets a heap copy.
        return line.Clone();
    }
    case kThingSpline: return Below(packed, RotoAccess::GetLayerCount()) ? new SplineThing(this, packed) : nullptr;
    case kThingAdvCns: return Below(packed, hooks.AdvCnsCount(*this)) ? new AdvCnsThing(this, packed) : nullptr;
    default: return nullptr;
    }
}

// Keeps nothing of the handle but its kind and index; the caller still owns it. Old selections go
// first, since MakeCurrentThing would prefer them to the record.
void QuaScene::SetCurrentThing(const Thing* thing) {
    ThingServices& hooks = ThingHooks();
    if (TrackerAccess::GetSelectedCount() > 0) DeselectActive();
    if (hooks.MeshSelectedCount(*this) > 0) hooks.MeshClearSelection(*this);
    if (!thing) {
        ClearCurrentThing();
        return;
    }
    if (GetSelectedLayer() >= 0) SetSelectedLayer(-1);

    int t = -1;
    thing->TrackerIndex(t);
    // A seed reports a tracker index too, so the kind test keeps it out of this path. Only a
    // tracker of the active object is selected; one of another object falls through to the record.
    if (t >= 0 && thing->Kind() == kThingTracker) {
        int obj = -1, active = -1;
        TrackerAccess::GetObject(obj, t);
        GetActiveObject(active);
        if (obj == active) {
            const int n = TrackerAccess::GetCount();
            for (int i = 0; i < n; ++i) {
                const int want = i == t;
                // Writes just the flags that differ, leaving t as the one selected tracker.
                if ((IsSelected(i) != 0) != (want != 0)) SetSelected(i, want);
            }
            return;
        }
    }
    int m = -1;
    thing->MeshIndex(m);
    // A multi-mesh handle reports its first mesh here, so the kind is tested as well.
    if (m >= 0 && thing->Kind() == kThingMesh) {
        hooks.MeshSelect(*this, m);
        return;
    }
    SetI(thing->Kind(), tables::kSceneRecord, 2);
    SetI(thing->Index(), tables::kSceneRecord, 3);
}

void QuaScene::ClearCurrentThing() {
    if (GetI(tables::kSceneRecord, 2) >= 0) {
        SetI(-1, tables::kSceneRecord, 2);
        SetI(-1, tables::kSceneRecord, 3);
    }
}

// Selected meshes and trackers are added up; the record counts only when there are none of either,
// and then for 1 at most.
int QuaScene::CountCurrentThings() {
    const int n = ThingHooks().MeshSelectedCount(*this) + TrackerAccess::GetSelectedCount();
    if (n > 0) return n;
    Thing* current = MakeCurrentThing(0);
    delete current;
    return current ? 1 : 0;
}

// Handles already in the list are freed first, and the caller owns the new ones. With 2 meshes and
// 3 trackers selected the result is 2 when trackersToo is 0, else 5; without meshes the 3 trackers
// are listed whatever trackersToo says.
int QuaScene::GetCurrentThings(ThingList& list, int trackersToo) {
    ThingServices& hooks = ThingHooks();
    if (list.Count()) FreeThingList(list);
    const int m = hooks.MeshSelectedCount(*this);
    if (m > 0) {
        list.Reserve(m);
        for (int i = 0; i < m; ++i) list.Push(new MeshThing(this, hooks.MeshGetSelected(*this, i)));
        if (!trackersToo) return m;
    }
    const int t = TrackerAccess::GetSelectedCount();
    if (t > 0) {
        list.Reserve(list.Count() + t);
        for (int i = 0; i < t; ++i) {
            int tracker = -1;
            TrackerAccess::GetSelected(tracker, i);
            list.Push(new TrackerThing(this, tracker));
        }
    } else if (m == 0) {
        // Selected meshes stand for the current thing: a single one would be listed twice.
        if (Thing* current = MakeCurrentThing(0)) list.Push(current);
    }
    return list.Count();
}
