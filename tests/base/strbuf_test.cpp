/*
 * Checks StrBuf, a string that keeps up to 23 bytes inside the object and longer text in a
 * malloc'd block, along with the UTF-8 and path functions built around it and the growing CharBuf.
 * Many tests read heap, length and inlineText directly, because the storage in use, and the moment
 * it changes, is fixed here as firmly as the text. A recurring case hands a string its own text,
 * or itself, as the input of the call that rewrites it. Blocks that the library gives away are
 * copied and freed through Take.
 */
#include "base/strbuf.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Reads by the stored length rather than up to the NUL, so a length out of step with the text
// makes a comparison fail.
std::string Str(const StrBuf& s) { return std::string(s.CStr(), size_t(s.Length())); }

// Takes a malloc'd result.
std::string Take(char* p) {
    std::string s(p);
    std::free(p);
    return s;
}

StrBuf Make(const std::string& s) { return StrBuf(s.data(), int(s.size())); }

// The attribute lets the compiler check the arguments against the format, which is parameter 3,
// with its values from parameter 4 on. It needs a declaration of its own because GCC doesn't
// accept it in this place on a definition.
void FormatAtV(StrBuf& s, int p, const char* format, ...) __attribute__((format(printf, 3, 4)));
void FormatAtV(StrBuf& s, int p, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // FormatAt throws on a length that is too large, and va_end must still run in the function
    // that called va_start, so the exception is caught, cleaned up after and passed on.
    try {
        s.FormatAt(p, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

}  // namespace

TEST(StrBuf, LayoutAndEmptyState) {
    // A change in the size of the object stops the build here instead of failing at run time.
    static_assert(sizeof(StrBuf) == 40);
    StrBuf s;
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.heap, nullptr);
    EXPECT_EQ(s.inlineText[0], 0);
    StrBuf fromNull(nullptr, 5);
    EXPECT_EQ(Str(fromNull), "");
    // A block holds the text and its NUL, rounded up to a multiple of 16: 31 + 1 is 32 exactly,
    // while 32 + 1 = 33 becomes 48.
    for (auto [n, size] : {std::pair{24, 32}, {31, 32}, {32, 48}, {0, 16}, {15, 16}, {16, 32}})
        EXPECT_EQ(StrBuf::HeapSize(n), size) << n;
}

TEST(StrBuf, MovesBetweenInlineAndHeapAt23Bytes) {
    const std::string t23(23, 'x');
    StrBuf s;
    s.AssignC(t23.c_str());
    EXPECT_EQ(s.heap, nullptr);
    EXPECT_EQ(Str(s), t23);

    // The 24th byte no longer fits inline together with its NUL. The text moves to a block and the
    // inline copy is blanked.
    s.AppendChar('y');
    ASSERT_NE(s.heap, nullptr);
    EXPECT_EQ(s.inlineText[0], 0);
    EXPECT_EQ(s.Length(), 24);
    EXPECT_EQ(Str(s), t23 + "y");

    // The limit is the same on the way down: cutting to 23 brings the text back into the object
    // and clears the heap pointer.
    s.SetLength(23);
    EXPECT_EQ(s.heap, nullptr);
    EXPECT_EQ(Str(s), t23);

    // Shrinking a heap string above 23 keeps the block; growing keeps the text.
    s.AppendC(std::string(20, 'z').c_str());
    char* block = s.heap;
    s.SetLength(30);
    EXPECT_EQ(s.heap, block);
    EXPECT_EQ(Str(s), t23 + "zzzzzzz");
    s.AppendC(std::string(100, 'w').c_str());
    EXPECT_EQ(Str(s), t23 + "zzzzzzz" + std::string(100, 'w'));
}

TEST(StrBuf, SetAtZeroTruncatesAndMovesInline) {
    StrBuf s = Make(std::string(30, 'a'));
    ASSERT_NE(s.heap, nullptr);
    s.SetAt(10, 0);
    EXPECT_EQ(s.heap, nullptr);
    EXPECT_EQ(Str(s), std::string(10, 'a'));

    // Valid positions run from 0 to Length() - 1. Writes at -1 and at 10, the length itself,
    // change nothing, and reads there give 0.
    s.SetAt(-1, 'x');
    s.SetAt(10, 'x');
    s.SetAt(0, 'b');
    EXPECT_EQ(Str(s), "b" + std::string(9, 'a'));
    EXPECT_EQ(s.At(0), 'b');
    EXPECT_EQ(s.At(10), 0);
    EXPECT_EQ(s.At(-1), 0);
    s.AssignC("\xE9");
    EXPECT_EQ(s.At(0), -23);  // a signed char value
}

TEST(StrBuf, OwnTextAsSource) {
    // A suffix of itself, inline and on the heap.
    StrBuf s;
    s.AssignC("hello world");
    s.AssignN(s.CStr() + 6, 5);
    EXPECT_EQ(Str(s), "world");
    s = Make(std::string(20, 'a') + std::string(20, 'b'));
    // Twenty bytes fit inline, so the text leaves the very block it is read from. That block may
    // be freed only after the copy.
    s.AssignN(s.CStr() + 20, 20);
    EXPECT_EQ(s.heap, nullptr);
    EXPECT_EQ(Str(s), std::string(20, 'b'));

    // Doubling by writing its own text at its end: inline, across 23 bytes, on the heap.
    for (int n : {5, 11, 12, 20, 30, 100}) {
        // Varied letters rather than one repeated, so bytes copied from a wrong offset show up.
        std::string t;
        for (int i = 0; i < n; ++i) t += char('a' + i % 26);
        StrBuf d = Make(t);
        // The source pointer is taken before the string grows and must stay readable until the
        // copy is done. 11 doubles to 22 and stays inline, 12 doubles to 24 and crosses to the
        // heap, and 30 doubles to 60, which outgrows its 32-byte block.
        d.WriteAt(d.Length(), d.CStr(), d.Length());
        EXPECT_EQ(Str(d), t + t) << n;
        StrBuf e = Make(t);
        e.Append(e);
        EXPECT_EQ(Str(e), t + t) << n;
    }

    // A count running past its own end is cut at the end.
    s.AssignC("abcdef");
    s.AssignN(s.CStr() + 4, 50);
    EXPECT_EQ(Str(s), "ef");

    s.AssignC("0123456789");
    s.AssignSub(s, 3, 4);
    EXPECT_EQ(Str(s), "3456");
}

TEST(StrBuf, WriteAtCutsTheRest) {
    StrBuf s;
    s.AssignC("abcdefgh");
    // The new length is position plus count, 2 + 2 = 4, whatever stood behind it. Below, 3 + 1 = 4
    // also brings a 40-byte heap text back inline.
    s.WriteAt(2, "XY", 2);
    EXPECT_EQ(Str(s), "abXY");
    s.AssignC(std::string(40, 'q').c_str());
    s.WriteAt(3, "Z", 1);
    EXPECT_EQ(s.heap, nullptr);
    EXPECT_EQ(Str(s), "qqqZ");
}

TEST(StrBuf, LengthsBeyond32BitsAreRefused) {
    // Each would overflow the 32-bit length or the block size before allocating anything.
    StrBuf s;
    s.AssignC("keep");
    EXPECT_THROW(s.WriteAt(INT_MAX, "ab", 2), std::length_error);
    EXPECT_THROW(s.WriteAt(INT_MAX - 1, s.CStr(), 4), std::length_error);
    // INT_MAX still fits the length, but the NUL and the rounding to 16 push the block size past
    // 32 bits.
    EXPECT_THROW(s.SetLength(INT_MAX), std::length_error);
    // INT_MAX - 2 plus the three formatted bytes is one more than an int can hold.
    EXPECT_THROW(FormatAtV(s, INT_MAX - 2, "%s", "abc"), std::length_error);
    // A refused call leaves the string as it was, so the check has to come before the first change
    // to it.
    EXPECT_EQ(Str(s), "keep");
}

TEST(StrBuf, OwnershipCopyMoveAdoptDetach) {
    const std::string longText(40, 'L');
    StrBuf a = Make(longText);
    char* block = a.heap;
    // The block itself changes hands without a copy. The source is left empty and inline, so the
    // block has one owner and is freed once.
    StrBuf b(std::move(a));
    EXPECT_EQ(b.heap, block);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.heap, nullptr);
    EXPECT_EQ(a.inlineText[0], 0);

    StrBuf c(b);
    EXPECT_NE(c.heap, b.heap);
    EXPECT_EQ(Str(c), longText);
    c = c;  // self-assignment keeps the text
    // A move onto itself must not take the block and then blank the object that now owns it.
    c.MoveAssign(c);
    EXPECT_EQ(Str(c), longText);

    StrBuf shortOne;
    shortOne.AssignC("short");
    // Inline text has no block to pass on, so its bytes are copied, and b stops pointing at the
    // block it took from a.
    b = std::move(shortOne);
    EXPECT_EQ(b.heap, nullptr);
    EXPECT_EQ(Str(b), "short");

    // Adopt: a short block is copied inline and freed, a long one is taken as it is.
    StrBuf d;
    d.Adopt(strdup("tiny"));
    EXPECT_EQ(d.heap, nullptr);
    EXPECT_EQ(Str(d), "tiny");
    // Adopt takes ownership, so the test doesn't free this pointer afterwards. It has to come from
    // malloc, as the result of strdup does.
    char* mine = strdup(longText.c_str());
    d.Adopt(mine);
    EXPECT_EQ(d.heap, mine);
    EXPECT_EQ(d.Length(), 40);
    d.Adopt(nullptr);
    EXPECT_EQ(Str(d), "");

    d.AssignC("inline");
    // Inline text has no block to give away, so Detach allocates one. The caller gets memory to
    // free either way; a heap text, as below, gives up its own block uncopied.
    EXPECT_EQ(Take(d.Detach()), "inline");
    EXPECT_EQ(Str(d), "");
    d = Make(longText);
    char* heap = d.heap;
    char* detached = d.Detach();
    EXPECT_EQ(detached, heap);
    EXPECT_EQ(Take(detached), longText);
    EXPECT_EQ(d.heap, nullptr);
}

