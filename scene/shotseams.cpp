/*
 * Chooses the ShotSeams object that shot code calls: the scene's own first, then the one installed
 * for the whole process, then defaults with fixed answers. The installed pointer is never freed
 * here, so its owner must keep it alive.
 */
#include "scene/shotseams.h"

#include <atomic>

#include "scene/quai.h"

namespace {

ShotSeams defaults;
std::atomic<ShotSeams*> installed{nullptr};

}  // namespace

int ShotSeams::FirstFrameNumber(QuaScene&, int) { return 0; }

void ShotSeams::ImageSize(QuaScene&, int, int& width, int& height) {
    width = 1920;
    height = 1080;
}

void ShotSeams::RebuildShotCaches(QuaScene&) {}

void ShotSeams::RecreateShotCache(QuaScene&, int) {}

bool ShotSeams::ReaderSize(QuaScene&, int, int&, int&) { return false; }

ShotSeams& GetShotSeams(QuaScene& scene) {
    if (const AppSeams* own = SeamsOf(scene); own && own->shotSeams) return *own->shotSeams;
    ShotSeams* hook = installed.load(std::memory_order_acquire);
    return hook ? *hook : defaults;
}

void SetShotSeams(ShotSeams* seams) { installed.store(seams, std::memory_order_release); }
