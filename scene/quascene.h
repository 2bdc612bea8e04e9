#pragma once
// The scene object and the application object. QuaScene is the scene store together with
// the access interfaces that carry the accessor families of each table; QuaI adds the
// application's state (active object and shot, current frame, play range, file name and
// the display settings taken from the preferences). The instance start-up makes one QuaI
// the process-wide current scene.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "base/xml.h"
#include "scene/scene.h"
#include "lens/lensparams.h"
#include "scene/objecttypes.h"
#include "scene/masterservices.h"
#include "scene/trackertypes.h"

class ImgBuffer;
class QuaScene;
class Reader;
class ShotCache;
struct BITMAPINFOHEADER;
struct ImgRect;
struct Plane16;
class ProjectHooks;
struct RectBgr8;
struct RectRgba16;
class Thing;
class ThingServices;
class UIHost;
class Window;
class PrepUI;

// The scene object that owns an accessor; the two forms give the same answer.
class ISceneAccessor {
public:
    virtual QuaScene* GetScene() = 0;
    virtual const QuaScene* GetSceneConst() const = 0;

protected:
    ISceneAccessor() = default;
    ISceneAccessor(const ISceneAccessor&) = default;
    ISceneAccessor& operator=(const ISceneAccessor&) = default;
    ~ISceneAccessor() = default;
};

// The first five ints of a key-selection record: a keyed channel's index path (trailing
// unused steps -1) and the int that completes the key.
struct KeySelPath {
    int path[4] = {-1, -1, -1, -1};
    int fifth = 0;
};

// The scene record (node table 0, row = attribute) and the helper points (table 5); setters
// record undo units. Defined in scene/sceneaccessors.cpp and scene/helpers.cpp.
class SceneAccess : public ISceneAccessor {
public:
    // ---- Scene record
    int GetTrackSelectedOnly();
    void ClearTrackSelectedOnly();
    // Empty without reading while the root table has no rows.
    void GetExportText(StrBuf& out);
    void SetExportText(const char* text);
    void GetExporterName(StrBuf& out);
    void SetExporterName(const char* text);
    int GetConstrain();
    void SetConstrain(int v);
    int GetCurrentMesh();
    void SetCurrentMesh(int v);
    // Sizes of attributes 14-21: the attribute when non-zero, else its relative preference
    // times the world size.
    double GetNearClip(double worldSize);
    double GetFarClip(double worldSize);
    double GetTrackerMarkSize(double worldSize);
    double GetKeyMarkSize(double worldSize);
    double GetCameraMarkSize(double worldSize);
    double GetObjectMarkSize(double worldSize);
    double GetLightMarkSize(double worldSize);
    double GetOrbitDistance(double worldSize);
    void SetNearClip(double v);
    void SetFarClip(double v);
    void SetTrackerMarkSize(double v);
    void SetKeyMarkSize(double v);
    void SetCameraMarkSize(double v);
    void SetObjectMarkSize(double v);
    void SetLightMarkSize(double v);
    void SetOrbitDistance(double v);
    double GetBigVertexSize();    // 5 when 0
    void SetBigVertexSize(double v);
    double GetSmallVertexSize();  // 1 when 0
    void SetSmallVertexSize(double v);
    double GetInterocular();
    void SetInterocular(double v);
    double GetVergence();
    void SetVergence(double v);
    void ResetDisplaySizes();
    // Bit 1: preferences 34-42 into 14-22; bit 2: 68, 69 into 60, 61; bit 4: 491 into 108.
    void LoadDisplaySizes(int mask);
    void StoreDisplaySizes();
    double GetAttr23();
    void SetAttr23(double v);
    double GetAttr24();
    void SetAttr24(double v);
    double GetAttr25();
    void SetAttr25(double v);
    int GetAttr26();
    void SetAttr26(int v);
    int GetAttr27();
    void SetAttr27(int v);
    int GetAttr28();
    void SetAttr28(int v);
    int GetAttr29();
    void SetAttr29(int v);
    int GetAttr30();
    void SetAttr30(int v);
    int GetAttr31();
    void SetAttr31(int v);
    int GetAttr32();
    void SetAttr32(int v);
    double GetAttr33();
    void SetAttr33(double v);
    void ResetAttrs27To33();
    // The scene information text behind its marker.
    void GetSceneInfo(StrBuf& out);
    void ResetSceneInfo();
    void GetTimeStamps(StrBuf& created, StrBuf& saved);
    // Non-zero: the creation stamp; zero: the save stamp. Local time, then UTC.
    void StampTime(int creation);
    int GetFineTuneAuto();
    void SetFineTuneAuto(int v);
    int GetFineTuneKeySpacing();
    void SetFineTuneKeySpacing(int v);
    double GetDefTrackerSize();
    void SetDefTrackerSize(double v);
    double GetDefTrackerAspect();
    void SetDefTrackerAspect(double v);
    double GetDefSearchWidth();
    void SetDefSearchWidth(double v);
    double GetDefSearchHeight();
    void SetDefSearchHeight(double v);
    void ResetTrackerDefaults();
    void StoreTrackerDefaults();
    int GetAttr62();
    void ClearAttr62();
    int64_t GetSceneId();
    int64_t GetCreatorWorkstation();
    int64_t GetSaverWorkstation();
    int GetAttr80();
    void SetAttr80(int v);
    int GetColor81();
    void SetColor81(int v);
    int GetVorlTrackBackward();
    // Nothing, and no undo unit, when the value is unchanged.
    void SetVorlTrackBackward(int backward);
    int GetVorlEffort();
    void SetVorlEffort(int v);
    double GetVorlSlopeLimit();
    void SetVorlSlopeLimit(double v);
    int GetVorlFineEffort();
    void SetVorlFineEffort(int v);
    int GetMeshDedupMode();
    void SetMeshDedupMode(int v);
    int GetColor101();
    void SetColor101(int v);
    void GetScenePresets(StrBuf& out);
    void SetScenePresets(const char* text);
    int GetUnits();
    void SetUnits(int v);
    // The short name; "" for an index outside the table.
    const char* GetUnitsName();
    // Short or long name, any case; 0 and no change when none matches.
    int SetUnitsByName(const char* name);
    void GetAttr112(StrBuf& out);
    void SetAttr112(const char* text);
    int GetAttr113();
    void SetAttr113(int v);
    void GetAttr114(StrBuf& out);
    void SetAttr114(const char* text);
    int GetAttr115();
    void SetAttr115(int v);
    double GetAttr116();
    void SetAttr116(double v);

    // ---- Key selection (attribute 34, records in ascending path order)
    int GetKeySelectionCount();
    void ClearKeySelection();
    bool IsKeySelected(const KeySelPath& path, int key);
    // keys ascending; add non-zero unites, zero removes (an emptied record goes).
    void UpdateKeySelection(const KeySelPath& path, const DynArray<int>& keys, int add);
    // The record's index, or -1 with *insertAt where it would go.
    int FindKeySelection(const KeySelPath& path, int* insertAt);
    // Clears keys, then expands record i's runs; false for a damaged record.
    bool ReadKeySelection(int i, DynArray<int>& keys);
    void WriteKeySelection(int i, const KeySelPath& path, const DynArray<int>& keys);
    static int CompareKeySelPath(const KeySelPath& a, const KeySelPath& b);
    // This computer's id (a hash of /etc/machine-id; 0 without one), kept in new scenes.
    static int64_t WorkstationId();

    // ---- Helper points (table 5)
    int GetHelperCount();
    // A new last helper named with the first free "Helper%02d"; its index.
    int AddHelper();
    // A copy of helper i as a new last row under a unique "%s_%d" name; its index.
    int DuplicateHelper(int i);
    bool HelperNameExists(const char* name);
    void DeleteHelper(int i);
    int64_t GetHelperId(int i);
    void GetHelperName(StrBuf& out, int i);
    // Throws when the name does not fit the buffer.
    void GetHelperNameInto(char* buf, int size, int i);
    void SetHelperName(int i, const char* name);
    void GetHelperPosition(int i, double* xyz);
    // Nothing while the helper is locked.
    void SetHelperPosition(int i, const double* xyz);
    int GetHelperColor(int i);
    void SetHelperColor(int i, int color);
    int GetHelperShown(int i);
    void SetHelperShown(int i, int shown);
    int GetHelperLocked(int i);
    void SetHelperLocked(int i, int locked);
    int GetHelperExport(int i);
    void SetHelperExport(int i, int on);

private:
    QuaScene& Sq();
};

