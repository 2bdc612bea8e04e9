#include "tools/render/renderjob.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "ofxParam.h"
#include "tools/ofxhost/ofxhost.h"
#include "tools/render/chart.h"

namespace render {

namespace {

// Ends the job with its text.
struct Failure {
    std::string text;
};

// A bundle counts once its binary is there: a build tree makes the folder before the module.
bool HasBinary(const std::filesystem::path& bundle) {
    std::error_code ec;
    return std::filesystem::is_regular_file(bundle / "Contents" / "Linux-x86-64" / "QuarvelinLensDistortion.ofx", ec);
}

std::string StatusName(OfxStatus status) {
    switch (status) {
        case kOfxStatOK: return "kOfxStatOK";
        case kOfxStatFailed: return "kOfxStatFailed";
        case kOfxStatErrFatal: return "kOfxStatErrFatal";
        case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
        case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
        case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
        case kOfxStatErrExists: return "kOfxStatErrExists";
        case kOfxStatErrFormat: return "kOfxStatErrFormat";
        case kOfxStatErrMemory: return "kOfxStatErrMemory";
        case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
        case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
        case kOfxStatErrValue: return "kOfxStatErrValue";
        case kOfxStatReplyYes: return "kOfxStatReplyYes";
        case kOfxStatReplyNo: return "kOfxStatReplyNo";
        case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
        default: return "status " + std::to_string(status);
    }
}

bool Succeeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

std::vector<std::string> HostRecords(const ofxhost::Host& host) {
    std::vector<std::string> notes;
    for (const ofxhost::Message& m : host.Messages())
        if (!m.cleared) notes.push_back("plug-in message (" + m.type + "): " + m.text);
    for (const ofxhost::Fault& f : host.Faults()) notes.push_back("host fault: " + ofxhost::ToString(f));
    return notes;
}

const char* OfxDepth(Depth depth) {
    switch (depth) {
        case Depth::U8: return kOfxBitDepthByte;
        case Depth::U16: return kOfxBitDepthShort;
        case Depth::Half: return kOfxBitDepthHalf;
        case Depth::Float: return kOfxBitDepthFloat;
    }
    return kOfxBitDepthFloat;
}

const char* OfxComponents(int channels) { return channels == 4 ? kOfxImageComponentRGBA : kOfxImageComponentRGB; }

std::string Describe(const Picture& p, Depth depth) {
    return std::to_string(p.width) + "x" + std::to_string(p.height) + " " + (p.channels == 4 ? "RGBA" : "RGB") + " " +
           std::string(DepthName(depth));
}

// The picture to render: the input converted as asked, or the chart.
Picture SourcePicture(const Options& options) {
    if (options.input.empty()) {
        const Depth depth =
            options.depth.value_or(FormatOfName(options.output) == FileFormat::Exr ? Depth::Float : Depth::U8);
        return MakeChart(options.chartWidth, options.chartHeight, options.channels.value_or(3), depth);
    }
    auto read = ReadImage(options.input);
    if (!read) throw Failure{read.error()};
    Picture picture = std::move(*read);
    // The effect takes 8-bit, 16-bit and float pixels; half is rendered in float.
    const Depth fallback = picture.depth == Depth::Half ? Depth::Float : picture.depth;
    picture = ConvertDepth(picture, options.depth.value_or(fallback));
    if (options.channels) picture = ConvertChannels(picture, *options.channels);
    return picture;
}

ParamInfo InfoOf(const ofxhost::Param& param) {
    ParamInfo info;
    info.name = param.Name();
    info.type = param.Type();
    const ofxhost::PropertySet props = param.Properties();
    auto numbers = [&](const char* name) {
        std::vector<double> out;
        if (!props.Has(name)) return out;
        if (props.Type(name) == ofxhost::PropType::Int) {
            for (int v : props.Ints(name)) out.push_back(v);
        } else if (props.Type(name) == ofxhost::PropType::Double) {
            out = props.Doubles(name);
        }
        return out;
    };
    info.min = numbers(kOfxParamPropMin);
    info.max = numbers(kOfxParamPropMax);
    if (props.Has(kOfxParamPropChoiceOption)) info.options = props.Strings(kOfxParamPropChoiceOption);
    return info;
}

bool HasParam(const ofxhost::Instance& instance, const std::string& name) {
    for (const std::string& n : instance.ParamNames())
        if (n == name) return true;
    return false;
}

// Sets one control as a user would, so the effect hears of the change.
void ApplySetting(ofxhost::Instance& instance, const std::string& name, const std::string& text) {
    if (!HasParam(instance, name)) throw Failure{"unknown parameter '" + name + "'"};
    auto value = ParseParamValue(InfoOf(instance.GetParam(name)), text);
    if (!value) throw Failure{value.error()};
    const OfxStatus status =
        value->isText ? instance.UserSetText(name, value->text) : instance.UserSetValue(name, value->numbers);
    if (!Succeeded(status)) throw Failure{"the plug-in refused " + name + "=" + text + " (" + StatusName(status) + ")"};
}

void ApplyControls(ofxhost::Instance& instance, const Options& options) {
    const bool chart = options.input.empty();
    if (options.model) ApplySetting(instance, "lensModel", *options.model);
    if (options.workflow)
        ApplySetting(instance, "workflow", *options.workflow);
    else if (chart)
        ApplySetting(instance, "workflow", std::string(kChartWorkflow));
    if (options.filter) ApplySetting(instance, "filter", *options.filter);
    for (const ParamSetting& s : options.settings) ApplySetting(instance, s.name, s.value);

    // The first coefficient belongs to whichever model the settings above ended on.
    if (!options.coefficient && !chart) return;
    int model = 3;
    if (HasParam(instance, "lensModel")) {
        const std::vector<double> v = instance.GetParam("lensModel").Value();
        if (!v.empty()) model = int(v[0]);
    }
    const std::string coefficient(MainCoefficientOfModel(model));
    if (options.coefficient) {
        ApplySetting(instance, coefficient, *options.coefficient);
        return;
    }
    for (const ParamSetting& s : options.settings)
        if (s.name == coefficient) return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", kChartCoefficient);
    ApplySetting(instance, coefficient, text);
}

int RoundOut(double v, bool up) {
    const double r = up ? std::ceil(v) : std::floor(v);
    if (!(r > -2147483648.0 && r < 2147483647.0)) throw Failure{"the effect's region of definition is not a usable image size"};
    return int(r);
}

void RenderWithHost(const Options& options, RenderReport& report) {
    ofxhost::Host host;
    try {
        ofxhost::Plugin plugin;
        try {
            plugin = host.LoadPlugin(report.bundle);
        } catch (const std::runtime_error& e) {
            throw Failure{"cannot load the plug-in '" + report.bundle + "': " + e.what()};
        }
        if (const OfxStatus s = plugin.DescribeInContext(kOfxImageEffectContextFilter); !Succeeded(s))
            throw Failure{"the plug-in failed to describe its filter context (" + StatusName(s) + ")"};
        OfxStatus created = kOfxStatOK;
        std::unique_ptr<ofxhost::Instance> instance = plugin.CreateInstance(kOfxImageEffectContextFilter, &created);
        if (!instance) throw Failure{"the plug-in refused to create an instance (" + StatusName(created) + ")"};

        const Picture& source = report.source;
        const char* depth = OfxDepth(source.depth);
        const char* components = OfxComponents(source.channels);
        // Top-down rows: file rows and buffer rows then run the same way.
        auto sourceImage = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, source.width, source.height}, depth,
                                                            components, ofxhost::Image::Rows::TopDown);
        for (int row = 0; row < source.height; ++row)
            std::memcpy(sourceImage->PixelAddress(0, source.height - 1 - row), source.Row(row), source.RowBytes());
        instance->GetClip("Source").SetImage(sourceImage);
        const ofxhost::Clip outputClip = instance->GetClip("Output");
        outputClip.SetFormat(depth, components);
        outputClip.SetConnected(true);

