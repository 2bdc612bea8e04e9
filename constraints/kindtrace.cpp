/*
 * Returns as a value the pose that PoseFromAngles writes into an argument.
 */
#include "constraints/kindtrace.h"

#include "scene/advcnsaccess.h"

namespace kindtrace {

Xform34 Pose(const Vec3& position, const Vec3& angles) {
    Xform34 x;
    PoseFromAngles(x, position, angles);
    return x;
}

}  // namespace kindtrace
