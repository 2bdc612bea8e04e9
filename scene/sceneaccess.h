#pragma once
#include <cstdint>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "scene/nodetree/scene.h"
#include "scene/sceneaccessor.h"

// The first five ints of a key-selection record: a keyed channel's index path (trailing
// unused steps -1) and the int that completes the key.
struct KeySelPath {
    int path[4] = {-1, -1, -1, -1};
    int fifth = 0;
};

// The scene record (node table 0, row = attribute) and the helper points (table 5); setters
// record undo units. Defined in scene/sceneaccessors.cpp and scene/helpers.cpp.
class SceneAccess : public ISceneAccessor, public SceneSelf<SceneAccess> {
public:
    // ---- Scene record
    int GetTrackSelectedOnly() const;
    void ClearTrackSelectedOnly();
    void ClearAttr1() { ClearTrackSelectedOnly(); }
    // Empty without reading while the root table has no rows.
    void GetExportText(StrBuf& out) const;
    void SetExportText(const char* text);
    void GetExporterName(StrBuf& out) const;
    void SetExporterName(const char* text);
    int GetConstrain() const;
    void SetConstrain(int v);
    int GetCurrentMesh() const;
    void SetCurrentMesh(int v);
    int GetMeshRef() const { return GetCurrentMesh(); }
    void SetMeshRef(int v) { SetCurrentMesh(v); }
    // Sizes of attributes 14-21: the attribute when non-zero, else its relative preference
    // times the world size.
    double GetNearClip(double worldSize) const;
    // The 3-D display size: the near clip is the size that drawing and depth warps scale by.
    double GetDisplaySize3D(double worldSize) const { return GetNearClip(worldSize); }
    double GetFarClip(double worldSize) const;
    double GetTrackerMarkSize(double worldSize) const;
    double GetKeyMarkSize(double worldSize) const;
    double GetCameraMarkSize(double worldSize) const;
    double GetObjectMarkSize(double worldSize) const;
    double GetLightMarkSize(double worldSize) const;
    double GetOrbitDistance(double worldSize) const;
    void SetNearClip(double v);
    void SetFarClip(double v);
    void SetTrackerMarkSize(double v);
    void SetKeyMarkSize(double v);
    void SetCameraMarkSize(double v);
    void SetObjectMarkSize(double v);
    void SetLightMarkSize(double v);
    void SetOrbitDistance(double v);
    double GetBigVertexSize() const;  // 5 when 0
    void SetBigVertexSize(double v);
    double GetSmallVertexSize() const;  // 1 when 0
    void SetSmallVertexSize(double v);
    double GetInterocular() const;
    void SetInterocular(double v);
    double GetVergence() const;
    void SetVergence(double v);
    void ResetDisplaySizes();
    // Bit 1: preferences 34-42 into 14-22; bit 2: 68, 69 into 60, 61; bit 4: 491 into 108.
    void LoadDisplaySizes(int mask);
    void SetDisplayDefaults(int flags) { LoadDisplaySizes(flags); }
    void StoreDisplaySizes();
    double GetAttr23() const;
    void SetAttr23(double v);
    double GetAttr24() const;
    void SetAttr24(double v);
    double GetAttr25() const;
    void SetAttr25(double v);
    int GetAttr26() const;
    void SetAttr26(int v);
    int GetAttr27() const;
    void SetAttr27(int v);
    int GetAttr28() const;
    void SetAttr28(int v);
    int GetAttr29() const;
    void SetAttr29(int v);
    int GetAttr30() const;
    void SetAttr30(int v);
    int GetAttr31() const;
    void SetAttr31(int v);
    int GetAttr32() const;
    void SetAttr32(int v);
    double GetAttr33() const;
    void SetAttr33(double v);
    void ResetAttrs27To33();
    void ResetSceneSettings() { ResetAttrs27To33(); }
    // The scene information text behind its marker.
    void GetSceneInfo(StrBuf& out) const;
    void ResetSceneInfo();
    void InitSceneInfo() { ResetSceneInfo(); }
    void GetTimeStamps(StrBuf& created, StrBuf& saved) const;
    // Non-zero: the creation stamp; zero: the save stamp. Local time, then UTC.
    void StampTime(int creation);
    int GetFineTuneAuto() const;
    void SetFineTuneAuto(int v);
    int GetFineTuneKeySpacing() const;
    void SetFineTuneKeySpacing(int v);
    double GetDefTrackerSize() const;
    void SetDefTrackerSize(double v);
    double GetDefTrackerAspect() const;
    void SetDefTrackerAspect(double v);
    double GetDefSearchWidth() const;
    void SetDefSearchWidth(double v);
    double GetDefSearchHeight() const;
    void SetDefSearchHeight(double v);
    // The same four values as the fine-tune panel knows them.
    double GetFineTuneSize() const { return GetDefTrackerSize(); }
    double GetFineTuneAspect() const { return GetDefTrackerAspect(); }
    double GetFineTuneUSearch() const { return GetDefSearchWidth(); }
    double GetFineTuneVSearch() const { return GetDefSearchHeight(); }
    void ResetTrackerDefaults();
    void ResetFineTuneValues() { ResetTrackerDefaults(); }
    void StoreTrackerDefaults();
    int GetAttr62() const;
    void ClearAttr62();
    int64_t GetSceneId() const;
    int64_t GetCreatorWorkstation() const;
    int64_t GetSaverWorkstation() const;
    int GetAttr80() const;
    void SetAttr80(int v);
    int GetColor81() const;
    void SetColor81(int v);
    int GetVorlTrackBackward() const;
    // Nothing, and no undo unit, when the value is unchanged.
    void SetVorlTrackBackward(int backward);
    int GetVorlEffort() const;
    void SetVorlEffort(int v);
    double GetVorlSlopeLimit() const;
    void SetVorlSlopeLimit(double v);
    int GetVorlFineEffort() const;
    void SetVorlFineEffort(int v);
    // The geometric tracker's names: its direction (0 forward) and the object-id render's
    // depth-continuity factor.
    int GetVorlDirection() const { return GetVorlTrackBackward(); }
    double GetVorlDepthTolerance() const { return GetVorlSlopeLimit(); }
    int GetMeshDedupMode() const;
    void SetMeshDedupMode(int v);
    int GetColor101() const;
    void SetColor101(int v);
    void GetScenePresets(StrBuf& out) const;
    void SetScenePresets(const char* text);
    int GetUnits() const;
    void SetUnits(int v);
    // The short name; "" for an index outside the table.
    const char* GetUnitsName() const;
    // Short or long name, any case; 0 and no change when none matches.
    int SetUnitsByName(const char* name);
    void GetAttr112(StrBuf& out) const;
    void SetAttr112(const char* text);
    int GetAttr113() const;
    void SetAttr113(int v);
    void GetAttr114(StrBuf& out) const;
    void SetAttr114(const char* text);
    int GetAttr115() const;
    void SetAttr115(int v);
    double GetAttr116() const;
    void SetAttr116(double v);

