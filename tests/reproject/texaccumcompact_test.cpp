#include "reproject/texaccum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Blocks written once whole are held in a smaller form and expanded when written again: every
// reader must see exactly the sums of plain double cells, in every mode, through later
// writes, frames and hole filling.
namespace {

constexpr int W = 150, H = 5;  // two whole blocks and a short one of 22 columns

// Plain double cells blended one sample at a time.
struct Reference {
    struct Cell {
        double r = 0, g = 0, b = 0, a = 0, rr = 0, gg = 0, bb = 0, w = 0;
    };
    int mode, alphaFlag;
    std::vector<Cell> cells = std::vector<Cell>(size_t(W) * H);

    Cell& At(int x, int y) { return cells[size_t(x) + size_t(y) * W]; }

    void Add(int x, int y, const float* rgb, float alpha, float w) {
        Cell& c = At(x, y);
        const float r = rgb[0], g = rgb[1], b = rgb[2], a = alpha * (1.0f / 255.0f);
        if (mode == 2) {
            const float s = alphaFlag ? a * w : w;
            if (s > c.w) c.r = r, c.g = g, c.b = b, c.a = alphaFlag ? a : 0, c.w = s;
        } else if (mode == 1) {
            const float wr = w * r, wg = w * g, wb = w * b;
            c.r += wr, c.rr += wr * r, c.g += wg, c.gg += wg * g, c.b += wb, c.bb += wb * b, c.w += w;
        } else if (alphaFlag) {
            const float t = w * a;
            c.r += t * r, c.g += t * g, c.b += t * b, c.a += t, c.w += w;
        } else {
            c.r += w * r, c.g += w * g, c.b += w * b, c.w += w;
        }
    }

    void Resolve(const Cell& c, float* out) const {
        double v[4] = {0, 0, 0, 0};
        if (c.w == 0) {
        } else if (mode == 2) {
            if (!alphaFlag || c.a != 0) v[0] = c.r, v[1] = c.g, v[2] = c.b, v[3] = alphaFlag ? c.a : 1;
        } else if (mode == 1) {
            const double var =
                ((c.w * c.rr - c.r * c.r) + (c.w * c.gg - c.g * c.g) + (c.w * c.bb - c.b * c.b)) / (c.w * c.w);
            v[0] = c.r / c.w, v[1] = c.g / c.w, v[2] = c.b / c.w, v[3] = std::sqrt(std::max(var, 0.0));
        } else {
            const double d = alphaFlag ? c.a : c.w;
            if (d != 0) v[0] = c.r / d, v[1] = c.g / d, v[2] = c.b / d, v[3] = 1;
        }
        for (int k = 0; k < 4; ++k) out[k] = float(v[k]);
    }

    void FillHoles() {
        std::vector<std::pair<size_t, Cell>> fills;
        auto filled = [&](int x, int y) { return At(x, y).w != 0; };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (filled(x, y)) continue;
                Cell s;
                // A best sample counts by its weight: the hole takes the weighted mean.
                const bool best = mode == 2;
                auto take = [&](int cx, int cy) {
                    const Cell& c = At(cx, cy);
                    const double k = best ? c.w : 1.0;
                    s.r += c.r * k, s.g += c.g * k, s.b += c.b * k, s.a += c.a * k;
                    s.rr += c.rr, s.gg += c.gg, s.bb += c.bb, s.w += c.w;
                };
                if (x > 0 && filled(x - 1, y)) take(x - 1, y);
                if (x < W - 1 && filled(x + 1, y)) take(x + 1, y);
                for (int cy : {y - 1, y + 1}) {
                    if (cy < 0 || cy >= H || !filled(x, cy)) continue;
                    take(x, cy);
                    if (x > 0 && filled(x - 1, cy)) take(x - 1, cy);
                    if (x < W - 1 && filled(x + 1, cy)) take(x + 1, cy);
                }
                if (best && s.w != 0) s.r /= s.w, s.g /= s.w, s.b /= s.w, s.a /= s.w;
                if (s.w != 0) fills.emplace_back(size_t(x) + size_t(y) * W, s);
            }
        for (const auto& [i, c] : fills) cells[i] = c;
    }
};

// A run of one frame: columns x0 .. x0 + n - 1 of row y.
struct Run {
    int x0, y, n;
    float weight;
};

// Frame 1 writes whole blocks (the short last one too), whole blocks then parts of them,
// parts of blocks never written, a whole block at weight 0 and one with no sample, each then
// given a part, blocks split between runs as facets split them, and a run over such runs;
// frame 2 writes over all of these.
const std::vector<Run> kFrames[] = {
    {{0, 0, 64, 0.5f},
     {64, 0, 64, 1.25f},
     {128, 0, 22, 0.75f},
     {0, 1, 64, 0.5f},
     {10, 1, 20, 2.0f},
     {70, 1, 5, 0.25f},
     {128, 1, 22, 1.5f},
     {64, 2, 64, 0.0f},
     {80, 2, 10, 1.0f},
     {128, 2, 22, 3.0f},
     {0, 3, 64, 0.625f},
     {64, 3, 64, 1.0f},
     {70, 3, 10, 1.0f},
     {0, 4, 30, 0.5f},
     {30, 4, 34, 1.5f},
     {64, 4, 40, 1.0f},
     {104, 4, 24, 0.25f},
     {90, 4, 20, 2.0f},
     {128, 4, 10, 0.75f}},
    {{0, 0, 64, 2.5f},
     {128, 0, 22, 0.375f},
     {64, 1, 64, 1.0f},
     {0, 3, 64, 0.5f},
     {64, 3, 8, 1.0f},
     {10, 4, 5, 1.0f},
     {140, 4, 10, 2.0f}},
};

