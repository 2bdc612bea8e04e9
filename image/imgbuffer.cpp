/*
 * Gives image buffers their common base: reference counting, a linked buffer, an 8-bit mask plane,
 * metadata and default row access. Float rows fall back on the subclass's 16-bit RGBA rows and
 * single samples on its 8-bit rows, while half and Rgb rows do nothing by default. The mask is
 * borrowed or owned; an owned one is given back with a size computed from width_ and height_, so
 * these must not change while it is held. The last Release deletes the object, which in turn
 * releases its linked buffer.
 */
#include "image/imgbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/keyvaluelist.h"
#include "image/bmpimage.h"
#include "image/pixelblock.h"

namespace {

// An owned plane is width x height bytes (at least one), malloc'd and recycled through its slot.
size_t PlaneBytes(int width, int height) {
    // Clamping before the cast keeps a negative dimension from becoming a huge size_t.
    const size_t bytes = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    return bytes ? bytes : 1;
}

}  // namespace

ImgBuffer::ImgBuffer(int width, int height) : width_(width), height_(height) {}

// Leaves ownsMask_ and maskMode_ as they were; AttachMask and AllocMask set both right after
// calling it.
void ImgBuffer::DropMask() {
    if (ownsMask_ && mask_) GiveBackPixelBlock(PixelGroup::Mask, mask_, PlaneBytes(width_, height_));
    mask_ = nullptr;
}

ImgBuffer::~ImgBuffer() {
    DropMask();
    if (linked_) linked_->Release();
    linked_ = nullptr;
    delete meta_;
}

int ImgBuffer::AddRef() { return refCount_.fetch_add(1) + 1; }

int ImgBuffer::Release() {
    // fetch_sub returns the earlier count, so when several threads release at once only the one
    // that took the last reference deletes. After the delete only the local may be used.
    const int before = refCount_.fetch_sub(1);
    if (before <= 1) delete this;
    return before - 1;
}

int ImgBuffer::Describe(ImgFormatDesc*, void**, uint8_t**) { return 0; }
void ImgBuffer::OwnPixels() {}

void ImgBuffer::OwnMask() {
    if (ownsMask_ || !mask_) return;
    const size_t bytes = size_t(std::max(width_, 0)) * size_t(std::max(height_, 0));
    auto* copy = static_cast<uint8_t*>(TakePixelBlock(PixelGroup::Mask, PlaneBytes(width_, height_)));
    if (!copy) return;  // keeps borrowing rather than losing the plane
    // Copies the true plane size, not the one-byte minimum, since an empty borrowed plane has no
    // byte to read.
    std::memcpy(copy, mask_, bytes);
    mask_ = copy;
    ownsMask_ = 1;
}

ImgBuffer* ImgBuffer::GetLinked() { return linked_; }

void ImgBuffer::SetLinked(ImgBuffer* other) {
    // The new reference is taken before the old one is dropped, so linking the same buffer again
    // cannot delete it when this link is its sole reference.
    if (other) other->AddRef();
    ImgBuffer* old = linked_;
    linked_ = other;
    if (old) old->Release();
}

int ImgBuffer::GetTag() { return tag_; }
void ImgBuffer::SetTag(int value) { tag_ = value; }
int ImgBuffer::HasPixels() { return 1; }
int ImgBuffer::Width() { return width_; }
int ImgBuffer::Height() { return height_; }

void ImgBuffer::ReadRowHalf(int, int, int, half*) {}
void ImgBuffer::ReadRow16Rgb(int, int, int, uint16_t*) {}
void ImgBuffer::WriteRowHalf(int, int, int, const half*) {}
void ImgBuffer::WriteRow16Rgb(int, int, int, const uint16_t*) {}

void ImgBuffer::ReadRowFloat(int x, int y, int count, float* out) {
    // Undoes the factor WriteRowFloat applies: with a scale of 0.5, word 65535 reads back as about
    // 2.0.
    const float d = 1.0f / (ValueScale() * 65535.0f);
    uint16_t group[16 * 4];
    // Works in groups of 16 pixels to fit the stack array: a count of 40 goes as 16, 16 and 8, and
    // a count of 0 or less does nothing.
    while (count > 0) {
        const int n = std::min(count, 16);
        ReadRow16Rgba(x, y, n, group);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < 3; ++j) out[3 * i + j] = d * float(group[4 * i + j]);
        x += n;
        out += 3 * n;
        count -= n;
    }
}

