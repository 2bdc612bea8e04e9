#pragma once
// Poses of objects computed live from their joint tree: one evaluated tree per root, kept by
// the scene while the hierarchy's state hash at the frame holds, solved again when it changes.

#include <cstdint>

class QuaScene;
class VorlTrack;

// XXH64 (seed 0) over every node, breadth first, in the variant, then the frame (4 bytes).
uint64_t HierarchyStateHash(const VorlTrack& root, int frame, int variant);
// The evaluated tree of obj's hierarchy at the frame (kept by the scene); null when none can be
// built. The caller holds the scene's hierarchy mutex.
VorlTrack* GetLiveHierarchyNode(QuaScene& scene, int obj, int frame);
// Solves the object's tree at the frame, then frame by frame to the shot's first and its last.
void EvaluateHierarchyOverShot(QuaScene& scene, int obj, int frame);
// One line per differing field of two evaluated nodes, to the output stream.
void DumpHierarchyStateDiff(const VorlTrack& a, const VorlTrack& b);
// The panel's seven values of the kind (0-7), angles in the object's rotation order; 0 with
// zeros for another kind or without a tree.
int VorlPanelGetValues(QuaScene& scene, int kind, int obj, int frame, double out[7]);

// The scene's live-hierarchy services: live poses and panel values from the evaluated tree.
void InstallLiveHierarchyServices(QuaScene& scene);
