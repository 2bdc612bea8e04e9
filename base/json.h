#pragma once
// JSON values, reader and writer. A document is a tree of WFJSONValue records; arrays and
// objects hold a WFJSONList. The reader is lenient (case-insensitive literals, trailing commas,
// text after the value ignored); the writer lays a tree out with two spaces per level and
// writes fractional numbers with eight significant digits. Reading and writing answer null or
// a result code plus one English message in a caller's StrBuf instead of throwing.

#include <cstdint>

#include "base/dynarray.h"

class StrBuf;
class CharBuf;
class WFJSONList;

enum : int32_t {
    JSON_NULL = 0,
    JSON_NUMBER = 1,
    JSON_BOOL = 2,
    JSON_STRING = 3,
    JSON_ARRAY = 4,
    JSON_OBJECT = 5,
};

// Deepest nesting of arrays and objects the reader accepts and the writer writes.
constexpr int kJSONMaxDepth = 512;

// One value. Deleting a value frees its payload (and a whole subtree, at any depth).
class WFJSONValue {
public:
    union Payload {
        double number;     // numbers; booleans as 1.0 / 0.0
        char* text;        // strings: owned malloc'd UTF-8
        WFJSONList* list;  // arrays and objects: owned
    };

    int32_t type = JSON_NULL;
    Payload payload{};

    WFJSONValue() = default;
    explicit WFJSONValue(double number);
    explicit WFJSONValue(bool flag);
    // Copies the text; null is the empty string.
    explicit WFJSONValue(const char* text);
    ~WFJSONValue();
    WFJSONValue(const WFJSONValue&) = delete;
    WFJSONValue& operator=(const WFJSONValue&) = delete;

    // Frees the string or the list (recursively); the value becomes null.
    void FreePayload();

    bool IsArray() const { return type == JSON_ARRAY && payload.list; }
    bool IsObject() const { return type == JSON_OBJECT && payload.list; }

    // Arrays: appends the value, which the array then owns. False (value not taken) when this
    // is not an array.
    bool Push(WFJSONValue* value);
    void PushString(const char* text);
    void PushNumber(double number);
    // Objects: appends a member under a copy of name (null is the empty name), which the object
    // then owns. False (value not taken) when this is not an object.
    bool Add(const char* name, WFJSONValue* value);
    void AddString(const char* name, const char* text);
    void AddNumber(const char* name, double number);

    // The first member of that name when it has exactly that type; else null.
    WFJSONValue* Member(const char* name, int memberType) const;
    // The first member named "value", of any type.
    WFJSONValue* ValueMember() const;
    // A string member's text into out and true; else false with out untouched.
    bool GetString(const char* name, StrBuf& out) const;
    // The number member "PresetVersion".
    bool GetPresetVersion(double& out) const;
    // The number member "workflow" when it is a whole number within int range.
    bool GetWorkflow(int& out) const;
    // A number member that is a whole number within int range.
    bool GetIntMember(const char* name, int& out) const;
    // A number slot: a number gives its value, null gives NaN (non-finite numbers are written
    // as null); false, out untouched, for the other types.
    bool ReadDouble(double& out) const;
};

// The members of an array or an object, in insertion order. In an object names[i] is the
// name of values[i]; an array has no names.
class WFJSONList {
public:
    PtrArray names;                 // owned malloc'd C strings
    DynArray<WFJSONValue*> values;  // owned

    WFJSONList() = default;
    ~WFJSONList() { Clear(); }
    WFJSONList(const WFJSONList&) = delete;
    WFJSONList& operator=(const WFJSONList&) = delete;

    // Frees every name and member (iteratively, so any depth is safe) and both arrays.
    void Clear();
    // Appends a copy of name when it is not null, then the value (now owned).
    void Add(const char* name, WFJSONValue* value);

    int Count() const { return values.count; }
    // Member i; null outside the list.
    WFJSONValue* At(int i) const { return i >= 0 && i < values.count ? values.data[i] : nullptr; }
    // Member i's name; null for array members and outside the list.
    const char* NameAt(int i) const {
        return i >= 0 && i < names.count ? static_cast<const char*>(names.data[i]) : nullptr;
    }
    // Index of the first member named exactly name (case-sensitive); -1 when none.
    int Find(const char* name) const;
    // True when every member is a number (and for no members).
    bool AllNumbers() const;
};

WFJSONValue* WFJSONNewArray();
WFJSONValue* WFJSONNewObject();

// Parses one value from the start of the NUL-terminated text; what follows it is not looked
// at. Null, with one of the reader's messages in error, on failure.
WFJSONValue* WFJSONParseText(const char* text, StrBuf& error);
// Reads the whole file (up to its first NUL byte) and parses it. Null with error untouched
// when the file cannot be read.
WFJSONValue* WFJSONReadFile(const char* path, StrBuf& error);

// Appends the text of value (null writes "null") at indentation level level. 1, or -1 with
// the message in error for a corrupt type or for arrays and objects nested more than
// kJSONMaxDepth deep below value (whatever the level).
int WFJSONwrite(const WFJSONValue* value, CharBuf& out, int level, StrBuf& error);
// The value's text at level 0 and a line feed; returns the writer's result.
int WFJSONToText(const WFJSONValue* value, StrBuf& out, StrBuf& error);
// Replaces the file (atomically) by the value's text and one more line feed. 0 with
// "Couldn't open file" when the file cannot be created, 0 when writing fails, the writer's
// result otherwise; a failing writer leaves the old file as it was.
int WFJSONWriteFile(const WFJSONValue* value, const char* path, StrBuf& error);
// Replaces text by its escaped form: quote, backslash, LF, CR and tab get backslash escapes,
// other control bytes and every multi-byte UTF-8 character "\u%04X" (surrogate pairs above
// U+FFFF); malformed bytes are copied.
void WFJSONEscape(StrBuf& text);
