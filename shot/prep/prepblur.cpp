/*
 * Blurs images with separable Gaussian kernels, over the whole image or inside a rectangle, and
 * builds the high-pass and the luma/chroma blur on the same parts. A blur first makes one kernel
 * across and one down, the latter with sigma divided by the pixel aspect, then filters rows into a
 * sliding window and sums the window's rows into output rows. The 16-bit entry points pass float
 * images on to their float twins. Kernels and scratch memory are obtained before an output image
 * is made, so these failures leave the input untouched: a blur asked to keep it returns null,
 * otherwise the input comes back.
 */
#include "shot/prep/prepblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "image/bufferfactory.h"
#include "image/pixelkernels.h"
#include "numerics/arraykernels.h"
#include "shot/prep/prepimage.h"

namespace {

// exp(-((i - r) / sigma)^2); the centre is 1 also for sigma 0.
double Gauss(int i, int r, double sigma) {
    // Returning early at the centre also avoids 0 / 0 for sigma 0, whose radius is 0. The exponent
    // has no factor of one half: the weight at distance sigma is 1/e, about 0.37, so sigma is the
    // square root of 2 times the usual standard deviation.
    if (i == r) return 1.0;
    const double d = (i - r) / sigma;
    return std::exp(-(d * d));
}

int FloatRadius(double sigma) { return BlurRadius(sigma, true); }

// Storage that reports a failed allocation instead of throwing.
template <typename T>
bool Allocate(std::vector<T>& v, int64_t n) {
    // Counts beyond a vector's usual limit would raise length_error, which the handler below does
    // not catch, so they are refused first. On success the elements are zero.
    if (n < 0 || uint64_t(n) > uint64_t(PTRDIFF_MAX) / sizeof(T)) return false;
    try {
        v.assign(size_t(n), T());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Ownership stays clear on failure: a caller who kept the input sees null, and one who gave it
// away gets the same image back, unblurred.
ImgBuffer* Unusable(ImgBuffer* image, int keepInput) { return keepInput ? nullptr : image; }

// The mask is copied as it is, not blurred. The target has a plane under the same condition,
// because the functions that make it test the same source image.
void CopyMask(ImgBuffer* src, ImgBuffer* dst, const ImgRect& r) {
    if (HasMaskPlane(src)) CopyMaskRows(src, dst, r);
}

// The colour image a blur writes, sized w x h.
ImgBuffer* NewBlurTarget(ImgBuffer* like, int w, int h) {
    // The target is a colour image even for a single-channel input. An 8-bit input gets an 8-bit
    // target, though the integer blurs hand it 16-bit rows.
    ImgBuffer* out;
    if (like->FloatKind() != 0)
        out = NewGenericFloat(w, h, like->ValueScale(), nullptr);
    else if (like->Is16Bit())
        out = NewGeneric48(w, h, nullptr);
    else
        out = NewGeneric24(w, h, nullptr);
    out->CopyMetaFrom(like);
    if (HasMaskPlane(like)) out->AllocMask(1);
    return out;
}

// The smallest power of two that holds the taps, for example 8 for 7 taps and 16 for 9. It lets a
// row's slot be found with y & (P - 1).
int RingSize(int taps) {
    int p = 1;
    while (p < taps) p <<= 1;
    return p;
}

// Sum over the taps of w v in double precision, per channel of float RGB triples.
void TapSumRgb(const float* values, const float* taps, int n, float* out) {
    double s[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) s[c] += double(taps[k]) * values[3 * size_t(k) + c];
    for (int c = 0; c < 3; ++c) out[c] = float(s[c]);
}

}  // namespace

int BlurRadius(double sigma, bool rule16) {
    if (!std::isfinite(sigma) || sigma < 0) return -1;
    // The two rules differ mostly for small sigmas: 0.1 gives radius 0 by the first (0.31 rounded)
    // and 1 by the second (0.779 rounded), while 2 gives 6 by both.
    const double r = rule16 ? std::nearbyint(3.1 * sigma) : std::nearbyint(2.8 * sigma + 0.499);
    // The limit is tested in double, before the conversion, so a huge sigma cannot overflow the
    // int.
    if (!(r >= 0) || 2 * r + 1 > kMaxBlurTaps) return -1;
    return int(r);
}

bool BlurTaps16(double sigma, bool rule16, BlurTaps16Kernel& k) {
    const int r = BlurRadius(sigma, rule16);
    if (r < 0) return false;
    const int n = 2 * r + 1;
    std::vector<double> g(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += g[size_t(i)] = Gauss(i, r, sigma);
    k.radius = r;
    k.taps.assign(size_t(n), 0);
    int64_t total = 0;
    for (int i = 0; i < n; ++i) {
        // Weights are scaled so that 65536 means one. A single tap would be exactly that and does
        // not fit 16 bits, hence the cap at 65535.
        const double t = std::min(65535.0, std::nearbyint(65536.0 * g[size_t(i)] / sum));
        k.taps[size_t(i)] = uint16_t(t);
        total += k.taps[size_t(i)];
    }
    // Rounding each tap on its own can push the sum past 65536, which would make the blur brighten
    // the image; the excess comes off the centre, the largest tap. A sum that falls short is left
    // as it is.
    if (total > 65536) k.taps[size_t(r)] = uint16_t(k.taps[size_t(r)] - (total - 65536));
    return true;
}

bool RegionBlurTaps16(double sigma, bool rule16, RegionTaps16Kernel& k) {
    const int r = BlurRadius(sigma, rule16);
    if (r < 0) return false;
    const int n = 2 * r + 1;
    k.radius = r;
    // Each weight is stored four times, once per RGBA channel. The extra entry stays zero and
    // fills up the odd number of taps to whole pairs.
    k.weights.assign(size_t(4 * (n + 1)), 0);
    uint64_t sum = 0, fullScale = 0;
    for (int i = 0; i < n; ++i) {
        // The centre weight is 32767, so every weight also fits a signed 16-bit value.
        const uint16_t c = uint16_t(std::nearbyint(32767.0 * Gauss(i, r, sigma)));
        for (int ch = 0; ch < 4; ++ch) k.weights[size_t(4 * i + ch)] = c;
        sum += c;
        // Adds up what a white pixel contributes at each tap, with the low 16 bits of each product
        // dropped.
        fullScale += (uint64_t(c) * 65535) >> 16;
    }
    // The taps are not normalised themselves; the sum is multiplied by 2^32 / sum afterwards. For
    // radius 0 the sum is 32767 and the normaliser 131076.
    uint64_t norm = sum ? uint64_t(std::nearbyint(4294967296.0 / double(sum))) : 0;
    // A white region must not wrap the 32-bit product of the tap sum and the normaliser.
    if (fullScale && norm * fullScale > 0xffffffffull) norm = 0xffffffffull / fullScale;
    k.normaliser = uint32_t(std::min<uint64_t>(norm, 0xffffffffull));
    return true;
}

bool BlurTapsFloat(double sigma, BlurTapsFloatKernel& k) {
    const int r = FloatRadius(sigma);
    if (r < 0) return false;
    const int n = 2 * r + 1;
    k.radius = r;
    k.taps.assign(size_t(n), 0.0f);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        k.taps[size_t(i)] = float(Gauss(i, r, sigma));
        // Sums the taps after their rounding to float, so that the division below brings the
        // stored values, not the exact ones, to a total of one.
        sum += k.taps[size_t(i)];
    }
    for (float& t : k.taps) t = float(t / sum);
    return true;
}

bool GaussTapsFloat(double sigma, BlurTapsFloatKernel& k) { return BlurTapsFloat(sigma, k); }

ImgBuffer* BlurImage16(ImgBuffer* image, double sigma, double pixelAspect, int rule16, int keepInput) {
    if (image->FloatKind() != 0) return BlurImageFloat(image, sigma, pixelAspect, keepInput);
    BlurTaps16Kernel hk, vk;
    // An aspect of 0 makes the vertical sigma infinite or NaN; BlurRadius refuses both, and the
    // blur ends here as unusable. For sigma 4 and aspect 2 the vertical sigma is 2.
    if (!BlurTaps16(sigma, rule16 != 0, hk) || !BlurTaps16(sigma / pixelAspect, rule16 != 0, vk))
        return Unusable(image, keepInput);
    const int W = image->Width(), H = image->Height();
    const int rv = vk.radius, nv = 2 * rv + 1, P = RingSize(nv);
    const int64_t rowValues = 4 * int64_t(std::max(W, 0));
    std::vector<uint16_t> ring, in, acc;
    if (!Allocate(ring, rowValues * P) || !Allocate(in, rowValues) || !Allocate(acc, rowValues))
        return Unusable(image, keepInput);
    ImgBuffer* out = NewBlurTarget(image, W, H);
    const PixelKernels& kernels = PixelKernelsForCpu();
    const auto shifted = kernels.rgba16AccumShifted;
    const auto tap = kernels.u16AccumTap;
    const int rh = hk.radius, nh = 2 * rh + 1;
    // Builds one filtered row by adding the whole source row once per tap, shifted from rh down to
    // -rh pixels. The ring slot still holds an older row, so it must be cleared before the sums
    // begin.
    auto horizontal = [&](int y) {
        uint16_t* dst = ring.data() + size_t(y & (P - 1)) * size_t(rowValues);
        image->ReadRow16Rgba(0, y, W, in.data());
        std::fill(dst, dst + rowValues, uint16_t(0));
        for (int j = 0; j < nh; ++j) shifted(dst, hk.taps[size_t(j)], in.data(), W, rh - j);
    };
    if (W > 0 && H > 0) {
        // Loads the rows below row 0 that its window needs, except the last one, which the main
        // loop adds.
        for (int y = 0; y < std::min(rv, H); ++y) horizontal(y);
        // Row i enters the ring just before row i - rv is written. With rv = 2 and H = 5, rows 0
        // and 1 are loaded first; i = 2 then adds row 2 and writes row 0 from rows 0, 0, 0, 1, 2.
        // The last rv turns add nothing and repeat the bottom row. The counter is 64-bit so that H
        // - 1 + rv cannot overflow.
        for (int64_t i = rv; i <= int64_t(H) - 1 + rv; ++i) {
            if (i < H) horizontal(int(i));
            const int o = int(i - rv);
            std::fill(acc.begin(), acc.end(), uint16_t(0));
            for (int k = 0; k < nv; ++k) {
                const int y = std::clamp(o - rv + k, 0, H - 1);
                tap(acc.data(), vk.taps[size_t(k)], ring.data() + size_t(y & (P - 1)) * size_t(rowValues),
                    int32_t(rowValues));
            }
            out->WriteRow16Rgba(0, o, W, acc.data());
        }
    }
    CopyMask(image, out, {0, 0, W, H});
    if (!keepInput) image->Release();
    return out;
}

ImgBuffer* BlurImageFloat(ImgBuffer* image, double sigma, double pixelAspect, int keepInput) {
    BlurTapsFloatKernel hk, vk;
    if (!BlurTapsFloat(sigma, hk) || !BlurTapsFloat(sigma / pixelAspect, vk)) return Unusable(image, keepInput);
    const int W = image->Width(), H = image->Height();
    // Output rows made in one pass over their source rows (fewer reads of the ring).
    constexpr int kRowsAtOnce = 4;
    const int rv = vk.radius, nv = 2 * rv + 1, P = nv + kRowsAtOnce - 1;  // the rows one pass reads
    const int rh = hk.radius, nh = 2 * rh + 1;
    const int64_t values = 3 * int64_t(std::max(W, 0));
    // Raises the width to a multiple of four pixels: 5 pixels take 3 x 8 = 24 floats.
    const int64_t stride = 3 * ((int64_t(std::max(W, 0)) + 3) & ~int64_t(3));  // four-pixel aligned rows
    std::vector<float> ring, padded, acc;
    std::vector<const float*> rows;
    if (!Allocate(ring, stride * P) || !Allocate(padded, values + 6 * int64_t(rh)) ||
        !Allocate(acc, values * kRowsAtOnce) || !Allocate(rows, int64_t(nv) + kRowsAtOnce - 1))
        return Unusable(image, keepInput);
    ImgBuffer* out = NewGenericFloat(W, H, image->ValueScale(), nullptr);
    out->CopyMetaFrom(image);
    if (HasMaskPlane(image)) out->AllocMask(1);
    const FloatTapKernels& kernels = FloatTapKernelsForCpu();
    auto ringRow = [&](int y) { return ring.data() + size_t(y % P) * size_t(stride); };
    // Row y across into the ring, its edge pixels repeated past both ends.
    auto horizontal = [&](int y) {
        // p is the first real pixel; rh pixels of room lie before and after it, which the loop
        // below fills with copies of the edge pixels.
        float* p = padded.data() + 3 * size_t(rh);
        image->ReadRowFloat(0, y, W, p);
        for (int j = 1; j <= rh; ++j)
            for (int c = 0; c < 3; ++c) {
                p[-3 * j + c] = p[c];
                p[3 * size_t(W - 1 + j) + c] = p[3 * size_t(W - 1) + c];
            }
        // The step of 3 keeps the channels apart: each output value sums inputs three floats
        // apart, and so values of its own channel.
        kernels.tapSum(ringRow(y), hk.taps.data(), nh, padded.data(), 3, int32_t(values));
    };
    if (W > 0 && H > 0) {
        int across = 0;  // rows in the ring so far
        float* outs[kRowsAtOnce];
        for (int o = 0; o < H; o += kRowsAtOnce) {
            const int m = std::min(kRowsAtOnce, H - o);
            // Filters just the rows not yet in the ring. With rv = 2 and H = 10, the first pass
            // loads rows 0 to 5 and writes 0 to 3; the second loads 6 to 9 and reads 2 to 9, which
            // are exactly the P = 8 rows the ring holds.
            for (const int last = std::min(H - 1, o + m - 1 + rv); across <= last; ++across) horizontal(across);
            // Output row r of the pass uses nv pointers from entry r on, so neighbouring outputs
            // share most of them. Rows beyond the top or bottom are the edge row's pointer
            // repeated, with no copying.
            for (int j = 0; j < nv + m - 1; ++j) rows[size_t(j)] = ringRow(std::clamp(o - rv + j, 0, H - 1));
            for (int r = 0; r < m; ++r) outs[r] = acc.data() + size_t(r) * size_t(values);
            kernels.rowsTapSum(outs, m, vk.taps.data(), nv, rows.data(), int32_t(values));
            for (int r = 0; r < m; ++r) out->WriteRowFloat(0, o + r, W, outs[r]);
        }
    }
    CopyMask(image, out, {0, 0, W, H});
    if (!keepInput) image->Release();
    return out;
}

namespace {

// The region's result image in a canvas of the input's size.
ImgBuffer* RegionTarget(ImgBuffer* image, const ImgRect& r) {
    // Only the region's pixels are stored, but the canvas has the input's size, so the blurs write
    // to it in the coordinates of the full image.
    ImgBuffer* inner = NewBlurTarget(image, r.x1 - r.x0, r.y1 - r.y0);
    ImgBuffer* canvas = NewImgCapsule(inner, image->Width(), image->Height(), r.x0, r.y0);
    canvas->CopyMetaFrom(inner);
    return canvas;
}

}  // namespace

ImgBuffer* BlurRegion16(ImgBuffer* image, double sigma, double pixelAspect, int rule16, const ImgRect& region,
                        int keepInput) {
    if (image->FloatKind() != 0) return BlurRegionFloat(image, sigma, pixelAspect, region, keepInput);
    RegionTaps16Kernel hk, vk;
    if (!RegionBlurTaps16(sigma, rule16 != 0, hk) || !RegionBlurTaps16(sigma / pixelAspect, rule16 != 0, vk))
        return Unusable(image, keepInput);
    // From here on the region is treated as if it were the whole image: pixels outside it are
    // never read, and its own edge pixels are repeated in their place.
    const ImgRect r = ClipRect(region, image->Width(), image->Height());
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const int rh = hk.radius, nh = 2 * rh + 1, rv = vk.radius, nv = 2 * rv + 1;
    // Each column keeps its window of nv horizontal results (plus one for whole pairs) in a
    // run of C entries, compacted when the window reaches the end.
    const int64_t C = 2 * int64_t(nv) + 1;
    std::vector<uint16_t> padded, hres, win, row;
    // The two spare pixels at the end leave room for the kernel's last pair of taps to reach past
    // the row.
    if (!Allocate(padded, 4 * (int64_t(std::max(w, 0)) + 2 * rh + 2)) || !Allocate(hres, 4 * int64_t(std::max(w, 0))) ||
        !Allocate(win, 4 * C * std::max(w, 0)) || !Allocate(row, 4 * int64_t(std::max(w, 0))))
        return Unusable(image, keepInput);
    ImgBuffer* out = RegionTarget(image, r);
    if (w > 0 && h > 0) {
        auto horizontal = [&](int yy) {
            uint16_t* p = padded.data() + 4 * size_t(rh);
            image->ReadRow16Rgba(r.x0, r.y0 + std::clamp(yy, 0, h - 1), w, p);
            for (int j = 1; j <= rh; ++j) {
                std::memcpy(p - 4 * j, p, 8);
                std::memcpy(p + 4 * size_t(w - 1 + j), p + 4 * size_t(w - 1), 8);
            }
            for (int x = 0; x < w; ++x)
                Rgba16TapSum(padded.data() + 4 * size_t(x), hk.weights.data(), nh, hk.normaliser,
                             hres.data() + 4 * size_t(x));
        };
        // Stores the filtered row one pixel per column run, so that the vertical sum below reads
        // consecutive memory.
        auto put = [&](int64_t slot) {
            for (int x = 0; x < w; ++x) std::memcpy(&win[size_t((x * C + slot) * 4)], &hres[4 * size_t(x)], 8);
        };
        // The window before row 0: a spare entry, the first row rv times, rows 0 .. rv - 1.
        horizontal(0);
        for (int j = 0; j <= rv + 1 && j < nv; ++j) put(j);
        for (int j = 1; j < rv; ++j) {
            horizontal(j);
            put(rv + 1 + j);
        }
        int64_t start = 0;
        for (int i = 0; i < h; ++i) {
            // The window moves one slot per row until it, with the spare entry, would leave the
            // run. With nv = 5 and C = 11 that happens at start 5: entries 6 to 9 move to 0 to 3,
            // the oldest, entry 5, is dropped, and the new row goes to slot 4. The regions can
            // overlap, hence memmove.
            if (start + 1 + nv >= C) {
                for (int x = 0; x < w; ++x) {
                    uint16_t* col = &win[size_t(x * C * 4)];
                    std::memmove(col, col + 4 * (start + 1), size_t(nv - 1) * 8);
                }
                start = 0;
            } else {
                ++start;
            }
            // Past the last row of the region the clamp in horizontal filters that row again,
            // which repeats the bottom edge.
            horizontal(i + rv);
            put(start + nv - 1);
            for (int x = 0; x < w; ++x)
                Rgba16TapSum(&win[size_t((x * C + start) * 4)], vk.weights.data(), nv, vk.normaliser,
                             row.data() + 4 * size_t(x));
            out->WriteRow16Rgba(r.x0, r.y0 + i, w, row.data());
        }
    }
    CopyMask(image, out, r);
    if (!keepInput) image->Release();
    return out;
}

ImgBuffer* BlurRegionFloat(ImgBuffer* image, double sigma, double pixelAspect, const ImgRect& region, int keepInput) {
    BlurTapsFloatKernel hk, vk;
    if (!BlurTapsFloat(sigma, hk) || !BlurTapsFloat(sigma / pixelAspect, vk)) return Unusable(image, keepInput);
    const ImgRect r = ClipRect(region, image->Width(), image->Height());
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const int rh = hk.radius, nh = 2 * rh + 1, rv = vk.radius, nv = 2 * rv + 1;
    const int64_t values = 3 * int64_t(std::max(w, 0));
    std::vector<float> padded, win, column, row;
    if (!Allocate(padded, values + 6 * int64_t(rh)) || !Allocate(win, values * nv) ||
        !Allocate(column, 3 * int64_t(nv)) || !Allocate(row, values))
        return Unusable(image, keepInput);
    ImgBuffer* out = RegionTarget(image, r);
    if (w > 0 && h > 0) {
        // win holds the window's rows in order, the oldest first.
        auto horizontal = [&](int yy, float* dst) {
            float* p = padded.data() + 3 * size_t(rh);
            image->ReadRowFloat(r.x0, r.y0 + std::clamp(yy, 0, h - 1), w, p);
            for (int j = 1; j <= rh; ++j)
                for (int c = 0; c < 3; ++c) {
                    p[-3 * j + c] = p[c];
                    p[3 * size_t(w - 1 + j) + c] = p[3 * size_t(w - 1) + c];
                }
            for (int x = 0; x < w; ++x)
                TapSumRgb(padded.data() + 3 * size_t(x), hk.taps.data(), nh, dst + 3 * size_t(x));
        };
        // Fills the window as it stands one step before row 0: slot 0 is a filler, then come rv
        // copies of row 0, row 0 itself and the rows after it up to rv - 1. The first turn of the
        // loop below shifts the filler out.
        horizontal(0, win.data());
        for (int j = 1; j <= rv + 1 && j < nv; ++j)
            std::copy(win.begin(), win.begin() + values, win.begin() + j * values);
        for (int j = 1; j < rv; ++j) horizontal(j, win.data() + (rv + 1 + j) * values);
        for (int i = 0; i < h; ++i) {
            // Drops the oldest row by moving all the others down one place. The destination lies
            // before the source, so the forward copy is correct despite the overlap; for a single
            // tap there is nothing to move.
            std::copy(win.begin() + values, win.end(), win.begin());
            horizontal(i + rv, win.data() + (nv - 1) * values);
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < nv; ++k)
                    for (int c = 0; c < 3; ++c) column[3 * size_t(k) + c] = win[size_t(k * values + 3 * x + c)];
                TapSumRgb(column.data(), vk.taps.data(), nv, row.data() + 3 * size_t(x));
            }
            out->WriteRowFloat(r.x0, r.y0 + i, w, row.data());
        }
    }
    CopyMask(image, out, r);
    if (!keepInput) image->Release();
    return out;
}

