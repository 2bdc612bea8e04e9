/*
 * Checks the disk cache that BAFFReader keeps over another frame reader, in a file made of a
 * header page, a status table and one page-aligned slot per frame. OpenOrCreate returns the cache
 * or, when the shot is outside the size bounds or its file cannot be made, opened or locked, a
 * reader that runs uncached. A missed frame is read from the source into its slot and marked; a
 * hit comes from the mapped pages without touching the source. A cache is reused only while source
 * name, write time, layout and frame count agree, and damaged files are refused.
 */
#include "shot/sources/baffreader.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fileutil.h"
#include "image/imgbuffer.h"
#include "platform/filemapping.h"
#include "tests/support/commalocale.h"
#include "tests/support/patternreader.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"
#include "tests/support/userfolder.h"

namespace fs = std::filesystem;

namespace {

// A fixed time keeps the source valid from one open to the next and gives the header test known
// bytes.
constexpr int64_t kFixedTime = 1700000000;  // seconds since 1970

void SetWriteTime(const std::string& path, int64_t seconds) {
    // The first entry is the access time, the second the write time.
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    std::string out;
    char cell[4];
    // Stops at the end of the data, so a file that is too short gives a shorter text and a failed
    // comparison, not a read out of range.
    for (size_t i = from; i < from + n && i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        if (!out.empty()) out += ' ';
        out += cell;
    }
    return out;
}

// The pixel and mask bytes of a buffer, as Describe exposes them.
std::vector<uint8_t> PixelBytes(ImgBuffer* image, bool mask = false) {
    ImgFormatDesc d{};
    void* pixels = nullptr;
    uint8_t* m = nullptr;
    // No image or no pixels gives an empty list, which fails a comparison instead of crashing.
    if (!image || !image->Describe(&d, &pixels, &m)) return {};
    // Takes the mask rows to be packed, with a stride equal to the width.
    if (mask) return m ? std::vector<uint8_t>(m, m + size_t(d.width) * d.height) : std::vector<uint8_t>{};
    auto* p = static_cast<uint8_t*>(pixels);
    // Whole rows are taken, including any padding at their ends.
    return std::vector<uint8_t>(p, p + size_t(d.rowBytes) * d.height);
}

std::vector<uint8_t> SourceBytes(PatternReader& like, int frame, bool mask = false) {
    // Reads from a twin of the same shape, so that working out the expected bytes does not raise
    // the read count of the reader under test.
    PatternReader twin(nullptr, like.w, like.h, like.depth, like.channels, like.frames, like.withMask);
    const FrameReadSettings s{1, like.depth, 0.0};
    ImgBuffer* image = twin.ReadFrame(frame, &s);
    std::vector<uint8_t> bytes = PixelBytes(image, mask);
    image->Release();
    return bytes;
}

// ---- Layout

TEST(BaffLayout, DataOffsetsSlotsAndFileSizes) {
    struct Case {
        int frames, width, height, rowBytes, hasMask;
        int64_t dataOffset, slotSize, maskOffset;
    };
    // Data start after the header page and a table of one byte per frame, rounded up to whole
    // pages: 4096 frames need one page, 4096 + 4096 = 8192, and one frame more needs a second,
    // 12288. In the last case the image takes 300 x 50 = 15000 bytes, so the mask starts at 16384;
    // its 5000 bytes end at 21384, which rounds up to a slot of 24576.
    const Case cases[] = {
        {1, 2, 2, 8, 0, 8192, 4096, 4096},
        {4096, 2, 2, 8, 0, 8192, 4096, 4096},
        {4097, 2, 2, 8, 0, 12288, 4096, 4096},
        // 1080p 8-bit colour: 5760 x 1080 bytes on 1519 pages.
        {100, 1920, 1080, 5760, 0, 8192, 6221824, 6221824},
        // A mask plane of stride w starts on the page after the image.
        {10, 100, 50, 300, 1, 8192, 24576, 16384},
    };
    for (const Case& c : cases) {
        const ImgFormatDesc layout{0, 1, 3, c.width, c.height, c.rowBytes, c.hasMask, c.hasMask ? c.width : 0};
        const BaffHeader h = BaffHeader::ForSource(layout, c.frames, 24.0, 1.5, 0, 0, "x");
        EXPECT_EQ(h.statusOffset, 4096);
        EXPECT_EQ(h.dataOffset, c.dataOffset) << c.frames;
        EXPECT_EQ(h.slotSize, c.slotSize) << c.width;
        EXPECT_EQ(h.maskOffset, c.maskOffset) << c.width;
        EXPECT_EQ(h.maskBytes, c.hasMask ? c.width * c.height : 0);
        EXPECT_EQ(BaffFileSize(layout, c.frames), c.dataOffset + c.frames * c.slotSize);
    }
    // 100 frames of 1080p: about 0.58 GiB.
    const ImgFormatDesc hd{0, 1, 3, 1920, 1080, 5760, 0, 0};
    EXPECT_NEAR(double(BaffFileSize(hd, 100)) / 1073741824.0, 0.5795, 0.0001);
    // Planes beyond int32 are refused.
    const ImgFormatDesc huge{3, 4, 3, 40000, 40000, 480000, 0, 0};
    // 480000 x 40000 is 19.2 billion bytes in one plane, far above the int32 limit of about 2.1
    // billion.
    EXPECT_EQ(BaffFileSize(huge, 1), -1);
}

// Keeps cache files and source files in separate folders, so that an empty cache folder proves
// that no cache file was made.
struct DiskCacheTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        // The forced failure is global, so anything left from another test is switched off before
        // a file is opened.
        ForceFileMappingFailureForTesting(FileMappingStep::kNone, 0);
        fs::create_directories(dir / "cache");
        fs::create_directories(dir / "media");
        cacheDir = (dir / "cache").string();
        prefs->SetFolderPreset("Disk Cache", cacheDir.c_str());
        prefs->SetDouble(0.0, 192);
    }
    // Writes a stand-alone source whose time is set explicitly. A name may contain a folder, which
    // must exist already.
    std::string Media(const char* name, int64_t seconds = kFixedTime) {
        const std::string path = (dir / "media" / name).string();
        std::ofstream(path) << "source";
        SetWriteTime(path, seconds);
        return path;
    }
    std::string CacheFile(const char* name) { return (dir / "cache" / name).string(); }
    // The cache over a new source of that shape; the test owns the result.
    std::unique_ptr<Reader> Open(const std::string& image, int w = 16, int h = 8, int depth = 0, int channels = 3,
                                 int frames = 6, bool mask = true, PatternReader** sourceOut = nullptr) {
        auto* source = new PatternReader(image.c_str(), w, h, depth, channels, frames, mask);
        // The caller's pointer is borrowed and valid only as long as the returned reader, which
        // takes the source over.
        if (sourceOut) *sourceOut = source;
        return std::unique_ptr<Reader>(BAFFReader::OpenOrCreate(source, image.c_str()));
    }
    static BAFFReader* Baff(const std::unique_ptr<Reader>& r) {
        // Null when the shot runs uncached, so one check for null covers both a missing reader and
        // a missing cache.
        return r && r->KindLetter() == 'b' ? static_cast<BAFFReader*>(r.get()) : nullptr;
    }

    TempFolder temp{"qv_baff"};
    fs::path dir = temp.Path();
    std::string cacheDir;
};

