// The binary's two exports and the action dispatch behind every factory's main entry.

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "openfx/support/ofxsImageEffect.h"
#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsSuites.h"

namespace OFX {

namespace {

// The plug-in list, filled once from the registration hook. Never destroyed: hosts may ask
// for plug-ins until the binary is unloaded, after static destruction has begun.
struct Registry {
    // The three vectors run in parallel: index i in each stands for the same plug-in. The factory
    // pointers come from the registration hook and are not deleted here.
    PluginFactoryArray factories;
    std::vector<std::string> ids;
    std::vector<OfxPlugin> plugins;
};

void setHostEntry(OfxHost* host) { detail::setHost(host); }

Registry& registry() {
    // Built on the first call from either export; other threads wait while one runs the lambda. If
    // it throws, unique_ptr frees the half-built registry, the static stays unset and the next
    // call starts over.
    static Registry* registry = [] {
        auto made = std::make_unique<Registry>();
        PluginFactoryArray found;
        Plugin::getPluginIDs(found);
        for (PluginFactory* factory : found)
            if (factory) made->factories.push_back(factory);
        made->ids.reserve(made->factories.size());
        for (PluginFactory* factory : made->factories) made->ids.push_back(factory->getID());
        // Runs after ids is complete because each OfxPlugin keeps a bare c_str() into it. If ids
        // grew later, its strings could move, and a short one stored inside its string object
        // would change address.
        for (size_t i = 0; i < made->factories.size(); ++i) {
            PluginFactory* factory = made->factories[i];
            made->plugins.push_back(OfxPlugin{kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion,
                                              made->ids[i].c_str(), factory->getMajorVersion(),
                                              factory->getMinorVersion(), &setHostEntry, factory->getMainEntry()});
        }
        return made.release();
    }();
    return *registry;
}

// Reads back the pointer that create instance stored on the handle. Null means none is stored,
// which destroy instance accepts and requireEffect turns into an exception.
ImageEffect* effectOf(const void* handle) {
    auto effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    OfxPropertySetHandle props = nullptr;
    detail::check(detail::imageEffectSuite().getPropertySet(effectHandle, &props), "getPropertySet");
    return static_cast<ImageEffect*>(PropertySet(props).getPointer(kOfxPropInstanceData));
}

ImageEffect& requireEffect(const void* handle) {
    ImageEffect* effect = effectOf(handle);
    if (!effect) throw std::logic_error("no effect instance on this handle");
    return *effect;
}

OfxPointD scaleOf(const PropertySet& args) {
    std::vector<double> s = args.getDoubles(kOfxImageEffectPropRenderScale, 2);
    return OfxPointD{s[0], s[1]};
}

OfxRectI windowOf(const PropertySet& args) {
    std::vector<int> w = args.getInts(kOfxImageEffectPropRenderWindow, 4);
    return OfxRectI{w[0], w[1], w[2], w[3]};
}

// Any string other than the two tested, an empty or unknown one included, counts as a user edit.
ChangeReasonEnum reasonOf(const std::string& reason) {
    if (reason == kOfxChangePluginEdited) return ChangeReasonEnum::PluginEdited;
    if (reason == kOfxChangeTime) return ChangeReasonEnum::Time;
    return ChangeReasonEnum::UserEdited;
}

// Gives the effect a way to write into the out arguments. The flag remembers whether any region
// was given, and dispatch picks its reply from that.
class RoiSetter : public RegionOfInterestSetter {
public:
    explicit RoiSetter(PropertySet out) : out_(out) {}
    void setRegionOfInterest(const Clip& clip, const OfxRectD& region) override {
        const double v[] = {region.x1, region.y1, region.x2, region.y2};
        // Each clip has its own property, named by the prefix with the clip's name appended, so a
        // clip called Source gets the prefix followed by Source.
        out_.setDoubles((std::string(kOfxImageClipPropRoI_) + clip.getName()).c_str(), v);
        set_ = true;
    }
    bool set() const { return set_; }

private:
    PropertySet out_;
    bool set_ = false;
};

// Instance actions copy their in arguments into a struct, call the effect's virtual operation and
// write any results to the out arguments. Exceptions pass through to dispatchAction, which turns
// them into a failure status.
OfxStatus dispatch(PluginFactory& factory, const std::string& action, const void* handle, PropertySet in,
                   PropertySet out) {
    auto effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    if (action == kOfxActionLoad) {
        // The suites come first so that the factory's load can already use them.
        detail::fetchSuites();
        factory.load();
        return kOfxStatOK;
    }
    if (action == kOfxActionUnload) {
        factory.unload();
        return kOfxStatOK;
    }
    if (action == kOfxActionDescribe) {
        // Lives for this one call, so the factory must not keep clip descriptors obtained from
        // defineClip.
        ImageEffectDescriptor desc(effectHandle);
        factory.describe(desc);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionDescribeInContext) {
        ImageEffectDescriptor desc(effectHandle);
        factory.describeInContext(desc, contextFromString(in.getString(kOfxImageEffectPropContext)));
        return kOfxStatOK;
    }
    if (action == kOfxActionCreateInstance) {
        OfxPropertySetHandle props = nullptr;
        detail::check(detail::imageEffectSuite().getPropertySet(effectHandle, &props), "getPropertySet");
        PropertySet instance(props);
        ContextEnum context = contextFromString(instance.getString(kOfxImageEffectPropContext));
        // Held by unique_ptr until the host has the pointer: if setPointer throws, the effect is
        // deleted instead of leaking.
        std::unique_ptr<ImageEffect> effect(factory.createInstance(effectHandle, context));
        if (!effect) throw std::runtime_error("the factory made no effect");
        // Stored as an ImageEffect pointer, the type effectOf casts back to from void. After the
        // release below, destroy instance relies on this property to find and delete the effect.
        instance.setPointer(kOfxPropInstanceData, effect.get());
        effect.release();
        return kOfxStatOK;
    }
    if (action == kOfxActionDestroyInstance) {
        ImageEffect* effect = effectOf(handle);
        if (effect) {
            delete effect;
            // The stored pointer now dangles, so it is cleared and a repeated destroy finds null
            // and does nothing. A failing status from these suite calls is ignored, since the
            // effect is already gone.
            OfxPropertySetHandle props = nullptr;
            if (detail::imageEffectSuite().getPropertySet(effectHandle, &props) == kOfxStatOK)
                detail::propertySuite().propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
        }
        return kOfxStatOK;
    }
    if (action == kOfxActionInstanceChanged) {
        ImageEffect& effect = requireEffect(handle);
        if (in.getString(kOfxPropType) != kOfxTypeParameter) return kOfxStatReplyDefault;  // clip changes
        InstanceChangedArgs args;
        args.reason = reasonOf(in.getString(kOfxPropChangeReason));
        args.time = in.getDouble(kOfxPropTime);
        args.renderScale = scaleOf(in);
        effect.changedParam(args, in.getString(kOfxPropName));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionRender) {
        ImageEffect& effect = requireEffect(handle);
        RenderArguments args;
        args.time = in.getDouble(kOfxPropTime);
        args.renderScale = scaleOf(in);
        args.renderWindow = windowOf(in);
        effect.render(args);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        ImageEffect& effect = requireEffect(handle);
        IsIdentityArguments args;
        args.time = in.getDouble(kOfxPropTime);
        args.renderScale = scaleOf(in);
        args.renderWindow = windowOf(in);
        Clip* clip = nullptr;
        // Preset to the requested time, so an effect that names a clip but leaves the time alone
        // refers to the same frame: asked at 12, it answers 12.
        double time = args.time;
        // A true answer without a clip counts as no identity, as there would be no name to report.
        if (!effect.isIdentity(args, clip, time) || !clip) return kOfxStatReplyDefault;
        out.setString(kOfxPropName, clip->getName());
        out.setDouble(kOfxPropTime, time);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        ImageEffect& effect = requireEffect(handle);
        RegionOfDefinitionArguments args;
        args.time = in.getDouble(kOfxPropTime);
        args.renderScale = scaleOf(in);
        OfxRectD rod{0, 0, 0, 0};
        if (!effect.getRegionOfDefinition(args, rod)) return kOfxStatReplyDefault;
        const double v[] = {rod.x1, rod.y1, rod.x2, rod.y2};
        out.setDoubles(kOfxImageEffectPropRegionOfDefinition, v);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionsOfInterest) {
        ImageEffect& effect = requireEffect(handle);
        RegionsOfInterestArguments args;
        args.time = in.getDouble(kOfxPropTime);
        args.renderScale = scaleOf(in);
        std::vector<double> r = in.getDoubles(kOfxImageEffectPropRegionOfInterest, 4);
        args.regionOfInterest = OfxRectD{r[0], r[1], r[2], r[3]};
        RoiSetter setter(out);
        effect.getRegionsOfInterest(args, setter);
        // One region is enough for an OK, and clips the effect did not mention get nothing
        // written. With none set, the choice is left to the host.
        return setter.set() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    // Begin/end instance changed and sequence render, clip preferences, time domain, frames
    // needed, purge caches, sync private data and anything newer: the host's defaults.
    return kOfxStatReplyDefault;
}

}  // namespace

namespace detail {

OfxStatus dispatchAction(PluginFactory* factory, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs) noexcept {
    const char* name = action ? action : "(no action)";
    try {
        if (!factory) throw std::logic_error("no factory behind this entry point");
        // Tested before the call below, which builds a std::string from action; doing that from a
        // null pointer is undefined.
        if (!action) throw std::invalid_argument("the host sent no action name");
        return dispatch(*factory, action, handle, PropertySet(inArgs), PropertySet(outArgs));
    } catch (const std::exception& e) {
        Log::error("%s: %s", name, e.what());
    } catch (...) {
        Log::error("%s: an exception of unknown type", name);
    }
    return kOfxStatFailed;
}

}  // namespace detail

}  // namespace OFX

OfxExport int OfxGetNumberOfPlugins(void) {
    try {
        // The first call builds the registry and so runs the plug-in's registration hook. After an
        // exception the host is told there are no plug-ins.
        return int(OFX::registry().plugins.size());
    } catch (const std::exception& e) {
        OFX::Log::error("OfxGetNumberOfPlugins: %s", e.what());
    } catch (...) {
        OFX::Log::error("OfxGetNumberOfPlugins: an exception of unknown type");
    }
    return 0;
}

OfxExport OfxPlugin* OfxGetPlugin(int nth) {
    try {
        OFX::Registry& r = OFX::registry();
        if (nth < 0 || size_t(nth) >= r.plugins.size()) return nullptr;
        // Points into a vector that is not changed once built, so the address stays valid for the
        // host. With two plug-ins, 0 and 1 give an entry and 2 gives nullptr.
        return &r.plugins[size_t(nth)];
    } catch (const std::exception& e) {
        OFX::Log::error("OfxGetPlugin: %s", e.what());
    } catch (...) {
        OFX::Log::error("OfxGetPlugin: an exception of unknown type");
    }
    return nullptr;
}
