#pragma once
// Parameter rows and the adapter between a table of them and the support layer. A row is a
// plain value written as a constructor followed by builder steps; the adapter turns a table
// into descriptors (describe in context), hides or shows a group on a live instance, and
// fetches the instance parameter of a row. The adapter catches nothing: a host refusal
// thrown by the support layer reaches the caller.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OFX {
class GroupParamDescriptor;
class ImageEffect;
class ImageEffectDescriptor;
class PageParamDescriptor;
class Param;
class ParamDescriptor;
class ValueParamDescriptor;
}  // namespace OFX

// The kinds of a row. A row holding any other number is skipped by the adapter.
namespace ParamKind {
inline constexpr int32_t Group = 0;
inline constexpr int32_t Double = 1;
inline constexpr int32_t Double2D = 2;
inline constexpr int32_t Int = 3;
inline constexpr int32_t Int2D = 4;
inline constexpr int32_t Boolean = 5;
inline constexpr int32_t Choice = 6;
inline constexpr int32_t String = 7;
inline constexpr int32_t PushButton = 8;
}  // namespace ParamKind

// One option of a choice: the key names it in the table that supplied it and never reaches
// the host; the label is what the host shows.
struct ChoiceOption {
    std::string key;
    std::string label;
};

// One parameter row. The member initialisers are the initial values every constructor
// starts from.
struct ParamSpec {
    int32_t kind = ParamKind::Double;
    std::string name;  // the host's parameter name
    std::string label;
    std::string hint;         // empty: none
    std::string group;        // name of the group row holding it; empty: the page's top level
    double defaultValue = 0;  // value, x, option index, or non-zero for true
    double defaultY = 0;      // y of the 2-D kinds
    std::string textDefault;  // string rows
    double minimum = 0;       // both components of the 2-D kinds
    double maximum = 0;
    bool hasDisplayRange = false;
    double displayMin = 0;
    double displayMax = 0;
    int32_t digits = 0;    // 0: not set
    double increment = 0;  // 0: not set
    bool animates = true;
    bool open = true;  // group rows
    std::vector<ChoiceOption> options;
    int32_t stringMode = 0;  // the support layer's string type, 0 single line ... 5 rich text

    void Reset() { *this = ParamSpec{}; }

    // Builder steps: each returns a changed copy.
    ParamSpec WithHint(std::string text) const;
    ParamSpec InGroup(std::string groupName) const;
    ParamSpec WithDigits(int32_t n) const;
    ParamSpec WithIncrement(double step) const;
    ParamSpec WithDisplayRange(double low, double high) const;
    // A display range of the given half width around centre, cut to the row's range as it
    // stands at this step.
    ParamSpec DisplayAround(double centre, double halfWidth) const;
    ParamSpec NotAnimated() const;
    ParamSpec Closed() const;
};

ParamSpec MakeGroupSpec(std::string name, std::string label);
ParamSpec MakeDoubleSpec(std::string name, std::string label, double defaultValue, double minimum, double maximum);
// One range for both components.
ParamSpec MakeDouble2DSpec(std::string name, std::string label, double defaultX, double defaultY, double minimum,
                           double maximum);
// Every integer row: default 1, range 1 to 9999.
ParamSpec MakeIntSpec(std::string name, std::string label);
// Every integer 2-D row: default (0, 0), range 0 to 65536.
ParamSpec MakeInt2DSpec(std::string name, std::string label);
ParamSpec MakeBooleanSpec(std::string name, std::string label, bool defaultValue);
ParamSpec MakeChoiceSpec(std::string name, std::string label, std::vector<ChoiceOption> options, int32_t defaultIndex);
ParamSpec MakeStringSpec(std::string name, std::string label, std::string defaultText);
ParamSpec MakePushButtonSpec(std::string name, std::string label);

namespace OfxAdapter {

// Group descriptors defined so far in one DescribeParams call, by name.
using GroupRegistry = std::map<std::string, OFX::GroupParamDescriptor*>;

// Defines every row of the table on the effect descriptor, in table order, each a child of
// page. A row naming a group whose row has not come yet is logged and stays at top level.
void DescribeParams(OFX::ImageEffectDescriptor& effect, OFX::PageParamDescriptor& page,
                    const std::vector<ParamSpec>& table);

// Hides (hide true) or shows the named group row, every row in it and every group nested in
// it whose row comes after its parent's. A name that is no group row is logged; nothing
// changes then.
void SetGroupSecret(OFX::ImageEffect& effect, const std::vector<ParamSpec>& table, const std::string& groupName,
                    bool hide);

// The instance parameter of the row's kind and name; nullptr when the instance lacks it or
// the kind is outside 0 to 8.
OFX::Param* FetchParam(OFX::ImageEffect& effect, const ParamSpec& row);

// Label, hint when not empty, and the parent group when the registry has it.
void ApplyCommon(OFX::ParamDescriptor& param, const ParamSpec& row, const GroupRegistry& groups);
// Sets "not animated" when the row does not animate; otherwise the host's default stands.
void ApplyAnimates(OFX::ValueParamDescriptor& param, const ParamSpec& row);
// The explicit display range, else the hard range; none when low >= high.
std::optional<std::pair<double, double>> EffectiveDisplayRange(const ParamSpec& row);

}  // namespace OfxAdapter
