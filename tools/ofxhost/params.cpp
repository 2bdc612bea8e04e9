// Parameters: descriptors, instances with values and keys, the variadic parameter suite and
// edit blocks.
#include <cmath>
#include <cstdarg>
#include <stdexcept>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost::detail {

namespace {
// Stores parameter values and keys, answers the C parameter suite from them, and gives tests a
// direct view of the same objects. Suite calls turn a handle into a live object first, and a
// broken rule goes through Refuse, which supplies the status. The variadic entries funnel into
// GetValues and SetValues, which take argument types and counts from the parameter type. A plug-in
// change ends with UpdateAnimating and then NotePluginEdit, both called after the parameter's lock
// is released because they take locks of their own. The Param view at the end shares the storage
// and the interpolation but skips the suite's checks and the edit records.
constexpr double kKeyTolerance = 1e-6;
}

// This is also the number of variadic arguments the suite reads for the type. Zero covers both
// text parameters and types without a value, so callers test HasText first or use HasValue.
int ParamObj::Dimension() const {
    if (type == kOfxParamTypeInteger || type == kOfxParamTypeDouble || type == kOfxParamTypeBoolean ||
        type == kOfxParamTypeChoice)
        return 1;
    if (type == kOfxParamTypeInteger2D || type == kOfxParamTypeDouble2D) return 2;
    if (type == kOfxParamTypeInteger3D || type == kOfxParamTypeDouble3D || type == kOfxParamTypeRGB) return 3;
    if (type == kOfxParamTypeRGBA) return 4;
    return 0;
}

bool ParamObj::HasText() const { return type == kOfxParamTypeString || type == kOfxParamTypeCustom; }

bool ParamObj::HasValue() const { return HasText() || Dimension() > 0; }

// Decides two things at once: whether values interpolate between keys, and whether variadic
// arguments are double or int. A numeric type known to Dimension but left out here is read and
// written as int.
bool ParamObj::IsDoubleValued() const {
    return type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D || type == kOfxParamTypeDouble3D ||
           type == kOfxParamTypeRGB || type == kOfxParamTypeRGBA;
}

