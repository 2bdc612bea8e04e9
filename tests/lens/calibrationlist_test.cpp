/*
 * Exercises the reading of lens calibration files and the sorted, reference-counted list that
 * keeps them. The fixture writes small XML texts to a temporary folder for ReadLniFile and
 * ReadLniSettings, while the list tests mostly plug in a loader over a map, so loads can be
 * counted and made to fail. A new entry starts with no reference: whoever keeps it calls AddRef,
 * and a caller of Find owes one Release. The catalogue and the process-wide list are state shared
 * between tests, so a test that fills or creates them must leave them empty again.
 */
#include "lens/calibrationlist.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fileutil.h"
#include "tests/support/commalocale.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

class CaliFilesTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT has ended the test body. Other tests expect no process-wide
    // list at their start, so one left behind would break them. Destroy is also reached by tests
    // that never called Create.
    void TearDown() override {
        CaliCatalogue().clear();
        CaliList::Destroy();
    }
    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // the reader sees all of it. Binary mode keeps the bytes and line ends as given. Writing the
    // same name again replaces the old content, which the table-driven tests use.
    std::string Write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    TempFolder temp{"calilist"};
    // Members are initialised in the order of declaration, so this has to stay below temp.
    fs::path dir = temp.Path();
};

std::string Lens(const std::string& samples, const std::string& extra = "") {
    return "<Lens title=\"wide\" mm=\"1\">\n  <FLEN>35.5</FLEN>\n  <BPW>24.9</BPW>\n" + extra + "  <DATA>\n" + samples +
           "  </DATA>\n</Lens>\n";
}

// Both columns rise throughout, so no sample is cut, and the last rout, 0.95, becomes the maximum
// radius.
const char* kThreeSamples =
    "    <sample rin=\"0\" rout=\"0\"/>\n"
    "    <sample rin=\"0.5\" rout=\"0.49\"/>\n"
    "    <sample rin=\"1.0\" rout=\"0.95\"/>\n";

TEST_F(CaliFilesTest, ReadsAValidFile) {
    CommaLocale comma;  // the numbers are read the same under any locale
    const std::string path = Write("wide.lni", Lens(kThreeSamples));
    TabLensCali* cali = ReadLniFile(path.c_str());
    ASSERT_NE(cali, nullptr);
    // The reader hands over the entry with a count of zero. This makes the test its owner until
    // the Release at the end.
    cali->AddRef();
    EXPECT_EQ(cali->references.load(), 1);
    EXPECT_STREQ(cali->name.CStr(), "wide");
    EXPECT_STREQ(cali->path.CStr(), path.c_str());
    int64_t time = 0;
    // The entry must carry the write time of the file it came from, because Scan relies on it to
    // notice changed files.
    ASSERT_TRUE(FileWriteTime(path.c_str(), time));
    EXPECT_EQ(cali->fileTime, time);
    EXPECT_EQ(cali->inMillimetres, 1);
    // Exact on purpose: a parser following the comma locale would stop at the dot and give 35.
    EXPECT_EQ(cali->focalLength, 35.5);
    EXPECT_EQ(cali->plateWidth, 24.9);
    EXPECT_EQ(cali->sampleCount, 3);
    EXPECT_EQ(cali->maxRadius, 0.95);

    Vec2 out;
    int ok = -1;
    // The point falls exactly on the second sample, so 0.49 is due however values between samples
    // are interpolated. The ratio 0.3 / 0.4 = 0.75 has to survive, since only the length may
    // change.
    cali->Distort(out, Vec2{0.3, 0.4}, 1.0, &ok);  // radius 0.5
    EXPECT_NEAR(std::hypot(out.x, out.y), 0.49, 1e-12);
    EXPECT_NEAR(out.x / out.y, 0.75, 1e-12);
    EXPECT_EQ(ok, 1);
    cali->Undistort(out, Vec2{0.49, 0.0}, 1.0, &ok);
    // The tolerance is wider than for the forward direction because the inverse is read from a
    // table built by marching along the forward law.
    EXPECT_NEAR(out.x, 0.5, 1e-6);
    EXPECT_EQ(ok, 1);
    cali->Undistort(out, Vec2{0.96, 0.0}, 1.0, &ok);  // past the table
    EXPECT_EQ(ok, 0);
    cali->Release();
}

