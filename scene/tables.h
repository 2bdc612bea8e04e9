#pragma once
// The scene's table and attribute numbers, named once: the table numbers come from the
// node tree (scene/nodetree/tables.h); below, per table, the attributes that code reaches
// by name. An attribute is a row of its record's node table; the numbers are those of the
// scene file.

#include "scene/nodetree/tables.h"

// A lens's coefficient channels are this many consecutive attributes from the first one,
// on cameras as on shots and preparation sets.
inline constexpr int kLensCoefSlots = 128;

// The scene record (tables::kSceneRecord).
namespace sceneattr {
inline constexpr int kCurrentRotoLayer = 10;  // -1 none
inline constexpr int kKeySelection = 34;
inline constexpr int kRotoChanged = 39;
inline constexpr int kMeshSelection = 63;  // list of mesh rows
inline constexpr int kCleanupFirst = 86;   // 86-92: the clean-up settings, in CleanupParams' order
inline constexpr int kCleanupStored = 93;  // 1 when 86-92 hold them
inline constexpr int kOldRoomTexts = 69;   // list of texts: rooms in the old tab-separated form
inline constexpr int kCurrentRoom = 70;
inline constexpr int kOldWindowStates = 97;  // list of texts: window states in the old string form
inline constexpr int kSavedOnStation = 100;  // the machine the scene was last saved on
}  // namespace sceneattr

// Shots (tables::kShots). The preprocessor lens attributes are also those of the
// image-preparation presets (tables::kPrepSets).
namespace shotattr {
inline constexpr int kRotoLayers = 9;      // ids of the shot's roto layers
inline constexpr int kLensQuadratic = 23;  // the preprocessor lens's classic terms, keyed channels
inline constexpr int kLensCubic = 70;
inline constexpr int kStereoRole = 69;    // 1 and 2 the two shots of a stereo pair, 0 none
inline constexpr int kStereoFlags = 102;  // per-frame stereo lock flags
inline constexpr int kLensQuartic = 119;
inline constexpr int kLensKind = 120;
inline constexpr int kLensWorkflow = 121;  // text: a digit, or "JSON:" and a JSON text holding an integer
inline constexpr int kLensVScale = 124;
inline constexpr int kLensEccentricity = 125;
inline constexpr int kLensCoef0 = 160;  // coefficient channel i at kLensCoef0 + i
}  // namespace shotattr

// Trackers (tables::kTrackers).
namespace trackerattr {
inline constexpr int kEnabled = 1;        // on/off keys
inline constexpr int kKeys = 2;           // 2-D keys, sorted by frame
inline constexpr int kHistory = 3;        // the tracking result per frame
inline constexpr int kOffsetOn = 38;      // on/off keys
inline constexpr int kInterpolated = 79;  // on/off keys
}  // namespace trackerattr

// Cameras and moving objects (tables::kObjects).
namespace objectattr {
inline constexpr int kSolvedPath = 6;  // one path entry per frame
inline constexpr int kSeedPath = 7;
inline constexpr int kSolvedFov = 9;  // one field-of-view key per frame
inline constexpr int kSeedFov = 10;
inline constexpr int kLensMode = 11;
inline constexpr int kLensQuadratic = 12;  // the classic lens (kind 1) and its flag word
inline constexpr int kLensFlags = 13;
inline constexpr int kPartner = 51;         // the other object of a stereo pair, -1 none
inline constexpr int kSubsetWeights = 100;  // a vertex subset: weights parallel to its vertices
inline constexpr int kSubsetVertices = 101;
inline constexpr int kSubsetFaces = 102;
inline constexpr int kFrameMarks = 104;
inline constexpr int kLinkedMeshes = 105;  // unique ids, ascending
inline constexpr int kChildren = 106;      // unique ids, ascending
inline constexpr int kLensCubic = 117;
inline constexpr int kLensQuartic = 118;
inline constexpr int kLensCentre = 119;
inline constexpr int kLensEccentricity = 120;
inline constexpr int kLensRefFov = 121;
inline constexpr int kLensVScale = 122;
inline constexpr int kLensKind = 138;       // 1 the classic lens
inline constexpr int kLensCoefFlags = 139;  // a flag byte per coefficient
inline constexpr int kLensCoef0 = 140;      // coefficient channel i at kLensCoef0 + i
}  // namespace objectattr
