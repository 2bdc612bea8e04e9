#pragma once
// What the shot accessors need of the shot's frame source, which arrives with the readers and
// shot caches: an application without them has no reader for its shots.

class QuaScene;

class ShotSeams {
public:
    virtual ~ShotSeams() = default;
    // The file frame number of the shot's first frame; 0 without a reader.
    virtual int FirstFrameNumber(QuaScene& scene, int shot);
    // The shot's prepared image size in pixels; 1920 x 1080 without a shot cache.
    virtual void ImageSize(QuaScene& scene, int shot, int& width, int& height);
    // Brings the scene's shot-cache list into line with its shot table; nothing without
    // frame sources.
    virtual void RebuildShotCaches(QuaScene& scene);
    // A new cache for the shot, bound to its current file names; nothing without frame sources.
    virtual void RecreateShotCache(QuaScene& scene, int shot);
    // The image size of the shot's reader (1920 x 1080 for a cache without one); false when
    // the shot has no frame source, as here.
    virtual bool ReaderSize(QuaScene& scene, int shot, int& width, int& height);
};

// The seams of the scene's application (AppSeams); for a scene without its own, the test
// hook's, else the defaults.
ShotSeams& GetShotSeams(QuaScene& scene);
// Test hook: the seams of scenes without their own (not owned); null puts the defaults back.
void SetShotSeams(ShotSeams* seams);
