#include "scenefile/scenefile.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "scene/nodetree/scene.h"
#include "scenefile/qvsstreams.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/startupvalues.h"

namespace {

void LogInfo(const std::string& text) {
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(text.c_str(), Loggia::kInfo);
}

// A root of n rows written big-endian probes as n x 16,777,216.
constexpr int32_t kSwappedProbe = 65536;

// The rename that replaces the target; across file systems a copy, synced, then the removal.
std::error_code ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec != std::errc::cross_device_link) return ec;
    ec.clear();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::remove(from, ec);
    return ec;
}

// What a scene's tree may cost while it is read: half the physical memory, and half of any
// limit on the process's memory, so that a hostile file fails its load instead of the process.
int64_t SceneMemoryBudget() {
    const uint64_t physical = PhysicalMemoryBytes();
    int64_t budget = physical ? int64_t(std::min<uint64_t>(physical / 2, INT64_MAX)) : int64_t(4) << 30;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            budget = std::min<int64_t>(budget, int64_t(std::min<rlim_t>(limit.rlim_cur / 2, INT64_MAX)));
    }
    return budget;
}

void RemoveQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

int ReadSceneFile(Scene& scene, const char* path, int retryDelayMs) {
    scene::GZippedQVSReader reader(path, retryDelayMs);
    if (!reader.file) return 2;
    reader.memoryBudget = SceneMemoryBudget();
    try {
        int32_t probe = 0;
        if (!reader.ReadExact(&probe, 4)) return 2;
        reader.Rewind();
        if (!scene.root) scene.root = new NodeTab();
        bool ok = probe < kSwappedProbe ? scene.root->Read(reader) : scene.root->ReadSwapped(reader);
        return ok ? 0 : 2;
    } catch (const scene::CRCError& e) {
        LogInfo(std::string("Scene failed CRC check: ") + e.what());
        return 1;
    } catch (const std::exception& e) {
        LogInfo(std::string("Scene load failed: ") + e.what());
        return 2;
    }
}

std::expected<void, std::string> WriteSceneFile(Scene& scene, const char* path) {
    Prefs* prefs = GetPrefsUnchecked();
    const char* mode = (prefs && prefs->GetInt(19) != 0) ? "wb9" : "wb0";
    const std::filesystem::path target(path);
    std::filesystem::path temporary(target);
    temporary += ".savetmp";

    gzFile file = gzopen(temporary.c_str(), mode);
    if (!file) return std::unexpected(std::string("couldn't open output file"));
    scene::GzQVSWriter writer(file);
    NodeTab empty;
    const NodeTab& tree = scene.root ? *scene.root : empty;
    bool written = false;
    try {
        written = tree.Write(writer);
    } catch (const std::exception&) {
        written = false;
    }
    if (!written) {
        std::string text = GzErrorText("couldn't write output file", file);
        gzclose(file);
        RemoveQuietly(temporary);
        return std::unexpected(text);
    }
    if (gzclose(file) != Z_OK) {
        RemoveQuietly(temporary);
        return std::unexpected(std::string("couldn't finish writing the output file"));
    }
    if (std::error_code ec = ReplaceFile(temporary, target)) {
        RemoveQuietly(temporary);
        return std::unexpected("couldn't finish writing the output file: " + ec.message());
    }
    return {};
}
