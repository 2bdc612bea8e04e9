#pragma once
// ColorMap: a colour look-up table read from a LUT file: up to three 1-D curves (one a
// channel) followed by an optional 3-D lattice looked up trilinearly, in 16.16 fixed point on
// 16-bit rows and in double precision on float rows. A map is never changed once read;
// holders share it by reference count (0 at creation; the Release that finds 1 or less
// deletes it). A lattice may have one point along an axis; its lookups then step by 0.

#include <atomic>
#include <cstdint>

#include "base/dynarray.h"
#include "base/strbuf.h"

// The largest lattice side the readers accept.
constexpr int kColorMapMaxSide = 256;

struct ColorMapShaper {
    int32_t count = 0;    // points, at least 2
    double* x = nullptr;  // ascending inputs
    double* y = nullptr;
    uint16_t* table = nullptr;  // entry v: the output at v / 65535, in 16-bit units

    ColorMapShaper() = default;
    ~ColorMapShaper();
    ColorMapShaper(const ColorMapShaper&) = delete;
    ColorMapShaper& operator=(const ColorMapShaper&) = delete;

    // The curve at v, held at its end values outside the points.
    double Eval(double v) const;
};

class ColorMap {
public:
    ColorMap() = default;
    ~ColorMap();
    ColorMap(const ColorMap&) = delete;
    ColorMap& operator=(const ColorMap&) = delete;

    int AddRef();
    int Release();
    int RefCount() const { return refCount.load(); }
    // A map announced by the manager whose file has not been read yet.
    bool IsPlaceholder() const { return fileTime == 0; }

    // Both node arrays for sizeR x sizeG x sizeB, zero-filled, with the cursor at the start;
    // a side of 0 means no lattice. 0 when the sides are outside 0..kColorMapMaxSide or the memory cannot be had.
    int AllocGrid();
    // fillOrder 0: red index fastest; 1: blue fastest. The cursor goes to (0, 0, 0).
    void BeginFill(int order);
    // Stores the node at the cursor (clamping rgb to 0..1 in place for the 16-bit copy) and
    // advances it, wrapping past the end. Nothing without a lattice.
    void PutNode(float rgb[3]);
    bool HasLattice() const { return nodes16 != nullptr; }

    // count pixels of R, G, B, A; in may equal out. With a lattice A becomes 0.
    void Apply16(const uint16_t* in, uint16_t* out, int count) const;
    // count pixels of R, G, B floats; in may equal out. 1 when the map has a shaper. A NaN
    // component counts as 0.
    int ApplyFloat(const float* in, float* out, int count) const;

    // A curve through the points (copied), or null for unequal or short arrays, an identity
    // within 2^-17, or points that do not reach [0, 1].
    static ColorMapShaper* MakeShaper(const DblVec& x, const DblVec& y);

    std::atomic<int32_t> refCount{0};
    StrBuf name;
    StrBuf path;
    int64_t fileTime = 0;
    int32_t sizeR = 0, sizeG = 0, sizeB = 0;
    uint16_t* nodes16 = nullptr;  // four values a node: R, G, B, 0
    float* nodesF = nullptr;      // three values a node, as read
    int32_t fillOrder = 0;
    int32_t lastR = -1, lastG = -1, lastB = -1;
    ColorMapShaper* shaperR = nullptr;
    ColorMapShaper* shaperG = nullptr;
    ColorMapShaper* shaperB = nullptr;
    int32_t cursorR = 0, cursorG = 0, cursorB = 0;

private:
    void FreeGrid();
};
