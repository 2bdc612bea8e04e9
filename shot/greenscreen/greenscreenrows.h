#pragma once
// The greenscreen key tested over whole rows, four or eight pixels at a time, with the same
// single-precision arithmetic as GreenScreenKey::IsKey: mask[i] is 1 for a key pixel and 0
// otherwise. From 24-bit B, G, R rows and from 16-bit R, G, B, A rows; the AVX2 twins give
// the same bytes and are for processors whose feature word has AVX2.

#include <cstdint>

#include "shot/greenscreen/greenscreenkey.h"

void KeyRowBgr8(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask);
void KeyRowRgba16(const GreenScreenKey& key, const uint16_t* rgba, int count, uint8_t* mask);
void KeyRowBgr8Avx2(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask);
void KeyRowRgba16Avx2(const GreenScreenKey& key, const uint16_t* rgba, int count, uint8_t* mask);
// 24-bit B, G, R rows tested as the 16-bit samples 257 x v that 8-bit images read as (a key
// of sample scale 65536): the mask KeyRowRgba16 gives for those 16-bit rows.
void KeyRowBgr8As16(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask);
void KeyRowBgr8As16Avx2(const GreenScreenKey& key, const uint8_t* bgr, int count, uint8_t* mask);

// The 32-bit B, G, R, A pixels of a 24-bit row whose alpha is 0 on key pixels (mask 1) and
// 255 elsewhere; and its AVX2 twin.
void MatteRowBgra(const uint8_t* bgr, const uint8_t* mask, int count, uint8_t* bgra);
void MatteRowBgraAvx2(const uint8_t* bgr, const uint8_t* mask, int count, uint8_t* bgra);

// The overlay's 24-bit rows from the mask: on key pixels each byte v becomes
// (v x keep >> 8) + colour (modulo 256; keep 0..256), other pixels are copied; and the matte
// alone, bytes 0xFF on key pixels and 0 elsewhere. With their AVX2 twins.
void OverlayRowBgr(const uint8_t* bgr, const uint8_t* mask, const uint8_t* colours, int keep, int count, uint8_t* out);
void OverlayRowBgrAvx2(const uint8_t* bgr, const uint8_t* mask, const uint8_t* colours, int keep, int count,
                       uint8_t* out);
void SelectRowBgr(const uint8_t* mask, int count, uint8_t* out);
void SelectRowBgrAvx2(const uint8_t* mask, int count, uint8_t* out);

// The row kernels as one table: the baseline forms or the AVX2 twins.
struct GreenScreenRowKernels {
    decltype(&KeyRowBgr8) keyRowBgr8;
    decltype(&KeyRowRgba16) keyRowRgba16;
    decltype(&KeyRowBgr8As16) keyRowBgr8As16;
    decltype(&MatteRowBgra) matteRowBgra;
    decltype(&OverlayRowBgr) overlayRowBgr;
    decltype(&SelectRowBgr) selectRowBgr;
};
const GreenScreenRowKernels& BaselineGreenScreenRowKernels();
const GreenScreenRowKernels& Avx2GreenScreenRowKernels();
// The table for the feature word as it is now.
const GreenScreenRowKernels& GreenScreenRowKernelsForCpu();

// Byte tables of the row tests: key flags in the low bits of a word turned into mask bytes.
struct KeyRowTables {
    uint64_t inOrder[256];   // byte k = bit k
    uint64_t unpacked[256];  // byte order[k] = bit k, order {0, 4, 2, 6, 1, 5, 3, 7}
    uint8_t select[16][16];  // bytes 3i .. 3i + 2 are 0xFF for bit i (a 24-bit pixel's bytes)
};

constexpr KeyRowTables MakeKeyRowTables() {
    constexpr int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    KeyRowTables t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) {
            t.inOrder[b] |= uint64_t(b >> k & 1) << (8 * k);
            t.unpacked[b] |= uint64_t(b >> k & 1) << (8 * order[k]);
        }
    for (int b = 0; b < 16; ++b)
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c) t.select[b][3 * i + c] = (b >> i & 1) ? 0xFF : 0;
    return t;
}

inline constexpr KeyRowTables kKeyRowTables = MakeKeyRowTables();
