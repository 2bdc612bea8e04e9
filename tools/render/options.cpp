/*
 * Parses the command line into an Options record and turns the text of a parameter value into
 * numbers or a string. ParseCommandLine walks the arguments once and settles what can be checked
 * without the plug-in, such as option names, depth, chart size and the output's extension. Values
 * meant for the effect's own parameters stay text there, because checking them takes a ParamInfo;
 * ParseParamValue does that for one parameter and hands choices and booleans to their own parsers.
 * The first error ends the work and comes back as a finished message through std::unexpected.
 */
#include "tools/render/options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "ofxParam.h"

namespace render {

namespace {

// Accepts a value only if the whole text is a number, so "12px" fails because ptr stops before the
// end. A leading '+' is taken off first since std::from_chars does not accept one. On failure
// value may be left unset, so callers must test the result before reading it.
bool ParseInt(std::string_view text, long long& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// std::from_chars also reads "inf" and "nan", which the isfinite test turns away. The decimal
// point is a dot in any locale.
bool ParseDouble(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(value);
}

// Gives the shortest text that reads back as the same double, so 0.1 in a message is "0.1". The
// longest such text is 24 characters, which fits the buffer.
std::string FormatNumber(double value) {
    char buffer[32];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
}

// Lower-case letters and digits only: "Lanczos-3" and "lanczos3" meet here.
std::string Folded(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            out += char(ch - 'A' + 'a');
        else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
            out += ch;
    }
    return out;
}

// Keeps empty parts: "1,,2" gives three parts and "1," gives two, so a stray comma shows up as a
// wrong count or as a part that is not a number. The views point into text, which must outlive
// them.
std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

// Counts the numbers a value of this type has. 0 means the type takes no numeric value, and
// ParseParamValue reports it as such.
int Dimensions(const std::string& type) {
    if (type == kOfxParamTypeInteger || type == kOfxParamTypeDouble || type == kOfxParamTypeBoolean ||
        type == kOfxParamTypeChoice)
        return 1;
    if (type == kOfxParamTypeInteger2D || type == kOfxParamTypeDouble2D) return 2;
    if (type == kOfxParamTypeInteger3D || type == kOfxParamTypeDouble3D || type == kOfxParamTypeRGB) return 3;
    if (type == kOfxParamTypeRGBA) return 4;
    return 0;
}

bool IsIntegerType(const std::string& type) {
    return type == kOfxParamTypeInteger || type == kOfxParamTypeInteger2D || type == kOfxParamTypeInteger3D;
}

std::string BadValue(const ParamInfo& param, std::string_view text, const std::string& why) {
    return "bad value '" + std::string(text) + "' for parameter '" + param.name + "': " + why;
}

// Tries the exact label, then the folded label, then the index. Labels come before indexes, so
// with the options "8" and "4" the text "4" selects the second one although index 4 does not
// exist. Whichever way it matched, the value is the option's index.
std::expected<ParamValue, std::string> ParseChoice(const ParamInfo& param, std::string_view text) {
    const long long count = static_cast<long long>(param.options.size());
    // The exact pass comes first because two labels may fold to the same text; the folded pass
    // would then always give the earlier one.
    for (long long i = 0; i < count; ++i)
        if (param.options[size_t(i)] == text) return ParamValue{{double(i)}, {}, false};
    const std::string folded = Folded(text);
    // Text without letters or digits folds to nothing and would match a label that does the same,
    // so it skips this pass.
    if (!folded.empty())
        for (long long i = 0; i < count; ++i)
            if (Folded(param.options[size_t(i)]) == folded) return ParamValue{{double(i)}, {}, false};
    long long index;
    if (ParseInt(text, index) && index >= 0 && index < count) return ParamValue{{double(index)}, {}, false};
    std::string list;
    for (const std::string& option : param.options) list += (list.empty() ? "\"" : ", \"") + option + "\"";
    return std::unexpected(
        BadValue(param, text,
                 count == 0 ? std::string("the choice has no options")
                            : "expected one of " + list + " or an index 0 to " + std::to_string(count - 1)));
}

// Folding makes the words independent of letter case, so "TRUE" and "Yes" are accepted.
std::expected<ParamValue, std::string> ParseBoolean(const ParamInfo& param, std::string_view text) {
    const std::string folded = Folded(text);
    if (folded == "1" || folded == "true" || folded == "yes" || folded == "on") return ParamValue{{1.0}, {}, false};
    if (folded == "0" || folded == "false" || folded == "no" || folded == "off") return ParamValue{{0.0}, {}, false};
    return std::unexpected(BadValue(param, text, "expected 0 or 1, true or false, yes or no, on or off"));
}

// Splits "--name=value" into its two halves; value stays empty without '='.
void SplitLongOption(std::string_view arg, std::string& name, std::optional<std::string>& value) {
    // Splits at the first '=', so the value may contain more of them: "--set=modC2=0.1" gives
    // "--set" and "modC2=0.1". An empty value after '=' is still set, which lets the caller tell
    // "--input=" from "--input".
    const size_t eq = arg.find('=');
    name = std::string(arg.substr(0, eq));
    if (eq != std::string_view::npos) value = std::string(arg.substr(eq + 1));
}

}  // namespace

std::expected<ParamValue, std::string> ParseParamValue(const ParamInfo& param, std::string_view text) {
    const std::string& type = param.type;
    // Text parameters are taken whole and before the split at commas, so commas in them survive.
    // The last field marks the value as text.
    if (type == kOfxParamTypeString || type == kOfxParamTypeCustom) return ParamValue{{}, std::string(text), true};
    if (type == kOfxParamTypeChoice) return ParseChoice(param, text);
    if (type == kOfxParamTypeBoolean) return ParseBoolean(param, text);
    const int dims = Dimensions(type);
    if (dims == 0) return std::unexpected("parameter '" + param.name + "' (" + type + ") takes no value");
    const std::vector<std::string_view> parts = SplitCommas(text);
    const bool integer = IsIntegerType(type);
    const std::string wanted =
        dims == 1 ? (integer ? "an integer" : "a number")
                  : std::to_string(dims) + (integer ? " integers" : " numbers") + " separated by commas";
    // The count must match exactly: a 2-D parameter given "0.5" is refused, the one number is not
    // used for both.
    if (int(parts.size()) != dims) return std::unexpected(BadValue(param, text, "expected " + wanted));
    ParamValue value;
    for (int d = 0; d < dims; ++d) {
        double number;
        if (integer) {
            long long i;
            // Integers are held to the 32-bit range before the limits are checked. Every such
            // integer fits a double exactly, so storing it as one loses nothing.
            if (!ParseInt(parts[size_t(d)], i) || i < INT32_MIN || i > INT32_MAX)
                return std::unexpected(BadValue(param, text, "expected " + wanted));
            number = double(i);
        } else if (!ParseDouble(parts[size_t(d)], number)) {
            return std::unexpected(BadValue(param, text, "expected " + wanted));
        }
        // min and max may hold fewer entries than the parameter has dimensions; a missing entry
        // leaves that side open and prints as -inf or inf. The limits themselves are allowed
        // values.
        const bool hasMin = size_t(d) < param.min.size(), hasMax = size_t(d) < param.max.size();
        if ((hasMin && number < param.min[size_t(d)]) || (hasMax && number > param.max[size_t(d)]))
            return std::unexpected(BadValue(param, text,
                                            FormatNumber(number) + " is outside " +
                                                (hasMin ? FormatNumber(param.min[size_t(d)]) : std::string("-inf")) +
                                                " to " +
                                                (hasMax ? FormatNumber(param.max[size_t(d)]) : std::string("inf"))));
        value.numbers.push_back(number);
    }
    return value;
}

// Maps a model index to the name of one coefficient parameter. Neighbouring indexes share a name:
// 2 and 3 both give "r4C2", 8 to 11 give "fishC2". Index 0 and any index without a case fall to
// "classicQuadratic", so a model added later needs its own case here.
std::string_view MainCoefficientOfModel(int model) {
    switch (model) {
    case 1: return "modC2";
    case 2:
    case 3: return "r4C2";
    case 4:
    case 5: return "a6mC02";
    case 6:
    case 7: return "a6CX02";
    case 8:
    case 9:
    case 10:
    case 11: return "fishC2";
    default: return "classicQuadratic";
    }
}

// A repeated option replaces its earlier value, except --set, which collects them in the order
// given. Checks that involve two options wait until the loop is over, so the order of the
// arguments does not matter to them.
std::expected<Options, std::string> ParseCommandLine(const std::vector<std::string>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name;
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            SplitLongOption(arg, name, inlineValue);
        } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
            // A short option is exactly two characters and takes its value from the next argument,
            // so "-k=1" is not split and is reported as an unexpected argument.
            name = arg;
        } else {
            return std::unexpected("unexpected argument '" + arg + "' (input and output are given with -i and -o)");
        }
        if (name == "-h" || name == "--help") {
            if (inlineValue) return std::unexpected("option '" + name + "' takes no value");
            options.help = true;
            continue;
        }
        if (name == "--version") {
            if (inlineValue) return std::unexpected("option '" + name + "' takes no value");
            options.version = true;
            continue;
        }
        // Options that take a value. Each name needs a branch below too: the last else handles
        // whatever is left as --size, so a name added only here would have its value parsed as a
        // size.
        static constexpr std::string_view kValued[] = {
            "-i",      "--input",      "-o",         "--output", "--bundle", "--set",  "-m",
            "--model", "-w",           "--workflow", "-f",       "--filter", "-k",     "--coefficient",
            "--depth", "--components", "--size",     "--scene",  "--shot",   "--frame"};
        bool known = false;
        for (std::string_view v : kValued) known = known || v == name;
        // Tested before the value is fetched, so a misspelt option at the end of the line is
        // called unknown rather than lacking a value.
        if (!known) return std::unexpected("unknown option '" + name + "'");
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, which is what makes "-k -0.1"
            // work. Advancing i keeps the loop from reading it again as an option.
            value = args[++i];
        } else {
            return std::unexpected("option '" + name + "' needs a value");
        }
        // An empty value counts as missing, whether from "--input=" or from an empty argument.
        // "--set NAME=" gets past this, since its value is the text "NAME=".
        if (value.empty()) return std::unexpected("option '" + name + "' needs a value");

        if (name == "-i" || name == "--input") {
            options.input = value;
        } else if (name == "-o" || name == "--output") {
            options.output = value;
        } else if (name == "--bundle") {
            options.bundle = value;
        } else if (name == "--set") {
            const size_t eq = value.find('=');
            // The name must not be empty but the value may be, so a text parameter can be cleared
            // with "NAME=". Whether the parameter exists is not known here.
            if (eq == std::string::npos || eq == 0)
                return std::unexpected("--set needs NAME=VALUE, not '" + value + "'");
            options.settings.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else if (name == "-m" || name == "--model") {
            options.model = value;
        } else if (name == "-w" || name == "--workflow") {
            options.workflow = value;
        } else if (name == "-f" || name == "--filter") {
            options.filter = value;
        } else if (name == "-k" || name == "--coefficient") {
            options.coefficient = value;
        } else if (name == "--depth") {
            if (value == "8")
                options.depth = Depth::U8;
            else if (value == "16")
                options.depth = Depth::U16;
            else if (value == "float")
                options.depth = Depth::Float;
            else
                return std::unexpected("--depth takes 8, 16 or float, not '" + value + "'");
        } else if (name == "--components") {
            const std::string folded = Folded(value);
            if (folded == "rgb")
                options.channels = 3;
            else if (folded == "rgba")
                options.channels = 4;
            else
                return std::unexpected("--components takes rgb or rgba, not '" + value + "'");
        } else if (name == "--scene") {
            options.scene = value;
        } else if (name == "--shot") {
            long long n = 0;
            // The upper limit is the largest 32-bit int, so the cast below cannot overflow. As n
            // is at least 1, the test of options.shot after the loop sees any shot that was given.
            if (!ParseInt(value, n) || n < 1 || n > 2147483647LL)
                return std::unexpected("--shot takes a shot number from 1, not '" + value + "'");
            options.shot = int(n);
        } else if (name == "--frame") {
            const char* end = value.data() + value.size();
            double f = 0;
            auto [ptr, ec] = std::from_chars(value.data(), end, f);
            // Negative and fractional frames are accepted; trailing text, infinity and NaN are
            // not.
            if (ec != std::errc() || ptr != end || !std::isfinite(f))
                return std::unexpected("--frame takes a frame number, not '" + value + "'");
            options.frame = f;
        } else {  // --size
            // Splits at the first x of either case: "1920x1080" gives 1920 and 1080, while in
            // "1x2x3" the second half is "2x3", which is no integer. Both sides are limited before
            // they are narrowed to int. The product is not checked here.
            const size_t x = value.find_first_of("xX");
            long long w = 0, h = 0;
            if (x == std::string::npos || !ParseInt(std::string_view(value).substr(0, x), w) ||
                !ParseInt(std::string_view(value).substr(x + 1), h) || w < 1 || h < 1 || w > kMaxImageSide ||
                h > kMaxImageSide)
                return std::unexpected("--size takes WIDTHxHEIGHT, each 1 to " + std::to_string(kMaxImageSide) +
                                       ", not '" + value + "'");
            options.chartWidth = int(w);
            options.chartHeight = int(h);
            options.sizeGiven = true;
        }
    }
    // Neither needs an output file, so the checks below are skipped. The loop has already finished
    // by now, so a bad option elsewhere on the line is still an error.
    if (options.help || options.version) return options;
    if (options.output.empty()) return std::unexpected("no output file given (-o FILE.png or FILE.exr)");
    // The format is looked up only for its error, so that a wrong extension is reported before
    // anything is loaded or rendered.
    if (auto format = FormatOfName(options.output); !format) return std::unexpected(format.error());
    if (options.shot && options.scene.empty()) return std::unexpected("--shot chooses a shot of the --scene file");
    // Tests sizeGiven rather than the numbers, so an explicit --size equal to the default is
    // refused as well.
    if (!options.input.empty() && options.sizeGiven)
        return std::unexpected("--size sets the size of the built-in chart and cannot be used with an input image");
    return options;
}

