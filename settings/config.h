#pragma once
// The configuration store: one process-wide table of tuning values keyed by a section and a
// key, both four-character codes. An entry holds a number and, optionally, a text. The store
// has a text form (config.txt) and a little-endian binary form (config.bin); the defaults come
// from an image of the binary form built into the program. The store takes no lock: it is
// filled on one thread at start-up and read afterwards.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/dynarray.h"

// Up to four characters packed big-endian: code = code * 256 + byte for each character, so a
// longer text keeps its last four. "def" gives 0x00646566; null gives 0.
constexpr uint32_t FourCCFromText(const char* text) {
    uint32_t code = 0;
    if (text)
        for (; *text; ++text) code = code * 256u + static_cast<unsigned char>(*text);
    return code;
}
// The printable bytes (32..126, no quotes) of code from the most significant down, stopping
// once only zero bytes remain; out holds at least five bytes. Code 0 gives "".
void FourCCToText(uint32_t code, char* out);

struct ConfigEntry {
    uint32_t section;
    uint32_t key;
    double number;
    char* text;  // malloc'd, or null
};

using ConfigCodeList = DynArray<uint32_t>;

// Lookups take the first matching entry.
int32_t ConfigHas(uint32_t section, uint32_t key);
double ConfigGetDouble(uint32_t section, uint32_t key);  // 0.0 when absent
// The number rounded to the nearest integer (clamped to the int32 range; NaN gives 0).
int32_t ConfigGetInt(uint32_t section, uint32_t key);
// Null when absent or when the entry has no text.
const char* ConfigGetString(uint32_t section, uint32_t key);

// Each removes the first matching entry, then appends the new one to its bucket. A null
// text stores number 0 and no text.
void ConfigSetDouble(uint32_t section, uint32_t key, double number);
void ConfigSetInt(uint32_t section, uint32_t key, int32_t number);
void ConfigSetString(uint32_t section, uint32_t key, const char* text);
int32_t ConfigRemove(uint32_t section, uint32_t key);
void ConfigRemoveSection(uint32_t section);

// The lists are emptied, then filled in walk order (buckets 0 to 70, each in order); each
// returns the number of codes listed.
int32_t ConfigSections(ConfigCodeList& out);  // distinct sections
int32_t ConfigKeys(uint32_t section, ConfigCodeList& out);
int32_t ConfigSectionsWithKey(uint32_t key, ConfigCodeList& out);

// Reads config.txt from the program folder when it opens (and refreshes config.bin from the
// whole store), else config.bin; the readers append. 0 without a program folder.
int32_t ConfigLoad();
// The same for the files in folder.
int32_t ConfigLoadFrom(const char* folder);

// 1 on success; 0 when the file cannot be opened or written, or a binary file is bad (wrong
// magic, a record cut short, a text length outside the bytes left or a text without its
// terminating zero). Entries read before a failure stay in the store. The writers replace
// the file atomically.
int32_t ConfigParseText(const char* path);
int32_t ConfigReadBin(const char* path);
int32_t ConfigWriteBin(const char* path);
int32_t ConfigWriteText(const char* path);

// Reads data in the config.bin layout (either byte order) and sets every record: texts
// through ConfigSetString (up to the first zero, all of it when there is none), numbers
// through ConfigSetDouble. 0 when the magic matches in neither order or a record's text
// length lies outside the bytes left; a record cut short ends the reading.
int32_t ReadConfigStream(const unsigned char* data, size_t size);
// ReadConfigStream of the built-in default configuration.
int32_t LoadEmbeddedConfig();

// The built-in default configuration: 3,791 bytes, 184 records, little-endian.
constexpr size_t kEmbeddedConfigSize = 3791;
extern const std::array<unsigned char, kEmbeddedConfigSize> kEmbeddedConfigImage;

// Frees every text and bucket; the store is usable (empty) afterwards.
void ConfigFree();