// The shot record (table 1, one row per shot) and its accessors; defined with the shots
// (shot/). Shot indices, attribute presence and list element types are the caller's
// preconditions; setters record undo units; frames are working frames.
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

    // ---- Frame sources, forwarded to the shot caches (defined with them, shot/); working
    // frames f. Those marked guarded answer their fallback for a bad index or a missing cache.
    // A NullReader for an empty name; a missing file with a known last size is opened under
    // its "empty_shot_" placeholder; then the pooled reader of the name, or null.
    Reader* OpenShotReader(int s, const char* name);
    // The prepared frame, one reference for the caller.
    ImgBuffer* GetFrameImage(int s, int f);
    int PrefetchFrame(int s, int f);
    // Source frame f straight from the reader, owned by the caller; null without a reader.
    ImgBuffer* ReadRawFrame(int s, int f, int alpha);
    int GetImageWidth(int s);
    int GetImageHeight(int s);
    void GetImageSize(int s, int& width, int& height);
    int GetReaderWidth(int s);        // guarded: 0; 1920 without a reader
    int GetReaderHeight(int s);       // guarded: 0; 1080 without a reader
    int GetReaderFrameCount(int s);   // guarded: 0; 10 without a reader
    int GetFirstFileFrame(int s);     // guarded: 0
    int GetFirstFrameNumber(int s);
    int GetReaderLength(int s);
    char GetReaderKind(int s);
    Reader* GetReader(int s);
    void GetReaderPath(int s, StrBuf& out);
    bool IsReaderCurrent(int s);
    void GetFrameFileName(StrBuf& out, int s, int f);  // guarded: empty
    // The frame's mask value (0 .. 1) at a normalised point; 1 without a mask plane (defined
    // with the roto masks).
    double GetFrameMaskAt(int s, int f, Vec2 point);
    // A 24-bit bottom-up grey picture of the frame's mask plane (white without one); the
    // caller frees the pixel block with free.
    int GetFrameMaskBmp(int s, int f, void* header40, uint8_t** pixels);
    int GetFrameTag(int s, int f);
    int GetFrameMetaCount(int s, int f);
    void GetFrameMetaName(StrBuf& out, int s, int f, int i);
    void GetFrameMetaValue(StrBuf& out, int s, int f, int i);
    bool HasFrameMeta(int s, int f, const char* name);
    void FindFrameMeta(StrBuf& out, int s, int f, const char* name);
    // The frame-cache file's status text; empty when the reader is none.
    void GetFrameCacheFileStatus(int s, StrBuf& out);
    // Reads the shot's range through its frame-cache file; 0 without one.
    int FillFrameCacheFile(int s, void* progress);
    // Views of frame f (the shot cache's GetRGB24, GetRectNorm, GetDIBDirect, GetDIB, GetBWImage,
    // MaskAt); guarded: null, the fallback frame's rectangle, null, nothing, null, 1.
    RectBgr8* GetFrameRGB24(int s, int f, const ImgRect* rect, RectBgr8* record);
    void GetFrameRectNorm(int s, int f, double out[4]);
    ImgBuffer* GetFrameDIB(int s, int f, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse, int rgbOrder);
    void GetFrameDIBConverted(int s, int f, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse, int rgbOrder);
    Plane16* GetBWImage(int s, int f, Plane16* record);
    double GetMaskAt(int s, int f, double x, double y);
    // The supervised tracker's patch of a rectangle, by the shot's filter mode (67) and size
    // (7); the plain patch of the rectangle for other settings, the given record freed.
    // Guarded: null (a given record is freed).
    RectRgba16* SampleSupvPatch(int s, int f, const ImgRect& rect, int width, int height, RectRgba16* record);
    // Empties the frame-cache file's status table, all frames to be read again.
    void FrameCacheFileOp(int s);

    // ---- The frame cache behind the shot cache (defined with it, shot/); working frames f.
    // Every one answers 0 (or does nothing) for a bad index or a shot without a frame cache.
    // 1 when the frame is cached, queued explicitly or being read; else queues read-ahead.
    int ReadAheadFrame(int s, int f);
    int IsFrameCached(int s, int f);
    // Drops source frame f / field factor.
    void DropCachedFrame(int s, int f);
    // Drops the frames outside the shot's range and those whose settings changed; the count.
    int RevalidateFrameCache(int s);
    void SyncFrameCache(int s);
    void CancelPendingFrames(int s);
    bool FrameCacheChanged(int s);
    int IsRawFrameReuse(int s);
    void SetRawFrameReuse(int s, int on);
    int GetFrameCacheMaxFrames(int s);
    void SetFrameCacheMaxFrames(int s, int n);
    // One byte per frame position, 1 where a frame is cached; empty for a bad index.
    void CopyFramePresence(int s, std::vector<uint8_t>& out);
    // Re-maps every tracker's tracked positions and keys over the shot's range through each
    // frame's preparation warp (mapFlags passed to its point mapping); locked trackers are
    // re-mapped too and end locked; one undo unit per tracker.
    void ApplyGyroToTrackers(int s, int mapFlags);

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
    bool IsTonvaleCurveNeutral(int table, int row, int curve);

    // ---- Plain attributes
    void GetImageFileName(StrBuf& out, int s);
    void SetImageFileName(int s, const char* name);
    double GetAspect(int s);
    void SetAspect(int s, double v);
    int GetStartFrame(int s);
    void ClearStartFrame(int s);
    int GetEndFrame(int s);
    void SetEndFrame(int s, int v);
    double GetFrameRate(int s);
    // 0 or less is stored as 30.
    void SetFrameRate(int s, double v);
    int GetInterlaceMode(int s);
    void ResetInterlaceMode(int s);
    int GetSupvFilterSize(int s);
    void SetSupvFilterSize(int s, int v);
    int GetMotionKind(int s);
    void SetMotionKind(int s, int v);
    int GetAlphaLevels(int s);
    void ClearAlphaLevels(int s);
    int GetBitsPerChannel(int s);
    void SetBitsPerChannel(int s, int v);
    double GetRangeAdjust(int s);
    void SetRangeAdjust(int s, double v);
    double GetPlateWidth(int s);
    void SetPlateWidth(int s, double v);
    double GetSqueeze(int s);
    void SetSqueeze(int s, double v);
    double GetAttr16(int s);
    void SetAttr16(int s, double v);
    int GetAttr17(int s);
    void ClearAttr17(int s);
    int GetDownsample(int s);
    void ResetDownsample(int s);
    int GetPaddingMode(int s);
    void ResetPaddingMode(int s);
    int GetChannelSelect(int s);
    void ResetChannelSelect(int s);
    int GetAttr27(int s);
    void ResetAttr27(int s);
    double GetPictureAspect(int s);
    void SetPictureAspect(int s, double v);
    double GetSourceAspect(int s);
    void SetSourceAspect(int s, double v);
    int GetGreenScreenOn(int s);
    void ClearGreenScreenOn(int s);
    double GetGreenScreenLuma(int s);
    void SetGreenScreenLuma(int s, double v);
    double GetGreenScreenChroma(int s);
    void SetGreenScreenChroma(int s, double v);
    double GetGreenScreenHue(int s);
    void SetGreenScreenHue(int s, double v);
    double GetGreenScreenHueTolerance(int s);
    void SetGreenScreenHueTolerance(int s, double v);
    double GetGreenScreenRadius(int s);
    void SetGreenScreenRadius(int s, double v);
    double GetGreenScreenSetting6(int s);
    void SetGreenScreenSetting6(int s, double v);
    int GetAttr64(int s);
    void ClearAttr64(int s);
    int GetAttr66(int s);
    void SetAttr66(int s, int v);
    int GetSupvFilterMode(int s);
    void SetSupvFilterMode(int s, int v);
    int GetSourceFrameCount(int s);
    void SetSourceFrameCount(int s, int v);
    int GetStereoRole(int s);
    void ClearStereoRole(int s);
    void GetPrepLensCaliName(StrBuf& out, int s);
    void SetPrepLensCaliName(int s, const char* name);
    void GetColorMapName(StrBuf& out, int s);
    void SetColorMapName(int s, const char* name);
    // Attribute 77 when 0 or more, else attribute 12.
    int GetEffectiveAttr77(int s);
    void ClearAttr77(int s);
    void GetAttr78(StrBuf& out, int s);
    void ClearAttr78(int s);
    void GetAttr79(StrBuf& out, int s);
    void ClearAttr79(int s);
    void GetAttr80(StrBuf& out, int s);
    void ClearAttr80(int s);
    int GetAttr81(int s);
    void ClearAttr81(int s);
    int GetMirrorMode(int s);
    void ResetMirrorMode(int s);
    int GetStereoRigMode(int s);
    void ResetStereoRigMode(int s);
    int GetFindCorners(int s);
    void SetFindCorners(int s, int v);
    int64_t GetShotId(int s);
    int GetAttr106(int s);
    void ClearAttr106(int s);
    int GetRollingShutterEnabled(int s);
    void SetRollingShutterEnabled(int s, int v);
    double GetRollingShutter(int s);
    void SetRollingShutter(int s, double v);
    void GetAttr109(StrBuf& out, int s);
    void ClearAttr109(int s);
    void GetAttr110(StrBuf& out, int s);
    void ClearAttr110(int s);
    void GetAttr111(StrBuf& out, int s);
    void ClearAttr111(int s);
    int GetAttr115(int s);
    void SetAttr115(int s, int v);
    int GetAttr116(int s);
    void SetAttr116(int s, int v);
    int GetVRFlags(int s);
    void ClearVRFlags(int s);
    int GetPrepLensKind(int s);
    void SetPrepLensKindRaw(int s, int kind);
    void GetAttr121(StrBuf& out, int s);
    void SetAttr121(int s, const char* text);
    void GetSecondFileName(StrBuf& out, int s);
    void SetSecondFileName(int s, const char* name);
    void GetAttr128(StrBuf& out, int s);
    void SetAttr128(int s, const char* text);
    int GetNNTileWidth(int s);
    void SetNNTileWidth(int s, int v);
    int GetNNTileHeight(int s);
    void SetNNTileHeight(int s, int v);
    int GetNNTilesPerBatch(int s);
    void SetNNTilesPerBatch(int s, int v);
    double GetNNMinAmplitude(int s);
    void SetNNMinAmplitude(int s, double v);
    double GetAttr133(int s);
    void SetAttr133(int s, double v);
    double GetNNBlipDensity(int s);
    void SetNNBlipDensity(int s, double v);
    int GetLightInvariant(int s);
    void SetLightInvariant(int s, int v);
    int GetMatchFrameNumbers(int s);
    void SetMatchFrameNumbers(int s, int v);
    double GetShutterAngle(int s);
    void SetShutterAngle(int s, double v);
    double GetShutterPhase(int s);
    void SetShutterPhase(int s, double v);
    int GetLastImageWidth(int s);
    void SetLastImageWidth(int s, int v);
    int GetLastImageHeight(int s);
    void SetLastImageHeight(int s, int v);
    int GetTonvaleEnable(int s);
    void SetTonvaleEnable(int s, int bits);
    int64_t GetAttr288(int s);
    void ClearAttr288(int s);
    int64_t GetAttr289(int s);
    void SetAttr289(int s, int64_t v);

    // ---- Blip-detection settings (attribute 11, fields 0-20)
    int GetBlipSizeB(int s);
    void SetBlipSizeB(int s, int v);
    int GetBlipSizeS(int s);
    void SetBlipSizeS(int s, int v);
    double GetBlipThresholdB(int s);
    void SetBlipThresholdB(int s, double v);
    double GetBlipThresholdS(int s);
    void SetBlipThresholdS(int s, double v);
    double GetBlipMatchB(int s);
    void SetBlipMatchB(int s, double v);
    double GetBlipMatchS(int s);
    void SetBlipMatchS(int s, double v);
    double GetBlipMarginB(int s);
    void SetBlipMarginB(int s, double v);
    double GetBlipMarginS(int s);
    void SetBlipMarginS(int s, double v);
    double GetBlipDensityB(int s);
    void SetBlipDensityB(int s, double v);
    double GetBlipDensityS(int s);
    void SetBlipDensityS(int s, double v);
    int GetBlipSetting10(int s);
    void ResetBlipSetting10(int s);
    double GetBlipSetting11(int s);
    void SetBlipSetting11(int s, double v);
    double GetBlipSetting12(int s);
    void SetBlipSetting12(int s, double v);
    int GetBlipSetting13(int s);
    void ResetBlipSetting13(int s);
    int GetBlipSetting14(int s);
    void ResetBlipSetting14(int s);
    int GetBlipSetting15(int s);
    void ResetBlipSetting15(int s);
    int GetBlipSetting16(int s);
    void ResetBlipSetting16(int s);
    int GetBlipSetting17(int s);
    void ResetBlipSetting17(int s);
    double GetBlipSetting18(int s);
    void SetBlipSetting18(int s, double v);
    double GetBlipSetting19(int s);
    void SetBlipSetting19(int s, double v);
    double GetBlipSetting20(int s);
    void SetBlipSetting20(int s, double v);
    // The ten class settings present in the configuration section, each only when present.
    void LoadBlipSettingsFromConfig(int s, uint32_t section);

    // ---- Table, camera, frames and geometry
    int GetShotCount();
    int FindShotCamera(int& camera, int s);
    int GetMotionEstimateMode(int s);
    int GetFieldFactor(int s);
    int GetFieldParity(int s);
    int GetShotLength(int s);
    int GetFrameNumberOffset(int s);
    void CacheFrameNumberOffset(int s);
    // Working aspect times image height over image width.
    double GetPixelAspect(int s);
    void GetPadding(int s, double* padding);
    void SetPadding(int s, const double* padding);
    static void GetPaddingFactors(const double* padding, double* factors);
    double GetPaddedPlateWidth(int s);
    void GetPaddedSensorSize(int s, float* size);
    bool UsesAlphaLevels(int s);
    bool NeedsAlpha(int s);

    // ---- Per-frame lists
    int IsFrameSkipped(int s, int f);
    void SetFrameSkipped(int s, int f, int flag);
    void TruncateSkipFlags(int s, int n);
    int FindUnskippedFrame(int s, int f, int direction);
    int GetFramePoint(int s, int f, double* point);
    void SetFramePoint(int s, int f, const double* point);
    void ResetFramePoints(int s, int first, int last);
    int GetFrameIntCount(int s, int f);
    const int32_t* GetFrameInts(int s, int f, int32_t* buffer, int n);
    void SetFrameInts(int s, int f, const int32_t* values, int n);
    // 1572-byte records; 1 when the record's status is 0 or more.
    int GetFrameMatch(int s, int f, void* record);
    void SetFrameMatch(int s, int f, const void* record);
    int GetStereoFrameMatch(int s, int f, void* record);
    void SetStereoFrameMatch(int s, int f, const void* record);
    int GetRotoLayerCount(int s);
    int GetRotoLayerId(int& id, int s, int i);
    int TakeRotoLayerId(int& id, int s, int i);
    void InsertRotoLayerId(int s, int i, int id);

    // ---- Stereo pairs
    int GetStereoPrimaryShot(int& shot, int s);
    int GetStereoSecondaryShot(int& shot, int s);
    bool IsMatchedStereoPair(int s);
    int GetMatchedStereoPartner(int& shot, int s);
    int GetStereoRigShot(int& shot, int s);

    // ---- Preprocessor lens
    void SetPrepLensKind(int s, int kind);
    int GetPrepLensCoefCount(int s);
    int CountPrepLensChannels(int s);
    double GetPrepLensCoefAt(int i, int s, int f);
    void SetPrepLensCoefAt(int i, int s, int f, double v);
    int ClearPrepLensCoefKeys(int i, int s);
    int GetPrepLensCoefKeyCount(int i, int s);
    bool IsPrepLensCoefAnimated(int i, int s);
    int FindPrepLensCoefKey(int i, int s, int f);
    bool HasPrepLensKeyAt(int s, int f);
    void ResetPrepLensCoefs(int s);
    // Mode 0 keeps channels whose default already holds the kind's default; the count rebuilt.
    int ResetLensCoefChannels(int table, int row, int mode);
    bool IsPrepLensNeutral(int s);
    bool IsPrepLensAnimated(int s);
    bool HasPrepLensDistortion(int s);
    void ScalePrepLensCoefs(int s, double x);
    void SetPrepLensFromCamera(int s, int camera);
    void CopyCameraLensCoefs(int s, int camera);

    // ---- Keyed channels (the setters named without "At" write the key at frame 0)
    double GetSaturationAt(int s, int f);
    void SetSaturation(int s, double v);
    int ResetSaturation(int s);
    int FindSaturationKey(int s, int f);
    double GetHueShiftAt(int s, int f);
    void SetHueShift(int s, double v);
    int ResetHueShift(int s);
    int FindHueShiftKey(int s, int f);
    double GetExposureAt(int s, int f);
    void SetExposure(int s, double v);
    int ResetExposure(int s);
    int FindExposureKey(int s, int f);
    bool GetLevelsAt(int s, int f, double& black, double& middle, double& white);
    void SetLevelsAt(int s, int f, double black, double middle, double white);
    int ResetLevels(int s);
    bool GetRegionAt(int s, int f, double* region);
    void SetRegionAt(int s, int f, const double* region);
    int DeleteRegionKeys(int s, int f, int flags);
    double GetBlurAt(int s, int f);
    void SetBlur(int s, double v);
    int ClearBlur(int s);
    int FindBlurKey(int s, int f);
    double GetHighPassAt(int s, int f);
    void SetHighPass(int s, double v);
    int ClearHighPass(int s);
    int FindHighPassKey(int s, int f);
    double GetLumaBlurAt(int s, int f);
    void SetLumaBlur(int s, double v);
    int ClearLumaBlur(int s);
    int FindLumaBlurKey(int s, int f);
    double GetChromaBlurAt(int s, int f);
    void SetChromaBlur(int s, double v);
    int ClearChromaBlur(int s);
    int FindChromaBlurKey(int s, int f);
    double GetDenoiseAt(int s, int f);
    void SetDenoise(int s, double v);
    int ClearDenoise(int s);
    int FindDenoiseKey(int s, int f);
    double GetPrepScaleAt(int s, int f);
    void SetPrepScale(int s, double v);
    int ResetPrepScale(int s);
    int FindPrepScaleKey(int s, int f);
    double GetPrepQuadraticAt(int s, int f);
    void SetPrepQuadraticAt(int s, int f, double v);
    int ResetPrepQuadratic(int s);
    int FindPrepQuadraticKey(int s, int f);
    double GetPrepCubicAt(int s, int f);
    void SetPrepCubicAt(int s, int f, double v);
    int ResetPrepCubic(int s);
    int FindPrepCubicKey(int s, int f);
    double GetPrepQuarticAt(int s, int f);
    void SetPrepQuarticAt(int s, int f, double v);
    int ResetPrepQuartic(int s);
    int FindPrepQuarticKey(int s, int f);
    double GetPrepVScaleAt(int s, int f);
    void SetPrepVScaleAt(int s, int f, double v);
    int ResetPrepVScale(int s);
    int FindPrepVScaleKey(int s, int f);
    double GetPrepEccentricityAt(int s, int f);
    void SetPrepEccentricityAt(int s, int f, double v);
    int ResetPrepEccentricity(int s);
    int FindPrepEccentricityKey(int s, int f);
    double GetOutputKey46At(int s, int f);
    void SetOutputKey46(int s, double v);
    int DeleteOutputKey46Keys(int s, int f, int flags);
    int FindOutputKey46Key(int s, int f);
    void GetOutputOffsetAt(int s, int f, double* offset);
    void SetOutputOffsetAt(int s, int f, const double* offset);
    int ResetOutputOffset(int s);
    int FindOutputOffsetKey(int s, int f);
    double GetOutputZoomAt(int s, int f);
    void SetOutputZoomAt(int s, int f, double v);
    int ResetOutputZoom(int s);
    int FindOutputZoomKey(int s, int f);
    double GetOutputKey50At(int s, int f);
    void SetOutputKey50(int s, double v);
    int DeleteOutputKey50Keys(int s, int f, int flags);
    int FindOutputKey50Key(int s, int f);
    double GetOutputViewAngleAt(int s, int f);
    void SetOutputViewAngleAt(int s, int f, double v);
    int ResetOutputViewAngle(int s);
    int FindOutputViewAngleKey(int s, int f);

    // ---- Output geometry (attributes 45-57)
    int GetOutputFlags(int s);
    void SetOutputFlags(int s, int v);
    void ToggleOutputFlags(int s, int mask);
    double GetOutputValue47(int s);
    void SetOutputValue47(int s, double v);
    int GetOutputWidth(int s);
    void SetOutputWidth(int s, int v);
    int GetOutputHeight(int s);
    void SetOutputHeight(int s, int v);
    double GetOutputAspect(int s);
    void SetOutputAspect(int s, double v);
    int GetFrameVecCount(int i, int s);
    void ClearFrameVecs(int i, int s);
    void GetFrameVec(int i, int s, int f, double* v);
    void SetFrameVec(int i, int s, int f, const double* v);
    void SetFrameVecRange(int i, int s, const double* values, int first, int last);
    void ResetPrepLensOutput(int s);

    // ---- Stereo rig (attributes 83-102)
    int GetStereoParamMode(int p, int s);
    void ClearStereoParamMode(int p, int s);
    double GetStereoParamValue(int p, int s, int f);
    void SetStereoParamValueAt(int p, int s, int f, double v);
    int DeleteStereoParamKeys(int p, int s, int f, int flags);
    void SetStereoParamConstant(int p, int s, double v);
    int FindStereoParamKey(int p, int s, int f);
    double GetStereoParamAuxAt(int p, int s, int f);
    void SetStereoParamAuxAt(int p, int s, int f, double v);
    int ResetStereoParamAux(int p, int s);
    int FindStereoParamAuxKey(int p, int s, int f);
    int GetStereoFrameFlags(int s, int f);
    int GetStereoFrameKeyMask(int s, int f);
    void SetStereoFrameFlags(int s, int f, int values, int mask);
    void ClearStereoFrameFlags(int s);
    int SummarizeStereoFlags(int s);
    bool IsStereoRigAnimated(int s);
    bool IsStereoKeyFrame(int s, int f);
    void ResetStereoRig(int s);

    // ---- Colour curves (attributes 141-155)
    void GetTonvaleRange(int s, double* range);
    void SetTonvaleRange(int s, const double* range);
    int GetCurvePointCount(int s, int c);
    void InsertCurvePoint(int s, int c, int i);
    void DeleteCurvePoint(int s, int c, int i);
    void GetCurvePoint(int s, int c, int i, double* xy);
    void SetCurvePointAt(int s, int c, int i, int f, double x, double y);
    void GetCurvePointsAt(int s, int c, int f, DynArray<double>& xy);
    int GetCurvePointKeyCount(int s, int c, int i);
    int FindCurvePointKey(int s, int c, int i, int f);
    int GetCurvePointKeyFlags(int s, int c, int i, int f);
    void SetCurvePointKeyFlags(int value, int s, int c, int i, int f);
    int DeleteCurvePointKeys(int s, int c, int i, int f, int flags);
    bool HasCurveKeyAt(int s, int c, int f);
    int GetCurvePointCorner(int s, int c, int i);
    void SetCurvePointCorner(int value, int s, int c, int i);
    void CopyCurve(int s, int from, int to);
    void InitShotTonvaleCurve(int s, int c);
    // Points as (x, y) pairs in xy; xs and ys get the sampled arrays.
    void BuildCurveArrays(int s, int c, const DynArray<double>& xy, DynArray<double>& xs, DynArray<double>& ys);
    void GetCurveArraysAt(int s, int c, int f, DynArray<double>& xs, DynArray<double>& ys);

    // ---- Preprocessor presets (table 10; defined with the shots, shot/prepsets.cpp): p a
    // preset index, s a shot index.
    int GetPrepsetCount();
    // A new last preset of shot s: inactive, every group, tag 0, no text, unmarked; its index.
    int CreatePrepset(int s, const char* name);
    void DeletePrepset(int p);
    int64_t GetPrepsetId(int p);
    void GetPrepsetName(int p, StrBuf& out);
    void SetPrepsetName(int p, const char* name);
    // Throws std::length_error when the name does not fit the buffer.
    void GetPrepsetNameChars(int p, char* buf, int length);
    int GetPrepsetShot(int& shot, int p);
    void SetPrepsetShot(int p, int s);
    int IsPrepsetActive(int p);
    void SetPrepsetActive(int p, int flag);
    int GetPrepsetGroups(int p);
    void ResetPrepsetGroups(int p);
    int GetPrepsetTag(int p);
    void SetPrepsetTag(int p, int v);
    int GetPrepsetMark(int p);
    void SetPrepsetMark(int p, int v);
    void GetPrepsetText(int p, StrBuf& out);
    void ClearPrepsetText(int p);
    void ClearPrepsetMarks(int s);
    // The first active preset of shot s in table order, -1.
    int FindActivePrepset(int s);
    // Clears the active flag of shot s's presets, then sets p's when p >= 0.
    void SetActivePrepset(int s, int p);
    // The first preset other than skip of shot s (any shot when s < 0) named exactly name; -1.
    int FindPrepsetByName(int s, const char* name, int skip);
    // Copies the shot's preparation settings into preset p.
    void SavePrepset(int s, int p);
    // Copies the groups of p's mask from p onto shot s.
    void ApplyPrepset(int s, int p);
    // Deep copies of one attribute, each only when the source has a node there.
    void CopyShotAttrToPrepset(int p, int s, int attr);
    void CopyPrepsetAttrToShot(int p, int s, int attr);
    // Reads a preset file into the shot's presets (bit 0x80000000 of s: same-named presets of
    // every shot, none appended); the number of presets in the file, -1 when it cannot be read.
    int ImportPrepsets(int s, int tag, const char* file);
    // Writes shot s's presets (selector -2 all, -1 the marked ones, else those of that tag) as a
    // preset file, or only counts them without a file; the number, -1 when the write failed.
    int ExportPrepsets(int s, int selector, const char* file);
    // ---- Aspects after a padding change (shotframetexts.cpp)
    // Recomputes the working aspect (1), the source aspect (35) and the aspect entering the
    // preparation (34) from the padding fractions: from the working aspect when
    // workingAspectChanged, else from the source aspect; then stores the reader's image size
    // into 139 and 140 where it differs (nothing while the shot has no frame source).
    void UpdateAspectsForPadding(int s, int workingAspectChanged);

