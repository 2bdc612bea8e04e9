#pragma once
// The classic lens's zoom-dependent vertical scale.

// q = ((F - f) v + f) / F for reference focal factor F, focal factor f and vertical scale v:
// the classic model divides y by q before its radial term. q = 1 at f = F and for v = 1.
double ClassicSquash(double F, double f, double v);
