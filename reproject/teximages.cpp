/*
 * Turns a mesh's stored texture into an ImgBuffer and back, in the RGBA float form and in the
 * 8-bit form. Reading starts by testing the stored byte count against the mesh's width and height,
 * since the texel loops index by those sizes alone. Writing takes the size from the image, stores
 * one form and clears the other, so a mesh written here holds one form at a time. Both directions
 * place texels through TexOrientation::Pixel, so a texture read and written under the same bits
 * keeps its layout. ReapplyTexAlpha and RepaintLastStroke share RestoreAlpha, which edits a copy
 * of the float texels and stores it back.
 */
#include "reproject/teximages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "mesh/meshaccess.h"
#include "reproject/paintstrokes.h"
#include "reproject/texaccum.h"

namespace {

constexpr int kTexelBytes = 16;

// Clamping comes before rounding, so 1.2 gives 255 and -0.1 gives 0 instead of wrapping in the
// cast. Under the default rounding mode halves go to the even number: 0.5 is 127.5 and becomes
// 128.
uint8_t ToByte(double v) { return uint8_t(std::nearbyint(std::min(std::max(v * 255.0, 0.0), 255.0))); }

// Rounds three bytes a texel up to a multiple of 4: width 5 needs 15 bytes and takes 16.
int PaddedRgbRow(int width) { return (3 * width + 3) & ~3; }

// The product is taken in 64 bits, so large dimensions cannot wrap round to the stored size.
bool FloatTextureMatches(const MeshAccess& meshes, int m) {
    const int64_t w = meshes.GetTexWidth(m), h = meshes.GetTexHeight(m);
    const int size = meshes.GetTexPixelsSize(m);
    return size != 0 && w > 0 && h > 0 && int64_t(size) == w * h * kTexelBytes;
}

// The image of a texture of the mesh's size, with an 8-bit plane when asked.
ImgBuffer* NewTexImage(const MeshAccess& meshes, int m, const TexOrientation& o, int code, bool alpha) {
    const int w = meshes.GetTexWidth(m), h = meshes.GetTexHeight(m);
    ImgBuffer* image = o.transposed ? MakeImgBufferOfDepth(h, w, code, code) : MakeImgBufferOfDepth(w, h, code, code);
    image->AllocMask(alpha ? 1 : -1);
    return image;
}

// Each test that returns false comes before SetTexPixels, so a refusal leaves the texture
// untouched. With allStrokes the alpha is rebuilt from the per-texel values first; without it the
// stored alpha is the base the stroke is painted on.
bool RestoreAlpha(MeshAccess& meshes, int m, bool allStrokes) {
    const int size = meshes.GetTexPixelsSize(m);
    const int count = size / kTexelBytes;
    // There must be one value for each texel, because the loop below reads values by texel index.
    if (count == 0 || count != meshes.GetTexValueCount(m)) return false;
    const int w = meshes.GetTexWidth(m), h = meshes.GetTexHeight(m);
    if (int64_t(w) * h != count) return false;
    std::vector<float> copy(size_t(count) * 4);
    std::memcpy(copy.data(), meshes.GetTexPixels(m), size_t(count) * kTexelBytes);
    if (allStrokes) {
        const float* values = meshes.GetTexValues(m);
        // The ramp applies in this blend mode alone; in the others the value itself becomes the
        // alpha.
        const bool ramp = meshes.GetTexBlendMode(m) == int(TexBlendMode::AverageWithVariability);
        const Vec3 r = meshes.GetTexAlphaRamp(m);
        for (int i = 0; i < count; ++i)
            copy[size_t(i) * 4 + 3] = ramp ? float(TexAlphaRamp(values[i], r.x, r.y, r.z)) : values[i];
    }
    ApplyPaintStrokes(meshes, m, copy.data(), w, h, !allStrokes);
    meshes.SetTexPixels(m, copy.data(), count * kTexelBytes);
    return true;
}

}  // namespace

const char* TexFormatName(int code) {
    switch (code) {
    case 0: return "8-bit int";
    case 1: return "16-bit int";
    case 2: return "16-bit float";
    case 3: return "32-bit float";
    case 100: return "obsolete 16-bit float";
    case -1: return "Any";
    default: return "Unknown";
    }
}

