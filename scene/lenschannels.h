#pragma once
// The keyed coefficient channels of a lens in the scene: each coefficient is a key list of
// 32-byte keys; a constant channel is an empty list whose default key holds the value.
// Every change goes through the scene's undoable node operations.

class Scene;

// Makes the channel at (table, row, attribute) constant at value. Without force an empty
// key list already holding exactly that value is left alone. Returns 1 when the node was
// replaced, 0 when nothing changed (also when the path leads to no table row).
int LensCoefChannelSetConst(int force, Scene& scene, double value, int table, int row, int attribute);

// Empties the attribute (the row grows to reach it). Returns 0 when it was already empty
// within the row or the path leads to no table row, else 1.
int LensCoefChannelClear(Scene& scene, int table, int row, int attribute);

// Resets the channels of a lens kind at first attribute + i to the kind's defaults and
// empties the rest of the 128 attributes from the first on. In mode 2 on a camera (table 3)
// only coefficients whose flag byte is 1, 2 or 3 are reset, each forced; otherwise mode is
// the force. Returns the number of attributes changed.
int ForEachLensCoef(Scene& scene, int kind, int table, int row, int firstAttribute, int mode);

// Makes the camera's channel for coefficient i (object attribute 140 + i) constant at the
// default of the camera's current kind (object attribute 138), forced. Indices outside the
// 128 coefficient attributes change nothing.
void ResetLensCoefChannel(Scene& scene, int i, int camera);

// The camera's per-coefficient flag byte i (object attribute 139), sign-extended; the
// list's default element when i lies outside it, 0 without a list.
int ReadLensParamFlag(const Scene& scene, int i, int camera);
