#pragma once
// Half-float buffers (GenericHalf: R, G, B halves; MonoHalf: grey halves; rows top-down),
// the half-to-8-bit tables, the element-wise half/float rows, the portable float-plane row
// converters of half sources and the channel check. Each row picks the F16C twin when
// CpuFeatures() has kCpuF16c and kCpuAvx2; both give the same values.

#include <cstdint>

#include "image/halfrows.h"
#include "image/pixelbuffers.h"

// The shared table for scale 1.0, built on first use and kept for the process's life.
// Never freed.
const uint8_t* HalfTo8Table();
// Builds the shared table; called at start-up before any worker thread exists.
void InitHalfTo8Table();
// A new table (delete[]) whose entry i is q8(255 k F(i)), 0 for a NaN.
uint8_t* BuildHalfTo8Table(float k);

void HalfRowToFloat(const half* src, float* dst, int count);
void FloatRowToHalf(const float* src, half* dst, int count);
void HalfStoreBits(half* dst, uint16_t bits);

// c for 0, 1, 2; otherwise throws std::logic_error "channelIndex(): invalid parameter".
int channelIndex(int c);

// Portable float-plane converters; the F16C twins are in halfrows.h.
void HalfRgbRowToPlanes(const ZSampleTask* task, int row);
void HalfRowRedToFloat(const ZSampleTask* task, int row);
void HalfRowGreenToFloat(const ZSampleTask* task, int row);
void HalfRowBlueToFloat(const ZSampleTask* task, int row);
void HalfRowLumaToFloat(const ZSampleTask* task, int row);
void HalfGreyRowToPlane(const ZSampleTask* task, int row);

class GenericHalf : public FloatingPointImageBuffer<half> {
public:
    GenericHalf(int w, int h, float s, half* given);
    ~GenericHalf() override;
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    void SetValueScale(float k) override;
    int FloatKind() override { return 1; }
    void ReadRowHalf(int x, int y, int count, half* out) override;
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowHalf(int x, int y, int count, const half* in) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    uint8_t SampleChannel(double x, double y, int channel) override;
    int PixelBytes() override { return 6 * width_ * height_; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;

    const uint8_t* table;

private:
    half* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};

class MonoHalf : public ImgBuffer {
public:
    MonoHalf(int w, int h, float s, half* given);
    ~MonoHalf() override;
    int Describe(ImgFormatDesc* desc, void** pixelsOut, uint8_t** maskOut) override;
    void OwnPixels() override;
    ImgBuffer* Clone() override;
    float ValueScale() override { return scale; }
    void SetValueScale(float k) override;
    int FloatKind() override { return 1; }
    void ReadRowFloat(int x, int y, int count, float* out) override;
    void ReadRow16Rgba(int x, int y, int count, uint16_t* out) override;
    void ReadRow8(int x, int y, int count, uint8_t* out) override;
    void WriteRowFloat(int x, int y, int count, const float* in) override;
    void WriteRow16Rgba(int x, int y, int count, const uint16_t* in) override;
    void WriteRow8(int x, int y, int count, const uint8_t* in) override;
    int PixelBytes() override { return 2 * stride * height_; }
    int Is16Bit() override { return 0; }
    int IsMono() override { return 1; }
    int ReadGreyRowFloat(int x, int y, int count, float* out) override;
    int ReadGreyRow16(int x, int y, int count, uint16_t* out) override;
    int ReadGreyRow8(int x, int y, int count, uint8_t* out) override;
    int WriteGreyRowFloat(int x, int y, int count, const float* in) override;
    int WriteGreyRow16(int x, int y, int count, const uint16_t* in) override;
    int WriteGreyRow8(int x, int y, int count, const uint8_t* in) override;

    half* pixels = nullptr;
    int32_t stride = 0;
    float scale = 1.0f;
    const uint8_t* table;
    bool ownsPixels = true;

private:
    half* Row(int y) { return pixels + size_t(y) * size_t(stride); }
};
