// Span texels located several at a time: each lane the scalar arithmetic of one texel, in both
// twins, texels behind the camera or at its centre left out.
#include "reproject/texlocate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Located {
    double px, py, pz, distance, u, w, sx, sy;
    bool ok;
};

// One texel the plain way.
Located Reference(const TexSpanTerms& k, int col, bool distances) {
    Located r{};
    const double rx = col - k.ax;
    const double s = (rx * k.cy - k.rowS) / k.det, t = (k.rowT - rx * k.by) / k.det;
    r.px = k.a[0] + s * k.e[0] + t * k.f[0];
    r.py = k.a[1] + s * k.e[1] + t * k.f[1];
    r.pz = k.a[2] + s * k.e[2] + t * k.f[2];
    const double square = r.px * r.px + r.py * r.py + r.pz * r.pz;
    r.distance = distances ? std::sqrt(square) : square;
    const double d = -r.pz;
    r.u = k.focal * r.px / d, r.w = k.focalY * r.py / (d + k.offset);
    r.ok = square > 0 && d > 0 && d + k.offset > 0 && std::isfinite(r.u) && std::isfinite(r.w);
    r.sx = (r.u + 1) * 0.5 * k.width - 0.5, r.sy = (r.w + 1) * 0.5 * k.height - 0.5;
    return r;
}

TEST(TexLocate, LanesAreTheTexelsOneByOne) {
    const TexSpanTerms cases[] = {
        // A plane facing the camera.
        {3.25,
         17.5,
         -41.0,
         12.0,
         -0.75,
         290.0,
         {-1.1, 0.7, -5.0},
         {0.02, 0.001, 0.0},
         {0.0, -0.015, 0.0},
         1.7,
         -2.3,
         0.0,
         64,
         48},
        // Tilted through the camera plane, with a vertical offset: some texels fall behind.
        {-2.0,
         9.0,
         3.0,
         -7.5,
         1.25,
         -33.0,
         {0.4, -0.2, -0.3},
         {0.01, 0.02, 0.05},
         {-0.03, 0.0, 0.04},
         1.2,
         -1.6,
         0.1,
         1920,
         1080},
        // Along a line through the camera's plane: texels first behind, then in front.
        {0.0, 1.0, 0.0, 0.0, 0.0, 1.0, {-0.5, 0.0, 0.5}, {0.1, 0.0, -0.1}, {0.0, 0.0, 0.0}, 1.0, -1.0, 0.0, 8, 8},
    };
    std::vector<const TexLocateKernels*> tables{&BaselineTexLocateKernels()};
    if (&TexLocateKernelsForCpu() == &Avx2TexLocateKernels()) tables.push_back(&Avx2TexLocateKernels());
    for (const TexSpanTerms& k : cases)
        for (int n : {1, 5, 64})
            for (bool distances : {false, true})
                for (const TexLocateKernels* t : tables) {
                    constexpr int kCap = 64;
                    double v[8][kCap];
                    bool ok[kCap];
                    const TexSpanPoints out{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], ok};
                    t->locateSpanTexels(k, -3, n, distances, out);
                    int in = 0;
                    for (int i = 0; i < n; ++i) {
                        const Located r = Reference(k, -3 + i, distances);
                        ASSERT_EQ(ok[i], r.ok) << i;
                        in += ok[i];
                        if (!r.ok) continue;
                        const double want[8] = {r.px, r.py, r.pz, r.distance, r.u, r.w, r.sx, r.sy};
                        for (int c = 0; c < 8; ++c) ASSERT_EQ(std::memcmp(&v[c][i], &want[c], 8), 0) << c << " " << i;
                    }
                    if (n == 64) {
                        EXPECT_GT(in, 0);
                    }
                }
}

}  // namespace
