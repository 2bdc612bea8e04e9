#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "scene/nodetree/scene.h"
#include "scene/sceneaccessor.h"

class ShotCache;

// The shot record (table 1, one row per shot) and its accessors; the frame sources, frame
// views and preprocessor presets behind them are the shot layer's (shot/). Shot indices,
// attribute presence and list element types are the caller's preconditions; setters record
// undo units; frames are working frames.
class ShotAccess : public ISceneAccessor {
public:
    // The shot caches, element i for shot i; made and kept in line by RebuildShotCaches.
    std::vector<std::shared_ptr<ShotCache>> shotCaches;

    // ---- Shot caches (made by the frame sources through the shot seams)
    // Records an undo unit "Reload Shots" that rebuilds the caches on undo (side 0) or on
    // redo (side 1); shot-table edits are bracketed by side 0 before and side 1 after.
    void AddReloadShotsUndo(int side);
    // Brings the cache list into line with the shot table.
    void RebuildShotCaches();
    // Releases every shot cache; the list becomes empty.
    void ClearShotCaches();
    // Flushes shot s's frames and gives it a new cache bound to its current file names.
    void RecreateShotCache(int s);
    void FlushShot(int s) { RecreateShotCache(s); }

    // ---- Record
    // Appends a shot row with every new-shot value; the new index, also into shot.
    int CreateShot(int& shot);
    // Bit 0: blip fields 0, 8, 4, 6, 1, 9, 5, 7; bit 1: fields 10-20.
    void ResetBlipSettings(int s, int flags);
    void ResetPrepSettings(int s);
    void ResetGreenScreenKey(int s);
    // Curve storage of a shot (table 1) or a preparation set (table 10).
    void ResetTonvaleCurves(int table, int row);
    void InitTonvaleCurves(int table, int row);
    void InitTonvaleCurve(int table, int row, int curve);
    bool IsTonvaleCurveNeutral(int table, int row, int curve) const;

