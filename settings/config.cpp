/*
 * Holds configuration entries in hash buckets and moves them between memory, a text file and a
 * binary file. Lookups take the first match in a bucket; the setters remove that match and append
 * the new entry. The two file readers append without removing, so an entry already present stays
 * ahead of one read from a file, whereas ReadConfigStream replaces. Entry texts belong to the
 * store and are released when their entry is removed or by ConfigFree.
 */
#include "settings/config.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/fileutil.h"
#include "base/saturatedint.h"
#include "base/strbuf.h"
#include "platform/clocale.h"
#include "settings/folders.h"

namespace {

// The count also fixes the walk order, and with it the order of listed codes and of written
// records.
constexpr int kBucketCount = 71;
constexpr uint32_t kMagic = 0x73636667u;
// ParseLine spells this number out in its %511 widths, so they must change together.
constexpr size_t kMaxLine = 511;

using Bucket = DynArray<ConfigEntry>;

// Never destroyed: the texts and arrays are released by ConfigFree at exit, and a late user
// during exit still finds a valid (empty) store.
Bucket* Buckets() {
    // The static initializer runs once, so ConfigFree is registered once however often Buckets is
    // called.
    static Bucket* buckets = [] {
        auto* b = new Bucket[kBucketCount];
        std::atexit(ConfigFree);
        return b;
    }();
    return buckets;
}

// The store exists before any other code runs.
[[maybe_unused]] const Bucket* const storeAtLoad = Buckets();

// The same pair always lands in the same bucket. Swapped codes share one too, and equal codes give
// 0, so searches compare both codes.
Bucket& BucketOf(uint32_t section, uint32_t key) { return Buckets()[(section ^ key) % kBucketCount]; }

// The pointer refers into the bucket's array: a later removal there shifts the entries and leaves
// it on another one.
ConfigEntry* Find(uint32_t section, uint32_t key) {
    for (ConfigEntry& e : BucketOf(section, key))
        if (e.section == section && e.key == key) return &e;
    return nullptr;
}

// Takes a length because the source may lack a terminating zero; the copy gains one. It must come
// from malloc, since removal uses free.
char* CopyText(const char* text, size_t n) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// Takes ownership of text.
void Append(uint32_t section, uint32_t key, double number, char* text) {
    BucketOf(section, key).Push(ConfigEntry{section, key, number, text});
}

void EraseAt(Bucket& bucket, int i) {
    std::free(bucket[i].text);
    // Closes the gap while keeping the order, on which first-match lookup depends. With 5 entries
    // and i = 1, the last 3 move down; for the last entry nothing moves.
    std::memmove(bucket.At(i), bucket.At(i + 1), sizeof(ConfigEntry) * size_t(bucket.count - i - 1));
    --bucket.count;
}

int32_t RemoveFirst(uint32_t section, uint32_t key) {
    Bucket& bucket = BucketOf(section, key);
    for (int i = 0; i < bucket.count; ++i) {
        if (bucket[i].section == section && bucket[i].key == key) {
            EraseAt(bucket, i);
            return 1;
        }
    }
    return 0;
}

// Replaces the first matching entry; takes ownership of text.
void SetOwned(uint32_t section, uint32_t key, double number, char* text) {
    RemoveFirst(section, key);
    Append(section, key, number, text);
}

// The visitor must not add or remove entries, because the loop is iterating over the bucket arrays
// themselves.
template <typename Visit>
void Walk(Visit visit) {
    Bucket* buckets = Buckets();
    for (int b = 0; b < kBucketCount; ++b)
        for (const ConfigEntry& e : buckets[b]) visit(e);
}

bool Listed(const ConfigCodeList& list, uint32_t code) {
    for (uint32_t c : list)
        if (c == code) return true;
    return false;
}

// Tries four line forms in turn and ignores a line that fits none. section is in and out: a config
// line changes it for the lines that follow.
void ParseLine(const char* line, uint32_t& section) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == '#') return;

    // Widths keep every conversion inside its buffer.
    char word[32];
    char text[kMaxLine + 1];
    double number;
    // Tested first, since the last form would also accept this line and store it as an entry.
    if (sscanf(line, " config '%31[^']", text) == 1) {
        section = FourCCFromText(text);
    } else if (sscanf(line, " %31s %lg", word, &number) == 2) {
        Append(section, FourCCFromText(word), number, nullptr);
    } else if (sscanf(line, " %31s \"%511[^\"]", word, text) == 2) {
        // Reached for a line such as name "Stereo", where %lg fails at the quote and the number
        // form converts just one item.
        Append(section, FourCCFromText(word), 0.0, CopyText(text, std::strlen(text)));
    } else if (sscanf(line, " %31s '%511[^']", word, text) == 2) {
        // A code in single quotes is kept as a number: 'ccf1' is 0x63636631, stored as 1667458609.
        // A double holds any 32-bit code exactly.
        Append(section, FourCCFromText(word), double(FourCCFromText(text)), nullptr);
    }
}

