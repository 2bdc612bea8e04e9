/*
 * Computes singular value decompositions and builds rank, null vectors, least-squares solves and
 * pseudo-inverses on them. The three decomposition routines check the sizes, rescale a matrix of
 * extreme magnitude, run one shared template body and scale w back, so they overwrite a with U.
 * The matrix operations work on a copy held in SvdWork, or in the caller's matrices for
 * SetPseudoInverseWork. They take a status of -1 as success and then pass w through
 * InvertSingular, which replaces small values by 0 and the rest by their reciprocals. That one
 * step is where the threshold t decides which directions of the matrix count.
 */
#include "numerics/svd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "numerics/arraykernels.h"
#include "numerics/dmatrix.h"

// Dividing by the larger magnitude keeps the ratio at most 1, so its square cannot overflow. For a
// = 3, b = -4: q = -0.75, the root is 1.25 and the result is -5.
double SvdHypot(double a, double b) {
    const double aa = std::fabs(a), ab = std::fabs(b);
    if (aa > ab) {
        const double q = b / a;
        return a * std::sqrt(1.0 + q * q);
    }
    // With b = 0 this is reached when a is 0 or NaN; returning a avoids 0 / 0.
    if (b == 0.0) return a;
    const double q = a / b;
    return b * std::sqrt(1.0 + q * q);
}

double SvdSign(double a, double b) { return b < 0.0 ? -std::fabs(a) : std::fabs(a); }

namespace {

// Sizes the routines accept: positive, and every array indexable in 32 bits.
bool SizesOk(int64_t m, int64_t n) { return m >= 1 && n >= 1 && m * n <= INT32_MAX && n * n <= INT32_MAX; }

// One body for both storage orders. Col = false: row-major with plain loops. Col = true:
// column-major, contiguous column work through the array kernels, and the cancel flag.
template <bool Col>
struct Svd {
    // The input on entry, then the Householder vectors in place, finally U. The accumulation steps
    // read the vectors back from here, so they cannot be reordered freely.
    double* a;
    double* v;
    int m, n;
    double* w;
    // Superdiagonal of the bidiagonal form: rv1[i] stands between w[i - 1] and w[i], so rv1[0] is
    // 0. During the reduction the entries from l on double as scratch.
    double* rv1;
    double* tmp;  // m doubles, column-major only
    const std::atomic<int>* cancel;
    // Rows of U the diagonalisation rotates (row-major only); each row turns on its own.
    int uFirst = 0, uEnd = -1;

    double& A(int i, int j) const { return Col ? a[i + int64_t(m) * j] : a[int64_t(i) * n + j]; }
    double& V(int i, int j) const { return Col ? v[i + int64_t(m) * j] : v[int64_t(i) * n + j]; }
    double* ACol(int j) const { return a + int64_t(m) * j; }
    double* VCol(int j) const { return v + int64_t(m) * j; }

    // Relaxed loading is enough because the flag guards no other data. The row-major body is never
    // cancelled.
    bool Cancelled() const { return Col && cancel && cancel->load(std::memory_order_relaxed) != 0; }

    // Sum over rows k = from .. m-1 of A(k, i) A(k, j).
    double ColDot(int i, int j, int from) const {
        if constexpr (Col) return DVecDot(ACol(i) + from, ACol(j) + from, m - from);
        double s = 0.0;
        for (int k = from; k < m; ++k) s += A(k, i) * A(k, j);
        return s;
    }
    // A(k, j) += f A(k, i) for k = from .. m-1.
    void ColAxpy(int j, double f, int i, int from) const {
        if constexpr (Col) {
            DVecAxpy(ACol(j) + from, f, ACol(i) + from, m - from);
        } else {
            for (int k = from; k < m; ++k) A(k, j) += f * A(k, i);
        }
    }
    void ColScale(int i, double f, int from) const {
        if constexpr (Col) {
            DVecScale(ACol(i) + from, f, m - from);
        } else {
            for (int k = from; k < m; ++k) A(k, i) *= f;
        }
    }
    // Columns p and q of U (m rows) or V (n rows): p = p c + q s, q = q c - p s.
    void RotateA(int p, int q, double c, double s) const {
        if constexpr (Col) {
            DVecRotate(ACol(p), ACol(q), c, s, m);
        } else {
            for (int j = uFirst; j < uEnd; ++j) {
                const double y = A(j, p), z = A(j, q);
                A(j, p) = y * c + z * s;
                A(j, q) = z * c - y * s;
            }
        }
    }
    void RotateV(int p, int q, double c, double s) const {
        if constexpr (Col) {
            DVecRotate(VCol(p), VCol(q), c, s, n);
        } else {
            // V turns in full even when uFirst and uEnd narrow U to a single row.
            for (int j = 0; j < n; ++j) {
                const double x = V(j, p), z = V(j, q);
                V(j, p) = x * c + z * s;
                V(j, q) = z * c - x * s;
            }
        }
    }

