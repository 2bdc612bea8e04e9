// The core's application objects answer the project tools' stereo-rig questions from the rig
// geometry, not with the neutral answers.
#include "plugin/library/coreprojecthooks.h"

#include <gtest/gtest.h>

#include "plugin/library/quarvelininstance.h"
#include "scene/quai.h"
#include "scenefile/projecthooks.h"

namespace {

TEST(CoreProjectHooks, TheCoresApplicationObjectsAnswerTheStereoRig) {
    QuarvelinLib::CoreServices services;
    const std::unique_ptr<QuaI> app = services.CreateApp();
    ProjectHooks& hooks = HooksOf(*app);
    EXPECT_EQ(&hooks, &QuarvelinLib::TheCoreProjectHooks());

    // A level rig 0.065 wide: the moving eye sits on the reference eye's X axis, on the side
    // the rig mode gives.
    const double rig[6] = {0.065, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(hooks.StereoRigToRelPose(1, rig).T[0], -0.065);
    EXPECT_DOUBLE_EQ(hooks.StereoRigToRelPose(0, rig).T[0], 0.065);
    // A scene without a stereo pair has no rig.
    double params[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(hooks.StereoRigFromPoses(*app, 0, 0, params));
    for (double p : params) EXPECT_EQ(p, 0.0);
}

}  // namespace
