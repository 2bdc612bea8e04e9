/*
 * Gives the coordinate phases their shared steps: checking and applying a transform to an object,
 * and keeping a set of trackers in the node. StoreSelected fills the set from the scene's
 * selection within one undo step, and StoredNames, FlashStored and SelectStored read it back
 * through Stored, passing over entries whose tracker is gone. Refused transforms go to the solver
 * log, while a refused selection is shown in a message box.
 */
#include "phases/coordphase.h"

#include <cmath>

#include "phases/phasenodes.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "solver/solverlog.h"

bool CoordKindPhase::Refuse(const char* text) {
    SolverLogAppend(*scene, text);
    return false;
}

bool CoordKindPhase::ApplyTransform(const ObjIndex& target, double factor, const Xform34& m) {
    // Checked before anything is changed, so a refused call leaves the object as it was.
    if (!std::isfinite(factor) || !(factor > 0.0)) return Refuse("Scale factor is zero or not finite");
    bool finite = true;
    for (int i = 0; i < 3; ++i) {
        finite = finite && std::isfinite(m.T[i]);
        for (int j = 0; j < 3; ++j) finite = finite && std::isfinite(m.R[i][j]);
    }
    const double det = m.Determinant();
    // The negated comparison treats a determinant of 1e-12 or less as singular; a mirrored
    // transform with a negative determinant passes.
    if (!finite || !std::isfinite(det) || !(std::fabs(det) > 1e-12)) return Refuse("Transform is singular");
    TransformObject(target, -1, factor, m, 6);
    return true;
}

void CoordKindPhase::StoreCurrentFrame(int param) {
    scene->Begin();
    SetParamInt(param, scene->currentFrame);
    scene->Accept("Set frame from current");
}

Vec3 CoordKindPhase::PathPos(const ObjIndex& obj, int frame) {
    HexKey e;
    GetPathAt(obj, frame, e, 2);
    return {e.x, e.y, e.z};
}

int CoordKindPhase::Stored(int k) {
    int t = -1;
    return TrackerSetItem(t, k);
}

void CoordKindPhase::StoreSelected(int want, const char* refusal, const char* undoName,
                                   const std::function<void()>& writeText) {
    const int n = scene->Trackers().GetSelectedCount();
    int first = -1, second = -1;
    if (n > 0) scene->Trackers().GetSelected(first, 0);
    if (n > 1) scene->Trackers().GetSelected(second, 1);
    // A negative want accepts any number of trackers, even none, which then empties the set. A
    // want of 2 also needs two different trackers.
    if ((want >= 0 && n != want) || (want == 2 && first == second)) {
        // Without an owner window the refusal is silent. Begin has not been called yet, so no undo
        // step is left open.
        if (scene->owner) scene->owner->MessageBox(refusal, "Quarvelin", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    scene->Begin();
    TrackerSetClear();
    for (int k = 0; k < n; ++k) {
        int t = -1;
        scene->Trackers().GetSelected(t, k);
        TrackerSetPut(t, true);
    }
    // Runs after the set is filled and before Accept, so the text can be made from the new names
    // and is undone together with the set.
    writeText();
    scene->Accept(undoName);
}

void CoordKindPhase::StoredNames(StrBuf& out, const char* sep, bool reversed) {
    const int n = TrackerSetCount();
    out.AssignC("");
    StrBuf name;
    for (int i = 0; i < n; ++i) {
        // Reversing only changes the reading order: three entries are read as 2, 1, 0. The
        // separator follows the output position, so it never leads the text.
        const int t = Stored(reversed ? n - 1 - i : i);
        if (i > 0) out.AppendC(sep);
        if (t < 0) {
            out.AppendC("[deleted]");
            continue;
        }
        GetTrackerName(t, name);
        out.AppendC(name.CStr());
    }
}

void CoordKindPhase::FlashStored() {
    // The list is rebuilt from empty, so trackers from an earlier flash do not linger.
    scene->trackerFlashList.Clear();
    for (int k = 0; k < TrackerSetCount(); ++k)
        if (const int t = Stored(k); t >= 0) scene->trackerFlashList.Push(t);
}

void CoordKindPhase::SelectStored(const char* undoName) {
    FlashStored();
    scene->Begin();
    // Deselecting first makes the stored set replace the selection, not add to it.
    scene->Trackers().DeselectActive();
    for (int k = 0; k < TrackerSetCount(); ++k)
        if (const int t = Stored(k); t >= 0) scene->Trackers().SetSelected(t, 1);
    scene->Accept(undoName);
}

void CoordKindPhase::StartInit() { SetInput(*scene, nodeIndex, 0, 0); }
