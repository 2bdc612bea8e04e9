#pragma once
// Preset values: the typed named values (WFPValue) a preset holds, their type codes and names,
// their text forms and their order.

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/strbuf.h"

// ---- Values

// Value type codes.
enum WFPValueType : int32_t {
    WFPT_MISSING = 0,
    WFPT_NULL = 1,
    WFPT_DBL = 2,
    WFPT_STR = 3,
    WFPT_RGB = 4,
    WFPT_JSON = 5,
    WFPT_I64 = 6,
    WFPT_PNT = 7,
    WFPT_VEC = 8,
    WFPT_RECT = 9,
    WFPT_OCTET = 10,
    WFPT_XFORM = 11,
    WFPT_HWND = 12,
};

// "missing", "null", "dbl", ... "hwnd"; any other code is "missing".
const char* WFPValueTypeName(int type);
// Exact, case-sensitive inverse of WFPValueTypeName; "missing" and unknown names give 0.
int WFPValueTypeFromName(const char* name);
// Doubles held in `data` by the array types (rgb 3, pnt 2, vec 3, rect 4, octet 8, xform 12), else 0.
int WFPValueCount(int type);
// str and json.
bool IsTextType(int type);

// One named value of a preset. The strings and the payload are malloc'd and owned.
class WFPValue {
public:
    int32_t type = WFPT_MISSING;
    char* name = nullptr;  // never null: "" at least
    // A double for dbl, rgb (the packed colour) and the other number-keeping types; a 64-bit
    // integer for i64 and hwnd.
    union Number {
        double d;
        int64_t i;
    } number{0.0};
    // Array types: WFPValueCount(type) doubles; str and json: a C string; else null.
    void* data = nullptr;
    char* tooltip = nullptr;

    static int ElementCount(int type) { return WFPValueCount(type); }

    // A value of `type` with no payload (number 0, data null).
    WFPValue(const char* name, int type);
    ~WFPValue();
    WFPValue(const WFPValue&) = delete;
    WFPValue& operator=(const WFPValue&) = delete;

    // Deep copy; null gives null.
    static WFPValue* Copy(const WFPValue* src);
    // Equality of two values of the same type: null always; dbl and rgb by number (NaN never
    // equal); str and json by text bytes; i64 and hwnd by the 64 bits; the array types element by
    // element. Different types, missing and unknown types are never equal.
    static bool Equals(const WFPValue* a, const WFPValue* b);
    // A new value named name with the type, number, payload and tooltip of value.
    static WFPValue* CopyRenamed(const char* name, const WFPValue* value);
    static WFPValue* MakeNull(const char* name);
    static WFPValue* MakeDouble(const char* name, double value);
    // i64 or hwnd holding the integer as stored.
    static WFPValue* MakeInt64(const char* name, int64_t value, int type = WFPT_I64);
    // number = packed as a double; type rgb also gets the low three bytes as red, green, blue.
    static WFPValue* FromColour(const char* name, int packed, int type);
    // Copies WFPValueCount(type) doubles (none when values is null); rgb also packs `number`.
    static WFPValue* FromArray(const char* name, int type, const double* values);
    // Parses the text form of `type`; text may be null (read as "").
    static WFPValue* FromText(const char* name, const char* text, int type);
    // The text form: "%.9g" numbers, "%lld", "0x%llx", "[a, b, ...]" arrays, the text itself.
    static void ToText(const WFPValue* value, StrBuf& out);

    // Replaces the tooltip with a copy (null clears it).
    void SetTooltip(const char* text);

    int Type() const { return type; }
    const char* Name() const { return name; }
    // The number as a double (i64 and hwnd converted from their integer).
    double Number() const;
    // The number rounded to the nearest integer, ties to even, clamped to the result's range.
    int AsInt() const;
    int64_t AsInt64() const;
    // The 8 bytes of `number` as stored.
    int64_t Raw64() const { return number.i; }
    const void* Data() const { return data; }
    // The text of str and json values, else null.
    const char* Text() const;
    // The doubles of array types, else null.
    const double* Array() const;
    // Copies the array into out (room for WFPValueCount(type)); answers the count copied.
    int CopyArray(double* out) const;
    const char* Tooltip() const { return tooltip; }
};

// Order of two values: type code, then array elements, texts as unsigned bytes, integers of
// i64 and hwnd, or numbers. Answers -1, 0 or 1.
int CompareValues(const WFPValue* a, const WFPValue* b);

// Nearest integer, ties to even; NaN gives 0 and the ends of the range saturate.
template <typename I>
I RoundTo(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);
    if (r <= double(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (r >= double(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return I(r);
}
