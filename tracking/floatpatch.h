#pragma once
// Single-channel float patches cut from frames for the lighting-invariant search, and their
// upsampling by the shot's supervised filter with the sub-pixel float tables. Rectangles are
// (x0, y0, x1, y1) in pixels of the patch's frame, ends exclusive.

#include "image/bufferfactory.h"

class QuaScene;

struct FloatPatch {
    FloatPatch() = default;
    FloatPatch(const FloatPatch&) = delete;
    FloatPatch& operator=(const FloatPatch&) = delete;
    ~FloatPatch();
    // A patch of the full rectangle, zeroed; null when it is empty or too large.
    static FloatPatch* Create(const ImgRect& full, int frameWidth, int frameHeight);
    // Places a w x h window at (dx, dy) inside the full rectangle; false (unchanged) when it
    // does not fit.
    bool SetWindow(int dx, int dy, int w, int h);
    float* Row(int y) { return data + offset + size_t(y) * stride; }
    const float* Row(int y) const { return data + offset + size_t(y) * stride; }

    float* data = nullptr;      // 64-byte aligned, owned
    int width = 0, height = 0;  // the window
    int stride = 0;             // floats a row: (full width + 16) rounded down to a multiple of 16
    ImgRect window{};
    ImgRect full{};
    int frameWidth = 0, frameHeight = 0;
    int offset = 0;  // of the window's first pixel in the data
};

// Supervised filter modes (shot attribute 67).
enum class SupvFilterMode : int { Bilinear = 0, Lanczos2 = 1, Lanczos3 = 2, Mitchell = 3 };

// The kernel margin of the upsampling filter of a mode: 1, 2, 1, and 0 for bilinear.
int FilterMargin(int mode);

// A frame's rectangle in one tracker channel (RGB and Luma as grey (c0 + 2 c1 + c2) / 4, one
// colour, or the mask scaled to 0..1); null when the frame cannot be had or the rectangle
// leaves the frame.
FloatPatch* FloatFrameRect(QuaScene& scene, int shot, int width, int height, int frame, const ImgRect& rect,
                           int channel);

// The source upsampled n times (2, 4 or 8; other values no magnification) over rect, in pixels
// of the magnified frame (n (W - 1) + 1 wide: magnified pixel X stands for source pixel X / n);
// the window is the part of rect that the source covers. Null when nothing is covered.
FloatPatch* UpsampleFloatPatch(const FloatPatch& source, int n, int mode, const ImgRect& rect);

// The patch's window as a grey 24-bit .bmp at path (value x 255 rounded, clamped to a byte, the
// same in blue, green and red; row 0 on top), written through a temporary file; 1 when written,
// 0 when not (an empty window included). A diagnostic.
int DumpFloatPatchBmp(const FloatPatch& patch, const char* path);
