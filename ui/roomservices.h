#pragma once
// The rooms' part of a new scene and of upgrading a loaded one: the scene's new-scene notices
// and, for an application, its room upgrade.

class QuaScene;

void InstallRoomServices(QuaScene& scene);
