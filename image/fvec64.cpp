/*
 * Handles the bookkeeping of the lane records and picks the kernel set for the processor. Init and
 * CopyFrom work out where the aligned data starts from the record's own address, and Data relies
 * on that offset, so one of them must run before lanes are touched. SpanCount and SetSpan change
 * counts alone. Five operations go through a table of function pointers chosen at the call.
 */
#include "image/fvec64.h"

#include <cstring>

#include "platform/cpufeatures.h"

namespace {

// Bytes from the end of the 8-byte header at address a to the first 32-byte boundary
// at or after it.
int32_t AlignGap(const void* record) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(record);
    // 39 is the 8-byte header plus 31 for rounding up. An address 8 past a 32-byte boundary has
    // its storage at 16 and its data at 32, a gap of 16 bytes. For 8-byte aligned records the gap
    // is at most 24, which fits the spare storage.
    const uintptr_t data = (a + 39) & ~static_cast<uintptr_t>(31);
    return static_cast<int32_t>(data - a - 8);
}

// 64-bit difference so that extreme ends cannot overflow; no lower bound on purpose.
int32_t SpanLanes(int end, int start) {
    const int64_t n = static_cast<int64_t>(end) - start;
    // The lower limit protects the cast: INT_MIN - INT_MAX is -4294967295, which would wrap to a
    // count of 1. Ordinary negative spans such as 10 - 50 = -40 pass through, and CopyFrom then
    // copies no lanes.
    return static_cast<int32_t>(n > 64 ? 64 : n < INT32_MIN ? INT32_MIN : n);
}

constexpr LaneKernels kBaselineLaneKernels{
    .gather = FVec64GatherAvx,
    .pixelOffsets = FVec64x2PixelOffsetsAvx,
    .pixelOffsetsRound = FVec64x2PixelOffsetsRoundAvx,
    .interleave = FVec64x2InterleaveAvx,
    .interleaveRound = FVec64x2InterleaveRoundAvx,
};

constexpr LaneKernels kAvx2LaneKernels{
    .gather = FVec64GatherAvx2,
    .pixelOffsets = FVec64x2PixelOffsetsAvx2,
    .pixelOffsetsRound = FVec64x2PixelOffsetsRoundAvx2,
    .interleave = FVec64x2InterleaveAvx2,
    .interleaveRound = FVec64x2InterleaveRoundAvx2,
};

}  // namespace

bool LaneKernelsUseAvx2() { return (CpuFeatures() & kCpuAvx2) != 0; }

const LaneKernels& BaselineLaneKernels() { return kBaselineLaneKernels; }
const LaneKernels& Avx2LaneKernels() { return kAvx2LaneKernels; }
const LaneKernels& LaneKernelsForCpu() { return LaneKernelsUseAvx2() ? kAvx2LaneKernels : kBaselineLaneKernels; }

float* FVec64::LaneAddress(int i) { return storage + offset + i; }
const float* FVec64::LaneAddress(int i) const { return storage + offset + i; }

void FVec64::Init(FVec64& v) {
    v.count = 64;
    // The offset is in floats here but in bytes in DVec64: a gap of 24 is stored as 6 here and as
    // 24 there.
    v.offset = AlignGap(&v) / 4;
}

void FVec64::CopyFrom(FVec64& dst, const FVec64& src) {
    const int32_t n = src.count;
    dst.count = n;
    // Worked out afresh, not copied, because dst may sit differently against the 32-byte boundary
    // than src.
    dst.offset = AlignGap(&dst) / 4;
    // Lanes past the count keep their old values in dst.
    if (n > 0) std::memmove(Data(dst), Data(src), static_cast<size_t>(n) * sizeof(float));
}

float* FVec64::Data(FVec64& v) { return v.storage + v.offset; }
const float* FVec64::Data(const FVec64& v) { return v.storage + v.offset; }
int FVec64::Count(const FVec64& v) { return v.count; }
int FVec64::Count(const DVec64& v) { return v.count; }
void FVec64::SpanCount(FVec64& out, int end, int start) { out.count = SpanLanes(end, start); }

void DVec64::Init(DVec64& v) {
    v.count = 64;
    v.offset = AlignGap(&v);
}

void DVec64::CopyFrom(DVec64& dst, const DVec64& src) {
    const int32_t n = src.count;
    dst.count = n;
    dst.offset = AlignGap(&dst);
    if (n > 0) std::memmove(Data(dst), Data(src), static_cast<size_t>(n) * sizeof(double));
}

double* DVec64::Data(DVec64& v) { return v.storage + v.offset / 8; }
// Turns the byte offset into doubles: 24 becomes 3.
const double* DVec64::Data(const DVec64& v) { return v.storage + v.offset / 8; }
void DVec64::SpanCount(DVec64& out, int end, int start) { out.count = SpanLanes(end, start); }

// The three offsets are left alone, so the vectors still need Init.
void FVec64x3::SetSpan(int end, int start) {
    FVec64::SpanCount(x, end, start);
    FVec64::SpanCount(y, end, start);
    FVec64::SpanCount(z, end, start);
}

void DVec64x3::SetSpan(int end, int start) {
    DVec64::SpanCount(x, end, start);
    DVec64::SpanCount(y, end, start);
    DVec64::SpanCount(z, end, start);
}

void FVec64::Gather(FVec64& out, const float* table, const FVec64& idx) { LaneKernelsForCpu().gather(out, table, idx); }

void FVec64x2::PixelOffsets(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array) {
    LaneKernelsForCpu().pixelOffsets(pair, a, b, array);
}

void FVec64x2::PixelOffsetsRound(const FVec64x2& pair, int32_t a, int32_t b, int32_t* array) {
    LaneKernelsForCpu().pixelOffsetsRound(pair, a, b, array);
}

void FVec64x2::Interleave(const FVec64x2& pair, float* array) { LaneKernelsForCpu().interleave(pair, array); }

void FVec64x2::InterleaveRound(const FVec64x2& pair, int32_t* array) {
    LaneKernelsForCpu().interleaveRound(pair, array);
}
