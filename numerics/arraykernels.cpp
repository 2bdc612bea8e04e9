#include "numerics/arraykernels.h"

#include <cstring>

void DVecZero(double* a, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = 0.0;
}

void DVecZeroStream(double* a, int64_t n) { DVecZero(a, n); }

void DVecAdd(double* a, const double* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = a[i] + b[i];
}

void DVecSub(double* a, const double* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = a[i] - b[i];
}

void DVecScaleCopy(double* out, double s, const double* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = s * b[i];
}

void DVecScale(double* a, double s, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = s * a[i];
}

void DVecAxpy(double* a, double s, const double* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = (s * b[i]) + a[i];
}

double DVecDot(const double* a, const double* b, int64_t n) {
    if (n < 1) return 0.0;
    double A[4] = {0.0, 0.0, 0.0, 0.0}, B[4] = {0.0, 0.0, 0.0, 0.0};
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int l = 0; l < 4; ++l) {
            A[l] = (A[l] + a[i + l] * b[i + l]) + a[i + 8 + l] * b[i + 8 + l];
            B[l] = (B[l] + a[i + 4 + l] * b[i + 4 + l]) + a[i + 12 + l] * b[i + 12 + l];
        }
    double S[4];
    for (int l = 0; l < 4; ++l) S[l] = B[l] + A[l];
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) S[l] = S[l] + a[i + l] * b[i + l];
    double L0 = S[0], L1 = S[1];
    if (n - i >= 2) {
        L0 = L0 + a[i] * b[i];
        L1 = L1 + a[i + 1] * b[i + 1];
        i += 2;
    }
    double r = (S[2] + L0) + (S[3] + L1);
    if (i < n) r = r + a[i] * b[i];
    return r;
}

void DVecRotate(double* p, double* q, double c, double s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double x = p[i], y = q[i];
        p[i] = (s * y) + (c * x);
        q[i] = (c * y) - (s * x);
    }
}

int MemEqual(const void* a, const void* b, int32_t n) {
    if (n <= 0) return 1;
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 1 : 0;
}
