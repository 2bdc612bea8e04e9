#include "base/json.h"

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/asciicase.h"
#include "base/fileutil.h"
#include "base/strbuf.h"
#include "base/utf8.h"
#include "platform/clocale.h"

namespace {

const char kRanOffEnd[] = "Ran off end of JSON file";
const char kUnterminatedString[] = "Unterminated string constant in JSON file";
const char kNoDigits[] = "JSON Number with no digits";
const char kNoExponentDigits[] = "JSON Number with no exponent digits";
const char kBadIdentifier[] = "Bad identifier in JSON";
const char kMissingComma[] = "Missing comma in JSON file";
const char kMissingFieldName[] = "Missing quoted field name in JSON file";
const char kMissingColon[] = "Missing colon in JSON file";
const char kUnterminatedName[] = "Unterminated field name in JSON file";
const char kBadCharacter[] = "Bad character in JSON file";
const char kReadTooDeep[] = "Nesting deeper than 512 levels in JSON file";
const char kWriteTooDeep[] = "Nesting deeper than 512 levels in WFJSONwrite";
const char kUnknownType[] = "Unknown object type in WFJSONwrite";
const char kCouldntOpen[] = "Couldn't open file";

// Frees the members of list and empties it; member lists are handed to pending instead of
// being freed here, so that freeing never recurses.
void ReleaseMembers(WFJSONList& list, std::vector<WFJSONList*>& pending) {
    for (void* name : list.names) std::free(name);
    for (WFJSONValue* v : list.values) {
        if (v && (v->type == JSON_ARRAY || v->type == JSON_OBJECT) && v->payload.list) {
            pending.push_back(v->payload.list);
            v->type = JSON_NULL;
            v->payload.list = nullptr;
        }
        delete v;
    }
    list.names.Free();
    list.values.Free();
}

// ---- output buffer ----

// Writes straight into a CharBuf's block, growing it as CharBuf does; its length and closing
// NUL are set again when the sink goes (also when a write throws).
class Sink {
public:
    explicit Sink(CharBuf& b) : b_(b), p_(b.data + b.length), end_(b.data + b.capacity - 1) {}
    ~Sink() {
        b_.length = int32_t(p_ - b_.data);
        *p_ = 0;
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void Put(const char* s, size_t n) {
        std::memcpy(Room(n), s, n);
        p_ += n;
    }
    void Put(char c) {
        *Room(1) = c;
        ++p_;
    }
    // At least n bytes free at the returned position; Advance then claims what was used.
    char* Room(size_t n) {
        if (size_t(end_ - p_) < n) Grow(n);
        return p_;
    }
    void Advance(size_t n) { p_ += n; }

private:
    void Grow(size_t n) {
        const size_t length = size_t(p_ - b_.data);
        const size_t need = length + n + 1;
        size_t cap = size_t(b_.capacity);
        while (cap < need) cap *= 2;
        if (cap > size_t(INT32_MAX)) throw std::length_error("CharBuf: text too long");
        char* data = static_cast<char*>(std::realloc(b_.data, cap));
        if (!data) throw std::bad_alloc();
        b_.data = data;
        b_.capacity = int32_t(cap);
        p_ = data + length;
        end_ = data + cap - 1;
    }

    CharBuf& b_;
    char* p_;
    char* end_;  // one byte is kept for the NUL
};

// As "%*s" of the empty string: a negative width counts as its magnitude.
void PutSpaces(Sink& b, int64_t n) {
    size_t left = n < 0 ? size_t(-n) : size_t(n);
    std::memset(b.Room(left), ' ', left);
    b.Advance(left);
}

// "%.0f" for whole numbers, "%.8g" otherwise, with the C conventions; non-finite numbers are
// written as null so that the reader takes the text back.
void PutNumber(Sink& b, double x) {
    if (!std::isfinite(x)) {
        b.Put("null", 4);
        return;
    }
    if (x == std::floor(x) && std::fabs(x) < 0x1p63) {
        // A whole number below 2^63 is its integer's digits; "-0" keeps the sign.
        char* out = b.Room(24);
        char* q = out;
        if (std::signbit(x)) *q++ = '-';
        const auto magnitude = uint64_t(std::fabs(x));
        b.Advance(size_t(std::to_chars(q, out + 24, magnitude).ptr - out));
        return;
    }
    char buf[400];
    std::to_chars_result r = x == std::floor(x)
                                 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0)
                                 : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 8);
    b.Put(buf, size_t(r.ptr - buf));
}

