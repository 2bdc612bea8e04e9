#pragma once
// A reader of 16-bit colour frames of a sum-of-sinusoids texture (periods 6 to 25 pixels)
// moved along a known sub-pixel path, each frame with its own gain and bias; or, with blobs,
// dark Gaussian spots on a grey ground moved along the same path. For the tracking tests and
// the tracking benchmark.

#include <cmath>
#include <vector>

#include "image/imgbuffer.h"
#include "shot/sources/reader.h"

struct MovingTextureReader : Reader {
    // minPeriod raises the shortest period (a texture an optical-flow tracker can follow).
    MovingTextureReader(const char* file, int width, int height, int frames, double minPeriod = 6.0);

    int Open(const char*) override { return 1; }
    int Width() override { return w; }
    int Height() override { return h; }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 1.0; }
    int FrameCount() override { return frames; }
    char KindLetter() override { return 'i'; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;

    // The texture's motion: frame f shows the texture moved by Shift(f) pixels.
    double ShiftX(int f) const { return 0.37 * f + 1.5 * std::sin(0.21 * f); }
    double ShiftY(int f) const { return -0.23 * f + 1.1 * std::sin(0.17 * f + 0.5); }
    // Brightness 0..1 of the texture at a point of frame 0.
    double Texture(double x, double y) const;

    int w, h, frames;
    std::vector<double> gain, bias;    // per frame; 1 and 0 when not given
    std::vector<double> blobX, blobY;  // blob centres at frame 0; none: the texture
    double blobSigma = 2.5;
    // The texture is level + contrast times the mean of its waves (each within -1 .. 1).
    double level = 0.5, contrast = 0.45;

    struct Wave {
        double kx, ky, phase, amplitude;
    };
    std::vector<Wave> waves;
};