// ---- The binary layout ----

class ByteReader {
public:
    ByteReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    size_t Left() const { return size_ - at_; }
    // The next n bytes as a little-endian value (big-endian when swapped); false when fewer
    // are left.
    bool Read(int n, uint64_t& value) {
        // A failed read leaves both the value and the position as they were.
        if (Left() < size_t(n)) return false;
        value = 0;
        for (int i = 0; i < n; ++i) {
            // For the bytes 00 00 00 0C, swapped shifts of 24, 16, 8 and 0 give 12.
            const int shift = swapped_ ? 8 * (n - 1 - i) : 8 * i;
            value |= uint64_t(data_[at_ + i]) << shift;
        }
        at_ += size_t(n);
        return true;
    }
    // Does no bounds check: the caller compares n with Left() first. Byte order does not affect
    // these raw bytes.
    const unsigned char* Take(size_t n) {
        const unsigned char* p = data_ + at_;
        at_ += n;
        return p;
    }
    void SetSwapped(bool swapped) { swapped_ = swapped; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
    bool swapped_ = false;
};

// ConfigReadBin accepts only kDone; ReadConfigStream accepts kCutShort as well.
enum class BinStatus { kDone, kBadMagic, kCutShort, kBadLength, kNoTerminator };

// Calls record(section, key, number, text or null, text length) for each record. strict
// refuses a text whose last byte is not its terminating zero; otherwise the text runs to its
// first zero or to the end of its bytes.
template <typename Record>
BinStatus ParseBinary(const unsigned char* data, size_t size, bool strict, Record record) {
    ByteReader in(data, size);
    uint64_t magic;
    if (!in.Read(4, magic)) return BinStatus::kBadMagic;
    if (magic != kMagic) {
        // A magic that matches only when reversed marks data of the other byte order, so every
        // later number is read swapped.
        if (std::byteswap(uint32_t(magic)) != kMagic) return BinStatus::kBadMagic;
        in.SetSwapped(true);
    }
    while (in.Left() > 0) {
        uint64_t section, key, bits, length64;
        // The fixed part of a record is 20 bytes. Data ending exactly between records is complete;
        // 1 to 19 bytes left over count as cut short.
        if (!in.Read(4, section) || !in.Read(4, key) || !in.Read(8, bits) || !in.Read(4, length64))
            return BinStatus::kCutShort;
        const int32_t length = int32_t(uint32_t(length64));
        // The sign is tested before the widening cast: a stored 0xFFFFFFFF becomes -1 and is
        // refused here. The second test is what permits the Take below.
        if (length < 0 || uint64_t(length) > in.Left()) return BinStatus::kBadLength;
        const double number = std::bit_cast<double>(bits);
        if (length == 0) {
            record(uint32_t(section), uint32_t(key), number, nullptr, 0);
            continue;
        }
        const char* text = reinterpret_cast<const char*>(in.Take(size_t(length)));
        if (strict && text[length - 1] != 0) return BinStatus::kNoTerminator;
        record(uint32_t(section), uint32_t(key), number, text, strnlen(text, size_t(length)));
    }
    return BinStatus::kDone;
}

// Shifting makes the byte order independent of the machine: 12 in 4 bytes is 0C 00 00 00.
void PutLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

// A null or empty folder gives the bare name, relative to the current directory; a trailing slash
// is not doubled.
std::string JoinFolder(const char* folder, const char* name) {
    std::string path = folder ? folder : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

void FourCCToText(uint32_t code, char* out) {
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The mask covers this byte and those below it; it is 64 bits wide because the first shift
        // is 32. 0x00646566 skips its leading zero byte and gives "def", while 0x61000000 stops
        // after "a".
        if ((code & ((uint64_t(1) << (shift + 8)) - 1)) == 0) break;  // only zero bytes remain
        const uint8_t c = uint8_t(code >> shift);
        if (c >= 32 && c <= 126 && c != '\'' && c != '"') out[n++] = char(c);
    }
    out[n] = 0;
}

int32_t ConfigHas(uint32_t section, uint32_t key) { return Find(section, key) ? 1 : 0; }

double ConfigGetDouble(uint32_t section, uint32_t key) {
    const ConfigEntry* e = Find(section, key);
    return e ? e->number : 0.0;
}

int32_t ConfigGetInt(uint32_t section, uint32_t key) {
    const ConfigEntry* e = Find(section, key);
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return e ? SaturatedInt32(std::round(e->number)) : 0;
}

const char* ConfigGetString(uint32_t section, uint32_t key) {
    const ConfigEntry* e = Find(section, key);
    // This is the store's own text, not a copy; it dies when the entry is replaced or removed.
    return e ? e->text : nullptr;
}

void ConfigSetDouble(uint32_t section, uint32_t key, double number) { SetOwned(section, key, number, nullptr); }

void ConfigSetInt(uint32_t section, uint32_t key, int32_t number) { ConfigSetDouble(section, key, double(number)); }

void ConfigSetString(uint32_t section, uint32_t key, const char* text) {
    // Copied first: text may be the entry's own text that the remove frees.
    SetOwned(section, key, 0.0, text ? CopyText(text, std::strlen(text)) : nullptr);
}

int32_t ConfigRemove(uint32_t section, uint32_t key) { return RemoveFirst(section, key); }

void ConfigRemoveSection(uint32_t section) {
    Bucket* buckets = Buckets();
    for (int b = 0; b < kBucketCount; ++b) {
        Bucket& bucket = buckets[b];
        // Runs backwards because EraseAt shifts later entries down; going forwards would skip the
        // one after each removal.
        for (int i = bucket.count - 1; i >= 0; --i)
            if (bucket[i].section == section) EraseAt(bucket, i);
    }
}

int32_t ConfigSections(ConfigCodeList& out) {
    out.Clear();
    Walk([&](const ConfigEntry& e) {
        if (!Listed(out, e.section)) out.Push(e.section);
    });
    return out.count;
}

int32_t ConfigKeys(uint32_t section, ConfigCodeList& out) {
    out.Clear();
    Walk([&](const ConfigEntry& e) {
        // Not filtered for repeats, so a key that a file reader appended twice is listed twice.
        if (e.section == section) out.Push(e.key);
    });
    return out.count;
}

int32_t ConfigSectionsWithKey(uint32_t key, ConfigCodeList& out) {
    out.Clear();
    Walk([&](const ConfigEntry& e) {
        if (e.key == key) out.Push(e.section);
    });
    return out.count;
}

int32_t ConfigLoad() {
    const char* folder = ProgramFolder();
    return folder ? ConfigLoadFrom(folder) : 0;
}

int32_t ConfigLoadFrom(const char* folder) {
    const std::string text = JoinFolder(folder, "config.txt");
    const std::string binary = JoinFolder(folder, "config.bin");
    // Once the text file opens, the result is that of the binary write; a 0 then still leaves the
    // text's entries in the store.
    if (ConfigParseText(text.c_str())) return ConfigWriteBin(binary.c_str());
    return ConfigReadBin(binary.c_str());
}

int32_t ConfigParseText(const char* path) {
    FILE* f = path ? fopen(path, "re") : nullptr;
    if (!f) return 0;
    // %lg takes its decimal point from the locale; under one with a comma, 0.66 would read as 0.
    CLocaleScope cLocale;
    // Entries ahead of the first config line go into this section.
    uint32_t section = FourCCFromText("def");
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, f)) >= 0) {
        size_t length = size_t(n);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
        if (length > kMaxLine) continue;  // not a line of this format
        ParseLine(line, section);
    }
    std::free(line);
    fclose(f);
    return 1;
}

