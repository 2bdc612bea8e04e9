#pragma once
// The block products of the blocked factorisations, chosen once for the processor: the AVX2
// twins (solver/cholkernels_avx2.cpp) give the bits of the plain DMatView products, every
// element summed in the order those use.

#include "numerics/dmatview.h"

struct CholKernels {
    // C -= A B^T; only the lower triangle of C (j <= i) when lower.
    void (*subProductABt)(const DMatView& C, const DMatView& A, const DMatView& B, bool lower);
    // C = A triu(U), U square with A's column count; U's lower triangle is not read.
    void (*setProductUpper)(const DMatView& C, const DMatView& A, const DMatView& U);
};

const CholKernels& CholKernelsForCpu();
const CholKernels& BaselineCholKernels();
// The AVX2 twins; only for a processor whose feature word has kCpuAvx2.
const CholKernels* Avx2CholKernels();
