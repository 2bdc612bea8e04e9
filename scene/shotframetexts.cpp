// The frame numbers a user sees for working frames, and a shot's aspects kept in line with
// the preprocessor's padding.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include "scene/quascene.h"
#include "scene/shotframetexts.h"
#include "scene/shotseams.h"

namespace {

// Clamps before narrowing, so a sum past the int range becomes INT_MAX or INT_MIN instead of
// wrapping.
int SaturatedInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

void NumberText(StrBuf& out, int64_t v) {
    char text[24];
    // std::to_chars writes no terminator, so the length has to be passed on. The longest int text
    // is 11 characters, well within the buffer.
    const auto end = std::to_chars(text, text + sizeof text, SaturatedInt(v)).ptr;
    out.AssignN(text, int(end - text));
}

}  // namespace

void FrameNumberText(QuaScene& scene, StrBuf& out, int frame, int object) {
    FrameNumberTextForShot(scene, out, frame, scene.Objects().GetShot(object));
}

void FrameNumberTextForShot(QuaScene& scene, StrBuf& out, int frame, int shot) {
    FrameNumberTextWithOffset(out, frame, scene.GetFrameNumberOffset(shot));
}

void FrameNumberTextWithOffset(StrBuf& out, int frame, int offset) { NumberText(out, int64_t(frame) + offset); }

// Null reads like an empty text, and text without digits counts as 0. With a frame number offset
// of 10, "12abc" gives working frame 2.
int ParseFrameNumberText(QuaScene& scene, int shot, const char* text) {
    // atoi's reading: leading white space, one optional sign, then digits.
    const char* p = text ? text : "";
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    // The cap at 2^40 keeps v * 10 from overflowing on long digit runs, yet stays far above
    // INT_MAX, so such numbers still saturate.
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(1) << 40);
    if (negative) v = -v;
    return SaturatedInt(int64_t(SaturatedInt(v)) - scene.GetFrameNumberOffset(shot));
}

void ShotAccess::UpdateAspectsForPadding(int s, int workingAspectChanged) {
    double pad[4];
    GetPadding(s, pad);
    // Horizontal over vertical growth: padding 0.1 left and right gives h = 1.2. With mode 0, a
    // working aspect of 1.8 then means a source aspect of 1.5, and the reverse.
    const double h = (1 + pad[0] + pad[2]) / (1 + pad[1] + pad[3]);
    const bool redistort = GetPaddingMode(s) != 0;
    if (workingAspectChanged) {
        const double a = GetAspect(s);
        SetSourceAspect(s, redistort ? a : a / h);
        SetPictureAspect(s, redistort ? a * h : a / h);
    } else {
        const double source = GetSourceAspect(s);
        SetPictureAspect(s, source);
        if (GetOutputFlags(s) & 0x80)
            SetAspect(s, GetOutputAspect(s));
        else
            SetAspect(s, redistort ? source / h : source * h);
    }
    int width = 0, height = 0;
    // Without a reader size the last known image size stays as it was.
    if (!GetShotSeams(*GetScene()).ReaderSize(*GetScene(), s, width, height)) return;
    if (GetLastImageWidth(s) != width) SetLastImageWidth(s, width);
    if (GetLastImageHeight(s) != height) SetLastImageHeight(s, height);
}
