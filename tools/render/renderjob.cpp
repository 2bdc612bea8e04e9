/*
 * Finds an OpenFX plug-in, renders one picture through it and writes the result. RunRenderJob
 * drives the render: SourcePicture reads the input or draws the chart, FrameOf turns it into the
 * premultiplied frame the effect sees, RenderWithHost sets the clips and controls and renders, and
 * PlaceResult fits the output back to the input's layout. The helpers end a job by throwing
 * Failure, which RunRenderJob turns into its returned error, with the notes RenderWithHost left in
 * the shared RenderReport. FindBundle and PluginVersion stand beside this path and do not render.
 */
#include "tools/render/renderjob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "ofxMessage.h"
#include "ofxParam.h"
#include "tools/ofxhost/ofxhost.h"
#include "tools/render/chart.h"

namespace render {

namespace {

// Ends the job with its text.
struct Failure {
    std::string text;
    // True when a control's name or value was refused; RunRenderJob hands it on in RenderFailure.
    bool badCommandLine = false;
    // The plug-in's message the text already carries, left out of the notes.
    std::optional<ofxhost::Message> shown = std::nullopt;
};

// A bundle counts once its binary is there: a build tree makes the folder before the module.
bool HasBinary(const std::filesystem::path& bundle) {
    // With an error code, a missing or unreadable path answers false instead of throwing in the
    // middle of a search.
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

// kOfxStatReplyDefault means the plug-in left the action to its default, which is no failure for
// optional actions. The describe action is held to kOfxStatOK instead.
bool Succeeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

// Turns what the host recorded into notes, messages first and faults after them. Pass as `shown`
// the message a failure's text already quotes.
std::vector<std::string> HostRecords(const ofxhost::Host& host, const std::optional<ofxhost::Message>& shown = {}) {
    std::vector<std::string> notes;
    bool skipped = false;
    for (const ofxhost::Message& m : host.Messages()) {
        if (m.cleared) continue;
        // Only the first match is dropped, so an error posted twice still leaves one note.
        if (shown && !skipped && m.type == shown->type && m.text == shown->text) {
            skipped = true;
            continue;
        }
        notes.push_back("plug-in message (" + m.type + "): " + m.text);
    }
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
    // Reached only by a value outside the enumerators.
    return kOfxBitDepthFloat;
}

const char* OfxComponents(int channels) { return channels == 4 ? kOfxImageComponentRGBA : kOfxImageComponentRGB; }

// The depth is passed separately because a file may store another depth than the picture has in
// memory; SummaryLine relies on this.
std::string Describe(const Picture& p, Depth depth) {
    return std::to_string(p.width) + "x" + std::to_string(p.height) + " " + (p.channels == 4 ? "RGBA" : "RGB") + " " +
           std::string(DepthName(depth));
}

// The picture to render: the input converted as asked, or the chart.
struct Source {
    Picture picture;
    bool straight = false;  // alpha as PNG keeps it, not premultiplied
    bool half = false;      // read as half, rendered in float
};

Source SourcePicture(const Options& options) {
    Source source;
    if (options.input.empty()) {
        // Without --depth the chart follows the output: float for .exr, 8-bit for anything else,
        // an unrecognised name included, since an empty result compares unequal to Exr.
        const Depth depth =
            options.depth.value_or(FormatOfName(options.output) == FileFormat::Exr ? Depth::Float : Depth::U8);
        source.picture = MakeChart(options.chartWidth, options.chartHeight, options.channels.value_or(3), depth);
        return source;
    }
    auto format = FormatOfFile(options.input);
    if (!format) throw Failure{format.error()};
    auto read = *format == FileFormat::Png ? ReadPng(options.input) : ReadExr(options.input);
    if (!read) throw Failure{read.error()};
    Picture picture = std::move(*read);
    source.straight = *format == FileFormat::Png;
    // Noted before the conversion below replaces the depth. RunRenderJob uses it to bring the
    // result back to half.
    source.half = picture.depth == Depth::Half;
    // The effect takes 8-bit, 16-bit and float pixels; half is rendered in float.
    const Depth fallback = source.half ? Depth::Float : picture.depth;
    // A 16-bit PNG stays 16-bit and a half EXR becomes float, unless --depth names another depth.
    picture = ConvertDepth(picture, options.depth.value_or(fallback));
    if (options.channels) picture = ConvertChannels(picture, *options.channels);
    source.picture = std::move(picture);
    return source;
}

// True when the picture has a display window that differs from its data window in place or size.
// Data of 100x50 at (10, 10) in a 200x100 display at (0, 0) gives true; a display size of zero
// counts as having none.
bool HasOwnDisplayWindow(const Picture& p) {
    const Placement& at = p.placement;
    return at.displayWidth > 0 && at.displayHeight > 0 &&
           !(at.displayX == at.dataX && at.displayY == at.dataY && at.displayWidth == p.width &&
             at.displayHeight == p.height);
}

// Copies the pixels two pictures share, the first placed at (fromX, fromY) and the second at
// (toX, toY) of one plane; both have the same depth and channels.
void CopyOverlap(const Picture& from, int64_t fromX, int64_t fromY, Picture& to, int64_t toX, int64_t toY) {
    // The shared rectangle in plane coordinates. A source at x 10, 100 wide, and a target at x 0,
    // 64 wide, share x 10 to 64: 54 pixels, from source column 0 to target column 10. The 64-bit
    // type keeps position plus width from overflowing.
    const int64_t x0 = std::max(fromX, toX), x1 = std::min(fromX + from.width, toX + to.width);
    const int64_t y0 = std::max(fromY, toY), y1 = std::min(fromY + from.height, toY + to.height);
    // Without this, disjoint pictures would give a negative width that turns into a huge byte
    // count.
    if (x0 >= x1 || y0 >= y1) return;
    const std::size_t pixel = std::size_t(from.channels) * BytesPerSample(from.depth);
    for (int64_t y = y0; y < y1; ++y)
        std::memcpy(to.Row(int(y - toY)) + std::size_t(x0 - toX) * pixel,
                    from.Row(int(y - fromY)) + std::size_t(x0 - fromX) * pixel, std::size_t(x1 - x0) * pixel);
}

// What the effect renders: the display window with the data placed in it, premultiplied.
Picture FrameOf(const Source& source) {
    const Picture& p = source.picture;
    Picture frame;
    if (HasOwnDisplayWindow(p)) {
        const Placement& at = p.placement;
        frame = Picture(at.displayWidth, at.displayHeight, p.channels, p.depth);
        // Data outside the display window is cropped here and so never reaches the effect.
        CopyOverlap(p, at.dataX, at.dataY, frame, at.displayX, at.displayY);
    } else {
        frame = p;
    }
    // The frame starts at its own origin, so the input's windows no longer apply to it; only the
    // pixel aspect is kept, which RenderWithHost needs for the clips. PlaceResult takes the
    // windows from the source again.
    frame.placement = Placement{};
    frame.placement.pixelAspect = p.placement.pixelAspect;
    return source.straight ? Premultiplied(frame) : frame;
}

// The rendered frame placed as the output keeps it (see RunRenderJob).
Picture PlaceResult(const Source& source, const Picture& frame, Picture rendered) {
    const Picture& p = source.picture;
    const Placement& at = p.placement;
    const bool framed = HasOwnDisplayWindow(p);
    const int frameX = framed ? at.displayX : at.dataX, frameY = framed ? at.displayY : at.dataY;
    // The effect changed the size, so the input's windows no longer fit. A 1920x1080 frame that
    // comes back as 2000x1100 is kept whole, with data and display windows both starting at the
    // frame's old origin.
    if (rendered.width != frame.width || rendered.height != frame.height) {
        rendered.placement = {frameX, frameY, frameX, frameY, rendered.width, rendered.height, at.pixelAspect};
        return rendered;
    }
    if (!framed) {
        rendered.placement = at;
        return rendered;
    }
    // Same size and a separate display window: the reverse of FrameOf, cutting the render back to
    // the data window so the output has the input's layout. This needs the render to have the
    // source's depth and channels, as CopyOverlap copies raw bytes.
    Picture out(p.width, p.height, p.channels, p.depth);
    CopyOverlap(rendered, at.displayX, at.displayY, out, at.dataX, at.dataY);
    out.placement = at;
    return out;
}

ParamInfo InfoOf(const ofxhost::Param& param) {
    ParamInfo info;
    info.name = param.Name();
    info.type = param.Type();
    const ofxhost::PropertySet props = param.Properties();
    // Reads a range property as doubles whether the effect stored integers or doubles. A missing
    // property or another type gives an empty list, which ParamInfo takes as no limit set.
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
    // Checked before GetParam is asked for the name. The flag marks this as a command line error,
    // as do the two failures below.
    if (!HasParam(instance, name)) throw Failure{"unknown parameter '" + name + "'", true};
    auto value = ParseParamValue(InfoOf(instance.GetParam(name)), text);
    if (!value) throw Failure{value.error(), true};
    // Only string parameters carry text; booleans and choices travel as numbers, a choice as its
    // option index.
    const OfxStatus status =
        value->isText ? instance.UserSetText(name, value->text) : instance.UserSetValue(name, value->numbers);
    if (!Succeeded(status))
        throw Failure{"the plug-in refused " + name + "=" + text + " (" + StatusName(status) + ")", true};
}

// Loads the scene's lens as a user setting the scene control (and the shot) would; the error
// message the effect posts is the failure's text.
void LoadScene(ofxhost::Host& host, ofxhost::Instance& instance, const Options& options) {
    // Starts with no messages, so an error found below comes from setting the scene or the shot.
    host.ClearMessages();
    ApplySetting(instance, "sceneFile", options.scene);
    if (options.shot) ApplySetting(instance, "shot", std::to_string(*options.shot));
    // The effect can accept the setting and still report a failed load as a message, so the status
    // checked in ApplySetting is not enough. The message goes into the failure as well, to keep it
    // from appearing again in the notes.
    for (const ofxhost::Message& m : host.Messages())
        if (m.type == kOfxMessageError || m.type == kOfxMessageFatal)
            throw Failure{"the plug-in could not load the scene: " + m.text, false, m};
}

void ApplyControls(ofxhost::Host& host, ofxhost::Instance& instance, const Options& options) {
    // The scene comes first, so that options given explicitly override the lens it loads.
    if (!options.scene.empty()) LoadScene(host, instance, options);
    // The chart's own lens, unless a scene gave one.
    const bool chart = options.input.empty() && options.scene.empty();
    if (options.model) ApplySetting(instance, "lensModel", *options.model);
    if (options.workflow)
        ApplySetting(instance, "workflow", *options.workflow);
    else if (chart)
        ApplySetting(instance, "workflow", std::string(kChartWorkflow));
    if (options.filter) ApplySetting(instance, "filter", *options.filter);
    // Applied after the short forms and in command-line order, so --set filter=... overrides
    // --filter, and the last of several settings of one name wins.
    for (const ParamSetting& s : options.settings) ApplySetting(instance, s.name, s.value);

    // The first coefficient belongs to whichever model the settings above ended on.
    if (!options.coefficient && !chart) return;
    // Used when the effect has no lensModel parameter or gives no value for it.
    int model = 3;
    if (HasParam(instance, "lensModel")) {
        // Read back from the instance, not from the options, because the scene, --model or --set
        // may each have changed it.
        const std::vector<double> v = instance.GetParam("lensModel").Value();
        if (!v.empty()) model = int(v[0]);
    }
    const std::string coefficient(MainCoefficientOfModel(model));
    if (options.coefficient) {
        // -k is applied last, so it wins over a --set of the same coefficient.
        ApplySetting(instance, coefficient, *options.coefficient);
        return;
    }
    // The chart's default gives way to a --set of this coefficient; without this check it would
    // overwrite the user's value.
    for (const ParamSetting& s : options.settings)
        if (s.name == coefficient) return;
    char text[32];
    // Made into text, "-0.1", so that the default passes through the same parsing and range check
    // as a typed value.
    std::snprintf(text, sizeof text, "%g", kChartCoefficient);
    ApplySetting(instance, coefficient, text);
}

// Rounds a region edge away from the image, so partly covered pixels are kept: -0.25 rounds down
// to -1, and 1920.3 rounds up to 1921.
int RoundOut(double v, bool up) {
    const double r = up ? std::ceil(v) : std::floor(v);
    // Written as a negated test so that NaN fails it too, along with infinities. Converting such
    // values to int would be undefined.
    if (!(r > -2147483648.0 && r < 2147483647.0))
        throw Failure{"the effect's region of definition is not a usable image size"};
    return int(r);
}

// Renders `frame` and leaves the effect's output in `rendered` (untouched for an identity).
void RenderWithHost(const Options& options, const std::string& identifier, const Picture& frame, RenderReport& report,
                    Picture& rendered) {
    // Declared outside the try block so the handlers at the end can still read its messages and
    // faults. The plug-in and instance live inside and are already gone by then.
    ofxhost::Host host;
    try {
        ofxhost::Plugin plugin;
        // Gives errors from opening, loading and describing the bundle's name. Failure is not a
        // std::runtime_error, so the one thrown inside passes through with its own text.
        try {
            ofxhost::Module module = host.OpenModule(report.bundle);
            plugin = module.FindPlugin(identifier);
            if (!plugin) {
                std::string offered;
                for (int i = 0; i < module.PluginCount(); ++i)
                    offered += (offered.empty() ? "" : ", ") + module.GetPlugin(i).Identifier();
                throw Failure{"'" + report.bundle + "' is not the plug-in " + identifier + " (it holds " +
                              (offered.empty() ? std::string("no image effect") : offered) + ")"};
            }
            // OpenFX fixes the order: load, describe, describe in context, then create an
            // instance.
            if (const OfxStatus s = plugin.Load(); !Succeeded(s))
                throw std::runtime_error("the load action answered " + StatusName(s));
            if (const OfxStatus s = plugin.Describe(); s != kOfxStatOK)
                throw std::runtime_error("the describe action answered " + StatusName(s));
        } catch (const std::runtime_error& e) {
            throw Failure{"cannot load the plug-in '" + report.bundle + "': " + e.what()};
        }
        if (const OfxStatus s = plugin.DescribeInContext(kOfxImageEffectContextFilter); !Succeeded(s))
            throw Failure{"the plug-in failed to describe its filter context (" + StatusName(s) + ")"};
        OfxStatus created = kOfxStatOK;
        std::unique_ptr<ofxhost::Instance> instance = plugin.CreateInstance(kOfxImageEffectContextFilter, &created);
        if (!instance) throw Failure{"the plug-in refused to create an instance (" + StatusName(created) + ")"};

        const Picture& source = frame;
        const double par = source.placement.pixelAspect;
        const char* depth = OfxDepth(source.depth);
        const char* components = OfxComponents(source.channels);
        // Top-down rows: file rows and buffer rows then run the same way.
        auto sourceImage = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, source.width, source.height}, depth,
                                                            components, ofxhost::Image::Rows::TopDown);
        sourceImage->pixelAspectRatio = par;
        // OpenFX counts y upwards while Picture rows run from the top, so row 0 of a 1080-line
        // picture goes to y 1079.
        for (int row = 0; row < source.height; ++row)
            std::memcpy(sourceImage->PixelAddress(0, source.height - 1 - row), source.Row(row), source.RowBytes());
        const ofxhost::Clip sourceClip = instance->GetClip("Source");
        sourceClip.SetImage(sourceImage);
        sourceClip.SetPixelAspectRatio(par);
        // Canonical coordinates: pixels times the pixel aspect ratio across.
        sourceClip.SetRegionOfDefinition(OfxRectD{0, 0, source.width * par, double(source.height)});
        const ofxhost::Clip outputClip = instance->GetClip("Output");
        // The output's size is known only after the region of definition is asked for, so the clip
        // gets its format and connection now and its image later. Both clips are set up before the
        // controls, so an effect that consults them while reacting to a change finds them
        // described.
        outputClip.SetFormat(depth, components);
        outputClip.SetPixelAspectRatio(par);
        outputClip.SetConnected(true);

        ApplyControls(host, *instance, options);
        if (options.frame != 0) {
            if (const OfxStatus s = instance->ChangeTime(options.frame); !Succeeded(s))
                throw Failure{"the plug-in failed to move to frame " + std::to_string(options.frame) + " (" +
                              StatusName(s) + ")"};
        }

        // Asked only after the controls and the time are set, since the region may depend on them.
        const ofxhost::RegionResult rod = instance->GetRegionOfDefinition(options.frame);
        if (!Succeeded(rod.status))
            throw Failure{"the plug-in failed to give its region of definition (" + StatusName(rod.status) + ")"};
        // Back to pixels; a hair of rounding in the division must not add a column.
        auto pixelX = [par](double x) {
            // With an aspect of 2, an edge at 3840 becomes pixel 1920. A quotient of
            // 1920.0000000001 is taken as 1920, where rounding up would give 1921; 1920.4 is left
            // alone and does become 1921.
            const double p = x / par, whole = std::round(p);
            return std::abs(p - whole) < 1e-6 ? whole : p;
        };
        // The low edges round down and the high edges up, so the bounds may start below zero. Only
        // x is divided by the aspect, as canonical y already equals pixels.
        const OfxRectI bounds{RoundOut(pixelX(rod.rect.x1), false), RoundOut(rod.rect.y1, false),
                              RoundOut(pixelX(rod.rect.x2), true), RoundOut(rod.rect.y2, true)};
        // Widened first, because the difference of two valid int edges can exceed an int, for
        // example from -2000000000 to 2000000000.
        const long long width = (long long)bounds.x2 - bounds.x1, height = (long long)bounds.y2 - bounds.y1;
        if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
            throw Failure{"the effect asks for an output of " + std::to_string(width) + "x" + std::to_string(height) +
                          " pixels, outside 1 to " + std::to_string(kMaxImageSide)};
        // Reuses the budget message from the word "needs" onwards, so ImageBudgetError has to keep
        // that word: without it find returns npos and substr throws.
        if (std::string budget = ImageBudgetError(width, height, source.channels, source.depth); !budget.empty())
            throw Failure{"the effect asks for an output that " + budget.substr(budget.find("needs"))};
        auto outputImage = std::make_shared<ofxhost::Image>(bounds, depth, components, ofxhost::Image::Rows::TopDown);
        outputClip.SetImage(outputImage);

        ofxhost::RenderArgs args;
        args.time = options.frame;
        // The time reported covers the identity test, the render and the copy into `rendered`, but
        // not loading or setup.
        const auto start = std::chrono::steady_clock::now();
        const ofxhost::IdentityResult identity = instance->IsIdentity(args);
        // Only an identity on the Source clip skips the render. A plug-in that answers
        // kOfxStatReplyDefault, or names another clip, goes on to Render.
        if (identity.status == kOfxStatOK && identity.clip == "Source") {
            // A host shows the source frame itself instead of rendering.
            report.identity = true;
        } else if (!Succeeded(identity.status)) {
            throw Failure{"the plug-in failed the identity test (" + StatusName(identity.status) + ")"};
        } else {
            if (const OfxStatus s = instance->Render(args); !Succeeded(s))
                throw Failure{"the render failed (" + StatusName(s) + ")"};
            rendered = Picture(int(width), int(height), source.channels, source.depth);
            // Undoes the flip made for the source, now from the region's own origin: with y from
            // 10 to 20, row 0 reads y 19.
            for (int row = 0; row < int(height); ++row)
                std::memcpy(rendered.Row(row), outputImage->PixelAddress(bounds.x1, bounds.y2 - 1 - row),
                            rendered.RowBytes());
        }
        report.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Checked before the pixels are used; a write past either buffer, the source's included,
        // makes the whole job fail.
        if (!outputImage->GuardsIntact() || !sourceImage->GuardsIntact())
            throw Failure{"the plug-in wrote outside the image buffers"};
        // Destroyed before the notes are gathered, so that whatever the host records during
        // destruction is among them.
        instance.reset();
        report.notes = HostRecords(host);
    } catch (const Failure& f) {
        // The report belongs to the caller, so notes stored here outlive the rethrown failure and
        // reach the user with it.
        report.notes = HostRecords(host, f.shown);
        throw;
    } catch (...) {
        report.notes = HostRecords(host);
        throw;
    }
}

}  // namespace

