#pragma once
// The per-frame records of trackers (table 2), the tracking engine's per-tracker cache record,
// and what the tracker accessors ask of the 2-D and planar trackers, with defaults that stand
// alone (no cached images, no tracking step, the planar corner sets left unwritten).
#include <cstdint>

class QuaScene;

// Tracker types (attribute 4); type 6 is an imported planar track.
enum class TrackerType : int {
    PatternMatch = 0,
    BlackSpot = 1,
    WhiteSpot = 2,
    SymmetricSpot = 3,
    Planar = 4,
    NeuralNet = 5,
    PeltaPlanar = 6
};
constexpr bool IsPlanarType(TrackerType t) { return t == TrackerType::Planar || t == TrackerType::PeltaPlanar; }

// One 2-D key (DT_SN_KEY).
struct SnKey {
    int32_t frame = -1;
    float x = 0.0f, y = 0.0f;
};
static_assert(sizeof(SnKey) == 12, "a key is one 12-byte list element");

// One frame of tracking history (DT_SN_HIST; list index = frame). Status bits: 1 stored by
// tracking, 2 enabled, 4 valid, 8 key, 16 the image search's flag.
struct SnHist {
    int32_t status = 0;
    float x = 0.0f, y = 0.0f;
    float fom = 0.0f;
};
static_assert(sizeof(SnHist) == 16, "a history entry is one 16-byte list element");
// The status bit of a frame whose position is valid (tracked, keyed or filled).
inline constexpr int32_t kHistValid = 4;

// One frame of per-frame 3-D position (DT_INDIV): 0 none, 1 interpolated, 2 measured.
struct IndivPos {
    int32_t status = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
static_assert(sizeof(IndivPos) == 16, "a per-frame position is one 16-byte list element");

// The tracking engine's work record of one tracker, keyed by the tracker's id.
struct TrackerCacheRec {
    virtual ~TrackerCacheRec() = default;
    int64_t id = 0;
};

class TrackerServices {
public:
    virtual ~TrackerServices() = default;
    // A record for tracker t; the default holds the id alone.
    virtual TrackerCacheRec* MakeCacheRec(QuaScene& scene, int t);
    // Releases the record's cached images and deletes it.
    virtual void FreeCacheRec(TrackerCacheRec* rec);
    // A key of t changed at the frame (interpolated frames around it are refilled).
    virtual void KeyChanged(QuaScene& scene, int t, int frame);
    // Tracks t again at the frame.
    virtual void TrackFrame(QuaScene& scene, int t, int frame);
    // Solves t's 3-D position again from its track (a zero-weighted tracker's).
    virtual void TriangulateTracker(QuaScene& scene, int t);
    // Solves the object's zero-weighted trackers again, and those of a camera's moving objects.
    virtual void TriangulateObjectTrackers(QuaScene& scene, int obj);
    // The planar tracker's attributes of a new tracker (41-72, then 85-89).
    virtual void SetPlanarTrackerDefaults(QuaScene& scene, int t);
    virtual void SetImportedTrackDefaults(QuaScene& scene, int t);
    // The planar tracker's average colour under its region at the frame; false (the
    // default) when it has none there.
    virtual bool PlanarAverageColour(QuaScene& scene, int t, int frame, double* rgb);
    bool PlanarAverageColor(QuaScene& scene, int t, int frame, double* rgb) {
        return PlanarAverageColour(scene, t, frame, rgb);
    }
    // Turns the tracker's planar corner keys into 2-D keys; the default has none to turn.
    virtual void PlanarKeysFromCornerSets(QuaScene& scene, int t);
    void KeyPlanarCorners(QuaScene& scene, int t) { PlanarKeysFromCornerSets(scene, t); }
    // Writes the planar order key (attribute 58).
    virtual void PlanarSetOrderKey(QuaScene& scene, int t, int64_t id);
};

// The tracker type names of attribute 4; "Unknown Tracker Type" for any other value.
const char* TrackerTypeName(int type);
// Shot image channel code to tracker channel code.
int ShotChannelToTrackerChannel(int code);