    // Reduces a to bidiagonal form in w and rv1, turns the stored reflections into V and then U,
    // and iterates until the superdiagonal is negligible. V has to be built before U, since it
    // reads the row vectors above the diagonal, which the third step clears. Returns -1,
    // kSvdCancelled or the index that did not converge.
    int Run() const {
        double g = 0.0, scale = 0.0, anorm = 0.0;
        // 1. Householder reduction to bidiagonal form.
        for (int i = 0; i < n; ++i) {
            if (Cancelled()) return kSvdCancelled;
            const int l = i + 1;
            // g and scale still belong to the previous row's reflection, so this stores the
            // superdiagonal entry just before w[i]. On the first pass both are 0.
            rv1[i] = scale * g;
            g = scale = 0.0;
            double s = 0.0;
            if (i < m) {
                // Dividing the column by its sum of magnitudes keeps the squares in range. A
                // column that is all zero needs no reflection and leaves w[i] = 0.
                for (int k = i; k < m; ++k) scale += std::fabs(A(k, i));
                if (scale != 0.0) {
                    ColScale(i, 1.0 / scale, i);
                    s = ColDot(i, i, i);
                    const double f = A(i, i);
                    // g takes the sign opposite to f, so f - g adds magnitudes instead of
                    // cancelling. The column (3, 4) has scale 7 and becomes (3/7, 4/7); s = 25/49,
                    // g = -5/7, and w[i] = 7 g = -5.
                    g = -SvdSign(std::sqrt(s), f);
                    const double h = f * g - s;
                    A(i, i) = f - g;
                    // The reflection is I + u transpose(u) / h, where u is column i and h = f g -
                    // s is minus half the squared length of u. That makes h negative whenever the
                    // column is not zero.
                    for (int j = l; j < n; ++j) ColAxpy(j, ColDot(i, j, i) / h, i, i);
                    // The vector stays in the column in the matrix's own scale, to match w[i] when
                    // U is accumulated from the two.
                    ColScale(i, scale, i);
                }
            }
            w[i] = scale * g;
            g = s = scale = 0.0;
            // The last column has nothing to its right, and for m < n the rows from m on do not
            // exist.
            if (i < m && i != n - 1) {
                for (int k = l; k < n; ++k) scale += std::fabs(A(i, k));
                if (scale != 0.0) {
                    const double r = 1.0 / scale;
                    for (int k = l; k < n; ++k) {
                        A(i, k) *= r;
                        s += A(i, k) * A(i, k);
                    }
                    const double f = A(i, l);
                    g = -SvdSign(std::sqrt(s), f);
                    const double h = f * g - s;
                    A(i, l) = f - g;
                    // Scratch use of rv1: the row vector divided by h. Each entry gets its lasting
                    // value when i reaches it.
                    for (int k = l; k < n; ++k) rv1[k] = A(i, k) / h;
                    if constexpr (Col) {
                        // Row sums gathered column by column: the same products in the same order.
                        if (l < m) {
                            DVecZero(tmp + l, m - l);
                            for (int k = l; k < n; ++k) DVecAxpy(tmp + l, A(i, k), ACol(k) + l, m - l);
                            // A second loop is needed because the sums in tmp read the old
                            // columns; changing a column before tmp is complete would spoil the
                            // later terms.
                            for (int k = l; k < n; ++k) DVecAxpy(ACol(k) + l, rv1[k], tmp + l, m - l);
                        }
                    } else {
                        for (int j = l; j < m; ++j) {
                            double t = 0.0;
                            for (int k = l; k < n; ++k) t += A(j, k) * A(i, k);
                            for (int k = l; k < n; ++k) A(j, k) += t * rv1[k];
                        }
                    }
                    for (int k = l; k < n; ++k) A(i, k) *= scale;
                }
            }
            // The largest |w[i]| + |rv1[i]| is the yardstick for what counts as negligible in the
            // diagonalisation.
            anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
        }
        // 2. Accumulation of the right-hand transformations.
        for (int i = n - 1; i >= 0; --i) {
            if (Cancelled()) return kSvdCancelled;
            const int l = i + 1;
            if (i < n - 1) {
                // Here g is rv1[i + 1], left by the previous turn of the loop; the first turn, i =
                // n - 1, skips this branch and so never uses the g of the reduction. A zero g
                // means that row i had no reflection.
                if (g != 0.0) {
                    const double rg = 1.0 / g;
                    // Two separate divisions avoid forming the product g A(i, l), which could
                    // underflow.
                    for (int j = l; j < n; ++j) V(j, i) = A(i, j) * rg / A(i, l);
                    if constexpr (Col) {
                        // Row i is strided in column-major storage, so it is copied once to let
                        // the dot products run over contiguous memory.
                        for (int k = l; k < n; ++k) tmp[k] = A(i, k);
                        for (int j = l; j < n; ++j) {
                            const double s = DVecDot(tmp + l, VCol(j) + l, n - l);
                            DVecAxpy(VCol(j) + l, s, VCol(i) + l, n - l);
                        }
                    } else {
                        for (int j = l; j < n; ++j) {
                            double s = 0.0;
                            for (int k = l; k < n; ++k) s += A(i, k) * V(k, j);
                            for (int k = l; k < n; ++k) V(k, j) += s * V(k, i);
                        }
                    }
                }
                // Cleared after the update, which reads column i of V as the scaled reflection
                // vector.
                for (int j = l; j < n; ++j) V(i, j) = V(j, i) = 0.0;
            }
            V(i, i) = 1.0;
            g = rv1[i];
        }
        // 3. Accumulation of the left-hand transformations.
        for (int i = std::min(m, n) - 1; i >= 0; --i) {
            if (Cancelled()) return kSvdCancelled;
            const int l = i + 1;
            g = w[i];
            // For m < n this also leaves the columns from m on at zero, since the updates below
            // then add nothing to them.
            for (int j = l; j < n; ++j) A(i, j) = 0.0;
            if (g != 0.0) {
                g = 1.0 / g;
                // As g squared equals s, the h of the reduction is w[i] A(i, i), so the reflection
                // is rebuilt without having been stored. The dot product starts at l because A(i,
                // j) has just been cleared.
                for (int j = l; j < n; ++j) ColAxpy(j, (ColDot(i, j, l) / A(i, i)) * g, i, i);
                ColScale(i, g, i);
            } else {
                for (int j = i; j < m; ++j) A(j, i) = 0.0;
            }
            // Column i of the reflection is the unit vector plus u / w[i]. The scaling above made
            // the second part and this adds the first; without a reflection just the unit vector
            // is left.
            A(i, i) += 1.0;
        }
        // 4. Diagonalisation of the bidiagonal form.
        for (int k = n - 1; k >= 0; --k) {
            if (Cancelled()) return kSvdCancelled;
            // Settles the singular values from the last one up. Each turn looks for the block l ..
            // k that is still coupled, and either accepts w[k] or sweeps that block once.
            for (int its = 1; its <= 100; ++its) {
                bool cancelNeeded = true;
                int l = k;
                for (; l >= 0; --l) {
                    // An entry is negligible when adding it leaves anorm unchanged: for anorm = 1,
                    // at about 2^-53 and below. The block then starts cleanly at l.
                    if (std::fabs(rv1[l]) + anorm == anorm) {
                        cancelNeeded = false;
                        break;
                    }
                    // rv1[0] is 0, so only NaN gets past l = 0; w[-1] must not be read.
                    if (l == 0) {
                        l = -1;
                        break;
                    }
                    // A negligible w[l - 1] also splits the matrix, but rv1[l] is still sizeable
                    // and has to be rotated away first, so cancelNeeded stays true.
                    if (std::fabs(w[l - 1]) + anorm == anorm) break;
                }
                if (l < 0) break;  // meaningless values; go on with the next k
                if (cancelNeeded) {
                    const int nm = l - 1;
                    // Starting from c = 0, s = 1 moves the whole of rv1[l] into f and leaves 0 in
                    // its place. Each rotation then folds f into w[i] and passes a remainder on to
                    // the next superdiagonal entry, until it is negligible.
                    double c = 0.0, s = 1.0;
                    for (int i = l; i <= k; ++i) {
                        const double f = s * rv1[i];
                        rv1[i] = c * rv1[i];
                        if (std::fabs(f) + anorm == anorm) break;
                        g = w[i];
                        double h = SvdHypot(f, g);
                        w[i] = h;
                        h = 1.0 / h;
                        c = g * h;
                        s = -f * h;
                        // These rotations act from the left, on rows nm and i of the bidiagonal
                        // form, so U turns and V does not.
                        RotateA(nm, i, c, s);
                    }
                }
                double z = w[k];
                if (l == k) {
                    // The block has shrunk to one value, which is final. Flipping column k of V
                    // with the sign keeps the product U diag(w) transpose(V) the same.
                    if (z < 0.0) {
                        w[k] = -z;
                        for (int j = 0; j < n; ++j) V(j, k) = -V(j, k);
                    }
                    break;
                }
                // This stands after the convergence test, so a value found settled on the
                // hundredth turn still counts; at most 99 sweeps are made for one k.
                if (its == 100) return k;
                // Shift from the bottom 2 x 2 minor.
                double x = w[l];
                const int nm = k - 1;
                double y = w[nm];
                g = rv1[nm];
                double h = rv1[k];
                // Equal to (y^2 - z^2 + g^2 - h^2) / (2 h y), with the divisions interleaved so
                // that the product h y is never formed.
                double f = ((g - z) / y * (g + z) / h + y / h - h / y) * 0.5;
                g = SvdHypot(f, 1.0);
                // Giving the root the sign of f makes the denominator a sum of like signs, so it
                // cannot cancel.
                f = ((x - z) * (x + z) + h * ((y / (f + SvdSign(g, f))) - h)) / x;
                // QR sweep.
                double c = 1.0, s = 1.0;
                // Each turn makes two rotations. The first, from the right, turns V and creates an
                // entry below the diagonal; the second, from the left, turns U and removes it, at
                // the cost of one beyond the superdiagonal that the next turn takes up as h.
                for (int j = l; j <= nm; ++j) {
                    const int i = j + 1;
                    g = rv1[i];
                    y = w[i];
                    h = s * g;
                    g = c * g;
                    z = SvdHypot(f, h);
                    rv1[j] = z;
                    c = f / z;
                    s = h / z;
                    f = x * c + g * s;
                    g = g * c - x * s;
                    h = y * s;
                    y *= c;
                    RotateV(j, i, c, s);
                    z = SvdHypot(f, h);
                    w[j] = z;
                    // With z = 0 the angle is arbitrary, so c and s keep the values of the
                    // right-hand rotation and a division by zero is avoided.
                    if (z != 0.0) {
                        z = 1.0 / z;
                        c = f * z;
                        s = h * z;
                    }
                    f = c * g + s * y;
                    x = c * y - s * g;
                    RotateA(j, i, c, s);
                }
                // The first turn wrote its rotation length into rv1[l], which lies outside the
                // block. Clearing it keeps the split from the part above, and keeps rv1[0] at 0.
                rv1[l] = 0.0;
                rv1[k] = f;
                w[k] = x;
            }
        }
        return -1;
    }
};

// The squares and products of the reduction and of the shifts overflow for entries beyond
// about 2^511 and lose everything to underflow below about 2^-511. Outside [2^-256, 2^256]
// the matrix is brought to a largest entry in [0.5, 1) by an exact power of two, which
// every step carries through unchanged: U and V come out bit for bit the same and w is
// scaled back. Inside the band nothing is touched. Returns the exponent to scale w by.
int NormaliseScale(double* a, int64_t count) {
    double big = 0.0;
    for (int64_t k = 0; k < count; ++k) big = std::max(big, std::fabs(a[k]));
    // A zero matrix has no useful exponent and an infinite entry has no finite one, so both pass
    // unscaled. NaN entries do not affect big, because std::max keeps its first argument when the
    // comparison fails.
    if (!(big > 0.0) || !std::isfinite(big)) return 0;
    int e = 0;
    std::frexp(big, &e);
    // frexp returns a fraction in [0.5, 1), so 2^-256 has e = -255 and 2^256 has e = 257; both
    // count as inside the band.
    if (e >= -255 && e <= 257) return 0;
    // A largest entry of 2^300 has e = 301 and becomes 0.5; a singular value of 0.5 is later
    // returned as 2^300.
    for (int64_t k = 0; k < count; ++k) a[k] = std::ldexp(a[k], -e);
    return e;
}

void ScaleValues(double* w, int n, int e) {
    if (e == 0) return;
    for (int k = 0; k < n; ++k) w[k] = std::ldexp(w[k], e);
}

}  // namespace