// "\u%04X" of the low 16 bits.
void PutU(Sink& b, unsigned v) {
    static const char kHex[] = "0123456789ABCDEF";
    const char buf[6] = {'\\', 'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
    b.Put(buf, 6);
}

void PutEscaped(Sink& b, const char* s) {
    const char* run = s;  // start of bytes copied as they stand
    const char* p = s;
    while (*p) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 32 && c != '"' && c != '\\' && c < 0x80) {
            ++p;
            continue;
        }
        // Well-formed as the UTF-8 routines define it: an encoded surrogate half (as the
        // reader stores a lone "\uDC80") is one character and goes out as its escape.
        int len = 1;
        int cp = c >= 0x80 ? Utf8Decode(p, &len) : -1;
        if (c >= 0x80 && (cp < 0 || len < 2)) {
            ++p;  // a stray byte above 127 is copied
            continue;
        }
        b.Put(run, size_t(p - run));
        if (c >= 0x80) {
            if (cp < 0x10000) {
                PutU(b, unsigned(cp));
            } else {
                PutU(b, 0xD800u | ((unsigned(cp >> 10) - 64u) & 0x3FFu));
                PutU(b, 0xDC00u | (unsigned(cp) & 0x3FFu));
            }
        } else if (c == '"') {
            b.Put("\\\"", 2);
        } else if (c == '\\') {
            b.Put("\\\\", 2);
        } else if (c == '\n') {
            b.Put("\\n", 2);
        } else if (c == '\r') {
            b.Put("\\r", 2);
        } else if (c == '\t') {
            b.Put("\\t", 2);
        } else {
            PutU(b, c);
        }
        p += len;
        run = p;
    }
    b.Put(run, size_t(p - run));
}

// depth counts the arrays and objects open above v in this call; level is only indentation.
int Write(const WFJSONValue* v, Sink& b, int64_t level, int depth, StrBuf& error) {
    if (!v) {
        b.Put("null", 4);
        return 1;
    }
    switch (v->type) {
    case JSON_NULL: b.Put("null", 4); return 1;
    case JSON_NUMBER: PutNumber(b, v->payload.number); return 1;
    case JSON_BOOL:
        if (std::bit_cast<uint64_t>(v->payload.number) != 0)
            b.Put("true", 4);
        else
            b.Put("false", 5);
        return 1;
    case JSON_STRING:
        b.Put('"');
        if (v->payload.text) PutEscaped(b, v->payload.text);
        b.Put('"');
        return 1;
    case JSON_ARRAY:
    case JSON_OBJECT: break;
    default: error.AssignC(kUnknownType); return -1;
    }
    const bool isArray = v->type == JSON_ARRAY;
    const WFJSONList* list = v->payload.list;
    const int n = list ? list->Count() : 0;
    if (depth >= kJSONMaxDepth) {
        error.AssignC(kWriteTooDeep);
        return -1;
    }
    if (n == 0) {
        b.Put(isArray ? "[]" : "{}", 2);
        return 1;
    }
    if (isArray && n <= 16 && list->AllNumbers()) {
        b.Put('[');
        for (int i = 0; i < n; ++i) {
            if (i > 0) b.Put(", ", 2);
            PutNumber(b, list->At(i)->payload.number);
        }
        b.Put(']');
        return 1;
    }
    b.Put(isArray ? "[\n" : "{\n", 2);
    for (int i = 0; i < n; ++i) {
        PutSpaces(b, 2 * level + 2);
        if (!isArray) {
            const char* name = list->NameAt(i);
            b.Put('"');
            if (name && *name) {
                PutEscaped(b, name);
            } else {
                char buf[24];
                int k = std::snprintf(buf, sizeof buf, "element%d", i + 1);
                b.Put(buf, size_t(k));
            }
            b.Put("\": ", 3);
        }
        // A member's failure fails the whole text: a document with a hole is not a success.
        int r = Write(list->At(i), b, level + 1, depth + 1, error);
        if (r < 0) return r;
        if (i + 1 < n)
            b.Put(",\n", 2);
        else
            b.Put('\n');
    }
    PutSpaces(b, 2 * level);
    b.Put(isArray ? ']' : '}');
    return 1;
}

