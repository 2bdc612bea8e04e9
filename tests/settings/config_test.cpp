/*
 * Checks a process-wide configuration store that keeps numbers and texts under pairs of section
 * and key codes, each code holding up to four characters. The store is filled by the setters, from
 * text files, from binary files in either byte order and from the image built into the program,
 * and is read back through the getters, the listings and the written files. Entries sit in 71
 * buckets, and listings and writers walk them in bucket order, so the expected order is worked out
 * from that rule. As the store outlives a test, the fixture empties it before and after each one.
 */
#include "settings/config.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "tests/support/commalocale.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// Packs the characters with the first one highest: "def" becomes 0x00646566. From the fifth
// character on the earliest ones are shifted out, so only the last four count, and an empty text
// gives 0. The cast keeps bytes above 0x7F from being sign-extended. Written out here so that
// expected codes do not depend on FourCCFromText.
constexpr uint32_t C4(const char* text) {
    uint32_t code = 0;
    for (; *text; ++text) code = code * 256u + uint8_t(*text);
    return code;
}

const uint32_t kDef = 0x00646566;

std::string Slurp(const fs::path& path) {
    std::optional<std::string> bytes = ReadWholeFile(path.c_str());
    return bytes ? *bytes : std::string();
}

void Spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string Fixture(const char* name) { return std::string(QUARVELIN_TEST_DATA) + "/config/" + name; }

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigFree(); }
    void TearDown() override { ConfigFree(); }
    // Must be declared before dir, which is initialised from it: members are initialised in the
    // order of their declaration.
    TempFolder temp{"config"};
    fs::path dir = temp.Path();
};

std::vector<uint32_t> ToVector(const ConfigCodeList& list) { return std::vector<uint32_t>(list.begin(), list.end()); }

// The config.bin bytes of one record, little-endian, or big-endian when swapped.
std::string Record(uint32_t section, uint32_t key, double number, const char* text, bool swapped = false) {
    std::string out;
    auto put = [&](uint64_t v, int n) {
        // Byte i is taken from the low end, or from the high end when swapped: 4 in four bytes is
        // 04 00 00 00 or 00 00 00 04.
        for (int i = 0; i < n; ++i) out.push_back(char(v >> (8 * (swapped ? n - 1 - i : i))));
    };
    put(section, 4);
    put(key, 4);
    put(std::bit_cast<uint64_t>(number), 8);
    // The length counts the closing zero, so "Low" has length 4. Length 0 means that the record
    // holds no text at all, while an empty text would have length 1.
    const size_t length = text ? std::strlen(text) + 1 : 0;
    put(length, 4);
    if (text) out.append(text, length);
    return out;
}

}  // namespace

TEST(FourCC, FromAndToText) {
    EXPECT_EQ(FourCCFromText("def"), 0x00646566u);
    EXPECT_EQ(FourCCFromText("ccf1"), 0x63636631u);
    EXPECT_EQ(FourCCFromText("abcdef"), FourCCFromText("cdef"));  // keeps the last four
    EXPECT_EQ(FourCCFromText(""), 0u);

    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, ""},
        {0x00646566, "def"},
        {0x41004200, "AB"},  // inner zero skipped, stops once only zeros remain
        {0x00000041, "A"},
        {0x41220142, "AB"},   // a double quote and a control byte are dropped
        {0x27414243, "ABC"},  // so is a single quote
        {0x7F414243, "ABC"},
        {0x20202020, "    "},
    };
    for (const Case& c : cases) {
        // Room for four characters and the zero. It is filled with 'x' so that a missing zero
        // would show in the comparison.
        char out[5];
        std::memset(out, 'x', sizeof out);
        FourCCToText(c.code, out);
        EXPECT_STREQ(out, c.text) << std::hex << c.code;
    }
}

