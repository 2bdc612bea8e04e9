#pragma once
// The effect's parameter table: the one table of every parameter (built once on first use,
// safe under concurrent first calls), the three choice tables whose option positions are
// their enum values, the coefficient groups and which lens model uses which, and the readers
// that turn a choice parameter into its enum value.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plugin/ofxadapter.h"

namespace OFX {
class ChoiceParam;
}

// Enum values of the three choices, named by their keys.
namespace ModelValue {
inline constexpr int32_t Classic = 0;
inline constexpr int32_t RadialSquash = 1;
inline constexpr int32_t Radial4 = 2;
inline constexpr int32_t Radial4Std = 3;
inline constexpr int32_t Anamorphic6Merged = 4;
inline constexpr int32_t Anamorphic6MergedStd = 5;
inline constexpr int32_t Anamorphic6 = 6;
inline constexpr int32_t Anamorphic6Std = 7;
inline constexpr int32_t FisheyeStereographic = 8;
inline constexpr int32_t FisheyeEquidistant = 9;
inline constexpr int32_t FisheyeEquisolid = 10;
inline constexpr int32_t FisheyeOrthographic = 11;
}  // namespace ModelValue

namespace WorkflowValue {
inline constexpr int32_t RemoveWF2 = 0;  // "Undistorted 2"
inline constexpr int32_t ApplyWF2 = 1;   // "Redistorted 2"
inline constexpr int32_t RemoveWF1 = 2;  // "Undistorted 1"
inline constexpr int32_t RemoveWF0 = 3;  // "Zero-pass (undistort)"
inline constexpr int32_t ApplyWF0 = 4;   // "Zero-pass (redistort)"
}  // namespace WorkflowValue

namespace FilterValue {
inline constexpr int32_t Nearest = 0;
inline constexpr int32_t Bilinear = 1;
inline constexpr int32_t Lanczos2 = 2;
inline constexpr int32_t Lanczos3 = 3;
inline constexpr int32_t MitchellNetravali = 4;
}  // namespace FilterValue

struct LensModelRow {
    int32_t value;
    const char* key;
    const char* label;
    int32_t lensKind;  // the lens kind (1 to 12) the model stands for
    int32_t group;     // its coefficient group
};

struct ChoiceRow {
    int32_t value;
    const char* key;
    const char* label;
};

std::span<const LensModelRow> LensModelTable();  // 12 rows
std::span<const ChoiceRow> WorkflowTable();      // 5 rows
std::span<const ChoiceRow> FilterTable();        // 5 rows

// The 75 rows in page order: 14 main rows, then each coefficient group's row (closed)
// followed by the group's coefficient rows.
const std::vector<ParamSpec>& EffectParamTable();
std::vector<ParamSpec> BuildEffectParamTable();

// Coefficient groups 0 to 5.
const std::vector<int32_t>& CoefficientGroupList();
// Name and label of a group; empty for an index without a group.
std::string CoefficientGroupName(int32_t group);
std::string CoefficientGroupLabel(int32_t group);
// The group of a lens model value; 0 for a value outside the table.
int32_t CoefficientGroupOfModel(int32_t model);

// The current option of the parameter as an enum value. A missing parameter or an index
// outside the table gives the default: model 3, workflow 0, filter 2.
int32_t ReadLensModel(const OFX::ChoiceParam* param);
int32_t ReadWorkflow(const OFX::ChoiceParam* param);
int32_t ReadFilter(const OFX::ChoiceParam* param);

// (key, label) of each table row, in table order.
std::vector<ChoiceOption> LensModelOptions();
std::vector<ChoiceOption> WorkflowOptions();
std::vector<ChoiceOption> FilterOptions();

// The choice rows before their hint and animation steps.
ParamSpec MakeLensModelChoice(std::string name, std::string label);
ParamSpec MakeWorkflowChoice(std::string name, std::string label);
ParamSpec MakeFilterChoice(std::string name, std::string label);