TEST_F(CaliFilesTest, SampleTables) {
    // In the first case 0.45 after 0.49 ends the table at two samples, and the later 1.2 is lost
    // too although it exceeds 0.49. In the third case the missing values carry over from a start
    // of zero, giving (0.1, 0), (0.1, 0.3), (0.7, 0.3); equal neighbours are therefore no
    // decrease.
    struct Case {
        const char* what;
        std::string samples;
        int count;  // -1: no calibration
        std::vector<double> rin, rout;
    } cases[] = {
        {"decreasing rout cut before the decrease",
         "<sample rin=\"0\" rout=\"0\"/><sample rin=\"0.5\" rout=\"0.49\"/><sample rin=\"1.0\" rout=\"0.45\"/>"
         "<sample rin=\"1.5\" rout=\"1.2\"/>",
         2,
         {0.0, 0.5},
         {0.0, 0.49}},
        {"negative first rout", "<sample rin=\"0\" rout=\"-0.1\"/><sample rin=\"0.5\" rout=\"0.49\"/>", -1, {}, {}},
        {"a missing attribute keeps the previous value",
         "<sample rin=\"0.1\"/><sample rout=\"0.3\"/><sample rin=\"0.7\"/>",
         3,
         {0.1, 0.1, 0.7},
         {0.0, 0.3, 0.3}},
        {"other elements are skipped",
         "<note/><sample rin=\"0\" rout=\"0\"/><x rout=\"-5\"/><sample rin=\"1\" rout=\"0.9\"/>",
         2,
         {0.0, 1.0},
         {0.0, 0.9}},
        {"no samples", "", -1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("t.lni", Lens(c.samples));
        TabLensCali* cali = ReadLniFile(path.c_str());
        if (c.count < 0) {
            EXPECT_EQ(cali, nullptr);
            continue;
        }
        ASSERT_NE(cali, nullptr);
        cali->AddRef();
        ASSERT_EQ(cali->sampleCount, c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(cali->rin[size_t(i)], c.rin[size_t(i)]);
            EXPECT_EQ(cali->rout[size_t(i)], c.rout[size_t(i)]);
        }
        // The maximum follows the last sample that was kept: 0.49 in the first case, not the 1.2
        // that was cut.
        EXPECT_EQ(cali->maxRadius, c.rout.back());
        cali->Release();
    }
}

TEST_F(CaliFilesTest, RejectsForeignAndDamagedFiles) {
    const std::string good = Lens(kThreeSamples);
    // Most texts are the valid file with one thing wrong, so the rejection can be put down to
    // that. The root name is case-sensitive. The binary text needs its explicit length of 10
    // because it begins with a zero byte, which would otherwise end the string at once.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"XML declaration", "<?xml version=\"1.0\"?>\n" + good},
        {"doctype", "<!DOCTYPE Lens>\n" + good},
        {"other root", "<lens title=\"wide\"><DATA><sample rin=\"0\" rout=\"0\"/></DATA></lens>"},
        {"two roots", good + good},
        {"truncated", good.substr(0, good.size() / 2)},
        {"unclosed attribute", "<Lens title=\"wide><DATA><sample rin=\"0\" rout=\"0\"/></DATA></Lens>"},
        {"binary", std::string("\x00\xff<Lens\x01\x02>", 10)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("bad.lni", c.text);
        EXPECT_EQ(ReadLniFile(path.c_str()), nullptr);
        LniSettings s;
        EXPECT_EQ(ReadLniSettings(path.c_str(), s), 0);
    }
    // A path that cannot be read as a file yields null as well, so callers have one failure to
    // test for.
    EXPECT_EQ(ReadLniFile((dir / "missing.lni").c_str()), nullptr);
    EXPECT_EQ(ReadLniFile(dir.c_str()), nullptr);  // a folder
}

TEST_F(CaliFilesTest, HostileRadiiStillEndTheTable) {
    // A law that creeps towards the maximum radius: without a bound on the march the inverse
    // table would take some 1e300 steps.
    const std::string path =
        Write("far.lni", Lens("<sample rin=\"0\" rout=\"0\"/><sample rin=\"1e300\" rout=\"0.5\"/>"));
    const auto start = std::chrono::steady_clock::now();
    TabLensCali* cali = ReadLniFile(path.c_str());
    // A loose ceiling rather than a speed target: it catches a march that ends but takes far too
    // many steps.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_NE(cali, nullptr);
    cali->AddRef();
    EXPECT_GE(cali->inverseCount, 2);
    cali->Release();
}

// The DATA element is empty, which ReadLniFile would turn down for having no samples. The settings
// reader works independently of the sample table.
std::string Settings(const std::string& body) {
    return "<Lens title=\"wide\"><SETTINGS>" + body + "</SETTINGS><DATA/></Lens>";
}

TEST_F(CaliFilesTest, SettingsKeywords) {
    CommaLocale comma;
    const std::string path = Write("set.lni", Settings("<fov>40</fov><camfov>60</camfov><quadratic>-0.05</quadratic>"
                                                       "<cubic>0.01</cubic><quartic>0.002</quartic><bpw>36</bpw>"
                                                       "<scale>1.1</scale><resample>3</resample><outhres>1920</outhres>"
                                                       "<outvres>1080</outvres><outaspect>1.777</outaspect>"
                                                       "<padding>0.1 0 0.2 0.05 0 0.15</padding><FOV>10</FOV>"
                                                       "<unknown>1</unknown>"));
    LniSettings s;
    ASSERT_EQ(ReadLniSettings(path.c_str(), s), 1);
    // Twelve bits for the twelve recognised keywords. The upper-case FOV and the unknown element
    // set none, and FOV, although it comes last, does not replace the 40 read from fov.
    EXPECT_EQ(s.present, 0xfffu);
    // Angles are written in degrees and stored in radians, so 60 becomes pi / 3 below.
    EXPECT_DOUBLE_EQ(s.fov, 40.0 * std::numbers::pi / 180.0);
    EXPECT_DOUBLE_EQ(s.camFov, std::numbers::pi / 3.0);
    EXPECT_EQ(s.quadratic, -0.05);
    EXPECT_EQ(s.cubic, 0.01);
    EXPECT_EQ(s.quartic, 0.002);
    EXPECT_EQ(s.plateWidth, 36.0);
    EXPECT_EQ(s.scale, 1.1);
    EXPECT_EQ(s.ResampleFlags(0x81), 0x03);
    EXPECT_EQ(s.outWidth, 1920);
    EXPECT_EQ(s.outHeight, 1080);
    EXPECT_EQ(s.outAspect, 1.777);
    // Of the six numbers the first, third, fourth and sixth are left, right, top and bottom. The
    // second and fifth reach none of these fields.
    EXPECT_EQ(s.padLeft, 0.1);
    EXPECT_EQ(s.padRight, 0.2);
    EXPECT_EQ(s.padTop, 0.05);
    EXPECT_EQ(s.padBottom, 0.15);
}

TEST_F(CaliFilesTest, SettingsPaddingAndResampleCases) {
    // Padding counts only with six readable numbers, and a later short one leaves the earlier
    // values alone. The flags fit a rule where each resample element drops bit 0x80 and then ORs
    // its value in: 0x81 becomes 0x01, and 3 makes it 0x03; 0x10 with 129 is 0x91, then 2 makes it
    // 0x13. A value too large for an int is held at 0x7fffffff.
    struct Case {
        const char* body;
        bool padding;
        double left, right, top, bottom;
        int flagsIn, flagsOut;
    } cases[] = {
        {"<padding>0.1 0 0.2</padding>", false, 0, 0, 0, 0, 0x81, 0x81},
        {"<padding>0.1 0 0.2 0.05 0</padding>", false, 0, 0, 0, 0, 0x81, 0x81},
        {"<padding>a b c d e f</padding>", false, 0, 0, 0, 0, 0x81, 0x81},
        {"<padding>1 2 3 4 5 6</padding><padding>0.1 0 0.2</padding>", true, 1, 3, 4, 6, 0, 0},
        {"<resample>3</resample>", false, 0, 0, 0, 0, 0x81, 0x03},
        {"<resample>129</resample><resample>2</resample>", false, 0, 0, 0, 0, 0x10, 0x13},
        {"<resample>99999999999999</resample>", false, 0, 0, 0, 0, 0, 0x7fffffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string path = Write("pad.lni", Settings(c.body));
        LniSettings s;
        // Still 1 when the padding is unusable: success means that the settings block was found
        // and read.
        ASSERT_EQ(ReadLniSettings(path.c_str(), s), 1);
        EXPECT_EQ(s.Has(kLniPadding), c.padding);
        EXPECT_EQ(s.padLeft, c.left);
        EXPECT_EQ(s.padRight, c.right);
        EXPECT_EQ(s.padTop, c.top);
        EXPECT_EQ(s.padBottom, c.bottom);
        EXPECT_EQ(s.ResampleFlags(c.flagsIn), c.flagsOut);
    }
}

TEST_F(CaliFilesTest, SettingsNeedALensFileWithSettings) {
    const std::string body = Settings("<scale>2</scale>");
    const std::string upper = Write("caps.LNI", body);
    const std::string noExt = Write("plain", body);
    const std::string noSettings = Write("none.lni", Lens(kThreeSamples));
    // Shared by the four refused calls, so the zero check after them shows that none of them set a
    // bit. The extension must be exactly .lni, in lower case, even though the content is the same.
    LniSettings s;
    EXPECT_EQ(ReadLniSettings(upper.c_str(), s), 0);
    EXPECT_EQ(ReadLniSettings(noExt.c_str(), s), 0);
    EXPECT_EQ(ReadLniSettings(noSettings.c_str(), s), 0);
    EXPECT_EQ(ReadLniSettings((dir / "missing.lni").c_str(), s), 0);
    EXPECT_EQ(s.present, 0u);

    // A list entry's name stands for its path.
    CaliList::Create();
    const std::string named = Write("named.lni", body);
    auto* entry = new TabLensCali();
    entry->name.AssignC("Studio Wide");
    entry->path.AssignC(named.c_str());
    entry->AddRef();
    CaliList::Get().entries.Push(entry);
    ASSERT_EQ(ReadLniSettings("Studio Wide", s), 1);
    EXPECT_EQ(s.scale, 2.0);
    // Names are matched whole, not by prefix, and taken as a path this text has no .lni extension.
    EXPECT_EQ(ReadLniSettings("Studio", s), 0);
}

TEST_F(CaliFilesTest, FindLensCalibrationAsksTheProcessWideList) {
    EXPECT_EQ(FindLensCalibration("Studio Wide"), nullptr);  // no list yet
    CaliList::Create();
    auto* entry = new TabLensCali();
    entry->name.AssignC("Studio Wide");
    // Push adds no reference of its own, so this one becomes the list's. The lookup adds the
    // caller's, which makes the two expected below.
    entry->AddRef();
    CaliList::Get().entries.Push(entry);
    CaliMap* found = FindLensCalibration("Studio Wide");
    EXPECT_EQ(found, entry);
    EXPECT_EQ(entry->references.load(), 2);
    found->Release();
    EXPECT_EQ(FindLensCalibration(""), nullptr);
    EXPECT_EQ(FindLensCalibration("Studio"), nullptr);  // this system's loader makes none
    EXPECT_EQ(CaliList::Get().Count(), 1);
}

// ---- The list ------------------------------------------------------------------------------

// A loader over a table of path -> (title, focal length); counts its calls.
struct FakeLoader {
    std::map<std::string, double> files;
    std::string chosen;  // what a null path loads
    // Failed lookups are recorded as well, so the size tells how often the list asked, not how
    // often it got something.
    std::vector<std::string> calls;

    // The returned function keeps a pointer to this object, so the FakeLoader has to outlive the
    // list using it; the tests declare it first. A path missing from the map makes the load fail,
    // and changing the map between calls plays the part of an edited or deleted file.
    CaliLoader Fn() {
        return [this](const char* path) -> CaliMap* {
            std::string p = path ? path : chosen;
            calls.push_back(p);
            auto it = files.find(p);
            if (it == files.end()) return nullptr;
            auto* c = new TabLensCali();
            c->path.AssignC(p.c_str());
            // A fixed title that differs from the path shows whether the list kept the loader's
            // name or replaced it.
            c->name.AssignC("title from the file");
            c->focalLength = it->second;
            return c;
        };
    }
};

std::vector<std::string> Names(const CaliList& list) {
    std::vector<std::string> out;
    StrBuf name;
    for (int i = 0; i < list.Count(); ++i) {
        list.NameAt(i, name);
        out.emplace_back(name.CStr());
    }
    return out;
}

TEST(CaliListTest, FindLoadsAndKeepsByteOrder) {
    FakeLoader fake;
    for (const char* p : {"b", "a", "B", "\xC3\xA9", "ab"}) fake.files[p] = 1.0;
    CaliList list(fake.Fn());
    std::vector<CaliMap*> held;
    for (const char* p : {"b", "a", "B", "\xC3\xA9", "ab"}) {
        CaliMap* c = list.Find(p);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name.CStr(), p);  // the path becomes the name
        // One reference belongs to the list and one to the caller.
        EXPECT_EQ(c->references.load(), 2);
        held.push_back(c);
    }
    // Unsigned bytes: the UTF-8 letter sorts after every ASCII name.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(fake.calls.size(), 5u);

    CaliMap* again = list.Find("ab");
    // "ab" was loaded fifth but sorts third, so the same pointer shows that the lookup found the
    // stored entry and did not load a second one.
    EXPECT_EQ(again, held[4]);
    EXPECT_EQ(again->references.load(), 3);
    EXPECT_EQ(fake.calls.size(), 5u);
    again->Release();

    EXPECT_EQ(list.Find("unknown"), nullptr);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Find(""), nullptr);
    EXPECT_EQ(list.Find(nullptr), nullptr);
    EXPECT_EQ(fake.calls.size(), 6u);  // only "unknown" asked the loader
    for (CaliMap* c : held) EXPECT_EQ(c->Release(), 1);
}

