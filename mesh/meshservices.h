#pragma once
// Connects the meshes to the scene: the scene master's mesh notices, the mesh members of the
// object and thing services, and the project load's texture reset all answer through
// MeshAccess. The core start-up and the test fixtures call it for each scene object.

class QuaScene;

void InstallMeshServices(QuaScene& scene);
