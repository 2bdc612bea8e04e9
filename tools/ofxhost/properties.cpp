// Property sets: storage, the property suite with its checks, and the test-side view.
#include <cfloat>
#include <charconv>
#include <climits>
#include <stdexcept>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost::detail {

// Counts the values held now, not the declared dim. The type decides which of the four vectors is
// counted, so a variable property (dim 0) holding three strings gives 3. The final return serves a
// type value outside the enum.
size_t Prop::Size() const {
    switch (type) {
    case PropType::Int: return ints.size();
    case PropType::Double: return doubles.size();
    case PropType::String: return strings.size();
    case PropType::Pointer: return pointers.size();
    }
    return 0;
}

// Looks the name up in index, which gives the position in props, and yields nullptr for an unknown
// name. It takes no lock itself; callers that share the set between threads hold the set's mutex
// around the call and for as long as they use the result.
Prop* PropSet::Find(const std::string& name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &props[it->second];
}

const Prop* PropSet::Find(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &props[it->second];
}

// Adding a name a second time replaces the old property in its old slot, so index stays right and
// the listing order does not change. The reference returned is to the stored property, which lets
// a builder adjust it afterwards, as Bool does with the boolean flag.
Prop& PropSet::Add(Prop prop) {
    auto it = index.find(prop.name);
    if (it != index.end()) {
        props[it->second] = std::move(prop);
        return props[it->second];
    }
    // The index entry has to be made first: props.size() is the position the new property is about
    // to take, and prop.name may be empty once prop has been moved from.
    index.emplace(prop.name, props.size());
    props.push_back(std::move(prop));
    return props.back();
}

// For a fixed property (dim above 0) def must hold exactly dim values. SetOne checks an index
// against dim and then writes straight into the vector, relying on that many values being there.
// With dim 0 the list may have any length, including none.
Prop& PropSet::Int(const std::string& name, int dim, bool ro, std::vector<int> def) {
    Prop p;
    p.name = name;
    p.type = PropType::Int;
    p.dim = dim;
    p.readOnly = ro;
    // def is copied for the defaults before it is moved into the current values; in the other
    // order the defaults would come from a moved-from vector and PropReset would have nothing
    // dependable to restore.
    p.defInts = def;
    p.ints = std::move(def);
    return Add(std::move(p));
}

// A boolean is stored as a one-value Int property. The flag set on the stored property is what
// makes BadValue refuse a plug-in's write of anything but 0 or 1, while the plug-in still uses the
// int calls.
Prop& PropSet::Bool(const std::string& name, bool ro, int def) {
    Prop& p = Int(name, 1, ro, {def});
    p.boolean = true;
    return p;
}

Prop& PropSet::Double(const std::string& name, int dim, bool ro, std::vector<double> def) {
    Prop p;
    p.name = name;
    p.type = PropType::Double;
    p.dim = dim;
    p.readOnly = ro;
    p.defDoubles = def;
    p.doubles = std::move(def);
    return Add(std::move(p));
}

// words is kept as a plain pointer, so the list must outlive the set; a null pointer means that
// any non-null string is accepted. The defaults themselves are not compared with the list.
Prop& PropSet::String(const std::string& name, int dim, bool ro, std::vector<std::string> def, const Words* words) {
    Prop p;
    p.name = name;
    p.type = PropType::String;
    p.dim = dim;
    p.readOnly = ro;
    p.words = words;
    p.defStrings = def;
    p.strings = std::move(def);
    return Add(std::move(p));
}

// A pointer property has exactly one value, which may be null. The set stores the address alone
// and never frees what it points to.
Prop& PropSet::Pointer(const std::string& name, bool ro, void* def) {
    Prop p;
    p.name = name;
    p.type = PropType::Pointer;
    p.dim = 1;
    p.readOnly = ro;
    p.defPointers = {def};
    p.pointers = {def};
    return Add(std::move(p));
}

// Carries over current values for names that both sets have, kOfxPropType included. Defaults are
// left alone, so a later reset goes back to this set's own defaults, and readOnly on either side
// plays no part. Neither mutex is taken here, so the caller must see to it that no other thread
// uses the sets meanwhile.
void PropSet::CopyValuesFrom(const PropSet& other) {
    for (const Prop& o : other.props) {
        Prop* p = Find(o.name);
        if (!p || p->type != o.type) continue;
        // Keeps the rule that a fixed property holds dim values: with dim 2 here and three values
        // in the other set, the property is skipped and keeps what it had. A variable one takes
        // any number.
        if (p->dim != 0 && int(o.Size()) != p->dim) continue;
        // Copying all four vectors avoids a switch on the type; the builders fill just the one
        // that matches the type, so the others are empty on both sides.
        p->ints = o.ints;
        p->doubles = o.doubles;
        p->strings = o.strings;
        p->pointers = o.pointers;
    }
}

