/*
 * Cuts rectangles out of a shot's frame as four-channel 16-bit patches, either as they are or
 * magnified 4 or 8 times. SampleSupvPatch picks the filter from the shot's settings and calls a
 * ShotCache method, which ends in SampleLinear or SampleKernel. Both read their source pixels
 * through GetRGBA16Rows and write into a record that Prepare reuses, enlarges or creates. A record
 * passed in is used up by the call: it comes back as the result or is freed, so callers keep only
 * the returned pointer.
 */
#include "shot/views/samplepatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "image/imgbuffer.h"
#include "image/pixelbuffers.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "scene/quascene.h"
#include "shot/sources/shotcache.h"
#include "shot/views/samplepatchkernels.h"

namespace {

// A record of at least `pixels` pixels, reallocated only when too small; the first `pixels`
// are zeroed. Null (the given record freed) when the memory cannot be had.
SamplePatch* Prepare(SamplePatch* record, int64_t pixels) {
    // A new record gives up whatever buffer its constructor made, so the size test below always
    // allocates for it.
    if (!record) {
        record = new SamplePatch(0, 0, ImgRect{0, 0, 0, 0});
        std::free(record->pixels);
        record->pixels = nullptr;
        record->count = 0;
    }
    if (pixels < 0) pixels = 0;
    // count is the capacity in pixels, not the size in use: a smaller request leaves it alone, so
    // a record can serve rectangles of varying size without reallocation.
    if (!record->pixels || record->count < pixels) {
        std::free(record->pixels);
        // A pixel takes 8 bytes. At least one is requested because malloc(0) may return null,
        // which would look like a failure.
        record->pixels = static_cast<uint16_t*>(std::malloc(size_t(pixels > 0 ? pixels : 1) * 8));
        record->count = int32_t(pixels);
        if (!record->pixels) {
            delete record;
            return nullptr;
        }
    }
    // Pixels that the samplers leave unwritten, such as row padding or parts outside the frame,
    // therefore read as 0 even in a reused record.
    std::memset(record->pixels, 0, size_t(pixels) * 8);
    return record;
}

// Sets the geometry only, never pixels or count. offset is the index, in pixels, of the
// rectangle's top left corner within the buffer; it can differ from 0 when the buffer starts at a
// source pixel left of or above the rectangle.
void Describe(SamplePatch& patch, const ImgRect& rect, int stride, int offset, int areaWidth, int areaHeight) {
    patch.rect = rect;
    patch.width = rect.x1 - rect.x0;
    patch.height = rect.y1 - rect.y0;
    patch.stride = stride;
    patch.first = offset;
    patch.a = areaWidth;
    patch.b = areaHeight;
}

// memcpy reads the four channels as one value without breaking alignment or aliasing rules.
uint64_t Load(const uint16_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void Store(uint16_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// ((s - j) p + j q) >> log2 s in the first three channels; the fourth 0.
uint64_t Lerp(uint64_t p, uint64_t q, int j, int log2s) {
    // With log2s = 2, j = 1, p = 100 and q = 200 a channel becomes (3 * 100 + 200) >> 2 = 125. The
    // shift rounds down, and even 8 * 65535 fits the 32-bit sum.
    const int s = 1 << log2s;
    uint64_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const uint32_t a = uint32_t(p >> (16 * c)) & 0xffff, b = uint32_t(q >> (16 * c)) & 0xffff;
        out |= uint64_t(((uint32_t(s - j) * a + uint32_t(j) * b) >> log2s) & 0xffff) << (16 * c);
    }
    return out;
}

// s values from p to q: p itself whole, then the interpolated ones.
void Span(uint64_t p, uint64_t q, int log2s, uint64_t* out) {
    // Copying p whole keeps its fourth channel, which Lerp would clear.
    out[0] = p;
    for (int j = 1; j < (1 << log2s); ++j) out[j] = Lerp(p, q, j, log2s);
}

int Log2Of(int s) { return s == 8 ? 3 : 2; }

}  // namespace

// Turns each of count weight rows, weightStep values apart, into four vectors per group of eight
// taps, ready for _mm_madd_epi16. prepared must be 16-byte aligned for the stores. Rows are read
// in whole groups: 36 taps make 5 groups, so 40 weights must be readable.
void PrepareCellWeights(const int16_t* weights, ptrdiff_t weightStep, int count, int taps, uint8_t* prepared) {
    const int groups = (taps + 7) / 8;
    __m128i* out = reinterpret_cast<__m128i*>(prepared);
    for (int i = 0; i < count; ++i, weights += weightStep)
        for (int g = 0; g < groups; ++g) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * g));
            // 32-bit units (w_k, w_k+4): the weights of pixels 2k and 2k + 1.
            const __m128i pairs = _mm_unpacklo_epi16(w, _mm_srli_si128(w, 8));
            // The four shuffles repeat (w0, w4), (w1, w5), (w2, w6) and (w3, w7) across a vector,
            // so that one multiplication serves all channels of two pixels. Within each eight
            // weights the table thus holds pixels 0, 2, 4, 6 and then 1, 3, 5, 7.
            _mm_store_si128(out++, _mm_shuffle_epi32(pairs, 0x00));
            _mm_store_si128(out++, _mm_shuffle_epi32(pairs, 0x55));
            _mm_store_si128(out++, _mm_shuffle_epi32(pairs, 0xaa));
            _mm_store_si128(out++, _mm_shuffle_epi32(pairs, 0xff));
        }
}

