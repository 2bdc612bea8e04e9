#include "scenefile/postloadupgrades.h"

// Neutral until the upgrade tables land.
int UpgradeLoadedScene(QuaI&, double) { return 0; }
int UpgradeUVCoordinates(QuaI&) { return 0; }
