// The plain accessors of the shot record, the blip-detection settings, the derived frame and
// geometry values, the per-frame lists and the stereo pairing.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "scene/quascene.h"
#include "scene/shot.h"
#include "scene/shotcamera.h"
#include "scene/shotkeys.h"
#include "scene/shotreads.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/config.h"

// One attribute each: ints read directly, doubles, 64-bit values and texts through the
// scene's typed getters.
#define SHOT_INT(get, attr) \
    int ShotAccess::get(int s) const { return Store().GetIDirect(tables::kShots, s, attr); }
// The store's setters take the value first and then the path: table, row, attribute. The getters
// take the same path without a value.
#define SHOT_SET_INT(set, attr) \
    void ShotAccess::set(int s, int v) { Store().SetI(v, tables::kShots, s, attr); }
// Gives a setter with no value parameter, so a caller can only put the attribute back to the
// constant named where the macro is used.
#define SHOT_PUT_INT(set, attr, value) \
    void ShotAccess::set(int s) { Store().SetI(value, tables::kShots, s, attr); }
#define SHOT_DBL(get, attr) \
    double ShotAccess::get(int s) const { return Store().GetD(tables::kShots, s, attr); }
#define SHOT_SET_DBL(set, attr) \
    void ShotAccess::set(int s, double v) { Store().SetD(v, tables::kShots, s, attr); }
#define SHOT_TEXT(get, attr) \
    void ShotAccess::get(StrBuf& out, int s) const { Store().GetString(out, tables::kShots, s, attr); }
// A null text is stored as the empty string, so callers may pass null to clear the attribute.
#define SHOT_SET_TEXT(set, attr) \
    void ShotAccess::set(int s, const char* text) { Store().SetS(text ? text : "", tables::kShots, s, attr); }
#define SHOT_CLEAR_TEXT(set, attr) \
    void ShotAccess::set(int s) { Store().SetS("", tables::kShots, s, attr); }

// The result is empty while the root holds fewer than two tables: the shot table is table 1, so it
// does not exist yet and must not be indexed.
void ShotAccess::GetImageFileName(StrBuf& out, int s) const {
    out.Clear();
    if (Store().Count() < 2) return;
    Store().GetString(out, tables::kShots, s, 0);
}
SHOT_SET_TEXT(SetImageFileName, 0)
SHOT_DBL(GetAspect, 1)
SHOT_SET_DBL(SetAspect, 1)
SHOT_INT(GetStartFrame, 2)
SHOT_PUT_INT(ClearStartFrame, 2, 0)
SHOT_INT(GetEndFrame, 3)
SHOT_SET_INT(SetEndFrame, 3)
SHOT_DBL(GetFrameRate, 4)
void ShotAccess::SetFrameRate(int s, double v) { Store().SetD(v <= 0 ? 30.0 : v, tables::kShots, s, 4); }
SHOT_INT(GetInterlaceMode, 6)
SHOT_PUT_INT(ResetInterlaceMode, 6, 0)
SHOT_INT(GetSupvFilterSize, 7)
SHOT_SET_INT(SetSupvFilterSize, 7)
SHOT_INT(GetMotionKind, 8)
SHOT_SET_INT(SetMotionKind, 8)
SHOT_INT(GetAlphaLevels, 10)
SHOT_PUT_INT(ClearAlphaLevels, 10, 0)
SHOT_INT(GetBitsPerChannel, 12)
SHOT_SET_INT(SetBitsPerChannel, 12)
SHOT_DBL(GetRangeAdjust, 13)

int ShotAccess::GetReadDepth(int s) const {
    // The test is on the stored type, not the value: type 0 means the shot has no attribute 12 of
    // its own. A depth stored as 0 is therefore returned as 0 and does not fall back to the
    // preference.
    if (Store().GetTypeAt(tables::kShots, s, 12) == 0) return shotkeys::PrefInt(12);
    return GetBitsPerChannel(s);
}

double ShotAccess::GetReadStops(int s) const {
    // Same rule as the read depth: only a missing attribute takes the preference, and a stored
    // adjustment of 0.0 counts as the shot's own.
    if (Store().GetTypeAt(tables::kShots, s, 13) == 0) return shotkeys::PrefDouble(13);
    return GetRangeAdjust(s);
}

