// Host-owned image buffers with guard bytes around the pixels.
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost {

namespace {

// Lays an image out as 64 guard bytes, then each row's pixels followed by its padding, then 64
// more guard bytes, the padding being filled with the guard byte as well. The constructor settles
// the layout as a base, an offset to row y1 and a signed row step. Get, Set and Fill reach their
// pixels through PixelAddress, which depends on those values. GuardsIntact works the layout out
// again and tells whether bytes outside the pixels have changed. Halves are converted by hand, so
// that Get and Set can exchange doubles at each depth.
constexpr unsigned char kGuardByte = 0xA5;
constexpr std::ptrdiff_t kGuard = 64;

// Each half fits a float exactly, so nothing is rounded. The exponent moves from bias 15 to bias
// 127: 0x3C00 has exp 15, which becomes 127 and gives 1.0.
float HalfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // A subnormal is man * 2^-24 without a hidden bit, so it is shifted until bit 10 is
            // set. For man 1 that takes ten shifts, e ends at 9 and the exponent field is 103,
            // which is 2^-24.
            int e = -1;
            do {
                ++e;
                man <<= 1;
            } while ((man & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (man & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | man << 13;
    } else {
        bits = sign | (exp + 127 - 15) << 23 | man << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    uint32_t absBits = bits & 0x7FFFFFFF;
    if (absBits >= 0x7F800000) return uint16_t(sign | 0x7C00 | (absBits > 0x7F800000 ? 0x200 : 0));
    if (absBits >= 0x477FF000) return uint16_t(sign | 0x7C00);  // rounds past the largest half
    if (absBits < 0x38800000) {  // subnormal or zero: round to nearest even in units of 2^-24
        float a;
        std::memcpy(&a, &absBits, 4);
        // Rounding may reach 1024, which is 0x400, the smallest normal half, so this carry needs
        // no case of its own.
        return uint16_t(sign | uint16_t(std::nearbyint(a * 16777216.0f)));
    }
    uint32_t exp = (absBits >> 23) - 127 + 15, man = absBits & 0x7FFFFF;
    uint32_t half = exp << 10 | man >> 13, rest = man & 0x1FFF;
    // Ties go to the even neighbour: 1 + 2^-11 stays 0x3C00, while 1 + 3 * 2^-11 becomes 0x3C02. A
    // full mantissa carries into the exponent, which is the next half up.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

}  // namespace

Image::Image(OfxRectI bounds, std::string depth, std::string components, Rows rows, int rowPadding)
    : bounds_(bounds), depth_(std::move(depth)), components_(std::move(components)), rowPadding_(rowPadding) {
    if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1)
        throw std::invalid_argument("ofxhost: image bounds are inverted");
    // The checks read the members because the parameters have been moved from.
    if (depth_ == kOfxBitDepthByte)
        bytesPerComponent_ = 1;
    else if (depth_ == kOfxBitDepthShort || depth_ == kOfxBitDepthHalf)
        bytesPerComponent_ = 2;
    else if (depth_ == kOfxBitDepthFloat)
        bytesPerComponent_ = 4;
    else
        throw std::invalid_argument("ofxhost: unknown image depth " + depth_);
    if (components_ == kOfxImageComponentRGBA)
        componentCount_ = 4;
    else if (components_ == kOfxImageComponentRGB)
        componentCount_ = 3;
    else if (components_ == kOfxImageComponentAlpha)
        componentCount_ = 1;
    else
        throw std::invalid_argument("ofxhost: unknown image components " + components_);
    if (rowPadding < 0) throw std::invalid_argument("ofxhost: negative row padding");
    const std::ptrdiff_t width = std::ptrdiff_t(bounds.x2) - bounds.x1, height = std::ptrdiff_t(bounds.y2) - bounds.y1;
    packedRowBytes_ = width * BytesPerPixel();
    const std::ptrdiff_t stride = packedRowBytes_ + rowPadding;
    // Keeps both stride and -stride within an int.
    if (stride > INT_MAX) throw std::invalid_argument("ofxhost: image rows are too long");
    // Everything starts as guard bytes and then only the pixels are zeroed, which leaves the
    // padding as guard. Four by two RGBA bytes with padding 8 give a stride of 24 and 128 + 48 =
    // 176 bytes.
    storage_.assign(size_t(2 * kGuard + stride * height), kGuardByte);
    base_ = storage_.data();
    for (std::ptrdiff_t r = 0; r < height; ++r) std::memset(base_ + kGuard + r * stride, 0, size_t(packedRowBytes_));
    if (rows == Rows::TopDown && height > 0) {
        // Row y1 is last in memory, so higher rows are reached by stepping back. In the example
        // above the offset is 64 + 24 = 88, and y1 + 1 lies at 64.
        dataOffset_ = kGuard + (height - 1) * stride;
        rowBytes_ = -stride;
    } else {
        dataOffset_ = kGuard;
        rowBytes_ = stride;
    }
    regionOfDefinition = bounds;
    // Atomic, so images made on several threads at once still get distinct identifiers.
    static std::atomic<unsigned long> counter{0};
    uniqueIdentifier = "ofxhost-image-" + std::to_string(++counter);
}

void* Image::PixelAddress(int x, int y) {
    // x2 and y2 are exclusive, so an empty image has no valid address.
    if (x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2) return nullptr;
    return base_ + dataOffset_ + std::ptrdiff_t(y - bounds_.y1) * rowBytes_ +
           std::ptrdiff_t(x - bounds_.x1) * BytesPerPixel();
}

const void* Image::PixelAddress(int x, int y) const { return const_cast<Image*>(this)->PixelAddress(x, y); }

double Image::Get(int x, int y, int c) const {
    const unsigned char* p = static_cast<const unsigned char*>(PixelAddress(x, y));
    if (!p || c < 0 || c >= componentCount_) throw std::out_of_range("ofxhost: pixel outside the image");
    p += c * bytesPerComponent_;
    if (depth_ == kOfxBitDepthByte) return *p;
    uint16_t s;
    if (bytesPerComponent_ == 2) {
        // Copied rather than dereferenced, since an odd row padding leaves rows misaligned for
        // wider types.
        std::memcpy(&s, p, 2);
        return depth_ == kOfxBitDepthShort ? double(s) : double(HalfToFloat(s));
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void Image::Set(int x, int y, int c, double value) {
    unsigned char* p = static_cast<unsigned char*>(PixelAddress(x, y));
    if (!p || c < 0 || c >= componentCount_) throw std::out_of_range("ofxhost: pixel outside the image");
    p += c * bytesPerComponent_;
    // Integer depths store the nearest whole number in range: 300 becomes 255 in a byte image, and
    // NaN becomes 0. Float depths are not clamped.
    auto clampRound = [](double v, double hi) {
        return std::isnan(v) ? 0.0 : std::fmin(std::fmax(std::round(v), 0.0), hi);
    };
    if (depth_ == kOfxBitDepthByte) {
        *p = static_cast<unsigned char>(clampRound(value, 255));
    } else if (depth_ == kOfxBitDepthShort) {
        uint16_t s = static_cast<uint16_t>(clampRound(value, 65535));
        std::memcpy(p, &s, 2);
    } else if (depth_ == kOfxBitDepthHalf) {
        uint16_t s = FloatToHalf(float(value));
        std::memcpy(p, &s, 2);
    } else {
        float f = float(value);
        std::memcpy(p, &f, 4);
    }
}

void Image::Fill(const std::vector<double>& pixel) {
    if (int(pixel.size()) != componentCount_)
        throw std::invalid_argument("ofxhost: Fill needs one value per component");
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        for (int x = bounds_.x1; x < bounds_.x2; ++x)
            for (int c = 0; c < componentCount_; ++c) Set(x, y, c, pixel[c]);
}

bool Image::GuardsIntact() const {
    const std::ptrdiff_t height = std::ptrdiff_t(bounds_.y2) - bounds_.y1, stride = packedRowBytes_ + rowPadding_;
    auto intact = [&](std::ptrdiff_t from, std::ptrdiff_t count) {
        for (std::ptrdiff_t i = 0; i < count; ++i)
            if (base_[from + i] != kGuardByte) return false;
        return true;
    };
    if (!intact(0, kGuard) || !intact(kGuard + stride * height, kGuard)) return false;
    // Padding is what exposes an overrun inside the image; with none, the end of one row touches
    // the next.
    for (std::ptrdiff_t r = 0; r < height; ++r)
        if (!intact(kGuard + r * stride + packedRowBytes_, rowPadding_)) return false;
    return true;
}

}  // namespace ofxhost
