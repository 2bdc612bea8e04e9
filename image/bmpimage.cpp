#include "image/bmpimage.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fileutil.h"

namespace {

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
    pixels = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
}

void BmpImage::Init24(int w, int h, uint8_t* reuse) { Init(w, h, 24, Stride24(w), reuse); }
void BmpImage::Init32(int w, int h, uint8_t* reuse) { Init(w, h, 32, 4 * w, reuse); }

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

void BmpImage::SetPixel24(int x, int y, uint32_t colour) {
    uint8_t* p = pixels + size_t(lastRow - y) * size_t(stride) + 3 * size_t(x);
    p[0] = uint8_t(colour >> 16);
    p[1] = uint8_t(colour >> 8);
    p[2] = uint8_t(colour);
}

int BmpImage::Write(const char* path) const {
    const size_t bytes = size_t(stride) * size_t(height > 0 ? height : 0);
    uint8_t head[54];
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

void DibBitmap::LoadPrimary(const uint8_t* data, size_t size) {
    if (!data || size < 54) return;
    const int64_t w = int32_t(GetLE32(data + 18));
    const int64_t h = int32_t(GetLE32(data + 22));
    const int bits = GetLE16(data + 28);
    if (w <= 0 || h <= 0 || (bits != 24 && bits != 32) || GetLE32(data + 30) != 0) return;
    const int64_t rowBytes = bits == 32 ? 4 * w : (3 * w + 3) & ~int64_t(3);
    const int64_t outBytes = 4 * w * h;
    if (outBytes > INT32_MAX || rowBytes * h > int64_t(size) - 54) return;
    std::memcpy(&firstHeader, data + 14, 40);
    firstBytes = int32_t(outBytes);
    std::free(firstPixels);
    firstPixels = static_cast<uint8_t*>(std::malloc(size_t(outBytes)));
    if (!firstPixels) return;
    const uint8_t* src = data + 54;
    if (bits == 32) {
        std::memcpy(firstPixels, src, size_t(outBytes));
    } else {
        firstHeader.biBitCount = 32;
        uint8_t* out = firstPixels;
        for (int64_t y = 0; y < h; ++y, src += rowBytes)
            for (int64_t x = 0; x < w; ++x, out += 4) {
                out[0] = src[3 * x];
                out[1] = src[3 * x + 1];
                out[2] = src[3 * x + 2];
                out[3] = 255;
            }
    }
    for (int64_t i = 0; i < w * h; ++i) {
        uint8_t* p = firstPixels + 4 * i;
        const uint32_t a = p[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t t = p[c] * a * 257;
            p[c] = uint8_t((t >> 16) + (t >> 23));
        }
    }
}
