#pragma once
// The greenscreen key applied to whole frames by row jobs on the task server: the camera
// view's overlay (a tinted checkerboard over key pixels, or a black-and-white matte), a 32-bit
// copy of the frame whose alpha is the matte, and the matte written into an image's mask plane
// or into a second image. Each job writes only its own rows and per-worker buffers; the key
// is read-only.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bmpimage.h"
#include "shot/greenscreen/greenscreenkey.h"
#include "shot/greenscreen/greenscreenrows.h"

class ImgBuffer;
class QuaI;
class QuaScene;

// A frame as 24-bit rows of B, G, R bytes, top row first; the stride, in pixels, is the width
// raised to a multiple of 4.
struct Rgb24Frame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * size_t(stride) * 3; }
};

// The shot's prepared frame as 24-bit rows; null without a frame.
std::unique_ptr<Rgb24Frame> GetFrameRGB24(QuaScene& scene, int shot, int frame);

// The overlay's weight c of the checker colours: the nearest integer (halves to even) to
// opacity x 256, with the opacity clamped to 0..1 (NaN counts as 0).
int GreenScreenOpacityWeight(double opacity);
// Checker cells: 16 pixels for frames narrower than 3840, 32 below 8192, else 64.
int GreenScreenCheckerSize(int width);

class GreenScreenOverlayTask : public ParallelTask {
public:
    // The checker colours of a row, byte by byte for each phase of a band of rows, from the
    // fields below; before the first Run unless only the matte is shown.
    void Prepare();
    // Rows r of the frame into bitmap rows height - 1 - r.
    int Run(int start, int count, int worker) override;

    const Rgb24Frame* frame = nullptr;
    GreenScreenKey key;          // sample scale 256
    BmpImage* output = nullptr;  // 24-bit, bottom-up
    int matteOnly = 0;
    int width = 0, height = 0;
    uint32_t firstColour = 0, secondColour = 0;  // 0x00BBGGRR, already weighted by c
    int keep = 0;                                // 256 - c
    int checkerSize = 16;
    int rowShift = 0;  // 1 when the pixel aspect is at least 1.7
    std::vector<uint8_t> checkerRows[2];
};

class MatteScreenOverlayTask : public ParallelTask {
public:
    int Run(int start, int count, int worker) override;

    const Rgb24Frame* frame = nullptr;
    GreenScreenKey key;          // sample scale 256
    BmpImage* output = nullptr;  // 32-bit, bottom-up, B, G, R, A
    int width = 0, height = 0;
};

class SetGrnScrnAlphaTask : public ParallelTask {
public:
    // Prepares the key of the object's shot (sample scale 65536), one row buffer of each kind
    // per worker of a server with that many workers (at least 1), and, with neither a second
    // image nor combine, a fresh mask plane on the image.
    SetGrnScrnAlphaTask(QuaScene& scene, int object, int unused, ImgBuffer* image, ImgBuffer* second, int combine,
                        int workers);
    int Run(int start, int count, int worker) override;

    QuaScene* scene;
    int object;
    int unused;
    ImgBuffer* image;
    ImgBuffer* second;
    int combine;
    int width;
    std::vector<std::vector<uint16_t>> rows16;  // width x 4 samples per worker
    std::vector<std::vector<uint8_t>> rows8;    // width bytes per worker
    std::vector<std::vector<uint8_t>> rows24;   // width x 3 bytes per worker, for 8-bit images only
    GreenScreenKey key;
};

// The drivers run their job over every row: on the server (the process-wide one when null) in
// quanta of 16 rows when it has workers and is not busy, otherwise on the calling thread.

// The camera view's overlay of the frame at the application's opacity (greenScreenAlpha); a
// 24-bit picture whose pixels the caller frees (BmpImage::Free). Empty without a frame.
BmpImage GreenScreenOverlay(QuaI& app, int shot, int frame, int matteOnly, ParallelServer* server = nullptr);
// The frame as a 32-bit picture whose alpha is 0 on key pixels and 255 elsewhere.
BmpImage MatteScreenOverlay(QuaScene& scene, int shot, int frame, ParallelServer* server = nullptr);
// Writes the matte of the object's shot key (255 kept, 0 on key pixels) into the image's mask
// plane, or as grey into the R, G, B of the second image; combine starts from the existing
// mask (the second image's when given) instead of full coverage.
void SetGrnScrnAlpha(QuaScene& scene, int object, int unused, ImgBuffer* image, ImgBuffer* second, int combine,
                     ParallelServer* server = nullptr);
