#pragma once
// Interface colours: the fixed catalogue of named colours with their defaults, the current
// colour of an index (kept in the preferences), a three-float table of the colours for 3-D
// drawing, and a cache of one pen and one solid brush per colour index. Colours are 24-bit
// RGB with red in the low byte. Nothing here locks: it belongs to the drawing thread.

#include <cstdint>

#include "base/dynarray.h"
#include "platform/gdi.h"

// One catalogue row.
struct UIColorDef {
    int32_t index;         // colour index, 0 to 425
    int32_t reserved;      // 0 in every row
    const char* name;      // the name the preferences store the colour under
    int64_t defaultColor;  // only the low 24 bits are used
};

constexpr int UICOLOR_CATALOG_ROWS = 396;
// Colour indices run from 0 to this count minus one; 30 of them have no row.
constexpr int UICOLOR_POSITIONS = 426;

// The catalogue, in colour-index order.
const UIColorDef* UIColorCatalog();
int UIColorCatalogCount();
const UIColorDef& UIColorCatalogRow(int row);
// The row that defines colour index i, -1 when none does (or i is outside 0-425).
int UIColorCatalogRowOf(int index);
// The default of colour index i; 0 when no row defines it.
int32_t UIColorDefault(int index);

// The current colour of index i from the process-wide preferences, rounded to an integer;
// 0 when there are no preferences or the value is missing.
int32_t UIColor(int index);

// ---- Float table

struct UIColorRGB {
    float red;
    float green;
    float blue;
};

using UIColorFloatTable = DynArray<UIColorRGB>;

// Sizes the table to the number of colour positions of the preferences and fills entry i
// from UIColor(i), each byte times 1/255.
void BuildUIColorFloats();
// Entry i; black outside the table.
UIColorRGB UIColorFloat(int index);
int UIColorFloatCount();
UIColorFloatTable& UIColorFloats();

// ---- Pen and brush cache

struct UIColorCacheEntry {
    int32_t colour = -1;  // the colour the handles were made for, -1 when none
    HPEN pen{};
    int32_t width = 0;
    HBRUSH brush{};
};

// A full cache grows to count + max(64, 3 * count / 8).
using UIColorCache = DynArray<UIColorCacheEntry, 64>;

// A solid pen of the current colour of index i (0 or more) and the given width. The cache
// owns it: the caller never deletes it. The zero handle for a negative index.
HPEN UIColorPen(int index, int width);
// A solid brush of the current colour of index i, owned by the cache; the zero handle for a
// negative index.
HBRUSH UIColorBrush(int index);
// Forgets the cached pen and brush of index i and recomputes its float entry, where those
// exist; nothing for a negative index.
void UIColorRefresh(int index);
// Deletes every cached pen and brush; the entries stay, without handles.
void UIColorFreeAll();
UIColorCache& UIColorCacheArray();
