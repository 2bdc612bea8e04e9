/*
 * Exercises the image buffers and their factories: what each pixel class reports about its
 * storage, how row formats convert, and how pixels, alpha planes, metadata and reference counts
 * are shared, copied and recycled. One table describes the eight stored classes, and loops over it
 * run the same checks on each; buffers that stand for a colour, a shifted source or a field have
 * tests of their own. Rows usually go in through one format and come out through another, with
 * Describe giving the raw memory where layout matters. Freed blocks wait in shared slots, so the
 * order of releases and allocations matters in the factory tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/keyvaluelist.h"
#include "image/bmpimage.h"
#include "image/bufferfactory.h"
#include "settings/uicolor.h"

namespace {

// Deletes through Release, as a sharing holder would.
struct Releaser {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Buf = std::unique_ptr<ImgBuffer, Releaser>;

// Expected facts of one pixel class. By the table, depth is 0 for 8-bit, 1 for 16-bit, 2 for half
// and 3 for float storage, and floatKind is 1 for halves, 2 for floats and 0 for integers.
struct ClassCase {
    const char* name;
    std::function<ImgBuffer*(int w, int h)> make;
    int depth, bytesPerChannel, channels;
    int strideElems5;  // row stride in elements for width 5
    bool bottomUp;
    int floatKind, is16, mono;
    // Colour classes count the pixels without padding, as 5 * 2 * 3 = 30 for Generic24, while grey
    // ones include it, as 8 * 2 = 16 for Mono24.
    int pixelBytes5x2;  // PixelBytes for 5 x 2
};

const std::vector<ClassCase>& Classes() {
    static const std::vector<ClassCase> cases = {
        {"Generic24", [](int w, int h) { return NewGeneric24(w, h, nullptr); }, 0, 1, 3, 16, true, 0, 0, 0, 30},
        {"Mono24", [](int w, int h) { return NewMono24(w, h, nullptr); }, 0, 1, 1, 8, false, 0, 0, 1, 16},
        {"Generic48", [](int w, int h) { return NewGeneric48(w, h, nullptr); }, 1, 2, 3, 16, false, 0, 1, 0, 60},
        {"Mono48", [](int w, int h) { return NewMono48(w, h, nullptr); }, 1, 2, 1, 8, false, 0, 1, 1, 32},
        {"GenericHalf", [](int w, int h) { return NewGenericHalf(w, h, 1.0f, nullptr); }, 2, 2, 3, 16, false, 1, 0, 0,
         60},
        {"MonoHalf", [](int w, int h) { return NewMonoHalf(w, h, 1.0f, nullptr); }, 2, 2, 1, 8, false, 1, 0, 1, 32},
        {"GenericFloat", [](int w, int h) { return NewGenericFloat(w, h, 1.0f, nullptr); }, 3, 4, 3, 16, false, 2, 0, 0,
         120},
        {"MonoFloat", [](int w, int h) { return NewMonoFloat(w, h, 1.0f, nullptr); }, 3, 4, 1, 8, false, 2, 0, 1, 64},
    };
    return cases;
}

TEST(ImgBuffer, EveryPixelClassDescribesItsStorage) {
    for (const ClassCase& c : Classes()) {
        SCOPED_TRACE(c.name);
        Buf b(c.make(5, 2));
        ImgFormatDesc d;
        void* pixels = nullptr;
        // Preset to a non-null value, so the null seen below must have been written by Describe.
        uint8_t* mask = reinterpret_cast<uint8_t*>(1);
        ASSERT_EQ(b->Describe(&d, &pixels, &mask), 1);
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.bytesPerChannel, c.bytesPerChannel);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.width, 5);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.rowBytes, c.strideElems5 * c.bytesPerChannel);
        EXPECT_EQ(d.hasMask, 0);
        EXPECT_EQ(d.maskRowBytes, 0);
        EXPECT_EQ(mask, nullptr);
        EXPECT_EQ(b->FloatKind(), c.floatKind);
        EXPECT_EQ(b->Is16Bit(), c.is16);
        EXPECT_EQ(b->IsMono(), c.mono);
        EXPECT_EQ(b->PixelBytes(), c.pixelBytes5x2);
        // Pixels gives the raw block for Generic24 alone; for the other classes it is null and
        // Describe is the way to the memory.
        EXPECT_EQ(b->Pixels(), c.depth == 0 && c.channels == 3 ? pixels : nullptr);

        // Row order: write a white row 0 through the 8-bit rows and find it in memory.
        std::vector<uint8_t> row(15, 255), zero(15, 0);
        b->WriteRow8(0, 0, 5, row.data());
        b->WriteRow8(0, 1, 5, zero.data());
        const uint8_t* first = static_cast<uint8_t*>(pixels);
        bool firstRowIsWhite = false;
        // Any nonzero byte counts as white, since a half 1.0 is 0x3C00 and its low byte is zero.
        // Padding is left out, as only the pixels have known values. In Generic24 the memory
        // starts with row 1, the black one.
        for (int i = 0; i < 5 * c.channels * c.bytesPerChannel; ++i) firstRowIsWhite |= first[i] != 0;
        EXPECT_EQ(firstRowIsWhite, !c.bottomUp);
        b->AllocMask(1);
        ASSERT_EQ(b->Describe(&d, nullptr, &mask), 1);
        EXPECT_EQ(d.hasMask, 1);
        EXPECT_EQ(d.maskRowBytes, 5);
        EXPECT_EQ(mask, b->Mask());
        EXPECT_EQ(b->MaskBytes(), 10);
    }
}

TEST(ImgBuffer, StridesOfSmallSizes) {
    ImgFormatDesc d;
    Buf g1(NewGeneric24(1, 1, nullptr));
    g1->Describe(&d, nullptr, nullptr);
    EXPECT_EQ(d.rowBytes, 4);
    // A 5 x 2 Generic24: 16 bytes a row, row 0 at byte 16.
    Buf g(NewGeneric24(5, 2, nullptr));
    const uint8_t px[3] = {1, 2, 3};
    g->WriteRow8(0, 0, 1, px);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(g->Pixels()) + 16, px, 3), 0);
    Buf m(NewMono24(5, 2, nullptr));
    m->Describe(&d, nullptr, nullptr);
    EXPECT_EQ(d.rowBytes, 8);
}

// Every row format round trip that the storage keeps exactly, per class.
TEST(ImgBuffer, RowFormatsRoundTripThroughEveryClass) {
    for (const ClassCase& c : Classes()) {
        SCOPED_TRACE(c.name);
        Buf b(c.make(4, 3));
        const uint8_t bgr[12] = {0, 0, 0, 255, 255, 255, 10, 20, 30, 128, 128, 128};
        for (int y = 0; y < 3; ++y) b->WriteRow8(0, y, 4, bgr);
        uint8_t back[12];
        b->ReadRow8(0, 2, 4, back);
        for (int i = 0; i < 4; ++i) {
            if (c.channels == 3) {
                EXPECT_EQ(std::memcmp(back + 3 * i, bgr + 3 * i, 3), 0) << i;
            } else {  // grey keeps the green byte
                for (int k = 0; k < 3; ++k) EXPECT_EQ(back[3 * i + k], bgr[3 * i + 1]) << i;
            }
        }
        uint16_t rgba[16];
        for (auto& v : rgba) v = 0xBEEF;
        b->ReadRow16Rgba(0, 1, 4, rgba);
        EXPECT_EQ(rgba[3], 0xBEEF);  // alpha left as it was
        EXPECT_EQ(rgba[4], 65535);
        float f[12];
        b->ReadRowFloat(0, 0, 4, f);
        EXPECT_FLOAT_EQ(f[3], 1.0f);
        EXPECT_FLOAT_EQ(f[0], 0.0f);
        float grey[4];
        EXPECT_EQ(b->ReadGreyRowFloat(0, 0, 4, grey), 1);
        EXPECT_FLOAT_EQ(grey[1], 1.0f);
    }
}

// Grey of a colour pixel is (R + 2G + B) / 4 in every colour class: R 200, G 100, B 40 gives
// 440 / 1020 (weights 2R + G + B would give 540 / 1020).
TEST(ImgBuffer, ColourClassesReadGreyAsRPlusTwoGPlusBOverFour) {
    // The second pixel shows the weight of red by itself: 255 / 4 here, where 2R + G + B would
    // give twice that.
    const uint8_t bgr[6] = {40, 100, 200, 0, 0, 255};  // (200, 100, 40), then pure red
    const float want[2] = {440.0f / 1020.0f, 255.0f / 1020.0f};
    for (const ClassCase& c : Classes()) {
        if (c.channels != 3) continue;
        SCOPED_TRACE(c.name);
        Buf b(c.make(2, 1));
        b->WriteRow8(0, 0, 2, bgr);
        float grey[2] = {-1.0f, -1.0f};
        ASSERT_EQ(b->ReadGreyRowFloat(0, 0, 2, grey), 1);
        // Near 0.43 neighbouring halves lie 2^-12, about 0.00024, apart, so half storage gets the
        // wider tolerance.
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(grey[i], want[i], c.depth == 2 ? 1e-3 : 1e-6) << i;
    }
}

TEST(ImgBuffer, ConversionExamples) {
    {
        Buf g(NewGeneric48(1, 1, nullptr));
        const uint16_t v[3] = {0x12FF, 0x12FF, 0x12FF};
        g->WriteRow16Rgb(0, 0, 1, v);
        uint8_t b[3];
        // Going to 8 bits keeps the high byte; dividing by 257 and rounding would give 0x13.
        g->ReadRow8(0, 0, 1, b);
        EXPECT_EQ(b[0], 0x12);
    }
    {
        Buf g(NewGeneric24(1, 1, nullptr));
        const uint8_t px[3] = {0xAB, 0xAB, 0xAB};
        g->WriteRow8(0, 0, 1, px);
        uint16_t out[4];
        g->ReadRow16Rgba(0, 0, 1, out);
        EXPECT_EQ(out[0], 0xABAB);
        EXPECT_EQ(g->SampleChannel(0.7, 0.2, 0), 0xAB);
        // An unknown channel gives 0 in this class, while GenericFloat and GenericHalf throw.
        EXPECT_EQ(g->SampleChannel(0, 0, 5), 0);
    }
    {
        Buf f(NewGenericFloat(2, 1, 1.0f, nullptr));
        const float in[6] = {1.5f, -0.2f, 0.5f, 0, 0, 0};
        f->WriteRowFloat(0, 0, 2, in);
        uint16_t out[8];
        // Out-of-range floats are clamped on the way to integers: 1.5 to 65535 and -0.2 to 0.
        f->ReadRow16Rgba(0, 0, 2, out);
        EXPECT_EQ(out[0], 65535);
        EXPECT_EQ(out[1], 0);
        EXPECT_THROW(f->SampleChannel(0, 0, 5), std::logic_error);
        const uint8_t bytes[6] = {1, 2, 3, 250, 128, 0};
        f->WriteRow8(0, 0, 2, bytes);
        uint8_t back[6];
        f->ReadRow8(0, 0, 2, back);
        EXPECT_EQ(std::memcmp(back, bytes, 6), 0);
        // Writing bytes divides by 255 times the scale and float reads give the stored value
        // unscaled, so with scale 2 the red byte 3 comes back as 3 / 510.
        f->SetValueScale(2.0f);
        f->WriteRow8(0, 0, 2, bytes);
        float stored[6];
        f->ReadRowFloat(0, 0, 2, stored);
        EXPECT_FLOAT_EQ(stored[0], 3.0f / 510.0f);  // R is the third byte
    }
    {
        Buf m(NewMono24(1, 1, nullptr));
        const uint8_t px[3] = {10, 200, 30};
        m->WriteRow8(0, 0, 1, px);
        uint8_t back[3];
        m->ReadRow8(0, 0, 1, back);
        EXPECT_EQ(back[0], 200);
        EXPECT_EQ(back[1], 200);
        EXPECT_EQ(back[2], 200);
    }
    {
        Buf h(NewGenericHalf(1, 1, 1.0f, nullptr));
        try {
            h->SampleChannel(0, 0, 3);
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "channelIndex(): invalid parameter");
        }
    }
    {
        Buf m(NewMonoHalf(1, 1, 2.0f, nullptr));
        const half q(0.25f);
        m->WriteRowHalf(0, 0, 1, &q);  // base body: nothing for grey halves
        // The value goes straight into the pixel array because the half write above leaves a grey
        // buffer alone. Reading applies the scale: 0.25 * 2 * 255 = 127.5, rounded to the even
        // 128.
        static_cast<MonoHalf*>(m.get())->pixels[0] = q;
        uint8_t back[3];
        m->ReadRow8(0, 0, 1, back);
        EXPECT_EQ(back[0], 128);
        EXPECT_FLOAT_EQ(m->ValueScale(), 2.0f);
    }
}

TEST(ImgBuffer, ReferenceCountsAndLinks) {
    // A new buffer has count 0, so Release without AddRef gives -1, and after one AddRef it gives
    // 0.
    EXPECT_EQ(NewGeneric24(2, 2, nullptr)->Release(), -1);
    ImgBuffer* b = NewGeneric24(2, 2, nullptr);
    EXPECT_EQ(b->AddRef(), 1);
    EXPECT_EQ(b->Release(), 0);

    Buf holder(NewGeneric24(2, 2, nullptr));
    ImgBuffer* linked = NewMono24(2, 2, nullptr);
    // The count runs 0, 1 with this reference, 2 once linked, still 2 when relinked, 1 after the
    // link is dropped and 0 at the end. Without it the buffer could be gone before the last check.
    linked->AddRef();  // the test's own reference
    holder->SetLinked(linked);
    EXPECT_EQ(linked->RefCount(), 2);
    holder->SetLinked(linked);  // relinking the same buffer keeps it alive
    EXPECT_EQ(linked->RefCount(), 2);
    holder->SetLinked(nullptr);
    EXPECT_EQ(linked->Release(), 0);
}

TEST(ImgBuffer, MaskPlane) {
    Buf b(NewMono24(4, 3, nullptr));
    EXPECT_EQ(b->MaskMode(), 0);
    // Without a plane the picture is opaque: MaskAt gives 1.0 and row reads fill in 255.
    EXPECT_DOUBLE_EQ(b->MaskAt(1, 1), 1.0);
    uint8_t row[4] = {1, 2, 3, 4};
    b->ReadMaskRow(0, 0, 4, row);
    EXPECT_EQ(row[0], 255);
    b->WriteMaskRow(0, 0, 4, row);  // no plane: nothing
    b->AllocMask(0);
    EXPECT_EQ(b->MaskBytes(), 0);
    EXPECT_EQ(b->Mask(), nullptr);
    b->AllocMask(1);
    const uint8_t ramp[4] = {0, 51, 102, 255};
    for (int y = 0; y < 3; ++y) b->WriteMaskRow(0, y, 4, ramp);
    EXPECT_DOUBLE_EQ(b->MaskAt(-0.4, 2.0), 0.0);         // rounds to column 0
    EXPECT_DOUBLE_EQ(b->MaskAt(1.5, 0.0), 102.0 / 255);  // 1.5 rounds to even 2
    EXPECT_DOUBLE_EQ(b->MaskAt(4 - 0.4, 0), 0.0);        // rounds to the width: outside
    const uint8_t rgba[16] = {0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 6};
    b->WriteMaskRowFromRgba(0, 1, 4, rgba + 3);
    b->ReadMaskRow(0, 1, 4, row);
    EXPECT_EQ(row[0], 9);
    EXPECT_EQ(row[3], 6);

    // A borrowed plane is copied by OwnMask.
    uint8_t borrowed[12] = {};
    // The 0 marks the plane as borrowed, since stack memory must not be freed by the buffer.
    b->AttachMask(borrowed, 0);
    b->OwnMask();
    EXPECT_NE(b->Mask(), borrowed);
    b->AttachMask(nullptr, 0);
    EXPECT_EQ(b->MaskMode(), -1);
}

TEST(ImgBuffer, MaskPictureWithoutPlane) {
    Buf b(NewGeneric24(3, 2, nullptr));
    BITMAPINFOHEADER h;
    uint8_t* block = nullptr;
    ASSERT_EQ(b->ToBmp24(&h, &block), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 24);
    // A row of three pixels takes 9 bytes, padded to 12. Without a plane the picture is white, and
    // the block is the caller's to free.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 9; ++i) EXPECT_EQ(block[12 * r + i], 255);
    std::free(block);
}

TEST(ImgBuffer, Metadata) {
    Buf a(NewGeneric24(1, 1, nullptr));
    Buf b(NewGeneric24(1, 1, nullptr));
    EXPECT_EQ(a->MetaCount(), 0);
    EXPECT_STREQ(a->MetaFind("x"), "");
    EXPECT_STREQ(a->MetaName(0), "");
    a->CopyMetaFrom(a.get());
    a->CopyMetaFrom(nullptr);
    a->CopyMetaFrom(b.get());
    EXPECT_EQ(a->MetaCount(), 0);
    a->MetaSet("k", "mine");
    a->MetaSet("z", "kept");
    b->MetaSet("k", "theirs");
    // CopyMetaFrom merges: the source wins for a shared key, other keys keep their value and
    // place. MetaAssign further down replaces the list as a whole.
    a->CopyMetaFrom(b.get());
    EXPECT_STREQ(a->MetaFind("k"), "theirs");
    EXPECT_STREQ(a->MetaFind("z"), "kept");
    EXPECT_EQ(a->MetaHas("z"), 1);
    EXPECT_STREQ(a->MetaName(1), "z");
    KeyValList list;
    list.Set("only", "1");
    a->MetaAssign(&list);
    EXPECT_EQ(a->MetaCount(), 1);
    EXPECT_STREQ(a->MetaValue(0), "1");
}

TEST(ImgBuffer, ClonesAndOwnPixels) {
    for (const ClassCase& c : Classes()) {
        SCOPED_TRACE(c.name);
        Buf src(c.make(3, 2));
        const uint8_t px[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        src->WriteRow8(0, 0, 3, px);
        src->WriteRow8(0, 1, 3, px);
        src->AllocMask(1);
        src->WriteMaskRow(0, 0, 3, px);
        src->SetTag(42);
        src->frame = 17;
        src->MetaSet("a", "b");
        // The clone takes tag, frame, metadata, pixels and mask, but starts with its own count of
        // 0 and its own memory.
        Buf copy(src->Clone());
        EXPECT_EQ(copy->GetTag(), 42);
        EXPECT_EQ(copy->frame, 17);
        EXPECT_STREQ(copy->MetaFind("a"), "b");
        EXPECT_EQ(copy->RefCount(), 0);
        EXPECT_NE(copy->Mask(), src->Mask());
        void *p1, *p2;
        src->Describe(nullptr, &p1, nullptr);
        copy->Describe(nullptr, &p2, nullptr);
        EXPECT_NE(p1, p2);
        uint8_t a[9], b[9];
        src->ReadRow8(0, 1, 3, a);
        copy->ReadRow8(0, 1, 3, b);
        EXPECT_EQ(std::memcmp(a, b, 9), 0);
        uint8_t m[3];
        copy->ReadMaskRow(0, 0, 3, m);
        EXPECT_EQ(m[2], 3);
    }
}

TEST(ImgBuffer, OwnPixelsOfBorrowedPixels) {
    // The 8-bit, 16-bit and float classes drop the link once they own a copy; the half
    // classes keep it.
    for (bool halfClass : {false, true}) {
        ImgBuffer* src = halfClass ? NewGenericHalf(2, 2, 1.0f, nullptr) : NewGeneric48(2, 2, nullptr);
        // The test's reference lets src outlive wrap. Either way the count ends at 0: the 16-bit
        // class drops its link in OwnPixels, the half class when wrap is destroyed.
        src->AddRef();
        Buf wrap(WrapImgBuffer(src));
        ASSERT_NE(wrap, nullptr);
        EXPECT_EQ(src->RefCount(), 2);
        wrap->OwnPixels();
        void *a, *b;
        src->Describe(nullptr, &a, nullptr);
        wrap->Describe(nullptr, &b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(wrap->GetLinked() != nullptr, halfClass);
        wrap->OwnPixels();  // owned already: nothing more
        void* c;
        wrap->Describe(nullptr, &c, nullptr);
        EXPECT_EQ(b, c);
        wrap.reset();
        EXPECT_EQ(src->Release(), 0);
    }
}

// ---- Derived buffers

TEST(DerivedBuffers, EmptyAndBlack) {
    Buf e(new EmptyImgBuffer(4, 2, 1, 2, 3));
    uint16_t rgba[4] = {9, 9, 9, 9};
    e->ReadRow16Rgba(0, 0, 1, rgba);
    // The constructor takes blue, green, red, while the 16-bit row is red first: 3 * 257 = 771, 2
    // * 257 = 514 and 257. Alpha is written as 0 here, where the stored classes leave it alone.
    EXPECT_EQ(rgba[0], 771);
    EXPECT_EQ(rgba[1], 514);
    EXPECT_EQ(rgba[2], 257);
    EXPECT_EQ(rgba[3], 0);
    float g;
    EXPECT_EQ(e->ReadGreyRowFloat(0, 0, 1, &g), 1);
    EXPECT_FLOAT_EQ(g, 2.0f / 255);
    EXPECT_EQ(e->SampleChannel(0, 0, 0), 3);
    EXPECT_EQ(e->Describe(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(e->MaskMode(), -1);
    EXPECT_EQ(e->PixelBytes(), 72);
    Buf ec(e->Clone());
    EXPECT_EQ(static_cast<EmptyImgBuffer*>(ec.get())->colour[2], 3);

    Buf k(NewBlackImgBuffer(4, 2));
    // The black buffer answers the two mask reads differently: 1.0 through MaskAt but 0 through
    // ReadMaskRow.
    EXPECT_DOUBLE_EQ(k->MaskAt(1, 1), 1.0);
    uint8_t m[4] = {7, 7, 7, 7};
    k->ReadMaskRow(0, 0, 4, m);
    EXPECT_EQ(m[0], 0);
    k->AllocMask(5);
    EXPECT_EQ(k->MaskMode(), 5);
    uint16_t px[4] = {5, 5, 5, 5};
    k->ReadRow16Rgba(0, 0, 1, px);
    EXPECT_EQ(px[3], 0);
}

TEST(DerivedBuffers, CapsuleClipsAndShifts) {
    ImgBuffer* src = NewGeneric24(10, 10, nullptr);
    for (int y = 0; y < 10; ++y) {
        uint8_t row[30];
        for (int x = 0; x < 10; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(10 * y + x);
        src->WriteRow8(0, y, 10, row);
    }
    Buf cap(NewImgCapsule(src, 100, 50, 20, 5));
    ImgRect r;
    cap->FullRect(&r);
    EXPECT_EQ(r.x0, 20);
    EXPECT_EQ(r.y0, 5);
    EXPECT_EQ(r.x1, 30);
    EXPECT_EQ(r.y1, 15);
    uint8_t out[300];
    std::memset(out, 99, sizeof out);
    // Column 15 lies 5 left of the source, so five zeros come first; then column 20, row 7 maps to
    // source (0, 2), value 20. The 99 fill shows that the zeros were really written.
    cap->ReadRow8(15, 7, 10, out);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[3 * i], 0) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[3 * (5 + i)], 20 + i) << i;  // source (i, 2)
    std::memset(out, 99, sizeof out);
    cap->ReadRow8(0, 4, 100, out);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(out[i], 0);
    uint8_t in[300];
    std::memset(in, 0, sizeof in);
    for (int i = 0; i < 100; ++i) in[3 * i] = uint8_t(200 + (i % 50));
    // Column 25, row 14 is source (5, 9). Five of the 100 pixels fit before the source ends; the
    // rest is dropped and source pixel 4 keeps its 94.
    cap->WriteRow8(25, 14, 100, in);  // source pixels (5..9, 9) only
    uint8_t srow[30];
    src->ReadRow8(0, 9, 10, srow);
    EXPECT_EQ(srow[3 * 4], 94);
    EXPECT_EQ(srow[3 * 5], 200);
    EXPECT_EQ(srow[3 * 9], 204);
    float grey[3];
    // The capsule returns 0 for this grey float row, where stored classes return 1, so callers
    // must check the result before using the values.
    EXPECT_EQ(cap->ReadGreyRowFloat(0, 0, 3, grey), 0);

    // The mask picture shows zeros beside the source, not stale bytes.
    src->AllocMask(1);
    uint8_t ones[10];
    std::memset(ones, 255, 10);
    for (int y = 0; y < 10; ++y) src->WriteMaskRow(0, y, 10, ones);
    BITMAPINFOHEADER h;
    uint8_t* block = nullptr;
    cap->ToBmp24(&h, &block);
    ASSERT_NE(block, nullptr);
    const int stride = 300;
    // Picture rows are stored bottom up, so row 7 of 50 is stored row 42; 100 * 3 = 300 bytes need
    // no padding. The source covers columns 20 to 29.
    const uint8_t* top = block + size_t(49 - 7) * stride;  // picture row 7
    EXPECT_EQ(top[3 * 19], 0);
    EXPECT_EQ(top[3 * 20], 255);
    EXPECT_EQ(top[3 * 30], 0);
    std::free(block);
}

TEST(DerivedBuffers, CapsuleWithoutSource) {
    // Without a source the capsule gives neutral answers: zeros for pixels and mask, scale 1.0 and
    // mode -1. There is no storage to share, so wrapping it yields null.
    Buf cap(NewImgCapsule(nullptr, 8, 8, 0, 0));
    EXPECT_EQ(cap->HasPixels(), 0);
    EXPECT_FLOAT_EQ(cap->ValueScale(), 1.0f);
    EXPECT_EQ(cap->MaskMode(), -1);
    EXPECT_EQ(cap->PixelBytes(), 0);
    EXPECT_DOUBLE_EQ(cap->MaskAt(1, 1), 0.0);
    float f[6] = {1, 1, 1, 1, 1, 1};
    cap->ReadRowFloat(0, 0, 2, f);
    for (float v : f) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(WrapImgBuffer(cap.get()), nullptr);
}

TEST(DerivedBuffers, FieldRowsAndDetach) {
    ImgBuffer* field = NewMono24(10, 4, nullptr);
    for (int y = 0; y < 4; ++y) {
        uint8_t row[10];
        std::memset(row, 10 * (y + 1), 10);
        field->WriteGreyRow8(0, y, 10, row);
    }
    Buf fb(NewFieldBuffer(field, 1, 10, 8));
    ImgRect r;
    fb->FullRect(&r);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 1);
    EXPECT_EQ(r.x1, 10);
    EXPECT_EQ(r.y1, 8);
    uint8_t v;
    // The field holds half the rows of the frame. Frame rows 0, 3 and 7 give field rows 0, 1 and
    // 3, which is y / 2, so row 0, above the first line at y0 = 1, is served too.
    fb->ReadGreyRow8(0, 0, 1, &v);
    EXPECT_EQ(v, 10);
    fb->ReadGreyRow8(0, 7, 1, &v);
    EXPECT_EQ(v, 40);
    fb->ReadGreyRow8(0, 3, 1, &v);
    EXPECT_EQ(v, 20);
    // Detaching takes the field away from the wrapper, so destroying the wrapper leaves it alive
    // and the test must release it.
    EXPECT_EQ(fb->DetachSource(), field);
    fb.reset();
    EXPECT_EQ(field->Width(), 10);  // still alive, the caller's now
    field->Release();
}

// ---- Factories

void* FailingAllocator(size_t) { return nullptr; }

TEST(BufferFactory, ByCodeLikeAndWrap) {
    // The last two arguments (-1, 3) give a GenericFloat and (100, 7) a GenericHalf, with the
    // final number kept as the tag; (0, -1) and (9, 0) both give a Generic24.
    Buf f(NewImgBuffer(4, 4, -1, 3));
    EXPECT_NE(dynamic_cast<GenericFloat*>(f.get()), nullptr);
    EXPECT_EQ(f->GetTag(), 3);
    Buf h(NewImgBuffer(4, 4, 100, 7));
    EXPECT_NE(dynamic_cast<GenericHalf*>(h.get()), nullptr);
    EXPECT_EQ(h->GetTag(), 7);
    Buf a(NewImgBuffer(4, 4, 0, -1));
    EXPECT_NE(dynamic_cast<Generic24*>(a.get()), nullptr);
    Buf b(NewImgBuffer(4, 4, 9, 0));
    EXPECT_NE(dynamic_cast<Generic24*>(b.get()), nullptr);

    ImgBuffer* empty = NewEmptyImgBuffer(4, 4);
    EXPECT_EQ(WrapImgBuffer(empty), nullptr);
    empty->Release();

    ImgBuffer* src = NewGenericFloat(4, 4, 2.0f, nullptr);
    src->AddRef();
    src->AllocMask(1);
    // A wrapper borrows pixels and mask and holds a reference on src, so src can't vanish under
    // it. The scale isn't taken over: src has 2.0, the wrapper 1.0.
    ImgBuffer* wrap = WrapImgBuffer(src);
    ASSERT_NE(dynamic_cast<GenericFloat*>(wrap), nullptr);
    EXPECT_FLOAT_EQ(wrap->ValueScale(), 1.0f);
    EXPECT_EQ(wrap->GetTag(), 3);
    EXPECT_EQ(wrap->GetLinked(), src);
    EXPECT_EQ(src->RefCount(), 2);
    EXPECT_EQ(wrap->Mask(), src->Mask());
    void *p1, *p2;
    src->Describe(nullptr, &p1, nullptr);
    wrap->Describe(nullptr, &p2, nullptr);
    EXPECT_EQ(p1, p2);
    wrap->Release();
    EXPECT_EQ(src->RefCount(), 1);
    src->Release();

    ImgBuffer* mh = NewMonoHalf(2, 2, 0.5f, nullptr);
    mh->MetaSet("m", "1");
    mh->SetTag(9);
    // Class, scale and metadata follow the model; the size is given by the caller and the tag is
    // -1, not the model's 9.
    Buf like(NewImgBufferLike(3, 3, mh));
    EXPECT_NE(dynamic_cast<MonoHalf*>(like.get()), nullptr);
    EXPECT_FLOAT_EQ(like->ValueScale(), 0.5f);
    EXPECT_STREQ(like->MetaFind("m"), "1");
    EXPECT_EQ(like->GetTag(), -1);
    mh->Release();
}

// A 5 x 3 buffer needs its padded rows: 3 * 16 = 48 bytes for Generic24, 24 for Mono24, 96 for
// Generic48 and 192 for GenericFloat. Waiting blocks of these sizes would hide the failure.
TEST(BufferFactory, AllocationFailureGivesTheInterfaceColour) {
    // A block waiting in a slot would be reused instead of failing: take it out first.
    for (size_t bytes : {48, 24, 96, 192, 64, 32})
        for (PixelGroup g : {PixelGroup::A, PixelGroup::B}) std::free(TakePixelBlock(g, bytes));
    SetPixelBlockAllocatorForTesting(FailingAllocator);
    std::vector<ImgBuffer*> made = {
        NewGeneric24(5, 3, nullptr),          NewMono24(5, 3, nullptr),
        NewGeneric48(5, 3, nullptr),          NewMono48(5, 3, nullptr),
        NewGenericFloat(5, 3, 1.0f, nullptr), NewMonoFloat(5, 3, 1.0f, nullptr),
        NewGenericHalf(5, 3, 1.0f, nullptr),  NewMonoHalf(5, 3, 1.0f, nullptr),
    };
    SetPixelBlockAllocatorForTesting(nullptr);
    const int32_t c = UIColor(403);
    for (ImgBuffer* b : made) {
        // A factory that can't get its pixels returns a plain-colour buffer of the requested size
        // instead of null.
        ASSERT_NE(dynamic_cast<EmptyImgBuffer*>(b), nullptr);
        EXPECT_EQ(b->Width(), 5);
        EXPECT_EQ(b->Height(), 3);
        EXPECT_EQ(b->Describe(nullptr, nullptr, nullptr), 0);
        uint8_t px[3];
        b->ReadRow8(4, 2, 1, px);
        EXPECT_EQ(px[0], uint8_t(c >> 16));
        EXPECT_EQ(px[1], uint8_t(c >> 8));
        EXPECT_EQ(px[2], uint8_t(c));
        b->Release();
    }
}

TEST(BufferFactory, RecycledBlocksAcrossClasses) {
    ImgBuffer* g = NewGeneric24(640, 480, nullptr);
    void* block = g->Pixels();
    g->Release();
    Buf mono(NewMono24(480, 640, nullptr));
    void* p = nullptr;
    mono->Describe(nullptr, &p, nullptr);
    EXPECT_NE(p, block);
    Buf half(NewGenericHalf(640, 480, 1.0f, nullptr));
    half->Describe(nullptr, &p, nullptr);
    EXPECT_NE(p, block);
    // A block is reused when the byte count matches, even by another class: 640 * 3 * 480 = 921600
    // = 1280 * 2 * 360. The 480 x 640 Mono24 needs 307200 and the half buffer 1843200, so neither
    // takes it.
    Buf m48(NewMono48(1280, 360, nullptr));
    m48->Describe(nullptr, &p, nullptr);
    EXPECT_EQ(p, block);
}

TEST(BufferFactory, AlphaPlanesAreRecycledApartFromPixels) {
    ImgBuffer* first = NewGenericFloat(64, 48, 1.0f, nullptr);
    first->AllocMask(1);
    uint8_t* plane = first->Mask();
    ASSERT_NE(plane, nullptr);
    first->Release();
    // 64 x 48 bytes is also a 16 x 64 Generic24's pixel block: the pixel slot never takes a plane.
    Buf pixels(NewGeneric24(16, 64, nullptr));
    EXPECT_NE(pixels->Pixels(), static_cast<void*>(plane));
    Buf other(NewMono24(48, 65, nullptr));  // another plane size: a new plane
    other->AllocMask(1);
    EXPECT_NE(other->Mask(), plane);
    // The same size in any class takes it, and a borrowed plane's copy is its own bytes.
    Buf mono(NewMonoHalf(48, 64, 1.0f, nullptr));
    std::vector<uint8_t> borrowed(48 * 64);
    for (size_t i = 0; i < borrowed.size(); ++i) borrowed[i] = uint8_t(i * 7);
    mono->AttachMask(borrowed.data(), 0);
    mono->OwnMask();
    // 48 x 64 and 64 x 48 are both 3072 bytes; the size counts, not the shape.
    EXPECT_EQ(mono->Mask(), plane);
    EXPECT_EQ(std::memcmp(mono->Mask(), borrowed.data(), borrowed.size()), 0);
    // An owned plane handed over goes back to the slot when dropped.
    auto* handed = static_cast<uint8_t*>(std::malloc(48 * 64));
    // The 1 hands the plane over, so the test doesn't free it. The old plane of mono goes to the
    // slot, next takes it, and AllocMask(0) then puts handed there for last.
    mono->AttachMask(handed, 1);
    Buf next(NewGeneric48(64, 48, nullptr));
    next->AllocMask(1);
    EXPECT_EQ(next->Mask(), plane);  // the plane dropped by AttachMask waited in the slot
    mono->AllocMask(0);
    Buf last(NewGeneric48(48, 64, nullptr));
    last->AllocMask(1);
    EXPECT_EQ(last->Mask(), handed);
}

TEST(BufferFactory, RectangleRecords) {
    RectBgr8 a({2, 3, 7, 5});
    // The corner at x1, y1 is exclusive: 7 - 2 = 5 and 5 - 3 = 2. Widths round up to a multiple of
    // four, 5 to 8 and 3 to 4, and count is stride times height, 4 * 2 = 8.
    EXPECT_EQ(a.width, 5);
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(a.stride, 8);
    std::free(a.pixels);
    RectRgba16 b(11, 12, {0, 0, 3, 2});
    EXPECT_EQ(b.stride, 4);
    EXPECT_EQ(b.count, 8);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.a, 11);
    EXPECT_EQ(b.b, 12);
    std::free(b.pixels);
}

}  // namespace
