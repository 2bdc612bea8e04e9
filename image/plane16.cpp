/*
 * Blurs 16-bit planes, measures how strongly a ring pattern matches at a point, and turns planes
 * or float images into grey bitmaps. The blur builds integer taps, filters rows horizontally into
 * a small ring of rows, and sums that ring vertically once enough rows are in it. A blur state
 * carries taps, ring and output between calls, so its image and filter sizes must stay the same
 * until it is freed. The ring template carries its own normalising scale, which the response
 * applies after summing all rows.
 */
#include "image/plane16.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/pixelkernels.h"
#include "numerics/arraykernels.h"
#include "settings/startupvalues.h"

namespace {

int32_t RoundUp8(int32_t n) { return (n + 7) & ~7; }
int64_t RoundUp(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

// The size is raised to a multiple of the alignment, as aligned_alloc expects, and an empty
// request still gets one unit. Blocks from here are released with std::free, not delete.
void* AlignedBlock(int64_t bytes, int64_t alignment) {
    return std::aligned_alloc(size_t(alignment), size_t(RoundUp(bytes > 0 ? bytes : 1, alignment)));
}

}  // namespace

Plane16* NewPlane16(int32_t w, int32_t h) {
    auto* p = new Plane16;
    p->width = w;
    p->height = h;
    p->stride = RoundUp8(w);
    // The 8 extra elements matter in the last row, where a window near the right edge is still
    // read in whole groups of eight.
    p->data = new uint16_t[size_t(int64_t(p->stride) * h + 8)];
    return p;
}

void FreePlane16(Plane16* plane) {
    if (!plane) return;
    delete[] plane->data;
    delete plane;
}

// The filter size sets sigma, and sigma sets the tap count: size 5 gives m = 2, sigma = 2, r = 6
// and 13 taps. For size 15 the wide rule gives r = 17 and the other r = 15.
uint16_t* GaussTaps16(int32_t& size, bool wide) {
    const int32_t m = (size - 1) >> 1;
    const double sigma = (m + 1) * 0.6666666666666666;
    const int32_t r = int32_t(wide ? std::rint(sigma * 3.1) : std::rint(sigma * 2.8 + 0.499));
    const int32_t n = 2 * r + 1;
    const int32_t stored = RoundUp8(n);
    auto* taps = static_cast<uint16_t*>(AlignedBlock(int64_t(stored) * 2, 64));
    std::memset(taps, 0, size_t(stored) * 2);
    auto* g = new double[size_t(n)];
    const double inv = 1.0 / sigma;
    double S = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = (i - r) * inv;
        // There is no factor of one half in the exponent, so the curve falls to 1/e at a distance
        // of sigma.
        g[i] = std::exp(-(d * d));
        S += g[i];
    }
    const double k = 65536.0 / S;
    uint32_t T = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double t = std::rint(k * g[i]);
        // A tap of 65536 would not fit in 16 bits.
        taps[i] = uint16_t(t < 65535.0 ? t : 65535.0);
        T += taps[i];
    }
    // Rounding can push the total past 65536, say to 65538; the centre then loses 2. A shortfall
    // is left alone. With the total capped, a blurred sample cannot exceed 65535, so the
    // accumulators do not wrap.
    if (T > 65536) taps[r] = uint16_t(taps[r] - (T - 65536));
    size = n;
    delete[] g;
    return taps;
}

// Overwrites the pointers without releasing them, so a state already in use must go through
// FreeBlurState16 first.
void NewBlurState16(BlurState16& state, int32_t width, int32_t height) {
    state = BlurState16{};
    state.out = NewPlane16(width, height);
}

// Works on a state that never ran a blur, since its null pointers are accepted, and the reset
// makes a second call harmless.
void FreeBlurState16(BlurState16& state) {
    FreePlane16(state.out);
    std::free(state.ring);
    std::free(state.hTaps);
    std::free(state.vTaps);
    state = BlurState16{};
}

