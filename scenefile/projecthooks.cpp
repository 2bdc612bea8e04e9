/*
 * Defaults for the project hooks: a real sleep and clock, pass-throughs to the free upgrade
 * functions and the scene writer, and stereo-rig answers that derive nothing. Load and save reach
 * them through HooksOf, so an object set on the application changes behaviour by overriding.
 */
#include "scenefile/projecthooks.h"

#include <chrono>
#include <thread>

#include "scene/quai.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/scenefile.h"

void ProjectHooks::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double ProjectHooks::Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Without the leading :: the member would call itself without end.
int ProjectHooks::UpgradeLoadedScene(QuaI& app, double version) { return ::UpgradeLoadedScene(app, version); }

int ProjectHooks::UpgradeUVCoordinates(QuaI& app) { return ::UpgradeUVCoordinates(app); }

std::expected<void, std::string> ProjectHooks::WriteScene(Scene& scene, const char* path) {
    return WriteSceneFile(scene, path);
}

bool ProjectHooks::StereoRigFromPoses(QuaI&, int, int, double params[6]) {
    for (int p = 0; p < 6; ++p) params[p] = 0.0;
    return false;
}

Xform34 ProjectHooks::StereoRigToRelPose(int, const double*) { return Xform34{}; }

ProjectHooks& HooksOf(QuaI& app) {
    static ProjectHooks neutral;
    return app.projectHooks ? *app.projectHooks : neutral;
}
