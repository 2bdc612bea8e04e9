/*
 * Declares the plug-in to the host and creates its effect instances. getPluginIDs hands over the
 * factory, whose describe steps declare the capabilities, clips and parameters; createInstance
 * then builds an effect that looks the same clips and parameters up by name. A name changed on one
 * side must therefore change on the other.
 */
#include "plugin/lensdistortion.h"

#include "plugin/ofxadapter.h"
#include "plugin/paramtable.h"
#include "settings/folders.h"

namespace {

const char* const kDescriptionText =
    "Removes or re-applies the lens distortion measured by Quarvelin.\n\nPoint the scene control at the .qvs the "
    "shot was solved in to fill in the lens model and its coefficients, or set them by hand, then choose whether to "
    "remove distortion from the footage or apply it to a render.";

}  // namespace

// --- the effect ---

LensDistortionEffect::LensDistortionEffect(OfxImageEffectHandle handle)
    : OFX::ImageEffect(handle), sourceClip_(fetchClip("Source")), outputClip_(fetchClip("Output")), params_(*this) {
    // Has to follow the construction of params_, through which it reads the lens model the
    // instance starts with.
    UpdateGroupVisibility();
    // Without a scene the shot control is a single, disabled shot.
    if (params_.SceneFile().empty()) params_.shot.SetRange(1, 0);
}

LensDistortionEffect::~LensDistortionEffect() = default;

void LensDistortionEffect::UpdateGroupVisibility() {
    // An absent model parameter reads as Radial4Std, so that model's group is then the one shown.
    const int32_t shown = CoefficientGroupOfModel(params_.LensModel());
    // Sets every group each time, because the previously shown one is not remembered.
    for (int32_t g : CoefficientGroupList())
        OfxAdapter::SetGroupSecret(*this, EffectParamTable(), CoefficientGroupName(g), g != shown);
}

// --- the factory ---

LensDistortionFactory::LensDistortionFactory()
    : OFX::PluginFactoryHelper<LensDistortionFactory>(kPluginIdentifier, kPluginVersionMajor, kPluginVersionMinor) {}

void LensDistortionFactory::describe(OFX::ImageEffectDescriptor& desc) {
    desc.setLabel(kPluginLabel);
    desc.setPluginGrouping(kPluginGrouping);
    desc.setPluginDescription(std::string(kPluginLabel) + " " + kFullVersion + "\n\n" + kDescriptionText);
    desc.setVersion({1}, kFullVersion);
    desc.addSupportedContext(OFX::ContextEnum::Filter);
    desc.addSupportedContext(OFX::ContextEnum::General);
    desc.addSupportedBitDepth(OFX::BitDepthEnum::UByte);
    desc.addSupportedBitDepth(OFX::BitDepthEnum::UShort);
    desc.addSupportedBitDepth(OFX::BitDepthEnum::Float);
    // The host then passes whole images: the lens can move a pixel far from its output position.
    desc.setSupportsTiles(false);
    desc.setSupportsMultiResolution(true);
    desc.setTemporalClipAccess(false);
    desc.setFieldRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    // Lets the host render on several threads at once, even within one instance, so state shared
    // by renders needs its own synchronisation.
    desc.setRenderThreadSafety(OFX::RenderSafetyEnum::FullySafe);
}

void LensDistortionFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) {
    // The constructor fetches both clips by these exact names.
    OFX::ClipDescriptor* source = desc.defineClip("Source");
    source->addSupportedComponent(OFX::PixelComponentEnum::RGBA);
    source->addSupportedComponent(OFX::PixelComponentEnum::RGB);
    source->setTemporalClipAccess(false);
    source->setSupportsTiles(false);
    source->setIsMask(false);

    OFX::ClipDescriptor* output = desc.defineClip("Output");
    output->addSupportedComponent(OFX::PixelComponentEnum::RGBA);
    output->addSupportedComponent(OFX::PixelComponentEnum::RGB);
    output->setSupportsTiles(false);

    OFX::PageParamDescriptor* page = desc.definePageParam("Controls");
    // UpdateGroupVisibility uses this same table to find the groups it hides.
    OfxAdapter::DescribeParams(desc, *page, EffectParamTable());
}

OFX::ImageEffect* LensDistortionFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) {
    // The support library deletes the instance when the host destroys the effect.
    return new LensDistortionEffect(handle);
}

namespace OFX::Plugin {

void getPluginIDs(PluginFactoryArray& factories) {
    // Made on the first call, safely under concurrent first calls; lives to process exit.
    static LensDistortionFactory factory;
    // Only the pointer is handed over, so the factory must outlive this call.
    factories.push_back(&factory);
}

}  // namespace OFX::Plugin