TEST(StrBuf, Formatting) {
    StrBuf s;
    s.Format("%d-%s", 42, "x");
    EXPECT_EQ(Str(s), "42-x");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    s.Format("");
    EXPECT_EQ(Str(s), "");
    s.AssignC("keep");
    s.AppendFormat("");
#pragma GCC diagnostic pop
    EXPECT_EQ(Str(s), "keep");
    // 2.25 is exact in binary, so one decimal is a true tie and goes to the even digit, 2.2. Width
    // 5 with zero padding makes it 002.2.
    s.AppendFormat("%05.1f", 2.25);
    EXPECT_EQ(Str(s), "keep002.2");

    const std::string big(1000, 'b');
    s.Format("<%s>", big.c_str());
    EXPECT_EQ(Str(s), "<" + big + ">");

    EXPECT_EQ(Str(StrBuf::FormatConstruct("%x", 255)), "ff");

    s.Clear();
    // INT_MIN has no positive counterpart in an int, so a conversion that negates first would
    // overflow.
    s.AppendInt(INT_MIN);
    s.AppendChar(' ');
    // Doubles get ten significant digits without trailing zeros, and an exponent when they are
    // large: a third gives ten 3s, 1e300 gives 1e+300.
    s.AppendDouble(1.0 / 3.0);
    s.AppendChar(' ');
    s.AppendDouble(1e300);
    EXPECT_EQ(Str(s), "-2147483648 0.3333333333 1e+300");
    s.AssignInt(-7);
    EXPECT_EQ(Str(s), "-7");
}

