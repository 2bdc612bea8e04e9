// Prediction, search box and candidate grid of the planar tracking step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "planar/planarattrs.h"
#include "planar/planarcontext.h"
#include "scene/quascene.h"
#include "tracking/prediction.h"

namespace {

// Beyond the int range, so that the product refuses the grid.
constexpr int64_t kAxisCountLimit = int64_t(1) << 31;

// 2 rint(h) + 1 when allow < h, else 1; a NaN or infinite half-range (a step of 0) opens
// nothing.
int64_t OddCount(double h, double allow) {
    // The count is odd so that the prediction itself is a candidate: h = 2.4 with allow 0.5 gives
    // 5. Large values are capped while still a double, because converting them to int64_t could
    // overflow.
    if (!std::isfinite(h) || !(allow < h)) return 1;
    const double n = 2.0 * std::nearbyint(h) + 1.0;
    return n >= double(kAxisCountLimit) ? kAxisCountLimit : int64_t(n);
}

// Index (count - 1) / 2 gives offset 0: five candidates with step 0.1 run from -0.2 to 0.2, and a
// single candidate stays on the prediction.
double Offset(int64_t j, int64_t count, double step) { return double(j - (count - 1) / 2) * step; }

bool Finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The image-position corners at frame n, and when asked the stored corner set and its
// perspective bit; false when any image position is not finite.
bool CornersAt(const QuaScene& sc, int t, int n, QuadPoint* out, PlanarQuad* stored = nullptr,
               bool* perspective = nullptr) {
    // On false, out and stored may be partly filled and perspective is untouched, so callers must
    // drop all three.
    double cs[4][3], img[4][2];
    bool persp = false;
    PlanarGetCornerSet(sc, t, n, cs, &persp, img);
    for (int k = 0; k < 4; ++k) {
        if (!Finite(img[k], 2)) return false;
        out[k] = {img[k][0], img[k][1]};
        if (stored) std::copy(cs[k], cs[k] + 3, stored->c[k]);
    }
    if (perspective) *perspective = persp;
    return true;
}

// Starts inverted, so the first Take sets both ends. A NaN coordinate changes nothing, because min
// and max then keep their first argument.
struct Box {
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    void Take(double x, double y) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

// Filled by position in the order scale, rotation, stretch, whereas PlacePlanarCorners takes
// rotation before scale.
struct Placement {
    double scale, rotation, stretch;
};

// The box of the positions at which a placement of the offsets touches an edge of the region.
Box RegionPositions(const Box& region, const QuadPoint* offsets, const Placement* p, int n, double aspect) {
    Box out;
    for (int i = 0; i < n; ++i) {
        QuadPoint c[4];
        PlacePlanarCorners(offsets, 0, 0, p[i].rotation, p[i].scale, p[i].stretch, aspect, c);
        Box q;
        for (const QuadPoint& k : c) q.Take(k.x, k.y);
        // Moving the placed box by region.x0 - q.x0 makes the left edges meet, and the second Take
        // does the same on the far side. A region from -0.5 to 0.5 and offsets from -0.1 to 0.1
        // allow positions from -0.4 to 0.4. The result covers the positions of every placement.
        out.Take(region.x0 - q.x0, region.y0 - q.y0);
        out.Take(region.x1 - q.x1, region.y1 - q.y1);
    }
    return out;
}

}  // namespace

// Turns the offsets by t and scales them by s around (x, y), then stretches by q. The aspect
// factors make the turn rigid in the picture although x and y have different units: at aspect 2 a
// quarter turn takes the offset (0.1, 0) to (0, 0.2), which is the same length.
void PlacePlanarCorners(const QuadPoint* o, double x, double y, double t, double s, double q, double aspect,
                        QuadPoint* out) {
    const double c = std::cos(t), sn = std::sin(t);
    for (int k = 0; k < 4; ++k)
        out[k] = {x + s * c * o[k].x - s * sn * o[k].y / aspect, y + s * sn * aspect * o[k].x + s * c * o[k].y};
    if (q == 1.0) return;
    // Edges 0-1 and 2-3 grow about their own midpoints, half the change at each end. With q = 1.5,
    // h is 0.25 and the edge becomes 1.5 times as long. dx and dy are taken before either end
    // moves.
    const double h = (q - 1.0) / 2.0;
    for (int a : {0, 2}) {
        const double dx = out[a + 1].x - out[a].x, dy = out[a + 1].y - out[a].y;
        out[a] = {out[a].x - h * dx, out[a].y - h * dy};
        out[a + 1] = {out[a + 1].x + h * dx, out[a + 1].y + h * dy};
    }
}

// The hot spot is a unit-square position, so (0.5, 0.5) gives the mean of the four corners. With z
// set to 1 and no divide this is plain bilinear interpolation of image positions.
QuadPoint PlanarTrackContext::HotSpotOn(const QuadPoint* c) const {
    PlanarQuad q;
    for (int k = 0; k < 4; ++k) {
        q.c[k][0] = c[k].x;
        q.c[k][1] = c[k].y;
        q.c[k][2] = 1.0;
    }
    return QuadMap(hotSpot[0], hotSpot[1], q, false);
}

// Needs searchSize, rotationRange and scaleRange to be set for the frame. Starting from a default
// grid keeps a closed rotation or scale axis from inheriting the last frame's count and step.
void PlanarTrackContext::LayOutGrid() {
    grid = CandidateGrid{};
    grid.xStep = prefs.positionStep / width;
    grid.yStep = prefs.positionStep / height;
    // searchSize is the full extent, so half of it is divided by the step: 0.1 with a step of
    // 0.001 gives 50 steps each way and 101 columns, if positionAllow is below 50.
    grid.xCount = OddCount(searchSize[0] * 0.5 / grid.xStep, prefs.positionAllow);
    grid.yCount = OddCount(searchSize[1] * 0.5 / grid.yStep, prefs.positionAllow);
    if (rotationRange != 0.0) {
        const double c = rotationRange / prefs.rotationStep;
        grid.rotationCount = OddCount(c, prefs.rotationAllow);
        // The step is refitted so that the outermost candidates land on the range itself: range 10
        // and step 3 give 3 steps each way of 3.33. A count above 1 also means that the divisor is
        // not 0.
        if (grid.rotationCount > 1) grid.rotationStep = rotationRange / std::nearbyint(c);
    }
    if (scaleRange != 1.0) {
        // Scale is stepped in logarithms so that growing and shrinking are symmetric. With
        // scaleRange 1.2 and scaleStep 0.05, K / L is 3.74, which gives 4 steps each way from 1 /
        // 1.2 to 1.2.
        const double K = std::log(scaleRange), L = std::log(1.0 + prefs.scaleStep);
        grid.scaleCount = OddCount(K / L, prefs.scaleAllow);
        if (grid.scaleCount > 1) grid.logScaleStep = K / std::nearbyint(K / L);
    }
}

int64_t PlanarTrackContext::CandidateCount() const {
    // Each axis is at most 2^31, so the product is checked step by step against overflow.
    const int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t n = 1;
    for (int64_t c : {grid.xCount, grid.yCount, grid.rotationCount, grid.scaleCount}) {
        // The + 1 lets a product pass the limit by at most c, which int64_t holds easily. A result
        // above the int32_t maximum therefore means too many candidates, not an exact count.
        if (c > limit || n > limit / c + 1) return limit + 1;
        n *= c;
    }
    return n;
}

namespace {

struct Indices {
    int64_t x, y, r, s;
};
// Reads the number as mixed-radix digits, with scale changing fastest and x slowest. With counts x
// 3, y 3, rotation 1 and scale 3, number 13 gives s 1, r 0, y 1, x 1, the middle of each axis. The
// number must be below CandidateCount.
Indices Decode(int64_t i, const CandidateGrid& g) {
    Indices d;
    d.s = i % g.scaleCount;
    i /= g.scaleCount;
    d.r = i % g.rotationCount;
    i /= g.rotationCount;
    d.y = i % g.yCount;
    i /= g.yCount;
    d.x = i % g.xCount;
    return d;
}

}  // namespace

// Turn and scale act about the candidate position through cornerOffsets, so Predict2D must have
// succeeded first. The stretch is fixed at 1: the grid has no aspect axis, and aspectRange only
// affects the boxes.
void PlanarTrackContext::Candidate2D(int64_t number, PlanarQuad* corners) const {
    const Indices d = Decode(number, grid);
    const double x = predicted[0] + Offset(d.x, grid.xCount, grid.xStep);
    const double y = predicted[1] + Offset(d.y, grid.yCount, grid.yStep);
    const double t = Offset(d.r, grid.rotationCount, grid.rotationStep);
    const double s = grid.scaleCount < 2 ? 1.0 : std::exp(Offset(d.s, grid.scaleCount, grid.logScaleStep));
    QuadPoint c[4];
    PlacePlanarCorners(cornerOffsets, x, y, t, s, 1.0, aspect, c);
    for (int k = 0; k < 4; ++k) {
        corners->c[k][0] = c[k].x;
        corners->c[k][1] = c[k].y;
        corners->c[k][2] = 1.0;
    }
}

// Changes position, rotation and scale and leaves the other pose values as in start. It needs the
// grid from Predict3D, whose yStep is in the units of v[1]; the grid from Predict2D has picture
// units.
void PlanarTrackContext::Candidate3D(int64_t number, const PlanarPose& start, PlanarPose* pose) const {
    const Indices d = Decode(number, grid);
    *pose = start;
    pose->v[0] += Offset(d.x, grid.xCount, grid.xStep);
    pose->v[1] += Offset(d.y, grid.yCount, grid.yStep);
    pose->v[4] += Offset(d.r, grid.rotationCount, grid.rotationStep);
    if (grid.scaleCount >= 2) pose->v[5] *= std::exp(Offset(d.s, grid.scaleCount, grid.logScaleStep));
}

// Rejects the quad as soon as one corner has winding number 0. Only corners are tested, after the
// perspective divide, because the polygon is in picture coordinates.
bool PlanarTrackContext::InsideSearchRegion(const PlanarQuad& corners, bool persp) const {
    if (!hasSearchRegion) return true;
    for (const auto& c : corners.c) {
        const QuadPoint p = HomogToPoint(c, persp);
        if (Vec2::Winding({p.x, p.y}, searchPolygon, 4) == 0) return false;
    }
    return true;
}

namespace {

// The search-region corners at f in the order 0, 1, 3, 2, 0 and their box; false when any
// is not finite.
bool ReadRegion(const QuaScene& sc, int t, int f, Vec2* polygon, Box& box) {
    // Corners are numbered row by row, so 0, 1, 2, 3 would give a self-crossing outline. The
    // repeated 0 closes the polygon for the winding test.
    static constexpr int kOrder[5] = {0, 1, 3, 2, 0};
    for (int i = 0; i < 5; ++i) {
        double xy[2];
        PlanarGetSearchRegionKey(sc, t, kOrder[i], f, xy);
        if (!Finite(xy, 2)) return false;
        polygon[i] = {xy[0], xy[1]};
        box.Take(xy[0], xy[1]);
    }
    return true;
}

}  // namespace

// Takes the pattern's shape from the nearest tracked frame, then its position and search extent
// from the search region or from the motion prediction. On false some members may already have
// changed while the grid is still the old one, so the context must not be searched.
bool PlanarTrackContext::Predict2D(int f) {
    QuaScene& sc = *scene;
    const int n = FindNearestTrackedFrame(sc, tracker, f);
    if (n < 0) return false;
    QuadPoint c[4];
    if (!CornersAt(sc, tracker, n, c)) return false;
    const QuadPoint hot = HotSpotOn(c);
    for (int k = 0; k < 4; ++k) cornerOffsets[k] = {c[k].x - hot.x, c[k].y - hot.y};

    double limits[3];
    PlanarGetLimits(sc, tracker, &limits[0], &limits[1], &limits[2]);
    const bool imported = IsImported() && (flags & planarflag::kPerspective);
    // A rotationRange of 0 and a scaleRange of 1 mean that the axis is closed; LayOutGrid tests
    // for exactly these values.
    rotationRange = (flags & planarflag::kRotation) || imported ? limits[0] : 0.0;
    scaleRange = (flags & planarflag::kScale) || imported ? 1.0 + limits[1] : 1.0;
    aspectRange = (flags & planarflag::kAspect) ? limits[2] : 0.0;

    hasSearchRegion = PlanarHasSearchRegionKey(sc, tracker, f);
    Box box;
    if (hasSearchRegion) {
        Box region;
        if (!ReadRegion(sc, tracker, f, searchPolygon, region)) return false;
        // Room for 3 x 3 x 3 placements. Each table begins with its neutral value, so a closed
        // axis contributes just that entry.
        Placement p[27];
        int count = 0;
        const double scales[3] = {1.0, 1.0 / scaleRange, scaleRange};
        const double turns[3] = {0.0, rotationRange, -rotationRange};
        const double stretches[3] = {1.0, 1.0 + aspectRange, 1.0 / (1.0 + aspectRange)};
        for (int i = 0; i < (scaleRange != 1.0 ? 3 : 1); ++i)
            for (int j = 0; j < (rotationRange != 0.0 ? 3 : 1); ++j)
                for (int k = 0; k < (aspectRange != 0.0 ? 3 : 1); ++k) p[count++] = {scales[i], turns[j], stretches[k]};
        box = RegionPositions(region, cornerOffsets, p, count, aspect);
        // With a region, the grid is centred on the allowed positions and spans all of them;
        // neither the preset nor the motion prediction is used.
        predicted[0] = (box.x0 + box.x1) / 2;
        predicted[1] = (box.y0 + box.y1) / 2;
        searchSize[0] = box.x1 - box.x0;
        searchSize[1] = box.y1 - box.y0;
    } else {
        if (hasPresetPrediction) {
            predicted[0] = presetPrediction[0];
            predicted[1] = presetPrediction[1];
        } else {
            Vec2 p;
            if (!PredictTrackerPosition(sc, tracker, f, p)) return false;
            predicted[0] = p.x;
            predicted[1] = p.y;
        }
        sc.Trackers().GetSearchSizeAtFrame(searchSize, tracker, f);
        // Only the largest scale and stretch are placed, since they reach furthest out. Each
        // corner is then widened by half the search size on both sides.
        const double q = aspectRange != 0.0 ? 1.0 + aspectRange : 1.0;
        for (double t : {0.0, rotationRange, -rotationRange}) {
            QuadPoint k[4];
            PlacePlanarCorners(cornerOffsets, predicted[0], predicted[1], t, scaleRange, q, aspect, k);
            for (const QuadPoint& e : k) {
                box.Take(e.x - searchSize[0] / 2, e.y - searchSize[1] / 2);
                box.Take(e.x + searchSize[0] / 2, e.y + searchSize[1] / 2);
            }
        }
    }
    searchBox[0] = box.x0;
    searchBox[1] = box.y0;
    searchBox[2] = box.x1;
    searchBox[3] = box.y1;
    if (!Finite(predicted, 2) || !Finite(searchSize, 2) || !Finite(searchBox, 4)) return false;
    LayOutGrid();
    return true;
}

// Works like Predict2D but around the centre of a fitted pose, and also fills the pose from which
// Candidate3D starts.
bool PlanarTrackContext::Predict3D(int f, PlanarPose* start) {
    QuaScene& sc = *scene;
    const int n = FindNearestTrackedFrame(sc, tracker, f);
    if (n < 0) return false;
    QuadPoint c[4];
    PlanarQuad stored;
    bool storedPerspective = false;
    if (!CornersAt(sc, tracker, n, c, &stored, &storedPerspective)) return false;
    const PoseResult r = PlanarPoseFromCorners(c, aspect);
    if (r.status == PoseStatus::Failed) return false;
    PlanarPose pose = r.pose;
    const QuadPoint centre = WorkingToPicture({pose.v[0], pose.v[1]}, aspect);
    for (int k = 0; k < 4; ++k) cornerOffsets[k] = {c[k].x - centre.x, c[k].y - centre.y};
    // The hot spot as the tracker's position was stored: through the corner set with its own
    // divide. Bilinear on the image corners is off by a part of the pattern's size under tilt,
    // and that offset would move every prediction away from the plane.
    const QuadPoint hot = QuadMap(hotSpot[0], hotSpot[1], stored, storedPerspective);
    // The motion prediction follows the hot spot while the pose is placed by its centre. If the
    // centre is 0.02 right of the hot spot, a predicted hot spot at 0.30 puts the centre at 0.32.
    const double centreOffset[2] = {centre.x - hot.x, centre.y - hot.y};

    if (!(flags & planarflag::kFitFov)) pose.v[7] = referencePose.v[7];
    // A seed field of view comes first and a solved one is used only if there is no seed. v[7]
    // takes the tangent of half the angle; if neither is found, it keeps its value from above.
    if ((flags & planarflag::kSeedFov) && camera >= 0) {
        double v = 0;
        if (sc.Objects().GetSeedFovAt(camera, f, v) ||
            (sc.Objects().HasSolvedFov(camera) && sc.Objects().GetSolvedFovAt(camera, f, v)))
            pose.v[7] = std::tan(v / 2);
    }
    pose.v[6] = (flags & planarflag::kBoxAspect) ? sc.Trackers().GetBoxAspectAtFrame(tracker, f) : referencePose.v[6];
    double limits[3];
    PlanarGetLimits(sc, tracker, &limits[0], &limits[1], &limits[2]);
    rotationRange = limits[0];
    scaleRange = 1.0 + limits[1];
    // No stretch is tried here, and the 0 also makes a later PredictedBox use a stretch of 1.
    aspectRange = 0.0;

    hasSearchRegion = PlanarHasSearchRegionKey(sc, tracker, f);
    Box box;
    if (hasSearchRegion) {
        Box region;
        if (!ReadRegion(sc, tracker, f, searchPolygon, region)) return false;
        Placement p[9];
        int count = 0;
        p[count++] = {1.0, 0.0, 1.0};
        if (scaleRange != 1.0) {
            p[count++] = {scaleRange, 0.0, 1.0};
            p[count++] = {1.0 / scaleRange, 0.0, 1.0};
        }
        if (rotationRange != 0.0)
            for (double t : {rotationRange, -rotationRange}) {
                p[count++] = {1.0, t, 1.0};
                if (scaleRange != 1.0) {
                    p[count++] = {scaleRange, t, 1.0};
                    p[count++] = {1.0 / scaleRange, t, 1.0};
                }
            }
        box = RegionPositions(region, cornerOffsets, p, count, aspect);
        predicted[0] = (box.x0 + box.x1) / 2;
        predicted[1] = (box.y0 + box.y1) / 2;
        searchSize[0] = box.x1 - box.x0;
        searchSize[1] = box.y1 - box.y0;
    } else {
        Vec2 p;
        if (!PredictTrackerPosition(sc, tracker, f, p)) return false;
        predicted[0] = p.x + centreOffset[0];
        predicted[1] = p.y + centreOffset[1];
        sc.Trackers().GetSearchSizeAtFrame(searchSize, tracker, f);
        const double turns[3] = {0.0, rotationRange, -rotationRange};
        for (int j = 0; j < (rotationRange != 0.0 ? 3 : 1); ++j) {
            QuadPoint k[4];
            PlacePlanarCorners(cornerOffsets, predicted[0], predicted[1], turns[j], scaleRange, 1.0, aspect, k);
            for (const QuadPoint& e : k) {
                box.Take(e.x - searchSize[0] / 2, e.y - searchSize[1] / 2);
                box.Take(e.x + searchSize[0] / 2, e.y + searchSize[1] / 2);
            }
        }
    }
    searchBox[0] = box.x0;
    searchBox[1] = box.y0;
    searchBox[2] = box.x1;
    searchBox[3] = box.y1;
    if (!Finite(predicted, 2) || !Finite(searchSize, 2) || !Finite(searchBox, 4)) return false;
    // The pose keeps y divided by the aspect. The step follows only after LayOutGrid, which needs
    // it in picture units to count rows: at aspect 2 a y of 0.4 becomes 0.2 and a step of 0.002
    // becomes 0.001.
    pose.v[0] = predicted[0];
    pose.v[1] = predicted[1] / aspect;
    LayOutGrid();
    grid.yStep /= aspect;
    if (start) *start = pose;
    return true;
}

// Gives the box of the pattern at its predicted position, unturned and unscaled, without the
// search margin. It keeps its offsets local, so the grid and cornerOffsets of an earlier
// prediction survive. aspectRange is whatever the context holds, and out is written only on
// success.
bool PlanarTrackContext::PredictedBox(int f, double* out) {
    QuaScene& sc = *scene;
    const int n = FindNearestTrackedFrame(sc, tracker, f);
    if (n < 0) return false;
    QuadPoint c[4];
    if (!CornersAt(sc, tracker, n, c)) return false;
    const QuadPoint hot = HotSpotOn(c);
    QuadPoint o[4];
    for (int k = 0; k < 4; ++k) o[k] = {c[k].x - hot.x, c[k].y - hot.y};
    Vec2 p;
    if (!PredictTrackerPosition(sc, tracker, f, p)) return false;
    QuadPoint k[4];
    PlacePlanarCorners(o, p.x, p.y, 0.0, 1.0, 1.0 + aspectRange, aspect, k);
    Box box;
    for (const QuadPoint& e : k) box.Take(e.x, e.y);
    out[0] = box.x0;
    out[1] = box.y0;
    out[2] = box.x1;
    out[3] = box.y1;
    return true;
}
