/*
 * Turns image buffers into planar float images, then samples, filters, thresholds and checks them.
 * A conversion clips the rectangle, gets a pixel description (through a copy if the buffer gives
 * none), picks one row converter for the depth and channel, and runs it over the rows, on workers
 * where there are some. Planes lie side by side within a row, with the plane width padded to 16
 * floats. Conversion blocks pass through a shared, locked cache, so pixels must be released
 * through FreePixels or ZImageDelete to be reused. Samplers point into an image's pixels and must
 * not outlive them.
 */
#include "image/zimage.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/fvec64.h"
#include "image/halfbuffers.h"
#include "image/zimagekernels.h"
#include "platform/cpufeatures.h"
#include "platform/uihost.h"

namespace {

constexpr int64_t kMaxFloats = int64_t(1) << 40;  // refuses sizes no machine can hold

// Rounds up to whole 64-byte units, since aligned_alloc wants a size that is a multiple of the
// alignment: 100 floats are 400 bytes and take 448.
size_t BlockBytes(int64_t floats) { return (size_t(floats) * sizeof(float) + 63) & ~size_t(63); }

// Gives uninitialised memory, or null for an empty or oversized request as well as for a failed
// allocation. The bound is tested before BlockBytes multiplies, so the byte count cannot wrap.
float* AllocPlanes(int64_t floats) {
    if (floats <= 0 || floats > kMaxFloats) return nullptr;
    return static_cast<float*>(std::aligned_alloc(64, BlockBytes(floats)));
}

// Frame-sized blocks of freed conversions, kept for the next conversions. The allocator maps
// such blocks afresh whenever they pass its threshold, and the first writes into a fresh
// mapping fault once per page, which costs far more than converting into it. Only blocks
// that conversions made come back here, and only conversions take them, as they write every
// float; other images' blocks go straight back to the allocator, which reuses them itself.
class BlockCache {
public:
    // Register and Give compare the usable size with this same limit, so a small block enters
    // neither list and goes straight to free.
    static constexpr size_t kMinBytes = size_t(1) << 20;
    static constexpr size_t kMaxBytes = size_t(128) << 20;  // kept in all

    // A kept block of at least `bytes` and not much more, or null; a block it gives is
    // then a conversion's.
    float* Take(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The newest block is tried first. The slack is a quarter of the request: for 4 MiB a
        // block of up to 5 MiB is accepted, while a larger one stays for a conversion that needs
        // it.
        for (int i = count_ - 1; i >= 0; --i) {
            const Entry e = kept_[i];
            if (e.bytes < bytes || e.bytes - bytes > bytes / 4) continue;
            // Closing the gap by shifting keeps the entries in order of age, which Give relies on
            // when it evicts from the front.
            std::copy(kept_ + i + 1, kept_ + count_, kept_ + i);
            --count_;
            total_ -= e.bytes;
            // The caller is about to write here, so the sanitizer's ban has to be lifted before
            // the block leaves the cache.
            Unpoison(e.block, e.bytes);
            AddLive(e.block);
            return e.block;
        }
        return nullptr;
    }
    // Marks a conversion's newly allocated block.
    void Register(float* block) {
        if (malloc_usable_size(block) < kMinBytes) return;
        std::lock_guard<std::mutex> lock(mutex_);
        AddLive(block);
    }
    // Keeps a conversion's block, freeing the oldest kept ones to make room; false (nothing
    // done) for any other block.
    bool Give(float* block) {
        // The usable size may exceed what was asked for. It is the size recorded and compared from
        // here on, and it has to be read while the block is still allocated.
        const size_t bytes = malloc_usable_size(block);
        if (bytes < kMinBytes) return false;
        // Two entries suffice: either the incoming block alone is freed, or at most the kSlots
        // kept ones are.
        Entry evicted[kSlots];
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            float** end = live_ + liveCount_;
            // Only a recorded address is accepted. Its entry is then overwritten by the last one,
            // as the order of the live list carries no meaning.
            float** at = std::find(live_, end, block);
            if (at == end) return false;
            *at = live_[--liveCount_];
            // A block above the whole budget could not fit even in an empty cache, so it is freed
            // without evicting anything.
            if (bytes > kMaxBytes) {
                evicted[n++] = {block, bytes};
            } else {
                // Ends at the latest when nothing is kept, since total_ is then 0 and the block
                // alone fits. With 100 MiB kept and 40 MiB coming in, the sum of 140 passes 128,
                // so the oldest block goes.
                while (count_ > 0 && (count_ == kSlots || total_ + bytes > kMaxBytes)) {
                    evicted[n++] = kept_[0];
                    total_ -= kept_[0].bytes;
                    std::copy(kept_ + 1, kept_ + count_, kept_);
                    --count_;
                }
                Poison(block, bytes);
                kept_[count_++] = {block, bytes};
                total_ += bytes;
            }
        }
        // Freeing happens after the lock is released, so other threads don't wait on the
        // allocator. Kept blocks were poisoned and must be unpoisoned first; the incoming block
        // never was.
        for (int i = 0; i < n; ++i) {
            if (evicted[i].block != block) Unpoison(evicted[i].block, evicted[i].bytes);
            std::free(evicted[i].block);
        }
        return true;
    }

private:
    static constexpr int kSlots = 2;
    static constexpr int kLive = 8;  // conversions alive at once that can hand their block on
    struct Entry {
        float* block;
        size_t bytes;
    };
    // With the list full, the block simply goes unrecorded. Give then returns false for it and
    // FreePixels hands it to free, so the only loss is the reuse.
    void AddLive(float* block) {
        if (liveCount_ < kLive) live_[liveCount_++] = block;
    }
    // Kept blocks stay out of bounds for the address sanitizer until taken again.
    static void Poison([[maybe_unused]] float* p, [[maybe_unused]] size_t n) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(p, n);
#endif
    }
    static void Unpoison([[maybe_unused]] float* p, [[maybe_unused]] size_t n) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
    }

    // Guards the lists, their counts and total_, because images can be made and freed on different
    // threads.
    std::mutex mutex_;
    // Oldest first; the first count_ entries are valid and total_ is the sum of their bytes.
    Entry kept_[kSlots] = {};
    int count_ = 0;
    size_t total_ = 0;
    // Addresses of blocks now held by conversions' images. They are compared but never read
    // through, and the cache does not own them.
    float* live_[kLive] = {};
    int liveCount_ = 0;
};