// The low two bits choose one of four layouts and bit 2 then flips the column direction. Bits 0
// reverse the rows only, 1 transposes only, 2 reverses the columns only, and 3 transposes with
// both reversed. With bits 6 the two column flips cancel and texels keep their places.
TexOrientation::TexOrientation(int e)
    : transposed((e & 1) != 0),
      rowsReversed((e & 3) == 0 || (e & 3) == 3),
      columnsReversed((((e & 3) == 2 || (e & 3) == 3) ? 1 : 0) ^ ((e >> 2) & 1)) {}

// Reversal works on the texture's own axes and the swap comes last, so width and height are the
// texture's, not the image's. With bits 3 and a 4 x 2 texture, texel (0, 0) gives c = 3 and r = 1,
// so it lands at x = 1, y = 3 of the 2 x 4 image.
void TexOrientation::Pixel(int i, int j, int width, int height, int& x, int& y) const {
    const int c = columnsReversed ? width - 1 - i : i;
    const int r = rowsReversed ? height - 1 - j : j;
    x = transposed ? r : c;
    y = transposed ? c : r;
}

ImgBuffer* TexToImgBuffer(MeshAccess& meshes, int m) {
    if (!FloatTextureMatches(meshes, m)) return nullptr;
    const TexOrientation o(meshes.GetTexOrientation(m));
    // The scan decides whether the image gets an 8-bit plane at all; an opaque texture yields an
    // image without one.
    const bool alpha = TexHasAlpha(meshes, m);
    ImgBuffer* image = NewTexImage(meshes, m, o, meshes.GetTexFormat(m), alpha);
    const int w = meshes.GetTexWidth(m), h = meshes.GetTexHeight(m);
    const float* texels = static_cast<const float*>(meshes.GetTexPixels(m));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const float* t = texels + (int64_t(j) * w + i) * 4;
            int x, y;
            o.Pixel(i, j, w, h, x, y);
            // Pixels go one at a time because a texture row may run backwards or down a column of
            // the image.
            image->WriteRowFloat(x, y, 1, t);
            if (alpha) {
                const uint8_t a = ToByte(t[3]);
                image->WriteMaskRow(x, y, 1, &a);
            }
        }
    return image;
}

ImgBuffer* LegacyTexToImgBuffer(MeshAccess& meshes, int m) {
    const int size = meshes.GetLegacyTexSize(m);
    const int64_t w = meshes.GetTexWidth(m), h = meshes.GetTexHeight(m);
    if (size == 0 || w <= 0 || h <= 0) return nullptr;
    bool alpha;
    int64_t row;
    // The byte count selects the layout, tightly packed four-byte texels or three-byte texels in
    // padded rows. A 5 x 2 texture has 40 bytes in the first and 32 in the second; a size that
    // fits neither returns null.
    if (size == w * 4 * h) {
        alpha = true;
        row = w * 4;
    } else if (size == PaddedRgbRow(int(w)) * h) {
        alpha = false;
        row = PaddedRgbRow(int(w));
    } else {
        return nullptr;
    }
    const TexOrientation o(meshes.GetTexOrientation(m));
    ImgBuffer* image = NewTexImage(meshes, m, o, 0, alpha);
    const uint8_t* bytes = static_cast<const uint8_t*>(meshes.GetLegacyTex(m));
    const int step = alpha ? 4 : 3;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* t = bytes + j * row + int64_t(i) * step;
            // The first and third bytes change places: ImgBufferToLegacyTex stores them in
            // ReadRowFloat's order, while WriteRow8 is handed the reverse.
            const uint8_t bgr[3] = {t[2], t[1], t[0]};
            int x, y;
            o.Pixel(i, j, int(w), int(h), x, y);
            image->WriteRow8(x, y, 1, bgr);
            if (alpha) image->WriteMaskRow(x, y, 1, t + 3);
        }
    return image;
}