TEST_F(DiskCacheTest, HeaderGoldenOfASmallFile) {
    const std::string image = Media("src.png");
    PatternReader source(image.c_str(), 2, 2, 0, 3, 3, true);
    BAFFReader reader;
    // Two pixels of three bytes make 6, padded to a stride of 8; the mask stride is 2.
    const ImgFormatDesc layout{0, 1, 3, 2, 2, 8, 1, 2};
    const std::string file = CacheFile("src.baff");
    ASSERT_EQ(reader.Create(image.c_str(), file.c_str(), &source, layout, 3), 1);
    reader.source = nullptr;  // the test owns the source
    const std::vector<uint8_t> b = Bytes(file);
    ASSERT_EQ(b.size(), 32768u);  // 8192 + 3 slots of 4096 + 4096
    // The magic is followed by eight little-endian 32-bit fields: depth 0, 1 byte per channel, 3
    // channels, width 2, height 2, stride 8, mask present and mask stride 2.
    EXPECT_EQ(Hex(b, 0, 36),
              "42 61 66 66 00 00 00 00 01 00 00 00 03 00 00 00 02 00 00 00 02 00 00 00 08 00 00 00 01 00 00 00 "
              "02 00 00 00");
    // From offset 292: status table at 4096, data at 8192, slot size 8192 and 3 frames. The frame
    // rate 25 is a double at 312 and the first frame number 7 is at 328. Image bytes 8 x 2 = 16,
    // mask offset 4096 and mask bytes 2 x 2 = 4 follow from 336.
    EXPECT_EQ(Hex(b, 292, 60),
              "00 10 00 00 00 20 00 00 00 20 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 39 40 "
              "55 55 55 55 55 55 f5 3f 07 00 00 00 00 00 00 00 10 00 00 00 00 10 00 00 04 00 00 00 "
              "00 00 00 00");
    // File times count 100 ns steps from 1601: (1700000000 + 11644473600) x 10^7 =
    // 133444736000000000, or 01da1747c66d0000 in hex, stored lowest byte first.
    EXPECT_EQ(Hex(b, 604, 8), "00 00 6d c6 47 17 da 01");  // the source's time as a file time
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[612]), image.size()), image);
    // Everything else of the header page, and the status table with its padding, is zero.
    for (size_t i = 0; i < 8192; ++i) {
        // These ranges must follow any change of the header; every byte outside them is expected
        // to be zero.
        const bool field = i < 36 || (i >= 292 && i < 348) || (i >= 604 && i < 612 + image.size());
        if (!field) {
            ASSERT_EQ(b[i], 0) << "offset " << i;
        }
    }
    EXPECT_EQ(reader.CachePath().CStr(), file);
    EXPECT_EQ(reader.path.CStr(), image);  // the reader counts as its source
}

