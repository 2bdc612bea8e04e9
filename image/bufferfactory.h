#pragma once
// The factories of every image buffer. A factory never hands out a buffer without pixels:
// when the pixel block cannot be had it answers a pixel-less EmptyImgBuffer of the requested
// size in interface colour 403. Given pixels are borrowed. Results have a count of 0.
// Also the two plain rectangle pixel records of the 2-D tracking.

#include <cstdint>

#include "image/derivedbuffers.h"
#include "image/halfbuffers.h"
#include "image/pixelbuffers.h"

ImgBuffer* NewGeneric24(int w, int h, uint8_t* pixels);
ImgBuffer* NewMono24(int w, int h, uint8_t* pixels);
ImgBuffer* NewGeneric48(int w, int h, uint16_t* pixels);
ImgBuffer* NewMono48(int w, int h, uint16_t* pixels);
ImgBuffer* NewGenericFloat(int w, int h, float scale, float* pixels);
ImgBuffer* NewMonoFloat(int w, int h, float scale, float* pixels);
ImgBuffer* NewGenericHalf(int w, int h, float scale, half* pixels);
ImgBuffer* NewMonoHalf(int w, int h, float scale, half* pixels);

// By depth code (the tag when code is -1): 1 16-bit, 2 or 100 half, 3 float, else 8-bit;
// the result is tagged with tag.
ImgBuffer* NewImgBuffer(int w, int h, int code, int tag);
inline ImgBuffer* MakeImgBufferOfDepth(int w, int h, int code, int tag) { return NewImgBuffer(w, h, code, tag); }
// The source's pixel format and scale, with its metadata.
ImgBuffer* NewImgBufferLike(int w, int h, ImgBuffer* source);
// A buffer over the source's own pixels that keeps the source alive; null for a null source,
// one that cannot describe itself, or a format without a class.
ImgBuffer* WrapImgBuffer(ImgBuffer* source);
ImgBuffer* NewEmptyImgBuffer(int w, int h);
ImgBuffer* NewBlackImgBuffer(int w, int h);
ImgBuffer* NewImgCapsule(ImgBuffer* source, int w, int h, int x0, int y0);
ImgBuffer* NewFieldBuffer(ImgBuffer* source, int parity, int w, int h);

// A rectangle of B, G, R pixels; the owner frees pixels with free.
struct RectBgr8 {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;  // pixels, width rounded up to a multiple of 4
    ImgRect rect;

    explicit RectBgr8(const ImgRect& r);
};

// A rectangle of four 16-bit values a pixel; a and b are the caller's, stored as given.
struct RectRgba16 {
    uint16_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t first = 0;
    int32_t count;
    ImgRect rect;
    int32_t a;
    int32_t b;

    RectRgba16(int32_t a, int32_t b, const ImgRect& r);
};
