#pragma once
// The float image of both trackers: one plane per channel, each row of every plane padded
// to a multiple of 16 floats and the planes of a row stored one after the other, so row y
// of plane k starts at data + y * rowStride + k * paddedWidth. Weight or alpha planes come
// first (2 planes: alpha, grey; 4 planes: alpha, R, G, B). Values keep the source's units.

#include <cstdint>

#include "image/imgbuffer.h"

class ParallelServer;
struct FVec64;
struct ZSampler;

struct ZImage {
    float* data = nullptr;  // 64-byte aligned, owned; released by FreePixels
    int32_t width = 0;
    int32_t height = 0;
    int32_t paddedWidth = 0;  // width rounded up to 16; also the distance between planes
    int32_t rowStride = 0;    // paddedWidth * channels
    int32_t channels = 1;
    int32_t originX = 0;  // column 0 / row 0 in the source image's pixel grid
    int32_t originY = 0;
    float maxValue = 1.0f;  // clamp limit
    float whiteLevel = 1.0f;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;

    ZImage() = default;
    // Allocates the pixel block (contents undefined; no block when the allocation fails).
    ZImage(int width, int height, int channels);
    ZImage(const ZImage&) = delete;
    ZImage& operator=(const ZImage&) = delete;

    // A new image of other's shape and metadata; pixel contents undefined.
    static ZImage* CloneShape(const ZImage& other);
    // Releases the pixels; a few frame-sized blocks are kept for the next conversions.
    static void FreePixels(ZImage* image);
    // 0.0 into the eight floats from column x rounded down to 8 on row y, every plane.
    void ClearBlock8(int x, int y);
    // The alpha image's plane 0 in front of the image's planes; none when it cannot be made.
    static ZImage* WithAlphaPlane(const ZImage& image, const ZImage& alpha);
    // Plane 0 times other's plane 0 over width rounded up to 16; nothing for a null other.
    static void MultiplyPlane0(ZImage* image, const ZImage* other);
    // Plane 0 of every row to 1.0 where v >= threshold (Over) or v < threshold (Under), else
    // 0.0; padding 0.0.
    void ThresholdOver(float threshold);
    void ThresholdUnder(float threshold);
    // Symmetric half kernels along rows, then columns, through tmp (this image's shape). Rows
    // repeat their first pixel on the left and, on the right, take the pixel j in from the
    // last (the first pixel where that falls before the row); columns clamp to the image.
    void SeparableFilter(const float* hk, int hr, const float* vk, int vr, ZImage* tmp);
    // The same filter without a temporary image.
    void FilterInPlace(const float* hk, int hr, const float* vk, int vr);
    ZSampler* NewSampler() const;
    // Values that are NaN, infinite or above 100000 in the inclusive rectangle (whole image
    // when null), columns widened to whole blocks of eight.
    static int64_t CountBadFloats(const ZImage& image, const ImgRect* rect);
    // Counts and, the first time in the process that a count is not 0, tells the user.
    static void CheckBadFloats(const ZImage& image, const char* name, const ImgRect* rect);
};

// Frees the pixels and the record; for std::unique_ptr.
struct ZImageDelete {
    void operator()(ZImage* image) const;
};

// The bilinear reader of a ZImage at positions in source pixel coordinates.
struct ZSampler {
    const float* base = nullptr;  // data shifted back by the image's origin
    int64_t rowBytes = 0;
    int32_t elementBytes = 4;
    int32_t planeDistance = 0;
    int32_t channels = 1;
    void (*routine)(const ZSampler& sampler, const FVec64& x, const FVec64& y, ZImage& dst, int index) = nullptr;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t lastX = 0;
    int32_t lastY = 0;
    float whiteLevel = 1.0f;
    float maxValue = 1.0f;

    void SelectRoutine();
    // One value per lane of x (lanes = min of both counts) into every output plane of dst
    // from float index `index` of plane 0: a weight plane (inside, times the source's
    // plane 0 for 2 and 4 channels) then the values; 2 planes for 1- and 2-channel sources,
    // 4 for 3- and 4-channel ones. Positions outside the int range or NaN count as outside.
    void Sample(const FVec64& x, const FVec64& y, ZImage& dst, int index) const;
};

// Tracker channel selectors (the tracker's channel attribute).
enum class ZChannel : int { Rgb = 0, Red = 1, Green = 2, Blue = 3, Luma = 4, Alpha = 5 };

// The rectangle {x0, y0, x1, y1} (exclusive ends) of the buffer as a float image of the
// channel; the rectangle is clamped to the buffer in place. None for an empty rectangle or a
// buffer that cannot be described even through a copy. The buffer is not changed. The rows are
// converted on the server given; null is the process-wide one.
ZImage* ImgBufferToZImage(ImgBuffer* buffer, int channel, ImgRect* rect, ParallelServer* server = nullptr);
// A plain buffer of the source's size and depth family holding the rectangle's rows (and
// its mask rows when the source's mask mode is 1); none when it cannot be made.
ImgBuffer* CopyImgBufferRect(ImgBuffer* buffer, const ImgRect& rect);
