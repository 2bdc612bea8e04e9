/*
 * Translates between the host's strings and the enumerations, wraps property calls so that a
 * refused one throws, and holds the suite pointers in process-wide atomics. setHost must come
 * first, then fetchSuites; until both have run, the accessors for the property, parameter and
 * image effect suites throw Exception::Suite. The other suites are optional and come back as
 * pointers that may be null, so their callers must test them. A PropertySet method looks up the
 * property suite on each call, passes its handle on, and hands the returned status to checkProp.
 */
#include "openfx/support/ofxsCore.h"

#include <atomic>
#include <iterator>

#include "openfx/support/ofxsSuites.h"

namespace OFX {

namespace {

// Holds the enumerator as an int so that one pair of lookup templates serves the three
// enumerations.
struct Word {
    const char* text;
    int value;
};

// None has no row here, so contextString reaches its fallback for it. A new enumerator needs a
// row, or it is translated as if unknown.
constexpr Word kContexts[] = {
    {kOfxImageEffectContextGenerator, int(ContextEnum::Generator)},
    {kOfxImageEffectContextFilter, int(ContextEnum::Filter)},
    {kOfxImageEffectContextTransition, int(ContextEnum::Transition)},
    {kOfxImageEffectContextPaint, int(ContextEnum::Paint)},
    {kOfxImageEffectContextGeneral, int(ContextEnum::General)},
    {kOfxImageEffectContextRetimer, int(ContextEnum::Retimer)},
};
constexpr Word kDepths[] = {
    {kOfxBitDepthByte, int(BitDepthEnum::UByte)},
    {kOfxBitDepthShort, int(BitDepthEnum::UShort)},
    {kOfxBitDepthHalf, int(BitDepthEnum::Half)},
    {kOfxBitDepthFloat, int(BitDepthEnum::Float)},
};
constexpr Word kComponents[] = {
    {kOfxImageComponentRGBA, int(PixelComponentEnum::RGBA)},
    {kOfxImageComponentRGB, int(PixelComponentEnum::RGB)},
    {kOfxImageComponentAlpha, int(PixelComponentEnum::Alpha)},
};

// Searches in table order and returns the first match; the text is a literal, so the pointer stays
// valid for the whole run.
template <size_t N>
const char* textOf(const Word (&words)[N], int value, const char* fallback) {
    for (const Word& w : words)
        if (w.value == value) return w.text;
    return fallback;
}

// Compares contents, not addresses, because the host's string is a different object from the
// literal in the table.
template <size_t N>
int valueOf(const Word (&words)[N], std::string_view text, int fallback) {
    for (const Word& w : words)
        if (text == w.text) return w.value;
    return fallback;
}

}  // namespace

const char* contextString(ContextEnum context) { return textOf(kContexts, int(context), ""); }

ContextEnum contextFromString(std::string_view text) {
    // An empty text matches no row and ends in the same fallback as an unknown word.
    return ContextEnum(valueOf(kContexts, text, int(ContextEnum::None)));
}

const char* bitDepthString(BitDepthEnum depth) { return textOf(kDepths, int(depth), kOfxBitDepthNone); }

BitDepthEnum bitDepthFromString(std::string_view text) {
    // None is settled before the lookup because the table has no row for it and the fallback would
    // turn it into Other.
    if (text.empty() || text == kOfxBitDepthNone) return BitDepthEnum::None;
    return BitDepthEnum(valueOf(kDepths, text, int(BitDepthEnum::Other)));
}

const char* componentString(PixelComponentEnum components) {
    return textOf(kComponents, int(components), kOfxImageComponentNone);
}

PixelComponentEnum componentFromString(std::string_view text) {
    if (text.empty() || text == kOfxImageComponentNone) return PixelComponentEnum::None;
    return PixelComponentEnum(valueOf(kComponents, text, int(PixelComponentEnum::Other)));
}

int componentCount(PixelComponentEnum components) {
    switch (components) {
    case PixelComponentEnum::RGBA: return 4;
    case PixelComponentEnum::RGB: return 3;
    case PixelComponentEnum::Alpha: return 1;
    // Zero marks a layout without a known size; Image::getPixelAddress relies on it to refuse an
    // address.
    default: return 0;
    }
}

int bytesPerComponent(BitDepthEnum depth) {
    switch (depth) {
    case BitDepthEnum::UByte: return 1;
    case BitDepthEnum::UShort:
    case BitDepthEnum::Half: return 2;
    case BitDepthEnum::Float: return 4;
    default: return 0;
    }
}

const char* messageTypeString(MessageTypeEnum type) {
    switch (type) {
    case MessageTypeEnum::Fatal: return kOfxMessageFatal;
    case MessageTypeEnum::Error: return kOfxMessageError;
    case MessageTypeEnum::Warning: return kOfxMessageWarning;
    case MessageTypeEnum::Log: return kOfxMessageLog;
    case MessageTypeEnum::Question: return kOfxMessageQuestion;
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    // Without a default label the compiler can warn when an enumerator is added but not handled.
    case MessageTypeEnum::Message: break;
    }
    return kOfxMessageMessage;
}

const char* stringTypeString(StringTypeEnum type) {
    switch (type) {
    case StringTypeEnum::MultiLine: return kOfxParamStringIsMultiLine;
    case StringTypeEnum::FilePath: return kOfxParamStringIsFilePath;
    case StringTypeEnum::DirectoryPath: return kOfxParamStringIsDirectoryPath;
    case StringTypeEnum::Label: return kOfxParamStringIsLabel;
    case StringTypeEnum::RichTextFormat: return kOfxParamStringIsRichTextFormat;
    case StringTypeEnum::SingleLine: break;
    }
    return kOfxParamStringIsSingleLine;
}

std::string statusName(OfxStatus status) {
    // A name's position is its status code, so the order must not change: status 3 gives
    // "kOfxStatErrUnknown".
    static const char* const kNames[] = {
        "kOfxStatOK",
        "kOfxStatFailed",
        "kOfxStatErrFatal",
        "kOfxStatErrUnknown",
        "kOfxStatErrMissingHostFeature",
        "kOfxStatErrUnsupported",
        "kOfxStatErrExists",
        "kOfxStatErrFormat",
        "kOfxStatErrMemory",
        "kOfxStatErrBadHandle",
        "kOfxStatErrBadIndex",
        "kOfxStatErrValue",
        "kOfxStatReplyYes",
        "kOfxStatReplyNo",
        "kOfxStatReplyDefault",
        "kOfxStatUnlicensed",
    };
    // The lower bound matters because OfxStatus can be negative, and a negative index would read
    // before the table.
    if (status >= 0 && status < int(std::size(kNames))) return kNames[status];
    if (status == kOfxStatErrImageFormat) return "kOfxStatErrImageFormat";
    return "status " + std::to_string(status);
}

// Builds a text such as "propGetInt 'Width': kOfxStatErrBadIndex" and keeps status and name apart,
// so a handler need not parse it.
Exception::Property::Property(OfxStatus status, const std::string& call, const std::string& name)
    : std::runtime_error(call + " '" + name + "': " + statusName(status)), status_(status), name_(name) {}

// --- PropertySet ---

namespace {

// Constructing a std::string from a null pointer is undefined, so a null name is reported as an
// empty one.
void checkProp(OfxStatus status, const char* call, const char* name) {
    if (status != kOfxStatOK) throw Exception::Property(status, call, name ? name : "");
}

}  // namespace

// The wrappers take the value before the index so that the index can default to 0; the suite
// expects the index first. For setInt both are int, so a swap would compile.
void PropertySet::setString(const char* name, const std::string& value, int index) const {
    checkProp(detail::propertySuite().propSetString(handle_, name, index, value.c_str()), "propSetString", name);
}

void PropertySet::setInt(const char* name, int value, int index) const {
    checkProp(detail::propertySuite().propSetInt(handle_, name, index, value), "propSetInt", name);
}

void PropertySet::setDouble(const char* name, double value, int index) const {
    checkProp(detail::propertySuite().propSetDouble(handle_, name, index, value), "propSetDouble", name);
}

void PropertySet::setPointer(const char* name, void* value, int index) const {
    checkProp(detail::propertySuite().propSetPointer(handle_, name, index, value), "propSetPointer", name);
}

void PropertySet::setInts(const char* name, std::span<const int> values) const {
    // An empty span sends a count of 0, and its data pointer may then be null.
    checkProp(detail::propertySuite().propSetIntN(handle_, name, int(values.size()), values.data()), "propSetIntN",
              name);
}

void PropertySet::setDoubles(const char* name, std::span<const double> values) const {
    checkProp(detail::propertySuite().propSetDoubleN(handle_, name, int(values.size()), values.data()),
              "propSetDoubleN", name);
}

void PropertySet::appendString(const char* name, const std::string& value) const {
    // The dimension equals the next free index: with two values at 0 and 1, the new one goes to 2.
    // If the dimension cannot be read, the exception leaves before anything is set. The two host
    // calls are separate, so concurrent appends to one property could pick the same index.
    setString(name, value, getDimension(name));
}

std::string PropertySet::getString(const char* name, int index) const {
    char* value = nullptr;
    checkProp(detail::propertySuite().propGetString(handle_, name, index, &value), "propGetString", name);
    // A host may report success and still leave the pointer null; that reads as an empty string.
    return value ? std::string(value) : std::string();
}

int PropertySet::getInt(const char* name, int index) const {
    int value = 0;
    checkProp(detail::propertySuite().propGetInt(handle_, name, index, &value), "propGetInt", name);
    return value;
}

double PropertySet::getDouble(const char* name, int index) const {
    double value = 0;
    checkProp(detail::propertySuite().propGetDouble(handle_, name, index, &value), "propGetDouble", name);
    return value;
}

void* PropertySet::getPointer(const char* name, int index) const {
    void* value = nullptr;
    checkProp(detail::propertySuite().propGetPointer(handle_, name, index, &value), "propGetPointer", name);
    return value;
}

std::vector<int> PropertySet::getInts(const char* name, int count) const {
    // A negative count is treated as 0. Converted to size_t directly, -1 would become a huge size
    // and the allocation would throw. The host is then told the clamped size, so it is not asked
    // for more values than the buffer holds.
    std::vector<int> values(size_t(count > 0 ? count : 0));
    checkProp(detail::propertySuite().propGetIntN(handle_, name, int(values.size()), values.data()), "propGetIntN",
              name);
    return values;
}

std::vector<double> PropertySet::getDoubles(const char* name, int count) const {
    std::vector<double> values(size_t(count > 0 ? count : 0));
    checkProp(detail::propertySuite().propGetDoubleN(handle_, name, int(values.size()), values.data()),
              "propGetDoubleN", name);
    return values;
}

int PropertySet::getDimension(const char* name) const {
    int count = 0;
    checkProp(detail::propertySuite().propGetDimension(handle_, name, &count), "propGetDimension", name);
    return count;
}

// --- statics ---

namespace detail {

namespace {

// Written by setHost and the load action, read by every thread afterwards.
std::atomic<OfxHost*> gHost{nullptr};
// A null pointer here means not fetched yet or not offered by the host. The release stores pair
// with the acquire loads below, so a thread that sees a pointer also sees what was written before
// it was stored.
std::atomic<const OfxPropertySuiteV1*> gProperty{nullptr};
std::atomic<const OfxParameterSuiteV1*> gParameter{nullptr};
std::atomic<const OfxImageEffectSuiteV1*> gImageEffect{nullptr};
std::atomic<const OfxMultiThreadSuiteV1*> gMultiThread{nullptr};
std::atomic<const OfxMessageSuiteV1*> gMessage{nullptr};
std::atomic<const OfxMemorySuiteV1*> gMemory{nullptr};
std::atomic<const OfxProgressSuiteV2*> gProgressV2{nullptr};
std::atomic<const OfxProgressSuiteV1*> gProgressV1{nullptr};

// Turns a null suite into an exception, which lets callers use the reference without a test.
template <class T>
const T& required(const std::atomic<const T*>& suite, const char* name) {
    const T* s = suite.load(std::memory_order_acquire);
    if (!s)
        throw Exception::Suite(kOfxStatErrMissingHostFeature, std::string("the host's ") + name + " is not fetched");
    return *s;
}

}  // namespace

void setHost(OfxHost* host) { gHost.store(host, std::memory_order_release); }

OfxHost* host() { return gHost.load(std::memory_order_acquire); }

// Asks for the suites by name and version and can be run again, which overwrites the earlier
// pointers. The three required ones are checked last, so when one is missing the suites that were
// found are already stored and remain usable after the throw.
void fetchSuites() {
    OfxHost* h = host();
    if (!h || !h->fetchSuite) throw Exception::Suite(kOfxStatErrMissingHostFeature, "no host record was set");
    auto fetch = [h](const char* name, int version) { return h->fetchSuite(h->host, name, version); };
    auto* property = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite, 1));
    auto* parameter = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite, 1));
    auto* imageEffect = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite, 1));
    gMultiThread.store(static_cast<const OfxMultiThreadSuiteV1*>(fetch(kOfxMultiThreadSuite, 1)),
                       std::memory_order_release);
    gMessage.store(static_cast<const OfxMessageSuiteV1*>(fetch(kOfxMessageSuite, 1)), std::memory_order_release);
    gMemory.store(static_cast<const OfxMemorySuiteV1*>(fetch(kOfxMemorySuite, 1)), std::memory_order_release);
    auto* progressV2 = static_cast<const OfxProgressSuiteV2*>(fetch(kOfxProgressSuite, 2));
    gProgressV2.store(progressV2, std::memory_order_release);
    // Version 1 is requested just when version 2 is absent, so after a fetch at most one of the
    // two pointers is set.
    gProgressV1.store(progressV2 ? nullptr : static_cast<const OfxProgressSuiteV1*>(fetch(kOfxProgressSuite, 1)),
                      std::memory_order_release);
    gProperty.store(property, std::memory_order_release);
    gParameter.store(parameter, std::memory_order_release);
    gImageEffect.store(imageEffect, std::memory_order_release);
    // Picks the first missing suite in this order; if several are absent, the exception names one.
    const char* missing = !property      ? kOfxPropertySuite
                          : !parameter   ? kOfxParameterSuite
                          : !imageEffect ? kOfxImageEffectSuite
                                         : nullptr;
    if (missing)
        throw Exception::Suite(kOfxStatErrMissingHostFeature, std::string("the host has no ") + missing + " 1");
}

