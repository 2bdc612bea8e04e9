/*
 * Runs the file, path and text helpers against real files in a temporary folder and against tables
 * of literal cases. The plain tests need no disk; those on the fixture get a folder of their own,
 * write into it by bare name and list it afterwards to see what a call left behind. The largest
 * group covers the atomic rewrite: a temporary beside the target is filled by a writer and then
 * renamed over it, so each failure is checked for both the old content and leftover temporaries.
 */
#include "base/fileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// Built from the length and not from the terminator, so NUL bytes inside the text take part in
// comparisons.
std::string Str(const StrBuf& s) { return std::string(s.CStr(), size_t(s.Length())); }
StrBuf Make(const std::string& s) { return StrBuf(s.data(), int(s.size())); }

// A fresh folder per test, removed afterwards.
class FileUtilTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Directory iteration has no defined order, so the names are sorted before a test compares
    // them with a list. Subfolders are listed too, but not what is in them.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Must stay above dir: members are initialised in the order of declaration, and dir takes its
    // path from this one.
    TempFolder temp{"fileutil"};
    fs::path dir = temp.Path();
};

}  // namespace

// The number is the digit run just before the extension, or at the end when there is no dot. Its
// width is a minimum: 0009 becomes 0010 and keeps four digits, 999 becomes 1000 and gains one. A
// step that would go below zero or past the 64-bit range returns false and leaves the text as it
// was, which the second expectation in the loop checks for the refused cases.
TEST(FileUtilFrames, StepKeepsWidthAndRefusesNegative) {
    struct Case {
        const char* name;
        int delta;
        bool ok;
        const char* result;
    } cases[] = {
        {"shot0009.jpg", 1, true, "shot0010.jpg"},
        {"shot999.jpg", 1, true, "shot1000.jpg"},
        {"shot0000.jpg", -1, false, "shot0000.jpg"},
        {"img.0042", 1, true, "img1.0042"},  // the all-digit extension is still the extension
        {"shot.jpg", 1, true, "shot1.jpg"},
        {"shot0010.jpg", -10, true, "shot0000.jpg"},
        {"C:\\seq.v2\\frame", 3, true, "C:\\seq3.v2\\frame"},  // the last dot wins, even in a folder
        {"0099", 1, true, "0100"},
        // Too big for a 32-bit int: stepped exactly instead of wrapping.
        {"shot99999999999.exr", 1, true, "shot100000000000.exr"},
        // Leading zeros do not count against the 64-bit range; numbers beyond it stay.
        {"f0000000000000000000001.exr", 1, true, "f0000000000000000000002.exr"},
        {"f9223372036854775806.exr", 1, true, "f9223372036854775807.exr"},
        {"f9223372036854775807.exr", 1, false, "f9223372036854775807.exr"},
        {"f99999999999999999999.exr", -1, false, "f99999999999999999999.exr"},
    };
    for (const Case& c : cases) {
        StrBuf s(c.name, int(strlen(c.name)));
        EXPECT_EQ(s.StepFrameNumber(c.delta), c.ok) << c.name;
        EXPECT_EQ(Str(s), c.result) << c.name;
    }
    StrBuf prev = Make("shot0010.jpg");
    EXPECT_TRUE(prev.PrevFrameNumber());
    EXPECT_EQ(Str(prev), "shot0009.jpg");
}

// The result is the index where the closing run of digits begins, or the length when there is
// none: "ab12" gives 2, and "a1b" gives 3 because its digit is not at the end.
TEST(FileUtilFrames, TrailingDigits) {
    for (auto [text, start] : {std::pair{"12", 0}, {"ab", 2}, {"", 0}, {"ab12", 2}, {"a1b", 3}})
        EXPECT_EQ(Make(text).TrailingDigitsStart(), start) << text;
    auto [head, digits] = SplitTrailingDigits(Make("shot0042"));
    EXPECT_EQ(Str(head), "shot");
    EXPECT_EQ(Str(digits), "0042");

    // Unlike StepFrameNumber, this takes an all-digit extension as the frame: "img.0042" yields
    // 0042 here, while stepping the same name changes the part before the dot. Digits in a folder
    // name do not count.
    for (auto [path, frame] : {std::pair{"/plates/img.0042", "0042"},
                               {"C:\\plates\\shot0007.jpg", "0007"},
                               {"shot.jpg", ""},
                               {"/a7/b.jpg", ""}})
        EXPECT_EQ(Str(FrameDigitsOf(Make(path))), frame) << path;
}