TEST(CaliListTest, EmptyNameDoesNotWaitForTheLock) {
    CaliList list;
    std::unique_lock<std::mutex> busy(list.lock);
    // Without launch::async the call could be deferred until get, and wait_for would then report
    // deferred instead of ready or timeout.
    auto empty = std::async(std::launch::async, [&] { return list.Find(""); });
    // EXPECT and not ASSERT: an early return would destroy the future, which waits for its thread,
    // while busy still held the lock, and the test would hang.
    EXPECT_EQ(empty.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto named = std::async(std::launch::async, [&] { return list.Find("x"); });
    EXPECT_EQ(named.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Must come before the get calls, since the named lookup cannot finish while the lock is held.
    busy.unlock();
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(named.get(), nullptr);
}

TEST(CaliListTest, LoaderPathOtherThanTheNameKeepsTheOrder) {
    FakeLoader fake;
    fake.files["z"] = 1.0;
    fake.files["m"] = 1.0;
    CaliList list([&](const char* path) -> CaliMap* {
        CaliMap* c = fake.Fn()(path);
        // The entry takes its name from its own path, so it must be placed by "zz". Inserted where
        // "m" belongs, it would stand before "z" and spoil the order.
        if (c && std::string(path) == "m") c->path.AssignC("zz");
        return c;
    });
    list.Find("z")->Release();
    list.Find("m")->Release();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"z", "zz"}));
}