        ApplyControls(*instance, options);

        const ofxhost::RegionResult rod = instance->GetRegionOfDefinition(0);
        if (!Succeeded(rod.status))
            throw Failure{"the plug-in failed to give its region of definition (" + StatusName(rod.status) + ")"};
        const OfxRectI bounds{RoundOut(rod.rect.x1, false), RoundOut(rod.rect.y1, false), RoundOut(rod.rect.x2, true),
                              RoundOut(rod.rect.y2, true)};
        const long long width = (long long)bounds.x2 - bounds.x1, height = (long long)bounds.y2 - bounds.y1;
        if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
            throw Failure{"the effect asks for an output of " + std::to_string(width) + "x" + std::to_string(height) +
                          " pixels, outside 1 to " + std::to_string(kMaxImageSide)};
        auto outputImage = std::make_shared<ofxhost::Image>(bounds, depth, components, ofxhost::Image::Rows::TopDown);
        outputClip.SetImage(outputImage);

        const ofxhost::RenderArgs args;
        const auto start = std::chrono::steady_clock::now();
        const ofxhost::IdentityResult identity = instance->IsIdentity(args);
        if (identity.status == kOfxStatOK && identity.clip == "Source") {
            // A host shows the source frame itself instead of rendering.
            report.identity = true;
            report.result = source;
        } else if (!Succeeded(identity.status)) {
            throw Failure{"the plug-in failed the identity test (" + StatusName(identity.status) + ")"};
        } else {
            if (const OfxStatus s = instance->Render(args); !Succeeded(s))
                throw Failure{"the render failed (" + StatusName(s) + ")"};
            report.result = Picture(int(width), int(height), source.channels, source.depth);
            for (int row = 0; row < int(height); ++row)
                std::memcpy(report.result.Row(row), outputImage->PixelAddress(bounds.x1, bounds.y2 - 1 - row),
                            report.result.RowBytes());
        }
        report.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!outputImage->GuardsIntact() || !sourceImage->GuardsIntact())
            throw Failure{"the plug-in wrote outside the image buffers"};
        instance.reset();
        report.notes = HostRecords(host);
    } catch (...) {
        report.notes = HostRecords(host);
        throw;
    }
}

}  // namespace

