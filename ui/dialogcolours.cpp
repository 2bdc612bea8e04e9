/*
 * Answers the colour queries of dialog controls with a text colour, a background colour and a
 * brush of that same background. AnswerControlColours does not check the message itself: anything
 * but an edit or list box query gets the 89 on 88 pair.
 */
#include "ui/dialogcolours.h"

#include "platform/dialogwindow.h"
#include "settings/uicolor.h"

bool IsControlColourQuery(unsigned message) {
    return message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX || message == WM_CTLCOLORBTN ||
           message == WM_CTLCOLORDLG || message == WM_CTLCOLORSCROLLBAR || message == WM_CTLCOLORSTATIC;
}

intptr_t AnswerControlColours(unsigned message, uintptr_t wParam) {
    const bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    const int text = field ? 94 : 89, background = field ? 93 : 88;
    if (auto* colours = reinterpret_cast<ControlColours*>(wParam)) {
        colours->text = COLORREF(UIColor(text));
        colours->background = COLORREF(UIColor(background));
    }
    return intptr_t(uint32_t(UIColorBrush(background)));
}
