/*
 * Offers to rescue a scene file whose gzip data failed its check and, on consent, loads a trimmed
 * copy in place of the empty scene the load has just made. RecoverSceneFile asks, has
 * MakeRecoveryCopy choose a free name and copy, then reads that copy through ReadSceneFile.
 * Failures of the copy arrive as error values, those of the name search as exceptions, and both
 * end in a message box. On success the project takes the copy's path, so later saves go there.
 */
#include "scenefile/recovery.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/uihost.h"
#include "scene/quai.h"
#include "scenefile/projectfiles.h"
#include "scenefile/projecthooks.h"
#include "scenefile/scenefile.h"

namespace fs = std::filesystem;

namespace {

// The gzip trailer is a CRC-32 and the unpacked length, four bytes each.
constexpr int64_t kTrailerBytes = 8;
constexpr size_t kCopyBuffer = 65536;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void Show(QuaI& app, const std::string& text, const char* title, unsigned flags) {
    if (UIHost* host = app.Host()) host->MessageBox(text.c_str(), title, flags);
}

}  // namespace

fs::path FindRecoveryFileName(const fs::path& source, const fs::path& directory) {
    const std::string stem = source.stem().string();
    fs::path candidate = directory / (stem + ".recovery.qvs");
    // With a.recovery.qvs and a.recovery1.qvs both taken, the loop tests those two and returns
    // a.recovery2.qvs.
    for (int i = 1; fs::exists(candidate); ++i) {
        if (i > 1000) throw std::runtime_error("Unable to find available recovery file name");
        candidate = directory / (stem + ".recovery" + std::to_string(i) + ".qvs");
    }
    return candidate;
}

std::expected<void, std::string> CopyForRecovery(const fs::path& source, const fs::path& target) {
    try {
        File in(std::fopen(source.c_str(), "rb"));
        if (!in) return std::unexpected("Failed to open input file: " + source.string());
        if (fseeko(in.get(), 0, SEEK_END) != 0)
            return std::unexpected("Failed to read from input file: " + source.string());
        const int64_t size = ftello(in.get());
        if (size < 0) return std::unexpected("Failed to read from input file: " + source.string());
        // Exactly 8 bytes is refused too, since nothing would be left to copy.
        if (size <= kTrailerBytes)
            return std::unexpected(std::string("Input file is too small (must be larger than 8 bytes)"));
        if (fseeko(in.get(), 0, SEEK_SET) != 0)
            return std::unexpected("Failed to read from input file: " + source.string());
        File out(std::fopen(target.c_str(), "wb"));
        if (!out) return std::unexpected("Failed to open output file: " + target.string());
        std::vector<char> buffer(kCopyBuffer);
        int64_t left = size - kTrailerBytes;
        while (left > 0) {
            // A file of 100,000 bytes has 99,992 to copy: one read of 65,536, then one of 34,456.
            // The size is known, so a short read counts as a failure rather than the end.
            const size_t want = left < int64_t(kCopyBuffer) ? size_t(left) : kCopyBuffer;
            if (std::fread(buffer.data(), 1, want, in.get()) != want)
                return std::unexpected("Failed to read from input file: " + source.string());
            if (std::fwrite(buffer.data(), 1, want, out.get()) != want)
                return std::unexpected("Failed to write to output file: " + target.string());
            left -= int64_t(want);
        }
        // A write the buffer held back fails only here.
        if (std::fclose(out.release()) != 0)
            return std::unexpected("Failed to write to output file: " + target.string());
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Exception: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("Unknown exception occurred"));
    }
}

std::expected<fs::path, std::string> MakeRecoveryCopy(const fs::path& source) {
    // A bare file name has an empty parent path, which puts the copy in the current directory.
    const fs::path target = FindRecoveryFileName(source, source.parent_path());
    if (auto copied = CopyForRecovery(source, target); !copied) return std::unexpected(copied.error());
    return target;
}

void RecoverSceneFile(QuaI& app, const char* path) {
    UIHost* host = app.Host();
    if (!host) return;
    // Declining keeps the new, unnamed scene, and LoadProject carries on with it.
    if (host->MessageBox("File may be corrupted.\n\nAttempt to recover this file?", "Error", 52) != IDYES) return;
    std::expected<fs::path, std::string> copy;
    // The name search throws; it is reported like the copy's own failures.
    try {
        copy = MakeRecoveryCopy(fs::path(path));
    } catch (const std::exception& e) {
        copy = std::unexpected(std::string(e.what()));
    }
    if (!copy) {
        Show(app, "Failed to create recovery file:\n\n" + copy.error(), "Recovery Failed", 48);
        return;
    }
    // The read fills an empty tree, not the new scene the load made.
    app.Clear();
    // Any nonzero result gives up, a second failed check included; recovery is not offered again
    // for the copy.
    if (ReadSceneFile(app, copy->c_str(), HooksOf(app).ReadRetryMs()) != 0) {
        Show(app, "Failed to load recovery file.", "Recovery Failed", 48);
        // A partly read tree is never worked on.
        app.fileName.Clear();
        int cam = -1;
        app.NewScene(cam);
        return;
    }
    app.fileName.AssignC(copy->c_str());
}
