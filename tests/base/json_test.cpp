/*
 * Tests the JSON reader, the writer and the value tree between them. Most cases go through two
 * helpers: Parse turns text into an owned tree or a null with a message, and Text writes a tree
 * back, so one table can state both what is accepted and how it comes out. Numbers are held
 * against the C library's own conversions, bit for bit or character for character, also under a
 * locale with a decimal comma. The last group works on files and checks what a failed write or
 * read leaves behind.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "base/strbuf.h"
#include "tests/support/commalocale.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

using JsonPtr = std::unique_ptr<WFJSONValue>;

std::string Str(const StrBuf& s) { return std::string(s.CStr(), size_t(s.Length())); }

// The caller owns the tree, which is null when the text is malformed. The text is handed over as a
// C string, so it ends at its first NUL. The message is passed on even after a success, which
// clears what an earlier failure left in the caller's string.
JsonPtr Parse(const std::string& text, std::string* error = nullptr) {
    StrBuf err;
    JsonPtr v(WFJSONParseText(text.c_str(), err));
    if (error) *error = Str(err);
    return v;
}

// The writer's text at level 0, without the final line feed.
std::string Text(const WFJSONValue* v) {
    StrBuf out, err;
    EXPECT_EQ(WFJSONToText(v, out, err), 1) << Str(err);
    std::string s = Str(out);
    EXPECT_FALSE(s.empty());
    // EXPECT_FALSE reports and goes on, so the test is repeated here: pop_back on an empty string
    // is undefined.
    if (!s.empty()) s.pop_back();
    return s;
}

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class JSONFileTest : public ::testing::Test {
protected:
    // A test may take the folder's permissions away; the removal needs them back.
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the folder is writable again when
        // temp removes it. The error code keeps a failure here from throwing.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
    }
    // Declared before dir, which is initialised from it.
    TempFolder temp{"json"};
    fs::path dir = temp.Path();
};

}  // namespace

// The same gap can give two messages, depending on where the text stops. In "[1" the end comes
// directly where a comma is due, so the comma is reported; in "[1 " the reader is skipping blanks
// when the text ends and reports that. "{" and "{ " differ in the same way, as do "{\"a\"" and the
// same text with a blank.
TEST(JSONReader, MessagesForMalformedTexts) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "Ran off end of JSON file"},
        {" \t\r\n", "Ran off end of JSON file"},
        {"[", "Ran off end of JSON file"},
        {"[ ", "Ran off end of JSON file"},
        {"[1,", "Ran off end of JSON file"},
        {"[1, ", "Ran off end of JSON file"},
        {"[1 ", "Ran off end of JSON file"},
        {"{\"a\":1 ", "Ran off end of JSON file"},
        {"{ ", "Ran off end of JSON file"},
        {"{\"a\" ", "Ran off end of JSON file"},
        {"{\"a\":", "Ran off end of JSON file"},
        {"[1", "Missing comma in JSON file"},
        {"[1 2]", "Missing comma in JSON file"},
        {"[\"a\"\"b\"]", "Missing comma in JSON file"},
        {"[true1]", "Missing comma in JSON file"},
        {"{\"a\":1", "Missing comma in JSON file"},
        {"{\"a\":1 \"b\":2}", "Missing comma in JSON file"},
        {"{", "Missing quoted field name in JSON file"},
        {"{a:1}", "Missing quoted field name in JSON file"},
        {"{\"a\":1,", "Missing quoted field name in JSON file"},
        {"{\"a\"", "Missing colon in JSON file"},
        {"{\"a\" 1}", "Missing colon in JSON file"},
        {"{\"a", "Unterminated field name in JSON file"},
        {"{\"a\\\"}", "Unterminated field name in JSON file"},
        {"\"abc", "Unterminated string constant in JSON file"},
        {"\"ab\\", "Unterminated string constant in JSON file"},
        {"[\"x\\\"]", "Unterminated string constant in JSON file"},
        {"-", "JSON Number with no digits"},
        {"-x", "JSON Number with no digits"},
        {"-.", "JSON Number with no digits"},
        {"1e", "JSON Number with no exponent digits"},
        {"1e+", "JSON Number with no exponent digits"},
        {"2.5E-x", "JSON Number with no exponent digits"},
        {"nil", "Bad identifier in JSON"},
        {"[truex]", "Bad identifier in JSON"},
        {"+1", "Bad character in JSON file"},
        {".5", "Bad character in JSON file"},
        {"\xEF\xBB\xBF{}", "Bad character in JSON file"},
        {"\xC3\xA9", "Bad character in JSON file"},
        {"\v1", "Bad character in JSON file"},
        {"[,1]", "Bad character in JSON file"},
        {"{\"a\":}", "Bad character in JSON file"},
    };
    for (const Case& c : cases) {
        std::string err;
        JsonPtr v = Parse(c.text, &err);
        EXPECT_EQ(v, nullptr) << c.text;
        EXPECT_EQ(err, c.message) << "text: " << c.text;
    }
}

// What the reader takes beyond strict JSON: a comma before the closing bracket, literals in any
// case, missing or leading zeros, and text after the first complete value, which is ignored. An
// empty name is replaced when written, duplicate names are both kept, and 1e999 overflows to
// infinity, which the writer can express only as null.
TEST(JSONReader, LenientForms) {
    struct Case {
        const char* text;
        const char* written;  // the tree written back
    } cases[] = {
        {"[1, 2,]", "[1, 2]"},
        {"[ ]", "[]"},
        {"{\"a\":1,}", "{\n  \"a\": 1\n}"},
        {"[TRUE, Null, fAlSe]", "[\n  true,\n  null,\n  false\n]"},
        {"-.5", "-0.5"},
        {"5.", "5"},
        {"007", "7"},
        {"1E+2", "100"},
        {"2.5e-3", "0.0025"},
        {"12 trailing garbage", "12"},
        {"[1] ]", "[1]"},
        {"\r\n{\"\":\"x\"}", "{\n  \"element1\": \"x\"\n}"},
        {"{\"a\":1,\"a\":2}", "{\n  \"a\": 1,\n  \"a\": 2\n}"},
        {"1e999", "null"},
    };
    for (const Case& c : cases) {
        std::string err;
        JsonPtr v = Parse(c.text, &err);
        ASSERT_NE(v, nullptr) << c.text << ": " << err;
        EXPECT_EQ(Text(v.get()), c.written) << c.text;
    }
    JsonPtr zero = Parse("-0");
    ASSERT_NE(zero, nullptr);
    // The sign bit is tested because -0 and 0 compare equal.
    EXPECT_TRUE(std::signbit(zero->payload.number));
}

TEST(JSONReader, StringEscapes) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\/\"", "\\/"},
        {"\"a\\q\"", "a\\q"},
        {"\"a\\u0000b\"", "ab"},
        {"\"\\u\"", ""},
        {"\"\\u41x\"", "Ax"},
        {"\"\\\"\\\\\\b\\f\\n\\r\\t\"", "\"\\\b\f\n\r\t"},
        // A high half without its low half stands alone, three bytes; the next escape is read again.
        {"\"\\uD83D\\u0041\"",
         "\xED\xA0\xBD"
         "A"},
        {"\"\\uD83Dx\"", "\xED\xA0\xBDx"},
        {"\"\\uDE00\"", "\xED\xB8\x80"},
        // Raw control bytes and bytes above 127 stand as they are.
        {"\"\x01\t\xFF\"", "\x01\t\xFF"},
    };
    for (const Case& c : cases) {
        std::string err;
        JsonPtr v = Parse(c.text, &err);
        ASSERT_NE(v, nullptr) << c.text << ": " << err;
        // Must hold before payload.text is read, because the payload also serves for numbers and
        // lists.
        ASSERT_EQ(v->type, JSON_STRING);
        EXPECT_EQ(std::string(v->payload.text), c.bytes) << c.text;
    }
}

// The limit stops texts of 100000 opening brackets with a message before recursion could exhaust
// the stack. The objects need a member name at each level, otherwise they fail for want of a name
// long before the limit.
TEST(JSONReader, NestingIsBoundedAt512) {
    std::string err;
    EXPECT_EQ(Parse(std::string(100000, '['), &err), nullptr);
    EXPECT_EQ(err, "Nesting deeper than 512 levels in JSON file");
    EXPECT_EQ(Parse(std::string(100000, '{'), &err), nullptr);
    EXPECT_EQ(err, "Missing quoted field name in JSON file");  // "{{" fails at the first member
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(Parse(objects, &err), nullptr);
    EXPECT_EQ(err, "Nesting deeper than 512 levels in JSON file");

    std::string ok = std::string(512, '[') + std::string(512, ']');
    JsonPtr deep = Parse(ok, &err);
    ASSERT_NE(deep, nullptr) << err;
    // One level more than the text accepted just above: 512 is the last depth that is read.
    EXPECT_EQ(Parse("[" + ok + "]", &err), nullptr);
    EXPECT_EQ(err, "Nesting deeper than 512 levels in JSON file");
    // What the reader accepts the writer writes back.
    StrBuf out, werr;
    EXPECT_EQ(WFJSONToText(deep.get(), out, werr), 1) << Str(werr);
    JsonPtr again = Parse(Str(out), &err);
    EXPECT_NE(again, nullptr) << err;
    // The bound is on the tree's depth, not on the indentation level it is written at.
    CharBuf buf(1000);
    EXPECT_EQ(WFJSONwrite(deep.get(), buf, 600, werr), 1) << Str(werr);
    // At level 600 the first member is indented by 601 steps of two blanks, so the compared part
    // is 2 + 1202 + 1 = 1205 characters. The buffer was made for 1000 and has to grow on the way.
    EXPECT_EQ(std::string(buf.data, 1205), "[\n" + std::string(1202, ' ') + "[");
}

// Every number reads as the C library's strtod reads it, bit for bit: the integer fast path,
// the long and out-of-range forms, subnormals and the sign of zero.
TEST(JSONReader, NumbersReadAsStrtodReadsThem) {
    const char* texts[] = {"0",
                           "-0",
                           "-0.0",
                           "1",
                           "-1",
                           "007",
                           "5.",
                           "-.5",
                           "0.1",
                           "0.30000000000000004",
                           "123456789012345.678",
                           "9007199254740991",
                           "9007199254740992",
                           "9007199254740993",
                           "-9007199254740993",
                           "9007199254740993.0",
                           "18446744073709551615",
                           "18446744073709551617",
                           "123456789012345678901234567890",
                           "0.0000000000000000000001",
                           "0.00000000000000000000001",
                           "1.00000000000000011102230246251565404236316680908203125",
                           "1e308",
                           "1.7976931348623157e308",
                           "1e309",
                           "-1e309",
                           "2.2250738585072014e-308",
                           "2.2250738585072011e-308",
                           "4.9406564584124654e-324",
                           "2e-324",
                           "1e-400",
                           "-1e-400",
                           "1E+2",
                           "2.5e-3",
                           "3.0E0",
                           "0.083333333",
                           "-7.2480469",
                           "155031",
                           "1.2345679e+08",
                           "1e-07"};
    // strtod_l with an explicit C locale expects a decimal point whatever locale the process runs
    // under.
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    for (const char* text : texts) {
        JsonPtr v = Parse(text);
        ASSERT_NE(v, nullptr) << text;
        ASSERT_EQ(v->type, JSON_NUMBER) << text;
        const double expect = strtod_l(text, nullptr, c);
        // Comparing bits tells -0 from 0 and catches an error in the last place. 9007199254740993,
        // for example, is 2^53 + 1 and lies halfway between two doubles; it must go to the even
        // one, 9007199254740992.
        EXPECT_EQ(std::bit_cast<uint64_t>(v->payload.number), std::bit_cast<uint64_t>(expect)) << text;
    }
    freelocale(c);
}

// Numbers are written as "%.0f" and "%.8g" write them, at the edges too, and read back to
// the value those texts stand for.
TEST(JSONWriter, EdgeNumbersAsTheCFormatsWriteThem) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0x1p53,
                             0x1p53 + 2,
                             0x1p63 - 1024,
                             0x1p63,
                             -0x1p63,
                             0x1p64,
                             1e20,
                             -1e22,
                             1e308,
                             std::numeric_limits<double>::max(),
                             0.5,
                             -0.5,
                             123456.5,
                             12345678.5,
                             1.0 / 3.0,
                             0.1 + 0.2,
                             9.99999995,
                             99999999.5,
                             0.00012345678,
                             0.000012345678,
                             1e-5,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             1e-310,
                             -2.5e-320,
                             7.25,
                             -7.2480469,
                             1.0 / 12.0};
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    for (double x : values) {
        // Room for the longest case: the largest double written with "%.0f" has 309 digits.
        char expect[512];
        // The C locale is set for this thread just around the formatting, so the writer runs under
        // the locale that was there before.
        locale_t previous = uselocale(c);
        std::snprintf(expect, sizeof expect, x == std::floor(x) ? "%.0f" : "%.8g", x);
        uselocale(previous);
        WFJSONValue v(x);
        EXPECT_EQ(Text(&v), expect) << x;
        JsonPtr back = Parse(expect);
        ASSERT_NE(back, nullptr) << expect;
        // Compared with the value of the text, not with x: eight digits do not hold 1/3, which is
        // written as 0.33333333 and reads back as that.
        EXPECT_EQ(std::bit_cast<uint64_t>(back->payload.number), std::bit_cast<uint64_t>(strtod_l(expect, nullptr, c)))
            << expect;
    }
    freelocale(c);
}

// Texts and names of every length around the reader's 16-byte steps, with the escapes and
// multi-byte characters at every place, come back byte for byte; so do the blank runs
// between values.
TEST(JSONReader, TextsAndBlankRunsOfAnyLengthRoundTrip) {
    const char* pieces[] = {"\"",   "\\", "\n", "\t", "\x01", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                            "\xFF", "/"};
    // Lengths up to 40 put the end of the text before, on and after the steps at 16 and 32, and
    // the piece at the start, middle or end shifts the remainder by one to four bytes more.
    for (int length = 0; length <= 40; ++length) {
        for (const char* piece : pieces) {
            for (int at : {0, length / 2, length}) {
                std::string text(size_t(length), 'a');
                text.insert(size_t(at), piece);
                JsonPtr doc(WFJSONNewObject());
                // The text serves as both name and value, so the two paths are tried together. It
                // holds at least the inserted piece, which matters because an empty name would be
                // written as element1 and not come back.
                doc->AddString(text.c_str(), text.c_str());
                std::string written = Text(doc.get());
                JsonPtr back = Parse(written);
                ASSERT_NE(back, nullptr) << written;
                ASSERT_EQ(back->payload.list->Count(), 1);
                EXPECT_EQ(std::string(back->payload.list->NameAt(0)), text);
                ASSERT_EQ(back->payload.list->At(0)->type, JSON_STRING);
                EXPECT_EQ(std::string(back->payload.list->At(0)->payload.text), text);
                EXPECT_EQ(Text(back.get()), written);
            }
        }
        // An unterminated text of this length, running into the end of the input.
        std::string err;
        EXPECT_EQ(Parse("\"" + std::string(size_t(length), 'x'), &err), nullptr);
        EXPECT_EQ(err, "Unterminated string constant in JSON file");
        // Here the input ends on a lone backslash, where a reader that skips the escaped character
        // without looking would step past the terminator.
        EXPECT_EQ(Parse("[\"a\", \"" + std::string(size_t(length), 'x') + "\\", &err), nullptr);
        EXPECT_EQ(err, "Unterminated string constant in JSON file");

        // Every third length ends in a carriage return, line feed and tab, so a run of plain
        // blanks is followed by the other kinds.
        const std::string blanks = std::string(size_t(length), ' ') + (length % 3 == 0 ? "\r\n\t" : "");
        JsonPtr list = Parse("[" + blanks + "1," + blanks + "\"b\"" + blanks + "]");
        ASSERT_NE(list, nullptr) << length;
        EXPECT_EQ(Text(list.get()), "[\n  1,\n  \"b\"\n]");
        EXPECT_EQ(Parse("[1," + blanks, &err), nullptr);
        EXPECT_EQ(err, "Ran off end of JSON file") << length;
    }
}

TEST(JSONReader, ParsedListsTakeMoreMembers) {
    JsonPtr list = Parse("[1, 2, 3]");
    ASSERT_NE(list, nullptr);
    // Goes well past the three members that were read, so a list from the reader has to grow like
    // one built by hand.
    for (int i = 4; i <= 20; ++i) list->PushNumber(i);
    EXPECT_EQ(list->payload.list->Count(), 20);
    JsonPtr object = Parse("{\"a\": {\"b\": [true]}, \"c\": \"d\"}");
    ASSERT_NE(object, nullptr);
    object->AddNumber("e", 5);
    EXPECT_EQ(Text(object.get()),
              "{\n  \"a\": {\n    \"b\": [\n      true\n    ]\n  },\n  \"c\": \"d\",\n  \"e\": 5\n}");
}

// An array goes on one line when it holds nothing but numbers and at most 16 of them; otherwise
// each member gets its own line, indented by two blanks per level. Objects with members use a line
// for each. Values handed to Add or Push belong to the tree from then on, so only the top is held
// by a smart pointer.
TEST(JSONWriter, LayoutOfThePartsExamples) {
    JsonPtr doc(WFJSONNewObject());
    WFJSONValue* a = WFJSONNewArray();
    a->PushNumber(1);
    a->PushNumber(2.5);
    doc->Add("a", a);
    WFJSONValue* b = WFJSONNewObject();
    b->AddString("c", "x");
    doc->Add("b", b);
    EXPECT_EQ(Text(doc.get()),
              "{\n"
              "  \"a\": [1, 2.5],\n"
              "  \"b\": {\n"
              "    \"c\": \"x\"\n"
              "  }\n"
              "}");

    JsonPtr sixteen(WFJSONNewArray()), seventeen(WFJSONNewArray());
    std::string one = "[", many = "[\n";
    for (int i = 0; i < 17; ++i) {
        // Counts 0 to 15 into the short array, so it ends with exactly 16 members, while the other
        // takes a seventeenth and changes layout. The expected texts grow alongside.
        if (i < 16) {
            sixteen->PushNumber(i);
            one += (i ? ", " : "") + std::to_string(i);
        }
        seventeen->PushNumber(i);
        many += "  " + std::to_string(i) + (i < 16 ? ",\n" : "\n");
    }
    EXPECT_EQ(Text(sixteen.get()), one + "]");
    EXPECT_EQ(Text(seventeen.get()), many + "]");

    JsonPtr strings(WFJSONNewArray());
    strings->PushString("s");
    EXPECT_EQ(Text(strings.get()), "[\n  \"s\"\n]");

    JsonPtr named(WFJSONNewObject());
    named->AddNumber("", 1);
    named->AddNumber("k", 2);
    named->AddNumber(nullptr, 3);
    // A missing or empty name becomes "element" and the position counted from 1. Named members
    // count too, so the third is element3 and not element2.
    EXPECT_EQ(Text(named.get()), "{\n  \"element1\": 1,\n  \"k\": 2,\n  \"element3\": 3\n}");

    JsonPtr nested(WFJSONNewArray());
    nested->Push(WFJSONNewArray());
    nested->Push(WFJSONNewObject());
    nested->Push(new WFJSONValue(true));
    nested->Push(new WFJSONValue());
    EXPECT_EQ(Text(nested.get()), "[\n  [],\n  {},\n  true,\n  null\n]");
    // A null pointer in place of a tree is written like a null value.
    EXPECT_EQ(Text(nullptr), "null");
}

// Whole numbers are written out with all their digits, others with eight significant ones:
// 123456789.5 needs nine before the point and turns to the exponent form. JSON has no notation for
// infinity or NaN, so these become null.
TEST(JSONWriter, Numbers) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {-0.0, "-0"},
        {1e20, "100000000000000000000"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.33333333"},
        {-2.5, "-2.5"},
        {123456789.5, "1.2345679e+08"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases) {
        WFJSONValue v(c.x);
        EXPECT_EQ(Text(&v), c.text) << c.x;
    }
}

TEST(JSONWriter, NumbersMatchCFormattingUnderAnyLocale) {
    CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // The fixed seed makes a failure come back with the same numbers on the next run.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    for (int i = 0; i < 2000; ++i) {
        double x = mantissa(rng) * std::pow(10.0, exponent(rng));
        // Random values with a fraction would rarely reach the "%.0f" branch; rounding every third
        // one makes sure that it is tried.
        if (i % 3 == 0) x = std::round(x);
        WFJSONValue v(x);
        char expect[512];
        locale_t previous = uselocale(c);
        std::snprintf(expect, sizeof expect, x == std::floor(x) ? "%.0f" : "%.8g", x);
        uselocale(previous);
        ASSERT_EQ(Text(&v), expect) << x;
        // And the reader takes it back under the comma locale too.
        double back = 0;
        JsonPtr r = Parse(expect);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ReadDouble(back));
        char again[512];
        uselocale(c);
        std::snprintf(again, sizeof again, x == std::floor(x) ? "%.0f" : "%.8g", back);
        uselocale(previous);
        // The reread number is formatted again and the texts are compared, because the eight
        // digits need not give x back exactly. The locale is restored before this check, since a
        // failed ASSERT leaves the function at once.
        ASSERT_STREQ(again, expect);
    }
    freelocale(c);
}

// The reference text is made before the comma locale is set. A reader or writer that followed the
// locale would stop at the point in 1.25 or write 1,25, which in a list could not be told from two
// members.
TEST(JSONWriter, LocaleRoundTripGivesTheSameText) {
    const char* text = "{\n  \"PresetVersion\": 1.25,\n  \"v\": [0.5, -1.25e-07, 3, 1e+30],\n  \"s\": \"a,b\"\n}";
    std::string plain;
    {
        JsonPtr v = Parse(text);
        ASSERT_NE(v, nullptr);
        plain = Text(v.get());
    }
    CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
    JsonPtr v = Parse(text);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Text(v.get()), plain);
    double version = 0;
    ASSERT_TRUE(v->GetPresetVersion(version));
    EXPECT_EQ(version, 1.25);
}

TEST(JSONWriter, NonFiniteNumbersReadBackAsNaN) {
    JsonPtr doc(WFJSONNewObject());
    doc->AddNumber("ratio", std::nan(""));
    doc->AddNumber("big", std::numeric_limits<double>::infinity());
    JsonPtr back = Parse(Text(doc.get()));
    ASSERT_NE(back, nullptr);
    for (const char* name : {"ratio", "big"}) {
        WFJSONValue* m = back->Member(name, JSON_NULL);
        ASSERT_NE(m, nullptr) << name;
        double d = 0;
        // A null value reads as NaN and counts as success, which closes the circle for numbers
        // that had to be written as null. The sign of an infinity and the difference from NaN are
        // lost.
        EXPECT_TRUE(m->ReadDouble(d));
        EXPECT_TRUE(std::isnan(d));
    }
    WFJSONValue s("x");
    double d = 5;
    // A value of another type fails and leaves the caller's number alone.
    EXPECT_FALSE(s.ReadDouble(d));
    EXPECT_EQ(d, 5);
}

TEST(JSONWriter, Escaping) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"\xC3\xA9", "\\u00E9"},
        {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        {"\xE2\x82\xAC", "\\u20AC"},
        {"a\tb", "a\\tb"},
        {"\x01", "\\u0001"},
        {"\b\f", "\\u0008\\u000C"},
        {"\"\\\n\r", "\\\"\\\\\\n\\r"},
        {"/\x7F", "/\x7F"},
        {"\xFF"
         "a\xC3",
         "\xFF"
         "a\xC3"},                    // stray bytes are copied
        {"\xED\xA0\xBD", "\\uD83D"},  // a lone high half as the reader stores it
        {"\xED\xB2\x80", "\\uDC80"},  // and a lone low half, which stays ASCII too
    };
    for (const Case& c : cases) {
        StrBuf s;
        s.AssignC(c.text);
        // Works in place: the text in s is replaced by its escaped form, without the surrounding
        // quotes that the writer adds.
        WFJSONEscape(s);
        EXPECT_EQ(Str(s), c.escaped) << c.text;
        WFJSONValue v(c.text);
        EXPECT_EQ(Text(&v), std::string("\"") + c.escaped + "\"");
        // Whatever was escaped reads back to the same bytes.
        JsonPtr back = Parse(std::string("\"") + c.escaped + "\"");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back->payload.text), c.text);
    }
    JsonPtr doc(WFJSONNewObject());
    // Names go through the same escaping as string values.
    doc->AddNumber("\xC3\xA9\"", 1);
    EXPECT_EQ(Text(doc.get()), "{\n  \"\\u00E9\\\"\": 1\n}");
}

TEST(JSONWriter, NullMemberPointersWriteAsNull) {
    JsonPtr arr(WFJSONNewArray());
    arr->PushNumber(1);
    // Adding to the list directly is how a null pointer gets in as a member. It is not a number,
    // so the array loses its one-line layout.
    arr->payload.list->Add(nullptr, nullptr);
    EXPECT_FALSE(arr->payload.list->AllNumbers());
    EXPECT_EQ(Text(arr.get()), "[\n  1,\n  null\n]");
    JsonPtr obj(WFJSONNewObject());
    obj->payload.list->Add("a", nullptr);
    EXPECT_EQ(Text(obj.get()), "{\n  \"a\": null\n}");
    // Find answers with the position, as the name is there, but Member needs a value whose type it
    // can compare and finds none.
    EXPECT_EQ(obj->Member("a", JSON_NULL), nullptr);
    EXPECT_EQ(obj->payload.list->Find("a"), 0);
    // Positions outside the list answer null.
    EXPECT_EQ(obj->payload.list->At(1), nullptr);
    EXPECT_EQ(obj->payload.list->At(-1), nullptr);
    EXPECT_EQ(obj->payload.list->NameAt(-1), nullptr);
}

// The writer returns 1 on success and -1 when the tree itself cannot be written. A failure inside
// a member has to travel up through its parents, otherwise the caller would take half a document
// for a whole one.
TEST(JSONWriter, FailuresArePassedUp) {
    StrBuf out, err;
    WFJSONValue bad;
    bad.type = 9;
    EXPECT_EQ(WFJSONToText(&bad, out, err), -1);
    EXPECT_EQ(Str(err), "Unknown object type in WFJSONwrite");

    // A corrupt member fails the document, not only the member.
    JsonPtr doc(WFJSONNewObject());
    auto* member = new WFJSONValue();
    member->type = -1;
    doc->AddNumber("a", 1);
    doc->Add("b", member);
    // Both failures have the same message, so the old one is cleared to be sure that the new call
    // set it.
    err.Clear();
    EXPECT_EQ(WFJSONToText(doc.get(), out, err), -1);
    EXPECT_EQ(Str(err), "Unknown object type in WFJSONwrite");

    // A built tree far deeper than the reader accepts is refused, and frees without recursing.
    JsonPtr deep(WFJSONNewArray());
    WFJSONValue* at = deep.get();
    for (int i = 0; i < 100000; ++i) {
        WFJSONValue* next = WFJSONNewArray();
        // Ownership passes to the parent at once and the bare pointer only walks down, so deep
        // alone frees the 100001 arrays, whatever happens in between.
        at->Push(next);
        at = next;
    }
    err.Clear();
    EXPECT_EQ(WFJSONToText(deep.get(), out, err), -1);
    EXPECT_EQ(Str(err), "Nesting deeper than 512 levels in WFJSONwrite");
}

TEST(JSONValues, BuildingAndLookups) {
    JsonPtr doc(WFJSONNewObject());
    doc->AddNumber("workflow", 3);
    doc->AddString("name", "first");
    doc->AddString("name", "second");
    doc->AddNumber("PresetVersion", 1.125);
    doc->Add("value", new WFJSONValue(false));
    doc->AddString("Name", "case");

    WFJSONValue stray;  // an object takes no nameless member
    // The refused value lives on the stack. If Push took it anyway, the tree would later delete
    // memory that never came from new.
    EXPECT_FALSE(doc->Push(&stray));

    const WFJSONList& list = *doc->payload.list;
    EXPECT_EQ(list.Count(), 6);
    // Names are kept in an array parallel to the values, so the two counts must agree and a
    // position found by name can be used on the values.
    EXPECT_EQ(list.names.count, 6);
    // Names match by exact case, and of two equal names the first added wins: "name" is at 1
    // although 2 has it too, and "Name" at 5 is a different member.
    EXPECT_EQ(list.Find("name"), 1);
    EXPECT_EQ(list.Find("NAME"), -1);
    EXPECT_FALSE(list.AllNumbers());

    StrBuf s;
    EXPECT_TRUE(doc->GetString("name", s));
    EXPECT_EQ(Str(s), "first");
    s.AssignC("keep");
    // The member exists but holds a number. That is treated like a missing one, and the caller's
    // text stays.
    EXPECT_FALSE(doc->GetString("workflow", s));  // a number, not a string
    EXPECT_FALSE(doc->GetString("missing", s));
    EXPECT_EQ(Str(s), "keep");
    EXPECT_EQ(doc->Member("workflow", JSON_STRING), nullptr);
    ASSERT_NE(doc->ValueMember(), nullptr);
    EXPECT_EQ(doc->ValueMember()->type, JSON_BOOL);
    double version = 0;
    EXPECT_TRUE(doc->GetPresetVersion(version));
    EXPECT_EQ(version, 1.125);

    struct Case {
        double workflow;
        bool ok;
    } cases[] = {{3, true}, {-7, true}, {2.5, false}, {std::nan(""), false}, {1e20, false}};
    // A member reads as an int when it is a whole number within the int range. 2.5, NaN and 1e20
    // are refused, and out keeps its 99.
    for (const Case& c : cases) {
        JsonPtr w(WFJSONNewObject());
        w->AddNumber("workflow", c.workflow);
        int out = 99;
        EXPECT_EQ(w->GetWorkflow(out), c.ok) << c.workflow;
        // The cast is evaluated only in the accepted cases; converting NaN or 1e20 to int would be
        // undefined.
        EXPECT_EQ(out, c.ok ? int(c.workflow) : 99);
    }
    // Any member name reads the same way; a text holding digits is no number.
    JsonPtr counts(WFJSONNewObject());
    counts->AddNumber("count", 12);
    counts->AddNumber("half", 0.5);
    counts->AddString("text", "4");
    int n = -1;
    EXPECT_TRUE(counts->GetIntMember("count", n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(counts->GetIntMember("half", n));
    EXPECT_FALSE(counts->GetIntMember("text", n));
    EXPECT_FALSE(counts->GetIntMember("workflow", n));
    EXPECT_EQ(n, 12);

    // Lookups on anything but an object answer nothing.
    JsonPtr arr(WFJSONNewArray());
    arr->PushNumber(1);
    arr->PushString("two");
    int wf = 0;
    EXPECT_FALSE(arr->GetWorkflow(wf));
    EXPECT_EQ(arr->ValueMember(), nullptr);
    EXPECT_EQ(arr->payload.list->Find("x"), -1);
    // The mirror of the refusal above: an array takes no named member, and stray again stays with
    // the test.
    EXPECT_FALSE(arr->Add("x", &stray));
    WFJSONValue num(1.0);
    EXPECT_EQ(num.Member("a", JSON_NUMBER), nullptr);
    JsonPtr empty(WFJSONNewArray());
    // With no member to contradict it the answer is true, so callers that need at least one number
    // must check the count as well.
    EXPECT_TRUE(empty->payload.list->AllNumbers());
}

// A boolean has no field of its own; it uses the number field, and the type alone tells true from
// 1.
TEST(JSONValues, BooleanPayloadIsTheDoubleOneOrZero) {
    WFJSONValue t(true), f(false);
    EXPECT_EQ(t.payload.number, 1.0);
    EXPECT_EQ(f.payload.number, 0.0);
    EXPECT_EQ(Text(&t), "true");
    EXPECT_EQ(Text(&f), "false");
}

// Destroying 200000 levels by having each value delete its members would use one stack frame or
// more per level. Arrays and objects alternate so that both kinds of list are taken apart this
// way.
TEST(JSONValues, FreeingAVeryDeepTreeDoesNotRecurse) {
    WFJSONValue* top = WFJSONNewObject();
    WFJSONValue* at = top;
    for (int i = 0; i < 200000; ++i) {
        WFJSONValue* next = (i & 1) ? WFJSONNewObject() : WFJSONNewArray();
        if (at->type == JSON_OBJECT)
            at->Add("k", next);
        else
            at->Push(next);
        // Added after the nested value, so each level has something left to free besides the child
        // that leads further down.
        at->PushString("sibling");
        at = next;
    }
    delete top;  // AddressSanitizer reports any leak or overflow
}

TEST_F(JSONFileTest, WriteFileEndsWithTwoLineFeedsAndReadsBack) {
    fs::path p = dir / "out.json";
    JsonPtr doc(WFJSONNewObject());
    doc->AddNumber("a", 0.5);
    StrBuf err;
    EXPECT_EQ(WFJSONWriteFile(doc.get(), p.c_str(), err), 1);
    // The text form ends in one line feed, and the file gets a second one after it.
    EXPECT_EQ(ReadBytes(p), "{\n  \"a\": 0.5\n}\n\n");
    JsonPtr back(WFJSONReadFile(p.c_str(), err));
    ASSERT_NE(back, nullptr) << Str(err);
    EXPECT_EQ(Text(back.get()), "{\n  \"a\": 0.5\n}");
}

TEST_F(JSONFileTest, WriteFailuresKeepTheOldFile) {
    fs::path p = dir / "keep.json";
    std::ofstream(p, std::ios::binary) << "[1]\n";

    StrBuf err;
    WFJSONValue bad;
    bad.type = 7;
    // -1 means that the tree could not be written, 0 below that the file could not. In both cases
    // the target keeps its earlier content, which is why it is read again after the call.
    EXPECT_EQ(WFJSONWriteFile(&bad, p.c_str(), err), -1);
    EXPECT_EQ(Str(err), "Unknown object type in WFJSONwrite");
    EXPECT_EQ(ReadBytes(p), "[1]\n");

    WFJSONValue ok(2.0);
    err.Clear();
    fs::path missing = dir / "no-such-folder" / "x.json";
    EXPECT_EQ(WFJSONWriteFile(&ok, missing.c_str(), err), 0);
    EXPECT_EQ(Str(err), "Couldn't open file");

    // A rename that fails (the target is a folder) reports 0 and leaves the target alone.
    fs::path folder = dir / "folder.json";
    fs::create_directory(folder);
    // With a file inside, the test would notice if the folder had been removed or emptied to make
    // room for the new file.
    std::ofstream(folder / "inside", std::ios::binary) << "x";
    err.Clear();
    EXPECT_EQ(WFJSONWriteFile(&ok, folder.c_str(), err), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ReadBytes(folder / "inside"), "x");

    if (geteuid() != 0) {  // root ignores the folder's permissions
        // Without write permission no temporary can be made in the folder, although keep.json
        // itself is still writable. The execute bit stays so that paths into the folder can be
        // resolved.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        err.Clear();
        EXPECT_EQ(WFJSONWriteFile(&ok, p.c_str(), err), 0);
        EXPECT_EQ(Str(err), "Couldn't open file");
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(ReadBytes(p), "[1]\n");
    }
}

TEST_F(JSONFileTest, ReadFileStopsAtNulAndLeavesErrorOnMissingFile) {
    fs::path p = dir / "nul.json";
    // The length of 14 puts the NUL and the words after it into the file. Reading stops at the
    // NUL, so the text is "[1, 2" and lacks its bracket; in the next case the array is closed
    // before the NUL and the rest is ignored.
    std::ofstream(p, std::ios::binary) << std::string("[1, 2\0 garbage", 14);
    StrBuf err;
    JsonPtr v(WFJSONReadFile(p.c_str(), err));
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(Str(err), "Missing comma in JSON file");  // the text ends right after the member

    std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string("[1, 2]\0 garbage", 15);
    v.reset(WFJSONReadFile(p.c_str(), err));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Text(v.get()), "[1, 2]");

    err.AssignC("untouched");
    // A file that cannot be read gives null without a message, so a caller has to clear the text
    // beforehand to tell this from malformed JSON.
    EXPECT_EQ(WFJSONReadFile((dir / "absent.json").c_str(), err), nullptr);
    EXPECT_EQ(Str(err), "untouched");

    std::ofstream(p, std::ios::binary | std::ios::trunc) << "{\r\n  \"a\": [1,\r\n 2]\r\n}\r\n";
    v.reset(WFJSONReadFile(p.c_str(), err));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Text(v.get()), "{\n  \"a\": [1, 2]\n}");
}
