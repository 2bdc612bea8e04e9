#pragma once
// Coordinate arrays for point and projection work: one 64-byte aligned array per axis, a
// count and a capacity. Resizing within the capacity keeps the contents; beyond it the
// arrays are replaced (contents not carried over). Copying is not allowed.

#include <cstdint>

template <typename T, int N>
struct AlignedArrays {
    T* axis[N] = {};
    int32_t count = 0;
    int32_t capacity = 0;

    AlignedArrays() = default;
    explicit AlignedArrays(int n) { Resize(n); }
    AlignedArrays(const AlignedArrays&) = delete;
    AlignedArrays& operator=(const AlignedArrays&) = delete;
    ~AlignedArrays() { Release(); }

    // Sets the count; false (count 0) when the arrays cannot be had.
    bool Resize(int n);
    void Release();
};

struct AlignedXYZ : AlignedArrays<double, 3> {
    using AlignedArrays::AlignedArrays;
    double* x() { return axis[0]; }
    double* y() { return axis[1]; }
    double* z() { return axis[2]; }
};
struct AlignedXY : AlignedArrays<double, 2> {
    using AlignedArrays::AlignedArrays;
    double* x() { return axis[0]; }
    double* y() { return axis[1]; }
};
struct AlignedXYZf : AlignedArrays<float, 3> {
    using AlignedArrays::AlignedArrays;
    float* x() { return axis[0]; }
    float* y() { return axis[1]; }
    float* z() { return axis[2]; }
};

extern template struct AlignedArrays<double, 3>;
extern template struct AlignedArrays<double, 2>;
extern template struct AlignedArrays<float, 3>;