// The caller holds the parameter's mutex. With keys present the stored value is ignored: times
// before the first key give the first key's value, times after the last give the last one's. With
// keys 0 -> 10 and 10 -> 20, time 2.5 gives u = 0.25 and so 12.5 for a double, but 10 for an
// integer, which steps.
std::vector<double> ParamObj::ValueAtLocked(double t) const {
    if (keys.empty()) return value;
    // upper_bound finds the first key strictly later than t, so a time exactly on a key makes that
    // key the earlier neighbour, and u is 0.
    auto after = keys.upper_bound(t);
    if (after == keys.begin()) return after->second;
    auto before = std::prev(after);
    if (after == keys.end() || !IsDoubleValued()) return before->second;
    const double u = (t - before->first) / (after->first - before->first);
    std::vector<double> v(before->second.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = before->second[i] + (after->second[i] - before->second[i]) * u;
    return v;
}

// Brings the is-animating property in line with the key map. The parameter's lock is dropped
// before the property set's lock is taken, so the two are not nested here. Call it after any
// change to the keys, without holding the parameter's mutex.
void UpdateAnimating(ParamObj* p) {
    bool animating;
    {
        std::lock_guard lock(p->mutex);
        animating = !p->keys.empty();
    }
    std::lock_guard lock(p->props.mutex);
    if (Prop* a = p->props.Find(kOfxParamPropIsAnimating)) a->ints = {animating ? 1 : 0};
}

namespace {

std::string ParamKind(const ParamObj* p) {
    return std::string(p->instance ? "parameter instance " : "parameter descriptor ") + p->name;
}

// Checks that the handle is registered with the right kind before casting it, so an unknown
// pointer is not dereferenced. The fault is recorded here, and the caller then returns
// kOfxStatErrBadHandle itself without recording a second one.
ParamSetObj* LiveParamSet(HostState* host, const char* call, OfxParamSetHandle h) {
    if (h && host->Is(h, Kind::ParamSet)) return reinterpret_cast<ParamSetObj*>(h);
    host->Refuse(call, "parameter set", "", -1, kOfxStatErrBadHandle, "the handle is not a live parameter set");
    return nullptr;
}

ParamObj* LiveParam(HostState* host, const char* call, OfxParamHandle h) {
    if (h && host->Is(h, Kind::Param)) return reinterpret_cast<ParamObj*>(h);
    host->Refuse(call, "parameter", "", -1, kOfxStatErrBadHandle, "the handle is not a live parameter instance");
    return nullptr;
}

// Groups the actions during which setting values, deleting keys and copying parameters are
// refused. Reading values stays possible in them.
bool InRenderFamily(const EffectObj* effect) {
    return InAction(effect, {kOfxImageEffectActionRender, kOfxImageEffectActionIsIdentity,
                             kOfxImageEffectActionGetRegionOfDefinition, kOfxImageEffectActionGetRegionsOfInterest,
                             kOfxImageEffectActionBeginSequenceRender, kOfxImageEffectActionEndSequenceRender});
}

enum class Read { Value, Derivative, Integral };

// Common body of the four value getters. For a derivative or a plain read t1 is the time; only an
// integral uses t2, as the other end of its interval. The caller owns ap and ends it; this
// function consumes one output pointer for each dimension, or a single char** for text.
OfxStatus GetValues(const char* call, OfxParamHandle h, Read read, bool atTime, double t1, double t2, va_list ap) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, call, h);
    if (!p) return kOfxStatErrBadHandle;
    if (atTime && !host->keyframes) return kOfxStatErrUnsupported;  // not the plug-in's fault
    if (!p->HasValue())
        return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "a " + p->type + " has no value");
    if (read != Read::Value && !p->IsDoubleValued())
        return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue,
                            "only double and colour parameters have derivatives and integrals");
    double now;
    {
        // The current time is copied under the owner's lock, which is released before the
        // parameter's lock is taken.
        std::lock_guard lock(p->owner->mutex);
        now = p->owner->time;
    }
    const double t = atTime ? t1 : now;
    std::unique_lock lock(p->mutex);
    // Text has no keys, so the time is ignored. The plug-in receives a pointer into the
    // parameter's own string, not a copy, so it holds only until the text next changes.
    if (p->HasText()) {
        char** out = va_arg(ap, char**);
        if (!out) {
            lock.unlock();
            return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "the place for the value is NULL");
        }
        *out = const_cast<char*>(p->text.c_str());
        return kOfxStatOK;
    }
    std::vector<double> v;
    if (read == Read::Value) {
        v = p->ValueAtLocked(t);
    } else if (read == Read::Derivative) {
        // The slope of the segment that holds t, and zero before the first key, from the last key
        // onwards, or without keys. Keys 0 -> 10 and 10 -> 30 give 2 at time 5. On an inner key
        // the segment to its right counts.
        v.assign(size_t(p->Dimension()), 0.0);
        auto after = p->keys.upper_bound(t);
        if (after != p->keys.begin() && after != p->keys.end()) {
            auto before = std::prev(after);
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = (after->second[i] - before->second[i]) / (after->first - before->first);
        }
    } else {
        // The value is linear between keys and constant outside them: sum trapezoids.
        double a = std::min(t1, t2), b = std::max(t1, t2);
        // The interval is cut at the keys strictly inside it, because a trapezoid is exact only
        // where the value is linear. For keys 0 -> 0 and 10 -> 10, the integral from 5 to 20 has
        // cuts 5, 10 and 20: 7.5 * 5 + 10 * 10 = 137.5.
        std::vector<double> cuts = {a};
        for (const auto& [k, kv] : p->keys)
            if (k > a && k < b) cuts.push_back(k);
        cuts.push_back(b);
        v.assign(size_t(p->Dimension()), 0.0);
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            std::vector<double> fa = p->ValueAtLocked(cuts[c]), fb = p->ValueAtLocked(cuts[c + 1]);
            for (size_t i = 0; i < v.size(); ++i) v[i] += (fa[i] + fb[i]) / 2 * (cuts[c + 1] - cuts[c]);
        }
        // The sum was taken over the ordered interval, so reversed limits flip its sign: from 20
        // to 5 the example gives -137.5.
        if (t2 < t1)
            for (double& x : v) x = -x;
    }
    const bool isInt = !p->IsDoubleValued();
    for (double x : v) {
        if (isInt) {
            int* out = va_arg(ap, int*);
            if (!out) {
                // The lock is released before the refusal, so the parameter is not held while the
                // host records the fault.
                lock.unlock();
                return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "a place for a value is NULL");
            }
            *out = int(x);
        } else {
            double* out = va_arg(ap, double*);
            if (!out) {
                lock.unlock();
                return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "a place for a value is NULL");
            }
            *out = x;
        }
    }
    return kOfxStatOK;
}