int SvdDecompose(double* a, double* V, int m, int n, double* w, double* work) {
    if (!SizesOk(m, n)) return 0;
    // own stays null when the caller supplies work, and freeing null does nothing.
    double* own = work ? nullptr : static_cast<double*>(std::malloc(sizeof(double) * size_t(n)));
    const int e = NormaliseScale(a, int64_t(m) * n);
    Svd<false> svd{a, V, m, n, w, work ? work : own, nullptr, nullptr, 0, m};
    const int status = svd.Run();
    ScaleValues(w, n, e);
    std::free(own);
    return status;
}

// The reduction and both accumulations run in full; the saving is in the diagonalisation, where
// the rotations touch one row of U. Nothing is allocated here, so a null work is refused with 0,
// like a row outside 0 .. m - 1.
int SvdDecomposeRow(double* a, double* V, int m, int n, double* w, double* work, int row) {
    if (!SizesOk(m, n) || row < 0 || row >= m || !work) return 0;
    const int e = NormaliseScale(a, int64_t(m) * n);
    Svd<false> svd{a, V, m, n, w, work, nullptr, nullptr, row, row + 1};
    const int status = svd.Run();
    ScaleValues(w, n, e);
    return status;
}

int SvdDecomposeCol(double* a, double* V, int m, int n, double* w, const std::atomic<int>* cancel) {
    // V shares a's leading dimension, so only square input keeps it inside an n x n array.
    if (!SizesOk(m, n) || m != n) return 0;
    // One block serves two arrays: n doubles for rv1, then tmp, which is indexed by row in the
    // reduction and by column in the accumulation of V, hence the larger of m and n.
    double* work = static_cast<double*>(std::malloc(sizeof(double) * (size_t(n) + size_t(std::max(m, n)))));
    // Polling starts at 400 x 400 = 160000 entries; a 399 x 399 matrix (159201) runs to its end
    // whatever the flag says.
    const bool polled = int64_t(m) * n >= 160000;
    const int e = NormaliseScale(a, int64_t(m) * n);
    Svd<true> svd{a, V, m, n, w, work, work + n, polled ? cancel : nullptr, 0, m};
    const int status = svd.Run();
    ScaleValues(w, n, e);
    std::free(work);
    return status;
}

