#pragma once
// A reader of 16-bit grey frames of Gaussian spots, bright and dark, on a smooth ground, the
// whole field moved by a known step a frame plus a sub-pixel wobble. For the automatic-tracking
// tests and benchmarks.

#include <vector>

#include "image/imgbuffer.h"
#include "shot/sources/reader.h"

struct SpotFieldReader : Reader {
    // A grid of columns x rows spots spacingX by spacingY pixels apart (at least 30 by default),
    // sub-pixel jittered.
    SpotFieldReader(const char* file, int width = 960, int height = 540, int frames = 12, int columns = 25,
                    int rows = 16, double spacingX = 36, double spacingY = 31);

    int Open(const char*) override { return 1; }
    int Width() override { return w; }
    int Height() override { return h; }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return double(w) / h; }
    int FrameCount() override { return frames; }
    char KindLetter() override { return 'i'; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;

    // Frame f shows spot i at (x[i] + ShiftX(f), y[i] + ShiftY(f)) pixels (pixel centres at
    // integers).
    static double ShiftX(int f);
    static double ShiftY(int f);
    double Ground(double px, double py) const;

    int w, h, frames;
    std::vector<double> x, y;
    std::vector<bool> bright;
    double sigma = 1.3, amplitude = 0.25;
};
