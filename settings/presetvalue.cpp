/*
 * Builds, copies, prints and orders typed preset values. The type code decides which part of a
 * value is live: the two integer types use number.i, the other scalars number.d, and text and
 * array types a malloc'd payload in data. The static makers allocate with new and hand the object
 * to the caller; its destructor frees the strings and the payload. FromText and ToText are the two
 * directions of the text form and share one table of element counts. An rgb value holds its colour
 * twice, packed in number and as three doubles in data, so the makers that take a colour fill
 * both.
 */
#include "settings/presetvalue.h"

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clocale.h"

namespace {

// Indexed by type code, so the order must follow WFPValueType, as must kTypeCounts below. The
// bound for lookups in both tables is taken from the counts, so a new type needs an entry in each.
const char* const kTypeNames[] = {"missing", "null", "dbl",  "str",   "rgb",   "json", "i64",
                                  "pnt",     "vec",  "rect", "octet", "xform", "hwnd"};
const int kTypeCounts[] = {0, 0, 0, 0, 3, 0, 0, 2, 3, 4, 8, 12, 0};
constexpr int kTypeTotal = int(sizeof(kTypeCounts) / sizeof(kTypeCounts[0]));

bool IsIntegerType(int type) { return type == WFPT_I64 || type == WFPT_HWND; }

// Clamping comes before the conversion, so the int is always in range. Ties go to even in the
// default rounding mode: 126.5 gives 126 and 127.5 gives 128.
int ClampByte(double v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v > 255) return 255;
    return int(std::nearbyint(v));
}

// Red takes the low byte: 255, 128, 0 packs to 255 + 256 * 128 = 33023. FromColour unpacks the
// same layout.
double PackColour(const double* rgb) {
    return double(ClampByte(rgb[0]) + 256 * ClampByte(rgb[1]) + 65536 * ClampByte(rgb[2]));
}

// Allocated with calloc because the destructor releases data with free, and because elements that
// a parser leaves unset must read as 0.
double* NewArray(int count) { return static_cast<double*>(std::calloc(size_t(count), sizeof(double))); }

}  // namespace

// ---- Values

const char* WFPValueTypeName(int type) { return type >= 0 && type < kTypeTotal ? kTypeNames[type] : kTypeNames[0]; }

// The search starts at 1, since 0 is both the code of "missing" and the answer for no match.
int WFPValueTypeFromName(const char* name) {
    if (!name) return 0;
    for (int i = 1; i < kTypeTotal; ++i)
        if (std::strcmp(name, kTypeNames[i]) == 0) return i;
    return 0;
}

int WFPValueCount(int type) { return type >= 0 && type < kTypeTotal ? kTypeCounts[type] : 0; }

bool IsTextType(int type) { return type == WFPT_STR || type == WFPT_JSON; }

WFPValue::WFPValue(const char* valueName, int valueType) : type(valueType), name(DupText(valueName)) {}

WFPValue::~WFPValue() {
    std::free(name);
    std::free(data);
    std::free(tooltip);
}

WFPValue* WFPValue::Copy(const WFPValue* src) {
    if (!src) return nullptr;
    auto* v = new WFPValue(src->name, src->type);
    v->number = src->number;
    // The payload is untyped, so its size comes from the type code; a source without a payload
    // gives a copy without one.
    if (int n = WFPValueCount(src->type); n > 0 && src->data) {
        double* a = NewArray(n);
        std::memcpy(a, src->data, sizeof(double) * size_t(n));
        v->data = a;
    } else if (IsTextType(src->type) && src->data) {
        v->data = DupText(static_cast<const char*>(src->data));
    }
    if (src->tooltip) v->tooltip = DupText(src->tooltip);
    return v;
}

WFPValue* WFPValue::MakeNull(const char* valueName) { return new WFPValue(valueName, WFPT_NULL); }

WFPValue* WFPValue::MakeDouble(const char* valueName, double value) {
    auto* v = new WFPValue(valueName, WFPT_DBL);
    v->number.d = value;
    return v;
}

// The type must be i64 or hwnd, because the other types read the same eight bytes as a double.
WFPValue* WFPValue::MakeInt64(const char* valueName, int64_t value, int valueType) {
    auto* v = new WFPValue(valueName, valueType);
    v->number.i = value;
    return v;
}

// number keeps the whole packed integer, while the array holds just its low three bytes: 33023
// (0x80FF) gives 255, 128, 0.
WFPValue* WFPValue::FromColour(const char* valueName, int packed, int valueType) {
    auto* v = new WFPValue(valueName, valueType);
    v->number.d = double(packed);
    if (valueType == WFPT_RGB) {
        double* a = NewArray(3);
        a[0] = double(packed & 0xFF);
        a[1] = double((packed >> 8) & 0xFF);
        a[2] = double((packed >> 16) & 0xFF);
        v->data = a;
    }
    return v;
}

WFPValue* WFPValue::FromArray(const char* valueName, int valueType, const double* values) {
    auto* v = new WFPValue(valueName, valueType);
    if (int n = WFPValueCount(valueType); n > 0) {
        double* a = NewArray(n);
        // Without values the array stays all zeros, so the value still has a payload of the right
        // length.
        if (values) std::memcpy(a, values, sizeof(double) * size_t(n));
        v->data = a;
        if (valueType == WFPT_RGB) v->number.d = PackColour(a);
    }
    return v;
}

