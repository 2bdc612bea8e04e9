/*
 * Turns a table of parameter rows into OFX parameters and later finds the live parameters again
 * from the same rows. The Make functions build a row and the chained modifiers return altered
 * copies of it. DescribeParams walks the table once, defining a host parameter for each row of a
 * known kind and registering groups by name so that later rows can attach to them. SetGroupSecret
 * walks the same table to show or hide a group with its contents, reaching the live parameters
 * through FetchParam. Both depend on a group's row coming before the rows that name it.
 */
#include "plugin/ofxadapter.h"

#include <algorithm>
#include <set>

#include "base/saturatedint.h"
#include "openfx/support/ofxsImageEffect.h"
#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsParam.h"

// --- rows ---

ParamSpec ParamSpec::WithHint(std::string text) const {
    // Like the other modifiers, this works on a copy: the row it is called on stays unchanged, so
    // a shared base row can be reused, and a discarded result has no effect.
    ParamSpec copy = *this;
    copy.hint = std::move(text);
    return copy;
}

// The name is not checked here. A group that is missing, or that comes later in the table, shows
// up as a warning from ApplyCommon.
ParamSpec ParamSpec::InGroup(std::string groupName) const {
    ParamSpec copy = *this;
    copy.group = std::move(groupName);
    return copy;
}

// Read for the Double and Double2D kinds; zero or less leaves the host's own setting, because
// DescribeParams tests for a positive value.
ParamSpec ParamSpec::WithDigits(int32_t n) const {
    ParamSpec copy = *this;
    copy.digits = n;
    return copy;
}

// The same holds for the step: it must be positive to reach the host, and the integer kinds do not
// read it.
ParamSpec ParamSpec::WithIncrement(double step) const {
    ParamSpec copy = *this;
    copy.increment = step;
    return copy;
}

// The bounds are neither ordered nor clamped to the hard limits here; EffectiveDisplayRange drops
// a range whose low is not below its high.
ParamSpec ParamSpec::WithDisplayRange(double low, double high) const {
    ParamSpec copy = *this;
    copy.hasDisplayRange = true;
    copy.displayMin = low;
    copy.displayMax = high;
    return copy;
}

ParamSpec ParamSpec::DisplayAround(double centre, double halfWidth) const {
    return WithDisplayRange(std::max(centre - halfWidth, minimum), std::min(centre + halfWidth, maximum));
}

// Has an effect on kinds that pass through ApplyAnimates, so not on groups or push buttons.
ParamSpec ParamSpec::NotAnimated() const {
    ParamSpec copy = *this;
    copy.animates = false;
    return copy;
}

// Read for group rows alone, where it decides whether the host first shows the group expanded.
ParamSpec ParamSpec::Closed() const {
    ParamSpec copy = *this;
    copy.open = false;
    return copy;
}

namespace {

// Sets what the kinds have in common; the remaining fields keep the defaults of ParamSpec until a
// Make function or a modifier changes them.
ParamSpec Start(int32_t kind, std::string name, std::string label) {
    ParamSpec row;
    row.kind = kind;
    row.name = std::move(name);
    row.label = std::move(label);
    return row;
}

}  // namespace

ParamSpec MakeGroupSpec(std::string name, std::string label) {
    return Start(ParamKind::Group, std::move(name), std::move(label));
}

ParamSpec MakeDoubleSpec(std::string name, std::string label, double defaultValue, double minimum, double maximum) {
    ParamSpec row = Start(ParamKind::Double, std::move(name), std::move(label));
    row.defaultValue = defaultValue;
    row.minimum = minimum;
    row.maximum = maximum;
    return row;
}

// The two components have separate defaults but share one minimum and one maximum.
ParamSpec MakeDouble2DSpec(std::string name, std::string label, double defaultX, double defaultY, double minimum,
                           double maximum) {
    ParamSpec row = Start(ParamKind::Double2D, std::move(name), std::move(label));
    row.defaultValue = defaultX;
    row.defaultY = defaultY;
    row.minimum = minimum;
    row.maximum = maximum;
    return row;
}

// Limits and default are fixed at 1 to 9999 and 1. They are held as doubles, like those of the
// other numeric kinds, and converted when described.
ParamSpec MakeIntSpec(std::string name, std::string label) {
    ParamSpec row = Start(ParamKind::Int, std::move(name), std::move(label));
    row.defaultValue = 1;
    row.minimum = 1;
    row.maximum = 9999;
    return row;
}

ParamSpec MakeInt2DSpec(std::string name, std::string label) {
    ParamSpec row = Start(ParamKind::Int2D, std::move(name), std::move(label));
    row.defaultValue = 0;
    row.defaultY = 0;
    row.minimum = 0;
    row.maximum = 65536;
    return row;
}