SHOT_TEXT(GetLensWorkflowText, shotattr::kLensWorkflow)
SHOT_SET_DBL(SetRangeAdjust, 13)
SHOT_DBL(GetPlateWidth, 14)
SHOT_SET_DBL(SetPlateWidth, 14)
SHOT_DBL(GetSqueeze, 15)
SHOT_SET_DBL(SetSqueeze, 15)
SHOT_DBL(GetAttr16, 16)
SHOT_SET_DBL(SetAttr16, 16)
SHOT_INT(GetAttr17, 17)
SHOT_PUT_INT(ClearAttr17, 17, 0)
SHOT_INT(GetDownsample, 18)
SHOT_PUT_INT(ResetDownsample, 18, 1)
SHOT_INT(GetPaddingMode, 25)
SHOT_PUT_INT(ResetPaddingMode, 25, 0)
SHOT_INT(GetChannelSelect, 26)
SHOT_PUT_INT(ResetChannelSelect, 26, 0)
SHOT_INT(GetAttr27, 27)
SHOT_PUT_INT(ResetAttr27, 27, 0)
SHOT_DBL(GetPictureAspect, 34)
SHOT_SET_DBL(SetPictureAspect, 34)
SHOT_DBL(GetSourceAspect, 35)
SHOT_SET_DBL(SetSourceAspect, 35)
SHOT_INT(GetGreenScreenOn, 38)
SHOT_PUT_INT(ClearGreenScreenOn, 38, 0)
SHOT_DBL(GetGreenScreenLuma, 39)
SHOT_SET_DBL(SetGreenScreenLuma, 39)
SHOT_DBL(GetGreenScreenChroma, 40)
SHOT_SET_DBL(SetGreenScreenChroma, 40)
SHOT_DBL(GetGreenScreenHue, 41)
SHOT_SET_DBL(SetGreenScreenHue, 41)
SHOT_DBL(GetGreenScreenHueTolerance, 42)
SHOT_SET_DBL(SetGreenScreenHueTolerance, 42)
SHOT_DBL(GetGreenScreenRadius, 43)
SHOT_SET_DBL(SetGreenScreenRadius, 43)
SHOT_DBL(GetGreenScreenSetting6, 44)
SHOT_SET_DBL(SetGreenScreenSetting6, 44)
SHOT_INT(GetAttr64, 64)
SHOT_PUT_INT(ClearAttr64, 64, 0)
SHOT_INT(GetAttr66, 66)
SHOT_SET_INT(SetAttr66, 66)
SHOT_INT(GetSupvFilterMode, 67)
SHOT_SET_INT(SetSupvFilterMode, 67)
SHOT_INT(GetSourceFrameCount, 68)
SHOT_SET_INT(SetSourceFrameCount, 68)
SHOT_INT(GetStereoRole, 69)
SHOT_PUT_INT(ClearStereoRole, 69, 0)
SHOT_TEXT(GetPrepLensCaliName, 71)
SHOT_SET_TEXT(SetPrepLensCaliName, 71)
SHOT_TEXT(GetColorMapName, 75)
SHOT_SET_TEXT(SetColorMapName, 75)
int ShotAccess::GetEffectiveAttr77(int s) const {
    int v = Store().GetIDirect(tables::kShots, s, 77);
    // Zero is a real setting here; only a negative value defers to attribute 12. With 77 at -1 and
    // 12 at 16 the result is 16, with 77 at 0 it is 0.
    return v >= 0 ? v : Store().GetIDirect(tables::kShots, s, 12);
}
// Clears to -1, not 0, because GetEffectiveAttr77 would take 0 as a value set on purpose.
SHOT_PUT_INT(ClearAttr77, 77, -1)
SHOT_TEXT(GetAttr78, 78)
SHOT_CLEAR_TEXT(ClearAttr78, 78)
SHOT_TEXT(GetAttr79, 79)
SHOT_CLEAR_TEXT(ClearAttr79, 79)
SHOT_TEXT(GetAttr80, 80)
SHOT_CLEAR_TEXT(ClearAttr80, 80)
SHOT_INT(GetAttr81, 81)
SHOT_PUT_INT(ClearAttr81, 81, 0)
SHOT_INT(GetMirrorMode, 82)
SHOT_PUT_INT(ResetMirrorMode, 82, 0)
SHOT_INT(GetStereoRigMode, 83)
SHOT_PUT_INT(ResetStereoRigMode, 83, 1)
SHOT_INT(GetFindCorners, 104)
SHOT_SET_INT(SetFindCorners, 104)
int64_t ShotAccess::GetShotId(int s) const { return Store().GetL(tables::kShots, s, 105); }
SHOT_INT(GetAttr106, 106)
SHOT_PUT_INT(ClearAttr106, 106, 0)
SHOT_INT(GetRollingShutterEnabled, 107)
SHOT_SET_INT(SetRollingShutterEnabled, 107)
SHOT_DBL(GetRollingShutter, 108)
SHOT_SET_DBL(SetRollingShutter, 108)
SHOT_TEXT(GetAttr109, 109)
SHOT_CLEAR_TEXT(ClearAttr109, 109)
SHOT_TEXT(GetAttr110, 110)
SHOT_CLEAR_TEXT(ClearAttr110, 110)
SHOT_TEXT(GetAttr111, 111)
SHOT_CLEAR_TEXT(ClearAttr111, 111)
SHOT_INT(GetAttr115, 115)
SHOT_SET_INT(SetAttr115, 115)
SHOT_INT(GetAttr116, 116)
SHOT_SET_INT(SetAttr116, 116)
SHOT_INT(GetVRFlags, 118)
SHOT_PUT_INT(ClearVRFlags, 118, 0)
SHOT_INT(GetPrepLensKind, shotattr::kLensKind)
SHOT_SET_INT(SetPrepLensKindRaw, shotattr::kLensKind)
SHOT_TEXT(GetAttr121, shotattr::kLensWorkflow)
SHOT_SET_TEXT(SetAttr121, shotattr::kLensWorkflow)
SHOT_TEXT(GetSecondFileName, 123)
SHOT_SET_TEXT(SetSecondFileName, 123)
SHOT_TEXT(GetAttr128, 128)
SHOT_SET_TEXT(SetAttr128, 128)
SHOT_INT(GetNNTileWidth, 129)
SHOT_SET_INT(SetNNTileWidth, 129)
SHOT_INT(GetNNTileHeight, 130)
SHOT_SET_INT(SetNNTileHeight, 130)
SHOT_INT(GetNNTilesPerBatch, 131)
SHOT_SET_INT(SetNNTilesPerBatch, 131)
SHOT_DBL(GetNNMinAmplitude, 132)
SHOT_SET_DBL(SetNNMinAmplitude, 132)
SHOT_DBL(GetAttr133, 133)
SHOT_SET_DBL(SetAttr133, 133)
SHOT_DBL(GetNNBlipDensity, 134)
SHOT_SET_DBL(SetNNBlipDensity, 134)
SHOT_INT(GetLightInvariant, 135)
SHOT_SET_INT(SetLightInvariant, 135)
SHOT_INT(GetMatchFrameNumbers, 136)
SHOT_SET_INT(SetMatchFrameNumbers, 136)
SHOT_DBL(GetShutterAngle, 137)
SHOT_SET_DBL(SetShutterAngle, 137)
SHOT_DBL(GetShutterPhase, 138)
SHOT_SET_DBL(SetShutterPhase, 138)
SHOT_INT(GetLastImageWidth, 139)
SHOT_SET_INT(SetLastImageWidth, 139)
SHOT_INT(GetLastImageHeight, 140)
SHOT_SET_INT(SetLastImageHeight, 140)
SHOT_INT(GetTonvaleEnable, 141)
SHOT_SET_INT(SetTonvaleEnable, 141)
int64_t ShotAccess::GetAttr288(int s) const { return Store().GetL(tables::kShots, s, 288); }
void ShotAccess::ClearAttr288(int s) { Store().SetL(0, tables::kShots, s, 288); }
int64_t ShotAccess::GetAttr289(int s) const { return Store().GetL(tables::kShots, s, 289); }
void ShotAccess::SetAttr289(int s, int64_t v) { Store().SetL(v, tables::kShots, s, 289); }

