#pragma once
// The plug-in's face: the one factory the binary offers (identity, description, clips and
// parameters) and the effect instance with the parameter handles every later action reads.
// Nothing of the core starts while describing or creating an instance.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "openfx/support/ofxsImageEffect.h"
#include "plugin/effectparams.h"
#include "plugin/lensmapcache.h"
#include "plugin/lensstate.h"
#include "plugin/library/scenelensreader.h"

namespace QuarvelinLib {
class LensMap;
}

inline constexpr const char* kPluginIdentifier = "org.quarvelin.quarvelin.LensDistortion";
inline constexpr unsigned int kPluginVersionMajor = 1;
inline constexpr unsigned int kPluginVersionMinor = 0;
inline constexpr const char* kPluginLabel = "Quarvelin Lens Distortion";
inline constexpr const char* kPluginGrouping = "Quarvelin";

class LensDistortionEffect : public OFX::ImageEffect {
public:
    explicit LensDistortionEffect(OfxImageEffectHandle handle);
    ~LensDistortionEffect() override;

    // The image requests and their common start; defined with the render driver.
    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) override;
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod) override;
    void getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois) override;
    // The source size in pixels at time t: the source clip's region of definition, its width
    // divided by the pixel aspect, each rounded; (0, 0) without a connected source.
    ImageSize SourceSize(double time) const;
    // The lens state of one request: the parameters at t, the source size, render scale s.
    LensState LensStateAt(double time, double renderScale) const;

    // The effect's own region at t in canonical coordinates; false where the host's default
    // (the source's region) stands.
    bool OwnRegion(double time, OfxRectD& rod) const;
    // Where an output image of the given pixel bounds sits in the output's region at the
    // render scale: the region position of its top-left pixel, columns from the region's
    // left edge and rows down from its top row. (0, 0) without a source size.
    struct OutputAnchor {
        int32_t x = 0, y = 0;
    };
    OutputAnchor OutputAnchorAt(double time, const OfxPointD& renderScale, const OfxRectI& bounds) const;

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;

    // Shows the coefficient group of the current lens model and hides the other five.
    void UpdateGroupVisibility();
    // Lets the user pick a scene file and loads its first shot.
    void BrowseScene();
    // Loads the lens of the 0-based wanted shot of the scene into the controls in one edit
    // block; a failure is one error message to the host.
    void LoadScene(const std::string& path, int32_t wanted);

    // The map for the state, from the effect's lens-map cache. Defined with the lens map.
    std::shared_ptr<const QuarvelinLib::LensMap> GetLensMap(const LensState& state);

    EffectParams& Params() { return params_; }
    const EffectParams& Params() const { return params_; }
    // The 0-based shot whose lens was last loaded from a scene; -1 when none.
    int32_t LoadedShot() const { return loadedShot_; }

private:
    OFX::Clip* sourceClip_ = nullptr;
    OFX::Clip* outputClip_ = nullptr;
    EffectParams params_;
    int32_t loadedShot_ = -1;
    QuarvelinLib::LensMapCache lensMaps_;
};

// The model of a shot's lens kind, Classic for a kind without a model.
ModelValue ModelOfShot(const QuarvelinLib::ShotInfo& info);
// The lens of the shot at the frame as a lens setting; the empty setting (Classic, no
// coefficients, squeeze 1) when the reader has none.
LensSetting LensAt(const QuarvelinLib::SceneLensReader& reader, int32_t shot, int32_t frame);
// Loads of an animated lens over at least this many frames report their progress.
inline constexpr int64_t kReportedLoadFrames = 5000;
// Reads the scene and writes the wanted shot's lens into the parameters: the shot loaded,
// or the error text for the user; an empty text when the user stopped the load, which
// happens only before any control changes. A long load says first how many frames it
// reads and keys, then reports through progress.
std::expected<int32_t, std::string> LoadSceneLens(EffectParams& params, const std::string& path, int32_t wanted,
                                                  LoadProgress* progress = nullptr);
// "Loading the lens of 999,999 frames".
std::string LoadMessage(int64_t frames);

class LensDistortionFactory : public OFX::PluginFactoryHelper<LensDistortionFactory> {
public:
    LensDistortionFactory();
    void describe(OFX::ImageEffectDescriptor& desc) override;
    // Both contexts get the same clips and parameters.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
};
