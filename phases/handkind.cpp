// The shared steps of the hand-steering kinds.
#include "phases/handkind.h"

#include "phases/phasenodes.h"
#include "platform/uihost.h"
#include "scene/quai.h"

// A phase with a negative nodeIndex has no node row to write to, so nothing is set.
void HandKindPhase::StartInit() {
    if (nodeIndex >= 0) SetInput(*scene, nodeIndex, 0, 0);
}

// Matches exactly: a stored number missing from the list is neither clamped nor rounded. kOutside
// lies well away from the negative choices some kinds list, such as -3, so callers can tell the
// two apart.
int HandKindPhase::Choice(int i, std::initializer_list<int> values, int outside) {
    const int v = GetParamInt(i);
    for (int x : values)
        if (x == v) return v;
    return outside;
}

int HandKindPhase::Target() {
    ObjIndex o;
    return GetTargetObject(o).row;
}

bool HandKindPhase::OnTarget(int tracker) {
    const int target = Target();
    // The target test comes first because a tracker with no object could also give row -1, which
    // would then equal a missing target.
    if (target < 0 || tracker < 0 || tracker >= TrackerCount()) return false;
    ObjIndex o;
    return TrackerObject(o, tracker).row == target;
}

int HandKindPhase::Stored(int k) {
    int t = -1;
    // The set may name a tracker that is gone, so the index is checked against the current count
    // before anyone uses it.
    TrackerSetItem(t, k);
    return t >= 0 && t < TrackerCount() ? t : -1;
}

void HandKindPhase::StoreSceneSelection(const char* undoName) {
    scene->Begin();
    // Clearing inside the Begin/Accept pair makes the clear and the puts undo together.
    TrackerSetClear();
    const int n = scene->Trackers().GetSelectedCount();
    for (int k = 0; k < n; ++k) {
        int t = -1;
        scene->Trackers().GetSelected(t, k);
        if (t >= 0) TrackerSetPut(t, true);
    }
    scene->Accept(undoName);
}

void HandKindPhase::FlashStored() {
    scene->trackerFlashList.Clear();
    for (int k = 0; k < TrackerSetCount(); ++k)
        if (const int t = Stored(k); t >= 0) scene->trackerFlashList.Push(t);
}

void HandKindPhase::ReselectStored(const char* undoName) {
    scene->trackerFlashList.Clear();
    scene->Begin();
    // Deselecting first makes the result a replacement; without it the old selection would be
    // merged with the stored trackers.
    scene->Trackers().DeselectActive();
    for (int k = 0; k < TrackerSetCount(); ++k) {
        const int t = Stored(k);
        if (t < 0) continue;
        scene->trackerFlashList.Push(t);
        scene->Trackers().SetSelected(t, 1);
    }
    scene->Accept(undoName);
}

void HandKindPhase::StoreCurrentFrame(int i) {
    scene->Begin();
    SetParamInt(i, scene->currentFrame);
    scene->Accept("Set frame from current");
}

void HandKindPhase::KeepInputSelection() {
    DeselectAllTrackers();
    Phase& in = In();
    const int n = in.SelectedTrackerCount();
    for (int k = 0; k < n; ++k) {
        int t = -1;
        in.GetSelectedTracker(t, k);
        if (t >= 0) SetTrackerSelected(t, true);
    }
}

void HandKindPhase::Warn(const char* text) {
    if (scene->owner) scene->owner->MessageBox(text, "Quarvelin", MB_OK | MB_ICONEXCLAMATION);
}