// Computes phases x0 .. x1 - 1 by y0 .. y1 - 1 of one cell from a single neighbourhood. out points
// at the value for (x0, y0), not at the cell's corner, and outStride counts pixels.
void CellWeightedSums(const uint16_t* neighbourhood, int taps, const uint8_t* prepared, int s, int x0, int x1, int y0,
                      int y1, uint16_t* out, ptrdiff_t outStride) {
    const int groups = (taps + 7) / 8;
    // ab has room for five groups, 40 taps; other counts return with out untouched.
    if (groups < 1 || groups > 5) return;
    // The multiplication is signed, so flipping the top bit shifts channels from 0 .. 65535 to
    // -32768 .. 32767. Flipping it again at the end undoes the shift when a phase's weights sum to
    // 1 << 14: a flat 40000 becomes 7232, stays 7232 after the sum and returns as 40000.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    // Pixels 2k and 2k + 1 of each group, their channels side by side.
    __m128i ab[20];
    const __m128i* p = reinterpret_cast<const __m128i*>(neighbourhood);
    for (int k = 0; k < 4 * groups; ++k) {
        const __m128i two = _mm_xor_si128(_mm_loadu_si128(p + k), bias);
        ab[k] = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
    }
    const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const size_t phaseBytes = CellPhaseBytes(taps);
    for (int y = y0; y < y1; ++y) {
        // Phases are stored row by row, s to a row. w is set once per row and then runs on from
        // phase to phase, so the x loop must take them in order.
        const __m128i* w = reinterpret_cast<const __m128i*>(prepared + (size_t(y) * s + x0) * phaseBytes);
        uint16_t* o = out + 4 * (y - y0) * outStride;
        for (int x = x0; x < x1; ++x, o += 4) {
            // Two chains of additions; the sums wrap alike in any order.
            __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
            for (int k = 0; k < 4 * groups; k += 2, w += 2) {
                even = _mm_add_epi32(even, _mm_madd_epi16(ab[k], _mm_load_si128(w)));
                odd = _mm_add_epi32(odd, _mm_madd_epi16(ab[k + 1], _mm_load_si128(w + 1)));
            }
            // The shift drops the 14 fraction bits of the weights. The saturating pack that
            // follows clamps overshoot from negative weights, so after the bias is undone results
            // stop at 0 and 65535 instead of wrapping.
            const __m128i s4 = _mm_srai_epi32(_mm_add_epi32(even, odd), 14);
            const __m128i packed = _mm_and_si128(_mm_xor_si128(_mm_packs_epi32(s4, s4), bias), colour);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
        }
    }
}

