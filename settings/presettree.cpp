#include "settings/presettree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdlib.h>

#include "platform/clocale.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/presetstore.h"

namespace {

const char* const kTypeNames[] = {"missing", "null", "dbl",   "str",   "rgb",   "json", "i64",
                                  "pnt",     "vec",  "rect",  "octet", "xform", "hwnd"};
const int kTypeCounts[] = {0, 0, 0, 0, 3, 0, 0, 2, 3, 4, 8, 12, 0};
constexpr int kTypeTotal = int(sizeof(kTypeCounts) / sizeof(kTypeCounts[0]));

bool IsIntegerType(int type) { return type == WFPT_I64 || type == WFPT_HWND; }

const char* Safe(const char* text) { return text ? text : ""; }

// Nearest integer, ties to even; NaN gives 0 and the ends of the range saturate.
template <typename I>
I RoundTo(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);
    if (r <= double(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (r >= double(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return I(r);
}

int ClampByte(double v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v > 255) return 255;
    return int(std::nearbyint(v));
}

double PackColour(const double* rgb) {
    return double(ClampByte(rgb[0]) + 256 * ClampByte(rgb[1]) + 65536 * ClampByte(rgb[2]));
}

double* NewArray(int count) { return static_cast<double*>(std::calloc(size_t(count), sizeof(double))); }

template <typename T>
void RemoveAt(DynArray<T>& array, int i) {
    --array.count;
    std::memmove(array.data + i, array.data + i + 1, sizeof(T) * size_t(array.count - i));
}

// Moves the child at from so that it ends at to - 1 when from < to, at to when from > to.
void RawMove(WFPreset* node, int from, int to) {
    WFPreset* child = node->children.data[from];
    RemoveAt(node->children, from);
    node->children.Insert(from < to ? to - 1 : to, child);
}

bool MoveIsValid(const WFPreset* node, int from, int to) {
    int n = node->children.count;
    if (from < 0 || from >= n || to < 0) return false;
    return from < to ? to <= n : to < n;
}

void ReportLinkStop(const char* text, StrBuf* error) {
    if (error) {
        if (error->Length() > 0) error->AppendChar('\n');
        error->AppendC(text);
    }
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(text, Loggia::kError);
}

}  // namespace

// ---- Values

const char* WFPValueTypeName(int type) { return type >= 0 && type < kTypeTotal ? kTypeNames[type] : kTypeNames[0]; }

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

WFPValue* WFPValue::MakeInt64(const char* valueName, int64_t value, int valueType) {
    auto* v = new WFPValue(valueName, valueType);
    v->number.i = value;
    return v;
}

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
        if (values) std::memcpy(a, values, sizeof(double) * size_t(n));
        v->data = a;
        if (valueType == WFPT_RGB) v->number.d = PackColour(a);
    }
    return v;
}