    // ---- Plain attributes
    void GetImageFileName(StrBuf& out, int s) const;
    void SetImageFileName(int s, const char* name);
    double GetAspect(int s) const;
    // The film-back width that relates focal length and field of view.
    double GetBackWidth(int s) const;
    void SetAspect(int s, double v);
    int GetStartFrame(int s) const;
    void ClearStartFrame(int s);
    int GetEndFrame(int s) const;
    void SetEndFrame(int s, int v);
    double GetFrameRate(int s) const;
    // 0 or less is stored as 30.
    void SetFrameRate(int s, double v);
    int GetInterlaceMode(int s) const;
    void ResetInterlaceMode(int s);
    int GetSupvFilterSize(int s) const;
    void SetSupvFilterSize(int s, int v);
    int GetMotionKind(int s) const;
    void SetMotionKind(int s, int v);
    int GetAlphaLevels(int s) const;
    // The mask levels are the object slots the shot codes.
    int GetAlphaLevelCount(int s) const { return GetAlphaLevels(s); }
    int GetSlotCount(int s) const { return GetAlphaLevels(s); }
    void ClearAlphaLevels(int s);
    int GetBitsPerChannel(int s) const;
    void SetBitsPerChannel(int s, int v);
    double GetRangeAdjust(int s) const;
    // The depth (attribute 12) and range adjustment (13) of the shot's reads; the preferences
    // "save16" and "expose" where the shot lacks them.
    int GetReadDepth(int s) const;
    double GetReadStops(int s) const;
    // The lens-workflow setting (attribute 121): a digit, or "JSON:" and a JSON text.
    void GetLensWorkflowText(StrBuf& out, int s) const;
    void SetRangeAdjust(int s, double v);
    double GetPlateWidth(int s) const;
    void SetPlateWidth(int s, double v);
    double GetSqueeze(int s) const;
    void SetSqueeze(int s, double v);
    double GetAttr16(int s) const;
    void SetAttr16(int s, double v);
    int GetAttr17(int s) const;
    void ClearAttr17(int s);
    int GetDownsample(int s) const;
    void ResetDownsample(int s);
    int GetPaddingMode(int s) const;
    void ResetPaddingMode(int s);
    int GetChannelSelect(int s) const;
    void ResetChannelSelect(int s);
    int GetChannelCode(int s) const { return GetChannelSelect(s); }
    int GetAttr27(int s) const;
    void ResetAttr27(int s);
    double GetPictureAspect(int s) const;
    void SetPictureAspect(int s, double v);
    double GetSourceAspect(int s) const;
    void SetSourceAspect(int s, double v);
    int GetGreenScreenOn(int s) const;
    void ClearGreenScreenOn(int s);
    int IsGreenScreenOn(int s) const { return GetGreenScreenOn(s); }
    void SetGreenScreenOff(int s) { ClearGreenScreenOn(s); }
    int GetGreenScreenBlips(int s) const { return GetGreenScreenOn(s); }
    double GetGreenScreenLuma(int s) const;
    void SetGreenScreenLuma(int s, double v);
    double GetGreenScreenChroma(int s) const;
    void SetGreenScreenChroma(int s, double v);
    double GetGreenScreenHue(int s) const;
    void SetGreenScreenHue(int s, double v);
    double GetGreenScreenHueTolerance(int s) const;
    void SetGreenScreenHueTolerance(int s, double v);
    double GetGreenScreenRadius(int s) const;
    void SetGreenScreenRadius(int s, double v);
    double GetGreenScreenSetting6(int s) const;
    void SetGreenScreenSetting6(int s, double v);
    // The sixth keying setting is the key's coverage.
    double GetGreenScreenCoverage(int s) const { return GetGreenScreenSetting6(s); }
    void SetGreenScreenCoverage(int s, double v) { SetGreenScreenSetting6(s, v); }
    int GetAttr64(int s) const;
    void ClearAttr64(int s);
    int GetAttr66(int s) const;
    void SetAttr66(int s, int v);
    int GetSupvFilterMode(int s) const;
    void SetSupvFilterMode(int s, int v);
    int GetSourceFrameCount(int s) const;
    void SetSourceFrameCount(int s, int v);
    int GetStereoRole(int s) const;
    void ClearStereoRole(int s);
    void GetPrepLensCaliName(StrBuf& out, int s) const;
    void SetPrepLensCaliName(int s, const char* name);
    void GetColorMapName(StrBuf& out, int s) const;
    void SetColorMapName(int s, const char* name);
    // Attribute 77 when 0 or more, else attribute 12.
    int GetEffectiveAttr77(int s) const;
    void ClearAttr77(int s);
    void GetAttr78(StrBuf& out, int s) const;
    void ClearAttr78(int s);
    void GetAttr79(StrBuf& out, int s) const;
    void ClearAttr79(int s);
    void GetAttr80(StrBuf& out, int s) const;
    void ClearAttr80(int s);
    int GetAttr81(int s) const;
    void ClearAttr81(int s);
    int GetMirrorMode(int s) const;
    void ResetMirrorMode(int s);
    int GetStereoRigMode(int s) const;
    void ResetStereoRigMode(int s);
    int GetFindCorners(int s) const;
    void SetFindCorners(int s, int v);
    int GetCornerBlips(int s) const { return GetFindCorners(s); }
    int64_t GetShotId(int s) const;
    int GetAttr106(int s) const;
    void ClearAttr106(int s);
    int GetRollingShutterEnabled(int s) const;
    void SetRollingShutterEnabled(int s, int v);
    double GetRollingShutter(int s) const;
    void SetRollingShutter(int s, double v);
    void GetAttr109(StrBuf& out, int s) const;
    void ClearAttr109(int s);
    void GetAttr110(StrBuf& out, int s) const;
    void ClearAttr110(int s);
    void GetAttr111(StrBuf& out, int s) const;
    void ClearAttr111(int s);
    int GetAttr115(int s) const;
    void SetAttr115(int s, int v);
    int GetAttr116(int s) const;
    void SetAttr116(int s, int v);
    // The geometric tracker's image channel (as ImgBufferToZImage takes it) and alpha mode.
    int GetVorlChannels(int s) const { return GetAttr115(s); }
    int GetVorlAlphaMode(int s) const { return GetAttr116(s); }
    int GetVRFlags(int s) const;
    void ClearVRFlags(int s);
    int GetPrepLensKind(int s) const;
    void SetPrepLensKindRaw(int s, int kind);
    void GetAttr121(StrBuf& out, int s) const;
    void SetAttr121(int s, const char* text);
    void GetSecondFileName(StrBuf& out, int s) const;
    void SetSecondFileName(int s, const char* name);
    void GetAttr128(StrBuf& out, int s) const;
    void SetAttr128(int s, const char* text);
    int GetNNTileWidth(int s) const;
    void SetNNTileWidth(int s, int v);
    int GetNNTileHeight(int s) const;
    void SetNNTileHeight(int s, int v);
    int GetNNTilesPerBatch(int s) const;
    void SetNNTilesPerBatch(int s, int v);
    double GetNNMinAmplitude(int s) const;
    void SetNNMinAmplitude(int s, double v);
    double GetAttr133(int s) const;
    void SetAttr133(int s, double v);
    double GetNNBlipDensity(int s) const;
    void SetNNBlipDensity(int s, double v);
    int GetLightInvariant(int s) const;
    void SetLightInvariant(int s, int v);
    int GetMatchFrameNumbers(int s) const;
    void SetMatchFrameNumbers(int s, int v);
    double GetShutterAngle(int s) const;
    void SetShutterAngle(int s, double v);
    double GetShutterPhase(int s) const;
    void SetShutterPhase(int s, double v);
    int GetLastImageWidth(int s) const;
    void SetLastImageWidth(int s, int v);
    int GetLastImageHeight(int s) const;
    void SetLastImageHeight(int s, int v);
    int GetTonvaleEnable(int s) const;
    void SetTonvaleEnable(int s, int bits);
    int64_t GetAttr288(int s) const;
    void ClearAttr288(int s);
    int64_t GetAttr289(int s) const;
    void SetAttr289(int s, int64_t v);
    // The roto layer last current on the shot.
    int64_t GetRememberedRotoLayer(int s) const { return GetAttr289(s); }
    void SetRememberedRotoLayer(int s, int64_t id) { SetAttr289(s, id); }

