/*
 * Exercises colour lookup maps from three sides: maps filled by hand, maps read from small text
 * files, and the manager that shares them by name. Lookups go through the 16-bit and the float
 * path, which have to agree on clamping and interpolation. The fixture gives each file test a
 * folder of its own and clears the UI host around it, so the recorded message boxes belong to that
 * test alone. Reference counts are part of what is checked, so a test that calls Find on the
 * manager releases what it gets.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/colormap.h"
#include "image/colormapmanager.h"
#include "image/lutfile.h"
#include "platform/uihost.h"
#include "tests/support/commalocale.h"
#include "tests/support/tempfolder.h"

namespace {

// Ends in a slash, so file names are appended directly.
const std::string kData = std::string(QUARVELIN_TEST_DATA) + "/image/";

DblVec Vec(std::initializer_list<double> v) {
    DblVec out;
    for (double x : v) out.Push(x);
    return out;
}

// Takes a reference of its own on a loaded map and drops it at the end of the scope. Null is
// accepted, so a refused load can be held and tested too. Keep it a plain local: an implicit copy
// would add no reference, yet its destructor would release one.
struct MapRef {
    ColorMap* map;
    explicit MapRef(ColorMap* m) : map(m) {
        if (map) map->AddRef();
    }
    ~MapRef() {
        if (map) map->Release();
    }
    // Does not check for null, so tests assert on the map member before using the arrow.
    ColorMap* operator->() const { return map; }
};

// A folder of files for one test, and the message boxes the test caused.
class LutFiles : public ::testing::Test {
protected:
    // The UI host is shared by the whole process, so boxes left by an earlier test would otherwise
    // show up in Boxes().
    void SetUp() override { GetUIHost().Reset(); }
    void TearDown() override { GetUIHost().Reset(); }
    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // can be loaded at once. Binary mode keeps the line ends exactly as given.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Checks the caption and flags of each recorded box on the way and returns only the texts, in
    // call order. The record is not cleared, so a second call without a Reset returns the earlier
    // texts again.
    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const UIHost::BoxCall& c : GetUIHost().BoxCalls()) {
            EXPECT_EQ(c.caption, "Quarvelin");
            EXPECT_EQ(c.flags, MB_OK | MB_ICONEXCLAMATION);
            texts.push_back(c.text);
        }
        return texts;
    }
    static std::string LineMessage(const std::string& path, int line) {
        return "Error in colormap information file '" + path + "' line " + std::to_string(line);
    }

    // Must stay declared before dir, which is initialised from it.
    TempFolder temp{"quarvelin-lut"};
    std::filesystem::path dir = temp.Path();
};

// Writes n x n x n rows with red changing fastest, the row order of a .cube lattice. For n = 2 the
// second row is 1 0 0 and the last 1 1 1. n must be at least 2, because the values are divided by
// n - 1. std::to_string follows the C locale's decimal sign, so call this under a locale that uses
// a point.
std::string IdentityNodes(int n) {
    std::string s;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s += std::to_string(r / double(n - 1)) + " " + std::to_string(g / double(n - 1)) + " " +
                     std::to_string(b / double(n - 1)) + "\n";
    return s;
}

// ---- The map itself

TEST(ColorMap, IdentityLatticeLookups) {
    MapRef m(LoadColorMap((kData + "identity2.cube").c_str(), false));
    ASSERT_NE(m.map, nullptr);
    EXPECT_STREQ(m->name.CStr(), "identity2");
    EXPECT_EQ(m->shaperR, nullptr);
    std::vector<uint16_t> px;
    // Steps of 257 run from 0 to exactly 65535 in 256 pixels, with red rising, green falling and
    // blue at half of red. The fourth value, 77, must not be carried into the output.
    for (int v = 0; v < 65536; v += 257) px.insert(px.end(), {uint16_t(v), uint16_t(65535 - v), uint16_t(v / 2), 77});
    std::vector<uint16_t> out(px.size());
    m->Apply16(px.data(), out.data(), int(px.size() / 4));
    for (size_t i = 0; i < px.size(); i += 4) {
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int(out[i + c]) - int(px[i + c])), 1) << i;
        EXPECT_EQ(out[i + 3], 0);
    }
    const uint16_t top[4] = {65535, 65535, 65535, 9};
    uint16_t o[4];
    m->Apply16(top, o, 1);
    // On the integer path full scale comes out one step low, which the tolerance of 1 above also
    // admits. The float path below returns exactly 1.
    EXPECT_EQ(o[0], 65534);

    float f[9] = {1.0f, 2.0f, -0.5f, 0.25f, NAN, 0.5f, 0, 0, 0};
    m->ApplyFloat(f, f, 3);
    EXPECT_FLOAT_EQ(f[0], 1.0f);  // at and above 1: the last node
    EXPECT_FLOAT_EQ(f[1], 1.0f);
    EXPECT_FLOAT_EQ(f[2], 0.0f);  // below 0: the first
    EXPECT_FLOAT_EQ(f[3], 0.25f);
    EXPECT_FLOAT_EQ(f[4], 0.0f);  // NaN counts as 0
}

TEST(ColorMap, PassThroughWithoutShapersOrLattice) {
    ColorMap m;
    const uint16_t px[4] = {1, 2, 3, 4};
    uint16_t out[4] = {9, 9, 9, 9};
    m.Apply16(px, out, 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 9);  // the fourth value is not written
    uint16_t same[4] = {1, 2, 3, 4};
    m.Apply16(same, same, 1);
    EXPECT_EQ(same[3], 4);
    float f[3] = {-3.0f, 0.5f, 7.0f};
    // A return of 0 says that no stage was applied. The values are then not clamped either: -3 and
    // 7 come back unchanged.
    EXPECT_EQ(m.ApplyFloat(f, f, 1), 0);
    EXPECT_EQ(f[0], -3.0f);
    EXPECT_EQ(f[2], 7.0f);
}

// The grid is 1 x 2 x 1, so only green has two nodes to blend between: a lies at green 0 and b at
// green 1. Red and blue at full scale must not step to a neighbour that does not exist.
TEST(ColorMap, OnePointAlongAnAxisStaysInside) {
    ColorMap m;
    m.sizeR = 1;
    m.sizeG = 2;
    m.sizeB = 1;
    ASSERT_EQ(m.AllocGrid(), 1);
    m.BeginFill(0);
    float a[3] = {0.2f, 0.3f, 0.4f}, b[3] = {0.6f, 0.7f, 0.8f};
    m.PutNode(a);
    m.PutNode(b);
    const uint16_t px[8] = {65535, 0, 65535, 0, 0, 65535, 0, 0};
    uint16_t out[8];
    m.Apply16(px, out, 2);
    EXPECT_EQ(out[0], 13107);       // 0.2 x 65535
    EXPECT_NEAR(out[5], 45874, 1);  // green at the top: the second node
    float f[6] = {1, 0, 1, 0, 1, 0};
    m.ApplyFloat(f, f, 2);
    EXPECT_FLOAT_EQ(f[0], 0.2f);
    EXPECT_FLOAT_EQ(f[4], 0.7f);
    // Sizes below zero and above the limit are refused with 0; 257 is already too large.
    m.sizeR = -3;
    EXPECT_EQ(m.AllocGrid(), 0);
    m.sizeR = 257;
    EXPECT_EQ(m.AllocGrid(), 0);
}

// PutNode clamps the caller's own array to 0..1, while the float nodes keep the value as given,
// here 1.5.
TEST(ColorMap, PutNodeClampsTheCallersTripleAndWraps) {
    ColorMap m;
    m.sizeR = m.sizeG = m.sizeB = 2;
    m.AllocGrid();
    m.BeginFill(1);
    float v[3] = {1.5f, -0.5f, 0.5f};
    m.PutNode(v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(m.nodesF[0], 1.5f);
    EXPECT_EQ(m.nodes16[2], 32768);  // 0.5 x 65535 ties to even
    EXPECT_EQ(m.cursorB, 1);         // blue first in fill order 1
    // The grid holds 8 nodes. With the one above these make nine, so the last lands on the first
    // node again and the cursor stands where it stood after one.
    for (int i = 0; i < 8; ++i) m.PutNode(v);
    EXPECT_EQ(m.cursorB, 1);  // nine nodes: wrapped once
    EXPECT_EQ(m.cursorR, 0);
}

TEST(ColorMap, Shapers) {
    EXPECT_EQ(ColorMap::MakeShaper(Vec({0, 1}), Vec({0, 1})), nullptr);
    // The middle point is off by 2^-18, about a quarter of one 16-bit step, so the curve still
    // counts as the identity and gives no shaper.
    EXPECT_EQ(ColorMap::MakeShaper(Vec({0, 0.5, 1}), Vec({0, 0.5 + std::ldexp(1.0, -18), 1})), nullptr);
    EXPECT_EQ(ColorMap::MakeShaper(Vec({0, 1}), Vec({0})), nullptr);
    EXPECT_EQ(ColorMap::MakeShaper(Vec({2, 3}), Vec({0, 1})), nullptr);  // never reaches [0, 1]
    // MakeShaper returns a raw pointer that the caller owns. Outputs are rounded to 16 bits: 0.5 x
    // 65535 = 32767.5 becomes 32768. Past the last point, Eval holds the last output.
    std::unique_ptr<ColorMapShaper> half(ColorMap::MakeShaper(Vec({0, 1}), Vec({0, 0.5})));
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->table[65535], 32768);
    EXPECT_DOUBLE_EQ(half->Eval(0.5), 0.25);
    EXPECT_DOUBLE_EQ(half->Eval(7), 0.5);
    // Outside its points the curve is flat. Index 16384 lies just above 0.25 and still rounds to
    // 0.2 x 65535 = 13107, the value of index 0; index 49151 lies just below 0.75 and matches the
    // top end.
    std::unique_ptr<ColorMapShaper> mid(ColorMap::MakeShaper(Vec({0.25, 0.75}), Vec({0.2, 0.8})));
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->table[0], mid->table[16384]);
    EXPECT_EQ(mid->table[65535], mid->table[49151]);
    EXPECT_EQ(mid->table[16384], 13107);
    std::unique_ptr<ColorMapShaper> wide(ColorMap::MakeShaper(Vec({-1, 3}), Vec({0, 4})));
    ASSERT_NE(wide, nullptr);  // clipped to [0, 1]: y from 1 to 2, clamped at 65535
    EXPECT_EQ(wide->table[0], 65535);
}

// ---- The readers

TEST_F(LutFiles, CubeExamples) {
    MapRef range(LoadColorMap((kData + "range02.cube").c_str(), false));
    ASSERT_NE(range.map, nullptr);
    EXPECT_STREQ(range->name.CStr(), "Warm Look");
    ASSERT_NE(range->shaperR, nullptr);
    ASSERT_NE(range->shaperG, nullptr);
    ASSERT_NE(range->shaperB, nullptr);
    // The input range has become a shaper that halves the input, so 1.0 looks up the middle of the
    // lattice.
    EXPECT_DOUBLE_EQ(range->shaperG->Eval(1.0), 0.5);
    // With true the map is named by its full path. With false it got a name of its own above,
    // while identity2.cube was named by its file stem.
    MapRef byPath(LoadColorMap((kData + "range02.cube").c_str(), true));
    ASSERT_NE(byPath.map, nullptr);
    EXPECT_STREQ(byPath->name.CStr(), (kData + "range02.cube").c_str());

    // A domain of exactly 0..1 changes nothing, so no shaper is made for it.
    const std::string domain =
        Write("domain.cube", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n" + IdentityNodes(2));
    MapRef d(LoadColorMap(domain.c_str(), false));
    ASSERT_NE(d.map, nullptr);
    EXPECT_EQ(d->shaperR, nullptr);

    MapRef sl(LoadColorMap((kData + "shaper_lattice.cube").c_str(), false));
    ASSERT_NE(sl.map, nullptr);
    ASSERT_NE(sl->shaperR, nullptr);
    // The curve's outputs 0, 0.5, 2 brought from the range 0..2 onto 0..1.
    EXPECT_DOUBLE_EQ(sl->shaperR->y[1], 0.25);
    EXPECT_DOUBLE_EQ(sl->shaperR->y[2], 1.0);
    ASSERT_TRUE(sl->HasLattice());
    // The 16-bit nodes take four values each and are stored with blue fastest and red slowest,
    // although the file lists red fastest. Red index 1 is therefore node 1 x 2 x 2 = 4, which
    // starts at element 16.
    EXPECT_EQ(sl->nodes16[4 * 1 * 2 * 2], 65535);  // red index 1: the second line of the lattice

    // Rows without any size keyword still load, but give neither a lattice nor a red shaper.
    const std::string plain = Write("plain.cube", "0.1 0.2 0.3\n0.4 0.5 0.6\n");
    MapRef p(LoadColorMap(plain.c_str(), false));
    ASSERT_NE(p.map, nullptr);
    EXPECT_FALSE(p->HasLattice());
    EXPECT_EQ(p->shaperR, nullptr);

    const std::string other = Write("other.cube", "LUT_3D_SIZE 2\nLUT_4D_SIZE 3\n");
    EXPECT_EQ(LoadColorMap(other.c_str(), false), nullptr);
    EXPECT_EQ(LoadColorMap((dir / "absent.cube").c_str(), false), nullptr);
    EXPECT_EQ(LoadColorMap(Write("x.txt", "0 0 0\n").c_str(), false), nullptr);
    EXPECT_EQ(Boxes(), std::vector<std::string>{LineMessage(other, 2)});
}

// A curve whose outputs run over the lattice's input range 1..3: they are brought onto 0..1
// (y - 1) / 2 before the identity lattice, so the map gives the curve's values so placed.
TEST_F(LutFiles, CubeCurveBeforeALatticeIsPlacedInTheLatticeRange) {
    // The curve rows are red 1, 1.5, 3; green 1, 2.5, 3; blue 3, 2, 1. The middle row becomes (1.5
    // - 1) / 2 = 0.25, (2.5 - 1) / 2 = 0.75 and (2 - 1) / 2 = 0.5, the second case below.
    const std::string path =
        Write("offset.cube",
              "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 1 3\n1 1 3\n1.5 2.5 2\n3 3 1\n" + IdentityNodes(2));
    MapRef m(LoadColorMap(path.c_str(), false));
    ASSERT_NE(m.map, nullptr);
    ASSERT_NE(m->shaperR, nullptr);
    ASSERT_NE(m->shaperG, nullptr);
    ASSERT_NE(m->shaperB, nullptr);
    const struct {
        float in[3], out[3];
    } cases[] = {{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
                 {{0.5f, 0.5f, 0.5f}, {0.25f, 0.75f, 0.5f}},
                 {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.0f}}};
    for (const auto& c : cases) {
        float f[3] = {c.in[0], c.in[1], c.in[2]};
        // Both paths run in place on the same input and must agree with the table; the 16-bit one
        // is allowed two steps of rounding.
        EXPECT_EQ(m->ApplyFloat(f, f, 1), 1);
        uint16_t px[4];
        for (int k = 0; k < 3; ++k) px[k] = uint16_t(std::lround(c.in[k] * 65535));
        px[3] = 0;
        m->Apply16(px, px, 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(f[k], c.out[k], 1e-5) << c.in[k] << " channel " << k;
            EXPECT_NEAR(px[k], c.out[k] * 65535, 2) << c.in[k] << " channel " << k;
        }
    }
}

TEST_F(LutFiles, ThreeDlCspAndTables) {
    std::string text = "# a comment\n";
    for (int i = 0; i < 17; ++i) text += std::to_string(i * 256) + " ";
    text += "\n";
    // After the second node comes a row of four numbers. It must be skipped and not counted, or
    // the lattice would be overfull.
    for (int i = 0; i < 17 * 17 * 17; ++i) text += i == 1 ? "4095 0 0\n1 2 3 4\n" : "0 0 0\n";
    MapRef t(LoadColorMap(Write("a.3dl", text).c_str(), false));
    ASSERT_NE(t.map, nullptr);
    EXPECT_EQ(t->sizeR, 17);
    ASSERT_NE(t->nodesF, nullptr);
    // Float nodes take three values each, so element 3 is the red of the second node; 4095 scales
    // to 1.0.
    EXPECT_EQ(t->nodesF[3], 1.0f);  // blue fastest: the second node is blue index 1

    MapRef csp(LoadColorMap((kData + "green.csp").c_str(), false));
    ASSERT_NE(csp.map, nullptr);
    EXPECT_EQ(csp->shaperR, nullptr);
    ASSERT_NE(csp->shaperG, nullptr);
    EXPECT_DOUBLE_EQ(csp->shaperG->Eval(0.5), 0.25);
    EXPECT_TRUE(csp->HasLattice());
    EXPECT_EQ(LoadColorMap((kData + "oned.csp").c_str(), false), nullptr);

    // Red and green count up and blue counts down. These are 4095 rows, one short of the 4096
    // required; the same text with its last row added loads below.
    std::string olut;
    for (int i = 0; i < 4095; ++i)
        olut += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(4095 - i) + "\n";
    const std::string shortTable = Write("short.olut", olut);
    EXPECT_EQ(LoadColorMap(shortTable.c_str(), false), nullptr);
    MapRef full(LoadColorMap(Write("full.olut", olut + "4095,4095,0\n").c_str(), false));
    ASSERT_NE(full.map, nullptr);
    EXPECT_EQ(full->shaperR, nullptr);  // the identity
    ASSERT_NE(full->shaperB, nullptr);
    EXPECT_EQ(full->shaperB->table[0], 65535);
    // The boxes come in load order, and the files that loaded have added none.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           LineMessage(kData + "oned.csp", 2),
                           "Wrong number of data lines in colormap information file '" + shortTable +
                               "', 4095 vs expected 4096.",
                       }));
}

// Damaged files: each is read without harm and gives its message, or reads as stated.
TEST_F(LutFiles, DamagedCorpus) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
        int errorLine;  // 0: no message
    };
    std::string wide(300 * 2, ' ');
    for (int i = 0; i < 300; ++i) wide[2 * i] = '1';
    const std::string longLine(2 * 1024 * 1024, 'A');
    const std::string nodes2 = IdentityNodes(2);
    const std::vector<Case> cases = {
        {"one.cube", "LUT_3D_SIZE 1\n0.5 0.25 1\n", true, 0},
        {"zero.cube", "LUT_3D_SIZE 0\n0.5 0.25 1\n", true, 0},
        {"negative.cube", "# c\nLUT_3D_SIZE -3\n", false, 2},
        {"huge.cube", "LUT_3D_SIZE 100000\n", false, 1},
        {"huge.csp", "CSPLUTV100\n3D\n2\n0 1\n0 1\n2\n0 1\n0 1\n2\n0 1\n0 1\n2 100000 2\n", false, 12},
        {"wide.3dl", wide + "\n0 0 0\n", false, 1},
        {"nan.cube", "LUT_3D_SIZE 2\n0 0 0\nnan 0 0\n", false, 3},
        {"inf.3dl", "0 1\ninf 0 0\n", false, 2},
        {"nan.csp", "CSPLUTV100\n3D\n2\n0 nan\n0 1\n", false, 4},
        {"long.cube", longLine + "\n", false, 1},
        {"cut.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0", false, 3},
        // A declared size the data does not fill, or overfills, is refused.
        {"cutnodes.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n", false, 1},
        {"nodata.cube", "LUT_3D_SIZE 256\n", false, 1},
        {"overlong.cube", "LUT_3D_SIZE 1\n0 0 0\n# c\n1 1 1\n", false, 4},
        {"cutcurve.cube", "LUT_1D_SIZE 3\n0 0 0\n1 1 1\n", false, 1},
        {"overlongcurve.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1 1 1\n", false, 4},
        {"curvelattice.cube", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + nodes2 + "0 0 0\n", false, 13},
        {"cut.3dl",
         "0 1\n" + std::string(7 * 6, ' ').replace(0, 42, "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n"), false,
         1},
        {"overlong.3dl", "0\n1 1 1\n1 1 1 1\n2 2 2\n", false, 4},
        {"header.3dl", "# only the header\n0 512 1023\n", false, 2},
        {"cut.csp", "CSPLUTV100\n3D\n2\n0 1\n", false, 5},
        {"cutlattice.csp", "CSPLUTV100\n3D\n2\n0 1\n0 1\n2\n0 1\n0 1\n2\n0 1\n0 1\n1 1 2\n0 0 0\n", false, 12},
        {"overlong.csp", "CSPLUTV100\n3D\n2\n0 1\n0 1\n2\n0 1\n0 1\n2\n0 1\n0 1\n1 1 1\n0 0 0\n1 1 1\n", false, 14},
        {"cutkey.cube", "LUT_3D_INPUT_RANGE 0\n" + nodes2, false, 1},
        {"title.cube", "TITLE\n", false, 1},
        {"resized.cube",
         "LUT_3D_SIZE 3\n" + std::string(5 * 6, ' ').replace(0, 30, "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n") +
             "LUT_3D_SIZE 2\n0.5 0.5 0.5\n",
         false, 7},
        {"signs.cube", "LUT_3D_SIZE 1\n+0.5\t1e-50  .25\n", true, 0},
        {"overflow.cube", "LUT_3D_SIZE 1\n1e50 0 0\n", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the boxes of the previous case, so that exactly one message, or none, is expected
        // for this one.
        GetUIHost().Reset();
        const std::string path = Write(c.name, c.text);
        MapRef m(LoadColorMap(path.c_str(), false));
        EXPECT_EQ(m.map != nullptr, c.reads);
        if (c.errorLine)
            EXPECT_EQ(Boxes(), std::vector<std::string>{LineMessage(path, c.errorLine)});
        else
            EXPECT_TRUE(Boxes().empty());
        // Accepted maps are also looked up at the extremes, where a grid of one node has no
        // neighbour to blend with. No results are compared here.
        if (m.map) {
            const uint16_t px[8] = {0, 65535, 30000, 0, 65535, 0, 65535, 0};
            uint16_t out[8];
            m->Apply16(px, out, 2);
            float f[6] = {1, 1, 1, 0.3f, 0.6f, 0.9f};
            m->ApplyFloat(f, f, 2);
        }
    }
    // With a single node, that node is the answer for each input, so green 0.1 gives 0.25.
    MapRef one(LoadColorMap(Write("one2.cube", "LUT_3D_SIZE 1\n0.5 0.25 1\n").c_str(), false));
    ASSERT_NE(one.map, nullptr);
    float f[3] = {0.9f, 0.1f, 0.4f};
    one->ApplyFloat(f, f, 1);
    EXPECT_FLOAT_EQ(f[1], 0.25f);
}

TEST_F(LutFiles, CommaDecimalLocale) {
    // Holds a locale with a decimal comma while the files are read. A parser that followed the
    // locale would stop at the point and read 0.25 as 0.
    CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale";
    MapRef m(LoadColorMap(Write("c.cube", "LUT_1D_SIZE 3\n0 0 0\n0.25 0.5 0.75\n1 1 1\n").c_str(), false));
    ASSERT_NE(m.map, nullptr);
    ASSERT_NE(m->shaperR, nullptr);
    EXPECT_DOUBLE_EQ(m->shaperR->y[1], 0.25);
    DblVec v;
    EXPECT_TRUE(ParseDoubleList("1.5 2.25", 2, v));
    EXPECT_DOUBLE_EQ(v[1], 2.25);
}

// ---- The manager

TEST_F(LutFiles, ManagerFindAddReloadScan) {
    ColorMapManager mgr;
    const std::string a = Write("a.cube", "LUT_3D_SIZE 2\n" + IdentityNodes(2));
    const std::string b = Write("b.cube", "LUT_3D_SIZE 2\n" + IdentityNodes(2));
    EXPECT_EQ(mgr.Find(StrBuf()), nullptr);
    ColorMap* first = mgr.Find(StrBuf(a.c_str(), int(a.size())));
    ASSERT_NE(first, nullptr);
    // One reference is the manager's and one the caller's, so each successful Find needs a
    // Release.
    EXPECT_EQ(first->RefCount(), 2);
    ColorMap* again = mgr.Find(StrBuf(a.c_str(), int(a.size())));
    ASSERT_EQ(again, first);  // read once
    EXPECT_EQ(first->RefCount(), 3);
    first->Release();
    again->Release();
    EXPECT_EQ(mgr.Find(StrBuf("nothing.cube", 12)), nullptr);

    ColorMapManager empty;
    // Add returns the position in the sorted list. b goes to 0 and stays there when added again;
    // adding a then takes 0 and moves b to 1, the index reloaded next.
    EXPECT_EQ(empty.Add(b.c_str()), 0);
    EXPECT_EQ(empty.Add(b.c_str()), 0);  // replaces the map of that path
    EXPECT_EQ(empty.Count(), 1);
    EXPECT_EQ(empty.Add(a.c_str()), 0);  // a sorts before b
    EXPECT_EQ(empty.Reload(1), 1);
    EXPECT_EQ(empty.Reload(2), -1);
    EXPECT_STREQ(empty.NameAt(-1).CStr(), "");
    EXPECT_STREQ(empty.NameAt(empty.Count()).CStr(), "");
    std::filesystem::remove(a);
    // Reloading a map whose file is gone returns -1 and also drops the entry, so the count falls
    // from 2 to 1.
    EXPECT_EQ(empty.Reload(0), -1);
    EXPECT_EQ(empty.Count(), 1);
    EXPECT_EQ(empty.Add(a.c_str()), -1);
}

TEST_F(LutFiles, ManagerScanPlaceholders) {
    ColorMapManager mgr;
    const std::string warm = Write("warm.cube", "TITLE \"Warm Look\"\nLUT_3D_SIZE 2\n" + IdentityNodes(2));
    // Candidates are allocated here, handed to the manager and not deleted by the test.
    auto* c = new ColorMapCandidate;
    c->name.AssignC("warm");
    c->path.AssignC(warm.c_str());
    mgr.AddCandidate(c);
    // This path names no file, so Scan leaves the candidate out and the count below is 1.
    auto* gone = new ColorMapCandidate;
    gone->name.AssignC("gone");
    gone->path.AssignC((dir / "gone.cube").c_str());
    mgr.AddCandidate(gone);
    mgr.Scan();
    ASSERT_EQ(mgr.Count(), 1);
    EXPECT_STREQ(mgr.NameAt(0).CStr(), "warm");
    // Scan lists the map and Find returns it loaded. The reference taken here is kept until the
    // end of the test.
    ColorMap* m = mgr.Find(StrBuf("warm", 4));
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->IsPlaceholder());
    EXPECT_STREQ(m->name.CStr(), "warm");  // not the title: the list stays sorted
    ColorMap* m2 = mgr.Find(StrBuf("warm", 4));
    ASSERT_EQ(m2, m);
    m2->Release();
    mgr.Scan();  // the file is unchanged: the map is kept
    // This Find adds a second reference, which the next line drops; the first one stays.
    ASSERT_EQ(mgr.Find(StrBuf("warm", 4)), m);
    m->Release();
    // A changed file time turns the map back into a placeholder, read again on Find.
    std::filesystem::last_write_time(warm, std::filesystem::last_write_time(warm) + std::chrono::seconds(5));
    mgr.Scan();
    ColorMap* reread = mgr.Find(StrBuf("warm", 4));
    ASSERT_NE(reread, nullptr);
    // Comparing addresses means something only because m is still referenced: had it been freed,
    // the new map could have been placed at the same address.
    EXPECT_NE(reread, m);
    reread->Release();
    m->Release();
    // The extension is matched with its dot and by case.
    EXPECT_TRUE(IsColorMapExtension(StrBuf(".olut", 5)));
    EXPECT_FALSE(IsColorMapExtension(StrBuf(".CUBE", 5)));
}

TEST_F(LutFiles, ManagerFindFromManyThreads) {
    ColorMapManager mgr;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(Write("t" + std::to_string(i) + ".cube", "LUT_3D_SIZE 9\n" + IdentityNodes(9)));
    // Sized before the threads start. Each thread appends only to its own inner list, so the test
    // needs no lock and any contention is inside the manager.
    std::vector<std::vector<ColorMap*>> found(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k)
                for (const std::string& p : paths)
                    found[size_t(t)].push_back(mgr.Find(StrBuf(p.c_str(), int(p.size()))));
        });
    // Joining comes before the lists and counts are read, so all 640 calls to Find have finished.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mgr.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        // Each thread asks for the paths in order, so the first four entries of a list are the
        // maps of the four files.
        ColorMap* first = found[0][size_t(i)];
        ASSERT_NE(first, nullptr);
        // 8 threads times 20 rounds give 160 references, and the manager's own makes 161. A file
        // read twice would split them between two maps.
        EXPECT_EQ(first->RefCount(), 1 + 8 * 20);  // one map per file: each read once
    }
    for (auto& list : found)
        for (ColorMap* m : list) {
            ASSERT_NE(m, nullptr);
            m->Release();
        }
}

// The throw has to be checked before Create, since from then on Get returns the manager.
TEST(ColorMapManagerSingleton, GetBeforeCreateThrows) {
    // No other test makes the process's manager.
    try {
        ColorMapManager::Get();
        // Reached only if Get returns without throwing.
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "ColorMapManager not initialised");
    }
    ColorMapManager::Create();
    EXPECT_NE(ColorMapManager::Get(), nullptr);
    EXPECT_EQ(ColorMapManager::Get()->Count(), 0);
}

}  // namespace