TEST_F(ConfigTest, SetGetRemoveAndWalkOrder) {
    // A missing entry reads as 0 or as a null text, so only ConfigHas tells it from a stored zero.
    EXPECT_EQ(ConfigHas(C4("ccf1"), C4("mest")), 0);
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("mest")), 0.0);
    EXPECT_EQ(ConfigGetInt(C4("ccf1"), C4("mest")), 0);
    EXPECT_EQ(ConfigGetString(C4("ccf1"), C4("name")), nullptr);

    ConfigSetDouble(C4("ccf1"), C4("mest"), 2.5);
    ConfigSetDouble(C4("ccf1"), C4("mest"), 2.6);  // replaces
    ConfigSetString(C4("ccf1"), C4("name"), "Normal Motion");
    ConfigSetInt(C4("ccf1"), C4("Mtkc"), 120);
    EXPECT_EQ(ConfigHas(C4("ccf1"), C4("mest")), 1);
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("mest")), 2.6);
    // Rounded to the nearest integer, not cut off: 2.6 reads as 3.
    EXPECT_EQ(ConfigGetInt(C4("ccf1"), C4("mest")), 3);
    EXPECT_EQ(ConfigGetInt(C4("ccf1"), C4("Mtkc")), 120);
    EXPECT_STREQ(ConfigGetString(C4("ccf1"), C4("name")), "Normal Motion");
    // An entry with a text reads as 0 when asked for its number.
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("name")), 0.0);
    ConfigCodeList keys;
    // The key mest was set twice but is one entry, so with name and Mtkc there are three.
    EXPECT_EQ(ConfigKeys(C4("ccf1"), keys), 3);

    // Setting a text from the entry's own text, and a number over a text.
    ConfigSetString(C4("ccf1"), C4("name"), ConfigGetString(C4("ccf1"), C4("name")));
    EXPECT_STREQ(ConfigGetString(C4("ccf1"), C4("name")), "Normal Motion");
    ConfigSetDouble(C4("ccf1"), C4("name"), 4);
    EXPECT_EQ(ConfigGetString(C4("ccf1"), C4("name")), nullptr);

    // Out-of-range numbers read as the nearest int32.
    ConfigSetDouble(1, 1, 1e300);
    EXPECT_EQ(ConfigGetInt(1, 1), INT32_MAX);
    ConfigSetDouble(1, 1, -1e300);
    EXPECT_EQ(ConfigGetInt(1, 1), INT32_MIN);
    ConfigSetDouble(1, 1, std::nan(""));
    EXPECT_EQ(ConfigGetInt(1, 1), 0);

    EXPECT_EQ(ConfigRemove(C4("ccf1"), C4("mest")), 1);
    EXPECT_EQ(ConfigRemove(C4("ccf1"), C4("mest")), 0);
    EXPECT_EQ(ConfigHas(C4("ccf1"), C4("mest")), 0);
    ConfigRemoveSection(C4("ccf1"));
    EXPECT_EQ(ConfigKeys(C4("ccf1"), keys), 0);
    // Clears the entry (1, 1) left by the range checks, so that the store holds just the five
    // entries set next.
    ConfigFree();

    // Walk order is bucket order ((section ^ key) mod 71), then insertion order in a bucket.
    ConfigSetDouble(2, 0, 1);   // bucket 2
    ConfigSetDouble(1, 0, 1);   // bucket 1
    ConfigSetDouble(2, 72, 1);  // bucket 74 % 71 = 3
    ConfigSetDouble(72, 0, 1);  // bucket 1, after (1, 0)
    ConfigSetDouble(3, 75, 1);  // bucket 72 % 71 = 1
    ConfigCodeList list;
    EXPECT_EQ(ConfigSections(list), 4);
    // Bucket 1 holds sections 1, 72 and 3 in the order they were set, and bucket 2 holds section
    // 2. Section 2 turns up again in bucket 3 but is listed once, at its first place.
    EXPECT_EQ(ToVector(list), (std::vector<uint32_t>{1, 72, 3, 2}));
    EXPECT_EQ(ConfigKeys(2, list), 2);
    EXPECT_EQ(ToVector(list), (std::vector<uint32_t>{0, 72}));
    EXPECT_EQ(ConfigSectionsWithKey(0, list), 3);
    // Section 3 is missing because its only key is 75; section 2 comes last because its bucket
    // does.
    EXPECT_EQ(ToVector(list), (std::vector<uint32_t>{1, 72, 2}));
}

