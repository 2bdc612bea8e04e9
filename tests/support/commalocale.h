#pragma once
// A comma-decimal locale on the calling thread for one scope, to show that number texts
// ignore the host's locale.

#include <locale.h>

class CommaLocale {
public:
    CommaLocale() : loc_(newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0))) {
        if (loc_) previous_ = uselocale(loc_);
    }
    ~CommaLocale() {
        if (loc_) {
            uselocale(previous_);
            freelocale(loc_);
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool ok() const { return loc_ != locale_t(0); }

private:
    locale_t loc_;
    locale_t previous_ = locale_t(0);
};
