#pragma once
// The scrub gesture a view mixes in: while a button is held, horizontal motion moves the
// current frame (0.1 frames a pixel, 0.5 with Shift, 0.02 with Ctrl) within the shot of an
// object, with the cursor hidden and wrapping at the monitor edges; End keeps the frame
// reached, Cancel goes back. The view reads and sets its frame and reacts after each step.

#include <cstdint>
#include <string>

#include "platform/display.h"

class QuaScene;
class Window;

class TimeScrub {
public:
    virtual ~TimeScrub() = default;
    virtual int GetFrame() = 0;
    virtual void SetFrame(int frame) = 0;
    // After every step of a scrub and after a cancel.
    virtual void ScrubDone() = 0;

    // keys: the mouse-message key bits; point in the window's client pixels.
    void Begin(QuaScene* scene, Window* window, int object, int keys, ScreenPoint point, int64_t userWord);
    // The point packed as in a mouse message (signed 16-bit x low, y high).
    void Begin(QuaScene* scene, Window* window, int object, int keys, long packed, int64_t userWord);
    void Move(int keys, ScreenPoint point, int64_t word = 0);
    void Move(int keys, long packed, int64_t word = 0);
    void End();
    void Cancel();

    QuaScene* Scene() const { return scene_; }
    // Null when no scrub runs.
    Window* ScrubWindow() const { return window_; }
    int64_t UserWord() const { return userWord_; }
    // The last status-line text of the scrub.
    const std::string& LastStatus() const { return status_; }

private:
    void Status(const char* format, int frame);
    void PutCursorBack();

    QuaScene* scene_ = nullptr;
    Window* window_ = nullptr;
    int object_ = -1;
    int shot_ = 0;
    int64_t userWord_ = 0;
    int frameOffset_ = 0;
    int firstFrame_ = 0, lastFrame_ = 0;
    int keys_ = 0;
    int anchorFrame_ = 0;
    int anchorX_ = 0, anchorY_ = 0;
    int startX_ = 0, startY_ = 0;
    std::string status_;
};

// A mouse message's packed point.
ScreenPoint UnpackMousePoint(long packed);
