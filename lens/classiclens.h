#pragma once
// The classic lens's zoom-dependent vertical scale.

// q = ((F - f) v + f) / F for reference focal factor F, focal factor f and vertical scale v:
// the classic model divides y by q before its radial term. q = 1 at f = F and for v = 1.
double ClassicSquash(double F, double f, double v);

class ObjectAccess;

// Seam, defined with the camera accessors: q of the camera's classic lens at the frame, from
// its reference field of view, its field of view at the frame and its vertical scale.
double ClassicSquashAtFrame(ObjectAccess& access, int camera, int frame);