WFPValue* WFPValue::FromText(const char* valueName, const char* text, int valueType) {
    auto* v = new WFPValue(valueName, valueType);
    text = Safe(text);
    switch (valueType) {
    case WFPT_DBL:
        v->number.d = strtod_l(text, nullptr, CLocale());
        break;
    case WFPT_STR:
    case WFPT_JSON:
        v->data = DupText(text);
        break;
    case WFPT_I64:
        v->number.i = std::strtoll(text, nullptr, 10);
        break;
    case WFPT_HWND: {
        unsigned long long h = 0;
        CLocaleScope scope;
        if (std::sscanf(text, " 0x%llx", &h) == 1) v->number.i = int64_t(h);
        break;
    }
    default:
        if (int n = WFPValueCount(valueType); n > 0) {
            double* a = NewArray(n);
            const char* p = std::strchr(text, '[');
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
    case WFPT_NULL:
        out.AssignC("null");
        return;
    case WFPT_DBL:
        out.Format("%.9g", value->number.d);
        return;
    case WFPT_STR:
    case WFPT_JSON:
        out.AssignC(value->Text());
        return;
    case WFPT_I64:
        out.Format("%lld", static_cast<long long>(value->number.i));
        return;
    case WFPT_HWND:
        out.Format("0x%llx", static_cast<unsigned long long>(value->number.i));
        return;
    default:
        break;
    }
    int n = WFPValueCount(value->type);
    if (n == 0) {
        out.AssignC("(missing/unused)");
        return;
    }
    const double* a = value->Array();
    out.AssignC("[");
    for (int i = 0; i < n; ++i) out.AppendFormat(i ? ", %.9lg" : "%.9lg", a ? a[i] : 0.0);
    out.AppendChar(']');
}

void WFPValue::SetTooltip(const char* text) {
    std::free(tooltip);
    tooltip = text ? DupText(text) : nullptr;
}

double WFPValue::Number() const { return IsIntegerType(type) ? double(number.i) : number.d; }

int WFPValue::AsInt() const {
    if (IsIntegerType(type)) return int(std::clamp<int64_t>(number.i, INT_MIN, INT_MAX));
    return RoundTo<int>(number.d);
}

int64_t WFPValue::AsInt64() const { return IsIntegerType(type) ? number.i : RoundTo<int64_t>(number.d); }

const char* WFPValue::Text() const { return IsTextType(type) ? Safe(static_cast<const char*>(data)) : nullptr; }

const double* WFPValue::Array() const {
    return WFPValueCount(type) > 0 ? static_cast<const double*>(data) : nullptr;
}

int WFPValue::CopyArray(double* out) const {
    const double* a = Array();
    if (!a || !out) return 0;
    int n = WFPValueCount(type);
    std::memcpy(out, a, sizeof(double) * size_t(n));
    return n;
}

int CompareValues(const WFPValue* a, const WFPValue* b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    if (a->type != b->type) return a->type < b->type ? -1 : 1;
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

// ---- Paths

void EscapePresetName(const char* name, StrBuf& out) {
    for (const char* p = Safe(name); *p; ++p) {
        if (*p == '\\' || *p == '/') out.AppendChar('\\');
        out.AppendChar(*p);
    }
}

void JoinPresetPath(const PresetPath& path, StrBuf& out) {
    StrBuf text;
    if (path.absolute) text.AppendChar('/');
    for (size_t i = 0; i < path.names.size(); ++i) {
        if (i) text.AppendChar('/');
        EscapePresetName(path.names[i].CStr(), text);
    }
    out.MoveAssign(text);
}

void PresetPathOf(const WFPreset* node, StrBuf& out) {
    PresetPath path;
    path.absolute = 1;
    for (const WFPreset* n = node; n && !n->isRoot; n = n->parent) path.names.push_back(n->name);
    std::reverse(path.names.begin(), path.names.end());
    JoinPresetPath(path, out);
}

int SplitPresetPath(const char* text, PresetPath& path) {
    path.names.clear();
    path.absolute = 0;
    const char* p = Safe(text);
    if (*p == '/') {
        path.absolute = 1;
        ++p;
    }
    StrBuf current;
    while (*p) {
        char c = *p;
        if (c == '/') {
            if (current.Length() > 0) path.names.push_back(current);
            current.Clear();
            ++p;
        } else if (c == '\\') {
            char next = p[1];
            if (next == '\\' || next == '/') {
                current.AppendChar(next);
                p += 2;
            } else if (next == 0) {
                current.AppendChar('\\');
                ++p;
            } else {
                current.AppendChar('\\');
                current.AppendChar(next);
                p += 2;
            }
        } else {
            current.AppendChar(c);
            ++p;
        }
    }
    if (current.Length() > 0) path.names.push_back(current);
    return int(path.names.size());
}

// ---- Link following

bool LinkTrail::Enter(const WFPreset* target, StrBuf* error) {
    const char* what = nullptr;
    if (std::find(trail.begin(), trail.end(), target) != trail.end())
        what = "Preset link loop at '%s'; the link is not followed.";
    else if (Depth() > kMaxLinkHops)
        what = "Preset links more than 100 deep at '%s'; the link is not followed.";
    if (!what) {
        trail.push_back(target);
        return true;
    }
    StrBuf path, text;
    PresetPathOf(target, path);
    text.Format(what, path.CStr());
    ReportLinkStop(text.CStr(), error);
    return false;
}

WFPreset* FollowLinks(WFPreset* node, StrBuf* error) {
    if (!node) return nullptr;
    LinkTrail trail;
    trail.trail.push_back(node);
    while (WFPreset* target = node->ResolveLink()) {
        if (!trail.Enter(target, error)) break;
        node = target;
    }
    return node;
}

// ---- Nodes

WFPreset::WFPreset() : uid(UniqueTimeStamp()) {}

WFPreset::WFPreset(int64_t givenUid) : uid(givenUid ? givenUid : UniqueTimeStamp()) {}

WFPreset::~WFPreset() {
    if (holder) SetHolder(nullptr);
    if (parent) {
        // Deleted while still held: leave no dangling slot behind.
        int i = parent->IndexOfChild(this);
        if (i >= 0) RemoveAt(parent->children, i);
    }
    for (int i = values.count - 1; i >= 0; --i) delete values.data[i];
    values.Free();
    for (int i = 0; i < children.count; ++i) {
        children.data[i]->parent = nullptr;
        delete children.data[i];
    }
    children.Free();
    delete linkCopy;
}

void WFPreset::SetHolder(WFPresetStore* store) {
    if (!store) {
        if (holder) {
            holder->Unregister(this);
            holder = nullptr;
        }
    } else if (!holder) {
        holder = store;
        store->Register(this);
    }
    for (int i = 0; i < children.count; ++i) children.data[i]->SetHolder(store);
}

void WFPreset::SetUid(int64_t newUid) {
    if (holder) holder->Unregister(this);
    uid = newUid;
    if (holder) holder->Register(this);
}

WFPreset* WFPreset::TakeLinkCopy() {
    WFPreset* copy = linkCopy;
    linkCopy = nullptr;
    return copy;
}

void WFPreset::SetLinkCopy(WFPreset* copy) {
    if (copy == linkCopy) return;
    delete linkCopy;
    linkCopy = copy;
}

void WFPreset::Record(IUndo* unit) {
    if (holder)
        holder->Record(unit);
    else
        delete unit;
}

void WFPreset::SetName(const char* text) {
    if (holder) Record(new WFPUndoName(this));
    name.AssignC(Safe(text));
}

void WFPreset::SetType(const char* text) {
    if (holder) Record(new WFPUndoType(this));
    type.AssignC(Safe(text));
}

void WFPreset::SetDescription(const char* text) {
    if (holder) Record(new WFPUndoDescription(this));
    description.AssignC(Safe(text));
}

int WFPreset::SetLocked(int flag) {
    int previous = locked;
    if (holder) Record(new WFPUndoLocked(this));
    locked = flag;
    return previous;
}

bool WFPreset::IsLocked() const {
    if (isRoot) return locked != 0;
    for (const WFPreset* n = this;;) {
        if (n->locked) return true;
        n = n->parent;
        if (!n || n->isRoot) return false;
    }
}

// ---- Children

WFPreset* WFPreset::DetachChildAt(int index) {
    if (index < 0 || index >= children.count) return nullptr;
    WFPreset* child = children.data[index];
    RemoveAt(children, index);
    child->parent = nullptr;
    child->SetHolder(nullptr);
    return child;
}

void WFPreset::AttachChildAt(int index, WFPreset* child) {
    if (!child) return;
    if (index < 0 || index > children.count) index = children.count;
    children.Insert(index, child);
    child->parent = this;
    child->SetHolder(holder);
}

void WFPreset::AddChild(WFPreset* child, int index) {
    if (!child) return;
    if (index < 0 || index > children.count) index = children.count;
    if (holder) Record(new WFPUndoAddChild(this, index));
    AttachChildAt(index, child);
}

void WFPreset::RemoveChild(int index) {
    if (index < 0 || index >= children.count) return;
    if (holder)
        Record(new WFPUndoRemoveChild(this, index));
    else
        delete DetachChildAt(index);
}

void WFPreset::RemoveChildPtr(WFPreset* child) {
    int i = IndexOfChild(child);
    if (i >= 0) RemoveChild(i);
}

void WFPreset::RemoveAllChildren() {
    for (int i = children.count - 1; i >= 0; --i) RemoveChild(i);
}

void WFPreset::ReplaceChild(int index, WFPreset* newChild) {
    if (!newChild) return;
    if (index < 0 || index >= children.count) {
        delete newChild;  // owned from here; there is no slot to put it in
        return;
    }
    if (holder) {
        auto* unit = new WFPUndoReplaceChild(this, index);
        AttachChildAt(index, newChild);
        Record(unit);
    } else {
        delete DetachChildAt(index);
        AttachChildAt(index, newChild);
    }
}

void WFPreset::MoveChild(int from, int to) {
    if (from == to || !MoveIsValid(this, from, to)) return;
    if (holder) Record(new WFPUndoMoveChild(this, from, to));
    RawMove(this, from, to);
}

void WFPreset::CopyChildren(const WFPreset* src, int mode, bool keep) {
    if (!keep) RemoveAllChildren();
    if (!src) return;
    int n = src->children.count;  // src may be this node
    for (int i = 0; i < n; ++i) AddChild(Copy(src->children.data[i], mode));
}

int WFPreset::IndexOfChild(const WFPreset* child) const {
    for (int i = 0; i < children.count; ++i)
        if (children.data[i] == child) return i;
    return -1;
}

int WFPreset::FindChildByName(const char* text) const {
    text = Safe(text);
    for (int i = 0; i < children.count; ++i)
        if (std::strcmp(children.data[i]->Name(), text) == 0) return i;
    return -1;
}

int WFPreset::FindLastChildOfType(const char* text) const {
    text = Safe(text);
    for (int i = children.count - 1; i >= 0; --i)
        if (std::strcmp(children.data[i]->Type(), text) == 0) return i;
    return -1;
}

WFPreset* WFPreset::LastChildOfType(const char* text) const { return Child(FindLastChildOfType(text)); }

int WFPreset::FindCurrentComplete() const {
    for (int i = 0; i < children.count; ++i) {
        const WFPreset* c = children.data[i];
        if (std::strcmp(c->Name(), "Current") == 0 && std::strcmp(c->Type(), "CompletePreset") == 0) return i;
    }
    return -1;
}

// ---- Values of a node

WFPValue* WFPreset::TakeValueAt(int index) {
    if (index < 0 || index >= values.count) return nullptr;
    WFPValue* v = values.data[index];
    RemoveAt(values, index);
    return v;
}

void WFPreset::PutValueAt(int index, WFPValue* value) {
    if (!value) return;
    if (index < 0 || index > values.count) index = values.count;
    values.Insert(index, value);
}

void WFPreset::AddValue(WFPValue* value) { InsertValue(values.count, value); }

void WFPreset::InsertValue(int index, WFPValue* value) {
    if (!value) return;
    if (index < 0 || index > values.count) index = values.count;
    if (holder) Record(new WFPUndoAddValue(this, index));
    values.Insert(index, value);
}

void WFPreset::SetValue(WFPValue* value) {
    if (!value) return;
    int i = FindValue(value->name);
    if (i >= 0) {
        DeleteValue(i);
        InsertValue(i, value);
    } else {
        AddValue(value);
    }
}

void WFPreset::ReplaceValue(int index, WFPValue* value) {
    if (!value) return;
    if (index < 0 || index >= values.count) {
        delete value;
        return;
    }
    DeleteValue(index);
    InsertValue(index, value);
}

void WFPreset::CopyValues(const WFPreset* src) {
    if (!src) return;
    for (int i = 0; i < src->values.count; ++i) SetValue(WFPValue::Copy(src->values.data[i]));
}

void WFPreset::DeleteValue(int index) {
    if (index < 0 || index >= values.count) return;
    if (holder)
        Record(new WFPUndoDeleteValue(this, index));
    else
        delete TakeValueAt(index);
}

void WFPreset::DeleteValuePtr(const WFPValue* value) {
    for (int i = 0; i < values.count; ++i)
        if (values.data[i] == value) return DeleteValue(i);
}

void WFPreset::DeleteValueByName(const char* text) { DeleteValue(FindValue(text)); }

void WFPreset::DeleteAllValues() {
    for (int i = values.count - 1; i >= 0; --i) DeleteValue(i);
}

int WFPreset::FindValue(const char* text) const {
    text = Safe(text);
    for (int i = 0; i < values.count; ++i)
        if (std::strcmp(values.data[i]->name, text) == 0) return i;
    return -1;
}

WFPValue* WFPreset::FindValuePtr(const char* text) const { return Value(FindValue(text)); }

int WFPreset::GetValueType(const char* text) const {
    const WFPValue* v = FindValuePtr(text);
    return v ? v->type : 0;
}

bool WFPreset::GetInt(const char* text, int& out) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v) return false;
    out = v->AsInt();
    return true;
}

