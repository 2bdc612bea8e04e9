#pragma once
// What the phases give the scene: result lists kept in step when the scene deletes a shot,
// object or tracker, and the phases' part of a loaded scene's upgrade.

class QuaScene;
class QuaI;

// Points the scene's phase notices at the phases and, for an application, its phase upgrade
// at the phases' load upgrade.
void InstallPhaseServices(QuaScene& scene);

// The load upgrade of the phase nodes: constraint texts stored in the older place move to
// theirs, every node's phase upgrades its parameters, and a loop of phases is logged. The
// number of changes.
int UpgradeLoadedPhases(QuaI& scene);
