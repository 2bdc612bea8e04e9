#pragma once
// Image files of the render tool: PNG (8 and 16 bits, through libpng) and OpenEXR (half and
// float channels). A Picture is packed RGB or RGBA, top row first, one sample type per image.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace render {

enum class Depth { U8, U16, Half, Float };

int BytesPerSample(Depth depth);
std::string_view DepthName(Depth depth);  // "8-bit", "16-bit", "half", "float"

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 3 RGB or 4 RGBA
    Depth depth = Depth::U8;
    std::vector<unsigned char> bytes;  // width × channels samples per row, rows top to bottom

    // Allocates zeroed samples; throws std::invalid_argument for sizes outside 1..65536 or
    // channels other than 3 and 4.
    Picture(int width, int height, int channels, Depth depth);
    Picture() = default;

    std::size_t RowBytes() const { return std::size_t(width) * channels * BytesPerSample(depth); }
    unsigned char* Row(int y) { return bytes.data() + std::size_t(y) * RowBytes(); }
    const unsigned char* Row(int y) const { return bytes.data() + std::size_t(y) * RowBytes(); }
    // Sample c of pixel (x, y) on the normalised scale: 0..1 for the integer depths (255 or
    // 65535 is 1), the value itself for half and float.
    float Get(int x, int y, int c) const;
    void Set(int x, int y, int c, float value);  // integer depths round and clamp to 0..1
};

// The largest width or height read or made; the effect's own size controls end there too.
inline constexpr int kMaxImageSide = 65536;

// Same pixels at another depth (normalised scale; integer targets round and clamp).
Picture ConvertDepth(const Picture& picture, Depth depth);
// Same pixels with 3 or 4 channels: an added alpha is 1, a dropped one is discarded.
Picture ConvertChannels(const Picture& picture, int channels);

// Reads a PNG or EXR file, told apart by its first bytes. PNG gives U8 or U16 (palette and
// grey images come out as RGB, transparency as RGBA); EXR gives Half when every channel
// read is half, else Float, from its R, G, B (and A) channels over the data window.
// Errors read "cannot read 'PATH': REASON".
std::expected<Picture, std::string> ReadImage(const std::string& path);
std::expected<Picture, std::string> ReadPng(const std::string& path);
std::expected<Picture, std::string> ReadExr(const std::string& path);

enum class FileFormat { Png, Exr };
// The format of an output name from its extension (".png", ".exr", any letter case);
// an error naming the file otherwise.
std::expected<FileFormat, std::string> FormatOfName(const std::string& path);

// The depth a file of that format stores a picture of that depth in: PNG keeps U8 and stores
// every other depth as U16; EXR keeps Half and stores every other depth as Float.
Depth StoredDepth(FileFormat format, Depth depth);

// Writers replace the file only once it is complete: they write a temporary file in the same
// folder, flush it and rename it over PATH. Samples are converted to StoredDepth.
// Errors read "cannot write 'PATH': REASON".
std::expected<void, std::string> WritePng(const std::string& path, const Picture& picture);
std::expected<void, std::string> WriteExr(const std::string& path, const Picture& picture);
std::expected<void, std::string> WriteImage(const std::string& path, const Picture& picture);  // by extension

}  // namespace render