TEST(CaliListTest, ReloadAddLoadedAndAccessors) {
    FakeLoader fake;
    fake.files = {{"p/one.lni", 10.0}, {"p/two.lni", 20.0}, {"p/three.lni", 30.0}};
    CaliList list(fake.Fn());
    list.Find("p/two.lni")->Release();
    list.Find("p/one.lni")->Release();
    // An entry named by its title rather than its path.
    list.Find("p/three.lni")->Release();
    // Writing the name directly sorts nothing. The new name still falls between its neighbours, so
    // the list stays in order.
    list.entries.data[1]->name.AssignC("p/three title");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"p/one.lni", "p/three title", "p/two.lni"}));

    fake.files["p/one.lni"] = 11.0;
    // Reload returns the index where the entry ends up. An entry named by its path keeps that
    // name, so this one stays at 0.
    EXPECT_EQ(list.Reload(0), 0);
    EXPECT_EQ(list.FocalLengthAt(0), 11.0);
    // The reloaded title entry takes the loader's name, which sorts last here.
    EXPECT_EQ(list.Reload(1), 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"p/one.lni", "p/two.lni", "title from the file"}));
    fake.files.erase("p/two.lni");
    // Taken while the entry is still listed, so the loader is not asked. The failed reload then
    // removes the entry, and only this reference keeps the object.
    CaliMap* kept = list.Find("p/two.lni");
    EXPECT_EQ(list.Reload(1), -1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(kept->Release(), 0);  // the caller's reference outlived the entry
    EXPECT_EQ(list.Reload(-1), -1);
    EXPECT_EQ(list.Reload(2), -1);

    fake.chosen = "p/four.lni";
    EXPECT_EQ(list.AddLoaded(), -1);
    fake.files["p/four.lni"] = 40.0;
    EXPECT_EQ(list.AddLoaded(), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"p/four.lni", "p/one.lni", "title from the file"}));
    fake.files["p/four.lni"] = 41.0;
    // Loading a path that is already listed replaces its entry: the count stays at 3 and the focal
    // length changes to 41.
    EXPECT_EQ(list.AddLoaded(), 0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FocalLengthAt(0), 41.0);

    StrBuf path;
    EXPECT_EQ(list.PathOfName("title from the file", path), 1);
    EXPECT_STREQ(path.CStr(), "p/three.lni");
    EXPECT_EQ(list.PathOfName("nothing", path), 0);
    EXPECT_EQ(path.Length(), 0);
    // Starts non-empty so that the checks below show an index out of range clearing the buffer
    // rather than leaving it untouched.
    StrBuf name("x", 1);
    list.NameAt(3, name);
    EXPECT_EQ(name.Length(), 0);
    list.NameAt(-1, name);
    EXPECT_EQ(name.Length(), 0);
    EXPECT_EQ(list.FocalLengthAt(3), 0.0);
    EXPECT_EQ(list.PlateWidthAt(-1), 0.0);
    EXPECT_EQ(list.Invalidate("p/one.lni"), 1);
    // Invalidate clears only the stored time here and leaves the entry listed; the next Scan then
    // sees a mismatch and reloads it.
    EXPECT_EQ(list.entries.data[1]->fileTime, 0);
    EXPECT_EQ(list.Invalidate("nothing"), 0);
}

