/*
 * Implements six image buffers: colour and grey, each in 8-bit, 16-bit and float storage. A row
 * call finds its span with Row(y) plus x pixels, then copies it when the caller's format equals
 * the storage or runs a converter picked for the CPU. Storage is either owned, and returned to its
 * recycle group at the end, or borrowed from a block the caller passed in. Clone builds a
 * borrowing buffer, lets OwnPixels make the copy private, and links the clone to its source if
 * that copy failed.
 */
#include "image/pixelbuffers.h"

#include <cstdlib>
#include <cstring>

#include "image/halfbuffers.h"
#include "image/pixelkernels.h"
#include "image/rowconverters.h"

// Rounds up to a multiple of 4: a 5 pixel colour row needs 15 elements and gets 16. The buffers
// apply it to elements, not bytes, so 16-bit and float rows are padded to 8 and 16 bytes.
int RoundUp4(int n) { return (n + 3) & ~3; }

// Copies n elements, not bytes. An empty copy still asks for one byte, so a null answer means that
// the heap failed.
template <typename T>
T* CopyBlock(const T* from, size_t n) {
    auto* copy = static_cast<T*>(std::malloc(n ? n * sizeof(T) : 1));
    if (copy) std::memcpy(copy, from, n * sizeof(T));
    return copy;
}
// The template body lives in this source file, so other files can link only against the types
// instantiated here.
template uint8_t* CopyBlock<uint8_t>(const uint8_t*, size_t);
template uint16_t* CopyBlock<uint16_t>(const uint16_t*, size_t);
template float* CopyBlock<float>(const float*, size_t);
template half* CopyBlock<half>(const half*, size_t);

// A given block is borrowed and stays the caller's to keep alive; without one a block comes from
// the group's slot or the heap. Its contents are undefined until rows are written, and pixels may
// be null when the heap fails.
template <typename T>
ImageBufferStorage<T>::ImageBufferStorage(int w, int h, int rowStride, T* given, PixelGroup group)
    : ImgBuffer(w, h), stride(rowStride), group_(group) {
    if (given) {
        pixels = given;
        ownsPixels = false;
    } else {
        pixels = TakeBlockFor<T>(stride, h, group);
    }
}

template <typename T>
ImageBufferStorage<T>::~ImageBufferStorage() {
    // A block must go back with the stride, height and group it was taken with, since the slot
    // matches waiting blocks by exact size. Borrowed pixels are left alone.
    if (ownsPixels && pixels) GiveBackBlock(pixels, stride, height_, group_);
}

// True when there is nothing to copy or the copy worked. False leaves the buffer as it was, still
// borrowing and still usable.
template <typename T>
bool ImageBufferStorage<T>::CopyBorrowed() {
    if (ownsPixels || !pixels) return true;
    // The padding of each row is copied too, so the new block has the full stride times height. A
    // height of 0 or less counts as no rows.
    T* copy = CopyBlock(pixels, size_t(stride) * size_t(height_ > 0 ? height_ : 0));
    if (!copy) return false;
    // The old pointer is simply dropped: it was borrowed, so it is not this buffer's to free.
    pixels = copy;
    ownsPixels = true;
    return true;
}

// The member functions are defined in this source file, so every element type in use needs a line
// here.
template class ImageBufferStorage<uint8_t>;
template class ImageBufferStorage<uint16_t>;
template class ImageBufferStorage<float>;
template class ImageBufferStorage<half>;

namespace {

// A null record is allowed, for callers that want only the pointers. rowBytes is in bytes, so
// classes with wider elements multiply their stride before the call.
void Fill(ImgFormatDesc* d, int depth, int bpc, int channels, int w, int h, int rowBytes, uint8_t* mask) {
    if (!d) return;
    *d = {depth, bpc, channels, w, h, rowBytes, mask ? 1 : 0, mask ? w : 0};
}

// A clone whose private copy failed keeps this buffer alive through its link instead.
ImgBuffer* FinishClone(ImgBuffer* self, ImgBuffer* clone, bool stillBorrowed) {
    // SetLinked takes a reference on self, so the pixels the clone still points into outlive the
    // caller's own hold on self.
    if (stillBorrowed) clone->SetLinked(self);
    return clone;
}

// Factors that bring the largest integer value, 255 or 65535, to 1.0.
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

}  // namespace

