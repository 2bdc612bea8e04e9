/*
 * Answers row reads and writes either from a constant or by passing them on to another buffer. The
 * constant buffers fill the caller's row and ignore the position asked for. An ImgCapsule row call
 * goes through Clip, which trims the span to rect, and then usually through a helper that shifts
 * it into source coordinates and runs a lambda naming the source method. A FieldBuffer call
 * changes just the row number. Both views rest on source and rect, which their constructors set
 * up.
 */
#include "image/derivedbuffers.h"

#include <cmath>
#include <cstring>

// ---- EmptyImgBuffer

EmptyImgBuffer::EmptyImgBuffer(int w, int h, uint8_t b, uint8_t g, uint8_t r) : ImgBuffer(w, h), colour{b, g, r} {}

ImgBuffer* EmptyImgBuffer::Clone() {
    auto* c = new EmptyImgBuffer(width_, height_, colour[0], colour[1], colour[2]);
    StampClone(c);
    return c;
}

// The colour is stored as B, G, R but float rows go out as R, G, B, hence the reversed indices; 0
// to 255 becomes 0 to 1.
void EmptyImgBuffer::ReadRowFloat(int, int, int count, float* out) {
    constexpr float k = 1.0f / 255.0f;
    for (int i = 0; i < count; ++i, out += 3) {
        out[0] = colour[2] * k;
        out[1] = colour[1] * k;
        out[2] = colour[0] * k;
    }
}

void EmptyImgBuffer::ReadRow16Rgba(int, int, int count, uint16_t* out) {
    for (int i = 0; i < count; ++i, out += 4) {
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes
        // 32896 and 255 becomes 65535.
        out[0] = uint16_t(257 * colour[2]);
        out[1] = uint16_t(257 * colour[1]);
        out[2] = uint16_t(257 * colour[0]);
        out[3] = 0;
    }
}

void EmptyImgBuffer::ReadRow8(int, int, int count, uint8_t* out) {
    // Byte rows keep the stored B, G, R order, unlike the float and 16-bit rows.
    for (int i = 0; i < count; ++i, out += 3) std::memcpy(out, colour, 3);
}

int EmptyImgBuffer::ReadGreyRowFloat(int, int, int count, float* out) {
    // Green alone serves as grey; red and blue are not weighed in.
    for (int i = 0; i < count; ++i) out[i] = colour[1] / 255.0f;
    return 1;
}

// ---- BlackImgBuffer

BlackImgBuffer::BlackImgBuffer(int w, int h) : ImgBuffer(w, h) {}

ImgBuffer* BlackImgBuffer::Clone() {
    auto* c = new BlackImgBuffer(width_, height_);
    StampClone(c);
    return c;
}

// Sizes are bytes per pixel: 12 for three floats here, 8 for four 16-bit values and 3 for byte
// colour below. Zero bits are also 0.0f, so memset works for floats.
void BlackImgBuffer::ReadRowFloat(int, int, int count, float* out) { std::memset(out, 0, 12 * size_t(count)); }
void BlackImgBuffer::ReadRow16Rgba(int, int, int count, uint16_t* out) { std::memset(out, 0, 8 * size_t(count)); }
void BlackImgBuffer::ReadRow8(int, int, int count, uint8_t* out) { std::memset(out, 0, 3 * size_t(count)); }
void BlackImgBuffer::ReadMaskRow(int, int, int count, uint8_t* out) { std::memset(out, 0, size_t(count)); }
int BlackImgBuffer::ReadGreyRowFloat(int, int, int count, float* out) {
    std::memset(out, 0, 4 * size_t(count));
    return 1;
}

// ---- Views

ViewBuffer::~ViewBuffer() { delete source; }

void ViewBuffer::SetValueScale(float s) {
    if (source) source->SetValueScale(s);
}
void ViewBuffer::OwnPixels() {
    if (source) source->OwnPixels();
}
void ViewBuffer::AllocMask(int mode) {
    if (source) source->AllocMask(mode);
}
// Clearing source keeps the destructor from deleting a buffer that now belongs to the caller. The
// view stays usable as an empty one: the null checks give default answers, and ImgCapsule pixel
// reads return zeros. rect keeps its old values.
ImgBuffer* ViewBuffer::DetachSource() {
    ImgBuffer* s = source;
    source = nullptr;
    return s;
}

// ---- ImgCapsule

ImgCapsule::ImgCapsule(ImgBuffer* src, int w, int h, int x0, int y0) : ViewBuffer(src, w, h) {
    if (source) {
        CopyMetaFrom(source);
        // Half-open canvas area covered by the source: one 100 wide placed at x0 = 20 covers
        // columns 20 to 119, so rect.x1 is 120. Without a source rect stays empty.
        rect = {x0, y0, x0 + source->Width(), y0 + source->Height()};
    }
}

ImgBuffer* ImgCapsule::Clone() {
    // The source is cloned too, because a view deletes its source and two views sharing one would
    // delete it twice.
    auto* c = new ImgCapsule(source ? source->Clone() : nullptr, width_, height_, rect.x0, rect.y0);
    StampClone(c);
    return c;
}

