#pragma once
// The lens map: for one lens state, the mapping from the pixel position of an output pixel
// to the source position whose value it receives, and back. Pixel positions count columns
// from the left edge and rows down from the top row, pixel (i, j) centred on (i, j); the lens
// itself works in normalised coordinates (0 at the lens centre, -1 and +1 at the edges of
// the reference size), so a map does not depend on the render scale except through its
// sizes. A built map never changes and may be read by any number of threads.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/vec3.h"
#include "lens/lensparams.h"
#include "plugin/lensstate.h"

namespace QuarvelinLib {

// (x, y) -> (xScale * x + xOffset, yScale * y + yOffset).
struct AxisTransform {
    double xScale = 1.0, xOffset = 0.0, yScale = 1.0, yOffset = 0.0;

    Vec2 Apply(const Vec2& p) const { return Vec2{xScale * p.x + xOffset, yScale * p.y + yOffset}; }
    AxisTransform Inverse() const { return {1.0 / xScale, -xOffset / xScale, 1.0 / yScale, -yOffset / yScale}; }
};

struct MapRect {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    bool operator==(const MapRect&) const = default;
};

struct ValidWindowRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const ValidWindowRect&) const = default;
};

class LensMap {
public:
    // The apply workflows (IsApplyWorkflow) apply the distortion (source undistorted, output
    // distorted), the others remove it. Sizes of 0 or below count as 1; a padded size of 0
    // means the distorted one.
    LensMap(const LensSetting& setting, const LensSizeBlock& sizes, WorkflowValue workflow);
    explicit LensMap(const LensState& state);
    // Copies rebuild from the other map's inputs; a moved-from map may only be destroyed or
    // assigned to.
    LensMap(const LensMap& other);
    LensMap& operator=(const LensMap& other);
    LensMap(LensMap&& other) noexcept;
    LensMap& operator=(LensMap&& other) noexcept;
    ~LensMap();

    // Undistorted position -> distorted position, and back; false where the lens cannot map.
    bool MapRemove(const Vec2& in, Vec2& out) const;
    bool MapApply(const Vec2& in, Vec2& out) const;
    // Output position -> source position (the warp's mapping), and the other way.
    bool SourceOf(const Vec2& in, Vec2& out) const;
    bool OutputOf(const Vec2& in, Vec2& out) const;
    // Batch forms over n positions; `valid` (may be null) gets 1 or 0 per element, and the
    // outputs of failed elements keep their old values.
    void SourceOf(int32_t n, const float* x, const float* y, float* outX, float* outY, uint8_t* valid) const;
    void OutputOf(int32_t n, const float* x, const float* y, float* outX, float* outY, uint8_t* valid) const;

    // The source positions of output row y, columns x0 .. x0 + n - 1, as the batch SourceOf
    // gives them for the float positions (x0 + i, y), with x NaN where the lens cannot map.
    // Rows inside the map's output size come from the map's position table, filled the first
    // time a row is asked for; other rows, a row another thread is filling, and maps whose
    // table is too large or cannot be allocated are computed into the caller's scratch. The
    // table holds the floats the batch form gives (8 bytes a pixel), so a row read from it is
    // the row evaluated. `columns` holds the floats x0 .. x0 + n - 1; every scratch array has
    // room for n floats. Any number of threads may ask at once; none waits for another.
    struct RowScratch {
        const float* columns = nullptr;
        float* sourceX = nullptr;
        float* sourceY = nullptr;
    };
    struct SourceRowView {
        const float* x = nullptr;
        const float* y = nullptr;
    };
    SourceRowView SourceRow(int32_t y, int32_t x0, int32_t n, const RowScratch& scratch) const;

    // How the rows asked for were served, for callers that check the table's use: whether it
    // is allocated, whether it came from a released map, the rows evaluated into it, the
    // rows evaluated into callers' scratch, and the rows of the table taken from their mirror
    // row's solves (counted in rowsFilled too).
    struct PositionStats {
        bool allocated = false;
        bool reused = false;
        int64_t rowsFilled = 0;
        int64_t rowsComputedAside = 0;
        int64_t rowsMirrored = 0;
    };
    PositionStats PositionTableStats() const;
    // The largest table a map keeps, in bytes: an eighth of the machine's physical memory
    // (sysconf: physical pages times page size), and never less than 256 MiB. A 16384 x 8640
    // output needs 1.1 GiB, so a machine of 9 GiB keeps it, beside the 1.1 GiB of its 8-bit
    // source and output that the host holds anyway. Larger maps evaluate every row as asked.
    static int64_t PositionTableLimit();
    // The bytes this map's table and its row records take once allocated; 0 for a map too
    // large to keep one.
    int64_t PositionTableBytes() const;
    // Tables of released maps are kept for the next map of the same size (a lens change),
    // whose pages are then already in place: the two released last, of at most
    // PositionTableLimit() bytes together, and only while some map lives.

    // Bounding rectangle of a rectangle's image, sampled along its edges and centre lines;
    // nothing for an empty rectangle or when no sample maps.
    std::optional<MapRect> SourceBounds(const MapRect& rect) const;
    std::optional<MapRect> OutputBounds(const MapRect& rect) const;

    const LensSetting& Setting() const;
    const LensSizeBlock& Sizes() const;
    WorkflowValue Workflow() const;
    double Aspect() const;
    double Diagonal() const;
    ValidWindowRect ValidWindow() const;
    // The prepared transforms, for callers that check the geometry.
    AxisTransform DistortedToNorm() const;
    AxisTransform NormToDistorted() const;
    AxisTransform UndistortedToNorm() const;
    AxisTransform NormToUndistorted() const;
    double Zoom() const;

private:
    struct Impl;
    void Build(const LensSetting& setting, const LensSizeBlock& sizes, WorkflowValue workflow);
    std::unique_ptr<Impl> impl_;
};

}  // namespace QuarvelinLib

// Clears the lens centre from a parameter block: centreU and centreV, and the coefficients
// that hold HCTR and VCTR in the model's list. The map applies the centre in pixel space.
void ClearLensCentre(LensParams& params, ModelValue model);
