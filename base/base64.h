#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/strbuf.h"

// Replaces out with the encoding of the bytes.
void Base64Encode(const uint8_t* data, size_t bytes, StrBuf& out);
inline void Base64Encode(const std::vector<uint8_t>& data, StrBuf& out) { Base64Encode(data.data(), data.size(), out); }

// Strict decoding: the text must be non-empty, a multiple of four long, of alphabet
// characters only, with "=" only as the third or fourth character of the last group and
// nothing but "=" after one. Answers 1 with out replaced by the bytes, or 0 with out empty.
int32_t Base64Decode(const char* text, std::vector<uint8_t>& out);