    // ---- Blip-detection settings (attribute 11, fields 0-20)
    int GetBlipSizeB(int s) const;
    void SetBlipSizeB(int s, int v);
    int GetBlipSizeS(int s) const;
    void SetBlipSizeS(int s, int v);
    double GetBlipThresholdB(int s) const;
    void SetBlipThresholdB(int s, double v);
    double GetBlipThresholdS(int s) const;
    void SetBlipThresholdS(int s, double v);
    double GetBlipMatchB(int s) const;
    void SetBlipMatchB(int s, double v);
    double GetBlipMatchS(int s) const;
    void SetBlipMatchS(int s, double v);
    double GetBlipMarginB(int s) const;
    void SetBlipMarginB(int s, double v);
    double GetBlipMarginS(int s) const;
    void SetBlipMarginS(int s, double v);
    double GetBlipDensityB(int s) const;
    void SetBlipDensityB(int s, double v);
    double GetBlipDensityS(int s) const;
    void SetBlipDensityS(int s, double v);
    int GetBlipSetting10(int s) const;
    void ResetBlipSetting10(int s);
    double GetBlipSetting11(int s) const;
    void SetBlipSetting11(int s, double v);
    double GetBlipSetting12(int s) const;
    void SetBlipSetting12(int s, double v);
    int GetBlipSetting13(int s) const;
    void ResetBlipSetting13(int s);
    int GetBlipSetting14(int s) const;
    void ResetBlipSetting14(int s);
    int GetBlipSetting15(int s) const;
    void ResetBlipSetting15(int s);
    int GetBlipSetting16(int s) const;
    void ResetBlipSetting16(int s);
    int GetBlipSetting17(int s) const;
    void ResetBlipSetting17(int s);
    double GetBlipSetting18(int s) const;
    void SetBlipSetting18(int s, double v);
    double GetBlipSetting19(int s) const;
    void SetBlipSetting19(int s, double v);
    double GetBlipSetting20(int s) const;
    void SetBlipSetting20(int s, double v);
    // The ten class settings present in the configuration section, each only when present.
    void LoadBlipSettingsFromConfig(int s, uint32_t section);