bool WFPreset::GetRaw64(const char* text, int64_t& out) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v) return false;
    out = v->Raw64();
    return true;
}

bool WFPreset::GetText(const char* text, StrBuf& out) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v || !v->Text()) return false;
    out.AssignC(v->Text());
    return true;
}

bool WFPreset::GetPoint(const char* text, int& x, int& y) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v || WFPValueCount(v->type) < 2 || !v->Array()) return false;
    x = RoundTo<int>(v->Array()[0]);
    y = RoundTo<int>(v->Array()[1]);
    return true;
}

bool WFPreset::GetRect(const char* text, int& left, int& top, int& right, int& bottom) const {
    const WFPValue* v = FindValuePtr(text);
    if (!v || WFPValueCount(v->type) < 4 || !v->Array()) return false;
    const double* a = v->Array();
    left = RoundTo<int>(a[0]);
    top = RoundTo<int>(a[1]);
    right = RoundTo<int>(a[2]);
    bottom = RoundTo<int>(a[3]);
    return true;
}

void WFPreset::SetInt(const char* text, int value) { SetValue(WFPValue::MakeDouble(text, double(value))); }

void WFPreset::SetDouble(const char* text, double value) { SetValue(WFPValue::MakeDouble(text, value)); }

void WFPreset::SetString(const char* text, const char* value) { SetValue(WFPValue::FromText(text, value, WFPT_STR)); }

