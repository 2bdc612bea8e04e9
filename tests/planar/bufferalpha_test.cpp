// Alpha planes from a frame's mask plane: byte values straight and inverted, rectangles that
// reach past the buffer, attaching to images of each plane count, and hole masks.

#include "planar/bufferalpha.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"

namespace {

using ZPtr = std::unique_ptr<ZImage, ZImageDelete>;
// Buffers go back through Release() rather than delete, so every Buf needs this deleter.
struct Releaser {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Buf = std::unique_ptr<ImgBuffer, Releaser>;

// A 6 x 4 buffer whose mask byte at (x, y) is the table's.
Buf Masked() {
    Buf b(NewImgBuffer(6, 4, 0, 0));
    b->AllocMask(1);
    const uint8_t rows[4][6] = {
        {0, 128, 255, 10, 20, 30}, {1, 2, 3, 4, 5, 6}, {255, 255, 0, 0, 128, 128}, {9, 8, 7, 6, 5, 4}};
    for (int y = 0; y < 4; ++y) b->WriteMaskRow(0, y, 6, rows[y]);
    return b;
}

// A row stores its planes one after another, each paddedWidth floats long, and rowStride leads to
// the next row. Nothing checks x against the width, so a test can read the padding on purpose.
float At(const ZImage& z, int x, int y, int k) {
    return z.data[size_t(y) * size_t(z.rowStride) + size_t(k) * size_t(z.paddedWidth) + size_t(x)];
}

// Plane k holds v + k in every column, padding included, so a value read later tells which input
// plane it came from.
ZPtr Filled(int w, int h, int planes, float v) {
    ZPtr z(new ZImage(w, h, planes));
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < planes; ++k)
            for (int x = 0; x < z->paddedWidth; ++x)
                z->data[size_t(y) * size_t(z->rowStride) + size_t(k) * size_t(z->paddedWidth) + size_t(x)] =
                    v + float(k);
    return z;
}

TEST(BufferAlpha, BytesStraightAndInverted) {
    Buf b = Masked();
    const float c = 1.0f / 255.0f;
    struct Case {
        int mode;
        float v0, v128, v255;
    };
    // Modes 0 and 1 both expect the straight byte; mode 2 expects 255 minus it, so 128 becomes
    // 127. The comparisons are exact, which is why the expected values are products with c and not
    // quotients by 255.
    const Case cases[] = {{0, 0.0f, 128 * c, 255 * c}, {1, 0.0f, 128 * c, 255 * c}, {2, 255 * c, 127 * c, 0.0f}};
    for (const Case& k : cases) {
        ZPtr a(AlphaFromImgBufferMask(b.get(), {0, 0, 3, 2}, k.mode));
        ASSERT_TRUE(a) << k.mode;
        EXPECT_EQ(a->width, 3);
        EXPECT_EQ(a->height, 2);
        EXPECT_EQ(At(*a, 0, 0, 0), k.v0) << k.mode;
        EXPECT_EQ(At(*a, 1, 0, 0), k.v128) << k.mode;
        EXPECT_EQ(At(*a, 2, 0, 0), k.v255) << k.mode;
        // Buffer column 3 holds byte 10, so a zero here shows that neither it nor its inverse
        // spills past the requested width.
        EXPECT_EQ(At(*a, 3, 0, 0), 0.0f);  // padding
    }
    EXPECT_NEAR(128 * c, 0.50196f, 1e-5f);
    EXPECT_EQ(255 * c, 1.0f);

    // The rectangle is placed in the buffer and clipped to it.
    ZPtr part(AlphaFromImgBufferMask(b.get(), {4, 2, 9, 7}, 0));
    ASSERT_TRUE(part);
    // Right and bottom are exclusive: {4, 2, 9, 7} clipped to 6 x 4 leaves columns 4-5 and rows
    // 2-3.
    EXPECT_EQ(part->width, 2);
    EXPECT_EQ(part->height, 2);
    EXPECT_EQ(part->originX, 4);
    EXPECT_EQ(part->originY, 2);
    EXPECT_EQ(part->sourceWidth, 6);
    EXPECT_EQ(part->sourceHeight, 4);
    // Pixel (1, 1) of the part is buffer pixel (5, 3), whose byte is 4.
    EXPECT_EQ(At(*part, 1, 1, 0), 4 * c);
    // A left edge of 6 equals the buffer width, so no column remains and the result is null.
    EXPECT_EQ(AlphaFromImgBufferMask(b.get(), {6, 0, 9, 4}, 0), nullptr);
    EXPECT_EQ(AlphaFromImgBufferMask(b.get(), {-5, -5, -1, -1}, 0), nullptr);

    Buf plain(NewImgBuffer(6, 4, 0, 0));
    EXPECT_EQ(AlphaFromImgBufferMask(plain.get(), {0, 0, 3, 2}, 0), nullptr);
    EXPECT_EQ(AlphaFromImgBufferMask(nullptr, {0, 0, 3, 2}, 0), nullptr);
}

TEST(BufferAlpha, AttachByPlaneCount) {
    Buf b = Masked();
    const ImgRect r{1, 1, 5, 3};
    const float c = 1.0f / 255.0f;
    struct Case {
        int planes, outPlanes;
        float weight;  // at (0, 1): mask byte 255 at (1, 2)
    };
    // Odd plane counts gain a weight plane in front holding the alpha. Even counts already have
    // one, filled with 2 here, and it is multiplied: 2 * 1 = 2.
    const Case cases[] = {{1, 2, 255 * c}, {2, 2, 2.0f * (255 * c)}, {3, 4, 255 * c}, {4, 4, 2.0f * (255 * c)}};
    for (const Case& k : cases) {
        // The call can return the pointer it was given, so ownership leaves the first ZPtr before
        // the result gets its own; otherwise the image could be deleted twice.
        ZImage* z = Filled(4, 2, k.planes, 2.0f).release();
        ZPtr out(ApplyBufferAlpha(z, b.get(), r, 0));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->channels, k.outPlanes) << k.planes;
        EXPECT_EQ(At(*out, 0, 1, 0), k.weight) << k.planes;
        EXPECT_EQ(At(*out, 1, 1, 0), 0.0f) << k.planes;                            // byte 0 at (2, 2)
        // With 3 planes in, output plane 3 is the former plane 2, which holds 2 + 2 = 4.
        EXPECT_EQ(At(*out, 0, 1, out->channels - 1), 2.0f + float(k.planes - 1));  // values kept
    }
    // Unchanged without a mask plane, a buffer, or when the sizes disagree.
    Buf plain(NewImgBuffer(6, 4, 0, 0));
    // Each call below returns this same pointer, so it stays raw and is deleted once at the end.
    ZImage* z = Filled(4, 2, 3, 1.0f).release();
    EXPECT_EQ(ApplyBufferAlpha(z, plain.get(), r, 0), z);
    EXPECT_EQ(ApplyBufferAlpha(z, nullptr, r, 0), z);
    // Clipped to the buffer, this rectangle is 3 x 2, while the image is 4 x 2.
    EXPECT_EQ(ApplyBufferAlpha(z, b.get(), {3, 1, 9, 3}, 0), z);
    EXPECT_EQ(z->channels, 3);
    ZImageDelete()(z);
    EXPECT_EQ(ApplyBufferAlpha(nullptr, b.get(), r, 0), nullptr);
}