namespace {

// The bundle in `folder` or in one of its sub-folders, depth first in name order, as OpenFX
// hosts search; names beginning with '@' are skipped, and so is the inside of bundles. Folder
// links may loop: a folder is searched once, and the depth is bounded.
std::optional<std::filesystem::path> SearchFolder(const std::filesystem::path& folder, int depth,
                                                  std::set<std::filesystem::path>& seen) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolving links gives a folder reached by two routes one path, which is what stops a loop.
    // If resolving fails, the path as given stands in for it.
    const fs::path real = fs::weakly_canonical(folder, ec);
    if (!seen.insert(ec ? folder : real).second) return std::nullopt;
    // A bundle directly in the folder wins over those deeper down.
    if (HasBinary(folder / kBundleName)) return folder / kBundleName;
    // Folders at depth 16 are still checked for the bundle, but not entered further.
    if (depth >= 16) return std::nullopt;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // The separate error code matters: a broken link or unreadable entry is merely skipped,
        // while an error in `ec` would end the loop.
        if (name.starts_with("@") || name.ends_with(".ofx.bundle") || !it->is_directory(typeError)) continue;
        folders.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the same tree give the same bundle
    // each time.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& sub : folders)
        if (auto found = SearchFolder(sub, depth + 1, seen)) return found;
    return std::nullopt;
}

