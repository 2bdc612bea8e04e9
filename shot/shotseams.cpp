/*
 * Hands out the installed ShotSeams, or a default that numbers first frames from 0.
 */
#include "shot/shotseams.h"

namespace {

ShotSeams defaults;
ShotSeams* installed = nullptr;

}  // namespace

int ShotSeams::FirstFrameNumber(QuaScene&, int) { return 0; }

ShotSeams& GetShotSeams() { return installed ? *installed : defaults; }

void SetShotSeams(ShotSeams* seams) { installed = seams; }