TEST(StrBuf, FormatMayReadItsOwnText) {
    // Formatting with the string's own text as an argument, inline and growing onto the heap.
    for (int n : {3, 10, 22, 40}) {
        const std::string t(size_t(n), 'k');
        StrBuf s = Make(t);
        // The arguments point into the buffer that receives the result, so the text must be
        // complete before that buffer is overwritten or freed. Lengths 3 and 10 give 7 and 21
        // bytes and stay inline, 22 gives 45 and moves to the heap, and 40 starts there.
        s.Format("%s/%s", s.CStr(), s.CStr());
        EXPECT_EQ(Str(s), t + "/" + t) << n;
        StrBuf a = Make(t);
        a.AppendFormat("%s", a.CStr());
        EXPECT_EQ(Str(a), t + t) << n;
    }
}

TEST(StrBuf, NumbersIgnoreTheThreadsLocale) {
    locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
    locale_t previous = uselocale(comma);
    char probe[16];
    // Shows that a plain snprintf does write a comma here. Without this probe the test could pass
    // under a locale that changes nothing.
    std::snprintf(probe, sizeof probe, "%.3f", 1.5);
    StrBuf s;
    s.Format("%.3f", 1.5);
    StrBuf d;
    d.AppendDouble(2.25);
    // uselocale returns the locale it replaces, so one call both restores the old one and tells
    // which was in force after formatting. Only then may the comma locale be freed.
    locale_t during = uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(std::string(probe), "1,500");  // the locale is in force
    EXPECT_EQ(during, comma);                // and was restored after formatting
    EXPECT_EQ(Str(s), "1.500");
    EXPECT_EQ(Str(d), "2.25");
}

// 0x7FF, 0xFFFF and 0x10FFFF are the last code points that take two, three and four bytes. Values
// outside the Unicode range append nothing, and neither does 0, which would put a NUL inside the
// text.
TEST(StrBuf, AppendCodePoint) {
    struct Case {
        int cp;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0, ""},
        {0x110000, ""},
        {-1, ""},
    };
    for (const Case& c : cases) {
        StrBuf s;
        s.AppendCodePoint(c.cp);
        EXPECT_EQ(Str(s), c.bytes) << std::hex << c.cp;
    }
}

TEST(StrBuf, AppendVariants) {
    StrBuf s;
    s.AppendC(nullptr);
    // A null part is skipped rather than ending the list, so "bc" still arrives.
    s.AppendC4("a", nullptr, "bc", "");
    // Adds nothing; otherwise the length would count a NUL that C functions take for the end.
    s.AppendChar(0);
    s.AppendN("xyz", 0);
    s.AppendN("xyz", -3);
    s.AppendN("xyz", 2);
    EXPECT_EQ(Str(s), "abcxy");
    s.AssignC(nullptr);
    EXPECT_EQ(Str(s), "");
}

