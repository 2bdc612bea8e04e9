#pragma once
// Tooltips of a dialog's items from a table of (item id, text) pairs ended by id 0.

#include <cstdint>

class Window;

struct DialogTooltip {
    int id;
    // The all-ones pointer value (kNoTooltipText) stands for no text.
    const char* text;
};
inline const char* const kNoTooltipText = reinterpret_cast<const char*>(~uintptr_t(0));

// Gives every item of the table that the dialog has its text as tooltip (empty for no text);
// missing items are skipped. No key-binding hints exist on this system, so hints adds nothing.
void AddDialogTooltips(const DialogTooltip* table, Window* dialog, int hints);
