#pragma once
// The lens coefficient parameters: six groups of double rows, one per family of lens models,
// each row holding one coefficient id of CoefficientIdTable. Built once on first use (safe
// under concurrent first calls) and read-only afterwards.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "plugin/ofxadapter.h"

// Coefficient ids: positions in CoefficientIdTable.
namespace CoefId {
inline constexpr int32_t Quadratic = 0;
inline constexpr int32_t Cubic = 1;
inline constexpr int32_t Quartic = 2;
inline constexpr int32_t Eccentricity = 3;
inline constexpr int32_t VScale = 4;
inline constexpr int32_t C2 = 5;
inline constexpr int32_t U2 = 6;
inline constexpr int32_t V2 = 7;
inline constexpr int32_t C4 = 8;
inline constexpr int32_t U4 = 9;
inline constexpr int32_t V4 = 10;
inline constexpr int32_t C6 = 11;
inline constexpr int32_t C8 = 12;
inline constexpr int32_t Scale = 13;
inline constexpr int32_t AngFac = 14;
inline constexpr int32_t C02 = 15;  // C02 ... C66: 15 to 23
inline constexpr int32_t C66 = 23;
inline constexpr int32_t CX02 = 24;  // CX02 ... CX66: 24 to 32
inline constexpr int32_t CX66 = 32;
inline constexpr int32_t CY02 = 33;  // CY02 ... CY66: 33 to 41
inline constexpr int32_t CY66 = 41;
inline constexpr int32_t HSCL = 42;
inline constexpr int32_t VSCL = 43;
inline constexpr int32_t ROT = 44;
inline constexpr int32_t HCTR = 45;  // the lens centre: held by lensCentre, no coefficient row
inline constexpr int32_t VCTR = 46;
}  // namespace CoefId

// The 47 coefficient names; an id is its position.
std::span<const char* const> CoefficientIdTable();

// A classic lens coefficient with its label, limits and default.
struct ClassicCoefficient {
    int32_t id;
    const char* label;
    double minimum;
    double defaultValue;
    double maximum;
};
// Seven rows: ids 0 to 4, 45 and 46.
std::span<const ClassicCoefficient> ClassicCoefficientTable();
// The row of the id, or the first row when no row has it.
const ClassicCoefficient& FindClassicCoefficient(int32_t id);

// A coefficient id with the row of the parameter that holds it.
struct CoefficientRow {
    int32_t id = 0;
    ParamSpec spec;
};

// A row reduced to what the instance needs of it.
struct CoefficientEntry {
    int32_t id = 0;
    std::string name;
    bool animates = true;
    bool operator==(const CoefficientEntry&) const = default;
};

// Double, default 0, range -25 to 25, display -1 to 1, 6 digits, increment 0.001, animated.
CoefficientRow MakeCoefficientParam(int32_t id, std::string name, std::string label, std::string group);
// Double, default 1, range 0.1 to 10, display 0.5 to 1.5, 6 digits, increment 0.001, animated.
CoefficientRow MakeScaleParam(int32_t id, std::string name, std::string label, std::string group);
// Id ROT: double, default 0, range -0.2618 to 0.2618, 6 digits, increment 0.001, not animated.
CoefficientRow MakeRotationParam(std::string name, std::string label, std::string group);

// The rows of one coefficient group (0 to 5), in page order; empty for any other index.
std::vector<CoefficientRow> BuildCoefficientRows(int32_t group);
// Every group's rows by group index.
const std::map<int32_t, std::vector<CoefficientRow>>& CoefficientRowsByGroup();
// The entries of one group's rows, in the same order; one shared empty list for an index
// without a group. Called from render threads as well as from instance actions.
const std::vector<CoefficientEntry>& CoefficientEntriesOfGroup(int32_t group);