    // ---- Key selection (attribute 34, records in ascending path order)
    int GetKeySelectionCount() const;
    void ClearKeySelection();
    bool IsKeySelected(const KeySelPath& path, int key) const;
    // keys ascending; add non-zero unites, zero removes (an emptied record goes).
    void UpdateKeySelection(const KeySelPath& path, const DynArray<int>& keys, int add);
    // The record's index, or -1 with *insertAt where it would go.
    int FindKeySelection(const KeySelPath& path, int* insertAt) const;
    // Clears keys, then expands record i's runs; false for a damaged record.
    bool ReadKeySelection(int i, DynArray<int>& keys) const;
    void WriteKeySelection(int i, const KeySelPath& path, const DynArray<int>& keys);
    static int CompareKeySelPath(const KeySelPath& a, const KeySelPath& b);
    // This computer's id (a hash of /etc/machine-id; 0 without one), kept in new scenes.
    static int64_t WorkstationId();

    // ---- Helper points (table 5)
    int GetHelperCount() const;
    // A new last helper named with the first free "Helper%02d"; its index.
    int AddHelper();
    // A copy of helper i as a new last row under a unique "%s_%d" name; its index.
    int DuplicateHelper(int i);
    bool HelperNameExists(const char* name) const;
    void DeleteHelper(int i);
    int64_t GetHelperId(int i) const;
    void GetHelperName(StrBuf& out, int i) const;
    // Throws when the name does not fit the buffer.
    void GetHelperNameInto(char* buf, int size, int i) const;
    void SetHelperName(int i, const char* name);
    void GetHelperPosition(int i, double* xyz) const;
    // Nothing while the helper is locked.
    void SetHelperPosition(int i, const double* xyz);
    int GetHelperColor(int i) const;
    void SetHelperColor(int i, int color);
    int GetHelperShown(int i) const;
    void SetHelperShown(int i, int shown);
    int GetHelperLocked(int i) const;
    void SetHelperLocked(int i, int locked);
    int GetHelperExport(int i) const;
    void SetHelperExport(int i, int on);
};
