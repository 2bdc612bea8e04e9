/*
 * Compares strings and counted byte runs without regard to ASCII case, folding each byte before it
 * is compared.
 */
#include "base/asciicase.h"

namespace {

int Folded(unsigned char c) { return static_cast<unsigned char>(AsciiLower(char(c))); }

}  // namespace

int CompareNoCase(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        const int d = Folded(*p) - Folded(*q);
        // With d zero, a zero *p means both strings ended; a shorter string already differs at its
        // terminator.
        if (d != 0 || *p == 0) return d;
    }
}

bool EqualNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

bool EqualNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}
