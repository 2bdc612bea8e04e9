/*
 * Draws its frames from formulas alone, so a reader with the same settings gives the same pixels
 * for a frame number each time. The constructor fixes each spot's place on frame 0 and whether it
 * is bright or dark. ReadFrame adds the shift for its frame, sums ground and spots in doubles and
 * only then rounds to 16 bits, so overlapping spots add up without rounding in between.
 */
#include "tests/support/spotfield.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/bufferfactory.h"

namespace {

// A fixed sequence in [0, 1): the fractional parts of multiples of the golden ratio.
double Jitter(int i) {
    const double v = 0.6180339887498949 * (i + 1);
    return v - std::floor(v);
}

}  // namespace

SpotFieldReader::SpotFieldReader(const char* file, int width, int height, int frames_, int columns, int rows,
                                 double spacingX, double spacingY)
    : w(width), h(height), frames(frames_) {
    if (file) SetPath(file);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int i = r * columns + c;
            // Even and odd sequence numbers keep the x and y offsets apart: up to 1 pixel either
            // way in x, half a pixel in y.
            x.push_back(45 + spacingX * c + 2 * Jitter(2 * i) - 1);
            y.push_back(40 + spacingY * r + Jitter(2 * i + 1) - 0.5);
            bright.push_back(Jitter(3 * i + 7) < 0.5);
        }
}

double SpotFieldReader::ShiftX(int f) { return 1.3 * f + 0.2 * std::sin(1.7 * f); }
// The final -0.15 cancels the cosine at frame 0, so both shifts start at 0.
double SpotFieldReader::ShiftY(int f) { return -0.7 * f + 0.15 * std::cos(2.3 * f) - 0.15; }

double SpotFieldReader::Ground(double px, double py) const {
    return 0.5 + 0.05 * std::sin(px / 200) + 0.05 * std::cos(py / 150);
}

ImgBuffer* SpotFieldReader::ReadFrame(int frame, const FrameReadSettings*) {
    if (frame < 0 || frame >= frames) return nullptr;
    ImgBuffer* image = NewGeneric48(w, h, nullptr);
    // At 5 sigma a spot has fallen to about 4e-6 of its peak, far less than a 16-bit step, so
    // cutting it off there leaves no edge.
    const double sx = ShiftX(frame), sy = ShiftY(frame), reach = 5 * sigma;
    std::vector<double> value(size_t(w) * size_t(h));
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) value[size_t(py) * size_t(w) + size_t(px)] = Ground(px, py);
    for (size_t i = 0; i < x.size(); ++i) {
        const double cx = x[i] + sx, cy = y[i] + sy, a = bright[i] ? amplitude : -amplitude;
        // int() cuts the fraction off, so the upper bound gets one more pixel to cover the full
        // reach.
        for (int py = std::max(0, int(cy - reach)); py <= std::min(h - 1, int(cy + reach) + 1); ++py)
            for (int px = std::max(0, int(cx - reach)); px <= std::min(w - 1, int(cx + reach) + 1); ++px) {
                const double d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy);
                value[size_t(py) * size_t(w) + size_t(px)] += a * std::exp(-d2 / (2 * sigma * sigma));
            }
    }
    std::vector<uint16_t> row(size_t(w) * 4, 0);
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            const double v = std::clamp(value[size_t(py) * size_t(w) + size_t(px)], 0.0, 1.0);
            const uint16_t q = uint16_t(std::lround(v * 65535));
            row[size_t(4 * px)] = row[size_t(4 * px + 1)] = row[size_t(4 * px + 2)] = q;
        }
        image->WriteRow16Rgba(0, py, w, row.data());
    }
    return image;
}
