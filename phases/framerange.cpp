#include "phases/framerange.h"

#include <algorithm>

void ClampFrameRange(int& start, int& stop, int frameCount) {
    if (frameCount < 1) return;
    if (start < 0) start = 0;
    if (stop < start) start = stop;
    // A negative stop from a file or a paste would otherwise leave both below the shot.
    start = std::max(start, 0);
    stop = std::max(stop, 0);
    if (start >= frameCount) start = frameCount - 1;
    if (stop < start) stop = start;
    if (stop >= frameCount) stop = frameCount - 1;
}
