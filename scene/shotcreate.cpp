// A new shot row with the values the scene model gives it, written through index paths; the
// shot layer's own resets (colour curves, preparation chain, lens output, stereo rig) are
// its business.
#include <cstring>

#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "settings/folders.h"
#include "settings/presetstore.h"

namespace {

constexpr int kShots = 1;

// Makes an attribute a key list whose default element holds a, b, c and the key type. Channels
// with fewer components use only the leading values.
void NewChannel(Scene& sc, int s, int attribute, double a, double b, double c, int type) {
    const GenKey key = {{a, b, c}, -1, type};
    sc.NewListHdr(DT_GENKEY, &key, int(sizeof key), kShots, s, attribute);
}

}  // namespace

// Appends a row to the shot table. The count before the append is the new index, and it comes back
// both through shot and as the return value.
int ShotAccess::CreateShot(int& shot) {
    using shotreads::PrefDouble;
    using shotreads::PrefInt;
    Scene& sc = *GetScene();
    const int s = sc.Count(kShots);
    shot = s;
    // The row's node table must exist before anything is written below it.
    sc.NewNodeTab(kShots, s);
    sc.SetL(UniqueTimeStamp(), kShots, s, 105);

    const double aspect = 16.0 / 9.0;
    sc.SetS("", kShots, s, 0);
    sc.SetD(aspect, kShots, s, 35);
    sc.SetD(aspect, kShots, s, 34);
    sc.SetD(aspect, kShots, s, 1);
    sc.SetI(0, kShots, s, 6);
    sc.SetI(0, kShots, s, 2);
    sc.SetI(9, kShots, s, 3);
    sc.SetI(10, kShots, s, 68);
    sc.SetD(30.0, kShots, s, 4);
    sc.SetD(0.0, kShots, s, 16);
    sc.SetI(0, kShots, s, 17);
    sc.SetI(10, kShots, s, 5);
    sc.SetI(4, kShots, s, 7);
    sc.SetI(0, kShots, s, 67);
    sc.SetI(0, kShots, s, 69);
    sc.SetI(0, kShots, s, 8);

    // ResetBlipSettings writes entries inside attribute 11, so this nested table has to be made
    // first.
    sc.NewNodeTab(kShots, s, 11);
    // Table 7 gets a row under the same index, so the two tables line up by shot.
    sc.NewNodeTab(7, s);
    // With -1 every bit is set, so both groups of settings are written.
    ResetBlipSettings(s, -1);

    const int32_t noLayer = -1;
    sc.NewListHdr(DT_INT, &noLayer, 4, kShots, s, 9);
    sc.SetI(0, kShots, s, 10);
    sc.SetI(0, kShots, s, 64);
    // Preferences are copied into the row now; changing one later does not alter shots that
    // already exist.
    sc.SetI(PrefInt(84), kShots, s, 104);
    sc.SetI(0, kShots, s, 106);
    sc.SetI(PrefInt(114), kShots, s, 107);
    sc.SetD(PrefDouble(115), kShots, s, 108);
    sc.SetI(PrefInt(12), kShots, s, 12);
    sc.SetI(-1, kShots, s, 77);
    sc.SetD(PrefDouble(13), kShots, s, 13);
    sc.SetD(PrefDouble(5), kShots, s, 14);
    sc.SetD(1.0, kShots, s, 15);
    sc.SetI(PrefInt(61), kShots, s, 136);
    sc.SetD(PrefDouble(236), kShots, s, 137);
    sc.SetD(PrefDouble(237), kShots, s, 138);
    for (int a : {78, 79, 80}) sc.SetS("", kShots, s, a);
    sc.SetI(0, kShots, s, 81);
    for (int a : {109, 111, 110}) sc.SetS("", kShots, s, a);

    // These defaults match what the accessors return without keys: levels 0, 0.5, 1, and a region
    // from 0, 0 (attribute 22) to 1, 1 (attribute 72).
    NewChannel(sc, s, 21, 0.0, 0.5, 1.0, 0);
    NewChannel(sc, s, 22, 0, 0, 0, 0);
    NewChannel(sc, s, 72, 1.0, 1.0, 0.0, 0);
    for (int a : {20, 76, 23, 70, 119, 28, 113, 114, 65, 117}) NewChannel(sc, s, a, 0, 0, 0, 1);
    // These channels start at 1, where the group above starts at 0.
    for (int a : {19, 24, 124, 125}) NewChannel(sc, s, a, 1.0, 0, 0, 1);

    const char noSkip = 0;
    sc.NewListHdr(DT_CHAR, &noSkip, 1, kShots, s, 33);
    // Only the first 12 bytes are set, as three 32-bit integers; the rest stays zero. Attributes
    // 36 and 73 get the same default element.
    uint8_t match[1572] = {};
    const int32_t head[3] = {-1, 10, 5};
    std::memcpy(match, head, sizeof head);
    sc.NewListHdr(DT_AREALMAP, match, int(sizeof match), kShots, s, 36);
    sc.NewListHdr(DT_AREALMAP, match, int(sizeof match), kShots, s, 73);
    const double origin[2] = {0.0, 0.0};
    sc.NewListHdr(DT_PNT, origin, int(sizeof origin), kShots, s, 37);
    sc.NewNodeTab(kShots, s, 74);
    sc.NewNodeTab(kShots, s, 103);

    for (int a : {112, 126, 127, 121, 123}) sc.SetS("", kShots, s, a);
    sc.SetI(4, kShots, s, 115);
    sc.SetI(0, kShots, s, 116);
    sc.SetI(1, kShots, s, 122);
    StrBuf model;
    // Without a preferences object the buffer stays as constructed, and that is what is stored.
    if (Prefs* prefs = GetPrefsUnchecked()) prefs->GetString(model, 405);
    sc.SetS(model.CStr(), kShots, s, 128);
    sc.SetI(PrefInt(409), kShots, s, 129);
    sc.SetI(PrefInt(410), kShots, s, 130);
    sc.SetI(PrefInt(411), kShots, s, 131);
    sc.SetD(PrefDouble(407), kShots, s, 132);
    sc.SetD(PrefDouble(408), kShots, s, 133);
    sc.SetD(PrefDouble(406), kShots, s, 134);
    sc.SetI(PrefInt(416), kShots, s, 135);

    sc.SetI(0, kShots, s, 139);
    sc.SetI(0, kShots, s, 140);
    sc.SetI(0, kShots, s, 288);
    sc.SetL(0, kShots, s, 289);
    return s;
}

