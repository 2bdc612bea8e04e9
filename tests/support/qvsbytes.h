#pragma once
// What the scene-file tests share: record streams built by hand in either byte order, an
// in-memory record source and sink, gzip files made with the library directly (an
// independent writer), and the lines the process-wide log received.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scene/nodetree/noderecords.h"
#include "tests/support/userfolder.h"

namespace qvsbytes {

using Bytes = std::vector<uint8_t>;

// A record stream written field by field; big-endian reverses every word as it is put.
class Builder {
public:
    explicit Builder(bool bigEndian = false) : big(bigEndian) {}
    Builder& I32(int32_t v) { return Word(&v, 4); }
    Builder& F32(float v) { return Word(&v, 4); }
    Builder& F64(double v) { return Word(&v, 8); }
    Builder& I64(int64_t v) { return Word(&v, 8); }
    Builder& I16(int16_t v) { return Word(&v, 2); }
    Builder& Raw(const void* p, size_t n);
    Builder& Zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    Builder& Word(const void* p, size_t n);
    bool big;
    Bytes bytes;
};

// A record source over bytes; Tell can be made to fail, and reads can come in small pieces.
class MemReader : public scene::QVSReader {
public:
    explicit MemReader(Bytes b, int64_t piece = 0) : bytes(std::move(b)), maxPiece(piece) {}
    int64_t Read(void* buffer, int64_t n) override;
    int64_t Tell() override;
    void Rewind() override { at = 0; }
    Bytes bytes;
    int64_t at = 0;
    int64_t maxPiece = 0;
    bool tellThrows = false;
};

class MemWriter : public scene::QVSWriter {
public:
    int64_t Write(const void* buffer, int64_t n) override;
    Bytes bytes;
    int64_t limit = -1;  // refuse writes beyond this many bytes
};

// A gzip file of the bytes, mode "wb9", "wb0" and so on.
void WriteGzip(const std::filesystem::path& path, const Bytes& bytes, const char* mode = "wb9");

Bytes FileBytes(const std::filesystem::path& path);

void PutFile(const std::filesystem::path& path, const Bytes& bytes);

// The uncompressed content of a gzip file.
Bytes Gunzip(const std::filesystem::path& path);

// A user folder with the process-wide log; TakeLog answers the messages (text after the
// level) logged since the last call.
class LoggedTest : public UserFolderTest {
protected:
    std::vector<std::string> TakeLog();
    size_t seen = 0;
};

}  // namespace qvsbytes
