#pragma once
// The accessor families of subsystems still to come: empty until their tables have accessors.
// The meshes' family lives in the mesh library, over the scene (mesh/meshaccess.h).

#include "scene/sceneaccessor.h"

class PhaseAccess {};
class NoteAccess : public ISceneAccessor {};
