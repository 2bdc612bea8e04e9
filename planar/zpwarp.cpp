/*
 * Renders the part of a frame under a quad into a rectangular pattern. The ZPWarperTask
 * constructor computes the terms that depend only on the column; WarpRow combines them with the
 * row's v, turns the results into frame pixel positions in batches of up to 64 and hands them to
 * the sampler. ZPWarp may spread the rows over the workers, while ZPWarpSerial keeps them on the
 * calling thread. WarpRow changes no member, so threads can share one task as long as they write
 * to different rows.
 */
#include "planar/zpwarp.h"

#include <algorithm>

#include "image/fvec64.h"
#include "planar/zwarpkernels.h"
#include "platform/cpufeatures.h"

ZPWarperTask::ZPWarperTask(ZImage* d, const ZSampler& s, const PlanarQuad& q, bool p, int c, int r, int a, int b)
    : dst(d), sampler(&s), perspective(p), columns(c), rows(r), x0(a), x1(b) {
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) corners[3 * k + j] = float(q.c[k][j]);
    // The divisor counts the steps between columns, not the columns: 5 columns give 0.25 per step,
    // so column 4 has u = 1 and lies on the c1-c3 edge.
    du = 1.0f / float(columns - 1);
    dv = 1.0f / float(rows - 1);
    for (int j = 0; j < 3; ++j) {
        d01[j] = corners[3 + j] - corners[j];
        d23[j] = corners[9 + j] - corners[6 + j];
        d02[j] = corners[6 + j] - corners[j];
        dd[j] = d23[j] - d01[j];
    }
    avx2 = (CpuFeatures() & kCpuAvx2) != 0;
    if (x1 >= x0) {
        const int dims = perspective ? 3 : 2;
        // Rounded up to a multiple of 8 because the AVX2 kernel reads whole groups of 8: columns 3
        // to 12 are 10 columns and give 16.
        termStride = (x1 - x0 + 1 + 7) & ~7;
        terms.resize(size_t(2 * dims) * size_t(termStride));
        for (int j = 0; j < dims; ++j) {
            float* a = terms.data() + size_t(2 * j) * size_t(termStride);
            float* b = a + termStride;
            for (int k = 0; k < termStride; ++k) {
                const float u = float(x0 + k) * du;
                a[k] = corners[j] + d01[j] * u;
                b[k] = d02[j] + dd[j] * u;
            }
        }
    }
    const float W = float(s.sourceWidth), H = float(s.sourceHeight);
    halfW = W / 2.0f;
    halfH = H / 2.0f;
    // Together with halfW this maps -1 to -0.5 and 1 to W - 0.5: for W = 1920, 0 lands on 959.5.
    offW = W / 2.0f - 0.5f;
    offH = H / 2.0f - 0.5f;
}

int ZPWarperTask::Run(int start, int count, int) {
    for (int i = start; i < start + count; ++i) WarpRow(i, *dst, i);
    return 0;
}

void ZPWarperTask::WarpRow(int i, ZImage& into, int row) const {
    FVec64 px, py;
    FVec64::Init(px);
    FVec64::Init(py);
    // The figures of merit read whole blocks of 8, so the blocks at both ends of the span are
    // cleared. This has to come before sampling, since those blocks also hold columns of the span.
    into.ClearBlock8(x0, row);
    into.ClearBlock8(x1, row);
    const float v = float(i) * dv;
    for (int off = x0; off <= x1; off += 64) {
        const int n = std::min(64, x1 + 1 - off);
        px.count = py.count = n;
        float* X = FVec64::Data(px);
        float* Y = FVec64::Data(py);
        const float* t = terms.data() + (off - x0);
        if (avx2) {
            ZQuadRowPositionsAvx2(t, termStride, v, n, perspective, halfW, halfH, offW, offH, X, Y);
            sampler->Sample(px, py, into, off + row * into.rowStride);
            continue;
        }
        for (int k = 0; k < n; ++k) {
            float p[3];
            for (int j = 0; j < (perspective ? 3 : 2); ++j)
                p[j] = t[2 * j * termStride + k] + v * t[(2 * j + 1) * termStride + k];
            if (perspective) {
                // A zero third coordinate would make the reciprocal infinite; r = 1 avoids that,
                // and the AVX2 kernel does the same.
                const float r = p[2] == 0.0f ? 1.0f : 1.0f / p[2];
                X[k] = (halfW * p[0]) * r + offW;
                Y[k] = (halfH * p[1]) * r + offH;
            } else {
                X[k] = halfW * p[0] + offW;
                Y[k] = halfH * p[1] + offH;
            }
        }
        sampler->Sample(px, py, into, off + row * into.rowStride);
    }
}

namespace {

ZImage* Target(ZImage* dst, const ZSampler& s, int columns, int rows) {
    if (dst) return dst;
    if (columns < 1 || rows < 1) return nullptr;
    // Made only when the caller passed no pattern. The caller then receives the new image from
    // ZPWarp or ZPWarpSerial, even when the rectangle turns out empty.
    auto* z = new ZImage(columns, rows, s.channels < 3 ? 2 : 4);
    if (!z->data) {
        delete z;
        return nullptr;
    }
    return z;
}

// Keeps the span inside the pattern so that no sample lands outside its rows.
bool Clip(const ZImage& z, ImgRect& r) {
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, z.width - 1);
    r.y1 = std::min(r.y1, z.height - 1);
    return r.x0 <= r.x1 && r.y0 <= r.y1;
}

}  // namespace

ZImage* ZPWarp(ZImage* dst, const ZSampler& s, const PlanarQuad& q, bool perspective, int columns, int rows,
               const ImgRect& rect) {
    ZImage* z = Target(dst, s, columns, rows);
    if (!z) return nullptr;
    ImgRect r = rect;
    if (!(r.x0 < r.x1 && r.y0 < r.y1) || !Clip(*z, r)) return z;
    z->whiteLevel = s.whiteLevel;
    z->maxValue = s.maxValue;
    ZPWarperTask task(z, s, q, perspective, columns, rows, r.x0, r.x1);
    const int n = r.y1 - r.y0 + 1;
    if (ParallelServer::WorkerCount() > 1)  // one worker: no hand-over
        ParallelServer::Run(task, r.y0, n, 2);
    else
        task.Run(r.y0, n, 0);
    return z;
}

ZImage* ZPWarpSerial(ZImage* dst, const ZSampler& s, const PlanarQuad& q, bool perspective, int columns, int rows,
                     const ImgRect& rect) {
    ZImage* z = Target(dst, s, columns, rows);
    if (!z) return nullptr;
    ImgRect r = rect;
    if (!Clip(*z, r)) return z;
    z->whiteLevel = s.whiteLevel;
    z->maxValue = s.maxValue;
    ZPWarperTask task(z, s, q, perspective, columns, rows, r.x0, r.x1);
    task.Run(r.y0, r.y1 - r.y0 + 1, 0);
    return z;
}