// Never destroyed: images may be freed on worker threads while the process exits.
BlockCache& Blocks() {
    static auto* cache = new BlockCache;
    return *cache;
}

// Rounds a width up to a multiple of 16 and treats a negative one as 0: 16 stays 16 and 17 becomes
// 32. Sixteen floats fill 64 bytes, so planes within an aligned row start aligned too.
int32_t Padded(int width) { return int32_t((int64_t(std::max(width, 0)) + 15) & ~int64_t(15)); }

// ---- row converters (source row r into destination row r)

template <typename T>
const T* Src(const ZSampleTask* t, int row) {
    // The stride counts elements of T, not bytes, and may be negative for images stored bottom row
    // first, hence the signed arithmetic.
    return static_cast<const T*>(t->src) + ptrdiff_t(row) * t->srcStride;
}
float* Dst(const ZSampleTask* t, int row) { return t->dst + ptrdiff_t(row) * t->dstStride; }

// Luma in the order the half rows use, so every depth weights alike.
inline float Luma(float r, float g, float b) { return ((g * 0.7152f) + (r * 0.2126f)) + (b * 0.0722f); }

// Integer colour rows store B, G, R.
template <typename T>
void IntRgb(const ZSampleTask* t, int row) {
    // Values keep their integer scale, 0 to 255 or 0 to 65535, and the image's maxValue and
    // whiteLevel record which it is. The three outputs sit planeStride apart in the same
    // destination row.
    const T* s = Src<T>(t, row);
    float* d = Dst(t, row);
    const ptrdiff_t p = t->planeStride;
    for (int i = 0; i < t->width; ++i, s += 3) {
        d[i] = float(s[2]);
        d[p + i] = float(s[1]);
        d[2 * p + i] = float(s[0]);
    }
}
// k is the element's place within the stored triple, so 2 picks red and 0 picks blue.
template <typename T, int k>
void IntOne(const ZSampleTask* t, int row) {
    const T* s = Src<T>(t, row);
    float* d = Dst(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = float(s[3 * i + k]);
}
template <typename T>
void IntLuma(const ZSampleTask* t, int row) {
    const T* s = Src<T>(t, row);
    float* d = Dst(t, row);
    for (int i = 0; i < t->width; ++i, s += 3) d[i] = Luma(float(s[2]), float(s[1]), float(s[0]));
}
template <typename T>
void Grey(const ZSampleTask* t, int row) {
    const T* s = Src<T>(t, row);
    float* d = Dst(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = float(s[i]);
}

// Float colour rows store R, G, B.
void FloatRgb(const ZSampleTask* t, int row) {
    const float* s = Src<float>(t, row);
    float* d = Dst(t, row);
    const ptrdiff_t p = t->planeStride;
    for (int i = 0; i < t->width; ++i, s += 3) {
        d[i] = s[0];
        d[p + i] = s[1];
        d[2 * p + i] = s[2];
    }
}
template <int k>
void FloatOne(const ZSampleTask* t, int row) {
    const float* s = Src<float>(t, row);
    float* d = Dst(t, row);
    for (int i = 0; i < t->width; ++i) d[i] = s[3 * i + k];
}
void FloatLuma(const ZSampleTask* t, int row) {
    const float* s = Src<float>(t, row);
    float* d = Dst(t, row);
    for (int i = 0; i < t->width; ++i, s += 3) d[i] = Luma(s[0], s[1], s[2]);
}

// Stands in for a converter when alpha is asked of a buffer without a mask. It never touches the
// source, which is null in that case.
void ZeroRow(const ZSampleTask* t, int row) { std::fill_n(Dst(t, row), t->width, 0.0f); }

// Indexed by channel: 0 gives three planes, 1 red, 2 green, 3 blue and 4 luma. The tables below
// share this order, so a channel number means the same at each depth.
constexpr ZSampleRowFn k8Bit[5] = {IntRgb<uint8_t>, IntOne<uint8_t, 2>, IntOne<uint8_t, 1>, IntOne<uint8_t, 0>,
                                   IntLuma<uint8_t>};
constexpr ZSampleRowFn k16Bit[5] = {IntRgb<uint16_t>, IntOne<uint16_t, 2>, IntOne<uint16_t, 1>, IntOne<uint16_t, 0>,
                                    IntLuma<uint16_t>};
constexpr ZSampleRowFn kFloat[5] = {FloatRgb, FloatOne<0>, FloatOne<1>, FloatOne<2>, FloatLuma};
constexpr ZSampleRowFn HalfRowConverters[5] = {HalfRgbRowToPlanes, HalfRowRedToFloat, HalfRowGreenToFloat,
                                               HalfRowBlueToFloat, HalfRowLumaToFloat};

// Images from this size on go out through streaming stores: they outgrow the caches anyway,
// and writing past them spares reading every line before it is overwritten.
constexpr int64_t kStreamBytes = int64_t(8) << 20;

// Both bits have to be set, because one answer selects the half-float converters as well as the
// AVX2 converters and sampler.
bool HasF16c() { return (CpuFeatures() & (kCpuF16c | kCpuAvx2)) == (kCpuF16c | kCpuAvx2); }

// Lets the worker pool run a ZSampleTask. It keeps just a pointer, so the task must stay alive
// until the run ends.
struct ZSampleJob : ParallelTask {
    const ZSampleTask* task;
    explicit ZSampleJob(const ZSampleTask* t) : task(t) {}
    int Run(int start, int count, int worker) override { return task->Run(start, count, worker); }
};

// Truncation toward zero saturated to the int range; NaN gives INT_MIN (outside anything).
inline int32_t TruncSat(float v) {
    // The test is negated so that NaN, which fails every ordered comparison, lands here as well.
    // INT_MAX has no exact float, so the upper test uses 2 to the power 31, and the cast sees only
    // values an int can hold.
    if (!(v > float(INT_MIN))) return INT_MIN;
    if (!(v < 2147483648.0f)) return INT_MAX;
    return int32_t(v);
}

inline bool InRange(float v) { return v > float(INT_MIN) && v < 2147483648.0f; }

// Bilinear sampling at absolute source coordinates. Output plane 0 receives a weight and the value
// planes follow, so dst needs one plane more than the source has values. With 2 or 4 source planes
// the first is itself a weight and is interpolated like the rest; with 1 or 3 the weight is just 1
// inside and 0 outside.
void SampleLanes(const ZSampler& s, const FVec64& xs, const FVec64& ys, ZImage& dst, int index) {
    const int n = std::min(FVec64::Count(xs), FVec64::Count(ys));
    const float* X = FVec64::Data(xs);
    const float* Y = FVec64::Data(ys);
    const int srcPlanes = s.channels;
    const bool weighted = srcPlanes == 2 || srcPlanes == 4;
    const int valuePlanes = srcPlanes == 1 || srcPlanes == 2 ? 1 : 3;
    const char* base = reinterpret_cast<const char*>(s.base);
    const ptrdiff_t pd = s.planeDistance;
    float* out = dst.data + index;
    const ptrdiff_t op = dst.paddedWidth;
    for (int i = 0; i < n; ++i) {
        // For x = 2.25 this gives xi = 2 and fx = 0.25, so neighbours of 10 and 20 blend to 10 +
        // 10 * 0.25 = 12.5.
        const int32_t xi = TruncSat(X[i]), yi = TruncSat(Y[i]);
        // Past the int range (or NaN) the edge value itself, so that a weight of 0 never
        // meets a NaN in a later product.
        const float fx = InRange(X[i]) ? X[i] - float(xi) : 0.0f;
        const float fy = InRange(Y[i]) ? Y[i] - float(yi) : 0.0f;
        // Clamping both neighbours repeats the border. With lastX = 9, x = 12.25 makes both
        // columns 9, their difference is 0 and the edge value comes out whatever the fraction is.
        const int32_t xa = std::clamp(xi, s.originX, s.lastX);
        // Adding 1 to INT_MAX would overflow, so that value is passed to the clamp unchanged.
        const int32_t xb = std::clamp(xi == INT_MAX ? xi : xi + 1, s.originX, s.lastX);
        const int32_t ya = std::clamp(yi, s.originY, s.lastY);
        const int32_t yb = std::clamp(yi == INT_MAX ? yi : yi + 1, s.originY, s.lastY);
        // Absolute coordinates index directly, as NewSampler has already taken the origin off
        // base. rowBytes is in bytes while planeDistance is in floats.
        const float* aa = reinterpret_cast<const float*>(base + s.rowBytes * ya + 4 * ptrdiff_t(xa));
        const float* ba = reinterpret_cast<const float*>(base + s.rowBytes * ya + 4 * ptrdiff_t(xb));
        const float* ab = reinterpret_cast<const float*>(base + s.rowBytes * yb + 4 * ptrdiff_t(xa));
        const float* bb = reinterpret_cast<const float*>(base + s.rowBytes * yb + 4 * ptrdiff_t(xb));
        // Tested on the unclamped integers, since after clamping every position would look inside.
        const bool in = xi >= s.originX && xi <= s.lastX && yi >= s.originY && yi <= s.lastY;
        const float inside = in ? 1.0f : 0.0f;
        float v[4];
        for (int k = 0; k < srcPlanes; ++k) {
            const ptrdiff_t o = k * pd;
            const float top = aa[o] + (ba[o] - aa[o]) * fx;
            const float bottom = ab[o] + (bb[o] - ab[o]) * fx;
            v[k] = top + (bottom - top) * fy;
        }
        // Only the weight is set to 0 outside. The values keep the repeated border and are not
        // multiplied by the weight.
        if (weighted) {
            out[i] = v[0] * inside;
            for (int k = 0; k < valuePlanes; ++k) out[(k + 1) * op + i] = v[k + 1];
        } else {
            out[i] = inside;
            for (int k = 0; k < valuePlanes; ++k) out[(k + 1) * op + i] = v[k];
        }
    }
}

// The AVX2 lanes; images past 32-bit offsets keep the portable routine.
void SampleLanesAvx2(const ZSampler& s, const FVec64& xs, const FVec64& ys, ZImage& dst, int index) {
    const int64_t rs = s.rowBytes / 4;
    // An upper bound, in floats, on the offset from the first pixel. A 4000 by 3000 image with 3
    // planes has rows of 12000 floats and comes to about 36 million, far below INT_MAX.
    const int64_t extent =
        int64_t(s.lastY - s.originY) * rs + (s.lastX - s.originX) + int64_t(s.channels) * s.planeDistance;
    if (s.channels < 1 || s.channels > 4 || extent >= INT_MAX || s.lastX < s.originX || s.lastY < s.originY)
        return SampleLanes(s, xs, ys, dst, index);
    // Undoes the origin shift in base, so that offsets start at the image's first pixel and a
    // large origin doesn't use up the 32-bit range.
    const float* data = s.base + (int64_t(s.originY) * rs + s.originX);
    ZSampleLanesAvx2(data, rs, s.planeDistance, s.channels, s.originX, s.lastX, s.originY, s.lastY, FVec64::Data(xs),
                     FVec64::Data(ys), std::min(FVec64::Count(xs), FVec64::Count(ys)), dst.data + index,
                     dst.paddedWidth);
}

std::atomic<bool> badFloatsReported{false};

// Without workers the whole range runs on the calling thread as worker 0, so tasks with per-worker
// scratch need at least one slot.
void RunRows(ParallelTask& task, int rows, int quantum) {
    if (ParallelServer::WorkerCount() > 0)
        ParallelServer::Run(task, 0, rows, quantum);
    else
        task.Run(0, rows, 0);
}

template <bool over>
struct ZThresholdTask : ParallelTask {
    ZImage* image;
    float threshold;
    ZThresholdTask(ZImage* z, float th) : image(z), threshold(th) {}
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y) {
            float* row = image->data + ptrdiff_t(y) * image->rowStride;
            // Works on plane 0 only. NaN fails both comparisons and becomes 0 in either variant.
            for (int x = 0; x < image->paddedWidth; ++x)
                row[x] = (over ? row[x] >= threshold : row[x] < threshold) ? 1.0f : 0.0f;
            // The loop above covers the padding too, and zeros there would turn into 1 under a
            // positive "under" threshold, so the padding is cleared again.
            std::fill(row + image->width, row + image->paddedWidth, 0.0f);
        }
        return 0;
    }
};
using ZThresholdOverTask = ZThresholdTask<true>;
using ZThresholdUnderTask = ZThresholdTask<false>;

