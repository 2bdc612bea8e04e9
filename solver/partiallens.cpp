/*
 * Maps undistorted image points to distorted ones for the classic lens and works out the partials
 * in closed form by the chain rule. MakePartiaLens picks one of three classes, from the full
 * formula down to the identity, by the coefficients in use and the unknowns being solved. The
 * coefficients are copied, but focal scale and column numbers are read from the camera at each
 * Apply, so the camera must outlive its partial lens.
 */
#include "solver/partiallens.h"

#include <cmath>

PartiaLens::PartiaLens(const CrankLens& cam)
    : camera(&cam), params(cam.lens), aspect(cam.aspect), aspectSq(cam.aspect * cam.aspect) {}

bool PartiaLens::HasFrameUnknown(int frame) const {
    // A negative frame becomes a huge size_t and fails the bounds test. A negative zoomOff entry
    // means no unknown there.
    return camera->isZoom && size_t(frame) < camera->zoomOff.size() && camera->zoomOff[frame] >= 0;
}

namespace {

void SetColumn(const DMatView& m, int col, double x, double y) {
    m.At(0, col) = x;
    m.At(1, col) = y;
}

}  // namespace

// Classic forward: m = y / q (the zoom-dependent vertical scale), s the squared radius
// (over b^2 with zoom scaling), F = 1 + k s + cu s^1.5 + q s^2, out = (x F + U, m F + V).
int MaxiPartiaLens::Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
                          double* frameDeriv, int mode) const {
    const CrankLens& cam = *camera;
    const double x = in.x, y = in.y;
    const double c = cam.gscl, fr = cam.sclrat[frame];
    const double b = fr * c;
    const double k = params.quadratic, cu = params.cubic, q = params.quartic;
    const double e2 = params.eccentricitySq, G = params.refFocal, H = params.vscale;
    const bool zoomScaled = params.zoomScaled != 0;

    const double I = (G - b) * H + b;
    const double fy = H != 1.0 ? G / I : 1.0;
    const double m = y * fy;
    double s = aspectSq * x * x + e2 * m * m;
    if (zoomScaled) s = s / (b * b);
    // The classic lens drops its cubic term whenever the eccentricity is negative.
    double w = 0.0, v = 0.0;
    // A cubic term of zero still needs v when it is being solved, because v feeds its column.
    if ((cu != 0.0 || cam.cubeCol >= 0) && !(e2 < 0.0)) {
        w = std::sqrt(s);
        v = w * s;
    }
    const double F = 1.0 + k * s + cu * v + q * s * s;
    out.x = x * F + params.centreU;
    out.y = F * m + params.centreV;
    // Nothing below runs in mode 1, so callers may pass unfilled scratch views for the Jacobians.
    if (mode == 1) return 0;

    // dF/ds = A / 2; with zoom scaling s carries 1 / b^2 into every partial by x and m. The
    // point Jacobian is by (x, y), so its second column takes the factor dm/dy = fy.
    const double A = 2.0 * k + 3.0 * cu * w + 4.0 * q * s;
    const double sScale = zoomScaled ? 1.0 / (b * b) : 1.0;
    const double Fx = A * aspectSq * x * sScale, Fm = A * e2 * m * sScale;
    const double J00 = x * Fx + F, J01 = x * Fm;
    const double J10 = m * Fx, J11 = m * Fm + F;
    pointJac.At(0, 0) = J00;
    pointJac.At(0, 1) = J01 * fy;
    pointJac.At(1, 0) = J10;
    pointJac.At(1, 1) = J11 * fy;

    // The undistorted point scales with b = fr c; b also enters m (vertical scale) and s
    // (zoom scaling) directly.
    const double Q = I == 0.0 ? 0.0 : 1.0 / (I * I);
    // These are the partials of the output by fy. Multiplied by dfy/db = G (H - 1) / I^2, they
    // give the vertical scale's share of the focal partial.
    const double gy = J01 * y, ty = J11 * y;
    double dbx = 0.0, dby = 0.0;
    if (H != 1.0) {
        dbx = gy * (H - 1.0) * G * Q;
        dby = ty * (H - 1.0) * G * Q;
    }
    // s falls as 1 / b^2, so ds/db = -2 s / b, and with dF/ds = A / 2 the factor F changes by -A s
    // / b.
    if (zoomScaled) {
        dbx -= x * A * s / b;
        dby -= m * A * s / b;
    }
    // The change when the input point grows in proportion to b. As b = fr * c, the partial by c
    // divides this by c and takes the direct part times fr; the partial by fr swaps the two.
    const double px = m * J01 + x * J00, py = m * J11 + x * J10;
    if (cam.gsCol >= 0) SetColumn(paramJac, cam.gsCol, px / c + dbx * fr, py / c + dby * fr);
    if (frameDeriv && HasFrameUnknown(frame)) {
        frameDeriv[0] = px / fr + dbx * c;
        frameDeriv[1] = py / fr + dby * c;
    }

    if (cam.quadCol >= 0) SetColumn(paramJac, cam.quadCol, x * s, s * m);
    if (cam.cubeCol >= 0) SetColumn(paramJac, cam.cubeCol, x * v, v * m);
    if (cam.quartCol >= 0) SetColumn(paramJac, cam.quartCol, x * s * s, s * s * m);
    if (cam.ctrCol >= 0) {
        SetColumn(paramJac, cam.ctrCol, 1.0, 0.0);
        SetColumn(paramJac, cam.ctrCol + 1, 0.0, 1.0);
    }
    if (cam.eccCol >= 0) {
        // E is dF/ds, and s changes by m^2 (times sScale) per unit of e2.
        const double E = k + 1.5 * cu * w + 2.0 * q * s;
        const double D = E * m * m * sScale;
        SetColumn(paramJac, cam.eccCol, x * D, D * m);
    }
    // By the same chain through fy, this is the partial by H and the next line the partial by G.
    if (cam.sqslpCol >= 0) SetColumn(paramJac, cam.sqslpCol, gy * (b - G) * G * Q, ty * (b - G) * G * Q);
    if (cam.sqfovCol >= 0) SetColumn(paramJac, cam.sqfovCol, gy * (1.0 - H) * b * Q, ty * (1.0 - H) * b * Q);
    return 0;
}