// ---- reader ----

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

#if defined(__SSE2__)
// The 16 bytes at p as a bit mask of those equal to c.
inline unsigned BytesEqual(__m128i v, char c) {
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The first byte at or after p that is not a blank; end is the text's NUL.
inline const char* SkipBlankRun(const char* p, const char* end) {
    // Most runs are one blank, or a line end and its indentation.
    if (!IsBlank(*p)) return p;
    if (!IsBlank(*++p)) return p;
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned blanks = BytesEqual(v, ' ') | BytesEqual(v, '\n') | BytesEqual(v, '\r') | BytesEqual(v, '\t');
        if (blanks != 0xFFFF) return p + std::countr_one(blanks);
        p += 16;
    }
#else
    (void)end;
#endif
    while (IsBlank(*p)) ++p;
    return p;
}

// The first quote, backslash or NUL at or after p; end is the text's NUL.
inline const char* FindStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned stops = BytesEqual(v, '"') | BytesEqual(v, '\\')) return p + std::countr_zero(stops);
        p += 16;
    }
#else
    (void)end;
#endif
    while (*p && *p != '"' && *p != '\\') ++p;
    return p;
}

// DupText(text, n) with the short copies most names and texts need done in line.
char* CopyText(const char* text, size_t n) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) throw std::bad_alloc();
    if (n >= 8 && n <= 16) {
        std::memcpy(copy, text, 8);
        std::memcpy(copy + n - 8, text + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(copy, text, 4);
        std::memcpy(copy + n - 4, text + n - 4, 4);
    } else {
        std::memcpy(copy, text, n);
    }
    copy[n] = 0;
    return copy;
}

bool WordIs(const char* p, size_t n, const char* word) { return std::strlen(word) == n && EqualNoCaseN(p, word, n); }

// atof of the number's text under the C conventions.
double NumberValue(const char* begin, const char* end) {
    double v = 0;
    auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc() && r.ptr == end) return v;
    // Out of range: strtod's answer (infinity or a denormal / zero) is the one wanted.
    std::string copy(begin, end);
    return strtod_l(copy.c_str(), nullptr, CLocale());
}

}  // namespace

// One read position moves through the text; the first failure sets the message and unwinds.
class WFJSONParser {
public:
    WFJSONParser(const char* text, StrBuf& error) : p_(text), end_(text + std::strlen(text)), error_(error) {}
    // What a failed parse left on the member stacks.
    ~WFJSONParser() {
        for (WFJSONValue* v : values_) delete v;
        for (char* name : names_) std::free(name);
    }
    WFJSONParser(const WFJSONParser&) = delete;
    WFJSONParser& operator=(const WFJSONParser&) = delete;

