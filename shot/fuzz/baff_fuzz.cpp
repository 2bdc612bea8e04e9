// The frame-cache reader's part of the fuzz harness (tools/fuzz): every input is laid over a
// cache the writer's header makes (each input byte XORed into the file, longer inputs
// appended), so that an empty input is a whole, valid cache and every mutation is a damaged
// one. The file is opened, validated against its own header and read at its first and last
// frame through buffers over the mapped slots.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "image/imgbuffer.h"
#include "shot/sources/baffreader.h"

namespace {

void Touch(BAFFReader& reader, int frame) {
    const FrameReadSettings settings{1, -1, 1.0};
    ImgBuffer* image = reader.ReadFrame(frame, &settings);
    if (!image) return;
    const int w = image->Width(), h = image->Height();
    if (w > 0 && h > 0 && image->Pixels()) {
        std::vector<uint8_t> row(size_t(w) * 3);
        image->ReadRow8(0, h - 1, w, row.data());
        image->ReadRow8(0, 0, w, row.data());
        std::vector<uint8_t> mask(static_cast<size_t>(w));
        image->ReadMaskRow(0, h - 1, w, mask.data());
    }
    image->Release();
}

// A cache of three 4 x 2 colour frames with a mask, every frame cached, with the input laid
// over it.
bool LayOverWrittenCache(const char* path) {
    const std::string text = ReadWholeFile(path).value_or("");
    std::vector<uint8_t> input(text.begin(), text.end());
    const ImgFormatDesc layout{0, 1, 3, 4, 2, 12, 1, 4};
    const BaffHeader header = BaffHeader::ForSource(layout, 3, 25.0, 1.0, 0, 0, "fuzz.png");
    std::vector<uint8_t> file(size_t(BaffFileSize(layout, 3)), 0);
    header.Encode(file.data());
    for (int f = 0; f < 3; ++f) file[size_t(header.statusOffset + f)] = 1;
    for (size_t i = 0; i < input.size(); ++i) {
        if (i < file.size())
            file[i] ^= input[i];
        else
            file.push_back(input[i]);
    }
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

void FuzzInputFile(const char* path) {
    if (!LayOverWrittenCache(path)) return;
    BAFFReader reader;
    if (reader.Open(path)) {
        Touch(reader, 0);
        Touch(reader, reader.FrameCount() - 1);
        const StrBuf name = reader.header.SourceName();
        reader.Validate(name.CStr(), nullptr, reader.header.layout, reader.header.frameCount);
        Touch(reader, 0);
    }
}
