#pragma once
// The toolkit's colour: four floats, nominally 0 to 1, with a distinguished unset value
// (alpha -1) that means nothing is drawn.

#include <cstdint>

#include "platform/gdi.h"

struct Color4 {
    float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = -1.0f;

    constexpr Color4() = default;
    constexpr Color4(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
    // Red in the low byte; alpha 1.
    static Color4 FromColorRef(COLORREF c);
    static Color4 FromBytes(int r, int g, int b);
    static constexpr Color4 Unset() { return Color4(); }

    bool IsSet() const { return alpha != -1.0f; }
    // Each of red, green and blue times 255, truncated, low 8 bits; alpha dropped.
    COLORREF ToColorRef() const;
    // int(x * 255) of component i (0 red .. 3 alpha); 0 for another index.
    int ComponentByte(int i) const;
    float Component(int i) const;
    // Ignores an index of 4 or more.
    void SetComponent(int i, float value);

    bool operator==(const Color4&) const = default;
    // Red, green, blue, alpha in turn, for sorted containers.
    bool operator<(const Color4& o) const;
};

// Per component (1 - t) b + t a.
Color4 Mix(const Color4& a, const Color4& b, float t);
// Red, green and blue each min(x + amount / 255, 1), with no lower bound; alpha kept.
Color4 Brighten(const Color4& c, int8_t amount);