    WFJSONValue* ParseValue(int depth);

private:
    WFJSONValue* Fail(const char* message) {
        error_.AssignC(message);
        return nullptr;
    }
    // Skips blanks; false when the text ends after at least one of them.
    bool SkipBlanks() {
        const char* start = p_;
        p_ = SkipBlankRun(p_, end_);
        return !(*p_ == 0 && p_ != start);
    }
    unsigned ReadHex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = HexValue(*p_);
            if (h < 0) break;
            v = v * 16 + unsigned(h);
            ++p_;
        }
        return v;
    }
    // After "\u": the escape (and a following low surrogate escape) as UTF-8.
    void ParseUnicodeEscape(std::string& out);
    // After the opening quote; false when the text ends first.
    bool ParseStringBody(std::string& out);
    // After the opening quote: the text as a malloc'd block; null when the text ends first.
    char* ParseString();
    WFJSONValue* ParseNumber();
    WFJSONValue* ParseWord();
    WFJSONValue* ParseArray(int depth);
    WFJSONValue* ParseObject(int depth);
    // After a member of an array or object: 1 when close ends it, 0 when a comma leads to
    // the next member, -1 (message set) on failure.
    int EndOfMember(char close);
    // Hands the members pushed since valueBase (and their names since nameBase, for an
    // object) to list, whose arrays are then allocated once at their final size.
    void TakeMembers(WFJSONList& list, size_t valueBase, size_t nameBase, bool named);

    const char* p_;
    const char* end_;  // the NUL that ends the text
    StrBuf& error_;
    std::string scratch_;
    // The members of the open arrays and objects, innermost last.
    std::vector<WFJSONValue*> values_;
    std::vector<char*> names_;
};

void WFJSONParser::ParseUnicodeEscape(std::string& out) {
    unsigned cp = ReadHex4();
    if (cp >= 0xD800 && cp <= 0xD800 + 0x3FF && p_[0] == '\\' && p_[1] == 'u') {
        const char* back = p_;
        p_ += 2;
        unsigned low = ReadHex4();
        if (low >= 0xDC00 && low <= 0xDC00 + 0x3FF)
            cp = (((cp & 0x3FF) + 64) << 10) | (low & 0x3FF);
        else
            p_ = back;
    }
    // U+0000 adds nothing: the text is NUL-terminated.
    if (cp == 0) return;
    char utf8[5];
    out.append(utf8, size_t(EncodeUtf8(int(cp), utf8)));
}

char* WFJSONParser::ParseString() {
    // Most texts have no escape: one copy straight from the input.
    const char* run = p_;
    p_ = FindStringStop(p_, end_);
    if (*p_ == '"') {
        char* text = CopyText(run, size_t(p_ - run));
        ++p_;
        return text;
    }
    p_ = run;
    if (!ParseStringBody(scratch_)) return nullptr;
    return DupText(scratch_.c_str());
}

bool WFJSONParser::ParseStringBody(std::string& out) {
    out.clear();
    for (;;) {
        const char* run = p_;
        p_ = FindStringStop(p_, end_);
        out.append(run, size_t(p_ - run));
        char c = *p_;
        if (c == 0) return false;
        ++p_;
        if (c == '"') return true;
        char e = *p_;
        if (e == 0) {
            out.push_back('\\');
            return false;
        }
        ++p_;
        switch (e) {
        case '"':
        case '\\': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': ParseUnicodeEscape(out); break;
        default:
            out.push_back('\\');
            out.push_back(e);
            break;
        }
    }
}