// One row of w values filtered along the row; a right-edge tap that would fall before the
// row reads its first pixel.
void HorizontalRow(float* out, const float* s, int w, const float* k, int r) {
    for (int x = 0; x < w; ++x) out[x] = k[0] * s[x];
    for (int j = 1; j <= r; ++j) {
        const float kj = k[j];
        const float edge = s[std::max(w - 1 - j, 0)];
        for (int x = 0; x < w; ++x) out[x] += kj * (x < w - j ? s[x + j] : edge);
        for (int x = 0; x < w - j; ++x) out[x + j] += kj * s[x];
        // The first j pixels have no neighbour j to the left and take the first pixel instead. The
        // min covers rows narrower than the kernel.
        for (int x = 0; x < std::min(j, w); ++x) out[x] += kj * s[0];
    }
}

// Row y of the vertical filter from rows(i), i clamped by the caller's row function.
template <typename Rows>
void VerticalRow(float* out, int w, const float* k, int r, int y, Rows rows) {
    for (int x = 0; x < w; ++x) {
        float v = k[r] * (rows(y - r)[x] + rows(y + r)[x]);
        for (int m = r - 1; m >= 1; --m) v += k[m] * (rows(y - m)[x] + rows(y + m)[x]);
        out[x] = r > 0 ? v + k[0] * rows(y)[x] : k[0] * rows(y)[x];
    }
}