// ---- operations of DMatrix built on the decomposition

namespace {

// The decomposition of a copy of A (m x n) with its work, freed on destruction.
struct SvdWork {
    // U begins as the copy of A. w2 is work space during a row-major run and afterwards free to
    // hold the inverted values.
    DMatrix U, V, w, w2;
    int status = 0;

    // True means full convergence. A refused size leaves status at 0, and a cancelled run counts
    // as a failure too.
    bool Run(const DMatrix& A, bool col, const std::atomic<int>* cancel) {
        if (!SizesOk(A.rows, A.cols) || (col && A.rows != A.cols)) return false;
        const int m = int(A.rows), n = int(A.cols);
        U.InitCopy(A);
        V.Alloc(n, n);
        w.Alloc(n, 1);
        w2.Alloc(n, 1);
        status = col ? SvdDecomposeCol(U.data, V.data, m, n, w.data, cancel)
                     : SvdDecompose(U.data, V.data, m, n, w.data, w2.data);
        return status == -1;
    }
};

// out (n x m, row stride ld) = V diag(wi) transpose(U), U m x n and V n x n row-major.
void PseudoInverseFrom(double* out, int64_t ld, const DMatrix& U, const DMatrix& V, const double* wi) {
    const int64_t m = U.rows, n = U.cols;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < m; ++j) {
            double s = 0.0;
            // Entries of wi that were zeroed remove their direction from the sum, which is what
            // keeps a nearly singular matrix from blowing up the result.
            for (int64_t k = 0; k < n; ++k) s += V.data[i * n + k] * wi[k] * U.data[j * n + k];
            out[i * ld + j] = s;
        }
}

