#pragma once
// Buffers without a pixel array of their own: EmptyImgBuffer (one solid colour, for frames
// that could not be read or allocated), BlackImgBuffer, ImgCapsule (a canvas with a source
// placed at an offset; spans are clipped to it) and FieldBuffer (a frame-height view of one
// field, each field row serving two frame rows). None describes itself. The views own their
// source outright: they delete it, or hand it back through DetachSource.

#include <cstdint>

#include "image/imgbuffer.h"

// Writes are swallowed, so the colour set at construction stays whatever a caller draws into the
// buffer. Reads ignore x and y and do not check them against the size.
class EmptyImgBuffer : public ImgBuffer {
public:
    EmptyImgBuffer(int w, int h, uint8_t b, uint8_t g, uint8_t r);
    ImgBuffer* Clone() override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int, int, int, const float*) override {}
    void WriteRow16Rgba(int, int, int, const uint16_t*) override {}
    void WriteRow8(int, int, int, const uint8_t*) override {}
    int PixelBytes() override { return 72; }
    int MaskMode() override { return -1; }
    int Is16Bit() override { return 0; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;

    // This order matches ReadRow8; the float and 16-bit readers swap it to R, G, B.
    uint8_t colour[3];  // B, G, R
};

class BlackImgBuffer : public ImgBuffer {
public:
    BlackImgBuffer(int w, int h);
    ImgBuffer* Clone() override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int, int, int, const float*) override {}
    void WriteRow16Rgba(int, int, int, const uint16_t*) override {}
    void WriteRow8(int, int, int, const uint8_t*) override {}
    // Nothing is allocated: the mode is just remembered for MaskMode, and mask rows read as 0
    // whatever it is.
    void AllocMask(int mode) override { maskModeValue = mode; }
    int MaskMode() override { return maskModeValue; }
    void ReadMaskRow(int x, int y, int count, uint8_t* out) override;
    int PixelBytes() override { return 72; }
    int Is16Bit() override { return 0; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;

    int32_t maskModeValue = 0;
};

// What the two views share: forwarding of the source's answers.
class ViewBuffer : public ImgBuffer {
public:
    ~ViewBuffer() override;
    // Without a source the view reports no pixels, and the answers below fall back to neutral
    // values: 0 for the format questions, a scale of 1 and mask mode -1.
    int HasPixels() override { return source ? 1 : 0; }
    int FloatKind() override { return source ? source->FloatKind() : 0; }
    int Is16Bit() override { return source ? source->Is16Bit() : 0; }
    int IsMono() override { return source ? source->IsMono() : 0; }
    int PixelBytes() override { return source ? source->PixelBytes() : 0; }
    float ValueScale() override { return source ? source->ValueScale() : 1.0f; }
    void SetValueScale(float s) override;
    void OwnPixels() override;
    void AllocMask(int mode) override;
    int MaskMode() override { return source ? source->MaskMode() : -1; }
    // The rect is in the view's coordinates, not the source's, and can be smaller than the view or
    // reach past its edges.
    void FullRect(ImgRect* r) override { *r = rect; }
    ImgBuffer* DetachSource() override;
    // Lends the pointer: the view still owns the source, unlike after DetachSource.
    ImgBuffer* Source() override { return source; }

    // Owned, and may be null.
    ImgBuffer* source;
    // The part of the view that the source covers, y1 and x1 exclusive. Derived constructors fill
    // it once from the source; it does not follow later changes to the source.
    ImgRect rect{0, 0, 0, 0};

protected:
    ViewBuffer(ImgBuffer* src, int w, int h) : ImgBuffer(w, h), source(src) {}
};

// x and y in the row calls are canvas coordinates. The placement may be negative: with x0 = -10,
// canvas column 0 reads source column 10, and the source columns before that are never reached
// from inside the canvas.
class ImgCapsule : public ViewBuffer {
public:
    // w and h give the canvas size and x0, y0 the canvas position of the source's top left corner.
    // The constructor takes ownership of src.
    ImgCapsule(ImgBuffer* src, int w, int h, int x0, int y0);
    ImgBuffer* Clone() override;
    void ReadRowHalf(int x, int y, int count, half* out) override;
    void ReadRow16Rgb(int x, int y, int count, uint16_t* out) override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowHalf(int x, int y, int count, const half* in) override;
    void WriteRow16Rgb(int x, int y, int count, const uint16_t* in) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    double MaskAt(double x, double y) override;
    // Differs from the pixel reads, which zero what lies beside the source: this one leaves those
    // bytes alone.
    void ReadMaskRow(int x, int y, int count, uint8_t* out) override;
    void WriteMaskRowFromRgba(int x, int y, int count, const uint8_t* src) override;
    void WriteMaskRow(int x, int y, int count, const uint8_t* in) override;
    int ToBmp24(void* header40, uint8_t** pixels) override;
    // The grey reads and writes return 1 when some of the span lies on the source and 0 when it
    // misses; a missed read still zeroes the row.
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;
    int ReadGreyRow16(int x, int y, int count, uint16_t* out) override;
    int ReadGreyRow8(int x, int y, int count, uint8_t* out) override;
    int WriteGreyRowFloat(int x, int y, int count, const float* in) override;
    int WriteGreyRow16(int x, int y, int count, const uint16_t* in) override;
    int WriteGreyRow8(int x, int y, int count, const uint8_t* in) override;

