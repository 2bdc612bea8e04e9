/*
 * Checks how readers are pooled and how text files beside an image supply metadata for its frames.
 * A released reader goes to the process-wide pool if its file is unchanged, waits there under its
 * path, and belongs to the caller again once taken. A metadata file has a line of column names and
 * then one line for each frame, with empty fields inheriting the value above. Fake readers count
 * how often they are made and destroyed, which shows where ownership ended. Small files written to
 * a temporary folder provide the paths and times.
 */
#include "shot/sources/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/imgbuffer.h"
#include "tests/support/fakereader.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

struct ReaderTest : ::testing::Test {
    void SetUp() override {
        // Cleared before the counts are reset, because readers deleted here would otherwise be
        // counted in the test.
        ReaderPool::Get().Clear();
        FakeReader::ResetCounts();
    }
    void TearDown() override { ReaderPool::Get().Clear(); }
    std::string File(const char* name, const std::string& text = "x") {
        const fs::path p = dir / name;
        // Binary mode writes line ends exactly as given, which the CR LF test depends on.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Declared before dir, which is initialised from it.
    TempFolder temp{"qv_reader"};
    fs::path dir = temp.Path();
};

TEST_F(ReaderTest, NullReaderIsABlankHdShotOfTenFrames) {
    // After the frame rate come red, green and blue.
    NullReader r(24.0, 10, 20, 30);
    EXPECT_EQ(r.Open("anything"), 1);
    EXPECT_EQ(r.Width(), 1920);
    EXPECT_EQ(r.Height(), 1080);
    EXPECT_EQ(r.FrameRate(), 24.0);
    EXPECT_DOUBLE_EQ(r.Aspect(), 1920.0 / 1080.0);
    EXPECT_EQ(r.FrameCount(), 10);
    EXPECT_EQ(r.KindLetter(), '0');
    EXPECT_EQ(r.CanReadConcurrently(), 0);
    EXPECT_EQ(r.FirstFrameNumber(), 0);
    EXPECT_EQ(r.FrameFileName(3).Length(), 0);
    FrameReadSettings settings;
    ImgBuffer* frame = r.ReadFrame(5, &settings);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), 1920);
    EXPECT_EQ(frame->Height(), 1080);
    // The blank frame has no pixel memory; reading a row still yields its colour.
    EXPECT_EQ(frame->Pixels(), nullptr);
    uint8_t bgr[3];
    frame->ReadRow8(100, 100, 1, bgr);
    EXPECT_EQ(bgr[0], 30);  // blue first in 8-bit rows
    EXPECT_EQ(bgr[2], 10);
    frame->Release();
    // Without a pool a released reader is deleted (ASan would see a leak otherwise).
    (new NullReader())->Release();
}

TEST_F(ReaderTest, PoolKeepsThreeReadersOneForEachPath) {
    ReaderPool& pool = ReaderPool::Get();
    const std::string a = File("a.mov"), b = File("b.mov"), c = File("c.mov"), d = File("d.mov");

    auto* first = new FakeReader(a.c_str());
    pool.Put(first);
    pool.Put(first);  // the same reader twice keeps one entry
    EXPECT_EQ(pool.Count(), 1);

    auto* newer = new FakeReader(a.c_str());
    // A second reader for the same path replaces the first, which is deleted.
    pool.Put(newer);  // the older reader of the path goes
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_EQ(FakeReader::destroyed, 1);

    auto* rb = new FakeReader(b.c_str());
    auto* rc = new FakeReader(c.c_str());
    pool.Put(rb);
    pool.Put(rc);
    // The newer reader of a.mov has waited longest, so it is the one deleted and a.mov is no
    // longer found.
    pool.Put(new FakeReader(d.c_str()));  // a fourth pushes out the least recently returned
    EXPECT_EQ(pool.Count(), 3);
    EXPECT_EQ(FakeReader::destroyed, 2);
    EXPECT_EQ(pool.Take(a.c_str()), nullptr);

    // The key is the exact path.
    std::string upper = c;
    // Five characters from the end is the letter before .mov, so only its case differs.
    upper.replace(upper.size() - 5, 1, "C");
    EXPECT_EQ(pool.Take(upper.c_str()), nullptr);
    EXPECT_EQ(pool.Take(c.c_str()), rc);
    EXPECT_EQ(pool.Take(c.c_str()), nullptr);
    EXPECT_EQ(pool.Count(), 2);
    // Taking handed the reader to the test. Release would put it back into the pool, so it is
    // deleted directly.
    delete rc;

    // A reader without a path is never pooled.
    pool.Put(new FakeReader(""));
    EXPECT_EQ(pool.Count(), 2);
}