namespace {
WFPValue* WithTooltip(WFPValue* v, const char* tooltip) {
    if (tooltip) v->SetTooltip(tooltip);
    return v;
}
}  // namespace

void WFPreset::SetJSON(const char* text, const char* json, const char* tooltip) {
    SetValue(WithTooltip(WFPValue::FromText(text, json, WFPT_JSON), tooltip));
}

void WFPreset::SetI64(const char* text, int64_t value, const char* tooltip) {
    SetValue(WithTooltip(WFPValue::MakeInt64(text, value, WFPT_I64), tooltip));
}

void WFPreset::SetColour(const char* text, int packed, const char* tooltip) {
    SetValue(WithTooltip(WFPValue::FromColour(text, packed, WFPT_RGB), tooltip));
}

void WFPreset::SetPoint(const char* text, int x, int y, const char* tooltip) {
    const double a[2] = {double(x), double(y)};
    SetValue(WithTooltip(WFPValue::FromArray(text, WFPT_PNT, a), tooltip));
}

void WFPreset::SetRect(const char* text, int left, int top, int right, int bottom, const char* tooltip) {
    const double a[4] = {double(left), double(top), double(right), double(bottom)};
    SetValue(WithTooltip(WFPValue::FromArray(text, WFPT_RECT, a), tooltip));
}

