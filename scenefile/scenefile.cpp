#include "scenefile/scenefile.h"

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#include "base/fileutil.h"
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

// What a tree may cost beyond a floor, per byte of the file: deflate packs runs of zeros a
// thousandfold, real scenes a few times, so a file inflating far past its size is refused
// before it is read whole.
constexpr int64_t kTreeFloor = int64_t(256) << 20;
constexpr int64_t kTreePerFileByte = 128;

int64_t TreeBound(int64_t fileBytes) {
    if (fileBytes < 0) return INT64_MAX;
    if (fileBytes > (INT64_MAX - kTreeFloor) / kTreePerFileByte) return INT64_MAX;
    return kTreeFloor + kTreePerFileByte * fileBytes;
}

}  // namespace

int ReadSceneFile(Scene& scene, const char* path, int retryDelayMs) {
    scene::GZippedQVSReader reader(path, retryDelayMs);
    if (!reader.file) return 2;
    reader.memoryBudget = std::min(SceneMemoryBudget(), TreeBound(FileLength(path)));
    try {
        int32_t probe = 0;
        if (!reader.ReadExact(&probe, 4)) return 2;
        reader.Rewind();
        if (!scene.root) scene.root = new NodeTab();
        // A read that fails half way has still changed the tree.
        scene.RaiseRevision();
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
    // The shared rewrite makes the temporary (a fresh name, never through a link), keeps the
    // file's mode, follows a link to its file, syncs and renames, and removes the temporary on
    // every failure.
    enum class Stage { Open, Write, Finish } stage = Stage::Open;
    std::string failure;
    const bool done = WriteFileAtomic(path, [&](std::FILE* stream) {
        // zlib writes through its own descriptor of the same open file, which it closes.
        const int fd = dup(fileno(stream));
        gzFile file = fd >= 0 ? gzdopen(fd, mode) : nullptr;
        if (!file) {
            if (fd >= 0) close(fd);
            return false;
        }
        stage = Stage::Write;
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
            failure = GzErrorText("couldn't write output file", file);
            gzclose(file);
            return false;
        }
        if (gzclose(file) != Z_OK) {
            failure = "couldn't finish writing the output file";
            return false;
        }
        stage = Stage::Finish;
        return true;
    });
    if (done) return {};
    if (stage == Stage::Open) return std::unexpected(std::string("couldn't open output file"));
    if (stage == Stage::Finish)
        return std::unexpected("couldn't finish writing the output file: " +
                               std::error_code(errno, std::generic_category()).message());
    return std::unexpected(failure);
}