namespace {

const char* TypeName(PropType t) {
    switch (t) {
    case PropType::Int: return "int";
    case PropType::Double: return "double";
    case PropType::String: return "string";
    case PropType::Pointer: return "pointer";
    }
    return "?";
}

// Picks the vector for a value type. T appears only in the return type and cannot be deduced, so
// callers spell it out, as in Values<int>(p). A type without a specialization here fails at link
// time, as the general template has no body.
template <class T>
std::vector<T>& Values(Prop& p);
template <>
std::vector<int>& Values(Prop& p) {
    return p.ints;
}
template <>
std::vector<double>& Values(Prop& p) {
    return p.doubles;
}
template <>
std::vector<std::string>& Values(Prop& p) {
    return p.strings;
}
template <>
std::vector<void*>& Values(Prop& p) {
    return p.pointers;
}

// Ties a C++ type to its PropType. The calls below hand TypeOf<T>() to Open and then use
// Values<T>(), so a successful Open guarantees that the vector they touch is the one the property
// really uses. A new type needs a specialization in both families.
template <class T>
constexpr PropType TypeOf();
template <>
constexpr PropType TypeOf<int>() {
    return PropType::Int;
}
template <>
constexpr PropType TypeOf<double>() {
    return PropType::Double;
}
template <>
constexpr PropType TypeOf<std::string>() {
    return PropType::String;
}
template <>
constexpr PropType TypeOf<void*>() {
    return PropType::Pointer;
}

// A plug-in's call reaching one property, checked up to the index rules.
struct Access {
    HostState* host = nullptr;
    PropSet* set = nullptr;
    // Points into the set's storage, so it may be used only while lock is held.
    Prop* prop = nullptr;
    // Travels with the Access out of Open and is released when the Access goes away, so a caller
    // that got kOfxStatOK does the rest of its work, AfterWrite included, under the set's mutex.
    std::unique_lock<std::mutex> lock;
    OfxStatus status = kOfxStatOK;
};

// Runs the checks in a fixed order: host, handle, name, property, type, and read-only for writes.
// On success the Access comes back with the mutex locked and prop filled in. On failure it comes
// back unlocked with the status to return, and prop must not be used.
Access Open(const char* call, OfxPropertySetHandle handle, const char* name, PropType type, bool write) {
    Access a;
    a.host = gHost;
    // With no host there is nothing to report the refusal to, so this one case returns a bare
    // status instead of going through Refuse.
    if (!a.host) {
        a.status = kOfxStatErrBadHandle;
        return a;
    }
    // This test must come before the cast below: the handle is just an address from the plug-in,
    // and nothing may be read through it until the host has confirmed that it is a live property
    // set.
    if (!handle || !a.host->Is(handle, Kind::PropSet)) {
        a.status = a.host->Refuse(call, "property set", name ? name : "", -1, kOfxStatErrBadHandle,
                                  "the handle is not a live property set");
        return a;
    }
    a.set = reinterpret_cast<PropSet*>(handle);
    if (!name) {
        a.status = a.host->Refuse(call, a.set->kind, "", -1, kOfxStatErrUnknown, "the property name is NULL");
        return a;
    }
    // Taken before the lookup, so that the type, the read-only flag and later the values are all
    // seen in one locked stretch.
    a.lock = std::unique_lock(a.set->mutex);
    a.prop = a.set->Find(name);
    if (!a.prop) {
        // kind is copied and the mutex released before Refuse is called, so the host's reporting
        // never runs with this set locked. The two refusals below follow the same pattern, and
        // they also build any text that needs the property before unlocking.
        std::string kind = a.set->kind;
        a.lock.unlock();
        a.status = a.host->Refuse(call, kind, name, -1, kOfxStatErrUnknown, "the " + kind + " has no property " + name);
        return a;
    }
    // There is no conversion between types: propGetDouble on an int property is refused with
    // kOfxStatErrValue, even though the number would fit.
    if (a.prop->type != type) {
        std::string kind = a.set->kind;
        std::string text = std::string(name) + " is a " + TypeName(a.prop->type) + " property, not " + TypeName(type);
        a.lock.unlock();
        a.status = a.host->Refuse(call, kind, name, -1, kOfxStatErrValue, text);
        return a;
    }
    if (write && a.prop->readOnly) {
        std::string kind = a.set->kind;
        a.lock.unlock();
        a.status =
            a.host->Refuse(call, kind, name, -1, kOfxStatErrValue, std::string(name) + " is read-only on the " + kind);
        return a;
    }
    return a;
}

// Refuses a call after Open has succeeded; it needs the lock still held and prop set. The text
// argument is complete before the body starts, so callers may build it from the property.
// Afterwards the lock is gone, so the caller has to return at once without touching the property.
OfxStatus Fail(Access& a, const char* call, int index, OfxStatus status, std::string text) {
    std::string kind = a.set->kind, name = a.prop->name;
    a.lock.unlock();
    return a.host->Refuse(call, kind, name, index, status, std::move(text));
}

// For a variable property the message gives the present count, for a fixed one its dim. Index 5 on
// a variable property with three values reads "index 5 is outside NAME, which has 3 values
// (variable)", with the property's own name in place of NAME.
std::string IndexText(const Prop& p, int index) {
    std::string dim = p.dim == 0 ? std::to_string(p.Size()) + " values (variable)" : std::to_string(p.dim) + " values";
    return "index " + std::to_string(index) + " is outside " + p.name + ", which has " + dim;
}

// Checks one value the plug-in writes; returns an empty text when it is allowed.
std::string BadValue(const Prop& p, int value) {
    if (p.boolean && value != 0 && value != 1)
        return p.name + " is a boolean; " + std::to_string(value) + " is neither 0 nor 1";
    // The range counts only when minInt is not above maxInt; an inverted pair means no limit. Both
    // ends are allowed: with 0 and 2, the values 0, 1 and 2 pass and 3 is refused.
    if (p.minInt <= p.maxInt && (value < p.minInt || value > p.maxInt))
        return p.name + " takes " + std::to_string(p.minInt) + " to " + std::to_string(p.maxInt) + ", not " +
               std::to_string(value);
    return {};
}
// Doubles and pointers are accepted whatever their value, null and NaN included. These overloads
// exist so that SetOne and SetMany can call BadValue for any type.
std::string BadValue(const Prop&, double) { return {}; }
std::string BadValue(const Prop&, void*) { return {}; }
// Null is refused before anything else, which is also what allows Convert to build a std::string
// from the value afterwards. The comparison with the word list is exact, including case.
std::string BadValue(const Prop& p, const char* value) {
    if (!value) return "the string value for " + p.name + " is NULL";
    if (p.words) {
        for (const std::string& w : *p.words)
            if (w == value) return {};
        return std::string("\"") + value + "\" is not a value " + p.name + " takes";
    }
    return {};
}

// For a const char* both this and the template match equally well, and the ordinary function wins.
// The string is therefore copied into the set, and the plug-in may free its own buffer after the
// call.
std::string Convert(const char* v) { return std::string(v); }
template <class T>
T Convert(T v) {
    return v;
}

// What follows a plug-in's write: the standard's linked properties.
void AfterWrite(PropSet& set, const Prop& p) {
    auto follow = [&](const char* from, const char* to) {
        if (p.name != from) return;
        Prop* t = set.Find(to);
        // A target that is absent, of another type, read-only or of another fixed size is skipped
        // quietly; the plug-in's own write has already succeeded. Parameters without a range, for
        // instance, have no display properties to follow.
        if (!t || t->type != p.type || t->readOnly) return;
        if (t->dim != 0 && int(p.Size()) != t->dim) return;
        // The pointers vector is left out because none of the four links below concerns a pointer
        // property.
        t->ints = p.ints;
        t->doubles = p.doubles;
        t->strings = p.strings;
    };
    follow(kOfxPropLabel, kOfxPropShortLabel);
    follow(kOfxPropLabel, kOfxPropLongLabel);
    follow(kOfxParamPropMin, kOfxParamPropDisplayMin);
    follow(kOfxParamPropMax, kOfxParamPropDisplayMax);
}

// T is the stored type and In the type at the C interface; they differ for strings, std::string
// against const char*. Index and value are both checked before anything is changed, so a refused
// call leaves the property as it was.
template <class T, class In>
OfxStatus SetOne(const char* call, OfxPropertySetHandle h, const char* name, int index, In value) {
    Access a = Open(call, h, name, TypeOf<T>(), true);
    if (a.status != kOfxStatOK) return a.status;
    Prop& p = *a.prop;
    auto& values = Values<T>(p);
    int size = int(values.size());
    // A variable property may also be written one place past its end, which appends. With three
    // values, index 3 makes a fourth, but index 4 is refused, so no gaps can arise. A fixed
    // property of dim 2 takes 0 and 1 only.
    bool ok = p.dim == 0 ? (index >= 0 && index <= size) : (index >= 0 && index < p.dim);
    if (!ok) return Fail(a, call, index, kOfxStatErrBadIndex, IndexText(p, index));
    if (std::string bad = BadValue(p, value); !bad.empty()) return Fail(a, call, index, kOfxStatErrValue, bad);
    if (index == size)
        values.push_back(Convert(value));
    else
        values[index] = Convert(value);
    AfterWrite(*a.set, p);
    return kOfxStatOK;
}

// Replaces the whole list. A variable property takes any count from 0, where 0 empties it; a fixed
// one needs exactly dim values, so two values for a property of dim 4 are refused. For a wrong
// count the count itself is passed to Refuse as the index.
template <class T, class In>
OfxStatus SetMany(const char* call, OfxPropertySetHandle h, const char* name, int count, const In* value) {
    Access a = Open(call, h, name, TypeOf<T>(), true);
    if (a.status != kOfxStatOK) return a.status;
    Prop& p = *a.prop;
    bool ok = p.dim == 0 ? count >= 0 : count == p.dim;
    if (!ok)
        return Fail(a, call, count, kOfxStatErrBadIndex,
                    "count " + std::to_string(count) + " does not match " + p.name +
                        (p.dim ? ", which has " + std::to_string(p.dim) + " values" : ""));
    if (count > 0 && !value) return Fail(a, call, count, kOfxStatErrValue, "the value array is NULL");
    // The new values are gathered in a separate vector and moved in once all have passed. If the
    // third of four is bad, the first two are not stored either, and the refusal names index 2.
    std::vector<T> next;
    for (int i = 0; i < count; ++i) {
        if (std::string bad = BadValue(p, value[i]); !bad.empty()) return Fail(a, call, i, kOfxStatErrValue, bad);
        next.push_back(Convert(value[i]));
    }
    Values<T>(p) = std::move(next);
    AfterWrite(*a.set, p);
    return kOfxStatOK;
}

// Checks the index against the values actually present, so reading a variable property that is
// empty is refused at index 0, where a write at the same index would append.
template <class T, class Out>
OfxStatus GetOne(const char* call, OfxPropertySetHandle h, const char* name, int index, Out* value) {
    Access a = Open(call, h, name, TypeOf<T>(), false);
    if (a.status != kOfxStatOK) return a.status;
    Prop& p = *a.prop;
    auto& values = Values<T>(p);
    if (index < 0 || index >= int(values.size())) return Fail(a, call, index, kOfxStatErrBadIndex, IndexText(p, index));
    if (!value) return Fail(a, call, index, kOfxStatErrValue, "the place for the value is NULL");
    // Strings are not copied out: the plug-in gets a pointer into the set's own storage, which
    // lasts only until that value is changed or the set goes away. The const_cast is there because
    // the suite's signature wants char*; the plug-in must not write through it.
    if constexpr (std::is_same_v<T, std::string>)
        *value = const_cast<char*>(values[index].c_str());
    else
        *value = values[index];
    return kOfxStatOK;
}

// Reads from the start of the list. A variable property may be read in part, so a count of 2 out
// of three values gives the first two, while 4 is refused; a fixed one needs count equal to dim.
template <class T, class Out>
OfxStatus GetMany(const char* call, OfxPropertySetHandle h, const char* name, int count, Out* value) {
    Access a = Open(call, h, name, TypeOf<T>(), false);
    if (a.status != kOfxStatOK) return a.status;
    Prop& p = *a.prop;
    auto& values = Values<T>(p);
    bool ok = p.dim == 0 ? (count >= 0 && count <= int(values.size())) : count == p.dim;
    if (!ok)
        return Fail(a, call, count, kOfxStatErrBadIndex,
                    "count " + std::to_string(count) + " does not match " + p.name + ", which has " +
                        std::to_string(values.size()) + " values");
    // A null array is fine when count is 0, since nothing is written then.
    if (count > 0 && !value) return Fail(a, call, count, kOfxStatErrValue, "the value array is NULL");
    for (int i = 0; i < count; ++i) {
        // As in GetOne, each string pointer refers to the set's storage and holds only until the
        // property is next changed.
        if constexpr (std::is_same_v<T, std::string>)
            value[i] = const_cast<char*>(values[i].c_str());
        else
            value[i] = values[i];
    }
    return kOfxStatOK;
}

extern "C" {
// These C entry points only choose T and pass on the suite name of the call, which Refuse reports.
// T is written out because it cannot be deduced for strings and because it selects both the type
// check and the vector.
OfxStatus PropSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return SetOne<void*>("propSetPointer", h, n, i, v);
}
OfxStatus PropSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return SetOne<std::string>("propSetString", h, n, i, v);
}
OfxStatus PropSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return SetOne<double>("propSetDouble", h, n, i, v);
}
OfxStatus PropSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
    return SetOne<int>("propSetInt", h, n, i, v);
}
OfxStatus PropSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    return SetMany<void*>("propSetPointerN", h, n, c, v);
}
OfxStatus PropSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    return SetMany<std::string>("propSetStringN", h, n, c, v);
}
OfxStatus PropSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    return SetMany<double>("propSetDoubleN", h, n, c, v);
}
OfxStatus PropSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    return SetMany<int>("propSetIntN", h, n, c, v);
}
OfxStatus PropGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return GetOne<void*>("propGetPointer", h, n, i, v);
}
OfxStatus PropGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    return GetOne<std::string>("propGetString", h, n, i, v);
}
OfxStatus PropGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return GetOne<double>("propGetDouble", h, n, i, v);
}
OfxStatus PropGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return GetOne<int>("propGetInt", h, n, i, v);
}
OfxStatus PropGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    return GetMany<void*>("propGetPointerN", h, n, c, v);
}
OfxStatus PropGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    return GetMany<std::string>("propGetStringN", h, n, c, v);
}
OfxStatus PropGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    return GetMany<double>("propGetDoubleN", h, n, c, v);
}
OfxStatus PropGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    return GetMany<int>("propGetIntN", h, n, c, v);
}

