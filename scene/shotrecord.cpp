// The shot record as a whole: a new shot with every default, and the record-level resets of
// the blip settings, the preprocessor, the green-screen key and the colour curves.
#include <cstring>

#include "scene/quascene.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"
#include "settings/folders.h"
#include "settings/prefs.h"
#include "settings/preftable.h"

using shotkeys::Key;
using shotkeys::NewChannel;

namespace shotkeys {

int PrefInt(int id) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : 0;
}

double PrefDouble(int id) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetDouble(id) : 0.0;
}

void PrefString(StrBuf& out, int id) {
    out.Clear();
    if (Prefs* prefs = GetPrefsUnchecked()) prefs->GetString(out, id);
}

}  // namespace shotkeys

namespace {

constexpr int kMatchRecordBytes = 1572;

// The empty image-match record: status -1, then 10 and 5, then zeros.
void EmptyMatchRecord(uint8_t (&record)[kMatchRecordBytes]) {
    // Zeroes the whole record first, then lays the three leading integers over its first 12 bytes.
    std::memset(record, 0, sizeof record);
    const int32_t head[3] = {-1, 10, 5};
    std::memcpy(record, head, sizeof head);
}

}  // namespace

Scene& ShotAccess::Store() { return *GetScene(); }
const Scene& ShotAccess::Store() const { return *GetSceneConst(); }

