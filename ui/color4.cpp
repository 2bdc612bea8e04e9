/*
 * Converts colours between packed 8-bit channels and floats, and compares, blends and brightens
 * them. Conversions to integers go through ScaledByte, which truncates and does not limit the
 * result to 0..255. ToColorRef then keeps the low byte, so an out-of-range component wraps, while
 * ComponentByte returns the whole integer.
 */
#include "ui/color4.h"

#include <algorithm>
#include <cmath>

namespace {

// int(x * 255), saturated for values no colour should hold.
int ScaledByte(float x) {
    const float v = x * 255.0f;
    // The negated comparison also catches NaN, which becomes 0; converting NaN or an out-of-range
    // float to int is undefined behaviour.
    if (!(v > -2147483648.0f)) return v != v ? 0 : -2147483647 - 1;
    if (v >= 2147483647.0f) return 2147483647;
    return int(v);
}

}  // namespace

Color4 Color4::FromColorRef(COLORREF c) {
    return Color4(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f, 1.0f);
}

Color4 Color4::FromBytes(int r, int g, int b) {
    return FromColorRef(COLORREF(r & 0xFF) | COLORREF(g & 0xFF) << 8 | COLORREF(b & 0xFF) << 16);
}

COLORREF Color4::ToColorRef() const {
    // A red of 1.5 scales to 382, whose low byte is 126.
    return COLORREF(ScaledByte(red) & 0xFF) | COLORREF(ScaledByte(green) & 0xFF) << 8 |
           COLORREF(ScaledByte(blue) & 0xFF) << 16;
}

float Color4::Component(int i) const {
    switch (i) {
    case 0: return red;
    case 1: return green;
    case 2: return blue;
    case 3: return alpha;
    default: return 0.0f;
    }
}

int Color4::ComponentByte(int i) const { return i >= 0 && i < 4 ? ScaledByte(Component(i)) : 0; }

void Color4::SetComponent(int i, float value) {
    switch (i) {
    case 0: red = value; break;
    case 1: green = value; break;
    case 2: blue = value; break;
    case 3: alpha = value; break;
    default: break;
    }
}

bool Color4::operator<(const Color4& o) const {
    if (red != o.red) return red < o.red;
    if (green != o.green) return green < o.green;
    if (blue != o.blue) return blue < o.blue;
    return alpha < o.alpha;
}

// t is the weight of a: 1 gives a, 0 gives b. Alpha is blended too, so an unset operand brings in
// its -1.
Color4 Mix(const Color4& a, const Color4& b, float t) {
    Color4 m;
    for (int i = 0; i < 4; ++i) m.SetComponent(i, (1.0f - t) * b.Component(i) + t * a.Component(i));
    return m;
}

Color4 Brighten(const Color4& c, int8_t amount) {
    const float d = float(amount) / 255.0f;
    return Color4(std::min(c.red + d, 1.0f), std::min(c.green + d, 1.0f), std::min(c.blue + d, 1.0f), c.alpha);
}
