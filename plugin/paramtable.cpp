/*
 * Three constant tables serve both directions of a choice: their rows become the options given to
 * the host, and the index read back from the host picks the row whose enum value the effect uses.
 * Describing and reading therefore have to use the same table in the same order. The full
 * parameter table joins these choices with the plain rows written out here and with the
 * coefficient rows that come from CoefficientRowsByGroup. A group index ties the parts together:
 * it is the last field of a lens model row, the position in kGroups and the key of the coefficient
 * map.
 */
#include "plugin/paramtable.h"

#include <array>

#include "openfx/support/ofxsParam.h"
#include "plugin/coefparams.h"

namespace {

// A row's position is its option index, which differs from the lens kind in the fourth field:
// Radial4Std sits at index 3, has lens kind 6 and uses group 2. Moving or inserting a row changes
// what an index already stored by a host means. Models may share a group and so its controls, as
// the four fisheye rows do with group 5.
constexpr std::array<LensModelRow, 12> kLensModels = {{
    {ModelValue::Classic, "Classic", "Classic", 1, 0},
    {ModelValue::RadialSquash, "RadialSquash", "Radial + Squash", 4, 1},
    {ModelValue::Radial4, "Radial4", "Radial 4th-order", 2, 2},
    {ModelValue::Radial4Std, "Radial4Std", "Std. Radial 4th-order", 6, 2},
    {ModelValue::Anamorphic6Merged, "Anamorphic6Merged", "Anamorphic, Merged 6th-order", 5, 3},
    {ModelValue::Anamorphic6MergedStd, "Anamorphic6MergedStd", "Std. Anamorphic, Merged 6th-order", 8, 3},
    {ModelValue::Anamorphic6, "Anamorphic6", "Anamorphic 6th-order", 3, 4},
    {ModelValue::Anamorphic6Std, "Anamorphic6Std", "Std. Anamorphic 6th-order", 7, 4},
    {ModelValue::FisheyeStereographic, "FisheyeStereographic", "Fisheye, Stereographic", 9, 5},
    {ModelValue::FisheyeEquidistant, "FisheyeEquidistant", "Fisheye, Equidistant", 10, 5},
    {ModelValue::FisheyeEquisolid, "FisheyeEquisolid", "Fisheye, Equisolid", 11, 5},
    {ModelValue::FisheyeOrthographic, "FisheyeOrthographic", "Fisheye, Orthographic", 12, 5},
}};

// RemoveWF2 has to stay first: MakeWorkflowChoice passes the literal 0 as its default, while
// ReadWorkflow falls back to RemoveWF2 by name.
constexpr std::array<ChoiceRow<WorkflowValue>, 5> kWorkflows = {{
    {WorkflowValue::RemoveWF2, "RemoveWF2", "Undistorted 2"},
    {WorkflowValue::ApplyWF2, "ApplyWF2", "Redistorted 2"},
    {WorkflowValue::RemoveWF1, "RemoveWF1", "Undistorted 1"},
    {WorkflowValue::RemoveWF0, "RemoveWF0", "Zero-pass (undistort)"},
    {WorkflowValue::ApplyWF0, "ApplyWF0", "Zero-pass (redistort)"},
}};

// The render casts the filter's enum value straight to the warp's filter number, so order, enum
// and warp have to change together.
constexpr std::array<ChoiceRow<FilterValue>, 5> kFilters = {{
    {FilterValue::Nearest, "Nearest", "Nearest"},
    {FilterValue::Bilinear, "Bilinear", "Bilinear"},
    {FilterValue::Lanczos2, "Lanczos2", "Lanczos-2"},
    {FilterValue::Lanczos3, "Lanczos3", "Lanczos-3"},
    {FilterValue::MitchellNetravali, "MitchellNetravali", "Mitchell-Netravali"},
}};

// The position in kGroups is the group index. The name becomes the group row's parameter name in
// the host, the label only its caption.
struct GroupRow {
    const char* name;
    const char* label;
};

// "Merged" comes last in group 3's label, unlike the model labels.
constexpr std::array<GroupRow, 6> kGroups = {{
    {"classicCoefficients", "Classic"},
    {"radialSquashCoefficients", "Radial + Squash"},
    {"radial4Coefficients", "Radial 4th-order"},
    {"anamorphic6MergedCoefficients", "Anamorphic 6th-order, Merged"},
    {"anamorphic6Coefficients", "Anamorphic 6th-order"},
    {"fisheyeCoefficients", "Fisheye"},
}};

// Uses only the key and label, so one template serves both row types. Option i comes from row i,
// which ReadChoice relies on.
template <class Rows>
std::vector<ChoiceOption> OptionsOf(const Rows& rows) {
    std::vector<ChoiceOption> options;
    for (const auto& row : rows) options.push_back(ChoiceOption{row.key, row.label});
    return options;
}

// Position of the first row holding the value; 0 when none does.
template <class Rows, class Value>
int32_t PositionOf(const Rows& rows, Value value) {
    // Compares values instead of casting the enum, so a default follows its row if the table is
    // reordered.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].value == value) return int32_t(i);
    // 0 is also a real position, so a caller cannot tell a missing value from a match in the first
    // row.
    return 0;
}

// The enum value of the parameter's current option, or the fallback.
template <class Rows, class Value>
Value ReadChoice(const OFX::ChoiceParam* param, const Rows& rows, Value fallback) {
    if (!param) return fallback;
    // Starts out of range, so an index that getValue leaves unset ends in the fallback.
    int index = -1;
    param->getValue(index);
    // The sign is settled before the cast to an unsigned type. With the five filters, 0 to 4 pass
    // and 5 gives the fallback.
    if (index < 0 || size_t(index) >= rows.size()) return fallback;
    return rows[size_t(index)].value;
}

const char* const kSceneFileHint =
    "Path of a Quarvelin .qvs scene to read the solved lens of its first shot into the controls below, replacing "
    "whatever they hold. An animated lens is keyed across the frames of the shot, using the scene's own frame "
    "numbers. Everything stays editable afterwards, and clearing this leaves the values alone.";
const char* const kBrowseSceneHint = "Choose the Quarvelin .qvs scene to read the lens from.";
const char* const kShotHint =
    "Which shot of the scene above to read the lens from, numbered from one. Re-reads the lens when changed, and is "
    "limited to the shots the chosen scene holds — disabled when it holds only one, or when no scene is chosen.";
const char* const kLensModelHint =
    "Distortion model to apply. Only the coefficients this model uses are shown; the others keep their values.";
const char* const kWorkflowHint =
    "Match the lens workflow run in Quarvelin. Undistorted 1 removes distortion at the original size, as for "
    "Undistorted(1). For Redistorted(2), Undistorted 2 removes distortion into a larger undistorted plate, and "
    "Redistorted 2 re-applies it to a render of that plate. Zero-pass is for a lens taken straight from the solver, "
    "with no lens workflow run: it removes or applies distortion over an undistorted plate of any size, typically "
    "enlarged to hold the overscan.";
const char* const kFilterHint = "Reconstruction filter used when resampling.";
const char* const kLensCentreHint =
    "Optical centre of the lens, in Quarvelin UV coordinates: the image is -1 to +1 vertically and -aspect to "
    "+aspect horizontally, measured from the centre of the frame.";
// Integer 2-D rows default to (0, 0), so size controls left untouched fall under the zero case
// these hints describe.
const char* const kDistortedSizeHint = "Size of the as-shot plate. Zero takes it from the input.";
const char* const kUndistortedSizeHint =
    "Size of the undistorted plate, which workflow 2 makes larger than the distorted one. Zero takes it from the "
    "input.";
const char* const kPaddedSizeHint =
    "Working size workflow 1 undistorts through before delivering the original size. Zero means the same as the "
    "distorted size. Ignored by the workflow 2 modes.";
const char* const kPixelAspectHint =
    "Pixel aspect ratio of the footage, which is not the same thing as the anamorphic squeeze of the lens.";
const char* const kAnamorphicSqueezeHint =
    "Squeeze of the taking lens. This applies to every model, not just the anamorphic ones: it does not itself "
    "distort, but the distortion is evaluated in squeezed space.";
const char* const kZoomFactorHint =
    "Extra scaling applied while undistorting, used by workflow 1 to keep the corrected image inside the delivered "
    "frame. Ignored by the workflow 2 modes.";

}  // namespace