// Appends a row to the shot table, gives it every default and returns its index, also through
// shot. The order counts: nodes are created before the resets that write into them, and the
// aspects and caches are brought up to date last.
int ShotAccess::CreateShot(int& shot) {
    Scene& sc = Store();
    // Undo removes the row before the side-0 unit rebuilds; redo rebuilds after it is back.
    AddReloadShotsUndo(0);
    // The count before the append is the index of the new row.
    const int s = sc.Count(tables::kShots);
    shot = s;
    sc.NewNodeTab(tables::kShots, s);
    sc.SetL(UniqueTimeStamp(), tables::kShots, s, 105);

    SetImageFileName(s, "");
    const double aspect = 16.0 / 9.0;
    SetSourceAspect(s, aspect);
    SetPictureAspect(s, aspect);
    SetAspect(s, aspect);
    ResetInterlaceMode(s);
    ClearStartFrame(s);
    SetEndFrame(s, 9);
    SetSourceFrameCount(s, 10);
    SetFrameRate(s, 30.0);
    SetAttr16(s, 0.0);
    ClearAttr17(s);
    sc.SetI(10, tables::kShots, s, 5);
    SetSupvFilterSize(s, 4);
    SetSupvFilterMode(s, 0);
    ClearStereoRole(s);
    SetMotionKind(s, 0);

    // The table at attribute 11 has to exist before ResetBlipSettings writes its entries.
    sc.NewNodeTab(tables::kShots, s, 11);
    sc.NewNodeTab(tables::kBlips, s);
    // 255 sets both bits that ResetBlipSettings tests, so all groups get their defaults.
    ResetBlipSettings(s, 255);

    const int32_t noLayer = -1;
    sc.NewListHdr(DT_INT, &noLayer, 4, tables::kShots, s, shotattr::kRotoLayers);
    ClearAlphaLevels(s);
    ClearAttr64(s);
    SetFindCorners(s, shotkeys::PrefInt(84));
    ClearAttr106(s);
    SetRollingShutterEnabled(s, shotkeys::PrefInt(114));
    SetRollingShutter(s, shotkeys::PrefDouble(115));
    SetBitsPerChannel(s, shotkeys::PrefInt(12));
    ClearAttr77(s);
    SetRangeAdjust(s, shotkeys::PrefDouble(13));
    SetPlateWidth(s, shotkeys::PrefDouble(5));
    SetSqueeze(s, 1.0);
    ResetGreenScreenKey(s);
    SetMatchFrameNumbers(s, shotkeys::PrefInt(61));
    SetShutterAngle(s, shotkeys::PrefDouble(236));
    SetShutterPhase(s, shotkeys::PrefDouble(237));
    ClearAttr78(s);
    ClearAttr79(s);
    ClearAttr80(s);
    ClearAttr81(s);
    ClearAttr109(s);
    ClearAttr111(s);
    ClearAttr110(s);

    // These calls create the channels with their default keys at frame -1. ResetPrepSettings below
    // clears and keys the same channels, so they must exist by then.
    NewChannel(sc, tables::kShots, s, 21, Key(0.0, 0.5, 1.0, -1, 0));
    NewChannel(sc, tables::kShots, s, 22, Key(0, 0, 0, -1, 0));
    NewChannel(sc, tables::kShots, s, 72, Key(1.0, 1.0, 0.0, -1, 0));
    for (int a : {20, 76, 23, 70, 119, 28, 113, 114, 65, 117})
        NewChannel(sc, tables::kShots, s, a, Key(0, 0, 0, -1, 1));
    for (int a : {19, 24, 124, 125}) NewChannel(sc, tables::kShots, s, a, Key(1.0, 0, 0, -1, 1));

    // Lays down the empty curve nodes; ResetPrepSettings then fills them through
    // InitTonvaleCurves.
    ResetTonvaleCurves(tables::kShots, s);
    ResetPrepSettings(s);

    const char noSkip = 0;
    sc.NewListHdr(DT_CHAR, &noSkip, 1, tables::kShots, s, 33);
    uint8_t match[kMatchRecordBytes];
    EmptyMatchRecord(match);
    sc.NewListHdr(DT_AREALMAP, match, kMatchRecordBytes, tables::kShots, s, 36);
    sc.NewListHdr(DT_AREALMAP, match, kMatchRecordBytes, tables::kShots, s, 73);
    const double origin[2] = {0, 0};
    sc.NewListHdr(DT_PNT, origin, 16, tables::kShots, s, 37);
    sc.NewNodeTab(tables::kShots, s, 74);
    sc.NewNodeTab(tables::kShots, s, 103);
    ResetPrepLensOutput(s);
    ResetStereoRig(s);

    for (int a : {112, 126, 127, 121, 123}) sc.SetS("", tables::kShots, s, a);
    SetAttr115(s, 4);
    SetAttr116(s, 0);
    sc.SetI(1, tables::kShots, s, 122);
    StrBuf model;
    shotkeys::PrefString(model, 405);
    SetAttr128(s, model.CStr());
    SetNNTileWidth(s, shotkeys::PrefInt(409));
    SetNNTileHeight(s, shotkeys::PrefInt(410));
    SetNNTilesPerBatch(s, shotkeys::PrefInt(411));
    SetNNMinAmplitude(s, shotkeys::PrefDouble(407));
    SetAttr133(s, shotkeys::PrefDouble(408));
    SetNNBlipDensity(s, shotkeys::PrefDouble(406));
    SetLightInvariant(s, shotkeys::PrefInt(416));

    SetLastImageWidth(s, 0);
    SetLastImageHeight(s, 0);
    ClearAttr288(s);
    SetAttr289(s, 0);
    // Comes after the padding and source aspect are set, because the other aspects are derived
    // from them. It also has to follow the zeroing of the last image size, which it may replace
    // with the reader's size.
    UpdateAspectsForPadding(s, 0);
    // Closes the pair opened with 0 at the top, so the row and all its defaults lie between the
    // two units.
    AddReloadShotsUndo(1);
    RebuildShotCaches();
    return s;
}

