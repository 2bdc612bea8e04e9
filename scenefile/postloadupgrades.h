#pragma once
// The upgrades a project load runs on a scene read from an older file: every record is
// brought to today's layout, old forms converted.

class QuaI;

// Runs the upgrades of every record kind in their fixed order on the application's scene,
// read from a file of the given version (a value such as 2026.12); answers the number of
// changes made.
int UpgradeLoadedScene(QuaI& app, double version);

// Converts the shots' UV-coordinate values of a file older than 2023.01; answers 1 after an
// upgrade, 0 when no shot could be upgraded or the user chose to skip.
int UpgradeUVCoordinates(QuaI& app);