TEST_F(ReaderTest, ReleasedReadersWaitInThePoolUntilTaken) {
    ReaderPool& pool = ReaderPool::Get();
    const std::string a = File("a.mov"), b = File("b.mov");
    auto* ra = new FakeReader(a.c_str());
    auto* rb = new FakeReader(b.c_str());
    ra->Release();
    rb->Release();
    // Taken in the reverse order of release: the path decides, not the place in the queue.
    EXPECT_EQ(pool.Take(b.c_str()), rb);
    EXPECT_EQ(pool.Take(a.c_str()), ra);
    delete ra;
    delete rb;
}

TEST_F(ReaderTest, ReleaseDeletesAReaderWhoseFileChanged) {
    ReaderPool& pool = ReaderPool::Get();
    const std::string a = File("a.mov");
    auto* r = new FakeReader(a.c_str());
    EXPECT_NE(r->fileTime, 0);
    EXPECT_TRUE(r->IsCurrent());
    // Five seconds is enough to show even where file times are coarse.
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
    EXPECT_FALSE(r->IsCurrent());
    // Release checks the file again and deletes the reader, as its frames may no longer match the
    // file.
    r->Release();
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(FakeReader::destroyed, 1);

    // A missing file is never current, except under a placeholder name.
    auto* missing = new FakeReader((dir / "gone.mov").c_str());
    EXPECT_EQ(missing->fileTime, 0);
    missing->Release();
    EXPECT_EQ(pool.Count(), 0);
    // No such file is written; the form of the name alone makes the reader current.
    auto* placeholder = new FakeReader((dir / "empty_shot_2048_1556_1.316_48_24").c_str());
    EXPECT_TRUE(placeholder->IsCurrent());
    placeholder->Release();
    EXPECT_EQ(pool.Count(), 1);
}

TEST_F(ReaderTest, SideFileNamesFollowTheImageName) {
    // The extension .mov is cut off before the suffix is added, but the frame number .0001 stays.
    const struct {
        const char* image;
        const char* side;
    } cases[] = {{"shot.0001", "shot.0001_meta.txt"}, {"plate.mov", "plate_meta.txt"}};
    for (const auto& c : cases) {
        File(c.side, "k\n1\n");
        NullReader r;
        r.LoadMetadata((dir / c.image).c_str());
        // Stops the test here if nothing was loaded, since the next line reads the first element.
        ASSERT_EQ(r.frameMeta.size(), 1u) << c.image;
        EXPECT_STREQ(r.frameMeta[0]->Get("k"), "1");
    }
    NullReader none;
    none.LoadMetadata((dir / "other.mov").c_str());
    EXPECT_TRUE(none.frameMeta.empty());
}

TEST_F(ReaderTest, SideFileColumnsCarryValuesDownward) {
    // An unnamed column between two tabs counts but is never stored; an empty field keeps the
    // value of the line above; CR LF lines read like LF lines.
    File("a_meta.txt", "a\t\tc\r\n1\t2\t3\r\n4\t\t\r\n\t\t9\textra\n");
    NullReader r;
    r.LoadMetadata((dir / "a.exr").c_str());
    ASSERT_EQ(r.frameMeta.size(), 3u);
    // Line two sets only a, so c stays 3. Line three leaves a at 4 and sets c to 9; its fourth
    // field has no column and is ignored.
    const char* expect[3][2] = {{"1", "3"}, {"4", "3"}, {"4", "9"}};
    for (int i = 0; i < 3; ++i) {
        // The unnamed column is not among the entries.
        EXPECT_EQ(r.frameMeta[size_t(i)]->Count(), 2) << i;
        EXPECT_STREQ(r.frameMeta[size_t(i)]->Get("a"), expect[i][0]) << i;
        EXPECT_STREQ(r.frameMeta[size_t(i)]->Get("c"), expect[i][1]) << i;
    }

    File("b_meta.txt", "a\tb\n1\t2\n3\t\n");
    NullReader two;
    two.LoadMetadata((dir / "b.exr").c_str());
    ASSERT_EQ(two.frameMeta.size(), 2u);
    // The line ends in a tab, so its b field is empty and keeps the 2 from above.
    EXPECT_STREQ(two.frameMeta[1]->Get("a"), "3");
    EXPECT_STREQ(two.frameMeta[1]->Get("b"), "2");
}

TEST_F(ReaderTest, LongSideFileLinesContinueOnTheNext) {
    // One read takes 19,999 characters; the rest of the line is the next frame.
    File("a_meta.txt", "k\n" + std::string(19999, 'x') + "yz\n");
    NullReader r;
    r.LoadMetadata((dir / "a.exr").c_str());
    ASSERT_EQ(r.frameMeta.size(), 2u);
    EXPECT_EQ(std::string(r.frameMeta[0]->Get("k")).size(), 19999u);
    EXPECT_STREQ(r.frameMeta[1]->Get("k"), "yz");
}

