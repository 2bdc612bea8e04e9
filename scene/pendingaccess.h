#pragma once
// The accessor families of subsystems still to come: empty until their tables have accessors.

#include "scene/sceneaccessor.h"

class MeshAccess {};
class PhaseAccess {};
class NoteAccess : public ISceneAccessor {};

class AdvCnsAccess {
public:
    // The current (highlighted) constraint, -1 for none.
    int currentCns = -1;
};
