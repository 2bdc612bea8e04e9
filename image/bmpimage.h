#pragma once
// Device-independent bitmaps: BmpImage, a 24- or 32-bit bottom-up picture in memory that can
// be written as an uncompressed .bmp file, and DibBitmap, the user interface's holder of up
// to two premultiplied 32-bit pictures loaded from in-memory BMP data.

#include <cstddef>
#include <cstdint>

#include "platform/devicecontext.h"
#include "platform/gdi.h"

// Row y of the picture (0 = top) lies at memory row lastRow - y. Colour values hold B in
// bits 16-23, G in bits 8-15 and R in bits 0-7.
struct BmpImage {
    BITMAPINFOHEADER header;
    uint8_t* pixels = nullptr;  // malloc block of stride x height bytes
    int32_t width = 0;
    int32_t height = 0;
    int32_t lastRow = -1;
    int32_t stride = 0;

    // A 24-bit (32-bit) picture; a given block is kept when its heap size is large enough,
    // else freed and replaced. Pixels are not initialised; a failed malloc leaves them null.
    void Init24(int w, int h, uint8_t* reuse);
    void Init32(int w, int h, uint8_t* reuse);
    // Takes the header as it is and the block; the stride is the 24-bit one.
    void Adopt24(const BITMAPINFOHEADER& from, uint8_t* block);
    void Free();
    void SetPixel24(int x, int y, uint32_t colour);
    // The .bmp file through a temporary file and rename; 0 when it cannot be written in full.
    int Write(const char* path) const;

private:
    void Init(int w, int h, int bits, int rowStride, uint8_t* reuse);
};

// Two display pictures: 32-bit B, G, R, A with the colour premultiplied by alpha. The
// holder owns both pixel blocks and both bitmaps.
struct DibBitmap {
    HBITMAP firstBitmap{};
    HBITMAP secondBitmap{};
    BITMAPINFOHEADER firstHeader;
    BITMAPINFOHEADER secondHeader;
    uint8_t* firstPixels = nullptr;
    uint8_t* secondPixels = nullptr;
    int32_t firstBytes = 0;  // 4 x width x height once loaded
    int32_t secondBytes = 0;

    DibBitmap() = default;
    // Loads the first picture from BMP file data of the given size.
    DibBitmap(const uint8_t* data, size_t size);
    ~DibBitmap();
    DibBitmap(const DibBitmap&) = delete;
    DibBitmap& operator=(const DibBitmap&) = delete;

    // The first picture from 24- or 32-bit uncompressed bottom-up BMP data; anything that
    // does not fit the data leaves the picture empty.
    void LoadPrimary(const uint8_t* data, size_t size);
    void LoadFirst(const uint8_t* data, size_t size) { LoadPrimary(data, size); }
    // The same for the second picture.
    void LoadSecondary(const uint8_t* data, size_t size);
    // The first picture becomes a 32-bit image of that size over the malloc'd pixels (owned).
    void AdoptPixels(int width, int height, uint8_t* pixels);
    // The picture's DIB section, made on first use from the pixels, which are freed then.
    HBITMAP GetBitmap(HDC dc, bool secondary);
    int Width() const { return firstHeader.biWidth; }
    int Height() const { return firstHeader.biHeight; }
};

// What BMP data of the given size holds; each query answers 0 (null) for data the loaders
// refuse.
int BmpDataWidth(const uint8_t* data, size_t size);
int BmpDataHeight(const uint8_t* data, size_t size);
int BmpDataBitCount(const uint8_t* data, size_t size);
const uint8_t* BmpDataPixels(const uint8_t* data, size_t size);

// Multiplies each pixel's colour by the colour (per channel, rounded); alpha is kept. False
// for a null or unreadable bitmap.
bool TintBitmap(HBITMAP bitmap, COLORREF colour);
