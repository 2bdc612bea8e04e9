#pragma once
#include "base/strbuf.h"

class QuaScene;

// Frame-number texts: working frame f shown as "%d" of f plus the frame-number offset of a
// shot, or of the shot a camera or moving object belongs to; ParseFrameNumberText reads the
// decimal number at the start of a text (as atoi does, saturated to int) back to a working frame.
void FrameNumberText(QuaScene& scene, StrBuf& out, int frame, int object);
void FrameNumberTextForShot(QuaScene& scene, StrBuf& out, int frame, int shot);
// The same for an offset already read.
void FrameNumberTextWithOffset(StrBuf& out, int frame, int offset);
int ParseFrameNumberText(QuaScene& scene, int shot, const char* text);
