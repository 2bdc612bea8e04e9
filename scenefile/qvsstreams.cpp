/*
 * Fits zlib's gz calls to the record reader and writer that the scene tree uses. Read failures
 * become exceptions, with corrupt data kept apart because ReadSceneFile returns 1 for it, which is
 * what makes the load offer a recovery. Write failures come back as short counts.
 */
#include "scenefile/qvsstreams.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace scene {

GZippedQVSReader::GZippedQVSReader(const char* path, int retryDelayMs) {
    file = gzopen(path, "rb");
    if (!file) {
        std::this_thread::sleep_for(std::chrono::milliseconds(retryDelayMs));
        file = gzopen(path, "rb");
    }
    // Large reads: the library's default input buffer makes many small system reads.
    if (file) gzbuffer(file, 131072);
}

GZippedQVSReader::~GZippedQVSReader() {
    if (file) gzclose(file);
}

int64_t GZippedQVSReader::Read(void* buffer, int64_t n) {
    if (!file) throw QVSReaderError("Error reading from QVS file: unknown error");
    // The library takes an unsigned int; the record readers ask for at most 16 MiB.
    unsigned want = unsigned(std::min<int64_t>(n, INT_MAX));
    int got = gzread(file, buffer, want);
    // A file that ends early is no error to gzread: it returns what it could unpack, then 0. This
    // lets a recovery copy without its trailer load.
    if (got >= 0) return got;
    int code = 0;
    const char* message = gzerror(file, &code);
    if (code == Z_STREAM_END) return 0;
    if (code == Z_DATA_ERROR) throw CRCError("CRC error reading from QVS file");
    std::string text = "Error reading from QVS file: ";
    text += (message && *message) ? message : "unknown error";
    throw QVSReaderError(text);
}

int64_t GZippedQVSReader::Tell() {
    // The position counts unpacked bytes, not bytes of the file on disk.
    z_off_t at = file ? gztell(file) : -1;
    if (at < 0) throw QVSReaderError("Failed to determine current position in QVS file");
    return int64_t(at);
}

void GZippedQVSReader::Rewind() {
    if (!file || gzseek(file, 0, SEEK_SET) < 0) throw QVSReaderError("Failed to reset position in QVS file");
}

int64_t GzQVSWriter::Write(const void* buffer, int64_t n) {
    if (n <= 0) return 0;
    // gzwrite returns 0 on failure, so the caller sees a count below n; zlib keeps the reason in
    // the handle.
    int put = gzwrite(file, buffer, unsigned(std::min<int64_t>(n, INT_MAX)));
    return put > 0 ? put : 0;
}

}  // namespace scene

std::string GzErrorText(const char* prefix, gzFile file) {
    std::string text = prefix;
    int code = Z_OK;
    // The handle must still be open here, so callers ask for the text before gzclose. A null file
    // leaves the code at Z_OK and yields the prefix alone.
    const char* message = file ? gzerror(file, &code) : nullptr;
    if (code == Z_ERRNO) {
        text += ": ";
        text += std::strerror(errno);
    } else if (code != Z_OK && message && *message) {
        text += ": ";
        text += message;
    }
    return text;
}