// Puts the builder's defaults back, whatever the length of the current list: a variable property
// that started empty becomes empty again. Linked properties do not follow, since AfterWrite is not
// called; resetting the label leaves the short and long labels as they are.
OfxStatus PropReset(OfxPropertySetHandle h, const char* name) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    if (!h || !host->Is(h, Kind::PropSet))
        return host->Refuse("propReset", "property set", name ? name : "", -1, kOfxStatErrBadHandle,
                            "the handle is not a live property set");
    PropSet* set = reinterpret_cast<PropSet*>(h);
    std::unique_lock lock(set->mutex);
    // A null name takes the same path as an unknown one, and its message says (NULL). Past the
    // check below, name is known to be non-null.
    Prop* p = name ? set->Find(name) : nullptr;
    if (!p) {
        // Released before Refuse for the same reason as in Open: the report is made without this
        // set's mutex.
        lock.unlock();
        return host->Refuse("propReset", set->kind, name ? name : "", -1, kOfxStatErrUnknown,
                            "the " + set->kind + " has no property " + (name ? name : "(NULL)"));
    }
    if (p->readOnly) {
        lock.unlock();
        return host->Refuse("propReset", set->kind, name, -1, kOfxStatErrValue,
                            std::string(name) + " is read-only on the " + set->kind);
    }
    p->ints = p->defInts;
    p->doubles = p->defDoubles;
    p->strings = p->defStrings;
    p->pointers = p->defPointers;
    return kOfxStatOK;
}