TEST_F(ConfigTest, TextGrammar) {
    ASSERT_EQ(ConfigParseText(Fixture("grammar.txt").c_str()), 1);

    // Before any section line, entries go to the section of "def".
    EXPECT_EQ(ConfigGetDouble(kDef, C4("pthf")), 7.0);
    // A code given as a value is stored as the number of that code, not as a text.
    EXPECT_EQ(ConfigGetDouble(kDef, C4("type")), double(C4("glob")));

    EXPECT_STREQ(ConfigGetString(C4("ccf1"), C4("name")), "Normal Motion");
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("mntf")), 0.66);
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("type")), double(C4("ccft")));
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("Mtkc")), 120.0);
    EXPECT_EQ(ConfigHas(C4("ccf1"), C4("empt")), 0);  // empty quotes are no entry
    EXPECT_EQ(ConfigHas(C4("ccf1"), C4("solo")), 0);
    ConfigCodeList keys;
    // These are name, mntf, type and Mtkc; the two refused lines add nothing.
    EXPECT_EQ(ConfigKeys(C4("ccf1"), keys), 4);

    EXPECT_EQ(ConfigGetDouble(C4("afsl"), C4("mxfm")), 150.0);
    EXPECT_EQ(ConfigGetDouble(C4("afsl"), C4("urcc")), double(C4("ab")));  // long key: last four
    EXPECT_STREQ(ConfigGetString(C4("afsl"), C4("exty")), "say x");
    ConfigCodeList sections;
    EXPECT_EQ(ConfigSections(sections), 3);

    // A second parse appends duplicates; lookups keep the first.
    const fs::path again = dir / "again.txt";
    // No section is cleared when it is named again, so both lines go into the existing ccf1.
    Spit(again, "config 'ccf1'\nmntf 9\nname \"Other\"\n");
    ASSERT_EQ(ConfigParseText(again.c_str()), 1);
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("mntf")), 0.66);
    EXPECT_STREQ(ConfigGetString(C4("ccf1"), C4("name")), "Normal Motion");
    // The text parser adds without looking for an earlier entry, so the four keys become six. The
    // setters, by contrast, replace.
    EXPECT_EQ(ConfigKeys(C4("ccf1"), keys), 6);

    EXPECT_EQ(ConfigParseText((dir / "missing.txt").c_str()), 0);
}

TEST_F(ConfigTest, TextLinesAreBounded) {
    // Overlong words and lines neither overflow nor turn into entries.
    const std::string longWord(600, 'k');
    const std::string longSection(100, 's');
    // The good line "last 2" stands after the overlong ones, so it shows that reading picks up
    // again at a proper line start. If the rest of a long line were taken for a new line, the key
    // count at the end would be higher than two.
    Spit(dir / "long.txt", "config '" + longSection + "'\nkeep 1\n" + longWord + " 5\n" + "text \"" +
                               std::string(520, 't') + "\"\n" + std::string(40, 'w') + " 5\nlast 2\n");
    ASSERT_EQ(ConfigParseText((dir / "long.txt").c_str()), 1);
    const uint32_t section = C4("ssss");  // 31 of the letters, of which the last four count
    EXPECT_EQ(ConfigGetDouble(section, C4("keep")), 1.0);
    EXPECT_EQ(ConfigGetDouble(section, C4("last")), 2.0);
    EXPECT_EQ(ConfigHas(section, C4("text")), 0);
    ConfigCodeList keys;
    EXPECT_EQ(ConfigKeys(section, keys), 2);  // a 40-letter key word is no key
}