private:
    Scene& Store();
};

class TrackerAccess {
public:
    // Guards the tracking data that workers write.
    std::recursive_mutex trackerLock;

    // ---- Records and creation (table 2). Tracker indices are not tested.
    TrackerAccess();
    ~TrackerAccess();
    TrackerAccess(const TrackerAccess&) = delete;
    TrackerAccess& operator=(const TrackerAccess&) = delete;
    TrackerServices* trackerServices = nullptr;
    TrackerServices& TrackerHooks();

    int GetCount();
    int* Create(int& index, int object);
    int* SplitTracker(int& index, int t);
    void GetName(StrBuf& out, int t);
    void GetNameFixed(int t, char* buf256);
    void SetName(int t, const char* name);
    bool NameExists(const char* name);
    void GetObject(int& obj, int t);
    void SetObject(int t, int obj);
    int GetObjectTrackerCount(int obj);
    void GetObjectTracker(int& t, int obj, int i);
    void GetShot(int& shot, int t);
    double GetShotAspect(int t);
    void RebuildObjectLists();
    int64_t GetUid(int t);
    void SetUid(int t, int64_t id);
    int* FindByUid(int& t, int64_t id);
    int GetAttr39Or32(int t);
    void SetColour(int t, int rgb);
    int GetDisplayColour(int t);
    void GetInfoText(int t, int frame, StrBuf& out);
    int GetType(int t);
    void SetType(int t, int type);
    int IsLocked(int t);
    int GetZwt(int t);
    void SetZwt(int t, int on);
    int GetChainLink(int t, int* startFrame);
    void SetChainLink(int t, int chain, int startFrame);
    void ClearChainLink(int t);
    bool HasChainLink(int t);
    int GetLockTarget(int t);
    void SetLockTarget(int t, int target);
    double GetError(int t);
    void SetError(int t, double e);