void SubtractBlur(ImgBuffer* image, const ImgRect& region, ImgBuffer* blurred) {
    if (!blurred) return;
    image->OwnPixels();
    // Clipped to both images, as the blurred one may be the smaller; pixels outside the result
    // keep their values.
    const ImgRect r = ClipRect(ClipRect(region, image->Width(), image->Height()), blurred->Width(), blurred->Height());
    const int n = r.x1 - r.x0;
    if (n <= 0) return;
    // The blurred image's kind picks the arithmetic. BlurImage16 and BlurRegion16 give a float
    // result for a float input, so the two normally agree.
    if (blurred->FloatKind() != 0) {
        std::vector<float> a(3 * size_t(n)), b(3 * size_t(n));
        for (int y = r.y0; y < r.y1; ++y) {
            image->ReadRowFloat(r.x0, y, n, a.data());
            blurred->ReadRowFloat(r.x0, y, n, b.data());
            FVecDiffBiased(a.data(), b.data(), 3 * n);
            image->WriteRowFloat(r.x0, y, n, a.data());
        }
        return;
    }
    const auto diff = PixelKernelsForCpu().pix16DiffBiased;
    std::vector<uint16_t> a(4 * size_t(n), 0), b(4 * size_t(n), 0);
    for (int y = r.y0; y < r.y1; ++y) {
        image->ReadRow16Rgba(r.x0, y, n, a.data());
        blurred->ReadRow16Rgba(r.x0, y, n, b.data());
        diff(a.data(), b.data(), 4 * n);
        image->WriteRow16Rgba(r.x0, y, n, a.data());
    }
}

