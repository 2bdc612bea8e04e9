#pragma once
// The texel accumulator of texture extraction: one cell of eight doubles per texel, blended by
// the mesh's mode (weighted average, average with variability, best sample), the one-texel hole
// fill after the last frame, and the alpha ramp that turns variability into alpha. The cells
// are held as planes: colour and weight for every mode, alpha and squares only for the modes
// that take them (the others read them as 0), so a plain texture moves half the bytes.
// Cells are cleared a block (kTexBlockWidth columns of one row) at a time, when the block is
// first written, so no pass over the whole texture clears it; a block never written reads
// as empty. Without alpha and squares, a block's runs go to a plane of singles instead, four
// floats a cell whose doubles are the sums, while each lands on cells still empty: a texture
// written once moves half the bytes again, read in one stream. A run onto a cell with a sample
// expands the block into the sums. One block is written by one thread at a time: the span
// raster's 64-column blocks each go to one task.

#include <cstdint>
#include <memory>

class ParallelServer;

// The largest texture side extraction takes (span columns are 16-bit).
constexpr int kMaxTexSide = 65535;
// Columns of a row cleared together; a power of two.
constexpr int kTexBlockWidth = 64;

// Whether a texture of width x height can be extracted and stored: sides 1..kMaxTexSide and
// a pixel block (16 bytes a texel) whose byte count fits the store's int size.
bool TexStoreFits(int width, int height);

// Mesh blend modes; any other value blends as WeightedAverage.
enum class TexBlendMode : int { WeightedAverage = 0, AverageWithVariability = 1, BestSample = 2 };

class MTGAccum {
public:
    struct Cell {
        double r, g, b, a, rr, gg, bb, w;  // w = 0 marks an empty texel
    };

    // All cells empty. Valid() is false (and every call does nothing) when a side lies outside
    // 1..kMaxTexSide, the texels exceed 2^31 - 1 or the cells cannot be had. The cells of the
    // last accumulator freed are kept for the next of the same size, sparing a texture's worth
    // of page faults. Singles are for a pass of one frame: over more, blocks written once are
    // expanded again and both planes held, so such a pass writes sums from the start.
    MTGAccum(int mesh, int width, int height, int alphaFlag, int blendMode, bool singles = true);
    ~MTGAccum();
    MTGAccum(const MTGAccum&) = delete;
    MTGAccum& operator=(const MTGAccum&) = delete;
    bool Valid() const { return sums_ != nullptr; }

    // Alpha is 0..255; products are single precision, sums double.
    void Add(int x, int y, const float rgb[3], float alpha, float weight);
    // Add(x0 + i, y, rgb[i], alpha[i], weight) for each i of n whose ok[i] is set.
    void AddRun(int x0, int y, int n, const bool* ok, const float (*rgb)[4], const float* alpha, float weight);
    // AddRun may write cells around the caches: a thread that ran it calls this before
    // another thread reads them.
    static void OrderStreamedCells();
    void Resolve(int x, int y, float rgba[4]) const;
    // Resolve for every texel of row y, width x 4 values.
    void ResolveRow(int y, float* rgba) const;
    // ResolveRow of the cells as FillHoles would leave them, the cells themselves unchanged.
    void ResolveFilledRow(int y, float* rgba) const;
    void FillHoles(ParallelServer* server = nullptr);
    static void AddCell(Cell& to, const Cell& from);

    int Mesh() const { return mesh_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    Cell At(int x, int y) const;

    // 16-byte aligned, so a cell's pairs load whole.
    struct alignas(16) Sums {
        double r, g, b, w;
    };
    struct alignas(16) Extras {
        double a, rr, gg, bb;
    };
    // A cell of a block written once, without the extras plane.
    struct alignas(16) Singles {
        float r, g, b, w;
    };

    // A plane of cells, 64-byte aligned so that a block's cells fill whole cache lines.
    struct FreeCells {
        void operator()(void* p) const;
    };
    template <class T>
    using Cells = std::unique_ptr<T[], FreeCells>;

private:
    enum class BlockState : uint8_t {
        Empty,    // never written: its cells hold anything
        Compact,  // its cells are singles
        Full,     // its cells are sums
    };
    // The block of (x, y).
    size_t BlockOf(int x, int y) const { return size_t(y) * size_t(blocksPerRow_) + size_t(x / kTexBlockWidth); }
    // The index of the block's first cell and its cell count.
    size_t FirstOf(size_t block) const;
    int CellsOf(size_t block) const;
    float* SinglesAt(size_t index) const { return &singles_[index].r; }
    // Brings the blocks of row y holding columns x0 .. x1 - 1 to full form.
    void Prepare(int y, int x0, int x1);
    void MakeFull(size_t block);
    void ClearBlock(size_t block);
    void ExpandBlock(size_t block);
    // Adds a run within one block to its singles while they can hold the sums: the block never
    // written, or its cells under the run's samples still empty. False, doing nothing, else.
    template <bool average>
    bool AddSingles(int x0, int y, int n, const bool* ok, const float (*rgb)[4], float weight);
    // A cell with samples (its block written and its weight non-zero).
    bool Filled(int x, int y) const;
    // Resolves columns x0 .. x1 - 1 of row y, their blocks full.
    void ResolveCells(int y, int x0, int x1, float* rgba) const;
    // The same for compact blocks.
    void ResolveCompactCells(int y, int x0, int x1, float* rgba) const;
    void Store(size_t index, const Cell& c);
    // The cell of (x, y) in any block state.
    Cell CellOf(int x, int y) const;
    // The cell of a full block.
    Cell CellAt(size_t index) const;
    // The cell FillHoles makes for the empty cell (x, y) from its neighbours: their sums, in
    // best-sample mode their weighted mean with the summed weight.
    Cell HoleSum(int x, int y) const;
    // Resolve of a cell, rgba already zero.
    void ResolveCell(const Cell& c, float rgba[4]) const;

    int mesh_;
    int width_ = 0;
    int height_ = 0;
    int64_t texels_ = 0;
    int alphaFlag_;
    int blendMode_;
    Cells<Sums> sums_;
    Cells<Extras> extras_;    // with the alpha flag or variability only
    Cells<Singles> singles_;  // without the extras, when they could be had
    int blocksPerRow_ = 0;
    std::unique_ptr<BlockState[]> state_;
};

// Alpha from a texel's fourth channel q: 1 up to start, 0 from end, 1 - ((q - start) /
// (end - start))^exponent between.
double TexAlphaRamp(double q, double start, double exponent, double end);
