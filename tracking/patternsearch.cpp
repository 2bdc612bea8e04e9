/*
 * Places a window at each whole-pixel offset the loops examine, scores it into a row-by-row grid
 * where lower is better, and lets BestOffset turn that grid into an offset and a result code. The
 * two absolute-difference searches compare with a separate pattern, the spot search with a cosine
 * weight window, and the symmetric search with the window's own mirrored rows. A bad size or null
 * pixels return 0 before offset and fom are written, so callers must check the result first. The
 * channel reductions prepare images for these searches and take ownership of the record they are
 * given.
 */
#include "tracking/patternsearch.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/pixelkernels.h"
#include "shot/views/samplepatch.h"
#include "tracking/patterncache.h"

namespace {

// Picks the first strict minimum of a score grid of nx by ny offsets (row by row) and fits it.
int BestOffset(const std::vector<int64_t>& scores, int nx, int ny, Vec2& offset, int64_t& best) {
    // The strict comparison keeps the earliest of equal scores, so ties go to the upper row and
    // then to the left column.
    int bestIndex = 0;
    for (int i = 1; i < nx * ny; ++i)
        if (scores[size_t(i)] < scores[size_t(bestIndex)]) bestIndex = i;
    best = scores[size_t(bestIndex)];
    // With nx = 5, index 7 is column 2 of row 1.
    const int col = bestIndex % nx, row = bestIndex / nx;
    // A minimum on the border lacks a neighbour on one side, so no parabola can be fitted and the
    // whole-pixel offset is returned with code 2. A grid less than three wide or high always ends
    // here.
    if (col == 0 || col == nx - 1 || row == 0 || row == ny - 1) {
        offset.Set(col, row);
        return 2;
    }
    auto at = [&](int c, int r) { return double(scores[size_t(r) * size_t(nx) + size_t(c)]); };
    // Each axis is fitted on its own. The centre is the grid's minimum, so each correction stays
    // within half a pixel.
    offset.Set(col + ParabolaVertex(at(col - 1, row), at(col, row), at(col + 1, row)),
               row + ParabolaVertex(at(col, row - 1), at(col, row), at(col, row + 1)));
    return 1;
}

const uint16_t* Pixel16(const RectRgba16& image, int x, int y) {
    // The stride and first count pixels of four 16-bit values, hence the factor 4 outside the
    // bracket. Widening to 64 bits comes before the multiplication so that large images do not
    // overflow.
    return image.pixels + (int64_t(image.first) + int64_t(y) * image.stride + x) * 4;
}

// Maps RGB, Alpha and out-of-range values to 0, which the reductions treat as nothing to do; 1 to
// 4 pass through.
int ChannelOrNone(int channel) {
    return channel >= int(TrackChannel::Red) && channel <= int(TrackChannel::Luma) ? channel : 0;
}

}  // namespace

double ParabolaVertex(double a, double b, double c) {
    const double d = a - 2.0 * b + c;
    // For a = 4, b = 1, c = 2 this gives d = 4 and a vertex at 2 / 8 = 0.25, towards the lower
    // neighbour c. The zero test avoids dividing when the three points lie on a line.
    return d == 0.0 ? 0.0 : (a - c) / (2.0 * d);
}

int SadSearchRgb24(const RectBgr8& search, const RectBgr8& pattern, Vec2& offset, double& fom) {
    const int w = pattern.width, h = pattern.height;
    // The last position where the pattern would still fit is not examined.
    const int nx = search.width - w, ny = search.height - h;
    if (w < 1 || h < 1 || nx < 1 || ny < 1 || !search.pixels || !pattern.pixels) return 0;
    // Strides are in pixels, so three bytes each give the byte step from row to row.
    const int64_t searchRow = int64_t(search.stride) * 3, patternRow = int64_t(pattern.stride) * 3;
    std::vector<int64_t> scores(size_t(nx) * size_t(ny));
    for (int oy = 0; oy < ny; ++oy)
        for (int ox = 0; ox < nx; ++ox) {
            int64_t sum = 0;
            for (int y = 0; y < h; ++y)
                sum +=
                    Rgb8RowAbsDiff(search.pixels + (oy + y) * searchRow + ox * 3, pattern.pixels + y * patternRow, w);
            scores[size_t(oy) * size_t(nx) + size_t(ox)] = sum;
        }
    int64_t best = 0;
    const int result = BestOffset(scores, nx, ny, offset, best);
    // 765 is 3 * 255, the largest difference one pixel can have. An 8 by 8 pattern with a sum of
    // 4896 gives 4896 / 48960 = 0.1.
    fom = double(best) / (double(w) * h * 765.0);
    return result;
}