// Clears the tail of each plane in row y, as the filters write only the first width floats.
void ZeroPad(ZImage* z, int y) {
    float* row = z->data + ptrdiff_t(y) * z->rowStride;
    for (int c = 0; c < z->channels; ++c)
        std::fill(row + ptrdiff_t(c) * z->paddedWidth + z->width, row + ptrdiff_t(c + 1) * z->paddedWidth, 0.0f);
}

// Each output row depends on the same input row alone, so chunks can run in any order. src and dst
// must be different images.
struct ZHPIPRTask : ParallelTask {
    const ZImage* src;
    ZImage* dst;
    const float* kernel;
    int radius;
    ZHPIPRTask(const ZImage* s, ZImage* d, const float* k, int r) : src(s), dst(d), kernel(k), radius(r) {}
    int Run(int start, int count, int) override {
        for (int y = start; y < start + count; ++y) {
            for (int c = 0; c < src->channels; ++c)
                HorizontalRow(dst->data + ptrdiff_t(y) * dst->rowStride + ptrdiff_t(c) * dst->paddedWidth,
                              src->data + ptrdiff_t(y) * src->rowStride + ptrdiff_t(c) * src->paddedWidth, src->width,
                              kernel, radius);
            ZeroPad(dst, y);
        }
        return 0;
    }
};