TEST_F(CaliFilesTest, ScanKeepsUnchangedFilesAndReloadsChangedOnes) {
    const std::string a = Write("a.lni", Lens(kThreeSamples));
    const std::string b = Write("b.lni", Lens(kThreeSamples));
    int loads = 0;
    CaliList list([&](const char* path) -> CaliMap* {
        ++loads;
        return ReadLniFile(path);
    });
    // Deliberately out of order and with one missing file. Entries take the catalogue's names, not
    // the title "wide" found in the files.
    CaliCatalogue() = {{StrBuf("lens-b", 6), StrBuf(b.c_str(), int(b.size()))},
                       {StrBuf("lens-a", 6), StrBuf(a.c_str(), int(a.size()))},
                       {StrBuf("lens-c", 6), StrBuf("/no/such.lni", 12)}};
    list.Scan();
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"lens-a", "lens-b"}));
    CaliMap* firstA = list.entries.data[0];
    CaliMap* firstB = list.entries.data[1];
    EXPECT_EQ(firstA->references.load(), 1);

    list.Scan();  // nothing changed: same objects, only the missing file is asked again
    EXPECT_EQ(loads, 4);
    EXPECT_EQ(list.entries.data[0], firstA);
    EXPECT_EQ(list.entries.data[1], firstB);
    EXPECT_EQ(firstA->references.load(), 1);

    // Besides testing ownership, these references keep the old objects alive, so a replacement
    // cannot reuse their address and defeat the pointer comparisons.
    CaliMap* heldA = list.Find("lens-a");
    CaliMap* heldB = list.Find("lens-b");
    // A whole hour makes the change visible however coarse the file system's time stamps are.
    fs::last_write_time(b, fs::last_write_time(b) + std::chrono::hours(1));
    EXPECT_EQ(list.Invalidate("lens-a"), 1);
    list.Scan();
    // Four loads so far, plus the invalidated a, the newer b and the missing file, which is tried
    // on every scan.
    EXPECT_EQ(loads, 7);
    EXPECT_NE(list.entries.data[0], heldA);
    EXPECT_NE(list.entries.data[1], heldB);
    EXPECT_EQ(heldA->Release(), 0);
    EXPECT_EQ(heldB->references.load(), 1);  // dropped by the list, still ours
    EXPECT_EQ(heldB->focalLength, 35.5);
    heldB->Release();

    // This removes lens-c and then lens-b. An entry that is no longer in the catalogue must leave
    // the list although its file still exists.
    CaliCatalogue().pop_back();
    CaliCatalogue().erase(CaliCatalogue().begin());
    list.Scan();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"lens-a"}));
}