void ImgBuffer::WriteRowFloat(int x, int y, int count, const float* in) {
    const float c = ValueScale() * 65535.0f;
    // The loop fills only words 0-2 of each pixel, so this zeroing is what gives the fourth word
    // its value, 0, in every group.
    uint16_t group[16 * 4] = {};
    while (count > 0) {
        const int n = std::min(count, 16);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < 3; ++j) group[4 * i + j] = Quantize16(c * in[3 * i + j]);
        WriteRow16Rgba(x, y, n, group);
        x += n;
        in += 3 * n;
        count -= n;
    }
}

uint8_t ImgBuffer::SampleChannel(double x, double y, int channel) {
    uint8_t bgr[3] = {0, 0, 0};
    // Coordinates are truncated, so x = 2.9 samples pixel 2, whereas MaskAt rounds. They must lie
    // inside the image for ReadRow8.
    ReadRow8(int(x), int(y), 1, bgr);
    switch (channel) {
    case 0: return bgr[2];
    case 1: return bgr[1];
    case 2: return bgr[0];
    default: return 0;
    }
}

float ImgBuffer::ValueScale() { return 1.0f; }
void ImgBuffer::SetValueScale(float) {}
void* ImgBuffer::Pixels() { return nullptr; }
int ImgBuffer::MaskBytes() { return maskMode_ == 1 ? width_ * height_ : 0; }
uint8_t* ImgBuffer::Mask() { return mask_; }

// A plane passed with owns set must be a block GiveBackPixelBlock accepts, of PlaneBytes size. A
// null plane leaves no mask and mode -1.
void ImgBuffer::AttachMask(uint8_t* plane, int owns) {
    DropMask();
    ownsMask_ = 1;
    maskMode_ = -1;
    if (plane) {
        maskMode_ = 1;
        mask_ = plane;
        ownsMask_ = owns;
    }
}

void ImgBuffer::AllocMask(int mode) {
    DropMask();
    ownsMask_ = 1;
    maskMode_ = mode;
    // Only mode 1 gets a plane, and its contents are not set here. If the block cannot be had,
    // mask_ stays null and reads as fully opaque.
    if (mode == 1) mask_ = static_cast<uint8_t*>(TakePixelBlock(PixelGroup::Mask, PlaneBytes(width_, height_)));
}

int ImgBuffer::MaskMode() { return maskMode_; }

double ImgBuffer::MaskAt(double x, double y) {
    // Rounds before the bounds test, ties to even by default: in a 10-wide image -0.4 reads column
    // 0, while 9.5 becomes 10 and is outside. Outside gives 0 even when there is no mask.
    const double rx = std::nearbyint(x), ry = std::nearbyint(y);
    if (rx < 0 || ry < 0 || rx >= width_ || ry >= height_) return 0.0;
    if (!mask_) return 1.0;
    return mask_[size_t(ry) * size_t(width_) + size_t(rx)] / 255.0;
}

void ImgBuffer::ReadMaskRow(int x, int y, int count, uint8_t* out) {
    if (mask_)
        std::memcpy(out, mask_ + size_t(y) * size_t(width_) + size_t(x), size_t(count));
    else
        std::memset(out, 255, size_t(count));
}

void ImgBuffer::WriteMaskRowFromRgba(int x, int y, int count, const uint8_t* source) {
    if (!mask_) return;
    uint8_t* row = mask_ + size_t(y) * size_t(width_) + size_t(x);
    // The mask value comes from byte 0 of each four-byte pixel, not from the fourth.
    for (int i = 0; i < count; ++i) row[i] = source[4 * size_t(i)];
}

void ImgBuffer::WriteMaskRow(int x, int y, int count, const uint8_t* in) {
    if (mask_) std::memcpy(mask_ + size_t(y) * size_t(width_) + size_t(x), in, size_t(count));
}

