/*
 * Lays out a single pixel as interleaved r, g, b and, in the first four records, a, so that a
 * pointer to a pixel can be read by channel name.
 */
#pragma once
// Pixel records of the OpenFX C API.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxRGBAColourB {
    unsigned char r, g, b, a;
} OfxRGBAColourB;
typedef struct OfxRGBAColourS {
    unsigned short r, g, b, a;
} OfxRGBAColourS;
typedef struct OfxRGBAColourF {
    float r, g, b, a;
} OfxRGBAColourF;
typedef struct OfxRGBAColourD {
    double r, g, b, a;
} OfxRGBAColourD;
typedef struct OfxRGBColourB {
    unsigned char r, g, b;
} OfxRGBColourB;
typedef struct OfxRGBColourS {
    unsigned short r, g, b;
} OfxRGBColourS;
typedef struct OfxRGBColourF {
    float r, g, b;
} OfxRGBColourF;
typedef struct OfxRGBColourD {
    double r, g, b;
} OfxRGBColourD;

#ifdef __cplusplus
}
// The records hold no padding: three floats take 12 bytes, not 16, so neighbouring pixels in an
// array touch.
static_assert(sizeof(OfxRGBAColourB) == 4 && sizeof(OfxRGBAColourS) == 8);
static_assert(sizeof(OfxRGBAColourF) == 16 && sizeof(OfxRGBAColourD) == 32);
static_assert(sizeof(OfxRGBColourB) == 3 && sizeof(OfxRGBColourS) == 6);
static_assert(sizeof(OfxRGBColourF) == 12 && sizeof(OfxRGBColourD) == 24);
#endif
