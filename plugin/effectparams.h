#pragma once
// The parameters of one effect instance: the handles every action reads, fetched once by
// name, with the readers and writers over them.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "plugin/library/choicevalues.h"

namespace OFX {
class ChoiceParam;
class Double2DParam;
class DoubleParam;
class ImageEffect;
class Int2DParam;
class IntParam;
class StringParam;
}  // namespace OFX
namespace QuarvelinLib {
struct ShotInfo;
}
struct LensSetting;

// How far a long load has come, for the user. Start says what the load will do before it
// does it; Update takes the fraction done and answers false when the user asked to stop;
// End closes the report.
class LoadProgress {
public:
    virtual ~LoadProgress() = default;
    virtual void Start(const std::string& message) = 0;
    virtual bool Update(double fraction) = 0;
    virtual void End() = 0;
};

// The `shot` control; its handle may be absent.
struct ShotParam {
    OFX::IntParam* handle = nullptr;

    // Limits the control to count shots (at least one), enabled only for two or more, and
    // shows the 0-based wanted shot clamped into them; sets the value only when it changes.
    // Returns the 0-based shot chosen; 0 without a handle.
    int32_t SetRange(int32_t count, int32_t wanted);
    // The 0-based shot SetRange would choose, with nothing written.
    int32_t Chosen(int32_t count, int32_t wanted) const;
};

// The instance's parameter handles, fetched once by name. Any handle may be absent
// (nullptr: the host did not create that parameter); every operation then does nothing or
// answers its fallback. The handles belong to the effect's parameter set.
class EffectParams {
public:
    EffectParams() = default;  // every handle absent
    explicit EffectParams(OFX::ImageEffect& effect);

    ModelValue LensModel() const;    // Radial4Std when absent or out of the table
    WorkflowValue Workflow() const;  // RemoveWF2 when absent or out of the table
    FilterValue Filter() const;      // Lanczos2 when absent or out of the table
    std::string SceneFile() const;   // empty when absent
    void SetSceneFile(const std::string& path);
    // The 0-based shot asked for: the control's value minus 1 when above 1, else 0.
    int32_t ShotIndex() const;
    OFX::DoubleParam* CoefficientParam(const std::string& name) const;
    // Writes a shot's loaded lens into the controls: the model, workflow, sizes, pixel aspect,
    // zoom and squeeze as plain values; the model's coefficients and the centre keyed at the
    // shot's frames where they vary over the lenses (old keys deleted first), else one plain
    // value. Nothing when lenses is empty. With progress, each key written moves the report
    // from `from` to 1. The old keys go before anything else is written, so a host without
    // keyframes refuses the first call with every control as it was: a lens that varies is then
    // an error and nothing changes, a fixed one is written as plain values. Defined with the
    // scene load.
    std::expected<void, std::string> WriteLens(const QuarvelinLib::ShotInfo& info,
                                               const std::vector<LensSetting>& lenses, LoadProgress* progress = nullptr,
                                               double from = 0.0);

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
