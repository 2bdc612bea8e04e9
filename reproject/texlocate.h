#pragma once
// Where the texels of a span row lie for texture extraction on a flat frame without a lens
// model: camera-space points, their projection and source pixel positions (centres on
// integers), several texels at a time. Column c's point is a + s e + t f with
// s = ((c - ax) cy - rowS) / det and t = (rowT - (c - ax) by) / det; every lane does the
// operations of one texel in the same order, so the AVX2 twin gives the same bits.

struct TexSpanTerms {
    double ax, cy, rowS, rowT, by, det;
    double a[3], e[3], f[3];
    double focal, focalY, offset;  // k, -k x aspect, the vertical offset
    double width, height;          // source pixels
};

// Arrays of n texels rounded up to a multiple of 4 (the lanes past n are written, not used).
struct TexSpanPoints {
    double *px, *py, *pz;
    double* distance;  // from the camera; its square unless distances are asked for
    double *u, *w;     // normalised frame position
    double *sx, *sy;   // source pixels
    bool* ok;          // in front of the camera, projecting to finite positions
};

void LocateSpanTexels(const TexSpanTerms& k, int first, int n, bool distances, const TexSpanPoints& out);
void LocateSpanTexelsAvx2(const TexSpanTerms& k, int first, int n, bool distances, const TexSpanPoints& out);

struct TexLocateKernels {
    decltype(&LocateSpanTexels) locateSpanTexels;
};
const TexLocateKernels& BaselineTexLocateKernels();
const TexLocateKernels& Avx2TexLocateKernels();
// The table for this processor (detecting its features on first use).
const TexLocateKernels& TexLocateKernelsForCpu();
