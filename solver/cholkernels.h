#pragma once
// The block products of the blocked factorisations, chosen once for the processor: the AVX2
// twins (solver/cholkernels_avx2.cpp) give the bits of the plain DMatView products, every
// element summed in the order those use.

#include "numerics/dmatview.h"

struct CholKernels {
    // C -= A B^T; only the lower triangle of C (j <= i) when lower. packed: null, or B as
    // packColumns left it, 32-byte aligned, when packedCount is not 0 (a panel that serves many products is
    // packed once).
    void (*subProductABt)(const DMatView& C, const DMatView& A, const DMatView& B, const double* packed, bool lower);
    // Doubles of the packed copy of a rows x K panel; 0 when it is not packed.
    int64_t (*packedCount)(int64_t rows, int64_t K);
    void (*packColumns)(double* packed, const DMatView& B);
    // C = A triu(U), U square with A's column count; U's lower triangle is not read.
    void (*setProductUpper)(const DMatView& C, const DMatView& A, const DMatView& U);
};

const CholKernels& CholKernelsForCpu();
const CholKernels& BaselineCholKernels();
// The AVX2 twins; only for a processor whose feature word has kCpuAvx2.
const CholKernels* Avx2CholKernels();