int SadSearchRgb16(const RectRgba16& search, const RectRgba16& pattern, Vec2& offset, double& fom) {
    const int w = pattern.width, h = pattern.height;
    const int nx = search.width - w, ny = search.height - h;
    if (w < 1 || h < 1 || nx < 1 || ny < 1 || !search.pixels || !pattern.pixels) return 0;
    std::vector<int64_t> scores(size_t(nx) * size_t(ny));
    for (int oy = 0; oy < ny; ++oy)
        for (int ox = 0; ox < nx; ++ox) {
            int64_t sum = 0;
            for (int y = 0; y < h; ++y) sum += Rgba16RowAbsDiff(Pixel16(search, ox, oy + y), Pixel16(pattern, 0, y), w);
            scores[size_t(oy) * size_t(nx) + size_t(ox)] = sum;
        }
    int64_t best = 0;
    const int result = BestOffset(scores, nx, ny, offset, best);
    // 196605 is 3 * 65535, the 16-bit counterpart of the 8-bit full scale, so both searches report
    // on the same 0 to 1 range.
    fom = double(best) / (double(w) * h * 196605.0);
    return result;
}

int SpotWindowSearch(const RectRgba16& search, const ImgRect& window, Vec2& offset, double& fom, int polarity,
                     TrackerPatternCacheRec* cache) {
    const int w = window.x1 - window.x0, h = window.y1 - window.y0;
    const int nx = search.width - w, ny = search.height - h;
    if (w < 1 || h < 1 || nx < 1 || ny < 1 || !search.pixels) return 0;
    // Weight rows padded to whole groups of eight with zeros, as the dot product reads them.
    const int stride = (w + 7) / 8 * 8;
    // Without a cache the weights belong to this local record, whose destructor releases them on
    // return.
    TrackerPatternCacheRec local;
    TrackerPatternCacheRec& rec = cache ? *cache : local;
    // The weights depend only on the window size, so a cached record is reused across frames until
    // width or height changes.
    if (!rec.spotWeights || rec.spotWidth != w || rec.spotHeight != h) {
        std::free(rec.spotWeights);
        rec.spotWeights = static_cast<uint16_t*>(std::calloc(size_t(stride) * size_t(h), 2));
        if (!rec.spotWeights) {
            // Resetting the sizes along with the null pointer leaves the record empty, so the next
            // call tries the allocation again.
            rec.spotWidth = rec.spotHeight = rec.spotStride = -1;
            return 0;
        }
        double sum = 0.0;
        for (int i = 1; i <= h; ++i)
            for (int j = 1; j <= w; ++j) {
                // Maps the 1-based row and column into the open range -1 to 1, centred on the
                // window: w = 3 gives v = -0.5, 0 and 0.5. Weights fall from 65535 at the centre
                // to 0 at radius 1, and corners beyond it stay 0.
                const double u = 2.0 * i / (h + 1) - 1, v = 2.0 * j / (w + 1) - 1;
                const double r = std::sqrt(u * u + v * v);
                const uint16_t weight = r <= 1.0 ? uint16_t(std::nearbyint(std::cos(r * M_PI / 2) * 65535)) : 0;
                rec.spotWeights[size_t(i - 1) * size_t(stride) + size_t(j - 1)] = weight;
                sum += weight;
            }
        rec.spotWidth = w;
        rec.spotHeight = h;
        rec.spotStride = stride;
        // The score keeps the high 16 bits of each product, which divides by 65536. This is
        // therefore about the score of a fully white window.
        rec.spotNormaliser = sum * (65535.0 / 65536.0);
    }
    // Grey rows with room for the last group of eight past any window.
    const int greyStride = search.width + 8;
    std::vector<uint16_t> grey(size_t(greyStride) * size_t(search.height), 0);
    for (int y = 0; y < search.height; ++y)
        Rgba16RowToGrey(Pixel16(search, 0, y), grey.data() + size_t(y) * size_t(greyStride), search.width);
    std::vector<int64_t> scores(size_t(nx) * size_t(ny));
    for (int oy = 0; oy < ny; ++oy)
        for (int ox = 0; ox < nx; ++ox) {
            int64_t sum = 0;
            for (int y = 0; y < h; ++y)
                sum += int64_t(U16MulHiSum(grey.data() + size_t(oy + y) * size_t(greyStride) + size_t(ox),
                                           rec.spotWeights + size_t(y) * size_t(stride), w));
            // BestOffset looks for a minimum, so negating the sum makes the brightest window win
            // for negative polarity.
            scores[size_t(oy) * size_t(nx) + size_t(ox)] = polarity < 0 ? -sum : sum;
        }
    int64_t best = 0;
    const int result = BestOffset(scores, nx, ny, offset, best);
    // The sign is dropped again, so fom is the window's weighted brightness relative to white, not
    // a matching error.
    fom = rec.spotNormaliser > 0 ? double(best < 0 ? -best : best) / rec.spotNormaliser : 0.0;
    return result;
}

