/*
 * Samples a 16 x 16 patch from a float image along rotated axes by bilinear interpolation. The
 * sampling loops have no bounds tests, so every refusal has to come before them; that order also
 * leaves the patch untouched on failure.
 */
#include "geotrack/rotatedpatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

int SampleZImagePatch16Rotated(double x, double y, double c, double d, const ZImage& source, ZImage& patch) {
    const double X = x - source.originX, Y = y - source.originY;
    const double column = std::nearbyint(X), row = std::nearbyint(Y);
    // The negated form also refuses a NaN centre. A 100-pixel width accepts columns 12 to 87.
    if (!(column >= 12 && column <= source.width - 13 && row >= 12 && row <= source.height - 13)) return 1;
    if (patch.channels > source.channels) return 1;
    // The patch centre (7.5, 7.5) falls on (X, Y).
    const double x0 = X + 7.5 * (d - c), y0 = Y - 7.5 * (c + d);
    // Unit axes stay inside the margin; longer ones are refused once their corners leave the
    // pixels a bilinear sample can read.
    double lowX = x0, highX = x0, lowY = y0, highY = y0;
    // The patch maps to a parallelogram, so its extremes lie at its corners. Corner 0 is (x0, y0),
    // which already seeds the bounds; bit 0 selects column 15 and bit 1 row 15.
    for (int corner = 1; corner < 4; ++corner) {
        const int j = corner & 1 ? 15 : 0, i = corner & 2 ? 15 : 0;
        const double sx = x0 + j * c - i * d, sy = y0 + j * d + i * c;
        lowX = std::min(lowX, sx), highX = std::max(highX, sx);
        lowY = std::min(lowY, sy), highY = std::max(highY, sy);
    }
    // Strictly below width - 1 because each sample also reads the next pixel: at width 100, 98.9
    // reads columns 98 and 99.
    if (!(lowX >= 0 && lowY >= 0 && highX < source.width - 1 && highY < source.height - 1)) return 1;
    for (int k = 0; k < patch.channels; ++k) {
        const float* plane = source.data + int64_t(k) * source.paddedWidth;
        for (int i = 0; i < 16; ++i) {
            float* out = patch.data + int64_t(i) * patch.rowStride + int64_t(k) * patch.paddedWidth;
            for (int j = 0; j < 16; ++j) {
                const double sx = x0 + j * c - i * d, sy = y0 + j * d + i * c;
                // Truncation equals floor here, since the corner test has ruled out negative
                // positions.
                const int ix = int(sx), iy = int(sy);
                const float fx = float(sx - ix), fy = float(sy - iy);
                const float* s0 = plane + int64_t(iy) * source.rowStride + ix;
                const float* s1 = s0 + source.rowStride;
                const float top = s0[0] + (s0[1] - s0[0]) * fx;
                const float bottom = s1[0] + (s1[1] - s1[0]) * fx;
                out[j] = top + (bottom - top) * fy;
            }
        }
    }
    return 0;
}
