#pragma once
// A widget's font description: what a painter copies and the font cache is keyed by.

#include <cstdint>
#include <string>

struct WidgetFont {
    std::string face;
    uint16_t size = 0;  // pixels
    uint16_t second = 0;
    uint32_t style = 0;
};
