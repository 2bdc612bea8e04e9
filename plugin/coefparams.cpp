/*
 * Builds the lens coefficient parameters from a fixed list of names, a table of classic limits and
 * one row builder per group. BuildCoefficientRows picks the builder, which fills its rows through
 * the shared makers for polynomial, scale and rotation values or through local variants.
 * CoefficientRowsByGroup builds the listed groups once, and CoefficientEntriesOfGroup reduces
 * those rows to a second map. Neither map changes afterwards, so the references handed out stay
 * valid until static destruction.
 */
#include "plugin/coefparams.h"

#include <array>
#include <utility>

#include "plugin/paramtable.h"

namespace {

// The order must match the CoefId constants: a name inserted in the middle shifts the ids after
// it. C02 sits at 15, CX02 at 24 and CY02 at 33, and the nine names from each of these follow the
// order of kSuffixes.
constexpr std::array<const char*, 47> kCoefficientNames = {
    "Quadratic", "Cubic", "Quartic", "Eccentricity", "VScale", "C2",   "U2",   "V2",   "C4",   "U4",   "V4",   "C6",
    "C8",        "Scale", "AngFac",  "C02",          "C22",    "C04",  "C24",  "C44",  "C06",  "C26",  "C46",  "C66",
    "CX02",      "CX22",  "CX04",    "CX24",         "CX44",   "CX06", "CX26", "CX46", "CX66", "CY02", "CY22", "CY04",
    "CY24",      "CY44",  "CY06",    "CY26",         "CY46",   "CY66", "HSCL", "VSCL", "ROT",  "HCTR", "VCTR",
};

// Columns are id, label, minimum, default and maximum. The first row is also the fallback of
// FindClassicCoefficient. ClassicRows states the limits of ids 0 to 4 separately, so a change here
// has to be repeated there.
constexpr std::array<ClassicCoefficient, 7> kClassicCoefficients = {{
    {CoefId::Quadratic, "Distortion", -20, 0, 20},
    {CoefId::Cubic, "Cubic", -20, 0, 20},
    {CoefId::Quartic, "Quartic", -20, 0, 20},
    {CoefId::Eccentricity, "Eccentricity", -10, 1, 10},
    {CoefId::VScale, "Vertical Scale", 0.1, 1, 10},
    {CoefId::HCTR, "H Center", -1, 0, 1},
    {CoefId::VCTR, "V Center", -1, 0, 1},
}};

// The polynomial suffixes of the anamorphic groups, in row order.
constexpr std::array<const char*, 9> kSuffixes = {"02", "22", "04", "24", "44", "06", "26", "46", "66"};

CoefficientRow Own(int32_t id, ParamSpec spec) { return CoefficientRow{id, std::move(spec)}; }

// The classic rows and the Radial + Squash eccentricity are written out, not made by a maker.
ParamSpec ClassicPolyRow(std::string name, std::string label, const std::string& group) {
    // DisplayAround takes a centre and a half-width: (0, 1) displays -1 to 1 inside the limits of
    // -20 to 20. MakeCoefficientParam has the wider limits of -25 to 25.
    return MakeDoubleSpec(std::move(name), std::move(label), 0, -20, 20)
        .InGroup(group)
        .DisplayAround(0, 1)
        .WithDigits(6)
        .WithIncrement(0.001);
}

// Only the digits differ between the two callers: 4 for the classic row, 6 for the Radial + Squash
// one.
ParamSpec EccentricityRow(std::string name, std::string label, const std::string& group, int32_t digits) {
    return MakeDoubleSpec(std::move(name), std::move(label), 1, -10, 10)
        .InGroup(group)
        .DisplayAround(1, 1)
        .WithDigits(digits)
        .WithIncrement(0.001);
}

std::vector<CoefficientRow> ClassicRows(const std::string& g) {
    return {
        Own(CoefId::Quadratic,
            ClassicPolyRow("classicQuadratic", "Distortion", g).WithHint("Shown as Distortion x1000 in Quarvelin.")),
        Own(CoefId::Cubic, ClassicPolyRow("classicCubic", "Cubic", g)),
        Own(CoefId::Quartic, ClassicPolyRow("classicQuartic", "Quartic", g)),
        Own(CoefId::Eccentricity, EccentricityRow("classicEccentricity", "Eccentricity", g, 4)
                                      .WithHint("Squared form, so it may be negative.")),
        MakeScaleParam(CoefId::VScale, "classicVScale", "Vertical Scale", g),
    };
}

// Holds the same ids 0 to 4 as the classic group under other parameter names, so an id identifies
// a parameter only together with its group.
std::vector<CoefficientRow> RadialSquashRows(const std::string& g) {
    return {
        MakeCoefficientParam(CoefId::Quadratic, "modC2", "MOD C2", g),
        MakeCoefficientParam(CoefId::Cubic, "modC3", "MOD C3", g),
        MakeCoefficientParam(CoefId::Quartic, "modC4", "MOD C4", g),
        Own(CoefId::Eccentricity, EccentricityRow("modEccentricity", "MOD ECC", g, 6)),
        MakeScaleParam(CoefId::VScale, "modVScale", "MOD VSCL", g),
    };
}

std::vector<CoefficientRow> Radial4Rows(const std::string& g) {
    return {
        MakeCoefficientParam(CoefId::C2, "r4C2", "R4 C2", g), MakeCoefficientParam(CoefId::U2, "r4U2", "R4 U2", g),
        MakeCoefficientParam(CoefId::V2, "r4V2", "R4 V2", g), MakeCoefficientParam(CoefId::C4, "r4C4", "R4 C4", g),
        MakeCoefficientParam(CoefId::U4, "r4U4", "R4 U4", g), MakeCoefficientParam(CoefId::V4, "r4V4", "R4 V4", g),
    };
}

std::vector<CoefficientRow> Anamorphic6MergedRows(const std::string& g) {
    std::vector<CoefficientRow> rows;
    // Id and suffix advance together: i = 4 gives 15 + 4 = 19, the id of C44, in the row named
    // a6mC44.
    for (size_t i = 0; i < kSuffixes.size(); ++i)
        rows.push_back(MakeCoefficientParam(CoefId::C02 + int32_t(i), std::string("a6mC") + kSuffixes[i],
                                            std::string("A6M C") + kSuffixes[i], g));
    rows.push_back(MakeScaleParam(CoefId::HSCL, "a6mHScale", "A6M HSCL", g));
    rows.push_back(MakeScaleParam(CoefId::VSCL, "a6mVScale", "A6M VSCL", g));
    rows.push_back(MakeRotationParam("a6mRotation", "A6M ROT", g));
    return rows;
}

std::vector<CoefficientRow> Anamorphic6Rows(const std::string& g) {
    std::vector<CoefficientRow> rows;
    // Each axis starts at its own first id, so the X rows take 24 to 32 and the Y rows 33 to 41.
    // For Y, i = 2 gives 35, named a6CY04.
    const std::pair<const char*, int32_t> axes[] = {{"X", CoefId::CX02}, {"Y", CoefId::CY02}};
    for (const auto& [axis, first] : axes)
        for (size_t i = 0; i < kSuffixes.size(); ++i)
            rows.push_back(MakeCoefficientParam(first + int32_t(i), std::string("a6C") + axis + kSuffixes[i],
                                                std::string("A6 C") + axis + kSuffixes[i], g));
    // These three ids also appear in the merged group; the a6 and a6m prefixes keep the parameter
    // names apart.
    rows.push_back(MakeScaleParam(CoefId::HSCL, "a6HScale", "A6 HSCL", g));
    rows.push_back(MakeScaleParam(CoefId::VSCL, "a6VScale", "A6 VSCL", g));
    rows.push_back(MakeRotationParam("a6Rotation", "A6 ROT", g));
    return rows;
}

// C2 and C4 are shared with the Radial 4 group. The scale row is written out because its range, 0
// to 20, differs from the 0.1 to 10 of MakeScaleParam.
std::vector<CoefficientRow> FisheyeRows(const std::string& g) {
    return {
        MakeCoefficientParam(CoefId::C2, "fishC2", "FISH C2", g),
        MakeCoefficientParam(CoefId::C4, "fishC4", "FISH C4", g),
        MakeCoefficientParam(CoefId::C6, "fishC6", "FISH C6", g),
        MakeCoefficientParam(CoefId::C8, "fishC8", "FISH C8", g),
        Own(CoefId::Scale, MakeDoubleSpec("fishScale", "FISH Scale", 1, 0, 20)
                               .InGroup(g)
                               .DisplayAround(1, 0.5)
                               .WithDigits(6)
                               .WithIncrement(0.001)),
        // No display range of its own: the slider shows the range.
        Own(CoefId::AngFac, MakeDoubleSpec("fishAngleFactor", "FISH Angle Factor", 1, 0, 2)
                                .InGroup(g)
                                .WithDigits(6)
                                .WithIncrement(0.001)),
    };
}

}  // namespace

