// Frame-sized conversions, whose rows go out through streaming stores into the blocks of
// freed conversions: every float of every plane, padding included, equals the buffer's own
// value (or 0.0 in the padding), with the vector rows on and off, over a block left holding a
// pattern; and which kept blocks a conversion takes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/bufferfactory.h"
#include "image/zimage.h"
#include "tests/support/forcedavx2.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;
struct BufferRelease {
    void operator()(ImgBuffer* b) const { b->Release(); }
};
using BufPtr = std::unique_ptr<ImgBuffer, BufferRelease>;

// depth 0 8-bit, 1 16-bit, 2 half, 3 float; every sample differs from its neighbours.
BufPtr Frame(int depth, int w, int h) {
    BufPtr b(depth == 0   ? NewGeneric24(w, h, nullptr)
             : depth == 1 ? NewGeneric48(w, h, nullptr)
             : depth == 2 ? NewGenericHalf(w, h, 1.0f, nullptr)
                          : NewGenericFloat(w, h, 1.0f, nullptr));
    std::vector<uint16_t> rgba(4 * size_t(w));
    std::vector<float> rgb(3 * size_t(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const int v = (x * 37 + y * 101 + c * 59) % 65536;
                rgba[4 * size_t(x) + c] = uint16_t(v);
                if (c < 3) rgb[3 * size_t(x) + c] = float(v) / 4096.0f - 3.0f;
            }
        if (depth <= 1)
            b->WriteRow16Rgba(0, y, w, rgba.data());
        else
            b->WriteRowFloat(0, y, w, rgb.data());
    }
    return b;
}

// Row y's R, G, B as floats, read back through the buffer.
void ReadRgb(ImgBuffer* b, int depth, int x0, int y, int n, std::vector<float>& rgb) {
    rgb.resize(3 * size_t(n));
    if (depth == 0) {
        std::vector<uint8_t> bgr(3 * size_t(n));
        b->ReadRow8(x0, y, n, bgr.data());
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) rgb[3 * size_t(i) + c] = float(bgr[3 * size_t(i) + 2 - c]);
    } else if (depth == 1) {
        std::vector<uint16_t> v(4 * size_t(n));
        b->ReadRow16Rgba(x0, y, n, v.data());
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) rgb[3 * size_t(i) + c] = float(v[4 * size_t(i) + c]);
    } else {
        b->ReadRowFloat(x0, y, n, rgb.data());
    }
}

TEST(ZImageLarge, EveryFloatWrittenOverARecycledBlock) {
    // 1203 columns from x = 5: whole blocks of 16, a tail of 3 and 13 floats of padding; one
    // plane of 1216 x 1730 floats is past the size from which rows are streamed.
    const int W = 1210, H = 1733;
    const ImgRect rect{5, 2, 1208, 1732};
    const int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    std::vector<float> rgb;
    for (int depth = 0; depth < 4; ++depth) {
        BufPtr b = Frame(depth, W, H);
        for (bool avx2 : {true, false}) {
            forcedavx2::Scope forced(avx2);
            for (int channel : {0, 2, 4}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " avx2 " << avx2 << " channel " << channel);
                const int planes = channel == 0 ? 3 : 1;
                // A first conversion's block, left holding NaN bits, goes to the second.
                ImgRect r = rect;
                float* old = nullptr;
                {
                    ZPtr first(ImgBufferToZImage(b.get(), channel, &r));
                    ASSERT_TRUE(first);
                    std::memset(first->data, 0xff, size_t(first->rowStride) * h * sizeof(float));
                    old = first->data;
                }
                ZPtr z(ImgBufferToZImage(b.get(), channel, &r));
                ASSERT_TRUE(z);
                EXPECT_EQ(z->data, old);
                ASSERT_EQ(z->paddedWidth, 1216);
                for (int y = 0; y < h; ++y) {
                    ReadRgb(b.get(), depth, rect.x0, rect.y0 + y, w, rgb);
                    for (int k = 0; k < planes; ++k) {
                        const float* row = z->data + size_t(y) * z->rowStride + size_t(k) * z->paddedWidth;
                        for (int x = 0; x < z->paddedWidth; ++x) {
                            float want = 0.0f;
                            if (x < w) {
                                const float* p = &rgb[3 * size_t(x)];
                                want = channel == 0   ? p[k]
                                       : channel == 2 ? p[1]
                                                      : ((p[1] * 0.7152f) + (p[0] * 0.2126f)) + (p[2] * 0.0722f);
                            }
                            ASSERT_EQ(std::memcmp(&row[x], &want, sizeof want), 0)
                                << row[x] << " for " << want << " at " << x << "," << y << " plane " << k;
                        }
                    }
                }
            }
        }
    }
}

// A freed conversion's block goes to the next conversion that fits in it without leaving
// more than a quarter of the conversion's size unused.
TEST(ZImageLarge, ConversionsTakeKeptBlocksThatFit) {
    BufPtr b = Frame(0, 2000, 1400);
    struct Case {
        ImgRect kept, next;  // three planes each
        bool taken;
    };
    // Each first conversion is over a quarter bigger than any block kept before it (and clear
    // of the sizes above), so its block is new and of its own size.
    const Case cases[] = {
        {{0, 0, 1024, 740}, {8, 100, 1032, 840}, true},   // 9.1 MB, the same size elsewhere
        {{0, 0, 1024, 1000}, {0, 0, 1024, 900}, true},    // 12.3 MB, a tenth to spare
        {{0, 0, 1024, 1340}, {0, 0, 1024, 900}, false},   // 16.5 MB, too big for 11.1 MB
        {{0, 0, 2000, 1100}, {0, 0, 2000, 1300}, false},  // 26.4 MB, too small for 31.2 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.next.x1 - c.next.x0 << " x " << c.next.y1 - c.next.y0);
        float* kept = nullptr;
        {
            ImgRect r = c.kept;
            ZPtr first(ImgBufferToZImage(b.get(), 0, &r));
            ASSERT_TRUE(first);
            kept = first->data;
        }
        ImgRect r = c.next;
        ZPtr z(ImgBufferToZImage(b.get(), 0, &r));
        ASSERT_TRUE(z);
        EXPECT_EQ(z->data == kept, c.taken);
    }
}

}  // namespace