// Common body of the two setters. All checks run, and all arguments are read, before anything is
// stored, so a refused call leaves the parameter as it was.
OfxStatus SetValues(const char* call, OfxParamHandle h, bool atTime, double time, va_list ap) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, call, h);
    if (!p) return kOfxStatErrBadHandle;
    if (atTime && !host->keyframes) return kOfxStatErrUnsupported;  // not the plug-in's fault
    if (!p->HasValue())
        return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "a " + p->type + " has no value");
    if (InRenderFamily(p->owner))
        return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrUnsupported,
                            "parameter values may not be set during render, identity or region requests");
    // Both facts are copied out under the property set's lock and judged after it is released. A
    // missing property leaves 0, which means no keys are accepted, or no choice option is valid.
    int animates = 0, options = 0;
    {
        std::lock_guard lock(p->props.mutex);
        if (const Prop* a = p->props.Find(kOfxParamPropAnimates)) animates = a->ints.at(0);
        if (const Prop* o = p->props.Find(kOfxParamPropChoiceOption)) options = int(o->strings.size());
    }
    if (atTime && !animates)
        return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrUnsupported,
                            "the parameter does not animate, so it takes no keys");
    std::vector<double> v;
    std::string text;
    if (p->HasText()) {
        const char* s = va_arg(ap, const char*);
        if (!s) return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "the string value is NULL");
        text = s;
    } else {
        const bool isInt = !p->IsDoubleValued();
        // C variadic arguments carry no type, so the parameter type alone tells int from double. A
        // float passed by the plug-in arrives promoted to double. Boolean and choice have
        // dimension 1, so v[0] exists in the checks below.
        for (int i = 0; i < p->Dimension(); ++i) v.push_back(isInt ? double(va_arg(ap, int)) : va_arg(ap, double));
        if (p->type == kOfxParamTypeBoolean && v[0] != 0 && v[0] != 1)
            return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue,
                                "a boolean takes 0 or 1, not " + FormatDouble(v[0]));
        // Options count from zero: with three options 0, 1 and 2 pass, and 3 or -1 is refused. A
        // choice without options accepts nothing.
        if (p->type == kOfxParamTypeChoice && (v[0] < 0 || v[0] >= options))
            return host->Refuse(
                call, ParamKind(p), p->name, -1, kOfxStatErrValue,
                "option " + FormatDouble(v[0]) + " is outside the " + std::to_string(options) + " options");
        for (double x : v)
            if (!std::isfinite(x))
                return host->Refuse(call, ParamKind(p), p->name, -1, kOfxStatErrValue, "the value is not finite");
    }
    double now;
    {
        std::lock_guard lock(p->owner->mutex);
        now = p->owner->time;
    }
    {
        // Text is tested first because it is stored without a time even when one was given. Keys
        // are matched by exact time here, without the tolerance, so setting at an existing key's
        // time replaces that key.
        std::lock_guard lock(p->mutex);
        if (p->HasText())
            p->text = text;
        else if (atTime)
            p->keys[time] = v;
        else if (!p->keys.empty())
            p->keys[now] = v;  // an animated value changes by its key at the current time
        else
            p->value = v;
    }
    UpdateAnimating(p);
    NotePluginEdit(p->owner, p->name);
    return kOfxStatOK;
}

