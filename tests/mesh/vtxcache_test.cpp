// The vertex-cache readers of the three layouts and their registry.
#include "mesh/vtxcache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/filemapping.h"
#include "tests/mesh/meshfixture.h"
#include "tests/support/tempfolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds cache files byte by byte in memory, writes them to a temporary folder and checks how they
// open and what their frames hold. Two of the layouts have a fixed stride and the third is a chain
// of tagged chunks; one coordinate formula fills them all, so an expected value tells which sample
// and point was read. Tests spoil one property at a time and look at Usable or the failure text.
// The registry tests then share opened files by path, and the last test bounds time and memory for
// huge sample counts.
void Little(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Big(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void Big64(Bytes& b, uint64_t v) {
    // The high word goes first, so the eight bytes together are one big-endian number.
    Big(b, uint32_t(v >> 32));
    Big(b, uint32_t(v));
}
uint32_t Bits(float f) {
    uint32_t u;
    // Copies the bit pattern, as the files store floats by their bits; a cast would convert the
    // value to an integer.
    std::memcpy(&u, &f, 4);
    return u;
}
void Text(Bytes& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }

// Sample s, point p holds (100 s + p, 2, 3) -- point 0 of sample 0 is (0, 2, 3).
float Coord(int s, int p, int c) { return c == 0 ? float(100 * s + p) : float(c + 1); }

Bytes PointCache(int points, int samples, float start) {
    Bytes b;
    Text(b, "POINTCACHE2");
    // The zero ends the 11-character tag and makes it 12 bytes. The version is then at 12, the
    // point count at 16, the sample count at 28 and the first sample at 32, offsets that the tests
    // below patch directly.
    b.push_back(0);
    Little(b, 1);
    Little(b, uint32_t(points));
    Little(b, Bits(start));
    Little(b, Bits(25.0f));
    Little(b, uint32_t(samples));
    for (int s = 0; s < samples; ++s)
        for (int p = 0; p < points; ++p)
            for (int c = 0; c < 3; ++c) Little(b, Bits(Coord(s, p, c)));
    return b;
}

Bytes BigPoints(int points, const std::vector<float>& times) {
    Bytes b;
    Big(b, uint32_t(times.size()));
    Big(b, uint32_t(points));
    // One time per sample stands between the counts and the points, so each sample of n points
    // costs 4 + 12 n bytes in this layout.
    for (float t : times) Big(b, Bits(t));
    for (size_t s = 0; s < times.size(); ++s)
        for (int p = 0; p < points; ++p)
            for (int c = 0; c < 3; ++c) Big(b, Bits(Coord(int(s), p, c)));
    return b;
}

// The 64-bit IFF units.
void Tag4(Bytes& b, const char* t) {
    Text(b, t);
    // Four zero bytes fill the tag up to 8. Behind an eight-letter tag the same fill gives 12
    // bytes, so what follows is aligned to 4 but not to 8.
    Big(b, 0);
}
void Tag8(Bytes& b, const char* t) {
    Text(b, t);
    Big(b, 0);
}
void Int(Bytes& b, int32_t v) {
    Big(b, uint32_t(v));
    Big(b, 0);
}
void String(Bytes& b, const char* t) {
    const size_t used = std::strlen(t) + 1;
    Text(b, t);
    // Adds the terminating zero and fills up to a multiple of 8. "shape" uses 6 bytes and gets 2
    // more; a string that uses exactly 8 gets none, thanks to the outer remainder.
    b.resize(b.size() + 1 + (8 - used % 8) % 8, 0);
}

// The announced count and the stored points are separate, so a test can make them disagree or drop
// either chunk. More than one data chunk gives a sample more blocks than it has times.
struct IffSample {
    int32_t time;
    int sizeCount;   // the SIZE chunk's count, -1: no SIZE chunk
    int dataPoints;  // points in the FVCA chunk, -1: no FVCA chunk
    int dataChunks = 1;
};

// The defaults make a valid file, and each argument spoils one thing in it. The first tag changes
// only the leading group; the sample groups keep FOR8.
Bytes Iff(const std::vector<IffSample>& samples, const char* version = "0.1", const char* first = "FOR8",
          const char* head = "CACHVRSN", const char* timeTag = "MYCHTIME", uint64_t timeSize = 4) {
    Bytes b;
    Tag4(b, first);
    const size_t sizeAt = b.size();
    Big64(b, 0);
    Tag8(b, head);
    Big64(b, 4);
    String(b, version);
    Tag4(b, "STIM");
    Big64(b, 4);
    Int(b, samples.empty() ? 0 : samples.front().time);
    Tag4(b, "ETIM");
    Big64(b, 4);
    Int(b, samples.empty() ? 0 : samples.back().time);
    auto patch = [&](size_t at) {
        // A group's size is known only once its contents are written, so eight zero bytes hold its
        // place and are overwritten here. The size leaves out the tag and the size field itself.
        const uint64_t n = b.size() - at - 8;
        for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(n >> (8 * (7 - i)));
    };
    patch(sizeAt);
    for (size_t s = 0; s < samples.size(); ++s) {
        Tag4(b, "FOR8");
        const size_t at = b.size();
        Big64(b, 0);
        Tag8(b, timeTag);
        Big64(b, timeSize);
        Int(b, samples[s].time);
        Tag4(b, "CHNM");
        Big64(b, 8);
        String(b, "shape");
        if (samples[s].sizeCount >= 0) {
            Tag4(b, "SIZE");
            Big64(b, 4);
            Int(b, samples[s].sizeCount);
        }
        for (int k = 0; samples[s].dataPoints >= 0 && k < samples[s].dataChunks; ++k) {
            Tag4(b, "FVCA");
            Big64(b, 12 * uint64_t(samples[s].dataPoints));
            for (int p = 0; p < samples[s].dataPoints; ++p)
                for (int c = 0; c < 3; ++c) Big(b, Bits(Coord(int(s), p, c)));
        }
        patch(at);
    }
    return b;
}

struct VtxCacheTest : meshtest::MeshSceneTest {
    std::string Write(const char* name, const Bytes& bytes) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The result of the inner Open is dropped, so that tests can look at the failure of an
    // unusable file too. Each call rewrites the same cache.bin: read what you need from one file
    // before opening the next.
    std::unique_ptr<VtxCacheFile> Open(const Bytes& bytes) {
        auto f = std::make_unique<VtxCacheFile>();
        f->Open(Write("cache.bin", bytes).c_str());
        return f;
    }
    TempFolder folder{"vtxcache"};
};

TEST_F(VtxCacheTest, PointCacheReadsItsSamplesClampedToTheFirstAndLast) {
    auto f = Open(PointCache(2, 3, 1.0f));
    ASSERT_TRUE(f->Usable());
    EXPECT_EQ(f->startFrame, 1);
    EXPECT_EQ(f->bigEndian, 0);
    // Three samples from frame 1 cover the frames 1 to 3. HasFrame is strict about that range,
    // whereas the reads below clamp to it, so frame -5 gives sample 0 and frame 99 gives sample 2.
    EXPECT_FALSE(f->HasFrame(0));
    EXPECT_TRUE(f->HasFrame(3));
    EXPECT_FALSE(f->HasFrame(4));
    struct {
        int frame;
        float x1;  // x of point 1
    } cases[] = {{-5, 1}, {1, 1}, {2, 101}, {3, 201}, {99, 201}};
    for (const auto& c : cases) {
        float out[6];
        f->ReadFrameF(c.frame, "m", 2, out, nullptr, {1, 1, 1}, 0);
        EXPECT_EQ(out[3], c.x1) << c.frame;
        EXPECT_EQ(out[4], 2.0f);
        double d[6];
        f->ReadFrameD(c.frame, "m", 2, d, nullptr, {2, 1, 1}, 0);
        EXPECT_EQ(d[3], 2.0 * c.x1);
    }
}

TEST_F(VtxCacheTest, AxesMapsAndPointsOutsideTheFile) {
    // Point 1 of sample 0 at (1, 2, 3).
    auto f = Open(PointCache(2, 1, 0.0f));
    ASSERT_TRUE(f->Usable());
    float out[12];
    f->ReadFrameF(0, "m", 2, out, nullptr, {1, 1, 1}, 1);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[4], -3.0f);
    EXPECT_EQ(out[5], 2.0f);
    // Entry i names the file point for output vertex i. With two points, 2 is the first index past
    // the end, and 1 << 30 is one whose byte offset no longer fits 32 bits.
    const int32_t map[4] = {1, -1, 2, 1 << 30};
    double d[12];
    f->ReadFrameD(0, "m", 4, d, map, {1, 1, 1}, 0);
    EXPECT_EQ(d[0], 1.0);
    for (int i = 3; i < 12; ++i) EXPECT_EQ(d[i], 0.0) << i;  // -1 and indices at or past the point count
    // A mesh with more vertices than the file has points.
    std::fill(out, out + 12, 9.0f);
    f->ReadFrameF(0, "m", 4, out, nullptr, {1, 1, 1}, 0);
    EXPECT_EQ(out[3], 1.0f);
    for (int i = 6; i < 12; ++i) EXPECT_EQ(out[i], 0.0f);
}

// Point 1 of sample 1 is (101, 2, 3) in both byte orders; y up turns it into (x, -z, y).
TEST_F(VtxCacheTest, DoublesTakeTheYUpConversionAndTheScale) {
    for (const Bytes& file : {PointCache(2, 2, 0.0f), BigPoints(2, {0.0f, 0.04f})}) {
        auto f = Open(file);
        ASSERT_TRUE(f->Usable());
        double d[6];
        // The scale applies after the axes are turned: (101, 2, 3) becomes (101, -3, 2) and then
        // (202, -9, 10). Scaling first would give (202, -15, 6).
        f->ReadFrameD(1, "m", 2, d, nullptr, {2, 3, 5}, 1);
        EXPECT_EQ(d[3], 202.0) << f->bigEndian;
        EXPECT_EQ(d[4], -9.0) << f->bigEndian;
        EXPECT_EQ(d[5], 10.0) << f->bigEndian;
        f->ReadFrameD(1, "m", 2, d, nullptr, {2, 3, 5}, 0);
        EXPECT_EQ(d[4], 6.0) << f->bigEndian;
        EXPECT_EQ(d[5], 15.0) << f->bigEndian;
    }
}

TEST_F(VtxCacheTest, LayoutsWithWrongSizesOrHeadersAreUnusable) {
    Bytes longer = PointCache(2, 3, 0.0f);
    longer.push_back(0);
    Bytes shorter = PointCache(2, 3, 0.0f);
    shorter.pop_back();
    Bytes version = PointCache(2, 3, 0.0f);
    // Byte 12 is the low byte of the version. The files one byte too long or too short show that
    // the length must match the counts exactly.
    version[12] = 2;
    Bytes big = BigPoints(2, {0.0f, 0.04f});
    big.push_back(0);
    // A header whose counts multiply past 64 bits.
    Bytes huge = PointCache(1, 1, 0.0f);
    // Sets both the point count and the sample count to 2^31 - 1. At 12 bytes a point that is
    // about 5.5e19 bytes, more than the 1.8e19 that 64 bits can hold, so a plain product would
    // wrap round.
    for (int i : {16, 28})
        huge[size_t(i) + 3] = 0x7f, huge[size_t(i)] = huge[size_t(i) + 1] = huge[size_t(i) + 2] = 0xff;
    for (const Bytes* b : {&longer, &shorter, &version, &big, &huge}) EXPECT_FALSE(Open(*b)->Usable());
    EXPECT_TRUE(Open(PointCache(2, 3, 0.0f))->Usable());
}

TEST_F(VtxCacheTest, BigEndianStartFrames) {
    // The expected start is the first time divided by the gap to the second: 1.0 / 0.04 = 25. A
    // single time has no gap and two equal times have a gap of zero, so both are unusable.
    struct {
        std::vector<float> times;
        bool usable;
        int start;
    } cases[] = {{{0.0f, 0.04f}, true, 0},
                 {{1.0f, 1.04f}, true, 25},
                 {{0.96f, 1.0f}, true, 24},  // 23.99998... in float: rounded, not cut
                 {{1.0f}, false, 0},
                 {{2.0f, 2.0f}, false, 0}};
    for (const auto& c : cases) {
        auto f = Open(BigPoints(2, c.times));
        EXPECT_EQ(f->Usable(), c.usable) << c.times.size();
        if (!c.usable) continue;
        EXPECT_EQ(f->startFrame, c.start);
        EXPECT_EQ(f->bigEndian, 1);
        float out[6];
        f->ReadFrameF(c.start + 1, "m", 2, out, nullptr, {1, 1, 1}, 0);
        EXPECT_EQ(out[3], 101.0f);
        EXPECT_EQ(out[5], 3.0f);
    }
}

TEST_F(VtxCacheTest, IffCacheReadsItsGroups) {
    auto f = Open(Iff({{6000, 2, 2}, {6250, 2, 2}, {6500, 2, 2}}));
    ASSERT_TRUE(f->Usable()) << f->failure;
    // 6000 divided by the gap of 250 is 24. Frame 26 is then the third sample, whose point 1 has x
    // = 200 + 1.
    EXPECT_EQ(f->startFrame, 24);
    EXPECT_EQ(f->sampleCount, 3);
    EXPECT_EQ(f->pointCount, 2);
    double d[6];
    f->ReadFrameD(26, "m", 2, d, nullptr, {1, 1, 1}, 0);
    EXPECT_EQ(d[3], 201.0);
    EXPECT_EQ(d[4], 2.0);
    EXPECT_FALSE(Open(Iff({{6000, 2, 2}}))->Usable());
    EXPECT_FALSE(Open(Iff({{6000, 2, 2}, {6000, 2, 2}}))->Usable());
}

TEST_F(VtxCacheTest, IffFailuresGiveTheirTexts) {
    const std::vector<IffSample> good = {{0, 2, 2}, {1, 2, 2}};
    Bytes shortData = Iff(good);
    // Removes the last point but leaves the chunk's size at 24 bytes, of which only 12 are left.
    shortData.resize(shortData.size() - 12);  // the last chunk runs past the end
    struct {
        Bytes bytes;
        const char* text;
    } cases[] = {
        {Iff(good, "0.1", "FOR8", "CACHVRSX"), "didn't see CACHVRSN tag"},
        {Iff(good, "0.2"), "bad version string"},
        {Iff(good, "0.1", "FOR8", "CACHVRSN", "MYCHTIMX"), "didn't see MYCHTIME tag"},
        {Iff(good, "0.1", "FOR8", "CACHVRSN", "MYCHTIME", 8), "MYCHTIME value not an int"},
        {Iff({{0, -1, 2}, {1, 2, 2}}), "no mesh vertex count present"},
        {Iff({{0, 2, -1}, {1, 2, 2}}), "no vertex data present"},
        {Iff({{0, 2, 3}, {1, 2, 2}}), "inexact amount of vertex data"},
        // Frames are read with the last count: an earlier sample of another size is refused.
        {Iff({{0, 2, 2}, {1, 3, 3}}), "inexact amount of vertex data"},
        {shortData, "inexact amount of vertex data"},
        {Iff({{0, 2, 2, 2}, {1, 2, 2}}), "missing vector data for some frames, 2 vs 3"},
    };
    for (const auto& c : cases) {
        auto f = Open(c.bytes);
        EXPECT_FALSE(f->Usable()) << c.text;
        EXPECT_EQ(f->failure, c.text);
    }
    // The open step picks the reader by the first tag, so only the parser itself sees this.
    const Bytes form = Iff(good, "0.1", "FORM");
    IffCacheReader reader(form.data(), form.size());
    std::vector<int32_t> times;
    std::vector<uint64_t> offsets;
    int32_t points = 0;
    std::string failure;
    EXPECT_EQ(reader.Parse(times, offsets, points, failure), 0);
    EXPECT_EQ(failure, "didn't start with FOR8 tag");
    // A second FOR8 group that is something else.
    Bytes other = Iff(good);
    // Appended behind complete groups, so the parser has already accepted two samples when it
    // meets the wrong tag.
    Tag4(other, "FORM");
    Big64(other, 0);
    EXPECT_EQ(Open(other)->failure, "didn't see second FOR8 tag");
    // Point data at an offset that is not a multiple of 4.
    Bytes odd = Iff({{0, 2, 2}});
    const Bytes tail = Iff({{1, 2, 2}});
    // An Iff of no samples is just the leading group, so its size tells where the first sample
    // group of the tail begins.
    Bytes group(tail.begin() + ptrdiff_t(Iff({}).size()), tail.end());
    // An extra 2-byte chunk right after the time shifts everything behind it.
    const size_t chnm = 8 + 8 + 12 + 8 + 8;
    Bytes pad;
    Tag4(pad, "PADD");
    Big64(pad, 2);
    pad.push_back(0), pad.push_back(0);
    // The insert is 8 + 8 + 2 = 18 bytes, which moves the point data from offset 332 of the joined
    // file to 350, and 350 leaves 2 when divided by 4.
    group.insert(group.begin() + ptrdiff_t(chnm), pad.begin(), pad.end());
    // The group's size must take in the inserted chunk, or the parser would meet a wrong size
    // before it got to the alignment.
    const uint64_t n = group.size() - 16;
    for (int i = 0; i < 8; ++i) group[8 + size_t(i)] = uint8_t(n >> (8 * (7 - i)));
    odd.insert(odd.end(), group.begin(), group.end());
    EXPECT_EQ(Open(odd)->failure, "vtx data isn't aligned");
}

TEST(IffCacheReader, ReadsPastTheEndAsMinusOneAndSkipsStopThere) {
    const uint8_t data[3] = {'a', 0, 7};
    IffCacheReader r(data, 3);
    // In wide mode strings are padded to 8 bytes. The 7 counts as padding here, and the remaining
    // padding lies past the end, so the position stops at 3.
    r.wide = 1;
    std::string s;
    r.ReadString(s);
    EXPECT_EQ(s, "a");
    EXPECT_EQ(r.Position(), 3u);
    EXPECT_EQ(r.ReadByte(), -1);
    // Added to the position, this count would wrap round to 2 and move backwards; the reader has
    // to compare it with what is left.
    r.Skip(~uint64_t(0));
    EXPECT_EQ(r.Position(), 3u);
}

TEST_F(VtxCacheTest, MappingFailuresLeaveTheEntryUnusable) {
    const std::string path = Write("pc.bin", PointCache(2, 2, 0.0f));
    for (FileMappingStep step : {FileMappingStep::kOpen, FileMappingStep::kSize, FileMappingStep::kMap}) {
        ForceFileMappingFailureForTesting(step, EACCES);
        VtxCacheFile f;
        EXPECT_FALSE(f.Open(path.c_str()));
        EXPECT_EQ(f.name, path);
        // Lifts the forced failure before the next step and before the files opened later. The
        // checks above do not leave the test when they fail, so this line is still reached.
        ForceFileMappingFailureForTesting(FileMappingStep::kNone, 0);
    }
    VtxCacheFile tiny;
    EXPECT_FALSE(tiny.Open(Write("tiny.bin", {1, 2, 3}).c_str()));
}

TEST_F(VtxCacheTest, RegistryKeepsFailedEntriesAndPurgesUnnamedOnes) {
    VtxCacheRegistry registry;
    const std::string goodPath = Write("good.pc2", PointCache(3, 2, 0.0f));
    const std::string badPath = Write("bad.pc2", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const StrBuf good(goodPath.c_str(), int(goodPath.size())), bad(badPath.c_str(), int(badPath.size()));
    EXPECT_EQ(registry.FindOrOpen(scene, StrBuf()), nullptr);
    VtxCacheFile* f = registry.FindOrOpen(scene, good);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(registry.FindOrOpen(scene, good), f);
    EXPECT_EQ(registry.FindOrOpen(scene, bad), nullptr);
    // Mended on disk, the failed entry is still not tried again.
    Write("bad.pc2", PointCache(3, 2, 0.0f));
    EXPECT_EQ(registry.FindOrOpen(scene, bad), nullptr);
    EXPECT_EQ(registry.Count(), 2);

    const int m = NewMesh("cached", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {meshtest::Tri(0, 1, 2)});
    meshes.SetVertexCacheFile(m, good.CStr());
    // The mesh names the good file, so that entry stays and keeps its address. Nothing names the
    // bad one, and its failed entry goes.
    registry.Purge(scene);
    EXPECT_EQ(registry.Count(), 1);
    EXPECT_EQ(registry.FindOrOpen(scene, good), f);
    meshes.SetVertexCacheFile(m, "");
    registry.Purge(scene);
    EXPECT_EQ(registry.Count(), 0);
}

int64_t PeakResident() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss) * 1024;
}