TEST(StrBuf, CompareAndSearch) {
    StrBuf s;
    s.AssignC("Hello World");
    EXPECT_EQ(s.CompareC("Hello World"), 0);
    EXPECT_LT(s.CompareC("Hello Worle"), 0);
    EXPECT_EQ(s.CompareNoCaseC("hELLO wORLD"), 0);
    // A text that continues past its match is the greater one.
    EXPECT_GT(s.CompareNoCaseC("hello"), 0);
    StrBuf other;
    other.AssignC("HELLO WORLD");
    // The order is by byte value: the first difference is 'e' (101) against 'E' (69).
    EXPECT_GT(s.Compare(other), 0);
    EXPECT_EQ(s.CompareNoCase(other), 0);
    // Case folding is ASCII only.
    StrBuf accented;
    // The capital and small letter differ in their second byte, 0x89 against 0xA9. That is the
    // same 0x20 as between ASCII cases, so folding must test for A to Z and not just ignore that
    // bit.
    accented.AssignC("\xC3\x89");
    EXPECT_NE(accented.CompareNoCaseC("\xC3\xA9"), 0);

    EXPECT_TRUE(s.StartsWith(""));
    EXPECT_TRUE(s.StartsWith("Hell"));
    EXPECT_FALSE(s.StartsWith("Hello World!"));
    EXPECT_TRUE(s.EndsWith("World"));
    EXPECT_TRUE(s.EndsWith(""));
    // The suffix is one byte longer than the text, so comparing without a length check would start
    // before the buffer.
    EXPECT_FALSE(s.EndsWith("xHello World"));

    EXPECT_EQ(s.Find('o'), 4);
    EXPECT_EQ(s.FindLast('o'), 7);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.FindLast('z'), -1);
    EXPECT_EQ(s.FindStr("World"), 6);
    // An empty text is found at 0 but a null one is not found. Utf8Find differs: it gives -1 for
    // an empty text too.
    EXPECT_EQ(s.FindStr(""), 0);
    EXPECT_EQ(s.FindStr(nullptr), -1);
    EXPECT_EQ(s.FindStr("Worldx"), -1);
    EXPECT_EQ(s.FindStr("Hello World and more"), -1);
    EXPECT_EQ(s.FindNoCase("WORLD"), 6);
    EXPECT_EQ(s.FindNoCase(nullptr), -1);
}

// A negative start counts from the end, so -2 in six bytes is 4, and one that still falls before
// the text, such as -10, becomes 0. A negative count means the rest, and a count that is too large
// is cut. The result is the number of bytes taken, 0 for a start at or past the end.
TEST(StrBuf, Substrings) {
    struct Case {
        int start, count;
        const char* text;
        int taken;
    } cases[] = {
        {-2, 5, "ef", 2},          {10, 2, "", 0},    {6, 1, "", 0},
        {1, -1, "bcdef", 5},       {-10, 2, "ab", 2}, {2, 3, "cde", 3},
        {0, INT_MAX, "abcdef", 6},
    };
    for (const Case& c : cases) {
        StrBuf s;
        s.AssignC("previous");
        EXPECT_EQ(s.AssignSubC("abcdef", c.start, c.count), c.taken) << c.start << "," << c.count;
        EXPECT_EQ(Str(s), c.text) << c.start << "," << c.count;
    }
}

