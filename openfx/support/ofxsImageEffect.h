#pragma once
// The image effect: its descriptor (describe and describe-in-context), clips and images, the
// effect instance whose virtual operations the action dispatch calls, and the plug-in
// factory with the registration hook the plug-in implements. Clips the host does not have
// answer nullptr; images are released when their C++ object is destroyed.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "openfx/support/ofxsCore.h"
#include "openfx/support/ofxsParam.h"

namespace OFX {

// --- descriptors ---

class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props) : name_(name), props_(props) {}
    ClipDescriptor(const ClipDescriptor&) = delete;
    ClipDescriptor& operator=(const ClipDescriptor&) = delete;

    const std::string& getName() const { return name_; }
    const PropertySet& getPropertySet() const { return props_; }
    void addSupportedComponent(PixelComponentEnum components);
    void setTemporalClipAccess(bool access);
    void setSupportsTiles(bool tiles);
    void setIsMask(bool mask);

private:
    std::string name_;
    PropertySet props_;
};

// The effect descriptor handed to describe and to describe-in-context (the handles of the
// two actions may differ). Clip and parameter descriptors live as long as this object.
class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor() override;

    OfxImageEffectHandle getHandle() const { return handle_; }
    const PropertySet& getPropertySet() const { return props_; }

    void setLabel(const std::string& label);
    void setPluginGrouping(const std::string& grouping);
    void setPluginDescription(const std::string& description);
    // "OfxPropVersion" gets the numbers, "OfxPropVersionLabel" the label.
    void setVersion(const std::vector<int>& numbers, const std::string& label);
    void addSupportedContext(ContextEnum context);
    void addSupportedBitDepth(BitDepthEnum depth);
    void setSupportsTiles(bool tiles);
    void setSupportsMultiResolution(bool multiResolution);
    void setTemporalClipAccess(bool access);
    void setFieldRenderTwiceAlways(bool always);
    void setSupportsMultipleClipPARs(bool multiple);
    void setRenderThreadSafety(RenderSafetyEnum safety);
    // Throws Exception::Suite when the host refuses.
    ClipDescriptor* defineClip(const std::string& name);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    std::vector<std::unique_ptr<ClipDescriptor>> clips_;
};

// --- images and clips ---

// An image fetched from a clip. Owns the host's image handle and releases it on destruction.
class Image {
public:
    // Takes the handle over; reads the image's properties (releasing the handle again when
    // that throws).
    explicit Image(OfxPropertySetHandle imageHandle);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const PropertySet& getPropertySet() const { return props_; }
    BitDepthEnum getPixelDepth() const { return depth_; }
    PixelComponentEnum getPixelComponents() const { return components_; }
    int getPixelComponentCount() const { return componentCount(components_); }
    const OfxRectI& getBounds() const { return bounds_; }  // pixel coordinates, y up
    int getRowBytes() const { return rowBytes_; }          // may be negative
    void* getPixelData() const { return data_; }           // address of (x1, y1)
    // Address of pixel (x, y); nullptr outside the bounds or when the image has no data.
    void* getPixelAddress(int x, int y) const;

private:
    PropertySet props_;
    BitDepthEnum depth_ = BitDepthEnum::None;
    PixelComponentEnum components_ = PixelComponentEnum::None;
    OfxRectI bounds_{0, 0, 0, 0};
    int rowBytes_ = 0;
    void* data_ = nullptr;
};

class Clip {
public:
    Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
        : name_(name), handle_(handle), props_(props) {}
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    const std::string& getName() const { return name_; }
    OfxImageClipHandle getHandle() const { return handle_; }
    const PropertySet& getPropertySet() const { return props_; }
    bool isConnected() const;
    double getPixelAspectRatio() const;
    // Canonical coordinates; throws Exception::Suite when the host fails.
    OfxRectD getRegionOfDefinition(double time) const;
    // nullptr when the host has no image at that time (kOfxStatFailed); any other failure
    // throws Exception::Suite.
    std::unique_ptr<Image> fetchImage(double time) const;

private:
    std::string name_;
    OfxImageClipHandle handle_;
    PropertySet props_;
};

// --- action arguments ---

struct RenderArguments {
    double time = 0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};  // pixel coordinates
};

struct IsIdentityArguments {
    double time = 0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
};

struct RegionOfDefinitionArguments {
    double time = 0;
    OfxPointD renderScale{1.0, 1.0};
};

