/*
 * Decides which frames to ask for before they are needed. FrameReadAhead asks for its first window
 * on construction; FrameDone then marks a frame, and the cursor advances over the finished run,
 * looking one window ahead at each step. ViewReadAhead walks from the current frame in the play
 * direction and asks for uncached frames until its budget is spent or the shot's length is walked.
 */
#include "tracking/framereadahead.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/framemembudget.h"
#include "scene/quascene.h"
#include "shot/sources/framecacheaccess.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kMaxWindow = 60, kMinWindow = 6;
constexpr int kMinBudget = 4, kMaxBudget = 60;

}  // namespace

FrameReadAhead::FrameReadAhead(QuaScene& scene, int shot, int first, int last, FrameRequestFn request)
    : scene_(scene),
      shot_(shot),
      cursor_(first),
      last_(last),
      direction_(last >= first ? 1 : -1),
      fieldFactor_(scene.GetFieldFactor(shot)),
      request_(std::move(request)) {
    const double length = std::abs(double(last) - first) + 1;
    // A range of 10 frames gives a window of 8; 6 frames give 5, below the minimum, so nothing is
    // asked for ahead.
    window_ = std::min(int(std::nearbyint(length * 0.8)), kMaxWindow);
    if (window_ < kMinWindow || first < 0 || last < 0) window_ = 0;
    done_.assign(size_t(std::max({first, last, 0})) + 1, 0);
    for (int i = 0; i < window_; ++i) Request(first + i * direction_);
}

bool FrameReadAhead::Done(int frame) const {
    return frame >= 0 && size_t(frame) < done_.size() && done_[size_t(frame)];
}

void FrameReadAhead::Request(int frame) {
    if (request_)
        request_(frame);
    else
        PrefetchFrame(scene_, shot_, frame);
}

void FrameReadAhead::MarkDone(int frame) {
    if (frame >= 0 && size_t(frame) < done_.size()) done_[size_t(frame)] = 1;
}

void FrameReadAhead::FrameDone(int frame) {
    if (window_ == 0) return;
    // Held while Request runs, so a request callback must not call FrameDone on this object.
    std::lock_guard hold(lock_);
    MarkDone(frame);
    // A range of 10 to 29 has a window of 16: frames 11 and 12 finishing early ask for nothing,
    // then 10 moves the cursor to 13 and asks for 26, 27 and 28.
    while (direction_ * (last_ - cursor_) > 0 && Done(cursor_)) {
        const int f = cursor_ + window_ * direction_;
        if (direction_ * (f - last_) > 0) break;
        // With a field factor other than 1, only the frame of an even-odd pair that is reached
        // last is asked for: of 26 and 27, that is 27 going forward and 26 going backward.
        const bool fieldOk = fieldFactor_ == 1 || (direction_ > 0 ? (f & 1) != 0 : (f & 1) == 0);
        if (!Done(f) && fieldOk) Request(f);
        cursor_ += direction_;
    }
}

void ViewReadAhead(QuaScene& scene, int s, const ViewPlayState& view, const ViewFrameRequests* requests) {
    if (!(view.optionFlags & kViewReadAheadOption) || view.busy || !view.enabled) return;
    if (s < 0 || s >= scene.GetShotCount()) return;
    std::vector<uint8_t> cached;
    if (requests && requests->presence)
        requests->presence(cached);
    else if (HasFrameCache(scene, s))
        GetCachedFrameFlags(scene, s, cached);
    if (cached.empty() || FrameMemBudget::IsPaused()) return;

    const int ff = std::max(scene.GetFieldFactor(s), 1);
    const int frames = std::max(scene.GetShotLength(s), 0) / ff;
    if (frames < 1) return;
    const int current = view.frame / ff;
    int lo = view.rangeFirst / ff, hi = view.rangeLast / ff;
    if (current < lo || current > hi) lo = 0, hi = frames - 1;
    lo = std::clamp(lo, 0, frames - 1), hi = std::clamp(hi, lo, frames - 1);
    const double rate = scene.GetFrameRate(s);
    // Clamped as a double before the conversion: a rate of 24 allows 24 requests, 120 allows 60.
    int budget = std::isfinite(rate) ? int(std::clamp(std::nearbyint(rate), double(kMinBudget), double(kMaxBudget)))
                                     : kMinBudget;
    if (FrameMemBudget::IsNearlyFull() && view.loopMode != 1) return;

    // Compared with the steps walked, cached frames included, not with the requests made.
    const int firstStage = std::min({frames / 2, view.loopMode != 0 ? 2 * budget : budget});
    const int step = view.speed >= 0 ? 1 : -1;
    int f = std::clamp(current, lo, hi);
    for (int i = 0; i < frames && budget > 0; ++i) {
        // A frame asked for once is on its way: a second lap of a short range skips it.
        if (size_t(f) < cached.size() && !cached[size_t(f)]) {
            cached[size_t(f)] = 1;
            const int frame = f * ff;
            if (i < firstStage) {
                if (requests && requests->first)
                    requests->first(frame);
                else
                    PrefetchFrame(scene, s, frame);
            } else {
                if (requests && requests->second)
                    requests->second(frame);
                else
                    PrefetchFrameLow(scene, s, frame);
            }
            --budget;
        }
        f += step;
        if (f > hi) f = lo;
        if (f < lo) f = hi;
    }
    // The early returns above leave the flag as it is.
    TakeReadAheadChanged(scene, s);
}