// Bit 1 of flags rewrites entries 0, 1 and 4 to 9 of attribute 11, bit 2 rewrites entries 10 to
// 20, and 3 does both. Entries 2 and 3 are not touched.
void ShotAccess::ResetBlipSettings(int s, int flags) {
    Scene& sc = *GetScene();
    if (flags & 1) {
        // Two parallel sets are interleaved: entries 0, 4, 6, 8 and entries 1, 5, 7, 9. They
        // differ only in the last one, 0.001 against 0.002.
        sc.SetI(7, kShots, s, 11, 0);
        sc.SetD(0.001, kShots, s, 11, 8);
        sc.SetD(1.0 / 36, kShots, s, 11, 4);
        sc.SetD(1.0 / 360, kShots, s, 11, 6);
        sc.SetI(7, kShots, s, 11, 1);
        sc.SetD(0.002, kShots, s, 11, 9);
        sc.SetD(1.0 / 36, kShots, s, 11, 5);
        sc.SetD(1.0 / 360, kShots, s, 11, 7);
    }
    if (flags & 2) {
        sc.SetI(7, kShots, s, 11, 10);
        // Expressed as a fraction of 32767, the largest signed 16-bit value: 800 gives about
        // 0.0244, and the 8000 below about 0.244.
        sc.SetD(800.0 / 32767, kShots, s, 11, 11);
        sc.SetD(0.2, kShots, s, 11, 12);
        sc.SetI(12, kShots, s, 11, 13);
        sc.SetI(18, kShots, s, 11, 14);
        sc.SetI(4, kShots, s, 11, 15);
        sc.SetI(3, kShots, s, 11, 16);
        sc.SetI(10, kShots, s, 11, 17);
        sc.SetD(33.75, kShots, s, 11, 18);
        sc.SetD(45.0, kShots, s, 11, 19);
        sc.SetD(8000.0 / 32767, kShots, s, 11, 20);
    }
}