TEST_F(FileUtilTest, FileTestsAndWholeReads) {
    // The explicit length of 6 is needed, since a string built from the bare literal would end at
    // the first NUL and hold just "a".
    const std::string bytes("a\0b\0\0c", 6);
    Write("data.bin", bytes);
    const std::string file = PathOf("data.bin");
    const std::string missing = PathOf("missing");

    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_FALSE(FileExists(missing.c_str()));
    EXPECT_FALSE(FileExists(dir.c_str()));  // a folder is no file
    EXPECT_EQ(FileLength(file.c_str()), 6);
    EXPECT_EQ(FileLength(missing.c_str()), 0);

    std::optional<std::string> read = ReadWholeFile(file.c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);  // NUL bytes kept, length is the file size
    Write("empty", "");
    // An empty file gives a string of no bytes, which differs from the empty optional that a
    // missing file or a folder gives.
    EXPECT_EQ(ReadWholeFile(PathOf("empty").c_str()), std::string());
    EXPECT_FALSE(ReadWholeFile(missing.c_str()));
    EXPECT_FALSE(ReadWholeFile(dir.c_str()));

    // A (sparse) file of exactly 2 GiB cannot be read.
    const std::string big = PathOf("big");
    // ftruncate sets the length without writing data. The size is 2147483648, one more than a
    // 32-bit int holds, and the cast to off_t keeps the shift itself from overflowing an int.
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);
    close(fd);
    EXPECT_EQ(FileLength(big.c_str()), int64_t(1) << 31);
    EXPECT_FALSE(ReadWholeFile(big.c_str()));
}

