/*
 * Turns PNG and EXR files into packed Picture buffers and back, and converts those buffers between
 * depths, channel counts and alpha forms. ReadImage picks a reader by the file's first bytes,
 * WriteImage picks a writer by the name's extension. Both writers fill a TempFile and finish with
 * its Commit, which must run after the file has been closed. Arithmetic on samples goes through
 * Picture::Get and its counterpart Set, so most conversions need no code per depth. File failures
 * reach the caller as std::unexpected text: libpng's longjmp ends in a PngJob's error string, the
 * EXR library's exceptions in a catch block.
 */
#include "tools/render/imageio.h"

#include <png.h>
#include <unistd.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfVersion.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

namespace render {

// Offsets, row sizes and strides are built on this number, so a new Depth needs a case here as
// well as in Get and Set.
int BytesPerSample(Depth depth) {
    switch (depth) {
    case Depth::U8: return 1;
    case Depth::U16:
    case Depth::Half: return 2;
    case Depth::Float: return 4;
    }
    return 0;
}

std::string_view DepthName(Depth depth) {
    switch (depth) {
    case Depth::U8: return "8-bit";
    case Depth::U16: return "16-bit";
    case Depth::Half: return "half";
    case Depth::Float: return "float";
    }
    return "?";
}

// A need equal to the limit still fits: 32768x32768 with 4 channels of 1 byte is exactly
// 4294967296 bytes and passes, while one more row adds 131072 bytes and is refused.
std::string ImageBudgetError(int64_t width, int64_t height, int channels, Depth depth) {
    // Negative values must be turned away before the casts to uint64_t, where -1 would become
    // 18446744073709551615. Zero is let through and needs 0 bytes; the lower limit of 1 is kept by
    // the Picture constructor.
    if (width < 0 || height < 0 || channels < 0)
        return "the image size " + std::to_string(width) + "x" + std::to_string(height) + " is not valid";
    const int64_t sample = BytesPerSample(depth);
    // 128 bits hold the product of any two 64-bit sizes and two small counts.
    using Wide = unsigned __int128;
    const Wide need = Wide(uint64_t(width)) * uint64_t(height) * uint64_t(channels) * uint64_t(sample);
    if (need <= Wide(kMaxImageBytes)) return "";
    std::string digits;
    // std::to_string has no 128-bit overload, so the digits are taken from the right and put in
    // front: 120 yields 0, then 2, then 1. The need is above the limit here, so at least one digit
    // comes out.
    for (Wide v = need; v != 0; v /= 10) digits.insert(digits.begin(), char('0' + int(v % 10)));
    return "the image needs " + digits + " bytes (" + std::to_string(width) + "x" + std::to_string(height) + ", " +
           std::to_string(channels) + " channels of " + std::to_string(sample) + (sample == 1 ? " byte" : " bytes") +
           "), more than the limit of " + std::to_string(kMaxImageBytes);
}

// The checks come before the allocation, so a refused picture takes no sample memory. The side
// limit alone is not enough: 65536x65536 passes it and is then stopped by the budget.
Picture::Picture(int w, int h, int c, Depth d) : width(w), height(h), channels(c), depth(d) {
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide)
        throw std::invalid_argument("image size " + std::to_string(w) + "x" + std::to_string(h) + " is outside 1 to " +
                                    std::to_string(kMaxImageSide));
    if (c != 3 && c != 4) throw std::invalid_argument("images have 3 or 4 channels");
    if (std::string budget = ImageBudgetError(w, h, c, d); !budget.empty()) throw std::invalid_argument(budget);
    // RowBytes works from width, channels and depth, which the member initialisers have already
    // set. std::bad_alloc can leave from here, and both readers turn it into an error text.
    bytes.assign(RowBytes() * std::size_t(h), 0);
}

