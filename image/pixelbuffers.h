/*
 * Puts several pixel layouts behind the one ImgBuffer interface, so callers can read and write
 * rows without knowing how the pixels are stored. A row is located by a private Row helper, which
 * turns y into the address of that row's first element; the stride it uses counts elements, so the
 * pointer type does the scaling to bytes. Array pointer, stride and ownership flag belong together
 * and must change together: the first two locate every pixel, and the size of a block taken here
 * is worked out from stride and height. Borrowed memory has to outlive the buffer unless OwnPixels
 * has replaced it by a copy.
 */
#pragma once
// The pixel-format buffers of 8-bit, 16-bit and float pixels, colour and grey, with their
// storage templates. Each holds one interleaved array (strides padded to a multiple of four
// elements) and converts between it and every row format. Given pixels are borrowed; owned
// ones come from and go back to the recycled pixel blocks. Made through the factories.

#include <cstddef>
#include <cstdint>

#include "image/imgbuffer.h"
#include "image/pixelblock.h"

// The padding counts elements, not bytes: a colour row of 5 pixels has 15 values and takes 16,
// while a grey row of 5 takes 8.
int RoundUp4(int n);

// Keeps the array, its stride and its ownership in one place for four of the six concrete formats.
// It knows nothing of channels or row order; the derived class passes in a stride that already
// covers all the channels of a row.
template <typename T>
class ImageBufferStorage : public ImgBuffer {
public:
    ~ImageBufferStorage() override;

    // Lowest address of the array. This is row 0 in the top-down formats but the last row in
    // Generic24, so outside code should not take it for the top of the picture.
    T* pixels = nullptr;
    int32_t stride = 0;  // in elements
    // Tells whose memory the array is: true for a block from the recycled pool, false for pixels
    // lent by a caller, which must not be given back to that pool.
    bool ownsPixels = true;

protected:
    // Borrows given pixels, else takes a block of stride x height elements.
    ImageBufferStorage(int w, int h, int rowStride, T* given, PixelGroup group);
    // Replaces borrowed pixels by a private copy; false when none could be had.
    bool CopyBorrowed();
    // Remembered for the life of the buffer because a block is returned by group as well as by
    // size.
    PixelGroup group_;
};

// Adds a scale to the storage for floating-point elements. The scale describes the values and is
// stored beside them.
template <typename T>
class FloatingPointImageBuffer : public ImageBufferStorage<T> {
public:
    float ValueScale() override { return scale; }
    // Changes only the stored number. The pixels are not multiplied, so the same array is read
    // under a new scale from here on.
    void SetValueScale(float s) override { scale = s; }
    int Is16Bit() override { return 0; }

    float scale;

protected:
    FloatingPointImageBuffer(int w, int h, int rowStride, float s, T* given, PixelGroup group)
        : ImageBufferStorage<T>(w, h, rowStride, given, group), scale(s) {}
};