// ---- Blip-detection settings: fields of the table at attribute 11

#define BLIP_INT(get, field) \
    int ShotAccess::get(int s) const { return Store().GetI(tables::kShots, s, 11, field); }
// The path is one level deeper than for a plain attribute: table, row, attribute 11, then the
// field within it.
#define BLIP_SET_INT(set, field) \
    void ShotAccess::set(int s, int v) { Store().SetI(v, tables::kShots, s, 11, field); }
#define BLIP_PUT_INT(set, field, value) \
    void ShotAccess::set(int s) { Store().SetI(value, tables::kShots, s, 11, field); }
#define BLIP_DBL(get, field) \
    double ShotAccess::get(int s) const { return Store().GetD(tables::kShots, s, 11, field); }
#define BLIP_SET_DBL(set, field) \
    void ShotAccess::set(int s, double v) { Store().SetD(v, tables::kShots, s, 11, field); }

// Fields 0 to 9 come in pairs, the B setting on the even field and the S setting on the odd one
// after it. Only the two sizes, fields 0 and 1, are ints in this range.
BLIP_INT(GetBlipSizeB, 0)
BLIP_SET_INT(SetBlipSizeB, 0)
BLIP_INT(GetBlipSizeS, 1)
BLIP_SET_INT(SetBlipSizeS, 1)
BLIP_DBL(GetBlipThresholdB, 2)
BLIP_SET_DBL(SetBlipThresholdB, 2)
BLIP_DBL(GetBlipThresholdS, 3)
BLIP_SET_DBL(SetBlipThresholdS, 3)
BLIP_DBL(GetBlipMatchB, 4)
BLIP_SET_DBL(SetBlipMatchB, 4)
BLIP_DBL(GetBlipMatchS, 5)
BLIP_SET_DBL(SetBlipMatchS, 5)
BLIP_DBL(GetBlipMarginB, 6)
BLIP_SET_DBL(SetBlipMarginB, 6)
BLIP_DBL(GetBlipMarginS, 7)
BLIP_SET_DBL(SetBlipMarginS, 7)
BLIP_DBL(GetBlipDensityB, 8)
BLIP_SET_DBL(SetBlipDensityB, 8)
BLIP_DBL(GetBlipDensityS, 9)
BLIP_SET_DBL(SetBlipDensityS, 9)
BLIP_INT(GetBlipSetting10, 10)
BLIP_PUT_INT(ResetBlipSetting10, 10, 7)
BLIP_DBL(GetBlipSetting11, 11)
BLIP_SET_DBL(SetBlipSetting11, 11)
BLIP_DBL(GetBlipSetting12, 12)
BLIP_SET_DBL(SetBlipSetting12, 12)
BLIP_INT(GetBlipSetting13, 13)
BLIP_PUT_INT(ResetBlipSetting13, 13, 12)
BLIP_INT(GetBlipSetting14, 14)
BLIP_PUT_INT(ResetBlipSetting14, 14, 18)
BLIP_INT(GetBlipSetting15, 15)
BLIP_PUT_INT(ResetBlipSetting15, 15, 4)
BLIP_INT(GetBlipSetting16, 16)
BLIP_PUT_INT(ResetBlipSetting16, 16, 3)
BLIP_INT(GetBlipSetting17, 17)
BLIP_PUT_INT(ResetBlipSetting17, 17, 10)
BLIP_DBL(GetBlipSetting18, 18)
BLIP_SET_DBL(SetBlipSetting18, 18)
BLIP_DBL(GetBlipSetting19, 19)
BLIP_SET_DBL(SetBlipSetting19, 19)
BLIP_DBL(GetBlipSetting20, 20)
BLIP_SET_DBL(SetBlipSetting20, 20)