    // ---- Table, camera, frames and geometry
    int GetShotCount() const;
    int FindShotCamera(int& camera, int s) const;
    int GetMotionEstimateMode(int s) const;
    int GetFieldFactor(int s) const;
    int GetFieldParity(int s) const;
    int GetShotLength(int s) const;
    int GetFrameNumberOffset(int s);
    void CacheFrameNumberOffset(int s);
    // The shot's prepared image size in pixels, from its shot cache.
    void GetImageSize(int s, int& width, int& height);
    // Working aspect times image height over image width.
    double GetPixelAspect(int s);
    void GetPadding(int s, double* padding) const;
    void SetPadding(int s, const double* padding);
    static void GetPaddingFactors(const double* padding, double* factors);
    double GetPaddedPlateWidth(int s) const;
    void GetPaddedSensorSize(int s, float* size) const;
    bool UsesAlphaLevels(int s) const;
    bool HasAlphaLevels(int s) const { return UsesAlphaLevels(s); }
    bool NeedsAlpha(int s) const;

    // ---- Per-frame lists
    int IsFrameSkipped(int s, int f) const;
    void SetFrameSkipped(int s, int f, int flag);
    void TruncateSkipFlags(int s, int n);
    int FindUnskippedFrame(int s, int f, int direction) const;
    int GetFramePoint(int s, int f, double* point) const;
    void SetFramePoint(int s, int f, const double* point);
    void ResetFramePoints(int s, int first, int last);
    // The frame points are the blip trails' mean frame motion.
    void SetFrameMotion(int s, int f, const double* motion) { SetFramePoint(s, f, motion); }
    void ResetFrameMotion(int s, int first, int last) { ResetFramePoints(s, first, last); }
    int GetFrameIntCount(int s, int f) const;
    const int32_t* GetFrameInts(int s, int f, int32_t* buffer, int n) const;
    void SetFrameInts(int s, int f, const int32_t* values, int n);
    void SetStereoLinks(int s, int f, const int32_t* links, int n) { SetFrameInts(s, f, links, n); }
    // 1572-byte records; 1 when the record's status is 0 or more.
    int GetFrameMatch(int s, int f, void* record) const;
    void SetFrameMatch(int s, int f, const void* record);
    int GetStereoFrameMatch(int s, int f, void* record) const;
    void SetStereoFrameMatch(int s, int f, const void* record);
    int GetRotoLayerCount(int s) const;
    int GetRotoLayerId(int& id, int s, int i) const;
    int TakeRotoLayerId(int& id, int s, int i);
    void InsertRotoLayerId(int s, int i, int id);

    // ---- Stereo pairs
    int GetStereoPrimaryShot(int& shot, int s) const;
    int GetStereoSecondaryShot(int& shot, int s) const;
    // A partner lookup that gives the pair's first shot asks again with this one.
    int GetStereoPartner2(int& shot, int s) const { return GetStereoSecondaryShot(shot, s); }
    // The pair's shot of role 1 and of role 2, as the trackers and the solver ask; -1 when none.
    int GetStereoFirstShot(int s) const {
        int t;
        return GetStereoPrimaryShot(t, s);
    }
    int GetStereoSecondShot(int s) const {
        int t;
        return GetStereoSecondaryShot(t, s);
    }
    bool IsMatchedStereoPair(int s) const;
    int GetMatchedStereoPartner(int& shot, int s) const;
    int GetStereoRigShot(int& shot, int s) const;

    // ---- Preprocessor lens
    void SetPrepLensKind(int s, int kind);
    int GetPrepLensCoefCount(int s) const;
    int CountPrepLensChannels(int s) const;
    double GetPrepLensCoefAt(int i, int s, int f) const;
    void SetPrepLensCoefAt(int i, int s, int f, double v);
    int ClearPrepLensCoefKeys(int i, int s);
    int GetPrepLensCoefKeyCount(int i, int s) const;
    int GetLensCoefKeyCount(int i, int s) const { return GetPrepLensCoefKeyCount(i, s); }
    bool IsPrepLensCoefAnimated(int i, int s) const;
    int FindPrepLensCoefKey(int i, int s, int f) const;
    bool HasPrepLensKeyAt(int s, int f) const;
    void ResetPrepLensCoefs(int s);
    // Mode 0 keeps channels whose default already holds the kind's default; the count rebuilt.
    int ResetLensCoefChannels(int table, int row, int mode);
    bool IsPrepLensNeutral(int s) const;
    bool IsPrepLensAnimated(int s) const;
    bool HasPrepLensDistortion(int s) const;
    void ScalePrepLensCoefs(int s, double x);
    void SetPrepLensFromCamera(int s, int camera);
    void CopyCameraLensCoefs(int s, int camera);

