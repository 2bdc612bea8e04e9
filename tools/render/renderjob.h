#pragma once
// One run of quarvelin-render: find the bundle, read the image (or make the chart), load the
// effect through our OpenFX host, set its controls, size the output from the effect's region
// of definition, render (or pass the source through when the effect says it is an identity)
// and write the file.

#include <expected>
#include <string>
#include <vector>

#include "tools/render/imageio.h"
#include "tools/render/options.h"

namespace render {

inline constexpr const char* kBundleName = "QuarvelinLensDistortion.ofx.bundle";
// The identifier of the lens-distortion effect; a bundle offering no plug-in of that
// identifier is refused.
inline constexpr const char* kPluginIdentifier = "org.quarvelin.quarvelin.LensDistortion";

// The bundle to load: options.bundle when given, made absolute (an error when nothing is
// there); else a complete bundle in the first folder of the colon-separated pluginPath that
// holds one in itself or in a sub-folder, as OpenFX hosts search (names beginning with '@'
// are skipped); else the bundle in the parent of programFolder (the build tree keeps the
// tools beside the bundle); else one in or under /usr/OFX/Plugins. The error lists every
// place looked at.
std::expected<std::string, std::string> FindBundle(const Options& options, const std::string& pluginPath,
                                                   const std::string& programFolder);

struct RenderReport {
    std::string bundle;
    Picture source;           // as handed to the effect, before framing and premultiplying
    Picture result;           // as written
    double milliseconds = 0;  // identity test and render
    bool identity = false;    // the effect answered identity: the result is the source
    // What the host recorded, success or not: the plug-in's messages and the rules it broke.
    std::vector<std::string> notes;
};

struct RenderFailure {
    std::string text;
    std::vector<std::string> notes;
    bool badCommandLine = false;  // an unknown parameter or a value it does not take
};

// Runs the whole job and writes options.output. Controls are set as a user would (the effect
// hears of each change) in this order: -m, -w, -f, every --set, then -k on the first
// coefficient of whichever lens model that left. The chart, unless told otherwise, gets
// workflow kChartWorkflow and first coefficient kChartCoefficient. Needs that no other
// ofxhost::Host exists; the bundle must offer the plug-in `identifier`.
//
// As a compositor does: the effect works on premultiplied colour, so a PNG's straight alpha
// is premultiplied before the render and divided out again for a PNG output; EXR files are
// premultiplied already. The effect sees an EXR's display window as its frame (so the lens
// centre is the display window's) at the file's pixel aspect ratio; data outside the
// display window is not part of the frame. When the effect keeps the frame's size the output
// keeps the input's data window, display window and pixel aspect ratio (data outside the
// frame black); otherwise both windows are the new frame, at the display window's top-left
// corner. Half input is rendered in float and written as half unless --depth says otherwise.
std::expected<RenderReport, RenderFailure> RunRenderJob(const Options& options, const std::string& bundle,
                                                        const std::string& identifier = kPluginIdentifier);

// The version label the plug-in `identifier` of the bundle gives itself when described. Needs
// that no other ofxhost::Host exists.
std::expected<std::string, std::string> PluginVersion(const std::string& bundle,
                                                      const std::string& identifier = kPluginIdentifier);

// The line printed for a finished render: what was rendered (size, channels, depth), what
// was written (the same, at the depth the file stores) and the time.
std::string SummaryLine(const Options& options, const RenderReport& report);

}  // namespace render