TEST_F(DiskCacheTest, NotCachedOutsideTheShotSizeBounds) {
    // 100 frames of 1080p (0.58 GiB) stay below the default minimum of 1 GB.
    prefs->SetDouble(1.0, 192);
    const std::string image = Media("hd.png");
    std::unique_ptr<Reader> r = Open(image, 1920, 1080, 0, 3, 100, false);
    EXPECT_EQ(r->KindLetter(), 'i');
    // The size is judged before any file is made, so a refused shot leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(dir / "cache"));
    // Nor above the maximum, nor without a folder.
    prefs->SetDouble(0.0, 192);
    // Preference 193 is the upper bound in GB; at 0 even the smallest shot is too large.
    prefs->SetDouble(0.0, 193);
    EXPECT_EQ(Open(image)->KindLetter(), 'i');
    // The upper bound is raised again so that only the missing folder can be the reason for the
    // refusal.
    prefs->SetDouble(50.0, 193);
    prefs->SetFolderPreset("Disk Cache", "");
    EXPECT_EQ(Open(image)->KindLetter(), 'i');
    EXPECT_TRUE(fs::is_empty(dir / "cache"));
}

TEST_F(DiskCacheTest, MissesFillSlotsAndHitsAreServedFromThePages) {
    const std::string image = Media("plate.png");
    PatternReader* source = nullptr;
    std::unique_ptr<Reader> r = Open(image, 16, 8, 0, 3, 6, true, &source);
    BAFFReader* baff = Baff(r);
    ASSERT_NE(baff, nullptr);
    EXPECT_EQ(baff->CachePath().CStr(), CacheFile("plate.baff"));
    // Each slot has one page for the 48 x 8 = 384 image bytes and one for the 16 x 8 = 128 mask
    // bytes.
    EXPECT_EQ(fs::file_size(CacheFile("plate.baff")), 8192u + 6 * 8192u);
    EXPECT_EQ(r->Width(), 16);
    EXPECT_EQ(r->FrameCount(), 6);
    EXPECT_EQ(r->FirstFrameNumber(), 7);
    EXPECT_EQ(r->FrameRate(), 25.0);
    EXPECT_EQ(r->FrameFileName(2).CStr(), std::string("frame0002.png"));
    // Opening may already read from the source, so the count is compared with this value and not
    // with zero.
    const int probes = source->reads;

    const FrameReadSettings s{1, -1, 0.0};
    // The first pass is a miss that fills the slot, the second a hit; both must hand out the
    // mapped pages themselves.
    for (int pass = 0; pass < 2; ++pass) {
        ImgBuffer* frame = r->ReadFrame(2, &s);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->Pixels(), baff->SlotOf(2));
        EXPECT_EQ(frame->Mask(), baff->MaskOf(2));
        EXPECT_EQ(frame->GetTag(), 0);
        EXPECT_EQ(PixelBytes(frame), SourceBytes(*source, 2));
        EXPECT_EQ(PixelBytes(frame, true), SourceBytes(*source, 2, true));
        frame->Release();
    }
    // Two passes, one read: the second frame came from the cache.
    EXPECT_EQ(source->reads, probes + 1);
    EXPECT_EQ(baff->IsCached(2), 1);
    EXPECT_EQ(baff->IsCached(3), 0);

    // Outside the range: a pixel-less frame of the cache's size; a failed read stays uncached.
    ImgBuffer* outside = r->ReadFrame(6, &s);
    EXPECT_EQ(outside->Pixels(), nullptr);
    EXPECT_EQ(outside->Width(), 16);
    outside->Release();
    source->Fail(4);
    // A failed read gives null and must not be marked, or the unfilled slot would later be served
    // as a frame.
    EXPECT_EQ(r->ReadFrame(4, &s), nullptr);
    EXPECT_EQ(baff->IsCached(4), 0);
    // Slot and mask lookups outside frames 0 to 5 give null, not an address beyond the mapping.
    EXPECT_EQ(baff->SlotOf(-1), nullptr);
    EXPECT_EQ(baff->MaskOf(6), nullptr);
}

TEST_F(DiskCacheTest, FramesOutliveTheirReader) {
    const std::string image = Media("keep.png");
    std::unique_ptr<Reader> r = Open(image);
    ASSERT_NE(Baff(r), nullptr);
    const FrameReadSettings s{1, -1, 0.0};
    ImgBuffer* frame = r->ReadFrame(1, &s);
    const std::vector<uint8_t> before = PixelBytes(frame);
    // The frame has to keep the mapping alive by itself; otherwise its pixels would point to
    // unmapped memory from here on.
    r.reset();  // evicted while a caller still holds the frame
    EXPECT_EQ(PixelBytes(frame), before);
    // 16 pixels of three bytes; row 7 is the last one, so the read reaches the end of the image.
    uint8_t row[48];
    frame->ReadRow8(0, 7, 16, row);
    frame->Release();
}

