/*
 * Sends each pixel through an optional curve per channel and then, when nodes exist, through a
 * lattice interpolated between eight corners. To fill a lattice, set the sides, call AllocGrid,
 * choose the order with BeginFill and call PutNode once a node. PutNode writes a 16-bit and a
 * float copy, read by Apply16 and ApplyFloat respectively. MakeShaper likewise prepares two forms
 * of a curve: the points for Eval and a 65536-entry table for Apply16.
 */
#include "image/colormap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// v x 65535 clamped to 0..65535 and rounded to nearest, ties to even; NaN gives 0.
uint16_t To16(double v) {
    // The negated comparison also catches NaN, whose conversion to an integer would be undefined.
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return uint16_t(std::nearbyint(v));
}

// The weights add up to 65536, so with 16-bit inputs the sum is at most 65535 x 65536 and fits 32
// bits. The result is truncated: a = 100, b = 200, f = 32768 gives 150.
inline uint32_t Lerp16(uint32_t a, uint32_t b, uint32_t f) { return (a * (65536 - f) + b * f) >> 16; }

}  // namespace

ColorMapShaper::~ColorMapShaper() {
    delete[] x;
    delete[] y;
    delete[] table;
}

double ColorMapShaper::Eval(double v) const {
    if (v <= x[0]) return y[0];
    if (v >= x[count - 1]) return y[count - 1];
    int lo = 0, hi = count - 1;
    // The end tests above establish x[lo] < v < x[hi] and the loop keeps it, so the final division
    // has a positive divisor. With points (0, 0), (0.5, 0.2), (1, 1), v = 0.75 ends between the
    // last two and gives 0.2 + 0.8 x 0.25 / 0.5 = 0.6.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (v < x[mid])
            hi = mid;
        else if (v > x[mid])
            lo = mid;
        else
            return y[mid];
    }
    return y[lo] + (y[hi] - y[lo]) * (v - x[lo]) / (x[hi] - x[lo]);
}

ColorMap::~ColorMap() {
    FreeGrid();
    delete shaperR;
    delete shaperG;
    delete shaperB;
}

int ColorMap::AddRef() { return refCount.fetch_add(1) + 1; }

int ColorMap::Release() {
    // The old count is kept in a local because no member may be touched after the delete.
    // Releasing a new map that was never referenced deletes it too and returns -1.
    const int before = refCount.fetch_sub(1);
    if (before <= 1) delete this;
    return before - 1;
}

void ColorMap::FreeGrid() {
    std::free(nodes16);
    std::free(nodesF);
    nodes16 = nullptr;
    nodesF = nullptr;
}

int ColorMap::AllocGrid() {
    FreeGrid();
    // A new lattice fills from its start: a cursor left by an earlier, larger one would
    // address nodes past the end of this one.
    cursorR = cursorG = cursorB = 0;
    // Checking the sides first bounds the product below to 256 x 256 x 256 = 16777216 nodes.
    for (int32_t s : {sizeR, sizeG, sizeB})
        if (s < 0 || s > kColorMapMaxSide) return 0;
    lastR = sizeR - 1;
    lastG = sizeG - 1;
    lastB = sizeB - 1;
    const size_t n = size_t(sizeR) * size_t(sizeG) * size_t(sizeB);
    if (n == 0) return 1;  // no lattice
    nodes16 = static_cast<uint16_t*>(std::calloc(n, 4 * sizeof(uint16_t)));
    nodesF = static_cast<float*>(std::calloc(n, 3 * sizeof(float)));
    // Both arrays exist or neither does, which lets HasLattice test nodes16 alone and still vouch
    // for nodesF.
    if (!nodes16 || !nodesF) {
        FreeGrid();
        return 0;
    }
    return 1;
}

void ColorMap::BeginFill(int order) {
    fillOrder = order;
    cursorR = cursorG = cursorB = 0;
}

void ColorMap::PutNode(float rgb[3]) {
    if (!HasLattice()) return;
    // The memory layout has blue adjacent, then green, then red, whatever the fill order; that
    // order affects just the cursor. With sides of 33, node (1, 2, 3) is at (33 + 2) x 33 + 3 =
    // 1158.
    const size_t i = (size_t(cursorR) * size_t(sizeG) + size_t(cursorG)) * size_t(sizeB) + size_t(cursorB);
    // Copied before the clamp, so the float lattice keeps values outside 0..1.
    std::memcpy(nodesF + 3 * i, rgb, 3 * sizeof(float));
    for (int c = 0; c < 3; ++c) {
        if (rgb[c] > 1.0f)
            rgb[c] = 1.0f;
        else if (rgb[c] < 0.0f)
            rgb[c] = 0.0f;
        nodes16[4 * i + c] = To16(double(rgb[c]) * 65535.0);
    }
    // The cursor counts like an odometer with green as the middle digit in both orders. For a 2 x
    // 2 x 2 lattice and order 0 it visits (0,0,0), (1,0,0), (0,1,0), (1,1,0), (0,0,1) and so on.
    int32_t* first = fillOrder == 0 ? &cursorR : &cursorB;
    int32_t* third = fillOrder == 0 ? &cursorB : &cursorR;
    const int32_t firstSize = fillOrder == 0 ? sizeR : sizeB;
    const int32_t thirdSize = fillOrder == 0 ? sizeB : sizeR;
    if (++*first == firstSize) {
        *first = 0;
        if (++cursorG == sizeG) {
            cursorG = 0;
            if (++*third == thirdSize) *third = 0;
        }
    }
}