// The header of a fixed layout claiming `samples` samples of one point, the file stretched to
// the size that claims: reserved (every byte stored, none written) or left as holes. The
// last sample's point is (7, 8, 9).
struct Claim {
    bool bigEndian;
    int32_t samples;
    // The widening is needed: with 2^31 - 1 samples the big-endian file comes to 34,359,738,360
    // bytes. There a sample takes 4 bytes of time and 12 of point; in the other layout the times
    // are not stored.
    int64_t Size() const { return bigEndian ? 8 + 16 * int64_t(samples) : 32 + 12 * int64_t(samples); }
};
void PutClaim(const std::string& path, const Claim& c, bool reserved) {
    Bytes head;
    if (c.bigEndian) {
        Big(head, uint32_t(c.samples));
        Big(head, 1);
        // Only the first two times are written, enough for a start frame of 0. The rest of the
        // table stays zero and the file must open all the same.
        Big(head, Bits(0.0f));
        Big(head, Bits(1.0f));
    } else {
        head = PointCache(1, 0, 0.0f);
        // Cuts off the sample count of 0 that the builder wrote as its last four bytes, so that
        // the claimed count can take its place.
        head.resize(28);
        Little(head, uint32_t(c.samples));
    }
    Bytes last;
    for (float v : {7.0f, 8.0f, 9.0f}) c.bigEndian ? Big(last, Bits(v)) : Little(last, Bits(v));
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (reserved) {
        ASSERT_EQ(posix_fallocate(fd, 0, off_t(c.Size())), 0);
    }
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    // Ends exactly at the claimed size. Without reserved storage it is this write that stretches
    // the file and leaves the hole before it.
    ASSERT_EQ(pwrite(fd, last.data(), 12, off_t(c.Size() - 12)), 12);
    close(fd);
}