// Brings an RGB triple into 0 to 1 by moving it towards its own luma, which keeps the luma where
// that is itself in range and gives up saturation instead. A negative luma ends in black and one
// above 1 in white.
void PullIntoRange(float* p) {
    auto luma = [p] { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; };
    if (p[0] < 0 || p[1] < 0 || p[2] < 0) {
        const float y = luma();
        if (y < 0) {
            p[0] = p[1] = p[2] = 0.0f;
        } else {
            // k is the largest share of the distance from luma that leaves no channel negative.
            // For (-0.2, 0.5, 0.5) luma is about 0.351 and k about 0.637, which gives about (0,
            // 0.446, 0.446) with the same luma. The max below only catches rounding.
            float k = 1.0f;
            for (int c = 0; c < 3; ++c)
                if (p[c] < 0 && p[c] != y) k = std::min(k, -y / (p[c] - y));
            for (int c = 0; c < 3; ++c) p[c] = std::max(0.0f, y + (p[c] - y) * k);
        }
    }
    if (p[0] > 1 || p[1] > 1 || p[2] > 1) {
        float y = luma();
        // After the division luma counts as 1, so a channel still above 1 makes k zero and all
        // three channels become 1.
        if (y > 1) {
            for (int c = 0; c < 3; ++c) p[c] = p[c] / y;
            y = 1.0f;
        }
        float k = 1.0f;
        for (int c = 0; c < 3; ++c)
            if (p[c] > 1 && p[c] != y) k = std::min(k, (1.0f - y) / (p[c] - y));
        for (int c = 0; c < 3; ++c) p[c] = std::min(1.0f, y + (p[c] - y) * k);
    }
}

