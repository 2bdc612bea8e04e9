#pragma once
// Constraints (table 16): the record of each constraint, its members, the object lists of
// attribute 273 and the solved shape. Defined in scene/advcnsrecords.cpp; every setter
// records one undo unit. A value stored with the wrong datum type reads as its creation
// default; ids that name no row give -1 from the index lookups.

#include <cstdint>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "scene/sceneaccessor.h"

// Shape kinds of a constraint's solved shape (attribute 17 and a kind's ShapeKind).
namespace cnsshape {
inline constexpr int kNone = 0;
inline constexpr int kSolved = 1;
inline constexpr int kLine = 2;
inline constexpr int kPlane = 3;
inline constexpr int kFarPlane = 4;
inline constexpr int kPoint = 5;
inline constexpr int kSpacing = 6;
inline constexpr int kPosed = 7;     // box, rectangle or mesh
inline constexpr int kCylinder = 8;  // cylinder or circle
inline constexpr int kFarSpacing = 9;
}  // namespace cnsshape

class AdvCnsAccess : public SceneSelf<AdvCnsAccess> {
public:
    // The current (highlighted) constraint, -1 for none.
    int currentCns = -1;
    // Chooses the current constraint's colour: UI colour 78 when set, 79 when clear.
    int highlightStyle = 0;

    // ---- Creation and whole-scene operations
    int NewAdvCnsNode(int obj);
    int AdvCnsCount() const;
    void AdvCnsDelete(int i);
    void AdvCnsDeleteForObject(int64_t objectId);
    void AdvCnsRemoveTrackerEverywhere(int64_t trackerId);
    // Clears the solved shape and text of every constraint that is not frozen.
    void AdvCnsResetShapes();
    // The names the deletion and reset notices use.
    void AdvCnsObjectDeleted(int64_t objectId) { AdvCnsDeleteForObject(objectId); }
    void AdvCnsTrackerDeleted(int64_t trackerId) { AdvCnsRemoveTrackerEverywhere(trackerId); }
    void AdvCnsClearSolutions() { AdvCnsResetShapes(); }

    // ---- Per-constraint values
    int64_t AdvCnsId(int i) const;
    void AdvCnsGetName(int i, StrBuf& out) const;
    void AdvCnsSetName(int i, const char* text);
    void AdvCnsGetKind(int i, StrBuf& out) const;
    // Stores the name and, when it names a kind, writes the kind's defaults.
    void AdvCnsSetKind(int i, const char* text);
    int64_t AdvCnsObjectId(int i) const;
    int AdvCnsObject(int i) const;
    void AdvCnsSetObject(int i, int obj);
    int AdvCnsGetEnabled(int i) const;
    void AdvCnsSetEnabled(int i, int v);
    int AdvCnsGetShown(int i) const;
    void AdvCnsSetShown(int i, int v);
    int AdvCnsGetColor(int i) const;
    void AdvCnsSetColor(int i, int rgb);
    double AdvCnsGetDisplayFactor(int i) const;
    void AdvCnsSetDisplayFactor(int i, double x);
    double AdvCnsGetWeight(int i) const;
    void AdvCnsSetWeight(int i, double x);
    double AdvCnsGetParam(int i, int p) const;
    void AdvCnsSetParam(int i, int p, double x);
    int AdvCnsGetOptionFlags(int i) const;
    void AdvCnsSetOptionFlags(int i, int v);
    int AdvCnsGetFrozen(int i) const;
    void AdvCnsSetFrozen(int i, int v);
    int AdvCnsShapeKind(int i) const;
    void AdvCnsSetShapeKind(int i, int v);
    Vec3& AdvCnsGetVec(int i, int k, Vec3& out) const;
    void AdvCnsSetVec(int i, int k, const Vec3& v);
    void AdvCnsGetErrorText(int i, StrBuf& out) const;
    void AdvCnsSetErrorText(int i, const char* text);
    int AdvCnsGetExported(int i) const;
    void AdvCnsSetExported(int i, int v);
    void AdvCnsGetResultTrackerName(int i, StrBuf& out) const;
    void AdvCnsSetResultTrackerName(int i, const char* text);
    int64_t AdvCnsGetMeshId(int i) const;
    int AdvCnsMesh(int i) const;
    void AdvCnsSetMeshId(int i, int64_t id);
    int AdvCnsGetGenerateMesh(int i) const;
    void AdvCnsSetGenerateMesh(int i, int v);

    // ---- The object's list (object attribute 273)
    int ObjAdvCnsCount(int obj) const;
    int64_t ObjAdvCnsId(int obj, int k) const;
    int ObjAdvCns(int obj, int k) const;
    void ObjAdvCnsMove(int obj, int from, int to);

    // ---- Member trackers (attribute 9), by tracker id
    int AdvCnsTrackerCount(int i) const;
    int64_t AdvCnsTrackerId(int i, int k) const;
    int AdvCnsTracker(int i, int k) const;
    // A duplicate id elsewhere answers its position and changes nothing; k = count appends.
    int AdvCnsSetTrackerId(int i, int k, int64_t id);
    int AdvCnsAddTracker(int i, int64_t id);
    int AdvCnsFindTracker(int i, int64_t id) const;
    int AdvCnsTrackerSlot(int i, int64_t id) const { return AdvCnsFindTracker(i, id); }
    void AdvCnsRemoveTracker(int i, int64_t id);
    void AdvCnsClearTrackers(int i);
    void AdvCnsMoveTracker(int i, int from, int to);

    // ---- Member constraints (attribute 10), by constraint id; the own id answers -1
    int AdvCnsChildCount(int i) const;
    int64_t AdvCnsChildId(int i, int k) const;
    int AdvCnsChild(int i, int k) const;
    int AdvCnsHasChild(int i, int64_t id) const;
    int AdvCnsSetChildId(int i, int k, int64_t id);
    int AdvCnsAddChild(int i, int64_t id, int pos);
    void AdvCnsRemoveChild(int i, int64_t id);
    void AdvCnsMoveChild(int i, int from, int to);
    // Whether the children reachable from i (any constraint for i < 0) form a cycle.
    int AdvCnsHasCycle(int i) const;

    // ---- Shapes
    // Row k of a posed shape's rotation (k = 3: zero); shape vector 0 for other kinds.
    Vec3& AdvCnsShapeAxis(int i, int k, Vec3& out) const;
};

// The pose of Z-X-Y angles (Z first, then X, then Y) at a position, and back.
void PoseFromAngles(Xform34& out, const Vec3& position, const Vec3& angles);
Vec3& AnglesFromPose(Vec3& out, const Xform34& pose);
// Corner 0-7 of a box of the given size: 0-3 counter-clockwise round the base, 4-7 on top.
Vec3 BoxCornerOffset(int corner, const Vec3& size);