// The samples of a run: ordinary values with -0, NaN and infinities among them, some texels
// left out (all of them in row 3's second block) and a fourth lane the accumulator ignores.
void Samples(const Run& r, int frame, std::vector<float>& rgb, std::vector<float>& alpha, bool* ok) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < r.n; ++i) {
        const int x = r.x0 + i, k = x * 7 + r.y * 3 + frame * 5;
        float* p = &rgb[4 * size_t(i)];
        p[0] = 0.01f * float(k % 97), p[1] = 1.0f - 0.003f * float(k % 89), p[2] = 0.5f + 0.25f * float(k % 3);
        p[3] = 1e30f;
        if (k % 13 == 3) p[0] = -0.0f;
        if (k % 17 == 5) p[1] = nan;
        if (k % 19 == 7) p[2] = inf;
        if (k % 23 == 11) p[0] = -inf;
        alpha[size_t(i)] = float(k % 5 == 0 ? 0 : (k * 37) % 256);
        ok[i] = k % 6 != 1 && !(r.y == 3 && r.x0 == 64);
    }
}

void Apply(MTGAccum& acc, Reference& ref, int frames) {
    std::vector<float> rgb(4 * 64), alpha(64);
    bool ok[64];
    for (int f = 0; f < frames; ++f)
        for (const Run& r : kFrames[f]) {
            Samples(r, f, rgb, alpha, ok);
            acc.AddRun(r.x0, r.y, r.n, ok, reinterpret_cast<const float(*)[4]>(rgb.data()), alpha.data(), r.weight);
            for (int i = 0; i < r.n; ++i)
                if (ok[i]) ref.Add(r.x0 + i, r.y, &rgb[4 * size_t(i)], alpha[size_t(i)], r.weight);
        }
    MTGAccum::OrderStreamedCells();
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Cells, texels and rows equal the reference's bit for bit.
void ExpectSame(const MTGAccum& acc, Reference& ref, const char* what) {
    const int mode = ref.mode, alphaFlag = ref.alphaFlag;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const MTGAccum::Cell c = acc.At(x, y);
            const Reference::Cell& e = ref.At(x, y);
            const double got[8] = {c.r, c.g, c.b, c.a, c.rr, c.gg, c.bb, c.w};
            const double want[8] = {e.r, e.g, e.b, e.a, e.rr, e.gg, e.bb, e.w};
            for (int k = 0; k < 8; ++k)
                ASSERT_TRUE(Same(got[k], want[k]))
                    << what << " mode " << mode << alphaFlag << " cell " << x << " " << y << " field " << k;
        }
    std::vector<float> row(4 * size_t(W)), want(4 * size_t(W));
    for (int y = 0; y < H; ++y) {
        std::fill(row.begin(), row.end(), 9.0f);
        acc.ResolveRow(y, row.data());
        for (int x = 0; x < W; ++x) {
            float one[4];
            acc.Resolve(x, y, one);
            ref.Resolve(ref.At(x, y), &want[4 * size_t(x)]);
            for (int k = 0; k < 4; ++k) {
                ASSERT_TRUE(Same(row[4 * size_t(x) + size_t(k)], want[4 * size_t(x) + size_t(k)]))
                    << what << " mode " << mode << alphaFlag << " row " << x << " " << y << " " << k;
                ASSERT_TRUE(Same(one[k], want[4 * size_t(x) + size_t(k)]))
                    << what << " mode " << mode << alphaFlag << " texel " << x << " " << y << " " << k;
            }
        }
    }
    Reference filled = ref;
    filled.FillHoles();
    for (int y = 0; y < H; ++y) {
        std::fill(row.begin(), row.end(), 9.0f);
        acc.ResolveFilledRow(y, row.data());
        for (int x = 0; x < W; ++x) {
            filled.Resolve(filled.At(x, y), &want[4 * size_t(x)]);
            for (int k = 0; k < 4; ++k)
                ASSERT_TRUE(Same(row[4 * size_t(x) + size_t(k)], want[4 * size_t(x) + size_t(k)]))
                    << what << " mode " << mode << alphaFlag << " filled row " << x << " " << y << " " << k;
        }
    }
}

const int kModes[] = {0, 1, 2, 7};

TEST(TexAccumCompact, FramesReadAsPlainSums) {
    for (int mode : kModes)
        for (int alphaFlag : {0, 1})
            for (int frames : {1, 2}) {
                // Each accumulator takes the cells its predecessor left.
                MTGAccum acc(0, W, H, alphaFlag, mode);
                ASSERT_TRUE(acc.Valid());
                Reference ref{mode, alphaFlag};
                Apply(acc, ref, frames);
                ExpectSame(acc, ref, frames == 1 ? "one frame" : "two frames");
            }
}

TEST(TexAccumCompact, HolesFillAcrossCompactAndFullBlocks) {
    for (int mode : kModes)
        for (int alphaFlag : {0, 1})
            for (int frames : {1, 2}) {
                MTGAccum acc(0, W, H, alphaFlag, mode);
                Reference ref{mode, alphaFlag};
                Apply(acc, ref, frames);
                acc.FillHoles();
                ref.FillHoles();
                ExpectSame(acc, ref, frames == 1 ? "filled after one frame" : "filled after two frames");
                // A frame after the fill adds to the filled cells.
                Apply(acc, ref, 1);
                ExpectSame(acc, ref, "a frame after the fill");
            }
}

}  // namespace
