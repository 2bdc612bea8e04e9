#pragma once
// The settings of a view-shift job, exchanged as one text: items "$value;k", one letter a
// field. The caller's frame-timing fields are carried, not read by the shifter.

#include <cstdint>

#include "base/strbuf.h"

struct ViewShiftSettings {
    int64_t viewingCamera = 0;       // c: 64-bit id of the viewing camera or object
    int outputFrames[2] = {0, 0};    // f
    int outputType = 0;              // o: 0 image with alpha, 1 over background, 2 texture, 3 UV map
    int textureWidth = 0;            // w
    int textureHeight = 0;           // h
    int edgeAntialias = 0;           // a: (2a + 1)^2 samples an edge pixel
    int interpolation = 0;           // i: 0 bilinear, 1 Lanczos-2, 2 Lanczos-3, 3 Mitchell
    int clipUvMaps = 0;              // x
    int64_t sourceCamera = 0;        // C
    int timingT = 0;                 // t
    int timingL = 0;                 // L
    int sourceFrames[2] = {0, 0};    // F
    double timingA = 0.0;            // A
    double timingD = 0.0;            // d
    int useSourceSplines = 0;        // S
    int useViewingSplines = 0;       // s
    int useGarbageSplines = 0;       // g
    int compensateIllumination = 0;  // l
    StrBuf removalMeshes;            // r: comma-separated names
    StrBuf ignoreMeshes;             // I: comma-separated names
    int callerInt = 0;               // D
    double pullIn = 0.0;             // p: pixels
    double pushOut = 0.0;            // P: pixels

    // Appends the record's 23 items in letter order; a text holding ';' is left out.
    void Format(StrBuf& out) const;
    // Sets the fields named in text; the others keep their values.
    void Parse(const char* text);
};

void AppendIntItem(char letter, int value, StrBuf& out);
void AppendRealItem(char letter, double value, StrBuf& out);
void AppendTextItem(char letter, const char* text, StrBuf& out);
