#pragma once
// The frame-scrub interface a view mixes in: the view reads and sets its frame and reacts
// after each step of a scrub. The gesture itself (capture, gains, cursor wrap) comes with
// the camera view.

class TimeScrub {
public:
    virtual ~TimeScrub() = default;
    virtual int GetFrame() = 0;
    virtual void SetFrame(int frame) = 0;
    // After every step of a scrub and after a cancel.
    virtual void ScrubDone() = 0;
};
