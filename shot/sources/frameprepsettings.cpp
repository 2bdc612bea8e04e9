/*
 * Turns a shot's attributes and keyed channels into a plain value that says how to read and
 * prepare one frame, and decides when two such values ask for the same image. The main constructor
 * picks what to read by kind, then derives the adjustment flags, the two field adjustments and the
 * warp flag, in that order, since each step reads the one before. Equals then works on the stored
 * numbers alone, without going back to the scene. Copies share the calibration and colour map by
 * reference count, while the coefficient and curve arrays are assigned member by member.
 */
#include "shot/sources/frameprepsettings.h"

#include <cmath>
#include <stdexcept>

#include "base/strbuf.h"
#include "image/colormap.h"
#include "image/colormapmanager.h"
#include "lens/calibration.h"
#include "lens/calibrationlist.h"
#include "lens/lenskind.h"
#include "scene/keychannel.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"

namespace {

// Equal only when neither is a NaN.
bool Same(double a, double b) { return a == b; }

// Two empty arrays are equal. An array holding a NaN does not even equal itself, so such a request
// never matches a stored one.
bool SameArray(const DynArray<double>& a, const DynArray<double>& b) {
    if (a.Count() != b.Count()) return false;
    for (int i = 0; i < a.Count(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

// Modes 1 and 2 fall together, and both become 0 when the processing leaves the image alone. With
// changesImage false, modes 2 and 0 both give 0 and match; with it true they give 1 and 0 and
// differ. Mode 4 passes through unchanged.
int NormalisedInterlace(int mode, bool changesImage) {
    if (mode == 2) mode = 1;
    if (mode == 1 && !changesImage) mode = 0;
    return mode;
}

}  // namespace

// The empty braces matter: the struct has no member initialisers, so without them the lists and
// shifts would hold garbage that Equals then compares.
FieldAdjust FieldAdjust::Neutral() {
    FieldAdjust f{};
    f.scale = 1.0;
    f.angle = 0.7853981633974483;
    return f;
}

// The frame is a working frame, not the halved position of an interlaced shot, so the two fields
// of one position can carry different values.
FieldAdjust FieldAdjust::FromShot(QuaScene& shots, int s, int frame, int adjustFlags) {
    FieldAdjust f{};
    f.angle = shots.GetOutputViewAngleAt(s, frame);
    shots.GetOutputOffsetAt(s, frame, f.shift);
    f.rotation = shots.GetOutputKey50At(s, frame);
    f.scale = shots.GetOutputZoomAt(s, frame);
    if (adjustFlags & 1) {
        shots.GetFrameVec(0, s, frame, f.listA);
        shots.GetFrameVec(1, s, frame, f.listB);
    }
    return f;
}

bool FieldAdjust::Equals(const FieldAdjust& o) const {
    for (int k = 0; k < 3; ++k)
        if (!Same(listA[k], o.listA[k]) || !Same(listB[k], o.listB[k])) return false;
    return Same(shift[0], o.shift[0]) && Same(shift[1], o.shift[1]) && Same(rotation, o.rotation) &&
           Same(scale, o.scale) && Same(angle, o.angle);
}

// Key counts are tested first, because the value at frame 0 stands for the whole shot only while a
// channel has at most one key. A zoom keyed 1.0 and later 1.2 returns 1 here, although it may read
// as neutral at frame 0.
int ShotHasFrameAdjust(QuaScene& shots, int s) {
    KeyChannel offset(2, &shots, tables::kShots, s, 48);
    KeyChannel rotation(1, &shots, tables::kShots, s, 50);
    KeyChannel zoom(1, &shots, tables::kShots, s, 49);
    if (offset.GetKeyCount() > 1 || rotation.GetKeyCount() > 1 || zoom.GetKeyCount() > 1) return 1;
    double v[2];
    offset.EvalVec2(0, v);
    if (v[0] != 0.0 || v[1] != 0.0) return 1;
    if (rotation.EvalScalar(0) != 0.0 || zoom.EvalScalar(0) != 1.0) return 1;
    return 0;
}

int Vec4Differs(const double* a, const double* b) {
    for (int k = 0; k < 4; ++k)
        if (!Same(a[k], b[k])) return 1;
    return 0;
}

FramePrepSettings::FramePrepSettings() = default;

FramePrepSettings::FramePrepSettings(QuaScene& shots, int s, int frame, int kind) {
    // Must run before any test of kind, so that the cached and delivery branches below are reached
    // only with raw caching on.
    if (PrefRawCache.load() == 0) kind = kFull;

    position = frame;
    alphaNeeded = shots.NeedsAlpha(s) ? 1 : 0;
    attr64 = shots.GetAttr64(s);
    readBits = shots.GetBitsPerChannel(s);
    outputBits = shots.GetEffectiveAttr77(s);
    rangeAdjust = shots.GetRangeAdjust(s);
    interlaceMode = shots.GetInterlaceMode(s);
    // Two working frames share one stored frame: 10 and 11 both become position 5, and so the same
    // cache key. From here on, values read at position use the halved number.
    if (interlaceMode == 1 || interlaceMode == 2) {
        position = position >> 1;
        fieldFactor = 2;
    } else {
        fieldFactor = 1;
    }
    paddingMode = shots.GetPaddingMode(s);

    // Region and downsampling belong to the cached stage; the delivery stage gets the whole region
    // and 0 so that they are not applied a second time.
    if (kind == kDelivery) {
        region[0] = region[1] = 0;
        region[2] = region[3] = 1;
        downsample = 0;
    } else {
        downsample = shots.GetDownsample(s);
        shots.GetRegionAt(s, position, region);
    }
    // With downsample 0 the cached record carries no blur, so changing a blur in the shot leaves
    // this key as it was.
    if (kind == kCached && downsample == 0) {
        blur = lumaBlur = chromaBlur = 0;
    } else {
        // Negative values become 0. So does a NaN, because std::max returns its first argument
        // when the comparison fails; otherwise a NaN would keep the request from ever matching in
        // Equals.
        blur = std::max(0.0, shots.GetBlurAt(s, position));
        lumaBlur = std::max(0.0, shots.GetLumaBlurAt(s, position));
        chromaBlur = std::max(0.0, shots.GetChromaBlurAt(s, position));
    }
    inputAspect = shots.GetPictureAspect(s);
    plateWidth = shots.GetPlateWidth(s);
    squeeze = shots.GetSqueeze(s);
    lensKind = shots.GetPrepLensKind(s);

    // Members not assigned in this branch keep their initialisers, so cached-stage records agree
    // on colour, levels and curves whatever the shot says. The lens kind read just above is
    // overwritten on purpose.
    if (kind == kCached) {
        // Raw caching keeps the frame as read; colour, lens and geometry follow on delivery.
        lensKind = 1;
        attr66 = 1;
    } else {
        highPass = std::max(0.0, shots.GetHighPassAt(s, position));
        channel = shots.GetChannelSelect(s);
        shots.GetPadding(s, padding);
        StrBuf name;
        shots.GetPrepLensCaliName(name, s);
        // Stored without AddRef although the destructor releases it, so this relies on the lookup
        // handing over a reference. The colour map below is held the same way.
        calibration = FindLensCalibration(name.CStr());
        imageScale = shots.GetPrepScaleAt(s, position);
        if (calibration) {
            // Coefficients stay neutral: the calibration is the lens.
        } else if (lensKind != 1) {
            // The array holds exactly as many coefficients as the lens kind has parameters; for
            // kind 1 it stays empty and the separate members are used.
            const int n = LensKindParamCount(lensKind);
            for (int i = 0; i < n; ++i) lensCoefs.Push(shots.GetPrepLensCoefAt(i, s, position));
        } else {
            lensCoef1 = shots.GetPrepQuadraticAt(s, position);
            lensCoef2 = shots.GetPrepCubicAt(s, position);
            lensCoef3 = shots.GetPrepQuarticAt(s, position);
            lensScale = shots.GetPrepVScaleAt(s, position);
            const double e = shots.GetPrepEccentricityAt(s, position);
            // Squares the value but keeps its sign: 2 gives 4 and -2 gives -4, where a plain
            // square would give 4 for both.
            lensSignedSquare = std::fabs(e) * e;
        }
        StrBuf mapName;
        shots.GetColorMapName(mapName, s);
        if (mapName.Length() > 0) {
            try {
                colorMap = ColorMapManager::Get()->Find(mapName);
            } catch (const std::logic_error&) {
                colorMap = nullptr;  // no manager in this process: no colour map
            }
        }
        shots.GetLevelsAt(s, position, levelLow, levelMid, levelHigh);
        saturation = shots.GetSaturationAt(s, position);
        hue = shots.GetHueShiftAt(s, position);
        exposure = shots.GetExposureAt(s, position);
        attr27 = shots.Shots().GetAttr27(s);
        attr66 = shots.GetAttr66(s);
        mirrorFlip = shots.GetMirrorMode(s);
        denoise = std::max(0.0, shots.GetDenoiseAt(s, position));
        vrFlags = shots.GetVRFlags(s);
        curveFlags = shots.GetTonvaleEnable(s);
        // Only curves whose bit is set are read. Flags of 5 fill curves 0 and 2 and leave the
        // other three empty.
        if (curveFlags != 0) {
            shots.GetTonvaleRange(s, curveRange);
            for (int k = 0; k < 5; ++k)
                if (curveFlags & (1 << k)) shots.GetCurveArraysAt(s, k, frame, curveIn[k], curveOut[k]);
        }
    }

    const int h = shots.GetOutputFlags(s);
    // A size of 0 by 0 means that no output size is imposed; FillWarpNeeded takes any other size
    // as a reason to warp.
    if ((h & 0x80) && kind != kCached) {
        outputWidth = shots.GetOutputWidth(s);
        outputHeight = shots.GetOutputHeight(s);
        outputAspect = shots.GetOutputAspect(s);
    } else {
        outputWidth = outputHeight = 0;
        outputAspect = shots.GetAspect(s);
    }

    // Bit 0 stands for the two per-frame lists, which must both have entries and be enabled by one
    // of the low two output flags; bit 1 stands for an offset, rotation or zoom. A shot with both
    // gets 3, and a cached-stage record keeps 0.
    adjustFlags = 0;
    if (kind != kCached) {
        if (shots.GetFrameVecCount(0, s) > 0 && shots.GetFrameVecCount(1, s) > 0 && (h & 3) != 0) adjustFlags |= 1;
        if (ShotHasFrameAdjust(shots, s)) adjustFlags |= 2;
    }
    FillFieldAdjust(shots, s, h);
    FillWarpNeeded();
}

// Needs position, interlaceMode, adjustFlags, vrFlags and lensKind already set. When none of the
// three conditions calls for an adjustment, both fields stay neutral and no channel is read.
void FramePrepSettings::FillFieldAdjust(QuaScene& shots, int s, int h) {
    field[0] = field[1] = FieldAdjust::Neutral();
    adjustInWarp = 0;
    if (adjustFlags == 0 && (vrFlags & 2) == 0 && !LensKindIsFisheye(lensKind)) return;
    const int p = position;
    // Working frames are rebuilt from the position and placed where FieldOf looks for them.
    // Position 5 in mode 1 puts frame 10 in field 0 and frame 11 in field 1; mode 2 swaps them.
    // Mode 4 fills only field 1, and other modes only field 0. Change this together with FieldOf.
    switch (interlaceMode) {
    case 4: field[1] = FieldAdjust::FromShot(shots, s, p, adjustFlags); break;
    case 1:
        field[0] = FieldAdjust::FromShot(shots, s, 2 * p, adjustFlags);
        field[1] = FieldAdjust::FromShot(shots, s, 2 * p + 1, adjustFlags);
        break;
    case 2:
        field[1] = FieldAdjust::FromShot(shots, s, 2 * p, adjustFlags);
        field[0] = FieldAdjust::FromShot(shots, s, 2 * p + 1, adjustFlags);
        break;
    default: field[0] = FieldAdjust::FromShot(shots, s, p, adjustFlags); break;
    }
    // Both bits, 0x01 and 0x20, have to be set; either one alone gives 0.
    adjustInWarp = (h & 0x21) == 0x21 ? 1 : 0;
}

// Runs last, as it reads the results of the earlier steps. An adjustment, an output size, a
// calibration, the VR bit or an image scale settles it; only then are the lens numbers examined. A
// fisheye kind needs the warp even with neutral coefficients.
void FramePrepSettings::FillWarpNeeded() {
    if (adjustFlags != 0 || outputWidth != 0 || outputHeight != 0 || calibration || (vrFlags & 2) ||
        imageScale != 1.0) {
        warpNeeded = 1;
    } else if (lensKind != 1) {
        warpNeeded = (!LensCoefsNeutral(lensKind, lensCoefs.Data()) || LensKindIsFisheye(lensKind)) ? 1 : 0;
    } else {
        warpNeeded = (lensCoef1 != 0 || lensCoef2 != 0 || lensCoef3 != 0 || lensScale != 1.0) ? 1 : 0;
    }
}

// Copy releases what the record held before, which is harmless here because the member
// initialisers have already set both pointers to null.
FramePrepSettings::FramePrepSettings(const FramePrepSettings& other) { Copy(other); }

FramePrepSettings& FramePrepSettings::operator=(const FramePrepSettings& other) {
    if (this != &other) Copy(other);
    return *this;
}

FramePrepSettings::~FramePrepSettings() {
    if (calibration) calibration->Release();
    if (colorMap) colorMap->Release();
}

// The new reference is taken before the old one is dropped. If the same object is passed in and
// this record holds its last reference, the reverse order would destroy it before it is stored
// again. SetColorMap keeps the same order.
void FramePrepSettings::SetCalibration(CaliMap* cali) {
    if (cali) cali->AddRef();
    if (calibration) calibration->Release();
    calibration = cali;
}

void FramePrepSettings::SetColorMap(ColorMap* map) {
    if (map) map->AddRef();
    if (colorMap) colorMap->Release();
    colorMap = map;
}

// The two shared objects go through their setters to keep the counts right; everything else is
// copied by hand. A new member has to be added here too, or copies of a request silently keep its
// old value.
void FramePrepSettings::Copy(const FramePrepSettings& o) {
    SetCalibration(o.calibration);
    SetColorMap(o.colorMap);
    position = o.position;
    alphaNeeded = o.alphaNeeded;
    attr64 = o.attr64;
    readBits = o.readBits;
    outputBits = o.outputBits;
    rangeAdjust = o.rangeAdjust;
    paddingMode = o.paddingMode;
    interlaceMode = o.interlaceMode;
    fieldFactor = o.fieldFactor;
    downsample = o.downsample;
    blur = o.blur;
    highPass = o.highPass;
    lumaBlur = o.lumaBlur;
    chromaBlur = o.chromaBlur;
    inputAspect = o.inputAspect;
    plateWidth = o.plateWidth;
    squeeze = o.squeeze;
    outputAspect = o.outputAspect;
    outputWidth = o.outputWidth;
    outputHeight = o.outputHeight;
    for (int k = 0; k < 4; ++k) {
        padding[k] = o.padding[k];
        region[k] = o.region[k];
        curveRange[k] = o.curveRange[k];
    }
    lensCoef1 = o.lensCoef1;
    lensCoef2 = o.lensCoef2;
    lensCoef3 = o.lensCoef3;
    imageScale = o.imageScale;
    lensScale = o.lensScale;
    lensSignedSquare = o.lensSignedSquare;
    levelLow = o.levelLow;
    levelMid = o.levelMid;
    levelHigh = o.levelHigh;
    saturation = o.saturation;
    hue = o.hue;
    exposure = o.exposure;
    channel = o.channel;
    attr27 = o.attr27;
    attr66 = o.attr66;
    mirrorFlip = o.mirrorFlip;
    denoise = o.denoise;
    vrFlags = o.vrFlags;
    lensKind = o.lensKind;
    lensCoefs = o.lensCoefs;
    curveFlags = o.curveFlags;
    for (int k = 0; k < 5; ++k) {
        curveIn[k] = o.curveIn[k];
        curveOut[k] = o.curveOut[k];
    }
    adjustInWarp = o.adjustInWarp;
    warpNeeded = o.warpNeeded;
    adjustFlags = o.adjustFlags;
    field[0] = o.field[0];
    field[1] = o.field[1];
}

// Returns 0 at the first difference. A new member that affects the image must be compared here, or
// a request could be answered with a frame prepared under other settings. Some differences are
// skipped on condition, where this record's processing does not use the value.
int FramePrepSettings::Equals(const FramePrepSettings& b) const {
    const FramePrepSettings& a = *this;
    if (a.position != b.position || a.alphaNeeded != b.alphaNeeded || a.attr64 != b.attr64 ||
        a.readBits != b.readBits || a.outputBits != b.outputBits || !Same(a.rangeAdjust, b.rangeAdjust) ||
        a.paddingMode != b.paddingMode)
        return 0;
    if (a.interlaceMode != b.interlaceMode) {
        // One answer, taken from this record, normalises both modes; b's own processing is not
        // asked.
        const bool changes = a.ChangesImage() != 0;
        if (NormalisedInterlace(a.interlaceMode, changes) != NormalisedInterlace(b.interlaceMode, changes)) return 0;
    }
    if (!Same(a.blur, b.blur) || !Same(a.lumaBlur, b.lumaBlur) || !Same(a.chromaBlur, b.chromaBlur) ||
        !Same(a.highPass, b.highPass) || a.downsample != b.downsample)
        return 0;
    // An aspect difference alone does not separate two requests unless this record's processing
    // depends on it.
    if ((!Same(a.inputAspect, b.inputAspect) || !Same(a.outputAspect, b.outputAspect)) && a.UsesAspect()) return 0;
    if (a.outputWidth != b.outputWidth || a.outputHeight != b.outputHeight) return 0;
    if (Vec4Differs(a.padding, b.padding) || Vec4Differs(a.region, b.region) || a.calibration != b.calibration)
        return 0;
    if (!Same(a.squeeze, b.squeeze)) return 0;
    // Calibrations were compared by pointer above, so here both records share one or have none.
    // With one, the three coefficients are ignored, and the plate width counts only if the
    // calibration is in millimetres.
    if (!a.calibration) {
        if (!Same(a.lensCoef1, b.lensCoef1) || !Same(a.lensCoef2, b.lensCoef2) || !Same(a.lensCoef3, b.lensCoef3))
            return 0;
    } else if (a.calibration->inMillimetres && !Same(a.plateWidth, b.plateWidth)) {
        return 0;
    }
    if (!Same(a.imageScale, b.imageScale) || !Same(a.lensScale, b.lensScale) ||
        !Same(a.lensSignedSquare, b.lensSignedSquare) || a.colorMap != b.colorMap || !Same(a.levelLow, b.levelLow) ||
        !Same(a.levelMid, b.levelMid) || !Same(a.levelHigh, b.levelHigh) || !Same(a.saturation, b.saturation) ||
        !Same(a.hue, b.hue) || !Same(a.exposure, b.exposure) || a.channel != b.channel || a.attr27 != b.attr27 ||
        a.attr66 != b.attr66 || a.mirrorFlip != b.mirrorFlip || !Same(a.denoise, b.denoise) || a.vrFlags != b.vrFlags ||
        a.lensKind != b.lensKind)
        return 0;
    if (a.lensKind != 1 && !SameArray(a.lensCoefs, b.lensCoefs)) return 0;
    if (a.adjustInWarp != b.adjustInWarp || a.warpNeeded != b.warpNeeded || a.adjustFlags != b.adjustFlags) return 0;
    // Mirrors the early return of FillFieldAdjust: where that leaves both fields neutral there is
    // nothing to compare.
    if (a.adjustFlags != 0 || (a.vrFlags & 2) || LensKindIsFisheye(a.lensKind)) {
        if (!a.field[0].Equals(b.field[0]) || !a.field[1].Equals(b.field[1])) return 0;
    }
    if (a.curveFlags != b.curveFlags) return 0;
    // Without curves, the range and the arrays have no say, so leftover values in them cannot
    // cause a mismatch.
    if (a.curveFlags == 0) return 1;
    if (Vec4Differs(a.curveRange, b.curveRange)) return 0;
    for (int k = 0; k < 5; ++k)
        if (!SameArray(a.curveIn[k], b.curveIn[k]) || !SameArray(a.curveOut[k], b.curveOut[k])) return 0;
    return 1;
}

// Neutral means 1 for downsample and the scales, not 0, so a downsample of 0 counts as a change.
// Colour, levels and denoise are not looked at: a record that differs from neutral only in
// saturation still gives 0.
int FramePrepSettings::ChangesImage() const {
    const double neutralRegion[4] = {0, 0, 1, 1};
    const double zero[4] = {0, 0, 0, 0};
    return (lensCoef1 != 0 || lensCoef2 != 0 || lensCoef3 != 0 || calibration || imageScale != 1.0 ||
            lensScale != 1.0 || lensSignedSquare != 1.0 || blur != 0 || lumaBlur != 0 || chromaBlur != 0 ||
            highPass != 0 || downsample != 1 || Vec4Differs(padding, zero) || Vec4Differs(region, neutralRegion) ||
            adjustFlags != 0)
               ? 1
               : 0;
}

int FramePrepSettings::UsesAspect() const {
    return (lensCoef1 != 0 || lensCoef2 != 0 || lensCoef3 != 0 || calibration || blur != 0 || lumaBlur != 0 ||
            chromaBlur != 0 || outputWidth != 0 || outputHeight != 0 || highPass != 0 || adjustFlags != 0)
               ? 1
               : 0;
}

// Mode 1 sends frame 10 to field 0 and frame 11 to field 1, mode 2 the other way round. Masking
// with 1 keeps the result usable as an index into the two fields for negative frames too.
int FramePrepSettings::FieldOf(int frame, int mode) {
    if (mode == 1) return frame & 1;
    if (mode == 2) return 1 - (frame & 1);
    if (mode == 4) return 1;
    return 0;
}