// Finds the sample by its byte offset: in a 4-channel U16 picture, sample 2 of pixel 5 starts (5 *
// 4 + 2) * 2 = 44 bytes into the row. x, y and c must lie inside the picture.
float Picture::Get(int x, int y, int c) const {
    const unsigned char* p = Row(y) + (std::size_t(x) * channels + c) * BytesPerSample(depth);
    switch (depth) {
    case Depth::U8: return *p / 255.0f;
    case Depth::U16: {
        uint16_t v;
        // Copied rather than read through a cast pointer, because the buffer is a vector of bytes
        // and reading it as another type would break the aliasing rules.
        std::memcpy(&v, p, 2);
        return v / 65535.0f;
    }
    case Depth::Half: {
        uint16_t bits;
        std::memcpy(&bits, p, 2);
        Imath::half h;
        // The two bytes already are a half's bit pattern. Building the half from them as a number
        // would convert 15360, the pattern of 1.0, into the value 15360.
        h.setBits(bits);
        return float(h);
    }
    case Depth::Float: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
    return 0;
}

// Counterpart of Get, with the same offset. Integer depths round to the nearest step: 0.5 in U8 is
// 127.5, stored as 128, and Get then returns 128 / 255, about 0.502.
void Picture::Set(int x, int y, int c, float value) {
    unsigned char* p = Row(y) + (std::size_t(x) * channels + c) * BytesPerSample(depth);
    auto unit = [](float v, float scale) {
        // Comparisons with NaN are false, so the negated test catches it. Testing v <= 0 would let
        // NaN reach the cast to an integer, where the result is undefined.
        if (!(v > 0)) return 0.0f;  // NaN and negatives
        return std::round(std::min(v, 1.0f) * scale);
    };
    switch (depth) {
    case Depth::U8: *p = static_cast<unsigned char>(unit(value, 255)); break;
    case Depth::U16: {
        uint16_t v = static_cast<uint16_t>(unit(value, 65535));
        std::memcpy(p, &v, 2);
        break;
    }
    case Depth::Half: {
        // No clamp to 0..1 here, so negative values and highlights above 1 survive. The
        // constructor rounds to the nearest half, and a value far above the largest one, 65504,
        // becomes infinity.
        uint16_t bits = Imath::half(value).bits();
        std::memcpy(p, &bits, 2);
        break;
    }
    case Depth::Float: std::memcpy(p, &value, 4); break;
    }
}

// Takes each sample through the float scale of Get and Set: U8 128 is read as 128 / 255 and
// written to U16 as 32896.
Picture ConvertDepth(const Picture& picture, Depth depth) {
    if (picture.depth == depth) return picture;
    Picture out(picture.width, picture.height, picture.channels, depth);
    // The constructor leaves the placement at its defaults. Without this copy a converted EXR
    // image would lose its windows and its pixel aspect ratio.
    out.placement = picture.placement;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < picture.channels; ++c) out.Set(x, y, c, picture.Get(x, y, c));
    return out;
}

// Copies colour as raw bytes instead of through Get and Set, so the values stay exact. A new
// channel count other than 3 or 4 makes the Picture constructor throw.
Picture ConvertChannels(const Picture& picture, int channels) {
    if (picture.channels == channels) return picture;
    Picture out(picture.width, picture.height, channels, picture.depth);
    out.placement = picture.placement;
    const int bytes = BytesPerSample(picture.depth);
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char* from = picture.Row(y);
        unsigned char* to = out.Row(y);
        for (int x = 0; x < picture.width; ++x) {
            // The strides differ but the amount copied does not: going from 4 to 3 channels of
            // U16, pixel 10 moves 6 bytes from offset 80 to offset 60.
            std::memcpy(to + std::size_t(x) * channels * bytes, from + std::size_t(x) * picture.channels * bytes,
                        size_t(3 * bytes));
            // Reached only when alpha is being added, since equal channel counts returned at the
            // top. Set turns 1 into 255 or 65535 for the integer depths.
            if (channels == 4) out.Set(x, y, 3, 1.0f);
        }
    }
    return out;
}

// Starts from a copy, so alpha and placement carry over and only the three colour samples are
// rewritten. Integer depths round the product: U8 colour 200 at alpha 128 is 100.39 and is stored
// as 100.
Picture Premultiplied(const Picture& picture) {
    if (picture.channels != 4) return picture;
    Picture out = picture;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const float a = picture.Get(x, y, 3);
            for (int c = 0; c < 3; ++c) out.Set(x, y, c, picture.Get(x, y, c) * a);
        }
    return out;
}