// Colour, 8 bits a channel, three values a pixel, with the last row first in memory. With height 4
// and stride 16, y = 0 starts at element 48 and y = 3 at element 0; a y outside 0 to height - 1
// lands outside the array.
class Generic24 : public ImageBufferStorage<uint8_t> {
public:
    // There is no stride argument, so given pixels must already have the padded, bottom-up layout
    // that Row expects.
    Generic24(int w, int h, uint8_t* given);
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    uint8_t SampleChannel(double x, double y, int channel) override;
    // Of the formats here only this one overrides Pixels. The pointer is to the bottom row, and
    // going up the picture means adding the stride.
    void* Pixels() override { return pixels; }
    // Counts pixels without the row padding: 5 x 2 gives 30, while two rows at stride 16 span 32
    // bytes.
    int PixelBytes() override { return 3 * width_ * height_; }
    int Is16Bit() override { return 0; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;

private:
    // Bottom-up rows.
    uint8_t* Row(int y) { return pixels + size_t(height_ - 1 - y) * size_t(stride); }
};

// Grey, 8 bits, one value a pixel and top-down, unlike Generic24. It also overrides the grey row
// calls in all three depths, in both directions, so grey data need not pass through colour.
class Mono24 : public ImageBufferStorage<uint8_t> {
public:
    Mono24(int w, int h, uint8_t* given);
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    uint8_t SampleChannel(double x, double y, int channel) override;
    // Includes the row padding, unlike the colour formats: width 5 at stride 8 and height 2 gives
    // 16.
    int PixelBytes() override { return stride * height_; }
    int Is16Bit() override { return 0; }
    int IsMono() override { return 1; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;
    int ReadGreyRow16(int x, int y, int count, uint16_t* out) override;
    int ReadGreyRow8(int x, int y, int count, uint8_t* out) override;
    int WriteGreyRowFloat(int x, int y, int count, const float* in) override;
    int WriteGreyRow16(int x, int y, int count, const uint16_t* in) override;
    int WriteGreyRow8(int x, int y, int count, const uint8_t* in) override;

private:
    // Row 0 is first in memory: with stride 8, y = 2 starts at element 16. Widening both factors
    // before the multiplication keeps large pictures from overflowing int.
    uint8_t* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};

// Colour, 16 bits a channel, top-down. It alone overrides the three-channel 16-bit row calls,
// which match its own layout of three values a pixel.
class Generic48 : public ImageBufferStorage<uint16_t> {
public:
    Generic48(int w, int h, uint16_t* given);
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    void ReadRow16Rgb(int x, int y, int count, uint16_t* out) override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRow16Rgb(int x, int y, int count, const uint16_t* in) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    // Six bytes a pixel, padding left out.
    int PixelBytes() override { return 6 * width_ * height_; }
    int Is16Bit() override { return 1; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;

private:
    // The stride is added to a uint16_t pointer, so stride 16 moves 32 bytes; a stride in bytes
    // would skip every other row.
    uint16_t* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};

// Grey, 16 bits. It derives from ImgBuffer directly and so carries its own array, stride,
// ownership flag and destructor; a change to the ownership rules in ImageBufferStorage has to be
// repeated here and in MonoFloat.
class Mono48 : public ImgBuffer {
public:
    Mono48(int w, int h, uint16_t* given);
    ~Mono48() override;
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    // Padding included: stride 8 and height 2 give 32 bytes.
    int PixelBytes() override { return 2 * stride * height_; }
    int Is16Bit() override { return 1; }
    int IsMono() override { return 1; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;
    int ReadGreyRow16(int x, int y, int count, uint16_t* out) override;
    int ReadGreyRow8(int x, int y, int count, uint8_t* out) override;
    int WriteGreyRowFloat(int x, int y, int count, const float* in) override;
    int WriteGreyRow16(int x, int y, int count, const uint16_t* in) override;
    int WriteGreyRow8(int x, int y, int count, const uint8_t* in) override;

    uint16_t* pixels = nullptr;
    int32_t stride = 0;
    bool ownsPixels = true;

private:
    uint16_t* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};

// Colour in floats, three a pixel, top-down, with array handling and scale both inherited.
class GenericFloat : public FloatingPointImageBuffer<float> {
public:
    GenericFloat(int w, int h, float s, float* given);
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    int FloatKind() override { return 2; }
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    uint8_t SampleChannel(double x, double y, int channel) override;
    int PixelBytes() override { return 12 * width_ * height_; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;

private:
    float* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};

// Grey in floats. Like Mono48 it stands outside the storage templates, so it repeats both the
// ownership members and the scale accessors.
class MonoFloat : public ImgBuffer {
public:
    MonoFloat(int w, int h, float s, float* given);
    ~MonoFloat() override;
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    float ValueScale() override { return scale; }
    void SetValueScale(float s) override { scale = s; }
    int FloatKind() override { return 2; }
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    int PixelBytes() override { return 4 * stride * height_; }
    int Is16Bit() override { return 0; }
    int IsMono() override { return 1; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;
    int ReadGreyRow16(int x, int y, int count, uint16_t* out) override;
    int ReadGreyRow8(int x, int y, int count, uint8_t* out) override;
    int WriteGreyRowFloat(int x, int y, int count, const float* in) override;
    int WriteGreyRow16(int x, int y, int count, const uint16_t* in) override;
    int WriteGreyRow8(int x, int y, int count, const uint8_t* in) override;

    float* pixels = nullptr;
    int32_t stride = 0;
    // Has no default, unlike its neighbours, so every constructor must set it.
    float scale;
    bool ownsPixels = true;

private:
    float* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};

// The pixel block of a buffer built without given pixels; null when the heap failed. Shared
// by the classes that derive from ImgBuffer directly.
template <typename T>
T* TakeBlockFor(int rowStride, int h, PixelGroup group) {
    // Negative sizes count as zero before the conversion to size_t, where -1 would become an
    // enormous request. Stride 8, height 3 and uint16_t ask for 48 bytes.
    const size_t bytes = size_t(rowStride > 0 ? rowStride : 0) * size_t(h > 0 ? h : 0) * sizeof(T);
    return static_cast<T*>(TakePixelBlock(group, bytes));
}
// Counterpart of TakeBlockFor. T, rowStride, h and group must be those the block was taken with,
// so a buffer must not alter its stride or height while it owns one.
template <typename T>
void GiveBackBlock(T* block, int rowStride, int h, PixelGroup group) {
    // The same clamping and product as in TakeBlockFor, so that both report the same size for a
    // block; change the two together.
    GiveBackPixelBlock(group, block, size_t(rowStride > 0 ? rowStride : 0) * size_t(h > 0 ? h : 0) * sizeof(T));
}
// A private copy of n elements; null when the heap failed.
template <typename T>
T* CopyBlock(const T* from, size_t n);
