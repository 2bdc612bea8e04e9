/*
 * Sets lens coefficient channels to constants or empties them, working on one scene attribute at a
 * time. RowTable stands in front of both setters, so a path that reaches no table row counts as no
 * change. ForEachLensCoef drives the two setters over the 128 slots, and its result is the sum of
 * their 0 or 1 answers.
 */
#include "scene/lenschannels.h"

#include <climits>
#include <cstring>

#include "lens/lenskind.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"

namespace {

// The table holding the attribute, or null when the path reaches none: a change there
// would be dropped by the scene, and must not be counted.
const NodeTab* RowTable(const Scene& scene, int table, int row, int attribute) {
    if (table < 0 || row < 0 || attribute < 0) return nullptr;
    return AsTable(scene.GetNodeAt(table, row));
}

}  // namespace

int LensCoefChannelSetConst(int force, Scene& scene, double value, int table, int row, int attribute) {
    const NodeTab* tab = RowTable(scene, table, row, attribute);
    if (!tab) return 0;
    if (!force) {
        // Only an empty list is constant: keys would still animate the channel.
        const ListHdr* list = AsList(tab->RowAt(attribute));
        // The element size is tested before the default is copied, because the memcpy below takes
        // a whole GenKey from it.
        if (list && list->ElemSize() == int(sizeof(GenKey)) && list->Count() == 0 && list->Default()) {
            GenKey key;
            std::memcpy(&key, list->Default(), sizeof key);
            if (key.value[0] == value) return 0;
        }
    }
    const GenKey key = {{value, 0.0, 0.0}, -1, 1};
    // Dropping the old node first removes its keys too, so the new list holds nothing but the
    // default.
    scene.SetNodeAt(nullptr, table, row, attribute);
    scene.NewListHdr(DT_GENKEY, &key, int(sizeof key), table, row, attribute);
    return 1;
}

int LensCoefChannelClear(Scene& scene, int table, int row, int attribute) {
    const NodeTab* tab = RowTable(scene, table, row, attribute);
    if (!tab) return 0;
    // With a row of 200 attributes, a null attribute 150 returns 0 here, while attribute 210 goes
    // on and returns 1.
    if (attribute < tab->Rows() && !tab->RowAt(attribute)) return 0;
    scene.SetNodeAt(nullptr, table, row, attribute);
    return 1;
}

void ResetLensCoefChannel(Scene& scene, int i, int camera) {
    // A negative index would reach the kind and flag attributes below the channels.
    if (i < 0 || i >= kLensCoefSlots) return;
    const int kind = scene.GetI(tables::kObjects, camera, objectattr::kLensKind);
    LensCoefChannelSetConst(1, scene, LensKindCoefDefault(kind, i), tables::kObjects, camera,
                            objectattr::kLensCoef0 + i);
}

int ReadLensParamFlag(const Scene& scene, int i, int camera) {
    return scene.GetC(tables::kObjects, camera, objectattr::kLensCoefFlags, i);
}

int ForEachLensCoef(Scene& scene, int kind, int table, int row, int firstAttribute, int mode) {
    // The highest index formed below is firstAttribute + 127, which must still fit an int.
    if (firstAttribute < 0 || firstAttribute > INT_MAX - (kLensCoefSlots - 1)) return 0;
    const int n = LensKindCoefCount(kind);
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        if (mode == 2 && table == tables::kObjects) {
            const int flag = ReadLensParamFlag(scene, i, row);
            // A skipped coefficient keeps its channel and its keys, and adds nothing to the count.
            if (flag < 1 || flag > 3) continue;
        }
        changed += LensCoefChannelSetConst(mode == 2 ? 1 : mode, scene, LensKindCoefDefault(kind, i), table, row,
                                           firstAttribute + i);
    }
    // Flags play no part here: slots beyond the kind's coefficients are emptied in mode 2 as well.
    for (int i = n; i < kLensCoefSlots; ++i) changed += LensCoefChannelClear(scene, table, row, firstAttribute + i);
    return changed;
}
