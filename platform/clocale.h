#pragma once
// Numbers in files, parameters and messages follow the "C" conventions whatever locale the
// host set: the scope switches the calling thread only, never the process.

#include <locale.h>

// The process's one "C" locale object.
locale_t CLocale();

class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(CLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};
