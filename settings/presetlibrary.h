#pragma once
// The preset libraries: which file or scene each source of the preset store comes from, the
// origin names of source numbers, and the reading and writing of the scene's own presets.
// The store members that load, save and reconcile the sources are declared with the store
// (settings/presetstore.h) and defined in presetlibrary.cpp.

#include "base/strbuf.h"

class WFPreset;

// "Unspecified" (-1), "Built-in", "Facility", "User", "Scene" (0-3), "Other" for 4 and every
// other number.
const char* PresetOriginName(int origin);
// The number of one of the six names above (exact comparison), else -1; null gives -1.
int PresetOriginFromName(const char* name);

// The file names of the libraries, without folder.
constexpr const char* kBuiltinPresetsFile = "builtin_presets.json";
constexpr const char* kFacilityPresetsFile = "facility_presets.json";
constexpr const char* kUserPresetsFile = "user_presets.json";
// Environment variables naming a whole file that replaces the facility or user library.
constexpr const char* kFacilityPresetsEnv = "QUARVELIN_FACILITY_PRESETS";
constexpr const char* kUserPresetsEnv = "QUARVELIN_USER_PRESETS";
// Where the scene record keeps its preset document: index path (0, 110).
constexpr int kScenePresetsRow = 110;

// Replaces the children of the preset at path `to` by copies of those of the preset at path
// `from` (the copies are made first, so the two may overlap). False when either is missing.
bool CopyPresetChildren(const char* from, const char* to);

// True when there is a current scene whose record (table 0) is long enough to hold presets.
bool SceneHoldsPresets();
// Reads the scene's preset document into source (its children are replaced on success);
// version is set from the document. Without a current scene nothing is read (true).
bool ReadSourceFromScene(WFPreset* source, double& version, StrBuf& error);
// Builds the document of source sourceIndex and stores it in the scene record, as its own
// undoable change "Save presets in scene" unless the scene has a change open. Answers
// whether the document was built; nothing is stored when it was not.
bool SaveSourceInScene(int sourceIndex, StrBuf& error);