WFPValue* WFPValue::FromText(const char* valueName, const char* text, int valueType) {
    auto* v = new WFPValue(valueName, valueType);
    text = TextOrEmpty(text);
    switch (valueType) {
    // The C locale fixes the decimal point as a dot, so "0.5" reads the same under a locale that
    // writes a comma.
    case WFPT_DBL: v->number.d = strtod_l(text, nullptr, CLocale()); break;
    case WFPT_STR:
    case WFPT_JSON: v->data = DupText(text); break;
    case WFPT_I64: v->number.i = std::strtoll(text, nullptr, 10); break;
    case WFPT_HWND: {
        unsigned long long h = 0;
        CLocaleScope scope;
        // Read as unsigned and stored bit for bit, so a handle with the top bit set survives the
        // trip through ToText. Text without the 0x prefix leaves 0.
        if (std::sscanf(text, " 0x%llx", &h) == 1) v->number.i = int64_t(h);
        break;
    }
    default:
        if (int n = WFPValueCount(valueType); n > 0) {
            double* a = NewArray(n);
            const char* p = std::strchr(text, '[');
            // Here p stands on the bracket or comma before an element. An element that does not
            // parse keeps its 0 and the scan goes on at the next comma, so "[1, , 3]" read as a
            // vec gives 1, 0, 3. Missing elements stay 0 and surplus ones are ignored.
            for (int i = 0; i < n && p; ++i) {
                char* end = nullptr;
                double d = strtod_l(p + 1, &end, CLocale());
                if (end != p + 1) a[i] = d;
                p = std::strchr(p + 1, ',');
            }
            v->data = a;
            if (valueType == WFPT_RGB) v->number.d = PackColour(a);
        }
        break;
    }
    return v;
}

void WFPValue::ToText(const WFPValue* value, StrBuf& out) {
    out.Clear();
    if (!value) return;
    switch (value->type) {
    case WFPT_NULL: out.AssignC("null"); return;
    case WFPT_DBL: out.Format("%.9g", value->number.d); return;
    case WFPT_STR:
    case WFPT_JSON: out.AssignC(value->Text()); return;
    case WFPT_I64: out.Format("%lld", static_cast<long long>(value->number.i)); return;
    case WFPT_HWND: out.Format("0x%llx", static_cast<unsigned long long>(value->number.i)); return;
    default: break;
    }
    int n = WFPValueCount(value->type);
    // Reached by the missing type and by codes outside the table.
    if (n == 0) {
        out.AssignC("(missing/unused)");
        return;
    }
    const double* a = value->Array();
    out.AssignC("[");
    // A missing payload prints as zeros, which keeps the element count right for FromText.
    for (int i = 0; i < n; ++i) out.AppendFormat(i ? ", %.9lg" : "%.9lg", a ? a[i] : 0.0);
    out.AppendChar(']');
}

void WFPValue::SetTooltip(const char* text) {
    std::free(tooltip);
    tooltip = text ? DupText(text) : nullptr;
}

double WFPValue::Number() const { return IsIntegerType(type) ? double(number.i) : number.d; }

int WFPValue::AsInt() const {
    // Integers need no rounding, just the clamp: 5000000000 answers 2147483647.
    if (IsIntegerType(type)) return int(std::clamp<int64_t>(number.i, INT_MIN, INT_MAX));
    return RoundTo<int>(number.d);
}

int64_t WFPValue::AsInt64() const { return IsIntegerType(type) ? number.i : RoundTo<int64_t>(number.d); }

// A text type without a payload reads as "", and null means the type holds no text. CompareValues
// relies on this when it passes the result straight to strcmp.
const char* WFPValue::Text() const { return IsTextType(type) ? TextOrEmpty(static_cast<const char*>(data)) : nullptr; }

const double* WFPValue::Array() const { return WFPValueCount(type) > 0 ? static_cast<const double*>(data) : nullptr; }

int WFPValue::CopyArray(double* out) const {
    const double* a = Array();
    if (!a || !out) return 0;
    int n = WFPValueCount(type);
    std::memcpy(out, a, sizeof(double) * size_t(n));
    return n;
}

int CompareValues(const WFPValue* a, const WFPValue* b) {
    // Null sorts before a value, and two nulls are equal.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    if (a->type != b->type) return a->type < b->type ? -1 : 1;
    // Colours are compared here too, so they order by red, then green, then blue, and not by the
    // packed number.
    if (int n = WFPValueCount(a->type); n > 0) {
        const double* x = a->Array();
        const double* y = b->Array();
        for (int i = 0; i < n; ++i) {
            double u = x ? x[i] : 0.0, w = y ? y[i] : 0.0;
            if (u < w) return -1;
            if (u > w) return 1;
        }
        return 0;
    }
    if (IsTextType(a->type)) {
        int c = std::strcmp(a->Text(), b->Text());  // compares as unsigned bytes
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (IsIntegerType(a->type)) return a->number.i < b->number.i ? -1 : (a->number.i > b->number.i ? 1 : 0);
    if (a->number.d < b->number.d) return -1;
    if (a->number.d > b->number.d) return 1;
    return 0;
}
