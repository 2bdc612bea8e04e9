/*
 * Puts C++ objects over the host's image effect suite: descriptors record what a plug-in supports,
 * while ImageEffect, Clip and Image serve a live instance. Settings go straight to the host as
 * properties, and failed property calls throw. An effect obtains a Clip by name through fetchClip,
 * the clip yields an Image for a time, and the Image gives pixel addresses until its destructor
 * hands the handle back to the host. Messages and progress use optional suites, and those methods
 * turn a missing suite or an exception into a plain return value. The host must be set and its
 * suites fetched before these objects are built.
 */
#include "openfx/support/ofxsImageEffect.h"

#include <cstddef>

#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsSuites.h"

namespace OFX {

namespace {

// A refused call yields null, but a suite that was not fetched still throws from imageEffectSuite.
OfxParamSetHandle paramSetOf(OfxImageEffectHandle handle) {
    OfxParamSetHandle paramSet = nullptr;
    // A describe handle may have no parameter set; defining on it then fails by itself.
    if (detail::imageEffectSuite().getParamSet(handle, &paramSet) != kOfxStatOK) return nullptr;
    return paramSet;
}

// Unlike the parameter set, the property set is indispensable, so a refusal ends the construction
// of the caller.
OfxPropertySetHandle propsOf(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = nullptr;
    detail::check(detail::imageEffectSuite().getPropertySet(handle, &props), "getPropertySet");
    return props;
}

}  // namespace

// --- descriptors ---

void ClipDescriptor::addSupportedComponent(PixelComponentEnum components) {
    // Appends, so calls add up and a repeated call lists the component twice. None and Other are
    // both written as kOfxImageComponentNone.
    props_.appendString(kOfxImageEffectPropSupportedComponents, componentString(components));
}
void ClipDescriptor::setTemporalClipAccess(bool access) {
    props_.setInt(kOfxImageEffectPropTemporalClipAccess, access ? 1 : 0);
}
void ClipDescriptor::setSupportsTiles(bool tiles) { props_.setInt(kOfxImageEffectPropSupportsTiles, tiles ? 1 : 0); }
void ClipDescriptor::setIsMask(bool mask) { props_.setInt(kOfxImageClipPropIsMask, mask ? 1 : 0); }

ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle)
    : ParamSetDescriptor(paramSetOf(handle)), handle_(handle), props_(propsOf(handle)) {}

ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabel(const std::string& label) { props_.setString(kOfxPropLabel, label); }
void ImageEffectDescriptor::setPluginGrouping(const std::string& grouping) {
    props_.setString(kOfxImageEffectPluginPropGrouping, grouping);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& description) {
    props_.setString(kOfxPropPluginDescription, description);
}
void ImageEffectDescriptor::setVersion(const std::vector<int>& numbers, const std::string& label) {
    props_.setInts(kOfxPropVersion, numbers);
    props_.setString(kOfxPropVersionLabel, label);
}
void ImageEffectDescriptor::addSupportedContext(ContextEnum context) {
    // ContextEnum::None would append an empty string, since contextString has no word for it.
    props_.appendString(kOfxImageEffectPropSupportedContexts, contextString(context));
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth) {
    props_.appendString(kOfxImageEffectPropSupportedPixelDepths, bitDepthString(depth));
}
void ImageEffectDescriptor::setSupportsTiles(bool tiles) {
    props_.setInt(kOfxImageEffectPropSupportsTiles, tiles ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool multiResolution) {
    props_.setInt(kOfxImageEffectPropSupportsMultiResolution, multiResolution ? 1 : 0);
}
void ImageEffectDescriptor::setTemporalClipAccess(bool access) {
    props_.setInt(kOfxImageEffectPropTemporalClipAccess, access ? 1 : 0);
}
void ImageEffectDescriptor::setFieldRenderTwiceAlways(bool always) {
    props_.setInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, always ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool multiple) {
    props_.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, multiple ? 1 : 0);
}
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum safety) {
    // The last branch catches whatever is not matched before it, so a newly added safety level
    // would be announced as fully safe unless it gets its own test.
    const char* word = safety == RenderSafetyEnum::Unsafe         ? kOfxImageEffectRenderUnsafe
                       : safety == RenderSafetyEnum::InstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                                                  : kOfxImageEffectRenderFullySafe;
    props_.setString(kOfxImageEffectPluginRenderThreadSafety, word);
}

