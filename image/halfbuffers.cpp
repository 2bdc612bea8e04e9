/*
 * Keeps images as 16-bit half floats, three to a pixel or one, and converts rows between them and
 * float, 16-bit and 8-bit samples. Float rows carry the stored values as they are, while integer
 * reads multiply by scale and integer writes divide by it. 8-bit reads look the raw bits up in a
 * 65536-byte table with the scale built in, so scale and table must change together. Conversions
 * that have an F16C twin take it where the processor allows and otherwise run a plain loop. The
 * free functions on a ZSampleTask unpack one source row into float rows or planes.
 */
#include "image/halfbuffers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/cpufeatures.h"

namespace {

// The twins' unit is compiled for AVX2, whose instructions the compiler may use anywhere in
// it: a processor with F16C alone takes the portable rows.
inline bool HasF16c() { return (CpuFeatures() & (kCpuF16c | kCpuAvx2)) == (kCpuF16c | kCpuAvx2); }
inline uint16_t* Bits(half* p) { return reinterpret_cast<uint16_t*>(p); }
inline const uint16_t* Bits(const half* p) { return reinterpret_cast<const uint16_t*>(p); }
inline float F(half h) { return float(h); }
inline half H(float f) { return half(f); }

void Fill(ImgFormatDesc* d, int channels, int w, int h, int rowBytes, uint8_t* mask) {
    // A null d is skipped. Without a mask the last two fields are zero; with one, its rows are w
    // bytes apart.
    if (d) *d = {2, 2, channels, w, h, rowBytes, mask ? 1 : 0, mask ? w : 0};
}

const uint16_t* SrcRow(const ZSampleTask* t, int row) {
    // The cast comes before the addition, so srcStride counts 16-bit words, not bytes.
    return static_cast<const uint16_t*>(t->src) + ptrdiff_t(row) * t->srcStride;
}
float* DstRow(const ZSampleTask* t, int row) { return t->dst + ptrdiff_t(row) * t->dstStride; }
// The FromBits tag takes the word as an encoding; a plain conversion would treat it as a number.
inline float FB(uint16_t bits) { return float(half(half::FromBits, bits)); }

// The table for scale k: the shared one for 1.0, else a new one; the old one is released
// unless it is the shared one.
const uint8_t* TableFor(float k, const uint8_t* old) {
    // After this call old may be gone, so the caller must overwrite its pointer with the result.
    if (old && old != HalfTo8Table()) delete[] old;
    return k == 1.0f ? HalfTo8Table() : BuildHalfTo8Table(k);
}

}  // namespace

// Has one entry for each 16-bit pattern, so a lookup needs no range check. With k = 1, 0x3800
// (0.5) gives 127.5, which rounds to 128 in the default mode, and 0x3C00 (1.0) gives 255. The
// caller owns the array and frees it with delete[].
uint8_t* BuildHalfTo8Table(float k) {
    auto* table = new uint8_t[65536];
    const float m = k * 255.0f;
    for (int i = 0; i < 65536; ++i) {
        float y = m * FB(uint16_t(i));
        // NaN would pass both clamps below, since its comparisons are false, and converting it to
        // an integer is undefined.
        if (std::isnan(y)) {
            table[i] = 0;
            continue;
        }
        // Clamping must come before the cast, which is undefined for values outside the byte
        // range; infinities end up as 0 or 255.
        y = y < 0.0f ? 0.0f : y;
        y = y > 255.0f ? 255.0f : y;
        table[i] = uint8_t(std::nearbyint(y));
    }
    return table;
}

// This table is shared and is not freed, so owners compare against it before deleting theirs.
const uint8_t* HalfTo8Table() {
    // A guarded static: a first use from two threads at once must not build it twice.
    static const uint8_t* const table = BuildHalfTo8Table(1.0f);
    return table;
}

void InitHalfTo8Table() { HalfTo8Table(); }

// count is in values, not pixels: three-channel callers pass 3 * count.
void HalfRowToFloat(const half* src, float* dst, int count) {
    if (HasF16c()) return HalfRowToFloatF16c(Bits(src), dst, count);
    for (int i = 0; i < count; ++i) dst[i] = F(src[i]);
}

void FloatRowToHalf(const float* src, half* dst, int count) {
    if (HasF16c()) return FloatRowToHalfF16c(src, Bits(dst), count);
    for (int i = 0; i < count; ++i) dst[i] = H(src[i]);
}

