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

// The `shot` control; its handle may be absent.
struct ShotParam {
    OFX::IntParam* handle = nullptr;

    // Limits the control to count shots (at least one), enabled only for two or more, and
    // shows the 0-based wanted shot clamped into them; sets the value only when it changes.
    // Returns the 0-based shot chosen; 0 without a handle.
    int32_t SetRange(int32_t count, int32_t wanted);
};

// The instance's parameter handles, fetched once by name. Any handle may be absent
// (nullptr: the host did not create that parameter); every operation then does nothing or
// answers its fallback. The handles belong to the effect's parameter set.
class EffectParams {
public:
    EffectParams() = default;  // every handle absent
    explicit EffectParams(OFX::ImageEffect& effect);

    int32_t LensModel() const;  // 3 when absent or out of the table
    int32_t Workflow() const;   // 0 when absent or out of the table
    int32_t Filter() const;     // 2 when absent or out of the table
    std::string SceneFile() const;  // empty when absent
    void SetSceneFile(const std::string& path);
    // The 0-based shot asked for: the control's value minus 1 when above 1, else 0.
    int32_t ShotIndex() const;
    OFX::DoubleParam* CoefficientParam(const std::string& name) const;
    // Writes a shot's loaded lens into the controls: the model, workflow, sizes, pixel aspect,
    // zoom and squeeze as plain values; the model's coefficients and the centre keyed at the
    // shot's frames where they vary over the lenses (old keys deleted first), else one plain
    // value. Nothing when lenses is empty.
    void WriteLens(const QuarvelinLib::ShotInfo& info, const std::vector<LensSetting>& lenses);

    OFX::StringParam* sceneFile = nullptr;
    ShotParam shot;
    OFX::ChoiceParam* lensModel = nullptr;
    OFX::ChoiceParam* workflow = nullptr;
    OFX::ChoiceParam* filter = nullptr;
    OFX::Double2DParam* lensCentre = nullptr;
    OFX::Int2DParam* distortedSize = nullptr;
    OFX::Int2DParam* undistortedSize = nullptr;
    OFX::Int2DParam* paddedSize = nullptr;
    OFX::DoubleParam* pixelAspect = nullptr;
    OFX::DoubleParam* anamorphicSqueeze = nullptr;
    OFX::DoubleParam* zoomFactor = nullptr;
    // Every coefficient parameter the host has, by parameter name.
    std::map<std::string, OFX::DoubleParam*> coefficients;
};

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

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;

    // Shows the coefficient group of the current lens model and hides the other five.
    void UpdateGroupVisibility();
    // Lets the user pick a scene file and loads its first shot.
    void BrowseScene();
    // Loads the lens of the 0-based wanted shot of the scene into the controls in one edit
    // block; a failure is one error message to the host.
    void LoadScene(const std::string& path, int32_t wanted);

    // The map for the state: the cached one when the key matches, else a new one that
    // becomes the cached one. Defined with the lens map.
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
    // The one-entry lens-map cache; the mutex guards the two fields after it only.
    std::mutex cacheMutex_;
    std::shared_ptr<const QuarvelinLib::LensMap> cachedMap_;
    LensState cachedKey_;
};

// The model of a shot's lens kind, 0 for a kind without a model.
int32_t ModelOfShot(const QuarvelinLib::ShotInfo& info);
// The lens of the shot at the frame as a lens setting; the empty setting (model 0, no
// coefficients, squeeze 1) when the reader has none.
LensSetting LensAt(const QuarvelinLib::SceneLensReader& reader, int32_t shot, int32_t frame);
// Reads the scene and writes the wanted shot's lens into the parameters: the shot loaded,
// or the error text for the user.
std::expected<int32_t, std::string> LoadSceneLens(EffectParams& params, const std::string& path, int32_t wanted);

class LensDistortionFactory : public OFX::PluginFactoryHelper<LensDistortionFactory> {
public:
    LensDistortionFactory();
    void describe(OFX::ImageEffectDescriptor& desc) override;
    // Both contexts get the same clips and parameters.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
};
