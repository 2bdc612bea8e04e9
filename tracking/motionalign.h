#pragma once
// The 2-D motion of one camera or moving object between two frames, for predicting its blips
// when linking: from its trackers when they are tracked at both frames (a translation, or a
// rotation about the centroid), else, when enabled, from its strongest blips by testing shift
// hypotheses against the neighbour pattern and the support of all strong blips.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "scene/blipaccess.h"
#include "scene/motionmodel.h"
#include "tracking/blipgrid.h"

class QuaScene;

// The alignment settings of an object's configuration section; counts below 0 count 0 and
// "mxad" is at most 32.
struct AlignmentParams {
    int minSupport = 0;                                                               // "m1st"
    int firstSet = 0;                                                                 // "n1st"
    int secondExtra = 0;                                                              // "n2nd"
    int maxKept = 0;                                                                  // "mmat"
    int maxNeighbours = 0;                                                            // "mxad"
    int enabled = 0;                                                                  // "enac"
    double neighbourRadius = 0, patternTolerance = 0, maxShift = 0, centreReach = 0;  // "adjd" "cdis" "mpan" "rctr"

    static AlignmentParams FromConfig(uint32_t section);
};

// One frame's blips of one object, strongest first.
struct AlignmentBlipSet {
    struct Entry {
        int index = 0;  // in the frame's list
        BlipRec blip;
        std::vector<int> neighbours;
    };

    AlignmentBlipSet(QuaScene& scene, int shot, int object, int frame, const AlignmentParams& params);
    // Each of the first N2 entries' neighbours within the radius: those below N1, or any with
    // anyNeighbour.
    void FindNeighbours(double radius, bool anyNeighbour, int maxNeighbours);

    int shot = -1, object = -1, frame = -1;
    std::vector<Entry> entries;
    int n1 = 0, n2 = 0;
    std::unique_ptr<BlipGrid> grid;
};

// A picture for looking into an alignment: the set's frame with its entries as single pixels,
// the first set blue, the rest of the second set cyan, the others red (colours as 0xBBGGRR),
// written as a .bmp file; black where the frame cannot be read. 0 when the file cannot be
// written.
int DrawAlignmentBlips(QuaScene& scene, const AlignmentBlipSet& set, const char* path);

struct ShiftHypothesis {
    int32_t later = 0, earlier = 0;
    double shiftX = 0, shiftY = 0;
    int32_t support = 0;
    double meanResidual = 0;
};

// One object's alignment between two frames, made for one link step: its settings, the two
// blip sets and the hypotheses kept.
class ObjectAlignment {
public:
    explicit ObjectAlignment(QuaScene& scene) : scene(scene) {}
    // The model mapping earlier-frame positions of the object to later-frame ones. The
    // trackers' rotation is the circular mean of their offset angle changes.
    MotionModel Compute(int shot, int object, int earlier, int later);

private:
    // Keeps the shift from earlier blip j to later blip i when it passes the reach, the
    // neighbour pattern and the support tests.
    void EvaluateShiftHypothesis(int i, int j);

    QuaScene& scene;
    AlignmentParams params;
    double bSize = 0, radius = 0, margin = 0;
    std::optional<AlignmentBlipSet> later, earlier;
    std::vector<ShiftHypothesis> kept;
};

// Sorted by mean residual, after equals, cut to maxKept.
void InsertHypothesis(std::vector<ShiftHypothesis>& list, const ShiftHypothesis& h, int maxKept);
