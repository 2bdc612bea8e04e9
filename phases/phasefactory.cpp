// The phase factory and the making of phase nodes.
#include "phases/phasefactory.h"

#include <memory>

#include "base/strbuf.h"
#include "phases/editphases.h"
#include "phases/grabfovphase.h"
#include "phases/lensphases.h"
#include "phases/lockphases.h"
#include "phases/meshdropphases.h"
#include "phases/modephases.h"
#include "phases/multiplexphase.h"
#include "phases/patheditphases.h"
#include "phases/pathlockphases.h"
#include "phases/placementphases.h"
#include "phases/scaleobjphases.h"
#include "phases/scalephases.h"
#include "phases/selectphases.h"
#include "phases/solvephases.h"
#include "phases/splicephases.h"
#include "phases/stereophases.h"
#include "phases/viewshiftphase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/folders.h"

namespace {

void NewNodesAt(QuaI& scene, int row, int first, int last) {
    for (int a = first; a <= last; ++a) scene.NewNodeTab(tables::kPhases, row, a);
}

}  // namespace

Phase* PhaseFactory(int kind, QuaI* scene, int row) {
    if (kind < 1 || kind >= kPhaseKindLimit) return nullptr;
    if (Phase* p = MakeStereoPhase(kind, scene, row)) return p;
    if (Phase* p = MakeSplicePhase(kind, scene, row)) return p;
    if (Phase* p = MakeMultiplexPhase(kind, scene, row)) return p;
    if (Phase* p = MakeGrabFovPhase(kind, scene, row)) return p;
    if (Phase* p = MakeScalePhase(kind, scene, row)) return p;
    if (Phase* p = MakePlacementPhase(kind, scene, row)) return p;
    if (Phase* p = MakePathEditPhase(kind, scene, row)) return p;
    if (Phase* p = MakeSelectPhase(kind, scene, row)) return p;
    if (Phase* p = MakeLockPhase(kind, scene, row)) return p;
    if (Phase* p = MakeEditPhase(kind, scene, row)) return p;
    if (Phase* p = MakeModePhase(kind, scene, row)) return p;
    if (Phase* p = MakeMeshDropPhase(kind, scene, row)) return p;
    if (Phase* p = MakeScaleObjPhase(kind, scene, row)) return p;
    if (Phase* p = MakeViewShiftPhase(kind, scene, row)) return p;
    if (Phase* p = MakeLensPhase(kind, scene, row)) return p;
    if (Phase* p = MakePathLockPhase(kind, scene, row)) return p;
    return MakeSolvePhase(kind, scene, row);
}

int NewPhaseNode(QuaI& scene, int kind) {
    const int row = scene.Count(tables::kPhases);
    scene.NewNodeTab(tables::kPhases, row);
    scene.SetI(kind, tables::kPhases, row, phaseattr::kKind);
    scene.SetS("", tables::kPhases, row, phaseattr::kName);
    StrBuf name;
    scene.MakeNumberedName(tables::kPhases, phaseattr::kName, "Phase", name, StrBuf());
    scene.SetS(name.CStr(), tables::kPhases, row, phaseattr::kName);
    scene.SetL(UniqueTimeStamp(), tables::kPhases, row, phaseattr::kId);
    scene.NewNodeTab(tables::kPhases, row, phaseattr::kInputs);
    const double pos[2] = {0.0, 0.0}, size[2] = {2.0, 1.0};
    scene.SetPnt(pos, tables::kPhases, row, phaseattr::kPos);
    scene.SetPnt(size, tables::kPhases, row, phaseattr::kSize);
    scene.SetI(0x818283, tables::kPhases, row, phaseattr::kColor);
    scene.SetS("", tables::kPhases, row, phaseattr::kNote);
    scene.SetI(0, tables::kPhases, row, phaseattr::kUpToDate);
    const int64_t noId = 0;
    scene.NewListHdr(DT_RUID, &noId, 8, tables::kPhases, row, phaseattr::kStoredTrackers);
    scene.NewListHdr(DT_RUID, &noId, 8, tables::kPhases, row, phaseattr::kExtraIds);
    scene.SetL(0, tables::kPhases, row, phaseattr::kObject);
    scene.NewNodeTab(tables::kPhases, row, phaseattr::kExtraNode);
    NewNodesAt(scene, row, phaseattr::kShotResults, phaseattr::kShotResults + 2);
    NewNodesAt(scene, row, 42, 47);
    NewNodesAt(scene, row, phaseattr::kObjectResults, phaseattr::kObjectResults + 14);
    NewNodesAt(scene, row, 128, 255);
    NewNodesAt(scene, row, phaseattr::kTrackerResults, phaseattr::kTrackerResults + 11);
    NewNodesAt(scene, row, phaseattr::kCnsResults, phaseattr::kCnsResults + 2);
    NewNodesAt(scene, row, 125, 127);
    std::unique_ptr<Phase> phase(PhaseFactory(kind, &scene, row));
    if (!phase) {
        scene.DeleteAt(1, tables::kPhases, row);
        return -1;
    }
    phase->InitNode();
    return row;
}