void ShotAccess::LoadBlipSettingsFromConfig(int s, uint32_t section) {
    // One row per configuration key: its four-character code, the field of attribute 11 it fills,
    // and whether that field is an int.
    struct Key {
        uint32_t code;
        int field;
        bool isInt;
    };
    // Codes starting with "s" go to the odd S fields and those with "b" to the even B fields;
    // "sthr", for example, is stored as a double in field 3.
    static constexpr Key keys[] = {{FourCCFromText("sbsz"), 1, true},  {FourCCFromText("sthr"), 3, false},
                                   {FourCCFromText("sdns"), 9, false}, {FourCCFromText("smat"), 5, false},
                                   {FourCCFromText("smar"), 7, false}, {FourCCFromText("bbsz"), 0, true},
                                   {FourCCFromText("bthr"), 2, false}, {FourCCFromText("bdns"), 8, false},
                                   {FourCCFromText("bmat"), 4, false}, {FourCCFromText("bmar"), 6, false}};
    for (const Key& k : keys) {
        // A key missing from the section leaves the stored field as it was, so a partial section
        // changes just the settings it names.
        if (!ConfigHas(section, k.code)) continue;
        // The type written has to match the accessor that reads the field: fields 0 and 1 are read
        // back with GetI, the other eight with GetD.
        if (k.isInt)
            Store().SetI(ConfigGetInt(section, k.code), tables::kShots, s, 11, k.field);
        else
            Store().SetD(ConfigGetDouble(section, k.code), tables::kShots, s, 11, k.field);
    }
}

