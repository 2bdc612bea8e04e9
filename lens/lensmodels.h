#pragma once
// The callbacks and setups of every lens kind, chosen once by LensRec::SelectModel, and the
// two-dimensional Newton inversion the polynomial kinds share.

#include <cmath>

#include "lens/lensrec.h"

// Kind 1, classic.
void ClassicSetup(LensRec& lens);
void ClassicDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void ClassicUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void ClassicDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f, const DMatView& pointPartials,
                        const DMatView& coefPartials);

// Kinds 2-5: the polynomial maps undistorted to distorted positions.
void Radial4Setup(LensRec& lens);
void Radial4Distort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Radial4Undistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Radial4Derivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f, const DMatView& pointPartials,
                        const DMatView& coefPartials);
void Anamorphic6Setup(LensRec& lens);
void Anamorphic6Distort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6Undistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6Derivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f, const DMatView& pointPartials,
                            const DMatView& coefPartials);
void RadialSquashSetup(LensRec& lens);
void RadialSquashDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void RadialSquashUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void RadialSquashDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f,
                             const DMatView& pointPartials, const DMatView& coefPartials);
void Anamorphic6MergedSetup(LensRec& lens);
void Anamorphic6MergedDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6MergedUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6MergedDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f,
                                  const DMatView& pointPartials, const DMatView& coefPartials);

// Kinds 6-8: the same polynomials map distorted to undistorted positions.
void Radial4StdSetup(LensRec& lens);
void Radial4StdDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Radial4StdUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Radial4StdDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f, const DMatView& pointPartials,
                           const DMatView& coefPartials);
void Anamorphic6StdSetup(LensRec& lens);
void Anamorphic6StdDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6StdUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6StdDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f,
                               const DMatView& pointPartials, const DMatView& coefPartials);
void Anamorphic6MergedStdSetup(LensRec& lens);
void Anamorphic6MergedStdDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6MergedStdUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void Anamorphic6MergedStdDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f,
                                     const DMatView& pointPartials, const DMatView& coefPartials);

// Kinds 9-12.
void FisheyeSetup(LensRec& lens);
void FisheyeDistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void FisheyeUndistort(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
void FisheyeDerivatives(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f, const DMatView& pointPartials,
                        const DMatView& coefPartials);

// Inverts a closed-form map G in model coordinates: g(X, Y, G, J) writes G[0..1] and the
// Jacobian J = {dGx/dX, dGx/dY, dGy/dX, dGy/dY}. Starts at half the target and clamps the
// larger step component to 0.1. Returns 1 once a step is below 1e-8 or the Jacobian
// vanishes (every entry below 1e-8); 0 when the squared residual grows, the Jacobian is
// singular, or 25 steps pass. (X, Y) always receives the last iterate.
template <class Map>
int NewtonInverse2D(double tx, double ty, Map&& g, double& X, double& Y) {
    X = 0.5 * tx;
    Y = 0.5 * ty;
    double prevErr = 1e10;
    for (int steps = 0;;) {
        double G[2], J[4];
        g(X, Y, G, J);
        const double rx = tx - G[0], ry = ty - G[1];
        const double e = rx * rx + ry * ry;
        if (e > prevErr) return 0;
        if (std::fabs(J[0]) < 1e-8 && std::fabs(J[1]) < 1e-8 && std::fabs(J[2]) < 1e-8 && std::fabs(J[3]) < 1e-8)
            return 1;
        const double det = J[0] * J[3] - J[1] * J[2];
        if (det == 0.0) return 0;
        double dX = (rx * J[3] - J[1] * ry) / det;
        double dY = (J[0] * ry - rx * J[2]) / det;
        const double m = std::fmax(std::fabs(dX), std::fabs(dY));
        if (m > 0.1) {
            dX *= 0.1 / m;
            dY *= 0.1 / m;
        }
        X += dX;
        Y += dY;
        prevErr = e;
        if (std::fabs(dX) < 1e-8 && std::fabs(dY) < 1e-8) return 1;
        if (++steps >= 25) return 0;
    }
}