void ZeroValues(DMatrix& x, int64_t n) {
    if (x.data) DVecZero(x.data, n);
}

}  // namespace

// V and w need room for n x n and n values beforehand, since their data is written directly. The
// return value is that of SvdDecompose, so -1 is success.
int DMatrix::SVD(DMatrix& U, DMatrix& w, DMatrix& V) const {
    if (!SizesOk(rows, cols)) return 0;
    U.CopyData(*this);
    return SvdDecompose(U.data, V.data, int(rows), int(cols), w.data, nullptr);
}

// Inverts a column of singular values in place and returns how many were zeroed instead. A
// negative t is relative: t = -0.001 with a largest value of 50 gives the threshold 0.05. The
// comparison is strict and fails for NaN, so zeros are dropped even at t = 0, and NaN is dropped
// as well.
int DMatrix::InvertSingular(double t) {
    if (t < 0.0) {
        double big = 0.0;
        for (int64_t k = 0; k < rows; ++k) big = std::max(big, data[k]);
        t = -t * big;
    }
    int dropped = 0;
    for (int64_t k = 0; k < rows; ++k) {
        if (data[k] > t) {
            data[k] = 1.0 / data[k];
        } else {
            data[k] = 0.0;
            ++dropped;
        }
    }
    return dropped;
}