TEST(CaliListTest, ProcessListAndSharedReferences) {
    EXPECT_THROW(CaliList::Get(), std::logic_error);
    CaliList::Create();
    CaliList& list = CaliList::Get();
    EXPECT_EQ(CaliList::Instance(), &list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find("anything.lni"), nullptr);  // this system's loader makes none
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.identity->IsIdentity(), 1);
    EXPECT_EQ(list.identity->references.load(), 1);

    // Holders on many threads share entries and the identity by their counts alone.
    FakeLoader fake;
    fake.files["shared"] = 1.0;
    CaliList local(fake.Fn());
    // Loaded before the threads start, so their lookups of this name never reach the loader, whose
    // map and call log have no lock.
    local.Find("shared")->Release();
    CaliMap* entry = local.entries.data[0];
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CaliMap* c = local.Find("shared");
                list.identity->AddRef();
                c->Release();
                list.identity->Release();
            }
        });
    }
    // The accessors read while another thread's Find grows the array.
    threads.emplace_back([&] {
        StrBuf name;
        for (int i = 0; i < 2000; ++i) {
            // Count and NameAt are separate calls, so the list may change between them. It only
            // grows here, so the index stays in range and the name is not empty.
            local.NameAt(local.Count() - 1, name);
            EXPECT_GT(name.Length(), 0);
            // Index 0 soon belongs to a "grown" entry, which sorts before "shared". All entries
            // have focal length 1.0, so the check holds either way.
            EXPECT_EQ(local.FocalLengthAt(0), 1.0);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            const std::string name = "grown " + std::to_string(i);
            fake.files[name] = 1.0;  // only this thread asks the loader
            local.Find(name.c_str())->Release();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(local.Count(), 301);
    EXPECT_EQ(entry->references.load(), 1);
    EXPECT_EQ(list.identity->references.load(), 1);
    // Comes last because the reference list must not be used after it. This test has no fixture to
    // clean up for it.
    CaliList::Destroy();
    EXPECT_EQ(CaliList::Instance(), nullptr);
}

}  // namespace
