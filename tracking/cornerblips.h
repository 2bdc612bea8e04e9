#pragma once
// Corner blips: places where two straight image edges meet. A gradient image of the frame,
// edge chains traced along its ridges, straight lines fitted to each chain's two ends, and each
// end met with a nearby chain; every meeting becomes a blip of the corner kind appended to the
// frame's list.
#include <cstdint>

#include "image/bmpimage.h"
#include "image/plane16.h"

class QuaScene;

// The corner kind of two edge directions (256 steps a turn): both reduced to 32 steps and put
// in the order that does not depend on which edge came first.
int CornerBlipKind(int direction1, int direction2);

// Detects the corners of the frame's monochrome image and appends them to the frame's blips.
void FindCornerBlips(QuaScene& scene, int shot, int frame, const Plane16& image);

// The diagnostic picture's mode that shows the edge chains and corners; any other shows the
// gradient.
inline constexpr int kCornerViewChains = 6;

// Red, green and blue (R in the low byte, B in bits 16-23) of brightness v at hue h, one
// primary every unit of h, h taken modulo 3.
uint32_t HueColor(double v, double h);

// A 24-bit picture of the detector's working on the frame, its vertical filter following the
// pixel aspect: the chains in a hue of their direction and the corners in light grey on black,
// or the gradient's magnitude and direction. The caller frees it (BmpImage::Free); empty
// without a frame.
void CornerDiagnosticImage(QuaScene& scene, int shot, int frame, BmpImage& out, int mode);