Plane16* GaussBlurPlane16(const Plane16& in, int32_t hSize, int32_t vSize, bool wide, BlurState16* state) {
    uint16_t *hTaps, *vTaps;
    int32_t hCount, vCount;
    // Both tap arrays are stored together, so hTaps alone tells whether the state is set up.
    if (state && state->hTaps) {
        hTaps = state->hTaps;
        vTaps = state->vTaps;
        hCount = state->hCount;
        vCount = state->vCount;
    } else {
        // The count goes in as the filter size and comes back as the number of taps.
        hCount = hSize;
        hTaps = GaussTaps16(hCount, wide);
        vCount = vSize;
        vTaps = GaussTaps16(vCount, wide);
        if (state) {
            state->hTaps = hTaps;
            state->hCount = hCount;
            state->vTaps = vTaps;
            state->vCount = vCount;
        }
    }
    const int32_t W = in.width, H = in.height;
    // Tap counts are odd, so halving gives the radius.
    const int32_t hr = hCount >> 1, vr = vCount >> 1;
    Plane16* out = state ? state->out : NewPlane16(W, H);
    const auto outRow = [&](int64_t y) { return out->data + y * out->stride; };

    uint16_t* ring = nullptr;
    if (W < hCount || H < vCount) {
        // Nothing lies wholly inside: the plane is all border.
        for (int32_t y = 0; y < H; ++y) Int16Zero(outRow(y), W);
    } else {
        const int32_t w = W - 2 * hr;
        const int32_t R = RoundUp8(w);
        // A power of two lets the row number be masked instead of divided: 13 taps give 16 slots.
        int32_t G = 1;
        while (G < vCount) G <<= 1;
        ring = state ? state->ring : nullptr;
        if (!ring) {
            ring = static_cast<uint16_t*>(AlignedBlock(int64_t(R) * G * 2 + 16, 64));
            if (state) state->ring = ring;
        }
        const auto ringRow = [&](int64_t y) { return ring + (y & (G - 1)) * R; };
        // Taken per call, as the feature word may change between runs.
        const auto tap = PixelKernelsForCpu().u16AccumTap;
        // Value i of a filtered row belongs to image column i + hr, because tap k reads column i +
        // k.
        const auto filterRow = [&](int64_t y) {
            uint16_t* dst = ringRow(y);
            const uint16_t* src = in.data + y * in.stride;
            Int16Zero(dst, w);
            for (int32_t k = 0; k < hCount; ++k) tap(dst, hTaps[k], src + k, w);
        };
        // Primes the ring with all but the last row that the first output row needs.
        for (int32_t y = 0; y < 2 * vr; ++y) filterRow(y);
        for (int32_t y = 0; y < vr; ++y) Int16Zero(outRow(y), W);
        for (int32_t t = 0; t < H - 2 * vr; ++t) {
            // The new row must be in place before the vertical sum, which uses rows t to t + 2 vr.
            // With 13 taps and 16 slots, row 16 replaces row 0 at t = 4, long after its last use
            // at t = 0.
            filterRow(2 * vr + t);
            uint16_t* dst = outRow(vr + t);
            // Clearing the full width starts the sums at 0 and also makes the left and right
            // borders.
            Int16Zero(dst, W);
            for (int32_t i = 0; i < vCount; ++i) tap(dst + hr, vTaps[i], ringRow(t + i), w);
        }
        for (int32_t y = H - vr; y < H; ++y) Int16Zero(outRow(y), W);
    }
    if (!state) {
        std::free(ring);
        std::free(hTaps);
        std::free(vTaps);
    }
    return out;
}

Plane16* RingTemplate16(int32_t width, int32_t height) {
    Plane16* p = NewPlane16(width, height);
    std::memset(p->data, 0, size_t(int64_t(p->stride) * height + 8) * 2);
    double sum = 0.0;
    for (int32_t i = 1; i <= height; ++i)
        for (int32_t j = 1; j <= width; ++j) {
            // Dividing by height + 1 keeps samples strictly inside -1 to 1: a height of 3 gives
            // -0.5, 0 and 0.5.
            const double v = (i * 2.0 / (height + 1)) - 1.0;
            const double u = (j * 2.0 / (width + 1)) - 1.0;
            const double e = std::sqrt(u * u + v * v);
            if (e >= 0.5 && e <= 1.0) {
                // Between e = 0.5 and 1 this sine is not negative, peaking at 32767 for e = 0.75,
                // so the value fits the unsigned sample.
                const double value = std::rint(std::sin(e * -6.283185307179586) * 32767.0);
                p->data[int64_t(i - 1) * p->stride + (j - 1)] = uint16_t(value);
                sum += value;
            }
        }
    // Templates too small to hold a ring (1 x 1, 2 x 2) have nothing to correlate: respond 0.
    p->SetScale(sum > 0.0 ? 65536.0 / sum : 0.0);
    return p;
}

