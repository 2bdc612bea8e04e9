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

// Where the pixels sit, in EXR's terms (x right, y down): the data window's top-left corner,
// the display window (the frame the lens belongs to; a size of 0 means the data window
// itself) and the pixel aspect ratio. PNG files and the chart keep the defaults.
struct Placement {
    int dataX = 0, dataY = 0;
    int displayX = 0, displayY = 0, displayWidth = 0, displayHeight = 0;
    double pixelAspect = 1.0;
    bool operator==(const Placement&) const = default;
};

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 3 RGB or 4 RGBA
    Depth depth = Depth::U8;
    std::vector<unsigned char> bytes;  // width × channels samples per row, rows top to bottom
    Placement placement;

    // Allocates zeroed samples; throws std::invalid_argument for sizes outside 1..65536, more
    // than kMaxImageBytes, or channels other than 3 and 4.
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
// The most bytes one image may hold (width × height × channels × bytes per sample). Readers
// refuse larger images from their headers, before allocating anything for the pixels.
inline constexpr int64_t kMaxImageBytes = int64_t(4) << 30;
// "" when an image of that size fits kMaxImageBytes, else the reason it does not, e.g. "the
// image needs 12884901888 bytes (65536x65536, 3 channels of 1 byte), more than the limit of
// 4294967296". Computed in 64 bits for any sizes.
std::string ImageBudgetError(int64_t width, int64_t height, int channels, Depth depth);

// Same pixels at another depth (normalised scale; integer targets round and clamp).
Picture ConvertDepth(const Picture& picture, Depth depth);
// Same pixels with 3 or 4 channels: an added alpha is 1, a dropped one is discarded.
Picture ConvertChannels(const Picture& picture, int channels);
// Straight alpha to premultiplied and back; pictures without alpha come back unchanged.
// Unpremultiplying leaves the colour of pixels whose alpha is 0 or below as it is.
Picture Premultiplied(const Picture& picture);
Picture Unpremultiplied(const Picture& picture);

// Reads a PNG or EXR file, told apart by its first bytes. PNG gives U8 or U16 (palette and
// grey images come out as RGB, transparency as RGBA; PNG alpha is straight); EXR gives Half
// when every channel read is half, else Float, from its R, G, B (and A) channels over the
// data window, with its windows and pixel aspect ratio in the placement (EXR alpha is
// premultiplied). Images beyond kMaxImageBytes are refused from the header.
// Errors read "cannot read 'PATH': REASON".
std::expected<Picture, std::string> ReadImage(const std::string& path);
enum class FileFormat { Png, Exr };
// The format of an image file from its first bytes; errors as ReadImage's.
std::expected<FileFormat, std::string> FormatOfFile(const std::string& path);
std::expected<Picture, std::string> ReadPng(const std::string& path);
std::expected<Picture, std::string> ReadExr(const std::string& path);

// The format of an output name from its extension (".png", ".exr", any letter case);
// an error naming the file otherwise.
std::expected<FileFormat, std::string> FormatOfName(const std::string& path);

// The depth a file of that format stores a picture of that depth in: PNG keeps U8 and stores
// every other depth as U16; EXR keeps Half and stores every other depth as Float.
Depth StoredDepth(FileFormat format, Depth depth);

// Writers replace the file only once it is complete: they write a temporary file in the same
// folder, flush it and rename it over PATH. Samples are converted to StoredDepth. EXR files
// get the picture's placement (a display window of size 0: the data window).
// Errors read "cannot write 'PATH': REASON".
std::expected<void, std::string> WritePng(const std::string& path, const Picture& picture);
std::expected<void, std::string> WriteExr(const std::string& path, const Picture& picture);
std::expected<void, std::string> WriteImage(const std::string& path, const Picture& picture);  // by extension

}  // namespace render