    // ---- Per-frame 2-D state; the setters of the track, keys, lists and direction do
    // nothing while the tracker is locked.
    int GetKeyCount(int t);
    int FindKey(int t, int f);
    int GetKeyFrame(int t, int k);
    void GetKeyPos(double* xy, int t, int k, int raw);
    int GetKeyAtFrame(int t, int f, double* xy, int raw);
    void GetKeyPosAtFrame(double* xy, int t, int f, int raw);
    void GetKeyBracket(int t, int f, int& prev, int& next);
    void SetKey(int t, int f, const double* xy, int raw);
    void DeleteKey(int t, int k);
    void DeleteKeysInRange(int t, int from, int to);
    bool IsKeyEnabledAtFrame(int t, int f);
    int GetStatusAtFrame(int t, int f);
    void GetPosAtFrame(double* xy, int t, int f, int raw);
    int GetTrackAtFrame(int t, int f, double* xy, double* fom, int raw);
    void SetTrackAtFrame(int t, int f, int status, const double* xy, double fom, int raw);
    void ClearHistory(int t);
    bool IsEnabledAtFrame(int t, int f);
    void SetEnabledFrom(int t, int f, int on);
    void SetEnabledAtFrameOnly(int t, int f, int on);
    bool HasEnableKeyAt(int t, int f);
    int GetEnableKeyCount(int t);
    int GetEnableKey(int t, int k, int* on);
    int DeleteEnableKeys(int t, int f, int flags);
    // Flat [start, end] pairs of the enabled frames clipped to first..last; answers first.
    int GetEnabledRanges(int t, int first, int last, IntVec& out);
    bool IsOffsetOnAtFrame(int t, int f);
    void SetOffsetOnFrom(int t, int f, int on);
    int DeleteOffsetOnKeys(int t, int f, int flags);
    bool HasOffsetOnKeys(int t);
    bool IsInterpolatedAtFrame(int t, int f);
    void SetInterpolatedFrom(int t, int f, int on);
    int GetInterpolatedKeyCount(int t);
    int IsBackward(int t);
    void SetBackward(int t, int backward);
    void SetDirection(int t, int backward);
    void GetOffsetAtFrame(double* xy, int t, int f);
    void SetOffsetKey(int t, int f, const double* xy);
    void GetSizeAtFrame(double* wh, int t, int f);
    void SetSizeKey(int t, int f, const double* wh);
    void GetSizeDefault(double* wh, int t);
    void SetSizeDefault(int t, const double* wh);
    void GetSearchSizeAtFrame(double* wh, int t, int f);
    void SetSearchSize(int t, const double* wh);
    void GetSearchSizeDefault(double* wh, int t);
    void SetSearchSizeDefault(int t, const double* wh);
    double GetWeightAtFrame(int t, int f);
    void SetWeightKey(int t, int f, double w);
    int DeleteWeightKeys(int t, int f, int flags);
    int GetWeightKeyCount(int t);
    void GetRgbAtFrame(double* rgb, int t, int f);
    void SetRgbKey(int t, int f, const double* rgb);
    int GetRgbPacked(int t, int f);
    void SetRgbPacked(int t, int f, int rgb);
    void Lock(int t, int on);
    void KeyAllTracked(int t);
    // Moves the offset into the stored track and keys, then tracks the moved frames again.
    void BakeOffset(int t);
    int FindOffsetKey(int t, int f);
    int DeleteOffsetKeys(int t);
    int FindOffsetOnKey(int t, int f);
    int DeleteInterpolatedKeys(int t, int f, int flags);
    int FindInterpolatedKey(int t, int f);
    int DeleteSizeKeys(int t);
    int FindSizeKey(int t, int f);
    bool HasSizeKeys(int t);
    int DeleteSearchKeys(int t);
    int FindSearchKey(int t, int f);
    bool HasSearchKeys(int t);
    int FindWeightKey(int t, int f);
    bool HasSeveralAttr29(int t);
    void ScaleWeightKeys(int t, double factor);
    double GetCrossHairAtFrame(int t, int c, int f);
    void SetCrossHairKey(int t, int c, int f, double v);
    int DeleteCrossHairKeys(int t, int c, int f, int flags);
    bool HasCrossHairKeyAt(int t, int c, int f);
    bool HasCrossHairKeys(int t, int c);
    int DeleteRgbKeys(int t);
    bool HasRgbKeys(int t);
    double GetBoxAspectAtFrame(int t, int f);
    double GetSizeScalar(int t, int f);
    void SetBoxAspect(int t, int f, double a);
    void SetSizeScalar(int t, int f, double s);
    void SetSizeFromScalarAspect(int t, double s, double a);
    void SetSizeDefaultScalarAspect(int t, double s, double a);

    // ---- Selection and the per-tracker cache (one record per tracker, in tracker order)
    void ResetCache();
    void SyncCache();
    int GetCacheCount() const { return records.Count(); }
    TrackerCacheRec* GetCacheRec(int i) { return records[i]; }
    int IsSelected(int t);
    void SetSelected(int t, int on);
    void DeselectActive();
    void InvertSelectionActive();
    void SelectionChanged();
    void ClearSelectionOrder();
    int GetSelectedCount();
    int GetSelected(int& t, int i);
    void RebuildSelection();
    void GetSelectionUidsInOrder(DynArray<int64_t>& out);
    int stale = 1;

    // ---- 3-D positions and seeds, in the coordinates of the tracker's object
    void GetSeedPos(Vec3& out, int t);
    void SetSeedPos(int t, const Vec3& p);
    int GetSeed(int t);
    void SetSeed(int t, int on);
    int GetLockAxes(int t);
    void SetLockAxes(int t, int bits);
    int GetPegged(int t);
    void SetPegged(int t, int on);
    void GetSolvedPos(Vec3& out, int t);
    void SetSolution(int t, const Vec3& p, int status);
    int GetSolveStatus(int t);
    bool IsMocap(int t);
    int GetFar(int t);
    void SetFar(int t, int on);
    int GetSolvedFar(int t);
    void SetSolvedFar(int t, int on);
    bool IsFar(int t);
    void GetLockCoords(Vec3& out, int t);
    int GetSeedWorldPos(int t, int frame, Vec3& out);
    void SetSeedWorldPos(int t, int frame, const Vec3& world);
    bool GetSolvedWorldPos(int t, int frame, Vec3& out);
    bool GetSolvedPosAny(int t, int frame, Vec3& out, int& perFrame);
    int GetIndivCount(int t);
    int GetMocapPos(int t, int frame, Vec3* out);
    void SetMocapPos(int t, int frame, const Vec3& p, int status);
    void ClearIndiv(int t);
    // Measured per-frame positions stay; every other frame of the shot is splined from them.
    void FillMocapGaps(int t);
    // Scales the selected trackers' seeds about the camera at the frame, or (alongRays, or
    // for a seed not set before) puts them on their rays at their distance from the camera.
    void PlaceSelectedSeeds(int frame, double factor, int alongRays);
    // Drops the selected trackers' seeds onto the nearest visible mesh along their rays.
    void SeedSelectedOnMeshes(int obj, int frame);

    // ---- Selection across lock-linked trackers of two objects (a lock link counts only
    // with a lock bit set)
    void GetSelectionForObject(int obj, IntVec& out);
    void MapSelectionFromPartner(IntVec& list, int apply);
    int MarkPartnerSelection(DynArray<uint8_t>& marks);
    int FindStereoPartner(int& out, int t);
    // Answers how many selected trackers found no namesake.
    int LockSelectedToNamesakes();
    // The meshes hung from the listed trackers, in the list's order; for a tracker with
    // several meshes, the last one.
    void MeshesOfParentTrackers(const IntVec& trackers, IntVec& meshes);

    // ---- What moving a tracker reads, for many trackers in a row: the answers of
    // GetSolveStatus, GetZwt, GetIndivCount, GetSeed, GetLockAxes, GetSolvedPos and
    // GetSolvedFar, read with one walk to the tracker's record.
    struct MoveFields {
        int solveStatus = 0, zwt = 0, indivCount = 0, seed = 0, lockAxes = 0, solvedFar = 0;
        Vec3 solvedPos;
    };
    void GetMoveFields(int t, MoveFields& out);
    // Fetches ahead what GetMoveFields, or GetLockTarget, will read of t, one tree level per
    // stage 0-3 (see Scene::PrefetchFields). Only a hint.
    void PrefetchMoveFields(int t, int stage);
    void PrefetchLockTarget(int t, int stage);

private:
    QuaScene& Tq();
    int Locked(int t);
    bool ListOn(int t, int a, int f);
    void ListSetFrom(int t, int a, int f, int on);

    DynArray<TrackerCacheRec*> records;
    IntVec selected;
    DynArray<int64_t> order;
    int orderMax = 16;
};

// Cameras and moving objects: the rows of table 3. Object indices are row indices; reads of a
// row that a damaged file left short give the creation values' defaults or zeros, and every
// walk up a parent chain stops after as many steps as the table has rows.
class ObjectAccess {
public:
    // Guards the hierarchy cache.
    std::mutex hierarchyMutex;

    // What later layers supply; null: the defaults of ObjectServices.
    ObjectServices* services = nullptr;
    ObjectServices& Services();

    // ---- Creation and queries
    int CreateObject(int& obj, int withParent);
    int CreateCamera(int& cam);
    // A camera is not copied (copy = obj).
    int DuplicateObject(int& copy, int obj);
    void MoveToShot(int obj, int shot);
    int GetCount();
    int FindByUid(int& obj, int64_t id);
    bool NameExists(const char* text);
    bool IsCamera(int obj);
    // Follows attribute 1 to the row that is its own parent, writing each step into obj; a
    // chain that does not end (a cycle from a file) stops where it began.
    int GetCamera(int& obj);
    void GetShotImageSize(int& width, int& height, int obj);
    bool IsEmptyShotCamera(int obj);
    double GetDisplaySize(int obj);
    double GetScreenDistance(int obj, int frame);

    // ---- Stereo pairs: the other member of a matched pair of shots (a camera's partner is
    // the camera of the other shot, a moving object's is attribute 51); -1 without one.
    int GetStereoPartner(int& partner, int obj);
    bool HasStereoPartner(int obj);
    // The member on the pair's first shot (role 1) and on its second (role 2).
    int GetStereoPrimary(int& out, int obj);
    int GetStereoSecondary(int& out, int obj);
    // The member on the shot the rig is solved from (the second when the first shot's rig
    // mode is 1 or 3, else the first); also written into obj. -1 without a partner.
    int GetStereoRigObject(int& out, int& obj);

    // ---- Plain attributes
    void GetName(StrBuf& out, int obj);
    void GetNameInto(char* buf, int size, int obj);
    void SetName(int obj, const char* name);
    int GetParent(int obj);
    void SetParent(int obj, int v);
    int GetShot(int obj);
    void SetShot(int obj, int v);
    int GetShown(int obj);
    void SetShown(int obj, int v);
    int GetColor(int obj);
    void SetColor(int obj, int v);
    double GetWorldSize(int obj);
    void SetWorldSize(int obj, double v);
    int GetSolveMode(int obj);
    void SetSolveMode(int obj, int v);
    int GetSlowSure(int obj);
    void ClearSlowSure(int obj);
    int GetTransition(int obj);
    void ResetTransition(int obj);
    double GetAttr18(int obj);
    void SetAttr18(int obj, double v);
    int GetDirectionHint(int obj);
    void ClearDirectionHint(int obj);
    int GetStartAuto(int obj);
    void ResetStartAuto(int obj);
    int GetEndAuto(int obj);
    void ResetEndAuto(int obj);
    int GetSeedStartFrame(int obj);
    void SetSeedStartFrame(int obj, int v);
    int GetSeedEndFrame(int obj);
    void SetSeedEndFrame(int obj, int v);
    int GetAttr24(int obj);
    void ClearAttr24(int obj);
    int GetAutoTrackSetting(int obj, int k);
    void SetAutoTrackSetting(int obj, int k, int v);
    int GetAttr31(int obj);
    void ResetAttr31(int obj);
    int GetAttr32(int obj);
    void ResetAttr32(int obj);
    int GetAttr33(int obj);
    void ResetAttr33(int obj);
    double GetAttr34(int obj);
    void SetAttr34(int obj, double v);
    int GetConfigSection(int obj);
    void SetConfigSection(int obj, int v);
    double GetSolveWeight(int obj);
    void SetSolveWeight(int obj, double v);
    int GetAttr38(int obj);
    void ClearAttr38(int obj);
    double GetAttr40(int obj);
    void SetAttr40(int obj, double v);
    int GetFarConversion(int obj);
    void SetFarConversion(int obj, int v);
    double GetAttr50(int obj);
    void SetAttr50(int obj, double v);
    int GetPartner(int obj);
    void SetPartner(int obj, int v);
    int64_t GetUid(int obj);
    int GetScreenMode(int obj);
    void SetScreenMode(int obj, int v);
    int GetScreenHGrids(int obj);
    void SetScreenHGrids(int obj, int v);
    int GetScreenVGrids(int obj);
    void SetScreenVGrids(int obj, int v);
    double GetScreenDistanceSetting(int obj);
    void SetScreenDistanceSetting(int obj, double v);
    int64_t GetScreenAnchor(int obj);
    void ClearScreenAnchor(int obj);
    int GetExport(int obj);
    void SetExport(int obj, int v);
    int GetAttr116(int obj);
    void ClearAttr116(int obj);

