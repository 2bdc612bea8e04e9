#pragma once
// Keeping frames flowing ahead of their users: the window of a blip-finding run, which asks
// for frames a window's length ahead of the oldest frame still in use, and the read-ahead of a
// view that plays a shot.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class QuaScene;

// Asks the shot's fetch-ahead cache for a working frame.
using FrameRequestFn = std::function<void(int frame)>;

class FrameReadAhead {
public:
    // The window is 0.8 of the range's length, at most 60, and off below 6 frames; the first
    // window of frames is asked for at once. request replaces the shot's fetch-ahead cache.
    FrameReadAhead(QuaScene& scene, int shot, int first, int last, FrameRequestFn request = {});

    // Before any worker runs; takes no lock.
    void MarkDone(int frame);
    // A frame no longer needed; asks for the frame a window ahead of the oldest one in use.
    void FrameDone(int frame);
    int Window() const { return window_; }

private:
    bool Done(int frame) const;
    void Request(int frame);

    QuaScene& scene_;
    int shot_, cursor_, last_, direction_, fieldFactor_, window_ = 0;
    FrameRequestFn request_;
    std::vector<uint8_t> done_;
    std::mutex lock_;
};

// The state of a view that plays a shot.
struct ViewPlayState {
    int rangeFirst = 0, rangeLast = -1;  // the view's play range
    int frame = 0;                       // the current frame
    int loopMode = 0;
    double speed = 0;  // 0 or more plays forward
    bool busy = false;
    bool enabled = true;
    int optionFlags = 0;  // the application's; read-ahead needs kViewReadAheadOption
};
inline constexpr int kViewReadAheadOption = 0x8000;

// Where a view's requests go; the shot's frame cache unless replaced.
struct ViewFrameRequests {
    std::function<void(int frame)> first, second;  // the cache's two stages
    std::function<void(std::vector<uint8_t>&)> presence;
};

// Asks the shot's cache for the frames the view will show next, within a budget of about a
// second of frames; afterwards the cache's change flag is reset.
void ViewReadAhead(QuaScene& scene, int shot, const ViewPlayState& view, const ViewFrameRequests* requests = nullptr);
