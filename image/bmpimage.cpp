/*
 * Builds bitmaps in memory, writes them out as BMP files, and turns BMP data into Windows bitmap
 * handles. BmpImage works on one block of pixel rows, which Init allocates or takes over and
 * SetPixel24 and Write then use. DibBitmap premultiplies a picture as it loads, holds the pixels
 * itself, and moves them into a DIB section on the first GetBitmap. One layout check decides which
 * data the loaders and the BmpData functions accept.
 */
#include "image/bmpimage.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fileutil.h"

namespace {

// BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and gets 16.
int Stride24(int w) { return (3 * w + 3) & ~3; }

void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Takes ownership of reuse: the block is kept if it is large enough and freed otherwise. The
// pixels are not cleared, and the previous pixels pointer is overwritten without being freed, so
// an old block should be passed as reuse or freed first.
void BmpImage::Init(int w, int h, int bits, int rowStride, uint8_t* reuse) {
    header = BITMAPINFOHEADER{};
    header.biWidth = w;
    header.biHeight = h;
    header.biBitCount = uint16_t(bits);
    width = w;
    height = h;
    lastRow = h - 1;
    stride = rowStride;
    const size_t bytes = size_t(rowStride > 0 ? rowStride : 0) * size_t(h > 0 ? h : 0);
    if (reuse && malloc_usable_size(reuse) >= bytes) {
        pixels = reuse;
        return;
    }
    std::free(reuse);
    // Asking for at least 1 byte means that a null pointer here stands for a failed allocation and
    // not for an empty image.
    pixels = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
}

void BmpImage::Init24(int w, int h, uint8_t* reuse) { Init(w, h, 24, Stride24(w), reuse); }
void BmpImage::Init32(int w, int h, uint8_t* reuse) { Init(w, h, 32, 4 * w, reuse); }

// The block must come from malloc, because Free releases it with std::free, and its rows must have
// the padding Stride24 gives.
void BmpImage::Adopt24(const BITMAPINFOHEADER& from, uint8_t* block) {
    header = from;
    pixels = block;
    width = from.biWidth;
    height = from.biHeight;
    lastRow = height - 1;
    stride = Stride24(width);
}

void BmpImage::Free() {
    std::free(pixels);
    pixels = nullptr;
}

// y counts from the top while the rows are stored bottom first, so with a height of 10, y = 0
// lands in row 9. Bytes go out as blue, green, red, with blue taken from bits 16 to 23. x and y
// must lie inside the image.
void BmpImage::SetPixel24(int x, int y, uint32_t colour) {
    uint8_t* p = pixels + size_t(lastRow - y) * size_t(stride) + 3 * size_t(x);
    p[0] = uint8_t(colour >> 16);
    p[1] = uint8_t(colour >> 8);
    p[2] = uint8_t(colour);
}

int BmpImage::Write(const char* path) const {
    const size_t bytes = size_t(stride) * size_t(height > 0 ? height : 0);
    uint8_t head[54];
    // The low byte is written first, which gives the file its leading letters BM. The 54 bytes are
    // a 14-byte file header and the 40-byte info header copied below.
    PutLE16(head, 0x4D42);
    PutLE32(head + 2, uint32_t(bytes + 54));
    PutLE16(head + 6, 0);
    PutLE16(head + 8, 0);
    PutLE32(head + 10, 54);
    std::memcpy(head + 14, &header, 40);
    const bool ok = WriteFileAtomic(path, [&](std::FILE* f) {
        if (std::fwrite(head, 1, sizeof head, f) != sizeof head) return false;
        return bytes == 0 || (pixels && std::fwrite(pixels, 1, bytes, f) == bytes);
    });
    return ok ? 1 : 0;
}

DibBitmap::DibBitmap(const uint8_t* data, size_t size) { LoadPrimary(data, size); }

DibBitmap::~DibBitmap() {
    if (firstBitmap != HBITMAP{}) DeleteObject(firstBitmap);
    if (secondBitmap != HBITMAP{}) DeleteObject(secondBitmap);
    std::free(firstPixels);
    std::free(secondPixels);
}

namespace {

// What the loaders take: 24- or 32-bit uncompressed bottom-up rows that fit the data.
struct BmpLayout {
    int64_t width = 0, height = 0;
    int bits = 0;
    int64_t rowBytes = 0;
};

// Height must be positive, which refuses top-down pictures, and the pixels are taken to start
// right after the 54 header bytes. out is written only on success.
bool ReadBmpLayout(const uint8_t* data, size_t size, BmpLayout& out) {
    if (!data || size < 54) return false;
    const int64_t w = int32_t(GetLE32(data + 18));
    const int64_t h = int32_t(GetLE32(data + 22));
    const int bits = GetLE16(data + 28);
    if (w <= 0 || h <= 0 || (bits != 24 && bits != 32) || GetLE32(data + 30) != 0) return false;
    const int64_t rowBytes = bits == 32 ? 4 * w : (3 * w + 3) & ~int64_t(3);
    if (4 * w * h > INT32_MAX || rowBytes * h > int64_t(size) - 54) return false;
    out = {w, h, bits, rowBytes};
    return true;
}

// Loads one picture: header, premultiplied 32-bit pixels and byte count.
void LoadPicture(const uint8_t* data, size_t size, BITMAPINFOHEADER& header, uint8_t*& pixels, int32_t& bytes) {
    BmpLayout l;
    // Refused data leaves the header, pixels and byte count of an earlier load as they were.
    if (!ReadBmpLayout(data, size, l)) return;
    const int64_t outBytes = 4 * l.width * l.height;
    std::memcpy(&header, data + 14, 40);
    header.biBitCount = 32;
    bytes = int32_t(outBytes);
    std::free(pixels);
    pixels = static_cast<uint8_t*>(std::malloc(size_t(outBytes)));
    if (!pixels) {
        bytes = 0;
        return;
    }
    const uint8_t* src = data + 54;
    if (l.bits == 32) {
        // 32-bit rows have no padding, so one copy takes the whole picture. The 24-bit branch
        // steps by rowBytes to skip the padding and sets alpha to 255.
        std::memcpy(pixels, src, size_t(outBytes));
    } else {
        uint8_t* out = pixels;
        for (int64_t y = 0; y < l.height; ++y, src += l.rowBytes)
            for (int64_t x = 0; x < l.width; ++x, out += 4) {
                out[0] = src[3 * x];
                out[1] = src[3 * x + 1];
                out[2] = src[3 * x + 2];
                out[3] = 255;
            }
    }
    for (int64_t i = 0; i < l.width * l.height; ++i) {
        uint8_t* p = pixels + 4 * i;
        const uint32_t a = p[3];
        for (int c = 0; c < 3; ++c) {
            // Divides by 255 without a division: for 255 * 255 the first shift gives 254 and the
            // second adds 1, making 255, while 200 * 128 gives 100 + 0.
            const uint32_t t = p[c] * a * 257;
            p[c] = uint8_t((t >> 16) + (t >> 23));
        }
    }
}

}  // namespace

void DibBitmap::LoadPrimary(const uint8_t* data, size_t size) {
    LoadPicture(data, size, firstHeader, firstPixels, firstBytes);
}

void DibBitmap::LoadSecondary(const uint8_t* data, size_t size) {
    LoadPicture(data, size, secondHeader, secondPixels, secondBytes);
}

// Takes ownership of pixels, which must come from malloc. A negative height marks top-down rows,
// so its absolute value goes into the byte count.
void DibBitmap::AdoptPixels(int width, int height, uint8_t* pixels) {
    firstHeader = BITMAPINFOHEADER{};
    firstHeader.biWidth = width;
    firstHeader.biHeight = height;
    firstHeader.biBitCount = 32;
    const int64_t bytes = int64_t(width) * (height < 0 ? -int64_t(height) : height) * 4;
    firstBytes = bytes > 0 && bytes <= INT32_MAX ? int32_t(bytes) : 0;
    std::free(firstPixels);
    firstPixels = pixels;
}

// The handle is made once and stays owned by this object, whose destructor deletes it, so callers
// must not. Pixels have to be loaded before the first call. After a failed creation they are kept,
// and the next call tries again.
HBITMAP DibBitmap::GetBitmap(HDC dc, bool secondary) {
    HBITMAP& bitmap = secondary ? secondBitmap : firstBitmap;
    uint8_t*& pixels = secondary ? secondPixels : firstPixels;
    const int32_t bytes = secondary ? secondBytes : firstBytes;
    if (bitmap == HBITMAP{}) {
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, secondary ? secondHeader : firstHeader, DIB_RGB_COLORS, &bits);
        if (bitmap != HBITMAP{} && bits && pixels) {
            std::memcpy(bits, pixels, size_t(bytes));
            std::free(pixels);
            pixels = nullptr;
        }
    }
    return bitmap;
}

