/*
 * Binds the factorisation's block products to one of two constant tables, plain DMatView routines
 * or wrappers passing each view's pointer, stride and size to AVX2 loops; a table's packing and
 * product entries must agree on panel layout, so they are used together.
 */
#include "solver/cholkernels.h"

#include "platform/cpufeatures.h"
#include "solver/cholkernels_avx2.h"

namespace {

void SubProductABtPlain(const DMatView& C, const DMatView& A, const DMatView& B, const double*, bool lower) {
    if (lower)
        DMatView::SubProductABtLower(C, A, B);
    else
        DMatView::SubProductABt(C, A, B);
}

// Zero keeps CholParallel from requesting panel space, so its packed pointers stay null and NoPack
// is not called there.
int64_t NoPacking(int64_t, int64_t) { return 0; }
void NoPack(double*, const DMatView&) {}

void SubProductABtAvx2(const DMatView& C, const DMatView& A, const DMatView& B, const double* packed, bool lower) {
    if (C.rows <= 0 || C.cols <= 0) return;
    CholSubABtAvx2(C.data, C.stride, A.data, A.stride, B.data, B.stride, packed, C.rows, C.cols, A.cols, lower);
}

// A last group under eight rows is zero-padded: 5 rows of 48 columns fill 8 * 48 = 384 doubles.
void PackColumnsAvx2(double* packed, const DMatView& B) {
    if (B.rows > 0 && B.cols > 0) CholPackColumnsAvx2(packed, B.data, B.stride, B.rows, B.cols);
}

// The loops take their width from A alone, so C must have as many columns as A.
void SetProductUpperAvx2(const DMatView& C, const DMatView& A, const DMatView& U) {
    if (C.rows <= 0 || C.cols <= 0) return;
    CholProductUpperAvx2(C.data, C.stride, A.data, A.stride, U.data, U.stride, C.rows, A.cols);
}

constexpr CholKernels kBaseline{.subProductABt = SubProductABtPlain,
                                .packedCount = NoPacking,
                                .packColumns = NoPack,
                                .setProductUpper = DMatView::SetProductUpper};
constexpr CholKernels kAvx2{.subProductABt = SubProductABtAvx2,
                            .packedCount = CholPackedCountAvx2,
                            .packColumns = PackColumnsAvx2,
                            .setProductUpper = SetProductUpperAvx2};

}  // namespace

const CholKernels& BaselineCholKernels() { return kBaseline; }
const CholKernels* Avx2CholKernels() { return &kAvx2; }

const CholKernels& CholKernelsForCpu() {
    // Must precede the read of the feature word below.
    DetectCpuFeatures();
    return (CpuFeatures() & kCpuAvx2) ? kAvx2 : kBaseline;
}
