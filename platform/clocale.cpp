/*
 * Builds the locale on the first call, once even across threads, and never frees it.
 */
#include "platform/clocale.h"

locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}