TEST(StrBuf, RemoveAndReplace) {
    StrBuf s = Make("a-b-c-" + std::string(30, 'd'));
    // Only 6 of 36 bytes remain, yet they stay in the block. After this call a set heap pointer
    // doesn't mean a length above 23, so other code must not conclude one from the other.
    EXPECT_EQ(s.RemoveChar('d'), 30);
    EXPECT_EQ(Str(s), "a-b-c-");
    EXPECT_NE(s.heap, nullptr);  // shortened in place
    s.AppendC("e");
    EXPECT_EQ(Str(s), "a-b-c-e");
    // The argument is a set of characters, not a text to find: three '-' and one 'c' make 4.
    EXPECT_EQ(s.RemoveChars("-c"), 4);
    EXPECT_EQ(Str(s), "abe");
    EXPECT_EQ(s.RemoveChars(nullptr), 0);

    s.AssignC("a.b.c");
    EXPECT_EQ(s.ReplaceChar('.', '/'), 2);
    EXPECT_EQ(Str(s), "a/b/c");
    EXPECT_EQ(s.ReplaceChar('/', 0), 1);  // the first truncates the text
    EXPECT_EQ(Str(s), "a");

    struct Case {
        std::string text;
        const char* from;
        const char* to;
        std::string result;
        int count;
    } cases[] = {
        {"aaa", "aa", "b", "ba", 1},
        {"x", "x", "a rather long replacement text", "a rather long replacement text", 1},
        {"abcabc", "bc", "", "aa", 2},
        {"", "a", "b", "", 0},
        {"abc", "", "z", "abc", 0},
        {"abc", "zz", "y", "abc", 0},
        {std::string(40, 'm'), "mm", "n", std::string(20, 'n'), 20},
    };
    for (const Case& c : cases) {
        StrBuf r = Make(c.text);
        // Matches are taken from left to right without overlap, so "aaa" holds one "aa" and keeps
        // its last letter. Inserted text isn't searched again: the long replacement for "x"
        // contains an x itself, and the count is still 1. An empty search text matches nothing.
        EXPECT_EQ(r.ReplaceAll(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(Str(r), c.result) << c.text;
        // Unlike RemoveChar, this picks the storage by the final length: 40 bytes that shrink to
        // 20 move inline.
        EXPECT_EQ(r.heap != nullptr, r.Length() > 23);
    }
}

TEST(StrBuf, LineBreaksTrimAndCase) {
    StrBuf s;
    s.AssignC("a\nb\r\nc\rd\n\re");
    s.ToCrLf();
    EXPECT_EQ(Str(s), "a\r\nb\r\nc\r\nd\r\ne");
    // Two different break characters in a row form one break, paired from the left: \n, then \n\r,
    // then \r. Four characters therefore make three breaks.
    s.AssignC("\n\n\r\r");
    s.ToCrLf();
    EXPECT_EQ(Str(s), "\r\n\r\n\r\n");

    struct Case {
        const char* in;
        const char* out;
    } trims[] = {{" \t\r\n ", ""}, {"a", "a"}, {"  a b \n", "a b"}, {"", ""}, {"\tx", "x"}};
    for (const Case& c : trims) {
        s.AssignC(c.in);
        s.Trim();
        EXPECT_EQ(Str(s), c.out) << c.in;
    }

    // The two bytes of the accented letter stay as they are in both directions; Utf8LowerDup and
    // Utf8UpperDup map such letters.
    s.AssignC("MiXeD \xC3\x89 1");
    s.ToLower();
    EXPECT_EQ(Str(s), "mixed \xC3\x89 1");
    s.ToUpper();
    EXPECT_EQ(Str(s), "MIXED \xC3\x89 1");
}

TEST(StrBuf, NextTokenVisitsEveryToken) {
    StrBuf source;
    source.AssignC(" a\tbc \r\n");
    StrBuf token;
    // The result is the position just after the token and serves as the start of the next call:
    // "a" ends at 2 and "bc" at 5. When white space is all that is left, or the start is outside
    // the text, the result is -1 and the token is emptied.
    EXPECT_EQ(token.NextToken(source, 0), 2);
    EXPECT_EQ(Str(token), "a");
    EXPECT_EQ(token.NextToken(source, 2), 5);
    EXPECT_EQ(Str(token), "bc");
    EXPECT_EQ(token.NextToken(source, 5), -1);
    EXPECT_EQ(Str(token), "");
    token.AssignC("stale");
    EXPECT_EQ(token.NextToken(source, -1), -1);
    EXPECT_EQ(Str(token), "");
    EXPECT_EQ(token.NextToken(source, 8), -1);
    // The source may be the token string itself.
    token.AssignC("one two");
    // The 7 is a position in "one two", which the call has replaced with "two", so it can't be
    // used to continue on the same string.
    EXPECT_EQ(token.NextToken(token, 3), 7);
    EXPECT_EQ(Str(token), "two");
}

// Separators are added where they are missing: a colon after the drive, a slash after a folder
// that ends in neither slash nor backslash, and a dot before the extension. A folder without a
// name gets no slash. Null and empty parts count the same.
TEST(StrBuf, MakePath) {
    struct Case {
        const char *drive, *folder, *name, *ext, *path;
    } cases[] = {
        {"C", "dir", "file", "txt", "C:dir/file.txt"},
        {"", "dir/", "file", ".txt", "dir/file.txt"},
        {"C:", nullptr, "file", nullptr, "C:file"},
        {nullptr, "dir\\", "file", nullptr, "dir\\file"},
        {nullptr, "", "file", "exr", "file.exr"},
        {nullptr, "dir", nullptr, nullptr, "dir"},
        {nullptr, "dir", "", "", "dir"},
        {"D", "/shots/", "plate", ".0042", "D:/shots/plate.0042"},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        StrBuf p;
        p.AssignC("old");
        p.MakePathC(c.drive, c.folder, c.name, c.ext);
        EXPECT_EQ(Str(p), c.path);
    }
    StrBuf drive, folder, name;
    drive.AssignC("C");
    folder.AssignC("dir");
    name.AssignC("file");
    StrBuf p;
    p.MakePath(&drive, &folder, &name, nullptr);
    EXPECT_EQ(Str(p), "C:dir/file");
    // A part may be the output string itself.
    folder.MakePath(nullptr, &folder, &name, nullptr);
    EXPECT_EQ(Str(folder), "dir/file");
}

// The extension starts at the last dot of the name, unless digits alone or nothing follow it:
// ".0042" and a final dot stay with the name, while ".d1" is split off. Dots in folders don't
// count. Drive, folder and extension keep their colon, separator and dot, so joining the four
// parts gives the path back.
TEST(StrBuf, SplitPath) {
    struct Case {
        const char *path, *drive, *folder, *name, *ext;
    } cases[] = {
        {"C:\\shots\\plate.0042", "C:", "\\shots\\", "plate.0042", ""},
        {"img.0001.exr", "", "", "img.0001", ".exr"},
        {".hidden", "", "", "", ".hidden"},
        {"file.", "", "", "file.", ""},
        {"dir.x\\file", "", "dir.x\\", "file", ""},
        {"/home/u/scene.qsf", "", "/home/u/", "scene", ".qsf"},
        {"C:name.ext", "C:", "", "name", ".ext"},
        {"a/b\\c.d1", "", "a/b\\", "c", ".d1"},
        {"", "", "", "", ""},
        {"C", "", "", "C", ""},
    };
    for (const Case& c : cases) {
        StrBuf s, drive, folder, name, ext;
        s.AssignC(c.path);
        // Stale text, to show that a part absent from the path is emptied rather than left alone.
        drive.AssignC("x");
        s.SplitPath(&drive, &folder, &name, &ext);
        EXPECT_EQ(Str(drive), c.drive) << c.path;
        EXPECT_EQ(Str(folder), c.folder) << c.path;
        EXPECT_EQ(Str(name), c.name) << c.path;
        EXPECT_EQ(Str(ext), c.ext) << c.path;
    }
    StrBuf s;
    s.AssignC("dir/file.txt");
    // Null outputs are skipped. The name goes into the string being split, so the path must be
    // read before it is overwritten.
    s.SplitPath(nullptr, nullptr, &s, nullptr);
    EXPECT_EQ(Str(s), "file");
}

TEST(StrBuf, PathExtension) {
    struct Case {
        const char* path;
        bool withDot;
        bool found;
        const char* ext;
    } cases[] = {
        {"movie.mov", true, true, ".mov"},  {"movie.mov", false, true, "mov"},
        {"frame.0007", true, false, ""},    {"a/b.c/d", true, false, ""},
        {"a\\b.c\\d", true, false, ""},     {"img.0001.exr", false, true, "exr"},
        {"noext", true, false, ""},         {"file.", true, false, ""},
        {"C:clip.r3d", true, true, ".r3d"}, {"", true, false, ""},
    };
    for (const Case& c : cases) {
        StrBuf out;
        out.AssignC("stale");
        // Frame numbers and a final dot are no extension here either, as in SplitPath. The output
        // is emptied when none is found, and withDot merely decides whether the dot is copied.
        EXPECT_EQ(PathExtension(out, c.path, c.withDot), c.found) << c.path;
        EXPECT_EQ(Str(out), c.ext) << c.path;
    }
    StrBuf out;
    EXPECT_FALSE(PathExtension(out, nullptr, true));
}

TEST(StrBuf, Utf8CharacterRoutines) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC";  // a, e acute, euro sign
    StrBuf s;
    s.AssignC(text);
    EXPECT_EQ(s.Utf8Length(), 3);

    // Indexes count characters, and negative ones run from the end: -1 is the last, and one before
    // the start, such as -10, gives the first. Past the end the result is empty. A byte that isn't
    // part of valid UTF-8 counts as one character.
    struct Case {
        const char* text;
        int index;
        const char* ch;
    } cases[] = {
        {text, 0, "a"},
        {text, 1, "\xC3\xA9"},
        {text, -1, "\xE2\x82\xAC"},
        {text, 3, ""},
        {text, -3, "a"},
        {text, -10, "a"},
        {"\xFF", 0, "\xFF"},
        {"x\xFFy", 1, "\xFF"},
        {"\xC3", 0, "\xC3"},
        {"", 0, ""},
        {"", -1, ""},
        {"\xED\xB2\x80z", 1, "\xB2"},  // counted as raw bytes, in step with Utf8Length
    };
    for (const Case& c : cases) {
        StrBuf out;
        out.AssignC("stale");
        Utf8CharAt(out, c.text, c.index);
        EXPECT_EQ(Str(out), c.ch) << c.index;
    }
    // The output may be the text itself.
    StrBuf self;
    self.AssignC(text);
    Utf8CharAt(self, self.CStr(), -1);
    EXPECT_EQ(Str(self), "\xE2\x82\xAC");
    StrBuf lone;
    lone.AssignC("\xFF");
    EXPECT_EQ(lone.Utf8Length(), 1);

    const char* hay = "\xC3\xA9x\xC3\xA9x";
    // Results are character positions, not byte offsets: the two x's are at bytes 2 and 5 but at
    // characters 1 and 3.
    EXPECT_EQ(Utf8Find(hay, "x"), 1);
    EXPECT_EQ(Utf8FindLast(hay, "x"), 3);
    EXPECT_EQ(Utf8Find(hay, "\xC3\xA9"), 0);
    EXPECT_EQ(Utf8FindLast(hay, "\xC3\xA9"), 2);
    EXPECT_EQ(Utf8Find(hay, ""), -1);
    EXPECT_EQ(Utf8Find(hay, "y"), -1);
    EXPECT_EQ(Utf8FindLast(hay, nullptr), -1);
    // Matches start only at character boundaries.
    EXPECT_EQ(Utf8Find("\xC3\xA9", "\xA9"), -1);
}

TEST(StrBuf, Utf8CaseMapping) {
    struct Case {
        const char* lower;
        const char* upper;
    } pairs[] = {
        {"abc xyz", "ABC XYZ"},
        {"\xC3\xA9\xC3\xA0\xC3\xBE", "\xC3\x89\xC3\x80\xC3\x9E"},  // e acute, a grave, thorn
        {"\xC3\xBF", "\xC5\xB8"},                                  // y diaeresis
        {"\xC4\x81\xC4\x8D\xC5\x82\xC5\x93\xC5\xBE", "\xC4\x80\xC4\x8C\xC5\x81\xC5\x92\xC5\xBD"},
    };
    for (const Case& c : pairs) {
        EXPECT_EQ(Take(Utf8UpperDup(c.lower)), c.upper) << c.lower;
        EXPECT_EQ(Take(Utf8LowerDup(c.upper)), c.lower) << c.upper;
    }
    // Letters without a single-letter partner, signs and malformed bytes stay.
    EXPECT_EQ(Take(Utf8UpperDup("\xC3\x9F\xC3\xB7\xC2\xB5\xFF")), "\xC3\x9F\xC3\xB7\xC2\xB5\xFF");
    // The multiplication sign, U+00D7, lies among the Latin-1 capitals, so adding 0x20 across the
    // whole range would turn it into the division sign, U+00F7.
    EXPECT_EQ(Take(Utf8LowerDup("\xC3\x97\xC4\xB8\xFF")), "\xC3\x97\xC4\xB8\xFF");
    // Both letters take two bytes and become one, so the result can be shorter than the input.
    EXPECT_EQ(Take(Utf8UpperDup("\xC4\xB1\xC5\xBF")), "IS");  // dotless i, long s
    EXPECT_EQ(Take(Utf8LowerDup("\xC4\xB0")), "i");
    EXPECT_EQ(Take(Utf8UpperDup("")), "");
}

// Folding keeps accents but splits them off as combining marks, so the text can grow: e acute goes
// from two bytes to three.
TEST(StrBuf, FoldUtf8) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "e\xCC\x81te\xCC\x81"},            // e acute -> e + combining acute
        {"\xC3\x85ngstr\xC3\xB6m", "A\xCC\x8Angstro\xCC\x88m"},  // A ring, o diaeresis
        {"\xC4\x8F\xC5\xBD\xC3\xBF", "d\xCC\x8CZ\xCC\x8Cy\xCC\x88"},
        {"\xEF\xAC\x81le \xEF\xAC\x83", "file ffi"},  // fi and ffi ligatures
        {"\xEF\xAC\x86", "st"},
        {"\xEF\xAC\x85", "st"},                                                // long s t, in plain letters
        {"\xC3\x86\xC3\xA6\xC5\x92\xC5\x93\xC4\xB2\xC4\xB3", "AEaeOEoeIJij"},  // AE, OE, IJ ligatures
        {"\xC3\x9F\xC3\xB8\xC5\x81", "\xC3\x9F\xC3\xB8\xC5\x81"},              // no decomposition
        {"\xC4\xB0\xC4\xB1", "I\xCC\x87\xC4\xB1"},                             // I with dot above, dotless i
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"", ""},
        // Bytes that are not UTF-8 pass through; the rest is still folded.
        {"bad\xFF \xC3\xA9\xC3", "bad\xFF e\xCC\x81\xC3"},
        {"\xED\xA0\x80", "\xED\xA0\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(Take(FoldUtf8(c.in)), c.out) << c.in;
    // Null gives an allocated empty text, so the result can be read and freed like the others.
    EXPECT_EQ(Take(FoldUtf8(nullptr)), "");
}