TEST_F(DiskCacheTest, LifeOfACacheAcrossReopens) {
    fs::create_directories(dir / "media" / "Take");
    // The link makes both spellings reach the same file even where file names are case-sensitive.
    fs::create_symlink(dir / "media" / "Take", dir / "media" / "TAKE");
    const std::string image = (dir / "media" / "Take" / "shot.png").string();
    std::ofstream(image) << "source";
    SetWriteTime(image, kFixedTime);
    const FrameReadSettings s{1, -1, 0.0};
    const std::string file = CacheFile("shot.baff");
    {
        // The block ends the reader and with it the hold on the file, so that the next open can
        // succeed.
        std::unique_ptr<Reader> r = Open(image);
        ASSERT_NE(Baff(r), nullptr);
        ImgBuffer* frame = r->ReadFrame(3, &s);
        frame->Release();
        // Held open, the file refuses a second holder: that shot runs uncached.
        EXPECT_FALSE(CanOpenUnlocked(file.c_str()));
        EXPECT_EQ(Open(image)->KindLetter(), 'i');
    }
    // The same source in another letter case validates and keeps its frames.
    const std::string other = (dir / "media" / "TAKE" / "shot.png").string();
    {
        PatternReader* source = nullptr;
        std::unique_ptr<Reader> r = Open(other, 16, 8, 0, 3, 6, true, &source);
        ASSERT_NE(Baff(r), nullptr);
        EXPECT_EQ(Baff(r)->IsCached(3), 1);
        // The reader takes the spelling it was opened with, not the one stored in the file.
        EXPECT_EQ(r->path.CStr(), other);
        const int reads = source->reads;
        ImgBuffer* frame = r->ReadFrame(3, &s);
        EXPECT_EQ(source->reads, reads);
        frame->Release();
    }
    // A touched source empties the table on this and every later open; the file stays.
    SetWriteTime(image, kFixedTime + 60);
    // The second round finds frame 3 uncached although the first round cached it: the stored time
    // still differs from the source's, so the table is emptied at each open.
    for (int open = 0; open < 2; ++open) {
        std::unique_ptr<Reader> r = Open(image);
        ASSERT_NE(Baff(r), nullptr);
        EXPECT_EQ(Baff(r)->IsCached(3), 0) << open;
        ImgBuffer* frame = r->ReadFrame(3, &s);
        frame->Release();
    }
    // Another layout or another count: deleted and made anew.
    struct Change {
        int w, frames;
    };
    // Each step changes one thing against the file left before it: first the width from 16 to 24,
    // then the count from 6 to 9.
    for (const Change& c : {Change{24, 6}, Change{24, 9}}) {
        std::unique_ptr<Reader> r = Open(image, c.w, 8, 0, 3, c.frames, true);
        ASSERT_NE(Baff(r), nullptr);
        EXPECT_EQ(r->Width(), c.w);
        EXPECT_EQ(r->FrameCount(), c.frames);
        EXPECT_EQ(Baff(r)->IsCached(3), 0);
    }
}

TEST_F(DiskCacheTest, SameNamesInTwoFoldersShareOneCacheFile) {
    fs::create_directories(dir / "media" / "a");
    fs::create_directories(dir / "media" / "b");
    const std::string first = Media("a/plate.png"), second = Media("b/plate.png");
    const FrameReadSettings s{1, -1, 0.0};
    {
        // Closed at the end of the block; while held, the shared file would send the second shot
        // to its source uncached.
        std::unique_ptr<Reader> r = Open(first);
        ASSERT_NE(Baff(r), nullptr);
        r->ReadFrame(1, &s)->Release();
    }
    std::unique_ptr<Reader> r = Open(second);
    ASSERT_NE(Baff(r), nullptr);
    // The file now belongs to the second source. Only the name without its folder makes the cache
    // name, so the stored full name has to tell the two apart.
    EXPECT_EQ(Baff(r)->header.SourceName().CStr(), second);
    // Frame 1 of the first source must not be served as frame 1 of the second.
    EXPECT_EQ(Baff(r)->IsCached(1), 0);
    EXPECT_EQ(Baff(r)->CachePath().CStr(), CacheFile("plate.baff"));
}