TEST_F(ConfigTest, TextWriterFormatAndCommaLocale) {
    // Under this locale the C library writes 0.66 as "0,66" and stops reading "0.66" at the point.
    // The file has to use the point both ways whatever the locale; where the locale is not
    // installed, the test would show nothing and is skipped.
    CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";

    ConfigSetDouble(C4("ccf1"), C4("mntf"), 0.66);
    // Numbers are written with twelve significant digits, so a third does not come back exactly.
    // That is why this entry is left out of the comparison after reading.
    ConfigSetDouble(C4("ccf1"), C4("big"), 1.0 / 3.0);
    // Double quotes and the tab each become an underscore, so the closing quote and the tab
    // together give two. The two bytes of the accented letter pass unchanged.
    ConfigSetString(C4("ccf1"), C4("name"), "say \"hi\"\tnow \xC3\xA9");
    // The bytes 01 and 02 are lost in the file, so the entry comes back under the code of "AB" and
    // no longer under the one it was set with.
    ConfigSetDouble(0x01024142, C4("key"), 1e20);  // unprintable section bytes are dropped
    const fs::path path = dir / "out.txt";
    ASSERT_EQ(ConfigWriteText(path.c_str()), 1);

    // The sections and entries come in walk order, computed here from the bucket rule.
    std::map<int, std::vector<std::string>> byBucket;
    auto bucket = [](uint32_t s, uint32_t k) { return int((s ^ k) % 71); };
    byBucket[bucket(C4("ccf1"), C4("mntf"))].push_back("mntf 0.66\n");
    byBucket[bucket(C4("ccf1"), C4("big"))].push_back("big 0.333333333333\n");
    byBucket[bucket(C4("ccf1"), C4("name"))].push_back("name \"say _hi__now \xC3\xA9\"\n");
    std::string ccf1 = "config 'ccf1'\n";
    // The map runs through the buckets in rising order, and lines within one bucket keep the order
    // in which the entries were set, just as the store does.
    for (auto& [b, lines] : byBucket)
        for (auto& line : lines) ccf1 += line;
    const std::string other = "config 'AB'\nkey 1e+20\n";
    // The section with the lowest bucket is written first. The comparisons are strict because ccf1
    // was set earlier and wins when both share a bucket.
    const std::string expected = bucket(0x01024142, C4("key")) < bucket(C4("ccf1"), C4("mntf")) &&
                                         bucket(0x01024142, C4("key")) < bucket(C4("ccf1"), C4("big")) &&
                                         bucket(0x01024142, C4("key")) < bucket(C4("ccf1"), C4("name"))
                                     ? other + ccf1
                                     : ccf1 + other;
    EXPECT_EQ(Slurp(path), expected);

    // Read back under the same locale: the numbers keep their value.
    ConfigFree();
    ASSERT_EQ(ConfigParseText(path.c_str()), 1);
    EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("mntf")), 0.66);
    EXPECT_EQ(ConfigGetDouble(C4("AB"), C4("key")), 1e20);
    EXPECT_STREQ(ConfigGetString(C4("ccf1"), C4("name")), "say _hi__now \xC3\xA9");
}

TEST_F(ConfigTest, BinaryLayoutAndByteSwappedTwin) {
    ConfigSetDouble(C4("ccf1"), C4("mntf"), 0.66);
    ConfigSetString(C4("ccf1"), C4("name"), "Low");
    const fs::path path = dir / "config.bin";
    ASSERT_EQ(ConfigWriteBin(path.c_str()), 1);
    const std::string bytes = Slurp(path);
    // The magic tells the byte order: "gfcs" is the code scfg stored low byte first, and "scfg" is
    // the same code high byte first.
    ASSERT_EQ(bytes.substr(0, 4), "gfcs");
    // Each record as laid out by hand, in walk order.
    const bool mntfFirst = (C4("ccf1") ^ C4("mntf")) % 71 <= (C4("ccf1") ^ C4("name")) % 71;
    const std::string a = Record(C4("ccf1"), C4("mntf"), 0.66, nullptr);
    const std::string b = Record(C4("ccf1"), C4("name"), 0.0, "Low");
    EXPECT_EQ(bytes, "gfcs" + (mntfFirst ? a + b : b + a));
    // The magic, two heads of 20 bytes, and "Low" with its zero make 48. The number record has
    // nothing after its head.
    EXPECT_EQ(bytes.size(), 4u + 20 + 20 + 4);

    // The big-endian twin reads to the same entries.
    const std::string swapped = std::string("scfg") + Record(C4("ccf1"), C4("mntf"), 0.66, nullptr, true) +
                                Record(C4("ccf1"), C4("name"), 0.0, "Low", true);
    Spit(dir / "swapped.bin", swapped);
    for (const fs::path& file : {path, dir / "swapped.bin"}) {
        // Without this the second file would be read on top of the entries of the first, and the
        // checks could pass on those.
        ConfigFree();
        ASSERT_EQ(ConfigReadBin(file.c_str()), 1) << file;
        EXPECT_EQ(ConfigGetDouble(C4("ccf1"), C4("mntf")), 0.66);
        EXPECT_STREQ(ConfigGetString(C4("ccf1"), C4("name")), "Low");
        ConfigCodeList keys;
        EXPECT_EQ(ConfigKeys(C4("ccf1"), keys), 2);
    }

    // An empty file after the magic is a valid empty configuration.
    Spit(dir / "empty.bin", "gfcs");
    EXPECT_EQ(ConfigReadBin((dir / "empty.bin").c_str()), 1);
    EXPECT_EQ(ConfigReadBin((dir / "missing.bin").c_str()), 0);
}