    // ---- Checklines (attributes 14 and 39)
    int GetChecklineCount(int obj);
    void GetChecklineEnd(int obj, int k, int end, double* point);
    void SetChecklineEnd(int obj, int k, int end, const double* point);
    int GetChecklineType(int obj, int k);
    void SetChecklineType(int obj, int k, int flags);
    int AddCheckline(int obj);
    void DeleteCheckline(int obj, int k);

    // ---- Lens
    void GetLensParams(int obj, int frame, LensParams& out);
    int GetLensKind(int obj);
    int GetLensCoefCount(int obj);
    // Whether the lens changes over the camera's shot: LensVariesOverShot.
    bool IsLensAnimated(int obj);
    int GetLensMode(int obj);
    void SetLensMode(int obj, int v);
    double GetDistortion(int obj);
    void SetDistortion(int obj, double v);
    int GetLensFlags(int obj);
    void SetLensFlags(int obj, int v);
    double GetCubic(int obj);
    void SetCubic(int obj, double v);
    double GetQuartic(int obj);
    void SetQuartic(int obj, double v);
    void GetLensCenter(int obj, double* uv);
    void SetLensCenter(int obj, const double* uv);
    double GetEccentricity(int obj);
    void SetEccentricity(int obj, double v);
    double GetLensRefFov(int obj);
    void SetLensRefFov(int obj, double v);
    double GetVScale(int obj);
    void SetVScale(int obj, double v);
    double GetAttr123(int obj);
    void SetAttr123(int obj, double v);
    int GetAttr124(int obj);
    void ClearAttr124(int obj);
    void SetLensKindRaw(int obj, int kind);
    int GetLensParamFlag(int i, int obj);
    void SetLensParamFlag(int i, int obj, int v);
    double GetLensCoefAtFrame(int obj, int i, int frame);
    void SetLensCoefKey(int obj, int i, int frame, double v);
    int ClearLensCoefKeys(int obj, int i);
    int GetLensParamKeyCount(int obj, int i);
    bool IsLensCoefAnimated(int obj, int i);
    int FindLensCoefKey(int obj, int i, int frame);
    int GetLensCoefKeyFrame(int obj, int i, int k);
    bool HasLensKeyAt(int obj, int frame);
    bool HasAnimatedLensParams(int obj);
    bool IsLensNeutral(int obj);
    bool HasLensDistortion(int obj);
    bool LensVariesOverShot(int obj);
    int CountLensCoefChannels(int obj);
    void SetLensKind(int obj, int kind);
    void ResetLensTerms(int obj, int flags);
    int ResetLensCoefficients(int obj, int mode);
    void ResetLensCoefKeysToDefault(int obj);
    void ScaleLensCoefficients(int obj, double x);
    void CopyLensCoefficientsFromShot(int obj, int shot);

    // ---- Paths and poses (modes: 0 solved, 1 seed, 2 solved else seed, 3 seed when
    // UseSeedPath, else solved)
    bool HasPath(int obj, int any);
    bool UseSeedPath(int obj);
    int GetPathAt(int obj, int frame, HexKey& out, int mode);
    int GetPathStatusAt(int obj, int frame, int mode);
    void SetPathAt(int obj, int frame, const HexKey& entry, int mode);
    int GetPoseAt(int obj, int frame, PoseRec& out, int mode);
    void SetPoseAt(int obj, int frame, const PoseRec& pose, int mode, int refFrame);
    void GetXform(int obj, int frame, Xform34& out);
    int GetXformAt(int obj, int frame, Xform34& out, int* flags);
    int GetXformAtPreferSeed(int obj, int frame, Xform34& out);
    int GetSolvedXformAt(int obj, int frame, Xform34& out, int* flags);
    int GetSeedXformAt(int obj, int frame, Xform34& out, int* flags);
    void GetPositionAt(int obj, int frame, Vec3& out, int mode);
    void SetXformAt(int obj, int frame, const Xform34& x, int status, int flags, int refFrame);
    void SetXformAtAuto(int obj, int frame, const Xform34& x, int status, int flags);
    void SetSeedXformAt(int obj, int frame, const Xform34& x, int status, int flags);
    void SetXformKeyPreferSeed(int obj, int frame, const Xform34& x, int flags);
    void SetPathKeyBits(int obj, int frame, int mask, int rangeKind, int seed);
    void ResetSeedKeys(int obj, int first, int last);
    void ClearSolvedPathRange(int obj, int first, int last);
    void DeleteSolvedPath(int obj);
    bool InLiveHierarchy(int obj);
    bool ParentInLiveHierarchy(int obj);
    bool SubtreeHasLiveVorl(int obj);
    void ClearLiveFlags(int obj);
    int GetHierRoot(int obj);
    // Fills the frames between keys (status 1); a second run over unchanged keys writes nothing.
    void InterpolatePath(int obj, int seed, int retriangulate);
    void InterpolateFov(int obj, int seed);

    // ---- Field of view
    bool HasSolvedFov(int obj);
    bool UseSeedFov(int obj);
    int GetSolvedFovAt(int obj, int frame, double& fov);
    int GetSeedFovAt(int obj, int frame, double& fov);
    int GetFovAtFrame(int obj, int frame, double& fov);
    int GetFovAtPreferSeed(int obj, int frame, double& fov);
    void SetSolvedFovAt(int obj, int frame, double fov, int status);
    void SetSeedFovAt(int obj, int frame, double fov, int status);
    void SetFovAt(int obj, int frame, double fov, int status);
    void SetFovAtPreferSeed(int obj, int frame, double fov, int status);
    int GetSolvedFovKeyType(int obj, int frame);
    int GetSeedFovKeyType(int obj, int frame);
    void SetSolvedFovKeyType(int obj, int frame, int type);
    void SetSeedFovKeyType(int obj, int frame, int type);
    void DeleteSolvedFov(int obj);
    void ClearFovKeys(int obj, int frame, int rangeKind, int seed);
    void ClearSeedFovKeys(int obj, int first, int last);
    void CopySolvedFovToSeed(int obj);
    void GetProjMatrix(int obj, int frame, Xform34& out);
    double FocalFromFov(int obj, double fov);
    double FovFromFocal(int obj, double focal);

    // ---- Per-frame channels
    void InitLockWeightChannels(int obj);
    void InitFilterChannels(int obj);
    double GetLockWeightAtFrame(int obj, int component, int frame);
    void SetLockWeightKey(int obj, int component, double v);
    int DeleteLockWeightKeys(int obj, int component, int frame, int flags);
    int FindLockWeightKey(int obj, int component, int frame);
    double GetAttr53AtFrame(int obj, int frame);
    void SetAttr53Key(int obj, int frame, double v);
    int DeleteAttr53Keys(int obj, int frame, int flags);
    int FindAttr53Key(int obj, int frame);
    double GetFilterFrequencyAtFrame(int obj, int frame);
    void SetFilterFrequencyKey(int obj, int frame, double v);
    int DeleteFilterFrequencyKeys(int obj, int frame, int flags);
    int FindFilterFrequencyKey(int obj, int frame);
    double GetFilterStrengthAtFrame(int obj, int frame);
    void SetFilterStrengthKey(int obj, int frame, double v);
    int DeleteFilterStrengthKeys(int obj, int frame, int flags);
    int FindFilterStrengthKey(int obj, int frame);
    double GetAttr268AtFrame(int obj, int frame);
    void SetAttr268Key(int obj, int frame, double v);
    int DeleteAttr268Keys(int obj, int frame, int flags);
    int FindAttr268Key(int obj, int frame);
    int GetAttr268KeyCount(int obj);
    int GetAttr268KeyFrame(int obj, int k);
    bool IsAttr268Animated(int obj);
    int GetAttr268State(int obj);
    void ResetAttr268(int obj);
    void ScaleAttr268(int obj, double s);
    int GetAttr269(int obj);
    void ClearAttr269(int obj);
    int GetFilterAxes(int obj);
    void SetFilterAxes(int obj, int v);
    int GetPathLockFlags(int obj, int frame);
    int GetPathLockKeys(int obj, int frame);
    void SetPathLock(int obj, int frame, int value, int mask);
    void ClearPathLockKeys(int obj, int frame, int mask);
    int SummarizePathLocks(int obj);
    bool HasLockKeyAt(int obj, int frame);
    void BuildLockRegionMask(int obj, int first, int last, IntVec& toggles, IntVec& mask);
    void GetMotionEstimate(int obj, int frame, MotionEstimate& out);
    void SetMotionEstimate(int obj, int frame, const MotionEstimate& rec);
    void ClearMotionEstimates(int obj);
    void ResetMotionEstimates(int obj, int first, int last);
    void ResetShotMotionEstimates(int shot, int first, int last);
    double GetSlotPosition(int obj);
    void SetSlotPosition(int obj, double v);
    bool IsAtSlotPosition(int obj, double x);
    void DepthWarpPoint(Vec3& out, int obj, int frame, const Vec3& point);
    void DepthUnwarpPoint(Vec3& out, int obj, int frame, const Vec3& point);
    bool GetSmoothedPathPoint(int obj, int frame, int halfWidth, Vec3& out, int seed);
    bool GetPathAlignedXform(int obj, int frame, int halfWidth, Xform34& out, int seed);
    void ResetFovKeyTypes(int obj, int attribute);

    // ---- Hierarchy, rest transforms and motion channels (setters marked guarded do
    // nothing while the edit freeze, attribute 64, is set)
    int GetEditFreeze(int obj);
    void SetEditFreeze(int obj, int v);
    int64_t GetHierParentId(int obj);
    void SetHierParentId(int obj, int64_t id);
    int GetHierParent(int obj);
    int GetHierChildCount(int obj);
    int GetHierChild(int obj, int i);
    void AddHierChild(int parent, int child);
    void RemoveHierChild(int parent, int child);
    // Refuses cameras and cycles.
    void SetHierParent(int obj, int parent);
    void GetRestXform(int obj, Xform34& out);
    void SetRestXform(int obj, const Xform34& x);
    void GetRestWorld(int obj, int frame, Xform34& out);
    void ReparentKeepWorld(int obj, int frame, int parent, int shot);
    void SetRestFromWorld(int obj, int frame, const Xform34& w, int propagate);
    void SetRestFromWorldZero(int obj, int frame, const Xform34& w);
    double GetLowerLimit(int obj, int i);
    void SetLowerLimit(int obj, int i, double v);
    double GetUpperLimit(int obj, int i);
    void SetUpperLimit(int obj, int i, double v);
    double EvalPathChannel(int obj, int i, int frame);
    void SetChannelKey(int obj, int i, int frame, double v);
    int DeleteChannelKeys(int obj, int i, int frame, int flags);
    int FindChannelKey(int obj, int i, int frame);
    // 1 when channel i (0-6) is locked at the frame.
    int GetChannelKeyState(int obj, int i, int frame);
    // Lock and affect-parent keys (lists 87 + i and 66), read in the direction of scene-record
    // field 82; setters and deletes guarded.
    void SetChannelLock(int obj, int i, int frame, int locked);
    int DeleteChannelLockKeys(int obj, int i, int frame, int flags);
    int FindChannelLockKey(int obj, int i, int frame);
    int GetAffectParentAt(int obj, int frame);
    void SetAffectParentAt(int obj, int frame, int state);
    int DeleteAffectParentKeys(int obj, int frame, int flags);
    int FindAffectParentKey(int obj, int frame);
    // Rewrites the lock and affect-parent lists for the other reading direction.
    void ReverseLockLists(int obj, int backward);
    bool IsFrameMarked(int obj, int frame);
    int FindFrameMark(int obj, int frame, int* insertAt = nullptr);
    int GetFrameMarkCount(int obj);
    int GetFrameMark(int obj, int i);
    void SetFrameMark(int obj, int frame, int on);
    int DeleteFrameMarks(int obj, int frame, int flags);
    void SetChannelsFromXform(int obj, int frame, const Xform34& x, int force);
    void SetChannelsFromWorld(int obj, int frame, const Xform34& w, int force);
    void CollectKeyFrames(int obj, int first, int last, IntVec& out);
    int NextKeyFrame(int obj, int frame);
    int PrevKeyFrame(int obj, int frame);
    int GetLinkedMeshCount(int obj);
    int GetLinkedMesh(int obj, int i);
    void AddLinkedMesh(int obj, int mesh);
    void RemoveLinkedMesh(int obj, int mesh);
    int GetAttr107(int obj);
    void SetAttr107(int obj, int v);
    void SetAttr107Tree(int obj, int v);
    int GetAttr108(int obj);
    void SetAttr108Tree(int obj, int v);
    int GetFullImage(int obj);
    void SetFullImage(int obj, int v);
    double GetOverscan(int obj);
    void SetOverscan(int obj, double v);
    int GetAttr111(int obj);
    void SetAttr111(int obj, int v);
    double GetCareFilter(int obj);
    void SetCareFilter(int obj, double v);
    int GetAttr113(int obj);
    void SetAttr113(int obj, int v);
    int GetAttr114(int obj);
    void SetAttr114To2(int obj);
    int GetAttr271(int obj);
    void SetAttr271(int obj, int v);
    int GetLiveFlag(int obj);
    void ClearLiveFlag(int obj);
    void ApplyToChildRests(int obj, const Xform34& d);
    void ApplyToLinkedMeshes(int obj, const Xform34& d);
    void ScaleObject(int obj, double s, bool withRest);
    // ScaleObject with the rest, the linked meshes, then every descendant.
    void ScaleObjectTree(int obj, double s);
    void InitExtraAttrs(int obj, int groups);
    // A geometric-tracker object of the shot hung from parent (when it is no camera), keyed
    // at the frame; select makes it the scene's current item.
    int NewVorlObject(int shot, int frame, int parent, int mesh, int select);