// Stored as a number because the row has one default field for numeric kinds; DescribeParams turns
// non-zero back into true.
ParamSpec MakeBooleanSpec(std::string name, std::string label, bool defaultValue) {
    ParamSpec row = Start(ParamKind::Boolean, std::move(name), std::move(label));
    row.defaultValue = defaultValue ? 1.0 : 0.0;
    return row;
}

// defaultIndex is a position in options, counted from zero, and is not checked against their
// number here.
ParamSpec MakeChoiceSpec(std::string name, std::string label, std::vector<ChoiceOption> options, int32_t defaultIndex) {
    ParamSpec row = Start(ParamKind::Choice, std::move(name), std::move(label));
    row.options = std::move(options);
    row.defaultValue = defaultIndex;
    return row;
}

ParamSpec MakeStringSpec(std::string name, std::string label, std::string defaultText) {
    ParamSpec row = Start(ParamKind::String, std::move(name), std::move(label));
    row.textDefault = std::move(defaultText);
    // DescribeParams casts this directly to OFX::StringTypeEnum, so it must be a value of that
    // enum.
    row.stringMode = 0;
    return row;
}

ParamSpec MakePushButtonSpec(std::string name, std::string label) {
    return Start(ParamKind::PushButton, std::move(name), std::move(label));
}

// --- adapter ---

