#pragma once
// The colours the application's dialogs answer to their controls' colour queries: edit and
// list controls text colour 94 on 93, every other control 89 on 88 (interface colours).

#include <cstdint>

// Whether the message is one of the six control colour queries.
bool IsControlColourQuery(unsigned message);
// Fills the query's colours (wParam: a ControlColours record, may be null) and answers the
// background brush.
intptr_t AnswerControlColours(unsigned message, uintptr_t wParam);