std::span<const char* const> CoefficientIdTable() { return kCoefficientNames; }

std::span<const ClassicCoefficient> ClassicCoefficientTable() { return kClassicCoefficients; }

const ClassicCoefficient& FindClassicCoefficient(int32_t id) {
    for (const ClassicCoefficient& row : kClassicCoefficients)
        if (row.id == id) return row;
    // An id such as 5 matches no row and gets the Distortion row, so a caller that must notice a
    // miss has to compare the returned id.
    return kClassicCoefficients.front();
}

CoefficientRow MakeCoefficientParam(int32_t id, std::string name, std::string label, std::string group) {
    return {id, MakeDoubleSpec(std::move(name), std::move(label), 0, -25, 25)
                    .InGroup(std::move(group))
                    .DisplayAround(0, 1)
                    .WithDigits(6)
                    .WithIncrement(0.001)};
}

// The lower limit of 0.1 keeps zero and negative scales out of the range; the display runs from
// 0.5 to 1.5.
CoefficientRow MakeScaleParam(int32_t id, std::string name, std::string label, std::string group) {
    return {id, MakeDoubleSpec(std::move(name), std::move(label), 1, 0.1, 10)
                    .InGroup(std::move(group))
                    .DisplayAround(1, 0.5)
                    .WithDigits(6)
                    .WithIncrement(0.001)};
}