extern "C" {

// Adds a descriptor to an effect that is being described. The handle given back is that of the
// descriptor's property set; the parameter itself gets no handle until an instance exists.
OfxStatus ParamDefine(OfxParamSetHandle paramSet, const char* type, const char* name, OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamSetObj* set = LiveParamSet(host, "paramDefine", paramSet);
    if (!set) return kOfxStatErrBadHandle;
    EffectObj* e = set->owner;
    if (e->kind == EffectKind::Instance || !InAction(e, {kOfxActionDescribe, kOfxImageEffectActionDescribeInContext}))
        return host->Refuse("paramDefine", "parameter set", name ? name : "", -1, kOfxStatErrUnsupported,
                            "parameters may only be defined while the effect is being described");
    if (!name || !*name)
        return host->Refuse("paramDefine", "parameter set", "", -1, kOfxStatErrValue, "the parameter name is empty");
    auto param = std::make_unique<ParamObj>();
    param->owner = e;
    param->name = name;
    param->type = type ? type : "";
    param->props.kind = "parameter descriptor " + param->name;
    if (!type || !BuildParamProps(param->props, type, name, false))
        return host->Refuse("paramDefine", "parameter set", name, -1, kOfxStatErrUnknown,
                            std::string("\"") + (type ? type : "(NULL)") + "\" is not a parameter type");
    // Held from the duplicate check to the insertion, so two threads defining the same name cannot
    // both pass.
    std::lock_guard lock(e->mutex);
    if (e->FindParam(name))
        return host->Refuse("paramDefine", "parameter set", name, -1, kOfxStatErrExists,
                            "a parameter named " + std::string(name) + " exists already");
    // Registration waits until no refusal is left, because a refused parameter is freed on return
    // and its address must not count as a live handle. The object lives on the heap, so its
    // address, and with it the handle, stays the same when the list grows.
    host->Register(&param->props, Kind::PropSet);
    if (props) *props = param->props.Handle();
    e->params.push_back(std::move(param));
    return kOfxStatOK;
}

// The property set is an optional extra and may be asked for with NULL to skip it, while the place
// for the parameter handle is required. Nothing is written when the call is refused.
OfxStatus ParamGetHandle(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamSetObj* set = LiveParamSet(host, "paramGetHandle", paramSet);
    if (!set) return kOfxStatErrBadHandle;
    if (set->owner->kind != EffectKind::Instance)
        return host->Refuse("paramGetHandle", "parameter set", name ? name : "", -1, kOfxStatErrBadHandle,
                            "parameter handles exist on effect instances only");
    ParamObj* p = name ? set->owner->FindParam(name) : nullptr;
    if (!p)
        return host->Refuse("paramGetHandle", "parameter set", name ? name : "", -1, kOfxStatErrUnknown,
                            "the instance has no parameter " + std::string(name ? name : "(NULL)"));
    if (!param)
        return host->Refuse("paramGetHandle", "parameter set", name, -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *param = p->Handle();
    if (props) *props = p->props.Handle();
    return kOfxStatOK;
}

OfxStatus ParamSetGetPropertySet(OfxParamSetHandle paramSet, OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamSetObj* set = LiveParamSet(host, "paramSetGetPropertySet", paramSet);
    if (!set) return kOfxStatErrBadHandle;
    // The set handed out is the effect's own property set, so this works for descriptors as well
    // as instances.
    if (!props)
        return host->Refuse("paramSetGetPropertySet", "parameter set", "", -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *props = set->owner->props.Handle();
    return kOfxStatOK;
}

OfxStatus ParamGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, "paramGetPropertySet", param);
    if (!p) return kOfxStatErrBadHandle;
    if (!props)
        return host->Refuse("paramGetPropertySet", ParamKind(p), p->name, -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *props = p->props.Handle();
    return kOfxStatOK;
}

// The variadic entries only open the argument list after their last named argument, pass it on and
// close it. The zeros stand for times that are not used, since atTime is false.
OfxStatus ParamGetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    OfxStatus s = GetValues("paramGetValue", h, Read::Value, false, 0, 0, ap);
    va_end(ap);
    return s;
}

OfxStatus ParamGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    OfxStatus s = GetValues("paramGetValueAtTime", h, Read::Value, true, time, 0, ap);
    va_end(ap);
    return s;
}

OfxStatus ParamGetDerivative(OfxParamHandle h, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    OfxStatus s = GetValues("paramGetDerivative", h, Read::Derivative, true, time, 0, ap);
    va_end(ap);
    return s;
}

OfxStatus ParamGetIntegral(OfxParamHandle h, OfxTime time1, OfxTime time2, ...) {
    va_list ap;
    va_start(ap, time2);
    OfxStatus s = GetValues("paramGetIntegral", h, Read::Integral, true, time1, time2, ap);
    va_end(ap);
    return s;
}

OfxStatus ParamSetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    OfxStatus s = SetValues("paramSetValue", h, false, 0, ap);
    va_end(ap);
    return s;
}

OfxStatus ParamSetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    OfxStatus s = SetValues("paramSetValueAtTime", h, true, time, ap);
    va_end(ap);
    return s;
}

OfxStatus ParamGetNumKeys(OfxParamHandle h, unsigned int* n) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, "paramGetNumKeys", h);
    if (!p) return kOfxStatErrBadHandle;
    if (!n)
        return host->Refuse("paramGetNumKeys", ParamKind(p), p->name, -1, kOfxStatErrValue,
                            "the place for the count is NULL");
    std::lock_guard lock(p->mutex);
    *n = unsigned(p->keys.size());
    return kOfxStatOK;
}

