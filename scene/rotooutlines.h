#pragma once
// A roto layer's outline at one frame as a mask: smooth curves through the control points,
// cut at corners, flattened into a closed polygon within a tolerance (roto units) and tested
// by its winding number; also the polygon's crossings of each image row and positions along
// the outline. A mask is read-only once built, so parallel tasks may share one.

#include <cstdint>
#include <vector>

#include "base/dynarray.h"
#include "base/vec3.h"

class QuaScene;

namespace scene {

// Per image row, the sorted x positions (pixels) where an outline crosses the row's centre;
// all rows share one block.
struct CrossingRows {
    int Height() const { return int(start.size()) - 1; }
    int Count(int row) const { return start[size_t(row) + 1] - start[size_t(row)]; }
    const double* Row(int row) const { return x.data() + start[size_t(row)]; }

    std::vector<int32_t> start;  // row r holds x[start[r]] .. x[start[r + 1] - 1]
    std::vector<double> x;
};

// One frame's mask of a roto layer; made by CreateRotoLayer (shot/) and owned by the caller.
class IRotoLayer {
public:
    virtual ~IRotoLayer() = default;
    // Whether the point, in roto coordinates, is covered.
    virtual bool Contains(Vec2 point) const = 0;
};

class Spline : public IRotoLayer {
public:
    // The layer's outline at the frame: invert from the layer, the query scaled by
    // (W - 1) / W and (H - 1) / H of the shot's image size.
    Spline(QuaScene& scene, int layer, int frame, double tolerance);
    // An outline through explicit roto-coordinate points (corner flags non-zero for corners);
    // no shot, so scales 1, no invert, source indices 0, 1, 2 ...
    Spline(int count, const Vec2* points, const uint8_t* corners, double tolerance);

    bool Contains(Vec2 point) const override;
    // The outline at a control-point parameter: the integer part names the layer's control
    // point, the fraction runs along the outline to the next one; (0, 0) for no such point.
    Vec2 PointAtParam(double q) const;
    // The control-point parameter at a chord length along the outline; 0 when it has none.
    double ParamAtArcLength(double s) const;
    double TotalLength() const { return totalLength; }
    // The control point whose segment holds flat edge e; -1 when none.
    int SegmentOfFlatEdge(int e) const;
    // Per image row r (0 .. H - 1), the sorted x positions, in pixels, where the polygon
    // crosses the row's centre; x = -A .. A and y = -1 .. 1 fall on the outer pixel centres.
    CrossingRows ScanlineCrossings(int width, int height, double aspect) const;
    CrossingRows RasteriseRows(int width, int height, double aspect) const {
        return ScanlineCrossings(width, height, aspect);
    }

    // The flattened polygon, its first vertex repeated at the end, with the arc parameter of
    // each vertex.
    const DynArray<Vec2>& Flat() const { return flat; }
    const DynArray<double>& FlatT() const { return flatT; }

    double tolerance;
    uint8_t invert = 0;
    double xScale = 1.0;
    double yScale = 1.0;

private:
    void Append(Vec2 p, int corner, int src);
    void Close();
    void Build();
    void FlattenPiece(bool periodic);
    Vec2 Eval(bool periodic, double t) const;
    void Subdivide(bool periodic, double a, double b, int level);

    DynArray<Vec2> points;
    DynArray<double> arc;
    DynArray<uint8_t> corner;
    DynArray<int32_t> source;
    int cornerCount = 0;
    double totalLength = 0.0;
    DynArray<double> knotT, knotX, knotY;
    DynArray<double> secondX, secondY;
    DynArray<double> flatT;
    DynArray<Vec2> flat;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
};

}  // namespace scene