// Reads up to radius rows above and below, which may belong to another worker's chunk, so the
// source must be complete beforehand and must not be the destination.
struct ZVPIPRTask : ParallelTask {
    const ZImage* src;
    ZImage* dst;
    const float* kernel;
    int radius;
    ZVPIPRTask(const ZImage* s, ZImage* d, const float* k, int r) : src(s), dst(d), kernel(k), radius(r) {}
    int Run(int start, int count, int) override {
        const int last = src->height - 1;
        for (int y = start; y < start + count; ++y) {
            for (int c = 0; c < src->channels; ++c) {
                const float* plane = src->data + ptrdiff_t(c) * src->paddedWidth;
                auto rows = [&](int i) { return plane + ptrdiff_t(std::clamp(i, 0, last)) * src->rowStride; };
                VerticalRow(dst->data + ptrdiff_t(y) * dst->rowStride + ptrdiff_t(c) * dst->paddedWidth, src->width,
                            kernel, radius, y, rows);
            }
            ZeroPad(dst, y);
        }
        return 0;
    }
};

// Rows filtered through each worker's scratch row and copied back.
struct ZHorizFiltTask : ParallelTask {
    ZImage* image;
    const float* kernel;
    int radius;
    // Indexed by worker number, so the numbers handed to Run must stay below the count given to
    // the constructor.
    std::vector<float> scratch;  // one padded row per worker
    ZHorizFiltTask(ZImage* z, const float* k, int r, int workers)
        : image(z), kernel(k), radius(r), scratch(size_t(std::max(workers, 1)) * size_t(z->paddedWidth)) {}
    int Run(int start, int count, int worker) override {
        float* tmp = scratch.data() + size_t(worker) * size_t(image->paddedWidth);
        for (int y = start; y < start + count; ++y) {
            for (int c = 0; c < image->channels; ++c) {
                float* row = image->data + ptrdiff_t(y) * image->rowStride + ptrdiff_t(c) * image->paddedWidth;
                HorizontalRow(tmp, row, image->width, kernel, radius);
                std::copy(tmp, tmp + image->width, row);
            }
            ZeroPad(image, y);
        }
        return 0;
    }
};

}  // namespace

// ---- ZSampleTask

int ZSampleTask::Run(int start, int count, int) const {
    for (int r = start; r < start + count; ++r) {
        convert(this, r);
        float* d = dst + ptrdiff_t(r) * dstStride;
        // Converters are relied on for the first width floats of each plane only. The rest must be
        // written here because a recycled block still holds an earlier image's values.
        for (int k = 0; k < planes; ++k)
            std::fill(d + ptrdiff_t(k) * planeStride + width, d + ptrdiff_t(k + 1) * planeStride, 0.0f);
    }
    return 0;
}

// ---- ZImage

ZImage::ZImage(int w, int h, int c)
    : width(std::max(w, 0)), height(std::max(h, 0)), paddedWidth(Padded(w)), channels(c) {
    // The stride is a 32-bit field, so the product is formed in 64 bits and clamped rather than
    // left to wrap.
    rowStride = int32_t(std::min<int64_t>(int64_t(paddedWidth) * c, INT_MAX));
    data = AllocPlanes(int64_t(paddedWidth) * c * height);
}

namespace {

// An image of the shape ZImage(w, h, c) gives, in a kept block when one fits.
ZImage* NewRecycledImage(int w, int h, int c) {
    const int64_t floats = int64_t(Padded(w)) * c * std::max(h, 0);
    // Bad sizes skip the cache and fall through to the constructor, which leaves data null for
    // them. The caller therefore has one failure to test for.
    float* block = floats > 0 && floats <= kMaxFloats ? Blocks().Take(BlockBytes(floats)) : nullptr;
    if (!block) {
        auto* fresh = new ZImage(w, h, c);
        // A block from Take is already recorded as live, so only a fresh one needs registering.
        if (fresh->data) Blocks().Register(fresh->data);
        return fresh;
    }
    auto* z = new ZImage;
    z->width = std::max(w, 0);
    z->height = std::max(h, 0);
    z->paddedWidth = Padded(w);
    z->channels = c;
    z->rowStride = int32_t(std::min<int64_t>(int64_t(z->paddedWidth) * c, INT_MAX));
    z->data = block;
    return z;
}

}  // namespace

// Copies the size, value scale and placement but not the pixels, which stay unset until the caller
// writes them.
ZImage* ZImage::CloneShape(const ZImage& o) {
    auto* z = new ZImage(o.width, o.height, o.channels);
    z->maxValue = o.maxValue;
    z->whiteLevel = o.whiteLevel;
    z->originX = o.originX;
    z->originY = o.originY;
    z->sourceWidth = o.sourceWidth;
    z->sourceHeight = o.sourceHeight;
    return z;
}

void ZImage::FreePixels(ZImage* z) {
    if (!z) return;
    // The cache is offered the block first and owns it if Give returns true; freeing it then as
    // well would be a double free. Clearing data afterwards makes a second call harmless.
    if (z->data && !Blocks().Give(z->data)) std::free(z->data);
    z->data = nullptr;
}

void ZImageDelete::operator()(ZImage* z) const {
    ZImage::FreePixels(z);
    delete z;
}

void ZImage::ClearBlock8(int x, int y) {
    // x is rounded down to its group of eight, so x = 13 clears columns 8 to 15. Plane widths are
    // multiples of 16, so for an x within the image the group stays inside its plane.
    float* row = data + ptrdiff_t(y) * rowStride + (x & ~7);
    for (int k = 0; k < channels; ++k) std::fill_n(row + ptrdiff_t(k) * paddedWidth, 8, 0.0f);
}

