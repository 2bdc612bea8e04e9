#pragma once
// The engine behind imported tracks (tracker type 6). The installed engine is the empty one:
// it tracks nothing, so the step leaves such trackers as they are at frames without corner
// keys, and a re-solve hands back no result.

#include <map>

#include "planar/planarquad.h"

struct PlanarTrackContext;

struct ImportedFrameResult {
    PlanarQuad corners;
    double position[2];
};

struct ImportedMatrix {
    bool present = false;
    double m[9] = {};
};

// What an engine hands back beside its figure of merit.
struct ImportedTrackResult {
    bool valid = false;
    std::map<int, ImportedFrameResult> further;
    PlanarQuad corners{};
    double position[2] = {-1, -1};
    int extra = -1;
    std::map<int, ImportedMatrix> matrices;
};

class ImportedTrackEngine {
public:
    virtual ~ImportedTrackEngine() = default;
    // True for the engine that tracks nothing.
    virtual bool Empty() const { return true; }
    // The figure of merit (1e10 or more fails), the fitted corners, an optional matrix for
    // one frame and the result record, from a prepared context.
    virtual double Track(PlanarTrackContext& context, PlanarQuad* corners, int* matrixFrame, double* matrix,
                         ImportedTrackResult* result);
    // The re-solve between keys from the frames' matrices.
    virtual ImportedTrackResult Resolve(PlanarTrackContext& context, const std::map<int, ImportedMatrix>& matrices);
};

ImportedTrackEngine& GetImportedTrackEngine();
// Null installs the empty engine again.
void SetImportedTrackEngine(ImportedTrackEngine* engine);
