/*
 * Turns a table of section, key and value rows into a byte array during compilation, which
 * LoadEmbeddedConfig later parses like the contents of a binary configuration file. BuildImage
 * writes the magic and then the rows in table order, using Put for numbers and Length to size
 * texts. The array size in config.h and the row count asserted below are fixed by hand, so adding,
 * removing or renaming a text row means updating them to match.
 */
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "settings/config.h"

// The built-in default configuration, assembled at compile time into the config.bin layout.

namespace {

// Both codes should have at most four characters, because FourCCFromText keeps only the last four,
// and case counts: "Mtkc" and "mtkc" are different keys. The number is written for text rows too.
struct Record {
    const char* section;
    const char* key;
    double number;
    const char* text;  // null for a number record
};

// The number of a record that names a configuration by its four-character code.
constexpr double Code(const char* text) { return double(FourCCFromText(text)); }

// A number row takes 20 bytes and a text row 20 plus its text and a zero, so "Low Detail" takes
// 31. The total is 4 for the magic, 184 * 20 = 3680 for the fixed parts and 107 for the eight
// texts: 3791. A key that a section omits, such as schx in ccf2, reads as 0.0 but fails ConfigHas,
// whereas enac in ccf0 is a stored 0. The dcor row carries the code of section ccf1, so renaming
// that section means changing this row too.
constexpr Record kRecords[] = {
    {"glob", "type", Code("glob"), nullptr},
    {"glob", "dcor", Code("ccf1"), nullptr},
    {"glob", "pthf", 7, nullptr},

    {"afsl", "type", Code("afsl"), nullptr},
    {"afsl", "mnct", 12, nullptr},
    {"afsl", "mndf", 10, nullptr},
    {"afsl", "mntf", 0.66, nullptr},
    {"afsl", "mxfm", 120, nullptr},

    {"ster", "type", Code("ster"), nullptr},
    {"ster", "name", 0, "Stereo"},
    {"ster", "schx", 0.2, nullptr},
    {"ster", "schy", 0.1, nullptr},

    {"rdst", "type", Code("rdst"), nullptr},
    {"rdst", "name", 0, "Random Dot Stereo"},
    {"rdst", "schx", 0.2, nullptr},
    {"rdst", "schy", 0.1, nullptr},

    {"ccf0", "type", Code("ccft"), nullptr},
    {"ccf0", "name", 0, "Gentle Motion (old)"},
    {"ccf0", "Mtkc", 120, nullptr},
    {"ccf0", "bbsz", 7, nullptr},
    {"ccf0", "bdns", 0.001, nullptr},
    {"ccf0", "bmar", 0.00278, nullptr},
    {"ccf0", "bmat", 0.0278, nullptr},
    {"ccf0", "bthr", 0.06, nullptr},
    {"ccf0", "ccft", 1, nullptr},
    {"ccf0", "enac", 0, nullptr},
    {"ccf0", "mcov", 12, nullptr},
    {"ccf0", "mest", 1, nullptr},
    {"ccf0", "mtkl", 12, nullptr},
    {"ccf0", "pfsz", 5, nullptr},
    {"ccf0", "sbsz", 7, nullptr},
    {"ccf0", "sdns", 0.002, nullptr},
    {"ccf0", "smar", 0.00278, nullptr},
    {"ccf0", "smat", 0.0278, nullptr},
    {"ccf0", "sthr", 0.06, nullptr},

    {"ccf1", "type", Code("ccft"), nullptr},
    {"ccf1", "name", 0, "Normal Motion"},
    {"ccf1", "Mtkc", 120, nullptr},
    {"ccf1", "adjd", 0.1, nullptr},
    {"ccf1", "bbsz", 15, nullptr},
    {"ccf1", "bdns", 0.001, nullptr},
    {"ccf1", "bmar", 0.00278, nullptr},
    {"ccf1", "bmat", 0.0556, nullptr},
    {"ccf1", "bthr", 0.06, nullptr},
    {"ccf1", "ccft", 1, nullptr},
    {"ccf1", "cdis", 0.25, nullptr},
    {"ccf1", "enac", 1, nullptr},
    {"ccf1", "m1st", 6, nullptr},
    {"ccf1", "mcov", 12, nullptr},
    {"ccf1", "mest", 2, nullptr},
    {"ccf1", "mmat", 4, nullptr},
    {"ccf1", "mpan", 0.15, nullptr},
    {"ccf1", "mtkl", 12, nullptr},
    {"ccf1", "mxad", 8, nullptr},
    {"ccf1", "n1st", 10, nullptr},
    {"ccf1", "n2nd", 50, nullptr},
    {"ccf1", "pfsz", 5, nullptr},
    {"ccf1", "rctr", 0.85, nullptr},
    {"ccf1", "sbsz", 7, nullptr},
    {"ccf1", "schx", 0.075, nullptr},
    {"ccf1", "sdns", 0.002, nullptr},
    {"ccf1", "smar", 0.00278, nullptr},
    {"ccf1", "smat", 0.0278, nullptr},
    {"ccf1", "sthr", 0.06, nullptr},

    {"ccf2", "type", Code("ccft"), nullptr},
    {"ccf2", "name", 0, "Low Detail"},
    {"ccf2", "Mtkc", 120, nullptr},
    {"ccf2", "adjd", 0.1, nullptr},
    {"ccf2", "bbsz", 15, nullptr},
    {"ccf2", "bdns", 0.001, nullptr},
    {"ccf2", "bmar", 0.00278, nullptr},
    {"ccf2", "bmat", 0.0556, nullptr},
    {"ccf2", "bthr", 0.06, nullptr},
    {"ccf2", "ccft", 1, nullptr},
    {"ccf2", "cdis", 0.25, nullptr},
    {"ccf2", "enac", 1, nullptr},
    {"ccf2", "m1st", 6, nullptr},
    {"ccf2", "mcov", 12, nullptr},
    {"ccf2", "mest", 1, nullptr},
    {"ccf2", "mmat", 4, nullptr},
    {"ccf2", "mpan", 0.15, nullptr},
    {"ccf2", "mtkl", 12, nullptr},
    {"ccf2", "mxad", 8, nullptr},
    {"ccf2", "n1st", 10, nullptr},
    {"ccf2", "n2nd", 50, nullptr},
    {"ccf2", "pfsz", 5, nullptr},
    {"ccf2", "rctr", 0.85, nullptr},
    {"ccf2", "sbsz", 7, nullptr},
    {"ccf2", "sdns", 0.002, nullptr},
    {"ccf2", "smar", 0.00278, nullptr},
    {"ccf2", "smat", 0.0278, nullptr},
    {"ccf2", "sthr", 0.06, nullptr},

    {"ccf3", "type", Code("ccft"), nullptr},
    {"ccf3", "name", 0, "Crash Pan"},
    {"ccf3", "Mtkc", 120, nullptr},
    {"ccf3", "adjd", 0.1, nullptr},
    {"ccf3", "bbsz", 15, nullptr},
    {"ccf3", "bdns", 0.001, nullptr},
    {"ccf3", "bmar", 0.00278, nullptr},
    {"ccf3", "bmat", 0.0556, nullptr},
    {"ccf3", "bthr", 0.06, nullptr},
    {"ccf3", "ccft", 1, nullptr},
    {"ccf3", "cdis", 0.25, nullptr},
    {"ccf3", "enac", 1, nullptr},
    {"ccf3", "m1st", 6, nullptr},
    {"ccf3", "mcov", 10, nullptr},
    {"ccf3", "mest", 2, nullptr},
    {"ccf3", "mmat", 4, nullptr},
    {"ccf3", "mpan", 0.15, nullptr},
    {"ccf3", "mtkl", 6, nullptr},
    {"ccf3", "mxad", 8, nullptr},
    {"ccf3", "n1st", 10, nullptr},
    {"ccf3", "n2nd", 50, nullptr},
    {"ccf3", "pfsz", 5, nullptr},
    {"ccf3", "rctr", 0.85, nullptr},
    {"ccf3", "sbsz", 7, nullptr},
    {"ccf3", "schx", 0.2, nullptr},
    {"ccf3", "sdns", 0.002, nullptr},
    {"ccf3", "smar", 0.00278, nullptr},
    {"ccf3", "smat", 0.0278, nullptr},
    {"ccf3", "sthr", 0.06, nullptr},

    {"crpn", "type", Code("ccft"), nullptr},
    {"crpn", "name", 0, "Crash Pan (old)"},
    {"crpn", "Mtkc", 120, nullptr},
    {"crpn", "adjd", 0.1, nullptr},
    {"crpn", "bbsz", 15, nullptr},
    {"crpn", "bdns", 0.001, nullptr},
    {"crpn", "bmar", 0.00278, nullptr},
    {"crpn", "bmat", 0.0556, nullptr},
    {"crpn", "bthr", 0.06, nullptr},
    {"crpn", "ccft", 1, nullptr},
    {"crpn", "cdis", 0.25, nullptr},
    {"crpn", "enac", 1, nullptr},
    {"crpn", "m1st", 6, nullptr},
    {"crpn", "mcov", 12, nullptr},
    {"crpn", "mest", 1, nullptr},
    {"crpn", "mmat", 4, nullptr},
    {"crpn", "mpan", 0.25, nullptr},
    {"crpn", "mtkl", 6, nullptr},
    {"crpn", "mxad", 8, nullptr},
    {"crpn", "n1st", 10, nullptr},
    {"crpn", "n2nd", 50, nullptr},
    {"crpn", "pfsz", 5, nullptr},
    {"crpn", "rctr", 0.75, nullptr},
    {"crpn", "sbsz", 7, nullptr},
    {"crpn", "sdns", 0.002, nullptr},
    {"crpn", "smar", 0.00278, nullptr},
    {"crpn", "smat", 0.0278, nullptr},
    {"crpn", "sthr", 0.06, nullptr},

    {"ccf4", "type", Code("ccft"), nullptr},
    {"ccf4", "name", 0, "Random Dot"},
    {"ccf4", "Mtkc", 4000, nullptr},
    {"ccf4", "adjd", 0.1, nullptr},
    {"ccf4", "bbsz", 15, nullptr},
    {"ccf4", "bdns", 0, nullptr},
    {"ccf4", "bmar", 0.00278, nullptr},
    {"ccf4", "bmat", 0.0556, nullptr},
    {"ccf4", "bthr", 0.06, nullptr},
    {"ccf4", "ccft", 1, nullptr},
    {"ccf4", "cdis", 0.25, nullptr},
    {"ccf4", "enac", 1, nullptr},
    {"ccf4", "m1st", 6, nullptr},
    {"ccf4", "mcov", 200, nullptr},
    {"ccf4", "mest", 3, nullptr},
    {"ccf4", "mmat", 4, nullptr},
    {"ccf4", "mpan", 0.15, nullptr},
    {"ccf4", "mtkl", 80, nullptr},
    {"ccf4", "mxad", 8, nullptr},
    {"ccf4", "n1st", 10, nullptr},
    {"ccf4", "n2nd", 50, nullptr},
    {"ccf4", "pfsz", 5, nullptr},
    {"ccf4", "polr", 1, nullptr},
    {"ccf4", "rctr", 0.85, nullptr},
    {"ccf4", "refx", 0.4, nullptr},
    {"ccf4", "refy", 0.25, nullptr},
    {"ccf4", "sbsz", 7, nullptr},
    {"ccf4", "schx", 0.05, nullptr},
    {"ccf4", "schy", 0.01, nullptr},
    {"ccf4", "sdns", 0.002, nullptr},
    {"ccf4", "smar", 0.00278, nullptr},
    {"ccf4", "smat", 0.0278, nullptr},
    {"ccf4", "sthr", 0.06, nullptr},
    {"ccf4", "xgrd", 1, nullptr},
    {"ccf4", "ygrd", 1, nullptr},
};

// Counts without the terminating zero, which BuildImage adds. It is written out because
// std::strlen is not constexpr.
constexpr size_t Length(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The compile-time counterpart of PutLE in config.cpp. at is a shared cursor that each call moves
// on by bytes, so the order of calls is the layout. Writing past the end of out is not a constant
// expression and stops the build.
template <size_t N>
constexpr void Put(std::array<unsigned char, N>& out, size_t& at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at++] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr std::array<unsigned char, kEmbeddedConfigSize> BuildImage() {
    std::array<unsigned char, kEmbeddedConfigSize> out{};
    size_t at = 0;
    // Must equal kMagic in config.cpp, which is private to that file; a mismatch would make
    // ReadConfigStream refuse the image.
    Put(out, at, 0x73636667u, 4);
    for (const Record& r : kRecords) {
        // These five writes follow the order and widths in which ParseBinary reads a record:
        // section, key, number, length, text.
        Put(out, at, FourCCFromText(r.section), 4);
        Put(out, at, FourCCFromText(r.key), 4);
        // Stores the bits of the double, not a converted integer: 7 is 0x401C000000000000, written
        // as six zero bytes, then 1C 40.
        Put(out, at, std::bit_cast<uint64_t>(r.number), 8);
        // A null text gives 0, which the reader takes as a number record; even an empty text would
        // give 1.
        const size_t length = r.text ? Length(r.text) + 1 : 0;
        Put(out, at, length, 4);
        // Copies the terminating zero along with the text. With length 0 the body never runs, so a
        // null text is not read.
        for (size_t i = 0; i < length; ++i) out[at++] = static_cast<unsigned char>(r.text[i]);
    }
    // Reaching a throw during constant evaluation is a compile error. This catches rows that fill
    // too little; rows that need too much already fail at an index outside the array.
    if (at != kEmbeddedConfigSize) throw "the records do not fill the image";
    return out;
}

// Catches what the size check cannot, such as a number row removed while texts grow by the same 20
// bytes.
static_assert(std::size(kRecords) == 184);

}  // namespace

// constinit demands that the array be built by the compiler, so it is ready before any start-up
// code runs. The extern declaration in config.h gives this const array external linkage; without
// that include it would be local to this file and config.cpp could not link to it.
constinit const std::array<unsigned char, kEmbeddedConfigSize> kEmbeddedConfigImage = BuildImage();
