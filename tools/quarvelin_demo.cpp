// quarvelin-demo: the whole job a user of the core has, on a synthetic shot it makes itself:
// automatic tracking, trackers from the long trails, the solve of camera, field of view and
// distortion, the clean-up and the solve again, the scene saved and a frame undistorted by the
// plug-in. Exits 1 when the solve misses the known lens by more than its tolerances.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/demo/demojob.h"

int main(int argc, char** argv) {
    constexpr const char* kProgram = "quarvelin-demo";
    auto options = demo::ParseDemoCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, options.error().c_str(), kProgram);
        return 2;
    }
    if (options->help) {
        std::fputs(demo::DemoUsageText().c_str(), stdout);
        return 0;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto figures = demo::RunDemo(*options, ec ? "" : self.parent_path().string(), stdout);
    if (!figures) {
        std::fprintf(stderr, "%s: %s\n", kProgram, figures.error().c_str());
        return 1;
    }
    return figures->withinTolerance ? 0 : 1;
}
