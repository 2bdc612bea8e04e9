#include "image/bufferfactory.h"

#include <cstdlib>

#include "settings/uicolor.h"

namespace {

// The buffer when it got its pixels, else the interface-coloured stand-in.
template <typename B>
ImgBuffer* Checked(B* buffer, int w, int h) {
    if (buffer->pixels) return buffer;
    delete buffer;
    return NewEmptyImgBuffer(w, h);
}

}  // namespace

ImgBuffer* NewGeneric24(int w, int h, uint8_t* p) { return Checked(new Generic24(w, h, p), w, h); }
ImgBuffer* NewMono24(int w, int h, uint8_t* p) { return Checked(new Mono24(w, h, p), w, h); }
ImgBuffer* NewGeneric48(int w, int h, uint16_t* p) { return Checked(new Generic48(w, h, p), w, h); }
ImgBuffer* NewMono48(int w, int h, uint16_t* p) { return Checked(new Mono48(w, h, p), w, h); }
ImgBuffer* NewGenericFloat(int w, int h, float s, float* p) { return Checked(new GenericFloat(w, h, s, p), w, h); }
ImgBuffer* NewMonoFloat(int w, int h, float s, float* p) { return Checked(new MonoFloat(w, h, s, p), w, h); }
ImgBuffer* NewGenericHalf(int w, int h, float s, half* p) { return Checked(new GenericHalf(w, h, s, p), w, h); }
ImgBuffer* NewMonoHalf(int w, int h, float s, half* p) { return Checked(new MonoHalf(w, h, s, p), w, h); }

ImgBuffer* NewImgBuffer(int w, int h, int code, int tag) {
    // A code of -1 defers to the tag: (-1, 3) gives a float buffer tagged 3, while (1, 3) gives a
    // 16-bit buffer that is still tagged 3.
    const int kind = code == -1 ? tag : code;
    ImgBuffer* b;
    switch (kind) {
    case 1: b = NewGeneric48(w, h, nullptr); break;
    case 2:
    case 100: b = NewGenericHalf(w, h, 1.0f, nullptr); break;
    case 3: b = NewGenericFloat(w, h, 1.0f, nullptr); break;
    default: b = NewGeneric24(w, h, nullptr); break;
    }
    b->SetTag(tag);
    return b;
}

ImgBuffer* NewImgBufferLike(int w, int h, ImgBuffer* source) {
    // 0 means integer samples, 2 full floats, and any other value is taken as half. The value
    // scale is asked for and passed on just in the float branch.
    const int k = source->FloatKind();
    const bool mono = source->IsMono() != 0;
    ImgBuffer* b;
    if (k != 0) {
        const float s = source->ValueScale();
        if (mono)
            b = k == 2 ? NewMonoFloat(w, h, s, nullptr) : NewMonoHalf(w, h, s, nullptr);
        else
            b = k == 2 ? NewGenericFloat(w, h, s, nullptr) : NewGenericHalf(w, h, s, nullptr);
    } else if (source->Is16Bit()) {
        b = mono ? NewMono48(w, h, nullptr) : NewGeneric48(w, h, nullptr);
    } else {
        b = mono ? NewMono24(w, h, nullptr) : NewGeneric24(w, h, nullptr);
    }
    b->CopyMetaFrom(source);
    return b;
}

ImgBuffer* WrapImgBuffer(ImgBuffer* source) {
    ImgFormatDesc d;
    void* pixels = nullptr;
    uint8_t* mask = nullptr;
    if (!source || !source->Describe(&d, &pixels, &mask) || !pixels) return nullptr;
    ImgBuffer* b = nullptr;
    const int w = d.width, h = d.height;
    // Depth codes 0 to 3 mean the same as in NewImgBuffer. A channel count other than 1 or 3, or
    // another depth, leaves b null.
    if (d.channels == 3) {
        switch (d.depth) {
        case 0: b = NewGeneric24(w, h, static_cast<uint8_t*>(pixels)); break;
        case 1: b = NewGeneric48(w, h, static_cast<uint16_t*>(pixels)); break;
        case 2: b = NewGenericHalf(w, h, 1.0f, static_cast<half*>(pixels)); break;
        case 3: b = NewGenericFloat(w, h, 1.0f, static_cast<float*>(pixels)); break;
        }
    } else if (d.channels == 1) {
        switch (d.depth) {
        case 0: b = NewMono24(w, h, static_cast<uint8_t*>(pixels)); break;
        case 1: b = NewMono48(w, h, static_cast<uint16_t*>(pixels)); break;
        case 2: b = NewMonoHalf(w, h, 1.0f, static_cast<half*>(pixels)); break;
        case 3: b = NewMonoFloat(w, h, 1.0f, static_cast<float*>(pixels)); break;
        }
    }
    if (!b) return nullptr;
    b->SetTag(d.depth);
    b->CopyMetaFrom(source);
    // The new buffer merely borrows the pixels, so it has to be linked to their owner before it is
    // handed out.
    b->SetLinked(source);
    b->AttachMask(source->Mask(), 0);
    return b;
}

ImgBuffer* NewEmptyImgBuffer(int w, int h) {
    // Splits the colour into three bytes, bits 16-23 first: 0x102030 passes 0x10, 0x20, 0x30.
    // Checked is not used here, because it falls back to this very function.
    const int32_t c = UIColor(403);
    return new EmptyImgBuffer(w, h, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
}

ImgBuffer* NewBlackImgBuffer(int w, int h) { return new BlackImgBuffer(w, h); }

ImgBuffer* NewImgCapsule(ImgBuffer* source, int w, int h, int x0, int y0) {
    return new ImgCapsule(source, w, h, x0, y0);
}

ImgBuffer* NewFieldBuffer(ImgBuffer* source, int parity, int w, int h) { return new FieldBuffer(source, parity, w, h); }

RectBgr8::RectBgr8(const ImgRect& r) : width(r.x1 - r.x0), height(r.y1 - r.y0), stride(RoundUp4(r.x1 - r.x0)), rect(r) {
    // Negative sides count as 0, since a cast to size_t would turn them into huge sizes. A 5 x 2
    // rectangle has a stride of 8 and takes 8 x 2 x 3 = 48 bytes.
    pixels = static_cast<uint8_t*>(std::malloc(size_t(height > 0 ? height : 0) * size_t(stride > 0 ? stride : 0) * 3));
}

RectRgba16::RectRgba16(int32_t a_, int32_t b_, const ImgRect& r)
    : width(r.x1 - r.x0),
      height(r.y1 - r.y0),
      stride(RoundUp4(r.x1 - r.x0)),
      count(height * stride),
      rect(r),
      a(a_),
      b(b_) {
    // count is computed from height and stride, so it must stay declared after both in the class.
    // A 5 x 2 rectangle gives 16 pixels of 8 bytes, 128 in all.
    pixels = static_cast<uint16_t*>(std::malloc(size_t(count > 0 ? count : 0) * 8));
}