// A claim of billions of samples on holes is refused before anything is read, with the
// reader's text; a real file of millions of samples opens without a table per sample and
// reads its last sample from the stride.
TEST_F(VtxCacheTest, SampleCountsAreBoundByTheFileNotByATable) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian points" : "point cache");
        const std::string path = (folder / "claim.bin").string();
        PutClaim(path, {bigEndian, INT32_MAX}, false);
        const int64_t before = PeakResident();
        const auto start = std::chrono::steady_clock::now();
        VtxCacheFile sparse;
        EXPECT_FALSE(sparse.Open(path.c_str()));
        EXPECT_EQ(sparse.failure, "vtxcache: storage of '" + path + "' is below its length");

        // 2^23 samples: a table would hold 64 MiB of pointers.
        const Claim dense{bigEndian, 1 << 23};
        PutClaim(path, dense, true);
        VtxCacheFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        EXPECT_EQ(file.sampleCount, dense.samples);
        float out[3];
        // A frame past the end clamps to the last sample, so the values written at the very end of
        // the file must come back. Frame 0 below lies in bytes nobody wrote and reads as zero.
        file.ReadFrameF(dense.samples + 5, "m", 1, out, nullptr, {1, 1, 1}, 0);
        EXPECT_EQ(out[0], 7.0f);
        EXPECT_EQ(out[2], 9.0f);
        file.ReadFrameF(0, "m", 1, out, nullptr, {1, 1, 1}, 0);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        // Tight enough to catch the 64 MiB table, and also a pass over all the samples, which
        // would bring some 100 MiB of the file into memory.
        EXPECT_LT(PeakResident() - before, int64_t(16) << 20);
    }
}

}  // namespace
