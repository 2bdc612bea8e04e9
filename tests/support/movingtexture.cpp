/*
 * Synthesises frames whose motion is known exactly, so that a tracker's result can be compared
 * with ShiftX and ShiftY. A frame shows either the sum of plane waves set up by the constructor
 * or, once blobX has entries, dark spots on a flat ground. Both follow the same shift and then go
 * through the frame's gain and bias, a clamp and 16-bit rounding. Texture gives the wave pattern
 * before those last steps.
 */
#include "tests/support/movingtexture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/bufferfactory.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

MovingTextureReader::MovingTextureReader(const char* file, int width, int height, int frames, double minPeriod)
    : w(width), h(height), frames(frames) {
    if (file) SetPath(file);
    // Eight plane waves of periods spread from minPeriod to 25 pixels, directions spread
    // over the half turn so that both axes are well textured.
    const int count = 8;
    // With minPeriod 6 the periods run from 6 to 25 in steps of about 2.7. The amplitudes of 1/8
    // add up to 1, which keeps level + contrast * v between 0.05 and 0.95 at the default settings.
    for (int i = 0; i < count; ++i) {
        const double period = minPeriod + (25.0 - minPeriod) * i / (count - 1);
        const double angle = 0.4 + i * 2.39996;  // golden angle steps
        waves.push_back(
            {std::cos(angle) * kTwoPi / period, std::sin(angle) * kTwoPi / period, 1.3 * i + 0.2, 1.0 / count});
    }
}

double MovingTextureReader::Texture(double x, double y) const {
    double v = 0.0;
    for (const Wave& k : waves) v += k.amplitude * std::sin(k.kx * x + k.ky * y + k.phase);
    return level + contrast * v;
}

ImgBuffer* MovingTextureReader::ReadFrame(int frame, const FrameReadSettings*) {
    if (frame < 0 || frame >= frames) return nullptr;
    ImgBuffer* image = NewGeneric48(w, h, nullptr);
    const double sx = ShiftX(frame), sy = ShiftY(frame);
    // The lists may be shorter than the clip: frames past their end use gain 1 and bias 0.
    const double g = frame < int(gain.size()) ? gain[size_t(frame)] : 1.0;
    const double b = frame < int(bias.size()) ? bias[size_t(frame)] : 0.0;
    std::vector<double> value(static_cast<size_t>(w));
    std::vector<uint16_t> row(size_t(w) * 4, 0);
    if (blobX.empty()) {
        // sin(kx x + ky y + p) = sin(kx x) cos(ky y + p) + cos(kx x) sin(ky y + p): per-column
        // tables make a frame a few multiply-adds a pixel.
        std::vector<double> cs(waves.size() * size_t(w)), sn(waves.size() * size_t(w));
        // Subtracting the shift moves the pattern by +sx: pixel x shows what frame 0 has at x -
        // sx. The tables depend on the shift, so they are rebuilt for each frame.
        for (size_t i = 0; i < waves.size(); ++i)
            for (int x = 0; x < w; ++x) {
                const double a = waves[i].kx * (x - sx);
                sn[i * size_t(w) + size_t(x)] = std::sin(a);
                cs[i * size_t(w) + size_t(x)] = std::cos(a);
            }
        for (int y = 0; y < h; ++y) {
            std::fill(value.begin(), value.end(), level);
            for (size_t i = 0; i < waves.size(); ++i) {
                // The row's part of the angle carries the phase, and the amplitude is folded into
                // c and s, leaving two products a pixel.
                const double a = waves[i].ky * (y - sy) + waves[i].phase;
                const double amp = contrast * waves[i].amplitude;
                const double c = amp * std::cos(a), s = amp * std::sin(a);
                const double* si = &sn[i * size_t(w)];
                const double* ci = &cs[i * size_t(w)];
                for (int x = 0; x < w; ++x) value[size_t(x)] += si[x] * c + ci[x] * s;
            }
            for (int x = 0; x < w; ++x) {
                // Clamping comes before the conversion, so a strong gain saturates instead of
                // wrapping: 0.95 at gain 1.2 gives 1.14, stored as 65535.
                const double v = std::clamp(g * value[size_t(x)] + b, 0.0, 1.0);
                const uint16_t q = uint16_t(std::lround(v * 65535));
                row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = q;
            }
            image->WriteRow16Rgba(0, y, w, row.data());
        }
        return image;
    }
    // At 4 sigma a spot has faded to 0.6 exp(-8), about 0.0002 or 13 of 65535 levels, so the cut
    // leaves only a faint edge.
    const double r = 4 * blobSigma;
    for (int y = 0; y < h; ++y) {
        // One spot darkens the ground from 0.8 to 0.2 at its centre. Overlapping spots add up and
        // can go below 0, which the clamp below catches.
        std::fill(value.begin(), value.end(), 0.8);
        for (size_t i = 0; i < blobX.size(); ++i) {
            const double cx = blobX[i] + sx, cy = blobY[i] + sy;
            if (std::fabs(y - cy) > r) continue;
            // The bounds clip spots that hang over the frame's sides, and the + 1 makes up for the
            // truncation at the right edge.
            for (int x = std::max(0, int(cx - r)); x <= std::min(w - 1, int(cx + r) + 1); ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                value[size_t(x)] -= 0.6 * std::exp(-d2 / (2 * blobSigma * blobSigma));
            }
        }
        for (int x = 0; x < w; ++x) {
            const double v = std::clamp(g * value[size_t(x)] + b, 0.0, 1.0);
            const uint16_t q = uint16_t(std::lround(v * 65535));
            row[size_t(4 * x)] = row[size_t(4 * x + 1)] = row[size_t(4 * x + 2)] = q;
        }
        image->WriteRow16Rgba(0, y, w, row.data());
    }
    return image;
}