// Keys are numbered from zero by increasing time. The map has no random access, so the lookup
// walks from the first key.
OfxStatus ParamGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* time) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, "paramGetKeyTime", h);
    if (!p) return kOfxStatErrBadHandle;
    std::unique_lock lock(p->mutex);
    if (nth >= p->keys.size()) {
        // The count is copied while the lock is held, because the message that uses it is built
        // after the release.
        size_t n = p->keys.size();
        lock.unlock();
        return host->Refuse("paramGetKeyTime", ParamKind(p), p->name, int(nth), kOfxStatErrBadIndex,
                            "key " + std::to_string(nth) + " asked for, the parameter has " + std::to_string(n));
    }
    if (!time) {
        lock.unlock();
        return host->Refuse("paramGetKeyTime", ParamKind(p), p->name, int(nth), kOfxStatErrValue,
                            "the place for the time is NULL");
    }
    *time = std::next(p->keys.begin(), nth)->first;
    return kOfxStatOK;
}

// Direction 0 looks for a key at the time within the tolerance, a positive one for the next later
// key, a negative one for the nearest earlier key. With keys at 0, 10 and 20 and time 10 the
// answers are 1, 2 and 0. Finding none is a normal outcome: index -1 and kOfxStatFailed, with no
// fault recorded.
OfxStatus ParamGetKeyIndex(OfxParamHandle h, OfxTime time, int direction, int* index) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, "paramGetKeyIndex", h);
    if (!p) return kOfxStatErrBadHandle;
    if (!index)
        return host->Refuse("paramGetKeyIndex", ParamKind(p), p->name, -1, kOfxStatErrValue,
                            "the place for the index is NULL");
    std::lock_guard lock(p->mutex);
    int i = 0, found = -1;
    for (const auto& [k, v] : p->keys) {
        if (direction == 0 && std::fabs(k - time) <= kKeyTolerance) found = i;
        // Keys come in increasing time, so a forward search keeps its first match, while the
        // backward search below lets later matches overwrite earlier ones and ends on the nearest.
        if (direction > 0 && k > time + kKeyTolerance && found < 0) found = i;
        if (direction < 0 && k < time - kKeyTolerance) found = i;
        ++i;
    }
    *index = found;
    return found < 0 ? kOfxStatFailed : kOfxStatOK;
}

OfxStatus ParamDeleteKey(OfxParamHandle h, OfxTime time) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, "paramDeleteKey", h);
    if (!p) return kOfxStatErrBadHandle;
    if (!host->keyframes) return kOfxStatErrUnsupported;
    if (InRenderFamily(p->owner))
        return host->Refuse("paramDeleteKey", ParamKind(p), p->name, -1, kOfxStatErrUnsupported,
                            "keys may not be changed during render, identity or region requests");
    {
        std::unique_lock lock(p->mutex);
        // The first key not below the tolerance window is the only candidate needed: if it lies
        // beyond the window's upper end, no key is inside. One call removes one key, even if two
        // lie within the window.
        auto it = p->keys.lower_bound(time - kKeyTolerance);
        if (it == p->keys.end() || it->first > time + kKeyTolerance) {
            lock.unlock();
            return host->Refuse("paramDeleteKey", ParamKind(p), p->name, -1, kOfxStatErrBadIndex,
                                "there is no key at time " + FormatDouble(time));
        }
        // The last key's value stays as the value once no key is left.
        if (p->keys.size() == 1) p->value = it->second;
        p->keys.erase(it);
    }
    UpdateAnimating(p);
    NotePluginEdit(p->owner, p->name);
    return kOfxStatOK;
}

OfxStatus ParamDeleteAllKeys(OfxParamHandle h) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* p = LiveParam(host, "paramDeleteAllKeys", h);
    if (!p) return kOfxStatErrBadHandle;
    if (!host->keyframes) return kOfxStatErrUnsupported;
    if (InRenderFamily(p->owner))
        return host->Refuse("paramDeleteAllKeys", ParamKind(p), p->name, -1, kOfxStatErrUnsupported,
                            "keys may not be changed during render, identity or region requests");
    bool had;
    double now;
    {
        std::lock_guard lock(p->owner->mutex);
        now = p->owner->time;
    }
    {
        std::lock_guard lock(p->mutex);
        had = !p->keys.empty();
        // The value must be sampled before the keys are cleared, since it is read from them. The
        // parameter thus keeps what it showed at the current time. Without keys nothing changes,
        // and no edit is noted.
        if (had) p->value = p->ValueAtLocked(now);
        p->keys.clear();
    }
    UpdateAnimating(p);
    if (had) NotePluginEdit(p->owner, p->name);
    return kOfxStatOK;
}

