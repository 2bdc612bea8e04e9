#pragma once
// What the tracking step hands the pattern search: one tracker at one frame, positions raw and
// normalised, sizes as half extents; and the per-worker record that spares it the shot queries.

#include "base/vec3.h"
#include "image/bufferfactory.h"
#include "scene/trackertypes.h"

// Per worker: the frame sizes and rectangles of the shots, and the refinement's search image
// kept for reuse (freed with the record).
struct TrackGeomCache {
    TrackGeomCache() = default;
    TrackGeomCache(const TrackGeomCache&) = delete;
    TrackGeomCache& operator=(const TrackGeomCache&) = delete;
    ~TrackGeomCache();

    int width = 0, height = 0;
    double frameRect[4] = {1e30, 1e30, -1e30, -1e30};
    int secondShot = -1;
    double secondFrameRect[4] = {1e30, 1e30, -1e30, -1e30};
    RectRgba16* searchImage = nullptr;
};

// The supervised filter size (shot attribute 7) the refinement magnifies by: 1, 4 or 8; any
// other stored value counts 1.
inline int TrackFilterSize(int stored) { return stored == 4 || stored == 8 ? stored : 1; }
// The tracker's image channel (attribute 42), 0 .. 5; any other stored value counts RGB.
inline int TrackImageChannel(int stored) { return stored >= 0 && stored <= 5 ? stored : 0; }

struct TrackSearchRequest {
    int tracker = -1;
    TrackerType type = TrackerType::PatternMatch;
    int lightingInvariant = 0;  // shot attribute 135
    int filterMode = 0;         // shot attribute 67
    int filterSize = 1;         // shot attribute 7: the refinement's upsampling factor
    int frame = 0;
    int shot = -1;
    int width = 0, height = 0;
    int refFrame = 0;
    Vec2 refPos;
    Vec2 predicted;
    Vec2 size;
    Vec2 searchSize;
    int slot = 0;     // pattern-cache slot, 0 .. 3
    int channel = 0;  // tracker attribute 42
    TrackGeomCache* geom = nullptr;
};