void HalfStoreBits(half* dst, uint16_t bits) { dst->setBits(bits); }

// Returns the index it checked, so callers can use it directly in an address; anything outside 0
// to 2 throws.
int channelIndex(int c) {
    if (c < 0 || c > 2) throw std::logic_error("channelIndex(): invalid parameter");
    return c;
}

// Splits a row of triples into three planes that lie planeStride floats apart, starting from the
// same destination row.
void HalfRgbRowToPlanes(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i, s += 3) {
        d[i] = FB(s[0]);
        d[t->planeStride + i] = FB(s[1]);
        d[2 * ptrdiff_t(t->planeStride) + i] = FB(s[2]);
    }
}

void HalfRowRedToFloat(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = FB(s[3 * i]);
}

void HalfRowGreenToFloat(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = FB(s[3 * i + 1]);
}

void HalfRowBlueToFloat(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = FB(s[3 * i + 2]);
}

// The weights add up to 1, so a pixel with three equal channels keeps its value apart from
// rounding.
void HalfRowLumaToFloat(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    // The same order of operations as the F16C twin, so both paths agree bit for bit.
    for (int i = 0; i < t->width; ++i, s += 3)
        d[i] = ((FB(s[1]) * 0.7152f) + (FB(s[0]) * 0.2126f)) + (FB(s[2]) * 0.0722f);
}