namespace OfxAdapter {

// A row without a group returns early and stays at the top level. An unknown group is not fatal:
// the parameter is still defined, just without a parent, and the log names both.
void ApplyCommon(OFX::ParamDescriptor& param, const ParamSpec& row, const GroupRegistry& groups) {
    param.setLabel(row.label);
    if (!row.hint.empty()) param.setHint(row.hint);
    if (row.group.empty()) return;
    auto found = groups.find(row.group);
    if (found != groups.end() && found->second)
        param.setParent(*found->second);
    else
        OFX::Log::warning("OfxAdapter: parameter '%s' names unknown group '%s'", row.name.c_str(), row.group.c_str());
}

void ApplyAnimates(OFX::ValueParamDescriptor& param, const ParamSpec& row) {
    // Called only to switch animation off, so an animating row keeps the host's default.
    if (!row.animates) param.setAnimates(false);
}

// Without a display range of its own a row shows its hard limits. The negated comparison rejects
// equal and reversed bounds and also NaN, and the caller then sets no display range.
std::optional<std::pair<double, double>> EffectiveDisplayRange(const ParamSpec& row) {
    const double low = row.hasDisplayRange ? row.displayMin : row.minimum;
    const double high = row.hasDisplayRange ? row.displayMax : row.maximum;
    if (!(low < high)) return std::nullopt;
    return std::pair{low, high};
}

// Table order is the order in which parameters are defined and added to the page. Nested rows are
// added to the page too, besides being attached to their group.
void DescribeParams(OFX::ImageEffectDescriptor& effect, OFX::PageParamDescriptor& page,
                    const std::vector<ParamSpec>& table) {
    GroupRegistry groups;
    for (const ParamSpec& row : table) {
        const auto display = EffectiveDisplayRange(row);
        switch (row.kind) {
        case ParamKind::Group: {
            OFX::GroupParamDescriptor* p = effect.defineGroupParam(row.name);
            // Looked up before it enters the registry: a group never nests in itself.
            ApplyCommon(*p, row, groups);
            p->setOpen(row.open);
            groups[row.name] = p;
            page.addChild(*p);
            break;
        }
        case ParamKind::Double: {
            OFX::DoubleParamDescriptor* p = effect.defineDoubleParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            p->setDefault(row.defaultValue);
            p->setRange(row.minimum, row.maximum);
            if (row.digits > 0) p->setDigits(row.digits);
            if (display) p->setDisplayRange(display->first, display->second);
            if (row.increment > 0) p->setIncrement(row.increment);
            page.addChild(*p);
            break;
        }
        case ParamKind::Double2D: {
            OFX::Double2DParamDescriptor* p = effect.defineDouble2DParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            p->setDefault(row.defaultValue, row.defaultY);
            // The argument order is both minimums, then both maximums, so each shared bound is
            // passed twice; the display range below follows the same pattern.
            p->setRange(row.minimum, row.minimum, row.maximum, row.maximum);
            if (row.digits > 0) p->setDigits(row.digits);
            if (display) p->setDisplayRange(display->first, display->first, display->second, display->second);
            if (row.increment > 0) p->setIncrement(row.increment);
            page.addChild(*p);
            break;
        }
        case ParamKind::Int: {
            OFX::IntParamDescriptor* p = effect.defineIntParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            // The row holds doubles and the host wants integers. A plain cast of a double outside
            // the int range would be undefined behaviour in C++.
            p->setDefault(SaturatedInt32(row.defaultValue));
            p->setRange(SaturatedInt32(row.minimum), SaturatedInt32(row.maximum));
            if (display) p->setDisplayRange(SaturatedInt32(display->first), SaturatedInt32(display->second));
            page.addChild(*p);
            break;
        }
        case ParamKind::Int2D: {
            OFX::Int2DParamDescriptor* p = effect.defineInt2DParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            p->setDefault(SaturatedInt32(row.defaultValue), SaturatedInt32(row.defaultY));
            // Converted once and passed for both components, so x and y get identical integer
            // limits.
            const int lo = SaturatedInt32(row.minimum), hi = SaturatedInt32(row.maximum);
            p->setRange(lo, lo, hi, hi);
            if (display) {
                const int dlo = SaturatedInt32(display->first), dhi = SaturatedInt32(display->second);
                p->setDisplayRange(dlo, dlo, dhi, dhi);
            }
            page.addChild(*p);
            break;
        }
        case ParamKind::Boolean: {
            OFX::BooleanParamDescriptor* p = effect.defineBooleanParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            p->setDefault(row.defaultValue != 0);  // a NaN default counts as true
            page.addChild(*p);
            break;
        }
        case ParamKind::Choice: {
            OFX::ChoiceParamDescriptor* p = effect.defineChoiceParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            // The host shows the label; the key stays in the table.
            for (const ChoiceOption& option : row.options) p->appendOption(option.label, {});
            p->setDefault(SaturatedInt32(row.defaultValue));
            page.addChild(*p);
            break;
        }
        case ParamKind::String: {
            OFX::StringParamDescriptor* p = effect.defineStringParam(row.name);
            ApplyCommon(*p, row, groups);
            ApplyAnimates(*p, row);
            p->setDefault(row.textDefault);
            p->setStringType(static_cast<OFX::StringTypeEnum>(row.stringMode));
            page.addChild(*p);
            break;
        }
        case ParamKind::PushButton: {
            OFX::PushButtonParamDescriptor* p = effect.definePushButtonParam(row.name);
            // No ApplyAnimates here: a button has no value, and its descriptor is not a value
            // parameter.
            ApplyCommon(*p, row, groups);
            page.addChild(*p);
            break;
        }
        default: break;  // unknown kinds are skipped silently
        }
    }
}

// Must use the same kind and name pairing as DescribeParams, so a new kind needs a case in both
// switches. An unknown kind gives null, which the caller has to check.
OFX::Param* FetchParam(OFX::ImageEffect& effect, const ParamSpec& row) {
    switch (row.kind) {
    case ParamKind::Group: return effect.fetchGroupParam(row.name);
    case ParamKind::Double: return effect.fetchDoubleParam(row.name);
    case ParamKind::Double2D: return effect.fetchDouble2DParam(row.name);
    case ParamKind::Int: return effect.fetchIntParam(row.name);
    case ParamKind::Int2D: return effect.fetchInt2DParam(row.name);
    case ParamKind::Boolean: return effect.fetchBooleanParam(row.name);
    case ParamKind::Choice: return effect.fetchChoiceParam(row.name);
    case ParamKind::String: return effect.fetchStringParam(row.name);
    case ParamKind::PushButton: return effect.fetchPushButtonParam(row.name);
    default: return nullptr;
    }
}

void SetGroupSecret(OFX::ImageEffect& effect, const std::vector<ParamSpec>& table, const std::string& groupName,
                    bool hide) {
    // One pass over the group rows: the named group, then every group whose parent is
    // already listed (only groups whose row comes after their parent's).
    std::set<std::string> listed;
    bool found = false;
    // With rows A, B in A and C in B, hiding A lists A, then B through A, then C through B. With C
    // placed before B, C would be missed, because B is not listed yet when C is visited.
    for (const ParamSpec& row : table) {
        if (row.kind != ParamKind::Group) continue;
        if (row.name == groupName) {
            listed.insert(row.name);
            found = true;
        } else if (!row.group.empty() && listed.count(row.group)) {
            listed.insert(row.name);
        }
    }
    // An unknown name changes no parameter; the warning is its only trace.
    if (!found) {
        OFX::Log::warning("OfxAdapter: no such group '%s'", groupName.c_str());
        return;
    }
    for (const ParamSpec& row : table) {
        // The named group is tested by itself because its own parent is usually not listed. Other
        // rows, nested groups included, qualify through their parent.
        const bool isNamedGroup = row.kind == ParamKind::Group && row.name == groupName;
        if (!isNamedGroup && !(!row.group.empty() && listed.count(row.group))) continue;
        // The same flag goes to the whole subtree, so showing a group also reveals members that
        // had been hidden individually. A null result, from a row of unknown kind, is skipped.
        if (OFX::Param* param = FetchParam(effect, row)) param->setIsSecret(hide);
    }
}

}  // namespace OfxAdapter