int DMatrix::Rank(double t) const {
    SvdWork s;
    if (!s.Run(*this, false, nullptr)) return 0;
    // w may be overwritten by the inversion, as just the dropped count is needed.
    return int(cols) - s.w.InvertSingular(t);
}

namespace {

// Computes x = V diag(1/w) transpose(U) b, the least-squares solution, of smallest length where
// directions were dropped. b supplies A.rows values and x receives A.cols. Returns the dropped
// count, or -1 with x zeroed when the decomposition failed.
int SolveThrough(const DMatrix& A, DMatrix& x, const DMatrix& b, double t, DMatrix* wOut, bool col,
                 const std::atomic<int>* cancel) {
    SvdWork s;
    if (!s.Run(A, col, cancel)) {
        ZeroValues(x, A.cols);
        return -1;
    }
    const int64_t m = A.rows, n = A.cols;
    // The inversion works on a copy so that wOut can receive the singular values themselves.
    s.w2.CopyData(s.w);
    const int dropped = s.w2.InvertSingular(t);
    if (wOut) {
        wOut->Resize(int(n), 1);
        wOut->CopyData(s.w);
    }
    // The routine's own storage order: U(j, i) and V(i, j).
    auto U = [&](int64_t j, int64_t i) { return col ? s.U.data[j + m * i] : s.U.data[j * n + i]; };
    auto V = [&](int64_t i, int64_t j) { return col ? s.V.data[i + m * j] : s.V.data[i * n + j]; };
    for (int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int64_t j = 0; j < m; ++j) sum += U(j, i) * b.data[j];
        // With w = (2, 0) and transpose(U) b = (4, 1) this gives (2, 0): the dropped direction
        // adds nothing to x.
        s.w2.data[i] = s.w2.data[i] * sum;
    }
    for (int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int64_t j = 0; j < n; ++j) sum += V(i, j) * s.w2.data[j];
        x.data[i] = sum;
    }
    return dropped;
}

}  // namespace