int BmpDataWidth(const uint8_t* data, size_t size) {
    BmpLayout l;
    return ReadBmpLayout(data, size, l) ? int(l.width) : 0;
}

int BmpDataHeight(const uint8_t* data, size_t size) {
    BmpLayout l;
    return ReadBmpLayout(data, size, l) ? int(l.height) : 0;
}

int BmpDataBitCount(const uint8_t* data, size_t size) {
    BmpLayout l;
    return ReadBmpLayout(data, size, l) ? l.bits : 0;
}

// The result points into the caller's data, bottom row first, and lasts only as long as that data.
const uint8_t* BmpDataPixels(const uint8_t* data, size_t size) {
    BmpLayout l;
    return ReadBmpLayout(data, size, l) ? data + 54 : nullptr;
}

bool TintBitmap(HBITMAP bitmap, COLORREF c) {
    BITMAP info;
    if (bitmap == HBITMAP{} || !GetObjectA(bitmap, &info)) return false;
    const int w = info.bmWidth, h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    BITMAPINFOHEADER header;
    header.biWidth = w;
    header.biHeight = h;
    header.biBitCount = 32;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4, 0);
    const HDC screen = GetDC(nullptr);
    bool ok = GetDIBits(screen, bitmap, 0, h, pixels.data(), header, DIB_RGB_COLORS) == h;
    if (ok) {
        // A COLORREF holds red in its low byte, while the pixel bytes run blue, green, red, alpha,
        // so b scales byte 0.
        const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            // Adding 127 rounds to nearest: 100 * 200 gives 20127 / 255 = 78. A factor of 255
            // changes nothing, and no channel can grow, so premultiplied colours stay within their
            // untouched alpha.
            pixels[i] = uint8_t((pixels[i] * b + 127) / 255);
            pixels[i + 1] = uint8_t((pixels[i + 1] * g + 127) / 255);
            pixels[i + 2] = uint8_t((pixels[i + 2] * r + 127) / 255);
        }
        ok = SetDIBits(screen, bitmap, 0, h, pixels.data(), header, DIB_RGB_COLORS) == h;
    }
    ReleaseDC(nullptr, screen);
    return ok;
}
