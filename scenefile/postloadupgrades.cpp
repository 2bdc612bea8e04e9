/*
 * Brings a loaded scene up to the current layout, largely by running tables of small steps against
 * records. UpgradeLoadedScene builds one Context and hands it to the upgrader of each record kind,
 * adding up the changes they report. RunSteps decides from a record's attribute count which steps
 * apply, and RunOne carries out the plain ones by writing a default value or an empty container at
 * the step's attribute. Work that belongs to other subsystems goes through the four seam
 * accessors, which fall back to default objects.
 */
#include "scenefile/postloadupgrades.h"

#include <cmath>

#include "base/strbuf.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"
#include "scenefile/upgradesteps.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {

template <class Seam>
Seam& OwnOrDefault(Seam* own) {
    // One default object per seam type, shared by all callers that have no contributor of their
    // own and living until the program ends.
    static Seam defaults;
    return own ? *own : defaults;
}

}  // namespace

MeshUpgrade& MeshUpgradeOf(QuaI& app) { return OwnOrDefault(app.seams.meshUpgrade); }
PhaseUpgrade& PhaseUpgradeOf(QuaI& app) { return OwnOrDefault(app.seams.phaseUpgrade); }
PlanarUpgrade& PlanarUpgradeOf(QuaI& app) { return OwnOrDefault(app.seams.planarUpgrade); }
RoomUpgrade& RoomUpgradeOf(QuaI& app) { return OwnOrDefault(app.seams.roomUpgrade); }

// Rounding matters: 2026.12 - 2000 times 100 may land just under 2612, and plain truncation would
// then give 2611.
int SceneVersionCode(double version) { return int(std::lround((version - 2000.0) * 100.0)); }

double StoredSceneVersion(const Scene& scene) {
    return scene.Count(tables::kSceneRecord) < 14 ? 2004.0 : scene.GetD(tables::kSceneRecord, 13);
}

namespace upgrade {

// A negative row means that the table itself is the record, as opposed to one row of it.
int AttrCount(const QuaScene& scene, const Record& rec) {
    return rec.row < 0 ? scene.Count(rec.table) : scene.Count(rec.table, rec.row);
}

namespace {

void RunOne(Context& ctx, const Record& rec, const Step& s) {
    QuaScene& sc = ctx.scene;
    int p[3];
    rec.Path(s.attr, p);
    switch (s.op) {
    case Op::Int: sc.SetI(int(s.v[0]), p[0], p[1], p[2]); break;
    case Op::Dbl: sc.SetD(s.v[0], p[0], p[1], p[2]); break;
    case Op::Id64: sc.SetL(0, p[0], p[1], p[2]); break;
    case Op::Text: sc.SetS(s.text, p[0], p[1], p[2]); break;
    case Op::Table: sc.NewNodeTab(p[0], p[1], p[2]); break;
    case Op::None: sc.SetNodeAt(nullptr, p[0], p[1], p[2]); break;
    case Op::Stamp: sc.SetL(UniqueTimeStamp(), p[0], p[1], p[2]); break;
    case Op::PrefInt: sc.SetI(shotkeys::PrefInt(int(s.v[0])), p[0], p[1], p[2]); break;
    case Op::PrefDbl: sc.SetD(shotkeys::PrefDouble(int(s.v[0])), p[0], p[1], p[2]); break;
    case Op::NegPrefDbl: sc.SetD(-shotkeys::PrefDouble(int(s.v[0])), p[0], p[1], p[2]); break;
    case Op::PrefText: {
        StrBuf text;
        shotkeys::PrefString(text, int(s.v[0]));
        sc.SetS(text.CStr(), p[0], p[1], p[2]);
        break;
    }
    case Op::UIColour: sc.SetI(UIColor(int(s.v[0])), p[0], p[1], p[2]); break;
    case Op::Point: sc.SetPnt(s.v, p[0], p[1], p[2]); break;
    case Op::Vector: sc.SetVec(s.v, p[0], p[1], p[2]); break;
    case Op::List: sc.NewListHdr(s.elemType, s.dflt, s.elemSize, p[0], p[1], p[2]); break;
    case Op::Channel:
    case Op::ChannelAt0: {
        // The list's default element is set from v in any case; k only supplies a first key.
        const GenKey dflt = {{s.v[0], s.v[1], s.v[2]}, int32_t(s.v[3]), int32_t(s.v[4])};
        sc.NewListHdr(DT_GENKEY, &dflt, int(sizeof dflt), p[0], p[1], p[2]);
        if (s.op == Op::ChannelAt0) {
            // KeyChannel gets row 0 for a record that is a whole table, since its row is negative.
            KeyChannel(1, &sc, rec.table, rec.row < 0 ? 0 : rec.row, s.attr).SetKeyScalar(0, s.k[0]);
        } else if (s.k[3] >= 0) {
            const GenKey key = {{s.k[0], s.k[1], s.k[2]}, int32_t(s.k[3]), int32_t(s.k[4])};
            sc.SetValue(DT_GENKEY, &key, int(sizeof key), p[0], p[1], p[2], 0);
        }
        break;
    }
    // RunSteps calls code steps itself, so they do not reach this switch.
    case Op::Code: break;
    }
}

}  // namespace

// A gated step opens a group and the kAlso steps after it share its decision; kAlso steps ahead of
// any gated step are skipped.
int RunSteps(Context& ctx, const Record& rec, std::span<const Step> steps) {
    int changes = 0;
    bool running = false;
    for (const Step& s : steps) {
        if (s.gate != kAlso) {
            // A row that is no table is no record: nothing to upgrade, nothing to count.
            if (rec.row >= 0 && !AsTable(ctx.scene.GetNodeAt(rec.table, rec.row))) return changes;
            // The count is read afresh for each gated step, so attributes added by earlier steps
            // are seen. A gate of 13 runs on a record with 13 attributes or fewer and is skipped
            // at 14.
            running = s.gate == kAlways || AttrCount(ctx.scene, rec) <= s.gate;
            if (!running) continue;
            // Only the opening step adds its count, so a group is counted once however many kAlso
            // steps it has; code steps add what they return.
            changes += s.count;
            if (s.op == Op::Code) {
                changes += s.code(ctx, rec);
                continue;
            }
        } else if (!running) {
            continue;
        }
        if (s.op == Op::Code)
            changes += s.code(ctx, rec);
        else
            RunOne(ctx, rec, s);
    }
    return changes;
}

}  // namespace upgrade

int UpgradeLoadedScene(QuaI& app, double version) {
    using namespace upgrade;
    Context ctx{app, app, version, SceneVersionCode(version), app.GetFileName()};
    int changes = UpgradeTrees(ctx);
    changes += UpgradeSceneRecord(ctx);
    // The row count is read again on each pass, so rows that an upgrade appends to the table are
    // visited too.
    for (int s = 0; s < app.Count(tables::kShots); ++s) changes += UpgradeShot(ctx, s);
    for (int o = 0; o < app.Count(tables::kObjects); ++o) changes += UpgradeObject(ctx, o);
    changes += UpgradeHierarchy(ctx);
    for (int t = 0; t < app.Count(tables::kTrackers); ++t) changes += UpgradeTracker(ctx, t);
    for (int m = 0; m < app.Count(tables::kMeshes); ++m) changes += UpgradeMesh(ctx, m);
    // Runs once all mesh rows have been upgraded, and adds nothing to the number of changes.
    UpgradeMeshLinks(ctx);
    changes += UpgradeSmallRecords(ctx);
    return changes;
}