// ---- Generic24: B, G, R bytes, bottom-up rows

Generic24::Generic24(int w, int h, uint8_t* given)
    : ImageBufferStorage<uint8_t>(w, h, RoundUp4(3 * w), given, PixelGroup::A) {}

// For byte elements the stride is the row distance in bytes. The pointer is the start of the
// storage, and the record has no field for the row order.
int Generic24::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 0, 1, 3, width_, height_, stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

void Generic24::OwnPixels() {
    // Noted before the copy, because CopyBorrowed changes ownsPixels. Without it a buffer that
    // owned its pixels all along would lose a link it still wants.
    const bool borrowed = !ownsPixels && pixels;
    // The link may be what keeps the borrowed pixels alive, so it is released only after a
    // successful copy; after a failed one it has to stay.
    if (CopyBorrowed() && borrowed) SetLinked(nullptr);
    OwnMask();
}

// The clone first points at this buffer's pixels and mask, and OwnPixels then replaces what it
// borrowed. FinishClone comes last because whether a link is needed is known only after that
// attempt.
ImgBuffer* Generic24::Clone() {
    auto* c = new Generic24(width_, height_, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    return FinishClone(this, c, !c->ownsPixels);
}

void Generic24::ReadRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().bgr8ToRgbFloat(Row(y) + 3 * size_t(x), out, count, kInv255);
}

// The caller's row takes four values per pixel and the storage three, so a plain copy will not do.
void Generic24::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().bgr8ToRgba16(Row(y) + 3 * size_t(x), out, count);
}

void Generic24::ReadRow8(int x, int y, int count, uint8_t* out) {
    // Storage and 8-bit rows share the B, G, R order, so the span is copied as it is, three bytes
    // per pixel.
    std::memcpy(out, Row(y) + 3 * size_t(x), 3 * size_t(count));
}

void Generic24::WriteRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().rgbFloatToBgr8(in, Row(y) + 3 * size_t(x), count, 255.0f);
}

void Generic24::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().rgba16ToBgr8(in, Row(y) + 3 * size_t(x), count);
}

void Generic24::WriteRow8(int x, int y, int count, const uint8_t* in) {
    std::memcpy(Row(y) + 3 * size_t(x), in, 3 * size_t(count));
}

uint8_t Generic24::SampleChannel(double x, double y, int channel) {
    // An unknown channel answers 0 rather than reading a byte of a neighbouring pixel.
    if (channel < 0 || channel > 2) return 0;
    const uint8_t* s = Row(int(y)) + 3 * size_t(int(x));
    // Channels count from red but bytes from blue: channel 0 reads s[2], channel 2 reads s[0].
    return s[2 - channel];
}

// The answer 1 tells the caller that out was filled; 0 would mean it was not touched.
int Generic24::ReadGreyRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().rgb8ToGreyFloat(Row(y) + 3 * size_t(x), out, count);
    return 1;
}

// ---- Mono24: grey bytes

Mono24::Mono24(int w, int h, uint8_t* given) : ImageBufferStorage<uint8_t>(w, h, RoundUp4(w), given, PixelGroup::A) {}

// Reports one channel. The stride is RoundUp4(width), so a 5 pixel row takes 8 bytes.
int Mono24::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 0, 1, 1, width_, height_, stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

// As in Generic24: the link is dropped only once the pixels are this buffer's own.
void Mono24::OwnPixels() {
    const bool borrowed = !ownsPixels && pixels;
    if (CopyBorrowed() && borrowed) SetLinked(nullptr);
    OwnMask();
}

