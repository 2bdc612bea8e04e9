/*
 * Swaps a German locale into the calling thread and later restores the previous one; if newlocale
 * fails, nothing changes.
 */
#include "tests/support/commalocale.h"

CommaLocale::CommaLocale() : loc_(newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0))) {
    if (loc_) previous_ = uselocale(loc_);
}

CommaLocale::~CommaLocale() {
    if (loc_) {
        uselocale(previous_);
        freelocale(loc_);
    }
}
