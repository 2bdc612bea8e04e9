#pragma once
// The per-call state of one planar tracking step at one frame: the tracker's settings, the
// prediction of where the pattern lands, the search box and the grid of candidate placements
// in position, rotation and scale. Positions are normalised image coordinates (-1 .. 1).

#include <cstdint>
#include <memory>

#include "base/vec3.h"
#include "image/zimage.h"
#include "planar/planarpose.h"
#include "planar/planarquad.h"
#include "scene/trackertypes.h"

class QuaScene;

struct CandidateGrid {
    // Odd counts; a count above the int range fails the fits through CandidateCount.
    int64_t xCount = 1, yCount = 1, rotationCount = 1, scaleCount = 1;
    double xStep = 0, yStep = 0, rotationStep = 0, logScaleStep = 0;
};

// The grid preferences: position step in pixels, rotation step in radians, scale step as a
// fraction, and the smallest half-range (in steps) that opens an axis.
struct PlanarGridPrefs {
    double positionStep = 4.0, rotationStep = 0.017453292519943295, scaleStep = 0.005;
    double positionAllow = 1.5, rotationAllow = 1.5, scaleAllow = 1.5;
    static PlanarGridPrefs FromPreferences();
};

using ZImagePtr = std::unique_ptr<ZImage, ZImageDelete>;

struct PlanarTrackContext {
    QuaScene* scene;
    int tracker;
    TrackerType type = TrackerType::PatternMatch;
    int flags = 0;
    bool perspective = false;
    int channel = 0;
    int matchMode = 0;
    int refinement = 0;
    int changeMode = 0;
    int alphaMode = 0;
    int camera = -1;
    int shot = -1;
    int width = 0, height = 0;
    double aspect = 1.0, pixelAspect = 1.0, inverseAspect = 1.0;
    int searchMargin = 4;
    double hotSpot[2] = {0.5, 0.5};

    // Blur kernels (half kernels from MakeGaussKernel) and their radii.
    std::unique_ptr<float[]> blurKernel[2];
    int blurRadius[2] = {0, 0};
    int coarseLevel = -1;  // -1 not decided, 0 none, 1 a reduced copy

    int referenceFrame = -1;
    PlanarQuad referenceCorners{};
    QuadPoint referenceImage[4] = {};
    double referencePosition[2] = {0, 0};
    PlanarPose referencePose;
    int currentFrame = -1;

    // Without a coarse level the coarse members are null and the full ones serve both.
    ZImagePtr referenceImg, coarseReferenceImg;
    ZImagePtr pattern, coarsePattern;
    ImgRect patternRect{0, 0, -1, -1}, coarsePatternRect{0, 0, -1, -1};
    int patternSize[2] = {0, 0}, coarsePatternSize[2] = {0, 0};
    ZImagePtr searchImg, coarseSearchImg;

    bool hasSearchRegion = false;
    Vec2 searchPolygon[5];
    double rotationRange = 0, scaleRange = 1, aspectRange = 0;
    double predicted[2] = {0, 0};
    double searchSize[2] = {0, 0};
    double searchBox[4] = {0, 0, 0, 0};
    QuadPoint cornerOffsets[4] = {};
    CandidateGrid grid;
    PlanarGridPrefs prefs;

    // The fit's results.
    PlanarQuad fitted{};
    double trackedPosition[2] = {0, 0};
    bool searchLeftImage = false;

    bool hasPresetPrediction = false;
    double presetPrediction[2] = {0, 0};
    bool hasFixedReference = false;
    int fixedReference = -1;

    PlanarTrackContext(QuaScene& scene, int tracker);

    void SetFixedReference(int frame) {
        hasFixedReference = true;
        fixedReference = frame;
    }
    void SetPresetPrediction(const double* xy) {
        hasPresetPrediction = true;
        presetPrediction[0] = xy[0];
        presetPrediction[1] = xy[1];
    }
    bool IsImported() const;

    bool PrepareReference(int frame);
    bool PrepareImages(int frame);
    void SetBlurKernels(double factor);
    const ZImage* CoarsePattern() const { return coarsePattern ? coarsePattern.get() : pattern.get(); }
    const ZImage* CoarseSearch() const { return coarseSearchImg ? coarseSearchImg.get() : searchImg.get(); }
    const ImgRect& CoarseRect() const { return coarsePattern ? coarsePatternRect : patternRect; }
    int CoarseColumns() const { return coarsePattern ? coarsePatternSize[0] : patternSize[0]; }
    int CoarseRows() const { return coarsePattern ? coarsePatternSize[1] : patternSize[1]; }

    bool Predict2D(int frame);
    bool Predict3D(int frame, PlanarPose* start);
    // In 64 bits: the fits refuse more than the int range.
    int64_t CandidateCount() const;
    void Candidate2D(int64_t number, PlanarQuad* corners) const;
    void Candidate3D(int64_t number, const PlanarPose& start, PlanarPose* pose) const;
    bool PredictedBox(int frame, double* box);
    // True without a search-region key; else whether all four corners lie in the region.
    bool InsideSearchRegion(const PlanarQuad& corners, bool perspective) const;
    // The hot spot placed on image-position corners.
    QuadPoint HotSpotOn(const QuadPoint* corners) const;

    // The grid from the search size and ranges (run by the predictions).
    void LayOutGrid();
};

// Offsets rotated by t and scaled by s in pixel space, then the edges 0-1 and 2-3 stretched
// about their middles by q, placed at the position.
void PlacePlanarCorners(const QuadPoint* offsets, double x, double y, double t, double s, double q, double aspect,
                        QuadPoint* out);