// ---- Table, camera, frames and geometry

int ShotAccess::GetShotCount() const { return Store().Count(tables::kShots); }

bool SceneHasTable(const Scene& scene, int t) { return t >= 0 && t < scene.Count(); }

// Scans the object table from the start and gives the lowest object index that belongs to shot s
// and is a camera. The index is both returned and stored in camera; both are -1 when no object
// qualifies.
int ShotAccess::FindShotCamera(int& camera, int s) const {
    camera = -1;
    ShotCameraReads& reads = GetShotCameraReads();
    const int n = Store().Count(tables::kObjects);
    for (int i = 0; i < n; ++i)
        if (reads.Shot(*GetSceneConst(), i) == s && reads.IsCamera(*GetSceneConst(), i)) {
            camera = i;
            break;
        }
    return camera;
}

// The mode is not kept in the shot record: the shot's camera picks a configuration section, and
// the "mest" key of that section holds it.
int ShotAccess::GetMotionEstimateMode(int s) const {
    int camera;
    FindShotCamera(camera, s);
    return ConfigGetInt(GetShotCameraReads().ConfigSection(*GetSceneConst(), camera), FourCCFromText("mest"));
}

// Working frames per source frame: interlace modes 1 and 2 split each source frame into two
// fields, every other mode keeps one frame.
int ShotAccess::GetFieldFactor(int s) const {
    int mode = GetInterlaceMode(s);
    return (mode == 1 || mode == 2) ? 2 : 1;
}

// Not the same grouping as the field factor: mode 4 has parity 1 although its factor is 1, and
// mode 1 has factor 2 with parity 0.
int ShotAccess::GetFieldParity(int s) const {
    int mode = GetInterlaceMode(s);
    return (mode == 2 || mode == 4) ? 1 : 0;
}

// Counted in working frames: 100 source frames in interlace mode 1 give a length of 200.
int ShotAccess::GetShotLength(int s) const { return GetSourceFrameCount(s) * GetFieldFactor(s); }

int ShotAccess::GetFrameNumberOffset(int s) {
    // The first frame number counts source frames, so it is scaled to working frames: 1001 in mode
    // 2 gives 2002. The preference below is used unscaled.
    if (GetMatchFrameNumbers(s)) return GetShotSeams(*GetScene()).FirstFrameNumber(*GetScene(), s) * GetFieldFactor(s);
    return shotkeys::PrefInt(16);
}

namespace {
// One value for the whole process, not one per shot; it is 0 until the first
// CacheFrameNumberOffset. Being atomic, it can be read from another thread while it is being
// stored.
std::atomic<int> frameNumberOffset{0};
}  // namespace

int CachedFrameNumberOffset() { return frameNumberOffset.load(); }

// Takes a snapshot for shot s and replaces whatever shot was cached before. Later changes to the
// interlace mode or the match flag do not reach it until this is called again.
void ShotAccess::CacheFrameNumberOffset(int s) { frameNumberOffset.store(GetFrameNumberOffset(s)); }