// The pixels come from malloc and the record from new, so each is given back in its own way.
void FreeSamplePatch(SamplePatch* patch) {
    if (!patch) return;
    std::free(patch->pixels);
    delete patch;
}

// Copies a rectangle of the frame, or the whole frame when rect is null, into a new patch that the
// caller must free. Returns null when memory runs out.
RectRgba16* ShotCache::GetRGBA16Rows(int frame, const ImgRect* rect) {
    ImgBuffer* image = GetFrame(frame);
    const int w = image->Width(), h = image->Height();
    const ImgRect r = rect ? *rect : ImgRect{0, 0, w, h};
    const int width = r.x1 - r.x0, height = r.y1 - r.y0;
    // Rows are padded to a multiple of four pixels, so readers must step by stride, not width.
    const int stride = RoundUp4(std::max(width, 0));
    SamplePatch* patch = Prepare(nullptr, int64_t(stride) * std::max(height, 0));
    if (!patch) {
        image->Release();
        return nullptr;
    }
    Describe(*patch, r, stride, 0, w, h);
    const int parity = FieldParity(frame);
    std::vector<uint16_t> pair;
    for (int j = 0; j < height && width > 0; ++j) {
        const int y = r.y0 + j;
        uint16_t* out = patch->pixels + size_t(j) * size_t(stride) * 4;
        // With a parity of 0 or 1 only rows of that parity are taken directly; the others are
        // interpolated. The test uses the frame's row y, not j, so a row comes out the same
        // whatever rectangle is asked for.
        if (parity < 0 || (y & 1) == parity) {
            image->ReadRow16Rgba(r.x0, y, width, out);
            continue;
        }
        const size_t n = size_t(width) * 4;
        pair.assign(2 * n, 0);
        // Clamping keeps both neighbours inside the frame: for y = 0 row 0 stands in for the row
        // above.
        image->ReadRow16Rgba(r.x0, std::max(y - 1, 0), width, pair.data());
        image->ReadRow16Rgba(r.x0, std::min(y + 1, h - 1), width, pair.data() + n);
        // Averages the rows above and below, rounding down. Only three channels are written, so
        // the fourth stays 0 in interpolated rows.
        for (size_t i = 0; i < n; i += 4)
            for (size_t c = 0; c < 3; ++c) out[i + c] = uint16_t((pair[i + c] + pair[n + i + c]) >> 1);
    }
    image->Release();
    return patch;
}

namespace {

constexpr CellKernels kBaselineCells{.prepareCellWeights = PrepareCellWeights, .cellWeightedSums = CellWeightedSums};
constexpr CellKernels kAvx2Cells{.prepareCellWeights = PrepareCellWeightsAvx2,
                                 .cellWeightedSums = CellWeightedSumsAvx2};

}  // namespace

const CellKernels& BaselineCellKernels() { return kBaselineCells; }
const CellKernels& Avx2CellKernels() { return kAvx2Cells; }
// Returns preparation and sums as a pair; weights prepared by one set should be summed by the same
// set.
const CellKernels& CellKernelsForCpu() { return (CpuFeatures() & kCpuAvx2) ? kAvx2Cells : kBaselineCells; }