// The spans view arrays with static storage, so they stay valid for the whole run and own nothing.
std::span<const LensModelRow> LensModelTable() { return kLensModels; }
std::span<const ChoiceRow<WorkflowValue>> WorkflowTable() { return kWorkflows; }
std::span<const ChoiceRow<FilterValue>> FilterTable() { return kFilters; }

// Has to list each index of kGroups; the order here is the order of the groups in the parameter
// table.
const std::vector<int32_t>& CoefficientGroupList() {
    static const std::vector<int32_t> groups = {0, 1, 2, 3, 4, 5};
    return groups;
}

std::string CoefficientGroupName(int32_t group) {
    return group >= 0 && size_t(group) < kGroups.size() ? kGroups[size_t(group)].name : "";
}

std::string CoefficientGroupLabel(int32_t group) {
    return group >= 0 && size_t(group) < kGroups.size() ? kGroups[size_t(group)].label : "";
}

// Searches by enum value, not by position: FisheyeEquisolid gives 5. The result 0 for an unknown
// value is also Classic's real group.
int32_t CoefficientGroupOfModel(ModelValue model) {
    for (const LensModelRow& row : kLensModels)
        if (row.value == model) return row.group;
    return 0;
}

// Each reader's fallback equals the default of the matching Make...Choice function, so a missing
// parameter acts like one left untouched.
ModelValue ReadLensModel(const OFX::ChoiceParam* param) {
    return ReadChoice(param, kLensModels, ModelValue::Radial4Std);
}
WorkflowValue ReadWorkflow(const OFX::ChoiceParam* param) {
    return ReadChoice(param, kWorkflows, WorkflowValue::RemoveWF2);
}
FilterValue ReadFilter(const OFX::ChoiceParam* param) { return ReadChoice(param, kFilters, FilterValue::Lanczos2); }

