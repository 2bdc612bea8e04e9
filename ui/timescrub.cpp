/*
 * Turns mouse travel during a scrub into frame numbers. Begin stores the shot's frame range and
 * display offset, and Move measures from an anchor point and frame rather than from the previous
 * step, so rounding does not add up over many small moves. A non-null window_ marks a running
 * scrub; End and Cancel clear it after PutCursorBack has used it.
 */
#include "ui/timescrub.h"

#include <cmath>
#include <cstdio>

#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "scene/quascene.h"
#include "settings/log.h"
#include "ui/displaydpi.h"

namespace {

constexpr int kModifierKeys = MK_SHIFT | MK_CONTROL;

}  // namespace

ScreenPoint UnpackMousePoint(long packed) {
    // The cast through int16_t keeps the sign: 0x0005FFFF gives x -1, y 5, a point left of the
    // window while the mouse is captured.
    return {int(int16_t(uint16_t(uint64_t(packed) & 0xFFFF))),
            int(int16_t(uint16_t((uint64_t(packed) >> 16) & 0xFFFF)))};
}

void TimeScrub::Begin(QuaScene* scene, Window* window, int object, int keys, ScreenPoint point, int64_t userWord) {
    scene_ = scene;
    window_ = window;
    object_ = object;
    userWord_ = userWord;
    shot_ = scene ? scene->GetShot(object) : 0;
    frameOffset_ = scene ? scene->GetFrameNumberOffset(shot_) : 0;
    firstFrame_ = scene ? scene->GetStartFrame(shot_) : 0;
    lastFrame_ = scene ? scene->GetEndFrame(shot_) : 0;
    // Button bits are dropped, otherwise they would look like a change of speed in Move.
    keys_ = keys & kModifierKeys;
    anchorX_ = startX_ = point.x;
    anchorY_ = startY_ = point.y;
    anchorFrame_ = GetFrame();
    SetCapture(window);
    ShowCursor(false);
}

void TimeScrub::Begin(QuaScene* scene, Window* window, int object, int keys, long packed, int64_t userWord) {
    Begin(scene, window, object, keys, UnpackMousePoint(packed), userWord);
}

void TimeScrub::Move(int keys, ScreenPoint point, int64_t) {
    if ((keys & kModifierKeys) != keys_) {
        // A new speed from here on, without a jump.
        anchorX_ = point.x;
        anchorFrame_ = GetFrame();
        keys_ = keys & kModifierKeys;
    }
    const double gain = (keys_ & MK_SHIFT) ? 0.5 : (keys_ & MK_CONTROL) ? 0.1 * 0.2 : 0.1;
    // Halves go to the even step: 25 pixels at 0.1 make 2.5, so 2 frames.
    const double steps = std::nearbyint((double(point.x) - anchorX_) * gain);
    // In double first, so a wild point cannot overflow the int.
    double frame = double(anchorFrame_) + steps;
    frame = std::max(frame, double(firstFrame_));
    frame = std::min(frame, double(lastFrame_));
    const int f = int(frame);
    Status("Scrub to Frame %d", f);
    SetFrame(f);
    const auto [dx, dy] = WrapCursorAtEdges(window_, point.x, point.y);
    // The anchor shifts with the wrap, so the cursor's jump does not count as travel.
    anchorX_ += dx;
    anchorY_ += dy;
    ScrubDone();
}

void TimeScrub::Move(int keys, long packed, int64_t word) { Move(keys, UnpackMousePoint(packed), word); }

void TimeScrub::PutCursorBack() {
    const ScreenPoint p = ClientToScreen(window_, {startX_, startY_});
    SetSystemCursorPos(p.x, p.y);
    // Balances the ShowCursor(false) in Begin; ShowCursor counts its calls.
    ShowCursor(true);
}

void TimeScrub::End() {
    ReleaseCapture();
    if (!window_) return;
    PutCursorBack();
    window_ = nullptr;
    userWord_ = 0;
}

void TimeScrub::Cancel() {
    ReleaseCapture();
    if (!window_) return;
    PutCursorBack();
    Status("Back to Frame %d", anchorFrame_);
    SetFrame(anchorFrame_);
    ScrubDone();
    window_ = nullptr;
    userWord_ = 0;
}

void TimeScrub::Status(const char* format, int frame) {
    char text[64];
    // The text shows the frame with the offset added, summed in 64 bits so the addition cannot
    // overflow; SetFrame gets the plain number.
    std::snprintf(text, sizeof text, format, int(int64_t(frame) + frameOffset_));
    status_ = text;
    if (Loggia* log = GetLoggiaUnchecked()) log->Status(text);
}