int QuadPartiaLens::Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
                          double* frameDeriv, int mode) const {
    const CrankLens& cam = *camera;
    const double x = in.x, y = in.y;
    const double c = cam.gscl, fr = cam.sclrat[frame];
    const double b = fr * c;
    const double k = params.quadratic;
    const bool zoomScaled = params.zoomScaled != 0;

    // The full formula with e2 = 1 and H = 1, so m is y itself and the cubic and quartic terms
    // drop out.
    double s = aspectSq * x * x + y * y;
    if (zoomScaled) s = s / (b * b);
    const double F = 1.0 + k * s;
    out.x = F * x + params.centreU;
    out.y = F * y + params.centreV;
    if (mode == 1) return 0;

    const double sScale = zoomScaled ? 1.0 / (b * b) : 1.0;
    const double J00 = x * aspectSq * 2.0 * k * x * sScale + F, J01 = y * 2.0 * k * x * sScale;
    const double J10 = y * x * aspectSq * 2.0 * k * sScale, J11 = y * 2.0 * k * y * sScale + F;
    pointJac.At(0, 0) = J00;
    pointJac.At(0, 1) = J01;
    pointJac.At(1, 0) = J10;
    pointJac.At(1, 1) = J11;

    // With zoom scaling s also depends on b directly.
    double dbx = 0.0, dby = 0.0;
    if (zoomScaled) {
        dbx = -x * 2.0 * k * s / b;
        dby = -y * 2.0 * k * s / b;
    }
    const double px = y * J01 + x * J00, py = y * J11 + x * J10;
    if (cam.gsCol >= 0) SetColumn(paramJac, cam.gsCol, px / c + dbx * fr, py / c + dby * fr);
    if (frameDeriv && HasFrameUnknown(frame)) {
        frameDeriv[0] = px / fr + dbx * c;
        frameDeriv[1] = py / fr + dby * c;
    }
    if (cam.quadCol >= 0) SetColumn(paramJac, cam.quadCol, x * s, y * s);
    if (cam.ctrCol >= 0) {
        SetColumn(paramJac, cam.ctrCol, 1.0, 0.0);
        SetColumn(paramJac, cam.ctrCol + 1, 0.0, 1.0);
    }
    return 0;
}

int NullPartiaLens::Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
                          double* frameDeriv, int mode) const {
    const CrankLens& cam = *camera;
    out = in;
    if (mode == 1) return 0;
    pointJac.At(0, 0) = 1.0;
    pointJac.At(0, 1) = 0.0;
    pointJac.At(1, 0) = 0.0;
    pointJac.At(1, 1) = 1.0;
    // The point itself is proportional to the focal scale, so its partial is the point divided by
    // that scale.
    if (cam.gsCol >= 0) SetColumn(paramJac, cam.gsCol, in.x / cam.gscl, in.y / cam.gscl);
    if (frameDeriv && HasFrameUnknown(frame)) {
        const double fr = cam.sclrat[frame];
        frameDeriv[0] = in.x / fr;
        frameDeriv[1] = in.y / fr;
    }
    return 0;
}

void MakePartiaLens(CrankLens& cam) {
    FreePartiaLens(cam);
    if (cam.isVR || cam.advLensType != 1) return;
    const LensParams& p = cam.lens;
    // A column number of 0 or more means the term is solved, and it then needs its partial even
    // while its value is neutral. A lens with just quadratic = 0.1 gets the quadratic form; the
    // same lens with cubeCol = 4 gets the full one.
    if (cam.sqslpCol >= 0 || cam.sqfovCol >= 0 || p.vscale != 1.0 || p.eccentricitySq != 1.0 || cam.eccCol >= 0 ||
        p.quartic != 0.0 || cam.quartCol >= 0 || p.cubic != 0.0 || cam.cubeCol >= 0)
        cam.partiLens = new MaxiPartiaLens(cam);
    else if (p.quadratic != 0.0 || p.centreU != 0.0 || p.centreV != 0.0 || cam.quadCol >= 0 || cam.ctrCol >= 0)
        cam.partiLens = new QuadPartiaLens(cam);
    else
        cam.partiLens = new NullPartiaLens(cam);
}

void FreePartiaLens(CrankLens& cam) {
    // Deleting a null pointer does nothing, so repeated calls are harmless as long as the pointer
    // is cleared afterwards.
    delete cam.partiLens;
    cam.partiLens = nullptr;
}