TEST_F(ConfigTest, DamagedBinaryFilesAreRefused) {
    // Each fixture holds two good records ('test' 'good' = 1.5, 'test' 'name' = "ok") and then
    // a damaged one.
    const char* fixtures[] = {"negative_length.bin", "huge_length.bin", "unterminated_text.bin", "cut_record.bin"};
    for (const char* name : fixtures) {
        ConfigFree();
        // A result of 0 does not mean an empty store: the records read before the damage stay in
        // it, so a caller that wants all or nothing has to free it.
        EXPECT_EQ(ConfigReadBin(Fixture(name).c_str()), 0) << name;
        EXPECT_EQ(ConfigGetDouble(C4("test"), C4("good")), 1.5) << name;  // read before the damage
        EXPECT_STREQ(ConfigGetString(C4("test"), C4("name")), "ok") << name;
        EXPECT_EQ(ConfigHas(C4("test"), C4("bad")), 0) << name;
    }
    ConfigFree();
    EXPECT_EQ(ConfigReadBin(Fixture("bad_magic.bin").c_str()), 0);
    // With a wrong magic no record is read at all, not even a good one.
    EXPECT_EQ(ConfigHas(C4("test"), C4("good")), 0);

    // The stream reader refuses the same lengths.
    for (const char* name : {"negative_length.bin", "huge_length.bin"}) {
        // The other two fixtures are not tried here because this reader treats such endings
        // differently: it keeps a text without its zero and takes a record cut short as the end.
        const std::string bytes = Slurp(Fixture(name));
        EXPECT_EQ(ReadConfigStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), 0) << name;
    }
}

TEST_F(ConfigTest, LoadPrefersTextAndRefreshesBinary) {
    const fs::path folder = dir / "prog";
    fs::create_directories(folder);
    // The two files hold different numbers, 3 here and 7 in the text, so the value read tells
    // which of them was used.
    Spit(folder / "config.bin", "gfcs" + Record(C4("glob"), C4("pthf"), 3, nullptr));
    Spit(folder / "config.txt", "config 'glob'\npthf 7\n");

    EXPECT_EQ(ConfigLoadFrom(folder.c_str()), 1);  // no separator at the end: one is added
    EXPECT_EQ(ConfigGetDouble(C4("glob"), C4("pthf")), 7.0);
    // Loading the text also rewrote the binary file, replacing the 3 by 7. That is why the next
    // load, with the text file gone, still gives 7.
    EXPECT_EQ(Slurp(folder / "config.bin"), "gfcs" + Record(C4("glob"), C4("pthf"), 7, nullptr));

    ConfigFree();
    fs::remove(folder / "config.txt");
    EXPECT_EQ(ConfigLoadFrom((folder.string() + "/").c_str()), 1);
    EXPECT_EQ(ConfigGetDouble(C4("glob"), C4("pthf")), 7.0);

    ConfigFree();
    fs::remove(folder / "config.bin");
    EXPECT_EQ(ConfigLoadFrom(folder.c_str()), 0);
}

// The default configuration as tabulated: each section's own values, and the values the
// five motion presets share.
struct Expect {
    const char* key;
    double number;
    const char* text = nullptr;
};