std::optional<std::filesystem::path> SearchFolder(const std::filesystem::path& folder) {
    // Each search starts with an empty set, so folders visited for one path entry do not block the
    // next.
    std::set<std::filesystem::path> seen;
    return SearchFolder(folder, 0, seen);
}

}  // namespace

// Tries --bundle, then the folders of `pluginPath` in order, then the build next to the program,
// then the system folder. The first hit wins, and the error lists the places tried.
std::expected<std::string, std::string> FindBundle(const Options& options, const std::string& pluginPath,
                                                   const std::string& programFolder) {
    namespace fs = std::filesystem;
    if (!options.bundle.empty()) {
        std::error_code ec;
        // An explicit bundle is final: if it does not exist, the job stops here instead of falling
        // back to a search.
        if (!fs::exists(options.bundle, ec)) return std::unexpected("no plug-in bundle at '" + options.bundle + "'");
        // The loader searches the library path for a name without a slash, not this folder.
        const fs::path absolute = fs::absolute(options.bundle, ec);
        return ec ? options.bundle : absolute.string();
    }
    std::vector<fs::path> searched;  // with their sub-folders
    std::string_view list = pluginPath;
    while (!list.empty()) {
        // Splits at colons and ignores empty entries, so "/a::/b" gives /a and /b. At the last
        // entry find returns npos: substr then takes the rest, and the list is emptied to end the
        // loop.
        const size_t colon = list.find(':');
        const std::string folder(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (!folder.empty()) searched.push_back(folder);
    }
    std::string where;
    for (const fs::path& folder : searched) {
        if (auto found = SearchFolder(folder)) return found->string();
        where += "\n  " + (folder / kBundleName).string() + " (and in sub-folders)";
    }
    if (!programFolder.empty()) {
        // For a program in /x/build/tools this is /x/build. The folder must come without a
        // trailing slash, as parent_path would then only strip the slash.
        const fs::path build = fs::path(programFolder).parent_path() / kBundleName;
        if (HasBinary(build)) return build.string();
        where += "\n  " + build.string();
    }
    const fs::path system = "/usr/OFX/Plugins";
    if (auto found = SearchFolder(system)) return found->string();
    where += "\n  " + (system / kBundleName).string() + " (and in sub-folders)";
    return std::unexpected("no plug-in bundle found; give --bundle PATH or set OFX_PLUGIN_PATH. Looked for:" + where);
}

std::expected<std::string, std::string> PluginVersion(const std::string& bundle, const std::string& identifier) {
    try {
        // Declared before the module and plug-in, so it is destroyed after them. Loading and
        // describing are enough to read the version; no instance is created.
        ofxhost::Host host;
        ofxhost::Module module = host.OpenModule(bundle);
        ofxhost::Plugin plugin = module.FindPlugin(identifier);
        if (!plugin) return std::unexpected("'" + bundle + "' is not the plug-in " + identifier);
        if (const OfxStatus s = plugin.Load(); !Succeeded(s))
            return std::unexpected("the load action answered " + StatusName(s));
        if (const OfxStatus s = plugin.Describe(); s != kOfxStatOK)
            return std::unexpected("the describe action answered " + StatusName(s));
        const ofxhost::PropertySet descriptor = plugin.Descriptor();
        if (!descriptor.Has(kOfxPropVersionLabel)) return std::unexpected("the plug-in gives no version");
        return descriptor.GetString(kOfxPropVersionLabel);
    } catch (const std::exception& e) {
        return std::unexpected("cannot load the plug-in '" + bundle + "': " + e.what());
    }
}

std::expected<RenderReport, RenderFailure> RunRenderJob(const Options& options, const std::string& bundle,
                                                        const std::string& identifier) {
    // Lives outside the try block, so every error return below can carry the notes gathered so
    // far.
    RenderReport report;
    report.bundle = bundle;
    try {
        const Source source = SourcePicture(options);
        report.source = source.picture;
        const Picture frame = FrameOf(source);
        Picture rendered;
        RenderWithHost(options, identifier, frame, report, rendered);
        // A name without a known format counts as EXR, here and in SummaryLine.
        const bool png = FormatOfName(options.output).value_or(FileFormat::Exr) == FileFormat::Png;
        Picture result;
        if (report.identity) {
            // The source itself, with its alpha as the output file keeps it.
            result = source.picture;
            // Alpha is converted only when input and output conventions differ. An identity from
            // PNG to PNG keeps its pixels as read, where premultiplying and dividing again would
            // lose precision in 8 bits.
            if (!png && source.straight) result = Premultiplied(result);
            if (png && !source.straight) result = Unpremultiplied(result);
        } else {
            result = PlaceResult(source, frame, std::move(rendered));
            // A render is premultiplied whatever the input was, because FrameOf premultiplied the
            // frame, so only PNG output needs converting.
            if (png) result = Unpremultiplied(result);
        }
        // A half input was rendered in float and returns to half here, unless --depth asked for a
        // particular depth.
        if (source.half && !options.depth) result = ConvertDepth(result, Depth::Half);
        report.result = std::move(result);
    } catch (const Failure& f) {
        return std::unexpected(RenderFailure{f.text, report.notes, f.badCommandLine});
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
    // The depth the file holds, which may differ from the result's depth in memory.
    const Depth stored = StoredDepth(FormatOfName(options.output).value_or(FileFormat::Exr), report.result.depth);
    return (options.input.empty() ? std::string("chart") : options.input) + " " +
           Describe(report.source, report.source.depth) + " -> " + options.output + " " +
           Describe(report.result, stored) + ", " + ms + " ms" + (report.identity ? " (identity)" : "");
}

}  // namespace render