ImgBuffer* Mono24::Clone() {
    auto* c = new Mono24(width_, height_, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    return FinishClone(this, c, !c->ownsPixels);
}

// One element per pixel in grey storage, so x is added without the factor 3, while out receives
// three floats per pixel.
void Mono24::ReadRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().grey8ToRgbFloat(Row(y) + x, out, count, kInv255);
}
void Mono24::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().grey8ToRgba16(Row(y) + x, out, count);
}
void Mono24::ReadRow8(int x, int y, int count, uint8_t* out) {
    RowConvertersForCpu().grey8ToBgr8(Row(y) + x, out, count);
}
// Takes a colour row: count is in pixels, so in holds 3 * count floats and count bytes are stored.
void Mono24::WriteRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().greenOfRgbFloatTo8(in, Row(y) + x, count, 255.0f);
}
void Mono24::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().greenOfRgba16High(in, Row(y) + x, count);
}
void Mono24::WriteRow8(int x, int y, int count, const uint8_t* in) {
    RowConvertersForCpu().greenOfBgr8(in, Row(y) + x, count);
}
// The channel is ignored, since a grey pixel has the same value in all three.
uint8_t Mono24::SampleChannel(double x, double y, int) { return Row(int(y))[int(x)]; }
int Mono24::ReadGreyRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().u8ToFloat(Row(y) + x, out, count, kInv255);
    return 1;
}
int Mono24::ReadGreyRow16(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().u8ToU16Widened(Row(y) + x, out, count);
    return 1;
}
int Mono24::ReadGreyRow8(int x, int y, int count, uint8_t* out) {
    std::memcpy(out, Row(y) + x, size_t(count));
    return 1;
}
// The grey calls move one value per pixel on both sides, unlike WriteRowFloat above with three per
// pixel in its row.
int Mono24::WriteGreyRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().floatToU8Quantized(in, Row(y) + x, count, 255.0f);
    return 1;
}
// Keeps the high byte without rounding: 0x12FF is stored as 0x12.
int Mono24::WriteGreyRow16(int x, int y, int count, const uint16_t* in) {
    // The high byte is (256 v) >> 16.
    PixelKernelsForCpu().pix16ScaleTo8(Row(y) + x, in, 256, count);
    return 1;
}
int Mono24::WriteGreyRow8(int x, int y, int count, const uint8_t* in) {
    std::memcpy(Row(y) + x, in, size_t(count));
    return 1;
}

// ---- Generic48: B, G, R 16-bit values

Generic48::Generic48(int w, int h, uint16_t* given)
    : ImageBufferStorage<uint16_t>(w, h, RoundUp4(3 * w), given, PixelGroup::A) {}

// stride counts 16-bit values, hence the factor 2: at width 5 it is 16 values, and the record says
// 32 bytes.
int Generic48::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 1, 2, 3, width_, height_, 2 * stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

// A failed copy leaves pixels and link in place, so the buffer goes on reading the borrowed block.
void Generic48::OwnPixels() {
    const bool borrowed = !ownsPixels && pixels;
    if (CopyBorrowed() && borrowed) SetLinked(nullptr);
    OwnMask();
}

