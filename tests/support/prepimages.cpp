/*
 * Makes small test images from a colour function and reads them back as pixels, packed rows or one
 * checksum. Make and Pixel hide the sample order of each depth, so callers see red, green, blue
 * throughout.
 */
#include "tests/support/prepimages.h"

namespace prepimages {

ImgBuffer* Make(int depth, int w, int h, const RgbFn& fn) {
    ImgBuffer* b = NewImgBuffer(w, h, depth, -1);
    std::vector<float> f(3 * size_t(w));
    std::vector<uint16_t> s(4 * size_t(w));
    std::vector<uint8_t> e(3 * size_t(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto c = fn(x, y);
            for (int k = 0; k < 3; ++k) {
                f[3 * size_t(x) + k] = float(c[k]);
                s[4 * size_t(x) + k] = uint16_t(c[k] * 65535 + 0.5);
                // The 8-bit rows hold blue first, hence the reversed index.
                e[3 * size_t(x) + 2 - k] = uint8_t(c[k] * 255 + 0.5);
            }
        }
        if (depth == 3)
            b->WriteRowFloat(0, y, w, f.data());
        else if (depth == 1)
            b->WriteRow16Rgba(0, y, w, s.data());
        else
            b->WriteRow8(0, y, w, e.data());
    }
    return b;
}

ImgBuffer* MakeFlat(int depth, int w, int h, double v) {
    return Make(depth, w, h, [v](int, int) { return std::array<double, 3>{v, v, v}; });
}

// Values keep the buffer's own scale: up to 255 for 8 bits, 65535 for 16, and unscaled for
// floating point.
std::array<double, 3> Pixel(ImgBuffer* b, int x, int y) {
    std::array<double, 3> out{};
    if (b->FloatKind() != 0) {
        float f[3];
        b->ReadRowFloat(x, y, 1, f);
        for (int k = 0; k < 3; ++k) out[k] = f[k];
    } else if (b->Is16Bit()) {
        uint16_t s[4] = {0, 0, 0, 0};
        b->ReadRow16Rgba(x, y, 1, s);
        for (int k = 0; k < 3; ++k) out[k] = s[k];
    } else {
        uint8_t e[3];
        b->ReadRow8(x, y, 1, e);
        for (int k = 0; k < 3; ++k) out[k] = e[2 - k];
    }
    return out;
}

// Three separate bit fields of the hash give the channels, each a multiple of 1/255 that survives
// 8-bit storage: (1, 0) gives 158, 187, 205 and (0, 0) is black.
std::array<double, 3> HashedColour(int x, int y) {
    const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 2246822519u);
    return {(h >> 24) / 255.0, ((h >> 13) & 255) / 255.0, ((h >> 5) & 255) / 255.0};
}

std::vector<uint8_t> Rows8(ImgBuffer* b) {
    std::vector<uint8_t> all(3 * size_t(b->Width()) * size_t(b->Height()));
    for (int y = 0; y < b->Height(); ++y)
        b->ReadRow8(0, y, b->Width(), all.data() + 3 * size_t(b->Width()) * size_t(y));
    return all;
}

// Hashes each row's float bytes followed by its mask, so a change in either shows.
uint64_t Checksum(ImgBuffer* b) {
    const int w = b->Width(), h = b->Height();
    std::vector<float> row(3 * size_t(w > 0 ? w : 0) + 2);
    std::vector<uint8_t> mask(size_t(w > 0 ? w : 0) + 1);
    std::vector<uint8_t> all;
    for (int y = 0; y < h; ++y) {
        b->ReadRowFloat(0, y, w, row.data());
        b->ReadMaskRow(0, y, w, mask.data());
        const auto* p = reinterpret_cast<const uint8_t*>(row.data());
        all.insert(all.end(), p, p + 12 * size_t(w));
        all.insert(all.end(), mask.begin(), mask.begin() + w);
    }
    // The size's low bytes help tell apart images with equal data but different shapes.
    all.push_back(uint8_t(w));
    all.push_back(uint8_t(h));
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (uint8_t c : all) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

}  // namespace prepimages