void ShotAccess::GetImageSize(int s, int& width, int& height) {
    GetShotSeams(*GetScene()).ImageSize(*GetScene(), s, width, height);
}

double ShotAccess::GetPixelAspect(int s) {
    int width = 0, height = 0;
    GetImageSize(s, width, height);
    // The order matters: the double aspect times height comes first, so the division is done in
    // floating point, where height / width alone would truncate as ints. An aspect of 2.0 at 1920
    // by 1080 gives 1.125.
    return GetAspect(s) * height / width;
}

void ShotAccess::GetPadding(int s, double* padding) const {
    // The four fractions sit in consecutive attributes, 29 to 32. Entries 0 and 2 widen the image,
    // 1 and 3 make it taller.
    for (int k = 0; k < 4; ++k) padding[k] = Store().GetD(tables::kShots, s, 29 + k);
}

void ShotAccess::SetPadding(int s, const double* padding) {
    for (int k = 0; k < 4; ++k) Store().SetD(padding[k], tables::kShots, s, 29 + k);
}

// The fractions are relative to the unpadded size, so 1 stands for the image itself. Padding of
// 0.1, 0, 0.1, 0.25 gives a width factor of 1.2 and a height factor of 1.25.
void ShotAccess::GetPaddingFactors(const double* padding, double* factors) {
    factors[0] = 1 + padding[0] + padding[2];
    factors[1] = 1 + padding[1] + padding[3];
}

double ShotAccess::GetPaddedPlateWidth(int s) const {
    double padding[4];
    GetPadding(s, padding);
    // Only the horizontal fractions count, and the squeeze multiplies the width: a plate of 36
    // with 0.1 on both sides and squeeze 2 gives 86.4.
    return GetPlateWidth(s) * (1 + padding[0] + padding[2]) * GetSqueeze(s);
}

// Unlike GetPaddedPlateWidth, this leaves the squeeze out of the width and applies it to the
// height instead.
void ShotAccess::GetPaddedSensorSize(int s, float* size) const {
    double padding[4];
    GetPadding(s, padding);
    const double plate = GetPlateWidth(s);
    size[0] = float(plate * (1 + padding[0] + padding[2]));
    // The height comes from the source aspect with the squeeze taken out: plate 24, source aspect
    // 2.4 and squeeze 2 give 24 / 1.2 = 20 before the vertical padding.
    size[1] = float(plate / (GetSourceAspect(s) / GetSqueeze(s)) * (1 + padding[1] + padding[3]));
}

// A level count of 0 or 1 both mean that the shot does not use levels.
bool ShotAccess::UsesAlphaLevels(int s) const { return GetAlphaLevels(s) > 1; }

bool ShotAccess::NeedsAlpha(int s) const {
    // Any one of the three is enough, so channel select 5 asks for alpha even with no levels and
    // attribute 64 at 0.
    return GetAlphaLevels(s) > 1 || GetAttr64(s) != 0 || GetChannelSelect(s) == 5;
}

// ---- Per-frame lists

int ShotAccess::IsFrameSkipped(int s, int f) const { return uint8_t(Store().GetC(tables::kShots, s, 33, f)); }

// Flags are single bytes; IsFrameSkipped reads them back through uint8_t, so a byte with its top
// bit set comes back as a positive number, not a negative one.
void ShotAccess::SetFrameSkipped(int s, int f, int flag) { Store().SetC(flag, tables::kShots, s, 33, f); }

void ShotAccess::TruncateSkipFlags(int s, int n) {
    const int count = Store().Count(tables::kShots, s, 33);
    // Only ever shortens the list: with 120 flags and n = 100, the 20 from index 100 on are
    // deleted. A shorter list or a negative n changes nothing.
    if (count > n && n >= 0) Store().DeleteAt(count - n, tables::kShots, s, 33, n);
}

int ShotAccess::FindUnskippedFrame(int s, int f, int direction) const {
    // A direction of 0 or less searches backwards. Both searches begin next to f, so f itself is
    // never returned, and both include the shot's start or end frame.
    if (direction < 1) {
        for (int g = f - 1; g >= GetStartFrame(s); --g)
            if (!IsFrameSkipped(s, g)) return g;
    } else {
        for (int g = f + 1; g <= GetEndFrame(s); ++g)
            if (!IsFrameSkipped(s, g)) return g;
    }
    // No unskipped frame lies between f and the end of the shot that was searched.
    return -1;
}

