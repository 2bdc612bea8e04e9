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
inline constexpr int kCurrentThingKind = 2;   // with 3, the packed index
inline constexpr int kCurrentRotoLayer = 10;  // -1 none
inline constexpr int kMeshRef = 12;           // a mesh row, -1 none
inline constexpr int kKeySelection = 34;
inline constexpr int kRotoChanged = 39;
inline constexpr int kTexturesAfterSolve = 62;   // 1: a solve recomputes the meshes' textures
inline constexpr int kMeshSelection = 63;        // list of mesh rows
inline constexpr int kTexAlphaRampDefault = 65;  // copied into every mesh's texture settings
inline constexpr int kOldRoomTexts = 69;         // list of texts: rooms in the old tab-separated form
inline constexpr int kCurrentRoom = 70;
inline constexpr int kSelectedPhases = 73;   // ids of the selected phase nodes, ascending
inline constexpr int kRootPhase = 74;        // the id of the phase a solve of all phases runs, 0 none
inline constexpr int kSolverOutput = 76;     // every solver log line, each followed by "\n"
inline constexpr int kCleanupFirst = 86;     // 86-92: the clean-up settings, in CleanupParams' order
inline constexpr int kCleanupStored = 93;    // 1 when 86-92 hold them
inline constexpr int kAutoCleanup = 94;      // the tracker clean-up after a full-automatic solve
inline constexpr int kAutoPlace = 95;        // after a full-automatic solve, placing the coordinate system
inline constexpr int kBoundTrackerUid = 78;  // with 79, the index bound to that tracker
inline constexpr int kBoundTrackerIndex = 79;
inline constexpr int kMeshDeDupeMode = 96;   // -1: the preference applies
inline constexpr int kOldWindowStates = 97;  // list of texts: window states in the old string form
inline constexpr int kSavedOnStation = 100;  // the machine the scene was last saved on
inline constexpr int kMaxIterations = 102;   // solver settings, 102-105 and 109
inline constexpr int kStopOnIterations = 103;
inline constexpr int kStopOnHPix = 104;
inline constexpr int kTroubleMode = 105;
inline constexpr int kKeepWorldSize = 109;
}  // namespace sceneattr

// Shots (tables::kShots). The preprocessor lens attributes are also those of the
// image-preparation presets (tables::kPrepSets).
namespace shotattr {
inline constexpr int kRotoLayers = 9;      // ids of the shot's roto layers
inline constexpr int kLensQuadratic = 23;  // the preprocessor lens's classic terms, keyed channels
inline constexpr int kLensCubic = 70;
inline constexpr int kStereoRole = 69;         // 1 and 2 the two shots of a stereo pair, 0 none
inline constexpr int kStereoRigMode = 83;      // which eye is the rig's reference; 1 when reset
inline constexpr int kStereoParamMode0 = 84;   // solving mode of rig parameter p at 84 + p
inline constexpr int kStereoRig0 = 90;         // keyed rig parameter p at 90 + p
inline constexpr int kStereoLockWeight0 = 96;  // keyed lock weight (decibels) of rig parameter p at 96 + p
inline constexpr int kStereoFlags = 102;       // per-frame stereo lock flags
inline constexpr int kVRFlags = 118;           // bit 0: an equirectangular 360-degree shot
inline constexpr int kDecimate = 122;          // the solver uses every n-th frame
inline constexpr int kLensQuartic = 119;
inline constexpr int kLensKind = 120;
inline constexpr int kLensWorkflow = 121;  // text: a digit, or "JSON:" and a JSON text holding an integer
inline constexpr int kLensVScale = 124;
inline constexpr int kLensEccentricity = 125;
inline constexpr int kLensCoef0 = 160;  // coefficient channel i at kLensCoef0 + i
}  // namespace shotattr