void ColorMap::Apply16(const uint16_t* in, uint16_t* out, int count) const {
    const bool lattice = HasLattice();
    // Offsets of the eight corners from the first, in nodes; 0 along an axis of one point.
    const size_t stepR = sizeR > 1 ? size_t(sizeG) * size_t(sizeB) : 0, stepG = sizeG > 1 ? size_t(sizeB) : 0,
                 stepB = sizeB > 1 ? 1 : 0;
    size_t offset[8];
    // Bit 2 of k steps along red, bit 1 along green and bit 0 along blue; the factor 4 turns nodes
    // into array entries. In a 2 x 2 x 2 lattice corner 5 lies 4 x (4 + 1) = 20 entries on.
    for (int k = 0; k < 8; ++k) offset[k] = 4 * (((k & 4) ? stepR : 0) + ((k & 2) ? stepG : 0) + ((k & 1) ? stepB : 0));
    const int32_t last[3] = {lastR, lastG, lastB};
    for (int n = 0; n < count; ++n, in += 4, out += 4) {
        int32_t v[3] = {in[0], in[1], in[2]};
        if (shaperR) v[0] = shaperR->table[v[0]];
        if (shaperG) v[1] = shaperG->table[v[1]];
        if (shaperB) v[2] = shaperB->table[v[2]];
        if (!lattice) {
            out[0] = uint16_t(v[0]);
            out[1] = uint16_t(v[1]);
            out[2] = uint16_t(v[2]);
            continue;
        }
        int32_t index[3];
        uint32_t frac[3];
        for (int c = 0; c < 3; ++c) {
            int32_t p = v[c] * last[c];
            // Adding p >> 16 makes up for full scale being 65535 and not 65536. With last = 32, v
            // = 65535 gives p = 2097120 + 31, so index 31 and fraction 65535. The index thus stays
            // below last on an axis of several points, and the next corner exists.
            p = p + (p >> 16);
            index[c] = p >> 16;
            frac[c] = uint32_t(p & 0xFFFF);
        }
        const uint16_t* c0 =
            nodes16 + 4 * ((size_t(index[0]) * size_t(sizeG) + size_t(index[1])) * size_t(sizeB) + size_t(index[2]));
        uint16_t result[4];
        // The fourth value is interpolated as well; calloc zeroed it and PutNode leaves it alone,
        // which is where the zero alpha comes from.
        for (int c = 0; c < 4; ++c) {
            // Along red, then green, then blue.
            const uint32_t g00 = Lerp16(c0[offset[0] + c], c0[offset[4] + c], frac[0]);
            const uint32_t g01 = Lerp16(c0[offset[1] + c], c0[offset[5] + c], frac[0]);
            const uint32_t g10 = Lerp16(c0[offset[2] + c], c0[offset[6] + c], frac[0]);
            const uint32_t g11 = Lerp16(c0[offset[3] + c], c0[offset[7] + c], frac[0]);
            const uint32_t b0 = Lerp16(g00, g10, frac[1]);
            const uint32_t b1 = Lerp16(g01, g11, frac[1]);
            result[c] = uint16_t(Lerp16(b0, b1, frac[2]));
        }
        std::memcpy(out, result, sizeof result);
    }
}