OfxStatus ParamCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamObj* d = LiveParam(host, "paramCopy", to);
    // The source is looked up only when the destination is live, so two bad handles record one
    // fault.
    ParamObj* s = d ? LiveParam(host, "paramCopy", from) : nullptr;
    if (!d || !s) return kOfxStatErrBadHandle;
    if (d->type != s->type)
        return host->Refuse("paramCopy", ParamKind(d), d->name, -1, kOfxStatErrValue,
                            "a " + s->type + " cannot be copied into a " + d->type);
    if (InRenderFamily(d->owner))
        return host->Refuse("paramCopy", ParamKind(d), d->name, -1, kOfxStatErrUnsupported,
                            "parameter values may not be set during render, identity or region requests");
    // Copying a parameter onto itself is skipped because the same mutex would be locked twice. It
    // still succeeds and is noted as an edit.
    if (d != s) {
        std::scoped_lock lock(d->mutex, s->mutex);
        // No range, or one from 0 to 0, copies the whole curve and replaces the destination's
        // keys. Otherwise the selected keys are merged into those already there. The range is
        // tested on source times before the offset: with range 10 to 20 and offset 5, a key at 12
        // lands at 17 and one at 25 is left out. The stored value and text are copied either way.
        const bool all = !range || (range->min == 0 && range->max == 0);
        d->value = s->value;
        d->text = s->text;
        if (all) d->keys.clear();
        for (const auto& [k, v] : s->keys)
            if (all || (k >= range->min && k <= range->max)) d->keys[k + offset] = v;
    }
    UpdateAnimating(d);
    NotePluginEdit(d->owner, d->name);
    return kOfxStatOK;
}

OfxStatus ParamEditBegin(OfxParamSetHandle paramSet, const char* name) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamSetObj* set = LiveParamSet(host, "paramEditBegin", paramSet);
    if (!set) return kOfxStatErrBadHandle;
    EffectObj* e = set->owner;
    if (e->kind != EffectKind::Instance)
        return host->Refuse("paramEditBegin", "parameter set", "", -1, kOfxStatErrBadHandle,
                            "edit blocks exist on effect instances only");
    if (!name) return host->Refuse("paramEditBegin", "parameter set", "", -1, kOfxStatErrValue, "the label is NULL");
    std::lock_guard lock(e->mutex);
    e->blocks.push_back({name, false, {}});
    // Open blocks form a stack of indices into the record, not pointers, because the record may
    // move its elements when it grows.
    e->openBlocks.push_back(e->blocks.size() - 1);
    return kOfxStatOK;
}

OfxStatus ParamEditEnd(OfxParamSetHandle paramSet) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ParamSetObj* set = LiveParamSet(host, "paramEditEnd", paramSet);
    if (!set) return kOfxStatErrBadHandle;
    EffectObj* e = set->owner;
    if (e->kind != EffectKind::Instance)
        return host->Refuse("paramEditEnd", "parameter set", "", -1, kOfxStatErrBadHandle,
                            "edit blocks exist on effect instances only");
    std::unique_lock lock(e->mutex);
    if (e->openBlocks.empty()) {
        lock.unlock();
        return host->Refuse("paramEditEnd", "parameter set", "", -1, kOfxStatFailed, "no edit block is open");
    }
    // Ends the block begun last, so nested blocks close from the inside out. Its record stays in
    // the list with its changes; only the stack entry goes.
    e->blocks[e->openBlocks.back()].ended = true;
    e->openBlocks.pop_back();
    return kOfxStatOK;
}

}  // extern "C"

// The entries are matched to the suite's members by position. Several functions share a signature,
// such as ParamGetValueAtTime and ParamGetDerivative, so swapping those would still compile.
const OfxParameterSuiteV1 kParameterSuite = {
    ParamDefine,         ParamGetHandle,     ParamSetGetPropertySet, ParamGetPropertySet, ParamGetValue,
    ParamGetValueAtTime, ParamGetDerivative, ParamGetIntegral,       ParamSetValue,       ParamSetValueAtTime,
    ParamGetNumKeys,     ParamGetKeyTime,    ParamGetKeyIndex,       ParamDeleteKey,      ParamDeleteAllKeys,
    ParamCopy,           ParamEditBegin,     ParamEditEnd,
};

}  // namespace

