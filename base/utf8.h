#pragma once
// UTF-8 codec that never loses bytes: a byte that is not part of a well-formed sequence is held
// as the code point 0xDC00 + byte and written back as that byte.

#include "base/dynarray.h"

class StrBuf;

// The code point of the sequence at p, or -1 for a malformed byte. *length (when given) is
// always written: 1 for a single byte or a malformed one, else 2, 3 or 4. Stops at a NUL.
int Utf8Decode(const char* p, int* length = nullptr);

// One character as the code-point array holds it: Utf8Decode, except that an encoded value in
// 0xDC00..0xDCFF (which would read back as a raw byte) counts as a malformed lead byte, so
// every text survives the round trip. Returns the code point, or -1 with *length (when given) 1.
int Utf8DecodeChar(const char* p, int* length = nullptr);

// Empties out and appends one code point per character of the NUL-terminated text (null is
// empty); returns the number of malformed bytes.
int Utf8ToCodePoints(const char* text, IntVec& out);

// Empties out and appends each code point as UTF-8, 0xDC00..0xDCFF as the raw byte; values that
// cannot be encoded (0, negative, above 0x10FFFF) are skipped. Returns the raw bytes written.
int CodePointsToUtf8(const IntVec& codePoints, StrBuf& out);

// Number of characters of the NUL-terminated text, a malformed byte counting as one.
int Utf8Length(const char* text);
inline int Utf8Count(const char* text) { return Utf8Length(text); }

// Writes the UTF-8 form of codePoint and a NUL into out (5 bytes at least) and returns its
// length 1..4; above 0x10FFFF (and for negative values) only the NUL and 0. Surrogates are
// encoded like any value.
int EncodeUtf8(int codePoint, char* out);
inline bool EncodeUtf8CodePoint(int codePoint, char* out) { return EncodeUtf8(codePoint, out) > 0; }
