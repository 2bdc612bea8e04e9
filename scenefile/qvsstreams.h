#pragma once
// The gzip streams of scene files: the record source over a gzip file being read, its two
// exception types, and the record sink over a gzip file being written.

#include <zlib.h>

#include <stdexcept>
#include <string>

#include "scene/nodetree/noderecords.h"

namespace scene {

// The gzip data failed its check (corrupt deflate data, CRC or length of the trailer).
class CRCError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any other failure of the gzip library while reading.
class QVSReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GZippedQVSReader final : public QVSReader {
public:
    // Opens the path for reading; when that fails, waits retryDelayMs and tries once more.
    // The handle stays null when both tries fail.
    explicit GZippedQVSReader(const char* path, int retryDelayMs = 750);
    ~GZippedQVSReader() override;
    GZippedQVSReader(const GZippedQVSReader&) = delete;
    GZippedQVSReader& operator=(const GZippedQVSReader&) = delete;

    // Throws CRCError "CRC error reading from QVS file" on a data error, QVSReaderError
    // "Error reading from QVS file: " + the library's message on any other.
    int64_t Read(void* buffer, int64_t n) override;
    // Throw QVSReaderError "Failed to determine current position in QVS file" and "Failed to
    // reset position in QVS file".
    int64_t Tell() override;
    void Rewind() override;

    gzFile file = nullptr;
};

// Writes into a gzip file opened for writing; the caller owns the file.
class GzQVSWriter final : public QVSWriter {
public:
    explicit GzQVSWriter(gzFile file) : file(file) {}
    int64_t Write(const void* buffer, int64_t n) override;

    gzFile file;
};

}  // namespace scene

// The prefix alone when the library reports no error (or an empty message); with ": " and the
// system's error text for a system error; with ": " and the library's message otherwise.
std::string GzErrorText(const char* prefix, gzFile file);
