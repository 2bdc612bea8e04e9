#pragma once
// The project hooks of the core: each group of ProjectHooks answers from the subsystem that
// has landed for it, the rest keep their neutral answers.

#include "scenefile/projecthooks.h"

namespace QuarvelinLib {

class CoreProjectHooks : public ProjectHooks {
public:
    bool StereoRigFromPoses(QuaI& app, int primaryCamera, int frame, double params[6]) override;
    Xform34 StereoRigToRelPose(int rigMode, const double params[6]) override;
};

// The one instance every application object of the process points at.
CoreProjectHooks& TheCoreProjectHooks();

}  // namespace QuarvelinLib
