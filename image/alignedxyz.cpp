/*
 * Reuses the held arrays when the request fits and otherwise frees them before allocating, so a
 * failed growth leaves the object empty.
 */
#include "image/alignedxyz.h"

#include <cstdlib>

template <typename T, int N>
bool AlignedArrays<T, N>::Resize(int n) {
    if (n < 0) n = 0;
    if (n <= capacity) {
        count = n;
        return true;
    }
    Release();
    // Rounds up to whole 64-byte blocks to suit the alignment: 10 doubles take 80 bytes and get
    // 128.
    const size_t bytes = (size_t(n) * sizeof(T) + 63) & ~size_t(63);
    for (int k = 0; k < N; ++k) {
        axis[k] = static_cast<T*>(std::aligned_alloc(64, bytes));
        if (!axis[k]) {
            Release();
            return false;
        }
    }
    count = capacity = n;
    return true;
}

template <typename T, int N>
void AlignedArrays<T, N>::Release() {
    for (int k = 0; k < N; ++k) {
        std::free(axis[k]);
        axis[k] = nullptr;
    }
    count = capacity = 0;
}

template struct AlignedArrays<double, 3>;
template struct AlignedArrays<double, 2>;
template struct AlignedArrays<float, 3>;
