#include "platform/codepage.h"

#include <gtest/gtest.h>

TEST(CodePage, LegacyToUtf8) {
    EXPECT_EQ(CodePageToUtf8(1252, "caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(CodePageToUtf8(1252, "\x80 \x9F"), "\xE2\x82\xAC \xC5\xB8");
    EXPECT_EQ(CodePageToUtf8(1251, "\xC4\xE0"), "\xD0\x94\xD0\xB0");
    EXPECT_EQ(CodePageToUtf8(1252, ""), "");
    // The bytes 1252 leaves undefined become the C1 controls, as the Windows conversion does.
    EXPECT_EQ(CodePageToUtf8(1252, "a\x81\x8D\x8F\x90\x9D\xE9"), "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xA9");
    // UTF-8 itself is passed through untouched, malformed bytes included.
    EXPECT_EQ(CodePageToUtf8(65001, "a\xFF\xC3\xA9"), "a\xFF\xC3\xA9");
    EXPECT_EQ(Utf8ToCodePage(65001, "a\xFF"), "a\xFF");
}

TEST(CodePage, Utf8ToLegacy) {
    EXPECT_EQ(Utf8ToCodePage(1252, "caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
    // A character the code page lacks, malformed input and an unknown code page all fail.
    EXPECT_EQ(Utf8ToCodePage(1252, "\xE6\x97\xA5"), std::nullopt);
    EXPECT_EQ(Utf8ToCodePage(1252, "bad\xFF"), std::nullopt);
    EXPECT_EQ(CodePageToUtf8(99999, "x"), std::nullopt);
}

TEST(CodePage, Utf16) {
    auto wide = Utf8ToUtf16("A\xC3\xA9\xF0\x9F\x98\x80");
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, (std::u16string{u'A', 0xE9, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(*wide), "A\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16(""), std::u16string());
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::nullopt);
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800}), std::nullopt);  // lone surrogate
}
