#pragma once
// The post-load upgrades as data: per record kind an ordered list of steps, each a gate on the
// record's attribute count and the attributes it writes with their types and values. Steps
// whose effect is a conversion carry a function instead. Used only inside the scene-file
// library.

#include <cstdint>
#include <span>

class QuaI;
class QuaScene;

namespace upgrade {

struct Context {
    QuaScene& scene;
    QuaI& app;                   // the same object: its seams answer the later subsystems
    double version;              // the file's scene version
    int code;                    // its version code
    const char* path = nullptr;  // the file being loaded
    bool meshLinkPass = false;   // an object group-8 step ran
};

// The record a step list runs on: row `row` of table `table`, or the scene record itself
// (table 0, row -1, where attribute a is row a of table 0).
struct Record {
    int table;
    int row;
    // The path of attribute a, ended by -1.
    void Path(int a, int (&p)[3]) const {
        if (row < 0)
            p[0] = table, p[1] = a, p[2] = -1;
        else
            p[0] = table, p[1] = row, p[2] = a;
    }
};

// Step code: runs one conversion on the record and answers the changes to count.
using StepCode = int (*)(Context&, const Record&);

enum class Op : uint8_t {
    Int,
    Dbl,
    Id64,
    Text,
    Table,
    None,
    Stamp,
    PrefInt,
    PrefDbl,
    NegPrefDbl,
    PrefText,
    UIColour,
    Point,
    Vector,
    List,
    Channel,
    ChannelAt0,
    Code,
};

// A gate of kAlso joins the step above (same decision, no count of its own); kAlways runs
// every time (code steps that test their own condition).
constexpr int kAlso = -1000;
constexpr int kAlways = 1 << 30;

struct Step {
    int gate = 0;
    int attr = 0;
    Op op = Op::Int;
    double v[5] = {};                // number, point, vector, or a channel's default key
    double k[5] = {0, 0, 0, -1, 0};  // a channel's key 0 (none while k[3] < 0)
    const char* text = "";
    int elemType = 0;
    int elemSize = 0;
    const void* dflt = nullptr;
    int count = 1;
    StepCode code = nullptr;
};

constexpr Step Int(int gate, int attr, int value, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::Int, .count = count};
    s.v[0] = value;
    return s;
}
constexpr Step Dbl(int gate, int attr, double value, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::Dbl, .count = count};
    s.v[0] = value;
    return s;
}
constexpr Step Id0(int gate, int attr, int count = 1) {
    return {.gate = gate, .attr = attr, .op = Op::Id64, .count = count};
}
constexpr Step Text(int gate, int attr, const char* text = "", int count = 1) {
    return {.gate = gate, .attr = attr, .op = Op::Text, .text = text, .count = count};
}
constexpr Step Tab(int gate, int attr, int count = 1) {
    return {.gate = gate, .attr = attr, .op = Op::Table, .count = count};
}
constexpr Step NoNode(int gate, int attr, int count = 1) {
    return {.gate = gate, .attr = attr, .op = Op::None, .count = count};
}
constexpr Step Stamp(int gate, int attr, int count = 1) {
    return {.gate = gate, .attr = attr, .op = Op::Stamp, .count = count};
}
constexpr Step PrefI(int gate, int attr, int pref, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::PrefInt, .count = count};
    s.v[0] = pref;
    return s;
}
constexpr Step PrefD(int gate, int attr, int pref, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::PrefDbl, .count = count};
    s.v[0] = pref;
    return s;
}
constexpr Step NegPrefD(int gate, int attr, int pref, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::NegPrefDbl, .count = count};
    s.v[0] = pref;
    return s;
}
constexpr Step PrefS(int gate, int attr, int pref, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::PrefText, .count = count};
    s.v[0] = pref;
    return s;
}
constexpr Step Colour(int gate, int attr, int index, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::UIColour, .count = count};
    s.v[0] = index;
    return s;
}
constexpr Step Pnt(int gate, int attr, double x, double y, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::Point, .count = count};
    s.v[0] = x, s.v[1] = y;
    return s;
}
constexpr Step Vect(int gate, int attr, double x, double y, double z, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::Vector, .count = count};
    s.v[0] = x, s.v[1] = y, s.v[2] = z;
    return s;
}
// A new empty list of elemType whose default element is the size bytes at dflt.
constexpr Step List(int gate, int attr, int elemType, int size, const void* dflt, int count = 1) {
    return {.gate = gate,
            .attr = attr,
            .op = Op::List,
            .elemType = elemType,
            .elemSize = size,
            .dflt = dflt,
            .count = count};
}
// A channel of DT_GENKEY keys with default {a, b, c, frame, type}; with a key, element 0 too.
struct Key5 {
    double a, b, c;
    int frame, type;
};
constexpr Step Chan(int gate, int attr, Key5 d, int count = 1) {
    Step s{.gate = gate, .attr = attr, .op = Op::Channel, .count = count};
    s.v[0] = d.a, s.v[1] = d.b, s.v[2] = d.c, s.v[3] = d.frame, s.v[4] = d.type;
    return s;
}
constexpr Step Chan(int gate, int attr, Key5 d, Key5 key, int count = 1) {
    Step s = Chan(gate, attr, d, count);
    s.k[0] = key.a, s.k[1] = key.b, s.k[2] = key.c, s.k[3] = key.frame, s.k[4] = key.type;
    return s;
}
// A channel with default d whose key at frame 0 is set to value through the keyed-channel
// setter (the new key takes the channel's key type).
constexpr Step ChanAt0(int gate, int attr, Key5 d, double value, int count = 1) {
    Step s = Chan(gate, attr, d, count);
    s.op = Op::ChannelAt0;
    s.k[0] = value;
    return s;
}
// A conversion: when its gate passes it counts `count` (by default 1, or 0 for kAlways) plus
// what the code answers.
constexpr Step Code(int gate, StepCode code, int count = -1) {
    return {.gate = gate, .op = Op::Code, .count = count >= 0 ? count : gate == kAlways ? 0 : 1, .code = code};
}

// The record's attribute count (0 for a row that is no table).
int AttrCount(const QuaScene& scene, const Record& rec);
// Runs the list on the record in order, each gate against the count read afresh; the changes.
int RunSteps(Context& ctx, const Record& rec, std::span<const Step> steps);

// The upgrade lists of each record kind, and the passes over whole tables.
int UpgradeTrees(Context& ctx);
int UpgradeSceneRecord(Context& ctx);
int UpgradeShot(Context& ctx, int shot);
int UpgradeObject(Context& ctx, int obj);
int UpgradeHierarchy(Context& ctx);
int UpgradeTracker(Context& ctx, int tracker);
int UpgradeMesh(Context& ctx, int mesh);
void UpgradeMeshLinks(Context& ctx);
int UpgradeSmallRecords(Context& ctx);
int UpgradePhases(Context& ctx);

// Converts the XFKEY paths (attributes 6 and 7) of an object to HEXKEY paths; 1 when done.
int ConvertObjectPaths(QuaScene& scene, int obj);
// The square-root repair of the eccentricity keys at (table, row, 125); one per key changed.
int RepairEccentricityKeys(QuaScene& scene, int table, int row);
// The curve flag lists 151-155 of a shot or preparation set that do not exist yet.
void MakeCurveFlagLists(QuaScene& scene, int table, int row);

}  // namespace upgrade