// Trackers (tables::kTrackers).
namespace trackerattr {
inline constexpr int kEnabled = 1;  // on/off keys
inline constexpr int kKeys = 2;     // 2-D keys, sorted by frame
inline constexpr int kHistory = 3;  // the tracking result per frame
inline constexpr int kSize = 5;     // keyed channels: the pattern's and the search's half sizes
inline constexpr int kSearchSize = 7;
inline constexpr int kKeySpacing = 15;     // frames between automatic keys, 0 off
inline constexpr int kBlendDistance = 28;  // frames before the next key blended with it, 0 off
inline constexpr int kOffsetOn = 38;       // on/off keys
inline constexpr int kNamedValues = 40;    // alternating name texts and values (doubles or texts)
inline constexpr int kImageChannel = 42;   // 0 RGB, 1 red, 2 green, 3 blue, 4 luma, 5 alpha
inline constexpr int kCliffhanger = 73;    // 1: not stopped at the image border
// The planar tracker's block (types 4 and 6).
inline constexpr int kType = 4;
inline constexpr int kLocked = 14;
inline constexpr int kUid = 16;
inline constexpr int kPlanarFlags = 41;
inline constexpr int kHotSpot = 43;
inline constexpr int kCornerKeys = 44;   // 44-47: keyed corners 0-3
inline constexpr int kSearchKeys = 48;   // 48-51: keyed search-region corners 0-3
inline constexpr int kCornerSets = 52;   // 52-55: per-frame corner 0-3 vectors
inline constexpr int kMaskPoints = 56;   // points (u, v)
inline constexpr int kMaskFlags = 57;    // a byte per point: 1 corner, 2 contour start, 4 subtract
inline constexpr int kOrderKey = 58;     // larger in front
inline constexpr int kMaxRotation = 59;  // 59-61: rotation, scale, aspect change per frame
inline constexpr int kGridLinesU = 62;
inline constexpr int kGridLinesV = 63;
inline constexpr int kRefinement = 64;  // 0 coarse, 1 coarse then full, 2 full
inline constexpr int kMatchMode = 65;
inline constexpr int kReferenceFrame = 66;
inline constexpr int kAlphaMode = 67;
inline constexpr int kChangeMode = 68;
inline constexpr int kChangeParams = 69;  // 69-71
inline constexpr int kPlaneScale = 72;
inline constexpr int kImportedSettings = 85;  // 85-88
inline constexpr int kImportedMatrices = 89;  // nine doubles a frame
inline constexpr int kInterpolated = 79;      // on/off keys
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
inline constexpr int kLockWeight0 = 42;     // keyed lock weights (decibels) of x, y, z, tilt, pan, roll: 42-47
inline constexpr int kPartner = 51;         // the other object of a stereo pair, -1 none
inline constexpr int kDistanceWeight = 52;  // keyed distance-lock weight (decibels)
inline constexpr int kDistanceValue = 53;   // keyed locked distance
inline constexpr int kSubsetWeights = 100;  // a vertex subset: weights parallel to its vertices
inline constexpr int kSubsetVertices = 101;
inline constexpr int kSubsetFaces = 102;
inline constexpr int kFrameMarks = 104;
inline constexpr int kLinkedMeshes = 105;  // unique ids, ascending
inline constexpr int kChildren = 106;      // unique ids, ascending
inline constexpr int kIndependent = 116;   // solved apart from its camera's stage
inline constexpr int kLensCubic = 117;
inline constexpr int kLensQuartic = 118;
inline constexpr int kLensCentre = 119;
inline constexpr int kLensEccentricity = 120;
inline constexpr int kLensRefFov = 121;
inline constexpr int kLensVScale = 122;
// Perspective a seed-frame pair must exceed: normal, tripod and 360-degree objects.
inline constexpr int kStartThreshold = 125;
inline constexpr int kStartThresholdTripod = 126;
inline constexpr int kStartThreshold360 = 127;
// Tracker fuzz after an automatic start, a fraction of the world scale (0 none).
inline constexpr int kPointFuzz = 130;
// Perturbation amounts of the incremental solve (0 none): the path after the first and later
// frame additions, after tracker additions and before refining (a tripod's first turn: kTripodFuzz).
inline constexpr int kFirstPathJiggle = 131;
inline constexpr int kRestPathJiggle = 132;
inline constexpr int kPointPathJiggle = 133;
inline constexpr int kRefineJiggle = 134;
// Trackers (0 no limit) and frames a solve adds per pass.
inline constexpr int kMaxPointsPerPass = 128;
inline constexpr int kMaxFramesPerPass = 129;
inline constexpr int kGlitchMode = 135;     // allow a start-up glitch
inline constexpr int kTripodFuzz = 136;     // randomisation of a tripod solve
inline constexpr int kLensKind = 138;       // 1 the classic lens
inline constexpr int kLensCoefFlags = 139;  // a flag byte per coefficient
inline constexpr int kLensCoef0 = 140;      // coefficient channel i at kLensCoef0 + i
inline constexpr int kAdvCnsIds = 273;      // ids of the constraints attached to the object
}  // namespace objectattr