// ---- Links

void WFPreset::SetLinkTo(const WFPreset* target) {
    if (holder) Record(new WFPUndoLink(this));
    if (target) {
        linkUid = target->uid;
        PresetPathOf(target, linkPath);
        linkType.AssignC(target->Type());
    } else {
        linkUid = 0;
        linkPath.Clear();
        linkType.Clear();
    }
}

void WFPreset::SetLink(int64_t targetUid, const char* path, const char* targetType) {
    if (holder) Record(new WFPUndoLink(this));
    linkUid = targetUid;
    linkPath.AssignC(Safe(path));
    linkType.AssignC(Safe(targetType));
}

WFPreset* WFPreset::ResolveLink() const {
    if (!holder || linkUid == 0) return nullptr;
    if (WFPreset* hit = holder->FindByUid(linkUid)) return hit;
    WFPreset* single = nullptr;
    int ones = 0;
    for (int i = 0; i < holder->registry.count; ++i) {
        WFPreset* candidate = holder->registry.data[i];
        int score = MatchLink(candidate);
        if (score == 2) return candidate;
        if (score == 1) {
            ++ones;
            single = candidate;
        }
    }
    return ones == 1 ? single : nullptr;
}

int WFPreset::MatchLink(const WFPreset* candidate) const {
    if (!candidate) return 0;
    if (candidate->uid == linkUid) return 2;
    if (std::strcmp(candidate->Type(), linkType.CStr()) != 0) return 0;
    StrBuf path;
    PresetPathOf(candidate, path);
    if (std::strcmp(path.CStr(), linkPath.CStr()) == 0) return 2;
    PresetPath split;
    SplitPresetPath(linkPath.CStr(), split);
    const char* last = split.names.empty() ? "" : split.names.back().CStr();
    return std::strcmp(last, candidate->Name()) == 0 ? 1 : 0;
}

WFPreset* WFPreset::MakeLinkTo(const WFPreset* target) {
    if (!target) return nullptr;
    auto* node = new WFPreset();
    node->name.Assign(target->name);
    node->type.Assign(target->type);
    node->description.Assign(target->description);
    node->SetLinkTo(target);
    return node;
}

void WFPreset::ResolveChildLinks() {
    if (IsLocked()) return;
    for (int i = 0; i < children.count; ++i)
        if (WFPreset* target = children.data[i]->ResolveLink()) ReplaceChild(i, Copy(target, 2));
}

// ---- Copies and searches

WFPreset* WFPreset::Copy(const WFPreset* node, int mode) {
    if (!node) return nullptr;
    const WFPreset* src = mode == 2 ? FollowLinks(const_cast<WFPreset*>(node)) : node;
    auto* copy = new WFPreset();
    copy->name.Assign(src->name);
    copy->type.Assign(src->type);
    copy->description.Assign(src->description);
    copy->linkUid = src->linkUid;
    copy->linkPath.Assign(src->linkPath);
    copy->linkType.Assign(src->linkType);
    copy->values.Reserve(src->values.count);
    for (int i = 0; i < src->values.count; ++i) copy->values.Push(WFPValue::Copy(src->values.data[i]));
    if (mode != 0) {
        copy->children.Reserve(src->children.count);
        for (int i = 0; i < src->children.count; ++i) copy->AttachChildAt(-1, Copy(src->children.data[i], 1));
    }
    return copy;
}

int WFPreset::IndexInRoot() const {
    if (isRoot) return 0;
    const WFPreset* n = this;
    for (int level = 0; level < 100; ++level) {
        const WFPreset* up = n->parent;
        if (!up) return -1;
        if (up->isRoot) return up->IndexOfChild(n);
        n = up;
    }
    return -1;
}

void WFPreset::CollectOfType(const char* text, PresetList& list) {
    if (std::strcmp(Type(), Safe(text)) == 0) list.Push(this);
    for (int i = 0; i < children.count; ++i) children.data[i]->CollectOfType(text, list);
}

void WFPreset::CollectOfTypeShallow(const char* text, PresetList& list) {
    if (std::strcmp(Type(), Safe(text)) == 0) {
        list.Push(this);
        return;
    }
    for (int i = 0; i < children.count; ++i) children.data[i]->CollectOfTypeShallow(text, list);
}

WFPreset* WFPreset::CollectValuesOfType(const char* text) {
    LinkTrail trail;
    trail.trail.push_back(this);
    return CollectValuesOfTypeImpl(text, trail);
}