bool ImgCapsule::Clip(int x, int y, int count, Span* s) const {
    // The sum is taken in 64 bits so that a large x plus count cannot overflow. On false the Span
    // is left unset, so callers must not read it.
    if (!source || y < rect.y0 || y >= rect.y1 || x >= rect.x1 || int64_t(x) + count <= rect.x0) return false;
    s->offset = 0;
    // Left overhang: with rect columns 20 to 119, x = 10 and count = 50 give offset 10, x 20 and
    // 40 pixels left.
    if (x < rect.x0) {
        s->offset = rect.x0 - x;
        count -= s->offset;
        x = rect.x0;
    }
    s->x = x;
    // Right overhang: with the same rect, x = 100 and count = 50 give inside = 120 - 100 = 20.
    s->inside = int64_t(x) + count > rect.x1 ? rect.x1 - x : count;
    return true;
}

// perPixel counts elements of T, not bytes. The read callback gets source coordinates and the
// address in out where the overlap starts.
template <typename T, typename Fn>
void ImgCapsule::ReadClipped(int x, int y, int count, T* out, int perPixel, Fn read) {
    Span s;
    const bool any = Clip(x, y, count, &s);
    // inside equals count just when the whole span lies on the source, so a full overlap skips the
    // clearing. It has to come before the read, which then overwrites the middle part. The test of
    // any comes first because s is unset without an overlap.
    if (!any || s.inside < count) std::memset(out, 0, sizeof(T) * size_t(perPixel) * size_t(count));
    if (any) read(s.x - rect.x0, y - rect.y0, s.inside, out + size_t(perPixel) * size_t(s.offset));
}

// As ReadClipped with one element per pixel, but the result tells whether the span touched the
// source: 0 means the row is all zeros. What the source method itself returns is not passed on.
template <typename T, typename Fn>
int ImgCapsule::ReadGreyClipped(int x, int y, int count, T* out, Fn read) {
    Span s;
    const bool any = Clip(x, y, count, &s);
    if (!any || s.inside < count) std::memset(out, 0, sizeof(T) * size_t(count));
    if (!any) return 0;
    read(s.x - rect.x0, y - rect.y0, s.inside, out + s.offset);
    return 1;
}

// Elements that fall beside the source are skipped, not stored. Returns 0 when nothing overlaps,
// else 1.
template <typename T, typename Fn>
int ImgCapsule::WriteClipped(int x, int y, int count, const T* in, int perPixel, Fn write) {
    Span s;
    if (!Clip(x, y, count, &s)) return 0;
    write(s.x - rect.x0, y - rect.y0, s.inside, in + size_t(perPixel) * size_t(s.offset));
    return 1;
}

void ImgCapsule::ReadRowHalf(int x, int y, int count, half* out) {
    ReadClipped(x, y, count, out, 3, [&](int a, int b, int n, half* o) { source->ReadRowHalf(a, b, n, o); });
}
void ImgCapsule::ReadRow16Rgb(int x, int y, int count, uint16_t* out) {
    ReadClipped(x, y, count, out, 3, [&](int a, int b, int n, uint16_t* o) { source->ReadRow16Rgb(a, b, n, o); });
}
void ImgCapsule::ReadRowFloat(int x, int y, int count, float* out) {
    ReadClipped(x, y, count, out, 3, [&](int a, int b, int n, float* o) { source->ReadRowFloat(a, b, n, o); });
}
void ImgCapsule::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    ReadClipped(x, y, count, out, 4, [&](int a, int b, int n, uint16_t* o) { source->ReadRow16Rgba(a, b, n, o); });
}
void ImgCapsule::ReadRow8(int x, int y, int count, uint8_t* out) {
    ReadClipped(x, y, count, out, 3, [&](int a, int b, int n, uint8_t* o) { source->ReadRow8(a, b, n, o); });
}
void ImgCapsule::WriteRowHalf(int x, int y, int count, const half* in) {
    WriteClipped(x, y, count, in, 3, [&](int a, int b, int n, const half* i) { source->WriteRowHalf(a, b, n, i); });
}
void ImgCapsule::WriteRow16Rgb(int x, int y, int count, const uint16_t* in) {
    WriteClipped(x, y, count, in, 3,
                 [&](int a, int b, int n, const uint16_t* i) { source->WriteRow16Rgb(a, b, n, i); });
}
void ImgCapsule::WriteRowFloat(int x, int y, int count, const float* in) {
    WriteClipped(x, y, count, in, 3, [&](int a, int b, int n, const float* i) { source->WriteRowFloat(a, b, n, i); });
}
void ImgCapsule::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    WriteClipped(x, y, count, in, 4,
                 [&](int a, int b, int n, const uint16_t* i) { source->WriteRow16Rgba(a, b, n, i); });
}
void ImgCapsule::WriteRow8(int x, int y, int count, const uint8_t* in) {
    WriteClipped(x, y, count, in, 3, [&](int a, int b, int n, const uint8_t* i) { source->WriteRow8(a, b, n, i); });
}