    // ---- Vertex subsets, weight map and per-frame values
    void InitSubsetAttrs(int obj);
    void ResetList137(int obj);
    void SetSubsetMesh(int obj, int mesh);
    bool IsVertexSubsetCurrent(int obj, int mesh);
    int GetSubsetMesh(int obj);
    int RelinkSubsetMeshTree(int obj, int oldMesh, int newMesh);
    void SetVertexSubset(int obj, int mesh, const uint8_t* flags, const float* weights);
    int GetSubsetVertexCount(int obj);
    int GetSubsetWeightCount(int obj);
    int GetSubsetFaceCount(int obj);
    int GetList137Count(int obj);
    int GetSubsetVertex(int obj, int i);
    void SetSubsetVertex(int obj, int i, int v);
    float GetSubsetWeight(int obj, int i);
    void SetSubsetWeight(int obj, int i, float w);
    int GetSubsetFace(int obj, int i);
    void SetSubsetFace(int obj, int i, int v);
    int GetList137Item(int obj, int i);
    void SetList137Item(int obj, int i, int v);
    void DeleteList137Item(int obj, int i);
    int FindSubsetVertex(int obj, int vertex);
    void ClearSubsetVertices(int obj);
    void ClearSubsetFaces(int obj);
    void GetWeightMapInfo(int obj, StrBuf& path, StrBuf& stamp);
    void SetWeightMapFile(int obj, const char* path);
    int GetAttr96(int obj);
    void SetAttr96(int obj, int v);
    float GetFrameValue(int obj, int frame);
    void SetFrameValue(int obj, int frame, float v);
    void UpdateFrameValueRms(int obj);
    Vec3 SubsetCentroid(int obj, int frame);

private:
    QuaScene& Qs();
    // The object's shot's start, end and length; 0, -1, 0 without a shot row.
    int ShotStart(int obj);
    int ShotEnd(int obj);
    int ShotLength(int obj);
    bool Frozen(int obj);
    // The next row up the hierarchy (attribute 65), -1 for none.
    int HierParentRow(int obj);
    // copied marks the rows copied so far (one byte per row before the copy began): a child list
    // that loops copies each row once.
    bool DuplicateOne(int& copy, int obj, int parentCopy, DynArray<uint8_t>& copied);
};

// Next colour of the program-wide object colour cycle (0x00BBGGRR, every channel 63..255).
int NextObjectColor();
// Puts the cycle back to its start-up position.
void ResetObjectColorCycle();

// Values of path component k at frames 0..n-1 from keys in frame order; 0 everywhere when no
// key takes part in the component.
void PathComponentCurve(int k, const int* flags, const double* frames, const double* values, int keyCount,
                        double* out, int n);

// Whether two path entries differ in status, flags or any of the six values (exactly).
bool PathEntryDiffers(const HexKey& a, const HexKey& b);
// The pose of an entry's position and angles for a camera or a moving object, and back.
Xform34 PathEntryToXform(const HexKey& e, bool camera);
void XformToPathEntry(const Xform34& x, bool camera, HexKey& e);

class MeshAccess {};
// The light solver's answer for one light; until the solver lands every solve fails.
class LightSolver {
public:
    virtual ~LightSolver() = default;
    // The light's position at the frame (-1: over its whole shot); false when it cannot.
    virtual bool SolveLightPosition(QuaScene& scene, int light, int frame, Vec3& out);
};

// Lights (table 6): records, rays (parallel tracker pairs and distances), the keyed colour
// and the placement at a frame. Defined in scene/lights.cpp; setters record undo units.
class LightAccess {
public:
    LightSolver* lightSolver = nullptr;

    // A new last light with the first free "Light%02d" name; its index.
    int CreateLight();
    int GetLightCount();
    void DeleteLight(int light);
    // Into a 256-byte buffer (or a StrBuf).
    void GetLightName(char* buf256, int light);
    void GetLightName(StrBuf& out, int light);
    void SetLightName(int light, const char* name);
    int64_t GetLightId(int light);
    // 1: directional; other values: a point light.
    int GetLightType(int light);
    void ResetLightType(int light);
    int GetShown(int light);
    void SetShown(int light, int shown);
    int GetLightExport(int light);
    void SetLightExport(int light, int on);
    int GetLightColor(int light);
    void SetLightColor(int light, int color);
    // 0 solved per frame, 1 over the shot, 2 locked to the stored position.
    int GetPositionMode(int light);
    void ResetPositionMode(int light);
    int GetAttr16(int light);
    void SetAttr16(int light);

    int GetTrackerPairCount(int light);
    // Appends the ray (-1, -1, 0.0); its index.
    int AddRay(int light);
    void DeleteRay(int light, int i);
    int GetPairTrackerA(int light, int i);
    int GetPairTrackerB(int light, int i);
    double GetRayDistance(int light, int i);
    void SetPairTrackerA(int light, int i, int tracker);
    void SetPairTrackerB(int light, int i, int tracker);
    void SetRayDistance(int light, int i, double distance);

    // Each channel at the frame, negative values as 0.
    Vec3 GetColorAt(int light, int frame);
    void SetColorKey(int light, int frame, const Vec3& rgb);
    // 0xBBGGRR of the channels times 255, rounded to even; only each channel's low byte stays.
    int GetPackedColorAt(int light, int frame);
    void SetPackedColorKey(int light, int frame, int color);
    void ClearColorKeys(int light);
    int HasColorKeys(int light);

    void GetLightShot(int light, int& shot);
    // A negative shot clears the link.
    void SetLightShot(int light, int shot);

    // Solved (modes 0 and 1) when the solver succeeds, else the stored position.
    Vec3 GetPosition(int light, int frame);
    Vec3 GetStoredPosition(int light);
    void SetPosition(int light, const Vec3& p);
    // Translation at the position; a directional light's rotation rows turn z onto its direction.
    void GetLightXform(int light, int frame, Xform34& out);

private:
    QuaScene& Lq();
};
// The blip table (7): one row per shot, one list of 32-byte blips per frame.
struct BlipRec {
    int64_t trackerId = -1;
    float x = 0.0f, y = 0.0f;
    int32_t prev = -1, next = -1;
    int16_t kind = -1;
    int16_t size = 0;
    uint16_t merit = 0;
    int16_t object = 0;
};
static_assert(sizeof(BlipRec) == 32, "a blip is one 32-byte list element");

class BlipAccess {
public:
    bool HasBlipFrame(int shot, int frame);
    bool HasBlips(int shot);
    int GetBlipCount(int shot, int frame);
    bool GetBlip(int shot, int frame, int i, BlipRec& out);
    void EnsureBlipList(int shot, int frame);
    void SetBlip(int shot, int frame, int i, const BlipRec& blip);
    int AppendBlip(int shot, int frame, const BlipRec& blip);
    void ClearBlips(int shot, int frame);
    int GetSceneBlipValue();
    void SetSceneBlipValue(int v);
    // The tracker of obj made from the chain through blip b of frame a of obj's shot.
    int MakeTrackerFromChain(int& tracker, int obj, int a, int b);

private:
    QuaScene& Bq();
};
// The shape a new roto layer starts from: an empty outline, the full frame, a rectangle or a
// circle through a box's corners (box x0, y0, x1, y1 in roto coordinates), or a matte image.
struct RotoShape {
    enum Kind { kEmpty = 0, kFullFrame = 1, kRectangle = 2, kCircle = 3, kImage = 4 };
    int kind = kEmpty;
    double box[4] = {0, 0, 0, 0};
    const char* file = nullptr;
};

// Roto layers (table 8) and their control points (table 9: one list of 12-byte keys per point,
// indexed by frame). Roto coordinates: y from -1 (first row) to 1, x from -A to A with A the
// shot's working aspect. Point 0 is the centre, point 1 the handle (stored relative to the
// centre), points 2 on the closed outline in the frame the handle spans. Defined in
// scene/rotolayers.cpp; every write records undo, and a locked layer refuses point, key and
// enable edits.
class RotoAccess : public ISceneAccessor {
public:
    int GetLayerCount();
    int64_t GetLayerId(int layer);
    void GetLayerName(StrBuf& out, int layer);
    void SetLayerName(int layer, const char* name);
    int GetLayerObject(int layer);
    void SetLayerObject(int layer, int obj);
    int GetLayerShot(int layer);
    void SetLayerShot(int layer, int shot);
    int GetLayerAttr4(int layer);
    void SetLayerAttr4(int layer, int shown);
    int IsLayerEnabledAt(int layer, int frame);
    void SetLayerEnabledAt(int layer, int frame, int state);
    int FindEnableKey(int layer, int frame);
    int DeleteEnableKeys(int layer, int frame, int flags);
    int IsLayerLocked(int layer);
    void SetLayerLocked(int layer, int locked);
    int GetLayerColor(int layer);
    void SetLayerColor(int layer, int colour);
    int GetLayerInvert(int layer);
    void SetLayerInvert(int layer, int invert);
    int IsLayerOff(int layer);
    void SetLayerOff(int layer, int off);
    int GetLayerKind(int layer);
    void SetLayerKind(int layer, int kind);
    bool IsImageBased(int layer);
    void GetLayerImageFile(StrBuf& out, int layer);
    void SetLayerImageFile(int layer, const char* file);
    int GetLayerAttr15(int layer);
    void ResetLayerAttr15(int layer);
    int GetLayerAttr16(int layer);
    void ResetLayerAttr16(int layer);
    void GetLayerAttr17(StrBuf& out, int layer);
    void SetLayerAttr17(int layer, const char* text);
    // The working aspect of the layer's shot; 1 without a shot.
    double GetLayerAspect(int layer);

    int GetPointCount(int layer);
    int IsPointCorner(int layer, int point);
    void SetPointCorner(int layer, int point, int corner);
    int GetPointFlag(int layer, int point);
    void SetPointFlag(int layer, int point, int flag);
    // The point at the frame in roto coordinates.
    Vec2 GetPointAt(int layer, int point, int frame);
    // A key at the frame from a position in roto coordinates; a handle of length 0 gives the
    // outline no key. Interpolates the point's other frames when asked.
    void SetPointAt(int layer, int point, int frame, Vec2 position, int reinterpolate);
    // Element 0 of the point's list from a stored value.
    void SetFirstKey(int layer, int point, int key, float x, float y);
    int IsPointKey(int layer, int point, int frame);
    bool HasKeyAt(int layer, int frame);
    int GetSelectedLayer();
    void SetSelectedLayer(int layer);
    int GetRotoChanged();
    void MarkRotoChanged();