WFPreset* WFPreset::CollectValuesOfTypeImpl(const char* text, LinkTrail& trail) {
    WFPreset* collected = nullptr;
    auto merge = [&collected](WFPreset* answer) {
        if (!answer) return;
        if (!collected) {
            collected = answer;
        } else {
            collected->CopyValues(answer);
            delete answer;
        }
    };
    for (int i = 0; i < children.count; ++i) merge(children.data[i]->CollectValuesOfTypeImpl(text, trail));
    if (WFPreset* target = ResolveLink()) {
        if (trail.Enter(target)) {
            merge(target->CollectValuesOfTypeImpl(text, trail));
            trail.Leave();
        }
    }
    if (std::strcmp(Type(), Safe(text)) == 0) {
        if (!collected) return Copy(this, 0);
        collected->CopyValues(this);
    }
    return collected;
}

int WFPreset::CollectPresetsWithValues(PresetList& list) {
    int first = list.count;
    LinkTrail trail;
    trail.trail.push_back(this);
    CollectPresetsImpl(list, first, trail);
    return list.count - first;
}

void WFPreset::CollectPresetsImpl(PresetList& list, int first, LinkTrail& trail) {
    for (int i = 0; i < children.count; ++i) children.data[i]->CollectPresetsImpl(list, first, trail);
    if (WFPreset* target = ResolveLink()) {
        if (trail.Enter(target)) {
            target->CollectPresetsImpl(list, first, trail);
            trail.Leave();
        }
    }
    if (values.count == 0) return;
    for (int j = first; j < list.count; ++j) {
        if (std::strcmp(list.data[j]->Type(), Type()) == 0) {
            list.data[j]->CopyValues(this);
            return;
        }
    }
    list.Push(Copy(this, 0));
}

void WFPreset::Demote() {
    WFPreset* inner = Copy(this, 0);
    for (int i = 0; i < children.count; ++i) inner->AttachChildAt(-1, Copy(children.data[i], 1));
    DeleteAllValues();
    RemoveAllChildren();
    AddChild(inner);
}

bool WFPreset::IsInCurrentSettings() const {
    int source = IndexInRoot();
    if (source < 0 || source > 3) return false;
    if (isRoot || (parent && parent->isRoot)) return true;
    std::vector<const WFPreset*> chain;  // this node first, the source last
    for (const WFPreset* n = this; n && !n->isRoot; n = n->parent) chain.push_back(n);
    size_t depth = chain.size();
    const WFPreset* second = chain[depth - 2];
    if (std::strcmp(second->Name(), "Current") != 0 || std::strcmp(second->Type(), "CompletePreset") != 0)
        return false;
    if (depth <= 3) return true;
    return std::strcmp(chain[depth - 3]->Type(), "Preferences") == 0;
}

// ---- Undo holder

WFPUndoBase::~WFPUndoBase() = default;

bool WFPUndoBase::HeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

void WFPUndoBase::Enter() {
    section.lock();
    owner_.store(std::this_thread::get_id());
    ++depth_;
}

void WFPUndoBase::Leave() {
    // An unpaired close must not release a section this thread does not hold.
    if (!HeldByThisThread() || depth_ == 0) return;
    if (--depth_ == 0) owner_.store(std::thread::id());
    section.unlock();
}

void WFPUndoBase::Lock() {
    Enter();
    holding = 1;
}

void WFPUndoBase::Continue(const char* changeName) {
    Enter();
    holding = 1;
    IUndo* newest = undoList.Last();
    // A transaction older than the open dialog block stays out of it.
    if (!newest || continued_ || (dlgStart >= 0 && undoList.Count() <= dlgStart)) return;
    StrBuf newestName;
    newest->GetName(newestName);
    if (std::strcmp(newestName.CStr(), Safe(changeName)) != 0) return;
    undoList.TakeLast();
    pendingList.Push(newest);
    continued_ = newest;
    continuedCounted_ = changeCount > 0;
    if (continuedCounted_) --changeCount;
}

void WFPUndoBase::Record(IUndo* unit) {
    if (!unit) return;
    if (suppress > 0)
        delete unit;
    else
        pendingList.Push(unit);
}

void WFPUndoBase::Accept(const char* changeName) {
    if (pendingList.Count() == 0) {
        holding = 0;
        mark = -1;
        continued_ = nullptr;
        Leave();
        return;
    }
    if (dlgStart >= 0 && dlgStart > undoList.Count()) {
        int n = dlgStart - undoList.Count();
        std::vector<IUndo*> moved;
        for (int k = 0; k < n; ++k) {
            IUndo* unit = redoList.TakeFirst();
            if (!unit) break;
            moved.push_back(unit);
        }
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) stashList.PushFront(*it);
        dlgStart = undoList.Count();
    }
    undoList.Push(new AcceptUnit(Safe(changeName), pendingList));
    pendingList.Clear();
    redoList.Clear();
    ++changeCount;
    ++version;
    holding = 0;
    mark = -1;
    continued_ = nullptr;
    Cull();
    Leave();
}

