#pragma once
// What the scene-file tests share: record streams built by hand in either byte order, an
// in-memory record source and sink, gzip files made with the library directly (an
// independent writer), and the lines the process-wide log received.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/nodetree/noderecords.h"
#include "settings/log.h"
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
    Builder& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    Builder& Zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    Builder& Word(const void* p, size_t n) {
        uint8_t w[8] = {};
        std::memcpy(w, p, n);
        if (big)
            for (size_t i = 0; i < n / 2; ++i) std::swap(w[i], w[n - 1 - i]);
        return Raw(w, n);
    }
    bool big;
    Bytes bytes;
};

// A record source over bytes; Tell can be made to fail, and reads can come in small pieces.
class MemReader : public scene::QVSReader {
public:
    explicit MemReader(Bytes b, int64_t piece = 0) : bytes(std::move(b)), maxPiece(piece) {}
    int64_t Read(void* buffer, int64_t n) override {
        int64_t left = int64_t(bytes.size()) - at;
        int64_t k = std::min(n, left);
        if (maxPiece > 0) k = std::min(k, maxPiece);
        if (k > 0) std::memcpy(buffer, bytes.data() + at, size_t(k));
        at += std::max<int64_t>(k, 0);
        return std::max<int64_t>(k, 0);
    }
    int64_t Tell() override {
        if (tellThrows) throw std::runtime_error("no position");
        return at;
    }
    void Rewind() override { at = 0; }
    Bytes bytes;
    int64_t at = 0;
    int64_t maxPiece = 0;
    bool tellThrows = false;
};

class MemWriter : public scene::QVSWriter {
public:
    int64_t Write(const void* buffer, int64_t n) override {
        if (limit >= 0 && int64_t(bytes.size()) + n > limit) return 0;
        const auto* b = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), b, b + n);
        return n;
    }
    Bytes bytes;
    int64_t limit = -1;  // refuse writes beyond this many bytes
};

// A gzip file of the bytes, mode "wb9", "wb0" and so on.
inline void WriteGzip(const std::filesystem::path& path, const Bytes& bytes, const char* mode = "wb9") {
    gzFile f = gzopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(gzwrite(f, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    }
    ASSERT_EQ(gzclose(f), Z_OK);
}

inline Bytes FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void PutFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The uncompressed content of a gzip file.
inline Bytes Gunzip(const std::filesystem::path& path) {
    Bytes out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

// A user folder with the process-wide log; TakeLog answers the messages (text after the
// level) logged since the last call.
class LoggedTest : public UserFolderTest {
protected:
    std::vector<std::string> TakeLog() {
        StopLog();
        std::ifstream in(dir / "Quarvelin.log");
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find("] ");
            all.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
        std::vector<std::string> fresh(all.begin() + std::min(seen, all.size()), all.end());
        seen = all.size();
        StartLog();
        return fresh;
    }
    size_t seen = 0;
};

}  // namespace qvsbytes