    int CreateLayer(int shot, const RotoShape& shape);
    // base itself when no layer has that name and force is 0; else base1, base2 ... (the first
    // free); empty when every number is taken.
    void UniqueLayerName(StrBuf& out, const char* base, int force);
    bool LayerNameExists(const char* name);
    int DuplicateLayer(int layer);
    void DeleteLayer(int layer);
    void MoveLayerToShot(int layer, int shot);
    void RetargetLayerObject(int layer);
    void InterpolatePoint(int layer, int point);
    int AppendPoint(int layer);
    void DeletePoint(int layer, int point);
    void KeyAllPointsAt(int layer, int frame);
    void DeletePointKey(int layer, int point, int frame);
    // After the shot's working aspect changed from oldAspect: the outline keys follow in x.
    void RescaleForAspect(int shot, double oldAspect);
    // Whether the shot's only layer is its camera's untouched full-frame matte.
    bool IsDefaultFrameMatte(int shot);
    // Brings layers of older files to today's attributes; the number of additions.
    int UpgradeLayers();
    // Gives every point without elements a first key; the number repaired.
    int RepairEmptyPoints();

    // Outline edits and queries, over the layer's mask at a frame (scene/rotooutlines.cpp;
    // ObjectAtPoint with the shot's masks, shot/rotomask.cpp).
    // A new point after point floor(q) that follows the outline at its predecessor's keys;
    // refused for q below 1 (the handle) or past the last point.
    void InsertPointAt(int layer, double q);
    // Whether the point (normalised, -1 .. 1 both ways) of the object's shot at the frame
    // belongs to obj: the topmost covering layer decides unless its object is -2, then the
    // shot's mask levels.
    bool ObjectAtPoint(int obj, int frame, Vec2 point);
    // The outline position at a control-point parameter, or at a fraction of its length.
    Vec2 PointOnOutline(int layer, int frame, double value, int byFraction);

private:
    QuaScene& Rq();
};
// The layers' own answers to the scene master's notices (ownership, shots, the current layer).
RotoNotices& SceneRotoNotices();
class CurveSpline3D;
class CurveSpline2D;

// Flexes (table 11): 3-D curves through seed points (3) or, once solved or resampled, solved
// points (4). Defined in scene/flexes.cpp; setters record undo units.
class FlexAccess {
public:
    // A new last flex with the first "Flex%d" no flex uses in any case; its index.
    int CreateFlex();
    // A copy under a unique "%s_%d" name and a new id; its index.
    int DuplicateFlex(int flex);
    int FlexNameExists(const char* name);
    // Deletes the row and its curves; curves of later flexes are renumbered.
    void DeleteFlex(int flex);
    int GetFlexCount();

    void GetFlexName(char* buf256, int flex);
    void GetFlexName(StrBuf& out, int flex);
    void SetFlexName(int flex, const char* name);
    int64_t GetFlexId(int flex);
    int GetFlexShown(int flex);
    void SetFlexShown(int flex, int shown);
    int GetFlexExport(int flex);
    void SetFlexExport(int flex, int on);
    int GetFlexColor(int flex);
    void SetFlexColor(int flex, int color);
    int GetFlexLocked(int flex);
    void Unlock(int flex);
    int GetFlexObject(int flex);
    void SetFlexObject(int flex, int obj);
    double GetFlexRmsError(int flex);
    void SetFlexRmsError(int flex, double rms);
    int GetSampleCount(int flex);
    void ResetSampleCount(int flex);
    // k = 0, 1, 2: attributes 5, 6, 7.
    double GetFlexWeight(int flex, int k);
    void SetFlexWeight(int flex, int k, double w);
    Vec3 GetStartPoint(int flex);
    void SetStartPoint(int flex, const Vec3& p);
    int GetStartFlag(int flex);
    void SetStartFlag(int flex);
    int HasStartPos(int flex);
    void ClearStartPos(int flex);
    Vec3 GetEndPoint(int flex);
    void SetEndPoint(int flex, const Vec3& p);
    int GetEndFlag(int flex);
    void SetEndFlag(int flex);
    int HasEndPos(int flex);
    void ClearEndPos(int flex);

    // Seed-point edits do nothing on a locked flex; the insert then answers -1.
    int GetSeedPointCount(int flex);
    Vec3 GetSeedPoint(int flex, int j);
    void SetSeedPoint(int flex, int j, const Vec3& p);
    void DeleteSeedPoint(int flex, int j);
    int InsertSeedPoint(int flex, int j);
    void ClearSeedPoints(int flex);
    Vec3 GetSeedCentroid(int flex);
    int GetSolvedPointCount(int flex);
    Vec3 GetSolvedPoint(int flex, int j);
    void SetSolvedPoint(int flex, int j, const Vec3& p);
    void ClearSolvedPoints(int flex);
    Vec3 GetSolvedCentroid(int flex);
    Vec3 GetCentroid(int flex);
    // The solved points when there are any, else the seed points.
    std::vector<Vec3> GetFlexPoints(int flex);

    // New splines owned by the caller.
    CurveSpline3D* BuildSpline(int flex);
    CurveSpline3D* BuildSplineAtFrame(int flex, int frame);
    // The placement of the flex's object at the frame, identity when it has none there.
    Xform34 GetObjectXformAt(int flex, int frame);
    Vec3 PointAt(int flex, double t);
    Vec3 PointAtFrame(int flex, int frame, double t);
    // Evenly spaced solved points along the arc length; a flex of length 0 is left alone.
    void ResampleByCount(int flex, int count);
    void ResampleBySpacing(int flex, double spacing);
    double GetLength(int flex);

    // ---- Curves (table 12, control points in the row of the same index of table 13)
    // A new last curve of the flex, first free "Curve%d" in any case, enabled from frame 0.
    int CreateCurve(int flex);
    int DuplicateCurve(int curve);
    int CurveNameExists(const char* name);
    void DeleteCurve(int curve);
    int GetCurveCount();
    int CountCurvesOfFlex(int flex);
    int FindCurveOfFlex(int flex, int k);
    int GetCurveFlex(int curve);
    void SetCurveFlex(int curve, int flex);
    int GetCurveObject(int curve);
    void SetCurveObject(int curve, int obj);
    void GetCurveName(StrBuf& out, int curve);
    void SetCurveName(int curve, const char* name);
    int64_t GetCurveId(int curve);
    int IsCurveEnabledAt(int curve, int frame);
    void SetCurveEnabledFrom(int curve, int frame, int state);

    int GetControlPointCount(int curve);
    int AddControlPoint(int curve, int j);
    void DeleteControlPoint(int curve, int j);
    // The entry at min(frame, last); (0, 0) for an empty list.
    Vec2 GetControlPointPos(int curve, int j, int frame);
    // j < 0: whether any control point has a key at the frame.
    int IsControlPointKey(int curve, int j, int frame);
    int IsAnyKeyAt(int curve, int frame);
    void SetControlPointKey(int curve, int j, int frame, const Vec2& p, int reinterpolate);
    void UnkeyControlPoint(int curve, int j, int frame);
    void KeyAllControlPoints(int curve, int frame);
    void TransformControlPoints(int curve, int frame, const Vec2& offset, double scale, double angle);
    void TruncateFrames(int curve, int frameCount);
    // Unkeyed frames follow the natural spline through the keyed ones; j < 0: every point.
    void InterpolateControlPoint(int curve, int j);
    // A new control point on the curve at spline parameter t, keyed at the frame and on every
    // key frame of its neighbour, so that it follows the curve; its index.
    int InsertControlPointAt(int curve, int frame, double t);
    // The spline through the control points at the frame (the caller's), its point at t and
    // the index of the control point that ends t's segment.
    CurveSpline2D* BuildCurveSpline(int curve, int frame);
    Vec2 CurvePointAt(int curve, int frame, double t);
    int CurveSegmentAt(int curve, int frame, double t);

private:
    QuaScene& Fq();
};
class PhaseAccess {};
class NoteAccess : public ISceneAccessor {};

class AdvCnsAccess {
public:
    // The current (highlighted) constraint, -1 for none.
    int currentCns = -1;
};

class QuaScene : public Scene,
                 public SceneAccess,
                 public ShotAccess,
                 public TrackerAccess,
                 public ObjectAccess,
                 public MeshAccess,
                 public LightAccess,
                 public BlipAccess,
                 public RotoAccess,
                 public FlexAccess,
                 public PhaseAccess,
                 public NoteAccess,
                 public AdvCnsAccess {
public:
    QuaScene() = default;
    QuaScene(const QuaScene&) = delete;
    QuaScene& operator=(const QuaScene&) = delete;

    // The active shot and object; a scene object without application state has none (-1).
    virtual void GetActiveShot(int& shot) const;
    virtual void GetActiveObject(int& object) const;
    // The scene file name, or null.
    virtual const char* GetFileName() const;
    virtual ~QuaScene() = default;

    // Brings the active object's derived state and views in line (nothing to do yet).
    void RefreshActiveObject();
    // Stores the application's current frame.
    void SetCurrentFrame(int frame);

    // The accessor names that cameras and trackers share answer for cameras and objects;
    // tracker callers name TrackerAccess.
    using ObjectAccess::FindByUid;
    using ObjectAccess::GetCount;
    using ObjectAccess::GetName;
    using ObjectAccess::GetShot;
    using ObjectAccess::GetUid;
    using ObjectAccess::NameExists;
    using ObjectAccess::SetName;

    // ---- The scene as a whole
    MasterTargets targets;
    // The seventeen empty tables, then the scene record's base values.
    void CreateTables();
    void ResetTables();
    // A new scene with one camera, without undo history.
    int NewScene(int& cam);
    void SetActiveObject(int obj, int replaying);
    // Answers 0 and deletes nothing when obj is the last camera or object.
    int DeleteObject(int& obj);
    int DeleteObjects(const IntVec& rows);
    int DeleteObjectAt(int obj);
    // The listed trackers (entries outside the table are skipped), or the selected ones.
    void DeleteTrackers(const IntVec* list);
    void DeleteAutoTrackers(int shot);
    // map[i]: the new index of tracker i, -1 for a deleted one.
    void RemapTrackerReferences(const IntVec& map);
    void ResetSolve(int mode);
    // Binary search over rows sorted by the 64-bit attribute; -1 when absent.
    int FindRowById(int64_t id, int table, int attribute);
    void MakeNumberedName(int table, int attribute, const char* prefix, StrBuf& name, const StrBuf& format);
    // Whether the camera of obj keeps its field of view within 0.001 degree over its shot;
    // obj becomes that camera.
    bool IsFovConstant(int& obj);
    bool TrackerMoves(int t);
    // Bit 0: the object's position changes over its shot; bit 1: its orientation.
    int GetMotionKinds(int obj);
    // The active object, or with the follow-selection preference the current camera or
    // moving object.
    int GetExaminedObject(int& obj);
    // The last mapping made by DeleteTrackers.
    IntVec lastTrackerMap;

    // ---- Axis conventions (scene/axes.cpp)
    // Fills the requested transforms for mode 0-2 (-1: the scene record's mode); a stored mode
    // outside 0-2 counts as 0, an explicit one leaves the outputs untouched. The mode used.
    static int GetAxesMatrices(const Scene& scene, Xform34* sceneToInternal, Xform34* internalToScene, int mode);

    // ---- The current thing (scene/thingfactory.cpp): a single selected tracker, else a
    // single selected mesh, else scene-record attributes 2 (kind) and 3 (packed index).
    // Handles returned are the caller's.
    Thing* MakeCurrentThing(int unused);
    // Null clears it; a tracker of the active object becomes the only selected tracker, a
    // mesh joins the mesh selection.
    void SetCurrentThing(const Thing* thing);
    void ClearCurrentThing();
    int CountCurrentThings();
    // The selected meshes (then, with trackersToo, the selected trackers), or the current thing.
    int GetCurrentThings(DynArray<Thing*>& list, int trackersToo);
    // Meshes, roto layers, advanced constraints and object moves; null: ThingServices' defaults.
    ThingServices* thingServices = nullptr;
    ThingServices& ThingHooks();
};

