/*
 * Turns bytes into base64 text and back, four characters for every three bytes. Both directions go
 * through a 24-bit value with the first byte highest. Decoding gathers its result in a local
 * vector, so a text rejected halfway leaves out empty.
 */
#include "base/base64.h"

#include <cstring>
#include <utility>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void Base64Encode(const uint8_t* data, size_t bytes, StrBuf& out) {
    out.Clear();
    char group[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < bytes; i += 3) {
        const size_t left = bytes - i;
        // Missing bytes count as zero bits: the single byte 0x4D gives v = 0x4D0000, sextets 19
        // and 16, and so "TQ==".
        const uint32_t v = uint32_t(data[i]) << 16 | (left > 1 ? uint32_t(data[i + 1]) << 8 : 0) |
                           (left > 2 ? uint32_t(data[i + 2]) : 0);
        group[0] = kAlphabet[(v >> 18) & 63];
        group[1] = kAlphabet[(v >> 12) & 63];
        group[2] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        group[3] = left > 2 ? kAlphabet[v & 63] : '=';
        out.AppendN(group, 4);
    }
}

int32_t Base64Decode(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    const size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n % 4 != 0) return 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(n / 4 * 3);
    for (size_t g = 0; g < n; g += 4) {
        const bool last = g + 4 == n;
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[g + size_t(k)];
            if (c == '=') {
                // Two characters are the least that hold a whole byte, 12 bits for 8, so a pad
                // cannot come earlier.
                if (!last || k < 2) return 0;
                ++pad;
                s[k] = 0;
                continue;
            }
            if (pad > 0) return 0;  // only "=" may follow a "="
            s[k] = Sextet(c);
            if (s[k] < 0) return 0;
        }
        const uint32_t v = uint32_t(s[0]) << 18 | uint32_t(s[1]) << 12 | uint32_t(s[2]) << 6 | uint32_t(s[3]);
        bytes.push_back(uint8_t(v >> 16));
        // Each "=" takes one byte off the group: "TQ==" has pad 2 and yields 0x4D alone.
        if (pad < 2) bytes.push_back(uint8_t(v >> 8));
        if (pad < 1) bytes.push_back(uint8_t(v));
    }
    out = std::move(bytes);
    return 1;
}
