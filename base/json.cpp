#include "base/json.h"

#include <locale.h>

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

void Put(CharBuf& b, const char* s, size_t n) { b.AppendN(s, n); }

// As "%*s" of the empty string: a negative width counts as its magnitude.
void PutSpaces(CharBuf& b, int64_t n) {
    static const char kBlanks[] = "                                                                ";
    size_t left = n < 0 ? size_t(-n) : size_t(n);
    while (left > 0) {
        size_t k = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
        Put(b, kBlanks, k);
        left -= k;
    }
}

// "%.0f" for whole numbers, "%.8g" otherwise, with the C conventions; non-finite numbers are
// written as null so that the reader takes the text back.
void PutNumber(CharBuf& b, double x) {
    if (!std::isfinite(x)) {
        Put(b, "null", 4);
        return;
    }
    char buf[400];
    std::to_chars_result r = x == std::floor(x)
                                 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0)
                                 : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 8);
    Put(b, buf, size_t(r.ptr - buf));
}

// "\u%04X" of the low 16 bits.
void PutU(CharBuf& b, unsigned v) {
    static const char kHex[] = "0123456789ABCDEF";
    const char buf[6] = {'\\', 'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
    Put(b, buf, 6);
}

void PutEscaped(CharBuf& b, const char* s) {
    const char* run = s;  // start of bytes copied as they stand
    for (const char* p = s; *p;) {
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
        Put(b, run, size_t(p - run));
        if (c >= 0x80) {
            if (cp < 0x10000) {
                PutU(b, unsigned(cp));
            } else {
                PutU(b, 0xD800u | ((unsigned(cp >> 10) - 64u) & 0x3FFu));
                PutU(b, 0xDC00u | (unsigned(cp) & 0x3FFu));
            }
        } else if (c == '"') {
            Put(b, "\\\"", 2);
        } else if (c == '\\') {
            Put(b, "\\\\", 2);
        } else if (c == '\n') {
            Put(b, "\\n", 2);
        } else if (c == '\r') {
            Put(b, "\\r", 2);
        } else if (c == '\t') {
            Put(b, "\\t", 2);
        } else {
            PutU(b, c);
        }
        p += len;
        run = p;
    }
    Put(b, run, std::strlen(run));
}

// depth counts the arrays and objects open above v in this call; level is only indentation.
int Write(const WFJSONValue* v, CharBuf& b, int64_t level, int depth, StrBuf& error) {
    if (!v) {
        Put(b, "null", 4);
        return 1;
    }
    switch (v->type) {
    case JSON_NULL: Put(b, "null", 4); return 1;
    case JSON_NUMBER: PutNumber(b, v->payload.number); return 1;
    case JSON_BOOL:
        if (std::bit_cast<uint64_t>(v->payload.number) != 0)
            Put(b, "true", 4);
        else
            Put(b, "false", 5);
        return 1;
    case JSON_STRING:
        Put(b, "\"", 1);
        if (v->payload.text) PutEscaped(b, v->payload.text);
        Put(b, "\"", 1);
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
        Put(b, isArray ? "[]" : "{}", 2);
        return 1;
    }
    if (isArray && n <= 16 && list->AllNumbers()) {
        Put(b, "[", 1);
        for (int i = 0; i < n; ++i) {
            if (i > 0) Put(b, ", ", 2);
            PutNumber(b, list->At(i)->payload.number);
        }
        Put(b, "]", 1);
        return 1;
    }
    Put(b, isArray ? "[\n" : "{\n", 2);
    for (int i = 0; i < n; ++i) {
        PutSpaces(b, 2 * level + 2);
        if (!isArray) {
            const char* name = list->NameAt(i);
            Put(b, "\"", 1);
            if (name && *name) {
                PutEscaped(b, name);
            } else {
                char buf[24];
                int k = std::snprintf(buf, sizeof buf, "element%d", i + 1);
                Put(b, buf, size_t(k));
            }
            Put(b, "\": ", 3);
        }
        // A member's failure fails the whole text: a document with a hole is not a success.
        int r = Write(list->At(i), b, level + 1, depth + 1, error);
        if (r < 0) return r;
        if (i + 1 < n)
            Put(b, ",\n", 2);
        else
            Put(b, "\n", 1);
    }
    PutSpaces(b, 2 * level);
    Put(b, isArray ? "]" : "}", 1);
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
    WFJSONParser(const char* text, StrBuf& error) : p_(text), error_(error) {}

    WFJSONValue* ParseValue(int depth);

private:
    WFJSONValue* Fail(const char* message) {
        error_.AssignC(message);
        return nullptr;
    }
    // Skips blanks; false when the text ends after at least one of them.
    bool SkipBlanks() {
        const char* start = p_;
        while (IsBlank(*p_)) ++p_;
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
    WFJSONValue* ParseNumber();
    WFJSONValue* ParseWord();
    WFJSONValue* ParseArray(int depth);
    WFJSONValue* ParseObject(int depth);
    // After a member of an array or object: 1 when close ends it, 0 when a comma leads to
    // the next member, -1 (message set) on failure.
    int EndOfMember(char close);

    const char* p_;
    StrBuf& error_;
    std::string scratch_;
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
    StrBuf utf8;
    utf8.AppendCodePoint(int(cp));
    out.append(utf8.CStr(), size_t(utf8.Length()));
}

bool WFJSONParser::ParseStringBody(std::string& out) {
    out.clear();
    for (;;) {
        const char* run = p_;
        while (*p_ && *p_ != '"' && *p_ != '\\') ++p_;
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
    const char* start = p_;
    if (*p_ == '-') ++p_;
    int digits = 0;
    while (IsDigit(*p_)) ++p_, ++digits;
    if (*p_ == '.') {
        ++p_;
        while (IsDigit(*p_)) ++p_, ++digits;
    }
    if (digits == 0) return Fail(kNoDigits);
    if (*p_ == 'e' || *p_ == 'E') {
        ++p_;
        if (*p_ == '+' || *p_ == '-') ++p_;
        if (!IsDigit(*p_)) return Fail(kNoExponentDigits);
        while (IsDigit(*p_)) ++p_;
    }
    return new WFJSONValue(NumberValue(start, p_));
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

WFJSONValue* WFJSONParser::ParseArray(int depth) {
    std::unique_ptr<WFJSONValue> array(WFJSONNewArray());
    WFJSONList& list = *array->payload.list;
    if (!SkipBlanks()) return Fail(kRanOffEnd);
    if (*p_ == ']') {
        ++p_;
        return array.release();
    }
    for (;;) {
        WFJSONValue* member = ParseValue(depth + 1);
        if (!member) return nullptr;
        list.Add(nullptr, member);
        int end = EndOfMember(']');
        if (end < 0) return nullptr;
        if (end > 0) return array.release();
    }
}

WFJSONValue* WFJSONParser::ParseObject(int depth) {
    std::unique_ptr<WFJSONValue> object(WFJSONNewObject());
    WFJSONList& list = *object->payload.list;
    std::string name;
    for (;;) {
        if (!SkipBlanks()) return Fail(kRanOffEnd);
        if (*p_ == '}') {
            ++p_;
            return object.release();
        }
        if (*p_ != '"') return Fail(kMissingFieldName);
        ++p_;
        if (!ParseStringBody(name)) return Fail(kUnterminatedName);
        if (!SkipBlanks()) return Fail(kRanOffEnd);
        if (*p_ != ':') return Fail(kMissingColon);
        ++p_;
        WFJSONValue* member = ParseValue(depth + 1);
        if (!member) return nullptr;
        list.Add(name.c_str(), member);
        int end = EndOfMember('}');
        if (end < 0) return nullptr;
        if (end > 0) return object.release();
    }
}

WFJSONValue* WFJSONParser::ParseValue(int depth) {
    while (IsBlank(*p_)) ++p_;
    char c = *p_;
    if (c == 0) return Fail(kRanOffEnd);
    if (c == '"') {
        ++p_;
        if (!ParseStringBody(scratch_)) return Fail(kUnterminatedString);
        return new WFJSONValue(scratch_.c_str());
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

bool WFJSONValue::GetWorkflow(int& out) const {
    WFJSONValue* m = Member("workflow", JSON_NUMBER);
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
    return Write(value, out, level, 0, error);
}

int WFJSONToText(const WFJSONValue* value, StrBuf& out, StrBuf& error) {
    out.Clear();
    CharBuf buf(1000);
    int r = WFJSONwrite(value, buf, 0, error);
    Put(buf, "\n", 1);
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
    PutEscaped(buf, text.CStr());
    text.AssignN(buf.data, buf.length);
}