namespace {

// A plane of the luma/chroma blur with its horizontal kernel and row scratch.
struct BlurPlane {
    int width = 0, height = 0;
    int64_t stride = 0;  // the width raised to a multiple of 16
    std::vector<float> pixels;
    int halfWidth = 0;
    // Points into the kernel's own taps, so the kernel passed to Init has to outlive the plane and
    // keep its storage.
    const float* centre = nullptr;
    std::vector<float> out, padded;
    std::vector<const float*> rows;
    const FloatTapKernels* kernels = nullptr;

    bool Init(int w, int h, const BlurTapsFloatKernel& k, const BlurTapsFloatKernel& vertical) {
        width = w;
        height = h;
        // For a width of 1000 the stride is 1008 floats.
        stride = (int64_t(w) + 15) & ~int64_t(15);
        halfWidth = k.radius;
        centre = k.taps.data() + k.radius;
        kernels = &FloatTapKernelsForCpu();
        // rows is sized for the vertical kernel, so Vertical may be called only with a kernel of
        // no more taps than the one given here.
        return Allocate(pixels, stride * h) && Allocate(out, stride) &&
               Allocate(padded, int64_t(w) + 2 * int64_t(k.radius)) && Allocate(rows, int64_t(vertical.taps.size()));
    }
    float* Row(int y) { return pixels.data() + size_t(y) * size_t(stride); }
    // Row y blurred horizontally in place, its end values repeated past the edges.
    void BlurRow(int y) {
        float* r = Row(y);
        // The sum is written back over the row, so its input has to be a separate, padded copy.
        std::copy(r, r + width, padded.begin() + halfWidth);
        std::fill(padded.begin(), padded.begin() + halfWidth, r[0]);
        std::fill(padded.begin() + halfWidth + width, padded.end(), r[width - 1]);
        kernels->tapSum(r, centre - halfWidth, 2 * halfWidth + 1, padded.data(), 1, width);
    }
    // Row y blurred vertically with k (rows clamped) into out, or the row itself for one tap.
    const float* Vertical(int y, const BlurTapsFloatKernel& k) {
        // Without a vertical blur the caller reads the plane directly. Otherwise the pointer
        // returned is to out, which the next call on the same plane overwrites.
        if (k.taps.size() < 2) return Row(y);
        for (int j = 0; j < int(k.taps.size()); ++j) rows[size_t(j)] = Row(std::clamp(y - k.radius + j, 0, height - 1));
        float* o = out.data();
        kernels->rowsTapSum(&o, 1, k.taps.data(), int32_t(k.taps.size()), rows.data(), width);
        return out.data();
    }
};

}  // namespace