// Bit 1 resets entries 0-9, which are two parallel sets: 0, 4, 6, 8 and 1, 5, 7, 9. Bit 2 resets
// entries 10-20. Other bits have no effect, so 2 alone leaves the first ten entries as they are.
void ShotAccess::ResetBlipSettings(int s, int flags) {
    Scene& sc = Store();
    if (flags & 1) {
        sc.SetI(7, tables::kShots, s, 11, 0);
        sc.SetD(0.001, tables::kShots, s, 11, 8);
        sc.SetD(1.0 / 36, tables::kShots, s, 11, 4);
        sc.SetD(1.0 / 360, tables::kShots, s, 11, 6);
        sc.SetI(7, tables::kShots, s, 11, 1);
        sc.SetD(0.002, tables::kShots, s, 11, 9);
        sc.SetD(1.0 / 36, tables::kShots, s, 11, 5);
        sc.SetD(1.0 / 360, tables::kShots, s, 11, 7);
    }
    if (flags & 2) {
        sc.SetI(7, tables::kShots, s, 11, 10);
        // A fraction of the largest signed 16-bit value, about 0.024; entry 20 uses the same scale
        // and comes to about 0.244.
        sc.SetD(800.0 / 32767, tables::kShots, s, 11, 11);
        sc.SetD(0.2, tables::kShots, s, 11, 12);
        sc.SetI(12, tables::kShots, s, 11, 13);
        sc.SetI(18, tables::kShots, s, 11, 14);
        sc.SetI(4, tables::kShots, s, 11, 15);
        sc.SetI(3, tables::kShots, s, 11, 16);
        sc.SetI(10, tables::kShots, s, 11, 17);
        sc.SetD(33.75, tables::kShots, s, 11, 18);
        sc.SetD(45.0, tables::kShots, s, 11, 19);
        sc.SetD(8000.0 / 32767, tables::kShots, s, 11, 20);
    }
}

// Returns an existing record to its starting preprocessor values. Unlike CreateShot it keeps the
// level and scalar channels, clears their keys and puts a single key at frame 0. The lens
// coefficient channels are rebuilt instead.
void ShotAccess::ResetPrepSettings(int s) {
    Scene& sc = Store();
    ResetDownsample(s);
    ResetPaddingMode(s);
    ResetChannelSelect(s);
    ResetAttr27(s);
    sc.SetI(1, tables::kShots, s, 66);
    ResetMirrorMode(s);
    const double none[4] = {0, 0, 0, 0};
    SetPadding(s, none);

    const GenKey levels = Key(0, 0.5, 1.0, 0, 0);
    // Clearing first makes the key written at index 0 the only one in the channel.
    KeyChannel(3, &sc, tables::kShots, s, 21).DeleteKeys(0, 8, 0);
    // 32 is the size of a GenKey: three doubles and two ints.
    sc.SetValue(DT_GENKEY, &levels, 32, tables::kShots, s, 21, 0);
    KeyChannel(2, &sc, tables::kShots, s, 22).DeleteKeys(0, 8, 0);
    KeyChannel(2, &sc, tables::kShots, s, 72).DeleteKeys(0, 8, 0);
    const GenKey first = Key(0, 0, 0, 0, 0), second = Key(1, 1, 0, 0, 0);
    sc.SetValue(DT_GENKEY, &first, 32, tables::kShots, s, 22, 0);
    sc.SetValue(DT_GENKEY, &second, 32, tables::kShots, s, 72, 0);

    struct Channel {
        int attribute;
        double value;
    };
    // The values match the default keys CreateShot gives these channels: 1 for 19, 24, 124 and
    // 125, 0 for the others. A channel added to one place belongs in the other as well.
    static constexpr Channel channels[] = {{76, 0},  {20, 0}, {19, 1}, {28, 0},  {65, 0},  {113, 0}, {114, 0},
                                           {117, 0}, {23, 0}, {70, 0}, {119, 0}, {124, 1}, {125, 1}, {24, 1}};
    for (const Channel& c : channels) {
        KeyChannel channel(1, &sc, tables::kShots, s, c.attribute);
        channel.DeleteKeys(0, 8, 0);
        channel.SetKeyScalar(0, c.value);
    }
    SetPrepLensCaliName(s, "");
    SetColorMapName(s, "");
    ClearVRFlags(s);
    // A bare scene without preferences (a scene-reading library) takes the classic kind.
    SetPrepLensKindRaw(s, GetPrefsUnchecked() ? DefaultLensKind() : 1);
    ResetPrepLensCoefs(s);
    InitTonvaleCurves(tables::kShots, s);
}

void ShotAccess::ResetGreenScreenKey(int s) {
    ClearGreenScreenOn(s);
    SetGreenScreenLuma(s, 0.375);
    SetGreenScreenChroma(s, 0.25);
    SetGreenScreenHue(s, -135);
    SetGreenScreenHueTolerance(s, 10);
    SetGreenScreenRadius(s, 20);
    SetGreenScreenSetting6(s, 75);
}

