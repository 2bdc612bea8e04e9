#pragma once
// Weight planes from a frame's 8-bit mask plane: the part under a rectangle as a one-plane
// ZImage (v / 255, or (255 - v) / 255 inverted), attached to a pattern image so that masked
// pixels do not count; and holes cut from a weight plane.

#include "image/imgbuffer.h"
#include "image/zimage.h"

// Alpha mode that inverts the mask.
inline constexpr int kAlphaModeInverted = 2;

// The rectangle (exclusive ends, clipped to the buffer) of the buffer's mask plane; none
// unless the buffer's mask mode is 1 or when the clipped rectangle is empty.
ZImage* AlphaFromImgBufferMask(ImgBuffer* buffer, const ImgRect& rect, int alphaMode);
// 1 and 3 planes gain the alpha as plane 0 (the old image is released); 2 and 4 planes have
// plane 0 multiplied by it. Otherwise, or when the alpha's size is not the image's, the image
// comes back unchanged.
ZImage* ApplyBufferAlpha(ZImage* image, ImgBuffer* buffer, const ImgRect& rect, int alphaMode);
// Plane 0 times (1 - plane 0 of holes), in blocks of 16 floats; nothing without holes.
void ApplyHoleMask(ZImage* image, const ZImage* holes);
