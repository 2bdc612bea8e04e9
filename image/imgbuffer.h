#pragma once
// ImgBuffer: the core's image. One rectangle of pixels in one pixel format, reached only
// through row spans converted to and from a few row formats; an optional 8-bit mask plane;
// a linked buffer kept alive; a tag, a frame stamp and named text values. Rows are numbered
// top-down. Callers keep spans inside the image (only the view buffers clip). A new buffer
// has a reference count of 0 and one holder, its creator (see AddRef / Release).

#include <atomic>
#include <cstdint>

#include <half.h>

#include "image/quantize.h"

class KeyValList;

// What Describe fills: eight 32-bit values in this order.
struct ImgFormatDesc {
    int32_t depth;            // 0 8-bit, 1 16-bit, 2 half, 3 float
    int32_t bytesPerChannel;  // 1, 2, 2, 4
    int32_t channels;         // 3 colour, 1 grey
    int32_t width;
    int32_t height;
    int32_t rowBytes;  // byte distance between two rows of the storage
    int32_t hasMask;
    int32_t maskRowBytes;  // width with a mask plane, else 0
};

// x1 and y1 are exclusive.
struct ImgRect {
    int32_t x0, y0, x1, y1;
};

class ImgBuffer {
public:
    ImgBuffer(int width, int height);
    virtual ~ImgBuffer();
    ImgBuffer(const ImgBuffer&) = delete;
    ImgBuffer& operator=(const ImgBuffer&) = delete;

    // 1 with the record and pointers filled when the buffer has directly addressable pixels.
    virtual int Describe(ImgFormatDesc* desc, void** pixels, uint8_t** mask);
    virtual void OwnPixels();
    virtual void OwnMask();
    virtual ImgBuffer* GetLinked();
    // Takes a reference on the new buffer before releasing the old one.
    virtual void SetLinked(ImgBuffer* other);
    virtual int GetTag();
    virtual void SetTag(int value);
    virtual int HasPixels();
    virtual int Width();
    virtual int Height();
    virtual ImgBuffer* Clone() = 0;

    // Row spans (x, y, count, caller's row). 8-bit rows are B, G, R; 16-bit RGBA rows R, G,
    // B, A (reads leave A, writes ignore it); float rows R, G, B; half and 16-bit RGB rows in
    // the class's storage order.
    virtual void ReadRowHalf(int x, int y, int count, half* out);
    virtual void ReadRow16Rgb(int x, int y, int count, uint16_t* out);
    virtual void ReadRowFloat(int x, int y, int count, float* out);
    virtual void ReadRow16Rgba(int x, int y, int count, uint16_t* out) = 0;
    virtual void ReadRow8(int x, int y, int count, uint8_t* out) = 0;
    virtual void WriteRowHalf(int x, int y, int count, const half* in);
    virtual void WriteRow16Rgb(int x, int y, int count, const uint16_t* in);
    virtual void WriteRowFloat(int x, int y, int count, const float* in);
    virtual void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) = 0;
    virtual void WriteRow8(int x, int y, int count, const uint8_t* in) = 0;
    // The 8-bit value of channel 0 red, 1 green, 2 blue at the point truncated toward zero.
    virtual uint8_t SampleChannel(double x, double y, int channel);
    virtual float ValueScale();
    virtual void SetValueScale(float scale);
    virtual void* Pixels();
    // Bytes charged against the frame-memory budget besides MaskBytes.
    virtual int PixelBytes() = 0;
    virtual int MaskBytes();
    virtual uint8_t* Mask();
    // An owned plane is a malloc'd block of width x height bytes; it is recycled when dropped.
    virtual void AttachMask(uint8_t* plane, int owns);
    virtual void AllocMask(int mode);
    virtual int MaskMode();
    // Mask value / 255 at the rounded point; 0 outside, 1 without a plane.
    virtual double MaskAt(double x, double y);
    virtual void ReadMaskRow(int x, int y, int count, uint8_t* out);
    // Plane byte i = source[4 i]: the caller points source at the byte it wants of each pixel.
    virtual void WriteMaskRowFromRgba(int x, int y, int count, const uint8_t* source);
    virtual void WriteMaskRow(int x, int y, int count, const uint8_t* in);
    // A 24-bit grey picture of the mask plane; the caller frees the block with free.
    virtual int ToBmp24(void* header40, uint8_t** pixels);
    virtual int FloatKind();  // 0 integer, 1 half, 2 float
    virtual int Is16Bit() = 0;
    virtual void FullRect(ImgRect* rect);
    virtual int IsMono();
    virtual ImgBuffer* DetachSource();
    virtual ImgBuffer* Source();
    // Grey rows: 1 when the class performs them, 0 (nothing touched) when it does not.
    virtual int ReadGreyRowFloat(int x, int y, int count, float* out) = 0;
    virtual int ReadGreyRow16(int x, int y, int count, uint16_t* out);
    virtual int ReadGreyRow8(int x, int y, int count, uint8_t* out);
    virtual int WriteGreyRowFloat(int x, int y, int count, const float* in);
    virtual int WriteGreyRow16(int x, int y, int count, const uint16_t* in);
    virtual int WriteGreyRow8(int x, int y, int count, const uint8_t* in);
    virtual int MetaCount();
    virtual const char* MetaName(int i);  // name order; i below MetaCount
    virtual const char* MetaFind(const char* name);
    virtual const char* MetaValue(int i);
    virtual int MetaHas(const char* name);
    virtual void MetaSet(const char* name, const char* value);
    virtual void MetaMerge(const KeyValList* list);
    virtual void CopyMetaFrom(ImgBuffer* other);
    // Replaces the metadata by a copy of the list (null empties it).
    virtual void MetaAssign(const KeyValList* list);

    // Atomic; Release deletes the buffer when the count before it was 1 or less and answers
    // the count after the decrement.
    int AddRef();
    int Release();
    int RefCount() const { return refCount_.load(); }

    // Frame-number stamp written by the frame cache and copied by Clone.
    int32_t frame = 0;

protected:
    // The picture of ToBmp24 with each mask row y filled by rowOf(y, row of width bytes);
    // clearFirst zeroes the block before the rows are drawn.
    int MaskPicture(void* header40, uint8_t** pixels, bool clearFirst,
                    void (*rowOf)(ImgBuffer* self, int y, uint8_t* row));
    // The tag, frame stamp and metadata of a clone come from this buffer.
    void StampClone(ImgBuffer* clone);
    // Gives an owned plane back to its recycle slot; mask_ is null after.
    void DropMask();

    std::atomic<int32_t> refCount_{0};
    int32_t width_;
    int32_t height_;
    ImgBuffer* linked_ = nullptr;
    uint8_t* mask_ = nullptr;
    int32_t ownsMask_ = 1;
    int32_t maskMode_ = 0;
    int32_t tag_ = -1;
    KeyValList* meta_ = nullptr;
};