// Gives the number of values held now, so an empty variable property answers 0. A plug-in can use
// the answer as the count for the calls that read a whole array.
OfxStatus PropGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    if (!h || !host->Is(h, Kind::PropSet))
        return host->Refuse("propGetDimension", "property set", name ? name : "", -1, kOfxStatErrBadHandle,
                            "the handle is not a live property set");
    PropSet* set = reinterpret_cast<PropSet*>(h);
    std::unique_lock lock(set->mutex);
    const Prop* p = name ? set->Find(name) : nullptr;
    if (!p) {
        lock.unlock();
        return host->Refuse("propGetDimension", set->kind, name ? name : "", -1, kOfxStatErrUnknown,
                            "the " + set->kind + " has no property " + (name ? name : "(NULL)"));
    }
    if (!count) {
        lock.unlock();
        return host->Refuse("propGetDimension", set->kind, name, -1, kOfxStatErrValue,
                            "the place for the count is NULL");
    }
    *count = int(p->Size());
    return kOfxStatOK;
}
}  // extern "C"

// Filled by position, so the order must match the members of OfxPropertySuiteV1. The compiler does
// not catch every slip: PropGetInt and PropGetIntN, for example, have the same signature, and
// swapping them would build and then treat an index as a count.
const OfxPropertySuiteV1 kPropertySuite = {
    PropSetPointer,  PropSetString,  PropSetDouble,  PropSetInt,    PropSetPointerN, PropSetStringN,
    PropSetDoubleN,  PropSetIntN,    PropGetPointer, PropGetString, PropGetDouble,   PropGetInt,
    PropGetPointerN, PropGetStringN, PropGetDoubleN, PropGetIntN,   PropReset,       PropGetDimension,
};

}  // namespace

const OfxPropertySuiteV1* PropertySuite() { return &kPropertySuite; }