WFJSONValue* WFJSONParser::ParseNumber() {
    // A local position: stores through p_ could alias the text being read.
    const char* p = p_;
    const char* start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    // The digits as one integer while they fit, and how many follow the point.
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    while (IsDigit(*p)) {
        mantissa = mantissa * 10 + unsigned(*p++ - '0');
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
            mantissa = mantissa * 10 + unsigned(*p++ - '0');
            ++digits, ++fraction;
        }
    }
    p_ = p;
    if (digits == 0) return Fail(kNoDigits);
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        p_ = p;
        if (!IsDigit(*p)) return Fail(kNoExponentDigits);
        while (IsDigit(*p)) ++p;
        p_ = p;
        return new WFJSONValue(NumberValue(start, p));
    }
    // An integer of at most 53 bits over a power of ten that is exact: the one rounding of
    // the division is the correctly rounded value, as the full conversion gives.
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (digits <= 19 && mantissa <= (uint64_t(1) << 53) && fraction <= 22) {
        // Allocated first, so that the division's latency overlaps what follows.
        auto* value = new WFJSONValue();
        value->type = JSON_NUMBER;
        double v = double(mantissa);
        if (fraction > 0) v /= kTens[fraction];
        value->payload.number = negative ? -v : v;
        return value;
    }
    return new WFJSONValue(NumberValue(start, p));
}

WFJSONValue* WFJSONParser::ParseWord() {
    const char* start = p_;
    while (IsLetter(*p_)) ++p_;
    size_t n = size_t(p_ - start);
    if (WordIs(start, n, "true")) return new WFJSONValue(true);
    if (WordIs(start, n, "false")) return new WFJSONValue(false);
    if (WordIs(start, n, "null")) return new WFJSONValue();
    return Fail(kBadIdentifier);
}

int WFJSONParser::EndOfMember(char close) {
    if (!SkipBlanks()) {
        Fail(kRanOffEnd);
        return -1;
    }
    bool comma = false;
    if (*p_ == ',') {
        comma = true;
        ++p_;
        if (!SkipBlanks()) {
            Fail(kRanOffEnd);
            return -1;
        }
    }
    if (*p_ == close) {
        ++p_;
        return 1;
    }
    if (!comma) {
        Fail(kMissingComma);
        return -1;
    }
    return 0;
}

void WFJSONParser::TakeMembers(WFJSONList& list, size_t valueBase, size_t nameBase, bool named) {
    const size_t n = values_.size() - valueBase;
    if (n > size_t(INT32_MAX)) throw std::length_error("DynArray: too many elements");
    if (n == 0) return;
    list.values.Resize(int32_t(n));
    list.values.CopyIn(values_.data() + valueBase, int(n));
    values_.resize(valueBase);
    if (named) {
        list.names.Resize(int32_t(n));
        list.names.CopyIn(reinterpret_cast<void* const*>(names_.data() + nameBase), int(n));
        names_.resize(nameBase);
    }
}

WFJSONValue* WFJSONParser::ParseArray(int depth) {
    std::unique_ptr<WFJSONValue> array(WFJSONNewArray());
    const size_t base = values_.size();
    if (!SkipBlanks()) return Fail(kRanOffEnd);
    if (*p_ != ']') {
        for (;;) {
            // The slot is taken first, so that the member is owned from the moment it exists.
            const size_t slot = values_.size();
            values_.push_back(nullptr);
            WFJSONValue* member = ParseValue(depth + 1);
            values_[slot] = member;
            if (!member) return nullptr;
            int end = EndOfMember(']');
            if (end < 0) return nullptr;
            if (end > 0) break;
        }
    } else {
        ++p_;
    }
    TakeMembers(*array->payload.list, base, 0, false);
    return array.release();
}

WFJSONValue* WFJSONParser::ParseObject(int depth) {
    std::unique_ptr<WFJSONValue> object(WFJSONNewObject());
    const size_t base = values_.size();
    const size_t nameBase = names_.size();
    for (;;) {
        if (!SkipBlanks()) return Fail(kRanOffEnd);
        if (*p_ == '}') {
            ++p_;
            break;
        }
        if (*p_ != '"') return Fail(kMissingFieldName);
        ++p_;
        names_.push_back(nullptr);
        char* name = ParseString();
        names_.back() = name;
        if (!name) return Fail(kUnterminatedName);
        if (!SkipBlanks()) return Fail(kRanOffEnd);
        if (*p_ != ':') return Fail(kMissingColon);
        ++p_;
        const size_t slot = values_.size();
        values_.push_back(nullptr);
        WFJSONValue* member = ParseValue(depth + 1);
        values_[slot] = member;
        if (!member) return nullptr;
        int end = EndOfMember('}');
        if (end < 0) return nullptr;
        if (end > 0) break;
    }
    TakeMembers(*object->payload.list, base, nameBase, true);
    return object.release();
}

