#pragma once
// Case folding for names and keywords: A-Z and a-z only, byte by byte, so that no locale and
// no byte above 0x7F changes an answer.

#include <cstddef>

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Below, at or above zero as a sorts before, with or after b, the bytes taken unsigned.
int CompareNoCase(const char* a, const char* b);
bool EqualNoCase(const char* a, const char* b);
// The first n bytes of a and b; neither needs an end within them.
bool EqualNoCaseN(const char* a, const char* b, size_t n);