int ImgBuffer::MaskPicture(void* header40, uint8_t** pixels, bool clearFirst,
                           void (*rowOf)(ImgBuffer* self, int y, uint8_t* row)) {
    BmpImage image;
    image.Init24(width_, height_, nullptr);
    std::memcpy(header40, &image.header, sizeof image.header);
    *pixels = image.pixels;
    uint8_t* block = image.pixels;
    // The caller now owns the block through *pixels; clearing the pointer keeps Free from
    // releasing it.
    image.pixels = nullptr;
    image.Free();
    if (!block) return 1;
    if (clearFirst) std::memset(block, 0, size_t(image.stride) * size_t(std::max(height_, 0)));
    uint8_t* row = static_cast<uint8_t*>(std::malloc(size_t(std::max(width_, 1))));
    if (!row) return 1;
    for (int y = 0; y < height_; ++y) {
        rowOf(this, y, row);
        uint8_t* out = block + size_t(height_ - 1 - y) * size_t(image.stride);
        for (int i = 0; i < width_; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = row[i];
    }
    std::free(row);
    return 1;
}

int ImgBuffer::ToBmp24(void* header40, uint8_t** pixels) {
    return MaskPicture(header40, pixels, false, [](ImgBuffer* self, int y, uint8_t* row) {
        if (self->mask_)
            std::memcpy(row, self->mask_ + size_t(y) * size_t(self->width_), size_t(self->width_));
        else
            std::memset(row, 255, size_t(self->width_));
    });
}

int ImgBuffer::FloatKind() { return 0; }
void ImgBuffer::FullRect(ImgRect* rect) { *rect = {0, 0, width_, height_}; }
int ImgBuffer::IsMono() { return 0; }
ImgBuffer* ImgBuffer::DetachSource() { return nullptr; }
ImgBuffer* ImgBuffer::Source() { return nullptr; }
// The default grey rows return 0 and leave the caller's buffer untouched, which tells it that
// nothing was transferred.
int ImgBuffer::ReadGreyRow16(int, int, int, uint16_t*) { return 0; }
int ImgBuffer::ReadGreyRow8(int, int, int, uint8_t*) { return 0; }
int ImgBuffer::WriteGreyRowFloat(int, int, int, const float*) { return 0; }
int ImgBuffer::WriteGreyRow16(int, int, int, const uint16_t*) { return 0; }
int ImgBuffer::WriteGreyRow8(int, int, int, const uint8_t*) { return 0; }

// The list is created on the first write, so without one the getters answer as for an empty list.
int ImgBuffer::MetaCount() { return meta_ ? meta_->Count() : 0; }
const char* ImgBuffer::MetaName(int i) { return meta_ ? meta_->Key(i) : ""; }
const char* ImgBuffer::MetaFind(const char* name) { return meta_ ? meta_->Get(name) : ""; }
const char* ImgBuffer::MetaValue(int i) { return meta_ ? meta_->Value(i) : ""; }
int ImgBuffer::MetaHas(const char* name) { return meta_ && meta_->Find(name) >= 0 ? 1 : 0; }

void ImgBuffer::MetaSet(const char* name, const char* value) {
    if (!meta_) meta_ = new KeyValList();
    meta_->Set(name, value);
}

void ImgBuffer::MetaMerge(const KeyValList* list) {
    if (!meta_) meta_ = new KeyValList();
    if (list && list != meta_) meta_->Merge(*list);
}

void ImgBuffer::CopyMetaFrom(ImgBuffer* other) {
    if (other && other != this && other->meta_) MetaMerge(other->meta_);
}

void ImgBuffer::MetaAssign(const KeyValList* list) {
    // Must come before Free, which would otherwise empty the very list about to be copied. A null
    // list clears the existing entries.
    if (list == meta_) return;
    if (!meta_) meta_ = new KeyValList();
    meta_->Free();
    if (list) meta_->Merge(*list);
}

// Merges the metadata into the clone's own instead of replacing it, and does not touch the mask or
// the linked buffer.
void ImgBuffer::StampClone(ImgBuffer* clone) {
    clone->SetTag(tag_);
    clone->frame = frame;
    clone->CopyMetaFrom(this);
}
