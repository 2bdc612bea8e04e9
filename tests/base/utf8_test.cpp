/*
 * Checks the conversion between UTF-8 text and arrays of code points, above all that malformed
 * input survives it. A byte that belongs to no valid sequence is held as 0xDC00 plus its value and
 * written back as that same byte, so decoding and encoding return the original text. Lengths have
 * to count such bytes one by one, in step with the decoder.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strbuf.h"

namespace {

// The optional second argument receives the number of malformed bytes, which is the converter's
// return value.
std::vector<int> CodePoints(const char* text, int* bad = nullptr) {
    IntVec v;
    int n = Utf8ToCodePoints(text, v);
    if (bad) *bad = n;
    return std::vector<int>(v.begin(), v.end());
}

}  // namespace

// A malformed sequence gives -1 with length 1, whatever its lead byte promised, so a caller always
// moves on by one byte and can pick up the next valid character.
TEST(Utf8, DecodeValidAndMalformed) {
    struct Case {
        const char* bytes;
        int value;
        int length;
    } cases[] = {
        {"a", 'a', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xED\xA0\x80", 0xD800, 3},  // surrogates are let through
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\xAF", -1, 1},  // overlong lead bytes
        {"\xC1\xBF", -1, 1},
        {"\xE0\x80\xAF", -1, 1},      // overlong three-byte form
        {"\xF0\x80\x80\xAF", -1, 1},  // overlong four-byte form
        {"\xF4\x90\x80\x80", -1, 1},  // above 0x10FFFF
        {"\xF5\x80\x80\x80", -1, 1},
        {"\x80", -1, 1},
        {"\xFF", -1, 1},
        {"\xC3", -1, 1},  // cut short by the end of the text
        {"\xE2\x82", -1, 1},
        {"\xE2\x82z", -1, 1},
        {"\xF0\x9F\x98", -1, 1},
    };
    for (const Case& c : cases) {
        // Starts at a value no call returns, so a length left unwritten would show.
        int len = -5;
        EXPECT_EQ(Utf8Decode(c.bytes, &len), c.value) << c.bytes;
        EXPECT_EQ(len, c.length) << c.bytes;
    }
    EXPECT_EQ(Utf8Decode("\xC3\xA9"), 0xE9);
}

TEST(Utf8, CodePointsRoundTripKeepsMalformedBytes) {
    int bad = -1;
    EXPECT_EQ(CodePoints("abc", &bad), (std::vector<int>{97, 98, 99}));
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(CodePoints("\xC3\xA9", &bad), (std::vector<int>{0xE9}));
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(CodePoints("\xC0\xAF", &bad), (std::vector<int>{0xDC00 + 0xC0, 0xDC00 + 0xAF}));
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(CodePoints(nullptr, &bad), std::vector<int>{});
    EXPECT_EQ(bad, 0);

    const char* texts[] = {"\xC0\xAF", "abc", "x\xFF\xC3\xA9\xE2\x82\xF0\x9F\x98\x80y", "\xED\xB2\x80", ""};
    for (const char* t : texts) {
        IntVec v;
        int malformed = Utf8ToCodePoints(t, v);
        StrBuf s;
        // The old text must be gone afterwards, as the output is replaced and not appended to.
        s.AssignC("stale");
        EXPECT_EQ(CodePointsToUtf8(v, s), malformed) << t;
        EXPECT_EQ(std::string(s.CStr()), t);
    }

    // An encoded 0xDC80 would read back as the raw byte 0x80: it is held as three raw bytes,
    // and lengths count it the same way so that character walks stay in step.
    EXPECT_EQ(CodePoints("\xED\xB2\x80", &bad), (std::vector<int>{0xDCED, 0xDCB2, 0xDC80}));
    EXPECT_EQ(bad, 3);
    EXPECT_EQ(Utf8Length("\xED\xB2\x80"), 3);
    EXPECT_EQ(Utf8DecodeChar("\xED\xB2\x80"), -1);  // the length is optional here too
    EXPECT_EQ(CodePoints("\xED\xA0\x80"), (std::vector<int>{0xD800}));

    // The array is emptied first.
    IntVec v;
    Utf8ToCodePoints("long text here", v);
    Utf8ToCodePoints("ab", v);
    EXPECT_EQ(v.Count(), 2);
}

TEST(Utf8, EncodeSkipsValuesThatCannotBeEncoded) {
    IntVec v;
    // The zero, the negative value, 0x110000 and 0xDC00 are skipped. 0xDCFF stands for the raw
    // byte 0xFF and is the one counted as malformed.
    for (int cp : {0x41, 0, -5, 0x110000, 0xDC00, 0xDCFF, 0x20AC, 0x1F600}) v.Push(cp);
    StrBuf s;
    EXPECT_EQ(CodePointsToUtf8(v, s), 1);
    EXPECT_EQ(std::string(s.CStr()), "A\xFF\xE2\x82\xAC\xF0\x9F\x98\x80");
}

// In the last case the letter and the four-byte character count one each and the two bytes of the
// cut sequence one each, 4 in all.
TEST(Utf8, LengthCountsMalformedBytesAsOne) {
    struct Case {
        const char* text;
        int length;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"\x80", 1}, {"\xC3\xA9", 1}, {"\xC0\xAF", 2}, {"a\xF0\x9F\x98\x80\xE2\x82", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Length(c.text), c.length) << c.text;
        EXPECT_EQ(Utf8Count(c.text), c.length);
    }
    EXPECT_EQ(Utf8Length(nullptr), 0);
}

TEST(Utf8, EncodeUtf8) {
    struct Case {
        int cp;
        int len;
        const char* bytes;
    } cases[] = {
        {0x41, 1, "A"},
        {0xE9, 2, "\xC3\xA9"},
        {0x20AC, 3, "\xE2\x82\xAC"},
        {0xD800, 3, "\xED\xA0\x80"},  // surrogates encoded like any value
        {0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
        {0x110000, 0, ""},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        // Room for four bytes and the terminator. The filler shows that a terminator is written
        // even when the length is 0.
        char out[5] = {'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(EncodeUtf8(c.cp, out), c.len) << c.cp;
        EXPECT_STREQ(out, c.bytes) << c.cp;
    }
}
