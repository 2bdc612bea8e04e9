/*
 * Checks Base64 in both directions: published vectors, all byte values and malformed text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test vectors of RFC 4648, section 10.
TEST(Base64, RfcVectorsRoundTrip) {
    // The lengths cover all three padding cases. "f" is 01100110, split into 011001 (Z) and 100000
    // (g), then padded to "Zg==".
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        const std::string plain = c.plain;
        StrBuf out;
        Base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), out);
        EXPECT_STREQ(out.CStr(), c.encoded);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Base64Decode(c.encoded, bytes), 1) << c.encoded;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
    }
    // Empty input encodes to empty text, but the decoder refuses empty text, so this case does not
    // round-trip.
    StrBuf empty;
    Base64Encode(nullptr, 0, empty);
    EXPECT_STREQ(empty.CStr(), "");
}

TEST(Base64, WholeAlphabetAndHighBytes) {
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(uint8_t(i));
    StrBuf text;
    Base64Encode(all, text);
    // 85 full groups and one leftover byte make 86 * 4 = 344 characters.
    EXPECT_EQ(text.Length(), 344);
    std::vector<uint8_t> back;
    ASSERT_EQ(Base64Decode(text.CStr(), back), 1);
    EXPECT_EQ(back, all);
    // Values 62 and 63 alternate. The result replaces the 256 bytes already in back.
    ASSERT_EQ(Base64Decode("+/+/", back), 1);
    EXPECT_EQ(back, (std::vector<uint8_t>{0xfb, 0xff, 0xbf}));
}

TEST(Base64, StrictDecodingRefuses) {
    for (const char* bad :
         {"", "Zm9", "Zm9vY", "Zm=v", "Z===", "=m9v", "Zg==Zm9v", "Zm9v*A==", "Zg=A", "Zm 9", "Zm9v\n"}) {
        // Starts non-empty to show that a refusal clears the output.
        std::vector<uint8_t> out{1, 2};
        EXPECT_EQ(Base64Decode(bad, out), 0) << '"' << bad << '"';
        EXPECT_TRUE(out.empty());
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(Base64Decode(nullptr, out), 0);
}

}  // namespace
