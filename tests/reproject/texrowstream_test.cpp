#include "reproject/texrowstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Every start off the 16-byte grid and every length around the 4- and 16-float steps: the
// floats land exactly, and the ones beside them are left alone.
TEST(TexRowStream, CopiesEveryFloatAtEveryOffsetAndLength) {
    std::vector<float> src(80);
    for (size_t i = 0; i < src.size(); ++i) src[i] = 0.5f + float(i) * 1.25f;
    alignas(16) static float block[96];
    for (int offset = 0; offset < 4; ++offset)
        for (int n = 0; n <= 70; ++n) {
            std::fill(std::begin(block), std::end(block), -1.0f);
            StreamFloats(block + offset, src.data() + 3, size_t(n));
            OrderStreamedRows();
            for (int i = 0; i < 96; ++i) {
                const float want = i >= offset && i < offset + n ? src[size_t(i - offset + 3)] : -1.0f;
                ASSERT_EQ(block[i], want) << "offset " << offset << " n " << n << " at " << i;
            }
        }
}

}  // namespace