std::map<std::string, std::vector<Expect>> DefaultTable() {
    // Codes are compared as doubles. A double holds any 32-bit number exactly, so the equality
    // checks are reliable.
    const double ccft = C4("ccft");
    std::map<std::string, std::vector<Expect>> t;
    t["glob"] = {{"type", double(C4("glob"))}, {"dcor", double(C4("ccf1"))}, {"pthf", 7}};
    t["afsl"] = {{"type", double(C4("afsl"))}, {"mnct", 12}, {"mndf", 10}, {"mntf", 0.66}, {"mxfm", 120}};
    t["ster"] = {{"type", double(C4("ster"))}, {"name", 0, "Stereo"}, {"schx", 0.2}, {"schy", 0.1}};
    t["rdst"] = {{"type", double(C4("rdst"))}, {"name", 0, "Random Dot Stereo"}, {"schx", 0.2}, {"schy", 0.1}};
    t["ccf0"] = {{"type", ccft},    {"name", 0, "Gentle Motion (old)"},
                 {"ccft", 1},       {"Mtkc", 120},
                 {"bbsz", 7},       {"bdns", 0.001},
                 {"bmar", 0.00278}, {"bmat", 0.0278},
                 {"bthr", 0.06},    {"enac", 0},
                 {"mcov", 12},      {"mest", 1},
                 {"mtkl", 12},      {"pfsz", 5},
                 {"sbsz", 7},       {"sdns", 0.002},
                 {"smar", 0.00278}, {"smat", 0.0278},
                 {"sthr", 0.06}};
    // Twenty values. With the name and the seven columns of a row this makes 28 entries, and 29
    // where schx is given.
    const std::vector<Expect> shared = {{"type", ccft},    {"ccft", 1},       {"adjd", 0.1},    {"bbsz", 15},
                                        {"bmar", 0.00278}, {"bmat", 0.0556},  {"bthr", 0.06},   {"cdis", 0.25},
                                        {"enac", 1},       {"m1st", 6},       {"mmat", 4},      {"mxad", 8},
                                        {"n1st", 10},      {"n2nd", 50},      {"pfsz", 5},      {"sbsz", 7},
                                        {"sdns", 0.002},   {"smar", 0.00278}, {"smat", 0.0278}, {"sthr", 0.06}};
    struct Row {
        const char* section;
        const char* name;
        double Mtkc, bdns, mcov, mest, mpan, mtkl, rctr;
        // Empty where the section has no such entry at all, which is not the same as an entry of
        // 0: the count of keys would differ.
        std::optional<double> schx;
    } rows[] = {
        {"ccf1", "Normal Motion", 120, 0.001, 12, 2, 0.15, 12, 0.85, 0.075},
        {"ccf2", "Low Detail", 120, 0.001, 12, 1, 0.15, 12, 0.85, std::nullopt},
        {"ccf3", "Crash Pan", 120, 0.001, 10, 2, 0.15, 6, 0.85, 0.2},
        {"crpn", "Crash Pan (old)", 120, 0.001, 12, 1, 0.25, 6, 0.75, std::nullopt},
        {"ccf4", "Random Dot", 4000, 0, 200, 3, 0.15, 80, 0.85, 0.05},
    };
    for (const Row& r : rows) {
        std::vector<Expect> e = shared;
        e.push_back({"name", 0, r.name});
        e.insert(e.end(), {{"Mtkc", r.Mtkc},
                           {"bdns", r.bdns},
                           {"mcov", r.mcov},
                           {"mest", r.mest},
                           {"mpan", r.mpan},
                           {"mtkl", r.mtkl},
                           {"rctr", r.rctr}});
        if (r.schx) e.push_back({"schx", *r.schx});
        t[r.section] = e;
    }
    // Has to follow the loop, which assigns the whole list of the section and would wipe these
    // six. They bring it from 29 to 35.
    t["ccf4"].insert(t["ccf4"].end(),
                     {{"schy", 0.01}, {"polr", 1}, {"refx", 0.4}, {"refy", 0.25}, {"xgrd", 1}, {"ygrd", 1}});
    return t;
}

