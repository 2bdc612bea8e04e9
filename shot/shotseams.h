#pragma once
// What the shot accessors need of the shot's frame source, which arrives with the readers and
// shot caches: until those install theirs, a shot has no reader.

class QuaScene;

class ShotSeams {
public:
    virtual ~ShotSeams() = default;
    // The file frame number of the shot's first frame; 0 without a reader.
    virtual int FirstFrameNumber(QuaScene& scene, int shot);
};

ShotSeams& GetShotSeams();
// Installs the seams (not owned); null puts the defaults back.
void SetShotSeams(ShotSeams* seams);
