#pragma once
// A comma-decimal locale on the calling thread for one scope, to show that number texts
// ignore the host's locale.

#include <locale.h>

class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool ok() const { return loc_ != locale_t(0); }

private:
    locale_t loc_;
    locale_t previous_ = locale_t(0);
};
