// The frame-cache reader's part of the fuzz harness (tools/fuzz): every input is a frame-cache
// file, opened, validated against its own header and read at its first and last frame through
// buffers over the mapped slots.
#include <cstdint>
#include <vector>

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

}  // namespace

void FuzzInputFile(const char* path) {
    BAFFReader reader;
    if (reader.Open(path)) {
        Touch(reader, 0);
        Touch(reader, reader.FrameCount() - 1);
        const StrBuf name = reader.header.SourceName();
        reader.Validate(name.CStr(), nullptr, reader.header.layout, reader.header.frameCount);
        Touch(reader, 0);
    }
}
