/*
 * Builds scene-file byte streams in memory and moves them through readers, writers and gzip files,
 * with failures a test can switch on. Builder puts each number through Word, which settles its
 * byte order, and then Raw, which appends it. MemReader and MemWriter keep their whole content in
 * bytes, while TakeLog remembers how many log lines it has already handed out.
 */
#include "tests/support/qvsbytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "settings/log.h"

namespace qvsbytes {

Builder& Builder::Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
}

Builder& Builder::Word(const void* p, size_t n) {
    // A word is at most 8 bytes. On a little-endian machine I32(1) gives 01 00 00 00, or 00 00 00
    // 01 with big set.
    uint8_t w[8] = {};
    std::memcpy(w, p, n);
    if (big)
        for (size_t i = 0; i < n / 2; ++i) std::swap(w[i], w[n - 1 - i]);
    return Raw(w, n);
}

int64_t MemReader::Read(void* buffer, int64_t n) {
    int64_t left = int64_t(bytes.size()) - at;
    int64_t k = std::min(n, left);
    if (maxPiece > 0) k = std::min(k, maxPiece);
    if (k > 0) std::memcpy(buffer, bytes.data() + at, size_t(k));
    // At or past the end k is 0 or less, so the position stays put and the caller gets 0, not a
    // negative count.
    at += std::max<int64_t>(k, 0);
    return std::max<int64_t>(k, 0);
}

int64_t MemReader::Tell() {
    if (tellThrows) throw std::runtime_error("no position");
    return at;
}

int64_t MemWriter::Write(const void* buffer, int64_t n) {
    // All or nothing: with limit 10 and 8 bytes held, a write of 4 stores nothing and returns 0.
    if (limit >= 0 && int64_t(bytes.size()) + n > limit) return 0;
    const auto* b = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), b, b + n);
    return n;
}

void WriteGzip(const std::filesystem::path& path, const Bytes& bytes, const char* mode) {
    gzFile f = gzopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(gzwrite(f, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    }
    ASSERT_EQ(gzclose(f), Z_OK);
}

Bytes FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Gunzip(const std::filesystem::path& path) {
    Bytes out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

std::vector<std::string> LoggedTest::TakeLog() {
    StopLog();
    std::ifstream in(dir / "Quarvelin.log");
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("] ");
        all.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    // With 5 lines seen and 8 in the log, the last 3 are returned; min keeps the start inside a
    // log that has become shorter.
    std::vector<std::string> fresh(all.begin() + std::min(seen, all.size()), all.end());
    seen = all.size();
    StartLog();
    return fresh;
}

}  // namespace qvsbytes