int32_t RingResponse16(const Plane16& plane, const Plane16& ringTemplate, int32_t x, int32_t y) {
    const int64_t left = x - (ringTemplate.width >> 1), top = y - (ringTemplate.height >> 1);
    double sum = 0.0;
    // Rows are read in groups of eight. A template 5 wide multiplies three extra plane samples by
    // its zeroed padding, so they add nothing.
    for (int32_t r = 0; r < ringTemplate.height; ++r)
        sum += U16MulHiSum(plane.data + (top + r) * plane.stride + left,
                           ringTemplate.data + int64_t(r) * ringTemplate.stride, ringTemplate.width);
    // The scale divides by the template's sum, so a flat plane answers with about its own value,
    // slightly lowered by truncation.
    return int32_t(std::rint(sum * ringTemplate.Scale()));
}

void Plane16ToBmpGrey(const Plane16& plane, BITMAPINFOHEADER& header, uint8_t*& pixels) {
    BmpImage bmp;
    bmp.Init24(plane.width, plane.height, nullptr);
    for (int32_t y = 0; y < plane.height; ++y) {
        // Plane row 0 goes to lastRow and later rows to lower ones, turning the picture bottom up.
        uint8_t* dst = bmp.pixels + int64_t(bmp.lastRow - y) * bmp.stride;
        const uint16_t* src = plane.data + int64_t(y) * plane.stride;
        for (int32_t x = 0; x < plane.width; ++x) std::memset(dst + 3 * x, src[x] >> 8, 3);
    }
    header = bmp.header;
    pixels = bmp.pixels;
}

void FloatImageToBmpGrey(const float* data, int32_t width, int32_t height, int32_t rowLength, float scale,
                         BITMAPINFOHEADER& header, uint8_t*& pixels) {
    BmpImage bmp;
    bmp.Init24(width, height, nullptr);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* dst = bmp.pixels + int64_t(bmp.lastRow - y) * bmp.stride;
        const float* src = data + int64_t(y) * rowLength;
        for (int32_t x = 0; x < width; ++x) {
            // Compared as a double before any integer conversion, so NaN and huge values stay defined.
            const double r = std::rint(double(scale * src[x]));
            // 65280 is 255 x 256, the first value whose high byte is 255; 1000 gives 3.
            const int grey = r >= 65280.0 ? 255 : (r >= 256.0 ? int(r) >> 8 : 0);
            std::memset(dst + 3 * x, grey, 3);
        }
    }
    header = bmp.header;
    pixels = bmp.pixels;
}

int64_t RgbByteBuffer::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    x0 = left;
    y0 = top;
    x1 = right;
    y1 = bottom;
    width = right - left;
    height = bottom - top;
    // A width of 20 gives a stride of 32 pixels, so 10 rows take 960 bytes.
    stride = (width + 15) & ~15;
    return int64_t(stride) * height * 3;
}

void RgbByteBuffer::Init(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    capacity = SetRect(left, top, right, bottom);
    data = static_cast<uint8_t*>(AlignedBlock(capacity, 16));
}

// Contents are not carried over: a new stride moves the rows, and growth frees the old block
// before allocating.
void RgbByteBuffer::Resize(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const int64_t bytes = SetRect(left, top, right, bottom);
    if (bytes <= capacity) return;
    std::free(data);
    capacity = bytes;
    data = static_cast<uint8_t*>(AlignedBlock(capacity, 16));
}

void RgbByteBuffer::Free() {
    std::free(data);
    data = nullptr;
}
