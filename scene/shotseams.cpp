#include "scene/shotseams.h"

namespace {

ShotSeams defaults;
ShotSeams* installed = nullptr;

}  // namespace

int ShotSeams::FirstFrameNumber(QuaScene&, int) { return 0; }

void ShotSeams::ImageSize(QuaScene&, int, int& width, int& height) {
    width = 1920;
    height = 1080;
}

void ShotSeams::RebuildShotCaches(QuaScene&) {}

void ShotSeams::RecreateShotCache(QuaScene&, int) {}

bool ShotSeams::ReaderSize(QuaScene&, int, int&, int&) { return false; }

ShotSeams& GetShotSeams() { return installed ? *installed : defaults; }

void SetShotSeams(ShotSeams* seams) { installed = seams; }
