/*
 * Scans the table from the top and stops at the first match.
 */
#include "phases/paramrow.h"

#include <cstring>

int FindParamRowByLabel(const char* label, const PhaseParamDesc* rows, int count) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(rows[i].label, label) == 0) return i;
    return 0;
}