    // ---- Keyed channels (the setters named without "At" write the key at frame 0)
    double GetSaturationAt(int s, int f) const;
    void SetSaturation(int s, double v);
    int ResetSaturation(int s);
    int FindSaturationKey(int s, int f) const;
    double GetHueShiftAt(int s, int f) const;
    void SetHueShift(int s, double v);
    int ResetHueShift(int s);
    int FindHueShiftKey(int s, int f) const;
    double GetExposureAt(int s, int f) const;
    void SetExposure(int s, double v);
    int ResetExposure(int s);
    int FindExposureKey(int s, int f) const;
    bool GetLevelsAt(int s, int f, double& black, double& middle, double& white) const;
    void SetLevelsAt(int s, int f, double black, double middle, double white);
    int ResetLevels(int s);
    bool GetRegionAt(int s, int f, double* region) const;
    void SetRegionAt(int s, int f, const double* region);
    int DeleteRegionKeys(int s, int f, int flags);
    double GetBlurAt(int s, int f) const;
    void SetBlur(int s, double v);
    int ClearBlur(int s);
    int FindBlurKey(int s, int f) const;
    double GetHighPassAt(int s, int f) const;
    void SetHighPass(int s, double v);
    int ClearHighPass(int s);
    int FindHighPassKey(int s, int f) const;
    double GetLumaBlurAt(int s, int f) const;
    void SetLumaBlur(int s, double v);
    int ClearLumaBlur(int s);
    int FindLumaBlurKey(int s, int f) const;
    double GetChromaBlurAt(int s, int f) const;
    void SetChromaBlur(int s, double v);
    int ClearChromaBlur(int s);
    int FindChromaBlurKey(int s, int f) const;
    double GetDenoiseAt(int s, int f) const;
    void SetDenoise(int s, double v);
    int ClearDenoise(int s);
    int FindDenoiseKey(int s, int f) const;
    double GetPrepScaleAt(int s, int f) const;
    double GetLensScale(int s, int f) const { return GetPrepScaleAt(s, f); }
    void SetPrepScale(int s, double v);
    int ResetPrepScale(int s);
    int FindPrepScaleKey(int s, int f) const;
    double GetPrepQuadraticAt(int s, int f) const;
    void SetPrepQuadraticAt(int s, int f, double v);
    int ResetPrepQuadratic(int s);
    int FindPrepQuadraticKey(int s, int f) const;
    double GetPrepCubicAt(int s, int f) const;
    void SetPrepCubicAt(int s, int f, double v);
    int ResetPrepCubic(int s);
    int FindPrepCubicKey(int s, int f) const;
    double GetPrepQuarticAt(int s, int f) const;
    void SetPrepQuarticAt(int s, int f, double v);
    int ResetPrepQuartic(int s);
    int FindPrepQuarticKey(int s, int f) const;
    double GetPrepVScaleAt(int s, int f) const;
    void SetPrepVScaleAt(int s, int f, double v);
    int ResetPrepVScale(int s);
    int FindPrepVScaleKey(int s, int f) const;
    double GetPrepEccentricityAt(int s, int f) const;
    void SetPrepEccentricityAt(int s, int f, double v);
    int ResetPrepEccentricity(int s);
    int FindPrepEccentricityKey(int s, int f) const;
    double GetOutputKey46At(int s, int f) const;
    void SetOutputKey46(int s, double v);
    int DeleteOutputKey46Keys(int s, int f, int flags);
    int FindOutputKey46Key(int s, int f) const;
    void GetOutputOffsetAt(int s, int f, double* offset) const;
    void SetOutputOffsetAt(int s, int f, const double* offset);
    int ResetOutputOffset(int s);
    int FindOutputOffsetKey(int s, int f) const;
    double GetOutputZoomAt(int s, int f) const;
    void SetOutputZoomAt(int s, int f, double v);
    int ResetOutputZoom(int s);
    int FindOutputZoomKey(int s, int f) const;
    double GetOutputKey50At(int s, int f) const;
    void SetOutputKey50(int s, double v);
    int DeleteOutputKey50Keys(int s, int f, int flags);
    int FindOutputKey50Key(int s, int f) const;
    double GetOutputViewAngleAt(int s, int f) const;
    void SetOutputViewAngleAt(int s, int f, double v);
    int ResetOutputViewAngle(int s);
    int FindOutputViewAngleKey(int s, int f) const;

