#pragma once
// The per-frame tracker-count colour band behind the graph editor, the tracker-count
// thresholds it colours by, and the average image colour under trackers.
#include "base/dynarray.h"
#include "base/parallel/parallelserver.h"

class QuaI;
class QuaScene;
class ImgBuffer;

// Too few trackers below low, marginal below mid, by the object's solving mode.
void GetTrackerCountThresholds(QuaScene& scene, int object, int& midNear, int& lowNear, int& midFar, int& lowFar);

// Palette entries of the colour band.
enum class TrackerCountBand : int { NoData = 0, TooFew = 1, Marginal = 2, Enough = 3, Safe = 4 };

// One palette colour per absolute frame of the active object's shot, from the number of
// trackers followed across each step; entries outside first..last keep palette[0].
void ComputeTrackerCountColors(QuaI& app, int first, int last, const int palette[5], IntVec& out);

struct TrackerRgb {
    double r = -1.0, g = -1.0, b = -1.0;
};

// The mean colour of the 3 x 3 pixels under tracker t at the frame, from the image given or
// the tracker's shot; 0 when there is none. use3d projects the solved (or seed) position.
int GetTrackerColorAtFrame(QuaScene& scene, int t, int frame, double* rgb, int use3d, ImgBuffer* image);

// One colour per tracker of the object, (-1, -1, -1) where there is none; 0 without a frame
// image (out unfilled) or without trackers.
int AverageTrackerColors(QuaScene& scene, int object, int frame, DynArray<TrackerRgb>& out, int use3d);

// The items of AverageTrackerColors: each writes only its own output entry.
class AverageTrackerColorTask : public ParallelTask {
public:
    AverageTrackerColorTask(QuaScene& scene, int object, int frame, ImgBuffer* image, TrackerRgb* out, int use3d)
        : scene(scene), object(object), frame(frame), image(image), out(out), use3d(use3d) {}
    int Run(int start, int count, int worker) override;

    QuaScene& scene;
    int object;
    int frame;
    ImgBuffer* image;  // shared, not owned
    TrackerRgb* out;
    int use3d;
};