namespace {

// The linear magnification of the rectangle by s = 2^log2s.
SamplePatch* SampleLinear(ShotCache& cache, int frame, const ImgRect& rect, int log2s, int w, int h,
                          SamplePatch* record) {
    const int s = 1 << log2s;
    // A width below 1 means the caller doesn't know the frame's size.
    if (w < 1) cache.GetImageSize(w, h);
    // The source pixels needed, both ends included: l rounds down and r rounds up. With s = 4 and
    // magnified columns 5 .. 9 (x1 = 10), l = 5 >> 2 = 1 and r = 12 >> 2 = 3, since columns 8 and
    // 9 lie between pixels 2 and 3.
    const int l = std::max(rect.x0 >> log2s, 0), t = std::max(rect.y0 >> log2s, 0);
    const int r = std::min(w - 1, (rect.x1 + s - 2) >> log2s), b = std::min(h - 1, (rect.y1 + s - 2) >> log2s);
    if (r < l || b < t) {
        // A rectangle outside the frame: nothing to compute.
        record = Prepare(record, 0);
        if (record) Describe(*record, ImgRect{rect.x0, rect.y0, rect.x0, rect.y0}, 0, 0, 0, 0);
        return record;
    }
    // Pixels l .. r span r - l cells of s columns plus the last pixel itself: 1 .. 3 at s = 4
    // gives 9 columns, 4 .. 12.
    const int areaWidth = (r - l) * s + 1, areaHeight = (b - t) * s + 1;
    const int stride = RoundUp4(areaWidth);
    record = Prepare(record, int64_t(stride) * areaHeight);
    if (!record) return nullptr;
    // The buffer begins at source pixel (l, t), so a rectangle starting at column 5 with l = 1 and
    // s = 4 begins 1 pixel into its row.
    Describe(*record, rect, stride, (rect.x0 - s * l) + (rect.y0 - s * t) * stride, areaWidth, areaHeight);

    const ImgRect sourceRect{l, t, r + 1, b + 1};
    SamplePatch* source = cache.GetRGBA16Rows(frame, &sourceRect);
    // A failed source read still returns a record, described and all zero.
    if (!source) return record;
    const auto at = [&](int k, int m) { return Load(source->pixels + 4 * (size_t(m - t) * source->stride + (k - l))); };
    const auto out = [&](int x, int y) { return record->pixels + 4 * (size_t(y) * stride + x); };

    const int columns = r - l + 1;
    // Interpolates downwards first, for each source column, then across. Each Lerp rounds down, so
    // swapping the two passes could change the low bits.
    std::vector<uint64_t> vertical(size_t(columns) * s), across(8);
    for (int m = t; m < b; ++m) {
        const int y = (m - t) * s;
        for (int k = l; k <= r; ++k) Span(at(k, m), at(k, m + 1), log2s, &vertical[size_t(k - l) * s]);
        for (int k = l; k < r; ++k) {
            const int x = (k - l) * s;
            for (int i = 0; i < s; ++i) {
                Span(vertical[size_t(k - l) * s + i], vertical[size_t(k - l + 1) * s + i], log2s, across.data());
                for (int j = 0; j < s; ++j) Store(out(x + j, y + i), across[size_t(j)]);
            }
        }
        // The last source column has no right neighbour, so its vertical values are stored as they
        // are.
        for (int i = 0; i < s; ++i) Store(out((r - l) * s, y + i), vertical[size_t(r - l) * s + i]);
    }
    // The last source row has no row below and is interpolated across only. When t equals b the
    // loop above does nothing and this is the whole patch.
    const int y = (b - t) * s;
    for (int k = l; k < r; ++k) {
        Span(at(k, b), at(k + 1, b), log2s, across.data());
        for (int j = 0; j < s; ++j) Store(out((k - l) * s + j, y), across[size_t(j)]);
    }
    Store(out((r - l) * s, y), at(r, b));
    FreeSamplePatch(source);
    return record;
}

// The kernel magnification with n x n taps (4 or 6) of the 16-bit table.
SamplePatch* SampleKernel(ShotCache& cache, int frame, const ImgRect& rect, int factor, int w, int h,
                          SamplePatch* record, const int16_t* table, int n) {
    // s is the number of phases per source pixel, and step picks them from the finer table: every
    // 16th for s = 4, every 8th for s = 8.
    const int s = factor == 8 ? 8 : 4, log2s = Log2Of(s), step = 64 / s;
    // o is the first tap's position relative to the cell's pixel: four taps cover -1 .. 2, six
    // cover -2 .. 3.
    const int o = n == 4 ? -1 : -2, tableStride = n == 4 ? kSubpix4Stride : kSubpix6Stride;
    if (w < 1) cache.GetImageSize(w, h);
    const int width = rect.x1 - rect.x0, height = rect.y1 - rect.y0;
    const int stride = RoundUp4(std::max(width, 0));
    record = Prepare(record, int64_t(stride) * std::max(height, 0));
    if (!record) return nullptr;
    Describe(*record, rect, stride, 0, width, height);
    if (width <= 0 || height <= 0) return record;

    // First and last cell touched by the rectangle. The shift rounds down for negative coordinates
    // too, so column -1 belongs to cell -1.
    const int f = rect.x0 >> log2s, e = (rect.x1 - 1) >> log2s;
    const int g = rect.y0 >> log2s, hh = (rect.y1 - 1) >> log2s;
    // The source area is the cells plus their taps, cut to the frame. With s = 4, columns 5 .. 9
    // and six taps, the cells are 1 .. 2 and the pixels -1 .. 5, which becomes c0 = 0 and c1 = 6.
    const int c0 = std::max(f + o, 0), c1 = std::min(w, e + o + n);
    const int r0 = std::max(g + o, 0), r1 = std::min(h, hh + o + n);
    // Only cells whose own pixel lies in the frame are computed; the rest of the patch stays 0.
    const int k0 = std::max(f, 0), k1 = std::min(w, e + 1);
    const int m0 = std::max(g, 0), m1 = std::min(h, hh + 1);
    if (c1 <= c0 || r1 <= r0 || k1 <= k0 || m1 <= m0) return record;

    const ImgRect sourceRect{c0, r0, c1, r1};
    SamplePatch* source = cache.GetRGBA16Rows(frame, &sourceRect);
    if (!source) return record;
    const CellKernels& cells = CellKernelsForCpu();
    const auto sums = cells.cellWeightedSums;
    // The s x s phases of a cell, row by row, prepared once for every cell.
    const size_t phaseBytes = CellPhaseBytes(n * n);
    // The 32 spare bytes leave room to round the start up to a 32-byte boundary, as the aligned
    // loads and stores need.
    std::vector<uint8_t> preparedStore(size_t(s) * s * phaseBytes + 32);
    uint8_t* prepared =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(preparedStore.data()) + 31) & ~uintptr_t(31));
    for (int sy = 0; sy < s; ++sy) {
        const int16_t* row = table + size_t(sy * step) * kSubpixPhases * tableStride;
        uint8_t* into = prepared + size_t(sy) * s * phaseBytes;
        cells.prepareCellWeights(row, ptrdiff_t(step) * tableStride, s, n * n, into);
    }
    // 40 pixels: 36 taps of a 6 x 6 neighbourhood and four zeros for the eight-wide groups.
    alignas(32) uint16_t taps[40 * 4] = {};
    const size_t rowBytes = size_t(n) * 8;
    for (int m = m0; m < m1; ++m) {
        for (int k = k0; k < k1; ++k) {
            // When all taps lie in the source area, whole rows are copied; otherwise each tap is
            // clamped on its own.
            const bool inside = k + o >= c0 && k + o + n <= c1 && m + o >= r0 && m + o + n <= r1;
            for (int ty = 0; ty < n; ++ty) {
                // The source area is cut short only by the frame's border, so clamping to it
                // repeats the frame's edge pixels: in row 0 a tap at -1 reads row 0.
                const int sy = std::clamp(m + o + ty, r0, r1 - 1) - r0;
                const uint16_t* row = source->pixels + 4 * size_t(sy) * source->stride;
                if (inside) {
                    std::memcpy(taps + 4 * ty * n, row + 4 * (k + o - c0), rowBytes);
                    continue;
                }
                for (int tx = 0; tx < n; ++tx) {
                    const int sx = std::clamp(k + o + tx, c0, c1 - 1) - c0;
                    std::memcpy(taps + 4 * (ty * n + tx), row + 4 * sx, 8);
                }
            }
            // The part of this cell inside the rectangle: for columns 5 .. 9 and s = 4, cell 1
            // gives 5 .. 8, which are phases 1 .. 3 once s * k is subtracted.
            const int xa = std::max(rect.x0, s * k), xb = std::min(rect.x1, s * k + s);
            const int ya = std::max(rect.y0, s * m), yb = std::min(rect.y1, s * m + s);
            uint16_t* out = record->pixels + 4 * (size_t(ya - rect.y0) * stride + size_t(xa - rect.x0));
            sums(taps, n * n, prepared, s, xa - s * k, xb - s * k, ya - s * m, yb - s * m, out, stride);
        }
    }
    FreeSamplePatch(source);
    return record;
}

}  // namespace