WFJSONValue* WFJSONParser::ParseValue(int depth) {
    p_ = SkipBlankRun(p_, end_);
    char c = *p_;
    if (c == 0) return Fail(kRanOffEnd);
    if (c == '"') {
        ++p_;
        auto value = std::make_unique<WFJSONValue>();
        char* text = ParseString();
        if (!text) return Fail(kUnterminatedString);
        value->type = JSON_STRING;
        value->payload.text = text;
        return value.release();
    }
    if (c == '-' || IsDigit(c)) return ParseNumber();
    if (IsLetter(c)) return ParseWord();
    if (c == '[' || c == '{') {
        // Each level is one level of recursion: bound it before the stack runs out.
        if (depth > kJSONMaxDepth) return Fail(kReadTooDeep);
        ++p_;
        return c == '[' ? ParseArray(depth) : ParseObject(depth);
    }
    return Fail(kBadCharacter);
}

// ---- values ----

WFJSONValue::WFJSONValue(double number) : type(JSON_NUMBER) { payload.number = number; }

WFJSONValue::WFJSONValue(bool flag) : type(JSON_BOOL) { payload.number = flag ? 1.0 : 0.0; }

WFJSONValue::WFJSONValue(const char* text) : type(JSON_STRING) { payload.text = DupText(text); }

WFJSONValue::~WFJSONValue() { FreePayload(); }

void WFJSONValue::FreePayload() {
    if (type == JSON_STRING) {
        std::free(payload.text);
    } else if (type == JSON_ARRAY || type == JSON_OBJECT) {
        delete payload.list;
    }
    type = JSON_NULL;
    payload.number = 0;
}

bool WFJSONValue::Push(WFJSONValue* value) {
    if (!IsArray() || !value) return false;
    payload.list->Add(nullptr, value);
    return true;
}

void WFJSONValue::PushString(const char* text) {
    if (IsArray()) payload.list->Add(nullptr, new WFJSONValue(text));
}

void WFJSONValue::PushNumber(double number) {
    if (IsArray()) payload.list->Add(nullptr, new WFJSONValue(number));
}

bool WFJSONValue::Add(const char* name, WFJSONValue* value) {
    if (!IsObject() || !value) return false;
    // Every member of an object has a name, so names and values stay parallel.
    payload.list->Add(name ? name : "", value);
    return true;
}

void WFJSONValue::AddString(const char* name, const char* text) {
    if (IsObject()) Add(name, new WFJSONValue(text));
}

void WFJSONValue::AddNumber(const char* name, double number) {
    if (IsObject()) Add(name, new WFJSONValue(number));
}

WFJSONValue* WFJSONValue::Member(const char* name, int memberType) const {
    if (!IsObject() || !name) return nullptr;
    int i = payload.list->Find(name);
    if (i < 0) return nullptr;
    WFJSONValue* m = payload.list->At(i);
    return m && m->type == memberType ? m : nullptr;
}

WFJSONValue* WFJSONValue::ValueMember() const {
    if (!IsObject()) return nullptr;
    int i = payload.list->Find("value");
    return i < 0 ? nullptr : payload.list->At(i);
}

bool WFJSONValue::GetString(const char* name, StrBuf& out) const {
    WFJSONValue* m = Member(name, JSON_STRING);
    if (!m) return false;
    out.AssignC(m->payload.text);
    return true;
}

bool WFJSONValue::GetPresetVersion(double& out) const {
    WFJSONValue* m = Member("PresetVersion", JSON_NUMBER);
    if (!m) return false;
    out = m->payload.number;
    return true;
}