ImgBuffer* Generic48::Clone() {
    auto* c = new Generic48(width_, height_, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    return FinishClone(this, c, !c->ownsPixels);
}

// The row comes in storage order, B, G, R, unlike the R, G, B, A rows. Six bytes are three 16-bit
// values.
void Generic48::ReadRow16Rgb(int x, int y, int count, uint16_t* out) {
    std::memcpy(out, Row(y) + 3 * size_t(x), 6 * size_t(count));
}
void Generic48::WriteRow16Rgb(int x, int y, int count, const uint16_t* in) {
    std::memcpy(Row(y) + 3 * size_t(x), in, 6 * size_t(count));
}
void Generic48::ReadRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().bgr16ToRgbFloat(Row(y) + 3 * size_t(x), out, count, kInv65535);
}
void Generic48::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().bgr16ToRgba16(Row(y) + 3 * size_t(x), out, count);
}
void Generic48::ReadRow8(int x, int y, int count, uint8_t* out) {
    // Both sides run B, G, R, so the row is treated as 3 * count separate values and no channel is
    // moved.
    const uint16_t* s = Row(y) + 3 * size_t(x);
    // The high byte is (256 v) >> 16: the scaling kernel in either form.
    PixelKernelsForCpu().pix16ScaleTo8(out, s, 256, 3 * count);
}
void Generic48::WriteRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().rgbFloatToBgr16(in, Row(y) + 3 * size_t(x), count, 65535.0f);
}
void Generic48::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().rgba16ToBgr16(in, Row(y) + 3 * size_t(x), count);
}
void Generic48::WriteRow8(int x, int y, int count, const uint8_t* in) {
    // As in ReadRow8, the channel order is the same on both sides, so the count is in values and
    // not in pixels.
    RowConvertersForCpu().u8ToU16Widened(in, Row(y) + 3 * size_t(x), 3 * count);
}
int Generic48::ReadGreyRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().rgb16ToGreyFloat(Row(y) + 3 * size_t(x), out, count);
    return 1;
}

// ---- Mono48: grey 16-bit values

Mono48::Mono48(int w, int h, uint16_t* given) : ImgBuffer(w, h), stride(RoundUp4(w)) {
    // This class holds its block itself instead of deriving from ImageBufferStorage, so taking,
    // copying and returning it are written out here and must follow the same ownership rules.
    if (given) {
        pixels = given;
        ownsPixels = false;
    } else {
        pixels = TakeBlockFor<uint16_t>(stride, h, PixelGroup::A);
    }
}

Mono48::~Mono48() {
    // The group must be the one used in the constructor, or the block would end up in another
    // group's slot.
    if (ownsPixels && pixels) GiveBackBlock(pixels, stride, height_, PixelGroup::A);
}

int Mono48::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 1, 2, 1, width_, height_, 2 * stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

// The work of CopyBorrowed and the release of the link in one place: all three changes happen only
// if the copy was made, and the mask is handled either way.
void Mono48::OwnPixels() {
    if (!ownsPixels && pixels) {
        if (uint16_t* copy = CopyBlock(pixels, size_t(stride) * size_t(height_ > 0 ? height_ : 0))) {
            pixels = copy;
            ownsPixels = true;
            SetLinked(nullptr);
        }
    }
    OwnMask();
}

ImgBuffer* Mono48::Clone() {
    auto* c = new Mono48(width_, height_, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    return FinishClone(this, c, !c->ownsPixels);
}

// One stored value yields three floats, scaled so that 65535 gives 1.0.
void Mono48::ReadRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().grey16ToRgbFloat(Row(y) + x, out, count, kInv65535);
}
void Mono48::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().grey16ToRgba16(Row(y) + x, out, count);
}
void Mono48::ReadRow8(int x, int y, int count, uint8_t* out) {
    RowConvertersForCpu().grey16ToBgr8(Row(y) + x, out, count);
}
void Mono48::WriteRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().greenOfRgbFloatTo16(in, Row(y) + x, count, 65535.0f);
}
void Mono48::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().greenOfRgba16(in, Row(y) + x, count);
}
void Mono48::WriteRow8(int x, int y, int count, const uint8_t* in) {
    RowConvertersForCpu().greenOfBgr8Widened(in, Row(y) + x, count);
}
int Mono48::ReadGreyRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().u16ToFloat(Row(y) + x, out, count, kInv65535);
    return 1;
}
int Mono48::ReadGreyRow16(int x, int y, int count, uint16_t* out) {
    std::memcpy(out, Row(y) + x, 2 * size_t(count));
    return 1;
}
// Only the high byte survives: 0x80FF gives 0x80.
int Mono48::ReadGreyRow8(int x, int y, int count, uint8_t* out) {
    // The high byte is (256 v) >> 16.
    PixelKernelsForCpu().pix16ScaleTo8(out, Row(y) + x, 256, count);
    return 1;
}
int Mono48::WriteGreyRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().floatToU16Quantized(in, Row(y) + x, count, 65535.0f);
    return 1;
}
// Storage and row are both plain 16-bit grey, so two bytes per pixel are copied unchanged.
int Mono48::WriteGreyRow16(int x, int y, int count, const uint16_t* in) {
    std::memcpy(Row(y) + x, in, 2 * size_t(count));
    return 1;
}
int Mono48::WriteGreyRow8(int x, int y, int count, const uint8_t* in) {
    RowConvertersForCpu().u8ToU16Widened(in, Row(y) + x, count);
    return 1;
}