// The factor argument is ignored; the method's name fixes the magnification, here 1 << 2.
RectRgba16* ShotCache::SampleLinear4(int frame, const ImgRect& rect, int, int width, int height, RectRgba16* record) {
    return SampleLinear(*this, frame, rect, 2, width, height, record);
}

RectRgba16* ShotCache::SampleLinear8(int frame, const ImgRect& rect, int, int width, int height, RectRgba16* record) {
    return SampleLinear(*this, frame, rect, 3, width, height, record);
}

RectRgba16* ShotCache::SampleLanczos2(int frame, const ImgRect& rect, int factor, int width, int height,
                                      RectRgba16* record) {
    return SampleKernel(*this, frame, rect, factor, width, height, record, SubpixLanczos2I16, 4);
}

RectRgba16* ShotCache::SampleMitchell(int frame, const ImgRect& rect, int factor, int width, int height,
                                      RectRgba16* record) {
    return SampleKernel(*this, frame, rect, factor, width, height, record, SubpixMitchellI16, 4);
}

RectRgba16* ShotCache::SampleLanczos3(int frame, const ImgRect& rect, int factor, int width, int height,
                                      RectRgba16* record) {
    return SampleKernel(*this, frame, rect, factor, width, height, record, SubpixLanczos3I16, 6);
}