std::expected<std::string, std::string> FindBundle(const Options& options, const std::string& pluginPath,
                                                   const std::string& programFolder) {
    if (!options.bundle.empty()) {
        std::error_code ec;
        if (!std::filesystem::exists(options.bundle, ec)) return std::unexpected("no plug-in bundle at '" + options.bundle + "'");
        return options.bundle;
    }
    std::vector<std::filesystem::path> looked;
    std::string_view list = pluginPath;
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string folder(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (!folder.empty()) looked.push_back(std::filesystem::path(folder) / kBundleName);
    }
    if (!programFolder.empty()) looked.push_back(std::filesystem::path(programFolder).parent_path() / kBundleName);
    looked.push_back(std::filesystem::path("/usr/OFX/Plugins") / kBundleName);
    for (const auto& candidate : looked)
        if (HasBinary(candidate)) return candidate.string();
    std::string where;
    for (const auto& candidate : looked) where += "\n  " + candidate.string();
    return std::unexpected("no plug-in bundle found; give --bundle PATH or set OFX_PLUGIN_PATH. Looked for:" + where);
}

std::expected<RenderReport, RenderFailure> RunRenderJob(const Options& options, const std::string& bundle) {
    RenderReport report;
    report.bundle = bundle;
    try {
        report.source = SourcePicture(options);
        RenderWithHost(options, report);
    } catch (const Failure& f) {
        return std::unexpected(RenderFailure{f.text, report.notes});
    } catch (const std::bad_alloc&) {
        return std::unexpected(RenderFailure{"out of memory", report.notes});
    } catch (const std::exception& e) {
        return std::unexpected(RenderFailure{e.what(), report.notes});
    }
    if (auto written = WriteImage(options.output, report.result); !written)
        return std::unexpected(RenderFailure{written.error(), report.notes});
    return report;
}

std::string SummaryLine(const Options& options, const RenderReport& report) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", report.milliseconds);
    const Depth stored = StoredDepth(FormatOfName(options.output).value_or(FileFormat::Exr), report.result.depth);
    return (options.input.empty() ? std::string("chart") : options.input) + " " +
           Describe(report.source, report.source.depth) + " -> " + options.output + " " +
           Describe(report.result, stored) + ", " + ms + " ms" + (report.identity ? " (identity)" : "");
}

}  // namespace render