// Undoes Premultiplied up to rounding: U8 colour 100 at alpha 128 gives 199.2, stored as 199,
// where the colour had been 200. A colour larger than its alpha gives a quotient above 1, which
// integer depths clamp and half and float keep.
Picture Unpremultiplied(const Picture& picture) {
    if (picture.channels != 4) return picture;
    Picture out = picture;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const float a = picture.Get(x, y, 3);
            // The negated test skips NaN alpha along with 0 and below. Dividing by 0 would put
            // infinity or NaN into float pictures.
            if (!(a > 0)) continue;
            for (int c = 0; c < 3; ++c) out.Set(x, y, c, picture.Get(x, y, c) / a);
        }
    return out;
}

namespace {

std::string ReadError(const std::string& path, const std::string& reason) {
    return "cannot read '" + path + "': " + reason;
}

std::string WriteError(const std::string& path, const std::string& reason) {
    return "cannot write '" + path + "': " + reason;
}

struct FileCloser {
    // The result of fclose is dropped here. WritePng needs it, so it releases the pointer and
    // closes the file itself.
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file beside the target; removed unless Commit renamed it into place.
class TempFile {
public:
    // The name stays in the target's folder because rename cannot move a file between file
    // systems. The process id keeps two processes writing the same target apart: out/a.png in
    // process 42 goes through out/.a.png.tmp42.
    explicit TempFile(const std::string& target) : target_(target) {
        std::filesystem::path p(target);
        temp_ = (p.parent_path() / ("." + p.filename().string() + ".tmp" + std::to_string(::getpid()))).string();
    }
    // Covers the writers' early returns. If the file was never created, remove simply fails and
    // the result is ignored.
    ~TempFile() {
        if (!committed_) std::remove(temp_.c_str());
    }
    const std::string& Path() const { return temp_; }
    // Flushes the written file to disk and renames it over the target.
    std::expected<void, std::string> Commit() {
        // The file was written and closed elsewhere, so it is opened once more to get a descriptor
        // for fsync. Mode "rb+" keeps the contents, where "wb" would empty the file.
        FilePtr f(std::fopen(temp_.c_str(), "rb+"));
        // The data must be on disk before the rename; otherwise a crash could leave the target's
        // name on a file with missing contents. The null test has to stay first because the other
        // two calls use f.
        if (!f || std::fflush(f.get()) != 0 || ::fsync(::fileno(f.get())) != 0)
            return std::unexpected(WriteError(target_, std::strerror(errno)));
        f.reset();
        // On POSIX systems rename replaces an existing target in one step, so another process
        // opening the name finds either the old file or the new one.
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            return std::unexpected(WriteError(target_, std::strerror(errno)));
        // Set after the rename has worked, so that a failed one still leaves the destructor to
        // delete the temporary file.
        committed_ = true;
        return {};
    }

private:
    std::string target_, temp_;
    bool committed_ = false;
};

// ---------------------------------------------------------------------------------------
// PNG. libpng reports errors by longjmp; the functions that call setjmp keep every C++
// object in a record owned by their caller, so nothing of theirs is left half-changed.

struct PngJob {
    // Borrowed: ReadPng and WritePng own the file through a FilePtr and keep it open while the job
    // runs.
    std::FILE* file = nullptr;
    std::string error, warning;
    // reading
    Picture picture;
    // One pointer per row into picture.bytes, the form png_read_image takes. They hold only as
    // long as the picture keeps that buffer.
    std::vector<png_bytep> rows;
    // writing
    const Picture* source = nullptr;
    // Sized by WritePng before WritePngFrom starts, so nothing has to be allocated, and nothing
    // can throw for lack of memory, between libpng calls.
    std::vector<unsigned char> row16;  // a converted row when 16 bits are written from half/float
};

// libpng often warns with the cause ("width exceeds user limit") before a general error
// ("Invalid IHDR data"), so the last warning goes with the error.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    // The error pointer is the PngJob that was handed to libpng's create call.
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    job->error = message ? message : "libpng error";
    if (!job->warning.empty()) job->error += " (" + job->warning + ")";
    // libpng does not allow its error handler to return. The jump lands at the setjmp in
    // ReadPngInto or WritePngFrom, which frees the libpng structs and returns false.
    png_longjmp(png, 1);
}

// Unlike PngError this returns, and libpng carries on. The text goes unused unless an error
// follows.
void PngWarning(png_structp png, png_const_charp message) {
    static_cast<PngJob*>(png_get_error_ptr(png))->warning = message ? message : "";
}

// Looks at the first byte in memory of a 16-bit 1, which is 1 when the low byte comes first. PNG
// stores 16-bit samples high byte first, so both PNG functions swap bytes on such machines.
bool IsLittleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Out of line, so the function that calls setjmp holds no string of its own.
[[gnu::noinline]] bool FitsBudget(PngJob* job, png_uint_32 width, png_uint_32 height, int channels, Depth depth) {
    // An empty string means the image fits, so the same field serves as the answer and as the
    // message to report.
    job->error = ImageBudgetError(width, height, channels, depth);
    return job->error.empty();
}

// Returns false with job->error set.
bool ReadPngInto(PngJob* job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
    if (!png) {
        job->error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        job->error = "out of memory";
        return false;
    }
    // A libpng error from here on comes back to this line with a non-zero value. png and info are
    // not assigned between setjmp and such a jump, so their values are still defined; a local
    // changed in between and read here would have to be volatile.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Makes png_read_info fail on a wider or taller image, so the casts of width and height to int
    // further down cannot overflow.
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_init_io(png, job->file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
    // This and the next requests bring the colour types to RGB or RGBA with at least 8 bits. A
    // 4-bit grey image is first expanded to 8 bits, then its grey is repeated in three channels.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A tRNS chunk describes transparency without a stored alpha channel. Expanding it adds a
    // channel, so the count is taken only after the update below.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Picture holds 16-bit samples in the machine's own byte order, which Get relies on when it
    // copies two bytes into a uint16_t.
    if (bitDepth == 16 && IsLittleEndian()) png_set_swap(png);
    png_set_interlace_handling(png);
    // Applies the requests to info, so the channel count and row size read below describe
    // converted rows. bitDepth still holds the stored depth, which is enough to tell 16 bits from
    // the smaller ones.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4) png_error(png, "unsupported channel layout");
    // Cleans up and returns directly instead of calling png_error, whose handler would overwrite
    // the message already in job->error.
    if (!FitsBudget(job, width, height, channels, bitDepth == 16 ? Depth::U16 : Depth::U8)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    bool allocated = true;  // no longjmp out of a handler: the exception would never be freed
    try {
        job->picture = Picture(int(width), int(height), channels, bitDepth == 16 ? Depth::U16 : Depth::U8);
        job->rows.resize(height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) png_error(png, "out of memory");
    // libpng writes this many bytes through each row pointer, so a larger size than the picture's
    // would run past its rows. For 100 RGBA pixels at 16 bits both sides must be 800.
    if (png_get_rowbytes(png, info) != job->picture.RowBytes()) png_error(png, "unexpected row size");
    for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->picture.Row(int(y));
    png_read_image(png, job->rows.data());
    // Reads on to the closing chunk, so a file cut off after its pixel data fails instead of
    // passing as complete.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool WritePngFrom(PngJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
    if (!png) {
        job->error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        job->error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Half and float pictures are converted one row at a time in row16, which avoids a second copy
    // of the whole image. U8 and U16 rows go to libpng as they are.
    const Picture& pic = *job->source;
    const bool eight = pic.depth == Depth::U8;
    png_init_io(png, job->file);
    png_set_IHDR(png, info, png_uint_32(pic.width), png_uint_32(pic.height), eight ? 8 : 16,
                 pic.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Has to follow png_write_info: png_set_swap takes effect only once libpng knows that the
    // depth is 16 bits.
    if (!eight && IsLittleEndian()) png_set_swap(png);
    for (int y = 0; y < pic.height; ++y) {
        if (eight || pic.depth == Depth::U16) {
            png_write_row(png, pic.Row(y));
            continue;
        }
        unsigned char* out = job->row16.data();
        for (int x = 0; x < pic.width; ++x)
            for (int c = 0; c < pic.channels; ++c) {
                const float v = pic.Get(x, y, c);
                // Same rule as Set for U16: NaN and negatives become 0, and 0.25 becomes 16383.75,
                // rounded to 16384. The result is in machine order, like a U16 picture's rows, so
                // the swap above suits both.
                const uint16_t s = v > 0 ? uint16_t(std::round(std::min(v, 1.0f) * 65535.0f)) : 0;
                std::memcpy(out + (std::size_t(x) * pic.channels + c) * 2, &s, 2);
            }
        png_write_row(png, out);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------------------------------
// EXR.

struct ExrLayout {
    int channels = 0;
    Depth depth = Depth::Float;
};

}  // namespace

std::expected<Picture, std::string> ReadPng(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::unexpected(ReadError(path, std::strerror(errno)));
    unsigned char signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return std::unexpected(ReadError(path, "not a PNG file"));
    // libpng expects to read the signature itself, so the eight bytes used for the check must be
    // given back.
    std::rewind(file.get());
    PngJob job;
    job.file = file.get();
    if (!ReadPngInto(&job)) return std::unexpected(ReadError(path, job.error));
    // A member of a local object is not moved implicitly on return; without std::move the pixels
    // would be copied.
    return std::move(job.picture);
}

std::expected<Picture, std::string> ReadExr(const std::string& path) {
    try {
        // The header alone first: the library sizes its own buffers from it as it opens the
        // file, so an image beyond the budget must be refused before that.
        {
            Imf::StdIFStream stream(path.c_str());
            // Header::readFrom starts after the magic number and the version field, so these two
            // are read by hand. The version also carries the flag that tells tiled files apart.
            int magicAndVersion[2] = {0, 0};
            stream.read(reinterpret_cast<char*>(magicAndVersion), sizeof magicAndVersion);
            if (!Imf::isImfMagic(reinterpret_cast<const char*>(magicAndVersion)))
                return std::unexpected(ReadError(path, "not an EXR file"));
            Imf::Header header;
            int version = magicAndVersion[1];
            header.readFrom(stream, version);
            // Throws when the header contradicts itself; the handler at the end turns that into an
            // error text.
            header.sanityCheck(Imf::isTiled(version));
            const Imath::Box2i window = header.dataWindow(), display = header.displayWindow();
            // Window corners are 32-bit integers, so their distance may not fit in an int and is
            // taken in 64 bits. Both corners belong to the window, hence the + 1: 0 to 1919 is
            // 1920 pixels.
            const int64_t width = int64_t(window.max.x) - window.min.x + 1,
                          height = int64_t(window.max.y) - window.min.y + 1;
            const int64_t frameWidth = int64_t(display.max.x) - display.min.x + 1,
                          frameHeight = int64_t(display.max.y) - display.min.y + 1;
            if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
                return std::unexpected(ReadError(path, "image size " + std::to_string(width) + "x" +
                                                           std::to_string(height) + " is outside 1 to " +
                                                           std::to_string(kMaxImageSide)));
            if (frameWidth < 1 || frameHeight < 1 || frameWidth > kMaxImageSide || frameHeight > kMaxImageSide)
                return std::unexpected(ReadError(path, "display window " + std::to_string(frameWidth) + "x" +
                                                           std::to_string(frameHeight) + " is outside 1 to " +
                                                           std::to_string(kMaxImageSide)));
            const Imf::ChannelList& list = header.channels();
            bool half = true;
            // Foresees the depth chosen further down: one channel that is not half makes the whole
            // picture Float. Missing R, G or B is not refused yet, the channel loop does that.
            for (const char* name : {"R", "G", "B", "A"})
                if (const Imf::Channel* ch = list.findChannel(name)) half = half && ch->type == Imf::HALF;
            const std::string budget =
                ImageBudgetError(width, height, list.findChannel("A") ? 4 : 3, half ? Depth::Half : Depth::Float);
            if (!budget.empty()) return std::unexpected(ReadError(path, budget));
        }
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow(), display = file.header().displayWindow();
        // Plain int is enough here, because the check above has limited both windows to
        // kMaxImageSide.
        const int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
        const Imf::ChannelList& list = file.header().channels();
        static constexpr const char* kNames[4] = {"R", "G", "B", "A"};
        ExrLayout layout;
        bool allHalf = true;
        // Requires R, G and B but not A: when A is missing the loop ends with layout.channels at
        // 3.
        for (int c = 0; c < 4; ++c) {
            const Imf::Channel* ch = list.findChannel(kNames[c]);
            if (!ch) {
                if (c < 3) return std::unexpected(ReadError(path, "the file has no R, G and B channels"));
                break;
            }
            // A subsampled channel has fewer samples than the window has pixels, so it could not
            // fill its place in each packed pixel.
            if (ch->xSampling != 1 || ch->ySampling != 1)
                return std::unexpected(ReadError(path, "subsampled channels are not supported"));
            allHalf = allHalf && ch->type == Imf::HALF;
            layout.channels = c + 1;
        }
        layout.depth = allHalf ? Depth::Half : Depth::Float;
        Picture picture(width, height, layout.channels, layout.depth);
        picture.placement = {window.min.x,
                             window.min.y,
                             display.min.x,
                             display.min.y,
                             display.max.x - display.min.x + 1,
                             display.max.y - display.min.y + 1,
                             double(file.header().pixelAspectRatio())};
        const Imf::PixelType type = allHalf ? Imf::HALF : Imf::FLOAT;
        const std::size_t sample = std::size_t(BytesPerSample(layout.depth));
        Imf::FrameBuffer frame;
        // Each slice begins at its channel's first sample and steps over whole pixels, so the
        // library interleaves straight into the picture: in half RGBA, G begins at byte 2 and
        // advances by 8. Slice::Make allows for the window's corner, so a window that does not
        // start at 0,0 still fills from the first byte. Channels stored in another type are
        // converted to the slice's type.
        for (int c = 0; c < layout.channels; ++c)
            frame.insert(kNames[c], Imf::Slice::Make(type, picture.bytes.data() + c * sample, window,
                                                     sample * layout.channels, picture.RowBytes()));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        return picture;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ReadError(path, "out of memory"));
    } catch (const std::exception& e) {
        return std::unexpected(ReadError(path, e.what()));
    }
}

std::expected<FileFormat, std::string> FormatOfFile(const std::string& path) {
    // Zeroed so that a file of 4 to 7 bytes is still compared with defined values.
    unsigned char head[8] = {};
    {
        FilePtr file(std::fopen(path.c_str(), "rb"));
        if (!file) return std::unexpected(ReadError(path, std::strerror(errno)));
        if (std::fread(head, 1, sizeof head, file.get()) < 4)
            return std::unexpected(ReadError(path, "not a PNG or EXR file"));
    }
    if (png_sig_cmp(head, 0, 8) == 0) return FileFormat::Png;
    static constexpr unsigned char kExrMagic[4] = {0x76, 0x2f, 0x31, 0x01};
    if (std::memcmp(head, kExrMagic, 4) == 0) return FileFormat::Exr;
    return std::unexpected(ReadError(path, "not a PNG or EXR file"));
}

// Goes by content, not by name, so a PNG file named .exr still opens. The chosen reader opens the
// file afresh.
std::expected<Picture, std::string> ReadImage(const std::string& path) {
    auto format = FormatOfFile(path);
    if (!format) return std::unexpected(format.error());
    return *format == FileFormat::Png ? ReadPng(path) : ReadExr(path);
}

std::expected<FileFormat, std::string> FormatOfName(const std::string& path) {
    // Takes what follows the last dot: "a.png.exr" is an EXR name, while a file called just ".png"
    // has no extension and is refused.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ext == ".png") return FileFormat::Png;
    if (ext == ".exr") return FileFormat::Exr;
    return std::unexpected("cannot write '" + path + "': the name must end in .png or .exr");
}

// WritePngFrom and WriteExr make the same choice in their own code, so a change here has to be
// made there too.
Depth StoredDepth(FileFormat format, Depth depth) {
    if (format == FileFormat::Png) return depth == Depth::U8 ? Depth::U8 : Depth::U16;
    return depth == Depth::Half ? Depth::Half : Depth::Float;
}

std::expected<void, std::string> WritePng(const std::string& path, const Picture& picture) {
    TempFile temp(path);
    {
        FilePtr file(std::fopen(temp.Path().c_str(), "wb"));
        if (!file) return std::unexpected(WriteError(path, std::strerror(errno)));
        PngJob job;
        job.file = file.get();
        job.source = &picture;
        if (picture.depth != Depth::U8 && picture.depth != Depth::U16)
            job.row16.resize(std::size_t(picture.width) * picture.channels * 2);
        if (!WritePngFrom(&job)) return std::unexpected(WriteError(path, job.error));
        // fclose writes out the last buffered bytes, so a full disk may show up only here. release
        // gives the pointer up first, or FilePtr would close the file a second time.
        if (std::fclose(file.release()) != 0) return std::unexpected(WriteError(path, std::strerror(errno)));
    }
    return temp.Commit();
}

std::expected<void, std::string> WriteExr(const std::string& path, const Picture& picture) {
    TempFile temp(path);
    try {
        const Picture* source = &picture;
        Picture converted;
        // EXR has no 8- or 16-bit integer samples, so these pictures are written as float. source
        // may then point at converted, which is declared outside this block to outlive it.
        if (picture.depth != Depth::Half && picture.depth != Depth::Float) {
            converted = ConvertDepth(picture, Depth::Float);
            source = &converted;
        }
        const Imf::PixelType type = source->depth == Depth::Half ? Imf::HALF : Imf::FLOAT;
        static constexpr const char* kNames[4] = {"R", "G", "B", "A"};
        const Placement& at = source->placement;
        // Box corners are inclusive: 1920 pixels starting at dataX 10 end at 1929. This is the
        // reverse of the + 1 in ReadExr.
        const Imath::Box2i data(Imath::V2i(at.dataX, at.dataY),
                                Imath::V2i(at.dataX + source->width - 1, at.dataY + source->height - 1));
        const Imath::Box2i display =
            at.displayWidth > 0 && at.displayHeight > 0
                ? Imath::Box2i(Imath::V2i(at.displayX, at.displayY),
                               Imath::V2i(at.displayX + at.displayWidth - 1, at.displayY + at.displayHeight - 1))
                : data;
        Imf::Header header(display, data, float(at.pixelAspect));
        for (int c = 0; c < source->channels; ++c) header.channels().insert(kNames[c], Imf::Channel(type));
        const std::size_t sample = std::size_t(BytesPerSample(source->depth));
        Imf::FrameBuffer frame;
        // Writing only reads through this pointer, so the caller's const picture stays unchanged.
        char* base = const_cast<char*>(reinterpret_cast<const char*>(source->bytes.data()));
        for (int c = 0; c < source->channels; ++c)
            frame.insert(kNames[c], Imf::Slice::Make(type, base + c * sample, data, sample * source->channels,
                                                     source->RowBytes()));
        Imf::OutputFile file(temp.Path().c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(source->height);
    } catch (const std::bad_alloc&) {
        return std::unexpected(WriteError(path, "out of memory"));
    } catch (const std::exception& e) {
        return std::unexpected(WriteError(path, e.what()));
    }
    // The OutputFile was destroyed at the end of the try block, so the file is closed before
    // Commit opens it again.
    return temp.Commit();
}

// The name is checked first, so a wrong extension fails before a temporary file exists.
std::expected<void, std::string> WriteImage(const std::string& path, const Picture& picture) {
    auto format = FormatOfName(path);
    if (!format) return std::unexpected(format.error());
    return *format == FileFormat::Png ? WritePng(path, picture) : WriteExr(path, picture);
}

}  // namespace render