// The return value is the constant 1 and says nothing about the point that was read.
int ShotAccess::GetFramePoint(int s, int f, double* point) const {
    Store().GetPnt(point, tables::kShots, s, 37, f);
    return 1;
}

void ShotAccess::SetFramePoint(int s, int f, const double* point) { Store().SetPnt(point, tables::kShots, s, 37, f); }

// Replaces elements first to last with newly inserted ones, lengthening the list if it stops
// short. When the whole range already exists, as many are inserted as deleted, so points after
// last keep their frame index.
void ShotAccess::ResetFramePoints(int s, int first, int last) {
    Scene& sc = Store();
    if (first < 0 || last < first) return;
    const int count = sc.Count(tables::kShots, s, 37);
    // Deletes just the part of the range that exists: with 10 points, first 8 and last 14, that is
    // min(7, 2) = 2.
    if (first < count) sc.DeleteAt(std::min(last - first + 1, count - first), tables::kShots, s, 37, first);
    const int now = sc.Count(tables::kShots, s, 37);
    // Fills the gap when the list ends before first, so that the next insertion does not start
    // past the end. With 3 points and first 5, two are inserted at index 3.
    if (now < first) sc.InsertAt(first - now, tables::kShots, s, 37, now);
    sc.InsertAt(last - first + 1, tables::kShots, s, 37, first);
}

int ShotAccess::GetFrameIntCount(int s, int f) const {
    if (Store().GetTypeAt(tables::kShots, s, 74, f) != DT_INTARR) return 0;
    // The store gives the length in bytes; each int takes 4. An element of another type was
    // already answered with 0.
    return Store().GetLen(tables::kShots, s, 74, f) / 4;
}

// The result depends on the arguments: n of 0 gives null, a null buffer gives the stored ints
// themselves, and otherwise up to n ints are copied and buffer is returned.
const int32_t* ShotAccess::GetFrameInts(int s, int f, int32_t* buffer, int n) const {
    if (n == 0) return nullptr;
    const auto* stored = static_cast<const int32_t*>(Store().GetDatumData(tables::kShots, s, 74, f));
    // This is the scene's own storage, not a copy, and n does not limit it; GetFrameIntCount tells
    // how many ints can be read.
    if (!buffer) return stored;
    // Never more than the element holds; the rest of the buffer is zero.
    const int have = std::min(n, GetFrameIntCount(s, f));
    if (have > 0 && stored) std::memcpy(buffer, stored, sizeof(int32_t) * size_t(have));
    // Zeroes the tail: with n = 6 and 4 ints stored, 16 bytes are copied and the last 8 cleared. A
    // negative n neither copies nor clears.
    if (n > have && n > 0) std::memset(buffer + std::max(have, 0), 0, sizeof(int32_t) * size_t(n - std::max(have, 0)));
    return buffer;
}

void ShotAccess::SetFrameInts(int s, int f, const int32_t* values, int n) {
    // The length is passed in bytes, which GetFrameIntCount divides by 4 again. It also relies on
    // the DT_INTARR type set here and counts any other type as empty.
    Store().SetValue(DT_INTARR, values, 4 * n, tables::kShots, s, 74, f);
}

namespace {

// The status is the record's first four bytes. They are copied out because an untyped buffer need
// not be aligned for an int.
int MatchStatus(const void* record) {
    int32_t status;
    std::memcpy(&status, record, 4);
    return status >= 0 ? 1 : 0;
}

}  // namespace

int ShotAccess::GetFrameMatch(int s, int f, void* record) const {
    // The caller's buffer must have room for all 1572 bytes. It is filled before the status is
    // judged, so a result of 0 still leaves the record readable there.
    Store().GetRaw(record, 1572, tables::kShots, s, 36, f);
    return MatchStatus(record);
}

void ShotAccess::SetFrameMatch(int s, int f, const void* record) {
    Store().SetValue(DT_AREALMAP, record, 1572, tables::kShots, s, 36, f);
}

