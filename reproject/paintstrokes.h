#pragma once
// Texture paint strokes: a mesh's strokes raise or lower its texture's alpha along a path with
// a radius and a soft edge, closed strokes also filling their inside. The texture is cut into
// 16 x 16 texel tiles; only tiles a stroke reaches are painted, each by one task.

#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"
#include "base/vec3.h"

#include <cstdint>
#include <vector>

class MeshAccess;
struct MeshPaintStroke;

// Stroke kinds.
enum class StrokeKind : int { Smooth = 0, Straight = 1 };

// A longer path than this (a hostile radius or point) is not painted.
constexpr int64_t kMaxStrokePathPoints = int64_t(1) << 22;

class MTGPaintTask : public ParallelTask {
public:
    // texture: width x height RGBA floats, row-major, not owned.
    MTGPaintTask(float* texture, int width, int height);

    // Reads stroke i of the mesh and builds its texel-space path; false (nothing to paint)
    // for a stroke whose points lie outside the point list, whose radius is not positive and
    // finite, of another kind, or whose path would be too long.
    bool SetupStroke(const MeshAccess& meshes, int mesh, int i);
    // The same from a header and its points (u, v in texture coordinates).
    bool SetupStroke(const MeshPaintStroke& header, const Vec2* uv, int count);
    void IndexTiles();
    void ListTiles();
    void PaintTile(int listPosition);
    int Run(int start, int count, int worker) override;

    double StrokeFalloff(double distance) const;
    bool InsideStroke(double x, double y) const;
    const std::vector<Vec2>& Path() const { return path_; }
    int TileColumns() const { return tileCols_; }
    int TileRows() const { return tileRows_; }
    const DynArray<int32_t, 100>& TileList() const { return tileList_; }

private:
    void ResampleSmooth(double spacing);
    Vec2 EvalPath(double s) const;

    struct TileRec {
        int32_t first, last, filled;
    };

    float* texture_;
    int width_, height_;
    int tileCols_, tileRows_, tileCount_;
    float amount_ = 0, hardness_ = 0;
    int R_ = 0;
    double radius_ = 0, invRadius_ = 0, invSoft_ = 0;
    std::vector<Vec2> path_;
    std::vector<Vec2> segDir_;
    std::vector<double> segLen_;
    std::vector<TileRec> tiles_;
    DynArray<int32_t, 100> tileList_;
    std::vector<double> arc_, xs_, ys_, x2_, y2_;
};

// Applies the mesh's strokes in list order (only the last one with lastOnly) to the alpha of
// the texture; server null runs on the process-wide one.
void ApplyPaintStrokes(const MeshAccess& meshes, int mesh, float* texture, int width, int height, bool lastOnly,
                       ParallelServer* server = nullptr);