// Beyond Latin-1: every precomposed character is decomposed, whatever its script, with its
// marks in canonical order; ligatures of the Unicode data are spelled out.
TEST(StrBuf, FoldUtf8AllScripts) {
    // Splitting repeats until nothing is left to split: U+01D6 gives u diaeresis and a macron,
    // then u, diaeresis and macron. The dz result is written as two literals because a hex escape
    // takes in the hex digits after it, and the D would become part of \x8C.
    struct Case {
        const char* script;
        const char* in;
        const char* out;
    } cases[] = {
        {"Greek alpha tonos", "\xCE\xAC", "\xCE\xB1\xCC\x81"},
        {"Greek iota dialytika tonos", "\xCE\x90", "\xCE\xB9\xCC\x88\xCC\x81"},
        {"Greek alpha perispomeni ypogegrammeni", "\xE1\xBE\xB7", "\xCE\xB1\xCD\x82\xCD\x85"},
        {"Greek capital omega with psili", "\xE1\xBD\xA8", "\xCE\xA9\xCC\x93"},
        {"Vietnamese e circumflex dot below", "\xE1\xBB\x87", "e\xCC\xA3\xCC\x82"},
        {"Vietnamese o horn hook", "\xE1\xBB\x9F", "o\xCC\x9B\xCC\x89"},
        {"Vietnamese word", "Vi\xE1\xBB\x87t", "Vie\xCC\xA3\xCC\x82t"},
        {"Latin Extended-B a caron", "\xC7\x8E", "a\xCC\x8C"},
        {"Latin Extended-B u diaeresis macron", "\xC7\x96", "u\xCC\x88\xCC\x84"},
        {"Latin Extended-B a double grave", "\xC8\x81", "a\xCC\x8F"},
        {"Latin Extended-B dz caron digraph", "\xC7\x86\xC7\x84",
         "dz\xCC\x8C"
         "DZ\xCC\x8C"},
        {"Latin Extended Additional a ring below", "\xE1\xB8\x81", "a\xCC\xA5"},
        {"Latin Extended Additional y tilde", "\xE1\xBB\xB9", "y\xCC\x83"},
        {"Latin Extended Additional s dot below and above", "\xE1\xB9\xA9", "s\xCC\xA3\xCC\x87"},
        {"Cyrillic short i", "\xD0\xB9", "\xD0\xB8\xCC\x86"},
        {"Cyrillic io", "\xD1\x91", "\xD0\xB5\xCC\x88"},
        {"Cyrillic capital yi", "\xD0\x87", "\xD0\x86\xCC\x88"},
        {"Hangul syllable", "\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},
        {"Angstrom sign", "\xE2\x84\xAB", "A\xCC\x8A"},
        {"ligature ff fl ffl", "\xEF\xAC\x80\xEF\xAC\x82\xEF\xAC\x84", "ffflffl"},
        {"Armenian ligature men now", "\xEF\xAC\x93", "\xD5\xB4\xD5\xB6"},
        {"Hebrew ligature alef lamed", "\xEF\xAD\x8F", "\xD7\x90\xD7\x9C"},
        // Marks out of order are put in canonical order: dot below (220) before acute (230).
        {"marks reordered", "a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81"},
        // Compatibility forms that are no ligatures stay: superscript two, one quarter, numero
        // sign, n preceded by apostrophe, long s.
        {"no ligatures", "\xC2\xB2\xC2\xBC\xE2\x84\x96\xC5\x89\xC5\xBF",
         "\xC2\xB2\xC2\xBC\xE2\x84\x96\xC5\x89\xC5\xBF"},
    };
    for (const Case& c : cases) EXPECT_EQ(Take(FoldUtf8(c.in)), c.out) << c.script;
}

TEST(CharBuf, DoublesWhenFull) {
    CharBuf b(1);
    EXPECT_EQ(b.capacity, 1);
    EXPECT_STREQ(b.data, "");
    std::string expect;
    std::string capacities;
    for (int i = 0; i < 9; ++i) {
        b.AppendChar(char('a' + i));
        expect += char('a' + i);
        capacities += std::to_string(b.capacity) + " ";
    }
    // Capacity includes the NUL and doubles when the next character no longer fits: three
    // characters fill 4, the fourth needs 5 and gets 8, and the eighth needs 9 and gets 16.
    EXPECT_EQ(capacities, "2 4 4 8 8 8 8 16 16 ");
    EXPECT_EQ(b.length, 9);
    EXPECT_EQ(std::string(b.data), expect);
    // A capacity of 0 is raised to 1, which leaves room for the NUL; doubling 0 would also stay at
    // 0.
    CharBuf z(0);
    EXPECT_EQ(z.capacity, 1);
}

TEST(CharBuf, AppendCDoublesUntilTheTextFits) {
    CharBuf b(4);
    b.AppendC("ab");
    EXPECT_EQ(b.capacity, 4);
    b.AppendC("cdefghijk");  // 12 bytes with the NUL: 4 -> 8 -> 16
    EXPECT_EQ(b.capacity, 16);
    EXPECT_EQ(b.length, 11);
    EXPECT_STREQ(b.data, "abcdefghijk");
    b.AppendC(nullptr);
    EXPECT_EQ(b.length, 11);
}
