#pragma once
// The list compaction behind the mesh's vertex deletions (MeshAccess, mesh/meshaccess.h).

#include <cstdint>

class QuaScene;

// Replaces the mesh's list at attribute by one of newCount elements (the list's default where
// nothing lands), element i moving to table[i] for the count entries of the table; one change.
void CompactMeshList(const int32_t* table, int count, QuaScene& scene, int mesh, int attribute, int newCount);
