#pragma once
// The rows of the scene tree's root: one node table per kind of scene entity, each row of
// which is one entity's record. The numbers are those of the scene file. The records'
// attributes are named in scene/tables.h.

namespace tables {

inline constexpr int kSceneRecord = 0;  // scene-wide settings; attribute a is row a of the table itself
inline constexpr int kShots = 1;
inline constexpr int kTrackers = 2;
inline constexpr int kObjects = 3;  // cameras and moving objects
inline constexpr int kMeshes = 4;
inline constexpr int kHelpers = 5;  // helper points
inline constexpr int kLights = 6;
inline constexpr int kBlips = 7;  // per shot, a list of blips per frame
inline constexpr int kRotoLayers = 8;
inline constexpr int kRotoPoints = 9;  // row l: the control points of roto layer l
inline constexpr int kPrepSets = 10;   // image-preparation presets
inline constexpr int kFlexes = 11;
inline constexpr int kCurves = 12;
inline constexpr int kCurvePoints = 13;  // row c: the control points of curve c
inline constexpr int kPhases = 14;
inline constexpr int kTable15 = 15;      // kept and upgraded, read by nothing here
inline constexpr int kConstraints = 16;  // advanced constraints
inline constexpr int kCount = 17;        // the root's rows in a current scene

}  // namespace tables