// The host registers the clip before the local descriptor exists, so a throw after clipDefine does
// not undo the definition. The descriptor belongs to clips_; its address stays the same when the
// container grows because the elements are owning pointers.
ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name) {
    OfxPropertySetHandle props = nullptr;
    detail::check(detail::imageEffectSuite().clipDefine(handle_, name.c_str(), &props), "clipDefine", name);
    if (!props) throw Exception::Suite(kOfxStatFailed, "clipDefine: no property set for '" + name + "'");
    clips_.push_back(std::make_unique<ClipDescriptor>(name, props));
    return clips_.back().get();
}

// --- images and clips ---

Image::Image(OfxPropertySetHandle imageHandle) : props_(imageHandle) {
    // The constructor takes over the handle. If a property read throws, the destructor does not
    // run for the half-built object, so the image must be released here before the exception goes
    // on.
    try {
        depth_ = bitDepthFromString(props_.getString(kOfxImageEffectPropPixelDepth));
        components_ = componentFromString(props_.getString(kOfxImageEffectPropComponents));
        std::vector<int> b = props_.getInts(kOfxImagePropBounds, 4);
        // getInts returns exactly four values or throws, so these indexes are in range.
        bounds_ = OfxRectI{b[0], b[1], b[2], b[3]};
        rowBytes_ = props_.getInt(kOfxImagePropRowBytes);
        data_ = props_.getPointer(kOfxImagePropData);
    } catch (...) {
        detail::imageEffectSuite().clipReleaseImage(imageHandle);
        throw;
    }
}

// An exception leaving a destructor would end the program, so failures are logged instead.
Image::~Image() {
    try {
        OfxStatus status = detail::imageEffectSuite().clipReleaseImage(props_.getHandle());
        if (status != kOfxStatOK) Log::warning("clipReleaseImage: %s", statusName(status).c_str());
    } catch (const std::exception& e) {
        Log::warning("clipReleaseImage: %s", e.what());
    }
}

void* Image::getPixelAddress(int x, int y) const {
    // The bounds are half open: with x1 = 0 and x2 = 100, x = 99 is inside and 100 is not.
    if (!data_ || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2) return nullptr;
    // RGBA in float gives 4 * 4 = 16 bytes. With bounds starting at (-10, 0) and 2048 bytes per
    // row, pixel (-8, 1) lies at 2048 + 2 * 16 = 2080 bytes from the data pointer.
    const std::ptrdiff_t pixelBytes = std::ptrdiff_t(componentCount(components_)) * bytesPerComponent(depth_);
    if (pixelBytes == 0) return nullptr;
    // In 64 bits before subtracting: bounds may span more than an int.
    return static_cast<unsigned char*>(data_) + (std::ptrdiff_t(y) - bounds_.y1) * rowBytes_ +
           (std::ptrdiff_t(x) - bounds_.x1) * pixelBytes;
}

bool Clip::isConnected() const { return props_.getInt(kOfxImageClipPropConnected) != 0; }

double Clip::getPixelAspectRatio() const { return props_.getDouble(kOfxImagePropPixelAspectRatio); }

OfxRectD Clip::getRegionOfDefinition(double time) const {
    OfxRectD rod{0, 0, 0, 0};
    detail::check(detail::imageEffectSuite().clipGetRegionOfDefinition(handle_, time, &rod),
                  "clipGetRegionOfDefinition", name_);
    return rod;
}

std::unique_ptr<Image> Clip::fetchImage(double time) const {
    OfxPropertySetHandle image = nullptr;
    OfxStatus status = detail::imageEffectSuite().clipGetImage(handle_, time, nullptr, &image);
    // kOfxStatFailed is taken as no image at this time and gives null; other failures throw.
    // Callers must therefore test the result as well as expect exceptions.
    if (status == kOfxStatFailed) return nullptr;
    detail::check(status, "clipGetImage", name_);
    if (!image) return nullptr;
    // The Image now owns the handle, so destroying it releases the host's image.
    return std::make_unique<Image>(image);
}

// --- the effect instance ---