const OfxParameterSuiteV1* ParameterSuite() { return &kParameterSuite; }

// Credits the edit to the innermost open block only, and queues the name in pending instead of
// sending an action from within the suite call. Repeated edits of one parameter stay as separate
// entries. It takes the effect's mutex, so the caller must not hold it.
void NotePluginEdit(EffectObj* effect, const std::string& param) {
    std::lock_guard lock(effect->mutex);
    if (!effect->openBlocks.empty()) effect->blocks[effect->openBlocks.back()].changes.push_back(param);
    if (effect->host->options.notifyPluginEdits) effect->pending.push_back(param);
}

}  // namespace ofxhost::detail

// ---- Test-side view ----

namespace ofxhost {

namespace {
// Turns use of an empty view into an exception before the pointer is followed.
detail::ParamObj& Need(detail::ParamObj* p) {
    if (!p) throw std::logic_error("ofxhost: empty parameter view");
    return *p;
}

// Checks only that the type is numeric and the count fits. Option ranges, 0 or 1 for booleans and
// finiteness are not checked, so a test can store values that the suite's setters would refuse.
void CheckValue(const detail::ParamObj& p, const std::vector<double>& value) {
    if (p.HasText() || p.Dimension() == 0) throw std::invalid_argument("ofxhost: " + p.name + " takes no numbers");
    if (int(value.size()) != p.Dimension())
        throw std::invalid_argument("ofxhost: " + p.name + " takes " + std::to_string(p.Dimension()) + " numbers");
}
}  // namespace

OfxParamHandle Param::Handle() const { return Need(param_).Handle(); }
std::string Param::Name() const { return Need(param_).name; }
std::string Param::Type() const { return Need(param_).type; }
PropertySet Param::Properties() const { return PropertySet(&Need(param_).props); }

std::vector<double> Param::Value() const {
    detail::ParamObj& p = Need(param_);
    double now;
    {
        std::lock_guard lock(p.owner->mutex);
        now = p.owner->time;
    }
    return ValueAt(now);
}

std::vector<double> Param::ValueAt(double time) const {
    detail::ParamObj& p = Need(param_);
    std::lock_guard lock(p.mutex);
    return p.ValueAtLocked(time);
}

std::string Param::Text() const {
    detail::ParamObj& p = Need(param_);
    std::lock_guard lock(p.mutex);
    return p.text;
}

// While the parameter has keys the new value is stored but not shown, because reading prefers the
// keys.
void Param::SetValue(const std::vector<double>& value) const {
    detail::ParamObj& p = Need(param_);
    CheckValue(p, value);
    std::lock_guard lock(p.mutex);
    p.value = value;
}

void Param::SetText(const std::string& text) const {
    detail::ParamObj& p = Need(param_);
    if (!p.HasText()) throw std::invalid_argument("ofxhost: " + p.name + " takes no text");
    std::lock_guard lock(p.mutex);
    p.text = text;
}

std::vector<std::pair<double, std::vector<double>>> Param::Keys() const {
    detail::ParamObj& p = Need(param_);
    std::lock_guard lock(p.mutex);
    // The map's order gives the increasing times, and the copy lets the caller look through the
    // keys without the lock.
    return {p.keys.begin(), p.keys.end()};
}

// Works even when the parameter is not marked as animating or the host is set to have no
// keyframes. No edit is noted, so it appears neither in an edit block nor among the pending
// changes.
void Param::SetKey(double time, const std::vector<double>& value) const {
    detail::ParamObj& p = Need(param_);
    CheckValue(p, value);
    {
        std::lock_guard lock(p.mutex);
        p.keys[time] = value;
    }
    detail::UpdateAnimating(&p);
}

void Param::DeleteAllKeys() const {
    detail::ParamObj& p = Need(param_);
    {
        std::lock_guard lock(p.mutex);
        // Unlike paramDeleteAllKeys, the curve's value is not kept; the stored value shows again.
        // With stored value 1 and a single key holding 5, the parameter reads 1 afterwards, where
        // the suite call would leave 5.
        p.keys.clear();
    }
    detail::UpdateAnimating(&p);
}

}  // namespace ofxhost