// Opening a pipe for reading normally waits until someone opens it for writing. The probes run on
// a thread of their own, so that a helper that waits turns into a failed expectation and not into
// a test run that hangs.
TEST_F(FileUtilTest, NamedPipeNeverBlocks) {
    const std::string fifo = PathOf("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    bool exists = false, readable = true;
    int64_t length = -1;
    std::thread probe([&] {
        exists = FileExists(fifo.c_str());
        length = FileLength(fifo.c_str());
        readable = ReadWholeFile(fifo.c_str()).has_value();
        // Set last, after the three results. The main thread reads those after the join, so they
        // need not be atomic themselves.
        done = true;
    });
    // A reader stuck waiting for a writer is let go by one, and the test fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool blocked = !done;
    // A non-blocking open for writing fails as long as nobody is reading, hence the retries. The
    // loop goes on until done is set because each of the three probes could get stuck in turn.
    while (!done) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe.join();
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(exists);  // it can be opened for reading
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(readable);  // but has no size to read
}

TEST_F(FileUtilTest, WriteTimeIsWindowsFileTime) {
    Write("t", "x");
    const std::string file = PathOf("t");
    // 2021-01-01 00:00:00.1234567 UTC
    timespec times[2] = {{1609459200, 123456789}, {1609459200, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    int64_t ft = -1;
    ASSERT_TRUE(FileWriteTime(file.c_str(), ft));
    // 1609459200 s plus the 11644473600 s between 1601 and 1970 is 13253932800 s, or
    // 132539328000000000 units of 100 ns. The 123456789 ns add 1234567 units; the last 89 ns are
    // cut off.
    EXPECT_EQ(ft, 132539328001234567LL);
    EXPECT_FALSE(FileWriteTime(PathOf("missing").c_str(), ft));
    // A failed call overwrites the earlier time with 0, so a caller cannot mistake the old value
    // for a new one.
    EXPECT_EQ(ft, 0);

    EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000LL);
    int64_t now = SystemTimeAsFileTime();
    EXPECT_GT(now, 132539328000000000LL);  // after 2021
}

TEST_F(FileUtilTest, MakeDirsCreatesTreesAndRefusesFiles) {
    const std::string deep = PathOf("a/b/c");
    EXPECT_TRUE(MakeDirs(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(MakeDirs(deep));  // already there

    Write("plain", "x");
    const std::string file = PathOf("plain");
    // filesystem_error derives from runtime_error, so its handler has to come first; the other way
    // round it would be swallowed by the general one and the error type would go unchecked.
    try {
        MakeDirs(file);
        ADD_FAILURE() << "no throw";
    } catch (const fs::filesystem_error&) {
        ADD_FAILURE() << "wrong error type";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Path exists but is not a directory: " + file);
    }
    try {
        // Here the file stands in the middle of the path, and the error comes from the standard
        // library with the name of the failing function in its message. TryMakeDirs below turns
        // both kinds of failure into false.
        MakeDirs(file + "/sub");
        ADD_FAILURE() << "no throw";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(TryMakeDirs(file.c_str()));
    EXPECT_FALSE(TryMakeDirs((file + "/sub").c_str()));
    EXPECT_TRUE(TryMakeDirs(PathOf("x/y").c_str()));
}

// A dot counts as the start of an extension if something other than dots stands before it in the
// last path element. So ".hidden" and ".." are whole names and get the new extension appended, and
// the dot in "/a.b/shot" belongs to a folder. Slash, backslash and the drive colon all end an
// element. The new extension may come with or without its dot; an empty one removes the old.
TEST(FileUtilReplaceExtension, LastElementOnly) {
    struct Case {
        const char* path;
        const char* ext;
        const char* result;
    } cases[] = {
        {"/a/shot.jpg", "png", "/a/shot.png"},
        {"/a/shot.jpg", ".png", "/a/shot.png"},
        {"/a/shot.jpg", "", "/a/shot"},
        {"/a.b/shot", "png", "/a.b/shot.png"},
        {"C:\\x.y\\shot.tar.gz", "zip", "C:\\x.y\\shot.tar.zip"},
        {"/a/.hidden", "txt", "/a/.hidden.txt"},
        {"/a/..", "txt", "/a/...txt"},
        {"/a/.", "txt", "/a/..txt"},
        {"/a/name.", "txt", "/a/name.txt"},
        {"C:.cfg", "bak", "C:.cfg.bak"},
        {"/a/", "txt", "/a/.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(ReplaceExtension(Make(c.path), c.ext)), c.result) << c.path << " " << c.ext;
}

TEST(FileUtilText, AsciiTestAndUtf8Conversion) {
    EXPECT_TRUE(IsPlainAscii("plain text"));
    EXPECT_FALSE(IsPlainAscii("caf\xE9"));
    int n = -1;
    // With n negative the text is read up to its terminator, and n comes back as 3. With n = 2 the
    // byte 0xE9 at index 2 is outside the examined part, so the same text passes.
    EXPECT_FALSE(IsPlainAscii("ab\xE9", n));
    EXPECT_EQ(n, 3);
    n = 2;
    EXPECT_TRUE(IsPlainAscii("ab\xE9", n));  // only n bytes examined

    for (int cp : {1252, 932, 65001}) {
        char* copy = ToUtf8("Lens 35mm", cp);
        EXPECT_STREQ(copy, "Lens 35mm") << cp;
        // The returned text belongs to the caller and is released with free, not delete. This also
        // holds for the empty text that an unknown code page gives.
        free(copy);
    }
    char* e = ToUtf8("caf\xE9", 1252);
    EXPECT_STREQ(e, "caf\xC3\xA9");
    free(e);
    char* bad = ToUtf8("caf\xE9", 99999);  // no such code page
    EXPECT_STREQ(bad, "");
    free(bad);
}

TEST(FileUtilText, BoundedCopyConcatAndSwap) {
    char buf[8] = "zzzzzzz";
    // The size counts the terminator: 4 leaves room for "hel" and the NUL, and 1 leaves room for
    // the NUL alone.
    StrCopyBounded(buf, "hello", 1);
    EXPECT_STREQ(buf, "");
    StrCopyBounded(buf, "hello", 4);
    EXPECT_STREQ(buf, "hel");
    StrCopyBounded(buf, "hello", 8);
    EXPECT_STREQ(buf, "hello");

    EXPECT_EQ(Str(StrBuf::FromStdString(std::string("a\0b", 3))), std::string("a\0b", 3));
    EXPECT_EQ(Str(StrBuf::Concat(Make("lens"), Make("grid"))), "lensgrid");

    unsigned char px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The second argument counts pixels of four bytes, not bytes. Bytes 0 and 2 of each pixel
    // change places, and the fourth stays.
    SwapRB32(px, 2);
    EXPECT_EQ(std::vector<unsigned char>(px, px + 8), (std::vector<unsigned char>{3, 2, 1, 4, 7, 6, 5, 8}));
}

// Blanks separate words, and a quote opens a quoted word only where a word would begin. Such a
// word runs to the next quote, or to the end of the text when there is none, and may be empty. The
// quotes themselves are dropped.
TEST(FileUtilText, SplitCommandLine) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"render -f 12", {"render", "-f", "12"}},
        {"open \"My Shots/shot 1.exr\" now", {"open", "My Shots/shot 1.exr", "now"}},
        {"a \"\" b", {"a", "", "b"}},
        {"x\"y z\"w", {"x\"y", "z\"w"}},  // a quote inside a word is an ordinary byte
        {"\"ab\"cd", {"ab", "cd"}},       // scanning resumes right after the closing quote
        {"say \"unclosed rest", {"say", "unclosed rest"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const StrBuf& w : SplitCommandLine(c.text)) got.push_back(Str(w));
        EXPECT_EQ(got, c.words) << c.text;
    }
}

TEST(FileUtilWindows, NoWindowsGiveEmptyTexts) {
    StrBuf out = Make("stale");
    DlgGetText(nullptr, 1001, out);
    EXPECT_EQ(out.Length(), 0);
    out = Make("stale");
    WindowClassName(nullptr, out);
    EXPECT_EQ(out.Length(), 0);
}

// Linux keeps 16 bytes for a thread name including the terminator, and pthread_setname_np refuses
// a longer one instead of cutting it, so the cut has to come first. The limit is in bytes of
// UTF-8: "Objektiv" is 8, the umlaut 2 and "berpr" 5, together 15.
TEST(FileUtilThreadName, NamesTheCallingThreadCutTo15Bytes) {
    struct Case {
        const wchar_t* wide;
        const char* expected;
    } cases[] = {
        {L"parallel_server", "parallel_server"},
        {L"FrameCompanyWorkerThread", "FrameCompanyWor"},
        {L"Objektiv\u00fcberpr\u00fcfung",
         "Objektiv\xC3\xBC"
         "berpr"},  // wide text becomes UTF-8
    };
    for (const Case& c : cases) {
        char name[32] = {};
        bool named = false;
        std::thread([&] {
            named = SetThreadName(pthread_self(), c.wide);
            pthread_getname_np(pthread_self(), name, sizeof name);
        }).join();
        EXPECT_TRUE(named);
        EXPECT_STREQ(name, c.expected);
    }

    // Another thread is named through its handle, cut on a character boundary.
    std::mutex m;
    // The lock holds the other thread at its first step. Its handle must stay valid while it is
    // named and read back from here, which would not be certain once it had run to its end.
    m.lock();
    std::thread other([&] { std::lock_guard<std::mutex> wait(m); });
    char name[32] = {};
    EXPECT_TRUE(SetThreadName(other.native_handle(), L"Objektiv\u00fc\u00fc\u00fc\u00fcx"));
    pthread_getname_np(other.native_handle(), name, sizeof name);
    EXPECT_STREQ(name, "Objektiv\xC3\xBC\xC3\xBC\xC3\xBC");  // 14 bytes: the fourth would split
    EXPECT_TRUE(SetThreadName(other.native_handle(), L"renamed"));
    pthread_getname_np(other.native_handle(), name, sizeof name);
    m.unlock();
    other.join();
    EXPECT_STREQ(name, "renamed");
    EXPECT_FALSE(SetThreadName(std::thread::native_handle_type(), L"x"));
}

TEST_F(FileUtilTest, AtomicRewriteReplacesOrLeavesOldFile) {
    const std::string file = PathOf("prefs.json");
    EXPECT_TRUE(WriteFileAtomic(file.c_str(), "first\n"));
    EXPECT_EQ(ReadWholeFile(file.c_str()), "first\n");
    // A mode that a newly made file would not normally get, so finding it again after the rewrite
    // shows that it was carried over from the old file to its replacement.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    EXPECT_TRUE(WriteFileAtomic(file.c_str(), "second\n"));
    EXPECT_EQ(ReadWholeFile(file.c_str()), "second\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // a rewrite keeps the permissions

    // The writer fails half-way: the old file stays, the temporary goes.
    errno = 0;
    // The writer sets errno and returns false. Closing and removing the temporary come after that
    // and must not disturb the value, since the caller reads it to learn why the write failed.
    EXPECT_FALSE(WriteFileAtomic(file.c_str(), [](std::FILE* f) {
        std::fputs("partial", f);
        errno = ENOSPC;
        return false;
    }));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadWholeFile(file.c_str()), "second\n");
    // Listing the folder is what shows that the temporary is gone; the content check above would
    // pass with it still there.
    EXPECT_EQ(Entries(), std::vector<std::string>{"prefs.json"});

    // A writer that throws: same, and the exception reaches the caller.
    EXPECT_THROW(WriteFileAtomic(file.c_str(),
                                 [](std::FILE* f) -> bool {
                                     std::fputs("partial", f);
                                     throw std::runtime_error("boom");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(ReadWholeFile(file.c_str()), "second\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"prefs.json"});

    // The rename fails (a folder is in the way): reported, nothing left behind.
    ASSERT_TRUE(MakeDirs(PathOf("taken")));
    // A plain file cannot be renamed over a folder, so this failure comes after the content has
    // been written in full.
    EXPECT_FALSE(WriteFileAtomic(PathOf("taken").c_str(), "x"));
    EXPECT_TRUE(fs::is_directory(PathOf("taken")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"prefs.json", "taken"}));

    // No such folder.
    EXPECT_FALSE(WriteFileAtomic(PathOf("nowhere/file").c_str(), "x"));
    EXPECT_FALSE(WriteFileAtomic("", "x"));
}

// A writer killed mid-write leaves its temporary; the next successful rewrite of the same file
// removes it, and leaves those of running writers and of other files alone.
TEST_F(FileUtilTest, AtomicRewriteRemovesStaleTemporaries) {
    // Gives a process id that belonged to a real process and no longer does: the child exits at
    // once and waitpid removes its entry. _exit leaves out the exit handlers and buffered output
    // that the child copied from the test process.
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    // The parent of the test process serves as the running writer, as its id differs from both the
    // dead child's and our own.
    const std::string deadId = std::to_string(dead), liveId = std::to_string(getppid());
    const std::string suffix = kRewriteTempSuffix;
    Write("prefs.json", "old");
    Write(".prefs.json." + deadId + ".0" + suffix, "partial");   // killed writer
    Write(".prefs.json." + deadId + ".17" + suffix, "partial");  // killed writer
    Write(".prefs.json." + liveId + ".3" + suffix, "partial");   // a rewrite in progress
    Write(".other.json." + deadId + ".0" + suffix, "partial");   // another file's
    Write(".prefs.json." + deadId + ".x" + suffix, "partial");   // not one of ours
    EXPECT_FALSE(WriteFileAtomic(PathOf("prefs.json").c_str(), [](std::FILE*) { return false; }));
    // The target and the five planted files. Stale temporaries are cleared after a successful
    // rename, so this failed call leaves even the dead writer's two.
    EXPECT_EQ(Entries().size(), 6u);  // a failed rewrite removes nothing but its own
    EXPECT_TRUE(WriteFileAtomic(PathOf("prefs.json").c_str(), "new"));
    std::vector<std::string> kept = {".other.json." + deadId + ".0" + suffix, ".prefs.json." + deadId + ".x" + suffix,
                                     ".prefs.json." + liveId + ".3" + suffix, "prefs.json"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Entries(), kept);
    EXPECT_EQ(ReadWholeFile(PathOf("prefs.json").c_str()), "new");
}

// Names made from the writer's process id and a count can all be taken by someone else; the
// random part of the name cannot be foreseen.
TEST_F(FileUtilTest, AtomicRewriteGetsPastPlantedTemporaryNames) {
    const std::string pid = std::to_string(getpid());
    for (int n = 0; n < 1000; ++n) Write(".scene.qvs." + pid + "." + std::to_string(n) + kRewriteTempSuffix, "");
    EXPECT_TRUE(WriteFileAtomic(PathOf("scene.qvs").c_str(), "saved"));
    EXPECT_EQ(ReadWholeFile(PathOf("scene.qvs").c_str()), "saved");
    // The 1000 planted files and the saved one. The planted names carry the id of this process,
    // which is running, so they are not taken for stale.
    EXPECT_EQ(Entries().size(), 1001u);
}

TEST_F(FileUtilTest, AtomicRewriteFollowsSymbolicLinks) {
    ASSERT_TRUE(MakeDirs(PathOf("real")));
    Write("real/lib.json", "old");
    // The link's target is relative and is resolved from the folder that holds the link. The
    // rename has to go to the resolved file; done on the link's own path it would replace the link
    // by a plain file and leave real/lib.json old.
    fs::create_symlink("real/lib.json", dir / "link.json");
    EXPECT_TRUE(WriteFileAtomic(PathOf("link.json").c_str(), "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(ReadWholeFile(PathOf("real/lib.json").c_str()), "new");
}
