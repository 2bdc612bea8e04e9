#pragma once
// The geometric tracker's answers to the layers below it: which objects are geometric-tracker
// objects, meshes bent along their joint hierarchy, and the small queries about them.

#include <string>

class PropagationServices;
class QuaScene;
class VorlDeformServices;

// Solving mode 10.
bool ObjectIsVorlTrack(QuaScene& scene, int obj);
// Whether the ancestor lies on obj's parent chain; false for a negative ancestor.
bool ObjectIsDescendantOf(QuaScene& scene, int obj, int ancestor);
// Drops the cached geometry of the meshes the joints below obj bend (not parentMesh).
void DropDeformedMeshGeoms(QuaScene& scene, int obj, int parentMesh);
// The mesh's positions (x, y, z each) bent by its parent object's joint tree at the frame, the
// poses read from the scene; 0 when the mesh has no parent object, else 1.
int DeformVorlMesh(QuaScene& scene, int mesh, int frame, double* positions, int count);
int DeformVorlMeshFloat(QuaScene& scene, int mesh, int frame, float* positions, int count);
// Why no weight map could be made for the object.
std::string DescribeWeightMapFailure(QuaScene& scene, int obj);
// The object's subset (its fully weighted vertices) grown by a surface falloff of the radius
// into new vertex weights; false when the object has no current subset on its mesh.
bool ApplyVorlVertexWeights(QuaScene& scene, int obj, double radius);

// The geometric tracker's seams for an application's AppSeams: the bending of meshes along
// joint hierarchies, and the propagation's object question (its constraint questions keep
// the scene's own answers).
VorlDeformServices& GeoTrackDeformServices();
PropagationServices& GeoTrackPropagationServices();
// Test hook: scenes without seams of their own get these answers too.
void InstallGeoTrackServices();