    // ---- Output geometry (attributes 45-57)
    int GetOutputFlags(int s) const;
    void SetOutputFlags(int s, int v);
    void ToggleOutputFlags(int s, int mask);
    double GetOutputValue47(int s) const;
    void SetOutputValue47(int s, double v);
    int GetOutputWidth(int s) const;
    void SetOutputWidth(int s, int v);
    int GetOutputHeight(int s) const;
    void SetOutputHeight(int s, int v);
    double GetOutputAspect(int s) const;
    void SetOutputAspect(int s, double v);
    int GetFrameVecCount(int i, int s) const;
    void ClearFrameVecs(int i, int s);
    void GetFrameVec(int i, int s, int f, double* v) const;
    void SetFrameVec(int i, int s, int f, const double* v);
    void SetFrameVecRange(int i, int s, const double* values, int first, int last);
    void ResetPrepLensOutput(int s);

    // ---- Stereo rig (attributes 83-102)
    int GetStereoParamMode(int p, int s) const;
    void ClearStereoParamMode(int p, int s);
    double GetStereoParamValue(int p, int s, int f) const;
    void SetStereoParamValueAt(int p, int s, int f, double v);
    int DeleteStereoParamKeys(int p, int s, int f, int flags);
    void SetStereoParamConstant(int p, int s, double v);
    int FindStereoParamKey(int p, int s, int f) const;
    double GetStereoParamAuxAt(int p, int s, int f) const;
    void SetStereoParamAuxAt(int p, int s, int f, double v);
    int ResetStereoParamAux(int p, int s);
    int FindStereoParamAuxKey(int p, int s, int f) const;
    int GetStereoFrameFlags(int s, int f) const;
    int GetStereoFrameKeyMask(int s, int f) const;
    void SetStereoFrameFlags(int s, int f, int values, int mask);
    void ClearStereoFrameFlags(int s);
    int SummarizeStereoFlags(int s) const;
    int GetStereoFlagsSummary(int s) const { return SummarizeStereoFlags(s); }
    bool IsStereoRigAnimated(int s) const;
    bool IsStereoKeyFrame(int s, int f) const;
    void ResetStereoRig(int s);

    // ---- Colour curves (attributes 141-155)
    void GetTonvaleRange(int s, double* range) const;
    void SetTonvaleRange(int s, const double* range);
    int GetCurvePointCount(int s, int c) const;
    void InsertCurvePoint(int s, int c, int i);
    void DeleteCurvePoint(int s, int c, int i);
    void GetCurvePoint(int s, int c, int i, double* xy) const;
    void SetCurvePointAt(int s, int c, int i, int f, double x, double y);
    void GetCurvePointsAt(int s, int c, int f, DynArray<double>& xy) const;
    int GetCurvePointKeyCount(int s, int c, int i) const;
    int FindCurvePointKey(int s, int c, int i, int f) const;
    int GetCurvePointKeyFlags(int s, int c, int i, int f) const;
    void SetCurvePointKeyFlags(int value, int s, int c, int i, int f);
    int DeleteCurvePointKeys(int s, int c, int i, int f, int flags);
    bool HasCurveKeyAt(int s, int c, int f) const;
    int GetCurvePointCorner(int s, int c, int i) const;
    void SetCurvePointCorner(int value, int s, int c, int i);
    void CopyCurve(int s, int from, int to);
    void InitShotTonvaleCurve(int s, int c);
    // Points as (x, y) pairs in xy; xs and ys get the sampled arrays.
    void BuildCurveArrays(int s, int c, const DynArray<double>& xy, DynArray<double>& xs, DynArray<double>& ys) const;
    void GetCurveArraysAt(int s, int c, int f, DynArray<double>& xs, DynArray<double>& ys) const;

    // ---- Aspects after a padding change (shotframetexts.cpp)
    // Recomputes the working aspect (1), the source aspect (35) and the aspect entering the
    // preparation (34) from the padding fractions: from the working aspect when
    // workingAspectChanged, else from the source aspect; then stores the reader's image size
    // into 139 and 140 where it differs (nothing while the shot has no frame source).
    void UpdateAspectsForPadding(int s, int workingAspectChanged);

private:
    Scene& Store();
    const Scene& Store() const;
};