bool WFJSONValue::GetWorkflow(int& out) const { return GetIntMember("workflow", out); }

bool WFJSONValue::GetIntMember(const char* name, int& out) const {
    WFJSONValue* m = Member(name, JSON_NUMBER);
    if (!m) return false;
    double x = m->payload.number;
    // The range test also keeps the conversion below defined.
    if (!(x == std::nearbyint(x)) || x < double(INT32_MIN) || x > double(INT32_MAX)) return false;
    out = int(x);
    return true;
}

bool WFJSONValue::ReadDouble(double& out) const {
    if (type == JSON_NUMBER) {
        out = payload.number;
        return true;
    }
    if (type == JSON_NULL) {
        out = std::nan("");
        return true;
    }
    return false;
}

// ---- lists ----

void WFJSONList::Clear() {
    if (names.count == 0 && values.count == 0 && !names.data && !values.data) return;
    std::vector<WFJSONList*> pending;
    ReleaseMembers(*this, pending);
    while (!pending.empty()) {
        WFJSONList* l = pending.back();
        pending.pop_back();
        ReleaseMembers(*l, pending);
        delete l;  // already empty: its destructor has nothing left to free
    }
}

void WFJSONList::Add(const char* name, WFJSONValue* value) {
    if (name) names.Push(DupText(name));
    values.Push(value);
}

int WFJSONList::Find(const char* name) const {
    if (!name) return -1;
    for (int i = 0; i < names.count && i < values.count; ++i)
        if (std::strcmp(static_cast<const char*>(names.data[i]), name) == 0) return i;
    return -1;
}

bool WFJSONList::AllNumbers() const {
    for (const WFJSONValue* v : values)
        if (!v || v->type != JSON_NUMBER) return false;
    return true;
}

WFJSONValue* WFJSONNewArray() {
    auto* v = new WFJSONValue();
    v->type = JSON_ARRAY;
    v->payload.list = new WFJSONList();
    return v;
}

WFJSONValue* WFJSONNewObject() {
    auto* v = new WFJSONValue();
    v->type = JSON_OBJECT;
    v->payload.list = new WFJSONList();
    return v;
}

// ---- reading and writing ----

WFJSONValue* WFJSONParseText(const char* text, StrBuf& error) {
    WFJSONParser parser(text ? text : "", error);
    return parser.ParseValue(1);
}

WFJSONValue* WFJSONReadFile(const char* path, StrBuf& error) {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return nullptr;
    // c_str(): the text ends at the first NUL byte of the file.
    return WFJSONParseText(bytes->c_str(), error);
}

int WFJSONwrite(const WFJSONValue* value, CharBuf& out, int level, StrBuf& error) {
    Sink sink(out);
    return Write(value, sink, level, 0, error);
}

int WFJSONToText(const WFJSONValue* value, StrBuf& out, StrBuf& error) {
    out.Clear();
    CharBuf buf(1000);
    int r = WFJSONwrite(value, buf, 0, error);
    buf.AppendChar('\n');
    out.Adopt(buf.data);
    buf.data = nullptr;
    return r;
}

int WFJSONWriteFile(const WFJSONValue* value, const char* path, StrBuf& error) {
    StrBuf text;
    int r = WFJSONToText(value, text, error);
    if (r < 0) return r;
    bool opened = false;
    bool ok = WriteFileAtomic(path, [&](std::FILE* f) {
        opened = true;
        return std::fputs(text.CStr(), f) >= 0 && std::fputs("\n", f) >= 0;
    });
    if (!opened) {
        error.AssignC(kCouldntOpen);
        return 0;
    }
    return ok ? r : 0;
}

void WFJSONEscape(StrBuf& text) {
    CharBuf buf(text.Length() + 16);
    {
        Sink sink(buf);
        PutEscaped(sink, text.CStr());
    }
    text.AssignN(buf.data, buf.length);
}
