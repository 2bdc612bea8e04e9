/*
 * Walks the table up to its id 0 entry, so every table passed in must end with one.
 */
#include "ui/dialogtooltips.h"

#include "platform/dialogwindow.h"

void AddDialogTooltips(const DialogTooltip* table, Window* dialog, int) {
    if (!table || !dialog) return;
    for (const DialogTooltip* t = table; t->id != 0; ++t)
        if (Window* item = dialog->Item(t->id)) item->SetTooltip(t->text == kNoTooltipText ? "" : t->text);
}