// std::to_chars writes the shortest text that reads back as the same double, and it ignores the
// locale: 0.1 gives 0.1 and 25.0 gives 25. That form fits easily in 64 characters; the question
// mark covers a reported error.
std::string FormatDouble(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Wraps the text in double quotes and escapes it so that it stays on one line.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    // Reading bytes as unsigned matters: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative, pass the test for control characters and index hex out of range. As it is, bytes
    // from 0x20 up are copied unchanged, apart from the quote and the backslash.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                const char* hex = "0123456789abcdef";
                out += "\\x";
                // High digit first, then low: byte 0x1b gives 1 and 11, which prints as \x1b.
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// ---- The property lists of each object ----

namespace {

// Word lists for BadValue. Properties keep pointers to them, so they have static storage and must
// stay unchanged while any set exists. A plug-in may name any of these contexts on its descriptor,
// though BuildHostProps announces only filter and general.
const Words kContexts = {kOfxImageEffectContextGenerator,  kOfxImageEffectContextFilter,
                         kOfxImageEffectContextTransition, kOfxImageEffectContextPaint,
                         kOfxImageEffectContextGeneral,    kOfxImageEffectContextRetimer};
const Words kDepths = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthFloat};
const Words kComponents = {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha,
                           "OfxImageComponentYUVA"};
const Words kThreadSafety = {kOfxImageEffectRenderUnsafe, kOfxImageEffectRenderInstanceSafe,
                             kOfxImageEffectRenderFullySafe};
const Words kFieldExtraction = {kOfxImageFieldBoth, kOfxImageFieldSingle, kOfxImageFieldDoubled};
const Words kOpenGLDescriptor = {"false", "true", "needed"};
const Words kStringModes = {kOfxParamStringIsSingleLine, kOfxParamStringIsMultiLine,
                            kOfxParamStringIsFilePath,   kOfxParamStringIsDirectoryPath,
                            kOfxParamStringIsLabel,      kOfxParamStringIsRichTextFormat};
// The double types allowed depend on the number of dimensions, hence three lists; BuildParamProps
// picks one by dim. The names given as plain strings are accepted in the same way as the
// constants.
const Words kDoubleTypes1 = {kOfxParamDoubleTypePlain,
                             kOfxParamDoubleTypeAngle,
                             kOfxParamDoubleTypeScale,
                             kOfxParamDoubleTypeTime,
                             kOfxParamDoubleTypeAbsoluteTime,
                             kOfxParamDoubleTypeX,
                             kOfxParamDoubleTypeXAbsolute,
                             kOfxParamDoubleTypeY,
                             kOfxParamDoubleTypeYAbsolute,
                             "OfxParamDoubleTypeNormalisedX",
                             "OfxParamDoubleTypeNormalisedY",
                             "OfxParamDoubleTypeNormalisedXAbsolute",
                             "OfxParamDoubleTypeNormalisedYAbsolute"};
const Words kDoubleTypes2 = {kOfxParamDoubleTypePlain,
                             kOfxParamDoubleTypeAngle,
                             kOfxParamDoubleTypeScale,
                             kOfxParamDoubleTypeXY,
                             kOfxParamDoubleTypeXYAbsolute,
                             "OfxParamDoubleTypeNormalisedXY",
                             "OfxParamDoubleTypeNormalisedXYAbsolute"};
const Words kDoubleTypes3 = {kOfxParamDoubleTypePlain, kOfxParamDoubleTypeAngle, kOfxParamDoubleTypeScale};
const Words kCoordinates = {kOfxParamCoordinatesCanonical, kOfxParamCoordinatesNormalised};
const Words kInvalidation = {kOfxParamInvalidateValueChange, kOfxParamInvalidateValueChangeToEnd,
                             kOfxParamInvalidateAll};
// Doubles as the gate for new parameters: BuildParamProps refuses a type that is not listed.
// Adding one here also means giving it the right dim and kind of default there, otherwise it ends
// up as a single double.
const Words kParamTypes = {kOfxParamTypeInteger,    kOfxParamTypeInteger2D, kOfxParamTypeInteger3D, kOfxParamTypeDouble,
                           kOfxParamTypeDouble2D,   kOfxParamTypeDouble3D,  kOfxParamTypeRGB,       kOfxParamTypeRGBA,
                           kOfxParamTypeBoolean,    kOfxParamTypeChoice,    kOfxParamTypeString,    kOfxParamTypeCustom,
                           kOfxParamTypePushButton, kOfxParamTypeGroup,     kOfxParamTypePage};

// The effect descriptor's own properties, read-only flags as the plug-in sees them there.
void AddEffectDescriptorProps(PropSet& s) {
    s.String(kOfxPropType, 1, true, {kOfxTypeImageEffect});
    s.String(kOfxPropLabel, 1, false, {""});
    s.String(kOfxPropShortLabel, 1, false, {""});
    s.String(kOfxPropLongLabel, 1, false, {""});
    // Variable with one value to start with, so writing index 0 replaces the 0 and writing index 1
    // then appends a second number.
    s.Int(kOfxPropVersion, 0, false, {0});
    s.String(kOfxPropVersionLabel, 1, false, {""});
    s.String(kOfxPropPluginDescription, 1, false, {""});
    // Fixed at two values, so both places exist from the start and can be written singly in either
    // order.
    s.String(kOfxPropIcon, 2, false, {"", ""});
    // Starts empty: a plug-in fills it by writing index 0, then 1, and so on, or all at once. Each
    // name has to be in kContexts.
    s.String(kOfxImageEffectPropSupportedContexts, 0, false, {}, &kContexts);
    s.String(kOfxImageEffectPropSupportedPixelDepths, 0, false, {}, &kDepths);
    s.String(kOfxImageEffectPluginPropGrouping, 1, false, {""});
    s.Bool(kOfxImageEffectPluginPropSingleInstance, false, 0);
    s.String(kOfxImageEffectPluginRenderThreadSafety, 1, false, {kOfxImageEffectRenderInstanceSafe}, &kThreadSafety);
    s.Bool(kOfxImageEffectPluginPropHostFrameThreading, false, 1);
    s.Pointer(kOfxImageEffectPluginPropOverlayInteractV1, false);
    s.Bool(kOfxImageEffectPropSupportsMultiResolution, false, 1);
    s.Bool(kOfxImageEffectPropSupportsTiles, false, 1);
    s.Bool(kOfxImageEffectPropTemporalClipAccess, false, 0);
    s.Bool(kOfxImageEffectPluginPropFieldRenderTwiceAlways, false, 1);
    s.Bool(kOfxImageEffectPropSupportsMultipleClipDepths, false, 0);
    s.Bool(kOfxImageEffectPropSupportsMultipleClipPARs, false, 0);
    s.String(kOfxImageEffectPropClipPreferencesSlaveParam, 0, false, {});
    // Int has no argument for a range, so the limits are set on the stored property through the
    // returned reference. With 0 to 2, a write of 3 is refused by BadValue.
    Prop& seq = s.Int(kOfxImageEffectInstancePropSequentialRender, 1, false, {0});
    seq.minInt = 0;
    seq.maxInt = 2;
    s.String(kOfxImageEffectPropOpenGLRenderSupported, 1, false, {"false"}, &kOpenGLDescriptor);
    s.String(kOfxPluginPropFilePath, 1, true, {""});
    // The parameter set's properties live on the same set.
    s.String(kOfxPluginPropParamPageOrder, 0, false, {});
    s.Bool(kOfxPropParamSetNeedsSyncing, false, 0);
}

}  // namespace

const Words& ParamTypes() { return kParamTypes; }