bool ImgBufferToTex(MeshAccess& meshes, int m, ImgBuffer& image) {
    const TexOrientation o(meshes.GetTexOrientation(m));
    // The image's sides are swapped back here, so w and h are the texture's and Pixel stays within
    // the image.
    const int w = o.transposed ? image.Height() : image.Width();
    const int h = o.transposed ? image.Width() : image.Height();
    // A block past the store's int byte count cannot be kept: the mesh is left as it was.
    if (!TexStoreFits(w, h)) return false;
    meshes.SetTexWidth(m, w);
    meshes.SetTexHeight(m, h);
    const bool plane = image.MaskMode() == 1;
    std::vector<float> texels(size_t(w) * size_t(h) * 4);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float* t = &texels[(size_t(j) * size_t(w) + size_t(i)) * 4];
            int x, y;
            o.Pixel(i, j, w, h, x, y);
            image.ReadRowFloat(x, y, 1, t);
            // Without a plane the texel is opaque. The alpha is set after the colour read, so it
            // is what remains in the fourth float.
            t[3] = plane ? float(image.MaskAt(x, y)) : 1.0f;
        }
    meshes.SetTexPixels(m, texels.data(), int(texels.size() * sizeof(float)));
    meshes.SetLegacyTex(m, nullptr, 0);
    return true;
}

bool ImgBufferToLegacyTex(MeshAccess& meshes, int m, ImgBuffer& image) {
    const TexOrientation o(meshes.GetTexOrientation(m));
    const int w = o.transposed ? image.Height() : image.Width();
    const int h = o.transposed ? image.Width() : image.Height();
    const bool alpha = image.MaskMode() == 1;
    const int step = alpha ? 4 : 3;
    // The same padding as PaddedRgbRow, but in 64 bits so that the size test that follows sees the
    // true product.
    const int64_t row = alpha ? int64_t(w) * 4 : (3 * int64_t(w) + 3) & ~int64_t(3);
    if (row * h > INT32_MAX) return false;  // past the store's int byte count
    meshes.SetTexWidth(m, w);
    meshes.SetTexHeight(m, h);
    // The zero fill gives the padding at the end of three-byte rows a defined value.
    std::vector<uint8_t> bytes(size_t(row) * size_t(h), 0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint8_t* t = &bytes[size_t(j * row + int64_t(i) * step)];
            int x, y;
            o.Pixel(i, j, w, h, x, y);
            float rgb[3];
            image.ReadRowFloat(x, y, 1, rgb);
            for (int c = 0; c < 3; ++c) t[c] = ToByte(rgb[c]);
            if (alpha) t[3] = ToByte(image.MaskAt(x, y));
        }
    meshes.SetLegacyTex(m, bytes.data(), int(bytes.size()));
    meshes.SetTexPixels(m, nullptr, 0);
    return true;
}

bool TexHasAlpha(MeshAccess& meshes, int m) {
    const int size = meshes.GetTexPixelsSize(m);
    if (size >= kTexelBytes && meshes.GetTexPixels(m)) {
        const float* t = static_cast<const float*>(meshes.GetTexPixels(m));
        // The tolerance is about half of 1/255, so an alpha that would still round to byte 255
        // counts as opaque: 0.999 passes, 0.99 does not.
        for (int i = 0; i < size / kTexelBytes; ++i)
            if (std::abs(t[int64_t(i) * 4 + 3] - 1.0f) > 0.0019607844f) return true;
        // When float texels exist their answer is final and the 8-bit form is not consulted.
        return false;
    }
    const int64_t w = meshes.GetTexWidth(m), h = meshes.GetTexHeight(m);
    const int legacy = meshes.GetLegacyTexSize(m);
    if (legacy != 0 && w > 0 && h > 0 && legacy == w * h * 4) {
        const uint8_t* b = static_cast<const uint8_t*>(meshes.GetLegacyTex(m));
        for (int64_t i = 0; i < w * h; ++i)
            if (b[i * 4 + 3] != 255) return true;
    }
    return false;
}

bool ReapplyTexAlpha(MeshAccess& meshes, int m) { return RestoreAlpha(meshes, m, true); }

bool RepaintLastStroke(MeshAccess& meshes, int m) { return RestoreAlpha(meshes, m, false); }
