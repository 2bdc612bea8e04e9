/*
 * Checks MD5 digests against known hex strings. Hex turns the raw digest into lower-case text, so
 * a mismatch is readable. The first test hashes each message twice, by one Md5Of call and by an
 * Md5 object fed through Update and closed by Final, and both must agree.
 */
#include "base/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const Md5Digest& d) {
    std::string out;
    // Room for two digits and the terminator. The zero padding in the format matters: byte 12 must
    // give "0c", not "c".
    char byte[3];
    for (uint8_t b : d) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, RfcTestSuite) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::string m = c.message;
        EXPECT_EQ(Hex(Md5Of(m.data(), m.size())), c.digest) << '"' << m << '"';
        // Fed in uneven pieces, across block and padding boundaries.
        Md5 md5;
        // The 80-character message goes in as eleven pieces of 7 and one of 3, and the tenth piece
        // (bytes 63 to 69) straddles the 64-byte block edge. For the empty message Update is never
        // called.
        for (size_t i = 0; i < m.size(); i += 7) md5.Update(m.data() + i, std::min<size_t>(7, m.size() - i));
        EXPECT_EQ(Hex(md5.Final()), c.digest) << '"' << m << '"';
    }
}

// Lengths around the 56-byte padding limit change the number of final blocks.
TEST(Md5, PaddingBoundaries) {
    // Padding needs one marker byte and an 8-byte length: 55 + 9 = 64 fits one block, while 56
    // spills into a second.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {64, "014842d480b571495a4a0363793f7367"},
    };
    for (const auto& c : cases) {
        const std::string m(c.length, 'a');
        EXPECT_EQ(Hex(Md5Of(m.data(), m.size())), c.digest) << c.length;
    }
}

}  // namespace
