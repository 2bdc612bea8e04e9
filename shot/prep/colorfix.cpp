/*
 * Evaluates a shot's colour corrections for one colour at a time and writes them as a table of
 * text lines. The constructor reads the settings of one frame and derives the factors and flags
 * from them; after that Apply needs nothing but the object's own fields. Apply works in a fixed
 * order, levels, then hue and saturation, then curves, each stage taking the result of the one
 * before. WriteColorFixLut builds one evaluator and calls Apply for each table node.
 */
#include "shot/prep/colorfix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/fileutil.h"
#include "base/spline.h"
#include "image/colormap.h"
#include "platform/clocale.h"
#include "scene/quascene.h"

ColorFixEval::ColorFixEval(ShotAccess& shots, int s, int f) {
    shots.GetLevelsAt(s, f, black, mid, white);
    saturation = shots.GetSaturationAt(s, f);
    hue = shots.GetHueShiftAt(s, f) * 0.017453292519943295;
    exposure = shots.GetExposureAt(s, f);
    curveFlags = shots.GetTonvaleEnable(s);
    shots.GetTonvaleRange(s, range);
    for (int k = 0; k < 5; ++k) {
        // Points are read only for curves that are on; the others stay empty, and Curve passes
        // values through them unchanged.
        if (!(curveFlags & (1 << k))) continue;
        DynArray<double> xy;
        shots.GetCurvePointsAt(s, k, f, xy);
        // Points come as x, y pairs; an odd value at the end is dropped.
        for (int i = 0; i + 1 < xy.count; i += 2) {
            curveX[k].Push(xy[i]);
            curveY[k].Push(xy[i + 1]);
        }
        curveY2[k].Resize(curveX[k].count);
        if (curveX[k].count > 0) SplineSetupPieces(curveX[k].data, curveY[k].data, curveX[k].count, curveY2[k].data);
    }

    // Levels act only in their proper order, all finite; otherwise the exposure acts alone
    // (a zero or negative span would put infinities and NaN into the table).
    const bool ordered =
        std::isfinite(black) && std::isfinite(mid) && std::isfinite(white) && black < mid && mid < white;
    if (!ordered) {
        black = 0.0;
        mid = 0.5;
        white = 1.0;
    }
    doClip = doLevels = doHueSat = 0;
    doCurves = curveFlags != 0;
    // Clipping goes with changed levels only, so an exposure on its own may lift values above 1.
    if (black != 0.0 || mid != 0.5 || white != 1.0) doClip = doLevels = 1;
    if (exposure != 0.0) doLevels = 1;
    if (saturation != 1.0 || hue != 0.0) doHueSat = 1;
    // Two steps of exposure double the value: exposure 2 gives 2 to the power 1 = 2.
    gain = double(float(std::exp(std::log(2.0) * exposure * 0.5)));
    midRel = (mid - black) / (white - black);
    // Chosen so that mid maps to 0.5. With black 0, mid 0.25 and white 1 the exponent is 0.5, and
    // 0.25 becomes 0.5. The order checked above keeps midRel between 0 and 1.
    gammaExp = std::log(0.5) / std::log(midRel);
    invRange = 1.0 / (white - black);
    cosHue = std::cos(hue);
    sinHue = std::sin(hue);
}

bool ColorFixEval::NeedsCube() const { return saturation != 1.0 || hue != 0.0 || (curveFlags & 1); }

double ColorFixEval::Levels(double v) const {
    double a = (v - black) * invRange;
    // Values at or below black become 0 before the logarithm, which has no finite result for them.
    if (a <= 0.0) {
        a = 0.0;
    } else if (gammaExp != 1.0) {
        a = std::exp(std::log(a) * gammaExp);
    }
    a *= gain;
    return (a > 1.0 && doClip) ? 1.0 : a;
}

double ColorFixEval::Curve(int k, double v) const {
    if (curveX[k].count == 0) return v;
    return SplineEval(curveX[k].data, curveY[k].data, curveY2[k].data, curveX[k].count, v);
}

