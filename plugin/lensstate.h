#pragma once
// The lens setting (a lens model with its coefficient values by coefficient id, and the
// anamorphic squeeze) and the lens state (that setting with the sizes, pixel aspect, zoom,
// workflow and filter of one render): the value a render is built from and, compared exactly,
// the key of the lens-map cache. Also the per-model coefficient lists that tie coefficient ids
// to the fields of LensParams, and the model and coefficient queries built on them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lens/lensparams.h"
#include "plugin/library/choicevalues.h"

class EffectParams;

// --- coefficient lists ---

// Where a coefficient lands in LensParams: a named field, or coef[index].
enum class CoefficientTarget : int32_t {
    Quadratic,
    Cubic,
    Quartic,
    EccentricitySq,
    VScale,
    CentreU,
    CentreV,
    Coef,
};

struct CoefficientDescriptorEntry {
    int32_t id = 0;
    CoefficientTarget target = CoefficientTarget::Coef;
    int32_t index = 0;  // for the target Coef
};

// The coefficients a lens model uses, in order; a model outside 1 to 11 has the classic list.
const std::vector<CoefficientDescriptorEntry>& CoefficientDescriptorList(ModelValue model);
// The entry's default: the classic table's for a named target, the kind's for coef[index].
double CoefficientEntryDefault(ModelValue model, const CoefficientDescriptorEntry& entry);

// The lens kind of a model (kind 1 for a value without a row), and the first model of a kind.
int32_t KindOfModel(ModelValue model);
std::optional<ModelValue> ModelOfKind(int32_t kind);

// --- the lens setting ---

struct LensSetting {
    ModelValue model = ModelValue::Classic;
    std::map<int32_t, double> coefficients;  // by coefficient id
    double squeeze = 1.0;

    // Nothing when the model does not use the id; else the stored value or the default.
    std::optional<double> Get(int32_t id) const;
    // Stores the value when the model uses the id; false (nothing changed) otherwise.
    bool Set(int32_t id, double value);
    // Rebuilds the coefficients for the new model's list: stored values stay, missing ones
    // take their defaults, ids the new list lacks are dropped.
    void SetModel(ModelValue newModel);
    // HCTR and VCTR; 0 for one the model lacks.
    std::pair<double, double> Centre() const;
    void SetCentre(double x, double y);
    bool IsAllDefault() const;
    // A copy with every coef-target value multiplied by its kind's scale factor for image
    // radii scaled by s; named targets are never scaled.
    LensSetting ScaledForRenderScale(double s) const;

    bool operator==(const LensSetting&) const = default;
};

// The model with squeeze 1 and every coefficient of its list at its default.
LensSetting DefaultLensSetting(ModelValue model);

// The lens parameter block of a setting, and back.
LensParams LensParamsFromState(const LensSetting& setting);
LensSetting LensSettingFromParams(const LensParams& params);

// --- the lens state ---

struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The sizes of one render, copied by the lens map as one unit.
struct LensSizeBlock {
    ImageSize distortedSize;    // at the render scale
    ImageSize paddedSize;       // working size of RemoveWF1; 0 means the distorted size
    ImageSize undistortedSize;  // at the render scale
    double pixelAspect = 1.0;
    double zoomFactor = 1.0;
    bool operator==(const LensSizeBlock&) const = default;
};

// The effect's controls at one time, read from its parameters; a missing parameter leaves
// its field empty.
struct LensControls {
    WorkflowValue workflow = WorkflowValue::RemoveWF2;
    FilterValue filter = FilterValue::Lanczos2;
    ModelValue model = ModelValue::Radial4Std;
    std::vector<std::pair<int32_t, double>> coefficients;  // (id, value) of the model's group
    std::optional<double> squeeze;
    std::optional<std::pair<double, double>> centre;
    ImageSize distortedSize, undistortedSize, paddedSize;
    std::optional<double> pixelAspect, zoomFactor;
};

// Reads the controls at time t (the coefficient parameters of the model's group only).
LensControls ReadLensControls(const EffectParams& params, double t);

struct LensState {
    LensSetting setting;
    LensSizeBlock sizes;
    WorkflowValue workflow = WorkflowValue::RemoveWF2;
    FilterValue filter = FilterValue::Lanczos2;

    // The state of one render: the controls at time t, unset sizes filled from the source
    // size (sw, sh), sizes scaled by the render scale s. The coefficients are not rescaled:
    // the lens map works in scale-free normalised coordinates.
    static LensState FromParams(const EffectParams& params, double t, int32_t sw, int32_t sh, double s);
    static LensState FromControls(const LensControls& controls, int32_t sw, int32_t sh, double s);

    // The source and output sizes of the workflow.
    ImageSize InputSize() const;
    ImageSize OutputSize() const;
    bool HasDistortion() const;
    // True only where the lens map maps every position onto itself: no distortion, equal
    // input and output sizes, an effective zoom of 1 and, in RemoveWF1, a padded size that
    // is 0 or the undistorted size.
    bool IsIdentity() const;

    // The same lens map: everything but the filter, which does not enter it. (The lens-map
    // cache compares every field by its bits: SameLensState.)
    bool operator==(const LensState& other) const {
        return setting == other.setting && sizes == other.sizes && workflow == other.workflow;
    }
};

// --- model and coefficient queries ---

struct CoefficientDescriptor {
    int32_t id = 0;
    std::string label;
    double minimum = 0.0;
    double defaultValue = 0.0;
    double maximum = 0.0;
    bool placement = false;  // a centre or rotation coefficient
    bool centre = false;     // HCTR or VCTR
    bool primary = false;    // the model's first coefficient
};

// LensKindName of the model's kind; empty when there is none.
std::string ModelName(ModelValue model);
std::vector<ModelValue> AllModels();
bool IsFisheyeModel(ModelValue model);
bool IsAnamorphicModel(ModelValue model);
bool IsCoefficientOfModel(ModelValue model, int32_t id);
// Lookups of CoefficientIdTable: the empty name for an unknown id, nothing for an unknown
// name (compared exactly).
std::string CoefficientName(int32_t id);
std::optional<int32_t> CoefficientIdOfName(const std::string& name);
std::vector<CoefficientDescriptor> CoefficientDescriptors(ModelValue model);
std::optional<CoefficientDescriptor> FindCoefficientDescriptor(ModelValue model, int32_t id);