const OfxPropertySuiteV1& propertySuite() { return required(gProperty, kOfxPropertySuite); }
const OfxParameterSuiteV1& parameterSuite() { return required(gParameter, kOfxParameterSuite); }
const OfxImageEffectSuiteV1& imageEffectSuite() { return required(gImageEffect, kOfxImageEffectSuite); }
// Unlike the three accessors above, this one and those below do not throw when the suite is
// absent.
const OfxMultiThreadSuiteV1* multiThreadSuite() { return gMultiThread.load(std::memory_order_acquire); }
const OfxMessageSuiteV1* messageSuite() { return gMessage.load(std::memory_order_acquire); }
const OfxMemorySuiteV1* memorySuite() { return gMemory.load(std::memory_order_acquire); }
const OfxProgressSuiteV2* progressSuiteV2() { return gProgressV2.load(std::memory_order_acquire); }
const OfxProgressSuiteV1* progressSuiteV1() { return gProgressV1.load(std::memory_order_acquire); }

// Gives a text such as "clipDefine: kOfxStatErrExists for 'Source'"; the last part is dropped when
// what is empty. Any status but kOfxStatOK throws, the reply codes included, so calls that answer
// with a reply must not pass through here.
void check(OfxStatus status, const char* call, const std::string& what) {
    if (status == kOfxStatOK) return;
    std::string text = std::string(call) + ": " + statusName(status);
    if (!what.empty()) text += " for '" + what + "'";
    throw Exception::Suite(status, text);
}

}  // namespace detail

}  // namespace OFX