void HalfGreyRowToPlane(const ZSampleTask* t, int row) {
    const uint16_t* s = SrcRow(t, row);
    float* d = DstRow(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = FB(s[i]);
}

// ---- GenericHalf

GenericHalf::GenericHalf(int w, int h, float s, half* given)
    : FloatingPointImageBuffer<half>(w, h, RoundUp4(3 * w), s, given, PixelGroup::B), table(HalfTo8Table()) {
    // table already holds the shared pointer from the initializer list, so TableFor finds a valid
    // old table and frees nothing here.
    SetValueScale(s);
}

GenericHalf::~GenericHalf() {
    if (table != HalfTo8Table()) delete[] table;
}

int GenericHalf::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    // stride counts halves, and doubling it gives the row length in bytes.
    Fill(d, 3, width_, height_, 2 * stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

void GenericHalf::OwnPixels() {
    CopyBorrowed();  // the linked buffer stays linked
    OwnMask();
}

// The copy starts out on this buffer's own pixels and mask, and OwnPixels then replaces them with
// private ones. It has to run after AttachMask so that the mask is covered too.
ImgBuffer* GenericHalf::Clone() {
    auto* c = new GenericHalf(width_, height_, scale, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    // If the pixels were not copied, the clone still reads this buffer's memory, so it is linked
    // to it.
    if (!c->ownsPixels) c->SetLinked(this);
    return c;
}

// Stored pixels are left alone; only their reading and writing as integers changes. Going back to
// 1.0 frees a private table and returns to the shared one.
void GenericHalf::SetValueScale(float k) {
    scale = k;
    table = TableFor(k, table);
}

void GenericHalf::ReadRowHalf(int x, int y, int count, half* out) {
    // Three halves make 6 bytes a pixel, copied raw with no scaling.
    std::memcpy(out, Row(y) + 3 * size_t(x), 6 * size_t(count));
}
void GenericHalf::WriteRowHalf(int x, int y, int count, const half* in) {
    std::memcpy(Row(y) + 3 * size_t(x), in, 6 * size_t(count));
}

void GenericHalf::ReadRowFloat(int x, int y, int count, float* out) {
    HalfRowToFloat(Row(y) + 3 * size_t(x), out, 3 * count);
}
void GenericHalf::WriteRowFloat(int x, int y, int count, const float* in) {
    FloatRowToHalf(in, Row(y) + 3 * size_t(x), 3 * count);
}

void GenericHalf::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    // With scale 2, a stored 0.5 becomes 65535 before quantizing.
    const float k = 65535.0f * scale;
    const half* s = Row(y) + 3 * size_t(x);
    if (HasF16c()) return GenericHalfReadRow16RgbaF16c(Bits(s), out, count, k);
    // out moves four words a pixel but this loop writes three, leaving the fourth as it was.
    for (int i = 0; i < count; ++i, s += 3, out += 4)
        for (int c = 0; c < 3; ++c) out[c] = Quantize16(k * F(s[c]));
}

void GenericHalf::ReadRow8(int x, int y, int count, uint8_t* out) {
    const uint16_t* s = Bits(Row(y) + 3 * size_t(x));
    for (int i = 0; i < count; ++i, s += 3, out += 3) {
        // 8-bit pixels hold the channels in the reverse of the stored order; WriteRow8 swaps them
        // back.
        out[0] = table[s[2]];
        out[1] = table[s[1]];
        out[2] = table[s[0]];
    }
}

void GenericHalf::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    const float k = 1.0f / (scale * 65535.0f);
    half* d = Row(y) + 3 * size_t(x);
    if (HasF16c()) return GenericHalfWriteRow16RgbaF16c(in, Bits(d), count, k);
    for (int i = 0; i < count; ++i, d += 3, in += 4)
        for (int c = 0; c < 3; ++c) d[c] = H(in[c] * k);
}

void GenericHalf::WriteRow8(int x, int y, int count, const uint8_t* in) {
    // The inverse of the table's factor, so scale must not be zero. With scale 2, byte 255 is
    // stored as about 0.5 and reads back as 255.
    const float k = 1.0f / (scale * 255.0f);
    half* d = Row(y) + 3 * size_t(x);
    if (HasF16c()) return GenericHalfWriteRow8F16c(in, Bits(d), count, k);
    for (int i = 0; i < count; ++i, d += 3, in += 3) {
        d[0] = H(in[2] * k);
        d[1] = H(in[1] * k);
        d[2] = H(in[0] * k);
    }
}

// Takes the one pixel at the coordinates cut toward zero, with no blending; they must lie inside
// the image. channel follows the stored order, not the reversed one of ReadRow8.
uint8_t GenericHalf::SampleChannel(double x, double y, int channel) {
    const int c = channelIndex(channel);
    return table[Bits(Row(int(y)))[3 * size_t(int(x)) + c]];
}

int GenericHalf::ReadGreyRowFloat(int x, int y, int count, float* out) {
    const half* s = Row(y) + 3 * size_t(x);
    if (HasF16c()) {
        GenericHalfReadGreyRowFloatF16c(Bits(s), out, count);
        return 1;
    }
    // Weights of 1, 2 and 1 over 4, unlike the luma row above: channels 1, 0.5 and 0 give 0.5. The
    // scale is not applied.
    for (int i = 0; i < count; ++i, s += 3) out[i] = ((F(s[0]) + 2.0f * F(s[1])) + F(s[2])) * 0.25f;
    return 1;
}

// ---- MonoHalf

MonoHalf::MonoHalf(int w, int h, float s, half* given) : ImgBuffer(w, h), stride(RoundUp4(w)), table(HalfTo8Table()) {
    SetValueScale(s);
    if (given) {
        pixels = given;
        ownsPixels = false;
    } else {
        // A block taken here goes back in the destructor with the same stride, height and group,
        // while given pixels stay the caller's to free.
        pixels = TakeBlockFor<half>(stride, h, PixelGroup::B);
    }
}

MonoHalf::~MonoHalf() {
    if (ownsPixels && pixels) GiveBackBlock(pixels, stride, height_, PixelGroup::B);
    if (table != HalfTo8Table()) delete[] table;
}

int MonoHalf::Describe(ImgFormatDesc* d, void** p, uint8_t** m) {
    Fill(d, 1, width_, height_, 2 * stride, mask_);
    if (p) *p = pixels;
    if (m) *m = mask_;
    return 1;
}

void MonoHalf::OwnPixels() {
    if (!ownsPixels && pixels) {
        // A negative height is made zero before it could turn into a huge size_t. If no copy comes
        // back, the buffer stays on the borrowed pixels and ownsPixels stays false, which Clone
        // checks.
        if (half* copy = CopyBlock(pixels, size_t(stride) * size_t(height_ > 0 ? height_ : 0))) {
            pixels = copy;
            ownsPixels = true;
        }
    }
    OwnMask();
}

ImgBuffer* MonoHalf::Clone() {
    auto* c = new MonoHalf(width_, height_, scale, pixels);
    c->AttachMask(mask_, 0);
    c->OwnPixels();
    StampClone(c);
    if (!c->ownsPixels) c->SetLinked(this);
    return c;
}

void MonoHalf::SetValueScale(float k) {
    scale = k;
    table = TableFor(k, table);
}

void MonoHalf::ReadRowFloat(int x, int y, int count, float* out) {
    const half* s = Row(y) + x;
    if (HasF16c()) return MonoHalfReadRowFloatF16c(Bits(s), out, count);
    // The one stored value is repeated into all three channels.
    for (int i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = F(s[i]);
}

void MonoHalf::ReadRow16Rgba(int x, int y, int count, uint16_t* out) {
    const float k = 65535.0f * scale;
    const half* s = Row(y) + x;
    if (HasF16c()) return MonoHalfReadRow16RgbaF16c(Bits(s), out, count, k);
    for (int i = 0; i < count; ++i, out += 4) out[0] = out[1] = out[2] = Quantize16(k * F(s[i]));
}

void MonoHalf::ReadRow8(int x, int y, int count, uint8_t* out) {
    const uint16_t* s = Bits(Row(y) + x);
    for (int i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = table[s[i]];
}

void MonoHalf::WriteRowFloat(int x, int y, int count, const float* in) {
    half* d = Row(y) + x;
    if (HasF16c()) return MonoHalfWriteRowFloatF16c(in, Bits(d), count);
    // Keeps the middle channel and drops the other two, so a row from ReadRowFloat comes back
    // unchanged, but coloured input is not averaged.
    for (int i = 0; i < count; ++i) d[i] = H(in[3 * i + 1]);
}

void MonoHalf::WriteRow16Rgba(int x, int y, int count, const uint16_t* in) {
    const float k = 1.0f / (scale * 65535.0f);
    half* d = Row(y) + x;
    if (HasF16c()) return MonoHalfWriteRow16RgbaF16c(in, Bits(d), count, k);
    // Input pixels are four words wide, and again the second word is the one kept.
    for (int i = 0; i < count; ++i) d[i] = H(in[4 * i + 1] * k);
}

void MonoHalf::WriteRow8(int x, int y, int count, const uint8_t* in) {
    const float k = 1.0f / (scale * 255.0f);
    half* d = Row(y) + x;
    if (HasF16c()) return MonoHalfWriteRow8F16c(in, Bits(d), count, k);
    // The middle byte is the same channel in either byte order, so no swap is needed.
    for (int i = 0; i < count; ++i) d[i] = H(in[3 * i + 1] * k);
}

int MonoHalf::ReadGreyRowFloat(int x, int y, int count, float* out) {
    const half* s = Row(y) + x;
    if (HasF16c()) return MonoHalfReadGreyRowFloatF16c(Bits(s), out, count);
    for (int i = 0; i < count; ++i) out[i] = F(s[i]);
    return 1;
}

int MonoHalf::ReadGreyRow16(int x, int y, int count, uint16_t* out) {
    const float k = 65535.0f * scale;
    const half* s = Row(y) + x;
    if (HasF16c()) return MonoHalfReadGreyRow16F16c(Bits(s), out, count, k);
    for (int i = 0; i < count; ++i) out[i] = Quantize16(k * F(s[i]));
    return 1;
}

int MonoHalf::ReadGreyRow8(int x, int y, int count, uint8_t* out) {
    const uint16_t* s = Bits(Row(y) + x);
    // The table has the scale built in, so no factor is applied here.
    for (int i = 0; i < count; ++i) out[i] = table[s[i]];
    return 1;
}

int MonoHalf::WriteGreyRowFloat(int x, int y, int count, const float* in) {
    half* d = Row(y) + x;
    if (HasF16c()) return MonoHalfWriteGreyRowFloatF16c(in, Bits(d), count);
    for (int i = 0; i < count; ++i) d[i] = H(in[i]);
    return 1;
}

int MonoHalf::WriteGreyRow16(int x, int y, int count, const uint16_t* in) {
    // Undoes the factor of ReadGreyRow16: with scale 2, 65535 is stored as about 0.5.
    const float k = 1.0f / (scale * 65535.0f);
    half* d = Row(y) + x;
    if (HasF16c()) return MonoHalfWriteGreyRow16F16c(in, Bits(d), count, k);
    for (int i = 0; i < count; ++i) d[i] = H(in[i] * k);
    return 1;
}

int MonoHalf::WriteGreyRow8(int x, int y, int count, const uint8_t* in) {
    const float k = 1.0f / (scale * 255.0f);
    half* d = Row(y) + x;
    if (HasF16c()) return MonoHalfWriteGreyRow8F16c(in, Bits(d), count, k);
    for (int i = 0; i < count; ++i) d[i] = H(in[i] * k);
    return 1;
}