void WFPUndoBase::Unlock() {
    IUndo* reopened = nullptr;
    while (IUndo* unit = pendingList.TakeLast()) {
        if (unit == continued_) {
            reopened = unit;  // an accepted change: cancelling this one must not lose it
            continue;
        }
        unit->Undo();
        delete unit;
    }
    if (reopened) {
        undoList.Push(reopened);
        if (continuedCounted_) ++changeCount;
    }
    continued_ = nullptr;
    holding = 0;
    mark = -1;
    Leave();
}

void WFPUndoBase::SetMark() { mark = pendingList.Count(); }

void WFPUndoBase::CancelToMark() {
    if (mark < 0) return;
    int floor = mark;
    for (int i = 0; i < pendingList.Count(); ++i)
        if (pendingList.At(i) == continued_) floor = std::max(floor, i + 1);
    while (pendingList.Count() > floor) {
        IUndo* unit = pendingList.TakeLast();
        unit->Undo();
        delete unit;
    }
}

void WFPUndoBase::DlgStart() {
    dlgStart = undoList.Count();
    stashList.Clear();
}

void WFPUndoBase::DlgAccept(const char*) {
    dlgStart = -1;
    stashList.Clear();  // displaced for good once the dialog's changes are kept
}

void WFPUndoBase::DlgCancel() {
    if (dlgStart < 0) return;
    while (undoList.Count() > dlgStart) Undo(0);
    if (stashList.Count() > 0) {
        redoList.Clear();
        redoList.TakeAll(stashList);
        while (redoList.Count() > 0) Redo();
    } else {
        while (undoList.Count() < dlgStart && redoList.Count() > 0) Redo();
    }
    dlgStart = -1;
}

void WFPUndoBase::Undo(int flag) {
    IUndo* unit = undoList.TakeLast();
    if (!unit) return;
    unit->Undo();
    redoList.PushFront(unit);
    changeCount += flag == 0 ? 1 : -1;
    ++version;
}

void WFPUndoBase::Redo() {
    IUndo* unit = redoList.TakeFirst();
    if (!unit) return;
    undoList.Push(unit);
    unit->Redo();
    ++changeCount;
    ++version;
}

bool WFPUndoBase::DropOldest() {
    if (undoList.Count() == 0) return false;
    if (dlgStart >= 0) {
        if (dlgStart == 0) return false;  // the oldest belongs to the open dialog block
        --dlgStart;
    }
    undoList.PopFront();
    return true;
}

void WFPUndoBase::Cull() {
    // Deleting while a dialog block is open would shift its start.
    if (dlgStart >= 0) return;
    constexpr int64_t kMB = int64_t(1) << 20;
    const UndoPrefs& prefs = GetUndoPrefs();
    while (undoList.Count() > prefs.UndoLimit() && undoList.Count() > 0) undoList.PopFront();
    const int64_t memory = int64_t(prefs.UndoMemory()) * kMB;
    const int64_t overage = int64_t(prefs.UndoOverage()) * kMB;
    int j = -1;
    int64_t sum = 0;
    for (int k = undoList.Count() - 1; k >= 0; --k) {
        sum += undoList.At(k)->MemSize();
        if (sum > memory) {
            j = k;
            break;
        }
    }
    if (j < 0) return;
    int i = -1;
    sum = 0;
    for (int k = j - 1; k >= 0; --k) {
        sum += undoList.At(k)->MemSize();
        if (sum >= overage) {
            i = k;
            break;
        }
    }
    if (i < 0) return;
    const int minimum = prefs.UndoMinimum();
    for (int k = 0; k <= i && undoList.Count() > minimum; ++k) undoList.PopFront();
}

void WFPUndoBase::Reset() {
    undoList.Clear();
    redoList.Clear();
    stashList.Clear();
    mark = -1;
    dlgStart = -1;
}

bool WFPUndoBase::UndoName(StrBuf& out, int depth) const {
    if (depth < 0 || depth >= undoList.Count()) return false;
    const IUndo* unit = undoList.At(undoList.Count() - 1 - depth);
    unit->GetName(out);
    AppendSizeSuffix(out, unit->MemSize());
    return true;
}

bool WFPUndoBase::RedoName(StrBuf& out, int index) const {
    if (index < 0 || index >= redoList.Count()) return false;
    const IUndo* unit = redoList.At(index);
    unit->GetName(out);
    AppendSizeSuffix(out, unit->MemSize());
    return true;
}

// ---- Undo units

WFPUndoText::WFPUndoText(WFPreset* p, StrBuf WFPreset::*f) : preset(p), field(f), old(p->*f) {}

void WFPUndoText::Undo() {
    saved.Assign(preset->*field);
    (preset->*field).Assign(old);
}

void WFPUndoText::Redo() { (preset->*field).Assign(saved); }

