/*
 * Saving or loading cleanup parameters changes neither preferences nor scene.
 */
#include "Main/scene/CleanupParams.h"

void CleanupParams::SaveToPrefs(Prefs&) const {}
void CleanupParams::LoadPrefs() {}
void CleanupParams::StoreInScene(Scene&) const {}
void CleanupParams::LoadFromScene() {}