ImgBuffer* LumaChromaBlur(ImgBuffer* image, double lumaSigma, double chromaSigma, double pixelAspect, int& borrowed) {
    BlurTapsFloatKernel hl, vl, hc, vc;
    // A sigma of 0 is valid and gives a single tap, so luma or chroma can be blurred alone. When a
    // kernel cannot be made the image comes back unchanged, with the borrowed flag as it was.
    if (!GaussTapsFloat(lumaSigma, hl) || !GaussTapsFloat(lumaSigma / pixelAspect, vl) ||
        !GaussTapsFloat(chromaSigma, hc) || !GaussTapsFloat(chromaSigma / pixelAspect, vc))
        return image;
    const int W = image->Width(), H = image->Height();
    if (W <= 0 || H <= 0) return image;
    BlurPlane Y, U, V;
    std::vector<float> rgb;
    if (!Y.Init(W, H, hl, vl) || !U.Init(W, H, hc, vc) || !V.Init(W, H, hc, vc) || !Allocate(rgb, 3 * int64_t(W)))
        return image;
    // The whole image goes into the planes before anything is written, which is what allows the
    // result to go back into the same image.
    for (int y = 0; y < H; ++y) {
        image->ReadRowFloat(0, y, W, rgb.data());
        float *py = Y.Row(y), *pu = U.Row(y), *pv = V.Row(y);
        for (int x = 0; x < W; ++x) {
            const float r = rgb[3 * size_t(x)], g = rgb[3 * size_t(x) + 1], b = rgb[3 * size_t(x) + 2];
            // Luma has the BT.709 weights that PullIntoRange uses too. The weights of each chroma
            // row add up to zero, so a grey pixel has no chroma and blurring chroma leaves grey
            // areas grey.
            py[x] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
            pu[x] = -0.09991f * r - 0.33609f * g + 0.436f * b;
            pv[x] = 0.615f * r - 0.55861f * g - 0.05639f * b;
        }
        if (hl.taps.size() > 1) Y.BlurRow(y);
        if (hc.taps.size() > 1) {
            U.BlurRow(y);
            V.BlurRow(y);
        }
    }
    ImgBuffer* out = image;
    // An owned image is overwritten in its own format; a borrowed one is left alone, and the
    // result is a new float image.
    if (borrowed) {
        out = NewGenericFloat(W, H, image->ValueScale(), nullptr);
        out->CopyMetaFrom(image);
        if (HasMaskPlane(image)) out->AllocMask(1);
    } else {
        image->OwnPixels();
    }
    // The vertical pass can start only now, because a row needs its neighbours below already
    // filtered across.
    for (int y = 0; y < H; ++y) {
        const float* py = Y.Vertical(y, vl);
        const float* pu = U.Vertical(y, vc);
        const float* pv = V.Vertical(y, vc);
        for (int x = 0; x < W; ++x) {
            float* p = &rgb[3 * size_t(x)];
            p[0] = (py[x] + 0.0f * pu[x]) + 1.28033f * pv[x];
            p[1] = (py[x] + -0.21482f * pu[x]) + -0.38059f * pv[x];
            p[2] = (py[x] + 2.12798f * pu[x]) + 0.0f * pv[x];
            // Luma and chroma blurred by different amounts can combine to colours outside 0 to 1.
            // Values above 1 that a float image held before are pulled in here as well.
            PullIntoRange(p);
        }
        out->WriteRowFloat(0, y, W, rgb.data());
    }
    // An image written in place still has its own mask; only a new one needs the copy, and it
    // belongs to the chain, so the flag is cleared.
    if (out != image) {
        CopyMask(image, out, {0, 0, W, H});
        borrowed = 0;
    }
    return out;
}