// Puts alpha in plane 0 and moves the image's planes up by one, the layout SampleLanes treats as
// weighted when the result has 2 or 4 planes. Alpha must cover at least the image's width and
// height. Returns null if there is no pixel memory; otherwise the caller owns the result.
ZImage* ZImage::WithAlphaPlane(const ZImage& image, const ZImage& alpha) {
    auto* z = new ZImage(image.width, image.height, image.channels + 1);
    if (!z->data) {
        delete z;
        return nullptr;
    }
    z->maxValue = image.maxValue;
    z->whiteLevel = image.whiteLevel;
    z->originX = image.originX;
    z->originY = image.originY;
    z->sourceWidth = image.sourceWidth;
    z->sourceHeight = image.sourceHeight;
    const size_t w = size_t(image.width);
    for (int y = 0; y < image.height; ++y) {
        float* d = z->data + ptrdiff_t(y) * z->rowStride;
        std::memcpy(d, alpha.data + ptrdiff_t(y) * alpha.rowStride, w * sizeof(float));
        std::fill(d + w, d + z->paddedWidth, 0.0f);
        const float* s = image.data + ptrdiff_t(y) * image.rowStride;
        for (int k = 0; k < image.channels; ++k)
            std::memcpy(d + ptrdiff_t(k + 1) * z->paddedWidth, s + ptrdiff_t(k) * image.paddedWidth, w * sizeof(float));
    }
    return z;
}

void ZImage::MultiplyPlane0(ZImage* z, const ZImage* o) {
    if (!z || !o || z->width <= 0 || z->height <= 0) return;
    // Runs over the padding too, so o needs rows at least as long as z's padded width, and at
    // least as many of them.
    const int n = Padded(z->width);
    for (int y = 0; y < z->height; ++y) {
        float* d = z->data + ptrdiff_t(y) * z->rowStride;
        const float* s = o->data + ptrdiff_t(y) * o->rowStride;
        for (int i = 0; i < n; ++i) d[i] *= s[i];
    }
}

void ZImage::ThresholdOver(float threshold) {
    if (width <= 0 || height <= 0) return;
    ZThresholdOverTask task(this, threshold);
    RunRows(task, height, 6);
}

void ZImage::ThresholdUnder(float threshold) {
    if (width <= 0 || height <= 0) return;
    ZThresholdUnderTask task(this, threshold);
    RunRows(task, height, 6);
}

// tmp needs the same shape as this image. It holds the horizontal result, and the vertical pass
// writes back here, so no pass overwrites rows it still has to read.
void ZImage::SeparableFilter(const float* hk, int hr, const float* vk, int vr, ZImage* tmp) {
    if (width <= 0 || height <= 0 || !tmp || !hk || !vk || hr < 0 || vr < 0) return;
    ZHPIPRTask h(this, tmp, hk, hr);
    RunRows(h, height, 4);
    ZVPIPRTask v(tmp, this, vk, vr);
    RunRows(v, height, 4);
}

// Needs no second image: the horizontal pass goes through per-worker scratch rows, and the
// vertical pass keeps the unfiltered rows it still needs in a ring. That second pass runs on the
// calling thread, since each step depends on the ring left by the one before.
void ZImage::FilterInPlace(const float* hk, int hr, const float* vk, int vr) {
    if (width <= 0 || height <= 0 || !hk || !vk || hr < 0 || vr < 0) return;
    ZHorizFiltTask h(this, hk, hr, ParallelServer::WorkerCount());
    RunRows(h, height, 4);
    // The ring must hold the 2 * vr + 1 rows of one window at once, or a load would overwrite a
    // row still in use. vr = 3 needs 7 and fits in 8, while vr = 4 needs 9 and takes 16.
    int R = 8;
    while (R <= 2 * vr + 1) R *= 2;
    std::vector<float> ring(size_t(R) * size_t(paddedWidth));
    const int last = height - 1;
    // The second modulo handles rows above the image: with R = 8, row -3 leaves -3, which becomes
    // slot 5.
    auto slot = [&](int i) { return ring.data() + size_t(((i % R) + R) % R) * size_t(paddedWidth); };
    for (int c = 0; c < channels; ++c) {
        float* plane = data + ptrdiff_t(c) * paddedWidth;
        auto load = [&](int i) {
            const float* row = plane + ptrdiff_t(std::clamp(i, 0, last)) * rowStride;
            std::copy(row, row + width, slot(i));
        };
        // Preloads the window of row 0 except its lowest row, which the loop adds. Negative rows
        // load as copies of row 0. This restarts for each plane because the ring holds one plane
        // at a time.
        for (int i = -vr; i < vr; ++i) load(i);
        for (int y = 0; y < height; ++y) {
            // The load has to come before the write to row y. Row y itself then already sits in
            // the ring, and the clamped last row is still unfiltered even when y is that row.
            load(y + vr);  // rows past the last come from the clamped load
            VerticalRow(plane + ptrdiff_t(y) * rowStride, width, vk, vr, y, [&](int i) { return slot(i); });
        }
    }
    for (int y = 0; y < height; ++y) ZeroPad(this, y);
}

