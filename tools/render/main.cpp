// quarvelin-render: loads the lens-distortion plug-in through our OpenFX host, sets its
// controls from the command line, renders an image (or the built-in chart) and writes it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/render/options.h"
#include "tools/render/renderjob.h"

namespace {

constexpr const char* kProgram = "quarvelin-render";

// Notes go to stderr, which leaves stdout to the summary line, the version or the help text.
void PrintNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) std::fprintf(stderr, "%s: %s\n", kProgram, note.c_str());
}

}  // namespace

// Help is answered before the bundle is looked for, so it works without a plug-in; --version asks
// the plug-in and therefore needs one. Given both options, help wins.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto options = render::ParseCommandLine(args);
    if (!options) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, options.error().c_str(), kProgram);
        // Status 2 stands for a bad command line, 1 for other failures.
        return 2;
    }
    if (options->help) {
        std::fputs(render::UsageText().c_str(), stdout);
        return 0;
    }
    const char* pluginPath = std::getenv("OFX_PLUGIN_PATH");
    std::error_code ec;
    // Gives the folder of the running executable whatever the current directory is. With the error
    // code a failure does not throw, and an empty folder is passed on instead.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto bundle = render::FindBundle(*options, pluginPath ? pluginPath : "", ec ? "" : self.parent_path().string());
    if (!bundle) {
        std::fprintf(stderr, "%s: %s\n", kProgram, bundle.error().c_str());
        return 1;
    }
    if (options->version) {
        auto version = render::PluginVersion(*bundle);
        if (!version) {
            std::fprintf(stderr, "%s: %s\n", kProgram, version.error().c_str());
            return 1;
        }
        std::printf("%s %s\n", kProgram, version->c_str());
        return 0;
    }
    auto report = render::RunRenderJob(*options, *bundle);
    if (!report) {
        std::fprintf(stderr, "%s: %s\n", kProgram, report.error().text.c_str());
        PrintNotes(report.error().notes);
        // Some bad values show up only once the job runs; they end with the same hint and status
        // as a parse error.
        if (report.error().badCommandLine) {
            std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
            return 2;
        }
        return 1;
    }
    PrintNotes(report->notes);
    std::printf("%s\n", render::SummaryLine(*options, *report).c_str());
    return 0;
}