// Returns the whole frame unmagnified, or null when s is out of range or the shot has no cache.
// The caller gives it back through FreeFramePatch.
SamplePatch* GetFramePatch(QuaScene& scene, int s, int f) {
    ShotCache* cache = s >= 0 && size_t(s) < scene.shotCaches.size() ? scene.shotCaches[size_t(s)].get() : nullptr;
    return cache ? cache->GetRGBA16Rows(f, nullptr) : nullptr;
}

void FreeFramePatch(SamplePatch* patch) { FreeSamplePatch(patch); }

RectRgba16* SampleSupvPatch(QuaScene& scene, int s, int f, const ImgRect& rect, int width, int height,
                            RectRgba16* record) {
    ShotCache* cache = s >= 0 && size_t(s) < scene.shotCaches.size() ? scene.shotCaches[size_t(s)].get() : nullptr;
    // The record is freed on this path too, so a caller must not use its old pointer after a null
    // result.
    if (!cache) {
        FreeSamplePatch(record);
        return nullptr;
    }
    const int size = scene.GetSupvFilterSize(s);
    const int factor = size == 8 ? 8 : 4;
    // Modes 1 to 3 always magnify, by 4 unless the size is 8. Any other mode interpolates linearly
    // for sizes 8 and 4 and does not magnify for the rest.
    switch (scene.GetSupvFilterMode(s)) {
    case 1: return cache->SampleLanczos2(f, rect, factor, width, height, record);
    case 2: return cache->SampleLanczos3(f, rect, factor, width, height, record);
    case 3: return cache->SampleMitchell(f, rect, factor, width, height, record);
    default: break;
    }
    if (size == 8) return cache->SampleLinear8(f, rect, 8, width, height, record);
    if (size == 4) return cache->SampleLinear4(f, rect, 4, width, height, record);
    // GetRGBA16Rows makes its own patch, so the given record can't be reused. Here rect counts
    // source pixels, not magnified ones.
    FreeSamplePatch(record);
    return cache->GetRGBA16Rows(f, &rect);
}