WFPUndoLocked::WFPUndoLocked(WFPreset* p) : preset(p), old(p->locked) {}

void WFPUndoLocked::Undo() {
    saved = preset->locked;
    preset->locked = old;
}

void WFPUndoLocked::Redo() { preset->locked = saved; }

WFPUndoLink::WFPUndoLink(WFPreset* p) : preset(p), oldUid(p->linkUid), oldPath(p->linkPath), oldType(p->linkType) {}

void WFPUndoLink::Undo() {
    savedUid = preset->linkUid;
    savedPath.Assign(preset->linkPath);
    savedType.Assign(preset->linkType);
    preset->linkUid = oldUid;
    preset->linkPath.Assign(oldPath);
    preset->linkType.Assign(oldType);
}

void WFPUndoLink::Redo() {
    preset->linkUid = savedUid;
    preset->linkPath.Assign(savedPath);
    preset->linkType.Assign(savedType);
}

WFPUndoAddChild::~WFPUndoAddChild() { delete child; }

void WFPUndoAddChild::Undo() {
    if (!child) child = preset->DetachChildAt(index);
}

void WFPUndoAddChild::Redo() {
    preset->AttachChildAt(index, child);
    child = nullptr;
}

WFPUndoRemoveChild::WFPUndoRemoveChild(WFPreset* p, int i) : preset(p), index(i), child(p->DetachChildAt(i)) {}

WFPUndoRemoveChild::~WFPUndoRemoveChild() { delete child; }

void WFPUndoRemoveChild::Undo() {
    preset->AttachChildAt(index, child);
    child = nullptr;
}

void WFPUndoRemoveChild::Redo() {
    if (!child) child = preset->DetachChildAt(index);
}

WFPUndoReplaceChild::WFPUndoReplaceChild(WFPreset* p, int i) : preset(p), index(i), oldChild(p->DetachChildAt(i)) {}

WFPUndoReplaceChild::~WFPUndoReplaceChild() {
    delete newChild;
    delete oldChild;
}

void WFPUndoReplaceChild::Undo() {
    if (!oldChild) return;
    newChild = preset->DetachChildAt(index);
    preset->AttachChildAt(index, oldChild);
    oldChild = nullptr;
}

void WFPUndoReplaceChild::Redo() {
    if (!newChild) return;
    oldChild = preset->DetachChildAt(index);
    preset->AttachChildAt(index, newChild);
    newChild = nullptr;
}

void WFPUndoMoveChild::Undo() {
    int at = from < to ? to - 1 : to;
    if (at < 0 || at >= preset->children.count || from < 0 || from >= preset->children.count) return;
    WFPreset* child = preset->children.data[at];
    RemoveAt(preset->children, at);
    preset->children.Insert(from, child);
}

void WFPUndoMoveChild::Redo() {
    if (MoveIsValid(preset, from, to)) RawMove(preset, from, to);
}

WFPUndoAddValue::~WFPUndoAddValue() { delete value; }

void WFPUndoAddValue::Undo() {
    if (!value) value = preset->TakeValueAt(index);
}

void WFPUndoAddValue::Redo() {
    preset->PutValueAt(index, value);
    value = nullptr;
}

WFPUndoDeleteValue::WFPUndoDeleteValue(WFPreset* p, int i) : preset(p), index(i), value(p->TakeValueAt(i)) {}

WFPUndoDeleteValue::~WFPUndoDeleteValue() { delete value; }

void WFPUndoDeleteValue::Undo() {
    preset->PutValueAt(index, value);
    value = nullptr;
}

void WFPUndoDeleteValue::Redo() {
    if (!value) value = preset->TakeValueAt(index);
}

bool WFPValue::Equals(const WFPValue* a, const WFPValue* b) {
    if (!a || !b || a->Type() != b->Type()) return false;
    switch (a->Type()) {
        case WFPT_NULL: return true;
        case WFPT_DBL:
        case WFPT_RGB: return a->number.d == b->number.d;
        case WFPT_STR:
        case WFPT_JSON: return std::strcmp(a->Text() ? a->Text() : "", b->Text() ? b->Text() : "") == 0;
        case WFPT_I64:
        case WFPT_HWND: return a->number.i == b->number.i;
        case WFPT_PNT:
        case WFPT_VEC:
        case WFPT_RECT:
        case WFPT_OCTET:
        case WFPT_XFORM: {
            const double* x = a->Array();
            const double* y = b->Array();
            for (int j = 0; j < WFPValueCount(a->Type()); ++j)
                if ((x ? x[j] : 0.0) != (y ? y[j] : 0.0)) return false;
            return true;
        }
        default: return false;
    }
}

WFPValue* WFPValue::CopyRenamed(const char* name, const WFPValue* value) {
    WFPValue* copy = WFPValue::Copy(value);
    if (!copy) return nullptr;
    char* newName = DupText(name);
    std::free(copy->name);
    copy->name = newName;
    return copy;
}