namespace {

// Curve 4 starts at (0, 1) and its points are corners; curves 0-3 start at (0, 0).
int CornerDefault(int curve) { return curve == 4 ? 1 : 0; }

}  // namespace

// Makes nodes without content: the list at 142, the point tables 143-147 and the corner lists
// 151-155. The curves have no points until InitTonvaleCurve runs.
void ShotAccess::ResetTonvaleCurves(int table, int row) {
    Scene& sc = Store();
    const double zero = 0;
    sc.NewListHdr(DT_DBL, &zero, 8, table, row, 142);
    for (int c = 0; c < 5; ++c) {
        sc.NewNodeTab(table, row, 143 + c);
        const char corner = char(CornerDefault(c));
        sc.NewListHdr(DT_CHAR, &corner, 1, table, row, 151 + c);
    }
}

void ShotAccess::InitTonvaleCurves(int table, int row) {
    Scene& sc = Store();
    sc.SetI(0, table, row, 141);
    const double range[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) sc.SetD(range[k], table, row, 142, k);
    for (int c = 0; c < 5; ++c) InitTonvaleCurve(table, row, c);
}

// Leaves the curve with exactly two points, from (0, 0), or (0, 1) for curve 4, to (1, 1). A curve
// number outside 0-4 is ignored.
void ShotAccess::InitTonvaleCurve(int table, int row, int curve) {
    if (curve < 0 || curve > 4) return;
    Scene& sc = Store();
    const int points = 143 + curve, corners = 151 + curve;
    // Creates the table just when it is absent, so the function also works on a row that
    // ResetTonvaleCurves has not prepared.
    if (!AsTable(sc.GetNodeAt(table, row, points))) sc.NewNodeTab(table, row, points);
    sc.DeleteAt(sc.Count(table, row, points), table, row, points, 0);
    const GenKey dflt = Key(0, 0, 0, 0, 1);
    // Each point is a key list of its own, so its position can be animated; here each gets one key
    // at frame 0.
    for (int i = 0; i < 2; ++i) sc.NewListHdr(DT_GENKEY, &dflt, 32, table, row, points, i);
    const double p0[2] = {0, curve == 4 ? 1.0 : 0.0}, p1[2] = {1, 1};
    KeyChannel4(2, &sc, table, row, points, 0).SetKeyVec2(0, p0);
    KeyChannel4(2, &sc, table, row, points, 1).SetKeyVec2(0, p1);
    const char corner = char(CornerDefault(curve));
    if (!AsList(sc.GetNodeAt(table, row, corners))) sc.NewListHdr(DT_CHAR, &corner, 1, table, row, corners);
    sc.DeleteAt(sc.Count(table, row, corners), table, row, corners, 0);
    // Corner entry i belongs to point i, so both lists must keep the same length and order.
    sc.SetC(corner, table, row, corners, 0);
    sc.SetC(corner, table, row, corners, 1);
}

// True just for the state InitTonvaleCurve leaves behind, compared exactly. A curve with no points
// yet is not neutral, nor is a number outside 0-4.
bool ShotAccess::IsTonvaleCurveNeutral(int table, int row, int curve) const {
    if (curve < 0 || curve > 4) return false;
    const Scene& sc = Store();
    const int points = 143 + curve, corners = 151 + curve;
    if (sc.Count(table, row, points) != 2) return false;
    const double want[2][2] = {{0, curve == 4 ? 1.0 : 0.0}, {1, 1}};
    for (int i = 0; i < 2; ++i) {
        KeyChannel4 point(2, &sc, table, row, points, i);
        // A second key, or a single key at another frame, fails the test even if the point never
        // leaves its default position.
        if (point.GetKeyCount() != 1 || point.GetKeyFrame(0) != 0) return false;
        double xy[2];
        point.EvalVec2(0, xy);
        if (xy[0] != want[i][0] || xy[1] != want[i][1]) return false;
        if (sc.GetC(table, row, corners, i) != CornerDefault(curve)) return false;
    }
    return true;
}
