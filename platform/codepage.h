#pragma once
// Conversion between Windows code pages and UTF-8 through iconv: code page n is iconv's "CPn",
// 65001 is UTF-8 itself. A failure (unknown code page, a byte or character the other side
// cannot represent) gives no result; errno then tells why.

#include <optional>
#include <string>
#include <string_view>

inline constexpr int kCodePageUtf8 = 65001;

// Text in the code page to UTF-8; 65001 returns the text unchanged.
std::optional<std::string> CodePageToUtf8(int codePage, std::string_view text);
// UTF-8 text to the code page; 65001 returns the text unchanged.
std::optional<std::string> Utf8ToCodePage(int codePage, std::string_view text);

// UTF-8 to and from UTF-16 in the machine's byte order; malformed input fails.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