ImageEffect::ImageEffect(OfxImageEffectHandle handle)
    : ParamSet(paramSetOf(handle)), handle_(handle), props_(propsOf(handle)) {
    // A context word that is not known becomes None; a refused read throws, and the effect is not
    // created.
    context_ = contextFromString(props_.getString(kOfxImageEffectPropContext));
}

ImageEffect::~ImageEffect() = default;

// Looks in the cache first and returns the same Clip for a repeated name. The effect keeps
// ownership, so callers must not delete the pointer. A name the host refuses gives null and is not
// remembered, so a later call asks again.
Clip* ImageEffect::fetchClip(const std::string& name) {
    // Held across the host calls too, so two threads asking for one new name cannot both create a
    // Clip and replace each other's.
    std::lock_guard lock(clipMutex_);
    if (auto it = clips_.find(name); it != clips_.end()) return it->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    try {
        const OfxImageEffectSuiteV1& suite = detail::imageEffectSuite();
        if (suite.clipGetHandle(handle_, name.c_str(), &clip, &props) != kOfxStatOK || !clip) return nullptr;
        // The host may give the clip without its properties, in which case they are requested
        // separately.
        if (!props && (suite.clipGetPropertySet(clip, &props) != kOfxStatOK || !props)) return nullptr;
    } catch (const Exception::Suite&) {
        return nullptr;
    }
    auto& entry = clips_[name];
    entry = std::make_unique<Clip>(name, clip, props);
    return entry.get();
}

bool ImageEffect::abort() const { return detail::imageEffectSuite().abort(handle_) != 0; }

OfxStatus ImageEffect::sendMessage(MessageTypeEnum type, const std::string& id, const std::string& text) const {
    try {
        const OfxMessageSuiteV1* suite = detail::messageSuite();
        if (!suite || !suite->message) {
            Log::warning("no message suite; not shown: %s", text.c_str());
            return kOfxStatFailed;
        }
        // The text travels as an argument of "%s" because the host reads the fourth parameter as a
        // printf format; a percent sign in the text would otherwise be taken as a conversion. The
        // host's reply is returned unchanged, which carries the answer to a question.
        return suite->message(handle_, messageTypeString(type), id.c_str(), "%s", text.c_str());
    } catch (...) {
        return kOfxStatFailed;
    }
}

// Prefers version 2 and falls back to version 1, which has no place for the id. False means that
// no progress display was started.
bool ImageEffect::progressStart(const std::string& message, const std::string& id) const {
    try {
        if (const OfxProgressSuiteV2* v2 = detail::progressSuiteV2(); v2 && v2->progressStart)
            return v2->progressStart(handle_, message.c_str(), id.c_str()) == kOfxStatOK;
        if (const OfxProgressSuiteV1* v1 = detail::progressSuiteV1(); v1 && v1->progressStart)
            return v1->progressStart(handle_, message.c_str()) == kOfxStatOK;
    } catch (...) {
    }
    return false;
}

bool ImageEffect::progressUpdate(double fraction) const {
    try {
        OfxStatus (*update)(void*, double) = nullptr;
        if (const OfxProgressSuiteV2* v2 = detail::progressSuiteV2())
            update = v2->progressUpdate;
        else if (const OfxProgressSuiteV1* v1 = detail::progressSuiteV1())
            update = v1->progressUpdate;
        // Just kOfxStatReplyNo asks the effect to stop. A missing suite, another status or an
        // exception lets the work go on, so a progress fault does not cancel a render.
        return !update || update(handle_, fraction) != kOfxStatReplyNo;
    } catch (...) {
        return true;
    }
}

void ImageEffect::progressEnd() const {
    try {
        if (const OfxProgressSuiteV2* v2 = detail::progressSuiteV2(); v2 && v2->progressEnd)
            v2->progressEnd(handle_);
        else if (const OfxProgressSuiteV1* v1 = detail::progressSuiteV1(); v1 && v1->progressEnd)
            v1->progressEnd(handle_);
    } catch (...) {
    }
}

// This and the bodies below are neutral defaults: they do no work, and those that return a value
// answer false without writing their reference arguments.
void ImageEffect::render(const RenderArguments&) {}

bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) { return false; }

bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments&, OfxRectD&) { return false; }

void ImageEffect::getRegionsOfInterest(const RegionsOfInterestArguments&, RegionOfInterestSetter&) {}

void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) {}

}  // namespace OFX
