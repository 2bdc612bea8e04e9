#pragma once
// 16-bit grey planes for the blob detector: the plane record, a separable Gaussian blur with
// an optional state that keeps its taps, scratch ring and output plane from frame to frame,
// the ring-shaped template and its correlation response, a grey debug bitmap of a plane, and
// a row buffer of 8-bit RGB pixels. Taps are unsigned 16-bit with 65536 meaning 1.0; every
// product is truncated and sums wrap modulo 65536.

#include <cstdint>

#include "image/bmpimage.h"

struct Plane16 {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;        // elements a row: the width raised to a multiple of 8
    uint16_t* data = nullptr;  // stride x height + 8 elements (slack for the 8-wide kernels)
    double scale = 0.0;        // templates only: 65536 / (sum of the template's values)

    double Scale() const { return scale; }
    void SetScale(double s) { scale = s; }
};

// A plane of w x h with its data allocated and not initialised; FreePlane16 releases both.
Plane16* NewPlane16(int32_t w, int32_t h);
void FreePlane16(Plane16* plane);

// Kept by one caller for one image size and one pair of filter sizes; every pointer is owned.
struct BlurState16 {
    Plane16* out = nullptr;
    uint16_t* ring = nullptr;   // horizontally filtered rows, 64-byte aligned, made on first use
    uint16_t* hTaps = nullptr;  // 64-byte aligned, made on first use
    int32_t hCount = 0;
    uint16_t* vTaps = nullptr;
    int32_t vCount = 0;
};

// Gaussian taps for a filter size; size becomes the tap count (2r + 1), the array is zeroed to a
// multiple of 8 elements and 64-byte aligned: release it with std::free. The taps add up to at
// most 65536 (the centre tap takes any excess).
uint16_t* GaussTaps16(int32_t& size, bool wide);

// Separable blur of in. With a state the output is the state's plane and the taps and ring are
// the state's, made on the first call and then used as they are whatever sizes later calls pass;
// without one a new plane is returned (FreePlane16) and the temporaries are freed. Only pixels
// whose whole kernel lies inside the image are blurred; the border of hr columns and vr rows is 0,
// and an input narrower or lower than the kernel gives an all-zero plane.
Plane16* GaussBlurPlane16(const Plane16& in, int32_t hSize, int32_t vSize, bool wide, BlurState16* state);
// Creates the state's output plane of that size (contents undefined) and clears the rest.
void NewBlurState16(BlurState16& state, int32_t width, int32_t height);
void FreeBlurState16(BlurState16& state);

// The ring template of Wt x Ht: rint(32767 sin(-2 pi e)) where 0.5 <= e <= 1 (e the elliptic
// radius from the centre, 1 at the edges), else 0; its scale is set.
Plane16* RingTemplate16(int32_t width, int32_t height);
// Correlation of the template centred on (x, y) of the plane, times its scale, rounded. The
// caller keeps the template's window inside the plane.
int32_t RingResponse16(const Plane16& plane, const Plane16& ringTemplate, int32_t x, int32_t y);

// The blip finder's names for the blur, its scratch and the ring kernel.
using BlurScratch = BlurState16;
inline Plane16* GaussBlur16(BlurScratch& scratch, const Plane16& in, int32_t sx, int32_t sy, bool wide) {
    return GaussBlurPlane16(in, sx, sy, wide, &scratch);
}
inline Plane16* RingKernel16(int32_t nx, int32_t ny) { return RingTemplate16(nx, ny); }

// A 24-bit grey bitmap of the plane (each pixel's high byte); the caller owns the pixel block
// (std::free).
void Plane16ToBmpGrey(const Plane16& plane, BITMAPINFOHEADER& header, uint8_t*& pixels);

// The same for a single-channel float image (data, width, height, row length in floats): grey
// clamp(rint(scale v) >> 8, 0, 255), the product in float; NaN gives 0.
void FloatImageToBmpGrey(const float* data, int32_t width, int32_t height, int32_t rowLength, float scale,
                         BITMAPINFOHEADER& header, uint8_t*& pixels);

// Rows of 8-bit RGB pixels for a source rectangle.
struct RgbByteBuffer {
    uint8_t* data = nullptr;  // 16-byte aligned
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;    // pixels a row: the width raised to a multiple of 16
    int64_t capacity = 0;  // bytes allocated
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    // Sets the fields from the rectangle and allocates stride x height x 3 bytes.
    void Init(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The same, reallocating only when the new size exceeds the capacity.
    void Resize(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void Free();

private:
    int64_t SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
};