ZSampler* ZImage::NewSampler() const {
    auto* s = new ZSampler;
    // Shifts the pointer so that the pixel at (originX, originY) is found at its absolute
    // coordinates. The sampler borrows the pixels, and the caller owns the sampler.
    s->base = data - (ptrdiff_t(originY) * rowStride + originX);
    s->rowBytes = int64_t(rowStride) * 4;
    s->planeDistance = paddedWidth;
    s->channels = channels;
    s->sourceWidth = sourceWidth;
    s->sourceHeight = sourceHeight;
    s->originX = originX;
    s->originY = originY;
    // Inclusive: an origin of 100 and a width of 50 give 149. The sum is formed in 64 bits so a
    // large origin cannot overflow.
    s->lastX = int32_t(std::clamp<int64_t>(int64_t(originX) + width - 1, INT_MIN, INT_MAX));
    s->lastY = int32_t(std::clamp<int64_t>(int64_t(originY) + height - 1, INT_MIN, INT_MAX));
    s->whiteLevel = whiteLevel;
    s->maxValue = maxValue;
    s->SelectRoutine();
    return s;
}

int64_t ZImage::CountBadFloats(const ZImage& z, const ImgRect* rect) {
    // This rectangle includes x1 and y1, unlike the one ImgBufferToZImage takes, whose right and
    // bottom are exclusive.
    const ImgRect r = rect ? *rect : ImgRect{0, 0, z.width - 1, z.height - 1};
    // Columns are widened to whole groups of eight, so a rectangle covering only column 13 checks
    // 8 to 15. That can reach into the padding, where leftover garbage would be counted. Besides
    // NaN and infinities, values above 100000 count as bad, but large negative ones do not.
    const int x0 = std::max(r.x0, 0) & ~7;
    const int x1 = std::min(r.x1 | 7, z.paddedWidth - 1);
    const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, z.height - 1);
    int64_t count = 0;
    for (int y = y0; y <= y1; ++y)
        for (int k = 0; k < z.channels; ++k) {
            const float* p = z.data + ptrdiff_t(y) * z.rowStride + ptrdiff_t(k) * z.paddedWidth;
            for (int x = x0; x <= x1; ++x)
                if (!std::isfinite(p[x]) || p[x] > 100000.0f) ++count;
        }
    return count;
}

void ZImage::CheckBadFloats(const ZImage& z, const char* name, const ImgRect* rect) {
    const int64_t count = CountBadFloats(z, rect);
    // The flag is touched only once something bad is found, so clean images don't use up the
    // single message shown per process.
    if (count == 0 || badFloatsReported.exchange(true)) return;
    char text[256];
    std::snprintf(text, sizeof text, "Got %d bad floats in %s", int(std::min<int64_t>(count, INT_MAX)),
                  name ? name : "");
    GetUIHost().MessageBox(text, "Quarvelin Planar Perspective Tracker", 0x50030);
}

// ---- ZSampler

void ZSampler::SelectRoutine() { routine = HasF16c() ? SampleLanesAvx2 : SampleLanes; }

void ZSampler::Sample(const FVec64& x, const FVec64& y, ZImage& dst, int index) const {
    routine(*this, x, y, dst, index);
}

// ---- conversion

ImgBuffer* CopyImgBufferRect(ImgBuffer* b, const ImgRect& r) {
    const int W = b->Width(), H = b->Height();
    // Float takes precedence over 16-bit, and what is neither is read as 8-bit. The kind also sets
    // the row layout: three elements per pixel for float and 8-bit, four for 16-bit.
    const int kind = b->FloatKind() != 0 ? 3 : b->Is16Bit() ? 1 : 0;
    ImgBuffer* copy = kind == 3   ? NewGenericFloat(W, H, b->ValueScale(), nullptr)
                      : kind == 1 ? NewGeneric48(W, H, nullptr)
                                  : NewGeneric24(W, H, nullptr);
    if (!copy || !copy->HasPixels()) {
        if (copy) copy->Release();
        return nullptr;
    }
    const int n = r.x1 - r.x0;
    if (b->MaskMode() == 1) copy->AllocMask(1);
    std::vector<float> f;
    std::vector<uint16_t> s;
    std::vector<uint8_t> c;
    for (int y = r.y0; y < r.y1; ++y) {
        if (kind == 3) {
            f.resize(size_t(3) * n);
            b->ReadRowFloat(r.x0, y, n, f.data());
            copy->WriteRowFloat(r.x0, y, n, f.data());
        } else if (kind == 1) {
            s.resize(size_t(4) * n);
            b->ReadRow16Rgba(r.x0, y, n, s.data());
            copy->WriteRow16Rgba(r.x0, y, n, s.data());
        } else {
            c.resize(size_t(3) * n);
            b->ReadRow8(r.x0, y, n, c.data());
            copy->WriteRow8(r.x0, y, n, c.data());
        }
        if (b->MaskMode() == 1 && copy->Mask()) {
            // The colour row has already been written out, so its buffer can serve for the mask
            // row.
            c.resize(size_t(n));
            b->ReadMaskRow(r.x0, y, n, c.data());
            copy->WriteMaskRow(r.x0, y, n, c.data());
        }
    }
    return copy;
}

