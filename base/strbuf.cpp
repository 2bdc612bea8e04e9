/*
 * Holds a NUL-terminated text with a 32-bit length, either in an inline array or in a malloc
 * block, and builds editing, search, path and UTF-8 routines on it. Plain assignments and appends
 * meet in WriteAt, which places bytes and ends the text after them through SetLength, the step
 * that moves between the two stores. Operations that rebuild a text write it aside and hand it
 * over with MoveAssign or Adopt. Case mapping and folding work on code-point arrays and return
 * malloc blocks. CharBuf is a separate buffer that grows by doubling.
 */
#include "base/strbuf.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <utf8proc.h>

#include "base/asciicase.h"
#include "base/dynarray.h"
#include "base/utf8.h"
#include "platform/clocale.h"

namespace {

// The longest text whose block size still fits the 32-bit length.
constexpr int64_t kMaxLength = INT32_MAX - 16;

[[noreturn]] void ThrowTooLong() { throw std::length_error("StrBuf: text too long"); }

// A length computed in 64 bits; a text beyond the 32-bit length cannot be held.
int CheckedLength(int64_t n) {
    if (n > kMaxLength) ThrowTooLong();
    return int(n);
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsSlash(char c) { return c == '/' || c == '\\'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- construction and storage ----

StrBuf::StrBuf(const char* text, int n) {
    if (text && n > 0) AssignN(text, n);
}

StrBuf::~StrBuf() { std::free(heap); }

StrBuf::StrBuf(const StrBuf& other) { Assign(other); }

StrBuf::StrBuf(StrBuf&& other) noexcept { MoveAssign(other); }

StrBuf& StrBuf::operator=(const StrBuf& other) {
    Assign(other);
    return *this;
}

StrBuf& StrBuf::operator=(StrBuf&& other) noexcept {
    MoveAssign(other);
    return *this;
}

StrBuf StrBuf::FormatConstruct(const char* format, ...) {
    StrBuf s;
    va_list args;
    va_start(args, format);
    s.FormatAt(0, format, args);
    va_end(args);
    return s;
}

// Takes over the heap block, or copies the inline array with its terminator, and leaves other
// empty and usable. The self test comes first because the old block is freed before anything is
// read.
void StrBuf::MoveAssign(StrBuf& other) {
    if (&other == this) return;
    std::free(heap);
    heap = nullptr;
    length = other.length;
    if (other.heap) {
        heap = other.heap;
        inlineText[0] = 0;
    } else {
        std::memcpy(inlineText, other.inlineText, sizeof inlineText);
    }
    other.heap = nullptr;
    other.length = 0;
    other.inlineText[0] = 0;
}

void StrBuf::Assign(const StrBuf& other) {
    if (&other == this) return;
    AssignN(other.CStr(), other.length);
}

void StrBuf::AssignC(const char* s) {
    if (s)
        AssignN(s, int(std::strlen(s)));
    else
        Clear();
}

void StrBuf::AssignN(const char* text, int n) { WriteAt(0, text, n); }

void StrBuf::AssignInt(int v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    AssignN(buf, int(r.ptr - buf));
}

// Takes ownership of a malloc block holding NUL-terminated text, even when it throws; null empties
// the string. Callers must not touch block afterwards, since a short text is copied inline and the
// block freed.
void StrBuf::Adopt(char* block) {
    if (block && block == heap) {
        // Our own block: only the length can have changed.
        SetLength(int(std::strlen(heap)));
        return;
    }
    Clear();
    if (!block) return;
    size_t n = std::strlen(block);
    if (n > size_t(kMaxLength)) {
        std::free(block);
        ThrowTooLong();
    }
    if (n <= size_t(kInlineMax)) {
        std::memcpy(inlineText, block, n + 1);
        length = int(n);
        std::free(block);
    } else {
        heap = block;
        length = int(n);
        inlineText[0] = 0;
    }
}

// Hands the text to the caller as a malloc block to be released with free, and leaves this string
// empty. An inline text is copied with its terminator, length + 1 bytes.
char* StrBuf::Detach() {
    char* r;
    if (heap) {
        r = heap;
        heap = nullptr;
    } else {
        r = static_cast<char*>(std::malloc(size_t(length) + 1));
        std::memcpy(r, inlineText, size_t(length) + 1);
    }
    length = 0;
    inlineText[0] = 0;
    return r;
}

// Bytes come back sign-extended, so 0xC3 reads as -61, not 195; outside the text the answer is 0,
// the same as for a stored zero byte.
int StrBuf::At(int i) const {
    if (i < 0 || i >= length) return 0;
    return static_cast<signed char>(CStr()[i]);
}

void StrBuf::SetAt(int i, char c) {
    if (i < 0 || i >= length) return;
    char* t = heap ? heap : inlineText;
    t[i] = c;
    // A zero byte ends the text there. SetLength may then free the block t points into, so t is
    // not used after this.
    if (c == 0) SetLength(int(std::strlen(t)));
}

void StrBuf::Clear() {
    std::free(heap);
    heap = nullptr;
    length = 0;
    inlineText[0] = 0;
}

// Sets the length and terminator and picks the store: above kInlineMax the text lives on the heap,
// otherwise inline. Bytes gained by growing are left unset for the caller to fill, and earlier
// pointers into the text may be stale afterwards.
void StrBuf::SetLength(int n) {
    if (n < 0) n = 0;
    CheckedLength(n);
    if (n > kInlineMax) {
        if (!heap) {
            heap = static_cast<char*>(std::malloc(size_t(HeapSize(n))));
            std::memcpy(heap, inlineText, size_t(length));
        } else if (length < n) {
            heap = static_cast<char*>(std::realloc(heap, size_t(HeapSize(n))));
        }
        inlineText[0] = 0;
    } else if (heap) {
        // n can exceed length here, because removing characters in place may leave a short text on
        // the heap; only the bytes that exist are copied.
        std::memcpy(inlineText, heap, size_t(std::min(n, length)));
        std::free(heap);
        heap = nullptr;
    }
    length = n;
    (heap ? heap : inlineText)[n] = 0;
}

// ---- appending and writing ----

void StrBuf::WriteAt(int p, const char* src, int n) {
    // Writes n bytes at p and makes p + n the new end, so whatever followed is dropped. A null src
    // or negative n just ends the text at p.
    if (p < 0) p = 0;
    if (n < 0 || !src) n = 0;
    const char* t = CStr();
    auto s = reinterpret_cast<uintptr_t>(src);
    auto b = reinterpret_cast<uintptr_t>(t);
    if (s >= b && s <= b + uintptr_t(length)) {
        // Our own text: keep offsets, since growing may move it, and never read past its end.
        int offset = int(s - b);
        // In "hello", p = 2 and offset = 3 with n = 10 clamp to n = 2 and end = 4, giving "helo".
        n = std::min(n, length - offset);
        int end = CheckedLength(int64_t(p) + n);
        if (end > length) {
            SetLength(end);
            char* d = heap ? heap : inlineText;
            std::memmove(d + p, d + offset, size_t(n));
        } else {
            // Here the bytes move before SetLength, since shrinking may bring the text back inline
            // and free the block they sit in. When growing, the order is reversed to gain the room
            // first.
            char* d = heap ? heap : inlineText;
            std::memmove(d + p, d + offset, size_t(n));
            SetLength(end);
        }
    } else {
        SetLength(CheckedLength(int64_t(p) + n));
        if (n > 0) std::memcpy((heap ? heap : inlineText) + p, src, size_t(n));
    }
}

void StrBuf::AppendN(const char* text, int n) {
    if (n <= 0) return;
    WriteAt(length, text, n);
}

// Appending a string to itself works: WriteAt recognises its own text, and "ab" becomes "abab".
void StrBuf::Append(const StrBuf& other) { AppendN(other.CStr(), other.length); }

void StrBuf::AppendC(const char* s) {
    if (s) AppendN(s, int(std::strlen(s)));
}

void StrBuf::AppendC4(const char* a, const char* b, const char* c, const char* d) {
    AppendC(a);
    AppendC(b);
    AppendC(c);
    AppendC(d);
}

void StrBuf::AppendChar(char c) {
    if (c != 0) AppendN(&c, 1);
}

void StrBuf::AppendInt(int v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    AppendN(buf, int(r.ptr - buf));
}

void StrBuf::AppendDouble(double v) {
    char buf[256];
    int n;
    {
        CLocaleScope scope;
        n = std::snprintf(buf, sizeof buf, "%.10lg", v);
    }
    if (n > 0) AppendN(buf, std::min(n, int(sizeof buf) - 1));
}

void StrBuf::AppendCodePoint(int codePoint) {
    if (codePoint == 0) return;
    char b[5];
    AppendN(b, EncodeUtf8(codePoint, b));
}

StrBuf StrBuf::FromStdString(const std::string& text) { return StrBuf(text.data(), int(text.size())); }

StrBuf StrBuf::Concat(const StrBuf& left, const StrBuf& right) {
    StrBuf out(left);
    out.Append(right);
    return out;
}

void StrBuf::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatAt(0, format, args);
    va_end(args);
}

void StrBuf::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatAt(length, format, args);
    va_end(args);
}

// Replaces everything from p on with the formatted text: Format passes 0, AppendFormat the current
// length. An empty result or a negative one from vsnprintf leaves just the text before p.
void StrBuf::FormatAt(int p, const char* format, va_list args) {
    if (p < 0) p = 0;
    // Format into a separate buffer first: an argument may be this string's own text, which
    // resizing would move or free and formatting in place would overwrite while reading.
    char local[256];
    char* out = local;
    int count;
    {
        CLocaleScope scope;
        // The first pass measures and uses a copy, because a va_list cannot be read twice. Up to
        // 255 characters fit local with their terminator; 256 or more need the second pass into a
        // block.
        va_list copy;
        va_copy(copy, args);
        count = std::vsnprintf(local, sizeof local, format, copy);
        va_end(copy);
        if (count > 0) CheckedLength(int64_t(p) + count);  // before anything is allocated
        if (count >= int(sizeof local)) {
            out = static_cast<char*>(std::malloc(size_t(count) + 1));
            std::vsnprintf(out, size_t(count) + 1, format, args);
        }
    }
    if (count > 0) {
        SetLength(p + count);
        std::memcpy((heap ? heap : inlineText) + p, out, size_t(count));
    } else {
        SetLength(p);
    }
    if (out != local) std::free(out);
}

// ---- comparing and searching ----

int StrBuf::Compare(const StrBuf& other) const { return std::strcmp(CStr(), other.CStr()); }

int StrBuf::CompareC(const char* s) const { return std::strcmp(CStr(), s ? s : ""); }

int StrBuf::CompareNoCase(const StrBuf& other) const { return ::CompareNoCase(CStr(), other.CStr()); }

int StrBuf::CompareNoCaseC(const char* s) const { return ::CompareNoCase(CStr(), s ? s : ""); }

bool StrBuf::StartsWith(const char* s) const {
    if (!s) return true;
    size_t n = std::strlen(s);
    return n <= size_t(length) && std::memcmp(CStr(), s, n) == 0;
}

bool StrBuf::EndsWith(const char* s) const {
    if (!s) return true;
    size_t n = std::strlen(s);
    return n <= size_t(length) && std::memcmp(CStr() + length - n, s, n) == 0;
}

int StrBuf::Find(char c) const {
    const char* t = CStr();
    const void* hit = std::memchr(t, c, size_t(length));
    return hit ? int(static_cast<const char*>(hit) - t) : -1;
}

int StrBuf::FindLast(char c) const {
    const char* t = CStr();
    for (int i = length - 1; i >= 0; --i)
        if (t[i] == c) return i;
    return -1;
}

int StrBuf::FindStr(const char* s) const {
    if (!s) return -1;
    int n = int(std::strlen(s));
    const char* t = CStr();
    // A longer s makes length - n negative and the loop never runs; an empty s matches at 0.
    for (int p = 0; p <= length - n; ++p)
        if (std::memcmp(t + p, s, size_t(n)) == 0) return p;
    return -1;
}

int StrBuf::FindNoCase(const char* s) const {
    if (!s) return -1;
    int n = int(std::strlen(s));
    const char* t = CStr();
    for (int p = 0; p <= length - n; ++p)
        if (EqualNoCaseN(t + p, s, size_t(n))) return p;
    return -1;
}

// ---- editing ----

int StrBuf::AssignSubN(const char* text, int textLength, int start, int count) {
    // A negative start counts from the end, and a count that is negative or too large means up to
    // the end: for "abcdef", start -2 and count -1 give s = 4, n = 2 and "ef". A start of 10 gives
    // an empty result. The sums are in 64 bits, so start + count cannot overflow.
    int64_t L = std::max(textLength, 0);
    int64_t s = start;
    int64_t n = count;
    if (s < 0) s = std::max<int64_t>(0, L + s);
    if (n < 0 || s + n > L) n = std::max<int64_t>(0, L - s);
    AssignN(n > 0 ? text + s : text, int(n));
    return int(n);
}

int StrBuf::AssignSub(const StrBuf& other, int start, int count) {
    return AssignSubN(other.CStr(), other.length, start, count);
}

int StrBuf::AssignSubC(const char* s, int start, int count) {
    return AssignSubN(s, s ? int(std::strlen(s)) : 0, start, count);
}

namespace {

// Keeps the bytes that keep(b) accepts, in place: a heap text keeps its block. Returns how
// many were removed.
template <typename Keep>
int CompactInPlace(char* t, int32_t& length, Keep keep) {
    // w never passes r, so no unread byte is overwritten.
    int w = 0;
    for (int r = 0; r < length; ++r)
        if (keep(t[r])) t[w++] = t[r];
    int removed = length - w;
    length = w;
    t[w] = 0;
    return removed;
}

}  // namespace

int StrBuf::RemoveChar(char c) {
    return CompactInPlace(heap ? heap : inlineText, length, [c](char b) { return b != c; });
}

int StrBuf::RemoveChars(const char* set) {
    if (!set || !*set) return 0;
    // strchr would also find the set's own NUL.
    return CompactInPlace(heap ? heap : inlineText, length, [set](char b) { return b == 0 || !std::strchr(set, b); });
}

int StrBuf::ReplaceChar(char from, char to) {
    int replaced = 0;
    int n = length;
    // CStr is read anew on each pass, since a cut may move the text inline. Replacing ',' by 0 in
    // "a,b,c" leaves "a" and returns 1.
    for (int i = 0; i < n; ++i) {
        // A 0 byte cuts the text: the positions past the cut are no longer part of it.
        if (i < length && CStr()[i] == from) {
            SetAt(i, to);
            ++replaced;
        }
    }
    return replaced;
}

// Scans left to right and never looks into inserted text: "aa" to "b" turns "aaa" into "ba" and
// returns 1. The original stays in place until Adopt, so from and to may point into it.
int StrBuf::ReplaceAll(const char* from, const char* to) {
    if (length == 0 || !from || !*from) return 0;
    if (!to) to = "";
    size_t fromLen = std::strlen(from);
    size_t toLen = std::strlen(to);
    size_t cap = size_t(length) + 1;
    size_t used = 0;
    char* out = static_cast<char*>(std::malloc(cap));
    const char* t = CStr();
    size_t n = size_t(length);
    int replaced = 0;
    for (size_t i = 0; i < n;) {
        const char* piece;
        size_t pieceLen;
        if (n - i >= fromLen && std::memcmp(t + i, from, fromLen) == 0) {
            piece = to;
            pieceLen = toLen;
            i += fromLen;
            ++replaced;
        } else {
            piece = t + i;
            pieceLen = 1;
            ++i;
        }
        // The 1 keeps room for the terminator. For "abc" with "b" to "12345" the block starts at
        // 4; the second piece needs 1 + 5 + 1 = 7, so it grows to 8.
        if (used + pieceLen + 1 > cap) {
            cap = std::max(cap * 2, used + pieceLen + 1);
            out = static_cast<char*>(std::realloc(out, cap));
        }
        std::memcpy(out + used, piece, pieceLen);
        used += pieceLen;
    }
    out[used] = 0;
    Adopt(out);
    return replaced;
}

// A lone CR or LF and either pair, CR LF or LF CR, each become one CR LF, so text already in that
// form is unchanged, while two LFs give two line ends.
void StrBuf::ToCrLf() {
    StrBuf result;
    const char* t = CStr();
    for (int i = 0; i < length; ++i) {
        char c = t[i];
        if (c == '\n' || c == '\r') {
            result.AppendN("\r\n", 2);
            char pair = c == '\n' ? '\r' : '\n';
            if (i + 1 < length && t[i + 1] == pair) ++i;
        } else {
            // AppendN, because AppendChar would drop a zero byte.
            result.AppendN(&c, 1);
        }
    }
    MoveAssign(result);
}

void StrBuf::Trim() {
    const char* t = CStr();
    int first = 0;
    while (first < length && IsSeparator(t[first])) ++first;
    int last = length - 1;
    while (last >= first && IsSeparator(t[last])) --last;
    // A blank or empty text ends with last below first, so nothing is kept.
    if (last < first) {
        Clear();
        return;
    }
    StrBuf kept(t + first, last - first + 1);
    MoveAssign(kept);
}

void StrBuf::ToLower() {
    char* t = heap ? heap : inlineText;
    for (int i = 0; i < length; ++i) t[i] = AsciiLower(t[i]);
}

void StrBuf::ToUpper() {
    char* t = heap ? heap : inlineText;
    for (int i = 0; i < length; ++i) t[i] = AsciiUpper(t[i]);
}

// Returns the position just past the token, to be passed in again as p, or -1 with this string
// empty when none is left. On "ab cd" the calls from 0 give "ab" and 2, then "cd" and 5, then -1.
int StrBuf::NextToken(const StrBuf& source, int p) {
    if (&source == this) {
        StrBuf copy(source);
        return NextToken(copy, p);
    }
    Clear();
    if (p < 0 || p >= source.length) return -1;
    const char* t = source.CStr();
    while (p < source.length && IsSeparator(t[p])) ++p;
    if (p >= source.length) return -1;
    int end = p;
    while (end < source.length && !IsSeparator(t[end])) ++end;
    AssignSub(source, p, end - p);
    return end;
}

// ---- paths ----

void StrBuf::MakePathC(const char* drive, const char* folder, const char* name, const char* extension) {
    // Built aside: a part may be this string's own text.
    StrBuf path;
    // Missing separators are added and present ones kept: "C", "dir", "a", "txt" give
    // "C:dir/a.txt". Null and empty parts add nothing.
    if (drive && *drive) {
        path.AppendC(drive);
        if (!path.EndsWith(":")) path.AppendChar(':');
    }
    if (folder) {
        if (*folder) path.AppendC(folder);
        if (name && *name) {
            if (*folder && !(path.length > 0 && IsSlash(path.CStr()[path.length - 1]))) path.AppendChar('/');
            path.AppendC(name);
        }
    } else if (name && *name) {
        path.AppendC(name);
    }
    if (extension && *extension) {
        if (*extension != '.') path.AppendChar('.');
        path.AppendC(extension);
    }
    MoveAssign(path);
}

void StrBuf::MakePath(const StrBuf* drive, const StrBuf* folder, const StrBuf* name, const StrBuf* extension) {
    MakePathC(drive ? drive->CStr() : nullptr, folder ? folder->CStr() : nullptr, name ? name->CStr() : nullptr,
              extension ? extension->CStr() : nullptr);
}

// Cuts the text into pieces that join to the original again, the colon staying with the drive, the
// last slash with the folder and the dot with the extension. "C:/d/a.tar.gz" gives "C:", "/d/",
// "a.tar" and ".gz"; null outputs are skipped.
void StrBuf::SplitPath(StrBuf* drive, StrBuf* folder, StrBuf* name, StrBuf* extension) const {
    if (drive == this || folder == this || name == this || extension == this) {
        StrBuf copy(*this);
        copy.SplitPath(drive, folder, name, extension);
        return;
    }
    const char* t = CStr();
    int n = length;
    int b = 0;
    if (drive) drive->Clear();
    if (n >= 2 && t[1] == ':') {
        if (drive) drive->AssignN(t, 2);
        b = 2;
    }
    int nameStart = b;
    int extStart = -1;
    bool dotSeen = false;
    for (int i = n - 1; i >= b; --i) {
        if (IsSlash(t[i])) {
            nameStart = i + 1;
            break;
        }
        // Only the last dot is considered, and digits alone or nothing behind it means no
        // extension: "a.b.001" and "a." are all name. The loop runs on after the dot to find the
        // last slash.
        if (t[i] == '.' && !dotSeen) {
            dotSeen = true;
            bool digitsOnly = true;
            for (int j = i + 1; j < n; ++j)
                if (!IsDigit(t[j])) digitsOnly = false;
            if (!digitsOnly) extStart = i;
        }
    }
    int nameEnd = extStart >= 0 ? extStart : n;
    if (folder) folder->AssignN(t + b, nameStart - b);
    if (name) name->AssignN(t + nameStart, nameEnd - nameStart);
    if (extension) extension->AssignN(t + nameEnd, n - nameEnd);
}

// Finds the extension by the same rule as SplitPath, and answers false with out emptied when there
// is none. path may be out's own text, as AssignN copes with that.
bool PathExtension(StrBuf& out, const char* path, bool withDot) {
    if (path) {
        int n = int(std::strlen(path));
        for (int i = n - 1; i >= 0; --i) {
            if (IsSlash(path[i])) break;
            if (path[i] == '.') {
                bool nonDigit = false;
                for (int j = i + 1; j < n; ++j)
                    if (!IsDigit(path[j])) nonDigit = true;
                if (!nonDigit) break;
                int from = withDot ? i : i + 1;
                out.AssignN(path + from, n - from);
                return true;
            }
        }
    }
    out.Clear();
    return false;
}

// ---- UTF-8 text ----

int StrBuf::Utf8Length() const { return ::Utf8Length(CStr()); }

// A negative i counts from the end and stops at the first character: on "abc", -1 becomes 2 and -5
// becomes 0. An i past the end empties out.
void Utf8CharAt(StrBuf& out, const char* text, int i) {
    if (!text) text = "";
    if (i < 0) i = std::max(0, Utf8Length(text) + i);
    // Re-encoding a decoded character gives back its own bytes, so they are copied as they
    // stand; a per-character walk must not decode the whole text each time.
    int len = 0;
    for (const char* p = text; *p; p += len, --i) {
        Utf8DecodeChar(p, &len);
        if (i == 0) {
            out.AssignN(p, len);
            return;
        }
    }
    out.Clear();
}

namespace {

// Character index of the first (or last) character boundary where the bytes of s occur.
int Utf8FindAt(const char* text, const char* s, bool last) {
    // Answers count characters, not bytes: "a" in "éa" is at 1 although its byte offset is 2.
    // Unlike FindStr, an empty s is not found. Matches may overlap when the last is asked for, so
    // "aa" in "aaa" gives 1.
    if (!text || !s || !*s) return -1;
    size_t n = std::strlen(s);
    int found = -1;
    for (int index = 0; *text; ++index) {
        if (std::strncmp(text, s, n) == 0) {
            found = index;
            if (!last) break;
        }
        int len;
        Utf8DecodeChar(text, &len);
        text += len;
    }
    return found;
}

}  // namespace

int Utf8Find(const char* text, const char* s) { return Utf8FindAt(text, s, false); }

int Utf8FindLast(const char* text, const char* s) { return Utf8FindAt(text, s, true); }

namespace {

// Latin Extended-A runs where capital and small letters alternate; `upperEven` says whether
// the even code points are the capitals.
struct CaseRun {
    int first, last;
    bool upperEven;
};
constexpr CaseRun kCaseRuns[] = {
    {0x100, 0x12F, true}, {0x132, 0x137, true}, {0x139, 0x148, false}, {0x14A, 0x177, true}, {0x179, 0x17E, false},
};

// Code points without a one-to-one capital here come back unchanged, 0xDF among them. 0xF7 is the
// division sign inside the letter range, and 0xFF has its capital at 0x178, outside the fixed
// offset.
int ToUpperCp(int c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    for (const CaseRun& r : kCaseRuns)
        if (c >= r.first && c <= r.last) {
            // In the run from 0x139 the odd ones are capitals: 0x13A gives isUpper false and maps
            // to 0x139, while 0x139 stays.
            bool isUpper = ((c & 1) == 0) == r.upperEven;
            return isUpper ? c : c - 1;
        }
    return c;
}

// Not a full inverse of ToUpperCp: 0x131 goes up to I, which comes down as i.
int ToLowerCp(int c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    if (c == 0x130) return 'i';
    for (const CaseRun& r : kCaseRuns)
        if (c >= r.first && c <= r.last) {
            bool isUpper = ((c & 1) == 0) == r.upperEven;
            return isUpper ? c + 1 : c;
        }
    return c;
}

char* MapCase(const char* text, int (*map)(int)) {
    IntVec cps;
    Utf8ToCodePoints(text, cps);
    for (int& c : cps) c = map(c);
    StrBuf out;
    CodePointsToUtf8(cps, out);
    return out.Detach();
}

// Letters written as one that the Unicode data gives no decomposition; the fold spells them out.
struct JoinedLetters {
    int code;
    int letters[2];
};
constexpr JoinedLetters kJoinedLetters[] = {
    {0xC6, {'A', 'E'}}, {0xE6, {'a', 'e'}}, {0x152, {'O', 'E'}}, {0x153, {'o', 'e'}}};

bool IsLetterCategory(int category) {
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT ||
           category == UTF8PROC_CATEGORY_LO;
}

bool IsMarkCategory(int category) {
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

constexpr int kMaxDecomposition = 32;  // the longest in the Unicode data is 18

// A ligature: a letter whose compatibility decomposition spells two or more letters (with
// their marks). Signs such as "No" or fractions, and letters that only carry a modifier, stay.
bool IsLigature(int c) {
    const utf8proc_property_t* property = utf8proc_get_property(c);
    // 0xFB01 passes and decomposes to f and i; the number sign 0x2116 is a symbol and stops here.
    if (property->decomp_type != UTF8PROC_DECOMP_TYPE_COMPAT || !IsLetterCategory(property->category)) return false;
    utf8proc_int32_t parts[kMaxDecomposition];
    int bound = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(c, parts, kMaxDecomposition,
                                                       utf8proc_option_t(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &bound);
    // A single part, as for 0x17F, is just another form of one letter; a count above the array
    // size means parts was not filled completely.
    if (n < 2 || n > kMaxDecomposition) return false;
    int letters = 0;
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        const int category = utf8proc_get_property(parts[i])->category;
        if (IsLetterCategory(category))
            ++letters;
        else if (!IsMarkCategory(category))
            return false;
    }
    return letters >= 2;
}

// Appends the fold of code point c; answers the library's error code (negative) or 0.
int FoldCodePoint(int c, IntVec& out) {
    // Stand-ins for malformed bytes and other surrogates are no characters to decompose.
    if (c >= 0xD800 && c <= 0xDFFF) {
        out.Push(c);
        return 0;
    }
    for (const JoinedLetters& j : kJoinedLetters)
        if (c == j.code) {
            out.Push(j.letters[0]);
            out.Push(j.letters[1]);
            return 0;
        }
    // Compatibility mapping is limited to ligatures, so 0xFB01 becomes f and i while superscript
    // two, 0xB2, stays. Other characters get the canonical form, 0xE9 giving e and 0x301.
    const int options = UTF8PROC_DECOMPOSE | (IsLigature(c) ? UTF8PROC_COMPAT : 0);
    utf8proc_int32_t parts[kMaxDecomposition];
    int bound = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(c, parts, kMaxDecomposition, utf8proc_option_t(options), &bound);
    if (n < 0) return int(n);
    if (n > kMaxDecomposition) return UTF8PROC_ERROR_OVERFLOW;
    for (utf8proc_ssize_t i = 0; i < n; ++i) out.Push(parts[i]);
    return 0;
}

int CombiningClass(int c) { return utf8proc_get_property(c)->combining_class; }

// Puts every run of combining marks in the canonical order (stable by combining class), so
// that texts that differ only in the order of their marks fold alike.
void OrderMarks(IntVec& cps) {
    // Insertion sort that cannot carry a mark over a base letter, as class 0 is never greater than
    // cc. After a, 0x301 (class 230) and 0x323 (class 220) change places; equal classes keep their
    // order.
    for (int i = 1; i < cps.count; ++i) {
        const int cc = CombiningClass(cps[i]);
        if (cc == 0) continue;
        for (int j = i; j > 0 && CombiningClass(cps[j - 1]) > cc; --j) std::swap(cps[j - 1], cps[j]);
    }
}

}  // namespace

char* Utf8UpperDup(const char* text) { return MapCase(text, ToUpperCp); }

char* Utf8LowerDup(const char* text) { return MapCase(text, ToLowerCp); }

// Decomposes each code point alone, then sorts the marks over the joined result, since marks from
// neighbouring code points may meet. Letter case is kept and nothing is composed again. When a
// decomposition fails, the block returned holds a message such as "error -2" instead of the fold.
char* FoldUtf8(const char* text) {
    // Over the code-point array, so malformed bytes pass through instead of failing the text.
    IntVec cps;
    Utf8ToCodePoints(text, cps);
    IntVec folded;
    for (int c : cps)
        if (const int error = FoldCodePoint(c, folded)) {
            StrBuf message;
            message.Format("error %d", error);
            return message.Detach();
        }
    OrderMarks(folded);
    StrBuf out;
    CodePointsToUtf8(folded, out);
    return out.Detach();
}

// ---- CharBuf ----

CharBuf::CharBuf(int initialCapacity) : capacity(std::max(initialCapacity, 1)) {
    // Capacity counts the terminator and is at least 1, so doubling makes progress and the empty
    // text has room.
    data = static_cast<char*>(std::malloc(size_t(capacity)));
    data[0] = 0;
}

CharBuf::~CharBuf() { std::free(data); }

void CharBuf::AppendChar(char c) {
    // Two more bytes: the character and the terminator. One doubling is enough, since length + 1
    // never exceeds capacity.
    if (length + 2 > capacity) {
        capacity *= 2;
        data = static_cast<char*>(std::realloc(data, size_t(capacity)));
    }
    data[length++] = c;
    data[length] = 0;
}

// Returns a malloc block of n + 1 bytes that the caller frees. Failure to allocate throws, so the
// result is never null.
char* DupText(const char* text, size_t n) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

char* DupText(const char* text) { return text ? DupText(text, std::strlen(text)) : DupText("", 0); }

void CharBuf::AppendC(const char* text) {
    if (text) AppendN(text, std::strlen(text));
}

// text must not point into this buffer, because realloc may move the data before the copy.
void CharBuf::AppendN(const char* text, size_t n) {
    size_t need = size_t(length) + n + 1;
    if (need > size_t(capacity)) {
        // With capacity 16, length 10 and n = 30, need is 41 and cap goes to 64. The limit is
        // tested before realloc, so that throw leaves the buffer as it was.
        size_t cap = size_t(capacity);
        while (cap < need) cap *= 2;
        if (cap > size_t(INT32_MAX)) throw std::length_error("CharBuf: text too long");
        data = static_cast<char*>(std::realloc(data, cap));
        capacity = int32_t(cap);
    }
    std::memcpy(data + length, text, n);
    length += int32_t(n);
    data[length] = 0;
}