// Written by hand, not built from the option table, so a change to an option or its accepted
// values in ParseCommandLine has to be repeated here. The text ends with its own newline, and main
// prints it unchanged.
std::string UsageText() {
    return "Usage: quarvelin-render [options] -o OUTPUT\n"
           "Renders an image, or without -i the built-in test chart, through the Quarvelin Lens Distortion\n"
           "effect and writes the result (PNG for 8 or 16 bits, EXR for float; chosen by the extension).\n"
           "\n"
           "  -i, --input FILE        PNG or EXR image to render (default: the test chart)\n"
           "  -o, --output FILE       result, ending in .png or .exr\n"
           "  --bundle PATH           plug-in bundle or binary (default: the bundle in a folder of\n"
           "                          $OFX_PLUGIN_PATH or its sub-folders, the build tree's bundle, then\n"
           "                          /usr/OFX/Plugins and its sub-folders)\n"
           "  -m, --model MODEL       lens model, by its label or index (e.g. \"Classic\", radial4th-order, 3)\n"
           "  -w, --workflow FLOW     workflow, by its label or index (e.g. \"Undistorted 2\", redistorted2)\n"
           "  -f, --filter FILTER     resampling filter, by its label or index (e.g. lanczos3, bilinear)\n"
           "  -k, --coefficient X     the lens model's first coefficient\n"
           "  --set NAME=VALUE        any parameter by name; 2-D values as X,Y (repeatable, applied after\n"
           "                          -m, -w and -f, before -k)\n"
           "  --depth 8|16|float      pixel depth of the render (default: the input's, float for EXR; for\n"
           "                          the chart 8 with a PNG output, float with an EXR one)\n"
           "  --components rgb|rgba   channels of the render (default: the input's; RGB for the chart)\n"
           "  --size WxH              size of the test chart (default 1920x1080)\n"
           "  --scene FILE            load the lens of a Quarvelin scene (.qvs) into the controls first,\n"
           "                          as a user setting the effect's scene control does\n"
           "  --shot N                the scene's shot to load (default 1)\n"
           "  --frame F               the frame (host time) to render (default 0)\n"
           "  --version               the version of the plug-in found (with --bundle, of that one)\n"
           "  -h, --help              this text\n"
           "\n"
           "The chart is a grid of lines 64 pixels apart with a dot in every cell, centred on the image;\n"
           "unless told otherwise (or a scene was loaded) it is rendered with workflow \"Redistorted 2\" and a\n"
           "first coefficient of -0.1. The output's depth follows the render; a float render written as PNG is stored "
           "in\n"
           "16 bits, and half EXR input is written as half unless --depth is given.\n"
           "\n"
           "The render works on premultiplied colour: PNG alpha (straight) is premultiplied before it and\n"
           "divided out again for a PNG output; EXR is taken as premultiplied. The effect sees an EXR's\n"
           "display window as its frame, at the file's pixel aspect ratio; when the effect keeps the\n"
           "frame's size the output keeps the input's data and display windows and pixel aspect ratio.\n"
           "\n"
           "Exit status: 0 when the image was written, 1 when anything failed, 2 for a bad command line\n"
           "(an unknown option or parameter, or a value it does not take).\n";
}

}  // namespace render
