#pragma once
#include <cstdint>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "scene/masterservices.h"
#include "scene/sceneaccessor.h"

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
class RotoAccess : public ISceneAccessor, public SceneSelf<RotoAccess> {
public:
    int GetLayerCount() const;
    int64_t GetLayerId(int layer) const;
    void GetLayerName(StrBuf& out, int layer) const;
    void SetLayerName(int layer, const char* name);
    int GetLayerObject(int layer) const;
    void SetLayerObject(int layer, int obj);
    int GetLayerShot(int layer) const;
    void SetLayerShot(int layer, int shot);
    int GetLayerAttr4(int layer) const;
    void SetLayerAttr4(int layer, int shown);
    int IsLayerEnabledAt(int layer, int frame) const;
    void SetLayerEnabledAt(int layer, int frame, int state);
    int FindEnableKey(int layer, int frame) const;
    int DeleteEnableKeys(int layer, int frame, int flags);
    int IsLayerLocked(int layer) const;
    void SetLayerLocked(int layer, int locked);
    int GetLayerColor(int layer) const;
    void SetLayerColor(int layer, int colour);
    int GetLayerInvert(int layer) const;
    void SetLayerInvert(int layer, int invert);
    int IsLayerOff(int layer) const;
    void SetLayerOff(int layer, int off);
    int GetLayerKind(int layer) const;
    void SetLayerKind(int layer, int kind);
    bool IsImageBased(int layer) const;
    void GetLayerImageFile(StrBuf& out, int layer) const;
    void SetLayerImageFile(int layer, const char* file);
    int GetLayerAttr15(int layer) const;
    void ResetLayerAttr15(int layer);
    int GetLayerAttr16(int layer) const;
    void ResetLayerAttr16(int layer);
    void GetLayerAttr17(StrBuf& out, int layer) const;
    void SetLayerAttr17(int layer, const char* text);
    // The working aspect of the layer's shot; 1 without a shot.
    double GetLayerAspect(int layer) const;

    int GetPointCount(int layer) const;
    int IsPointCorner(int layer, int point) const;
    void SetPointCorner(int layer, int point, int corner);
    int GetPointFlag(int layer, int point) const;
    void SetPointFlag(int layer, int point, int flag);
    // The point at the frame in roto coordinates.
    Vec2 GetPointAt(int layer, int point, int frame) const;
    // A key at the frame from a position in roto coordinates; a handle of length 0 gives the
    // outline no key. Interpolates the point's other frames when asked.
    void SetPointAt(int layer, int point, int frame, Vec2 position, int reinterpolate);
    // Element 0 of the point's list from a stored value.
    void SetFirstKey(int layer, int point, int key, float x, float y);
    int IsPointKey(int layer, int point, int frame) const;
    bool HasKeyAt(int layer, int frame) const;
    int GetSelectedLayer() const;
    void SetSelectedLayer(int layer);
    // The selected layer is the scene's current one.
    int GetCurrentLayer() const { return GetSelectedLayer(); }
    void SetCurrentLayer(int layer) { SetSelectedLayer(layer); }
    int GetRotoChanged() const;
    void MarkRotoChanged();

    int CreateLayer(int shot, const RotoShape& shape);
    // base itself when no layer has that name and force is 0; else base1, base2 ... (the first
    // free); empty when every number is taken.
    void UniqueLayerName(StrBuf& out, const char* base, int force) const;
    bool LayerNameExists(const char* name) const;
    int DuplicateLayer(int layer);
    void DeleteLayer(int layer);
    // The layer whose id (attribute 7) is id; nothing when none has it.
    void DeleteLayerById(int64_t id);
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
    // the object at a point of the shot's masks is the shot layer's, shot/views/rotomask.h).
    // A new point after point floor(q) that follows the outline at its predecessor's keys;
    // refused for q below 1 (the handle) or past the last point.
    void InsertPointAt(int layer, double q);
    // The outline position at a control-point parameter, or at a fraction of its length.
    Vec2 PointOnOutline(int layer, int frame, double value, int byFraction);
};
// The layers' own answers to the scene master's notices (ownership, shots, the current layer).
RotoNotices& SceneRotoNotices();
