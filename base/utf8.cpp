/*
 * Converts between NUL-terminated UTF-8 text and arrays of code points, one character at a time.
 * The walks over text go through Utf8DecodeChar, which narrows what Utf8Decode accepts, and
 * advance by the length it reports. Since a failed decode still reports 1, those walks get past
 * malformed bytes and stop at the NUL.
 */
#include "base/utf8.h"

#include "base/strbuf.h"

namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

int Utf8Decode(const char* p, int* length) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    int len = 1;
    int value = -1;
    unsigned a = s[0];
    // Continuations are checked in order, so a NUL ends the look-ahead before it reads further.
    if (a < 0x80) {
        value = int(a);
    } else if (a >= 0xC2 && a <= 0xDF) {
        if (IsContinuation(s[1])) {
            int v = int(((a & 0x1F) << 6) | (s[1] & 0x3Fu));
            if (v > 0x7F) value = v, len = 2;
        }
    } else if (a >= 0xE0 && a <= 0xEF) {
        if (IsContinuation(s[1]) && IsContinuation(s[2])) {
            int v = int(((a & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu));
            // Rejects overlong forms: E0 9F BF gives 0x7FF, which fits in two bytes. Surrogates
            // pass, as ED A0 80 gives 0xD800.
            if (v > 0x7FF) value = v, len = 3;
        }
    } else if (a >= 0xF0 && a <= 0xF4) {
        if (IsContinuation(s[1]) && IsContinuation(s[2]) && IsContinuation(s[3])) {
            int v = int(((a & 0x07) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu));
            // F4 90 80 80 passes the lead-byte test but gives 0x110000, so the upper limit is
            // needed as well.
            if (v >= 0x10000 && v <= 0x10FFFF) value = v, len = 4;
        }
    }
    if (length) *length = len;
    return value;
}

int Utf8DecodeChar(const char* p, int* length) {
    int cp = Utf8Decode(p, length);
    // ED B2 80 decodes to 0xDC80. Taken one byte at a time it becomes three raw entries, which are
    // written back as the same three bytes.
    if (cp >= 0xDC00 && cp <= 0xDCFF) {
        if (length) *length = 1;
        return -1;
    }
    return cp;
}

int Utf8ToCodePoints(const char* text, IntVec& out) {
    out.Clear();
    if (!text) return 0;
    int bad = 0;
    while (*text) {
        int len;
        int cp = Utf8DecodeChar(text, &len);
        if (cp < 0) {
            // Without the cast a signed char of 0xFF would count as -1 and give 0xDBFF.
            cp = 0xDC00 + static_cast<unsigned char>(*text);
            ++bad;
        }
        out.Push(cp);
        text += len;
    }
    return bad;
}

int CodePointsToUtf8(const IntVec& codePoints, StrBuf& out) {
    out.Clear();
    int raw = 0;
    for (int cp : codePoints) {
        if (cp >= 0xDC00 && cp <= 0xDCFF) {
            // 0xDC00 would stand for a NUL, which cannot live inside the text.
            if (cp != 0xDC00) {
                out.AppendChar(char(cp - 0xDC00));
                ++raw;
            }
        } else {
            out.AppendCodePoint(cp);
        }
    }
    return raw;
}

int Utf8Length(const char* text) {
    if (!text) return 0;
    int n = 0;
    while (*text) {
        int len;
        Utf8DecodeChar(text, &len);
        text += len;
        ++n;
    }
    return n;
}

int EncodeUtf8(int codePoint, char* out) {
    // As unsigned, a negative value is too large for each branch below.
    auto u = static_cast<uint32_t>(codePoint);
    int n = 0;
    if (u < 0x80) {
        out[n++] = char(u);
    } else if (u < 0x800) {
        out[n++] = char(0xC0 | (u >> 6));
        out[n++] = char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out[n++] = char(0xE0 | (u >> 12));
        out[n++] = char(0x80 | ((u >> 6) & 0x3F));
        out[n++] = char(0x80 | (u & 0x3F));
    } else if (u <= 0x10FFFF) {
        out[n++] = char(0xF0 | (u >> 18));
        out[n++] = char(0x80 | ((u >> 12) & 0x3F));
        out[n++] = char(0x80 | ((u >> 6) & 0x3F));
        out[n++] = char(0x80 | (u & 0x3F));
    }
    out[n] = '\0';
    return n;
}