struct RegionsOfInterestArguments {
    double time = 0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectD regionOfInterest{0, 0, 0, 0};  // canonical: the region of the output asked for
};

class RegionOfInterestSetter {
public:
    virtual ~RegionOfInterestSetter() = default;
    // The region of an input clip the effect needs, in canonical coordinates.
    virtual void setRegionOfInterest(const Clip& clip, const OfxRectD& region) = 0;
};

struct InstanceChangedArgs {
    ChangeReasonEnum reason = ChangeReasonEnum::UserEdited;
    double time = 0;
    OfxPointD renderScale{1.0, 1.0};
};

// --- the effect instance ---

class ImageEffect : public ParamSet {
public:
    // Constructed by the factory's createInstance on the host's instance handle.
    explicit ImageEffect(OfxImageEffectHandle handle);
    ~ImageEffect() override;

    OfxImageEffectHandle getHandle() const { return handle_; }
    const PropertySet& getPropertySet() const { return props_; }
    ContextEnum getContext() const { return context_; }

    // The clip of that name, fetched once and owned by the effect; nullptr when absent.
    Clip* fetchClip(const std::string& name);
    // True when the host wants the current render to stop.
    bool abort() const;
    // Posts a message; the text is passed as the argument of a "%s" format, so per cent
    // signs in it are shown as they are. Never throws; answers the host's status
    // (kOfxStatFailed without a message suite).
    OfxStatus sendMessage(MessageTypeEnum type, const std::string& id, const std::string& text) const;
    // The host's progress report, where it offers one (version 2, else 1). progressStart
    // answers false when there is none; progressUpdate takes a fraction 0..1 and answers
    // false only when the user asked to stop. None of them throws.
    bool progressStart(const std::string& message, const std::string& id) const;
    bool progressUpdate(double fraction) const;
    void progressEnd() const;

    // The operations the action dispatch calls. The defaults are the library's replies: a
    // render that draws nothing, never an identity, the host's region of definition and
    // regions of interest, and nothing to do on a parameter change.
    virtual void render(const RenderArguments& args);
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void getRegionsOfInterest(const RegionsOfInterestArguments& args, RegionOfInterestSetter& rois);
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    ContextEnum context_ = ContextEnum::None;
    std::mutex clipMutex_;
    std::map<std::string, std::unique_ptr<Clip>, std::less<>> clips_;
};

// --- factories and registration ---

class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    virtual void load() = 0;
    virtual void unload() = 0;
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    // A new effect on the handle; the layer owns it and deletes it on destroy instance.
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
};

using PluginFactoryArray = std::vector<PluginFactory*>;

namespace detail {
// Routes one host action to the factory or its effect. Never throws: every exception is
// logged and answered with kOfxStatFailed; actions the effect does not handle get
// kOfxStatReplyDefault.
OfxStatus dispatchAction(PluginFactory* factory, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs) noexcept;
}  // namespace detail

// Supplies the static main entry that routes the host's actions to the factory of type T
// (one object of T per process).
template <class T>
class FactoryMainEntryHelper : public PluginFactory {
public:
    OfxPluginEntryPoint* getMainEntry() override { return &mainEntry; }

protected:
    FactoryMainEntryHelper() { self_ = this; }

private:
    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                               OfxPropertySetHandle outArgs) {
        return detail::dispatchAction(self_, action, handle, inArgs, outArgs);
    }
    static inline PluginFactory* self_ = nullptr;
};

// Holds the identifier and the version; load and unload do nothing unless overridden.
template <class T>
class PluginFactoryHelper : public FactoryMainEntryHelper<T> {
public:
    PluginFactoryHelper(const std::string& id, unsigned int major, unsigned int minor)
        : id_(id), uid_(id + "_" + std::to_string(major) + "_" + std::to_string(minor)), major_(major), minor_(minor) {}
    void load() override {}
    void unload() override {}
    const std::string& getID() const override { return id_; }
    const std::string& getUID() const override { return uid_; }
    unsigned int getMajorVersion() const override { return major_; }
    unsigned int getMinorVersion() const override { return minor_; }

private:
    std::string id_, uid_;
    unsigned int major_, minor_;
};

namespace Plugin {
// Implemented by the plug-in: appends its factories. Called once, when the host first asks
// for the plug-ins.
void getPluginIDs(PluginFactoryArray& factories);
}  // namespace Plugin

}  // namespace OFX