TEST_F(ReaderTest, WideSideFileOfEmptyLinesLoadsQuickly) {
    // 4,000 columns over 6,000 empty lines (under 30 KB): the values set on the first line hold
    // to the end, without a copy per line.
    const int columns = 4000, lines = 6000;
    std::string header, first;
    for (int j = 0; j < columns; ++j) {
        // Names count in base 26 with the lowest letter first, so the 4,000 columns get different
        // names: 0 is aaa, 1 is baa.
        header += std::string(1, char('a' + j % 26)) + char('a' + j / 26 % 26) + char('a' + j / 676) + '\t';
        // Only the first and last columns get a value; the rest stay empty.
        first += j == 0 || j == columns - 1 ? std::to_string(j) + '\t' : "\t";
    }
    // The line of values and 5,999 empty ones make 6,000 frames.
    File("w_meta.txt", header + "\n" + first + "\n" + std::string(lines - 1, '\n'));
    const auto start = std::chrono::steady_clock::now();
    NullReader r;
    r.LoadMetadata((dir / "w.exr").c_str());
    ASSERT_EQ(r.frameMeta.size(), size_t(lines));
    FrameReadSettings settings;
    ImgBuffer* image = r.ReadFrame(0, &settings);
    // Uses the last frame, so both values must have come down through all the empty lines.
    r.ApplyMetadata(image, lines - 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(image->MetaCount(), columns);
    EXPECT_STREQ(image->MetaFind("aaa"), "0");
    EXPECT_STREQ(image->MetaFind("vxf"), "3999");  // column 3999: 21, 23, 5
    // A column that never had a value is present with an empty string, and it counts towards
    // MetaCount.
    EXPECT_STREQ(image->MetaFind("baa"), "");
    image->Release();
}

TEST_F(ReaderTest, SecondSideFileAppendsFreshFrames) {
    File("a_meta.txt", "k\tm\n1\t2\n\n");
    File("b_meta.txt", "k\n\n7\n");
    NullReader r;
    r.LoadMetadata((dir / "a.exr").c_str());
    r.LoadMetadata((dir / "b.exr").c_str());
    ASSERT_EQ(r.frameMeta.size(), 4u);
    // The empty line in the first file repeats 1 and 2. The second file starts afresh, so its
    // empty first line does not inherit them.
    const char* expect[4][2] = {{"1", "2"}, {"1", "2"}, {"", ""}, {"7", ""}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(r.frameMeta[i]->Get("k"), expect[i][0]) << i;
        EXPECT_STREQ(r.frameMeta[i]->Get("m"), expect[i][1]) << i;
    }
    // Only k exists in the second file; asking for the absent m still gives an empty string, not
    // null.
    EXPECT_EQ(r.frameMeta[2]->Count(), 1);
}

TEST_F(ReaderTest, ApplyMetadataClampsToTheLastLine) {
    std::string text = "frame\n";
    for (int i = 0; i < 10; ++i) text += std::to_string(i) + "\n";
    File("a_meta.txt", text);
    NullReader r;
    r.LoadMetadata((dir / "a.exr").c_str());
    ASSERT_EQ(r.frameMeta.size(), 10u);
    FrameReadSettings settings;
    ImgBuffer* image = r.ReadFrame(0, &settings);
    // There are ten lines, 0 to 9, so frame 100 gets the last one.
    r.ApplyMetadata(image, 100);
    EXPECT_STREQ(image->MetaFind("frame"), "9");
    // Applying again replaces the earlier value under the same name.
    r.ApplyMetadata(image, 3);
    EXPECT_STREQ(image->MetaFind("frame"), "3");
    r.ApplyMetadata(image, -1);  // negative frames change nothing
    EXPECT_STREQ(image->MetaFind("frame"), "3");
    // A null image is accepted and nothing is applied.
    r.ApplyMetadata(nullptr, 2);
    image->Release();
}

TEST_F(ReaderTest, PoolServesManyThreadsAtOnce) {
    ReaderPool& pool = ReaderPool::Get();
    std::vector<std::string> files;
    for (int k = 0; k < 8; ++k) files.push_back(File(("t" + std::to_string(k) + ".mov").c_str()));
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            // Each round puts a reader into the pool and then asks for a path that other threads
            // also use.
            for (int i = 0; i < 200; ++i) {
                (new FakeReader(files[size_t(k)].c_str()))->Release();
                // Take gives null when the reader was pushed out or another thread has it. A
                // reader that is found goes straight back.
                if (Reader* r = pool.Take(files[size_t((k + i) % 8)].c_str())) r->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(pool.Count(), 3);
    // Readers still alive must be exactly those in the pool: a larger difference means a leak, a
    // smaller one a double delete.
    EXPECT_EQ(FakeReader::made - FakeReader::destroyed, pool.Count());
}

}  // namespace
