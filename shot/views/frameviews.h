#pragma once
// The views of a prepared frame that the camera view, trackers and tools read: 24-bit rows of
// a rectangle, 16-bit grey, bottom-up bitmaps, the normalised pixel rectangle and mask
// samples (ShotCache members defined in frameviews.cpp). For interlaced shots the lines of
// the missing field are made from their two neighbours, rows max(y - 1, 0) and
// min(y + 1, h - 1).

#include <cstdint>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/plane16.h"

class ImgBuffer;
class QuaScene;
struct BITMAPINFOHEADER;
struct ImgRect;

// 24-bit B, G, R rows: stride pixels a row (the width rounded up to 4), pixels malloc'd.
using RgbRows24 = RectBgr8;
// 16-bit grey values: stride (the width rounded up to 8) a row, plus 8 spare; FreePlane16.
using GreyImage16 = Plane16;

// 0 or 1, the field whose rows (y & 1) == parity are present in working frame f; -1 for a
// progressive shot (interlace mode 0).
int FieldParityOf(int interlaceMode, int frame);

// Fills the rows of a bottom-up 24-bit bitmap from a frame: bitmap row lastRow - a holds
// frame row a, or with flag 2 the present-field row (a & ~1) + parity (flag bit 0), so each
// present line shows twice; flag 4 swaps to R, G, B.
class GetDIBTask : public ParallelTask {
public:
    GetDIBTask(ImgBuffer* frame, uint8_t* pixels, int width, int lastRow, int rowBytes, int flags)
        : frame(frame), pixels(pixels), width(width), lastRow(lastRow), rowBytes(rowBytes), flags(flags) {}
    int Run(int first, int count, int worker) override;

    ImgBuffer* frame;
    uint8_t* pixels;
    int32_t width;
    int32_t lastRow;
    int32_t rowBytes;
    int32_t flags;
};

// The seconds clock of the "BWImageMismatch" usage-event window, which opens at the first
// grey-image size mismatch of the process and admits mismatches for 120 s after it.
using MismatchClock = double (*)();
// Replaces the clock (null: steady_clock) and closes the window, so that the next mismatch
// is a first one again. For tests.
void SetMismatchClockForTesting(MismatchClock clock);

// Grey rows from a frame's narrower rows, the values Rgba16RowToGrey gives over its 16-bit
// RGBA rows: from 8-bit B, G, R pixels (each sample widened as 257 v), and from 16-bit
// three-sample pixels in either channel order, (c0 + 2 c1 + c2) >> 2. The AVX2 twins give
// the same values and need the AVX2 bit of CpuFeatures().
void Bgr8RowToGrey16(const uint8_t* bgr, uint16_t* grey, int32_t n);
void Bgr8RowToGrey16Avx2(const uint8_t* bgr, uint16_t* grey, int32_t n);
void Rgb16RowToGrey16(const uint16_t* rgb, uint16_t* grey, int32_t n);
void Rgb16RowToGrey16Avx2(const uint16_t* rgb, uint16_t* grey, int32_t n);
// Both as one table: the baseline forms or the AVX2 twins.
struct GreyRowKernels {
    decltype(&Bgr8RowToGrey16) bgr8RowToGrey16;
    decltype(&Rgb16RowToGrey16) rgb16RowToGrey16;
};
const GreyRowKernels& BaselineGreyRowKernels();
const GreyRowKernels& Avx2GreyRowKernels();
// The table for the feature word as it is now.
const GreyRowKernels& GreyRowKernelsForCpu();

// Views of frame f of a scene's shot s (the shot cache's GetRGB24, GetRectNorm, GetDIBDirect,
// GetDIB, GetBWImage, MaskAt); guarded: null, the fallback frame's rectangle, null, nothing,
// null, 1 for a bad index or a missing cache.
RectBgr8* GetFrameRGB24(QuaScene& scene, int s, int f, const ImgRect* rect, RectBgr8* record);
void GetFrameRectNorm(QuaScene& scene, int s, int f, double out[4]);
ImgBuffer* GetFrameDIB(QuaScene& scene, int s, int f, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse,
                       int rgbOrder);
void GetFrameDIBConverted(QuaScene& scene, int s, int f, BITMAPINFOHEADER* header, uint8_t** pixels, uint8_t* reuse,
                          int rgbOrder);
Plane16* GetBWImage(QuaScene& scene, int s, int f, Plane16* record);
double GetMaskAt(QuaScene& scene, int s, int f, double x, double y);