// Each property here is read-only, so a plug-in can query the host but any attempt to write or
// reset is refused. The values are promises to plug-ins and have to agree with what the host
// really does; the animation flags, for instance, go with the default for kOfxParamPropAnimates in
// BuildParamProps.
void BuildHostProps(PropSet& s) {
    s.String(kOfxPropType, 1, true, {kOfxTypeImageEffectHost});
    s.String(kOfxPropName, 1, true, {"ofxhost.test"});
    s.String(kOfxPropLabel, 1, true, {"ofxhost"});
    s.Int(kOfxPropVersion, 0, true, {1, 0, 0});
    s.String(kOfxPropVersionLabel, 1, true, {"1.0"});
    s.Int(kOfxPropAPIVersion, 0, true, {1, 4});
    s.Bool(kOfxImageEffectHostPropIsBackground, true, 1);
    s.Bool(kOfxImageEffectPropSupportsOverlays, true, 0);
    s.Bool(kOfxImageEffectPropSupportsMultiResolution, true, 1);
    s.Bool(kOfxImageEffectPropSupportsTiles, true, 1);
    s.Bool(kOfxImageEffectPropTemporalClipAccess, true, 1);
    s.String(kOfxImageEffectPropSupportedComponents, 0, true,
             {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha});
    s.String(kOfxImageEffectPropSupportedContexts, 0, true,
             {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    s.String(kOfxImageEffectPropSupportedPixelDepths, 0, true,
             {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthFloat});
    s.Bool(kOfxImageEffectPropSupportsMultipleClipDepths, true, 1);
    s.Bool(kOfxImageEffectPropSupportsMultipleClipPARs, true, 0);
    s.Bool(kOfxImageEffectPropSetableFrameRate, true, 0);
    s.Bool(kOfxImageEffectPropSetableFielding, true, 0);
    s.Bool(kOfxParamHostPropSupportsCustomInteract, true, 0);
    s.Bool(kOfxParamHostPropSupportsStringAnimation, true, 0);
    s.Bool(kOfxParamHostPropSupportsChoiceAnimation, true, 0);
    s.Bool(kOfxParamHostPropSupportsBooleanAnimation, true, 0);
    s.Bool(kOfxParamHostPropSupportsCustomAnimation, true, 0);
    s.Bool(kOfxParamHostPropSupportsParametricAnimation, true, 0);
    s.Int(kOfxParamHostPropMaxParameters, 1, true, {-1});
    s.Int(kOfxParamHostPropMaxPages, 1, true, {-1});
    s.Int(kOfxParamHostPropPageRowColumnCount, 2, true, {1, 1000});
    s.Int(kOfxImageEffectInstancePropSequentialRender, 1, true, {0});
    s.String(kOfxImageEffectPropOpenGLRenderSupported, 1, true, {"false"});
    s.Bool(kOfxImageEffectPropRenderQualityDraft, true, 0);
    s.String(kOfxImageEffectHostPropNativeOrigin, 1, true, {kOfxHostNativeOriginBottomLeft});
}

void BuildEffectDescriptorProps(PropSet& s) { AddEffectDescriptorProps(s); }

// Most of what describes the instance is read-only to the plug-in. The numbers are starting
// values, and the context starts empty; host code can still change them, since the read-only flag
// is tested only in the suite's own calls.
void BuildEffectInstanceProps(PropSet& s) {
    s.String(kOfxPropType, 1, true, {kOfxTypeImageEffectInstance});
    s.String(kOfxImageEffectPropContext, 1, true, {""});
    s.Pointer(kOfxPropInstanceData, false);
    s.Double(kOfxImageEffectPropProjectSize, 2, true, {1920, 1080});
    s.Double(kOfxImageEffectPropProjectOffset, 2, true, {0, 0});
    s.Double(kOfxImageEffectPropProjectExtent, 2, true, {1920, 1080});
    s.Double(kOfxImageEffectPropProjectPixelAspectRatio, 1, true, {1.0});
    s.Double(kOfxImageEffectInstancePropEffectDuration, 1, true, {1.0});
    Prop& seq = s.Int(kOfxImageEffectInstancePropSequentialRender, 1, false, {0});
    seq.minInt = 0;
    seq.maxInt = 2;
    s.Bool(kOfxImageEffectPropSupportsTiles, false, 1);
    s.String(kOfxImageEffectPropOpenGLRenderSupported, 1, false, {"false"}, &kOpenGLDescriptor);
    s.Double(kOfxImageEffectPropFrameRate, 1, true, {25.0});
    s.Bool(kOfxPropIsInteractive, true, 0);
    s.Pointer(kOfxImageEffectPropPluginHandle, true);
    // Writable on the descriptor but read-only here: the page order is settled once an instance
    // exists.
    s.String(kOfxPluginPropParamPageOrder, 0, true, {});
    s.Bool(kOfxPropParamSetNeedsSyncing, false, 0);
}

// The three labels start out as the clip's name. Writing kOfxPropLabel changes the other two with
// it through AfterWrite, so a plug-in that wants a different short label sets it after the label.
void BuildClipDescriptorProps(PropSet& s, const std::string& name) {
    s.String(kOfxPropType, 1, true, {kOfxTypeClip});
    s.String(kOfxPropName, 1, true, {name});
    s.String(kOfxPropLabel, 1, false, {name});
    s.String(kOfxPropShortLabel, 1, false, {name});
    s.String(kOfxPropLongLabel, 1, false, {name});
    s.String(kOfxImageEffectPropSupportedComponents, 0, false, {}, &kComponents);
    s.Bool(kOfxImageEffectPropTemporalClipAccess, false, 0);
    s.Bool(kOfxImageClipPropOptional, false, 0);
    s.String(kOfxImageClipPropFieldExtraction, 1, false, {kOfxImageFieldDoubled}, &kFieldExtraction);
    s.Bool(kOfxImageClipPropIsMask, false, 0);
    s.Bool(kOfxImageEffectPropSupportsTiles, false, 1);
}

// An instance starts as a full copy of its descriptor, with current values, defaults and word
// lists, and then gains the properties that exist only on instances. Later changes to the
// descriptor do not reach it.
void BuildClipInstanceProps(PropSet& s, const PropSet& descriptor) {
    for (const Prop& p : descriptor.props) {
        Prop q = p;
        // Set on the copy, so the descriptor stays writable while the plug-in can no longer change
        // the same properties on the instance.
        q.readOnly = true;
        s.Add(std::move(q));
    }
    s.String(kOfxImageEffectPropPixelDepth, 1, true, {kOfxBitDepthNone});
    s.String(kOfxImageEffectPropComponents, 1, true, {kOfxImageComponentNone});
    s.String(kOfxImageClipPropUnmappedPixelDepth, 1, true, {kOfxBitDepthNone});
    s.String(kOfxImageClipPropUnmappedComponents, 1, true, {kOfxImageComponentNone});
    s.String(kOfxImageEffectPropPreMultiplication, 1, true, {kOfxImagePreMultiplied});
    s.Double(kOfxImagePropPixelAspectRatio, 1, true, {1.0});
    s.Double(kOfxImageEffectPropFrameRate, 1, true, {25.0});
    s.Double(kOfxImageEffectPropFrameRange, 2, true, {0.0, 0.0});
    s.String(kOfxImageClipPropFieldOrder, 1, true, {kOfxImageFieldNone});
    s.Bool(kOfxImageClipPropConnected, true, 0);
    s.Double(kOfxImageEffectPropUnmappedFrameRange, 2, true, {0.0, 0.0});
    s.Double(kOfxImageEffectPropUnmappedFrameRate, 1, true, {25.0});
    s.Bool(kOfxImageClipPropContinuousSamples, true, 0);
}

// A plug-in can only read an image's properties. Those given here are placeholders of the right
// size: bounds and region of definition hold four ints each, and Replace insists on that count
// when real values are put in.
void BuildImageProps(PropSet& s) {
    s.String(kOfxPropType, 1, true, {kOfxTypeImage});
    s.String(kOfxImageEffectPropPixelDepth, 1, true, {kOfxBitDepthNone});
    s.String(kOfxImageEffectPropComponents, 1, true, {kOfxImageComponentNone});
    s.String(kOfxImageEffectPropPreMultiplication, 1, true, {kOfxImagePreMultiplied});
    s.Double(kOfxImageEffectPropRenderScale, 2, true, {1.0, 1.0});
    s.Double(kOfxImagePropPixelAspectRatio, 1, true, {1.0});
    s.Pointer(kOfxImagePropData, true);
    s.Int(kOfxImagePropBounds, 4, true, {0, 0, 0, 0});
    s.Int(kOfxImagePropRegionOfDefinition, 4, true, {0, 0, 0, 0});
    s.Int(kOfxImagePropRowBytes, 1, true, {0});
    s.String(kOfxImagePropField, 1, true, {kOfxImageFieldNone});
    s.String(kOfxImagePropUniqueIdentifier, 1, true, {""});
}

// Builds the set for a parameter's descriptor or instance from its type name. An unknown type
// returns false before anything is added, so s is then unchanged. What follows depends on the
// type: groups and pages get the common part and one property of their own, while value parameters
// also get a default and animation flags.
bool BuildParamProps(PropSet& s, const std::string& type, const std::string& name, bool instance) {
    bool known = false;
    for (const std::string& t : kParamTypes) known = known || t == type;
    if (!known) return false;
    // For a descriptor this is false and the properties marked with it can be written; for an
    // instance it is true and Open refuses the write. Properties given a plain false, such as the
    // label, the enabled flag and the ranges, stay writable on both.
    const bool ro = instance;  // descriptor-only properties
    const bool isGroup = type == kOfxParamTypeGroup, isPage = type == kOfxParamTypePage;
    const bool isButton = type == kOfxParamTypePushButton;
    const bool isInt = type == kOfxParamTypeInteger || type == kOfxParamTypeInteger2D || type == kOfxParamTypeInteger3D;
    const bool isDouble = type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D || type == kOfxParamTypeDouble3D;
    const bool isColour = type == kOfxParamTypeRGB || type == kOfxParamTypeRGBA;
    const bool isText = type == kOfxParamTypeString || type == kOfxParamTypeCustom;
    const bool isIntValued = isInt || type == kOfxParamTypeBoolean || type == kOfxParamTypeChoice;
    // Number of values per parameter, 1 unless the type says otherwise: a 2D type gives 2, a 3D
    // type or RGB gives 3, RGBA gives 4. The default and the ranges below are sized with it, which
    // keeps their value counts equal to their dim.
    int dim = 1;
    if (type == kOfxParamTypeInteger2D || type == kOfxParamTypeDouble2D) dim = 2;
    if (type == kOfxParamTypeInteger3D || type == kOfxParamTypeDouble3D || type == kOfxParamTypeRGB) dim = 3;
    if (type == kOfxParamTypeRGBA) dim = 4;

    s.String(kOfxPropType, 1, true, {instance ? kOfxTypeParameterInstance : kOfxTypeParameter});
    s.String(kOfxPropName, 1, true, {name});
    s.String(kOfxPropLabel, 1, false, {name});
    s.String(kOfxPropShortLabel, 1, false, {name});
    s.String(kOfxPropLongLabel, 1, false, {name});
    s.String(kOfxParamPropType, 1, true, {type});
    s.Bool(kOfxParamPropSecret, false, 0);
    s.String(kOfxParamPropHint, 1, false, {""});
    s.String(kOfxParamPropScriptName, 1, ro, {name});
    s.String(kOfxParamPropParent, 1, ro, {""});
    s.Bool(kOfxParamPropEnabled, false, 1);
    s.Pointer(kOfxParamPropDataPtr, false);
    s.String(kOfxPropIcon, 2, ro, {"", ""});
    if (!isGroup && !isPage) {
        s.Pointer(kOfxParamPropInteractV1, ro);
        s.Double(kOfxParamPropInteractSize, 2, true, {0.0, 0.0});
        s.Double(kOfxParamPropInteractSizeAspect, 1, ro, {1.0});
        s.Double(kOfxParamPropInteractMinimumSize, 2, ro, {10.0, 10.0});
        s.Int(kOfxParamPropInteractPreferedSize, 2, ro, {10, 10});
        s.Bool(kOfxParamPropHasHostOverlayHandle, true, 0);
        s.Bool(kOfxParamPropUseHostOverlayHandle, ro, 0);
    }
    // The default has the parameter's own value type: one string for text, dim ints for integers,
    // booleans and choices, and dim doubles for the rest. An RGBA parameter therefore gets four
    // zeros, and reading its default with propGetInt is refused.
    if (!isGroup && !isPage && !isButton) {
        if (isText)
            s.String(kOfxParamPropDefault, 1, ro, {""});
        else if (isIntValued)
            s.Int(kOfxParamPropDefault, dim, ro, std::vector<int>(dim, 0));
        else
            s.Double(kOfxParamPropDefault, dim, ro, std::vector<double>(dim, 0.0));
        // This host animates numbers only (it says so in its descriptor).
        s.Bool(kOfxParamPropAnimates, ro, (isInt || isDouble || isColour) ? 1 : 0);
        s.Bool(kOfxParamPropIsAnimating, true, 0);
        s.Bool(kOfxParamPropIsAutoKeying, true, 0);
        s.Bool(kOfxParamPropPersistant, ro, 1);
        s.Bool(kOfxParamPropEvaluateOnChange, false, 1);
        s.Bool(kOfxParamPropPluginMayWrite, ro, 0);
        s.String(kOfxParamPropCacheInvalidation, 1, ro, {kOfxParamInvalidateValueChange}, &kInvalidation);
        s.Bool(kOfxParamPropCanUndo, ro, 1);
    }
    // Minimum, maximum and their display versions share type and dim, which AfterWrite needs in
    // order to carry a new limit over to the display one. These limits are data for the parameter;
    // they do not restrict what may be written to the properties themselves.
    if (isInt) {
        for (const char* n : {kOfxParamPropMin, kOfxParamPropDisplayMin})
            s.Int(n, dim, false, std::vector<int>(dim, INT_MIN));
        for (const char* n : {kOfxParamPropMax, kOfxParamPropDisplayMax})
            s.Int(n, dim, false, std::vector<int>(dim, INT_MAX));
    }
    if (isDouble || isColour) {
        // The lowest double is -DBL_MAX; DBL_MIN would be wrong here, as it is the smallest
        // positive normal number.
        for (const char* n : {kOfxParamPropMin, kOfxParamPropDisplayMin})
            s.Double(n, dim, false, std::vector<double>(dim, -DBL_MAX));
        for (const char* n : {kOfxParamPropMax, kOfxParamPropDisplayMax})
            s.Double(n, dim, false, std::vector<double>(dim, DBL_MAX));
    }
    if (isDouble) {
        s.Double(kOfxParamPropIncrement, 1, false, {1.0});
        s.Int(kOfxParamPropDigits, 1, false, {2});
        s.String(kOfxParamPropDoubleType, 1, ro, {kOfxParamDoubleTypePlain},
                 dim == 1   ? &kDoubleTypes1
                 : dim == 2 ? &kDoubleTypes2
                            : &kDoubleTypes3);
        s.String(kOfxParamPropDefaultCoordinateSystem, 1, ro, {kOfxParamCoordinatesCanonical}, &kCoordinates);
        if (dim == 1) s.Bool(kOfxParamPropShowTimeMarker, false, 0);
    }
    if ((isInt || isDouble) && dim > 1) {
        std::vector<std::string> labels = {"x", "y", "z"};
        // Cuts the list to the parameter's size, so a 2D one gets x and y and a 3D one keeps all
        // three. Colours never get here, as the condition asks for an integer or double type.
        labels.resize(dim);
        s.String(kOfxParamPropDimensionLabel, dim, ro, labels);
    }
    if (type == kOfxParamTypeString) {
        s.String(kOfxParamPropStringMode, 1, ro, {kOfxParamStringIsSingleLine}, &kStringModes);
        s.Bool(kOfxParamPropStringFilePathExists, ro, 1);
    }
    // Starts empty and variable, so a plug-in adds options by writing index 0, 1, 2 in turn. It
    // stays writable on the instance, so the options can change later.
    if (type == kOfxParamTypeChoice) s.String(kOfxParamPropChoiceOption, 0, false, {});
    if (type == kOfxParamTypeCustom) s.Pointer(kOfxParamPropCustomInterpCallbackV1, ro);
    if (isGroup) s.Bool(kOfxParamPropGroupOpen, ro, 1);
    if (isPage) s.String(kOfxParamPropPageChild, 0, ro, {});
    return true;
}

}  // namespace ofxhost::detail

// ---- Test-side view ----

namespace ofxhost {

using detail::Prop;

namespace {

// Lookup for the getters below, throwing where the suite would return a status. The caller must
// hold the set's mutex, and the reference may be used only while it does; the getters copy the
// value out before their lock ends.
const Prop& Need(detail::PropSet* set, const std::string& name, PropType type) {
    if (!set) throw std::logic_error("ofxhost: empty property set view");
    const Prop* p = set->Find(name);
    if (!p) throw std::invalid_argument("ofxhost: the " + set->kind + " has no property " + name);
    if (p->type != type) throw std::invalid_argument("ofxhost: " + name + " has another type");
    return *p;
}

// Bounds check in signed numbers, so a negative index throws too instead of turning into a huge
// unsigned one. With two values, 0 and 1 pass and 2 throws.
template <class V>
const typename V::value_type& At(const V& values, int index, const std::string& name) {
    if (index < 0 || index >= int(values.size()))
        throw std::out_of_range("ofxhost: index " + std::to_string(index) + " outside " + name);
    return values[index];
}

// Writes from the test side replace the whole list and skip the plug-in's rules: read-only flags,
// word lists, integer ranges and linked properties are not looked at, which is how a test can
// change a read-only value. Name, type and a fixed count are still checked. member must be the
// vector that goes with type.
template <class T>
void Replace(detail::PropSet* set, const std::string& name, PropType type, const std::vector<T>& values,
             std::vector<T> Prop::*member) {
    if (!set) throw std::logic_error("ofxhost: empty property set view");
    std::lock_guard lock(set->mutex);
    Prop* p = set->Find(name);
    if (!p) throw std::invalid_argument("ofxhost: the " + set->kind + " has no property " + name);
    if (p->type != type) throw std::invalid_argument("ofxhost: " + name + " has another type");
    if (p->dim != 0 && int(values.size()) != p->dim)
        throw std::out_of_range("ofxhost: " + name + " takes " + std::to_string(p->dim) + " values");
    (*p).*member = values;
}

}  // namespace

OfxPropertySetHandle PropertySet::Handle() const { return set_ ? set_->Handle() : nullptr; }

// An empty view simply has no properties, so this answers false instead of throwing.
bool PropertySet::Has(const std::string& name) const {
    if (!set_) return false;
    std::lock_guard lock(set_->mutex);
    return set_->Find(name) != nullptr;
}

PropType PropertySet::Type(const std::string& name) const {
    std::lock_guard lock(set_->mutex);
    const Prop* p = set_->Find(name);
    if (!p) throw std::invalid_argument("ofxhost: the " + set_->kind + " has no property " + name);
    return p->type;
}

// The present number of values, the same figure that propGetDimension gives a plug-in; for a
// variable property it changes with writes.
int PropertySet::Dimension(const std::string& name) const {
    std::lock_guard lock(set_->mutex);
    const Prop* p = set_->Find(name);
    if (!p) throw std::invalid_argument("ofxhost: the " + set_->kind + " has no property " + name);
    return int(p->Size());
}

bool PropertySet::ReadOnly(const std::string& name) const {
    std::lock_guard lock(set_->mutex);
    const Prop* p = set_->Find(name);
    if (!p) throw std::invalid_argument("ofxhost: the " + set_->kind + " has no property " + name);
    return p->readOnly;
}

// Names come in the order they were first added, because Add puts a replacement in the old slot.
std::vector<std::string> PropertySet::Names() const {
    std::lock_guard lock(set_->mutex);
    std::vector<std::string> names;
    for (const Prop& p : set_->props) names.push_back(p.name);
    return names;
}

int PropertySet::GetInt(const std::string& name, int index) const {
    std::lock_guard lock(set_->mutex);
    return At(Need(set_, name, PropType::Int).ints, index, name);
}

double PropertySet::GetDouble(const std::string& name, int index) const {
    std::lock_guard lock(set_->mutex);
    return At(Need(set_, name, PropType::Double).doubles, index, name);
}

// Returns a copy made under the lock, unlike propGetString, so it stays good after the property
// changes or the set is gone.
std::string PropertySet::GetString(const std::string& name, int index) const {
    std::lock_guard lock(set_->mutex);
    return At(Need(set_, name, PropType::String).strings, index, name);
}

void* PropertySet::GetPointer(const std::string& name, int index) const {
    std::lock_guard lock(set_->mutex);
    return At(Need(set_, name, PropType::Pointer).pointers, index, name);
}

std::vector<int> PropertySet::Ints(const std::string& name) const {
    std::lock_guard lock(set_->mutex);
    return Need(set_, name, PropType::Int).ints;
}

std::vector<double> PropertySet::Doubles(const std::string& name) const {
    std::lock_guard lock(set_->mutex);
    return Need(set_, name, PropType::Double).doubles;
}

std::vector<std::string> PropertySet::Strings(const std::string& name) const {
    std::lock_guard lock(set_->mutex);
    return Need(set_, name, PropType::String).strings;
}

// const because the view itself does not change; the set it refers to does. The argument's type
// chooses the overload, and the property must have exactly that type: a vector of ints for a
// double property throws.
void PropertySet::Set(const std::string& name, const std::vector<int>& values) const {
    Replace(set_, name, PropType::Int, values, &Prop::ints);
}

void PropertySet::Set(const std::string& name, const std::vector<double>& values) const {
    Replace(set_, name, PropType::Double, values, &Prop::doubles);
}

void PropertySet::Set(const std::string& name, const std::vector<std::string>& values) const {
    Replace(set_, name, PropType::String, values, &Prop::strings);
}

// Wraps the value in a one-element list, matching the dim of 1 that PropSet::Pointer gives.
void PropertySet::SetPointer(const std::string& name, void* value) const {
    Replace(set_, name, PropType::Pointer, std::vector<void*>{value}, &Prop::pointers);
}

}  // namespace ofxhost