// ---- GenericFloat: R, G, B floats

GenericFloat::GenericFloat(int w, int h, float s, float* given)
    : FloatingPointImageBuffer<float>(w, h, RoundUp4(3 * w), s, given, PixelGroup::A) {}

// stride counts floats, so four times it is the row distance in bytes: width 5 gives 16 floats and
// 64 bytes.
int GenericFloat::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 3, 4, 3, width_, height_, 4 * stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

void GenericFloat::OwnPixels() {
    const bool borrowed = !ownsPixels && pixels;
    if (CopyBorrowed() && borrowed) SetLinked(nullptr);
    OwnMask();
}

// The scale goes along, because the copied floats mean the same brightness only together with it.
ImgBuffer* GenericFloat::Clone() {
    auto* c = new GenericFloat(width_, height_, scale, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    return FinishClone(this, c, !c->ownsPixels);
}

// Float rows pass the stored numbers through without applying scale; only the integer formats use
// it. Twelve bytes are three floats.
void GenericFloat::ReadRowFloat(int x, int y, int count, float* out) {
    std::memcpy(out, Row(y) + 3 * size_t(x), 12 * size_t(count));
}
void GenericFloat::WriteRowFloat(int x, int y, int count, const float* in) {
    std::memcpy(Row(y) + 3 * size_t(x), in, 12 * size_t(count));
}
// A stored value times scale is what counts as 1.0 in integer formats: with a scale of 0.5 a
// stored 2.0 becomes 65535.
void GenericFloat::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().rgbFloatToRgba16(Row(y) + 3 * size_t(x), out, count, 65535.0f * scale);
}
void GenericFloat::ReadRow8(int x, int y, int count, uint8_t* out) {
    RowConvertersForCpu().rgbFloatToBgr8(Row(y) + 3 * size_t(x), out, count, 255.0f * scale);
}
// The inverse of the factor in ReadRow16Rgba: with a scale of 0.5, an input of 65535 is stored as
// 2.0 and reads back as 65535.
void GenericFloat::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().rgba16ToRgbFloat(in, Row(y) + 3 * size_t(x), count, 1.0f / (65535.0f * scale));
}
void GenericFloat::WriteRow8(int x, int y, int count, const uint8_t* in) {
    RowConvertersForCpu().bgr8ToRgbFloat(in, Row(y) + 3 * size_t(x), count, 1.0f / (255.0f * scale));
}
uint8_t GenericFloat::SampleChannel(double x, double y, int channel) {
    const int c = channelIndex(channel);
    // Uses the same factor as ReadRow8, so the scale affects single samples and whole rows alike.
    return Quantize8(255.0f * scale * Row(int(y))[3 * size_t(int(x)) + c]);
}
// No scale is passed, so the grey result stays in the units of the stored floats, as in
// ReadRowFloat.
int GenericFloat::ReadGreyRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().rgbFloatToGreyFloat(Row(y) + 3 * size_t(x), out, count);
    return 1;
}

// ---- MonoFloat: grey floats

MonoFloat::MonoFloat(int w, int h, float s, float* given) : ImgBuffer(w, h), stride(RoundUp4(w)), scale(s) {
    // Also holds its block itself, like Mono48; a given block is borrowed and never returned to
    // the slot.
    if (given) {
        pixels = given;
        ownsPixels = false;
    } else {
        pixels = TakeBlockFor<float>(stride, h, PixelGroup::A);
    }
}

