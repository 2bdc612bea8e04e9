#pragma once
// The command line of quarvelin-render, and the parsing of parameter values by the type the
// effect gave each parameter. Parsing checks the form of every argument; values of effect
// parameters are checked once the effect has said what they are (ParseParamValue).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/render/imageio.h"

namespace render {

struct ParamSetting {
    std::string name;
    std::string value;
};

struct Options {
    bool help = false;
    bool version = false;  // --version: the plug-in's version, from the bundle found
    std::string bundle;    // --bundle: a NAME.ofx.bundle folder or the binary in it; "" to search
    std::string input;     // -i: "" renders the built-in chart
    std::string output;    // -o
    // Short forms of the common controls, as typed (values parsed against the effect).
    std::optional<std::string> model, workflow, filter, coefficient;
    std::vector<ParamSetting> settings;         // --set name=value, in command-line order
    std::optional<Depth> depth;                 // --depth 8|16|float; default: the input's (EXR: float)
    std::optional<int> channels;                // --components rgb|rgba; default: the input's
    int chartWidth = 1920, chartHeight = 1080;  // --size WxH, the chart only
    bool sizeGiven = false;
    std::string scene;        // --scene: a .qvs whose lens the effect loads first
    std::optional<int> shot;  // --shot N (1-based), with --scene
    double frame = 0;         // --frame F: the time rendered at
};

// Parses the arguments after the program name. Errors are one sentence naming the argument.
// An output is required unless --help or --version is given, and must end in .png or .exr.
std::expected<Options, std::string> ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

// What the chart is rendered with unless the command line says otherwise: a known distortion
// re-applied to the straight grid, so the lines come out curved.
inline constexpr std::string_view kChartWorkflow = "Redistorted 2";
inline constexpr double kChartCoefficient = -0.1;

// The parameter -k sets: the first coefficient of the lens model's own group (model values
// 0 to 11 as the effect's "lensModel" choice numbers them; others are Classic).
std::string_view MainCoefficientOfModel(int model);

// What the effect said about one of its parameters.
struct ParamInfo {
    std::string name;
    std::string type;                  // kOfxParamType...
    std::vector<double> min, max;      // per dimension; empty when the effect set none
    std::vector<std::string> options;  // choice labels, in option order
};

// A parsed value: one number per dimension (booleans 0/1, choices the option index), or the
// text of a string parameter.
struct ParamValue {
    std::vector<double> numbers;
    std::string text;
    bool isText = false;
};

// Numbers are read in the "C" format whatever the locale; several dimensions are separated
// by commas ("0.1,-0.2"). A choice takes its option's label (exactly, or ignoring letter case
// and everything but letters and digits: "lanczos3") or its index. Booleans take 0/1,
// true/false, yes/no, on/off. Values outside the parameter's range are refused.
std::expected<ParamValue, std::string> ParseParamValue(const ParamInfo& param, std::string_view text);

}  // namespace render
