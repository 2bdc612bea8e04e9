#pragma once
// The render's plain paths: copying the source through where no warp is needed (or the warp
// cannot take the format), and clearing a window to 0. Windows and bounds are OpenFX pixel
// rectangles (x2 and y2 exclusive, y upward).

#include <cstdint>

#include "ofxCore.h"

namespace OFX {
class Image;
}
struct ImageView;

// A window's columns and rows in a view's coordinates: columns from the view's left edge,
// rows downward from its top row; right and bottom exclusive. 64-bit, so any two OpenFX
// rectangles give exact numbers.
struct WindowRows {
    int64_t left = 0, right = 0, top = 0, bottom = 0;
};
WindowRows WindowRowsOf(const OfxRectI& window, const ImageView& view);

// Bytes of one pixel: component count times bytes per component; 0 for a format it cannot
// size.
int32_t PixelBytesOf(const OFX::Image& image);

// Copies the source's pixels into the output's window where both images have them, and
// clears the rest of the window. Without a source, or when the two differ in depth or
// component count, the window is only cleared.
void CopyThrough(const OFX::Image* source, OFX::Image& output, const OfxRectI& window);

// Sets every byte of the window's pixels inside the image to 0.
void ClearWindow(OFX::Image& image, const OfxRectI& window);