int DMatrix::SolveSVD(DMatrix& x, const DMatrix& b, double t, DMatrix* wOut) const {
    return SolveThrough(*this, x, b, t, wOut, false, nullptr);
}

// Takes the matrix's data as column-major and needs it square. A cancelled run looks like any
// other failure: -1 and a zero x.
int DMatrix::SolveSVDCol(DMatrix& x, const DMatrix& b, double t, DMatrix* wOut, const std::atomic<int>* cancel) const {
    return SolveThrough(*this, x, b, t, wOut, true, cancel);
}

// Puts into v the column of V with the smallest singular value, the unit vector for which A v is
// shortest, and returns that length. For w = (3, 0.1, 2) it takes column 1 and returns 0.1. On
// failure it returns -1 and leaves v alone.
double DMatrix::NullVector(DMatrix& v) const {
    SvdWork s;
    if (!s.Run(*this, false, nullptr)) return -1.0;
    const int64_t n = cols;
    double best = 1e30;
    int64_t pick = -1;
    for (int64_t i = 0; i < n; ++i)
        if (s.w.data[i] < best) {
            best = s.w.data[i];
            pick = i;
        }
    for (int64_t j = 0; j < n; ++j) v.data[j] = pick >= 0 ? s.V.data[j * n + pick] : 0.0;
    return best;
}

double DMatrix::MaxVector(DMatrix& v) const {
    SvdWork s;
    if (!s.Run(*this, false, nullptr)) return -1.0;
    const int64_t n = cols;
    // The strict comparison from 0 means that a zero matrix picks no column: v becomes zero and 0
    // is returned.
    double best = 0.0;
    int64_t pick = -1;
    for (int64_t i = 0; i < n; ++i)
        if (s.w.data[i] > best) {
            best = s.w.data[i];
            pick = i;
        }
    for (int64_t j = 0; j < n; ++j) v.data[j] = pick >= 0 ? s.V.data[j * n + pick] : 0.0;
    return best;
}

// Writes n x m values into this matrix with its own cols as the row stride, so it must already be
// large enough. A failure returns -1 and leaves it as it was.
int DMatrix::SetPseudoInverse(const DMatrix& A, double t) {
    SvdWork s;
    if (!s.Run(A, false, nullptr)) return -1;
    s.w2.CopyData(s.w);
    const int dropped = s.w2.InvertSingular(t);
    PseudoInverseFrom(data, cols, s.U, s.V, s.w2.data);
    return dropped;
}

int DMatrix::PseudoInverseTo(DMatrix& out, double t) const {
    SvdWork s;
    if (!s.Run(*this, false, nullptr)) return -1;
    s.w2.CopyData(s.w);
    const int dropped = s.w2.InvertSingular(t);
    PseudoInverseFrom(out.data, out.cols, s.U, s.V, s.w2.data);
    return dropped;
}

// Works in the caller's matrices, reshaped to fit A, and leaves the singular values in w. Unlike
// the other two forms, a failure sets this matrix to the identity.
int DMatrix::SetPseudoInverseWork(const DMatrix& A, DMatrix& U, DMatrix& V, DMatrix& w, DMatrix& w2, double t) {
    if (!SizesOk(A.rows, A.cols)) {
        SetIdentity();
        return -1;
    }
    const int m = int(A.rows), n = int(A.cols);
    U.Reshape(m, n);
    V.Reshape(n, n);
    w.Reshape(n, 1);
    w2.Reshape(n, 1);
    U.CopyData(A);
    if (SvdDecompose(U.data, V.data, m, n, w.data, w2.data) != -1) {
        SetIdentity();
        return -1;
    }
    // w2 was work space for the decomposition; from here on it holds the values to invert.
    w2.CopyData(w);
    const int dropped = w2.InvertSingular(t);
    PseudoInverseFrom(data, cols, U, V, w2.data);
    return dropped;
}