int32_t ConfigReadBin(const char* path) {
    if (!path) return 0;
    std::optional<std::string> file = ReadWholeFile(path);
    if (!file) return 0;
    const BinStatus status =
        ParseBinary(reinterpret_cast<const unsigned char*>(file->data()), file->size(), true,
                    [](uint32_t section, uint32_t key, double number, const char* text, size_t length) {
                        Append(section, key, number, text ? CopyText(text, length) : nullptr);
                    });
    return status == BinStatus::kDone ? 1 : 0;
}

int32_t ConfigWriteBin(const char* path) {
    std::string out;
    PutLE(out, kMagic, 4);
    Walk([&](const ConfigEntry& e) {
        PutLE(out, e.section, 4);
        PutLE(out, e.key, 4);
        PutLE(out, std::bit_cast<uint64_t>(e.number), 8);
        // The length counts the terminating zero, so "Stereo" gives 7 and an empty text 1; 0 is
        // left to mean no text.
        const size_t length = e.text ? std::strlen(e.text) + 1 : 0;
        PutLE(out, length, 4);
        if (e.text) out.append(e.text, length);  // with its zero
    });
    return path && WriteFileAtomic(path, out) ? 1 : 0;
}

int32_t ConfigWriteText(const char* path) {
    StrBuf out;
    ConfigCodeList sections;
    ConfigSections(sections);
    char sectionText[5];
    char keyText[5];
    for (uint32_t section : sections) {
        FourCCToText(section, sectionText);
        out.AppendFormat("config '%s'\n", sectionText);
        // One full walk per section gathers its entries under a single heading, though they are
        // scattered over the buckets.
        Walk([&](const ConfigEntry& e) {
            if (e.section != section) return;
            FourCCToText(e.key, keyText);
            if (e.text) {
                StrBuf text;
                text.AssignC(e.text);
                for (int i = 0; i < text.Length(); ++i) {
                    const auto c = static_cast<unsigned char>(text.CStr()[i]);
                    // A quote would end the text early when read back, and a line break would
                    // split the entry.
                    if (c < 32 || c == '"') text.SetAt(i, '_');
                }
                out.AppendFormat("%s \"%s\"\n", keyText, text.CStr());
            } else {
                // Twelve digits write any four-character code exactly, the largest being
                // 4294967295; a fraction such as 1/3 is rounded.
                out.AppendFormat("%s %.12g\n", keyText, e.number);
            }
        });
    }
    return path && WriteFileAtomic(path, std::string_view(out.CStr(), size_t(out.Length()))) ? 1 : 0;
}

int32_t ReadConfigStream(const unsigned char* data, size_t size) {
    // Replacing makes the later of two records with the same codes win. A text record's number is
    // dropped for 0, unlike in ConfigReadBin, which keeps it.
    auto set = [](uint32_t section, uint32_t key, double number, const char* text, size_t length) {
        if (text)
            SetOwned(section, key, 0.0, CopyText(text, length));
        else
            SetOwned(section, key, number, nullptr);
    };
    const BinStatus status = ParseBinary(data, size, false, set);
    return status == BinStatus::kDone || status == BinStatus::kCutShort ? 1 : 0;
}

int32_t LoadEmbeddedConfig() { return ReadConfigStream(kEmbeddedConfigImage.data(), kEmbeddedConfigImage.size()); }

void ConfigFree() {
    Bucket* buckets = Buckets();
    for (int b = 0; b < kBucketCount; ++b) {
        // The texts go first, while the array holding their pointers still exists; freeing a null
        // text does nothing.
        for (ConfigEntry& e : buckets[b]) std::free(e.text);
        buckets[b].Free();
    }
}
