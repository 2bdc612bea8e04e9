#pragma once
// Corner blips: places where two straight image edges meet. A gradient image of the frame,
// edge chains traced along its ridges, straight lines fitted to each chain's two ends, and each
// end met with a nearby chain; every meeting becomes a blip of the corner kind appended to the
// frame's list.
#include <cstdint>

#include "image/plane16.h"

class QuaScene;

// The corner kind of two edge directions (256 steps a turn): both reduced to 32 steps and put
// in the order that does not depend on which edge came first.
int CornerBlipKind(int direction1, int direction2);

// Detects the corners of the frame's monochrome image and appends them to the frame's blips.
void FindCornerBlips(QuaScene& scene, int shot, int frame, const Plane16& image);