CoefficientRow MakeRotationParam(std::string name, std::string label, std::string group) {
    // About 15 degrees; the decimal itself, not pi/12.
    return {CoefId::ROT, MakeDoubleSpec(std::move(name), std::move(label), 0, -0.2618, 0.2618)
                             .InGroup(std::move(group))
                             .WithDigits(6)
                             .WithIncrement(0.001)
                             .NotAnimated()
                             .WithHint("In radians.")};
}

// Makes fresh rows on each call; CoefficientRowsByGroup holds the shared copy. A new group needs a
// case here as well as a place in CoefficientGroupList.
std::vector<CoefficientRow> BuildCoefficientRows(int32_t group) {
    const std::string g = CoefficientGroupName(group);
    switch (group) {
    case 0: return ClassicRows(g);
    case 1: return RadialSquashRows(g);
    case 2: return Radial4Rows(g);
    case 3: return Anamorphic6MergedRows(g);
    case 4: return Anamorphic6Rows(g);
    case 5: return FisheyeRows(g);
    default: return {};
    }
}

const std::map<int32_t, std::vector<CoefficientRow>>& CoefficientRowsByGroup() {
    // Function-local statics: one caller builds, concurrent first callers wait.
    static const std::map<int32_t, std::vector<CoefficientRow>> rows = [] {
        std::map<int32_t, std::vector<CoefficientRow>> made;
        // A listed group without a case in BuildCoefficientRows still gets a key here, with an
        // empty vector.
        for (int32_t g : CoefficientGroupList()) made[g] = BuildCoefficientRows(g);
        return made;
    }();
    return rows;
}

const std::vector<CoefficientEntry>& CoefficientEntriesOfGroup(int32_t group) {
    // The first call also builds the row map if nothing has yet. The dependency runs one way, so
    // the two static initialisers cannot wait on each other. A group with no rows gets no key here
    // and is answered with the empty list.
    static const std::map<int32_t, std::vector<CoefficientEntry>> entries = [] {
        std::map<int32_t, std::vector<CoefficientEntry>> made;
        for (const auto& [g, rows] : CoefficientRowsByGroup())
            for (const CoefficientRow& row : rows)
                made[g].push_back(CoefficientEntry{row.id, row.spec.name, row.spec.animates});
        return made;
    }();
    static const std::vector<CoefficientEntry> none;
    // find inserts nothing, unlike operator[], so concurrent readers can share the map without a
    // lock.
    auto found = entries.find(group);
    return found != entries.end() ? found->second : none;
}