std::vector<ChoiceOption> LensModelOptions() { return OptionsOf(kLensModels); }
std::vector<ChoiceOption> WorkflowOptions() { return OptionsOf(kWorkflows); }
std::vector<ChoiceOption> FilterOptions() { return OptionsOf(kFilters); }

// The options and the default position come from the same table; the lookup currently gives 3.
ParamSpec MakeLensModelChoice(std::string name, std::string label) {
    return MakeChoiceSpec(std::move(name), std::move(label), LensModelOptions(),
                          PositionOf(kLensModels, ModelValue::Radial4Std));
}

ParamSpec MakeWorkflowChoice(std::string name, std::string label) {
    return MakeChoiceSpec(std::move(name), std::move(label), WorkflowOptions(), 0);
}

// The default position is currently 2, the Lanczos2 row.
ParamSpec MakeFilterChoice(std::string name, std::string label) {
    return MakeChoiceSpec(std::move(name), std::move(label), FilterOptions(),
                          PositionOf(kFilters, FilterValue::Lanczos2));
}

// Builds a fresh table on each call; EffectParamTable keeps the shared one.
std::vector<ParamSpec> BuildEffectParamTable() {
    // The "geometry" row has to precede the rows that name it, since DescribeParams leaves a row
    // at top level when its group has not come yet. DisplayAround(1, 1) asks for 0 to 2 and is cut
    // to each row's range: 0.1 to 2 for pixelAspect, 0.01 to 2 for anamorphicSqueeze, and the full
    // 0 to 2 for zoomFactor. Of the value rows here, only lensCentre and zoomFactor omit
    // NotAnimated and so can be keyed.
    std::vector<ParamSpec> table = {
        MakeStringSpec("sceneFile", "Quarvelin Scene", "").WithHint(kSceneFileHint).NotAnimated(),
        MakePushButtonSpec("browseScene", "Browse...").WithHint(kBrowseSceneHint),
        MakeIntSpec("shot", "Shot").WithHint(kShotHint).WithDisplayRange(1, 10).NotAnimated(),
        MakeLensModelChoice("lensModel", "Lens Model").WithHint(kLensModelHint).NotAnimated(),
        MakeWorkflowChoice("workflow", "Workflow").WithHint(kWorkflowHint).NotAnimated(),
        MakeFilterChoice("filter", "Filter").WithHint(kFilterHint).NotAnimated(),
        MakeDouble2DSpec("lensCentre", "Lens Center", 0, 0, -2, 2)
            .WithHint(kLensCentreHint)
            .WithDigits(6)
            .WithIncrement(0.001)
            .WithDisplayRange(-1, 1),
        MakeGroupSpec("geometry", "Image Geometry").Closed(),
        MakeInt2DSpec("distortedSize", "Distorted Size").WithHint(kDistortedSizeHint).InGroup("geometry").NotAnimated(),
        MakeInt2DSpec("undistortedSize", "Undistorted Size")
            .WithHint(kUndistortedSizeHint)
            .InGroup("geometry")
            .NotAnimated(),
        MakeInt2DSpec("paddedSize", "Padded Size").WithHint(kPaddedSizeHint).InGroup("geometry").NotAnimated(),
        MakeDoubleSpec("pixelAspect", "Pixel Aspect", 1, 0.1, 10)
            .WithHint(kPixelAspectHint)
            .InGroup("geometry")
            .WithDigits(4)
            .WithIncrement(0.001)
            .DisplayAround(1, 1)
            .NotAnimated(),
        MakeDoubleSpec("anamorphicSqueeze", "Anamorphic Squeeze", 1, 0.01, 100)
            .WithHint(kAnamorphicSqueezeHint)
            .InGroup("geometry")
            .WithDigits(4)
            .WithIncrement(0.001)
            .DisplayAround(1, 1)
            .NotAnimated(),
        MakeDoubleSpec("zoomFactor", "Zoom Factor", 1, 0, 10)
            .WithHint(kZoomFactorHint)
            .InGroup("geometry")
            .WithDigits(4)
            .WithIncrement(0.001)
            .DisplayAround(1, 1),
    };
    const auto& rowsByGroup = CoefficientRowsByGroup();
    // Each group row is pushed before its coefficient rows, so the group is already registered
    // when DescribeParams reaches them.
    for (int32_t g : CoefficientGroupList()) {
        table.push_back(MakeGroupSpec(CoefficientGroupName(g), CoefficientGroupLabel(g)).Closed());
        // A group without an entry in the map still gets its own row, just with nothing pushed
        // after it. The specs are copied, so the table does not depend on the map afterwards.
        if (auto found = rowsByGroup.find(g); found != rowsByGroup.end())
            for (const CoefficientRow& row : found->second) table.push_back(row.spec);
    }
    return table;
}

// Building on first call, not at namespace scope, avoids relying on the initialisation order of
// other source files. If the build throws, the static stays uninitialised and the next call tries
// again.
const std::vector<ParamSpec>& EffectParamTable() {
    static const std::vector<ParamSpec> table = BuildEffectParamTable();
    return table;
}