    // x is the canvas column of the first pixel on the source, so rect.x0 must still be
    // subtracted. offset is how many pixels of the caller's row come before it, and inside how
    // many pixels follow on the source.
    struct Span {
        int x, offset, inside;
    };
    // The part of (x, y, count) that lies on the source; false when none does.
    bool Clip(int x, int y, int count, Span* span) const;

private:
    // These templates are defined in derivedbuffers.cpp, so calls to them must stay in that file
    // unless the definitions move here.
    template <typename T, typename Fn>
    void ReadClipped(int x, int y, int count, T* out, int perPixel, Fn read);
    template <typename T, typename Fn>
    int ReadGreyClipped(int x, int y, int count, T* out, Fn read);
    template <typename T, typename Fn>
    int WriteClipped(int x, int y, int count, const T* in, int perPixel, Fn write);
};

class FieldBuffer : public ViewBuffer {
public:
    // w and h are the size of the frame shown, given by the caller and not worked out from the
    // field.
    FieldBuffer(ImgBuffer* src, int parity, int w, int h);
    ImgBuffer* Clone() override;
    // The row calls pass x and count through unclipped and use source without a null check, so a
    // source must be in place; they are not for use after DetachSource.
    void ReadRowHalf(int x, int y, int count, half* out) override { source->ReadRowHalf(x, FieldRow(y), count, out); }
    void ReadRow16Rgb(int x, int y, int count, uint16_t* out) override {
        source->ReadRow16Rgb(x, FieldRow(y), count, out);
    }
    void ReadRowFloat(int x, int y, int count, float* out) override {
        source->ReadRowFloat(x, FieldRow(y), count, out);
    }
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override {
        source->ReadRow16Rgba(x, FieldRow(y), count, out);
    }
    void ReadRow8(int x, int y, int count, uint8_t* out) override { source->ReadRow8(x, FieldRow(y), count, out); }
    // Two frame rows share a field row, so a later write can replace an earlier one: with parity
    // 0, frame rows 2 and 3 both go to field row 1.
    void WriteRowHalf(int x, int y, int count, const half* in) override {
        source->WriteRowHalf(x, FieldRow(y), count, in);
    }
    void WriteRow16Rgb(int x, int y, int count, const uint16_t* in) override {
        source->WriteRow16Rgb(x, FieldRow(y), count, in);
    }
    void WriteRowFloat(int x, int y, int count, const float* in) override {
        source->WriteRowFloat(x, FieldRow(y), count, in);
    }
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override {
        source->WriteRow16Rgba(x, FieldRow(y), count, in);
    }
    void WriteRow8(int x, int y, int count, const uint8_t* in) override {
        source->WriteRow8(x, FieldRow(y), count, in);
    }
    double MaskAt(double x, double y) override;
    void ReadMaskRow(int x, int y, int count, uint8_t* out) override {
        source->ReadMaskRow(x, FieldRow(y), count, out);
    }
    void WriteMaskRowFromRgba(int x, int y, int count, const uint8_t* src) override {
        source->WriteMaskRowFromRgba(x, FieldRow(y), count, src);
    }
    void WriteMaskRow(int x, int y, int count, const uint8_t* in) override {
        source->WriteMaskRow(x, FieldRow(y), count, in);
    }
    int ToBmp24(void* header40, uint8_t** pixels) override;
    // The grey calls return the source's own result, where ImgCapsule reports overlap instead.
    int ReadGreyRowFloat(int x, int y, int count, float* out) override {
        return source->ReadGreyRowFloat(x, FieldRow(y), count, out);
    }
    int ReadGreyRow16(int x, int y, int count, uint16_t* out) override {
        return source->ReadGreyRow16(x, FieldRow(y), count, out);
    }
    int ReadGreyRow8(int x, int y, int count, uint8_t* out) override {
        return source->ReadGreyRow8(x, FieldRow(y), count, out);
    }
    int WriteGreyRowFloat(int x, int y, int count, const float* in) override {
        return source->WriteGreyRowFloat(x, FieldRow(y), count, in);
    }
    int WriteGreyRow16(int x, int y, int count, const uint16_t* in) override {
        return source->WriteGreyRow16(x, FieldRow(y), count, in);
    }
    int WriteGreyRow8(int x, int y, int count, const uint8_t* in) override {
        return source->WriteGreyRow8(x, FieldRow(y), count, in);
    }

    // The field row that shows frame row y.
    int FieldRow(int y) const { return y - parity < 0 ? 0 : (y - parity) / 2; }

    // The frame row on which field row 0 sits. With 1, frame rows 0, 1 and 2 show field row 0, and
    // rows 3 and 4 show field row 1. FieldRow holds rows above the field at 0 but sets no upper
    // limit.
    int32_t parity;
};
