#pragma once
// The project hooks of the core: each group of ProjectHooks answers from the subsystem that
// has landed for it (the stereo rig from its geometry); the rest keep their neutral answers.

class ProjectHooks;

namespace QuarvelinLib {

// The one instance every application object of the process points at.
ProjectHooks& TheCoreProjectHooks();

}  // namespace QuarvelinLib
