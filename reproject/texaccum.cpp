#include "reproject/texaccum.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "reproject/foreachtask.h"

namespace {

// Rows of cells cleared or scanned per task item.
constexpr int kRowsPerItem = 8;

// The cells of the last accumulator freed, reused by the next of the same size.
std::mutex spareLock;
std::unique_ptr<MTGAccum::Cell[]> spareCells;
int64_t spareCount = 0;

std::unique_ptr<MTGAccum::Cell[]> TakeCells(int64_t n) {
    {
        std::lock_guard<std::mutex> hold(spareLock);
        if (spareCells && spareCount == n) {
            spareCount = 0;
            return std::move(spareCells);
        }
    }
    return std::unique_ptr<MTGAccum::Cell[]>(new (std::nothrow) MTGAccum::Cell[size_t(n)]);
}

}  // namespace

MTGAccum::MTGAccum(int mesh, int width, int height, int alphaFlag, int blendMode, ParallelServer* server)
    : mesh_(mesh), alphaFlag_(alphaFlag), blendMode_(blendMode) {
    // Span columns are 16-bit and texel counts int: larger textures are not made.
    if (width < 1 || height < 1 || width > kMaxTexSide || height > kMaxTexSide) return;
    const int64_t n = int64_t(width) * height;
    if (n > INT32_MAX) return;
    cells_ = TakeCells(n);
    if (!cells_) return;
    width_ = width, height_ = height, texels_ = n;
    Cell* cells = cells_.get();
    const size_t w = size_t(width);
    ParallelForEach(server, (height + kRowsPerItem - 1) / kRowsPerItem, 0, [&](int item, int) {
        const size_t y0 = size_t(item) * kRowsPerItem, y1 = std::min(y0 + kRowsPerItem, size_t(height));
        std::fill(cells + y0 * w, cells + y1 * w, Cell{});
    });
}

MTGAccum::~MTGAccum() {
    if (!cells_) return;
    std::lock_guard<std::mutex> hold(spareLock);
    spareCells = std::move(cells_);
    spareCount = texels_;
}

void MTGAccum::Add(int x, int y, const float rgb[3], float alpha, float weight) {
    if (!cells_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Cell& c = cells_[size_t(x) + size_t(y) * size_t(width_)];
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float a = alpha * (1.0f / 255.0f);
    const float w = weight;
    switch (TexBlendMode(blendMode_)) {
    case TexBlendMode::BestSample:
        if (alphaFlag_) {
            const float s = a * w;
            if (s > c.w) c.r = r, c.g = g, c.b = b, c.a = a, c.w = s;
        } else if (w > c.w) {
            c.r = r, c.g = g, c.b = b, c.w = w;
        }
        break;
    case TexBlendMode::AverageWithVariability: {
        const float wr = w * r, wg = w * g, wb = w * b;
        c.r += wr, c.rr += wr * r;
        c.g += wg, c.gg += wg * g;
        c.b += wb, c.bb += wb * b;
        c.w += w;
        break;
    }
    default:
        if (alphaFlag_) {
            const float t = w * a;
            c.r += t * r, c.g += t * g, c.b += t * b, c.a += t, c.w += w;
        } else {
            c.r += w * r, c.g += w * g, c.b += w * b, c.w += w;
        }
        break;
    }
}

void MTGAccum::Resolve(int x, int y, float rgba[4]) const {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (!cells_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const Cell& c = At(x, y);
    if (c.w == 0) return;
    double out[4];
    switch (TexBlendMode(blendMode_)) {
    case TexBlendMode::BestSample:
        if (alphaFlag_) {
            if (c.a == 0) return;
            out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
        } else {
            out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = 1;
        }
        break;
    case TexBlendMode::AverageWithVariability: {
        // Rounding can take the summed variance just below zero; it means none.
        const double var =
            ((c.w * c.rr - c.r * c.r) + (c.w * c.gg - c.g * c.g) + (c.w * c.bb - c.b * c.b)) / (c.w * c.w);
        out[0] = c.r / c.w, out[1] = c.g / c.w, out[2] = c.b / c.w, out[3] = std::sqrt(std::max(var, 0.0));
        break;
    }
    default:
        if (alphaFlag_) {
            if (c.a == 0) return;
            out[0] = c.r / c.a, out[1] = c.g / c.a, out[2] = c.b / c.a, out[3] = 1;
        } else {
            out[0] = c.r / c.w, out[1] = c.g / c.w, out[2] = c.b / c.w, out[3] = 1;
        }
        break;
    }
    for (int i = 0; i < 4; ++i) rgba[i] = float(out[i]);
}

void MTGAccum::AddCell(Cell& to, const Cell& from) {
    to.r += from.r, to.g += from.g, to.b += from.b, to.a += from.a;
    to.rr += from.rr, to.gg += from.gg, to.bb += from.bb, to.w += from.w;
}

void MTGAccum::FillHoles(ParallelServer* server) {
    if (!cells_) return;
    const int W = width_, H = height_;
    auto cell = [&](int x, int y) -> const Cell& { return cells_[size_t(x) + size_t(y) * size_t(W)]; };
    // Every band is scanned before any cell is written: fills read only the cells as they were.
    const int bands = (H + kRowsPerItem - 1) / kRowsPerItem;
    std::vector<std::vector<std::pair<int64_t, Cell>>> found(static_cast<size_t>(bands));
    ParallelForEach(server, bands, 0, [&](int band, int) {
        std::vector<std::pair<int64_t, Cell>>& filled = found[size_t(band)];
        for (int y = band * kRowsPerItem; y < std::min(H, (band + 1) * kRowsPerItem); ++y) {
            for (int x = 0; x < W; ++x) {
                if (cell(x, y).w != 0) continue;
                Cell sum{};
                auto take = [&](int cx, int cy) {
                    if (cell(cx, cy).w == 0) return false;
                    AddCell(sum, cell(cx, cy));
                    return true;
                };
                if (x > 0) take(x - 1, y);
                if (x < W - 1) take(x + 1, y);
                // Diagonals count only beside a filled neighbour above or below.
                if (y > 0 && take(x, y - 1)) {
                    if (x > 0) take(x - 1, y - 1);
                    if (x < W - 1) take(x + 1, y - 1);
                }
                if (y < H - 1 && take(x, y + 1)) {
                    if (x > 0) take(x - 1, y + 1);
                    if (x < W - 1) take(x + 1, y + 1);
                }
                if (sum.w != 0) filled.emplace_back(int64_t(x) + int64_t(y) * W, sum);
            }
        }
    });
    for (const auto& filled : found)
        for (const auto& [index, sum] : filled) cells_[size_t(index)] = sum;
}

double TexAlphaRamp(double q, double start, double exponent, double end) {
    const double d = q - start;
    if (d <= 0) return 1.0;
    if (d >= end - start) return 0.0;
    return 1.0 - std::pow(d / (end - start), exponent);
}