// Phase nodes (tables::kPhases).
namespace phaseattr {
inline constexpr int kName = 0;
inline constexpr int kKind = 1;
inline constexpr int kId = 2;
inline constexpr int kUpToDate = 3;
inline constexpr int kInputs = 4;  // one row per input connector: the connected node's id, 0 none
inline constexpr int kPos = 5;     // point: place in the graph editor
inline constexpr int kSize = 6;    // point: size in the graph editor
inline constexpr int kColor = 7;
inline constexpr int kNote = 8;
inline constexpr int kObject = 9;           // the node's object id, 0 none
inline constexpr int kStoredTrackers = 10;  // tracker ids, ascending
inline constexpr int kExtraIds = 11;        // a list of ids, created empty and carried along
inline constexpr int kExtraNode = 12;       // a node, created empty and carried along
inline constexpr int kSelection = 24;       // the phase's own tracker selection, ids ascending
inline constexpr int kShotResults = 32;     // per-shot results: 32-34, 42-47; 32 holds the shot ids
inline constexpr int kObjectResults = 64;   // per-object results: 64-78, 128-255; 64 holds the ids
inline constexpr int kTrackerResults = 96;  // per-tracker results: 96-107; 96 holds the ids
inline constexpr int kCnsResults = 112;     // per-constraint results: 112-117, 125; 112 holds the ids
inline constexpr int kCnsText = 125;        // per-constraint text (older files held it at 128)
inline constexpr int kParam0 = 256;         // parameter i at kParam0 + i
}  // namespace phaseattr

// Advanced constraints (tables::kConstraints).
namespace cnsattr {
inline constexpr int kId = 0;
inline constexpr int kName = 1;
inline constexpr int kKind = 2;
inline constexpr int kObject = 3;  // the object's id
inline constexpr int kEnabled = 4;
inline constexpr int kShown = 5;
inline constexpr int kColor = 6;
inline constexpr int kDisplayFactor = 7;
inline constexpr int kWeight = 8;
inline constexpr int kTrackers = 9;   // tracker ids
inline constexpr int kChildren = 10;  // child constraint ids
inline constexpr int kValue0 = 11;    // values 0-3 at 11-14
inline constexpr int kOptionFlags = 15;
inline constexpr int kFrozen = 16;
inline constexpr int kShapeKind = 17;
inline constexpr int kShapeVec0 = 18;  // shape vectors 0-3 at 18-21
inline constexpr int kText = 22;
inline constexpr int kExtraTable = 23;
inline constexpr int kExported = 24;
inline constexpr int kResultTracker = 25;  // name of the tracker that receives a solved point
inline constexpr int kMeshId = 26;
inline constexpr int kGenerateMesh = 27;
}  // namespace cnsattr