int SymmetricSpotSearch(const RectRgba16& search, const ImgRect& window, Vec2& offset, double& fom) {
    const int w = window.x1 - window.x0, h = window.y1 - window.y0;
    const int nx = search.width - w, ny = search.height - h;
    if (w < 1 || h < 1 || nx < 1 || ny < 1 || !search.pixels) return 0;
    std::vector<int64_t> scores(size_t(nx) * size_t(ny));
    for (int oy = 0; oy < ny; ++oy)
        for (int ox = 0; ox < nx; ++ox) {
            int64_t sum = 0;
            // Rows pair from the outside in: h = 5 compares 0 with 4, 1 with 3, and the middle row
            // 2 with its own mirror image.
            for (int r = 0; r < (h + 1) / 2; ++r)
                sum += Rgba16RowAbsDiffMirrored(Pixel16(search, ox, oy + r), Pixel16(search, ox, oy + h - 1 - r), w);
            scores[size_t(oy) * size_t(nx) + size_t(ox)] = sum;
        }
    int64_t best = 0;
    const int result = BestOffset(scores, nx, ny, offset, best);
    fom = double(best) / (double(w) * h * 196605.0);
    return result;
}

// Takes ownership of the image: the caller must go on with the returned pointer, which is the same
// record, a new one, or null after a failure that freed both.
RectBgr8* ExtractChannelRgb24(RectBgr8* image, int channel) {
    channel = ChannelOrNone(channel);
    if (!image || channel == 0) return image;
    auto* out = new RectBgr8(image->rect);
    if (!out->pixels || !image->pixels || out->width != image->width || out->height != image->height) {
        FreeRectBgr8(out);
        FreeRectBgr8(image);
        return nullptr;
    }
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* src = image->pixels + int64_t(y) * image->stride * 3;
        uint8_t* dst = out->pixels + int64_t(y) * out->stride * 3;
        for (int x = 0; x < image->width; ++x, src += 3, dst += 3) {
            const int b = src[0], g = src[1], r = src[2];
            // The 8-bit pixels are stored blue first. Luma weights green twice: r = 100, g = 200,
            // b = 50 gives 550 >> 2 = 137.
            const int v = channel == 1 ? r : channel == 2 ? g : channel == 3 ? b : (r + 2 * g + b) >> 2;
            dst[0] = dst[1] = dst[2] = uint8_t(v);
        }
        // After the row loop dst stands just past the last pixel, so this clears the padding up to
        // the stride.
        std::memset(dst, 0, size_t(out->stride - out->width) * 3);
    }
    FreeRectBgr8(image);
    return out;
}

// Has the same ownership rule as the 8-bit reduction, but the channels are stored red first and
// the fourth value of each pixel is written as 0.
RectRgba16* ExtractChannelRgb16(RectRgba16* image, int channel) {
    channel = ChannelOrNone(channel);
    if (!image || channel == 0) return image;
    auto* out = new RectRgba16(image->a, image->b, image->rect);
    if (!out->pixels || !image->pixels || out->width != image->width || out->height != image->height) {
        FreeSamplePatch(out);
        FreeSamplePatch(image);
        return nullptr;
    }
    for (int y = 0; y < image->height; ++y) {
        const uint16_t* src = Pixel16(*image, 0, y);
        uint16_t* dst = out->pixels + int64_t(y) * out->stride * 4;
        for (int x = 0; x < image->width; ++x, src += 4, dst += 4) {
            const int r = src[0], g = src[1], b = src[2];
            const int v = channel == 1 ? r : channel == 2 ? g : channel == 3 ? b : (r + 2 * g + b) >> 2;
            dst[0] = dst[1] = dst[2] = uint16_t(v);
            dst[3] = 0;
        }
        std::memset(dst, 0, size_t(out->stride - out->width) * 8);
    }
    FreeSamplePatch(image);
    return out;
}

// The pixels go back through free and the record through delete, so the buffer must come from the
// malloc family and the record from new.
void FreeRectBgr8(RectBgr8* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}