// Only shifts the point into source coordinates; there is no clipping against rect as in the row
// calls.
double ImgCapsule::MaskAt(double x, double y) { return source ? source->MaskAt(x - rect.x0, y - rect.y0) : 0.0; }

void ImgCapsule::ReadMaskRow(int x, int y, int count, uint8_t* out) {
    Span s;
    // Bytes outside the overlap keep what the caller had there, so a caller that needs zeros must
    // clear the row first.
    if (Clip(x, y, count, &s)) source->ReadMaskRow(s.x - rect.x0, y - rect.y0, s.inside, out + s.offset);
}
void ImgCapsule::WriteMaskRowFromRgba(int x, int y, int count, const uint8_t* src) {
    // The input holds four bytes per pixel, so an offset of 10 pixels skips 40 bytes.
    WriteClipped(x, y, count, src, 4,
                 [&](int a, int b, int n, const uint8_t* i) { source->WriteMaskRowFromRgba(a, b, n, i); });
}
void ImgCapsule::WriteMaskRow(int x, int y, int count, const uint8_t* in) {
    WriteClipped(x, y, count, in, 1, [&](int a, int b, int n, const uint8_t* i) { source->WriteMaskRow(a, b, n, i); });
}

int ImgCapsule::ToBmp24(void* header40, uint8_t** pixels) {
    // The row is cleared first: the mask read leaves the bytes beside the source untouched.
    return MaskPicture(header40, pixels, true, [](ImgBuffer* self, int y, uint8_t* row) {
        std::memset(row, 0, size_t(self->Width()));
        self->ReadMaskRow(0, y, self->Width(), row);
    });
}

int ImgCapsule::ReadGreyRowFloat(int x, int y, int count, float* out) {
    return ReadGreyClipped(x, y, count, out,
                           [&](int a, int b, int n, float* o) { source->ReadGreyRowFloat(a, b, n, o); });
}
int ImgCapsule::ReadGreyRow16(int x, int y, int count, uint16_t* out) {
    return ReadGreyClipped(x, y, count, out,
                           [&](int a, int b, int n, uint16_t* o) { source->ReadGreyRow16(a, b, n, o); });
}
int ImgCapsule::ReadGreyRow8(int x, int y, int count, uint8_t* out) {
    return ReadGreyClipped(x, y, count, out,
                           [&](int a, int b, int n, uint8_t* o) { source->ReadGreyRow8(a, b, n, o); });
}
int ImgCapsule::WriteGreyRowFloat(int x, int y, int count, const float* in) {
    return WriteClipped(x, y, count, in, 1,
                        [&](int a, int b, int n, const float* i) { source->WriteGreyRowFloat(a, b, n, i); });
}
int ImgCapsule::WriteGreyRow16(int x, int y, int count, const uint16_t* in) {
    return WriteClipped(x, y, count, in, 1,
                        [&](int a, int b, int n, const uint16_t* i) { source->WriteGreyRow16(a, b, n, i); });
}
int ImgCapsule::WriteGreyRow8(int x, int y, int count, const uint8_t* in) {
    return WriteClipped(x, y, count, in, 1,
                        [&](int a, int b, int n, const uint8_t* i) { source->WriteGreyRow8(a, b, n, i); });
}

// ---- FieldBuffer

FieldBuffer::FieldBuffer(ImgBuffer* src, int p, int w, int h) : ViewBuffer(src, w, h), parity(p) {
    if (source) {
        source->FullRect(&rect);
        rect.y0 = parity + 2 * rect.y0;
        // One past the frame row of the last field row. For field rows 0 to 239 and parity 1, y0
        // is 1 and y1 is 2 * 240 - 1 + 1 = 480, so the last row is 479 = 2 * 239 + 1.
        rect.y1 = 2 * rect.y1 - 1 + parity;
        CopyMetaFrom(source);
    }
}

ImgBuffer* FieldBuffer::Clone() {
    auto* c = new FieldBuffer(source ? source->Clone() : nullptr, parity, width_, height_);
    // Set after construction, so the view's own tag and frame stand whatever the constructor took
    // from the source.
    c->SetTag(GetTag());
    c->frame = frame;
    return c;
}

double FieldBuffer::MaskAt(double x, double y) {
    // y is rounded to a whole frame row before the mapping, so the mask never blends two field
    // rows here: with parity 1, y = 3.6 becomes row 4 and field row 1. x keeps its fraction.
    return source ? source->MaskAt(x, FieldRow(int(std::nearbyint(y)))) : 0.0;
}

int FieldBuffer::ToBmp24(void* header40, uint8_t** pixels) {
    return MaskPicture(header40, pixels, false,
                       [](ImgBuffer* self, int y, uint8_t* row) { self->ReadMaskRow(0, y, self->Width(), row); });
}