// Meshes (tables::kMeshes): one row of 80 entries per mesh, entry 41 never written.
namespace meshattr {
inline constexpr int kName = 0;
inline constexpr int kParent = 1;  // camera or object row, -1 none
inline constexpr int kVisible = 2;
inline constexpr int kScale = 3;
inline constexpr int kTwoSided = 4;
inline constexpr int kFlipNormals = 5;
inline constexpr int kColor = 6;  // packed: red in bits 0-7
inline constexpr int kXform = 7;  // relative to the parent
inline constexpr int kVertices = 8;
inline constexpr int kFaces = 9;
inline constexpr int kBoundsMin = 10;
inline constexpr int kBoundsMax = 11;
inline constexpr int kPrimitiveName = 12;
inline constexpr int kNormals = 13;
inline constexpr int kTexCoords = 14;
inline constexpr int kTexCoordMin = 15;
inline constexpr int kTexCoordMax = 16;
inline constexpr int kSelectedVertices = 17;
inline constexpr int kVertexSelected = 18;
inline constexpr int kSelectedFaces = 19;
inline constexpr int kFaceSelected = 20;
inline constexpr int kObjectRef = 21;  // renumbered with the objects, with 22
inline constexpr int kObjectRefPair = 22;
inline constexpr int kFlags = 23;
inline constexpr int kImportFile = 24;
inline constexpr int kImportTime = 25;
inline constexpr int kAttr26 = 26;
inline constexpr int kTexText = 27;
inline constexpr int kTexOrientation = 28;
inline constexpr int kTexExtract = 29;
inline constexpr int kTexAlphaMode = 30;
inline constexpr int kTexParam31 = 31;
inline constexpr int kTexParam32 = 32;
inline constexpr int kTexWidth = 33;
inline constexpr int kTexHeight = 34;
inline constexpr int kTexFrames = 35;  // on/off keys
inline constexpr int kTexPixels = 36;
inline constexpr int kTexFormat = 37;
inline constexpr int kTexText2 = 38;
inline constexpr int kTexFilter = 39;
inline constexpr int kTexSourceShot = 40;
inline constexpr int kUnused41 = 41;
inline constexpr int kTexAlphaRamp = 42;
inline constexpr int kTexAlphas = 43;
inline constexpr int kLinks = 44;
inline constexpr int kStrokes = 45;
inline constexpr int kStrokePoints = 46;
inline constexpr int kTexTiltLimit = 47;
inline constexpr int kPrimitiveType = 48;
inline constexpr int kPrimitiveParams = 49;
inline constexpr int kPositionOnly = 50;
inline constexpr int kTriLinks = 51;
inline constexpr int kSubTable = 52;
inline constexpr int kId = 53;
inline constexpr int kVertexColors = 54;
inline constexpr int kAttr55 = 55;
inline constexpr int kPinShot = 56;
inline constexpr int kPinFrame = 57;
inline constexpr int kPinMode = 58;
inline constexpr int kPinPoints = 59;
inline constexpr int kPinImage = 60;
inline constexpr int kLocked = 61;
inline constexpr int kDeDupeFile = 62;
inline constexpr int kDeDupeState = 63;
inline constexpr int kOrigVertex = 64;
inline constexpr int kOrigNormal = 65;
inline constexpr int kOrigTexCoord = 66;
inline constexpr int kAttr67 = 67;
inline constexpr int kExport = 68;
inline constexpr int kColorRed = 69;  // keyed colour channels 69-71
inline constexpr int kColorGreen = 70;
inline constexpr int kColorBlue = 71;
inline constexpr int kShotId = 72;
inline constexpr int kAttr73 = 73;
inline constexpr int kVertexCacheFile = 74;
inline constexpr int kVertexCacheAxes = 75;
inline constexpr int kTexBlock2 = 76;
inline constexpr int kVertexCacheOffset = 77;
inline constexpr int kParentTracker = 78;  // tracker id, 0 none
inline constexpr int kPivot = 79;
inline constexpr int kCount = 80;
}  // namespace meshattr
