#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <string>

namespace {

std::string IconvName(int codePage) {
    if (codePage == kCodePageUtf8) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

constexpr const char* kUtf16Native = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Windows maps the five bytes that code page 1252 leaves undefined to the C1 controls of the
// same value; iconv refuses them, which would leave a whole legacy text unconverted.
bool Cp1252Undefined(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

// Converts the whole input or fails; Out is a string of 1- or 2-byte units. With c1Fallback
// (UTF-8 output only) the undefined bytes of code page 1252 become U+0081 and so on.
template <typename Out>
std::optional<Out> Convert(const char* to, const char* from, const void* data, size_t bytes, bool c1Fallback = false) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    using Unit = typename Out::value_type;
    std::string buffer;
    buffer.resize(bytes * 4 + 16);
    char* in = const_cast<char*>(static_cast<const char*>(data));
    size_t inLeft = bytes;
    size_t used = 0;
    bool ok = true;
    bool flushing = false;
    for (;;) {
        char* outPtr = buffer.data() + used;
        size_t outLeft = buffer.size() - used;
        size_t r =
            flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        used = size_t(outPtr - buffer.data());
        if (r == size_t(-1) && errno == E2BIG) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (r == size_t(-1) && errno == EILSEQ && c1Fallback && inLeft > 0 &&
            Cp1252Undefined(static_cast<unsigned char>(*in))) {
            if (buffer.size() - used < 2) buffer.resize(buffer.size() * 2);
            buffer[used++] = char(0xC2);
            buffer[used++] = *in;
            ++in;
            --inLeft;
            continue;
        }
        if (r == size_t(-1)) {
            ok = false;  // EILSEQ or EINVAL: a byte or character the other side cannot hold
            break;
        }
        if (flushing) break;
        flushing = true;  // input consumed; let a stateful encoding close its shift state
    }
    int saved = errno;
    iconv_close(cd);
    errno = saved;
    if (!ok) return std::nullopt;
    Out out;
    out.resize(used / sizeof(Unit));
    if (used) std::char_traits<char>::copy(reinterpret_cast<char*>(out.data()), buffer.data(), used);
    return out;
}

}  // namespace

std::optional<std::string> CodePageToUtf8(int codePage, std::string_view text) {
    if (codePage == kCodePageUtf8) return std::string(text);
    return Convert<std::string>("UTF-8", IconvName(codePage).c_str(), text.data(), text.size(), codePage == 1252);
}

std::optional<std::string> Utf8ToCodePage(int codePage, std::string_view text) {
    if (codePage == kCodePageUtf8) return std::string(text);
    return Convert<std::string>(IconvName(codePage).c_str(), "UTF-8", text.data(), text.size());
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    return Convert<std::u16string>(kUtf16Native, "UTF-8", text.data(), text.size());
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
    return Convert<std::string>("UTF-8", kUtf16Native, text.data(), text.size() * sizeof(char16_t));
}
