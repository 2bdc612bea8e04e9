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

// The bundle to load: options.bundle when given (an error when nothing is there); else the
// first folder of the colon-separated pluginPath holding a complete bundle; else the bundle
// in the parent of programFolder (the build tree keeps the tools beside the bundle); else
// the one in /usr/OFX/Plugins. The error lists every place looked at.
std::expected<std::string, std::string> FindBundle(const Options& options, const std::string& pluginPath,
                                                   const std::string& programFolder);

struct RenderReport {
    std::string bundle;
    Picture source, result;
    double milliseconds = 0;  // identity test and render
    bool identity = false;    // the effect answered identity: the result is the source
    // What the host recorded, success or not: the plug-in's messages and the rules it broke.
    std::vector<std::string> notes;
};

struct RenderFailure {
    std::string text;
    std::vector<std::string> notes;
};

// Runs the whole job and writes options.output. Controls are set as a user would (the effect
// hears of each change) in this order: -m, -w, -f, every --set, then -k on the first
// coefficient of whichever lens model that left. The chart, unless told otherwise, gets
// workflow kChartWorkflow and first coefficient kChartCoefficient. Needs that no other
// ofxhost::Host exists.
std::expected<RenderReport, RenderFailure> RunRenderJob(const Options& options, const std::string& bundle);

// The line printed for a finished render: what was rendered (size, channels, depth), what
// was written (the same, at the depth the file stores) and the time.
std::string SummaryLine(const Options& options, const RenderReport& report);

}  // namespace render