TEST_F(ConfigTest, EmbeddedDefaultConfiguration) {
    // The size adds up from 4 bytes of magic, 184 heads of 20 bytes and 107 bytes for the eight
    // names with their zeros.
    static_assert(sizeof(kEmbeddedConfigImage) == 3791);
    const std::string image(reinterpret_cast<const char*>(kEmbeddedConfigImage.data()), kEmbeddedConfigImage.size());
    EXPECT_EQ(image.substr(0, 4), "gfcs");

    // Walked by hand: 20-byte little-endian heads, each text its length less one bytes and a
    // zero, the last record ending at the last byte.
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(image[at + i])) << (8 * i);
        return v;
    };
    size_t at = 4;
    int records = 0, texts = 0;
    while (at + 20 <= image.size()) {
        // The length stands at offset 16, behind section, key and number. Taken as signed, an
        // absurdly large one turns negative and fails the check below.
        const int32_t length = int32_t(uint32_t(le(at + 16, 4)));
        at += 20;
        ++records;
        if (length == 0) continue;
        ASSERT_GT(length, 1);
        // Checked before strlen runs, so that the length given for the text stays inside the
        // image.
        ASSERT_LE(at + size_t(length), image.size());
        EXPECT_EQ(std::strlen(image.c_str() + at), size_t(length - 1)) << "record " << records;
        at += size_t(length);
        ++texts;
    }
    // The loop ends when fewer than 20 bytes are left; this shows that none are.
    EXPECT_EQ(at, image.size());
    EXPECT_EQ(records, 184);
    EXPECT_EQ(texts, 8);
    // The strict file reader takes it whole.
    Spit(dir / "image.bin", image);
    ASSERT_EQ(ConfigReadBin((dir / "image.bin").c_str()), 1);
    // Empties the store again, so that what follows tests the entries of the embedded load and not
    // those read from the file.
    ConfigFree();

    ASSERT_EQ(LoadEmbeddedConfig(), 1);

    // The entry holds a section code as its number. The code of ccf1 is 0x63636631, below the
    // int32_t limit, so it is not clamped.
    EXPECT_EQ(ConfigGetInt(C4("glob"), C4("dcor")), int32_t(C4("ccf1")));

    const std::map<std::string, int> counts = {{"glob", 3},  {"afsl", 5},  {"ster", 4},  {"rdst", 4},  {"ccf0", 19},
                                               {"ccf1", 29}, {"ccf2", 28}, {"ccf3", 29}, {"crpn", 28}, {"ccf4", 35}};
    ConfigCodeList sections, keys;
    EXPECT_EQ(ConfigSections(sections), 10);
    int total = 0;
    for (auto& [section, count] : counts) {
        EXPECT_EQ(ConfigKeys(C4(section.c_str()), keys), count) << section;
        total += keys.count;
    }
    EXPECT_EQ(total, 184);

    for (auto& [section, entries] : DefaultTable()) {
        // Equal counts, together with every tabulated key being found, leave no room for entries
        // that the table does not list.
        ASSERT_EQ(ConfigKeys(C4(section.c_str()), keys), int(entries.size())) << section;
        for (const Expect& e : entries) {
            const uint32_t s = C4(section.c_str()), k = C4(e.key);
            ASSERT_EQ(ConfigHas(s, k), 1) << section << " " << e.key;
            EXPECT_EQ(ConfigGetDouble(s, k), e.number) << section << " " << e.key;
            if (e.text)
                EXPECT_STREQ(ConfigGetString(s, k), e.text) << section;
            else
                EXPECT_EQ(ConfigGetString(s, k), nullptr) << section << " " << e.key;
        }
    }

    // The image rewritten by the store's binary writer has the same size: 184 records and
    // the eight names with their zeros.
    const fs::path path = dir / "defaults.bin";
    ASSERT_EQ(ConfigWriteBin(path.c_str()), 1);
    EXPECT_EQ(Slurp(path).size(), 3791u);

    // Loading it twice sets rather than appends.
    ASSERT_EQ(LoadEmbeddedConfig(), 1);
    // Appending would have given 70 keys in this section.
    EXPECT_EQ(ConfigKeys(C4("ccf4"), keys), 35);
}

TEST_F(ConfigTest, StreamReaderSetsAndStopsAtTheEnd) {
    // Byte-swapped, a later record replaces an earlier one, a text without its zero is kept
    // whole, and a record cut short ends the reading with success.
    std::string bytes = std::string("scfg") + Record(C4("sect"), C4("aaaa"), 1, nullptr, true) +
                        Record(C4("sect"), C4("aaaa"), 2, nullptr, true);
    std::string text = Record(C4("sect"), C4("name"), 0, "abc", true);
    text.pop_back();  // drop the zero
    // The head takes bytes 0 to 19 and the length is in 16 to 19. High byte first, the low byte is
    // the last, and it goes from 4 to 3 to match the text without its zero.
    text[19] = 3;     // length 3 (big-endian: last length byte)
    // Ten bytes end inside the number field, so the last record does not even have a full head.
    bytes += text + Record(C4("sect"), C4("cut"), 5, nullptr, true).substr(0, 10);
    EXPECT_EQ(ReadConfigStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), 1);
    EXPECT_EQ(ConfigGetDouble(C4("sect"), C4("aaaa")), 2.0);
    ConfigCodeList keys;
    // These are aaaa, set twice but kept once, and name. The record cut short leaves no entry.
    EXPECT_EQ(ConfigKeys(C4("sect"), keys), 2);
    EXPECT_STREQ(ConfigGetString(C4("sect"), C4("name")), "abc");
    // A magic that differs in one letter is refused. The size of 4 leaves out the zero that closes
    // the literal.
    EXPECT_EQ(ReadConfigStream(reinterpret_cast<const unsigned char*>("gfcz"), 4), 0);
}
