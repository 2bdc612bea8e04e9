#pragma once
// The effect's parameter table: the one table of every parameter (built once on first use,
// safe under concurrent first calls), the three choice tables whose option positions are
// their enum values, the coefficient groups and which lens model uses which, and the readers
// that turn a choice parameter into its enum value.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plugin/library/choicevalues.h"
#include "plugin/ofxadapter.h"

namespace OFX {
class ChoiceParam;
}

struct LensModelRow {
    ModelValue value;
    const char* key;
    const char* label;
    int32_t lensKind;  // the lens kind (1 to 12) the model stands for
    int32_t group;     // its coefficient group
};

template <class Value>
struct ChoiceRow {
    Value value;
    const char* key;
    const char* label;
};

std::span<const LensModelRow> LensModelTable();             // 12 rows
std::span<const ChoiceRow<WorkflowValue>> WorkflowTable();  // 5 rows
std::span<const ChoiceRow<FilterValue>> FilterTable();      // 5 rows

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
int32_t CoefficientGroupOfModel(ModelValue model);

// The current option of the parameter as an enum value. A missing parameter or an index
// outside the table gives the default: Radial4Std, RemoveWF2, Lanczos2.
ModelValue ReadLensModel(const OFX::ChoiceParam* param);
WorkflowValue ReadWorkflow(const OFX::ChoiceParam* param);
FilterValue ReadFilter(const OFX::ChoiceParam* param);

// (key, label) of each table row, in table order.
std::vector<ChoiceOption> LensModelOptions();
std::vector<ChoiceOption> WorkflowOptions();
std::vector<ChoiceOption> FilterOptions();

// The choice rows before their hint and animation steps.
ParamSpec MakeLensModelChoice(std::string name, std::string label);
ParamSpec MakeWorkflowChoice(std::string name, std::string label);
ParamSpec MakeFilterChoice(std::string name, std::string label);
