// The host: loading modules, sending actions with the arguments the standard lists, and the
// checks made when an action returns.
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost {

// Loads plug-in binaries with dlopen and takes each plug-in through load, describe, describe in
// context, instance creation, rendering, destruction and unload. Each action goes through
// CallAction, which puts an ActionFrame on a per-thread stack, calls the plug-in's entry point and
// then deals with images and edit blocks left open. The public classes are light handles on
// objects kept by HostState or by a plug-in, and gHost leads the C callbacks back to that state.
// Calling steps out of order throws an exception, whereas a plug-in's mistakes are collected as
// faults.
std::string ToString(const Fault& f) {
    std::string s = f.call + " on " + f.object;
    if (!f.name.empty()) s += " [" + f.name + "]";
    // A negative index means that the fault concerns no particular element.
    if (f.index >= 0) s += " index " + std::to_string(f.index);
    return s + ": " + f.text + " (status " + std::to_string(f.status) + ")";
}

namespace detail {

// The C callbacks carry no host argument, so they reach the host through this pointer. The Host
// constructor sets it and the destructor clears it, which is why only one may exist at a time.
HostState* gHost = nullptr;
// Innermost action running on this thread; the frames live on the C++ stack in CallAction and are
// chained through outer.
thread_local ActionFrame* tFrame = nullptr;
// True just while a plug-in's own setHost runs, so that FetchSuiteC can turn down suite requests
// made too early.
thread_local bool tInSetHost = false;

// Registering an address again replaces its kind, so an address holds one kind at a time.
void HostState::Register(const void* object, Kind kind) {
    std::unique_lock lock(registryMutex);
    registry[object] = kind;
}

// Has to happen before the object's memory is freed, or a later object at the same address could
// be taken for the old one.
void HostState::Unregister(const void* object) {
    std::unique_lock lock(registryMutex);
    registry.erase(object);
}

// Compares the address and never reads through it, so it accepts arbitrary values from a plug-in.
// The shared lock lets many callbacks check handles at once.
bool HostState::Is(const void* object, Kind kind) const {
    std::shared_lock lock(registryMutex);
    auto it = registry.find(object);
    return it != registry.end() && it->second == kind;
}

// Hands the status back so that a callback can record the fault and return in one statement.
OfxStatus HostState::Refuse(std::string call, std::string object, std::string name, int index, OfxStatus status,
                            std::string text) {
    std::lock_guard lock(recordMutex);
    faults.push_back({std::move(call), std::move(object), std::move(name), index, status, std::move(text)});
    return status;
}

// Takes no lock itself, because ClipDefine calls it with the effect's mutex already held. The
// result is owned by the effect.
ClipObj* EffectObj::FindClip(const std::string& name) const {
    for (const auto& c : clips)
        if (c->name == name) return c.get();
    return nullptr;
}

ParamObj* EffectObj::FindParam(const std::string& name) const {
    for (const auto& p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

EffectObj::~EffectObj() {
    // An effect that NewEffect never set up has no host and nothing registered.
    if (!host) return;
    host->Unregister(this);
    host->Unregister(&props);
    host->Unregister(&paramSet);
    // The destructor body runs while the members still exist, so the handles go before the objects
    // do. Clip and parameter descriptors were registered by their property sets alone; erasing
    // their own addresses as well does nothing.
    for (const auto& c : clips) {
        host->Unregister(c.get());
        host->Unregister(&c->props);
    }
    for (const auto& p : params) {
        host->Unregister(p.get());
        host->Unregister(&p->props);
    }
}

// Looks at the innermost frame of this effect only: during an instance-changed action nested in a
// render, asking for render gives false.
bool InAction(const EffectObj* effect, std::initializer_list<const char*> actions) {
    const ActionFrame* f = CurrentFrameOf(effect);
    if (!f) return false;
    for (const char* a : actions)
        if (f->action == a) return true;
    return false;
}

// Walks outwards from the newest frame and skips those of other effects, so an action on one
// effect that leads into another still finds its own frame. Null means that this thread is in no
// action on the effect.
ActionFrame* CurrentFrameOf(const EffectObj* effect) {
    for (ActionFrame* f = tFrame; f; f = f->outer)
        if (f->effect == effect) return f;
    return nullptr;
}

namespace {

// Property sets of action arguments live for the one call.
struct Args {
    PropSet set;
    // Registration lets the plug-in read the arguments by handle. The object must therefore
    // outlive the CallAction it is passed to, and it cannot be copied because the registry holds
    // its address.
    explicit Args(const std::string& kind) : set(kind) { gHost->Register(&set, Kind::PropSet); }
    ~Args() { gHost->Unregister(&set); }
    Args(const Args&) = delete;
};

std::string ObjectText(const EffectObj* e) {
    // Load and unload are sent to the plug-in as a whole and have no effect object.
    if (!e) return "plug-in";
    switch (e->kind) {
    case EffectKind::Descriptor: return "effect descriptor";
    case EffectKind::ContextDescriptor: return "effect descriptor (" + e->context + ")";
    case EffectKind::Instance: return "effect instance";
    }
    return "effect";
}

// A default reply counts as success here. Describe, describe in context and render are stricter
// and note a default reply as a fault.
bool Good(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }

// Sends the queued parameter changes the plug-in made itself, one by one, as plug-in edits. It
// must be called without the effect's mutex, which it takes for each step.
void DeliverPending(EffectObj* e) {
    {
        std::lock_guard lock(e->mutex);
        // SendChange below ends in this function again; the flag makes that inner call return at
        // once, so the outer loop drains the queue instead of recursing.
        if (e->delivering || e->pending.empty()) return;
        e->delivering = true;
    }
    int rounds = 0;
    for (;;) {
        std::string name;
        double time;
        {
            // The mutex covers only the taking of one entry and is free again before the plug-in
            // runs, since the plug-in may queue further changes in reply.
            std::lock_guard lock(e->mutex);
            // A destroyed effect gets no further changes, even if some are still queued.
            if (e->pending.empty() || e->destroyed) break;
            name = e->pending.front();
            e->pending.pop_front();
            time = e->time;
            // Guards against a plug-in that answers each change with another one: 10000 changes
            // are sent, and the next one taken clears the queue and is noted as a fault.
            if (++rounds > 10000) {
                e->pending.clear();
                e->host->Note(kOfxActionInstanceChanged, "effect instance", name, kOfxStatFailed,
                              "the plug-in kept changing parameters in answer to its own changes");
                break;
            }
        }
        SendChange(e, kOfxTypeParameter, name, kOfxChangePluginEdited, time);
    }
    std::lock_guard lock(e->mutex);
    e->delivering = false;
}

}  // namespace

// Runs one action from start to finish and returns the plug-in's status unaltered, apart from an
// escaped exception. A null effect addresses the plug-in itself, and reason and scale are kept in
// the frame for callbacks such as ClipGetImage.
OfxStatus CallAction(PluginObj* plugin, EffectObj* effect, const char* action, PropSet* in, PropSet* out,
                     const std::string& reason, OfxPointD scale) {
    HostState* host = plugin->host;
    ActionFrame frame;
    frame.action = action;
    frame.effect = effect;
    frame.reason = reason;
    frame.scale = scale;
    frame.outer = tFrame;
    // Must be in place before the entry point is called, since the suite functions judge what is
    // allowed from this frame.
    tFrame = &frame;
    OfxStatus status;
    try {
        status = plugin->raw->mainEntry(action, effect ? static_cast<const void*>(effect->Handle()) : nullptr,
                                        in ? in->Handle() : nullptr, out ? out->Handle() : nullptr);
    } catch (...) {
        // Catching the exception here means that the frame is still popped and the clean-up below
        // still runs.
        status = kOfxStatErrFatal;
        host->Note(action, ObjectText(effect), "", status, "an exception left the plug-in");
    }
    tFrame = frame.outer;
    std::vector<ImageObj*> left;
    {
        std::lock_guard lock(frame.mutex);
        // Emptying the list under the lock first lets ReleaseImage run with byPlugin false and
        // leave the frame alone.
        left.swap(frame.images);
    }
    for (ImageObj* image : left) {
        host->Note(action, "image", image->clip, kOfxStatFailed,
                   "an image of clip " + image->clip + " was not released before " + action + " returned");
        // The frame ends with this function, so no image may go on pointing to it.
        ReleaseImage(image, false);
    }
    // With no frame of this effect left on the thread, this was its outermost action. A nested one
    // leaves edit blocks and queued changes for the outer action to settle.
    if (effect && effect->kind == EffectKind::Instance && !CurrentFrameOf(effect)) {
        std::vector<std::string> open;
        {
            std::lock_guard lock(effect->mutex);
            // openBlocks holds indices into blocks. The labels are copied so that the faults can
            // be noted after the mutex is released.
            for (size_t i : effect->openBlocks) open.push_back(effect->blocks[i].label);
            effect->openBlocks.clear();
        }
        for (const std::string& label : open)
            host->Note(action, "effect instance", label, kOfxStatFailed,
                       "the edit block \"" + label + "\" was still open when " + action + " returned");
        bool inBracket;
        {
            std::lock_guard lock(effect->mutex);
            // A positive count means that SendChange is still between its begin and end actions;
            // it delivers the queue itself afterwards.
            inBracket = effect->bracket > 0;
        }
        // The plug-in's own changes follow once the change that caused them is complete.
        if (!inBracket && std::string_view(action) != kOfxActionDestroyInstance) DeliverPending(effect);
    }
    return status;
}

// Wraps one change in its begin and end actions and logs it. All three actions are sent even if an
// earlier one fails, so a plug-in that saw the begin also sees the end.
OfxStatus SendChange(EffectObj* e, const char* type, const std::string& name, const std::string& reason, double time) {
    size_t event;
    {
        std::lock_guard lock(e->mutex);
        // While this count is above zero, CallAction holds back the plug-in's own changes, so they
        // cannot slip in between the three actions.
        ++e->bracket;
        // An index is kept instead of a reference, because nested changes can grow the vector and
        // move its elements.
        event = e->changes.size();
        // Logged before sending, so events stand in the order in which they began. The OK status
        // is provisional until the real one is stored after the end action.
        e->changes.push_back({type, name, reason, time, kOfxStatOK});
    }
    Args begin("begin instance changed in-arguments");
    begin.set.String(kOfxPropChangeReason, 1, true, {reason});
    OfxStatus sb = CallAction(e->plugin, e, kOfxActionBeginInstanceChanged, &begin.set, nullptr, reason);
    Args in("instance changed in-arguments");
    in.set.String(kOfxPropType, 1, true, {type});
    in.set.String(kOfxPropName, 1, true, {name});
    in.set.String(kOfxPropChangeReason, 1, true, {reason});
    in.set.Double(kOfxPropTime, 1, true, {time});
    in.set.Double(kOfxImageEffectPropRenderScale, 2, true, {1.0, 1.0});
    // The reason also goes into the frame, where ClipGetImage checks it for a user edit.
    OfxStatus sc = CallAction(e->plugin, e, kOfxActionInstanceChanged, &in.set, nullptr, reason);
    Args end("end instance changed in-arguments");
    end.set.String(kOfxPropChangeReason, 1, true, {reason});
    OfxStatus se = CallAction(e->plugin, e, kOfxActionEndInstanceChanged, &end.set, nullptr, reason);
    bool outermost;
    {
        std::lock_guard lock(e->mutex);
        e->changes[event].status = sc;
        // Decrements first and then compares, so only the outermost of nested changes sees zero.
        outermost = --e->bracket == 0;
    }
    if (outermost) DeliverPending(e);
    // The change action's failure is reported first, then that of begin, then that of end. If the
    // change answered the default reply and begin failed, the caller gets begin's status.
    if (!Good(sc)) return sc;
    if (!Good(sb)) return sb;
    if (!Good(se)) return se;
    return sc;
}

namespace {

// The suite lookup handed to plug-ins. A wrong handle or a call during setHost is noted as a
// fault; an unknown name or version just gives NULL, so a plug-in may probe for optional suites.
const void* FetchSuiteC(OfxPropertySetHandle hostHandle, const char* name, int version) {
    HostState* host = gHost;
    if (!host) return nullptr;
    if (hostHandle != host->hostProps.Handle()) {
        host->Note("fetchSuite", "host", name ? name : "", kOfxStatErrBadHandle,
                   "fetchSuite was not given the host member of the OfxHost");
        return nullptr;
    }
    if (tInSetHost) {
        host->Note("fetchSuite", "host", name ? name : "", kOfxStatFailed,
                   "suites may be fetched from the load action on, not in setHost");
        return nullptr;
    }
    if (!name) return nullptr;
    const std::string_view n = name;
    if (n == kOfxPropertySuite && version == 1) return PropertySuite();
    if (n == kOfxImageEffectSuite && version == 1) return ImageEffectSuite();
    if (n == kOfxParameterSuite && version == 1) return ParameterSuite();
    if (n == kOfxMultiThreadSuite && version == 1) return MultiThreadSuite();
    if (n == kOfxMessageSuite && (version == 1 || version == 2)) return MessageSuite();
    if (n == kOfxMemorySuite && version == 1) return MemorySuite();
    // The host's setting decides what exists: 0 offers no progress suite, 1 only the first
    // version, 2 both.
    if (n == kOfxProgressSuite && version == 1 && host->progressVersion >= 1) return ProgressSuiteV1();
    if (n == kOfxProgressSuite && version == 2 && host->progressVersion >= 2) return ProgressSuiteV2();
    return nullptr;
}

unsigned MachineCpus() {
    cpu_set_t set;
    // The affinity mask counts the processors this process may use, so one confined to 4 of 16
    // gets 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

// Common start for descriptors, context descriptors and instances. The registrations made here are
// undone by the EffectObj destructor.
std::shared_ptr<EffectObj> NewEffect(PluginObj* plugin, EffectKind kind, const std::string& context) {
    auto e = std::make_shared<EffectObj>();
    e->host = plugin->host;
    e->plugin = plugin;
    e->kind = kind;
    e->context = context;
    e->paramSet.owner = e.get();
    // ObjectText reads kind and context, so both have to be assigned before this line.
    e->props.kind = ObjectText(e.get());
    if (kind == EffectKind::Instance)
        BuildEffectInstanceProps(e->props);
    else
        BuildEffectDescriptorProps(e->props);
    e->host->Register(e.get(), Kind::Effect);
    e->host->Register(&e->props, Kind::PropSet);
    e->host->Register(&e->paramSet, Kind::ParamSet);
    return e;
}

// Copies a descriptor to a context's description or to an instance. The registry keeps addresses,
// so the clone is registered under its own.
std::unique_ptr<ParamObj> CloneParam(const ParamObj& from, EffectObj* owner, bool instance) {
    auto p = std::make_unique<ParamObj>();
    p->owner = owner;
    p->name = from.name;
    p->type = from.type;
    p->instance = instance;
    p->props.kind = std::string(instance ? "parameter instance " : "parameter descriptor ") + p->name;
    // Creates the set's properties for this type first; the descriptor's values are then copied
    // over them.
    BuildParamProps(p->props, p->type, p->name, instance);
    {
        std::lock_guard lock(from.props.mutex);
        p->props.CopyValuesFrom(from.props);
    }
    // Done after the copy, so that the type taken from the descriptor does not stand in an
    // instance.
    if (instance) p->props.Find(kOfxPropType)->strings = {kOfxTypeParameterInstance};
    // The current value starts as the default. Integers are widened to double, text is kept apart,
    // and types without a default, such as those that hold no value, are left as constructed.
    if (const Prop* d = p->props.Find(kOfxParamPropDefault)) {
        if (p->HasText())
            p->text = d->strings.at(0);
        else if (d->type == PropType::Int)
            p->value.assign(d->ints.begin(), d->ints.end());
        else
            p->value = d->doubles;
    }
    owner->host->Register(&p->props, Kind::PropSet);
    // Only an instance's parameter has a handle of its own; a descriptor's is reached through its
    // property set.
    if (instance) owner->host->Register(p.get(), Kind::Param);
    return p;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// What a context's description must hold, noted as faults.
void CheckDescription(HostState* host, EffectObj* e) {
    const std::string object = ObjectText(e);
    const char* call = kOfxImageEffectActionDescribeInContext;
    std::vector<std::string> mandated = {kOfxImageEffectOutputClipName};
    // A filter also needs its source clip. It goes in front, so a missing source is reported ahead
    // of a missing output.
    if (e->context == kOfxImageEffectContextFilter)
        mandated.insert(mandated.begin(), kOfxImageEffectSimpleSourceClipName);
    for (const std::string& name : mandated)
        if (!e->FindClip(name))
            host->Note(call, object, name, kOfxStatFailed, "the " + e->context + " context needs a clip named " + name);
    for (const auto& c : e->clips) {
        // The output is exempt from the check for supported components.
        if (c->name == kOfxImageEffectOutputClipName) continue;
        std::lock_guard lock(c->props.mutex);
        if (c->props.Find(kOfxImageEffectPropSupportedComponents)->strings.empty())
            host->Note(call, "clip descriptor " + c->name, kOfxImageEffectPropSupportedComponents, kOfxStatFailed,
                       "the input clip " + c->name + " names no supported components");
    }
    for (const auto& p : e->params) {
        std::lock_guard lock(p->props.mutex);
        const std::string parent = p->props.Find(kOfxParamPropParent)->strings.at(0);
        // An empty parent means that the parameter sits at the top level.
        if (!parent.empty()) {
            const ParamObj* g = e->FindParam(parent);
            if (!g || g->type != kOfxParamTypeGroup)
                host->Note(call, p->props.kind, p->name, kOfxStatFailed,
                           "the parent " + parent + " is not a group parameter");
        }
        if (const Prop* children = p->props.Find(kOfxParamPropPageChild)) {
            for (const std::string& child : children->strings) {
                // These two names are layout marks for a row or column break, not parameters.
                if (child == kOfxParamPageSkipRow || child == kOfxParamPageSkipColumn) continue;
                const ParamObj* c = e->FindParam(child);
                // A page may hold groups and ordinary parameters but not another page.
                if (!c || c->type == kOfxParamTypePage)
                    host->Note(call, p->props.kind, child, kOfxStatFailed,
                               "the page child " + child + " is not a parameter that can go on a page");
            }
        }
        const Prop* def = p->props.Find(kOfxParamPropDefault);
        // Options are numbered from 0, so three options allow defaults 0 to 2. With none defined,
        // even a default of 0 is noted.
        if (const Prop* options = p->props.Find(kOfxParamPropChoiceOption)) {
            const int d = def->ints.at(0);
            if (d < 0 || d >= int(options->strings.size()))
                host->Note(call, p->props.kind, p->name, kOfxStatFailed,
                           "the default option " + std::to_string(d) + " is outside the " +
                               std::to_string(options->strings.size()) + " options");
        }
        const Prop* lo = p->props.Find(kOfxParamPropMin);
        const Prop* hi = p->props.Find(kOfxParamPropMax);
        if (def && lo && hi) {
            // Each component is checked by itself, which relies on minimum and maximum having as
            // many values as the default. Integers are compared as doubles so that one test serves
            // both types.
            for (size_t i = 0; i < def->Size(); ++i) {
                const double v = def->type == PropType::Int ? def->ints[i] : def->doubles[i];
                const double a = lo->type == PropType::Int ? lo->ints[i] : lo->doubles[i];
                const double b = hi->type == PropType::Int ? hi->ints[i] : hi->doubles[i];
                if (v < a || v > b)
                    host->Note(call, p->props.kind, p->name, kOfxStatFailed,
                               "the default " + FormatDouble(v) + " is outside the range " + FormatDouble(a) + " to " +
                                   FormatDouble(b));
            }
        }
    }
}

std::string JoinValues(const Prop& p) {
    std::string s;
    for (size_t i = 0; i < p.Size(); ++i) {
        if (i) s += ", ";
        switch (p.type) {
        case PropType::Int: s += std::to_string(p.ints[i]); break;
        case PropType::Double: s += FormatDouble(p.doubles[i]); break;
        case PropType::String: s += Quote(p.strings[i]); break;
        // The address itself is left out, since it would differ from run to run and make dumps
        // impossible to compare.
        case PropType::Pointer: s += p.pointers[i] ? "pointer" : "null"; break;
        }
    }
    return s;
}

// The smallest rectangle around both: {0, 0, 10, 10} and {5, -2, 20, 8} give {0, -2, 20, 10}.
OfxRectD Union(const OfxRectD& a, const OfxRectD& b) {
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// Unlike ClipConnected in the suite, this takes the property for granted and needs a clip
// instance, whose set was built with it.
bool ClipIsConnected(ClipObj* c) {
    std::lock_guard lock(c->props.mutex);
    return c->props.Find(kOfxImageClipPropConnected)->ints.at(0) != 0;
}

bool ClipIsOptional(ClipObj* c) {
    std::lock_guard lock(c->props.mutex);
    return c->props.Find(kOfxImageClipPropOptional)->ints.at(0) != 0;
}

// Takes the lock that ClipObj::Rod expects its caller to hold.
OfxRectD ClipRod(ClipObj* c) {
    std::lock_guard lock(c->mutex);
    return c->Rod();
}

// The project's extent, measured from the origin.
OfxRectD ProjectWindow(EffectObj* e) {
    std::lock_guard lock(e->props.mutex);
    const Prop* extent = e->props.Find(kOfxImageEffectPropProjectExtent);
    return {0, 0, extent->doubles.at(0), extent->doubles.at(1)};
}

// The region of definition the host uses when the plug-in does not answer.
OfxRectD DefaultRod(EffectObj* e) {
    // A filter follows its source clip alone; other inputs do not widen the region.
    if (e->context == kOfxImageEffectContextFilter) {
        ClipObj* source = e->FindClip(kOfxImageEffectSimpleSourceClipName);
        if (source && ClipIsConnected(source)) return ClipRod(source);
        return ProjectWindow(e);
    }
    // The flag marks the first region. Starting from the zero rectangle instead would stretch the
    // result to the origin, turning a lone clip at 100..200 into 0..200.
    bool any = false;
    OfxRectD r{};
    for (const auto& c : e->clips) {
        if (c->name == kOfxImageEffectOutputClipName || !ClipIsConnected(c.get())) continue;
        // An optional input such as a mask does not count, but the source clip does even where it
        // is optional.
        if (ClipIsOptional(c.get()) && c->name != kOfxImageEffectSimpleSourceClipName) continue;
        r = any ? Union(r, ClipRod(c.get())) : ClipRod(c.get());
        any = true;
    }
    return any ? r : ProjectWindow(e);
}

// Runs the body on the thread pool. Task and body live on the caller's stack, so this depends on
// Run returning only after the body has finished.
void RunOnPool(HostState* host, const std::function<void()>& body) {
    struct Task {
        const std::function<void()>* body;
        // Adapts the pool's plain function pointer and argument to the std::function.
        static void Run(unsigned, unsigned, void* arg) { (*static_cast<Task*>(arg)->body)(); }
    } task{&body};
    // Shared, so that renders can overlap, while SetCpuCount and SetPoolSpins wait for them before
    // they replace the pool.
    std::shared_lock lock(host->poolMutex);
    host->pool->Run(&Task::Run, 1, &task, 1, nullptr);
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---- Context ----

std::string Context::Name() const { return effect_->context; }
PropertySet Context::Effect() const { return PropertySet(&effect_->props); }

// Names come in the order in which the plug-in defined the clips.
std::vector<std::string> Context::ClipNames() const {
    std::vector<std::string> names;
    for (const auto& c : effect_->clips) names.push_back(c->name);
    return names;
}

// An unknown name is a mistake of the caller, so it throws instead of recording a fault.
PropertySet Context::ClipDescriptor(const std::string& name) const {
    ClipObj* c = effect_->FindClip(name);
    if (!c) throw std::out_of_range("ofxhost: no clip " + name + " in the " + effect_->context + " context");
    return PropertySet(&c->props);
}

std::vector<std::string> Context::ParamNames() const {
    std::vector<std::string> names;
    for (const auto& p : effect_->params) names.push_back(p->name);
    return names;
}

PropertySet Context::ParamDescriptor(const std::string& name) const {
    ParamObj* p = effect_->FindParam(name);
    if (!p) throw std::out_of_range("ofxhost: no parameter " + name + " in the " + effect_->context + " context");
    return PropertySet(&p->props);
}

// Writes the parameters as text in definition order, with a fixed order of fields, so two dumps
// can be compared line by line.
std::string Context::DumpParams() const {
    static const std::pair<const char*, const char*> fields[] = {
        {kOfxPropLabel, "label"},
        {kOfxParamPropHint, "hint"},
        {kOfxParamPropParent, "parent"},
        {kOfxParamPropDefault, "default"},
        {kOfxParamPropMin, "min"},
        {kOfxParamPropMax, "max"},
        {kOfxParamPropDisplayMin, "displayMin"},
        {kOfxParamPropDisplayMax, "displayMax"},
        {kOfxParamPropDigits, "digits"},
        {kOfxParamPropIncrement, "increment"},
        {kOfxParamPropAnimates, "animates"},
        {kOfxParamPropGroupOpen, "open"},
    };
    const std::string prefix = "OfxParamType";
    std::string out;
    for (const auto& p : effect_->params) {
        std::lock_guard lock(p->props.mutex);
        // Shortens the type where the prefix is present: OfxParamTypeDouble is printed as Double,
        // and a type without the prefix is printed whole.
        out += p->type.substr(p->type.rfind(prefix, 0) == 0 ? prefix.size() : 0) + " " + p->name + "\n";
        // Properties that the parameter's type does not have are left out.
        for (const auto& [prop, label] : fields)
            if (const Prop* v = p->props.Find(prop)) out += std::string("  ") + label + ": " + JoinValues(*v) + "\n";
        if (const Prop* options = p->props.Find(kOfxParamPropChoiceOption))
            for (size_t i = 0; i < options->strings.size(); ++i)
                out += "  option[" + std::to_string(i) + "]: " + Quote(options->strings[i]) + "\n";
        if (const Prop* children = p->props.Find(kOfxParamPropPageChild))
            for (size_t i = 0; i < children->strings.size(); ++i)
                out += "  child[" + std::to_string(i) + "]: " + children->strings[i] + "\n";
    }
    return out;
}

// ---- Plugin ----

const OfxPlugin* Plugin::Raw() const { return plugin_->raw; }
// A NULL identifier becomes an empty string, since a std::string cannot be built from NULL.
std::string Plugin::Identifier() const { return plugin_->raw->pluginIdentifier ? plugin_->raw->pluginIdentifier : ""; }

// Must succeed before Describe is allowed; a default reply is enough.
OfxStatus Plugin::Load() {
    OfxStatus s = CallAction(plugin_, nullptr, kOfxActionLoad, nullptr, nullptr);
    plugin_->loaded = Good(s);
    return s;
}

OfxStatus Plugin::Describe() {
    if (!plugin_->loaded) throw std::logic_error("ofxhost: Describe before a successful Load");
    HostState* host = plugin_->host;
    // The contexts were derived from the previous descriptor, so they are dropped with it and must
    // be described again.
    plugin_->contexts.clear();
    plugin_->descriptor = NewEffect(plugin_, EffectKind::Descriptor, "");
    EffectObj* e = plugin_->descriptor.get();
    // Set before the action, so that the plug-in can find its own files while it describes itself.
    e->props.Find(kOfxPluginPropFilePath)->strings = {plugin_->module->bundle};
    OfxStatus s = CallAction(plugin_, e, kOfxActionDescribe, nullptr, nullptr);
    if (s == kOfxStatReplyDefault)
        host->Note(kOfxActionDescribe, "effect descriptor", "", s, "the describe action must be trapped");
    if (s == kOfxStatOK) {
        std::lock_guard lock(e->props.mutex);
        // A missing property is noted as a fault but does not turn the plug-in's OK into a
        // failure.
        for (const char* name : {kOfxImageEffectPropSupportedContexts, kOfxImageEffectPropSupportedPixelDepths})
            if (e->props.Find(name)->strings.empty())
                host->Note(kOfxActionDescribe, "effect descriptor", name, kOfxStatFailed,
                           std::string(name) + " must be set in describe");
    }
    // Only a plain OK counts; after a default reply DescribeInContext still throws.
    plugin_->described = s == kOfxStatOK;
    return s;
}

PropertySet Plugin::Descriptor() const {
    if (!plugin_->descriptor) throw std::logic_error("ofxhost: the plug-in has not been described");
    return PropertySet(&plugin_->descriptor->props);
}

// Describes one context, starting from a copy of the general description. The result is kept only
// if the plug-in answers OK.
OfxStatus Plugin::DescribeInContext(const std::string& context) {
    if (!plugin_->described) throw std::logic_error("ofxhost: DescribeInContext before a successful Describe");
    HostState* host = plugin_->host;
    EffectObj* d = plugin_->descriptor.get();
    std::vector<std::string> hostContexts, pluginContexts;
    {
        // The lists are copied under separate short locks, so the two property locks are never
        // held together.
        std::lock_guard lock(host->hostProps.mutex);
        hostContexts = host->hostProps.Find(kOfxImageEffectPropSupportedContexts)->strings;
    }
    {
        std::lock_guard lock(d->props.mutex);
        pluginContexts = d->props.Find(kOfxImageEffectPropSupportedContexts)->strings;
    }
    // Both sides must support the context. Otherwise the plug-in is not called and no fault is
    // noted.
    if (!Contains(hostContexts, context) || !Contains(pluginContexts, context)) return kOfxStatErrUnsupported;
    auto e = NewEffect(plugin_, EffectKind::ContextDescriptor, context);
    {
        std::lock_guard lock(d->props.mutex);
        e->props.CopyValuesFrom(d->props);
    }
    // Parameters already defined on the general descriptor are carried into the context.
    for (const auto& p : d->params) e->params.push_back(CloneParam(*p, e.get(), false));
    Args in("describe in context in-arguments");
    in.set.String(kOfxImageEffectPropContext, 1, true, {context});
    // Removed before the action, so a failed repeat leaves no outdated description behind.
    plugin_->contexts.erase(context);
    OfxStatus s = CallAction(plugin_, e.get(), kOfxImageEffectActionDescribeInContext, &in.set, nullptr);
    if (s == kOfxStatReplyDefault)
        host->Note(kOfxImageEffectActionDescribeInContext, ObjectText(e.get()), "", s,
                   "the describe in context action must be trapped");
    if (s == kOfxStatOK) {
        CheckDescription(host, e.get());
        plugin_->contexts[context] = e;
    }
    return s;
}

// The Context points into the stored description without owning it, so it is good until that
// context is described again, Describe is repeated or the plug-in is unloaded.
Context Plugin::GetContext(const std::string& context) const {
    auto it = plugin_->contexts.find(context);
    if (it == plugin_->contexts.end())
        throw std::out_of_range("ofxhost: the " + context + " context was not described");
    return Context(it->second.get());
}

// Builds clips and parameters from the context's description, then sends the create action. The
// plug-in's set holds the owning reference and the returned Instance only a weak one.
std::unique_ptr<Instance> Plugin::CreateInstance(const std::string& context, OfxStatus* status) {
    auto it = plugin_->contexts.find(context);
    if (it == plugin_->contexts.end())
        throw std::out_of_range("ofxhost: the " + context + " context was not described");
    EffectObj* c = it->second.get();
    HostState* host = plugin_->host;
    auto e = NewEffect(plugin_, EffectKind::Instance, context);
    PropSet& props = e->props;
    props.Find(kOfxImageEffectPropContext)->strings = {context};
    // Links the instance to the general descriptor, not to the one of its context.
    props.Find(kOfxImageEffectPropPluginHandle)->pointers = {plugin_->descriptor->Handle()};
    {
        std::lock_guard lock(c->props.mutex);
        props.Find(kOfxImageEffectPropSupportsTiles)->ints = c->props.Find(kOfxImageEffectPropSupportsTiles)->ints;
        props.Find(kOfxPluginPropParamPageOrder)->strings = c->props.Find(kOfxPluginPropParamPageOrder)->strings;
    }
    std::vector<std::string> depths;
    {
        std::lock_guard lock(c->props.mutex);
        depths = c->props.Find(kOfxImageEffectPropSupportedPixelDepths)->strings;
    }
    for (const auto& cd : c->clips) {
        auto clip = std::make_unique<ClipObj>();
        clip->owner = e.get();
        clip->name = cd->name;
        clip->instance = true;
        clip->props.kind = "clip instance " + clip->name;
        {
            std::lock_guard lock(cd->props.mutex);
            BuildClipInstanceProps(clip->props, cd->props);
        }
        PropSet& cp = clip->props;
        const auto& comps = cp.Find(kOfxImageEffectPropSupportedComponents)->strings;
        // Until an image or format is set, the clip takes the first supported components, or RGBA
        // if none are named.
        const std::string comp = comps.empty() ? kOfxImageComponentRGBA : comps.front();
        // Depths come from the effect, not the clip: the first supported one, or float if the list
        // is empty.
        const std::string depth = depths.empty() ? kOfxBitDepthFloat : depths.front();
        for (const char* n : {kOfxImageEffectPropPixelDepth, kOfxImageClipPropUnmappedPixelDepth})
            cp.Find(n)->strings = {depth};
        for (const char* n : {kOfxImageEffectPropComponents, kOfxImageClipPropUnmappedComponents})
            cp.Find(n)->strings = {comp};
        // Mandatory clips start connected and optional ones disconnected, so a filter's source
        // answers as connected even before it has an image.
        cp.Find(kOfxImageClipPropConnected)->ints = {cp.Find(kOfxImageClipPropOptional)->ints.at(0) ? 0 : 1};
        // Registered before the create action, in which a plug-in may already ask for its clip
        // handles.
        host->Register(clip.get(), Kind::Clip);
        host->Register(&clip->props, Kind::PropSet);
        e->clips.push_back(std::move(clip));
    }
    for (const auto& p : c->params) e->params.push_back(CloneParam(*p, e.get(), true));
    OfxStatus s = CallAction(plugin_, e.get(), kOfxActionCreateInstance, nullptr, nullptr);
    // Filled in on failure too, where the returned pointer is null and the status is the only
    // explanation.
    if (status) *status = s;
    // The local reference is the last one, so the effect is freed and unregistered here, and no
    // destroy action is sent for it.
    if (!Good(s)) return nullptr;
    std::lock_guard lock(plugin_->mutex);
    plugin_->instances.insert(e);
    return std::unique_ptr<Instance>(new Instance(e));
}

// Resets the plug-in to its state before Load, whatever status the action returns.
OfxStatus Plugin::Unload() {
    {
        std::lock_guard lock(plugin_->mutex);
        // Checked before the action is sent, so a refused unload changes nothing.
        if (!plugin_->instances.empty()) throw std::logic_error("ofxhost: Unload while instances live");
    }
    OfxStatus s = CallAction(plugin_, nullptr, kOfxActionUnload, nullptr, nullptr);
    plugin_->loaded = false;
    plugin_->described = false;
    plugin_->contexts.clear();
    plugin_->descriptor.reset();
    return s;
}

// ---- Instance ----

Instance::Instance(std::weak_ptr<EffectObj> effect) : effect_(std::move(effect)) {}

// If the Host went first, it has already destroyed the effect and the weak reference has expired.
Instance::~Instance() {
    if (!effect_.expired()) Destroy();
}

EffectObj& Instance::Effect() const {
    auto e = effect_.lock();
    if (!e) throw std::logic_error("ofxhost: the instance's host is gone");
    return *e;  // the plug-in's set keeps it alive until Destroy
}

OfxImageEffectHandle Instance::Handle() const { return Effect().Handle(); }
std::string Instance::ContextName() const { return Effect().context; }
PropertySet Instance::Properties() const { return PropertySet(&Effect().props); }

Clip Instance::GetClip(const std::string& name) const {
    ClipObj* c = Effect().FindClip(name);
    if (!c) throw std::out_of_range("ofxhost: the instance has no clip " + name);
    return Clip(c);
}

Param Instance::GetParam(const std::string& name) const {
    ParamObj* p = Effect().FindParam(name);
    if (!p) throw std::out_of_range("ofxhost: the instance has no parameter " + name);
    return Param(p);
}

std::vector<std::string> Instance::ParamNames() const {
    std::vector<std::string> names;
    for (const auto& p : Effect().params) names.push_back(p->name);
    return names;
}

double Instance::Time() const {
    EffectObj& e = Effect();
    std::lock_guard lock(e.mutex);
    return e.time;
}

// Moves the instance to a new time and reports the change for each animated parameter.
OfxStatus Instance::ChangeTime(double time) {
    EffectObj& e = Effect();
    {
        std::lock_guard lock(e.mutex);
        // Stored before the changes are sent, so a plug-in asking for the time during them sees
        // the new one.
        e.time = time;
    }
    OfxStatus result = kOfxStatOK;
    for (const auto& p : e.params) {
        bool keyed;
        {
            std::lock_guard lock(p->mutex);
            keyed = !p->keys.empty();
        }
        // A parameter without keys keeps its value over time, so there is nothing to report.
        if (!keyed) continue;
        OfxStatus s = SendChange(&e, kOfxTypeParameter, p->name, kOfxChangeTime, time);
        // The first failure is kept, yet the remaining parameters are still told.
        if (Good(result) && !Good(s)) result = s;
    }
    return result;
}

// Acts like an edit in a user interface: a parameter with keys gets a key at the current time, one
// without keys a new constant value. The value is in place before the plug-in is told.
OfxStatus Instance::UserSetValue(const std::string& name, const std::vector<double>& value) {
    EffectObj& e = Effect();
    Param param = GetParam(name);
    const double now = Time();
    if (param.Keys().empty())
        param.SetValue(value);
    else
        param.SetKey(now, value);
    return SendChange(&e, kOfxTypeParameter, name, kOfxChangeUserEdited, now);
}

OfxStatus Instance::UserSetText(const std::string& name, const std::string& text) {
    GetParam(name).SetText(text);
    return SendChange(&Effect(), kOfxTypeParameter, name, kOfxChangeUserEdited, Time());
}

// A button has no value to store, so pressing it is nothing but the change message.
OfxStatus Instance::PressButton(const std::string& name) {
    if (GetParam(name).Type() != kOfxParamTypePushButton)
        throw std::invalid_argument("ofxhost: " + name + " is not a push button");
    return SendChange(&Effect(), kOfxTypeParameter, name, kOfxChangeUserEdited, Time());
}

OfxStatus Instance::SendChanged(const std::string& name, const std::string& reason, bool clip) {
    // The lookup is made only for its exception on an unknown name; the result is not used.
    if (clip)
        GetClip(name);
    else
        GetParam(name);
    return SendChange(&Effect(), clip ? kOfxTypeClip : kOfxTypeParameter, name, reason, Time());
}

RegionResult Instance::GetRegionOfDefinition(double time, OfxPointD scale) {
    EffectObj& e = Effect();
    Args in("region of definition in-arguments"), out("region of definition out-arguments");
    in.set.Double(kOfxPropTime, 1, true, {time});
    in.set.Double(kOfxImageEffectPropRenderScale, 2, true, {scale.x, scale.y});
    // The host's own answer is written to the out-arguments beforehand, so the plug-in can read it
    // and need only change what differs.
    const OfxRectD d = DefaultRod(&e);
    out.set.Double(kOfxImageEffectPropRegionOfDefinition, 4, false, {d.x1, d.y1, d.x2, d.y2});
    RegionResult r;
    r.status = CallAction(e.plugin, &e, kOfxImageEffectActionGetRegionOfDefinition, &in.set, &out.set, {}, scale);
    const auto& v = out.set.Find(kOfxImageEffectPropRegionOfDefinition)->doubles;
    // What the plug-in wrote counts only with a plain OK; after a default reply or a failure the
    // host's region is used.
    r.rect = r.status == kOfxStatOK ? OfxRectD{v[0], v[1], v[2], v[3]} : d;
    return r;
}

RoiResult Instance::GetRegionsOfInterest(double time, const OfxRectD& roi, OfxPointD scale) {
    EffectObj& e = Effect();
    Args in("regions of interest in-arguments"), out("regions of interest out-arguments");
    in.set.Double(kOfxPropTime, 1, true, {time});
    in.set.Double(kOfxImageEffectPropRenderScale, 2, true, {scale.x, scale.y});
    in.set.Double(kOfxImageEffectPropRegionOfInterest, 4, true, {roi.x1, roi.y1, roi.x2, roi.y2});
    std::vector<std::string> inputs;
    for (const auto& c : e.clips)
        if (c->name != kOfxImageEffectOutputClipName) inputs.push_back(c->name);
    // Each input has its own property, named by the prefix and the clip's name, and starts with
    // the region asked of the output.
    for (const std::string& n : inputs)
        out.set.Double(kOfxImageClipPropRoI_ + n, 4, false, {roi.x1, roi.y1, roi.x2, roi.y2});
    RoiResult r;
    r.status = CallAction(e.plugin, &e, kOfxImageEffectActionGetRegionsOfInterest, &in.set, &out.set, {}, scale);
    for (const std::string& n : inputs) {
        const auto& v = out.set.Find(kOfxImageClipPropRoI_ + n)->doubles;
        // As with the region of definition, anything but OK makes each input fall back to the
        // requested region.
        r.regions.emplace_back(n, r.status == kOfxStatOK ? OfxRectD{v[0], v[1], v[2], v[3]} : roi);
    }
    return r;
}

namespace {
// Default render window: the bounds of the image on the output clip, or an empty window if there
// is none.
OfxRectI OutputBounds(EffectObj& e) {
    ClipObj* out = e.FindClip(kOfxImageEffectOutputClipName);
    if (!out) return {0, 0, 0, 0};
    std::lock_guard lock(out->mutex);
    return out->image ? out->image->Bounds() : OfxRectI{0, 0, 0, 0};
}
}  // namespace

IdentityResult Instance::IsIdentity(const RenderArgs& args) {
    EffectObj& e = Effect();
    const OfxRectI w = args.window.value_or(OutputBounds(e));
    Args in("is identity in-arguments"), out("is identity out-arguments");
    in.set.Double(kOfxPropTime, 1, true, {args.time});
    in.set.String(kOfxImageEffectPropFieldToRender, 1, true, {args.field});
    in.set.Int(kOfxImageEffectPropRenderWindow, 4, true, {w.x1, w.y1, w.x2, w.y2});
    in.set.Double(kOfxImageEffectPropRenderScale, 2, true, {args.scale.x, args.scale.y});
    out.set.String(kOfxPropName, 1, false, {""});
    // Presets the requested time, so a plug-in that names only a clip means that clip at the same
    // time.
    out.set.Double(kOfxPropTime, 1, false, {args.time});
    IdentityResult r;
    r.status = CallAction(e.plugin, &e, kOfxImageEffectActionIsIdentity, &in.set, &out.set, {}, args.scale);
    // Read whatever the status, so clip and time mean something only when the status is OK.
    r.clip = out.set.Find(kOfxPropName)->strings.at(0);
    r.time = out.set.Find(kOfxPropTime)->doubles.at(0);
    if (r.status == kOfxStatOK) {
        ClipObj* c = e.FindClip(r.clip);
        // The output cannot stand in for itself, so naming it is as much a fault as naming an
        // unknown clip.
        if (!c || r.clip == kOfxImageEffectOutputClipName)
            e.host->Note(kOfxImageEffectActionIsIdentity, "effect instance", r.clip, kOfxStatFailed,
                         "the identity answer names \"" + r.clip + "\", which is not an input clip");
    }
    return r;
}

// Sends one render, wrapped in begin and end sequence actions if asked, on this thread or on a
// pool thread.
OfxStatus Instance::Render(const RenderArgs& args) {
    EffectObj& e = Effect();
    RenderArgs a = args;
    // Resolved before the call is logged, so RenderCalls shows the window that was really used.
    if (!a.window) a.window = OutputBounds(e);
    {
        std::lock_guard lock(e.mutex);
        e.renders.push_back(a);
    }
    const OfxRectI w = *a.window;
    OfxStatus result = kOfxStatOK;
    auto body = [&] {
        auto sequenceArgs = [&](Args& s) {
            // The sequence is a single frame: rendering time 12 gives the range 12 to 12.
            s.set.Double(kOfxImageEffectPropFrameRange, 2, true, {a.time, a.time});
            s.set.Double(kOfxImageEffectPropFrameStep, 1, true, {1.0});
            s.set.Bool(kOfxPropIsInteractive, true, 0);
            s.set.Double(kOfxImageEffectPropRenderScale, 2, true, {a.scale.x, a.scale.y});
            s.set.Bool(kOfxImageEffectPropSequentialRenderStatus, true, a.sequentialStatus ? 1 : 0);
            s.set.Bool(kOfxImageEffectPropInteractiveRenderStatus, true, a.interactiveStatus ? 1 : 0);
        };
        if (a.sequence) {
            Args begin("begin sequence render in-arguments");
            sequenceArgs(begin);
            OfxStatus s =
                CallAction(e.plugin, &e, kOfxImageEffectActionBeginSequenceRender, &begin.set, nullptr, {}, a.scale);
            // A sequence that did not begin is neither rendered nor ended, and begin's status
            // becomes the result.
            if (!Good(s)) {
                result = s;
                return;
            }
        }
        {
            // The block ends the life of the render arguments before the end action is sent, so
            // their handle is already invalid by then.
            Args in("render in-arguments");
            in.set.Double(kOfxPropTime, 1, true, {a.time});
            in.set.String(kOfxImageEffectPropFieldToRender, 1, true, {a.field});
            in.set.Int(kOfxImageEffectPropRenderWindow, 4, true, {w.x1, w.y1, w.x2, w.y2});
            in.set.Double(kOfxImageEffectPropRenderScale, 2, true, {a.scale.x, a.scale.y});
            in.set.Bool(kOfxImageEffectPropSequentialRenderStatus, true, a.sequentialStatus ? 1 : 0);
            in.set.Bool(kOfxImageEffectPropInteractiveRenderStatus, true, a.interactiveStatus ? 1 : 0);
            // Present only if the caller chose a value, so a plug-in can also be tried without the
            // property.
            if (a.draft) in.set.Bool(kOfxImageEffectPropRenderQualityDraft, true, *a.draft ? 1 : 0);
            result = CallAction(e.plugin, &e, kOfxImageEffectActionRender, &in.set, nullptr, {}, a.scale);
            if (result == kOfxStatReplyDefault)
                e.host->Note(kOfxImageEffectActionRender, "effect instance", "", result,
                             "the render action must be trapped");
        }
        // Sent even if the render failed, to close the sequence; its status is dropped and the
        // render's is returned.
        if (a.sequence) {
            Args end("end sequence render in-arguments");
            sequenceArgs(end);
            CallAction(e.plugin, &e, kOfxImageEffectActionEndSequenceRender, &end.set, nullptr, {}, a.scale);
        }
    };
    if (a.onSpawnedThread)
        RunOnPool(e.host, body);
    else
        body();
    return result;
}

// Sends an arbitrary action without arguments, for instance one that has no method of its own
// here.
OfxStatus Instance::SendAction(const char* action) {
    EffectObj& e = Effect();
    return CallAction(e.plugin, &e, action, nullptr, nullptr);
}

OfxStatus Instance::Destroy() {
    // This reference keeps the effect alive to the end of the function, past its removal from the
    // plug-in's set.
    auto e = effect_.lock();
    if (!e) return kOfxStatOK;
    {
        std::lock_guard lock(e->mutex);
        // Makes a second call harmless, such as the one from the destructor after an explicit
        // Destroy.
        if (e->destroyed) return kOfxStatOK;
    }
    OfxStatus s = CallAction(e->plugin, e.get(), kOfxActionDestroyInstance, nullptr, nullptr);
    {
        std::lock_guard lock(e->mutex);
        // Marked only after the action, which still needs a live instance. Changes queued
        // meanwhile are dropped, and CallAction does not deliver them for a destroy.
        e->destroyed = true;
        e->pending.clear();
    }
    std::lock_guard lock(e->plugin->mutex);
    // Gives up the owning reference; the effect is freed when the last local one goes, and the
    // handles are unregistered with it.
    e->plugin->instances.erase(e);
    return s;
}

std::vector<EditBlock> Instance::EditBlocks() const {
    EffectObj& e = Effect();
    std::lock_guard lock(e.mutex);
    return e.blocks;
}

int Instance::OpenEditBlocks() const {
    EffectObj& e = Effect();
    std::lock_guard lock(e.mutex);
    return int(e.openBlocks.size());
}

std::vector<ChangeEvent> Instance::ChangeEvents() const {
    EffectObj& e = Effect();
    std::lock_guard lock(e.mutex);
    return e.changes;
}

std::vector<RenderArgs> Instance::RenderCalls() const {
    EffectObj& e = Effect();
    std::lock_guard lock(e.mutex);
    return e.renders;
}

// ---- Clip ----

OfxImageClipHandle Clip::Handle() const { return clip_->Handle(); }
std::string Clip::Name() const { return clip_->name; }
PropertySet Clip::Properties() const { return PropertySet(&clip_->props); }

// Gives the clip an image and makes its properties agree with it.
void Clip::SetImage(std::shared_ptr<Image> image) const {
    std::lock_guard lock(clip_->mutex);
    clip_->image = image;
    // Taking the image away leaves the properties as they were, including connected, so fetching
    // then fails for want of an image.
    if (!image) return;
    // The order is clip lock first, then property lock, as in ClipObj::Rod; reversing it in one
    // place could deadlock.
    std::lock_guard plock(clip_->props.mutex);
    PropSet& s = clip_->props;
    s.Find(kOfxImageClipPropConnected)->ints = {1};
    for (const char* n : {kOfxImageEffectPropPixelDepth, kOfxImageClipPropUnmappedPixelDepth})
        s.Find(n)->strings = {image->Depth()};
    for (const char* n : {kOfxImageEffectPropComponents, kOfxImageClipPropUnmappedComponents})
        s.Find(n)->strings = {image->Components()};
    s.Find(kOfxImageEffectPropPreMultiplication)->strings = {image->premultiplication};
}

std::shared_ptr<Image> Clip::GetImage() const {
    std::lock_guard lock(clip_->mutex);
    return clip_->image;
}

// Changes the property alone. The image stays, so reconnecting makes it available again.
void Clip::SetConnected(bool connected) const {
    std::lock_guard lock(clip_->props.mutex);
    clip_->props.Find(kOfxImageClipPropConnected)->ints = {connected ? 1 : 0};
}

void Clip::SetFormat(const std::string& depth, const std::string& components) const {
    std::lock_guard lock(clip_->props.mutex);
    PropSet& s = clip_->props;
    for (const char* n : {kOfxImageEffectPropPixelDepth, kOfxImageClipPropUnmappedPixelDepth})
        s.Find(n)->strings = {depth};
    for (const char* n : {kOfxImageEffectPropComponents, kOfxImageClipPropUnmappedComponents})
        s.Find(n)->strings = {components};
}

// ClipObj::Rod multiplies the image's columns by this value, so it also changes a region derived
// from an image.
void Clip::SetPixelAspectRatio(double par) const {
    std::lock_guard lock(clip_->props.mutex);
    clip_->props.Find(kOfxImagePropPixelAspectRatio)->doubles = {par};
}

// From here on Rod returns this rectangle, whatever image or project extent there is.
void Clip::SetRegionOfDefinition(const OfxRectD& rod) const {
    std::lock_guard lock(clip_->mutex);
    clip_->rod = rod;
    clip_->rodSet = true;
}

OfxRectD Clip::RegionOfDefinition() const {
    std::lock_guard lock(clip_->mutex);
    return clip_->Rod();
}

// The times of permitted fetches in call order, including those that found no image. Refused calls
// are not among them.
std::vector<double> Clip::ImageRequests() const {
    std::lock_guard lock(clip_->mutex);
    return clip_->requests;
}

// ---- Module ----

std::string Module::BinaryPath() const { return module_->binary; }
std::string Module::BundlePath() const { return module_->bundle; }
int Module::PluginCount() const { return int(module_->plugins.size()); }

// Counts the plug-ins OpenModule accepted, which may be fewer than the binary offers.
Plugin Module::GetPlugin(int index) const {
    if (index < 0 || index >= PluginCount()) throw std::out_of_range("ofxhost: no plug-in " + std::to_string(index));
    return Plugin(module_->plugins[size_t(index)].get());
}

// No match gives an empty Plugin instead of an exception, so the caller has to check for it.
Plugin Module::FindPlugin(const std::string& identifier) const {
    for (const auto& p : module_->plugins)
        if (p->raw->pluginIdentifier && identifier == p->raw->pluginIdentifier) return Plugin(p.get());
    return Plugin();
}

// ---- Host ----

Host::Host(HostOptions options) : state_(std::make_unique<HostState>()) {
    // Checked before anything is built, so a failed second Host leaves the first one untouched.
    if (gHost) throw std::logic_error("ofxhost: only one Host may exist at a time");
    HostState& s = *state_;
    s.options = options;
    // A count of 0 stands for the number of processors available to the process.
    s.cpus = options.cpus ? options.cpus : MachineCpus();
    s.refuseThreads = options.refuseMultiThread;
    s.abortAfter = options.abortAfterPolls;
    s.questionReply = options.questionReply;
    s.progressVersion = options.progressVersion;
    s.cancelProgressAfter = options.cancelProgressAfter;
    s.keyframes = options.keyframes;
    s.pool = std::make_unique<ThreadPool>(s.cpus, s.options.poolSpins);
    BuildHostProps(s.hostProps);
    s.Register(&s.hostProps, Kind::PropSet);
    // FetchSuiteC compares against this same handle to see whether a plug-in passed the right one.
    s.raw.host = s.hostProps.Handle();
    s.raw.fetchSuite = FetchSuiteC;
    // Set last, so the callbacks find either no host or a complete one.
    gHost = &s;
}

// Takes everything down in dependency order: instances, plug-ins, libraries, pool, leftovers, and
// last the global pointer, which the actions sent here still need.
Host::~Host() {
    HostState& s = *state_;
    for (auto& m : s.modules) {
        for (auto& p : m->plugins) {
            std::set<std::shared_ptr<EffectObj>> live;
            {
                std::lock_guard lock(p->mutex);
                // A copy is walked because Destroy erases from the original set. It also keeps
                // each effect alive, so the temporary Instance calls Destroy a second time on its
                // way out, which returns at once.
                live = p->instances;
            }
            for (const auto& e : live) Instance(e).Destroy();
            // Comes after the instances, since Unload throws while any are left.
            if (p->loaded) Plugin(p.get()).Unload();
            p->contexts.clear();
            p->descriptor.reset();
        }
    }
    // A separate loop, so no library is closed before the plug-ins of all modules are unloaded.
    // The raw plug-in structs come from these libraries, hence the clear ahead of dlclose.
    for (auto& m : s.modules) {
        m->plugins.clear();
        if (m->library) dlclose(m->library);
    }
    s.modules.clear();
    s.pool.reset();
    // What the plug-ins left behind is the host's to free.
    for (auto& [p, n] : s.memory) std::free(p);
    // Mutexes and image memory have no owner but the registry; the other kinds belong to objects
    // that are freed elsewhere.
    for (auto& [object, kind] : s.registry) {
        if (kind == Kind::Mutex) delete static_cast<HostMutex*>(const_cast<void*>(object));
        if (kind == Kind::ImageMemory) delete static_cast<ImageMemory*>(const_cast<void*>(object));
    }
    gHost = nullptr;
}

// Accepts either a bundle folder or the binary itself and works out the other path from it. The
// module is kept by the host until the Host is destroyed.
Module Host::OpenModule(const std::string& path) {
    namespace fs = std::filesystem;
    HostState& s = *state_;
    auto m = std::make_unique<ModuleObj>();
    m->host = &s;
    fs::path p(path);
    const std::string suffix = ".ofx.bundle";
    std::string fileName = p.filename().string();
    // A path that ends in a slash has an empty last part, so for /plugins/Blur.ofx.bundle/ the
    // name is taken from the parent path.
    if (fileName.empty()) fileName = p.parent_path().filename().string();
    if (fs::is_directory(p) && fileName.size() > suffix.size() &&
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // Blur.ofx.bundle gives the base Blur, and so the binary Contents/Linux-x86-64/Blur.ofx
        // inside the bundle.
        const std::string base = fileName.substr(0, fileName.size() - suffix.size());
        m->bundle = p.string();
        m->binary = (p / "Contents" / "Linux-x86-64" / (base + ".ofx")).string();
    } else {
        m->binary = p.string();
        // Climbs from the binary over the architecture and Contents folders. Only if all names fit
        // is the third folder taken as the bundle; otherwise the binary's own folder stands in.
        fs::path arch = p.parent_path(), contents = arch.parent_path(), bundle = contents.parent_path();
        const std::string b = bundle.filename().string();
        if (arch.filename() == "Linux-x86-64" && contents.filename() == "Contents" && b.size() > suffix.size() &&
            b.compare(b.size() - suffix.size(), suffix.size(), suffix) == 0)
            m->bundle = bundle.string();
        else
            m->bundle = arch.string();
    }
    // Clears an older error, so the text read after a failure belongs to this dlopen.
    dlerror();
    // Resolving symbols now makes a missing one fail here and not in the middle of an action;
    // local scope keeps the plug-ins' symbols apart from each other.
    m->library = dlopen(m->binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->library) {
        const char* err = dlerror();
        throw std::runtime_error("ofxhost: cannot load " + m->binary + ": " + (err ? err : "unknown error"));
    }
    using CountFn = int();
    using GetFn = OfxPlugin*(int);
    using SetHostFn = OfxStatus(const OfxHost*);
    auto* count = reinterpret_cast<CountFn*>(dlsym(m->library, "OfxGetNumberOfPlugins"));
    auto* get = reinterpret_cast<GetFn*>(dlsym(m->library, "OfxGetPlugin"));
    auto* setHost = reinterpret_cast<SetHostFn*>(dlsym(m->library, "OfxSetHost"));
    if (!count || !get) {
        dlclose(m->library);
        throw std::runtime_error("ofxhost: " + m->binary + " does not export OfxGetNumberOfPlugins and OfxGetPlugin");
    }
    bool skip = false;
    // This export is optional, and only kOfxStatFailed means that the binary declines this host.
    // The module is then still opened, with no plug-ins.
    if (setHost) skip = setHost(&s.raw) == kOfxStatFailed;
    const int n = skip ? 0 : count();
    for (int i = 0; i < n; ++i) {
        OfxPlugin* raw = get(i);
        if (!raw) {
            s.Note("OfxGetPlugin", "plug-in", std::to_string(i), kOfxStatFailed, "OfxGetPlugin returned NULL");
            continue;
        }
        // Plug-ins for another API or version are passed over without a fault, so if the binary's
        // first one is skipped, its second becomes index 0 in the module.
        if (!raw->pluginApi || std::string_view(raw->pluginApi) != kOfxImageEffectPluginApi ||
            raw->apiVersion != kOfxImageEffectPluginApiVersion || !raw->mainEntry)
            continue;
        auto plugin = std::make_unique<PluginObj>();
        plugin->host = &s;
        plugin->module = m.get();
        plugin->raw = raw;
        if (raw->setHost) {
            // Set only around this call, since fetching suites is allowed from the load action on.
            tInSetHost = true;
            raw->setHost(&s.raw);
            tInSetHost = false;
        }
        m->plugins.push_back(std::move(plugin));
    }
    s.modules.push_back(std::move(m));
    return Module(s.modules.back().get());
}

// Shortcut that opens, loads and describes. Load may give a default reply, but describe must
// answer OK, as later steps depend on it.
Plugin Host::LoadPlugin(const std::string& path, int index) {
    Module m = OpenModule(path);
    Plugin p = m.GetPlugin(index);
    OfxStatus s = p.Load();
    if (!Good(s)) throw std::runtime_error("ofxhost: the load action answered " + std::to_string(s));
    s = p.Describe();
    if (s != kOfxStatOK) throw std::runtime_error("ofxhost: the describe action answered " + std::to_string(s));
    return p;
}

OfxHost* Host::RawHost() { return &state_->raw; }
PropertySet Host::Properties() const { return PropertySet(&state_->hostProps); }
const void* Host::FetchSuite(const char* name, int version) { return FetchSuiteC(state_->raw.host, name, version); }

// The exclusive lock waits for renders started through RunOnPool, so the old pool is not destroyed
// under them.
void Host::SetCpuCount(unsigned cpus) {
    HostState& s = *state_;
    std::unique_lock lock(s.poolMutex);
    s.cpus = cpus ? cpus : MachineCpus();
    s.pool = std::make_unique<ThreadPool>(s.cpus, s.options.poolSpins);
}

void Host::SetPoolSpins(bool spins) {
    HostState& s = *state_;
    std::unique_lock lock(s.poolMutex);
    // Remembered in the options, so a later SetCpuCount builds its pool with the same choice.
    s.options.poolSpins = spins;
    s.pool = std::make_unique<ThreadPool>(s.cpus, spins);
}

void Host::SetRefuseMultiThread(bool refuse) { state_->refuseThreads = refuse; }

void Host::SetAbortAfterPolls(long polls) {
    state_->abortAfter = polls;
    // Restarting the count makes the limit apply from now on: after a call with 2, two more polls
    // pass and the third aborts.
    state_->abortPolls = 0;
}

long Host::AbortPolls() const { return state_->abortPolls; }
void Host::SetQuestionReply(OfxStatus reply) { state_->questionReply = reply; }
void Host::SetProgressVersion(int version) { state_->progressVersion = version; }
void Host::SetCancelProgressAfter(long updates) {
    state_->cancelProgressAfter = updates;
    // The updates so far are forgotten, so the new limit counts from this call.
    state_->progressUpdates = 0;
}
void Host::SetKeyframes(bool keyframes) { state_->keyframes = keyframes; }

// Returns a copy made under the lock, so the caller can read it while the plug-in's threads add
// further faults.
std::vector<Fault> Host::Faults() const {
    std::lock_guard lock(state_->recordMutex);
    return state_->faults;
}

void Host::ClearFaults() {
    std::lock_guard lock(state_->recordMutex);
    state_->faults.clear();
}

std::vector<Message> Host::Messages() const {
    std::lock_guard lock(state_->recordMutex);
    return state_->messages;
}

void Host::ClearMessages() {
    std::lock_guard lock(state_->recordMutex);
    state_->messages.clear();
}

std::vector<ProgressCall> Host::ProgressCalls() const {
    std::lock_guard lock(state_->recordMutex);
    return state_->progressCalls;
}

void Host::ClearProgressCalls() {
    std::lock_guard lock(state_->recordMutex);
    state_->progressCalls.clear();
}

std::vector<MultiThreadCall> Host::MultiThreadCalls() const {
    std::lock_guard lock(state_->recordMutex);
    return state_->threadCalls;
}

void Host::ClearMultiThreadCalls() {
    std::lock_guard lock(state_->recordMutex);
    state_->threadCalls.clear();
}

}  // namespace ofxhost