// Runs body in a child with a 64 KiB file system mounted on folder (a user and mount
// namespace of its own); the child's exit code, or -signal, or 77 when no such mount is allowed.
int OnTinyFileSystem(const std::string& folder, const std::function<int()>& body) {
    // The ids are taken before the child enters its own user namespace, where they have no mapping
    // until uid_map and gid_map are written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    if (child == 0) {
        // Opens without creating and counts a partial write as a failure.
        auto put = [](const char* file, const std::string& text) {
            const int fd = open(file, O_WRONLY);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        // The order matters: an unprivileged process may write gid_map only after setgroups is
        // denied, and the mounts need the root identity that the maps give. Making the mounts
        // private first keeps the small file system from reaching the parent's namespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tiny", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        // _exit leaves without running the exit handlers or flushing the streams that the child
        // inherited from the test program.
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // Exit codes are returned as they are and signals as negative numbers, so a crash in the child
    // cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

TEST_F(DiskCacheTest, AFullDiskRunsTheShotUncached) {
    // 20 frames of 64 x 64 (about 250 KB) cannot be reserved on 64 KiB: no file is left and
    // every frame reads from the source.
    const std::string image = Media("plate.png");
    // Failed expectations in the child would not reach this process, so the body reports by code:
    // 1 for a shot that was cached after all, 2 for a file left behind.
    const int code = OnTinyFileSystem(cacheDir, [&] {
        std::unique_ptr<Reader> r = Open(image, 64, 64, 0, 3, 20, false);
        const FrameReadSettings s{0, -1, 0.0};
        for (int f = 0; f < 20; ++f) r->ReadFrame(f, &s)->Release();
        if (r->KindLetter() != 'i') return 1;
        return fs::is_empty(cacheDir) ? 0 : 2;
    });
    if (code == 77) GTEST_SKIP() << "no user namespace for a small file system";
    EXPECT_EQ(code, 0);
}

TEST_F(DiskCacheTest, ImageNamesWithoutAStemStillCacheInsideTheFolder) {
    const std::string media = (dir / "media").string();
    // The cache name is the stem of the last path part plus ".baff". An empty stem leaves ".baff"
    // alone, and the ".." parts of the last case must not lead out of the cache folder.
    const struct {
        std::string image, file;
    } cases[] = {
        {"/", ".baff"},
        {media + "/b/.baff", ".baff"},
        {media + "/", ".baff"},
        {media + "/../../x/plate.png", "plate.baff"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Reader> r = Open(c.image);
        ASSERT_NE(Baff(r), nullptr) << c.image;
        EXPECT_EQ(Baff(r)->CachePath().CStr(), CacheFile(c.file.c_str())) << c.image;
        EXPECT_TRUE(fs::exists(CacheFile(c.file.c_str()))) << c.image;
        // Three of the cases share the file ".baff", so it has to be closed before the next one
        // opens it.
        r.reset();
        // Nothing lands beside the folder.
        for (const auto& entry : fs::directory_iterator(dir)) EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    // Prune sees the stemless file like any other.
    EXPECT_TRUE(BAFFReader::PruneFolder(cacheDir.c_str(), 0.0, nullptr));
    EXPECT_TRUE(fs::is_empty(cacheDir));
}

TEST_F(DiskCacheTest, FloatingPointFramesCarryTheirValueScale) {
    const std::string image = Media("float.png");
    PatternReader* source = nullptr;
    std::unique_ptr<Reader> r = Open(image, 8, 4, 2, 3, 4, false, &source);
    ASSERT_NE(Baff(r), nullptr);
    // The last value is the exposure in stops, which the cache applies to floating-point frames on
    // a hit.
    const FrameReadSettings stops2{1, -1, 2.0};
    ImgBuffer* cached = r->ReadFrame(0, &stops2);  // a miss: the source's own scale (1) kept
    EXPECT_EQ(cached->ValueScale(), 1.0f);
    cached->Release();
    cached = r->ReadFrame(0, &stops2);  // a hit: 2^(2 x 0.5)
    EXPECT_EQ(cached->ValueScale(), 2.0f);
    EXPECT_EQ(cached->GetTag(), 2);
    cached->Release();
    // Changes the scale of the source's later frames, so the next miss shows that its value is
    // passed on and not recomputed.
    source->scale = 0.5f;
    ImgBuffer* miss = r->ReadFrame(1, &stops2);
    EXPECT_EQ(miss->ValueScale(), 0.5f);
    miss->Release();
}

TEST_F(DiskCacheTest, StatusTextsInEveryLocale) {
    const std::string image = Media("status.png");
    // 8 x 8 single bytes take one page per slot, so the whole file is 8192 + 100 x 4096 = 417792
    // bytes and shows as 0.0 GB.
    std::unique_ptr<Reader> r = Open(image, 8, 8, 0, 1, 100, false);
    BAFFReader* baff = Baff(r);
    ASSERT_NE(baff, nullptr);
    for (int i = 0; i < 100; ++i) baff->MarkCached(i);
    const std::string all = baff->StatusText(10, 19).CStr();
    // With everything loaded, the share of the active range is left out.
    EXPECT_EQ(all, "0.0 GB (100.0% loaded)");
    baff->Invalidate();
    // 15 of 100 frames are 15%; of the range 10 to 19, frames 10 to 14 are held, 5 of 10 or 50%.
    for (int i = 0; i < 15; ++i) baff->MarkCached(i);
    const std::string part = baff->StatusText(10, 19).CStr();
    EXPECT_EQ(part, "0.0 GB (15.0% loaded, 50.0% of the active range)");
    // Under a locale with a decimal comma the text must still use a point.
    CommaLocale comma;
    ASSERT_TRUE(comma.ok());
    EXPECT_EQ(baff->StatusText(10, 19).CStr(), part);
    // The range is clipped to the frames.
    EXPECT_EQ(std::string(baff->StatusText(-5, 200).CStr()), "0.0 GB (15.0% loaded)");
}

TEST_F(DiskCacheTest, PruneDeletesTheOldestButNeverKeepPathOrALockedFile) {
    // Budgets are in GB, so one MiB is 1/1024.
    constexpr double kMiB = 1.0 / 1024;
    auto make = [&](const char* name, int64_t seconds) {
        const std::string path = CacheFile(name);
        std::ofstream(path) << "";
        // Only the length is set; the content does not matter to pruning.
        fs::resize_file(path, 1 << 20);
        SetWriteTime(path, seconds);
        return path;
    };
    struct Case {
        double budget;
        bool result;
        std::vector<const char*> left;
    };
    // The files a, b and c make 3 MiB; keep.baff does not count against the budget. At 2.5 MiB, c
    // is oldest but held, so a goes and the remaining 2 MiB fit. At 0.5 MiB, a and b both go, but
    // the held c still takes 1 MiB, so the result is false.
    const Case cases[] = {
        {2.5 * kMiB, true, {"b.baff", "c.baff", "keep.baff", "other.txt"}},
        {0.5 * kMiB, false, {"c.baff", "keep.baff", "other.txt"}},
    };
    for (const Case& c : cases) {
        make("a.baff", kFixedTime + 2);
        make("b.baff", kFixedTime + 3);
        const std::string locked = make("c.baff", kFixedTime + 1);  // oldest, but held
        const std::string keep = make("keep.baff", kFixedTime);
        make("other.txt", kFixedTime);
        FileMappingStep step;
        int error;
        // An open mapping holds the file, which is what makes PruneFolder pass it over.
        std::shared_ptr<MappedFile> hold = MappedFile::OpenExisting(locked.c_str(), 1 << 20, step, error);
        ASSERT_NE(hold, nullptr);
        EXPECT_EQ(BAFFReader::PruneFolder(cacheDir.c_str(), c.budget, keep.c_str()), c.result) << c.budget;
        std::vector<std::string> left;
        for (const FoundFile& f : FindFiles(cacheDir.c_str(), "*")) left.push_back(f.name);
        EXPECT_EQ(left, std::vector<std::string>(c.left.begin(), c.left.end())) << c.budget;
        hold.reset();
        for (const auto& e : fs::directory_iterator(dir / "cache")) fs::remove(e.path());
    }
    EXPECT_TRUE(BAFFReader::PruneFolder(cacheDir.c_str(), 0.0, nullptr));  // nothing to list
}

TEST_F(DiskCacheTest, ReadsAndMissesFromEightThreads) {
    const std::string image = Media("threads.png");
    PatternReader* source = nullptr;
    std::unique_ptr<Reader> r = Open(image, 64, 32, 0, 3, 48, true, &source);
    BAFFReader* baff = Baff(r);
    ASSERT_NE(baff, nullptr);
    std::vector<std::vector<uint8_t>> expected;
    // Worked out before the threads start, so that they only read this list.
    for (int f = 0; f < 48; ++f) expected.push_back(SourceBytes(*source, f));
    // One counter per thread, so no two threads write to the same element.
    std::vector<int> bad(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const FrameReadSettings s{1, -1, 0.0};
            for (int pass = 0; pass < 3; ++pass) {
                for (int k = 0; k < 48; ++k) {
                    // Each thread walks in its own order: thread 0 takes 0, 1, 2 and so on, thread
                    // 1 takes 1, 3, 5. They therefore meet on the same frames as misses and as
                    // hits, and thread 0 alone already covers all 48.
                    const int f = (k * (t + 1) + t) % 48;
                    ImgBuffer* frame = r->ReadFrame(f, &s);
                    if (!frame || PixelBytes(frame) != expected[size_t(f)]) ++bad[size_t(t)];
                    if (frame) frame->Release();
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad, std::vector<int>(8, 0));
    for (int f = 0; f < 48; ++f) EXPECT_EQ(baff->IsCached(f), 1) << f;
}

TEST_F(DiskCacheTest, SerialSourcesAreReadOneAtATime) {
    const std::string image = Media("serial.png");
    PatternReader* source = nullptr;
    auto* raw = new PatternReader(image.c_str(), 16, 8, 0, 3, 32, false);
    // Set before opening, because the cache takes the value over then, as sourceConcurrent shows
    // below.
    raw->concurrent = 0;
    source = raw;
    std::unique_ptr<Reader> r(BAFFReader::OpenOrCreate(raw, image.c_str()));
    ASSERT_NE(Baff(r), nullptr);
    EXPECT_EQ(Baff(r)->sourceConcurrent, 0);
    // The cache itself still accepts parallel calls; only its reads from the source have to take
    // turns.
    EXPECT_EQ(r->CanReadConcurrently(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const FrameReadSettings s{0, -1, 0.0};
            // Thread t takes t, t + 4, t + 8 and so on, so the four threads share the 32 frames
            // without overlap.
            for (int f = t; f < 32; f += 4) r->ReadFrame(f, &s)->Release();
        });
    for (std::thread& t : threads) t.join();
    // 32 misses and at least one read while opening.
    EXPECT_GE(source->reads, 33);
}

// ---- Failures

struct BaffLogTest : UserFolderTest {
    void SetUp() override {
        UserFolderTest::SetUp();
        // Cleared before and after each test, since a forced failure left on would break file
        // mappings elsewhere.
        ForceFileMappingFailureForTesting(FileMappingStep::kNone, 0);
    }
    void TearDown() override {
        ForceFileMappingFailureForTesting(FileMappingStep::kNone, 0);
        UserFolderTest::TearDown();
    }
    std::string LogText() {
        // The log is stopped so that its lines are in the file before it is read, then started
        // again for the next case. A missing log gives an empty text.
        StopLog();
        std::string text = ReadWholeFile((dir / "Quarvelin.log").c_str()).value_or("");
        StartLog();
        return text;
    }
};

TEST_F(BaffLogTest, EveryFailedStepLogsItsLineAndLeavesNoFile) {
    struct Case {
        FileMappingStep step;
        int error;
        const char* line;
    };
    // Error numbers are logged in hex: EACCES is 13 or d, ENOSPC 28 or 1c, ENOMEM 12 or c. The
    // names in the lines are fixed texts, whatever the platform calls the step.
    const Case cases[] = {
        {FileMappingStep::kOpen, EACCES, "baffrdr: CreateFile of '%s' failed: d"},
        {FileMappingStep::kSize, ENOSPC, "baffrdr: CreateFileMapping of '%s' failed: 1c"},
        {FileMappingStep::kMap, ENOMEM, "baffrdr: MapViewOfFileEx of '%s' failed: c"},
    };
    const std::string image = (dir / "src.png").string();
    std::ofstream(image) << "x";
    const ImgFormatDesc layout{0, 1, 3, 2, 2, 8, 0, 0};
    for (const Case& c : cases) {
        const std::string file = (dir / "src.baff").string();
        PatternReader source(image.c_str(), 2, 2, 0, 3, 3, false);
        ForceFileMappingFailureForTesting(c.step, c.error);
        {
            BAFFReader reader;
            EXPECT_EQ(reader.Create(image.c_str(), file.c_str(), &source, layout, 3), 0);
            // The source is a local of this loop, so the reader must let go of it before its
            // destructor runs.
            reader.source = nullptr;
        }
        // Switched off before the checks, so that nothing after Create meets the forced failure.
        ForceFileMappingFailureForTesting(FileMappingStep::kNone, 0);
        // The size and map steps fail after the file has been created, so Create has to remove it
        // again.
        EXPECT_FALSE(fs::exists(file));
        char line[512];
        std::snprintf(line, sizeof line, c.line, file.c_str());
        EXPECT_NE(LogText().find(line), std::string::npos) << line;
    }
    // An existing file is not replaced: the open fails with EEXIST.
    const std::string file = (dir / "there.baff").string();
    std::ofstream(file) << "old";
    PatternReader source(image.c_str(), 2, 2, 0, 3, 3, false);
    BAFFReader reader;
    EXPECT_EQ(reader.Create(image.c_str(), file.c_str(), &source, layout, 3), 0);
    reader.source = nullptr;
    // Still the three bytes of "old": a failed Create must not remove or cut a file that it did
    // not make.
    EXPECT_EQ(fs::file_size(file), 3u);
    // EEXIST is 17, hex 11.
    EXPECT_NE(LogText().find("baffrdr: CreateFile of '" + file + "' failed: 11"), std::string::npos);
}

// A valid 3-frame file with a mask, and damaged copies of it.
struct DamagedFileTest : DiskCacheTest {
    std::vector<uint8_t> Valid() {
        const std::string image = Media("good.png");
        PatternReader source(image.c_str(), 4, 2, 0, 3, 3, true);
        BAFFReader reader;
        // Four pixels of three bytes make a stride of 12, which needs no padding, and the mask
        // stride is 4. Image and mask take a page each, so the file has 8192 + 3 x 8192 = 32768
        // bytes.
        const ImgFormatDesc layout{0, 1, 3, 4, 2, 12, 1, 4};
        const std::string file = CacheFile("good.baff");
        EXPECT_EQ(reader.Create(image.c_str(), file.c_str(), &source, layout, 3), 1);
        reader.source = nullptr;
        // All frames count as held, so an accepted file would serve them without a source.
        for (int f = 0; f < 3; ++f) reader.MarkCached(f);
        return Bytes(file);
    }
};

void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    // Offsets beyond the end are ignored. The value is copied in the machine's byte order, which
    // has to be the little-endian order of the file.
    if (b.size() >= at + 4) std::memcpy(&b[at], &v, 4);
}

TEST_F(DamagedFileTest, DamagedHeadersAreRefusedWithoutACrash) {
    const std::vector<uint8_t> valid = Valid();
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, int32_t>> fields;
        int64_t length;  // -1: as it is
    };
    // Where fields depend on each other, they change together so that the intended check is the
    // one that refuses: a stride of 11 goes with 11 x 2 = 22 image bytes, and data at 8195 with a
    // length of 8195 + 3 x 8192 = 32771. For the overflow, 65536 x 65536 is 2^32, which wraps to 0
    // in 32 bits and would agree with the stored 0. A mask at 8190 would end at 8198, past the
    // slot of 8192.
    const Case cases[] = {
        {"magic", {{0, 0x66666143}}, -1},
        {"depth", {{4, 10}}, -1},
        {"negative depth", {{4, -1}}, -1},
        {"bytes per channel", {{8, 5}}, -1},
        {"channels", {{12, 11}}, -1},
        {"two channels", {{12, 2}}, -1},
        {"width 0", {{16, 0}}, -1},
        {"negative height", {{20, -2}}, -1},
        {"stride below the row", {{24, 11}, {336, 22}}, -1},
        {"mask stride below the width", {{32, 3}, {344, 6}}, -1},
        {"mask without a stride", {{32, 0}, {344, 0}}, -1},
        {"image bytes below stride x height", {{336, 12}}, -1},
        {"mask offset inside the image", {{340, 8}}, -1},
        {"mask past the slot", {{340, 8190}}, -1},
        {"mask bytes not stride x height", {{344, 4}}, -1},
        {"slot below its planes", {{300, 4096}}, -1},
        {"misaligned data", {{296, 8195}}, 32771},
        {"file size", {{304, 2}}, -1},
        {"status table in the header", {{292, 2000}}, -1},
        {"status table past the data", {{292, 8190}}, -1},
        {"huge count", {{304, 0x7fffffff}}, -1},
        {"negative count", {{304, -3}}, -1},
        {"overflowing image product", {{24, 65536}, {20, 65536}, {336, 0}}, -1},
        {"float depth over byte channels", {{4, 3}}, -1},
        {"stride not the buffer's", {{24, 16}, {336, 32}}, -1},
        {"truncated header", {}, 2663},
        {"truncated slots", {}, 20000},
    };
    const std::string file = CacheFile("bad.baff");
    for (const Case& c : cases) {
        // Each case starts from the valid bytes, so damage does not add up.
        std::vector<uint8_t> b = valid;
        for (const auto& [at, v] : c.fields) Put32(b, at, v);
        // Cuts the file, or extends it with zeros.
        if (c.length >= 0) b.resize(size_t(c.length));
        WriteBytes(file, b);
        BAFFReader reader;
        EXPECT_EQ(reader.Open(file.c_str()), 0) << c.what;
        // After a refused open, Validate has to fail too and not look at a mapping that is not
        // there.
        EXPECT_EQ(reader.Validate("x", nullptr, ImgFormatDesc{}, 3), 0) << c.what;
        const FrameReadSettings s{1, -1, 0.0};
        // The first and last frame still come back as images without pixels, so callers need not
        // expect null here.
        for (int f : {0, 2}) {
            ImgBuffer* frame = reader.ReadFrame(f, &s);
            ASSERT_NE(frame, nullptr) << c.what;
            EXPECT_EQ(frame->Pixels(), nullptr) << c.what;
            frame->Release();
        }
        EXPECT_EQ(reader.IsCached(0), 0) << c.what;
        // Open only refuses; it does not delete the file.
        EXPECT_TRUE(fs::exists(file)) << c.what;
    }
    // A name that fills its field without a zero opens, validates against nothing and reads.
    std::vector<uint8_t> b = valid;
    // Fills the whole name field, 612 to 2655, so reading the name must stop at the field's length
    // and not search on for a zero.
    std::memset(&b[612], 'n', 2044);
    WriteBytes(file, b);
    BAFFReader reader;
    EXPECT_EQ(reader.Open(file.c_str()), 1);
    EXPECT_EQ(reader.header.SourceName().Length(), 2044);
    const FrameReadSettings s{1, -1, 0.0};
    ImgBuffer* frame = reader.ReadFrame(2, &s);
    // Served from its slot although no source is set, because Valid marked the frame as held.
    EXPECT_EQ(frame->Pixels(), reader.SlotOf(2));
    frame->Release();
    // The capital letters show that names are compared without regard to case.
    EXPECT_EQ(reader.Validate(std::string(2044, 'N').c_str(), nullptr, reader.header.layout, 3), 1);
}

TEST_F(DamagedFileTest, SparseFilesClaimingFramesAreRefusedAtOnce) {
    // A billion frames on 8 TB of holes: the header is consistent, the storage is not there.
    std::vector<uint8_t> b = Valid();
    const int32_t frames = 1000000000;
    // The table of a billion bytes is rounded up to whole pages, giving 4096 + 1000001536 =
    // 1000005632, which still fits the 32-bit field.
    const int64_t data = BaffDataOffset(frames);
    Put32(b, 296, int32_t(data));
    Put32(b, 304, frames);
    b.resize(4096);  // the header page; the status table and slots are holes
    const std::string file = CacheFile("bad.baff");
    WriteBytes(file, b);
    if (truncate(file.c_str(), off_t(data + int64_t(frames) * 8192)) != 0) GTEST_SKIP() << "no sparse file of 8 TB";
    const auto start = std::chrono::steady_clock::now();
    BAFFReader reader;
    EXPECT_EQ(reader.Open(file.c_str()), 0);
    // The limit shows that the refusal comes before anything walks through the table or the slots.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The reader's answer with nothing open, and not the billion that the header claims.
    EXPECT_EQ(reader.FrameCount(), 10);
    EXPECT_EQ(reader.IsCached(0), 0);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DamagedFileTest, ASparseCacheIsMadeAgainReserved) {
    // A cache left with holes (as older files were) is replaced by a whole one.
    const std::string image = Media("good.png");
    std::vector<uint8_t> b = Valid();
    const std::string file = CacheFile("good.baff");
    const uintmax_t size = fs::file_size(file);
    // Keeps the header and the status table, in which all frames are marked; the slots become
    // holes when the length is restored below.
    b.resize(8192);
    WriteBytes(file, b);
    ASSERT_EQ(truncate(file.c_str(), off_t(size)), 0);
    // Makes sure that the file system really left holes, since the rest of the test depends on
    // them.
    ASSERT_LT(FileStorageBytes(file.c_str()), int64_t(size));
    // Same name, time, layout and count as in Valid, so only the missing storage can cause the
    // replacement.
    std::unique_ptr<Reader> r = Open(image, 4, 2, 0, 3, 3, true);
    ASSERT_NE(Baff(r), nullptr);
    // The old marks are gone; keeping them would serve the holes as black frames.
    EXPECT_EQ(Baff(r)->IsCached(0), 0);
    EXPECT_GE(FileStorageBytes(file.c_str()), int64_t(size));
    const FrameReadSettings s{1, -1, 0.0};
    r->ReadFrame(2, &s)->Release();
    EXPECT_EQ(Baff(r)->IsCached(2), 1);
}

TEST_F(DamagedFileTest, AFileThatFailsToOpenIsKeptAndTheShotRunsUncached) {
    const std::string image = Media("good.png");
    std::vector<uint8_t> b = Valid();
    // Claims 1 image byte where 12 x 2 = 24 are needed, so Open refuses the header.
    Put32(b, 336, 1);
    WriteBytes(CacheFile("good.baff"), b);
    std::unique_ptr<Reader> r = Open(image, 4, 2, 0, 3, 3, true);
    EXPECT_EQ(r->KindLetter(), 'i');
    // The file is left byte for byte as it was, neither repaired nor replaced.
    EXPECT_EQ(Bytes(CacheFile("good.baff")), b);
}

}  // namespace