// Returns a new image the caller owns, or null for missing arguments, an empty rectangle or a
// failed allocation or copy. The rectangle is clipped in place, so the caller sees what was really
// converted: -5 to 700 on a buffer 640 wide becomes 0 to 640.
ZImage* ImgBufferToZImage(ImgBuffer* buffer, int channel, ImgRect* rect, ParallelServer* server) {
    if (!buffer || !rect) return nullptr;
    const int W = buffer->Width(), H = buffer->Height();
    rect->x0 = std::max(rect->x0, 0);
    rect->y0 = std::max(rect->y0, 0);
    rect->x1 = std::min(rect->x1, W);
    rect->y1 = std::min(rect->y1, H);
    if (rect->x0 >= rect->x1 || rect->y0 >= rect->y1) return nullptr;
    if (channel < 0 || channel > 5) channel = 4;  // an unknown channel reads as luma

    ImgFormatDesc d{};
    void* pixels = nullptr;
    uint8_t* mask = nullptr;
    ImgBuffer* copy = nullptr;
    ImgBuffer* src = buffer;
    // A buffer that cannot describe its pixels directly is copied into a plain one, and the
    // description is then taken from the copy.
    if (!buffer->Describe(&d, &pixels, &mask)) {
        copy = CopyImgBufferRect(buffer, *rect);
        if (!copy || !copy->Describe(&d, &pixels, &mask)) {
            if (copy) copy->Release();
            return nullptr;
        }
        src = copy;
    }
    int64_t stride = d.rowBytes;  // in bytes until the element size is known
    char* base = static_cast<char*>(pixels);
    // These rows are stored bottom first. Starting at the last stored row with a negative stride
    // lets the rest count rows from the top: with H = 480, row 0 is at 479 strides and row 1 at
    // 478.
    if (d.depth == 0 && d.channels == 3 && src->Pixels()) {
        base += stride * (H - 1);
        stride = -stride;
    }
    // A single-channel source has nothing to split, so a request for all colours becomes one
    // plane.
    if (d.channels == 1 && channel == 0) channel = 4;
    const int planes = channel == 0 ? 3 : 1;
    const int x0 = rect->x0, y0 = rect->y0;
    auto* z = NewRecycledImage(rect->x1 - x0, rect->y1 - y0, planes);
    if (!z->data) {
        delete z;
        if (copy) copy->Release();
        return nullptr;
    }
    z->originX = x0;
    z->originY = y0;
    z->sourceWidth = W;
    z->sourceHeight = H;
    const bool alpha = channel == 5;
    // Mask values are bytes whatever the colour depth, so alpha always uses the 8-bit scale. For
    // half and float pixels white is 1, but values may go far above it.
    z->maxValue = alpha || d.depth == 0 ? 255.0f : d.depth == 1 ? 65535.0f : 1e10f;
    z->whiteLevel = alpha || d.depth == 0 ? 255.0f : d.depth == 1 ? 65535.0f : 1.0f;

    ZSampleTask t{nullptr, 0, z->data, z->width, z->paddedWidth, z->rowStride, planes, nullptr};
    // Bytes per element: depth 0 is 8-bit, 1 is 16-bit, 2 is half float and 3 is float.
    const int elem = d.depth == 0 ? 1 : d.depth == 3 ? 4 : 2;
    if (alpha) {
        t.convert = mask ? Grey<uint8_t> : ZeroRow;
        // The mask has one byte per pixel and W bytes per row, and its rows run from the top, so
        // the colour stride does not apply to it.
        t.src = mask ? mask + ptrdiff_t(y0) * W + x0 : nullptr;
        t.srcStride = W;
    } else {
        // Converters step in elements, so the byte stride is divided down, keeping its sign. The
        // start is moved to the rectangle's corner, which lets converters count rows and columns
        // from 0.
        const int64_t es = stride / elem;
        t.srcStride = int32_t(es);
        const ptrdiff_t first = ptrdiff_t(es) * y0 + ptrdiff_t(d.channels == 3 ? 3 : 1) * x0;
        t.src = base + first * elem;
        if (d.channels == 3) {
            // The image's rows and planes are 64-byte aligned, as streaming stores need (unless
            // a row too long for its stride clamped it).
            const bool stream =
                int64_t(z->rowStride) * z->height * int64_t(sizeof(float)) >= kStreamBytes && z->rowStride % 16 == 0;
            // A 1920 by 1080 image with 3 planes takes about 24.9 million bytes and streams; 640
            // by 480 with one plane takes about 1.2 million and does not. Alpha was handled above,
            // so channel is at most 4 here and stays within the five entries.
            const ZSampleRowFn* table = HasF16c()      ? ZTripleRowsAvx2(d.depth, stream)
                                        : d.depth == 0 ? k8Bit
                                        : d.depth == 1 ? k16Bit
                                        : d.depth == 2 ? HalfRowConverters
                                                       : kFloat;
            t.convert = table[channel];
        } else {
            t.convert = d.depth == 0   ? Grey<uint8_t>
                        : d.depth == 1 ? Grey<uint16_t>
                        : d.depth == 2 ? (HasF16c() ? HalfGreyRowToPlaneF16c : HalfGreyRowToPlane)
                                       : Grey<float>;
        }
    }
    const int rows = z->height;
    const int workers = server ? server->Workers() : ParallelServer::WorkerCount();
    if (workers > 0) {
        // Many short chunks: a worker the system holds back keeps at most one of them.
        ZSampleJob job(&t);
        // With 1080 rows and 8 workers a chunk is 1080 / 128 = 8 rows. Short images would divide
        // to 0, hence the minimum of 1.
        const int quantum = std::max(1, rows / (16 * workers));
        if (server)
            server->Execute(job, 0, rows, quantum);
        else
            ParallelServer::Run(job, 0, rows, quantum);
    } else {
        for (int r = 0; r < rows; ++r) t.Run(r, 1, 0);
    }
    // The task's source pointer may lead into the copy, so it can be released only after the last
    // row is converted.
    if (copy) copy->Release();
    return z;
}