void ColorFixEval::Apply(double rgb[3]) const {
    double r = rgb[0], g = rgb[1], b = rgb[2];
    if (doLevels) {
        r = Levels(r);
        g = Levels(g);
        b = Levels(b);
    }
    if (doHueSat) {
        // Luma and two scaled colour differences. Hue turns the pair (cr, cb) and saturation
        // scales it, while y stays as it is, so a grey is not changed by this step.
        const double y = 0.587 * g + 0.299 * r + 0.114 * b;
        const double cr = (r - y) * 0.713;
        const double cb = (b - y) * 0.564;
        double cr2 = (cosHue * cr + sinHue * cb) * saturation;
        double cb2 = (cosHue * cb - sinHue * cr) * saturation;
        const double len2 = cr2 * cr2 + cb2 * cb2;
        if (len2 > 0.5) {
            const double len = std::sqrt(len2);
            cr2 /= len;
            cb2 /= len;
        }
        cr2 = std::clamp(cr2, -0.5, 0.5);
        cb2 = std::clamp(cb2, -0.5, 0.5);
        r = std::clamp(y + 1.403 * cr2, 0.0, 1.0);
        b = std::clamp(y + 1.773 * cb2, 0.0, 1.0);
        g = std::clamp(y - 0.344 * cb2 - 0.714 * cr2, 0.0, 1.0);
    }
    if (doCurves) {
        if (curveFlags & 2) r = Curve(1, r);
        if (curveFlags & 4) g = Curve(2, g);
        if (curveFlags & 8) b = Curve(3, b);
        // Taken after the single-channel curves, so curves 0 and 4 see their result.
        double y = double(0.7152f) * g + double(0.2126f) * r + double(0.0722f) * b;
        if (curveFlags & 16) {
            const double k4 = Curve(4, y);
            double pr = (double(0.5f) * r - double(0.4542f) * g - double(0.0458f) * b) * k4;
            double pb = (double(-0.1146f) * r - double(0.3854f) * g + double(0.5f) * b) * k4;
            if ((curveFlags & 1) && y != 0.0) {
                // Curve 0 acts as a common factor on all parts, which keeps their proportions: if
                // y = 0.5 maps to 0.6, each is multiplied by 1.2. At y = 0 there is no such ratio
                // and the step is left out.
                const double q = Curve(0, y) / y;
                y *= q;
                pr *= q;
                pb *= q;
            }
            r = y + double(1.5748f) * pr;
            g = y - double(0.1873f) * pb - double(0.4681f) * pr;
            b = y + double(1.8556f) * pb;
        } else if ((curveFlags & 1) && y != 0.0) {
            const double q = Curve(0, y) / y;
            r *= q;
            g *= q;
            b *= q;
        }
        // Done only when some curve is on; std::clamp needs range[1] to be no greater than
        // range[3].
        r = std::clamp(r, range[1], range[3]);
        g = std::clamp(g, range[1], range[3]);
        b = std::clamp(b, range[1], range[3]);
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

namespace {

// A non-finite component is written as 0: the readers would take "nan" or "inf" as a node.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

bool WriteLine(std::FILE* f, const double rgb[3]) {
    return std::fprintf(f, "%.5f %.5f %.5f\n", Finite(rgb[0]), Finite(rgb[1]), Finite(rgb[2])) > 0;
}

}  // namespace

bool WriteColorFixLut(ShotAccess& shots, int s, int f, int n, const char* path) {
    if (n < 2 || n > kColorMapMaxSide || !path) return false;
    const ColorFixEval eval(shots, s, f);
    return WriteFileAtomic(path, [&](std::FILE* out) {
        // Must be in force before the first number is printed, since the decimal separator of %f
        // depends on the locale.
        CLocaleScope c;
        if (!eval.NeedsCube()) {
            // The grey v, v, v is corrected for each line. A side of 32 gives 256 lines in steps
            // of 1 / 255, so both 0 and 1 are included.
            const int m = 8 * n;
            if (std::fprintf(out, "LUT_1D_SIZE %d\n", m) <= 0) return false;
            const double step = 1.0 / (m - 1);
            for (int i = 0; i < m; ++i) {
                const double v = i * step;
                double rgb[3] = {v, v, v};
                eval.Apply(rgb);
                if (!WriteLine(out, rgb)) return false;
            }
            return true;
        }
        if (std::fprintf(out, "LUT_3D_SIZE %d\n", n) <= 0) return false;
        const double step = 1.0 / (n - 1);
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    // Red changes fastest and blue slowest: with n = 2 the first two lines are
                    // black and full red.
                    double rgb[3] = {r * step, g * step, b * step};
                    eval.Apply(rgb);
                    if (!WriteLine(out, rgb)) return false;
                }
        return true;
    });
}
