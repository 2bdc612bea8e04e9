#pragma once
// The frame range a phase works over, kept inside its shot of frameCount frames: afterwards
// 0 <= start <= stop <= frameCount - 1. A shot without frames leaves both as they are. Shared
// by every kind with start and stop parameters.
void ClampFrameRange(int& start, int& stop, int frameCount);
