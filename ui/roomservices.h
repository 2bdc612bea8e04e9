#pragma once
// The rooms' part of a new scene and of upgrading a loaded one, installed over the services
// answering before (the upgrade slot is shared with the meshes' services: the others' calls
// go on to them).

class QuaScene;

void InstallRoomServices(QuaScene& scene);
