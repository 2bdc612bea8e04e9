// The phase factory and the making of phase nodes.
#include "phases/phasefactory.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "base/strbuf.h"
#include "phases/basephase.h"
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
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/folders.h"

namespace {

// The attributes at which a new node holds empty tables, as inclusive ranges.
constexpr int kEmptyTables[][2] = {
    {phaseattr::kInputs, phaseattr::kInputs},
    {phaseattr::kExtraNode, phaseattr::kExtraNode},
    {phaseattr::kShotResults, phaseattr::kShotResults + 2},
    {42, 47},
    {phaseattr::kObjectResults, phaseattr::kObjectResults + 14},
    {128, 255},
    {phaseattr::kTrackerResults, phaseattr::kTrackerResults + 11},
    {phaseattr::kCnsResults, phaseattr::kCnsResults + 2},
    {125, 127},
};
// Into stores the empty tables by plain index without growing the record. NewPhaseNode makes the
// record kParam0 rows long, so a range reaching past that would write outside it; this stops the
// build instead.
static_assert(
    [] {
        for (const auto& range : kEmptyTables)
            if (range[0] < 0 || range[1] >= phaseattr::kParam0) return false;
        return true;
    }(),
    "the empty tables lie below the parameters");
// Both ends of a range count, so {42, 47} adds 6 and {128, 255} adds 128. The sum sizes the array
// in Into.
constexpr int kEmptyTableCount = [] {
    int n = 0;
    for (const auto& range : kEmptyTables) n += range[1] - range[0] + 1;
    return n;
}();

// A new node's record, filled apart from the scene and put in as one change: the same fields
// as one edit each would make, without a walk and an undo unit for every one.
class NewRecord {
public:
    // rows: one more than the last attribute that will be put.
    explicit NewRecord(int rows) : record(new NodeTab) { record->GrowTo(rows); }
    void Int(int a, int v) {
        const int32_t x = v;
        Put(a, new Datum(DT_INT, &x, 4));
    }
    void Id(int a, int64_t v) { Put(a, new Datum(DT_RUID, &v, 8)); }
    // The length includes the closing zero, so "abc" is stored as 4 bytes. Text must not be null,
    // since strlen reads it.
    void Text(int a, const char* text) { Put(a, new Datum(DT_STR, text, int(std::strlen(text)) + 1)); }
    // Reads 16 bytes, so v must point to two doubles.
    void Point(int a, const double* v) { Put(a, new Datum(DT_PNT, v, 16)); }
    void IdList(int a) {
        const int64_t none = 0;
        Put(a, new ListHdr(DT_RUID, &none, 8));
    }
    // Hands the record, with its empty tables made together, to the scene at row.
    void Into(QuaI& scene, int row) {
        // The tables are made in one call and dealt out in the order of kEmptyTables. Each pointer
        // moves into the record, which owns it from then on.
        NodeTab* made[kEmptyTableCount];
        NodeTab::NewEmptyTables(kEmptyTableCount, made);
        // The record is long enough and holds nothing at these attributes yet.
        NodeTab** next = made;
        for (const auto& range : kEmptyTables)
            for (int a = range[0]; a <= range[1]; ++a) record->row[a] = *next++;
        // Ownership of the record passes to the scene here, leaving this object without one, so
        // nothing can be put in it afterwards and Into can run only once.
        scene.SetNodeAt(record.release(), tables::kPhases, row);
    }

private:
    // Takes ownership of the node before growing the record, so the node is freed if growing
    // throws. A value already at the attribute is deleted before it is replaced.
    void Put(int a, NodeHdr* node) {
        std::unique_ptr<NodeHdr> held(node);
        record->GrowTo(a + 1);
        delete record->row[a];
        record->row[a] = held.release();
    }
    std::unique_ptr<NodeTab> record;
};

// Asks each family of phases in turn; a null answer means the kind is not one of theirs and the
// next is tried. The solve family comes last, so its null is the final answer. A new family has to
// be added before that return.
Phase* NewKind(int kind, QuaI* scene, int row) {
    if (kind < 1 || kind >= PhaseKindLimit()) return nullptr;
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

}  // namespace

std::unique_ptr<Phase> MakeKindPhase(int kind, QuaI* scene, int row) {
    return std::unique_ptr<Phase>(NewKind(kind, scene, row));
}

std::unique_ptr<Phase> PhaseFactory(int kind, QuaI* scene, int row) {
    std::unique_ptr<Phase> p = MakeKindPhase(kind, scene, row);
    // The chain is built on a finished phase, and a kind that no family knows comes back as null
    // without one.
    if (p) BuildInputChain(*p);
    return p;
}

int NewPhaseNode(QuaI& scene, int kind) { return NewPhaseNode(scene, kind, PhaseNodeLook()); }

int NewPhaseNode(QuaI& scene, int kind, const PhaseNodeLook& look, std::unique_ptr<Phase>* made) {
    // The current count is the index just past the last row, so the node is appended.
    const int row = scene.Count(tables::kPhases);
    StrBuf name;
    if (look.name)
        name.AssignC(look.name);
    else
        scene.MakeNumberedName(tables::kPhases, phaseattr::kName, "Phase", name, StrBuf());
    NewRecord r(phaseattr::kParam0);  // the parameters come with InitParams
    r.Int(phaseattr::kKind, kind);
    r.Text(phaseattr::kName, name.CStr());
    // The id is what input connections, the root and the selection refer to, so it has to differ
    // from that of every other node.
    r.Id(phaseattr::kId, UniqueTimeStamp());
    r.Point(phaseattr::kPos, look.pos);
    r.Point(phaseattr::kSize, look.size);
    r.Int(phaseattr::kColor, look.color);
    r.Text(phaseattr::kNote, look.note ? look.note : "");
    // A new node has not been run, so it starts as not up to date.
    r.Int(phaseattr::kUpToDate, 0);
    r.IdList(phaseattr::kStoredTrackers);
    r.IdList(phaseattr::kExtraIds);
    r.Id(phaseattr::kObject, 0);
    r.Into(scene, row);
    // The row has to be in the scene before this call, because the phase is made for that row and
    // InitParams then fills in the parameters the record left out.
    std::unique_ptr<Phase> phase = PhaseFactory(kind, &scene, row);
    if (!phase) {
        // An unknown kind shows up only now, with the row already added, so the row is taken out
        // again. The caller's pointer is left as it was.
        scene.DeleteAt(1, tables::kPhases, row);
        return -1;
    }
    phase->InitParams();
    if (made) *made = std::move(phase);
    return row;
}