// Preference values the application object starts from, with the preference store's
// defaults (QuaIPrefsFromStore reads them from the store).
struct QuaIPrefs {
    int manyFloatingWindows = 0;  // 66
    int oglCamView = 0;           // 62
    int oglCam3D = 0;             // 63
    int swRender = 1;
    int shadowena = 1;
    int showtrails = 0;
    int prefetchEna = 1;
    int showSolid = 1048592;
    int trackerAppearance = 4106;  // 77
    int burnCamera = 1;
    int burnPerspective = 1;
    int burnPreview = 1;
    int burnSaveSeq = 1;
    int burnwhat = 3;
    int defaultWAM = 1;
    int srchSolved = 1;
    int keyAllPoints = 1;
    int groupColor = 1;
    int showPath = 1;
    int showseedkeys = 1;
    int objectcolorpath = 0;
    int tbarBkgInit = 0;
    int autogen = 2;
    int autosmooth = 0;
    int showViewportSpacing = 1;
    double manipulatorRotSnap = 10.0;
    double gscreenOverlayAlpha = 0.5;
};

// The values of the process-wide preferences (by id: 66, 62, 63, 199, 45, 76, 32, 72, 77,
// 478-481, 476, 298, 82, 345, 75, 338, 365, 423, 315, 73, 74, 447, 515, 490); the defaults
// above without them.
QuaIPrefs QuaIPrefsFromStore();

// A named-value entry of the window state.
class WindowStateRef {
public:
    virtual void SetInt(const char* name, int value) = 0;
    virtual void SetDouble(const char* name, double value) = 0;

    // Until the window-state cache lands no entry exists: binding fails, setters do nothing.
    // Binds the main view's entry under "Saving view state" and stores its placement; false
    // when the entry does not exist.
    virtual bool SavePlacement(const char* key) {
        (void)key;
        return false;
    }
    // Binds the entry whose live window is the window under "Saving view state" and stores
    // its placement; false when no entry has that window.
    virtual bool SavePlacement(Window* window) {
        (void)window;
        return false;
    }
    // Binds the entry of a window (by menu id) under the undo text; false when none exists.
    virtual bool Bind(const char* undoText, int entry) {
        (void)undoText, (void)entry;
        return false;
    }
    virtual void SetInt64(const char* name, int64_t value) { (void)name, (void)value; }
    virtual void SetText(const char* name, const char* value) { (void)name, (void)value; }
    virtual void SetXform(const char* name, const Xform34& value) { (void)name, (void)value; }
    virtual void SetFloating(int value) { (void)value; }
    // Writes, as texts "scratch<n>" from n = first, every scratch entry of the scene's tables
    // and lists (four index levels, depth first) whose tag AND mask equals tag:
    // "path0,path1,path2,path3,tag in hex,value". The next free number.
    int StoreScratchEntries(const Scene& scene, int32_t tag, int32_t mask, int first);

protected:
    ~WindowStateRef() = default;
};

// Tool settings kept by name, one record for the process.
struct ToolSettings {
    double spnSize = 0.02;
    double spnDensity = -0.7;
    double spnSharp = 0.75;
    double fuzRad = 40.0;
    double fuzStr = 100.0;
    double fuzFlow = 1.0;
    int relaxKernel = 1;
    int airbrushThru = 0;
    int airbrushUpdating = 0;
    int smudgeSoftly = 0;
    int lockRelaxBoundary = 0;
    double softenRange = 10.0;
    int meshAlignFlags = 1;
    int showPlanarRgb = 1;
    int jeoShow = 0;
    int affectAllWsz = 1;
    int gyroAffect = 2;
    int maintainAspect = 1;
    int dpxDoCompress = 1;
    int sgiDoCompress = 1;
    int tgaDoCompress = 1;
    int tifDoCompress = 1;
    int lidarRecenter = -1;
    int lidarAxisMode = -1;
    int lidarColorMode = 1;
};

class QuaI : public QuaScene {
public:
    // owner: the host the application's messages go through; empty for the instance, whose
    // loads and saves then take their quiet and log paths.
    explicit QuaI(std::shared_ptr<UIHost> owner = {}, const QuaIPrefs& prefs = QuaIPrefsFromStore());
    QuaI(const QuaI&) = delete;
    QuaI& operator=(const QuaI&) = delete;

    QuaScene* GetScene() override { return this; }
    const QuaScene* GetSceneConst() const override { return this; }
    void GetActiveShot(int& shot) const override { shot = activeShot; }
    void GetActiveObject(int& object) const override { object = activeObject; }
    // Null while the name is empty.
    const char* GetFileName() const override;
    ~QuaI() override;

    // Takes over the text of name, which is left empty.
    void SetFileName(StrBuf& name);
    // Writes every tool setting into the entry under its name.
    static void StoreToolSettings(WindowStateRef& entry);
    static ToolSettings toolSettings;
    // Makes attribute a of preparation set `prepRow` (table 10) a keyed channel holding its
    // former double value (0 when it was no double) as key 0. Answers 0 and changes
    // nothing when the attribute already is a list or cannot be written.
    int MakeKeyedPrepValue(int prepRow, int attribute);
    // The undo (51400-51449) and redo (51450-51499) menu commands; other ids do nothing.
    void UndoCommand(int commandId);
    // Whether any bit of the mask is set in the option flags.
    bool TestFlags(int mask) const { return (optionFlags & mask) != 0; }

    std::shared_ptr<UIHost> owner;
    // The main window (none: the log's status texts then go nowhere).
    void* mainWindow = nullptr;
    // Set while the assistant acts; secure preferences refuse changes then.
    int assistantActing = 0;
    StrBuf fileName;
    // Performance-counter readings at construction.
    int64_t timingStart[2] = {0, 0};
    int activeObject = 0;
    int currentFrame = 0;
    int activeShot = 0;
    int playFirst = 0;
    int playLast = 0;
    // Raised around scene rebuilds; views and jobs leave the scene alone while it is non-zero.
    int holdCount = 0;
    // Non-zero asks running jobs to stop.
    int cancelRequest = 0;
    // The run loop's state: non-zero while it runs; 2 asks it to stop.
    int runLoopState = 0;
    // The open image preprocessor (at most one), null while none is open.
    PrepUI* currentPrep = nullptr;
    // Receives the solver's log lines when set.
    std::function<void(const char* line)> solverLogSink;
    // Entry i: the number of steps undo or redo menu item i stands for.
    IntVec undoMenuSteps;

    int manyFloatingWindows = 0;
    int startOglCamView = 0;
    int startOgl3D = 0;
    int softwareMeshRender = 0;
    int optionFlags = 0;
    int trackerAppearance = 0;
    int burnTargets = 0;
    int burnContent = 0;
    int wholeAffectsMeshes = 0;
    int searchFromSolved = 0;
    int keyAllSplinePoints[2] = {0, 0};
    int groupByColour = 0;
    int pathDisplay = 0;
    int showSeedKeys = 0;
    int objectColourPaths = 0;
    int timeBarBackground = 0;
    int keyAutogenerate = 0;
    int autoSmooth = 0;
    int viewportSpacing = 0;
    double rotationSnap = 0.0;
    double greenScreenAlpha = 0.0;
    // The greenscreen panel: its window and its tooltip window (none while closed), a word of
    // panel state, the display flags (only the black-and-white matte; eyedropper mode) and the
    // spinner being dragged (control id, 0 when none).
    Window* greenScreenPanel = nullptr;
    Window* greenScreenTips = nullptr;
    int greenScreenPanelState = 0;
    int showGreenScreenMatte = 0;
    int eyedropper = 0;
    int greenScreenDragControl = 0;

    std::recursive_mutex lock;

    // ---- View and tool state kept by name between runs (never read back)
    void SetViewFlags(int mask, int on) { optionFlags = on ? optionFlags | mask : optionFlags & ~mask; }
    void SetTaffyFlags(int mask, int on) { taffyFlags = on ? taffyFlags | mask : taffyFlags & ~mask; }
    // Trackers then read attribute 39 in place of 32.
    bool UseTrackerAttr39() const { return (taffyFlags & 0x100) != 0; }
    double playbackRate = 1.0;
    int pingPong = 0;
    int taffyFlags = 0;
    int panToFollow = 0;
    int toolType = 0;
    int toolCoordSystem = 0;
    int sortAlphabetically = 0;
    int onlySelected = 0;
    StrBuf currentViewName;
    int createTrackerMode = 0;
    int createChecklineMode = 0;
    int createMeshMode = 0;
    int createType = 0;
    int shouldLock = 0;
    int deleteTrackerMode = 0;
    int affectWhole = 0;
    int peelMode = 0;
    int stopOnAutokey = 0;
    int preroll = 0;
    int zeroWeightedCalc = 0;
    int64_t safeMask = 0;
    int rectangularLasso = 0;
    int lassoMeshes = 0;
    int zDropLock = 0;
    int editPivots = 0;
    int editOffsets = 0;
    int lockChildren = 0;
    int adjustRig = 0;
    Xform34 customGrid;
    int localHandles = 0;
    int pathHandles = 0;
    int torvaneMode = 0;
    int64_t exportSelectedId = 0;
    int64_t constraintSelectedId = 0;
    int clickCenteredRotation = 0;
    int positionSnappingMode = 0;
    int gridHandles = 0;

    // ---- Project files: load, recovery, save, versions, remapping and the splash layout
    // (defined with the scene file, scenefile/). The host is the owner; without one every
    // question takes its quiet path.
    UIHost* Host() const { return owner.get(); }
    // Flags: bit 0 leaves the window layout alone, bit 1 is quiet. 1 when the application
    // now holds a scene (the file's, a recovery copy's or a new one), 0 when it does not.
    int LoadProject(const char* path, int flags);
    void RecoverSceneFile(const char* path);
    // Modes 0 and 1 ordinary, 2 keeps the changed flag, 3 also no new version, 4 a plain
    // write. 1 when the file was written.
    int SaveProject(int mode);
    // SaveProject under another path, the scene's own path kept.
    int SaveProjectCopy(const char* path, int mode);
    // 1 to go on (unchanged, saved or declined), 0 to stop.
    int AskSaveChanges();
    void StartNewFileVersion();
    void LimitFileVersions();
    int RemapSceneFiles();
    void CreateSplashLayout();

    // Services of subsystems not built yet, and the clock; null: the neutral ones.
    ProjectHooks* projectHooks = nullptr;
    int batchMode = 0;
    // Like the quiet load flag, and the load's failure text is kept in quietErrorText.
    int quietMode = 0;
    StrBuf quietErrorText;
    // Raised while a load works on the scene.
    int sceneBusy = 0;
    // Performance-counter reading at the end of the last load.
    int64_t loadTimeStamp = 0;
    // The current viewport layout's name.
    StrBuf layoutName;
    int controlPanel = 0;
    // Clock seconds when the file name last moved to a new version.
    double versionStarted = 0.0;

    // Objects of other subsystems the application owns (all may be absent), released in this
    // order when it is destroyed, before its strings, its host and its scene. Declared last so
    // that it goes first.
    struct OwnedObject {
        virtual ~OwnedObject() = default;
    };
    struct Owned {
        std::vector<std::unique_ptr<OwnedObject>> meshGeoms;  // one per mesh
        XMLNode* firstXml = nullptr;
        std::unique_ptr<OwnedObject> solver;
        std::unique_ptr<OwnedObject> uiResources;
        std::unique_ptr<OwnedObject> bitmapGroups[3][5];
        std::unique_ptr<OwnedObject> bitmaps[3];
        std::unique_ptr<Scene> secondScene;
        XMLNode* secondXml = nullptr;
        std::function<void()> callback;

        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() {
            for (auto& g : meshGeoms) g.reset();
            std::vector<std::unique_ptr<OwnedObject>>().swap(meshGeoms);
            if (firstXml) firstXml->Release();
            solver.reset();
            uiResources.reset();
            for (auto& group : bitmapGroups)
                for (auto& b : group) b.reset();
            for (auto& b : bitmaps) b.reset();
            secondScene.reset();
            if (secondXml) secondXml->Release();
            callback = nullptr;
        }
    };
    Owned owned;
};

// Frame-number texts: working frame f shown as "%d" of f plus the frame-number offset of a
// shot, or of the shot a camera or moving object belongs to; ParseFrameNumberText reads the
// decimal number at the start of a text (as atoi does, saturated to int) back to a working frame.
void FrameNumberText(QuaScene& scene, StrBuf& out, int frame, int object);
void FrameNumberTextForShot(QuaScene& scene, StrBuf& out, int frame, int shot);
int ParseFrameNumberText(QuaScene& scene, int shot, const char* text);

// The process-wide current scene (the application object), or null. The main window's
// undo-branching message is answered by the current scene.
QuaI* GetCurrentScene();
void SetCurrentScene(QuaI* scene);