MonoFloat::~MonoFloat() {
    if (ownsPixels && pixels) GiveBackBlock(pixels, stride, height_, PixelGroup::A);
}

int MonoFloat::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 3, 4, 1, width_, height_, 4 * stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

// The link is released inside the innermost branch, so a failed copy keeps both the borrowed
// pointer and whatever keeps it alive.
void MonoFloat::OwnPixels() {
    if (!ownsPixels && pixels) {
        if (float* copy = CopyBlock(pixels, size_t(stride) * size_t(height_ > 0 ? height_ : 0))) {
            pixels = copy;
            ownsPixels = true;
            SetLinked(nullptr);
        }
    }
    OwnMask();
}

// The clone gets the scale as well; the rest follows Generic24::Clone, with a link to this buffer
// as the fallback.
ImgBuffer* MonoFloat::Clone() {
    auto* c = new MonoFloat(width_, height_, scale, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    return FinishClone(this, c, !c->ownsPixels);
}

void MonoFloat::ReadRowFloat(int x, int y, int count, float* out) {
    RowConvertersForCpu().greyFloatToRgbFloat(Row(y) + x, out, count);
}
// Scale is applied on the way to integers, while the float row above gets the stored values as
// they are.
void MonoFloat::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().greyFloatToRgba16(Row(y) + x, out, count, 65535.0f * scale);
}
void MonoFloat::ReadRow8(int x, int y, int count, uint8_t* out) {
    RowConvertersForCpu().greyFloatToBgr8(Row(y) + x, out, count, 255.0f * scale);
}
// Neither a factor nor the scale is passed: float rows carry stored units in both directions.
void MonoFloat::WriteRowFloat(int x, int y, int count, const float* in) {
    RowConvertersForCpu().greenOfRgbFloat(in, Row(y) + x, count);
}
void MonoFloat::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().greenOfRgba16ToFloat(in, Row(y) + x, count, 1.0f / (65535.0f * scale));
}
void MonoFloat::WriteRow8(int x, int y, int count, const uint8_t* in) {
    RowConvertersForCpu().greenOfBgr8ToFloat(in, Row(y) + x, count, 1.0f / (255.0f * scale));
}
int MonoFloat::ReadGreyRowFloat(int x, int y, int count, float* out) {
    std::memcpy(out, Row(y) + x, 4 * size_t(count));
    return 1;
}
// Grey integer rows use the same factors as the colour rows: at a scale of 2 a stored 0.5 reaches
// 65535.
int MonoFloat::ReadGreyRow16(int x, int y, int count, uint16_t* out) {
    RowConvertersForCpu().floatToU16Quantized(Row(y) + x, out, count, 65535.0f * scale);
    return 1;
}
int MonoFloat::ReadGreyRow8(int x, int y, int count, uint8_t* out) {
    RowConvertersForCpu().floatToU8Quantized(Row(y) + x, out, count, 255.0f * scale);
    return 1;
}
int MonoFloat::WriteGreyRowFloat(int x, int y, int count, const float* in) {
    std::memcpy(Row(y) + x, in, 4 * size_t(count));
    return 1;
}
// Undoes the factor of ReadGreyRow16: at a scale of 2 an input of 65535 is stored as 0.5.
int MonoFloat::WriteGreyRow16(int x, int y, int count, const uint16_t* in) {
    RowConvertersForCpu().u16ToFloat(in, Row(y) + x, count, 1.0f / (65535.0f * scale));
    return 1;
}
// The same inverse for bytes: 255 becomes 1.0 at a scale of 1 and 0.5 at a scale of 2.
int MonoFloat::WriteGreyRow8(int x, int y, int count, const uint8_t* in) {
    RowConvertersForCpu().u8ToFloat(in, Row(y) + x, count, 1.0f / (255.0f * scale));
    return 1;
}
