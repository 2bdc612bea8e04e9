/*
 * Tracks one frame through an imported-track engine and turns the corners it returns into the
 * context's position and offsets. The border test runs on the prediction, before the images are
 * prepared, so a pattern leaving the picture ends the step early. On failure fom is left
 * unwritten.
 */
#include "planar/planarfits.h"

#include "planar/importedtrack.h"
#include "planar/planarcontext.h"
#include "scene/quascene.h"

namespace {

constexpr double kNoCandidate = 1e10;
constexpr double kBorderPixels = 3.0;

}  // namespace

bool TrackImportedFrame(PlanarTrackContext& ctx, int f, ImportedTrackEngine& engine, double* fom, int* matrixFrame,
                        double* matrix, ImportedTrackResult* result) {
    if (matrixFrame) *matrixFrame = -1;
    if (!ctx.PrepareReference(f)) return false;
    ctx.currentFrame = f;
    if (!ctx.Predict2D(f)) return false;
    QuaScene& sc = *ctx.scene;
    if (!sc.Trackers().GetCliffhanger(ctx.tracker)) {
        double box[4];
        if (!ctx.PredictedBox(f, box)) return false;
        // The centres of the frame's first and last pixels.
        const double fx0 = 1.0 / ctx.width - 1.0, fx1 = 1.0 - 1.0 / ctx.width;
        const double fy0 = 1.0 / ctx.height - 1.0, fy1 = 1.0 - 1.0 / ctx.height;
        const double mx = kBorderPixels / ctx.width, my = kBorderPixels / ctx.height;
        // Positions span 2 across the picture: at width 1000 fx0 is -0.999 and mx 0.003, so box[0]
        // must reach -0.996. A NaN edge fails as well.
        if (!(box[0] - fx0 >= mx && fx1 - box[2] >= mx && box[1] - fy0 >= my && fy1 - box[3] >= my)) {
            ctx.searchLeftImage = true;
            return false;
        }
    }
    if (!ctx.PrepareImages(f)) return false;
    PlanarQuad corners{};
    const double value = engine.Track(ctx, &corners, matrixFrame, matrix, result);
    // Rejects NaN along with values of 1e10 and above.
    if (!(value < kNoCandidate)) return false;
    ctx.fitted = corners;
    const QuadPoint p = QuadMap(ctx.hotSpot[0], ctx.hotSpot[1], corners, ctx.perspective);
    ctx.predicted[0] = p.x;
    ctx.predicted[1] = p.y;
    for (int k = 0; k < 4; ++k) {
        const QuadPoint c = HomogToPoint(corners.c[k], ctx.perspective);
        // Relative to the hot spot, so predicted plus offset gives back each corner.
        ctx.cornerOffsets[k] = {c.x - p.x, c.y - p.y};
    }
    ctx.trackedPosition[0] = p.x;
    ctx.trackedPosition[1] = p.y;
    const double white = ctx.pattern ? ctx.pattern->whiteLevel : 255.0;
    *fom = value / white;
    return true;
}
