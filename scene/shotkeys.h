#pragma once
// Helpers the shot accessors share: keyed channels of a shot row, default keys, and the
// preference reads of new shots.

#include <cstdint>

#include "scene/keychannel.h"
#include "scene/nodetree/scene.h"

namespace shotkeys {

inline GenKey Key(double a, double b, double c, int frame, int type) { return GenKey{{a, b, c}, frame, type}; }

// A new empty key list at (table, row, attribute) whose default key is dflt.
inline void NewChannel(Scene& scene, int table, int row, int attribute, const GenKey& dflt) {
    scene.NewListHdr(DT_GENKEY, &dflt, int(sizeof dflt), table, row, attribute);
}

// Preferences of new shots; 0 or "" when the preferences are not there (a bare scene).
int PrefInt(int id);
double PrefDouble(int id);
void PrefString(StrBuf& out, int id);

}  // namespace shotkeys