int ShotAccess::GetStereoFrameMatch(int s, int f, void* record) const {
    // Same record layout as GetFrameMatch, but kept in a list of its own at attribute 73 instead
    // of 36.
    Store().GetRaw(record, 1572, tables::kShots, s, 73, f);
    return MatchStatus(record);
}

void ShotAccess::SetStereoFrameMatch(int s, int f, const void* record) {
    Store().SetValue(DT_AREALMAP, record, 1572, tables::kShots, s, 73, f);
}

int ShotAccess::GetRotoLayerCount(int s) const { return Store().Count(tables::kShots, s, shotattr::kRotoLayers); }

int ShotAccess::GetRotoLayerId(int& id, int s, int i) const {
    id = Store().GetI(tables::kShots, s, shotattr::kRotoLayers, i);
    return id;
}

int ShotAccess::TakeRotoLayerId(int& id, int s, int i) {
    // The id has to be read before the deletion, which moves the following ids down by one so that
    // index i then names the next layer.
    GetRotoLayerId(id, s, i);
    Store().DeleteAt(1, tables::kShots, s, shotattr::kRotoLayers, i);
    return id;
}

void ShotAccess::InsertRotoLayerId(int s, int i, int id) {
    // Makes room first, moving the ids from i on up by one; setting the value alone would
    // overwrite the id already there.
    Store().InsertAt(1, tables::kShots, s, shotattr::kRotoLayers, i);
    Store().SetI(id, tables::kShots, s, shotattr::kRotoLayers, i);
}

// ---- Stereo pairs: two adjacent shots, roles 1 then 2

int ShotAccess::GetStereoPrimaryShot(int& shot, int s) const {
    shot = -1;
    const int role = GetStereoRole(s), n = GetShotCount();
    // The roles must agree on both sides: a shot of role 1 whose follower is not role 2 is
    // unpaired. The bounds are tested before the neighbour is read. With roles 0, 1, 2, shots 1
    // and 2 both give 1.
    if (role == 1 && s + 1 < n && GetStereoRole(s + 1) == 2) shot = s;
    if (role == 2 && s >= 1 && GetStereoRole(s - 1) == 1) shot = s - 1;
    return shot;
}

int ShotAccess::GetStereoSecondaryShot(int& shot, int s) const {
    shot = -1;
    const int role = GetStereoRole(s), n = GetShotCount();
    // The same pair test as in GetStereoPrimaryShot, so the two functions find a pair or miss it
    // together; with roles 0, 1, 2, shots 1 and 2 both give 2 here.
    if (role == 1 && s + 1 < n && GetStereoRole(s + 1) == 2) shot = s + 1;
    if (role == 2 && s >= 1 && GetStereoRole(s - 1) == 1) shot = s;
    return shot;
}

bool ShotAccess::IsMatchedStereoPair(int s) const {
    int first, second;
    if (GetStereoPrimaryShot(first, s) < 0) return false;
    // Needs no check of its own, since a pair with a primary shot also has a secondary one.
    GetStereoSecondaryShot(second, s);
    return GetStartFrame(first) == GetStartFrame(second) && GetEndFrame(first) == GetEndFrame(second);
}

double ShotAccess::GetBackWidth(int s) const { return shotreads::BackWidth(Store(), s); }

int ShotAccess::GetMatchedStereoPartner(int& shot, int s) const {
    shot = -1;
    // The neighbour is known to exist, because the pair test has already checked the bounds and
    // both roles.
    if (IsMatchedStereoPair(s)) shot = GetStereoRole(s) == 1 ? s + 1 : s - 1;
    return shot;
}

int ShotAccess::GetStereoRigShot(int& shot, int s) const {
    shot = -1;
    if (!IsMatchedStereoPair(s)) return shot;
    int primary, secondary;
    GetStereoPrimaryShot(primary, s);
    GetStereoSecondaryShot(secondary, s);
    // The rig mode is read from the primary shot whichever half s is, so both halves get the same
    // answer. Modes 1 and 3 pick the secondary shot, the others the primary.
    const int mode = GetStereoRigMode(primary);
    shot = (mode == 1 || mode == 3) ? secondary : primary;
    return shot;
}
