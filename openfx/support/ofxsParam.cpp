/*
 * Turns typed C++ calls into property writes and parameter-suite calls on an OpenFX host. In the
 * describe phase, define asks the host for a new parameter and wraps the property set it returns
 * in a descriptor, whose setters then write defaults, limits and layout into that set. For a
 * running effect, fetch looks a parameter up by name, checks its type and caches one wrapper per
 * name, and the wrapper's getters and setters pass values through the suite. Both sets own their
 * wrappers and hand out raw pointers. Suite failures mostly become exceptions through
 * detail::check, while fetching and edit blocks deliberately absorb them.
 */
#include "openfx/support/ofxsParam.h"

#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsSuites.h"

namespace OFX {

// --- descriptors ---

void ParamDescriptor::setLabel(const std::string& label) { props_.setString(kOfxPropLabel, label); }
void ParamDescriptor::setHint(const std::string& hint) { props_.setString(kOfxParamPropHint, hint); }
// Only the group's name is stored, so the link is resolved by name and no reference to the group
// descriptor is kept.
void ParamDescriptor::setParent(const GroupParamDescriptor& group) {
    props_.setString(kOfxParamPropParent, group.getName());
}

// Declared on the value-holding descriptors only; groups, pages and push buttons derive straight
// from ParamDescriptor and so have no such setter.
void ValueParamDescriptor::setAnimates(bool animates) {
    getPropertySet().setInt(kOfxParamPropAnimates, animates ? 1 : 0);
}

namespace {

// Writes both components of a 2D property in one call. The overload is picked from the argument
// types, so both values must have the same type: an int paired with a double would be ambiguous.
void setPair(const PropertySet& props, const char* name, double a, double b) {
    const double v[] = {a, b};
    props.setDoubles(name, v);
}

void setPair(const PropertySet& props, const char* name, int a, int b) {
    const int v[] = {a, b};
    props.setInts(name, v);
}

}  // namespace

void DoubleParamDescriptor::setDefault(double value) { getPropertySet().setDouble(kOfxParamPropDefault, value); }
// The limits are two separate properties. If the host refuses the second, the exception leaves the
// first already written.
void DoubleParamDescriptor::setRange(double min, double max) {
    getPropertySet().setDouble(kOfxParamPropMin, min);
    getPropertySet().setDouble(kOfxParamPropMax, max);
}
// The display limits bound the host's control, while setRange bounds the value itself; neither
// setter adjusts the other.
void DoubleParamDescriptor::setDisplayRange(double min, double max) {
    getPropertySet().setDouble(kOfxParamPropDisplayMin, min);
    getPropertySet().setDouble(kOfxParamPropDisplayMax, max);
}
void DoubleParamDescriptor::setDigits(int digits) { getPropertySet().setInt(kOfxParamPropDigits, digits); }
void DoubleParamDescriptor::setIncrement(double increment) {
    getPropertySet().setDouble(kOfxParamPropIncrement, increment);
}

void Double2DParamDescriptor::setDefault(double x, double y) { setPair(getPropertySet(), kOfxParamPropDefault, x, y); }
// Arguments come as the minimum corner and then the maximum corner, but the properties are grouped
// by limit. setRange(0, 0, 1, 2) writes {0, 0} to the minimum and {1, 2} to the maximum, so x is
// limited to 0..1 and y to 0..2.
void Double2DParamDescriptor::setRange(double minX, double minY, double maxX, double maxY) {
    setPair(getPropertySet(), kOfxParamPropMin, minX, minY);
    setPair(getPropertySet(), kOfxParamPropMax, maxX, maxY);
}
void Double2DParamDescriptor::setDisplayRange(double minX, double minY, double maxX, double maxY) {
    setPair(getPropertySet(), kOfxParamPropDisplayMin, minX, minY);
    setPair(getPropertySet(), kOfxParamPropDisplayMax, maxX, maxY);
}
// One digit count, and likewise one increment below, serves both components; only defaults and
// ranges are written as pairs.
void Double2DParamDescriptor::setDigits(int digits) { getPropertySet().setInt(kOfxParamPropDigits, digits); }
void Double2DParamDescriptor::setIncrement(double increment) {
    getPropertySet().setDouble(kOfxParamPropIncrement, increment);
}

void IntParamDescriptor::setDefault(int value) { getPropertySet().setInt(kOfxParamPropDefault, value); }
void IntParamDescriptor::setRange(int min, int max) {
    getPropertySet().setInt(kOfxParamPropMin, min);
    getPropertySet().setInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max) {
    getPropertySet().setInt(kOfxParamPropDisplayMin, min);
    getPropertySet().setInt(kOfxParamPropDisplayMax, max);
}

void Int2DParamDescriptor::setDefault(int x, int y) { setPair(getPropertySet(), kOfxParamPropDefault, x, y); }
// Same argument order as the double version: both minimums first, then both maximums. The int
// arguments select the setPair overload that writes integer properties.
void Int2DParamDescriptor::setRange(int minX, int minY, int maxX, int maxY) {
    setPair(getPropertySet(), kOfxParamPropMin, minX, minY);
    setPair(getPropertySet(), kOfxParamPropMax, maxX, maxY);
}
void Int2DParamDescriptor::setDisplayRange(int minX, int minY, int maxX, int maxY) {
    setPair(getPropertySet(), kOfxParamPropDisplayMin, minX, minY);
    setPair(getPropertySet(), kOfxParamPropDisplayMax, maxX, maxY);
}

// The host has no boolean property type, so the flag travels as the integer 1 or 0;
// BooleanParam::getValue does the reverse.
void BooleanParamDescriptor::setDefault(bool value) { getPropertySet().setInt(kOfxParamPropDefault, value ? 1 : 0); }

// The order of the calls fixes each option's index, so inserting an option before others changes
// what a stored index means. The second argument is unnamed because it is not used.
void ChoiceParamDescriptor::appendOption(const std::string& option, const std::string&) {
    getPropertySet().appendString(kOfxParamPropChoiceOption, option);
}
// The index counts from zero in append order: after appending "A", "B" and "C", setDefault(1)
// selects "B".
void ChoiceParamDescriptor::setDefault(int index) { getPropertySet().setInt(kOfxParamPropDefault, index); }

void StringParamDescriptor::setDefault(const std::string& value) {
    getPropertySet().setString(kOfxParamPropDefault, value);
}
// The host property holds text, so the enum is converted to its string form first.
void StringParamDescriptor::setStringType(StringTypeEnum type) {
    getPropertySet().setString(kOfxParamPropStringMode, stringTypeString(type));
}

void GroupParamDescriptor::setOpen(bool open) { getPropertySet().setInt(kOfxParamPropGroupOpen, open ? 1 : 0); }

// Children are appended by name, so the order of the calls is the order in the page's list.
void PageParamDescriptor::addChild(const ParamDescriptor& param) {
    getPropertySet().appendString(kOfxParamPropPageChild, param.getName());
}

ParamSetDescriptor::~ParamSetDescriptor() = default;

// Shared body of the define methods. T must be the descriptor class that belongs to the type
// string, since nothing here compares the two. The wrapper joins params_ only after the host has
// accepted the definition, so a throw from any of the checks leaves the set as it was.
template <class T>
T* ParamSetDescriptor::define(const char* type, const std::string& name) {
    // Tested before the suite is called, so a descriptor without a parameter set gives a message
    // naming the parameter.
    if (!paramSet_)
        throw Exception::Suite(kOfxStatErrBadHandle,
                               "paramDefine: this descriptor has no parameter set for '" + name + "'");
    OfxPropertySetHandle props = nullptr;
    detail::check(detail::parameterSuite().paramDefine(paramSet_, type, name.c_str(), &props), "paramDefine", name);
    // A success status with no property set is still treated as a failure, because each setter of
    // the descriptor writes through that handle.
    if (!props) throw Exception::Suite(kOfxStatFailed, "paramDefine: no property set for '" + name + "'");
    auto param = std::make_unique<T>(name, props);
    // Taken before the move, which empties param. The pointer stays valid when the vector grows,
    // since only the unique_ptr elements move and not the descriptors they own.
    T* raw = param.get();
    params_.push_back(std::move(param));
    return raw;
}

DoubleParamDescriptor* ParamSetDescriptor::defineDoubleParam(const std::string& name) {
    return define<DoubleParamDescriptor>(kOfxParamTypeDouble, name);
}
Double2DParamDescriptor* ParamSetDescriptor::defineDouble2DParam(const std::string& name) {
    return define<Double2DParamDescriptor>(kOfxParamTypeDouble2D, name);
}
IntParamDescriptor* ParamSetDescriptor::defineIntParam(const std::string& name) {
    return define<IntParamDescriptor>(kOfxParamTypeInteger, name);
}
Int2DParamDescriptor* ParamSetDescriptor::defineInt2DParam(const std::string& name) {
    return define<Int2DParamDescriptor>(kOfxParamTypeInteger2D, name);
}
BooleanParamDescriptor* ParamSetDescriptor::defineBooleanParam(const std::string& name) {
    return define<BooleanParamDescriptor>(kOfxParamTypeBoolean, name);
}
ChoiceParamDescriptor* ParamSetDescriptor::defineChoiceParam(const std::string& name) {
    return define<ChoiceParamDescriptor>(kOfxParamTypeChoice, name);
}
StringParamDescriptor* ParamSetDescriptor::defineStringParam(const std::string& name) {
    return define<StringParamDescriptor>(kOfxParamTypeString, name);
}
PushButtonParamDescriptor* ParamSetDescriptor::definePushButtonParam(const std::string& name) {
    return define<PushButtonParamDescriptor>(kOfxParamTypePushButton, name);
}
GroupParamDescriptor* ParamSetDescriptor::defineGroupParam(const std::string& name) {
    return define<GroupParamDescriptor>(kOfxParamTypeGroup, name);
}
PageParamDescriptor* ParamSetDescriptor::definePageParam(const std::string& name) {
    return define<PageParamDescriptor>(kOfxParamTypePage, name);
}

// --- instances ---

void Param::setIsSecret(bool secret) { props_.setInt(kOfxParamPropSecret, secret ? 1 : 0); }
void Param::setEnabled(bool enabled) { props_.setInt(kOfxParamPropEnabled, enabled ? 1 : 0); }

// The host writes into a local variable, and the caller's value is assigned only after the check
// has passed. A failed call therefore throws and leaves the caller's variable unchanged; the other
// getters follow the same pattern.
void IntParam::getValue(int& value) const {
    int v = 0;
    detail::check(detail::parameterSuite().paramGetValue(getHandle(), &v), "paramGetValue", getName());
    value = v;
}
// paramSetValue is variadic, so the compiler does not convert the value to what the host expects.
// The argument's own type must match the parameter's: int here, double for DoubleParam, a C string
// for StringParam.
void IntParam::setValue(int value) {
    detail::check(detail::parameterSuite().paramSetValue(getHandle(), value), "paramSetValue", getName());
}
// Changes only the limits of the live parameter; no call here touches its current value.
void IntParam::setRange(int min, int max) {
    getPropertySet().setInt(kOfxParamPropMin, min);
    getPropertySet().setInt(kOfxParamPropMax, max);
}
void IntParam::setDisplayRange(int min, int max) {
    getPropertySet().setInt(kOfxParamPropDisplayMin, min);
    getPropertySet().setInt(kOfxParamPropDisplayMax, max);
}

// Both components come from one suite call, in x, y order, and both outputs are assigned together
// after the check, so the caller never sees one new and one old component.
void Int2DParam::getValueAtTime(double time, int& x, int& y) const {
    int vx = 0, vy = 0;
    detail::check(detail::parameterSuite().paramGetValueAtTime(getHandle(), time, &vx, &vy), "paramGetValueAtTime",
                  getName());
    x = vx;
    y = vy;
}
void Int2DParam::setValue(int x, int y) {
    detail::check(detail::parameterSuite().paramSetValue(getHandle(), x, y), "paramSetValue", getName());
}

// The pointer passed through the variadic call must point to a double, because the host writes a
// double through it without any type check.
void DoubleParam::getValueAtTime(double time, double& value) const {
    double v = 0;
    detail::check(detail::parameterSuite().paramGetValueAtTime(getHandle(), time, &v), "paramGetValueAtTime",
                  getName());
    value = v;
}
void DoubleParam::setValue(double value) {
    detail::check(detail::parameterSuite().paramSetValue(getHandle(), value), "paramSetValue", getName());
}
// The time comes before the value, and both are doubles, so swapping them would compile without
// complaint.
void DoubleParam::setValueAtTime(double time, double value) {
    detail::check(detail::parameterSuite().paramSetValueAtTime(getHandle(), time, value), "paramSetValueAtTime",
                  getName());
}
void DoubleParam::deleteAllKeys() {
    detail::check(detail::parameterSuite().paramDeleteAllKeys(getHandle()), "paramDeleteAllKeys", getName());
}

void Double2DParam::getValueAtTime(double time, double& x, double& y) const {
    double vx = 0, vy = 0;
    detail::check(detail::parameterSuite().paramGetValueAtTime(getHandle(), time, &vx, &vy), "paramGetValueAtTime",
                  getName());
    x = vx;
    y = vy;
}
void Double2DParam::setValue(double x, double y) {
    detail::check(detail::parameterSuite().paramSetValue(getHandle(), x, y), "paramSetValue", getName());
}
// Order of the arguments is time, x, y; the two components are set by a single call at the same
// time.
void Double2DParam::setValueAtTime(double time, double x, double y) {
    detail::check(detail::parameterSuite().paramSetValueAtTime(getHandle(), time, x, y), "paramSetValueAtTime",
                  getName());
}
void Double2DParam::deleteAllKeys() {
    detail::check(detail::parameterSuite().paramDeleteAllKeys(getHandle()), "paramDeleteAllKeys", getName());
}

// The host writes a whole int for a boolean parameter. Passing the address of the bool would let
// it write past the variable, so a local int receives the value and any nonzero result counts as
// true.
void BooleanParam::getValue(bool& value) const {
    int v = 0;
    detail::check(detail::parameterSuite().paramGetValue(getHandle(), &v), "paramGetValue", getName());
    value = v != 0;
}

void ChoiceParam::getValue(int& index) const {
    int v = 0;
    detail::check(detail::parameterSuite().paramGetValue(getHandle(), &v), "paramGetValue", getName());
    index = v;
}
void ChoiceParam::setValue(int index) {
    detail::check(detail::parameterSuite().paramSetValue(getHandle(), index), "paramSetValue", getName());
}

// The host returns a pointer to storage it owns, so the text is copied at once and the pointer is
// not kept. A null pointer gives an empty string, since building a std::string from null is
// undefined.
void StringParam::getValue(std::string& value) const {
    char* v = nullptr;
    detail::check(detail::parameterSuite().paramGetValue(getHandle(), &v), "paramGetValue", getName());
    value = v ? std::string(v) : std::string();
}
void StringParam::setValue(const std::string& value) {
    detail::check(detail::parameterSuite().paramSetValue(getHandle(), value.c_str()), "paramSetValue", getName());
}

ParamSet::~ParamSet() = default;

// Shared body of the fetch methods. The cache is consulted first, then the host, and a new wrapper
// is stored under its name together with its type string. Failures are not cached, so a name that
// was absent is asked for again on the next fetch.
template <class T>
T* ParamSet::fetch(const char* type, const std::string& name) {
    // Held from the lookup to the insertion, so two threads asking for the same new name cannot
    // each build a wrapper.
    std::lock_guard lock(mutex_);
    // The stored type string makes the static_cast valid: the entry was built as the class paired
    // with that type. With "size" cached as a double, fetchDoubleParam("size") returns the same
    // object again and fetchIntParam("size") returns nullptr.
    if (auto it = params_.find(name); it != params_.end())
        return it->second.type == type ? static_cast<T*>(it->second.param.get()) : nullptr;
    if (!paramSet_) return nullptr;
    // Absent is an answer, not an error: any failure to find the parameter gives nullptr.
    try {
        const OfxParameterSuiteV1& suite = detail::parameterSuite();
        OfxParamHandle handle = nullptr;
        OfxPropertySetHandle props = nullptr;
        // The status is tested directly instead of through detail::check, because a missing name
        // is an ordinary result here and must not throw.
        if (suite.paramGetHandle(paramSet_, name.c_str(), &handle, &props) != kOfxStatOK || !handle) return nullptr;
        // A host may return the handle but leave the property set null; it is then requested
        // separately. Without it the type could not be verified below.
        if (!props && (suite.paramGetPropertySet(handle, &props) != kOfxStatOK || !props)) return nullptr;
        // A parameter of another type is absent for this fetch; it is cached only by the
        // fetch of its own type, so the object's class always matches its type.
        if (PropertySet(props).getString(kOfxParamPropType) != type) return nullptr;
        auto param = std::make_unique<T>(name, handle, props);
        T* raw = param.get();
        // The map owns the object from here on. Map nodes do not move, and the object sits behind
        // a unique_ptr, so raw stays valid as further parameters are added.
        params_.emplace(name, Entry{type, std::move(param)});
        return raw;
    } catch (const Exception::Property&) {
        return nullptr;
    } catch (const Exception::Suite&) {
        return nullptr;
    }
}

// Each fetch method pairs one class with one type constant. The cast in fetch relies on that
// pairing, so a new method must not reuse a type constant with a different class.
IntParam* ParamSet::fetchIntParam(const std::string& name) { return fetch<IntParam>(kOfxParamTypeInteger, name); }
Int2DParam* ParamSet::fetchInt2DParam(const std::string& name) {
    return fetch<Int2DParam>(kOfxParamTypeInteger2D, name);
}
DoubleParam* ParamSet::fetchDoubleParam(const std::string& name) {
    return fetch<DoubleParam>(kOfxParamTypeDouble, name);
}
Double2DParam* ParamSet::fetchDouble2DParam(const std::string& name) {
    return fetch<Double2DParam>(kOfxParamTypeDouble2D, name);
}
BooleanParam* ParamSet::fetchBooleanParam(const std::string& name) {
    return fetch<BooleanParam>(kOfxParamTypeBoolean, name);
}
ChoiceParam* ParamSet::fetchChoiceParam(const std::string& name) {
    return fetch<ChoiceParam>(kOfxParamTypeChoice, name);
}
StringParam* ParamSet::fetchStringParam(const std::string& name) {
    return fetch<StringParam>(kOfxParamTypeString, name);
}
PushButtonParam* ParamSet::fetchPushButtonParam(const std::string& name) {
    return fetch<PushButtonParam>(kOfxParamTypePushButton, name);
}
GroupParam* ParamSet::fetchGroupParam(const std::string& name) { return fetch<GroupParam>(kOfxParamTypeGroup, name); }

// Compares the status itself, since detail::check would throw. The catch covers exceptions raised
// on the way, such as those from obtaining the suite. Each call should be matched by one
// endEditBlock, which closes the group on the same parameter set.
void ParamSet::beginEditBlock(const std::string& label) {
    try {
        OfxStatus status = detail::parameterSuite().paramEditBegin(paramSet_, label.c_str());
        if (status != kOfxStatOK) Log::warning("paramEditBegin '%s': %s", label.c_str(), statusName(status).c_str());
    } catch (const std::exception& e) {
        Log::warning("paramEditBegin '%s': %s", label.c_str(), e.what());
    }
}

// Suitable for cleanup paths, as a refused call ends in a log line and the caller's flow
// continues.
void ParamSet::endEditBlock() {
    try {
        OfxStatus status = detail::parameterSuite().paramEditEnd(paramSet_);
        if (status != kOfxStatOK) Log::warning("paramEditEnd: %s", statusName(status).c_str());
    } catch (const std::exception& e) {
        Log::warning("paramEditEnd: %s", e.what());
    }
}

}  // namespace OFX