int ColorMap::ApplyFloat(const float* in, float* out, int count) const {
    const bool lattice = HasLattice();
    const int32_t last[3] = {lastR, lastG, lastB};
    const int32_t stepFull[3] = {sizeR > 1 ? sizeG * sizeB : 0, sizeG > 1 ? sizeB : 0, sizeB > 1 ? 1 : 0};
    const ColorMapShaper* shaper[3] = {shaperR, shaperG, shaperB};
    for (int n = 0; n < count; ++n, in += 3, out += 3) {
        double v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = std::isnan(in[c]) ? 0.0 : double(in[c]);
            // The curve is evaluated from its points here, not from the 16-bit table, so inputs
            // are neither quantised nor limited to 0..1 before it.
            if (shaper[c]) v[c] = shaper[c]->Eval(v[c]);
        }
        if (!lattice) {
            for (int c = 0; c < 3; ++c) out[c] = float(v[c]);
            continue;
        }
        int32_t index[3], step[3];
        double frac[3];
        for (int c = 0; c < 3; ++c) {
            step[c] = stepFull[c];
            double x = v[c];
            if (!(x >= 0.0)) x = 0.0;  // also a NaN from a shaper
            // At the upper end the index is the last node, and a step would leave the lattice.
            // Clearing this pixel's step makes both corners along the axis the same node.
            if (x >= 1.0) {
                x = 1.0;
                step[c] = 0;
            }
            const double pos = x * last[c];
            index[c] = int32_t(pos);
            frac[c] = pos - index[c];
            if (index[c] >= last[c]) {  // a shaper output just below 1 may round up to the end
                index[c] = last[c] > 0 ? last[c] : 0;
                step[c] = 0;
                frac[c] = 0.0;
            }
        }
        const size_t i = (size_t(index[0]) * size_t(sizeG) + size_t(index[1])) * size_t(sizeB) + size_t(index[2]);
        const float* corner[8];
        for (int k = 0; k < 8; ++k)
            corner[k] = nodesF + 3 * (i + size_t((k & 4) ? step[0] : 0) + size_t((k & 2) ? step[1] : 0) +
                                      size_t((k & 1) ? step[2] : 0));
        for (int c = 0; c < 3; ++c) {
            auto lerp = [](double a, double b, double f) { return (1.0 - f) * a + f * b; };
            const double g00 = lerp(corner[0][c], corner[4][c], frac[0]);
            const double g01 = lerp(corner[1][c], corner[5][c], frac[0]);
            const double g10 = lerp(corner[2][c], corner[6][c], frac[0]);
            const double g11 = lerp(corner[3][c], corner[7][c], frac[0]);
            const double b0 = lerp(g00, g10, frac[1]);
            const double b1 = lerp(g01, g11, frac[1]);
            out[c] = float(lerp(b0, b1, frac[2]));
        }
    }
    return shaperR || shaperG || shaperB ? 1 : 0;
}

ColorMapShaper* ColorMap::MakeShaper(const DblVec& x, const DblVec& y) {
    const int n = x.Count();
    if (n != y.Count() || n < 2) return nullptr;
    if (n == 2) {
        if (x[0] == 0 && x[1] == 1 && y[0] == 0 && y[1] == 1) return nullptr;
    } else if (x[0] == 0 && x[n - 1] == 1 && y[0] == 0 && y[n - 1] == 1) {
        // The ends already match exactly; inner points may differ by about half a 16-bit step. A
        // null result lets the apply methods skip the channel.
        bool identity = true;
        for (int i = 0; i < n && identity; ++i) identity = std::fabs(x[i] - y[i]) <= 7.62939453125e-6;
        if (identity) return nullptr;
    }
    auto* s = new ColorMapShaper();
    s->count = n;
    s->x = new double[size_t(n)];
    s->y = new double[size_t(n)];
    std::copy(x.begin(), x.end(), s->x);
    std::copy(y.begin(), y.end(), s->y);
    s->table = new uint16_t[65536]();
    // Start values outside the table's range, so lo > hi afterwards means that no segment reached
    // 0..1.
    int lo = 100000, hi = -1;
    for (int i = 1; i < n; ++i) {
        double x0 = x[i - 1], y0 = y[i - 1], x1 = x[i], y1 = y[i];
        if (x1 < 0 || x0 > 1) continue;
        if (!std::isfinite(x0) || !std::isfinite(x1)) continue;
        // The segment is cut to 0..1 along its own line: from (-1, 0) to (1, 1) it becomes (0,
        // 0.5) to (1, 1).
        if (x0 < 0) {
            y0 = y0 + (y1 - y0) * (0 - x0) / (x1 - x0);
            x0 = 0;
        }
        if (x1 > 1) {
            y1 = y0 + (y1 - y0) * (1 - x0) / (x1 - x0);
            x1 = 1;
        }
        const int j0 = int(std::nearbyint(x0 * 65535.0)), j1 = int(std::nearbyint(x1 * 65535.0));
        lo = std::min(lo, j0);
        hi = std::max(hi, j1);
        if (j0 > j1) continue;
        // Close points can round to one entry, as 0.5 and 0.500001 both do to 32768; interpolating
        // would divide by zero.
        if (j0 == j1) {
            s->table[j0] = To16(y0 * 65535.0);
            continue;
        }
        for (int k = 0; k <= j1 - j0; ++k) s->table[j0 + k] = To16((y0 + k * (y1 - y0) / (j1 - j0)) * 65535.0);
    }
    if (lo > hi) {
        delete s;
        return nullptr;
    }
    // Entries outside the covered span repeat its ends, as Eval does. A curve from 0.25 to 0.5
    // fills 16384 to 32768 and the rest is held flat.
    for (int v = 0; v < lo; ++v) s->table[v] = s->table[lo];
    for (int v = hi + 1; v < 65536; ++v) s->table[v] = s->table[hi];
    return s;
}
