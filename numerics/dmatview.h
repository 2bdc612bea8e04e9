#pragma once
// A non-owning rectangle of doubles inside a matrix, another view or raw storage:
// element (i, j) is data[i * stride + j]. Valid as long as what it looks into is neither
// resized nor freed.

#include <cstdint>

#include "numerics/dmatrix.h"

struct DMatView {
    double* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t stride = 0;

    double& At(int64_t i, int64_t j) const { return data[i * stride + j]; }

    static DMatView Init(double* data, int64_t rows, int64_t cols, int64_t stride) {
        return DMatView{data, rows, cols, stride};
    }
    static DMatView OfMatrix(const DMatrix& m) { return DMatView{m.data, m.rows, m.cols, m.cols}; }
    // The n x m rectangle of a matrix starting at (r, c).
    static DMatView InitBlock(const DMatrix& m, int64_t r, int64_t c, int64_t n, int64_t cols) {
        return DMatView{m.data + r * m.cols + c, n, cols, m.cols};
    }
    static DMatView SubView(const DMatView& v, int64_t r, int64_t c, int64_t n, int64_t cols) {
        return DMatView{v.data + r * v.stride + c, n, cols, v.stride};
    }
    static DMatView Copy(const DMatView& v) { return v; }
    // Rows 0 and 1, columns c .. c + 2.
    static DMatView Block2x3(const DMatView& v, int64_t c) { return SubView(v, 0, c, 2, 3); }
    // Element (i, j) of the view is the matrix's element (i - r, j - c); only elements that
    // fall inside the matrix may be touched.
    static DMatView InitShifted(const DMatrix& m, int64_t r, int64_t c, int64_t n, int64_t cols) {
        return DMatView{m.data - (r * m.cols + c), n, cols, m.cols};
    }
};