TEST(BufferAlpha, HoleMaskAndWorkers) {
    ZPtr z = Filled(5, 3, 2, 0.5f);
    ZPtr holes = Filled(5, 3, 1, 0.0f);
    holes->data[size_t(holes->rowStride) + 2] = 0.75f;
    ApplyHoleMask(z.get(), holes.get());
    // The weight is scaled by one minus the hole value: 0.5 * (1 - 0.75) = 0.125.
    EXPECT_EQ(At(*z, 2, 1, 0), 0.125f);
    EXPECT_EQ(At(*z, 1, 1, 0), 0.5f);
    EXPECT_EQ(At(*z, 2, 1, 1), 1.5f);  // only the weight plane
    ApplyHoleMask(z.get(), nullptr);
    EXPECT_EQ(At(*z, 2, 1, 0), 0.125f);

    // A tall mask through the task server gives the same planes as inline.
    Buf big(NewImgBuffer(70, 90, 0, 0));
    big->AllocMask(1);
    std::vector<uint8_t> row(70);
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 70; ++x) row[size_t(x)] = uint8_t((x * 7 + y * 13) & 255);
        big->WriteMaskRow(0, y, 70, row.data());
    }
    // This inline result must be made before the server starts, or there would be nothing to
    // compare the parallel run with.
    ZPtr a(AlphaFromImgBufferMask(big.get(), {3, 2, 67, 88}, 2));
    ParallelServer::Start(4);
    ZPtr p(AlphaFromImgBufferMask(big.get(), {3, 2, 67, 88}, 2));
    ASSERT_TRUE(a && p);
    // Whole strides are compared, so the padding has to match as well.
    const size_t n = size_t(a->rowStride) * size_t(a->height);
    EXPECT_EQ(std::vector<float>(a->data, a->data + n), std::vector<float>(p->data, p->data + n));
}

}  // namespace
